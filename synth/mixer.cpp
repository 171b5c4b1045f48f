// Voice to output mixing. Gains are smoothed in blocks of 64 frames: while the
// gain is still moving every frame goes through two cascaded one-pole smoothers;
// once it has settled (within 2^-15 of the target) and no cross-fade runs, the
// rest of the voice is copied, scaled or added in one pass.
#include "synth/mixer.h"
#include <algorithm>
#include <cmath>

#define MIX_BLOCK 64
#define MIX_SETTLED (1.0f / 32768.0f)
#define MIX_FADE_ONE 32768

static int channel_volume(int ch, int volume, int pan)
{
	// No centre attenuation: the centre gives both sides the full volume and
	// panning only takes volume away from the far side.
	if (pan > 32768 && ch == 0) return (int)((int64_t)(65536 - std::min(pan, 65536)) * volume / 32768);
	if (pan < 32768 && ch == 1) return (int)((int64_t)volume * std::max(pan, 0) / 32768);
	return volume;
}

int render_buf_to_outputs(int add, float** outputs, int out_channels, int out_offset, int out_frames,
	const float* src_left, const float* src_right, int frames, int volume, int pan, voice_mix_state* st,
	const float* coefs, int rate)
{
	add &= 1;
	if (out_channels > 2) out_channels = 2;
	const float p = coefs[0];
	const float q = coefs[1];
	// Fade step per frame in 1/32768: 32 frames at 44100 Hz, the same 0.73 ms
	// at other rates.
	const int fade_step = (rate == 44100 || rate <= 0) ? 1024 : 45158400 / rate;
	const int x_start = st->start_fade ? MIX_FADE_ONE : st->set_now ? 0 : st->fade;
	int x = x_start;
	bool audible = add || volume != 0;

	for (int ch = 0; ch < out_channels; ch++)
	{
		x = x_start;
		const float* src = (ch == 1 && src_right) ? src_right : src_left;
		float* out = outputs[ch] + out_offset;
		voice_mix_channel* mc = &st->ch[ch];
		const int v = channel_volume(ch, volume, pan);
		const float m = (float)v / 32768.0f;
		if (st->set_now) mc->smooth = mc->gain = m;
		if (st->start_fade) st->held[ch] = st->last[ch];
		const float held = st->held[ch];
		float smooth = mc->smooth;
		float gain = mc->gain;

		int pos = 0;
		while (pos < frames)
		{
			bool moving = fabsf(gain - m) > MIX_SETTLED;
			if (!moving && x <= 0) break;   // the rest goes in one pass below
			audible = true;
			int len = std::min(MIX_BLOCK, frames - pos);
			float block[MIX_BLOCK];
			const float* s = src + pos;
			if (moving)
			{
				for (int i = 0; i < len; i++)
				{
					smooth = smooth * q + p * m;
					gain = p * smooth + gain * q;
					block[i] = s[i] * gain;
				}
			}
			else if (v == 0)
				std::fill(block, block + len, 0.0f);
			else if (m == 1.0f)
				std::copy(s, s + len, block);
			else
				for (int i = 0; i < len; i++) block[i] = s[i] * m;
			for (int i = 0; i < len && x > 0; i++)
			{
				block[i] = ((float)x * held + (float)(MIX_FADE_ONE - x) * block[i]) / 32768.0f;
				x -= fade_step;
				if (x < 0) x = 0;
			}
			if (add)
				for (int i = 0; i < len; i++) out[pos + i] += block[i];
			else
				std::copy(block, block + len, out + pos);
			st->last[ch] = block[len - 1];
			pos += len;
		}
		if (pos < frames)
		{
			const float* s = src + pos;
			float* o = out + pos;
			int len = frames - pos;
			if (add)
			{
				if (v == 0)
				{
				}
				else if (m == 1.0f)
					for (int i = 0; i < len; i++) o[i] += s[i];
				else
					for (int i = 0; i < len; i++) o[i] += s[i] * m;
			}
			else
			{
				if (v == 0)
					std::fill(o, o + len, 0.0f);
				else if (m == 1.0f)
					std::copy(s, s + len, o);
				else
					for (int i = 0; i < len; i++) o[i] = s[i] * m;
			}
			st->last[ch] = s[len - 1] * m;
		}
		if (!add && frames < out_frames) std::fill(out + std::max(frames, 0), out + out_frames, 0.0f);
		mc->smooth = smooth;
		mc->gain = gain;
	}
	st->fade = x;
	st->set_now = 0;
	st->start_fade = 0;
	return audible ? 1 : 2;
}

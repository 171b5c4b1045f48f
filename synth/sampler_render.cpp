// The Sampler's render: every playing voice reads its sample into the module's
// outputs in sub-blocks that end at song ticks (and, with the Pitch or an
// effect envelope and envelope interpolation, at eight sub-ticks per tick), so
// that envelopes, vibrato, panning and gains change only between sub-blocks.
// Each sub-block then goes through the voice's copy of the hosted effect, its
// gain (ramped over one tick), the crossfade of a stolen voice and the declick
// fade-out of a released one.
//
// Units: pitch 1/256 semitone (larger is lower); tick and sub-tick lengths and
// phases 1/256 frame; gains x 4096 with 32768 x 4096 = 1.0; envelope values
// 0..32768 (Panning and Pitch centred at 16384).
//
// Audio thread, under the module mutex: allocates nothing, writes no chunk.
#include "synth/sampler.h"
#include "base/omem.h"
#include "synth/resampler.h"
#include "synth/vec_lanes.h"
#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t TICK_PHASE_NEW = 0xFFFFFFF;

constexpr int64_t GAIN_MAX = 262144;   // 8.0, keeps gain x 4096 inside 32 bits

inline int64_t clamp64(int64_t x, int64_t lo, int64_t hi)
{
	return x < lo ? lo : x > hi ? hi : x;
}

// The frames j.. of ramp_gain() W at a time while W remain: each lane starts at
// its own gain and steps W frames by additions. Returns the first frame left.
template <bool ADD, int W> inline __attribute__((always_inline)) int ramp_lanes(const float* src, float* dst,
	uint32_t g32, uint32_t s32, int j, int r)
{
	typedef typename vec_lanes<W>::f fv;
	typedef typename vec_lanes<W>::i iv;
	typedef typename vec_lanes<W>::u uv;
	uv acc;
	for (int l = 0; l < W; l++) acc[l] = g32 + (uint32_t)(j + 1 + l) * s32;
	const uint32_t step = (uint32_t)W * s32;
	for (; j + W <= r; j += W, acc += step) {
		fv x, y;
		memcpy(&x, src + j, sizeof(x));
		x *= __builtin_convertvector((iv)acc >> 12, fv) * (1.0f / 32768.0f);
		if (ADD) {
			memcpy(&y, dst + j, sizeof(y));
			x = y + x;
		}
		memcpy(dst + j, &x, sizeof(x));
	}
	return j;
}

// The eight-lane copy, where the processor has the registers.
template <bool ADD> __attribute__((target("avx2"))) int ramp8(const float* src, float* dst, uint32_t g32,
	uint32_t s32, int r)
{
	return ramp_lanes<ADD, 8>(src, dst, g32, s32, 0, r);
}

// dst = src times a gain ramp of r frames (16.16 from g, step s per frame), or
// added to dst with ADD. While the ramp is monotonic every gain on it fits 32
// bits when both ends do: the same values in arithmetic the compiler
// vectorises (wrapping products, exact wherever the sum fits), several frames
// a step by additions instead of products. src may be dst.
template <bool ADD> void ramp_gain(const float* src, float* dst, int64_t g, int64_t s, int r)
{
	const int64_t first = g + s, end = g + (int64_t)r * s;
	if (std::min(first, end) >= INT32_MIN && std::max(first, end) <= INT32_MAX) {
		const uint32_t g32 = (uint32_t)g, s32 = (uint32_t)s;
		int j = g_have_avx2 ? ramp8<ADD>(src, dst, g32, s32, r) : 0;
		j = ramp_lanes<ADD, 4>(src, dst, g32, s32, j, r);
		for (; j < r; j++) {
			const float x = src[j] * ((float)((int32_t)(g32 + (uint32_t)(j + 1) * s32) >> 12) * (1.0f / 32768.0f));
			dst[j] = ADD ? dst[j] + x : x;
		}
	} else {
		for (int j = 0; j < r; j++) {
			const float x = src[j] * ((float)((g + (j + 1) * s) >> 12) * (1.0f / 32768.0f));
			dst[j] = ADD ? dst[j] + x : x;
		}
	}
}

void stop_voice(sampler_voice* v)
{
	v->flags &= ~(uint32_t)SAMPLER_V_PLAYING;
	v->id = -1;
}

// Everything the voices of one piece share.
struct piece
{
	tsynth_net* net;
	tsynth_module* mod;
	sampler_data* d;
	const uint8_t* instr;
	const sampler_effect_hooks* fx;   // null without a hosted effect
	int32_t S;                        // sub-tick length, 0 = none
};

// Position of envelope e after its loop and end rules; *past_end when it lay
// beyond the last point. The table index is bounded by the table.
int32_t env_position(const uint8_t* e, int32_t p, bool* past_end)
{
	const int count = sampler_env_points(e);
	const uint8_t* pts = e + SAMPLER_ENV_HDR;
	auto x = [&](int i) { return (int32_t)sampler_rd16(pts + 4 * (i < 0 ? 0 : i >= count ? count - 1 : i)); };
	if (sampler_rd16(e + SAMPLER_E_FLAGS) & SAMPLER_ENV_LOOP)
		if (p >= x(sampler_rd16(e + SAMPLER_E_LOOP_END))) p = x(sampler_rd16(e + SAMPLER_E_LOOP_START));
	*past_end = false;
	if (p > x(count - 1)) {
		p = x(count - 1);
		*past_end = true;
	}
	return p < 0 ? 0 : p;
}

uint16_t table_value(const uint16_t* t, int32_t p)
{
	const int64_t len = (int64_t)(omem_get_size(t) / sizeof(uint16_t));
	return len > 0 ? t[p < len ? p : len - 1] : 0;
}

// Next position: it stays on the sustain point while the key is held.
int32_t env_advance(const uint8_t* e, int32_t p, const sampler_voice* v)
{
	if ((sampler_rd16(e + SAMPLER_E_FLAGS) & SAMPLER_ENV_SUSTAIN) && (v->flags & SAMPLER_V_KEY)) {
		const int count = sampler_env_points(e);
		int s = sampler_rd16(e + SAMPLER_E_SUSTAIN);
		s = s >= count ? count - 1 : s;
		if (p >= (int32_t)sampler_rd16(e + SAMPLER_ENV_HDR + 4 * s)) return p;
	}
	return p + 1;
}

// Gain percent and velocity influence percent of the envelope applied to x.
int64_t env_scale(const uint8_t* e, int64_t x, int velocity)
{
	const int g = e[SAMPLER_E_GAIN], vi = e[SAMPLER_E_VELOCITY];
	if (g != 100) x = x * g / 100;
	if (vi != 0 && velocity != 256) x = ((100 - vi) * x + ((velocity * x) >> 8) * vi) / 100;
	return x;
}

bool env_on(const sampler_data* d, int e)
{
	return d->env[e] && (sampler_rd16(d->env[e] + SAMPLER_E_FLAGS) & SAMPLER_ENV_ON) && d->env_table[e];
}

// Value between the previous tick's value and this tick's target at sub-tick k of 8.
int32_t sub_tick_value(const sampler_voice* v, int e, int32_t k)
{
	const int32_t old = v->env_value[e], target = v->env_target[e];
	return old == target ? target : old + (((target - old) * k) >> 3);
}

void send_effect(const piece& P, sampler_voice* v, int voice, int e, int32_t value)
{
	sampler_effect_send_ctl(P.d, voice, P.d->env[e][SAMPLER_E_CTL], value);
	v->last_effect_value = value;
}

void sub_tick_step(const piece& P, sampler_voice* v, int voice)
{
	sampler_data* d = P.d;
	const int32_t k = v->tick_phase / P.S;
	if (k >= (1 << d->sub_tick_shift) || k >= 8) return;
	if (env_on(d, SAMPLER_ENV_PITCH)) {
		v->pitch_env_offset = 16384 - sub_tick_value(v, SAMPLER_ENV_PITCH, k);
		sampler_voice_set_step(v, d, P.mod);
	}
	for (int e = SAMPLER_ENV_EFFECT1; e < SAMPLER_ENVS; e++) {
		if (!env_on(d, e)) continue;
		const int32_t value = sub_tick_value(v, e, k);
		if (P.fx && value != v->last_effect_value) send_effect(P, v, voice, e, value);
	}
}

int32_t volume_step(const piece& P, sampler_voice* v)
{
	sampler_data* d = P.d;
	if (!env_on(d, SAMPLER_ENV_VOLUME)) {
		if (!(v->flags & SAMPLER_V_KEY) && (v->flags & SAMPLER_V_PLAYING) && v->fade_out == 0) v->fade_out = 32768;
		return 32768;
	}
	const uint8_t* e = d->env[SAMPLER_ENV_VOLUME];
	bool past_end;
	const int32_t p = env_position(e, v->env_pos[SAMPLER_ENV_VOLUME], &past_end);
	int64_t vol = table_value(d->env_table[SAMPLER_ENV_VOLUME], p);
	if (past_end && !(sampler_rd16(e + SAMPLER_E_FLAGS) & SAMPLER_ENV_LOOP) && vol == 0) stop_voice(v);
	if (v->flags & SAMPLER_V_KEY) {
		if (v->fade_level != 65536) vol = vol * v->fade_level / 65536;
	} else if (v->fade_level < 1) {
		stop_voice(v);
		vol = 0;
	} else {
		v->fade_level -= 2 * (int32_t)sampler_rd16(P.instr + SAMPLER_I_FADEOUT);
		if (v->fade_level < 0) {
			vol = 0;
			v->fade_level = 0;
		} else if (v->fade_level != 65536) {
			vol = vol * v->fade_level / 65536;
		}
	}
	vol = env_scale(e, vol, v->velocity);
	v->env_pos[SAMPLER_ENV_VOLUME] = env_advance(e, p, v);
	return (int32_t)clamp64(vol, 0, GAIN_MAX);
}

void tick_step(const piece& P, sampler_voice* v, int voice)
{
	sampler_data* d = P.d;
	const bool first = v->flags & SAMPLER_V_FIRST_TICK;
	v->flags &= ~(uint32_t)SAMPLER_V_FIRST_TICK;
	const int64_t vol = volume_step(P, v);

	int32_t used[SAMPLER_ENVS] = { 0, 16384, 16384, 0, 0, 0, 0 };
	for (int e = SAMPLER_ENV_PANNING; e < SAMPLER_ENVS; e++) {
		if (!env_on(d, e)) continue;
		const uint8_t* c = d->env[e];
		bool past_end;
		const int32_t p = env_position(c, v->env_pos[e], &past_end);
		const int64_t raw = table_value(d->env_table[e], p);
		int64_t x = e < SAMPLER_ENV_EFFECT1 ? env_scale(c, raw - 16384, v->velocity) + 16384 : env_scale(c, raw, v->velocity);
		const uint16_t now = (uint16_t)clamp64(x, 0, 65535);
		v->env_value[e] = first ? now : v->env_target[e];
		v->env_target[e] = now;
		used[e] = (e == SAMPLER_ENV_PANNING || d->env_interp == 0) ? now : v->env_value[e];
		v->env_pos[e] = env_advance(c, p, v);
	}

	if (P.fx) {
		if (first) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_CLEAN;
			ev.id = -1;
			P.fx->handle_event(voice + 1, &ev, d->effect);
			for (int e = SAMPLER_ENV_EFFECT1; e < SAMPLER_ENVS; e++)
				if (env_on(d, e)) send_effect(P, v, voice, e, used[e]);
			ev.command = TSYNTH_CMD_RESET_PHASE;
			P.fx->handle_event(voice + 1, &ev, d->effect);
		} else {
			for (int e = SAMPLER_ENV_EFFECT1; e < SAMPLER_ENVS; e++)
				if (env_on(d, e) && used[e] != v->last_effect_value) send_effect(P, v, voice, e, used[e]);
		}
	}

	// Pan law and volumes.
	const uint8_t* sh = (const uint8_t*)tsynth_get_chunk((int)(P.mod - P.net->mods), 2 * v->sample + 1, P.net);
	const int s_pan = sh ? sh[SAMPLER_S_PANNING] : 128, s_vol = sh ? sh[SAMPLER_S_VOLUME] : 64;
	const int64_t p = (int64_t)used[SAMPLER_ENV_PANNING] + (int64_t)(d->panning - 128) * 128 +
		(int64_t)(v->note_panning - 128) * 128 + (int64_t)(s_pan - 128) * 128;
	int64_t lr[2];
	if (p < 0) {
		lr[0] = vol;
		lr[1] = 0;
	} else if (p > 32768) {
		lr[0] = 0;
		lr[1] = vol;
	} else {
		lr[0] = (std::min<int64_t>(32768 - p, 16384) * vol) >> 14;
		lr[1] = (std::min<int64_t>(p, 16384) * vol) >> 14;
	}
	const bool no_velocity = d->options && d->options[SAMPLER_OPT_NO_VELOCITY];
	for (auto& x : lr) {
		x = (((int64_t)s_vol * x) >> 6) * d->volume >> 9;
		if (!no_velocity) x = x * v->velocity >> 8;
		x = clamp64(x, 0, GAIN_MAX);
	}
	if (d->env_interp == 0) {
		for (int c = 0; c < 2; c++) v->gain[c] = (int32_t)(lr[c] * 4096);
	} else {
		if (first)
			for (int c = 0; c < 2; c++) v->gain_target[c] = (int32_t)lr[c];
		v->ramp_frames = d->tick_length >> 8;
		for (int c = 0; c < 2; c++) {
			v->gain[c] = v->gain_target[c] * 4096;
			v->ramp_step[c] = v->ramp_frames ? (int32_t)((lr[c] - v->gain_target[c]) * 4096 / v->ramp_frames) : 0;
			v->gain_target[c] = (int32_t)lr[c];
		}
	}

	// Instrument vibrato.
	const int type = P.instr[SAMPLER_I_VIB_TYPE], attack = P.instr[SAMPLER_I_VIB_TYPE + 1];
	const int depth = P.instr[SAMPLER_I_VIB_TYPE + 2], rate = P.instr[SAMPLER_I_VIB_TYPE + 3];
	int32_t h = v->vibrato_phase;
	if (depth == 0) {
		v->vibrato_offset = 0;
	} else {
		int64_t o = 0;
		if (type == 0) {
			o = ((int64_t)d->sine_table[h & 255] * depth) >> 8;
			if (h > 0) o = -o;
		} else if (type == 1) {
			o = ((int64_t)(-h >> 1) * depth) >> 4;
		} else if (type == 2) {
			o = (127 * depth) >> 4;
			if (h < 0) o = -o;
		}
		if (attack != 0) {
			o = o * v->vibrato_attack / attack;
			v->vibrato_attack = (int16_t)std::min(v->vibrato_attack + 2, attack);
		}
		v->vibrato_offset = (int32_t)(o * 4);
	}
	h += 2 * rate;
	while (h >= 256) h -= 512;
	v->vibrato_phase = (int16_t)h;

	v->pitch_env_offset = 16384 - used[SAMPLER_ENV_PITCH];
	sampler_voice_set_step(v, d, P.mod);
	v->tick_phase %= d->tick_length;
	if (P.S) v->sub_tick_phase = v->tick_phase % P.S;
}

// Effect, gain, crossfade and fade-out over r frames of the voice's destination.
// False when the fade-out ended the voice.
bool shape(const piece& P, sampler_voice* v, int voice, float* out[2], int r)
{
	sampler_data* d = P.d;
	if (P.fx) P.fx->render(voice + 1, out, 2, 0, r, d->effect);

	if (d->env_interp == 0 || v->ramp_frames <= 0 || (v->ramp_step[0] == 0 && v->ramp_step[1] == 0)) {
		for (int c = 0; c < 2; c++) {
			const int32_t g = v->gain[c] >> 12;
			if (g == 32768) continue;
			if (g == 0) {
				memset(out[c], 0, (size_t)r * sizeof(float));
				continue;
			}
			const float k = (float)g * (1.0f / 32768.0f);
			float* o = out[c];
			for (int j = 0; j < r; j++) o[j] *= k;
		}
	} else {
		for (int c = 0; c < 2; c++) {
			const int64_t g = v->gain[c], s = v->ramp_step[c];
			float* o = out[c];
			ramp_gain<false>(o, o, g, s, r);
			v->gain[c] = (int32_t)clamp64(g + (int64_t)r * s, INT32_MIN, INT32_MAX);
		}
		v->ramp_frames -= r;
	}

	const int32_t c = std::max(1, 32768 / std::max(1, (int)d->declick_len));
	if (v->xfade) {
		const int32_t w = v->xfade;
		const float xf[2] = { v->xfade_left, v->xfade_right };
		for (int ch = 0; ch < 2; ch++) {
			float* o = out[ch];
			for (int j = 0; j < r; j++) {
				const int32_t wj = w - j * c;
				if (wj < 0) break;
				o[j] = ((float)(32768 - wj) * o[j] + (float)wj * xf[ch]) * (1.0f / 32768.0f);
			}
		}
		const int64_t left = (int64_t)w - (int64_t)r * c;
		v->xfade = (uint16_t)(left < 0 ? 0 : left);
	}

	if (v->fade_out) {
		int32_t u = v->fade_out, before_last = u;
		for (int j = 0; j < r; j++) {
			const float k = (float)u * (1.0f / 32768.0f);
			out[0][j] *= k;
			out[1][j] *= k;
			before_last = u;
			u = u - c < 0 ? 0 : u - c;
		}
		v->fade_out = (uint16_t)u;
		if (before_last - c < 1) {
			stop_voice(v);
			return false;
		}
	}
	return true;
}

// The gain of shape() for a mono sub-block m of r frames without effect,
// crossfade or fade-out, put straight into both channels of `to` (ADD: added
// to them): the values shape() would have left in each channel of the copied
// frames, in the same arithmetic, without the copy and the pass over each
// channel. m may be to[0]. last: each channel's value of frame r - 1.
template <bool ADD> void mono_gain(const piece& P, sampler_voice* v, const float* m, float* to[2], int r, float last[2])
{
	sampler_data* d = P.d;
	const float m_last = m[r - 1];
	const bool flat = d->env_interp == 0 || v->ramp_frames <= 0 || (v->ramp_step[0] == 0 && v->ramp_step[1] == 0);
	// The right channel first: the left may be where m lies.
	for (int c = 1; c >= 0; c--) {
		float* o = to[c];
		if (flat) {
			const int32_t g = v->gain[c] >> 12;
			if (g == 0) {
				for (int j = 0; j < r; j++) o[j] = ADD ? o[j] + 0.0f : 0.0f;
				last[c] = 0.0f;
			} else if (g == 32768) {
				for (int j = 0; j < r; j++) o[j] = ADD ? o[j] + m[j] : m[j];
				last[c] = m_last;
			} else {
				const float k = (float)g * (1.0f / 32768.0f);
				for (int j = 0; j < r; j++) o[j] = ADD ? o[j] + m[j] * k : m[j] * k;
				last[c] = m_last * k;
			}
			continue;
		}
		const int64_t g = v->gain[c], s = v->ramp_step[c];
		const int64_t end = g + (int64_t)r * s;
		ramp_gain<ADD>(m, o, g, s, r);
		last[c] = m_last * ((float)((g + (int64_t)r * s) >> 12) * (1.0f / 32768.0f));
		v->gain[c] = (int32_t)clamp64(end, INT32_MIN, INT32_MAX);
	}
	if (!flat) v->ramp_frames -= r;
}

// One voice over the piece of n frames: into dst when mix is null (the first
// writer), else through the scratch buffers dst and added to mix. The frames
// it produced; last: each channel's value of the last one.
int render_voice(const piece& P, sampler_voice* v, int voice, const uint8_t* sh, const void* data, size_t bytes,
	float* dst[2], float* const mix[2], int n, float last[2])
{
	sampler_data* d = P.d;
	const int64_t L = d->tick_length, S = P.S;
	const bool mono = !(sh[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO);
	int done = 0, idle = 0;
	while (done < n && (v->flags & SAMPLER_V_PLAYING)) {
		const int64_t left = n - done, T = L - v->tick_phase, U = S - v->sub_tick_phase;
		int64_t f = std::min<int64_t>(T / 256, left) + (T % 256 != 0 ? 1 : 0);
		if (S) f = std::min<int64_t>(f, U / 256) + (U % 256 != 0 ? 1 : 0);
		f = std::min<int64_t>(f, left);
		if (f < 0) f = 0;
		if (v->fade_out) f = std::min<int64_t>(f, 2 * (int64_t)d->declick_len);
		float* out[2] = { dst[0] + done, dst[1] + done };
		// A mono sub-block with only a gain to apply goes from one channel
		// straight to its place in both.
		const bool plain = mono && !P.fx && !v->xfade && !v->fade_out;
		float* one[2] = { out[0], nullptr };
		const int r = sampler_render_voice_samples(v, sh, data, bytes, d->sample_interp, plain ? one : out, (int)f);
		bool ended = r < f;
		if (r > 0 && plain) {
			if (mix) {
				float* to[2] = { mix[0] + done, mix[1] + done };
				mono_gain<true>(P, v, out[0], to, r, last);
			} else {
				mono_gain<false>(P, v, out[0], out, r, last);
			}
		} else if (r > 0) {
			if (!shape(P, v, voice, out, r)) ended = true;
			for (int c = 0; c < 2; c++) {
				if (mix)
					for (int j = 0; j < r; j++) mix[c][done + j] += out[c][j];
				last[c] = out[c][r - 1];
			}
		}
		const int adv = (int)std::min<int64_t>(f, r);
		done += adv;
		v->tick_phase += adv * 256;
		bool stepped = false;
		if (v->tick_phase < L && S) {
			v->sub_tick_phase += adv * 256;
			if (v->sub_tick_phase >= S) {
				sub_tick_step(P, v, voice);
				v->sub_tick_phase %= S;
				stepped = true;
			}
		}
		if (v->tick_phase >= L) {
			tick_step(P, v, voice);
			stepped = true;
		}
		if (ended) break;
		// A sub-block without frames must at least have run a step.
		idle = adv == 0 && !stepped ? idle + 1 : 0;
		if (idle > 2) break;
	}
	return done;
}

}  // namespace

int64_t sampler_render(int mod_num, sampler_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, o = m->offset;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	sampler_rec_step(m, d, o, n);

	size_t isize = 0;
	if (tsynth_get_chunk_info(mod_num, 0, net, &isize, nullptr, nullptr) != 0 || isize < SAMPLER_INSTR_SIZE)
		return TSYNTH_RENDER_NOTHING;
	piece P{};
	P.net = net;
	P.mod = m;
	P.d = d;
	P.instr = (const uint8_t*)tsynth_get_chunk(mod_num, 0, net);
	const sampler_effect_hooks* hooks = sampler_get_effect_hooks();
	P.fx = (d->effect_envs_on && d->effect && hooks) ? hooks : nullptr;
	if (d->tick_length < 1) d->tick_length = 1;
	P.S = (d->sub_tick_shift && d->env_interp) ? std::max(1, d->tick_length >> d->sub_tick_shift) : 0;

	d->silent = 1;
	const int voices = d->polyphony < 1 ? 0 : std::min(d->polyphony, SAMPLER_VOICES);
	float* outs[2] = { m->channels_out[0], m->channels_out[1] };
	float* tmp[2] = { tsynth_get_temp_buf(mod_num, net, 0), tsynth_get_temp_buf(mod_num, net, 1) };
	if (voices < 1 || !outs[0] || !outs[1] || !tmp[0] || !tmp[1]) return TSYNTH_RENDER_NOTHING;
	bool written = false;
	for (int i = 0; i < voices; i++) {
		sampler_voice* v = &d->voices[i];
		if (!(v->flags & SAMPLER_V_PLAYING)) continue;
		const int k = v->sample % SAMPLER_SLOTS;
		size_t hbytes = 0, bytes = 0;
		if (tsynth_get_chunk_info(mod_num, 2 * k + 1, net, &hbytes, nullptr, nullptr) != 0 || hbytes < SAMPLER_SHDR_SIZE ||
			tsynth_get_chunk_info(mod_num, 2 * k + 2, net, &bytes, nullptr, nullptr) != 0)
			continue;
		const uint8_t* sh = (const uint8_t*)tsynth_get_chunk(mod_num, 2 * k + 1, net);
		const void* data = tsynth_get_chunk(mod_num, 2 * k + 2, net);
		if (!sh || !data) continue;
		d->silent = 0;
		if (v->tick_phase == TICK_PHASE_NEW) {
			v->tick_phase = d->tick_length;
			v->sub_tick_phase = P.S;
		}
		const bool first_writer = !written;
		float* dst[2] = { first_writer ? outs[0] + o : tmp[0], first_writer ? outs[1] + o : tmp[1] };
		float* const mix[2] = { outs[0] + o, outs[1] + o };
		float last[2] = { 0.0f, 0.0f };
		const int done = render_voice(P, v, i, sh, data, bytes, dst, first_writer ? nullptr : mix, n, last);
		if (first_writer && done < n)
			for (int c = 0; c < 2; c++) memset(dst[c] + done, 0, (size_t)(n - done) * sizeof(float));
		if (done > 0) written = true;
		v->last_left = done == n ? last[0] : 0.0f;
		v->last_right = done == n ? last[1] : 0.0f;
	}
	return written ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
}

// Render-thread temporary buffers and the linear-interpolation rate converter.
//
// The converter keeps the last two input samples of a block as the first two
// samples of the next one, so the interpolation runs across block joins without
// a seam; pos (16.16) is relative to that history: pos 2.0 reads the first new
// frame.
#include "synth/resampler.h"
#include "base/omem.h"
#include "synth/net.h"
#include <algorithm>
#include <cstring>

// Each input buffer starts with this many samples kept from the previous block.
#define RS_HISTORY 2

float* tsynth_get_temp_buf(int mod_num, tsynth_net* net, int n)
{
	// Only the buffers of thread 0 are handed out. They are made on first use at max_buf_size
	// floats (at least 1) and then kept.
	if (n < 0 || n > 1 || !tsynth_module_used(mod_num, net) || !net->th) return nullptr;
	tsynth_thread* th = &net->th[0];
	if (!th->temp_buf[n])
		th->temp_buf[n] = (float*)omem_znew((size_t)std::max(net->max_buf_size, 1) * sizeof(float), "tsynth_get_temp_buf");
	return th->temp_buf[n];
}

static int rs_kind(const tsynth_resampler* rs)
{
	return rs->mode & TSYNTH_RS_KIND_MASK;
}

static uint32_t rs_start_pos(const tsynth_resampler* rs)
{
	// At 1.0 the first output interpolates between the newer history sample and the first new
	// frame, one input sample earlier than the usual 2.0.
	return rs_kind(rs) == TSYNTH_RS_LINEAR_EARLY ? 1 << 16 : 2 << 16;
}

static void rs_clear_history(tsynth_resampler* rs)
{
	memset(rs->hist, 0, sizeof(rs->hist));
	rs->silent_frames = 0;
}

tsynth_resampler* tsynth_resampler_new(tsynth_net* net, int mod_num, int in_rate, int out_rate, uint32_t step,
	uint32_t mode)
{
	if (!tsynth_module_used(mod_num, net)) return nullptr;
	tsynth_resampler* rs = (tsynth_resampler*)omem_znew(sizeof(tsynth_resampler), "tsynth_resampler_new");
	if (!rs) return nullptr;
	rs->net = net;
	rs->mod = mod_num;
	if (tsynth_resampler_setup(rs, in_rate, out_rate, step, mode))
	{
		tsynth_resampler_remove(rs);
		return nullptr;
	}
	return rs;
}

int tsynth_resampler_setup(tsynth_resampler* rs, int in_rate, int out_rate, uint32_t step, uint32_t mode)
{
	if (!rs) return -1;
	rs->in_rate = in_rate;
	rs->out_rate = out_rate;
	rs->mode = mode;
	if (step)
		rs->step = step;
	else
		rs->step = out_rate ? (uint32_t)((int64_t)in_rate * 65536 / out_rate) : 0;
	// A size of 0 makes tsynth_resampler_input_buf recompute the buffer size for the new step.
	rs->in_buf_size = 0;
	rs->margin = 2;
	rs->carry_len = 0;
	if (rs_kind(rs) == TSYNTH_RS_CARRY)
	{
		// step >> 15 is twice the whole input frames per output frame. Example: step 2 << 16 gives
		// 4, so margin is 8 and carry_len is 6.
		rs->margin = (int32_t)(rs->step >> 15) + 4;
		rs->carry_len = (int32_t)(rs->step >> 15) + 2;
		size_t need = (size_t)rs->carry_len * sizeof(float);
		for (int c = 0; c < 2; c++)
		{
			// A big enough carry is kept. A new one replaces it only after its allocation
			// succeeded, so a failure leaves the old buffer in place.
			if (rs->carry[c] && omem_get_size(rs->carry[c]) >= need) continue;
			float* nb = (float*)omem_znew(need, "tsynth_resampler_setup");
			if (!nb) return -1;
			omem_free(rs->carry[c]);
			rs->carry[c] = nb;
		}
		rs->carry_pos = 0;
	}
	rs->pos = rs_start_pos(rs);
	rs_clear_history(rs);
	return 0;
}

float* tsynth_resampler_input_buf(tsynth_resampler* rs, int channel)
{
	if (!rs || channel < 0 || channel > 1 || !rs->net || !rs->net->th) return nullptr;
	tsynth_net* net = rs->net;
	if (rs->in_buf_size == 0)
	{
		// Input frames of the longest piece: max_buf_size network frames are
		// out_rate / sampling_freq output frames, each step / 65536 input frames.
		unsigned __int128 num = (unsigned __int128)std::max(net->max_buf_size, 0) * rs->step * (uint32_t)std::max(rs->out_rate, 0);
		unsigned __int128 den = (unsigned __int128)(uint32_t)std::max(net->sampling_freq, 1) * 65536;
		unsigned __int128 frames = (num + den - 1) / den;
		unsigned __int128 needed = frames + 4 + 4 + (uint32_t)rs->carry_len;
		if (needed > (1u << 28)) return nullptr;
		rs->in_buf_size = (int32_t)needed;
	}
	// Carry converters use thread buffers 2 and 3, the others use 0 and 1, so the two buffer
	// layouts are never shared.
	int idx = (rs_kind(rs) == TSYNTH_RS_CARRY ? 2 : 0) + channel;
	tsynth_thread* th = &net->th[0];
	if (!th->rs_buf[idx] || th->rs_buf_size[idx] < rs->in_buf_size)
	{
		int32_t size = rs->in_buf_size + 32;
		float* nb = (float*)omem_znew((size_t)size * sizeof(float), "tsynth_resampler_input_buf");
		if (!nb) return nullptr;
		omem_free(th->rs_buf[idx]);
		th->rs_buf[idx] = nb;
		th->rs_buf_size[idx] = size;
	}
	return th->rs_buf[idx];
}

int tsynth_resampler_begin(tsynth_resampler* rs, int frames, int out_frames)
{
	if (!rs) return 0;
	uint64_t step = rs->step;
	uint64_t pos = rs->pos;
	if (out_frames > 0)
	{
		// Output-driven: the last output frame reads input index in_frames and
		// the one after it, the last new frame.
		rs->in_frames = (int32_t)(((uint64_t)(out_frames - 1) * step + pos) >> 16);
		rs->out_frames = out_frames;
	}
	else
	{
		// Input-driven: every output frame whose position still lies inside the
		// given input.
		if (frames < 0) frames = 0;
		// end is the last position whose whole part is `frames`. Example: 4 frames, pos 2.0, step
		// 1.0 gives (0x2FFFF / 0x10000) + 1 = 3 outputs.
		uint64_t end = ((uint64_t)frames << 16) + 0xFFFF;
		if (end < pos || step == 0)
			rs->out_frames = 0;
		else
			rs->out_frames = (int32_t)std::min<uint64_t>((end - pos) / step + 1, INT32_MAX);
		rs->in_frames = frames;
	}
	rs->step_sum = (uint32_t)((uint64_t)rs->out_frames * step);
	rs->given_frames = frames;
	return out_frames > 0 ? rs->in_frames : frames;
}

static void rs_interpolate(const float* in, float* out, int n, uint32_t pos, uint32_t step)
{
	uint64_t w = pos;
	for (int k = 0; k < n; k++, w += step)
	{
		uint32_t i = (uint32_t)(w >> 16);
		uint32_t f = (uint32_t)(w & 0xFFFF);
		// Each output is a weighted sum of in[i] and in[i+1], weighted by the 16-bit fraction f of
		// the position and its complement.
		out[k] = ((float)f * in[i + 1] + (float)(0xFFFF - f) * in[i]) * (1.0f / 65536.0f);
	}
}

void tsynth_resampler_reset(tsynth_resampler* rs)
{
	if (!rs) return;
	rs->state = 0;
	rs->pos = rs_start_pos(rs);
	rs_clear_history(rs);
	if (rs_kind(rs) == TSYNTH_RS_CARRY)
	{
		for (int c = 0; c < 2; c++)
			if (rs->carry[c]) memset(rs->carry[c], 0, (size_t)rs->carry_len * sizeof(float));
		rs->carry_pos = 0;
	}
}

int tsynth_resampler_process(tsynth_resampler* rs, int has_input, float** in_bufs, float** out_bufs, int channels,
	int out_offset)
{
	if (!rs) return 0;
	has_input &= 1;
	const int l = std::max(rs->in_frames, 0);
	const int n = std::max(rs->out_frames, 0);
	int result = 0;
	// Input makes the converter active. Without input, an idle converter writes nothing and keeps
	// its position.
	if (has_input)
		rs->state = 1;
	else if (rs->state == 0)
		return 0;

	// A drained converter writes no output but still moves its position.
	if (rs->state != -1)
	{
		channels = std::clamp(channels, 0, 2);
		const bool carry = rs_kind(rs) == TSYNTH_RS_CARRY;
		const int cl = carry ? rs->carry_len : 0;
		const int given = std::max(rs->given_frames, 0);
		int o = 0;
		if (carry)
		{
			rs->carry_valid = 0;
			o = std::min(std::max(rs->carry_pos, 0), cl - 1);
		}
		for (int c = 0; c < channels; c++)
		{
			float* in = in_bufs[c];
			if (!in) continue;
			float* base = in;
			if (carry)
			{
				// The input reaches the interpolation carry_len samples late: the
				// samples kept last time go in front of the new ones, and the last
				// carry_len samples of the block are kept for the next.
				if (!has_input) std::fill(in + RS_HISTORY + cl, in + RS_HISTORY + cl + given, 0.0f);
				memcpy(in + RS_HISTORY, rs->carry[c], (size_t)cl * sizeof(float));
				memcpy(rs->carry[c], in + RS_HISTORY + given, (size_t)cl * sizeof(float));
				base = in + o;
			}
			else if (!has_input)
				std::fill(in + RS_HISTORY, in + RS_HISTORY + l, 0.0f);
			// History goes into the first two slots before interpolating. The samples at l and
			// l+1, the last two reached, are then kept for the next block.
			base[0] = rs->hist[c][0];
			base[1] = rs->hist[c][1];
			if (out_bufs[c]) rs_interpolate(base, out_bufs[c] + out_offset, n, rs->pos, rs->step);
			rs->hist[c][0] = base[l];
			rs->hist[c][1] = base[l + 1];
		}
		if (carry) rs->carry_pos = l - given + o;
		result = 1;
	}

	// The position drops by the input consumed. Example: pos 2.0 with 3 steps of 1.0 and l = 4
	// gives 1.0, which is the same sample now that it sits in the history.
	rs->pos = (uint32_t)((uint64_t)rs->pos + rs->step_sum - ((uint64_t)l << 16));
	if (has_input)
	{
		rs->silent_frames = 0;
		return result;
	}
	// Only this block's silent frames count. A single silent block of at least `margin` frames
	// flushes the pipeline.
	rs->silent_frames = l;
	if (l >= rs->margin)
	{
		// Nothing but zeros left in the pipeline.
		if (rs->mode & TSYNTH_RS_DRAIN_ONCE)
			rs->state = -1;
		else
			tsynth_resampler_reset(rs);
	}
	return result;
}

void tsynth_resampler_remove(tsynth_resampler* rs)
{
	if (!rs) return;
	omem_free(rs->carry[0]);
	omem_free(rs->carry[1]);
	omem_free(rs);
}

tsynth_resampler* tsynth_own_rate_new(int mod_num, int rate, tsynth_net* net)
{
	if (net->sampling_freq == rate) return nullptr;
	tsynth_resampler* rs = tsynth_resampler_new(net, mod_num, rate, net->sampling_freq, 0, TSYNTH_RS_LINEAR);
	// With a null rs, both calls are refused by tsynth_resampler_input_buf.
	tsynth_resampler_input_buf(rs, 0);
	tsynth_resampler_input_buf(rs, 1);
	return rs;
}

int tsynth_render_own_rate(int mod_num, tsynth_resampler* rs, int outs, tsynth_own_rate_part part, void* user,
	tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	float* temp = tsynth_get_temp_buf(mod_num, net, 0);
	const int limit = net->max_buf_size;   // frames of the temporary buffer
	if (!temp || limit <= 0) return TSYNTH_RENDER_NOTHING;
	if (outs > 2) outs = 2;   // the resampler carries two channels at most
	int frames = m->frames;
	const int offset = m->offset;
	float* in[2] = { nullptr, nullptr };
	float* dst[2] = { nullptr, nullptr };
	if (rs) {
		for (int ch = 0; ch < outs; ch++) {
			in[ch] = tsynth_resampler_input_buf(rs, ch);
			if (!in[ch]) return TSYNTH_RENDER_NOTHING;
			dst[ch] = in[ch] + RS_HISTORY;
		}
		// From here on, `frames` counts the input frames needed for the module's output frames.
		frames = frames > 0 ? tsynth_resampler_begin(rs, 0, frames) : 0;
	} else {
		for (int ch = 0; ch < outs; ch++) dst[ch] = m->channels_out[ch] + offset;
	}

	// More frames than one temporary buffer only below the module's rate.
	int answer = TSYNTH_RENDER_NOTHING;
	for (int done = 0; done < frames;) {
		const int n = frames - done < limit ? frames - done : limit;
		float* out[2] = { dst[0] + done, dst[1] ? dst[1] + done : nullptr };
		int r = part(out, outs, n, temp, user);
		if (r == TSYNTH_RENDER_NOTHING && frames > limit) {
			for (int ch = 0; ch < outs; ch++) memset(out[ch], 0, (size_t)n * sizeof(float));
			r = TSYNTH_RENDER_SILENCE;
		}
		// A written part decides the answer. Otherwise the first part's answer stands.
		if (r == TSYNTH_RENDER_WRITTEN || answer == TSYNTH_RENDER_NOTHING) answer = r;
		done += n;
	}
	// The whole answer's bit 0 tells the converter whether input was written, and its result goes
	// to channels_out from `offset` on.
	if (rs) return tsynth_resampler_process(rs, answer, in, m->channels_out, outs, offset);
	return answer;
}

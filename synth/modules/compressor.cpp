// Compressor: turns loud passages down. It mixes its own inputs so that one
// of them can steer the gain as a side-chain without being heard. Peak and
// RMS modes measure each millisecond and look one millisecond ahead, ramping
// the gain between measurements; "peak zero latency" follows every sample
// without delay. Projects from before the gain law changed keep the old law.
// Its window plots the recent input level and gain against the threshold.
#include "synth/modules/compressor.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include "synth/strings.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// These follow the registration order in compressor_init, and C_CTLS sizes the controller storage.
enum { C_VOLUME, C_THRESHOLD, C_SLOPE, C_ATTACK, C_RELEASE, C_MODE, C_SIDECHAIN, C_CTLS };
enum { MODE_PEAK, MODE_RMS, MODE_ZERO_LATENCY };

namespace {

// Threshold 256 maps to 1.0, and a slope of 100 % to 1.0. u is the number of gain updates per
// second: one per millisecond in peak and RMS modes, one per sample in zero-latency mode. A time
// of 0 leaves its coefficient at 0, which means the gain follows at once.
void update_params(compressor_data* d, int rate)
{
	d->thr = (float)d->threshold / 256.0f;
	d->thr_zero = 0;
	const float u = d->mode == MODE_ZERO_LATENCY ? (float)rate : 1000.0f;
	// A zero threshold becomes a small positive one with thr_zero set, so gain_computer's target
	// is 0 for any level above it.
	if (d->thr == 0.0f && (d->new_law || d->mode == MODE_ZERO_LATENCY)) {
		d->thr = 0.001953125f;
		d->thr_zero = 1;
	}
	d->slope_f = (float)d->slope * 0.01f;
	d->attack_c = d->release_c = 0.0f;
	if (d->attack > 0) d->attack_c = expf(-999.99994f / ((float)d->attack * u));
	if (d->release > 0) d->release_c = expf(-999.99994f / ((float)d->release * u));
	d->changed = 0;
}

// The new law's gain computer: the gain state follows the target gain for level a.
float gain_computer(compressor_data* d, float a)
{
	const float M = d->thr;
	float t;
	// Above the threshold the target is M/(M+slope·(a-M)). For example, M = 0.5, slope 1 and a = 1
	// give 0.5, so the output a·t sits at the threshold. Slope 0 gives 1, no reduction.
	if (a <= M) t = 1.0f;
	else if (d->thr_zero) t = 0.0f;
	else t = M / (M + d->slope_f * (a - M));
	// A target above the current gain means recovery and uses the release time. A target below
	// uses the attack time.
	const float c = t > d->gain_state ? d->release_c : d->attack_c;
	d->gain_state = (float)((1.0 - (double)c) * (double)t + (double)c * (double)d->gain_state);
	return d->gain_state;
}

void add_history(tsynth_module* m, compressor_data* d, float level, float gain)
{
	const float lv = level * 128.0f, gv = gain * 128.0f;
	// Stored as bytes at 128 per 1.0 and clamped to 0..255. The mask on hist_pos needs
	// COMP_HISTORY to be a power of two.
	d->level_hist[d->hist_pos] = (uint8_t)(lv >= 255.0f ? 255 : lv > 0.0f ? (int)lv : 0);
	d->gain_hist[d->hist_pos] = (uint8_t)(gv >= 255.0f ? 255 : gv > 0.0f ? (int)gv : 0);
	d->hist_pos = (d->hist_pos + 1) & (COMP_HISTORY - 1);
	m->values_counter++;
}

// A source feeding the module: its output buffer for channel c.
const float* source_out(const tsynth_module* s, int c, int32_t* empty)
{
	// A one-output source feeds both channels from its channel 0. The caller treats the block as
	// silent when the empty index is at or past the block's end.
	const int sc = s->output_num < 2 ? 0 : c;
	*empty = s->out_empty[sc];
	return s->channels_out[sc];
}

// Mixes the input links (side-chain left out) into the input buffers; true
// when any of them carried sound.
bool mix_inputs(tsynth_module* m, const tsynth_net* net, int side, int off, int n)
{
	const int end = off + n;
	bool first[2] = { true, true }, sound = false;
	// For each channel, the first link is copied, or zeroed when silent, and later links are
	// added.
	for (int i = 0; i < m->input_links_num; i++) {
		if (i == side) continue;
		const int src = m->input_links[i];
		if (!tsynth_module_used(src, net)) continue;
		const tsynth_module* s = &net->mods[src];
		if (s->output_num <= 0) continue;
		for (int c = 0; c < 2; c++) {
			int32_t empty;
			const float* o = source_out(s, c, &empty);
			if (!o || !m->channels_in[c]) continue;
			float* in = m->channels_in[c] + off;
			const bool silent = empty >= end;
			if (first[c]) {
				if (silent) memset(in, 0, (size_t)n * sizeof(float));
				else memcpy(in, o + off, (size_t)n * sizeof(float));
				first[c] = false;
			} else if (!silent) {
				for (int k = 0; k < n; k++) in[k] += o[off + k];
			}
			if (!silent) sound = true;
		}
	}
	// Channels with no source are zeroed so old buffer contents are not heard.
	for (int c = 0; c < 2; c++)
		if (first[c] && m->channels_in[c]) memset(m->channels_in[c] + off, 0, (size_t)n * sizeof(float));
	return sound;
}

int64_t render_zero_latency(tsynth_module* m, compressor_data* d, const float* const* det, int off, int n)
{
	const float* inl = m->channels_in[0] + off;
	const float* inr = m->channels_in[1] + off;
	float* outl = m->channels_out[0] + off;
	float* outr = m->channels_out[1] + off;
	float max_d = 0.0f, min_g = 10.0f;
	for (int i = 0; i < n; i++) {
		// The detector is the louder of the two channels, and its gain applies to the same sample
		// with no delay.
		const float a = fmaxf(fabsf(det[0][i]), fabsf(det[1][i]));
		const float g = gain_computer(d, a);
		outl[i] = inl[i] * g;
		outr[i] = inr[i] * g;
		if (a > max_d) max_d = a;
		if (g < min_g) min_g = g;
	}
	d->hist_acc += n;
	// One history entry per period/128 frames. At 44100 Hz period is 11289, so one entry per 88
	// frames, each repeating this block's peak and lowest gain.
	const int step = d->period / 128 > 0 ? d->period / 128 : 1;
	while (d->hist_acc >= step) {
		d->hist_acc -= step;
		add_history(m, d, max_d, min_g);
	}
	// Output volume is applied after compression, and 0 returns silence.
	if (d->volume != 256) {
		if (d->volume == 0) {
			memset(outl, 0, (size_t)n * sizeof(float));
			memset(outr, 0, (size_t)n * sizeof(float));
			return TSYNTH_RENDER_SILENCE;
		}
		const float v = (float)d->volume / 256.0f;
		for (int i = 0; i < n; i++) {
			outl[i] *= v;
			outr[i] *= v;
		}
	}
	return TSYNTH_RENDER_WRITTEN;
}

void control_step(tsynth_module* m, compressor_data* d)
{
	// counter runs in 1/256 frames, and subtracting the period keeps the remainder for the next
	// interval.
	d->counter -= d->period;
	float a;
	// square_count counts both channels' samples, so RMS averages over both.
	if (d->mode == MODE_RMS) a = d->square_count > 0 ? sqrtf(d->square_sum / (float)d->square_count) : 0.0f;
	else a = d->peak;
	d->peak = 0.0f;
	d->square_sum = 0.0f;
	d->square_count = 0;
	float G;
	if (d->new_law) {
		G = gain_computer(d, a);
	} else {
		// The old law smooths the level itself, attacking while it rises. The gain then falls
		// linearly above the threshold: thr 0.5, slope 1, s = 0.75 gives 0.75. Steep slopes can go
		// below 0, so the gain is clamped.
		const float c = a > d->gain_state ? d->attack_c : d->release_c;
		d->gain_state = (float)((1.0 - (double)c) * (double)a + (double)c * (double)d->gain_state);
		const float s = d->gain_state;
		G = s > d->thr ? 1.0f + d->slope_f * (d->thr - s) : 1.0f;
	}
	if (d->volume != 256) G *= (float)d->volume / 256.0f;
	if (G < 0.0f) G = 0.0f;
	// The ramp reaches G over one interval, period/256 frames, about 44 at 44100 Hz. Tiny steps
	// snap straight to G.
	d->gain_step = (G - d->out_gain) / ((float)d->period / 256.0f);
	if (fabsf(d->gain_step) <= 9.5367431640625e-7f) {
		d->out_gain = G;
		d->gain_step = 0.0f;
	}
	add_history(m, d, a, G);
}

int64_t render_look_ahead(tsynth_module* m, compressor_data* d, const float* const* det, int off, int n, int rate)
{
	const float* in[2] = { m->channels_in[0] + off, m->channels_in[1] + off };
	float* out[2] = { m->channels_out[0] + off, m->channels_out[1] + off };
	// One millisecond of delay, 44 frames at 44100 Hz, capped by the ring.
	int delay = rate / 1000;
	if (delay > COMP_RING - 1) delay = COMP_RING - 1;
	const bool rms = d->mode == MODE_RMS;
	for (int done = 0; done < n;) {
		// Frames left until the next control boundary, rounded up from 1/256-frame units, so each
		// pass ends on a boundary or at the block end.
		int len = (int)((d->period - d->counter + 255) / 256);
		if (len > n - done) len = n - done;
		if (len < 1) len = 1;
		float peak = d->peak, sum = d->square_sum;
		for (int c = 0; c < 2; c++) {
			const float* x = det[c] + done;
			if (rms)
				for (int i = 0; i < len; i++) sum += x[i] * x[i];
			else
				for (int i = 0; i < len; i++) peak = fmaxf(peak, fabsf(x[i]));
		}
		d->peak = peak;
		d->square_sum = sum;
		if (rms) d->square_count += 2 * len;
		// Input enters the ring and the sample from delay frames back leaves it, so the gain ramp
		// measured on current samples meets the audio it was measured on. Both channels start from
		// the same position and gain, which are stored only after channel 1.
		for (int c = 0; c < 2; c++) {
			float* ring = d->ring[c];
			int pos = d->ring_pos;
			float g = d->out_gain;
			for (int i = done; i < done + len; i++) {
				ring[pos] = in[c][i];
				out[c][i] = g * ring[(pos - delay) & (COMP_RING - 1)];
				g += d->gain_step;
				pos = (pos + 1) & (COMP_RING - 1);
			}
			if (c == 1) {
				d->ring_pos = pos;
				d->out_gain = g;
			}
		}
		d->counter += len * 256;
		if (d->counter >= d->period) control_step(m, d);
		done += len;
	}
	return TSYNTH_RENDER_WRITTEN;
}

int64_t compressor_render(int mod_num, compressor_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0 || !d->ring[0] || !d->ring[1]) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < 2; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	// The side-chain link, when it names one that can be read.
	const int side = d->sidechain - 1;
	const tsynth_module* sc = nullptr;
	if (side >= 0 && side < m->input_links_num) {
		const int src = m->input_links[side];
		if (tsynth_module_used(src, net) && net->mods[src].channels_out[0] && net->mods[src].output_num > 0)
			sc = &net->mods[src];
	}
	// The side-chain link is left out of the audible mix; with no usable side-chain, no link is
	// skipped.
	bool sound = mix_inputs(m, net, sc ? side : -1, off, n);
	const float* det[2] = { m->channels_in[0] + off, m->channels_in[1] + off };
	if (sc) {
		for (int c = 0; c < 2; c++) {
			int32_t empty;
			det[c] = source_out(sc, c, &empty) + off;
			if (empty < end) sound = true;
		}
	}
	// Idle is cleared by any sound and set again only by compressor_reset, so release tails keep
	// rendering through silence.
	if (sound) d->idle = 0;
	else if (d->idle) return TSYNTH_RENDER_NOTHING;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// Parameters are recomputed lazily, only after a controller event or init set changed.
	if (d->changed) update_params(d, rate);
	if (d->mode == MODE_ZERO_LATENCY) return render_zero_latency(m, d, det, off, n);
	return render_look_ahead(m, d, det, off, n, rate);
}

void compressor_reset(compressor_data* d)
{
	d->counter = 0;
	for (int c = 0; c < 2; c++)
		if (d->ring[c]) omem_zero(d->ring[c]);
	d->peak = d->square_sum = 0.0f;
	d->square_count = 0;
	d->out_gain = d->gain_step = 0.0f;
	d->ring_pos = 0;
	// Under the new law the state is a gain and starts at 1. Under the old law it is a level and
	// starts at 0. out_gain 0 makes the first interval ramp up from silence.
	d->gain_state = d->new_law ? 1.0f : 0.0f;
	d->idle = 1;
}

void compressor_init(int mod_num, compressor_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, C_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(158), "", 0, 512, 256, 0, &d->threshold, 256, 1, net);
	tsynth_register_ctl(mod_num, S(159), "%", 0, 200, 100, 0, &d->slope, 100, 1, net);
	tsynth_register_ctl(mod_num, S(77), S(59), 0, 500, 1, 0, &d->attack, -1, 1, net);
	tsynth_register_ctl(mod_num, S(79), S(59), 1, 1000, 300, 0, &d->release, -1, 1, net);
	tsynth_register_ctl(mod_num, S(81), S(38), 0, 2, 0, 1, &d->mode, -1, 2, net);
	tsynth_register_ctl(mod_num, S(156), "", 0, 32, 0, 1, &d->sidechain, -1, 2, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// The gain law is fixed once per instance from host_value, so loaded projects keep the law
	// chosen at init.
	d->new_law = net->host_value > 0x01070302 ? 1 : 0;
	// One millisecond in 1/256-frame units: 44100 Hz gives 11289. The minimum of 256 is one frame.
	d->period = (int32_t)((int64_t)rate * 256 / 1000);
	if (d->period < 256) d->period = 256;
	// The rings are freed on CLOSE, and rendering returns nothing while either is null.
	for (int c = 0; c < 2; c++) d->ring[c] = (float*)omem_new(COMP_RING * sizeof(float), "tsynth_compressor");
	compressor_reset(d);
	memset(d->level_hist, 0, sizeof(d->level_hist));
	memset(d->gain_hist, 0, sizeof(d->gain_hist));
	d->hist_pos = d->hist_acc = 0;
	d->changed = 1;
	tsynth_module_window_open(tsynth_compressor, mod_num, d, net);
}

}  // namespace

int64_t tsynth_compressor(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(compressor_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Compressor";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Компрессор аудиосигнала с боковой цепью (сайдчейн).\nThreshold 256 = 0 dB.\n"
				"Алгоритм компрессора немного отличается, если базовая версия Kalder больше 1.7.3.3.";
		// The first letter of the third line is the Cyrillic capital Es (U+0421).
		return (int64_t)(intptr_t) "Dynamic range compressor with side-chain.\nThreshold 256 = 0 dB.\n"
			"\xD0\xA1ompression algorithm is slightly different since Kalder 1.7.3.3.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF3000";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_SECOND_INPUT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	compressor_data* d = (compressor_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: compressor_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN: compressor_reset(d); return 1;
	case TSYNTH_CMD_RENDER: return compressor_render(mod_num, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	// Any controller change forces update_params on the next render.
	case TSYNTH_CMD_SET_GLOBAL_CTL: d->changed = 1; return 0;
	case TSYNTH_CMD_CLOSE:
		for (int c = 0; c < 2; c++) d->ring[c] = (float*)omem_free(d->ring[c]);
		tsynth_module_window_close(tsynth_compressor, mod_num, d, net);
		return 1;
	default: return 0;
	}
}

// WaveShaper: maps every input sample through a drawn transfer curve of 256
// points. Symmetric reads the curve as output magnitude over input magnitude
// (the sign follows the input); otherwise it is a full map from -1..1 to
// -1..1. HQ interpolates between points, LQ steps. Input and output gains, a
// dry/wet mix and the shared DC filter complete the chain. The curve lives in
// chunk 0, so it is saved with the project. Its window is the curve's
// editor: drawn with the pointer, reset, smoothed, loaded and saved as a raw
// file.
#include "synth/modules/waveshaper.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/oprofile.h"
#include "synth/dc_filter.h"
#include "synth/strings.h"
#include "synth/waveshaper_curve.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

enum { C_INPUT, C_MIX, C_OUTPUT, C_SYMMETRIC, C_MODE, C_DC, WAVESHAPER_CTLS };
enum { MODE_HQ, MODE_HQ_MONO, MODE_LQ, MODE_LQ_MONO };

namespace {

// |x| above this (curve position 254 + 127/128) holds the last step's value.
const float HQ_SYM_LIMIT = 0.996063232421875f;
// Curve position 254 + 255/256 of the bipolar map, over 128.
const float HQ_BIP_LIMIT = 1.992156982421875f;
// Makes an input of either zero read +C[0]: below every float step of a signal.
const float ZERO_BIAS = 255.0f / 590295810358705651712.0f;   // 255 x 2^-69

void register_ctls(int mod_num, waveshaper_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, WAVESHAPER_CTLS, net);
	tsynth_register_ctl(mod_num, S(377), "", 0, 512, 256, 0, &d->input_volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(135), "", 0, 256, 256, 0, &d->mix, 256, 0, net);
	tsynth_register_ctl(mod_num, S(378), "", 0, 512, 256, 0, &d->output_volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(379), S(0), 0, 1, 1, 1, &d->symmetric, 1, 0, net);
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, &d->mode, 3, 0, net);
	tsynth_register_ctl(mod_num, S(380), S(0), 0, 1, 1, 1, &d->dc_blocker, 1, 0, net);
}

// Chunk 0, made with the identity curve when missing; a short chunk (from an
// older or damaged file) is grown and its missing entries take identity values.
void setup_curve(int mod_num, waveshaper_data* d, tsynth_net* net)
{
	size_t had = 0;
	if (tsynth_get_chunk_info(mod_num, 0, net, &had, nullptr, nullptr) != 0) had = 0;
	uint16_t* c = (uint16_t*)tsynth_get_or_new_chunk(mod_num, 0, WAVESHAPER_CURVE_BYTES, nullptr, 0, net);
	if (c && had < WAVESHAPER_CURVE_BYTES) waveshaper_curve_reset_from(c, (int)(had / 2));
	d->curve = c;
}

// The shaping of one channel, from `in` (already scaled by Input volume) to
// `out`, by mode; the branches on the mode sit outside the loops.
void shape_hq_symmetric(const uint16_t* C, const float* in, float* out, int n)
{
	const float bias = waveshaper_curve_get(C, 0) != 0 ? ZERO_BIAS : 0.0f;
	const float top = ((float)waveshaper_curve_get(C, 254) + 127.0f * (float)waveshaper_curve_get(C, 255)) / 128.0f / 65536.0f;
	for (int i = 0; i < n; i++) {
		const float x = in[i] + bias;
		const float sign = x < 0 ? -1.0f : 1.0f;
		const float ax = fabsf(x);
		if (!(ax <= HQ_SYM_LIMIT)) {   // NaN too
			out[i] = sign * top;
			continue;
		}
		const float p = ax * 256.0f;
		const int k = (int)p;
		const float f = p - (float)k;
		const float y = (float)waveshaper_curve_get(C, k) * (1.0f - f) + (float)waveshaper_curve_get(C, k + 1) * f;
		out[i] = sign * y / 65536.0f;
	}
}

void shape_hq_bipolar(const uint16_t* C, const float* in, float* out, int n)
{
	const float bottom = ((float)waveshaper_curve_get(C, 0) - 32768.0f) / 32768.0f;
	for (int i = 0; i < n; i++) {
		const float x = in[i];
		if (x < -1.0f) {
			out[i] = bottom;
			continue;
		}
		const float u = x + 1.0f;
		const float p = (u < HQ_BIP_LIMIT ? u : HQ_BIP_LIMIT) * 128.0f;   // NaN takes the limit
		const int k = (int)p;
		const float f = p - (float)k;
		const float y = (float)waveshaper_curve_get(C, k) * (1.0f - f) + (float)waveshaper_curve_get(C, k + 1) * f;
		out[i] = (y - 32768.0f) / 32768.0f;
	}
}

void shape_lq_symmetric(const uint16_t* C, const float* in, float* out, int n)
{
	const int top = waveshaper_curve_get(C, 255) >> 1;
	for (int i = 0; i < n; i++) {
		const float s = in[i] * 32768.0f;
		int v;
		if (!(s < 32768.0f))   // NaN too
			v = top;
		else if (s <= -32768.0f)
			v = -top;
		else {
			const int k = (int)s;   // toward zero
			v = k >= 1 ? waveshaper_curve_get(C, k >> 7) >> 1 : -(waveshaper_curve_get(C, (-k) >> 7) >> 1);
		}
		out[i] = (float)v / 32768.0f;
	}
}

void shape_lq_bipolar(const uint16_t* C, const float* in, float* out, int n)
{
	for (int i = 0; i < n; i++) {
		const float s = in[i] * 32768.0f;
		const int k = s >= -32768.0f ? (s < 32767.0f ? (int)s : 32767) : (s < 0 ? -32768 : 32767);   // NaN: top
		out[i] = (float)(waveshaper_curve_get(C, (k + 32768) >> 8) - 32768) / 32768.0f;
	}
}

void shape_channel(const waveshaper_data* d, const float* raw, float* out, int n)
{
	const float* x = raw;
	if (d->input_volume != 256) {
		const float g = (float)d->input_volume / 256.0f;
		for (int i = 0; i < n; i++) out[i] = raw[i] * g;
		x = out;
	}
	const bool hq = d->mode == MODE_HQ || d->mode == MODE_HQ_MONO;
	if (hq && d->symmetric)
		shape_hq_symmetric(d->curve, x, out, n);
	else if (hq)
		shape_hq_bipolar(d->curve, x, out, n);
	else if (d->symmetric)
		shape_lq_symmetric(d->curve, x, out, n);
	else
		shape_lq_bipolar(d->curve, x, out, n);
}

int64_t waveshaper_render(int mod_num, waveshaper_data* d, tsynth_net* net)
{
	const int chans = d->mode == MODE_HQ_MONO || d->mode == MODE_LQ_MONO ? 1 : 2;
	if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	// Taken afresh each piece: a loaded or replaced chunk never leaves a stale pointer.
	d->curve = waveshaper_curve_of(mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0 || !d->curve) return TSYNTH_RENDER_NOTHING;
	bool active = false;
	for (int ch = 0; ch < chans; ch++)
		if (m->channels_in[ch] && m->in_empty[ch] < end) active = true;
	if (active) {
		d->silent = 0;
	} else {
		if (d->silent >= d->silent_limit) return TSYNTH_RENDER_NOTHING;
		d->silent += n;
	}
	for (int ch = 0; ch < chans; ch++) {
		float* out = m->channels_out[ch];
		if (!out) continue;
		out += off;
		// Silent input is zeros: written into the output and shaped in place.
		const float* raw = active && m->channels_in[ch] ? m->channels_in[ch] + off : nullptr;
		if (!raw) {
			memset(out, 0, (size_t)n * sizeof(float));
			shape_channel(d, out, out, n);
		} else {
			shape_channel(d, raw, out, n);
		}
		if (d->mix != 256) {
			const float a = (float)d->mix, b = (float)(256 - d->mix);
			if (raw)
				for (int i = 0; i < n; i++) out[i] = (out[i] * a + raw[i] * b) / 256.0f;
			else
				for (int i = 0; i < n; i++) out[i] = out[i] * a / 256.0f;
		}
		if (d->output_volume != 256) {
			const float g = (float)d->output_volume / 256.0f;
			for (int i = 0; i < n; i++) out[i] *= g;
		}
		if (d->dc_blocker) dc_filter_process(&d->dc, ch, out, out, n);
	}
	return TSYNTH_RENDER_WRITTEN;
}

// READ_DATA / WRITE_DATA of the curve as floats 0..1.
int64_t curve_transfer(int mod_num, tsynth_event* ev, tsynth_net* net, bool write)
{
	uint16_t* C = waveshaper_curve_of(mod_num, net);
	if (ev->id != 0 || !C || !ev->data) return 0;
	int c = ev->offset;
	if (c < 0) return c;
	if (c == 0 || c > WAVESHAPER_CURVE_LEN) c = WAVESHAPER_CURVE_LEN;
	float* a = ev->data;
	for (int i = 0; i < c; i++) {
		if (!write) {
			a[i] = (float)waveshaper_curve_get(C, i) / 65535.0f;
			continue;
		}
		const float v = a[i] * 65535.0f;
		waveshaper_curve_put(C, i, (uint16_t)(v > 0 ? (v < 65535.0f ? v : 65535.0f) : 0.0f));   // NaN: 0
	}
	return c;
}

void waveshaper_init(int mod_num, waveshaper_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	dc_filter_init(&d->dc, net->sampling_freq);
	d->silent_limit = std::max(net->sampling_freq, 1);
	d->silent = d->silent_limit;   // nothing is rendered before input arrives
	tsynth_module_window_open(tsynth_waveshaper, mod_num, d, net);
}

}  // namespace

int64_t tsynth_waveshaper(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(waveshaper_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "WaveShaper";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "WaveShaper позволяет изменять форму исходного сигнала, используя график "
				"зависимости выхода (ось Y) от входа (ось X).";
		return (int64_t)(intptr_t) "WaveShaper is an audio effect that changes an audio signal by mapping an input "
			"signal to the output signal by applying the user-defined curve";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#006BFF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	waveshaper_data* d = (waveshaper_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: waveshaper_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED: setup_curve(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN:
		dc_filter_reset(&d->dc);
		d->silent = d->silent_limit;
		return 1;
	case TSYNTH_CMD_RENDER: return waveshaper_render(mod_num, d, net);
	case TSYNTH_CMD_READ_DATA: return curve_transfer(mod_num, ev, net, false);
	case TSYNTH_CMD_WRITE_DATA: return curve_transfer(mod_num, ev, net, true);
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_waveshaper, mod_num, d, net);
		return 1;
	default: return 0;
	}
}

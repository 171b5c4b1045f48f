// Amplifier: scales a stereo signal and optionally shifts, rectifies, inverts
// and widens it, in this fixed order:
// out = width(inverse(abs(pan(in * vol) + dc))).
// Unity settings copy the input bit for bit; silent input with neutral offsets
// renders nothing. Each step is a pass of its own, skipped when neutral.
#include "synth/modules/modules.h"
#include "synth/strings.h"
#include <cmath>
#include <cstring>

struct amplifier_data
{
	// Controller values, in controller order.
	int32_t volume;       // 0..1024, 256 = unity
	int32_t balance;      // 0..256, 128 = centre
	int32_t dc;           // 0..256, 128 = none; 256 adds 1.0
	int32_t inverse;      // 0/1
	int32_t width;        // 0..256: 0 mono, 128 unchanged, 256 wider
	int32_t absolute;     // 0/1
	int32_t fine_volume;  // 0..32768, 32768 = unity
	int32_t gain;         // 0..5000, 1 = unity
	int32_t bipolar_dc;   // 0..32768, 16384 = none
};

namespace {

void register_ctls(int mod_num, amplifier_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 9, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 1024, 256, 0, &d->volume, 256, 0, net);
	int c = tsynth_register_ctl(mod_num, S(76), "", 0, 256, 128, 0, &d->balance, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	c = tsynth_register_ctl(mod_num, S(116), "", 0, 256, 128, 0, &d->dc, 128, 1, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(118), S(0), 0, 1, 0, 1, &d->inverse, 1, 1, net);
	tsynth_register_ctl(mod_num, S(119), "", 0, 256, 128, 0, &d->width, 128, 1, net);
	tsynth_register_ctl(mod_num, S(120), S(0), 0, 1, 0, 1, &d->absolute, 1, 1, net);
	tsynth_register_ctl(mod_num, S(73), "", 0, 32768, 32768, 0, &d->fine_volume, 32768, 0, net);
	tsynth_register_ctl(mod_num, S(110), "", 0, 5000, 1, 0, &d->gain, 1, 0, net);
	c = tsynth_register_ctl(mod_num, S(117), "", 0, 32768, 16384, 0, &d->bipolar_dc, 16384, 1, net);
	tsynth_set_ctl_show_offset(mod_num, c, -16384, net);
}

// One channel: volume, DC, bipolar DC, absolute value and inversion.
void amp_channel(const amplifier_data* d, const float* in, float* out, int n, int vol, float dc, float b)
{
	if (vol == 0 || d->fine_volume == 0 || d->gain == 0) {
		memset(out, 0, (size_t)n * sizeof(float));
	} else {
		// 2^23 = 32768 * 1 * 256: exactly 1.0 at the defaults.
		const float g = (float)((int64_t)d->fine_volume * d->gain * vol) * (1.0f / 8388608.0f);
		if (g == 1.0f)
			memcpy(out, in, (size_t)n * sizeof(float));
		else
			for (int i = 0; i < n; i++) out[i] = in[i] * g;
	}
	if (dc != 0.0f)
		for (int i = 0; i < n; i++) out[i] += dc;
	if (b != 0.0f) {
		// Positive b pushes away from zero, negative b pulls toward it and
		// clips to zero what it passes.
		for (int i = 0; i < n; i++) {
			float x = out[i];
			out[i] = x >= 0.0f ? fmaxf(x + b, 0.0f) : fminf(x - b, 0.0f);
		}
	}
	if (d->absolute)
		for (int i = 0; i < n; i++) out[i] = fabsf(out[i]);
	if (d->inverse)
		for (int i = 0; i < n; i++) out[i] = -out[i];
}

int64_t amp_render(int mod_num, amplifier_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0 || !m->channels_in[0] || !m->channels_in[1] || !m->channels_out[0] || !m->channels_out[1]) return 0;
	// With neutral offsets every output sample would be 0: a bipolar offset
	// below the middle only pulls samples toward zero.
	if (d->dc == 128 && d->bipolar_dc <= 16384) {
		if (d->volume == 0 || d->fine_volume == 0 || d->gain == 0) return 0;
		if (m->in_empty[0] >= end && m->in_empty[1] >= end) return 0;
	}
	const int vol = d->volume, bal = d->balance;
	int v[2];
	if (bal > 127) {
		v[0] = (256 - bal) * vol / 128;
		v[1] = vol;
	} else {
		v[0] = vol;
		v[1] = bal * vol / 128;
	}
	const float dc = (float)(d->dc - 128) / 128.0f;
	const float b = (float)(d->bipolar_dc - 16384) / 16384.0f;
	for (int ch = 0; ch < 2; ch++) amp_channel(d, m->channels_in[ch] + off, m->channels_out[ch] + off, n, v[ch], dc, b);

	if (d->width != 128) {
		const float w = (float)d->width / 128.0f;
		const float mix = (float)(128 - d->width) / 256.0f;
		float* L = m->channels_out[0] + off;
		float* R = m->channels_out[1] + off;
		for (int i = 0; i < n; i++) {
			const float mid = L[i] + R[i];
			L[i] = w * L[i] + mix * mid;
			R[i] = w * R[i] + mix * mid;
		}
	}
	return TSYNTH_RENDER_WRITTEN;
}

}  // namespace

int64_t tsynth_amplifier(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(amplifier_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Amplifier";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Amplifier\nFormula: out=width(inverse(abs(pan(in*vol)+dc)))",
			"Усилитель сигнала с дополнительными возможностями:\n"
			" * установка DC смещения;\n * инверсия сигнала;\n * установка ширины стерео-панорамы.\n"
			"Формула: out=width(inverse(abs(pan(in*vol)+dc)))");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#E47FFF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	amplifier_data* d = (amplifier_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: register_ctls(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN:
	case TSYNTH_CMD_CLOSE: return 1;   // no state, nothing owned
	case TSYNTH_CMD_RENDER: return amp_render(mod_num, d, net);
	default: return 0;
	}
}

// EQ: a three-band equaliser with fixed crossovers at 1000 Hz and 5000 Hz.
// Two four-pole low-passes split each channel into a low band, a middle band
// (between the two low-passes) and a high band (the input three frames late
// minus the 5000 Hz low-pass); each band has its own gain. At unity gains the
// bands sum back to the input delayed by three frames.
#include "synth/modules/modules.h"
#include "synth/effect_channels.h"
#include "synth/strings.h"
#include <algorithm>
#include <cmath>
#include <cstring>

struct eq_data
{
	// Controller values, in controller order.
	int32_t low;        // 0..512, 256 = unity
	int32_t middle;
	int32_t high;
	int32_t channels;   // 0 stereo, 1 mono
	float lf;           // 2 sin(pi 1000 / rate)
	float lp1[4][2];    // 1000 Hz low-pass, pole by channel
	float hf;           // 2 sin(pi 5000 / rate)
	float lp2[4][2];    // 5000 Hz low-pass
	float delay[3][2];  // input 1, 2, 3 frames back
	int32_t silent;     // frames rendered since the input became silent
	int32_t silent_tail;// four seconds of frames
};

namespace {

void eq_reset(eq_data* d)
{
	memset(d->lp1, 0, sizeof(d->lp1));
	memset(d->lp2, 0, sizeof(d->lp2));
	memset(d->delay, 0, sizeof(d->delay));
	d->silent = d->silent_tail;
}

void eq_channel(eq_data* d, int ch, const float* in, float* out, int n)
{
	const float l = (float)d->low / 256.0f, m = (float)d->middle / 256.0f, h = (float)d->high / 256.0f;
	const float lf = d->lf, hf = d->hf;
	float p0 = d->lp1[0][ch], p1 = d->lp1[1][ch], p2 = d->lp1[2][ch], p3 = d->lp1[3][ch];
	float q0 = d->lp2[0][ch], q1 = d->lp2[1][ch], q2 = d->lp2[2][ch], q3 = d->lp2[3][ch];
	float d1 = d->delay[0][ch], d2 = d->delay[1][ch], d3 = d->delay[2][ch];
	for (int i = 0; i < n; i++) {
		const float x = in[i];
		p0 += lf * (x - p0);
		p1 += lf * (p0 - p1);
		p2 += lf * (p1 - p2);
		p3 += lf * (p2 - p3);
		q0 += hf * (x - q0);
		q1 += hf * (q0 - q1);
		q2 += hf * (q1 - q2);
		q3 += hf * (q2 - q3);
		out[i] = l * p3 + m * (q3 - p3) + h * (d3 - q3);
		d3 = d2;
		d2 = d1;
		d1 = x;
	}
	d->lp1[0][ch] = p0, d->lp1[1][ch] = p1, d->lp1[2][ch] = p2, d->lp1[3][ch] = p3;
	d->lp2[0][ch] = q0, d->lp2[1][ch] = q1, d->lp2[2][ch] = q2, d->lp2[3][ch] = q3;
	d->delay[0][ch] = d1, d->delay[1][ch] = d2, d->delay[2][ch] = d3;
}

int64_t eq_render(int mod_num, eq_data* d, tsynth_net* net)
{
	const int chans = d->channels ? 1 : 2;
	tsynth_effect_channels(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	bool silent = true;
	for (int ch = 0; ch < chans; ch++)
		if (m->channels_in[ch] && m->in_empty[ch] < end) silent = false;
	if (!silent) {
		d->silent = 0;
	} else {
		if (d->silent >= d->silent_tail) return TSYNTH_RENDER_NOTHING;
		d->silent += n;
	}
	for (int ch = 0; ch < chans; ch++)
		if (m->channels_in[ch] && m->channels_out[ch])
			eq_channel(d, ch, m->channels_in[ch] + off, m->channels_out[ch] + off, n);
	return TSYNTH_RENDER_WRITTEN;
}

// The 5000 Hz coefficient. Below 44.1 kHz 2 sin(pi 5000 / rate) nears 1 (at
// 32 kHz) and passes it (below 30 kHz): the low-pass then passes everything,
// the High band becomes the input three frames late minus the input, a comb,
// and High 0 cuts nothing. There the coefficient is the one whose four poles
// fall 3 dB at the frequency they fall 3 dB at 44.1 kHz (3.92 kHz), so the
// bands split where they split at 44.1 kHz; each pole stays below 1.
double high_coefficient(double rate)
{
	const double a44 = 2.0 * sin(M_PI * 5000.0 / 44100.0);
	if (rate >= 44100.0) return 2.0 * sin(M_PI * 5000.0 / rate);
	// One pole a/(1 - (1 - a)/z) has |H|^2 = g at w where
	// (1 - g) a^2 = 2 g (1 - a)(1 - cos w); four poles fall 3 dB at g = 2^-1/4.
	const double g = pow(2.0, -0.25);
	const double c44 = a44 * a44 * (1.0 - g) / (2.0 * g * (1.0 - a44));
	const double hz = acos(1.0 - c44) * 44100.0 / (2.0 * M_PI);
	const double c = 1.0 - cos(2.0 * M_PI * std::min(hz, rate / 2.0) / rate);
	return (-2.0 * g * c + sqrt(4.0 * g * g * c * c + 8.0 * (1.0 - g) * g * c)) / (2.0 * (1.0 - g));
}

void eq_init(int mod_num, eq_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 4, net);
	tsynth_register_ctl(mod_num, S(131), "", 0, 512, 256, 0, &d->low, 256, 0, net);
	tsynth_register_ctl(mod_num, S(132), "", 0, 512, 256, 0, &d->middle, 256, 0, net);
	tsynth_register_ctl(mod_num, S(133), "", 0, 512, 256, 0, &d->high, 256, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, 1, 1, net);
	const double rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// Each pole is 1 - coefficient: above 1 it turns negative and the four
	// poles ring at half the rate, so below 6 kHz the 1000 Hz crossover is
	// held at 1, where its low-pass passes everything and the bands still sum
	// to the input.
	d->lf = (float)std::min(2.0 * sin(M_PI * 1000.0 / rate), 1.0);
	d->hf = (float)high_coefficient(rate);
	// Four seconds, bounded so that the counter cannot overflow.
	d->silent_tail = (int32_t)(rate * 4 < 0x3FFFFFFF ? rate * 4 : 0x3FFFFFFF);
	eq_reset(d);
}

}  // namespace

int64_t tsynth_eq(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(eq_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "EQ";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text("3Band Equalizer", "3-полосный эквалайзер");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#7FFDFF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	eq_data* d = (eq_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: eq_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN: eq_reset(d); return 1;
	case TSYNTH_CMD_RENDER: return eq_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}

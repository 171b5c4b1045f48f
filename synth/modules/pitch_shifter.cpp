// Pitch shifter: shifts the pitch of its input by up to five octaves either
// way (further with Pitch scale). A delay line is read by two taps one grain
// apart whose delay sweeps at the rate the pitch ratio sets and wraps every
// grain, with a linear crossfade between the taps. Notes set the pitch; the
// optional bypass fades the effect out while there is nothing to shift.
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include <cstring>

enum { P_VOLUME, P_PITCH, P_SCALE, P_FEEDBACK, P_GRAIN, P_MODE, P_BYPASS, P_CTLS };

#define PS_UNITY (1 << 30)        // bypass level of the full effect
#define PS_ASLEEP 10000000        // silent-frame count of a module with nothing left to play

struct pitch_shifter_data
{
	// Controller values, in controller order.
	int32_t volume;        // 0..512, 256 = 1.0
	int32_t pitch;         // semitone/10, 600 = no shift
	int32_t scale;         // percent of Pitch
	int32_t feedback;      // 0..256
	int32_t grain;         // 0..256 of the maximum grain
	int32_t mode;          // HQ, HQmono, LQ, LQmono
	int32_t bypass;        // off, slow transition, fast transition
	const uint32_t* freq_table;
	int32_t max_grain;     // frames, rate / 4
	int32_t min_grain;     // frames, rate / 5512
	int32_t size;          // frames per delay line, a power of two
	float* line[2];
	int32_t wpos;
	int64_t phase;         // F, 1/32768 frames
	int64_t step;          // R = (ratio - 1) x 32768
	int32_t level;         // E, 0..PS_UNITY
	int32_t level_step;    // PS_UNITY / rate per frame
	int32_t silent;        // frames since the input fell silent
	uint8_t recompute;
	uint8_t clean;
};

namespace {

int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

// R from Pitch and Pitch scale, to 1/64 semitone.
int64_t pitch_step(const pitch_shifter_data* d)
{
	const uint32_t* T = d->freq_table;
	const int64_t b = (clamp64(d->pitch, 0, 1200) - 600) * clamp64(d->scale, 0, 200) * 64;
	const int64_t e = -(b / 1000);
	const int64_t c = T[0] / 32;
	uint64_t v;
	if (b <= 3840999) {
		const int64_t i = e + 3840;   // >= 0: b is at most 60 semitones up
		const int64_t shift = i / 768;
		v = shift < 32 ? (uint64_t)T[i % 768] >> shift : 0;
	} else if (b <= 11520999) {
		const int64_t i = e + 34560;
		v = (uint64_t)T[i % 768] << (40 - i / 768);
	} else {
		v = (uint64_t)T[0] << 10;
	}
	return (int64_t)v * 32768 / c - 32768;
}

int32_t setup_level(const pitch_shifter_data* d)
{
	return d->bypass != 0 && d->step == 0 && d->feedback == 0 ? 0 : PS_UNITY;
}

void setup(pitch_shifter_data* d)
{
	d->step = pitch_step(d);
	d->recompute = 0;
	d->level = setup_level(d);
}

// Moves the output toward the dry input by the bypass level, frame by frame
// while the level travels to its target; returns the level reached.
int32_t bypass_mix(float* out, const float* in, int n, int32_t e, int32_t target, int32_t step)
{
	int i = 0;
	for (; i < n && e != target; i++) {
		const float k = (float)(e >> 15);
		out[i] = (k * out[i] + (32768.0f - k) * in[i]) / 32768.0f;
		e = e < target ? (target - e > step ? e + step : target) : (e - target > step ? e - step : target);
	}
	if (i == n || e == PS_UNITY) return e;
	if (e == 0) {
		memcpy(out + i, in + i, (size_t)(n - i) * sizeof(float));
	} else {
		const float k = (float)(e >> 15);
		for (; i < n; i++) out[i] = (k * out[i] + (32768.0f - k) * in[i]) / 32768.0f;
	}
	return e;
}

template <bool HQ>
void shift_channel(pitch_shifter_data* d, float* line, const float* in, float* out, int n, int G)
{
	const int mask = d->size - 1;
	const int64_t J = (int64_t)G * 32768, R = d->step;
	const float fb = (float)clamp64(d->feedback, 0, 256) / 256.0f;   // 0 adds nothing
	int w = d->wpos;
	int64_t F = d->phase;
	for (int i = 0; i < n; i++) {
		line[w] = in[i];
		if (F >= J) F %= J;
		while (F < 0) F += J;
		const int f = (int)(F >> 15);
		const int a = (w + f - G) & mask, b = (a - G) & mask;
		const float N = (float)((int64_t)f * 32768 / G);
		float y;
		if (HQ) {
			const float q = (float)(F & 0x7FFF);
			const float A = line[a] * (32768.0f - q) + q * line[(a + 1) & mask];
			const float B = line[b] * (32768.0f - q) + q * line[(b + 1) & mask];
			y = (A * (32768.0f - N) / 32768.0f + B * N / 32768.0f) / 32768.0f;
		} else {
			y = (line[a] * (32768.0f - N) + N * line[b]) / 32768.0f;
		}
		out[i] = y;
		line[w] += fb * y;
		F += R;
		w = (w + 1) & mask;
	}
}

int64_t pitch_shifter_render(int mod_num, pitch_shifter_data* d, tsynth_net* net)
{
	const int chans = d->mode & 1 ? 1 : 2;
	if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0 || !d->line[0] || !d->line[1] || d->size < 2) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < chans; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	bool active = false;
	for (int c = 0; c < chans; c++)
		if (m->in_empty[c] < end) active = true;
	if (active) {
		d->silent = 0;
	} else if (d->feedback <= 0) {
		if (d->silent >= PS_ASLEEP) return TSYNTH_RENDER_NOTHING;
		if (d->silent >= d->size) {
			// The lines hold only silence now.
			d->clean = 1;
			d->phase = 0;
			d->level = setup_level(d);
			d->silent = PS_ASLEEP;
			return TSYNTH_RENDER_NOTHING;
		}
		d->silent += n;
	}
	d->clean = 0;
	if (d->recompute) {
		d->step = pitch_step(d);
		d->recompute = 0;
	}
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const int32_t target = d->bypass == 0 || d->step != 0 || d->feedback != 0 ? PS_UNITY : 0;
	int32_t lstep = d->level_step > 0 ? d->level_step : PS_UNITY / rate;
	if (d->bypass == 2) lstep *= 4;
	const int64_t g = (int64_t)d->max_grain * clamp64(d->grain, 0, 256) / 256;
	int G = (int)((g > d->min_grain ? g : d->min_grain) / 2);
	if (G < 1) G = 1;
	if (2 * G >= d->size) G = d->size / 2 - 1 > 0 ? d->size / 2 - 1 : 1;
	const bool hq = d->mode < 2;
	const float vol = (float)d->volume / 256.0f;
	const int start_w = d->wpos;
	const int64_t start_f = d->phase;
	const int32_t start_e = d->level;
	int32_t e = start_e;
	int64_t F = start_f;
	int w = start_w;
	for (int c = 0; c < chans; c++) {
		const float* in = m->channels_in[c] + off;
		float* out = m->channels_out[c] + off;
		d->wpos = start_w;
		d->phase = start_f;
		if (hq) shift_channel<true>(d, d->line[c], in, out, n, G);
		else shift_channel<false>(d, d->line[c], in, out, n, G);
		if (d->volume != 256)
			for (int i = 0; i < n; i++) out[i] *= vol;
		e = bypass_mix(out, in, n, start_e, target, lstep);
	}
	// All channels advance alike.
	const int64_t J = (int64_t)G * 32768;
	F = start_f + d->step * n;
	if (F >= J) F %= J;
	while (F < 0) F += J;
	w = (start_w + n) & (d->size - 1);
	d->wpos = w;
	d->phase = F;
	d->level = e;
	// Volume 0 is silence only while no dry input is mixed in.
	if (d->volume == 0 && e == PS_UNITY) {
		for (int c = 0; c < chans; c++) memset(m->channels_out[c] + off, 0, (size_t)n * sizeof(float));
		return TSYNTH_RENDER_SILENCE;
	}
	return TSYNTH_RENDER_WRITTEN;
}

void pitch_shifter_init(int mod_num, pitch_shifter_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, P_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	const int c = tsynth_register_ctl(mod_num, S(256), S(64), 0, 1200, 600, 0, &d->pitch, 600, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -600, net);
	tsynth_register_ctl(mod_num, S(257), "%", 0, 200, 100, 0, &d->scale, 100, 0, net);
	tsynth_register_ctl(mod_num, S(123), "", 0, 256, 0, 0, &d->feedback, 0, 0, net);
	tsynth_register_ctl(mod_num, S(259), "", 0, 256, 64, 0, &d->grain, 256, 0, net);
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, &d->mode, 3, 1, net);
	tsynth_register_ctl(mod_num, S(260), S(50), 0, 2, 0, 1, &d->bypass, 0, 1, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	d->freq_table = tsynth_freq_table;
	d->max_grain = rate / 4;
	d->min_grain = rate / 5512;
	const uint64_t s = round_to_power_of_two((uint64_t)2 * (uint64_t)(rate / 4));
	d->size = s >= 2 && s <= (1u << 30) ? (int32_t)s : 2;
	for (int k = 0; k < 2; k++) d->line[k] = (float*)omem_znew((size_t)d->size * sizeof(float), "pitch shifter");
	d->clean = 1;
	d->phase = d->step = 0;
	d->wpos = 0;
	d->level_step = PS_UNITY / rate;
	d->silent = d->size;
	d->recompute = 1;
}

void pitch_shifter_clean(pitch_shifter_data* d)
{
	setup(d);
	d->wpos = 0;
	d->phase = 0;
	if (!d->clean) {
		for (int k = 0; k < 2; k++)
			if (d->line[k]) omem_zero(d->line[k]);
		d->clean = 1;
	}
	d->silent = d->size + 1;
}

// Pitch from a note's pitch (1/256 semitone, smaller is higher): note 60 is 600.
int64_t pitch_from_note(int mod_num, pitch_shifter_data* d, const tsynth_event* ev, tsynth_net* net)
{
	const int64_t scale = d->scale > 1 ? d->scale : 1;
	int64_t p = (15360 - (int64_t)ev->pitch) * 1000 / scale / 256 + 600;
	p = clamp64(p, 0, 1200);   // the controller's range
	if (p != d->pitch) {
		d->pitch = (int32_t)p;
		d->recompute = 1;
		net->mods[mod_num].values_counter++;
	}
	return 1;
}

}  // namespace

int64_t tsynth_pitch_shifter(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(pitch_shifter_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Pitch shifter";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Pitch shifter - модуль для изменения тональности любого звука в реальном времени.\n"
				"Полутон = 10. Октава = 120.";
		return (int64_t)(intptr_t) "Pitch shifter is a module for changing the pitch of any sound in real time.\n"
			"Semitone = 10. Octave = 120.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFD800";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	pitch_shifter_data* d = (pitch_shifter_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: pitch_shifter_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED: setup(d); return 1;
	case TSYNTH_CMD_CLEAN: pitch_shifter_clean(d); return 1;
	case TSYNTH_CMD_RENDER: return pitch_shifter_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_SET_PITCH: return pitch_from_note(mod_num, d, ev, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		if (ev->ctl_num == P_PITCH || ev->ctl_num == P_SCALE) d->recompute = 1;
		return 0;
	case TSYNTH_CMD_CLOSE:
		for (int k = 0; k < 2; k++) d->line[k] = (float*)omem_free(d->line[k]);
		return 1;
	default: return 0;
	}
}

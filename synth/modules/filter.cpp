// Filter: the network's resonant state-variable filter (low-pass, high-pass,
// band-pass or notch), cascadable up to four times (12 to 48 dB per octave),
// run twice per sample (HQ) or once (LQ, with half the cutoff), in stereo or
// mono. A built-in LFO sweeps the cutoff in Hz, milliseconds, ticks or
// lines; "Impulse" kicks it; every parameter glides to its target at a speed
// set by "Response". A note restarts the LFO at "Set LFO phase".
#include "synth/modules/modules.h"
#include "base/osys.h"
#include "synth/effect_channels.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/tick_lfo.h"
#include <algorithm>
#include <cmath>
#include <cstring>

enum {
	F_VOLUME, F_FREQ, F_RESONANCE, F_TYPE, F_RESPONSE, F_MODE, F_IMPULSE, F_MIX, F_LFO_FREQ, F_LFO_AMP,
	F_SET_PHASE, F_EXP_FREQ, F_ROLLOFF, F_LFO_UNIT, F_LFO_WAVE
};
enum { FT_LP, FT_HP, FT_BP, FT_NOTCH };

#define FILTER_MAX_FREQ 14000
#define FILTER_MAX_RES 1530
#define FILTER_LQ_MAX_F 512   // 1/1024: up to here LQ takes the single step

struct filter_state
{
	float band, low;
	float prev;   // HQ: the previous sample's second-step high-pass or notch value
};

struct filter_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..256
	int32_t freq;        // Hz
	int32_t resonance;   // 0..1530
	int32_t type;        // FT_
	int32_t response;    // 0..256: smoothing step per control step
	int32_t mode;        // HQ, HQmono, LQ, LQmono
	int32_t impulse;     // Hz
	int32_t mix;         // 0..256, 256 = all wet
	int32_t lfo_freq;
	int32_t lfo_amp;     // 0..256
	int32_t set_phase;   // 0..256 = one LFO period
	int32_t exp_freq;
	int32_t rolloff;     // stages - 1
	int32_t lfo_unit;    // Hz*0.02, ms, Hz, tick, line, line/2, line/3
	int32_t lfo_wave;    // sin, saw, saw2, square, random
	filter_state st[8];  // channel + 2 * stage
	int32_t counter;     // 1/256 frames since the last control step
	// 64 bits: in tick and line units a period is tick length * 512, which
	// passes 2^31 at slow tempos.
	int64_t lfo_phase;
	int32_t rnd_value;   // 0..511
	int32_t rnd_half;
	const uint8_t* hsin;
	int32_t cur_volume;  // x 256
	int32_t cur_freq;    // Hz x 256
	int32_t cur_res;     // x 256
	int32_t impulse_pending;   // Hz, 0 = none
	int32_t silent;
	int32_t silent_tail;
	int32_t tick_len;    // frames per tick x 256
	uint8_t tpl;
};

namespace {

int target_freq(const filter_data* d)
{
	return d->exp_freq ? d->freq * d->freq / FILTER_MAX_FREQ : d->freq;
}

// Control period in 1/256 frames.
int64_t control_period(const filter_data* d, int rate)
{
	int64_t p;
	if (d->lfo_unit == 0) p = (int64_t)(rate / 200) * 256;
	else if (d->lfo_unit <= 2) p = (int64_t)rate * 256 / 1000;
	else p = (int64_t)rate * 256 / 200;
	return p < 256 ? 256 : p;
}

tsynth_tick_lfo_tempo tempo(const filter_data* d)
{
	return { d->tick_len, d->tpl };
}

int64_t lfo_quotient(const filter_data* d)
{
	return tsynth_tick_lfo_quotient(d->lfo_phase, d->lfo_unit, tempo(d));
}

int lfo_wave_value(filter_data* d, int p)
{
	switch (d->lfo_wave) {
	case 0: return p < 256 ? d->hsin[p] * 7000 / 256 : -(d->hsin[p - 256] * 7000) / 256;
	case 1: return (p - 255) * 7000 / 256;
	case 2: return (255 - p) * 7000 / 256;
	case 3: return p < 256 ? 6972 : -6972;
	default:
		if (p / 256 != d->rnd_half) {
			d->rnd_half = p / 256;
			d->rnd_value = pseudo_random() & 511;
		}
		return (d->rnd_value - 255) * 7000 / 256;
	}
}

// Moves `cur` (x 256) toward target (x 1) by `step`, never past it.
void glide(int32_t* cur, int target, int64_t step)
{
	const int64_t t = (int64_t)target * 256;
	int64_t c = *cur;
	if (c / 256 > target) {
		c -= step;
		if (target > c / 256) c = t;
	} else if (c / 256 < target) {
		c += step;
		if (target < c / 256) c = t;
	}
	*cur = (int32_t)c;
}

void control_step(int mod_num, filter_data* d, tsynth_net* net, int64_t period)
{
	int T = target_freq(d);
	const int A = d->lfo_amp;
	if (A != 0) {
		const int p = (int)(lfo_quotient(d) & 511);
		const int lfo = lfo_wave_value(d, p) * A / 256;
		const int depth = A * 7000 / 256;
		int shift = 0;
		if (T < depth) shift = depth - T;
		else if (T + depth > FILTER_MAX_FREQ) shift = FILTER_MAX_FREQ - T - depth;
		T = T + lfo + shift;
	}
	const int64_t r = d->response;
	glide(&d->cur_freq, T, r * FILTER_MAX_FREQ);
	glide(&d->cur_res, d->resonance, r * FILTER_MAX_RES);
	int64_t vstep = r * 256;
	if (net->host_value == 0x01070000 && d->cur_volume / 256 < d->volume) vstep = (int64_t)d->volume * 256;
	glide(&d->cur_volume, d->volume, vstep);

	d->lfo_phase = tsynth_tick_lfo_advance(d->lfo_phase, d->lfo_unit, d->lfo_freq, period, tempo(d));

	tsynth_module* m = &net->mods[mod_num];
	if (m->ctls_num > F_SET_PHASE) {
		const int pos = (int)((lfo_quotient(d) >> 1) & 255);
		if (m->ctls[F_SET_PHASE].normal_value != pos) {
			m->ctls[F_SET_PHASE].normal_value = pos;
			m->values_counter++;
		}
	}
}

// One Chamberlin step: L += f B; H = x - q B - L; N = x - q B; B += f H.
// Returns the form's value after the update.
template <int TYPE> inline float svf_step(filter_state& s, float x, float f, float q)
{
	s.low += f * s.band;
	const float n = x - q * s.band;
	const float h = n - s.low;
	s.band += f * h;
	if (TYPE == FT_LP) return s.low;
	if (TYPE == FT_HP) return h;
	if (TYPE == FT_BP) return s.band;
	return n;
}

template <int TYPE, bool HQ>
void run_stage(filter_state* state, const float* in, float* out, int n, float f, float q, float gain)
{
	filter_state s = *state;
	for (int i = 0; i < n; i++) {
		const float x = in[i];
		if (HQ) {
			// The mean of this sample's first step and the previous sample's
			// second step: a half-sample-aligned output of the doubled rate.
			float prev;
			if (TYPE == FT_LP) prev = s.low;
			else if (TYPE == FT_BP) prev = s.band;
			else prev = s.prev;
			const float y1 = svf_step<TYPE>(s, x, f, q);
			const float y2 = svf_step<TYPE>(s, x, f, q);
			if (TYPE == FT_HP || TYPE == FT_NOTCH) s.prev = y2;
			out[i] = gain * (y1 + prev) * 0.5f;
		} else {
			const float y = svf_step<TYPE>(s, x, f, q);
			// Kept so that a sweep into the doubled step starts from this value.
			if (TYPE == FT_HP || TYPE == FT_NOTCH) s.prev = y;
			out[i] = gain * y;
		}
	}
	*state = s;
}

// A trapezoidal state-variable step (the integrators of the single step
// solved implicitly): stable and tuned exactly at any corner below half the
// rate, with the high-pass, band-pass and notch of their analog shapes up to
// the top. `band` and `low` hold the integrators' states. a1 = 1 / (1 + g (g
// + q)), a2 = g a1, a3 = g a2, g = tan(pi corner / rate).
template <int TYPE>
void run_stage_implicit(filter_state* state, const float* in, float* out, int n, float a1, float a2, float a3,
	float q, float gain)
{
	filter_state s = *state;
	for (int i = 0; i < n; i++) {
		const float x = in[i];
		const float v3 = x - s.low;
		const float band = a1 * s.band + a2 * v3;
		const float low = s.low + a2 * s.band + a3 * v3;
		s.band = 2.0f * band - s.band;
		s.low = 2.0f * low - s.low;
		float y;
		if (TYPE == FT_LP) y = low;
		else if (TYPE == FT_HP) y = x - q * band - low;
		else if (TYPE == FT_BP) y = band;
		else y = x - q * band;
		out[i] = gain * y;
	}
	*state = s;
}

void run_implicit_type(int type, filter_state* s, const float* in, float* out, int n, double g, float q, float gain)
{
	const double a1 = 1.0 / (1.0 + g * (g + q)), a2 = g * a1, a3 = g * a2;
	switch (type) {
	case FT_LP: run_stage_implicit<FT_LP>(s, in, out, n, (float)a1, (float)a2, (float)a3, q, gain); break;
	case FT_HP: run_stage_implicit<FT_HP>(s, in, out, n, (float)a1, (float)a2, (float)a3, q, gain); break;
	case FT_BP: run_stage_implicit<FT_BP>(s, in, out, n, (float)a1, (float)a2, (float)a3, q, gain); break;
	default: run_stage_implicit<FT_NOTCH>(s, in, out, n, (float)a1, (float)a2, (float)a3, q, gain); break;
	}
}

// Cutoff 0: the low-pass and band-pass outputs decay instead of freezing.
void run_decay(filter_state* state, float* out, int n, bool band, float gain)
{
	float v = band ? state->band : state->low;
	for (int i = 0; i < n; i++) {
		out[i] = gain * v;
		v *= 0.99609375f;
	}
	(band ? state->band : state->low) = v;
}

template <bool HQ>
void run_stage_type(int type, filter_state* s, const float* in, float* out, int n, float f, float q, float g)
{
	switch (type) {
	case FT_LP: run_stage<FT_LP, HQ>(s, in, out, n, f, q, g); break;
	case FT_HP: run_stage<FT_HP, HQ>(s, in, out, n, f, q, g); break;
	case FT_BP: run_stage<FT_BP, HQ>(s, in, out, n, f, q, g); break;
	default: run_stage<FT_NOTCH, HQ>(s, in, out, n, f, q, g); break;
	}
}

void filter_block(filter_data* d, tsynth_module* m, int chans, int off, int n, int rate, int version)
{
	const int vol = d->cur_volume / 256, mix = d->mix;
	float G, D;
	if (version <= 0x0107FFFF) {
		G = (float)((vol * mix) / 256) / 256.0f;
		D = (float)(((256 - mix) * vol) / 256) / 256.0f;
	} else {
		G = (float)(vol * mix) * (1.0f / 65536.0f);
		D = (float)((256 - mix) * vol) * (1.0f / 65536.0f);
	}
	const bool hq = d->mode < 2;
	const int64_t c = d->cur_freq;
	const int64_t k = hq ? ((c / 256) * 32768 / (2 * (int64_t)rate)) * 6433 : ((c / 512) * 32768 / rate) * 6433;
	int fi = k > 0x1FFFFFF ? 1023 : (int)(k / 32768);
	// Once per sample, a coefficient near 1 puts a pole of the stage near -1
	// with the damping of the cascade's inner stages (1.5): noise near half
	// the rate is raised by orders of magnitude per stage (at 44.1 kHz the top
	// Freq asks for 0.997), and past 1 the stage grows without bound. Up to
	// 0.5 a stage lifts the top by 5 dB at most. Above that LQ runs the
	// implicit step, its corner going on along the line the single step
	// follows up to 0.5 (one step of f tunes to asin(f / 2) rate / pi, so
	// 0.5 tunes to asin(0.25) rate / pi): proportional to Freq at every rate,
	// held below half the rate. The doubled step took its place there once,
	// but its mean of two steps dulls the top of the high-pass and the notch,
	// and near half the rate its coefficient ran out and the corner fell back.
	const float f = (float)fi / 1024.0f;
	bool implicit = false;
	double g = 0;
	if (!hq && fi > FILTER_LQ_MAX_F) {
		const double want = (double)k / (32768.0 * 1024.0);
		const double turn = std::min(asin(0.25) * want / 0.5, 0.48 * M_PI);   // pi corner / rate
		g = tan(turn);
		implicit = true;
	}
	const int stages = (d->rolloff < 0 ? 0 : d->rolloff > 3 ? 3 : d->rolloff) + 1;
	const bool all_stages_gain = version <= 0x01FFFFFF;
	for (int ch = 0; ch < chans; ch++) {
		const float* in = m->channels_in[ch] + off;
		float* out = m->channels_out[ch] + off;
		if (mix == 0) {
			const float v = (float)vol / 256.0f;
			for (int i = 0; i < n; i++) out[i] = in[i] * v;
			continue;
		}
		for (int s = 0; s < stages; s++) {
			const bool last = s == stages - 1;
			const float q = last ? (float)(1536 - d->cur_res / 256) / 1024.0f : 1.5f;
			const float gs = last || all_stages_gain ? G : 1.0f;
			filter_state* st = &d->st[ch + 2 * s];
			const float* src = s == 0 ? in : out;
			if (fi == 0 && (d->type == FT_LP || d->type == FT_BP)) run_decay(st, out, n, d->type == FT_BP, gs);
			else if (implicit) run_implicit_type(d->type, st, src, out, n, g, q, gs);
			else if (hq) run_stage_type<true>(d->type, st, src, out, n, f, q, gs);
			else run_stage_type<false>(d->type, st, src, out, n, f, q, gs);
		}
		if (mix < 256)
			for (int i = 0; i < n; i++) out[i] += D * in[i];
	}
}

int64_t filter_render(int mod_num, filter_data* d, tsynth_net* net)
{
	const int chans = (d->mode == 1 || d->mode == 3) ? 1 : 2;
	tsynth_effect_channels(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	bool rendering = true;
	bool silent = true;
	for (int ch = 0; ch < chans; ch++)
		if (m->in_empty[ch] < end) silent = false;
	if (!silent) {
		d->silent = 0;
	} else if (d->silent < d->silent_tail) {
		d->silent += n;
	} else {
		rendering = false;
	}
	for (int ch = 0; ch < chans; ch++)
		if (!m->channels_in[ch] || !m->channels_out[ch]) rendering = false;

	if (d->impulse_pending) {
		const int64_t i = d->impulse_pending;
		d->cur_freq = (int32_t)((d->exp_freq ? i * i / FILTER_MAX_FREQ : i) * 256);
		d->impulse_pending = 0;
	}
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const int64_t period = control_period(d, rate);
	if (d->counter < 0 || d->counter >= period) d->counter = 0;
	for (int done = 0; done < n;) {
		int len = (int)((period - d->counter + 255) / 256);
		if (len > n - done) len = n - done;
		if (len < 1) len = 1;
		if (rendering) filter_block(d, &net->mods[mod_num], chans, off + done, len, rate, net->host_value);
		d->counter += len * 256;
		if (d->counter >= period) {
			control_step(mod_num, d, net, period);
			d->counter = (int32_t)(d->counter % period);
		}
		done += len;
	}
	return rendering ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
}

void jump_to_targets(filter_data* d)
{
	d->cur_volume = d->volume * 256;
	d->cur_freq = target_freq(d) * 256;
	d->cur_res = d->resonance * 256;
}

void restart_lfo(int mod_num, filter_data* d, tsynth_net* net)
{
	tsynth_send_set_phase(mod_num, F_SET_PHASE, d->set_phase, tsynth_filter, net);
}

void filter_init(int mod_num, filter_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 15, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 256, 0, &d->volume, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(92), S(57), 0, 14000, 14000, 0, &d->freq, -1, 0, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(134), "", 0, 1530, 0, 0, &d->resonance, -1, 0, net);
	tsynth_register_ctl(mod_num, S(107), S(8), 0, 3, 0, 1, &d->type, -1, 0, net);
	tsynth_register_ctl(mod_num, S(124), "", 0, 256, 8, 0, &d->response, -1, 1, net);
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, &d->mode, -1, 1, net);
	tsynth_register_ctl(mod_num, S(175), S(57), 0, 14000, 0, 0, &d->impulse, -1, 1, net);
	tsynth_register_ctl(mod_num, S(135), "", 0, 256, 256, 0, &d->mix, -1, 1, net);
	tsynth_register_ctl(mod_num, S(176), "", 0, 1024, 8, 0, &d->lfo_freq, -1, 2, net);
	tsynth_register_ctl(mod_num, S(177), "", 0, 256, 0, 0, &d->lfo_amp, -1, 2, net);
	tsynth_register_ctl(mod_num, S(179), "", 0, 256, 0, 0, &d->set_phase, -1, 2, net);
	tsynth_register_ctl(mod_num, S(181), S(0), 0, 1, 0, 1, &d->exp_freq, -1, 0, net);
	tsynth_register_ctl(mod_num, S(183), S(14), 0, 3, 0, 1, &d->rolloff, -1, 0, net);
	tsynth_register_ctl(mod_num, S(180), S(13), 0, 6, 0, 1, &d->lfo_unit, -1, 2, net);
	tsynth_register_ctl(mod_num, S(178), S(12), 0, 4, 0, 1, &d->lfo_wave, -1, 2, net);
	d->hsin = half_sine_table;
	jump_to_targets(d);
	memset(d->st, 0, sizeof(d->st));
	d->counter = 0;
	d->lfo_phase = 0;
	d->rnd_value = d->rnd_half = 0;
	d->impulse_pending = 0;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	d->silent_tail = rate * 2;
	d->silent = d->silent_tail;
}

}  // namespace

int64_t tsynth_filter(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(filter_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Filter";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"IIR Filter - removes some unwanted frequency ranges.\n"
			"Use lower \"response\" values for smooth change of the Filter parameters.\n"
			"The incoming notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.",
			"Рекурсивный фильтр для выделения или подавления определённых частот.\n"
			"В режиме HQ фильтр работает на полную мощность (double-sampled). В режиме LQ фильтр работает в два "
			"раза быстрее, но с потерей качества.\n"
			"Входящие ноты сбрасывают фазу LFO в значение контроллера \"Установ.фазу LFO\".");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#7FD9FF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	filter_data* d = (filter_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: filter_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		if (net->host_value > 0x010902FF) restart_lfo(mod_num, d, net);
		jump_to_targets(d);
		return 1;
	case TSYNTH_CMD_CLEAN:
		d->counter = 0;
		d->silent = d->silent_tail;
		memset(d->st, 0, sizeof(d->st));
		if (net->host_value > 0x010902FF) restart_lfo(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_RENDER: return filter_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: restart_lfo(mod_num, d, net); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		if (ev->ctl_num == F_IMPULSE)
			d->impulse_pending = (int32_t)((int64_t)(ev->ctl_val > 32768 ? 32768 : ev->ctl_val) * 14000 / 32768);
		else if (ev->ctl_num == F_SET_PHASE)
			d->lfo_phase = tsynth_tick_lfo_phase_at(ev->ctl_val, d->lfo_unit, tempo(d));
		return 0;
	case TSYNTH_CMD_RESET_PHASE: jump_to_targets(d); return 1;
	case TSYNTH_CMD_SPEED_CHANGED:
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		return 1;
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}

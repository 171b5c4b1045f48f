// LFO: multiplies its input by a low-frequency gain curve (tremolo), or in
// the panning type by opposite curves on the two channels (auto-pan). In
// generator mode it outputs the curve itself. The phase is 64 bits wide with
// one period = 2^42, so even tick- and line-synchronised periods of many
// seconds advance smoothly; a note restarts the phase at "Set phase".
#include "synth/modules/modules.h"
#include "base/osys.h"
#include "base/othread.h"
#include "synth/effect_channels.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/tick_lfo.h"
#include <cmath>
#include <cstring>

// Controller numbers in the order lfo_init registers them; lfo_set_ctl, adapt_freq_limits and
// publish_position index m->ctls and ev->ctl_num by them.
enum {
	LFO_VOLUME, LFO_TYPE, LFO_AMPLITUDE, LFO_FREQ, LFO_WAVEFORM, LFO_SET_PHASE, LFO_CHANNELS, LFO_UNIT, LFO_DUTY,
	LFO_GENERATOR, LFO_FREQ_SCALE, LFO_SMOOTH, LFO_SINE_QUALITY
};
// Values of the Waveform controller (0..7); lfo_gains falls back to a flat gain of 1 for anything
// else.
enum { WAVE_SIN, WAVE_SQUARE, WAVE_SIN2, WAVE_SAW, WAVE_SAW2, WAVE_RANDOM, WAVE_TRIANGLE, WAVE_RANDOM_INTERP };

// Bits 34..41 of the phase give a 0..255 position in the period and bits 27..41 a 15-bit one,
// which the waveforms and publish_position read.
#define LFO_PERIOD (1ULL << 42)

// Held across renders so that a random value stays for a whole period; `prev` is what the
// interpolating and smoothed forms fade from.
struct lfo_random
{
	int32_t cur, prev;   // 15-bit values
	uint64_t period;     // phase >> 42 at which `cur` was drawn
	uint32_t seed;
};

struct lfo_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..512, 256 = unity
	int32_t type;        // 0 amplitude, 1 panning
	int32_t amplitude;   // 0..256
	int32_t freq;        // in the unit's steps; limits follow the unit
	int32_t waveform;    // WAVE_
	int32_t set_phase;   // 0..256 = one period
	int32_t channels;    // 0 stereo, 1 mono
	int32_t unit;        // Hz/64, ms, Hz, tick, line, line/2, line/3
	int32_t duty;        // 0..256
	int32_t generator;
	int32_t freq_scale;  // percent
	int32_t smooth;
	int32_t sine_quality;// auto, low, middle, high
	const uint16_t* sine;   // 512 entries, one period 0..65535
	uint64_t phase;
	uint64_t inc;        // per frame
	uint8_t inc_changed;
	lfo_random rnd;
	int32_t tick_len;    // frames per tick * 256
	uint8_t tpl;         // ticks per line
};

namespace {

uint64_t lfo_increment(const lfo_data* d, int rate)
{
	const uint64_t f = d->freq > 0 ? (uint64_t)d->freq : 0;
	const uint64_t r = rate > 0 ? (uint64_t)rate : 44100;
	const uint64_t tick = d->tick_len > 0 ? (uint64_t)d->tick_len : 0;
	uint64_t inc = 0, den = 0;
	switch (d->unit) {
	case 0: inc = (f << 36) / r; break;
	case 1: inc = f ? (1000ULL << 42) / (r * f) : 0; break;
	case 2: inc = (f << 42) / r; break;
	case 3:
		den = f * tick;
		inc = den ? (1ULL << 50) / den : 0;
		break;
	default: {
		const uint64_t k = (uint64_t)(d->unit - 3);
		den = f * tick * d->tpl / k;
		inc = den ? (1ULL << 50) / den : 0;
		break;
	}
	}
	// The 128-bit product keeps a large increment times 200 % from wrapping; a negative scale
	// counts as 0.
	if (d->freq_scale != 100) {
		unsigned __int128 s = (unsigned __int128)inc * (uint64_t)(d->freq_scale > 0 ? d->freq_scale : 0) / 100;
		inc = s > UINT64_MAX ? UINT64_MAX : (uint64_t)s;
	}
	// A zero increment (freq 0, no tempo yet) becomes 1, so the phase still moves.
	if (inc == 0) inc = 1;
	// Half a period per frame at most; the random waveforms may jump further.
	if (d->waveform != WAVE_RANDOM && d->waveform != WAVE_RANDOM_INTERP && inc > (1ULL << 41)) inc = 1ULL << 41;
	return inc;
}

// The Freq controller's maximum follows the unit: 4000 for ms, 16384 for Hz, 256 otherwise.
// layout_counter is bumped only when the maximum really changed.
void adapt_freq_limits(int mod_num, lfo_data* d, tsynth_net* net)
{
	const int max = d->unit == 1 ? 4000 : d->unit == 2 ? 16384 : 256;
	tsynth_module* m = &net->mods[mod_num];
	if (m->ctls_num <= LFO_FREQ) return;
	const int old = m->ctls[LFO_FREQ].max;
	tsynth_change_ctl_limits(mod_num, LFO_FREQ, -1, max, max, net);
	if (old != max) m->layout_counter++;
}

// Integer sine-table gain for a low or middle quality sine, 1 - A/256 at
// phase 0 and 1 at half a period.
inline float table_sine_gain(const uint16_t* t, uint64_t phase, int A, bool interp)
{
	// The quarter-period offset places the table's lowest entry at phase 0. Bits 33..41 pick one
	// of 512 entries and bits 18..32 are the fraction between neighbours.
	const uint64_t p = phase + (1ULL << 40);
	const int i = (int)((p >> 33) & 0x1FF);
	int64_t T = t[i];
	if (interp) {
		const int64_t f = (int64_t)((p >> 18) & 0x7FFF);
		T = (T * (32768 - f) + f * t[(i + 1) & 0x1FF]) / 32768;
	}
	// With A = 128 and T = 65535: (16777216 - 8388480) / 256 = 32768, / 65536 = 0.5, i.e. 1 -
	// 128/256.
	return (float)(((1LL << 24) - (int64_t)A * T) / 256) / 65536.0f;
}

// One channel's gains into g[0..n): the curve of the waveform from `phase`.
// `invert_random` mirrors the random values (right channel when panning).
void lfo_gains(const lfo_data* d, float* g, int n, uint64_t phase, uint64_t inc, lfo_random* rnd,
	bool invert_random)
{
	const int A = d->amplitude, V = d->volume;
	const bool smooth = d->smooth != 0;
	switch (d->waveform) {
	case WAVE_SIN:
	case WAVE_SIN2: {
		const int q = d->sine_quality;
		// Quality 3, or no table, takes the float path; quality 2 interpolates the table, and any
		// other value reads it plain.
		if (q == 3 || !d->sine) {
			const float a = (float)A / 512.0f;
			const float w = 2.0f * (float)M_PI / 67108864.0f;
			for (int i = 0; i < n; i++, phase += inc) {
				// A 26-bit position shifted back a quarter period, so phase 0 hits the sine's
				// minimum and the gain runs from 1 - A/256 up to 1.
				const uint64_t qp = ((phase - (1ULL << 40)) >> 16) & 0x3FFFFFF;
				g[i] = 1.0f + a * (sinf(w * (float)qp) - 1.0f);
			}
		} else {
			const bool interp = q == 2;
			for (int i = 0; i < n; i++, phase += inc) g[i] = table_sine_gain(d->sine, phase, A, interp);
		}
		break;
	}
	case WAVE_SQUARE: {
		// Duty is kept in 1..254 so both halves exist. The square carries the volume V in its two
		// levels, which is why lfo_render skips the volume for it.
		const int duty = d->duty < 1 ? 1 : d->duty > 254 ? 254 : d->duty;
		const int64_t L = (int64_t)(256 - A) * V / 256;
		const float gl = (float)L / 256.0f, gv = (float)V / 256.0f;
		for (int i = 0; i < n; i++, phase += inc) {
			const int p8 = (int)((phase >> 34) & 0xFF);
			float v = p8 < duty ? gl : gv;
			// In the first 256th of the low part and of the high part, s (0..32767) cross-fades
			// between the levels: at p8 0, s 0 gives V * 64 / 16384 = V/256, the high level,
			// sliding down to the low one.
			if (smooth && (p8 == 0 || p8 == duty)) {
				const int64_t s = (int64_t)((phase >> 19) & 0x7FFF);
				const int64_t mix = p8 == 0 ? (L * s + (32768 - s) * V) >> 9 : (V * s + (32768 - s) * L) >> 9;
				v = (float)mix / 16384.0f;
			}
			g[i] = v;
		}
		break;
	}
	case WAVE_SAW:
		for (int i = 0; i < n; i++, phase += inc) {
			const int64_t p15 = (int64_t)((phase >> 27) & 0x7FFF);
			// The smooth form replaces the jump at the period start with a ramp over the first 128
			// of 32768 steps: 0 at p15 0, -32639 at p15 128.
			const int64_t t = smooth && p15 < 128 ? p15 * (p15 - 32767) / 128 : p15 - 32767;
			g[i] = (float)(A * t / 256 + 32768) / 32768.0f;
		}
		break;
	case WAVE_SAW2:
		for (int i = 0; i < n; i++, phase += inc) {
			const int64_t p15 = (int64_t)((phase >> 27) & 0x7FFF);
			int64_t v;
			// Over the first 128 steps this climbs from the low end (-32767 before scaling) to
			// meet the plain falling line at p15 128, where both give -A/2.
			if (smooth && p15 < 128) v = A * ((-p15 * p15 + 32767 * p15 - 4194176) / 128) / 256;
			else v = -(A * p15) / 256;
			g[i] = (float)(v + 32768) / 32768.0f;
		}
		break;
	case WAVE_TRIANGLE:
		for (int i = 0; i < n; i++, phase += inc) {
			const int64_t p15 = (int64_t)((phase >> 27) & 0x7FFF);
			// t is twice the distance from the period start, 32768 at half a period, so the gain
			// falls to 1 - A/256 there and rises back.
			const int64_t t = 2 * (p15 > 16384 ? 32768 - p15 : p15);
			g[i] = (float)(A * (-t) / 256 + 32768) / 32768.0f;
		}
		break;
	case WAVE_RANDOM:
	case WAVE_RANDOM_INTERP: {
		const bool interp = d->waveform == WAVE_RANDOM_INTERP;
		for (int i = 0; i < n; i++, phase += inc) {
			const uint64_t period = phase >> 42;
			// A new value is drawn each time the phase enters a new period; the old one becomes
			// `prev`.
			if (period != rnd->period) {
				rnd->period = period;
				rnd->prev = rnd->cur;
				rnd->cur = pseudo_random_seeded(&rnd->seed);
			}
			const int64_t p15 = (int64_t)((phase >> 27) & 0x7FFF);
			int64_t v = rnd->cur;
			if (interp) v = (rnd->cur * p15 + (32768 - p15) * rnd->prev) >> 15;
			else if (smooth && ((phase >> 34) & 0xFF) == 0) v = (rnd->cur * p15 + (127 - p15) * rnd->prev) >> 7;
			if (invert_random) v = 32767 - v;
			// With A below 256 the random value is squeezed into 1 - A/256 .. 1.
			g[i] = A == 256 ? (float)v / 32768.0f : ((float)v / 32768.0f * (float)A + (float)(256 - A)) / 256.0f;
		}
		break;
	}
	default:
		for (int i = 0; i < n; i++) g[i] = 1.0f;
		break;
	}
}

// Shows the running position (0..255) as the Set phase controller's normal value, bumping
// values_counter only on a change.
void publish_position(int mod_num, lfo_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	if (m->ctls_num <= LFO_SET_PHASE) return;
	const int pos = (int)((d->phase >> 34) & 0xFF);
	if (m->ctls[LFO_SET_PHASE].normal_value != pos) {
		m->ctls[LFO_SET_PHASE].normal_value = pos;
		m->values_counter++;
	}
}

int64_t lfo_render(int mod_num, lfo_data* d, tsynth_net* net)
{
	const int chans = d->channels ? 1 : 2;
	tsynth_effect_channels(chans, mod_num, net);
	if (d->inc_changed) {
		d->inc_changed = 0;
		d->inc = lfo_increment(d, net->sampling_freq);
	}
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	// An empty block returns before the phase moves.
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	bool active = false;
	for (int ch = 0; ch < chans; ch++)
		if (m->channels_in[ch] && m->in_empty[ch] < end) active = true;
	const uint64_t span = (uint64_t)n * d->inc;
	// At volume 0, or with silent input outside generator mode, the phase still advances by the
	// block, so the curve keeps its timing.
	if (d->volume == 0 || (!active && !d->generator)) {
		d->phase += span;
		publish_position(mod_num, d, net);
		return TSYNTH_RENDER_NOTHING;
	}
	const float vol = (float)d->volume / 256.0f;
	// Each channel starts from the stored random state (restored again below), so both channels
	// see the same draws; only the state after the last channel is kept.
	lfo_random rnd = d->rnd;
	for (int ch = 0; ch < chans; ch++) {
		if (!m->channels_out[ch] || !m->channels_in[ch]) continue;
		float* out = m->channels_out[ch] + off;
		uint64_t phase = d->phase;
		const bool right = d->type == 1 && ch == 1;
		// In the panning type the right channel runs a quarter period later for WAVE_SIN and half
		// a period later for the other shapes; the random shapes are mirrored instead.
		if (right && d->waveform != WAVE_RANDOM && d->waveform != WAVE_RANDOM_INTERP)
			phase += d->waveform == WAVE_SIN ? LFO_PERIOD / 4 : LFO_PERIOD / 2;
		rnd = d->rnd;
		// In generator mode the curve itself is the output and the input samples are not read.
		if (d->generator) {
			lfo_gains(d, out, n, phase, d->inc, &rnd, right);
		} else {
			// The gains go to the output first, then take the input in place.
			const float* in = m->channels_in[ch] + off;
			lfo_gains(d, out, n, phase, d->inc, &rnd, right);
			for (int i = 0; i < n; i++) out[i] *= in[i];
		}
		if (d->waveform != WAVE_SQUARE && d->volume != 256)
			for (int i = 0; i < n; i++) out[i] *= vol;
	}
	d->rnd = rnd;
	// The stored phase moves once per block, after all channels used the same start.
	d->phase += span;
	publish_position(mod_num, d, net);
	return TSYNTH_RENDER_WRITTEN;
}

// The phase restart a note or a reset asks for: the module's own controller
// event for "Set phase", handled at once.
void restart_phase(int mod_num, lfo_data* d, tsynth_net* net)
{
	tsynth_send_set_phase(mod_num, LFO_SET_PHASE, d->set_phase, tsynth_lfo, net);
}

void lfo_set_ctl(int mod_num, lfo_data* d, const tsynth_event* ev, tsynth_net* net)
{
	switch (ev->ctl_num) {
	case LFO_FREQ:
	case LFO_WAVEFORM:
	case LFO_FREQ_SCALE: d->inc_changed = 1; break;
	// A ctl_val of 16384 gives 256 << 33 = 2^41, half a period.
	case LFO_SET_PHASE: d->phase = (uint64_t)(ev->ctl_val / 64) << 33; break;
	case LFO_UNIT:
		// Units above 6 become 6 (line/3); the Freq limits follow only for projects above that
		// host value.
		d->unit = ev->ctl_val > 6 ? 6 : ev->ctl_val;
		if (net->host_value > 0x01090201) adapt_freq_limits(mod_num, d, net);
		d->inc_changed = 1;
		break;
	default: break;
	}
}

void lfo_init(int mod_num, lfo_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	// Thirteen controllers, registered in the order of the controller enum.
	tsynth_resize_ctls_storage(mod_num, 13, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(107), S(19), 0, 1, 0, 1, &d->type, -1, 0, net);
	tsynth_register_ctl(mod_num, S(154), "", 0, 256, 256, 0, &d->amplitude, -1, 1, net);
	tsynth_register_ctl(mod_num, S(92), "", 1, 2048, 256, 0, &d->freq, -1, 1, net);
	tsynth_register_ctl(mod_num, S(74), S(20), 0, 7, 2, 1, &d->waveform, -1, 1, net);
	tsynth_register_ctl(mod_num, S(208), "", 0, 256, 0, 0, &d->set_phase, -1, 1, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, -1, 0, net);
	tsynth_register_ctl(mod_num, S(209), S(21), 0, 6, 0, 1, &d->unit, -1, 1, net);
	tsynth_register_ctl(mod_num, S(86), "", 0, 256, 128, 0, &d->duty, 128, 1, net);
	tsynth_register_ctl(mod_num, S(393), S(0), 0, 1, 0, 1, &d->generator, -1, 0, net);
	tsynth_register_ctl(mod_num, S(258), "%", 0, 200, 100, 0, &d->freq_scale, 100, 1, net);
	tsynth_register_ctl(mod_num, S(402), S(22), 0, 1, 1, 1, &d->smooth, -1, 2, net);
	tsynth_register_ctl(mod_num, S(436), S(53), 0, 3, 0, 1, &d->sine_quality, -1, 1, net);
	d->phase = 0;
	d->rnd.cur = d->rnd.prev = 0;
	d->rnd.period = 0;
	// The module number and the start time spread the seeds of several LFOs.
	d->rnd.seed = (uint32_t)mod_num * 22u + otime_ms();
	d->sine = (const uint16_t*)tsynth_get_sine_table(2, 0, 9, 0xFFFF);
	// The increment waits for the first render, by which time SPEED_CHANGED may have supplied
	// tick_len and tpl.
	d->inc_changed = 1;
}

}  // namespace

int64_t tsynth_lfo(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// These queries need no module data and are answered before the data check.
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(lfo_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "LFO";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"LFO-based amplitude modulator. LFO = Low Frequency Oscillation.\n"
			"The incoming notes (Note ON) reset the LFO phase to \"Set phase\" value.",
			"Амплитудная модуляция встроенным генератором низкой частоты.\n"
			"Входящие ноты сбрасывают фазу LFO в значение контроллера \"Установ.фазу\".");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#E47FFF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	lfo_data* d = (lfo_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: lfo_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		// Projects at or below these host values keep the fixed Freq limits and get no phase
		// restart.
		if (net->host_value > 0x01090201) adapt_freq_limits(mod_num, d, net);
		if (net->host_value > 0x010902FF) restart_phase(mod_num, d, net);
		d->inc_changed = 1;
		return 1;
	case TSYNTH_CMD_CLEAN:
		d->phase = 0;
		if (net->host_value > 0x010902FF) restart_phase(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_NOTE_ON: restart_phase(mod_num, d, net); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	// Returning 0 leaves the value to the network's own controller handling; this only reacts to
	// it.
	case TSYNTH_CMD_SET_GLOBAL_CTL: lfo_set_ctl(mod_num, d, ev, net); return 0;
	case TSYNTH_CMD_SPEED_CHANGED:
		// tick_size is clamped to fit the 32-bit tick_len.
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		d->inc_changed = 1;
		return 1;
	case TSYNTH_CMD_RENDER: return lfo_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}

// Flanger: mixes the input with a copy delayed by up to 1/64 second, the delay
// swept by an LFO (free or in song ticks and lines) and fed back. The delay
// glides to its target at the "Response" speed, so changes do not click. A
// note restarts the LFO at "Set LFO phase".
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/tick_lfo.h"
#include <cstring>

// Controller numbers; they follow the order of registration in flanger_init and the order of the
// controller fields in flanger_data, and FL_CTLS is their count.
enum { FL_DRY, FL_WET, FL_FEEDBACK, FL_DELAY, FL_RESPONSE, FL_LFO_FREQ, FL_LFO_AMP, FL_LFO_WAVE, FL_SET_PHASE,
	FL_LFO_UNIT, FL_CTLS };

struct flanger_data
{
	// Controller values, in controller order.
	int32_t dry;        // 0..256
	int32_t wet;        // 0..256
	int32_t feedback;   // 0..256
	int32_t delay;      // 8..1000 delay units (1/1024 of the line)
	int32_t response;   // 0..256
	int32_t lfo_freq;
	int32_t lfo_amp;    // delay units
	int32_t lfo_wave;   // hsin, sin
	int32_t set_phase;  // 0..256 = one period
	int32_t lfo_unit;   // Hz*0.05, ms, Hz, tick, line, line/2, line/3
	int32_t len;        // frames in each line, rate / 64
	float* buf[2];
	// Write position in both lines, 0..len-1; the delayed read is taken behind it.
	int32_t pos;
	// 1 while both lines are known to hold zeros, so CLEAN can skip zeroing them.
	uint8_t clean;
	int32_t counter;    // 1/256 frames since the last control step
	int32_t cur_delay;  // delay units << 19
	// 64 bits: in tick and line units a period is tick length x 512, which
	// passes 2^31 at slow tempos.
	int64_t phase;
	const uint8_t* hsin;
	// Set by init and CLEAN and cleared by the first input; render never sets it again, so after
	// any input the feedback tail keeps rendering.
	uint8_t idle;
	int32_t tick_len;   // frames per tick x 256
	uint8_t tpl;
};

namespace {

tsynth_tick_lfo_tempo tempo(const flanger_data* d)
{
	return { d->tick_len, d->tpl };
}

// Length of one control step in 1/256 frames, never below one frame. Unit 0 gives 200 steps a
// second (44100 Hz: 220 x 256 = 56320), units 1 and 2 give 1000, and the tick units give 200.
int64_t control_period(const flanger_data* d, int rate)
{
	int64_t h;
	if (d->lfo_unit == 0) h = (int64_t)(rate / 200) * 256;
	else if (d->lfo_unit <= 2) h = (int64_t)rate * 256 / 1000;
	else h = (int64_t)rate * 256 / 200;
	return h < 256 ? 256 : h;
}

// Unit 0 is the flanger's own: steps of 0.05 Hz on a period of 4096 phase
// steps. The other units are the shared tick LFO's.
int lfo_position(const flanger_data* d)
{
	const int64_t p = d->lfo_unit == 0 ? d->phase >> 3 : tsynth_tick_lfo_quotient(d->phase, d->lfo_unit, tempo(d));
	return (int)(p & 0x1FF);
}

int lfo_value(const flanger_data* d, int p)
{
	// Wave 0 walks the table once per period on the halved position, centred on 128 and doubled.
	// Wave 1 plays the table as it is for the first 256 positions and negated for the rest.
	if (d->lfo_wave == 0) return ((int)d->hsin[(p >> 1) & 0xFF] - 128) * 2;
	return p < 256 ? d->hsin[p] : -(int)d->hsin[p & 0xFF];
}

void set_phase(flanger_data* d, int v)
{
	d->phase = d->lfo_unit == 0 ? (v >> 3) & 0xFFF : tsynth_tick_lfo_phase_at(v, d->lfo_unit, tempo(d));
}

void advance_phase(int mod_num, flanger_data* d, tsynth_net* net, int64_t h)
{
	const int64_t F = d->lfo_freq;
	if (d->lfo_unit == 0) d->phase = (d->phase + F) & 0xFFF;
	else d->phase = tsynth_tick_lfo_advance(d->phase, d->lfo_unit, F, h, tempo(d));
	// The Set LFO phase controller shows 0..255, so the unit-0 phase (0..4095) is shifted by 4 and
	// the 0..511 position is halved.
	const int shown = d->lfo_unit == 0 ? (int)((d->phase >> 4) & 0xFF) : lfo_position(d) / 2;
	tsynth_module* m = &net->mods[mod_num];
	// values_counter is bumped only when the shown value changes.
	if (m->ctls_num > FL_SET_PHASE && m->ctls[FL_SET_PHASE].normal_value != shown) {
		m->ctls[FL_SET_PHASE].normal_value = shown;
		m->values_counter++;
	}
}

void flanger_block(flanger_data* d, tsynth_module* m, bool input, int off, int n, int target, int32_t step)
{
	const int N = d->len;
	const float dry = (float)d->dry / 256.0f, wet = (float)d->wet / 256.0f, fb = (float)d->feedback / 256.0f;
	int pos = d->pos;
	int32_t D = d->cur_delay;
	for (int i = off; i < off + n; i++) {
		// D >> 14 is the delay in units x 32, so Y / 32768 is N x units / 1024 frames. For
		// example, N = 689 and 200 units give Y = 4409600, which is 134 whole frames plus
		// 18688/32768.
		const int64_t Y = (int64_t)N * (D >> 14);
		int r = pos - (int)(Y / 32768);
		while (r < 0) r += N;
		// r1 is one frame older than r, which is where the fractional part of the delay reaches.
		// It wraps to the end of the line.
		const int r1 = r > 0 ? r - 1 : N - 1;
		const float f = (float)(Y & 0x7FFF);
		for (int c = 0; c < 2; c++) {
			float* line = d->buf[c];
			const float x = (line[r] * (32768.0f - f) + f * line[r1]) * (1.0f / 32768.0f);
			if (input) {
				const float in = m->channels_in[c][i];
				m->channels_out[c][i] = dry * in + wet * x;
				line[pos] = in + fb * x;
			} else {
				m->channels_out[c][i] = wet * x;
				line[pos] = fb * x;
			}
		}
		const int cur = D >> 19;
		// The delay moves by step toward target and stops exactly on it. The upward sum is taken
		// in 64 bits so D + step cannot overflow.
		if (target < cur) D = ((D - step) >> 19) < target ? target << 19 : D - step;
		else if (target > cur) D = ((int64_t)D + step) >> 19 > target ? target << 19 : D + step;
		if (++pos >= N) pos = 0;
	}
	d->pos = pos;
	d->cur_delay = D;
}

int64_t flanger_render(int mod_num, flanger_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	// If either allocation in init failed, or either channel has no buffer, the module renders
	// nothing.
	if (n <= 0 || !d->buf[0] || !d->buf[1] || d->len <= 0) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < 2; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	// Input counts as present when either channel's in_empty mark lies before the end of this
	// block.
	const bool input = m->in_empty[0] < end || m->in_empty[1] < end;
	if (input) d->idle = 0;
	else if (d->idle) return TSYNTH_RENDER_NOTHING;
	d->clean = 0;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const int64_t h = control_period(d, rate);
	// The glide speed is per frame, scaled so that it is nearly independent of the rate: response
	// x 2^29 / 2^19 per second, that is response x 1024 delay units a second (2048 at the default
	// of 2). A response of 0 freezes the delay.
	const int32_t step = (int32_t)((int64_t)d->response * 4 * ((1 << 27) / rate));
	// Resets a counter left out of range, as after a change of unit shortens h.
	if (d->counter < 0 || d->counter >= h) d->counter = 0;
	for (int done = 0; done < n;) {
		// Frames up to the next control step, rounded up. With h = 56320 and a counter of 0, that
		// is 220 frames.
		int len = (int)((h - d->counter + 255) / 256);
		if (len > n - done) len = n - done;
		if (len < 1) len = 1;
		const int a = d->lfo_amp;
		int base = d->delay;
		// The base is moved so that base ± amplitude stays within the delay range of 8..1000.
		if (base - a < 8) base = a + 8;
		if (a + base > 1000) base = 1000 - a;
		// The target is computed once per control step; flanger_block glides toward it frame by
		// frame.
		const int target = lfo_value(d, lfo_position(d)) * a / 256 + base;
		flanger_block(d, &net->mods[mod_num], input, off + done, len, target, step);
		d->counter += len * 256;
		if (d->counter >= h) {
			// The remainder is kept so that the control steps stay evenly spaced across blocks.
			d->counter = (int32_t)(d->counter % h);
			advance_phase(mod_num, d, net, h);
		}
		done += len;
	}
	return TSYNTH_RENDER_WRITTEN;
}

void reset_lfo(int mod_num, flanger_data* d, tsynth_net* net)
{
	tsynth_send_set_phase(mod_num, FL_SET_PHASE, d->set_phase, tsynth_flanger, net);
}

void flanger_init(int mod_num, flanger_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, FL_CTLS, net);
	tsynth_register_ctl(mod_num, S(121), "", 0, 256, 256, 0, &d->dry, -1, 0, net);
	tsynth_register_ctl(mod_num, S(122), "", 0, 256, 128, 0, &d->wet, -1, 0, net);
	tsynth_register_ctl(mod_num, S(123), "", 0, 256, 128, 0, &d->feedback, -1, 1, net);
	tsynth_register_ctl(mod_num, S(125), "", 8, 1000, 200, 0, &d->delay, -1, 1, net);
	tsynth_register_ctl(mod_num, S(124), "", 0, 256, 2, 0, &d->response, -1, 1, net);
	tsynth_register_ctl(mod_num, S(176), "", 0, 512, 8, 0, &d->lfo_freq, -1, 2, net);
	tsynth_register_ctl(mod_num, S(177), "", 0, 256, 32, 0, &d->lfo_amp, -1, 2, net);
	tsynth_register_ctl(mod_num, S(178), "hsin;sin", 0, 1, 0, 1, &d->lfo_wave, -1, 2, net);
	tsynth_register_ctl(mod_num, S(179), "", 0, 256, 0, 0, &d->set_phase, -1, 2, net);
	tsynth_register_ctl(mod_num, S(180), S(17), 0, 6, 0, 1, &d->lfo_unit, -1, 2, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// The delay line holds 1/64 second, with at least one frame.
	d->len = rate / 64 > 1 ? rate / 64 : 1;
	for (int c = 0; c < 2; c++) {
		d->buf[c] = (float*)omem_new((size_t)d->len * sizeof(float), "flanger");
		// A failed allocation leaves the pointer null, which render checks.
		if (d->buf[c]) omem_zero(d->buf[c]);
	}
	d->hsin = half_sine_table;
	d->clean = d->idle = 1;
	d->pos = d->counter = 0;
	d->phase = 0;
	// The delay starts at its target, so the first render does not glide.
	d->cur_delay = d->delay << 19;
}

}  // namespace

// Queries that need no module data are answered first. Every other command needs the data block of
// a module in use.
int64_t tsynth_flanger(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(flanger_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Flanger";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Фланжер.\nМаксимальная длина задержки = 1/64 секунды.\nВходящие ноты сбрасывают "
				"фазу LFO в значение контроллера \"Установ.фазу LFO\".";
		return (int64_t)(intptr_t) "Flanger.\nMax delay is 1/64 second.\nUse lower \"response\" values for smooth "
			"change of the Flanger parameters.\nThe incoming notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#9C7FFF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	flanger_data* d = (flanger_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: flanger_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		// The LFO restarts at the Set LFO phase value only for host values above this constant.
		if (net->host_value > 0x010902FF) reset_lfo(mod_num, d, net);
		// Snaps the delay to the loaded setting so that the response glide does not start from the
		// default.
		d->cur_delay = d->delay << 19;
		return 1;
	case TSYNTH_CMD_RESET_PHASE: d->cur_delay = d->delay << 19; return 1;
	case TSYNTH_CMD_CLEAN:
		// Zeroing the lines is skipped when nothing has been written since the last clean.
		if (!d->clean) {
			for (int c = 0; c < 2; c++)
				if (d->buf[c]) omem_zero(d->buf[c]);
			d->clean = 1;
		}
		d->pos = d->counter = 0;
		d->phase = 0;
		d->idle = 1;
		if (net->host_value > 0x010902FF) reset_lfo(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_RENDER: return flanger_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: reset_lfo(mod_num, d, net); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		// Converts a new Set LFO phase value into a phase in the current LFO unit.
		if (ev->ctl_num == FL_SET_PHASE) set_phase(d, ev->ctl_val);
		return 0;
	case TSYNTH_CMD_SPEED_CHANGED:
		// tick_len is 32-bit, so a longer tick size is clamped to INT32_MAX.
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		return 1;
	case TSYNTH_CMD_CLOSE:
		for (int c = 0; c < 2; c++) d->buf[c] = (float*)omem_free(d->buf[c]);
		return 1;
	default: return 0;
	}
}

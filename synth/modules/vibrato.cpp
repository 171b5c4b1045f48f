// Vibrato: makes the pitch of the input waver by reading it from a 1/25-second
// delay line at a delay swept by a sine LFO (free or in song ticks and lines).
// A note restarts the LFO at "Set phase".
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "synth/strings.h"
#include "synth/tick_lfo.h"
#include <cmath>
#include <cstring>

// Controller indices in registration order; the control handler compares ctl_num with V_SET_PHASE
// and V_UNIT, and update_limits indexes ctls by V_FREQ.
enum { V_VOLUME, V_AMPLITUDE, V_FREQ, V_CHANNELS, V_SET_PHASE, V_UNIT, V_EXP_AMP, V_CTLS };

struct vibrato_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..256
	int32_t amplitude;   // 0..256 of the line
	int32_t freq;        // in the unit
	int32_t channels;    // 0 stereo, 1 mono
	int32_t set_phase;   // 0..256 = one period
	int32_t unit;        // Hz/64, ms, Hz, tick, line, line/2, line/3
	int32_t exp_amp;
	int32_t len;         // frames per line, rate / 25
	// Both lines are allocated even in mono; render does nothing while either is missing.
	float* buf[2];
	// Write position, shared by both channels.
	int32_t wpos;
	// 1 while both lines hold only zeros, so CLEAN can skip clearing them.
	uint8_t clean;
	uint32_t phase;      // 2^26 = one period
	int32_t silent;      // frames since the input fell silent
	int32_t tick_len;    // frames per tick x 256
	uint8_t tpl;
};

namespace {

// Gives the frequency controller the ceiling of the current unit (ms 4000, Hz 16384, the rest
// 2048) as both max and normal value, and only touches it when the limits differ.
void update_limits(int mod_num, vibrato_data* d, tsynth_net* net)
{
	if (net->host_value <= 0x01090201) return;
	const int max = d->unit == 1 ? 4000 : d->unit == 2 ? 16384 : 2048;
	tsynth_module* m = &net->mods[mod_num];
	if ((uint32_t)V_FREQ >= m->ctls_num) return;
	if (m->ctls[V_FREQ].max == max && m->ctls[V_FREQ].normal_value == max) return;
	tsynth_change_ctl_limits(mod_num, V_FREQ, -1, max, max, net);
	net->mods[mod_num].layout_counter++;
}

// Phase advance per frame, 2^26 a period. In Hz/64, freq 256 at 44100 Hz gives 6087, about 11025
// frames per period, i.e. 4 Hz. Tick units divide 2^34 by freq times tick_len (frames x 256), one
// period per freq ticks; line units also multiply by ticks per line and divide by 1..3. Until tick
// sizes arrive den is 0 and the LFO stands still.
uint32_t phase_step(const vibrato_data* d, int64_t rate)
{
	// freq 0 counts as 1, so the ms unit never divides by zero.
	const int64_t F = d->freq > 0 ? d->freq : 1;
	int64_t den;
	switch (d->unit) {
	case 0: return (uint32_t)(F * (1 << 20) / rate);
	case 1: return (uint32_t)(1000LL * (1 << 26) / (rate * F));
	case 2: return (uint32_t)(F * (1 << 26) / rate);
	case 3: den = F * d->tick_len; break;
	default: den = F * d->tick_len * d->tpl / (d->unit - 3); break;
	}
	return den > 0 ? (uint32_t)((1LL << 34) / den) : 0;
}

void show_phase(int mod_num, vibrato_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	// Top 8 bits of the 26-bit period, 0..255 across one cycle, shown as the Set phase
	// controller's value.
	const int shown = (int)((d->phase >> 18) & 0xFF);
	if (m->ctls_num > V_SET_PHASE && m->ctls[V_SET_PHASE].normal_value != shown) {
		m->ctls[V_SET_PHASE].normal_value = shown;
		m->values_counter++;
	}
}

// Largest delay in frames. Linear: H 1764 and A 16 give 110, less one, 109; at A 256 it is H-1, so
// the read point never laps the write. Exponential squares A: 16 gives 6, then 5, and any A above
// 0 gives at least 1.
int vibrato_depth(const vibrato_data* d)
{
	const int64_t A = d->amplitude, H = d->len;
	int64_t D;
	if (!d->exp_amp) {
		D = H * A / 256;
		if (D > 1) D--;
	} else {
		D = H * A * A / 65536;
		if (D > 1) D--;
		if (D == 0 && A > 0) D = 1;
	}
	return (int)D;
}

int64_t vibrato_render(int mod_num, vibrato_data* d, tsynth_net* net)
{
	const int chans = d->channels ? 1 : 2;
	if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	const int64_t rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const uint32_t M = phase_step(d, rate);
	if (n <= 0 || !d->buf[0] || !d->buf[1] || d->len <= 1) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < chans; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	bool active = false;
	for (int c = 0; c < chans; c++)
		if (m->in_empty[c] < end) active = true;
	// After a whole line of silent input nothing is left to play, so render stops but still moves
	// the phase by n steps to keep the LFO in time.
	if (active) {
		d->silent = 0;
	} else if (d->silent < d->len) {
		d->silent += n;
	} else {
		d->phase += M * (uint32_t)n;
		show_phase(mod_num, d, net);
		return TSYNTH_RENDER_NOTHING;
	}
	// The lines now hold data, so CLEAN must zero them.
	d->clean = 0;
	const int H = d->len;
	const float D = (float)vibrato_depth(d);
	const float vol = (float)d->volume / 256.0f;
	int w = d->wpos;
	uint32_t p = d->phase;
	for (int c = 0; c < chans; c++) {
		float* line = d->buf[c];
		const float* in = m->channels_in[c] + off;
		float* out = m->channels_out[c] + off;
		// Each channel restarts from the stored position and phase, so both share one LFO and
		// write point; the values left by the last channel are stored.
		w = d->wpos;
		p = d->phase;
		for (int k = 0; k < n; k++) {
			// Written before reading, so a delay of 0 reads the current sample.
			line[w] = in[k];
			const float s = (float)sin(2.0 * M_PI * (double)(p & 0x3FFFFFF) / 67108864.0);
			// The read point trails the write by D(s+1)/2, 0..D frames; D 109 at s 0 trails by
			// 54.5.
			float r = (float)w - D * (s + 1.0f) * 0.5f;
			if (r < 0.0f) r += (float)H;
			if (r >= (float)H) r -= (float)H;
			// Clamped so float rounding after the wrap cannot index outside the line.
			int i = (int)floorf(r);
			if (i >= H) i = H - 1;
			if (i < 0) i = 0;
			const float f = r - (float)i;
			// Linear interpolation; past the end it wraps to line[0].
			const float next = i + 1 >= H ? line[0] : line[i + 1];
			out[k] = vol * ((1.0f - f) * line[i] + f * next);
			if (++w >= H) w = 0;
			p += M;
		}
	}
	d->wpos = w;
	d->phase = p;
	show_phase(mod_num, d, net);
	// With volume 0 the line is still fed, but the outputs are cleared and silence reported.
	if (d->volume == 0) {
		for (int c = 0; c < chans; c++) memset(m->channels_out[c] + off, 0, (size_t)n * sizeof(float));
		return TSYNTH_RENDER_SILENCE;
	}
	return TSYNTH_RENDER_WRITTEN;
}

void reset_phase(int mod_num, vibrato_data* d, tsynth_net* net)
{
	tsynth_send_set_phase(mod_num, V_SET_PHASE, d->set_phase, tsynth_vibrato, net);
}

void vibrato_init(int mod_num, vibrato_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, V_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 256, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(154), "", 0, 256, 16, 0, &d->amplitude, -1, 0, net);
	tsynth_register_ctl(mod_num, S(92), "", 1, 2048, 256, 0, &d->freq, -1, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, -1, 0, net);
	tsynth_register_ctl(mod_num, S(208), "", 0, 256, 0, 0, &d->set_phase, -1, 0, net);
	tsynth_register_ctl(mod_num, S(209), S(21), 0, 6, 0, 1, &d->unit, -1, 0, net);
	tsynth_register_ctl(mod_num, S(182), S(0), 0, 1, 0, 1, &d->exp_amp, -1, 0, net);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// One twenty-fifth of a second of frames, at least 2: 1764 at 44100 Hz.
	d->len = rate / 25 > 2 ? rate / 25 : 2;
	for (int c = 0; c < 2; c++) {
		d->buf[c] = (float*)omem_new((size_t)d->len * sizeof(float), "vibrato");
		if (d->buf[c]) omem_zero(d->buf[c]);
	}
	d->clean = 1;
	d->wpos = 0;
	d->phase = 0;
	// Starting at len keeps a new module asleep until input arrives.
	d->silent = d->len;
}

}  // namespace

int64_t tsynth_vibrato(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(vibrato_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Vibrato";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Vibrato - модуль периодического изменения высоты тона входящего сигнала.\n"
				"Входящие ноты сбрасывают фазу LFO в значение контроллера \"Установ.фазу\".";
		return (int64_t)(intptr_t) "Vibrato is a musical effect consisting of a regular, pulsating change of pitch.\n"
			"The incoming notes (Note ON) reset the LFO phase to \"Set phase\" value.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#7FFFC4";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	vibrato_data* d = (vibrato_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: vibrato_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		update_limits(mod_num, d, net);
		if (net->host_value > 0x010902FF) reset_phase(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_CLEAN:
		// Lines are zeroed only if render wrote to them since the last clear.
		if (!d->clean) {
			for (int c = 0; c < 2; c++)
				if (d->buf[c]) omem_zero(d->buf[c]);
			d->clean = 1;
		}
		d->wpos = 0;
		d->silent = d->len;
		if (net->host_value > 0x010902FF) reset_phase(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_RENDER: return vibrato_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: reset_phase(mod_num, d, net); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		if (ev->ctl_num == V_SET_PHASE) {
			// ctl_val/64 in steps of 2^17: 32768 gives 512 << 17 = 2^26, one full period.
			d->phase = (uint32_t)(ev->ctl_val / 64) << 17;
			return 0;
		}
		if (ev->ctl_num == V_UNIT) {
			// Units above 6 become 6, and the frequency ceiling follows the unit.
			d->unit = ev->ctl_val > 6 ? 6 : ev->ctl_val;
			update_limits(mod_num, d, net);
			return 1;
		}
		return 0;
	case TSYNTH_CMD_SPEED_CHANGED:
		// tick_size is clamped to fit int32; phase_step reads tick_len and tpl.
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		return 1;
	case TSYNTH_CMD_CLOSE:
		for (int c = 0; c < 2; c++) d->buf[c] = (float*)omem_free(d->buf[c]);
		return 1;
	default: return 0;
	}
}

// Filter Pro: a mono or stereo double-precision IIR filter with eleven
// types (cookbook biquads and 6 dB one-poles), one to four cascaded sections,
// a built-in LFO on the cutoff, parameter smoothing at a fixed control rate
// with crossfaded coefficient changes, a dry/wet mix and an output volume.
// A note restarts the LFO at "Set LFO phase". Its window draws the frequency
// response of the coefficients in use.
#include "synth/modules/filter_pro.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/osys.h"
#include "synth/filter2.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/tick_lfo.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Runs a Filter Pro module: the dispatcher answers the host's queries, registers the controllers
// and creates a filter2 object on init, and passes each render to filter_pro_render. Rendering
// splits the block into pieces that end on control steps. Before each piece, the smoothed
// frequency, Q and gain go to filter2_set_params; after a step completes, smooth_step glides the
// parameters toward their targets and advance_lfo moves the LFO phase. target_freq adds the LFO
// deviation to the base cutoff, so the LFO, smoothing and filter all read the shared phase,
// tick_len and tpl. If the input stays silent for silent_limit frames and the output is then
// quiet, the module goes idle until input returns.
enum {
	P_VOLUME, P_TYPE, P_FREQ, P_FINETUNE, P_FREQ_SCALE, P_EXP_FREQ, P_Q, P_GAIN, P_ROLLOFF, P_RESPONSE, P_MODE,
	P_MIX, P_LFO_FREQ, P_LFO_AMP, P_LFO_WAVE, P_SET_PHASE, P_LFO_UNIT
};

// Output at or below this counts as silence when the module decides to idle.
#define FP_SILENCE (1.0f / 1048576.0f)

namespace {

tsynth_tick_lfo_tempo tempo(const filter_pro_data* d)
{
	return { d->tick_len, d->tpl };
}

int lfo_position(const filter_pro_data* d)   // 0..511, one period
{
	return (int)(tsynth_tick_lfo_quotient(d->phase, d->lfo_unit, tempo(d)) & 511);
}

// The deviation is lfo_amp / 32768 * 42.96875 per wave step, and 42.96875 * 256 = 11000, so at
// full amount a sweep spans about ±11000 Hz. The random wave draws a new value each time the
// position crosses into the other half-period.
float target_freq(filter_pro_data* d)
{
	const float base = filter_pro_base_freq(d);
	if (d->lfo_amp == 0) return base;
	const int p = lfo_position(d);
	const float h = (float)d->lfo_amp / 32768.0f * 42.96875f;
	float dev;
	switch (d->lfo_wave) {
	case 0: dev = p < 256 ? h * d->hsin[p] : -h * d->hsin[p - 256]; break;
	case 1: dev = (float)(p - 255) * h; break;
	case 2: dev = (float)(255 - p) * h; break;
	case 3: dev = p < 256 ? 255 * h : -255 * h; break;
	default:
		if (p / 256 != d->rnd_index) {
			d->rnd_index = p / 256;
			d->rnd_value = pseudo_random() & 511;
		}
		dev = (float)(d->rnd_value - 255) * h;
		break;
	}
	// D is the full depth. If base ± D would leave 0..FP_MAX_FREQ, the whole sweep is shifted back
	// inside. Example: amp 32768 and base 5000 give D 11000, and 5000 - 11000 < 0, so t gains 6000
	// and the sweep centres on 11000.
	const float D = (float)d->lfo_amp / 32768.0f * 11000.0f;
	float t = base + dev;
	if (base + D > FP_MAX_FREQ) t += FP_MAX_FREQ - (base + D);
	else if (base - D < 0) t += D - base;
	return t;
}

void jump_to_targets(filter_pro_data* d)
{
	d->s_freq = target_freq(d);
	d->s_q = (float)d->q;
	d->s_gain = (float)d->gain;
	d->s_volume = (float)d->volume;
	d->s_mix = (float)d->mix;
}

// One-pole glide: each control step covers response/1000 of the remaining distance. Response 250
// closes 25% per step, and 1000 lands on the target at once. Response 0 is treated as 1 so that
// parameters still move.
void smooth_step(filter_pro_data* d)
{
	const float r = (float)(d->response < 1 ? 1 : d->response) / 1000.0f;
	const float k = 1 - r;
	d->s_freq = k * d->s_freq + r * target_freq(d);
	d->s_q = k * d->s_q + r * (float)d->q;
	d->s_gain = k * d->s_gain + r * (float)d->gain;
	d->s_volume = k * d->s_volume + r * (float)d->volume;
	d->s_mix = k * d->s_mix + r * (float)d->mix;
}

void advance_lfo(int mod_num, filter_pro_data* d, tsynth_net* net, int64_t step)
{
	d->phase = tsynth_tick_lfo_advance(d->phase, d->lfo_unit, d->lfo_freq, step, tempo(d));
	tsynth_module* m = &net->mods[mod_num];
	if (m->ctls_num > P_SET_PHASE) {
		// Mirrors the phase onto the Set LFO phase controller as 0..255. Bumping values_counter
		// only on a change avoids a redraw every step.
		const int pos = d->lfo_unit == 0 ? (int)((d->phase >> 5) & 255) : lfo_position(d) / 2;
		if (m->ctls[P_SET_PHASE].normal_value != pos) {
			m->ctls[P_SET_PHASE].normal_value = pos;
			m->values_counter++;
		}
	}
}

int64_t filter_pro_render(int mod_num, filter_pro_data* d, tsynth_net* net)
{
	// Init can leave flt null, and CLOSE nulls it, so rendering never touches a missing filter.
	if (!d->flt) return TSYNTH_RENDER_NOTHING;
	const int chans = (d->mode == 1 || d->mode == 3) ? 1 : 2;
	// Switching between mono and stereo changes the port counts, and the old per-channel state no
	// longer fits, so it is reset.
	if (tsynth_get_number_of_outputs(mod_num, net) != chans || tsynth_get_number_of_inputs(mod_num, net) != chans) {
		tsynth_set_number_of_outputs(chans, mod_num, net);
		tsynth_set_number_of_inputs(chans, mod_num, net);
		filter2_reset(d->flt);
	}
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	for (int ch = 0; ch < chans; ch++)
		if (!m->channels_in[ch] || !m->channels_out[ch]) return TSYNTH_RENDER_NOTHING;

	// Once idle, the module stays idle until input arrives. Otherwise, after silent_limit silent
	// frames, this call sets checked, which tests the output so that a ringing tail keeps the
	// module running.
	bool active = false, checked = false;
	for (int ch = 0; ch < chans; ch++)
		if (m->in_empty[ch] < end) active = true;
	if (active) {
		d->idle = 0;
		d->silent = 0;
	} else if (!d->idle) {
		if (d->silent >= d->silent_limit) {
			d->silent = 0;
			checked = true;
		} else {
			d->silent += n;
		}
	}

	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	// Control step in 1/256 frames: 1 ms for units 1 and 2, 5 ms otherwise. At 44100 Hz the 5 ms
	// step is 56448, which is 220.5 frames.
	int64_t step = d->lfo_unit == 1 || d->lfo_unit == 2 ? (int64_t)rate * 256 / 1000 : (int64_t)rate * 256 / 200;
	if (step < 256) step = 256;
	// With instant response, the targets are applied before the first piece, not only after a
	// step.
	if (d->response >= 1000) smooth_step(d);
	if (d->acc < 0 || d->acc >= step) d->acc = 0;
	// The type, the section count (rolloff clamped to 0..3, plus 1) and, for modes 2 and 3, forced
	// crossfading are packed into one word for filter2.
	const uint32_t type_word = (uint32_t)(d->type & FILTER2_TYPE_MASK) |
		(uint32_t)((d->rolloff < 0 ? 0 : d->rolloff > 3 ? 3 : d->rolloff) + 1) << FILTER2_SECTIONS_SHIFT |
		(d->mode >= 2 ? FILTER2_XFADE_ALWAYS : 0);
	bool rendered = false, loud = false;
	for (int done = 0; done < n;) {
		// Frames to the next control step, rounded up. Example: step 56448 and acc 0 give 221
		// frames; acc then becomes 56576, and the 128 left over after the modulo carries the half
		// frame forward.
		int len = (int)((step - d->acc + 255) / 256);
		if (len > n - done) len = n - done;
		if (len < 1) len = 1;
		// Coefficient changes crossfade over one control period. There is none at instant
		// response, or once after RESET_PHASE, since no_xfade is cleared right away.
		const int xfade = d->response >= 1000 || d->no_xfade ? 0 : (int)(step / 256);
		d->no_xfade = 0;
		// Q is (s_q / 16384)^4: 16384 gives 1, 32768 gives 16, and 0 gives 0.
		const double q = pow((double)d->s_q / 16384.0, 4.0);
		// 0.00146484375 * 16384 = 24, so the gain controller spans -24 to +24 dB, centred on
		// 16384.
		const double gain_db = ((double)d->s_gain - 16384.0) * 0.00146484375;
		if (filter2_set_params(d->flt, xfade, type_word, rate, d->s_freq, gain_db, q)) m->values_counter++;
		if (!d->idle) {
			const int V = (int)d->s_volume, M = (int)d->s_mix;
			for (int ch = 0; ch < chans; ch++) {
				const float* in = m->channels_in[ch] + off + done;
				float* out = m->channels_out[ch] + off + done;
				filter2_process(d->flt, ch, in, out, len);
				// The silence test reads the filtered output before mix and volume, so a ringing
				// filter at zero volume still counts as loud.
				if (checked && !loud)
					for (int i = 0; i < len; i++)
						if (fabsf(out[i]) > FP_SILENCE) {
							loud = true;
							break;
						}
				// The filter has already run, so its state keeps evolving while the output is
				// muted.
				if (V == 0) {
					memset(out, 0, (size_t)len * sizeof(float));
					continue;
				}
				if (M == 0) {
					memcpy(out, in, (size_t)len * sizeof(float));
				} else if (M < 32768) {
					const float wet = (float)M / 32768.0f, dry = (float)(32768 - M) / 32768.0f;
					for (int i = 0; i < len; i++) out[i] = in[i] * dry + out[i] * wet;
				}
				if (V != 32768) {
					const float v = (float)V / 32768.0f;
					for (int i = 0; i < len; i++) out[i] *= v;
				}
			}
			// A piece at zero volume writes only zeros, which is reported as nothing rendered.
			if (V != 0) rendered = true;
		}
		d->acc += len * 256;
		if (d->acc >= step) {
			smooth_step(d);
			d->acc = (int32_t)(d->acc % step);
			advance_lfo(mod_num, d, net, step);
		}
		done += len;
	}
	// The check found only values at or below FP_SILENCE, so processing stops until input returns.
	if (checked && !loud) {
		d->idle = 1;
		d->silent = 0;
	}
	return rendered ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
}

void restart_lfo(int mod_num, filter_pro_data* d, tsynth_net* net)
{
	tsynth_send_set_phase(mod_num, P_SET_PHASE, d->set_phase, tsynth_filter2, net);
}

// Registers the controllers in the same order as the P_ enum, and the render code relies on that
// order for indices such as P_SET_PHASE.
int filter_pro_init(int mod_num, filter_pro_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 17, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 32768, 32768, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(107), S(15), 0, 10, 0, 1, &d->type, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(92), S(57), 0, 22000, 22000, 0, &d->freq, -1, 0, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	c = tsynth_register_ctl(mod_num, S(94), S(58), 0, 2000, 1000, 0, &d->finetune, 1000, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -1000, net);
	tsynth_register_ctl(mod_num, S(258), "%", 0, 200, 100, 0, &d->freq_scale, 100, 0, net);
	tsynth_register_ctl(mod_num, S(181), S(0), 0, 1, 0, 1, &d->exp_freq, -1, 0, net);
	tsynth_register_ctl(mod_num, "Q", "", 0, 32768, 16384, 0, &d->q, 16384, 0, net);
	c = tsynth_register_ctl(mod_num, S(110), "", 0, 32768, 16384, 0, &d->gain, 16384, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -16384, net);
	tsynth_register_ctl(mod_num, S(183), S(14), 0, 3, 0, 1, &d->rolloff, -1, 0, net);
	tsynth_register_ctl(mod_num, S(124), "", 0, 1000, 250, 0, &d->response, -1, 1, net);
	tsynth_register_ctl(mod_num, S(81), S(16), 0, 3, 0, 1, &d->mode, -1, 1, net);
	tsynth_register_ctl(mod_num, S(135), "", 0, 32768, 32768, 0, &d->mix, -1, 1, net);
	tsynth_register_ctl(mod_num, S(176), "", 0, 1024, 8, 0, &d->lfo_freq, -1, 2, net);
	tsynth_register_ctl(mod_num, S(177), "", 0, 32768, 0, 0, &d->lfo_amp, -1, 2, net);
	tsynth_register_ctl(mod_num, S(178), S(12), 0, 4, 0, 1, &d->lfo_wave, -1, 2, net);
	tsynth_register_ctl(mod_num, S(179), "", 0, 256, 0, 0, &d->set_phase, -1, 2, net);
	tsynth_register_ctl(mod_num, S(180), S(13), 0, 6, 0, 1, &d->lfo_unit, -1, 2, net);
	d->hsin = half_sine_table;
	d->flt = filter2_new();
	d->acc = 0;
	d->phase = 0;
	d->rnd_value = d->rnd_index = 0;
	// Starts idle, so nothing is processed until input arrives.
	d->idle = 1;
	jump_to_targets(d);
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	d->silent_limit = rate * 2;
	d->silent = 0;
	tsynth_module_window_open(tsynth_filter2, mod_num, d, net);
	// Returns 0 if filter2_new gave no object.
	return d->flt ? 1 : 0;
}

}  // namespace

int64_t tsynth_filter2(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(filter_pro_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Filter Pro";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"High-quality 64-bit IIR filter.\n"
			"The incoming notes (Note ON) reset the LFO phase to \"Set LFO phase\" value.",
			"Рекурсивный фильтр повышенной точности (64 бита).\n"
			"Входящие ноты сбрасывают фазу LFO в значение контроллера \"Установ.фазу LFO\".");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#7FB5FF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	// The queries above need no instance data; every command below requires allocated data.
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	filter_pro_data* d = (filter_pro_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return filter_pro_init(mod_num, d, net);
	// Newer hosts restart the LFO here, and the glides then start from their targets rather than
	// sweeping in.
	case TSYNTH_CMD_SETUP_FINISHED:
		if (net->host_value > 0x010902FF) restart_lfo(mod_num, d, net);
		jump_to_targets(d);
		return 1;
	case TSYNTH_CMD_CLEAN:
		if (d->flt) filter2_reset(d->flt);
		d->acc = 0;
		d->idle = 1;
		d->silent = 0;
		if (net->host_value > 0x010902FF) restart_lfo(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_NOTE_ON: restart_lfo(mod_num, d, net); return 1;
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		// Maps the controller value, capped at 32768, to a phase in the current LFO unit and
		// tempo.
		if (ev->ctl_num == P_SET_PHASE)
			d->phase = tsynth_tick_lfo_phase_at(ev->ctl_val > 32768 ? 32768 : ev->ctl_val, d->lfo_unit, tempo(d));
		return 0;
	case TSYNTH_CMD_RESET_PHASE:
		jump_to_targets(d);
		// The jump to the targets is applied to the filter without a crossfade on the next piece.
		d->no_xfade = 1;
		return 1;
	case TSYNTH_CMD_SPEED_CHANGED:
		// The tick size is clamped to fit tick_len's 32 bits.
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		return 1;
	case TSYNTH_CMD_RENDER: return filter_pro_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_filter2, mod_num, d, net);
		// flt is set to null so that any later render returns early.
		filter2_remove(d->flt);
		d->flt = nullptr;
		return 1;
	default: return 0;
	}
}

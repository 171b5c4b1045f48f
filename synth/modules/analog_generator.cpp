// Analog generator: a polyphonic virtual-analog synthesizer of up to 32
// voices. Each voice plays two oscillators (the second detuned and combined
// with the first), a noise source, a resonant filter with its own envelope and
// an attack/release amplitude envelope, panned into one or two channels. A
// stolen voice fades its last sample out over 32 frames instead of clicking.
// It computes its sound at 44100 Hz; at other network rates a resampler
// converts. The oscillators and the filter live in synth/analog_osc.cpp.
// Its window draws the drawn waveform or the harmonics as bars that the
// pointer edits, a preview of the waveform with both envelopes, and an
// "Options" button for the option switches.
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/clamp.h"
#include "base/osys.h"
#include "base/othread.h"
#include "synth/analog_osc.h"
#include "synth/drawn_wave.h"
#include "synth/dsp.h"
#include "synth/resampler.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The initial memcpy from tsynth_initial_drawn_wave and the shared drawn-wave load, save and data
// calls all work on d->wave, so its length must equal the shared one or compilation stops here.
static_assert(ANALOG_GEN_WAVE_LEN == TSYNTH_DRAWN_WAVE_LEN, "the drawn waveform is the shared one");

// Controller numbers 113..126 set option byte 126 - number.
#define AG_HIDDEN_FIRST 113
// Because the option byte is 126 minus the controller number, controller 126 sets byte 0 and 113
// sets byte 13; for example, controller 120 sets byte 6, the one stored inverted.
#define AG_HIDDEN_LAST 126

// Turns 15-bit fixed-point values into floats, so 32768 becomes 1.0 and 16384 becomes 0.5.
constexpr float INV_32768 = 1.0f / 32768.0f;

// The clamp keeps loops over d->voices in range even when the stored value is 0 or too large.
// Note-on and note-off search all ANALOG_GEN_VOICES, but the other per-note events search only
// this many.
int polyphony(const analog_gen_data* d)
{
	return clamp_int(d->polyphony, 1, ANALOG_GEN_VOICES);
}

// Key scaling factor 0..256 of a pitch: full from note 104 down, none above note 120.
int key_scale(int pitch)
{
	return clamp_int(pitch / 120 + 16, 0, 256);
}

// Registration order sets controller numbers, and ag_set_local_ctl relies on them: 0 volume, 1
// waveform, 2 panning, 7 duty cycle, 9 filter, 10 cutoff, 11 resonance.
void register_ctls(int mod_num, analog_gen_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, ANALOG_GEN_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 80, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(74), S(4), 0, 16, 0, 1, &d->waveform, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(77), "", 0, 256, 0, 0, &d->attack, -1, 1, net);
	tsynth_register_ctl(mod_num, S(79), "", 0, 256, 0, 0, &d->release, -1, 1, net);
	tsynth_register_ctl(mod_num, S(82), S(0), 0, 1, 1, 1, &d->sustain, -1, 1, net);
	tsynth_register_ctl(mod_num, S(91), S(0), 0, 1, 1, 1, &d->exp_env, -1, 1, net);
	tsynth_register_ctl(mod_num, S(86), "", 0, 1024, 512, 0, &d->duty_cycle, 512, 0, net);
	// 1000 is the neutral middle. At exactly 1000 run_oscillators only advances the second
	// oscillator's phase and does not combine it.
	c = tsynth_register_ctl(mod_num, S(95), S(65), 0, 2000, 1000, 0, &d->osc2, 1000, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -1000, net);
	tsynth_register_ctl(mod_num, S(99), S(5), 0, 8, 0, 1, &d->filter, 0, 2, net);
	c = tsynth_register_ctl(mod_num, S(100), S(57), 0, 14000, 14000, 0, &d->f_freq, -1, 2, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(101), "", 0, 1530, 0, 0, &d->f_resonance, -1, 2, net);
	tsynth_register_ctl(mod_num, S(102), S(0), 0, 1, 1, 1, &d->f_exp_freq, -1, 2, net);
	tsynth_register_ctl(mod_num, S(103), "", 0, 256, 0, 0, &d->f_attack, -1, 2, net);
	tsynth_register_ctl(mod_num, S(104), "", 0, 256, 0, 0, &d->f_release, -1, 2, net);
	tsynth_register_ctl(mod_num, S(105), S(6), 0, 2, 0, 1, &d->f_envelope, -1, 2, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 32, 16, 1, &d->polyphony, -1, 3, net);
	// Modes 1 and 3 are the mono ones; ag_render gives them a single output.
	tsynth_register_ctl(mod_num, S(81), "HQ;HQmono;LQ;LQmono", 0, 3, 1, 1, &d->mode, -1, 3, net);
	tsynth_register_ctl(mod_num, S(106), "", 0, 256, 0, 0, &d->noise, -1, 3, net);
	tsynth_register_ctl(mod_num, S(96), "", 0, 32768, 32768, 0, &d->osc2_volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(97), S(7), 0, 6, 0, 1, &d->osc2_mode, -1, 0, net);
	tsynth_register_ctl(mod_num, S(98), "", 0, 32768, 0, 0, &d->osc2_phase, -1, 0, net);
}

// Resets every voice to stopped and free, seeds the random sources, and copies the initial drawn
// waveform. It also builds the output-gain smoothing coefficients, the own-rate resampler and the
// window; ag_close removes the last two.
int64_t ag_init(int mod_num, analog_gen_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	d->net = net;
	for (int i = 0; i < ANALOG_GEN_VOICES; i++) {
		analog_gen_voice* v = &d->voices[i];
		v->playing = 0;
		v->note_id = -1;
		v->fresh = 1;
		// Every oscillator its own noise sequence, from its own clock reading.
		v->osc[0].noise_state = (int32_t)(otime_ms() + (uint32_t)pseudo_random() + 3u * (uint32_t)mod_num);
		// The extra 7 keeps the second oscillator's seed apart from the first one's.
		v->osc[1].noise_state = (int32_t)(otime_ms() + (uint32_t)pseudo_random() + 3u * (uint32_t)mod_num + 7u);
	}
	d->idle = 1;
	d->noise_table = tsynth_get_noise_table();
	memcpy(d->wave, tsynth_initial_drawn_wave, sizeof(d->wave));
	d->freq_table = tsynth_freq_table;
	d->half_sine = half_sine_table;
	d->noise_seed = otime_ms() + (uint32_t)pseudo_random() + 11u;
	d->phase_seed = otime_ms() + (uint32_t)pseudo_random() + 22u;
	// One-pole coefficient for a 100 Hz corner, a = exp(-2π·100/rate). At a 44100 Hz network rate
	// a ≈ 0.986. mix_channel runs two such poles in cascade on each output gain.
	float a = (float)exp(-2.0 * M_PI * (double)(100.0f / (float)net->sampling_freq));
	d->gain_a = a;
	d->gain_b = 1.0f - a;
	tsynth_get_temp_buf(mod_num, net, 0);
	// The resampler lets the voices compute at ANALOG_GEN_RATE. ag_clean resets it and ag_close
	// removes it.
	d->rs = tsynth_own_rate_new(mod_num, ANALOG_GEN_RATE, net);
	tsynth_module_window_open(tsynth_analog_generator, mod_num, d, net);
	return 1;
}

// Runs after setup, so a saved drawn waveform replaces the initial one. Until the options chunk is
// fetched or created here, d->options is null, which is why ag_set_global_ctl checks it.
int64_t ag_setup_finished(int mod_num, analog_gen_data* d, tsynth_net* net)
{
	tsynth_drawn_wave_load(mod_num, net, d->wave, &d->wave_changed);
	d->options = (analog_gen_options*)tsynth_get_or_new_chunk(mod_num, 1, ANALOG_GEN_OPTIONS, nullptr, 1, net);
	return 1;
}

// Writes the waveform only when something set wave_changed, so an unedited waveform adds nothing
// to the saved project.
int64_t ag_before_save(int mod_num, analog_gen_data* d, tsynth_net* net)
{
	if (d->wave_changed) tsynth_drawn_wave_save(mod_num, net, d->wave);
	return 1;
}

// Stops every voice at once with no release, and marks the module idle so per-note events are
// ignored until the next note-on.
int64_t ag_clean(analog_gen_data* d)
{
	for (auto& v : d->voices) {
		v.playing = 0;
		v.note_id = -1;
		v.fresh = 1;
	}
	d->idle = 1;
	tsynth_resampler_reset(d->rs);
	return 1;
}

int64_t ag_close(int mod_num, analog_gen_data* d, tsynth_net* net)
{
	tsynth_module_window_close(tsynth_analog_generator, mod_num, d, net);
	d->noise_table = nullptr;
	tsynth_resampler_remove(d->rs);
	d->rs = nullptr;
	return 1;
}

// --- Events ---------------------------------------------------------------------

int64_t ag_note_on(tsynth_event* ev, tsynth_net* net, analog_gen_data* d)
{
	const analog_gen_options* o = analog_gen_opts(d);
	// While idle no voice can hold the id, so the search is skipped.
	if (!d->idle) {
		// A second note-on with the same id releases the first note.
		analog_gen_voice* old = tsynth_find_voice(d->voices, ANALOG_GEN_VOICES, ev->id);
		if (old) {
			if (d->sustain) old->amp_gate = 0;
			// The filter gate closes here only in filter-envelope mode 2, and only when host_value
			// is above 0x01070302. Otherwise the released note's filter envelope stays open.
			if (d->f_envelope == 2 && net->host_value > 0x01070302) old->filter_gate = 0;
			// Freeing the id makes later events with this id reach only the new voice.
			old->note_id = -1;
		}
	}
	const int n = tsynth_choose_voice(d->voices, polyphony(d), d->next_voice, d->idle != 0);
	// The chosen index is kept and passed back on the next note-on.
	d->next_voice = n;
	analog_gen_voice* v = &d->voices[n];
	analog_gen_osc* o1 = &v->osc[0];
	analog_gen_osc* o2 = &v->osc[1];

	analog_gen_set_osc_step(o, d->freq_table, v, 0, ev->pitch);
	// The second oscillator starts in unison. run_oscillators recomputes its step whenever osc2 is
	// not 1000.
	o2->step = o1->step;
	o2->pitch = o1->pitch;

	// A stopped voice starts clean, with new_note snapping its output gains. A voice that has
	// already rendered is being stolen: 0x8000 starts a fade of its last sample, which drops by
	// 1024 per frame, so it lasts 32 frames. True-zero envelopes with attack 0 skip that fade. A
	// voice stolen before it ever rendered needs no fade.
	if (!v->playing) {
		v->fresh = 1;
		v->crossfade = 0;
		v->new_note = 1;
	} else if (!v->fresh && !(o->b[AG_OPT_TRUE_ZERO_ENV] && d->attack == 0)) {
		v->crossfade = 0x8000;
		v->crossfade_value = v->last_sample;
	} else {
		v->fresh = 1;
		v->crossfade = 0;
	}

	const bool random = o->b[AG_OPT_RANDOM_PHASE] != 0;
	const bool retain = o->b[AG_OPT_RETAIN_PHASE] != 0;
	if (random) {
		int r1 = pseudo_random_seeded(&d->phase_seed);
		int r2 = pseudo_random_seeded(&d->phase_seed);
		// Two 16-bit-range draws make one wide phase: r1 + r2·65536.
		o1->phase = (int64_t)r1 + (int64_t)r2 * 65536;
	} else if (!retain) {
		o1->phase = 0;
	}
	o1->target_pitch = o1->pitch;
	o1->pitch_step = 0;
	if (random) {
		int r1 = pseudo_random_seeded(&d->phase_seed);
		int r2 = pseudo_random_seeded(&d->phase_seed);
		o2->phase = (int64_t)r1 + (int64_t)r2 * 65536;
	} else if (!retain) {
		// The second oscillator's start phase comes from the controller. For example, osc2_phase
		// 16384 gives 2^30 before the waveform's shift.
		o2->phase = ((int64_t)d->osc2_phase * 65536) >> analog_gen_phase_shift(d->waveform);
	}
	// Filtered-noise history is cleared only when analog_gen_noise_flag has bit value 2 set for
	// the waveform.
	if (analog_gen_noise_flag(d->waveform) & 2) {
		memset(o1->noise_f, 0, sizeof(o1->noise_f));
		memset(o2->noise_f, 0, sizeof(o2->noise_f));
	}

	// Both envelopes restart from zero with their gates open. The block positions are zeroed so
	// glide steps and filter blocks line up with the note start.
	v->amp_level = 0;
	v->amp_gate = 1;
	v->filter_level = 0;
	v->filter_gate = 1;
	v->osc_block_pos = 0;
	v->filter_block_pos = 0;
	memset(v->stage, 0, sizeof(v->stage));
	v->playing = 1;
	v->filter_reset = 1;
	// Neutral per-voice values: volume 256 multiplies by 1 in render_voice, and panning 128 adds
	// no offset. A local_waveform of -1 makes ag_sample_offset use the global waveform. Cutoff and
	// resonance start at their controllers' maxima.
	v->local_volume = 256;
	v->local_waveform = -1;
	v->local_panning = 128;
	v->local_duty = -1;
	v->local_filter = -1;
	v->local_cutoff = 14000;
	v->local_resonance = 1530;
	v->note_id = ev->id;
	v->velocity = ev->velocity;
	// render_voices sets idle again once no voice plays.
	d->idle = 0;
	return 1;
}

int64_t ag_set_pitch(tsynth_event* ev, analog_gen_data* d)
{
	if (d->idle) return 0;
	analog_gen_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (!v) return 1;
	analog_gen_osc* o1 = &v->osc[0];
	v->velocity = ev->velocity;
	o1->target_pitch = ev->pitch;
	// The glide covers the distance in 12 per-block steps unless the no-smooth option makes it one
	// jump. For example, 1000 to 1600 moves 50 per block. A distance under 12 divides to 0, which
	// is forced to ±1 so the glide still moves.
	int64_t step = (int64_t)ev->pitch - o1->pitch;
	if (!analog_gen_opts(d)->b[AG_OPT_NO_SMOOTH_FREQ]) step /= 12;
	if (step == 0) step = ev->pitch > o1->pitch ? 1 : -1;
	o1->pitch_step = sat32(step);
	return 1;
}

int64_t ag_set_velocity(tsynth_event* ev, analog_gen_data* d)
{
	if (d->idle) return 0;
	analog_gen_voice* v = tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) v->velocity = ev->velocity;
	return 1;
}

int64_t ag_sample_offset(tsynth_event* ev, analog_gen_data* d)
{
	if (d->idle) return 0;
	const analog_gen_options* o = analog_gen_opts(d);
	// Keeping or randomising the phase takes priority over an explicit sample offset.
	if (o->b[AG_OPT_RETAIN_PHASE] || o->b[AG_OPT_RANDOM_PHASE]) return 1;
	const uint32_t x = (uint32_t)ev->value;
	for (auto& v : d->voices) {
		if (v.note_id != ev->id) continue;
		int s = analog_gen_phase_shift(v.local_waveform >= 0 ? v.local_waveform : d->waveform);
		// The offset goes into the upper 16 bits and is then shifted right by the waveform's phase
		// shift. For the second oscillator, osc2_phase is added and the sum wraps at 15 bits. For
		// example, 0x1000 + 0x7000 wraps to phase 0.
		v.osc[0].phase = (int32_t)(x << 16) >> s;
		v.osc[1].phase = (int32_t)(((x + (uint32_t)d->osc2_phase) & 0x7fff) << 16) >> s;
	}
	return 1;
}

int64_t ag_note_off(tsynth_event* ev, analog_gen_data* d)
{
	if (d->idle) return 0;
	analog_gen_voice* v = tsynth_find_voice(d->voices, ANALOG_GEN_VOICES, ev->id);
	if (v) {
		// Without Sustain a note is one-shot and ignores its note-off.
		if (d->sustain) v->amp_gate = 0;
		// Filter envelopes in modes 0 and 1 ignore note-off.
		if (d->f_envelope == 2) v->filter_gate = 0;
	}
	return 1;
}

// Unlike ag_note_off, this closes both gates regardless of Sustain or filter mode. Voices then
// release and stop when their level passes below zero.
int64_t ag_all_notes_off(analog_gen_data* d)
{
	for (auto& v : d->voices) {
		v.note_id = -1;
		v.amp_gate = 0;
		v.filter_gate = 0;
	}
	return 1;
}

int64_t ag_set_global_ctl(tsynth_event* ev, analog_gen_data* d)
{
	if (ev->ctl_num < AG_HIDDEN_FIRST || ev->ctl_num > AG_HIDDEN_LAST) return 0;
	analog_gen_options* o = d->options;
	// Before setup has finished there is no options chunk, and the value is dropped.
	if (!o) return 1;
	const int n = AG_HIDDEN_LAST - ev->ctl_num;
	const bool on = ev->ctl_val != 0;
	// Byte 6 is stored inverted: the menu shows "Smooth frequency change".
	o->b[n] = (uint8_t)(n == AG_OPT_NO_SMOOTH_FREQ ? !on : on);
	// Turning an option on clears the options it excludes. Turning one off changes nothing else.
	if (on) {
		if (n == AG_OPT_FILTER_NOTE_FREQ) {
			o->b[AG_OPT_FILTER_FREQ_PER_KEY] = 0;
			o->b[AG_OPT_FILTER_FREQ_PER_KEY_REV] = 0;
		}
		if (n == AG_OPT_RETAIN_PHASE) o->b[AG_OPT_RANDOM_PHASE] = 0;
		if (n == AG_OPT_RANDOM_PHASE) o->b[AG_OPT_RETAIN_PHASE] = 0;
	}
	return 1;
}

int64_t ag_set_local_ctl(tsynth_event* ev, analog_gen_data* d)
{
	// With no matching voice, or while idle, the event falls through to the option handling below.
	analog_gen_voice* v = d->idle ? nullptr : tsynth_find_voice(d->voices, polyphony(d), ev->id);
	if (v) {
		// Values are capped at 32768, then scaled to each controller's range: volume 32768>>7 =
		// 256, panning 16384>>7 = 128, duty 32768>>5 = 1024, cutoff 16384 gives 7000, and
		// resonance 32768 gives 1530. The largest product, 32768·14000, still fits in 32 bits.
		const int val = ev->ctl_val < 32768 ? ev->ctl_val : 32768;
		switch (ev->ctl_num) {
		case 0: v->local_volume = val >> 7; return 1;
		case 1: v->local_waveform = val < 16 ? val : 16; return 1;
		case 2: v->local_panning = val >> 7; return 1;
		case 7: v->local_duty = val >> 5; return 1;
		case 9: v->local_filter = val < 8 ? val : 8; return 1;
		case 10: v->local_cutoff = val * 14000 >> 15; return 1;
		case 11: v->local_resonance = val * 1530 >> 15; return 1;
		default: break;
		}
	}
	// Local controllers not listed above reach the option handler, so options can also arrive as
	// local events.
	return ag_set_global_ctl(ev, d);
}

// --- Render -----------------------------------------------------------------------

void run_oscillators(analog_gen_data* d, analog_gen_voice* v, float* buf, int frames, bool silent, bool first_run)
{
	const analog_gen_options* o = analog_gen_opts(d);
	analog_gen_osc* o1 = &v->osc[0];
	analog_gen_osc* o2 = &v->osc[1];
	// Each chunk stops at the next ANALOG_GEN_BLOCK boundary, so glide steps land only at block
	// starts.
	for (int pos = 0; pos < frames;) {
		const int bp = v->osc_block_pos;
		int run = ANALOG_GEN_BLOCK - bp;
		if (run > frames - pos) run = frames - pos;
		if (bp == 0 && o1->pitch != o1->target_pitch) {
			// Glide: one pitch step per block, landing on the target.
			const int ps = o1->pitch_step;
			int64_t np = (int64_t)o1->pitch + ps;
			// The step is clamped so the glide lands exactly on the target and never passes it.
			if (ps == 0 || (ps > 0 && np > o1->target_pitch) || (ps < 0 && np < o1->target_pitch))
				np = o1->target_pitch;
			analog_gen_set_osc_step(o, d->freq_table, v, 0, (int)np);
			o2->step = o1->step;
			o2->pitch = o1->pitch;
		}
		analog_gen_render_osc(d, v, 0, silent, 0, buf + pos, run);
		if (d->osc2 == 1000) {
			// The second oscillator's phase keeps running while it is unused, so re-enabling
			// detune continues its phase.
			o2->phase = (int64_t)((uint64_t)o2->phase + (uint64_t)run * (uint64_t)o2->step);
		} else {
			// Each controller unit away from 1000 moves the pitch value by 4. For example, osc2
			// 1100 gives the first pitch minus 400.
			analog_gen_set_osc_step(o, d->freq_table, v, 1, sat32((int64_t)o1->pitch + (1000 - d->osc2) * 4));
			analog_gen_combine_osc2(d, v, buf + pos, run, first_run, silent);
		}
		// The mask wraps the position to 0 at a block end, which needs ANALOG_GEN_BLOCK to be a
		// power of two.
		v->osc_block_pos = (bp + run) & (ANALOG_GEN_BLOCK - 1);
		pos += run;
		// Only the first chunk of a new note's first render is marked first_run.
		first_run = false;
	}
}

void add_noise(analog_gen_data* d, float* buf, int frames)
{
	uint32_t s = d->noise_seed;
	const int n = d->noise;
	for (int i = 0; i < frames; i++) {
		// A 32-bit linear congruential step, wrapping by unsigned arithmetic. Its top 16 bits are
		// a signed value in -32768..32767, so noise 256 gives about ±1.0. The seed is shared, so
		// each voice reads a different stretch of the sequence.
		s = s * 196314165u + 907633515u;
		buf[i] += (float)(((int32_t)s >> 16) * n / 256) * INV_32768;
	}
	d->noise_seed = s;
}

// Gain of an envelope level, 0..1.
inline float level_gain(int32_t level, bool expo)
{
	// 0x2000000 >> 10 is 32768, a gain of 1.0. The exponential curve squares the fraction, so a
	// half level gives 0.25.
	int32_t g = level >> 10;
	if (expo) g = g * g >> 15;
	return (float)g * INV_32768;
}

void amp_envelope(analog_gen_data* d, analog_gen_voice* v, float* buf, int frames)
{
	const analog_gen_options* o = analog_gen_opts(d);
	int a = d->attack, r = d->release;
	analog_gen_scale_env_times(o->b[AG_OPT_VOL_ENV_PER_KEY], v->osc[0].pitch, &a, &r);
	const int32_t up = analog_gen_env_step(a);
	const int32_t down = analog_gen_env_step(r);
	const bool sustain = d->sustain != 0;
	const bool expo = d->exp_env != 0;
	int32_t level = v->amp_level;
	// True-zero envelopes handle zero times exactly. An attack of 0 jumps to full level, and
	// without Sustain it closes the gate at once, going straight to silence when release is also
	// 0. A closed gate with release 0 drops straight to 0.
	if (o->b[AG_OPT_TRUE_ZERO_ENV]) {
		if (d->attack == 0 && v->amp_gate) {
			level = ANALOG_GEN_FULL_LEVEL;
			if (!sustain) {
				v->amp_gate = 0;
				if (d->release == 0) level = 0;
			}
		} else if (!v->amp_gate && d->release == 0) {
			level = 0;
		}
	}
	int i = 0;
	if (v->amp_gate) {
		// A held voice at full level leaves the buffer untouched.
		if (level >= ANALOG_GEN_FULL_LEVEL) {
			v->amp_level = ANALOG_GEN_FULL_LEVEL;
			return;   // sustain: full gain
		}
		for (; i < frames; i++) {
			buf[i] *= level_gain(level, expo);
			level += up;
			if (level > 0x1ffffff) {
				level = ANALOG_GEN_FULL_LEVEL;
				// Sample i is already scaled, so the release below continues from the next one.
				// Without Sustain the note moves straight into release within this same call.
				i++;
				if (sustain) {
					v->amp_level = level;
					return;
				}
				v->amp_gate = 0;
				break;
			}
		}
		if (v->amp_gate) {
			v->amp_level = level;
			return;
		}
	}
	for (; i < frames; i++) {
		buf[i] *= level_gain(level, expo);
		level -= down;
		// Samples after the level drops below zero are zeroed and the voice stops. render_voice
		// then frees its id.
		if (level < 0) {
			for (int j = i + 1; j < frames; j++) buf[j] = 0.0f;
			v->playing = 0;
			level = 0;
			break;
		}
	}
	v->amp_level = level;
}

// One output channel of a voice; true when it may be audible.
bool mix_channel(const analog_gen_data* d, const float* src, float* dst, int frames, int gain, float* sm, bool write)
{
	const float t = (float)gain * INV_32768;
	// When the smoothed gain is more than one 15-bit step from the target, the two poles move it
	// toward the target every sample. This returns true even for a target of 0, because the fade
	// is still audible.
	if (fabsf(sm[1] - t) > INV_32768) {
		const float a = d->gain_a, b = d->gain_b;
		float s1 = sm[0], s2 = sm[1];
		for (int i = 0; i < frames; i++) {
			s1 = a * s1 + b * t;
			s2 = a * s2 + b * s1;
			if (write)
				dst[i] = src[i] * s2;
			else
				dst[i] += src[i] * s2;
		}
		sm[0] = s1;
		sm[1] = s2;
		return true;
	}
	// A settled gain of 0 adds nothing, and only write mode has to clear dst.
	if (gain == 0) {
		if (write) memset(dst, 0, (size_t)frames * sizeof(float));
		return false;
	}
	if (gain == 32768) {
		// The first voice can render in place, with dst equal to src, so the copy is skipped then.
		if (!write)
			for (int i = 0; i < frames; i++) dst[i] += src[i];
		else if (dst != src)
			memcpy(dst, src, (size_t)frames * sizeof(float));
		return true;
	}
	if (write)
		for (int i = 0; i < frames; i++) dst[i] = src[i] * t;
	else
		for (int i = 0; i < frames; i++) dst[i] += src[i] * t;
	return true;
}

// Renders one playing voice into buf (the last output channel for the first
// voice, else a temporary buffer) and mixes it into the outputs; true when its
// output gains were not all zero.
bool render_voice(analog_gen_data* d, analog_gen_voice* v, float* buf, int frames, float* const* out, int outs,
	bool first)
{
	const analog_gen_options* o = analog_gen_opts(d);
	const bool new_note = v->new_note != 0;
	v->new_note = 0;
	const int pitch = v->osc[0].pitch;
	int vol = d->volume * v->local_volume / 256;
	if (o->b[AG_OPT_VOL_PER_KEY]) vol = vol * key_scale(pitch) / 256;
	// High-note guard: the oscillators would alias above about 11 kHz.
	bool silent = false;
	// Below 1701 the voice is muted. From there up to 9999 volume ramps linearly: pitch 5850 gives
	// (5850-1700)·vol/8300 = vol/2.
	if (pitch < 1701) {
		silent = true;
		vol = 0;
	} else if (pitch <= 9999) {
		vol = (pitch - 1700) * vol / 8300;
	}

	// The order is fixed: oscillators, noise, filter, then amplitude envelope.
	run_oscillators(d, v, buf, frames, silent, new_note);
	if (d->noise) add_noise(d, buf, frames);
	analog_gen_filter(d, v, buf, frames);
	amp_envelope(d, v, buf, frames);
	if (!v->playing) v->note_id = -1;

	if (frames > 0 && v->crossfade) {
		// The cut-off note's last sample fades out over 32 frames.
		int c = v->crossfade;
		// The loop runs while c ≥ 0, so from 0x8000 it covers 33 frames with the last adding
		// nothing. A fade cut by the block end carries on in the next call.
		for (int j = 0; j < frames && c >= 0; j++, c -= 1024) buf[j] += v->crossfade_value * (float)c * INV_32768;
		v->crossfade = c < 0 ? 0 : c;
	}
	// This sample seeds the crossfade if the voice is stolen later. Clearing fresh makes such a
	// steal fade.
	if (frames > 0) v->last_sample = buf[frames - 1];
	v->fresh = 0;

	// Global and local panning add up around 128. For example, p = 64 halves the right gain
	// (g·64>>7), and any p outside 0..256 mutes one side.
	const int p = v->local_panning - 128 + d->panning;
	// Volume 256 with velocity 256 gives 32768.
	const int g = vol * v->velocity / 2;   // 32768 = unity
	int gain[2] = { g, g };
	if (p < 0)
		gain[1] = 0;
	else if (p > 256)
		gain[0] = 0;
	else if (p < 128)
		gain[1] = g * p >> 7;
	else
		gain[0] = g * (256 - p) >> 7;
	if (new_note) {
		// A new note starts at its own gain rather than ramping from the previous note's.
		for (int ch = 0; ch < 2; ch++) v->gain_smooth[ch][0] = v->gain_smooth[ch][1] = (float)gain[ch] * INV_32768;
	}
	// Channel 0 first: for the first voice buf is the last channel's buffer.
	bool audible = false;
	// With one output only gain[0], the left-side gain, is used.
	for (int ch = 0; ch < outs; ch++)
		audible |= mix_channel(d, buf, out[ch], frames, gain[ch], v->gain_smooth[ch], first);
	return audible;
}

// The playing voices over frames (at most one temporary buffer long) into out;
// 0 no voice, 1 written, 2 silence written.
int render_voices(analog_gen_data* d, float* const* out, int outs, int frames, float* temp)
{
	const int P = polyphony(d);
	// Idle stays set only if none of the first P voices is playing. Voices beyond P are not
	// rendered.
	d->idle = 1;
	bool first = true, audible = false;
	for (int i = 0; i < P; i++) {
		analog_gen_voice* v = &d->voices[i];
		if (!v->playing) continue;
		d->idle = 0;
		// Later voices render into temp and are added onto the outputs, which the first voice has
		// already written.
		float* buf = first ? out[outs - 1] : temp;
		audible |= render_voice(d, v, buf, frames, out, outs, first);
		first = false;
	}
	if (first) return TSYNTH_RENDER_NOTHING;
	return audible ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_SILENCE;
}

int64_t ag_render(int mod_num, analog_gen_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	// The output count follows the mode each render.
	const int want = (d->mode == 1 || d->mode == 3) ? 1 : 2;
	if (m->output_num != want) tsynth_set_number_of_outputs(want, mod_num, net);
	const int outs = clamp_int(m->output_num, 1, 2);
	if (!m->channels_out[0] || (outs == 2 && !m->channels_out[1])) return 0;
	auto part = [](float** out, int outs, int n, float* temp, void* user) {
		return render_voices((analog_gen_data*)user, out, outs, n, temp);
	};
	// The capture-free lambda passes d through the user pointer, and the own-rate wrapper calls it
	// for each part of the block.
	return tsynth_render_own_rate(mod_num, d->rs, outs, part, d, net);
}

}  // namespace

int64_t tsynth_analog_generator(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// These queries need no instance data, so they are answered before the data guard.
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(analog_gen_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Analog generator";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Virtual Analog Generator.\nSounds better at a sample rate of 44100Hz\n"
			"Local controllers: Volume, Waveform, Panning, Duty cycle, Filter type, Filter freq, Filter resonance",
			"Этот модуль в отличие от Generator дает более мягкое и естественное звучание. "
			"Цена качества - требовательность к ресурсам.\nЗвучит лучше на частоте дискретизации 44100Гц.\n"
			"Локальные контроллеры: Громкость, Форма волны, Панорама, Коэф.заполнения, Фильтр, Ф.частота, "
			"Ф.резонанс");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#AEFF00";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	analog_gen_data* d = (analog_gen_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return ag_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return ag_setup_finished(mod_num, d, net);
	case TSYNTH_CMD_BEFORE_SAVE: return ag_before_save(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return ag_clean(d);
	case TSYNTH_CMD_RENDER: return ag_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return ag_note_on(ev, net, d);
	case TSYNTH_CMD_SET_PITCH: return ag_set_pitch(ev, d);
	case TSYNTH_CMD_SET_VELOCITY: return ag_set_velocity(ev, d);
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return ag_sample_offset(ev, d);
	case TSYNTH_CMD_NOTE_OFF: return ag_note_off(ev, d);
	case TSYNTH_CMD_ALL_NOTES_OFF: return ag_all_notes_off(d);
	case TSYNTH_CMD_SET_LOCAL_CTL: return ag_set_local_ctl(ev, d);
	case TSYNTH_CMD_SET_GLOBAL_CTL: return ag_set_global_ctl(ev, d);
	case TSYNTH_CMD_CLOSE: return ag_close(mod_num, d, net);
	// The drawn waveform is exchanged through the shared helper, which also sets wave_changed on
	// write.
	case TSYNTH_CMD_READ_DATA: return tsynth_drawn_wave_data(ev, d->wave, &d->wave_changed, false);
	case TSYNTH_CMD_WRITE_DATA: return tsynth_drawn_wave_data(ev, d->wave, &d->wave_changed, true);
	default: return 0;
	}
}

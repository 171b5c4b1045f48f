// ADSR: one attack-decay-sustain-release envelope as a module. As a generator
// it outputs the envelope itself (0..1 times Volume), a modulation signal to be
// turned into controller moves by Sound2Ctl; as an amplitude modulator it
// multiplies its mono or stereo input by the envelope. Notes start and stop it
// (first/last of the held notes, or every note), or its State controller does.
#include "synth/modules/adsr.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/envelope.h"
#include "synth/strings.h"
#include <algorithm>

// Bit of adsr_data::changed. copy_ctl sets it for C_MODE, TSYNTH_CMD_CLEAR_FLAGS sets it, and init
// sets all bits. apply_mode then changes the channel counts and clears it.
#define ADSR_CHANGED_MODE 1u   // the channel mode must be applied
#define ADSR_SHOW_FREQ 2       // display flag of the time controllers

// Event controller numbers are compared with these values in copy_ctl and adsr_set_ctl.
// register_ctls registers the controllers in this same order.
enum { C_VOLUME, C_ATTACK, C_DECAY, C_SUSTAIN, C_RELEASE, C_ATTACK_CURVE, C_DECAY_CURVE, C_RELEASE_CURVE,
	C_SUSTAIN_MODE, C_PEDAL, C_STATE, C_ON_NOTE_ON, C_ON_NOTE_OFF, C_MODE, C_SMOOTH, ADSR_CTLS };

namespace {

// The storage is sized for ADSR_CTLS before registering. Only the three times (0..10000, default
// 100) get the ADSR_SHOW_FREQ display flag.
void register_ctls(int mod_num, adsr_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, ADSR_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 32768, 32768, 0, &d->volume, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(77), S(59), 0, 10000, 100, 0, &d->attack, -1, 1, net);
	tsynth_set_ctl_flags(mod_num, c, ADSR_SHOW_FREQ, net);
	c = tsynth_register_ctl(mod_num, S(78), S(59), 0, 10000, 100, 0, &d->decay, -1, 1, net);
	tsynth_set_ctl_flags(mod_num, c, ADSR_SHOW_FREQ, net);
	tsynth_register_ctl(mod_num, S(84), "", 0, 32768, 16384, 0, &d->sustain, -1, 1, net);
	c = tsynth_register_ctl(mod_num, S(79), S(59), 0, 10000, 100, 0, &d->release, -1, 1, net);
	tsynth_set_ctl_flags(mod_num, c, ADSR_SHOW_FREQ, net);
	tsynth_register_ctl(mod_num, S(396), S(41), 0, ENV_CURVES - 1, 0, 1, &d->attack_curve, -1, 2, net);
	tsynth_register_ctl(mod_num, S(397), S(41), 0, ENV_CURVES - 1, 0, 1, &d->decay_curve, -1, 2, net);
	tsynth_register_ctl(mod_num, S(398), S(41), 0, ENV_CURVES - 1, 0, 1, &d->release_curve, -1, 2, net);
	tsynth_register_ctl(mod_num, S(82), S(46), 0, 2, 1, 1, &d->sustain_mode, -1, 3, net);
	tsynth_register_ctl(mod_num, S(83), S(0), 0, 1, 0, 1, &d->pedal, -1, 3, net);
	tsynth_register_ctl(mod_num, S(399), S(40), 0, 1, 0, 1, &d->state, -1, 4, net);
	tsynth_register_ctl(mod_num, S(400), S(43), 0, 2, 1, 1, &d->on_note_on, -1, 5, net);
	tsynth_register_ctl(mod_num, S(401), S(44), 0, 2, 1, 1, &d->on_note_off, -1, 5, net);
	tsynth_register_ctl(mod_num, S(81), S(42), 0, 2, 0, 1, &d->mode, -1, 5, net);
	tsynth_register_ctl(mod_num, S(402), S(45), 0, 3, 2, 1, &d->smooth, -1, 5, net);
}

// Controller `ctl` into the envelope. Values loaded from a file may be anything:
// they are held to the controllers' ranges here.
void copy_ctl(adsr_data* d, int ctl)
{
	tsynth_envelope* e = &d->env;
	auto curve = [](int32_t v) { return (int8_t)std::clamp(v, 0, ENV_CURVES - 1); };
	switch (ctl) {
	case C_VOLUME: e->volume = std::clamp(d->volume, 0, 32768); break;
	// Only the three time controllers set recalc. Volume, sustain and curve changes are written
	// straight into the envelope.
	case C_ATTACK: e->attack = std::clamp(d->attack, 0, 10000); e->recalc = 1; break;
	case C_DECAY: e->decay = std::clamp(d->decay, 0, 10000); e->recalc = 1; break;
	case C_SUSTAIN: e->sustain = std::clamp(d->sustain, 0, 32768); break;
	case C_RELEASE: e->release = std::clamp(d->release, 0, 10000); e->recalc = 1; break;
	case C_ATTACK_CURVE: e->attack_curve = curve(d->attack_curve); break;
	case C_DECAY_CURVE: e->decay_curve = curve(d->decay_curve); break;
	case C_RELEASE_CURVE: e->release_curve = curve(d->release_curve); break;
	case C_SUSTAIN_MODE: e->sustain_mode = (int8_t)std::clamp(d->sustain_mode, 0, 2); break;
	case C_PEDAL: e->pedal = d->pedal ? 1 : 0; break;
	case C_SMOOTH: e->smooth_mode = (int8_t)std::clamp(d->smooth, 0, 3); break;
	// The mode is not applied here, because it changes the module's channel counts. It waits for
	// the flag to be seen at the next setup_finished or render. State, on-note-on and on-note-off
	// fall to default: they are read from d directly.
	case C_MODE: d->changed |= ADSR_CHANGED_MODE; break;
	default: break;
	}
}

// Generator and mono modulator: one channel in and out; stereo modulator: two.
void apply_mode(int mod_num, adsr_data* d, tsynth_net* net)
{
	// Example: mode 2 (stereo modulator) wants 2 channels, while modes 0 and 1 want 1. Outputs and
	// inputs are always set to the same count, and only when the output count differs.
	int want = d->mode == 2 ? 2 : 1;
	if (tsynth_get_number_of_outputs(mod_num, net) != want) {
		tsynth_set_number_of_outputs(want, mod_num, net);
		tsynth_set_number_of_inputs(want, mod_num, net);
	}
	d->changed = 0;
}

// Restarts the envelope before the gate is set, and keeps d->state in step with the gate.
// values_counter is raised because d->state changed here rather than through a controller event.
void start(int mod_num, adsr_data* d, tsynth_net* net)
{
	env_restart_keep_gate(&d->env);
	d->state = 1;
	d->env.gate = 1;
	net->mods[mod_num].values_counter++;
}

void stop(int mod_num, adsr_data* d, tsynth_net* net)
{
	// The envelope enters its release at the next render.
	d->state = 0;
	d->env.gate = 0;
	net->mods[mod_num].values_counter++;
}

// -1 marks a free slot, and held_num counts the slots that are not free.
void forget_notes(adsr_data* d)
{
	for (int i = 0; i < ADSR_HELD; i++) d->held[i] = -1;
	d->held_num = 0;
}

// All changed bits are set, so the first setup_finished applies the mode.
int64_t adsr_init(int mod_num, adsr_data* d, tsynth_net* net)
{
	env_init(&d->env, 0, net->sampling_freq);
	register_ctls(mod_num, d, net);
	forget_notes(d);
	d->changed = ~0u;
	tsynth_module_window_open(tsynth_adsr, mod_num, d, net);
	return 1;
}

// Every controller is copied and clamped. The envelope is then reset to silence, with the gate
// taken from the loaded state. The volume smoothers are preset to the target so they start without
// a ramp. A state saved as 1 starts the envelope at once.
int64_t adsr_setup_finished(int mod_num, adsr_data* d, tsynth_net* net)
{
	if (d->changed & ADSR_CHANGED_MODE) apply_mode(mod_num, d, net);
	for (int c = 0; c < ADSR_CTLS; c++) copy_ctl(d, c);
	d->changed = 0;   // the mode was just applied
	tsynth_envelope* e = &d->env;
	e->start_level = 0;
	e->last = 0.0f;
	e->stage = 0;
	e->active = 0;
	e->gate = d->state != 0;
	e->vol_smooth[0] = e->vol_smooth[1] = (float)e->volume / 32768.0f;
	if (d->state) start(mod_num, d, net);
	return 1;
}

// Silences the envelope and forgets held notes, but leaves d->state and the gate as they were.
int64_t adsr_clean(adsr_data* d)
{
	tsynth_envelope* e = &d->env;
	e->start_level = 0;
	e->last = 0.0f;
	e->stage = 0;
	e->active = 0;
	forget_notes(d);
	e->vol_smooth[0] = e->vol_smooth[1] = (float)e->volume / 32768.0f;
	return 1;
}

// Example with on_note_on 1: id 5 with nothing held goes to held[0], held_num becomes 1, and the
// envelope starts. Then id 7 takes a free slot and held_num becomes 2, with no restart. A repeated
// id 5 is found again and counts as tracked, but held_num stays 2.
int64_t adsr_note_on(int mod_num, const tsynth_event* ev, adsr_data* d, tsynth_net* net)
{
	// An id of -1 (no id) cannot be told from a free slot: such a note is not tracked.
	bool tracked = false;
	int32_t* end = d->held + ADSR_HELD;
	if (ev->id != -1) {
		// With held_num 0 every slot is -1, so slot 0 can be taken directly.
		if (d->held_num == 0) {
			d->held[0] = ev->id;
			d->held_num = 1;
			tracked = true;
		} else if (std::find(d->held, end, ev->id) != end) {
			tracked = true;
		} else {
			int32_t* slot = std::find(d->held, end, -1);
			// With all ADSR_HELD slots used, the note stays untracked and cannot start the
			// envelope in first-note mode.
			if (slot != end) {
				*slot = ev->id;
				d->held_num++;
				tracked = true;
			}
		}
	}
	// on_note_on 2 starts on every note and 0 never starts. In mode 1, a repeated note-on of the
	// only held id also restarts.
	if (d->on_note_on == 2 || (d->on_note_on == 1 && tracked && d->held_num == 1)) start(mod_num, d, net);
	return 1;
}

int64_t adsr_note_off(int mod_num, const tsynth_event* ev, adsr_data* d, tsynth_net* net)
{
	if (d->held_num > 0 && ev->id != -1) {
		int32_t* slot = std::find(d->held, d->held + ADSR_HELD, ev->id);
		if (slot != d->held + ADSR_HELD) {
			*slot = -1;
			d->held_num--;
		}
	}
	// In mode 1, any note-off while nothing is tracked also stops the envelope, including one
	// without an id.
	if (d->on_note_off == 2 || (d->on_note_off == 1 && d->held_num == 0)) stop(mod_num, d, net);
	return 1;
}

int64_t adsr_all_notes_off(int mod_num, adsr_data* d, tsynth_net* net)
{
	// When note-offs never stop the envelope, the held list is kept as well.
	if (d->on_note_off == 0) return 1;
	stop(mod_num, d, net);
	forget_notes(d);
	return 1;
}

int64_t adsr_set_ctl(int mod_num, tsynth_event* ev, adsr_data* d, tsynth_net* net)
{
	tsynth_set_ctl_from_event(&net->mods[mod_num], ev);
	// The event's value has already been stored into d. Only State needs more than copying into
	// the envelope.
	if (ev->ctl_num != C_STATE) {
		copy_ctl(d, ev->ctl_num);
		return 1;
	}
	tsynth_envelope* e = &d->env;
	// A State equal to the gate is not a change, except that setting 1 revives an envelope that
	// has ended.
	if (d->state == e->gate) {
		// Started again while still held: only an envelope that has ended restarts.
		if (d->state == 1 && !e->active) {
			e->gate = 1;
			env_restart_keep_gate(e);
		}
	} else {
		e->gate = d->state != 0;
		if (d->state == 1) env_restart_keep_gate(e);
	}
	return 1;
}

int64_t adsr_render(int mod_num, adsr_data* d, tsynth_net* net)
{
	// A pending mode change waits while the envelope is inactive.
	if (!d->env.active) return TSYNTH_RENDER_NOTHING;
	if (d->changed & ADSR_CHANGED_MODE) apply_mode(mod_num, d, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset;
	float* env_out = m->channels_out[0];
	if (n <= 0 || !env_out) return TSYNTH_RENDER_NOTHING;
	// env_process writes the envelope into output channel 0, and its result is returned unchanged
	// in every mode. In mode 0 that channel is the output.
	int64_t r = env_process(&d->env, env_out + off, n, nullptr);
	if (d->mode == 0) return r;
	// Channel 0 last: it holds the envelope until then.
	for (int k = std::min(m->output_num, 2) - 1; k >= 0; k--) {
		const float* in = m->channels_in[k];
		float* out = m->channels_out[k];
		if (!in || !out) continue;
		// out and in may be different buffers. Each output frame is its input frame times the
		// envelope frame.
		for (int i = off; i < off + n; i++) out[i] = in[i] * env_out[i];
	}
	return r;
}

}  // namespace

// Type queries are answered without module data. Every later command needs a used module with
// data, and returns 0 otherwise. Two inputs and outputs is the most any mode uses.
int64_t tsynth_adsr(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(adsr_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "ADSR";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"ADSR envelope generator. Use Sound2Ctl to convert the envelope signal into "
			"control commands (controllers automation).",
			"Генератор огибающей ADSR. Используйте Sound2Ctl для преобразования сигнала "
			"огибающей в управляющие команды (автоматизация контроллеров).");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF7F95";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	adsr_data* d = (adsr_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return adsr_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return adsr_setup_finished(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return adsr_clean(d);
	case TSYNTH_CMD_RENDER: return adsr_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return adsr_note_on(mod_num, ev, d, net);
	case TSYNTH_CMD_NOTE_OFF: return adsr_note_off(mod_num, ev, d, net);
	case TSYNTH_CMD_ALL_NOTES_OFF: return adsr_all_notes_off(mod_num, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return adsr_set_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_CLEAR_FLAGS: d->changed |= ADSR_CHANGED_MODE; return 0;   // bypass changed the channel counts
	case TSYNTH_CMD_CLOSE:
		// Pairs with the window opened in adsr_init.
		tsynth_module_window_close(tsynth_adsr, mod_num, d, net);
		return 1;
	default: return 0;
	}
}

// Ctl2Note: turns a controller into notes. Its Pitch controller (0..32768),
// spread over a range of semitones above a first note, becomes the pitch of a
// note that it starts, moves and stops at its outputs by two trigger rules; its
// State controller starts and stops the note directly. Driven by automation or
// another control module it plays the modules on its outputs, and it can write
// the notes it sends into the song engine's take while the engine records.
// Its small window shows the note and frequency the controllers give.
#include "synth/modules/ctl2note.h"
#include "base/clamp.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "synth/record_hooks.h"
#include "synth/strings.h"
#include <cmath>
#include <cstdio>
#include <cstring>

#define CTL2NOTE_ID 0xFFFD0000u   // | module number: the note id of its own
#define CTL2NOTE_REC_SOURCE 4     // record source of the engine's takes
#define CTL2NOTE_REC_NOTE_OFF 33  // code bytes: source * 8 + kind
#define CTL2NOTE_REC_NOTE_ON 34
#define CTL2NOTE_REC_SET_PITCH 35

enum { C_PITCH, C_FIRST_NOTE, C_RANGE, C_TRANSPOSE, C_FINETUNE, C_VELOCITY, C_STATE, C_NOTE_ON, C_NOTE_OFF,
	C_RECORD, C2N_CTLS };

namespace {

void register_ctls(int mod_num, ctl2note_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, C2N_CTLS, net);
	tsynth_register_ctl(mod_num, S(256), "", 0, 32768, 0, 0, &d->pitch, -1, 0, net);
	tsynth_register_ctl(mod_num, S(392), "", 0, 120, 0, 1, &d->first_note, -1, 0, net);
	tsynth_register_ctl(mod_num, S(406), "", 0, 120, 120, 1, &d->range, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(108), "", 0, 256, 128, 1, &d->transpose, 128, 1, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	c = tsynth_register_ctl(mod_num, S(251), "", 0, 512, 256, 0, &d->finetune, 256, 1, net);
	tsynth_set_ctl_show_offset(mod_num, c, -256, net);
	tsynth_register_ctl(mod_num, S(250), "", 0, 256, 256, 0, &d->velocity, -1, 1, net);
	tsynth_register_ctl(mod_num, S(399), S(0), 0, 1, 0, 1, &d->state, -1, 2, net);
	tsynth_register_ctl(mod_num, S(404), S(47), 0, 1, 1, 1, &d->note_on, -1, 3, net);
	tsynth_register_ctl(mod_num, S(405), S(48), 0, 2, 1, 1, &d->note_off, -1, 3, net);
	tsynth_register_ctl(mod_num, S(358), S(0), 0, 1, 0, 1, &d->record, -1, 4, net);
}

// The note's pitch, 1/256 semitone: First note + Range x Pitch / 32768 with the
// transpose and finetune of the controllers and of the module.
int32_t note_pitch(const ctl2note_data* d, const tsynth_module* m)
{
	int64_t p = 0xF900 - (int64_t)d->range * d->pitch / 128 -
		((int64_t)d->transpose + d->first_note + m->relative_note) * 256 - d->finetune - m->finetune;
	return sat32(p);
}

// Each sent note-on, set-pitch and note-off once per output module, into the
// engine's take: its own tracks, first track + n for the n-th output.
void record(int mod_num, ctl2note_data* d, int code, int32_t pitch, tsynth_net* net)
{
	if (!d->record) return;
	tsynth_record_place place = { d->rec_take, d->rec_track };
	tsynth_record_note_event(mod_num, CTL2NOTE_REC_SOURCE, code, CTL2NOTE_REC_NOTE_OFF, pitch, d->velocity, d->ev.offset, &place, net);
	d->rec_take = place.take;
	d->rec_track = place.first_track;
}

// Sends one event (note on 16, set pitch 17, set velocity 18, note off 21) at
// `offset`; note on and off set State.
void send(int mod_num, ctl2note_data* d, uint32_t command, int offset, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	memset(&d->ev, 0, sizeof(d->ev));
	d->ev.command = command;
	d->ev.id = (int32_t)(CTL2NOTE_ID | (uint32_t)mod_num);
	d->ev.offset = offset;
	d->ev.velocity = (int16_t)d->velocity;
	if (command == TSYNTH_CMD_SET_VELOCITY) {
		const tsynth_event out = d->ev;
		tsynth_add_event_to_outputs(m, &out, net);
		return;
	}
	if (command == TSYNTH_CMD_NOTE_ON) d->state = 1;
	if (command == TSYNTH_CMD_NOTE_OFF) d->state = 0;
	const int32_t p = note_pitch(d, m);
	d->ev.pitch = p;
	const tsynth_event out = d->ev;   // the queue may move while targets get theirs
	tsynth_add_note_to_outputs(m, &out, net, p);
	int code = command == TSYNTH_CMD_NOTE_ON ? CTL2NOTE_REC_NOTE_ON
		: command == TSYNTH_CMD_SET_PITCH    ? CTL2NOTE_REC_SET_PITCH
											 : CTL2NOTE_REC_NOTE_OFF;
	record(mod_num, d, code, p, net);
}

bool stops(const ctl2note_data* d)
{
	return (d->note_off == 1 && d->pitch == 0) || (d->note_off == 2 && d->pitch == 32768);
}

int64_t c2n_set_ctl(int mod_num, tsynth_event* ev, ctl2note_data* d, tsynth_net* net)
{
	const int32_t before = d->state;
	tsynth_set_ctl_from_event(&net->mods[mod_num], ev);
	if (net->mods[mod_num].render_state & TSYNTH_RS_SILENCED) return 1;
	switch (ev->ctl_num) {
	case C_VELOCITY: send(mod_num, d, TSYNTH_CMD_SET_VELOCITY, ev->offset, net); break;
	case C_PITCH:
	case C_FIRST_NOTE:
	case C_RANGE:
	case C_TRANSPOSE:
	case C_FINETUNE:
		if (stops(d))
			send(mod_num, d, TSYNTH_CMD_NOTE_OFF, ev->offset, net);
		else if (d->note_on == 1)
			send(mod_num, d, d->state == 1 ? TSYNTH_CMD_SET_PITCH : TSYNTH_CMD_NOTE_ON, ev->offset, net);
		break;
	case C_STATE:
		if (d->state != before) send(mod_num, d, d->state ? TSYNTH_CMD_NOTE_ON : TSYNTH_CMD_NOTE_OFF, ev->offset, net);
		break;
	default: break;
	}
	return 1;
}

// Stop, panic, solo elsewhere: the sounding note ends.
int64_t c2n_end_note(int mod_num, const tsynth_event* ev, ctl2note_data* d, tsynth_net* net, bool refresh)
{
	if (d->state == 1) send(mod_num, d, TSYNTH_CMD_NOTE_OFF, ev->offset, net);
	if (refresh) net->mods[mod_num].values_counter++;
	return 1;
}

}  // namespace

int64_t tsynth_ctl2note(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(ctl2note_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Ctl2Note";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Ctl2Note converts the value of the \"Pitch\" controller to a note (Note ON/OFF "
			"commands at the output).",
			"Ctl2Note преобразует значение контроллера \"Тон\" в ноту (на выходе - команды "
			"вкл/выкл ноты).");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFC2BB";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 0;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_NO_SCOPE | TSYNTH_FLAG_STOP_NOTICE | TSYNTH_FLAG_NO_RENDER;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_SILENCED_NOTICE | TSYNTH_FLAG2_EVENT_OUTPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	ctl2note_data* d = (ctl2note_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		register_ctls(mod_num, d, net);
		memset(&d->ev, 0, sizeof(d->ev));
		d->rec_take = -1;
		d->rec_track = 0;
		tsynth_module_window_open(tsynth_ctl2note, mod_num, d, net);
		return 1;
	case TSYNTH_CMD_SETUP_FINISHED: d->state = 0; return 1;
	case TSYNTH_CMD_CLEAN:
		d->state = 0;
		net->mods[mod_num].values_counter++;
		return 1;
	case TSYNTH_CMD_ALL_NOTES_OFF:
	case TSYNTH_CMD_STOP: return c2n_end_note(mod_num, ev, d, net, true);
	case TSYNTH_CMD_SILENCED: return c2n_end_note(mod_num, ev, d, net, false);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return c2n_set_ctl(mod_num, ev, d, net);
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_ctl2note, mod_num, d, net);
		return 1;
	default: return 0;
	}
}

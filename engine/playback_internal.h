// Small pieces shared by the tick processing (playback.cpp) and the cell
// interpreter (effects.cpp). Render thread only.
#pragma once
#include "engine/engine.h"
#include "engine/playback.h"
#include <cstring>

// Projects older than this clamp pitches at 0x7800 (note 1 on an untuned module).
#define KALDER_VERSION_PITCH_CLAMP 0x01080000u
#define KALDER_PITCH_LOWEST 0x7800

inline int32_t kalder_note_id(int play_track, int track)
{
	return (int32_t)((uint32_t)play_track * 65536u + (uint32_t)track);
}

// A track's network command: note, velocity (0..256) and pitch as the command needs.
inline void kalder_queue_note_event(int mod, uint32_t command, int32_t id, int offset, int note, int velocity,
	int32_t pitch, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = id;
	ev.offset = offset;
	ev.note = (int16_t)note;
	ev.velocity = (int16_t)velocity;
	ev.pitch = pitch;
	tsynth_add_event(mod, &ev, net);
}

// Note off with full velocity for every track of `bits` whose module is valid;
// those bits leave `notes_on`.
inline void kalder_tracks_off(uint32_t bits, int offset, int play_track, kalder_play_state* ps, tsynth_net* net)
{
	bits &= ps->notes_on;
	for (int t = 0; bits && t < KALDER_MAX_TRACKS; t++) {
		uint32_t bit = 1u << t;
		if (!(bits & bit)) continue;
		bits &= ~bit;
		int mod = ps->track_mod[t];
		if (!tsynth_module_used(mod, net)) continue;
		kalder_queue_note_event(mod, TSYNTH_CMD_NOTE_OFF, kalder_note_id(play_track, t), offset, 0, 256, 0, net);
		ps->notes_on &= ~bit;
	}
}

// The pattern of slot `slot` with its placement and play state, when all three
// exist; the render only ever plays through this.
struct kalder_playing_pattern
{
	int slot;
	kalder_pattern* pat;
	kalder_pattern_info* info;
	kalder_play_state* ps;
	int play_track;
};

inline bool kalder_get_playing_pattern(int slot, kalder_engine* e, kalder_playing_pattern* out)
{
	if (!e->pats || !e->pats_info || slot < 0 || slot >= e->pats_num) return false;
	kalder_pattern* pat = e->pats[slot];
	if (!pat || !pat->data || pat->lines <= 0 || pat->channels <= 0) return false;   // also the loader's placeholder
	kalder_pattern_info* info = &e->pats_info[slot];
	int p = info->play_track;
	if (!e->pat_state || p < 0 || p >= e->pat_state_size) return false;
	out->slot = slot;
	out->pat = pat;
	out->info = info;
	out->ps = &e->pat_state[p];
	out->play_track = p;
	return true;
}

// Tracks of a pattern that a play state can hold.
inline int kalder_pattern_tracks(const kalder_pattern* pat)
{
	int c = pat->channels;
	if (c > pat->data_xsize) c = pat->data_xsize;
	return c < 0 ? 0 : c > KALDER_MAX_TRACKS ? KALDER_MAX_TRACKS : c;
}

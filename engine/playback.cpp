// Song position and pattern playback: what happens at every tick. While the song
// plays the tick counter runs through the line; at a line start the next line is
// chosen (jump, pattern loop, song end), patterns that ended turn their notes
// off, patterns that start join the playing list, and the line's cells of every
// audible pattern are played. Every tick, playing or not, the continuous track
// effects (slides, vibrato, arpeggio, velocity slides) of the playing patterns
// and of the jam tracks move on, and the delay/repeat/cut counters of the
// pattern tracks run.
//
// Invariants: `playing_pats` holds indexes into `sorted_pats`, at most
// `pat_state_size` of them, ending with -1 when shorter; the next list is built
// in `playing_pats2`. Nothing here allocates: the sort and the play states it may
// grow into were made room for on the main thread.
#include "engine/patterns.h"
#include "engine/playback.h"
#include "engine/playback_internal.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "synth/tables.h"
#include <cstring>

namespace {

int playing_count(const kalder_engine* e)
{
	int size = e->pat_state_size < KALDER_PLAYING_PATS ? e->pat_state_size : KALDER_PLAYING_PATS;
	int n = 0;
	while (n < size && e->playing_pats[n] >= 0) n++;
	return n;
}

// The pattern behind entry j of `sorted_pats`.
bool sorted_pattern(int j, kalder_engine* e, kalder_playing_pattern* out)
{
	if (!e->sorted_pats || j < 0 || j >= e->sorted_pats_num) return false;
	return kalder_get_playing_pattern(e->sorted_pats[j], e, out);
}

bool pattern_covers(const kalder_playing_pattern& pp, int line)
{
	return line >= pp.info->x && (int64_t)line < (int64_t)pp.info->x + pp.pat->lines;
}

// Supertrack of a vertical position: the row its middle lies in.
int supertrack_of(int32_t y)
{
	return (int)(((int64_t)y + 16) / 32);
}

bool supertrack_muted(int s, const kalder_engine* e)
{
	if (s < 0 || s >= 64) return false;
	return (e->supertrack_mute[s >> 5] >> (s & 31)) & 1;
}

// Continuous effects of one track whose module `mod` is valid.
void track_effects(int offset, kalder_track_state* ts, int mod, int32_t id, kalder_engine* e)
{
	tsynth_net* net = e->net;
	const int tick = e->tick;
	const int speed = e->speed ? e->speed : 1;
	if ((ts->flags & KALDER_TRACK_FLAG_SLIDE) && ts->cur_pitch != ts->target_pitch &&
		!((e->flags & KALDER_ENGINE_FLAG_NO_TICK0_SLIDES) && tick == 0)) {
		int64_t p = ts->cur_pitch;
		if (p < ts->target_pitch) {
			p += ts->slide_speed;
			if (p > ts->target_pitch) p = ts->target_pitch;
		} else {
			p -= ts->slide_speed;
			if (p < ts->target_pitch) p = ts->target_pitch;
		}
		ts->cur_pitch = (int32_t)p;
		ts->flags |= KALDER_TRACK_FLAG_SEND_PITCH;
	}
	int32_t p = ts->cur_pitch;
	if ((ts->flags & KALDER_TRACK_FLAG_VIBRATO) && ts->vib_depth) {
		int q = ts->vib_phase / 256;
		int s = half_sine_table[q & 255];
		if (q & 256) s = -s;
		// The phase wraps after long vibratos instead of overflowing.
		ts->vib_phase = (int32_t)((uint32_t)ts->vib_phase + (uint32_t)(ts->vib_rate * 4096 / speed));
		p += ts->vib_depth * s / 64;
		ts->flags |= KALDER_TRACK_FLAG_SEND_PITCH;
	}
	if (ts->arpeggio) {
		switch (tick % 3) {
		case 1: p -= ts->arpeggio & 0xFF00; break;
		case 2: p -= (ts->arpeggio & 0xFF) * 256; break;
		default: break;
		}
		ts->flags |= KALDER_TRACK_FLAG_SEND_PITCH | KALDER_TRACK_FLAG_ARPEGGIO_PITCH;
	} else if (ts->flags & KALDER_TRACK_FLAG_ARPEGGIO_PITCH) {
		ts->flags &= ~KALDER_TRACK_FLAG_ARPEGGIO_PITCH;
		ts->flags |= KALDER_TRACK_FLAG_SEND_PITCH;
	}
	if (ts->flags & KALDER_TRACK_FLAG_SEND_PITCH) {
		ts->flags &= ~KALDER_TRACK_FLAG_SEND_PITCH;
		if (e->version < KALDER_VERSION_PITCH_CLAMP && p > KALDER_PITCH_LOWEST) p = KALDER_PITCH_LOWEST;
		kalder_queue_note_event(mod, TSYNTH_CMD_SET_PITCH, id, offset, 0, ts->velocity, p, net);
	}
	bool changed = false;
	if (ts->vel_slide && !((e->flags & KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES) && tick == 0)) {
		int v = ts->velocity + ts->vel_slide;
		v = v < 0 ? 0 : v > 256 ? 256 : v;
		changed = v != ts->velocity;
		ts->velocity = (int16_t)v;
	}
	if (changed || (ts->flags & KALDER_TRACK_FLAG_SEND_VELOCITY)) {
		ts->flags &= ~KALDER_TRACK_FLAG_SEND_VELOCITY;
		kalder_queue_note_event(mod, TSYNTH_CMD_SET_VELOCITY, id, offset, 0, ts->velocity, 0, net);
	}
}

// The metronome click of a new line `next` while recording.
void mark_click(int offset, int next, kalder_tick_info* info, kalder_engine* e)
{
	if (!kalder_shared(e->recording).load(std::memory_order_relaxed) || !e->metronome || !e->tgrid) return;
	int grid = e->tgrid;
	int64_t m = next;
	if (m < 0) m += ((-m) / grid + 8) * grid;
	if (m % grid) return;
	if (info) {
		info->click_offset = offset;
		info->click_bar = m % ((int64_t)grid * e->tgrid2) == 0 ? 1 : 0;
	}
}

// Ends the notes of a placement that left the playing list.
void end_pattern(int offset, const kalder_playing_pattern& pp, kalder_engine* e)
{
	kalder_play_state* ps = pp.ps;
	if (!(e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS)) {
		kalder_tracks_off(ps->notes_on, offset, pp.play_track, ps, e->net);
		ps->initialised = 0;
	} else if (!(pp.pat->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF)) {
		kalder_tracks_off((uint32_t)pp.info->notes_tracks, offset, pp.play_track, ps, e->net);
	}
	pp.info->notes_tracks = 0;
}

// A new line: choose it, update the playing list and play its cells. Returns
// false when the song stopped at its end.
bool new_line(int offset, kalder_tick_info* info, kalder_engine* e)
{
	tsynth_net* net = e->net;
	e->tick = 0;
	int line = kalder_shared(e->line).load(std::memory_order_relaxed);
	// The line never passes INT32_MAX: a song parked at the limit stays there.
	int next = line < INT32_MAX ? line + 1 : line;
	if (e->jump_request) {
		next = e->jump_line;
		e->jump_request = 0;
	}
	mark_click(offset, next, info, e);

	kalder_playing_pattern lp;
	int loop = kalder_shared(e->loop_pat).load(std::memory_order_relaxed);
	if (kalder_get_playing_pattern(loop, e, &lp) && (int64_t)next >= (int64_t)lp.info->x + lp.pat->lines) {
		kalder_playing_pattern np;
		if (e->next_loop_pat >= 0 && e->next_loop_pat != loop && kalder_get_playing_pattern(e->next_loop_pat, e, &np)) {
			kalder_shared(e->loop_pat).store(e->next_loop_pat, std::memory_order_relaxed);
			lp = np;
		}
		next = lp.info->x;
	}

	if (next >= e->proj_lines) {
		if (e->stop_at_end) {
			kalder_pattern_event stop;
			memset(&stop, 0, sizeof(stop));
			stop.note = 131;
			kalder_handle_jam_event(offset, &stop, net, 0, e);
			if (info) info->stopped = 1;
			return false;
		}
		if (!kalder_shared(e->recording).load(std::memory_order_relaxed)) next = e->restart_pos;
	}

	if (line < INT32_MAX) line++;
	kalder_shared(e->line).store(line, std::memory_order_relaxed);
	if (next != line) {
		kalder_all_pattern_notes_off(offset, e);
		line = next;
		kalder_shared(e->line).store(line, std::memory_order_relaxed);
		kalder_select_playing_patterns(0, e);
	}

	// Patterns that go on, and those that ended.
	const int room = e->pat_state_size < KALDER_PLAYING_PATS ? e->pat_state_size : KALDER_PLAYING_PATS;
	int32_t* list = e->playing_pats2;
	int n = 0;
	const int count = playing_count(e);
	for (int i = 0; i < count; i++) {
		int j = e->playing_pats[i];
		kalder_playing_pattern pp;
		bool ok = sorted_pattern(j, e, &pp);
		if (ok && pattern_covers(pp, line)) {
			list[n++] = j;
		} else if (e->sorted_pats && j >= 0 && j < e->sorted_pats_num) {
			int slot = e->sorted_pats[j];
			if (ok) end_pattern(offset, pp, e);
			else if (e->pats_info && slot >= 0 && slot < e->pats_num) e->pats_info[slot].notes_tracks = 0;
		}
		e->last_sorted_pat = j;
	}
	// Patterns that start on this line.
	for (int j = e->last_sorted_pat + 1; n < room && j < e->sorted_pats_num; j++) {
		kalder_playing_pattern pp;
		if (!sorted_pattern(j, e, &pp)) break;
		if (pp.info->x > line) break;
		e->last_sorted_pat = j;
		if (pp.info->x < line) continue;
		list[n++] = j;
		if (!pp.ps->initialised) {
			kalder_reset_play_state(pp.ps, e);
			pp.ps->initialised = 1;
		}
	}
	memcpy(e->playing_pats, list, (size_t)n * sizeof(int32_t));
	if (n < KALDER_PLAYING_PATS) e->playing_pats[n] = -1;

	// Effects last one line: reset the tracks each play state plays now.
	uint64_t met = 0;
	for (int i = 0; i < n; i++) {
		kalder_playing_pattern pp;
		if (!sorted_pattern(list[i], e, &pp)) continue;
		int tracks = kalder_pattern_tracks(pp.pat);
		uint64_t bit = 1ull << pp.play_track;
		int from = 0;
		if (met & bit) {
			from = pp.ps->tracks_used;
		} else {
			met |= bit;
			pp.ps->tracks_used = 0;
		}
		for (int t = from; t < tracks; t++) kalder_reset_track_for_line(&pp.ps->tracks[t]);
		if (tracks > pp.ps->tracks_used) pp.ps->tracks_used = (uint8_t)tracks;
	}

	// Play the line. The list was copied above: a cell that moves the position
	// rebuilds `playing_pats` but not this pass.
	const bool supertracks = e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS;
	for (int i = 0; i < n; i++) {
		// A cell that stopped the song or moved its position ends this line's pass.
		if (i > 0 && (!kalder_shared(e->playing).load(std::memory_order_relaxed) ||
						 kalder_shared(e->line).load(std::memory_order_relaxed) != line))
			break;
		kalder_playing_pattern pp;
		if (!sorted_pattern(list[i], e, &pp)) continue;
		uint32_t f = pp.info->flags;
		bool silent = (f & KALDER_PATTERN_INFO_FLAG_MUTE) || (e->pats_solo && !(f & KALDER_PATTERN_INFO_FLAG_SOLO)) ||
			(supertracks && supertrack_muted(supertrack_of(pp.info->y), e));
		if (silent) {
			kalder_tracks_off((uint32_t)pp.info->notes_tracks, offset, pp.play_track, pp.ps, net);
			pp.info->notes_tracks = 0;
		} else {
			int64_t pl = (int64_t)line - pp.info->x;
			if (pl < 0 || pl >= pp.pat->lines || pl >= pp.pat->data_ysize) continue;
			int tracks = kalder_pattern_tracks(pp.pat);
			const kalder_pattern_event* row = pp.pat->data + (size_t)pl * (size_t)pp.pat->data_xsize;
			for (int t = 0; t < tracks; t++) kalder_handle_pattern_event(offset, row + t, net, pp.slot, t, e);
		}
	}

	if (supertracks && e->pat_state) {
		for (int s = 0; s < 64 && s < e->pat_state_size; s++)
			if (supertrack_muted(s, e)) kalder_tracks_off(e->pat_state[s].notes_on, offset, s, &e->pat_state[s], net);
	}
	kalder_tempo_notice(offset, e);
	return true;
}

// Counters and continuous effects of every play state under the play position.
void pattern_track_effects(int offset, kalder_engine* e)
{
	int32_t list[KALDER_PLAYING_PATS];
	const int n = playing_count(e);
	memcpy(list, e->playing_pats, (size_t)n * sizeof(int32_t));
	const int speed = e->speed ? e->speed : 1;
	uint64_t met = 0;
	for (int i = 0; i < n; i++) {
		kalder_playing_pattern pp;
		if (!sorted_pattern(list[i], e, &pp)) continue;
		uint64_t bit = 1ull << pp.play_track;
		if (met & bit) continue;
		met |= bit;
		kalder_play_state* ps = pp.ps;
		int used = ps->tracks_used > KALDER_MAX_TRACKS ? KALDER_MAX_TRACKS : ps->tracks_used;
		for (int t = 0; t < used; t++) {
			kalder_track_state* ts = &ps->tracks[t];
			if (ts->counter) {
				if (ts->counter <= KALDER_COUNTER_TICKS_MAX) ts->counter--;
				else ts->counter = (uint8_t)((ts->counter - KALDER_COUNTER_TICKS_MAX) * speed / 32);
				const uint16_t acting = KALDER_TRACK_FLAG_REPEAT | KALDER_TRACK_FLAG_CUT |
					KALDER_TRACK_FLAG_CUT_VELOCITY | KALDER_TRACK_FLAG_DELAY;
				if (ts->counter == 0 && (ts->flags & acting)) {
					ts->flags |= KALDER_TRACK_FLAG_REPLAY;
					int64_t pl = (int64_t)kalder_shared(e->line).load(std::memory_order_relaxed) - pp.info->x;
					if (pl >= 0 && pl < pp.pat->lines && pl < pp.pat->data_ysize && t < kalder_pattern_tracks(pp.pat))
						kalder_handle_pattern_event(offset,
							pp.pat->data + (size_t)pl * (size_t)pp.pat->data_xsize + t, e->net, pp.slot, t, e);
					ts->flags &= ~KALDER_TRACK_FLAG_REPLAY;
				}
			}
			int mod = ps->track_mod[t];
			if (tsynth_module_used(mod, e->net)) track_effects(offset, ts, mod, kalder_note_id(pp.play_track, t), e);
		}
		if (!kalder_shared(e->playing).load(std::memory_order_relaxed)) break;
	}
}

}

void kalder_all_pattern_notes_off(int offset, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e) return;
	const int count = playing_count(e);
	for (int i = 0; i < count; i++) {
		int j = e->playing_pats[i];
		if (!e->sorted_pats || j < 0 || j >= e->sorted_pats_num) continue;
		int slot = e->sorted_pats[j];
		if (e->pats_info && slot >= 0 && slot < e->pats_num) e->pats_info[slot].notes_tracks = 0;
	}
	if (e->pat_state && e->net) {
		for (int p = 0; p < e->pat_state_size; p++) {
			kalder_play_state* ps = &e->pat_state[p];
			if (ps->initialised != 1) continue;
			kalder_tracks_off(ps->notes_on, offset, p, ps, e->net);
			ps->notes_on = 0;
			ps->initialised = 0;
		}
	}
	e->jump_request = 0;
}

void kalder_process_tick(int offset, kalder_tick_info* info, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->net) return;
	if (kalder_shared(e->playing).load(std::memory_order_relaxed)) {
		e->tick++;
		bool going = true;
		if (e->tick >= e->speed) going = new_line(offset, info, e);
		if (going && kalder_shared(e->playing).load(std::memory_order_relaxed)) pattern_track_effects(offset, e);
	}
	// Jam tracks have no counters: a delayed or repeated jam note never plays.
	int jam = e->jam_tracks < KALDER_JAM_TRACKS ? e->jam_tracks : KALDER_JAM_TRACKS;
	for (int t = 0; t < jam; t++) {
		int mod = e->jam.track_mod[t];
		if (tsynth_module_used(mod, e->net))
			track_effects(offset, &e->jam.tracks[t], mod, kalder_note_id(KALDER_JAM_SLOT, t), e);
	}
}

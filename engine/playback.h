// Pattern playback and the interpretation of cells: what the render step runs at
// every tick, and how a pattern cell, a jam cell (a command of the command ring)
// or a live note becomes network events and transport changes. Everything here
// runs on the render's thread inside kalder_render_step (or on a thread that
// renders in its place); events go into the network's queue with the caller's
// frame offset, and nothing here allocates, logs or locks.
//
// Units: pitch in 1/256 semitone, larger = lower (a note n of 1..127 on an untuned
// module is (121 - n) * 256); event velocities 0..256; cell velocities 0 = none,
// 1..129 = 0..128.
//
// Note identity: every event for a pattern track carries the id
// play_track * 65536 + track; a jam track uses 0xFFFF * 65536 + track. The network
// routes later events of a note to the voice its note-on started.
#pragma once
#include "engine/engine.h"
#include <cstdint>

// The `slot` that names the jam tracks.
#define KALDER_JAM_SLOT 0xFFFF

// Track-state counter values above this are a fraction of a line in 1/32 (effects
// 0x41..0x5F): the first tick turns them into ticks.
#define KALDER_COUNTER_TICKS_MAX 0x40

// What one tick tells the render step. The caller sets `click_offset` to -1 and
// the flags to 0; a tick only ever marks them.
struct kalder_tick_info
{
	int32_t click_offset;   // frame of a metronome click marked by a new line, -1 none
	uint8_t click_bar;      // that click starts a bar (accented)
	uint8_t stopped;        // the song stopped at its end: drop the sub-piece's other ticks
};

// One due tick at frame `offset` of the network piece: advances tick and line
// while playing, plays new lines, runs the track effects of the playing
// patterns and, playing or not, of the jam tracks.
void kalder_process_tick(int offset, kalder_tick_info* info, kalder_engine* engine);
// Ends every sounding pattern note (command 21, velocity 256), marks every play
// state not initialised and drops a pending jump.
void kalder_all_pattern_notes_off(int offset, kalder_engine* engine);
// A track's effect state at the start of a line: effects last one line unless
// the next cell renews them; pitch, velocity and the sounding note stay.
void kalder_reset_track_for_line(kalder_track_state* ts);

// One pattern cell of pattern slot `slot` (KALDER_JAM_SLOT = jam track `track`)
// on its track `track`. `cell` points into the pattern's cell block when it is a
// pattern's (the look-back and look-ahead of code 134 and the cell-writing
// effects need its line).
void kalder_handle_pattern_event(int offset, const kalder_pattern_event* cell, tsynth_net* net, int slot, int track,
	kalder_engine* engine);
// One cell on jam track `track` (0..31): notes, controllers, effects and the
// transport codes 128..140. Raises `jam_tracks` past the track.
void kalder_handle_jam_event(int offset, const kalder_pattern_event* cell, tsynth_net* net, int track,
	kalder_engine* engine);
// One live note; mod_num 0 = the event's own module, above 0 = a copy for a
// module that takes MIDI input. Plays it on a free jam track, echoes it to the
// user interface and records it while recording.
void kalder_handle_live_event(int offset, const kalder_live_event* event, int mod_num, kalder_engine* engine);

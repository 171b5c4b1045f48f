// Transport: start and stop playback, move the song position, end a recording.
//
// These calls run on the main thread while the audio thread renders. A start or
// a stop is a command in the command ring, stamped with the tick clock, that the
// render applies; the call then waits (at most 9999 ticks, polling every 5 ms)
// for `playing` to change, or, when nothing renders slot 0, renders a tiny piece
// itself so that the command takes effect at once. The position fields are
// written directly, and only while the render leaves them alone: while the song
// is stopped, or under the host lock when a stop did not settle in time.
#pragma once
#include "engine/engine.h"

// Transport command codes (the `note` byte of a kalder_user_event).
#define KALDER_CMD_NOTE_OFF 128
#define KALDER_CMD_ALL_NOTES_OFF 129
#define KALDER_CMD_CLEAN 130
#define KALDER_CMD_STOP 131
#define KALDER_CMD_PLAY 132          // value: pattern slot + 1 to loop, 0 none
#define KALDER_CMD_PITCH_NOTE 133
#define KALDER_CMD_PREV_TRACK 134
#define KALDER_CMD_LEAVE_LOOP 135
#define KALDER_CMD_SET_POSITION 136  // value: line
#define KALDER_CMD_JUMP 137          // value: line
#define KALDER_CMD_CLEAN_MODULE 140

#define KALDER_SETTLE_TICKS 9999     // longest wait for the render (about 0.2 s)
#define KALDER_SETTLE_POLL_MS 5

// Starts playback at `line` (use_line non-zero; only its low byte counts) or at
// the current line, looping pattern slot `pattern` when it names a pattern (-1 =
// none); while playing, restarts from there, or with neither leaves a pattern loop.
void kalder_play(int line, int use_line, int pattern, kalder_engine* engine);
// 0 when the song was playing (it stops), 1 when it was stopped already (every
// module is cleaned).
int kalder_stop(kalder_engine* engine);
// Plays when stopped or a pattern loops, else stops and keeps the recording.
void kalder_play_or_stop(kalder_engine* engine);
// Moves the song position to `line`; a playing song stops and plays again from
// there (looping `pattern` when it is >= 0).
void kalder_rewind(int line, int pattern, kalder_engine* engine);
// Sets the position and rebuilds the playing list; sends nothing. The render
// uses it too (set position, jump).
void kalder_set_position(int line, kalder_engine* engine);
// kalder_stop, then the take becomes patterns; kalder_stop's result.
int kalder_stop_and_keep_record(kalder_engine* engine);
// kalder_stop, then the take is deleted; kalder_stop's result.
int kalder_stop_and_discard_record(kalder_engine* engine);

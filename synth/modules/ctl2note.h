// The Ctl2Note module's data record, shared by its handler (synth/modules/ctl2note.cpp)
// and its window (modwin/ctl2note_window.cpp).
#pragma once
#include "synth/net.h"

struct window_manager;

struct ctl2note_data
{
	// Controller values, in controller order.
	int32_t pitch;        // 0..32768 across the range
	int32_t first_note;   // 0..120
	int32_t range;        // semitones, 0..120
	int32_t transpose;    // 0..256, 128 = none
	int32_t finetune;     // 0..512, 256 = none, 1/256 semitone
	int32_t velocity;     // 0..256
	int32_t state;        // 1 while a note sounds
	int32_t note_on;      // 1: a pitch change starts or moves the note
	int32_t note_off;     // 1: Pitch 0 stops it; 2: Pitch 32768 stops it
	int32_t record;       // 0/1

	tsynth_event ev;      // the event being sent
	int32_t rec_track;    // first record track of this module in the take
	int32_t rec_take;     // the take it belongs to, -1 none
	window_manager* wm;   // null: no user interface
};

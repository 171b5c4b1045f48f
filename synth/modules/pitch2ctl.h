// The Pitch2Ctl module's data record, shared by its handler (synth/modules/pitch2ctl.cpp)
// and its window (modwin/pitch2ctl_window.cpp).
#pragma once
#include "synth/net.h"
#include "synth/note_table.h"

struct window_manager;

struct pitch2ctl_data
{
	// Controller values, in controller order.
	int32_t mode;         // 0 frequency (Hz), 1 pitch
	int32_t off_mode;     // after the last note-off: 0 nothing, 1 send min, 2 send max
	int32_t first_note;   // 0..256
	int32_t range;        // semitones, 0 counts as 1
	int32_t out_min;      // 0..32768
	int32_t out_max;      // 0..32768; below out_min the direction turns round
	int32_t out_ctl;      // target controller + 1, 0 = send nothing

	int32_t mod_num;
	tsynth_net* net;
	tsynth_note_table notes;   // slot values: pitches, 1/256 semitone
	tsynth_event ev;           // the event being sent
	window_manager* wm;        // null: no user interface
};

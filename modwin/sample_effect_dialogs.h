// The questions of the sample editor's effects and conversions: Fade asks its
// two percentages, Crossfade loop its share of the loop, and the "Misc" popup
// a new base rate, a new rate or length, or whether to mix stereo down to mono.
//
// Every question is asked before the editing core runs, so no module mutex is
// held while a dialog waits (a module removed meanwhile destroys its mutex).
// A dialog runs the event loop: afterwards nothing is touched unless the view
// window, its Sampler and the current slot are still the same.
#pragma once
#include "modwin/sample_editor_window.h"

// Fade (SAMPLE_CMD_FADE) or Crossfade loop (SAMPLE_CMD_CROSSFADE_LOOP) on the
// view's current slot, with their dialogs and messages; other commands are
// ignored. The editor frame is redrawn when it is still there.
void sample_effect_dialog(int command, sample_editor_right_data* r, window_manager* wm);
// The "Misc" popup and the dialog of the chosen conversion.
void sample_misc_menu(sample_editor_right_data* r, window_manager* wm);

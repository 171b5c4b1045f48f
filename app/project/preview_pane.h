// What the file dialog's two previews share (the module preview and the
// sample preview): the piano "ppiano" in the dialog's preview pane, the
// temporary Sampler "<psmp>", its link to Output with the MIDI channel of
// "midi_pc", and the refresh after the current module changed.
#pragma once

struct fdialog_preview;
struct kalder_engine;
struct window;
struct window_manager;

// TSYNTH_FLAG_PREVIEW | TSYNTH_FLAG_IGNORE_MSB
#define PREVIEW_MODULE_FLAGS 0x10800u

// Gives a pane of no height `height` (clamped to 16 bits) and puts the piano
// in it, 100 % wide and `gap` short of the pane's height, serving the main
// window. Nothing without a pane.
void preview_pane_open_piano(fdialog_preview* p, window* main_win, int height, int gap, window_manager* wm);
// Removes the pane's piano and gives the pane height 0.
void preview_pane_close_piano(fdialog_preview* p, window_manager* wm);
// The controller panel rebuilt for the current module, regions and screen.
void preview_refresh(window* main_win, window_manager* wm);
// Adds the Sampler "<psmp>" (preview flags, any free slot) under the host
// lock and finishes its setup: its number, or below 0 when it could not be added.
int preview_add_sampler(kalder_engine* e);
// Under the host lock: module m feeds Output, carries the preview flags and
// listens on MIDI channel "midi_pc" (default -1): bits 1-5 of its MIDI-in
// word become (channel + 1) & 31.
void preview_connect(int m, kalder_engine* e);

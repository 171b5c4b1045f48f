// The Sampler's file and slot dialogs: a file loaded into a sample slot through
// the file dialog (with the sample preview when the application provides one),
// a slot saved as a WAV file, an empty sample made from the "Create a new
// sample" form, a slot deleted after a question, and the questions of the raw
// data import that sampler_load asks for files no reader takes.
//
// No module mutex is held while a dialog is open: a module removed meanwhile
// takes its mutex with it. Every dialog runs the event loop, so after each one
// the module (through its window) is checked again before anything is touched.
// The Sampler's dialog-busy byte keeps a second file dialog of the same module
// from opening.
#pragma once

struct window;
struct window_manager;
struct tsynth_net;

// "Load sample (WAV/AIFF/RAW)" into slot `slot`, the raw import allowed.
// 0 when a file was loaded; -1 otherwise, also without an instrument header,
// without an engine or while a dialog of the module is open.
int load_sample(int mod_num, int slot, tsynth_net* net, window_manager* wm);
// "Save sample (WAV)": the slot as a WAV file; an existing file is replaced
// only after "!Overwrite?" was answered Yes.
void save_sample(int mod_num, int slot, tsynth_net* net, window_manager* wm);
// "Create a new sample" with the slot's format and rate as defaults (the
// network rate for an empty slot), length 256. 0 created, -1 cancelled or not
// possible.
int sampler_new_sample_dialog(int mod_num, int slot, tsynth_net* net, window_manager* wm);
// "!Delete selected sample?"; 0 deleted, -1 not.
int sampler_delete_sample(int mod_num, int slot, tsynth_net* net, window_manager* wm);
// Items 0..3 of the "Sample" and "Selected sample" menus (Delete, New, Load,
// Save) for the slot. 0 when the item changed or saved the slot, else -1.
int sample_file_item(int item, int mod_num, int slot, tsynth_net* net, window_manager* wm);

// The "Selected sample" button of the sample panel (user data: the panel's
// sample_editor_left_data): its item for the current slot; New or Load ask the
// waveform view to refit; the window tree is redrawn.
int sample_editor_sample_menu_action(void* user_data, window* button, window_manager* wm);

// The next file dialog gets the sample preview, when the application installed
// one, with the network's host window as its data (nothing while a file dialog
// is open: the next one would not open).
void sample_file_preview(tsynth_net* net, window_manager* wm);

// The raw-data questions and the notices of sampler_load, installed at the
// application's start and removed at its end.
void sample_file_dialogs_install();
void sample_file_dialogs_remove();

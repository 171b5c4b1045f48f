// The preview of the Sampler's sample file dialogs: while the dialog is open,
// every selected file is loaded as a whole instrument into one temporary
// Sampler "<psmp>" linked to Output, played by a piano in the dialog's preview
// pane, the computer keyboard and MIDI input. Keys held on that piano keep
// sounding with each newly selected file.
#pragma once

struct fdialog_preview;
struct omutex;
struct window_manager;

// The record's hook integers: the preview module (0 = none; module 0 is
// Output), then the engine's current module and note target from before the
// preview. The user data is the main window. 0, or 1 when the user data is no
// main window or it has no engine.
int sample_preview_handler(fdialog_preview* p, window_manager* wm);
// The form of hook the sample editor's dialogs take (see sample_editor_preview_hook).
void sample_preview_hook(fdialog_preview* p, window_manager* wm);
// Seam for tests: how a selection locks the preview Sampler's mutex.
extern int (*sample_preview_lock)(omutex* m);

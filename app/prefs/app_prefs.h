// The application's preference pages: Main, Modules, Timeline, Toolbars,
// Recording and MIDI, shown in the framework's Preferences window together
// with its own Interface and Audio pages. Every change goes straight into the
// profile, which is saved at once; changes read only at start ask for a
// restart (wm->prefs.restart_needed).
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;

// Fills the section list and opens the Preferences window (an open one is
// only kept). win: the main window.
void show_app_prefs(window* win);

int prefs_main_handler(wm_event* evt, window_manager* wm);
int prefs_modules_handler(wm_event* evt, window_manager* wm);
int prefs_timeline_handler(wm_event* evt, window_manager* wm);
int prefs_toolbars_handler(wm_event* evt, window_manager* wm);
int prefs_recording_handler(wm_event* evt, window_manager* wm);
int prefs_midi_handler(wm_event* evt, window_manager* wm);

// The MIDI page's selector action (user data: the page window): stores the
// selector's device and channel and reconnects that keyboard port.
int prefs_midi_kbd_action(void* user_data, window* win, window_manager* wm);

// Seam of the template file dialog (the chosen path, owned by the window
// manager, or null); default: fdialog.
extern char* (*prefs_template_fdialog)(const char* title, const char* mask, const char* props_id,
	const char* default_name, uint32_t flags, window_manager* wm);

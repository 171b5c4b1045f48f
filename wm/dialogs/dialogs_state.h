// What the file dialog and the preferences keep between calls, held in the
// window manager's record as `fdialog` and `prefs`.
#pragma once
#include <cstdint>

struct fdialog_preview;
struct window;
struct window_manager;
struct wm_event;

#define WM_PREFS_SECTIONS 31  // preference sections at most

// The file dialog: the pending call and preview slots (taken and cleared by the
// next dialog), the modal runner's busy count, and the file clipboard and the
// delete confirmations, which last for the whole run.
struct fdialog_state
{
	const char* title;
	const char* mask;
	const char* props_id;
	const char* default_name;
	uint32_t flags;
	const char* preview_name;
	void (*preview_hook)(fdialog_preview* p, window_manager* wm);
	void* preview_data;
	int32_t busy;
	char* clip_path;               // omem, freed by wm_deinit
	char* clip_name;               // omem, freed by wm_deinit
	uint8_t clip_cut;
	uint8_t del_confirmed;
	uint8_t deldir_confirmed;
};

// Preferences: the section list (a null name after the last), the open
// preference, UI scale, colour-theme and shortcut windows (null when none),
// the restart flag the pages set, the height the page built last needs, and
// the flag that keeps wm_deinit from writing the window size back over a size
// the user stored during this pass.
typedef int (*prefs_page_handler)(wm_event* evt, window_manager* wm);
struct prefs_state
{
	const char* section_names[WM_PREFS_SECTIONS + 1];
	prefs_page_handler section_handlers[WM_PREFS_SECTIONS + 1];
	int32_t sections_count;
	window* win;
	window* scale_win;
	window* theme_win;
	window* keymap_win;
	uint8_t restart_needed;
	int32_t page_ysize;
	uint8_t keep_stored_window_size;
};

// The "Preferences" window: a list of sections on the left and the page of
// the selected section on the right. Every setting is a profile key that its
// page writes and saves at once; settings that take effect only after a
// restart set wm->prefs.restart_needed, and closing the window then offers to
// restart the program.
//
// Also the framework's own pages ("Interface", "Audio") and the windows they
// open: "Set UI scale", the window-parameters and fonts dialogs, the colour
// theme window and the shortcut editor.
//
// Page contract: a page is a window handler; the Preferences window creates
// it as a window named "Section"; on AFTER_CREATE the page builds its
// controls and stores the height they need in wm->prefs.page_ysize.
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include <cstdint>

void prefs_clear_sections(window_manager* wm);
// Appends count sections from two parallel arrays; sections beyond
// WM_PREFS_SECTIONS are refused (logged). 0, or -1 when some were refused.
int prefs_add_sections(const char* const* names, const window_handler* handlers, int count, window_manager* wm);
// "Interface" and "Audio".
void prefs_add_std_sections(window_manager* wm);
// Opens the Preferences window unless one is open.
void prefs_open(window* host, window_manager* wm);

int prefs_handler(wm_event* evt, window_manager* wm);
int prefs_ui_handler(wm_event* evt, window_manager* wm);
int prefs_audio_handler(wm_event* evt, window_manager* wm);
int prefs_scale_handler(wm_event* evt, window_manager* wm);
// Opens the fonts dialog (one at a time).
int prefs_ui_fonts_handler(void* user_data, window* win, window_manager* wm);
// Opens the window-parameters dialog (modal).
int prefs_ui_window_params_handler(void* user_data, window* win, window_manager* wm);
// Opens a decorated window of the handler over the desktop, xsize wide and
// 11/16 of that high, closed by Escape, focused and in front.
void prefs_open_tool_window(const char* title, int xsize, window_handler handler, window_manager* wm);
// A tool window remembers the window that had the focus when it opened
// (call in its EVT_AFTER_CREATE) and gives the focus back to it from its
// EVT_BEFORE_CLOSE, unless the user has put the focus elsewhere meanwhile.
window_ref prefs_tool_opener(window_manager* wm);
void prefs_tool_return_focus(const window_ref& opener, window* tool, window_manager* wm);
// Opens "Set UI scale" unless it is open.
void prefs_scale_open(window_manager* wm);

// Audio page menu actions, called as action handlers of the page's buttons
// (user data: the page window).
int prefs_audio_driver_handler(void* user_data, window* win, window_manager* wm);
int prefs_audio_device_handler(void* user_data, window* win, window_manager* wm);
int prefs_audio_buf_handler(void* user_data, window* win, window_manager* wm);
int prefs_audio_freq_handler(void* user_data, window* win, window_manager* wm);

// Seams of the modal parts: the questions and the popup menus the pages ask,
// and the sound layer's device lists. Defaults: dialog, popup_menu,
// ombrel_sound_get_devices.
extern int (*prefs_dialog)(const char* title, const char* text, const char* buttons, window_manager* wm);
extern int (*prefs_popup_menu)(const char* name, const char* items, int x, int y, uint32_t color,
	window_manager* wm);
extern int (*prefs_get_sound_devices)(const char* driver, char*** names, char*** infos, int input);

// The colour-theme window.
void theme_window_open(window_manager* wm);
int theme_window_handler(wm_event* evt, window_manager* wm);
// The reopen-theme-window flag: process-wide, so it survives a restart.
extern uint8_t g_theme_window_reopen;

// The shortcut editor (section 0 of the window manager's keymap).
void keymap_editor_open(window_manager* wm);
int keymap_handler(wm_event* evt, window_manager* wm);
// Non-zero while the open shortcut editor waits for the keys or the MIDI
// message of a binding: what is played then is meant for it alone.
int keymap_editor_capturing(window_manager* wm);

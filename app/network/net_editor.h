// The network editor: the controller panel "module ctls" at the left, the
// network view "sound net (int)" at the right and the divider "vdiv" between
// them, which also scrolls the panel. It keeps "2:/.kalder_soundnet" (panel
// columns, snap) and the controller group colours.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;
struct fdialog_preview;

#define NET_EDITOR_SETTINGS "2:/.kalder_soundnet"

struct sound_net_main_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* divider;
	window* view;
	window* panel;
	uint32_t group_colors[32];   // 0x00BBGGRR per controller group
};

int sound_net_main_win_handler(wm_event* evt, window_manager* wm);
// Settings bytes (n of them) into columns 1..4 and snap 0/1.
void net_editor_read_settings(const uint8_t* buf, int n, int* columns, int* snap);
// The 32 group colours without a theme: groups 1..8 fixed, the others color2.
void net_editor_default_group_colors(uint32_t* colors, uint32_t color2);
// The defaults, then "c_cgp<n>" for each group when the profile has "theme".
void net_editor_load_group_colors(uint32_t* colors, window_manager* wm);

// The file dialog's preview hook and the removal of the preview module.
// user_data of the preview: the main window.
void module_preview_handler(fdialog_preview* p, window_manager* wm);
void remove_preview_module(window* main_win);

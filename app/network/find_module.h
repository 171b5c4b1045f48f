// "Find a module": one text field; after every edit the first module (in number
// order) whose name or hex number contains the text, ignoring case, becomes the
// current module and is highlighted in the network view. The window exists once
// and is only hidden when closed, keeping its text.
#pragma once

struct window;
struct window_manager;
struct wm_event;

void show_kalder_find(window* main_win);
int kalder_find_win_handler(wm_event* evt, window_manager* wm);
// The search the text field runs: the module found, or -1 (nothing done).
int kalder_find_module(const char* text, window* main_win);

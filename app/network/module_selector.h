// The module selector "New module" / "Replace active module": a list with one
// item per slot of the module handler table (item index = type index; the empty
// slots show the group titles) and the OK, Cancel and Load buttons. It is made
// on first use and only hidden when closed. Also the two routines that put a
// new module into the network through undo actions.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

struct module_selector_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* list;
	window* ok;
	window* cancel;
	window* load;
};

// Opens (making it on first use) the selector; replace 1: the chosen type
// replaces the current module (never Output).
void module_selector_create(int replace, window* main_win);
int module_selector_win_handler(wm_event* evt, window_manager* wm);
int selector_ok_handler(void* user_data, window* win, window_manager* wm);
int selector_cancel_handler(void* user_data, window* win, window_manager* wm);
int selector_list_handler(void* user_data, window* win, window_manager* wm);
int selector_load_handler(void* user_data, window* win, window_manager* wm);

// A new module of a type at the new-module position (one undo action); close_level
// ends the undo level. 0, or -1 for a bad type or missing main data.
int module_add_new(int type, int replace, int close_level, window* main_win);
// The new module takes the old one's number and links; the old one is deleted,
// both in the open undo level. 0, or -1 (bad numbers, old module not plainly used).
int module_add_exchange_action(int old_mod, int new_mod, window* main_win);
// The new-module position: the main data's, else the middle of the shown net
// area; snapped when the view snaps.
void module_new_position(kalder_window_data* main, int* x, int* y);

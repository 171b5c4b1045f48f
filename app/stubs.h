// Entries into parts of the application that are not written yet. Each entry
// names its owner; the owner replaces its entries with the real functions.
// Until then they do nothing and report "nothing done" where a result is asked.
#pragma once
#include "app/piano.h"   // built: callers of the former piano and brush entries
#include "app/draw_tbar.h"   // built: callers of the former draw toolbar entries
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

// Test seam: sees every stub call (its name and the text argument, or null).
extern void (*app_stub_hook)(const char* name, const char* text);

// views: plain windows until the editors exist
// pattern menu: frame data, grid data
struct pat_editor_data;
struct pat_grid_data;
// timeline operations at the timeline cursor, after its automatic selection
void timeline_autoselect(window* main_win);  // owner: timeline operations
void execute_timeline_menu_op(int op, window* main_win);  // owner: timeline operations
// the timeline's menu: builds the text into the container's buffer; runs
// operation op (-1 nothing) at (x, y), x = -999999 at the cursor
struct timeline_data;
struct timeline_editor_data;
void timeline_make_menu(timeline_data* d, window_manager* wm);  // owner: timeline operations
void timeline_menu_op(timeline_editor_data* d, int op, int x, int y, window_manager* wm);  // owner: timeline operations
// network view
struct sound_net_data;

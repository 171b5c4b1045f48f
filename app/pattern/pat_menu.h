// The pattern editor's "Pattern" menu and its commands: selection commands,
// block operations on the selection (cut, copy, paste through the clipboard
// file, duplicate, transpose, remap, place evenly, cyclic shift, reverse, quick
// interpolations), the small tool dialogs and the pattern-wide edits. Every
// change is one undo step on the engine's journal.
//
// Every function taking a main window returns without effect (or -1) when the
// window is not the main window.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct pat_editor_data;
struct pat_grid_data;
struct kalder_pattern_event;

#define PAT_CLIPBOARD_FILE "1:/.kalder_clipboard.kalpat"

// Runs item n (0..23) of the "Pattern" menu.
void pat_editor_menu_op(pat_editor_data* ped, pat_grid_data* grid, int item, window_manager* wm);
// Rebuilds the menu text of the "Pattern" button.
void pat_editor_make_menu(pat_editor_data* ped);

// Block operation code (3 cut .. 25) on the selection; scope 0 selection,
// 1 whole project, 2 whole pattern (remap only). par: semitones (8), line shift
// (13) or from | to << 16 (11).
void operation_with_selection(window* main_win, int code, int par, int scope);
// The selection of the current pattern: x1..x2, y1..y2 with exclusive ends,
// clamped to the pattern. 0, or -1 without a current pattern.
int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, window* main_win);
// Writes width x height cells (line by line) of the current pattern's block at
// (x, y) into out, interpolated; the pattern is not changed. 0, or -1 (no main
// data or pattern, empty block).
int pat_interpolate(window* main_win, kalder_pattern_event* out, int x, int y, int width, int height, int curve,
	int ping_pong, int step, uint32_t mask, int noise, int repeat, int env1, int env2, int envelope);

// The pattern grid's pointer and touch side: a left press and drag select a
// rectangle or, in pointer-scroll mode, move the pattern under the finger; with
// a draw toolbar mode the pointer draws note offs, levels, brushes or erases
// straight into the current pattern's cells (backed up per track and recorded
// as one undo level at release); the right button opens the "Pattern" menu, the
// wheel moves the cursor, the middle button drags the view, two fingers zoom.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct pat_grid_data;
struct kalder_pattern_event;

// Draw-mode kinds (index: the main data's draw_mode 0..6).
#define PAT_DRAW_KIND_DRAW 1
#define PAT_DRAW_KIND_LEVELS 2
#define PAT_DRAW_KIND_ERASE 4
#define PAT_DRAW_KIND_PLAY 8
// The kind of a draw mode; 0 for -1 and anything out of range.
int pat_draw_kind(int mode);

// The cell under a grid pixel, with the geometry of the last drawing: track -1
// in the line-number column (character then 0); a pointer on the gap after a
// track gives the next track's character 0. first_track: the first visible
// track; cursor_line: the centre row's line; rows: visible rows.
void pat_pointer_cell(const pat_grid_data* g, int x, int y, int first_track, int cursor_line, int rows,
	int tracks, int lines, int* track, int* character, int* line);

// Moves the cursor of the current pattern (made current) to the cell under the
// grid pixel (x, y), as a pointer release does; the line-number column gives track 0.
void set_cursor_position(window* main_win, int pattern, int x, int y);

// EVT_MOUSE_DOWN/MOVE/UP, EVT_TOUCH_DOWN/MOVE/UP and EVT_UNFOCUS of the grid
// "Editor (internal window)". 1 for the pointer events it takes.
int pat_grid_pointer_event(wm_event* evt, window_manager* wm);

// One cell built aside and stored with one 8-byte store: playback reads either
// the old or the new cell.
void pat_cell_store(kalder_pattern_event* dst, const kalder_pattern_event* src);

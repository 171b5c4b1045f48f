// The pattern grid "Editor (internal window)": the current pattern as a table
// with one row per line and one block of columns per track. The cursor line
// always sits in the middle row; the pattern scrolls under it. The cursor line is
// the frame's vertical scroll bar, the first visible track its horizontal one.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;
struct kalder_pattern_event;

#define PAT_GRID_NAME "Editor (internal window)"
#define PAT_COLUMNS 7   // note, velocity, module, controller, effect, value high, value low

struct pat_grid_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	uint8_t recalc_sbars;          // the next drawing sets both scroll bars' ranges
	int32_t scale;                 // 256 = 100 %
	int32_t linenum_xsize;         // pixels
	int32_t char_xsize;
	int32_t track_xsize;           // char_xsize * (chars_per_track + 1)
	int32_t chars_per_track;
	int32_t line_ysize;
	uint8_t col_xsize[PAT_COLUMNS];   // characters
	uint8_t compact;               // only note, velocity and module shown
	int32_t draw_mem[3];           // locked "Levels" track, last drawn track, last drawn line
	kalder_pattern_event* track_backup[32];   // omem: a track's cells before a direct change
	uint8_t tracks_changed;
	int32_t backup_pattern;        // the pattern the pointer backups belong to
	uint8_t pointer_mode;          // bit 0 pointer scrolls, bit 1 middle-button drag
	int32_t drag_scroll;
	int32_t drag_track;
	int32_t drag_char;
	int32_t drag_pixel;
	int32_t cursor_track;
	int32_t cursor_char;
	uint8_t shift_sel;
	uint8_t sel_begin;
	int32_t sel_track1;
	int32_t sel_line1;
	int32_t sel_track2;            // inclusive
	int32_t sel_line2;             // exclusive after normalising
	int32_t press_track;
	int32_t press_line;
	int32_t press_x;
	int32_t press_y;
	uint8_t sel_drag;
	uint8_t pointer_pressed;
	uint8_t keep_cursor_visible;
	uint8_t brush_play;
	uint8_t brush_src_track;       // 255 none (whole line)
	int32_t brush_src_line;        // -1 none
	uint32_t key_channels[32];     // key code | (note + 1) << 16; 0 free
	// Colours 0x00BBGGRR, read once at creation.
	uint32_t c_bg;
	uint32_t c_white;
	uint32_t c_ln;
	uint32_t c_ctl;
	uint32_t c_eff;
	uint32_t c_val;
	uint8_t note_opacity;          // 255 = notes in the module colour
	uint32_t c_vel_low;
	uint32_t c_level;
	uint32_t c_cursor;
	int32_t bg_darkness;           // 0..255, average inverted channel of c_bg
	uint8_t pinch;
	int32_t pinch_scale;
	int32_t pinch_dist;
	int32_t pinch_x;
	int32_t pinch_y;
	int32_t relayout_timer;        // -1 none: relayout after the drawing that showed or hid H Scroll
	// The rows as the last drawing laid them out, so that a moved playing row
	// redraws only its rows: the pattern (-1 none), its place on the timeline,
	// the line at row 0, the rows, and whether it followed the play line.
	int32_t drawn_pattern;
	int32_t drawn_pat_x;
	int32_t drawn_first_line;
	int32_t drawn_rows;
	uint8_t drawn_following;
};

int pat_editor2_handler(wm_event* evt, window_manager* wm);
// The colour of a module's cells (c_3 for a missing module).
uint32_t get_module_color(int module, window* main_win);
// The grid data of the main window, or null.
pat_grid_data* pat_grid_of(window* main_win);
// The cursor's column (0 note .. 6 value low), the column's width and the position
// inside it; a character beyond the last column gives 0, 0, 0.
int cursor2field(const pat_grid_data* g, int character, int* width, int* pos);

// The text of one column of a cell, at most 7 characters plus the terminator:
// what EVT_DRAW writes (glyph codes 0x10.. are the font's special glyphs).
// prev_note: the track holds a note (empty notes show 0x10 0x10, else 0x1B 0x1B).
// module_digits: m of the module column.
void pat_cell_text(const kalder_pattern_event* cell, int column, int module_digits, int holds_note, char* out);
// The hint of the cursor's column: "Note", "Velocity", "Effect Delay 50%", ...
// The module and controller names come from the network when given (net may be
// null). out gets at most size - 1 characters.
struct tsynth_net;
void pat_column_hint(const kalder_pattern_event* cell, int column, int pos_in_column, tsynth_net* net, char* out,
	int size);
// The effect's name from the UI string table, or null.
const char* get_effect_name(int effect);
// The held-note state of a track after a cell with this note: notes 1..127 and
// set pitch (133) start holding, note off (128) ends it, others keep it.
int pat_note_holds(int holds, int note);
// The value columns show one number: the cell has a controller or an effect
// whose parameter is the whole XXYY.
int pat_value_is_number(const kalder_pattern_event* cell);

// Geometry, recomputed at every drawing. Column widths, characters per track and
// track width for a character width and the network's module slot count.
void pat_grid_set_columns(pat_grid_data* g, int char_xsize, uint32_t module_slots);
// Digits of the line numbers: of (lines - 1 + offset), hexadecimal when hex.
int pat_linenum_digits(int lines, int offset, int hex);
// Width of the line-number column: 0 on narrow screens.
int pat_linenum_xsize(int digits, int char_xsize, int scale, int screen_xsize);
// The first visible track that brings the cursor into a grid of that width.
int pat_keep_cursor_visible(int first_track, const pat_grid_data* g, int grid_xsize);
// The cursor line: while the engine loops the pattern with edit mode off, the
// play line taken relative to the pattern's start; else cursor_line.
int pat_follow_play_line(const kalder_window_data* m, int pattern, int cursor_line);
// The playing row moved from timeline line `from` to `to` (either may be
// KALDER_NO_PLAY_LINE): only those rows of the grid are drawn again, or the
// whole editor when it follows the play line or its rows are not known.
void pat_grid_draw_play_rows(window* main_win, int32_t from, int32_t to);

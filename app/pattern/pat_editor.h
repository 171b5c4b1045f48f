// The pattern editor: the "Pattern editor" pane of the main window and its frame
// "Editor", which holds the grid, the two scroll bars, the piano with its
// resizer, the pattern icon and the edit buttons. It keeps the settings file
// "2:/.kalder_pateditor", switches the edit mode, and fills the undo records
// every pattern edit goes through.
//
// Every function taking a main window returns without effect (or 0) when the
// window is not the main window.
#pragma once
#include "wm/widgets/dialog.h"
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct undo_action;
struct kalder_pattern;
struct kalder_window_data;

#define PAT_EDITOR_SETTINGS_FILE "2:/.kalder_pateditor"

// The frame's data; the main data's pat_editor_frame points to it.
struct pat_editor_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	char* menu_text;            // omem; the "Pattern" menu, 256 bytes at creation
	window* hscroll;            // first visible track
	window* vscroll;            // cursor line
	window* grid;
	window* piano_resizer;
	window* piano;
	int32_t piano_ysize;        // the height laid out last: the window may not be placed (yet) at close
	window* icon;
	window* scale_bar;
	window* scale_ok;
	window* sel_button;         // only with "show_sel_btn_p"
	window* edit_button;
	window* note_off_button;
	window* delete_button;
	window* special_button;
	window* pattern_button;
	window* insert_button;
	window* backspace_button;
	window* step_button;
	window* focus_button;       // the special command button in edit mode, else Pattern
	uint8_t arrows_shown;
	window* arrow_toggle;       // touch control only: "J"
	window* arrows[6];          // touch control only: "1" .. "6"
	window* buttons[8];         // the edit buttons shown and hidden together
	window* transpose_dialog;
	window* shift_dialog;
	int32_t blink_timer;        // -1 none
	int32_t blink_count;        // 500 ms ticks while edit mode is on
	window* remap_dialog;
	dialog_item remap_items[5];
	int32_t remap_from;
	int32_t remap_to;
	uint8_t button_press;       // an edit button is sending through send_kbd_event
	window* props_win;          // decorators of the floating tools, made on first use
	window* interp_win;
	window* icon_editor_win;
};

int pat_editor_container_handler(wm_event* evt, window_manager* wm);
int pat_editor_handler(wm_event* evt, window_manager* wm);
// Places every child of the frame for a piano of the given height.
void resize_pat_editor(int piano_ysize, window* main_win);
// The frame's data of the main window, or null.
pat_editor_data* pat_editor_of(window* main_win);
// Called when the piano resizer moves: the new piano height is its y value.
int pat_piano_resizer_callback(void* user_data, window* resizer, window_manager* wm);

// Edit mode of the main data: 0 off, 1 on (0 for any other window).
int get_edit_state(window* main_win);
void set_edit_state(window* main_win, int on);

// Cursor access. Any pointer may be null. The cursor line is the value of the
// frame's vertical scroll bar; without an editor all answers are 0.
void get_cursor_position(window* main_win, int* track, int* character, int* line);
// Makes the pattern current, moves the cursor, asks the next drawing to bring the
// cursor track into view and redraws.
void set_cursor_position2(window* main_win, int pattern, int track, int character, int line);
// The current pattern (its number and record, -1 and null when none) with the
// cursor track and line.
void get_pat_editor_info(int* pat_num, kalder_pattern** pat, int* track, int* line, window* main_win);

// The cursor code of parameter 2: track + character * 256 + line * 4096. Kept
// unsigned: lines run to 1,048,575 and the engine reads bits 12..31 unsigned.
uint32_t pat_cursor_code(int track, int character, int line);

// Undo-record builders. Parameter n of the record is par(n - 1).
// Zeroes the record; type; par0 = pattern; par1 = the current cursor code.
// 1, or 0 (record untouched) when the window is not the main window.
int create_pat_action(undo_action* a, int pattern, int type, window* main_win);
// A KALDER_ACTION_SELECTION_OP record: par2 = code (+ scope * 256), par3 = par,
// a zero-filled payload of 16 bytes (code's low byte 8, 11 or 14) or 16 + 8 *
// width * height bytes, whose header holds end track | start track << 16, y,
// y + height and extra. 0, or -1 (no window, bad size, no memory).
int create_pat_op_action(undo_action* a, int pattern, int code, int par, int extra, int x, int y, int width,
	int height, window* main_win);
// Before the first direct change of a track (0..31) of the current pattern:
// keeps a copy of its cells for make_undo_action_for_changed_tracks. owner names
// the allocation. 0 (also when a copy exists already), -1 when no copy was made.
int pat_backup_track(window* main_win, int pattern, int track, const char* owner);
// One KALDER_ACTION_EDIT_TRACK record per backed-up track, all in one undo level.
void make_undo_action_for_changed_tracks(window* main_win, int pattern);

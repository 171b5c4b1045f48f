// The brush: one small block of pattern cells shared by the whole application.
// It is filled from the last chord played live, from a cell, line or selection
// of a pattern, or from a file; the pianos show and play it, dragging on a piano
// transposes it, and it is drawn onto patterns. It lives in the main data and is
// kept across runs in "2:/.kalder_prev_brush".
//
// Every function taking a main window returns without effect (or 0) when the
// window is not the main window.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct kalder_pattern_event;
struct kalder_live_event;
struct kalder_window_data;

#define BRUSH_STRIDE 32   // cells per brush row, whatever the track count
#define BRUSH_PREV_FILE "2:/.kalder_prev_brush"

struct kalder_brush
{
	kalder_pattern_event* cells;   // omem: capacity x BRUSH_STRIDE cells; line l, track t at l * 32 + t
	int32_t capacity;              // lines the block holds
	int32_t tracks;                // 0..32
	int32_t lines;                 // 1 or more once the main window started
	uint32_t held_mask;            // bit c: live channel c holds a captured note
	uint32_t play_flags;           // bit 0 chord play, bit 1 a pointer plays line 0, bit 2 + p pointer p plays one event
};

// Transposition in 1/256 semitone to whole semitones, halves upward.
int brush_semitones(int t);
// The lead cell's module field (0 when there is no lead cell).
int brush_lead_module(const kalder_brush* b);
// Makes the block hold at least `lines` lines (new ones zeroed). 0, or -1 (no memory).
int brush_reserve(kalder_brush* b, int lines, const char* owner);
// dst becomes a private copy of src with the held mask and play flags 0. 0, or
// -1 (no memory: dst stays empty).
int brush_clone(kalder_brush* dst, const kalder_brush* src);
void brush_free(kalder_brush* b);
// Applies a transposition for good: to every cell (event < 0) or to track
// `event` of line 0. Notes clamp to 1..127, set-pitch values to 0..65535.
void brush_transpose(kalder_brush* b, int event, int t);
// Loads a pattern data file into the brush: 0, or -1 leaving it unchanged.
// Tracks beyond 32 are dropped.
int brush_load(kalder_brush* b, const char* path);
// 0, or -1 (no tracks or lines, no memory, write error).
int kalder_brush_save(const kalder_brush* b, const char* path);

// Plays (on) or stops line 0 of b: every track (event < 0) or one. Transpositions
// in 1/256 semitone; move: only what the change of transposition asks for.
void kalder_brush_playstop(kalder_brush* b, window* host, int on, int event, int new_t, int old_t, int move);
void piano_play_brush(window* main_win, int on);
// on 0 ends a take; track < 0: all tracks of the pattern.
void piano_get_brush_from_pat(window* main_win, int on, int silent, int pattern, int track, int line, int tracks,
	int lines, int all_columns);
void piano_draw_on_pat(window* main_win, int pattern, int track, int line, int all_columns);
// An echoed live event into the brush: 1 when used.
int piano_handle_kbd_evts(window* main_win, const kalder_live_event* ev);
// Held mask and play flags to 0.
void piano_clean(window* main_win);

// Main window start and close: the octave and "2:/.kalder_prev_brush".
void load_prev_brush(window* main_win);
void save_prev_brush(window* main_win);
// File dialog action handlers; user data: the main window.
int load_brush_fdialog_action_handler(void* user_data, window* win, window_manager* wm);
int save_brush_fdialog_action_handler(void* user_data, window* win, window_manager* wm);

// The timeline pane: the container "Timeline" (scroll bars and a row of small
// buttons) around the surface "Timeline editor", which shows the placed
// patterns and turns pointer gestures into placement changes recorded as undo
// actions. Timeline units: lines along the time axis, track units (32 per
// supertrack, 0..2047) along the track axis; both share one pixel scale.
#pragma once
#include <cstdint>
#include <cstddef>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

#define TIMELINE_PRESS_ON_RULER (-99999)
// x of timeline_menu_op: at the cursor
#define TIMELINE_AT_CURSOR (-999999)
#define TIMELINE_VIEW_FILE "2:/.kalder_timeline"
// Event flag of a pointer move: more moves are queued, skip the redraw.
#define TIMELINE_MORE_MOVES 0x40

struct timeline_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* hscroll;
	window* vscroll;
	window* editor;
	window* sel_btn;
	window* goto_modules_btn;
	window* menu_btn;
	window* zoom_in_btn;
	window* zoom_out_btn;
	char* menu_text;   // omem; the menu builder may grow it
};

struct timeline_editor_data
{
	uint8_t blink;     // first byte: toggled by the frame work every 500 ms
	window* win;
	window* main_win;
	kalder_window_data* main;
	int32_t centre_x;  // view centre along the screen's horizontal / vertical axis
	int32_t centre_y;
	int32_t zoom;      // pixels per 128 time-axis units
	int32_t track_k;   // track-axis scale = zoom * track_k / 128
	uint32_t orientation;   // 0 time runs right, 1 time runs down
	int32_t margin;
	uint8_t on_pattern;
	int32_t moved;     // selected patterns moved by the current drag
	uint8_t panning;
	uint32_t* marks;   // omem bit set, one bit per slot
	int32_t marks_words;
	int32_t mark_count;
	int32_t press_centre_x;
	int32_t press_centre_y;
	int32_t press_x;   // TIMELINE_PRESS_ON_RULER: ruler or supertrack column
	int32_t press_y;
	int32_t band_w;
	int32_t band_h;
	int32_t bounds[4]; // smallest first line, largest end, smallest top, largest bottom
	uint8_t pan_mode;
	uint32_t gesture;  // 0 none, 1 ruler resize, 2 ruler position, 3 supertrack mutes
	int32_t gesture_start;
	int32_t gesture_value;
	int32_t corner_size;
	int32_t ruler_size;
	int32_t ruler_pos;
	int32_t column_size;
	int32_t cursor_line;
	int32_t cursor_track;
	uint8_t snap;
	int32_t grid_scale;
	int32_t grid_scale2;
	int32_t last_clicked;
	uint8_t ptr0_down;
	uint8_t ptr1_down;
	uint8_t pinching;
	int32_t pinch_zoom;
	int32_t pinch_dist;
	int32_t pinch_centre_x;
	int32_t pinch_centre_y;
	int32_t pinch_mid_x;
	int32_t pinch_mid_y;
	int32_t ptr_x[2];
	int32_t ptr_y[2];
	int32_t time_text_end;   // time-axis pixel where the time text ended when last drawn
};

int timeline_handler(wm_event* evt, window_manager* wm);
int timeline_editor_handler(wm_event* evt, window_manager* wm);

// Initial zoom and box margin for the scroll-bar size s.
void timeline_initial_zoom(int s, int32_t* zoom, int32_t* margin);
// snap(m, u): the nearest multiple of u, halves upwards, floored for negatives.
int32_t timeline_snap(int64_t m, int32_t u);
// Pixel of timeline point p on an axis of `extent` pixels; scale: pixels per
// 128 units. 64-bit products: zoom has no upper bound.
int64_t timeline_to_pixel(int64_t p, int64_t centre, int64_t scale, int extent);
// Timeline point under pixel q (a zero scale gives the centre).
int32_t timeline_from_pixel(int64_t q, int64_t centre, int64_t scale, int extent);

void timeline_set_cursor(int x, int y, timeline_editor_data* d, wm_event* evt);
int timeline_draw(timeline_editor_data* d, window* win);
void timeline_update_scrollbars(window* container, window_manager* wm);
void timeline_pinch(wm_event* evt, timeline_editor_data* d);
// Records the move of the last drag (action 15) when something moved.
void timeline_action_move_patterns(int moved, window* main_win);
// Redraws the timeline pane of the main window.
void timeline_redraw(window* main_win);
// The play position moved from timeline line `from` to `to` (either may be
// KALDER_NO_PLAY_LINE), or only its time: the main window's timeline draws
// again only the play line's old and new places and the time, or all of its
// pane when it scrolls to follow.
void timeline_draw_play_position(window* main_win, int32_t from, int32_t to);

// View file: read into / written from the editor data; s: scroll-bar size.
void timeline_read_view(timeline_editor_data* d, int s);
void timeline_write_view(const timeline_editor_data* d, int s);

// "MMM:SS MMM:SS (line N)" (or without the line when narrow).
void timeline_time_text(char* out, size_t size, uint64_t frames, int freq, uint32_t ms, int line, bool hex,
	bool with_line, const char* line_word);

int timeline_sel_btn_handler(void* user_data, window* win, window_manager* wm);
int timeline_goto_modules_handler(void* user_data, window* win, window_manager* wm);
int timeline_menu_btn_handler(void* user_data, window* win, window_manager* wm);
int timeline_zoom_in_handler(void* user_data, window* win, window_manager* wm);
int timeline_zoom_out_handler(void* user_data, window* win, window_manager* wm);
int timeline_vscroll_handler(void* user_data, window* win, window_manager* wm);
int timeline_hscroll_handler(void* user_data, window* win, window_manager* wm);

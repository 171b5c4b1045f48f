// Decorators: the frame around floating windows (dialogs, preference pages,
// module windows) with a header showing the content's name, side and bottom
// borders and optional close, minimise and help buttons. The content is the
// decorator's first child, placed inside the frame by placement programs.
//
// And the status line: a short text shown for a few seconds at the bottom of
// the screen.
#pragma once
#include "wm/wm.h"
#include <cstdint>

#define DECOR_FLAG_FIXED 0x1             // cannot be moved, resized, maximised
#define DECOR_FLAG_NO_BORDER 0x2         // no border, no edge resizing, no double-click maximising
#define DECOR_FLAG_NO_HEADER 0x4         // no header and no title
#define DECOR_FLAG_NO_RESIZE 0x8         // no resizing by the edges
#define DECOR_FLAG_MINIMIZED 0x10        // shrunk to the header and its buttons
#define DECOR_FLAG_MAXIMIZED 0x20        // fills its parent
#define DECOR_FLAG_CLOSE_BUTTON 0x40     // "x": EVT_CLOSE_REQUEST to the content
#define DECOR_FLAG_MINIMIZE_BUTTON 0x80  // "-": toggles minimised ("+" while minimised)
#define DECOR_FLAG_HELP_BUTTON 0x100     // "?": EVT_HELP_REQUEST to the content
#define DECOR_FLAG_ESCAPE_CLOSES 0x200   // Escape on the decorator: EVT_CLOSE_REQUEST to the content
#define DECOR_FLAG_REMOVAL_POSTED 0x400  // lost its content; its own removal waits in the queue

// Drag modes: a move, or a resize by any sum of the edges.
#define DECOR_DRAG_LEFT 1
#define DECOR_DRAG_RIGHT 2
#define DECOR_DRAG_BOTTOM 8
#define DECOR_DRAG_MOVE 16

// The decorator window's data block.
struct decorator_data
{
	window* win;                 // the decorator itself
	int32_t start_x;             // geometry at the press
	int32_t start_y;
	int32_t start_xsize;
	int32_t start_ysize;
	int32_t press_x;             // screen position of the press
	int32_t press_y;
	int32_t drag_mode;           // 0 none, else DECOR_DRAG_MOVE plus the edges
	int32_t saved_x;             // geometry before maximising; minimising saves only the sizes
	int32_t saved_y;
	int32_t saved_xsize;
	int32_t saved_ysize;
	uint32_t flags;              // DECOR_FLAG_
	int32_t border;              // in use: 0 with DECOR_FLAG_NO_BORDER
	int32_t header;              // in use: 0 with DECOR_FLAG_NO_HEADER
	int32_t content_xsize;       // asked for at creation or by resize_window_with_decorator
	int32_t content_ysize;
	window* buttons[3];          // close, minimise, help; null when absent
};
static_assert(sizeof(decorator_data) == 96);

// The decorator window; the content window (name, size, colour, handler) is
// its first child. Null when either window could not be created.
window* new_window_with_decorator(const char* name, int xsize, int ysize, uint32_t color, window* parent,
	void* host, window_handler handler, uint32_t flags, window_manager* wm);
// The same with the parent's host (none without a parent).
window* new_window_with_decorator_inherit_host(const char* name, int xsize, int ysize, uint32_t color,
	window* parent, window_handler handler, uint32_t flags, window_manager* wm);
// New content size; a side below 1 stays as it is. The caller recomputes the
// regions.
void resize_window_with_decorator(window* content, int xsize, int ysize, window_manager* wm);
// The content's placement from the flags, and the decorator's own when maximised.
void set_decorator_controllers(window* decorator);
// Lays the decorator and its content out at once.
void recalc_decorator(window* decorator);
int decorator_handler(wm_event* evt, window_manager* wm);
// Button actions; user data = the decorator's data.
int decorator_close_action(void* user_data, window* button, window_manager* wm);
int decorator_help_action(void* user_data, window* button, window_manager* wm);
int decorator_minimize_action(void* user_data, window* button, window_manager* wm);

// Shows the text (lines separated by "\n") for that many seconds (0: two
// seconds); a new message replaces the one shown and restarts the time.
void show_status_message(const char* text, int seconds, window_manager* wm);
void hide_status_message(window_manager* wm);
void status_message_timer(void* user_data, wm_timer* timer, window_manager* wm);
int status_message_handler(wm_event* evt, window_manager* wm);

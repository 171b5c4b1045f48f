// The small windows that screen layouts are made of: the desktop (the root
// that covers the screen), the null window (only takes space), the divider
// (a bar dragged between panes, optionally a vertical value control), the
// label (static text) and the resizer (a drag handle reporting a size).
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include <cstdint>

int null_handler(wm_event* evt, window_manager* wm);
int desktop_handler(wm_event* evt, window_manager* wm);

#define DIVIDER_FLAG_X_SIZE 0x01       // a horizontal drag changes xsize instead of x
#define DIVIDER_FLAG_Y_SIZE 0x02       // a vertical drag changes ysize instead of y
#define DIVIDER_FLAG_NEIGHBOUR_X 0x04  // keep the neighbour divider clear along x
#define DIVIDER_FLAG_NEIGHBOUR_Y 0x08  // the same along y; set at creation
#define DIVIDER_FLAG_VALUE 0x10        // vertical: a value marker dragged like a scroll-bar thumb

#define DIVIDER_SIDE_X 0x1             // the neighbour lay at or beyond along x at the press
#define DIVIDER_SIDE_Y 0x2
#define DIVIDER_SIDE_VERTICAL 0x4      // a vertical divider

#define DIVIDER_IDLE 0
#define DIVIDER_DRAG_BAR 1
#define DIVIDER_DRAG_MARKER 2

struct divider_data
{
	window* win;
	int32_t press_x;             // screen
	int32_t press_y;
	int32_t start_x;             // x, or xsize with DIVIDER_FLAG_X_SIZE, at the press
	int32_t start_y;
	int32_t start_value;
	int32_t drag;                // DIVIDER_IDLE, _DRAG_BAR, _DRAG_MARKER
	uint32_t saved_color;
	int32_t min;
	int32_t max;
	int32_t value;
	int32_t marker_size;         // pixels: the scroll-bar size until drawn
	window* linked[2];           // dividers moved with this one
	int32_t linked_x[2];         // their positions at the press
	int32_t linked_y[2];
	window* neighbour;           // a divider kept from overlapping this one
	uint8_t side;                // DIVIDER_SIDE_
	int32_t flags;               // DIVIDER_FLAG_
	window_ref prev_focus;
};

int divider_handler(wm_event* evt, window_manager* wm);
// The linked windows and the neighbour must outlive the drags (they are the
// owner's sibling dividers). These four expect a divider.
void divider_set_window(window* divider, window* win, int index, window_manager* wm);
void divider_set_neighbour(window* divider, window* neighbour, window_manager* wm);
void divider_set_limits(window* divider, int min, int max);   // the value is not clamped now
int divider_get_value(window* divider);
// Clamped up to min, then down to max.
void divider_set_value(window* divider, int value);
void divider_set_flags(window* divider, int flags);
int divider_get_flags(window* divider);

#define LABEL_FLAG_TOP 1
#define LABEL_FLAG_BOTTOM 2
#define LABEL_FLAG_WRAP 4
#define LABEL_FLAG_OWN_COLOR 8

struct label_data
{
	window_ref prev_focus;
	int32_t flags;               // LABEL_FLAG_
};

// Shows its window's name.
int label_handler(wm_event* evt, window_manager* wm);
void label_set_flags(window* win, int flags);
int label_get_flags(window* win);

#define RESIZER_FLAG_DOWN 1            // the y value grows when dragging down
#define RESIZER_FLAG_HEADER 2          // a "+" strip on top that reports clicks

#define RESIZER_IDLE 0
#define RESIZER_DRAG 1
#define RESIZER_HEADER_PRESS 2

struct resizer_data
{
	int8_t state;                // RESIZER_
	int32_t start_x;             // values at the press
	int32_t start_y;
	int32_t x;                   // current values
	int32_t y;
	int32_t press_x;             // screen
	int32_t press_y;
	int32_t min_x;
	int32_t min_y;
	int32_t flags;               // RESIZER_FLAG_
	window_action_handler click_handler;
	void* click_user_data;
	window_ref prev_focus;
};

// Reports through its action handler on every drag move; the owner reads the
// values and resizes what it governs (the resizer does not resize itself).
int resizer_handler(wm_event* evt, window_manager* wm);
void resizer_set_min(window* win, int min_x, int min_y);
void resizer_get_values(window* win, int* x, int* y);
void resizer_set_click_handler(window* win, window_action_handler handler, void* user_data);
void resizer_set_flags(window* win, int flags);
int resizer_get_flags(window* win);
// Height of the "+" strip: with RESIZER_FLAG_HEADER and a window taller than
// 1.5 scroll-bar sizes, the scroll-bar size or what is left above those; else 0.
int resizer_header_ysize(window* win);

// The list: one text item per striped row with one selected row, chosen with
// the pointer or the keys, scrolled by a scroll bar shown only when needed,
// by auto-scroll while a press rests near the top or bottom edge, or by
// dragging when the list is too narrow for its scroll bar.
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include "base/olist.h"
#include <cstdint>

#define LIST_FLAG_NO_ESCAPE 0x01
#define LIST_FLAG_NO_ACTIVATE 0x02
#define LIST_FLAG_NO_GO_UP 0x04
#define LIST_FLAG_RIGHT_ALIGN 0x08
#define LIST_FLAG_DIM_DIR 0x10
#define LIST_FLAG_DIM_EXT 0x20

// Creation option: next_list_options bit 1.
#define LIST_OPT_NO_SCROLLBAR 0x02

// Action codes.
#define LIST_ACTION_KEY 0
#define LIST_ACTION_MOVE 1
#define LIST_ACTION_ACTIVATE 2
#define LIST_ACTION_CLICK 3
#define LIST_ACTION_RIGHT_CLICK 4
#define LIST_ACTION_DOUBLE_CLICK 5
#define LIST_ACTION_ESCAPE 6
#define LIST_ACTION_GO_UP 7

struct list_data
{
	window* win;
	olist* items;                // omem; view = vertical scroll offset, pixels
	uint32_t flags;              // LIST_FLAG_
	int32_t last_selected;       // selection after the previous pointer event
	window* scrollbar;           // child "scroll", or null
	int32_t item_ysize;
	int32_t visible_rows;
	int32_t window_ysize;        // at the last draw
	int32_t action;              // LIST_ACTION_
	uint8_t not_drawn;
	uint8_t double_click;        // armed
	uint8_t select_pending;
	int32_t press;               // 0 none, 1 left, 2 right
	int32_t press_y;
	int32_t scroll_at_press;
	int32_t timer;               // auto-scroll, -1 none
	int32_t speed;               // pixels per second
	uint8_t down;                // auto-scroll direction
	int32_t start_pos;
	uint32_t start_time;         // ms
};

int list_handler(wm_event* evt, window_manager* wm);
void list_autoscroll_timer(void* user_data, wm_timer* timer, window_manager* wm);
// Null, 0 or -1 for a null window or another widget.
olist* list_get_items(window* win);
int list_get_action(window* win, window_manager* wm);
int list_get_selected(window* win);
int list_is_pressed(window* win);
void list_set_flags(window* win, uint32_t flags);
// Selects index (0..count-1); with scroll, centres its row (after the first draw).
void list_select_item(window* win, int index, int scroll);

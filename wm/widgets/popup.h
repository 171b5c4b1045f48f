// The popup menu window: items from a '\n'-separated text, in up to 16
// columns, chosen with the pointer or the keys and reported through the
// window's action handler (the window's action result: the item, -1 for a
// cancel), after which the menu removes itself.
//
// Item text: empty lines, '\r' and '@' at the start of an item are skipped;
// a trailing '@' (or two) is removed and highlights the item; a '|' splits an
// item into a left part and a right part shown in a column of its own. At
// most POPUP_MAX_ITEMS items are taken.
#pragma once
#include "wm/wm.h"
#include <cstdint>

#define POPUP_MAX_ITEMS 256
#define POPUP_MAX_COLUMNS 16

#define POPUP_ITEM_HIGHLIGHTED 0x1
#define POPUP_ITEM_DOUBLE_AT 0x2   // a second trailing '@' was removed
#define POPUP_ITEM_RIGHT_PART 0x4

struct popup_data
{
	window* win;
	int32_t margin;              // standard spacing, at least 2
	uint8_t scrollable;          // wider than the parent: dragged sideways
	uint8_t dragging;
	int32_t offset;              // horizontal scroll of the columns, pixels
	char* items;                 // omem copy of the item text, items cut apart with NUL
	uint32_t item_offsets[POPUP_MAX_ITEMS];   // 32-bit: item texts may pass 64 KiB
	uint8_t item_flags[POPUP_MAX_ITEMS];      // POPUP_ITEM_
	int32_t items_count;
	int32_t right_x;             // widest left part through its '|'
	int32_t columns;             // 1..16
	uint16_t column_xsize[POPUP_MAX_COLUMNS];
	uint16_t column_ysize[POPUP_MAX_COLUMNS]; // title height + rows x item height
	int32_t rows;                // rows per column
	int32_t hover;               // -1 none
	int32_t marked;              // drawn in c_alt; -1 none
	int32_t press_x;
	int32_t offset_at_press;
	int32_t title_xsize;
	int32_t title_ysize;
	uint8_t closing;
};

int popup_handler(wm_event* evt, window_manager* wm);
// Marks an item (-1 none) and scrolls it into view; nothing for other windows.
void popup_set_item(window* win, int item);
// Decides whether the menu is scrollable and scrolls item's column into view.
void popup_scroll_to(popup_data* d, int item);
// Reports the hover item and removes the menu unless its action handler did.
void popup_finish(popup_data* d);
void popup_clear_items_slot(window_manager* wm);
// The text of item i, null outside the items. The right part follows the
// first '|' when the item has one.
const char* popup_item_text(const popup_data* d, int i);

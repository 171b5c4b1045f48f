// What the widgets keep between calls, held in the window manager's record as
// `widgets`: the creation slots that the next widget of each kind takes and
// clears, the open on-screen keyboard and the desktop's size.
#pragma once
#include "wm/image.h"
#include <cstdint>

struct window;

// Scroll-bar begin, end and edit callbacks: (their user data, scroll bar, value).
typedef int (*scrollbar_value_callback)(void* user_data, window* win, int value);

struct widgets_state
{
	const char* popup_items;     // hand-over slot, taken by the popup window
	uint32_t next_button_flags;  // taken by the next button created
	// Further creation slots, each taken and cleared by the next widget of its kind.
	image_view next_button_image;          // img null: none; set_button_icon fills both
	image_view next_button_pressed_image;
	int32_t next_divider_min;
	int32_t next_divider_max;
	uint8_t next_widget_options;           // bit 0 vertical divider, bit 1 read-only text field
	uint8_t next_text_numeric;             // text field: 0 text, 1 decimal, 2 hexadecimal
	int32_t next_text_min;
	int32_t next_text_max;
	uint8_t next_text_options;             // bit 0 empty when zero
	uint8_t next_scrollbar_options;        // scroll-bar option bits
	scrollbar_value_callback next_scrollbar_begin;
	scrollbar_value_callback next_scrollbar_end;
	scrollbar_value_callback next_scrollbar_edit;
	void* next_scrollbar_begin_data;
	void* next_scrollbar_end_data;
	void* next_scrollbar_edit_data;
	uint8_t next_list_options;
	window* keyboard_panel;                // the open on-screen keyboard panel, null when none
	int32_t desktop_xsize;                 // set by the desktop window
	int32_t desktop_ysize;
};

// The next dialog's items, button names and text, held in the window manager's
// record as `dialog`; not owned, cleared by every dialog_open.
struct dialog_item;
struct dialog_slots
{
	dialog_item* items;
	const char* buttons;
	const char* text;
};

// The one-line text field: UTF-32 text read back as UTF-8, an optional
// numeric mode (decimal or hexadecimal with a range, a step and "-"/"+"
// buttons), a clear button "x" in text mode, keys while focused, and reports
// through the window's action handler with an action code (TEXT_ACTION_).
//
// Creation options are taken from the window manager's next-text-field slots
// (next_text_numeric, next_text_min, next_text_max, next_text_options bit 0
// empty-when-zero) and bit 1 of next_widget_options (read-only), all cleared
// by the new field.
//
// Setters do nothing and getters give 0 (text_get_text null) for a null
// window or a window without text-field data.
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include <cstdint>

#define TEXT_FLAG_REPORT_CHANGES 1   // the action handler is called with code 0 after every edit
#define TEXT_FLAG_ESCAPE_REPORTS 2   // Escape calls the action handler with code 2
#define TEXT_FLAG_NO_KEYBOARD 4      // a tap does not open the on-screen keyboard

#define TEXT_ACTION_CHANGE 0
#define TEXT_ACTION_ENTER 1
#define TEXT_ACTION_ESCAPE 2
#define TEXT_ACTION_TAB 3

#define TEXT_STATE_EMPTY_WHEN_ZERO 0x01
#define TEXT_STATE_READ_ONLY 0x02
#define TEXT_STATE_EDITING 0x04
#define TEXT_STATE_MEASURE 0x08
#define TEXT_STATE_SCROLL_TO_CURSOR 0x10
#define TEXT_STATE_FOCUSED 0x20
#define TEXT_STATE_CLEAR_ALLOWED 0x40

#define TEXT_NUMERIC_OFF 0
#define TEXT_NUMERIC_DEC 1
#define TEXT_NUMERIC_HEX 2

#define TEXT_CLIPBOARD_FILE "3:/text_clipboard"

struct text_data
{
	window* win;
	window* clear_button;        // "x", text mode only
	window* plus_button;         // numeric mode only
	window* minus_button;
	uint32_t flags;              // TEXT_FLAG_
	uint32_t* text;              // omem, NUL-terminated code points
	int32_t text_capacity;       // code points the block holds, terminator included
	char* caption;               // omem or null
	char* utf8;                  // omem; rebuilt by every text_get_text
	int32_t text_xsize;          // pixels at the field's scale
	int32_t margin;              // width of glyph 0x10 at the field's scale
	int32_t buttons_xsize;       // visible -/+ or x buttons
	uint32_t last_scroll_time;   // ticks
	int32_t cursor;              // code point index before which typing inserts
	int32_t scale;               // 256 = 1.0
	int32_t numeric;             // TEXT_NUMERIC_; any other non-zero value is hexadecimal
	int32_t min;
	int32_t max;
	int32_t step;
	int32_t offset;              // horizontal scroll, pixels, 0 or negative
	int32_t action;              // TEXT_ACTION_
	uint32_t text_color;
	uint8_t state;               // TEXT_STATE_
	window_ref prev_focus;       // where the focus goes when editing ends
	uint32_t preview;            // code point shown large once; 0 none
};

int text_handler(wm_event* evt, window_manager* wm);

// Replaces the text (UTF-8); a cursor past the new end moves to the end.
void text_set_text(window* win, const char* text, window_manager* wm);
// Nothing for a null text or when the UTF-8 forms are equal.
void text_set_text_if_changed(window* win, const char* text, window_manager* wm);
// Inserts when 0 <= position <= length; the cursor goes after the insertion.
void text_insert_text(window* win, const char* text, int position);
// The text as UTF-8, owned by the field and valid until the next call.
char* text_get_text(window* win, window_manager* wm);
// Clamped to min, then max; decimal or upper-case hexadecimal.
void text_set_value(window* win, int value, window_manager* wm);
void text_set_value_if_idle(window* win, int value, window_manager* wm);
int text_get_value(window* win, window_manager* wm);
void text_set_range(window* win, int min, int max);
void text_set_step(window* win, int step);
void text_set_caption(window* win, const char* caption);
void text_set_color(window* win, uint32_t color);
void text_set_scale(window* win, int scale, window_manager* wm);
void text_set_cursor(window* win, int cursor, window_manager* wm);
int text_get_cursor(window* win);
int text_get_action(window* win);
int text_is_editing(window* win);
void text_set_flags(window* win, uint32_t flags);
uint32_t text_get_flags(window* win);
// Writes the text to TEXT_CLIPBOARD_FILE and hands it to the clipboard.
void text_copy(window* win);
void text_cut(window* win);
// Action code 0, then the action handler.
void text_report_change(window* win);

// Action handlers of the field's own buttons (user data: the field's data).
int text_minus_action(void* user_data, window* win, window_manager* wm);
int text_plus_action(void* user_data, window* win, window_manager* wm);
int text_clear_action(void* user_data, window* win, window_manager* wm);

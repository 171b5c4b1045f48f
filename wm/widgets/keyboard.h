// The on-screen keyboard: a modal panel centred over a full-screen
// background, with a copy of a text field's text ("kbd text") above a
// 5-row, 12-unit key grid ("kbd"). Keys are typed into the copy as ordinary
// key events; OK or Enter writes the copy back to the source field and
// reports a change, "x", Escape or a tap outside the panel cancels.
#pragma once
#include "wm/wm.h"
#include <cstdint>

#define KBD_CODE_CANCEL 2
#define KBD_CODE_ACCEPT 3
#define KBD_CODE_SHIFT 4
#define KBD_CODE_MENU 5

#define KBD_RESULT_NONE 0
#define KBD_RESULT_CANCEL 2
#define KBD_RESULT_ACCEPT 3

struct keyboard_data
{
	window* win;
	int32_t reserved;        // 256 at creation
	int32_t pointer_x;       // in the window; -1 none
	int32_t pointer_y;
	int32_t hover_code;      // 0 none
	int32_t hover_x;
	int32_t hover_y;
	uint8_t shift;
	window* target;          // the "kbd text" field
	int32_t result;          // KBD_RESULT_
};

// Runs the keyboard modally for a text field; returns when it is closed.
// Does nothing while a keyboard is open.
void keyboard_open(window* field, const char* title, window_manager* wm);
// Hides an open panel, which ends the modal loop without a result.
void keyboard_hide(window_manager* wm);
int keyboard_handler(wm_event* evt, window_manager* wm);
int keyboard_bg_handler(wm_event* evt, window_manager* wm);
int keyboard_text_action(void* user_data, window* win, window_manager* wm);

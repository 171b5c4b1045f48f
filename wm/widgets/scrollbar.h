// The scroll bar and the value controller, and the two small windows of the
// controller look: the "Expanded controller" that gives a short bar a longer
// travel while it is dragged, and the "SBValue" editor where the user types a
// value after a right click or a double click.
//
// Plain look: a track with a thumb whose size shows the page, dragged or moved
// by the two arrow buttons and the wheel. Controller look: a filled bar with
// the name above and the value text below. Every user change is reported as
// begin callback, action handler (one or more times), end callback.
#pragma once
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include <cstdint>

// Creation options: next_scrollbar_options.
#define SCROLLBAR_OPT_VERTICAL 0x01
#define SCROLLBAR_OPT_REVERSED 0x02
#define SCROLLBAR_OPT_CONTROLLER 0x04
#define SCROLLBAR_OPT_COMPACT 0x08   // accepted, no effect

// Display flags (controller look).
#define SCROLLBAR_FLAG_ICON 0x01
#define SCROLLBAR_FLAG_TINTED 0x02
#define SCROLLBAR_FLAG_QUADRATIC 0x04
#define SCROLLBAR_FLAG_CUBIC 0x08

#define SCROLLBAR_SET_KEEP_VALUE ((int)0xFFF00000)
#define SCROLLBAR_TEXT_MAX 256

struct scrollbar_data
{
	window* win;
	window* arrow1;              // children: freed with the bar
	window* arrow2;
	uint8_t options;             // SCROLLBAR_OPT_
	uint8_t arrow1_increments;
	uint8_t arrows_hidden;       // controller look on a short bar
	uint8_t dragging;
	uint8_t changing;            // between the begin and the end callback
	int32_t arrow_size;          // b of creation: the threshold of the arrows
	char* name;                  // omem
	char* values;                // omem value names; null: numbers
	char separator;
	char value_text[SCROLLBAR_TEXT_MAX];   // built by scrollbar_get_strings
	int32_t value;
	int32_t max;
	int32_t normal;
	int32_t page;
	int32_t step;
	int32_t offset;              // display offset
	int32_t flags;               // SCROLLBAR_FLAG_
	int32_t hex_mode;            // 0..3
	int32_t press_x;             // window coordinates of the press
	int32_t press_y;
	int32_t press_value;
	int32_t pointer_x;           // last pointer position, window coordinates
	int32_t pointer_y;
	int32_t thumb_pos;           // plain look, pixels from the track start
	int32_t thumb_size;
	float values_per_pixel;
	int32_t travel;
	uint32_t event_flags;        // modifiers of the last pointer event that changed the value
	scrollbar_value_callback begin_cb;
	scrollbar_value_callback end_cb;
	scrollbar_value_callback edit_cb;
	void* begin_data;
	void* end_data;
	void* edit_data;
	window_ref prev_focus;
	window_ref expanded;         // "Expanded controller" during a drag
	window_ref editor;           // decorator of the "SBValue" editor
};

int scrollbar_handler(wm_event* evt, window_manager* wm);
int scrollbar_arrow_action(void* user_data, window* button, window_manager* wm);
int scrollbar_arrow_release(void* user_data, window* button);

// Setters do nothing and getters give 0 for a null window or another widget.
void scrollbar_set_parameters(window* win, int value, int max, int page, int step, window_manager* wm);
void scrollbar_set_value(window* win, int value);
void scrollbar_set_value_if_idle(window* win, int value, window_manager* wm);
int scrollbar_get_value(window* win, window_manager* wm);
int scrollbar_get_step(window* win);
uint32_t scrollbar_get_event_flags(window* win);
int scrollbar_is_changing(window* win);
void scrollbar_set_name(window* win, const char* name, window_manager* wm);
void scrollbar_set_values(window* win, const char* names, char separator);
void scrollbar_set_display_offset(window* win, int offset, window_manager* wm);
void scrollbar_set_hex_mode(window* win, int mode, window_manager* wm);
void scrollbar_set_normal_value(window* win, int value, window_manager* wm);
void scrollbar_set_flags(window* win, int flags);
int scrollbar_get_flags(window* win);
// The value text of the controller look into d->value_text (the name text is
// d->name).
void scrollbar_get_strings(scrollbar_data* d);
// Reports a value just stored as one complete change.
void scrollbar_apply_value(window* win);

// Display curve of the flags and its inverse, on 0..1.
double scrollbar_curve(int flags, double v);
double scrollbar_curve_inverse(int flags, double f);
// Track length: bar length minus both arrows (0 while they are hidden).
int scrollbar_track_length(const scrollbar_data* d);

int expanded_controller_handler(wm_event* evt, window_manager* wm);
// The expanded window for a bar, shown above everything; null when it fails.
window* expanded_controller_open(scrollbar_data* d, window_manager* wm);

struct scrollbar_value_editor_data
{
	window* win;
	scrollbar_data* bar;
	int32_t opening_value;
	window* text;
	window* ok;
	window* cancel;
	int32_t content_ysize;
};

int scrollbar_value_editor_handler(wm_event* evt, window_manager* wm);
int scrollbar_value_editor_text_action(void* user_data, window* win, window_manager* wm);
int scrollbar_value_editor_ok_action(void* user_data, window* win, window_manager* wm);
int scrollbar_value_editor_cancel_action(void* user_data, window* win, window_manager* wm);
// Opens the editor for the bar, or brings the open one to the front.
void scrollbar_value_editor_open(scrollbar_data* d, window_manager* wm);

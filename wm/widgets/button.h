// The button widget: a caption or an image that reacts to the left mouse
// button; also a two-line value button, a menu button (a popup menu or a
// two-value toggle) and an auto-repeating button.
#pragma once
#include "wm/image.h"
#include "wm/wm.h"
#include "wm/widgets/widget_common.h"
#include <cstdint>

struct wm_timer;

#define BUTTON_FLAG_REPEAT_CALL 0x01   // set only while an auto-repeat calls the action handler
#define BUTTON_FLAG_PARENT_COLOR 0x02  // background in the parent's colour
#define BUTTON_FLAG_TWO_LINES 0x04     // caption above, value (menu item or value text) below
#define BUTTON_FLAG_MENU_SELECT 0x08   // popup opens at the current value; a two-line menu toggles
#define BUTTON_FLAG_LEFT_ALIGN 0x10    // a caption wider than the button starts at x = 1
#define BUTTON_FLAG_AUTOREPEAT 0x20    // the action handler repeats while held
#define BUTTON_FLAG_NO_FRAME 0x40

#define BUTTON_STATE_PRESSED 0x1
#define BUTTON_STATE_INSIDE 0x2        // pointer inside, kept up to date while pressed
#define BUTTON_STATE_FOCUSED 0x4       // the button took the focus

// Press and release callbacks: (their user data, button window).
typedef int (*button_callback)(void* user_data, window* win);

struct button_data
{
	window* win;
	image_view image;            // drawn instead of text when image.img is set
	image_view pressed_image;    // while pressed, when its img is set
	char* menu;                  // omem; popup items, '\n' separated
	uint32_t menu_lines;         // 1 + number of '\n'
	int32_t menu_value;          // -1 at creation (0 for two-line buttons)
	int32_t prev_menu_value;     // menu value at the last press
	int32_t press_tolerance;     // pixels the release and move hit tests widen the window by
	uint16_t flags;              // BUTTON_FLAG_
	uint8_t state;               // BUTTON_STATE_
	char* caption;               // omem; null shows the window's name
	uint32_t text_color;
	uint8_t text_opacity;        // 255 opaque, 0 hides the text
	char* value_text;            // omem; second line of a two-line button without menu
	uint32_t press_flags;        // modifier flags of the press
	button_callback press_handler;
	void* press_user_data;
	button_callback release_handler;
	void* release_user_data;
	window_ref prev_focus;
	int32_t timer;               // auto-repeat timer id, -1 none
	uint32_t repeat_start;       // ms: press time + initial delay
	window_ref popup;            // the menu this button opened; only it may report
};

int button_handler(wm_event* evt, window_manager* wm);
// The action handler the button puts on its popup (user data: the button window).
int button_menu_action_handler(void* user_data, window* popup, window_manager* wm);

// Setters do nothing, getters give 0 (-1 for menu values), for a null window
// or a window that is not a button.
void button_set_press_handler(window* win, button_callback handler, void* user_data);
void button_set_release_handler(window* win, button_callback handler, void* user_data);
// Copies the text; the menu value stays. No redraw.
void button_set_menu(window* win, const char* text);
void button_set_menu_val(window* win, int n);
int button_get_menu_val(window* win);
int button_get_prev_menu_val(window* win);
// Copies; null shows the window's name. No redraw.
void button_set_text(window* win, const char* text);
void button_set_value_text(window* win, const char* text);
void button_set_color(window* win, uint32_t color);
// Copies each view that is not null.
void button_set_images(window* win, const image_view* normal, const image_view* pressed);
void button_set_flags(window* win, uint32_t flags);
uint32_t button_get_flags(window* win);
// Widest line of text in the font plus one space, at least the small or the
// normal button width.
int button_optimal_width(const char* text, int font, int small, window_manager* wm);
// Next auto-repeat interval (ms) for a hold that began repeating at start_ms;
// stored as the timer's delay. 0 when the repeat rate ar_f2 is not positive.
uint32_t get_autorepeat_interval(wm_timer* timer, uint32_t start_ms, window_manager* wm);
// Inside a drawing section: a soft vertical line across the window at x.
// Leaves the transparency at 255 and the polygon mode at one colour.
void draw_vertical_glow_line(window* win, int x);

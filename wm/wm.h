// The window manager: one record that lives for the whole run, passed last to
// every user-interface function. It holds the display device (a table of
// operations filled at start-up), the event ring, timers, the window tree with
// focus and pointer capture, screen geometry and the metrics derived from it,
// the colour set, fonts and drawing state.
//
// Threads: events may be posted from any thread (the ring is guarded by
// events_mutex); everything else runs on the main thread. exit_request is
// written from any thread or a signal handler: access it with __atomic builtins.
#pragma once
#include "base/othread.h"
#include "wm/image.h"
#include "wm/region.h"
#include "wm/dialogs/dialogs_state.h"
#include "wm/widgets/widgets_state.h"
#include <cstdint>

struct ombox;
struct ombrel_sound;
struct dialog_item;
struct fdialog_preview;
struct image;
struct keymap;
struct window;
struct window_manager;

// Event types; a handler returns non-zero when it used the event.
#define EVT_GET_DATA_SIZE 1
#define EVT_AFTER_CREATE 2
#define EVT_BEFORE_CLOSE 3
#define EVT_HIDE 4
#define EVT_SHOW 5
#define EVT_BEFORE_LAYOUT 6
#define EVT_AFTER_LAYOUT 7
#define EVT_DRAW 8
#define EVT_FRAME 9
#define EVT_FOCUS 10
#define EVT_UNFOCUS 11
#define EVT_MOUSE_DOWN 12
#define EVT_MOUSE_UP 13
#define EVT_MOUSE_MOVE 14
#define EVT_TOUCH_DOWN 15
#define EVT_TOUCH_UP 16
#define EVT_TOUCH_MOVE 17
#define EVT_KEY_DOWN 18
#define EVT_KEY_UP 19
#define EVT_SCREEN_RESIZE 20
#define EVT_RESERVED_23 23
#define EVT_SAVE_SESSION 24
#define EVT_CLOSE_REQUEST 25
#define EVT_HELP_REQUEST 26
#define EVT_QUIT_REQUEST 29
#define EVT_KEY_PREVIEW 30
#define EVT_ENGINE_NOTICE 32
#define EVT_MODULE_GUI_UPDATE 33
#define EVT_TOGGLE 34

// Event flags; for keys and pointer events the low bits are the modifiers held.
// Mouse and touch events, which a window takes to keep them from the windows below.
inline bool is_pointer_event(int type)
{
	return type >= EVT_MOUSE_DOWN && type <= EVT_TOUCH_MOVE;
}

#define EVT_FLAG_SHIFT 0x1
#define EVT_FLAG_CTRL 0x2
#define EVT_FLAG_ALT 0x4
#define EVT_FLAG_MODE 0x8
#define EVT_FLAG_CMD 0x10
#define EVT_FLAG_MODS 0x1F   // all modifier bits
#define EVT_FLAG_DOUBLE_CLICK 0x20
#define EVT_FLAG_REPEAT 0x80
#define EVT_FLAG_MERGED 0x100
#define EVT_FLAG_AUTO_REPEAT 0x200
// scancode holds the id of the window the event was made for: a queued event
// whose window record was removed or reused meanwhile is dropped.
#define EVT_FLAG_WINDOW_ID 0x400

// Button bits in `key` of pointer events.
#define MOUSE_BUTTON_LEFT 1
#define MOUSE_BUTTON_MIDDLE 2
#define MOUSE_BUTTON_RIGHT 4
#define MOUSE_BUTTON_SCROLLUP 8
#define MOUSE_BUTTON_SCROLLDOWN 16

struct wm_event
{
	uint16_t type;       // EVT_; 0 marks a cleared queue slot
	uint16_t flags;      // EVT_FLAG_
	uint32_t time;       // tick clock (1/50000 s, wrapping); 0 from send_event
	int16_t x;           // pointer events: screen coordinates in the queue,
	int16_t y;           // window-relative in the copy a handler gets
	uint16_t key;        // key code, or the button bits of pointer events
	uint16_t scancode;   // touch events: pointer index
	int16_t pressure;    // 1024 = full
	struct window* window;   // target; null lets the router choose
};
static_assert(sizeof(wm_event) == 32);

typedef int (*window_handler)(wm_event* evt, window_manager* wm);
typedef int (*window_action_handler)(void* user_data, window* win, window_manager* wm);

// One entry of the modal stack. Windows are kept with their ids: a record
// reused by another window (new id) no longer counts.
struct modal_entry
{
	window* win;            // null: unused
	window* refocus;        // focus to give back when the windows above are gone; null: win
	uint16_t win_id;
	uint16_t refocus_id;
};

// Window flags.
#define WIN_FLAG_HIDDEN 0x1                     // show_window leaves it invisible
#define WIN_FLAG_ALWAYS_ON_TOP 0x2
#define WIN_FLAG_NO_FOCUS_ON_CLICK 0x4          // a press captures the pointer instead
#define WIN_FLAG_TRANSPARENT_FOR_POINTER 0x8    // hits pass to the parent
#define WIN_FLAG_REMOVED 0x10                   // sits in the pool
#define WIN_FLAG_DOUBLE_CLICK 0x20
#define WIN_FLAG_IGNORE_CONTROLLERS 0x40
#define WIN_FLAG_UNFOCUS_BUSY 0x80
#define WIN_FLAG_FOCUS_BUSY 0x100
#define WIN_FLAG_DRAW_WHEN_COVERED 0x200
#define WIN_FLAG_BEFORE_LAYOUT 0x400
#define WIN_FLAG_AFTER_LAYOUT 0x800
#define WIN_FLAG_CLOSING 0x1000                 // being removed; a second removal is ignored

// Placement program slots of a window.
#define CONTROLLER_X1 0
#define CONTROLLER_Y1 1
#define CONTROLLER_X2 2
#define CONTROLLER_Y2 3

struct window
{
	window_manager* wm;
	uint8_t visible;
	uint16_t flags;           // WIN_FLAG_
	uint16_t id;              // new at every creation; never 0
	char* name;               // omem text
	int16_t x;                // relative to the parent
	int16_t y;
	int16_t screen_x;
	int16_t screen_y;
	int16_t xsize;
	int16_t ysize;
	uint32_t color;           // 0x00BBGGRR
	uint8_t font;             // 0..2
	region* reg;              // visible region, screen coordinates; null until computed
	window* parent;
	void* host;
	window** children;        // omem array, grows by 4; last is on top
	int32_t children_count;
	window_handler handler;
	void* data;               // zero-filled block of the size the handler asked for
	int64_t* controllers[4];  // placement programs, CONTROLLER_ order; omem, owned
	uint8_t controllers_set;
	uint8_t geometry_calculated;
	uint8_t geometry_busy;     // its placement programs are being evaluated (reference cycles)
	window_action_handler action_handler;
	int32_t action_result;
	void* action_user_data;
	uint32_t last_click_time; // ticks
};

struct wm_timer;
typedef void (*wm_timer_handler)(void* user_data, wm_timer* timer, window_manager* wm);
struct wm_timer
{
	wm_timer_handler handler;   // null: free slot
	void* data;
	uint32_t deadline;          // millisecond clock
	uint32_t delay;             // ms
	int32_t id;                 // 1..2^28-1
};

// One built-in font; index = a window's font number.
struct wm_font
{
	const uint8_t* data;        // height, 256 advance widths, 256 glyphs of height bytes
	image* img;                 // glyph atlas; null until font_atlas or create_font_images
	uint16_t origin_x;          // atlas position of glyph 0
	uint16_t origin_y;
	uint16_t step_x;            // atlas cell step
	uint16_t step_y;
	uint8_t advance[256];       // pixels, 0..8
	uint8_t height;             // pixels
	uint16_t glyph_xsize[256];  // atlas glyph widths: advance x upscale factor
	uint16_t glyph_ysize;       // height x upscale factor
};

#define WM_FONTS 3
// The font of small captions unless the profile names one ("font_s"): the
// proportional "Small" font. The monospace font's 5-pixel glyphs in 8-pixel
// cells spread captions out a glyph apart and past the widths laid out for them.
#define WM_DEFAULT_FONT_SMALL 2
#define WM_EVENTS 128
#define WM_TIMERS 16
#define WM_ALONE_MAX 16      // windows drawn alone in one frame; more make a whole redraw
#define WM_RESULT_STRINGS 3
#define WM_RESULT_FDIALOG 0   // the file dialog's chosen name

// Window-manager flags.
#define WM_FLAG_SCALABLE 0x1
#define WM_FLAG_NOBORDER 0x2
#define WM_FLAG_FULLSCREEN 0x4
#define WM_FLAG_MAXIMIZED 0x8
#define WM_FLAG_TOUCHCONTROL 0x10
#define WM_FLAG_OPTIMIZE_MOVE_EVENTS 0x20
#define WM_FLAG_NOSCREENROTATE 0x40
#define WM_FLAG_LANDSCAPE_ONLY 0x80
#define WM_FLAG_PORTRAIT_ONLY 0x100
#define WM_FLAG_NOCURSOR 0x200
#define WM_FLAG_VSYNC 0x400
#define WM_FLAG_FRAMEBUFFER 0x800
#define WM_FLAG_NOWINDOW 0x1000
#define WM_FLAG_NOSYSBARS 0x2000
#define WM_FLAG_NO_FONT_UPSCALE 0x8000
#define WM_FLAG_ANGLE_SHIFT 16     // 2 bits: quarter turns
#define WM_FLAG_ANGLE_MASK (3u << 16)
#define WM_FLAG_ZOOM_SHIFT 18      // 3 bits: integer pixel zoom, 0 = 1
#define WM_FLAG_ZOOM_MASK (7u << 18)

// State byte: the program is going away; project saves stay silent.
#define WM_STATE_CLOSING 0x1
#define WM_STATE_SUSPENDING 0x2

struct window_manager
{
	window_manager* self;
	uint8_t ready;               // posting is refused while 0
	int32_t restart_request;
	int32_t exit_request;        // __atomic access
	int32_t exit_code;           // nothing writes it: stays 0
	uint8_t state;               // WM_STATE_; set by a host that ends the program its own way
	char* name;                  // omem text
	char* title;                 // omem text
	uint32_t flags;              // WM_FLAG_

	// Event ring, guarded by events_mutex.
	uint32_t events_count;
	uint32_t events_first;
	wm_event events[WM_EVENTS];
	omutex events_mutex;
	wm_event frame_event;        // EVT_FRAME, all else zero
	wm_event handler_event;      // scratch for direct handler calls
	uint16_t last_key;
	uint16_t last_key_scancode;
	uint16_t last_key_flags;
	struct keymap* keymap;

	// Window tree.
	window** window_pool;        // omem array of removed records, grows by 16
	int32_t next_window_id;
	window* root;
	int32_t layout_register;     // shared by all placement programs, never reset

	// Timers and key auto-repeat.
	wm_timer timers[WM_TIMERS];
	int32_t timers_count;
	int32_t last_timer_id;
	int32_t key_repeat_timer_id; // -1 when none
	wm_event key_repeat_event;
	int32_t key_repeat_delay;    // ms
	int32_t key_repeat_rate;     // per second
	int32_t button_repeat_delay; // ms
	int32_t button_repeat_rate;  // per second
	pthread_t init_thread;       // ran wm_init: the only thread whose key presses auto-repeat

	// Screen, in user-interface pixels (after rotation and zoom).
	int32_t screen_xsize;
	int32_t screen_ysize;
	int32_t screen_angle;        // 0..3 quarter turns
	int32_t screen_zoom;         // 1 = none
	int32_t screen_ppi;
	float screen_scale;          // 1.0 = normal
	float screen_font_scale;
	uint8_t per_window_redraw;
	int32_t screen_lock_count;
	int32_t screen_locked;
	int32_t screen_changed;      // drawing operations since the last swap
	// The device keeps the screen between swaps (while redrawing whole trees):
	// windows asked for alone are drawn alone.
	uint8_t screen_kept;
	uint8_t drawing_alone;       // those windows are being drawn
	// The whole tree was drawn since the picture was last shown: the device
	// shows all of it, not only what changed.
	uint8_t tree_drawn;
	int32_t alone_count;
	int32_t alone_fallbacks;     // of those, asked for as whole redraws since the last frame
	window* alone[WM_ALONE_MAX];
	uint16_t alone_ids[WM_ALONE_MAX];
	region* alone_parts[WM_ALONE_MAX];   // the screen pixels asked for of each; null: all of it

	// Status line.
	char* status_text;           // omem text
	window* status_window;
	int32_t status_timer;        // -1 when none

	// Colour set, 0x00BBGGRR.
	int32_t builtin_theme;       // 0..24
	uint8_t theme_from_profile;
	uint32_t color0;
	uint32_t color1;
	uint32_t color2;
	uint32_t color3;
	uint8_t dark_theme;
	int32_t color1_darkness;
	uint32_t yellow;
	uint32_t green;
	uint32_t red;
	uint32_t blue;
	uint32_t header_color;
	uint32_t alternative_color;
	uint32_t dialog_color;
	uint32_t decorator_color;
	uint32_t decorator_border_color;
	uint32_t button_color;
	uint32_t pressed_button_color;
	int32_t pressed_button_opacity;  // 0..255
	uint32_t menu_color;
	uint32_t selection_color;
	uint32_t text_background;
	uint32_t list_background;
	uint32_t scroll_color;
	uint32_t scroll_background;
	uint32_t pressed_scroll_color;
	int32_t pressed_scroll_opacity;  // 0..255

	int32_t touch_control;
	int32_t double_click_time;   // ms
	uint8_t show_virtual_keyboard;
	uint8_t zoom_buttons;
	int32_t max_fps;
	uint8_t frame_ready;
	uint8_t no_frame_pacing;     // a command-line render runs: the loop never sleeps
	uint32_t last_busy_ticks;    // input, drawing or a keep-awake: frames come at full rate for a while

	// User-interface metrics, pixels.
	int32_t scrollbar_size;
	int32_t interelement_space;
	int32_t interelement_space2;
	int32_t decor_border_size;
	int32_t decor_header_size;
	int32_t small_button_xsize;
	int32_t button_xsize;
	int32_t button_ysize;
	int32_t normal_window_xsize;
	int32_t normal_window_ysize;
	int32_t large_window_xsize;
	int32_t large_window_ysize;
	int32_t text_ysize;
	int32_t list_item_ysize;
	int32_t menu_button_ysize;
	int32_t text_field_ysize;
	int32_t small_item_ysize;
	int32_t corners_size;
	int32_t corners_len;

	// Drawing state.
	window* cur_window;          // null outside a drawing context
	uint8_t skip_drawing;
	uint32_t cur_color;
	int32_t cur_text_scale;      // 256 = 1.0
	uint8_t cur_transparency;    // 255 = opaque
	uint32_t polygon_flags;
	uint32_t* screen_buffer;     // omem, screen_xsize x screen_ysize at least; grows only
	void* points_buffer;         // omem; grows only

	wm_font fonts[WM_FONTS];
	image* font_images[WM_FONTS];
	int32_t font_zoom;           // 256 = 1.0
	uint8_t default_font;
	uint8_t font_monospace;
	uint8_t font_big;
	uint8_t font_small;

	// Routing.
	int32_t pointer_x;           // screen coordinates of the last pointer event
	int32_t pointer_y;
	window* focus_window;
	window* prev_focus_window;
	uint16_t focus_id;           // 0 = none
	uint16_t prev_focus_id;
	window* capture_window;
	window* fallback_window;

	char* result_strings[WM_RESULT_STRINGS];   // omem texts, freed by wm_deinit
	// Modal stack (omem array of modal_stack_size entries, freed by wm_deinit):
	// entry 0 keeps the focus from before the first modal window.
	modal_entry* modal_stack;
	int32_t modal_stack_size;
	// The widgets', dialogs' and preference pages' own records.
	widgets_state widgets;
	dialog_slots dialog;
	fdialog_state fdialog;
	prefs_state prefs;

	// Software screen of the window-less device.
	uint32_t* fb_pixels;
	int32_t fb_xstride;          // step between horizontal neighbours, pixels
	int32_t fb_ystride;          // step between rows, pixels
	int32_t fb_offset;           // index of pixel (0, 0)
	int32_t device_xsize;        // device pixels, before rotation and zoom
	int32_t device_ysize;

	// Display device operations.
	int (*dev_event_handler)(window_manager* wm);
	int (*dev_start)(const char* name, int xsize, int ysize, window_manager* wm);
	void (*dev_end)(window_manager* wm);
	void (*dev_draw_line)(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
	void (*dev_draw_frect)(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
	void (*dev_draw_image)(int x, int y, int xsize, int ysize, int src_x, int src_y, image* img, window_manager* wm);
	void (*dev_screen_lock)(window* win, window_manager* wm);
	void (*dev_screen_unlock)(window* win, window_manager* wm);
	void (*dev_vsync)(int on, window_manager* wm);
	void (*dev_redraw_framebuffer)(window_manager* wm);
	void (*dev_change_name)(const char* name, window_manager* wm);

	// Private state of the display device.
	uint32_t mod_state;          // EVT_FLAG_ modifiers held
	uint32_t frame_period_ms;    // 0 when max_fps is 0
	uint32_t frame_period_ticks;
	uint32_t last_frame_ticks;
	omutex device_mutex;         // guards all GL work
	struct wm_gl_state* gl;
	struct wm_x11_state* x11;

	// wm_init clears everything above; these survive it and restarts.
	ombox* mbox;
	ombrel_sound* sound;         // the application's sound stream, set by ombrel_sound_init
	int32_t argc;
	char** argv;
	int32_t instance;            // "-id"
	// Test seams. Sees every event the global filter gets, before it.
	void (*event_hook)(const wm_event* evt, window_manager* wm);
	void* event_hook_data;
	// Clocks; null reads otime_ms / otime_ticks.
	uint32_t (*clock_ms)();
	uint32_t (*clock_ticks)();
	// Sleep of the frame pacing; null: otime_sleep.
	void (*sleep_ms)(uint32_t ms);
	// The error dialog's file chooser; null: the modal file dialog.
	char* (*edialog_fdialog)(const char* title, const char* mask, const char* props_id, const char* default_name,
		uint32_t flags, window_manager* wm);
};

// Start-up and shutdown.
int wm_global_init();
int wm_global_deinit();
// 0, or 1 when no device could be started.
int wm_init(const char* name, int xsize, int ysize, uint32_t flags, window_manager* wm);
void wm_deinit(window_manager* wm);
void wm_exit_request(window_manager* wm);
// Sets the screen size, PPI, scales and font zoom, then computes the metrics;
// scales the interface down once when the screen is too small for it.
// Returns 1 when it did.
int wm_set_metrics(int screen_xsize, int screen_ysize, int ppi, float scale, float font_scale,
	int font_zoom, window_manager* wm);
uint32_t wm_time_ms(window_manager* wm);
uint32_t wm_time_ticks(window_manager* wm);

// Main loop.
int wm_do_events(void* scratch, window_manager* wm);
int wm_frame_and_exit_check(window_manager* wm);
int wm_frame(window_manager* wm);
// The main loop's turns (the device's input, one event, a frame) for a modal
// window, until the program is asked to exit or `open` answers false.
void wm_run_modal(bool (*open)(void* user), void* user, window_manager* wm);
// Requests a redraw: at once on a device that keeps the screen between swaps,
// else the whole tree at the next frame.
void draw_window(window* win, window_manager* wm);
// Requests a redraw of a window whose look changes by itself (meters, scopes,
// clocks): where the device keeps the screen between swaps, the next frame
// draws it alone, unless the whole tree is redrawn anyway; elsewhere it is
// draw_window. drawing_alone is set while such windows draw.
void draw_window_alone(window* win, window_manager* wm);
// The same for the part xsize x ysize at x, y (window pixels) of a window:
// only that part of it and of its subtree is drawn, all else on the screen
// stays. For what moves in a window that is otherwise still (a playing row,
// a cursor); the caller asks for every pixel that may change.
void draw_window_part_alone(window* win, int x, int y, int xsize, int ysize, window_manager* wm);
// Forgets the windows asked for alone (the frame did not draw them).
void wm_forget_alone(window_manager* wm);
// Keeps frames at the full rate for a while (see wm_frame_period).
void wm_keep_awake(window_manager* wm);
// True once a second has passed without input, drawing or keep-awake: the
// loop runs at its slow rate, and what only shows that the program is alive
// (a blink) rests.
bool wm_idle(window_manager* wm);
// The frame period in ticks as of now: the full rate while anything happens;
// after a second without input, drawing or keep-awake, a slow one (but no
// later than the next timer), so that an idle program wakes rarely.
uint32_t wm_frame_period(uint32_t now, window_manager* wm);
// Draws the window and its subtree now, under the screen lock.
void draw_window_now(window* win, window_manager* wm);
// Draws the whole tree and shows it now, outside the frame loop: for a step
// after which the program blocks (a load), so that the screen shows it also
// on a device that keeps nothing between swaps. Without a window, only a
// redraw request.
void wm_show_screen_now(window_manager* wm);
// Fills a rectangle in window coordinates, clipped to the visible region.
void draw_window_frect(window* win, int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
// Timers fire on frame ticks once their delay (ms) has passed, then again after
// each delay until removed. add_timer gives the id, or -1 when all 16 are used.
int add_timer(wm_timer_handler handler, void* user_data, uint32_t delay, window_manager* wm);
void remove_timer(int32_t id, window_manager* wm);

// Events: posting returns 0 queued, 1 queue full, -1 not ready.
int push_event(const wm_event* evt, window_manager* wm);
// `ready` is read by device threads too: always through these.
bool wm_is_ready(window_manager* wm);
void wm_set_ready(window_manager* wm, bool ready);
int device_send_event(window* win, int type, uint32_t flags, int x, int y, int key, int scancode,
	int pressure, window_manager* wm);
// The same, for an event that happened at `ticks` (wm_time_ticks) rather than now.
int device_send_event_at(window* win, int type, uint32_t flags, int x, int y, int key, int scancode,
	int pressure, uint32_t ticks, window_manager* wm);
int send_event_full(window* win, int type, uint32_t flags, int x, int y, int key, int scancode,
	int pressure, window_manager* wm);
int send_event(window* win, int type, window_manager* wm);
int send_event_now(window* win, int type, window_manager* wm);
int call_window_handler(window* win, int type);
// 1 when an event was taken and delivered.
int process_next_event(wm_event* evt, window_manager* wm);
int process_event(const wm_event* evt, window_manager* wm);
int handle_event(wm_event* evt, window_manager* wm);
void set_focus_window(window* win, window_manager* wm);
// The application's filter, installed at its start: non-zero when it consumed
// the event. Without it every event goes to the windows.
inline int (*wm_app_event_filter)(wm_event* evt, window_manager* wm) = nullptr;

// Window tree.
window* new_window_with_host(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
	window* parent, void* host, window_handler handler, window_manager* wm);
window* new_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color,
	window* parent, window_handler handler, window_manager* wm);
void remove_window(window* win, window_manager* wm);
void free_window(window* win, window_manager* wm);
void add_child(window* parent, window* child, window_manager* wm);
void remove_child(window* parent, window* child, window_manager* wm);
window* find_parent_by_handler(window* win, window_handler handler);
window* find_window_by_handler(window* win, window_handler handler);
window* find_child_by_handler(window* win, window_handler handler);
window* find_window_by_name(window* win, const char* name, window_handler handler);
void set_window_name(window* win, const char* name);
void set_window_action_handler(window* win, window_action_handler handler, void* user_data);
int is_window_visible(window* win);
void show_window(window* win, window_manager* wm);
void hide_window(window* win, window_manager* wm);
void do_show_window(window* win, window_manager* wm);
int unhide_window(window* win, window_manager* wm);
int hide_window_persistently(window* win, window_manager* wm);
window* bring_window_to_front(window* win);
window* raise_window(window* win);
void invalidate_window_layout(window* win);
int find_window_at_pointer(window* win, window** found, window_manager* wm);
// value: an omem block, owned by the holder window from then on.
window* set_window_string_value(window* win, const char* name, char* value);
char* get_window_string_value(window* win, const char* name);
int value_holder_handler(wm_event* evt, window_manager* wm);
int dialog_modal_action_handler(void* user_data, window* win, window_manager* wm);
int popup_menu_modal_action_handler(void* user_data, window* win, window_manager* wm);
int fdialog_modal_action_handler(void* user_data, window* win, window_manager* wm);
// The file dialog's chosen name, or null when the window is not a file dialog.
const char* fdialog_get_filename(window* win);

// Popup menus; items separated by "\n". x and y are screen positions, or
// -12345 for the pointer's, -12346 for the pointer's minus scrollbar_size.
// popup_menu_open only opens the menu (null on failure); the others wait in a
// nested loop and return the chosen item, -1 when closed without a choice.
window* popup_menu_open(const char* name, const char* items, int x, int y, uint32_t color, int selected,
	window_manager* wm);
int popup_menu_with_selection(const char* name, const char* items, int x, int y, uint32_t color, int selected,
	window_manager* wm);
int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm);

// Text metrics in an explicit font, font_zoom applied.
int char_x_size(uint32_t code_point, int font, window_manager* wm);
int char_y_size(int font, window_manager* wm);
int string_x_size(const char* text, int font, window_manager* wm);

// Fonts, images and keymap used by start-up and shutdown. `prepare_fonts` sets
// the font records from the built-in table without their atlases (images still
// held are removed): GL text makes each atlas when it first draws in its font.
// `create_font_images` makes them all at once.
void prepare_fonts(window_manager* wm);
void create_font_images(window_manager* wm);
void remove_image(image* img);
struct keymap* keymap_new(window_manager* wm);
void keymap_remove(struct keymap* km, window_manager* wm);

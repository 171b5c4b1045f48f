// The X11/EGL display device: one X window with an OpenGL ES 2 context. It
// turns X input into window-manager events, paces the frames, swaps, keeps the
// window title and serves the CLIPBOARD selection from the clipboard file.
//
// Threads: every X and EGL call runs on the thread that started the device (the
// main thread); GL work is guarded by wm->device_mutex (wm/gl.h).
#pragma once
#include "wm/x11_present.h"
#include <cstdint>

struct window_manager;

// Key codes of key events (also the shortcut map's codes).
#define KEY_BACKSPACE 8
#define KEY_TAB 9
#define KEY_ENTER 13
#define KEY_ESCAPE 27
#define KEY_SPACE 32
#define KEY_F1 128
#define KEY_F12 139
#define KEY_UP 140
#define KEY_DOWN 141
#define KEY_LEFT 142
#define KEY_RIGHT 143
#define KEY_INSERT 144
#define KEY_DELETE 145
#define KEY_HOME 146
#define KEY_END 147
#define KEY_PAGEUP 148
#define KEY_PAGEDOWN 149
#define KEY_CAPS 150
// 151..155: the shortcut map's MIDI bindings (KEY_MIDI_ in wm/keymap.h).
#define KEY_SHIFT 156
#define KEY_CTRL 157
#define KEY_ALT 158
#define KEY_MENU 159
#define KEY_CMD 160
#define KEY_FN 161
#define KEY_OTHER 162   // + keysym, for keysyms that keep the sum within 16 bits

// Private state of the device (wm->x11); exists from a start until device_end.
struct wm_x11_state
{
	struct _XDisplay* display;
	unsigned long window;          // 0 until created
	uint8_t window_destroyed;      // destroyed from outside: not ours to destroy again
	unsigned long gui_thread;      // pthread_t of the starting thread
	unsigned long atom_wm_delete;
	unsigned long atom_clipboard;
	unsigned long atom_xsel_data;
	unsigned long atom_targets;
	unsigned long atom_text;
	unsigned long atom_utf8;       // XA_STRING when the server has no UTF8_STRING
	unsigned long atom_incr;
	unsigned long atom_net_wm_name;
	int detectable_auto_repeat;
	void* egl_display;             // EGL_NO_DISPLAY until there is one
	void* egl_context;
	void* egl_surface;
	uint8_t egl_initialized;
	uint64_t max_property_bytes;   // largest property one request can store
	// Our ticks minus the server's time of button events, at the least delay
	// seen: clicks keep the spacing the user gave them however late they are read.
	uint32_t button_offset;
	uint8_t have_button_time;
	wm_x11_present present;        // how frames reach the window
};

// Device operations 1, 2, 3, 9, 10, 11.
int device_event_handler(window_manager* wm);
int device_start(const char* name, int xsize, int ysize, window_manager* wm);   // 0 or 1
void device_end(window_manager* wm);   // also after a start that failed half-way
void device_vsync(int on, window_manager* wm);
void device_redraw_framebuffer(window_manager* wm);
void device_change_name(const char* title, window_manager* wm);

// Fills the device table with this device's operations.
void x11_set_device_ops(window_manager* wm);
// Process-wide settings the device needs before any thread runs: the
// environment is read by the GL driver when the device starts.
void x11_device_global_init();

// Keeps a copy of the title in wm->title and shows it (the window name when null).
void set_device_window_title(const char* title, window_manager* wm);

// Device pointer position -> screen coordinates (rotation, then zoom).
void convert_pointer_coordinates(int* x, int* y, window_manager* wm);
// value * zoom (direction != 0) or value / zoom; the value itself for zoom 0.
int scale_by_screen_zoom(int value, int direction, window_manager* wm);

// Key code of an X key: sym0/sym1 are the keysyms of levels 0 and 1 of the key
// in group 0; numlock: Num Lock (Mod2) is on. -1 when the key posts no event
// (modifier-only keys, keysym 0, keysyms whose code would not fit 16 bits).
int x11_key_code(unsigned long sym0, unsigned long sym1, int numlock);
// The EVT_FLAG_ modifier bit a keysym holds (Shift, Control, Alt, Mode_switch), or 0.
uint32_t x11_key_modifier(unsigned long sym);

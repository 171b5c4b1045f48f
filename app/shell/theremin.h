// "Touch Theremin": the pointer, or up to 32 touch points, play continuous
// pitches on the current synth; x sets the pitch without steps over whole
// octaves, y the velocity. Each pointer index is its own live voice. Releasing
// with Shift held writes the last pitch into the pattern at the cursor.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;

void theremin_open(window* main_win);
int theremin_handler(wm_event* evt, window_manager* wm);

// Where the live events go; send_kbd_event unless a test looks at them itself.
extern int (*theremin_send_kbd_event)(window* main_win, void* live_event, int code, int no_write);

// Engine pitch ((120 - note) x 256) at dx of a window W wide, clamped to 0..30720.
int theremin_pitch(int dx, int w, int octaves, int first_octave);
// Velocity 0..128 at dy for a playing area of height a starting at top.
int theremin_velocity(int dy, int top, int a);

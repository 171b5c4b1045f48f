// Small platform services (clipboard, opening a web page, the e-mail hook) and
// small numeric routines (15-bit pseudo-random numbers, 4x4 matrices, powers of
// two, rounded integer square root and divisions).
#pragma once
#include <cstdint>

struct ombox;
struct window_manager;

// Everything copied or pasted passes through this file.
#define OCLIPBOARD_FILE "3:/ombrel_clipboard"

// The name of the mailbox message that carries pasted X selection bytes. Mailbox
// names are compared as pointers: sender and receiver must both use this object.
extern const char OCLIPBOARD_X11_PASTE_MSG[];

// The X11 side of the clipboard, filled in by the window manager once it has a
// display. With no operations set, or has_display answering 0, the SDL clipboard
// is used.
struct oclipboard_x11_ops
{
	int (*has_display)(window_manager* wm);
	// Make the window manager's X window the owner of CLIPBOARD (current time); it
	// then serves other programs from OCLIPBOARD_FILE.
	void (*take_selection)(window_manager* wm);
	// Ask the X server to convert CLIPBOARD to the text target into the window
	// manager's property; the answer arrives as an OCLIPBOARD_X11_PASTE_MSG message
	// in wm->mbox, without data when there is nothing to paste.
	void (*request_selection)(window_manager* wm);
	// Non-zero when the caller runs on the event-loop thread.
	int (*on_event_thread)(window_manager* wm);
	// One round of the window manager's event loop (events, then a frame), run
	// while a paste waits on the event-loop thread so the answer can arrive.
	void (*pump_events)(window_manager* wm);
	// The window manager's mailbox the answer arrives in (null: none).
	ombox* (*mailbox)(window_manager* wm);
};
void oclipboard_set_x11_ops(const oclipboard_x11_ops* ops);   // null: none

int oclipboard_copy(window_manager* wm, const char* name);   // 0 or -1
char* oclipboard_paste(window_manager* wm);   // new omem text OCLIPBOARD_FILE, or null

// Opens the URL in the desktop's browser without waiting for it. The URL is
// one argument of the program; no shell sees it.
void open_url(window_manager* wm, const char* url);
void send_text_to_email(window_manager* wm, const char* address, const char* subject, const char* text);

// 0..32767. The process-wide seed starts at 1; it is an atomic, not locked.
int pseudo_random();
int pseudo_random_seeded(uint32_t* seed);

// Column-major 4x4 matrices (element (r, c) at c * 4 + r); each operation
// multiplies m on the right: m = m x T.
void matrix_identity(float* m);
void matrix_rotate(float* m, float angle_deg, float x, float y, float z);
void matrix_translate(float* m, float x, float y, float z);
void matrix_scale(float* m, float x, float y, float z);
void matrix_ortho(float* m, float left, float right, float bottom, float top, float near_z, float far_z);

uint64_t round_to_power_of_two(uint64_t n);   // 1 for 0; 0 when above 2^63
uint32_t int_sqrt(uint32_t n);   // rounded to the nearest integer
int32_t div_round(int32_t a, int32_t b);   // halves away from zero; 0 for b = 0
int32_t div_round_fixed(int32_t a, int32_t b, int32_t c);   // a * c / b rounded, never below a when scaled back

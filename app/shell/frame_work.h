// The application's work once per frame and its other global events.
#pragma once
#include <cstdint>

struct window_manager;
struct wm_event;

#define APP_FRAME_MAX_MSGS 256
#define APP_BLINK_MS 500

// The frame event: engine-to-UI messages, audio input, play line, blink and
// clock, controller and song-parameter counters; each redraw once. 1 when
// the main window with an engine ran it, else 0.
int app_frame_work(window_manager* wm);
// Pointer presses and releases keep the pressed-pointer mask; never consumed.
void app_pointer_event(const wm_event* evt, window_manager* wm);
// "Exit to OS?" (never two at once): 1 when asked, 0 to let the event go on.
int app_quit_request(window_manager* wm);
// The quit question's answer; null asks with the modal dialog.
extern int (*app_quit_dialog)(const char* title, const char* text, const char* buttons, window_manager* wm);
// The play line of a song position (1/32 lines): truncated towards zero.
int32_t app_play_line(int32_t position);

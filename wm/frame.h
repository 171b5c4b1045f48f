// Inside the window manager: what start-up, the event ring and the display
// devices share with the frame loop, the timers and the window-less device.
#pragma once
#include <cstdint>

struct window_manager;
struct wm_event;

// Fills the device table with the window-less device.
void set_empty_device(window_manager* wm);
// Events waiting in the ring.
uint32_t wm_queued_events(window_manager* wm);
// Sleeps ms milliseconds through the record's sleep seam; without one the wait
// ends early when another thread wakes the main loop (othread_wake_main):
// true then.
bool wm_sleep_ms(uint32_t ms, window_manager* wm);
// Another thread woke the loop (what it handed over is read by the frame
// event): a frame now, and the full rate for a while.
void wm_woken(window_manager* wm);
// Called by every posting operation for an event carrying EVT_FLAG_AUTO_REPEAT,
// with events_mutex held: a key press starts the key auto-repeat, anything else
// stops it. Honoured only on the thread that ran wm_init.
void wm_auto_repeat_event(const wm_event* evt, window_manager* wm);
// 1 when the caller runs on the thread that ran wm_init.
int wm_on_init_thread(window_manager* wm);
// Runs the due timers once (a frame tick).
void wm_run_timers(window_manager* wm);

// The window-less display device: no display and no input. The window tree,
// timers, frame event and the whole application run as usual on a 128 x 128
// screen whose drawing goes nowhere; frames are paced by sleeping, so an idle
// program without a window costs next to nothing. Used when the profile asks
// for no window ("nowin") or the windowed device does not start.
#include "wm/frame.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include <algorithm>

namespace {
constexpr int SCREEN_SIZE = 128;   // pixels, both sides

int empty_device_event_handler(window_manager* wm)
{
	omutex_lock(&wm->events_mutex);
	bool idle = wm->events_count == 0;
	omutex_unlock(&wm->events_mutex);
	// A command-line render must run as fast as the machine allows: it still
	// gets frames, but never waits for them. Idle, the wait lasts until the
	// next frame is due, which is rare while nothing happens.
	uint32_t now = wm_time_ticks(wm);
	uint32_t period = wm_frame_period(now, wm);
	if (idle && wm->frame_period_ms != 0 && !wm->no_frame_pacing) {
		uint32_t since = now - wm->last_frame_ticks;   // ticks wrap: unsigned difference
		uint32_t left = since < period ? period - since : 0;
		// Rounded up: a wait that ends a tick early costs a second wake-up.
		if (wm_sleep_ms(std::max<uint32_t>((left + 49) / 50, wm->frame_period_ms), wm)) {
			wm_woken(wm);
			return 0;
		}
		now = wm_time_ticks(wm);
	}
	if (now - wm->last_frame_ticks >= period) {
		wm->frame_ready = 1;
		wm->last_frame_ticks = now;
	}
	return 0;
}

int empty_device_start(const char*, int, int, window_manager* wm)
{
	wm->device_xsize = wm->device_ysize = SCREEN_SIZE;
	wm->screen_xsize = wm->screen_ysize = SCREEN_SIZE;
	if (wm->screen_ppi == 0) wm->screen_ppi = 110;
	wm->font_zoom = 256;
	// A zoom of 0 would divide by zero later on; a density below the fixed one
	// means no zoom.
	int fixed_ppi = oprofile_get_int_value("fixedppi", 0, nullptr);
	if (fixed_ppi > 0) wm->screen_zoom = std::max(1, wm->screen_ppi / fixed_ppi);
	wm->font_zoom = get_font_zoom(wm->screen_ppi, wm->screen_zoom, wm->screen_scale, wm->screen_font_scale);
	wm->fb_pixels = (uint32_t*)omem_znew(sizeof(uint32_t) * SCREEN_SIZE * SCREEN_SIZE, "empty_device_start");
	wm->fb_xstride = 1;
	wm->fb_ystride = SCREEN_SIZE;
	wm->fb_offset = 0;
	wm->frame_period_ms = wm->max_fps > 0 ? (uint32_t)(1000 / wm->max_fps) : 0;
	wm->frame_period_ticks = wm->max_fps > 0 ? (uint32_t)(50000 / wm->max_fps) : 0;
	wm->last_frame_ticks = 0;
	return 0;
}

void empty_device_end(window_manager* wm)
{
	wm->fb_pixels = (uint32_t*)omem_free(wm->fb_pixels);
}

void empty_device_draw_line(int, int, int, int, uint32_t, window_manager*) {}
void empty_device_draw_frect(int, int, int, int, uint32_t, window_manager*) {}
void empty_device_draw_image(int, int, int, int, int, int, image*, window_manager*) {}
void empty_device_screen_lock(window*, window_manager*) {}
void empty_device_screen_unlock(window*, window_manager*) {}
void empty_device_vsync(int, window_manager*) {}

// Nothing to show: the drawing requests are only counted and forgotten.
void empty_device_redraw_framebuffer(window_manager* wm)
{
	if (wm->screen_changed && !__atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED)) wm->screen_changed = 0;
}

void empty_device_change_name(const char*, window_manager*) {}
}

void set_empty_device(window_manager* wm)
{
	wm->dev_event_handler = empty_device_event_handler;
	wm->dev_start = empty_device_start;
	wm->dev_end = empty_device_end;
	wm->dev_draw_line = empty_device_draw_line;
	wm->dev_draw_frect = empty_device_draw_frect;
	wm->dev_draw_image = empty_device_draw_image;
	wm->dev_screen_lock = empty_device_screen_lock;
	wm->dev_screen_unlock = empty_device_screen_unlock;
	wm->dev_vsync = empty_device_vsync;
	wm->dev_redraw_framebuffer = empty_device_redraw_framebuffer;
	wm->dev_change_name = empty_device_change_name;
}

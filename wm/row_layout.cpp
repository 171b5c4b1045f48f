// Row layout (preference pages build their rows of controls with it) and the
// nested screen lock around every drawing pass.
#include "wm/row_layout.h"
#include "wm/gl.h"

#include <algorithm>
#include <cstring>

#include "base/omem.h"
#include "base/othread.h"
#include "wm/placement.h"
#include "wm/wm.h"

void row_layout_init(row_layout* layout, window_manager* wm, int32_t y)
{
	if (!layout) return;
	memset(layout, 0, sizeof(*layout));
	layout->y = y;
	layout->wm = wm;
}

void row_layout_add(row_layout* layout, window* win)
{
	if (!layout || !win || layout->count < 0) return;
	void** arr = (void**)layout->windows;
	void** old = arr;
	int r = omem_array_set_ptr(&arr, win, false, (size_t)layout->count);
	// A failed resize leaves the old array allocated but drops the caller's pointer.
	if (r != 0) {
		if (!arr) arr = old;
		layout->windows = (window**)arr;
		return;
	}
	layout->windows = (window**)arr;
	layout->count++;
}

void row_layout_place_row(row_layout* layout, int mode)
{
	if (!layout) return;
	window_manager* wm = layout->wm;
	if (mode == ROW_LAYOUT_SPREAD && wm) {
		int32_t n = 0;
		int32_t tallest = 0;
		for (int32_t i = 0; i < layout->count; i++) {
			window* w = layout->windows[i];
			if (!w || (w->flags & WIN_FLAG_HIDDEN)) continue;
			n++;
			tallest = std::max(tallest, (int32_t)w->ysize);
		}
		if (n > 0) {
			int32_t j = 0;
			for (int32_t i = 0; i < layout->count; i++) {
				window* w = layout->windows[i];
				if (!w || (w->flags & WIN_FLAG_HIDDEN)) continue;
				w->y = (int16_t)layout->y;
				set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, j * 100 / n, LAYOUT_END);
				if (j == n - 1) {
					set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_END);
				} else {
					set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, (j * 100 + 100) / n, LAYOUT_SUB,
						wm->interelement_space2, LAYOUT_END);
				}
				j++;
			}
			layout->y += tallest + wm->interelement_space;
		}
	}
	layout->count = 0;
}

void row_layout_deinit(row_layout* layout)
{
	if (!layout) return;
	omem_free(layout->windows);
	layout->windows = nullptr;
	layout->count = 0;
}

void screen_lock(window* win, window_manager* wm)
{
	if (!wm) return;
	wm->cur_transparency = 255;
	if (wm->dev_screen_lock) wm->dev_screen_lock(win, wm);
}

void screen_unlock(window* win, window_manager* wm)
{
	if (!wm) return;
	if (wm->dev_screen_unlock) wm->dev_screen_unlock(win, wm);
}

void device_screen_lock(window* win, window_manager* wm)
{
	(void)win;
	if (!wm) return;
	if (wm->screen_lock_count == 0) omutex_lock(&wm->device_mutex);
	wm->screen_lock_count++;
	wm->screen_locked = 1;
	// What the outermost lock reads sees everything drawn before it, also
	// outside any lock; nested locks of one drawing pass keep the run going.
	if (wm->screen_lock_count == 1) gl_flush_batch(wm);
}

void device_screen_unlock(window* win, window_manager* wm)
{
	(void)win;
	if (!wm) return;
	// Nothing drawn stays waiting outside the lock.
	if (wm->screen_lock_count == 1) gl_flush_batch(wm);
	if (wm->screen_lock_count == 1) omutex_unlock(&wm->device_mutex);
	if (wm->screen_lock_count > 0) wm->screen_lock_count--;
	wm->screen_locked = wm->screen_lock_count > 0 ? 1 : 0;
}

// The status line: a one-off message across the bottom of the screen, one
// text line per "\n"-separated line, gone after a few seconds or at a click.
//
// Invariants: status_text is owned by the window manager and freed only by
// the status window's EVT_BEFORE_CLOSE (or wm_deinit), which also clears the
// field, so hiding and showing again never frees it twice; status_timer is
// the one timer of the line, -1 when there is none.
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/frame.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "base/omem.h"
#include <algorithm>
#include <cstring>

namespace {
const int64_t DEFAULT_MS = 2000;
const int64_t MAX_MS = 0x7FFFFFFF;   // the longest timer delay

wm_timer* find_timer(int32_t id, window_manager* wm)
{
	if (id == -1) return nullptr;
	for (int i = 0; i < wm->timers_count; i++)
		if (wm->timers[i].handler && wm->timers[i].id == id) return &wm->timers[i];
	return nullptr;
}

// The status window, unless it went with its parent meanwhile.
window* status_window(window_manager* wm)
{
	window* w = wm->status_window;
	if (w && (w->flags & WIN_FLAG_REMOVED)) w = wm->status_window = nullptr;
	return w;
}
}

void show_status_message(const char* text, int seconds, window_manager* wm)
{
	if (!text) text = "";
	int lines = 1 + (int)std::count(text, text + strlen(text), '\n');
	// The text may be the one shown now: copy before freeing.
	char* copy = omem_strdup(text);
	omem_free(wm->status_text);
	wm->status_text = copy;
	uint32_t duration = (uint32_t)(seconds > 0 ? std::min<int64_t>((int64_t)seconds * 1000, MAX_MS) : DEFAULT_MS);

	window* w = status_window(wm);
	if (w) {
		if (wm_timer* t = find_timer(wm->status_timer, wm)) {
			t->deadline = wm_time_ms(wm) + duration;
			t->delay = duration;
		} else {
			wm->status_timer = add_timer(status_message_timer, nullptr, duration, wm);
		}
	} else {
		window* root = wm->root;
		if (!root) return;
		w = new_window_with_host("status", 0, 0, 8, 8, wm->color0, root, root->host, status_message_handler, wm);
		if (!w) return;
		wm->status_window = w;
		remove_timer(wm->status_timer, wm);
		wm->status_timer = add_timer(status_message_timer, nullptr, duration, wm);
	}

	int64_t height = (int64_t)lines * char_y_size(w->font, wm) + 1;
	int32_t h = (int32_t)std::min<int64_t>(height, INT16_MAX);
	set_window_controller(w, CONTROLLER_X1, wm, 0);
	set_window_controller(w, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, h);
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(w, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	show_window(w, wm);
	recalc_regions(wm);
	// The caller may block next (a load): what shows now is what the user
	// sees until it ends. A mere redraw request would present an undrawn
	// buffer on the GL device.
	wm_show_screen_now(wm);
}

void hide_status_message(window_manager* wm)
{
	if (window* w = status_window(wm)) remove_window(w, wm);
	remove_timer(wm->status_timer, wm);
	wm->status_window = nullptr;
	wm->status_timer = -1;
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void status_message_timer(void*, wm_timer*, window_manager* wm)
{
	hide_status_message(wm);
}

int status_message_handler(wm_event* evt, window_manager* wm)
{
	window* w = evt->window;
	switch (evt->type) {
	case EVT_DRAW: {
		wbd_lock(w);
		draw_frect(0, 1, w->xsize, w->ysize - 1, wm->color0, wm);
		wm->cur_color = wm->color3;
		if (wm->status_text) draw_string(wm->status_text, 0, 1, wm);
		draw_line(0, 0, w->xsize - 1, 0, draw_blend(wm->color3, w->color, 32), wm);   // 1/8 text colour
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		return 1;
	case EVT_MOUSE_UP:
		hide_status_message(wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		wm->status_text = (char*)omem_free(wm->status_text);
		// Removed with its parent: the line and its timer go too.
		if (wm->status_window == w) {
			wm->status_window = nullptr;
			remove_timer(wm->status_timer, wm);
			wm->status_timer = -1;
		}
		return 1;
	}
	return 0;
}

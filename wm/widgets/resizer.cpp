// The resizer: a drag handle that reports a size pair to its owner. Dragging
// left makes the x value grow, dragging up the y value (or down, with
// RESIZER_FLAG_DOWN), never below the minimum; the owner reads the values in
// its action handler and resizes what it governs. An optional "+" strip on
// top reports clicks instead.
#include "wm/widgets/layout_widgets.h"
#include "wm/text.h"
#include <algorithm>

namespace {
resizer_data* data_of(window* win)
{
	return widget_data_of<resizer_data>(win, resizer_handler);
}

int32_t clamp32(int64_t v)
{
	return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// The "+" strip exists only with RESIZER_FLAG_HEADER and a window taller than 1.5 scroll bar
// sizes, and is at most one scroll bar size high. Example: scrollbar_size 20, height 40: least 30,
// strip min(20, 10) = 10; height 30 gives none.
int header_ysize(const window* win, const resizer_data* d, window_manager* wm)
{
	if (!(d->flags & RESIZER_FLAG_HEADER)) return 0;
	double least = 1.5 * wm->scrollbar_size;
	if (win->ysize <= least) return 0;
	return std::min(wm->scrollbar_size, (int)(win->ysize - least));
}

void settle(resizer_data* d, window* win, window_manager* wm)
{
	d->state = RESIZER_IDLE;
	// The start values take the reached size, so the next drag starts from it.
	d->start_x = d->x;
	d->start_y = d->y;
	draw_window(win, wm);
}

int press(wm_event* evt, window* win, resizer_data* d, window_manager* wm)
{
	if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
	// A press in the strip is a click candidate and never drags.
	d->state = evt->y < header_ysize(win, d, wm) ? RESIZER_HEADER_PRESS : RESIZER_DRAG;
	// Screen coordinates, so the reference point stays put while the owner resizes or moves the
	// handle during the drag.
	d->press_x = evt->x + win->screen_x;
	d->press_y = evt->y + win->screen_y;
	d->start_x = d->x = win->xsize;
	d->start_y = d->y = win->ysize;
	// The focus from before the press is restored on release.
	d->prev_focus = prev_focus_ref(wm);
	draw_window(win, wm);
	return 1;
}

int move(wm_event* evt, window* win, resizer_data* d, window_manager* wm)
{
	if (!(evt->key & MOUSE_BUTTON_LEFT) || d->state != RESIZER_DRAG) return 1;
	int64_t px = (int64_t)evt->x + win->screen_x, py = (int64_t)evt->y + win->screen_y;
	// Moving left grows x. Example: start_x 100, pressed at screen x 500, pointer now at 480: x =
	// 120, never below min_x.
	d->x = clamp32(std::max<int64_t>(d->min_x, d->start_x + d->press_x - px));
	int64_t dy = (d->flags & RESIZER_FLAG_DOWN) ? py - d->press_y : d->press_y - py;
	d->y = clamp32(std::max<int64_t>(d->min_y, d->start_y + dy));
	// The owner reads the new pair through resizer_get_values in its handler, on every move.
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
	return 1;
}

int release(wm_event* evt, window* win, resizer_data* d, window_manager* wm)
{
	// Returns 0 for a release that follows no press on this resizer.
	if (!(evt->key & MOUSE_BUTTON_LEFT) || d->state == RESIZER_IDLE) return 0;
	uint16_t id = win->id;
	int h = header_ysize(win, d, wm);
	// The click handler runs only when the release lies inside the strip; it may remove the
	// resizer, and then nothing of it is touched afterwards.
	if (d->state == RESIZER_HEADER_PRESS && evt->x >= 0 && evt->x < win->xsize && evt->y >= 0 && evt->y < h &&
		d->click_handler) {
		d->click_handler(d->click_user_data, win, wm);
		if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return 1;
	}
	window_ref back = d->prev_focus;
	settle(d, win, wm);
	widget_refocus(back, wm);
	return 1;
}

void draw(window* win, resizer_data* d, window_manager* wm)
{
	uint32_t c = win->color;
	int xs = win->xsize, ys = win->ysize;
	int h = header_ysize(win, d, wm);
	wbd_lock(win);
	if (h > 0) {
		uint32_t strip = draw_blend(wm->color2, c, 8);
		if (d->state != RESIZER_IDLE) strip = widget_pressed_color(strip, wm);
		draw_frect(0, 0, xs, h, strip, wm);
		wm->cur_color = wm->color2;
		draw_char('+', (xs - font_char_x_size('+', wm)) / 2, (h - font_char_y_size(wm)) / 2, wm);
	}
	uint32_t body = d->state == RESIZER_DRAG ? widget_pressed_color(c, wm) : c;
	draw_frect(0, h, xs, ys - h, body, wm);
	draw_updown_arrows(xs / 2, h + (ys - h) / 2, wm->color2, 0, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}
}

int resizer_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(resizer_data);
	resizer_data* d = (resizer_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		return 1;
	case EVT_MOUSE_DOWN:
		return press(evt, win, d, wm);
	case EVT_MOUSE_MOVE:
		return move(evt, win, d, wm);
	case EVT_MOUSE_UP:
		return release(evt, win, d, wm);
	case EVT_UNFOCUS:
		// Focus lost mid-drag ends the drag without refocusing; when idle the event is not taken.
		if (d->state == RESIZER_IDLE) return 0;
		settle(d, win, wm);
		return 1;
	case EVT_DRAW:
		draw(win, d, wm);
		return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

void resizer_set_min(window* win, int min_x, int min_y)
{
	resizer_data* d = data_of(win);
	if (!d) return;
	d->min_x = min_x;
	d->min_y = min_y;
}

void resizer_get_values(window* win, int* x, int* y)
{
	resizer_data* d = data_of(win);
	// Zeros for a window that is not a resizer.
	if (x) *x = d ? d->x : 0;
	if (y) *y = d ? d->y : 0;
}

void resizer_set_click_handler(window* win, window_action_handler handler, void* user_data)
{
	resizer_data* d = data_of(win);
	if (!d) return;
	d->click_handler = handler;
	d->click_user_data = user_data;
}

void resizer_set_flags(window* win, int flags)
{
	if (resizer_data* d = data_of(win)) d->flags = flags;
}

int resizer_get_flags(window* win)
{
	resizer_data* d = data_of(win);
	return d ? d->flags : 0;
}

int resizer_header_ysize(window* win)
{
	resizer_data* d = data_of(win);
	return d ? header_ysize(win, d, win->wm) : 0;
}

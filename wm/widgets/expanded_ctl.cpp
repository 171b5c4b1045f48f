// The "Expanded controller": while the user drags a controller bar that is
// too short for its arrows, a wider copy of the bar floats over it and gives
// the drag a longer travel. It lives for one drag; a pointer that reaches it
// hides it.
#include "wm/widgets/scrollbar.h"
#include "wm/text.h"
#include <algorithm>

namespace {
// Per-window record of the floating copy. The bar is held as a window_ref, and draw also checks
// its handler before it reads the bar's data.
struct expanded_data
{
	window* win;
	window_ref bar;    // the scroll bar window it belongs to
};

// Paints the bar's current state on each draw, so it needs no copy of the values. It draws nothing
// while the bar no longer resolves to a scroll bar or the window has no visible region.
void draw(expanded_data* e, window_manager* wm)
{
	window* win = e->win;
	window* bar = window_ref_get(e->bar);
	scrollbar_data* d = bar && bar->handler == scrollbar_handler ? (scrollbar_data*)bar->data : nullptr;
	if (!d || !win->reg || win->reg->count == 0) return;
	scrollbar_get_strings(d);
	int dd = wm->interelement_space;
	int len = win->xsize - 2 * dd;
	int h = win->ysize - 2 * dd;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (d->max > 0) {
		// The value fraction goes through the bar's curve, so the fill lines up with the bar
		// itself. For example, a curve result of 0.5 on a len of 200 fills 100 px.
		int w = (int)(len * scrollbar_curve(d->flags, (double)d->value / d->max));
		draw_frect(dd, dd, w, h, draw_blend(wm->color2, win->color, 128), wm);
		// The normal mark is drawn only strictly inside the range. A gradient fades out on each
		// side of it and a one-pixel line sits at its centre.
		if (d->normal > 0 && d->normal < d->max) {
			int x = dd + (int)(len * scrollbar_curve(d->flags, (double)d->normal / d->max));
			int gw = wm->scrollbar_size * 3 / 4;
			uint32_t gc = draw_blend(wm->color3, wm->red, 96);
			draw_hgradient(x - gw, dd, gw, h, gc, 0, 48, wm);
			draw_hgradient(x, dd, gw, h, gc, 48, 0, wm);
			wm->cur_transparency = 52;
			draw_frect(x, dd, 1, h, wm->color3, wm);
			wm->cur_transparency = 255;
			// The right-hand gradient can run up to gw pixels past the track end, so the right
			// margin is filled with the background colour again.
			draw_frect(win->xsize - dd, dd, dd, h, win->color, wm);
		}
	}
	// The name sits just above the vertical centre and the value text just below it.
	wm->cur_color = wm->color3;
	draw_string(d->name ? d->name : "", dd, win->ysize / 2 - font_char_y_size(wm), wm);
	draw_string(d->value_text, dd, win->ysize / 2, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}
}

int expanded_controller_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// This is answered before the data check, because no data exists yet when the size is asked
	// for.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(expanded_data);
	expanded_data* e = (expanded_data*)win->data;
	if (!e) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		// The bar link stays empty until expanded_controller_open fills it.
		e->win = win;
		e->bar = {};
		return 1;
	case EVT_DRAW:
		draw(e, wm);
		return 1;
	// Any press or motion reaching this window hides it for good. The pointer entering it ends its
	// life.
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		hide_window(win, wm);
		recalc_regions(wm);
		draw_window(wm->root, wm);
		return 1;
	}
	return 0;
}

// The window is ten scroll-bar sizes wide (capped at the desktop width), two high, and centred
// over the bar in screen coordinates. It is then pushed back inside the desktop. Example: sb 20, w
// 200, bar at screen_x 700 with xsize 40, desktop 800: x = 620, and 620 + 200 > 800, so x becomes
// 600.
window* expanded_controller_open(scrollbar_data* d, window_manager* wm)
{
	window* bar = d->win;
	if (!wm->root) return nullptr;
	int sb = wm->scrollbar_size;
	int desk_x = wm->widgets.desktop_xsize > 0 ? wm->widgets.desktop_xsize : wm->root->xsize;
	int desk_y = wm->widgets.desktop_ysize > 0 ? wm->widgets.desktop_ysize : wm->root->ysize;
	int w = std::min(10 * sb, desk_x);
	int h = 2 * sb;
	int x = bar->screen_x + (bar->xsize - w) / 2;
	int y = bar->screen_y + (bar->ysize - h) / 2;
	if (x + w > desk_x) x = desk_x - w;
	if (y + h > desk_y) y = desk_y - h;
	// Clamping to zero last means a copy wider than the desktop starts at its left edge.
	x = std::max(x, 0);
	y = std::max(y, 0);
	window* win = new_window("Expanded controller", x, y, w, h, wm->color0, wm->root, expanded_controller_handler, wm);
	// A window created without data is returned unlinked and unshown.
	if (!win || !win->data) return win;
	((expanded_data*)win->data)->bar = window_ref_of(bar);
	show_window(win, wm);
	recalc_regions(wm);
	draw_window(win, wm);
	return win;
}

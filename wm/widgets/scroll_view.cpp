// The scroll view. Its layout is set after its own geometry is known and
// before its children's (EVT_AFTER_LAYOUT): the body is placed above the view's
// top by the scroll offset, and the scroll bar takes the right edge only while
// it is needed (otherwise it has no width, so it never takes a click).
#include "wm/widgets/scroll_view.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/widget_common.h"
#include "wm/wm.h"
#include <algorithm>

namespace {

struct scroll_view_data
{
	window* win;
	window* body;
	window* bar;
	int32_t content;   // pixels the body's content needs
	int32_t offset;    // 0 .. content - view height
};

scroll_view_data* data_of(window* win)
{
	return widget_data_of<scroll_view_data>(win, scroll_view_handler);
}

int bar_action(void* user_data, window* bar, window_manager* wm)
{
	scroll_view_data* d = (scroll_view_data*)user_data;
	d->offset = scrollbar_get_value(bar, wm);
	recalc_regions(wm);
	draw_window(d->win, wm);
	return 0;
}

void after_create(scroll_view_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// The layout reports a window's size only to windows it places: a
	// placement that keeps x as it is makes sure of it, whatever the creator
	// sets later.
	set_window_controller(win, CONTROLLER_X1, wm);
	win->flags |= WIN_FLAG_AFTER_LAYOUT;
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_VERTICAL;
	d->bar = new_window("scroll", 0, 0, 1, 1, win->color, win, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	if (d->bar) set_window_action_handler(d->bar, bar_action, d);
}

void after_layout(scroll_view_data* d, window_manager* wm)
{
	const int S = wm->scrollbar_size, W = d->win->xsize, H = d->win->ysize;
	const bool need = d->body && d->content > H && W > 2 * S;
	const int range = need ? d->content - H : 0;
	d->offset = std::clamp(d->offset, 0, range);
	if (d->body) {
		const int bw = need ? W - S : W;
		set_window_controller(d->body, CONTROLLER_X1, wm, 0);
		set_window_controller(d->body, CONTROLLER_X2, wm, bw);
		set_window_controller(d->body, CONTROLLER_Y1, wm, -d->offset);
		set_window_controller(d->body, CONTROLLER_Y2, wm, std::max(H, d->content) - d->offset);
	}
	if (d->bar) {
		set_window_controller(d->bar, CONTROLLER_X1, wm, need ? W - S : W);
		set_window_controller(d->bar, CONTROLLER_X2, wm, W);
		set_window_controller(d->bar, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->bar, CONTROLLER_Y2, wm, H);
		if (need) scrollbar_set_parameters(d->bar, d->offset, range, H, wm->text_field_ysize, wm);
	}
}

}

int scroll_view_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(scroll_view_data);
	scroll_view_data* d = (scroll_view_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_AFTER_LAYOUT: after_layout(d, wm); return 1;
	case EVT_DRAW:
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	default: return 0;
	}
}

void scroll_view_set_body(window* view, window* body, int content_ysize, window_manager*)
{
	scroll_view_data* d = data_of(view);
	if (!d) return;
	d->body = body;
	d->content = std::max(content_ysize, 0);
	d->offset = 0;
	// The bar stays above the body.
	if (d->bar) bring_window_to_front(d->bar);
}

int scroll_view_get_offset(window* view)
{
	scroll_view_data* d = data_of(view);
	return d ? d->offset : 0;
}

// The divider: a bar between panes that the user drags with the left mouse
// button. It moves itself (or changes its own size), moves up to two linked
// dividers with it and pushes a neighbour divider aside instead of crossing
// it. A vertical divider in value mode doubles as a scroll bar: a marker
// along it shows a value between min and max and is dragged like a thumb,
// while the divider follows the pointer sideways. Value changes are reported
// to the action handler.
#include "wm/widgets/layout_widgets.h"
#include "wm/text.h"
#include <algorithm>

namespace {
divider_data* data_of(window* win)
{
	return widget_data_of<divider_data>(win, divider_handler);
}

int16_t to_i16(int64_t v)
{
	return (int16_t)std::clamp<int64_t>(v, INT16_MIN, INT16_MAX);
}

bool vertical(const divider_data* d)
{
	return d->side & DIVIDER_SIDE_VERTICAL;
}

// Start of the value marker inside the window.
int64_t marker_pos(const divider_data* d)
{
	return ((int64_t)d->win->ysize - d->marker_size) * ((int64_t)d->value - d->min) / ((int64_t)d->max - d->min);
}

bool marker_shown(const divider_data* d)
{
	return vertical(d) && d->max != d->min && d->win->ysize >= 2 * (int64_t)d->marker_size;
}

int32_t clamp_value(int64_t v, const divider_data* d)
{
	v = std::max<int64_t>(v, d->min);
	v = std::min<int64_t>(v, d->max);
	return (int32_t)v;
}

// Where the neighbour lies now, per axis the flags enable.
void refresh_sides(divider_data* d)
{
	window* nb = d->neighbour;
	if (!nb) return;
	if (d->flags & DIVIDER_FLAG_NEIGHBOUR_X) {
		if (nb->x >= d->win->x) d->side |= DIVIDER_SIDE_X;
		else d->side &= (uint8_t)~DIVIDER_SIDE_X;
	}
	if (d->flags & DIVIDER_FLAG_NEIGHBOUR_Y) {
		if (nb->y >= d->win->y) d->side |= DIVIDER_SIDE_Y;
		else d->side &= (uint8_t)~DIVIDER_SIDE_Y;
	}
}

// One axis of the neighbour rule: a neighbour that lay beyond starts at our
// far edge at the earliest, one that lay before ends at our near edge.
void keep_clear_axis(int16_t own_pos, int16_t own_size, int16_t* nb_pos, int16_t nb_size, bool beyond)
{
	int32_t own_end = own_pos + own_size;
	if (beyond) {
		if (*nb_pos < own_end) *nb_pos = to_i16(own_end);
	} else if (own_pos < *nb_pos + nb_size) {
		*nb_pos = to_i16(own_pos - nb_size);
	}
}

void keep_clear(divider_data* d)
{
	window* nb = d->neighbour;
	window* own = d->win;
	if (!nb) return;
	if (d->flags & DIVIDER_FLAG_NEIGHBOUR_X)
		keep_clear_axis(own->x, own->xsize, &nb->x, nb->xsize, d->side & DIVIDER_SIDE_X);
	if (d->flags & DIVIDER_FLAG_NEIGHBOUR_Y)
		keep_clear_axis(own->y, own->ysize, &nb->y, nb->ysize, d->side & DIVIDER_SIDE_Y);
}

int press(wm_event* evt, divider_data* d, window_manager* wm)
{
	window* win = d->win;
	if (!(evt->key & MOUSE_BUTTON_LEFT)) return 0;
	d->press_x = evt->x + win->screen_x;
	d->press_y = evt->y + win->screen_y;
	d->start_x = (d->flags & DIVIDER_FLAG_X_SIZE) ? win->xsize : win->x;
	d->start_y = (d->flags & DIVIDER_FLAG_Y_SIZE) ? win->ysize : win->y;
	d->start_value = d->value;
	for (int i = 0; i < 2; i++) {
		window* l = d->linked[i];
		if (!l) continue;
		d->linked_x[i] = l->x;
		d->linked_y[i] = l->y;
		if (divider_data* ld = data_of(l)) refresh_sides(ld);
	}
	refresh_sides(d);
	d->drag = DIVIDER_DRAG_BAR;
	if ((d->flags & DIVIDER_FLAG_VALUE) && marker_shown(d)) {
		int64_t p = marker_pos(d);
		if (evt->y >= p && evt->y < p + d->marker_size) d->drag = DIVIDER_DRAG_MARKER;
	}
	win->color = widget_pressed_color(d->saved_color, wm);
	draw_window(win, wm);
	return 1;
}

int move(wm_event* evt, divider_data* d, window_manager* wm)
{
	window* win = d->win;
	if (!(evt->key & MOUSE_BUTTON_LEFT) || d->drag == DIVIDER_IDLE) return 0;
	int64_t dx = (int64_t)evt->x + win->screen_x - d->press_x;
	int64_t dy = (int64_t)evt->y + win->screen_y - d->press_y;
	bool on_marker = d->drag == DIVIDER_DRAG_MARKER && vertical(d) && win->ysize != d->marker_size;
	int64_t value_delta = vertical(d) ? dy : dx;
	if (on_marker) {
		value_delta = ((int64_t)d->max - d->min) * dy / ((int64_t)win->ysize - d->marker_size);
		if (dx == 0 && value_delta == 0) return 1;
		dy = 0;   // the marker takes the vertical motion; the bar follows sideways only
	}
	int16_t nx = to_i16(d->start_x + dx);
	if (d->flags & DIVIDER_FLAG_X_SIZE) win->xsize = nx;
	else win->x = nx;
	if (!on_marker) {
		int16_t ny = to_i16(d->start_y + dy);
		if (d->flags & DIVIDER_FLAG_Y_SIZE) win->ysize = ny;
		else win->y = ny;
	}
	for (int i = 0; i < 2; i++) {
		window* l = d->linked[i];
		if (!l) continue;
		l->x = to_i16(d->linked_x[i] + dx);
		l->y = to_i16(d->linked_y[i] + dy);
		if (divider_data* ld = data_of(l)) keep_clear(ld);
	}
	keep_clear(d);

	if (win->action_handler && (on_marker || !(d->flags & DIVIDER_FLAG_VALUE))) {
		int32_t v = clamp_value((int64_t)d->start_value + value_delta, d);
		if (v != d->value) {
			d->value = v;
			win->action_handler(win->action_user_data, win, wm);
		}
	}
	recalc_regions(wm);
	draw_window(wm->root, wm);
	return 1;
}

void end_drag(divider_data* d, window_manager* wm)
{
	d->drag = DIVIDER_IDLE;
	d->win->color = d->saved_color;
	draw_window(d->win, wm);
}

void draw(divider_data* d, window_manager* wm)
{
	window* win = d->win;
	uint32_t c = win->color;
	uint32_t grip = draw_blend(wm->color3, c, 32);
	int xs = win->xsize, ys = win->ysize;
	int s = wm->interelement_space, g = wm->interelement_space2;
	int cx = xs / 2, cy = ys / 2;
	wbd_lock(win);
	draw_frect(0, 0, xs, ys, c, wm);
	draw_frect(cx - s, cy - s, s, s, grip, wm);
	draw_frect(cx + g, cy - s, s, s, grip, wm);
	draw_frect(cx - s, cy + g, s, s, grip, wm);
	draw_frect(cx + g, cy + g, s, s, grip, wm);
	if (vertical(d)) draw_frame(0, -1, xs - 1, ys + 1, grip, wm);
	else draw_frame(-1, 0, xs + 1, ys - 1, grip, wm);
	if (vertical(d) && d->max != d->min && (d->drag != DIVIDER_IDLE || (d->flags & DIVIDER_FLAG_VALUE))) {
		// The marker follows the window's height from the first drawing on;
		// presses test against the size drawn last.
		d->marker_size = std::max(ys / 4, wm->scrollbar_size);
		if (ys >= 2 * d->marker_size) {
			if (!(d->flags & DIVIDER_FLAG_VALUE)) {
				draw_updown_arrows(xs / 2, ys / 2, wm->color2, 0, wm);
			} else {
				int p = (int)std::clamp<int64_t>(marker_pos(d), INT16_MIN, INT16_MAX);
				uint32_t arrows = wm->color2;
				if (d->drag == DIVIDER_DRAG_MARKER) {
					wm->cur_transparency = 32;
					draw_frect(1, p, xs - 2, d->marker_size, wm->color3, wm);
					wm->cur_transparency = 255;
					arrows = wm->color3;
				}
				draw_updown_arrows(xs / 2, p + d->marker_size / 2, arrows, 0, wm);
			}
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

void after_create(divider_data* d, window* win, window_manager* wm)
{
	*d = {};
	d->win = win;
	d->saved_color = win->color;
	d->min = wm->widgets.next_divider_min;
	d->max = wm->widgets.next_divider_max;
	d->marker_size = wm->scrollbar_size;
	if (wm->widgets.next_widget_options & 1) d->side = DIVIDER_SIDE_VERTICAL;
	d->flags = DIVIDER_FLAG_NEIGHBOUR_Y;
	wm->widgets.next_divider_min = 0;
	wm->widgets.next_divider_max = 0;
	wm->widgets.next_widget_options &= (uint8_t)~1u;
}
}

int divider_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(divider_data);
	divider_data* d = (divider_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_FOCUS:
		d->prev_focus = prev_focus_ref(wm);
		return 1;
	case EVT_MOUSE_DOWN:
		return press(evt, d, wm);
	case EVT_MOUSE_MOVE:
		return move(evt, d, wm);
	case EVT_MOUSE_UP:
		if (!(evt->key & MOUSE_BUTTON_LEFT) || d->drag == DIVIDER_IDLE) return 0;
		end_drag(d, wm);
		widget_refocus(d->prev_focus, wm);
		return 1;
	case EVT_UNFOCUS:
		if (d->drag == DIVIDER_IDLE) return 0;
		end_drag(d, wm);
		return 1;
	case EVT_DRAW:
		draw(d, wm);
		return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

void divider_set_window(window* divider, window* win, int index, window_manager*)
{
	divider_data* d = data_of(divider);
	if (!d || index < 0 || index > 1) return;
	d->linked[index] = win;
}

void divider_set_neighbour(window* divider, window* neighbour, window_manager*)
{
	if (divider_data* d = data_of(divider)) d->neighbour = neighbour;
}

void divider_set_limits(window* divider, int min, int max)
{
	divider_data* d = data_of(divider);
	if (!d) return;
	d->min = min;
	d->max = max;
}

int divider_get_value(window* divider)
{
	divider_data* d = data_of(divider);
	return d ? d->value : 0;
}

void divider_set_value(window* divider, int value)
{
	if (divider_data* d = data_of(divider)) d->value = clamp_value(value, d);
}

void divider_set_flags(window* divider, int flags)
{
	if (divider_data* d = data_of(divider)) d->flags = flags;
}

int divider_get_flags(window* divider)
{
	divider_data* d = data_of(divider);
	return d ? d->flags : 0;
}

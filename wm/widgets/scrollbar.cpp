// The scroll bar and value controller. The user drags the thumb (plain look)
// or the bar itself (controller look), clicks the two arrow buttons (which
// auto-repeat while held) or turns the wheel; a right click or a double click
// asks to edit the value. Each change is one begin/end pair around one or
// more calls of the action handler, so that an owner can tell a running drag
// from a finished one and undo it as one step.
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/widgets.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "base/omem.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
scrollbar_data* data_of(window* win)
{
	return widget_data_of<scrollbar_data>(win, scrollbar_handler);
}

bool controller_look(const scrollbar_data* d)
{
	return d->options & SCROLLBAR_OPT_CONTROLLER;
}

// The controller look is always laid out along x.
bool along_y(const scrollbar_data* d)
{
	return (d->options & SCROLLBAR_OPT_VERTICAL) && !controller_look(d);
}

// Clamps into 0..max, and a negative max gives 0. Example: max 10: -3 gives 0 and 14 gives 10.
int clamp_value(int64_t v, int32_t max)
{
	if (v < 0) v = 0;
	if (v > max) v = max;
	return (int)std::max<int64_t>(v, 0);
}

bool alive(window* win, uint16_t id)
{
	// Called after each callback: a removed bar or an id that changed stops all further use of the
	// bar.
	return !(win->flags & WIN_FLAG_REMOVED) && win->id == id;
}

void begin_change(scrollbar_data* d)
{
	// Nested calls do nothing, so a drag or an autorepeat with many reports yields one begin and
	// one end.
	if (d->changing) return;
	d->changing = 1;
	if (d->begin_cb) d->begin_cb(d->begin_data, d->win, d->value);
}

void end_change(scrollbar_data* d)
{
	if (!d->changing) return;
	d->changing = 0;
	if (d->end_cb) d->end_cb(d->end_data, d->win, d->value);
}

// Calls the action handler; false when the handler removed the bar.
bool report(scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	uint16_t id = win->id;
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
	return alive(win, id);
}

void redraw(scrollbar_data* d, window_manager* wm)
{
	draw_window(d->win, wm);
	// The expanded controller shows the same value, so it is redrawn with the bar.
	if (window* e = window_ref_get(d->expanded)) draw_window(e, wm);
}

// While the bar itself closes, whoever removes it recalculates the regions.
void close_window(window_ref* r, bool refresh, window_manager* wm)
{
	window* e = window_ref_get(*r);
	*r = {};
	if (!e) return;
	remove_window(e, wm);
	if (!refresh) return;
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void close_expanded(scrollbar_data* d, window_manager* wm)
{
	close_window(&d->expanded, true, wm);
}

int arrow_threshold_length(const scrollbar_data* d)
{
	// Bar length less both arrows at their creation size.
	int len = along_y(d) ? d->win->ysize : d->win->xsize;
	return len - 2 * d->arrow_size;
}

// Controller look: arrows hidden while the bar is too short for them. The
// test uses the arrow size of creation, not the current track, so hiding
// does not make the bar long enough to show them again.
void update_arrows(scrollbar_data* d, window_manager* wm)
{
	if (!controller_look(d)) return;
	// Example: scrollbar_size 20, arrow_size 18, bar 60 long: 60 - 36 = 24 < 40, so the arrows are
	// hidden; hiding or showing them changes the regions, hence the recalc.
	bool short_bar = arrow_threshold_length(d) < 2 * wm->scrollbar_size;
	if (short_bar == (bool)d->arrows_hidden) return;
	d->arrows_hidden = short_bar;
	if (short_bar) {
		hide_window_persistently(d->arrow1, wm);
		hide_window_persistently(d->arrow2, wm);
	} else {
		unhide_window(d->arrow1, wm);
		unhide_window(d->arrow2, wm);
	}
	recalc_regions(wm);
}

void plain_geometry(scrollbar_data* d, int track)
{
	d->thumb_pos = 0;
	d->thumb_size = track;
	d->travel = 0;
	d->values_per_pixel = 0;
	// Without a range or a page the thumb fills the track and drag pixels map to no values.
	if (d->max <= 0 || d->page <= 0) return;
	// travel is the pixels the thumb can move and values_per_pixel maps them back to values.
	// Example: track 200, max 99, page 100: k 2, travel 100, values_per_pixel 1.0 and a thumb 100
	// long; value 50 puts it at 50, reversed at 200 - 50 - 100 = 50.
	double k = (double)d->page / ((double)d->max + 1) + 1;
	int travel = (int)((double)std::max(track, 0) / k);
	if (travel <= 0) travel = 1;
	d->travel = travel;
	d->values_per_pixel = (float)(((double)d->max + 1) / travel);
	int p = (int)((double)d->value / d->max * travel);
	// The thumb is at least 2 pixels and is trimmed so it never passes the track end.
	int s = std::max(track - travel, 2);
	if (d->options & SCROLLBAR_OPT_REVERSED) p = track - p - s;
	if (p + s > track) s = track - p;
	d->thumb_pos = p;
	d->thumb_size = s;
}

// Curve position of a value; 0 without a range.
double curve_of(const scrollbar_data* d, int value)
{
	if (d->max <= 0) return 0;
	// value / max mapped through the curve, 0..1 for values in range.
	return scrollbar_curve(d->flags, (double)value / d->max);
}

// Where the name of value names[index] starts and its length; false when missing.
bool value_name(const scrollbar_data* d, int index, const char** start, int* len)
{
	// Example: values "Off/Low/High" with '/', index 2 gives "High" with length 4; index 3 gives
	// false.
	if (!d->values || index < 0) return false;
	const char* p = d->values;
	for (int i = 0; i < index; i++) {
		p = strchr(p, d->separator);
		if (!p) return false;
		p++;
	}
	const char* e = strchr(p, d->separator);
	*start = p;
	*len = e ? (int)(e - p) : (int)strlen(p);
	return true;
}

void set_value_reported(scrollbar_data* d, int64_t v, window_manager* wm)
{
	d->value = clamp_value(v, d->max);
	redraw(d, wm);
	report(d, wm);
}

int wheel(wm_event* evt, scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	uint16_t id = win->id;
	bool up = evt->key & MOUSE_BUTTON_SCROLLUP;
	// On wheel up a vertical bar goes down in value and a horizontal one up.
	int64_t delta = (d->options & SCROLLBAR_OPT_VERTICAL) ? (up ? -d->step : d->step) : (up ? d->step : -d->step);
	begin_change(d);
	// Each wheel notch is one whole begin, change, report and end; the alive checks stop as soon
	// as a callback removed the bar.
	if (!alive(win, id)) return 1;
	d->value = clamp_value((int64_t)d->value + delta, d->max);
	redraw(d, wm);
	if (!report(d, wm)) return 1;
	end_change(d);
	return 1;
}

void left_press(wm_event* evt, scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	uint16_t id = win->id;
	begin_change(d);
	if (!alive(win, id)) return;
	d->press_x = d->pointer_x = evt->x;
	d->press_y = d->pointer_y = evt->y;
	// The press value and point are the base of every later drag step.
	d->press_value = d->value;
	if (!controller_look(d)) {
		// The geometry is recomputed so values_per_pixel matches the current size; the handler is
		// called at once with the unchanged value.
		plain_geometry(d, scrollbar_track_length(d));
		d->dragging = 1;
		draw_window(win, wm);
		report(d, wm);
		return;
	}
	// Controller look: a press outside the bar starts no drag.
	if (!widget_inside(evt->x, evt->y, win, 0)) return;
	update_arrows(d, wm);
	// With hidden arrows an expanded controller window is opened unless one is open already;
	// controller_drag then measures movement against its width.
	if (d->arrows_hidden && !window_ref_get(d->expanded)) d->expanded = window_ref_of(expanded_controller_open(d, wm));
	d->dragging = 1;
	draw_window(win, wm);
}

void plain_drag(wm_event* evt, scrollbar_data* d, window_manager* wm)
{
	int delta = along_y(d) ? evt->y - d->press_y : evt->x - d->press_x;
	// Example: values_per_pixel 1.5, moved 20 pixels: step 30, subtracted on a reversed bar; the
	// result is clamped before it is reported.
	int64_t step = (int64_t)((double)delta * d->values_per_pixel);
	int64_t v = (d->options & SCROLLBAR_OPT_REVERSED) ? (int64_t)d->press_value - step : (int64_t)d->press_value + step;
	set_value_reported(d, v, wm);
}

void controller_drag(wm_event* evt, scrollbar_data* d, window_manager* wm)
{
	int track = scrollbar_track_length(d);
	draw_window(d->win, wm);   // the glow line follows the pointer
	if (track <= 1 || d->max <= 0) return;
	// Movement is added to the press value's curve position and mapped back through the inverse
	// curve, so equal pointer steps move the drawn fill equally on a curved bar.
	double f0 = curve_of(d, d->press_value);
	double dx = (double)evt->x - d->press_x;
	double dy = (double)evt->y - d->press_y;
	double f;
	if (window* e = window_ref_get(d->expanded)) {
		double l = (double)e->xsize - 2.0 * wm->interelement_space;
		double half = (double)(wm->scrollbar_size / 2);
		// In the expanded window moving up also raises the value; with named values the length is
		// cut so each value takes about half a scroll bar size. Example: max 2, half 10, width
		// less spacing 400: l becomes 30.
		if (d->values && half > 0 && l / half > (double)d->max + 1) l = ((double)d->max + 1) * half;
		if (l < 1) l = 1;
		f = f0 + (dx - dy) / l;
	} else {
		// Otherwise a move across the whole track spans the whole range.
		f = f0 + dx / (track - 1);
	}
	double v = std::floor(std::clamp(scrollbar_curve_inverse(d->flags, f), 0.0, 1.0) * d->max);
	int nv = clamp_value((int64_t)std::trunc(std::clamp(v, 0.0, (double)d->max)), d->max);
	// An unchanged value is neither redrawn nor reported.
	if (nv == d->value) return;
	set_value_reported(d, nv, wm);
}

int mouse_down_or_move(wm_event* evt, scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	if (!win->visible) return 0;
	// The modifier keys are kept for the owner, read through scrollbar_get_event_flags.
	d->event_flags = evt->flags & EVT_FLAG_MODS;
	// Wheel events are handled before the left button test, on press and move alike.
	if (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) return wheel(evt, d, wm);
	if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
	if (evt->type == EVT_MOUSE_DOWN) {
		left_press(evt, d, wm);
		return 1;
	}
	// Moves without a press on this bar are ignored.
	if (!d->dragging) return 1;
	d->pointer_x = evt->x;
	d->pointer_y = evt->y;
	if (controller_look(d)) controller_drag(evt, d, wm);
	else plain_drag(evt, d, wm);
	return 1;
}

void edit_request(scrollbar_data* d, window_manager* wm)
{
	// An owner's edit callback takes the place of the built-in value editor, which only the
	// controller look opens.
	if (d->edit_cb) {
		d->edit_cb(d->edit_data, d->win, d->value);
		return;
	}
	if (controller_look(d)) scrollbar_value_editor_open(d, wm);
}

int mouse_up(wm_event* evt, scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	if (!win->visible) return 0;
	uint16_t id = win->id;
	// A release whose press went elsewhere (a parent that took the press) ends
	// no change here: reporting it would hand the owner a value nobody chose.
	if ((evt->key & MOUSE_BUTTON_LEFT) && d->changing) {
		d->dragging = 0;
		close_expanded(d, wm);
		widget_refocus(d->prev_focus, wm);
		if (!alive(win, id)) return 1;
		draw_window(win, wm);
		if (!report(d, wm)) return 1;
		end_change(d);
		if (!alive(win, id)) return 1;
	}
	int near = wm->scrollbar_size / 3;
	// A double click counts only within a third of a scroll bar size of the press point, e.g. 10
	// pixels for scrollbar_size 30; a right release asks for the editor at once.
	bool double_click = !(evt->key & MOUSE_BUTTON_RIGHT) && (evt->flags & EVT_FLAG_DOUBLE_CLICK) &&
		std::abs(evt->x - d->press_x) <= near && std::abs(evt->y - d->press_y) <= near;
	if ((evt->key & MOUSE_BUTTON_RIGHT) || double_click) edit_request(d, wm);
	return 1;
}

int unfocus(scrollbar_data* d, window_manager* wm)
{
	// Focus lost mid-drag ends the change without a final report; when idle the event is not
	// taken.
	if (!d->dragging) return 0;
	d->dragging = 0;
	close_expanded(d, wm);
	draw_window(d->win, wm);
	end_change(d);
	return 1;
}

void place_arrow(window* a, int index, const scrollbar_data* d, int b, window_manager* wm)
{
	// Far end of the bar: the outer arrow is arrow 2 (vertical) or arrow 1 (horizontal).
	bool outer = (d->options & SCROLLBAR_OPT_VERTICAL) ? index == 2 : index == 1;
	int from = outer ? b : 2 * b;
	int to = outer ? 0 : b;
	if (d->options & SCROLLBAR_OPT_VERTICAL) {
		set_window_controller(a, CONTROLLER_X1, wm, 0);
		set_window_controller(a, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(a, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, from);
		set_window_controller(a, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, to);
	} else {
		set_window_controller(a, CONTROLLER_Y1, wm, 0);
		set_window_controller(a, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(a, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, from);
		set_window_controller(a, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, to);
	}
}

window* new_arrow(scrollbar_data* d, int index, const char* caption, int b, window_manager* wm)
{
	window* win = d->win;
	// The button flags are a one-shot slot, reset at once so later buttons are not affected.
	wm->widgets.next_button_flags = BUTTON_FLAG_AUTOREPEAT | BUTTON_FLAG_NO_FRAME;
	window* a = new_window(caption, 0, 0, 1, 1, win->color, win, button_handler, wm);
	wm->widgets.next_button_flags = 0;
	if (!a) return nullptr;
	set_window_action_handler(a, scrollbar_arrow_action, d);
	button_set_release_handler(a, scrollbar_arrow_release, d);
	button_set_text(a, caption);
	button_set_color(a, wm->color2);
	if (a->data) ((button_data*)a->data)->text_opacity = 150;
	place_arrow(a, index, d, b, wm);
	return a;
}

void after_create(scrollbar_data* d, window* win, window_manager* wm)
{
	d->win = win;
	win->flags |= WIN_FLAG_DRAW_WHEN_COVERED;
	// The next_scrollbar_* slots are one-shot settings for the bar being created: copied, then
	// cleared so the next bar starts without them; only the low four option bits are taken and
	// cleared.
	d->options = wm->widgets.next_scrollbar_options & 0x0F;
	d->begin_cb = wm->widgets.next_scrollbar_begin;
	d->end_cb = wm->widgets.next_scrollbar_end;
	d->edit_cb = wm->widgets.next_scrollbar_edit;
	d->begin_data = wm->widgets.next_scrollbar_begin_data;
	d->end_data = wm->widgets.next_scrollbar_end_data;
	d->edit_data = wm->widgets.next_scrollbar_edit_data;
	wm->widgets.next_scrollbar_options &= (uint8_t)~0x0F;
	wm->widgets.next_scrollbar_begin = wm->widgets.next_scrollbar_end = wm->widgets.next_scrollbar_edit = nullptr;
	wm->widgets.next_scrollbar_begin_data = wm->widgets.next_scrollbar_end_data = wm->widgets.next_scrollbar_edit_data = nullptr;
	if (controller_look(d)) win->font = wm->font_small;

	bool vertical = d->options & SCROLLBAR_OPT_VERTICAL;
	int b = wm->scrollbar_size;
	if (controller_look(d)) {
		int thickness = vertical ? win->xsize : win->ysize;
		// Controller arrows are 235/256 of the bar's thickness, capped at scrollbar_size. Example:
		// thickness 20 gives 18.
		b = std::min(thickness * 235 / 256, wm->scrollbar_size);
	}
	d->arrow_size = b;
	d->arrow1 = new_arrow(d, 1, vertical ? "\x11" : "\x14", b, wm);
	d->arrow2 = new_arrow(d, 2, vertical ? "\x12" : "\x13", b, wm);
	// Vertical unreversed and horizontal reversed bars have arrow 1 decrement; in the other two
	// cases it increments.
	d->arrow1_increments = vertical == (bool)(d->options & SCROLLBAR_OPT_REVERSED);
	if (controller_look(d)) {
		if (d->arrow1) d->arrow1->color = win->color;
		if (d->arrow2) d->arrow2->color = win->color;
	}
	// Defaults: '/' between value names and a step of 1.
	d->separator = '/';
	d->step = 1;
}

void set_arrow_look(window* a, uint32_t color, int opacity)
{
	if (!a || !a->data) return;
	a->color = color;
	((button_data*)a->data)->text_opacity = (uint8_t)opacity;
}

void draw_plain(scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	bool vertical = along_y(d);
	int track = scrollbar_track_length(d);
	int thick = vertical ? win->xsize : win->ysize;
	uint32_t n = win->parent ? win->parent->color : win->color;
	plain_geometry(d, track);
	// Flat means no range, no page or a thumb filling the track; the arrows are then dimmed to
	// opacity 64 and no thumb is drawn.
	bool flat = d->max <= 0 || d->page <= 0 || d->thumb_size >= track;
	uint32_t arrow_color = d->dragging ? widget_over(wm->pressed_scroll_color, n, wm->pressed_scroll_opacity) : n;
	set_arrow_look(d->arrow1, arrow_color, flat ? 64 : 150);
	set_arrow_look(d->arrow2, arrow_color, flat ? 64 : 150);
	if (flat) {
		d->thumb_pos = 0;
		d->thumb_size = track;
	}
	// Rectangles along the bar: (start, length) mapped to the axis.
	auto rect = [&](int at, int len, uint32_t c) {
		if (len <= 0) return;
		if (vertical) draw_frect(0, at, thick, len, c, wm);
		else draw_frect(at, 0, len, thick, c, wm);
	};
	rect(0, std::max(track, 0), n);
	if (!flat) {
		uint32_t t = draw_blend(wm->color2, n, 36);
		uint32_t end = draw_blend(n, t, 128);
		uint32_t edge = draw_blend(wm->color3, t, 32);
		rect(0, 2, end);
		rect(track - 2, 2, end);
		rect(d->thumb_pos, d->thumb_size, t);
		rect(d->thumb_pos - 1, 1, edge);
		rect(d->thumb_pos + d->thumb_size, 1, edge);
	}
	// While dragging, a translucent overlay at pressed_scroll_opacity covers the track,
	// transparency goes back to 255, and a glow follows the pointer: a line on a horizontal bar,
	// two gradients meeting at it on a vertical one.
	if (d->dragging) {
		wm->cur_transparency = (uint8_t)std::clamp(wm->pressed_scroll_opacity, 0, 255);
		rect(0, std::max(track, 0), wm->pressed_scroll_color);
		wm->cur_transparency = 255;
		if (!vertical) {
			draw_vertical_glow_line(win, d->pointer_x);
		} else {
			int h = wm->scrollbar_size / 2;
			draw_vgradient(0, d->pointer_y - h, thick, h, wm->color3, 0, 64, wm);
			draw_vgradient(0, d->pointer_y, thick, h, wm->color3, 64, 0, wm);
		}
	}
}

void draw_controller(scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	int track = scrollbar_track_length(d);
	int ys = win->ysize;
	bool tinted = d->flags & SCROLLBAR_FLAG_TINTED;
	uint32_t u = win->color;
	if (tinted) u = draw_blend(win->color, wm->scroll_color, 16);   // a touch of the group colour
	if (d->dragging) u = widget_over(wm->pressed_scroll_color, u, wm->pressed_scroll_opacity);
	if (d->arrow1) d->arrow1->color = u;
	if (d->arrow2) d->arrow2->color = u;
	draw_frect(0, 0, win->xsize, ys, u, wm);

	// The fill is the curve position times the track. Example: track 100, linear, value 25 of max
	// 100: 25 pixels.
	int w = (int)(track * curve_of(d, d->value));
	uint32_t a = wm->color2;
	if (tinted) a = (wm->dark_theme ? win->color : draw_blend(win->color, wm->color2, 80));
	if (d->dragging) a = wm->color3;
	uint32_t edge = draw_blend(a, u, 26);
	uint32_t fill = draw_blend(a, u, 86);
	if (d->arrows_hidden) draw_frect(0, 0, 1, ys, edge, wm);
	if (d->arrows_hidden || d->dragging) draw_frect(track - 1, 0, 1, ys, edge, wm);
	draw_frect(0, 0, w, ys, fill, wm);
	if (d->dragging) draw_vertical_glow_line(win, d->pointer_x);
	// The normal-value marker is drawn only strictly between 0 and max.
	if (d->normal > 0 && d->normal < d->max) {
		int x = (int)(track * curve_of(d, d->normal));
		int gw = wm->scrollbar_size * 3 / 4;
		uint32_t gc = draw_blend(wm->color3, wm->red, 96);
		draw_hgradient(x - gw, 0, gw, ys, gc, 0, 48, wm);
		draw_hgradient(x, 0, gw, ys, gc, 48, 0, wm);
		wm->cur_transparency = 52;
		draw_frect(x, 0, 1, ys, wm->color3, wm);
		wm->cur_transparency = 255;
	}

	// The value text is rebuilt before every draw.
	scrollbar_get_strings(d);
	int line = font_char_y_size(wm);
	uint32_t nc = (tinted && !d->dragging) ? draw_blend(win->color, wm->color3, 60) : wm->color3;
	const char* name = d->name ? d->name : "";
	// With hidden arrows a leading run of digits and capitals A-F followed by '.' is dropped, so
	// "1F.Gain" shows "Gain".
	if (d->arrows_hidden) {
		const char* p = name;
		while ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')) p++;
		if (*p == '.' && p > name) name = p + 1;
	}
	wm->cur_color = nc;
	draw_string(name, 0, ys / 2 - line, wm);
	wm->cur_color = d->dragging ? wm->color3 : (tinted ? draw_blend(fill, nc, 100) : wm->color2);
	draw_string(d->value_text, 0, ys / 2 + 1, wm);
	if (d->flags & SCROLLBAR_FLAG_ICON) {
		wm->cur_color = u;
		wm->cur_transparency = 200;
		draw_char(0x1E, 0, 0, wm);
		draw_char(0x1F, 0, ys / 2, wm);
		wm->cur_transparency = 255;
		wm->cur_color = wm->color3;
		draw_char(0x0F, 0, 0, wm);
		draw_char(0x0E, 0, ys / 2, wm);
		draw_hgradient(0, 0, ys, ys, wm->color3, 100, 0, wm);
	}
}

void draw(scrollbar_data* d, window_manager* wm)
{
	window* win = d->win;
	update_arrows(d, wm);
	// update_arrows runs even when nothing is visible, so arrow visibility follows size changes;
	// drawing needs a visible region.
	if (!win->reg || win->reg->count == 0) return;
	wbd_lock(win);
	if (controller_look(d)) draw_controller(d, wm);
	else draw_plain(d, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}
}

int scrollbar_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(scrollbar_data);
	scrollbar_data* d = (scrollbar_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		d->name = (char*)omem_free(d->name);
		d->values = (char*)omem_free(d->values);
		close_window(&d->expanded, false, wm);
		close_window(&d->editor, false, wm);
		return 1;
	case EVT_FOCUS:
		// The focus from before is kept for mouse_up to restore.
		d->prev_focus = prev_focus_ref(wm);
		return 1;
	case EVT_UNFOCUS:
		return unfocus(d, wm);
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		return mouse_down_or_move(evt, d, wm);
	case EVT_MOUSE_UP:
		return mouse_up(evt, d, wm);
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	case EVT_DRAW:
		draw(d, wm);
		return 1;
	}
	return 0;
}

int scrollbar_arrow_action(void* user_data, window* button, window_manager* wm)
{
	scrollbar_data* d = (scrollbar_data*)user_data;
	if (!d || !button || !button->data) return 0;
	window* win = d->win;
	uint16_t id = win->id;
	d->event_flags = ((button_data*)button->data)->press_flags;
	// Each autorepeat tick reports one step; begin_change acts only on the first, and the arrow's
	// release handler ends the change.
	begin_change(d);
	if (!alive(win, id)) return 1;
	// arrow1 moves in the direction arrow1_increments gives, arrow2 the other way.
	bool inc = (button == d->arrow1) == (bool)d->arrow1_increments;
	d->value = clamp_value((int64_t)d->value + (inc ? d->step : -(int64_t)d->step), d->max);
	draw_window(win, wm);
	report(d, wm);
	return 1;
}

int scrollbar_arrow_release(void* user_data, window* button)
{
	scrollbar_data* d = (scrollbar_data*)user_data;
	if (!d || !button || !button->data || !d->changing) return 0;
	d->event_flags = ((button_data*)button->data)->press_flags;
	end_change(d);
	return 1;
}

double scrollbar_curve(int flags, double v)
{
	// Both curves ease out: quadratic maps 0.5 to 0.75, cubic to 0.875, giving the low values more
	// of the track.
	if (flags & SCROLLBAR_FLAG_QUADRATIC) return 1 - (1 - v) * (1 - v);
	if (flags & SCROLLBAR_FLAG_CUBIC) return 1 - (1 - v) * (1 - v) * (1 - v);
	return v;
}

double scrollbar_curve_inverse(int flags, double f)
{
	// Exact inverses: quadratic 0.75 gives 1 - sqrt(0.25) = 0.5; f at or above 1 returns 1, so no
	// root of a negative number is taken.
	if (flags & (SCROLLBAR_FLAG_QUADRATIC | SCROLLBAR_FLAG_CUBIC)) {
		if (f >= 1) return 1;
		return (flags & SCROLLBAR_FLAG_QUADRATIC) ? 1 - std::sqrt(1 - f) : 1 - std::cbrt(1 - f);
	}
	return f;
}

int scrollbar_track_length(const scrollbar_data* d)
{
	bool vertical = along_y(d);
	int len = vertical ? d->win->ysize : d->win->xsize;
	int a = 0;
	// The arrows count only while they are shown.
	if (!d->arrows_hidden && d->arrow1) a = vertical ? d->arrow1->ysize : d->arrow1->xsize;
	return len - 2 * a;
}

void scrollbar_set_parameters(window* win, int value, int max, int page, int step, window_manager*)
{
	scrollbar_data* d = data_of(win);
	if (!d) return;
	// SCROLLBAR_SET_KEEP_VALUE keeps the value and negatives keep the others; the value is stored
	// as given, unclamped.
	if (value != SCROLLBAR_SET_KEEP_VALUE) d->value = value;
	if (max >= 0) d->max = max;
	if (page >= 0) d->page = page;
	if (step >= 0) d->step = step;
}

void scrollbar_set_value(window* win, int value)
{
	if (scrollbar_data* d = data_of(win)) d->value = clamp_value(value, d->max);
}

void scrollbar_set_value_if_idle(window* win, int value, window_manager*)
{
	scrollbar_data* d = data_of(win);
	// The value is left alone during a user change, so an owner's update does not fight a drag.
	if (d && !d->changing) d->value = clamp_value(value, d->max);
}

int scrollbar_get_value(window* win, window_manager*)
{
	scrollbar_data* d = data_of(win);
	return d ? d->value : 0;
}

int scrollbar_get_step(window* win)
{
	scrollbar_data* d = data_of(win);
	return d ? d->step : 0;
}

uint32_t scrollbar_get_event_flags(window* win)
{
	scrollbar_data* d = data_of(win);
	return d ? d->event_flags : 0;
}

int scrollbar_is_changing(window* win)
{
	scrollbar_data* d = data_of(win);
	return d ? d->changing : 0;
}

void scrollbar_set_name(window* win, const char* name, window_manager*)
{
	scrollbar_data* d = data_of(win);
	if (!d) return;
	if (!name) {
		d->name = (char*)omem_free(d->name);
		return;
	}
	size_t need = strlen(name) + 1;
	// The old buffer is reused when large enough; memmove also allows a name lying inside it.
	if (d->name && omem_get_size(d->name) >= need) {
		memmove(d->name, name, need);
		return;
	}
	omem_free(d->name);
	d->name = omem_strdup(name);
}

void scrollbar_set_values(window* win, const char* names, char separator)
{
	scrollbar_data* d = data_of(win);
	if (!d) return;
	omem_free(d->values);
	// Null clears the names, and value_name then finds none.
	d->values = names ? omem_strdup(names) : nullptr;
	d->separator = separator;
}

void scrollbar_set_display_offset(window* win, int offset, window_manager*)
{
	if (scrollbar_data* d = data_of(win)) d->offset = offset;
}

void scrollbar_set_hex_mode(window* win, int mode, window_manager*)
{
	if (scrollbar_data* d = data_of(win)) d->hex_mode = mode;
}

void scrollbar_set_normal_value(window* win, int value, window_manager*)
{
	if (scrollbar_data* d = data_of(win)) d->normal = value;
}

void scrollbar_set_flags(window* win, int flags)
{
	if (scrollbar_data* d = data_of(win)) d->flags = flags;
}

int scrollbar_get_flags(window* win)
{
	scrollbar_data* d = data_of(win);
	return d ? d->flags : 0;
}

void scrollbar_get_strings(scrollbar_data* d)
{
	char* out = d->value_text;
	const size_t n = sizeof(d->value_text);
	out[0] = 0;
	if (!controller_look(d)) return;
	// The shown number is the value plus the display offset; a value name takes its place.
	long long s = (long long)d->value + d->offset;
	char name[SCROLLBAR_TEXT_MAX / 2] = "";
	const char* start;
	int len;
	if (value_name(d, d->value, &start, &len)) {
		len = std::min(len, (int)sizeof(name) - 1);
		memcpy(name, start, (size_t)len);
		name[len] = 0;
	}
	// hex_mode 1 to 3 with a range adds a hex part; otherwise only the name or the decimal number
	// is shown.
	if (d->hex_mode <= 0 || d->hex_mode > 3 || d->max <= 0) {
		if (name[0]) snprintf(out, n, "%s", name);
		else snprintf(out, n, "%lld", s);
		return;
	}
	// In 64 bits: value x 32768 passes 32 bits above 65535.
	long long h;
	if (d->hex_mode == 1) {
		// Mode 1 scales the value to 0..0x8000, rounding up. Example: value 1, max 3: 32768 / 3 =
		// 10922 remainder 2, so 10923, shown as "1 (2aab)" with offset 0.
		long long p = (long long)d->value * 32768;
		h = p / d->max + (p % d->max ? 1 : 0);
		h = std::min(h, 0x8000LL);
	} else if (d->hex_mode == 2) {
		h = d->value;
	} else {
		h = s;
	}
	unsigned hx = (unsigned)(uint32_t)h;
	// Mode 2 shows the raw value in hex, mode 3 the shown number; when the hex number equals the
	// shown one and is below 10, the hex part is left out.
	if (name[0]) snprintf(out, n, "%s (%x)", name, hx);
	else if (h < 10 && h == s) snprintf(out, n, "%lld", s);
	else snprintf(out, n, "%lld (%x)", s, hx);
}

void scrollbar_apply_value(window* win)
{
	scrollbar_data* d = data_of(win);
	if (!d) return;
	uint16_t id = win->id;
	// One full begin, report and end round for a value set from outside; event_flags are cleared
	// so the owner sees no modifiers.
	begin_change(d);
	if (!alive(win, id)) return;
	if (!report(d, win->wm)) return;
	if (d->changing) {
		d->event_flags = 0;
		end_change(d);
	}
}

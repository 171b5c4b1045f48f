// The button: the user presses it with the left mouse button and lets go over
// it to use it. The press calls the press callback; the release calls the
// action handler when the pointer is still over the button (widened by a
// tolerance in touch mode), then the release callback. A menu button opens a
// popup menu instead, or, with two menu lines and a two-line or select flag,
// toggles between them. An auto-repeat button calls its action handler on a
// timer while held, faster the longer it is held. The button never keeps the
// keyboard focus: it gives it back to the window that had it.
#include "wm/widgets/button.h"
#include "wm/widgets/widgets.h"
#include "wm/text.h"
#include "base/omem.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
const int MENU_LINE_MAX = 127;   // bytes of a menu line shown on a two-line button

button_data* data_of(window* win)
{
	return widget_data_of<button_data>(win, button_handler);
}

char* copy_or_null(const char* text)
{
	return text ? omem_strdup(text) : nullptr;
}

void stop_repeat(button_data* d, window_manager* wm)
{
	if (d->timer == -1) return;
	remove_timer(d->timer, wm);
	d->timer = -1;
}

// The timer's user data is the button window, whose record outlives its data
// block: a timer left behind by a button freed without its close event, or
// a record reused by another window, finds no data holding its id and ends.
void autorepeat_timer(void* user_data, wm_timer* timer, window_manager* wm)
{
	window* win = (window*)user_data;
	button_data* d = data_of(win);
	if (!d || d->timer != timer->id) {
		remove_timer(timer->id, wm);
		return;
	}
	uint16_t id = win->id;
	int32_t timer_id = timer->id;
	if ((d->state & (BUTTON_STATE_PRESSED | BUTTON_STATE_INSIDE)) == (BUTTON_STATE_PRESSED | BUTTON_STATE_INSIDE) &&
		win->action_handler) {
		d->flags |= BUTTON_FLAG_REPEAT_CALL;
		win->action_handler(win->action_user_data, win, wm);
		if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return;
		d->flags &= (uint16_t)~BUTTON_FLAG_REPEAT_CALL;
		// The handler may have added or removed timers, which moves the slots.
		timer = nullptr;
		for (int i = 0; i < wm->timers_count; i++)
			if (wm->timers[i].handler && wm->timers[i].id == timer_id) timer = &wm->timers[i];
		if (!timer || d->timer != timer_id) return;
	}
	get_autorepeat_interval(timer, d->repeat_start, wm);
}

void call_back(button_callback cb, void* user_data, window* win)
{
	if (cb) cb(user_data, win);
}

void press(wm_event* evt, button_data* d, window_manager* wm)
{
	window* win = d->win;
	d->prev_menu_value = d->menu_value;
	d->state |= BUTTON_STATE_PRESSED | BUTTON_STATE_INSIDE;
	d->press_flags = evt->flags & EVT_FLAG_MODS;
	if (d->flags & BUTTON_FLAG_AUTOREPEAT) {
		stop_repeat(d, wm);
		uint32_t delay = (uint32_t)std::max(wm->button_repeat_delay, 0);
		d->timer = add_timer(autorepeat_timer, win, delay, wm);
		d->repeat_start = wm_time_ms(wm) + delay;
	}
	draw_window(win, wm);
	call_back(d->press_handler, d->press_user_data, win);
}

void open_menu(button_data* d, window_manager* wm)
{
	window* win = d->win;
	int selected = (d->flags & BUTTON_FLAG_MENU_SELECT) ? d->menu_value : -1;
	window* popup = popup_menu_open(win->name, d->menu, win->screen_x, win->screen_y, wm->menu_color, selected, wm);
	d->popup = window_ref_of(popup);
	if (popup) set_window_action_handler(popup, button_menu_action_handler, win);
}

int release(wm_event* evt, button_data* d, window_manager* wm)
{
	window* win = d->win;
	uint16_t id = win->id;
	d->state &= (uint8_t)~BUTTON_STATE_PRESSED;
	if (d->state & BUTTON_STATE_FOCUSED) {
		d->state &= (uint8_t)~BUTTON_STATE_FOCUSED;
		widget_refocus(d->prev_focus, wm);
		if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return 1;
	}
	bool inside = widget_inside(evt->x, evt->y, win, d->press_tolerance);
	if (inside && d->menu) {
		if (d->menu_lines == 2 && (d->flags & (BUTTON_FLAG_TWO_LINES | BUTTON_FLAG_MENU_SELECT))) {
			int64_t next = (int64_t)d->menu_value + 1;
			int32_t v = next > 1 ? 0 : (int32_t)next;
			d->menu_value = v;
			win->action_result = v;
		} else {
			stop_repeat(d, wm);
			draw_window(win, wm);
			open_menu(d, wm);
			return 1;
		}
	}
	stop_repeat(d, wm);
	draw_window(win, wm);
	if (inside && win->action_handler) {
		win->action_handler(win->action_user_data, win, wm);
		if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return 1;
	}
	call_back(d->release_handler, d->release_user_data, win);
	return 1;
}

// Line n of a '\n'-separated text, cut at '\r' and at MENU_LINE_MAX bytes;
// empty when there is no such line.
void menu_line(const char* text, int n, char* out)
{
	out[0] = 0;
	if (!text || n < 0) return;
	for (; n > 0; n--) {
		text = strchr(text, '\n');
		if (!text) return;
		text++;
	}
	int len = 0;
	while (text[len] && text[len] != '\n' && text[len] != '\r' && len < MENU_LINE_MAX) len++;
	memcpy(out, text, (size_t)len);
	out[len] = 0;
}

void draw(button_data* d, window_manager* wm)
{
	window* win = d->win;
	bool pressed = d->state & BUTTON_STATE_PRESSED;
	uint32_t b = win->color;
	if ((d->flags & BUTTON_FLAG_PARENT_COLOR) && win->parent) b = win->parent->color;
	if (pressed) b = widget_pressed_color(b, wm);

	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, b, wm);
	if (d->image.img) {
		const image_view* v = (pressed && d->pressed_image.img) ? &d->pressed_image : &d->image;
		wm->cur_transparency = d->text_opacity;
		draw_image((win->xsize - v->dest_xsize) / 2, (win->ysize - v->dest_ysize) / 2 + (pressed ? 1 : 0), v, wm);
		wm->cur_transparency = 255;
	} else {
		const char* text = d->caption ? d->caption : (win->name ? win->name : "");
		int line_h = font_char_y_size(wm);
		wm->cur_color = widget_over(d->text_color, b, d->text_opacity);
		if (d->flags & BUTTON_FLAG_TWO_LINES) {
			draw_string(text, 1, win->ysize / 2 - line_h, wm);
			char line[MENU_LINE_MAX + 1];
			if (d->menu) menu_line(d->menu, d->menu_value, line);
			wm->cur_color = wm->color2;
			draw_string(d->menu ? line : (d->value_text ? d->value_text : ""), 1, win->ysize / 2 + 1, wm);
		} else {
			int w = font_string_x_size(text, wm);
			int x = (win->xsize - w) / 2;
			if (w > win->xsize && (d->flags & BUTTON_FLAG_LEFT_ALIGN)) x = 1;
			draw_string(text, x, (win->ysize - line_h) / 2 + (pressed ? 1 : 0), wm);
		}
	}
	if (!(d->flags & BUTTON_FLAG_NO_FRAME))
		draw_frame(0, 0, win->xsize - 1, win->ysize - 1, draw_blend(wm->color3, b, 32), wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

void after_create(button_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->timer = -1;
	d->flags = (uint16_t)wm->widgets.next_button_flags;
	d->image = wm->widgets.next_button_image;
	d->pressed_image = wm->widgets.next_button_pressed_image;
	d->text_color = wm->color3;
	d->text_opacity = 255;
	d->menu_value = -1;
	d->prev_menu_value = -1;
	d->press_tolerance = wm->touch_control ? wm->scrollbar_size / 2 : 0;
	if (d->flags & BUTTON_FLAG_TWO_LINES) {
		win->font = wm->font_small;
		d->menu_value = 0;
	}
	wm->widgets.next_button_flags = 0;
	wm->widgets.next_button_image = {};
	wm->widgets.next_button_pressed_image = {};
}
}

int button_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(button_data);
	button_data* d = (button_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		stop_repeat(d, wm);
		d->menu = (char*)omem_free(d->menu);
		d->caption = (char*)omem_free(d->caption);
		d->value_text = (char*)omem_free(d->value_text);
		return 1;
	case EVT_FOCUS:
		d->state |= BUTTON_STATE_FOCUSED;
		d->prev_focus = prev_focus_ref(wm);
		return 1;
	case EVT_UNFOCUS:
		d->state &= (uint8_t)~BUTTON_STATE_FOCUSED;
		if (!(d->state & BUTTON_STATE_PRESSED)) return 0;
		d->state &= (uint8_t)~BUTTON_STATE_PRESSED;
		stop_repeat(d, wm);
		draw_window(win, wm);
		call_back(d->release_handler, d->release_user_data, win);
		return 1;
	case EVT_MOUSE_DOWN:
		if (!(evt->key & MOUSE_BUTTON_LEFT) || !widget_inside(evt->x, evt->y, win, 0)) return 0;
		press(evt, d, wm);
		return 1;
	case EVT_MOUSE_MOVE:
		if (d->state & BUTTON_STATE_PRESSED) {
			if (widget_inside(evt->x, evt->y, win, d->press_tolerance)) d->state |= BUTTON_STATE_INSIDE;
			else d->state &= (uint8_t)~BUTTON_STATE_INSIDE;
		}
		return 1;
	case EVT_MOUSE_UP:
		if (!(evt->key & MOUSE_BUTTON_LEFT) || !(d->state & BUTTON_STATE_PRESSED)) return 0;
		return release(evt, d, wm);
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

int button_menu_action_handler(void* user_data, window* popup, window_manager* wm)
{
	window* win = (window*)user_data;
	button_data* d = data_of(win);
	// Only the popup this button opened reports: a record reused by another
	// button would otherwise take a stranger's choice.
	if (!d || window_ref_get(d->popup) != popup) return 1;
	d->popup = {};
	uint16_t id = win->id;
	win->action_result = popup->action_result;
	if (popup->action_result >= 0) d->menu_value = popup->action_result;
	draw_window(win, wm);
	if (win->action_handler) {
		win->action_handler(win->action_user_data, win, wm);
		if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return 1;
	}
	call_back(d->release_handler, d->release_user_data, win);
	return 1;
}

void button_set_press_handler(window* win, button_callback handler, void* user_data)
{
	button_data* d = data_of(win);
	if (!d) return;
	d->press_handler = handler;
	d->press_user_data = user_data;
}

void button_set_release_handler(window* win, button_callback handler, void* user_data)
{
	button_data* d = data_of(win);
	if (!d) return;
	d->release_handler = handler;
	d->release_user_data = user_data;
}

void button_set_menu(window* win, const char* text)
{
	button_data* d = data_of(win);
	if (!d) return;
	omem_free(d->menu);
	d->menu = copy_or_null(text);
	d->menu_lines = 0;
	if (!d->menu) return;
	d->menu_lines = 1;
	for (const char* p = d->menu; (p = strchr(p, '\n')); p++) d->menu_lines++;
}

void button_set_menu_val(window* win, int n)
{
	if (button_data* d = data_of(win)) d->menu_value = n;
}

int button_get_menu_val(window* win)
{
	button_data* d = data_of(win);
	return d ? d->menu_value : -1;
}

int button_get_prev_menu_val(window* win)
{
	button_data* d = data_of(win);
	return d ? d->prev_menu_value : -1;
}

void button_set_text(window* win, const char* text)
{
	button_data* d = data_of(win);
	if (!d) return;
	omem_free(d->caption);
	d->caption = copy_or_null(text);
}

void button_set_value_text(window* win, const char* text)
{
	button_data* d = data_of(win);
	if (!d) return;
	omem_free(d->value_text);
	d->value_text = copy_or_null(text);
}

void button_set_color(window* win, uint32_t color)
{
	if (button_data* d = data_of(win)) d->text_color = color;
}

void button_set_images(window* win, const image_view* normal, const image_view* pressed)
{
	button_data* d = data_of(win);
	if (!d) return;
	if (normal) d->image = *normal;
	if (pressed) d->pressed_image = *pressed;
}

void button_set_flags(window* win, uint32_t flags)
{
	if (button_data* d = data_of(win)) d->flags = (uint16_t)flags;
}

uint32_t button_get_flags(window* win)
{
	button_data* d = data_of(win);
	return d ? d->flags : 0;
}

int button_optimal_width(const char* text, int font, int small, window_manager* wm)
{
	int w = string_x_size(text ? text : "", font, wm) + char_x_size(' ', font, wm);
	return std::max(w, small ? wm->small_button_xsize : wm->button_xsize);
}

uint32_t get_autorepeat_interval(wm_timer* timer, uint32_t start_ms, window_manager* wm)
{
	uint32_t t = wm_time_ms(wm) - start_ms;
	int32_t rate = wm->button_repeat_rate;
	uint32_t interval = 0;
	// The accelerating branch divides by the rate: without a positive rate
	// there is no interval at all.
	if (rate > 0) {
		if (t < 2000) {
			interval = (uint32_t)(1000 / rate);
		} else {
			double r = std::min((double)rate * std::exp((double)t * 0.00036620413), 1000.0);
			interval = (uint32_t)(1000.0 / r);
		}
	}
	if (timer) timer->delay = interval;
	return interval;
}

void draw_vertical_glow_line(window* win, int x)
{
	if (!win) return;
	window_manager* wm = win->wm;
	int h = wm->scrollbar_size / 2;
	int16_t y2 = win->ysize;
	uint32_t c = wm->color3;
	wm->cur_transparency = 255;
	wm->polygon_flags = POLYGON_ONE_COLOR;
	polygon_vertex left[4] = { { (int16_t)(x - h), 0, c, 0 }, { (int16_t)x, 0, c, 64 }, { (int16_t)x, y2, c, 64 },
		{ (int16_t)(x - h), y2, c, 0 } };
	polygon_vertex right[4] = { { (int16_t)x, 0, c, 64 }, { (int16_t)(x + h), 0, c, 0 }, { (int16_t)(x + h), y2, c, 0 },
		{ (int16_t)x, y2, c, 64 } };
	polygon pl = { 4, left };
	polygon pr = { 4, right };
	draw_polygon(&pl, wm);
	draw_polygon(&pr, wm);
}

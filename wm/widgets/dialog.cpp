// The standard dialog window: opening and sizing around the text and the
// items, the row of buttons, the answer contract, the keys, the attention
// pulse and the modal runner.
//
// The dialog is the decorator's content. Closing it removes the decorator
// with it, so that a modal runner sees the window gone at once, also when the
// frame is covered and would never draw (and remove) itself.
#include "wm/widgets/dialog.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/x11_device.h"
#include "wm/widgets/widgets.h"
#include "base/half_sine.h"
#include "base/omem.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
const char* OWNER = "dialog_handler";
const int INITIAL_YSIZE = 64;
const int MAX_SIDE = 32767;          // window sizes are 16-bit

void clear_pending(window_manager* wm)
{
	wm->dialog.items = nullptr;
	wm->dialog.buttons = nullptr;
	wm->dialog.text = nullptr;
}

// The dialog window inside a decorator it was created with.
window* content_of(window* decorator)
{
	return decorator ? find_child_by_handler(decorator, dialog_handler) : nullptr;
}

// The answer contract: the index becomes the action result; a handler's 1
// (or no handler) closes the dialog, unless the handler already removed it or
// its record now holds another window.
void answer(window* win, int index, window_manager* wm)
{
	win->action_result = index;
	uint16_t id = win->id;
	int r = 1;
	if (win->action_handler) r = win->action_handler(win->action_user_data, win, wm);
	if (r == 1 && !(win->flags & WIN_FLAG_REMOVED) && win->id == id) dialog_close(win, wm);
}

int button_action(void* user_data, window* button, window_manager* wm)
{
	dialog_data* d = (dialog_data*)user_data;
	int index = -1;
	for (int i = 0; i < d->buttons_count; i++)
		if (d->buttons[i] == button) index = i;
	answer(d->win, index, wm);
	return 0;
}

// Escape, y / Enter, n and 1..9; -2 for keys the dialog does not use.
int button_for_key(int key, int count)
{
	if (key == KEY_ESCAPE) return -1;
	if (count <= 0) return -2;
	if (key == 'y' || key == KEY_ENTER) return 0;
	if (key == 'n') return count >= 2 ? count - 1 : -2;
	if (key >= '1' && key <= '9' && key - '1' < count) return key - '1';
	return -2;
}

// a over b with weight e (0..256), per channel.
uint32_t mix(uint32_t e, uint32_t a, uint32_t b)
{
	return draw_blend(a, b, e);
}

// Weight of c_2 over 2 s periods: 0 at the start, 127 after 1 s. 256 steps
// per second in 32-bit unsigned arithmetic, so the clock may wrap.
void pulse_timer(void* user_data, wm_timer*, window_manager* wm)
{
	dialog_data* d = (dialog_data*)user_data;
	window* win = d->win;
	uint32_t t = (wm_time_ms(wm) - d->pulse_start) * 256u / 1000u;
	uint32_t p = t + 384;
	uint32_t c = half_sine_table[p & 255];
	uint32_t dialog_color, button_color;
	if (p & 256) {
		uint32_t e = (128 - c / 2) / 2;
		dialog_color = c <= 253 ? mix(e, wm->color2, d->pulse_base) : d->pulse_base;
		button_color = c >= 254 ? wm->button_color : mix(e, wm->color2, wm->button_color);
	} else {
		uint32_t e = (128 + c / 2) / 2;
		dialog_color = mix(e, wm->color2, d->pulse_base);
		button_color = mix(e, wm->color2, wm->button_color);
	}
	bool same = win->color == dialog_color;
	for (int i = 0; i < d->buttons_count; i++)
		if (d->buttons[i]) same = same && d->buttons[i]->color == button_color;
	if (same) return;
	win->color = dialog_color;
	for (int i = 0; i < d->buttons_count; i++)
		if (d->buttons[i]) d->buttons[i]->color = button_color;
	// Every frame: only the frame changes, so only it is drawn (the whole
	// screen when the device does not keep it, or something lies over it).
	draw_window_alone(win->parent ? win->parent : win, wm);
}

// Width of each button; the small minimum when the normal ones fill the
// dialog's creation width or the screen.
std::vector<int> button_widths(const dialog_data* d, int font, window_manager* wm)
{
	std::vector<int> w((size_t)d->buttons_count);
	for (int small = 0; small <= 1; small++) {
		int64_t total = wm->interelement_space;
		for (int i = 0; i < d->buttons_count; i++) {
			const char* name = d->button_names[i];
			w[(size_t)i] = button_optimal_width(name ? name : "", font, small, wm);
			total += (int64_t)w[(size_t)i] + wm->interelement_space2;
		}
		// The content is never wider than the screen within the frame's borders.
		const int64_t most = (int64_t)wm->screen_xsize - 2 * (int64_t)wm->decor_border_size;
		if (total < std::min<int64_t>(d->win->xsize, most)) break;
	}
	return w;
}

// Splits the ';'-separated names and builds one button per name along the
// bottom edge. Empty names give buttons with an empty caption.
void make_buttons(dialog_data* d, const char* list, window_manager* wm)
{
	if (!list) return;
	int count = 1;
	for (const char* p = list; *p; p++) count += *p == ';';
	d->button_names = (char**)omem_znew(sizeof(char*) * (size_t)count, OWNER);
	d->buttons = (window**)omem_znew(sizeof(window*) * (size_t)count, OWNER);
	if (!d->button_names || !d->buttons) {
		d->button_names = (char**)omem_free(d->button_names);
		d->buttons = (window**)omem_free(d->buttons);
		return;
	}
	d->buttons_count = count;
	const char* p = list;
	for (int i = 0; i < count; i++) {
		const char* end = strchr(p, ';');
		size_t len = end ? (size_t)(end - p) : strlen(p);
		if (len > 0) {
			char* name = (char*)omem_new(len + 1, OWNER);
			if (name) {
				memcpy(name, p, len);
				name[len] = 0;
			}
			d->button_names[i] = name;
		}
		p += len + (end ? 1 : 0);
	}

	window* win = d->win;
	std::vector<int> widths = button_widths(d, win->font, wm);
	const int sp = wm->interelement_space, bh = wm->button_ysize;
	int64_t x = sp;
	for (int i = 0; i < count; i++) {
		const char* name = d->button_names[i];
		int w = widths[(size_t)i];
		window* b = new_window(name ? name : "", (int)std::min<int64_t>(x, MAX_SIDE), 0, w, bh, wm->button_color, win,
			button_handler, wm);
		d->buttons[i] = b;
		x += (int64_t)w + wm->interelement_space2;
		if (!b) continue;
		set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, bh + sp);
		set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
		set_window_action_handler(b, button_action, d);
	}
}

int text_bar_action(void* user_data, window* bar, window_manager* wm);

void after_create(dialog_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->pulse_timer = -1;
	const char* text = wm->dialog.text;
	bool pulse = text && text[0] == '!';
	if (pulse) text++;
	if (text) d->text = omem_strdup(text);
	d->items = wm->dialog.items;
	if (pulse) {
		d->pulse_start = wm_time_ms(wm);
		d->pulse_base = win->color;
		d->pulse_timer = add_timer(pulse_timer, d, 0, wm);
	}
	dialog_build_items(win, 0);
	make_buttons(d, wm->dialog.buttons, wm);
	clear_pending(wm);
	if (d->text && d->text[0]) {
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_VERTICAL;
		d->text_bar = new_window("scroll", 0, 0, 1, 1, win->color, win, scrollbar_handler, wm);
		wm->widgets.next_scrollbar_options = 0;
		if (d->text_bar) {
			set_window_action_handler(d->text_bar, text_bar_action, d);
			win->flags |= WIN_FLAG_AFTER_LAYOUT;
		}
	}
}

// Item windows are the dialog's children and go with it; the array may
// outlive the dialog, so it must not keep their records.
void before_close(dialog_data* d, window_manager* wm)
{
	for (int i = 0; i < d->buttons_count; i++) omem_free(d->button_names ? d->button_names[i] : nullptr);
	d->button_names = (char**)omem_free(d->button_names);
	d->buttons = (window**)omem_free(d->buttons);
	d->buttons_count = 0;
	d->text = (char*)omem_free(d->text);
	if (d->items) {
		for (dialog_item* it = d->items; it->type != DIALOG_ITEM_END; it++) {
			// Text items own their copy once their window exists.
			if ((d->flags & DIALOG_FLAG_FREE_ITEMS) && it->type == DIALOG_ITEM_TEXT && it->win)
				it->text = (const char*)omem_free((void*)it->text);
			it->win = nullptr;
		}
		if (d->flags & DIALOG_FLAG_FREE_ITEMS) omem_free(d->items);
		d->items = nullptr;
	}
	remove_timer(d->pulse_timer, wm);
	d->pulse_timer = -1;
	modal_stack_pop(d->win);
}

// Where the text goes: wrapped at `width`, `height` high in all, of which the
// first `shown` pixels fit above the items and the buttons (whole lines). A
// text taller than its room scrolls: it is wrapped beside a scroll bar.
struct text_place
{
	int width, height, shown;
	bool scrolls;
};

text_place place_text(const dialog_data* d, window_manager* wm)
{
	window* win = d->win;
	const int sp = wm->interelement_space;
	text_place t = { std::max(1, win->xsize - 2 * sp), 0, 0, false };
	if (!d->text || !d->text[0]) return t;
	// Text is measured in the font and scale of the window being drawn: the
	// dialog's as it draws, also when the layout asks.
	window* drawn = wm->cur_window;
	const int scale = wm->cur_text_scale;
	wm->cur_window = win;
	wm->cur_text_scale = 256;
	const int line = font_char_y_size(wm);
	int tw = 0;
	draw_string_wrap(d->text, 0, 0, t.width, &tw, &t.height, 1, wm);
	const int64_t room = (int64_t)win->ysize - dialog_items_ysize(d->items, wm) - wm->button_ysize - 3 * sp;
	if (t.height <= room || line <= 0) {
		t.shown = t.height;
	} else {
		t.shown = (int)std::max<int64_t>(line, std::max<int64_t>(0, room) / line * line);
		if (t.width > 3 * wm->scrollbar_size) {
			t.scrolls = true;
			t.width -= wm->scrollbar_size;
			draw_string_wrap(d->text, 0, 0, t.width, &tw, &t.height, 1, wm);
		}
	}
	wm->cur_window = drawn;
	wm->cur_text_scale = scale;
	return t;
}

int text_bar_action(void* user_data, window* bar, window_manager* wm)
{
	dialog_data* d = (dialog_data*)user_data;
	d->text_offset = scrollbar_get_value(bar, wm);
	draw_window(d->win, wm);
	return 0;
}

// The scroll bar beside a text taller than its room; no width otherwise.
void after_layout(dialog_data* d, window_manager* wm)
{
	if (!d->text_bar) return;
	const int sp = wm->interelement_space, W = d->win->xsize;
	text_place t = place_text(d, wm);
	const int range = t.scrolls ? std::max(0, t.height - t.shown) : 0;
	d->text_offset = std::clamp(d->text_offset, 0, range);
	set_window_controller(d->text_bar, CONTROLLER_X1, wm, t.scrolls ? W - sp - wm->scrollbar_size : W);
	set_window_controller(d->text_bar, CONTROLLER_X2, wm, t.scrolls ? W - sp : W);
	set_window_controller(d->text_bar, CONTROLLER_Y1, wm, sp);
	set_window_controller(d->text_bar, CONTROLLER_Y2, wm, sp + t.shown);
	if (t.scrolls) scrollbar_set_parameters(d->text_bar, d->text_offset, range, t.shown, char_y_size(d->win->font, wm), wm);
}

void draw(dialog_data* d, window_manager* wm)
{
	window* win = d->win;
	const int sp = wm->interelement_space;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (d->text && d->text[0]) {
		wm->cur_color = wm->color3;
		text_place t = place_text(d, wm);
		const int offset = t.scrolls ? d->text_offset : 0;
		draw_string_wrap(d->text, sp, sp - offset, t.width, nullptr, nullptr, 0, wm);
		// Only the text's room shows: not the lines scrolled away above it,
		// nor those under the items and the buttons.
		if (offset > 0) draw_frect(0, 0, win->xsize, sp, win->color, wm);
		if (t.height - offset > t.shown) {
			const int64_t end = (int64_t)sp + t.shown;
			draw_frect(0, (int)end, win->xsize, (int)std::max<int64_t>(0, win->ysize - end), win->color, wm);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// Content size for the text, the items and the button row. The frame around
// it must fit the screen, or the parts the sizes were measured for are cut
// (at a large scale the standard width alone may be wider than the screen):
// the text is wrapped at the width the content really gets, and its part of
// the height is what the items and the buttons leave, so that these stay
// inside and the dialog can be answered.
void content_size(const dialog_data* d, int* xsize, int* ysize, window_manager* wm)
{
	const int64_t sp = wm->interelement_space, sb = wm->scrollbar_size;
	window* p = d->win ? d->win->parent : nullptr;
	const decorator_data* frame = p && p->handler == decorator_handler ? (const decorator_data*)p->data : nullptr;
	const int64_t border = frame ? frame->border : wm->decor_border_size;
	const int64_t header = frame ? frame->header : wm->decor_header_size;
	const int64_t most_w = std::max<int64_t>(1, (int64_t)wm->screen_xsize - 2 * border);
	const int64_t most_h = std::max<int64_t>(1, (int64_t)wm->screen_ysize - 2 * border - header);
	int64_t w = std::min<int64_t>(wm->normal_window_xsize, most_w);
	const int64_t rest = dialog_items_ysize(d->items, wm) + wm->button_ysize + 3 * sp;
	int64_t h = rest;
	if (d->text && d->text[0]) {
		const int64_t room = std::max<int64_t>(0, std::min<int64_t>(wm->screen_ysize - sb, most_h - rest));
		int tw = 0, th = 0;
		draw_string_wrap(d->text, 0, 0, (int)std::max<int64_t>(1, w - 2 * sp), &tw, &th, 1, wm);
		if (th >= wm->screen_ysize - 2 * sb || th > room)
			draw_string_wrap(d->text, 0, 0, (int)std::max<int64_t>(1, most_w - 2 * sp), &tw, &th, 1, wm);
		// The text is drawn within the width less the spacing on both sides.
		w = std::max<int64_t>(w, std::min<int64_t>(tw + 2 * sp, most_w));
		h += std::min<int64_t>(th, room);
	}
	*xsize = (int)std::clamp<int64_t>(w, 1, MAX_SIDE);
	*ysize = (int)std::clamp<int64_t>(h, 1, MAX_SIDE);
}

window* open_question(const char* path, int modal, int* result, window_manager* wm)
{
	const char* name = path ? path : "";
	const char* slash = strrchr(name, '/');
	const char* backslash = strrchr(name, '\\');
	if (slash && (!backslash || slash > backslash)) name = slash + 1;
	else if (backslash) name = backslash + 1;
	const char* overwrite = wm_get_string(143);
	size_t size = strlen(overwrite) + strlen(name) + 8;
	char* text = (char*)omem_new(size, "dialog_overwrite");
	if (!text) {
		clear_pending(wm);
		return nullptr;
	}
	snprintf(text, size, "!%s?\n%s", overwrite, name);
	window* w = nullptr;
	if (modal) *result = dialog(nullptr, text, wm_get_string(3), wm);
	else w = dialog_open(nullptr, text, wm_get_string(3), 0, wm);
	omem_free(text);
	return w;
}
}

window* dialog_open(const char* title, const char* text, const char* buttons, uint32_t flags, window_manager* wm)
{
	window* root = wm->root;
	const char* name = title ? title : text ? text : "";
	if (!root || ((flags & DIALOG_OPEN_UNIQUE) && find_window_by_name(root, name, dialog_handler))) {
		clear_pending(wm);
		return nullptr;
	}
	wm->dialog.buttons = buttons;
	wm->dialog.text = text;
	window* decorator = new_window_with_decorator(name, wm->normal_window_xsize, INITIAL_YSIZE, wm->dialog_color, root,
		root->host, dialog_handler, title ? 0 : DECOR_FLAG_NO_HEADER, wm);
	clear_pending(wm);
	window* win = content_of(decorator);
	dialog_data* d = dialog_get_data(win);
	if (!d) {
		if (decorator) remove_window(decorator, wm);
		return nullptr;
	}
	int xsize, ysize;
	content_size(d, &xsize, &ysize, wm);
	resize_window_with_decorator(win, xsize, ysize, wm);
	show_window(decorator, wm);
	bring_window_to_front(decorator);
	recalc_regions(wm);
	draw_window(decorator, wm);
	return decorator;
}

int dialog(const char* title, const char* text, const char* buttons, window_manager* wm)
{
	int result = -1;
	window* decorator = dialog_open(title, text, buttons, DIALOG_OPEN_UNIQUE, wm);
	window* win = content_of(decorator);
	if (!win) return -1;
	window_ref frame = window_ref_of(decorator), content = window_ref_of(win);
	set_window_action_handler(win, dialog_modal_action_handler, &result);
	window_ref refs[2] = { frame, content };
	wm_run_modal(framed_window_open, refs, wm);
	// A dialog left open (exit requested) must not answer into this frame. One
	// with the caller's items goes now: the caller frees them on return, and the
	// dialog's widgets write into them until it closes.
	if (window* w = window_ref_get(content)) {
		if (w->action_user_data == &result) set_window_action_handler(w, nullptr, nullptr);
		dialog_data* d = dialog_get_data(w);
		if (d && d->items && !(d->flags & DIALOG_FLAG_FREE_ITEMS)) dialog_close(w, wm);
	}
	return result;
}

int dialog_ex(const char* title, const char* text, const char* buttons, int, window_manager* wm)
{
	return dialog(title, text, buttons, wm);
}

int dialog_overwrite(const char* path, window_manager* wm)
{
	int result = -1;
	open_question(path, 1, &result, wm);
	return result;
}

window* fdialog_overwrite_open(const char* path, window_manager* wm)
{
	return open_question(path, 0, nullptr, wm);
}

void dialog_close(window* win, window_manager* wm)
{
	if (!win) return;
	window* p = win->parent;
	bool framed = !(win->flags & WIN_FLAG_REMOVED) && p && p->handler == decorator_handler && content_of(p) == win;
	remove_window(framed ? p : win, wm);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

dialog_data* dialog_get_data(window* win)
{
	if (win && win->handler == decorator_handler && !(win->flags & WIN_FLAG_REMOVED)) win = content_of(win);
	return widget_data_of<dialog_data>(win, dialog_handler);
}

void dialog_set_flags(window* win, uint32_t flags)
{
	if (dialog_data* d = dialog_get_data(win)) d->flags |= flags;
}

void dialog_set_par(window* win, int index, int value)
{
	dialog_data* d = dialog_get_data(win);
	if (d && index >= 0 && index < DIALOG_PARS) d->pars[index] = value;
}

int dialog_get_par(window* win, int index)
{
	dialog_data* d = dialog_get_data(win);
	return d && index >= 0 && index < DIALOG_PARS ? d->pars[index] : 0;
}

int dialog_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(dialog_data);
	dialog_data* d = (dialog_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		before_close(d, wm);
		return 1;
	case EVT_SHOW:
		modal_stack_push(win);
		if (window* f = window_ref_get(d->focus_item)) set_focus_window(f, wm);
		return 1;
	case EVT_HIDE:
		modal_stack_pop(win);
		return 1;
	case EVT_DRAW:
		draw(d, wm);
		return 1;
	case EVT_AFTER_LAYOUT:
		after_layout(d, wm);
		return 1;
	case EVT_KEY_DOWN: {
		int index = button_for_key(evt->key, d->buttons_count);
		if (index == -2) return 0;
		answer(win, index, wm);
		return 1;
	}
	case EVT_FOCUS:
	case EVT_UNFOCUS:
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

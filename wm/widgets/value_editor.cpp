// The "SBValue" editor of a controller: a small decorated window where the
// user types an exact value. Enter applies it, "OK" applies it and closes,
// "Cancel" puts back the value the controller had when the editor opened.
// Each application reaches the controller's owner as one complete change.
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/widgets.h"
#include "wm/widgets/text_field.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include <algorithm>

namespace {
// Clamps to the bar's raw range 0..max in 64 bits; a negative max collapses the range to 0, so
// v=150, max=100 gives 100 and v=-5 gives 0.
int clamp_to(int64_t v, int32_t max)
{
	return (int)std::clamp<int64_t>(v, 0, std::max(max, 0));
}

void store_and_apply(scrollbar_data* bar, int64_t value)
{
	// The value is stored and the bar redrawn before scrollbar_apply_value, so the change reported
	// to the owner carries the new value.
	bar->value = clamp_to(value, bar->max);
	draw_window(bar->win, bar->win->wm);
	scrollbar_apply_value(bar->win);
}

// Removes the decorated window the editor sits in.
void close(scrollbar_value_editor_data* e, window_manager* wm)
{
	window* win = e->win;
	// Removes the decorator when it frames the content, so the frame and its close button go too;
	// otherwise only the content.
	window* top = win->parent && win->parent->handler == decorator_handler ? win->parent : win;
	remove_window(top, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// Bottom-anchored button: Y1 at 100% minus (dd plus button height), Y2 at 100% minus dd, so it
// keeps a dd gap above the bottom edge however the window resizes. A missing string gives an empty
// caption.
window* new_button(scrollbar_value_editor_data* e, int string_id, int x, window_action_handler action,
	window_manager* wm)
{
	window* win = e->win;
	const char* caption = wm_get_string(string_id);
	if (!caption) caption = "";
	int dd = wm->interelement_space;
	int w = button_optimal_width(caption, win->font, 0, wm);
	window* b = new_window(caption, x, 0, w, wm->button_ysize, wm->button_color, win, button_handler, wm);
	if (!b) return nullptr;
	set_window_action_handler(b, action, e);
	set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, dd + wm->button_ysize);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, dd);
	return b;
}

void after_create(scrollbar_value_editor_data* e, window* win, window_manager* wm)
{
	e->win = win;
	scrollbar_data* bar = (scrollbar_data*)win->host;
	e->bar = bar;
	if (!bar) return;
	int dd = wm->interelement_space;
	e->opening_value = bar->value;
	// The field shows bar value plus offset, so its range is offset..max+offset. It is computed in
	// 64 bits and clamped to int32: offset -50, max 100 gives -50..50, and bar value 30 shows as
	// -20.
	int64_t lo = bar->offset;
	int64_t hi = (int64_t)bar->max + bar->offset;
	wm->widgets.next_text_numeric = TEXT_NUMERIC_DEC;
	wm->widgets.next_text_min = (int32_t)std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX);
	wm->widgets.next_text_max = (int32_t)std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX);
	e->text = new_window("SBValue", 0, dd, 1, wm->text_field_ysize, wm->text_background, win, text_handler, wm);
	// The creation slots are reset here whether or not the field was created.
	wm->widgets.next_text_numeric = 0;
	wm->widgets.next_text_min = wm->widgets.next_text_max = 0;
	if (e->text) {
		set_window_action_handler(e->text, scrollbar_value_editor_text_action, e);
		set_window_controller(e->text, CONTROLLER_X1, wm, dd);
		set_window_controller(e->text, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, dd);
		text_set_value(e->text, (int)std::clamp<int64_t>((int64_t)bar->value + bar->offset, INT32_MIN, INT32_MAX), wm);
	}
	e->ok = new_button(e, 0, dd, scrollbar_value_editor_ok_action, wm);
	// Cancel starts after OK plus interelement_space2; with no OK button it starts right at dd.
	int ok_w = e->ok ? e->ok->xsize : 0;
	e->cancel = new_button(e, 2, dd + ok_w + wm->interelement_space2, scrollbar_value_editor_cancel_action, wm);
	// Field, buttons and three gaps of dd: above the field, between field and buttons, below the
	// buttons.
	e->content_ysize = wm->text_field_ysize + 3 * dd + wm->button_ysize;
}
}

int scrollbar_value_editor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before the data block exists, since it sizes that block.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(scrollbar_value_editor_data);
	scrollbar_value_editor_data* e = (scrollbar_value_editor_data*)win->data;
	if (!e) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(e, win, wm);
		return 1;
	case EVT_SHOW:
		resize_window_with_decorator(win, 0, e->content_ysize, wm);
		return 0;
	case EVT_SCREEN_RESIZE:
		if (win->visible) resize_window_with_decorator(win, 0, e->content_ysize, wm);
		return 0;
	case EVT_CLOSE_REQUEST:
		close(e, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		// Clears the bar's reference, so the next scrollbar_value_editor_open builds a new editor.
		if (e->bar) e->bar->editor = {};
		return 1;
	}
	// Event types from EVT_FOCUS through EVT_KEY_UP are reported handled.
	if (evt->type >= EVT_FOCUS && evt->type <= EVT_KEY_UP) return 1;
	return 0;
}

int scrollbar_value_editor_text_action(void* user_data, window*, window_manager* wm)
{
	scrollbar_value_editor_data* e = (scrollbar_value_editor_data*)user_data;
	if (!e || !e->bar || !e->text) return 0;
	// Back to the raw value by subtracting the offset in 64 bits; store_and_apply clamps it. With
	// offset -50, typing -20 stores 30.
	int64_t v = (int64_t)text_get_value(e->text, wm) - e->bar->offset;
	store_and_apply(e->bar, v);
	return 1;
}

int scrollbar_value_editor_ok_action(void* user_data, window* win, window_manager* wm)
{
	scrollbar_value_editor_data* e = (scrollbar_value_editor_data*)user_data;
	if (!e) return 0;
	// The owner may remove the bar, and with it this editor and its data.
	window* content = e->win;
	// The id is saved first: if applying removed the content or its record was reused with a new
	// id, e is no longer valid and must not be touched.
	uint16_t id = content->id;
	scrollbar_value_editor_text_action(user_data, win, wm);
	if ((content->flags & WIN_FLAG_REMOVED) || content->id != id) return 1;
	close(e, wm);
	return 1;
}

int scrollbar_value_editor_cancel_action(void* user_data, window*, window_manager* wm)
{
	scrollbar_value_editor_data* e = (scrollbar_value_editor_data*)user_data;
	if (!e) return 0;
	window* content = e->win;
	uint16_t id = content->id;
	// Restores only when the value moved, so cancelling an unchanged editor reports no change to
	// the owner.
	if (e->bar && e->bar->value != e->opening_value) {
		store_and_apply(e->bar, e->opening_value);
		if ((content->flags & WIN_FLAG_REMOVED) || content->id != id) return 1;
	}
	close(e, wm);
	return 1;
}

void scrollbar_value_editor_open(scrollbar_data* d, window_manager* wm)
{
	if (!wm->root) return;
	// A live editor from an earlier open is reused rather than duplicated.
	window* top = window_ref_get(d->editor);
	if (!top) {
		// Width is 4.5 button widths and height 11/16 of it: button_xsize 80 gives 360 by 247.
		int w = wm->button_xsize * 9 / 2;
		// The bar's data d is passed in, and after_create reads it back from the content's host as
		// the bar.
		top = new_window_with_decorator(d->name ? d->name : "", w, w * 11 / 16, wm->dialog_color, wm->root, d,
			scrollbar_value_editor_handler, DECOR_FLAG_CLOSE_BUTTON, wm);
		if (!top) return;
		d->editor = window_ref_of(top);
		show_window(top, wm);
		recalc_regions(wm);
	}
	// Opened again too: typed digits go to the value, never behind it.
	window* content = find_child_by_handler(top, scrollbar_value_editor_handler);
	if (content && content->data) {
		scrollbar_value_editor_data* e = (scrollbar_value_editor_data*)content->data;
		if (e->text) set_focus_window(e->text, wm);
	}
	bring_window_to_front(top);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

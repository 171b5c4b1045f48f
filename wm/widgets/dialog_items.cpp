// Dialog items: the growable item array, the windows built for the items in
// rows (number and text fields, sliders, labels, menu buttons, checkboxes),
// their refresh from the items once built, and the action handler that
// writes the user's changes back into the items.
//
// A row is one item, or n + 1 items when bits 1-4 of its first item's flags
// hold n. Item i of a row of c takes (100 / c) percent of the dialog's width
// (integer percent) from (100 / c) x i percent, less the spacing on its right;
// the first starts at the spacing, the last ends at the spacing before the
// right edge. A row is as tall as the type of its last item asks.
#include "wm/widgets/dialog.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "base/omem.h"
#include <algorithm>
#include <cstring>

namespace {
const int ARRAY_STEP = 8;
const uint32_t POPUP_BUTTON_FLAGS = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_MENU_SELECT | BUTTON_FLAG_TWO_LINES;

int32_t clamp32(int64_t v)
{
	return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Items in the row that starts here: n + 1 from the flags, fewer when the
// array ends first.
int row_items(const dialog_item* first)
{
	int want = 1 + (int)((first->flags >> DIALOG_ITEM_ROW_SHIFT) & DIALOG_ITEM_ROW_MASK);
	int n = 1;
	while (n < want && first[n].type != DIALOG_ITEM_END) n++;
	return n;
}

int item_ysize(int type, int font, window_manager* wm)
{
	switch (type) {
	case DIALOG_ITEM_EMPTY: return wm->interelement_space;
	case DIALOG_ITEM_NUM:
	case DIALOG_ITEM_NUM_HEX:
	case DIALOG_ITEM_TEXT:
	case DIALOG_ITEM_CHECKBOX: return wm->text_field_ysize;
	case DIALOG_ITEM_SLIDER: return wm->small_item_ysize;
	case DIALOG_ITEM_LABEL: return char_y_size(font, wm);
	case DIALOG_ITEM_POPUP: return wm->menu_button_ysize;
	}
	return 0;
}

void refresh_slider(window* w, const dialog_item* it, window_manager* wm)
{
	scrollbar_set_name(w, it->text ? it->text : "", wm);
	scrollbar_set_parameters(w, clamp32((int64_t)it->value - it->min), clamp32((int64_t)it->max - it->min), 1, 1,
		wm);
	scrollbar_set_display_offset(w, it->min, wm);
	scrollbar_set_normal_value(w, clamp32((int64_t)it->normal - it->min), wm);
}

void refresh_popup(window* w, dialog_item* it)
{
	if (it->menu) {
		button_set_menu(w, it->menu);
		it->menu = nullptr;
	}
	button_set_menu_val(w, it->value);
}

// The window of one item, or null (also for types without a window).
window* build_item(dialog_data* d, dialog_item* it, int x, int y, int xsize, window_manager* wm)
{
	window* dlg = d->win;
	int ysize = item_ysize(it->type, dlg->font, wm);
	window* w = nullptr;
	switch (it->type) {
	case DIALOG_ITEM_NUM:
	case DIALOG_ITEM_NUM_HEX:
		wm->widgets.next_text_numeric = it->type == DIALOG_ITEM_NUM ? TEXT_NUMERIC_DEC : TEXT_NUMERIC_HEX;
		wm->widgets.next_text_min = it->min;
		wm->widgets.next_text_max = it->max;
		w = new_window("d.item.num", x, y, xsize, ysize, wm->text_background, dlg, text_handler, wm);
		if (!w) {
			wm->widgets.next_text_numeric = 0;
			wm->widgets.next_text_min = wm->widgets.next_text_max = 0;
			return nullptr;
		}
		text_set_flags(w, TEXT_FLAG_REPORT_CHANGES);
		text_set_value(w, it->value, wm);
		break;
	case DIALOG_ITEM_SLIDER:
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		w = new_window("d.item.slider", x, y, xsize, ysize, wm->scroll_color, dlg, scrollbar_handler, wm);
		if (!w) {
			wm->widgets.next_scrollbar_options = 0;
			return nullptr;
		}
		refresh_slider(w, it, wm);
		break;
	case DIALOG_ITEM_TEXT: {
		char* copy = it->text ? omem_strdup(it->text) : nullptr;
		w = new_window("d.item.txt", x, y, xsize, ysize, wm->text_background, dlg, text_handler, wm);
		if (!w) {
			omem_free(copy);
			return nullptr;
		}
		it->text = copy;
		text_set_text(w, copy ? copy : "", wm);
		text_set_flags(w, TEXT_FLAG_REPORT_CHANGES);
		break;
	}
	case DIALOG_ITEM_LABEL:
		w = new_window(it->text ? it->text : "", x, y, xsize, ysize, dlg->color, dlg, label_handler, wm);
		break;
	case DIALOG_ITEM_POPUP:
		wm->widgets.next_button_flags = POPUP_BUTTON_FLAGS;
		w = new_window(it->text ? it->text : "", x, y, xsize, ysize, wm->button_color, dlg, button_handler, wm);
		if (!w) {
			wm->widgets.next_button_flags = 0;
			return nullptr;
		}
		refresh_popup(w, it);
		break;
	case DIALOG_ITEM_CHECKBOX:
		wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
		w = new_window(it->text ? it->text : "", x, y, xsize, ysize, dialog_checkbox_color(it->value != 0, wm), dlg,
			button_handler, wm);
		if (!w) {
			wm->widgets.next_button_flags = 0;
			return nullptr;
		}
		break;
	default:
		return nullptr;
	}
	set_window_action_handler(w, dialog_item_handler, d);
	return w;
}

void refresh_item(dialog_item* it, window_manager* wm)
{
	window* w = it->win;
	switch (it->type) {
	case DIALOG_ITEM_NUM:
	case DIALOG_ITEM_NUM_HEX:
		text_set_range(w, it->min, it->max);
		text_set_value(w, it->value, wm);
		break;
	case DIALOG_ITEM_SLIDER:
		refresh_slider(w, it, wm);
		draw_window(w, wm);
		break;
	case DIALOG_ITEM_TEXT:
		text_set_text_if_changed(w, it->text, wm);
		break;
	case DIALOG_ITEM_POPUP:
		refresh_popup(w, it);
		draw_window(w, wm);
		break;
	case DIALOG_ITEM_CHECKBOX:
		w->color = dialog_checkbox_color(it->value != 0, wm);
		draw_window(w, wm);
		break;
	}
}

void first_build(dialog_data* d, window_manager* wm)
{
	const int sp = wm->interelement_space;
	dialog_item* items = d->items;
	int64_t y = sp;
	for (int i = 0; items[i].type != DIALOG_ITEM_END;) {
		int c = row_items(&items[i]);
		int share = 100 / c;
		for (int k = 0; k < c; k++) {
			dialog_item* it = &items[i + k];
			window* w = build_item(d, it, sp, (int)std::min<int64_t>(y, INT16_MAX), 1, wm);
			it->win = w;
			if (!w) continue;
			if (k == 0) set_window_controller(w, CONTROLLER_X1, wm, sp);
			else set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, share * k);
			if (k == c - 1) set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sp);
			else set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, share * (k + 1), LAYOUT_SUB, sp);
		}
		y += item_ysize(items[i + c - 1].type, d->win->font, wm) + sp;
		i += c;
	}
}

// Items appended since the first build get their window here, unplaced: at
// the top left, as wide as the dialog's inside.
void refresh_all(dialog_data* d, window_manager* wm)
{
	const int sp = wm->interelement_space;
	for (dialog_item* it = d->items; it->type != DIALOG_ITEM_END; it++) {
		if (it->win) refresh_item(it, wm);
		else it->win = build_item(d, it, sp, sp, std::max(1, d->win->xsize - 2 * sp), wm);
	}
}
}

dialog_item* dialog_new_item(dialog_item** items)
{
	if (!items) return nullptr;
	if (!*items) {
		*items = (dialog_item*)omem_znew(sizeof(dialog_item) * ARRAY_STEP, "dialog_new_item");
		if (!*items) return nullptr;
	}
	size_t capacity = (size_t)(omem_get_size(*items) / sizeof(dialog_item));
	size_t n = 0;
	while (n < capacity && (*items)[n].type != DIALOG_ITEM_END) n++;
	// The item handed out must leave a zeroed one after it.
	if (n + 1 >= capacity) {
		size_t grown_capacity = std::max(capacity, n + 1) + ARRAY_STEP;
		dialog_item* grown = (dialog_item*)omem_resize(*items, sizeof(dialog_item) * grown_capacity);
		if (!grown) return nullptr;
		memset((void*)(grown + capacity), 0, sizeof(dialog_item) * (grown_capacity - capacity));
		*items = grown;
	}
	dialog_item* it = &(*items)[n];
	*it = {};
	return it;
}

dialog_item* dialog_items_copy(const dialog_item* rows, int n)
{
	dialog_item* items = nullptr;
	for (int i = 0; i < n; i++) {
		dialog_item* it = dialog_new_item(&items);
		if (!it) {
			omem_free(items);
			return nullptr;
		}
		*it = rows[i];
	}
	return items;
}

dialog_item* dialog_get_item(dialog_item* items, uint32_t id)
{
	if (!items) return nullptr;
	for (dialog_item* it = items; it->type != DIALOG_ITEM_END; it++)
		if (it->id == id) return it;
	return nullptr;
}

dialog_item* dialog_get_items(window* win)
{
	dialog_data* d = dialog_get_data(win);
	return d ? d->items : nullptr;
}

int dialog_items_ysize(const dialog_item* items, window_manager* wm)
{
	if (!items) return 0;
	int64_t h = 0;
	bool any = false;
	for (int i = 0; items[i].type != DIALOG_ITEM_END;) {
		int c = row_items(&items[i]);
		h += item_ysize(items[i + c - 1].type, wm->default_font, wm) + wm->interelement_space;
		any = true;
		i += c;
	}
	if (any) h -= wm->interelement_space;
	return (int)std::min<int64_t>(h, INT16_MAX);
}

void dialog_build_items(window* win, int relayout)
{
	dialog_data* d = dialog_get_data(win);
	if (!d) return;
	window_manager* wm = d->win->wm;
	if (d->items) {
		if (d->items_built) refresh_all(d, wm);
		else first_build(d, wm);
		d->focus_item = {};
		window* first_text = nullptr;
		for (dialog_item* it = d->items; it->type != DIALOG_ITEM_END; it++) {
			if ((it->flags & DIALOG_ITEM_FLAG_FOCUS) && it->win) {
				d->focus_item = window_ref_of(it->win);
				break;
			}
			if (!first_text && it->type == DIALOG_ITEM_TEXT && it->win) first_text = it->win;
		}
		// A dialog that asks for text is answered by typing: without an item
		// named for the focus, its first text field takes it.
		if (!d->focus_item.win && first_text) d->focus_item = window_ref_of(first_text);
	}
	d->items_built = 1;
	if (!relayout) return;
	window* top = d->win->parent && d->win->parent->handler == decorator_handler ? d->win->parent : d->win;
	show_window(top, wm);
	bring_window_to_front(top);
	recalc_regions(wm);
	draw_window(top, wm);
}

uint32_t dialog_checkbox_color(int on, window_manager* wm)
{
	return on ? highlight_color(wm) : wm->button_color;
}

int dialog_item_handler(void* user_data, window* win, window_manager* wm)
{
	dialog_data* d = (dialog_data*)user_data;
	if (!d || !d->items) return 0;
	dialog_item* it = d->items;
	while (it->type != DIALOG_ITEM_END && it->win != win) it++;
	switch (it->type) {
	case DIALOG_ITEM_NUM:
	case DIALOG_ITEM_NUM_HEX:
		it->value = text_get_value(win, wm);
		break;
	case DIALOG_ITEM_SLIDER:
		it->value = clamp32((int64_t)it->min + scrollbar_get_value(win, wm));
		break;
	case DIALOG_ITEM_TEXT: {
		omem_free((void*)it->text);
		const char* text = text_get_text(win, wm);
		it->text = text ? omem_strdup(text) : nullptr;
		break;
	}
	case DIALOG_ITEM_POPUP:
		it->value = button_get_menu_val(win);
		break;
	case DIALOG_ITEM_CHECKBOX:
		it->value = (it->value & 1) ? 0 : 1;
		win->color = dialog_checkbox_color(it->value, wm);
		draw_window(win, wm);
		break;
	}
	return 0;
}

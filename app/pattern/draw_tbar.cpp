// The draw toolbar: seven mode buttons, a column selector and a description
// label that the "?" button shows or hides. Modes 2, 3 and 5 force their own
// columns; the user's choice is put aside meanwhile and comes back after.
#include "app/pattern/draw_tbar.h"
#include "app/pattern/col_selector.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_grid.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/widget_common.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>

namespace {

#define DEFAULT_COLUMNS 0x07u   // NN, VV, MM

bool forces_columns(int mode)
{
	return mode == 2 || mode == 3 || mode == 5;
}

uint32_t forced_columns(int mode)
{
	// Mode 2 forces VV, mode 3 forces XX and YY, and mode 5 forces every byte column. This is
	// meaningful only where forces_columns holds.
	return mode == 2 ? 0x02u : mode == 3 ? 0x60u : 0x7Fu;
}

// c_sel over c_btn by 90/256, per 8-bit channel.
uint32_t active_color(window_manager* wm)
{
	uint32_t r = 0;
	// Handles the three low channels; the top byte of the result stays 0. For example, a = 255 and
	// b = 0 give 255 * 90 / 256 = 89.
	for (int sh = 0; sh < 24; sh += 8) {
		uint32_t a = (wm->selection_color >> sh) & 0xFF, b = (wm->button_color >> sh) & 0xFF;
		r |= ((a * 90 + b * 166) / 256) << sh;
	}
	return r;
}

draw_tbar_data* content_data(window* decorator)
{
	if (!decorator || decorator->children_count < 1) return nullptr;
	// The decorator's first child is the content window that carries the toolbar data.
	window* c = decorator->children[0];
	return c && c->handler == draw_tbar_handler ? (draw_tbar_data*)c->data : nullptr;
}

kalder_window_data* main_of(window* main_win, const char* who)
{
	return check_kalder_win(main_win, who);
}

void update(draw_tbar_data* d, window_manager* wm)
{
	int m = d->mode;
	// Mode m shows string 455 + m, and no mode shows 473.
	if (d->descr) set_window_name(d->descr, app_get_string(m >= 0 && m < DRAW_TBAR_MODES ? 455 + m : 473));
	uint32_t on = active_color(wm);
	for (int i = 0; i < DRAW_TBAR_MODES; i++)
		if (d->buttons[i]) d->buttons[i]->color = i == m ? on : d->win->color;
}

void redraw_grid(draw_tbar_data* d, window_manager* wm)
{
	pat_grid_data* g = d->main ? (pat_grid_data*)d->main->pat_grid : nullptr;
	if (g && g->win) draw_window(g->win, wm);
}

int mode_action(void* user_data, window* button, window_manager* wm)
{
	draw_tbar_data* d = (draw_tbar_data*)user_data;
	for (int i = 0; i < DRAW_TBAR_MODES; i++)
		if (d->buttons[i] == button) draw_tbar_select_mode(d, i, wm);
	return 0;
}

int columns_action(void* user_data, window*, window_manager* wm)
{
	// A column change alters only how the grid draws, so only the grid is redrawn.
	redraw_grid((draw_tbar_data*)user_data, wm);
	return 0;
}

void after_create(draw_tbar_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->host = (window*)win->host;
	d->main = main_of(d->host, "draw_tbar_handler");
	int S = wm->scrollbar_size, G = wm->interelement_space;
	for (int i = 0; i < DRAW_TBAR_MODES; i++) {
		set_button_icon(56 + i, d->host);
		wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
		// Square buttons of scrollbar size, G apart in one row.
		d->buttons[i] = new_window("Draw Mode Btn", G + i * (S + G), G, S, S, wm->button_color, win, button_handler, wm);
		wm->widgets.next_button_flags = 0;
		if (d->buttons[i]) set_window_action_handler(d->buttons[i], mode_action, d);
	}
	d->xsize = G + DRAW_TBAR_MODES * (S + G);
	d->csel = new_window_with_host("Column Selector", G, S + 2 * G, 1, 1, wm->button_color, win, d->host,
		pat_csel_win_handler, wm);
	int csel_x = 1, csel_y = wm->small_item_ysize;
	if (d->csel) {
		set_window_action_handler(d->csel, columns_action, d);
		// With XXYY hidden the selector has seven cells, and its size is read after that resize.
		csel_show_xxyy(d->csel, 0);
		csel_x = d->csel->xsize;
		csel_y = d->csel->ysize;
	}
	d->xsize = std::max(d->xsize, 2 * G + csel_x);
	d->ysize = S + 3 * G + csel_y;
	// Placed at the old ysize, just below the toolbar's height, so the label lies outside until
	// "?" adds its height. It is two text lines tall.
	d->descr = new_window("D.Mode descr", G, d->ysize, 1, 2 * char_y_size(win->font, wm), win->color, win,
		label_handler, wm);
	if (d->descr) {
		label_set_flags(d->descr, LABEL_FLAG_TOP | LABEL_FLAG_WRAP);
		// Spans the width with a G margin on each side.
		set_window_controller(d->descr, CONTROLLER_X1, wm, G);
		set_window_controller(d->descr, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
	}
	d->saved_columns = DEFAULT_COLUMNS;
	csel_set_mask(d->csel, DEFAULT_COLUMNS);
	// Without main data the mode starts as -1, none.
	d->mode = d->main ? d->main->draw_mode : -1;
	update(d, wm);
}

void redraw_root(window_manager* wm)
{
	// Regions are recomputed first because a window was shown, hidden or resized.
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

}

void draw_tbar_select_mode(draw_tbar_data* d, int a, window_manager* wm)
{
	if (!d || a < 0 || a >= DRAW_TBAR_MODES) return;
	int c = d->mode;
	// A second press on the active mode turns it off (-1), and a forced mask gives back the user's
	// saved mask.
	if (a == c) {
		if (forces_columns(a)) csel_set_mask(d->csel, d->saved_columns);
		a = -1;
	} else if (forces_columns(a)) {
		// The user's mask is saved only when it is the user's. Going from mode 3 to mode 5 keeps
		// the earlier saved mask instead of storing 0x60.
		if (!forces_columns(c)) d->saved_columns = csel_get_mask(d->csel);
		csel_set_mask(d->csel, forced_columns(a));
	} else if (forces_columns(c)) {
		csel_set_mask(d->csel, d->saved_columns);
	}
	d->mode = a;
	// The main data holds the mode the grid uses; d->mode is only a copy.
	if (d->main) d->main->draw_mode = a;
	update(d, wm);
	draw_window(d->win, wm);
	redraw_grid(d, wm);
}

int draw_tbar_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(draw_tbar_data);
	draw_tbar_data* d = (draw_tbar_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_BEFORE_CLOSE:
		// While no mode forces columns, the selector holds the user's choice, so it is kept.
		if (!forces_columns(d->mode)) d->saved_columns = csel_get_mask(d->csel);
		// The main data forgets the frame only if it still points at this toolbar's frame.
		if (d->main && d->main->draw_toolbar == win->parent) d->main->draw_toolbar = nullptr;
		return 1;
	case EVT_SHOW: resize_window_with_decorator(win, d->xsize, d->ysize, wm); return 0;
	case EVT_SCREEN_RESIZE:
		if (!win->visible) return 0;
		[[fallthrough]];
	case EVT_HIDE:
		// Acts as a second press of the active mode: the mode switches off and forced columns give
		// way to the saved ones.
		if (d->mode >= 0) draw_tbar_select_mode(d, d->mode, wm);
		return 0;
	case EVT_KEY_DOWN:
		// Only Escape (27) is handled; it asks for a close.
		if (evt->key != 27) return 0;
		send_event(win, EVT_CLOSE_REQUEST, wm);
		return 1;
	case EVT_CLOSE_REQUEST:
		// Closing only hides the frame; the toolbar is kept and shown again later.
		if (win->parent) hide_window(win->parent, wm);
		redraw_root(wm);
		return 1;
	case EVT_HELP_REQUEST: {
		int h = d->descr ? d->descr->ysize : 0;
		d->descr_shown = !d->descr_shown;
		// The height grows or shrinks by the label's height.
		d->ysize += d->descr_shown ? h : -h;
		// The title stays under the pointer that pressed "?": the
		// description opens below it, inside the screen.
		window* frame = win->parent;
		// The position is taken before resizing, because the resize can move the frame.
		int16_t x = frame ? frame->x : 0, y = frame ? frame->y : 0;
		resize_window_with_decorator(win, d->xsize, d->ysize, wm);
		if (frame) {
			frame->x = x;
			frame->y = y;
			tool_window_keep_inside(frame, wm);
		}
		redraw_root(wm);
		return 1;
	}
	}
	return 0;
}

draw_tbar_data* draw_tbar_of(window* main_win)
{
	kalder_window_data* m = main_of(main_win, "draw_tbar_of");
	// draw_toolbar holds the decorator frame; the data belongs to its child.
	return m ? content_data((window*)m->draw_toolbar) : nullptr;
}

void draw_tbar_open(window* main_win)
{
	kalder_window_data* m = main_of(main_win, "draw_tbar_open");
	if (!m) return;
	window_manager* wm = main_win->wm;
	window* w = (window*)m->draw_toolbar;
	bool made = false;
	if (!w) {
		// Made at 1x1; EVT_SHOW then resizes it to the toolbar's xsize and ysize.
		w = new_window_with_decorator(app_get_string(454), 1, 1, wm->dialog_color, wm->root, main_win,
			draw_tbar_handler, DRAW_TBAR_DECOR_FLAGS, wm);
		if (!w) return;
		m->draw_toolbar = w;
		made = true;
		w->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
		// Neither frame nor content takes focus on a click, so using the toolbar leaves the focus
		// where it was.
		if (w->children_count > 0) w->children[0]->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
	}
	show_window(w, wm);
	// Placed once showing has grown it to its content: growing keeps the
	// centre, which would carry a corner placed earlier off the screen.
	if (made) {
		w->x = 1;
		w->y = 1;
	}
	// Runs on every open, so a toolbar left off screen comes back into view.
	tool_window_keep_inside(w, wm);
	bring_window_to_front(w);
	redraw_root(wm);
}

void draw_tbar_toggle(window* main_win)
{
	kalder_window_data* m = main_of(main_win, "draw_tbar_toggle");
	if (!m) return;
	window* w = (window*)m->draw_toolbar;
	// A missing toolbar and a hidden one are both opened.
	if (!w || !w->visible) {
		draw_tbar_open(main_win);
		return;
	}
	hide_window(w, main_win->wm);
	redraw_root(main_win->wm);
}

uint32_t draw_tbar_get_columns(window* main_win)
{
	draw_tbar_data* d = draw_tbar_of(main_win);
	return d ? csel_get_mask(d->csel) : 0;
}

int draw_tbar_get_column(window* main_win)
{
	draw_tbar_data* d = draw_tbar_of(main_win);
	return d ? csel_get_column(d->csel) : 0;
}

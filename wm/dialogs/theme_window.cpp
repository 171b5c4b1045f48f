// The "Select a color theme" window: 24 built-in themes as swatches in a
// 6 x 4 grid and red, green and blue sliders for each of the four base
// colours. New colours apply only after a restart, which the window offers
// when something changed.
#include "wm/dialogs/prefs.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/x11_device.h"
#include "base/oprofile.h"
#include <cstdio>

// Set to 1 only when the user accepts the restart that ok offers, and cleared again each time the
// window is created.
uint8_t g_theme_window_reopen;

namespace {

const int GRID_X = 6;
const int GRID_Y = 4;
const int CELLS = GRID_X * GRID_Y;
// Theme of each cell, row by row; theme 13 has no cell.
const int GRID[CELLS] = { 0, 2, 11, 5, 9, 10, 12, 3, 17, 18, 4, 19, 23, 1, 6, 14, 15, 7, 16, 20, 21, 24, 8, 22 };

// Per-window state, allocated by the widget code with the size that the handler reports for
// EVT_GET_DATA_SIZE.
struct theme_data
{
	window* win;
	int32_t opening_theme;
	// Any entry may be null when creating that scrollbar failed, so every reader checks it first.
	window* bars[4][3];   // per base colour: red, green, blue
	// 1 while the colours come from the bars and the profile's c_0..c_3 keys instead of the
	// built-in theme; changed records that this state or a bar moved, so ok offers a restart even
	// when the built-in theme is the same.
	uint8_t custom;
	uint8_t changed;
	uint8_t loading;      // the bars are being set from a theme: not a user's move
	window* ok;
	window* cancel;
	window_ref opener;    // had the focus before this window
};

const char* str(int id)
{
	// Missing strings become "" so callers can pass the result straight on as a caption or name.
	const char* s = wm_get_string(id);
	return s ? s : "";
}

theme_data* theme_of(window* win)
{
	return widget_data_of<theme_data>(win, theme_window_handler);
}

// Grid position of a theme; a theme without a cell counts as 24.
int cell_of(int theme)
{
	// Theme 13 gives 24, so the arrow keys still work from it: left gives 23 (theme 22), up gives
	// 18, while right (25) and down (30) fall outside and are ignored.
	for (int i = 0; i < CELLS; i++)
		if (GRID[i] == theme) return i;
	return CELLS;
}

uint32_t bar_color(theme_data* d, int c, window_manager* wm)
{
	// Packs red into bits 0-7, green into 8-15 and blue into 16-23, clamped to 0..255, and a
	// missing bar counts as 0: red 255, green 128, blue 0 give 0x0080FF.
	uint32_t r = 0;
	for (int k = 0; k < 3; k++) {
		int v = d->bars[c][k] ? scrollbar_get_value(d->bars[c][k], wm) : 0;
		r |= (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * k);
	}
	return r;
}

void load_bars(theme_data* d, window_manager* wm)
{
	// scrollbar_set_value calls theme_action back, and this flag keeps those calls from marking
	// the colours as custom.
	d->loading = 1;
	for (int c = 0; c < 4; c++) {
		uint32_t color = builtin_theme_color(wm->builtin_theme, c, wm);
		char key[8];
		snprintf(key, sizeof key, "c_%d", c);
		// A stored colour overrides the built-in one only while custom is set.
		const char* s = d->custom ? oprofile_get_str_value(key, nullptr, nullptr) : nullptr;
		if (s) color = get_color_from_string(s);
		for (int k = 0; k < 3; k++)
			if (d->bars[c][k]) scrollbar_set_value(d->bars[c][k], (int)((color >> (8 * k)) & 0xFF));
	}
	d->loading = 0;
}

void close_theme(theme_data* d, window_manager* wm)
{
	window* win = d->win;
	// A window inside a decorator frame is removed together with its frame.
	remove_window(win->parent && win->parent->handler == decorator_handler ? win->parent : win, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void cancel(theme_data* d, window_manager* wm)
{
	// Read before close_theme removes the window that d belongs to; browsing sets the theme live,
	// so cancelling restores the one that was active when the window opened.
	int opening = d->opening_theme;
	close_theme(d, wm);
	wm->builtin_theme = opening;
}

void ok(theme_data* d, window_manager* wm)
{
	oprofile_set_int_value("builtin_theme", wm->builtin_theme, nullptr);
	if (d->custom) {
		oprofile_set_int_value("theme", 1, nullptr);
		for (int c = 0; c < 4; c++) {
			char key[8], value[16];
			snprintf(key, sizeof key, "c_%d", c);
			get_string_from_color(value, sizeof value, bar_color(d, c, wm));
			oprofile_set_str_value(key, value, nullptr);
		}
	} else {
		// Without the "theme" key, load_bars ignores any c_ keys that are still stored.
		oprofile_remove_key("theme", nullptr);
	}
	oprofile_save(nullptr);
	// Decided before the window and its data go away.
	bool ask = wm->builtin_theme != d->opening_theme || d->changed;
	close_theme(d, wm);
	// Only a result of 0 from the dialog sets the reopen flag and requests a restart and exit.
	if (ask && prefs_dialog(nullptr, str(93), str(3), wm) == 0) {
		g_theme_window_reopen = 1;
		wm->restart_request = 1;
		wm_exit_request(wm);
	}
}

void choose_cell(theme_data* d, int pos, window_manager* wm)
{
	// Rejects -1 from cell_at and arrow moves off the grid; left and right wrap between rows (pos
	// 6 to 5).
	if (pos < 0 || pos >= CELLS) return;
	// Leaving custom colours counts as a change even when the chosen built-in theme is unchanged.
	if (d->custom) d->changed = 1;
	d->custom = 0;
	wm->builtin_theme = GRID[pos];
	load_bars(d, wm);
	draw_window(d->win, wm);
}

int theme_action(void* user_data, window* w, window_manager* wm)
{
	theme_data* d = (theme_data*)user_data;
	if (w == d->ok) {
		ok(d, wm);
		return 1;
	}
	if (w == d->cancel) {
		cancel(d, wm);
		return 1;
	}
	// Any other widget is one of the twelve bars.
	if (!d->loading) {
		d->custom = 1;
		d->changed = 1;
		draw_window(d->win, wm);
	}
	return 1;
}

// The grid area, window coordinates.
void grid_area(theme_data* d, window_manager* wm, int* x, int* y, int* xsize, int* ysize)
{
	const int g = wm->interelement_space;
	// The grid ends one spacing above bars[0][0], the red bar of the first colour, which is the
	// highest bar because offsets grow as k falls.
	int bottom = d->bars[0][0] ? d->bars[0][0]->y - g : d->win->ysize - g;
	*x = g;
	*y = g;
	*xsize = d->win->xsize - 2 * g;
	*ysize = bottom - g;
}

void cell_rect(int area_x, int area_y, int area_xsize, int area_ysize, int pos, int* x, int* y, int* xs, int* ys)
{
	int k = pos % GRID_X, r = pos / GRID_X;
	// For columns other than the last, the width is one pixel short of the next column's start,
	// which leaves a gap; the last column reaches the area's edge. With an area 100 wide, column 0
	// spans 0..15 (xs 15) and column 5 spans 83..100 (xs 17).
	int x1 = area_x + (int)(k * ((double)area_xsize / GRID_X));
	int y1 = area_y + (int)(r * ((double)area_ysize / GRID_Y));
	int x2 = k == GRID_X - 1 ? area_x + area_xsize : area_x + (int)((k + 1) * ((double)area_xsize / GRID_X)) - 1;
	int y2 = r == GRID_Y - 1 ? area_y + area_ysize : area_y + (int)((r + 1) * ((double)area_ysize / GRID_Y)) - 1;
	*x = x1;
	*y = y1;
	*xs = x2 - x1;
	*ys = y2 - y1;
}

int cell_at(theme_data* d, int px, int py, window_manager* wm)
{
	int ax, ay, axs, ays;
	grid_area(d, wm, &ax, &ay, &axs, &ays);
	for (int i = 0; i < CELLS; i++) {
		int x, y, xs, ys;
		cell_rect(ax, ay, axs, ays, i, &x, &y, &xs, &ys);
		// Half-open test, so gap pixels give -1.
		if (px >= x && px < x + xs && py >= y && py < y + ys) return i;
	}
	return -1;
}

void draw_theme_window(theme_data* d, window_manager* wm)
{
	window* win = d->win;
	const int g = wm->interelement_space;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	int ax, ay, axs, ays;
	grid_area(d, wm, &ax, &ay, &axs, &ays);
	for (int i = 0; i < CELLS; i++) {
		int x, y, xs, ys;
		cell_rect(ax, ay, axs, ays, i, &x, &y, &xs, &ys);
		if (xs <= 0 || ys <= 0) continue;
		// Four upright stripes show the theme's base colours, and the last takes the remainder:
		// with xs 15 they are 3, 3, 3 and 6 wide.
		int stripe = xs / 4;
		for (int c = 0; c < 4; c++) {
			int sx = x + c * stripe;
			int sw = c == 3 ? xs - 3 * stripe : stripe;
			draw_frect(sx, y, sw, ys, builtin_theme_color(GRID[i], c, wm), wm);
		}
		draw_vgradient(x, y, xs, ys / 2, wm->color3, 100, 0, wm);
		draw_vgradient(x, y + ys / 2, xs, ys - ys / 2, win->color, 0, 100, wm);
		wm->cur_transparency = 128;
		draw_frame(x, y, xs, ys, win->color, wm);
		wm->cur_transparency = 255;
		// Marks the current theme with half-opaque color0 corners one pixel further in, then
		// opaque color3 corners over them.
		if (GRID[i] == wm->builtin_theme) {
			int t = wm->corners_size, len = wm->corners_len;
			wm->cur_transparency = 128;
			draw_corners(x + t + 1, y + t + 1, xs - 2 * (t + 1), ys - 2 * (t + 1), t, len, wm->color0, wm);
			wm->cur_transparency = 255;
			draw_corners(x + t, y + t, xs - 2 * t, ys - 2 * t, t, len, wm->color3, wm);
		}
	}
	int prev_right = 0;
	for (int c = 0; c < 4; c++) {
		window* top = d->bars[c][0];
		window* bottom = d->bars[c][2];
		if (!top || !bottom) continue;
		// The swatch of each colour fills the free space left of its bars, from the previous
		// column's right edge plus one spacing.
		int x1 = c == 0 ? g : prev_right + g;
		prev_right = top->x + top->xsize;
		// Its height spans from the top of the red bar to the bottom of the blue bar.
		if (top->x > x1) draw_frect(x1, top->y, top->x - x1, bottom->y + bottom->ysize - top->y, bar_color(d, c, wm), wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

void after_create(theme_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->opener = prefs_tool_opener(wm);
	wm->prefs.theme_win = win;
	g_theme_window_reopen = 0;
	d->opening_theme = wm->builtin_theme;
	const int g = wm->interelement_space, g2 = wm->interelement_space2, sb = wm->scrollbar_size;
	for (int c = 0; c < 4; c++) {
		for (int k = 0; k < 3; k++) {
			// The option is set again before every new_window call.
			wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
			window* b = new_window("Theme color ctl", 0, 0, 1, sb, wm->scroll_color, win, scrollbar_handler, wm);
			d->bars[c][k] = b;
			if (!b) continue;
			scrollbar_set_name(b, str(129 + k), wm);
			scrollbar_set_parameters(b, 0, 255, 1, 1, wm);
			scrollbar_set_normal_value(b, 255, wm);
			set_window_action_handler(b, theme_action, d);
			// Colour c takes 25c+5% to 25(c+1)% of the width, and the last column ends one spacing
			// from the right; the 5% before each column holds its swatch.
			set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 25 * c + 5);
			if (c == 3) set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
			else set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 25 * (c + 1));
			// Blue lowest, one spacing above the buttons.
			int below = g + wm->button_ysize + g + (2 - k) * (sb + g2);
			// Blue (k 2) sits g + button_ysize + g above the bottom, and red is 2 × (sb + g2)
			// higher.
			set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, below + sb);
			set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, below);
		}
	}
	d->custom = oprofile_get_str_value("theme", nullptr, nullptr) != nullptr;
	load_bars(d, wm);
	window** buttons[2] = { &d->ok, &d->cancel };
	const char* captions[2] = { str(0), str(2) };
	for (int i = 0; i < 2; i++) {
		// OK and Cancel sit side by side at the bottom left, kept there by the Y controllers.
		window* b = new_window(captions[i], g + i * (wm->button_xsize + g2), 0, wm->button_xsize, wm->button_ysize,
			wm->button_color, win, button_handler, wm);
		*buttons[i] = b;
		if (!b) continue;
		set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + wm->button_ysize);
		set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_action_handler(b, theme_action, d);
	}
}

}  // namespace

void theme_window_open(window_manager* wm)
{
	// One window at a time: theme_win is set in after_create and cleared in EVT_BEFORE_CLOSE.
	if (wm->prefs.theme_win || !wm->root) return;
	prefs_open_tool_window(str(87), wm->button_xsize * 7, theme_window_handler, wm);
}

int theme_window_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before theme_of because the data does not exist until this size is known.
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(theme_data);
	theme_data* d = theme_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_DRAW: draw_theme_window(d, wm); return 1;
	case EVT_CLOSE_REQUEST: cancel(d, wm); return 1;
	case EVT_BEFORE_CLOSE:
		// Cleared only when it still refers to this window.
		if (wm->prefs.theme_win == win) wm->prefs.theme_win = nullptr;
		prefs_tool_return_focus(d->opener, win, wm);
		return 1;
	case EVT_KEY_DOWN: {
		int pos = cell_of(wm->builtin_theme);
		switch (evt->key) {
		case KEY_LEFT: choose_cell(d, pos - 1, wm); return 1;
		case KEY_RIGHT: choose_cell(d, pos + 1, wm); return 1;
		case KEY_UP: choose_cell(d, pos - GRID_X, wm); return 1;
		case KEY_DOWN: choose_cell(d, pos + GRID_X, wm); return 1;
		case KEY_ENTER: ok(d, wm); return 1;
		case KEY_ESCAPE: cancel(d, wm); return 1;
		}
		return 0;
	}
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		// Dragging with the left button down keeps selecting the cell under the pointer.
		if (evt->key & MOUSE_BUTTON_LEFT) choose_cell(d, cell_at(d, evt->x, evt->y, wm), wm);
		return 1;
	case EVT_MOUSE_UP:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	}
	return 0;
}

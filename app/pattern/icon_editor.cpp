// The pattern icon. The "Icon" window shows the current pattern's icon over a
// tint of its background colour; a tap opens "Pattern icon", where the left
// button paints in the chosen colour (foreground or background mode) and the
// right button in the other, and three sliders set the chosen colour. Strokes
// and slider drags change the pattern at once so the user sees them; when one
// ends, the old state is put back and one undo action carries the new state,
// so that undo returns exactly to the state before it.
#include "app/pattern/icon_editor.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstring>

namespace {

struct icon_window_data
{
	uint8_t pressed;
};

// Packs a three-byte R, G, B array into one word with red in the low byte, for example {0x12,
// 0x34, 0x56} gives 0x563412. The top byte stays zero, which colors_end relies on when it stores
// fg_mode there.
uint32_t color_word(const uint8_t* rgb)
{
	return rgb[0] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2] << 16;
}

// Gives the main window's data only when the window runs kalder_handler. A null window or any
// other handler gives null.
kalder_window_data* main_of(window* main_win)
{
	if (!main_win || main_win->handler != kalder_handler) return nullptr;
	return (kalder_window_data*)main_win->data;
}

// The main window's selected pattern, or null when there is no main data, the slot is negative or
// the slot's entry is null. The slot is written only when the main data exists and the slot is not
// negative, so callers read it only after a non-null return.
kalder_pattern* current(window* main_win, int* slot)
{
	int s = main_of(main_win) ? get_pat_num(main_win) : -1;
	if (s < 0) return nullptr;
	if (slot) *slot = s;
	return main_of(main_win)->engine->pats[s];
}

// Goes from the decorator window to its child run by icon_editor_handler. A null decorator, or no
// such child, gives null.
icon_editor_data* editor_data(window* decorator)
{
	window* w = decorator ? find_window_by_handler(decorator, icon_editor_handler) : nullptr;
	return w ? (icon_editor_data*)w->data : nullptr;
}

// Redraws the timeline and the pattern editor's "Icon" window so they show an icon or colour
// change at once. Either window may be missing and is then skipped.
void redraw_views(window* main_win, window_manager* wm)
{
	kalder_window_data* m = main_of(main_win);
	if (!m) return;
	if (m->timeline) draw_window(m->timeline, wm);
	if (pat_editor_data* ped = pat_editor_of(main_win); ped && ped->icon) draw_window(ped->icon, wm);
}

// Adds the action, then starts a new undo level so that each stroke, clear or colour drag is
// undone on its own. main_of is not checked here, so callers reach this only after current has
// found a pattern.
void record(icon_editor_data* d, undo_action* a)
{
	kalder_window_data* m = main_of(d->main_win);
	undo_add_action(a, &m->engine->undo);
	undo_next_level(&m->engine->undo);
}

// Action 11 with the given icon as its payload.
void record_icon(icon_editor_data* d, int slot, const uint16_t* icon)
{
	// When create_pat_action fails, nothing is recorded and the pattern stays as the caller left
	// it.
	undo_action a;
	if (!create_pat_action(&a, slot, KALDER_ACTION_PATTERN_ICON, d->main_win)) return;
	// The 32 bytes are the 16 rows of 16 bits. They are copied to a fresh block so that callers
	// may pass a stack array, as clear_action does. If the allocation fails, no action is
	// recorded.
	void* payload = omem_new(32, "icon_editor_handler");
	if (!payload) return;
	memcpy(payload, icon, 32);
	a.data = payload;
	record(d, &a);
}

// --- the "Icon" window ---

void open_editor(window* icon_win, window_manager* wm)
{
	// The "Icon" window's host is the main window. The floating window is created once and kept in
	// ped->icon_editor_win, and later taps show that same window again.
	window* main_win = (window*)icon_win->host;
	pat_editor_data* ped = pat_editor_of(main_win);
	if (!ped) return;
	if (!ped->icon_editor_win) {
		// With touch control the editor opens maximized, borderless and fixed; otherwise it is a
		// normal decorated window.
		uint32_t flags = wm->touch_control ? DECOR_FLAG_ESCAPE_CLOSES | DECOR_FLAG_MAXIMIZED | DECOR_FLAG_NO_BORDER |
				DECOR_FLAG_FIXED
											: DECOR_FLAG_ESCAPE_CLOSES;
		ped->icon_editor_win = new_window_with_decorator(app_get_string(296), wm->normal_window_xsize,
			wm->normal_window_ysize, wm->dialog_color, wm->root, main_win, icon_editor_handler2, flags, wm);
		if (!ped->icon_editor_win) return;
	}
	// Focus goes to the inner editor window when it can be found, before the tool window is shown.
	icon_editor_data* d = editor_data(ped->icon_editor_win);
	if (d) set_focus_window(d->win, wm);
	tool_window_show(ped->icon_editor_win, nullptr, wm);
}

void draw_icon_window(window* win, window_manager* wm)
{
	int W = win->xsize, H = win->ysize;
	int slot;
	kalder_pattern* p = current((window*)win->host, &slot);
	// Drawing is bracketed by wbd_lock and wbd_draw/wbd_unlock, as in editor_draw.
	wbd_lock(win);
	if (!p) {
		draw_frect(0, 0, W, H, win->color, wm);
	} else {
		// 7/8 of the background under 1/8 of the window's colour, per channel.
		uint32_t wc = win->color, bg = color_word(p->bg_color);
		// Example: window red 0x40 and background red 0xC0 give (64 + 7 * 192) / 8 = 176. Green
		// uses 32/256 and 224/256, which are the same 1:7 weights.
		uint32_t r = ((wc & 0xFF) + 7 * (bg & 0xFF)) / 8;
		uint32_t g = (((wc >> 8) & 0xFF) * 32 + ((bg >> 8) & 0xFF) * 224) / 256;
		uint32_t b = (((wc >> 16) & 0xFF) + 7 * ((bg >> 16) & 0xFF)) / 8;
		draw_frect(0, 0, W, H, r | g << 8 | b << 16, wm);
		kalder_window_data* m = main_of((window*)win->host);
		image* atlas = m->engine->pat_icons;
		// The icon is drawn only when the atlas is loaded and the pattern has an icon number of 0
		// or more.
		if (atlas && p->icon_num >= 0) {
			int sx, sy;
			kalder_icon_cell_pos(p->icon_num, &sx, &sy);
			// The largest multiple of 16 that fits the width, and at least 16, so each icon pixel
			// covers a whole number of screen pixels. For example W = 50 gives 48, and W = 10
			// gives 16, which is wider than the window.
			int side = 16 * std::max(1, W / 16);
			// The atlas colour is set to the foreground so that the icon's set bits draw in that
			// colour.
			atlas->color = color_word(p->fg_color);
			// The 16 x 16 source cell at (sx, sy) is given with its position and size shifted left
			// by 11 bits, and it is drawn at side x side.
			image_view v = { atlas, sx << 11, sy << 11, 16 << 11, 16 << 11, side, side };
			draw_image((W - side) / 2, (H - side) / 2, &v, wm);
		}
		// The frame is drawn at transparency 128. The value is put back to 255 at once, so later
		// drawing is opaque again.
		wm->cur_transparency = 128;
		draw_frame(1, 1, W - 3, H - 3, wc, wm);
		wm->cur_transparency = 255;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// --- the editor ---

void set_button_colors(icon_editor_data* d)
{
	// Each mode button takes its own colour as its window colour, and the other colour through
	// button_set_color. With no pattern, both buttons keep their old colours.
	kalder_pattern* p = current(d->main_win, nullptr);
	if (!p) return;
	uint32_t fg = color_word(p->fg_color), bg = color_word(p->bg_color);
	if (d->fg) {
		d->fg->color = fg;
		button_set_color(d->fg, bg);
	}
	if (d->bg) {
		d->bg->color = bg;
		button_set_color(d->bg, fg);
	}
}

// Start of a slider drag. It remembers the slot and the six colour bytes. When there is no pattern
// it stores -1, so the matching colors_end records nothing.
int colors_begin(void* user_data, window*, int)
{
	icon_editor_data* d = (icon_editor_data*)user_data;
	int slot;
	kalder_pattern* p = current(d->main_win, &slot);
	d->colors_pattern = p ? slot : -1;
	if (!p) return 0;
	memcpy(d->colors_before, p->fg_color, 3);
	memcpy(d->colors_before + 3, p->bg_color, 3);
	return 0;
}

// End of a slider drag. It records one action only if the same pattern is still current and at
// least one of the six bytes differs from colors_before.
int colors_end(void* user_data, window*, int)
{
	icon_editor_data* d = (icon_editor_data*)user_data;
	int slot;
	kalder_pattern* p = current(d->main_win, &slot);
	int before = d->colors_pattern;
	// Cleared before any return, so a later end without a matching begin records nothing.
	d->colors_pattern = -1;
	if (!p || slot != before) return 0;
	uint8_t now[6];
	memcpy(now, p->fg_color, 3);
	memcpy(now + 3, p->bg_color, 3);
	if (memcmp(now, d->colors_before, 6) == 0) return 0;
	undo_action a;
	if (!create_pat_action(&a, slot, KALDER_ACTION_PATTERN_ICON_COLOR, d->main_win)) return 0;
	// par2 holds the new foreground as 0xBBGGRR with fg_mode in the top byte. For example,
	// foreground {255, 0, 0} in FG mode gives 0x010000FF. par3 holds the new background.
	a.par2 = (int32_t)(color_word(now) | (uint32_t)d->fg_mode << 24);
	a.par3 = (int32_t)color_word(now + 3);
	// The colours from before the drag are written back before the action is recorded. If
	// create_pat_action fails, the function returns before this point and the live colours stay.
	memcpy(p->fg_color, d->colors_before, 3);
	memcpy(p->bg_color, d->colors_before + 3, 3);
	record(d, &a);
	return 0;
}

int color_action(void* user_data, window* bar, window_manager* wm)
{
	icon_editor_data* d = (icon_editor_data*)user_data;
	kalder_pattern* p = current(d->main_win, nullptr);
	if (!p) return 0;
	// The bar is matched to a channel by its pointer: red 0, green 1, blue 2. Any other bar is
	// ignored.
	int channel = bar == d->red ? 0 : bar == d->green ? 1 : bar == d->blue ? 2 : -1;
	if (channel < 0) return 0;
	uint8_t* rgb = d->fg_mode ? p->fg_color : p->bg_color;
	// The value is clamped to a colour byte and written live into whichever colour fg_mode
	// selects. Undo is left to colors_end.
	rgb[channel] = (uint8_t)std::clamp(scrollbar_get_value(bar, wm), 0, 255);
	set_button_colors(d);
	draw_window_now(d->win, wm);
	redraw_views(d->main_win, wm);
	return 0;
}

int mode_action(void* user_data, window* button, window_manager* wm)
{
	icon_editor_data* d = (icon_editor_data*)user_data;
	// The FG button selects foreground mode (1). Any other button selects background mode (0). The
	// redraw makes editor_draw load the other colour into the sliders.
	d->fg_mode = button == d->fg ? 1 : 0;
	icon_editor_set_color_buttons(d->win);
	draw_window(d->win, wm);
	return 0;
}

int clear_action(void* user_data, window*, window_manager* wm)
{
	icon_editor_data* d = (icon_editor_data*)user_data;
	int slot;
	if (!current(d->main_win, &slot)) return 0;
	// Unlike a stroke, the pattern is not changed here. Only an action carrying an all-zero icon
	// is recorded.
	const uint16_t empty[16] = {};
	record_icon(d, slot, empty);
	redraw_views(d->main_win, wm);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	// Posts a close request to the editor window, where close_request handles it.
	send_event(((icon_editor_data*)user_data)->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

// Walks up the parents to the decorator and hides it. The window is not removed, so
// ped->icon_editor_win still points to it for the next open_editor.
void close_request(window* win, window_manager* wm)
{
	window* decorator = win;
	while (decorator && decorator->handler != decorator_handler) decorator = decorator->parent;
	tool_window_hide(decorator, wm->root, wm);
}

// Each edge is a percentage of the parent. When its flag is set, x2 and y2 are pulled in and y1 is
// pushed out by interelement_space2, leaving gaps between neighbours. A null window passes
// straight through, so a failed editor_button can be chained.
window* place(window* w, int x1, int y1, int x2, int y2, int lw_x2, int lw_y1, int lw_y2, window_manager* wm)
{
	if (!w) return nullptr;
	int lw = wm->interelement_space2;
	set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, x1);
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, x2, LAYOUT_SUB, lw_x2 ? lw : 0);
	set_window_controller(w, CONTROLLER_Y1, wm, LAYOUT_PERCENT, y1, LAYOUT_ADD, lw_y1 ? lw : 0);
	set_window_controller(w, CONTROLLER_Y2, wm, LAYOUT_PERCENT, y2, LAYOUT_SUB, lw_y2 ? lw : 0);
	return w;
}

window* editor_button(icon_editor_data* d, const char* name, window_action_handler action, window_manager* wm)
{
	// Created at 1 x 1; the controllers set by place give it its real size.
	window* b = new_window(name, 0, 0, 1, 1, wm->button_color, d->win, button_handler, wm);
	if (b) set_window_action_handler(b, action, d);
	return b;
}

void editor_create(icon_editor_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "icon_editor_handler");
	// The editor starts in foreground mode. colors_pattern -1 means no drag is in progress.
	d->fg_mode = 1;
	d->colors_pattern = -1;
	window** bars[3] = { &d->red, &d->green, &d->blue };
	for (int i = 0; i < 3; i++) {
		// The next_scrollbar_* settings are taken up by the next scrollbar created. They are set
		// before each bar and reset right after, so scrollbars made elsewhere later do not inherit
		// these begin and end callbacks.
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		wm->widgets.next_scrollbar_begin = colors_begin;
		wm->widgets.next_scrollbar_begin_data = d;
		wm->widgets.next_scrollbar_end = colors_end;
		wm->widgets.next_scrollbar_end_data = d;
		window* bar = new_window(wm_get_string(129 + i), 0, 0, 1, 1, wm->scroll_color, win, scrollbar_handler, wm);
		wm->widgets.next_scrollbar_options = 0;
		wm->widgets.next_scrollbar_begin = nullptr;
		wm->widgets.next_scrollbar_end = nullptr;
		wm->widgets.next_scrollbar_begin_data = nullptr;
		wm->widgets.next_scrollbar_end_data = nullptr;
		*bars[i] = bar;
		if (!bar) continue;
		// The range 0..255 matches one colour byte.
		scrollbar_set_parameters(bar, 0, 255, 1, 1, wm);
		scrollbar_set_name(bar, wm_get_string(129 + i), wm);
		scrollbar_set_normal_value(bar, 255, wm);
		set_window_action_handler(bar, color_action, d);
		// Bar i spans i*20 % to (i+1)*20 % of the height in the right 40 %. The three bars fill
		// the top 60 %, and the bitmap uses the left 60 % (A in icon_editor_geometry).
		place(bar, 60, i * 20, 100, (i + 1) * 20, 0, 0, 1, wm);
	}
	// The four buttons form a 2 x 2 grid in the bottom-right 40 % x 40 %. Only the left column has
	// a gap on its right edge.
	d->fg = place(editor_button(d, "[FG]", mode_action, wm), 60, 60, 80, 80, 1, 1, 0, wm);
	d->bg = place(editor_button(d, "BG", mode_action, wm), 80, 60, 100, 80, 0, 1, 0, wm);
	d->clear = place(editor_button(d, app_get_string(298), clear_action, wm), 60, 80, 80, 100, 1, 1, 0, wm);
	d->close = place(editor_button(d, wm_get_string(10), close_action, wm), 80, 80, 100, 100, 0, 1, 0, wm);
	set_button_colors(d);
	// The decorator is stored as icon_editor_win even when this editor was not opened through
	// open_editor, so icon_editor_set_color_button can still find it.
	if (pat_editor_data* ped = pat_editor_of(d->main_win)) {
		window* decorator = win;
		while (decorator && decorator->handler != decorator_handler) decorator = decorator->parent;
		if (decorator) ped->icon_editor_win = decorator;
	}
}

void editor_draw(icon_editor_data* d, window* win, window_manager* wm)
{
	// Geometry is recomputed from the current size on every draw.
	icon_editor_geometry(d, win->xsize, win->ysize, wm->interelement_space);
	kalder_pattern* p = current(d->main_win, nullptr);
	if (p) {
		const uint8_t* rgb = d->fg_mode ? p->fg_color : p->bg_color;
		window* bars[3] = { d->red, d->green, d->blue };
		// The sliders are loaded with the channels of the colour that fg_mode selects, through
		// scrollbar_set_value_if_idle.
		for (int i = 0; i < 3; i++) scrollbar_set_value_if_idle(bars[i], rgb[i], wm);
		set_button_colors(d);
	}
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	// With cell 0 only the background is filled.
	if (p && d->cell >= 1) {
		// When c is at least 64, each cell is drawn one pixel smaller and a dot at its
		// bottom-right corner marks the grid. For example, c = 100 gives cell 6 and px 5. Smaller
		// bitmaps draw their cells full size with no dots.
		int cell = d->cell, px = d->c >= 64 ? cell - 1 : cell;
		uint32_t fg = color_word(p->fg_color), bg = color_word(p->bg_color);
		uint32_t dot = draw_blend(wm->color0, win->color, 80);
		for (int row = 0; row < 16; row++)
			for (int col = 0; col < 16; col++) {
				int x = d->bitmap_x + col * cell, y = d->bitmap_y + row * cell;
				// Column 0 is bit 15 of each row word.
				draw_frect(x, y, px, px, (p->icon[row] >> (15 - col)) & 1 ? fg : bg, wm);
				if (d->c >= 64) draw_frect(x + cell - 1, y + cell - 1, 1, 1, dot, wm);
			}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

void paint(icon_editor_data* d, wm_event* evt, window_manager* wm)
{
	bool left = evt->key & MOUSE_BUTTON_LEFT, right = evt->key & MOUSE_BUTTON_RIGHT;
	if (!left && !right) return;
	// A mouse down starts a stroke. Moves paint only while pressed is set, so a move with a button
	// held but no press seen here does nothing.
	if (evt->type == EVT_MOUSE_DOWN) d->pressed = 1;
	if (!d->pressed) return;
	// Recomputed from the window size so that the hit test matches what is drawn.
	icon_editor_geometry(d, d->win->xsize, d->win->ysize, wm->interelement_space);
	int slot;
	kalder_pattern* p = current(d->main_win, &slot);
	if (!p || d->cell < 1) return;
	int x = evt->x - d->bitmap_x, y = evt->y - d->bitmap_y;
	// A point outside the bitmap is skipped, but the stroke stays open.
	if (x < 0 || y < 0 || x >= d->bitmap_size || y >= d->bitmap_size) return;
	// If the current pattern changed during the stroke, painting stops, so icon_copy always
	// belongs to stroke_pattern.
	if (d->stroke_saved && d->stroke_pattern != slot) return;
	// The first painted pixel of a stroke saves the whole icon.
	if (!d->stroke_saved) {
		memcpy(d->icon_copy, p->icon, sizeof(d->icon_copy));
		d->stroke_pattern = slot;
		d->stroke_saved = 1;
	}
	// Example: cell 6 with x = 40 and y = 13 gives col 6, row 2 and bit 0x8000 >> 6 = 0x0200.
	int row = y / d->cell, col = x / d->cell;
	uint16_t bit = (uint16_t)(0x8000u >> col);
	// The left button in FG mode, or the right button in BG mode, sets the bit. The other two
	// combinations clear it.
	if (left == (d->fg_mode == 1)) p->icon[row] |= bit;
	else p->icon[row] &= (uint16_t)~bit;
	draw_window_now(d->win, wm);
}

void stroke_end(icon_editor_data* d, window_manager* wm)
{
	int slot;
	kalder_pattern* p = current(d->main_win, &slot);
	// An action is recorded only for a stroke that saved a copy and whose pattern is still
	// current. The flags are reset and the views redrawn in every case.
	if (d->pressed && d->stroke_saved && p && slot == d->stroke_pattern) {
		uint16_t icon[16];
		memcpy(icon, p->icon, sizeof(icon));
		// The pre-stroke icon goes back before record_icon. If record_icon returns early, the
		// pattern keeps the pre-stroke icon.
		memcpy(p->icon, d->icon_copy, sizeof(icon));
		record_icon(d, slot, icon);
	}
	d->pressed = 0;
	d->stroke_saved = 0;
	redraw_views(d->main_win, wm);
}

}

void icon_editor_geometry(icon_editor_data* d, int xsize, int ysize, int gap)
{
	// Example: 500 x 300 with gap 8 gives A = 300, c = min(292, 300) - 4 = 288, cell 18, bitmap
	// 288 at (6, 6). When c is below 16, cell and bitmap_size are 0.
	int A = xsize * 3 / 5;
	d->c = std::min(A - gap, ysize) - 4;
	d->cell = d->c >= 16 ? d->c / 16 : 0;
	d->bitmap_size = 16 * d->cell;
	d->bitmap_x = (A - d->bitmap_size) / 2;
	d->bitmap_y = (ysize - d->bitmap_size) / 2;
}

int icon_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(icon_window_data);
	icon_window_data* d = (icon_window_data*)win->data;
	// EVT_GET_DATA_SIZE is answered before win->data is read, because the data does not exist yet
	// at that point.
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_DRAW: draw_icon_window(win, wm); return 1;
	case EVT_MOUSE_DOWN: d->pressed = 1; return 1;
	case EVT_MOUSE_UP: {
		// The editor opens only when a press seen by this window is released inside it.
		bool open = d->pressed && evt->x >= 0 && evt->y >= 0 && evt->x < win->xsize && evt->y < win->ysize;
		d->pressed = 0;
		if (open) open_editor(win, wm);
		// The timeline is redrawn after every release, whether or not the editor opened.
		if (kalder_window_data* m = main_of((window*)win->host); m && m->timeline) draw_window(m->timeline, wm);
		return 1;
	}
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	// Moves and touch events are consumed so they do not pass on; other events return 0.
	case EVT_TOUCH_MOVE: return 1;
	}
	return 0;
}

// Content handler of the decorator. On creation it adds the inner editor window, inset by
// interelement_space on every side. Key 27 and close requests are handled both here and in
// icon_editor_handler, so whichever of the two windows gets them hides the editor.
int icon_editor_handler2(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_AFTER_CREATE: {
		int gap = wm->interelement_space;
		// Passing win->host makes the inner window's host the main window, which editor_create
		// reads.
		window* inner = new_window_with_host("Icon editor (inner)", 0, 0, 1, 1, win->color, win, win->host,
			icon_editor_handler, wm);
		if (!inner) return 0;
		set_window_controller(inner, CONTROLLER_X1, wm, gap);
		set_window_controller(inner, CONTROLLER_Y1, wm, gap);
		set_window_controller(inner, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, gap);
		set_window_controller(inner, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, gap);
		return 0;
	}
	case EVT_KEY_DOWN:
		if (evt->key != 27) return 0;
		send_event(win, EVT_CLOSE_REQUEST, wm);
		return 1;
	case EVT_CLOSE_REQUEST: close_request(win, wm); return 1;
	}
	return 0;
}

int icon_editor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(icon_editor_data);
	icon_editor_data* d = (icon_editor_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	// EVT_AFTER_CREATE returns 0 after building the sliders and buttons.
	case EVT_AFTER_CREATE: editor_create(d, win, wm); return 0;
	case EVT_DRAW: editor_draw(d, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE: paint(d, evt, wm); return 1;
	// Any mouse up ends the stroke, even one outside the bitmap.
	case EVT_MOUSE_UP: stroke_end(d, wm); return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	case EVT_KEY_DOWN:
		if (evt->key != 27) return 0;
		send_event(win, EVT_CLOSE_REQUEST, wm);
		return 1;
	case EVT_CLOSE_REQUEST: close_request(win, wm); return 1;
	}
	return 0;
}

void icon_editor_set_color_buttons(window* editor)
{
	// Does nothing for a null window or one not run by icon_editor_handler.
	icon_editor_data* d = editor && editor->handler == icon_editor_handler ? (icon_editor_data*)editor->data : nullptr;
	if (!d) return;
	button_set_text(d->fg, d->fg_mode ? "[FG]" : "FG");
	button_set_text(d->bg, d->fg_mode ? "BG" : "[BG]");
}

void icon_editor_set_color_button(int fg_mode, window* main_win)
{
	// Does nothing when there is no pattern editor or the icon editor was never created. Any
	// nonzero fg_mode becomes 1.
	pat_editor_data* ped = pat_editor_of(main_win);
	icon_editor_data* d = ped ? editor_data(ped->icon_editor_win) : nullptr;
	if (!d) return;
	d->fg_mode = fg_mode ? 1 : 0;
	icon_editor_set_color_buttons(d->win);
	draw_window(d->win, d->win->wm);
}

// The on-screen keyboard. keyboard_open builds a background and a panel
// under the root, runs a modal loop until the panel goes, and only on accept
// writes the copy's text back to the source field.
//
// The source field is kept by id: it may be removed while the loop runs (its
// close hides the panel), and its pooled record may then belong to another
// window, which must not receive the text.
#include "wm/widgets/keyboard.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/widgets/text_field.h"
#include "wm/widgets/widget_common.h"
#include "wm/widgets/widgets.h"
#include "wm/text.h"
#include "wm/theme.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace {
// Each row's key units add up to ROW_UNITS. That is 12 one-unit keys, 10 plus a 2-unit key, or
// 1+1+1+5+2+2, so one row never holds more than 12 keys.
const int ROWS = 5;
const int ROW_UNITS = 12;
const int BORDER_OPACITY = 32;
const int BORDER_TOLERANCE = 3;   // a last row this close to the bottom reaches it

// A key sends code, or shift_code while shift is on. Units is its width in twelfths of the row,
// and the label shown follows the same shift state.
struct kbd_key
{
	int code;
	int shift_code;
	int units;
	std::string label;
	std::string shift_label;
};

struct kbd_row
{
	kbd_key keys[ROW_UNITS];
	int count;
};

// Appends one 1-unit key per character, with the shifted key at the same index. Both strings must
// be the same length, and row.count must have room.
void add_chars(kbd_row& row, const char* normal, const char* shifted)
{
	for (int i = 0; normal[i]; i++)
		row.keys[row.count++] = { (uint8_t)normal[i], (uint8_t)shifted[i], 1, std::string(1, normal[i]),
			std::string(1, shifted[i]) };
}

void add_key(kbd_row& row, int code, int shift_code, int units, const char* label, const char* shift_label)
{
	row.keys[row.count++] = { code, shift_code, units, label, shift_label };
}

// Bound on first use.
const kbd_row* layout()
{
	// Static storage starts zeroed, so every count starts at 0. The bound flag makes the rows fill
	// only once.
	static kbd_row rows[ROWS];
	static bool bound;
	if (bound) return rows;
	add_chars(rows[0], "1234567890-=", "!@#$%^&*()_+");
	add_chars(rows[1], "qwertyuiop[]", "QWERTYUIOP{}");
	add_chars(rows[2], "asdfghjkl;'\\", "ASDFGHJKL:\"|");
	add_chars(rows[3], "zxcvbnm,./", "ZXCVBNM<>?");
	// This key sends code 8 in both states and is two units wide.
	add_key(rows[3], 8, 8, 2, "\x13", "\x13");
	add_key(rows[4], KBD_CODE_MENU, KBD_CODE_MENU, 1, "...", "...");
	add_key(rows[4], KBD_CODE_SHIFT, KBD_CODE_SHIFT, 1, "\x11", "\x11");
	add_key(rows[4], '`', '~', 1, "`", "~");
	add_key(rows[4], ' ', ' ', 5, "", "");
	add_key(rows[4], KBD_CODE_CANCEL, KBD_CODE_CANCEL, 2, "x", "x");
	add_key(rows[4], KBD_CODE_ACCEPT, KBD_CODE_ACCEPT, 2, "OK", "OK");
	bound = true;
	return rows;
}

keyboard_data* data_of(window* win)
{
	return widget_data_of<keyboard_data>(win, keyboard_handler);
}

// Codes from KBD_CODE_CANCEL to KBD_CODE_MENU are treated as control keys, which draw brighter and
// send nothing themselves.
bool special(int code)
{
	return code >= KBD_CODE_CANCEL && code <= KBD_CODE_MENU;
}

// Text scale 512 when a unit holds two glyphs 0x10 and a row twice the line height.
int big_scale(int unit_xsize, int row_ysize, int font, window_manager* wm)
{
	// A font index at or beyond WM_FONTS falls back to font 0.
	const wm_font* f = &wm->fonts[font < WM_FONTS ? font : 0];
	int glyph = text_pen_advance(f, 0x10, 256, wm);
	int line = text_line_height(f, 256, wm);
	return unit_xsize >= 2 * glyph && row_ysize >= 2 * line ? 512 : 256;
}

struct key_box
{
	const kbd_key* key;
	int x, y, xsize, ysize;
};

// Calls fn(key_box) for every key of the grid.
template <typename F>
void for_each_key(const window* win, F fn)
{
	const kbd_row* rows = layout();
	// The rows share the height evenly, and the leftover pixels are split so that half of them sit
	// above the first row.
	int row_h = win->ysize / ROWS;
	int y = (win->ysize % ROWS) / 2;
	// Horizontal edges are kept in 1/32768 pixel steps, so rounding does not build up along a row.
	int64_t full = (int64_t)win->xsize << 15;
	int64_t unit = full / ROW_UNITS;
	for (int r = 0; r < ROWS; r++, y += row_h) {
		int h = row_h;
		// Example: ysize 103 gives row_h 20 with rows starting at 1, 21, 41, 61, 81. The last
		// would end at 101, which is past 100, so it grows to 22 and reaches the bottom.
		if (y + h > win->ysize - BORDER_TOLERANCE) h = win->ysize - y;
		int64_t edge = 0;
		for (int k = 0; k < rows[r].count; k++) {
			const kbd_key* key = &rows[r].keys[k];
			int left = (int)(edge >> 15);
			edge += unit * key->units;
			// Only the last key, where edge reaches full, runs to the window edge. Every other key
			// stops one pixel short of the next one's left side, which leaves a gap. With xsize
			// 300 each unit is 25 px, so the first key spans 0 to 24.
			int right = full - edge < unit ? win->xsize : (int)(edge >> 15) - 1;
			fn(key_box { key, left, y, right - left, h });
		}
	}
}

// The key under the pointer, or null.
bool hit(const keyboard_data* d, key_box* out)
{
	bool found = false;
	// A negative pointer means none is tracked, as after a release.
	if (d->pointer_x < 0 || d->pointer_y < 0) return false;
	for_each_key(d->win, [&](const key_box& b) {
		if (d->pointer_x >= b.x && d->pointer_x < b.x + b.xsize && d->pointer_y >= b.y && d->pointer_y < b.y + b.ysize) {
			*out = b;
			found = true;
		}
	});
	return found;
}

int key_code(const keyboard_data* d, const kbd_key* key)
{
	return d->shift ? key->shift_code : key->code;
}

// Updates the hovered key; the target previews a changed one at once, as a
// queued preview could reach the copy after the panel is gone. Called on
// pointer events, the only ones that move the pointer.
void update_hover(keyboard_data* d, window_manager* wm)
{
	// Code 0 stands for no key. The hover position is stored as well, so only the box at that
	// place is highlighted.
	key_box b = {};
	int code = 0;
	if (hit(d, &b)) {
		code = key_code(d, b.key);
		d->hover_x = b.x;
		d->hover_y = b.y;
	}
	// Only a change of code sends a preview. Printable codes 33 to 126 are passed as they are, and
	// every other code sends key 0.
	if (code == d->hover_code) return;
	d->hover_code = code;
	if (d->target) {
		wm_event e = {};
		e.type = EVT_KEY_PREVIEW;
		e.key = (uint16_t)(code >= 33 && code <= 126 ? code : 0);
		e.pressure = 1024;
		e.window = d->target;
		process_event(&e, wm);
	}
}

void draw(keyboard_data* d, window_manager* wm)
{
	window* win = d->win;
	wbd_lock(win);
	// The text scale is worked out again on each draw from the current cell size, so it follows
	// resizes.
	wm->cur_text_scale = big_scale(win->xsize / ROW_UNITS, win->ysize / ROWS, win->font, wm);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	uint32_t cancel_color = draw_blend(wm->color2, wm->red, 128);
	uint32_t accept_color = draw_blend(wm->color2, wm->green, 128);
	for_each_key(win, [&](const key_box& b) {
		int code = key_code(d, b.key);
		uint32_t color = code == KBD_CODE_CANCEL ? cancel_color : code == KBD_CODE_ACCEPT ? accept_color : wm->color2;
		// Gradient strengths: plain keys go from 100 to 64, control keys from 150 to 100, and the
		// hovered key or active shift from 255 to 150.
		int top = 100, bottom = 64;
		if (special(code)) top = 150, bottom = 100;
		bool hovered = d->hover_code && code == d->hover_code && b.x == d->hover_x && b.y == d->hover_y;
		if (hovered || (code == KBD_CODE_SHIFT && d->shift)) top = 255, bottom = 150;
		draw_vgradient(b.x, b.y, b.xsize, b.ysize - 1, color, top, bottom, wm);
		const std::string& label = d->shift ? b.key->shift_label : b.key->label;
		wm->cur_color = wm->color3;
		int w = font_string_x_size(label.c_str(), wm);
		int h = font_char_y_size(wm);
		// Labels are centred in their box. The space bar's empty label draws nothing.
		if (!label.empty()) draw_string(label.c_str(), b.x + (b.xsize - w) / 2, b.y + (b.ysize - h) / 2, wm);
	});
	// Borders go on the left, right and bottom only, at low opacity. Transparency is then restored
	// to 255 for later drawing.
	wm->cur_transparency = BORDER_OPACITY;
	draw_line(0, 0, 0, win->ysize - 1, wm->color3, wm);
	draw_line(win->xsize - 1, 0, win->xsize - 1, win->ysize - 1, wm->color3, wm);
	draw_line(0, win->ysize - 1, win->xsize - 1, win->ysize - 1, wm->color3, wm);
	wm->cur_transparency = 255;
	wbd_draw(wm);
	wbd_unlock(wm);
}

// Each key is sent as a down event followed by an up event.
void send_key(window* target, int code, uint32_t flags, window_manager* wm)
{
	send_event_full(target, EVT_KEY_DOWN, flags, 0, 0, code, 0, 1024, wm);
	send_event_full(target, EVT_KEY_UP, flags, 0, 0, code, 0, 1024, wm);
}

// The edit menu opens at the hovered key. The popup can outlast this window, so the removed flag
// and the id are checked again afterwards. Item 0 sends Ctrl+C to the copy, item 1 sends Ctrl+V,
// and anything else sends nothing.
void edit_menu(keyboard_data* d, window_manager* wm)
{
	window* win = d->win;
	uint16_t id = win->id;
	auto ui = [](int id) { return std::string(wm_get_string(id) ? wm_get_string(id) : ""); };
	std::string items = ui(29) + "\n" + ui(30);
	int item = popup_menu(ui(18).c_str(), items.c_str(), win->screen_x + d->hover_x, win->screen_y + d->hover_y,
		wm->menu_color, wm);
	if ((win->flags & WIN_FLAG_REMOVED) || win->id != id || !d->target) return;
	if (item == 0) send_key(d->target, 'c', EVT_FLAG_CTRL, wm);
	if (item == 1) send_key(d->target, 'v', EVT_FLAG_CTRL, wm);
}

// The key under the release point acts, not the one under the press. Cancel and accept store the
// result and hide the panel, and hiding is what ends the modal loop in keyboard_open.
int mouse_up(wm_event* evt, keyboard_data* d, window_manager* wm)
{
	window* win = d->win;
	uint16_t id = win->id;
	d->pointer_x = evt->x;
	d->pointer_y = evt->y;
	key_box b = {};
	int code = hit(d, &b) ? key_code(d, b.key) : 0;
	if (code) {
		d->hover_x = b.x;
		d->hover_y = b.y;
	}
	if (code == KBD_CODE_CANCEL || code == KBD_CODE_ACCEPT) {
		d->result = code == KBD_CODE_CANCEL ? KBD_RESULT_CANCEL : KBD_RESULT_ACCEPT;
		keyboard_hide(wm);
	} else if (code == KBD_CODE_SHIFT) {
		d->shift = !d->shift;
	} else if (code == KBD_CODE_MENU) {
		edit_menu(d, wm);
		// If the menu removed this window, d is no longer valid, so nothing more is touched.
		if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return 1;
	} else if (code && d->target) {
		set_focus_window(d->target, wm);
		// Uppercase letters carry the shift flag along with their code.
		send_key(d->target, code, code >= 'A' && code <= 'Z' ? EVT_FLAG_SHIFT : 0, wm);
	}
	// Resetting the pointer clears the hover until the next motion.
	d->pointer_x = d->pointer_y = -1;
	d->hover_code = 0;
	draw_window(win, wm);
	return 1;
}

// Looks only at direct children and returns the first one whose name matches. A null parent gives
// null.
window* find_child(window* parent, const char* name)
{
	if (!parent) return nullptr;
	for (int32_t i = 0; i < parent->children_count; i++)
		if (parent->children[i]->name && strcmp(parent->children[i]->name, name) == 0) return parent->children[i];
	return nullptr;
}

// The background fills its parent. The panel is 12k by 6k, with k one and a half scroll-bar sizes,
// capped at the desktop and centred. Example: sb 20 gives k 30 and a 360 by 180 panel. The text
// takes 358 by 29 at (1,1), and the grid takes 360 by 150 from y 30.
void layout_panel(window* bg, window_manager* wm)
{
	window* parent = bg->parent;
	if (parent) {
		bg->x = 0;
		bg->y = 0;
		bg->xsize = parent->xsize;
		bg->ysize = parent->ysize;
	}
	window* panel = wm->widgets.keyboard_panel;
	if (!panel) return;
	int dx = wm->widgets.desktop_xsize > 0 ? wm->widgets.desktop_xsize : wm->screen_xsize;
	int dy = wm->widgets.desktop_ysize > 0 ? wm->widgets.desktop_ysize : wm->screen_ysize;
	int k = wm->scrollbar_size * 3 / 2;
	int w = std::min(12 * k, dx);
	int h = std::min(6 * k, dy);
	panel->xsize = (int16_t)w;
	panel->ysize = (int16_t)h;
	panel->x = (int16_t)((dx - w) / 2);
	panel->y = (int16_t)((dy - h) / 2);
	window* text = find_child(panel, "kbd text");
	window* grid = find_child(panel, "kbd");
	if (text) {
		text->x = 1;
		text->y = 1;
		text->xsize = (int16_t)std::max(w - 2, 1);
		text->ysize = (int16_t)std::max(h / 6 - 1, 1);
	}
	if (grid) {
		grid->x = 0;
		grid->y = (int16_t)(h / 6);
		grid->xsize = (int16_t)w;
		grid->ysize = (int16_t)(h - h / 6);
		// The copy's text scale is chosen from the same cell sizes as the key labels.
		if (text) text_set_scale(text, big_scale(w / ROW_UNITS, grid->ysize / ROWS, grid->font, wm), wm);
	}
}

void draw_bg(window* bg, window_manager* wm)
{
	wbd_lock(bg);
	draw_frect(0, 0, bg->xsize, bg->ysize, bg->color, wm);
	window* panel = wm->widgets.keyboard_panel;
	// A heading is drawn above the panel only when its name differs from "KBD".
	if (panel && panel->name && strcmp(panel->name, "KBD") != 0) {
		wm->cur_color = wm->color2;
		int h = font_string_y_size(panel->name, wm);
		draw_string(panel->name, panel->x, panel->y - h - wm->interelement_space, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// A window counts as gone when it is null, removed, hidden, or when its pooled record now carries
// another id.
bool gone(window* w, uint16_t id)
{
	return !w || (w->flags & WIN_FLAG_REMOVED) || w->id != id || !w->visible;
}
}

int keyboard_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(keyboard_data);
	keyboard_data* d = win ? (keyboard_data*)win->data : nullptr;
	// Every event after the size request needs the grid's record.
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		d->win = win;
		d->reserved = 256;
		d->pointer_x = d->pointer_y = -1;
		d->hover_code = 0;
		d->shift = 0;
		d->target = nullptr;
		d->result = KBD_RESULT_NONE;
		return 1;
	case EVT_DRAW:
		draw(d, wm);
		return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		// Presses and motion only track the pointer. Keys act on release.
		d->pointer_x = evt->x;
		d->pointer_y = evt->y;
		update_hover(d, wm);
		draw_window(win, wm);
		return 1;
	case EVT_MOUSE_UP:
		return mouse_up(evt, d, wm);
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

int keyboard_bg_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		return 1;
	case EVT_SHOW:
	case EVT_SCREEN_RESIZE:
		layout_panel(win, wm);
		return 0;
	case EVT_DRAW:
		draw_bg(win, wm);
		return 1;
	// A release on the background hides the panel with the result still unset, so keyboard_open
	// writes nothing back.
	case EVT_MOUSE_UP:
		keyboard_hide(wm);
		return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		return 1;
	}
	return 0;
}

// user_data is the grid. Escape in the copy means cancel and any other action means accept, and
// either way the panel is hidden.
int keyboard_text_action(void* user_data, window* win, window_manager* wm)
{
	keyboard_data* d = data_of((window*)user_data);
	if (d) d->result = text_get_action(win) == TEXT_ACTION_ESCAPE ? KBD_RESULT_CANCEL : KBD_RESULT_ACCEPT;
	keyboard_hide(wm);
	return 1;
}

// Only hides the panel, which ends the loop. Removal happens in keyboard_open after the loop.
void keyboard_hide(window_manager* wm)
{
	window* panel = wm->widgets.keyboard_panel;
	if (panel && !(panel->flags & WIN_FLAG_REMOVED) && panel->visible) hide_window(panel, wm);
}

void keyboard_open(window* field, const char* title, window_manager* wm)
{
	window* root = wm->root;
	// Only one panel can exist at a time, and only a text field can be the source.
	if (wm->widgets.keyboard_panel || !root || !field || field->handler != text_handler) return;
	window_ref source = window_ref_of(field);
	// The source and its parent are held by id, so they can be checked again after the loop.
	window_ref source_parent = window_ref_of(field->parent);

	// Windows start at 1 by 1, and layout_panel sizes them when the background is shown.
	window* bg = new_window("KBD BG", 0, 0, 1, 1, wm->color1, root, keyboard_bg_handler, wm);
	if (!bg) return;
	bg->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
	window* panel = new_window(title ? title : "KBD", 0, 0, 1, 1, draw_blend(wm->color3, wm->color1, 32), root,
		null_handler, wm);
	if (!panel) {
		remove_window(bg, wm);
		return;
	}
	panel->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
	// The panel is registered before showing, because layout_panel, draw_bg and keyboard_hide all
	// find it through this field.
	wm->widgets.keyboard_panel = panel;
	window* text = new_window("kbd text", 1, 1, 1, 1, wm->text_background, panel, text_handler, wm);
	window* grid = new_window("kbd", 0, 0, 1, 1, wm->dialog_color, panel, keyboard_handler, wm);
	// These ids let the cleanup tell a removed or reused record apart from this panel and
	// background.
	uint16_t bg_id = bg->id, panel_id = panel->id;
	if (text && grid) {
		grid->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
		text_set_flags(text, TEXT_FLAG_ESCAPE_REPORTS | TEXT_FLAG_NO_KEYBOARD);
		// The copy starts with the source's text and cursor position.
		text_set_text(text, text_get_text(field, wm), wm);
		text_set_cursor(text, text_get_cursor(field), wm);
		set_window_action_handler(text, keyboard_text_action, grid);
		keyboard_data* d = data_of(grid);
		if (d) d->target = text;
		uint16_t text_id = text->id, grid_id = grid->id;

		show_window(bg, wm);
		show_window(panel, wm);
		recalc_regions(wm);
		set_focus_window(text, wm);
		draw_window(root, wm);
		// The loop runs while the panel, grid and source all remain present and visible. Losing
		// any one of them ends it.
		window_ref shown[3] = { { panel, panel_id }, { grid, grid_id }, source };
		auto open = [](void* user) {
			const window_ref* r = (const window_ref*)user;
			for (int i = 0; i < 3; i++)
				if (gone(r[i].win, r[i].id)) return false;
			return true;
		};
		wm_run_modal(open, shown, wm);

		// Everything is resolved again by id, since any of these windows may have been removed
		// during the loop.
		d = window_ref_get({ grid, grid_id }) ? data_of(grid) : nullptr;
		window* src = window_ref_get(source);
		bool text_alive = window_ref_get({ text, text_id }) != nullptr;
		if (d && d->result == KBD_RESULT_ACCEPT && src && text_alive) {
			uint16_t src_id = src->id;
			text_set_text_if_changed(src, text_get_text(text, wm), wm);
			// Setting the text can run the source's own handlers, so its record is checked again
			// before the change is reported.
			if (!(src->flags & WIN_FLAG_REMOVED) && src->id == src_id) text_report_change(src);
		}
	}
	// Cleanup runs even when the copy or the grid failed to be created. The panel field is cleared
	// only if it still points at this panel.
	if (wm->widgets.keyboard_panel == panel) wm->widgets.keyboard_panel = nullptr;
	if (!(panel->flags & WIN_FLAG_REMOVED) && panel->id == panel_id) remove_window(panel, wm);
	if (!(bg->flags & WIN_FLAG_REMOVED) && bg->id == bg_id) remove_window(bg, wm);
	// Focus goes back to the source's parent as resolved through its reference.
	set_focus_window(window_ref_get(source_parent), wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

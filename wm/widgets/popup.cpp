// The popup menu: a list of items over everything else, chosen by a click,
// by Enter or Space after moving with the cursor keys, or cancelled with
// Escape (both reported to the action handler) or by a click elsewhere
// (nothing reported). Items that do not fit the screen height flow into
// further columns; a menu wider than the screen is dragged sideways. The
// menu takes the keyboard focus through the modal stack and gives it back
// when it closes.
#include "wm/widgets/popup.h"
#include "wm/widgets/modal.h"
#include "wm/widgets/widget_common.h"
#include "wm/text.h"
#include "base/omem.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
// Key codes matched in key_down; a key not listed here makes key_down return 0.
const int KEY_ENTER = 13;
const int KEY_ESCAPE = 27;
const int KEY_SPACE = 32;
const int KEY_UP = 140;
const int KEY_DOWN = 141;
const int KEY_LEFT = 142;
const int KEY_RIGHT = 143;

popup_data* data_of(window* win)
{
	return widget_data_of<popup_data>(win, popup_handler);
}

// Saturating conversions: a value out of range sticks at the nearest bound instead of wrapping,
// e.g. to_u16(70000) gives 65535 and to_i16(-40000) gives -32768.
uint16_t to_u16(int64_t v)
{
	return (uint16_t)std::clamp<int64_t>(v, 0, 0xFFFF);
}

int32_t to_i32(int64_t v)
{
	return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

int16_t to_i16(int64_t v)
{
	return (int16_t)std::clamp<int64_t>(v, INT16_MIN, INT16_MAX);
}

// At least 1, since layout and item_at divide by the item height.
int item_ysize(window_manager* wm)
{
	return std::max(wm->list_item_ysize, 1);
}

// Copies the text and cuts it into items.
void parse_items(popup_data* d, const char* text)
{
	// On a null text or a failed allocation the menu is left with no items. Example:
	// "Open\nSave@\n\nQuit|Ctrl+Q" gives offsets 0, 5 and 12: "Open" plain, "Save" highlighted
	// with its '@' cut off, and "Quit|Ctrl+Q" with a right part; the blank line is skipped.
	d->items_count = 0;
	if (!text) return;
	size_t len = strlen(text);
	d->items = (char*)omem_new(len + 1, "popup_handler");
	if (!d->items) return;
	char* buf = d->items;
	memcpy(buf, text, len + 1);
	size_t p = 0;
	while (p < len && d->items_count < POPUP_MAX_ITEMS) {
		while (p < len && (buf[p] == '\n' || buf[p] == '\r' || buf[p] == '@')) p++;
		if (p >= len) break;
		size_t start = p;
		while (p < len && buf[p] != '\n' && buf[p] != '\r') p++;
		size_t end = p;
		// The line end becomes the item's terminator; the last item ends at the copied NUL.
		if (p < len) buf[p++] = 0;
		uint8_t flags = 0;
		// end is past at least one character here, because an item starts on a character other
		// than '\n', '\r' or '@', so end - 1 stays inside the item.
		if (buf[end - 1] == '@') {
			flags |= POPUP_ITEM_HIGHLIGHTED;
			end--;
			if (end > start && buf[end - 1] == '@') {
				flags |= POPUP_ITEM_DOUBLE_AT;
				end--;
			}
			buf[end] = 0;
		}
		// Only the first '|' counts: left_part_len and item_xsize split the item there.
		if (strchr(buf + start, '|')) flags |= POPUP_ITEM_RIGHT_PART;
		d->item_offsets[d->items_count] = (uint32_t)start;
		d->item_flags[d->items_count] = flags;
		d->items_count++;
	}
}

// Bytes of the left part of an item with a right part, before its '|'.
int left_part_len(const char* item)
{
	const char* bar = strchr(item, '|');
	return bar ? (int)(bar - item) : (int)strlen(item);
}

int item_xsize(const popup_data* d, int i, int font, window_manager* wm)
{
	const char* t = popup_item_text(d, i);
	if (!(d->item_flags[i] & POPUP_ITEM_RIGHT_PART)) return string_x_size(t, font, wm);
	return d->right_x + string_x_size(t + left_part_len(t) + 1, font, wm);
}

// Column sizes, then the window's size and place.
void layout(popup_data* d, window_manager* wm)
{
	window* win = d->win;
	int font = win->font;
	int item_h = item_ysize(wm);
	const char* title = win->name;
	if (title && title[0]) {
		d->title_xsize = string_x_size(title, font, wm) + 1;
		d->title_ysize = item_h;
	}
	d->right_x = 0;
	for (int i = 0; i < d->items_count; i++) {
		if (!(d->item_flags[i] & POPUP_ITEM_RIGHT_PART)) continue;
		const char* t = popup_item_text(d, i);
		// right_x is the widest left part including its '|', so the right parts of all items start
		// at the same x.
		d->right_x = std::max(d->right_x, string_x_size_n(t, left_part_len(t) + 1, font, wm));
	}

	int parent_xsize = win->parent ? win->parent->xsize : wm->screen_xsize;
	int parent_ysize = win->parent ? win->parent->ysize : wm->screen_ysize;
	// A column is full once its height passes the parent height less both margins and one item.
	// Example: parent 200, margin 2, item height 20, no title: limit 176; after nine items the
	// column reaches 180, so the tenth opens a second column and the window gets 180 + 4 = 184
	// high.
	int64_t limit = (int64_t)parent_ysize - 2 * (int64_t)d->margin - item_h;
	int64_t col_x[POPUP_MAX_COLUMNS] = {}, col_y[POPUP_MAX_COLUMNS] = {};
	int columns = 1;
	col_y[0] = d->title_ysize;
	bool full = false, warned = false;
	for (int i = 0; i < d->items_count; i++) {
		// The item that passes the limit stays in its column and the next one opens a new column;
		// once POPUP_MAX_COLUMNS are used, further items pile into the last column and the message
		// is logged once.
		if (full) {
			full = false;
			if (columns < POPUP_MAX_COLUMNS) {
				columns++;
				col_y[columns - 1] = d->title_ysize;
			} else if (!warned) {
				olog_message("Popup menu: too many columns!\n");
				warned = true;
			}
		}
		int c = columns - 1;
		int w = item_xsize(d, i, font, wm);
		// A column is stored one pixel wider than its widest item.
		if (col_x[c] < w) col_x[c] = (int64_t)w + 1;
		col_y[c] += item_h;
		if (col_y[c] > limit) full = true;
	}
	d->columns = columns;
	// Rows per column come from the first column's height; draw and key_down use this one count
	// for every column.
	d->rows = (int32_t)((col_y[0] - d->title_ysize) / item_h);

	// One small spacing per gap between columns, as they are drawn.
	int64_t inner = (int64_t)(columns - 1) * wm->interelement_space2;
	for (int c = 0; c < columns; c++) inner += col_x[c];
	// A title wider than all columns and gaps widens the last column by the difference.
	if (inner < d->title_xsize) {
		col_x[columns - 1] += d->title_xsize - inner;
		inner = d->title_xsize;
	}
	int64_t xsize = 2 * (int64_t)d->margin + inner;
	int64_t least = 4 * (int64_t)wm->scrollbar_size;
	// A one-column menu is at least four scroll bar sizes wide, the extra going to its only
	// column.
	if (columns == 1 && xsize < least) {
		col_x[0] += least - xsize;
		xsize = least;
	}
	for (int c = 0; c < columns; c++) {
		d->column_xsize[c] = to_u16(col_x[c]);
		d->column_ysize[c] = to_u16(col_y[c]);
	}
	win->xsize = to_i16(xsize);
	win->ysize = to_i16(col_y[0] + 2 * (int64_t)d->margin);

	int64_t x = win->x, y = win->y;
	// A menu that would pass the parent's right or bottom edge is moved back so its far edge meets
	// it; the result is clamped to 0, so a menu larger than the parent starts at its top or left
	// edge.
	if (x > 0 && x + win->xsize > parent_xsize) x = (int64_t)parent_xsize - win->xsize;
	if (y > 0 && y + win->ysize > parent_ysize) y = (int64_t)parent_ysize - win->ysize;
	win->x = to_i16(std::max<int64_t>(x, 0));
	win->y = to_i16(std::max<int64_t>(y, 0));
}

// Left edge of column c in window coordinates without the scroll offset.
int64_t column_x(const popup_data* d, int c)
{
	// Sums the widths plus one spacing per earlier column, as draw and item_at walk them; a c past
	// the last column stops at the last.
	int64_t x = d->margin;
	for (int i = 0; i < c && i < d->columns; i++) x += d->column_xsize[i] + (int64_t)d->win->wm->interelement_space2;
	return x;
}

// The item at window position (x, y), -1 for none.
int item_at(const popup_data* d, int x, int y, window_manager* wm)
{
	int item_h = item_ysize(wm);
	int64_t top = (int64_t)d->margin + d->title_ysize;
	// Each column holds as many rows as fit the window height, fewer for the last. Example: item
	// height 20, window 184, margin 2, no title: fit 9, so 20 items sit in columns 0-8, 9-17 and
	// 18-19.
	int64_t fit = ((int64_t)d->win->ysize - d->title_ysize - 2 * (int64_t)d->margin) / item_h;
	int64_t cx = (int64_t)d->margin + d->offset;
	int first = 0;
	for (int c = 0; c < d->columns && first < d->items_count; c++) {
		int64_t rows = std::min<int64_t>(fit, d->items_count - first);
		if (rows <= 0) break;
		// The column's x includes the scroll offset, so hits follow the drawn position.
		if (x >= cx && x < cx + d->column_xsize[c] && y >= top && y < top + rows * item_h)
			return first + (int)((y - top) / item_h);
		first += (int)rows;
		cx += d->column_xsize[c] + (int64_t)wm->interelement_space2;
	}
	return -1;
}

void set_hover(popup_data* d, int x, int y, window_manager* wm)
{
	int h = item_at(d, x, y, wm);
	// Redraws only when the hovered item changes.
	if (h == d->hover) return;
	d->hover = h;
	draw_window(d->win, wm);
}

void close_menu(window* win, window_manager* wm)
{
	// The regions are recalculated and the whole screen redrawn to repaint what the menu covered.
	remove_window(win, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void draw_item(const popup_data* d, int i, int64_t x64, int64_t y64, int w, int row, uint32_t bg, window_manager* wm)
{
	int x = to_i32(x64), y = to_i32(y64);
	int item_h = item_ysize(wm);
	uint32_t text_color;
	// Hover gets a blended bar and color0 text; other rows shade odd rows slightly, blend
	// highlighted items with color2 and draw the marked item in the alternative colour, filling
	// only when the colour differs from the background draw already filled.
	if (i == d->hover) {
		draw_frect(x, y, w, item_h, draw_blend(wm->color1, wm->color2, 32), wm);
		text_color = wm->color0;
	} else {
		uint32_t row_bg = bg;
		if (row & 1) row_bg = draw_blend(wm->color3, bg, 16);
		if (d->item_flags[i] & POPUP_ITEM_HIGHLIGHTED) row_bg = draw_blend(wm->color2, row_bg, 90);
		if (row_bg != bg) draw_frect(x, y, w, item_h, row_bg, wm);
		text_color = i == d->marked ? wm->alternative_color : wm->color3;
	}
	wm->cur_color = text_color;
	const char* t = popup_item_text(d, i);
	int ty = y + (item_h - font_char_y_size(wm)) / 2;
	if (d->item_flags[i] & POPUP_ITEM_RIGHT_PART) {
		int left = left_part_len(t);
		if (left > 0) draw_string_limited(t, x, ty, left, wm);
		// The right part starts right_x from the item's left edge; then a faint strip of width
		// right_x covers the left part at transparency 32, reset to 255 for later drawing.
		draw_string(t + left + 1, to_i32(x64 + d->right_x), ty, wm);
		wm->cur_transparency = 32;
		draw_frect(x, y, d->right_x, item_h, wm->color3, wm);
		wm->cur_transparency = 255;
	} else {
		draw_string(t, x, ty, wm);
	}
}

void draw(popup_data* d, window_manager* wm)
{
	window* win = d->win;
	// With -1 this only refreshes scrollable and zeroes the offset when the menu now fits.
	popup_scroll_to(d, -1);
	uint32_t bg = win->color;
	int item_h = item_ysize(wm);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, bg, wm);
	if (d->title_ysize > 0) {
		wm->cur_color = wm->header_color;
		draw_string(win->name, d->margin, d->margin + (item_h - font_char_y_size(wm)) / 2, wm);
	}
	int64_t top = (int64_t)d->margin + d->title_ysize;
	int64_t x = (int64_t)d->margin + d->offset;
	int i = 0;
	// The item index i runs on across columns, d->rows items each; x advances by the column width
	// and one spacing, as in column_x.
	for (int c = 0; c < d->columns && i < d->items_count; c++) {
		for (int r = 0; r < d->rows && i < d->items_count; r++, i++)
			draw_item(d, i, x, top + (int64_t)r * item_h, d->column_xsize[c], r, bg, wm);
		x += d->column_xsize[c] + (int64_t)wm->interelement_space2;
	}
	draw_frame(0, 0, win->xsize - 1, win->ysize - 1, draw_blend(wm->color3, bg, 32), wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

int key_down(popup_data* d, int key, window_manager* wm)
{
	int last = d->items_count - 1;
	switch (key) {
	// Escape clears the hover first, so popup_finish reports -1, the cancel result; Enter and
	// Space report the hovered item, which is -1 when nothing is hovered.
	case KEY_ESCAPE:
		d->hover = -1;
		popup_finish(d);
		return 1;
	case KEY_ENTER:
	case KEY_SPACE:
		popup_finish(d);
		return 1;
	case KEY_UP:
		if (d->hover > 0) d->hover--;
		break;
	case KEY_DOWN:
		if (d->hover < last) d->hover++;
		break;
	// Left and Right jump a whole column, clamped to the first and last item: from no hover (-1)
	// Right lands on item rows - 1 and Left on 0; with no items last is -1, so Right keeps -1.
	case KEY_LEFT:
		d->hover = std::max(d->hover - d->rows, 0);
		break;
	case KEY_RIGHT:
		d->hover = std::min(d->hover + d->rows, last);
		break;
	default:
		return 0;
	}
	// The moved hover is scrolled into view before the redraw.
	popup_scroll_to(d, d->hover);
	draw_window(d->win, wm);
	return 1;
}

void after_create(popup_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// Joining the stack moves the focus here.
	modal_stack_push(win);
	// -1 means none for hover and marked, and is the action result until a choice is made.
	d->margin = std::max(wm->interelement_space, 2);
	d->hover = d->marked = -1;
	win->action_result = -1;
	memset(d->item_flags, 0, sizeof(d->item_flags));
	// The item text comes from the one-shot widgets.popup_items slot, cleared at once so a later
	// popup does not take the same text; layout needs the parsed items.
	parse_items(d, wm->widgets.popup_items);
	popup_clear_items_slot(wm);
	layout(d, wm);
}
}

const char* popup_item_text(const popup_data* d, int i)
{
	// Null for a null menu, no item buffer or an index outside 0..items_count - 1.
	if (!d || !d->items || i < 0 || i >= d->items_count) return nullptr;
	return d->items + d->item_offsets[i];
}

int popup_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before the data check, since the data does not exist yet when its size is asked.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(popup_data);
	popup_data* d = (popup_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		d->items = (char*)omem_free(d->items);
		// Leaving the stack moves the focus away, which sends this menu
		// EVT_UNFOCUS: it must not remove itself a second time.
		d->closing = 1;
		modal_stack_pop(win);
		return 1;
	case EVT_UNFOCUS:
		// Losing the focus any other way, such as a click on another window, closes the menu with
		// no report.
		if (!d->closing) close_menu(win, wm);
		return 1;
	case EVT_MOUSE_DOWN:
		// The press point and offset are kept so a later move can drag the columns sideways.
		d->dragging = 0;
		d->press_x = evt->x;
		d->offset_at_press = d->offset;
		set_hover(d, evt->x, evt->y, wm);
		return 1;
	case EVT_MOUSE_MOVE:
		if ((evt->key & MOUSE_BUTTON_LEFT) && d->scrollable) {
			// A drag begins only after the pointer moves more than half a scroll bar size
			// sideways; until then moves only update the hover. Example: scrollbar_size 20, press
			// at x 100: x 111 starts the drag with offset = offset_at_press + 11.
			if (!d->dragging && std::abs(evt->x - d->press_x) > wm->scrollbar_size / 2) d->dragging = 1;
			if (d->dragging) {
				d->offset = to_i32((int64_t)d->offset_at_press + evt->x - d->press_x);
				draw_window(win, wm);
				return 1;
			}
		}
		set_hover(d, evt->x, evt->y, wm);
		return 1;
	case EVT_MOUSE_UP:
		if (!(evt->key & MOUSE_BUTTON_LEFT)) return 0;
		// A release after a drag chooses nothing; only a plain click reports the item under the
		// pointer.
		if (d->dragging) {
			d->dragging = 0;
			return 1;
		}
		popup_finish(d);
		return 1;
	case EVT_KEY_DOWN:
		return key_down(d, evt->key, wm);
	// Touch events are taken and ignored.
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

void popup_set_item(window* win, int item)
{
	popup_data* d = data_of(win);
	if (!d) return;
	// marked only changes the text colour; hover is what popup_finish reports.
	d->marked = item;
	popup_scroll_to(d, item);
}

void popup_scroll_to(popup_data* d, int item)
{
	if (!d) return;
	window* win = d->win;
	window_manager* wm = win->wm;
	int64_t parent_xsize = win->parent ? win->parent->xsize : wm->screen_xsize;
	// Anything past the parent's right edge cannot be seen or clicked: a menu
	// even slightly wider scrolls, so that its last column can be brought in.
	int64_t right_limit = parent_xsize;
	// Scrollable as soon as the window is wider than its parent, or than the screen for a window
	// without a parent.
	d->scrollable = win->xsize > right_limit;
	if (!d->scrollable) {
		d->offset = 0;
		return;
	}
	// A menu that fits keeps offset 0; for -1, an index outside the items or no rows the offset
	// stays as it is.
	if (item < 0 || item >= d->items_count || d->rows <= 0) return;
	// The item's column, capped at the last column for items piled there. Example: rows 10, item
	// 23 is in column 2.
	int c = std::min(item / d->rows, d->columns - 1);
	int64_t x = column_x(d, c);
	int64_t offset = d->offset;
	// The column's right edge is brought to the limit first, then its left edge to 0, so the left
	// edge wins for a column wider than the parent. Example: limit 300, column at 250 wide 100,
	// offset 0: offset becomes 300 - 100 - 250 = -50.
	if (x + offset + d->column_xsize[c] > right_limit) offset = right_limit - d->column_xsize[c] - x;
	if (x + offset < 0) offset = -x;
	d->offset = to_i32(offset);
}

void popup_finish(popup_data* d)
{
	if (!d) return;
	window* win = d->win;
	window_manager* wm = win->wm;
	uint16_t id = win->id;
	// The handler reads the choice from action_result and may remove the menu itself; the menu is
	// closed here only when it is not removed and its id is unchanged.
	win->action_result = d->hover;
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
	if ((win->flags & WIN_FLAG_REMOVED) || win->id != id) return;
	close_menu(win, wm);
}

void popup_clear_items_slot(window_manager* wm)
{
	wm->widgets.popup_items = nullptr;
}

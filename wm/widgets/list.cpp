// The list widget. The user picks a row with the left key (a double click on
// the selected row activates it), opens a row's menu with the right key,
// scrolls with the wheel, the scroll bar or by resting the press near an
// edge, and moves the selection with the arrow and page keys. A list too
// narrow for its scroll bar scrolls by dragging instead. Every choice reaches
// the owner through the action handler with an action code and the selected
// index as the window's action result.
#include "wm/widgets/list.h"
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/widgets.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "base/omem.h"
#include <algorithm>
#include <cstring>

namespace {
list_data* data_of(window* win)
{
	return widget_data_of<list_data>(win, list_handler);
}

int count_of(const list_data* d)
{
	// A null item list counts as empty. The count is capped at INT32_MAX / 2 so that row-index
	// arithmetic stays within int32.
	return d->items ? (int)std::min<uint32_t>(d->items->count, INT32_MAX / 2) : 0;
}

int item_h(const list_data* d)
{
	// Rows are at least 1 pixel tall, so the divisions by the row height can never divide by zero.
	return std::max(d->item_ysize, 1);
}

// Offsets run 0..count x h - window height (0 when all rows fit).
int max_offset(const list_data* d)
{
	// With 10 rows of 20 px and a 150 px window the largest offset is 50; with a 300 px window the
	// result is negative and clamps to 0.
	int64_t m = (int64_t)count_of(d) * item_h(d) - d->window_ysize;
	return (int)std::clamp<int64_t>(m, 0, INT32_MAX);
}

int offset_of(const list_data* d)
{
	return d->items ? d->items->view : 0;
}

void set_offset(list_data* d, int64_t v)
{
	// Every offset written here is clamped to 0..max_offset.
	if (d->items) d->items->view = (int32_t)std::clamp<int64_t>(v, 0, max_offset(d));
}

bool rows_fit(const list_data* d)
{
	return (int64_t)count_of(d) * item_h(d) <= d->window_ysize;
}

bool selection_mode(const list_data* d)
{
	// The pointer selects rows when the scroll bar is shown or when all rows fit; otherwise, as
	// with a list too narrow for its bar, the pointer drags the content.
	return (d->scrollbar && d->scrollbar->visible) || rows_fit(d);
}

void stop_timer(list_data* d, window_manager* wm)
{
	if (d->timer == -1) return;
	remove_timer(d->timer, wm);
	d->timer = -1;
}

void start_timer(list_data* d, bool down, window_manager* wm)
{
	// A turn restarts the run from where the list is, so it does not jump.
	if (d->timer != -1 && (bool)d->down == down) return;
	d->down = down;
	// The timer computes the offset from the elapsed time since start_pos and start_time, so both
	// are reset here to continue from the current view.
	d->start_pos = offset_of(d);
	d->start_time = wm_time_ms(wm);
	// The timer is added only when none is running, so a change of direction keeps using the
	// existing one.
	if (d->timer == -1) d->timer = add_timer(list_autoscroll_timer, d->win, 0, wm);
}

int report(list_data* d, window_manager* wm)
{
	window* win = d->win;
	// The handler is called only when one is set; the event is reported as handled either way.
	win->action_result = d->items ? d->items->selected : -1;
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
	return 1;
}

int scrollbar_action(void* user_data, window* bar, window_manager* wm)
{
	window* win = (window*)user_data;
	list_data* d = data_of(win);
	// Ignores calls for a window that is not a list, for a bar that is not this list's own, and
	// for a list with no items.
	if (!d || d->scrollbar != bar || !d->items) return 0;
	d->items->view = std::max(scrollbar_get_value(bar, wm), 0);
	draw_window(win, wm);
	return 1;
}

void after_create(list_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// A value that no row index takes, so the first click cannot count as a second click on the
	// same row.
	d->last_selected = -999;
	d->item_ysize = wm->list_item_ysize;
	d->window_ysize = win->ysize;
	// Stays set until the first draw; until then list_select_item only records the selection,
	// since visible_rows and window_ysize are not yet known.
	d->not_drawn = 1;
	d->timer = -1;
	d->speed = 60;
	uint8_t options = wm->widgets.next_list_options;
	// Clears the low three creation bits, so the options apply only to this list.
	wm->widgets.next_list_options &= (uint8_t)~0x07;
	// If the allocation fails, items stays null and every path checks for that; close frees the
	// list.
	d->items = (olist*)omem_new(sizeof(olist), "list_handler");
	if (d->items) olist_init(d->items);
	if (options & LIST_OPT_NO_SCROLLBAR) return;
	// The scroll-bar options are set only around this new_window call, so scroll bars created
	// later do not inherit them.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_VERTICAL | SCROLLBAR_OPT_COMPACT;
	window* sb = new_window("scroll", 0, 0, 1, 1, win->color, win, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	if (!sb) return;
	d->scrollbar = sb;
	set_window_action_handler(sb, scrollbar_action, win);
	// Places the bar flush with the right edge, scrollbar_size wide and the full height of the
	// list.
	set_window_controller(sb, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, wm->scrollbar_size);
	set_window_controller(sb, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(sb, CONTROLLER_Y1, wm, 0);
	set_window_controller(sb, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	sb->flags |= WIN_FLAG_HIDDEN;
}

// Shows the scroll bar when the rows do not fit and the list is wide enough.
void update_scrollbar(list_data* d, window_manager* wm)
{
	window* sb = d->scrollbar;
	if (!sb) return;
	// With scrollbar_size 16 the list must be at least 48 px wide to show the bar.
	bool need = !rows_fit(d) && d->win->xsize >= 3 * wm->scrollbar_size;
	if (need) {
		// Regions are recalculated only when the call reports a change.
		if (unhide_window(sb, wm)) recalc_regions(wm);
		int h = item_h(d);
		scrollbar_set_parameters(sb, offset_of(d), max_offset(d), d->window_ysize, h, wm);
	} else if (hide_window_persistently(sb, wm)) {
		recalc_regions(wm);
	}
}

// One row's text: the part before the last tab, with its dimmed parts.
void draw_row_text(list_data* d, const char* text, int len, int x, int y, bool folder, window_manager* wm)
{
	int dir_end = 0;
	int ext_start = len;
	if (d->flags & LIST_FLAG_DIM_DIR)
		for (int i = 0; i < len; i++)
			if (text[i] == '/') dir_end = i + 1;
	// The extension starts at the last '.' after the directory part; since the loop stops above
	// dir_end, a name that starts with a dot has none. Folders get no extension.
	if ((d->flags & LIST_FLAG_DIM_EXT) && !folder)
		for (int i = len - 1; i > dir_end; i--)
			if (text[i] == '.') {
				ext_start = i;
				break;
			}
	if (ext_start <= 0) ext_start = len;
	// "src/a.cpp" gives dir_end 4 and ext_start 5, so it is drawn as "src/" dimmed, "a" at full
	// strength and ".cpp" dimmed.
	int parts[3][2] = { { 0, dir_end }, { dir_end, ext_start }, { ext_start, len } };
	for (int i = 0; i < 3; i++) {
		int from = parts[i][0];
		int n = parts[i][1] - from;
		if (n <= 0) continue;
		wm->cur_transparency = i == 1 ? 255 : 128;
		draw_string_limited(text + from, x, y, n, wm);
		// Each part starts where the previous one ended.
		x += font_string_x_size_n(text + from, n, wm);
	}
	wm->cur_transparency = 255;
}

void draw(list_data* d, window_manager* wm)
{
	window* win = d->win;
	d->not_drawn = 0;
	// The metrics are refreshed from the manager on every draw; the auto-scroll speed becomes 8
	// rows per second.
	d->item_ysize = wm->list_item_ysize;
	int h = item_h(d);
	d->window_ysize = win->ysize;
	d->visible_rows = win->ysize / h;
	d->speed = 8 * h;
	// A selection made before the first draw is centred here, now that visible_rows is known;
	// not_drawn is already cleared, so list_select_item takes its scrolling path.
	if (d->select_pending) {
		d->select_pending = 0;
		if (d->items) list_select_item(win, d->items->selected, 1);
	}
	update_scrollbar(d, wm);
	// With no visible region nothing is painted, but the metrics and the scroll bar are still
	// updated.
	if (!win->reg || win->reg->count == 0) return;
	// The width left of a visible scroll bar is used for right alignment and for the right-hand
	// column.
	int usable = win->xsize - (d->scrollbar && d->scrollbar->visible ? wm->scrollbar_size : 0);
	int count = count_of(d);
	int offset = offset_of(d);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	int line = font_char_y_size(wm);
	// Starts at the first row that is partly in view: offset 50 with h 20 gives row 2 at y -10.
	for (int64_t i = offset / h, y = i * h - offset; y < win->ysize && i < count; i++, y += h) {
		const char* text = olist_get_item((int)i, d->items);
		if (!text) continue;
		// Rows with attribute 1 are folders and are drawn in alternative_color.
		bool folder = olist_get_attr((int)i, d->items) == 1;
		uint32_t color = folder ? wm->alternative_color : wm->color3;
		if (i & 1) draw_frect(0, (int)y, win->xsize, h, draw_blend(wm->color3, win->color, 16), wm);
		if (i == d->items->selected) {
			draw_frect(0, (int)y, win->xsize, h, draw_blend(wm->color1, wm->color2, 32), wm);
			color = wm->color0;
		}
		wm->cur_color = color;
		// Text after the last tab forms a right-hand column. It is drawn at half strength, and
		// only when it fits beside the main text.
		const char* tab = strrchr(text, '\t');
		int len = tab ? (int)(tab - text) : (int)strlen(text);
		int tw = font_string_x_size_n(text, len, wm);
		int ty = (int)y + (h - line) / 2;
		// Text wider than the usable width is shifted left, so that its end stays visible.
		int x = ((d->flags & LIST_FLAG_RIGHT_ALIGN) && tw > usable) ? usable - tw : 0;
		draw_row_text(d, text, len, x, ty, folder, wm);
		if (tab) {
			int rw = font_string_x_size(tab + 1, wm);
			if (tw < usable - rw) {
				wm->cur_transparency = 128;
				draw_string(tab + 1, usable - rw, ty, wm);
				wm->cur_transparency = 255;
			}
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

void follow_pointer(list_data* d, int y)
{
	if (rows_fit(d)) {
		set_offset(d, 0);
		return;
	}
	// The content moves with the pointer: dragging 30 px down from the press lowers the offset by
	// 30.
	set_offset(d, (int64_t)d->scroll_at_press - ((int64_t)y - d->press_y));
}

int pointer(wm_event* evt, list_data* d, window_manager* wm)
{
	window* win = d->win;
	olist* l = d->items;
	if (!l) return 1;
	int h = item_h(d);
	// A new press begins only when none is in progress; the wheel moves one row per step and does
	// not start a press.
	if (evt->type == EVT_MOUSE_DOWN && d->press == 0) {
		if (evt->key & MOUSE_BUTTON_LEFT) {
			d->double_click = 0;
			d->press = 1;
			d->press_y = evt->y;
			d->scroll_at_press = l->view;
		} else if (evt->key & MOUSE_BUTTON_RIGHT) {
			d->press = 2;
		} else if (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
			int64_t step = (evt->key & MOUSE_BUTTON_SCROLLUP) ? -h : h;
			set_offset(d, (int64_t)l->view + step);
			draw_window(win, wm);
			return 1;
		}
	}
	int64_t pos = (int64_t)evt->y + l->view;
	// The row under the pointer; a negative position gives -1, which no row matches.
	int64_t index = pos >= 0 ? pos / h : -1;
	int count = count_of(d);
	int before = l->selected;
	bool selecting = selection_mode(d);
	bool left_press = evt->type == EVT_MOUSE_DOWN && (evt->key & MOUSE_BUTTON_LEFT) && d->press == 1;
	bool left_move = evt->type == EVT_MOUSE_MOVE && d->press == 1;
	if (left_press) {
		if (index >= 0 && index < count) l->selected = (int32_t)index;
		if (!selecting) follow_pointer(d, evt->y);
		// A double click is armed only when the press lands on the row that was selected after the
		// previous pointer event.
		if ((evt->flags & EVT_FLAG_DOUBLE_CLICK) && l->selected == d->last_selected) d->double_click = 1;
	} else if (left_move) {
		if (selecting) {
			// While dragging, a pointer beyond either end selects the first or the last row.
			if (count > 0) l->selected = (int32_t)std::clamp<int64_t>(index, 0, count - 1);
		} else {
			follow_pointer(d, evt->y);
		}
	} else if (evt->type == EVT_MOUSE_DOWN && (evt->key & MOUSE_BUTTON_RIGHT) && d->press == 2) {
		if (index >= 0 && index < count) l->selected = (int32_t)index;
	}
	// Auto-scroll starts when the selection changes within one row of the top or bottom edge, and
	// stops when such a change happens elsewhere.
	if ((left_press || left_move) && selecting && l->selected != before) {
		if (evt->y < h) start_timer(d, false, wm);
		else if (evt->y >= d->window_ysize - h) start_timer(d, true, wm);
		else stop_timer(d, wm);
	}
	d->last_selected = l->selected;
	draw_window(win, wm);
	return 1;
}

int mouse_up(wm_event* evt, list_data* d, window_manager* wm)
{
	// Only the release of the button that started the press counts; any other release is left
	// unhandled.
	int key = d->press == 1 ? MOUSE_BUTTON_LEFT : d->press == 2 ? MOUSE_BUTTON_RIGHT : 0;
	if (!key || !(evt->key & key)) return 0;
	d->press = 0;
	stop_timer(d, wm);
	// Reported as a double click only when it was armed at the press and the release also carries
	// the double-click flag.
	if (d->double_click && (evt->flags & EVT_FLAG_DOUBLE_CLICK)) d->action = LIST_ACTION_DOUBLE_CLICK;
	else d->action = key == MOUSE_BUTTON_LEFT ? LIST_ACTION_CLICK : LIST_ACTION_RIGHT_CLICK;
	d->double_click = 0;
	return report(d, wm);
}

// Up (dir -1) or down (+1) by n rows, keeping the selected row in view.
void move_selection(list_data* d, int dir, int n, window_manager* wm)
{
	olist* l = d->items;
	int count = count_of(d);
	if (!l || count == 0) return;
	int h = item_h(d);
	// Example: selected 5, one row down, h 20, view 0, window 120 gives s 6; (6+1)*20 - 0 = 140 is
	// more than 120, so the view becomes 20.
	int64_t s = (int64_t)l->selected + (int64_t)dir * n;
	if (dir < 0) {
		s = std::clamp<int64_t>(s, 0, count - 1);
		// Moving up scrolls just far enough to bring the row's top to the top of the window.
		if (s * h < l->view) l->view = (int32_t)(s * h);
	} else {
		s = std::clamp<int64_t>(s, 0, count - 1);
		if ((s + 1) * h - l->view > d->window_ysize) l->view = (int32_t)std::max<int64_t>((s + 1) * h - d->window_ysize, 0);
	}
	l->selected = (int32_t)s;
	draw_window(d->win, wm);
}

int key_down(wm_event* evt, list_data* d, window_manager* wm)
{
	d->action = LIST_ACTION_KEY;
	// Any modifier makes the key count as handled, with no action reported.
	if (evt->flags & EVT_FLAG_MODS) return 1;
	switch (evt->key) {
	case 27:
		// Each LIST_FLAG_NO_ flag leaves its keys unhandled (0), so they pass on without a report.
		if (d->flags & LIST_FLAG_NO_ESCAPE) return 0;
		d->action = LIST_ACTION_ESCAPE;
		break;
	case 13:
	case 32:
	case 143:
		if (d->flags & LIST_FLAG_NO_ACTIVATE) return 0;
		d->action = LIST_ACTION_ACTIVATE;
		break;
	case 8:
	case 142:
		if (d->flags & LIST_FLAG_NO_GO_UP) return 0;
		d->action = LIST_ACTION_GO_UP;
		break;
	case 140:
	case 148:
		d->action = LIST_ACTION_MOVE;
		// Keys 148 and 149 move by visible_rows (at least 1); 140 and 141 move by one row.
		move_selection(d, -1, evt->key == 148 ? std::max(d->visible_rows, 1) : 1, wm);
		break;
	case 141:
	case 149:
		d->action = LIST_ACTION_MOVE;
		move_selection(d, 1, evt->key == 149 ? std::max(d->visible_rows, 1) : 1, wm);
		break;
	// Any other key is left unhandled and nothing is reported.
	default: return 0;
	}
	return report(d, wm);
}

void close(list_data* d, window_manager* wm)
{
	// The timer is removed before the items are freed.
	stop_timer(d, wm);
	if (d->items) {
		olist_deinit(d->items);
		d->items = (olist*)omem_free(d->items);
	}
}
}

int list_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(list_data);
	list_data* d = (list_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		close(d, wm);
		return 1;
	case EVT_DRAW:
		draw(d, wm);
		return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		return pointer(evt, d, wm);
	case EVT_MOUSE_UP:
		return mouse_up(evt, d, wm);
	case EVT_UNFOCUS:
		// Losing the focus ends the press and the auto-scroll without reporting; 0 leaves the
		// event unhandled.
		d->press = 0;
		stop_timer(d, wm);
		return 0;
	case EVT_KEY_DOWN:
		return key_down(evt, d, wm);
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

void list_autoscroll_timer(void* user_data, wm_timer* timer, window_manager* wm)
{
	window* win = (window*)user_data;
	list_data* d = data_of(win);
	// A timer that no longer matches the list's id, or whose window is not a list, removes itself.
	if (!d || d->timer != timer->id || !d->items) {
		remove_timer(timer->id, wm);
		return;
	}
	uint32_t now = wm_time_ms(wm);
	// The unsigned subtraction still gives the elapsed time after the millisecond clock wraps.
	// Example: speed 160 and 500 ms give 80 px.
	int64_t moved = (int64_t)(uint32_t)(now - d->start_time) * d->speed / 1000;
	int64_t off = d->down ? (int64_t)d->start_pos + moved : (int64_t)d->start_pos - moved;
	int end = max_offset(d);
	if (off < 0) off = 0;
	// At the bottom the start point is moved to the end, so that the offset stays there until the
	// direction changes.
	if (off > end) {
		off = end;
		d->start_pos = end;
		d->start_time = now;
	}
	d->items->view = (int32_t)off;
	draw_window(win, wm);
}

olist* list_get_items(window* win)
{
	list_data* d = data_of(win);
	return d ? d->items : nullptr;
}

int list_get_action(window* win, window_manager*)
{
	list_data* d = data_of(win);
	return d ? d->action : 0;
}

int list_get_selected(window* win)
{
	list_data* d = data_of(win);
	return d && d->items ? d->items->selected : -1;
}

int list_is_pressed(window* win)
{
	list_data* d = data_of(win);
	return d ? d->press : 0;
}

void list_set_flags(window* win, uint32_t flags)
{
	if (list_data* d = data_of(win)) d->flags = flags;
}

void list_select_item(window* win, int index, int scroll)
{
	list_data* d = data_of(win);
	// An out-of-range index is ignored.
	if (!d || !d->items || index < 0 || index >= count_of(d)) return;
	d->items->selected = index;
	if (d->not_drawn) {
		d->select_pending = 1;
		return;
	}
	if (!scroll) return;
	int64_t h = item_h(d);
	// Centres the row: h 20, 6 visible rows and index 10 give 10 + 200 - 60 = 150, and row 10
	// (200..220) sits around the middle of a 120 px window at 150..270.
	int64_t off = h / 2 + (int64_t)index * h - h * d->visible_rows / 2;
	// If the window would reach past the last row, the offset is pulled back to the end: with 12
	// rows, (150+120)/20 = 13 gives 240 - 120 = 120.
	if ((off + d->window_ysize) / h >= count_of(d)) off = (int64_t)count_of(d) * h - d->window_ysize;
	if (off < 0) off = 0;
	d->items->view = (int32_t)std::min<int64_t>(off, INT32_MAX);
}

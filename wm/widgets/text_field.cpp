// The text field. The text is kept as NUL-terminated UTF-32 code points so
// the cursor is a plain index; the UTF-8 form is rebuilt for every reader.
// Buffers are sized from the text itself, and a text never grows past
// TEXT_MAX_CHARS code points, so pixel sums stay far inside 32 bits.
//
// Handlers that call out (action handlers, focus changes, the on-screen
// keyboard's modal loop) may remove the field: after such a call only a
// record that still has the field's id is touched.
#include "wm/widgets/text_field.h"
#include "wm/widgets/keyboard.h"
#include "wm/widgets/widgets.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/ostring.h"
#include "base/osys.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// reserve uses this as its floor, so even the reserve(d, 0) at creation gets a block for 31 code
// points and the terminator.
const int32_t INITIAL_CHARS = 32;              // a zeroed 128-byte block
// Capacity grows in steps of this many code points. A need of 40 units rounds up to 48.
const int32_t GROW_CHARS = 16;
// decode cuts its input at this count, and reserve refuses any total above it.
const int32_t TEXT_MAX_CHARS = 1 << 20;        // longer texts are cut there
const int64_t PASTE_MAX_BYTES = 4 << 20;       // a larger clipboard file is not pasted
const uint32_t SCROLL_INTERVAL_TICKS = 2500;   // 50 ms
const uint32_t PREVIEW_COVER_OPACITY = 160;

// A null result means the window is not a text field with data, and every public entry point
// returns early on it.
text_data* data_of(window* win)
{
	return widget_data_of<text_data>(win, text_handler);
}

// A call out can remove the window or reuse its record. An id read before the call tells whether
// the record still belongs to the same field.
bool alive(window* win, uint16_t id)
{
	return !(win->flags & WIN_FLAG_REMOVED) && win->id == id;
}

// A font index out of range falls back to font 0 rather than reading past wm->fonts.
const wm_font* font_of(const window* win, window_manager* wm)
{
	return &wm->fonts[win->font < WM_FONTS ? win->font : 0];
}

int char_w(const text_data* d, uint32_t c, window_manager* wm)
{
	return text_pen_advance(font_of(d->win, wm), font_glyph(c), d->scale, wm);
}

// Counts up to the terminator. A field with no buffer has length 0.
int32_t text_len(const text_data* d)
{
	int32_t n = 0;
	while (d->text && d->text[n]) n++;
	return n;
}

// Room for `chars` code points and the terminator.
bool reserve(text_data* d, int64_t chars)
{
	// The limit is checked against the code points alone; the terminator is added next.
	if (chars > TEXT_MAX_CHARS) return false;
	int64_t need = chars + 1;
	// A buffer that already fits is kept. A null buffer always allocates.
	if (d->text && need <= d->text_capacity) return true;
	// Rounds the need up to a multiple of GROW_CHARS, with INITIAL_CHARS as the minimum. A need of
	// 33 gives (33+15)/16*16 = 48, and a need of 5 gives 32.
	int64_t cap = std::max<int64_t>(INITIAL_CHARS, (need + GROW_CHARS - 1) / GROW_CHARS * GROW_CHARS);
	// Growing keeps the old content through omem_resize. The first block is zeroed, so a new field
	// reads as an empty string.
	uint32_t* t = d->text ? (uint32_t*)omem_resize(d->text, (size_t)cap * 4)
						  : (uint32_t*)omem_znew((size_t)cap * 4, "text_handler");
	// On failure the old buffer and capacity stay as they were, and the caller drops the edit.
	if (!t) return false;
	d->text = t;
	d->text_capacity = (int32_t)cap;
	return true;
}

// Code points of a UTF-8 text, at most TEXT_MAX_CHARS: a new block or null.
uint32_t* decode(const char* text, int32_t* count)
{
	size_t bytes = strlen(text);
	// Each UTF-8 byte yields at most one code point, so bytes + 1 units hold the result. The count
	// passed to utf8_to_utf32 is what cuts long input at TEXT_MAX_CHARS.
	size_t units = std::min<size_t>(bytes, TEXT_MAX_CHARS) + 1;
	uint32_t* u = (uint32_t*)omem_new(units * 4, "text_handler");
	if (!u) return nullptr;
	utf8_to_utf32(u, (int)units, text);
	// The count comes from the terminator, not from the byte count, because multibyte sequences
	// decode to fewer code points.
	int32_t n = 0;
	while (u[n]) n++;
	*count = n;
	return u;
}

void measure(text_data* d, window_manager* wm)
{
	int64_t w = 0;
	// Advances are summed in 64 bits and capped at INT32_MAX. The margin is the advance of code
	// point 0x10; it serves as the auto-scroll step and the right-hand gap.
	for (int32_t i = 0; d->text && d->text[i]; i++) w += char_w(d, d->text[i], wm);
	d->text_xsize = (int32_t)std::min<int64_t>(w, INT32_MAX);
	d->margin = char_w(d, 0x10, wm);
}

int usable_width(const text_data* d)
{
	// This can go negative on a narrow field with visible buttons.
	return d->win->xsize - d->buttons_xsize - d->margin;
}

void call_action(text_data* d, int code, window_manager* wm)
{
	window* win = d->win;
	// The code is stored before the call so the handler can read it through text_get_action. The
	// handler may remove the field, so callers check alive afterwards.
	d->action = code;
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

void report_if_asked(text_data* d, window_manager* wm)
{
	if (d->flags & TEXT_FLAG_REPORT_CHANGES) call_action(d, TEXT_ACTION_CHANGE, wm);
}

void edited(text_data* d, window_manager* wm)
{
	// The next draw re-measures and brings the cursor into view. The change is reported only when
	// the field asks for every change.
	d->state |= TEXT_STATE_EDITING | TEXT_STATE_MEASURE | TEXT_STATE_SCROLL_TO_CURSOR;
	draw_window(d->win, wm);
	report_if_asked(d, wm);
}

// Inserts code points at the cursor; false when nothing fits.
bool insert_units(text_data* d, const uint32_t* u, int32_t n)
{
	int32_t len = text_len(d);
	// A count of zero or less, or a total that would pass TEXT_MAX_CHARS, inserts nothing.
	if (n <= 0 || !reserve(d, (int64_t)len + n)) return false;
	int32_t at = std::clamp(d->cursor, 0, len);
	// Moves the tail and its terminator n units right. With len 5 and at 2, that is 4 units.
	memmove(d->text + at + n, d->text + at, (size_t)(len - at + 1) * 4);
	memcpy(d->text + at, u, (size_t)n * 4);
	d->cursor = at + n;
	return true;
}

bool insert_utf8(text_data* d, const char* text)
{
	int32_t n = 0;
	uint32_t* u = decode(text, &n);
	if (!u) return false;
	bool ok = insert_units(d, u, n);
	omem_free(u);
	return ok;
}

void delete_at(text_data* d, int32_t at)
{
	int32_t len = text_len(d);
	// Shifts the tail and the terminator one unit left over position at. Every caller checks at <
	// len first.
	memmove(d->text + at, d->text + at + 1, (size_t)(len - at) * 4);
}

void set_text(text_data* d, const char* text, window_manager* wm)
{
	int32_t n = 0;
	// A null text sets the empty string.
	uint32_t* u = decode(text ? text : "", &n);
	if (!u) return;
	// If the buffer cannot grow, the old text stays, but the field is still re-measured and
	// redrawn.
	if (reserve(d, n)) {
		memcpy(d->text, u, (size_t)(n + 1) * 4);
		if (d->cursor > n) d->cursor = n;
		if (d->cursor < 0) d->cursor = 0;
	}
	omem_free(u);
	// A text set from code hides the clear button until a press or a focus on the field allows it
	// again.
	d->state &= (uint8_t)~TEXT_STATE_CLEAR_ALLOWED;
	d->state |= TEXT_STATE_MEASURE;
	draw_window(d->win, wm);
}

char* get_text(text_data* d)
{
	int64_t bytes = 1;
	for (int32_t i = 0; d->text && d->text[i]; i++) {
		uint32_t c = d->text[i];
		// UTF-8 length of each code point: 1 byte below 0x80, 2 below 0x800, 3 up to 0xFFFF, 4
		// above. For example, 'a' and U+00E9 plus the terminator need 4 bytes.
		bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c <= 0xFFFF ? 3 : 4;
	}
	char* s = (char*)omem_new((size_t)bytes, "text_get_text");
	if (!s) return d->utf8;   // the previous form stays readable
	utf32_to_utf8(s, (int)bytes, d->text);
	// The new string replaces d->utf8, so any pointer returned earlier is freed here. Callers must
	// not keep it across calls.
	omem_free(d->utf8);
	d->utf8 = s;
	return s;
}

int32_t clamp_value(const text_data* d, int64_t v)
{
	// min applies first and then max, so with min above max the result is max. The last clamp only
	// narrows to 32 bits.
	if (v < d->min) v = d->min;
	if (v > d->max) v = d->max;
	return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

void step_value(text_data* d, int64_t delta, window_manager* wm)
{
	window* win = d->win;
	// The delta is added in 64 bits so a step at the int32 limits cannot wrap. The change is
	// reported even when the clamp leaves the value as it was.
	int64_t v = (int64_t)text_get_value(win, wm) + delta;
	text_set_value(win, (int)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX), wm);
	draw_window(win, wm);
	call_action(d, TEXT_ACTION_CHANGE, wm);
}

// The US keyboard's character for a key typed with Shift.
uint32_t shifted(uint32_t c)
{
	static const char from[] = "',-./0123456789;=[\\]`";
	static const char to[] = "\"<_>?)!@#$%^&*(:+{|}~";
	// Lowercase letters drop by 32, so 'a' (97) becomes 'A' (65). Other characters are looked up
	// by position in from and replaced from the same position in to. Characters in neither set
	// come back unchanged.
	if (c >= 'a' && c <= 'z') return c - 32;
	for (int i = 0; from[i]; i++)
		if ((uint32_t)(uint8_t)from[i] == c) return (uint8_t)to[i];
	return c;
}

window* make_button(const char* name, text_data* d, uint32_t button_flags, window_action_handler action,
	window_manager* wm)
{
	window* win = d->win;
	// Set just before new_window so the flags apply to this button.
	wm->widgets.next_button_flags = button_flags;
	window* b = new_window(name, 0, 0, 1, 1, win->color, win, button_handler, wm);
	if (!b) return nullptr;
	// The button spans the field's full height. Its x and width are set later by place_buttons,
	// and its action gets the text_data as user data.
	set_window_controller(b, CONTROLLER_Y1, wm, 0);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	button_data* bd = (button_data*)b->data;
	if (bd) {
		bd->text_opacity = 150;
		bd->text_color = wm->color2;
	}
	set_window_action_handler(b, action, d);
	return b;
}

void after_create(text_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->scale = 256;
	d->step = 1;
	d->text_color = wm->color3;
	// Creation options come from wm->widgets.next_*. They are reset below so they apply to this
	// field only.
	d->numeric = wm->widgets.next_text_numeric;
	d->min = wm->widgets.next_text_min;
	d->max = wm->widgets.next_text_max;
	// Bit 1 of next_text_options means empty when zero, and bit 2 of next_widget_options means
	// read-only. Only these two bits are cleared afterwards.
	if (wm->widgets.next_text_options & 1) d->state |= TEXT_STATE_EMPTY_WHEN_ZERO;
	if (wm->widgets.next_widget_options & 2) d->state |= TEXT_STATE_READ_ONLY;
	wm->widgets.next_text_numeric = 0;
	wm->widgets.next_text_min = 0;
	wm->widgets.next_text_max = 0;
	wm->widgets.next_text_options &= (uint8_t)~1u;
	wm->widgets.next_widget_options &= (uint8_t)~2u;
	// Allocates the first block, so d->text is non-null once this succeeds.
	reserve(d, 0);
	d->state |= TEXT_STATE_MEASURE;
	// Numeric fields get auto-repeating - and + buttons. Other fields get an "x" button that
	// starts hidden.
	if (d->numeric) {
		d->minus_button = make_button("-", d, BUTTON_FLAG_AUTOREPEAT | BUTTON_FLAG_NO_FRAME, text_minus_action, wm);
		d->plus_button = make_button("+", d, BUTTON_FLAG_AUTOREPEAT | BUTTON_FLAG_NO_FRAME, text_plus_action, wm);
	} else {
		d->clear_button = make_button("x", d, BUTTON_FLAG_NO_FRAME, text_clear_action, wm);
		if (d->clear_button) d->clear_button->flags |= WIN_FLAG_HIDDEN;
	}
	// Asks for a layout event so place_buttons runs once the field has its size.
	win->flags |= WIN_FLAG_AFTER_LAYOUT;
}

bool clear_button_wanted(const text_data* d)
{
	// "x" shows only for an editable, non-empty field that a press or focus has touched since the
	// last set_text.
	return !(d->state & TEXT_STATE_READ_ONLY) && (d->state & TEXT_STATE_CLEAR_ALLOWED) && d->text && d->text[0];
}

// Shows or hides "x" by the rule; true when its visibility changed.
bool update_clear_button(text_data* d, window_manager* wm)
{
	window* b = d->clear_button;
	if (!b) return false;
	bool changed = clear_button_wanted(d) ? unhide_window(b, wm) : hide_window_persistently(b, wm);
	// buttons_xsize follows the button's actual visibility, so usable_width stays right after a
	// hide.
	d->buttons_xsize = (b->flags & WIN_FLAG_HIDDEN) ? 0 : b->xsize;
	return changed;
}

bool set_box(window* b, int x, int xsize)
{
	bool changed = b->x != x || b->xsize != xsize;
	b->x = (int16_t)x;
	b->xsize = (int16_t)xsize;
	return changed;
}

// Button placement from the right edge; true when a button moved or its
// visibility changed. Runs after layout, when shown and before drawing, as a
// field placed without placement programs gets no layout event.
bool place_buttons(text_data* d, window_manager* wm)
{
	window* win = d->win;
	// A button's width is 235/256 of the field height, capped at wm->scrollbar_size. A 20 px field
	// with a 24 px bar size gives 18.
	int u = std::max(0, std::min(win->ysize * 235 / 256, wm->scrollbar_size));
	bool changed = false;
	if (d->plus_button && d->minus_button) {
		changed |= set_box(d->plus_button, win->xsize - u, u);
		changed |= set_box(d->minus_button, win->xsize - 2 * u, u);
		// The pair shows only if it leaves more than one scrollbar width for the text. With u 18
		// and a bar size of 24, the field must be wider than 60.
		if (2 * u < win->xsize - wm->scrollbar_size) {
			changed |= unhide_window(d->minus_button, wm) != 0;
			changed |= unhide_window(d->plus_button, wm) != 0;
			d->buttons_xsize = 2 * u;
		} else {
			changed |= hide_window_persistently(d->minus_button, wm) != 0;
			changed |= hide_window_persistently(d->plus_button, wm) != 0;
			d->buttons_xsize = 0;
			d->state &= (uint8_t)~TEXT_STATE_CLEAR_ALLOWED;
		}
	}
	if (d->clear_button) {
		// "x" takes the rightmost slot, where + would be.
		changed |= set_box(d->clear_button, win->xsize - u, u);
		changed |= update_clear_button(d, wm);
	}
	// A move changes the usable width, so the next draw re-measures.
	if (changed) d->state |= TEXT_STATE_MEASURE;
	return changed;
}

// One pass of drawing; gives the cursor cell's x and width (0 when none).
void draw_pass(text_data* d, int* cursor_x, int* cursor_w, window_manager* wm)
{
	window* win = d->win;
	const wm_font* f = font_of(win, wm);
	int line_h = text_line_height(f, d->scale, wm);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	int x = 0;
	// Read-only text wider than the field is right-aligned, so its end stays visible.
	if ((d->state & TEXT_STATE_READ_ONLY) && d->text_xsize >= win->xsize - 1) x = win->xsize - d->text_xsize - 1;
	x += d->offset;
	// With a caption, the text sits in the lower half and the caption is drawn above it.
	int y = d->caption ? win->ysize / 2 : (win->ysize - line_h) / 2;
	uint32_t color = d->caption ? wm->color2 : d->text_color;
	bool focused = d->state & TEXT_STATE_FOCUSED;
	int32_t len = text_len(d);
	*cursor_w = 0;
	*cursor_x = 0;
	// The loop runs one past the end, so a cursor after the last character gets a cell as wide as
	// a space.
	for (int32_t i = 0; i <= len; i++) {
		// Stops past the right edge, but only after the cursor cell has been found.
		if (x >= win->xsize && i > d->cursor) break;
		uint32_t c = i < len ? d->text[i] : ' ';
		int w = char_w(d, c, wm);
		if (i == d->cursor) {
			*cursor_x = x;
			*cursor_w = w;
			// While focused, the cursor is a block in a half-and-half blend of the text and
			// background colors.
			if (focused) draw_frect(x, y, w, line_h, draw_blend(d->text_color, win->color, 128), wm);
		}
		if (i < len && x + w > 0 && x < win->xsize) {
			wm->cur_color = color;
			draw_char(c, x, y, wm);
		}
		x += w;
	}
	// An empty, unfocused field shows "..." in place of text.
	if (len == 0 && !focused) {
		wm->cur_color = color;
		draw_string("...", 0, y, wm);
	}
	if (d->caption) {
		wm->cur_color = d->text_color;
		draw_string(d->caption, 0, win->ysize / 2 - line_h, wm);
	}
}

void draw(text_data* d, window_manager* wm)
{
	window* win = d->win;
	// Placing the buttons can change regions, and those are recalculated before drawing.
	if (place_buttons(d, wm)) recalc_regions(wm);
	wbd_lock(win);
	wm->cur_text_scale = d->scale;
	if (d->state & TEXT_STATE_MEASURE) {
		measure(d, wm);
		// Text that fits is always shown from its start.
		if (d->text_xsize < usable_width(d)) d->offset = 0;
		d->state &= (uint8_t)~TEXT_STATE_MEASURE;
	}
	int cx = 0, cw = 0;
	draw_pass(d, &cx, &cw, wm);
	// The first pass supplies the cursor position. A second pass runs only if scrolling changes
	// the offset.
	if ((d->state & TEXT_STATE_SCROLL_TO_CURSOR) && cw > 0) {
		d->state &= (uint8_t)~TEXT_STATE_SCROLL_TO_CURSOR;
		int n = usable_width(d);
		int64_t offset = d->offset;
		// With a usable width of 100 and the cursor cell at 95 with width 10, the offset drops by
		// 5. A cell at -8 raises the offset by 8. The offset never goes above 0.
		if (cx < 0) offset -= cx;
		else if (cx + cw > n) offset -= cx + cw - n;
		offset = std::min<int64_t>(offset, 0);
		if (offset != d->offset) {
			d->offset = (int32_t)std::max<int64_t>(offset, INT32_MIN);
			draw_pass(d, &cx, &cw, wm);
		}
	}
	// A key preview covers the field with a translucent panel and one centred glyph. It is then
	// cleared, so it lasts for one draw.
	if (d->preview) {
		wm->cur_transparency = PREVIEW_COVER_OPACITY;
		draw_frect(0, 0, win->xsize, win->ysize, wm->color0, wm);
		wm->cur_transparency = 255;
		wm->cur_color = wm->color3;
		const wm_font* f = font_of(win, wm);
		int w = text_pen_advance(f, font_glyph(d->preview), d->scale, wm);
		int h = text_line_height(f, d->scale, wm);
		draw_char(d->preview, (win->xsize - w) / 2, (win->ysize - h) / 2, wm);
		d->preview = 0;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// Picks the character whose cell holds px. A px right of the text, within one field width, puts
// the cursor at the end. A press left of the text keeps the cursor where it is.
void place_cursor(text_data* d, int px)
{
	int32_t len = text_len(d);
	int x = d->offset;
	for (int32_t i = 0; i < len; i++) {
		int w = char_w(d, d->text[i], d->win->wm);
		if (px >= x && px < x + w) {
			d->cursor = i;
			return;
		}
		x += w;
	}
	if (px >= x && px < x + d->win->xsize) d->cursor = len;
}

void auto_scroll(text_data* d, wm_event* evt, window_manager* wm)
{
	window* win = d->win;
	// The unsigned difference keeps the interval check right when the tick counter wraps.
	if ((uint32_t)(evt->time - d->last_scroll_time) < SCROLL_INTERVAL_TICKS) return;
	int m = d->margin;
	int p = evt->x;
	int64_t offset = d->offset;
	// A pointer past the usable right edge scrolls one margin left, and a pointer left of the
	// margin scrolls one margin right. Anywhere else nothing scrolls.
	if (p > win->xsize - d->buttons_xsize - m) offset += p < m ? m : -m;
	else if (p < m) offset += m;
	else return;
	d->last_scroll_time = evt->time;
	// The lowest offset puts the end of the text at the usable right edge. A text that fits gives
	// 0, so it cannot scroll.
	int64_t lowest = std::min<int64_t>(0, (int64_t)usable_width(d) - d->text_xsize);
	d->offset = (int32_t)std::clamp<int64_t>(offset, lowest, 0);
	draw_window(win, wm);
}

int pointer(wm_event* evt, text_data* d, window_manager* wm)
{
	window* win = d->win;
	if (d->state & TEXT_STATE_READ_ONLY) return 1;
	// On numeric fields the wheel steps the value by step: up adds and down subtracts.
	if (d->numeric && evt->type == EVT_MOUSE_DOWN && (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN))) {
		step_value(d, (evt->key & MOUSE_BUTTON_SCROLLUP) ? (int64_t)d->step : -(int64_t)d->step, wm);
		return 1;
	}
	if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
	if (evt->type == EVT_MOUSE_DOWN) {
		// The focus holder from before the press is kept so finish can give focus back. A press on
		// the field itself does not overwrite it.
		window_ref prev = prev_focus_ref(wm);
		if (prev.win != win) d->prev_focus = prev;
	}
	d->state |= TEXT_STATE_FOCUSED | TEXT_STATE_CLEAR_ALLOWED;
	// Re-measured here so auto_scroll clamps against the current text width.
	measure(d, wm);
	place_cursor(d, evt->x);
	if (evt->type == EVT_MOUSE_MOVE) auto_scroll(d, evt, wm);
	draw_window(win, wm);
	return 1;
}

int mouse_up(wm_event* evt, text_data* d, window_manager* wm)
{
	// Releasing the left button over a focused, editable field opens the on-screen keyboard, if
	// the manager shows one and the field has not set TEXT_FLAG_NO_KEYBOARD.
	if ((evt->key & MOUSE_BUTTON_LEFT) && (d->state & TEXT_STATE_FOCUSED) && !(d->state & TEXT_STATE_READ_ONLY) &&
		!(d->flags & TEXT_FLAG_NO_KEYBOARD) && wm->show_virtual_keyboard)
		keyboard_open(d->win, nullptr, wm);
	return 1;
}

void paste(text_data* d, window_manager* wm)
{
	// The clipboard holds a file name. The file is read whole and NUL-terminated at the bytes
	// actually read, then inserted at the cursor.
	char* name = oclipboard_paste(wm);
	if (!name) return;
	char* buf = nullptr;
	int f = ofs_open(name, "rb");
	if (f) {
		int64_t size = ofs_bytes_left(f);
		// Empty files and files over PASTE_MAX_BYTES are skipped.
		if (size > 0 && size <= PASTE_MAX_BYTES) {
			buf = (char*)omem_new((size_t)size + 1, "text_handler");
			if (buf) buf[ofs_read(buf, 1, (size_t)size, f)] = 0;
		}
		ofs_close(f);
	}
	omem_free(name);
	if (!buf) return;
	bool ok = insert_utf8(d, buf);
	omem_free(buf);
	if (!ok) return;
	d->state |= TEXT_STATE_EDITING | TEXT_STATE_MEASURE | TEXT_STATE_SCROLL_TO_CURSOR;
	draw_window(d->win, wm);
	report_if_asked(d, wm);
}

// The next (forward) or previous text field among the siblings that is not
// read-only, in reading order: rows by y, then x.
window* neighbour_field(window* win, bool forward)
{
	window* parent = win->parent;
	if (!parent) return nullptr;
	// Rows by y, then x. Among the fields at y 0 x 10, y 0 x 50 and y 20 x 0, forward from the
	// first gives the second and forward from the second gives the third.
	auto before = [](const window* a, const window* b) { return a->y != b->y ? a->y < b->y : a->x < b->x; };
	window* best = nullptr;
	for (int32_t i = 0; i < parent->children_count; i++) {
		window* c = parent->children[i];
		text_data* cd = data_of(c);
		if (c == win || !cd || (cd->state & TEXT_STATE_READ_ONLY) || !c->visible) continue;
		if (forward ? !before(win, c) : !before(c, win)) continue;
		// Keeps the closest candidate strictly on the requested side of win.
		if (!best || (forward ? before(c, best) : before(best, c))) best = c;
	}
	return best;
}

// Enter, Escape and Tab: editing ends and the focus goes back.
void finish(text_data* d, window_manager* wm)
{
	d->state &= (uint8_t)~(TEXT_STATE_FOCUSED | TEXT_STATE_EDITING);
	window* win = d->win;
	uint16_t id = win->id;
	// Refocusing can remove this field, so the redraw happens only if its id still matches.
	widget_refocus(d->prev_focus, wm);
	if (alive(win, id)) draw_window(win, wm);
}

int key_down(wm_event* evt, text_data* d, window_manager* wm)
{
	window* win = d->win;
	if (!(d->state & TEXT_STATE_FOCUSED) || (d->state & TEXT_STATE_READ_ONLY)) return 0;
	uint32_t key = evt->key;
	// Keys above 161 are left unhandled.
	if (key > 161) return 0;
	bool shift = evt->flags & EVT_FLAG_SHIFT;
	bool ctrl = evt->flags & EVT_FLAG_CTRL;
	uint16_t id = win->id;
	// With Ctrl held, only c copies and v pastes; any other Ctrl key is left unhandled.
	if (ctrl) {
		if (key == 'c') text_copy(win);
		else if (key == 'v') paste(d, wm);
		else return 0;
		return 1;
	}
	int32_t len = text_len(d);
	// A cursor set before this call could be stale, so it is clamped before any edit.
	d->cursor = std::clamp(d->cursor, 0, len);
	switch (key) {
	// Key 144 pastes only with Shift held.
	case 144:
		if (!shift) return 0;
		paste(d, wm);
		return 1;
	// Key 145 with Shift cuts the whole text. Without Shift it deletes the character under the
	// cursor.
	case 145:
		if (shift) {
			text_cut(win);
			if (alive(win, id)) edited(d, wm);
			return 1;
		}
		if (d->cursor < len) {
			delete_at(d, d->cursor);
			edited(d, wm);
		}
		return 1;
	// Deletes the character before the cursor and moves the cursor onto its place.
	case 8:
		if (d->cursor > 0) {
			d->cursor--;
			delete_at(d, d->cursor);
			edited(d, wm);
		}
		return 1;
	case 9: {
		// The neighbour is found and its id kept before finish. It gets focus only if it survived
		// the refocus and the action handler.
		window* next = neighbour_field(win, !shift);
		if (!next) return 1;
		uint16_t next_id = next->id;
		finish(d, wm);
		if (!alive(win, id)) return 1;
		call_action(d, TEXT_ACTION_TAB, wm);
		if (alive(next, next_id)) set_focus_window(next, wm);
		return 1;
	}
	case 13:
		finish(d, wm);
		if (alive(win, id)) call_action(d, TEXT_ACTION_ENTER, wm);
		return 1;
	case 27:
		finish(d, wm);
		if (!alive(win, id)) return 1;
		// The escape code is stored in every case, but the handler is called only with
		// TEXT_FLAG_ESCAPE_REPORTS.
		d->action = TEXT_ACTION_ESCAPE;
		if (d->flags & TEXT_FLAG_ESCAPE_REPORTS) call_action(d, TEXT_ACTION_ESCAPE, wm);
		return 1;
	case 142:
	case 143:
	case 146:
	case 147:
		// Keys 142 and 143 step the cursor one place within 0..len, and keys 146 and 147 jump to
		// the start and the end.
		if (key == 142 && d->cursor > 0) d->cursor--;
		if (key == 143 && d->cursor < len) d->cursor++;
		if (key == 146) d->cursor = 0;
		if (key == 147) d->cursor = len;
		d->state |= TEXT_STATE_SCROLL_TO_CURSOR;
		draw_window(win, wm);
		return 1;
	}
	// Only printable ASCII is typed. With Shift held it goes through shifted first.
	if (key < 32 || key > 126) return 0;
	uint32_t c = shift ? shifted(key) : key;
	if (insert_units(d, &c, 1)) edited(d, wm);
	return 1;
}

void before_close(text_data* d, window_manager* wm)
{
	window* panel = wm->widgets.keyboard_panel;
	// The keyboard's own copy closes with the panel; any other field closing
	// ends the keyboard, which keeps its source field by id.
	bool inside_panel = false;
	for (window* p = d->win; p; p = p->parent)
		if (p == panel) inside_panel = true;
	if (panel && !inside_panel) keyboard_hide(wm);
	// The pointers are nulled after freeing, so a later reader sees no text rather than freed
	// memory.
	omem_free(d->utf8);
	omem_free(d->text);
	omem_free(d->caption);
	d->utf8 = nullptr;
	d->text = nullptr;
	d->caption = nullptr;
}
}

int text_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The size query comes before the data check, because the data does not exist yet at that
	// point.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(text_data);
	text_data* d = win ? (text_data*)win->data : nullptr;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		before_close(d, wm);
		return 1;
	case EVT_AFTER_LAYOUT:
		place_buttons(d, wm);
		return 1;
	case EVT_SHOW:
		place_buttons(d, wm);
		return 0;
	case EVT_DRAW:
		draw(d, wm);
		return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		return pointer(evt, d, wm);
	case EVT_MOUSE_UP:
		return mouse_up(evt, d, wm);
	// Touch events are taken and ignored; the mouse events drive the pointer path.
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	case EVT_FOCUS:
		// A read-only field refuses focus.
		if (d->state & TEXT_STATE_READ_ONLY) return 0;
		{
			window_ref prev = prev_focus_ref(wm);
			if (prev.win != win) d->prev_focus = prev;
		}
		d->state |= TEXT_STATE_FOCUSED | TEXT_STATE_CLEAR_ALLOWED;
		draw_window(win, wm);
		return 1;
	case EVT_UNFOCUS:
		// Only a focused field handles the unfocus.
		if (!(d->state & TEXT_STATE_FOCUSED)) return 0;
		d->state &= (uint8_t)~(TEXT_STATE_FOCUSED | TEXT_STATE_EDITING);
		draw_window(win, wm);
		return 1;
	case EVT_KEY_DOWN:
		return key_down(evt, d, wm);
	case EVT_KEY_PREVIEW:
		// The previewed key is kept for the next draw, which clears it.
		d->preview = evt->key;
		draw_window(win, wm);
		return 1;
	}
	return 0;
}

void text_set_text(window* win, const char* text, window_manager* wm)
{
	text_data* d = data_of(win);
	if (d) set_text(d, text, wm);
}

void text_set_text_if_changed(window* win, const char* text, window_manager* wm)
{
	text_data* d = data_of(win);
	if (!d || !text) return;
	// Comparing with the current UTF-8 form first means an equal text neither redraws nor hides
	// "x".
	const char* now = get_text(d);
	if (now && strcmp(now, text) == 0) return;
	set_text(d, text, wm);
}

void text_insert_text(window* win, const char* text, int position)
{
	text_data* d = data_of(win);
	// A position outside 0..len inserts nothing. This call does not mark editing and does not
	// report a change.
	if (!d || !text || position < 0 || position > text_len(d)) return;
	d->cursor = position;
	insert_utf8(d, text);
	d->state |= TEXT_STATE_MEASURE | TEXT_STATE_SCROLL_TO_CURSOR;
	draw_window(win, win->wm);
}

char* text_get_text(window* win, window_manager*)
{
	text_data* d = data_of(win);
	return d ? get_text(d) : nullptr;
}

void text_set_value(window* win, int value, window_manager* wm)
{
	text_data* d = data_of(win);
	if (!d) return;
	int32_t v = clamp_value(d, value);
	char buf[16];
	// Zero on an empty-when-zero field gives an empty text. Decimal fields print with %d and all
	// others use hex_int_to_string; 16 bytes hold any int32 in decimal.
	if (v == 0 && (d->state & TEXT_STATE_EMPTY_WHEN_ZERO)) buf[0] = 0;
	else if (d->numeric == TEXT_NUMERIC_DEC) snprintf(buf, sizeof(buf), "%d", v);
	else hex_int_to_string((uint32_t)v, buf);
	text_set_text_if_changed(win, buf, wm);
}

void text_set_value_if_idle(window* win, int value, window_manager* wm)
{
	// Skipped while the user is editing, so a value set from code does not overwrite typing.
	if (!text_is_editing(win)) text_set_value(win, value, wm);
}

int text_get_value(window* win, window_manager*)
{
	text_data* d = data_of(win);
	if (!d) return 0;
	const char* s = get_text(d);
	if (!s) return 0;
	// Parsed by the field's mode and then clamped to min and max.
	int32_t v = d->numeric == TEXT_NUMERIC_DEC ? string_to_int(s) : hex_string_to_int(s);
	return clamp_value(d, v);
}

void text_set_range(window* win, int min, int max)
{
	text_data* d = data_of(win);
	if (!d) return;
	d->min = min;
	d->max = max;
	draw_window(win, win->wm);
}

void text_set_step(window* win, int step)
{
	text_data* d = data_of(win);
	if (!d) return;
	d->step = step;
	draw_window(win, win->wm);
}

void text_set_caption(window* win, const char* caption)
{
	text_data* d = data_of(win);
	if (!d) return;
	omem_free(d->caption);
	d->caption = caption ? omem_strdup(caption) : nullptr;
	// Setting a caption also switches the field to the manager's small font.
	win->font = win->wm->font_small;
}

void text_set_color(window* win, uint32_t color)
{
	text_data* d = data_of(win);
	if (d) d->text_color = color;
}

void text_set_scale(window* win, int scale, window_manager* wm)
{
	text_data* d = data_of(win);
	if (!d) return;
	// Scale is kept between 1 and 64 times the default of 256.
	d->scale = std::clamp(scale, 1, 256 * 64);
	d->state |= TEXT_STATE_MEASURE;
	draw_window(win, wm);
}

void text_set_cursor(window* win, int cursor, window_manager* wm)
{
	text_data* d = data_of(win);
	if (!d) return;
	d->cursor = std::clamp(cursor, 0, text_len(d));
	d->state |= TEXT_STATE_SCROLL_TO_CURSOR;
	draw_window(win, wm);
}

int text_get_cursor(window* win)
{
	text_data* d = data_of(win);
	return d ? d->cursor : 0;
}

int text_get_action(window* win)
{
	text_data* d = data_of(win);
	return d ? d->action : 0;
}

int text_is_editing(window* win)
{
	text_data* d = data_of(win);
	return d && (d->state & TEXT_STATE_EDITING) ? 1 : 0;
}

void text_set_flags(window* win, uint32_t flags)
{
	text_data* d = data_of(win);
	if (d) d->flags = flags;
}

uint32_t text_get_flags(window* win)
{
	text_data* d = data_of(win);
	return d ? d->flags : 0;
}

void text_copy(window* win)
{
	text_data* d = data_of(win);
	if (!d) return;
	const char* s = get_text(d);
	if (!s) return;
	int f = ofs_open(TEXT_CLIPBOARD_FILE, "wb");
	if (!f) return;
	size_t n = strlen(s);
	bool ok = ofs_write(s, 1, n, f) == n;
	// The file goes to the clipboard only if both the write and the close succeeded.
	if (ofs_close(f) != 0) ok = false;
	if (ok) oclipboard_copy(win->wm, TEXT_CLIPBOARD_FILE);
}

void text_cut(window* win)
{
	text_data* d = data_of(win);
	if (!d) return;
	uint16_t id = win->id;
	text_copy(win);
	// text_copy can call out, so the text is cleared only if the field survived and still holds
	// text.
	if (!alive(win, id) || !d->text || !d->text[0]) return;
	d->text[0] = 0;
	d->cursor = 0;
	d->state |= TEXT_STATE_MEASURE;
	draw_window(win, win->wm);
}

void text_report_change(window* win)
{
	text_data* d = data_of(win);
	if (d) call_action(d, TEXT_ACTION_CHANGE, win->wm);
}

int text_minus_action(void* user_data, window*, window_manager* wm)
{
	text_data* d = (text_data*)user_data;
	if (d && d->win) step_value(d, -(int64_t)d->step, wm);
	return 0;
}

int text_plus_action(void* user_data, window*, window_manager* wm)
{
	text_data* d = (text_data*)user_data;
	if (d && d->win) step_value(d, d->step, wm);
	return 0;
}

int text_clear_action(void* user_data, window*, window_manager* wm)
{
	text_data* d = (text_data*)user_data;
	// An empty field, or one without a window or buffer, is left alone, and no change is reported.
	if (!d || !d->win || !d->text || !d->text[0]) return 0;
	d->text[0] = 0;
	d->cursor = 0;
	d->state |= TEXT_STATE_MEASURE;
	draw_window(d->win, wm);
	report_if_asked(d, wm);
	return 0;
}

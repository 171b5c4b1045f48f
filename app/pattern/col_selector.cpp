// The column selector: one cell per pattern column, toggled with the pointer.
// A plain left press chooses one column; Shift, Ctrl or the "+" mode add and
// remove; a left drag toggles each column it enters once; a right drag clears.
// XXYY and XX/YY exclude each other.
#include "app/pattern/col_selector.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "engine/engine.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/wm.h"
#include <algorithm>

namespace {

// Index i names column i and its mask bit 1 << i; entry 7 is drawn only while `columns` is 8.
const char* const NAMES[8] = { "NN", "VV", "MM", "CC", "EE", "XX", "YY", "XXYY" };

// Yields null for any window not run by pat_csel_win_handler, so the public setters and getters
// below do nothing (or return 0) for other windows.
csel_data* data_of(window* win)
{
	return win && win->handler == pat_csel_win_handler ? (csel_data*)win->data : nullptr;
}

void color_plus(csel_data* d, window_manager* wm)
{
	if (d->plus) d->plus->color = d->multi ? highlight_color(wm) : wm->button_color;
}

void report(csel_data* d, window_manager* wm)
{
	// The id is read before the action handler runs because the handler may close the window. The
	// redraw then happens only if the window is not removed and its id is unchanged.
	uint16_t id = d->win->id;
	if (d->win->action_handler) d->win->action_handler(d->win->action_user_data, d->win, wm);
	if (!(d->win->flags & WIN_FLAG_REMOVED) && d->win->id == id) draw_window(d->win, wm);
}

int all_action(void* user_data, window*, window_manager* wm)
{
	csel_data* d = data_of((window*)user_data);
	if (!d) return 0;
	// Any partial mask becomes all seven byte columns, and a full one becomes none. For example,
	// 0x03 gives 0x7F and 0x7F gives 0. Either way the XXYY bit ends up cleared.
	d->mask = d->mask == PAT_MASK_BYTES ? 0 : PAT_MASK_BYTES;
	report(d, wm);
	return 0;
}

int multi_action(void* user_data, window*, window_manager* wm)
{
	csel_data* d = data_of((window*)user_data);
	if (!d) return 0;
	// Toggling "+" changes no column, so the action handler is not called; only the look changes.
	d->multi = !d->multi;
	color_plus(d, wm);
	draw_window(d->win, wm);
	return 0;
}

void resize(csel_data* d, window_manager* wm)
{
	int gap = wm->interelement_space;
	d->total_xsize = 7 * d->col_xsize + (d->columns == 8 ? d->xxyy_xsize : 0);
	// Clamped to 1..32767 so it fits the int16_t window size.
	d->win->xsize = (int16_t)std::clamp(d->total_xsize + d->all_xsize + d->plus_xsize - gap, 1, 32767);
	d->win->ysize = (int16_t)std::max(1, d->ysize);
	if (d->all) d->all->x = (int16_t)d->total_xsize;
	if (d->plus) d->plus->x = (int16_t)(d->total_xsize + d->all_xsize);
}

void create(window* win, window_manager* wm)
{
	csel_data* d = (csel_data*)win->data;
	int gap = wm->interelement_space;
	d->win = win;
	d->host = (window*)win->host;
	d->main = d->host && d->host->handler == kalder_handler ? check_kalder_win(d->host, "pat_csel_win_handler")
															  : nullptr;
	// Each width includes one gap, so cells sit gap apart; draw subtracts the gap again for the
	// visible cell.
	d->col_xsize = button_optimal_width("XX", win->font, 0, wm) + gap;
	d->xxyy_xsize = button_optimal_width("XXYY", win->font, 0, wm) + gap;
	d->all_xsize = button_optimal_width(app_get_string(187), win->font, 0, wm) + gap;
	d->plus_xsize = button_optimal_width("+", win->font, 0, wm) + gap;
	d->ysize = wm->small_item_ysize;
	d->columns = 8;
	d->last_col = -1;
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	d->all = new_window(app_get_string(187), 0, 0, d->all_xsize - gap, d->ysize, win->color, win, button_handler, wm);
	if (d->all) set_window_action_handler(d->all, all_action, win);
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	d->plus = new_window("+", 0, 0, d->plus_xsize, d->ysize, wm->button_color, win, button_handler, wm);
	if (d->plus) set_window_action_handler(d->plus, multi_action, win);
	// Places "All" and "+" after the column cells, using the sizes measured above.
	resize(d, wm);
}

// Pointer press or move with the left or right button over the columns.
int pointer(wm_event* evt, csel_data* d, window_manager* wm)
{
	bool left = evt->key & MOUSE_BUTTON_LEFT, right = evt->key & MOUSE_BUTTON_RIGHT;
	if (!left && !right) return 1;
	// Presses right of the column cells (over "All" and "+") fall out here, because x must be
	// below total_xsize.
	if (evt->x < 0 || evt->x >= d->total_xsize || evt->y < 0 || evt->y >= d->ysize || d->col_xsize < 1) return 1;
	// With 8 columns, x from 7 * col_xsize to total_xsize - 1 lands on the wider XXYY cell: the
	// division gives 7 or more, and the clamp makes it 7.
	int g = std::clamp(evt->x / d->col_xsize, 0, 7);
	uint32_t bit = 1u << g, before = d->mask;
	// A fresh press has last_col at -1, so a plain press selects just this one column.
	if (left && evt->type == EVT_MOUSE_DOWN && !(evt->flags & (EVT_FLAG_SHIFT | EVT_FLAG_CTRL)) && !d->multi) {
		d->mask = g == d->last_col ? 0 : bit;
	} else {
		// Moves inside the column touched last are ignored, so a drag toggles each column only
		// once, when it enters it.
		if (g == d->last_col) return 1;
		if (left) d->mask ^= bit;
		else d->mask &= ~bit;
		// Keeps XXYY apart from XX/YY. With mask 0x80, adding XX gives 0xA0 and then 0x20. The
		// next line does the reverse: adding XXYY to 0x20 gives 0xA0 and then 0x80.
		if ((before & PAT_MASK_XXYY) && (d->mask & (PAT_MASK_XX | PAT_MASK_YY))) d->mask &= ~PAT_MASK_XXYY;
		if (!(before & PAT_MASK_XXYY) && (d->mask & PAT_MASK_XXYY)) d->mask &= ~(PAT_MASK_XX | PAT_MASK_YY);
	}
	d->last_col = g;
	report(d, wm);
	return 1;
}

void draw(window* win, csel_data* d, window_manager* wm)
{
	int gap = wm->interelement_space;
	wbd_lock(win);
	// The whole window is first filled with the parent's colour, so the gaps between cells show
	// the parent.
	draw_frect(0, 0, win->xsize, win->ysize, win->parent ? win->parent->color : win->color, wm);
	int x = 0;
	for (int i = 0; i < d->columns; i++) {
		int w = (i == 7 ? d->xxyy_xsize : d->col_xsize) - gap;
		bool on = d->mask & (1u << i);
		draw_frect(x, 0, w, win->ysize, on ? highlight_color(wm) : win->color, wm);
		wm->cur_color = on ? wm->color3 : wm->color2;
		draw_string(NAMES[i], x + (w - font_string_x_size(NAMES[i], wm)) / 2,
			(win->ysize - font_string_y_size(NAMES[i], wm)) / 2, wm);
		x += w + gap;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

}

// Fields 3 and 4 are the high and low byte of ctl_effect, and 5 and 6 those of value. For value
// 0x1234, field 5 gives 0x12 and field 6 gives 0x34.
uint32_t pat_cell_get_field(const kalder_pattern_event* c, int field)
{
	switch (field) {
	case 0: return c->note;
	case 1: return c->velocity;
	case 2: return c->module;
	case 3: return c->ctl_effect >> 8;
	case 4: return c->ctl_effect & 0xFF;
	case 5: return c->value >> 8;
	case 6: return c->value & 0xFF;
	default: return c->value;
	}
}

void pat_cell_set_field(kalder_pattern_event* c, int field, uint32_t v)
{
	switch (field) {
	case 0: c->note = (uint8_t)v; break;
	case 1: c->velocity = (uint8_t)v; break;
	case 2: c->module = (uint16_t)v; break;
	// Replaces only the high byte and keeps the low one.
	case 3: c->ctl_effect = (uint16_t)((c->ctl_effect & 0x00FF) | (v & 0xFF) << 8); break;
	case 4: c->ctl_effect = (uint16_t)((c->ctl_effect & 0xFF00) | v); break;
	case 5: c->value = (uint16_t)((c->value & 0x00FF) | (v & 0xFF) << 8); break;
	case 6: c->value = (uint16_t)((c->value & 0xFF00) | v); break;
	default: c->value = (uint16_t)v; break;
	}
}

void pat_cell_keep_fields(kalder_pattern_event* c, uint32_t mask)
{
	// Only fields 0..6 are visited, so the XXYY bit has no effect here. Mask 0x03 keeps note and
	// velocity and zeroes module, ctl_effect and value.
	for (int f = 0; f < 7; f++)
		if (!(mask & (1u << f))) pat_cell_set_field(c, f, 0);
}

int pat_csel_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before any data exists, so it comes ahead of the null check.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(csel_data);
	csel_data* d = (csel_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: create(win, wm); return 0;
	case EVT_DRAW: draw(win, d, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE: return pointer(evt, d, wm);
	case EVT_MOUSE_UP:
		// Releasing either button ends the drag, so the next press starts with no column touched.
		if (evt->key & (MOUSE_BUTTON_LEFT | MOUSE_BUTTON_RIGHT)) d->last_col = -1;
		return 1;
	// Touch and focus events are consumed without effect.
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
	case EVT_FOCUS:
	case EVT_UNFOCUS: return 1;
	default: return 0;
	}
}

void csel_set_mask(window* csel, uint32_t mask)
{
	// Leaves redrawing to the caller.
	if (csel_data* d = data_of(csel)) d->mask = mask;
}

uint32_t csel_get_mask(window* csel)
{
	csel_data* d = data_of(csel);
	return d ? d->mask : 0;
}

void csel_set_state(window* csel, uint32_t mask, int multi)
{
	csel_data* d = data_of(csel);
	if (!d) return;
	d->mask = mask;
	d->multi = multi ? 1 : 0;
	// Recolours "+" but does not redraw it.
	color_plus(d, csel->wm);
}

void csel_show_xxyy(window* csel, int show)
{
	csel_data* d = data_of(csel);
	if (!d) return;
	// The mask is left as it is; only the width and the number of drawn cells change.
	d->columns = show ? 8 : 7;
	resize(d, csel->wm);
}

int csel_mask_column(uint32_t mask)
{
	// The lowest of NN..EE wins; for example, 0x06 gives 1 (VV).
	for (int i = 0; i <= PAT_COL_EE; i++)
		if (mask & (1u << i)) return i;
	bool xx = mask & PAT_MASK_XX, yy = mask & PAT_MASK_YY;
	// XX and YY together count as the whole value: 0x60 gives 7.
	if ((xx && yy) || (mask & PAT_MASK_XXYY)) return PAT_COL_XXYY;
	if (xx) return PAT_COL_XX;
	if (yy) return PAT_COL_YY;
	return 0;
}

int csel_get_column(window* csel)
{
	return csel_mask_column(csel_get_mask(csel));
}

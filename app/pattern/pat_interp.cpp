// "Interpolator (smooth transition)": the user picks a curve, ping-pong, a step,
// the columns, noise, repeats and an envelope, then fills the selected block of
// the current pattern with "Interpolate" (a run from the block's first line to
// its last) or "Apply envelope" (existing values scaled). One press is one
// undo level: the new cells travel in the payload of a block operation, which
// the engine exchanges with the pattern. The settings outlive the program in
// "2:/.kalder_pateditor_interp".
#include "app/pattern/pat_interp.h"
#include "app/pattern/col_selector.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_menu.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Operation number handed to create_pat_op_action for every Interpolate or Apply envelope press;
// the cells that go into its payload come from pat_interpolate.
#define OP_INTERPOLATE 9
// Number of curve buttons. It matches the size of curves[] and the 0..4 range that read_fields
// accepts for a saved curve.
#define CURVES 5
// Bytes that come before the cells in the block action's data; apply_action writes the new cells
// right after them.
#define PAYLOAD_HEADER 16
// Size of the settings file: three single bytes (curve, ping-pong, mask), four 4-byte integers
// (noise, repeat, env1, env2) and one step byte, so 3 + 16 + 1 = 20.
#define SETTINGS_BYTES 20

// The decorator holds the content window as a child, so the data is found through the child that
// runs this file's handler. It is null when there is no decorator or no such child.
pat_interp_data* content_data(window* decorator)
{
	window* w = decorator ? find_child_by_handler(decorator, pat_interpolator_win_handler) : nullptr;
	return w ? (pat_interp_data*)w->data : nullptr;
}

// Gives the engine only while main_win still runs kalder_handler and its data is the
// kalder_window_data captured in after_create. Otherwise it gives null, and apply_action does
// nothing.
kalder_engine* engine_of(pat_interp_data* d)
{
	if (!d || !d->main || !d->main_win || d->main_win->handler != kalder_handler) return nullptr;
	kalder_window_data* m = (kalder_window_data*)d->main_win->data;
	return m == d->main ? m->engine : nullptr;
}

bool read_byte(int f, int32_t* v)
{
	uint8_t b;
	if (ofs_read(&b, 1, 1, f) != 1) return false;
	*v = b;
	return true;
}

// Little-endian, the same order put_i32 writes: bytes 00 80 00 00 read as 32768.
bool read_i32(int f, int32_t* v)
{
	uint8_t b[4];
	if (ofs_read(b, 1, 4, f) != 4) return false;
	*v = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
	return true;
}

// Each field replaces its default only when it is there and within its range;
// the first one that is not ends the reading.
void read_fields(pat_interp_settings* s, int f)
{
	int32_t v;
	// A curve above 4 has no button, so it ends the reading and the default curve stays.
	if (!read_byte(f, &v) || v > 4) return;
	s->curve = v;
	if (!read_byte(f, &v) || v > 1) return;
	s->ping_pong = v;
	// The mask is a single byte and any value is taken, because save writes only its low 8 bits.
	if (!read_byte(f, &v)) return;
	s->mask = (uint32_t)v;
	if (!read_i32(f, &v) || v < 0 || v > 32768) return;
	s->noise = v;
	if (!read_i32(f, &v) || v < 0 || v > 31) return;
	s->repeat = v;
	if (!read_i32(f, &v) || v < 0 || v > 32768) return;
	s->env1 = v;
	if (!read_i32(f, &v) || v < 0 || v > 32768) return;
	s->env2 = v;
	if (read_byte(f, &v)) s->step = v;
}

// Writes the lowest byte first, so read_i32 reads the same value back from a saved file.
void put_i32(uint8_t* p, int32_t v)
{
	for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

// Highlights the chosen curve and ping-pong state, refreshes the step label, then redraws the
// buttons and the column selector. Every control callback ends here, so the window always shows
// the data fields.
void update_buttons(pat_interp_data* d, window_manager* wm)
{
	uint32_t on = highlight_color(wm);
	for (int i = 0; i < CURVES; i++)
		if (d->curves[i]) d->curves[i]->color = i == d->curve ? on : wm->button_color;
	if (d->ping_pong) d->ping_pong->color = d->ping_pong_on ? on : wm->button_color;
	snprintf(d->step_text, sizeof(d->step_text), "%d", (int)d->step_value);
	button_set_text(d->step, d->step_text);
	for (window* w : d->curves) draw_window(w, wm);
	for (window* w : { d->ping_pong, d->step, d->csel })
		if (w) draw_window(w, wm);
}

// The pressed curve is found by comparing button pointers. A button that is not among curves[]
// leaves the curve as it was.
int curve_action(void* user_data, window* button, window_manager* wm)
{
	pat_interp_data* d = (pat_interp_data*)user_data;
	for (int i = 0; i < CURVES; i++)
		if (d->curves[i] == button) d->curve = i;
	update_buttons(d, wm);
	return 0;
}

int ping_pong_action(void* user_data, window*, window_manager* wm)
{
	pat_interp_data* d = (pat_interp_data*)user_data;
	d->ping_pong_on = !d->ping_pong_on;
	update_buttons(d, wm);
	return 0;
}

int step_action(void* user_data, window* button, window_manager* wm)
{
	pat_interp_data* d = (pat_interp_data*)user_data;
	// Menu entries "1".."8" give 0..7, which map to steps 1..8. Any other menu value leaves the
	// step unchanged.
	int n = button_get_menu_val(button);
	if (n >= 0 && n < 8) d->step_value = n + 1;
	update_buttons(d, wm);
	return 0;
}

// Nothing is stored here: the column mask is read from the selector at the moment of applying or
// saving.
int csel_action(void* user_data, window*, window_manager* wm)
{
	update_buttons((pat_interp_data*)user_data, wm);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	// Goes through EVT_CLOSE_REQUEST, so the window is only hidden (see close_request) and keeps
	// its settings.
	send_event(((pat_interp_data*)user_data)->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

void current_settings(pat_interp_data* d, pat_interp_settings* s, window_manager* wm)
{
	s->curve = d->curve;
	s->ping_pong = d->ping_pong_on;
	// Only the low byte is kept, because the settings file stores the mask in one byte.
	s->mask = csel_get_mask(d->csel) & 0xFF;
	s->noise = scrollbar_get_value(d->noise, wm);
	s->repeat = scrollbar_get_value(d->repeat, wm);
	s->env1 = scrollbar_get_value(d->env1, wm);
	s->env2 = scrollbar_get_value(d->env2, wm);
	s->step = d->step_value;
}

// Serves both the Interpolate and the Apply envelope buttons. The last argument to pat_interpolate
// tells them apart by comparing the pressed button with d->envelope.
int apply_action(void* user_data, window* button, window_manager* wm)
{
	pat_interp_data* d = (pat_interp_data*)user_data;
	kalder_engine* e = engine_of(d);
	if (!e) return 0;
	int x1, y1, x2, y2;
	// A nonzero result means there is no selected block, so the press does nothing.
	if (get_pat_selected_region(&x1, &y1, &x2, &y2, d->main_win) != 0) return 0;
	int width = x2 - x1, height = y2 - y1;
	if (width < 1 || height < 1) return 0;
	undo_action a;
	if (create_pat_op_action(&a, e->cur_pattern, OP_INTERPOLATE, 0, 0, x1, y1, width, height, d->main_win) != 0)
		return 0;
	pat_interp_settings s;
	current_settings(d, &s, wm);
	kalder_pattern_event* cells = (kalder_pattern_event*)((uint8_t*)a.data + PAYLOAD_HEADER);
	// A failed fill would leave a zeroed payload that empties the block.
	if (pat_interpolate(d->main_win, cells, x1, y1, width, height, s.curve, s.ping_pong, s.step, s.mask, s.noise,
			s.repeat + 1, s.env1, s.env2, button == d->envelope) != 0) {
		// The action never reached the undo list, so its payload is freed here and the pattern
		// stays untouched.
		omem_free(a.data);
		return 0;
	}
	// Adding the action and then closing the level makes one press exactly one undo step.
	undo_add_action(&a, &e->undo);
	undo_next_level(&e->undo);
	return 0;
}

// A controller-style scroll bar in the left half (from G to 50% - G) or the right half (from 50%
// to 100% - G) of the dialog, at height y.
window* bar(pat_interp_data* d, const char* name, int y, int left, int max, int value, window_manager* wm)
{
	int G = wm->interelement_space;
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	window* w = new_window(name, 0, y, 1, wm->small_item_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
	// The option applies only to the next scroll bar created. Resetting it keeps later scroll bars
	// elsewhere from inheriting it.
	wm->widgets.next_scrollbar_options = 0;
	if (!w) return nullptr;
	scrollbar_set_parameters(w, value, max, 1, 1, wm);
	scrollbar_set_name(w, name, wm);
	if (left) {
		set_window_controller(w, CONTROLLER_X1, wm, G);
		set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 50, LAYOUT_SUB, G);
	} else {
		set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, 50);
		set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
	}
	return w;
}

// Square buttons of side S in one row at y = G. Button i starts at G + i*(S + G); with S 20 and G
// 4, button 2 starts at x 52.
window* square_button(pat_interp_data* d, const char* name, int i, int icon, window_action_handler action,
	window_manager* wm)
{
	int S = wm->scrollbar_size, G = wm->interelement_space;
	// A negative icon skips set_button_icon; the step button passes -1 because it shows text.
	if (icon >= 0) set_button_icon(icon, d->main_win);
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	window* b = new_window(name, G + i * (S + G), G, S, S, wm->button_color, d->win, button_handler, wm);
	if (b) set_window_action_handler(b, action, d);
	return b;
}

// Lays the widgets out from top to bottom while advancing y, derives the window size from that
// layout, then loads the saved settings into the widgets.
void after_create(pat_interp_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "pat_interpolator_win_handler");
	int S = wm->scrollbar_size, G = wm->interelement_space, H = wm->small_item_ysize;
	for (int i = 0; i < CURVES; i++) d->curves[i] = square_button(d, "Curve", i, 48 + i, curve_action, wm);
	d->ping_pong = square_button(d, "Ping Pong", CURVES, 54, ping_pong_action, wm);
	d->step = square_button(d, app_get_string(412), CURVES + 1, -1, step_action, wm);
	button_set_menu(d->step, "1\n2\n3\n4\n5\n6\n7\n8");

	int y = S + 2 * G;
	d->csel = new_window_with_host("Column Selector", G, y, 1, 1, wm->button_color, win, d->main_win,
		pat_csel_win_handler, wm);
	if (d->csel) set_window_action_handler(d->csel, csel_action, d);
	// The next row starts below the column selector, or one item height lower if the selector
	// could not be created.
	y += (d->csel ? d->csel->ysize : H) + G;

	d->noise = bar(d, app_get_string(411), y, 1, 32768, 0, wm);
	d->repeat = bar(d, app_get_string(410), y, 0, 31, 0, wm);
	// With a display offset of 1, scroll values 0..31 show as 1..32 repeats; apply_action likewise
	// passes repeat + 1.
	scrollbar_set_display_offset(d->repeat, 1, wm);
	y += H + G;
	d->env1 = bar(d, app_get_string(211), y, 1, 32768, 32768, wm);
	d->env2 = bar(d, app_get_string(212), y, 0, 32768, 0, wm);
	scrollbar_set_hex_mode(d->env1, 1, wm);
	scrollbar_set_hex_mode(d->env2, 1, wm);
	y += H + G;
	// The height includes the bottom row of buttons and a final gap.
	d->ysize = y + wm->button_ysize + G;

	int x = G;
	d->close = tool_window_button(win, wm_get_string(10), &x, close_action, d, wm);
	d->interpolate = tool_window_button(win, app_get_string(207), &x, apply_action, d, wm);
	d->envelope = tool_window_button(win, app_get_string(210), &x, apply_action, d, wm);
	// Wide enough for the default width, the bottom buttons, the column selector with its margins,
	// and the row of seven square buttons.
	d->xsize = std::max<int>({ wm->normal_window_xsize, x, (d->csel ? d->csel->xsize : 0) + 2 * G,
		G + (CURVES + 2) * (S + G) });

	// Settings are loaded only after every widget exists, so the values can be pushed into the
	// widgets.
	pat_interp_settings s;
	pat_interp_load_settings(&s, PAT_INTERP_SETTINGS_FILE);
	d->curve = s.curve;
	d->ping_pong_on = s.ping_pong;
	d->step_value = s.step;
	scrollbar_set_value(d->noise, s.noise);
	scrollbar_set_value(d->repeat, s.repeat);
	scrollbar_set_value(d->env1, s.env1);
	scrollbar_set_value(d->env2, s.env2);
	csel_set_state(d->csel, s.mask, 0);
	update_buttons(d, wm);
}

void close_request(pat_interp_data* d, window_manager* wm)
{
	// Hides the decorator (the parent) rather than closing it, so show_pat_interpolator can show
	// the same window again.
	tool_window_hide(d->win->parent, wm->root, wm);
}

void before_close(pat_interp_data* d, window_manager* wm)
{
	// Nothing is saved when exit_request is 2 or when win is unset. In every other case, closing
	// writes the current widget values to the settings file.
	if (__atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) == 2 || !d->win) return;
	pat_interp_settings s;
	current_settings(d, &s, wm);
	pat_interp_save_settings(&s, PAT_INTERP_SETTINGS_FILE);
}

}

// Defaults: the first curve, no ping-pong, the XXYY columns, no noise, one run, envelope from
// 32768 to 0, step 1.
void pat_interp_default_settings(pat_interp_settings* s)
{
	*s = { 0, 0, PAT_MASK_XXYY, 0, 0, 32768, 0, 1 };
}

void pat_interp_load_settings(pat_interp_settings* s, const char* path)
{
	// Defaults are set first, so a missing file or a short one still leaves every field valid.
	pat_interp_default_settings(s);
	int f = ofs_open(path, "rb");
	if (!f) return;
	read_fields(s, f);
	ofs_close(f);
}

int pat_interp_save_settings(const pat_interp_settings* s, const char* path)
{
	// Fixed layout at byte offsets 0, 1, 2, 3, 7, 11, 15 and 19; read_fields reads the fields in
	// the same order.
	uint8_t b[SETTINGS_BYTES];
	b[0] = (uint8_t)s->curve;
	b[1] = (uint8_t)s->ping_pong;
	b[2] = (uint8_t)s->mask;
	put_i32(b + 3, s->noise);
	put_i32(b + 7, s->repeat);
	put_i32(b + 11, s->env1);
	put_i32(b + 15, s->env2);
	b[19] = (uint8_t)s->step;
	int f = ofs_save_open(path);
	if (!f) return -1;
	size_t n = ofs_write(b, 1, sizeof(b), f);
	// ofs_save_close is told whether the write was complete. The result is 0 only when all 20
	// bytes were written and the close succeeded.
	return ofs_save_close(f, n == sizeof(b)) == 0 && n == sizeof(b) ? 0 : -1;
}

int pat_interpolator_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The window manager asks for the data size before any data exists, so this case comes before
	// the data check.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(pat_interp_data);
	pat_interp_data* d = (pat_interp_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_BEFORE_CLOSE: before_close(d, wm); return 1;
	case EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
	// Focus changes are consumed here and not passed on to tool_window_event.
	case EVT_FOCUS:
	case EVT_UNFOCUS: return 1;
	}
	// All other events go to the shared tool-window handling, which uses the size computed in
	// after_create.
	return tool_window_event(evt, d->xsize, d->ysize, wm);
}

void show_pat_interpolator(window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "show_pat_interpolator");
	pat_editor_data* ped = m ? (pat_editor_data*)m->pat_editor_frame : nullptr;
	if (!ped) return;
	window_manager* wm = main_win->wm;
	// The window is created once and kept in the pattern editor's data; later calls only focus and
	// show it again.
	if (!ped->interp_win) {
		ped->interp_win = new_window_with_decorator(app_get_string(209), wm->normal_window_xsize, 200,
			wm->dialog_color, wm->root, main_win, pat_interpolator_win_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!ped->interp_win) return;
	}
	pat_interp_data* d = content_data(ped->interp_win);
	if (d) set_focus_window(d->win, wm);
	tool_window_show(ped->interp_win, nullptr, wm);
}

// The pattern editor's frame: the pane "Pattern editor" holds one full-size
// frame "Editor", which lays out the grid, its scroll bars, the piano with its
// resizer, the pattern icon and a row of edit buttons (and six arrows on touch
// screens). It keeps the settings file and switches the edit mode, which shows
// and hides the edit buttons and runs the cursor's blink timer.
#include "app/pattern/pat_editor.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_grid.h"
#include "app/strings.h"
#include "app/pattern/pat_kbd.h"
#include "app/pattern/icon_editor.h"
#include "app/pattern/piano.h"
#include "app/pattern/pat_menu.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/button.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Grid scales the settings file may give: 50 % .. 400 %, 256 = 100 %.
#define PAT_SCALE_MIN 128
#define PAT_SCALE_MAX 1024

int screen_zoom(window_manager* wm)
{
	// Never below 1, so read_settings' division and write_settings' multiplication never use zero.
	return wm->screen_zoom < 1 ? 1 : wm->screen_zoom;
}

// Sets only the flag and the visible field. Runtime callers also call hide_window and
// recalc_regions.
void hide(window* w)
{
	if (!w) return;
	w->flags |= WIN_FLAG_HIDDEN;
	w->visible = 0;
}

window* make_button(pat_editor_data* d, const char* name, int icon, uint32_t flags, bool hidden, int y,
	window_action_handler action, window_manager* wm)
{
	int S = wm->scrollbar_size;
	// set_button_icon leaves the icon in wm->widgets for the next button created, as set_icon
	// shows. A negative icon leaves none.
	if (icon >= 0) set_button_icon(icon, d->main_win);
	wm->widgets.next_button_flags = flags;
	window* b = new_window(name, 0, y, S, S, wm->button_color, d->win, button_handler, wm);
	if (!b) return nullptr;
	// The buttons passed as hidden stay hidden until set_edit_state turns edit mode on.
	if (hidden) hide(b);
	if (action) set_window_action_handler(b, action, d);
	return b;
}

// Gives a live button a new icon. It clears the pending next_button images so that the next button
// created does not take them.
void set_icon(window* button, int icon, pat_editor_data* d, window_manager* wm)
{
	if (!button) return;
	set_button_icon(icon, d->main_win);
	button_set_images(button, &wm->widgets.next_button_image, &wm->widgets.next_button_pressed_image);
	wm->widgets.next_button_image = {};
	wm->widgets.next_button_pressed_image = {};
	draw_window(button, wm);
}

int redraw_frame(void* user_data, window*, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)user_data;
	draw_window(d->win, wm);
	return 0;
}

// The edit buttons play and write as an on-screen control (source 1) of the
// current synth, without taking the focus from where it is.
void send_code(pat_editor_data* d, int code, window_manager* wm)
{
	// The event is zeroed, so all fields not set below are 0.
	kalder_live_event e;
	memset(&e, 0, sizeof(e));
	e.velocity = 128;
	e.module = d->main && d->main->engine ? (uint16_t)d->main->engine->selected_module : 0;
	e.flags = 0x21;
	e.time = wm_time_ticks(wm);
	// button_press is 1 only for the duration of the send_kbd_event call.
	d->button_press = 1;
	send_kbd_event(d->main_win, &e, code, 0);
	d->button_press = 0;
}

int code_action(pat_editor_data* d, int code, window_manager* wm)
{
	send_code(d, code, wm);
	return 0;
}

int note_off_action(void* u, window*, window_manager* wm) { return code_action((pat_editor_data*)u, 257, wm); }
int delete_action(void* u, window*, window_manager* wm) { return code_action((pat_editor_data*)u, 145, wm); }
int insert_action(void* u, window*, window_manager* wm) { return code_action((pat_editor_data*)u, 144, wm); }
int backspace_action(void* u, window*, window_manager* wm) { return code_action((pat_editor_data*)u, 8, wm); }

int special_action(void* u, window* b, window_manager* wm)
{
	int item = b->action_result;
	// Menu items 0..2 send codes 258..260. Other results, such as a negative one, send nothing.
	if (item >= 0 && item <= 2) send_code((pat_editor_data*)u, 258 + item, wm);
	return 0;
}

int pattern_action(void* u, window* b, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)u;
	// A negative result sends nothing.
	if (b->action_result >= 0) pat_editor_menu_op(d, pat_grid_of(d->main_win), b->action_result, wm);
	return 0;
}

void show_step(pat_editor_data* d)
{
	char t[16];
	// Shows 0 when there is no main data.
	snprintf(t, sizeof(t), "%d", d->main ? d->main->edit_step : 0);
	button_set_text(d->step_button, t);
}

int step_action(void* u, window* b, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)u;
	int item = b->action_result;
	if (item < 0 || item > 9 || !d->main) return 0;
	// Matches the menu text set in create: items 0..8 are their own step, and item 9 is 16.
	d->main->edit_step = item == 9 ? 16 : item;
	show_step(d);
	draw_window(b, wm);
	return 0;
}

int edit_action(void* u, window*, window_manager*)
{
	pat_editor_data* d = (pat_editor_data*)u;
	set_edit_state(d->main_win, !get_edit_state(d->main_win));
	return 0;
}

int sel_action(void* u, window* b, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)u;
	pat_grid_data* g = pat_grid_of(d->main_win);
	if (!g) return 0;
	// Bit 0 of pointer_mode is flipped and the new state is saved at once.
	g->pointer_mode ^= 1;
	// Icon 22 after switching to selecting, 21 after switching to scrolling.
	set_icon(b, (g->pointer_mode & 1) ? 21 : 22, d, wm);
	save_edit_mode(0, wm->instance, g->pointer_mode & 1);
	return 0;
}

int arrow_toggle_action(void* u, window*, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)u;
	d->arrows_shown = !d->arrows_shown;
	for (window* a : d->arrows) {
		if (!a) continue;
		if (d->arrows_shown) {
			// The hidden flag is cleared before show_window so the arrow stays visible. Regions
			// are recalculated after the loop.
			a->flags &= ~WIN_FLAG_HIDDEN;
			show_window(a, wm);
		} else {
			hide(a);
			hide_window(a, wm);
		}
	}
	recalc_regions(wm);
	draw_window(d->win, wm);
	return 0;
}

int arrow_action(void* u, window* b, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)u;
	int n = -1;
	// The pressed button is found by its pointer. A button that is not an arrow returns without a
	// redraw.
	for (int i = 0; i < 6; i++)
		if (d->arrows[i] == b) n = i;
	switch (n) {
	case 0: scroll_updown(d->main_win, 0); break;
	case 1: scroll_updown(d->main_win, 1); break;
	case 2: scroll_lr(d->main_win, 1); break;
	case 3: scroll_pageupdown(d->main_win, 1); break;
	case 4: scroll_lr(d->main_win, 0); break;
	case 5: scroll_pageupdown(d->main_win, 0); break;
	default: return 0;
	}
	draw_window(d->win, wm);
	return 0;
}

int piano_header_click(void* u, window*, window_manager*)
{
	pat_editor_data* d = (pat_editor_data*)u;
	piano_toggle_bar(d->piano);
	return 0;
}

void blink_tick(void* user_data, wm_timer*, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)user_data;
	// Counts timer ticks and redraws the grid on each one.
	d->blink_count++;
	if (d->grid) draw_window(d->grid, wm);
}

// The piano height from the settings file (after scale and compact flag), or the
// default when the file is missing or short.
int read_settings(pat_grid_data* g, window_manager* wm)
{
	// Example: scrollbar_size 40 gives 52.
	int fallback = (int)(wm->scrollbar_size * 1.3);
	int f = ofs_open(PAT_EDITOR_SETTINGS_FILE, "rb");
	if (!f) return fallback;
	int error = 0, piano = fallback;
	int32_t scale = 0, ysize = 0;
	uint8_t compact = 0, last = 0;
	// The file holds a 4-byte scale, a 1-byte compact flag, a 4-byte piano height and one trailing
	// byte. An out-of-range scale is clamped, not rejected, so 2000 becomes 1024.
	if (ofs_read(&scale, 1, 4, f) != 4) {
		error = 1;
	} else {
		if (scale < PAT_SCALE_MIN || scale > PAT_SCALE_MAX) {
			olog_message("Wrong pattern editor scale %d!\n", scale);
			scale = scale < PAT_SCALE_MIN ? PAT_SCALE_MIN : PAT_SCALE_MAX;
		}
		if (g) g->scale = scale;
		if (ofs_read(&compact, 1, 1, f) != 1) {
			error = 2;
		} else {
			if (g) g->compact = compact == 1;
			if (ofs_read(&ysize, 1, 4, f) != 4) {
				error = 3;
			} else {
				// The height is stored multiplied by the zoom, and it is raised to
				// text_field_ysize when it is at or below that.
				ysize /= screen_zoom(wm);
				if (ysize <= wm->text_field_ysize) {
					olog_message("Wrong piano ysize %d!\n", ysize);
					ysize = wm->text_field_ysize;
				}
				piano = ysize;
				// The trailing byte is read and not used.
				ofs_read(&last, 1, 1, f);
			}
		}
	}
	ofs_close(f);
	// On a short file the scale and compact flag already given to the grid stay, but the piano
	// falls back to the default.
	if (error) {
		olog_message("Loading pattern editor settings: error %d\n", error);
		piano = fallback;
	}
	return piano;
}

void write_settings(pat_editor_data* d, window_manager* wm)
{
	// Nothing is saved while exit_request is 2.
	if (__atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) == 2) return;
	pat_grid_data* g = pat_grid_of(d->main_win);
	int f = ofs_save_open(PAT_EDITOR_SETTINGS_FILE);
	if (!f) return;
	int32_t scale = g ? g->scale : 256;
	uint8_t compact = g && g->compact ? 1 : 0;
	// Uses the last height given to resize_pat_editor, else the piano window's height, else 0. It
	// is multiplied by the zoom and clamped into int32.
	int64_t shown = d->piano_ysize > 0 ? d->piano_ysize : d->piano ? d->piano->ysize : 0;
	int32_t piano = (int32_t)std::clamp<int64_t>(shown * screen_zoom(wm), 0, INT32_MAX);
	uint8_t zero = 0;
	// Every write runs even after a failure, and ok carries any failure to ofs_save_close.
	bool ok = ofs_write(&scale, 1, 4, f) == 4;
	ok = ofs_write(&compact, 1, 1, f) == 1 && ok;
	ok = ofs_write(&piano, 1, 4, f) == 4 && ok;
	ok = ofs_write(&zero, 1, 1, f) == 1 && ok;
	ofs_save_close(f, ok);
}

void create(window* win, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)win->data;
	int S = wm->scrollbar_size;
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "pat_editor_handler");
	// -1 means no blink timer, which close and set_edit_state test for.
	d->blink_timer = -1;
	if (!d->main) return;
	// Registering here lets pat_editor_of find this editor from the main window.
	d->main->pat_editor_frame = d;
	d->menu_text = (char*)omem_znew(256, "pat_editor_handler");

	d->grid = new_window_with_host(PAT_GRID_NAME, 0, 0, 1, 1, wm->color1, win, d->main_win, pat_editor2_handler, wm);
	if (d->grid) d->grid->font = wm->font_monospace;
	bool sbars = d->main->show_sbars_p;
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_VERTICAL;
	d->vscroll = new_window("V Scroll", 0, 0, S, S, wm->scroll_color, win, scrollbar_handler, wm);
	if (d->vscroll) set_window_action_handler(d->vscroll, redraw_frame, d);
	d->hscroll = new_window("H Scroll", 0, 0, S, S, wm->scroll_color, win, scrollbar_handler, wm);
	if (d->hscroll) set_window_action_handler(d->hscroll, redraw_frame, d);
	if (!sbars) {
		hide(d->vscroll);
		hide(d->hscroll);
	}
	d->piano = new_window_with_host("mpiano", 0, 0, 1, 1, wm->color1, win, d->main_win, piano_handler, wm);
	d->piano_resizer = new_window("Piano resizer", 0, 0, S, S, wm->button_color, win, resizer_handler, wm);
	if (d->piano_resizer) {
		resizer_set_min(d->piano_resizer, 0, wm->text_field_ysize);
		resizer_set_flags(d->piano_resizer, RESIZER_FLAG_HEADER);
		set_window_action_handler(d->piano_resizer, pat_piano_resizer_callback, d);
		resizer_set_click_handler(d->piano_resizer, piano_header_click, d);
	}
	// The touch arrows and their toggle start hidden.
	if (wm->touch_control) {
		d->arrow_toggle = make_button(d, "J", 23, BUTTON_FLAG_NO_FRAME, true, 0, arrow_toggle_action, wm);
		static const char* const names[6] = { "1", "2", "3", "4", "5", "6" };
		static const int icons[6] = { 27, 28, 32, 30, 31, 29 };
		for (int i = 0; i < 6; i++)
			d->arrows[i] = make_button(d, names[i], icons[i], BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT, true, 0,
				arrow_action, wm);
	}
	if (d->main->show_sel_btn_p)
		d->sel_button = make_button(d, "Pattern selection button",
			load_edit_mode(0, wm->instance, d->main_win) == 1 ? 21 : 22, BUTTON_FLAG_NO_FRAME, false, 0, sel_action, wm);
	d->edit_button = make_button(d, "Edit on/off", 33, BUTTON_FLAG_NO_FRAME, false, 0, edit_action, wm);
	d->step_button = make_button(d, app_get_string(300), -1, BUTTON_FLAG_NO_FRAME, true, S, step_action, wm);
	if (d->step_button) {
		button_set_menu(d->step_button, "0\n1\n2\n3\n4\n5\n6\n7\n8\n16");
		show_step(d);
	}
	const uint32_t repeat = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT;
	d->note_off_button = make_button(d, "Note off button", 3, repeat, true, 0, note_off_action, wm);
	d->special_button = make_button(d, app_get_string(301), 37, BUTTON_FLAG_NO_FRAME, true, 0, special_action, wm);
	if (d->special_button) button_set_menu(d->special_button, app_get_string(302));
	d->delete_button = make_button(d, "Delete note", 2, repeat, true, 0, delete_action, wm);
	d->pattern_button = make_button(d, app_get_string(235), 0, BUTTON_FLAG_NO_FRAME, false, 0, pattern_action, wm);
	d->insert_button = make_button(d, "Insert", 4, repeat, true, 0, insert_action, wm);
	d->backspace_button = make_button(d, "Backspace", 5, repeat, true, 0, backspace_action, wm);
	d->icon = new_window_with_host("Icon", 0, 0, S, S, wm->button_color, win, d->main_win, icon_handler, wm);
	// These are the buttons set_edit_state shows and hides. The selection, edit and pattern
	// buttons always stay visible.
	window* list[8] = { d->note_off_button, d->delete_button, d->special_button, d->insert_button,
		d->backspace_button, d->step_button, nullptr, nullptr };
	memcpy(d->buttons, list, sizeof(list));
	d->focus_button = d->pattern_button;

	// The settings are read after the grid exists, so the scale and compact flag reach it before
	// the first layout.
	int piano = read_settings(pat_grid_of(d->main_win), wm);
	pat_editor_make_menu(d);
	if (d->pattern_button && d->menu_text && d->menu_text[0]) button_set_menu(d->pattern_button, d->menu_text);
	resize_pat_editor(piano, d->main_win);
}

void close(window* win, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)win->data;
	if (!d->main) return;
	// The settings are written before the tool windows are removed.
	write_settings(d, wm);
	if (d->blink_timer >= 0) remove_timer(d->blink_timer, wm);
	d->blink_timer = -1;
	omem_free(d->menu_text);
	d->menu_text = nullptr;
	// The floating tools live under the root but belong to this editor.
	for (window** tool : { &d->props_win, &d->interp_win, &d->icon_editor_win, &d->transpose_dialog, &d->shift_dialog,
			 &d->remap_dialog }) {
		if (*tool) remove_window(*tool, wm);
		*tool = nullptr;
	}
	// The registration is cleared only if it still points to this editor.
	if (d->main->pat_editor_frame == d) d->main->pat_editor_frame = nullptr;
}

// An edge at W - v (v >= 0) or at v from the near side; FAR marks the former.
#define FAR(v) (-1 - (int64_t)(v))

// Example: FAR(40) is -41, which gives 100 % minus 40. FAR(0) is -1, the far edge. A non-negative
// value is a plain distance from the near side.
void edge(window* w, int controller, int64_t v, window_manager* wm)
{
	if (v < 0) set_window_controller(w, controller, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)(-1 - v));
	else set_window_controller(w, controller, wm, (int32_t)v);
}

void edges(window* w, int64_t x1, int64_t y1, int64_t x2, int64_t y2, window_manager* wm)
{
	if (!w) return;
	edge(w, CONTROLLER_X1, x1, wm);
	edge(w, CONTROLLER_Y1, y1, wm);
	edge(w, CONTROLLER_X2, x2, wm);
	edge(w, CONTROLLER_Y2, y2, wm);
}

void xedges(window* w, int64_t x1, int64_t x2, window_manager* wm)
{
	if (!w) return;
	edge(w, CONTROLLER_X1, x1, wm);
	edge(w, CONTROLLER_X2, x2, wm);
}

}

int pat_editor_container_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_AFTER_CREATE: {
		// The container has one child, "Editor", which fills it to 100 % in both directions.
		window* e = new_window_with_host("Editor", 0, 0, 1, 1, win->color, win, win->host, pat_editor_handler, wm);
		if (e) {
			set_window_controller(e, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
			set_window_controller(e, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		}
		return 0;
	}
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	default: return 0;
	}
}

int pat_editor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(pat_editor_data);
	if (!win->data) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: create(win, wm); return 0;
	case EVT_BEFORE_CLOSE: close(win, wm); return 0;
	// Pointer events are consumed; all others return 0.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

// Example with S = 40, P = 60 and scrollbars shown: the grid spans 0..W-40 x 0..H-60, the icon
// W-40..W x H-100..H-60, the resizer 0..40 x H-60..H, and the piano 40..W x H-60..H.
void resize_pat_editor(int piano_ysize, window* main_win)
{
	pat_editor_data* d = pat_editor_of(main_win);
	if (!d) return;
	window_manager* wm = d->win->wm;
	int64_t S = wm->scrollbar_size, P = piano_ysize;
	d->piano_ysize = piano_ysize;
	bool sbars = d->main->show_sbars_p;
	// Edges near the far side are FAR(distance from it); y edges from the bottom likewise.
	edges(d->grid, 0, 0, FAR(sbars ? S : 0), FAR(P), wm);
	edges(d->vscroll, FAR(0), 0, FAR(S), FAR(P + S), wm);
	if (d->hscroll) {
		set_window_controller(d->hscroll, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)(4 * S),
			LAYOUT_STORE, LAYOUT_PERCENT, 60, LAYOUT_MIN, LAYOUT_REG);
		edge(d->hscroll, CONTROLLER_Y1, FAR(P), wm);
		edge(d->hscroll, CONTROLLER_X2, FAR(S), wm);
		edge(d->hscroll, CONTROLLER_Y2, FAR(P + S), wm);
	}
	edges(d->icon, FAR(S), FAR(P + S), FAR(0), FAR(P), wm);
	edges(d->piano_resizer, 0, FAR(P), S, FAR(0), wm);
	edges(d->piano, S, FAR(P), FAR(0), FAR(0), wm);
	int64_t right = sbars ? S : 0;   // distance of the button row's right end from the far side
	xedges(d->step_button, FAR(right + S), FAR(right), wm);
	window* row[8] = { d->sel_button, d->edit_button, d->pattern_button, d->backspace_button, d->insert_button,
		d->note_off_button, d->delete_button, d->special_button };
	int64_t slot = 0;
	// Present buttons are packed right to left in slots S wide, and missing ones close up.
	// Example: with S = 40 and scrollbars shown, the first button spans W-80..W-40 and the next
	// W-120..W-80.
	for (window* b : row) {
		if (!b) continue;
		xedges(b, FAR(right + (slot + 1) * S), FAR(right + slot * S), wm);
		slot++;
	}
	edges(d->arrow_toggle, FAR(S), FAR(P + 2 * S), FAR(0), FAR(P + S), wm);
	for (int i = 0; i < 6; i++) {
		int64_t col = i / 2 + 1;   // "1"/"2" in column 1 (W - 2S .. W - S), then 2 and 3
		// Odd indices take the lower row, H-P-S..H-P; even indices take the upper row,
		// H-P-2S..H-P-S.
		int64_t y1 = i % 2 ? FAR(P + S) : FAR(P + 2 * S), y2 = i % 2 ? FAR(P) : FAR(P + S);
		edges(d->arrows[i], FAR((col + 1) * S), y1, FAR(col * S), y2, wm);
	}
}

int pat_piano_resizer_callback(void* user_data, window* resizer, window_manager* wm)
{
	pat_editor_data* d = (pat_editor_data*)user_data;
	int y = 0;
	// Only the y value is read, as the new piano height.
	resizer_get_values(resizer, nullptr, &y);
	resize_pat_editor(y, d->main_win);
	recalc_regions(wm);
	draw_window(d->win, wm);
	return 0;
}

int get_edit_state(window* main_win)
{
	// Gives 0 for a null window, a window that is not the main window, or missing data.
	if (!main_win || main_win->handler != kalder_handler || !main_win->data) return 0;
	return ((kalder_window_data*)main_win->data)->edit_state;
}

void set_edit_state(window* main_win, int on)
{
	kalder_window_data* m = check_kalder_win(main_win, "set_edit_state");
	if (!m) return;
	m->edit_state = on ? 1 : 0;
	pat_editor_data* d = (pat_editor_data*)m->pat_editor_frame;
	if (!d) return;
	window_manager* wm = main_win->wm;
	set_icon(d->edit_button, on ? 34 : 33, d, wm);
	// Room for the 8 button slots, the toggle and the 6 arrows; plain marks where the arrows
	// begin.
	window* shown[8 + 7];
	int n = 0;
	for (window* b : d->buttons)
		if (b) shown[n++] = b;
	if (d->arrow_toggle) shown[n++] = d->arrow_toggle;
	int plain = n;
	for (window* a : d->arrows)
		if (a) shown[n++] = a;
	for (int i = 0; i < n; i++) {
		window* w = shown[i];
		// The arrows come back only as last toggled.
		if (on && (i < plain || d->arrows_shown)) {
			w->flags &= ~WIN_FLAG_HIDDEN;
			show_window(w, wm);
		} else if (!on) {
			hide(w);
			hide_window(w, wm);
		}
	}
	if (on) {
		d->focus_button = d->special_button;
		// Only one timer runs, and turning edit mode off removes it.
		if (d->blink_timer < 0) {
			d->blink_count = 0;
			d->blink_timer = add_timer(blink_tick, d, 500, wm);
		}
	} else {
		d->focus_button = d->pattern_button;
		if (d->blink_timer >= 0) remove_timer(d->blink_timer, wm);
		d->blink_timer = -1;
	}
	recalc_regions(wm);
	draw_window(d->win, wm);
}

void get_cursor_position(window* main_win, int* track, int* character, int* line)
{
	pat_grid_data* g = pat_grid_of(main_win);
	pat_editor_data* d = pat_editor_of(main_win);
	if (track) *track = g ? g->cursor_track : 0;
	if (character) *character = g ? g->cursor_char : 0;
	// The line is the vertical scroll bar's value. Missing parts give 0.
	if (line) *line = d && d->vscroll ? scrollbar_get_value(d->vscroll, main_win->wm) : 0;
}

void set_cursor_position2(window* main_win, int pattern, int track, int character, int line)
{
	kalder_window_data* m = check_kalder_win(main_win, "set_cursor_position2");
	if (!m || !m->engine) return;
	kalder_engine* e = m->engine;
	// An unknown pattern changes nothing.
	kalder_pattern* p = kalder_get_pattern(pattern, e);
	if (!p) return;
	e->cur_pattern = pattern;
	pat_grid_data* g = pat_grid_of(main_win);
	pat_editor_data* d = pat_editor_of(main_win);
	if (g) {
		g->cursor_track = track;
		g->cursor_char = character;
		g->keep_cursor_visible = 1;
	}
	// The scroll bar takes line as its value and lines - 1 as its maximum.
	if (d && d->vscroll) scrollbar_set_parameters(d->vscroll, line, p->lines - 1, -1, -1, main_win->wm);
	if (d) draw_window(d->win, main_win->wm);
}

void get_pat_editor_info(int* pat_num, kalder_pattern** pat, int* track, int* line, window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "get_pat_editor_info");
	int n = m ? get_pat_num(main_win) : -1;
	if (pat_num) *pat_num = n;
	if (pat) *pat = n >= 0 ? kalder_get_pattern(n, m->engine) : nullptr;
	get_cursor_position(m ? main_win : nullptr, track, nullptr, line);
}

pat_editor_data* pat_editor_of(window* main_win)
{
	// Null unless main_win runs kalder_handler and a pattern editor has registered in its data.
	kalder_window_data* d = main_win && main_win->handler == kalder_handler ? (kalder_window_data*)main_win->data
																		   : nullptr;
	return d ? (pat_editor_data*)d->pat_editor_frame : nullptr;
}

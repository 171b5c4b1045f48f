// The network view's window: its data and buttons, and what the pointer, the
// wheel, a second finger and the keys do. A left press starts one of the drag
// states (scroll, module drag, selection band, spectrum handle, layer column,
// mute/solo/bypass button); the release ends it and keeps it as the previous
// state, against which the next press decides a double click.
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "app/network/ctl_panel.h"
#include "app/network/module_menu.h"
#include "app/network/module_selector.h"
#include "app/network/module_props.h"
#include "base/clamp.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/image.h"
#include "wm/keymap.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/popup.h"
#include "wm/wm.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fallback colour of each layer; read_settings copies every one of the SOUND_NET_LAYERS entries
// and, only when the profile names a theme, lets a c_layerN key replace entry N.
const uint32_t k_default_layer_colors[SOUND_NET_LAYERS] = { 0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000,
	0xFF00FF, 0xFFFF00, 0xFFFFFF };

// Slot under which save_edit_mode and load_edit_mode keep the scroll-mode choice for each
// window-manager instance.
#define EDIT_MODE_VIEW 1   // "edit_mode_m"

// Null unless the window's data is attached to a main window that has an engine. Handlers stop on
// null, so code after this check may call engine_of without testing.
sound_net_data* data_of(window* win)
{
	sound_net_data* d = win ? (sound_net_data*)win->data : nullptr;
	return d && d->main && d->main->engine ? d : nullptr;
}

// Valid only for data that passed data_of.
kalder_engine* engine_of(sound_net_data* d)
{
	return d->main->engine;
}

int zoom_of(sound_net_data* d)
{
	// Never below SOUND_NET_MIN_ZOOM, even when the engine holds a smaller zoom, so every caller
	// divides by the same floored value.
	return std::max(engine_of(d)->mod_zoom, (int32_t)SOUND_NET_MIN_ZOOM);
}

int W_of(sound_net_data* d)
{
	// At least 1, so the handle drag can divide by it.
	return std::max<int>(d->win->xsize, 1);
}

int H_of(sound_net_data* d)
{
	// At least 1 for the same reason; H_of(d) - S is floored again where it is used.
	return std::max<int>(d->win->ysize, 1);
}

// The sizes pixels of travel convert with: the view's mapping sizes.
int map_W(sound_net_data* d)
{
	// sound_net_map_sizes fills both sizes; only the width is kept here, and only the height in
	// map_H.
	int w, h;
	sound_net_map_sizes(d, &w, &h);
	return w;
}

int map_H(sound_net_data* d)
{
	int w, h;
	sound_net_map_sizes(d, &w, &h);
	return h;
}

// Window pixels of travel -> net units: ((p x 256 / zoom) << 10) / size.
int64_t travel_to_net(int64_t p, int zoom, int size)
{
	// The division by zoom truncates before the scaling. Example: 100 px at zoom 256 with size
	// 1024 gives 100 x 256 / 256 = 100, then x 1024 = 102400, then / 1024 = 100 net units. A size
	// of 0 or less divides by 1.
	return ((p * 256 / zoom) * 1024) / std::max(size, 1);
}

void redraw(sound_net_data* d)
{
	// A view without a window manager is never drawn.
	if (d->win->wm) draw_window(d->win, d->win->wm);
}

// The scroll-bar size; 0 for a view without a window manager.
int S_of(sound_net_data* d)
{
	return d->win->wm ? d->win->wm->scrollbar_size : 0;
}

void record_and_level(kalder_engine* e, int type, int p0, int p1)
{
	// The action is zeroed first, so every field not set here reaches the undo list as 0. Closing
	// the level right after makes each call its own undo step. For the scale change, p1 is the
	// value before the change, while the module already holds the new one.
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = type;
	a.par0 = p0;
	a.par1 = p1;
	undo_add_action(&a, &e->undo);
	undo_next_level(&e->undo);
}

void set_new_module_pos(sound_net_data* d, int x, int y)
{
	// Stores the net position under window point (x, y) in the main window's new_module_x and
	// new_module_y.
	sound_net_view_from_window(d, x, y, &d->main->new_module_x, &d->main->new_module_y);
}

// The cloud of module positions at the press: scrolling keeps a part of it in view.
void take_bounds(sound_net_data* d)
{
	// Preview modules and unused slots are skipped; a null net leaves the reset bounds.
	tsynth_net* net = engine_of(d)->net;
	d->min_x = d->min_y = SOUND_NET_NO_BOUNDS;
	d->max_x = d->max_y = -SOUND_NET_NO_BOUNDS;
	for (uint32_t i = 0; net && i < net->mods_num; i++) {
		const tsynth_module* m = &net->mods[i];
		uint32_t f = tsynth_flags_get(m);
		if (!(f & TSYNTH_FLAG_USED) || (f & TSYNTH_FLAG_PREVIEW)) continue;
		d->min_x = std::min(d->min_x, m->x);
		d->min_y = std::min(d->min_y, m->y);
		d->max_x = std::max(d->max_x, m->x);
		d->max_y = std::max(d->max_y, m->y);
	}
}

void start_scroll(sound_net_data* d)
{
	// Everything scroll() later computes is measured from this snapshot (the offsets at the press
	// and the module bounds), so it must run after press_x and press_y are set.
	set_new_module_pos(d, d->press_x, d->press_y);
	d->start_a = engine_of(d)->mod_xoff;
	d->start_b = engine_of(d)->mod_yoff;
	take_bounds(d);
}

// An offset that keeps the cloud [lo, hi] from leaving the view (half-width h).
int32_t keep_in_view(int64_t off, int32_t lo, int32_t hi, int64_t h)
{
	// Positions plus offset are compared with the span 512 - h .. 512 + h. With no module recorded
	// (lo above hi), the offset is only saturated.
	if (lo > hi) return sat32(off);
	// When even the largest position lies before the span's start, the offset moves so that it
	// sits on the start. Example: h 512, off 0, hi -100: -100 < 0, so off becomes 512 + 100 - 512
	// = 100.
	if (hi < 512 - h - off) off = 512 - (int64_t)hi - h;
	// Likewise, the smallest position is held at the span's end; this test runs second, so it wins
	// when both apply.
	if (lo > 512 + h - off) off = 512 + h - (int64_t)lo;
	return sat32(off);
}

void toggle_layer_bit(kalder_engine* e, int layer)
{
	// layer & 7 keeps the shift inside the mask's low eight bits.
	e->layers_mask ^= 1u << (layer & 7);
}

// --- buttons ---

int sel_button_action(void* user_data, window* win, window_manager*)
{
	// user_data is the view window that top_button set, so data_of applies. The button's icon
	// follows the new mode, and the choice is saved at once.
	sound_net_data* d = data_of((window*)user_data);
	if (!d) return 0;
	d->scroll_mode = !d->scroll_mode;
	change_button_icon(win, d->scroll_mode ? 21 : 22, d->main_win);
	save_edit_mode(EDIT_MODE_VIEW, d->win->wm->instance, d->scroll_mode);
	draw_window(win, win->wm);
	return 0;
}

int patterns_button_action(void* user_data, window*, window_manager* wm)
{
	// Leaving for the patterns also ends link mode; the whole root is drawn because hiding the net
	// editor changes the regions of other windows.
	sound_net_data* d = data_of((window*)user_data);
	if (!d) return 0;
	d->link_mode = 0;
	if (d->main->net_editor) hide_window(d->main->net_editor, wm);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
	return 0;
}

int link_button_action(void* user_data, window*, window_manager*)
{
	sound_net_data* d = data_of((window*)user_data);
	if (!d) return 0;
	// Link mode makes the next module press link the current module to the pressed one (see
	// left_press).
	d->link_mode = !d->link_mode;
	redraw(d);
	return 0;
}

int menu_button_action(void* user_data, window* win, window_manager*)
{
	sound_net_data* d = data_of((window*)user_data);
	// Escape reports too, with the last choice still in the menu value.
	if (d && win->action_result >= 0) module_menu_op(d, button_get_menu_val(win));
	return 0;
}

void change_zoom(sound_net_data* d, int delta)
{
	// Saturating add, then the floor; the layout pass is redone for the new zoom before the window
	// is drawn.
	kalder_engine* e = engine_of(d);
	e->mod_zoom = std::max(sat32((int64_t)e->mod_zoom + delta), (int32_t)SOUND_NET_MIN_ZOOM);
	sound_net_redraw(d, 0, nullptr);
	redraw(d);
}

int zoom_in_action(void* user_data, window*, window_manager*)
{
	sound_net_data* d = data_of((window*)user_data);
	// Each button press moves the zoom by 32, the same step as one wheel notch.
	if (d) change_zoom(d, 32);
	return 0;
}

int zoom_out_action(void* user_data, window*, window_manager*)
{
	sound_net_data* d = data_of((window*)user_data);
	if (d) change_zoom(d, -32);
	return 0;
}

int popup_action(void* user_data, window* win, window_manager*)
{
	// Here user_data is the main window (set in right_press), so the view's data is fetched with
	// sound_net_get_data, and the engine is checked here rather than through data_of.
	sound_net_data* d = sound_net_get_data((window*)user_data);
	if (d && d->main && d->main->engine) module_menu_op(d, win->action_result);
	return 0;
}

// Square S x S buttons along the top edge, right-aligned; slot 0 is rightmost.
window* top_button(sound_net_data* d, const char* name, int icon, int slot, window_action_handler action)
{
	// Slot k spans x from W - (k + 1) x S to W - k x S; the controllers keep both edges that far
	// from the right edge when the window resizes. Example: with S 40, slot 1 covers 100% - 80 ..
	// 100% - 40. The action receives the view window as user_data.
	window_manager* wm = d->win->wm;
	int S = wm->scrollbar_size;
	set_button_icon(icon, d->main_win);
	window* b = new_window(name, d->win->xsize - (slot + 1) * S, 0, S, S, wm->button_color, d->win, button_handler, wm);
	if (!b) return nullptr;
	set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (slot + 1) * S);
	set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, slot * S);
	set_window_action_handler(b, action, d->win);
	return b;
}

void create_buttons(sound_net_data* d)
{
	window_manager* wm = d->win->wm;
	// Slots are handed out in order, so a button that is left out moves every later one a slot to
	// the right. The zoom pair appears only when the window manager asks for zoom buttons.
	int slot = 0;
	if (d->main->show_sel_btn_m)
		d->sel_button = top_button(d, "Soundnet selection btn", d->scroll_mode ? 21 : 22, slot++, sel_button_action);
	if (!d->main->show_timeline)
		d->patterns_button = top_button(d, "Go to patterns", 6, slot++, patterns_button_action);
	d->link_button = top_button(d, "Link", 8, slot++, link_button_action);
	d->menu_button = top_button(d, app_get_string(141), 0, slot++, menu_button_action);
	if (d->menu_button && d->menu_text) button_set_menu(d->menu_button, d->menu_text);
	if (wm->zoom_buttons) {
		d->zoom_in_button = top_button(d, "+", 14, slot++, zoom_in_action);
		d->zoom_out_button = top_button(d, "-", 15, slot++, zoom_out_action);
	}
}

void read_settings(sound_net_data* d)
{
	window_manager* wm = d->win->wm;
	// mgrid is a division count of the 1024-unit span: 64 gives a grid step of 16 net units.
	// Values outside 1..1024 give a step of 0. Snapping itself always starts on.
	int g = oprofile_get_int_value("mgrid", 64, nullptr);
	d->grid_x = d->grid_y = g >= 1 && g <= 1024 ? 1024 / g : 0;
	d->snap = 1;
	d->scroll_mode = load_edit_mode(EDIT_MODE_VIEW, wm->instance, d->main_win) != 0;
	d->show_layers = oprofile_get_int_value("show_layers", 0, nullptr) != 0;
	// Layer colours come from the profile only when a theme is set; otherwise every layer keeps
	// its default.
	bool theme = oprofile_get_str_value("theme", nullptr, nullptr) != nullptr;
	for (int i = 0; i < SOUND_NET_LAYERS; i++) {
		d->layer_colors[i] = k_default_layer_colors[i];
		if (!theme) continue;
		char key[16];
		snprintf(key, sizeof(key), "c_layer%d", i);
		const char* v = oprofile_get_str_value(key, nullptr, nullptr);
		if (v) d->layer_colors[i] = get_color_from_string(v);
	}
	d->show_scopes = oprofile_get_str_value("no_scopes", nullptr, nullptr) == nullptr;
	d->show_levels = oprofile_get_str_value("no_levels", nullptr, nullptr) == nullptr;
	d->show_msb = oprofile_get_int_value("show_msb", 0, nullptr) != 0;
	// msb_scale is held within 0..65536.
	d->msb_scale = std::clamp((int)oprofile_get_int_value("msb_scale", 256, nullptr), 0, 1 << 16);
}

void on_create(window* win, window_manager* wm)
{
	// The sentinels and defaults are set before the main-window check, so a view with no main
	// window still holds them when on_close or data_of read them. Such a view gets no buffers,
	// buttons or settings.
	sound_net_data* d = (sound_net_data*)win->data;
	d->win = win;
	d->main_win = find_parent_by_handler(win, kalder_handler);
	d->main = check_kalder_win(d->main_win, "sound_net_win_handler");
	d->highlight_module = -1;
	d->link_src = -1;
	d->pressed_module = -1;
	d->layer_under_pointer = -1;
	d->preview_module = -1;
	d->min_x = d->min_y = SOUND_NET_NO_BOUNDS;
	d->max_x = d->max_y = -SOUND_NET_NO_BOUNDS;
	// The handle starts at the right end of its 0..4096 range, the range pointer_move holds it to.
	d->handle_x = 4096;
	d->handle_y = 0;
	d->fft_win_gain = 1.0f;
	if (!d->main) return;
	d->main->net_view = d;
	// Room for 16 records at first.
	d->recs = (sound_net_mod_rec*)omem_znew(16 * sizeof(sound_net_mod_rec), "sound_net_win_handler");
	d->menu_text = (char*)omem_znew(256, "sound_net_win_handler");
	read_settings(d);
	create_buttons(d);
	kalder_engine* e = d->main->engine;
	// The FFT buffers are sized by the net's fft_size at creation: n floats each for re and im,
	// and n/2 + 1 entries each for peaks and peak times, one per bin 0..n/2.
	if (e && e->net && e->net->fft_size > 0) {
		size_t n = (size_t)e->net->fft_size;
		d->fft_re = (float*)omem_znew(n * sizeof(float), "sound_net_win_handler");
		d->fft_im = (float*)omem_znew(n * sizeof(float), "sound_net_win_handler");
		d->peaks = (uint16_t*)omem_znew(n / 2 * sizeof(uint16_t) + 2, "sound_net_win_handler");
		d->peak_times = (int32_t*)omem_znew(n / 2 * sizeof(int32_t) + 4, "sound_net_win_handler");
	}
	// A stored zoom below the minimum is raised here once, in addition to the flooring zoom_of
	// does on every read.
	if (e && e->mod_zoom < SOUND_NET_MIN_ZOOM) e->mod_zoom = SOUND_NET_MIN_ZOOM;
	sound_net_calc_module_size(d, wm);
}

void on_close(sound_net_data* d)
{
	sound_net_free_buffers(d);
	// The main window forgets the view only if it still points to this one.
	if (d->main && d->main->net_view == d) d->main->net_view = nullptr;
}

// --- wheel ---

void wheel(sound_net_data* d, wm_event* evt)
{
	// A wheel step with Alt, Mode or Cmd and no Shift or Ctrl is ignored. A plain wheel zooms.
	// Shift changes the engine's mod_scale (not below 0). Ctrl changes the current module's scale
	// within 0..65535 and records an undo step only when the value changed. Shift and Ctrl
	// together change both scales. Up is +32, down -32.
	kalder_engine* e = engine_of(d);
	int mods = evt->flags & EVT_FLAG_MODS;
	bool shift = mods & EVT_FLAG_SHIFT, ctrl = mods & EVT_FLAG_CTRL;
	if (!shift && !ctrl && (mods & (EVT_FLAG_ALT | EVT_FLAG_MODE | EVT_FLAG_CMD))) return;
	int delta = (evt->key & MOUSE_BUTTON_SCROLLUP) ? 32 : -32;
	if (!shift && !ctrl) e->mod_zoom = std::max(sat32((int64_t)e->mod_zoom + delta), (int32_t)SOUND_NET_MIN_ZOOM);
	if (shift) e->mod_scale = std::max(sat32((int64_t)e->mod_scale + delta), 0);
	if (ctrl && tsynth_module_used(e->sel_module, e->net)) {
		tsynth_module* m = &e->net->mods[e->sel_module];
		int old = m->scale;
		int v = std::clamp(old + delta, 0, (int)UINT16_MAX);
		if (v != old) {
			m->scale = (uint16_t)v;
			record_and_level(e, KALDER_ACTION_MODULE_SCALE, e->sel_module, old);
		}
	}
	sound_net_redraw(d, 0, nullptr);
	redraw(d);
}

// --- left button ---

void left_press(sound_net_data* d, wm_event* evt)
{
	// A press first ends any module move still open, then asks the layout pass what lies under the
	// pointer; the answer picks the drag state.
	kalder_engine* e = engine_of(d);
	int S = std::max(S_of(d), 1);
	sound_net_finish_moving_modules(d);
	d->dclick_action = 0;
	d->travel_x = d->travel_y = 0;
	d->press_x = d->prev_x = evt->x;
	d->press_y = d->prev_y = evt->y;
	// Taken before the press selects anything, so a double click counts only on the module that
	// was already current.
	int was_current = e->sel_module;
	sound_net_probe probe = { evt->x, evt->y, -1 };
	int r = sound_net_redraw(d, 0, &probe);
	switch (r) {
	case SOUND_NET_HIT_NONE:
		if (d->scroll_mode) {
			d->state = SOUND_NET_SCROLL;
		} else {
			d->state = SOUND_NET_BAND;
			// A band without Ctrl starts a new selection; with Ctrl it adds to the existing one.
			if (!(evt->flags & EVT_FLAG_CTRL)) {
				tsynth_net* net = e->net;
				for (uint32_t i = 0; i < net->mods_num; i++) {
					uint32_t f = tsynth_flags_get(&net->mods[i]);
					if ((f & TSYNTH_FLAG_USED) && !(f & TSYNTH_FLAG_PREVIEW))
						tsynth_flags_clear(&net->mods[i], TSYNTH_FLAG_SELECTED);
				}
			}
		}
		break;
	case SOUND_NET_HIT_MODULE: {
		int m = probe.mod_num;
		// In link mode, the press links the current module to the pressed one through the undo
		// list, then leaves link mode. A press on the current module itself links nothing.
		if (d->link_mode) {
			if (tsynth_module_used(e->sel_module, e->net) && tsynth_module_used(m, e->net) && e->sel_module != m)
				record_and_level(e, KALDER_ACTION_TOGGLE_LINK, e->sel_module, m);
			d->link_mode = 0;
		}
		d->state = SOUND_NET_MODULE_DRAG;
		if (tsynth_module_used(m, e->net)) {
			d->start_a = e->net->mods[m].x;
			d->start_b = e->net->mods[m].y;
		}
		sound_net_select_module(d->main_win, m, (evt->flags & EVT_FLAG_CTRL) ? 1 : 0, 0);
		// The position at the press of every shown, used module is kept; drag_modules moves the
		// selected ones from these starts, so rounding does not accumulate over moves.
		for (int32_t i = 0; i < d->recs_num; i++) {
			sound_net_mod_rec* rec = &d->recs[i];
			if (rec->hidden || !tsynth_module_used((int)rec->mod_num, e->net)) continue;
			const tsynth_module* mod = &e->net->mods[rec->mod_num];
			rec->start_x = mod->x;
			rec->start_y = mod->y;
			rec->z = mod->z;
		}
		break;
	}
	case SOUND_NET_HIT_HANDLE:
		d->state = SOUND_NET_HANDLE;
		d->start_a = d->handle_x;
		d->start_b = d->handle_y;
		break;
	case SOUND_NET_HIT_LAYERS: {
		// Rows are S pixels high. A press to the right of the first S columns makes that row the
		// current layer; a press within them toggles the row's bit in the layers mask.
		int layer = evt->y / S;
		if (layer >= 0 && layer < SOUND_NET_LAYERS) {
			d->layer_under_pointer = (int8_t)layer;
			if (evt->x > S) {
				d->state = SOUND_NET_LAYER;
				e->cur_layer = layer;
			} else {
				d->state = SOUND_NET_LAYER_MASK;
				toggle_layer_bit(e, layer);
			}
		}
		break;
	}
	case SOUND_NET_HIT_MUTE:
	case SOUND_NET_HIT_SOLO:
	case SOUND_NET_HIT_BYPASS:
		// The hit codes of the three buttons serve as the drag states; left_release relies on this
		// when it compares a new probe with the state.
		d->state = (int8_t)r;
		d->pressed_module = probe.mod_num;
		break;
	default: d->state = SOUND_NET_IDLE; break;
	}
	// A double click counts only when the press starts the same state the last release ended.
	// Action 1 (module properties) needs the module that was already current; action 2 (module
	// selector) needs an empty spot. Either one runs at the release.
	if ((evt->flags & EVT_FLAG_DOUBLE_CLICK) && d->state == d->prev_state) {
		if (r == SOUND_NET_HIT_MODULE && d->prev_state == SOUND_NET_MODULE_DRAG && probe.mod_num == was_current)
			d->dclick_action = 1;
		else if (r == SOUND_NET_HIT_NONE && (d->prev_state == SOUND_NET_SCROLL || d->prev_state == SOUND_NET_BAND))
			d->dclick_action = 2;
	}
	// pointer1_down is set before sound_net_pinch_begin, so a second finger already down turns
	// this press into a pinch, which resets the state.
	d->pointer1_down = 1;
	d->pointer1_x = evt->x;
	d->pointer1_y = evt->y;
	sound_net_pinch_begin(evt, d);
	// Both the scroll and the band keep the press snapshot; the band's selection is worked out at
	// the release.
	if (d->state == SOUND_NET_SCROLL || d->state == SOUND_NET_BAND) start_scroll(d);
	// The controls are rebuilt for the newly selected module, and the layout is redone, before the
	// window is drawn.
	if (r == SOUND_NET_HIT_MODULE || d->dclick_action == 2) {
		module_ctls_reinit(0, d->main_win);
		sound_net_redraw(d, 0, nullptr);
	}
	redraw(d);
}

void drag_modules(sound_net_data* d, wm_event* evt)
{
	kalder_engine* e = engine_of(d);
	tsynth_net* net = e->net;
	// Without a used current module, a drag does nothing. Shift, or a link drag already begun,
	// turns the drag into a link line from the current module to the pointer, and the modules stay
	// where they are.
	if (!tsynth_module_used(e->sel_module, net)) return;
	if ((evt->flags & EVT_FLAG_SHIFT) || d->link_drag) {
		d->link_drag = 1;
		d->link_line = 1;
		d->link_src = e->sel_module;
		d->link_x = evt->x;
		d->link_y = evt->y;
		return;
	}
	// Travel is measured from the press, not from the last move. Example: zoom 256 and a mapping
	// width of 1024 turn 50 px into 50 net units, added to each start position.
	int zoom = zoom_of(d);
	int64_t dx = travel_to_net((int64_t)evt->x - d->press_x, zoom, map_W(d));
	int64_t dy = travel_to_net((int64_t)evt->y - d->press_y, zoom, map_H(d));
	for (int32_t i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* r = &d->recs[i];
		if (r->hidden || !tsynth_module_used((int)r->mod_num, net)) continue;
		tsynth_module* m = &net->mods[r->mod_num];
		if (!(tsynth_flags_get(m) & TSYNTH_FLAG_SELECTED) || (tsynth_flags_get(m) & TSYNTH_FLAG_PREVIEW)) continue;
		// Only selected, non-preview modules move. Saturation keeps far moves within int32, and
		// the snap is applied to the result, so each module lands on the grid.
		int x = sat32(r->start_x + dx), y = sat32(r->start_y + dy);
		if (d->snap) {
			x = sound_net_snap(x, d->grid_x);
			y = sound_net_snap(y, d->grid_y);
		}
		if (x != m->x || y != m->y) {
			m->x = x;
			m->y = y;
			// moved is set only when a position actually changed.
			d->moved = 1;
		}
	}
}

void scroll(sound_net_data* d, wm_event* evt)
{
	kalder_engine* e = engine_of(d);
	int zoom = zoom_of(d);
	// h is the view's half-width in net units: 0x20000 / 256 = 512 at zoom 256.
	int64_t h = 0x20000 / zoom;
	int64_t xo = d->start_a + travel_to_net((int64_t)evt->x - d->press_x, zoom, map_W(d));
	int64_t yo = d->start_b + travel_to_net((int64_t)evt->y - d->press_y, zoom, map_H(d));
	e->mod_xoff = keep_in_view(xo, d->min_x, d->max_x, h);
	e->mod_yoff = keep_in_view(yo, d->min_y, d->max_y, h);
}

void pointer_move(sound_net_data* d, wm_event* evt)
{
	kalder_engine* e = engine_of(d);
	int S = std::max(S_of(d), 1);
	if (evt->key & MOUSE_BUTTON_LEFT) {
		// Travel sums the size of every step, so a pointer that wanders and comes back still
		// counts its whole path; left_release cancels a double click on it.
		d->travel_x = sat32((int64_t)d->travel_x + std::abs(evt->x - d->prev_x));
		d->travel_y = sat32((int64_t)d->travel_y + std::abs(evt->y - d->prev_y));
		d->prev_x = evt->x;
		d->prev_y = evt->y;
	}
	switch (d->state) {
	case SOUND_NET_MODULE_DRAG: drag_modules(d, evt); break;
	case SOUND_NET_SCROLL: scroll(d, evt); break;
	case SOUND_NET_HANDLE:
		// The handle's x maps the window width onto 0..4096: at a width of 1024, 256 px of travel
		// adds 256 << 12 / 1024 = 1024. Its y runs the other way over the height less one
		// scroll-bar size, so moving up raises it.
		d->handle_x = std::clamp<int64_t>(d->start_a + ((int64_t)(evt->x - d->press_x) << 12) / W_of(d), 0, 4096);
		d->handle_y = std::clamp<int64_t>(
			d->start_b - ((int64_t)(evt->y - d->press_y) << 12) / std::max(H_of(d) - S, 1), 0, 4096);
		break;
	case SOUND_NET_LAYER: {
		// Dragging along the column makes each row the pointer reaches the current layer.
		int layer = evt->y / S;
		if (layer >= 0 && layer < SOUND_NET_LAYERS) {
			e->cur_layer = layer;
			d->layer_under_pointer = (int8_t)layer;
		}
		break;
	}
	case SOUND_NET_LAYER_MASK: {
		int layer = evt->y / S;
		// Each row's bit is toggled once as the pointer enters it; staying on the row toggles
		// nothing more.
		if (layer >= 0 && layer < SOUND_NET_LAYERS && layer != d->layer_under_pointer) {
			toggle_layer_bit(e, layer);
			d->layer_under_pointer = (int8_t)layer;
		}
		break;
	}
	default: break;
	}
	redraw(d);
}

void end_drag(sound_net_data* d, bool action_ran)
{
	// prev_state becomes 0 when a double-click action ran, so the next press is not judged against
	// the state that just ended.
	d->link_drag = 0;
	d->link_line = 0;
	d->prev_state = action_ran ? 0 : d->state;
	d->state = SOUND_NET_IDLE;
}

void left_release(sound_net_data* d, wm_event* evt)
{
	kalder_engine* e = engine_of(d);
	sound_net_finish_moving_modules(d);
	bool action_ran = false;
	// A pending double-click action replaces the state's usual ending. It runs only if the pointer
	// moved less than a third of S along each axis since the press; otherwise the release does
	// nothing but end the drag.
	if (d->dclick_action) {
		int action = d->dclick_action;
		d->dclick_action = 0;
		if (std::max(d->travel_x, d->travel_y) < S_of(d) / 3) {
			if (action == 1) {
				if (tsynth_module_used(e->sel_module, e->net)) show_module_props(d->main_win);
			} else {
				module_selector_create(0, d->main_win);
			}
			action_ran = true;
		}
	} else {
		switch (d->state) {
		case SOUND_NET_MODULE_DRAG:
			// A Shift link drag links at the release point; a link line drawn by a second finger
			// links at that finger's last point.
			if (d->link_drag) sound_net_link_at(evt->x, evt->y, d);
			else if (d->link_line) sound_net_link_at(d->link_x, d->link_y, d);
			break;
		case SOUND_NET_BAND:
			// The release point closes the band before the layout pass marks the records inside
			// it; those modules are added to the selection.
			d->prev_x = evt->x;
			d->prev_y = evt->y;
			sound_net_redraw(d, 0, nullptr);
			for (int32_t i = 0; i < d->recs_num; i++) {
				const sound_net_mod_rec* r = &d->recs[i];
				if (r->in_band && tsynth_module_used((int)r->mod_num, e->net))
					tsynth_flags_set(&e->net->mods[r->mod_num], TSYNTH_FLAG_SELECTED);
			}
			break;
		case SOUND_NET_MUTE:
		case SOUND_NET_SOLO:
		case SOUND_NET_BYPASS: {
			// The button toggles only when the release lands on the same kind of button of the
			// same module that was pressed; the offset of the state from SOUND_NET_MUTE picks the
			// change.
			sound_net_probe probe = { evt->x, evt->y, -1 };
			int r = sound_net_redraw(d, 0, &probe);
			if (r == d->state && probe.mod_num == d->pressed_module && tsynth_module_used(probe.mod_num, e->net))
				change_module_MSB(d->main_win, d->state - SOUND_NET_MUTE, 0, probe.mod_num);
			break;
		}
		default: break;
		}
	}
	end_drag(d, action_ran);
	// The pinch is re-evaluated with this pointer up.
	d->pointer1_down = 0;
	sound_net_pinch_begin(evt, d);
	redraw(d);
}

void right_press(sound_net_data* d, wm_event* evt)
{
	window_manager* wm = d->win->wm;
	// The new-module position is taken before the window-manager check, so the popup's choices
	// place a module where the right press was.
	set_new_module_pos(d, evt->x, evt->y);
	if (!wm) return;
	window* menu = popup_menu_open(app_get_string(141), d->menu_text ? d->menu_text : "", -12345, -12345,
		wm->menu_color, -1, wm);
	// Its action receives the main window, which popup_action expects.
	if (menu) set_window_action_handler(menu, popup_action, d->main_win);
	redraw(d);
}

// --- second finger ---

void touch(sound_net_data* d, wm_event* evt)
{
	// Only the second finger (scancode 1) is handled here; the first arrives as mouse events.
	if (evt->scancode != 1) return;
	kalder_engine* e = engine_of(d);
	d->pointer2_x = evt->x;
	d->pointer2_y = evt->y;
	bool drag = d->state == SOUND_NET_MODULE_DRAG;
	switch (evt->type) {
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_MOVE:
		if (evt->type == EVT_TOUCH_DOWN) d->pointer2_down = 1;
		// During a module drag, the second finger draws a link line from the current module
		// instead of pinching; lifting it links at that point.
		if (drag) {
			d->link_line = 1;
			d->link_src = e->sel_module;
			d->link_x = evt->x;
			d->link_y = evt->y;
		} else if (evt->type == EVT_TOUCH_DOWN) {
			sound_net_pinch_begin(evt, d);
		} else {
			sound_net_pinch_move(evt, d);
		}
		break;
	case EVT_TOUCH_UP:
		d->pointer2_down = 0;
		if (drag && d->link_line) {
			d->link_line = 0;
			sound_net_link_at(evt->x, evt->y, d);
		} else {
			sound_net_pinch_begin(evt, d);
		}
		break;
	default: break;
	}
	redraw(d);
}

// --- keys ---

int key_down(sound_net_data* d, wm_event* evt)
{
	window_manager* wm = d->win->wm;
	keymap* km = wm ? wm->keymap : nullptr;
	// Only section 0 of the keymap is searched; an action index outside it, or an action without a
	// name, is not handled.
	int a = keymap_get_action(km, 0, evt->key, evt->flags & EVT_FLAG_MODS, 0, 0, wm);
	if (a < 0 || !km || km->sections_count < 1 || a >= km->sections[0].actions_count) return 0;
	const char* name = km->sections[0].actions[a].name;
	if (!name) return 0;
	static const struct
	{
		const char* name;
		int op;
	} k_keys[] = { { "new", 0 }, { "select_all", 6 }, { "cut", 7 }, { "copy", 8 }, { "paste", 9 }, { "detach", 10 },
		{ "backspace", 1 }, { "del", 1 } };
	// Names map to module_menu_op codes, with backspace and del sharing one. A match returns 1, so
	// the key is taken.
	for (const auto& k : k_keys)
		if (!strcmp(name, k.name)) {
			module_menu_op(d, k.op);
			return 1;
		}
	return 0;
}

int64_t isqrt(int64_t v)
{
	if (v <= 0) return 0;
	// The float root is corrected in both directions to the exact floor. Example: v 10 gives 3.16,
	// so r is 3; 9 <= 10 and 16 > 10 keep 3.
	int64_t r = (int64_t)std::sqrt((double)v);
	while (r * r > v) r--;
	while ((r + 1) * (r + 1) <= v) r++;
	return r;
}

}  // namespace

void sound_net_pinch_begin(wm_event*, sound_net_data* d)
{
	kalder_engine* e = engine_of(d);
	// Called on every press and release of either pointer. With both down, their distance and
	// midpoint become the pinch's reference, and any drag the first pointer began is dropped.
	if (d->pointer1_down && d->pointer2_down) {
		int64_t dx = (int64_t)d->pointer2_x - d->pointer1_x, dy = (int64_t)d->pointer2_y - d->pointer1_y;
		d->pinch = 1;
		d->pinch_dist = (int32_t)std::max<int64_t>(isqrt(dx * dx + dy * dy), 1);
		d->pinch_cx = (d->pointer1_x + d->pointer2_x) / 2;
		d->pinch_cy = (d->pointer1_y + d->pointer2_y) / 2;
		// Two fingers zoom and pan: whatever the first one began is over.
		d->state = SOUND_NET_IDLE;
		d->link_drag = 0;
	} else if (d->pinch && (d->pointer1_down || d->pointer2_down)) {
		// With one pointer left, the reference moves to it, so panning goes on from there without
		// a jump.
		d->pinch_cx = d->pointer1_down ? d->pointer1_x : d->pointer2_x;
		d->pinch_cy = d->pointer1_down ? d->pointer1_y : d->pointer2_y;
	} else {
		d->pinch = 0;
		return;
	}
	// Zoom and offsets are snapshotted against the reference; sound_net_pinch_move computes from
	// these, not from the last move.
	d->pinch_zoom = zoom_of(d);
	d->pinch_xoff = e->mod_xoff;
	d->pinch_yoff = e->mod_yoff;
}

void sound_net_pinch_move(wm_event*, sound_net_data* d)
{
	if (!d->pinch) return;
	kalder_engine* e = engine_of(d);
	// Travel converts with the mapping sizes; the view's centre is the window's.
	int W = map_W(d), H = map_H(d), cx = W_of(d) / 2, cy = H_of(d) / 2;
	int z0 = std::max(d->pinch_zoom, (int32_t)SOUND_NET_MIN_ZOOM);
	auto part = [](int64_t p, int zoom, int size) { return ((p * 256 / zoom) * 1024) / std::max(size, 1); };
	if (d->pointer1_down && d->pointer2_down) {
		int64_t dx = (int64_t)d->pointer2_x - d->pointer1_x, dy = (int64_t)d->pointer2_y - d->pointer1_y;
		int64_t dist = std::max<int64_t>(isqrt(dx * dx + dy * dy), 1);
		// The zoom scales by the distance ratio: z0 256 with the fingers going from 100 to 200 px
		// apart gives 512.
		int zoom = (int)std::clamp<int64_t>((int64_t)z0 * dist / std::max(d->pinch_dist, 1), SOUND_NET_MIN_ZOOM,
			INT32_MAX);
		int64_t mx = ((int64_t)d->pointer1_x + d->pointer2_x) / 2, my = ((int64_t)d->pointer1_y + d->pointer2_y) / 2;
		e->mod_zoom = zoom;
		// The offset takes the midpoint's pan at the start zoom, then swaps the midpoint's
		// distance from the window centre measured at the start zoom for that distance measured at
		// the new zoom.
		e->mod_xoff = sat32(d->pinch_xoff + part(mx - d->pinch_cx, z0, W) - part(mx - cx, z0, W) +
			part(mx - cx, zoom, W));
		e->mod_yoff = sat32(d->pinch_yoff + part(my - d->pinch_cy, z0, H) - part(my - cy, z0, H) +
			part(my - cy, zoom, H));
	} else {
		int64_t px = d->pointer1_down ? d->pointer1_x : d->pointer2_x;
		int64_t py = d->pointer1_down ? d->pointer1_y : d->pointer2_y;
		int zoom = zoom_of(d);
		// One pointer pans by its travel from the reference at the current zoom.
		e->mod_xoff = sat32(d->pinch_xoff + part(px - d->pinch_cx, zoom, W));
		e->mod_yoff = sat32(d->pinch_yoff + part(py - d->pinch_cy, zoom, H));
	}
}

int sound_net_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The size and create events come before any data exists. Close is handled even for a view
	// without a main window, and every other event needs data_of.
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(sound_net_data);
	if (evt->type == EVT_AFTER_CREATE) {
		on_create(win, wm);
		return 0;
	}
	sound_net_data* d = (sound_net_data*)win->data;
	if (!d) {
		olog_message("ERROR: Event to window (%s) without data\n", win->name ? win->name : "");
		return 0;
	}
	if (evt->type == EVT_BEFORE_CLOSE) {
		on_close(d);
		return 0;
	}
	if (!data_of(win)) return 0;
	switch (evt->type) {
	case EVT_DRAW:
		// Module sizes are recomputed whenever the screen width has changed since the last
		// calculation.
		if (d->screen_xsize != wm->screen_xsize) sound_net_calc_module_size(d, wm);
		sound_net_redraw(d, 1, nullptr);
		return 1;
	case EVT_UNFOCUS:
		sound_net_finish_moving_modules(d);
		// Losing focus ends a move and forgets both pointers, so no pinch or drag carries over.
		d->pointer1_down = d->pointer2_down = 0;
		d->pinch = 0;
		return 0;
	case EVT_MOUSE_DOWN:
		// Wheel bits are tested first, then right, left and middle. The middle button always
		// scrolls, whatever scroll_mode says.
		if (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) wheel(d, evt);
		else if (evt->key & MOUSE_BUTTON_RIGHT) right_press(d, evt);
		else if (evt->key & MOUSE_BUTTON_LEFT) left_press(d, evt);
		else if (evt->key & MOUSE_BUTTON_MIDDLE) {
			d->state = SOUND_NET_SCROLL;
			d->press_x = d->prev_x = evt->x;
			d->press_y = d->prev_y = evt->y;
			start_scroll(d);
		} else {
			return 0;
		}
		return 1;
	case EVT_MOUSE_MOVE:
		if (evt->key & MOUSE_BUTTON_LEFT) {
			d->pointer1_x = evt->x;
			d->pointer1_y = evt->y;
		}
		// While a pinch holds the first pointer, moves pan and zoom instead of dragging.
		if (d->pinch && d->pointer1_down) {
			sound_net_pinch_move(evt, d);
			redraw(d);
			return 1;
		}
		if (!(evt->key & (MOUSE_BUTTON_LEFT | MOUSE_BUTTON_MIDDLE))) return 0;
		pointer_move(d, evt);
		return 1;
	case EVT_MOUSE_UP:
		if (evt->key & MOUSE_BUTTON_LEFT) {
			left_release(d, evt);
		} else {
			// The release of any other button, such as the middle scroll's, just ends the drag,
			// with no double click or link.
			sound_net_finish_moving_modules(d);
			if (d->state) end_drag(d, false);
			redraw(d);
		}
		return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_MOVE:
	case EVT_TOUCH_UP:
		if (evt->scancode != 1) return 0;
		touch(d, evt);
		return 1;
	case EVT_KEY_DOWN: return key_down(d, evt);
	default: return 0;
	}
}

void sound_net_free_buffers(sound_net_data* d)
{
	// Each pointer takes omem_free's result, and recs_num drops to 0 along with recs; the image
	// and region pointers are nulled here.
	d->recs = (sound_net_mod_rec*)omem_free(d->recs);
	d->recs_num = 0;
	d->scope_points = omem_free(d->scope_points);
	d->clip_rects = omem_free(d->clip_rects);
	d->fft_re = (float*)omem_free(d->fft_re);
	d->fft_im = (float*)omem_free(d->fft_im);
	d->peaks = (uint16_t*)omem_free(d->peaks);
	d->peak_times = (int32_t*)omem_free(d->peak_times);
	d->fft_win = (float*)omem_free(d->fft_win);
	if (d->spectrogram) remove_image(d->spectrogram);
	d->spectrogram = nullptr;
	d->menu_text = (char*)omem_free(d->menu_text);
	region_free(d->live_clip);
	d->live_clip = nullptr;
}

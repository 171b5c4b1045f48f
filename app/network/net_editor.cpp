// The network editor container: the controller panel on the left, the network
// view on the right and the divider "vdiv" between them. The divider carries a
// value marker that scrolls the panel (its value is minus the current module's
// scroll offset). The container keeps the two small settings in
// "2:/.kalder_soundnet" and the controller group colours.
#include "app/network/net_editor.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "app/network/module_menu.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>

namespace {

// Default colours for controller groups 1 to 8 in that order, in the 0x00BBGGRR layout of
// group_colors.
const uint32_t GROUP_DEFAULTS[8] = { 0x0000FF, 0xFF8040, 0x00C8FF, 0x8020FF, 0xC8FF00, 0x80C8FF, 0xFFC880, 0xFFFFFF };

// Both lookups check the window's handler, so data is read only from the window kind it belongs
// to, and a missing pane gives null.
module_ctls_data* panel_data(window* panel)
{
	return panel && panel->handler == module_ctls_win_handler ? (module_ctls_data*)panel->data : nullptr;
}

sound_net_data* view_data(window* view)
{
	return view && view->handler == sound_net_win_handler ? (sound_net_data*)view->data : nullptr;
}

// Does nothing without a used selected module. Otherwise the negated divider value becomes the
// module's panel scroll (value 40 gives ctl_scroll -40), then the panel is rebuilt and the whole
// container redrawn.
int divider_action(void* user_data, window* div, window_manager* wm)
{
	sound_net_main_data* d = (sound_net_main_data*)user_data;
	kalder_engine* e = d->main ? d->main->engine : nullptr;
	tsynth_net* net = e ? e->net : nullptr;
	if (!tsynth_module_used(e ? e->sel_module : -1, net)) return 0;
	net->mods[e->sel_module].ctl_scroll = -divider_get_value(div);
	module_ctls_reinit(0, d->main_win);
	recalc_regions(wm);
	draw_window(d->win, wm);
	return 0;
}

// A missing file leaves n at 0 and a one-byte file at 1; the parser fills in defaults for the
// absent bytes.
void read_settings(sound_net_main_data* d)
{
	uint8_t buf[2] = {};
	int n = 0;
	int f = ofs_open(NET_EDITOR_SETTINGS, "rb");
	if (f) {
		n = (int)ofs_read(buf, 1, 2, f);
		ofs_close(f);
	}
	int columns, snap;
	net_editor_read_settings(buf, n, &columns, &snap);
	if (module_ctls_data* p = panel_data(d->panel)) p->columns = columns;
	if (sound_net_data* v = view_data(d->view)) v->snap = (uint8_t)snap;
}

// Bytes written are the columns clamped to 1..4 and the snap bit, each 1 when its pane is missing;
// the save is closed as a success only if both bytes were written.
void write_settings(sound_net_main_data* d)
{
	module_ctls_data* p = panel_data(d->panel);
	sound_net_data* v = view_data(d->view);
	uint8_t buf[2] = { (uint8_t)(p ? std::clamp(p->columns, 1, 4) : 1), (uint8_t)(v ? (v->snap & 1) : 1) };
	int f = ofs_save_open(NET_EDITOR_SETTINGS);
	if (!f) return;
	ofs_save_close(f, ofs_write(buf, 1, 2, f) == 2);
}

void after_create(sound_net_main_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "sound_net_main_win_handler");
	if (d->main) {
		d->main->net_editor = win;
		d->main->net_editor_data = d;
	}
	int S = wm->scrollbar_size;
	net_editor_load_group_colors(d->group_colors, wm);

	// The panel starts a third of the screen wide but at most eight scrollbar widths; screen 1200
	// and S 20 give 160.
	int x = std::min(wm->screen_xsize / 3, 8 * S);
	// Vertical: its value marker runs along it and scrolls the panel.
	wm->widgets.next_widget_options |= 1;
	d->divider = new_window("vdiv", x, 0, S, std::max<int>(win->ysize, 1), wm->button_color, win, divider_handler, wm);
	if (d->divider) {
		divider_set_flags(d->divider, divider_get_flags(d->divider) | DIVIDER_FLAG_VALUE);
		set_window_controller(d->divider, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->divider, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		set_window_action_handler(d->divider, divider_action, d);
		if (d->main) d->main->vdivider = d->divider;
	}
	// Cleared straight after the divider is made, so the view and panel are not created with that
	// option.
	wm->widgets.next_widget_options &= (uint8_t)~1u;
	d->view = new_window_with_host("sound net (int)", x + S, 0, 1, 1, win->color, win, d->main_win,
		sound_net_win_handler, wm);
	if (d->view) {
		if (d->divider)
			set_window_controller(d->view, CONTROLLER_X1, wm, LAYOUT_REF_WINDOW, d->divider, LAYOUT_REF_X2);
		set_window_controller(d->view, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(d->view, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->view, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	}
	if (d->divider) {
		// A drag or a saved position never leaves the panel narrower than a
		// controller bar with its header buttons, nor the view narrower than a
		// module box: a pane squeezed to a sliver looks lost.
		sound_net_data* v = view_data(d->view);
		const int panel_min = 4 * S;
		const int view_min = std::max(v ? v->max_xsize : 0, S);
		set_window_controller(d->divider, CONTROLLER_X1, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, S + view_min,
			LAYOUT_NEAR_SIDE, LAYOUT_MAX, panel_min);
		set_window_controller(d->divider, CONTROLLER_X2, wm, LAYOUT_FAR_SIDE, LAYOUT_MIN, view_min, LAYOUT_NEAR_SIDE,
			LAYOUT_MAX, panel_min + S);
	}
	// Created after the divider's limits are set; its right edge follows the divider's left edge,
	// and the width is kept at least 1.
	d->panel = new_window_with_host("module ctls", 0, 0, std::max(x, 1), 1, win->color, win, d->main_win,
		module_ctls_win_handler, wm);
	if (d->panel) {
		set_window_controller(d->panel, CONTROLLER_X1, wm, 0);
		if (d->divider)
			set_window_controller(d->panel, CONTROLLER_X2, wm, LAYOUT_REF_WINDOW, d->divider, LAYOUT_REF_X);
		set_window_controller(d->panel, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->panel, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	}
	// Must follow the creation of the panel and view, because it writes the column count and snap
	// into their data.
	read_settings(d);
	if (sound_net_data* v = view_data(d->view)) sound_net_make_menu(v);
}

// Settings are not written when exit_request is 2. Main's pointers are cleared only while they
// still refer to this editor, so a registration made by another editor is left alone.
void before_close(sound_net_main_data* d, window_manager* wm)
{
	if (__atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) != 2) write_settings(d);
	if (d->main) {
		if (d->main->net_editor_data == d) d->main->net_editor_data = nullptr;
		if (d->main->vdivider == d->divider) d->main->vdivider = nullptr;
	}
}

}

// A missing first byte or 0 gives 1 column and a missing second byte gives snap 1; bytes {0, 6}
// give columns 1 and snap 0.
void net_editor_read_settings(const uint8_t* buf, int n, int* columns, int* snap)
{
	int c = n >= 1 ? buf[0] : 0;
	*columns = std::clamp(c, 1, 4);
	*snap = n >= 2 ? (buf[1] & 1) : 1;
}

void net_editor_default_group_colors(uint32_t* colors, uint32_t color2)
{
	// Group 0 and groups 9 to 31 take color2.
	for (int g = 0; g < 32; g++) colors[g] = (g >= 1 && g <= 8) ? GROUP_DEFAULTS[g - 1] : color2;
}

void net_editor_load_group_colors(uint32_t* colors, window_manager* wm)
{
	net_editor_default_group_colors(colors, wm->color2);
	// Without a "theme" entry the defaults stay; with one, each "c_cgp<n>" key present overrides
	// its group and absent keys keep the default.
	if (!oprofile_get_str_value("theme", nullptr, nullptr)) return;
	for (int g = 0; g < 32; g++) {
		char key[16];
		snprintf(key, sizeof(key), "c_cgp%d", g);
		const char* v = oprofile_get_str_value(key, nullptr, nullptr);
		if (v) colors[g] = get_color_from_string(v);
	}
}

int sound_net_main_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(sound_net_main_data);
	sound_net_main_data* d = (sound_net_main_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_BEFORE_CLOSE: before_close(d, wm); return 1;
	case EVT_DRAW: {
		// The background fill is done under the drawing lock and flushed before unlocking.
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	}
	return 0;
}

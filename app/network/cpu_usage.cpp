// "CPU usage": a list over the network view with one line per module and its
// share of render time since the last half second, the total above it.
#include "app/network/cpu_usage.h"
#include "app/shell/main_window.h"
#include "app/network/module_menu.h"
#include "app/network/module_props.h"
#include "modwin/net_grids.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "base/olist.h"
#include "base/ostring.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Bit 1 of the byte belongs to the toolbar's graph.
constexpr uint8_t MEASURE_MODULES = 0x01;

// The network reached through the main window's engine. It is null when the window has no main
// data or the engine is gone, and every caller checks for that before touching modules.
tsynth_net* net_of(const cpu_usage_data* d)
{
	kalder_engine* e = d && d->main ? d->main->engine : nullptr;
	return e ? e->net : nullptr;
}

// Reads a load that the audio thread adds to, then zeroes it, so each call gives the time gathered
// since the previous call. A second read of the same value within one refresh gives 0.
float take(float& v)
{
	std::atomic_ref<float> r(v);
	float x = r.load(std::memory_order_relaxed);
	r.store(0, std::memory_order_relaxed);
	return x;
}

// The network view's data, found only when this window's parent is a sound net view window. It is
// used to clear the view's cpu_win link and to reach its module menu.
sound_net_data* view_of(window* win)
{
	window* p = win ? win->parent : nullptr;
	return p && p->handler == sound_net_win_handler ? (sound_net_data*)p->data : nullptr;
}

// Escape in the list and the close button both end here. Focus goes back to the root, and regions
// are recomputed before the redraw so the area the window covered is painted again.
void close_window(cpu_usage_data* d, window_manager* wm)
{
	remove_window(d->win, wm);
	set_focus_window(wm->root, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// timer is set to -1 before anything can fail, so before_close never removes a timer that was not
// added. The list starts under a header band h high plus two gaps: with button_ysize 20, a text
// height of 8 and g 4, h is max(20, 16) = 20 and the list top is 28.
void after_create(cpu_usage_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->timer = -1;
	d->main = check_kalder_win(d->main_win, "cpu_usage_win_handler");
	if (!d->main) return;
	int g = wm->interelement_space;
	int h = std::max(wm->button_ysize, 2 * char_y_size(win->font, wm));
	d->list = new_window("Module list", g, h + 2 * g, 1, 1, wm->text_background, win, list_handler, wm);
	if (d->list) {
		set_window_controller(d->list, CONTROLLER_X1, wm, g);
		set_window_controller(d->list, CONTROLLER_Y1, wm, h + 2 * g);
		set_window_controller(d->list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_controller(d->list, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_action_handler(d->list, cpu_usage_list_handler, d);
	}
	// The close button is button_xsize wide, right-aligned inside the header band.
	d->close = new_window(wm_get_string(10), 0, g, 1, h, wm->button_color, win, button_handler, wm);
	if (d->close) {
		set_window_controller(d->close, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + wm->button_xsize);
		set_window_controller(d->close, CONTROLLER_Y1, wm, g);
		set_window_controller(d->close, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_controller(d->close, CONTROLLER_Y2, wm, g + h);
		set_window_action_handler(d->close, cpu_usage_close_handler, d);
	}
	// Setting the module bit before the first refresh makes the audio thread start adding
	// per-module loads.
	if (tsynth_net* net = net_of(d))
		std::atomic_ref<uint8_t>(net->cpu_usage_enable).fetch_or(MEASURE_MODULES, std::memory_order_relaxed);
	d->timer = add_timer(cpu_usage_timer, d, CPU_USAGE_PERIOD_MS, wm);
	// The first refresh selects the current module's line.
	d->first = 1;
	cpu_usage_refresh(d);
}

void before_close(cpu_usage_data* d, window_manager* wm)
{
	// Only this window's bit is cleared, so the toolbar's graph keeps its own measurement.
	if (d->timer >= 0) remove_timer(d->timer, wm);
	d->timer = -1;
	// The engine may already be gone when the main window closes.
	if (tsynth_net* net = net_of(d))
		std::atomic_ref<uint8_t>(net->cpu_usage_enable).fetch_and((uint8_t)~MEASURE_MODULES, std::memory_order_relaxed);
	sound_net_data* v = view_of(d->win);
	// The link is cleared only while the view still points at this window.
	if (v && v->cpu_win == d->win) v->cpu_win = nullptr;
}

void draw(cpu_usage_data* d, window* win, window_manager* wm)
{
	int g = wm->interelement_space;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	wm->cur_color = wm->color3;
	// The title sits at the top left, and the total line one text row lower.
	draw_string(app_get_string(145), 2, 2, wm);
	char text[96];
	cpu_usage_total_text(d, text, sizeof(text));
	draw_string(text, g, g + char_y_size(win->font, wm), wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

}

void show_cpu_usage(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "show_cpu_usage");
	sound_net_data* v = d ? (sound_net_data*)d->net_view : nullptr;
	// Nothing opens without a network view or while one CPU window is already open. The view's
	// cpu_win field holds that one window.
	if (!v || !v->win || v->cpu_win) return;
	window_manager* wm = main_win->wm;
	// The window takes the network editor's color when there is an editor, otherwise color0.
	uint32_t color = d->net_editor ? d->net_editor->color : wm->color0;
	window* win = new_window_with_host("CPU usage", 0, 0, 1, 1, color, v->win, main_win, cpu_usage_win_handler, wm);
	if (!win) return;
	set_window_controller(win, CONTROLLER_X1, wm, 0);
	set_window_controller(win, CONTROLLER_Y1, wm, 0);
	set_window_controller(win, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(win, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	v->cpu_win = win;
	show_window(win, wm);
	recalc_regions(wm);
	draw_window(win, wm);
	set_focus_window(win, wm);
}

int cpu_usage_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The data size is answered before any data exists.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(cpu_usage_data);
	cpu_usage_data* d = (cpu_usage_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 0;
	case EVT_BEFORE_CLOSE: before_close(d, wm); return 0;
	case EVT_DRAW: draw(d, win, wm); return 1;
	// Event types from EVT_FOCUS to EVT_TOUCH_MOVE are reported as handled here.
	default: return evt->type >= EVT_FOCUS && evt->type <= EVT_TOUCH_MOVE ? 1 : 0;
	}
}

void cpu_usage_refresh(cpu_usage_data* d)
{
	olist* items = list_get_items(d->list);
	olist_clear(items);
	tsynth_net* net = net_of(d);
	if (!net) return;
	int cur = d->main->engine->sel_module, cur_line = -1, n = 0;
	uint32_t last = 0;
	for (uint32_t i = 1; i < net->mods_num; i++)
		if (tsynth_flags_get(&net->mods[i]) & TSYNTH_FLAG_USED) last = i;
	for (uint32_t i = 1; i <= last; i++) {
		tsynth_module* m = &net->mods[i];
		uint32_t flags = tsynth_flags_get(m);
		if (!(flags & TSYNTH_FLAG_USED)) continue;
		char num[16], load[24], line[96];
		module_num_to_hex(num, sizeof(num), (int)i);
		// take runs even when there is no list, so loads are reset on every refresh.
		float_to_string(load, 1, take(m->cpu_usage));
		snprintf(line, sizeof(line), "%s.%s: %s%%", num, m->name, load);
		if (!items) continue;
		// The item tag is 1 for generators and 0 otherwise. cur_line counts only lines actually
		// added.
		olist_add_item(line, (flags & TSYNTH_FLAG_GENERATOR) ? 1 : 0, items);
		if ((int)i == cur) cur_line = n;
		n++;
	}
	if (!items) return;
	// After the first fill, the list follows the engine's current module only while the user is
	// not pressing it and the selection differs. It then selects with the last argument 0 instead
	// of the 1 used on the first fill.
	if (d->first) {
		olist_reset_selection(items);
		if (cur_line >= 0) list_select_item(d->list, cur_line, 1);
		d->first = 0;
	} else if (!list_is_pressed(d->list) && cur_line >= 0 && list_get_selected(d->list) != cur_line) {
		list_select_item(d->list, cur_line, 0);
	}
}

void cpu_usage_timer(void* user_data, wm_timer*, window_manager* wm)
{
	cpu_usage_data* d = (cpu_usage_data*)user_data;
	tsynth_net* net = net_of(d);
	if (!net) return;
	std::atomic_ref<uint8_t> enable(net->cpu_usage_enable);
	// During export the whole enable byte is zeroed and nothing is refreshed. The next tick
	// outside export sets the module bit again.
	if (d->main->engine->flags & KALDER_ENGINE_FLAG_EXPORTING) {
		enable.store(0, std::memory_order_relaxed);
		return;
	}
	enable.fetch_or(MEASURE_MODULES, std::memory_order_relaxed);
	cpu_usage_refresh(d);
	// The network total is read and reset the same way as each module's load. Only this window is
	// repainted.
	d->total = take(net->cpu_usage2);
	if (d->win) draw_window_alone(d->win, wm);
}

int cpu_usage_list_handler(void* user_data, window* win, window_manager* wm)
{
	cpu_usage_data* d = (cpu_usage_data*)user_data;
	int action = list_get_action(win, wm);
	if (action == LIST_ACTION_ESCAPE) {
		close_window(d, wm);
		return 0;
	}
	// Only actions from LIST_ACTION_MOVE to LIST_ACTION_DOUBLE_CLICK pick a module. Right click
	// must lie in that range, since it is tested below.
	if (action < LIST_ACTION_MOVE || action > LIST_ACTION_DOUBLE_CLICK) return 0;
	const char* text = olist_get_item(list_get_selected(win), list_get_items(win));
	tsynth_net* net = net_of(d);
	if (!text || !net) return 0;
	char num[32];
	// The line begins with the module number in hex before the first '.', as cpu_usage_refresh
	// writes it: "1A.name: 3.2%" gives "1A", which is 26.
	size_t len = strcspn(text, ".");
	if (len > sizeof(num) - 1) len = sizeof(num) - 1;
	memcpy(num, text, len);
	num[len] = 0;
	int m = hex_string_to_int(num);
	// The number is checked against the live network because the list can be up to one period old.
	if (m < 0 || (uint32_t)m >= net->mods_num || !tsynth_module_used(m, net)) return 0;
	sound_net_select_module(d->main_win, m, 0, 1);
	if (action == LIST_ACTION_DOUBLE_CLICK) show_module_props(d->main_win);
	if (action == LIST_ACTION_RIGHT_CLICK) {
		sound_net_data* v = view_of(d->win);
		if (!v || !v->menu_text) return 0;
		// The view's module menu opens for the module just selected, and module_menu_op carries
		// out the chosen item.
		int item = popup_menu(app_get_string(142), v->menu_text, -12345, -12345, wm->menu_color, wm);
		module_menu_op(v, item);
	}
	return 0;
}

void cpu_usage_total_text(const cpu_usage_data* d, char* buf, int size)
{
	// One decimal always, also for a zero total.
	snprintf(buf, (size_t)size, "%s: %.1f%%", app_get_string(187), (double)d->total);
}

int cpu_usage_close_handler(void* user_data, window*, window_manager* wm)
{
	close_window((cpu_usage_data*)user_data, wm);
	return 0;
}

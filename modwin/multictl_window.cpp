// The MultiCtl module's window: the response curve editor and, for each output
// link, the bars of its range and target controller.
#include "modwin/modwin.h"
#include "synth/modules/multictl.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "synth/ctl_steps.h"
#include "modwin/module_window_common.h"
#include "synth/raw_curve.h"
#include "synth/strings.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// --- Visual window ---------------------------------------------------------------

enum { BAR_MIN, BAR_MAX, BAR_CTL, MULTICTL_BARS };

// The window's own data, held in win->data and sized by EVT_GET_DATA_SIZE; drawing, last_index and
// last_value carry one pointer stroke from event to event so the entries between two positions can
// be filled.
struct multictl_gui
{
	module_gui_ref ref;
	// Created for every slot at window creation and kept hidden until mc_gui_layout finds the slot
	// listed; k indexes them as BAR_MIN, BAR_MAX, BAR_CTL.
	window* bars[MULTICTL_TARGETS][MULTICTL_BARS];   // Min, Max, Controller of each link slot
	window* buttons[4];
	uint8_t drawing;        // the pointer draws the curve
	int32_t last_index;     // entry drawn at the previous pointer event, -1 none
	int32_t last_value;
	// Scratch line rebuilt for each slot on every draw; its pixel width also places the range
	// label after it.
	char text[256];
};

// The module's data while the window still belongs to it.
multictl_data* gui_module(const multictl_gui* g)
{
	return g && module_gui_alive(g->ref) ? (multictl_data*)g->ref.mod_data : nullptr;
}

uint16_t* curve_of(int mod_num, tsynth_net* net)
{
	size_t size = 0;
	// Null when the chunk info fails or chunk 1 is smaller than MULTICTL_CURVE_SIZE, so callers
	// treat null as no curve and otherwise may use the full size.
	if (tsynth_get_chunk_info(mod_num, 1, net, &size, nullptr, nullptr) != 0 || size < MULTICTL_CURVE_SIZE) return nullptr;
	return (uint16_t*)tsynth_get_chunk(mod_num, 1, net);
}

// Link slot i holds a module the window lists.
bool slot_listed(int mod_num, int i, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	// The MULTICTL_TARGETS test keeps i inside d->map and bars; the output_links_num test keeps
	// output_links[i] in range.
	return i < MULTICTL_TARGETS && i < m->output_links_num && tsynth_module_used(m->output_links[i], net);
}

// Rows from the top: the buttons; the header when any slot is listed; per
// listed slot a text line and its three bars; then the curve. `row` gets the
// text line's y of each slot (-1 unlisted); the curve's y is returned.
int gui_rows(int mod_num, tsynth_net* net, window_manager* wm, int font, int* row)
{
	const int g = wm->interelement_space, line = char_y_size(font, wm);
	int y = wm->list_item_ysize + g;
	bool header = false;
	for (int i = 0; i < MULTICTL_TARGETS; i++) {
		row[i] = -1;
		if (!slot_listed(mod_num, i, net)) continue;
		if (!header) y += line;
		header = true;
		row[i] = y;
		y += line + wm->text_field_ysize + g;
	}
	return y;
}

// The height the window asks for; `font` is the window's.
int wanted_height(int mod_num, tsynth_net* net, window_manager* wm, int font)
{
	int row[MULTICTL_TARGETS];
	// Below the rows: room for the curve, six scroll bars high, plus one gap.
	return gui_rows(mod_num, net, wm, font, row) + 6 * wm->scrollbar_size + wm->interelement_space;
}

// The value the target of slot `i` shows for the present Value, in its
// controller's own units.
int64_t shown_target_value(const multictl_data* d, int i, int target, const uint16_t* curve, tsynth_net* net)
{
	const multictl_map* mp = &d->map[i];
	// Value is clamped to 0..0x8000 before the curve is read.
	const int64_t v = multictl_target_value(d, mp, curve, std::clamp(d->value, 0, 0x8000));
	if (mp->ctl >= 128) {
		// MIDI controllers: 14-bit pairs below 32, single 7-bit messages above.
		return mp->ctl - 128 < 32 ? v * 16384 / 32768 : v * 128 / 32768;
	}
	const tsynth_module* t = &net->mods[target];
	// Module controllers are numbered from 1; a number outside the target's list, or a target
	// without controllers, shows the raw value.
	if (mp->ctl < 1 || (uint32_t)mp->ctl > t->ctls_num || !t->ctls) return v;
	const tsynth_ctl* c = &t->ctls[mp->ctl - 1];
	// Example: a scaled controller with min 0 and max 100 shows 50 for v = 16384; other types
	// clamp v to min..max; show_offset is added to both.
	const int64_t shown = c->type == TSYNTH_CTL_SCALED ? c->min + v * ((int64_t)c->max - c->min) / 32768
	                                                    : std::clamp<int64_t>(v, c->min, c->max);
	return shown + c->show_offset;
}

void mc_gui_draw(multictl_gui* g, window* win, window_manager* wm)
{
	// Every path ends at the wbd_draw/wbd_unlock pair below, so the lock is always released.
	wbd_lock(win);
	const int W = win->xsize;
	draw_frect(0, 0, W, win->ysize, win->color, wm);
	multictl_data* d = gui_module(g);
	if (d && d->map) {
		const int mod_num = g->ref.mod_num;
		tsynth_net* net = g->ref.net;
		const tsynth_module* m = &net->mods[mod_num];
		const uint16_t* curve = curve_of(mod_num, net);
		const int line = char_y_size(win->font, wm);
		int row[MULTICTL_TARGETS];
		const int cy = gui_rows(mod_num, net, wm, win->font, row);
		wm->cur_color = wm->color2;
		bool header = false;
		for (int i = 0; i < MULTICTL_TARGETS; i++) {
			if (row[i] < 0) continue;
			// Drawn once, one line above the first listed slot, on the line gui_rows reserved for
			// it.
			if (!header) draw_string(tsynth_get_string(115), 0, row[i] - line, wm);
			header = true;
			const int t = m->output_links[i];
			const multictl_map* mp = &d->map[i];
			const tsynth_module* tm = &net->mods[t];
			int n = snprintf(g->text, sizeof(g->text), "%02x.%s", t, tm->name);
			// 1..ctls_num names a controller of the target, 128..255 a MIDI controller; 0 names
			// nothing and gets neither value nor range label.
			const bool named = mp->ctl >= 1 && ((uint32_t)mp->ctl <= tm->ctls_num || (mp->ctl >= 128 && mp->ctl <= 255));
			// Appends only when the first snprintf was not cut short, so g->text + n stays inside
			// the buffer.
			if (named && n >= 0 && (size_t)n < sizeof(g->text)) {
				char name[64];
				if (mp->ctl >= 128) snprintf(name, sizeof(name), "MIDI %d", mp->ctl - 128);
				else snprintf(name, sizeof(name), "%s", tm->ctls[mp->ctl - 1].name ? tm->ctls[mp->ctl - 1].name : "");
				snprintf(g->text + n, sizeof(g->text) - (size_t)n, " %s = %lld / ", name,
					(long long)shown_target_value(d, i, t, curve, net));
			}
			wm->cur_color = wm->color2;
			draw_string(g->text, 0, row[i], wm);
			if (named) {
				wm->cur_color = wm->color2;
				draw_ctl_range_label(t, net, mp->ctl, mp->min, mp->max, 0, font_string_x_size(g->text, wm), row[i], 1, win);
			}
		}
		// The curve fills from cy down as the window allows; never a negative height.
		const int h = std::max(module_gui_fit_height(cy, win->ysize - cy, win), 0);
		if (curve && W > 0 && h > 0) {
			const uint32_t bar = draw_blend(win->color, wm->color2, 160);
			for (int i = 0; i < MULTICTL_CURVE_ENTRIES; i++) {
				// Entry i spans xa..xb; the width is kept at least 1 so every entry still draws in
				// a narrow window.
				const int xa = (int)((int64_t)i * W / MULTICTL_CURVE_ENTRIES);
				const int xb = (int)((int64_t)(i + 1) * W / MULTICTL_CURVE_ENTRIES);
				// Values above 0x8000 are capped so bars stay inside the area; 0x4000 gives a bar
				// of h / 2.
				const int bh = (int)((int64_t)std::min<int>(curve[i], 0x8000) * h / 0x8000);
				if (bh > 0) draw_frect(xa, cy + h - bh, std::max(xb - xa, 1), bh, bar, wm);
			}
			wm->cur_color = wm->color2;
			module_gui_draw_curve_grid(0, cy, W, h, win);
			draw_string(tsynth_get_string(113), 0, cy, wm);
			draw_string(tsynth_get_string(114), 0, cy + line, wm);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// Shows the bars of the listed slots where their rows are, hides the others,
// and puts the mapping values into them.
void mc_gui_layout(multictl_gui* g, window* win, window_manager* wm)
{
	multictl_data* d = gui_module(g);
	if (!d) return;
	int row[MULTICTL_TARGETS];
	gui_rows(g->ref.mod_num, g->ref.net, wm, win->font, row);
	const int g2 = wm->interelement_space, line = char_y_size(win->font, wm), bh = wm->text_field_ysize;
	// The bars split the width in thirds (Min 0-33%, Max 33-66%, Controller 66-100%); the first
	// two end one gap short of the next.
	static const int pct[MULTICTL_BARS + 1] = { 0, 33, 66, 100 };
	for (int i = 0; i < MULTICTL_TARGETS; i++) {
		for (int k = 0; k < MULTICTL_BARS; k++) {
			window* b = g->bars[i][k];
			if (!b) continue;
			// Unlisted slots, or a module without map, keep their bars hidden.
			if (row[i] < 0 || !d->map) {
				hide_window_persistently(b, wm);
				continue;
			}
			const int y = row[i] + line;
			set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, pct[k]);
			set_window_controller(b, CONTROLLER_Y1, wm, y);
			if (k < MULTICTL_BARS - 1) set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, pct[k + 1], LAYOUT_SUB, g2);
			else set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
			set_window_controller(b, CONTROLLER_Y2, wm, y + bh);
			const multictl_map* mp = &d->map[i];
			const int v = k == BAR_MIN ? mp->min : k == BAR_MAX ? mp->max : mp->ctl;
			// Min and Max take 0..32768, the controller number 0..255, the same ranges
			// mc_bar_action clamps to.
			const int max = k == BAR_CTL ? 255 : 32768;
			scrollbar_set_parameters(b, std::clamp(v, 0, max), max, 1, 1, wm);
			b->flags &= ~WIN_FLAG_HIDDEN;
			// Cleared hidden flag lets the bar appear with its parent later; it is shown now only
			// when the window is visible.
			if (win->visible) show_window(b, wm);
		}
	}
	// Regions are recalculated after the bars moved, then the window is redrawn.
	recalc_regions(wm);
	draw_window(win, wm);
}

// The pointer over the curve: entries set from the pointer, the ones between
// the previous and this position filled on a line. True when it changed one.
bool mc_gui_pointer(multictl_gui* g, wm_event* evt, window* win, window_manager* wm)
{
	multictl_data* d = gui_module(g);
	if (!d) return false;
	uint16_t* curve = curve_of(g->ref.mod_num, g->ref.net);
	int row[MULTICTL_TARGETS];
	const int y = gui_rows(g->ref.mod_num, g->ref.net, wm, win->font, row);
	const int h = std::max(module_gui_fit_height(y, win->ysize - y, win), 0);
	const int W = win->xsize;
	if (!curve || h <= 0 || W <= 0) return false;
	if (evt->type == EVT_MOUSE_DOWN) {
		// A stroke starts only inside the curve area; moves without a stroke are ignored.
		if (evt->x < 0 || evt->x >= W || evt->y < y || evt->y >= y + h) return false;
		g->drawing = 1;
		// -1 makes the first point set only its own entry.
		g->last_index = -1;
	} else if (!g->drawing) {
		return false;
	}
	// Positions beyond the window edges clamp to the first or last entry.
	const int i = (int)std::clamp((int64_t)evt->x * MULTICTL_CURVE_ENTRIES / W, (int64_t)0, (int64_t)MULTICTL_CURVE_ENTRIES - 1);
	// Height above the area's bottom scaled to 0..0x8000: with h = 100, a point 25 above the
	// bottom gives 0x2000.
	const int v = (int)std::clamp((int64_t)(y + h - evt->y) * 0x8000 / h, (int64_t)0, (int64_t)0x8000);
	if (g->last_index < 0 || g->last_index == i) {
		curve[i] = (uint16_t)v;
	} else {
		const int a = g->last_index, va = g->last_value, step = a < i ? 1 : -1;
		// Linear fill from the previous entry to this one, both ends included: from entry 10 at 0
		// to entry 14 at 400 gives 0, 100, 200, 300, 400.
		for (int k = a; k != i + step; k += step) curve[k] = (uint16_t)(va + (int64_t)(v - va) * (k - a) / (i - a));
	}
	g->last_index = i;
	g->last_value = v;
	return true;
}

void curve_edited(const module_gui_ref& ref, window_manager* wm)
{
	// The net's change counter marks the project changed; the window is redrawn to show the edit.
	ref.net->change_counter++;
	draw_window(ref.win, wm);
}

int mc_bar_action(void* user_data, window* bar, window_manager* wm)
{
	// user_data is the module window given to set_window_action_handler; its data is this gui.
	multictl_gui* g = (multictl_gui*)((window*)user_data)->data;
	multictl_data* d = gui_module(g);
	if (!d || !d->map) return 0;
	for (int i = 0; i < MULTICTL_TARGETS; i++)
		for (int k = 0; k < MULTICTL_BARS; k++) {
			// Finds the slot and bar that acted and writes its clamped value into that slot's
			// mapping.
			if (g->bars[i][k] != bar) continue;
			const int v = scrollbar_get_value(bar, wm);
			int32_t* field = k == BAR_MIN ? &d->map[i].min : k == BAR_MAX ? &d->map[i].max : &d->map[i].ctl;
			*field = std::clamp(v, 0, k == BAR_CTL ? 255 : 32768);
			g->ref.net->change_counter++;
			draw_window(g->ref.win, wm);
			return 0;
		}
	return 0;
}

int mc_reset_action(void* user_data, window*, window_manager* wm)
{
	multictl_gui* g = (multictl_gui*)((window*)user_data)->data;
	uint16_t* curve = gui_module(g) ? curve_of(g->ref.mod_num, g->ref.net) : nullptr;
	if (!curve) return 0;
	// Entries below 256 rise by 128 each (entry 255 gets 32640); all later entries get 0x8000.
	for (int i = 0; i < MULTICTL_CURVE_ENTRIES; i++) curve[i] = (uint16_t)(i < 256 ? i * 128 : 0x8000);
	curve_edited(g->ref, wm);
	return 0;
}

int mc_smooth_action(void* user_data, window*, window_manager* wm)
{
	multictl_gui* g = (multictl_gui*)((window*)user_data)->data;
	uint16_t* curve = gui_module(g) ? curve_of(g->ref.mod_num, g->ref.net) : nullptr;
	if (!curve) return 0;
	// Two passes of a three-entry average; each pass reads a copy so every average uses the values
	// from before that pass. The first and last entries stay as they are.
	for (int pass = 0; pass < 2; pass++) {
		uint16_t old[MULTICTL_CURVE_ENTRIES];
		memcpy(old, curve, sizeof(old));
		for (int i = 1; i < MULTICTL_CURVE_ENTRIES - 1; i++) curve[i] = (uint16_t)((old[i - 1] + old[i] + old[i + 1]) / 3);
	}
	curve_edited(g->ref, wm);
	return 0;
}

// "Load RAW data (257 x 16bit unsigned int)".
void file_title(char* buf, size_t size, int str_id)
{
	snprintf(buf, size, "%s (%d x 16bit unsigned int)", tsynth_get_string(str_id), MULTICTL_CURVE_ENTRIES);
}

int mc_load_action(void* user_data, window*, window_manager* wm)
{
	multictl_gui* g = (multictl_gui*)((window*)user_data)->data;
	if (!gui_module(g)) return 0;
	// Copied before the dialog so the checks after it do not read the window's data.
	const module_gui_ref ref = g->ref;
	char title[128];
	file_title(title, sizeof(title), 214);
	const char* name = fdialog(title, nullptr, ".kalder_loadcurve_mc", nullptr, FDIALOG_FLAG_OPEN, wm);
	// The dialog ran the event loop: the module may be gone.
	if (!name || !module_gui_alive(ref) || !curve_of(ref.mod_num, ref.net)) return 0;
	// A failed load leaves the change counter and the window as they were.
	if (tsynth_load_raw_curve(name, ref.mod_num, 1, MULTICTL_CURVE_SIZE, ref.net) != 0) return 0;
	curve_edited(ref, wm);
	return 0;
}

int mc_save_action(void* user_data, window*, window_manager* wm)
{
	multictl_gui* g = (multictl_gui*)((window*)user_data)->data;
	if (!gui_module(g)) return 0;
	const module_gui_ref ref = g->ref;
	char title[128];
	file_title(title, sizeof(title), 215);
	const char* name = fdialog(title, "curve16bit", ".kalder_savecurve_mc", nullptr, 0, wm);
	if (!name || !module_gui_alive(ref) || !curve_of(ref.mod_num, ref.net)) return 0;
	// Saving does not change the project, so no curve_edited follows.
	tsynth_save_raw_curve(name, ref.mod_num, 1, MULTICTL_CURVE_SIZE, ref.net);
	return 0;
}

void mc_gui_create(multictl_gui* g, window* win, window_manager* wm)
{
	module_window_ref_init(win);
	g->last_index = -1;
	int x = 0;
	// Each button is placed after the previous one, advancing x.
	g->buttons[0] = module_window_button(win, wm_get_string(11), &x, mc_reset_action);
	g->buttons[1] = module_window_button(win, tsynth_get_string(314), &x, mc_smooth_action);
	g->buttons[2] = module_window_button(win, wm_get_string(13), &x, mc_load_action);
	g->buttons[3] = module_window_button(win, wm_get_string(14), &x, mc_save_action);
	static const int names[MULTICTL_BARS] = { 71, 72, 284 };
	for (int i = 0; i < MULTICTL_TARGETS; i++)
		for (int k = 0; k < MULTICTL_BARS; k++) {
			// The controller option applies to this one new scroll bar and is reset at once so
			// later ones do not take it.
			wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
			// Width 1 is only a start; mc_gui_layout sets the real geometry.
			window* b = new_window("ctl", 0, 0, 1, wm->text_field_ysize, wm->button_color, win, scrollbar_handler, wm);
			wm->widgets.next_scrollbar_options = 0;
			g->bars[i][k] = b;
			if (!b) continue;
			scrollbar_set_parameters(b, 0, k == BAR_CTL ? 255 : 32768, 1, 1, wm);
			scrollbar_set_name(b, tsynth_ui_string(names[k]), wm);
			set_window_action_handler(b, mc_bar_action, win);
			// Stays hidden until mc_gui_layout lists its slot.
			hide_window_persistently(b, wm);
		}
}

int multictl_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	multictl_gui* g = (multictl_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(multictl_gui);
	case EVT_AFTER_CREATE: mc_gui_create(g, win, wm); return 1;
	case EVT_MODULE_GUI_UPDATE: mc_gui_layout(g, win, wm); return 1;
	case EVT_DRAW: mc_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		// Only an event that changed an entry marks the project changed and redraws.
		if (mc_gui_pointer(g, evt, win, wm)) curve_edited(g->ref, wm);
		return 1;
	// Ending the stroke makes later moves ignored until the next press.
	case EVT_MOUSE_UP: g->drawing = 0; return 1;
	default: return 0;
	}
}

void mc_gui_open(int mod_num, multictl_data* d, tsynth_net* net)
{
	// d->wm stays null when there is no window; gui_notify and gui_close test it.
	d->wm = module_gui_wm(net);
	if (!d->wm) return;
	window* win = module_gui_open(mod_num, "MultiCtl GUI", multictl_gui_handler, 0, net);
	if (!win) {
		d->wm = nullptr;
		return;
	}
	// Height computed from the window's font once the window exists.
	net->mods[mod_num].visual_height = wanted_height(mod_num, net, d->wm, win->font);
}

// New output links: the panel asks for the new height, the window lays its
// bars out anew before it is drawn again.
void gui_notify(int mod_num, int what, int, void* data, tsynth_net* net)
{
	multictl_data* d = (multictl_data*)data;
	tsynth_module* m = &net->mods[mod_num];
	// Reacts only while the window is open.
	if (what == MULTICTL_WINDOW_OUTPUTS_CHANGED && d->wm && m->visual) {
		m->visual_height = wanted_height(mod_num, net, d->wm, m->visual->font);
		send_event(m->visual, EVT_MODULE_GUI_UPDATE, d->wm);
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	multictl_data* d = (multictl_data*)data;
	mc_gui_open(mod_num, d, net);
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	multictl_data* d = (multictl_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	// Cleared so a later notify finds no window.
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, gui_notify };

}  // namespace

void modwin_register_multictl()
{
	// Registers the open, close and notify callbacks for the MultiCtl module type.
	tsynth_register_module_window(tsynth_multictl, &g_window);
}

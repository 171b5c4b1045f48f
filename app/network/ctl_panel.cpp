// The controller panel: the current module's controllers as bars in one to
// four columns under a header, the module's own window below them. Bars are
// made once (127) and shown as the module needs; their order is column by
// column. The panel scrolls by the container's divider; the offset belongs to
// the module (ctl_scroll), so each module keeps its own position.
//
// Values go to the audio thread only as commands through the engine's command
// ring, stamped with the tick clock: a drag or a wheel turn is many commands.
// Its first value change records the module's state as one undo level; further
// changes of the same controller join it while nothing else was journaled.
// Mute, solo, bypass, randomizing and a Shift release (a pattern edit) are undo
// actions too.
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "modwin/net_grids.h"
#include "app/pattern/pat_editor.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "app/network/module_menu.h"
#include "base/omem.h"
#include "base/osys.h"
#include "base/othread.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Optional observer of panel operations. It is called with an operation's name and its arguments
// as text; null means nothing is traced.
void (*ctl_panel_trace_hook)(const char* name, const char* text);

namespace {

// Effects a controller event keeps in its cell: they act on the same line.
bool keeps_effect(int effect)
{
	return effect == 0x22 || effect == 0x23 || (effect >= 0x40 && effect <= 0x5F);
}

void trace(const char* name, const char* text)
{
	if (ctl_panel_trace_hook) ctl_panel_trace_hook(name, text);
}

// The panel that after_create registers in the main window's data.
module_ctls_data* panel_of(kalder_window_data* d)
{
	return d ? (module_ctls_data*)d->ctl_panel : nullptr;
}

tsynth_net* net_of(kalder_window_data* d)
{
	return d && d->engine ? d->engine->net : nullptr;
}

// The current module when it is used; -1 otherwise.
int current_module(kalder_window_data* d)
{
	tsynth_net* net = net_of(d);
	int m = d && d->engine ? d->engine->sel_module : -1;
	// With no engine, m is -1; only a module that tsynth_module_used accepts is returned.
	return tsynth_module_used(m, net) ? m : -1;
}

bool is_output(const tsynth_module* m)
{
	// A module without output buffers is treated as the output: the panel labels it "Output" and
	// shows no bars for it.
	return (tsynth_flags_get(m) & TSYNTH_FLAG_NO_OUTPUT_BUFFERS) != 0;
}

// Indexed by the panel kind, so CTL_PANEL_MUTE, CTL_PANEL_SOLO and CTL_PANEL_BYPASS must be 0, 1
// and 2 in that order. change_module_MSB rejects kinds outside 0..2.
const uint32_t MSB_BITS[3] = { TSYNTH_FLAG_MUTE, TSYNTH_FLAG_SOLO, TSYNTH_FLAG_BYPASS };

// One flag toggle as an undo action: (module, set, clear) of the journal.
void add_msb_action(kalder_engine* e, int mod_num, uint32_t bit)
{
	// par1 is the bit to set and par2 the bit to clear, taken from the current state. With the bit
	// clear, par1 = bit and par2 = 0; with it set, it is the other way round.
	uint32_t flags = tsynth_flags_get(&e->net->mods[mod_num]);
	undo_action a = {};
	a.type = KALDER_ACTION_MODULE_FLAGS;
	a.par0 = mod_num;
	a.par1 = (int32_t)((flags & bit) ? 0 : bit);
	a.par2 = (int32_t)(flags & bit);
	undo_add_action(&a, &e->undo);
}

bool msb_allowed(const tsynth_module* m, int kind)
{
	uint32_t f = tsynth_flags_get(m);
	// Free slots and preview modules take no toggles, and bypass applies only to effects.
	if (!(f & TSYNTH_FLAG_USED) || (f & TSYNTH_FLAG_PREVIEW)) return false;
	if (kind == CTL_PANEL_BYPASS && !(f & TSYNTH_FLAG_EFFECT)) return false;
	return true;
}

// Hidden windows stay hidden when the panel is shown again; a shown one
// becomes visible only with its parent.
void set_shown(window* w, bool show, window_manager* wm)
{
	if (!w) return;
	if (!show) {
		hide_window_persistently(w, wm);
		return;
	}
	w->flags &= ~WIN_FLAG_HIDDEN;
	if (w->parent && w->parent->visible) show_window(w, wm);
}

void show_buttons(module_ctls_data* p, bool show, window_manager* wm)
{
	// The five header buttons share one visibility. The info button can be hidden again afterwards
	// by the width checks.
	window* b[5] = { p->btn_solo, p->btn_mute, p->btn_bypass, p->btn_columns, p->btn_info };
	for (window* w : b) set_shown(w, show, wm);
}

window* embedded(module_ctls_data* p)
{
	// The stored pointer and id are resolved through a window ref, so a removed or replaced module
	// window is not returned. It must also still be a child of this panel.
	window_ref r = { p->mod_win, (uint16_t)p->mod_win_id };
	window* w = window_ref_get(r);
	return w && w->parent == p->win ? w : nullptr;
}

void drop_embedded(module_ctls_data* p, window_manager* wm)
{
	// The module window is only detached, never removed, since the module owns it.
	if (window* w = embedded(p)) {
		hide_window(w, wm);
		remove_child(p->win, w, wm);
	}
	p->mod_win = nullptr;
	p->mod_win_id = 0;
}

// --- Scroll-bar callbacks (user data: the bar index) ---

window* main_of_bar(window* bar)
{
	// Bars are direct children of the panel, so the panel's data gives the main window. Unlike
	// panel_of_bar, the handler is not checked here.
	window* panel = bar ? bar->parent : nullptr;
	module_ctls_data* p = panel ? (module_ctls_data*)panel->data : nullptr;
	return p ? p->main_win : nullptr;
}

module_ctls_data* panel_of_bar(window* bar)
{
	window* panel = bar ? bar->parent : nullptr;
	return panel && panel->handler == module_ctls_win_handler ? (module_ctls_data*)panel->data : nullptr;
}

// The module's state before a pressed or turned bar's first value change,
// as an undo level; a run of changes to one controller is one level.
void journal_change(module_ctls_data* p, kalder_engine* e, int m, int c)
{
	// bar_begin sets change_pending and this clears it, so only the first value change of a press
	// records anything. Recording is skipped when the last record was for this module and
	// controller and the manager's done, count and level are unchanged. That means nothing else
	// was journaled since, so a second drag of the same controller adds no new level.
	if (!p || !p->change_pending) return;
	p->change_pending = 0;
	undo_manager* u = &e->undo;
	if (p->undo_mod == m && p->undo_ctl == c && p->undo_done == u->done && p->undo_count == u->count &&
		p->undo_level == u->level && u->done > 0)
		return;
	undo_action a = {};
	a.type = KALDER_ACTION_CHANGE_MODULE;
	a.par0 = m;
	undo_add_action(&a, u);
	undo_next_level(u);
	p->undo_mod = m;
	p->undo_ctl = c;
	p->undo_done = u->done;
	p->undo_count = u->count;
	p->undo_level = u->level;
}

int bar_action(void* user_data, window* bar, window_manager* wm)
{
	window* main_win = main_of_bar(bar);
	kalder_window_data* d = check_kalder_win(main_win, "module_ctl_scrollbar_handler");
	int m = current_module(d);
	if (m < 0) return 0;
	// user_data is the bar index, which equals the controller number.
	int c = (int)(intptr_t)user_data;
	if (c < 0 || (uint32_t)c >= d->engine->net->mods[m].ctls_num) return 0;
	// The journal's feedback sets the bars up again from the module's values,
	// which the new one has not reached yet.
	int v = scrollbar_get_value(bar, wm);
	journal_change(panel_of_bar(bar), d->engine, m, c);
	scrollbar_set_value(bar, v);
	// The command carries the bar's value. An open controller property window follows the change.
	generate_ctl_command(v, 0, c, m, main_win);
	if (is_ctl_props_visible(main_win)) show_ctl_props(m, c, main_win, 1);
	return 0;
}

int bar_begin(void* user_data, window* bar, int)
{
	window* main_win = main_of_bar(bar);
	kalder_window_data* d = check_kalder_win(main_win, "module_ctl_scrollbar_begin_handler");
	// Arms journal_change for the first value change of this press.
	if (module_ctls_data* p = panel_of_bar(bar)) p->change_pending = 1;
	int m = current_module(d);
	if (m >= 0 && is_ctl_props_visible(main_win)) show_ctl_props(m, (int)(intptr_t)user_data, main_win, 1);
	return 0;
}

int bar_end(void* user_data, window* bar, int value)
{
	window* main_win = main_of_bar(bar);
	kalder_window_data* d = check_kalder_win(main_win, "module_ctl_scrollbar_end_handler");
	int m = current_module(d);
	int c = (int)(intptr_t)user_data;
	// Every release disarms, so a press that changes no value records nothing.
	if (module_ctls_data* p = panel_of_bar(bar)) p->change_pending = 0;
	if (m < 0 || c < 0 || (uint32_t)c >= d->engine->net->mods[m].ctls_num) return 0;
	// Only a release with Shift held writes the value into the pattern, as one undo level.
	if (!(scrollbar_get_event_flags(bar) & EVT_FLAG_SHIFT)) return 0;
	int v = get_scaled_ctl_value(value, 0, c, m, main_win);
	write_ctl_to_pattern(v, c, m, main_win);
	return 0;
}

int bar_edit(void* user_data, window* bar, int)
{
	window* main_win = main_of_bar(bar);
	kalder_window_data* d = check_kalder_win(main_win, "module_ctl_scrollbar_opt_handler");
	int m = current_module(d);
	// The edit request opens the property window with the last argument 0, where the other
	// handlers pass 1.
	if (m >= 0) show_ctl_props(m, (int)(intptr_t)user_data, main_win, 0);
	return 0;
}

// --- Header buttons ---

void toggle_current(module_ctls_data* p, int kind)
{
	kalder_window_data* d = check_kalder_win(p->main_win, "module_ctls_win_handler");
	int m = current_module(d);
	// Each toggle from a header button is its own undo level.
	if (m < 0 || !d->engine->net) return;
	tsynth_module* mod = &d->engine->net->mods[m];
	if (!msb_allowed(mod, kind)) return;
	add_msb_action(d->engine, m, MSB_BITS[kind]);
	undo_next_level(&d->engine->undo);
}

int solo_action(void* user_data, window*, window_manager*)
{
	toggle_current((module_ctls_data*)user_data, CTL_PANEL_SOLO);
	return 0;
}

int mute_action(void* user_data, window*, window_manager*)
{
	toggle_current((module_ctls_data*)user_data, CTL_PANEL_MUTE);
	return 0;
}

int bypass_action(void* user_data, window*, window_manager*)
{
	toggle_current((module_ctls_data*)user_data, CTL_PANEL_BYPASS);
	return 0;
}

int columns_action(void* user_data, window*, window_manager* wm)
{
	module_ctls_data* p = (module_ctls_data*)user_data;
	// The button cycles 1, 2, 4, 1 columns. A full reinit then places the bars again.
	p->columns = module_ctls_next_columns(p->columns);
	module_ctls_reinit(0, p->main_win);
	recalc_regions(wm);
	draw_window(p->win, wm);
	return 0;
}

int info_action(void* user_data, window*, window_manager*)
{
	module_ctls_data* p = (module_ctls_data*)user_data;
	sound_net_data* v = sound_net_get_data(p->main_win);
	// Nothing happens when the main window has no network view data.
	if (v) module_menu_op(v, 17);
	return 0;
}

window* header_button(module_ctls_data* p, const char* name, int index, window_action_handler action,
	bool text_color2, window_manager* wm)
{
	// Buttons are squares scrollbar_size high minus two inner gaps, counted from the right edge.
	// With S 20 and G 2, side is 16, and index 2 spans from 100% - 54 to 100% - 38.
	int S = wm->scrollbar_size, G = wm->interelement_space2;
	int side = std::max(S - 2 * G, 1);
	window* b = new_window(name, 0, G, side, side, wm->button_color, p->win, button_handler, wm);
	if (!b) return nullptr;
	// From the right: index 0 is "S".
	int right = G + index * (side + G);
	set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, right + side);
	set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, right);
	set_window_action_handler(b, action, p);
	if (text_color2)
		if (button_data* bd = widget_data_of<button_data>(b, button_handler)) bd->text_color = wm->color2;
	return b;
}

void after_create(module_ctls_data* p, window* win, window_manager* wm)
{
	p->win = win;
	p->main_win = (window*)win->host;
	p->main = check_kalder_win(p->main_win, "module_ctls_win_handler");
	// Registering lets panel_of find the panel. The bars get their values on the first layout.
	if (p->main) p->main->ctl_panel = p;
	win->flags |= WIN_FLAG_AFTER_LAYOUT;
	p->columns = 1;
	p->first_layout = 1;
	p->undo_mod = p->undo_ctl = -1;
	p->bars_num = CTL_PANEL_BARS;
	int S = wm->scrollbar_size, G = wm->interelement_space2, H = wm->small_item_ysize;
	// The next_scrollbar_ fields apply to the scrollbar that new_window makes next. They are reset
	// right after so later scrollbars do not inherit them. Each bar gets its index as user data
	// for all four callbacks.
	for (int i = 0; i < CTL_PANEL_BARS; i++) {
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		wm->widgets.next_scrollbar_begin = bar_begin;
		wm->widgets.next_scrollbar_end = bar_end;
		wm->widgets.next_scrollbar_edit = bar_edit;
		wm->widgets.next_scrollbar_begin_data = wm->widgets.next_scrollbar_end_data = wm->widgets.next_scrollbar_edit_data =
			(void*)(intptr_t)i;
		window* bar = new_window("ctl", G, S, 1, H, wm->scroll_color, win, scrollbar_handler, wm);
		wm->widgets.next_scrollbar_options = 0;
		wm->widgets.next_scrollbar_begin = wm->widgets.next_scrollbar_end = wm->widgets.next_scrollbar_edit = nullptr;
		wm->widgets.next_scrollbar_begin_data = wm->widgets.next_scrollbar_end_data = wm->widgets.next_scrollbar_edit_data = nullptr;
		p->bars[i] = bar;
		if (!bar) continue;
		set_window_action_handler(bar, bar_action, (void*)(intptr_t)i);
		// Bars are created hidden; reinit shows as many as the module has controllers.
		bar->flags |= WIN_FLAG_HIDDEN;
		bar->visible = 0;
	}
	// An unnamed full-width label, S high, forms the header strip behind the module label and
	// buttons.
	window* strip = new_window("", 0, 0, 1, S, win->color, win, label_handler, wm);
	if (strip) set_window_controller(strip, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	p->label = new_window("Module type (name)", G, G, 1, std::max(S - 2 * G, 1), wm->color2, win, label_handler, wm);
	if (p->label) {
		label_set_flags(p->label, LABEL_FLAG_TOP | LABEL_FLAG_OWN_COLOR);
		set_window_controller(p->label, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
	}
	p->btn_solo = header_button(p, "S", 0, solo_action, false, wm);
	p->btn_mute = header_button(p, "M", 1, mute_action, false, wm);
	p->btn_bypass = header_button(p, "B", 2, bypass_action, false, wm);
	p->btn_columns = header_button(p, "V", 3, columns_action, true, wm);
	p->btn_info = header_button(p, "?", 4, info_action, true, wm);
}

// An active button takes the highlight color, and its text uses whichever of color3 and color0 has
// the larger R+G+B sum. For example, 0x202020 (sum 96) against 0xE0E0E0 (sum 672) picks the
// second.
void paint_msb(window* b, bool active, uint32_t panel_color, window_manager* wm)
{
	button_data* bd = widget_data_of<button_data>(b, button_handler);
	if (!bd) return;
	if (active) {
		b->color = highlight_color(wm);
		auto bright = [](uint32_t c) { return (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF); };
		bd->text_color = bright(wm->color3) >= bright(wm->color0) ? wm->color3 : wm->color0;
	} else {
		b->color = panel_color;
		bd->text_color = wm->color2;
	}
}

void draw_panel(module_ctls_data* p, window* win, window_manager* wm)
{
	kalder_window_data* d = p->main;
	// Nothing is drawn while the engine is missing or not alive.
	if (!d || !d->engine || !d->engine->alive) return;
	int m = current_module(d);
	tsynth_net* net = net_of(d);
	if (m < 0) {
		snprintf(p->label_text, sizeof(p->label_text), "%s", app_get_string(534));
	} else {
		tsynth_module* mod = &net->mods[m];
		if (is_output(mod)) {
			snprintf(p->label_text, sizeof(p->label_text), "Output");
		} else {
			char num[16];
			module_num_to_hex(num, sizeof(num), m);
			const char* type = nullptr;
			if (mod->handler) {
				tsynth_event ev = {};
				ev.command = TSYNTH_CMD_GET_NAME;
				ev.id = -1;
				// The handler's return value is used as a text pointer; null gives an empty type.
				type = (const char*)(intptr_t)mod->handler(-1, &ev, net);
			}
			snprintf(p->label_text, sizeof(p->label_text), "%s.%s", num, type ? type : "");
		}
		uint32_t f = tsynth_flags_get(mod);
		paint_msb(p->btn_bypass, f & TSYNTH_FLAG_BYPASS, win->color, wm);
		paint_msb(p->btn_solo, f & TSYNTH_FLAG_SOLO, win->color, wm);
		paint_msb(p->btn_mute, f & TSYNTH_FLAG_MUTE, win->color, wm);
	}
	// The label is renamed only when its text changed.
	if (p->label && (!p->label->name || strcmp(p->label->name, p->label_text) != 0))
		set_window_name(p->label, p->label_text);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

void after_layout(module_ctls_data* p, window* win, window_manager* wm)
{
	int S = wm->scrollbar_size, G = wm->interelement_space2;
	// Runs after each layout pass because WIN_FLAG_AFTER_LAYOUT is set. The info button hides when
	// the panel is narrower than 7*S - 14*G (112 with S 20 and G 2). It shows again only while the
	// mute button is shown.
	if (p->btn_info) {
		if (win->xsize < 7 * S - 14 * G) set_shown(p->btn_info, false, wm);
		else if (p->btn_mute && !(p->btn_mute->flags & WIN_FLAG_HIDDEN)) set_shown(p->btn_info, true, wm);
	}
	// in_layout keeps module_ctls_reinit from starting another region pass inside this one. The
	// first layout does a full reinit; later ones only check the scroll limits.
	p->in_layout = 1;
	if (p->first_layout) {
		p->first_layout = 0;
		module_ctls_reinit(0, p->main_win);
	} else {
		module_ctls_scrollbar_reinit(p->main_win);
	}
	p->in_layout = 0;
}

// Bar i in a grid of cols x rows: column i / rows, row i % rows.
void place_bar(window* bar, int i, int n, int cols, int rows, int scroll, window_manager* wm)
{
	int S = wm->scrollbar_size, G = wm->interelement_space2, H = wm->small_item_ysize;
	// Bars fill column by column: with 10 bars in 3 columns of 4 rows, bar 5 is in column 1, row
	// 1. Each column starts at k*100/cols percent, and the first column also adds G.
	int k = i / rows, row = i % rows;
	int step = 100 / cols;
	int64_t top = (int64_t)S + scroll + (int64_t)(H + G) * row;
	// The top is S plus the scroll offset plus rows of H+G, clamped to int16 with room for H below
	// it.
	top = std::clamp<int64_t>(top, INT16_MIN, INT16_MAX - H);
	bar->y = (int16_t)top;
	bar->ysize = (int16_t)H;
	set_window_controller(bar, CONTROLLER_Y1, wm, (int)top);
	set_window_controller(bar, CONTROLLER_Y2, wm, (int)top + H);
	set_window_controller(bar, CONTROLLER_X1, wm, LAYOUT_PERCENT, k * step, LAYOUT_ADD, k == 0 ? G : 0);
	// A bar with no bar to its right (i + rows reaches n) or in the last column stretches to the
	// right edge.
	if (i + rows >= n || k == cols - 1)
		set_window_controller(bar, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
	else
		set_window_controller(bar, CONTROLLER_X2, wm, LAYOUT_PERCENT, (k + 1) * step, LAYOUT_SUB, G);
}

}

// --- Pure helpers ---

void module_ctls_grid(int n, int c, int* columns, int* rows)
{
	// Columns are clamped to 1..4, and with no bars rows is 0. One column fewer is used when that
	// needs no more rows. For n 5 and c 4, r is 2 and r2 is 7/3 = 2, giving 3 columns of 2 rows.
	// For n 7 and c 4, r is 2 and r2 is 3, so 4 columns stay.
	c = std::clamp(c, 1, 4);
	if (n <= 0) {
		*columns = c;
		*rows = 0;
		return;
	}
	int r = (n + c - 1) / c;
	if (n % c != 0 && c > 1) {
		int r2 = (n + c - 2) / (c - 1);
		if (r >= r2) {
			c--;
			r = r2;
		}
	}
	*columns = c;
	*rows = r;
}

int module_ctls_next_columns(int columns)
{
	// 1 or less gives 2, 2 or 3 gives 4, and anything else gives 1.
	if (columns <= 1) return 2;
	if (columns == 2 || columns == 3) return 4;
	return 1;
}

int module_ctls_random_value(const tsynth_ctl* ctl, uint32_t r)
{
	int64_t v;
	// A direct controller scales the low 8 bits of r into min..max: with min 0, max 9 and r&0xFF
	// 128, that is 128*10 >> 8 = 5. Other types take 15 bits, with 0x7FFF raised to 0x8000 so the
	// top is reachable. Every result is clamped to 0..0x8000.
	if (ctl->type == TSYNTH_CTL_DIRECT) {
		v = (int64_t)ctl->min + (((int64_t)(r & 0xFF) * ((int64_t)ctl->max - ctl->min + 1)) >> 8);
	} else {
		v = r & 0x7FFF;
		if (v == 0x7FFF) v = 0x8000;
	}
	return (int)std::clamp<int64_t>(v, 0, 0x8000);
}

uint16_t module_ctls_pattern_word(int ctl_num, uint16_t old_ctl_effect)
{
	// The result is (ctl_num << 8 | kept effect) + 256, so the high byte holds the one-based
	// controller. Controller 2 with an effect that keeps_effect refuses gives 0x0300.
	int effect = old_ctl_effect & 0xFF;
	if (!keeps_effect(effect)) effect = 0;
	return (uint16_t)((((ctl_num & 0xFF) << 8) | effect) + 256);
}

window* module_ctls_props(module_ctls_data* p)
{
	// The property window is found by pointer and id. A stale one clears p->props.
	window* w = p ? window_ref_get({ p->props, p->props_id }) : nullptr;
	if (p && !w) p->props = nullptr;
	return w;
}

uint32_t* module_ctls_group_colors(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_ctls_group_colors");
	sound_net_main_data* c = d ? (sound_net_main_data*)d->net_editor_data : nullptr;
	return c ? c->group_colors : nullptr;
}

// --- Controller values ---

int module_ctl_scrollbar_setup(int mod_num, int ctl_num, window* bar, tsynth_net* net, window_manager* wm)
{
	// Returns -1 when the module or controller does not exist. The bar counts from 0: min 10, max
	// 50 and value 30 give range 40, position 20, page 10 and step 1. A missing value pointer
	// reads as min.
	if (!bar || !tsynth_module_used(mod_num, net)) return -1;
	tsynth_module* m = &net->mods[mod_num];
	if (!m->ctls || ctl_num < 0 || (uint32_t)ctl_num >= m->ctls_num) return -1;
	const tsynth_ctl* c = &m->ctls[ctl_num];
	int64_t range = std::clamp<int64_t>((int64_t)c->max - c->min, 0, INT32_MAX);
	int64_t value = std::clamp<int64_t>((c->val ? (int64_t)*c->val : (int64_t)c->min) - c->min, 0, range);
	// The page is 1 below range 8 and a quarter of the range otherwise; the step is 2 above 32768.
	int page = range < 8 ? 1 : (int)(range / 4);
	int step = range > 32768 ? 2 : 1;
	// A bar the user drags shows where the pointer is, not the value the
	// engine has applied so far.
	const int shown = scrollbar_is_changing(bar) ? SCROLLBAR_SET_KEEP_VALUE : (int)value;
	scrollbar_set_parameters(bar, shown, (int)range, page, step, wm);
	// The display offset adds min and show_offset, so the bar shows the controller's own numbers.
	scrollbar_set_display_offset(bar, (int)std::clamp<int64_t>((int64_t)c->min + c->show_offset, INT32_MIN, INT32_MAX),
		wm);
	scrollbar_set_normal_value(bar, (int)std::clamp<int64_t>((int64_t)c->normal_value - c->min, INT32_MIN, INT32_MAX),
		wm);
	int hex = 0;
	// Hex mode is 1 for scaled controllers, 2 for direct ones starting at 0, 3 for direct ones
	// with another min, and 0 otherwise.
	if (c->type == TSYNTH_CTL_SCALED) hex = 1;
	else if (c->type == TSYNTH_CTL_DIRECT) hex = c->min != 0 ? 3 : 2;
	scrollbar_set_hex_mode(bar, hex, wm);
	// The low four flag bits are rebuilt each call, and the others are kept. show_flags bits 0..1
	// go to bits 2..3.
	int flags = scrollbar_get_flags(bar) & ~0xF;
	if (c->midi_pars1 & 0xFF) flags |= SCROLLBAR_FLAG_ICON;
	flags |= SCROLLBAR_FLAG_TINTED | (int)((c->show_flags << 2) & 0xC);
	scrollbar_set_flags(bar, flags);

	// The palette lives in the application's network editor; module windows
	// reach it through the engine's host window.
	uint32_t color = 0;
	window* host = net->host ? net->host->win : nullptr;
	kalder_window_data* d = host && host->handler == kalder_handler ? (kalder_window_data*)host->data : nullptr;
	sound_net_main_data* ed = d ? (sound_net_main_data*)d->net_editor_data : nullptr;
	if (ed) {
		// The group, masked to 0..31, indexes the editor's palette. Without an editor, defaults
		// derived from color2 are used.
		color = ed->group_colors[c->group & 31];
	} else {
		uint32_t defaults[CTL_PANEL_GROUP_COLORS];
		net_editor_default_group_colors(defaults, wm->color2);
		color = defaults[c->group & 31];
	}
	bar->color = color;

	const char* label = c->label ? c->label : "";
	char name[160];
	// The name is the one-based hex number and the controller name. A label is appended only when
	// it fits and holds no ';'. A label with ';' is handed to the bar as a value list instead.
	// Controller 0 named "Vol" with label "dB" gives "01.Vol (dB)".
	int ln = snprintf(name, sizeof(name), "%02X.%s", ctl_num + 1, c->name ? c->name : "");
	bool names = strchr(label, ';') != nullptr;
	if (label[0] && !names && ln > 0 && (size_t)ln < sizeof(name))
		snprintf(name + ln, sizeof(name) - (size_t)ln, " (%s)", label);
	scrollbar_set_name(bar, name, wm);
	scrollbar_set_values(bar, names ? label : nullptr, ';');
	return 0;
}

int get_scaled_ctl_value(int value, int as_shown, int ctl_num, int mod_num, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "get_scaled_ctl_value");
	tsynth_net* net = net_of(d);
	if (!tsynth_module_used(mod_num, net)) return -1;
	// Returns -1 for an unused module. as_shown selects mode 0 of the normalization, and otherwise
	// mode 1.
	return tsynth_normalize_ctl_value(mod_num, ctl_num, value, as_shown ? 0 : 1, net);
}

int generate_ctl_command(int value, int as_shown, int ctl_num, int mod_num, window* main_win)
{
	int v = get_scaled_ctl_value(value, as_shown, ctl_num, mod_num, main_win);
	if (v < 0) return v;
	kalder_window_data* d = check_kalder_win(main_win, "generate_ctl_command");
	// Numbers in the event are one-based, and the controller fills the high byte. Controller 254
	// gives 0xFF00, while 255 would not fit in 16 bits.
	if (ctl_num < 0 || ctl_num > 254) return -1;
	kalder_user_event ev = {};
	ev.module = (uint16_t)(mod_num + 1);
	// Module 4, controller 2 gives module 5 and ctl_effect 0x0300.
	ev.ctl_effect = (uint16_t)((ctl_num + 1) << 8);
	ev.value = (uint16_t)v;
	ev.time = otime_ticks();
	return kalder_send_user_command(&ev, d->engine);
}

void write_ctl_to_pattern(int value, int ctl_num, int mod_num, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "write_ctl_to_pattern");
	// mod_num is at most 0xFFFE so mod_num + 1 fits the 16-bit field.
	if (!d || !d->engine || value < 0 || ctl_num < 0 || ctl_num >= TSYNTH_MAX_CTLS || mod_num < 0 ||
		mod_num > 0xFFFE)
		return;
	int pat_num = -1, track = 0, line = 0;
	kalder_pattern* pat = nullptr;
	get_pat_editor_info(&pat_num, &pat, &track, &line, main_win);
	if (pat_num < 0 || !pat || !pat->data) return;
	// The cell at the pattern editor's cursor must lie inside the pattern.
	if (track < 0 || track >= pat->channels || line < 0 || line >= pat->lines) return;
	undo_action a;
	if (!create_pat_action(&a, pat_num, KALDER_ACTION_CHANGE_EVENT, main_win)) return;
	// The cell's other fields are kept. The new event's first 8 bytes go to par2 (low 32 bits) and
	// par3 (high 32 bits) of an event-change action, which is one undo level.
	kalder_pattern_event ev = pat->data[(size_t)line * (size_t)pat->data_xsize + (size_t)track];
	ev.module = (uint16_t)(mod_num + 1);
	ev.ctl_effect = module_ctls_pattern_word(ctl_num, ev.ctl_effect);
	ev.value = (uint16_t)std::min(value, 0xFFFF);
	uint64_t bits;
	memcpy(&bits, &ev, 8);
	a.par2 = (int32_t)(uint32_t)bits;
	a.par3 = (int32_t)(uint32_t)(bits >> 32);
	undo_add_action(&a, &d->engine->undo);
	undo_next_level(&d->engine->undo);
}

// --- Module operations ---

void change_module_MSB(window* main_win, int kind, int for_selection, int mod_num)
{
	char t[48];
	// Traced before any check, so rejected calls are traced too.
	snprintf(t, sizeof(t), "%d %d %d", kind, for_selection, mod_num);
	trace("change_module_MSB", t);
	kalder_window_data* d = check_kalder_win(main_win, "change_module_MSB");
	tsynth_net* net = net_of(d);
	if (!net || kind < 0 || kind > 2) return;
	kalder_engine* e = d->engine;
	// For the selection, autoselect runs first, and output modules and ones msb_allowed refuses
	// are skipped. All the toggles form one undo level, and none is made when nothing was added.
	// The omem list holds int32 numbers, so its size over 4 is the count.
	if (for_selection) {
		if (!sound_net_autoselect(main_win, 1)) return;
		int32_t* sel = sound_net_get_selected_modules(d);
		if (!sel) return;
		size_t n = omem_get_size(sel) / 4;
		int added = 0;
		for (size_t i = 0; i < n; i++) {
			int m = sel[i];
			if (!tsynth_module_used(m, net)) continue;
			const tsynth_module* mod = &net->mods[m];
			if (is_output(mod) || !msb_allowed(mod, kind)) continue;
			add_msb_action(e, m, MSB_BITS[kind]);
			added++;
		}
		omem_free(sel);
		if (added) undo_next_level(&e->undo);
		return;
	}
	// -1 means the engine's current module.
	if (mod_num == -1) mod_num = e->sel_module;
	if (!tsynth_module_used(mod_num, net) || !msb_allowed(&net->mods[mod_num], kind)) return;
	add_msb_action(e, mod_num, MSB_BITS[kind]);
	undo_next_level(&e->undo);
}

void unmute_all_modules(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "unmute_all_modules");
	if (!d || !d->engine) return;
	undo_action a = {};
	a.type = KALDER_ACTION_UNMUTE_MODULES;
	// One undo action and level, with the current module in par0.
	a.par0 = d->engine->sel_module;
	undo_add_action(&a, &d->engine->undo);
	undo_next_level(&d->engine->undo);
}

void module_randomize_controllers(int ctl_num, int mod_num, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_randomize_controllers");
	tsynth_net* net = net_of(d);
	if (!tsynth_module_used(mod_num, net)) return;
	uint32_t n = net->mods[mod_num].ctls_num;
	// A negative ctl_num randomizes every controller up to TSYNTH_MAX_CTLS; otherwise only that
	// one. An out-of-range number does nothing.
	if (ctl_num >= 0 && (uint32_t)ctl_num >= n) return;
	undo_action a = {};
	a.type = KALDER_ACTION_CHANGE_MODULE;
	a.par0 = mod_num;
	undo_add_action(&a, &d->engine->undo);
	undo_next_level(&d->engine->undo);
	// The values change only when the audio thread applies the commands, so
	// the record above holds the values from before.
	uint32_t first = ctl_num < 0 ? 0 : (uint32_t)ctl_num;
	uint32_t last = ctl_num < 0 ? std::min<uint32_t>(n, TSYNTH_MAX_CTLS) : first + 1;
	for (uint32_t c = first; c < last; c++) {
		// Rechecked each step, so a module that is freed or has fewer controllers ends the loop.
		if (!tsynth_module_used(mod_num, net) || c >= net->mods[mod_num].ctls_num) break;
		int v = module_ctls_random_value(&net->mods[mod_num].ctls[c], (uint32_t)pseudo_random());
		kalder_user_event ev = {};
		ev.module = (uint16_t)(mod_num + 1);
		ev.ctl_effect = (uint16_t)((c + 1) << 8);
		ev.value = (uint16_t)v;
		ev.time = otime_ticks();
		kalder_send_user_command(&ev, d->engine);
	}
}

// --- The panel ---

namespace {

void reinit(int values_only, window* main_win);

}

void module_ctls_reinit(int values_only, window* main_win)
{
	// Traced before the work, with values_only as "1" or "0".
	trace("module_ctls_reinit", values_only ? "1" : "0");
	reinit(values_only, main_win);
	// Bars shown or placed anew and another module's window draw only once
	// the window manager has their regions; inside the panel's own layout
	// pass the running pass places them.
	kalder_window_data* d = check_kalder_win(main_win, "module_ctls_reinit");
	module_ctls_data* p = panel_of(d);
	if (values_only || !p || !p->win || p->in_layout || !p->win->visible) return;
	window_manager* wm = p->win->wm;
	recalc_regions(wm);
	draw_window(p->win, wm);
	if (d->vdivider) draw_window(d->vdivider, wm);
}

namespace {

void reinit(int values_only, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_ctls_reinit");
	module_ctls_data* p = panel_of(d);
	if (!p || !p->win) return;
	window_manager* wm = p->win->wm;
	tsynth_net* net = net_of(d);
	int m = current_module(d);
	// With no module or an output module, the bars, the embedded window and the buttons are all
	// hidden.
	if (m < 0 || is_output(&net->mods[m])) {
		for (window* b : p->bars) set_shown(b, false, wm);
		drop_embedded(p, wm);
		show_buttons(p, false, wm);
		if (!values_only) module_ctls_scrollbar_reinit(main_win);
		return;
	}
	tsynth_module* mod = &net->mods[m];
	// At most CTL_PANEL_BARS controllers get a bar.
	int n = (int)std::min<uint32_t>(mod->ctls_num, CTL_PANEL_BARS);
	for (int i = 0; i < CTL_PANEL_BARS; i++) {
		window* b = p->bars[i];
		if (!b) continue;
		if (i < n) {
			module_ctl_scrollbar_setup(m, i, b, net, wm);
			set_shown(b, true, wm);
		} else if (!values_only) {
			set_shown(b, false, wm);
		}
	}
	// An open property window showing a controller of this module is refreshed.
	if (get_ctl_props_mod(main_win) == m) show_ctl_props(m, get_ctl_props_ctl(main_win), main_win, 1);
	if (values_only) {
		show_buttons(p, true, wm);
		return;
	}

	int S = wm->scrollbar_size, G = wm->interelement_space2, H = wm->small_item_ysize;
	int cols, rows;
	module_ctls_grid(n, p->columns, &cols, &rows);
	// ctl_scroll is 0 or negative; positive values count as 0.
	int scroll = std::min(mod->ctl_scroll, 0);
	// bottom tracks the lowest bar edge plus G. With S 20, H 14, G 2, scroll 0 and 3 rows, it is
	// 20 + 16*2 + 16 = 68.
	int64_t bottom = S;
	for (int i = 0; i < n; i++) {
		if (!p->bars[i]) continue;
		place_bar(p->bars[i], i, n, cols, rows, scroll, wm);
		bottom = std::max<int64_t>(bottom, (int64_t)S + scroll + (int64_t)(H + G) * (i % rows) + H + G);
	}
	// With no bars, content starts right under the header.
	if (n == 0) bottom = S;

	window* mw = mod->visual;
	if (mw && !(mw->flags & WIN_FLAG_REMOVED)) {
		window* old = embedded(p);
		// The module's window moves into the panel, off its previous parent, only when it is not
		// already the embedded one with the same id.
		if (old != mw || p->mod_win_id != mw->id) {
			drop_embedded(p, wm);
			if (mw->parent) remove_child(mw->parent, mw, wm);
			add_child(p->win, mw, wm);
			p->mod_win = mw;
			p->mod_win_id = mw->id;
		}
		int top = (int)std::clamp<int64_t>(bottom, INT16_MIN, INT16_MAX);
		set_window_controller(mw, CONTROLLER_X1, wm, G);
		set_window_controller(mw, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
		set_window_controller(mw, CONTROLLER_Y1, wm, top);
		set_window_controller(mw, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		mw->color = p->win->color;
		set_shown(mw, true, wm);
		send_event(mw, EVT_MODULE_GUI_UPDATE, wm);
		// An unset visual_height counts as 4*S.
		bottom += (mod->visual_height > 0 ? mod->visual_height : 4 * S) + G;
	} else {
		drop_embedded(p, wm);
	}
	// The scroll offset is taken back out, so the full content is measured: bottom 38 at scroll
	// -30 gives 68.
	p->content_height = (int32_t)std::clamp<int64_t>(bottom - scroll, 0, INT32_MAX);
	show_buttons(p, true, wm);
	// The same width check as after_layout, since show_buttons has just shown the info button.
	if (p->win->xsize < 7 * S - 14 * G) set_shown(p->btn_info, false, wm);
	module_ctls_scrollbar_reinit(main_win);
}

}

void module_ctls_scrollbar_reinit(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_ctls_scrollbar_reinit");
	module_ctls_data* p = panel_of(d);
	window* div = d ? d->vdivider : nullptr;
	if (!p || !p->win) return;
	int m = current_module(d);
	if (m < 0) {
		if (div) divider_set_limits(div, 0, 0);
		return;
	}
	tsynth_module* mod = &d->engine->net->mods[m];
	int old = mod->ctl_scroll;
	// The scroll range is the content height minus the panel height. ctl_scroll is kept in
	// -range..0: range 50 with ctl_scroll -80 gives -50.
	int64_t range = (int64_t)p->content_height - p->win->ysize;
	if (range <= 0) {
		if (div) {
			divider_set_limits(div, 0, 0);
			divider_set_value(div, 0);
		}
		mod->ctl_scroll = 0;
	} else {
		int r = (int)std::min<int64_t>(range, INT32_MAX);
		if (div) divider_set_limits(div, 0, r);
		if ((int64_t)-(int64_t)mod->ctl_scroll > r) mod->ctl_scroll = -r;
		if (mod->ctl_scroll > 0) mod->ctl_scroll = 0;
		if (div) divider_set_value(div, -mod->ctl_scroll);
	}
	// A clamped offset places the bars again. That reinit calls this function once more, but the
	// offset is unchanged then, so it stops.
	if (mod->ctl_scroll != old) reinit(0, main_win);
}

int module_ctls_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(module_ctls_data);
	module_ctls_data* p = (module_ctls_data*)win->data;
	if (!p) return widget_no_data(win);
	switch (evt->type) {
	// Pointer and touch events are absorbed by the panel.
	case EVT_AFTER_CREATE: after_create(p, win, wm); return 1;
	case EVT_AFTER_LAYOUT: after_layout(p, win, wm); return 1;
	case EVT_DRAW: draw_panel(p, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	case EVT_BEFORE_CLOSE:
		// The module window is the module's: it outlives the panel.
		drop_embedded(p, wm);
		// The property window is removed along with the panel, and the panel unregisters itself
		// only if it is still the registered one.
		if (window* props = module_ctls_props(p)) {
			p->props = nullptr;
			remove_window(props, wm);
		}
		if (p->main && p->main->ctl_panel == p) p->main->ctl_panel = nullptr;
		return 1;
	}
	return 0;
}

// "Controller properties": one controller of one module. Its value as a bar
// and as a number, buttons that write it into the pattern, reset or randomize
// it (or all of the module's controllers), and its MIDI input mapping: the
// message, channel and mode, and Min and Max, the part of the controller's
// range (percent) the message covers. Values go out as controller commands;
// the mapping is an undo action that the engine stores into the controller.
#include "app/network/ctl_props.h"
#include "app/network/ctl_panel.h"
#include "app/network/event_selector.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/othread.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>

namespace {

struct ctl_props_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* value;        // "ctl"
	window* number;       // "Controller value"
	window* write;
	window* reset;
	window* reset_all;
	window* randomize;
	window* randomize_all;
	window* midi;         // "MIDI IN"
	window* min;
	window* max;
	window* close;
	int32_t mod_num;
	int32_t ctl_num;
	int32_t ysize;        // content height
};
// On 64-bit builds the fourteen pointers (112 bytes) and three 32-bit ints (12 bytes) pad to
// exactly 128, so any added field makes this assertion fail.
static_assert(sizeof(void*) != 8 || sizeof(ctl_props_data) == 128, "the window's 128-byte data block");

module_ctls_data* panel_of(kalder_window_data* d)
{
	return d ? (module_ctls_data*)d->ctl_panel : nullptr;
}

// The decorator's first child is the content window; comparing its handler before the cast means a
// decorator holding other content gives null.
ctl_props_data* content_data(window* decorator)
{
	window* c = decorator && decorator->children_count > 0 ? decorator->children[0] : nullptr;
	return c && c->handler == ctl_props_win_handler ? (ctl_props_data*)c->data : nullptr;
}

// The controller when the module is used and has it, else null.
tsynth_ctl* ctl_of(kalder_window_data* d, int mod_num, int ctl_num)
{
	tsynth_net* net = d && d->engine ? d->engine->net : nullptr;
	if (!tsynth_module_used(mod_num, net) || ctl_num < 0) return nullptr;
	tsynth_module* m = &net->mods[mod_num];
	// A module with no controller array, or ctl_num at or past ctls_num, gives null; this is the
	// range check that reset_all_action relies on when it loops up to TSYNTH_MAX_CTLS.
	return m->ctls && (uint32_t)ctl_num < m->ctls_num ? &m->ctls[ctl_num] : nullptr;
}

// A props window that exists but is hidden counts as absent, so the getters below report -1 once
// close_request has hidden it.
window* visible_props(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "is_ctl_props_visible");
	module_ctls_data* p = panel_of(d);
	window* w = module_ctls_props(p);
	return w && w->visible ? w : nullptr;
}

int value_action(void* user_data, window* bar, window_manager* wm)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	// The bar's value is counted from the controller's minimum, so as_shown is 0; the ring's
	// result is ignored.
	generate_ctl_command(scrollbar_get_value(bar, wm), 0, d->ctl_num, d->mod_num, d->main_win);
	return 0;
}

int number_action(void* user_data, window* field, window_manager* wm)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	// The number field holds the shown value (range min + show_offset .. max + show_offset, set in
	// fill), so as_shown is 1.
	generate_ctl_command(text_get_value(field, wm), 1, d->ctl_num, d->mod_num, d->main_win);
	return 0;
}

int write_action(void* user_data, window*, window_manager* wm)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	// The value comes from the bar, not from the number field, and is scaled to the event range
	// before write_ctl_to_pattern puts it under the pattern editor's cursor as an undoable event.
	int v = get_scaled_ctl_value(scrollbar_get_value(d->value, wm), 0, d->ctl_num, d->mod_num, d->main_win);
	write_ctl_to_pattern(v, d->ctl_num, d->mod_num, d->main_win);
	return 0;
}

void reset_one(ctl_props_data* d, int ctl_num)
{
	const tsynth_ctl* c = ctl_of(d->main, d->mod_num, ctl_num);
	if (!c) return;
	// The default is counted from the minimum like a bar value; int64 keeps def - min from
	// overflowing, e.g. def 2147483647 and min -10 give 2147483657, clamped to INT32_MAX.
	int64_t rel = std::clamp<int64_t>((int64_t)c->def - c->min, INT32_MIN, INT32_MAX);
	int v = get_scaled_ctl_value((int)rel, 0, ctl_num, d->mod_num, d->main_win);
	// A negative result comes from a bad module, so no command is sent.
	if (v < 0) return;
	kalder_user_event ev = {};
	// Module and controller go into the event plus one, the controller in the high byte of
	// ctl_effect: controller 2 of module 4 gives module 5 and ctl_effect 0x0300.
	ev.module = (uint16_t)(d->mod_num + 1);
	ev.ctl_effect = (uint16_t)((ctl_num + 1) << 8);
	ev.value = (uint16_t)v;
	ev.time = otime_ticks();
	kalder_send_user_command(&ev, d->main->engine);
}

int reset_action(void* user_data, window*, window_manager*)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	reset_one(d, d->ctl_num);
	return 0;
}

int reset_all_action(void* user_data, window*, window_manager*)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	// ctl_of yields null past the module's controller count, so this sends one separate command
	// per existing controller, not one grouped undo level as randomize_all does.
	for (int c = 0; c < TSYNTH_MAX_CTLS; c++) reset_one(d, c);
	return 0;
}

int randomize_action(void* user_data, window*, window_manager*)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	// The check keeps ctl_num -1 (nothing shown yet) from reaching module_randomize_controllers,
	// where -1 would randomize every controller.
	if (ctl_of(d->main, d->mod_num, d->ctl_num)) module_randomize_controllers(d->ctl_num, d->mod_num, d->main_win);
	return 0;
}

// All controllers in one call: one undo level holding the module once.
int randomize_all_action(void* user_data, window*, window_manager*)
{
	ctl_props_data* d = (ctl_props_data*)user_data;
	module_randomize_controllers(-1, d->mod_num, d->main_win);
	return 0;
}

// Each call adds one action and closes the undo level, so every selector change or finished
// Min/Max drag is its own undo step.
void record_mapping(ctl_props_data* d, window_manager* wm)
{
	kalder_engine* e = d->main ? d->main->engine : nullptr;
	if (!e || !ctl_of(d->main, d->mod_num, d->ctl_num)) return;
	midi_evt_msg msg = {};
	int mode = 0;
	midi_evt_selector_get(d->midi, &msg, &mode);
	undo_action a = {};
	a.type = KALDER_ACTION_CTL_MIDI;
	a.par0 = d->mod_num;
	a.par1 = d->ctl_num;
	// Type in bits 0..7, channel in 8..15 and mode in 16..23, the same layout fill reads back from
	// midi_pars1; e.g. channel 2 and mode 1 add 0x200 and 0x10000 to the type.
	a.par2 = (int32_t)(((uint32_t)msg.type & 0xFF) | (uint32_t)msg.channel << 8 | ((uint32_t)mode & 255) << 16);
	// Number 7 with Min 10 and Max 90 gives 7 | 0x140000 | 0xB4000000 = 0xB4140007; fill reads Min
	// and Max back from midi_pars2 with the same shifts.
	a.par3 = (int32_t)ctl_props_midi_word2(msg.number, scrollbar_get_value(d->min, wm),
		scrollbar_get_value(d->max, wm));
	undo_add_action(&a, &e->undo);
	undo_next_level(&e->undo);
}

int midi_action(void* user_data, window*, window_manager* wm)
{
	record_mapping((ctl_props_data*)user_data, wm);
	return 0;
}

// Set as the bars' end callback in add_range_bar, so a drag records one action when released
// rather than one per move; the callback gets no window_manager, hence bar->wm.
int range_end(void* user_data, window* bar, int)
{
	record_mapping((ctl_props_data*)user_data, bar->wm);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	// The request goes back through ctl_props_win_handler to close_request, which only hides the
	// decorator.
	send_event(((ctl_props_data*)user_data)->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

// Created one pixel wide, then stretched between x1_pct% + x1_add and x2_pct% - g of the parent:
// the left half spans g..50%-g and the right half 50%..100%-g.
window* add_widget(ctl_props_data* d, const char* name, int y, int x1_pct, int x1_add, int x2_pct, uint32_t color,
	window_handler handler, window_manager* wm)
{
	int g = wm->interelement_space, H = wm->small_item_ysize;
	window* w = new_window(name, g, y, 1, H, color, d->win, handler, wm);
	if (!w) return nullptr;
	set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, x1_pct, LAYOUT_ADD, x1_add);
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, x2_pct, LAYOUT_SUB, g);
	return w;
}

window* add_button(ctl_props_data* d, const char* caption, int y, bool right, window_action_handler action,
	window_manager* wm)
{
	int g = wm->interelement_space;
	// The frameless flag is set just for this creation and cleared after, so it does not carry
	// over to later buttons.
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	window* b = add_widget(d, caption, y, right ? 50 : 0, right ? 0 : g, right ? 100 : 50, wm->button_color,
		button_handler, wm);
	wm->widgets.next_button_flags = 0;
	if (b) set_window_action_handler(b, action, d);
	return b;
}

window* add_range_bar(ctl_props_data* d, const char* name, int y, bool right, int value, window_manager* wm)
{
	int g = wm->interelement_space;
	// The controller option and the end callback are set only around this creation, then cleared
	// so later scroll bars do not inherit range_end.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	wm->widgets.next_scrollbar_end = range_end;
	wm->widgets.next_scrollbar_end_data = d;
	window* b = add_widget(d, right ? "Max" : "Min", y, right ? 50 : 0, right ? 0 : g, right ? 100 : 50,
		wm->scroll_color, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	wm->widgets.next_scrollbar_end = nullptr;
	wm->widgets.next_scrollbar_end_data = nullptr;
	if (!b) return nullptr;
	// Min starts at 0 and Max at 100; the doubled %% leaves one percent sign, e.g. a name "Min"
	// gives the title "Min (%)".
	scrollbar_set_parameters(b, value, 100, 1, 1, wm);
	char title[64];
	snprintf(title, sizeof(title), "%s (%%)", name);
	scrollbar_set_name(b, title, wm);
	return b;
}

void after_create(ctl_props_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// show_ctl_props passes main_win as the host of new_window_with_decorator, so the host is the
	// main window.
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "ctl_props_win_handler");
	// Until show_ctl_props sets them, ctl_of finds nothing, so every action does nothing.
	d->mod_num = -1;
	d->ctl_num = -1;
	int g = wm->interelement_space, H = wm->small_item_ysize, B = wm->button_ysize;
	// Rows step by H + g: with H 20, g 4 and B 24 they sit at 0, 24, 48, 72 and 96, the last at
	// 120, and ysize is 120 + 20 + 4 + 24 + 4 = 172.
	int row = H + g, y = 0;

	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	d->value = add_widget(d, "ctl", y, 0, g, 100, wm->scroll_color, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	if (d->value) {
		scrollbar_set_hex_mode(d->value, 1, wm);
		set_window_action_handler(d->value, value_action, d);
	}
	y += row;
	wm->widgets.next_text_numeric = 1;
	d->number = add_widget(d, "Controller value", y, 0, g, 50, wm->text_background, text_handler, wm);
	wm->widgets.next_text_numeric = 0;
	if (d->number) set_window_action_handler(d->number, number_action, d);
	d->write = add_button(d, app_get_string(70), y, true, write_action, wm);
	y += row;
	d->reset = add_button(d, wm_get_string(11), y, false, reset_action, wm);
	d->reset_all = add_button(d, wm_get_string(12), y, true, reset_all_action, wm);
	y += row;
	d->randomize = add_button(d, app_get_string(67), y, false, randomize_action, wm);
	d->randomize_all = add_button(d, app_get_string(68), y, true, randomize_all_action, wm);
	y += row;
	const char* label = "MIDI IN: ";
	// The label is its text plus half a space wide and starts at g; the selector starts at lw +
	// 2g, leaving a gap g after it.
	int lw = string_x_size("MIDI IN:", win->font, wm) + char_x_size(' ', win->font, wm) / 2;
	int lh = char_y_size(win->font, wm);
	// (H - lh) / 2 centres the text line in the row; std::max keeps the width at least one pixel.
	window* l = new_window(label, g, y + (H - lh) / 2, std::max(lw, 1), lh, win->color, win, label_handler, wm);
	(void)l;
	d->midi = add_widget(d, "MIDI IN", y, 0, lw + 2 * g, 100, wm->button_color, midi_evt_selector_handler, wm);
	if (d->midi) set_window_action_handler(d->midi, midi_action, d);
	y += row;
	d->min = add_range_bar(d, app_get_string(71), y, false, 0, wm);
	d->max = add_range_bar(d, app_get_string(72), y, true, 100, wm);
	d->ysize = y + H + g + B + g;

	const char* close = wm_get_string(10);
	d->close = new_window(close, g, 0, button_optimal_width(close, win->font, 0, wm), B, wm->button_color, win,
		button_handler, wm);
	if (d->close) {
		// Pinned from 100% - (B + g) to 100% - g, so the button follows the window's bottom; ysize
		// reserves B + 2g for it.
		set_window_controller(d->close, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, B + g);
		set_window_controller(d->close, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_action_handler(d->close, close_action, d);
	}
}

void close_request(ctl_props_data* d, window* win, window_manager* wm)
{
	// Focus goes back to the net editor, then only the decorator is hidden; show_ctl_props finds
	// and reuses the hidden window.
	set_focus_window(d->main ? d->main->net_editor : nullptr, wm);
	if (win->parent) hide_window(win->parent, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void fill(ctl_props_data* d, window_manager* wm)
{
	tsynth_net* net = d->main && d->main->engine ? d->main->engine->net : nullptr;
	// The bar is set up even when the controller is gone; module_ctl_scrollbar_setup then returns
	// -1.
	module_ctl_scrollbar_setup(d->mod_num, d->ctl_num, d->value, net, wm);
	const tsynth_ctl* c = ctl_of(d->main, d->mod_num, d->ctl_num);
	if (!c) return;
	// While digits are being typed the field is left alone, so a refresh does not overwrite them.
	if (d->number && !text_is_editing(d->number)) {
		// Values are shown with show_offset added: min 0, max 127 and offset 1 show 1..128; a
		// controller without a value pointer shows the offset alone.
		int64_t lo = (int64_t)c->min + c->show_offset, hi = (int64_t)c->max + c->show_offset;
		int64_t v = (c->val ? (int64_t)*c->val : 0) + c->show_offset;
		auto sat = [](int64_t x) { return (int)std::clamp<int64_t>(x, INT32_MIN, INT32_MAX); };
		text_set_range(d->number, sat(lo), sat(hi));
		// The field steps by the bar's step, so both widgets move in the same increments.
		text_set_step(d->number, scrollbar_get_step(d->value));
		text_set_value(d->number, sat(v), wm);
	}
	midi_evt_msg msg = {};
	msg.type = (int32_t)(c->midi_pars1 & 0xFF);
	msg.channel = (uint8_t)((c->midi_pars1 >> 8) & 0xFF);
	msg.number = (uint16_t)(c->midi_pars2 & 0xFFFF);
	midi_evt_selector_set(d->midi, &msg, (int)((c->midi_pars1 >> 16) & 0xFF));
	// A bar being dragged keeps its position; otherwise a refresh would pull it back to the stored
	// value before range_end records the new one.
	if (!scrollbar_is_changing(d->min)) scrollbar_set_value(d->min, (int)((c->midi_pars2 >> 17) & 0x7F));
	if (!scrollbar_is_changing(d->max)) scrollbar_set_value(d->max, (int)((c->midi_pars2 >> 25) & 0x7F));
}

}

uint32_t ctl_props_midi_word2(int number, int min_percent, int max_percent)
{
	// The number keeps 16 bits and each percent keeps 7, so 130 wraps to 2; bit 16 stays zero.
	return ((uint32_t)number & 0xFFFF) | ((uint32_t)min_percent & 127) << 17 | ((uint32_t)max_percent & 127) << 25;
}

int ctl_props_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The data size is asked for before any data block exists, so this comes before reading
	// win->data.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(ctl_props_data);
	ctl_props_data* d = (ctl_props_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	// Nothing to release: the data block holds only window pointers and numbers.
	case EVT_BEFORE_CLOSE: return 1;
	case EVT_CLOSE_REQUEST: close_request(d, win, wm); return 1;
	case EVT_FOCUS:
	case EVT_UNFOCUS: return 1;
	}
	// Other events go to the shared tool window code with ysize as the content height.
	return tool_window_event(evt, 0, d->ysize, wm);
}

void show_ctl_props(int mod_num, int ctl_num, window* main_win, int refresh_only)
{
	kalder_window_data* d = check_kalder_win(main_win, "show_ctl_props");
	module_ctls_data* p = panel_of(d);
	if (!p) return;
	window_manager* wm = main_win->wm;
	// The props window is created once and reused; when it does not exist, a refresh does nothing.
	if (!module_ctls_props(p)) {
		if (refresh_only) return;
		p->props = new_window_with_decorator(app_get_string(66), wm->normal_window_xsize, 200, wm->dialog_color,
			wm->root, main_win, ctl_props_win_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!p->props) return;
		// The id is kept with the pointer, since the window record may be reused for another
		// window.
		p->props_id = p->props->id;
	}
	ctl_props_data* cd = content_data(p->props);
	if (!cd) return;
	cd->mod_num = mod_num;
	cd->ctl_num = ctl_num;
	fill(cd, wm);
	// A refresh redraws in place without showing the window or moving focus.
	if (refresh_only) {
		draw_window(p->props, wm);
		return;
	}
	show_window(p->props, wm);
	bring_window_to_front(p->props);
	// Typed digits go to the value at once, never to the editors behind.
	set_focus_window(cd->number ? cd->number : cd->win, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void remove_ctl_props(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "remove_ctl_props");
	module_ctls_data* p = panel_of(d);
	window* w = module_ctls_props(p);
	if (!w) return;
	// The panel's pointer is cleared before removal, so the panel no longer refers to the removed
	// window.
	p->props = nullptr;
	remove_window(w, main_win->wm);
	recalc_regions(main_win->wm);
}

int is_ctl_props_visible(window* main_win)
{
	return visible_props(main_win) ? 1 : 0;
}

int get_ctl_props_ctl(window* main_win)
{
	window* w = visible_props(main_win);
	ctl_props_data* cd = w ? content_data(w) : nullptr;
	return cd ? cd->ctl_num : -1;
}

int get_ctl_props_mod(window* main_win)
{
	window* w = visible_props(main_win);
	ctl_props_data* cd = w ? content_data(w) : nullptr;
	return cd ? cd->mod_num : -1;
}

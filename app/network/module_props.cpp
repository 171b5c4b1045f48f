// "Module properties": the user renames the current module, drags its
// finetune, relative note and display scale, picks MIDI in and out, steps its
// colour and layer on two strips and types its position. Drags change the
// module at once and record one undo action per drag (colour and layer at the
// first move, the bars at the end), so undo goes back to before the drag.
#include "app/network/module_props.h"
#include "app/shell/main_window.h"
#include "app/midi_selector.h"
#include "app/network/module_menu.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "app/network/visualizer_settings.h"
#include "app/tool_window.h"
#include "base/midi.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/midi_io.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

// Builds the module properties tool window, keeps its controls in step with the engine's selected
// module each time it draws, and turns each edit into a change of that module plus undo actions.
// Every handler finds the module again through current(), so a selection that is out of range
// leaves the module alone. The three bars share a begin, move and end trio: begin saves the old
// values, each move writes the module directly, and end records one undo action holding the saved
// values. The colour and layer strips are widgets of their own whose drags step through
// module_palette or the eight layers, wrapping indexes with a mask of MODULE_PALETTE_SIZE - 1. The
// public functions also convert between the scale word and a percent, and between the MIDI-in flag
// word and the selector's item and channel.
const uint8_t module_palette[MODULE_PALETTE_SIZE][3] = {
	{ 0xFF, 0x00, 0x00 }, { 0xFF, 0x18, 0x00 }, { 0xFF, 0x30, 0x00 }, { 0xFF, 0x48, 0x00 }, { 0xFF, 0x60, 0x00 },
	{ 0xFF, 0x78, 0x00 }, { 0xFF, 0x90, 0x00 }, { 0xFF, 0xA8, 0x00 }, { 0xFF, 0xC0, 0x00 }, { 0xFF, 0xD8, 0x00 },
	{ 0xFF, 0xF0, 0x00 }, { 0xF6, 0xFF, 0x00 }, { 0xDE, 0xFF, 0x00 }, { 0xC6, 0xFF, 0x00 }, { 0xAE, 0xFF, 0x00 },
	{ 0x96, 0xFF, 0x00 }, { 0x7E, 0xFF, 0x00 }, { 0x66, 0xFF, 0x00 }, { 0x4E, 0xFF, 0x00 }, { 0x36, 0xFF, 0x00 },
	{ 0x1E, 0xFF, 0x00 }, { 0x05, 0xFF, 0x00 }, { 0x00, 0xFF, 0x13 }, { 0x00, 0xFF, 0x2B }, { 0x00, 0xFF, 0x43 },
	{ 0x00, 0xFF, 0x5B }, { 0x00, 0xFF, 0x73 }, { 0x00, 0xFF, 0x8B }, { 0x00, 0xFF, 0xA3 }, { 0x00, 0xFF, 0xBB },
	{ 0x00, 0xFF, 0xD3 }, { 0x00, 0xFF, 0xEB }, { 0x00, 0xFB, 0xFF }, { 0x00, 0xE3, 0xFF }, { 0x00, 0xCB, 0xFF },
	{ 0x00, 0xB3, 0xFF }, { 0x00, 0x9B, 0xFF }, { 0x00, 0x82, 0xFF }, { 0x00, 0x6B, 0xFF }, { 0x00, 0x53, 0xFF },
	{ 0x00, 0x3A, 0xFF }, { 0x00, 0x22, 0xFF }, { 0x00, 0x0A, 0xFF }, { 0x0E, 0x00, 0xFF }, { 0x25, 0x00, 0xFF },
	{ 0x3E, 0x00, 0xFF }, { 0x56, 0x00, 0xFF }, { 0x6E, 0x00, 0xFF }, { 0x86, 0x00, 0xFF }, { 0x9E, 0x00, 0xFF },
	{ 0xB6, 0x00, 0xFF }, { 0xCE, 0x00, 0xFF }, { 0xE6, 0x00, 0xFF }, { 0xFE, 0x00, 0xFF }, { 0xFF, 0x00, 0xE8 },
	{ 0xFF, 0x00, 0xD0 }, { 0xFF, 0x00, 0xB8 }, { 0xFF, 0x00, 0xA0 }, { 0xFF, 0x00, 0x88 }, { 0xFF, 0x00, 0x70 },
	{ 0xFF, 0x00, 0x58 }, { 0xFF, 0x00, 0x40 }, { 0xFF, 0x00, 0x28 }, { 0xFF, 0x79, 0x80 }, { 0xFF, 0xFF, 0xFF },
	{ 0xFF, 0xC2, 0xBB }, { 0xFF, 0x97, 0x7F }, { 0xFF, 0xA3, 0x7F }, { 0xFF, 0xAF, 0x7F }, { 0xFF, 0xBB, 0x7F },
	{ 0xFF, 0xC7, 0x7F }, { 0xFF, 0xD3, 0x7F }, { 0xFF, 0xDF, 0x7F }, { 0xFF, 0xEB, 0x7F }, { 0xFF, 0xF7, 0x7F },
	{ 0xFA, 0xFF, 0x7F }, { 0xEE, 0xFF, 0x7F }, { 0xE2, 0xFF, 0x7F }, { 0xD6, 0xFF, 0x7F }, { 0xCA, 0xFF, 0x7F },
	{ 0xBE, 0xFF, 0x7F }, { 0xB2, 0xFF, 0x7F }, { 0xA6, 0xFF, 0x7F }, { 0x9A, 0xFF, 0x7F }, { 0x8E, 0xFF, 0x7F },
	{ 0x82, 0xFF, 0x7F }, { 0x7F, 0xFF, 0x88 }, { 0x7F, 0xFF, 0x94 }, { 0x7F, 0xFF, 0xA0 }, { 0x7F, 0xFF, 0xAC },
	{ 0x7F, 0xFF, 0xB7 }, { 0x7F, 0xFF, 0xC4 }, { 0x7F, 0xFF, 0xCF }, { 0x7F, 0xFF, 0xDB }, { 0x7F, 0xFF, 0xE7 },
	{ 0x7F, 0xFF, 0xF3 }, { 0x7F, 0xFD, 0xFF }, { 0x7F, 0xF1, 0xFF }, { 0x7F, 0xE5, 0xFF }, { 0x7F, 0xD9, 0xFF },
	{ 0x7F, 0xCD, 0xFF }, { 0x7F, 0xC1, 0xFF }, { 0x7F, 0xB5, 0xFF }, { 0x7F, 0xA9, 0xFF }, { 0x7F, 0x9D, 0xFF },
	{ 0x7F, 0x91, 0xFF }, { 0x7F, 0x85, 0xFF }, { 0x84, 0x7F, 0xFF }, { 0x90, 0x7F, 0xFF }, { 0x9C, 0x7F, 0xFF },
	{ 0xA8, 0x7F, 0xFF }, { 0xB4, 0x7F, 0xFF }, { 0xC0, 0x7F, 0xFF }, { 0xCC, 0x7F, 0xFF }, { 0xD8, 0x7F, 0xFF },
	{ 0xE4, 0x7F, 0xFF }, { 0xF0, 0x7F, 0xFF }, { 0xFC, 0x7F, 0xFF }, { 0xFF, 0x7F, 0xF5 }, { 0xFF, 0x7F, 0xE9 },
	{ 0xFF, 0x7F, 0xDC }, { 0xFF, 0x7F, 0xD1 }, { 0xFF, 0x7F, 0xC5 }, { 0xFF, 0x7F, 0xB9 }, { 0xFF, 0x7F, 0xAD },
	{ 0xFF, 0x7F, 0xA0 }, { 0xFF, 0x7F, 0x95 }, { 0xFF, 0x42, 0x47 },
};

namespace {

// The bars' values are the module's plus these.
constexpr int FINETUNE_BIAS = 256;
// The relative note bar runs 0..256 and starts at 128, which means relative note 0. Its display
// offset of -128 shows that start as 0, so bar 140 means note +12.
constexpr int RELATIVE_NOTE_BIAS = 128;

// The current module of the main data: in range, and used when asked.
struct target
{
	kalder_engine* e;
	tsynth_net* net;
	// Index of the selected module, already checked against net->mods_num.
	int m;
	tsynth_module* mod;
};

// Fails on null main data, engine or net, or on a negative or too large sel_module. When used is
// set, it also fails on a slot that tsynth_module_used rejects. t is written only on success. The
// bars, strips, MIDI out and bank handlers pass false, so they also act on an in-range slot that
// is not in use.
bool current(const kalder_window_data* md, target* t, bool used)
{
	kalder_engine* e = md ? md->engine : nullptr;
	tsynth_net* net = e ? e->net : nullptr;
	if (!net) return false;
	int m = e->sel_module;
	if (m < 0 || (uint32_t)m >= net->mods_num) return false;
	if (used && !tsynth_module_used(m, net)) return false;
	*t = { e, net, m, &net->mods[m] };
	return true;
}

// Adding the action and then closing the level makes each call exactly one undo step.
void record(kalder_engine* e, undo_action* a)
{
	undo_add_action(a, &e->undo);
	undo_next_level(&e->undo);
}

// The action is zeroed first, so its data pointer stays null. par0 is the module index; par1 and
// par2 carry values that depend on the type.
void record_field(kalder_engine* e, int type, int m, int32_t par1, int32_t par2 = 0)
{
	undo_action a = {};
	a.type = type;
	a.par0 = m;
	a.par1 = par1;
	a.par2 = par2;
	record(e, &a);
}

// The decorator wraps the content window, which is the child running module_props_win_handler.
window* content_of(window* decorator)
{
	return decorator ? find_child_by_handler(decorator, module_props_win_handler) : nullptr;
}

sound_net_data* view_of(const kalder_window_data* md)
{
	return md ? (sound_net_data*)md->net_view : nullptr;
}

// Packs red into the low byte, so {0xFF, 0x18, 0x00} becomes 0x0018FF. The colour undo action
// stores this packed form.
uint32_t rgb_color(const uint8_t* rgb)
{
	return (uint32_t)rgb[0] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2] << 16;
}

// --- content ---

// Horizontal span from x1 to x2, each a placement program of its own.
void span_x(window* w, std::initializer_list<int64_t> x1, std::initializer_list<int64_t> x2, window_manager* wm)
{
	// The controller call takes a pointer and a count, so each list is copied into a vector first.
	if (!w) return;
	std::vector<int64_t> a(x1), b(x2);
	set_window_controller_elements(w, CONTROLLER_X1, wm, a.data(), (int64_t)a.size());
	set_window_controller_elements(w, CONTROLLER_X2, wm, b.data(), (int64_t)b.size());
}

window* add_bar(module_props_data* d, const char* name, int y, int ysize, window_manager* wm)
{
	// The next_scrollbar_* fields configure only the scrollbar created next. They are cleared
	// right after new_window so that later scrollbars do not inherit controller mode or the begin
	// and end callbacks. Both callbacks get d, which pairs module_props_tune_begin with
	// module_props_tune_end.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	wm->widgets.next_scrollbar_begin = module_props_tune_begin;
	wm->widgets.next_scrollbar_begin_data = d;
	wm->widgets.next_scrollbar_end = module_props_tune_end;
	wm->widgets.next_scrollbar_end_data = d;
	window* bar = new_window(name, 0, y, 1, ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	wm->widgets.next_scrollbar_begin = wm->widgets.next_scrollbar_end = nullptr;
	wm->widgets.next_scrollbar_begin_data = wm->widgets.next_scrollbar_end_data = nullptr;
	if (bar) set_window_action_handler(bar, module_props_tune_handler, d);
	return bar;
}

void bar_settings(window* bar, const char* name, int value, int max, int page, int offset, window_manager* wm)
{
	// The start value is set both as the current value and as the normal value, with a step of 1.
	scrollbar_set_parameters(bar, value, max, page, 1, wm);
	scrollbar_set_name(bar, name, wm);
	scrollbar_set_display_offset(bar, offset, wm);
	scrollbar_set_normal_value(bar, value, wm);
}

window* add_number(module_props_data* d, const char* name, int x, int y, int ysize, uint32_t color, int min, int max,
	int options, window_action_handler action, window_manager* wm)
{
	// Sets up the text widget made next as a decimal field bounded by min and max.
	wm->widgets.next_text_numeric = TEXT_NUMERIC_DEC;
	wm->widgets.next_text_min = min;
	wm->widgets.next_text_max = max;
	window* w = new_window(name, x, y, 1, ysize, color, d->win, text_handler, wm);
	if (!w) return nullptr;
	// The extra options are ORed into the flags the widget already has.
	text_set_flags(w, text_get_flags(w) | (uint32_t)options);
	set_window_action_handler(w, action, d);
	return w;
}

window* add_label(module_props_data* d, const char* text, int x, int y, int xsize, window_manager* wm)
{
	// An own-colour label draws its text in the window's colour: the theme's text colour.
	window* w = new_window(text, x, y, std::max(xsize, 1), wm->text_field_ysize, wm->color3, d->win,
		label_handler, wm);
	if (w) label_set_flags(w, label_get_flags(w) | LABEL_FLAG_OWN_COLOR);
	return w;
}

window* add_bottom_button(module_props_data* d, const char* caption, int* x, window_action_handler action,
	window_manager* wm)
{
	// x moves on by the button width plus interelement_space2 even when creation fails, so the
	// buttons after it keep their places.
	int g = wm->interelement_space, B = wm->button_ysize;
	int w = button_optimal_width(caption, d->win->font, 0, wm);
	window* b = new_window(caption, *x, 0, w, B, wm->button_color, d->win, button_handler, wm);
	*x += w + wm->interelement_space2;
	if (!b) return nullptr;
	set_window_action_handler(b, action, d);
	// The Y controllers replace the initial y of 0. The button's top sits B + g above the bottom
	// and its bottom sits g above it.
	set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, B + g);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	return b;
}

window* add_strip(module_props_data* d, const char* name, int y, int ysize, window_handler handler, window_manager* wm)
{
	// The host is the main window; strip_links reads it back to find the main data.
	window* w = new_window_with_host(name, 0, y, 1, ysize, d->win->color, d->win, d->main_win, handler, wm);
	if (w) w->font = wm->font_small;
	return w;
}

void after_create(module_props_data* d, window* win, window_manager* wm)
{
	// Rows go top down, with y growing by the row height plus g. Widths start at 1 and come from
	// span_x. The final d->ysize is handed to tool_window_event for every event not handled here.
	d->win = win;
	d->main_win = (window*)win->host;
	// This may be null; current() returns false on null main data, so the handlers then do
	// nothing.
	d->main = check_kalder_win(d->main_win, "module_props_win_handler");
	int g = wm->interelement_space;
	int T = wm->text_field_ysize, H = wm->small_item_ysize, M = wm->menu_button_ysize, B = wm->button_ysize;
	int space = string_x_size(" ", win->font, wm);
	int y = g;

	// 1: name
	const char* name_label = app_get_string(113);
	window* l = add_label(d, name_label, g, y, 1, wm);
	span_x(l, { g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	// The name field starts after the label's text plus the width of one space.
	int after = g + string_x_size(name_label, win->font, wm) + space;
	d->name = new_window("SName", after, y, 1, T, wm->text_background, win, text_handler, wm);
	if (d->name) {
		text_set_flags(d->name, text_get_flags(d->name) | TEXT_FLAG_REPORT_CHANGES);
		set_window_action_handler(d->name, module_props_name_handler, d);
		span_x(d->name, { after }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	}
	y += T + g;

	// 2, 3: finetune and relative note
	d->finetune = add_bar(d, "Finetune", y, H, wm);
	// The bar spans 0..512 and starts at 256, which means finetune 0. Its offset of -256 shows the
	// module value, so bar 300 means finetune 44. The page is 8.
	bar_settings(d->finetune, app_get_string(178), FINETUNE_BIAS, 512, 8, -FINETUNE_BIAS, wm);
	span_x(d->finetune, { g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	y += H + g;
	d->relative_note = add_bar(d, "Relative note", y, H, wm);
	bar_settings(d->relative_note, app_get_string(179), RELATIVE_NOTE_BIAS, 256, 12, -RELATIVE_NOTE_BIAS, wm);
	span_x(d->relative_note, { g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	y += H + g;

	// 4: MIDI in and out
	d->midi_in = new_window("MIDI IN", g, y, 1, H, wm->button_color, win, midi_selector_handler, wm);
	if (d->midi_in) {
		midi_selector_set_flags(d->midi_in, MIDI_SELECTOR_FLAG_ITEMS);
		midi_selector_set_channel(d->midi_in, -1);
		// Strings 182..184 become items 0, 1 and 2, the item numbers that module_midi_in_word maps
		// to flag bits.
		for (int s = 182; s <= 184; s++) midi_selector_add_item(d->midi_in, app_get_string(s));
		midi_selector_set_item(d->midi_in, 0);
		set_window_action_handler(d->midi_in, module_props_midi_in_handler, d);
		span_x(d->midi_in, { g }, { LAYOUT_PERCENT, 50 }, wm);
	}
	d->midi_out = new_window("MIDI OUT", g, y, 1, H, wm->button_color, win, midi_selector_handler, wm);
	if (d->midi_out) {
		midi_selector_set_port_flags(d->midi_out, OMBREL_MIDI_DEVICES_DESTINATIONS);
		set_window_action_handler(d->midi_out, module_props_midi_out_handler, d);
		span_x(d->midi_out, { LAYOUT_PERCENT, 50, LAYOUT_ADD, g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	}
	y += H + g;

	// 5: bank and program
	const char* bank_label = app_get_string(185);
	const char* prog_label = app_get_string(186);
	int bank_w = string_x_size(bank_label, win->font, wm) + space;
	int prog_w = string_x_size(prog_label, win->font, wm) + space;
	l = add_label(d, bank_label, g, y, bank_w, wm);
	span_x(l, { g }, { g + bank_w }, wm);
	l = add_label(d, prog_label, g, y, prog_w, wm);
	span_x(l, { LAYOUT_PERCENT, 50 }, { LAYOUT_PERCENT, 50, LAYOUT_ADD, prog_w }, wm);
	// Bank and program are shown one higher than stored. follow_module adds 1 and
	// module_props_bank_handler subtracts 1, so a typed 0 stores -1.
	d->bank = add_number(d, "MIDI Bank", g + bank_w, y, T, wm->text_background, 0, 16384, TEXT_FLAG_REPORT_CHANGES,
		module_props_bank_handler, wm);
	span_x(d->bank, { g + bank_w }, { LAYOUT_PERCENT, 50 }, wm);
	// The x given here is replaced by the span, which begins prog_w to the right of the middle.
	d->prog = add_number(d, "MIDI Prog", g, y, T, wm->text_background, 0, 128, TEXT_FLAG_REPORT_CHANGES,
		module_props_bank_handler, wm);
	span_x(d->prog, { LAYOUT_PERCENT, 50, LAYOUT_ADD, prog_w }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	y += T + g;

	// 6: colour and layer strips
	window* s = add_strip(d, "SColor", y, H, module_color_handler, wm);
	span_x(s, { g }, { LAYOUT_PERCENT, 50 }, wm);
	s = add_strip(d, "SLayer", y, H, module_layer_handler, wm);
	span_x(s, { LAYOUT_PERCENT, 50, LAYOUT_ADD, g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	y += H + g;

	// 7: position; the row advances by H like the others
	d->xpos = add_number(d, "XPos", g, y, M, wm->button_color, -2147483647, 2147483647, 0, module_props_xy_handler, wm);
	text_set_caption(d->xpos, app_get_string(293));
	span_x(d->xpos, { g }, { LAYOUT_PERCENT, 50 }, wm);
	d->ypos = add_number(d, "YPos", g, y, M, wm->button_color, -2147483647, 2147483647, 0, module_props_xy_handler, wm);
	text_set_caption(d->ypos, app_get_string(294));
	span_x(d->ypos, { LAYOUT_PERCENT, 50, LAYOUT_ADD, g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	y += H + g;

	// 8: scale and visualizer
	d->scale = add_bar(d, "ModScale", y, H, wm);
	char scale_name[64];
	// "%%" leaves a literal percent sign in the bar name.
	snprintf(scale_name, sizeof(scale_name), "%s (%%)", app_get_string(148));
	// The scale bar runs 0..400 percent and starts at 100, with no display offset.
	bar_settings(d->scale, scale_name, 100, 400, 1, 0, wm);
	span_x(d->scale, { g }, { LAYOUT_PERCENT, 50 }, wm);
	// Only the visualizer button gets the frameless flag; the flag is cleared right after.
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	d->visualizer = new_window(app_get_string(156), g, y, 1, H, wm->button_color, win, button_handler, wm);
	wm->widgets.next_button_flags = 0;
	if (d->visualizer) {
		set_window_action_handler(d->visualizer, module_props_visualizer_handler, d);
		span_x(d->visualizer, { LAYOUT_PERCENT, 50, LAYOUT_ADD, g }, { LAYOUT_PERCENT, 100, LAYOUT_SUB, g }, wm);
	}
	y += H + g;
	// Leaves room for the row of bottom buttons plus a gap.
	d->ysize = y + B + g;

	int x = g;
	d->close = add_bottom_button(d, wm_get_string(10), &x, module_props_close_handler, wm);
	d->del = add_bottom_button(d, wm_get_string(20), &x, module_props_delete_handler, wm);
	d->info = add_bottom_button(d, wm_get_string(15), &x, module_props_info_handler, wm);
}

// Controls follow the current module unless the user is busy with them.
void follow_module(module_props_data* d, window_manager* wm)
{
	target t;
	// Nothing is synced when the module is not in use or the engine is not alive.
	if (!current(d->main, &t, true) || !t.e->alive) return;
	tsynth_module* mod = t.mod;
	// The "if changed" and "if idle" setters keep a field being typed in, or a bar being dragged,
	// from being overwritten while the user works it.
	text_set_text_if_changed(d->name, mod->name, wm);
	scrollbar_set_value_if_idle(d->finetune, mod->finetune + FINETUNE_BIAS, wm);
	scrollbar_set_value_if_idle(d->relative_note, mod->relative_note + RELATIVE_NOTE_BIAS, wm);
	scrollbar_set_value_if_idle(d->scale, module_scale_to_percent(mod->scale), wm);
	const char* dev = midi_selector_get_device(d->midi_out);
	const char* want = mod->midi_out_name;
	// Names are compared with a null check on each side, so the device is set only when it really
	// differs.
	if ((dev == nullptr) != (want == nullptr) || (dev && strcmp(dev, want) != 0))
		midi_selector_set_device(d->midi_out, want);
	midi_selector_set_channel(d->midi_out, mod->midi_out_ch);
	// The selector's channel and item are decoded from the one midi_in_flags word.
	midi_selector_set_channel(d->midi_in, module_midi_in_channel(mod->midi_in_flags));
	midi_selector_set_item(d->midi_in, module_midi_in_item(mod->midi_in_flags));
	text_set_value_if_idle(d->bank, mod->midi_out_bank + 1, wm);
	text_set_value_if_idle(d->prog, mod->midi_out_prog + 1, wm);
	text_set_value_if_idle(d->xpos, mod->x, wm);
	text_set_value_if_idle(d->ypos, mod->y, wm);
}

void close_request(module_props_data* d, window* win, window_manager* wm)
{
	// Focus goes back to the network editor before the decorator is hidden. The window is hidden,
	// not removed, so show_module_props reuses it.
	if (d->main && d->main->net_editor) set_focus_window(d->main->net_editor, wm);
	if (win->parent) hide_window(win->parent, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// --- strips ---

void strip_frame(window* win, window_manager* wm)
{
	uint32_t pc = win->parent ? win->parent->color : win->color;
	// The frame is drawn in the parent's colour at half transparency. Transparency is then reset
	// to 255 so that later drawing stays opaque.
	wm->cur_transparency = 128;
	draw_frame(0, 0, win->xsize - 1, win->ysize - 1, pc, wm);
	wm->cur_transparency = 255;
}

void strip_label(window* win, const char* text, window_manager* wm)
{
	wm->cur_color = wm->color3;
	// The label's top sits one character height above the strip's middle.
	draw_string(text, 0, win->ysize / 2 - char_y_size(win->font, wm), wm);
}

void draw_color_strip(module_color_data* c, window* win, window_manager* wm)
{
	target t;
	bool have = c->main && c->main->engine && c->main->engine->alive && current(c->main, &t, false);
	// With no module the index is MODULE_PALETTE_SIZE, which the mask below wraps back to 0.
	c->index = have ? module_palette_index(t.mod->color) : MODULE_PALETTE_SIZE;
	int S = wm->scrollbar_size;
	// Cells are a quarter of scrollbar_size wide, and at least 1. For S = 20 and a 100 px strip, w
	// = 5 and n = 20, so the current colour is cell 10 and start = index - 10.
	int w = S >= 4 ? S / 4 : 1;
	int n = win->xsize / w;
	// Drawing goes between wbd_lock and wbd_unlock, and wbd_draw shows it before the unlock.
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	int start = c->index - n / 2;
	for (int i = 0; i * w < win->xsize; i++)
		draw_frect(i * w, 0, w, win->ysize, rgb_color(module_palette[(start + i) & (MODULE_PALETTE_SIZE - 1)]), wm);
	// Places the 8 px marker over cell n / 2. When S is below 4, cells are 1 px wide and the
	// offset is -3.
	int x0 = (S >= 4 ? (w - 8) / 2 : -3) + w * (n / 2);
	// Rows 0..3 narrow from 8 to 2 px, giving small wedges at the top and bottom edges that point
	// inward.
	for (int r = 0; r < 4; r++) {
		draw_frect(x0 + r, r, 8 - 2 * r, 1, wm->color0, wm);
		draw_frect(x0 + r, win->ysize - 1 - r, 8 - 2 * r, 1, wm->color0, wm);
	}
	strip_label(win, app_get_string(176), wm);
	strip_frame(win, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

void draw_layer_strip(module_layer_data* c, window* win, window_manager* wm)
{
	target t;
	bool have = c->main && c->main->engine && c->main->engine->alive && current(c->main, &t, false);
	// Layers are the low three bits of z, so there are eight of them.
	int cur = have ? (t.mod->z & 7) : 0;
	c->layer = cur;
	int S = std::max<int>(wm->scrollbar_size, 1);
	int W = win->xsize, Hh = win->ysize;
	const sound_net_data* v = view_of(c->main);
	wbd_lock(win);
	draw_frect(0, 0, W, Hh, win->color, wm);
	// (W - S) / 2 centres the current cell, and the subtraction starts W / S cells to its left.
	// While pressed, the remainder slides the strip with the pointer. For W = 100 and S = 20, x
	// starts at -60 with layer cur - 5, and the sixth cell, at 40, is cur.
	int x = (W - S) / 2 - (W / S) * S + (c->pressed ? c->remainder : 0);
	int layer = (cur - W / S) & 7;
	int line = char_y_size(win->font, wm);
	for (; x < W; x += S, layer = (layer + 1) & 7) {
		uint32_t lc = v ? v->layer_colors[layer] : wm->color1;
		bool is_cur = layer == cur;
		// The current layer's cell is blended more strongly (160) than the others (64).
		draw_frect(x, 0, S, Hh, draw_blend(lc, wm->color1, is_cur ? 160 : 64), wm);
		// Layers 0..7 are labelled 1..8.
		char digit[2] = { (char)('1' + layer), 0 };
		wm->cur_color = wm->color3;
		wm->cur_transparency = is_cur ? 255 : 64;
		draw_string(digit, x + (S - string_x_size(digit, win->font, wm)) / 2, (Hh - line) / 2, wm);
		wm->cur_transparency = 255;
		if (is_cur) {
			int k = wm->corners_size;
			draw_corners(x + k, k, S - 2 * k, Hh - 2 * k, k, wm->corners_len, wm->color3, wm);
		}
	}
	strip_label(win, app_get_string(177), wm);
	strip_frame(win, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

template <typename T>
void strip_links(T* c, window* win)
{
	// Both strip data types get the same links; the host is the main window.
	c->win = win;
	c->main_win = (window*)win->host;
	c->main = check_kalder_win(c->main_win, "module_props_strip");
}

}

// --- public ---

uint16_t module_scale_from_percent(int percent)
{
	// Adds 128 before dividing, so 100% gives 25728 / 100 = 257 and 400% gives 1025. A result of 0
	// becomes 1, so the scale is never zero.
	int64_t v = ((int64_t)percent * 256 + 128) / 100;
	uint16_t s = (uint16_t)v;
	return s ? s : 1;
}

int module_scale_to_percent(uint16_t scale)
{
	// The inverse truncates: 257 gives 25700 >> 8 = 100, so 100% survives the round trip.
	return scale * 100 >> 8;
}

uint32_t module_midi_in_word(int item, int channel)
{
	// The channel is stored plus one in bits 1..5, so channel -1 gives 0, channel 0 gives 2 and
	// channel 15 gives 32.
	uint32_t bits = item == 1 ? TSYNTH_MIDI_IN_ALWAYS : item == 2 ? TSYNTH_MIDI_IN_NEVER : 0;
	return bits | ((uint32_t)(channel + 1) & 31) << 1;
}

int module_midi_in_item(uint32_t word)
{
	// NEVER is tested first, so a word with both bits set reads as item 2.
	return (word & TSYNTH_MIDI_IN_NEVER) ? 2 : (word & TSYNTH_MIDI_IN_ALWAYS) ? 1 : 0;
}

int module_midi_in_channel(uint32_t word)
{
	// A field of 0 reads as channel -1.
	return (int)((word >> 1) & 31) - 1;
}

int module_palette_index(const uint8_t* rgb)
{
	// An exact match on all three bytes is needed; a colour not in the palette gives
	// MODULE_PALETTE_SIZE.
	for (int i = 0; i < MODULE_PALETTE_SIZE; i++)
		if (!memcmp(module_palette[i], rgb, 3)) return i;
	return MODULE_PALETTE_SIZE;
}

void show_module_props(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "show_module_props");
	if (!d) return;
	window_manager* wm = main_win->wm;
	// The decorated window is made once, closes on Escape, and stays in the main data for reuse.
	if (!d->module_props) {
		d->module_props = new_window_with_decorator(app_get_string(65), wm->normal_window_xsize, 200, wm->dialog_color,
			wm->root, main_win, module_props_win_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!d->module_props) return;
	}
	show_window(d->module_props, wm);
	bring_window_to_front(d->module_props);
	// Typing goes to the name at once, never to the editors behind.
	window* content = content_of(d->module_props);
	module_props_data* md = content ? (module_props_data*)content->data : nullptr;
	set_focus_window(md && md->name ? md->name : content, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void remove_module_props(window* main_win)
{
	// The pointer is cleared before remove_window, so the BEFORE_CLOSE check no longer matches and
	// leaves the main data alone.
	kalder_window_data* d = check_kalder_win(main_win, "remove_module_props");
	if (!d || !d->module_props) return;
	window* w = d->module_props;
	d->module_props = nullptr;
	remove_window(w, main_win->wm);
	recalc_regions(main_win->wm);
}

int module_props_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The data size is answered before win->data exists.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(module_props_data);
	module_props_data* d = (module_props_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_DRAW: follow_module(d, wm); return 0;
	case EVT_CLOSE_REQUEST: close_request(d, win, wm); return 1;
	case EVT_BEFORE_CLOSE:
		// When the decorator closes some other way, this clears the main data's pointer, so the
		// next show builds a new window.
		if (d->main && d->main->module_props == win->parent) d->main->module_props = nullptr;
		return 0;
	}
	return tool_window_event(evt, 0, d->ysize, wm);
}

// The old name is copied and terminated before the rename, since the rename overwrites it.
int module_props_name_handler(void* user_data, window* win, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, true)) return 0;
	const char* text = text_get_text(win, wm);
	char old[TSYNTH_NAME_MAX + 1];
	memcpy(old, t.mod->name, sizeof(old));
	old[TSYNTH_NAME_MAX] = 0;
	// The network cuts the name on a character boundary; compare what it keeps.
	tsynth_rename(t.m, text ? text : "", t.net);
	// No undo step is recorded when the network kept the same name.
	if (!strcmp(old, t.mod->name)) return 0;
	undo_action a = {};
	a.type = KALDER_ACTION_MODULE_NAME;
	a.par0 = t.m;
	size_t len = strlen(old);
	// The undo data holds the old name without its terminator. An empty old name leaves the data
	// null.
	if (len) {
		a.data = omem_new(len, "module_props_name_handler");
		if (a.data) memcpy(a.data, old, len);
	}
	record(t.e, &a);
	draw_window(wm->root, wm);
	return 0;
}

// Either field's change reads both fields.
int module_props_xy_handler(void* user_data, window*, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, true)) return 0;
	int x = text_get_value(d->xpos, wm), y = text_get_value(d->ypos, wm);
	if (x == t.mod->x && y == t.mod->y) return 0;
	undo_action a = {};
	a.type = KALDER_ACTION_MOVE_MODULE;
	a.par0 = t.m;
	// The undo data holds the index, old x and old y. It is recorded before the module moves; if
	// the allocation fails, the module does not move.
	int32_t* p = (int32_t*)omem_new(3 * sizeof(int32_t), "module_props_xy_handler");
	if (!p) return 0;
	p[0] = t.m;
	p[1] = t.mod->x;
	p[2] = t.mod->y;
	a.data = p;
	record(t.e, &a);
	t.mod->x = x;
	t.mod->y = y;
	draw_window(wm->root, wm);
	return 0;
}

int module_props_tune_begin(void* user_data, window* win, int)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, false)) return 0;
	// Only the values of the bar being dragged are saved.
	if (win == d->scale) {
		d->old_scale = t.mod->scale;
	} else {
		d->old_finetune = t.mod->finetune;
		d->old_relative_note = t.mod->relative_note;
	}
	return 0;
}

int module_props_tune_handler(void* user_data, window* win, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, false)) return 0;
	// Each move writes the module at once and records no undo; the scale bar's percent goes
	// through module_scale_from_percent.
	if (win == d->scale) {
		t.mod->scale = module_scale_from_percent(scrollbar_get_value(win, wm));
	} else {
		t.mod->finetune = scrollbar_get_value(d->finetune, wm) - FINETUNE_BIAS;
		t.mod->relative_note = scrollbar_get_value(d->relative_note, wm) - RELATIVE_NOTE_BIAS;
	}
	return 0;
}

int module_props_tune_end(void* user_data, window* win, int)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, false)) return 0;
	// One undo level per drag, holding the values saved at the start, even when the drag ends
	// where it began.
	if (win == d->scale)
		record_field(t.e, KALDER_ACTION_MODULE_SCALE, t.m, d->old_scale);
	else
		record_field(t.e, KALDER_ACTION_MODULE_TUNE, t.m, d->old_finetune, d->old_relative_note);
	if (win->wm && win->wm->root) draw_window(win->wm->root, win->wm);
	return 0;
}

int module_props_midi_in_handler(void* user_data, window* win, window_manager*)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, true)) return 0;
	// The action carries the new word, and this handler does not write midi_in_flags itself. An
	// unchanged word records nothing.
	uint32_t word = module_midi_in_word(midi_selector_get_item(win), midi_selector_get_channel(win));
	if (word == t.mod->midi_in_flags) return 0;
	record_field(t.e, KALDER_ACTION_MODULE_MIDI_IN, t.m, (int32_t)word);
	return 0;
}

int module_props_midi_out_handler(void* user_data, window* win, window_manager*)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, false)) return 0;
	kalder_engine* e = t.e;
	// The selector's channel is clamped to 0..15, so -1 opens channel 0. No undo action is
	// recorded.
	int channel = std::clamp(midi_selector_get_channel(win), 0, 15);
	kalder_open_module_midi_out(t.m, midi_selector_get_device(win), channel, e);
	return 0;
}

int module_props_bank_handler(void* user_data, window* win, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	target t;
	if (!current(d->main, &t, false)) return 0;
	// The field's value is read and written back before use. Both fields are shown one higher than
	// stored, so 1 is subtracted from each.
	text_set_value(win, text_get_value(win, wm), wm);
	tsynth_set_midi_out_program(t.m, text_get_value(d->bank, wm) - 1, text_get_value(d->prog, wm) - 1, t.net);
	return 0;
}

int module_props_visualizer_handler(void* user_data, window*, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	open_module_visualizer_settings(d->main_win, 0, wm);
	return 0;
}

int module_props_close_handler(void* user_data, window*, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	// The close request is sent with send_event, whereas the delete button uses send_event_now.
	send_event(d->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

int module_props_delete_handler(void* user_data, window*, window_manager* wm)
{
	module_props_data* d = (module_props_data*)user_data;
	// Closing right away hides the window before menu operation 1 deletes the selected module.
	send_event_now(d->win, EVT_CLOSE_REQUEST, wm);
	if (sound_net_data* v = view_of(d->main)) module_menu_op(v, MODULE_MENU_DELETE);
	return 0;
}

int module_props_info_handler(void* user_data, window*, window_manager*)
{
	module_props_data* d = (module_props_data*)user_data;
	// Opens operation 17, the module info dialog.
	if (sound_net_data* v = view_of(d->main)) module_menu_op(v, MODULE_MENU_INFO);
	return 0;
}

int module_color_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(module_color_data);
	module_color_data* c = (module_color_data*)win->data;
	if (!c) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: strip_links(c, win); return 0;
	case EVT_DRAW: draw_color_strip(c, win, wm); return 1;
	case EVT_MOUSE_DOWN: {
		if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
		target t;
		// The drag starts from the module's current colour; a colour outside the palette starts
		// from MODULE_PALETTE_SIZE, which the mask wraps.
		c->index = current(c->main, &t, false) ? module_palette_index(t.mod->color) : MODULE_PALETTE_SIZE;
		c->press_x = evt->x;
		c->press_index = c->index;
		c->pressed = 1;
		c->recorded = 0;
		return 1;
	}
	case EVT_MOUSE_MOVE: {
		target t;
		if (!(evt->key & MOUSE_BUTTON_LEFT) || !c->pressed || !current(c->main, &t, false)) return 1;
		// The old packed colour is recorded on the first move only, so one drag is one undo level
		// and a plain click records nothing.
		if (!c->recorded) {
			record_field(t.e, KALDER_ACTION_MODULE_COLOR, t.m, (int32_t)rgb_color(t.mod->color));
			c->recorded = 1;
		}
		int cell = std::max(wm->scrollbar_size / 4, 1);
		// Dragging right lowers the index because the strip follows the pointer. With 5 px cells,
		// dx = +12 gives 12 / 5 = 2, so index = press - 2. The mask wraps below 0.
		c->index = (c->press_index - (evt->x - c->press_x) / cell) & (MODULE_PALETTE_SIZE - 1);
		memcpy(t.mod->color, module_palette[c->index], 3);
		draw_window(win, wm);
		return 1;
	}
	case EVT_MOUSE_UP:
		if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
		c->pressed = 0;
		// Redraws the whole screen so the network view shows the new colour.
		draw_window(wm->root, wm);
		return 1;
	// Other pointer events are consumed; all remaining events are left unhandled.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

int module_layer_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(module_layer_data);
	module_layer_data* c = (module_layer_data*)win->data;
	if (!c) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: strip_links(c, win); return 0;
	case EVT_DRAW: draw_layer_strip(c, win, wm); return 1;
	case EVT_MOUSE_DOWN: {
		if (!(evt->key & MOUSE_BUTTON_LEFT)) return 1;
		target t;
		// The drag starts from the module's layer, or from layer 0 when there is no module.
		c->layer = current(c->main, &t, false) ? (t.mod->z & 7) : 0;
		c->press_x = evt->x;
		c->press_layer = c->layer;
		c->remainder = 0;
		c->pressed = 1;
		c->recorded = 0;
		return 1;
	}
	case EVT_MOUSE_MOVE: {
		target t;
		if (!(evt->key & MOUSE_BUTTON_LEFT) || !c->pressed || !current(c->main, &t, false)) return 1;
		int64_t S = std::max<int>(wm->scrollbar_size, 1);
		// 1024 cells of bias keep the division on positive numbers.
		int64_t tt = (int64_t)(evt->x - c->press_x) + 1024 * S + S / 2;
		// For S = 20 and dx = +25: tt = 20515, steps = 1025 and remainder = 5. Since 1024 is a
		// multiple of 8, the bias drops out of the & 7 below, so the layer is press - 1. The step
		// changes at half a cell, and the remainder stays in -S/2..S/2.
		int64_t steps = tt / S;
		c->remainder = (int32_t)(tt - steps * S - S / 2);
		if (!c->recorded) {
			// The old z is recorded on the first move only.
			record_field(t.e, KALDER_ACTION_MODULE_LAYER, t.m, t.mod->z);
			c->recorded = 1;
		}
		// Dragging right lowers the layer; only z's low three bits are written.
		t.mod->z = (uint8_t)((c->press_layer - steps) & 7);
		draw_window(win, wm);
		return 1;
	}
	case EVT_MOUSE_UP:
		// A release without a press does nothing; otherwise the drag ends and the whole screen is
		// redrawn.
		if (!(evt->key & MOUSE_BUTTON_LEFT) || !c->pressed) return 1;
		c->pressed = 0;
		draw_window(wm->root, wm);
		return 1;
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

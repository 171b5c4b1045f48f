// The MultiSynth's window: the curve chosen by options byte 2, drawn with the
// pointer, reset, smoothed, loaded and saved as raw files, or filled over a
// range by "Set".
#include "modwin/modwin.h"
#include "synth/modules/multisynth.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "base/omem.h"
#include "base/osys.h"
#include "modwin/module_window_common.h"
#include "synth/opt_menu.h"
#include "synth/raw_curve.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- Curve editor -----------------------------------------------------------------
// The window shows the curve chosen by options byte 2: drawn with the
// pointer, reset, smoothed, loaded and saved as raw files, or filled over a
// range by "Set".

#define MS_GUI_TEXT 16

struct multisynth_gui
{
	module_gui_ref ref;
	window* buttons[6];   // Options, Reset, Smooth, Load, Save, Set
	uint8_t drawing;
	int32_t last_index;   // -1: the next point starts the line
	int32_t last_value;
	// What "Set" asked last time.
	char start_note[MS_GUI_TEXT];
	char end_note[MS_GUI_TEXT];
	char freq[MS_GUI_TEXT];
	int32_t start_velocity, end_velocity, value, period;
};

struct ms_option_item
{
	int ctl;      // hidden controller
	int str_id;   // module string of its text
};
// In the order of the options menu.
const ms_option_item g_option_items[] = { { 126, 227 }, { 125, 228 }, { 123, 229 }, { 122, 230 }, { 121, 231 },
	{ 120, 232 }, { 119, 233 }, { 117, 234 }, { 116, 235 }, { 115, 236 }, { 114, 237 }, { 113, 238 },
	{ 112, 239 }, { 111, 240 } };
#define MS_CTL_SHOWN_CURVE 124
#define MS_OPTION_ITEMS ((int)(sizeof(g_option_items) / sizeof(g_option_items[0])))

bool option_on(const ms_options* o, int ctl)
{
	switch (ctl) {
	case 126: return o->static_c5;
	case 125: return o->ignore_zero;
	case 123: return o->trigger;
	case 122: return o->word & MS_MISSED_OFF;
	case 121: return o->word & MS_ROUND_NOTE;
	case 120: return o->word & MS_ROUND_PITCH;
	case 119: return o->word & MS_RECORD_SCALE;
	case 117: return o->word & MS_RELATIVE;
	default: return ((o->word & MS_PORT_MASK) >> MS_PORT_SHIFT) == (uint32_t)(117 - ctl);   // 111..116
	}
}

// The module's data while the window still belongs to it.
multisynth_data* gui_module(const multisynth_gui* g)
{
	return g && module_gui_alive(g->ref) ? (multisynth_data*)g->ref.mod_data : nullptr;
}

int shown_curve(const multisynth_data* d)
{
	return d->options ? d->options->shown_curve % 3 : 0;
}

int curve_get(const void* p, int curve, int i)
{
	return g_curves[curve].bytes == 1 ? ((const uint8_t*)p)[i] : ((const uint16_t*)p)[i];
}

void curve_put(void* p, int curve, int i, int v)
{
	if (g_curves[curve].bytes == 1) ((uint8_t*)p)[i] = (uint8_t)std::clamp(v, 0, 255);
	else ((uint16_t*)p)[i] = (uint16_t)std::clamp(v, 0, 65535);
}

// After an edit of curve `curve`: it holds user data, the project changed.
void curve_edited(const module_gui_ref& ref, int curve, window_manager* wm)
{
	multisynth_data* d = (multisynth_data*)ref.mod_data;
	d->curve_flags |= 1u << curve;
	ref.net->change_counter++;
	draw_window(ref.win, wm);
}

// The curve area: under the buttons, six scroll bars high when it fits.
void ms_curve_area(window* win, int* y, int* h)
{
	window_manager* wm = win->wm;
	*y = wm->list_item_ysize + wm->interelement_space;
	*h = std::max(module_gui_fit_height(*y, 6 * wm->scrollbar_size, win), 0);
}

// Height in the area of a value of the curve: from the bottom for the
// velocity curves, from the middle (0x8000) for the pitch curve.
int value_y(int curve, int v, int y, int h)
{
	if (curve == 2) return y + h / 2 - (int)((int64_t)(v - 0x8000) * h / 65536);
	return y + h - (int)((int64_t)v * h / 255);
}

void ms_gui_draw(multisynth_gui* g, window* win, window_manager* wm)
{
	wbd_lock(win);
	const int W = win->xsize;
	draw_frect(0, 0, W, win->ysize, win->color, wm);
	multisynth_data* d = gui_module(g);
	const int curve = d ? shown_curve(d) : 0;
	const void* C = d ? ms_curve_data(g->ref.mod_num, curve, g->ref.net) : nullptr;
	int y, h;
	ms_curve_area(win, &y, &h);
	if (C && W > 0 && h > 0) {
		const int n = g_curves[curve].entries, group = curve == 1 ? 16 : 12;
		const uint32_t col[2] = { draw_blend(wm->color2, win->color, 96), draw_blend(wm->color2, win->color, 64) };
		const int base = curve == 2 ? y + h / 2 : y + h;
		for (int i = 0; i < n; i++) {
			const int xa = (int)((int64_t)i * W / n), xb = (int)((int64_t)(i + 1) * W / n);
			const int vy = value_y(curve, curve_get(C, curve, i), y, h);
			draw_frect(xa, std::min(vy, base), std::max(xb - xa, 1), std::abs(base - vy), col[(i / group) & 1], wm);
		}
		// Held notes: at their velocity on the velocity curve, else at their note.
		wm->cur_transparency = 128;
		for (int r = 0; r < d->used && r < MS_NOTES; r++) {
			const ms_note& note = d->n[r];
			if (note.id == -1) continue;
			const int i = curve == 1 ? std::clamp((int)note.velocity, 0, n - 1)
									 : (int)std::clamp((30720 - (int64_t)note.pitch) / 256, (int64_t)0, (int64_t)n - 1);
			const int xa = (int)((int64_t)i * W / n), xb = (int)((int64_t)(i + 1) * W / n);
			draw_frect(xa, y, std::max(xb - xa, 1), h, wm->color2, wm);
		}
		wm->cur_transparency = 255;
		wm->cur_color = wm->color2;
		module_gui_draw_curve_grid(0, y, W, h, win);
		char text[160];
		static const int axis[3] = { 245, 246, 247 };
		snprintf(text, sizeof(text), "%s %d %s %s", tsynth_get_string(curve == 2 ? 242 : 241), curve + 1,
			tsynth_get_string(243), tsynth_get_string(axis[curve]));
		draw_string(text, 0, y, wm);
		// Octaves of the note curves, entry numbers of the velocity curve,
		// as many as fit.
		const int line = font_char_y_size(wm), wide = font_string_x_size("000", wm);
		int step = curve == 1 ? 16 : 12;
		while (step < n && (int64_t)step * W / n < wide + 4) step *= 2;
		for (int i = 0; i < n; i += step) {
			snprintf(text, sizeof(text), "%d", curve == 1 ? i : i / 12);
			draw_string(text, (int)((int64_t)i * W / n) + 1, y + h - line, wm);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// A pointer event over the curve area; true when it changed the curve.
bool ms_gui_pointer(multisynth_gui* g, wm_event* evt, window* win)
{
	multisynth_data* d = gui_module(g);
	if (!d) return false;
	const int curve = shown_curve(d);
	void* C = ms_curve_data(g->ref.mod_num, curve, g->ref.net);
	int y, h;
	ms_curve_area(win, &y, &h);
	if (!C || h <= 0 || win->xsize <= 0) return false;
	if (evt->type == EVT_MOUSE_DOWN) {
		if (evt->x < 0 || evt->x >= win->xsize || evt->y < y || evt->y >= y + h) return false;
		g->drawing = 1;
		g->last_index = -1;
	} else if (!g->drawing) {
		return false;
	}
	const int n = g_curves[curve].entries;
	const int i = (int)std::clamp((int64_t)evt->x * n / win->xsize, (int64_t)0, (int64_t)n - 1);
	const int top = curve == 2 ? 65535 : 255;
	int v;
	if (curve == 2) v = 0x8000 + (int)((int64_t)(y + h / 2 - evt->y) * 65536 / h);
	else v = (int)((int64_t)(y + h - evt->y) * 255 / h);
	v = std::clamp(v, 0, top);
	if (g->last_index < 0 || g->last_index == i) {
		curve_put(C, curve, i, v);
	} else {
		const int a = g->last_index, b = i, va = g->last_value;
		const int step = a < b ? 1 : -1;
		for (int k = a; k != b + step; k += step)
			curve_put(C, curve, k, va + (int)((int64_t)(v - va) * (k - a) / (b - a)));
	}
	g->last_index = i;
	g->last_value = v;
	return true;
}

int ms_options_action(void* user_data, window* button, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d || !d->options) return 0;
	const module_gui_ref ref = g->ref;
	opt_menu* menu = opt_menu_new(button);
	if (!menu) return 0;
	for (const ms_option_item& it : g_option_items)
		opt_menu_add_str(menu, it.str_id, option_on(d->options, it.ctl), it.ctl + 1);
	static const int axis[3] = { 245, 246, 247 };
	for (int c = 0; c < 3; c++) {
		char line[128];
		snprintf(line, sizeof(line), "%s%d: %s@", tsynth_get_string(113), c + 1, tsynth_get_string(axis[c]));
		opt_menu_add(menu, line, shown_curve(d) == c, MS_CTL_SHOWN_CURVE + 1);
	}
	const int choice = opt_menu_show(menu);
	opt_menu_remove(menu);
	// The popup ran the event loop: the module may be gone.
	if (choice < 0 || choice >= MS_OPTION_ITEMS + 3 || !module_gui_alive(ref)) return 0;
	d = (const multisynth_data*)ref.mod_data;
	if (!d->options) return 0;
	if (choice < MS_OPTION_ITEMS) {
		const int ctl = g_option_items[choice].ctl;
		tsynth_set_ctl(ref.mod_num, ctl, option_on(d->options, ctl) ? 0 : 1, ref.net);
	} else {
		tsynth_set_ctl(ref.mod_num, MS_CTL_SHOWN_CURVE, choice - MS_OPTION_ITEMS, ref.net);
	}
	draw_window(ref.win, wm);
	return 0;
}

// The module, shown curve and its data of a curve button's window; false
// when the module or the curve's data is gone.
bool shown_curve_target(void* user_data, multisynth_gui** g, multisynth_data** d, int* curve, void** C)
{
	*g = (multisynth_gui*)((window*)user_data)->data;
	*d = gui_module(*g);
	if (!*d) return false;
	*curve = shown_curve(*d);
	*C = ms_curve_data((*g)->ref.mod_num, *curve, (*g)->ref.net);
	return *C != nullptr;
}

int ms_reset_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g;
	multisynth_data* d;
	int curve;
	void* C;
	if (!shown_curve_target(user_data, &g, &d, &curve, &C)) return 0;
	for (int i = 0; i < g_curves[curve].entries; i++) curve_put(C, curve, i, ms_curve_default(curve, i));
	d->curve_flags &= ~(1u << curve);
	if (d->options) d->options->word &= ~MS_RECORD_SCALE;
	g->ref.net->change_counter++;
	draw_window(g->ref.win, wm);
	return 0;
}

int ms_smooth_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g;
	multisynth_data* d;
	int curve;
	void* C;
	if (!shown_curve_target(user_data, &g, &d, &curve, &C)) return 0;
	const int n = g_curves[curve].entries;
	for (int pass = 0; pass < 2; pass++)
		for (int i = 1; i < n - 1; i++)
			curve_put(C, curve, i, (curve_get(C, curve, i - 1) + curve_get(C, curve, i) + curve_get(C, curve, i + 1)) / 3);
	curve_edited(g->ref, curve, wm);
	return 0;
}

// Title of the curve file dialogs: "Load RAW data (128 x 8bit unsigned int)".
void ms_file_title(char* buf, size_t size, int str_id, int curve)
{
	snprintf(buf, size, "%s (%d x %dbit unsigned int)", tsynth_get_string(str_id), g_curves[curve].entries,
		g_curves[curve].bytes * 8);
}

int ms_load_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d) return 0;
	const module_gui_ref ref = g->ref;
	const int curve = shown_curve(d);
	char title[128], id[48];
	ms_file_title(title, sizeof(title), 214, curve);
	snprintf(id, sizeof(id), ".kalder_loadcurve_ms%d", curve);
	const char* name = fdialog(title, nullptr, id, nullptr, FDIALOG_FLAG_OPEN, wm);
	// The dialog ran the event loop: the module may be gone.
	if (!name || !module_gui_alive(ref)) return 0;
	const ms_curve_def& c = g_curves[curve];
	if (!ms_curve_data(ref.mod_num, curve, ref.net)) return 0;
	if (tsynth_load_raw_curve(name, ref.mod_num, c.chunk, (size_t)(c.entries * c.bytes), ref.net) != 0) return 0;
	curve_edited(ref, curve, wm);
	return 0;
}

int ms_save_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d) return 0;
	const module_gui_ref ref = g->ref;
	const int curve = shown_curve(d);
	char title[128], id[48];
	ms_file_title(title, sizeof(title), 215, curve);
	snprintf(id, sizeof(id), ".kalder_savecurve_ms%d", curve);
	const char* name = fdialog(title, g_curves[curve].bytes == 1 ? "curve8bit" : "curve16bit", id, nullptr, 0, wm);
	if (!name || !module_gui_alive(ref)) return 0;
	const ms_curve_def& c = g_curves[curve];
	tsynth_save_raw_curve(name, ref.mod_num, c.chunk, (size_t)(c.entries * c.bytes), ref.net);
	return 0;
}

// "Set" input: an entry index from a note name, -1 when it names no note.
int note_index(const char* text, int entries)
{
	const int note = tsynth_parse_note_name(text);
	if (note == TSYNTH_NOT_A_NOTE) return -1;
	return std::clamp(note, 0, entries - 1);
}

// The pitch curve's value from "Frequency (Hz) or note:", -1 for a note that
// does not parse and a frequency of 0 or less (no log2 of it).
int pitch_value(const char* text)
{
	const int note = tsynth_parse_note_name(text);
	if (note != TSYNTH_NOT_A_NOTE) return std::clamp((note + 64) * 256, 0, 65535);
	char* end = nullptr;
	const double f = text ? strtod(text, &end) : 0.0;
	if (!text || end == text || !(f > 0.0) || !std::isfinite(f)) return -1;
	return (int)std::clamp(log2(f * 0.06122205) * 3072.0 + 16384.0, 0.0, 65535.0);
}

// Sets entries from..to to v, repeated every `period` entries over the whole
// curve (0: once).
void fill_range(void* C, int curve, int from, int to, int v, int period)
{
	const int n = g_curves[curve].entries;
	if (from > to) std::swap(from, to);
	const int first = period > 0 ? from % period : from;
	for (int base = first; base < n; base += period > 0 ? period : n) {
		for (int i = base; i <= base + (to - from) && i < n; i++) curve_put(C, curve, i, v);
		if (period <= 0) break;
	}
}

// Takes a text item's text back: the dialog made it an omem copy (null when
// emptied); anything else is the text it was given.
void take_text(dialog_item* it, const char* given, char* out)
{
	const char* t = it->text ? it->text : "";
	snprintf(out, MS_GUI_TEXT, "%s", t);
	if (it->text != given) omem_free((void*)it->text);
	it->text = nullptr;
}

int ms_set_action(void* user_data, window*, window_manager* wm)
{
	multisynth_gui* g = (multisynth_gui*)((window*)user_data)->data;
	const multisynth_data* d = gui_module(g);
	if (!d) return 0;
	const module_gui_ref ref = g->ref;
	const int curve = shown_curve(d);
	const int n = g_curves[curve].entries;
	// Rows of a caption and its field; field j is item 2j + 1.
	dialog_item* items = nullptr;
	auto add = [&](int str_id, int type, int max, int value, const char* text) {
		dialog_item* label = dialog_new_item(&items);
		if (!label) return false;
		label->type = DIALOG_ITEM_LABEL;
		label->text = tsynth_get_string(str_id);
		label->flags = 1 << DIALOG_ITEM_ROW_SHIFT;
		dialog_item* it = dialog_new_item(&items);
		if (!it) return false;
		it->type = type;
		it->max = max;
		it->value = value;
		it->text = text;
		return true;
	};
	bool ok;
	if (curve == 1) {
		ok = add(389, DIALOG_ITEM_NUM, n - 1, g->start_velocity, nullptr) &&
			add(390, DIALOG_ITEM_NUM, n - 1, g->end_velocity, nullptr) &&
			add(250, DIALOG_ITEM_NUM, 255, g->value, nullptr);
	} else {
		ok = add(386, DIALOG_ITEM_TEXT, 0, 0, g->start_note) && add(387, DIALOG_ITEM_TEXT, 0, 0, g->end_note) &&
			(curve == 2 ? add(388, DIALOG_ITEM_TEXT, 0, 0, g->freq) : add(250, DIALOG_ITEM_NUM, 255, g->value, nullptr));
	}
	ok = ok && add(391, DIALOG_ITEM_NUM, 128, g->period, nullptr);
	if (!ok) {
		omem_free(items);
		return 0;
	}
	// Copies of the remembered texts: the dialog replaces what it is given.
	char start_text[MS_GUI_TEXT] = "", end_text[MS_GUI_TEXT] = "", freq_text[MS_GUI_TEXT] = "";
	const char* given[3] = { g->start_note, g->end_note, g->freq };
	wm->dialog.items = items;
	const int answer = dialog(tsynth_get_string(385), nullptr, wm_get_string(1), wm);
	wm->dialog.items = nullptr;
	int from = 0, to = 0, v = -1;
	if (curve == 1) {
		from = items[1].value;
		to = items[3].value;
		v = items[5].value;
	} else {
		take_text(&items[1], given[0], start_text);
		take_text(&items[3], given[1], end_text);
		if (curve == 2) take_text(&items[5], given[2], freq_text);
		else v = items[5].value;
	}
	const int period = std::clamp(items[7].value, 0, 128);
	omem_free(items);
	// The dialog ran the event loop: the module and this window may be gone.
	if (answer != 0 || !module_gui_alive(ref)) return 0;
	g->period = period;
	if (curve == 1) {
		g->start_velocity = from;
		g->end_velocity = to;
		g->value = v;
	} else {
		memcpy(g->start_note, start_text, MS_GUI_TEXT);
		memcpy(g->end_note, end_text, MS_GUI_TEXT);
		from = note_index(start_text, n);
		to = note_index(end_text, n);
		if (curve == 2) {
			memcpy(g->freq, freq_text, MS_GUI_TEXT);
			v = pitch_value(freq_text);
		} else {
			g->value = v;
		}
	}
	if (from < 0 || to < 0 || v < 0) return 0;   // the curve stays
	d = (const multisynth_data*)ref.mod_data;
	if (shown_curve(d) != curve) return 0;
	void* C = ms_curve_data(ref.mod_num, curve, ref.net);
	if (!C) return 0;
	fill_range(C, curve, std::clamp(from, 0, n - 1), std::clamp(to, 0, n - 1), v, period);
	curve_edited(ref, curve, wm);
	return 0;
}

void ms_gui_create(multisynth_gui* g, window* win)
{
	module_window_ref_init(win);
	g->last_index = -1;
	snprintf(g->start_note, MS_GUI_TEXT, "C0");
	snprintf(g->end_note, MS_GUI_TEXT, "B9");
	snprintf(g->freq, MS_GUI_TEXT, "440");
	g->start_velocity = 0;
	g->end_velocity = 256;
	g->value = 255;
	g->period = 0;
	int x = 0;
	g->buttons[0] = module_window_button(win, wm_get_string(112), &x, ms_options_action);
	g->buttons[1] = module_window_button(win, wm_get_string(11), &x, ms_reset_action);
	g->buttons[2] = module_window_button(win, tsynth_get_string(314), &x, ms_smooth_action);
	g->buttons[3] = module_window_button(win, wm_get_string(13), &x, ms_load_action);
	g->buttons[4] = module_window_button(win, wm_get_string(14), &x, ms_save_action);
	g->buttons[5] = module_window_button(win, tsynth_get_string(385), &x, ms_set_action);
}

int multisynth_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	multisynth_gui* g = (multisynth_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(multisynth_gui);
	case EVT_AFTER_CREATE: ms_gui_create(g, win); return 1;
	case EVT_DRAW: ms_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		if (ms_gui_pointer(g, evt, win)) curve_edited(g->ref, shown_curve((multisynth_data*)g->ref.mod_data), wm);
		return 1;
	case EVT_MOUSE_UP: g->drawing = 0; return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	multisynth_data* d = (multisynth_data*)data;
	d->wm = module_gui_wm(net);
	if (d->wm && !module_gui_open(mod_num, "MultiSynth GUI", multisynth_gui_handler,
			d->wm->list_item_ysize + d->wm->interelement_space + 6 * d->wm->scrollbar_size, net))
		d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	multisynth_data* d = (multisynth_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_multisynth()
{
	tsynth_register_module_window(tsynth_multisynth, &g_window);
}

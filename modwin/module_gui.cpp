// Helpers shared by the modules' visual windows: the window contract, area
// heights, grids, the controller range label and the option popup.
#include "modwin/module_gui.h"
#include "synth/net.h"
#include "synth/opt_menu.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Returns null when there is no network or its `host` is null; otherwise it reads the first
// pointer stored in the engine's record, so that record must keep its host window as its first
// member.
window* module_gui_host_window(tsynth_net* net)
{
	// The engine's record starts with its host window; the network may not
	// see the engine's header.
	return net && net->host ? *(window**)net->host : nullptr;
}

// Goes through the host window, so a network without an engine or host window yields null and
// module_gui_open then makes no window.
window_manager* module_gui_wm(tsynth_net* net)
{
	window* host_win = module_gui_host_window(net);
	return host_win ? host_win->wm : nullptr;
}

// Nothing is made without a window manager or when the slot is not in use. The window starts at
// 0,0 with a 10 by 10 size and no parent; the network is its host.
window* module_gui_open(int mod_num, const char* name, window_handler handler, int wanted_height, tsynth_net* net)
{
	window_manager* wm = module_gui_wm(net);
	if (!wm || !tsynth_module_used(mod_num, net)) return nullptr;
	window* win = new_window_with_host(name, 0, 0, 10, 10, wm->color1, nullptr, net, handler, wm);
	if (!win) return nullptr;
	// The reference is filled only after new_window_with_host returns, so during the creation
	// events it holds what the handler set itself (module_window_ref_init leaves mod_num -1 and
	// mod_data null).
	module_gui_ref* r = module_gui_get_ref(win);
	if (r) {
		r->win = win;
		r->mod_data = net->mods[mod_num].data;
		r->mod_num = mod_num;
		r->net = net;
		// The id is kept so module_gui_alive can tell this window from a later window that reuses
		// the same pooled record.
		r->win_id = win->id;
	}
	// The slot records the window even when its data holds no reference.
	net->mods[mod_num].visual = win;
	net->mods[mod_num].visual_height = wanted_height;
	return win;
}

void module_gui_close(int mod_num, tsynth_net* net)
{
	if (!net || mod_num < 0 || (uint32_t)mod_num >= net->mods_num) return;
	tsynth_module* m = &net->mods[mod_num];
	window* win = m->visual;
	// The slot is cleared before any check, so it never keeps pointing at the window even when the
	// removal below is skipped.
	m->visual = nullptr;
	m->visual_height = 0;
	// Window records are pooled: the one we made may already be gone (its
	// parent removed it) and reused by another window.
	if (!win || !win->wm || (win->flags & WIN_FLAG_REMOVED) || win->host != net) return;
	const module_gui_ref* r = module_gui_get_ref(win);
	// The record must still describe this module, with the same number and the same data block as
	// at module_gui_open; otherwise it belongs to some other window and is left alone.
	if (!r || r->mod_num != mod_num || r->mod_data != m->data) return;
	remove_window(win, win->wm);
}

module_gui_ref* module_gui_get_ref(window* win)
{
	// Only meaningful for windows whose handler reserves a module_gui_ref at the front of the
	// window data.
	return win ? (module_gui_ref*)win->data : nullptr;
}

bool module_gui_alive(const module_gui_ref& saved)
{
	// The window first: while it lives its module was not closed, so the
	// network is still there to look into.
	const window* win = saved.win;
	if (!win || win->id != saved.win_id || (win->flags & WIN_FLAG_REMOVED)) return false;
	tsynth_net* net = saved.net;
	if (!net || !tsynth_module_used(saved.mod_num, net)) return false;
	// A module replaced in the same slot has a new data block, so an old reference fails here.
	return net->mods[saved.mod_num].data == saved.mod_data;
}

int module_gui_fit_height(int y, int wanted, window* win)
{
	if (!win || !win->wm) return 0;
	window_manager* wm = win->wm;
	const int c = wm->scrollbar_size;
	// First clamp to the room left in the window below y, less one spacing.
	wanted = std::min(wanted, win->ysize - y - wm->interelement_space);
	// `a` is how many screen pixels stay free below the area; a negative value means the area
	// would run off the screen.
	const int a = wm->screen_ysize - y - win->screen_y - wanted;
	if (a >= c / 2) return wanted;
	// Example with scroll bar size 20, wanted 200 and a = -20: 200 - 20 - 10 = 170, which is at
	// least 60, so 170 is returned and 10 pixels stay free.
	if (wanted + a - c / 2 >= 3 * c) return wanted + a - c / 2;
	// When shrinking would go below three scroll bars, three scroll bars are returned, or `wanted`
	// if that is smaller, even if the area then runs off the screen.
	return std::min(wanted, 3 * c);
}

namespace {

// The quarter lines of a grid in the current colour and opacity: horizontals
// reach past the area on both sides (the window clips them).
void quarter_lines(int x, int y, int w, int h, window_manager* wm)
{
	const uint32_t c = wm->cur_color;
	// Horizontal lines run from x - w to x + 2w; vertical ones stay within y..y + h - 1.
	for (int yy : { y + h / 2, y + h / 4, y + h - h / 4 }) draw_line(x - w, yy, x + 2 * w, yy, c, wm);
	for (int xx : { x + w / 2, x + w / 4, x + w - w / 4 }) draw_line(xx, y, xx, y + h - 1, c, wm);
}

}  // namespace

void module_gui_draw_grid(int x, int y, int w, int h, window* win)
{
	if (!win || !win->wm) return;
	window_manager* wm = win->wm;
	if (w < wm->scrollbar_size || h < wm->scrollbar_size) return;
	wm->cur_transparency = 64;
	quarter_lines(x, y, w, h, wm);
	// Opacity goes back to 255 afterwards, not to whatever it was before the call.
	wm->cur_transparency = 255;
}

void module_gui_draw_curve_grid(int x, int y, int w, int h, window* win)
{
	if (!win || !win->wm) return;
	window_manager* wm = win->wm;
	if (w < wm->scrollbar_size || h < wm->scrollbar_size) return;
	const uint32_t c = wm->cur_color;
	wm->cur_transparency = 130;
	draw_line(x, y + h / 2, x + w - 1, y + h / 2, c, wm);
	draw_line(x + w / 2, y, x + w / 2, y + h - 1, c, wm);
	wm->cur_transparency = 128;
	// The diagonals end at x + w, one column past the half line, which stops at x + w - 1.
	draw_line(x, y, x + w, y + h - 1, c, wm);
	draw_line(x, y + h - 1, x + w, y, c, wm);
	wm->cur_transparency = 64;
	quarter_lines(x, y, w, h, wm);
	wm->cur_transparency = 255;
}

void module_gui_draw_wave_bars(const int8_t* wave, int n, int h, bool dim_zero, bool numbered, window* win)
{
	if (!win || !win->wm || n <= 0 || h <= 0) return;
	window_manager* wm = win->wm;
	const int w = win->xsize;
	const int mid = h / 2;
	const uint32_t bar = draw_blend(win->color, wm->color2, 150);
	const uint32_t zero = dim_zero ? draw_blend(win->color, wm->color2, 200) : bar;
	for (int i = 0; i < n; i++) {
		// Bars split the width evenly. From 128 pixels up, each bar gives up its last column as a
		// gap: with w = 256 and n = 32, bar 3 spans 24..30.
		const int x1 = i * w / n, x2 = (i + 1) * w / n - (w >= 128 ? 1 : 0);
		const int b = wave[i];
		// Example: h = 100 gives mid 50; b = 127 gives a 49-pixel bar above the line, and b = -128
		// gives a 50-pixel bar below it.
		const int bh = std::abs(h * b) / 256;
		// A bar of zero height is still drawn as a one-pixel line on the middle.
		if (bh == 0)
			draw_frect(x1, mid, x2 - x1, 1, zero, wm);
		else
			draw_frect(x1, b > 0 ? mid - bh : mid, x2 - x1, bh, bar, wm);
	}
	// Numbers are skipped when "00" is not narrower than one bar, or when the window is no taller
	// than a scroll bar.
	if (!numbered || string_x_size("00", win->font, wm) >= w / n || wm->scrollbar_size >= win->ysize) return;
	const uint8_t opacity = wm->cur_transparency;
	wm->cur_color = wm->color2;
	const int line = font_char_y_size(wm);
	for (int i = 0; i < n; i++) {
		char num[12];
		snprintf(num, sizeof(num), "%d", i + 1);
		const int x1 = i * w / n, x2 = (i + 1) * w / n;
		// Odd numbers are drawn at half opacity and even ones at full. The saved opacity is
		// restored afterwards, but cur_color is left as color2.
		wm->cur_transparency = (i + 1) & 1 ? 128 : 255;
		draw_string(num, (x1 + x2 - font_string_x_size(num, wm)) / 2, mid - line / 2, wm);
	}
	wm->cur_transparency = opacity;
}

int module_gui_wave_pointer(int8_t* wave, int n, int x, int y, int h, bool snap_zero, window* win)
{
	if (!win || !win->wm || h <= 0 || win->xsize <= 0 || x < 0) return 0;
	// The 64-bit product avoids overflow. Example: xsize 256, n 32, x 100 gives byte 12; x at or
	// past xsize gives i >= n and nothing is written.
	const int i = (int)((int64_t)x * n / win->xsize);
	if (i < 0 || i >= n) return 0;
	const int d = h / 2 - y;
	// Height above the middle scaled to 256 per area height: h = 100, y = 10 gives d = 40 and v =
	// 102.
	int v = std::clamp((int)((int64_t)d * 256 / h), -127, 127);
	if (snap_zero && std::abs(d) < win->wm->scrollbar_size / 8) v = 0;
	wave[i] = (int8_t)v;
	return 1;
}

void module_gui_draw_shape(const float* values, int n, int x, int y, int w, int h, uint32_t color, window* win)
{
	if (!win || !win->wm || n < 2 || w <= 1 || h <= 0) return;
	// v = 1 maps to y and v = -1 to y + h - 1; values outside -1..1 are clamped.
	auto py = [&](float v) { return y + (int)((1.0f - std::clamp(v, -1.0f, 1.0f)) * (float)(h - 1) / 2.0f); };
	int px0 = x, py0 = py(values[0]);
	for (int i = 1; i < n; i++) {
		// Points are spread so the last value lands at x + w - 1.
		const int px1 = x + i * (w - 1) / (n - 1), py1 = py(values[i]);
		draw_line(px0, py0, px1, py1, color, win->wm);
		px0 = px1;
		py0 = py1;
	}
}

namespace {

// sin(pi x) for x in 0..1 from the shared half-sine table (peak 255).
float half_sine(float x)
{
	// x = 1 would index 256, so it is clamped to entry 255.
	int i = std::clamp((int)(x * 256.0f), 0, 255);
	return (float)half_sine_table[i] / 255.0f;
}

}  // namespace

void module_gui_shape_values(int shape, float duty, const int8_t* wave, float* out, int n)
{
	// The seed is fixed at every call, so the noise preview is the same each time it is drawn.
	uint32_t seed = 12345;
	for (int i = 0; i < n; i++) {
		const float t = (float)i / (float)n;
		// Fraction of 2t: t = 0.3 gives 0.6, and t = 0.7 gives 1.4 - 1 = 0.4.
		const float t2 = t * 2.0f - (float)(int)(t * 2.0f);   // position in the half period
		float v = 0.0f;
		switch (shape) {
		// Rises from -1 at t = 0 to 1 at t = 0.5, then falls back toward -1.
		case MODULE_GUI_SHAPE_TRIANGLE: v = t < 0.5f ? -1.0f + 4.0f * t : 3.0f - 4.0f * t; break;
		case MODULE_GUI_SHAPE_SAW: v = 1.0f - 2.0f * t; break;
		case MODULE_GUI_SHAPE_SQUARE: v = t < duty ? -1.0f : 1.0f; break;
		case MODULE_GUI_SHAPE_NOISE:
			// Linear congruential step; the upper 16 bits read as signed give -1..1.
			seed = seed * 1103515245u + 12345u;
			v = (float)(int16_t)(seed >> 16) / 32768.0f;
			break;
		// Index i * 32 / n picks one of the 32 drawn bytes for each output value.
		case MODULE_GUI_SHAPE_DRAWN: v = wave ? (float)wave[i * 32 / n] / 127.0f : 0.0f; break;
		case MODULE_GUI_SHAPE_SIN: v = t < 0.5f ? half_sine(t2) : -half_sine(t2); break;
		case MODULE_GUI_SHAPE_HSIN: v = t < 0.5f ? half_sine(t2) : 0.0f; break;
		case MODULE_GUI_SHAPE_ASIN: v = half_sine(t2); break;
		// Unlike SQUARE, `duty` is compared with the position inside each half, so both halves are
		// cut at the same share.
		case MODULE_GUI_SHAPE_PSIN: v = t2 < duty ? half_sine(t2) : 0.0f; break;
		case MODULE_GUI_SHAPE_HARMONICS:
			// Sums harmonics 1..32, each weighted by wave[k] / 127; a null wave leaves 0.
			for (int k = 0; wave && k < 32; k++) {
				float p = t * (float)(k + 1);
				p -= (float)(int)p;
				const float s = p < 0.5f ? half_sine(p * 2.0f) : -half_sine(p * 2.0f - 1.0f);
				v += s * (float)wave[k] / 127.0f;
			}
			break;
		default: break;
		}
		out[i] = v;
	}
	// Only the harmonic sum can pass ±1, so only it is scaled so its peak is 1; an all-zero result
	// stays zero.
	if (shape != MODULE_GUI_SHAPE_HARMONICS) return;
	float peak = 0.0f;
	for (int i = 0; i < n; i++) peak = std::max(peak, std::abs(out[i]));
	if (peak > 0.0f)
		for (int i = 0; i < n; i++) out[i] /= peak;
}

void ctl_range_label_texts(int mod_num, tsynth_net* net, int ctl, int from, int to, int offset, ctl_range_label* out)
{
	*out = {};
	if (!tsynth_module_used(mod_num, net)) return;
	const tsynth_module* m = &net->mods[mod_num];
	snprintf(out->module_name, sizeof(out->module_name), "%s", m->name);
	// Numbers from a project: anything that names no controller counts as none.
	int64_t lo = 0, hi = 0, a = from, b = to, shown = offset;
	if (ctl >= 1 && (uint32_t)ctl <= m->ctls_num && m->ctls) {
		const tsynth_ctl* c = &m->ctls[ctl - 1];
		snprintf(out->ctl_name, sizeof(out->ctl_name), "%s", c->name ? c->name : "");
		lo = c->min;
		hi = c->max;
		if (c->type == TSYNTH_CTL_SCALED) {
			// Maps 0..32768 onto min..max: min 0, max 100, from 16384 gives 50. Other controller
			// types compare from and to unscaled.
			a = lo + a * (hi - lo) / 32768;
			b = lo + b * (hi - lo) / 32768;
			snprintf(out->unit, sizeof(out->unit), "%s", c->label ? c->label : "");
		}
		// The show offset changes only the printed numbers, not the range check.
		shown += c->show_offset;
	} else if (ctl >= 128 && ctl <= 255) {
		const int midi = ctl - 128;
		snprintf(out->ctl_name, sizeof(out->ctl_name), "MIDI %d", midi);
		// 14-bit pairs below 32, single 7-bit messages above.
		const int64_t scale = midi < 32 ? 16384 : 128;
		hi = scale - 1;
		// Example: MIDI 7 with to = 32768 gives 128, above hi = 127, so that end is shown as out
		// of range.
		a = a * scale / 32768;
		b = b * scale / 32768;
	} else {
		// Controller 0, or any number naming neither a controller nor MIDI, gives the two-line
		// label.
		out->lines = 2;
		return;
	}
	out->lines = 4;
	const bool a_out = a < lo || a > hi, b_out = b < lo || b > hi;
	const int64_t ca = std::clamp(a, lo, hi), cb = std::clamp(b, lo, hi);
	if (a_out && b_out && ca == cb) {
		snprintf(out->first_note, sizeof(out->first_note), "%lld", (long long)(a + shown));
	} else {
		if (a_out) snprintf(out->first_note, sizeof(out->first_note), "%lld...", (long long)(a + shown));
		if (ca == cb)
			snprintf(out->range, sizeof(out->range), "%lld", (long long)(ca + shown));
		else
			snprintf(out->range, sizeof(out->range), "%lld...%lld", (long long)(ca + shown), (long long)(cb + shown));
	}
	if (b_out) snprintf(out->second_note, sizeof(out->second_note), "...%lld", (long long)(b + shown));
}

namespace {

// Draws text at x and returns the x after it.
int draw_text_run(const char* text, int x, int y, uint32_t color, window_manager* wm)
{
	// An empty text draws nothing and leaves the colour and x unchanged.
	if (!text[0]) return x;
	wm->cur_color = color;
	draw_string(text, x, y, wm);
	return x + font_string_x_size(text, wm);
}

}  // namespace

int draw_ctl_range_label(int mod_num, tsynth_net* net, int ctl, int from, int to, int offset, int x, int y,
	int compact, window* win)
{
	if (!win || !win->wm) return 0;
	window_manager* wm = win->wm;
	ctl_range_label t;
	ctl_range_label_texts(mod_num, net, ctl, from, to, offset, &t);
	if (t.lines == 0) return 0;
	// The caller's current colour is used for the plain text and restored before returning.
	const uint32_t text_color = wm->cur_color;
	const uint32_t note_color = draw_blend(wm->red, wm->color2, 220);
	const int line = font_char_y_size(wm);
	char buf[160];
	int yy = y;
	if (!compact) {
		draw_text_run(tsynth_get_string(115), x, yy, text_color, wm);
		yy += line;
		snprintf(buf, sizeof(buf), "%s: %s", tsynth_ui_string(283), t.module_name);
		draw_text_run(buf, x, yy, text_color, wm);
		yy += line;
		// Without a controller, the full label stops after the title and the module line.
		if (t.lines == 2) {
			wm->cur_color = text_color;
			return yy - y;
		}
		snprintf(buf, sizeof(buf), "%s: %s", tsynth_ui_string(284), t.ctl_name);
		draw_text_run(buf, x, yy, text_color, wm);
		yy += line;
	} else if (t.lines == 2) {
		// The compact form without a controller reserves one line but draws nothing.
		return line;
	}
	int xx = x;
	if (!compact) {
		snprintf(buf, sizeof(buf), "%s: ", tsynth_get_string(359));
		xx = draw_text_run(buf, xx, yy, text_color, wm);
	}
	// Notes and range are drawn side by side on one line, empty parts taking no width.
	xx = draw_text_run(t.first_note, xx, yy, note_color, wm);
	xx = draw_text_run(t.range, xx, yy, text_color, wm);
	xx = draw_text_run(t.second_note, xx, yy, note_color, wm);
	if (t.unit[0]) {
		snprintf(buf, sizeof(buf), " %s", t.unit);
		draw_text_run(buf, xx, yy, text_color, wm);
	}
	wm->cur_color = text_color;
	return yy + line - y;
}

int opt_menu_show(opt_menu* menu)
{
	// Returns -1 when the menu, its window, its window manager or its text is missing.
	if (!menu || !menu->win || !menu->win->wm || !menu->text) return -1;
	window* w = menu->win;
	window_manager* wm = w->wm;
	return popup_menu(wm_get_string(112), menu->text, w->screen_x, w->screen_y, wm->menu_color, wm);
}

// The Filter Pro module's window: the filter's response over the audible
// octaves, its cut-off without the LFO marked.
#include "modwin/modwin.h"
#include "synth/modules/filter_pro.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/net_grids.h"
#include "modwin/module_window_common.h"
#include "synth/filter2.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// --- Visual window ---------------------------------------------------------------
// Reads only the filter record's live coefficients, on the main thread.

#define FP_GUI_DB_RANGE 18   // dB at the top edge (and minus at the bottom)

// Draws the filter's magnitude response by sampling every second pixel column at a frequency
// spaced evenly in octaves from 20 Hz up to Nyquist. For example, at 48000 Hz the Nyquist
// frequency is 24000, octaves = log2(1200) ≈ 10.23, and the middle column x = W/2 samples
// 20·2^5.11 ≈ 690 Hz.
void filter_pro_gui_draw(window* win, window_manager* wm)
{
	const module_gui_ref* r = module_gui_get_ref(win);
	wbd_lock(win);
	const int W = win->xsize, H = win->ysize;
	draw_frect(0, 0, W, H, win->color, wm);
	const filter_pro_data* d = r && module_gui_alive(*r) ? (const filter_pro_data*)r->mod_data : nullptr;
	if (d && d->flt && W > 0 && H > 0) {
		// A filter rate of zero or less means the filter has no rate of its own, so the net's
		// sampling frequency is used.
		const int rate = d->flt->rate > 0 ? d->flt->rate : r->net->sampling_freq;
		const double nyquist = rate / 2.0;
		const double octaves = log2(nyquist / 20.0);
		const uint32_t fill = draw_blend(wm->color2, win->color, 128);
		int px = 0, py = 0;
		for (int x = 0; x < W; x += 2) {
			const double f = 20.0 * pow(2.0, x * octaves / W);
			const double a = filter2_get_response(d->flt, f);
			// Near-zero amplitudes become -1000 dB instead of log10(0) = -inf, which puts them far
			// below the window.
			const double db = a < 9e-51 ? -1000.0 : 20.0 * log10(a);
			// 0 dB sits at the vertical middle and ±FP_GUI_DB_RANGE at the edges; with H = 200, +6
			// dB gives y = 100 - 6·100/18 ≈ 66.
			double yd = (double)H / 2 - db * (H / 2) / FP_GUI_DB_RANGE;
			// Clamping y to ±4H keeps the int conversion in range; a NaN fails the comparison and
			// lands at the bottom limit.
			if (!(yd < 4.0 * H)) yd = 4.0 * H;   // NaN too
			const int y = (int)std::max(yd, -4.0 * H);
			// Fills from the curve down to the bottom edge, only when the point is above the
			// bottom.
			if (y < H) draw_frect(x, y, 2, H - y, fill, wm);
			// Joins each point to the previous column's point; the first column has nothing to
			// join.
			if (x > 0) draw_line(px, py, x, y, wm->color3, wm);
			px = x;
			py = y;
		}
		const int line = font_char_y_size(wm);
		const float base = filter_pro_base_freq(d);
		// The cut-off marker is drawn only when two text lines fit, and only for a positive base
		// frequency on a positive octave span.
		if (H > 2 * line && base > 0 && octaves > 0) {
			// Uses the same logarithmic mapping as the curve, so the marker lines up with the
			// curve's frequency axis.
			const int bx = (int)(log2(base / 20.0) * W / octaves);
			wm->cur_transparency = 64;
			draw_line(bx, 0, bx, H - 1, wm->color2, wm);
			wm->cur_transparency = 255;
			char text[32];
			snprintf(text, sizeof(text), "%.02f", base);
			const int tw = font_string_x_size(text, wm);
			wm->cur_color = wm->color2;
			// The label moves to the left of the marker when it would run past the right edge.
			draw_string(text, bx + tw > W ? bx - tw : bx, H - line, wm);
		}
		// The grids are drawn after the curve, so they lie on top of it.
		draw_db_grid(0, 0, W, H, FP_GUI_DB_RANGE, -FP_GUI_DB_RANGE, 6, wm);
		draw_freq_grid(0, 0, W, H, (float)nyquist, wm, 20.0f);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int filter_pro_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(module_gui_ref);
	case EVT_AFTER_CREATE: module_window_ref_init(win); return 1;
	case EVT_DRAW: filter_pro_gui_draw(win, wm); return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	filter_pro_data* d = (filter_pro_data*)data;
	d->wm = module_gui_wm(net);
	// d->wm stays set only when the window opened; gui_close relies on it to decide whether there
	// is a window to close.
	if (d->wm && !module_gui_open(mod_num, "Filter2 GUI", filter_pro_gui_handler, 0, net)) d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	filter_pro_data* d = (filter_pro_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_filter_pro()
{
	tsynth_register_module_window(tsynth_filter2, &g_window);
}

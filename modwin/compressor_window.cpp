// The Compressor's window: the recent input level and gain against the threshold.
#include "modwin/modwin.h"
#include "synth/modules/compressor.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/strings.h"
#include "base/ostring.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// --- Visual window ---------------------------------------------------------------
// The main thread reads the histories, the threshold and the side-chain
// number without a lock: each is one word, so a change meanwhile only moves
// one drawn bar.

#define COMP_GUI_BARS 512   // entries drawn: every second of the newer half

// The label's text: the side-chain's module as two hex digits and its name.
void sidechain_text(const compressor_data* d, int mod_num, tsynth_net* net, char* buf, size_t size)
{
	// d->sidechain counts input links from 1. A value of 0, or one past the last link, gives src
	// -1, which goes through the module-used check and selects string 157.
	const tsynth_module* m = &net->mods[mod_num];
	const int side = d->sidechain - 1;
	const int src = side >= 0 && side < m->input_links_num ? m->input_links[side] : -1;
	if (!tsynth_module_used(src, net)) {
		snprintf(buf, size, "%s: %s", tsynth_get_string(155), tsynth_get_string(157));
		return;
	}
	// For example, src 26 gives the digits "1A".
	const char num[3] = { int_to_hchar((src >> 4) & 15), int_to_hchar(src & 15), 0 };
	snprintf(buf, size, "%s: %s.%s", tsynth_get_string(155), num, net->mods[src].name);
}

// Column of entry k (0 = the newest) in a window W wide.
int hist_column(int k, int W)
{
	// Entry 0 lands at W - 1, and each later entry moves 2W / (COMP_HISTORY / 2) columns left, so
	// small windows put several entries in one column.
	return W - 1 - (int)((int64_t)k * 2 * W / (COMP_HISTORY / 2));
}

void draw_graph(const compressor_data* d, int W, int y0, int h, window* win, window_manager* wm)
{
	const int yb = y0 + h;
	// hist_pos is the next write position, so the newest entry is one before it. Masking with
	// COMP_HISTORY - 1 wraps negative indices, which holds only while COMP_HISTORY is a power of
	// two.
	const int newest = d->hist_pos - 1;
	int prev_x = W, run = 0;
	for (int k = 0; k < COMP_GUI_BARS; k++) {
		const int v = d->level_hist[(newest - 2 * k) & (COMP_HISTORY - 1)];
		// Entries that share a column keep their tallest level in run, and a zero level leaves run
		// as it is. The bar is drawn once x moves on, filling the gap from x to prev_x.
		if (v) run = std::max(run, h * v / 256);
		const int x = hist_column(k, W);
		if (x == prev_x) continue;
		draw_frect(x, yb - run, prev_x - x, run, wm->color2, wm);
		run = 0;
		prev_x = x;
	}
	// The threshold maps 0..512 onto the graph height. The rows above it are dimmed, and a
	// one-pixel line in the background colour marks it.
	const int over = h * std::clamp(d->threshold, 0, 512) / 512;
	wm->cur_transparency = 128;
	draw_frect(0, y0, W, h - over, draw_blend(wm->color2, win->color, 128), wm);
	draw_frect(0, yb - over, W, 1, win->color, wm);
	wm->cur_transparency = 255;
	int last_x = -1, last_y = -1;
	for (int k = 0; k < COMP_GUI_BARS; k++) {
		const int x = hist_column(k, W);
		const int v = d->gain_hist[(newest - 2 * k) & (COMP_HISTORY - 1)];
		const bool same_column = x == last_x;
		last_x = x;
		// Zero gain draws no dot. A dot equal to the last one in the same column is skipped, so
		// each pixel is drawn only once.
		if (!v) continue;
		const int y = yb - 1 - h * v / 256;
		if (same_column && y == last_y) continue;
		last_y = y;
		draw_frect(x, y, 1, 1, wm->color3, wm);
	}
	const int t = wm->corners_size, a = wm->corners_len;
	// The corner marks are drawn only when both corners fit along the shorter side: 2(t + a) <
	// min(W, h).
	if (2 * (t + a) < std::min(W, h)) {
		wm->cur_transparency = 128;
		draw_corners(t, y0 + t, W - 2 * t, h - 2 * t, t, a, wm->color3, wm);
		wm->cur_transparency = 255;
	}
}

void compressor_gui_draw(window* win, window_manager* wm)
{
	const module_gui_ref* r = module_gui_get_ref(win);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (r && module_gui_alive(*r)) {
		const compressor_data* d = (const compressor_data*)r->mod_data;
		char label[80];
		sidechain_text(d, r->mod_num, r->net, label, sizeof(label));
		wm->cur_color = wm->color2;
		draw_string(label, 0, 0, wm);
		// The graph starts one pixel below the label line. Its height is capped at 6 scroll bars
		// and at the space left above interelement_space.
		const int W = win->xsize, y0 = font_char_y_size(wm) + 1;
		const int h = std::min(6 * wm->scrollbar_size, win->ysize - y0 - wm->interelement_space);
		// Windows of 4 pixels or less in either size skip the graph.
		if (W > 4 && h > 4) draw_graph(d, W, y0, h, win, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int compressor_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(module_gui_ref);
	case EVT_AFTER_CREATE: module_window_ref_init(win); return 1;
	case EVT_DRAW: compressor_gui_draw(win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	compressor_data* d = (compressor_data*)data;
	d->wm = module_gui_wm(net);
	if (d->wm && !module_gui_open(mod_num, "Compressor GUI", compressor_gui_handler, 0, net)) d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	compressor_data* d = (compressor_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_compressor()
{
	tsynth_register_module_window(tsynth_compressor, &g_window);
}

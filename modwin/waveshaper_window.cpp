// The WaveShaper's window: the curve editor with its Reset, Smooth, Load and
// Save buttons.
#include "modwin/modwin.h"
#include "synth/modules/waveshaper.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/strings.h"
#include "synth/waveshaper_curve.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// --- Curve editor -----------------------------------------------------------------

struct waveshaper_gui
{
	module_gui_ref ref;
	window* reset;
	window* smooth;
	window* load;
	window* save;
	// Set by a press inside the curve area and cleared by any mouse up; moves edit the curve only
	// while it is set.
	uint8_t drawing;
	// Rewritten by every draw through curve_area.
	int32_t area_y, area_h;   // the curve area, from the last layout
	// Passed to every waveshaper_curve_draw call of one stroke, with the press flag set on the
	// first call.
	waveshaper_pen pen;
	// Set in ws_gui_create and copied into the module's visual_height by gui_open.
	int32_t wanted;           // the window's wanted height
};

// The curve area: under the buttons, six scroll bars high when it fits.
void curve_area(window* win, int* y, int* h)
{
	window_manager* wm = win->wm;
	*y = wm->list_item_ysize + wm->interelement_space;
	*h = std::max(module_gui_fit_height(*y, 6 * wm->scrollbar_size, win), 0);
}

// The curve of the window's module while the window still belongs to it.
uint16_t* gui_curve(const waveshaper_gui* g)
{
	// Returns null once the window no longer belongs to a live module, and every caller then does
	// nothing.
	return g && module_gui_alive(g->ref) ? waveshaper_curve_of(g->ref.mod_num, g->ref.net) : nullptr;
}

void ws_gui_draw(waveshaper_gui* g, window* win, window_manager* wm)
{
	wbd_lock(win);
	const int W = win->xsize, S = wm->scrollbar_size;
	draw_frect(0, 0, W, win->ysize, win->color, wm);
	curve_area(win, &g->area_y, &g->area_h);
	const uint16_t* C = gui_curve(g);
	// A margin of half a scroll bar on each side; the curve spans the remaining w pixels.
	const int x0 = S / 2, w = W - S, h = g->area_h, bottom = g->area_y + h;
	if (C && w > 0 && h > 0) {
		const uint32_t bar = draw_blend(win->color, wm->color2, 150);
		// Column i runs from x0 + i * w / LEN to x0 + (i + 1) * w / LEN in fixed point, so
		// neighbouring bars share edges and leave no gaps.
		const int64_t step = (int64_t)w * 32768 / WAVESHAPER_CURVE_LEN;   // 1/32768 pixels per column
		for (int i = 0; i < WAVESHAPER_CURVE_LEN; i++) {
			int xa = x0 + (int)(i * step >> 15), xb = x0 + (int)((i + 1) * step >> 15);
			// The first and last bars reach S further out, so they cover the side margins.
			if (i == 0) xa -= S;
			if (i == WAVESHAPER_CURVE_LEN - 1) xb += S;
			const int v = waveshaper_curve_get(C, i);
			// 0xFFFF counts as 65536 so a full value fills the whole height; with h = 120, v =
			// 32768 gives 60 and v = 0xFFFF gives 120.
			const int bh = (int)((int64_t)h * (v == 0xFFFF ? 65536 : v) / 65536);
			draw_frect(xa, bottom - bh, xb - xa, bh, bar, wm);
		}
		wm->cur_color = wm->color2;
		// The grid is drawn after the bars so it stays visible over them.
		module_gui_draw_curve_grid(x0, g->area_y, w, h, win);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// A pointer event over the curve; true when it changed the curve.
bool ws_gui_pointer(waveshaper_gui* g, wm_event* evt, window* win)
{
	uint16_t* C = gui_curve(g);
	if (!C) return false;
	int y, h, index, value;
	curve_area(win, &y, &h);
	const bool press = evt->type == EVT_MOUSE_DOWN;
	if (press) {
		// A press outside the curve area does not start a stroke.
		if (evt->x < 0 || evt->x >= win->xsize || evt->y < y || evt->y >= y + h) return false;
		g->drawing = 1;
	} else if (!g->drawing) {
		return false;
	}
	// A position that waveshaper_curve_point_at cannot map to a point leaves the curve unchanged.
	if (!waveshaper_curve_point_at(evt->x, evt->y, win->xsize, win->wm->scrollbar_size, y, h, &index, &value))
		return false;
	waveshaper_curve_draw(C, &g->pen, index, value, press);
	return true;
}

// After an edit: shown and counted as a change of the project.
void curve_changed(const module_gui_ref& ref, window_manager* wm)
{
	draw_window(ref.win, wm);
	// Each edit raises the project's change counter by one.
	ref.net->change_counter++;
}

int ws_reset_action(void* user_data, window*, window_manager* wm)
{
	waveshaper_gui* g = (waveshaper_gui*)((window*)user_data)->data;
	uint16_t* C = gui_curve(g);
	if (!C) return 0;
	waveshaper_curve_reset(C);
	curve_changed(g->ref, wm);
	return 0;
}

int ws_smooth_action(void* user_data, window*, window_manager* wm)
{
	waveshaper_gui* g = (waveshaper_gui*)((window*)user_data)->data;
	uint16_t* C = gui_curve(g);
	if (!C) return 0;
	waveshaper_curve_smooth(C);
	curve_changed(g->ref, wm);
	return 0;
}

// The title of the curve file dialogs.
void file_title(char* buf, size_t size, int str_id)
{
	snprintf(buf, size, "%s (%d x 16bit unsigned int)", tsynth_get_string(str_id), WAVESHAPER_CURVE_LEN);
}

int ws_load_action(void* user_data, window*, window_manager* wm)
{
	waveshaper_gui* g = (waveshaper_gui*)((window*)user_data)->data;
	// The curve is checked before the dialog and fetched again after it, because the dialog's
	// event loop can remove the module.
	if (!gui_curve(g)) return 0;
	const module_gui_ref ref = g->ref;
	char title[128];
	file_title(title, sizeof(title), 214);
	const char* name = fdialog(title, nullptr, ".kalder_loadcurve_ws", nullptr, FDIALOG_FLAG_OPEN, wm);
	// The dialog ran the event loop: the module may be gone.
	if (!name || !module_gui_alive(ref)) return 0;
	uint16_t* C = waveshaper_curve_of(ref.mod_num, ref.net);
	// A failed load (negative result) causes no redraw and no change count.
	if (!C || waveshaper_curve_load(name, C) < 0) return 0;
	curve_changed(ref, wm);
	return 0;
}

int ws_save_action(void* user_data, window*, window_manager* wm)
{
	waveshaper_gui* g = (waveshaper_gui*)((window*)user_data)->data;
	if (!gui_curve(g)) return 0;
	const module_gui_ref ref = g->ref;
	char title[128];
	file_title(title, sizeof(title), 215);
	const char* name = fdialog(title, "waveform16bit", ".kalder_savecurve_ws", nullptr, 0, wm);
	if (!name || !module_gui_alive(ref)) return 0;
	const uint16_t* C = waveshaper_curve_of(ref.mod_num, ref.net);
	// Saving does not count as a change of the project.
	if (C) waveshaper_curve_save(name, C);
	return 0;
}

void ws_gui_create(waveshaper_gui* g, window* win, window_manager* wm)
{
	module_window_ref_init(win);
	int x = 0;
	// module_window_button advances x, so the four buttons form one row.
	g->reset = module_window_button(win, wm_get_string(11), &x, ws_reset_action);
	g->smooth = module_window_button(win, tsynth_get_string(69), &x, ws_smooth_action);
	// Smooth repeats while it is held down.
	if (g->smooth) button_set_flags(g->smooth, BUTTON_FLAG_AUTOREPEAT);
	g->load = module_window_button(win, wm_get_string(13), &x, ws_load_action);
	g->save = module_window_button(win, wm_get_string(14), &x, ws_save_action);
	// The button row plus six scroll bars, the same target height curve_area aims for.
	g->wanted = wm->list_item_ysize + wm->interelement_space + 6 * wm->scrollbar_size;
}

int waveshaper_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	waveshaper_gui* g = (waveshaper_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(waveshaper_gui);
	case EVT_AFTER_CREATE: ws_gui_create(g, win, wm); return 1;
	case EVT_DRAW: ws_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		// Each pointer event that changes the curve redraws the window and counts as a change.
		if (ws_gui_pointer(g, evt, win)) curve_changed(g->ref, wm);
		return 1;
	case EVT_MOUSE_UP: g->drawing = 0; return 1;
	// Unlike the other module windows here, this one answers 0 for every pointer event it does not
	// handle itself.
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	waveshaper_data* d = (waveshaper_data*)data;
	d->wm = module_gui_wm(net);
	window* win = d->wm ? module_gui_open(mod_num, "WaveShaper GUI", waveshaper_gui_handler, 0, net) : nullptr;
	// The module's visual height comes from the height ws_gui_create asked for.
	if (win) net->mods[mod_num].visual_height = ((waveshaper_gui*)win->data)->wanted;
	else d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	waveshaper_data* d = (waveshaper_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_waveshaper()
{
	tsynth_register_module_window(tsynth_waveshaper, &g_window);
}

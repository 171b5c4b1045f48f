// The ADSR module's window: the envelope's shape in four segments of one
// scroll-bar size each, the sustain segment dimmed unless the envelope holds there.
#include "modwin/modwin.h"
#include "synth/modules/adsr.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/envelope.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <algorithm>

namespace {

#define ADSR_GUI_PIECES 16

// A stage value 0..0x8000 shaped as the window shows it: the rectangular
// curves as their full level, the 5-bit steps as a straight line.
int gui_shape(int curve, int x)
{
	if (curve == ENV_CURVE_RECT || curve == ENV_CURVE_SMOOTH_RECT) return 0x8000;
	if (curve == ENV_CURVE_5BIT) return x;
	return env_shape(std::clamp(curve, 0, ENV_CURVES - 1), x);
}

// One segment from x0 to x0 + u in 16 pieces: level(k) is 0..0x8000 at piece k.
template <class F> void draw_segment(int x0, int y0, int u, F level, uint32_t color, window_manager* wm)
{
	int px = x0, py = y0;
	for (int k = 1; k <= ADSR_GUI_PIECES; k++) {
		const int x = x0 + u * k / ADSR_GUI_PIECES;
		const int y = u - (int)((int64_t)u * level(k) / 32768);
		draw_line(px, py, x, y, color, wm);
		px = x;
		py = y;
	}
}

void adsr_gui_draw(window* win, window_manager* wm)
{
	const module_gui_ref* r = module_gui_get_ref(win);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	const adsr_data* d = r ? (const adsr_data*)r->mod_data : nullptr;
	if (d && module_gui_alive(*r)) {
		const int u = wm->scrollbar_size;
		const uint32_t text = wm->color2, sep = draw_blend(text, win->color, 64);
		const int L = std::clamp(d->sustain, 0, 32768);
		const int ys = u - (int)((int64_t)u * L / 32768);
		for (int i = 1; i <= 4; i++) draw_line(i * u, 0, i * u, u, sep, wm);
		draw_segment(0, u, u, [&](int k) { return gui_shape(d->attack_curve, 2048 * k); }, text, wm);
		draw_segment(u, 0, u, [&](int k) {
			const int s = gui_shape(d->decay_curve, 0x8000 - 2048 * k);
			return L + (int)((int64_t)(0x8000 - L) * s >> 15);
		}, text, wm);
		wm->cur_transparency = d->sustain_mode == 1 ? 255 : 100;
		draw_segment(2 * u, ys, u, [&](int) { return L; }, text, wm);
		wm->cur_transparency = 255;
		draw_segment(3 * u, ys, u, [&](int k) {
			return (int)((int64_t)L * gui_shape(d->release_curve, 0x8000 - 2048 * k) >> 15);
		}, text, wm);
		wm->cur_color = text;
		const char* letters[4] = { "A", "D", "S", "R" };
		for (int i = 0; i < 4; i++) draw_string(letters[i], i * u + (u - font_string_x_size(letters[i], wm)) / 2, u + 1, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int adsr_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(module_gui_ref);
	case EVT_AFTER_CREATE: module_window_ref_init(win); return 1;
	case EVT_DRAW: adsr_gui_draw(win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	adsr_data* d = (adsr_data*)data;
	d->wm = module_gui_wm(net);
	if (d->wm && !module_gui_open(mod_num, "ADSR GUI", adsr_gui_handler, 2 * d->wm->scrollbar_size, net))
		d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	adsr_data* d = (adsr_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_adsr()
{
	tsynth_register_module_window(tsynth_adsr, &g_window);
}

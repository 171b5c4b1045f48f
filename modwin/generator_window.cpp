// The Generator's window: the drawn waveform's bars when it plays the drawn
// wave, a preview of the waveform and its envelope at the top right.
#include "modwin/modwin.h"
#include "synth/modules/generator.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <algorithm>

namespace {

// --- Visual window ---------------------------------------------------------------

struct generator_gui
{
	module_gui_ref ref;
	int32_t bar_height;   // pixels of the bar area, 0 = none
};

generator_data* gui_module(generator_gui* g)
{
	return g && g->ref.mod_data ? (generator_data*)g->ref.mod_data : nullptr;
}

int bar_height(const generator_data* d, window* win)
{
	// Only the drawn waveform has a bar area; its height is what module_gui_fit_height allows,
	// never below 0.
	return d->waveform == G_DRAWN ? std::max(module_gui_fit_height(0, win->ysize, win), 0) : 0;
}

int preview_shape(const generator_data* d)
{
	// Indexed by the waveform value, so the entries follow the G_* numbering; the clamp sends an
	// out-of-range waveform to the first or last shape.
	static const int8_t shapes[G_WAVEFORMS] = { MODULE_GUI_SHAPE_TRIANGLE, MODULE_GUI_SHAPE_SAW,
		MODULE_GUI_SHAPE_SQUARE, MODULE_GUI_SHAPE_NOISE, MODULE_GUI_SHAPE_DRAWN, MODULE_GUI_SHAPE_SIN,
		MODULE_GUI_SHAPE_HSIN, MODULE_GUI_SHAPE_ASIN, MODULE_GUI_SHAPE_PSIN };
	return shapes[std::clamp(d->waveform, 0, G_WAVEFORMS - 1)];
}

void gen_gui_draw(generator_gui* g, window* win, window_manager* wm)
{
	generator_data* d = gui_module(g);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (d) {
		const int S = wm->scrollbar_size;
		const int line = font_char_y_size(wm);
		// Recomputed on every draw, because the waveform or the window height may have changed
		// since the last one.
		g->bar_height = bar_height(d, win);
		if (g->bar_height > 0) {
			module_gui_draw_wave_bars(d->wave, GENERATOR_WAVE_LEN, g->bar_height, false, false, win);
			// The hint string is shown until wave_changed is set, which happens on the first edit
			// made with the pointer.
			if (!d->wave_changed) {
				wm->cur_color = wm->color2;
				draw_string(tsynth_get_string(87), 0, line * 2, wm);
			}
		}
		// The preview box at the top right corner, the envelope under it.
		const int pw = 4 * S, ph = S, px = win->xsize - pw, py = 0;
		float shape[64];
		// duty + 1 over 1024 gives the fraction; duty 511 becomes 0.5.
		const float duty = (float)(d->duty + 1) / 1024.0f;
		module_gui_shape_values(preview_shape(d), duty, d->wave, shape, 64);
		wm->cur_transparency = 80;
		draw_line(px, py + ph / 2, px + pw - 1, py + ph / 2, wm->color2, wm);
		module_gui_draw_shape(shape, 64, px, py, pw, ph, wm->color2, win);
		// The envelope is shown only when attack or release is nonzero.
		if (d->attack || d->release) {
			const int ey = py + ph + wm->interelement_space, bottom = ey + ph - 1;
			draw_line(px, bottom, px + pw - 1, bottom, wm->color2, wm);
			wm->cur_transparency = 255;
			// Attack and release are each clamped to 0..512 and scaled to the box width; with pw =
			// 80, attack 256 gives ax = 40. Because ax + rx can reach 2·pw, the release slope may
			// run past the box.
			const int ax = pw * std::clamp(d->attack, 0, 512) / 512;
			const int rx = pw * std::clamp(d->release, 0, 512) / 512;
			draw_line(px, bottom, px + ax, ey, wm->color2, wm);
			draw_line(px + ax, ey, px + ax + rx, bottom, wm->color2, wm);
		}
		wm->cur_transparency = 255;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// A press or a drag with the first button over the bars draws the waveform.
void gen_gui_pointer(generator_gui* g, wm_event* evt, window* win, window_manager* wm)
{
	generator_data* d = gui_module(g);
	// Only events with the left button held are handled, so plain mouse moves are ignored.
	if (!d || !(evt->key & MOUSE_BUTTON_LEFT)) return;
	const int h = bar_height(d, win);
	// Nothing happens without a bar area, that is, unless the drawn waveform is playing.
	if (h <= 0) return;
	g->bar_height = h;
	// A false return means the pointer changed no bar, so there is no redraw and no change count.
	if (!module_gui_wave_pointer(d->wave, GENERATOR_WAVE_LEN, evt->x, evt->y, h, false, win)) return;
	d->wave_changed = 1;
	draw_window(win, wm);
	// Counts the edit as a change to the net.
	g->ref.net->change_counter++;
}

int generator_visual_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	generator_gui* g = (generator_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(generator_gui);
	case EVT_AFTER_CREATE: g->ref.win = win; return 1;
	case EVT_DRAW: gen_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE: gen_gui_pointer(g, evt, win, wm); return 1;
	case EVT_MOUSE_UP: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	generator_data* d = (generator_data*)data;
	d->wm = module_gui_wm(net);
	// The window gets a height of six scrollbar sizes.
	if (d->wm && !module_gui_open(mod_num, "Generator GUI", generator_visual_handler, 6 * d->wm->scrollbar_size, net))
		d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	generator_data* d = (generator_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_generator()
{
	tsynth_register_module_window(tsynth_generator, &g_window);
}

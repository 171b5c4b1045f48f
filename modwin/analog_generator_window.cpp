// The Analog Generator's window: the drawn waveform or harmonics as bars, a
// preview of the waveform, and the options button.
#include "modwin/modwin.h"
#include "synth/analog_osc.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "synth/drawn_wave.h"
#include "synth/dsp.h"
#include "synth/opt_menu.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>

namespace {

// --- Visual window ---------------------------------------------------------------

enum { W_DRAWN = 4, W_DRAWN_SPLINE = 8, W_HARMONICS = 16 };

// Per-window data: its size is returned on EVT_GET_DATA_SIZE, and the handler reads it back as
// win->data. ref.win is set in ag_gui_create and ref.mod_data is read through gui_module.
struct analog_gen_gui
{
	module_gui_ref ref;
	window* options;      // the "Options" button
	int32_t bar_height;   // pixels of the bar area, 0 = none
};

// Option menu lines in menu order: module text and shown number (hidden
// controller + 1); the option byte is 127 - number.
const int16_t g_option_items[ANALOG_GEN_OPTIONS][2] = { { 216, 127 }, { 217, 126 }, { 218, 125 }, { 219, 124 },
	{ 220, 120 }, { 221, 117 }, { 222, 123 }, { 223, 116 }, { 224, 122 }, { 225, 121 }, { 346, 114 },
	{ 384, 119 }, { 252, 118 }, { 226, 115 } };

// Null when there is no window data or no module data, so every caller checks the result before
// drawing or reacting to input.
analog_gen_data* gui_module(analog_gen_gui* g)
{
	return g && g->ref.mod_data ? (analog_gen_data*)g->ref.mod_data : nullptr;
}

// Only the drawn, drawn-spline and harmonics waveforms (4, 8 and 16) have editable bars.
bool bars_shown(const analog_gen_data* d)
{
	return d->waveform == W_DRAWN || d->waveform == W_DRAWN_SPLINE || d->waveform == W_HARMONICS;
}

// The fitted height is clamped at 0, so a window too short for bars gets none. A waveform without
// bars also gives 0, which both the drawing and the pointer code read as "no bar area".
int bar_height(const analog_gen_data* d, window* win)
{
	return bars_shown(d) ? std::max(module_gui_fit_height(0, win->ysize, win), 0) : 0;
}

// Both drawn waveforms share the drawn preview, which is built from d->wave like the harmonics
// preview.
int preview_shape(int waveform)
{
	switch (waveform) {
	case 0: return MODULE_GUI_SHAPE_TRIANGLE;
	case 1: return MODULE_GUI_SHAPE_SAW;
	case 2: return MODULE_GUI_SHAPE_SQUARE;
	case W_DRAWN:
	case W_DRAWN_SPLINE: return MODULE_GUI_SHAPE_DRAWN;
	case 5: return MODULE_GUI_SHAPE_SIN;
	case 6: return MODULE_GUI_SHAPE_HSIN;
	case 7: return MODULE_GUI_SHAPE_ASIN;
	case W_HARMONICS: return MODULE_GUI_SHAPE_HARMONICS;
	default: return MODULE_GUI_SHAPE_NOISE;   // 3, 9 and the coloured noises
	}
}

// A straight line, or 16 segments following a fade curve: shape 1 convex,
// any other shape squared.
void draw_env_curve(int x1, int y1, int x2, int y2, int shape, uint32_t color, window_manager* wm)
{
	if (shape == 0) {
		draw_line(x1, y1, x2, y2, color, wm);
		return;
	}
	// Shape 1 draws the convex fade curve; 2, or any other non-zero value, draws the squared one.
	const int type = shape == 1 ? FADE_CURVE_CONVEX : FADE_CURVE_SQUARE;
	int px = x1, py = y1;
	for (int i = 1; i <= 16; i++) {
		const int nx = x1 + (x2 - x1) * i / 16;
		// Point i lies i/16 of the way along x, and fade_curve(i * 2048) is treated as a 0..32768
		// fraction of the height. For example, at i = 8 the curve is read at 16384.
		const int ny = y1 + (int)((int64_t)(y2 - y1) * fade_curve(i * 2048, type) / 32768);
		draw_line(px, py, nx, ny, color, wm);
		px = nx;
		py = ny;
	}
}

// An attack rising and a release falling over the box's width W: each takes
// W * (t^2 >> 8) / 256 pixels; exponential gains are drawn as curves.
void draw_envelope(int x, int y, int w, int h, int attack, int release, bool curved, uint32_t color,
	window_manager* wm)
{
	attack = std::clamp(attack, 0, 256);
	release = std::clamp(release, 0, 256);
	// Each time is squared and then scaled to the width. Attack 128 gives 128 * 128 >> 8 = 64, so
	// ax = w / 4; attack 256 gives the full w. The release starts where the attack ends, so the
	// two widths add.
	const int ax = w * ((attack * attack) >> 8) / 256, rx = w * ((release * release) >> 8) / 256;
	const int bottom = y + h - 1;
	// With exponential gains the rise uses the squared curve and the fall uses the convex one.
	draw_env_curve(x, bottom, x + ax, y, curved ? 2 : 0, color, wm);
	draw_env_curve(x + ax, y, x + ax + rx, bottom, curved ? 1 : 0, color, wm);
}

void ag_gui_draw(analog_gen_gui* g, window* win, window_manager* wm)
{
	analog_gen_data* d = gui_module(g);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (d) {
		const int S = wm->scrollbar_size;
		const int line = font_char_y_size(wm);
		// Recomputed on every draw, because the waveform can change between draws and turn the
		// bars on or off.
		g->bar_height = bar_height(d, win);
		if (g->bar_height > 0) {
			module_gui_draw_wave_bars(d->wave, ANALOG_GEN_WAVE_LEN, g->bar_height, true, d->waveform == W_HARMONICS,
				win);
			// The hint string stays under the bars until the first stroke sets wave_changed in
			// ag_gui_pointer.
			if (!d->wave_changed) {
				wm->cur_color = wm->color2;
				draw_string(tsynth_get_string(87), 0, line * 2, wm);
			}
		}
		// The preview box left of the "Options" button, the envelopes under it.
		const int pw = 4 * S, ph = S, px = win->xsize - S - wm->interelement_space - pw, py = 0;
		float shape[64];
		// The duty cycle is passed as a fraction of 1024 and the preview is sampled at 64 points.
		module_gui_shape_values(preview_shape(d->waveform), (float)d->duty_cycle / 1024.0f, d->wave, shape, 64);
		wm->cur_transparency = 80;
		module_gui_draw_shape(shape, 64, px, py, pw, ph, wm->color2, win);
		const int ey = py + ph + wm->interelement_space;
		// The amplitude envelope is drawn opaque and the filter envelope is drawn over the same
		// box at half transparency. Each is drawn only when one of its times is non-zero.
		if (d->attack || d->release) {
			wm->cur_transparency = 255;
			draw_envelope(px, ey, pw, ph, d->attack, d->release, d->exp_env != 0, wm->color2, wm);
		}
		if (d->f_attack || d->f_release) {
			wm->cur_transparency = 128;
			draw_envelope(px, ey, pw, ph, d->f_attack, d->f_release, d->f_exp_freq != 0, wm->color2, wm);
		}
		wm->cur_transparency = 255;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// A press or a drag with the first button over the bars draws the waveform.
void ag_gui_pointer(analog_gen_gui* g, wm_event* evt, window* win, window_manager* wm)
{
	analog_gen_data* d = gui_module(g);
	// The button is tested on both press and move, so a move without the left button changes
	// nothing.
	if (!d || !(evt->key & MOUSE_BUTTON_LEFT)) return;
	const int h = bar_height(d, win);
	if (h <= 0) return;
	g->bar_height = h;
	const bool harmonics = d->waveform == W_HARMONICS;
	// When nothing was changed there is no redraw and no change count.
	if (!module_gui_wave_pointer(d->wave, ANALOG_GEN_WAVE_LEN, evt->x, evt->y, h, harmonics, win)) return;
	d->wave_changed = 1;
	draw_window(win, wm);
	// Bumping the net's change counter marks the project as modified.
	g->ref.net->change_counter++;
}

// The "Options" button: a popup of the option switches; a choice flips one
// through its hidden controller.
int analog_gen_options_action(void* user_data, window* button, window_manager* wm)
{
	// user_data is the visual window given to set_window_action_handler in ag_gui_create.
	window* vis = (window*)user_data;
	analog_gen_gui* g = vis ? (analog_gen_gui*)vis->data : nullptr;
	analog_gen_data* d = gui_module(g);
	if (!d) return 0;
	// The reference is copied by value before the popup, because the window's data may not outlive
	// the popup's event loop.
	const module_gui_ref ref = g->ref;
	opt_menu* menu = opt_menu_new(button);
	if (!menu) return 0;
	const analog_gen_options* o = analog_gen_opts(d);
	for (const auto& item : g_option_items) {
		const int byte = 127 - item[1];
		// The byte is 127 minus the shown number, so {216, 127} reads byte 0. The
		// no-smooth-frequency option is shown inverted: it is checked when its byte is 0.
		const bool on = byte == AG_OPT_NO_SMOOTH_FREQ ? o->b[byte] == 0 : o->b[byte] != 0;
		opt_menu_add_str(menu, item[0], on, item[1]);
	}
	const int choice = opt_menu_show(menu);
	opt_menu_remove(menu);
	// The popup ran the event loop: the module may be gone.
	if (choice < 0 || choice >= ANALOG_GEN_OPTIONS || !module_gui_alive(ref)) return 0;
	// The module data is read again through the saved reference, not through the d taken before
	// the popup.
	d = (analog_gen_data*)ref.mod_data;
	o = analog_gen_opts(d);
	const int ctl = g_option_items[choice][1] - 1;
	const int byte = 126 - ctl;
	// For example, {220, 120} gives ctl 119 and byte 7, the same byte the menu showed. The
	// inverted option sends its stored byte unchanged; every other option sends 0 for a set byte
	// and 1 for a clear byte.
	const int value = byte == AG_OPT_NO_SMOOTH_FREQ ? o->b[byte] : o->b[byte] ? 0 : 1;
	tsynth_set_ctl(ref.mod_num, ctl, value, ref.net);
	draw_window(ref.win, wm);
	return 0;
}

// Only ref.win is set here; the rest of the reference is left as the window manager created it.
void ag_gui_create(analog_gen_gui* g, window* win, window_manager* wm)
{
	g->ref.win = win;
	const int S = wm->scrollbar_size;
	modwin_set_button_icon(0, module_gui_host_window((tsynth_net*)win->host));
	g->options = new_window(wm_get_string(112), 0, 0, S, S, wm->button_color, win, button_handler, wm);
	if (!g->options) return;
	set_window_action_handler(g->options, analog_gen_options_action, win);
	// The button is anchored S pixels left of the right edge and spans to 100 %, so it stays a
	// top-right square of S when the window resizes.
	set_window_controller(g->options, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
	set_window_controller(g->options, CONTROLLER_Y1, wm, 0);
	set_window_controller(g->options, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(g->options, CONTROLLER_Y2, wm, S);
}

int analog_gen_visual_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	analog_gen_gui* g = (analog_gen_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(analog_gen_gui);
	case EVT_AFTER_CREATE: ag_gui_create(g, win, wm); return 1;
	case EVT_DRAW: ag_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	// Press and move share one path, so dragging keeps drawing the waveform.
	case EVT_MOUSE_MOVE: ag_gui_pointer(g, evt, win, wm); return 1;
	case EVT_MOUSE_UP: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	analog_gen_data* d = (analog_gen_data*)data;
	d->wm = module_gui_wm(net);
	// The visual area asks for 6 scroll-bar heights. When the open fails, d->wm is cleared so that
	// gui_close skips module_gui_close.
	if (d->wm &&
		!module_gui_open(mod_num, "Generator GUI", analog_gen_visual_handler, 6 * d->wm->scrollbar_size, net))
		d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	analog_gen_data* d = (analog_gen_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_analog_generator()
{
	tsynth_register_module_window(tsynth_analog_generator, &g_window);
}

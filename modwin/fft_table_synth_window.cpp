// The SpectraVoice module's window: the spectrum, the selected harmonic, the
// base note and the table size.
#include "modwin/modwin.h"
#include "synth/fft_table_synth.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>

namespace {

// An acquire load, used for each display entry read while drawing the spectrum.
template <class T> T load(const T* p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

// --- Visual window ---------------------------------------------------------------

struct spectravoice_gui
{
	module_gui_ref ref;
};

void sv_gui_draw(spectravoice_gui* g, window* win, window_manager* wm)
{
	const spectravoice_data* d = (const spectravoice_data*)g->ref.mod_data;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	// The module-used check stands in for a liveness test on the reference.
	if (d && tsynth_module_used(g->ref.mod_num, g->ref.net)) {
		const int X = win->xsize;
		const int H = std::min(6 * wm->scrollbar_size, win->ysize - wm->interelement_space);
		if (H > 0 && X > 0) {
			const uint32_t c = draw_blend(win->color, wm->color2, 150);
			for (int i = 0; i < SV_DISPLAY; i++) {
				// X * 128 * i >> 15 equals X * i / 256, so each entry is X / 256 wide; X = 512
				// gives 2-pixel columns. Columns that round to zero width are skipped.
				const int x1 = (X * 128 * i) >> 15, x2 = (X * 128 * (i + 1)) >> 15;
				// Display values 0..255 scale to the full graph height.
				const int h = H * load(&d->display[i]) / 255;
				if (h > 0 && x2 > x1) draw_frect(x1, H - h, x2 - x1, h, c, wm);
			}
			wm->cur_color = wm->color2;
			module_gui_draw_grid(0, 0, X, H, win);
			wm->cur_transparency = 200;
			// The harmonic line maps 0..22050 across the width; 11025, for example, lands at X /
			// 2.
			const int hx = (int)((int64_t)X * std::clamp(d->h_freq, 0, 22050) / 22050);
			draw_line(hx, 0, hx, H - 1, wm->color3, wm);
			wm->cur_transparency = 255;
		}
		const tsynth_module* m = &g->ref.net->mods[g->ref.mod_num];
		// Rounded to the nearest of 64 steps below 7680: base 7680 gives note 0 and base 4032
		// gives 57 (A4). A finetune of 128 or more lowers the note by one, below -128 raises it by
		// one, and relative_note is subtracted.
		int n = (int)((float)(7680 - d->base) / 64.0f + 0.5f);
		n += m->finetune >= 128 ? -1 : m->finetune < -128 ? 1 : 0;
		n -= m->relative_note;
		// The double modulo keeps the letter index in 0..11 for negative n. The octave digit is
		// shown only for notes 0..119; any other note shows '?'.
		const char note[3] = { "CcDdEFfGgAaB"[(n % 12 + 12) % 12], n < 120 && n >= 0 ? (char)('0' + n / 12) : '?',
			0 };
		char text[128];
		snprintf(text, sizeof(text), "%s: %s\n44100 %s", tsynth_get_string(350), note, wm_get_string(54));
		wm->cur_color = wm->color2;
		draw_string(text, 0, 0, wm);
		// The resolution is clamped to 0..5, so the table size shown runs from 4096 to 131072.
		snprintf(text, sizeof(text), "%s: %d", tsynth_get_string(366), 4096 << std::clamp(d->resolution, 0, 5));
		draw_string(text, 0, 2 * font_char_y_size(wm), wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int spectravoice_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	spectravoice_gui* g = (spectravoice_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(spectravoice_gui);
	case EVT_AFTER_CREATE:
		g->ref.win = win;
		// The net is taken from the window's host; the module number and data are not set here.
		g->ref.net = (tsynth_net*)win->host;
		return 1;
	case EVT_DRAW: sv_gui_draw(g, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	spectravoice_data* d = (spectravoice_data*)data;
	d->wm = module_gui_wm(net);
	if (d->wm && !module_gui_open(mod_num, "Spectravoice GUI", spectravoice_gui_handler, 0, net)) d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	spectravoice_data* d = (spectravoice_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_spectravoice()
{
	tsynth_register_module_window(tsynth_spectravoice, &g_window);
}

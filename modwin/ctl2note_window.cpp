// The Ctl2Note module's window: the note its controllers give, its frequency,
// and what one controller step is worth.
#include "modwin/modwin.h"
#include "synth/modules/ctl2note.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"
#include <cmath>
#include <cstdio>

namespace {

// --- Visual window ---------------------------------------------------------------

struct ctl2note_gui
{
	module_gui_ref ref;
	// One buffer is reused for each of the three lines in turn.
	char text[128];
};

// The note the controllers give, 1/256 semitone above C0; 64 bits, as the
// values may come from a file.
int64_t shown_note(const ctl2note_data* d, const tsynth_module* m)
{
	// For example, with pitch 0, transpose and first_note summing to 128, and every finetune and
	// relative_note 0, the result is -256.
	return (int64_t)d->pitch * d->range / 128 +
		((int64_t)d->transpose + d->first_note + m->relative_note - 128) * 256 + d->finetune + m->finetune - 256;
}

void c2n_gui_draw(ctl2note_gui* g, window* win, window_manager* wm)
{
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (module_gui_alive(g->ref)) {
		const ctl2note_data* d = (const ctl2note_data*)g->ref.mod_data;
		const int64_t c = shown_note(d, &g->ref.net->mods[g->ref.mod_num]);
		const int line = char_y_size(win->font, wm);
		int y = 0;
		wm->cur_color = wm->color2;
		// 67584 is 22 octaves of 3072 (12 * 256), so n is never negative and / and % give the note
		// and octave. c = 0 gives "C0"; c = 4 * 3072 + 9 * 256 = 14592 gives n >> 8 = 321, which
		// is letter 9 ('A') in octave 4. Notes lower than that are left out.
		if (c + 67584 >= 0) {
			static const char letters[] = "CcDdEFfGgAaB";
			const int64_t n = c + 67584;
			snprintf(g->text, sizeof(g->text), "%s = %c%d (%.02f)", tsynth_ui_string(280), letters[(n >> 8) % 12],
				(int)(n / 3072 - 22), (double)c / 256.0);
			draw_string(g->text, 0, y, wm);
			y += line;
		}
		// The frequency doubles every 3072 units: c = 0 gives 16.33, and the A4 above gives about
		// 439.54.
		snprintf(g->text, sizeof(g->text), "%s = %.02f %s", tsynth_get_string(93),
			16.333984375 * pow(2.0, (double)c / 256.0 / 12.0), tsynth_get_string(57));
		draw_string(g->text, 0, y, wm);
		y += line;
		// With range 0 the line is skipped, since the quotient has no value there. Range 128, for
		// example, shows 256.00.
		if (d->range != 0) {
			snprintf(g->text, sizeof(g->text), "1 %s = %.02f", tsynth_get_string(63), 32768.0 / d->range);
			draw_string(g->text, 0, y, wm);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int ctl2note_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	ctl2note_gui* g = (ctl2note_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(ctl2note_gui);
	case EVT_AFTER_CREATE: module_window_ref_init(win); return 1;
	case EVT_DRAW: c2n_gui_draw(g, win, wm); return 1;
	// Pointer events are swallowed and do nothing.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

void c2n_gui_open(int mod_num, ctl2note_data* d, tsynth_net* net)
{
	d->wm = module_gui_wm(net);
	window* win = d->wm ? module_gui_open(mod_num, "Ctl2Note GUI", ctl2note_gui_handler, 0, net) : nullptr;
	if (!win) {
		d->wm = nullptr;
		return;
	}
	// The height is three lines of the window's font, one per line that c2n_gui_draw can write.
	net->mods[mod_num].visual_height = 3 * char_y_size(win->font, d->wm);
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	ctl2note_data* d = (ctl2note_data*)data;
	c2n_gui_open(mod_num, d, net);
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	ctl2note_data* d = (ctl2note_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_ctl2note()
{
	tsynth_register_module_window(tsynth_ctl2note, &g_window);
}

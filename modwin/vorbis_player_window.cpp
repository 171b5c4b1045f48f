// The Vorbis player's window: the Load button and the loaded file's summary.
#include "modwin/modwin.h"
#include "synth/modules/vorbis_player.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "synth/strings.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct vplayer_gui
{
	module_gui_ref ref;
	window* load;   // the "Load" button
};

// "Load": a file dialog, then the chosen file into the module.
int vplayer_load_action(void* user_data, window*, window_manager* wm)
{
	window* vis = (window*)user_data;
	vplayer_gui* g = vis ? (vplayer_gui*)vis->data : nullptr;
	// Without module data there is nothing to load the file into.
	if (!g || !g->ref.mod_data) return 0;
	// The reference is copied because the dialog's event loop can close this window and free g.
	const module_gui_ref ref = g->ref;
	const char* name = fdialog(tsynth_get_string(376), "ogg", ".vplayer_f", nullptr, 1, wm);
	// The dialog ran the event loop: the module may be gone.
	if (!name || !module_gui_alive(ref)) return 0;
	vplayer_load_file(ref.mod_num, name, ref.net);
	draw_window(ref.win, wm);
	return 0;
}

void vp_gui_create(vplayer_gui* g, window* win, window_manager* wm)
{
	g->ref.win = win;
	// The module number starts at -1 here; vp_gui_draw checks it with tsynth_module_used before
	// indexing net->mods.
	g->ref.mod_num = -1;
	g->ref.net = (tsynth_net*)win->host;
	g->load = new_window(wm_get_string(13), 0, 0, wm->button_xsize, wm->button_ysize, wm->button_color, win,
		button_handler, wm);
	if (!g->load) return;
	set_window_action_handler(g->load, vplayer_load_action, win);
	// The four controllers pin the button to the top left corner at the theme's button size.
	set_window_controller(g->load, CONTROLLER_X1, wm, 0);
	set_window_controller(g->load, CONTROLLER_Y1, wm, 0);
	set_window_controller(g->load, CONTROLLER_X2, wm, wm->button_xsize);
	set_window_controller(g->load, CONTROLLER_Y2, wm, wm->button_ysize);
}

// The note at which the file plays at its own rate, e.g. "C5".
void base_note_name(const vplayer_data* d, const tsynth_module* m, char* out)
{
	// Worked case: base 11520, transpose 0, finetune 0 and relative_note 0 give (7680 - 11520) /
	// 64 = -60, plus 128 = 68, which prints "g5".
	int k = (7680 - d->base) / 64 - d->transpose + 128;
	// A finetune of 128 or more lowers k by one, and one below -128 raises it by one.
	if (m->finetune >= 128)
		k--;
	else if (m->finetune < -128)
		k++;
	k -= m->relative_note;
	// The double modulo keeps the index in 0..11 even when k is negative.
	out[0] = "CcDdEFfGgAaB"[(k % 12 + 12) % 12];
	// The unsigned cast sends both negative k and k of 120 or more to '?', so the octave is always
	// a single digit.
	out[1] = (uint32_t)k >= 120 ? '?' : (char)('0' + k / 12);
	out[2] = 0;
}

int vp_gui_draw(vplayer_gui* g, window* win, window_manager* wm)
{
	const vplayer_data* d = (const vplayer_data*)g->ref.mod_data;
	// Nothing is drawn while no file is loaded or the module slot is unused, and the handler then
	// answers 0.
	if (!d || !d->file || !tsynth_module_used(g->ref.mod_num, g->ref.net)) return 0;
	const tsynth_module* m = &g->ref.net->mods[g->ref.mod_num];
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	wm->cur_color = wm->color2;
	char note[4];
	base_note_name(d, m, note);
	// A rate of zero or less is treated as 1 so the division below cannot fail.
	const int rate = d->file_rate > 0 ? d->file_rate : 1;
	const int64_t seconds = d->total / rate;
	char lines[4][96];
	snprintf(lines[0], sizeof(lines[0]), "%s: %s\n", tsynth_get_string(350), note);
	snprintf(lines[1], sizeof(lines[1]), "%d %s\n", d->file_rate, wm_get_string(54));
	snprintf(lines[2], sizeof(lines[2]), "%lld %s\n", (long long)d->file_size, wm_get_string(58));
	// Minutes do not wrap at an hour, so 3725 seconds shows as "62:05".
	snprintf(lines[3], sizeof(lines[3]), "%02d:%02d\n", (int)(seconds / 60), (int)(seconds % 60));
	const int line = font_char_y_size(wm);
	// The summary starts below the Load button, one font height per line.
	int y = wm->button_ysize + wm->interelement_space2;
	for (const char* l : lines) {
		draw_string(l, 0, y, wm);
		y += line;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

int vplayer_visual_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	vplayer_gui* g = (vplayer_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(vplayer_gui);
	case EVT_AFTER_CREATE: vp_gui_create(g, win, wm); return 1;
	case EVT_BEFORE_CLOSE: return 1;
	case EVT_DRAW: return vp_gui_draw(g, win, wm);
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	vplayer_data* d = (vplayer_data*)data;
	d->wm = module_gui_wm(net);
	// d->wm is cleared when the window does not open, so gui_close does nothing for it.
	if (d->wm && !module_gui_open(mod_num, "VPlayer GUI", vplayer_visual_handler, 0, net)) d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	vplayer_data* d = (vplayer_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_vorbis_player()
{
	tsynth_register_module_window(tsynth_vplayer, &g_window);
}

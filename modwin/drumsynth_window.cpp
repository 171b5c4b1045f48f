// The DrumSynth's window: the legend of which notes play which drum.
#include "modwin/modwin.h"
#include "synth/modules/drumsynth.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "synth/strings.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/wm.h"

namespace {

// --- Visual window ---------------------------------------------------------------

struct drumsynth_gui
{
	module_gui_ref ref;
	int32_t wanted_height;   // the note legend's height in the window's font
};

// The legend height is measured at creation. gui_open reads it after module_gui_open returns.
int drumsynth_visual_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	drumsynth_gui* g = (drumsynth_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(drumsynth_gui);
	case EVT_AFTER_CREATE:
		g->ref.win = win;
		// Measured in the window's own font, the same string and font that EVT_DRAW writes.
		g->wanted_height = string_y_size(tsynth_get_string(162), win->font, wm);
		return 1;
	case EVT_DRAW:
		wbd_lock(win);
		draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
		wm->cur_color = wm->color2;
		draw_string(tsynth_get_string(162), 0, 0, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_UP:
	case EVT_MOUSE_MOVE: return 1;
	default: return 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	drumsynth_data* d = (drumsynth_data*)data;
	d->wm = module_gui_wm(net);
	window* win = d->wm ? module_gui_open(mod_num, "DrumSynth GUI", drumsynth_visual_handler, 0, net) : nullptr;
	// Copying the height requires the window data to be filled by EVT_AFTER_CREATE before
	// module_gui_open returns.
	if (win)
		net->mods[mod_num].visual_height = ((drumsynth_gui*)win->data)->wanted_height;
	else
		d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	drumsynth_data* d = (drumsynth_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_drumsynth()
{
	tsynth_register_module_window(tsynth_drumsynth, &g_window);
}

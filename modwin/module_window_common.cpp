// Pieces of the effect and control modules' windows.
#include "modwin/module_window_common.h"
#include "modwin/module_gui.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"

int mapper_first_target(int mod_num, tsynth_net* net)
{
	// Links to unused slots are skipped. The result is -1 for an unused module or when no link is
	// live.
	if (!tsynth_module_used(mod_num, net)) return -1;
	const tsynth_module* m = &net->mods[mod_num];
	for (int i = 0; i < m->output_links_num; i++)
		if (tsynth_module_used(m->output_links[i], net)) return m->output_links[i];
	return -1;
}

void mapper_gui_draw(window* win, int ctl, int from, int to, int offset)
{
	window_manager* wm = win->wm;
	const module_gui_ref* r = module_gui_get_ref(win);
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	// Same test as the last step of module_gui_alive: the label is drawn only while the slot still
	// holds the data block the window was made for.
	if (r && tsynth_module_used(r->mod_num, r->net) && r->net->mods[r->mod_num].data == r->mod_data) {
		const int target = mapper_first_target(r->mod_num, r->net);
		if (target >= 0) {
			wm->cur_color = wm->color2;
			// Full four-line label at the window's top left.
			draw_ctl_range_label(target, r->net, ctl, from, to, offset, 0, 0, 0, win);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

void module_window_ref_init(window* win)
{
	module_gui_ref* r = module_gui_get_ref(win);
	if (!r) return;
	r->win = win;
	r->mod_data = nullptr;
	// Stays -1 with null data until module_gui_open fills in the module.
	r->mod_num = -1;
	r->net = (tsynth_net*)win->host;
	r->win_id = win->id;
}

window* module_window_button(window* parent, const char* name, int* x, window_action_handler action)
{
	window_manager* wm = parent->wm;
	const int w = button_optimal_width(name, parent->font, 1, wm), h = wm->list_item_ysize;
	window* b = new_window(name, *x, 0, w, h, wm->button_color, parent, button_handler, wm);
	if (!b) return nullptr;
	set_window_action_handler(b, action, parent);
	// All four corner controllers are set to the button's creation box.
	set_window_controller(b, CONTROLLER_X1, wm, *x);
	set_window_controller(b, CONTROLLER_Y1, wm, 0);
	set_window_controller(b, CONTROLLER_X2, wm, *x + w);
	set_window_controller(b, CONTROLLER_Y2, wm, h);
	*x += w + wm->interelement_space2;
	return b;
}

int mapper_gui_handler(wm_event* evt, mapper_target (*target)(const void* mod_data))
{
	window* win = evt->window;
	switch (evt->type) {
	// The window data holds exactly the reference and nothing else.
	case EVT_GET_DATA_SIZE: return sizeof(module_gui_ref);
	case EVT_AFTER_CREATE: module_window_ref_init(win); return 1;
	case EVT_BEFORE_CLOSE: return 1;
	case EVT_DRAW: {
		// mod_data is null until module_gui_open fills it in, and a zero target is passed then.
		const void* d = module_gui_get_ref(win)->mod_data;
		const mapper_target t = d ? target(d) : mapper_target {};
		mapper_gui_draw(win, t.ctl, t.from, t.to, t.offset);
		return 1;
	}
	// Pointer events are taken (1) so nothing else handles them; all other events give 0.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

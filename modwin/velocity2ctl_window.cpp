// The Velocity2Ctl module's window: the controller mapper's label of what it drives.
#include "modwin/modwin.h"
#include "synth/modules/velocity2ctl.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "wm/wm.h"

namespace {

mapper_target v2c_target(const void* mod_data)
{
	const velocity2ctl_data* d = (const velocity2ctl_data*)mod_data;
	// The stored offset carries a bias of 16384, so a stored 16384 gives 0 and 16000 gives -384.
	return { d->out_ctl, d->out_min, d->out_max, d->out_offset - 16384 };
}

int gui_handler(wm_event* evt, window_manager*)
{
	// Every event goes to the shared mapper handler, which reads the module's target through
	// v2c_target.
	return mapper_gui_handler(evt, v2c_target);
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	velocity2ctl_data* d = (velocity2ctl_data*)data;
	d->wm = module_gui_wm(net);
	// As in the other module windows, d->wm is left non-null only when the window opened.
	window* win = d->wm ? module_gui_open(mod_num, "Velocity2Ctl GUI", gui_handler, 0, net) : nullptr;
	if (win) win->color = d->wm->button_color;
	else d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	velocity2ctl_data* d = (velocity2ctl_data*)data;
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_velocity2ctl()
{
	tsynth_register_module_window(tsynth_velocity2ctl, &g_window);
}

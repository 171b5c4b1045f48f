// The Sound2Ctl module's window: the controller mapper's label of what it
// drives, and the options button (recording, sending only changed values).
#include "modwin/modwin.h"
#include "synth/modules/sound2ctl.h"
#include "synth/modules/modules.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/opt_menu.h"
#include "synth/strings.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"

namespace {

// --- Visual window ---------------------------------------------------------------

struct sound2ctl_gui
{
	module_gui_ref ref;
	window* options;   // the button at the top right corner
};

// The options popup: each line's number is its hidden controller + 1.
int sound2ctl_options_action(void* user_data, window* button, window_manager* wm)
{
	// user_data is the module window given to set_window_action_handler in sound2ctl_gui_create,
	// and its data holds this window's sound2ctl_gui.
	window* win = (window*)user_data;
	sound2ctl_gui* g = win ? (sound2ctl_gui*)win->data : nullptr;
	if (!g || !module_gui_alive(g->ref)) return 0;
	// The reference is copied out because g lives in the window's data, and the popup's event loop
	// can close that window; the copy is still there to check with module_gui_alive afterwards.
	const module_gui_ref ref = g->ref;
	const sound2ctl_data* d = (const sound2ctl_data*)ref.mod_data;
	if (!d->options) return 0;
	opt_menu* menu = opt_menu_new(button);
	if (!menu) return 0;
	// Each line is shown checked while its option is nonzero.
	opt_menu_add_str(menu, 357, d->options->record != 0, S2C_CTL_RECORD + 1);
	opt_menu_add_str(menu, 395, d->options->changed_only != 0, S2C_CTL_CHANGED_ONLY + 1);
	const int choice = opt_menu_show(menu);
	opt_menu_remove(menu);
	// The popup ran the event loop: the module may be gone.
	if (choice < 0 || choice > 1 || !module_gui_alive(ref) || !d->options) return 0;
	const int ctl = choice == 0 ? S2C_CTL_RECORD : S2C_CTL_CHANGED_ONLY;
	const uint8_t now = choice == 0 ? d->options->record : d->options->changed_only;
	// Toggles the option through its controller: a current value of 1 sends 0 and a current 0
	// sends 1.
	tsynth_set_ctl(ref.mod_num, ctl, now ? 0 : 1, ref.net);
	draw_window(ref.win, wm);
	return 0;
}

void sound2ctl_gui_create(sound2ctl_gui* g, window* win, window_manager* wm)
{
	module_window_ref_init(win);
	const int S = wm->scrollbar_size;
	modwin_set_button_icon(0, module_gui_host_window((tsynth_net*)win->host));
	// The flag applies to the next button created, so it has to be set before new_window for the
	// options button to have no frame.
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	// Created 1 wide at the origin; the two controllers below give it its real horizontal span.
	g->options = new_window(wm_get_string(112), 0, 0, 1, S, wm->button_color, win, button_handler, wm);
	if (!g->options) return;
	set_window_action_handler(g->options, sound2ctl_options_action, win);
	set_window_controller(g->options, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100);
	// X1 sits at the right edge and X2 at the right edge minus S, so the button is S pixels wide
	// against the right side; for example, a width of 300 and S of 20 give 280 to 300.
	set_window_controller(g->options, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
}

int sound2ctl_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sound2ctl_gui* g = (sound2ctl_gui*)win->data;
	switch (evt->type) {
	// The window manager sizes win->data from this answer before EVT_AFTER_CREATE.
	case EVT_GET_DATA_SIZE: return sizeof(sound2ctl_gui);
	case EVT_AFTER_CREATE: sound2ctl_gui_create(g, win, wm); return 1;
	case EVT_BEFORE_CLOSE: return 1;
	case EVT_DRAW: {
		const sound2ctl_data* d = (const sound2ctl_data*)g->ref.mod_data;
		// Without module data the mapper label is drawn with all zero values.
		if (!d) mapper_gui_draw(win, 0, 0, 0, 0);
		else mapper_gui_draw(win, d->out_ctl, d->out_min, d->out_max, 0);
		return 1;
	}
	// Pointer events are answered 1 and every other event 0.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

void gui_open(int mod_num, void* data, tsynth_net* net)
{
	sound2ctl_data* d = (sound2ctl_data*)data;
	// d->wm stays set only while the window is open, because a failed open resets it; gui_close
	// relies on this.
	d->wm = module_gui_wm(net);
	if (window* win = d->wm ? module_gui_open(mod_num, "Sound2Ctl GUI", sound2ctl_gui_handler, 0, net) : nullptr)
		win->color = d->wm->button_color;
	else
		d->wm = nullptr;
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	sound2ctl_data* d = (sound2ctl_data*)data;
	// module_gui_close is called only when gui_open succeeded.
	if (d->wm) module_gui_close(mod_num, net);
	d->wm = nullptr;
}

const tsynth_module_window g_window = { gui_open, gui_close, nullptr };

}  // namespace

void modwin_register_sound2ctl()
{
	tsynth_register_module_window(tsynth_sound2ctl, &g_window);
}

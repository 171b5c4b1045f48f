// The Sampler panel's options popup: seven check items that switch the
// recording and playback options kept in chunk 257, each through its hidden
// controller so that patterns and MIDI can switch them too.
#include "synth/sampler.h"
#include "modwin/module_gui.h"
#include "synth/opt_menu.h"
#include "wm/wm.h"

namespace {

// Menu order: module text, option byte; the hidden controller is 126 - byte
// and the number shown is the controller + 1.
const int16_t g_items[SAMPLER_OPTIONS][2] = {
	{ 340, SAMPLER_OPT_REC_ON_PLAY },
	{ 341, SAMPLER_OPT_REC_STOP },
	{ 342, SAMPLER_OPT_REC_MONO },
	{ 343, SAMPLER_OPT_REC_HALF_RATE },
	{ 344, SAMPLER_OPT_REC_16BIT },
	{ 345, SAMPLER_OPT_NO_VELOCITY },
	{ 346, SAMPLER_OPT_EXACT_FREQ },
};

}  // namespace

void sampler_options_popup(window* panel, window* owner, window_manager* wm)
{
	const module_gui_ref* r = module_gui_get_ref(panel);
	if (!r || !owner || !wm) return;
	const module_gui_ref ref = *r;
	sampler_data* d = sampler_get_data(ref.mod_num, ref.net);
	if (!d || d != ref.mod_data) return;
	opt_menu* menu = opt_menu_new(owner);
	if (!menu) return;
	for (const auto& item : g_items) {
		const bool on = d->options && d->options[item[1]];
		opt_menu_add_str(menu, item[0], on, 127 - item[1]);
	}
	const int choice = opt_menu_show(menu);
	opt_menu_remove(menu);
	// The popup ran the event loop: the module may be gone.
	if (choice < 0 || choice >= SAMPLER_OPTIONS || !module_gui_alive(ref)) return;
	d = (sampler_data*)ref.mod_data;
	const int byte = g_items[choice][1];
	const bool on = d->options && d->options[byte];
	tsynth_set_ctl(ref.mod_num, 126 - byte, on ? 0 : 1, ref.net);
	draw_window(ref.win, wm);
}

// Registration of every module window (see modwin.h).
#include "modwin/modwin.h"

namespace {
// Null until modwin_set_app_hooks is called. Only the pointer is stored, so the table must stay
// valid while module windows use it.
const modwin_app_hooks* g_app = nullptr;
}

void modwin_set_app_hooks(const modwin_app_hooks* hooks)
{
	g_app = hooks;
}

const modwin_app_hooks* modwin_get_app_hooks()
{
	return g_app;
}

bool modwin_is_main_window(const window* win)
{
	// False for a null window, when no hooks are set, or when the hook is missing.
	return win && g_app && g_app->is_main_window && g_app->is_main_window(win);
}

void modwin_set_button_icon(int n, window* main_win)
{
	// Does nothing without hooks or without this hook.
	if (g_app && g_app->set_button_icon) g_app->set_button_icon(n, main_win);
}

int modwin_ctl_scrollbar_setup(int mod_num, int ctl_num, window* bar, tsynth_net* net, window_manager* wm)
{
	// -1 when the application gives no scroll-bar setup hook.
	return g_app && g_app->ctl_scrollbar_setup ? g_app->ctl_scrollbar_setup(mod_num, ctl_num, bar, net, wm) : -1;
}

// Registers each module window in turn; the module windows cannot be opened before this call.
void modwin_register_all()
{
	modwin_register_metamodule();
	modwin_register_velocity2ctl();
	modwin_register_pitch2ctl();
	modwin_register_adsr();
	modwin_register_compressor();
	modwin_register_generator();
	modwin_register_drumsynth();
	modwin_register_ctl2note();
	modwin_register_filter_pro();
	modwin_register_pitch_detector();
	modwin_register_spectravoice();
	modwin_register_sound2ctl();
	modwin_register_waveshaper();
	modwin_register_analog_generator();
	modwin_register_vorbis_player();
	modwin_register_multictl();
	modwin_register_multisynth();
	modwin_register_fm2();
	modwin_register_sampler();
}

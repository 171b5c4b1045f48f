// The windows of module types, above the window manager: each registers for its
// module type (synth/module_window.h) when the application starts.
#pragma once

struct window;
struct window_manager;
struct tsynth_net;

// What module windows need of the application above them: the main window's
// button icons and the controller panel's scroll-bar setup. The application installs the table at start; without it the
// calls below do nothing (buttons get no icon, no window is the main one).
struct modwin_app_hooks
{
	// 1 when `win` is the application's main window.
	int (*is_main_window)(const window* win);
	// The next button made gets icon n of the main window's atlas.
	void (*set_button_icon)(int n, window* main_win);
	// Sets a scroll bar up as the controller panel shows controller ctl_num of
	// mod_num; -1 for a bad module or controller.
	int (*ctl_scrollbar_setup)(int mod_num, int ctl_num, window* bar, tsynth_net* net, window_manager* wm);
};
void modwin_set_app_hooks(const modwin_app_hooks* hooks);
const modwin_app_hooks* modwin_get_app_hooks();
bool modwin_is_main_window(const window* win);
void modwin_set_button_icon(int n, window* main_win);
// -1 also without the hooks.
int modwin_ctl_scrollbar_setup(int mod_num, int ctl_num, window* bar, tsynth_net* net, window_manager* wm);

// Registers every module window below.
void modwin_register_all();

void modwin_register_metamodule();
void modwin_register_velocity2ctl();
void modwin_register_pitch2ctl();
void modwin_register_adsr();
void modwin_register_compressor();
void modwin_register_generator();
void modwin_register_drumsynth();
void modwin_register_ctl2note();
void modwin_register_filter_pro();
void modwin_register_pitch_detector();
void modwin_register_spectravoice();
void modwin_register_sound2ctl();
void modwin_register_waveshaper();
void modwin_register_analog_generator();
void modwin_register_vorbis_player();
void modwin_register_multictl();
void modwin_register_multisynth();
void modwin_register_fm2();
void modwin_register_sampler();

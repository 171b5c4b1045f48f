// The lower layers reach the upper ones only through hook tables: the framework
// (base/) drives the window manager and the application, the engine makes its
// pattern-icon atlas as an image of the window manager, module code shows the
// application's texts, and module windows register for their types. This fills
// them all.
#include "app/framework_hooks.h"
#include "app/app.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "base/ombrel.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "modwin/modwin.h"
#include "synth/strings.h"
#include "wm/image.h"
#include "wm/wm.h"

// The engine forwards MIDI shortcuts as key events of the window manager.
static_assert(KALDER_UI_KEY_DOWN == EVT_KEY_DOWN && KALDER_UI_KEY_UP == EVT_KEY_UP);

namespace {
void wm_fields(window_manager* wm, ombrel_wm_fields* out)
{
	out->mbox = &wm->mbox;
	out->sound = &wm->sound;
	out->argc = &wm->argc;
	out->argv = &wm->argv;
	out->instance = &wm->instance;
	out->exit_request = &wm->exit_request;
	out->restart_request = &wm->restart_request;
}

int start_wm(window_manager* wm)
{
	const app_constants& c = g_app_constants;
	app_open_sound_early(wm);
	int r = wm_init(c.window_title, c.window_xsize, c.window_ysize, c.window_flags | app_wm_flags(wm), wm);
	// No app_init follows a failed start or an exit asked for meanwhile.
	if (r != 0 || __atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED)) app_close_early_sound();
	return r;
}

void do_events(window_manager* wm)
{
	char scratch[64];
	wm_do_events(scratch, wm);
}

void end_app(window_manager* wm)
{
	app_deinit(wm);
}

image* image_alpha_new(int xsize, int ysize, window* host)
{
	return new_image(xsize, ysize, nullptr, xsize, ysize, IMAGE_ALPHA, host->wm);
}

image* image_resize(image* img, int xsize, int ysize)
{
	return resize_image(img, 0, xsize, ysize);
}

uint8_t* image_pixels(image* img)
{
	return (uint8_t*)img->pixels;
}

const kalder_image_hooks g_image_hooks = {
	image_alpha_new,
	image_resize,
	image_pixels,
	update_image,
	remove_image,
};

int is_main_window(const window* win)
{
	return win->handler == kalder_handler;
}

const modwin_app_hooks g_modwin_hooks = {
	is_main_window,
	set_button_icon,
	module_ctl_scrollbar_setup,
};

const ombrel_hooks g_hooks = {
	wm_global_init,
	wm_global_deinit,
	app_global_init,
	app_global_deinit,
	wm_fields,
	start_wm,
	wm_deinit,
	do_events,
	wm_frame_and_exit_check,
	wm_exit_request,
	app_init,
	end_app,
};
}

void app_install_framework_hooks()
{
	ombrel_set_hooks(&g_hooks);
	wm_app_event_filter = app_global_event_handler;
	kalder_set_image_hooks(&g_image_hooks);
	tsynth_set_ui_strings(app_get_string);
	modwin_set_app_hooks(&g_modwin_hooks);
	modwin_register_all();
}

// The framework (base/) drives the window manager and the application through
// a hook table, as it sits below both; this fills the table.
#include "app/framework_hooks.h"
#include "app/app.h"
#include "base/ombrel.h"
#include "wm/wm.h"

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
	return wm_init(c.window_title, c.window_xsize, c.window_ysize, c.window_flags | app_wm_flags(wm), wm);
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
}

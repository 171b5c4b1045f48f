// The lower layers reach the upper ones only through hook tables: the framework
// (base/) drives the window manager and the application, the engine makes its
// pattern-icon atlas as an image of the window manager, asks which MIDI notes
// are shortcuts, tells its window about takes and feeds back undo actions,
// module code shows the application's texts and asks its questions, and module
// windows register for their types. Every hook the application fills is filled
// here; those the engine fills for the synth network stay with the engine.
#include "app/framework_hooks.h"
#include "app/app.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_window.h"
#include "app/project/proj_stack.h"
#include "app/project/sample_preview.h"
#include "app/shell/undo_feedback.h"
#include "app/strings.h"
#include "base/ombrel.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/midi_kbd.h"
#include "engine/patterns.h"
#include "engine/record.h"
#include "modwin/modwin.h"
#include "modwin/sample_editor_window.h"
#include "modwin/sample_file_dialogs.h"
#include "synth/net.h"
#include "synth/strings.h"
#include "wm/image.h"
#include "wm/keymap.h"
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

// Render thread: the keymap's note map is read with one relaxed load.
bool midi_note_bound(int note, int channel, kalder_engine* e)
{
	window* host = e ? e->win : nullptr;
	return host && host->wm && keymap_midi_note_bound(nullptr, note, channel, host->wm) != 0;
}

void engine_window_event(int type, kalder_engine* e)
{
	window* host = e ? e->win : nullptr;
	// An engine closed with its window (a take ends there too) has no one
	// left to tell: the record would be gone before the event came.
	if (!host || !host->wm || (host->flags & (WIN_FLAG_CLOSING | WIN_FLAG_REMOVED))) return;
	send_event_full(host, type, 0, 0, 0, 0, 0, 0, host->wm);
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
	wm_app_event_filter = app_global_event_handler;
	kalder_set_image_hooks(&g_image_hooks);
	tsynth_set_ui_strings(app_get_string);
	modwin_set_app_hooks(&g_modwin_hooks);
	modwin_register_all();
}

void app_install_global_hooks()
{
	// modules reach the MIDI ports through the framework's MIDI client
	tsynth_set_midi_hooks(tsynth_midi_client_hooks());
	kalder_midi_note_bound_hook = midi_note_bound;
	kalder_window_event_hook = engine_window_event;
	kalder_action_gfx_hook = kalder_action_handler_gfx;
	metamodule_edit_hook = kalder_stack_push;
	// The title follows the language of the profile just loaded.
	sample_editor_preview_title = app_get_string(192);
	sample_editor_preview_hook = sample_preview_hook;
	sample_file_dialogs_install();
}

void app_remove_global_hooks()
{
	sample_file_dialogs_remove();
	sample_editor_preview_hook = nullptr;
	metamodule_edit_hook = nullptr;
	kalder_action_gfx_hook = nullptr;
	kalder_window_event_hook = nullptr;
	kalder_midi_note_bound_hook = nullptr;
	tsynth_set_midi_hooks(nullptr);
}

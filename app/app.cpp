// The application shell: process and pass hooks of the framework main.
#include "app/app.h"
#include <cstdio>
#include "app/framework_hooks.h"
#include "app/shell/cmdline.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_window.h"
#include "app/project/project_files.h"
#include "app/project/module_load.h"
#include "app/project/proj_stack.h"
#include "app/strings.h"
#include "app/shell/toolbars.h"
#include "app/shell/undo_feedback.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/oftype.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "base/othread.h"
#include "base/sdl_api.h"
#include "engine/engine.h"
#include "engine/export.h"
#include "engine/project.h"
#include "engine/transport.h"
#include "synth/midi_io.h"
#include "synth/net.h"
#include "wm/dialogs/prefs.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/layout_widgets.h"
#include "wm/wm.h"
#include <cstring>

uint8_t g_app_clear_all_settings;

namespace {

// Profile keys that chose the sound device: dropped when no driver opens, so
// the next start tries the defaults.
const char* const SOUND_KEYS[] = { "audiodriver", "audiodevice", "audiodevice_in", "buffer", "frequency" };

// The sound device of an interactive pass opens on a thread of its own while the
// window device starts: both mostly wait (on the sound server, on the GL driver's
// loading and first compiles), so the main window comes up after the longer of
// the two instead of after both.
struct early_sound
{
	othread th;
	ombrel_sound* ss;   // the stream record plus the pressed-pointer mask behind it
	int result;         // of ombrel_sound_init, read after the join
};
early_sound g_early;

void early_sound_proc(void* user_data)
{
	early_sound* es = (early_sound*)user_data;
	// No window manager yet: wm_init clears its record meanwhile; app_init hands
	// the stream over to it.
	es->result = ombrel_sound_init(es->ss, nullptr, 0, -1, -1, 0);
	// SDL's driver, tried first or as a fallback, left its error text with this
	// thread.
	if (const osdl_api* sdl = osdl_loaded(); sdl && sdl->TLSCleanup) sdl->TLSCleanup();
}

// The stream opened ahead of app_init, or null when none was started; *result
// gets ombrel_sound_init's answer. The caller owns the stream afterwards.
ombrel_sound* take_early_sound(int* result)
{
	if (!g_early.ss) return nullptr;
	othread_destroy(&g_early.th, OTIMEOUT_INFINITE);
	ombrel_sound* ss = g_early.ss;
	*result = g_early.result;
	memset(&g_early, 0, sizeof(g_early));
	return ss;
}

void free_sound(window_manager* wm)
{
	ombrel_sound* ss = wm->sound;
	if (!ss) return;
	ombrel_sound_deinit(ss);
	wm->sound = nullptr;
	omem_free(ss);
}

// -v, -t, -p and the export, after the launch sequence.
void apply_options(const app_cmdline* cl, kalder_window_data* d, window_manager* wm)
{
	kalder_engine* e = d->engine;
	if (!cl->seen || !e || !e->net) return;
	if (cl->volume >= 0) e->net->global_volume = cl->volume * 256 / 100;
	if (cl->line != APP_CMDLINE_NO_LINE) kalder_rewind(cl->line, -1, e);
	if (cl->play) kalder_play(0, 0, -1, e);
	if (cl->file && cl->output) {
		char* out = strcmp(cl->output, ".") == 0 ? kalder_replace_extension(cl->file, ".wav", "app_init")
		                                         : omem_strdup(cl->output);
		if (out) {
			console_progress_last = 0;
			int format = cl->output_format == 1 ? KALDER_EXPORT_FLOAT : KALDER_EXPORT_INT16;
			kalder_export_to_wav(out, format, KALDER_EXPORT_MIX, 0, console_progress, wm, e);
			omem_free(out);
		}
		wm_exit_request(wm);
	}
}

}

int app_global_init()
{
	if (toolbar_widgets_global_init() != 0) return -1;
	app_install_global_hooks();
	if (kalder_global_init() != 0) return -2;
	return 0;
}

int app_global_deinit()
{
	// A pass that ended between the window device's start and app_init.
	app_close_early_sound();
	int r = kalder_global_deinit() != 0 ? -1 : 0;
	app_remove_global_hooks();
	toolbar_widgets_global_deinit();
	return r;
}

void app_open_sound_early(window_manager* wm)
{
	if (g_early.ss || g_app_clear_all_settings) return;
	app_cmdline cl;
	app_parse_cmdline(wm->argc, wm->argv, &cl);
	// "clearall" and a command-line render open no device.
	if (cl.clearall || (cl.seen && cl.file && cl.output)) return;
	ombrel_sound* ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "app_init");
	if (!ss) return;
	g_early.ss = ss;
	g_early.result = -1;
	if (othread_create(&g_early.th, early_sound_proc, &g_early, 0) != 0) {
		// app_init opens it itself.
		memset(&g_early, 0, sizeof(g_early));
		omem_free(ss);
	}
}

void app_close_early_sound()
{
	int r = 0;
	ombrel_sound* ss = take_early_sound(&r);
	if (!ss) return;
	if (r == 0) ombrel_sound_deinit(ss);
	omem_free(ss);
}

int app_init(window_manager* wm)
{
	app_cmdline cl;
	app_parse_cmdline(wm->argc, wm->argv, &cl);
	if (cl.clearall) {
		ofs_remove_support_files(".kalder_");
		oprofile_remove_all_files();
		return -2;
	}
	if (cl.seen && cl.file && cl.output) {
		app_close_early_sound();
		return app_cmdline_render(wm, &cl);
	}

	if (g_app_clear_all_settings) {
		// The settings go before a device is chosen by them.
		app_close_early_sound();
		ofs_remove_support_files(".kalder_");
		oprofile_remove_all_files();
		oprofile_load(nullptr, nullptr);
		// The command line still stands: its "-cfg" overrides outlive the reload.
		for (int i = 1; i + 1 < wm->argc; i++)
			if (wm->argv[i] && strcmp(wm->argv[i], "-cfg") == 0) oprofile_apply_overrides(wm->argv[i + 1], '|', nullptr);
		g_app_clear_all_settings = 0;
	}

	int sound_result = 0;
	ombrel_sound* ss = take_early_sound(&sound_result);
	if (ss) {
		if (sound_result == 0) ss->wm = wm;
	} else {
		// The stream record plus the pressed-pointer mask behind it.
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "app_init");
		if (!ss) return -1;
		wm->sound = ss;
		sound_result = ombrel_sound_init(ss, wm, 0, -1, -1, 0);
	}
	if (sound_result != 0) {
		wm->sound = nullptr;
		omem_free(ss);
		for (const char* k : SOUND_KEYS) oprofile_remove_key(k, nullptr);
		oprofile_save(nullptr);
		// The log says what each driver answered; the user gets one plain line.
		char tried[64] = "";
		for (int d = 0; d < OMBREL_SOUND_DRIVERS; d++) {
			if (d) omem_strcat(tried, sizeof(tried), d + 1 < OMBREL_SOUND_DRIVERS ? ", " : " and ");
			omem_strcat(tried, sizeof(tried), g_sound_driver_names[d]);
		}
		fprintf(stderr,
			"Kalder: no sound device could be opened (tried %s). Start a JACK server, check the ALSA setup, "
			"or choose a driver with -cfg audiodriver=NAME (one of those).\n",
			tried);
		return -1;
	}
	wm->sound = ss;

	if (oprofile_get_int_value("builtin_theme", -1, nullptr) == -1) {
		wm->builtin_theme = 0;
		set_theme_colors(wm);
	}
	app_keymap_init(wm);

	wm->root = new_window("Desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->color1, nullptr,
		desktop_handler, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	window* win = wm->root ? new_window("Kalder", 0, 0, wm->root->xsize, wm->root->ysize, wm->color1, wm->root,
	                                     kalder_handler, wm)
	                       : nullptr;
	if (!win) {
		// No app_deinit follows a failed start: the stream goes here.
		if (wm->root) remove_window(wm->root, wm);
		wm->root = nullptr;
		free_sound(wm);
		return -1;
	}
	set_window_controller(win, CONTROLLER_X1, wm, 0);
	set_window_controller(win, CONTROLLER_Y1, wm, 0);
	set_window_controller(win, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	set_window_controller(win, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);

	kalder_window_data* d = check_kalder_win(win, "app_init");
	if (g_theme_window_reopen) theme_window_open(wm);
	// Windows are born hidden: until the root is shown nothing is laid out, drawn or reachable.
	show_window(wm->root, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);

	if (cl.file) {
		// Only a project load replaces what the launch sequence would load; any
		// other file becomes a module of that project afterwards.
		if (kalder_is_song_format(ofs_get_file_format(cl.file, 0))) {
			if (load_proj_with_name(cl.file, 0, 256, win) == 0 && d) d->from_cmdline = 1;
			kalder_did_finish_launching(win);
		} else {
			kalder_did_finish_launching(win);
			module_load(cl.file, 0, 0, win);
		}
	} else {
		kalder_did_finish_launching(win);
	}
	if (d) apply_options(&cl, d, wm);
	return 0;
}

uint32_t app_wm_flags(window_manager* wm)
{
	app_cmdline cl;
	app_parse_cmdline(wm->argc, wm->argv, &cl);
	return cl.seen && cl.file && cl.output ? WM_FLAG_NOWINDOW : 0;
}

int app_deinit(window_manager* wm)
{
	if (wm->root) remove_window(wm->root, wm);
	wm->root = nullptr;
	free_sound(wm);
	return 0;
}

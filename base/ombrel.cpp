// Framework start-up: the command line the framework owns, the global start-up
// and shut-down of every component in a fixed order, and the passes that run the
// window manager and the application until an exit (or a restart) is requested.
#include "base/ombrel.h"
#include "base/ombox.h"
#include "base/onet.h"
#include "base/ofs.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include "base/othread.h"
#include "base/sound.h"
#include "base/midi.h"
#include "base/sdl_api.h"
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {
// The window manager that SIGINT and SIGTERM send their exit request to.
window_manager* volatile g_signal_target;
// Each function copies this into a local once, so every step of one call uses the same table.
const ombrel_hooks* volatile g_hooks;

ombrel_wm_fields fields_of(window_manager* wm)
{
	ombrel_wm_fields f = {};
	g_hooks->wm_fields(wm, &f);
	return f;
}

// Applies the "-cfg" overrides, runs one pass; returns 0 normal end, 1 failure,
// 2 restart wanted.
int run_pass(window_manager* wm, const char* cfg)
{
	if (cfg) oprofile_apply_overrides(cfg, '|', nullptr);
	olog_message("Ombrel Engine / %s %s\n", __DATE__, __TIME__);
	const ombrel_hooks* h = g_hooks;
	if (!h) return 1;
	ombrel_wm_fields f = fields_of(wm);
	*f.mbox = ombox_new();
	if (!*f.mbox) return 1;
	// The field is cleared before the mailbox is removed, so it never points at a freed mailbox.
	auto end_pass = [wm, h, f]() {
		h->wm_deinit(wm);
		ombox* mb = *f.mbox;
		*f.mbox = nullptr;
		ombox_remove(mb);
	};
	// When wm_init fails, wm_deinit is not called; only the mailbox is removed.
	if (h->wm_init(wm) != 0) {
		ombox* mb = *f.mbox;
		*f.mbox = nullptr;
		ombox_remove(mb);
		return 1;
	}
	if (*f.exit_request) {
		end_pass();
		return 0;
	}
	int r = h->app_init(wm);
	// An app_init result of -2 ends the pass normally without running the loop. Any other nonzero
	// result counts as a failure.
	if (r == -2) {
		end_pass();
		return 0;
	}
	if (r != 0) {
		end_pass();
		return 1;
	}
	do {
		h->wm_do_events(wm);
	} while (h->wm_frame_and_exit_check(wm) == 0);
	h->app_deinit(wm);
	end_pass();
	return *f.restart_request ? 2 : 0;
}
}

void ombrel_set_hooks(const ombrel_hooks* hooks)
{
	g_hooks = hooks;
}

const ombrel_hooks* ombrel_get_hooks()
{
	return g_hooks;
}

bool ombrel_exit_requested(window_manager* wm)
{
	const ombrel_hooks* h = g_hooks;
	if (!wm || !h) return false;
	ombrel_wm_fields f = {};
	h->wm_fields(wm, &f);
	// Read atomically because the signal handler may set it on another thread.
	return __atomic_load_n(f.exit_request, __ATOMIC_RELAXED) != 0;
}

void ombrel_signal_handler(int sig)
{
	const ombrel_hooks* h = g_hooks;
	if ((sig == SIGINT || sig == SIGTERM) && h) {
		h->wm_exit_request(g_signal_target);
		// The signal may land on another thread while the main loop sleeps.
		othread_wake_main();
	}
}

void ombrel_set_signal_target(window_manager* wm)
{
	g_signal_target = wm;
}

// Time, memory and the file system start before the log, which needs them. The profile starts
// before the "denorm" setting is read, and the application starts last.
int ombrel_global_init()
{
	otime_global_init();
	omem_global_init();
	ofs_global_init();
	olog_global_init(g_app_constants.log_file);
	oprofile_global_init();
	othread_global_init();
	onet_global_init();
	const ombrel_hooks* h = g_hooks;
	if (h) h->wm_global_init();
	ombrel_sound_global_init();
	ombrel_midi_global_init();
	denormal_startup(oprofile_get_int_value("denorm", denormal_get_setting(), nullptr));
	if (h) h->app_global_init();
	return 0;
}

int ombrel_global_deinit()
{
	const ombrel_hooks* h = g_hooks;
	if (h) h->app_global_deinit();
	denormal_shutdown();
	ombrel_midi_global_deinit();
	ombrel_sound_global_deinit();
	if (h) h->wm_global_deinit();
	onet_global_deinit();
	othread_global_deinit();
	oprofile_global_deinit();
	ofs_global_deinit();
	// Runs while the log file is still set.
	omem_report();
	olog_global_deinit();
	omem_global_deinit();
	otime_global_deinit();
	if (g_ombrel_sdl_initialized) {
		if (const osdl_api* sdl = osdl_loaded()) sdl->Quit();
		g_ombrel_sdl_initialized = 0;
	}
	return 0;
}

int ombrel_main(window_manager* wm, int global_init)
{
	if (!g_hooks) return 1;
	ombrel_wm_fields f = fields_of(wm);
	int argc = *f.argc;
	char** argv = *f.argv;
	// Help is printed before any component is started.
	if (argc >= 2 && g_app_constants.usage &&
		(!strcmp(argv[1], "/?") || !strcmp(argv[1], "-?") || !strcmp(argv[1], "--help"))) {
		fputs(g_app_constants.usage, stdout);
		fputs("\n", stdout);
		return 0;
	}
	const char* cfg = nullptr;
	// Both "-id" and "-cfg" take the next argument. A flag at the end with no value is skipped,
	// and a later occurrence wins.
	for (int i = 1; i < argc;) {
		const char* a = argv[i];
		if (a[0] == '-' && (!strcmp(a + 1, "id") || !strcmp(a + 1, "cfg"))) {
			if (i + 1 < argc) {
				if (a[1] == 'i') *f.instance = string_to_int(argv[i + 1]);
				else cfg = argv[i + 1];
			}
			i += 2;
		} else
			i++;
	}
	ombrel_set_signal_target(wm);
	if (global_init) ombrel_global_init();
	for (;;) {
		int r = run_pass(wm, cfg);
		// On a restart both request flags are cleared and every component starts again. With
		// global_init 0, only the pass repeats. The "-cfg" overrides are applied again each pass.
		if (r != 2) {
			if (global_init) ombrel_global_deinit();
			return r;
		}
		*f.restart_request = 0;
		*f.exit_request = 0;
		if (global_init) {
			ombrel_global_deinit();
			ombrel_global_init();
		}
	}
}

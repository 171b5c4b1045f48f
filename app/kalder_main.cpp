// Process entry: signals, the one window manager record, the framework.
#include "app/framework_hooks.h"
#include "base/ombrel.h"
#include "wm/wm.h"
#include <csignal>
#include <cstring>

static window_manager g_wm;

int main(int argc, char** argv)
{
	app_install_framework_hooks();
	signal(SIGINT, ombrel_signal_handler);
	signal(SIGTERM, ombrel_signal_handler);
	// Writes to closed pipes and sockets must fail with an error, not end the program.
	signal(SIGPIPE, SIG_IGN);
	// A file-size limit must fail a write with an error the writer reports and
	// cleans up after, not end the program with a half-written temporary file.
	signal(SIGXFSZ, SIG_IGN);
	memset(&g_wm, 0, sizeof(g_wm));
	g_wm.argc = argc;
	g_wm.argv = argv;
	// A pass that could not start (no window manager, no sound for an interactive
	// start) must not look like success to a script.
	if (ombrel_main(&g_wm, 1) != 0) return 1;
	return g_wm.exit_code;
}

/*
 * Starts a private Xvfb on the first display number from 90 to 189 that has no socket and no lock
 * file. It remembers DISPLAY so that stop can restore it. A server counts as up only once its
 * socket exists and the lock file names its own process id. If it exits or never gets that far, it
 * is ended and the next number is tried. The other helpers keep the software GL driver loaded,
 * look for a tool through the shell, and count pending X events.
 */
#include "support/xvfb.h"
#include "base/othread.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <X11/Xlib.h>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string socket_path(int n)
{
	return "/tmp/.X11-unix/X" + std::to_string(n);
}

std::string lock_path(int n)
{
	return "/tmp/.X" + std::to_string(n) + "-lock";
}

// The server that holds display n is ours: its lock file names our child.
bool holds_display(pid_t pid, int n)
{
	// The lock file holds the server's process id as text, and atol skips any leading blanks. A
	// lock that is empty or unreadable never matches.
	std::string lock = read_file(lock_path(n));
	return !lock.empty() && atol(lock.c_str()) == (long)pid;
}
}

bool xvfb_server::start()
{
	const char* d = getenv("DISPLAY");
	had_display = d != nullptr;
	old_display = d ? d : "";
	for (int n = 90; n < 190; n++) {
		if (file_exists(socket_path(n)) || file_exists(lock_path(n))) continue;
		std::string disp = ":" + std::to_string(n);
		// -noreset: a server that resets when its last client leaves refuses
		// the program's connection while it does, when a test's own short
		// connection (a screen read) was the last one.
		std::vector<std::string> args = { "Xvfb", disp, "-nolisten", "tcp", "-noreset", "-screen", "0",
			"1280x1024x24" };
		args.insert(args.end(), extra_args.begin(), extra_args.end());
		// Each number tried gets its own log, so the output of a server that lost its number is
		// kept.
		pid = spawn(args, tmp_path(("xvfb" + std::to_string(n) + ".log").c_str()));
		if (pid < 0) return false;
		bool up = wait_for(
			[&] {
				int status;
				// The child has exited, for example because another process took the number first.
				// Setting pid to -1 ends the wait, and the check below then moves on to the next
				// number.
				if (waitpid(pid, &status, WNOHANG) == pid) {
					pid = -1;
					return true;
				}
				// A socket on its own could belong to another process's server that took the same
				// number; only a lock naming our child proves the display is ours.
				return file_exists(socket_path(n)) && holds_display(pid, n);
			},
			HANG_MS, 10);
		if (up && pid > 0) {
			number = n;
			name = disp;
			setenv("DISPLAY", name.c_str(), 1);
			return true;
		}
		// Also ends a server that was still running when the wait ran out, before the next number
		// is tried.
		end_process(&pid);
	}
	return false;
}

void xvfb_server::stop()
{
	// Without a running server, DISPLAY is left untouched, because start saved it only on the way
	// to setting it.
	if (pid <= 0) return;
	end_process(&pid);
	if (had_display)
		setenv("DISPLAY", old_display.c_str(), 1);
	else
		unsetenv("DISPLAY");
	number = -1;
	name.clear();
}

void keep_gl_driver_loaded()
{
	// Set before the search, so a machine with no driver found is not searched again.
	static bool done;
	if (done) return;
	done = true;
	for (const char* dir : { "/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri", "/usr/lib64/dri",
			 "/usr/lib/dri" }) {
		std::string path = std::string(dir) + "/swrast_dri.so";
		// Returns at the first directory where the library loads. RTLD_NODELETE keeps it mapped
		// even after a later unload by EGL, and the handle is deliberately not kept.
		if (file_exists(path) && dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE)) return;
	}
}

bool have_tool(const char* name)
{
	std::string out;
	// command -v exits with 0 only when the shell finds the name.
	return run_shell(std::string("command -v ") + name, &out) == 0;
}

int x_events_waiting(struct _XDisplay* display, bool round_trip)
{
	if (round_trip) XSync(display, False);
	return XPending(display);
}

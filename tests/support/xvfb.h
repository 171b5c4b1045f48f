// A private X server for the tests of the X11 display device: Xvfb on a free
// display number of 90 or above (never :0, which an unset DISPLAY opens),
// ended by its process id.
#pragma once
#include <string>
#include <vector>
#include <sys/types.h>

struct xvfb_server
{
	pid_t pid = -1;
	int number = -1;
	std::string name;   // ":N"
	// More arguments for the server, set before start (such as
	// "-extension", "MIT-SHM" for a display without shared memory).
	std::vector<std::string> extra_args;

	// Starts `Xvfb :N -nolisten tcp -screen 0 1280x1024x24`, waits for its
	// socket /tmp/.X11-unix/XN and points DISPLAY at it. Another process may
	// take a number at the same moment: a server that cannot keep its number
	// is replaced on the next one. False when none came up.
	bool start();
	// Ends the server and restores DISPLAY as it was before start.
	void stop();
	~xvfb_server() { stop(); }

private:
	bool had_display = false;
	std::string old_display;
};

// The GL driver frees some blocks only through its own globals; once EGL
// unloads it at eglTerminate, the leak checker finds them unreferenced. Kept
// loaded (once per process), its globals still point at them.
void keep_gl_driver_loaded();

// The events of `display` waiting to be read; with `round_trip`, first waits
// until the server has handled every request sent so far, so that every event
// it generated before (also for other clients' requests it had handled, such
// as an ended xdotool's) is among them.
int x_events_waiting(struct _XDisplay* display, bool round_trip);

// True when the shell finds the program `name` (Xvfb, xdotool, ...).
bool have_tool(const char* name);

// The window manager record and its entry points used by the framework.
// The display device, window tree and drawing are not here yet: the window
// manager starts no display and asks the loop to end at once unless the
// application keeps it running.
#pragma once
#include <cstdint>

struct ombox;
struct ombrel_sound;

struct window_manager
{
	int32_t exit_request;
	int32_t restart_request;
	int32_t exit_code;
	ombrel_sound* sound;      // the application's sound stream, set by ombrel_sound_init
	// wm_init clears everything above; these survive it and restarts.
	ombox* mbox;
	int32_t argc;
	char** argv;
	int32_t instance;
	// A frame step the application hangs in while the real loop does not exist;
	// null: the loop reports an exit request at once.
	int (*frame_hook)(window_manager* wm);
	void* frame_hook_data;
};

int wm_global_init();
int wm_global_deinit();
int wm_init(const char* title, int xsize, int ysize, uint32_t flags, window_manager* wm);
void wm_deinit(window_manager* wm);
void wm_do_events(void* scratch, window_manager* wm);
int wm_frame_and_exit_check(window_manager* wm);
int wm_frame(window_manager* wm);
void wm_exit_request(window_manager* wm);

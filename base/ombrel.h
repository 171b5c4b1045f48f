// Framework start-up and shut-down, and the headers most code needs.
#pragma once
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"

struct window_manager;

// Values the application gives the framework.
struct app_constants
{
	const char* window_title;
	int window_xsize;
	int window_ysize;
	uint32_t window_flags;
	const char* app_name;
	const char* log_file;
	const char* const* config_files;   // ends with a null entry
	const char* usage;
};
extern const app_constants g_app_constants;

int ombrel_main(window_manager* wm, int global_init);
int ombrel_global_init();
int ombrel_global_deinit();
void ombrel_signal_handler(int sig);
// The window manager the signal handler asks to exit.
void ombrel_set_signal_target(window_manager* wm);

// Denormal numbers: the profile key "denorm" (0 flush to zero, 1 keep, absent leave
// the processor alone) applied per thread.
void set_denormal_mode();
void denormal_startup(int setting);
void denormal_shutdown();
int denormal_get_setting();
int denormal_get_ftz();   // the calling thread's flush-to-zero bit

// Set by the SDL sound driver when it initialised SDL; the framework shuts SDL
// down at global shut-down.
extern uint8_t g_ombrel_sdl_initialized;

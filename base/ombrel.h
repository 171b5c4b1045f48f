// Framework start-up and shut-down, and the headers most code needs.
#pragma once
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"

struct window_manager;
struct ombox;
struct ombrel_sound;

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

// The fields of the window manager record that the framework drives.
struct ombrel_wm_fields
{
	ombox** mbox;
	ombrel_sound** sound;   // the application's sound stream
	int32_t* argc;
	char*** argv;
	int32_t* instance;        // "-id"
	int32_t* exit_request;    // __atomic access
	int32_t* restart_request;
};

// The window manager and the application live above the framework: they install
// these before the framework starts (app_install_framework_hooks), as the framework
// may not include them. Without them the global start-up covers the framework
// alone and a pass cannot start.
struct ombrel_hooks
{
	// Process-level start-up and shut-down, called in the framework's fixed order.
	int (*wm_global_init)();
	int (*wm_global_deinit)();
	int (*app_global_init)();
	int (*app_global_deinit)();
	void (*wm_fields)(window_manager* wm, ombrel_wm_fields* out);
	// One pass: the window manager started with the application's title, size
	// and flags (0 success), its event loop, the application between the two.
	int (*wm_init)(window_manager* wm);
	void (*wm_deinit)(window_manager* wm);
	void (*wm_do_events)(window_manager* wm);
	int (*wm_frame_and_exit_check)(window_manager* wm);   // 1: exit requested
	void (*wm_exit_request)(window_manager* wm);          // from a signal handler too
	int (*app_init)(window_manager* wm);
	void (*app_deinit)(window_manager* wm);
};
// Null removes them; the record must live as long as it is set.
void ombrel_set_hooks(const ombrel_hooks* hooks);
const ombrel_hooks* ombrel_get_hooks();
// The window manager's exit request (any thread); false for a null one or
// without the hooks.
bool ombrel_exit_requested(window_manager* wm);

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

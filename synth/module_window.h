// A module type's window lives above the window manager, in its own file; at
// start-up it registers here for the type's handler, and the module's sound side
// reaches it only through these calls. Without a registered window (the sound
// core alone, a test, a command-line render) the calls do nothing and the
// module runs without one.
//
// Registration happens on the main thread before any network is made; the
// calls come from the main thread, as module windows live there.
#pragma once
#include "synth/net.h"

struct tsynth_module_window
{
	// At TSYNTH_CMD_INIT and TSYNTH_CMD_CLOSE of a module of the type; may be null.
	void (*open)(int mod_num, void* mod_data, tsynth_net* net);
	void (*close)(int mod_num, void* mod_data, tsynth_net* net);
	// Anything else the module tells its window, by codes of the type's own.
	void (*notify)(int mod_num, int what, int arg, void* mod_data, tsynth_net* net);
};

// `type` is the module type's handler; a null window removes the registration.
// Returns 0, or -1 when the table is full.
int tsynth_register_module_window(tsynth_handler type, const tsynth_module_window* w);
// The window registered for `type`, or null.
const tsynth_module_window* tsynth_module_window_of(tsynth_handler type);

void tsynth_module_window_open(tsynth_handler type, int mod_num, void* mod_data, tsynth_net* net);
void tsynth_module_window_close(tsynth_handler type, int mod_num, void* mod_data, tsynth_net* net);
void tsynth_module_window_notify(tsynth_handler type, int mod_num, int what, int arg, void* mod_data,
	tsynth_net* net);

// The Sampler's hosted effect on the engine side: the nested-engine services the
// Sampler reaches through its hooks, and the decisions of the effect selector
// (choose a type, load, save, delete, send a controller value). Each decision
// runs on the main thread and holds the Sampler's module mutex, so the render
// (which only tries it) skips the Sampler while its inner modules change.
#pragma once
#include "synth/net.h"

// Installs the hooks; kalder_global_init calls it.
void sampler_effect_install_hooks();
// Fills the effect with SAMPLER_EFFECT_COPIES modules of kalder_effect_handlers[type],
// creating the wrapper when there is none. 0, or -1 (no Sampler, bad index, no memory).
int sampler_effect_choose(int mod_num, tsynth_net* net, int type);
// The same with copies of the module file at `path`.
int sampler_effect_load_file(int mod_num, tsynth_net* net, const char* path);
// Inner module 1 as a module file at `path`: the writer's result, or -1 without
// an inner module or when the file cannot be made.
int sampler_effect_save_file(int mod_num, tsynth_net* net, const char* path);
// Removes the wrapper. 0, or -1 when there was none.
int sampler_effect_delete(int mod_num, tsynth_net* net);
// Sends controller ctl_num with `value` (counted from the controller's minimum)
// to every inner module. 0, or -1 without an inner module.
int sampler_effect_send_value(int mod_num, tsynth_net* net, int ctl_num, int value);

// Handlers of the module types, one source file per type in synth/modules/.
// The engine's module type table refers to them by these names.
#pragma once
#include "synth/net.h"

int64_t tsynth_analog_generator(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_generator(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_amplifier(int mod_num, tsynth_event* ev, tsynth_net* net);

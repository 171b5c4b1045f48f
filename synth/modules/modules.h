// Handlers of the module types, one source file per type in synth/modules/.
// The engine's module type table refers to them by these names.
#pragma once
#include "synth/net.h"

int64_t tsynth_analog_generator(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_generator(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_amplifier(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_dc_blocker(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_eq(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_distortion(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_lfo(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_filter(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_filter2(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_vocal_filter(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_kicker(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_input(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_drumsynth(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_fm(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_sampler(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_fm2(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_adsr(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_feedback(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_glide(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_velocity2ctl(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_pitch2ctl(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_ctl2note(int mod_num, tsynth_event* ev, tsynth_net* net);

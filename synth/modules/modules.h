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
int64_t tsynth_delay(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_echo(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_reverb(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_compressor(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_flanger(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_vibrato(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_modulator(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_multictl(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_vplayer(int mod_num, tsynth_event* ev, tsynth_net* net);
// Puts the file at `path` into the Vorbis player's chunk 0 under its mutex; 0 or -1.
int vplayer_load_file(int mod_num, const char* path, tsynth_net* net);
int64_t vplayer_total_frames(int mod_num, tsynth_net* net);
void vplayer_find_base(int mod_num, tsynth_net* net);
int64_t tsynth_spectravoice(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_fft(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_waveshaper(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_sound2ctl(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_gpio(int mod_num, tsynth_event* ev, tsynth_net* net);
// GPIO's sysfs folder ("/sys/class/gpio"; tests point it at a tree of their
// own), and one round of its service (pins taken and released, levels written
// and read) run on the calling thread.
void tsynth_gpio_set_sysfs_root(const char* path);
void tsynth_gpio_sync();
int64_t tsynth_multisynth(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_loop(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_pitch_shifter(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_pitch_detector(int mod_num, tsynth_event* ev, tsynth_net* net);

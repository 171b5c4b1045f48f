// The module type table: the order of the module menu, and the handler that a
// project's type name resolves to. Slots 0, 11 and 31 separate the groups
// (synthesizers, effects, control modules) and hold no type.
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "synth/modules/modules.h"

tsynth_handler kalder_module_types[KALDER_MODULE_TYPES] = {
	nullptr,
	tsynth_analog_generator, tsynth_drumsynth, tsynth_fm, tsynth_fm2, tsynth_generator, tsynth_input, tsynth_kicker, tsynth_vplayer, tsynth_sampler,
	tsynth_spectravoice,
	nullptr,
	tsynth_amplifier, tsynth_compressor, tsynth_dc_blocker, tsynth_delay, tsynth_distortion, tsynth_echo, tsynth_eq, tsynth_fft,
	tsynth_filter, tsynth_filter2, tsynth_flanger, tsynth_lfo, tsynth_loop, tsynth_modulator, tsynth_pitch_shifter, tsynth_reverb,
	tsynth_vocal_filter, tsynth_vibrato, tsynth_waveshaper,
	nullptr,
	tsynth_adsr, tsynth_ctl2note, tsynth_feedback, tsynth_glide, tsynth_gpio, tsynth_metamodule, tsynth_multictl, tsynth_multisynth,
	tsynth_pitch2ctl, tsynth_pitch_detector, tsynth_sound2ctl, tsynth_velocity2ctl,
};

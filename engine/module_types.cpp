// The module type table: the order of the module menu, and the handler that a
// project's type name resolves to.
//
// A type whose module is not part of the program yet is a stand-in: it answers
// the type queries with the real type name (so projects that use it load and
// save it under its own name, with its data chunks), takes every event and
// renders nothing, so the network outputs silence for it. Replace a stand-in by
// the real handler when the module type arrives.
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "synth/modules/modules.h"

namespace {

const char* const g_type_names[KALDER_MODULE_TYPES] = {
	nullptr,
	"Analog generator", "DrumSynth", "FM", "RUR", "Generator", "Input", "Kicker", "Vorbis player", "Sampler",
	"SpectraVoice",
	nullptr,
	"Amplifier", "Compressor", "DC Blocker", "Delay", "Distortion", "Echo", "EQ", "FFT", "Filter", "Filter Pro",
	"Flanger", "LFO", "Loop", "Modulator", "Pitch shifter", "Reverb", "Vocal filter", "Vibrato", "WaveShaper",
	nullptr,
	"ADSR", "Ctl2Note", "Feedback", "Glide", "GPIO", "MetaModule", "MultiCtl", "MultiSynth", "Pitch2Ctl",
	"Pitch Detector", "Sound2Ctl", "Velocity2Ctl",
};

int64_t standin_common(int slot, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t)g_type_names[slot];
	case TSYNTH_CMD_GET_INFO: return (int64_t)(intptr_t)"This module type is not available in this build.";
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t)"#808080";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS:
		// The group decides how the editors and the effect list treat the type.
		if (slot < 11) return TSYNTH_FLAG_GENERATOR;
		if (slot < 31) return TSYNTH_FLAG_EFFECT;
		return 0;
	case TSYNTH_CMD_RENDER: return TSYNTH_RENDER_NOTHING;
	default: return 0;
	}
}

template <int SLOT> int64_t standin(int, tsynth_event* ev, tsynth_net* net)
{
	return standin_common(SLOT, ev, net);
}

}

tsynth_handler kalder_module_types[KALDER_MODULE_TYPES] = {
	nullptr,
	tsynth_analog_generator, tsynth_drumsynth, tsynth_fm, tsynth_fm2, tsynth_generator, tsynth_input, tsynth_kicker, tsynth_vplayer, tsynth_sampler,
	tsynth_spectravoice,
	nullptr,
	tsynth_amplifier, tsynth_compressor, tsynth_dc_blocker, tsynth_delay, tsynth_distortion, tsynth_echo, tsynth_eq, tsynth_fft,
	tsynth_filter, tsynth_filter2, tsynth_flanger, tsynth_lfo, standin<24>, tsynth_modulator, standin<26>, tsynth_reverb,
	tsynth_vocal_filter, tsynth_vibrato, tsynth_waveshaper,
	nullptr,
	tsynth_adsr, tsynth_ctl2note, tsynth_feedback, tsynth_glide, tsynth_gpio, tsynth_metamodule, tsynth_multictl, tsynth_multisynth,
	tsynth_pitch2ctl, standin<41>, tsynth_sound2ctl, tsynth_velocity2ctl,
};

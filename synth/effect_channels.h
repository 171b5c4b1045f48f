// Channel counts of an effect whose Channels or Mode controller chooses mono or
// stereo: inputs and outputs both follow the choice at the start of a render.
#pragma once
#include "synth/net.h"

// Sets each count to `chans` only when it differs: setting a count also clears
// the buffers of the channels above it.
inline void tsynth_effect_channels(int chans, int mod_num, tsynth_net* net)
{
	if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
}

// One half period of a sine scaled to 0..255 (entries 127 and 128 are the peak):
// shapes the engine's vibrato and metronome click, several modules' oscillators
// and the pulsing of a waiting dialog, so it lives below all of them.
#pragma once
#include <cstdint>

extern const uint8_t half_sine_table[256];

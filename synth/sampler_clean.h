// Sample data read from a project or a raw file made safe to play.
#pragma once
#include <cstdint>

// NaN and infinite float samples, which would poison every later sum of the
// render (a reverb spreads them through the whole mix), become silence.
// `bytes` need not be a multiple of 4; the data need not be aligned.
void sampler_clean_floats(uint8_t* data, uint64_t bytes);

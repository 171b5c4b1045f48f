// Sample data read from a project or a raw file made safe to play.
#pragma once
#include <cstdint>

// Float samples beyond this are held to it where they are loaded and where
// they are played: a value near the float's limit overflows to infinity in the
// first sum of the render, and the effects after it turn that into NaN.
#define SAMPLER_FLOAT_LIMIT 8.0f

// NaN and infinite float samples, which would poison every later sum of the
// render (a reverb spreads them through the whole mix), become silence; huge
// finite ones are held to SAMPLER_FLOAT_LIMIT.
// `bytes` need not be a multiple of 4; the data need not be aligned.
void sampler_clean_floats(uint8_t* data, uint64_t bytes);

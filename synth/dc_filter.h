// The shared DC filter: a one-pole high-pass at about 5 Hz that removes a
// constant offset from up to two channels, with a one-second silence tail.
// Modules embed the record in their data block and drive it through the three
// operations; it allocates nothing.
#pragma once
#include <cstdint>

struct dc_filter
{
	float r;               // pole, 1 - 10 pi / rate
	float x1[2];           // previous input per channel
	float y1[2];           // previous output per channel
	int32_t silent[2];     // frames produced without input since the last input
	int32_t silent_limit;  // one second of frames
};

void dc_filter_init(dc_filter* f, int rate);
// Back to the silent state: no memory, tail used up.
void dc_filter_reset(dc_filter* f);
// Filters n samples of `channel` (0 or 1) from `in` into `out`; a null `in`
// is silent input, which rings out for one second. 0: n samples written, 1:
// nothing written (the tail has run out).
int dc_filter_process(dc_filter* f, int channel, const float* in, float* out, int n);

// One-pole DC blocker: y = x - x1 + R y1, R = 1 - 2 pi 5 / rate.
#include "synth/dc_filter.h"
#include <cmath>

void dc_filter_init(dc_filter* f, int rate)
{
	if (rate < 1) rate = 1;
	// pi * 10 in double, the quotient by the rate in float.
	f->r = 1.0f - (float)(M_PI * 10.0) / (float)rate;
	f->silent_limit = rate;
	dc_filter_reset(f);
}

void dc_filter_reset(dc_filter* f)
{
	for (int ch = 0; ch < 2; ch++) {
		f->x1[ch] = 0;
		f->y1[ch] = 0;
		f->silent[ch] = f->silent_limit;
	}
}

int dc_filter_process(dc_filter* f, int channel, const float* in, float* out, int n)
{
	if (channel < 0 || channel > 1 || n <= 0) return 1;
	const float r = f->r;
	float x1 = f->x1[channel], y1 = f->y1[channel];
	if (in) {
		f->silent[channel] = 0;
		for (int i = 0; i < n; i++) {
			const float x = in[i];
			const float y = x - x1 + r * y1;
			x1 = x;
			y1 = y;
			out[i] = y;
		}
	} else {
		if (f->silent[channel] >= f->silent_limit) return 1;
		f->silent[channel] += n;
		float y = r * y1 - x1;
		out[0] = y;
		for (int i = 1; i < n; i++) {
			y = r * y;
			out[i] = y;
		}
		x1 = 0;
		y1 = y;
	}
	f->x1[channel] = x1;
	f->y1[channel] = y1;
	return 0;
}

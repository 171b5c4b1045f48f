// The control-rate step clock shared by Glide and MultiCtl.
#include "synth/ctl_steps.h"

int32_t tsynth_step_length(int rate, int per_second)
{
	if (per_second <= 0) return 1;
	int64_t len = (int64_t)rate * 256 / per_second;
	if (len < 1) return 1;
	return len > INT32_MAX ? INT32_MAX : (int32_t)len;
}

tsynth_step_walk tsynth_step_begin(int32_t* phase, int32_t length, int offset, int frames)
{
	tsynth_step_walk w;
	w.phase = phase;
	w.length = length < 1 ? 1 : length;
	w.offset = offset;
	w.frames = frames < 0 ? 0 : frames;
	w.walked = 0;
	if (*phase < 0) *phase = 0;
	return w;
}

bool tsynth_step_next(tsynth_step_walk* w, int* at)
{
	while (w->walked < w->frames) {
		int left = w->frames - w->walked;
		// Frames up to the end of the running step; at least one, so that a phase
		// left beyond a step that has just become shorter ends it at once.
		int64_t d = (int64_t)w->length - *w->phase;
		int64_t k = d > 0 ? (d + 255) / 256 : 1;
		if (k > left) k = left;
		w->walked += (int)k;
		int64_t p = *w->phase + k * 256;
		if (p >= w->length) {
			*w->phase = (int32_t)(p % w->length);
			*at = w->offset + w->walked - 1;
			return true;
		}
		*w->phase = (int32_t)p;
	}
	return false;
}

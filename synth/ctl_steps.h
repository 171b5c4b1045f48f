// The control-rate clock of the modules that send a stream of controller or
// pitch events while they move toward a value (Glide, MultiCtl): a step every
// `length` / 256 frames, kept in a phase that runs on across render calls.
//
// Units: phase and length in 1/256 frames; length >= 1.
#pragma once
#include <cstdint>

// max(1, rate * 256 / per_second); 1 when per_second is 0 or less.
int32_t tsynth_step_length(int rate, int per_second);

// One render call's walk over its frames.
struct tsynth_step_walk
{
	int32_t* phase;   // the module's phase, 0 <= phase (< length after a step)
	int32_t length;
	int offset;       // the call's first frame
	int frames;       // the call's frame count
	int walked;       // frames walked so far
};

tsynth_step_walk tsynth_step_begin(int32_t* phase, int32_t length, int offset, int frames);
// Walks on to the next step that completes within the call: true with *at = its
// frame (offset + frames walked - 1); false when the frames are used up (the
// phase then holds the part of a step walked).
bool tsynth_step_next(tsynth_step_walk* w, int* at);

// The two float lines of a module (left and right of a delay, an echo, a loop)
// grown against the project's memory budget (synth/load_budget.h) and given
// back when they go.
#pragma once
#include <cstdint>

// Lines of `want` frames for a pair now `have` frames long. With `resize` the
// blocks in `lines` are resized in place, keeping what they hold; otherwise
// `lines` (empty) gets new zero-filled blocks. The growth is added to *charged
// (atomic: a worker thread may grow the lines). False when the budget refuses
// (it logs that itself, once per load) or memory ran out: then the charge is
// given back, `failure` is logged once through *logged, new blocks are freed
// and resized ones keep at least `have` frames.
bool tsynth_lines_grow(float* lines[2], bool resize, int64_t have, int64_t want, int64_t* charged, uint8_t* logged,
	const char* failure);
// Gives back all *charged holds, when the lines are freed.
void tsynth_lines_uncharge(int64_t* charged);

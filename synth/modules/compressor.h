// The Compressor module's data record, shared by its handler (synth/modules/compressor.cpp)
// and its window (modwin/compressor_window.cpp).
#pragma once
#include "synth/net.h"

struct window_manager;

#define COMP_RING 512        // look-ahead frames (power of two)
#define COMP_HISTORY 2048

struct compressor_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..512, 256 = unity
	int32_t threshold;   // 0..512, 256 = 1.0
	int32_t slope;       // 0..200 %
	int32_t attack;      // ms
	int32_t release;     // ms
	int32_t mode;
	int32_t sidechain;   // 1-based input link, 0 none
	int32_t new_law;
	int32_t counter;     // 1/256 frames since the last control step
	int32_t period;      // one millisecond in 1/256 frames
	float peak;
	float square_sum;
	int32_t square_count;
	float gain_state;    // new law: smoothed gain; old law: smoothed level
	float out_gain;
	float gain_step;     // per frame
	float* ring[2];
	int32_t ring_pos;    // 0..COMP_RING-1
	uint8_t level_hist[COMP_HISTORY];   // 128 = 1.0, capped at 255
	uint8_t gain_hist[COMP_HISTORY];
	int32_t hist_pos;
	int32_t hist_acc;    // frames not yet turned into history entries
	uint8_t idle;
	uint8_t changed;
	float thr;           // threshold as a level
	uint8_t thr_zero;    // the threshold was 0
	float slope_f;
	float attack_c, release_c;   // one-pole coefficients per control step or frame
	window_manager* wm;  // null: no user interface
};

// The Filter Pro module's data record, shared by its handler (synth/modules/filter_pro.cpp)
// and its window (modwin/filter_pro_window.cpp).
#pragma once
#include "synth/filter2.h"
#include "synth/net.h"

struct window_manager;

#define FP_MAX_FREQ 22000
struct filter_pro_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..32768
	int32_t type;        // FILTER2_ type
	int32_t freq;        // Hz
	int32_t finetune;    // Hz/1000, 1000 = none
	int32_t freq_scale;  // percent
	int32_t exp_freq;
	int32_t q;           // 16384 = Q 1
	int32_t gain;        // 16384 = 0 dB
	int32_t rolloff;     // sections - 1
	int32_t response;    // 0..1000
	int32_t mode;        // stereo, mono, stereo + smoothing, mono + smoothing
	int32_t mix;         // 0..32768
	int32_t lfo_freq;
	int32_t lfo_amp;     // 0..32768
	int32_t lfo_wave;    // sin, saw, saw2, square, random
	int32_t set_phase;   // 0..256 = one period
	int32_t lfo_unit;    // Hz*0.02, ms, Hz, tick, line, line/2, line/3
	filter2* flt;
	int32_t acc;         // 1/256 frames since the last control step
	uint8_t no_xfade;
	// 64 bits: tick and line periods (tick length x 512) pass 2^31 at slow tempos.
	int64_t phase;
	int32_t rnd_value;   // 0..511
	int32_t rnd_index;
	const uint8_t* hsin;
	float s_freq, s_q, s_gain, s_volume, s_mix;   // smoothed values in use
	uint8_t idle;
	int32_t silent;      // frames of silent input
	int32_t silent_limit;
	int32_t tick_len;    // frames per tick x 256
	uint8_t tpl;
	window_manager* wm;  // null: no user interface
};

// The cut-off without the LFO, Hz.
inline float filter_pro_base_freq(const filter_pro_data* d)
{
	float f = (float)d->freq + (float)(d->finetune - 1000) / 1000.0f;
	if (d->exp_freq) f = f * f / (float)FP_MAX_FREQ;
	return (float)d->freq_scale / 100.0f * f;
}

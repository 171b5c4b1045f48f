// The WaveShaper module's data record, shared by its handler (synth/modules/waveshaper.cpp)
// and its window (modwin/waveshaper_window.cpp).
#pragma once
#include "synth/dc_filter.h"
#include "synth/net.h"

struct window_manager;

struct waveshaper_data
{
	// Controller values, in controller order.
	int32_t input_volume;    // 0..512, 256 = unity
	int32_t mix;             // 0..256: 0 dry, 256 wet
	int32_t output_volume;   // 0..512, 256 = unity
	int32_t symmetric;       // 0/1
	int32_t mode;            // MODE_
	int32_t dc_blocker;      // 0/1

	uint16_t* curve;         // chunk 0, 256 entries; null before setup
	dc_filter dc;
	int32_t silent;          // frames rendered since the input became silent
	int32_t silent_limit;    // one second
	window_manager* wm;      // null: no user interface
};

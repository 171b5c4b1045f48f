// The Sound2Ctl module's data record, shared by its handler (synth/modules/sound2ctl.cpp)
// and its window (modwin/sound2ctl_window.cpp).
#pragma once
#include "synth/net.h"

struct window_manager;

#define S2C_NONE 0x10000u              // last sent value: nothing sent since the reset
#define S2C_REC_SOURCE 3               // record source of the engine's takes
#define S2C_REC_CTL 28                 // code byte: source * 8 + kind (controller)
#define S2C_CHANGED_ONLY_VERSION 0x01090000   // projects from here on start with "Send only changed values"
#define S2C_CTL_RECORD 126             // hidden controllers of the options
#define S2C_CTL_CHANGED_ONLY 125

struct sound2ctl_options   // chunk 0
{
	uint8_t record;         // 0/1
	uint8_t changed_only;   // 0/1
};

struct sound2ctl_data
{
	// Controller values, in controller order.
	int32_t rate;          // values per second
	int32_t stereo;        // 0 mono, 1 the mean of both channels
	int32_t absolute;      // 0/1
	int32_t gain;          // 256 = 1.0
	int32_t smooth;        // 0..256: share of the last value kept, 1/256
	int32_t hq;            // 0: one sample per period; 1: the period's mean
	int32_t out_min;       // 0..32768
	int32_t out_max;
	int32_t out_ctl;       // target controller + 1; 0 = off

	int32_t phase;         // 1/256 frames into the running period
	float sum;             // HQ: sum of the period; LQ: its first sample
	int32_t count;         // frames summed
	uint8_t new_period;    // 1: the next frame starts a period
	tsynth_event ev;       // the event being sent
	uint32_t last;         // last value sent, S2C_NONE none
	int32_t silence;       // frames since the input went silent
	int32_t silence_limit; // frames: two seconds
	sound2ctl_options* options;
	window_manager* wm;    // null: no user interface
};
static_assert(sizeof(sound2ctl_data) == 112, "Sound2Ctl data block");

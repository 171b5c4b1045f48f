// The ADSR module's data record, shared by its handler (synth/modules/adsr.cpp)
// and its window (modwin/adsr_window.cpp).
#pragma once
#include "synth/envelope.h"

struct window_manager;

#define ADSR_HELD 16
struct adsr_data
{
	// Controller values, in controller order.
	int32_t volume;          // 0..32768
	int32_t attack;          // ms
	int32_t decay;           // ms
	int32_t sustain;         // 0..32768
	int32_t release;         // ms
	int32_t attack_curve;    // ENV_CURVE_
	int32_t decay_curve;
	int32_t release_curve;
	int32_t sustain_mode;    // 0 off, 1 on, 2 repeat
	int32_t pedal;
	int32_t state;           // 0 stop, 1 start
	int32_t on_note_on;      // 0 nothing, 1 start on first note, 2 start
	int32_t on_note_off;     // 0 nothing, 1 stop on last note, 2 stop
	int32_t mode;            // 0 generator, 1 modulator mono, 2 modulator stereo
	int32_t smooth;          // ENV_SMOOTH_

	tsynth_envelope env;
	int32_t held[ADSR_HELD];   // note ids, -1 = free
	int32_t held_num;
	uint32_t changed;          // ADSR_CHANGED_ bits
	window_manager* wm;        // null: no user interface
};

// The Generator module's data record, shared by its handler (synth/modules/generator.cpp)
// and its window (modwin/generator_window.cpp).
#pragma once
#include "synth/net.h"
#include "synth/drawn_wave.h"

struct window_manager;

#define GENERATOR_VOICES 16
#define GENERATOR_CTLS 10
#define GENERATOR_WAVE_LEN TSYNTH_DRAWN_WAVE_LEN
#define GENERATOR_FULL_LEVEL 0x40000000u
#define GENERATOR_ALT_SAW_CTL 152   // set-controller number that switches the saw to the staircase

struct generator_voice
{
	uint8_t playing;
	int32_t note_id;    // -1 = none
	int32_t velocity;   // 0..256
	uint32_t phase;     // wraps; see the waveform periods below
	uint32_t step;      // phase units per frame
	uint32_t level;     // 0..GENERATOR_FULL_LEVEL
	int32_t gate;       // non-zero while the note is held
	int32_t waveform;   // 0..8
	int32_t panning;    // 0..256, 128 = centre
};

struct generator_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..256
	int32_t waveform;    // 0..8
	int32_t panning;     // 0..256, 128 = centre
	int32_t attack;      // 0..512 s/256
	int32_t release;     // 0..512 s/256
	int32_t polyphony;   // 1..16
	int32_t mode;        // 0 stereo, 1 mono
	int32_t sustain;     // 0/1
	int32_t fm;          // 0..256, depth of the input's frequency modulation
	int32_t duty;        // 0..1022

	generator_voice voices[GENERATOR_VOICES];
	uint8_t idle;
	const int8_t* noise_table;
	int8_t wave[GENERATOR_WAVE_LEN];
	uint8_t wave_changed;
	int32_t next_voice;
	uint8_t alt_saw;   // set for good by controller 152 (not saved)
	const uint32_t* freq_table;
	const uint8_t* half_sine;   // for the window's preview
	window_manager* wm;
};

enum { G_TRIANGLE, G_SAW, G_SQUARE, G_NOISE, G_DRAWN, G_SIN, G_HSIN, G_ASIN, G_PSIN, G_WAVEFORMS };

// The DrumSynth module's data record, shared by its handler (synth/modules/drumsynth.cpp)
// and its window (modwin/drumsynth_window.cpp).
#pragma once
#include "synth/mixer.h"
#include "synth/net.h"
#include "synth/resampler.h"

struct window_manager;

#define DRUMSYNTH_VOICES 8
#define DRUMSYNTH_CTLS 15
#define DRUMSYNTH_RATE 44100
#define DRUMSYNTH_NOISE_MUL 328753u     // stirs a voice's noise state at note-on and clean
#define DRUMSYNTH_OLD_NOTES 0x01070000  // project version whose events give the note itself

// One part of a voice (the tone or the noise): two value curves over four
// points, both in 1/32768 of a point unit.
struct drumsynth_env
{
	int32_t p1[4];     // frequency (tone) or cutoff (noise) points
	int32_t p2[4];     // amplitude points, 32768 = full
	int32_t t[4];      // frames at 44100 Hz from the note-on
	int32_t stage;     // -1 before the first frame, then 0..2
	int32_t count;     // frames left in the stage
	int32_t v1, s1;    // current value and step per frame of p1, times 32768
	int32_t v2, s2;    // same for p2
};

struct drumsynth_voice
{
	uint8_t playing;
	uint8_t tone_active;    // bass drum: the resonator
	uint8_t noise_active;   // hi-hat, snare: the noise generator
	uint8_t kind;           // 0 bass drum, 1 hi-hat, 2 snare (selects the panning)
	int32_t note_id;        // -1 = none
	int32_t velocity;       // 0..512 (note velocity times the kind's volume)
	int32_t res_x, res_y;   // resonator quadrature state
	drumsynth_env tone;
	int32_t damping;        // filter damping, 32768 = 1.0
	int32_t filter_mode;    // 0 band-pass, 1 high-pass, 8 none
	int32_t noise_variant;  // 0 standard, 1 low-bit generator
	int32_t band, low;      // filter state
	drumsynth_env noise;
	uint32_t noise_state;
	int32_t diff_passes;    // 0..2
	float diff_state[4];
	voice_mix_state mix;
	int32_t local_panning;  // 0..256 (511 at most from a local controller)
};

struct drumsynth_data
{
	// Controller values in storage order; registration order differs (the
	// kinds' pannings are registered last).
	int32_t volume;          // 0..512
	int32_t panning;         // 0..256
	int32_t polyphony;       // 1..8
	int32_t bass_volume;     // 0..512
	int32_t bass_power;      // 0..256
	int32_t bass_tone;       // 0..256
	int32_t bass_length;     // 0..256
	int32_t bass_panning;    // 0..256
	int32_t hihat_volume;
	int32_t hihat_length;
	int32_t hihat_panning;
	int32_t snare_volume;
	int32_t snare_tone;
	int32_t snare_length;
	int32_t snare_panning;

	drumsynth_voice voices[DRUMSYNTH_VOICES];
	uint8_t idle;
	int32_t next_voice;
	tsynth_resampler* rs;    // null at a network rate of 44100
	float coefs[2];          // mixer smoothing at 44100 Hz: 1 - q, q
	window_manager* wm;      // null: no window
};

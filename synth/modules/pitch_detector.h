// The Pitch Detector module's data record, shared by its handler (synth/modules/pitch_detector.cpp)
// and its window (modwin/pitch_detector_window.cpp).
#pragma once
#include "synth/net.h"
#include "synth/resampler.h"

struct window_manager;

#define PD_ID 0xFFFC0000u          // | module number: the note id of its own (bits 18..31)
#define PD_REC_SOURCE 5            // record source of the engine's takes
#define PD_REC_NOTE_OFF 41         // code bytes: source * 8 + kind
#define PD_REC_NOTE_ON 42
#define PD_REC_CHANGE 43           // pitch or velocity
#define PD_MAX_N 4096              // analysis frames of the longest buffer
#define PD_STAGES 4                // low-pass stages at 48 dB
#define PD_HISTORY 16
#define PD_MIN_HOP_DIV 32          // analyses per buffer length at most
#define PD_NO_PITCH INT32_MIN      // shown pitch: nothing shown yet

struct pd_result
{
	float period;   // analysis frames, 0 = none
	float score;    // d'(t) at the period
	uint32_t time;  // network frames
};

struct pd_texts
{
	int32_t pitch;   // the shown pitch, 1/256 semitone above C0
	char note[8];
	char freq[16];
	char status[32];
};

struct pitch_detector_data
{
	// Controller values, in controller order.
	int32_t algorithm;    // 0 zero crossing, 1 autocorrelation, 2 cepstrum
	int32_t threshold;    // 1/10000 of full scale
	int32_t gain;         // velocity = (gain + 1) x level
	int32_t microtones;   // 0: whole semitones
	int32_t finetune;     // 0..512, 256 = none, 1/256 semitone
	int32_t lp_freq;      // Hz, 0 = off
	int32_t lp_rolloff;   // stages - 1
	int32_t rate_opt;     // 12000, 24000, 44100
	int32_t buf_opt;      // N = 256 << buf_opt at 44100
	int32_t overlap;      // %
	int32_t sensitivity;  // absolute threshold, 1/100
	int32_t record;       // 0/1

	// Zero crossing.
	float prev;
	float rest;           // the part of a frame after the last crossing
	int32_t since;        // frames since the last upward crossing
	float peak;
	int32_t crossings;
	int32_t longest;      // frames: slower signals have no pitch

	// Analysis of algorithms 1 and 2.
	int32_t rate;         // analysis rate
	int32_t n;            // buffer size, analysis frames; 0 = not set up
	int32_t span;         // the buffer's length in network frames
	int32_t hop;
	float* buf;
	int32_t fill;
	float* energy;        // n / 2
	float* work[4];       // FFT real and imaginary parts, n each
	float* window;
	float* rs_out;        // one piece at the analysis rate
	int32_t rs_out_size;  // floats of rs_out
	int32_t capacity;     // floats of buf, work and window
	tsynth_resampler* rs;
	float period;
	pd_result history[PD_HISTORY];
	int32_t history_count;

	float lp_b[PD_STAGES], lp_l[PD_STAGES];
	int32_t playing;
	int32_t pitch;        // of the sounding note, 1/256 semitone, higher = higher
	int32_t velocity;     // 0..256
	uint32_t frames;      // network frames rendered
	int32_t shown_pitch;
	tsynth_event ev;      // the event being sent
	pd_texts texts[2];    // the shown one and the one being written
	int32_t shown_text;
	int32_t rec_track;    // first record track of this module in the take
	int32_t rec_take;     // the take it belongs to, -1 none
	window_manager* wm;   // null: no user interface
};

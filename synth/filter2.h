// The double-precision IIR filter core of the Filter Pro module: a cascade
// of up to four identical second-order sections designed with the Audio EQ
// Cookbook formulas, or of one-pole sections (6 dB per section). A parameter
// change can run the previous coefficient set with its own states beside the
// new one for a while and crossfade from the old output to the new, so sweeps
// and jumps stay free of clicks. Coefficients are recomputed only when a
// parameter really changed; processing runs in 256-frame blocks of doubles.
#pragma once
#include <cstdint>

// Filter types (bits 0-4 of the type word), in the order of the module's list.
enum {
	FILTER2_LP, FILTER2_HP, FILTER2_BP_SKIRT, FILTER2_BP_PEAK, FILTER2_NOTCH, FILTER2_ALLPASS, FILTER2_PEAKING,
	FILTER2_LOW_SHELF, FILTER2_HIGH_SHELF, FILTER2_LP6, FILTER2_HP6
};
// Type word: bits 0-4 type; bits 5-6 Q meaning (0 Q, 1 bandwidth in octaves,
// 2 shelf slope); bits 7-10 number of sections (0 none, at most 4); bit 11
// crossfade on every parameter change.
#define FILTER2_TYPE_MASK 0x1F
#define FILTER2_QMODE_SHIFT 5
#define FILTER2_SECTIONS_SHIFT 7
#define FILTER2_XFADE_ALWAYS (1 << 11)
#define FILTER2_MAX_SECTIONS 4
#define FILTER2_BLOCK 256

struct filter2_set
{
	double a1, a2, b0, b1, b2;   // divided by a0
	// Per section and channel.
	double x1[FILTER2_MAX_SECTIONS][2], x2[FILTER2_MAX_SECTIONS][2];
	double y1[FILTER2_MAX_SECTIONS][2], y2[FILTER2_MAX_SECTIONS][2];
	int32_t type;       // the filter type the coefficients were made for
	int32_t sections;   // sections that run (1 for the single-section types)
};

struct filter2
{
	uint32_t type;      // type word
	int32_t rate;
	double freq, gain, q;   // what the coefficients were computed from
	uint8_t single;     // the type runs one section whatever the count
	filter2_set live;
	filter2_set fade;
	int32_t xfade_len;  // frames
	int32_t xfade_pos[2];
	double in[FILTER2_BLOCK];     // the input block, kept for the fading set
	double work[FILTER2_BLOCK];
	double work2[FILTER2_BLOCK];
};

// A new record with the type word 128 (one low-pass section), or null.
filter2* filter2_new();
void filter2_remove(filter2* f);
// Zeroes the live states and ends any crossfade.
void filter2_reset(filter2* f);
// 1 when the coefficients were recomputed, 0 when nothing had changed.
int filter2_set_params(filter2* f, int xfade_len, uint32_t type, int rate, double freq, double gain_db, double q);
// Filters one channel (0 or 1); in and out may be the same buffer.
void filter2_process(filter2* f, int channel, const float* in, float* out, int frames);
// Magnitude response of the live coefficients at `freq` Hz, for the whole
// cascade.
double filter2_get_response(const filter2* f, double freq);

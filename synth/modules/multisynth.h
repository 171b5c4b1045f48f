// The MultiSynth module's data record, shared by its handler (synth/modules/multisynth.cpp)
// and its window (modwin/multisynth_window.cpp).
#pragma once
#include "synth/net.h"

struct window_manager;

#define MS_NOTES 64
#define MS_SPARE MS_NOTES            // record used when all others are busy
#define MS_STATIC_C5_OLD 0x0108FFFF  // up to this project version the static note replaces the input
#define MS_STATIC_C5_NEW 0x01090000  // from this one it replaces the output
#define MS_OWN_FINETUNE 0x01070000   // the one version that also subtracts the module's finetune
#define MS_CLAMP_PITCH 0x01080000    // below it pitches above 30719 go out as 30720

// Options word bits (chunk 1, bytes 4..7).
#define MS_MISSED_OFF 0x1
#define MS_ROUND_NOTE 0x2
#define MS_ROUND_PITCH 0x4
#define MS_RECORD_SCALE 0x8
#define MS_RELATIVE 0x20
#define MS_PORT_SHIFT 6
#define MS_PORT_MASK (15u << MS_PORT_SHIFT)

struct ms_options   // chunk 1, 8 bytes
{
	uint8_t static_c5;
	uint8_t ignore_zero;
	uint8_t shown_curve;   // 0..2
	uint8_t trigger;
	uint32_t word;         // MS_ bits and the port mode
};
static_assert(sizeof(ms_options) == 8, "MultiSynth options chunk");

struct ms_note
{
	int32_t id;         // mapped note id, -1 free
	int32_t pitch;      // stored pitch M, 1/256 semitone
	int32_t in_pitch;   // incoming pitch
	int16_t velocity;
	uint8_t port;       // 0 all outputs, k: output link slot k - 1
};

struct multisynth_data
{
	// Controller values, in controller order.
	int32_t transpose;       // 0..256, 128 none
	int32_t rand_pitch;      // 0..4096
	int32_t velocity;        // 0..256
	int32_t finetune;        // 0..512, 256 none
	int32_t rand_phase;      // 0..32768
	int32_t rand_velocity;   // 0..32768
	int32_t phase;           // 0..32768
	int32_t curve2_influence;   // 0..256

	uint32_t seed1;          // pitch, velocity and phase randomness
	uint32_t seed2;          // random output choice
	ms_options* options;     // chunk 1
	ms_note n[MS_NOTES + 1];
	int32_t used;            // one more than the highest record used, <= 64
	int32_t rr;              // round-robin counter
	int32_t last_random3;
	uint32_t curve_flags;    // bit i: curve i holds user data
	int32_t scale_count;
	window_manager* wm;      // null: no user interface
};

enum { C_TRANSPOSE, C_RAND_PITCH, C_VELOCITY, C_FINETUNE, C_RAND_PHASE, C_RAND_VELOCITY, C_PHASE, C_CURVE2,
	MS_CTLS };

// Curves: chunk, entries, bytes per entry.
struct ms_curve_def
{
	int chunk, entries, bytes;
};
const ms_curve_def g_curves[3] = { { 0, 128, 1 }, { 2, 257, 1 }, { 3, 128, 2 } };

// The default of entry i of curve `curve`.
inline int ms_curve_default(int curve, int i)
{
	if (curve == 0) return 255;
	if (curve == 1) return i < 255 ? i : 255;
	return 0x4000 + i * 256;
}

// The curve's data when its chunk holds all entries, else null.
inline void* ms_curve_data(int mod_num, int curve, tsynth_net* net)
{
	size_t size = 0;
	const ms_curve_def& c = g_curves[curve];
	if (tsynth_get_chunk_info(mod_num, c.chunk, net, &size, nullptr, nullptr) != 0) return nullptr;
	if (size < (size_t)(c.entries * c.bytes)) return nullptr;
	return tsynth_get_chunk(mod_num, c.chunk, net);
}

// Records of the RUR five-operator synthesizer (synth/modules/rur.cpp): its
// controllers, voices and per-block operator buffers.
//
// Phases are 24-bit (2^24 = one cycle) in 32-bit words; steps are per frame at
// the module rate. Operator buffers hold one block of at most FM2_BLOCK frames.
#pragma once
#include "synth/envelope.h"
#include "synth/mixer.h"
#include <cstdint>

struct tsynth_resampler;

#define FM2_OPS 5
#define FM2_VOICES 32
#define FM2_BLOCK 64
#define FM2_WAVE_LEN 256
#define FM2_GLOBAL_CTLS 10
#define FM2_CTLS 119
#define FM2_RATES 7          // the "Sample rate" list; the last entry is the network rate
#define FM2_DATA_SIZE 25872   // bytes the module asks for; the record below fits in them

// Operator controller rows, in storage and registration order.
enum
{
	FM2_ROW_VOLUME,
	FM2_ROW_ATTACK,
	FM2_ROW_DECAY,
	FM2_ROW_SUSTAIN_LEVEL,
	FM2_ROW_RELEASE,
	FM2_ROW_ATTACK_CURVE,
	FM2_ROW_DECAY_CURVE,
	FM2_ROW_RELEASE_CURVE,
	FM2_ROW_SUSTAIN,
	FM2_ROW_SUSTAIN_PEDAL,
	FM2_ROW_ENV_KEY_SCALE,
	FM2_ROW_VOL_KEY_SCALE,
	FM2_ROW_VELOCITY_SENS,
	FM2_ROW_WAVEFORM,
	FM2_ROW_NOISE,
	FM2_ROW_PHASE,
	FM2_ROW_FREQ_MUL,
	FM2_ROW_CONST_PITCH,
	FM2_ROW_SELF_MOD,
	FM2_ROW_FEEDBACK,
	FM2_ROW_MOD_TYPE,
	FM2_ROW_OUTPUT_MODE,
	FM2_ROWS
};

// "Modulation type" options.
enum
{
	FM2_MOD_PHASE,
	FM2_MOD_FREQ,
	FM2_MOD_AMP,
	FM2_MOD_ADD,
	FM2_MOD_SUB,
	FM2_MOD_MIN,
	FM2_MOD_MAX,
	FM2_MOD_AND,
	FM2_MOD_XOR,
	FM2_MOD_PHASE_PLUS,
	FM2_MOD_TYPES
};

// Controller number of an operator row (operator 0..4); row FM2_ROW_OUTPUT_MODE
// has none for the last operator.
#define FM2_OP_CTL(row, op) (9 + (row) * FM2_OPS + (op))
#define FM2_CTL_ENV_GAIN 118

// Recalculation flags.
#define FM2_RECALC_CHANNELS 0x1
#define FM2_RECALC_RATE 0x2
#define FM2_RECALC_FREQ 0x4
#define FM2_RECALC_SMOOTH 0x8
#define FM2_RECALC_NOISE 0x10
#define FM2_RECALC_ENV(op) (0x20u << (op))
#define FM2_RECALC_VOLUME(op) (0x400u << (op))
#define FM2_RECALC_ALL_VOLUMES 0x7C00u
#define FM2_RECALC_INIT (~FM2_RECALC_SMOOTH)

#define FM2_CONTENT_OUT 0x20   // content mask bit of the voice output

// Global controller values, in storage order (not registration order: the
// envelope gain, registered last, is stored before the noise filter).
struct fm2_globals
{
	int32_t volume;        // 0..32768
	int32_t panning;       // 0..256, 128 centre
	int32_t sample_rate;   // index into the rate list
	int32_t polyphony;     // 1..32
	int32_t channels;      // 0 mono, 1 stereo
	int32_t input_op;      // 0 off, 1..5
	int32_t input_wave;    // 0 off, 1 single cycle, 2 continuous
	int32_t smooth;        // ENV_SMOOTH_
	int32_t env_gain;      // 1/1000
	int32_t noise_filter;  // 0..32768, 32768 = white
};

struct fm2_op
{
	tsynth_envelope env;
	float last;              // last output, the feedback source
	uint32_t phase;          // low 24 bits used
	uint32_t step;
	int16_t noise_points[4];
	uint32_t noise_phase;    // 8.24
};

struct fm2_voice
{
	uint8_t playing;
	uint8_t key_held;
	int32_t note_id;         // -1 none
	int32_t velocity;        // 0..256
	int32_t pitch;           // 1/256 semitone, larger = lower
	uint32_t noise_state;
	fm2_op op[FM2_OPS];
	voice_mix_state mix;
	int32_t panning;         // 0..511 (local controller), 128 centre
};

struct fm2_data
{
	fm2_globals g;
	int32_t op_ctl[FM2_OPS][FM2_ROWS];
	char* names[FM2_OPS * FM2_ROWS];
	fm2_voice voices[FM2_VOICES];
	uint8_t idle;
	int32_t next_voice;
	int32_t rate;                  // module rate, Hz
	tsynth_resampler* rs;          // made at init for the largest input rate
	uint8_t rs_used;
	const float* base_wave;        // TSYNTH_BASE_WAVES waveforms of 256 floats
	float custom_wave[FM2_WAVE_LEN];
	uint8_t custom_changed;
	float* in_buf;                 // input resampled to the module rate, in_buf_len floats
	float* capture_buf;            // capture_len floats
	int32_t capture_pos;           // capture_len = complete
	int32_t content;               // bit k: operator k holds signal; FM2_CONTENT_OUT: voice output
	float op_buf[FM2_OPS][FM2_BLOCK];
	float scratch[FM2_BLOCK];
	float env_buf[FM2_BLOCK];
	int32_t env_frames;
	int32_t env_result;
	float smooth[FM2_OPS][4];      // feedback stages 1, 2; self-modulation stages 1, 2
	float coefs[2];                // 1 - q, q with q = exp(-2 pi 100 / rate)
	uint32_t noise_step;           // 8.24; 0x1000000 = white
	uint32_t flags;                // FM2_RECALC_
	void* wm;                      // window manager when the module has a window
	int32_t active_mask;
	int32_t drawn_mask;
	// Bookkeeping of this implementation.
	int32_t rates[FM2_RATES];
	int32_t in_buf_len;            // frames of in_buf and voice_buf: the largest block at the module rate
	int32_t capture_len;           // the network's 20 ms frame count
	float* voice_buf;              // a voice's render buffer when a block exceeds the temporary buffer
};

static_assert(sizeof(fm2_data) <= FM2_DATA_SIZE, "the module's data block holds the record");

// How operator `op` reaches the output (its output mode bits; the last one always does).
inline int fm2_output_mode(const fm2_data* d, int op)
{
	return op == FM2_OPS - 1 ? 1 : d->op_ctl[op][FM2_ROW_OUTPUT_MODE] & (31 >> op);
}

// Controller-dependent updates shared by the events and the render.
void fm2_set_voice_steps(fm2_data* d, fm2_voice* v);
void fm2_apply_changes(int mod_num, fm2_data* d, struct tsynth_net* net);
// Scaling factor 0..32768 of a per-key scaling value s (0..256, 128 = none) at a pitch.
int fm2_key_factor(int s, int pitch);
// One operator (0..4) of a voice over n <= FM2_BLOCK frames into its buffer,
// combined with what the buffer holds when its content bit is set.
void fm2_render_operator(fm2_data* d, fm2_voice* v, int op, int n);

// The sound core of the Analog generator: pitch to phase step, the 17
// oscillator waveforms (box-averaged in the HQ modes), the second oscillator's
// combination with the first, and the 12/24 dB state-variable filter with its
// envelope. Everything runs at 44100 frames per second on float buffers where
// 1.0 is full scale.
//
// Phases are signed 64-bit, but the waveforms read only the low 32 bits; a
// waveform's period is 2^(31 - s) phase units, s being its phase shift
// (analog_gen_phase_shift), which also turns a position 0..32768 of one cycle
// into a phase: (position * 65536) >> s.
//
// The records below are the module's data block (allocated and zero-filled by
// the network); the module file synth/modules/analog_generator.cpp owns the
// voices' life and the handler, this file only the per-run signal work.
#pragma once
#include "base/half_sine.h"
#include <cstdint>

struct tsynth_net;
struct tsynth_resampler;
struct window_manager;

#define ANALOG_GEN_RATE 44100
#define ANALOG_GEN_VOICES 32
#define ANALOG_GEN_CTLS 22
#define ANALOG_GEN_BLOCK 64           // frames between glide, cutoff and filter-envelope steps
#define ANALOG_GEN_WAVE_LEN 32        // bytes of the drawn waveform
#define ANALOG_GEN_WAVEFORMS 17
#define ANALOG_GEN_OPTIONS 14         // bytes of the options block (chunk 1)
#define ANALOG_GEN_FULL_LEVEL 0x2000000   // envelope level of full gain

// Waveform numbers (the Waveform controller's list).
#define AG_WAVE_TRIANGLE 0
#define AG_WAVE_SAW 1
#define AG_WAVE_SQUARE 2
#define AG_WAVE_NOISE 3
#define AG_WAVE_DRAWN 4
#define AG_WAVE_SIN 5
#define AG_WAVE_HSIN 6
#define AG_WAVE_ASIN 7
#define AG_WAVE_DRAWN_SPLINE 8
#define AG_WAVE_NOISE_SPLINE 9
#define AG_WAVE_WHITE 10
#define AG_WAVE_PINK 11
#define AG_WAVE_RED 12
#define AG_WAVE_BLUE 13
#define AG_WAVE_VIOLET 14
#define AG_WAVE_GREY 15
#define AG_WAVE_HARMONICS 16

// Bytes of analog_gen_options; each is 0 or 1. Hidden controller 126 - n sets byte n.
#define AG_OPT_VOL_ENV_PER_KEY 0
#define AG_OPT_FILTER_ENV_PER_KEY 1
#define AG_OPT_VOL_PER_KEY 2
#define AG_OPT_FILTER_FREQ_PER_KEY 3
#define AG_OPT_VELOCITY_FILTER_FREQ 4
#define AG_OPT_FREQ_DIV2 5
#define AG_OPT_NO_SMOOTH_FREQ 6
#define AG_OPT_FILTER_FREQ_PER_KEY_REV 7
#define AG_OPT_RETAIN_PHASE 8
#define AG_OPT_RANDOM_PHASE 9
#define AG_OPT_FILTER_NOTE_FREQ 10
#define AG_OPT_VELOCITY_FILTER_RES 11
#define AG_OPT_TRUE_ZERO_ENV 12
#define AG_OPT_ACCURATE_FREQ 13

struct analog_gen_osc
{
	int64_t phase;         // low 32 bits read by the waveforms
	int64_t step;          // phase units per frame, >= 0
	int32_t pitch;         // current pitch, 1/256 semitone, lower = higher note
	int32_t target_pitch;  // glide goal (oscillator 1 only)
	int32_t pitch_step;    // glide per 64-frame block (oscillator 1 only)
	int32_t noise_state;   // generator of the filtered noises
	float noise_f[5];      // b0 or red level, b1, b2, previous pink, previous white
};

struct analog_gen_voice
{
	int32_t playing;
	int32_t note_id;           // -1 = none
	int32_t velocity;          // 0..256
	int32_t amp_level;         // 0..ANALOG_GEN_FULL_LEVEL
	int32_t amp_gate;          // non-zero in attack and sustain
	int32_t osc_block_pos;     // 0..63
	int32_t filter_level;      // 0..ANALOG_GEN_FULL_LEVEL
	int32_t filter_gate;
	int32_t filter_block_pos;  // 0..63
	int32_t cutoff;            // smoothed, Hz * 256
	int32_t resonance;         // smoothed, resonance * 256
	uint8_t filter_reset;      // jump cutoff and resonance to their targets at the next render
	float stage[2][3];         // per filter stage: band, low, previous output
	analog_gen_osc osc[2];
	float last_sample;         // last output frame of the previous render
	uint8_t fresh;             // from a note-on on a silent voice until its first render
	int32_t crossfade;         // 0, or 0x8000 counting down by 1024 per frame
	float crossfade_value;     // last sample of the note that was cut off
	float gain_smooth[2][2];   // per output channel: first stage, second stage (the gain used)
	float osc2_smooth[2];
	uint8_t new_note;          // from a note-on on a silent voice until its first render
	int32_t local_volume;      // 0..256
	int32_t local_waveform;    // -1 = the Waveform controller
	int32_t local_panning;     // 0..256, 128 = centre
	int32_t local_duty;        // -1 = the Duty cycle controller, else 0..1024
	int32_t local_filter;      // -1 = the Filter controller, else 0..8
	int32_t local_cutoff;      // 0..14000 = 0..100 % of F.freq
	int32_t local_resonance;   // 0..1530 = 0..100 % of F.resonance
};

struct analog_gen_options
{
	uint8_t b[ANALOG_GEN_OPTIONS];   // AG_OPT_
};

struct analog_gen_data
{
	// Controller values, in controller order (the network stores into them).
	int32_t volume;        // 0..256
	int32_t waveform;      // 0..16
	int32_t panning;       // 0..256, 128 = centre
	int32_t attack;        // 0..256
	int32_t release;       // 0..256
	int32_t sustain;       // 0/1
	int32_t exp_env;       // 0/1
	int32_t duty_cycle;    // 0..1024
	int32_t osc2;          // 0..2000 semitone/64 around 1000; 1000 = second oscillator off
	int32_t filter;        // 0..8: off, LP/HP/BP/BR 12 dB, LP/HP/BP/BR 24 dB
	int32_t f_freq;        // 0..14000 Hz
	int32_t f_resonance;   // 0..1530
	int32_t f_exp_freq;    // 0/1
	int32_t f_attack;      // 0..256
	int32_t f_release;     // 0..256
	int32_t f_envelope;    // 0 off, 1 sustain off, 2 sustain on
	int32_t polyphony;     // 1..32
	int32_t mode;          // 0 HQ, 1 HQmono, 2 LQ, 3 LQmono
	int32_t noise;         // 0..256
	int32_t osc2_volume;   // 0..32768
	int32_t osc2_mode;     // 0..6: add, sub, mul, min, max, AND, XOR
	int32_t osc2_phase;    // 0..32768 = one cycle

	tsynth_net* net;
	analog_gen_voice voices[ANALOG_GEN_VOICES];
	uint8_t idle;
	const int8_t* noise_table;          // TSYNTH_NOISE_TABLE_SIZE bytes, or null
	int8_t wave[ANALOG_GEN_WAVE_LEN];   // the drawn waveform
	uint8_t wave_changed;
	analog_gen_options* options;        // chunk 1; null until bound
	int32_t next_voice;
	const uint32_t* freq_table;
	const uint8_t* half_sine;
	uint32_t noise_seed;
	uint32_t phase_seed;
	float gain_b;                       // 1 - gain_a
	float gain_a;                       // exp(-2 pi 100 / network rate): 100 Hz smoothing
	float osc2_buf[ANALOG_GEN_BLOCK];
	tsynth_resampler* rs;               // null at 44100 Hz
	window_manager* wm;                 // null without a window
};

// The options in force: the bound block, or all off before it is bound.
const analog_gen_options* analog_gen_opts(const analog_gen_data* d);

// Phase shift s of a waveform (period 2^(31 - s)); 0 for numbers out of range.
int analog_gen_phase_shift(int waveform);
// Bit 0: reads the noise table; bit 1: a filtered noise whose states a note-on clears.
int analog_gen_noise_flag(int waveform);

// The frequency-table value (1/64 Hz) of step index i (1/64 semitone, larger =
// lower) with octaves beyond the table shifted; 0 far below hearing.
uint64_t analog_gen_freq_value(const uint32_t* freq_table, int i);

// Stores pitch in the oscillator and its phase step at 44100 Hz.
void analog_gen_set_osc_step(const analog_gen_options* opt, const uint32_t* freq_table, analog_gen_voice* voice,
	int osc_num, int pitch);

// Writes (add 0) or adds (add 1) `frames` samples of the oscillator at the
// voice's waveform; silent: zeroes (when writing) and only moves the phase.
void analog_gen_render_osc(analog_gen_data* d, analog_gen_voice* voice, int osc_num, int silent, int add,
	float* buf, int frames);

// Writes or adds amplitude * sine(phase); returns phase + frames * step. mode is
// the Mode controller (0, 1 compute the sine; 2, 3 read the half-sine table).
int64_t analog_gen_render_sine(int mode, const uint8_t* half_sine, float* buf, int frames, int64_t phase,
	int64_t step, int add, float amplitude);

// Renders oscillator 2 (its step already set) and combines it into x, one run
// of at most ANALOG_GEN_BLOCK frames; first_run: the voice's first run after a
// note-on on a silent voice; silent: oscillator 2 only moves its phase.
void analog_gen_combine_osc2(analog_gen_data* d, analog_gen_voice* voice, float* x, int frames, int first_run,
	int silent);

// Envelope times after the per-key scaling (pitch = oscillator 1's pitch).
void analog_gen_scale_env_times(int per_key, int pitch, int* attack, int* release);
// Level units per frame of an envelope time 0..256.
int32_t analog_gen_env_step(int t);

// Runs the voice's filter (type from the voice or the Filter controller, not 0)
// over the buffer in place.
void analog_gen_filter(analog_gen_data* d, analog_gen_voice* voice, float* buf, int frames);

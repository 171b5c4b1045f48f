// Read-only tables shared by every module of every network: the noise table, the
// sine-table cache, the base wavetable, the frequency table, and the note-name
// parser of the module dialogs.
//
// Each shared table is built once and installed with a compare-and-exchange of
// its pointer from null, so two threads asking at the same moment end up with the
// same table; after that a table never changes and is read without a lock.
// tsynth_global_init builds the noise table and the base wavetable up front so
// that the audio thread never has to build one.
#pragma once
#include "base/half_sine.h"
#include <cstdint>

#define TSYNTH_NOISE_TABLE_SIZE 32768
#define TSYNTH_SINE_TABLES 16
#define TSYNTH_BASE_WAVE_LEN 256
#define TSYNTH_BASE_WAVES 9
#define TSYNTH_BASE_WAVETABLE_SIZE (TSYNTH_BASE_WAVE_LEN * TSYNTH_BASE_WAVES)
// Waveform numbers of the base wavetable; waveform w starts at w * 256.
#define TSYNTH_WAVE_TRIANGLE 0
#define TSYNTH_WAVE_TRIANGLE3 1
#define TSYNTH_WAVE_SAW 2
#define TSYNTH_WAVE_SAW3 3
#define TSYNTH_WAVE_SQUARE 4
#define TSYNTH_WAVE_SINE 5
#define TSYNTH_WAVE_HALF_SINE 6
#define TSYNTH_WAVE_ABS_SINE 7
#define TSYNTH_WAVE_SINE3 8

// One octave in 768 steps (a step is 1/64 semitone): entry i is
// floor(535232 * 2^(-i/768)), a frequency in 1/64 Hz (535232 = 64 * 8363 Hz at
// pitch 0, note 120). The six entries after the octave are the sample rates the
// RUR synthesizer offers.
#define TSYNTH_FREQ_STEPS 768
#define TSYNTH_FREQ_TABLE_SIZE (TSYNTH_FREQ_STEPS + 6)
extern const uint32_t tsynth_freq_table[TSYNTH_FREQ_TABLE_SIZE];

#define TSYNTH_NOT_A_NOTE (-999999)

// 0, or -1 when a table could not be built (memory short).
int tsynth_global_init();
void tsynth_global_deinit();

// 32768 signed bytes of noise, the same in every run; null when memory is short.
const int8_t* tsynth_get_noise_table();
// One period of a sine: int8_t / uint8_t samples for bytes = 1, int16_t / uint16_t
// otherwise (is_signed picks the signed form, centred on 0; the unsigned one is
// centred on amplitude / 2). 2^log2_len samples, log2_len 1..24. Null when all 16
// cache places hold other tables (logged) or memory is short.
const void* tsynth_get_sine_table(int bytes, int is_signed, int log2_len, int amplitude);
// Nine single-cycle waveforms of 256 floats each (TSYNTH_WAVE_ order).
const float* tsynth_get_base_wavetable();

// Pitch (1/256 semitone, larger = lower, 0 = note 120) to frequency in 1/64 Hz.
// Pitches above note 120 are shifted up by whole octaves, at most 10.
uint32_t tsynth_pitch_to_freq(int pitch);

// "C5" -> 60, "a4" -> 58 (lower case = sharp), octave in hexadecimal ("CA" ->
// 120), a "-" anywhere makes the octave negative. TSYNTH_NOT_A_NOTE for anything
// else, and for octaves beyond +-TSYNTH_NOTE_OCTAVE_LIMIT.
#define TSYNTH_NOTE_OCTAVE_LIMIT 1000
int tsynth_parse_note_name(const char* text);

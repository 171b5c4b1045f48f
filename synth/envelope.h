// Attack-decay-sustain-release envelope shared by the synthesizers (one per
// operator and voice) and the ADSR control module. The render turns the state
// into a block of float gains 0..1 times the volume.
//
// Stage positions are 2^30 per stage: the attack raises pos from 0 to 2^30, the
// decay lowers it back to 0; release_level falls from 2^30 to 0 in the release
// and multiplies whatever stage runs underneath.
#pragma once
#include <cstdint>

#define ENV_STAGE_ONE 0x40000000
#define ENV_STAGE_DECAY 1     // past the attack (decay or sustain)
#define ENV_STAGE_RELEASE 2

// Curve numbers, in the order of the option list "linear;exp1;exp2;-exp1;-exp2;
// sin;rect;smooth rect;2bit;3bit;4bit;5bit".
enum
{
	ENV_CURVE_LINEAR,
	ENV_CURVE_EXP1,
	ENV_CURVE_EXP2,
	ENV_CURVE_NEG_EXP1,
	ENV_CURVE_NEG_EXP2,
	ENV_CURVE_SIN,
	ENV_CURVE_RECT,
	ENV_CURVE_SMOOTH_RECT,
	ENV_CURVE_2BIT,
	ENV_CURVE_3BIT,
	ENV_CURVE_4BIT,
	ENV_CURVE_5BIT,
	ENV_CURVES
};

// smooth_mode values
#define ENV_SMOOTH_OFF 0
#define ENV_SMOOTH_FADE 1         // restart fades the old level out under the new attack
#define ENV_SMOOTH_CONTINUE 2     // restart enters the attack at the current level
#define ENV_SMOOTH_VOLUME_ONLY 3  // restart jumps, volume changes are smoothed

struct tsynth_envelope
{
	int32_t volume;          // 0..32768 = 0..1
	int32_t attack;          // ms
	int32_t decay;           // ms
	int32_t sustain;         // 0..32768
	int32_t release;         // ms
	int8_t attack_curve;     // ENV_CURVE_
	int8_t decay_curve;
	int8_t release_curve;
	int8_t sustain_mode;     // 0 none, 1 hold while the note is held, 2 repeat
	int8_t pedal;            // sustain pedal: the release waits while it is set
	int8_t smooth_mode;      // ENV_SMOOTH_
	uint8_t recalc;          // times or rate changed: steps recomputed at the next render
	int32_t sample_rate;
	int32_t attack_step;     // per-frame stage increments, 2^30 per stage, >= 1
	int32_t decay_step;
	int32_t release_step;
	int32_t pos;             // 0..2^30
	int32_t release_level;   // 0..2^30, 2^30 outside the release
	int32_t start_level;     // 15.15: level of the previous note fading out (smooth mode 1)
	float last;              // last raw value (before volume) of the previous render; 0 = ended
	float smooth_p;          // volume smoother: P = 1 - Q, Q = e^(-2 pi 100 / rate)
	float smooth_q;
	float vol_smooth[2];     // the smoother's two stages
	int32_t stage;           // ENV_STAGE_ bits
	uint8_t gate;            // note held
	uint8_t active;          // running, from a restart until the release has ended
};

// Defaults: volume 32768, 100 ms attack, decay and release, sustain 16384, hold
// sustain, smooth mode 2. keep_shape keeps the curves, pedal and running state.
void env_init(tsynth_envelope* env, int keep_shape, int rate);
void env_set_sample_rate(tsynth_envelope* env, int rate);
void env_set_times(tsynth_envelope* env, int attack, int decay, int release);
// Starts a note (gate on).
void env_restart(tsynth_envelope* env);
// The same restart steps without touching the gate; for owners that drive the
// gate themselves.
void env_restart_keep_gate(tsynth_envelope* env);
void env_note_off(tsynth_envelope* env);
void env_reset(tsynth_envelope* env);
// Both render `frames` values into buffer and clear the rest after the frames
// produced (*rendered; fewer when the envelope ended inside the block). Return 1
// when values were written, 2 when zeros were written. env_render returns 0 and
// writes nothing (rendered 0) when the envelope is not running.
int env_render(tsynth_envelope* env, float* buffer, int frames, int* rendered);
int env_process(tsynth_envelope* env, float* buffer, int frames, int* rendered);

// A stage value 0..32768 shaped by a curve (0..32768).
int env_shape(int curve, int x);

// Envelope engine: state operations and the per-frame render.
#include "synth/envelope.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// Example: at 44100 Hz, q = e^(-2 pi 100 / 44100), about 0.986. A rate of 0 or less gives q 0 and
// p 1, so the smoother reaches the volume in one frame.
static void set_smoothing_coefs(tsynth_envelope* env)
{
	// Volume changes glide with a 100 Hz two-stage smoother.
	float q = env->sample_rate > 0 ? expf(-2.0f * (float)M_PI * 100.0f / (float)env->sample_rate) : 0.0f;
	env->smooth_q = q;
	env->smooth_p = 1.0f - q;
}

void env_init(tsynth_envelope* env, int keep_shape, int rate)
{
	if (!keep_shape)
	{
		// Clears from attack_curve to the end of the record; the fields before it are all set just
		// below in either case.
		size_t from = offsetof(tsynth_envelope, attack_curve);
		memset((char*)env + from, 0, sizeof(tsynth_envelope) - from);
	}
	env->volume = 32768;
	env->attack = 100;
	env->decay = 100;
	env->sustain = 16384;
	env->release = 100;
	env->sustain_mode = 1;
	env->smooth_mode = ENV_SMOOTH_CONTINUE;
	env->recalc = 1;
	env->sample_rate = rate;
	set_smoothing_coefs(env);
	// Both stages start at 1.0, the smoother's value for the default volume 32768, so the first
	// render has no glide.
	env->vol_smooth[0] = 1.0f;
	env->vol_smooth[1] = 1.0f;
}

void env_set_sample_rate(tsynth_envelope* env, int rate)
{
	if (env->sample_rate == rate) return;
	env->sample_rate = rate;
	env->recalc = 1;
	set_smoothing_coefs(env);
}

void env_set_times(tsynth_envelope* env, int attack, int decay, int release)
{
	if (env->attack == attack && env->decay == decay && env->release == release) return;
	env->attack = attack;
	env->decay = decay;
	env->release = release;
	env->recalc = 1;
}

// Example: x 16384 gives 8192 for exp1 and 24576 for -exp1; the bit curves drop the low bits, so
// 2bit yields only 0, 16384 and 32768, and smooth rect is full from x 1024 on.
int env_shape(int curve, int x)
{
	int64_t v = x;
	switch (curve)
	{
	case ENV_CURVE_EXP1: return (int)((v * v) >> 15);
	case ENV_CURVE_EXP2:
	{
		int64_t y = (v * v) >> 15;
		return (int)((y * y) >> 15);
	}
	case ENV_CURVE_NEG_EXP1:
	{
		int64_t d = v - 0x8000;
		return (int)(0x8000 - ((d * d) >> 15));
	}
	case ENV_CURVE_NEG_EXP2:
	{
		int64_t d = v - 0x8000;
		int64_t e = (d * d) >> 15;
		return (int)(0x8000 - ((e * e) >> 15));
	}
	case ENV_CURVE_SIN: return (int)((sinf((float)x * 9.58738e-5f - (float)M_PI / 2.0f) + 1.0f) * 16384.0f);
	case ENV_CURVE_RECT: return x != 0 ? 0x8000 : 0;
	case ENV_CURVE_SMOOTH_RECT: return (int)std::min<int64_t>(v * 32, 0x8000);
	case ENV_CURVE_2BIT: return x & ~((1 << 14) - 1);
	case ENV_CURVE_3BIT: return x & ~((1 << 13) - 1);
	case ENV_CURVE_4BIT: return x & ~((1 << 12) - 1);
	case ENV_CURVE_5BIT: return x & ~((1 << 11) - 1);
	default: return x;
	}
}

// Position 0..32768 on the attack curve where the curve gives the level x.
static int attack_curve_inverse(int curve, int x)
{
	switch (curve)
	{
	// Example: x 8192 gives sqrt(8192 * 32768) = 16384, the position where exp1 gives 8192.
	case ENV_CURVE_EXP1: return (int)sqrtf((float)((int64_t)x << 15));
	case ENV_CURVE_EXP2: return (int)sqrt(sqrt((double)x * 35184372088832.0));   // x * 2^45
	case ENV_CURVE_NEG_EXP1: return (int)(32768.0f - sqrtf((float)((int64_t)(0x8000 - x) << 15)));
	case ENV_CURVE_NEG_EXP2: return (int)(32768.0 - sqrt(sqrt((double)(0x8000 - x) * 35184372088832.0)));
	case ENV_CURVE_SIN: return (int)((asinf((float)x / 16384.0f - 1.0f) + (float)M_PI / 2.0f) * 10430.378f);
	case ENV_CURVE_RECT: return x != 0 ? 1 : 0;
	case ENV_CURVE_SMOOTH_RECT: return x / 32;
	case ENV_CURVE_2BIT: return x & ~((1 << 14) - 1);
	case ENV_CURVE_3BIT: return x & ~((1 << 13) - 1);
	case ENV_CURVE_4BIT: return x & ~((1 << 12) - 1);
	case ENV_CURVE_5BIT: return x & ~((1 << 11) - 1);
	default: return x;
	}
}

void env_restart_keep_gate(tsynth_envelope* env)
{
	env->pos = 0;
	env->start_level = 0;
	// A previous note that had ended leaves nothing to carry over, so the volume smoother jumps to
	// the volume instead of gliding.
	if (env->last == 0.0f)
	{
		env->vol_smooth[0] = env->vol_smooth[1] = (float)env->volume / 32768.0f;
	}
	else
	{
		// x is the previous raw level scaled to 32768 = 1; fade mode keeps it in 15.15 as
		// start_level, continue mode turns it back into the attack position that yields it.
		int x = (int)std::clamp(env->last * 32768.0f, -32768.0f, 32767.0f);
		if (env->smooth_mode == ENV_SMOOTH_FADE)
			env->start_level = x * 32768;
		else if (env->smooth_mode == ENV_SMOOTH_CONTINUE)
			env->pos = attack_curve_inverse(env->attack_curve, std::max(x, 0)) * 32768;
	}
	env->release_level = ENV_STAGE_ONE;
	env->stage = 0;
	// A 0 ms attack starts the note at the top of the decay.
	if (env->attack == 0)
	{
		env->pos = ENV_STAGE_ONE;
		env->stage = ENV_STAGE_DECAY;
	}
	env->active = 1;
}

void env_restart(tsynth_envelope* env)
{
	env_restart_keep_gate(env);
	env->gate = 1;
}

void env_note_off(tsynth_envelope* env)
{
	env->gate = 0;
}

void env_reset(tsynth_envelope* env)
{
	env->start_level = 0;
	env->last = 0.0f;
	env->stage = 0;
	env->active = 0;
	env->vol_smooth[0] = env->vol_smooth[1] = (float)env->volume / 32768.0f;
}

static int32_t stage_step(int rate, int ms)
{
	// Example: 44100 Hz and 100 ms give 4410 frames and a step of 2^30 / 4410 = 243478. A time so
	// long that the quotient is 0 still steps by 1.
	int64_t frames = (int64_t)rate * ms / 1000;
	if (frames <= 0) return ENV_STAGE_ONE;   // a zero time passes the whole stage in one frame
	return (int32_t)std::max<int64_t>(ENV_STAGE_ONE / frames, 1);
}

int env_process(tsynth_envelope* env, float* buffer, int frames, int* rendered)
{
	if (frames < 0) frames = 0;
	// Steps are recomputed here, not in the setters, so several changes before a render cost one
	// recomputation.
	if (env->recalc)
	{
		env->recalc = 0;
		env->attack_step = stage_step(env->sample_rate, env->attack);
		env->decay_step = stage_step(env->sample_rate, env->decay);
		env->release_step = stage_step(env->sample_rate, env->release);
	}
	const bool held = env->gate || env->pedal;
	// Once neither gate nor pedal holds the note, the release runs from release_level, which a
	// restart left at 2^30.
	if (!held) env->stage |= ENV_STAGE_RELEASE;

	int produced = frames;
	for (int i = 0; i < frames; i++)
	{
		if (env->stage & ENV_STAGE_RELEASE)
		{
			env->release_level -= env->release_step;
			if (env->release_level < 0)
			{
				env->release_level = 0;
				env->last = 0.0f;
				env->stage = 0;
				env->active = 0;
				// In repeat mode, a release reached while the note is still held starts the note
				// again; otherwise the block ends at frame i.
				if (env->sustain_mode == 2 && held)
					env_restart_keep_gate(env);
				else
				{
					env->vol_smooth[0] = env->vol_smooth[1] = (float)env->volume / 32768.0f;
					produced = i;
					break;
				}
			}
		}
		int s;
		bool decay_frame;
		if (env->stage & ENV_STAGE_DECAY)
		{
			env->pos -= env->decay_step;
			if (env->pos < 0)
			{
				env->pos = 0;
				// Mode 1 rests at the sustain level with pos 0; the other modes go on into the
				// release.
				if (env->sustain_mode != 1) env->stage |= ENV_STAGE_RELEASE;
				s = 0;
			}
			else
				s = env->pos >> 15;
			s = env_shape(env->decay_curve, s);
			decay_frame = true;
		}
		else
		{
			int64_t p = (int64_t)env->pos + env->attack_step;
			if (p < ENV_STAGE_ONE)
			{
				env->pos = (int32_t)p;
				s = env_shape(env->attack_curve, env->pos >> 15);
				decay_frame = false;
			}
			else
			{
				env->pos = ENV_STAGE_ONE;
				env->stage |= ENV_STAGE_DECAY;
				s = env_shape(env->decay_curve, 0x8000);
				decay_frame = true;
			}
		}
		int64_t r = (env->stage & ENV_STAGE_RELEASE) ? env_shape(env->release_curve, env->release_level >> 15) : 0x8000;
		// The decay maps s onto sustain..32768: sustain 16384 and s 16384 give 24576, and with r
		// 32768 the product 24576 * 32768 / 2^30 is 0.75.
		int64_t level = decay_frame ? env->sustain + (((int64_t)(0x8000 - env->sustain) * s) >> 15) : s;
		buffer[i] = (float)(r * level) * (1.0f / 1073741824.0f);
	}

	// A restart in smooth mode 1 lays the old level over the new attack and lets
	// it fall at twice the attack speed.
	if (env->start_level != 0)
	{
		for (int i = 0; i < produced; i++)
		{
			// 64 bits: a 0 ms attack steps a whole stage per frame, and twice that
			// does not fit 32 bits.
			int64_t level = (int64_t)env->start_level - 2 * (int64_t)env->attack_step;
			if (level < 0)
			{
				env->start_level = 0;
				break;
			}
			env->start_level = (int32_t)level;
			buffer[i] += (float)(env->start_level >> 15) * (1.0f / 32768.0f);
		}
	}

	// last is the raw value of the final frame, before the volume is applied below; an envelope
	// that ended in the block stores 0.
	if (frames > 0) env->last = (env->active && produced == frames) ? buffer[frames - 1] : 0.0f;

	int result = 1;
	const float c = (float)env->volume / 32768.0f;
	// The two-stage smoother runs until its output is within 1/32768 of the target. Otherwise
	// volume 1 leaves the values as they are, volume 0 writes zeros and returns 2, and any other
	// volume scales them.
	if (env->smooth_mode != ENV_SMOOTH_OFF && fabsf(env->vol_smooth[1] - c) > 1.0f / 32768.0f)
	{
		const float a = env->smooth_p;
		const float b = env->smooth_q;
		float s1 = env->vol_smooth[0];
		float s2 = env->vol_smooth[1];
		for (int i = 0; i < produced; i++)
		{
			s1 = b * s1 + c * a;
			s2 = a * s1 + b * s2;
			buffer[i] *= s2;
		}
		env->vol_smooth[0] = s1;
		env->vol_smooth[1] = s2;
	}
	else if (env->volume == 0x8000)
	{
	}
	else if (env->volume == 0)
	{
		std::fill(buffer, buffer + produced, 0.0f);
		result = 2;
	}
	else
		for (int i = 0; i < produced; i++) buffer[i] *= c;

	// Frames after an early end become zeros.
	std::fill(buffer + produced, buffer + frames, 0.0f);
	if (rendered) *rendered = produced;
	return result;
}

int env_render(tsynth_envelope* env, float* buffer, int frames, int* rendered)
{
	// A stopped envelope leaves the buffer as it is, without even zeros.
	if (!env->active)
	{
		if (rendered) *rendered = 0;
		return 0;
	}
	return env_process(env, buffer, frames, rendered);
}

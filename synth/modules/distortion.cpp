// Distortion: degrades a stereo signal in a fixed chain: bit-depth reduction,
// sample-rate reduction (sample and hold), one of eleven waveshapers (clipping,
// folding, integer overflow and soft saturations), output volume and
// multiplicative noise. Every shaper maps 0 to 0, so silence stays silent.
#include "synth/modules/modules.h"
#include "base/othread.h"
#include "synth/strings.h"
#include <cmath>
#include <cstring>

// Per-module state in the module's data block. distortion_init passes the addresses of the six
// controller fields to tsynth_register_ctl, so the host writes controller values straight into
// them.
struct distortion_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..256, 128 = unity
	int32_t type;        // 0..10
	int32_t power;       // 0..256
	int32_t bit_depth;   // 1..16
	int32_t freq;        // 0..44100 Hz; above 44099 no sample and hold
	int32_t noise;       // 0..256
	int32_t seed;        // noise generator state
	uint32_t hold_phase; // one hold period is 2^32
	// Last held value for each channel. It carries over between render calls, so a hold period can
	// span several pieces.
	float held[2];
	uint8_t first_piece; // the next hold pass starts from the piece's first sample
};

namespace {

// Float to integer, rounding toward zero and saturating at the 32-bit range
// (the shapers feed it values far outside, and NaN must not become garbage).
inline int32_t trunc_sat(float x)
{
	// NaN is the only float that is not equal to itself, so it maps to 0.
	if (!(x == x)) return 0;
	// 2147483647.0f rounds up to 2^31 as a float, so these two tests leave the cast only values
	// that fit in int32_t.
	if (x >= 2147483647.0f) return INT32_MAX;
	if (x <= -2147483648.0f) return INT32_MIN;
	return (int32_t)x;
}

// Quantises to `bits` bits on a 16-bit scale. It scales to an integer, clamps to 16 bits and
// clears the low 16 - bits bits. Example with bits 4 (shift 12): 0.3 becomes 9830, then 2 after
// the right shift, then 8192 after the left shift, which is 0.25. The caller passes only 1..15, so
// shift is 1..15.
void bit_reduce(float* x, int n, int bits)
{
	const int shift = 16 - bits;
	for (int i = 0; i < n; i++) {
		int32_t s = trunc_sat(x[i] * 32768.0f);
		if (s < -32768) s = -32768;
		if (s > 32767) s = 32767;
		// The left shift goes through uint32_t so that shifting a negative value is defined.
		s = (int32_t)((uint32_t)(s >> shift) << shift);
		x[i] = (float)s / 32768.0f;
	}
}

// Phase-accumulator sample and hold. Each frame adds inc, and a wrap past 2^32 takes a new input
// sample, once every 2^32 / inc frames. phase is passed by value, so the caller advances the
// stored phase once for both channels.
void sample_hold(float* x, int n, uint32_t phase, uint32_t inc, float* held)
{
	float h = *held;
	for (int i = 0; i < n; i++) {
		const uint32_t next = phase + inc;
		// Unsigned wrap-around: the sum is smaller only when the addition overflowed.
		if (next < phase) h = x[i];
		phase = next;
		x[i] = h;
	}
	*held = h;
}

// The waveshaper of `type`; M is the clip level, G the drive, P the mix of
// the saturations.
void distort(float* x, int n, int type, float M, float G, float P)
{
	// Types 0 and 1 multiply by G, roughly 1/M, so a signal clipped at ±M leaves at ±1. For
	// example, power 128 gives M 0.5 and G 2. Types 2 to 5 apply G only to the input. Types 6 to
	// 10 mix dry and shaped signal by P.
	switch (type) {
	case 0:
		for (int i = 0; i < n; i++) x[i] = fminf(fmaxf(x[i], -M), M) * G;
		break;
	// Reflects once around ±M and then clamps, so inputs beyond 3M still end at ±M.
	case 1:
		for (int i = 0; i < n; i++) {
			float v = x[i];
			if (v > M) v = 2 * M - v;
			if (v < -M) v = -2 * M - v;
			x[i] = fminf(fmaxf(v, -M), M) * G;
		}
		break;
	// Folds around ±1 using the integer part k. For y = 1.3, k is 1 (odd), so a = 1 - 1.3 + 1 =
	// 0.7. For y = 2.3, k is 2, so a = 0.3.
	case 2:
		for (int i = 0; i < n; i++) {
			const float y = x[i] * G;
			float a = fabsf(y);
			if (a > 1) {
				const int32_t k = trunc_sat(a);
				a = (k & 1) ? 1 - a + (float)k : a - (float)k;
			}
			x[i] = y < 0 ? -a : a;
		}
		break;
	// Triangle fold of y + 1 with period 4. For y = 0.5, u is 1.5 and k is 0, so the output is
	// 0.5. For y = 1.5, u is 2.5 and k is 1, so u becomes 1.5 and the output is 0.5. For y = 2.5,
	// the output is -0.5.
	case 3:
		for (int i = 0; i < n; i++) {
			float u = fabsf(x[i] * G + 1);
			const int32_t k = trunc_sat((float)trunc_sat(u) * 0.5f);
			if (u > 1) u = (k & 1) ? 2 - u + 2 * (float)k : u - 2 * (float)k;
			x[i] = u - 1;
		}
		break;
	// Wraps instead of folding. For y = 1.5, u is 2.5 and k is 1, so the output is 2.5 - 1 - 2 =
	// -0.5.
	case 4:
		for (int i = 0; i < n; i++) {
			const float u = fabsf(x[i] * G + 1);
			x[i] = (u - 1) - 2 * (float)trunc_sat((float)trunc_sat(u) * 0.5f);
		}
		break;
	// 16-bit integer overflow. For y = 1.5, the value 81920 masked to 16 bits is 16384, which
	// gives -0.5. For y = 0, 32768 maps back to 0.
	case 5:
		for (int i = 0; i < n; i++)
			x[i] = (float)((trunc_sat((x[i] * G + 1) * 32768.0f) & 0xFFFF) - 32768) / 32768.0f;
		break;
	// Cubic curve with the input clamped to ±2. s = 1 gives 1, and s = 2 gives -1.
	case 6:
		for (int i = 0; i < n; i++) {
			const float s = fminf(fmaxf(x[i], -2.0f), 2.0f);
			x[i] = (1 - P) * x[i] + P * (1.5f * s - 0.5f * s * s * s);
		}
		break;
	case 7:
		for (int i = 0; i < n; i++) x[i] = (1 - P) * x[i] + P * sinf(x[i]);
		break;
	// Quartic curve that reaches ±1 at |v| = 1 and stays there beyond. v = 0.5 gives 0.9375.
	case 8:
		for (int i = 0; i < n; i++) {
			const float v = x[i];
			float f;
			if (v > 1) f = 1;
			else if (v >= 0) { const float t = 1 - v; f = 1 - t * t * t * t; }
			else if (v >= -1) { const float t = v + 1; f = t * t * t * t - 1; }
			else f = -1;
			x[i] = (1 - P) * v + P * f;
		}
		break;
	case 9:
		// Approaches ±1 for large inputs. x = 0.5 gives about 0.707.
		for (int i = 0; i < n; i++) x[i] = (1 - P) * x[i] + P * (2 * x[i] / sqrtf(1 + 4 * x[i] * x[i]));
		break;
	case 10:
		// x = 0.5 gives 2/3.
		for (int i = 0; i < n; i++) x[i] = (1 - P) * x[i] + P * (4 * x[i] / (fabsf(4 * x[i]) + 1));
		break;
	// A type outside 0..10 leaves the signal unchanged.
	default: break;
	}
}

int64_t distortion_render(int mod_num, distortion_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0 || !m->channels_in[0] || !m->channels_in[1] || !m->channels_out[0] || !m->channels_out[1])
		return TSYNTH_RENDER_NOTHING;
	// Nothing is rendered when both inputs' in_empty marks are at or past the end of this piece.
	if (m->in_empty[0] >= end && m->in_empty[1] >= end) return TSYNTH_RENDER_NOTHING;

	// Volume 128 gives 1.0, and 256 gives 2.0.
	const float V = (float)d->volume / 128.0f;
	// Capping p at 255 keeps M at 1/256 or more, so G stays finite. Power 256 gives the same M as
	// 255 but a P of exactly 1.
	const int p = d->power > 255 ? 255 : d->power;
	const float M = (float)(256 - p) / 256.0f;
	// With p 128, M is 0.5 and G is 2. When host_value is below 0x02010002, the numerator
	// 255.9921875 gives about 1.99994 instead.
	const float G = net->host_value < 0x02010002 ? 255.9921875f / M / 256.0f : 256.0f / M / 256.0f;
	const float P = (float)d->power / 256.0f;
	// Frequency 44100, the default, turns sample and hold off.
	const bool hold = d->freq <= 44099;
	uint32_t inc = 0;
	if (hold) {
		// inc is f × 2^32 / rate. At 44100 Hz, a freq of 11025 gives 2^30, so a new value is taken
		// every 4 frames. A freq of 0 is treated as 1 Hz, and a missing rate as 44100.
		const int64_t rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
		const int64_t f = d->freq > 0 ? d->freq : 1;
		int64_t i64 = (f << 32) / rate;
		// Above the network rate every frame is a new hold value.
		if (i64 > (int64_t)UINT32_MAX) i64 = UINT32_MAX;
		// An increment of 0 would never wrap, so 1 is the minimum.
		inc = i64 ? (uint32_t)i64 : 1;
	}

	for (int ch = 0; ch < 2; ch++) {
		float* x = m->channels_out[ch] + off;
		// All later stages work in place in the output buffer.
		memcpy(x, m->channels_in[ch] + off, (size_t)n * sizeof(float));
		// Bit reduction is skipped at zero volume because the output is zeroed anyway. A depth
		// below 1 is treated as 1.
		if (V != 0 && d->bit_depth < 16) bit_reduce(x, n, d->bit_depth < 1 ? 1 : d->bit_depth);
		if (hold) {
			// On the first piece after init or CLEAN, both channels' held values start from
			// channel 0's first sample instead of 0.
			if (d->first_piece) {
				d->held[0] = d->held[1] = x[0];
				d->first_piece = 0;
			}
			// Both channels start from the same stored phase, so their hold points fall on the
			// same frames.
			sample_hold(x, n, d->hold_phase, inc, &d->held[ch]);
		}
		if (V != 0 && d->power != 0) distort(x, n, d->type, M, G, P);
		// At zero volume the hold stage has still run, so the held values keep following the
		// input.
		if (V == 0) {
			memset(x, 0, (size_t)n * sizeof(float));
			continue;
		}
		for (int i = 0; i < n; i++) x[i] *= V;
		// The noise is multiplicative, so silent frames stay silent. At noise 256, r / 32768 spans
		// -1..1, so the gain factor spans about 0..2.
		if (d->noise > 0) {
			const float k = (float)d->noise / 256.0f / 32768.0f;
			uint32_t seed = (uint32_t)d->seed;
			for (int i = 0; i < n; i++) {
				// Linear congruential step. r is the signed top 16 bits. The stored seed continues
				// from channel 0 into channel 1, so the two channels get different noise.
				seed = seed * 1103515245u + 12345u;
				const int32_t r = (int32_t)seed >> 16;
				x[i] *= 1 + (float)r * k;
			}
			d->seed = (int32_t)seed;
		}
	}
	// Advanced once, after both channels. Unsigned wrap keeps only the position within the period.
	if (hold) d->hold_phase += (uint32_t)n * inc;
	return d->volume == 0 ? TSYNTH_RENDER_SILENCE : TSYNTH_RENDER_WRITTEN;
}

void distortion_init(int mod_num, distortion_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	// Six controllers, registered in the order of the struct fields. The freq controller also gets
	// flag 2.
	tsynth_resize_ctls_storage(mod_num, 6, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 256, 128, 0, &d->volume, 128, 0, net);
	tsynth_register_ctl(mod_num, S(107), S(39), 0, 10, 0, 1, &d->type, -1, 1, net);
	tsynth_register_ctl(mod_num, S(160), "", 0, 256, 0, 0, &d->power, -1, 1, net);
	tsynth_register_ctl(mod_num, S(161), "", 1, 16, 16, 1, &d->bit_depth, -1, 2, net);
	int c = tsynth_register_ctl(mod_num, S(92), S(57), 0, 44100, 44100, 0, &d->freq, -1, 2, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
	tsynth_register_ctl(mod_num, S(106), "", 0, 256, 0, 0, &d->noise, -1, 3, net);
	d->hold_phase = 0;
	d->held[0] = d->held[1] = 0;
	d->first_piece = 1;
	// The seed mixes the module number with the current time, so instances started together
	// differ.
	d->seed = (int32_t)((uint32_t)mod_num * 123u + otime_ms());
}

}  // namespace

// Descriptive queries are answered without module data. The other commands need a used module with
// allocated data, and otherwise return 0.
int64_t tsynth_distortion(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(distortion_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Distortion";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"This module adds various types of distortion to the sound",
			"Этот модуль вносит разные типы искажений в звук");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#7FFF88";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	distortion_data* d = (distortion_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: distortion_init(mod_num, d, net); return 1;
	// Resets only the hold state. The controllers and the noise seed stay as they are.
	case TSYNTH_CMD_CLEAN:
		d->held[0] = d->held[1] = 0;
		d->hold_phase = 0;
		d->first_piece = 1;
		return 1;
	case TSYNTH_CMD_RENDER: return distortion_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}

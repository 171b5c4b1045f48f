// Oscillators, noise, second-oscillator combination and the state-variable
// filter of the Analog generator; see analog_osc.h for the phase conventions.
//
// The HQ forms of triangle, saw, square and drawn are box filters: a frame's
// value is the integer mean of the waveform over the phase units its step
// covers, which takes the sharp edges out before they can alias. The loops
// are specialised per waveform and per write/add so that the per-frame work
// has no branch on something constant for the run.
#include "synth/analog_osc.h"
#include "synth/tables.h"
#include <cmath>
#include <cstring>

namespace {

const analog_gen_options g_no_options = {};
const int8_t g_phase_shift[ANALOG_GEN_WAVEFORMS] = { 11, 11, 10, 0, 10, 10, 10, 11, 10, 0, 0, 0, 0, 0, 0, 0, 0 };
const uint8_t g_noise_flag[ANALOG_GEN_WAVEFORMS] = { 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 3, 3, 3, 3, 3, 3, 0 };

constexpr float SINE_SCALE = 2.9960563e-6f;   // 2 pi / 2^21: one sine cycle per 2^21 phase units
constexpr float INV_32768 = 1.0f / 32768.0f;
constexpr float INV_256 = 1.0f / 256.0f;       // H * 128 / 32768

template <bool ADD> inline void put(float* buf, int i, float x)
{
	if constexpr (ADD)
		buf[i] += x;
	else
		buf[i] = x;
}

// Half-sine table sine of a 2^21 period: H[(p >> 12) & 255] / 256, negative half when bit 20 is set.
inline float table_sine(const uint8_t* H, uint32_t p)
{
	float h = (float)H[(p >> 12) & 0xff] * INV_256;
	return (p & 0x100000) ? -h : h;
}

inline float hq_sine(uint32_t p)
{
	return sinf((float)(p & 0x1fffff) * SINE_SCALE);
}

// --- Box averaging -----------------------------------------------------------

// A waveform as unit values (1/32768 of full scale) over positions u of one
// period: triangle u = p >> 3, saw u = p >> 4, square and drawn u = p >> 5.
struct box_wave
{
	int kind;          // AG_WAVE_TRIANGLE, _SAW, _SQUARE or _DRAWN
	uint32_t period;   // units per cycle, a power of two
	uint32_t duty;     // square: units at the high level from the cycle start
	const int8_t* W;   // drawn
};

inline int32_t box_value(const box_wave& b, uint32_t u)   // u < period
{
	switch (b.kind) {
	case AG_WAVE_TRIANGLE: {
		int32_t i = (int32_t)(u & 0xffff);
		return (u & 0x10000) ? i - 32767 : 32767 - i;
	}
	case AG_WAVE_SAW: return 32767 - (int32_t)(u & 0xffff);
	case AG_WAVE_SQUARE: return u < b.duty ? 32767 : -32767;
	default: return b.W[(u >> 11) & 31] * 256;
	}
}

// First position after u where the waveform changes segment (<= period).
inline uint32_t box_segment_end(const box_wave& b, uint32_t u)
{
	switch (b.kind) {
	case AG_WAVE_TRIANGLE: return (u & ~0xffffu) + 0x10000;
	case AG_WAVE_SAW: return b.period;
	case AG_WAVE_SQUARE: return u < b.duty ? b.duty : b.period;
	default: return (u & ~2047u) + 2048;
	}
}

// Sum over len units (<= period) from u (< period), wrapping at the period.
// A linear segment of L units from a to e adds L * (a + (e - a) / 2).
int64_t box_sum_part(const box_wave& b, uint32_t u, uint32_t len)
{
	int64_t sum = 0;
	while (len > 0) {
		uint32_t end = box_segment_end(b, u);
		uint32_t n = end - u < len ? end - u : len;
		int64_t a = box_value(b, u);
		int64_t e = box_value(b, u + n - 1);
		sum += (int64_t)n * (a + (e - a) / 2);
		len -= n;
		u += n;
		if (u >= b.period) u = 0;
	}
	return sum;
}

// Integer mean over [from, from + len), len > 1; whole cycles count at once so
// that a glide to an absurd pitch cannot make a frame arbitrarily slow.
int32_t box_mean(const box_wave& b, uint64_t from, uint64_t len)
{
	int64_t sum = 0;
	if (len >= b.period) sum = (int64_t)(len / b.period) * box_sum_part(b, 0, b.period);
	sum += box_sum_part(b, (uint32_t)(from & (b.period - 1)), (uint32_t)(len & (b.period - 1)));
	return (int32_t)(sum / (int64_t)len);
}

template <bool ADD>
void render_box(const box_wave& b, int shift, float offset, uint32_t p, uint64_t step, float* buf, int frames)
{
	const uint32_t mask = b.period - 1;
	for (int i = 0; i < frames; i++) {
		uint64_t np = (uint64_t)p + step;
		uint64_t from = p >> shift;
		uint64_t to = np >> shift;
		int32_t v = to - from > 1 ? box_mean(b, from, to - from) : box_value(b, (uint32_t)to & mask);
		put<ADD>(buf, i, (float)v * INV_32768 + offset);
		p = (uint32_t)np;
	}
}

// --- Catmull-Rom spline in 13-bit fixed point ---------------------------------

// X: table of mask + 1 signed bytes. All intermediate values stay below 2^31 for
// any byte values (|c2| <= 196608, |c1| <= 229248, t < 8192).
inline int32_t spline_value(const int8_t* X, uint32_t mask, uint32_t p)
{
	uint32_t k = (p >> 16) & mask;
	int32_t t = (int32_t)((p >> 3) & 0x1fff);
	int32_t y0 = X[k];
	int32_t y1 = X[(k + 1) & mask];
	int32_t ym1 = X[(k - 1) & mask] * 256;
	int32_t y2 = X[(k + 2) & mask] * 256;
	int32_t c3 = ((y0 - y1) * 768 + y2 - ym1) >> 1;
	int32_t c2 = ym1 + y1 * 512 + ((c3 * t) >> 13) - ((y2 + y0 * 1280) >> 1);
	int32_t c1 = ((y1 * 256 - ym1) >> 1) + ((t * c2) >> 13);
	return y0 * 256 + ((t * c1) >> 13);
}

// --- Filtered noises ----------------------------------------------------------

inline int32_t white_next(uint32_t* s)
{
	*s = *s * 1103515245u + 12345u;
	return (int32_t)*s >> 16;
}

template <bool ADD> void render_noise(int wf, analog_gen_osc* o, float* buf, int frames)
{
	uint32_t s = (uint32_t)o->noise_state;
	float* st = o->noise_f;
	switch (wf) {
	case AG_WAVE_WHITE:
		for (int i = 0; i < frames; i++) put<ADD>(buf, i, (float)white_next(&s) * INV_32768);
		break;
	case AG_WAVE_PINK:
	case AG_WAVE_BLUE: {
		float b0 = st[0], b1 = st[1], b2 = st[2], prev = st[3];
		for (int i = 0; i < frames; i++) {
			float w = (float)white_next(&s) * INV_32768;
			b0 = b0 * 0.99765f + w * 0.099046f;
			b1 = b1 * 0.963f + w * 0.2965164f;
			b2 = b2 * 0.57f + w * 1.0526913f;
			float pink = b0 + b1 + b2 + w * 0.1848f;
			if (wf == AG_WAVE_PINK) {
				put<ADD>(buf, i, pink * 0.25f);
			} else {
				put<ADD>(buf, i, (pink - prev) * 0.5f);
				prev = pink;
			}
		}
		st[0] = b0;
		st[1] = b1;
		st[2] = b2;
		st[3] = prev;
		break;
	}
	case AG_WAVE_RED:
	case AG_WAVE_GREY: {
		float r = st[0];
		for (int i = 0; i < frames; i++) {
			r = r * 0.9954512f + (float)(white_next(&s) * 8) * 1.3881983e-7f;
			put<ADD>(buf, i, r);
		}
		st[0] = r;
		if (wf == AG_WAVE_RED) break;
		// Grey: a violet part from a second pass of the same generator.
		[[fallthrough]];
	}
	case AG_WAVE_VIOLET: {
		float prev = st[4];
		for (int i = 0; i < frames; i++) {
			float w = (float)white_next(&s) * INV_32768;
			if (wf == AG_WAVE_GREY || ADD)
				buf[i] += (w - prev) * 0.5f;
			else
				buf[i] = (w - prev) * 0.5f;
			prev = w;
		}
		st[4] = prev;
		break;
	}
	default: break;
	}
	o->noise_state = (int32_t)s;
}

// --- One oscillator ------------------------------------------------------------

template <bool ADD>
void render_wave(analog_gen_data* d, analog_gen_voice* v, analog_gen_osc* o, int wf, float* buf, int frames)
{
	const bool hq = d->mode < 2;
	uint32_t p = (uint32_t)o->phase;
	const uint64_t step = (uint64_t)o->step;
	const uint32_t st32 = (uint32_t)step;
	const uint8_t* H = d->half_sine ? d->half_sine : half_sine_table;
	const int8_t* W = d->wave;
	const int8_t* N = d->noise_table;
	int D = v->local_duty >= 0 ? v->local_duty : d->duty_cycle;

	switch (wf) {
	case AG_WAVE_TRIANGLE:
		if (hq) {
			render_box<ADD>({ AG_WAVE_TRIANGLE, 0x20000, 0, nullptr }, 3, 0.0f, p, step, buf, frames);
		} else {
			box_wave b = { AG_WAVE_TRIANGLE, 0x20000, 0, nullptr };
			for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, (float)box_value(b, (p >> 3) & 0x1ffff) * INV_32768);
		}
		break;
	case AG_WAVE_SAW:
		if (hq) {
			render_box<ADD>({ AG_WAVE_SAW, 0x10000, 0, nullptr }, 4, 0.0f, p, step, buf, frames);
		} else {
			for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, (float)(32767 - (int32_t)((p >> 4) & 0xffff)) * INV_32768);
		}
		break;
	case AG_WAVE_SQUARE: {
		float offset = (float)(512 - D) / 512.0f;
		if (hq) {
			uint32_t duty = D < 0 ? 0 : (uint32_t)D * 64;
			render_box<ADD>({ AG_WAVE_SQUARE, 0x10000, duty, nullptr }, 5, offset, p, step, buf, frames);
		} else {
			for (int i = 0; i < frames; i++, p += st32)
				put<ADD>(buf, i, ((int32_t)((p >> 11) & 0x3ff) < D ? 1.0f : -1.0f) + offset);
		}
		break;
	}
	case AG_WAVE_NOISE:
		for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, (float)N[(p >> 16) & 0x7fff] * 256.0f * INV_32768);
		break;
	case AG_WAVE_DRAWN:
		if (hq) {
			render_box<ADD>({ AG_WAVE_DRAWN, 0x10000, 0, W }, 5, 0.0f, p, step, buf, frames);
		} else {
			for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, (float)W[(p >> 16) & 31] * 256.0f * INV_32768);
		}
		break;
	case AG_WAVE_SIN:
		if (hq) {
			for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, hq_sine(p));
		} else {
			for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, table_sine(H, p));
		}
		break;
	case AG_WAVE_HSIN:
		for (int i = 0; i < frames; i++, p += st32) {
			float s = (p & 0x100000) ? 0.0f : hq ? hq_sine(p) : (float)H[(p >> 12) & 0xff] * INV_256;
			put<ADD>(buf, i, s - 0.328125f);
		}
		break;
	case AG_WAVE_ASIN:
		if (hq) {
			for (int i = 0; i < frames; i++, p += st32)
				put<ADD>(buf, i, sinf((float)(p & 0xfffff) * SINE_SCALE) - 0.6328125f);
		} else {
			for (int i = 0; i < frames; i++, p += st32)
				put<ADD>(buf, i, (float)H[(p >> 12) & 0xff] * INV_256 - 0.6328125f);
		}
		break;
	case AG_WAVE_DRAWN_SPLINE:
		for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, (float)spline_value(W, 31, p) * INV_32768);
		break;
	case AG_WAVE_NOISE_SPLINE:
		for (int i = 0; i < frames; i++, p += st32) put<ADD>(buf, i, (float)spline_value(N, 0x7fff, p) * INV_32768);
		break;
	case AG_WAVE_HARMONICS: {
		// Partial k at k times the phase and step; the first one writes or adds
		// as the oscillator does, the others add.
		for (int k = 1; k <= ANALOG_GEN_WAVE_LEN; k++) {
			int b = W[k - 1];
			float a;
			if (b == 127) {
				a = 1.0f;
			} else {
				float x = (float)b / 128.0f;
				a = x * x * x * x;
				if (b < 0) a = -a;
			}
			analog_gen_render_sine(d->mode, H, buf, frames, (int64_t)((uint64_t)o->phase * (uint64_t)k),
				(int64_t)(step * (uint64_t)k), (k == 1 && !ADD) ? 0 : 1, a);
		}
		break;
	}
	default: render_noise<ADD>(wf, o, buf, frames); break;
	}
}

}  // namespace

const analog_gen_options* analog_gen_opts(const analog_gen_data* d)
{
	return d->options ? d->options : &g_no_options;
}

int analog_gen_phase_shift(int waveform)
{
	return waveform >= 0 && waveform < ANALOG_GEN_WAVEFORMS ? g_phase_shift[waveform] : 0;
}

int analog_gen_noise_flag(int waveform)
{
	return waveform >= 0 && waveform < ANALOG_GEN_WAVEFORMS ? g_noise_flag[waveform] : 0;
}

uint64_t analog_gen_freq_value(const uint32_t* T, int i)
{
	if (!T) T = tsynth_freq_table;
	if (i >= 0) {
		int oct = i / TSYNTH_FREQ_STEPS;
		return oct >= 32 ? 0 : (uint64_t)(T[i % TSYNTH_FREQ_STEPS] >> oct);
	}
	if (i >= -7680) {
		int j = i + 30720;
		return (uint64_t)T[j % TSYNTH_FREQ_STEPS] << (40 - j / TSYNTH_FREQ_STEPS);
	}
	return (uint64_t)T[0] << 10;
}

void analog_gen_set_osc_step(const analog_gen_options* opt, const uint32_t* freq_table, analog_gen_voice* voice,
	int osc_num, int pitch)
{
	if (!opt) opt = &g_no_options;
	int i = pitch / 4;
	if (opt->b[AG_OPT_FREQ_DIV2]) i += TSYNTH_FREQ_STEPS;
	uint64_t step = analog_gen_freq_value(freq_table, i) * 65536 / ANALOG_GEN_RATE;
	if (!opt->b[AG_OPT_ACCURATE_FREQ]) step &= ~(uint64_t)3;
	analog_gen_osc* o = &voice->osc[osc_num & 1];
	o->pitch = pitch;
	o->step = (int64_t)step;
}

void analog_gen_render_osc(analog_gen_data* d, analog_gen_voice* voice, int osc_num, int silent, int add,
	float* buf, int frames)
{
	if (frames <= 0) return;
	analog_gen_osc* o = &voice->osc[osc_num & 1];
	int wf = voice->local_waveform >= 0 ? voice->local_waveform : d->waveform;
	if (wf < 0 || wf >= ANALOG_GEN_WAVEFORMS) wf = 0;
	// Without the shared noise table (memory short at init) its waveforms stay silent.
	if ((analog_gen_noise_flag(wf) & 1) && !d->noise_table) silent = 1;
	if (silent) {
		if (!add) memset(buf, 0, (size_t)frames * sizeof(float));
	} else if (add) {
		render_wave<true>(d, voice, o, wf, buf, frames);
	} else {
		render_wave<false>(d, voice, o, wf, buf, frames);
	}
	o->phase = (int64_t)((uint64_t)o->phase + (uint64_t)frames * (uint64_t)o->step);
}

int64_t analog_gen_render_sine(int mode, const uint8_t* half_sine, float* buf, int frames, int64_t phase,
	int64_t step, int add, float amplitude)
{
	int64_t end = (int64_t)((uint64_t)phase + (uint64_t)(frames > 0 ? frames : 0) * (uint64_t)step);
	if (frames <= 0) return end;
	// Silent, or above half the sample rate for a 2^21 period.
	if (amplitude == 0.0f || step > 0xfffff || step < 0) {
		if (!add) memset(buf, 0, (size_t)frames * sizeof(float));
		return end;
	}
	const uint8_t* H = half_sine ? half_sine : half_sine_table;
	uint32_t p = (uint32_t)phase;
	const uint32_t st = (uint32_t)step;
	const bool hq = mode < 2;
	if (amplitude == 1.0f) {
		if (hq) {
			if (add)
				for (int i = 0; i < frames; i++, p += st) buf[i] += hq_sine(p);
			else
				for (int i = 0; i < frames; i++, p += st) buf[i] = hq_sine(p);
		} else {
			if (add)
				for (int i = 0; i < frames; i++, p += st) buf[i] += table_sine(H, p);
			else
				for (int i = 0; i < frames; i++, p += st) buf[i] = table_sine(H, p);
		}
		return end;
	}
	if (hq) {
		if (add)
			for (int i = 0; i < frames; i++, p += st) buf[i] += amplitude * hq_sine(p);
		else
			for (int i = 0; i < frames; i++, p += st) buf[i] = amplitude * hq_sine(p);
	} else {
		if (add)
			for (int i = 0; i < frames; i++, p += st) buf[i] += amplitude * table_sine(H, p);
		else
			for (int i = 0; i < frames; i++, p += st) buf[i] = amplitude * table_sine(H, p);
	}
	return end;
}

namespace {

// A sample as a 16-bit integer for the bitwise modes: truncated toward zero.
inline int32_t to_int16(float x)
{
	float t = x * 32768.0f;
	if (t > 32767.0f) t = 32767.0f;
	if (t < -32768.0f) t = -32768.0f;
	return (int32_t)t;
}

}  // namespace

void analog_gen_combine_osc2(analog_gen_data* d, analog_gen_voice* v, float* x, int frames, int first_run,
	int silent)
{
	if (frames <= 0) return;
	if (frames > ANALOG_GEN_BLOCK) frames = ANALOG_GEN_BLOCK;   // runs never span a block
	const float V = (float)d->osc2_volume / 32768.0f;
	float s1 = v->osc2_smooth[0];
	float s2 = v->osc2_smooth[1];
	if (first_run) s1 = s2 = V;
	const int mode = d->osc2_mode;
	float* y = d->osc2_buf;
	if (fabsf(s2 - V) <= INV_32768) {
		if (V == 1.0f && mode == 0) {
			analog_gen_render_osc(d, v, 1, silent, 1, x, frames);
			v->osc2_smooth[0] = s1;
			v->osc2_smooth[1] = s2;
			return;
		}
		analog_gen_render_osc(d, v, 1, silent, 0, y, frames);
		if (V != 1.0f)
			for (int i = 0; i < frames; i++) y[i] *= V;
	} else {
		analog_gen_render_osc(d, v, 1, silent, 0, y, frames);
		const float a = d->gain_a, b = d->gain_b;
		for (int i = 0; i < frames; i++) {
			s1 = a * s1 + b * V;
			s2 = a * s2 + b * s1;
			y[i] *= s2;
		}
	}
	v->osc2_smooth[0] = s1;
	v->osc2_smooth[1] = s2;

	switch (mode) {
	case 0: for (int i = 0; i < frames; i++) x[i] += y[i]; break;
	case 1: for (int i = 0; i < frames; i++) x[i] -= y[i]; break;
	case 2: for (int i = 0; i < frames; i++) x[i] *= y[i]; break;
	case 3: for (int i = 0; i < frames; i++) x[i] = x[i] < y[i] ? x[i] : y[i]; break;
	case 4: for (int i = 0; i < frames; i++) x[i] = x[i] > y[i] ? x[i] : y[i]; break;
	case 5:
		for (int i = 0; i < frames; i++) x[i] = (float)(to_int16(x[i]) & to_int16(y[i])) * INV_32768;
		break;
	case 6:
		for (int i = 0; i < frames; i++) x[i] = (float)(to_int16(x[i]) ^ to_int16(y[i])) * INV_32768;
		break;
	default: break;
	}
}

void analog_gen_scale_env_times(int per_key, int pitch, int* attack, int* release)
{
	if (!per_key || pitch >= 20720) return;
	int64_t k = ((int64_t)20720 - pitch) >> 8;
	if (k > 256) k = 256;
	int a = *attack, r = *release;
	a -= (int)((512 - a) * k >> 9);
	r -= (int)((512 - r) * k >> 9);
	*attack = a < 0 ? 0 : a;
	*release = r < 0 ? 0 : r;
}

int32_t analog_gen_env_step(int t)
{
	if (t < 0) t = 0;
	if (t > 256) t = 256;
	int32_t q = t >= 64 ? 256 - t : (88 - t) * 8;
	return q * q + 32;
}

namespace {

enum { RESP_LP, RESP_HP, RESP_BP, RESP_BR };

// One stage over a run: state st = {band, low, previous output}; f and q as
// the state-variable coefficients; RESP the response (RESP_).
template <bool HQ, int RESP> void svf_run(float* st, float* buf, int frames, float f, float q)
{
	float band = st[0], low = st[1], prev = st[2];
	if (f == 0.0f && (RESP == RESP_LP || RESP == RESP_BP)) {
		// No cutoff: the low or band state rings down on its own.
		float& s = RESP == RESP_LP ? low : band;
		for (int i = 0; i < frames; i++) {
			s *= 0.99609375f;
			buf[i] = s;
		}
		st[0] = band;
		st[1] = low;
		return;
	}
	for (int i = 0; i < frames; i++) {
		const float x = buf[i];
		const float low0 = low, band0 = band;
		low = low + f * band;
		const float high = x - q * band - low;
		const float notch = x - q * band;
		band = band + f * high;
		if constexpr (HQ) {
			// Two steps per frame; the output mixes step 1 with the previous frame's step 2.
			float out;
			if constexpr (RESP == RESP_LP)
				out = (low + low0) * 0.5f;
			else if constexpr (RESP == RESP_BP)
				out = (band + band0) * 0.5f;
			else if constexpr (RESP == RESP_HP)
				out = (high + prev) * 0.5f;
			else
				out = (notch + prev) * 0.5f;
			low = low + f * band;
			const float high2 = x - q * band - low;
			const float notch2 = x - q * band;
			band = band + f * high2;
			prev = RESP == RESP_HP ? high2 : notch2;
			buf[i] = out;
		} else {
			if constexpr (RESP == RESP_LP)
				buf[i] = low * 0.5f;
			else if constexpr (RESP == RESP_BP)
				buf[i] = band;
			else if constexpr (RESP == RESP_HP)
				buf[i] = high;
			else
				buf[i] = notch;
		}
	}
	st[0] = band;
	st[1] = low;
	st[2] = prev;
}

template <bool HQ> void svf_dispatch(float* st, float* buf, int frames, float f, float q, int resp)
{
	switch (resp) {
	case RESP_LP: svf_run<HQ, RESP_LP>(st, buf, frames, f, q); break;
	case RESP_HP: svf_run<HQ, RESP_HP>(st, buf, frames, f, q); break;
	case RESP_BP: svf_run<HQ, RESP_BP>(st, buf, frames, f, q); break;
	default: svf_run<HQ, RESP_BR>(st, buf, frames, f, q); break;
	}
}

inline int32_t move_toward(int32_t cur, int32_t target, int32_t max_step)
{
	if (cur < target) return target - cur > max_step ? cur + max_step : target;
	return cur - target > max_step ? cur - max_step : target;
}

}  // namespace

void analog_gen_filter(analog_gen_data* d, analog_gen_voice* v, float* buf, int frames)
{
	int F = v->local_filter >= 0 ? v->local_filter : d->filter;
	if (F <= 0 || frames <= 0) return;
	if (F > 8) F = 8;
	const analog_gen_options* o = analog_gen_opts(d);
	const int resp = (F - 1) & 3;
	const int stages = F <= 4 ? 1 : 2;
	const bool hq = d->mode < 2;
	const int pitch = v->osc[0].pitch;
	const bool note_freq = o->b[AG_OPT_FILTER_NOTE_FREQ] != 0;

	// Target cutoff (Hz) and resonance.
	int64_t C;
	if (!note_freq) {
		C = (int64_t)v->local_cutoff * d->f_freq / 14000;
		if (o->b[AG_OPT_FILTER_FREQ_PER_KEY]) {
			int64_t k1 = (int64_t)(pitch / 120) + 16;
			k1 = k1 < 0 ? 0 : k1 > 256 ? 256 : k1;
			C = C * k1 / 256;
		}
		if (o->b[AG_OPT_FILTER_FREQ_PER_KEY_REV]) {
			int64_t k2 = ((int64_t)30720 - pitch) / 120 + 16;
			k2 = k2 < 0 ? 0 : k2 > 256 ? 256 : k2;
			C = C * k2 / 256;
		}
	} else {
		// Triangle, saw and asin sound an octave above the sine at the same step.
		int wf = v->local_waveform >= 0 ? v->local_waveform : d->waveform;
		int off = (wf == AG_WAVE_TRIANGLE || wf == AG_WAVE_SAW || wf == AG_WAVE_ASIN) ? 3072 : 3840;
		if (o->b[AG_OPT_FREQ_DIV2]) off += TSYNTH_FREQ_STEPS;
		C = (int64_t)analog_gen_freq_value(d->freq_table, off + pitch / 4);
		if (C > 14000) C = 14000;
	}
	if (o->b[AG_OPT_VELOCITY_FILTER_FREQ]) C = C * v->velocity / 256;
	int64_t R = (int64_t)v->local_resonance * d->f_resonance / 1530;
	if (o->b[AG_OPT_VELOCITY_FILTER_RES]) R = R * v->velocity / 256;
	const int32_t target_c = (int32_t)(C * 256);
	const int32_t target_r = (int32_t)(R * 256);
	if (v->filter_reset) {
		v->cutoff = target_c;
		v->resonance = target_r;
		v->filter_reset = 0;
	}

	// Filter envelope, stepped once per 64-frame block.
	int fa = d->f_attack, fr = d->f_release;
	analog_gen_scale_env_times(o->b[AG_OPT_FILTER_ENV_PER_KEY], pitch, &fa, &fr);
	const int32_t up = analog_gen_env_step(fa) * ANALOG_GEN_BLOCK;
	const int32_t down = analog_gen_env_step(fr) * ANALOG_GEN_BLOCK;
	if (o->b[AG_OPT_TRUE_ZERO_ENV]) {
		if (d->f_attack == 0 && v->filter_gate) {
			v->filter_level = ANALOG_GEN_FULL_LEVEL;
			if (d->f_envelope != 2) {
				v->filter_gate = 0;
				if (d->f_release == 0) v->filter_level = 0;
			}
		} else if (!v->filter_gate && d->f_release == 0) {
			v->filter_level = 0;
		}
	}

	const bool exp_freq = d->f_exp_freq && !note_freq;
	int pos = 0;
	while (pos < frames) {
		int bp = v->filter_block_pos;
		int run = ANALOG_GEN_BLOCK - bp;
		if (run > frames - pos) run = frames - pos;
		if (bp == 0) {
			v->cutoff = move_toward(v->cutoff, target_c, 56000);   // 218.75 Hz per block
			v->resonance = move_toward(v->resonance, target_r, 6120);
			if (v->filter_gate) {
				if (v->filter_level < ANALOG_GEN_FULL_LEVEL) {
					v->filter_level += up;
					if (v->filter_level >= ANALOG_GEN_FULL_LEVEL) {
						v->filter_level = ANALOG_GEN_FULL_LEVEL;
						if (d->f_envelope != 2) v->filter_gate = 0;
					}
				}
			} else {
				v->filter_level -= down;
				if (v->filter_level < 0) v->filter_level = 0;
			}
		}
		int32_t c = v->cutoff / 256;
		if (d->f_envelope != 0) c = c * (v->filter_level >> 10) >> 15;
		if (exp_freq) c = (int32_t)((uint32_t)c * (uint32_t)c / 14000u);
		for (int s = 0; s < stages; s++) {
			if (!hq) c /= 2;
			int32_t ci = c * 32768 / 88200;
			float f = (float)ci * 0.19631958f;
			if (f > 1023.0f) f = 1023.0f;
			f /= 1024.0f;
			float q = (stages == 2 && s == 0) ? 1.5f : (float)(1536 - v->resonance / 256) / 1024.0f;
			if (hq)
				svf_dispatch<true>(v->stage[s], buf + pos, run, f, q, resp);
			else
				svf_dispatch<false>(v->stage[s], buf + pos, run, f, q, resp);
		}
		v->filter_block_pos = (bp + run) & (ANALOG_GEN_BLOCK - 1);
		pos += run;
	}
}

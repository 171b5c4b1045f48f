// The Sampler's playback core: per-tick envelope tables, the resampling step of
// a voice from its pitch, and the sample reader with its loops and
// interpolations.
//
// Positions are frames (i32) plus a 16-bit fraction; inside the reader they are
// one 64-bit 48.16 number so that loop arithmetic cannot overflow. The reader
// runs on the audio thread under the module mutex; the tables are rebuilt by
// whoever changes the envelopes, under the same mutex.
#include "synth/sampler.h"
#include "base/omem.h"
#include "synth/analog_osc.h"
#include "synth/vec_lanes.h"
#include "synth/sampler_clean.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int MAX_OCTAVE_SHIFT = 10;

template <int FMT> inline int32_t raw(const void* data, int64_t i)
{
	if constexpr (FMT == 0)
		return (int32_t)((const int8_t*)data)[i] * 256;   // 8-bit read on the 16-bit scale
	else
		return ((const int16_t*)data)[i];
}

template <int FMT> inline float scaled(const void* data, int64_t i)
{
	if constexpr (FMT == 2)
		return fminf(fmaxf(((const float*)data)[i], -SAMPLER_FLOAT_LIMIT), SAMPLER_FLOAT_LIMIT);
	else
		return (float)raw<FMT>(data, i) * (1.0f / 32768.0f);
}

// Everything about the voice's sample that is constant over one call.
struct reader
{
	const void* data;
	int64_t len;    // frames
	int64_t S, J;   // loop start and end, frames; J = S when the loop is off
	int64_t v;      // loop length, 0 = off
	int kind;       // 0 none, 1 forward, 2 ping-pong
	int ch;         // values per frame
};

inline int64_t clampi(int64_t x, int64_t lo, int64_t hi)
{
	return x < lo ? lo : x > hi ? hi : x;
}

// The frame after p, following the loop.
inline int64_t next_index(const reader& r, int64_t p)
{
	int64_t n = p + 1;
	if (r.v > 0 && n >= r.J) n = r.kind == 1 ? r.S : p;
	return clampi(n, 0, r.len - 1);
}

template <int FMT, int INTERP> inline float read_value(const reader& r, int64_t p, int32_t frac, int c,
	uint32_t* flags)
{
	const int ch = r.ch;
	if constexpr (INTERP == 0) {
		return scaled<FMT>(r.data, p * ch + c);
	} else if constexpr (INTERP == 1) {
		const int64_t n = next_index(r, p);
		const int32_t l = frac >> 1, h = 32767 - l;
		if constexpr (FMT == 2) {
			const float a = scaled<2>(r.data, p * ch + c), b = scaled<2>(r.data, n * ch + c);
			return ((float)h * a + (float)l * b) * (1.0f / 32768.0f);
		} else {
			const int32_t a = raw<FMT>(r.data, p * ch + c), b = raw<FMT>(r.data, n * ch + c);
			return (float)((h * a + l * b) >> 15) * (1.0f / 32768.0f);
		}
	} else {
		int64_t i0 = p - 1;
		if ((*flags & SAMPLER_V_LOOP_PASSED) && r.v > 0 && i0 < r.S) i0 = r.kind == 1 ? r.J - 1 : r.S;
		i0 = clampi(i0, 0, r.len - 1);
		const int64_t i2 = next_index(r, p);
		int64_t i3 = i2 + 1;
		if (r.v > 0 && i3 >= r.J) {
			*flags |= SAMPLER_V_LOOP_PASSED;
			i3 = r.kind == 1 ? i3 - r.v : 2 * r.J - 1 - i3;
		}
		i3 = clampi(i3, 0, r.len - 1);
		float y0, y1, y2, y3;
		if constexpr (FMT == 2) {
			y0 = scaled<2>(r.data, i0 * ch + c);
			y1 = scaled<2>(r.data, p * ch + c);
			y2 = scaled<2>(r.data, i2 * ch + c);
			y3 = scaled<2>(r.data, i3 * ch + c);
		} else {
			y0 = (float)raw<FMT>(r.data, i0 * ch + c);
			y1 = (float)raw<FMT>(r.data, p * ch + c);
			y2 = (float)raw<FMT>(r.data, i2 * ch + c);
			y3 = (float)raw<FMT>(r.data, i3 * ch + c);
		}
		const float t = (float)frac * (1.0f / 65536.0f);
		const float y = y1 + t * ((y2 - y0) * 0.5f + t * ((2 * y0 - 5 * y1 + 4 * y2 - y3) * 0.5f +
			t * (3 * (y1 - y2) + y3 - y0) * 0.5f));
		return FMT == 2 ? y : y * (1.0f / 32768.0f);
	}
}

// Brings a position that has left the loop back into it. pos is 48.16.
inline void apply_loop(const reader& r, int64_t* pos, uint32_t* flags)
{
	if (r.v <= 0) return;
	const int64_t S16 = r.S << 16, J16 = r.J << 16, V16 = r.v << 16;
	if (r.kind == 1) {
		if (*pos >= J16) {
			*pos = S16 + (*pos - S16) % V16;
			*flags |= SAMPLER_V_LOOP_PASSED;
		}
		return;
	}
	const bool back = *flags & SAMPLER_V_BACKWARD;
	int64_t u;
	if (!back && *pos >= J16)
		u = *pos - S16;
	else if (back && *pos < S16)
		u = S16 - *pos;
	else
		return;
	*flags |= SAMPLER_V_LOOP_PASSED;
	// Unfolded distance from S, modulo one round trip: the first half runs
	// forward from S, the second backward from J.
	const int64_t w = u % (2 * V16);
	if (w < V16) {
		*pos = S16 + w;
		*flags &= ~(uint32_t)SAMPLER_V_BACKWARD;
	} else {
		*pos = S16 + 2 * V16 - w;
		*flags |= SAMPLER_V_BACKWARD;
		if (*pos >= J16) *pos = J16 - 1;   // J itself is outside the loop: J - 1 + 0xFFFF/65536
	}
}

// read_value() where every tap is known to lie inside the sample and before the
// loop end: the same arithmetic, without folding or clamping any index.
template <int FMT, int INTERP> inline float read_inside(const void* data, int64_t p, int32_t frac, int ch, int c)
{
	if constexpr (INTERP == 0) {
		return scaled<FMT>(data, p * ch + c);
	} else if constexpr (INTERP == 1) {
		const int32_t l = frac >> 1, h = 32767 - l;
		if constexpr (FMT == 2) {
			const float a = scaled<2>(data, p * ch + c), b = scaled<2>(data, (p + 1) * ch + c);
			return ((float)h * a + (float)l * b) * (1.0f / 32768.0f);
		} else {
			const int32_t a = raw<FMT>(data, p * ch + c), b = raw<FMT>(data, (p + 1) * ch + c);
			return (float)((h * a + l * b) >> 15) * (1.0f / 32768.0f);
		}
	} else {
		float y0, y1, y2, y3;
		if constexpr (FMT == 2) {
			y0 = scaled<2>(data, (p - 1) * ch + c);
			y1 = scaled<2>(data, p * ch + c);
			y2 = scaled<2>(data, (p + 1) * ch + c);
			y3 = scaled<2>(data, (p + 2) * ch + c);
		} else {
			y0 = (float)raw<FMT>(data, (p - 1) * ch + c);
			y1 = (float)raw<FMT>(data, p * ch + c);
			y2 = (float)raw<FMT>(data, (p + 1) * ch + c);
			y3 = (float)raw<FMT>(data, (p + 2) * ch + c);
		}
		const float t = (float)frac * (1.0f / 65536.0f);
		const float y = y1 + t * ((y2 - y0) * 0.5f + t * ((2 * y0 - 5 * y1 + 4 * y2 - y3) * 0.5f +
			t * (3 * (y1 - y2) + y3 - y0) * 0.5f));
		return FMT == 2 ? y : y * (1.0f / 32768.0f);
	}
}

// The cubic of read_inside() for a mono sample, W frames at a time: the same
// operations in the same order on each lane, so the result is the same to the
// bit, with the arithmetic done in vector registers.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cubic_lanes takes taps apart in little-endian order");

template <int FMT, int W> inline __attribute__((always_inline)) void cubic_lanes(const void* data, int64_t* pos_16,
	int64_t step, float* out, int64_t groups)
{
	typedef typename vec_lanes<W>::f fv;
	typedef typename vec_lanes<W>::i iv;
	typedef typename vec_lanes<W>::u uv;
	int64_t pos = *pos_16;
	// The fractions of the lanes: 16-bit arithmetic needs only the low bits.
	uv frac;
	for (int l = 0; l < W; l++) frac[l] = (uint32_t)pos + (uint32_t)l * (uint32_t)step;
	const uint32_t frac_step = (uint32_t)W * (uint32_t)step;
	for (int64_t q = 0; q < groups; q++, frac += frac_step) {
		fv y0, y1, y2, y3;
		const fv t = __builtin_convertvector((iv)(frac & 0xFFFF), fv) * (1.0f / 65536.0f);
		if constexpr (FMT == 2) {
			for (int l = 0; l < W; l++, pos += step) {
				const int64_t p = pos >> 16;
				y0[l] = scaled<2>(data, p - 1);
				y1[l] = scaled<2>(data, p);
				y2[l] = scaled<2>(data, p + 1);
				y3[l] = scaled<2>(data, p + 2);
			}
		} else {
			// The four taps of a lane lie side by side: one 32-bit word of 8-bit
			// frames, two of 16-bit ones, taken apart in vector registers by
			// shifts that sign-extend each tap to the value raw() gives.
			iv a, b;
			for (int l = 0; l < W; l++, pos += step) {
				const int64_t p = pos >> 16;
				// Through a scalar: a vector lane has no address of its own.
				int32_t word;
				if constexpr (FMT == 0) {
					memcpy(&word, (const int8_t*)data + p - 1, 4);
					a[l] = word;
				} else {
					memcpy(&word, (const int16_t*)data + p - 1, 4);
					a[l] = word;
					memcpy(&word, (const int16_t*)data + p + 1, 4);
					b[l] = word;
				}
			}
			if constexpr (FMT == 0) {
				y0 = __builtin_convertvector((a << 24) >> 16, fv);
				y1 = __builtin_convertvector(((a << 16) >> 24) << 8, fv);
				y2 = __builtin_convertvector(((a << 8) >> 24) << 8, fv);
				y3 = __builtin_convertvector((a >> 24) << 8, fv);
			} else {
				y0 = __builtin_convertvector((a << 16) >> 16, fv);
				y1 = __builtin_convertvector(a >> 16, fv);
				y2 = __builtin_convertvector((b << 16) >> 16, fv);
				y3 = __builtin_convertvector(b >> 16, fv);
			}
		}
		fv y = y1 + t * ((y2 - y0) * 0.5f + t * ((2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) * 0.5f +
			t * (3.0f * (y1 - y2) + y3 - y0) * 0.5f));
		if constexpr (FMT != 2) y = y * (1.0f / 32768.0f);
		memcpy(out + q * W, &y, sizeof(y));
	}
	*pos_16 = pos;
}

template <int FMT> void cubic4(const void* data, int64_t* pos_16, int64_t step, float* out, int64_t groups)
{
	cubic_lanes<FMT, 4>(data, pos_16, step, out, groups);
}

// Eight lanes where the processor has them. Only wider registers: no fused
// multiply-add, which would round differently.
template <int FMT> __attribute__((target("avx2"))) void cubic8(const void* data, int64_t* pos_16, int64_t step,
	float* out, int64_t groups)
{
	cubic_lanes<FMT, 8>(data, pos_16, step, out, groups);
}

// How many frames from pos (48.16, moving forward by step) read only taps that
// need no folding: the last tap stays below the loop end (or the sample end
// without a loop) and the first one at or above the loop start once the loop
// has been passed (or frame 0).
template <int INTERP> inline int64_t inside_frames(const reader& r, int64_t pos, int64_t step, uint32_t flags)
{
	const int64_t p = pos >> 16;
	const int64_t below = INTERP == 2 ? 1 : 0;   // taps before p
	const int64_t above = INTERP == 0 ? 0 : INTERP == 1 ? 1 : 2;   // taps after p
	const int64_t first_ok = ((flags & SAMPLER_V_LOOP_PASSED) && r.v > 0) ? r.S : 0;
	if (step <= 0 || p - below < first_ok) return 0;
	const int64_t end = r.v > 0 ? r.J : r.len;   // first frame no tap may reach
	const int64_t limit16 = (end - above) << 16;   // p must stay below end - above
	if (pos >= limit16) return 0;
	return (limit16 - pos + step - 1) / step;
}

template <int FMT, int INTERP, bool STEREO> int run(sampler_voice* vc, const reader& r, float* out[2], int n)
{
	uint32_t flags = vc->flags;
	int64_t pos = ((int64_t)vc->position << 16) | (uint32_t)(vc->fraction & 0xFFFF);
	const int64_t step = ((int64_t)vc->step << 16) + (vc->step_fraction & 0xFFFF);
	const int64_t len16 = r.len << 16;
	int i = 0;
	for (; i < n; i++) {
		if (!(flags & SAMPLER_V_BACKWARD)) {
			// Most frames lie well inside the sample: read them without the
			// loop and edge handling of the general step below.
			int64_t k = std::min<int64_t>(inside_frames<INTERP>(r, pos, step, flags), n - i);
			const int ch = r.ch;
			if constexpr (INTERP == 2 && !STEREO) {
				if (g_have_avx2) {
					const int64_t eights = k / 8;
					cubic8<FMT>(r.data, &pos, step, out[0] + i, eights);
					i += (int)(eights * 8);
					k -= eights * 8;
				}
				const int64_t quads = k / 4;
				cubic4<FMT>(r.data, &pos, step, out[0] + i, quads);
				i += (int)(quads * 4);
				k -= quads * 4;
			}
			for (int64_t j = 0; j < k; j++, i++, pos += step) {
				const int64_t p = pos >> 16;
				const int32_t frac = (int32_t)(pos & 0xFFFF);
				out[0][i] = read_inside<FMT, INTERP>(r.data, p, frac, ch, 0);
				if constexpr (STEREO) out[1][i] = read_inside<FMT, INTERP>(r.data, p, frac, ch, 1);
			}
			if (i >= n) break;
		}
		apply_loop(r, &pos, &flags);
		if (pos >= len16 || pos < 0) break;
		const int64_t p = pos >> 16;
		const int32_t frac = (int32_t)(pos & 0xFFFF);
		out[0][i] = read_value<FMT, INTERP>(r, p, frac, 0, &flags);
		if constexpr (STEREO) out[1][i] = read_value<FMT, INTERP>(r, p, frac, 1, &flags);
		pos += (flags & SAMPLER_V_BACKWARD) ? -step : step;
	}
	if (!STEREO && out[1]) memcpy(out[1], out[0], (size_t)i * sizeof(float));
	if (i < n) {
		vc->flags = flags & ~(uint32_t)SAMPLER_V_PLAYING;
		vc->id = -1;
	} else {
		vc->flags = flags;
	}
	if (pos < 0) pos = 0;
	const int64_t frame = pos >> 16;
	vc->position = frame > INT32_MAX ? INT32_MAX : (int32_t)frame;
	vc->fraction = (int32_t)(pos & 0xFFFF);
	return i;
}

template <int FMT, int INTERP> int run_channels(sampler_voice* v, const reader& r, float* out[2], int n)
{
	return r.ch == 2 ? run<FMT, INTERP, true>(v, r, out, n) : run<FMT, INTERP, false>(v, r, out, n);
}

template <int FMT> int run_interp(sampler_voice* v, const reader& r, int interp, float* out[2], int n)
{
	switch (interp) {
	case 0: return run_channels<FMT, 0>(v, r, out, n);
	case 1: return run_channels<FMT, 1>(v, r, out, n);
	default: return run_channels<FMT, 2>(v, r, out, n);
	}
}

}  // namespace

void sampler_free_env_tables(sampler_data* d)
{
	for (auto& t : d->env_table) t = (uint16_t*)omem_free(t);
}

void sampler_rebuild_env_tables(sampler_data* d, int mask)
{
	if (!d) return;
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		if (!(mask & (1 << e))) continue;
		const uint8_t* c = d->env[e];
		const int count = sampler_env_points(c);
		if (count < 1) continue;
		const uint8_t* pts = c + SAMPLER_ENV_HDR;
		int max_x = 0;
		for (int i = 0; i < count; i++) {
			int x = sampler_rd16(pts + 4 * i);
			if (x > max_x) max_x = x;
		}
		const size_t need = ((size_t)max_x + 64) * sizeof(uint16_t);
		uint16_t* t = d->env_table[e];
		if (!t || omem_get_size(t) < need) {
			uint16_t* g = (uint16_t*)omem_resize2(t, need);
			if (!g) {
				omem_free(t);
				d->env_table[e] = nullptr;
				continue;
			}
			t = g;
			d->env_table[e] = t;
		}
		const int64_t size = (int64_t)(omem_get_size(t) / sizeof(uint16_t));
		int last_x = sampler_rd16(pts);
		uint16_t last_y = (uint16_t)sampler_rd16(pts + 2);
		if (count == 1) {
			for (int64_t k = 0; k <= last_x + 1 && k < size; k++) t[k] = last_y;
		}
		for (int i = 1; i < count; i++) {
			const int x0 = sampler_rd16(pts + 4 * (i - 1)), y0 = sampler_rd16(pts + 4 * (i - 1) + 2);
			const int x1 = sampler_rd16(pts + 4 * i), y1 = sampler_rd16(pts + 4 * i + 2);
			if (x1 < x0) break;   // positions going backwards end the envelope
			const int d_x = x1 - x0;
			const int64_t e_256 = d_x ? ((int64_t)(y1 - y0) * 256) / d_x : 0;   // slope x 256 per tick
			for (int k = 0; k <= d_x; k++) t[x0 + k] = (uint16_t)(((int64_t)y0 * 256 + k * e_256) >> 8);
			t[x1] = (uint16_t)y1;
			last_x = x1;
			last_y = (uint16_t)y1;
		}
		// The tail holds the last value, so a reader that runs past the last point stays on it.
		for (int64_t k = last_x + 1; k < size; k++) t[k] = last_y;
	}
}

void sampler_voice_set_step(sampler_voice* v, sampler_data* d, const tsynth_module* mod)
{
	if (!v || !d || !mod || !mod->net) return;
	int64_t P = (int64_t)v->note_pitch + v->vibrato_offset + v->pitch_env_offset;
	P = P < INT32_MIN + 1 ? INT32_MIN + 1 : P > INT32_MAX ? INT32_MAX : P;
	if (P == v->step_pitch) return;
	v->step_pitch = (int32_t)P;
	const int net_rate = mod->net->sampling_freq;
	if (net_rate <= 0) {
		v->step = 0;
		v->step_fraction = 0;
		return;
	}
	const int slot = v->sample % SAMPLER_SLOTS;
	const int64_t dist = (int64_t)d->base_pitch[slot] - P;
	uint64_t step;
	if (d->options && d->options[SAMPLER_OPT_EXACT_FREQ] && dist % 3072 == 0) {
		int oct = (int)(dist / 3072);
		oct = oct > MAX_OCTAVE_SHIFT ? MAX_OCTAVE_SHIFT : oct < -MAX_OCTAVE_SHIFT ? -MAX_OCTAVE_SHIFT : oct;
		uint64_t rate = (uint64_t)(d->sample_rate[slot] > 0 ? d->sample_rate[slot] : 0);
		rate = oct >= 0 ? rate << oct : rate >> -oct;
		step = (rate << 16) / (uint64_t)net_rate;
	} else {
		const uint64_t rate = analog_gen_freq_value(d->freq_table, (int)(P / 4));
		step = ((rate << 16) / (uint64_t)net_rate) & ~(uint64_t)3;
	}
	const uint64_t whole = step >> 16;
	v->step = whole > INT32_MAX ? INT32_MAX : (int32_t)whole;
	v->step_fraction = (int32_t)(step & 0xFFFF);
}

int sampler_render_voice_samples(sampler_voice* v, const uint8_t* header, const void* data, size_t data_bytes,
	int interp, float* out[2], int n)
{
	if (!v || n <= 0) return 0;
	reader r{};
	const uint8_t type = header ? header[SAMPLER_S_TYPE] : 0x30;
	const int fmt = (type & SAMPLER_TYPE_FORMAT) >> 4;
	const int bpv = fmt == 0 ? 1 : fmt == 1 ? 2 : 4;
	r.ch = (type & SAMPLER_TYPE_STEREO) ? 2 : 1;
	const int64_t avail = data ? (int64_t)(data_bytes / (size_t)(bpv * r.ch)) : 0;
	r.len = header ? (int64_t)sampler_rd32(header + SAMPLER_S_LENGTH) : 0;
	if (r.len > avail) r.len = avail;
	if (r.len > INT32_MAX) r.len = INT32_MAX;   // positions are stored as i32 frames
	if (fmt == 3 || r.len <= 0) {
		v->flags &= ~(uint32_t)SAMPLER_V_PLAYING;
		v->id = -1;
		return 0;
	}
	r.data = data;
	r.S = sampler_rd32(header + SAMPLER_S_LOOP_START);
	r.v = sampler_rd32(header + SAMPLER_S_LOOP_LEN);
	r.kind = (type & SAMPLER_TYPE_LOOP) == 0 ? 0 : (type & SAMPLER_TYPE_LOOP) == 1 ? 1 : 2;
	const bool released = (type & SAMPLER_TYPE_SUSTAIN_LOOP) && !(v->flags & SAMPLER_V_KEY);
	if (r.kind == 0 || released || r.S + r.v > r.len) r.v = 0;
	if (r.v == 0) v->flags &= ~(uint32_t)SAMPLER_V_BACKWARD;
	r.J = r.S + r.v;
	if (interp < 0) interp = 0;
	switch (fmt) {
	case 0: return run_interp<0>(v, r, interp, out, n);
	case 1: return run_interp<1>(v, r, interp, out, n);
	default: return run_interp<2>(v, r, interp, out, n);
	}
}

// The sample editor's effects, which rewrite the values of a range in place,
// and its conversions of the whole sample: a new base rate, resampling to a
// new rate or length, and stereo to mono.
//
// Integer formats keep their exact arithmetic: 8-bit and 16-bit results are
// truncated and clamped (or wrap where the operation cannot leave the range);
// float values are never clamped. An empty range or a sample of no frames
// changes nothing and reads nothing.
#include "synth/sample_edit.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Calls fn with a null pointer of the data's value type.
template <class Fn> void with_type(int bits, Fn fn)
{
	// Any bits value other than 8 and 16 is treated as float data, so the caller's bits must be 8,
	// 16 or the float width.
	switch (bits) {
	case 8: fn((int8_t*)nullptr); break;
	case 16: fn((int16_t*)nullptr); break;
	default: fn((float*)nullptr); break;
	}
}

template <class T> constexpr bool is_float = std::is_same_v<T, float>;

// Clamps a 64-bit result to T's range; for int8_t, 200 becomes 127 and -300 becomes -128.
template <class T> T clamp_int(int64_t v)
{
	return (T)std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// A value as a float of full scale 1.0.
template <class T> float to_unit(T v)
{
	// int8_t -128 maps to -1.0 and 127 to about 0.992; floats pass through unscaled.
	if constexpr (std::is_same_v<T, int8_t>) return v / 128.0f;
	else if constexpr (std::is_same_v<T, int16_t>) return v / 32768.0f;
	else return v;
}

// Each frame becomes the mean of its two neighbours, not of itself, and frames outside 0 .. L - 1
// count as 0. It runs in place from left to right, so the left neighbour it reads has already been
// smoothed. The sum is taken as int, so it cannot overflow. For int8_t, >> 1 floors, so a sum of
// -3 gives -2, while the int16_t path divides and truncates, so -3 gives -1.
template <class T> void smooth(sample_edit_target* t)
{
	T* x = (T*)t->data;
	const int C = t->C;
	for (int64_t i = t->lo; i < t->hi; i++)
		for (int ch = 0; ch < C; ch++) {
			const T a = i > 0 ? x[(i - 1) * C + ch] : (T)0;
			const T b = i + 1 < t->L ? x[(i + 1) * C + ch] : (T)0;
			if constexpr (is_float<T>) x[i * C + ch] = (a + b) * 0.5f;
			else if constexpr (std::is_same_v<T, int8_t>) x[i * C + ch] = (T)((a + b) >> 1);
			else x[i * C + ch] = (T)((a + b) / 2);
		}
}

// The gain moves linearly from initial% to final% and never reaches final on the last frame. With
// initial 100, final 0 and N = 4, the step is -0.25 and the gains are 1.0, 0.75, 0.5 and 0.25. The
// percents go up to 1000, so integer results are clamped, while floats can exceed full scale.
template <class T> void fade(sample_edit_target* t, int initial, int final_)
{
	T* x = (T*)t->data;
	const int64_t N = t->hi - t->lo;
	double gain = initial * 0.01;
	// N is at least 1, because the caller returns early when hi <= lo.
	const double step = (final_ * 0.01 - initial * 0.01) / (double)N;
	for (int64_t k = 0; k < N; k++, gain += step)
		for (int ch = 0; ch < t->C; ch++) {
			T& v = x[(t->lo + k) * t->C + ch];
			if constexpr (is_float<T>) v = (float)(v * gain);
			else v = clamp_int<T>((int64_t)(v * gain));
		}
}

template <class T> void fade_in_out(sample_edit_target* t, bool in)
{
	T* x = (T*)t->data;
	const int64_t N = t->hi - t->lo;
	if constexpr (is_float<T>) {
		// The factor is j / N: a fade-in starts at 0 and ends at (N - 1) / N, and a fade-out
		// starts at full value.
		const float inv = 1.0f / (float)N;
		for (int64_t j = 0; j < N; j++) {
			const float tt = (float)j * inv;
			for (int ch = 0; ch < t->C; ch++) {
				float& v = x[(t->lo + j) * t->C + ch];
				v = in ? v * tt : v * (1.0f - tt);
			}
		}
	} else {
		// At most 32768 steps, so that factor x value stays a 32-bit product.
		const int64_t s = N <= 32768 ? 1 : (N + 32768) >> 15;
		const int64_t M = N / s;
		for (int64_t j = 0; j < N; j++) {
			const int64_t k = j / s;
			for (int ch = 0; ch < t->C; ch++) {
				T& v = x[(t->lo + j) * t->C + ch];
				// At k = 0, a fade-out keeps v unchanged and a fade-in gives 0. The division
				// truncates toward zero.
				v = (T)(in ? (k * v) / M : ((M - k) * v) / M);
			}
		}
	}
}

// The peak is scaled up toward full scale and is never lowered. A silent range, or a peak already
// at or above full scale (126 / 32766 for integers), is left as it is.
template <class T> void normalize(sample_edit_target* t)
{
	T* x = (T*)t->data + t->lo * t->C;
	const int64_t n = (t->hi - t->lo) * t->C;
	if constexpr (is_float<T>) {
		float P = 0;
		for (int64_t i = 0; i < n; i++) P = std::max(P, std::fabs(x[i]));
		if (P == 0 || P >= 1.0f) return;
		const float g = 1.0f / P;
		for (int64_t i = 0; i < n; i++) x[i] *= g;
	} else {
		int64_t P = 0;
		// The value is widened to int before abs, so -128 and -32768 give their true magnitude.
		for (int64_t i = 0; i < n; i++) P = std::max<int64_t>(P, std::abs((int)x[i]));
		const bool byte = std::is_same_v<T, int8_t>;
		if (P == 0 || P > (byte ? 126 : 32766)) return;
		// Full scale x 1024: 127 x 1024 and 32767 x 1024.
		const int64_t g = (byte ? 130048u : 33553408u) / (uint32_t)P;
		for (int64_t i = 0; i < n; i++) x[i] = (T)((x[i] * g) >> 10);
	}
}

template <class T> void reverse(sample_edit_target* t)
{
	T* x = (T*)t->data;
	// Frames are swapped whole, so channel order inside a frame is kept; the middle frame of an
	// odd-length range stays where it is.
	for (int64_t a = t->lo, b = t->hi - 1; a < b; a++, b--)
		for (int ch = 0; ch < t->C; ch++) std::swap(x[a * t->C + ch], x[b * t->C + ch]);
}

template <class T> void invert(sample_edit_target* t)
{
	T* x = (T*)t->data + t->lo * t->C;
	const int64_t n = (t->hi - t->lo) * t->C;
	for (int64_t i = 0; i < n; i++) {
		if constexpr (is_float<T>) x[i] = -x[i];
		else x[i] = (T)(-(int)x[i]);   // wraps: the most negative value stays
	}
}

// The offset moves the range's maximum to (H - S) / 2 and its minimum to about minus that. With
// int8_t H = 100 and S = -20, o = 60 - 100 = -40, giving 60 and -60.
template <class T> void center(sample_edit_target* t)
{
	T* x = (T*)t->data + t->lo * t->C;
	const int64_t n = (t->hi - t->lo) * t->C;
	if (n <= 0) return;
	T H = x[0], S = x[0];
	for (int64_t i = 0; i < n; i++) {
		H = std::max(H, x[i]);
		S = std::min(S, x[i]);
	}
	if constexpr (is_float<T>) {
		const float o = (H - S) * 0.5f - H;
		for (int64_t i = 0; i < n; i++) x[i] += o;
	} else {
		const int o = (H - S) / 2 - H;
		for (int64_t i = 0; i < n; i++) x[i] = (T)(x[i] + o);
	}
}

// Over the X frames that end at the loop end (le), each value is blended with the frame X places
// before the loop start. The weight of that earlier frame rises from 0 toward 1, so the last loop
// frames approach the frames that lead into ls. For X = 4 and k = 1, the result is p / 4 + 3v / 4.
// The integer path truncates each term separately.
template <class T> void crossfade(sample_edit_target* t, int64_t ls, int64_t X)
{
	T* x = (T*)t->data;
	const int64_t le = ls + (int64_t)sampler_rd32(t->header + SAMPLER_S_LOOP_LEN);
	const double inv = 1.0 / (double)X;
	for (int64_t k = 0; k < X; k++)
		for (int ch = 0; ch < t->C; ch++) {
			const T p = x[(ls - X + k) * t->C + ch];
			T& v = x[(le - X + k) * t->C + ch];
			if constexpr (is_float<T>) {
				v = (float)(p * (k * inv)) + (float)(v * ((X - k) * inv));
			} else {
				v = clamp_int<T>((int64_t)p * k / X + (int64_t)v * (X - k) / X);
			}
		}
}

int crossfade_loop(sample_edit_target* t, const sample_edit_answers* a)
{
	// Type 0 returns SAMPLE_EDIT_LOOP_OFF, and types 2 and 3 (ping-pong) return
	// SAMPLE_EDIT_PING_PONG without any change.
	const int type = t->header[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP;
	if (type == 0) return SAMPLE_EDIT_LOOP_OFF;
	if (type >= 2) return SAMPLE_EDIT_PING_PONG;
	static const int percent[5] = { 100, 75, 50, 25, 1 };
	if (!a || a->crossfade_button < 0 || a->crossfade_button > 4) return SAMPLE_EDIT_NOTHING;
	const uint32_t ls = sampler_rd32(t->header + SAMPLER_S_LOOP_START);
	const uint32_t ll = sampler_rd32(t->header + SAMPLER_S_LOOP_LEN);
	// The loop's last frames are written: they must lie inside the data.
	if ((uint64_t)ls + ll > (uint64_t)t->L) return SAMPLE_EDIT_NOTHING;
	// Using min(ls, ll) keeps both the source frames before ls (which need ls >= X) and the
	// written frames inside the loop (which need ll >= X).
	const uint64_t D = std::min(ls, ll);
	const int pc = percent[a->crossfade_button];
	// This test rejects any case where X would be 0. A button of 1% needs D >= 100; D = 1 with 50%
	// gives 50, which is rejected.
	if (D * (uint64_t)pc <= 99) return SAMPLE_EDIT_NOTHING;
	// For example, D = 1000 with button 1 (75%) gives X = 750.
	const int64_t X = (int64_t)(D * (uint64_t)pc / 100);
	with_type(t->bits, [&](auto* tag) { crossfade<std::remove_pointer_t<decltype(tag)>>(t, ls, X); });
	return SAMPLE_EDIT_DONE;
}

// Resampled frames i = 0 .. N - 1 at source position i / r, Catmull-Rom
// through the four source frames around it (indices clamped to 0 .. L - 1).
template <class T> void resample_into(const sample_edit_target* t, void* out, int64_t N, double r)
{
	const T* src = (const T*)t->data;
	T* dst = (T*)out;
	const int C = t->C;
	const int64_t last = t->L - 1;
	const double inv = 1.0 / r;
	for (int64_t i = 0; i < N; i++) {
		const double xpos = (double)i * inv;
		const int64_t m = std::min<int64_t>((int64_t)xpos, last);
		const float f = (float)(xpos - (double)m);
		const int64_t i0 = std::max<int64_t>(m - 1, 0), i2 = std::min(m + 1, last), i3 = std::min(m + 2, last);
		for (int ch = 0; ch < C; ch++) {
			const float s0 = to_unit(src[i0 * C + ch]), s1 = to_unit(src[m * C + ch]);
			const float s2 = to_unit(src[i2 * C + ch]), s3 = to_unit(src[i3 * C + ch]);
			// This is the Catmull-Rom cubic in f, which lies in 0..1 between source frames m and m
			// + 1; at f = 0, y = s1.
			float y = s1 + f * ((s2 - s0) * 0.5f + f * ((s0 + 2 * s2) - (s3 + 5 * s1) * 0.5f +
										 f * ((s3 - s0) + (s1 - s2) * 3) * 0.5f));
			// y == y is false only for NaN, which becomes 0 before the cast to an integer.
			if (!(y == y)) y = 0;
			// The spline can overshoot full scale, so integer results are clamped before the cast.
			if constexpr (std::is_same_v<T, int16_t>) dst[i * C + ch] = (T)std::clamp(y * 32768.0f, -32768.0f, 32767.0f);
			else if constexpr (std::is_same_v<T, int8_t>) dst[i * C + ch] = (T)std::clamp(y * 128.0f, -128.0f, 127.0f);
			else dst[i * C + ch] = y;
		}
	}
}

// Returns the module mutex already locked, or null when there is no mutex or the lock fails (the
// error is logged, and -1 stands for a missing mutex). The caller must unlock it.
omutex* lock_module(const sample_edit_view* v)
{
	omutex* m = tsynth_get_module_mutex(v->mod_num, v->net);
	const int err = m ? omutex_lock(m) : -1;
	if (err != 0) {
		olog_message("sample_editor menu command: mutex lock error %d\n", err);
		return nullptr;
	}
	return m;
}

int resample(sample_edit_view* v, sample_edit_target* t, int item, const sample_edit_answers* a)
{
	const int64_t N0 = t->L;
	if (N0 <= 0) return SAMPLE_EDIT_NOTHING;
	if (!a || !a->ok) return SAMPLE_EDIT_NOTHING;
	// For example, a rate of 44100 with a requested rate of 22050 gives r = 0.5, so 1000 frames
	// become 500 frames at 22050 Hz.
	const int R0 = t->rate > 0 ? t->rate : SAMPLER_DEFAULT_RATE;
	double r = 1, R = R0;
	int64_t N = 0;
	if (item == SAMPLE_MISC_RESAMPLE_RATE) {
		if (a->number < 1 || a->number > 500000) return SAMPLE_EDIT_NOTHING;
		r = (double)a->number / R0;
		N = (int64_t)((double)N0 * r);
		R = a->number;
	} else {
		// The bound keeps N times t->F within INT32_MAX. In the length mode, R is halved until it
		// is at most 1000000.
		if (a->number < 1 || a->number > INT32_MAX / t->F) return SAMPLE_EDIT_NOTHING;
		N = a->number;
		r = (double)N / (double)N0;
		R = R0 * r;
		while (R > 1000000) R /= 2;
	}
	if (N < 1 || N > INT32_MAX / t->F) return SAMPLE_EDIT_NOTHING;
	v->zoom = -1;
	// The buffer is allocated and filled from the current data before the module lock is taken.
	void* out = omem_new((size_t)(N * t->F), "sample_editor_do_menu_command");
	if (!out) return SAMPLE_EDIT_FAILED;
	with_type(t->bits, [&](auto* tag) { resample_into<std::remove_pointer_t<decltype(tag)>>(t, out, N, r); });
	omutex* m = lock_module(v);
	if (!m) {
		omem_free(out);
		return SAMPLE_EDIT_FAILED;
	}
	const int slot = v->slot;
	// On success, out is not freed here; on failure, both the lock and out are released.
	if (tsynth_replace_chunk_data(v->mod_num, 2 * slot + 2, out, v->net) != 0) {
		omutex_unlock(m);
		omem_free(out);
		return SAMPLE_EDIT_FAILED;
	}
	// A rate below 1 Hz would read as "no rate" (44100).
	tsynth_set_chunk_info(v->mod_num, 2 * slot + 2, v->net, t->flags, std::max(1, (int)R));
	uint8_t* h = t->header;
	const uint32_t ll0 = sampler_rd32(h + SAMPLER_S_LOOP_LEN);
	int64_t ls = (int64_t)((double)sampler_rd32(h + SAMPLER_S_LOOP_START) * r);
	// A loop of no frames stays without frames: one frame would start it looping.
	int64_t ll = ll0 ? std::max<int64_t>(1, (int64_t)(uint32_t)((double)ll0 * r)) : 0;
	// The start is clamped first, then the length is cut so that ls + ll <= N. For example, ls
	// 1000 and ll 3 with r = 0.25 give ls 250 and ll 1 (0.75 raised to 1).
	ls = std::clamp<int64_t>(ls, 0, N);
	ll = std::min(ll, N - ls);
	sampler_wr32(h + SAMPLER_S_LOOP_START, (uint32_t)ls);
	sampler_wr32(h + SAMPLER_S_LOOP_LEN, (uint32_t)ll);
	sampler_wr32(h + SAMPLER_S_LENGTH, (uint32_t)N);
	// The base pitch is recomputed from the chunk rate that was just set.
	sampler_set_sample_base_pitch(slot, v->mod_num, sampler_get_data(v->mod_num, v->net), v->net);
	// The tuning follows, so the sample keeps its base note: + 1536 (12 x 128) per doubling.
	const int p = (int8_t)h[SAMPLER_S_FINETUNE] + (int8_t)h[SAMPLER_S_RELNOTE] * 128;
	// For r = 0.5, log2(2) = 1, so pn = p - 1536.
	int pn = (int)((double)p - std::log2(1.0 / r) * 1536);
	// The fine tune is taken before the wrapping below. Each wrap step of 1536 is a multiple of
	// 128, so the low 7 bits stay the same. The bounds -16384 .. 16256 keep pn >> 7 within -128 ..
	// 127.
	h[SAMPLER_S_FINETUNE] = (uint8_t)(pn & 0x7F);
	while (pn < -16384) pn += 1536;
	while (pn > 16256) pn -= 1536;
	h[SAMPLER_S_RELNOTE] = (uint8_t)(int8_t)(pn >> 7);
	omutex_unlock(m);
	return SAMPLE_EDIT_DONE;
}

int stereo_to_mono(sample_edit_view* v, sample_edit_target* t, const sample_edit_answers* a)
{
	if (t->C != 2 || !a || !a->ok) return SAMPLE_EDIT_NOTHING;
	omutex* m = lock_module(v);
	if (!m) return SAMPLE_EDIT_FAILED;
	// The pair count is data_bytes divided by t->B, then halved. Averaging writes x[i] from x[2i]
	// and x[2i + 1], and i <= 2i, so working forward in place never overwrites an unread value.
	const int64_t pairs = (int64_t)(t->data_bytes / (size_t)t->B) / 2;
	with_type(t->bits, [&](auto* tag) {
		using T = std::remove_pointer_t<decltype(tag)>;
		T* x = (T*)t->data;
		for (int64_t i = 0; i < pairs; i++) {
			if constexpr (is_float<T>) x[i] = (x[2 * i] + x[2 * i + 1]) * 0.5f;
			else x[i] = (T)((x[2 * i] + x[2 * i + 1]) / 2);
		}
	});
	t->header[SAMPLER_S_TYPE] &= (uint8_t)~SAMPLER_TYPE_STEREO;
	const int n = 2 * v->slot + 2;
	// Clearing the flag bits 0x18 removes the +8 stereo mark from the data chunk's flags; the
	// chunk is then cut to half its size.
	tsynth_set_chunk_info(v->mod_num, n, v->net, t->flags & ~0x18u, t->rate);
	tsynth_resize_chunk(v->mod_num, n, (size_t)(pairs * t->B), v->net);
	omutex_unlock(m);
	return SAMPLE_EDIT_DONE;
}

}  // namespace

// Crossfade-loop ignores the selected range. The fade percents are clamped to 0..1000 and stored
// in the view before the empty-range check, so they are kept even when nothing is faded.
int sample_edit_effect(int command, sample_edit_view* v, sample_edit_target* t, const sample_edit_answers* a)
{
	if (command == SAMPLE_CMD_CROSSFADE_LOOP) return crossfade_loop(t, a);
	if (command == SAMPLE_CMD_FADE) {
		if (!a || !a->ok) return SAMPLE_EDIT_NOTHING;
		v->fade_initial = std::clamp(a->fade_initial, 0, 1000);
		v->fade_final = std::clamp(a->fade_final, 0, 1000);
	}
	if (t->hi <= t->lo) return SAMPLE_EDIT_NOTHING;
	with_type(t->bits, [&](auto* tag) {
		using T = std::remove_pointer_t<decltype(tag)>;
		switch (command) {
		case SAMPLE_CMD_SMOOTH: smooth<T>(t); break;
		case SAMPLE_CMD_FADE: fade<T>(t, v->fade_initial, v->fade_final); break;
		case SAMPLE_CMD_FADE_IN: fade_in_out<T>(t, true); break;
		case SAMPLE_CMD_FADE_OUT: fade_in_out<T>(t, false); break;
		case SAMPLE_CMD_NORMALIZE: normalize<T>(t); break;
		case SAMPLE_CMD_REVERSE: reverse<T>(t); break;
		case SAMPLE_CMD_INVERT: invert<T>(t); break;
		case SAMPLE_CMD_CENTER: center<T>(t); break;
		}
	});
	return SAMPLE_EDIT_DONE;
}

int sample_edit_misc(sample_edit_view* v, sample_edit_target* t, const sample_edit_answers* a)
{
	if (!a) return SAMPLE_EDIT_NOTHING;
	switch (a->choice) {
	case SAMPLE_MISC_BASE_RATE:
		if (!a->ok || a->number < 1 || a->number > 500000) return SAMPLE_EDIT_NOTHING;
		// A new base rate changes only the chunk rate and the base pitch; the data and the tuning
		// stay the same, unlike a resample.
		tsynth_set_chunk_info(v->mod_num, 2 * v->slot + 2, v->net, t->flags, a->number);
		sampler_set_sample_base_pitch(v->slot, v->mod_num, sampler_get_data(v->mod_num, v->net), v->net);
		return SAMPLE_EDIT_DONE;
	case SAMPLE_MISC_RESAMPLE_RATE:
	case SAMPLE_MISC_RESAMPLE_LENGTH: return resample(v, t, a->choice, a);
	case SAMPLE_MISC_STEREO_TO_MONO: return stereo_to_mono(v, t, a);
	default: return SAMPLE_EDIT_NOTHING;
	}
}

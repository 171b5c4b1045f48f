// FFT, controller curves and window functions.
//
// The FFT keeps its twiddle factors by a single-precision recurrence per stage
// instead of a table, so it needs no state and any power-of-two size works.
#include "synth/dsp.h"
#include <cmath>
#include <utility>

namespace {
bool power_of_two(int n)
{
	return n > 0 && (n & (n - 1)) == 0;
}

void bit_reverse(float* imag, float* real, int n)
{
	for (int i = 0, j = 0; i < n; i++) {
		if (j > i) {
			std::swap(real[i], real[j]);
			std::swap(imag[i], imag[j]);
		}
		int m = n >> 1;
		while (m >= 1 && j >= m) {
			j -= m;
			m >>= 1;
		}
		j += m;
	}
}
}

void fft(uint32_t flags, float* imag, float* real, int n)
{
	if (n <= 0 || !imag || !real) return;
	// A size that is not a power of two would make the reordering run past the arrays.
	if (!power_of_two(n)) return;
	bool inverse = flags & FFT_FLAG_INVERSE;
	bit_reverse(imag, real, n);

	for (int f = 1; f < n; f <<= 1) {
		float delta = (float)((inverse ? M_PI : -M_PI) / f);
		float s_half = sinf(0.5f * delta);
		float wpr = -2.0f * s_half * s_half;   // cos(delta) - 1
		float wpi = sinf(delta);
		float wr = 1.0f, wi = 0.0f;
		for (int j = 0; j < f; j++) {
			for (int a = j; a < n; a += 2 * f) {
				int b = a + f;
				float tr = wr * real[b] - wi * imag[b];
				float ti = wr * imag[b] + wi * real[b];
				real[b] = real[a] - tr;
				imag[b] = imag[a] - ti;
				real[a] += tr;
				imag[a] += ti;
			}
			float t = wr;
			wr = wr + (wpr * wr - wpi * wi);
			wi = wi + (wpr * wi + wpi * t);
		}
	}

	if (inverse) {
		float scale = 1.0f / (float)n;
		for (int i = 0; i < n; i++) {
			real[i] *= scale;
			imag[i] = -(imag[i] * scale);
		}
	}
}

int fade_curve(int x, int type)
{
	int64_t v = x;
	switch (type) {
	case FADE_CURVE_CONVEX: return (int)(32768 - (((32768 - v) * (32768 - v)) >> 15));
	case FADE_CURVE_SQUARE: return (int)((v * v) >> 15);
	case FADE_CURVE_SINE: return (int)((std::sin((double)x / 32768.0 * M_PI - M_PI / 2) + 1.0) * 16384.0);
	case FADE_CURVE_SWITCH: return x < 16384 ? 0 : 32768;
	default: return x;
	}
}

float make_window(float* table, int n, int type)
{
	if (!table || n < 1 || type < WINDOW_TRIANGULAR || type > WINDOW_NUTTALL) return 1.0f;
	double last = n - 1;   // N
	for (int i = 0; i < n; i++) {
		float w = 0.0f;
		switch (type) {
		case WINDOW_TRIANGULAR: w = 2 * i < n ? 2.0f * (float)i / (float)n : 2.0f * (1.0f - (float)i / (float)n); break;
		case WINDOW_SINE: w = i == 0 ? 0.0f : sinf((float)(i * M_PI / last)); break;
		case WINDOW_HANN:
			if (i > 0) {
				float s = sinf((float)(i * M_PI / last));
				w = s * s;
			}
			break;
		case WINDOW_BLACKMAN:
			if (i > 0) w = 0.42f - 0.5f * cosf((float)(2 * M_PI * i / last)) + 0.08f * cosf((float)(4 * M_PI * i / last));
			break;
		case WINDOW_NUTTALL:
			if (i == 0) w = 0x1p-58f;
			else
				w = 0.355768f - 0.487396f * cosf((float)(2 * M_PI * i / last)) +
					0.144232f * cosf((float)(4 * M_PI * i / last)) - 0.012604f * cosf((float)(6 * M_PI * i / last));
			break;
		}
		table[i] = w;
	}
	float sum = 0.0f;
	for (int i = 0; i < n; i++) sum += table[i];
	// Degenerate sizes (a single point) sum to nothing: no correction rather than infinity.
	if (!(sum > 0.0f)) return 1.0f;
	return (float)n / sum;
}

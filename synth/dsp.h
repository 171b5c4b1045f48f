// Stateless DSP routines shared by modules and views: an in-place radix-2
// complex FFT, the controller curves and the window functions of spectrum
// frames.
#pragma once
#include <cstdint>

#define FFT_FLAG_INVERSE 1

// Transforms real[k] + i imag[k], k < n, in place; n is a power of two (other
// sizes are left untouched). Forward: X_j = sum x_k e^(-2 pi i jk / n), not
// scaled. Inverse (FFT_FLAG_INVERSE): scaled by 1/n and the imaginary part
// negated afterwards, so the real part is the normalised inverse and the whole
// is its complex conjugate.
void fft(uint32_t flags, float* imag, float* real, int n);

// Curve types of fade_curve.
#define FADE_CURVE_LINEAR 0
#define FADE_CURVE_CONVEX 1   // 32768 - (32768 - x)^2 / 32768
#define FADE_CURVE_SQUARE 2   // x^2 / 32768
#define FADE_CURVE_SINE 3     // half a sine period from -1 to 1
#define FADE_CURVE_SWITCH 4   // 0 below the middle, else full

// Shapes x (0..32768) and returns 0..32768; unknown types return x.
int fade_curve(int x, int type);

// Window types of make_window (profile key "fftw", default 2).
#define WINDOW_RECTANGULAR 0
#define WINDOW_TRIANGULAR 1
#define WINDOW_SINE 2
#define WINDOW_HANN 3
#define WINDOW_BLACKMAN 4
#define WINDOW_NUTTALL 5

// Fills n points of a window into `table` and returns the gain correction
// n / sum(table). The rectangular window (and n < 1 or an unknown type) writes
// nothing and returns 1.
float make_window(float* table, int n, int type);

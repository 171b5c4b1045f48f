// FFT against a direct DFT, the controller curves and the window functions.
#include "synth/dsp.h"
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {
typedef std::complex<double> cd;

// Computes the transform directly in double precision as a reference, with sign -1 for forward and
// +1 for inverse, unscaled. Reducing j * k modulo n keeps each angle under one turn, so polar
// stays accurate at large n: for n = 8, j = 3, k = 5 the angle uses 15 % 8 = 7.
std::vector<cd> dft(const std::vector<cd>& x, int sign)
{
	size_t n = x.size();
	std::vector<cd> X(n);
	for (size_t j = 0; j < n; j++) {
		cd sum = 0;
		for (size_t k = 0; k < n; k++) sum += x[k] * std::polar(1.0, sign * 2 * M_PI * (double)(j * k % n) / (double)n);
		X[j] = sum;
	}
	return X;
}

// Holds a signal as separate real and imaginary float arrays, the layout fft works on in place.
// complex() joins them into doubles for comparison with dft.
struct cvec
{
	std::vector<float> re, im;
	explicit cvec(int n) : re(n), im(n) {}
	std::vector<cd> complex() const
	{
		std::vector<cd> c(re.size());
		for (size_t i = 0; i < re.size(); i++) c[i] = cd(re[i], im[i]);
		return c;
	}
};

// A fixed seed gives the same signal on every run. Real and imaginary parts are drawn alternately
// from -1..1.
cvec random_signal(int n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::uniform_real_distribution<float> d(-1, 1);
	cvec s(n);
	for (int i = 0; i < n; i++) {
		s.re[i] = d(gen);
		s.im[i] = d(gen);
	}
	return s;
}
}

TEST(FftTest, MatchesTheDirectTransformBothWays)
{
	for (int n : { 1, 2, 4, 8, 16, 64, 256, 1024 }) {
		SCOPED_TRACE(n);
		cvec s = random_signal(n, (unsigned)n);
		std::vector<cd> x = s.complex();
		// The tolerance grows with size. For n = 1024 it is about 1e-5 x 32 x 10 + 1e-6, roughly
		// 3.2e-3. The forward check multiplies it by n, because unscaled forward bins grow with n.
		double tol = 1e-5 * std::sqrt((double)n) * std::log2((double)n + 1) + 1e-6;

		cvec f = s;
		// The imaginary array comes before the real one, and flag 0 selects the forward direction.
		fft(0, f.im.data(), f.re.data(), n);
		std::vector<cd> X = dft(x, -1);
		for (int j = 0; j < n; j++) {
			ASSERT_NEAR(f.re[j], X[j].real(), tol * n) << j;
			ASSERT_NEAR(f.im[j], X[j].imag(), tol * n) << j;
		}

		// The inverse is scaled by 1/n and comes out conjugated.
		cvec inv = s;
		fft(FFT_FLAG_INVERSE, inv.im.data(), inv.re.data(), n);
		std::vector<cd> y = dft(x, +1);
		for (int j = 0; j < n; j++) {
			ASSERT_NEAR(inv.re[j], y[j].real() / n, tol) << j;
			ASSERT_NEAR(inv.im[j], -y[j].imag() / n, tol) << j;
		}
	}
}

TEST(FftTest, ForwardThenInverseGivesBackTheRealPartAndTheConjugate)
{
	const int n = 512;
	cvec s = random_signal(n, 7);
	cvec t = s;
	fft(0, t.im.data(), t.re.data(), n);
	// The inverse conjugates its result. So after a forward and an inverse pass the real parts
	// return unchanged and the imaginary parts return negated.
	fft(FFT_FLAG_INVERSE, t.im.data(), t.re.data(), n);
	for (int i = 0; i < n; i++) {
		ASSERT_NEAR(t.re[i], s.re[i], 2e-6) << i;
		ASSERT_NEAR(t.im[i], -s.im[i], 2e-6) << i;
	}
}

TEST(FftTest, KnownSignals)
{
	// A constant goes to bin 0; back again it is 1 everywhere with -0 imaginary parts.
	cvec ones(8);
	for (float& v : ones.re) v = 1;
	fft(0, ones.im.data(), ones.re.data(), 8);
	EXPECT_FLOAT_EQ(ones.re[0], 8);
	for (int i = 1; i < 8; i++) {
		EXPECT_NEAR(ones.re[i], 0, 1e-6);
		EXPECT_NEAR(ones.im[i], 0, 1e-6);
	}
	fft(FFT_FLAG_INVERSE, ones.im.data(), ones.re.data(), 8);
	for (int i = 0; i < 8; i++) {
		EXPECT_NEAR(ones.re[i], 1, 1e-6);
		EXPECT_NEAR(ones.im[i], 0, 1e-6);
	}
	// The imaginary parts of the constant come back as negative zero, which follows from the
	// conjugation.
	EXPECT_TRUE(std::signbit(ones.im[0]));

	// An impulse has a flat spectrum.
	cvec imp(16);
	imp.re[0] = 1;
	fft(0, imp.im.data(), imp.re.data(), 16);
	for (int i = 0; i < 16; i++) {
		EXPECT_NEAR(imp.re[i], 1, 1e-6);
		EXPECT_NEAR(imp.im[i], 0, 1e-6);
	}

	// A cosine at bin k puts n/2 into bins k and n - k.
	const int n = 64, k = 5;
	cvec c(n);
	for (int i = 0; i < n; i++) c.re[i] = (float)std::cos(2 * M_PI * k * i / n);
	fft(0, c.im.data(), c.re.data(), n);
	for (int j = 0; j < n; j++) {
		float want = j == k || j == n - k ? n / 2.0f : 0;
		EXPECT_NEAR(c.re[j], want, 1e-4) << j;
		EXPECT_NEAR(c.im[j], 0, 1e-4) << j;
	}

	// A sine at bin k: -n/2 i in bin k (forward sign convention).
	cvec s(n);
	for (int i = 0; i < n; i++) s.re[i] = (float)std::sin(2 * M_PI * k * i / n);
	fft(0, s.im.data(), s.re.data(), n);
	EXPECT_NEAR(s.im[k], -n / 2.0f, 1e-4);
	EXPECT_NEAR(s.im[n - k], n / 2.0f, 1e-4);
}

TEST(FftTest, DegenerateSizes)
{
	float re[3] = { 2, 3, 4 }, im[3] = { 5, 6, 7 };
	fft(0, im, re, 0);
	fft(FFT_FLAG_INVERSE, im, re, 3);   // not a power of two: left alone
	EXPECT_EQ(re[1], 3);
	EXPECT_EQ(im[2], 7);
	// With one point the forward transform is the identity. The inverse scales by 1/1 but still
	// conjugates, so the imaginary part changes from 5 to -5.
	fft(0, im, re, 1);
	EXPECT_EQ(re[0], 2);
	EXPECT_EQ(im[0], 5);
	fft(FFT_FLAG_INVERSE, im, re, 1);
	EXPECT_EQ(re[0], 2);
	EXPECT_EQ(im[0], -5);
}

TEST(FadeCurveTest, GoldenValuesEndsAndShape)
{
	struct
	{
		// x and y use the 0..32768 scale. Type 1 at a quarter gives 1 - 0.75^2 = 0.4375, which is
		// 14336. Type 2 gives 0.25^2 = 0.0625, which is 2048. Type 4 jumps from 0 to full at the
		// middle. Type 7 behaves like 0.
		int x, type, y;
	} cases[] = {
		{ 16384, 1, 24576 }, { 16384, 2, 8192 }, { 16384, 3, 16384 }, { 16383, 4, 0 }, { 16384, 4, 32768 },
		{ 16384, 0, 16384 }, { 1234, 0, 1234 }, { 1234, 7, 1234 }, { 8192, 1, 14336 }, { 8192, 2, 2048 },
	};
	for (auto& c : cases) EXPECT_EQ(fade_curve(c.x, c.type), c.y) << c.x << " " << c.type;
	// For types 0..4 the ends stay fixed, and the curve never falls when sampled every 64 steps.
	for (int type = 0; type <= 4; type++) {
		EXPECT_EQ(fade_curve(0, type), 0) << type;
		EXPECT_EQ(fade_curve(32768, type), 32768) << type;
		int prev = 0;
		for (int x = 0; x <= 32768; x += 64) {
			int y = fade_curve(x, type);
			ASSERT_GE(y, prev) << type << " " << x;
			ASSERT_LE(y, 32768);
			prev = y;
		}
	}
	// Convex lies above the line, square below, the sine crosses it in the middle.
	EXPECT_GT(fade_curve(4096, 1), 4096);
	EXPECT_LT(fade_curve(4096, 2), 4096);
	EXPECT_LT(fade_curve(4096, 3), 4096);
	EXPECT_GT(fade_curve(28672, 3), 28672);
}

TEST(WindowTest, GoldenTables)
{
	float t[4];
	// The returned gain is n divided by the sum of the table. The triangle 0, 0.5, 1, 0.5 sums to
	// 2, so 4 / 2 = 2. Hann sums to 1.5, which gives 8/3.
	EXPECT_FLOAT_EQ(make_window(t, 4, WINDOW_TRIANGULAR), 2.0f);
	EXPECT_FLOAT_EQ(t[0], 0);
	EXPECT_FLOAT_EQ(t[1], 0.5f);
	EXPECT_FLOAT_EQ(t[2], 1);
	EXPECT_FLOAT_EQ(t[3], 0.5f);
	EXPECT_NEAR(make_window(t, 4, WINDOW_HANN), 8.0f / 3, 1e-5);
	EXPECT_FLOAT_EQ(t[0], 0);
	EXPECT_NEAR(t[1], 0.75f, 1e-6);
	EXPECT_NEAR(t[2], 0.75f, 1e-6);
	EXPECT_NEAR(t[3], 0, 1e-6);

	// A rectangular window, zero length or unknown type 6 returns gain 1 and does not write to the
	// table.
	float untouched[4] = { 9, 9, 9, 9 };
	EXPECT_EQ(make_window(untouched, 4, WINDOW_RECTANGULAR), 1.0f);
	EXPECT_EQ(make_window(untouched, 0, WINDOW_HANN), 1.0f);
	EXPECT_EQ(make_window(untouched, 4, 6), 1.0f);
	for (float v : untouched) EXPECT_EQ(v, 9);
	float one = 5;
	EXPECT_EQ(make_window(&one, 1, WINDOW_SINE), 1.0f) << "a single zero point: no infinite correction";
}

TEST(WindowTest, ShapesAreSymmetricWithTheirEndValues)
{
	// With odd n = 65, index N / 2 = 32 is the exact middle. The windows span N intervals, so they
	// end at zero on t[N].
	const int n = 65, N = n - 1;
	struct
	{
		int type;
		float first, peak;
	} cases[] = {
		{ WINDOW_SINE, 0, 1 },
		{ WINDOW_HANN, 0, 1 },
		{ WINDOW_BLACKMAN, 0, 1 },
		{ WINDOW_NUTTALL, 0x1p-58f, 1 },
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.type);
		std::vector<float> t(n, -1);
		float gain = make_window(t.data(), n, c.type);
		EXPECT_EQ(t[0], c.first);
		EXPECT_NEAR(t[N], 0, 1e-5);
		EXPECT_NEAR(t[N / 2], c.peak, 1e-5);
		double sum = 0;
		for (int i = 0; i < n; i++) {
			sum += t[i];
			ASSERT_GE(t[i], -1e-5f) << i;
			// Frame 0 has no earlier neighbour. Its partner t[N] is checked above with a looser
			// bound.
			if (i == 0) continue;
			ASSERT_NEAR(t[i], t[N - i], 2e-6) << i;
			if (i <= N / 2) {
				ASSERT_GE(t[i], t[i - 1]) << "rises to the middle " << i;
			}
		}
		EXPECT_NEAR(gain, n / sum, 1e-3);
	}
	// The triangle is symmetric around n/2.
	const int m = 64;
	// With even m the triangle pairs tri[i] with tri[m - i] and leaves tri[0] unpaired, as in the
	// four-point table.
	std::vector<float> tri(m);
	EXPECT_FLOAT_EQ(make_window(tri.data(), m, WINDOW_TRIANGULAR), 2.0f);
	for (int i = 1; i < m; i++) ASSERT_FLOAT_EQ(tri[i], tri[m - i]) << i;
	EXPECT_FLOAT_EQ(tri[m / 2], 1);
}

// The FFT effect: the neutral path is the input one frame late (shaped only by
// the sum of the windows), the spectral steps on sines and noise, the
// converters at a network rate other than the internal rate, the tail with
// and without feedback, and controller changes while it plays.
#include "synth/modules/modules.h"
#include "synth/resampler.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum
{
	C_RATE, C_CHANNELS, C_BUFFER, C_OVERLAP, C_FEEDBACK, C_NOISE, C_PHASE_GAIN, C_ALLPASS, C_SPREAD, C_RANDOM,
	C_RANDOM_LITE, C_SHIFT, C_DEFORM1, C_DEFORM2, C_HP, C_LP, C_VOLUME
};

struct fft_view   // the leading fields of the module's data block
{
	int32_t ctl[17];
	int32_t rate;
	tsynth_resampler* out_rs;
	tsynth_resampler* in_rs;
	uint8_t resampling;
	int32_t n;
	float tail;
};

float noise_at(int ch, long i)
{
	uint32_t s = (uint32_t)(i * 2654435761u) ^ (uint32_t)(ch * 40503);
	s ^= s >> 13;
	s *= 0x5bd1e995u;
	s ^= s >> 15;
	return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

effect_test::signal_fn sine(double freq, int rate, float amp = 0.5f)
{
	const double w = 2 * M_PI * freq / rate;
	return [w, amp](int, long i) { return amp * (float)std::sin(w * (double)i); };
}

// Range of the output over the input, one frame late, from frame `from` on.
void gain_range(const std::vector<float>& out, int n, long from, double* lo, double* hi)
{
	*lo = 1e9, *hi = -1e9;
	for (size_t i = (size_t)from; i < out.size(); i++) {
		const double g = out[i] / 0.5;
		*lo = std::min(*lo, g);
		*hi = std::max(*hi, g);
	}
	(void)n;
}

// Pieces after the input stopped until the module answered nothing.
long tail_frames(effect_fixture& fx, long limit)
{
	fx.silence();
	std::vector<float> l;
	long frames = 0;
	for (; frames < limit; frames += 441) {
		fx.render(441, &l);
		if (fx.answers.back() == TSYNTH_RENDER_NOTHING) break;
	}
	return frames;
}

}  // namespace

TEST(FftModule, ControllersAndDefaults)
{
	effect_fixture fx(tsynth_fft);
	ASSERT_NE(fx.net, nullptr);
	const tsynth_module& m = fx.net->mods[fx.mod];
	ASSERT_EQ(m.ctls_num, 17u);
	EXPECT_STREQ(m.ctls[C_CHANNELS].label, "mono;stereo");
	EXPECT_STREQ(m.ctls[C_DEFORM1].name, "Deform1");
	EXPECT_EQ(m.ctls[C_SHIFT].show_offset, -4096);
	const fft_view* d = fx.data<fft_view>();
	EXPECT_EQ(d->rate, 44100);
	EXPECT_EQ(d->n, 1024);
	EXPECT_FALSE(d->resampling);
	// Made at set-up even when unused, so that a rate change never allocates.
	EXPECT_NE(d->out_rs, nullptr);
	EXPECT_NE(d->in_rs, nullptr);
	EXPECT_EQ(m.input_num, 1);   // mono by default
	EXPECT_EQ(m.output_num, 1);
	fx.set(C_CHANNELS, 1);
	std::vector<float> l;
	fx.render(441, &l);
	EXPECT_EQ(fx.net->mods[fx.mod].output_num, 2);
	EXPECT_EQ(fx.net->mods[fx.mod].input_num, 2);
}

TEST(FftModule, NoOverlapDelaysTheInputByExactlyOneFrame)
{
	for (int size = 0; size <= 7; size++) {
		const int N = 64 << size;
		effect_fixture fx(tsynth_fft);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_BUFFER, size);
		fx.set(C_OVERLAP, 0);
		fx.set(C_CHANNELS, 1);
		fx.play(noise_at);
		std::vector<float> l, r;
		fx.render(N + 3000, &l, &r, 441);
		for (long i = 0; i < N; i++) ASSERT_EQ(l[i], 0.0f) << N << " " << i;
		for (long i = N; i < (long)l.size(); i++) {
			ASSERT_NEAR(l[i], noise_at(0, i - N), 2e-5) << N << " " << i;
			// The second channel counts from the first piece's render on.
			if (i - N >= 441) {
				ASSERT_NEAR(r[i], noise_at(1, i - N), 2e-5) << N << " " << i;
			}
		}
	}
}

TEST(FftModule, OverlapScalesByTheWindowSum)
{
	struct overlap_case
	{
		int size, overlap;
		double lo, hi;
	} cases[] = {
		{ 4, 1, 0.998, 1.0001 },    // N = 1024, 2x: 0.99846 at the worst
		{ 4, 2, 0.998, 1.0001 },    // 4x: squared windows, two thirds
		{ 0, 1, 0.975, 1.0001 },    // N = 64, 2x
	};
	for (const overlap_case& c : cases) {
		const int N = 64 << c.size;
		effect_fixture fx(tsynth_fft);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_BUFFER, c.size);
		fx.set(C_OVERLAP, c.overlap);
		fx.play([](int, long) { return 0.5f; });
		std::vector<float> l;
		fx.render(4 * N + 2000, &l);
		double lo, hi;
		gain_range(l, N, 2 * N, &lo, &hi);
		EXPECT_GE(lo, c.lo) << N << " " << c.overlap;
		EXPECT_LE(hi, c.hi) << N << " " << c.overlap;
		if (c.overlap == 2) {
			EXPECT_NEAR((lo + hi) / 2, 0.999, 0.001);
		}
		// On noise: the input one frame late times the same ripple.
		effect_fixture fx2(tsynth_fft);
		fx2.set(C_BUFFER, c.size);
		fx2.set(C_OVERLAP, c.overlap);
		fx2.play(noise_at);
		l.clear();
		fx2.render(4 * N + 2000, &l);
		for (size_t i = 2 * N; i < l.size(); i++) {
			const float x = noise_at(0, (long)i - N);
			ASSERT_GE(l[i] * x, -1e-4) << i;
			ASSERT_NEAR(l[i], x, std::fabs(x) * (1 - c.lo) + 1e-4) << i;
		}
	}
}

TEST(FftModule, FreqShiftMovesASineBySBins)
{
	effect_fixture fx(tsynth_fft);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_SHIFT, 4160);   // s = 64 x 512 / 4096 = 8 bins of 44100 / 1024 Hz
	fx.play(sine(1000, 44100));
	std::vector<float> l;
	fx.render(44100, &l);
	const double shifted = tone_level(l, 8820, 44100, 1000 + 8 * 44100.0 / 1024, 44100);
	const double left = tone_level(l, 8820, 44100, 1000, 44100);
	EXPECT_GT(shifted, 0.4);   // of the 0.5 input
	EXPECT_LT(left, 0.02);
	EXPECT_NEAR(crossing_freq(l, 8820, 44100, 44100), 1344.5, 3);
}

TEST(FftModule, PhaseGainZeroMakesEveryFrameSymmetric)
{
	effect_fixture fx(tsynth_fft);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_OVERLAP, 0);
	fx.set(C_PHASE_GAIN, 0);
	fx.play(noise_at);
	std::vector<float> l;
	fx.render(1024 * 6, &l);
	double energy = 0;
	for (int frame = 1; frame < 5; frame++) {
		const size_t base = (size_t)frame * 1024;
		for (int k = 1; k < 1024; k++) ASSERT_NEAR(l[base + k], l[base + 1024 - k], 1e-4) << frame << " " << k;
		for (int k = 0; k < 1024; k++) energy += (double)l[base + k] * l[base + k];
	}
	EXPECT_GT(energy, 100.0);
}

TEST(FftModule, SpectralStepsShapeTheSound)
{
	struct step_case
	{
		const char* what;
		int ctl, value;
		double min_rms, max_rms;   // of the output over noise (input rms 0.577)
	} cases[] = {
		{ "HP 32768 with LP 0 removes everything", -1, 0, 0, 1e-6 },
		{ "Volume 0", C_VOLUME, 0, 0, 1e-6 },
		{ "Volume half", C_VOLUME, 16384, 0.26, 0.31 },
		{ "Noise reduction 32768 drops bins below full scale", C_NOISE, 32768, 0, 0.05 },
		{ "LP half keeps about half the power", C_LP, 16384, 0.36, 0.45 },
		{ "All-pass keeps the power", C_ALLPASS, 8192, 0.5, 0.62 },
		{ "Random phase keeps about the power", C_RANDOM, 32768, 0.4, 0.7 },
		{ "Random phase lite keeps the power", C_RANDOM_LITE, 20000, 0.45, 0.62 },   // the phases are seeded by the clock
		{ "Spread", C_SPREAD, 32768, 0.3, 0.9 },
		{ "Deform1", C_DEFORM1, 16384, 0.3, 0.9 },
		{ "Deform2 saturates every bin", C_DEFORM2, 32768, 2, 10 },
		{ "Freq shift 8192 leaves only DC", C_SHIFT, 8192, 0, 0.05 },
		{ "Freq shift 0 leaves only DC", C_SHIFT, 0, 0, 0.05 },
	};
	for (const step_case& c : cases) {
		effect_fixture fx(tsynth_fft);
		ASSERT_NE(fx.net, nullptr);
		if (c.ctl < 0) {
			fx.set(C_HP, 32768);
			fx.set(C_LP, 0);
		} else {
			fx.set(c.ctl, c.value);
		}
		fx.play(noise_at);
		std::vector<float> l;
		fx.render(22050, &l);
		ASSERT_TRUE(all_finite(l)) << c.what;
		const double level = rms(l, 4096, l.size());
		EXPECT_GE(level, c.min_rms) << c.what;
		EXPECT_LE(level, c.max_rms) << c.what;
	}
}

TEST(FftModule, EveryStepAtOnceStaysFiniteAndBounded)
{
	effect_fixture fx(tsynth_fft);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_CHANNELS, 1);
	fx.set(C_OVERLAP, 2);
	for (int c = C_FEEDBACK; c <= C_DEFORM2; c++) fx.set(c, c == C_SHIFT ? 5000 : 20000);
	fx.set(C_NOISE, 200);
	fx.set(C_HP, 1000);
	fx.set(C_LP, 30000);
	fx.play(noise_at);
	std::vector<float> l, r;
	fx.render(44100, &l, &r, 300);
	EXPECT_TRUE(all_finite(l));
	EXPECT_TRUE(all_finite(r));
	EXPECT_GT(rms(l, 8192, l.size()), 0.001);
	EXPECT_LT(peak(l, 0, l.size()), 100.0f);
}

TEST(FftModule, OtherNetworkRateUsesTheConvertersAndStretchesTheTail)
{
	long tails[2];
	const int net_rates[2] = { 44100, 48000 };
	for (int k = 0; k < 2; k++) {
		const int rate = net_rates[k];
		effect_fixture fx(tsynth_fft, rate);
		ASSERT_NE(fx.net, nullptr);
		const fft_view* d = fx.data<fft_view>();
		EXPECT_EQ(d->rate, 44100);
		EXPECT_EQ(d->resampling, rate != 44100);
		ASSERT_NE(d->out_rs, nullptr);
		if (rate != 44100) {
			EXPECT_EQ(d->out_rs->in_rate, 44100);
			EXPECT_EQ(d->out_rs->out_rate, rate);
			EXPECT_FLOAT_EQ(d->tail, 1024.0f * 48000 / 44100);
			// Exact inverses: the input step is 2^32 over the output step.
			EXPECT_EQ(d->in_rs->step, (uint32_t)((1ull << 32) / d->out_rs->step));
		}
		fx.play(sine(1000, rate));
		std::vector<float> l;
		fx.render(rate, &l, nullptr, rate / 100 - 37);
		// The same tone, whole and continuous, about one frame late.
		EXPECT_NEAR(crossing_freq(l, rate / 5, rate, rate), 1000, 1);
		EXPECT_NEAR(tone_level(l, rate / 5, rate, 1000, rate), 0.5, 0.01);
		EXPECT_LT(max_jump(l, rate / 5, rate), 0.5 * 2 * M_PI * 1000 / rate * 1.1);
		tails[k] = tail_frames(fx, rate * 2);
	}
	// Two frames of silence in network frames, then the piece that goes idle.
	EXPECT_EQ(tails[0], 6 * 441);   // 5 pieces up to 2048, then the last one
	EXPECT_EQ(tails[1], 7 * 441);   // up to 2229

}

TEST(FftModule, IdleUntilInputThenTailThenIdle)
{
	effect_fixture fx(tsynth_fft);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l;
	fx.render(2000, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);
	fx.play(sine(440, 44100));
	fx.render(4410, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	const long plain = tail_frames(fx, 44100);
	EXPECT_EQ(plain, 6 * 441);

	// Feedback rings on until the output is below 2^-20.
	fx.set(C_FEEDBACK, 16384);
	fx.play(sine(440, 44100));
	fx.render(4410, &l);
	const long with_feedback = tail_frames(fx, 44100 * 10);
	EXPECT_GT(with_feedback, plain * 3);
	EXPECT_LT(with_feedback, 44100 * 10);

	// A clean after input: silent again until input returns.
	fx.play(sine(440, 44100));
	fx.render(4410, &l);
	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	fx.silence();
	fx.render(882, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);
}

TEST(FftModule, ControllerChangesWhilePlaying)
{
	effect_fixture fx(tsynth_fft);
	ASSERT_NE(fx.net, nullptr);
	fx.play(sine(1000, 44100));
	std::vector<float> l;
	int step = 0;
	// Frame size, rate and channels change between pieces, as events would.
	fx.render(44100 * 2, &l, nullptr, 441, [&](long, int) {
		step++;
		if (step % 10 == 0) set_real(fx.net, fx.mod, C_BUFFER, (step / 10) % 8);
		if (step % 7 == 0) set_real(fx.net, fx.mod, C_RATE, (step / 7) % 10);
		if (step % 13 == 0) set_real(fx.net, fx.mod, C_CHANNELS, (step / 13) % 2);
	});
	EXPECT_TRUE(all_finite(l));
	EXPECT_GT(rms(l, 0, l.size()), 0.05);
	// Back to the defaults: the plain one-frame delay again.
	fx.set(C_BUFFER, 4);
	fx.set(C_RATE, 5);
	fx.set(C_OVERLAP, 0);
	fx.play(noise_at);
	l.clear();
	const long start = fx.pos;
	fx.render(4096, &l);
	EXPECT_EQ(fx.data<fft_view>()->n, 1024);
	for (long i = 2048; i < 4096; i++) ASSERT_NEAR(l[i], noise_at(0, start + i - 1024), 2e-5) << i;
}

TEST(FftModule, InternalRatesKeepTheTone)
{
	struct rate_case
	{
		int net_rate, option;
	} cases[] = { { 44100, 3 }, { 44100, 9 }, { 48000, 0 }, { 96000, 6 } };
	for (const rate_case& c : cases) {
		effect_fixture fx(tsynth_fft, c.net_rate);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_RATE, c.option);
		fx.set(C_OVERLAP, 2);
		fx.play(sine(440, c.net_rate));
		std::vector<float> l;
		fx.render(c.net_rate * 2, &l, nullptr, c.net_rate / 100 + 3);
		ASSERT_TRUE(all_finite(l));
		const size_t from = (size_t)c.net_rate / 2, to = l.size();
		EXPECT_NEAR(crossing_freq(l, from, to, c.net_rate), 440, 0.5) << c.net_rate << " " << c.option;
		EXPECT_NEAR(tone_level(l, from, to, 440, c.net_rate), 0.5, 0.02) << c.net_rate << " " << c.option;
	}
}

// The EQ: coefficients, unity gains giving the input three frames late, the
// high band alone, band selectivity on sines, the four-second tail and mono.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_LOW, C_MIDDLE, C_HIGH, C_CHANNELS };

struct eq_view   // the leading fields of the module's data block
{
	int32_t ctl[4];
	float lf;
	float lp1[4][2];
	float hf;
};

float noise_at(int ch, long i)
{
	uint32_t s = (uint32_t)(i * 2654435761u) ^ (uint32_t)(ch * 40503);
	s ^= s >> 13;
	s *= 0x5bd1e995u;
	s ^= s >> 15;
	return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

}  // namespace

TEST(Eq, CoefficientsAtFortyFourKilohertz)
{
	effect_fixture fx(tsynth_eq);
	ASSERT_NE(fx.net, nullptr);
	EXPECT_NEAR(fx.data<eq_view>()->lf, 0.14236, 1e-5);
	EXPECT_NEAR(fx.data<eq_view>()->hf, 0.69741, 1e-5);
}

TEST(Eq, UnityGainsGiveTheInputThreeFramesLate)
{
	effect_fixture fx(tsynth_eq);
	ASSERT_NE(fx.net, nullptr);
	fx.play(noise_at);
	std::vector<float> l, r;
	fx.render(4410, &l, &r, 441);
	for (long i = 3; i < 4410; i++) {
		ASSERT_NEAR(l[i], noise_at(0, i - 3), 1e-5) << i;
		ASSERT_NEAR(r[i], noise_at(1, i - 3), 1e-5) << i;
	}
	EXPECT_EQ(l[0], 0.0f);
}

TEST(Eq, BandsSelectTheirFrequencies)
{
	struct band_case
	{
		int low, middle, high;
		double freq;
		double min_level, max_level;
	} cases[] = {
		{ 256, 0, 0, 100, 0.95, 1.05 },      // low band passes 100 Hz
		{ 256, 0, 0, 10000, 0, 0.01 },       // and stops 10 kHz
		{ 0, 0, 256, 100, 0, 0.05 },         // high band stops 100 Hz
		{ 0, 0, 256, 15000, 0.85, 1.15 },      // passes 15 kHz
		{ 512, 256, 256, 100, 1.9, 2.1 },    // Low 512 doubles the bass
	};
	for (const band_case& c : cases) {
		effect_fixture fx(tsynth_eq);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_LOW, c.low);
		fx.set(C_MIDDLE, c.middle);
		fx.set(C_HIGH, c.high);
		const double w = 2 * M_PI * c.freq / 44100;
		fx.play([w](int, long i) { return (float)std::sin(w * (double)i); });
		std::vector<float> l;
		fx.render(22050, &l);
		double level = tone_level(l, 8820, 22050, c.freq, 44100);
		EXPECT_GE(level, c.min_level) << c.low << "/" << c.middle << "/" << c.high << " " << c.freq;
		EXPECT_LE(level, c.max_level) << c.low << "/" << c.middle << "/" << c.high << " " << c.freq;
	}
}

TEST(Eq, HighBandAloneIsTwiceDelayedInputMinusTwiceLowPass)
{
	effect_fixture fx(tsynth_eq);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_LOW, 0);
	fx.set(C_MIDDLE, 0);
	fx.set(C_HIGH, 512);
	fx.play(noise_at);
	std::vector<float> l;
	fx.render(2000, &l);
	// The 5000 Hz four-pole low-pass of the same input, by hand.
	const float hf = fx.data<eq_view>()->hf;
	float q[4] = {}, d[3] = {};
	for (long i = 0; i < 2000; i++) {
		const float x = noise_at(0, i);
		q[0] += hf * (x - q[0]);
		for (int k = 1; k < 4; k++) q[k] += hf * (q[k - 1] - q[k]);
		ASSERT_NEAR(l[i], 2 * (d[2] - q[3]), 1e-5) << i;
		d[2] = d[1], d[1] = d[0], d[0] = x;
	}
}

TEST(Eq, SilentUntilInputThenFourSecondTail)
{
	effect_fixture fx(tsynth_eq);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l;
	fx.render(882, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, 0);
	fx.play(noise_at);
	fx.render(441, &l, nullptr, 441);
	EXPECT_EQ(fx.answers.back(), 1);
	fx.silence();
	fx.render(4 * 44100 + 882, &l, nullptr, 441);
	int rendered = 0;
	for (int64_t a : fx.answers) rendered += a == 1 ? 441 : 0;
	EXPECT_EQ(rendered, 4 * 44100);
	EXPECT_EQ(fx.answers.back(), 0);
	EXPECT_TRUE(all_finite(l));

	fx.set(C_CHANNELS, 1);
	fx.play(noise_at);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 1);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
}

// At every network rate and with every band at its highest gain, half-level
// noise stays within a few times its level: the crossover coefficients never
// leave the range where the four-pole low-passes are stable and calm.
TEST(Eq, NoiseStaysBoundedAtEveryRate)
{
	const int rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000 };
	for (int rate : rates)
		for (int band = 0; band < 4; band++) {
			effect_fixture fx(tsynth_eq, rate);
			ASSERT_NE(fx.net, nullptr);
			// One band at double gain, the others off; 3: all at double gain.
			for (int b = 0; b < 3; b++) fx.set(b, band == 3 || b == band ? 512 : 0);
			fx.play([](int ch, long i) { return noise_at(ch, i) * 0.5f; });
			std::vector<float> l;
			fx.render(rate / 4, &l);
			float peak = 0;
			for (float v : l) peak = std::max(peak, std::isfinite(v) ? fabsf(v) : 1e30f);
			EXPECT_LT(peak, 4.0f) << rate << " Hz band " << band;
		}
}

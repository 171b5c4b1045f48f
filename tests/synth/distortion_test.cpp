// The Distortion chain: the shapers at chosen drive values, bit depth, sample
// and hold, volume, noise bounds, the drive of older projects and silence.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_VOLUME, C_TYPE, C_POWER, C_BITS, C_FREQ, C_NOISE };

// A constant input x through one shaper.
struct shaper_case
{
	int type, power;
	float x, expect;
};

}  // namespace

TEST(Distortion, ShapersAtChosenDrives)
{
	// Power 128: M = 0.5, G = 2. Power 192: M = 0.25, G = 4.
	const shaper_case cases[] = {
		{ 0, 128, 0.9f, 1.0f },      // clipped at M, times G
		{ 0, 128, -0.2f, -0.4f },
		{ 1, 128, 0.7f, 0.6f },      // folded back: 2M - x = 0.3, x G
		{ 2, 128, 1.25f, 0.5f },     // x G = 2.5: k = 2 even
		{ 2, 128, 0.75f, 0.5f },     // x G = 1.5: k = 1 odd
		{ 2, 128, -1.25f, -0.5f },
		{ 3, 128, 0.25f, 0.5f },     // u = 1.5 -> 0.5
		{ 4, 128, 0.25f, 0.5f },
		{ 5, 128, 0.5f, -1.0f },     // x G = 1.0 wraps like a 16-bit integer
		{ 5, 128, 0.25f, 0.5f },
		{ 6, 256, 0.5f, 0.6875f },   // P = 1: 1.5 s - 0.5 s^3
		{ 7, 128, 1.0f, 0.9207f },   // (1 - P) x + P sin x
		{ 8, 256, 0.5f, 0.9375f },   // 1 - (1 - x)^4
		{ 8, 256, -2.0f, -1.0f },
		{ 9, 256, 0.5f, 0.7071f },
		{ 10, 256, 0.25f, 0.5f },
	};
	for (const shaper_case& c : cases) {
		effect_fixture fx(tsynth_distortion);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_TYPE, c.type);
		fx.set(C_POWER, c.power);
		const float x = c.x;
		fx.play([x](int, long) { return x; });
		std::vector<float> l, r;
		fx.render(64, &l, &r);
		// Volume 128 = 1.0; Power 256 mixes the saturations fully (P = 1).
		const float expect = c.expect;
		EXPECT_NEAR(l[10], expect, 2e-4) << "type " << c.type << " x " << c.x;
		EXPECT_NEAR(r[10], expect, 2e-4) << "type " << c.type << " x " << c.x;
		EXPECT_EQ(fx.answers.back(), 1);
	}
}

TEST(Distortion, OlderProjectsUseTheSlightlySmallerDrive)
{
	effect_fixture fx(tsynth_distortion, 44100, 0x02010001);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_POWER, 128);
	fx.play([](int, long) { return 0.25f; });
	std::vector<float> l;
	fx.render(32, &l);
	EXPECT_FLOAT_EQ(l[5], 0.25f * (255.9921875f / 0.5f / 256.0f));
}

TEST(Distortion, BitDepthSampleHoldVolumeAndNoise)
{
	{   // Bit depth 1 keeps only the sign.
		effect_fixture fx(tsynth_distortion);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_BITS, 1);
		fx.play([](int, long i) { return 0.7f * std::sin((float)i * 0.01f); });
		std::vector<float> l;
		fx.render(2000, &l);
		for (float v : l) ASSERT_TRUE(v == 0.0f || v == -1.0f) << v;
		EXPECT_EQ(peak(l, 0, l.size()), 1.0f);
	}
	{   // Freq 4410 holds every value for ten frames.
		effect_fixture fx(tsynth_distortion);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_FREQ, 4410);
		fx.play([](int, long i) { return (float)i / 1000.0f; });
		std::vector<float> l;
		fx.render(2000, &l, nullptr, 441);
		int changes = 0;
		for (size_t i = 1; i < l.size(); i++) changes += l[i] != l[i - 1];
		EXPECT_NEAR(changes, 200, 2);
		for (size_t i = 0; i < l.size(); i++) ASSERT_LE(l[i], (float)i / 1000.0f + 1e-6f);
	}
	{   // Volume 0 writes zeros and answers 2; silence answers 0.
		effect_fixture fx(tsynth_distortion);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_VOLUME, 0);
		fx.play([](int, long) { return 0.5f; });
		std::vector<float> l;
		fx.render(441, &l);
		EXPECT_EQ(fx.answers.back(), 2);
		EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
		fx.silence();
		fx.render(441, &l);
		EXPECT_EQ(fx.answers.back(), 0);
	}
	{   // Noise 256 multiplies by 0..2, varies, and stays finite.
		effect_fixture fx(tsynth_distortion);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_NOISE, 256);
		fx.play([](int, long) { return 0.5f; });
		std::vector<float> l;
		fx.render(4410, &l);
		float lo = 1, hi = 0;
		for (float v : l) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
		EXPECT_GE(lo, 0.0f);
		EXPECT_LE(hi, 1.0f);
		EXPECT_LT(lo, 0.1f);
		EXPECT_GT(hi, 0.9f);
	}
	{   // Power 256 is treated as 255: clipping stays within -1..1.
		effect_fixture fx(tsynth_distortion);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_POWER, 256);
		fx.set(C_VOLUME, 128);
		fx.play([](int, long i) { return 3.0f * std::sin((float)i * 0.03f); });
		std::vector<float> l;
		fx.render(2000, &l);
		EXPECT_LE(peak(l, 0, l.size()), 1.0f);
		EXPECT_GT(peak(l, 0, l.size()), 0.99f);
	}
}

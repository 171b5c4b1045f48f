// The Vibrato module: the depth from Amplitude, the sweep of the read delay
// over one LFO period, Amplitude 0 passing the input, and Volume 0.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { VOLUME, AMPLITUDE, FREQ, CHANNELS, SET_PHASE, UNIT, EXP_AMP };

// A ramp: the output value tells which input frame was read.
float ramp(int, long f)
{
	return (float)(f + 1);
}

}  // namespace

TEST(Vibrato, DelaySweepsBetweenZeroAndTheDepth)
{
	effect_fixture fx(tsynth_vibrato);
	ASSERT_NE(fx.net, nullptr);
	fx.set(UNIT, 2);
	fx.set(FREQ, 10);   // 4410 frames per period
	fx.play(ramp);
	std::vector<float> l;
	fx.render(44100, &l);
	// Depth 1764 x 16 / 256 - 1 = 109 frames.
	float min_delay = 1e9f, max_delay = -1e9f;
	for (long i = 4410; i < 44100; i++) {
		const float delay = (float)(i + 1) - l[i];
		min_delay = std::fmin(min_delay, delay);
		max_delay = std::fmax(max_delay, delay);
	}
	EXPECT_NEAR(min_delay, 0.0f, 0.01f);
	EXPECT_NEAR(max_delay, 109.0f, 0.01f);

	// Amplitude 0: the input as it comes.
	effect_fixture flat(tsynth_vibrato);
	flat.set(AMPLITUDE, 0);
	flat.set(VOLUME, 128);
	flat.play(ramp);
	l.clear();
	flat.render(882, &l);
	for (int i = 0; i < 882; i += 7) EXPECT_FLOAT_EQ(l[i], (float)(i + 1) * 0.5f) << i;

	// Volume 0: silence written.
	flat.set(VOLUME, 0);
	flat.render(441, &l);
	EXPECT_EQ(flat.answers.back(), TSYNTH_RENDER_SILENCE);
}

TEST(Vibrato, RendersTheTailThenNothing)
{
	effect_fixture fx(tsynth_vibrato);
	std::vector<float> l;
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
	fx.play([](int, long f) { return f < 1000 ? 0.5f : 0.0f; });
	fx.render(1000, &l);
	fx.silence();
	fx.render(1764 + 882, &l);
	EXPECT_EQ(fx.answers.front(), TSYNTH_RENDER_WRITTEN);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
	EXPECT_TRUE(all_finite(l));
}

// The Flanger module: the delay from "Delay" in 1/1024 of a 1/64-second line
// with linear interpolation, the swept delay staying inside its range, the
// feedback tail after the input stops, and rendering nothing while idle.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { DRY, WET, FEEDBACK, DELAY, RESPONSE, LFO_FREQ, LFO_AMP, LFO_WAVE, SET_PHASE, LFO_UNIT };

}  // namespace

TEST(Flanger, Delay200IsAbout134AndAHalfFrames)
{
	effect_fixture fx(tsynth_flanger);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l;
	fx.render(441, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);   // idle until input
	fx.set(DRY, 0);
	fx.set(WET, 256);
	fx.set(FEEDBACK, 0);
	fx.set(LFO_AMP, 0);
	const long start = fx.pos;
	fx.play([start](int, long f) { return f == start ? 1.0f : 0.0f; });
	l.clear();
	fx.render(689, &l);
	// 689 x (200 << 5) / 32768 = 134.57: split between frames 134 and 135.
	const float f = 18688.0f / 32768.0f;
	EXPECT_NEAR(l[134], 1.0f - f, 1e-5f);
	EXPECT_NEAR(l[135], f, 1e-5f);
	double centre = 0, total = 0;
	for (size_t i = 0; i < l.size(); i++) centre += i * l[i], total += l[i];
	EXPECT_NEAR(centre / total, 134.57, 0.01);
}

TEST(Flanger, SweptDelayStaysInsideTheLineAndTailRings)
{
	effect_fixture fx(tsynth_flanger);
	fx.set(DELAY, 8);
	fx.set(LFO_AMP, 256);
	fx.set(LFO_FREQ, 512);
	fx.set(RESPONSE, 256);
	fx.set(FEEDBACK, 256);
	fx.play([](int ch, long f) { return f < 4410 ? sinf((float)f * (ch ? 0.03f : 0.02f)) * 0.5f : 0.0f; });
	std::vector<float> l, r;
	fx.render(44100, &l, &r);
	EXPECT_TRUE(all_finite(l));
	EXPECT_TRUE(all_finite(r));
	EXPECT_GT(peak(l, 4410, 8820), 0.0f);   // the feedback tail goes on without input
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	fx.silence();
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
}

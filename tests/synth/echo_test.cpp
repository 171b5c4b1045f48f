// The Echo module: the period by unit and its four-second cap, the right
// channel's earlier first echo, feedback and the filtered repetitions, and
// rendering from the first input until a clean.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { DRY, WET, FEEDBACK, DELAY, OFFSET_ON, UNIT, OFFSET, FILTER, FREQ };

long first_sound(const std::vector<float>& x, size_t from = 0)
{
	for (size_t i = from; i < x.size(); i++)
		if (x[i] != 0.0f) return (long)i;
	return -1;
}

float impulse(int, long f)
{
	return f == 0 ? 1.0f : 0.0f;
}

}  // namespace

TEST(Echo, DefaultsEchoEverySecondWithTheRightChannelHalfwayAhead)
{
	effect_fixture fx(tsynth_echo);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l, r;
	{
		effect_fixture idle(tsynth_echo);
		idle.render(882, &l, &r);
		for (int64_t a : idle.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);   // idle until input
		l.clear(), r.clear();
	}
	fx.play(impulse);
	fx.render(882, &l, &r);
	fx.silence();
	fx.render(44100 * 3, &l, &r);
	EXPECT_FLOAT_EQ(l[0], 1.0f);   // dry
	EXPECT_EQ(first_sound(l, 1), 44100);
	EXPECT_FLOAT_EQ(l[44100], 40.0f / 256.0f);
	EXPECT_FLOAT_EQ(l[88200], 40.0f / 256.0f * 0.5f);
	EXPECT_EQ(first_sound(r, 1), 22050);
	EXPECT_FLOAT_EQ(r[22050], 40.0f / 256.0f);
	EXPECT_EQ(first_sound(r, 22051), 22050 + 44100);
	EXPECT_FLOAT_EQ(r[66150], 40.0f / 256.0f * 0.5f);
	// Silent input no longer stops it: the tail renders until a clean.
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	fx.render(882, &l, &r);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
}

TEST(Echo, PeriodFollowsUnitAndStopsAtFourSeconds)
{
	struct row
	{
		int unit, value;
		long frames;
	};
	const row rows[] = {
		{ 0, 256, 44100 }, { 0, 0, 1 }, { 2, 0, 44100 }, { 2, 1, 44100 }, { 2, 8192, 5 },
		{ 1, 4000, 176400 }, { 1, 10, 441 },
	};
	for (const row& t : rows) {
		effect_fixture fx(tsynth_echo);
		fx.set(DRY, 0);
		fx.set(OFFSET_ON, 0);
		fx.set(UNIT, t.unit);
		fx.set(DELAY, t.value);
		fx.play(impulse);
		std::vector<float> l;
		fx.render(t.frames + 500, &l);
		EXPECT_EQ(first_sound(l), t.frames) << t.unit << " " << t.value;
	}
	// The ms maximum is raised only for projects newer than 0x01090201.
	effect_fixture old(tsynth_echo, 44100, 0x01090201);
	old.set(UNIT, 1);
	EXPECT_EQ(old.net->mods[old.mod].ctls[DELAY].max, 256);
	effect_fixture cur(tsynth_echo);
	cur.set(UNIT, 2);
	EXPECT_EQ(cur.net->mods[cur.mod].ctls[DELAY].max, 8192);
}

TEST(Echo, LengtheningKeepsTheEchoInOneLongerLine)
{
	effect_fixture fx(tsynth_echo);
	fx.set(DRY, 0);
	fx.set(OFFSET_ON, 0);
	fx.set(FEEDBACK, 0);
	fx.set(DELAY, 64);   // a quarter second
	fx.play(impulse);
	std::vector<float> l;
	fx.render(882, &l);
	fx.silence();
	fx.render(20000, &l);
	EXPECT_EQ(first_sound(l), 11025);
	fx.set(UNIT, 1);
	fx.set(DELAY, 2500);   // 2.5 s: longer than the first echo
	fx.play([](int, long f) { return f == 30000 ? 1.0f : 0.0f; });
	fx.render(30000 - 20882 + 110250 + 100, &l);
	EXPECT_EQ(first_sound(l, 29000), 30000 + 110250);
	EXPECT_TRUE(all_finite(l));
}

TEST(Echo, LowPassDarkensEachRepetition)
{
	effect_fixture fx(tsynth_echo);
	fx.set(DRY, 0);
	fx.set(WET, 256);
	fx.set(FEEDBACK, 256);
	fx.set(OFFSET_ON, 0);
	fx.set(DELAY, 16);   // 2756 frames
	fx.set(FILTER, 1);
	fx.set(FREQ, 1000);
	// A burst of alternating samples: almost all of it above the cutoff.
	fx.play([](int, long f) { return f < 64 ? (f & 1 ? 1.0f : -1.0f) : 0.0f; });
	std::vector<float> l;
	fx.render(2756 * 4, &l);
	const float first = peak(l, 2756, 2756 * 2), second = peak(l, 2756 * 2, 2756 * 3);
	EXPECT_GT(first, 0.0f);
	EXPECT_LT(first, 0.5f);
	EXPECT_LT(second, first * 0.5f);

	// High-pass lets the same burst through almost whole.
	effect_fixture hp(tsynth_echo);
	hp.set(DRY, 0);
	hp.set(WET, 256);
	hp.set(OFFSET_ON, 0);
	hp.set(DELAY, 16);
	hp.set(FILTER, 2);
	hp.set(FREQ, 1000);
	hp.play([](int, long f) { return f < 64 ? (f & 1 ? 1.0f : -1.0f) : 0.0f; });
	l.clear();
	hp.render(2756 * 2, &l);
	EXPECT_GT(peak(l, 2756, 2756 * 2), 0.8f);
}

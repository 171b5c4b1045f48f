// The Reverb module: delay lengths by rate, room size and seed; the tail that
// stops after five seconds of silence and a clean scan; Freeze holding it;
// mono mode.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Controller numbers given to fx.set(); the ten values line up with the ten ctl slots that open
// reverb_view.
enum { DRY, WET, FEEDBACK, DAMP, WIDTH, FREEZE, MODE, ALLPASS, ROOM, SEED };

// The leading part of the module's data block.
struct reverb_view
{
	int32_t ctl[10];
	// Sixteen combs: at 44100 Hz the test expects the first eight for the left channel and the
	// last eight each 23 frames longer for the right.
	struct
	{
		float* buf;
		int32_t len, pos;
		float feedback, store, damp2, damp1;
		int32_t cap;
	} comb[16];
	int32_t longest;
	// Eight allpasses split the same way: four left, then four right 23 frames longer (556 and
	// 579).
	struct
	{
		float* buf;
		int32_t len, pos;
		float feedback;
		int32_t cap;
	} ap[8];
};

// Reads the live len of all sixteen combs from the module's data block, so it shows whatever
// lengths the module holds at that moment.
std::vector<int> comb_lengths(effect_fixture& fx)
{
	std::vector<int> v;
	for (auto& c : fx.data<reverb_view>()->comb) v.push_back(c.len);
	return v;
}

std::vector<int> allpass_lengths(effect_fixture& fx)
{
	std::vector<int> v;
	for (auto& a : fx.data<reverb_view>()->ap) v.push_back(a.len);
	return v;
}

// Fixed pseudo-noise in -1..1 for the first 4410 frames, then silence; for example f 1, ch 0 gives
// 7919 % 2001 = 1916, minus 1000, so 0.916.
float noise(int ch, long f)
{
	return f < 4410 ? (float)(((f * 7919 + ch * 104729) % 2001) - 1000) / 1000.0f : 0.0f;
}

}  // namespace

TEST(Reverb, LengthsFollowRateRoomAndSeed)
{
	effect_fixture fx(tsynth_reverb, 48000);
	ASSERT_NE(fx.net, nullptr);
	std::vector<int> combs = comb_lengths(fx), aps = allpass_lengths(fx);
	// At 48000 Hz the first comb is 1116 × 48000 / 44100 = 1214.7, kept as 1214.
	EXPECT_EQ(std::vector<int>(combs.begin(), combs.begin() + 8),
		(std::vector<int>{ 1214, 1292, 1389, 1475, 1547, 1622, 1694, 1759 }));
	EXPECT_EQ(std::vector<int>(aps.begin(), aps.begin() + 4), (std::vector<int>{ 605, 479, 371, 244 }));

	// Room 16 at 44100 Hz: the classic lengths, the right channel 23 longer.
	effect_fixture cd(tsynth_reverb, 44100);
	combs = comb_lengths(cd);
	aps = allpass_lengths(cd);
	EXPECT_EQ(combs, (std::vector<int>{ 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617, 1139, 1211, 1300, 1379, 1445,
						1514, 1580, 1640 }));
	EXPECT_EQ(aps, (std::vector<int>{ 556, 441, 341, 225, 579, 464, 364, 248 }));

	// Room 0 works as Room 1; a seed varies the lengths the same way every time.
	effect_fixture r0(tsynth_reverb), r1(tsynth_reverb), s1(tsynth_reverb), s2(tsynth_reverb);
	r0.set(ROOM, 0);
	r1.set(ROOM, 1);
	s1.set(SEED, 1234);
	s2.set(SEED, 1234);
	// The lengths are read only after each network has played and rendered.
	for (effect_fixture* f : { &r0, &r1, &s1, &s2 }) {
		f->play(noise);
		std::vector<float> l;
		f->render(441, &l);
	}
	EXPECT_EQ(comb_lengths(r0), comb_lengths(r1));
	// Room 1 is a sixteenth of Room 16: 1116 / 16 = 69.
	EXPECT_EQ(comb_lengths(r1)[0], 1116 / 16);
	EXPECT_EQ(comb_lengths(s1), comb_lengths(s2));
	EXPECT_EQ(allpass_lengths(s1), allpass_lengths(s2));
	EXPECT_NE(comb_lengths(s1), combs);
	// Seeded lengths stay at or above half the classic first comb, 558 frames.
	for (int len : comb_lengths(s1)) EXPECT_GE(len, 1116 / 2);
}

TEST(Reverb, TailStopsAfterFiveSecondsAndACleanScan)
{
	effect_fixture fx(tsynth_reverb);
	std::vector<float> l, r;
	fx.render(882, &l, &r);
	// Before any input the module reports that it rendered nothing.
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);
	fx.play(noise);
	fx.render(4410, &l, &r);
	fx.silence();
	l.clear(), r.clear();
	fx.render(44100 * 5, &l, &r);
	// Five seconds after the input stops the tail still writes every piece.
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	EXPECT_GT(peak(l, 0, 4410), 0.01f);
	EXPECT_GT(peak(r, 0, 4410), 0.01f);
	EXPECT_TRUE(all_finite(l));
	// Twenty seconds more: the last answer is nothing and the final second has fallen below 1e-5.
	fx.render(44100 * 20, &l, &r);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
	EXPECT_LT(peak(l, l.size() - 44100, l.size()), 1e-5f);

	// A clean makes it idle at once.
	effect_fixture c(tsynth_reverb);
	c.play(noise);
	c.render(882, &l);
	c.silence();
	tsynth_do_command(c.mod, TSYNTH_CMD_CLEAN, c.net);
	c.render(882, &l);
	EXPECT_EQ(c.answers.back(), TSYNTH_RENDER_NOTHING);
}

TEST(Reverb, FreezeKeepsTheTailAndNeverFallsIdle)
{
	effect_fixture fx(tsynth_reverb);
	fx.set(DRY, 0);
	fx.set(WET, 256);
	fx.play(noise);
	fx.render(4410, nullptr);
	fx.set(FREEZE, 1);
	fx.silence();
	std::vector<float> l;
	fx.render(44100 * 8, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	// RMS of seconds 2 to 3 against seconds 7 to 8; with Freeze on, the ratio stays within 10 %.
	const double early = rms(l, 44100 * 2, 44100 * 3), late = rms(l, 44100 * 7, 44100 * 8);
	EXPECT_GT(early, 0.01);
	EXPECT_NEAR(late / early, 1.0, 0.1);
	EXPECT_TRUE(all_finite(l));
}

TEST(Reverb, MonoModeUsesOneChannelAndWidthZeroMixes)
{
	effect_fixture fx(tsynth_reverb);
	// Mode 3 leaves the module with one input and one output.
	fx.set(MODE, 3);
	fx.play(noise);
	std::vector<float> l;
	fx.render(882, &l);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 1);
	EXPECT_GT(peak(l, 0, 882), 0.1f);

	// Width 0, no wet: L' = (L + R) / 2, R' = R / 2 + L' / 2.
	effect_fixture w(tsynth_reverb);
	w.set(WET, 0);
	w.set(WIDTH, 0);
	// Left input 1, right 0.5: L' = 0.75 and R' = 0.25 + 0.375 = 0.625.
	w.play([](int ch, long) { return ch ? 0.5f : 1.0f; });
	std::vector<float> a, b;
	w.render(100, &a, &b);
	EXPECT_FLOAT_EQ(a[50], 0.75f);
	EXPECT_FLOAT_EQ(b[50], 0.625f);
}

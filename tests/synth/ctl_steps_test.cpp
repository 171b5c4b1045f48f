// The control-rate step clock of Glide and MultiCtl: step lengths, where the
// steps of a call fall, the phase carried across calls, and a phase left beyond
// a step that has just become shorter.
#include "synth/ctl_steps.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<int> walk(int32_t* phase, int32_t length, int offset, int frames)
{
	std::vector<int> at;
	tsynth_step_walk w = tsynth_step_begin(phase, length, offset, frames);
	int f;
	while (tsynth_step_next(&w, &f)) at.push_back(f);
	return at;
}

TEST(CtlStepsTest, StepLength)
{
	struct
	{
		int rate, per_second;
		int32_t expect;
	} cases[] = {
		{ 44100, 150, 75264 },   // 294 frames
		{ 44100, 32768, 344 },   // 344/256 frames
		{ 44100, 0, 1 },
		{ 44100, -5, 1 },
		{ 1, 32768, 1 },         // never below 1/256 frame
	};
	for (const auto& c : cases) EXPECT_EQ(tsynth_step_length(c.rate, c.per_second), c.expect) << c.per_second;
}

TEST(CtlStepsTest, StepsOfACallAndAcrossCalls)
{
	int32_t phase = 0;
	// 294 frames a step: the first ends on frame 293 of the walk.
	EXPECT_EQ(walk(&phase, 75264, 100, 700), (std::vector<int>{ 393, 687 }));
	EXPECT_EQ(phase, 112 * 256) << "700 - 588 frames into the third step";
	EXPECT_EQ(walk(&phase, 75264, 0, 200), (std::vector<int>{ 181 }));
	EXPECT_TRUE(walk(&phase, 75264, 0, 0).empty());

	// Several steps a frame at the fastest rate still give one step per frame walked at most.
	phase = 0;
	std::vector<int> fast = walk(&phase, 344, 0, 882);
	EXPECT_EQ(fast.size(), 656u);   // 882 x 256 / 344
	for (size_t i = 1; i < fast.size(); i++) ASSERT_GT(fast[i], fast[i - 1]);
	EXPECT_LT(fast.back(), 882);

	// A step made shorter than the phase already walked ends at the next frame.
	phase = 70000;
	EXPECT_EQ(walk(&phase, 300, 10, 1), (std::vector<int>{ 10 }));
	EXPECT_LT(phase, 300);
}

}  // namespace

// The shared DC filter and the DC Blocker module: the step response R^k, the
// one-second ring-out after the input stops, mono switching, and a channel
// without input filtered as zeros.
#include "synth/dc_filter.h"
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

TEST(DcFilter, StepDecaysWithFiveHertzPoleAndRingsOutForOneSecond)
{
	dc_filter f;
	dc_filter_init(&f, 44100);
	EXPECT_NEAR(f.r, 0.99928762f, 1e-7f);
	// A new filter is silent: no input writes nothing.
	float out[512];
	EXPECT_EQ(dc_filter_process(&f, 0, nullptr, out, 512), 1);

	std::vector<float> ones(1000, 1.0f), y(1000);
	ASSERT_EQ(dc_filter_process(&f, 0, ones.data(), y.data(), 1000), 0);
	for (int k : { 0, 1, 10, 999 }) EXPECT_NEAR(y[k], std::pow((double)f.r, k), 1e-4) << k;

	// Without input it rings out for 44100 frames, then writes nothing.
	int written = 0, calls = 0;
	while (dc_filter_process(&f, 0, nullptr, out, 441) == 0 && calls < 1000) {
		written += 441;
		calls++;
		EXPECT_TRUE(std::isfinite(out[440]));
	}
	EXPECT_EQ(written, 44100);
	// The other channel kept its own silent state.
	EXPECT_EQ(dc_filter_process(&f, 1, nullptr, out, 16), 1);
	dc_filter_reset(&f);
	EXPECT_EQ(dc_filter_process(&f, 0, nullptr, out, 16), 1);
}

TEST(DcFilter, RingOutContinuesFromTheLastInput)
{
	dc_filter f;
	dc_filter_init(&f, 48000);
	float x[2] = { 0.5f, 0.25f }, y[2], tail[3];
	dc_filter_process(&f, 1, x, y, 2);
	ASSERT_EQ(dc_filter_process(&f, 1, nullptr, tail, 3), 0);
	EXPECT_FLOAT_EQ(tail[0], f.r * y[1] - 0.25f);
	EXPECT_FLOAT_EQ(tail[1], f.r * tail[0]);
	EXPECT_FLOAT_EQ(tail[2], f.r * tail[1]);
}

TEST(DcBlocker, RemovesOffsetRingsOutThenRendersNothing)
{
	effect_fixture fx(tsynth_dc_blocker);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l, r;
	fx.render(882, &l, &r);
	for (int64_t a : fx.answers) EXPECT_EQ(a, 0);   // silent until input arrives

	// Left: DC only; right: nothing (filtered as zeros, still rendered).
	fx.play([](int ch, long) { return ch == 0 ? 1.0f : 0.0f; });
	l.clear(), r.clear();
	fx.render(44100, &l, &r, 441);
	const double R = 0.99928762;
	EXPECT_NEAR(l[0], 1.0, 1e-6);
	EXPECT_NEAR(l[1000], std::pow(R, 1000), 1e-3);
	EXPECT_LT(std::fabs(l.back()), 1e-6 + std::pow(R, 44099) * 1.01);
	EXPECT_EQ(peak(r, 0, r.size()), 0.0f);
	for (int64_t a : fx.answers) EXPECT_EQ(a, 1);

	// After the input stops: 44100 frames of tail, then nothing.
	fx.silence();
	l.clear();
	fx.render(44100 + 882, &l, nullptr, 441);
	int rendered = 0;
	for (int64_t a : fx.answers) rendered += a == 1 ? 441 : 0;
	EXPECT_EQ(rendered, 44100);
	EXPECT_EQ(fx.answers.back(), 0);

	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), 0);
}

TEST(DcBlocker, MonoSwitchesChannelCounts)
{
	effect_fixture fx(tsynth_dc_blocker);
	ASSERT_NE(fx.net, nullptr);
	fx.play([](int, long i) { return 0.5f + 0.25f * std::sin((float)i * 0.05f); });
	std::vector<float> l;
	fx.set(0, 1);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 1);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
	fx.set(0, 0);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 2);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 2);
	EXPECT_TRUE(all_finite(l));
}

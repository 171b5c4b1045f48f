// The Filter Pro filter core: measured sine gains against the reported
// response for every type and section count, frequency limits, jumps and
// their crossfade, the Q spread over sections and unchanged parameters.
#include "synth/filter2.h"
#include "base/omem.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

uint32_t type_word(int type, int sections, uint32_t extra = 0)
{
	return (uint32_t)type | (uint32_t)sections << FILTER2_SECTIONS_SHIFT | extra;
}

// Level in dB of a unit sine at `freq` after the filter (the settled half).
double measured_db(filter2* f, double freq, int rate)
{
	const int n = rate;
	std::vector<float> x((size_t)n);
	for (int i = 0; i < n; i++) x[(size_t)i] = (float)std::sin(2 * M_PI * freq * i / rate);
	filter2_reset(f);
	filter2_process(f, 0, x.data(), x.data(), n);
	return 20 * std::log10(tone_level(x, (size_t)n / 2, (size_t)n, freq, rate) + 1e-30);
}

struct filter2_fixture : testing::Test
{
	framework_scope fw;
	filter2* f = nullptr;
	void SetUp() override
	{
		f = filter2_new();
		ASSERT_NE(f, nullptr);
	}
	void TearDown() override { filter2_remove(f); }
};

}  // namespace

using Filter2 = filter2_fixture;

TEST_F(Filter2, SineGainsMatchTheReportedResponse)
{
	for (int type = 0; type <= FILTER2_HP6; type++)
		for (int sections = 1; sections <= 4; sections++)
			for (double freq : { 200.0, 1000.0, 3000.0 }) {
				filter2_reset(f);
				filter2_set_params(f, 0, type_word(type, sections), 44100, 1000, 6, 2);
				const double expect = 20 * std::log10(filter2_get_response(f, freq) + 1e-30);
				if (expect < -60) continue;   // below what the measurement resolves
				EXPECT_NEAR(measured_db(f, freq, 44100), expect, 0.1)
					<< "type " << type << " sections " << sections << " at " << freq;
			}
}

TEST_F(Filter2, FrequencyLimitsQSpreadAndSingleSection)
{
	filter2_set_params(f, 0, type_word(0, 1), 44100, 30000, 0, 1);
	EXPECT_EQ(f->freq, 44100 / 2 - 50);
	filter2_set_params(f, 0, type_word(0, 1), 44100, -5, 0, 1);
	EXPECT_EQ(f->freq, 0);
	EXPECT_TRUE(std::isfinite(filter2_get_response(f, 100)));

	// Three low-pass sections with Q 8 peak like one section with Q 8.
	filter2 one{};
	one.type = type_word(0, 1);
	filter2_set_params(&one, 0, type_word(0, 1), 44100, 1000, 0, 8);
	filter2_set_params(f, 0, type_word(0, 3), 44100, 1000, 0, 8);
	const double cube = filter2_get_response(f, 1000);
	EXPECT_NEAR(std::cbrt(cube), std::cbrt(8.0) * 1.0, 0.05 * std::cbrt(8.0));
	// Q 0.5 stays 0.5 in every section.
	filter2_set_params(f, 0, type_word(0, 2), 44100, 1000, 0, 0.5);
	filter2_set_params(&one, 0, type_word(0, 1), 44100, 1000, 0, 0.5);
	EXPECT_NEAR(filter2_get_response(f, 1000), std::pow(filter2_get_response(&one, 1000), 2), 1e-9);

	// Peaking with four sections is one section.
	filter2_set_params(f, 0, type_word(FILTER2_PEAKING, 4), 44100, 1000, 12, 1);
	filter2_set_params(&one, 0, type_word(FILTER2_PEAKING, 1), 44100, 1000, 12, 1);
	EXPECT_NEAR(filter2_get_response(f, 1000), filter2_get_response(&one, 1000), 1e-9);
	EXPECT_NEAR(20 * std::log10(filter2_get_response(f, 1000)), 12, 0.01);
	EXPECT_NEAR(measured_db(f, 1000, 44100), 12, 0.1);

	// Bandwidth and slope modes give finite coefficients, also at 0 Hz.
	for (uint32_t qmode : { 1u, 2u })
		for (double freq : { 0.0, 1000.0 }) {
			filter2_set_params(f, 0, type_word(FILTER2_LOW_SHELF, 1, qmode << FILTER2_QMODE_SHIFT), 44100, freq, 6, 1);
			EXPECT_TRUE(std::isfinite(filter2_get_response(f, 500))) << qmode << " " << freq;
		}
}

TEST_F(Filter2, RepeatedParametersChangeNothing)
{
	const uint32_t t = type_word(0, 2, FILTER2_XFADE_ALWAYS);
	EXPECT_EQ(filter2_set_params(f, 100, t, 44100, 1000, 0, 1), 1);
	std::vector<float> x(300, 0.5f);
	filter2_process(f, 0, x.data(), x.data(), 300);
	const double y1 = f->live.y1[0][0];
	EXPECT_EQ(filter2_set_params(f, 100, t, 44100, 1000, 0, 1), 0);
	EXPECT_EQ(f->live.y1[0][0], y1);
	EXPECT_EQ(f->xfade_len, 0);
}

TEST_F(Filter2, JumpsRestartAndCrossfadeWithoutClicks)
{
	// 1000 -> 600 Hz is no jump: states kept. 1000 -> 400 Hz is a jump.
	const int rate = 44100, step = 220;
	filter2_set_params(f, step, type_word(0, 2), rate, 1000, 0, 1);
	std::vector<float> warm(2000);
	for (int i = 0; i < 2000; i++) warm[(size_t)i] = (float)std::sin(2 * M_PI * 300 * i / rate);
	filter2_process(f, 0, warm.data(), warm.data(), 2000);
	filter2_set_params(f, step, type_word(0, 2), rate, 600, 0, 1);
	EXPECT_NE(f->live.y1[0][0], 0.0);
	filter2_set_params(f, step, type_word(0, 2), rate, 1000, 0, 1);   // a rise: no jump

	// Steady sine through the filter, then the jump in the middle.
	const int n = 8000, at = 4000;
	std::vector<float> x((size_t)n), y((size_t)n);
	for (int i = 0; i < n; i++) x[(size_t)i] = (float)std::sin(2 * M_PI * 300 * (i + 2000) / rate);
	filter2_process(f, 0, x.data(), y.data(), at);
	ASSERT_EQ(filter2_set_params(f, step, type_word(0, 2), rate, 400, 0, 1), 1);
	EXPECT_EQ(f->live.y1[0][0], 0.0);   // restarted
	EXPECT_EQ(f->xfade_len, step);
	filter2_process(f, 0, x.data() + at, y.data() + at, n - at);
	// The steadier of the two filters' outputs sets the bound.
	const float steady = std::fmax(max_jump(y, 1000, at), max_jump(y, at + 2000, n));
	EXPECT_LE(max_jump(y, at - 1, at + 2 * step), steady * 1.05f);
	EXPECT_TRUE(all_finite(y));

	// Without a crossfade length the same jump clicks.
	filter2_set_params(f, 0, type_word(0, 2), rate, 1000, 0, 1);
	std::vector<float> z((size_t)n);
	filter2_process(f, 0, x.data(), z.data(), at);
	filter2_set_params(f, 0, type_word(0, 2), rate, 400, 0, 1);
	filter2_process(f, 0, x.data() + at, z.data() + at, n - at);
	EXPECT_GT(max_jump(z, at - 1, at + 2 * step), steady * 1.5f);
}

// The Analog generator's oscillators, run directly on a data block: pitch to
// step, box averaging, the spline, harmonics and the second oscillator.
#include "synth/analog_osc.h"
#include "synth/tables.h"
#include "base/ombrel.h"
#include "support/test_env.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

struct AnalogOscTest : testing::Test
{
	framework_scope fw;
	std::unique_ptr<analog_gen_data> d{ new analog_gen_data() };
	analog_gen_voice* v = &d->voices[0];

	void SetUp() override
	{
		d->freq_table = tsynth_freq_table;
		d->half_sine = half_sine_table;
		d->noise_table = tsynth_get_noise_table();
		d->duty_cycle = 512;
		d->osc2_volume = 32768;
		d->gain_a = 0.9858f;
		d->gain_b = 1 - d->gain_a;
		v->local_waveform = -1;
		v->local_duty = -1;
		const int8_t wave[32] = { 0, -100, -90, 0, 90, -119, -20, 45, 2, -20, 111, -23, 2, -98, 60, 32, 100, 50, 0,
			-50, 65, 98, 50, 32, -90, -120, 100, 90, 59, 21, 0, 54 };
		memcpy(d->wave, wave, sizeof(wave));
	}
	// Renders `frames` frames of oscillator 0 (write mode) from phase and step.
	std::vector<float> run(int wf, int mode, int64_t phase, int64_t step, int frames)
	{
		d->waveform = wf;
		d->mode = mode;
		v->osc[0].phase = phase;
		v->osc[0].step = step;
		std::vector<float> out((size_t)frames, 99.0f);
		analog_gen_render_osc(d.get(), v, 0, 0, 0, out.data(), frames);
		return out;
	}
};

}  // namespace

TEST_F(AnalogOscTest, PitchToStep)
{
	analog_gen_options opt = {};
	// Note 60: frequency value 16726 (1/64 Hz), 522.7 Hz for a period of 2^21.
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 0, 15360);
	EXPECT_EQ(v->osc[0].step, 24856);
	EXPECT_EQ(v->osc[0].pitch, 15360);
	// One octave up doubles the step; "Frequency / 2" halves it.
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 0, 15360 - 3072);
	EXPECT_EQ(v->osc[0].step, 49712);
	opt.b[AG_OPT_FREQ_DIV2] = 1;
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 1, 15360);
	EXPECT_EQ(v->osc[1].step, 12428);
	// The two low bits are cleared unless the accurate computation is on.
	opt.b[AG_OPT_FREQ_DIV2] = 0;
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 0, 4);   // entry 1: 534749 * 65536 / 44100 = 794678
	EXPECT_EQ(v->osc[0].step, 794676);
	opt.b[AG_OPT_ACCURATE_FREQ] = 1;
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 0, 4);
	EXPECT_EQ(v->osc[0].step, 794678);
	// Far above and far below the table: clamped high, silent low, never undefined.
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 0, INT32_MIN);
	EXPECT_EQ(v->osc[0].step, (int64_t)((uint64_t)535232 << 10) * 65536 / 44100);
	analog_gen_set_osc_step(&opt, tsynth_freq_table, v, 0, INT32_MAX);
	EXPECT_EQ(v->osc[0].step, 0);
}

TEST_F(AnalogOscTest, HqTriangleIsExactAtSmallStepsAndAveragesLargeOnes)
{
	// A step of one position unit (p >> 3): the exact value after the step.
	auto out = run(AG_WAVE_TRIANGLE, 0, 0, 8, 200);
	for (int i = 0; i < 200; i++) {
		uint32_t u = (uint32_t)(i + 1);
		ASSERT_EQ(out[i], (float)(32767 - (int32_t)u) / 32768.0f) << i;
	}
	// Steps near a whole cycle average toward 0; smaller ones keep more level.
	out = run(AG_WAVE_TRIANGLE, 0, 12345, (1 << 20) - 64, 64);
	EXPECT_LT(std::fabs(out[10]), 0.002f);
	out = run(AG_WAVE_TRIANGLE, 0, 0, 1 << 16, 64);
	EXPECT_GT(std::fabs(out[0]), 0.5f);
	// A step of many cycles costs no more than one and stays averaged.
	out = run(AG_WAVE_TRIANGLE, 0, 0, (int64_t)1 << 40, 8);
	for (float x : out) EXPECT_LT(std::fabs(x), 0.01f);
}

TEST_F(AnalogOscTest, SquareAtFullAndZeroDutyIsSilent)
{
	for (int duty : { 0, 1024 }) {
		d->duty_cycle = duty;
		auto lq = run(AG_WAVE_SQUARE, 2, 0, 24856, 300);
		for (float x : lq) ASSERT_EQ(x, 0.0f) << "LQ duty " << duty;
		auto hq = run(AG_WAVE_SQUARE, 0, 0, 24856, 300);
		for (float x : hq) ASSERT_LE(std::fabs(x), 1.0f / 32768) << "HQ duty " << duty;
	}
}

TEST_F(AnalogOscTest, HarmonicsFollowTheDrawnBytes)
{
	memset(d->wave, 0, sizeof(d->wave));
	auto out = run(AG_WAVE_HARMONICS, 0, 0, 24856, 256);
	for (float x : out) ASSERT_EQ(x, 0.0f);
	// Byte 127 is amplitude 1 exactly; -128 is -1.
	for (int8_t b : { (int8_t)127, (int8_t)-128 }) {
		d->wave[0] = b;
		out = run(AG_WAVE_HARMONICS, 0, 0, 24856, 256);
		for (int i = 0; i < 256; i++) {
			float s = sinf((float)(((uint32_t)i * 24856u) & 0x1fffff) * 2.9960563e-6f);
			ASSERT_NEAR(out[i], b == 127 ? s : -s, 1e-6f) << i;
		}
	}
	// The phase advances by frames * step whatever the partials do.
	EXPECT_EQ(v->osc[0].phase, 256 * 24856);
}

TEST_F(AnalogOscTest, DrawnSplineThroughAConstantIsThatConstant)
{
	memset(d->wave, 50, sizeof(d->wave));
	auto out = run(AG_WAVE_DRAWN_SPLINE, 0, 0, 997, 3000);
	for (float x : out) ASSERT_EQ(x, 50.0f * 256 / 32768);
	// The widest swings of bytes stay inside 32-bit arithmetic (the sanitizer checks).
	for (int i = 0; i < 32; i++) d->wave[i] = (i & 1) ? -128 : 127;
	out = run(AG_WAVE_DRAWN_SPLINE, 2, 0, 8, 70000);
	for (float x : out) ASSERT_LT(std::fabs(x), 2.0f);
}

TEST_F(AnalogOscTest, EveryWaveformStaysFiniteAndInRange)
{
	for (int wf = 0; wf < ANALOG_GEN_WAVEFORMS; wf++) {
		for (int mode : { 0, 2 }) {
			auto out = run(wf, mode, 0, 24856, 4000);
			float m = 0;
			for (float x : out) {
				ASSERT_TRUE(std::isfinite(x)) << wf;
				m = std::fmax(m, std::fabs(x));
			}
			EXPECT_GT(m, 0.05f) << "waveform " << wf << " mode " << mode;
			EXPECT_LT(m, wf == AG_WAVE_HARMONICS ? 8.0f : 2.0f) << "waveform " << wf << " mode " << mode;
		}
	}
}

TEST_F(AnalogOscTest, Osc2BitwiseAndCombinesAsIntegers)
{
	// Oscillator 2 at a constant -0.5 (drawn bytes of -64) against x = 0.5:
	// 16384 & -16384 = 16384.
	memset(d->wave, -64, sizeof(d->wave));
	d->waveform = AG_WAVE_DRAWN;
	d->mode = 0;
	d->osc2_mode = 5;
	v->osc[1].step = 24856;
	std::vector<float> x(64, 0.5f);
	analog_gen_combine_osc2(d.get(), v, x.data(), 64, 1, 0);
	for (float s : x) ASSERT_EQ(s, 0.5f);
	// XOR of the same: 16384 ^ -16384 = -32768.
	d->osc2_mode = 6;
	x.assign(64, 0.5f);
	analog_gen_combine_osc2(d.get(), v, x.data(), 64, 0, 0);
	for (float s : x) ASSERT_EQ(s, -1.0f);
}

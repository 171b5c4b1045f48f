// The LFO module: period lengths per unit (also at extreme tempos), the phase
// set by controller and note, the generator's range per waveform, panning,
// the frequency limits per unit and the increment cap.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum {
	C_VOLUME, C_TYPE, C_AMPLITUDE, C_FREQ, C_WAVEFORM, C_SET_PHASE, C_CHANNELS, C_UNIT, C_DUTY, C_GENERATOR,
	C_FREQ_SCALE, C_SMOOTH, C_QUALITY
};

// Frames between the first two falls of x through the middle of its range.
long period_of(const std::vector<float>& x)
{
	float lo = 2, hi = -2;
	for (float v : x) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
	const float mid = (lo + hi) / 2;
	std::vector<long> falls;
	for (size_t i = 1; i < x.size(); i++)
		if (x[i - 1] >= mid && x[i] < mid) falls.push_back((long)i);
	return falls.size() >= 2 ? falls[1] - falls[0] : -1;
}

}  // namespace

TEST(Lfo, HertzUnitPeriodAndSetPhase)
{
	effect_fixture fx(tsynth_lfo);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_UNIT, 2);
	fx.set(C_FREQ, 2);
	fx.set(C_GENERATOR, 1);
	fx.set(C_WAVEFORM, 0);
	std::vector<float> l;
	fx.render(60000, &l);
	EXPECT_NEAR(period_of(l), 22050, 1);
	EXPECT_NEAR(l[0], 0.0f, 1e-3);   // Amplitude 256: gain 0 at phase 0

	// Set phase 128 puts the phase at half a period, where the gain is 1.
	fx.set(C_SET_PHASE, 128);
	l.clear();
	fx.render(1, &l, nullptr, 1);
	EXPECT_NEAR(l[0], 1.0f, 1e-3);
	// A note restarts there too, after the phase moved on.
	fx.render(5000, &l);
	tsynth_do_command(fx.mod, TSYNTH_CMD_NOTE_ON, fx.net);
	l.clear();
	fx.render(1, &l, nullptr, 1);
	EXPECT_NEAR(l[0], 1.0f, 1e-3);
}

TEST(Lfo, GeneratorRangePerWaveformAndQuality)
{
	struct wave_case
	{
		int waveform, quality;
	} cases[] = { { 0, 0 }, { 0, 2 }, { 0, 3 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 }, { 5, 0 }, { 6, 0 }, { 7, 0 } };
	for (const wave_case& c : cases) {
		effect_fixture fx(tsynth_lfo);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_GENERATOR, 1);
		fx.set(C_UNIT, 2);
		fx.set(C_FREQ, 50);
		fx.set(C_AMPLITUDE, 128);
		fx.set(C_WAVEFORM, c.waveform);
		fx.set(C_QUALITY, c.quality);
		std::vector<float> l, r;
		fx.render(44100, &l, &r);
		float lo = 2, hi = -1;
		for (float v : l) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
		SCOPED_TRACE(testing::Message() << "waveform " << c.waveform << " quality " << c.quality);
		EXPECT_GE(lo, 0.5f - 0.002f);
		EXPECT_LE(hi, 1.0f + 1e-6f);
		if (c.waveform != 5 && c.waveform != 7) {
			EXPECT_LT(lo, 0.51f);
			EXPECT_GT(hi, 0.99f);
		}
		EXPECT_EQ(l, r);   // amplitude type: both channels alike
	}
}

TEST(Lfo, ModulatesInputAndScalesByVolume)
{
	effect_fixture fx(tsynth_lfo);
	ASSERT_NE(fx.net, nullptr);
	fx.set(C_UNIT, 2);
	fx.set(C_FREQ, 10);
	fx.set(C_VOLUME, 512);
	fx.play([](int, long) { return 0.25f; });
	std::vector<float> l;
	fx.render(8820, &l);
	EXPECT_NEAR(peak(l, 0, l.size()), 0.5f, 1e-3);   // 0.25 x gain 1 x 2
	EXPECT_EQ(fx.answers.back(), 1);
	// Volume 0 renders nothing, the phase keeps running.
	fx.set(C_VOLUME, 0);
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), 0);
	// Silent input without Generator renders nothing either.
	fx.set(C_VOLUME, 256);
	fx.silence();
	fx.render(441, &l);
	EXPECT_EQ(fx.answers.back(), 0);
}

TEST(Lfo, PanningShiftsTheRightChannel)
{
	struct pan_case
	{
		int waveform;
		long shift;   // frames at a period of 4410
	} cases[] = { { 0, 4410 / 4 }, { 2, 4410 / 2 }, { 6, 4410 / 2 } };
	for (const pan_case& c : cases) {
		effect_fixture fx(tsynth_lfo);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_GENERATOR, 1);
		fx.set(C_TYPE, 1);
		fx.set(C_UNIT, 2);
		fx.set(C_FREQ, 10);
		fx.set(C_WAVEFORM, c.waveform);
		std::vector<float> l, r;
		fx.render(13230, &l, &r);
		long lm = period_of(l), best = 0;
		ASSERT_NEAR(lm, 4410, 1);
		// Find the lag that best maps the left curve onto the right one.
		double best_err = 1e30;
		for (long lag = 0; lag < 4410; lag += 5) {
			double e = 0;
			for (long i = 0; i < 4410; i += 7) e += std::fabs(r[i] - l[i + lag]);
			if (e < best_err) best_err = e, best = lag;
		}
		EXPECT_NEAR(best, c.shift, 10) << "waveform " << c.waveform;
	}
}

TEST(Lfo, TickUnitGivesOneSweepPerTickAtAnyTempo)
{
	for (int bpm : { 1, 125 }) {
		effect_fixture fx(tsynth_lfo);
		ASSERT_NE(fx.net, nullptr);
		fx.speed(bpm, 6);
		fx.set(C_UNIT, 3);
		fx.set(C_FREQ, 1);
		fx.set(C_GENERATOR, 1);
		fx.set(C_WAVEFORM, 6);   // triangle: minima at half periods
		const long tick = (long)fx.net->sampling_freq * 60 / bpm / 24;   // frames
		std::vector<float> l;
		fx.render(bpm == 1 ? 2 * tick + 100 : 3 * tick, &l);
		EXPECT_NEAR(period_of(l), tick, 2) << "BPM " << bpm;
	}
}

TEST(Lfo, FreqLimitsFollowTheUnitAndIncrementIsCapped)
{
	{
		effect_fixture fx(tsynth_lfo);
		ASSERT_NE(fx.net, nullptr);
		const tsynth_ctl* freq = &fx.net->mods[fx.mod].ctls[C_FREQ];
		EXPECT_EQ(freq->max, 256);
		fx.set(C_UNIT, 1);
		EXPECT_EQ(freq->max, 4000);
		fx.set(C_UNIT, 2);
		EXPECT_EQ(freq->max, 16384);
		EXPECT_EQ(freq->normal_value, 16384);
	}
	{
		// 16384 Hz would be more than half a period per frame at 22050 Hz:
		// capped, so the square alternates every frame instead of aliasing.
		effect_fixture fx(tsynth_lfo, 22050);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_UNIT, 2);
		fx.set(C_FREQ, 16384);
		fx.set(C_WAVEFORM, 1);
		fx.set(C_SMOOTH, 0);
		fx.set(C_GENERATOR, 1);
		std::vector<float> l;
		fx.render(64, &l);
		for (size_t i = 1; i < l.size(); i++) ASSERT_NE(l[i], l[i - 1]) << i;
	}
	{
		// Older projects keep the registered range.
		effect_fixture fx(tsynth_lfo, 44100, 0x01090201);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_UNIT, 2);
		EXPECT_EQ(fx.net->mods[fx.mod].ctls[C_FREQ].max, 2048);
	}
}

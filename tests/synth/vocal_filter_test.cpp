// The Vocal filter: the formant table rows, formant peaks on noise, the gains
// with Intensity, vowel interpolation, the seeded detune and the tail.
#include "synth/modules/modules.h"
#include "synth/strings.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum {
	C_VOLUME, C_WIDTH, C_INTENSITY, C_FORMANTS, C_VOWEL, C_VOICE, C_CHANNELS, C_RANDOM_FREQ, C_RANDOM_SEED, C_VOWEL1
};

struct formant_view
{
	int32_t reserved, gain;
	float x1, x2, y1, y2, b0, b2, a1, a2;
};
struct vocal_view   // the data block's layout
{
	int32_t ctl[14];
	formant_view flt[10];
	const uint16_t (*tables[4])[15];
};

float noise_at(int, long i)
{
	uint32_t s = (uint32_t)i * 2654435761u;
	s ^= s >> 13;
	s *= 0x5bd1e995u;
	s ^= s >> 15;
	return (float)(s & 0xFFFF) / 32768.0f - 1.0f;
}

// Centre frequency of a formant from its coefficients: a1 = -2 cos(w0) / (1 + alpha).
double centre(const formant_view& f, int rate)
{
	const double alpha = f.b0 / (1 - f.b0);
	return std::acos(-f.a1 * (1 + alpha) / 2) * rate / (2 * M_PI);
}

}  // namespace

TEST(VocalFilter, TableRowsOfSopranoAAndBassU)
{
	effect_fixture fx(tsynth_vocal_filter);
	ASSERT_NE(fx.net, nullptr);
	const vocal_view* v = fx.data<vocal_view>();
	const uint16_t soprano_a[15] = { 800, 1150, 2900, 3900, 4950, 80, 90, 120, 130, 140, 256, 128, 6, 25, 0 };
	const uint16_t bass_u[15] = { 350, 600, 2400, 2675, 2950, 40, 80, 100, 120, 120, 256, 25, 6, 10, 4 };
	for (int k = 0; k < 15; k++) {
		EXPECT_EQ(v->tables[0][0][k], soprano_a[k]) << k;
		EXPECT_EQ(v->tables[3][4][k], bass_u[k]) << k;
	}
	// "Vowel" in the current language with the number appended.
	EXPECT_EQ(std::string(fx.net->mods[fx.mod].ctls[C_VOWEL1 + 4].name), std::string(tsynth_get_string(371)) + "5");
}

TEST(VocalFilter, SopranoAPeaksAtItsFormantsWithIntensityGains)
{
	effect_fixture fx(tsynth_vocal_filter);
	ASSERT_NE(fx.net, nullptr);
	fx.play(noise_at);
	std::vector<float> l, r;
	fx.render(44100, &l, &r);
	EXPECT_EQ(fx.answers.back(), 1);
	// Mean power over segments, so that one noise bin does not decide.
	auto band = [&](double f) {
		double p = 0;
		for (size_t at = 4410; at + 4096 <= l.size(); at += 4096) p += std::pow(tone_level(l, at, at + 4096, f, 44100), 2);
		return p;
	};
	for (double off_peak : { 500.0, 980.0, 1500.0 }) {
		EXPECT_GT(band(800), 4 * band(off_peak)) << off_peak;
		EXPECT_GT(band(1150), 4 * band(off_peak)) << off_peak;
	}
	EXPECT_EQ(l, r);   // same noise on both channels, same filters

	const vocal_view* v = fx.data<vocal_view>();
	EXPECT_EQ(v->flt[0].gain, 256);              // 256 + 128 > 256: full Volume
	EXPECT_EQ(v->flt[2 * 2].gain, 134);          // 6 + 128
	EXPECT_NEAR(centre(v->flt[0], 44100), 800, 1);
	EXPECT_NEAR(centre(v->flt[2], 44100), 1150, 1);
}

TEST(VocalFilter, VowelMorphDetuneAndWidth)
{
	struct morph_case
	{
		int vowel;
		int f1;   // expected first-formant frequency (soprano)
	} cases[] = { { 0, 800 }, { 64, 350 }, { 32, (128 * 350 + 128 * 800) / 256 }, { 256, (252 * 325 + 4 * 450) / 256 } };
	for (const morph_case& c : cases) {
		effect_fixture fx(tsynth_vocal_filter);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_VOWEL, c.vowel);
		fx.play(noise_at);
		std::vector<float> l;
		fx.render(441, &l);
		EXPECT_NEAR(centre(fx.data<vocal_view>()->flt[0], 44100), c.f1, 1.5) << "vowel " << c.vowel;
	}
	// The same seed always detunes alike, within 100..8000 Hz.
	double seen[2];
	for (int k = 0; k < 2; k++) {
		effect_fixture fx(tsynth_vocal_filter);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_RANDOM_FREQ, 1024);
		fx.set(C_RANDOM_SEED, 777);
		fx.play(noise_at);
		std::vector<float> l;
		fx.render(441, &l);
		for (int i = 0; i < 5; i++) {
			double f = centre(fx.data<vocal_view>()->flt[i * 2], 44100);
			EXPECT_GE(f, 99);
			EXPECT_LE(f, 8001);
		}
		seen[k] = centre(fx.data<vocal_view>()->flt[0], 44100);
		EXPECT_TRUE(all_finite(l));
	}
	EXPECT_EQ(seen[0], seen[1]);
	EXPECT_GT(std::fabs(seen[0] - 800), 0.5);
	{
		// Formant width 0: every bandwidth is 1 Hz (alpha = sin(w0) / 2f).
		effect_fixture fx(tsynth_vocal_filter);
		ASSERT_NE(fx.net, nullptr);
		fx.set(C_WIDTH, 0);
		fx.play(noise_at);
		std::vector<float> l;
		fx.render(441, &l);
		const formant_view& f = fx.data<vocal_view>()->flt[0];
		const float w0 = 2.0f * (float)M_PI * 800 / 44100;
		EXPECT_NEAR(f.b0 / (1 - f.b0), std::sin(w0) / 1600, 1e-6);
	}
}

TEST(VocalFilter, FormantsOneSilenceTailAndMono)
{
	effect_fixture fx(tsynth_vocal_filter);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l;
	fx.render(882, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, 0);
	fx.set(C_FORMANTS, 1);
	fx.play(noise_at);
	fx.render(22050, &l);
	EXPECT_LT(tone_level(l, 4410, 22050, 2900, 44100), tone_level(l, 4410, 22050, 800, 44100) / 10);
	fx.silence();
	fx.render(4 * 44100 + 882, &l, nullptr, 441);
	int rendered = 0;
	for (int64_t a : fx.answers) rendered += a == 1 ? 441 : 0;
	EXPECT_EQ(rendered, 4 * 44100);
	EXPECT_EQ(fx.answers.back(), 0);
	fx.set(C_CHANNELS, 1);
	fx.play(noise_at);
	fx.render(441, &l);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
}

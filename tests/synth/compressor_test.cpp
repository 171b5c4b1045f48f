// The Compressor module: the one-millisecond look-ahead and the fade-in after
// creation, the gain of both gain laws, the side-chain that steers without
// being heard, and the zero-latency mode.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { VOLUME, THRESHOLD, SLOPE, ATTACK, RELEASE, MODE, SIDECHAIN };

// A second source: a constant 1.0 on both channels.
int64_t loud_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = 0; i < m->frames; i++) m->channels_out[ch][m->offset + i] = 1.0f;
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

float sine(int, long f)
{
	return 0.5f * sinf((float)f * 0.05f);
}

}  // namespace

TEST(Compressor, DefaultsDelayOneMillisecondAndFadeInFirst)
{
	effect_fixture fx(tsynth_compressor);
	ASSERT_NE(fx.net, nullptr);
	std::vector<float> l, r;
	fx.render(441, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);   // idle until input
	l.clear();
	const long start = fx.pos;
	fx.play([start](int, long f) { return f >= start ? 0.5f : 0.0f; });
	fx.render(4410, &l, &r);
	for (int i = 0; i < 45; i++) ASSERT_EQ(l[i], 0.0f) << i;   // the first millisecond is silent
	for (int i = 46; i < 88; i++) EXPECT_GT(l[i], l[i - 1]) << i;   // the second fades in
	EXPECT_LT(l[60], 0.5f);
	EXPECT_NEAR(l[1000], 0.5f, 1e-3f);
	EXPECT_NEAR(r[1000], 0.5f, 1e-3f);

	// Below the threshold a signal passes unchanged, 44 frames later.
	effect_fixture s(tsynth_compressor);
	s.play(sine);
	l.clear();
	s.render(8820, &l);
	for (int i = 4410; i < 8820; i += 37) EXPECT_NEAR(l[i], sine(0, i - 44), 1e-3f) << i;
}

TEST(Compressor, GainOfTheNewAndTheOldLaw)
{
	struct row
	{
		int version;
		float gain;
	};
	for (const row& t : { row{ 0x02010002, 1.0f / 3.0f }, row{ 0x01070000, 0.0f } }) {
		effect_fixture fx(tsynth_compressor, 44100, t.version);
		fx.set(THRESHOLD, 128);
		fx.set(SLOPE, 200);
		fx.play([](int, long) { return 1.0f; });
		std::vector<float> l;
		fx.render(44100, &l);
		EXPECT_NEAR(l[44099], t.gain, 1e-3f) << std::hex << t.version;
		EXPECT_TRUE(all_finite(l));
	}
	// Slope 0 never turns down.
	effect_fixture flat(tsynth_compressor);
	flat.set(THRESHOLD, 64);
	flat.set(SLOPE, 0);
	flat.play([](int, long) { return 1.0f; });
	std::vector<float> l;
	flat.render(44100, &l);
	EXPECT_NEAR(l[44099], 1.0f, 1e-4f);
}

TEST(Compressor, SideChainSteersButIsNotHeard)
{
	effect_fixture fx(tsynth_compressor);
	const int side = tsynth_add_module(-1, loud_source, "side", 0, 0, 0, 0, 125, 6, fx.net);
	ASSERT_GE(tsynth_make_link(fx.mod, side, fx.net), 0);
	fx.set(THRESHOLD, 128);
	fx.set(SLOPE, 200);
	fx.set(SIDECHAIN, 2);
	fx.play([](int, long) { return 0.1f; });
	std::vector<float> l;
	fx.render(44100, &l);
	// 0.1 alone would pass; the loud side-chain turns it to a third.
	EXPECT_NEAR(l[44099], 0.1f / 3.0f, 1e-3f);

	// Without the side-chain both inputs are mixed and compressed together.
	effect_fixture mix(tsynth_compressor);
	const int side2 = tsynth_add_module(-1, loud_source, "side", 0, 0, 0, 0, 125, 6, mix.net);
	tsynth_make_link(mix.mod, side2, mix.net);
	mix.play([](int, long) { return 0.1f; });
	l.clear();
	mix.render(44100, &l);
	// 1.1 over a threshold of 1.0 at slope 100 %: 1.1 / (1 + 0.1) = 1.0.
	EXPECT_NEAR(l[44099], 1.0f, 1e-3f);
}

TEST(Compressor, ZeroLatencyHasNoDelayAndVolumeZeroIsSilence)
{
	effect_fixture fx(tsynth_compressor);
	fx.set(MODE, 2);
	fx.play(sine);
	std::vector<float> l;
	fx.render(882, &l);
	for (int i = 0; i < 882; i += 13) EXPECT_FLOAT_EQ(l[i], sine(0, i)) << i;

	fx.set(VOLUME, 0);
	fx.render(882, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_SILENCE);
	EXPECT_EQ(peak(l, 882, 1764), 0.0f);
}

TEST(Compressor, InfoTextBeginsCompressionWithCyrillicEs)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_INFO;
	const char* info = (const char*)(intptr_t)tsynth_compressor(-1, &ev, nullptr);
	ASSERT_NE(info, nullptr);
	EXPECT_NE(strstr(info, "\xD0\xA1ompression algorithm"), nullptr);
}

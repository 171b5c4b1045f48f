// The FM synthesizer in an offline network: the phase step and a clean carrier
// sine, the frequency ratios at two rates, the envelope tables' edge cases,
// the modes, and voices above a lowered polyphony.
#include "synth/modules/modules.h"
#include "synth/tables.h"
#include "support/test_env.h"
#include "generator_fixture.h"
#include "module_helpers.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum {
	C_C_VOLUME, C_M_VOLUME, C_PANNING, C_C_RATIO, C_M_RATIO, C_SELF_MOD, C_C_ATTACK, C_C_DECAY, C_C_SUSTAIN,
	C_C_RELEASE, C_M_ATTACK, C_M_DECAY, C_M_SUSTAIN, C_M_RELEASE, C_KEY_SCALING, C_POLYPHONY, C_MODE
};
#define NOTE_60 15360
#define NEW_VERSION 0x02000005

// Voice record words in the data block: after the 17 controllers, 20 words per voice.
uint32_t voice_word(tsynth_net* net, int mod, int voice, int word)
{
	uint32_t w;
	memcpy(&w, (uint8_t*)net->mods[mod].data + 4 * (17 + 20 * voice + word), 4);
	return w;
}
enum { V_PLAYING, V_ID, V_VELOCITY, V_C_PHASE, V_M_PHASE, V_C_POS, V_M_POS, V_STEP };

struct FmTest : generator_fixture<tsynth_fm>
{
	void open(int rate = 44100, int version = NEW_VERSION)
	{
		generator_fixture::open(rate, version);
		if (!HasFatalFailure()) set_real(net, mod, C_MODE, 0);
	}
};

}  // namespace

TEST_F(FmTest, TypeAnswersAndControllers)
{
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_GET_NAME;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_fm(-1, &ev, nullptr), "FM");
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_fm(-1, &ev, nullptr), TSYNTH_FLAG_GENERATOR);
	ev.command = TSYNTH_CMD_GET_DATA_SIZE;
	EXPECT_EQ(tsynth_fm(-1, &ev, nullptr), 1424);
	open();
	tsynth_module* m = &net->mods[mod];
	ASSERT_EQ(m->ctls_num, 17u);
	EXPECT_STREQ(m->ctls[C_M_RATIO].name, "M.Freq ratio");
	EXPECT_STREQ(m->ctls[C_MODE].label, "HQ;HQmono;LQ;LQmono");
	EXPECT_EQ(*m->ctls[C_POLYPHONY].val, 4);
	EXPECT_EQ(*m->ctls[C_M_VOLUME].val, 48);
}

TEST_F(FmTest, StepAndACleanCarrierSine)
{
	open();
	set_real(net, mod, C_M_VOLUME, 0);
	auto l = render(88200, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_EQ(voice_word(net, mod, 0, V_STEP), 24856u);
	const double f = crossing_freq(l, 20000, l.size(), 44100);
	EXPECT_NEAR(f, 261.3, 0.5);
	// In the sustain: the carrier alone, other partials at least 50 dB down.
	const double base = tone_level(l, 20000, 88200, f, 44100);
	EXPECT_GT(base, 0.1);
	for (int h = 2; h <= 8; h++)
		EXPECT_LT(tone_level(l, 20000, 88200, f * h, 44100), base * 0.00316) << "partial " << h;
	EXPECT_LT(tone_level(l, 20000, 88200, f / 2, 44100), base * 0.00316);

	// With the default modulation the partials are there.
	open();
	l = render(88200, { note_on_at(0, mod, 1, NOTE_60) });
	double base2 = tone_level(l, 20000, 88200, f, 44100);
	EXPECT_GT(tone_level(l, 20000, 88200, f * 2, 44100) + tone_level(l, 20000, 88200, f * 3, 44100), base2 * 0.01);
}

TEST_F(FmTest, RatioZeroIsAnOctaveDownAtBothRates)
{
	struct ratio_case
	{
		int rate, ratio;
		double freq;
	};
	const ratio_case cases[] = { { 44100, 1, 261.3 }, { 44100, 0, 130.7 }, { 44100, 2, 522.7 },
		{ 48000, 1, 261.3 }, { 48000, 0, 130.7 } };
	for (const auto& c : cases) {
		open(c.rate);
		set_real(net, mod, C_M_VOLUME, 0);
		set_real(net, mod, C_C_RATIO, c.ratio);
		auto l = render(c.rate * 2, { note_on_at(0, mod, 1, NOTE_60) });
		EXPECT_NEAR(crossing_freq(l, 20000, l.size(), c.rate), c.freq, 0.5) << c.rate << " " << c.ratio;
		EXPECT_TRUE(all_finite(l));
	}
}

TEST_F(FmTest, ZeroCarrierTimesEndOneFrameAfterNoteOff)
{
	open();
	set_real(net, mod, C_C_ATTACK, 0);
	set_real(net, mod, C_C_DECAY, 0);
	set_real(net, mod, C_C_RELEASE, 0);
	auto l = render(3000, { note_on_at(0, mod, 1, NOTE_60), note_off_at(1000, mod, 1) });
	// Sustain 128 at C.Volume 128: a quarter of full scale from the first frames.
	EXPECT_NEAR(peak(l, 0, 1000), 0.25f, 0.001f);
	EXPECT_NE(l[1000], 0.0f);
	EXPECT_EQ(last_nonzero(l), 1000);
	EXPECT_EQ(voice_word(net, mod, 0, V_PLAYING), 0u);

	// Sustain 0: a held note is silent.
	open();
	set_real(net, mod, C_C_ATTACK, 0);
	set_real(net, mod, C_C_DECAY, 0);
	set_real(net, mod, C_C_SUSTAIN, 0);
	l = render(2000, { note_on_at(0, mod, 1, NOTE_60) });
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);
}

TEST_F(FmTest, ReleaseLengthAndModes)
{
	// Default release: 64 entries of 256 frames after the decay position.
	open();
	auto l = render(40000, { note_on_at(0, mod, 1, NOTE_60), note_off_at(20000, mod, 1) });
	long end = last_nonzero(l);
	EXPECT_GT(end, 20000 + 63 * 256);
	EXPECT_LE(end, 20000 + 64 * 256);

	// Mono modes make one output; LQ reads the envelope in steps of 256 frames.
	for (int mode = 0; mode < 4; mode++) {
		open();
		set_real(net, mod, C_MODE, mode);
		set_real(net, mod, C_M_VOLUME, 0);
		auto x = render(4000, { note_on_at(0, mod, 1, NOTE_60) });
		EXPECT_EQ(net->mods[mod].output_num, mode == 1 || mode == 3 ? 1 : 2) << mode;
		// Frames 1..255 lie in the first envelope entry, which is 0 in LQ.
		if (mode >= 2)
			EXPECT_EQ(peak(x, 0, 256), 0.0f) << mode;
		else
			EXPECT_GT(peak(x, 0, 256), 0.0f) << mode;
	}
}

TEST_F(FmTest, VoicesAboveALoweredPolyphonyWait)
{
	open();
	set_real(net, mod, C_M_VOLUME, 0);
	auto ev = std::vector<timed_event>{ note_on_at(0, mod, 1, NOTE_60), note_on_at(0, mod, 2, NOTE_60 - 1200),
		note_on_at(0, mod, 3, NOTE_60 - 2400) };
	render(10000, ev);
	EXPECT_EQ(voice_word(net, mod, 2, V_PLAYING), 1u);
	const uint32_t pos = voice_word(net, mod, 2, V_C_POS);
	set_real(net, mod, C_POLYPHONY, 2);
	render(5000, { note_off_at(0, mod, 3) });
	// Voice 2 neither moved nor stopped, but note-off still found it.
	EXPECT_EQ(voice_word(net, mod, 2, V_PLAYING), 1u);
	EXPECT_EQ(voice_word(net, mod, 2, V_C_POS), pos);
	set_real(net, mod, C_POLYPHONY, 4);
	auto l = render(40000, {});
	EXPECT_EQ(voice_word(net, mod, 2, V_PLAYING), 0u);   // released while waiting, now ended
	EXPECT_TRUE(all_finite(l));
}

TEST_F(FmTest, KeyScalingTakesTheModulationFromHighKeys)
{
	// Key 100 at power 4: 128 - 100 = 28, then 28 * 28 / 128 = 6, 28 * 6 / 128 = 1,
	// 28 * 1 / 128 = 0: no modulation left, a plain sine; at power 0 the partials stay.
	const int pitch = (120 - 100) * 256;
	struct scaling_case
	{
		int power;
		bool clean;
	};
	for (const auto& c : { scaling_case{ 4, true }, scaling_case{ 0, false } }) {
		open();
		set_real(net, mod, C_M_VOLUME, 256);
		set_real(net, mod, C_KEY_SCALING, c.power);
		auto l = render(88200, { note_on_at(0, mod, 1, pitch) });
		const uint64_t step = (uint64_t)tsynth_pitch_to_freq(pitch) * 65536 / 176400 * 4;
		const double f = (double)step * 44100 / (1 << 22);
		const double base = tone_level(l, 20000, 88200, f, 44100);
		const double side = tone_level(l, 20000, 88200, f * 2, 44100) + tone_level(l, 20000, 88200, f * 3, 44100);
		EXPECT_EQ(side < base * 0.00316, c.clean) << c.power << " " << base << " " << side;
	}
}

TEST_F(FmTest, SameIdReleasesTheOldVoice)
{
	open();
	render(2000, { note_on_at(0, mod, 5, NOTE_60), note_on_at(1000, mod, 5, NOTE_60 - 256) });
	EXPECT_EQ((int32_t)voice_word(net, mod, 0, V_ID), -1);
	EXPECT_EQ(voice_word(net, mod, 0, V_PLAYING), 1u);   // in its release
	EXPECT_EQ((int32_t)voice_word(net, mod, 1, V_ID), 5);
	EXPECT_EQ(voice_word(net, mod, 1, 8), 1u);           // key held
	// Set pitch moves the new voice only.
	timed_event sp = command_at(0, mod, TSYNTH_CMD_SET_PITCH, 5);
	sp.ev.pitch = NOTE_60 - 12 * 256;
	sp.ev.velocity = 100;
	render(100, { sp });
	EXPECT_EQ(voice_word(net, mod, 1, V_STEP), 24856u * 2);
	EXPECT_EQ(voice_word(net, mod, 1, V_VELOCITY), 100u);
	EXPECT_EQ(voice_word(net, mod, 0, V_STEP), 24856u);
}

// The Kicker in an offline network: the first frames of a hit, the phase step,
// the envelope's double-speed fall and snap with its version rules, the square's
// level, local controllers and voice reuse.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "generator_fixture.h"
#include "module_helpers.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_VOLUME, C_WAVEFORM, C_PANNING, C_ATTACK, C_RELEASE, C_BOOST, C_ACCEL, C_POLYPHONY, C_NO_CLICK };
#define NOTE_60 15360
#define NEW_VERSION 0x02000005

// Voice record words in the data block: after the nine controllers, 20 words per voice.
uint32_t voice_word(tsynth_net* net, int mod, int voice, int word)
{
	uint32_t w;
	memcpy(&w, (uint8_t*)net->mods[mod].data + 4 * (9 + 20 * voice + word), 4);
	return w;
}
enum { V_PLAYING, V_ID, V_VELOCITY, V_PHASE, V_STEP, V_LEVEL };

using KickerTest = generator_fixture<tsynth_kicker>;

}  // namespace

TEST_F(KickerTest, TypeAnswersAndControllers)
{
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_GET_DATA_SIZE;
	EXPECT_EQ(tsynth_kicker(-1, &ev, nullptr), 372);
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_kicker(-1, &ev, nullptr), TSYNTH_FLAG_GENERATOR);
	ev.command = TSYNTH_CMD_GET_NAME;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_kicker(-1, &ev, nullptr), "Kicker");
	open();
	tsynth_module* m = &net->mods[mod];
	ASSERT_EQ(m->ctls_num, 9u);
	const int defs[9] = { 256, 2, 128, 0, 32, 0, 256, 1, 0 };
	for (int i = 0; i < 9; i++) EXPECT_EQ(*m->ctls[i].val, defs[i]) << i;
	EXPECT_EQ(m->ctls[C_PANNING].show_offset, -128);
	EXPECT_STREQ(m->ctls[C_WAVEFORM].label, "triangle;square;sin");
}

TEST_F(KickerTest, FirstFramesOfAHitAndThePhaseStep)
{
	open();
	std::vector<float> r;
	auto l = render(64, { note_on_at(0, mod, 1, NOTE_60, 256) }, &r);
	EXPECT_EQ(l[0], 0.0f);
	EXPECT_EQ(r[0], 0.0f);
	EXPECT_NEAR(l[1], 1.0f, 1e-6f);
	EXPECT_NEAR(r[1], 1.0f, 1e-6f);
	EXPECT_EQ(voice_word(net, mod, 0, V_STEP), 24856u);

	// At 48000 Hz the step follows the rate, still a multiple of 4.
	open(48000);
	render(64, { note_on_at(0, mod, 1, NOTE_60, 256) });
	EXPECT_EQ(voice_word(net, mod, 0, V_STEP), (uint32_t)(16726ull * 65536 / 48000) & ~3u);
}

TEST_F(KickerTest, FallLengthFollowsAccelerationAndVersion)
{
	struct fall_case
	{
		int version, accel;
		long from, to;   // where the last audible frame must lie
	};
	// Release 32: 5512 frames; the first quarter of the fall runs at double
	// speed with Acceleration 256. Old projects round the frames down to 5120.
	const fall_case cases[] = {
		{ NEW_VERSION, 256, 4700, 4830 },
		{ NEW_VERSION, 0, 5400, 5520 },
		{ 0x01080000, 0, 5020, 5130 },
	};
	for (const auto& c : cases) {
		open(44100, c.version);
		set_real(net, mod, C_ACCEL, c.accel);
		auto l = render(8000, { note_on_at(0, mod, 1, NOTE_60, 256) });
		long last = last_nonzero(l);
		EXPECT_GE(last, c.from) << c.version << " " << c.accel;
		EXPECT_LE(last, c.to) << c.version << " " << c.accel;
		EXPECT_EQ(voice_word(net, mod, 0, V_PLAYING), 0u);
		EXPECT_EQ((int32_t)voice_word(net, mod, 0, V_ID), -1);
		EXPECT_TRUE(all_finite(l));
	}
}

TEST_F(KickerTest, PitchFallsWithTheLevel)
{
	open();
	set_real(net, mod, C_RELEASE, 256);
	auto l = render(44100, { note_on_at(0, mod, 1, NOTE_60, 256) });
	double early = crossing_freq(l, 0, 2000, 44100), late = crossing_freq(l, 20000, 30000, 44100);
	EXPECT_NEAR(early, 16726.0 / 64 * 2, 40);   // one sine period is 2^21: twice the step's rate
	EXPECT_LT(late, early * 0.7);
	EXPECT_GT(late, 0);
}

TEST_F(KickerTest, SquareCarriesTheGainTwice)
{
	struct square_case
	{
		int velocity;
		float peak;
	};
	const square_case cases[] = { { 256, 32768.0f / 32769 }, { 128, 16384.0f / 32769 * 0.5f } };
	for (const auto& c : cases) {
		open();
		set_real(net, mod, C_WAVEFORM, 1);
		auto l = render(400, { note_on_at(0, mod, 1, NOTE_60, c.velocity) });
		EXPECT_NEAR(peak(l, 0, l.size()), c.peak, 1e-5f) << c.velocity;
	}
}

TEST_F(KickerTest, BoostRaisesTheQuietTail)
{
	// Boost 1024 (x 64 in new projects) keeps the amplitude at full until L >> 11 falls below 65536.
	open();
	auto plain = render(5000, { note_on_at(0, mod, 1, NOTE_60, 256) });
	open();
	set_real(net, mod, C_BOOST, 1024);
	auto boosted = render(5000, { note_on_at(0, mod, 1, NOTE_60, 256) });
	EXPECT_GT(peak(boosted, 3000, 3500), 1.5f * peak(plain, 3000, 3500));
	EXPECT_LE(peak(boosted, 0, boosted.size()), 1.0f);

	// Projects from 0x01070001 up to 0x01090400 add Boost unshifted: 1024 of 65536.
	open(44100, 0x01090300);
	plain = render(5000, { note_on_at(0, mod, 1, NOTE_60, 256) });
	open(44100, 0x01090300);
	set_real(net, mod, C_BOOST, 1024);
	boosted = render(5000, { note_on_at(0, mod, 1, NOTE_60, 256) });
	const float p = peak(plain, 3000, 3500);
	EXPECT_GT(peak(boosted, 3000, 3500), p);
	EXPECT_LT(peak(boosted, 3000, 3500), p + 1100.0f / 65536);
}

TEST_F(KickerTest, LocalControllersAndVoiceChoice)
{
	open();
	set_real(net, mod, C_POLYPHONY, 2);
	std::vector<float> r;
	auto local_pan = [&](int id, int val) {
		timed_event t = command_at(0, mod, TSYNTH_CMD_SET_LOCAL_CTL, id);
		t.ev.ctl_num = 2;
		t.ev.ctl_val = (uint16_t)val;
		return t;
	};
	// Local panning 0 sends the hit to the left only.
	auto l = render(2000, { note_on_at(0, mod, 7, NOTE_60, 256), local_pan(7, 0) }, &r);
	EXPECT_GT(peak(l, 0, 2000), 0.5f);
	EXPECT_EQ(peak(r, 0, 2000), 0.0f);

	// Polyphony 2: a second note takes voice 1; a third steals round robin.
	open();
	set_real(net, mod, C_POLYPHONY, 2);
	set_real(net, mod, C_RELEASE, 512);
	render(300, { note_on_at(0, mod, 1, NOTE_60), note_on_at(100, mod, 2, NOTE_60 - 1200),
		note_on_at(200, mod, 3, NOTE_60 - 2400) });
	EXPECT_EQ((int32_t)voice_word(net, mod, 0, V_ID), 3);
	EXPECT_EQ((int32_t)voice_word(net, mod, 1, V_ID), 2);

	// A local controller for an unknown id is still taken (not stored as the module's own).
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_LOCAL_CTL, 99, 1, 0), 1);
	EXPECT_EQ(*net->mods[mod].ctls[C_WAVEFORM].val, 2);
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_LOCAL_CTL, 3, 0, 5), 0);
}

TEST_F(KickerTest, NoteOffAndIdleAnswers)
{
	open();
	tsynth_event ev = {};
	ev.command = TSYNTH_CMD_NOTE_OFF;
	ev.id = 1;
	EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 0);   // idle
	// A slow attack cut by note-off: the first falling frame snaps up to the
	// snap level, then the fall runs at single speed.
	set_real(net, mod, C_ATTACK, 256);
	auto l = render(30000, { note_on_at(0, mod, 1, NOTE_60, 256), note_off_at(2000, mod, 1) });
	EXPECT_LT(peak(l, 0, 2000), 0.1f);
	EXPECT_GT(peak(l, 2000, 2200), 0.6f);
	EXPECT_EQ(voice_word(net, mod, 0, V_PLAYING), 0u);
	EXPECT_EQ(peak(l, 9000, l.size()), 0.0f);
}

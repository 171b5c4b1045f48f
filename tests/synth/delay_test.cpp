// The Delay module: delay lengths by unit, multiplier and the one-minute (old
// projects: four-second) cap; the delayed sound with feedback and inversion;
// delayed notes with their levels, repeats, bypass and mute.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include "event_log.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { DRY, WET, DELAY_L, DELAY_R, VOLUME_L, VOLUME_R, CHANNELS, INVERSE, UNIT, MULTIPLIER, FEEDBACK };

struct delay_view   // the leading fields of the module's data block
{
	int32_t ctl[11];
	int32_t len[2];
	int32_t buf_len;
	float* buf[2];
};

// First frame at which `x` is not zero, or -1.
long first_sound(const std::vector<float>& x)
{
	for (size_t i = 0; i < x.size(); i++)
		if (x[i] != 0.0f) return (long)i;
	return -1;
}

void send(effect_fixture& fx, uint32_t command, int id, int velocity = 256, int pitch = 60 * 256)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = id;
	ev.velocity = (int16_t)velocity;
	ev.pitch = pitch;
	tsynth_add_event(fx.mod, &ev, fx.net);
}

// A logging receiver on the Delay's output, itself linked into Output so it is rendered.
int add_log(effect_fixture& fx)
{
	const int log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, fx.net);
	tsynth_make_link(log, fx.mod, fx.net);
	tsynth_make_link(0, log, fx.net);
	g_event_log.clear();
	return log;
}

}  // namespace

TEST(Delay, ImpulseComesBackAfterTheDelayOfEachChannel)
{
	effect_fixture fx(tsynth_delay);
	ASSERT_NE(fx.net, nullptr);
	fx.set(DRY, 0);
	fx.play([](int, long f) { return f == 0 ? 1.0f : 0.0f; });
	std::vector<float> l, r;
	fx.render(1000, &l, &r);
	// sec/16384: 128 x (44100 / 64) / 256 = 344; 160 x 689 / 256 = 430.
	EXPECT_EQ(first_sound(l), 344);
	EXPECT_FLOAT_EQ(l[344], 1.0f);
	EXPECT_EQ(first_sound(r), 430);

	// Inverse negates only the delayed part; dry stays as it is.
	effect_fixture inv(tsynth_delay);
	inv.set(INVERSE, 1);
	inv.play([](int, long f) { return f == 0 ? 1.0f : 0.0f; });
	l.clear();
	inv.render(400, &l);
	EXPECT_FLOAT_EQ(l[0], 1.0f);
	EXPECT_FLOAT_EQ(l[344], -1.0f);
}

TEST(Delay, LengthFollowsUnitMultiplierAndCap)
{
	struct row
	{
		int rate, version, unit, value, mult;
		long frames;
	};
	const row rows[] = {
		{ 44100, 0x02010002, 0, 128, 1, 344 },
		{ 8000, 0x02010002, 2, 0, 1, 8000 },        // Hz 0: one second
		{ 8000, 0x02010002, 2, 1, 1, 8000 },
		{ 8000, 0x02010002, 1, 4000, 1, 32000 },    // ms reaches 4000 in new projects
		{ 8000, 0x02010002, 9, 32768, 15, 480000 }, // cut at one minute
		{ 8000, 0x01090000, 2, 1, 15, 32000 },      // old projects: four seconds
		{ 8000, 0x02010002, 7, 441, 2, 160 },
		{ 8000, 0x02010002, 0, 0, 1, 1 },
	};
	for (const row& t : rows) {
		effect_fixture fx(tsynth_delay, t.rate, t.version);
		ASSERT_NE(fx.net, nullptr);
		fx.set(DRY, 0);
		fx.set(UNIT, t.unit);
		fx.set(MULTIPLIER, t.mult);
		fx.set(DELAY_L, t.value);
		// As a loaded project: set-up sizes the lines for the unit.
		tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
		fx.play([](int, long f) { return f == 0 ? 1.0f : 0.0f; });
		std::vector<float> l;
		fx.render(t.frames + 200, &l);
		EXPECT_EQ(first_sound(l), t.frames) << t.unit << " " << t.value << " x" << t.mult;
		EXPECT_TRUE(all_finite(l));
	}
}

// Lengths changed while sound plays use lines made at set-up: the longest the
// unit allows is heard exactly, with no new lines.
TEST(Delay, LongestDelaySetWhilePlayingIsExact)
{
	const int rate = 8000;
	effect_fixture fx(tsynth_delay, rate);
	ASSERT_NE(fx.net, nullptr);
	fx.set(DRY, 0);
	fx.set(UNIT, 1);
	tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
	const delay_view* d = fx.data<delay_view>();
	EXPECT_EQ(d->buf_len, rate * 60);
	const float* line = d->buf[0];
	std::vector<float> l;
	fx.render(1000, &l);
	// 4000 ms x 15 while playing: one minute, the cap.
	fx.set(DELAY_L, 4000);
	fx.set(MULTIPLIER, 15);
	fx.play([](int, long f) { return f == 1000 ? 1.0f : 0.0f; });
	fx.render(rate * 60 + 200, &l);
	EXPECT_EQ(first_sound(l), 1000 + rate * 60);
	EXPECT_FLOAT_EQ(l[1000 + rate * 60], 1.0f);
	EXPECT_EQ(d->buf_len, rate * 60);
	EXPECT_EQ(d->buf[0], line);
}

// A unit changed while sound plays may ask for more than the lines made for
// the old one: the delay is held at their length until the next set-up grows
// them (never on the audio thread).
TEST(Delay, UnitChangedWhilePlayingWaitsForSetUpToGrow)
{
	const int rate = 8000;
	effect_fixture fx(tsynth_delay, rate);
	ASSERT_NE(fx.net, nullptr);
	fx.set(DRY, 0);
	std::vector<float> l;
	fx.render(100, &l);
	// sec/16384 got four seconds; 32768 samples x 15 want the minute.
	fx.set(UNIT, 9);
	fx.set(MULTIPLIER, 15);
	fx.set(DELAY_L, 32768);
	fx.play([](int, long f) { return f == 100 ? 1.0f : 0.0f; });
	fx.render(rate * 4 + 200, &l);
	EXPECT_EQ(first_sound(l), 100 + rate * 4);
	EXPECT_EQ(fx.data<delay_view>()->buf_len, rate * 4);

	tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
	EXPECT_EQ(fx.data<delay_view>()->buf_len, rate * 60);
	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	const long at = 100 + rate * 4 + 200;
	l.clear();
	fx.play([at](int, long f) { return f == at ? 1.0f : 0.0f; });
	fx.render(rate * 60 + 200, &l);
	EXPECT_EQ(first_sound(l), rate * 60);
}

TEST(Delay, UnitChangesTheLimitsOnlyInNewProjects)
{
	effect_fixture fx(tsynth_delay);
	fx.set(UNIT, 1);
	EXPECT_EQ(fx.net->mods[fx.mod].ctls[DELAY_L].max, 4000);
	EXPECT_EQ(fx.net->mods[fx.mod].ctls[DELAY_R].normal_value, 4000);
	effect_fixture old(tsynth_delay, 44100, 0x01090201);
	old.set(UNIT, 1);
	EXPECT_EQ(old.net->mods[old.mod].ctls[DELAY_L].max, 256);
}

TEST(Delay, FeedbackRepeatsSoundForeverAndWithoutItStops)
{
	effect_fixture fx(tsynth_delay);
	fx.set(DRY, 0);
	fx.set(FEEDBACK, 16384);
	fx.play([](int, long f) { return f == 0 ? 1.0f : 0.0f; });
	std::vector<float> l;
	fx.render(882, &l);
	fx.silence();
	fx.render(44100 * 3, &l);
	EXPECT_FLOAT_EQ(l[344], 1.0f);
	EXPECT_FLOAT_EQ(l[688], 0.5f);
	EXPECT_FLOAT_EQ(l[1032], 0.25f);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);

	// Without feedback: rendering stops once the whole line (four seconds at
	// least) has played out.
	effect_fixture nofb(tsynth_delay);
	nofb.play([](int, long f) { return f == 0 ? 1.0f : 0.0f; });
	nofb.render(882, &l);
	nofb.silence();
	nofb.render(44100 * 4 + 4410, &l);
	EXPECT_EQ(nofb.answers.back(), TSYNTH_RENDER_NOTHING);
}

TEST(Delay, NotesArriveLaterAndRepeatWithFallingVelocity)
{
	effect_fixture fx(tsynth_delay);
	ASSERT_NE(fx.net, nullptr);
	const int log = add_log(fx);
	fx.net->mods[log].finetune = 10;
	fx.set(FEEDBACK, 16384);
	fx.render(44100, nullptr, nullptr, 441, [&](long pos, int) {
		g_event_log_piece = pos;
		if (pos == 0) send(fx, TSYNTH_CMD_NOTE_ON, 7);
	});
	auto on = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(on.size(), 10u);
	int vel = 256;
	for (size_t i = 0; i < on.size(); i++) {
		EXPECT_EQ(on[i].frame, 344 * (long)(i + 1)) << i;
		EXPECT_EQ(on[i].ev.velocity, i == 9 ? 0 : vel) << i;
		EXPECT_EQ(on[i].ev.pitch, 60 * 256 - 10);
		EXPECT_NE(on[i].ev.id, 7);
		vel /= 2;
	}
	// The hash of module m applied to id 7.
	const uint32_t m = (uint32_t)fx.mod;
	EXPECT_EQ((uint32_t)on[0].ev.id, ((m << ((m & 3) + 26)) ^ ((m & 15) << 12)) ^ (7 + m * 32));
}

TEST(Delay, MuteDropsWaitingEventsAndBypassForwardsAtOnce)
{
	effect_fixture fx(tsynth_delay);
	add_log(fx);
	fx.render(882, nullptr, nullptr, 100, [&](long pos, int) {
		g_event_log_piece = pos;
		if (pos == 0) send(fx, TSYNTH_CMD_NOTE_ON, 1);
		if (pos == 200) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_SET_FLAGS;
			ev.msb = TSYNTH_MSB_MUTE;
			tsynth_handle_event(fx.mod, &ev, fx.net);
		}
	});
	EXPECT_TRUE(g_event_log.empty());

	effect_fixture by(tsynth_delay);
	add_log(by);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_FLAGS;
	ev.msb = TSYNTH_MSB_BYPASS;
	tsynth_handle_event(by.mod, &ev, by.net);
	g_event_log.clear();
	by.render(441, nullptr, nullptr, 441, [&](long pos, int) {
		g_event_log_piece = pos;
		send(by, TSYNTH_CMD_NOTE_OFF, 3);
	});
	auto off = logged_of(TSYNTH_CMD_NOTE_OFF);
	ASSERT_EQ(off.size(), 1u);
	EXPECT_EQ(off[0].frame, 0);
	EXPECT_NE(off[0].ev.id, 3);
}

TEST(Delay, FullEventQueueStillLetsNotesEnd)
{
	effect_fixture fx(tsynth_delay);
	add_log(fx);
	fx.set(UNIT, 9);
	fx.set(DELAY_L, 30000);
	// 70000 note-ons overflow the 65536-entry queue; the note-offs after them go out at once.
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	ev.velocity = 256;
	for (int i = 0; i < 70000; i++) {
		ev.id = i;
		tsynth_handle_event(fx.mod, &ev, fx.net);
	}
	fx.render(441, nullptr, nullptr, 441, [&](long pos, int) {
		g_event_log_piece = pos;
		send(fx, TSYNTH_CMD_NOTE_OFF, 5);
	});
	EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_OFF).size(), 1u);
	EXPECT_TRUE(logged_of(TSYNTH_CMD_NOTE_ON).empty());
}

// The Delay module: delay lengths by unit, multiplier and the one-minute (old
// projects: four-second) cap; the delayed sound with feedback and inversion;
// delayed notes with their levels, repeats, bypass and mute.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include "event_log.h"
#include <cmath>
#include <unistd.h>
#include "synth/worker.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "support/wait.h"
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

// Waits (with a bound only a hang reaches) until the shared worker has run a
// job more than `before` times.
bool worker_ran(uint64_t before)
{
	return wait_for([&] { return tsynth_jobs_run() > before; }, HANG_MS, 1);
}

// Saves the Delay as a module file and loads it back into its place, links and
// all, through an engine that lends the fixture's network its file code.
bool reload_through_file(effect_fixture& fx)
{
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_VISUAL |
			KALDER_ENGINE_FLAG_NO_UNDO,
		fx.net->sampling_freq, nullptr, nullptr, nullptr, nullptr, &e);
	tsynth_net* own = e.net;
	e.net = fx.net;
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	bool ok = kalder_save_module_to_fd(fx.mod, fd, KALDER_MODSAVE_LINKS, &e, nullptr) == 0;
	tsynth_remove_module(fx.mod, fx.net);
	ofs_rewind(fd);
	ok = ok && kalder_load_module_from_fd(fx.mod, 0, 0, 0, fd, KALDER_MODLOAD_RESTORE, &e) == fx.mod;
	block = ofs_get_data(fd);
	ofs_close(fd);
	omem_free(block);
	e.net = own;
	kalder_engine_close(&e);
	return ok;
}

// A length beyond the lines made at set-up, asked for while sound plays (a
// unit changed, a tempo slowed), sounds at its full length: an offline render
// grows the lines at once; a live one once the worker's longer lines are in,
// keeping what the line held; the module saved and loaded again gives
// the same delay.
TEST(Delay, LengthSetWhilePlayingSoundsInFull)
{
	const int rate = 8000;
	enum { LIVE, OFFLINE, RELOADED };
	struct row
	{
		const char* name;
		int mode;
		int unit, value, mult;
		int bpm_before, bpm_after;   // 0: no tempo
		long frames;                 // the delay heard
	};
	const row rows[] = {
		{ "ms, live", LIVE, 1, 3000, 3, 0, 0, rate * 9 },
		{ "ms, offline", OFFLINE, 1, 3000, 3, 0, 0, rate * 9 },
		{ "ms, reloaded", RELOADED, 1, 3000, 3, 0, 0, rate * 9 },
		{ "samples x 15, live", LIVE, 9, 32768, 15, 0, 0, rate * 60 },
		// 100 ticks: 2000 frames at 999 bpm, 66666 once slowed to 30 bpm.
		{ "ticks, tempo slowed, live", LIVE, 3, 100, 1, 999, 30, 66666 },
		{ "ticks, tempo slowed, offline", OFFLINE, 3, 100, 1, 999, 30, 66666 },
	};
	for (const row& t : rows) {
		effect_fixture fx(tsynth_delay, rate);
		ASSERT_NE(fx.net, nullptr);
		fx.net->offline = t.mode == OFFLINE;
		fx.set(DRY, 0);
		if (t.bpm_before) fx.speed(t.bpm_before, 6);
		fx.set(UNIT, t.unit);
		fx.set(MULTIPLIER, t.mult);
		fx.set(DELAY_L, t.value);
		if (t.mode == RELOADED) {
			ASSERT_TRUE(reload_through_file(fx)) << t.name;
		}
		std::vector<float> l;
		fx.render(100, &l);
		if (t.bpm_after) fx.speed(t.bpm_after, 6);
		// An impulse at frame 200, and some of the line's earlier content at 150.
		fx.play([](int, long f) { return f == 150 ? 0.5f : f == 200 ? 1.0f : 0.0f; });
		const uint64_t runs = tsynth_jobs_run();
		fx.render(160, &l, nullptr, 80);
		if (t.mode == LIVE) {
			ASSERT_TRUE(worker_ran(runs)) << t.name;
		}
		fx.render(t.frames + 200, &l);
		EXPECT_EQ(first_sound(l), 150 + t.frames) << t.name;
		EXPECT_FLOAT_EQ(l[150 + t.frames], 0.5f) << t.name;
		EXPECT_FLOAT_EQ(l[200 + t.frames], 1.0f) << t.name;
		EXPECT_GE(fx.data<delay_view>()->buf_len, t.frames) << t.name;
		EXPECT_TRUE(all_finite(l));
	}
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

// Full Feedback fed by a steady tone in step with the delay: the loop neither
// runs away nor holds the sound for ever. The echoes stay near the tone's
// level and die away once the input stops.
TEST(Delay, FullFeedbackStaysBoundedAndHolds)
{
	effect_fixture fx(tsynth_delay);
	ASSERT_NE(fx.net, nullptr);
	fx.set(DRY, 0);
	fx.set(FEEDBACK, 32768);
	// Four periods in the 344-frame delay: every echo adds to the last. The
	// fed-back part is bent below twice full scale, the input added to it.
	fx.play([](int, long f) { return 0.5f * sinf((float)(2 * M_PI / 86) * (float)f); });
	std::vector<float> l;
	fx.render(44100 * 10, &l);
	float peak = 0;
	for (float v : l) peak = std::max(peak, std::isfinite(v) ? fabsf(v) : 1e30f);
	EXPECT_LE(peak, 2.5f);
	EXPECT_GT(peak, 1.5f);
	// At full Feedback the loop gain is 1: without input the bend brings the
	// loop back to full scale, where the echoes hold instead of fading.
	fx.silence();
	l.clear();
	fx.render(44100 * 4, &l);
	float tail = 0;
	for (size_t i = l.size() - 4410; i < l.size(); i++) tail = std::max(tail, fabsf(l[i]));
	EXPECT_GT(tail, 0.9f);
	EXPECT_LE(tail, 1.1f);
}

namespace {

// The data block up to the frame clock.
struct delay_clock_view
{
	int32_t ctl[11];
	int32_t len[2];
	int32_t buf_len;
	float* buf[2];
	int32_t wpos;
	uint8_t clean;
	void* ring;
	int32_t ring_cap, ring_w, ring_r, silent;
	int64_t clock;
};

}  // namespace

// The frame clock runs on past 2^31 and 2^32 frames (13.5 and 27 hours of
// play): notes sent across those marks still come after the delay.
TEST(Delay, NotesKeepTheirDelayAcrossLongPlay)
{
	for (int64_t start : { (int64_t)INT32_MAX - 300, (int64_t)UINT32_MAX - 300, (int64_t)1 << 40 }) {
		effect_fixture fx(tsynth_delay);
		ASSERT_NE(fx.net, nullptr);
		add_log(fx);
		fx.data<delay_clock_view>()->clock = start;
		fx.render(4410, nullptr, nullptr, 441, [&](long pos, int) {
			g_event_log_piece = pos;
			if (pos == 0) send(fx, TSYNTH_CMD_NOTE_ON, 7);
			if (pos == 441) send(fx, TSYNTH_CMD_NOTE_OFF, 7);
		});
		auto on = logged_of(TSYNTH_CMD_NOTE_ON);
		auto off = logged_of(TSYNTH_CMD_NOTE_OFF);
		ASSERT_EQ(on.size(), 1u) << start;
		ASSERT_EQ(off.size(), 1u) << start;
		EXPECT_EQ(on[0].frame, 344) << start;
		EXPECT_EQ(off[0].frame, 441 + 344) << start;
		EXPECT_EQ(fx.data<delay_clock_view>()->clock, start + 4410);
	}
}

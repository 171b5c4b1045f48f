// The Loop module: the loop length by unit and its buffer limit, recording,
// replaying and recording again with the crossfades, ping-pong, endless
// repeats, restarts by note and by Repeat, idling and Volume 0.
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

// Mirrors the head of the module's record: the controllers, then the loop state.
struct loop_head
{
	int32_t ctls[8];
	int32_t iteration;
	uint8_t xfade;
	float last[2];
	float* buf[2];
	int32_t cap;
	int32_t len;
	int32_t pos;
};

namespace {

enum { VOLUME, LENGTH, CHANNELS, REPEAT, MODE, UNIT, MAX_BUF, ON_NOTE };
enum { U_LINE128, U_LINE, U_LINE2, U_LINE3, U_TICK, U_MS, U_HZ };

// A ramp: the output value tells which input frame it came from.
float ramp(int ch, long f)
{
	return (float)(f + 1) * (ch ? -1.0f : 1.0f);
}

// The crossfade of the module: weight k = p x 256 / v of `to` against `from`.
float fade(int p, int v, float to, float from)
{
	const int k = p * 256 / v;
	return ((float)k * to + (float)(256 - k) * from) / 256.0f;
}

int loop_len(effect_fixture& fx)
{
	return fx.data<loop_head>()->len;
}

}  // namespace

TEST(Loop, LengthFollowsUnitTempoAndBufferLimit)
{
	struct row
	{
		int host_value, unit, length, max_buf, tpl, frames;
	};
	// 48000 Hz, 125 bpm: a tick is 960 frames.
	const row rows[] = {
		{ 0x02010002, U_MS, 100, 4, 6, 4800 },
		{ 0x02010002, U_MS, 2000, 1, 6, 48000 },      // limited to Max buffer size
		{ 0x02010002, U_HZ, 4800, 4, 6, 10 },
		{ 0x02010002, U_HZ, 0, 4, 6, 48000 },
		{ 0x02010002, U_TICK, 3, 4, 6, 2880 },
		{ 0x02010002, U_LINE, 1, 4, 6, 5760 },
		{ 0x02010002, U_LINE3, 2, 4, 6, 3840 },
		{ 0x02010002, U_LINE128, 256, 4, 6, 11520 },
		{ 0x02010002, U_LINE128, 256, 4, 12, 23040 },
		{ 0x02000000, U_LINE128, 256, 4, 12, 16000 },  // older projects: at most rate / 3
		{ 0x02010002, U_MS, 0, 4, 6, 1 },
	};
	for (const row& r : rows) {
		effect_fixture fx(tsynth_loop, 48000, r.host_value);
		ASSERT_NE(fx.net, nullptr);
		fx.speed(125, r.tpl);
		fx.set(UNIT, r.unit);
		fx.set(MAX_BUF, r.max_buf);
		fx.set(LENGTH, r.length);
		fx.play(ramp);
		std::vector<float> l;
		fx.render(64, &l);
		EXPECT_EQ(loop_len(fx), r.frames) << "unit " << r.unit << " length " << r.length;
	}

	// Length's range follows the unit in current projects.
	effect_fixture fx(tsynth_loop, 48000);
	EXPECT_EQ(fx.net->mods[fx.mod].ctls[LENGTH].max, 256);
	fx.set(UNIT, U_MS);
	EXPECT_EQ(fx.net->mods[fx.mod].ctls[LENGTH].max, 8192);
	EXPECT_EQ(fx.net->mods[fx.mod].ctls[LENGTH].normal_value, 8192);

	// A larger Max buffer size is allocated at setup, never in the render: until
	// then the loop stays within the four seconds it has.
	fx.set(MAX_BUF, 10);
	fx.set(LENGTH, 8000);
	fx.play(ramp);
	std::vector<float> l;
	fx.render(64, &l);
	EXPECT_EQ(loop_len(fx), 4 * 48000);
	tsynth_do_command(fx.mod, TSYNTH_CMD_SETUP_FINISHED, fx.net);
	fx.render(64, &l);
	EXPECT_EQ(loop_len(fx), 8 * 48000);
	EXPECT_GE(fx.data<loop_head>()->cap, 10 * 48000);
	EXPECT_TRUE(all_finite(l));
}

TEST(Loop, RepeatOnceRecordsReplaysAndRecordsAgainWithCrossfades)
{
	effect_fixture fx(tsynth_loop, 48000);
	fx.set(UNIT, U_MS);
	fx.set(LENGTH, 10);   // 480 frames, crossfade 48
	fx.set(REPEAT, 1);
	fx.play(ramp);
	std::vector<float> l, r;
	fx.render(480 * 4, &l, &r, 100);
	const int L = 480, v = 48;
	for (int i = 0; i < 4 * L; i++) {
		const int p = i % L;
		float want;
		switch (i / L) {
		case 0: want = (float)(i + 1); break;                                          // passes
		case 1: want = p < v ? fade(p, v, (float)(p + 1), (float)L) : (float)(p + 1); break;   // replays
		case 2: want = p < v ? fade(p, v, (float)(i + 1), (float)L) : (float)(i + 1); break;   // records again
		default: want = p < v ? fade(p, v, (float)(2 * L + p + 1), (float)(3 * L)) : (float)(2 * L + p + 1); break;
		}
		ASSERT_FLOAT_EQ(l[i], want) << i;
		ASSERT_FLOAT_EQ(r[i], -want) << i;
	}
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
}

TEST(Loop, RepeatZeroPassesAndEndlessRepeatsForever)
{
	effect_fixture pass(tsynth_loop, 48000);
	pass.set(UNIT, U_MS);
	pass.set(LENGTH, 10);
	pass.set(VOLUME, 128);
	pass.play(ramp);
	std::vector<float> l;
	pass.render(480 * 5, &l, nullptr, 77);
	for (int i = 0; i < 480 * 5; i++) ASSERT_FLOAT_EQ(l[i], (float)(i + 1) * 0.5f) << i;

	// A 10-frame loop crossfades over 5 frames (half the loop).
	effect_fixture fx(tsynth_loop, 48000);
	fx.set(UNIT, U_HZ);
	fx.set(LENGTH, 4800);
	fx.set(REPEAT, 128);
	fx.play(ramp);
	l.clear();
	fx.render(10 * 2000, &l, nullptr, 333);
	for (int i = 10; i < 10 * 2000; i++) {
		const int p = i % 10;
		const float want = p < 5 ? fade(p, 5, (float)(p + 1), 10.0f) : (float)(p + 1);
		ASSERT_FLOAT_EQ(l[i], want) << i;
	}
}

TEST(Loop, PingPongPlaysOddIterationsBackward)
{
	struct row
	{
		int repeat;
		float last;   // what the next recording fades in from
	};
	for (const row& r : { row{ 1, 1.0f }, row{ 2, 10.0f } }) {
		effect_fixture fx(tsynth_loop, 48000);
		fx.set(UNIT, U_HZ);
		fx.set(LENGTH, 4800);   // 10 frames, crossfade 5
		fx.set(MODE, 1);
		fx.set(REPEAT, r.repeat);
		fx.play(ramp);
		std::vector<float> l;
		fx.render(10 * (r.repeat + 2), &l, nullptr, 7);
		for (int p = 0; p < 10; p++) {
			ASSERT_FLOAT_EQ(l[10 + p], (float)(10 - p)) << p;   // backward, no crossfade
			if (r.repeat == 2) {
				ASSERT_FLOAT_EQ(l[20 + p], (float)(p + 1)) << p;
			}
			const int i = 10 * (r.repeat + 1) + p;
			const float want = p < 5 ? fade(p, 5, (float)(i + 1), r.last) : (float)(i + 1);
			ASSERT_FLOAT_EQ(l[i], want) << "repeat " << r.repeat << " " << p;
		}
	}
}

TEST(Loop, NoteAndRepeatRestartTheRecording)
{
	effect_fixture fx(tsynth_loop, 48000);
	fx.set(UNIT, U_HZ);
	fx.set(LENGTH, 4800);
	fx.set(REPEAT, 128);
	fx.play(ramp);
	std::vector<float> l;
	fx.render(25, &l);
	EXPECT_EQ(fx.data<loop_head>()->iteration, 2);
	// A note restarts the recording at frame 25.
	fx.event(TSYNTH_CMD_NOTE_ON);
	fx.render(20, &l);
	for (int p = 0; p < 10; p++) EXPECT_FLOAT_EQ(l[25 + p], (float)(26 + p)) << p;
	EXPECT_FLOAT_EQ(l[35 + 7], 33.0f);   // the new fragment replays

	// "restart current iteration": back to the loop's start, still replaying.
	fx.set(ON_NOTE, 1);
	fx.event(TSYNTH_CMD_NOTE_ON);
	l.clear();
	fx.render(10, &l);
	EXPECT_FLOAT_EQ(l[7], 33.0f);

	// A change of Repeat records anew.
	fx.set(REPEAT, 3);
	l.clear();
	fx.render(10, &l);
	EXPECT_FLOAT_EQ(l[0], (float)(fx.pos - 10 + 1));
	EXPECT_EQ(fx.data<loop_head>()->iteration, 1);

	// Mono: one channel.
	fx.set(CHANNELS, 0);
	fx.render(10, &l);
	EXPECT_EQ(tsynth_get_number_of_outputs(fx.mod, fx.net), 1);
	EXPECT_EQ(tsynth_get_number_of_inputs(fx.mod, fx.net), 1);
}

TEST(Loop, IdlesUntilInputThenRunsOnUntilCleaned)
{
	effect_fixture fx(tsynth_loop, 48000);
	fx.set(UNIT, U_MS);
	fx.set(LENGTH, 10);
	fx.set(REPEAT, 128);
	std::vector<float> l;
	fx.render(960, &l);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_NOTHING);
	fx.play([](int, long f) { return f < 1440 ? 0.25f : 0.0f; });
	fx.render(480, &l);
	fx.silence();
	l.clear();
	fx.render(4800, &l, nullptr, 480);
	for (int64_t a : fx.answers) EXPECT_EQ(a, TSYNTH_RENDER_WRITTEN);
	EXPECT_FLOAT_EQ(l[4000], 0.25f);   // the fragment plays on with no input

	fx.set(VOLUME, 0);
	l.clear();
	fx.render(480, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_SILENCE);
	EXPECT_EQ(peak(l, 0, l.size()), 0.0f);

	tsynth_do_command(fx.mod, TSYNTH_CMD_CLEAN, fx.net);
	fx.render(480, &l);
	EXPECT_EQ(fx.answers.back(), TSYNTH_RENDER_NOTHING);
	const loop_head* h = fx.data<loop_head>();
	EXPECT_EQ(h->iteration, 0);
	EXPECT_EQ(h->pos, 0);
	for (int i = 0; i < h->cap; i += 97) ASSERT_EQ(h->buf[0][i], 0.0f) << i;
}

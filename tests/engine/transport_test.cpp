// Transport: play, stop, rewind and pattern loops through the command ring,
// applied by a render on the calling thread, by a render running on a second
// thread, or late (the wait times out and the position is written under the
// host lock).
#include "render_fixture.h"
#include "transport_race.h"
#include "engine/transport.h"
#include "base/oring.h"
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

const uint32_t SELF = KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_SELF_RENDER;

TEST(EngineTransportTest, SelfRenderAppliesAtOnce)
{
	engine_fixture f(SELF);
	f.long_song();
	kalder_play(0, 0, -1, &f.e);
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.play_marker, 1);
	EXPECT_NE(f.e.play_request_ms[0], 0u);
	EXPECT_EQ(f.e.play_request_ms[0], f.e.play_request_ms[1]);
	EXPECT_EQ(f.e.line, 0);   // the first tick entered the current line at once

	EXPECT_EQ(kalder_stop(&f.e), 0);
	EXPECT_EQ(f.e.playing, 0);
	EXPECT_EQ(f.e.play_marker, 0);

	// Stopping a stopped song cleans every module with slot 0 stopped meanwhile.
	f.host.calls.clear();
	EXPECT_EQ(kalder_stop(&f.e), 1);
	std::vector<int> calls = { KALDER_CB_STOP_SLOT, KALDER_CB_START_SLOT };
	EXPECT_EQ(f.host.calls, calls);
	EXPECT_TRUE(f.host.slot_running);
	EXPECT_EQ(f.events_of(TSYNTH_CMD_CLEAN).size(), 1u);

	std::vector<int> expect = { KALDER_NOTICE_PLAY, KALDER_NOTICE_STOP, KALDER_NOTICE_CLEAN };
	EXPECT_EQ(f.notices(), expect);
	EXPECT_EQ(kalder_stop_and_keep_record(&f.e), 1);
	EXPECT_EQ(kalder_stop_and_discard_record(&f.e), 1);
}

TEST(EngineTransportTest, PlayFromLineAndLoopPattern)
{
	engine_fixture f(SELF);
	f.long_song(64);
	int loop = kalder_new_pattern(16, 2, 32, 32, 2, &f.e);
	ASSERT_GE(loop, 0);
	kalder_sort_patterns(&f.e);

	kalder_play(16, 1, -1, &f.e);
	EXPECT_EQ(f.e.line, 16);   // line 16 plays on the first frame
	EXPECT_EQ(f.e.tick, 0);
	EXPECT_EQ(f.e.loop_pat, -1);

	kalder_play(40, 0x100, -1, &f.e);   // only the low byte of use_line counts: nothing changes
	EXPECT_EQ(f.e.line, 16);

	kalder_play(0, 0, 99, &f.e);   // no such slot: as without a pattern
	EXPECT_EQ(f.e.loop_pat, -1);

	kalder_play(0, 0, loop, &f.e);   // while playing: stops and loops from the pattern's start
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.loop_pat, loop);
	EXPECT_EQ(f.e.line, 32);

	kalder_play(0, 0, -1, &f.e);   // leaves the loop; the song goes on
	EXPECT_EQ(oring_buf_avail(f.e.user_cmds), 16u);   // queued without waiting for it
	f.render(64, otime_ticks());
	EXPECT_EQ(f.e.loop_pat, -1);
	EXPECT_EQ(f.e.playing, 1);
	std::vector<int> expect = { KALDER_NOTICE_PLAY, KALDER_NOTICE_STOP, KALDER_NOTICE_PLAY, KALDER_NOTICE_LOOP_LEFT };
	EXPECT_EQ(f.notices(), expect);

	kalder_play_or_stop(&f.e);
	EXPECT_EQ(f.e.playing, 0);
	kalder_rewind(48, -1, &f.e);   // stopped: only the position moves
	EXPECT_EQ(f.e.line, 48);
	EXPECT_EQ(f.e.playing, 0);
	kalder_play_or_stop(&f.e);
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.line, 48);
	kalder_rewind(8, -1, &f.e);
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.line, 8);
}

TEST(EngineTransportTest, StoppedSlotMakesTheCallerRender)
{
	engine_fixture f;
	f.long_song();
	f.host.slot_stopped = 1;
	kalder_play(4, 1, -1, &f.e);
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.line, 4);
	EXPECT_EQ(kalder_stop(&f.e), 0);
	EXPECT_EQ(f.e.playing, 0);
}

// Nothing renders and nothing says so: the waits time out, the commands stay in
// the ring, and a restart writes the position under the host lock because the
// song may still be playing on the audio thread.
TEST(EngineTransportTest, LateRenderGetsTheCommandsInOrder)
{
	engine_fixture f;
	f.long_song();
	f.e.line = -1;
	f.command(KALDER_CMD_PLAY, 0, 0);
	f.render(64, 0);
	ASSERT_EQ(f.e.playing, 1);
	f.host.calls.clear();
	kalder_rewind(8, -1, &f.e);
	EXPECT_EQ(f.e.line, 7);   // placed one before the start while the render is late
	EXPECT_EQ(oring_buf_avail(f.e.user_cmds), 32u);
	ASSERT_FALSE(f.host.calls.empty());
	EXPECT_EQ(f.host.calls[0], KALDER_CB_LOCK);
	f.render(64, otime_ticks());
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.line, 8);
	std::vector<int> expect = { KALDER_NOTICE_PLAY, KALDER_NOTICE_STOP, KALDER_NOTICE_PLAY };
	EXPECT_EQ(f.notices(), expect);
}

// The race of play, rewind and stop against a render thread. KALDER_TRANSPORT_ROUNDS
// asks for more rounds; the ThreadSanitizer build runs it for some 10 s.
TEST(EngineTransportTest, TransportAgainstARenderThread)
{
	const char* env = getenv("KALDER_TRANSPORT_ROUNDS");
	transport_race(env ? atoi(env) : 20);
}

TEST(EngineTransportTest, RenderMovesAStoppedSongWhileRewinding)
{
	stopped_position_race(500);
}

}

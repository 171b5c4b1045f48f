// The engine's rings: the due test, command ordering and overflow, the
// lock-free live-event ring, the engine-to-UI ring, the unsafe list, the
// live-note table and the render history lookup.
#include "render_fixture.h"
#include "engine/transport.h"
#include "base/omem.h"
#include "base/oring.h"
#include "base/othread.h"
#include <gtest/gtest.h>

namespace {

TEST(EngineRingsTest, DueTest)
{
	struct
	{
		uint32_t stamp, time, latency;
		bool due;
	} cases[] = {
		{ 0, 1234, 0, true },                  // 0 = at the next piece
		{ 1000, 1000, 0, true },
		{ 1001, 1000, 0, false },              // one tick after the piece's time waits
		{ 900, 1000, 100, true },
		{ 901, 1000, 100, false },             // latency delays what is heard
		{ 0xFFFFFFF0u, 0x10, 0, true },        // the clock wrapped between stamp and piece
		{ 0x10, 0xFFFFFFF0u, 0, false },
		{ 1000, 1000 + 0x7FFFFFFFu, 0, true },
	};
	for (const auto& c : cases)
		EXPECT_EQ(kalder_event_due(c.stamp, c.time, c.latency), c.due) << c.stamp << " at " << c.time;
}

TEST(EngineRingsTest, CommandsWaitInOrderUntilDue)
{
	engine_fixture f;
	// Stamped one tick after the first piece's time (minus latency): waits, and
	// holds back the command queued behind it although that one is due.
	f.command(KALDER_CMD_LEAVE_LOOP, 0, 100001);
	f.command(KALDER_CMD_CLEAN, 0, 0);
	f.render(64, 100000);
	EXPECT_TRUE(f.notices().empty());
	f.render(64, 100001);
	std::vector<int> expect = { KALDER_NOTICE_LOOP_LEFT, KALDER_NOTICE_CLEAN };
	EXPECT_EQ(f.notices(), expect);
	EXPECT_EQ(oring_buf_avail(f.e.user_cmds), 0u);

	// 2205 frames of output latency at 44100 Hz are 2499 ticks (through 1/16384 s):
	// a command is due once the piece's time minus that reaches its stamp.
	f.command(KALDER_CMD_LEAVE_LOOP, 0, 200000);
	f.render(64, 200000 + 2498, nullptr, KALDER_SAMPLE_INT16, 2, 2205);
	EXPECT_TRUE(f.notices().empty());
	f.render(64, 200000 + 2499, nullptr, KALDER_SAMPLE_INT16, 2, 2205);
	EXPECT_EQ(f.notices().size(), 1u);
}

TEST(EngineRingsTest, CommandOnTrack32IsConsumedUnread)
{
	engine_fixture f;
	f.command(KALDER_CMD_CLEAN, 0, 0, 32);
	f.command(KALDER_CMD_PLAY, 0, 0, 40);
	f.command(KALDER_CMD_LEAVE_LOOP, 0, 0);
	f.render(64, 1000);
	std::vector<int> expect = { KALDER_NOTICE_LOOP_LEFT };
	EXPECT_EQ(f.notices(), expect);
	EXPECT_EQ(f.e.playing, 0);
	EXPECT_EQ(oring_buf_avail(f.e.user_cmds), 0u);
}

TEST(EngineRingsTest, CommandRingFullDropsWholeCommands)
{
	engine_fixture f;
	kalder_user_event c;
	memset(&c, 0, sizeof(c));
	c.note = KALDER_CMD_LEAVE_LOOP;
	int sent = 0;
	while (kalder_send_user_command(&c, &f.e) == 0 && sent < 1000) sent++;
	EXPECT_EQ(sent, 255);   // 4096 bytes hold 4095: 255 records, never a part of one
	EXPECT_EQ(oring_buf_avail(f.e.user_cmds), 255u * 16);
	EXPECT_EQ(kalder_send_user_command(&c, &f.e), -1);
	f.render(64, 1000);
	EXPECT_EQ(f.notices().size(), 255u);
	EXPECT_EQ(kalder_send_user_command(&c, &f.e), 0);
	EXPECT_EQ(kalder_send_user_command(&c, nullptr), -1);
}

TEST(EngineRingsTest, LiveRingFullAndEmptyByIndexes)
{
	engine_fixture f;
	kalder_live_events* le = f.e.live_events;
	ASSERT_NE(le, nullptr);
	struct
	{
		uint32_t read, write;
		bool accepted;
	} cases[] = {
		{ 5, 4, false },   // full
		{ 0, 255, false },
		{ 4, 4, true },    // empty
		{ 0, 254, true },  // one place left
		{ 200, 10, true },
	};
	kalder_live_event ev;
	memset(&ev, 0, sizeof(ev));
	for (const auto& c : cases) {
		le->read = c.read;
		le->write = c.write;
		kalder_send_live_event(&ev, &f.e);
		EXPECT_EQ(le->write, c.accepted ? (c.write + 1) & 255 : c.write) << c.read << "/" << c.write;
	}
}

TEST(EngineRingsTest, LiveEventsAreConsumedInOrderWhenDue)
{
	engine_fixture f;
	kalder_live_events* le = f.e.live_events;
	kalder_live_event ev;
	memset(&ev, 0, sizeof(ev));
	for (int i = 0; i < 300; i++) kalder_send_live_event(&ev, &f.e);
	EXPECT_EQ(le->write, 255u);   // the ring holds 255; the rest were dropped
	f.render(64, 1000);
	EXPECT_EQ(le->read, 255u);

	ev.time = 5000;
	kalder_send_live_event(&ev, &f.e);
	ev.time = 0;
	kalder_send_live_event(&ev, &f.e);
	f.render(64, 4999);
	EXPECT_EQ(le->read, 255u);   // the stamped event waits, and the one behind it too
	f.render(64, 5000);
	EXPECT_EQ(le->read, 1u);
}

TEST(EngineRingsTest, NoLiveBlockIgnoresLiveEvents)
{
	engine_fixture f(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_LIVE | KALDER_ENGINE_FLAG_NO_GUI);
	EXPECT_EQ(f.e.live_events, nullptr);
	EXPECT_EQ(f.e.ui_msgs, nullptr);
	kalder_live_event ev;
	memset(&ev, 0, sizeof(ev));
	kalder_send_live_event(&ev, &f.e);
	f.command(KALDER_CMD_LEAVE_LOOP, 0, 0);
	EXPECT_EQ(f.render(64, 1000), 1);   // notices go nowhere, nothing breaks
	kalder_ui_msg m;
	EXPECT_EQ(kalder_get_ui_msg(&m, &f.e), 0);
}

TEST(EngineRingsTest, UiRingKeepsOrderAndDropsWhenFull)
{
	engine_fixture f;
	othread_wait_main(-1, 0);   // whatever woke the loop before
	for (int i = 0; i < 500; i++) kalder_send_notice(i & 3, &f.e);
	// The idle main loop reads the ring at its next frame: it is woken for it
	// (a wait far beyond any test's: only a missing wake reaches its end).
	EXPECT_EQ(othread_wait_main(-1, 600000), 2);
	std::vector<int> got = f.notices();
	ASSERT_EQ(got.size(), 409u);   // 8191 bytes hold 409 whole messages
	for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], (int)(i & 3));
}

TEST(EngineRingsTest, UnsafeListGrowsAndIsDeliveredAtPieceStart)
{
	engine_fixture f;
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	ev.id = 7;
	ev.offset = 500;   // delivered at 0 all the same
	kalder_add_tsynth_event_UNSAFE(99, &ev, &f.e);   // no such module
	kalder_add_tsynth_event_UNSAFE(-1, &ev, &f.e);
	EXPECT_EQ(f.e.unsafe_events, nullptr);
	for (int i = 0; i < 15; i++) kalder_add_tsynth_event_UNSAFE(f.probe, &ev, &f.e);
	EXPECT_EQ(omem_get_size(f.e.unsafe_events), 512u);
	kalder_add_tsynth_event_UNSAFE(f.probe, &ev, &f.e);
	EXPECT_EQ(omem_get_size(f.e.unsafe_events), 48u * 32);
	EXPECT_EQ(f.e.unsafe_events_num, 16u);
	EXPECT_EQ(f.e.unsafe_events[3].module, f.probe);

	f.render(882, 1000);
	std::vector<probe_event> on = f.events_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(on.size(), 16u);
	for (const probe_event& p : on) EXPECT_EQ(p.offset, 0);
	EXPECT_EQ(f.e.unsafe_events_num, 0u);
}

TEST(EngineRingsTest, LiveNoteTable)
{
	engine_fixture f;
	kalder_live_events* le = f.e.live_events;
	auto event = [](int note, uint32_t flags, int module) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = note;
		ev.flags = flags;
		ev.module = (uint16_t)module;
		return ev;
	};
	auto take = [&](const kalder_live_event& ev) {
		kalder_live_note* n = kalder_live_note_lookup(&ev, KALDER_LIVE_NOTE_ADD, &f.e);
		if (n && !n->active) {
			n->note = ev.note;
			n->module = (int16_t)ev.module;
			n->flags = ev.flags;
			n->active = 1;
		}
		return n;
	};
	kalder_live_event a = event(60, 0x61, 1);
	EXPECT_EQ(kalder_live_note_lookup(&a, KALDER_LIVE_NOTE_FIND, &f.e), nullptr);
	kalder_live_note* na = take(a);
	ASSERT_EQ(na, &le->live_notes[0]);
	EXPECT_EQ(le->live_notes_num, 1u);
	// Same key and source finds it again, whatever the on/off bit and module.
	EXPECT_EQ(take(event(60, 0x60, 5)), na);
	// Another channel (bits 10..14), another note or another source: a new entry.
	kalder_live_note* nb = take(event(60, 0x61 + 1024, 1));
	kalder_live_note* nc = take(event(62, 0x61, 1));
	EXPECT_EQ(nb, &le->live_notes[1]);
	EXPECT_EQ(nc, &le->live_notes[2]);
	// A MIDI copy matches its module too; a pitch note (kind 1) ignores the note.
	take(event(64, 0x69, 3));
	kalder_live_event other_module = event(64, 0x69, 4);
	EXPECT_EQ(kalder_live_note_lookup(&other_module, KALDER_LIVE_NOTE_FIND, &f.e), nullptr);
	take(event(1000, 0x161, 0));
	kalder_live_event other_pitch = event(2000, 0x161, 0);
	EXPECT_NE(kalder_live_note_lookup(&other_pitch, KALDER_LIVE_NOTE_FIND, &f.e), nullptr);
	EXPECT_EQ(le->live_notes_num, 5u);

	// Releasing the last entries lowers the count to the last active one + 1.
	kalder_live_event last = event(1000, 0x160, 0);
	EXPECT_NE(kalder_live_note_lookup(&last, KALDER_LIVE_NOTE_RELEASE, &f.e), nullptr);
	EXPECT_EQ(le->live_notes_num, 4u);
	kalder_live_event mid = event(60, 0x61 + 1024, 1);
	kalder_live_note_lookup(&mid, KALDER_LIVE_NOTE_RELEASE, &f.e);
	EXPECT_EQ(le->live_notes_num, 4u);
	EXPECT_EQ(take(event(70, 0x61, 1)), &le->live_notes[1]);   // the first inactive entry

	for (int i = 0; i < 80; i++) take(event(i, 0x41, 1));
	EXPECT_EQ(le->live_notes_num, 64u);
	kalder_live_event more = event(120, 0x21, 1);
	EXPECT_EQ(kalder_live_note_lookup(&more, KALDER_LIVE_NOTE_ADD, &f.e), nullptr);
}

TEST(EngineRingsTest, HistoryLookupPicksNewestStartedSlot)
{
	engine_fixture f;
	kalder_engine* e = &f.e;
	memset(e->hist_count, 0, sizeof(e->hist_count));
	uint32_t starts[4] = { 100000, 150000, 50000, 3000000 };
	for (int s = 0; s < 4; s++) {
		e->hist_time[s] = starts[s];
		e->hist_count[s] = 64;
		for (int k = 0; k < 64; k++) {
			e->hist_pos[s][k] = s * 1000 + k;
			e->hist_level_l[s][k] = (uint8_t)(s * 10 + k % 10);
			e->hist_level_r[s][k] = (uint8_t)(200 + s);
		}
	}
	struct
	{
		uint32_t time;
		int type;
		int expect;
	} cases[] = {
		{ 100000, 2, 0 },                    // slot 0 at its start
		{ 100000 + 782, 2, 1 },              // entry 1 is 1/64 s after the start
		{ 149999, 2, 63 },                   // more than a second later: the last entry
		{ 150000 + 3125, 2, 1004 },          // slot 1 is the newest that started by then
		{ 60000, 2, 2000 + 12 },             // only slot 2 started
		{ 3000000 + 50000 * 5, 2, 3063 },
		{ 40000, 2, 63 },                    // none started: slot 0, largest offset
		{ 3001000, 2, 3001 },                // slots 0..2 started more than 30 s before
		{ 150000, 0, 10 },
		{ 150000, 1, 201 },
		{ 150000, 3, 0 },
		{ 150000, -1, 0 },
	};
	for (const auto& c : cases) EXPECT_EQ(kalder_get_history(c.type, c.time, e), c.expect) << c.time;
	e->hist_count[1] = 3;
	EXPECT_EQ(kalder_get_history(2, 150000 + 50000, e), 1002);   // clamped to the filled entries
	e->hist_count[1] = 0;
	EXPECT_EQ(kalder_get_history(2, 150000 + 50000, e), 1000);
	EXPECT_EQ(kalder_get_history(2, 0, nullptr), 0);
}

}

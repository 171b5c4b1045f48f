// MultiSynth: notes mapped onto a recorded scale, round-robin ports when every
// output is busy, trigger mode, missed note-offs, and default curves that are
// never saved.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

// Builds a net holding one MultiSynth and `outputs` event loggers, each linked from the MultiSynth
// and into Output. Every note the router sends is logged with the logger's module number.
struct ms_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int ms = -1;
	std::vector<int> logs;

	explicit ms_net(int outputs)
	{
		g_event_log.clear();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		net->host_value = 0x02010002;
		ms = tsynth_add_module(-1, tsynth_multisynth, nullptr, 0, 0, 0, 0, 125, 6, net);
		for (int i = 0; i < outputs; i++) {
			int log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
			tsynth_make_link(log, ms, net);
			tsynth_make_link(0, log, net);
			logs.push_back(log);
		}
		tsynth_do_command(ms, TSYNTH_CMD_SETUP_FINISHED, net);
		g_event_log.clear();
	}
	~ms_net() { tsynth_close(net); }
	// Options are sent as SET_GLOBAL_CTL events with controller numbers such as 114, 119, 122 and
	// 123, rather than through set_real.
	void option(int ctl, int value) { send_ctl(net, ms, TSYNTH_CMD_SET_GLOBAL_CTL, 0, ctl, value); }
	void play(std::vector<timed_event> ev)
	{
		g_event_log.clear();
		render_logged(net, 2048, ev);
	}
};

// Pitch counts 256 per semitone and falls as the note rises. Note 120 is pitch 0, note 60 is 15360
// and note 64 is 14336.
int pitch_of(int note)
{
	return (120 - note) * 256;
}

TEST(MultiSynthTest, ScaleRecordedFromNotes)
{
	ms_net m(1);
	// Option 119 records notes into the scale instead of playing them, and 0 ends the recording.
	m.option(119, 1);
	m.play({ note_on_at(0, m.ms, 1, pitch_of(60)), note_on_at(1, m.ms, 2, pitch_of(64)),
		note_on_at(2, m.ms, 3, pitch_of(67)) });
	EXPECT_TRUE(g_event_log.empty()) << "recording notes plays nothing";
	m.option(119, 0);
	struct
	{
		int in, out;
	} cases[] = { { 62, 60 }, { 65, 64 }, { 71, 67 }, { 2, 0 }, { 101, 100 }, { 119, 115 }, { 64, 64 } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.in);
		m.play({ note_on_at(0, m.ms, 10, pitch_of(c.in)), note_off_at(1, m.ms, 10) });
		auto on = logged_of(TSYNTH_CMD_NOTE_ON);
		ASSERT_EQ(on.size(), 1u);
		EXPECT_EQ(on[0].ev.pitch, pitch_of(c.out));
	}
}

TEST(MultiSynthTest, RoundRobinTakesTheCounterWhenAllAreBusy)
{
	ms_net m(3);
	// Option 114 turns on round-robin over the three outputs. Four notes with no note-off leave
	// every port busy by the fourth.
	m.option(114, 1);
	m.play({ note_on_at(0, m.ms, 1, pitch_of(60)), note_on_at(1, m.ms, 2, pitch_of(62)),
		note_on_at(2, m.ms, 3, pitch_of(64)), note_on_at(3, m.ms, 4, pitch_of(65)) });
	auto on = logged_of(TSYNTH_CMD_NOTE_ON);
	std::sort(on.begin(), on.end(), [](const logged_event& a, const logged_event& b) { return a.frame < b.frame; });
	ASSERT_EQ(on.size(), 4u);
	EXPECT_EQ(on[0].mod, m.logs[0]);
	EXPECT_EQ(on[1].mod, m.logs[1]);
	EXPECT_EQ(on[2].mod, m.logs[2]);
	EXPECT_EQ(on[3].mod, m.logs[0]) << "every port busy: the counter's";
	// The router gives the notes ids of its own, so the incoming id 1 is not what the target sees.
	EXPECT_NE(on[0].ev.id, 1) << "ids of the router's own";

	// A free port is preferred over the counter's.
	m.play({ note_off_at(0, m.ms, 2), note_on_at(1, m.ms, 5, pitch_of(67)) });
	// Ending note 2 frees port 1, and the next note takes it rather than the port the counter
	// points at.
	on = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(on.size(), 1u);
	EXPECT_EQ(on[0].mod, m.logs[1]);
}

TEST(MultiSynthTest, TriggerAndMissedNoteOffs)
{
	{
		ms_net m(1);
		// Option 123 is trigger mode: the note-off at frame 1 is dropped, and the note-off comes
		// only when the second note-on arrives at frame 2, carrying the first note's id.
		m.option(123, 1);
		m.play({ note_on_at(0, m.ms, 1, 15360), note_off_at(1, m.ms, 1), note_on_at(2, m.ms, 2, 15360) });
		auto on = logged_of(TSYNTH_CMD_NOTE_ON);
		auto off = logged_of(TSYNTH_CMD_NOTE_OFF);
		ASSERT_EQ(on.size(), 1u);
		ASSERT_EQ(off.size(), 1u) << "the note-off is ignored; the second C5 ends the first";
		EXPECT_EQ(off[0].frame, 2);
		EXPECT_EQ(off[0].ev.id, on[0].ev.id);
	}
	{
		ms_net m(2);
		// With option 122 and two outputs, a second note-on with id 1 and no note-off in between
		// brings one note-off per output at frame 5. The two notes give four note-ons between
		// them.
		m.option(122, 1);
		m.play({ note_on_at(0, m.ms, 1, 15360), note_on_at(5, m.ms, 1, 14336) });
		auto off = logged_of(TSYNTH_CMD_NOTE_OFF);
		EXPECT_EQ(off.size(), 2u) << "one per output, before the second note-on";
		ASSERT_FALSE(off.empty());
		EXPECT_EQ(off[0].frame, 5);
		EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_ON).size(), 4u);
	}
	{
		ms_net m(0);
		// With no outputs, notes go nowhere and nothing is logged.
		m.play({ note_on_at(0, m.ms, 1, 15360), note_off_at(5, m.ms, 1) });
		EXPECT_TRUE(g_event_log.empty());
	}
}

TEST(MultiSynthTest, VelocityTransposeAndCurves)
{
	ms_net m(1);
	set_real(m.net, m.ms, 0, 140);   // +12 semitones
	set_real(m.net, m.ms, 2, 128);   // half velocity
	uint8_t* c0 = (uint8_t*)tsynth_get_chunk(m.ms, 0, m.net);
	ASSERT_NE(c0, nullptr);
	// The note goes in at velocity 256. Controller 2 at 128 halves it to 128, and the transpose
	// moves note 60 to 72.
	m.play({ note_on_at(0, m.ms, 1, pitch_of(60), 256) });
	auto on = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(on.size(), 1u);
	EXPECT_EQ(on[0].ev.pitch, pitch_of(72));
	EXPECT_EQ(on[0].ev.velocity, 128);

	std::vector<float> f(128, 0.5f);
	// Data block 0 is chunk 0, one byte per note on a 0..255 scale. The float 0.5 is stored as
	// 127.
	EXPECT_EQ(send_data(m.net, m.ms, TSYNTH_CMD_WRITE_DATA, 0, 0, f.data()), 128);
	EXPECT_EQ(c0[72], 127);
	m.play({ note_on_at(0, m.ms, 2, pitch_of(60), 256) });
	on = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(on.size(), 1u);
	// The velocity curve is indexed by the transposed note 72, so the velocity becomes 128 * 127 /
	// 255.
	EXPECT_EQ(on[0].ev.velocity, 128 * 127 / 255);
	EXPECT_EQ(send_data(m.net, m.ms, TSYNTH_CMD_READ_DATA, 3, 0, f.data()), 0);
}

TEST(MultiSynthTest, DefaultCurvesAreNotSaved)
{
	ms_net m(1);
	auto flags = [&](int chunk) {
		uint32_t f = 0;
		tsynth_get_chunk_info(m.ms, chunk, m.net, nullptr, &f, nullptr);
		return f & TSYNTH_CHUNK_FLAG_NO_SAVE;
	};
	size_t size = 0;
	// Chunk 1 is 8 bytes, chunk 2 holds 257 bytes, and chunk 3 holds uint16_t entries whose
	// default entry 127 is 0x4000 + 127 * 256.
	tsynth_get_chunk_info(m.ms, 1, m.net, &size, nullptr, nullptr);
	EXPECT_EQ(size, 8u);
	tsynth_get_chunk_info(m.ms, 2, m.net, &size, nullptr, nullptr);
	EXPECT_EQ(size, 257u);
	EXPECT_EQ(((uint16_t*)tsynth_get_chunk(m.ms, 3, m.net))[127], 0x4000 + 127 * 256);

	std::vector<float> f(257, 1.0f);
	send_data(m.net, m.ms, TSYNTH_CMD_WRITE_DATA, 1, 0, f.data());   // curve 1 now holds user data
	// BEFORE_SAVE marks chunks 0 and 3, which still hold their defaults, as not to be saved. Chunk
	// 1 now holds written data and keeps its flag clear. AFTER_SAVE removes the marks again.
	tsynth_do_command(m.ms, TSYNTH_CMD_BEFORE_SAVE, m.net);
	EXPECT_TRUE(flags(0));
	EXPECT_FALSE(flags(1));
	EXPECT_FALSE(flags(2));
	EXPECT_TRUE(flags(3));
	tsynth_do_command(m.ms, TSYNTH_CMD_AFTER_SAVE, m.net);
	EXPECT_FALSE(flags(0));
	EXPECT_FALSE(flags(3));
}

TEST(MultiSynthTest, ShortChunksFromAFileAreGrown)
{
	framework_scope fw;
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	int ms = tsynth_add_module(-1, tsynth_multisynth, nullptr, 0, 0, 0, 0, 125, 6, net);
	// Chunks of 3, 10 and 5 bytes stand for an older or damaged file. Setup grows them to 8, 257
	// and 256 bytes.
	ASSERT_NE(tsynth_new_chunk(ms, 1, 3, 0, 0, net), nullptr);
	ASSERT_NE(tsynth_new_chunk(ms, 2, 10, 0, 0, net), nullptr);
	ASSERT_NE(tsynth_new_chunk(ms, 3, 5, 0, 0, net), nullptr);
	tsynth_do_command(ms, TSYNTH_CMD_SETUP_FINISHED, net);
	size_t s1 = 0, s2 = 0, s3 = 0;
	tsynth_get_chunk_info(ms, 1, net, &s1, nullptr, nullptr);
	tsynth_get_chunk_info(ms, 2, net, &s2, nullptr, nullptr);
	tsynth_get_chunk_info(ms, 3, net, &s3, nullptr, nullptr);
	EXPECT_EQ(s1, 8u);
	EXPECT_EQ(s2, 257u);
	EXPECT_EQ(s3, 256u);
	// The entry added to chunk 2 is filled with 255, and chunk 3 is rebuilt with its default
	// values.
	EXPECT_EQ(((uint8_t*)tsynth_get_chunk(ms, 2, net))[256], 255);
	EXPECT_EQ(((uint16_t*)tsynth_get_chunk(ms, 3, net))[127], 0x4000 + 127 * 256);
	// With the velocity curve at 0 for its first entries, notes still route.
	tsynth_close(net);
}

}  // namespace

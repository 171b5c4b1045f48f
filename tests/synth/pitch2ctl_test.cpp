// Pitch2Ctl: pitch mode across a range of semitones (with the 64-bit product for
// pitches far above the table), frequency mode handed to the target in its own
// units, pitch changes of the current and an older note, and the note-off modes.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_MODE, C_OFF_MODE, C_FIRST_NOTE, C_RANGE, C_OUT_MIN, C_OUT_MAX, C_OUT_CTL };

struct p2c_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int p2c = -1, log = -1;

	explicit p2c_net(int mode, tsynth_handler target = event_log_handler)
	{
		g_event_log.clear();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		p2c = tsynth_add_module(-1, tsynth_pitch2ctl, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, target, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(log, p2c, net);
		tsynth_make_link(0, log, net);
		set_real(net, p2c, C_OUT_CTL, 1);
		set_real(net, p2c, C_MODE, mode);
	}
	~p2c_net() { tsynth_close(net); }

	std::vector<int> values()
	{
		std::vector<int> v;
		for (const auto& e : logged_of(TSYNTH_CMD_SET_GLOBAL_CTL)) v.push_back(e.ev.ctl_val);
		return v;
	}
};

TEST(Pitch2CtlTest, PitchModeAcrossTheRange)
{
	struct
	{
		int first, range, min, max;
		int pitch;
		int expect;
	} cases[] = {
		{ 0, 120, 0, 32768, 15360, 16384 },    // note 60
		{ 0, 120, 0, 32768, 0, 32768 },        // note 120
		{ 0, 120, 0, 32768, 30720, 0 },        // note 0
		{ 48, 24, 0, 32768, 15360, 16384 },    // an octave above the first note of two
		{ 60, 0, 0, 32768, 15360 - 128, 16384 },   // range 0 acts as 1: half a semitone
		{ 60, 0, 0, 32768, 15360 - 512, 32768 },   // limited
		{ 60, 120, 30000, 10000, 20000, 30000 },   // below the first note: limited to the bottom
		{ 0, 120, 30000, 10000, 0, 10000 },
		{ 0, 120, 0, 32768, -40000, 32768 },   // far above: (max - min) x d needs 64 bits
		{ 0, 120, 32768, 0, -40000, 0 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.first << " " << c.range << " " << c.min << " " << c.max << " " << c.pitch);
		p2c_net n(1);
		set_real(n.net, n.p2c, C_FIRST_NOTE, c.first);
		set_real(n.net, n.p2c, C_RANGE, c.range);
		set_real(n.net, n.p2c, C_OUT_MIN, c.min);
		set_real(n.net, n.p2c, C_OUT_MAX, c.max);
		render_logged(n.net, 882, { note_on_at(100, n.p2c, 1, c.pitch) });
		EXPECT_EQ(n.values(), std::vector<int>{ c.expect });
	}
}

TEST(Pitch2CtlTest, FrequencyModeInTheTargetsUnits)
{
	struct
	{
		int pitch;
		int hz;
	} cases[] = { { 15360, 522 }, { 0, 16726 }, { 18432, 261 }, { -15363, 32768 } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.pitch);
		p2c_net n(0);   // a target without controllers takes the frequency as it is (limited to 32768)
		render_logged(n.net, 882, { note_on_at(100, n.p2c, 1, c.pitch) });
		EXPECT_EQ(n.values(), std::vector<int>{ c.hz });
	}
	// An Amplifier's Volume (0..1024) becomes the frequency in Hz.
	p2c_net n(0, tsynth_amplifier);
	render_logged(n.net, 882, { note_on_at(100, n.p2c, 1, 15360) });
	EXPECT_EQ(*n.net->mods[n.log].ctls[0].val, 522);
}

TEST(Pitch2CtlTest, PitchChangesAndNoteOffModes)
{
	struct
	{
		int off_mode, min, max;
		std::vector<int> expect;
	} cases[] = {
		// notes 60 and 72; a slide of the older one (kept, nothing sent), of the
		// newer one (sent at once); the newer released (back to the slid older
		// one); the last released.
		{ 0, 0, 32768, { 16384, 19660, 20480, 17834 } },
		{ 1, 0, 32768, { 16384, 19660, 20480, 17834, 0 } },
		{ 2, 0, 32768, { 16384, 19660, 20480, 17834, 32768 } },
		{ 2, 32768, 0, { 16384, 13108, 12288, 14934, 0 } },   // "pitch up" sends max even below min
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.off_mode << " " << c.min << " " << c.max);
		p2c_net n(1);
		set_real(n.net, n.p2c, C_OFF_MODE, c.off_mode);
		set_real(n.net, n.p2c, C_OUT_MIN, c.min);
		set_real(n.net, n.p2c, C_OUT_MAX, c.max);
		auto slide = [&](long frame, int id, int pitch) {
			timed_event t{ frame, n.p2c, {} };
			t.ev.command = TSYNTH_CMD_SET_PITCH;
			t.ev.id = id;
			t.ev.pitch = pitch;
			return t;
		};
		render_logged(n.net, 882,
			{ note_on_at(100, n.p2c, 1, 15360), note_on_at(200, n.p2c, 2, 12288), slide(250, 1, 14000),
				slide(300, 2, 11520), note_off_at(400, n.p2c, 2), note_off_at(500, n.p2c, 1),
				note_off_at(600, n.p2c, 1) });
		EXPECT_EQ(n.values(), c.expect);
	}
}

TEST(Pitch2CtlTest, MutedSendsNothing)
{
	p2c_net n(1);
	set_real(n.net, n.p2c, C_OFF_MODE, 2);
	tsynth_change_module_flags(n.p2c, TSYNTH_FLAG_MUTE, 0, n.net);
	render_logged(n.net, 882, { note_on_at(100, n.p2c, 1, 15360), note_off_at(200, n.p2c, 1) });
	EXPECT_TRUE(n.values().empty());
}

}  // namespace

// Ctl2Note: the controller moves that start, move and stop its note, the pitch
// of the note (range, first note, transpose, finetune, the target's tuning),
// the State controller, and the note ending at stop and while silenced.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_PITCH, C_FIRST_NOTE, C_RANGE, C_TRANSPOSE, C_FINETUNE, C_VELOCITY, C_STATE, C_NOTE_ON, C_NOTE_OFF };

timed_event ctl_at(long frame, int mod, int ctl, int value)
{
	timed_event t{ frame, mod, {} };
	t.ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	t.ev.ctl_num = (uint16_t)ctl;
	t.ev.ctl_val = (uint16_t)value;
	return t;
}

struct c2n_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int c2n = -1, log = -1;

	c2n_net()
	{
		g_event_log.clear();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		c2n = tsynth_add_module(-1, tsynth_ctl2note, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(log, c2n, net);
		tsynth_make_link(0, log, net);
	}
	~c2n_net() { tsynth_close(net); }

	// "command pitch" of every logged note event.
	std::vector<std::pair<uint32_t, int>> notes()
	{
		std::vector<std::pair<uint32_t, int>> v;
		for (const auto& e : g_event_log) {
			if (e.ev.command == TSYNTH_CMD_SET_GLOBAL_CTL) continue;
			v.push_back({ e.ev.command, e.ev.command == TSYNTH_CMD_NOTE_OFF ? 0 : e.ev.pitch });
			EXPECT_EQ((uint32_t)e.ev.id, 0xFFFD0000u | (uint32_t)c2n);
		}
		return v;
	}
	int state() { return *net->mods[c2n].ctls[C_STATE].val; }
};

using note_list = std::vector<std::pair<uint32_t, int>>;
const uint32_t ON = TSYNTH_CMD_NOTE_ON, MOVE = TSYNTH_CMD_SET_PITCH, OFF = TSYNTH_CMD_NOTE_OFF,
			   VEL = TSYNTH_CMD_SET_VELOCITY;

TEST(Ctl2NoteTest, TriggerRules)
{
	struct
	{
		const char* what;
		int note_on, note_off;
		note_list expect;
	} cases[] = {
		// Pitch 16384, 24576, 0, 32768.
		{ "defaults: on at a change, off at min", 1, 1, { { ON, 15360 }, { MOVE, 7680 }, { OFF, 0 }, { ON, 0 } } },
		{ "off at max", 1, 2, { { ON, 15360 }, { MOVE, 7680 }, { MOVE, 30720 }, { OFF, 0 } } },
		{ "no note-on: only the off at min", 0, 1, { { OFF, 0 } } },
		{ "never", 0, 0, {} },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		c2n_net n;
		set_real(n.net, n.c2n, C_NOTE_ON, c.note_on);
		set_real(n.net, n.c2n, C_NOTE_OFF, c.note_off);
		render_logged(n.net, 882,
			{ ctl_at(100, n.c2n, C_PITCH, 16384), ctl_at(200, n.c2n, C_PITCH, 24576), ctl_at(300, n.c2n, C_PITCH, 0),
				ctl_at(400, n.c2n, C_PITCH, 32768) });
		EXPECT_EQ(n.notes(), c.expect);
	}
}

TEST(Ctl2NoteTest, NotePitch)
{
	struct
	{
		int first, range, transpose, finetune, pitch;
		int own_finetune, own_relative, target_relative;
		int expect;
	} cases[] = {
		{ 0, 120, 128, 256, 16384, 0, 0, 0, 15360 },   // note 60
		{ 60, 0, 128, 256, 1, 0, 0, 0, 15360 },        // range 0: always the first note
		{ 60, 0, 128, 256, 32768, 0, 0, 0, 15360 },
		{ 24, 12, 128, 256, 16384, 0, 0, 0, (120 - 30) * 256 },
		{ 0, 120, 140, 256, 16384, 0, 0, 0, 15360 - 12 * 256 },   // transposed an octave up
		{ 0, 120, 128, 384, 16384, 0, 0, 0, 15360 - 128 },        // half a semitone up
		{ 0, 120, 128, 256, 16384, 10, 2, 0, 15360 - 512 - 10 },  // the module's own tuning
		{ 0, 120, 128, 256, 16384, 0, 0, -1, 15360 + 256 },       // the target's relative note
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.first << " " << c.range << " " << c.transpose << " " << c.finetune);
		c2n_net n;
		set_real(n.net, n.c2n, C_FIRST_NOTE, c.first);
		set_real(n.net, n.c2n, C_RANGE, c.range);
		set_real(n.net, n.c2n, C_TRANSPOSE, c.transpose);
		set_real(n.net, n.c2n, C_FINETUNE, c.finetune);
		n.net->mods[n.c2n].finetune = c.own_finetune;
		n.net->mods[n.c2n].relative_note = c.own_relative;
		n.net->mods[n.log].relative_note = c.target_relative;
		render_logged(n.net, 882, { ctl_at(100, n.c2n, C_PITCH, c.pitch) });
		EXPECT_EQ(n.notes(), (note_list{ { ON, c.expect } }));
	}
}

TEST(Ctl2NoteTest, StateVelocityStopAndSilence)
{
	c2n_net n;
	set_real(n.net, n.c2n, C_NOTE_ON, 0);
	// State by hand: on and off even with NoteON "-"; the same State again sends nothing.
	render_logged(n.net, 882,
		{ ctl_at(100, n.c2n, C_STATE, 1), ctl_at(150, n.c2n, C_STATE, 1), ctl_at(200, n.c2n, C_VELOCITY, 16384),
			ctl_at(300, n.c2n, C_STATE, 0) });
	ASSERT_EQ(g_event_log.size(), 3u);
	EXPECT_EQ(g_event_log[0].ev.command, ON);
	EXPECT_EQ(g_event_log[1].ev.command, VEL);
	EXPECT_EQ(g_event_log[1].ev.velocity, 128);
	EXPECT_EQ(g_event_log[1].frame, 200);
	EXPECT_EQ(g_event_log[2].ev.command, OFF);
	EXPECT_EQ(n.state(), 0);

	// Playback stop and all-notes-off end a sounding note only.
	for (uint32_t cmd : { (uint32_t)TSYNTH_CMD_STOP, (uint32_t)TSYNTH_CMD_ALL_NOTES_OFF }) {
		g_event_log.clear();
		render_logged(n.net, 882,
			{ ctl_at(100, n.c2n, C_STATE, 1), command_at(200, n.c2n, cmd), command_at(300, n.c2n, cmd) });
		EXPECT_EQ(n.notes(), (note_list{ { ON, 30720 }, { OFF, 0 } })) << "Pitch 0: the first note";
		ASSERT_EQ(g_event_log.size(), 2u);
		EXPECT_EQ(g_event_log[1].frame, 200);
		EXPECT_EQ(n.state(), 0);
	}

	// Silenced by a solo elsewhere: the note ends, and controller moves send nothing.
	g_event_log.clear();
	set_real(n.net, n.c2n, C_NOTE_ON, 1);
	render_logged(n.net, 882, { ctl_at(100, n.c2n, C_PITCH, 16384) });
	ASSERT_EQ(n.state(), 1);
	int other = tsynth_add_module(-1, harness_silent_handler, "solo", 0, 0, 0, 0, 125, 6, n.net);
	tsynth_make_link(0, other, n.net);
	tsynth_change_module_flags(other, TSYNTH_FLAG_SOLO, 0, n.net);
	render_logged(n.net, 882, { ctl_at(100, n.c2n, C_PITCH, 20000) });
	EXPECT_EQ(n.notes(), (note_list{ { ON, 15360 }, { OFF, 0 } }));
	EXPECT_EQ(n.state(), 0);
}

}  // namespace

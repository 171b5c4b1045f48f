// Velocity2Ctl: velocities mapped into the output range with its offset and
// limits, the most recent note deciding, the note-off modes, and silence when
// muted or without a target controller; a real Amplifier as the target.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Controller indices of the velocity-to-controller module, in the order set_real addresses them;
// C_OUT_CTL chooses the target controller, and 0 means no target at all.
enum { C_OFF_MODE, C_OUT_MIN, C_OUT_MAX, C_OUT_OFFSET, C_OUT_CTL };

// Fixture net: the module feeds the target, the target feeds module 0, and each instance closes
// its net on destruction.
struct v2c_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int v2c = -1, log = -1;

	// The default target is the logging handler whose received events values() reads back; passing
	// tsynth_amplifier makes a real module take them instead.
	explicit v2c_net(tsynth_handler target = event_log_handler)
	{
		// g_event_log is shared by every fixture, so it is emptied here or values() would also see
		// events from an earlier case.
		g_event_log.clear();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		v2c = tsynth_add_module(-1, tsynth_velocity2ctl, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, target, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(log, v2c, net);
		tsynth_make_link(0, log, net);
		// Target controller 1 is set in every fixture; without it the module sends nothing, as the
		// last test shows with 0.
		set_real(net, v2c, C_OUT_CTL, 1);
	}
	~v2c_net() { tsynth_close(net); }

	// Collects ctl_val of every logged SET_GLOBAL_CTL in send order; with C_OUT_CTL at 1 each one
	// must aim at controller number 0.
	std::vector<int> values()
	{
		std::vector<int> v;
		for (const auto& e : logged_of(TSYNTH_CMD_SET_GLOBAL_CTL)) {
			EXPECT_EQ(e.ev.ctl_num, 0);
			v.push_back(e.ev.ctl_val);
		}
		return v;
	}
};

TEST(Velocity2CtlTest, AmplifierVolumeFollowsVelocity)
{
	// Velocity 128 leaves 512 and velocity 256 leaves 1024 on the amplifier's first controller, so
	// the value doubles with velocity; the second note has a new id so it counts as a fresh note.
	v2c_net n(tsynth_amplifier);
	render_logged(n.net, 882, { note_on_at(10, n.v2c, 1, 15360, 128) });
	EXPECT_EQ(*n.net->mods[n.log].ctls[0].val, 512);
	render_logged(n.net, 882, { note_on_at(10, n.v2c, 2, 15360, 256) });
	EXPECT_EQ(*n.net->mods[n.log].ctls[0].val, 1024);
}

// The rule traced: min + (max - min) × velocity / 256 + (offset - 16384), limited to the range in
// either order; for 30000, 10000 at velocity 128 that is 30000 - 20000 × 0.5 = 20000.
TEST(Velocity2CtlTest, RangeOffsetAndLimits)
{
	struct
	{
		int min, max, offset, velocity;
		int expect;
	} cases[] = {
		{ 0, 32768, 16384, 128, 16384 },
		{ 0, 32768, 16384, 256, 32768 },
		{ 0, 32768, 16384, 0, 0 },
		{ 30000, 10000, 16384, 256, 10000 },   // the range turned round
		{ 30000, 10000, 16384, 0, 30000 },
		{ 30000, 10000, 16384, 128, 20000 },
		{ 0, 32768, 32768, 128, 32768 },       // +16384, limited to max
		{ 0, 32768, 32768, 0, 16384 },
		{ 1000, 2000, 0, 256, 1000 },          // -16384, limited to min
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.min << " " << c.max << " " << c.offset << " " << c.velocity);
		v2c_net n;
		set_real(n.net, n.v2c, C_OUT_MIN, c.min);
		set_real(n.net, n.v2c, C_OUT_MAX, c.max);
		set_real(n.net, n.v2c, C_OUT_OFFSET, c.offset);
		render_logged(n.net, 882, { note_on_at(100, n.v2c, 1, 15360, c.velocity) });
		ASSERT_EQ(n.values(), std::vector<int>{ c.expect });
		// The value goes out at the note-on's own frame 100, not at the start of the block.
		EXPECT_EQ(logged_of(TSYNTH_CMD_SET_GLOBAL_CTL)[0].frame, 100);
	}
}

// Off mode 0 sends nothing on the last note-off, mode 1 sends 0 and mode 2 sends 32768; the second
// note-off of id 1 at 700 adds nothing in any mode because the note is already released.
TEST(Velocity2CtlTest, MostRecentNoteAndNoteOffModes)
{
	struct
	{
		int off_mode;
		std::vector<int> expect;
	} cases[] = {
		// 64, 128, 192 played; 128 released (nothing), 192 released (back to 64),
		// set-velocity of the current note, last released.
		{ 0, { 8192, 16384, 24576, 8192, 4096 } },
		{ 1, { 8192, 16384, 24576, 8192, 4096, 0 } },
		{ 2, { 8192, 16384, 24576, 8192, 4096, 32768 } },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.off_mode);
		v2c_net n;
		set_real(n.net, n.v2c, C_OFF_MODE, c.off_mode);
		// Set-velocity for the still held note 1 at frame 500: velocity 32 gives 32 × 32768 / 256
		// = 4096.
		timed_event vel{ 500, n.v2c, {} };
		vel.ev.command = TSYNTH_CMD_SET_VELOCITY;
		vel.ev.id = 1;
		vel.ev.velocity = 32;
		timed_event older = vel;   // of a released note: nothing
		older.frame = 450;
		older.ev.id = 3;
		render_logged(n.net, 882,
			{ note_on_at(100, n.v2c, 1, 15360, 64), note_on_at(200, n.v2c, 2, 15360, 128),
				note_on_at(300, n.v2c, 3, 15360, 192), note_off_at(350, n.v2c, 2), note_off_at(400, n.v2c, 3), older,
				vel, note_off_at(600, n.v2c, 1), note_off_at(700, n.v2c, 1) });
		EXPECT_EQ(n.values(), c.expect);
	}
}

TEST(Velocity2CtlTest, NothingSentMutedOrWithoutTarget)
{
	// Muting the module and removing its target controller must both keep it quiet, even with off
	// mode 2, which otherwise sends on note-off.
	for (bool mute : { true, false }) {
		SCOPED_TRACE(mute);
		v2c_net n;
		set_real(n.net, n.v2c, C_OFF_MODE, 2);
		if (mute)
			tsynth_change_module_flags(n.v2c, TSYNTH_FLAG_MUTE, 0, n.net);
		else
			set_real(n.net, n.v2c, C_OUT_CTL, 0);
		render_logged(n.net, 882, { note_on_at(100, n.v2c, 1, 15360, 64), note_off_at(200, n.v2c, 1) });
		EXPECT_TRUE(n.values().empty());
	}
	// All notes off sends the note-off value once.
	v2c_net n;
	set_real(n.net, n.v2c, C_OFF_MODE, 1);
	// Note-on sends 8192, all notes off sends 0, and the later note-off of id 1 finds no note left
	// and sends nothing.
	render_logged(n.net, 882, { note_on_at(100, n.v2c, 1, 15360, 64), command_at(200, n.v2c, TSYNTH_CMD_ALL_NOTES_OFF),
								  note_off_at(300, n.v2c, 1) });
	EXPECT_EQ(n.values(), (std::vector<int>{ 8192, 0 }));
}

}  // namespace

// Sound2Ctl: the measuring period from the rates, HQ means and LQ samples, the
// mapping with and without Absolute, smoothing toward a new level, "Send only
// changed values" (on for new modules, off for old projects), the first output
// only, and the record written while a take runs.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "record_log.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Controller numbers in the module's order; set_real and the tests name each controller by its
// place here.
enum { C_RATE, C_CHANNELS, C_ABSOLUTE, C_GAIN, C_SMOOTH, C_MODE, C_OUT_MIN, C_OUT_MAX, C_OUT_CTL };

// Put in net->host_value before any module is added; OffOldProjectsAndShortOptions passes
// 0x01080000 instead, and there option byte 1 starts at 0.
#define PROJECT_VERSION 0x02010002

// A source whose output follows g_level(frame) on both channels.
float (*g_level)(long frame);
// Absolute frame of the source's next sample. It keeps counting across render calls, so the step
// at frame 882 in SmoothingMovesTowardTheLevel falls at the start of the second period.
long g_source_frame;

// A plain handler gets no user pointer, so the level comes from g_level. It writes the same value
// into both outputs at the module's offset and returns 0 for any command it does not handle.
int64_t level_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Level";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int i = 0; i < m->frames; i++) {
			float v = g_level(g_source_frame + i);
			m->channels_out[0][m->offset + i] = v;
			m->channels_out[1][m->offset + i] = v;
		}
		g_source_frame += m->frames;
		return 1;
	}
	default: return 0;
	}
}

// The source feeds Sound2Ctl, which feeds both logs, and both logs feed module 0; the first
// argument of tsynth_make_link is the receiving module.
struct s2c_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int src = -1, s2c = -1, log = -1, log2 = -1;

	explicit s2c_net(float (*level)(long), int version = PROJECT_VERSION)
	{
		g_event_log.clear();
		g_level = level;
		g_source_frame = 0;
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		net->host_value = version;
		src = tsynth_add_module(-1, level_source, nullptr, 0, 0, 0, 0, 125, 6, net);
		s2c = tsynth_add_module(-1, tsynth_sound2ctl, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
		log2 = tsynth_add_module(-1, event_log_handler, "log2", 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(s2c, src, net);
		tsynth_make_link(log, s2c, net);
		tsynth_make_link(log2, s2c, net);
		tsynth_make_link(0, log, net);
		tsynth_make_link(0, log2, net);
		tsynth_do_command(s2c, TSYNTH_CMD_SETUP_FINISHED, net);
		// Output controller 3 reaches the log as ctl_num 2, and smoothing 0 lets each period
		// report its own level.
		set_real(net, s2c, C_OUT_CTL, 3);
		set_real(net, s2c, C_SMOOTH, 0);
	}
	~s2c_net() { tsynth_close(net); }

	const uint8_t* options() { return (const uint8_t*)tsynth_get_chunk(s2c, 0, net); }
	void render(long frames)
	{
		// Cleared first so sent_to sees only the events of this call.
		g_event_log.clear();
		render_logged(net, frames, {});
	}
};

std::vector<logged_event> sent_to(int mod)
{
	std::vector<logged_event> v;
	for (const auto& e : logged_of(TSYNTH_CMD_SET_GLOBAL_CTL))
		if (e.mod == mod) v.push_back(e);
	return v;
}

TEST(Sound2CtlTest, ConstantLevelOncePerChangeOrEveryPeriod)
{
	s2c_net s([](long) { return 0.5f; });
	EXPECT_EQ(s.net->mods[s.s2c].ctls[C_RATE].def, 50);
	ASSERT_NE(s.options(), nullptr);
	EXPECT_EQ(s.options()[1], 1) << "a new module sends only changed values";
	// With only changed values on, a constant 0.5 sends one value in a whole second, at the last
	// frame of the first period.
	s.render(44100);
	auto ev = sent_to(s.log);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ev.ctl_val, 16384);
	EXPECT_EQ(ev[0].ev.ctl_num, 2);
	EXPECT_EQ(ev[0].frame, 881) << "p = 44100 * 256 / 50 = 225792: 882 frames";
	EXPECT_TRUE(sent_to(s.log2).empty()) << "only the first output";

	// Controller 125 set to 0 clears option byte 1, so the unchanged level goes out every period:
	// 50 events, 882 frames apart.
	send_ctl(s.net, s.s2c, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 125, 0);
	EXPECT_EQ(s.options()[1], 0);
	s.render(44100);
	ev = sent_to(s.log);
	ASSERT_EQ(ev.size(), 50u);
	for (size_t i = 1; i < ev.size(); i++) {
		EXPECT_EQ(ev[i].ev.ctl_val, 16384);
		EXPECT_EQ(ev[i].frame - ev[i - 1].frame, 882);
	}
}

TEST(Sound2CtlTest, MappingAbsoluteGainAndModes)
{
	// Worked case: -0.5 without Absolute maps -1..1 onto 10000..20000 as (-0.5 + 1) / 2 = 0.25,
	// giving 12500. A level of 1.0 at gain 1024 is clamped to the top of 1000..3000.
	struct
	{
		float level;
		int absolute, gain, hq, min, max;
		int want;
	} cases[] = {
		{ 0.5f, 1, 256, 1, 0, 32768, 16384 },
		{ -1.0f, 0, 256, 1, 0, 32768, 0 },       // bipolar: -1 at the bottom
		{ -1.0f, 1, 256, 1, 0, 32768, 32768 },
		{ 0.25f, 1, 512, 0, 0, 32768, 16384 },   // LQ, gain 2
		{ 1.0f, 1, 1024, 1, 1000, 3000, 3000 },  // clamped, then into the range
		{ -0.5f, 0, 256, 0, 10000, 20000, 12500 },
	};
	// Static, so the captureless lambda can read it and still convert to the function pointer that
	// s2c_net takes.
	static float level;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.level);
		level = c.level;
		s2c_net s([](long) { return level; });
		set_real(s.net, s.s2c, C_ABSOLUTE, c.absolute);
		set_real(s.net, s.s2c, C_GAIN, c.gain);
		set_real(s.net, s.s2c, C_MODE, c.hq);
		set_real(s.net, s.s2c, C_OUT_MIN, c.min);
		set_real(s.net, s.s2c, C_OUT_MAX, c.max);
		send_ctl(s.net, s.s2c, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 125, 0);   // a first 0 is sent too
		s.render(4410);
		auto ev = sent_to(s.log);
		ASSERT_FALSE(ev.empty());
		EXPECT_EQ(ev[0].ev.ctl_val, c.want);
	}
}

TEST(Sound2CtlTest, SmoothingMovesTowardTheLevel)
{
	s2c_net s([](long f) { return f < 882 ? 0.0f : 1.0f; });
	// Smoothing 128 covers half the remaining distance each period: 16384, then 24576, then 28672
	// on the way to 32768.
	set_real(s.net, s.s2c, C_SMOOTH, 128);
	s.render(882 * 4);
	auto ev = sent_to(s.log);
	ASSERT_EQ(ev.size(), 3u) << "the first period (0) is only remembered";
	EXPECT_EQ(ev[0].ev.ctl_val, 16384);
	EXPECT_EQ(ev[1].ev.ctl_val, 24576);
	EXPECT_EQ(ev[2].ev.ctl_val, 28672);
}

TEST(Sound2CtlTest, OffOldProjectsAndShortOptions)
{
	{
		s2c_net s([](long) { return 0.5f; });
		set_real(s.net, s.s2c, C_OUT_CTL, 0);
		s.render(8820);
		EXPECT_TRUE(g_event_log.empty());
		EXPECT_EQ(*(int32_t*)((char*)s.net->mods[s.s2c].data + 36), 0) << "the phase stays";
	}
	{
		s2c_net s([](long) { return 0.5f; }, 0x01080000);
		EXPECT_EQ(s.options()[1], 0) << "modules of older projects send every value";
	}
	{
		framework_scope fw;
		tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		int m = tsynth_add_module(-1, tsynth_sound2ctl, nullptr, 0, 0, 0, 0, 125, 6, net);
		// A 7-byte options chunk with byte 0 at 9, made before setup. Setup leaves it 2 bytes long
		// with byte 0 at 1.
		uint8_t* old = (uint8_t*)tsynth_new_chunk(m, 0, 7, 0, 0, net);
		ASSERT_NE(old, nullptr);
		old[0] = 9;
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		size_t size = 0;
		tsynth_get_chunk_info(m, 0, net, &size, nullptr, nullptr);
		EXPECT_EQ(size, 2u);
		EXPECT_EQ(((uint8_t*)tsynth_get_chunk(m, 0, net))[0], 1);
		tsynth_close(net);
	}
}

TEST(Sound2CtlTest, RecordsWhatItSends)
{
	s2c_net s([](long) { return 0.5f; });
	// Nothing is recorded until controller 126 is set to 1. The hooks are removed before the check
	// so later tests record nothing.
	g_rec.clear();
	tsynth_set_record_hooks(&g_rec_hooks);
	s.render(882);
	EXPECT_TRUE(g_rec.empty()) << "Record values is off";
	send_ctl(s.net, s.s2c, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 126, 1);
	send_ctl(s.net, s.s2c, TSYNTH_CMD_SET_GLOBAL_CTL, 0, 125, 0);
	s.render(882);
	tsynth_set_record_hooks(nullptr);
	// The record carries the sent value 16384 and the receiving log's module number.
	EXPECT_EQ(g_rec, (std::vector<uint32_t>{ 1003, 28, 2, 16384, (uint32_t)s.log }));
}

}  // namespace

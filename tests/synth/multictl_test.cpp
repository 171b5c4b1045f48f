// MultiCtl: what its targets receive. The value passes the curve (mirrored for
// inverted ranges), gain, quantization and offset into each target's range, at
// once with Response 1000 or as a stream at its own rate below; curve files
// round-trip and a short one changes nothing.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "synth/raw_curve.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// Controller numbers the MultiCtl is addressed by through set_real and value_at. Their order gives
// C_VALUE 0 up to C_RATE 5.
enum { C_VALUE, C_GAIN, C_QUANT, C_OFFSET, C_RESPONSE, C_RATE };

// One record of the map chunk (chunk 0), one per target. It holds the target range from min to max
// and the controller number sent there. Three int32_t plus 20 spare bytes make 32 bytes, so the
// 512-byte grown chunk holds 16 records.
struct map_rec
{
	int32_t min, max, ctl;
	uint8_t spare[20];
};

// Builds a net holding one MultiCtl and `targets` event loggers. Each logger is linked from the
// MultiCtl and into Output (module 0), so whatever the MultiCtl sends lands in g_event_log tagged
// with that logger's module number.
struct multictl_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mc = -1;
	std::vector<int> logs;

	explicit multictl_net(int targets, int rate = 44100)
	{
		g_event_log.clear();
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		mc = tsynth_add_module(-1, tsynth_multictl, nullptr, 0, 0, 0, 0, 125, 6, net);
		for (int i = 0; i < targets; i++) {
			int log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
			tsynth_make_link(log, mc, net);
			tsynth_make_link(0, log, net);
			logs.push_back(log);
		}
		// The log is cleared again after SETUP_FINISHED, so the events the setup itself produced
		// never count in a test.
		tsynth_do_command(mc, TSYNTH_CMD_SETUP_FINISHED, net);
		g_event_log.clear();
	}
	~multictl_net() { tsynth_close(net); }

	// The map is chunk 0 and the curve is chunk 1: 257 uint16_t entries, 514 bytes. Both pointers
	// come fresh from the net on each call.
	map_rec* map() { return (map_rec*)tsynth_get_chunk(mc, 0, net); }
	uint16_t* curve() { return (uint16_t*)tsynth_get_chunk(mc, 1, net); }
	// Sets a controller, then drops the events that setting queued and clears the log. Only what
	// the next render sends is then checked.
	void set(int ctl, int real)
	{
		set_real(net, mc, ctl, real);
		tsynth_clear_events(net);
		g_event_log.clear();
	}
};

// A controller event for C_VALUE at a given frame. The value is stored as uint16_t, so 32768 (full
// scale) still fits.
timed_event value_at(long frame, int mod, int value)
{
	timed_event t{ frame, mod, {} };
	t.ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	t.ev.ctl_num = C_VALUE;
	t.ev.ctl_val = (uint16_t)value;
	return t;
}

// Collects the values of the controller events logged for one logger, in the order they were
// logged.
std::vector<int> values_at(int log)
{
	std::vector<int> v;
	for (const auto& e : logged_of(TSYNTH_CMD_SET_GLOBAL_CTL))
		if (e.mod == log) v.push_back(e.ev.ctl_val);
	return v;
}

// With two targets the map and curve start as their defaults: map record 0 has max 0x8000, and the
// curve is the straight line where entry i holds i * 128. So entry 1 is 128 and entry 256 is
// 0x8000.
TEST(MultiCtlTest, DefaultChunksAndRangesPerTarget)
{
	multictl_net m(2);
	ASSERT_NE(m.map(), nullptr);
	ASSERT_NE(m.curve(), nullptr);
	EXPECT_EQ(m.map()[0].max, 0x8000);
	EXPECT_EQ(m.curve()[1], 128);
	EXPECT_EQ(m.curve()[256], 0x8000);
	m.map()[0] = { 30000, 10000, 5, {} };   // inverted: the curve is read mirrored
	m.map()[1] = { 0, 32768, 3, {} };
	render_logged(m.net, 4096, { value_at(100, m.mc, 16384) });
	auto ev = logged_of(TSYNTH_CMD_SET_GLOBAL_CTL);
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[0].mod, m.logs[0]);
	EXPECT_EQ(ev[0].ev.ctl_num, 4);
	// The map's ctl is sent one lower: ctl 5 reaches the target as controller 4, and ctl 3 as
	// controller 2. The inverted range maps 16384 to 30000 - 20000 * 16384 / 32768 = 20000. The
	// upright range 0..32768 passes 16384 through unchanged.
	EXPECT_EQ(ev[0].ev.ctl_val, 20000);
	EXPECT_EQ(ev[0].frame, 100) << "Response 1000 sends at the event's offset";
	EXPECT_EQ(ev[1].ev.ctl_num, 2);
	EXPECT_EQ(ev[1].ev.ctl_val, 16384);

	// A bent curve: the inverted target reads it from the other end.
	for (int i = 0; i <= 256; i++) m.curve()[i] = (uint16_t)(i < 128 ? 0 : i == 256 ? 0x8000 : (i - 128) * 256);
	g_event_log.clear();
	// 8192 reads curve entry 64. The bent curve holds 0 there, so the upright target 0..32768 gets
	// its minimum, 0.
	render_logged(m.net, 4096, { value_at(0, m.mc, 8192) });
	EXPECT_EQ(values_at(m.logs[1]), std::vector<int>{ 0 });
	// l = 0x8000 - curve(24576) = 0x8000 - 16384; g = 30000 - 20000 * 16384 / 32768.
	EXPECT_EQ(values_at(m.logs[0]), std::vector<int>{ 20000 });
}

TEST(MultiCtlTest, GainQuantizationAndOffset)
{
	struct
	{
		int gain, quant, offset;
		std::set<int> allowed;   // what target 0 (range 1000..9000) may receive
	} cases[] = {
		{ 256, 2, 16384, { 1000, 9000 } },
		{ 256, 3, 16384, { 1000, 5000, 9000 } },
		{ 1024, 32768, 16384, {} },                 // checked below: 4x gain saturates
		{ 256, 2, 32768, { 17384, 25384 } },         // +16384 offset
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.quant);
		multictl_net m(1);
		m.map()[0] = { 1000, 9000, 1, {} };
		m.set(C_GAIN, c.gain);
		m.set(C_QUANT, c.quant);
		m.set(C_OFFSET, c.offset);
		std::vector<timed_event> ev;
		// Seventeen values, 0, 2048 and so on up to 32768, one every 256 frames, sweep the whole
		// input range into one 8192-frame render.
		for (int i = 0; i <= 16; i++) ev.push_back(value_at(i * 256, m.mc, i * 2048));
		render_logged(m.net, 8192, ev);
		auto got = values_at(m.logs[0]);
		ASSERT_EQ(got.size(), 17u);
		if (c.allowed.empty()) {
			// At gain 1024 (4x), input 4096 becomes 16384, which maps to 1000 + 8000 * 16384 /
			// 32768 = 5000.
			EXPECT_EQ(got[2], 1000 + 8000 * 4096 * 4 / 32768);
			EXPECT_EQ(got[16], 9000);
			EXPECT_EQ(got[8], 9000) << "l x Gain above 0x8000FF saturates";
			continue;
		}
		std::set<int> seen(got.begin(), got.end());
		EXPECT_EQ(seen, c.allowed);
	}
}

// At rate 100 the stream steps every 44100 / 100 = 441 frames, each step moving a quarter of the
// way to the target. From 0 toward 32768 the first step gives 8192 and the second 8192 + (32768 -
// 8192) / 4 = 14336.
TEST(MultiCtlTest, ResponseSendsAStreamAtItsRate)
{
	multictl_net m(1);
	m.map()[0] = { 0, 32768, 1, {} };
	m.set(C_RATE, 100);       // 441 frames per step
	m.set(C_RESPONSE, 500);   // k = 0.25 per step
	render_logged(m.net, 44100, { value_at(10, m.mc, 32768) });
	auto ev = logged_of(TSYNTH_CMD_SET_GLOBAL_CTL);
	// One second at 100 steps per second gives far more than 20 steps. The values rise toward
	// 32768 without overshooting.
	ASSERT_GT(ev.size(), 20u);
	EXPECT_EQ(ev[0].ev.ctl_val, 8192);
	EXPECT_EQ(ev[1].ev.ctl_val, 14336);
	EXPECT_EQ(ev[1].frame - ev[0].frame, 441);
	for (size_t i = 1; i < ev.size(); i++) EXPECT_GT(ev[i].ev.ctl_val, ev[i - 1].ev.ctl_val);
	EXPECT_GE(ev.back().ev.ctl_val, 32760);
	EXPECT_EQ(m.net->mods[m.mc].ctls[C_VALUE].normal_value, ev.back().ev.ctl_val)
		<< "the panel follows the output";
}

TEST(MultiCtlTest, NothingSentWithoutTargetsOrMapping)
{
	{
		multictl_net m(0);
		render_logged(m.net, 4096, { value_at(0, m.mc, 30000) });
		EXPECT_TRUE(g_event_log.empty());
	}
	{
		// The map holds 16 records, so loggers 17 and 18 have no record and receive nothing, while
		// each of the first 16 gets exactly one event.
		multictl_net m(18);   // slots beyond the 16th are never served
		for (int i = 0; i < 16; i++) m.map()[i].ctl = 1;
		render_logged(m.net, 4096, { value_at(0, m.mc, 30000) });
		EXPECT_EQ(g_event_log.size(), 16u);
		EXPECT_TRUE(values_at(m.logs[16]).empty());
		EXPECT_TRUE(values_at(m.logs[17]).empty());
	}
}

TEST(MultiCtlTest, CurveFilesAndDataBlocks)
{
	multictl_net m(1);
	const std::string path = test_dir() + "/tmp/curve.raw";
	// i * 97 % 32769 keeps every entry within 0..32768 and gives a curve that is far from the
	// default line, so a round trip that fails to load would show.
	for (int i = 0; i <= 256; i++) m.curve()[i] = (uint16_t)(i * 97 % 32769);
	std::vector<uint16_t> saved(m.curve(), m.curve() + 257);
	ASSERT_EQ(tsynth_save_raw_curve(path.c_str(), m.mc, 1, 514, m.net), 0);
	// The file is the raw curve only: 257 entries of 2 bytes, with no header.
	EXPECT_EQ(read_file(path).size(), 514u);
	memset(m.curve(), 0, 514);
	ASSERT_EQ(tsynth_load_raw_curve(path.c_str(), m.mc, 1, 514, m.net), 0);
	EXPECT_EQ(std::vector<uint16_t>(m.curve(), m.curve() + 257), saved);

	const std::string short_path = test_dir() + "/tmp/short.raw";
	ASSERT_TRUE(write_file(short_path, std::string(100, '\x7f')));
	// A file shorter than 514 bytes is refused with -1 before anything is copied, so the curve
	// keeps the saved values.
	EXPECT_EQ(tsynth_load_raw_curve(short_path.c_str(), m.mc, 1, 514, m.net), -1);
	EXPECT_EQ(tsynth_load_raw_curve((test_dir() + "/tmp/missing").c_str(), m.mc, 1, 514, m.net), -1);
	EXPECT_EQ(std::vector<uint16_t>(m.curve(), m.curve() + 257), saved) << "a failed load changes nothing";

	std::vector<float> f(257, -1.0f);
	// Reading data block 0 gives the curve as 257 floats, each entry divided by 32768. Entry 1
	// holds 97 and reads as 97 / 32768.
	EXPECT_EQ(send_data(m.net, m.mc, TSYNTH_CMD_READ_DATA, 0, 0, f.data()), 257);
	EXPECT_FLOAT_EQ(f[1], 97.0f / 32768.0f);
	f[0] = 2.0f;
	f[1] = -1.0f;
	f[2] = NAN;
	// Written floats are clamped: 2.0 becomes 32768 and -1.0 becomes 0. NaN also lands on 0.
	EXPECT_EQ(send_data(m.net, m.mc, TSYNTH_CMD_WRITE_DATA, 0, 3, f.data()), 3);
	EXPECT_EQ(m.curve()[0], 32768);
	EXPECT_EQ(m.curve()[1], 0);
	EXPECT_EQ(m.curve()[2], 0);
	// Block 1 does not exist for reading, and the call answers 0 values.
	EXPECT_EQ(send_data(m.net, m.mc, TSYNTH_CMD_READ_DATA, 1, 0, f.data()), 0);
}

TEST(MultiCtlTest, ShortChunksFromAFileAreGrown)
{
	framework_scope fw;
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	int mc = tsynth_add_module(-1, tsynth_multictl, nullptr, 0, 0, 0, 0, 125, 6, net);
	// Chunks made before SETUP_FINISHED stand for a loaded file whose chunks are shorter than the
	// module's own: 40 bytes of map and 10 bytes of curve.
	ASSERT_NE(tsynth_new_chunk(mc, 0, 40, 0, 0, net), nullptr);
	ASSERT_NE(tsynth_new_chunk(mc, 1, 10, 0, 0, net), nullptr);
	tsynth_do_command(mc, TSYNTH_CMD_SETUP_FINISHED, net);
	size_t s0 = 0, s1 = 0;
	tsynth_get_chunk_info(mc, 0, net, &s0, nullptr, nullptr);
	tsynth_get_chunk_info(mc, 1, net, &s1, nullptr, nullptr);
	// Setup grows the map to 16 records of 32 bytes and the curve to 257 entries. The new parts
	// get the defaults: record 15 has max 0x8000 and curve entry 256 is 0x8000.
	EXPECT_EQ(s0, 512u);
	EXPECT_EQ(s1, 514u);
	const map_rec* map = (const map_rec*)tsynth_get_chunk(mc, 0, net);
	EXPECT_EQ(map[15].max, 0x8000);
	EXPECT_EQ(((const uint16_t*)tsynth_get_chunk(mc, 1, net))[256], 0x8000);
	tsynth_close(net);
}

}  // namespace

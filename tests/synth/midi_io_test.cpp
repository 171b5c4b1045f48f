// Module MIDI: output ports, bank and program, notes off, the MIDI-in module
// list and controllers bound to incoming messages. The MIDI client is a
// recording stand-in behind the network's MIDI hooks.
#include "base/omem.h"
#include "base/osymtab.h"
#include "engine/engine.h"
#include "engine/record.h"
#include "support/net_harness.h"
#include "synth/dsp.h"
#include "synth/midi_io.h"
#include "synth/net.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Raw MIDI bytes. Compared whole, so a message's length and its order in the sequence both count.
typedef std::vector<uint8_t> bytes;

// One message the fake send hook received, with the port it went to and a copy of its bytes.
struct sent
{
	int port;
	bytes data;
};

// Only its address is used, as a non-null client pointer. Nothing reads or writes the int itself.
int g_fake_client;
std::vector<sent> g_sent;
std::vector<std::string> g_opened;   // "port name|device"
std::vector<int> g_closed;
// Port number that fake_open_port hands out next, then increments. SetUp resets it to 0, and a
// test can set it to pick the numbers it expects.
int g_next_port;

// Setting midi_client here is what lets SetUp's check for a non-null client pass.
int fake_open(tsynth_net* net, const char*)
{
	net->midi_client = (ombrel_midi_client*)&g_fake_client;
	return 0;
}
void fake_close(tsynth_net* net)
{
	net->midi_client = nullptr;
}
// The third argument is ignored. Only the port and the bytes are recorded, so tests can check
// message contents and order but not timing.
int fake_send(tsynth_net*, int port, uint32_t, const uint8_t* data, int size)
{
	g_sent.push_back({ port, bytes(data, data + size) });
	return 0;
}
void fake_close_port(tsynth_net*, int port)
{
	g_closed.push_back(port);
}
int fake_open_port(tsynth_net*, const char* name, const char* device)
{
	g_opened.push_back(std::string(name) + "|" + device);
	return g_next_port++;
}
// Zeroing first means any hook not assigned below stays null.
tsynth_midi_hooks fake_hooks()
{
	tsynth_midi_hooks h;
	memset(&h, 0, sizeof(h));
	h.client_open = fake_open;
	h.client_close = fake_close;
	h.send = fake_send;
	h.close_port = fake_close_port;
	h.open_port = fake_open_port;
	return h;
}
// Built once at static scope. SetUp installs it before creating the network and TearDown removes
// it after closing the network.
const tsynth_midi_hooks g_hooks = fake_hooks();


// A module's data block. knob_handler reports its size, so each module gets eight int32 slots, one
// per controller index.
struct values
{
	int32_t v[8];
};

// Answers only the name, data-size and output-count queries and returns 0 for every other command.
// Modules therefore get named from "Generator" plus their index.
int64_t knob_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Generator";
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(values);
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	default: return 0;
	}
}

// pars1 / pars2 of a binding.
uint32_t pars1(int kind, int channel, int curve = 0)
{
	// Kind in bits 0–7, channel in bits 8–15, curve from bit 16. For example, pars1(3, 1) is
	// 0x103.
	return (uint32_t)kind | (uint32_t)channel << 8 | (uint32_t)curve << 16;
}
// Number in the low 16 bits, lower bound in bits 16–23, upper bound in bits 24–31. pars2(7) is 7 |
// 200 << 24.
uint32_t pars2(int number, int lower = 0, int upper = 200)
{
	return (uint32_t)number | (uint32_t)lower << 16 | (uint32_t)upper << 24;
}

// Zeroed first so any field not set here reads as 0. Channel is cut to 8 bits, number and value to
// 16.
kalder_midi_msg msg(int kind, int channel, int number, int value)
{
	kalder_midi_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = kind;
	m.channel = (uint8_t)channel;
	m.number = (uint16_t)number;
	m.value = (uint16_t)value;
	return m;
}

// One queued controller event as read back from the network: module, controller, value and frame
// offset.
struct queued
{
	int mod, ctl, value, offset;
	bool operator==(const queued& o) const
	{
		return mod == o.mod && ctl == o.ctl && value == o.value && offset == o.offset;
	}
};
// Lets gtest print a queued value readably when a comparison fails.
std::ostream& operator<<(std::ostream& os, const queued& q)
{
	return os << "{" << q.mod << "," << q.ctl << "," << q.value << "," << q.offset << "}";
}

struct MidiIoTest : testing::Test
{
	tsynth_net* net = nullptr;
	uint64_t mem_start = 0;

	// The memory in use is recorded before anything is allocated, so TearDown can require every
	// allocation to be returned. The hooks must be installed before the network is made, because
	// the non-null client checked below depends on them.
	void SetUp() override
	{
		omem_global_init();
		mem_start = omem_get_in_use();
		g_sent.clear();
		g_opened.clear();
		g_closed.clear();
		g_next_port = 0;
		tsynth_set_midi_hooks(&g_hooks);
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		ASSERT_NE(net->midi_client, nullptr);
	}
	// The network is closed while the fake hooks are still installed, so its port closes and
	// client close go through them.
	void TearDown() override
	{
		if (net) tsynth_close(net);
		tsynth_set_midi_hooks(nullptr);
		EXPECT_EQ(omem_get_in_use(), mem_start);
		omem_global_deinit();
	}
	// Module 0 is Output, so the first call in a fresh network returns 1.
	int add(const char* name = nullptr)
	{
		return tsynth_add_module(-1, knob_handler, name, 0, 0, 0, 0, 125, 6, net);
	}
	// Slot i of the module's values block.
	int32_t* val(int mod, int i) { return &((values*)net->mods[mod].data)->v[i]; }
	// The current controller count is both the new controller's index and its data slot, so
	// controller k stores into v[k]. A module can have at most eight. The default value is min.
	int knob(int mod, int min, int max, int type = TSYNTH_CTL_SCALED)
	{
		int i = (int)net->mods[mod].ctls_num;
		return tsynth_register_ctl(mod, "Knob", "", min, max, min, type, val(mod, i), -1, 0, net);
	}
	// The controller events queued in this piece, in queue order.
	std::vector<queued> queue()
	{
		std::vector<queued> q;
		// Modules are walked in index order, and each module's events in its own order. With two
		// modules, the lower index's events come first whatever order they were sent in.
		for (uint32_t m = 0; m < net->mods_num; m++) {
			if (!(net->mods[m].flags & TSYNTH_FLAG_USED)) continue;
			for (int i = 0; i < net->mods[m].events_num; i++) {
				const tsynth_event& e = net->events[net->mods[m].events[i]];
				EXPECT_EQ(e.command, (uint32_t)TSYNTH_CMD_SET_GLOBAL_CTL);
				q.push_back({ (int)m, e.ctl_num, e.ctl_val, e.offset });
			}
		}
		return q;
	}
	// Events are cleared first so queue() shows only what this piece adds. The piece covers the
	// full buffer, so any offset send_in uses lies inside it.
	void next_piece()
	{
		tsynth_clear_events(net);
		tsynth_set_render_piece(net->max_buf_size, 0, nullptr, 0, 0, net);
	}
	// offset is the frame within the current piece and comes back as the queued event's offset.
	void send_in(int kind, int channel, int number, int value, int offset = 0)
	{
		kalder_midi_msg m = msg(kind, channel, number, value);
		tsynth_handle_midi_in(&m, offset, net);
	}
};
}

TEST_F(MidiIoTest, OutputPortIsNamedAfterTheModuleAndReopensCleanly)
{
	// Two modules are added first so the tested module has index 3, distinct from the number in
	// the name it is renamed to.
	add();
	add();
	int g = add();
	ASSERT_EQ(g, 3);
	ASSERT_STREQ(net->mods[g].name, "Generator3");
	// The port name below takes the index (3) and the current name, not the name the module was
	// created with.
	tsynth_rename(g, "Generator2", net);
	// Ports then come out as 5, 6 and 7 for the three opens that follow.
	g_next_port = 5;
	EXPECT_EQ(tsynth_open_midi_out(g, "synth A", 9, net), 0);
	ASSERT_EQ(g_opened, (std::vector<std::string> { "3 Generator2 MIDI OUT|synth A" }));
	EXPECT_EQ(net->mods[g].midi_out, 5);
	EXPECT_EQ(net->mods[g].midi_out_ch, 9);
	EXPECT_STREQ(net->mods[g].midi_out_name, "synth A");
	EXPECT_TRUE(g_sent.empty()) << "no bank or program stored yet";

	// A note still sounding on the old port is ended there before it closes.
	net->mods[g].midi_out_note_id[4] = 77;
	// Channel 9 makes the note off status 0x80 | 9 = 0x89. Pitch 60 and velocity 0x7F follow.
	net->mods[g].midi_out_note[4] = 60;
	EXPECT_EQ(tsynth_open_midi_out(g, "synth B", 2, net), 0);
	EXPECT_EQ(g_closed, (std::vector<int> { 5 }));
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].port, 5);
	EXPECT_EQ(g_sent[0].data, (bytes { 0x89, 60, 0x7F }));
	// The held slot is cleared to -1 once its note off is sent.
	EXPECT_EQ(net->mods[g].midi_out_note_id[4], -1);
	EXPECT_EQ(g_opened.back(), "3 Generator2 MIDI OUT|synth B");
	EXPECT_EQ(net->mods[g].midi_out, 6);
	EXPECT_STREQ(net->mods[g].midi_out_name, "synth B");

	// Reopening on its own stored name works (the name is not freed under it).
	EXPECT_EQ(tsynth_open_midi_out(g, net->mods[g].midi_out_name, 2, net), 0);
	// This third open gets port 7, which the next close reports.
	EXPECT_EQ(g_opened.back(), "3 Generator2 MIDI OUT|synth B");

	// A null device closes the port (7) but still stores the channel.
	EXPECT_EQ(tsynth_open_midi_out(g, nullptr, 4, net), 0);
	EXPECT_EQ(g_closed.back(), 7);
	EXPECT_EQ(net->mods[g].midi_out, -1);
	EXPECT_EQ(net->mods[g].midi_out_ch, 4);
	EXPECT_EQ(net->mods[g].midi_out_name, nullptr);
	EXPECT_EQ(tsynth_open_midi_out(g, nullptr, 4, net), 0) << "closing twice is harmless";
	// The ports closed are 5, 6 and 7. The second null open closed nothing.
	EXPECT_EQ(g_closed.size(), 3u);
	// A module index that does not exist returns -1.
	EXPECT_EQ(tsynth_open_midi_out(99, "x", 0, net), -1);
}

TEST_F(MidiIoTest, BankAndProgramBytes)
{
	int g = add();
	EXPECT_EQ(tsynth_set_midi_out_program(g, 200, 5, net), 0);
	EXPECT_TRUE(g_sent.empty()) << "stored only: no port";
	EXPECT_EQ(net->mods[g].midi_out_bank, 200);
	EXPECT_EQ(net->mods[g].midi_out_prog, 5);

	tsynth_open_midi_out(g, "dev", 3, net);   // sends what is stored
	ASSERT_EQ(g_sent.size(), 3u) << "one message per event";
	// Bank 200 is split into MSB 200 >> 7 = 1 on controller 0 and LSB 200 & 127 = 72 on controller
	// 32. Program 5 follows, all on channel 3.
	EXPECT_EQ(g_sent[0].data, (bytes { 0xB3, 0, 1 }));
	EXPECT_EQ(g_sent[1].data, (bytes { 0xB3, 32, 72 }));
	EXPECT_EQ(g_sent[2].data, (bytes { 0xC3, 5 }));

	// A bank of -1 sends no bank select and a program of -1 no program change. Bank 16383 gives
	// MSB 127 and LSB 127. Program 130 is sent as 130 & 127 = 2.
	struct
	{
		int bank, program;
		std::vector<bytes> expected;
	} cases[] = {
		{ -1, 127, { { 0xC3, 127 } } },
		{ 0, -1, { { 0xB3, 0, 0 }, { 0xB3, 32, 0 } } },
		{ 16383, 130, { { 0xB3, 0, 127 }, { 0xB3, 32, 127 }, { 0xC3, 2 } } },
		{ -1, -1, {} },
	};
	for (auto& c : cases) {
		g_sent.clear();
		tsynth_set_midi_out_program(g, c.bank, c.program, net);
		std::vector<bytes> got;
		for (auto& s : g_sent) got.push_back(s.data);
		EXPECT_EQ(got, c.expected) << c.bank << " " << c.program;
	}
	// The last case's bank of -1 is what remains stored.
	EXPECT_EQ(net->mods[g].midi_out_bank, -1);
	EXPECT_EQ(tsynth_set_midi_out_program(0x7FFF, 1, 1, net), -1);
}

TEST_F(MidiIoTest, NotesOffEndsEveryHeldNote)
{
	int g = add();
	tsynth_open_midi_out(g, "dev", 1, net);
	g_sent.clear();
	// Slots 0 and 15 hold notes, showing the note off pass reaches both ends of the slot array.
	net->mods[g].midi_out_note_id[0] = 10;
	net->mods[g].midi_out_note[0] = 60;
	net->mods[g].midi_out_note_id[15] = 11;
	net->mods[g].midi_out_note[15] = 200;   // masked to 7 bits
	EXPECT_EQ(tsynth_midi_out_notes_off(g, 1234, net), 0);
	ASSERT_EQ(g_sent.size(), 2u);
	// The fixture's first opened port is 0, on channel 1, giving status 0x81.
	EXPECT_EQ(g_sent[0].data, (bytes { 0x81, 60, 0x7F }));
	EXPECT_EQ(g_sent[1].data, (bytes { 0x81, 200 & 0x7F, 0x7F }));
	for (int i = 0; i < TSYNTH_MIDI_OUT_NOTES; i++) EXPECT_EQ(net->mods[g].midi_out_note_id[i], -1);
	g_sent.clear();
	// No slot holds an id any more, so the second call sends nothing.
	tsynth_midi_out_notes_off(g, 1234, net);
	EXPECT_TRUE(g_sent.empty());

	// Removing the module ends its notes and closes its port.
	net->mods[g].midi_out_note_id[2] = 3;
	net->mods[g].midi_out_note[2] = 40;
	tsynth_remove_module(g, net);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].data, (bytes { 0x81, 40, 0x7F }));
	// The port closed is 0, the one opened at the start of this test.
	EXPECT_EQ(g_closed.back(), 0);
}

TEST_F(MidiIoTest, ANetworkWithoutMidiKeepsTheSettingsAndSendsNothing)
{
	// Built with the MIDI flag off. The hooks stay installed, so any send or open would still show
	// up in the recorders.
	tsynth_net* quiet = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(quiet, nullptr);
	int g = tsynth_add_module(-1, knob_handler, nullptr, 0, 0, 0, 0, 125, 6, quiet);
	EXPECT_EQ(tsynth_open_midi_out(g, "dev", 2, quiet), 0);
	// With no client, no port is opened, but the device name is stored.
	EXPECT_EQ(quiet->mods[g].midi_out, -1);
	EXPECT_STREQ(quiet->mods[g].midi_out_name, "dev") << "kept for saving";
	EXPECT_EQ(tsynth_set_midi_out_program(g, 1, 2, quiet), 0);
	quiet->mods[g].midi_in_flags = TSYNTH_MIDI_IN_ALWAYS;
	EXPECT_EQ(tsynth_handle_midi_in_flags(g, quiet), 0);
	EXPECT_EQ(quiet->midi_in_mods, nullptr);
	// Registered directly because knob() works on the fixture's network, not on this one.
	int k = tsynth_register_ctl(g, "K", "", 0, 10, 0, 0, &((values*)quiet->mods[g].data)->v[0], -1, 0, quiet);
	EXPECT_EQ(tsynth_set_ctl_midi_in(g, k, pars1(3, 0), pars2(7), quiet), 0);
	EXPECT_EQ(quiet->mods[g].ctls[k].midi_pars1, pars1(3, 0)) << "the binding is kept for saving";
	kalder_midi_msg m = msg(3, 0, 7, 127);
	tsynth_handle_midi_in(&m, 0, quiet);
	// The matching message queues nothing, though the binding was stored.
	EXPECT_EQ(quiet->mods[g].events_num, 0);
	EXPECT_TRUE(g_sent.empty());
	EXPECT_TRUE(g_opened.empty());
	tsynth_close(quiet);
}

TEST_F(MidiIoTest, MidiInModuleListKeepsPlacesAndFreesWhenEmpty)
{
	int mods[6];
	for (int& m : mods) m = add();   // modules 1..6
	auto set = [&](int m, uint32_t flags) {
		net->mods[m].midi_in_flags = flags;
		EXPECT_EQ(tsynth_handle_midi_in_flags(m, net), 0);
	};
	auto list = [&] {
		std::vector<uint32_t> l;
		// The list's capacity is read from its allocation size in 4-byte entries. It grows from 4
		// places to 8 when a fifth module joins.
		size_t cap = net->midi_in_mods ? omem_get_size(net->midi_in_mods) / 4 : 0;
		for (size_t i = 0; i < cap; i++) l.push_back(net->midi_in_mods[i]);
		return l;
	};
	set(2, TSYNTH_MIDI_IN_ALWAYS);
	set(4, TSYNTH_MIDI_IN_ALWAYS | (3 << TSYNTH_MIDI_IN_CHANNEL_SHIFT));
	// Changing only module 4's channel bits later leaves its place as it is.
	EXPECT_EQ(list(), (std::vector<uint32_t> { 2, 4, 0, 0 }));
	EXPECT_EQ(net->midi_in_mods_num, 2);
	set(4, TSYNTH_MIDI_IN_ALWAYS);
	EXPECT_EQ(list(), (std::vector<uint32_t> { 2, 4, 0, 0 })) << "no duplicate";
	set(1, TSYNTH_MIDI_IN_ALWAYS);
	set(3, TSYNTH_MIDI_IN_ALWAYS);
	set(5, TSYNTH_MIDI_IN_ALWAYS);
	EXPECT_EQ(list(), (std::vector<uint32_t> { 2, 4, 1, 3, 5, 0, 0, 0 }));
	EXPECT_EQ(net->midi_in_mods_num, 5);
	set(5, 0);
	set(2, TSYNTH_MIDI_IN_NEVER);
	// Flags 0 and TSYNTH_MIDI_IN_NEVER both remove a module. They leave a 0 in its place instead
	// of moving later entries down.
	EXPECT_EQ(list(), (std::vector<uint32_t> { 0, 4, 1, 3, 0, 0, 0, 0 }));
	EXPECT_EQ(net->midi_in_mods_num, 4);
	set(6, TSYNTH_MIDI_IN_ALWAYS);
	// Module 6 takes place 0, the first empty one, rather than being appended.
	EXPECT_EQ(list()[0], 6u) << "first empty place";
	net->mods[0].midi_in_flags = TSYNTH_MIDI_IN_ALWAYS;
	tsynth_handle_midi_in_flags(0, net);
	EXPECT_EQ(list(), (std::vector<uint32_t> { 6, 4, 1, 3, 0, 0, 0, 0 })) << "Output never joins";
	for (int m : { 6, 4, 1, 3 }) set(m, 0);
	// The list is freed once its last member leaves.
	EXPECT_EQ(net->midi_in_mods, nullptr);
	EXPECT_EQ(net->midi_in_mods_num, 0);
	// An index past the modules returns -1.
	EXPECT_EQ(tsynth_handle_midi_in_flags(42, net), -1);
}

TEST_F(MidiIoTest, IncomingValuesMapThroughCurvesAndRanges)
{
	int g = add();
	struct
	{
		int kind, number, value;
		int curve, lower, upper;
		int type, min, max;
		int expected;
	} cases[] = {
		// 7-bit controller over the full scale
		{ 3, 7, 127, 0, 0, 200, 0, 0, 256, 32768 },
		{ 3, 7, 64, 0, 0, 200, 0, 0, 256, 16513 },
		{ 3, 7, 0, 0, 0, 200, 0, 0, 256, 0 },
		// the registration's default range ends at 255/200
		{ 3, 7, 100, 0, 0, 255, 0, 0, 256, 32896 },
		{ 3, 7, 127, 0, 0, 255, 0, 0, 256, 41779 },
		// a narrowed and an inverted range
		{ 3, 7, 127, 0, 50, 150, 0, 0, 256, 24576 },
		{ 3, 7, 0, 0, 50, 150, 0, 0, 256, 8192 },
		{ 3, 7, 127, 0, 200, 0, 0, 0, 256, 0 },
		// 14-bit values (bit 15 set)
		{ 4, 0x123, 0x8000 | 16383, 0, 0, 200, 0, 0, 256, 32768 },
		{ 5, 0x0, 0x8000 | 8192, 0, 0, 200, 0, 0, 256, 16385 },
		// note and key pressure take the value field
		{ 1, 60, 127, 0, 0, 200, 0, 0, 256, 32768 },
		{ 2, 60, 32, 0, 0, 200, 0, 0, 256, 8256 },
		// program change is always full; pressure and pitch bend take the number field
		{ 6, 9, 0, 0, 0, 200, 0, 0, 256, 32768 },
		{ 7, 64, 0, 0, 0, 200, 0, 0, 256, 16513 },
		{ 8, 0x8000 | 16383, 0, 0, 0, 200, 0, 0, 256, 32768 },
		// curves
		{ 3, 7, 64, 1, 0, 200, 0, 0, 256, fade_curve(16513, 1) },
		{ 3, 7, 64, 2, 0, 200, 0, 0, 256, fade_curve(16513, 2) },
		{ 3, 7, 64, 3, 0, 200, 0, 0, 256, fade_curve(16513, 3) },
		{ 3, 7, 63, 4, 0, 200, 0, 0, 256, 0 },
		{ 3, 7, 64, 4, 0, 200, 0, 0, 256, 32768 },
		{ 3, 7, 64, 9, 0, 200, 0, 0, 256, 16513 },
		// direct controllers get their real value
		{ 3, 7, 127, 0, 0, 200, 1, 0, 3, 3 },
		{ 3, 7, 64, 0, 0, 200, 1, 0, 3, 1 },
		{ 3, 7, 127, 0, 0, 200, 1, 10, 20, 20 },
		{ 3, 7, 0, 0, 0, 200, 1, -5, 5, 0 },   // below 0 cannot travel in an event
	};
	// Worked values: 64 of 127 gives 64 × 32768 / 127 ≈ 16513. The range 50..150 maps 127 to
	// 150/200 × 32768 = 24576 and 0 to 8192. 14-bit 8192 of 16383 gives about 16385. For a step
	// curve (4), 63 gives 0 and 64 gives 32768.
	int i = 0;
	for (auto& c : cases) {
		SCOPED_TRACE(i++);
		// Dropping all controllers lets knob() register controller 0 again with each case's type
		// and range.
		tsynth_set_number_of_ctls(g, 0, net);
		int k = knob(g, c.min, c.max, c.type);
		// Channel 5 is bound and sent, so a mismatch on channel would show up as an empty queue.
		ASSERT_EQ(tsynth_set_ctl_midi_in(g, k, pars1(c.kind, 5, c.curve), pars2(c.number & 0xFFFF, c.lower, c.upper), net), 0);
		next_piece();
		// The offset 17 must come back unchanged in the queued event.
		send_in(c.kind, 5, c.number, c.value, 17);
		EXPECT_EQ(queue(), (std::vector<queued> { { g, k, c.expected, 17 } }));
		// A pars1 of 0 unbinds, so no case leaves a binding behind for the next.
		tsynth_set_ctl_midi_in(g, k, 0, 0, net);
	}
}

TEST_F(MidiIoTest, OneMessageReachesEveryBoundControllerAndOnlyThose)
{
	int a = add(), b = add();
	// a1 and b0 share channel 0 controller 7. a0 listens on channel 1, so the first message must
	// miss it.
	int a0 = knob(a, 0, 256), a1 = knob(a, 0, 256), b0 = knob(b, 0, 256);
	tsynth_set_ctl_midi_in(a, a1, pars1(3, 0), pars2(7), net);
	tsynth_set_ctl_midi_in(b, b0, pars1(3, 0), pars2(7), net);
	tsynth_set_ctl_midi_in(a, a0, pars1(3, 1), pars2(7), net);   // channel 1
	next_piece();
	send_in(3, 0, 7, 127, 5);
	EXPECT_EQ(queue(), (std::vector<queued> { { a, a1, 32768, 5 }, { b, b0, 32768, 5 } }));
	// Both receiving modules get the shown mark.
	EXPECT_TRUE(net->mods[a].shown_state & TSYNTH_SHOWN_MIDI_SET);
	EXPECT_TRUE(net->mods[b].shown_state & TSYNTH_SHOWN_MIDI_SET);

	next_piece();
	send_in(3, 0, 8, 127);   // another controller number
	send_in(1, 0, 7, 127);   // another kind
	send_in(3, 2, 7, 127);   // another channel
	EXPECT_TRUE(queue().empty());

	// The queued value drives the controller through the network's default store.
	next_piece();
	send_in(3, 1, 7, 64);
	tsynth_render_all(net);
	// The render applies 16513 to the 0..256 range: 16513 × 256 / 32768 = 129. a1 got nothing in
	// this piece and keeps 0.
	EXPECT_EQ(*val(a, a0), 129);
	EXPECT_EQ(*val(a, a1), 0);

	// Rebinding moves the controller to the new message; removing a module drops its bindings.
	tsynth_set_ctl_midi_in(b, b0, pars1(3, 0), pars2(10), net);
	next_piece();
	send_in(3, 0, 7, 127);
	send_in(3, 0, 10, 127);
	EXPECT_EQ(queue(), (std::vector<queued> { { a, a1, 32768, 0 }, { b, b0, 32768, 0 } }));
	tsynth_remove_module(a, net);
	next_piece();
	send_in(3, 0, 7, 127);
	send_in(3, 1, 7, 127);
	EXPECT_TRUE(queue().empty());
	int c = add();
	// The reused index starts with fresh controllers. Sending the old message must not reach them.
	ASSERT_EQ(c, a) << "the freed slot is reused";
	knob(c, 0, 10);
	knob(c, 0, 10);
	next_piece();
	send_in(3, 0, 7, 127);
	EXPECT_TRUE(queue().empty()) << "the new module does not inherit the old bindings";
}

TEST_F(MidiIoTest, BoundMarkFollowsTheLastBinding)
{
	int g = add();
	int k0 = knob(g, 0, 10), k1 = knob(g, 0, 10);
	// A module starts with no bound mark.
	EXPECT_FALSE(net->mods[g].shown_state & TSYNTH_SHOWN_MIDI_BOUND);
	tsynth_set_ctl_midi_in(g, k0, pars1(3, 0), pars2(1), net);
	tsynth_set_ctl_midi_in(g, k1, pars1(6, 0), pars2(2), net);
	EXPECT_TRUE(net->mods[g].shown_state & TSYNTH_SHOWN_MIDI_BOUND);
	// pars1 of 0 unbinds even with a nonzero pars2. The mark stays while k1 is still bound.
	tsynth_set_ctl_midi_in(g, k0, 0, pars2(0), net);
	EXPECT_TRUE(net->mods[g].shown_state & TSYNTH_SHOWN_MIDI_BOUND);
	tsynth_set_ctl_midi_in(g, k1, 0, 0, net);
	EXPECT_FALSE(net->mods[g].shown_state & TSYNTH_SHOWN_MIDI_BOUND);
	// A controller past the registered two, and an index past the modules, each return -1.
	EXPECT_EQ(tsynth_set_ctl_midi_in(g, 2, pars1(3, 0), pars2(1), net), -1);
	EXPECT_EQ(tsynth_set_ctl_midi_in(g + 1, 0, pars1(3, 0), pars2(1), net), -1);

	// Freed places are reused: binding and unbinding many times keeps one list place per binding.
	for (int i = 0; i < 10; i++) {
		tsynth_set_ctl_midi_in(g, k0, pars1(3, 0), pars2(1), net);
		tsynth_set_ctl_midi_in(g, k1, pars1(3, 0), pars2(1), net);
		tsynth_set_ctl_midi_in(g, k0, 0, 0, net);
		tsynth_set_ctl_midi_in(g, k1, 0, 0, net);
	}
	osymtab_val none;
	none.p = nullptr;
	// Key "031" is channel 0, kind 3, number 1, the message both controllers were bound to in the
	// loop.
	osymtab_item* s = osymtab_lookup("031", -1, false, 0, none, nullptr, net->midi_in_map);
	ASSERT_NE(s, nullptr) << "binding names are channel, kind and number in hex";
	// After ten rounds of binding and unbinding, the entry still holds two int32, so freed places
	// were reused instead of appended.
	EXPECT_EQ(omem_get_size(s->val.p), 2 * sizeof(int32_t));
}

TEST_F(MidiIoTest, ToggleFlipsOnHighValuesFromWhatTheControllerShows)
{
	int g = add();
	int k = knob(g, 0, 100);
	// Toggle curve on controller 64: values of 64 and up flip the controller, lower values queue
	// nothing.
	tsynth_set_ctl_midi_in(g, k, pars1(3, 0, TSYNTH_MIDI_CURVE_TOGGLE), pars2(64, 0, 200), net);
	struct
	{
		int value;
		int expected;   // -1: nothing queued
	} steps[] = { { 127, 32768 }, { 10, -1 }, { 64, 0 }, { 63, -1 }, { 100, 32768 } };
	for (auto& s : steps) {
		next_piece();
		send_in(3, 0, 64, s.value);
		std::vector<queued> q = queue();
		if (s.expected < 0) {
			EXPECT_TRUE(q.empty()) << s.value;
		} else {
			EXPECT_EQ(q, (std::vector<queued> { { g, k, s.expected, 0 } })) << s.value;
		}
		tsynth_render_all(net);
	}
	// The last step, 100, turned it on, and on means the range's top, 100.
	EXPECT_EQ(*val(g, k), 100);

	// Set from elsewhere to the lower end: the next press turns it on again...
	*val(g, k) = 0;
	next_piece();
	send_in(3, 0, 64, 127);
	// At 0 it reads as off, so the press turns it on.
	EXPECT_EQ(queue().at(0).value, 32768);
	// ...and a second press in the same piece flips what the first one left.
	send_in(3, 0, 64, 127);
	// The second press reads the value the first press queued, not the unrendered controller.
	EXPECT_EQ(queue().at(1).value, 0);

	// The lower end of the mapped range counts as off.
	tsynth_set_ctl_midi_in(g, k, pars1(3, 0, TSYNTH_MIDI_CURVE_TOGGLE), pars2(64, 100, 200), net);
	*val(g, k) = 50;
	next_piece();
	send_in(3, 0, 64, 127);
	// With lower bound 100 of 200 on a 0..100 knob, the off end is 50, so 50 counts as off.
	EXPECT_EQ(queue().at(0).value, 32768) << "it was off, so the press turns it on";
}

TEST_F(MidiIoTest, ARecordingOwnerGetsAControllerRecordPerQueuedValue)
{
	int g = add();
	// An earlier knob makes k equal 1, so the module and controller bytes below differ.
	knob(g, 0, 10);
	int k = knob(g, 0, 10);
	tsynth_set_ctl_midi_in(g, k, pars1(3, 0), pars2(7), net);
	kalder_engine* e = (kalder_engine*)omem_znew(sizeof(kalder_engine), "test");
	ASSERT_NE(e, nullptr);
	e->rec_buf = (uint8_t*)omem_znew(KALDER_REC_BUF_SIZE, "test");
	ASSERT_NE(e->rec_buf, nullptr);
	// Per the comment below, rec_first gives the first record a time difference of 0.
	e->rec_first = 1;
	e->speed = 6;
	e->line = 2;
	net->host = e;
	kalder_record_install_hooks();   // as the engine does when it starts
	next_piece();
	send_in(3, 0, 7, 127);
	// The owner is not recording yet, so nothing is written even though the value is queued.
	EXPECT_EQ(e->rec_wp, 0) << "not recording";
	e->recording = 1;
	send_in(3, 0, 7, 64);
	net->host = nullptr;
	send_in(3, 0, 7, 1);   // no owner: nothing to record into
	// Time difference 0 (first record), code byte source 2 * 8 + kind 4, then the
	// controller, the value 16513 and the module as variable-length numbers.
	bytes expected = { 0x00, 20, (uint8_t)k, 0x81, 0x81, 0x01, (uint8_t)g };
	// Only the second message, sent while recording, is written. 16513 = 1 × 16384 + 1 × 128 + 1
	// is written as 7-bit groups, high first, with the top bit set on all but the last: 0x81 0x81
	// 0x01.
	ASSERT_EQ(e->rec_wp, (int)expected.size());
	EXPECT_EQ(bytes(e->rec_buf, e->rec_buf + e->rec_wp), expected);
	// Recording state does not affect queuing: all three messages reach the controller.
	EXPECT_EQ(queue().size(), 3u) << "every message was queued";
	omem_free(e->rec_buf);
	omem_free(e);
}

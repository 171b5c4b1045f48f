// Module slots, naming, links, the handler contract's default actions and the
// event queue of the synth network.
#include "base/omem.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {
// One handler call as recording_handler saw it; equality compares only module and command, so
// had_data is checked on its own where it matters.
struct call
{
	int mod;
	uint32_t cmd;
	// Whether the module's data block already existed when the call arrived, which shows at what
	// point in creation the block is allocated.
	bool had_data;
	bool operator==(const call& o) const { return mod == o.mod && cmd == o.cmd; }
};
// Every call recording_handler receives, in order; SetUp clears it, and tests clear it again to
// see only the calls made by one step.
std::vector<call> g_calls;
// Last tick_size passed with TSYNTH_CMD_SPEED_CHANGED; the creation test compares it with the
// frames-per-tick formula.
uint32_t g_tick_size;
int64_t g_answer;   // what the recording handler answers to commands above 9

// Records each call and answers type queries with fixed values the tests check: a name, a
// mixed-case colour string, two flags, a 64-byte data block, one input and two outputs. Other
// commands up to 9 answer 0, so the network applies its own default action for them.
int64_t recording_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// Type queries can arrive with module number -1, so the data check must not index mods with
	// it.
	bool data = mod_num >= 0 && net->mods[mod_num].data;
	g_calls.push_back({ mod_num, ev->command, data });
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Rec";
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#1a2B3c";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_DATA_SIZE: return 64;
	case TSYNTH_CMD_GET_INPUTS: return 1;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_SPEED_CHANGED: g_tick_size = ev->tick_size; return 0;
	default: return ev->command > 9 ? g_answer : 0;
	}
}

// Defines a handler that answers only its name and two outputs; answering 0 to everything else
// leaves every other command to the network's defaults.
#define NAMED_HANDLER(fn, text) \
	int64_t fn(int, tsynth_event* ev, tsynth_net*) \
	{ \
		if (ev->command == TSYNTH_CMD_GET_NAME) return (int64_t)(intptr_t)(text); \
		if (ev->command == TSYNTH_CMD_GET_OUTPUTS) return 2; \
		return 0; \
	}
// Passing nullptr as the name exercises the fallback name "MODULE".
NAMED_HANDLER(fm_handler, "FM")
NAMED_HANDLER(osc1_handler, "Osc1")
NAMED_HANDLER(nameless_handler, nullptr)

int64_t mutex_handler(int, tsynth_event* ev, tsynth_net*)
{
	// Asks for a module mutex and reports every render as written, so the busy-mutex test can tell
	// a real render from the network's silent fallback.
	switch (ev->command) {
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_MUTEX;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_RENDER: return TSYNTH_RENDER_WRITTEN;
	default: return 0;
	}
}

// Each test gets a fresh 44100 Hz network and must leave omem's in-use total where it found it.
struct NetTest : testing::Test
{
	tsynth_net* net = nullptr;
	uint64_t mem_start = 0;
	void SetUp() override
	{
		omem_global_init();
		// Baseline taken after init, so TearDown can compare the blocks in use once the network is
		// closed.
		mem_start = omem_get_in_use();
		g_calls.clear();
		// Reset because one test sets it to 1, and a leftover value would change how the handler
		// answers commands above 9.
		g_answer = 0;
		net = harness_net_new(44100);
		ASSERT_NE(net, nullptr);
	}
	void TearDown() override
	{
		// Closing first is needed: blocks the network still held would show up as a leak in the
		// check below.
		if (net) tsynth_close(net);
		EXPECT_EQ(omem_get_in_use(), mem_start) << "network blocks leaked";
		omem_global_deinit();
	}
	int add(tsynth_handler h, const char* name = nullptr, uint32_t flags = 0)
	{
		// -1 asks for the first free slot; 125 is the tempo the tick-size check assumes.
		return tsynth_add_module(-1, h, name, flags, 0, 0, 0, 125, 6, net);
	}
	// Commands recorded for one module number, in arrival order.
	std::vector<uint32_t> commands_to(int mod)
	{
		std::vector<uint32_t> r;
		for (auto& c : g_calls)
			if (c.mod == mod) r.push_back(c.cmd);
		return r;
	}
};
}

TEST_F(NetTest, NewNetworkHoldsOnlyOutput)
{
	// The slot array starts with four entries, of which only slot 0, the output, is in use.
	EXPECT_EQ(net->mods_num, 4u);
	// 882 frames is 44100 / 50; the loop below checks the same rate / 50 rule at other rates.
	EXPECT_EQ(net->max_buf_size, 882);
	EXPECT_EQ(net->global_volume, 80);
	// No module is chosen for the FFT yet; the buffer exists here, while the networks made with
	// the no-visual flag below have none.
	EXPECT_EQ(net->fft_mod, -1);
	EXPECT_EQ(net->fft_size, 1024);
	ASSERT_NE(net->fft_buf, nullptr);
	const tsynth_module& out = net->mods[0];
	EXPECT_STREQ(out.name, "Output");
	// The output reads inputs but owns no output buffers: both input channels are allocated while
	// channel 0 out is null.
	EXPECT_EQ(out.flags & (TSYNTH_FLAG_USED | TSYNTH_FLAG_INITIALISED | TSYNTH_FLAG_NO_OUTPUT_BUFFERS),
		TSYNTH_FLAG_USED | TSYNTH_FLAG_INITIALISED | TSYNTH_FLAG_NO_OUTPUT_BUFFERS);
	EXPECT_EQ(out.input_num, 2);
	EXPECT_EQ(out.output_num, 2);
	EXPECT_NE(out.channels_in[0], nullptr);
	EXPECT_NE(out.channels_in[1], nullptr);
	EXPECT_EQ(out.channels_out[0], nullptr);
	// The empty count of input 0 starts at the full 882 frames.
	EXPECT_EQ(out.in_empty[0], 882);
	for (uint32_t i = 1; i < net->mods_num; i++) EXPECT_FALSE(net->mods[i].flags & TSYNTH_FLAG_USED);

	struct
	{
		int rate;
		int frames;
	} rates[] = { { 44100, 882 }, { 48000, 960 }, { 22050, 441 }, { 96000, 1920 } };
	for (auto& r : rates) {
		// With TSYNTH_NET_FLAG_NO_VISUAL neither the FFT buffer nor the output's scope buffers are
		// made.
		tsynth_net* n = harness_net_new(r.rate, TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->max_buf_size, r.frames) << r.rate;
		EXPECT_EQ(n->fft_buf, nullptr);
		EXPECT_EQ(n->mods[0].scope[0], nullptr);
		tsynth_close(n);
	}
}

TEST_F(NetTest, CreationAsksTheHandlerInContractOrder)
{
	int m = add(recording_handler);
	ASSERT_EQ(m, 1);
	// The command values creation must send, in this exact order.
	std::vector<uint32_t> want = { 7, 8, 4, 2, 1, 9, 5, 6, 30 };
	EXPECT_EQ(commands_to(m), want);
	for (size_t i = 0; i < g_calls.size(); i++) {
		EXPECT_EQ(g_calls[i].mod, m) << "type queries at creation use the new module number";
		// The first five calls (7, 8, 4, 2, 1) come before the data block exists; the last four
		// see it.
		EXPECT_EQ(g_calls[i].had_data, i >= 5) << "no data block before command 9, command " << g_calls[i].cmd;
	}
	const tsynth_module& mod = net->mods[m];
	EXPECT_STREQ(mod.name, "Rec");
	// The colour string "#1a2B3c" is parsed regardless of letter case into three bytes.
	EXPECT_EQ(mod.color[0], 0x1A);
	EXPECT_EQ(mod.color[1], 0x2B);
	EXPECT_EQ(mod.color[2], 0x3C);
	EXPECT_EQ(mod.scale, 256);
	EXPECT_EQ(mod.visualizer_pars, 0xC0101);
	EXPECT_EQ(mod.input_num, 1);
	EXPECT_EQ(mod.output_num, 2);
	// Buffers for the larger channel count, on both sides.
	for (int ch = 0; ch < 2; ch++) {
		EXPECT_NE(mod.channels_in[ch], nullptr);
		EXPECT_NE(mod.channels_out[ch], nullptr);
		EXPECT_NE(mod.scope[ch], nullptr);
	}
	// No MIDI output is chosen at creation, and note ids start at -1 up to the last of the 16
	// entries.
	EXPECT_EQ(mod.midi_out, -1);
	// The tick check after this expects 44100 * 60 / (125 * 24) = 882 frames per tick, times 256,
	// which is 225792.
	EXPECT_EQ(mod.midi_out_note_id[15], -1);
	// 44100 Hz at 125 BPM: frames per tick x 256.
	EXPECT_EQ(g_tick_size, 44100u * 60 * 256 / 125 / 24);

	// A colourless type is white; the empty handler answers type queries for -1.
	int e = add(nullptr);
	// With no handler the module uses the empty handler, which gives no colour, so white is
	// stored.
	EXPECT_EQ(net->mods[e].color[0], 0xFF);
	// The output counts as the first module of the empty handler's type, so this one is numbered
	// 2.
	EXPECT_STREQ(net->mods[e].name, "MODULE2");   // Output's type is the empty handler too
	tsynth_event q;
	memset(&q, 0, sizeof(q));
	q.command = TSYNTH_CMD_GET_INPUTS;
	// Type queries pass -1 and a null network; the empty handler reports 2 inputs and the bypass
	// handler reports itself as an effect.
	EXPECT_EQ(tsynth_empty_handler(-1, &q, nullptr), 2);
	q.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_bypass_handler(-1, &q, nullptr), TSYNTH_FLAG_EFFECT);
}

TEST_F(NetTest, NamesCountPastEveryModuleOfTheirType)
{
	// The first of a type takes the bare name, and later ones append a number.
	int a = add(fm_handler), b = add(fm_handler), c = add(fm_handler);
	EXPECT_STREQ(net->mods[a].name, "FM");
	EXPECT_STREQ(net->mods[b].name, "FM2");
	EXPECT_STREQ(net->mods[c].name, "FM3");
	// Removing FM2 frees its slot but not its name: the next module reuses the slot yet is named
	// FM4.
	tsynth_remove_module(b, net);
	int d = add(fm_handler);
	EXPECT_EQ(d, b) << "the freed slot is reused";
	EXPECT_STREQ(net->mods[d].name, "FM4");

	int o1 = add(osc1_handler), o2 = add(osc1_handler);
	EXPECT_STREQ(net->mods[o1].name, "Osc1");
	// A type name that ends in a digit gets an underscore before the number, so Osc1 becomes
	// Osc1_2.
	EXPECT_STREQ(net->mods[o2].name, "Osc1_2");
	EXPECT_STREQ(net->mods[add(nameless_handler)].name, "MODULE");

	struct
	{
		const char* given;
		const char* stored;
	} names[] = {
		{ "Lead", "Lead" },
		{ "", "" },
		{ "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz012345" },
		// 31 ASCII bytes and a two-byte character: cut before the character.
		{ "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" },
		{ "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82" },
	};
	for (auto& n : names) {
		// Names keep at most 32 bytes: the 36-byte name keeps its first 32. The two-byte character
		// case has 33 bytes, and cutting at 32 would split the character, so 31 are kept. The
		// 12-byte multi-byte name fits whole.
		int m = add(fm_handler, n.given);
		ASSERT_GT(m, 0);
		EXPECT_STREQ(net->mods[m].name, n.stored) << n.given;
		// Renaming applies the same cut as naming at creation.
		tsynth_rename(m, n.given, net);
		EXPECT_STREQ(net->mods[m].name, n.stored) << n.given;
	}
}

// A module that came with a name of its own (from a project, a template or
// a preview) counts among its type: the first unnamed one after it is the
// second of the type.
TEST_F(NetTest, ModulesNamedByTheirFileCountForTheNextNumber)
{
	// A given name is kept as it is and still counts as an FM module, so the next unnamed FM is
	// FM2.
	EXPECT_STREQ(net->mods[add(fm_handler, "Keys1")].name, "Keys1");
	EXPECT_STREQ(net->mods[add(fm_handler)].name, "FM2");
	EXPECT_STREQ(net->mods[add(osc1_handler)].name, "Osc1") << "the first of a type has no number";
}

TEST_F(NetTest, ExplicitSlotsAreRefusedWhenUsedAndGrowTheArray)
{
	// Slot 0 is already the output, so asking for it fails with -1.
	EXPECT_EQ(tsynth_add_module(0, fm_handler, nullptr, 0, 0, 0, 0, 125, 6, net), -1);
	// An explicit slot past the end grows the array in steps of four, here to at least 10 entries.
	EXPECT_EQ(tsynth_add_module(9, fm_handler, nullptr, 0, 0, 0, 0, 125, 6, net), 9);
	EXPECT_GE(net->mods_num, 10u);
	EXPECT_EQ(net->mods_num % 4, 0u);
	EXPECT_EQ(tsynth_add_module(9, fm_handler, nullptr, 0, 0, 0, 0, 125, 6, net), -1);
	// An index too large to grow to is refused rather than allocated.
	EXPECT_EQ(tsynth_add_module(1 << 30, fm_handler, nullptr, 0, 0, 0, 0, 125, 6, net), -1);
	EXPECT_EQ(add(fm_handler), 1) << "-1 still takes the first free slot";

	tsynth_remove_module(9, net);
	// Trimming drops the free slots at the end: with 9 removed, slot 1 is the last used, so two
	// remain.
	tsynth_trim_module_slots(net);
	EXPECT_EQ(net->mods_num, 2u);
	tsynth_remove_module(1, net);
	tsynth_trim_module_slots(net);
	EXPECT_EQ(net->mods_num, 1u) << "slot 0 stays";
}

TEST_F(NetTest, LinksToggleAndTellBothModules)
{
	int a = add(recording_handler), b = add(recording_handler);
	g_calls.clear();
	// make_link(destination, source) toggles: it returns 0 when it adds the link and 1 when it
	// removes it below, and each end is told once.
	EXPECT_EQ(tsynth_make_link(b, a, net), 0);
	EXPECT_EQ(tsynth_check_link(a, b, net), 2) << "a is an input of b";
	EXPECT_EQ(tsynth_check_link(b, a, net), 1) << "b is an output of a";
	EXPECT_EQ(commands_to(b), std::vector<uint32_t>{ TSYNTH_CMD_INPUTS_CHANGED });
	EXPECT_EQ(commands_to(a), std::vector<uint32_t>{ TSYNTH_CMD_OUTPUTS_CHANGED });

	g_calls.clear();
	EXPECT_EQ(tsynth_make_link(b, a, net), 1);
	EXPECT_EQ(tsynth_check_link(a, b, net), 0);
	EXPECT_EQ(tsynth_check_link(b, a, net), 0);
	EXPECT_EQ(commands_to(b), std::vector<uint32_t>{ TSYNTH_CMD_INPUTS_CHANGED });
	EXPECT_EQ(commands_to(a), std::vector<uint32_t>{ TSYNTH_CMD_OUTPUTS_CHANGED });
	// The list keeps both places after unlinking; the freed place holds -1.
	EXPECT_EQ(net->mods[b].input_links_num, 2) << "lists never shrink";
	EXPECT_EQ(net->mods[b].input_links[0], -1);

	// Numbers from files: out of range or unused do nothing.
	EXPECT_EQ(tsynth_make_link(b, 77, net), 0);
	// Out-of-range, negative or unused module numbers report no link and change nothing, and
	// add_link refuses them with -1.
	EXPECT_EQ(tsynth_check_link(77, b, net), 0);
	EXPECT_EQ(tsynth_check_link(a, 77, net), 0);
	EXPECT_EQ(tsynth_check_link(a, -5, net), 0);
	EXPECT_EQ(tsynth_remove_link(-1, 1000, net), 0);
	EXPECT_EQ(tsynth_add_link(1, 1000, a, -1, net), -1);
	// A place index of 1 << 30 is refused instead of growing the list to it.
	EXPECT_EQ(tsynth_add_link(1, b, a, 1 << 30, net), -1);
}

TEST_F(NetTest, LinkListsFillEmptyPlacesAndGrowByTwo)
{
	int m[6];
	for (int& x : m) x = add(fm_handler);
	int dst = m[0];
	struct
	{
		int src;
		int slot;
		std::vector<int32_t> after;
	} steps[] = {
		{ m[1], -1, { m[1], -1 } },
		{ m[2], -1, { m[1], m[2] } },
		{ m[3], -1, { m[1], m[2], m[3], -1 } },
		{ m[4], 6, { m[1], m[2], m[3], -1, -1, -1, m[4], -1 } },
		{ m[5], 3, { m[1], m[2], m[3], m[5], -1, -1, m[4], -1 } },
	};
	// Lists grow two places at a time; asking for place 6 grows the list to 8, and asking for
	// place 3 fills a hole that is already there.
	for (auto& s : steps) {
		tsynth_make_link_with_slots(dst, s.src, s.slot, -1, net);
		const tsynth_module& d = net->mods[dst];
		EXPECT_EQ(std::vector<int32_t>(d.input_links, d.input_links + d.input_links_num), s.after) << s.src;
		EXPECT_EQ(tsynth_check_link(dst, s.src, net), 1);
	}
	// Unlinking leaves a hole that the next link fills.
	tsynth_remove_link(dst, m[2], net);
	int extra = add(fm_handler);
	// The hole at place 1 left by m[2] is the first free place, so extra lands there.
	tsynth_make_link(dst, extra, net);
	EXPECT_EQ(net->mods[dst].input_links[1], extra);
	// A link put at a place another module holds keeps that one: both modules
	// must still agree about every link.
	tsynth_add_link(1, dst, m[2], 0, net);
	tsynth_add_link(0, m[2], dst, -1, net);
	EXPECT_EQ(net->mods[dst].input_links[0], m[2]);
	EXPECT_EQ(tsynth_check_link(m[1], dst, net), 2) << "the module that held the place is still an input";
	EXPECT_EQ(tsynth_check_link(dst, m[1], net), 1);
	EXPECT_EQ(tsynth_check_link(m[2], dst, net), 2);
	EXPECT_EQ(net->mods[dst].input_links[4], m[1]) << "moved to the first free place";
	// A module already in the list is not added twice and nobody is told.
	g_calls.clear();
	// extra is already at place 1, so the call returns 0 and the list keeps its eight places.
	EXPECT_EQ(tsynth_add_link(1, dst, extra, -1, net), 0);
	EXPECT_EQ(net->mods[dst].input_links_num, 8);
}

TEST_F(NetTest, RemovingAModuleUnlinksItEverywhere)
{
	// A chain src to mid to dst.
	int src = add(recording_handler), mid = add(recording_handler), dst = add(recording_handler);
	tsynth_make_link(mid, src, net);
	tsynth_make_link(dst, mid, net);
	g_calls.clear();
	// Removing mid clears its place in both neighbours' lists and tells each neighbour once.
	tsynth_remove_module(mid, net);
	EXPECT_FALSE(net->mods[mid].flags & TSYNTH_FLAG_USED);
	EXPECT_EQ(net->mods[src].output_links[0], -1);
	EXPECT_EQ(net->mods[dst].input_links[0], -1);
	EXPECT_EQ(commands_to(src), std::vector<uint32_t>{ TSYNTH_CMD_OUTPUTS_CHANGED });
	EXPECT_EQ(commands_to(dst), std::vector<uint32_t>{ TSYNTH_CMD_INPUTS_CHANGED });
	// Its data is gone after its close: nothing reaches it afterwards.
	EXPECT_EQ(commands_to(mid), std::vector<uint32_t>{ TSYNTH_CMD_CLOSE });
	// Removing the now-free slot a second time fails with -1.
	EXPECT_EQ(tsynth_remove_module(mid, net), -1);
	EXPECT_EQ(tsynth_check_link(src, mid, net), 0);
}

TEST_F(NetTest, DefaultActionsApplyWhenTheHandlerAnswersZero)
{
	int m = add(recording_handler);
	tsynth_module* mod = &net->mods[m];
	// Controller values live in the module's data block, which the recording handler sized at 64
	// bytes, room for two int32 values.
	int32_t* values = (int32_t*)mod->data;
	tsynth_ctl ctls[2];
	memset(ctls, 0, sizeof(ctls));
	ctls[0] = { "Scaled", "", 0, 256, 0, &values[0], 0, 256, 0, TSYNTH_CTL_SCALED, 0, 0, 0, 0 };
	ctls[1] = { "Direct", "a;b;c;d", 0, 3, 0, &values[1], 0, 3, 0, TSYNTH_CTL_DIRECT, 0, 0, 0, 0 };
	// TearDown's leak check counts this block, so the test expects the network to release it with
	// the module.
	mod->ctls = (tsynth_ctl*)omem_new(sizeof(ctls), "test");
	memcpy(mod->ctls, ctls, sizeof(ctls));
	mod->ctls_num = 2;

	struct
	{
		int ctl;
		int val;
		int32_t stored;
	} ctl_cases[] = { { 0, 16384, 128 }, { 0, 32768, 256 }, { 0, 40000, 256 }, { 0, 1, 0 }, { 1, 2, 2 }, { 1, 7, 3 } };
	// A scaled controller maps 0..32768 onto its range, so 16384 * 256 / 32768 = 128, 1 rounds
	// down to 0 and 40000 clamps to 256. A direct controller stores the value clamped to its
	// maximum, so 7 becomes 3. Each set counts as one change.
	for (auto& c : ctl_cases) {
		uint32_t before = net->change_counter;
		tsynth_set_ctl(m, c.ctl, c.val, net);
		EXPECT_EQ(values[c.ctl], c.stored) << c.ctl << " " << c.val;
		EXPECT_EQ(net->change_counter, before + 1);
	}
	tsynth_set_ctl(m, 5, 100, net);   // beyond the controllers: reaches only the handler

	g_answer = 1;   // handled: nothing stored, but the change still counts
	uint32_t before = net->change_counter;
	tsynth_set_ctl(m, 0, 0, net);
	EXPECT_EQ(values[0], 0) << "last stored value was 0 from the 1 case";
	tsynth_set_ctl(m, 0, 32768, net);
	EXPECT_EQ(values[0], 0);
	EXPECT_EQ(net->change_counter, before + 2);
	g_answer = 0;

	tsynth_event ev;
	// Zeroes the event so that only the fields each case fills are set, then passes it to
	// tsynth_handle_event and returns its answer.
	auto send = [&](uint32_t cmd, auto fill) {
		memset(&ev, 0, sizeof(ev));
		ev.command = cmd;
		fill(ev);
		return tsynth_handle_event(m, &ev, net);
	};
	// Mute and bypass set both the module flags and the matching render-state bits.
	send(TSYNTH_CMD_SET_FLAGS, [](tsynth_event& e) { e.msb = TSYNTH_MSB_MUTE | TSYNTH_MSB_BYPASS; });
	EXPECT_EQ(mod->flags & (TSYNTH_FLAG_MUTE | TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS), TSYNTH_FLAG_MUTE | TSYNTH_FLAG_BYPASS);
	EXPECT_EQ(mod->render_state & (TSYNTH_RS_SILENCED | TSYNTH_RS_BYPASSED), TSYNTH_RS_SILENCED | TSYNTH_RS_BYPASSED);
	send(TSYNTH_CMD_SET_FLAGS, [](tsynth_event& e) { e.msb = TSYNTH_MSB_SOLO; });
	EXPECT_TRUE(mod->flags & TSYNTH_FLAG_SOLO);
	// Clearing removes all three flags and both render-state bits in one command.
	send(TSYNTH_CMD_CLEAR_FLAGS, [](tsynth_event& e) { e.msb = TSYNTH_MSB_MUTE | TSYNTH_MSB_SOLO | TSYNTH_MSB_BYPASS; });
	EXPECT_EQ(mod->flags & (TSYNTH_FLAG_MUTE | TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS), 0u);
	EXPECT_EQ(mod->render_state & (TSYNTH_RS_SILENCED | TSYNTH_RS_BYPASSED), 0);

	uint16_t draws = mod->draw_counter;
	// A finetune of -512 is not stored while relative note 12 is, and the next call shows the
	// reverse, so each field is checked on its own; the change also raises draw_counter.
	send(TSYNTH_CMD_SET_TUNE, [](tsynth_event& e) {
		e.finetune = -512;
		e.relative_note = 12;
	});
	EXPECT_EQ(mod->finetune, 0);
	EXPECT_EQ(mod->relative_note, 12);
	EXPECT_EQ(mod->draw_counter, draws + 1);
	send(TSYNTH_CMD_SET_TUNE, [](tsynth_event& e) {
		e.finetune = 16;
		e.relative_note = -300;
	});
	EXPECT_EQ(mod->finetune, 16);
	EXPECT_EQ(mod->relative_note, 12);

	// Sets midi_out_msb for one slot kind through TSYNTH_CMD_SET_SLOT.
	auto bind = [&](int kind, int ctl) {
		send(TSYNTH_CMD_SET_SLOT, [&](tsynth_event& e) {
			e.slot_kind = (uint8_t)kind;
			e.slot_ctl = (uint8_t)ctl;
		});
	};
	bind(0, 5);
	bind(2, 5);
	EXPECT_EQ(mod->midi_out_msb[0], 0);
	EXPECT_EQ(mod->midi_out_msb[2], 5);
	// Binding kind 2 sets the active flag; kind 3 is refused and leaves the entries as they were,
	// and setting kind 2 back to 0 clears the flag.
	EXPECT_EQ(mod->midi_out_msb_active, 1);
	bind(3, 9);   // no such kind
	EXPECT_EQ(mod->midi_out_msb[2], 5);
	bind(2, 0);
	EXPECT_EQ(mod->midi_out_msb_active, 0);

	// Which commands count as changes.
	for (uint32_t cmd = 0; cmd <= 38; cmd++) {
		// Close is skipped because nothing may reach a module after it, as the removal test shows.
		if (cmd == TSYNTH_CMD_RENDER || cmd == TSYNTH_CMD_CLOSE) continue;
		uint32_t c0 = net->change_counter;
		tsynth_do_command(m, cmd, net);
		// Only these seven command numbers raise change_counter when sent with no event data; all
		// other numbers from 0 to 38 leave it alone.
		bool counts = cmd == 23 || cmd == 24 || cmd == 26 || cmd == 27 || cmd == 29 || cmd == 37 || cmd == 38;
		EXPECT_EQ(net->change_counter - c0, counts ? 1u : 0u) << cmd;
	}
}

TEST_F(NetTest, QueueGrowsDropsBadTargetsAndClears)
{
	int m[3];
	for (int& x : m) x = add(fm_handler);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	// 300 notes are dealt round-robin to the three modules, so event i goes to m[i % 3] and each
	// module gets 100.
	for (int i = 0; i < 300; i++) {
		ev.id = i;
		EXPECT_EQ(tsynth_add_event(m[i % 3], &ev, net), 0);
	}
	EXPECT_EQ(net->events_num, 300);
	// After 300 additions the queue has room for 512.
	EXPECT_EQ(net->events_cap, 512);
	EXPECT_EQ(net->mods[m[0]].events_num, 100);
	for (int k = 0; k < 3; k++) {
		const tsynth_module& mod = net->mods[m[k]];
		// Each module's list holds indexes into net->events in arrival order: for module k, the
		// i-th is event 3 * i + k.
		for (int i = 0; i < mod.events_num; i++) EXPECT_EQ(net->events[mod.events[i]].id, 3 * i + k);
	}
	// Bad targets: beyond the slots, a free slot, negative.
	EXPECT_EQ(tsynth_add_event(7, &ev, net), -1);
	// mods_num is one past the last valid index, so it is refused as well.
	EXPECT_EQ(tsynth_add_event((int)net->mods_num, &ev, net), -1);
	EXPECT_EQ(tsynth_add_event(-1, &ev, net), -1);
	EXPECT_EQ(net->events_num, 300);

	// An event taken from the queue itself survives the queue's growth.
	for (int i = 300; i < 512; i++) tsynth_add_event(m[0], &ev, net);
	// 300 + 212 = 512 events fill the queue, so the next add must grow it while its source still
	// points into the old array.
	net->events[5].id = 4242;
	EXPECT_EQ(tsynth_add_event(m[1], &net->events[5], net), 0);
	// The copy lands at index 512 and keeps the id written into the source before growth.
	EXPECT_EQ(net->events[512].id, 4242);

	// Clearing empties the queue and also every module's own list of indexes.
	tsynth_clear_events(net);
	EXPECT_EQ(net->events_num, 0);
	for (int k = 0; k < 3; k++) EXPECT_EQ(net->mods[m[k]].events_num, 0);
}

TEST_F(NetTest, EventsToOutputsFollowTheLinksWithEachReceiversTuning)
{
	int src = add(fm_handler), a = add(fm_handler), b = add(fm_handler);
	tsynth_make_link(a, src, net);
	tsynth_make_link(b, src, net);
	tsynth_make_link(a, b, net);   // not an output of src
	// These shift what a receives by 12 notes of 256 and a finetune of 16: 7680 - 16 - 3072 =
	// 4592.
	net->mods[a].finetune = 16;
	net->mods[a].relative_note = 12;
	// The removal leaves -1 in src's output list, which sending to the outputs must step over.
	tsynth_remove_module(b, net);   // leaves a hole in src's output list
	int c = add(fm_handler);
	tsynth_make_link(c, src, net);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	// Each linked output gets its own copy of the note, with pitch 7680 adjusted by that
	// receiver's tuning; c has none, so it keeps 7680.
	tsynth_add_note_to_outputs(&net->mods[src], &ev, net, 7680);
	ASSERT_EQ(net->mods[a].events_num, 1);
	EXPECT_EQ(net->events[net->mods[a].events[0]].pitch, 7680 - 16 - 3072);
	ASSERT_EQ(net->mods[c].events_num, 1);
	EXPECT_EQ(net->events[net->mods[c].events[0]].pitch, 7680);
	EXPECT_EQ(net->events_num, 2);
	// Sending the event unchanged adds one more event each for a and c.
	tsynth_add_event_to_outputs(&net->mods[src], &ev, net);
	EXPECT_EQ(net->events_num, 4);
}

TEST_F(NetTest, ImmediateRenderOfABusyModuleReturnsAtOnceSilent)
{
	// mutex_handler sets TSYNTH_FLAG_MUTEX, so this module has a mutex to fetch.
	int m = add(mutex_handler);
	omutex* mx = tsynth_get_module_mutex(m, net);
	ASSERT_NE(mx, nullptr);
	EXPECT_EQ(tsynth_get_module_mutex(0, net), nullptr);   // no mutex: logged
	EXPECT_EQ(tsynth_get_module_mutex(99, net), nullptr);
	// Sets the render piece to 882 frames, the length the silent fallback below clears.
	tsynth_set_render_piece(882, 0, nullptr, 0, 0, net);
	tsynth_module* mod = &net->mods[m];
	// Channel 0 is filled with a nonzero signal and marked as written, so the fallback's clearing
	// can be seen.
	for (int i = 0; i < 882; i++) mod->channels_out[0][i] = 1.0f;
	mod->out_empty[0] = 0;

	std::atomic<int> state{ 0 };
	// The holder keeps the module mutex locked until the main thread sets state to 2.
	std::thread holder([&] {
		omutex_lock(mx);
		state = 1;
		while (state != 2) std::this_thread::yield();
		omutex_unlock(mx);
	});
	while (state != 1) std::this_thread::yield();
	// With the mutex held elsewhere, render returns 0 at once, zeroes the 882 frames and marks
	// them empty instead of waiting.
	EXPECT_EQ(tsynth_do_command(m, TSYNTH_CMD_RENDER, net), 0);
	EXPECT_EQ(mod->out_empty[0], 882);
	for (int i = 0; i < 882; i++) ASSERT_EQ(mod->channels_out[0][i], 0.0f);
	state = 2;
	holder.join();
	// After release the handler runs, and its written answer marks channel 0 as not empty.
	EXPECT_EQ(tsynth_do_command(m, TSYNTH_CMD_RENDER, net), TSYNTH_RENDER_WRITTEN);
	EXPECT_EQ(mod->out_empty[0], 0);
}

TEST_F(NetTest, LoweringAChannelCountSilencesTheChannel)
{
	int m = add(fm_handler);
	tsynth_module* mod = &net->mods[m];
	mod->channels_out[1][10] = 0.5f;
	mod->out_empty[1] = 0;
	// Lowering to one output zeroes channel 1 and marks all 882 of its frames empty.
	tsynth_set_number_of_outputs(1, m, net);
	EXPECT_EQ(tsynth_get_number_of_outputs(m, net), 1);
	EXPECT_EQ(mod->channels_out[1][10], 0.0f);
	EXPECT_EQ(mod->out_empty[1], 882);
	mod->channels_out[1][10] = 0.25f;   // raising the count back does not touch the buffer
	tsynth_set_number_of_outputs(2, m, net);
	EXPECT_EQ(mod->channels_out[1][10], 0.25f);
	// A count above the two buffers the module has is refused, so the count stays 2.
	tsynth_set_number_of_outputs(7, m, net);
	EXPECT_EQ(tsynth_get_number_of_outputs(m, net), 2);
	// Module 99 does not exist: the getter answers 0 and the setter -1.
	EXPECT_EQ(tsynth_get_number_of_inputs(99, net), 0);
	EXPECT_EQ(tsynth_set_number_of_inputs(1, 99, net), -1);
}

TEST_F(NetTest, HundredModulesWithLinksAndEventsLeaveNothingBehind)
{
	std::vector<int> mods;
	for (int i = 0; i < 100; i++) {
		// Handlers rotate among three kinds, one of them the mutex handler.
		tsynth_handler h = i % 3 == 0 ? harness_sine_handler : i % 3 == 1 ? harness_copy_handler : mutex_handler;
		int m = add(h);
		ASSERT_GT(m, 0);
		mods.push_back(m);
		// Links each module after the previous one, and every seventh into the output in slot 0.
		if (i > 0) tsynth_make_link(m, mods[i - 1], net);
		if (i % 7 == 0) tsynth_make_link(0, m, net);
	}
	// Closing the chain into a cycle checks that rendering still finishes.
	tsynth_make_link(mods[0], mods[99], net);   // a cycle through everything
	for (int piece = 0; piece < 3; piece++) {
		tsynth_clear_events(net);
		for (int m : mods) {
			// Note offsets stay inside the 882-frame piece: for module 1 the note starts at 37 and
			// ends at 881 - 11 = 870.
			harness_note_on(net, m, m, 60, 256, (m * 37) % 882);
			harness_note_off(net, m, m + 1, 881 - (m * 11) % 882);
		}
		tsynth_set_render_piece(882, 0, nullptr, 0, 0, net);
		// Three pieces render in turn, and the queue is cleared before each so events do not pile
		// up.
		tsynth_render_all(net);
	}
	// Removing every second module breaks the chain and the cycle before tsynth_clear empties the
	// rest.
	for (int i = 0; i < 100; i += 2) tsynth_remove_module(mods[i], net);
	tsynth_clear(net);
	// tsynth_clear keeps the output in use, and new modules can still be added afterwards.
	EXPECT_TRUE(net->mods[0].flags & TSYNTH_FLAG_USED);
	for (int i = 0; i < 10; i++) add(harness_sine_handler);
	// TearDown closes the network and checks the memory totals.
}

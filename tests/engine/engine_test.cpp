// Song engine lifecycle: the global tables, creation defaults and flags, the
// host callback around creation and close, profile keys, module type lookup and
// the mute/solo/bypass change.
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/oring.h"
#include "base/osymtab.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

// The framework is a member declared before the engine. It is therefore set up before
// kalder_engine_init runs and torn down only after kalder_engine_close.
struct engine_scope
{
	framework_scope fw;
	kalder_engine e;
	engine_scope(uint32_t flags = 0) { kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &e); }
	~engine_scope() { kalder_engine_close(&e); }
};

std::vector<std::pair<int, bool>> g_cb;   // code, engine argument given

// This host callback checks that it gets back the user data given at init. It logs each code
// together with whether an engine pointer came along.
int record_cb(int code, void* data, kalder_engine* engine)
{
	EXPECT_EQ(data, (void*)&g_cb);
	g_cb.push_back({ code, engine != nullptr });
	return 0;
}

// Asks a module type handler for its name with module number -1 and a null net. The name pointer
// comes back in the integer result.
const char* type_name(tsynth_handler h)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_NAME;
	return (const char*)(intptr_t)h(-1, &ev, nullptr);
}

}

TEST(EngineGlobalTest, BlockIdsAreCaseSensitiveAndInFileOrder)
{
	framework_scope fw;   // runs the application's global init
	ASSERT_NE(kalder_block_ids, nullptr);
	const struct
	{
		const char* id;
		int num;
	} cases[] = { { "BVER", 0 }, { "VERS", 1 }, { "BPM ", 3 }, { "PDTA", 22 }, { "PEND", 36 }, { "SFFF", 37 },
		{ "SLNK", 53 }, { "SLnK", 54 }, { "SEND", 62 }, { "SLNk", 63 }, { "SLnk", 64 }, { "FLGS", 65 },
		{ "STMT", 66 }, { "JAMD", 67 }, { "slnk", 68 }, { "ABCD", 68 }, { "BPM", 68 } };
	// Lookup is exact: SLNK, SLnK, SLNk and SLnk are four different blocks. slnk, ABCD and a
	// three-letter BPM without its trailing space fall back to 68, the default given as the second
	// argument.
	for (const auto& c : cases) EXPECT_EQ(osymtab_iget(c.id, 68, kalder_block_ids), c.num) << c.id;
	// Initialising again (a restart) keeps one table.
	EXPECT_EQ(kalder_global_init(), 0);
	EXPECT_EQ(osymtab_iget("SLnk", 68, kalder_block_ids), 64);
}

TEST(EngineGlobalTest, ModuleTypeTableAndLookup)
{
	engine_scope s;
	for (int i = 0; i < KALDER_MODULE_TYPES; i++) {
		// Slots 0, 11 and 31 are empty and split the table into groups; every other slot holds a
		// handler.
		if (i == 0 || i == 11 || i == 31) EXPECT_EQ(kalder_module_types[i], nullptr) << i;
		else ASSERT_NE(kalder_module_types[i], nullptr) << i;
	}
	// Each slot answers with the name the menu order gives it.
	const char* const names[KALDER_MODULE_TYPES] = {
		nullptr,
		"Analog generator", "DrumSynth", "FM", "RUR", "Generator", "Input", "Kicker", "Vorbis player", "Sampler",
		"SpectraVoice",
		nullptr,
		"Amplifier", "Compressor", "DC Blocker", "Delay", "Distortion", "Echo", "EQ", "FFT", "Filter", "Filter Pro",
		"Flanger", "LFO", "Loop", "Modulator", "Pitch shifter", "Reverb", "Vocal filter", "Vibrato", "WaveShaper",
		nullptr,
		"ADSR", "Ctl2Note", "Feedback", "Glide", "GPIO", "MetaModule", "MultiCtl", "MultiSynth", "Pitch2Ctl",
		"Pitch Detector", "Sound2Ctl", "Velocity2Ctl",
	};
	for (int i = 0; i < KALDER_MODULE_TYPES; i++) {
		if (names[i]) {
			EXPECT_STREQ(type_name(kalder_module_types[i]), names[i]) << "slot " << i;
		}
	}

	// Lookup by name is exact and case-sensitive. A wrong-case, unknown or null name yields
	// tsynth_empty_handler, not null.
	EXPECT_EQ(kalder_find_module_handler("Reverb", &s.e), kalder_module_types[27]);
	EXPECT_EQ(kalder_find_module_handler("Pitch Detector", &s.e), kalder_module_types[41]);
	EXPECT_EQ(kalder_find_module_handler("reverb", &s.e), tsynth_empty_handler);
	EXPECT_EQ(kalder_find_module_handler("No such type", &s.e), tsynth_empty_handler);
	EXPECT_EQ(kalder_find_module_handler(nullptr, &s.e), tsynth_empty_handler);

	// The effect list: table order, only from the first two groups, no excluded bits.
	ASSERT_GT(kalder_effect_handlers_num, 0);
	int last = -1;
	for (int i = 0; i < kalder_effect_handlers_num; i++) {
		int slot = -1;
		for (int k = 0; k < KALDER_MODULE_TYPES; k++)
			if (kalder_module_types[k] == kalder_effect_handlers[i]) slot = k;
		// Each effect's slot in the type table must come after the previous one and stay below 31,
		// the separator that ends the second group.
		EXPECT_GT(slot, last);
		EXPECT_LT(slot, 31);
		last = slot;
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_GET_FLAGS;
		// The flags are read the same way as the name: module -1 and no net.
		uint32_t f = (uint32_t)kalder_effect_handlers[i](-1, &ev, nullptr);
		EXPECT_TRUE(f & TSYNTH_FLAG_EFFECT);
		EXPECT_FALSE(f & (0x8 | 0x2000 | 0x1000000));
	}
}

TEST(EngineGlobalTest, StandInModuleIsSilentAndKeepsItsTypeName)
{
	engine_scope s;
	tsynth_handler h = kalder_find_module_handler("Reverb", &s.e);
	// With a null name, the module takes its type's name.
	int m = tsynth_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, s.e.net);
	ASSERT_GT(m, 0);
	EXPECT_STREQ(s.e.net->mods[m].name, "Reverb");
	ASSERT_EQ(tsynth_make_link(0, m, s.e.net), 0);
	tsynth_set_render_piece(256, 0, nullptr, 0, 0, s.e.net);
	tsynth_render_all(s.e.net);
	// With only this module linked into Output, both of Output's input channels hold 256 zero
	// samples after a render.
	for (int ch = 0; ch < 2; ch++) {
		const float* in = s.e.net->mods[0].channels_in[ch];
		ASSERT_NE(in, nullptr);
		for (int i = 0; i < 256; i++) ASSERT_EQ(in[i], 0.0f);
	}
}

TEST(EngineTest, CreationDefaults)
{
	engine_scope s;
	kalder_engine& e = s.e;
	EXPECT_EQ(e.alive, 1);
	EXPECT_EQ(e.bpm, 125);
	EXPECT_EQ(e.speed, 6);
	EXPECT_EQ(e.tgrid, 4);
	EXPECT_EQ(e.tgrid2, 4);
	EXPECT_EQ(e.version, 0x02010002u);
	EXPECT_EQ(e.song_flags, 9u);
	EXPECT_EQ(e.freq, 44100);
	EXPECT_EQ(e.clock_piece, 50);
	EXPECT_EQ(e.loop_pat, -1);
	EXPECT_EQ(e.next_loop_pat, -1);
	EXPECT_EQ(e.last_bpm, 0);
	EXPECT_EQ(e.midi_import_speed, 3);
	EXPECT_EQ(e.selected_module, -1);
	EXPECT_EQ(e.mod_scale, 256);
	EXPECT_EQ(e.mod_zoom, 256);
	EXPECT_EQ(e.velocity_scale, 256);
	EXPECT_EQ(e.playing_pats[0], -1);
	ASSERT_NE(e.name, nullptr);
	EXPECT_TRUE(std::regex_match(e.name, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}"))) << e.name;

	ASSERT_NE(e.net, nullptr);
	EXPECT_EQ(e.net->host, &e);
	EXPECT_TRUE(tsynth_module_used(0, e.net));
	ASSERT_NE(e.user_cmds, nullptr);
	ASSERT_NE(e.ui_msgs, nullptr);
	EXPECT_EQ(e.ui_msgs->size, 8192u);
	ASSERT_NE(e.live_events, nullptr);
	EXPECT_EQ(e.live_events->last_jam_track, -1);
	EXPECT_EQ(e.live_events->velocity_scale, 128);
	ASSERT_NE(e.rec_buf, nullptr);
	EXPECT_EQ(omem_get_size(e.rec_buf), 16384u);
	EXPECT_EQ(e.undo.handler, kalder_action_handler);
	EXPECT_EQ(e.undo.user_data, &e);

	ASSERT_NE(e.pat_state, nullptr);
	EXPECT_EQ(e.pat_state_size, 64);
	// The jam state and the first and last of the 64 pattern play states all start with slide
	// speed 1024, no module on any track and no notes on.
	for (const kalder_play_state* ps : { &e.jam, &e.pat_state[0], &e.pat_state[63] }) {
		for (int t = 0; t < KALDER_MAX_TRACKS; t++) {
			EXPECT_EQ(ps->tracks[t].slide_speed, 1024);
			EXPECT_EQ(ps->track_mod[t], -1);
		}
		EXPECT_EQ(ps->notes_on, 0u);
	}
	EXPECT_EQ(e.pats, nullptr);
	EXPECT_EQ(e.proj_lines, 0);

	// No MIDI client without a sequencer: the keyboards exist with closed ports.
	ASSERT_NE(e.midi_kbd, nullptr);
	// Every keyboard starts with port -1, last_cc 255 and data_msb -1.
	for (int i = 0; i < KALDER_MIDI_KBDS; i++) {
		EXPECT_EQ(e.midi_kbd->port[i], -1);
		EXPECT_EQ(e.midi_kbd->last_cc[i], 255);
		EXPECT_EQ(e.midi_kbd->data_msb[i], -1);
	}
	EXPECT_EQ(e.midi_kbd->channel[0], 0);
	EXPECT_EQ(e.midi_kbd->sync_src, -1);
	EXPECT_EQ(e.midi_kbd->learn_cap, 0);
}

TEST(EngineTest, CreationFlags)
{
	framework_scope fw;
	const struct
	{
		uint32_t flags;
		// The expected result for each flag set: engine alive, UI message ring, live events, undo
		// record buffer, MIDI keyboards, a 64-entry play-state table, and a pattern made at
		// creation.
		bool alive, ui, live, undo, midi, states, pattern;
	} cases[] = {
		{ 0, true, true, true, true, true, true, false },
		{ KALDER_ENGINE_FLAG_NOT_ALIVE, false, true, true, true, true, true, false },
		{ KALDER_ENGINE_FLAG_NO_GUI, true, false, true, true, true, true, false },
		{ KALDER_ENGINE_FLAG_NO_LIVE, true, true, false, true, true, true, false },
		{ KALDER_ENGINE_FLAG_NO_UNDO, true, true, true, false, true, true, false },
		{ KALDER_ENGINE_FLAG_NO_MIDI, true, true, true, true, false, true, false },
		{ KALDER_ENGINE_FLAG_GROW_PLAY_STATES, true, true, true, true, true, false, false },
		{ KALDER_ENGINE_FLAG_CREATE_PATTERN, true, true, true, true, true, true, true },
		{ 0x9F8 | KALDER_ENGINE_FLAG_CREATE_PATTERN, true, false, false, false, false, true, true },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.flags);
		kalder_engine e;
		kalder_engine_init(c.flags, 48000, nullptr, nullptr, nullptr, nullptr, &e);
		EXPECT_EQ(e.alive == 1, c.alive);
		EXPECT_EQ(e.ui_msgs != nullptr, c.ui);
		EXPECT_EQ(e.live_events != nullptr, c.live);
		// Undo is observed through rec_buf, which exists only when undo is on.
		EXPECT_EQ(e.rec_buf != nullptr, c.undo);
		EXPECT_EQ(e.midi_kbd != nullptr, c.midi);
		EXPECT_EQ(e.net != nullptr, true);
		if (c.pattern) {
			// 32 lines (twice the time grids), 4 tracks, sorted once; grown play
			// states follow the one pattern.
			kalder_pattern* p = kalder_get_pattern(0, &e);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(p->lines, 32);
			EXPECT_EQ(p->channels, 4);
			EXPECT_EQ(e.proj_lines, 32);
			EXPECT_EQ(e.sorted_pats_num, 1);
			EXPECT_GE(e.pat_state_size, 1);
		} else {
			// GROW_PLAY_STATES starts with no play states at all; without it the table has 64
			// entries.
			EXPECT_EQ(e.pat_state_size, c.states ? 64 : 0);
			EXPECT_EQ(e.pat_state != nullptr, c.states);
		}
		kalder_engine_close(&e);
		EXPECT_EQ(e.net, nullptr);
	}
}

TEST(EngineTest, HostCallbackAroundCreationAndClose)
{
	framework_scope fw;
	g_cb.clear();
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, 44100, nullptr, nullptr, record_cb, &g_cb, &e);
	ASSERT_GE(g_cb.size(), 2u);
	// During init, LOCK and then UNLOCK arrive, each with a null engine argument.
	EXPECT_EQ(g_cb[0], std::make_pair(KALDER_CB_LOCK, false));
	EXPECT_EQ(g_cb[1], std::make_pair(KALDER_CB_UNLOCK, false));
	EXPECT_EQ(e.callback, record_cb);
	EXPECT_EQ(e.callback_data, (void*)&g_cb);

	g_cb.clear();
	uint64_t before_close = omem_get_in_use();
	kalder_engine_close(&e);
	EXPECT_LT(omem_get_in_use(), before_close);
	ASSERT_GE(g_cb.size(), 2u);
	// Close starts with LOCK, now passing the engine, and leaves alive at 0.
	EXPECT_EQ(g_cb.front(), std::make_pair(KALDER_CB_LOCK, true));
	EXPECT_EQ(e.alive, 0);

	// A second close takes the lock and frees nothing.
	g_cb.clear();
	uint64_t after = omem_get_in_use();
	kalder_engine_close(&e);
	EXPECT_EQ(omem_get_in_use(), after);
	ASSERT_EQ(g_cb.size(), 2u);
	EXPECT_EQ(g_cb[0].first, KALDER_CB_LOCK);
	EXPECT_EQ(g_cb[1].first, KALDER_CB_UNLOCK);
}

TEST(EngineTest, CreateAndCloseWithoutLeaks)
{
	framework_scope fw;
	// The first creation builds the process-wide effect list; measure after it.
	{
		kalder_engine warm;
		kalder_engine_init(0, 44100, nullptr, nullptr, nullptr, nullptr, &warm);
		kalder_engine_close(&warm);
	}
	uint64_t base = omem_get_in_use();
	for (int i = 0; i < 100; i++) {
		kalder_engine e;
		// The loop cycles through three setups: a pattern made at creation, the same with UI,
		// live, undo and MIDI off, and an engine that is never switched on.
		uint32_t flags = (i % 3 == 0) ? KALDER_ENGINE_FLAG_CREATE_PATTERN
			: (i % 3 == 1) ? (0x9F8u | KALDER_ENGINE_FLAG_CREATE_PATTERN)
			: KALDER_ENGINE_FLAG_NOT_ALIVE;   // never switched on: still taken apart
		kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &e);
		// A new pattern and a cloned one must also be freed by close for the count to return to
		// base.
		kalder_new_pattern(16, 8, 32, 0, (uint32_t)i, &e);
		kalder_clone_pattern(0, 64, 0, &e);
		kalder_engine_close(&e);
		// The check is exact equality, so any byte an iteration leaves allocated fails here.
		ASSERT_EQ(omem_get_in_use(), base) << "iteration " << i;
	}
}

TEST(EngineTest, ProfileKeys)
{
	framework_scope fw;
	const struct
	{
		const char* sync;   // null: absent
		int sync_src;
	} sync_cases[] = { { nullptr, -1 }, { "0", 256 }, { "1", -1 }, { "-5", -1 }, { "2", 4 }, { "3", 0 }, { "6", 3 } };
	for (const auto& c : sync_cases) {
		// The key is removed for the absent case so that a value left by the previous case does
		// not carry over.
		if (c.sync) oprofile_set_str_value("midi_sync", c.sync, nullptr);
		else oprofile_remove_key("midi_sync", nullptr);
		kalder_engine e;
		kalder_engine_init(0, 44100, nullptr, nullptr, nullptr, nullptr, &e);
		ASSERT_NE(e.midi_kbd, nullptr);
		EXPECT_EQ(e.midi_kbd->sync_src, c.sync_src) << (c.sync ? c.sync : "absent");
		kalder_engine_close(&e);
	}

	// Profile channels count from 1, and 0 means every channel. midi_kbd_ch 0 gives -1,
	// midi_kbd3_ch 16 gives index 15, and the second keyboard, left unset, defaults to index 0.
	oprofile_set_int_value("midi_kbd_ch", 0, nullptr);
	oprofile_set_int_value("midi_kbd3_ch", 16, nullptr);
	oprofile_set_str_value("midi_no_vel", "", nullptr);
	oprofile_set_int_value("midi_oct_off", -2, nullptr);
	oprofile_set_int_value("undosize", 10, nullptr);
	kalder_engine e;
	kalder_engine_init(0, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	EXPECT_EQ(e.midi_kbd->channel[0], -1);   // every channel
	EXPECT_EQ(e.midi_kbd->channel[1], 0);    // default: channel 1
	EXPECT_EQ(e.midi_kbd->channel[2], 15);
	EXPECT_EQ(e.midi_kbd->no_vel, 1);
	EXPECT_EQ(e.midi_kbd->oct_off, -2);
	// 10 KiB: the action records and the payload limit share 10240 bytes.
	EXPECT_EQ(e.undo.capacity * sizeof(undo_action) + e.undo.data_limit, 10240u);
	kalder_engine_close(&e);
}

TEST(EngineTest, Rename)
{
	engine_scope s;
	// Returns the engine's own name pointer after the copy; a null engine gives null.
	const char* n = kalder_rename(&s.e, "My song");
	ASSERT_NE(n, nullptr);
	EXPECT_STREQ(s.e.name, "My song");
	EXPECT_EQ(n, s.e.name);
	EXPECT_EQ(kalder_rename(nullptr, "x"), nullptr);
}

namespace {
std::vector<std::pair<uint32_t, int>> g_flag_events;
// Records every set-flags or clear-flags command with its msb. It answers GET_NAME, so it can be
// added without a name.
int64_t flags_handler(int, tsynth_event* ev, tsynth_net*)
{
	if (ev->command == TSYNTH_CMD_SET_FLAGS || ev->command == TSYNTH_CMD_CLEAR_FLAGS)
		g_flag_events.push_back({ ev->command, ev->msb });
	if (ev->command == TSYNTH_CMD_GET_NAME) return (int64_t)(intptr_t) "Flags";
	return 0;
}
}

TEST(EngineTest, SetModuleFlagsSendsSetThenClear)
{
	engine_scope s;
	tsynth_net* net = s.e.net;
	int m = tsynth_add_module(-1, flags_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	ASSERT_GT(m, 0);
	const struct
	{
		uint32_t from, to;
		std::vector<std::pair<uint32_t, int>> events;
	} cases[] = {
		{ 0, 0, {} },
		{ 0, TSYNTH_FLAG_MUTE, { { TSYNTH_CMD_SET_FLAGS, 1 } } },
		{ TSYNTH_FLAG_MUTE, TSYNTH_FLAG_SOLO, { { TSYNTH_CMD_SET_FLAGS, 2 }, { TSYNTH_CMD_CLEAR_FLAGS, 1 } } },
		{ TSYNTH_FLAG_SOLO, TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS | TSYNTH_FLAG_USED, { { TSYNTH_CMD_SET_FLAGS, 4 } } },
		{ TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS, 0, { { TSYNTH_CMD_CLEAR_FLAGS, 6 } } },
	};
	for (const auto& c : cases) {
		// Only mute, solo and bypass are compared, so USED in a target value is ignored.
		uint32_t bits = TSYNTH_FLAG_MUTE | TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS;
		// Puts the module in the case's starting state before the events are cleared, so only the
		// change under test is recorded.
		tsynth_change_module_flags(m, c.from, bits, net);
		g_flag_events.clear();
		// Newly set bits go out first as one SET_FLAGS, then dropped bits as one CLEAR_FLAGS. msb
		// carries the bits as 1 for mute, 2 for solo and 4 for bypass. So mute to solo sends SET 2
		// then CLEAR 1, and solo with bypass to none sends CLEAR 6.
		kalder_set_module_flags(&s.e, &net->mods[m], m, c.to);
		EXPECT_EQ(g_flag_events, c.events) << c.from << " -> " << c.to;
		EXPECT_EQ(net->mods[m].flags & bits, c.to & bits);
	}
}

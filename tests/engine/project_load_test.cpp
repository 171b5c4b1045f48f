// Project files: the round trip, the order of the blocks, unknown blocks,
// truncated and hostile files, merges and the finishing passes.
#include "project_fixture.h"
#include "base/osymtab.h"

using namespace fixture;

namespace {

// Numbers build_project hands back, so a test can find the same modules and patterns in a loaded
// copy; after a load the wide pattern sits in gap's slot, not in wide's.
struct built
{
	// Module numbers from add_module; the removed module made between hall and amp2 leaves the
	// empty slot that the round trip test checks as mods[3].
	int amp, hall, amp2;   // module numbers
	// Pattern slots; gap is removed after wide is made, so an empty slot stands before wide in the
	// saved file.
	int intro, clone, gap, wide;   // pattern slots
};

// A project that uses every kind of block: modules with controllers, bindings,
// chunks (one not saved), MIDI settings, links at a second position, an empty
// module slot; patterns with a clone, an empty slot and a wide pattern.
built build_project(kalder_engine* e)
{
	built b;
	tsynth_net* net = e->net;
	// Set so the round trip can see it come back both in e->version and in net->host_value.
	e->version = 0x02000100;
	e->bpm = 140;
	e->speed = 4;
	e->tgrid = 3;
	e->tgrid2 = 5;
	e->song_flags = 3;
	kalder_rename(e, "Round trip");
	net->global_volume = 100;
	e->mod_scale = 300;
	e->mod_zoom = 200;
	e->mod_xoff = -5;
	e->mod_yoff = 7;
	e->layers_mask = 6;
	e->cur_layer = 2;
	e->line = 12;
	e->restart_pos = 4;
	e->supertrack_mute[1] = 0x10;
	e->jump_mode = 2;
	e->flags |= KALDER_ENGINE_FLAG_SUPERTRACKS | KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN;

	// The module made without coordinates is removed at once, so the file carries a lone SEND
	// record between Hall and Amp two.
	b.amp = add_module(e, AMP_SLOT, "Amp one", 100, 200);
	b.hall = add_module(e, REVERB_SLOT, "Hall", 300, 200);
	int gone = add_module(e, AMP_SLOT, "Gone");
	b.amp2 = add_module(e, AMP_SLOT, "Amp two", 100, 400);
	tsynth_remove_module(gone, net);
	// Links to amp are made in this order so that hall is amp's first output and amp2, at the next
	// line but two, is its second; the round trip test checks output_links[1].
	tsynth_make_link(b.hall, b.amp, net);
	tsynth_make_link(0, b.hall, net);
	tsynth_make_link(0, b.amp2, net);
	tsynth_make_link(b.amp2, b.amp, net);   // amp2 stands second in amp's outputs

	// Three controller values written through their value pointers; each module with controllers
	// saves them as three CVAL blocks.
	tsynth_module* m = &net->mods[b.amp];
	*m->ctls[0].val = 777;
	*m->ctls[1].val = 2;
	*m->ctls[2].val = -50;
	tsynth_set_ctl_midi_in(b.amp, 0, 3 | (1 << 8), 7, net);
	m->finetune = -20;
	m->relative_note = 3;
	m->scale = 320;
	m->z = 2;
	m->visualizer_pars = 0x1234;
	m->color[0] = 10;
	m->color[1] = 20;
	m->color[2] = 30;
	m->midi_in_flags = 5;
	tsynth_set_midi_out_program(b.amp, 1, 5, net);
	tsynth_open_midi_out(b.amp, "Some port", 3, net);
	// Chunk 0 holds i*7 for i in 0..99, so the loaded byte 99 must read 99*7 truncated to 8 bits;
	// flags 3 and 48000 come back as CHFF and CHFR.
	uint8_t* c0 = (uint8_t*)tsynth_new_chunk(b.amp, 0, 100, 3, 48000, net);
	for (int i = 0; i < 100; i++) c0[i] = (uint8_t)(i * 7);
	// Of the three chunks only 0 and 5 are written: the writer order shows one CHNK, then CHNM and
	// CHDT for chunk 0 with CHFF and CHFR, then CHNM and CHDT for chunk 5, whose zero flags and
	// frequency add no blocks.
	tsynth_new_chunk(b.amp, 2, 10, TSYNTH_CHUNK_FLAG_NO_SAVE, 0, net);
	*(uint8_t*)tsynth_new_chunk(b.amp, 5, 1, 0, 0, net) = 0x55;
	tsynth_change_module_flags(b.amp2, TSYNTH_FLAG_MUTE, 0, net);

	b.intro = kalder_new_pattern(16, 4, 0, 0, 7, e);
	kalder_pattern* p = e->pats[b.intro];
	// A cell's module field holds the module number plus one, so 0 names no module.
	kalder_pattern_event* cell = kalder_get_pattern_cell(b.intro, 1, 2, e);
	*cell = { 49, 101, (uint16_t)(b.amp + 1), 0x0203, 0x1234 };
	kalder_get_pattern_cell(b.intro, 3, 15, e)->module = (uint16_t)(b.amp2 + 1);
	kalder_set_pattern_name(b.intro, "Intro", e);
	p->fg_color[0] = 1;
	p->bg_color[2] = 9;
	p->flags = KALDER_PATTERN_FLAG_NO_NOTES_OFF;
	p->ysize = 64;
	// The mute flag must come back alone: a plain load leaves no load mark in these flags.
	e->pats_info[b.intro].flags |= KALDER_PATTERN_INFO_FLAG_MUTE;
	// The clone is saved as a PPAR record with its own position and no data of its own.
	b.clone = kalder_clone_pattern(b.intro, 16, 0, e);
	// Made and then removed, so the file holds an empty record (a lone PEND) in its slot.
	b.gap = kalder_new_pattern(8, 2, 32, 32, 9, e);
	b.wide = kalder_new_pattern(4, 16, 48, 64, 11, e);
	kalder_get_pattern_cell(b.wide, 9, 0, e)->module = (uint16_t)(b.hall + 1);
	// The one solo pattern gives pats_solo 1 after loading.
	e->pats_info[b.wide].flags |= KALDER_PATTERN_INFO_FLAG_SOLO;
	kalder_remove_pattern(b.gap, e);
	// Pointing the current pattern at wide shows whether it follows wide when the loader closes
	// the gap.
	e->cur_pattern = b.wide;
	e->pat_cursor_track = 2;
	e->pat_cursor_line = 3;
	e->sel_module = b.hall;
	e->selected_module = b.amp;
	return b;
}

// Reads four-character identifiers with an optional comma after each; every identifier must be
// exactly four characters, as "BPM " with its space.
std::vector<std::string> split(const char* ids)
{
	std::vector<std::string> out;
	for (const char* p = ids; *p;) {
		out.push_back(std::string(p, 4));
		p += 4;
		if (*p == ',') p++;
	}
	return out;
}

// The block order the writer emits for build_project: project blocks, the four pattern slots, then
// the five module slots.
std::vector<std::string> expected_order()
{
	std::string s = "VERS,BVER,FLGS,SFGS,BPM ,SPED,TGRD,TGD2,GVOL,NAME,MSCL,MZOO,MXOF,MYOF,LMSK,CURL,TIME,REPS,SELS,LGEN,"
	                "PATN,PATT,PATL,STMT,JAMD,";
	s += "PDTA,PNME,PCHN,PLIN,PYSZ,PFLG,PICO,PFGC,PBGC,PFFF,PXXX,PYYY,PEND,";   // intro
	s += "PPAR,PFFF,PXXX,PYYY,PEND,";                                          // its clone
	s += "PEND,";                                                              // the gap
	s += "PDTA,PCHN,PLIN,PYSZ,PFLG,PICO,PFGC,PBGC,PFFF,PXXX,PYYY,PEND,";        // wide
	// Blocks every typed module record starts with; the Output record has the same minus STYP.
	const char* head = "SFFF,SNAM,STYP,SFIN,SREL,SXXX,SYYY,SZZZ,SSCL,SVPR,SCOL,SMII,";
	s += "SFFF,SNAM,SFIN,SREL,SXXX,SYYY,SZZZ,SSCL,SVPR,SCOL,SMII,SMIC,SMIB,SMIP,SLNK,SEND,";   // Output
	// Amp one adds SMIN, three CVAL, CMID and the chunk blocks worked out in build_project.
	s += std::string(head) + "SMIN,SMIC,SMIB,SMIP,SLNK,CVAL,CVAL,CVAL,CMID,CHNK,CHNM,CHDT,CHFF,CHFR,CHNM,CHDT,SEND,";
	s += std::string(head) + "SMIC,SMIB,SMIP,SLNK,SEND,";   // the stand-in: no controllers
	s += "SEND,";                                           // the empty slot
	// Amp two alone carries SLnK, next to the link that stands second in amp's outputs.
	s += std::string(head) + "SMIC,SMIB,SMIP,SLNK,SLnK,CVAL,CVAL,CVAL,CMID,SEND";
	return split(s.c_str());
}

}

TEST(ProjectFileTest, RoundTripIsByteIdenticalInTheWriterOrder)
{
	engine_env env;
	test_engine made;
	built b = build_project(&made.e);
	// A is saved from the built engine, so it still holds the gap's empty record.
	std::string A = save_to_string(&made.e, 0);
	EXPECT_EQ(A.substr(0, 8), project_header());
	EXPECT_EQ(block_ids(A), expected_order());

	// Load A, save B; load B, save C. The gap between the patterns closes in
	// B (the pattern after it moves up), so B and C are what must agree.
	test_engine l;
	// A second load and save is needed because A and B differ: the loader closes the gap, so B
	// lacks the lone PEND that A carries, an empty block of 4 identifier and 4 size bytes.
	ASSERT_EQ(load_string(A, 0, &l.e), 0);
	std::string B = save_to_string(&l.e, 0);
	test_engine l2;
	ASSERT_EQ(load_string(B, 0, &l2.e), 0);
	std::string C = save_to_string(&l2.e, 0);
	EXPECT_EQ(B, C);
	EXPECT_EQ(B.size() + 8, A.size()) << "only the PEND of the gap is gone";

	// What the loaded engine holds, beyond the bytes.
	kalder_engine* e = &l.e;
	tsynth_net* net = e->net;
	EXPECT_EQ(e->version, 0x02000100u);
	EXPECT_EQ(net->host_value, 0x02000100);
	EXPECT_STREQ(e->name, "Round trip");
	EXPECT_EQ(e->bpm, 140);
	EXPECT_EQ(e->speed, 4);
	EXPECT_EQ(e->line, 12);
	EXPECT_EQ(e->restored_pos, 1);
	EXPECT_EQ(e->supertrack_mute[1], 0x10u);
	EXPECT_TRUE(e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS);
	EXPECT_FALSE(e->flags & KALDER_ENGINE_FLAG_NO_TICK0_SLIDES);
	EXPECT_EQ(e->alive, 1);
	// The gap's slot number is where the wide pattern lands once the gap closes.
	int wide = b.gap;   // the wide pattern moved into the gap
	EXPECT_EQ(e->cur_pattern, wide) << "the current pattern follows it";
	ASSERT_NE(kalder_get_pattern(wide, e), nullptr);
	EXPECT_EQ(e->pats[wide]->channels, 16);
	EXPECT_EQ(kalder_get_pattern_cell(wide, 9, 0, e)->module, b.hall + 1);
	ASSERT_NE(kalder_get_pattern(b.intro, e), nullptr);
	EXPECT_EQ(e->pats[b.clone], e->pats[b.intro]) << "the clone shares its parent's record";
	EXPECT_EQ(e->pats_info[b.clone].parent, b.intro);
	// Wide's old slot is empty after the move.
	EXPECT_EQ(e->pats[b.wide], nullptr);
	EXPECT_EQ(kalder_get_pattern_cell(b.intro, 1, 2, e)->note, 49);
	EXPECT_STREQ(e->pats[b.intro]->name, "Intro");
	EXPECT_EQ(e->pats_info[b.intro].flags, (uint32_t)KALDER_PATTERN_INFO_FLAG_MUTE) << "no load mark stays";
	EXPECT_EQ(e->pats_solo, 1);
	EXPECT_EQ(used_modules(e), 4);
	EXPECT_FALSE(net->mods[3].flags & TSYNTH_FLAG_USED) << "the empty record's number is free again";
	EXPECT_EQ(net->mods[b.amp].handler, fixture::amp_handler);
	EXPECT_STREQ(net->mods[b.amp].name, "Amp one");
	EXPECT_EQ(ctl_value(e, b.amp, 0), 777);
	EXPECT_EQ(ctl_value(e, b.amp, 2), -50);
	EXPECT_EQ(net->mods[b.amp].ctls[0].midi_pars2, 7u);
	EXPECT_STREQ(net->mods[b.amp].midi_out_name, "Some port");
	EXPECT_EQ(net->mods[b.amp].midi_out_prog, 5);
	size_t size = 0;
	uint32_t flags = 0;
	int freq = 0;
	ASSERT_EQ(tsynth_get_chunk_info(b.amp, 0, net, &size, &flags, &freq), 0);
	EXPECT_EQ(size, 100u);
	EXPECT_EQ(flags, 3u);
	EXPECT_EQ(freq, 48000);
	EXPECT_EQ(((uint8_t*)tsynth_get_chunk(b.amp, 0, net))[99], (uint8_t)(99 * 7));
	EXPECT_EQ(tsynth_get_chunk(b.amp, 2, net), nullptr) << "a chunk marked not to be saved is not";
	EXPECT_EQ(tsynth_check_link(b.amp, b.amp2, net), 2);
	EXPECT_EQ(net->mods[b.amp].output_links[1], b.amp2) << "the link keeps its second place";
	EXPECT_EQ(tsynth_check_link(b.hall, 0, net), 2);
	EXPECT_TRUE(net->mods[b.amp2].flags & TSYNTH_FLAG_MUTE);
	// A plain load sets no LOADED mark on modules; the merge test, loading with
	// KALDER_LOAD_KEEP_MARKS, expects one.
	EXPECT_FALSE(net->mods[b.amp].flags2 & TSYNTH_FLAG2_LOADED);
}

// An unknown block inserted before each block or at the end must be skipped without changing
// anything else.
TEST(ProjectFileTest, UnknownBlockAnywhereLoadsToTheSameProject)
{
	engine_env env;
	test_engine a;
	build_project(&a.e);
	std::string B = save_to_string(&a.e, 0);
	test_engine first;
	ASSERT_EQ(load_string(B, 0, &first.e), 0);
	// C, not B, is the reference: B still has the gap, and any load closes it.
	std::string C = save_to_string(&first.e, 0);

	std::vector<size_t> offs = block_offsets(B);
	offs.push_back(B.size());
	for (size_t off : offs) {
		SCOPED_TRACE(off);
		// The unknown block is 11 bytes: identifier, size 3 and its payload.
		std::string withABCD = B.substr(0, off) + block("ABCD", "xyz", 3) + B.substr(off);
		test_engine l;
		ASSERT_EQ(load_string(withABCD, 0, &l.e), 0);
		EXPECT_EQ(save_to_string(&l.e, 0), C);
	}
}

TEST(ProjectFileTest, TruncatedFiles)
{
	engine_env env;
	test_engine a;
	built b = build_project(&a.e);
	std::string B = save_to_string(&a.e, 0);
	std::vector<std::string> ids = block_ids(B);
	std::vector<size_t> offs = block_offsets(B);
	// Offset of the nth (from 0) block with this identifier; nth counts down only on matches, and
	// a missing identifier fails the test and returns 0.
	auto at = [&](const char* id, int nth = 0) {
		for (size_t i = 0; i < ids.size(); i++)
			if (ids[i] == id && nth-- == 0) return offs[i];
		ADD_FAILURE() << id;
		return (size_t)0;
	};
	// The first SFFF opens the Output record, so this offset lies between the last pattern record
	// and the first module record.
	size_t first_module = at("SFFF");
	// The second SEND ends Amp one's record; 8 bytes past it the file holds the Output and Amp
	// one.
	size_t amp_send = at("SEND", 1);
	// The intro's PDTA; cutting 10 bytes into its 512-byte payload yields the logged "required
	// size 512; received 10".
	size_t pdta = at("PDTA");
	// The first CHDT is chunk 0, with its 100 bytes.
	size_t chdt = at("CHDT");

	const struct
	{
		const char* what;
		size_t length;
		int result;
		const char* log;   // expected in the log, or null
		int patterns;      // used pattern slots afterwards (-1: untouched project)
		int modules;
	} cases[] = {
		{ "empty file", 0, -1, nullptr, -1, 0 },
		{ "inside the magic", 3, -1, nullptr, -1, 0 },
		{ "inside the zero bytes", 7, -1, nullptr, -1, 0 },
		{ "header only", 8, 0, nullptr, 0, 1 },
		{ "inside an identifier", first_module + 2, 0, nullptr, 3, 1 },
		{ "between pattern and module records", first_module, 0, nullptr, 3, 1 },
		{ "after a module record", amp_send + 8, 0, nullptr, 3, 2 },
		{ "inside a size", first_module + 6, 2, "load_block(): can't read the size of block SFFF\n", 3, 1 },
		{ "inside a payload", pdta + 8 + 10, 2,
			"load_block(): can't read the data of block PDTA; required size 512; received 10\n", 0, 1 },
		{ "inside a module payload", chdt + 8 + 50, 2,
			"load_block(): can't read the data of block CHDT; required size 100; received 50\n", 3, 1 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test_engine l;
		// A pattern and a name made before the load show whether a refused file (result -1) left
		// the project untouched.
		int keep = kalder_new_pattern(4, 4, 0, 0, 1, &l.e);
		kalder_rename(&l.e, "Open project");
		// The log length before loading, so only lines this load writes are searched.
		size_t log0 = log_size();
		EXPECT_EQ(load_string(B.substr(0, c.length), 0, &l.e), c.result);
		std::string log = log_since(log0);
		if (c.log) { EXPECT_NE(log.find(c.log), std::string::npos) << log; }
		// Each positive result also logs the loader's own error line with the code.
		if (c.result > 0) { EXPECT_NE(log.find("kalder_load_proj_from_fd() error 2\n"), std::string::npos) << log; }
		// For refused files the module count in the case is not checked.
		if (c.patterns < 0) {
			EXPECT_STREQ(l.e.name, "Open project") << "a refused file leaves the project alone";
			EXPECT_NE(kalder_get_pattern(keep, &l.e), nullptr);
			continue;
		}
		EXPECT_EQ(l.e.alive, 1);
		EXPECT_EQ(used_patterns(&l.e), c.patterns);
		EXPECT_EQ(used_modules(&l.e), c.modules);
		// A file with only the header gets the default base version.
		if (c.length == 8) { EXPECT_EQ(l.e.version, (uint32_t)KALDER_BASE_VERSION_DEFAULT); }
		if (c.patterns == 3) { EXPECT_EQ(l.e.pats[b.clone], l.e.pats[b.intro]); }
		// Whatever was read saves and loads again.
		std::string again = save_to_string(&l.e, 0);
		test_engine l2;
		EXPECT_EQ(load_string(again, 0, &l2.e), 0);
	}
}

TEST(ProjectFileTest, HostileFilesFailCleanly)
{
	engine_env env;
	uint16_t icon[16] = { 1 };
	std::string cells4x4(4 * 4 * 8, '\0');
	// Finishes a pattern record: PICO, PFFF and PEND after the caller's blocks.
	auto pat = [&](const std::string& extra) {
		return extra + block("PICO", icon, 32) + int_block("PFFF", 0) + empty_block("PEND");
	};
	// A bare Output record: only its USED flag and the record end.
	auto output = [] { return int_block("SFFF", TSYNTH_FLAG_USED) + empty_block("SEND"); };
	// A used module typed Amplifier, with the caller's blocks between STYP and SEND.
	auto amp = [](const std::string& extra) {
		return int_block("SFFF", TSYNTH_FLAG_USED) + text_block("STYP", "Amplifier") + extra + empty_block("SEND");
	};
	const struct
	{
		const char* what;
		std::string file;
		int result;
		int patterns;
		int modules;
	} cases[] = {
		{ "PCHN 100", project_header() + pat(block("PDTA", std::string(100 * 4 * 8, '\0')) + int_block("PCHN", 100) +
			int_block("PLIN", 4)), 0, 0, 1 },
		{ "PLIN -1", project_header() + pat(block("PDTA", cells4x4) + int_block("PCHN", 4) + int_block("PLIN", -1)), 0, 0,
			1 },
		{ "PLIN 2^30", project_header() + pat(block("PDTA", cells4x4) + int_block("PCHN", 4) + int_block("PLIN", 1 << 30)),
			0, 0, 1 },
		{ "PDTA shorter than its pattern", project_header() + pat(block("PDTA", std::string(40, '\0')) +
			int_block("PCHN", 4) + int_block("PLIN", 4)), 0, 0, 1 },
		{ "pattern without PDTA", project_header() + pat(int_block("PCHN", 32) + int_block("PLIN", 1 << 20)), 0, 0, 1 },
		{ "1-byte PICO", project_header() + block("PDTA", cells4x4) + int_block("PCHN", 4) + int_block("PLIN", 4) +
			block("PICO", "x", 1) + empty_block("PEND"), 0, 0, 1 },
		{ "clone of nothing", project_header() + int_block("PPAR", 7) + empty_block("PEND"), 0, 0, 1 },
		{ "clone of itself", project_header() + int_block("PPAR", 0) + empty_block("PEND"), 0, 0, 1 },
		{ "CHNM 9 with one CHNK", project_header() + output() +
			amp(int_block("CHNK", 1) + int_block("CHNM", 9) + block("CHDT", "abc", 3) + int_block("CHFF", 1)), 0, 0, 2 },
		{ "CHDT first", project_header() + output() + amp(block("CHDT", "abc", 3) + int_block("CHNK", 2)), 0, 0, 2 },
		{ "CHNK 0xFFFFFFFF", project_header() + output() + amp(int_block("CHNK", -1) + int_block("CHNM", 0) +
			block("CHDT", "abc", 3)), 0, 0, 2 },
		{ "unterminated NAME", project_header() + block("NAME", "abc", 3), 0, 0, 1 },
		{ "unterminated STYP", project_header() + output() + int_block("SFFF", TSYNTH_FLAG_USED) +
			block("STYP", "Amplifier", 9) + empty_block("SEND"), 0, 0, 2 },
		{ "SNAM longer than a name", project_header() + output() + amp(block("SNAM", std::string(200, 'n'))), 0, 0, 2 },
		{ "input link to no module", project_header() + output() +
			amp(block("SLNK", std::string("\x40\x42\x0F\x00\xFF\xFF\xFF\xFF", 8)) +
				block("SLnK", std::string("\x00\x00\x01\x00", 4))), 0, 0, 2 },
		{ "Output input to no module", project_header() + int_block("SFFF", TSYNTH_FLAG_USED) +
			int_block("SLNK", 5000) + empty_block("SEND"), 0, 0, 1 },
		{ "a module claiming the Output's buffers", project_header() + output() +
			int_block("SFFF", TSYNTH_FLAG_USED | TSYNTH_FLAG_NO_OUTPUT_BUFFERS) + empty_block("SEND"), 0, 0, 2 },
		{ "more CVAL than controllers", project_header() + output() + [&] {
			std::string s;
			for (int i = 0; i < 300; i++) s += int_block("CVAL", i);
			return amp(s + block("CMID", std::string(8 * 300, '\x01')));
		}(), 0, 0, 2 },
		{ "block size 0xFFFFFFFF", project_header() + std::string("PDTA\xFF\xFF\xFF\xFF", 8) + "tiny", 2, 0, 1 },
		{ "STMT of 4 bytes", project_header() + int_block("STMT", 3), 0, 0, 1 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test_engine l;
		uint64_t peak0 = omem_get_peak();
		EXPECT_EQ(load_string(c.file, 0, &l.e), c.result);
		// The rise in omem's peak during the load must stay under 8 << 20 = 8 MiB; trusting "PLIN
		// 2^30" would need 4 × 2^30 × 8 bytes = 32 GiB, and the pattern without PDTA 32 × 2^20 × 8
		// = 256 MiB.
		EXPECT_LT(omem_get_peak() - peak0, (uint64_t)(8 << 20)) << "no allocation from a size the file does not hold";
		EXPECT_EQ(l.e.alive, 1);
		EXPECT_EQ(used_patterns(&l.e), c.patterns);
		EXPECT_EQ(used_modules(&l.e), c.modules);
		tsynth_net* net = l.e.net;
		// Each pattern left must be a real record, at most KALDER_MAX_TRACKS wide, with data
		// covering xsize × ysize cells of 8 bytes.
		for (int s = 0; s < l.e.pats_num; s++) {
			kalder_pattern* p = l.e.pats[s];
			if (!p) continue;
			EXPECT_NE(p, KALDER_PATTERN_PLACEHOLDER);
			EXPECT_LE(p->data_xsize, KALDER_MAX_TRACKS);
			EXPECT_GE(omem_get_size(p->data), (uint64_t)p->data_xsize * p->data_ysize * 8);
		}
		// Each used module must be a real one with a bounded name and controller count; only
		// module 0 may carry NO_OUTPUT_BUFFERS, and each input link is negative or names a used
		// module.
		for (uint32_t m = 0; m < net->mods_num; m++) {
			const tsynth_module* mod = &net->mods[m];
			if (!(mod->flags & TSYNTH_FLAG_USED)) continue;
			EXPECT_FALSE(mod->flags2 & TSYNTH_FLAG2_PLACEHOLDER);
			EXPECT_LE(strlen(mod->name), (size_t)TSYNTH_NAME_MAX);
			if (m > 0) { EXPECT_FALSE(mod->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS); }
			for (int i = 0; i < mod->input_links_num; i++)
				EXPECT_TRUE(mod->input_links[i] < 0 || tsynth_module_used(mod->input_links[i], net));
			EXPECT_LE(mod->ctls_num, (uint32_t)TSYNTH_MAX_CTLS);
		}
		// The unterminated three-byte name still loads as "abc".
		if (strcmp(c.what, "unterminated NAME") == 0) { EXPECT_STREQ(l.e.name, "abc"); }
		if (strcmp(c.what, "unterminated STYP") == 0) { EXPECT_EQ(net->mods[1].handler, fixture::amp_handler); }
		if (strcmp(c.what, "CHNM 9 with one CHNK") == 0) { EXPECT_EQ(tsynth_get_chunk(1, 9, net), nullptr); }
		// A 4-byte STMT fills only the first word; the second stays 0.
		if (strcmp(c.what, "STMT of 4 bytes") == 0) {
			EXPECT_EQ(l.e.supertrack_mute[0], 3u);
			EXPECT_EQ(l.e.supertrack_mute[1], 0u);
		}
		// A project made from a hostile file saves and loads again.
		std::string again = save_to_string(&l.e, 0);
		test_engine l2;
		EXPECT_EQ(load_string(again, 0, &l2.e), 0);
	}
}

TEST(ProjectFileTest, FilesThatAreNotProjectsLeaveTheEngineAlone)
{
	engine_env env;
	// An empty file, a KLDR header with a non-zero word, a module header and 1000 bytes of 0x7F:
	// all are refused with -1 before anything changes.
	const std::string cases[] = {
		std::string(),
		std::string("KLDR\0\0\0\x01", 8) + int_block("BPM ", 99),   // not the project magic
		std::string("KSYN\0\0\0\0", 8),
		std::string(1000, '\x7F'),
	};
	for (const auto& file : cases) {
		test_engine l;
		int slot = kalder_new_pattern(4, 4, 0, 0, 1, &l.e);
		l.e.bpm = 99;
		EXPECT_EQ(load_string(file, 0, &l.e), -1);
		EXPECT_EQ(l.e.bpm, 99);
		EXPECT_NE(kalder_get_pattern(slot, &l.e), nullptr);
		EXPECT_EQ(l.e.alive, 1);
	}
}

TEST(ProjectFileTest, MissingBlocksGiveTheDefaults)
{
	engine_env env;
	test_engine l;
	// The file gives BPM 0 and SPED 0x100; 0x100 & 0xFF is 0, so both fall to their defaults, 125
	// and 6.
	ASSERT_EQ(load_string(project_header() + int_block("VERS", KALDER_VERSION) + int_block("BPM ", 0) +
			int_block("SPED", 0x100), 0, &l.e),
		0);
	EXPECT_EQ(l.e.version, (uint32_t)KALDER_BASE_VERSION_DEFAULT);
	EXPECT_EQ(l.e.bpm, 125);
	EXPECT_EQ(l.e.speed, 6) << "only the low 8 bits count";
	// Song flags, global volume and the selected module come from defaults when their blocks are
	// absent.
	EXPECT_EQ(l.e.song_flags, 9u);
	EXPECT_EQ(l.e.net->global_volume, 80);
	EXPECT_EQ(l.e.selected_module, -1);
	EXPECT_EQ(used_patterns(&l.e), 0);
	EXPECT_NE(l.e.name, nullptr);
}

TEST(ProjectFileTest, EmptySlotsKeepTheNumbersOfLaterRecords)
{
	engine_env env;
	// Patterns: a, gap, b, then a clone of b; "PATN" names b. Modules: Output,
	// an empty record, an Amplifier that cells of b name as module 2.
	std::string cells(4 * 8, '\0');
	cells[2] = 3;   // cell 0 names module 2 (field 3)
	uint16_t icon[16] = { 3 };
	std::string b_rec = block("PDTA", cells) + int_block("PCHN", 1) + int_block("PLIN", 4) + block("PICO", icon, 32) +
		int_block("PFFF", 0) + int_block("PXXX", 8) + empty_block("PEND");
	// Slots: a at 0, a lone PEND at 1, b at 2 with PXXX 8, a clone of slot 2 at 3; modules: Output
	// linked from module 2, an empty record, the Amplifier at 2.
	std::string file = project_header() + int_block("PATN", 2) + pattern_record(1, 4) + empty_block("PEND") + b_rec +
		int_block("PPAR", 2) + int_block("PXXX", 16) + empty_block("PEND") + int_block("SFFF", TSYNTH_FLAG_USED) +
		int_block("SLNK", 2) + empty_block("SEND") + empty_block("SEND") + int_block("SFFF", TSYNTH_FLAG_USED) +
		text_block("STYP", "Amplifier") + empty_block("SEND");
	test_engine l;
	ASSERT_EQ(load_string(file, 0, &l.e), 0);
	kalder_engine* e = &l.e;
	// Closing the gap moves b from slot 2 to 1 and its clone from 3 to 2, whose parent turns from
	// 2 to 1; PATN 2 becomes current pattern 1.
	ASSERT_NE(kalder_get_pattern(1, e), nullptr) << "b moved into the gap";
	EXPECT_EQ(e->pats_info[1].x, 8);
	EXPECT_EQ(e->cur_pattern, 1) << "the current pattern follows its pattern";
	ASSERT_NE(e->pats[2], nullptr);
	EXPECT_EQ(e->pats[2], e->pats[1]) << "the clone follows its parent";
	EXPECT_EQ(e->pats_info[2].parent, 1);
	// Module records keep their numbers, empty ones included, so the cell that names field 3 still
	// means module 2.
	EXPECT_TRUE(tsynth_module_used(2, e->net)) << "the Amplifier keeps its number";
	EXPECT_FALSE(tsynth_module_used(1, e->net));
	EXPECT_EQ(e->pats[1]->data[0].module, 3) << "no renumbering when the numbers stayed";
	// The Output's SLNK 2 comes back as a link from the Amplifier to the Output.
	EXPECT_EQ(tsynth_check_link(2, 0, e->net), 2);
}

TEST(ProjectFileTest, MergeAddsModulesAndPatternsThroughTheMaps)
{
	engine_env env;
	// The module set: Output fed by an Amplifier that an Amplifier feeds; one
	// pattern naming the second Amplifier (module 2, field 3) and the Output.
	test_engine src;
	int m1 = add_module(&src.e, AMP_SLOT, "Set one");
	int m2 = add_module(&src.e, AMP_SLOT, "Set two");
	// m2 takes m1 as input and the Output takes m2, so the set has a chain of two Amplifiers into
	// the Output.
	tsynth_make_link(m2, m1, src.net());
	tsynth_make_link(0, m2, src.net());
	int p = kalder_new_pattern(4, 2, 0, 0, 1, &src.e);
	kalder_get_pattern_cell(p, 0, 0, &src.e)->module = (uint16_t)(m2 + 1);
	kalder_get_pattern_cell(p, 1, 0, &src.e)->module = 1;
	std::string set = save_to_string(&src.e, 0);

	test_engine dst;
	int own = add_module(&dst.e, REVERB_SLOT, "Own");
	tsynth_make_link(0, own, dst.net());
	int own_pat = kalder_new_pattern(8, 1, 0, 0, 1, &dst.e);
	dst.e.bpm = 99;
	// KEEP_MARKS is passed so the LOADED marks on merged modules and patterns stay to be checked.
	ASSERT_EQ(load_string(set, KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS | KALDER_LOAD_KEEP_MARKS, &dst.e), 0);
	kalder_engine* e = &dst.e;
	tsynth_net* net = e->net;
	EXPECT_EQ(e->bpm, 99) << "a merge ignores the project blocks";
	// Four modules: the Output, Own and the two Amplifiers; the set's Output merges into the
	// existing one.
	EXPECT_EQ(used_modules(e), 4);
	EXPECT_TRUE(tsynth_check_link(own, 0, net)) << "the existing link stays";
	// The merged module's number is found by name, since the loader picks the free numbers.
	int new2 = -1;
	for (uint32_t m = 0; m < net->mods_num; m++)
		if (tsynth_module_used((int)m, net) && strcmp(net->mods[m].name, "Set two") == 0) new2 = (int)m;
	ASSERT_GT(new2, 0);
	EXPECT_EQ(tsynth_check_link(new2, 0, net), 2) << "the set's Output link goes to the existing Output";
	EXPECT_TRUE(net->mods[new2].flags2 & TSYNTH_FLAG2_LOADED);
	int new_pat = -1;
	for (int s = 0; s < e->pats_num; s++)
		if (s != own_pat && e->pats[s]) new_pat = s;
	ASSERT_GE(new_pat, 0);
	EXPECT_TRUE(e->pats_info[new_pat].flags & KALDER_PATTERN_INFO_FLAG_LOADED);
	// A cell naming set module 2 (field 3) is rewritten to the merged number plus one; field 1,
	// the Output, is left as it is.
	EXPECT_EQ(e->pats[new_pat]->data[0].module, new2 + 1) << "cells follow the module map";
	EXPECT_EQ(e->pats[new_pat]->data[1].module, 1) << "the Output stays 1";
	EXPECT_EQ(e->alive, 1);
}

TEST(ProjectFileTest, NewerVersionWarnsWhenLoadedByPath)
{
	engine_env env;
	test_engine a;
	a.e.version = 0x03000102;
	// A project saved with a version above the running one must load and log a warning giving that
	// version.
	ASSERT_EQ(kalder_save_proj("1:/newer.kalder", 0, &a.e), 0);
	test_engine l;
	size_t log0 = log_size();
	ASSERT_EQ(kalder_load_proj("1:/newer.kalder", 0, &l.e), 0);
	EXPECT_NE(log_since(log0).find("WARNING: project \"1:/newer.kalder\" was created in a newer Kalder v3.0.1.2"),
		std::string::npos);
	// A path that does not open returns -1 and logs the path.
	EXPECT_EQ(kalder_load_proj("1:/missing.kalder", 0, &l.e), -1);
	EXPECT_NE(log_since(log0).find("Can't open file 1:/missing.kalder\n"), std::string::npos);
}

TEST(ProjectFileTest, LoadOptions)
{
	engine_env env;
	test_engine a;
	// The project is saved with an empty name, so a case without a name option must end with "".
	kalder_rename(&a.e, "");
	int m = add_module(&a.e, AMP_SLOT, "Vis");
	a.e.net->mods[m].visualizer_pars = 77;
	std::string file = save_to_string(&a.e, 0);
	struct
	{
		uint32_t options;
		bool keeps_name;
		bool default_pattern;
		bool vis_from_file;
	} cases[] = {
		{ 0, false, false, true },
		{ KALDER_LOAD_KEEP_NAME, true, false, true },
		{ KALDER_LOAD_NO_EMPTY_NAME, true, false, true },
		{ KALDER_LOAD_NO_VISUALIZER | KALDER_LOAD_CREATE_PATTERN, false, true, false },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.options);
		test_engine l;
		kalder_rename(&l.e, "Before");
		// Every case adds KALDER_LOAD_CHANGED and each expects save_marker[0] to read 0xFFFFFFFF
		// afterwards.
		ASSERT_EQ(load_string(file, c.options | KALDER_LOAD_CHANGED, &l.e), 0);
		// A kept name is the one the rebuilt engine made, never the file's.
		if (c.keeps_name) { EXPECT_TRUE(l.e.name[0] && strcmp(l.e.name, "Before") != 0) << l.e.name; }
		else EXPECT_STREQ(l.e.name, "");
		EXPECT_EQ(used_patterns(&l.e), c.default_pattern ? 1 : 0);
		// The visualizer value 77 from the file survives only when KALDER_LOAD_NO_VISUALIZER is
		// not given.
		EXPECT_EQ(l.e.net->mods[m].visualizer_pars == 77, c.vis_from_file);
		EXPECT_EQ(l.e.save_marker[0], 0xFFFFFFFFu);
	}
}

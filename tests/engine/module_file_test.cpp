// Module files: the block sequence, the round trip, reader options, unknown
// types, restored link places and broken files.
#include "project_fixture.h"

using namespace fixture;

namespace {

// Loads one module from the bytes through an in-memory file at x, y and returns its number or -1.
// The block is one byte longer than the bytes, so the empty broken file still gets one, and it is
// freed only after the file is closed.
int load_module_string(const std::string& bytes, int mod_num, uint32_t options, kalder_engine* e, int x = 0, int y = 0)
{
	void* b = omem_new(bytes.size() + 1, "test");
	memcpy(b, bytes.data(), bytes.size());
	int fd = ofs_open_in_memory(b, bytes.size());
	int r = kalder_load_module_from_fd(mod_num, x, y, 1, fd, options, e);
	ofs_close(fd);
	omem_free(b);
	return r;
}

// Block ids in file order, each followed by a comma, so every expected string ends in one.
std::string ids_joined(const std::string& file)
{
	std::string s;
	for (const auto& id : block_ids(file)) s += id + ",";
	return s;
}

int rich_module(kalder_engine* e)
{
	int m = add_module(e, AMP_SLOT, "Rich", 50, 60);
	tsynth_net* net = e->net;
	*net->mods[m].ctls[0].val = 900;
	*net->mods[m].ctls[2].val = 17;
	tsynth_set_ctl_midi_in(m, 2, 3, 11, net);
	net->mods[m].visualizer_pars = 4242;
	tsynth_open_midi_out(m, "Port", 2, net);
	memset(tsynth_new_chunk(m, 0, 64, 0, 0, net), 0xAB, 64);
	tsynth_new_chunk(m, 1, 8, TSYNTH_CHUNK_FLAG_NO_SAVE, 0, net);
	tsynth_new_chunk(m, 2, 4, 0x21 & ~0x20, 22050, net);
	return m;
}

}

TEST(ModuleFileTest, RoundTripAndBlockSequence)
{
	engine_env env;
	test_engine a;
	int m = rich_module(&a.e);
	int r = -1;
	std::string file = save_module_to_string(&a.e, m, 0, &r);
	ASSERT_EQ(r, 0);
	EXPECT_EQ(file.substr(0, 8), module_header());
	// There are three CVAL blocks for the three controllers. The chunk list holds only two
	// CHNM,CHDT pairs because chunk 1 is not saved, and it ends in one CHFF,CHFR, since only chunk
	// 2 carries a frequency.
	EXPECT_EQ(ids_joined(file),
		"VERS,SFFF,SNAM,STYP,SFIN,SREL,SSCL,SVPR,SCOL,SMII,SMIN,SMIC,SMIB,SMIP,CVAL,CVAL,CVAL,CMID,CHNK,CHNM,CHDT,CHNM,"
		"CHDT,CHFF,CHFR,SEND,");
	EXPECT_EQ(g_before_save, 1);
	EXPECT_EQ(g_after_save, 1);

	// A module that could not prepare its save still hears that the save is
	// over (it may hold data for the save that it frees then).
	g_before_save_answer = -1;
	save_module_to_string(&a.e, m, 0, &r);
	EXPECT_EQ(r, 1);
	EXPECT_EQ(g_before_save, 2);
	EXPECT_EQ(g_after_save, 2);
	g_before_save_answer = 1;

	test_engine b;
	// With no options, the caller's 7, 8 are used and no links are read.
	int n = load_module_string(file, -1, 0, &b.e, 7, 8);
	ASSERT_GT(n, 0);
	tsynth_net* net = b.net();
	const tsynth_module* mod = &net->mods[n];
	EXPECT_STREQ(mod->name, "Rich");
	EXPECT_EQ(mod->x, 7) << "without restoring, the position is the caller's";
	EXPECT_EQ(mod->y, 8);
	EXPECT_EQ(mod->z, 1);
	EXPECT_EQ(ctl_value(&b.e, n, 0), 900);
	EXPECT_EQ(ctl_value(&b.e, n, 2), 17);
	EXPECT_EQ(mod->ctls[2].midi_pars2, 11u);
	EXPECT_EQ(mod->visualizer_pars, 4242);
	EXPECT_STREQ(mod->midi_out_name, "Port");
	EXPECT_EQ(mod->midi_out_ch, 2);
	EXPECT_EQ(((uint8_t*)tsynth_get_chunk(n, 0, net))[63], 0xAB);
	EXPECT_EQ(tsynth_get_chunk(n, 1, net), nullptr) << "the unsaved chunk leaves an empty entry";
	int freq = 0;
	EXPECT_EQ(tsynth_get_chunk_info(n, 2, net, nullptr, nullptr, &freq), 0);
	EXPECT_EQ(freq, 22050);
	EXPECT_EQ(mod->input_links_num, 0) << "links only with restoring";
	// Saving the loaded module gives the same bytes.
	EXPECT_EQ(save_module_to_string(&b.e, n, 0), file);
}

TEST(ModuleFileTest, WriterOptions)
{
	engine_env env;
	test_engine a;
	int plain = add_module(&a.e, REVERB_SLOT, "Plain");
	int amp = add_module(&a.e, AMP_SLOT, "Linked");
	tsynth_make_link(amp, plain, a.net());
	tsynth_make_link(0, amp, a.net());
	// Plain has no controllers and no MIDI-out name, so CVAL, CMID and SMIN are all absent.
	EXPECT_EQ(ids_joined(save_module_to_string(&a.e, plain, 0)),
		"VERS,SFFF,SNAM,STYP,SFIN,SREL,SSCL,SVPR,SCOL,SMII,SMIC,SMIB,SMIP,SEND,")
		<< "no controllers: no CVAL, no CMID";
	// LINKS adds the position blocks SXXX, SYYY, SZZZ and the link blocks SLNK, SLNk;
	// NO_VISUALIZER drops SVPR.
	EXPECT_EQ(ids_joined(save_module_to_string(&a.e, amp, KALDER_MODSAVE_LINKS | KALDER_MODSAVE_NO_VISUALIZER)),
		"VERS,SFFF,SNAM,STYP,SFIN,SREL,SXXX,SYYY,SZZZ,SSCL,SCOL,SMII,SMIC,SMIB,SMIP,SLNK,SLNk,CVAL,CVAL,CVAL,CMID,SEND,");
	std::string in_project = save_module_to_string(&a.e, amp, KALDER_MODSAVE_IN_PROJECT | KALDER_MODSAVE_LINKS |
		KALDER_MODSAVE_NO_OUTPUT_LINKS);
	EXPECT_EQ(in_project.substr(0, 4), "SFFF") << "no header inside a project";
	EXPECT_EQ(in_project.find("SEND"), std::string::npos);
	EXPECT_EQ(in_project.find("SLNk"), std::string::npos);

	// A selection save writes links to unmarked modules as -1.
	a.net()->mods[amp].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
	std::string sel = save_module_to_string(&a.e, amp, KALDER_MODSAVE_LINKS | KALDER_MODSAVE_SELECTION);
	size_t at = sel.find("SLNK");
	ASSERT_NE(at, std::string::npos);
	int32_t link;
	// The link value follows the four-byte id and the four-byte size, hence at + 8.
	memcpy(&link, sel.data() + at + 8, 4);
	EXPECT_EQ(link, -1);

	int r = 0;
	save_module_to_string(&a.e, 9, 0, &r);
	EXPECT_EQ(r, 1);
	size_t log0 = log_size();
	tsynth_remove_module(plain, a.net());
	// Plain was module 1, so after its removal the save fails and logs "No module 1".
	save_module_to_string(&a.e, plain, 0, &r);
	EXPECT_EQ(r, 1);
	EXPECT_NE(log_since(log0).find("No module 1\n"), std::string::npos);
	EXPECT_EQ(kalder_save_module_to_fd(amp, 0, 0, &a.e, nullptr), 1);
}

TEST(ModuleFileTest, ReaderOptionsAndTypes)
{
	engine_env env;
	test_engine a;
	int m = add_module(&a.e, AMP_SLOT, "Muted");
	a.net()->mods[m].visualizer_pars = 1;
	tsynth_change_module_flags(m, TSYNTH_FLAG_MUTE | TSYNTH_FLAG_BYPASS, 0, a.net());
	std::string no_vis = save_module_to_string(&a.e, m, KALDER_MODSAVE_NO_VISUALIZER);

	test_engine b;
	int fresh = add_module(&b.e, AMP_SLOT, "Fresh");
	int k = load_module_string(no_vis, -1, 0, &b.e);
	ASSERT_GT(k, 0);
	// Without SVPR, the loaded module keeps the visualizer parameters that a new module of its
	// type gets.
	EXPECT_EQ(b.net()->mods[k].visualizer_pars, b.net()->mods[fresh].visualizer_pars);
	EXPECT_TRUE(b.net()->mods[k].flags & TSYNTH_FLAG_MUTE);
	int u = load_module_string(no_vis, -1, KALDER_MODLOAD_UNMUTE, &b.e);
	ASSERT_GT(u, 0);
	EXPECT_FALSE(b.net()->mods[u].flags & (TSYNTH_FLAG_MUTE | TSYNTH_FLAG_BYPASS));
	EXPECT_EQ(load_module_string(no_vis, u, 0, &b.e), -1) << "a slot in use";

	// A type this program does not have, and no type at all.
	std::string unknown = module_header() + int_block("SFFF", TSYNTH_FLAG_USED) + text_block("STYP", "Theremin 9000") +
		block("SNAM", "Mine", 4) + int_block("CHNK", 1) + int_block("CHNM", 0) + block("CHDT", "zz", 2) +
		empty_block("SEND");
	// An STYP that names no known type still loads: the module is named "Unsupported" and gets the
	// empty handler.
	int x = load_module_string(unknown, -1, 0, &b.e);
	ASSERT_GT(x, 0);
	EXPECT_STREQ(b.net()->mods[x].name, "Unsupported");
	EXPECT_EQ(b.net()->mods[x].handler, tsynth_empty_handler);
	std::string untyped = module_header() + int_block("SFFF", TSYNTH_FLAG_USED | TSYNTH_FLAG_SOLO) +
		block("SNAM", "Mine", 4) + int_block("CHNK", 1) + int_block("CHNM", 0) + block("CHDT", "zz", 2) +
		empty_block("SEND");
	// With no STYP, the SNAM name stays and the handler is the empty one; the SOLO flag from SFFF
	// holds, and the chunk from CHNK, CHNM, CHDT is present.
	int y = load_module_string(untyped, -1, 0, &b.e);
	ASSERT_GT(y, 0);
	EXPECT_STREQ(b.net()->mods[y].name, "Mine");
	EXPECT_EQ(b.net()->mods[y].handler, tsynth_empty_handler);
	EXPECT_TRUE(b.net()->mods[y].flags & TSYNTH_FLAG_SOLO);
	EXPECT_NE(tsynth_get_chunk(y, 0, b.net()), nullptr);
}

TEST(ModuleFileTest, RestoreBringsTheLinkBackToItsPlace)
{
	engine_env env;
	test_engine a;
	tsynth_net* net = a.net();
	int src = add_module(&a.e, AMP_SLOT, "Source");
	int d1 = add_module(&a.e, AMP_SLOT, "D1");
	int d2 = add_module(&a.e, AMP_SLOT, "D2");
	int m = add_module(&a.e, AMP_SLOT, "Third");
	// src gets three output links, to D1, D2 and then Third, so Third sits in place 2 of src's
	// output list.
	tsynth_make_link(d1, src, net);
	tsynth_make_link(d2, src, net);
	tsynth_make_link(m, src, net);
	tsynth_make_link(0, m, net);
	ASSERT_EQ(net->mods[src].output_links[2], m);
	std::string file = save_module_to_string(&a.e, m, KALDER_MODSAVE_LINKS);
	EXPECT_NE(file.find("SLnK"), std::string::npos) << "a place above 0 is written";
	tsynth_remove_module(m, net);
	ASSERT_EQ(net->mods[src].output_links[2], -1);
	// RESTORE into the same number puts m back in place 2 of src's outputs.
	ASSERT_EQ(load_module_string(file, m, KALDER_MODLOAD_RESTORE, &a.e), m);
	EXPECT_EQ(net->mods[src].output_links[2], m);
	EXPECT_EQ(tsynth_check_link(m, 0, net), 2);
	EXPECT_EQ(net->mods[m].x, 0) << "restoring takes the position from the file";

	// A restore whose linked modules are gone keeps no link to them.
	tsynth_remove_module(m, net);
	tsynth_remove_module(src, net);
	// With src gone, the saved link has no target: input 0 stays -1, and the load still succeeds.
	ASSERT_EQ(load_module_string(file, m, KALDER_MODLOAD_RESTORE, &a.e), m);
	EXPECT_EQ(net->mods[m].input_links[0], -1);
}

TEST(ModuleFileTest, SeveralModulesInOneFileAndBrokenFiles)
{
	engine_env env;
	test_engine a;
	int m1 = add_module(&a.e, AMP_SLOT, "First");
	int m2 = add_module(&a.e, REVERB_SLOT, "Second");
	// Two files back to back in one buffer: each load reads one module and leaves the file at the
	// next one, so the third load finds nothing.
	std::string both = save_module_to_string(&a.e, m1, 0) + save_module_to_string(&a.e, m2, 0);
	void* b = omem_new(both.size(), "test");
	memcpy(b, both.data(), both.size());
	int fd = ofs_open_in_memory(b, both.size());
	test_engine l;
	int k1 = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &l.e);
	int k2 = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &l.e);
	EXPECT_EQ(kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &l.e), -1) << "nothing more";
	ofs_close(fd);
	omem_free(b);
	ASSERT_GT(k1, 0);
	ASSERT_GT(k2, 0);
	EXPECT_STREQ(l.net()->mods[k1].name, "First");
	EXPECT_STREQ(l.net()->mods[k2].name, "Second");

	std::string one = save_module_to_string(&a.e, m1, 0);
	// Each of these is refused. They are: no bytes; two eight-byte headers other than
	// module_header()'s; a file cut before its last 8 bytes (the empty SEND block's id and size);
	// one cut 20 bytes short, inside a block; and a CHDT whose size field claims far more than
	// follows.
	const std::string broken[] = {
		std::string(),
		std::string("KSYN\0\0\0\x01", 8) + one.substr(8),
		std::string("KLDR\0\0\0\0", 8) + one.substr(8),
		one.substr(0, one.size() - 8),   // no "SEND"
		one.substr(0, one.size() - 20),  // inside a block
		module_header() + std::string("CHDT\xFF\xFF\xFF\x7F", 8) + empty_block("SEND"),
	};
	// A refused file leaves the module count unchanged, so nothing half-loaded remains.
	int before = used_modules(&l.e);
	for (const auto& f : broken) {
		EXPECT_EQ(load_module_string(f, -1, 0, &l.e), -1);
		EXPECT_EQ(used_modules(&l.e), before) << "no module from a broken file";
	}
}

TEST(ModuleFileTest, SaveAndLoadByPath)
{
	engine_env env;
	test_engine a;
	int m = rich_module(&a.e);
	// Saving into a missing directory, or saving the absent module 30, returns 1, and the latter
	// creates no file.
	ASSERT_EQ(kalder_save_module(m, "1:/rich.kalsynth", 0, &a.e), 0);
	EXPECT_EQ(kalder_save_module(m, "1:/no/such/dir/rich.kalsynth", 0, &a.e), 1);
	EXPECT_EQ(kalder_save_module(30, "1:/none.kalsynth", 0, &a.e), 1);
	EXPECT_FALSE(file_exists("none.kalsynth"));
	test_engine b;
	// Loaded at x 1, y 2; controller 0 comes back as the 900 that rich_module set.
	int n = kalder_load_module(-1, 1, 2, 0, "1:/rich.kalsynth", 0, &b.e);
	ASSERT_GT(n, 0);
	EXPECT_EQ(ctl_value(&b.e, n, 0), 900);
	EXPECT_EQ(kalder_load_module(-1, 1, 2, 0, "1:/missing.kalsynth", 0, &b.e), -1);
}

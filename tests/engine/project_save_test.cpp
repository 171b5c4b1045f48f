// Project saving: which slots are written, trimming, compacted numbering,
// selections with clones, the host lock, and saves that fail or are killed
// half way.
#include "project_fixture.h"
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace fixture;

namespace {

// Payloads of every block with the identifier, in file order.
std::vector<std::string> payloads(const std::string& file, const char* id)
{
	std::vector<std::string> out;
	for (size_t off : block_offsets(file)) {
		uint32_t size;
		// Each block starts with a four-byte identifier and a four-byte size read in host byte
		// order; the payload follows the eight-byte header, so a block at offset 100 with size 12
		// gives bytes 108 to 119.
		memcpy(&size, file.data() + off + 4, 4);
		if (file.compare(off, 4, id) == 0) out.push_back(file.substr(off + 8, size));
	}
	return out;
}

int32_t as_int(const std::string& payload)
{
	int32_t v = 0;
	// At most four bytes are copied, so a shorter payload fills only the first bytes of v and the
	// rest stay zero; an empty payload gives 0.
	memcpy(&v, payload.data(), payload.size() < 4 ? payload.size() : 4);
	return v;
}

size_t count(const std::vector<std::string>& ids, const char* id)
{
	size_t n = 0;
	for (const auto& i : ids) n += i == id;
	return n;
}

// g_lock_depth rises on each host lock and falls on each unlock, so it is 0 whenever the locks are
// balanced; g_depth_at_save keeps its value from the moment a module is told a save is coming.
int g_lock_depth, g_depth_at_save;
int lock_cb(int code, void*, kalder_engine*)
{
	if (code == KALDER_CB_LOCK) g_lock_depth++;
	if (code == KALDER_CB_UNLOCK) g_lock_depth--;
	return 0;
}
int64_t lock_probe_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// Only the depth is taken here; every command still goes to the amp handler, so the module
	// saves and loads as usual.
	if (ev->command == TSYNTH_CMD_BEFORE_SAVE) g_depth_at_save = g_lock_depth;
	return fixture::amp_handler(mod_num, ev, net);
}

std::vector<std::string> temp_files()
{
	std::vector<std::string> names;
	DIR* d = opendir(".");
	// If the directory does not open, d is null and the loop never runs; any name containing
	// ".tmp" counts, and only the current directory is read, not subdirectories.
	while (dirent* de = d ? readdir(d) : nullptr)
		if (strstr(de->d_name, ".tmp")) names.push_back(de->d_name);
	if (d) closedir(d);
	return names;
}

}

TEST(ProjectSaveTest, EmptyPatternSlots)
{
	engine_env env;
	test_engine a;
	int p0 = kalder_new_pattern(4, 1, 0, 0, 1, &a.e);
	int p1 = kalder_new_pattern(4, 1, 0, 0, 1, &a.e);
	int p2 = kalder_new_pattern(4, 1, 0, 0, 1, &a.e);
	int p3 = kalder_new_pattern(4, 1, 0, 0, 1, &a.e);
	// Removing slots 1 and 3 leaves a gap between two patterns and an empty last slot.
	kalder_remove_pattern(p1, &a.e);
	kalder_remove_pattern(p3, &a.e);
	(void)p0;
	(void)p2;
	std::vector<std::string> plain = block_ids(save_to_string(&a.e, 0));
	// Without compacting, slots 0, 1 and 2 each end with PEND (slot 1 as an empty entry) and slot
	// 3 writes nothing; compacting drops the gap, which leaves two PEND and two PDTA.
	EXPECT_EQ(count(plain, "PEND"), 3u) << "the gap as PEND alone, nothing for the trailing empty slot";
	std::vector<std::string> compact = block_ids(save_to_string(&a.e, KALDER_SAVE_COMPACT));
	EXPECT_EQ(count(compact, "PEND"), 2u);
	EXPECT_EQ(count(compact, "PDTA"), 2u);
}

TEST(ProjectSaveTest, TrimmedTracks)
{
	engine_env env;
	test_engine a;
	int empty = kalder_new_pattern(8, 16, 0, 0, 1, &a.e);
	int used = kalder_new_pattern(8, 16, 0, 0, 1, &a.e);
	// Track 5 is the highest used one, so trimming keeps 6 tracks in this pattern while the empty
	// pattern keeps 1.
	kalder_get_pattern_cell(used, 5, 7, &a.e)->value = 1;
	(void)empty;
	std::string file = save_to_string(&a.e, KALDER_SAVE_TRIM);
	std::vector<std::string> chn = payloads(file, "PCHN");
	ASSERT_EQ(chn.size(), 2u);
	EXPECT_EQ(as_int(chn[0]), 1);
	EXPECT_EQ(as_int(chn[1]), 6);
	std::vector<std::string> cells = payloads(file, "PDTA");
	EXPECT_EQ(cells[1].size(), 8u * 6 * 8);
	EXPECT_EQ(cells[1][(7 * 6 + 5) * 8 + 6], 1) << "the cell keeps its line and track";
	test_engine l;
	ASSERT_EQ(load_string(file, 0, &l.e), 0);
	EXPECT_EQ(l.e.pats[1]->channels, 6);
	EXPECT_EQ(kalder_get_pattern_cell(1, 5, 7, &l.e)->value, 1);
}

TEST(ProjectSaveTest, CompactedModuleNumbers)
{
	engine_env env;
	test_engine a;
	int m1 = add_module(&a.e, AMP_SLOT, "One");
	int gone = add_module(&a.e, AMP_SLOT, "Gone");
	int m3 = add_module(&a.e, AMP_SLOT, "Three");
	tsynth_make_link(0, m3, a.net());
	tsynth_make_link(m3, m1, a.net());
	tsynth_remove_module(gone, a.net());
	a.e.selected_module = m3;
	int p = kalder_new_pattern(4, 2, 0, 0, 1, &a.e);
	kalder_get_pattern_cell(p, 0, 0, &a.e)->module = (uint16_t)(m3 + 1);
	kalder_get_pattern_cell(p, 1, 0, &a.e)->module = (uint16_t)(m1 + 1);

	// The table has one int32 for each module slot (output, One, Gone, Three), with -1 for the
	// removed slot; the caller frees it, and without the compact flag there is no table.
	int32_t* table = kalder_save_get_mod_remap_table(&a.e, KALDER_SAVE_COMPACT);
	ASSERT_NE(table, nullptr);
	ASSERT_EQ(omem_get_size(table), 4u * 4);
	EXPECT_EQ(table[0], 0);
	EXPECT_EQ(table[1], 1);
	EXPECT_EQ(table[2], -1);
	EXPECT_EQ(table[3], 2);
	omem_free(table);
	EXPECT_EQ(kalder_save_get_mod_remap_table(&a.e, 0), nullptr);

	std::string file = save_to_string(&a.e, KALDER_SAVE_COMPACT);
	EXPECT_EQ(count(block_ids(file), "SEND"), 3u) << "the empty slot is not written";
	std::vector<std::string> names = payloads(file, "SNAM");
	ASSERT_EQ(names.size(), 3u);
	EXPECT_STREQ(names[2].c_str(), "Three");
	std::string cells = payloads(file, "PDTA")[0];
	// Byte 2 of a cell is its module field, stored as number + 1: Three, in slot 3, is written as
	// record 2, so the field is 3; One stays at 1, so the field is 2.
	EXPECT_EQ(cells[2], 3) << "module 3 (field 4) is the third record (field 3)";
	EXPECT_EQ(cells[8 + 2], 2);
	// 2 is the compacted number of Three, the module that was selected.
	EXPECT_EQ(as_int(payloads(file, "LGEN")[0]), 2);
	std::string three_links = payloads(file, "SLNK")[2];
	// The first int of Three's link list is 1, One's compacted number.
	EXPECT_EQ(as_int(three_links), 1);

	test_engine l;
	ASSERT_EQ(load_string(file, 0, &l.e), 0);
	EXPECT_STREQ(l.net()->mods[2].name, "Three");
	EXPECT_EQ(tsynth_check_link(1, 2, l.net()), 2);
	EXPECT_EQ(tsynth_check_link(2, 0, l.net()), 2);
	EXPECT_EQ(kalder_get_pattern_cell(0, 0, 0, &l.e)->module, 3);
}

TEST(ProjectSaveTest, SelectionWithAnUnselectedParent)
{
	engine_env env;
	test_engine a;
	int parent = kalder_new_pattern(4, 1, 0, 0, 1, &a.e);
	int other = kalder_new_pattern(4, 1, 0, 32, 1, &a.e);
	int clone = kalder_clone_pattern(parent, 8, 0, &a.e);
	kalder_get_pattern_cell(parent, 0, 1, &a.e)->note = 60;
	// Only the clone and the other pattern are marked; the parent is left out of the selection.
	a.e.pats_info[clone].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	a.e.pats_info[other].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	int m = add_module(&a.e, AMP_SLOT, "Marked");
	a.net()->mods[m].flags2 |= TSYNTH_FLAG2_SAVE_MARK;

	std::string file = save_to_string(&a.e, KALDER_SAVE_SELECTION | KALDER_SAVE_COMPACT);
	for (int s = 0; s < a.e.pats_num; s++) EXPECT_FALSE(a.e.pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_MARK);
	EXPECT_FALSE(a.net()->mods[m].flags2 & TSYNTH_FLAG2_SAVE_MARK) << "the marks are spent";
	EXPECT_EQ(as_int(payloads(file, "PPAR")[0]), 0) << "the unselected parent has no number";
	EXPECT_EQ(as_int(payloads(file, "PPR#")[0]), a.e.pats[parent]->id);
	// One PEND for the clone and one for the other pattern.
	EXPECT_EQ(count(block_ids(file), "PEND"), 2u);
	EXPECT_EQ(count(block_ids(file), "SEND"), 1u) << "only the marked module";

	// Pasted into the same project, the clone finds its parent by its id.
	ASSERT_EQ(load_string(file, KALDER_LOAD_MERGE_PATTERNS, &a.e), 0);
	int pasted = -1;
	for (int s = 0; s < a.e.pats_num; s++)
		if (s != clone && a.e.pats[s] == a.e.pats[parent] && s != parent) pasted = s;
	ASSERT_GE(pasted, 0);
	EXPECT_EQ(a.e.pats_info[pasted].parent, parent);
	EXPECT_EQ(a.e.pats_info[pasted].x, 8);

	// In another project the parent is missing: the clone goes.
	test_engine l;
	size_t log0 = log_size();
	ASSERT_EQ(load_string(file, 0, &l.e), 0);
	// Without its parent the clone is dropped, and only the other pattern remains.
	EXPECT_EQ(used_patterns(&l.e), 1);
	EXPECT_NE(log_since(log0).find("Can't find the parent pat. with ID"), std::string::npos);
}

TEST(ProjectSaveTest, ModulesAreSavedUnderTheHostLock)
{
	engine_env env;
	// The handler is replaced before the engine is made, so the module added below reports the
	// lock depth.
	kalder_module_types[AMP_SLOT] = lock_probe_handler;
	kalder_engine e;
	kalder_engine_init(ENGINE_FLAGS, 44100, nullptr, nullptr, lock_cb, nullptr, &e);
	add_module(&e, AMP_SLOT, "Probe");
	g_depth_at_save = 0;
	std::string file = save_to_string(&e, 0);
	EXPECT_GE(g_depth_at_save, 1);
	// After a save, and after a load, the locks must be balanced again.
	EXPECT_EQ(g_lock_depth, 0);
	EXPECT_EQ(load_string(file, 0, &e), 0);
	EXPECT_EQ(g_lock_depth, 0);
	kalder_engine_close(&e);
}

TEST(ProjectSaveTest, PathThatDoesNotOpen)
{
	engine_env env;
	test_engine a;
	size_t log0 = log_size();
	EXPECT_EQ(kalder_save_proj("1:/no/such/dir/p.kalder", 0, &a.e), -1);
	EXPECT_NE(log_since(log0).find("Can't open file 1:/no/such/dir/p.kalder for writing\n"), std::string::npos);
	EXPECT_EQ(kalder_save_proj(nullptr, 0, &a.e), -1);
	// Neither failure leaves a temporary file behind.
	EXPECT_TRUE(temp_files().empty());
}

// The new file needs far more room than the limit allows; the old one fits.
namespace {
void add_big_pattern(kalder_engine* e)
{
	int p = kalder_new_pattern(2048, 32, 0, 0, 1, e);
	// With 2048 lines, each holding one note spread over 32 tracks, the file outgrows the 64 KiB
	// limit.
	for (int y = 0; y < 2048; y++) kalder_get_pattern_cell(p, y % 32, y, e)->note = (uint8_t)(1 + y % 100);
}
const rlim_t g_limit = 64 * 1024;
}

TEST(ProjectSaveTest, FailedSaveLeavesThePreviousFile)
{
	engine_env env;
	test_engine a;
	kalder_rename(&a.e, "Old");
	ASSERT_EQ(kalder_save_proj("1:/song.kalder", 0, &a.e), 0);
	std::string old_bytes = read_file("song.kalder");
	ASSERT_FALSE(old_bytes.empty());

	kalder_rename(&a.e, "New");
	add_big_pattern(&a.e);
	// While SIGXFSZ is ignored, a write past the limit fails with an error instead of killing the
	// process; the limit and the signal are both restored before the checks.
	signal(SIGXFSZ, SIG_IGN);
	rlimit saved;
	getrlimit(RLIMIT_FSIZE, &saved);
	rlimit small = { g_limit, saved.rlim_max };
	setrlimit(RLIMIT_FSIZE, &small);
	int r = kalder_save_proj("1:/song.kalder", 0, &a.e);
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, SIG_DFL);
	// A failed write gives 1, unlike the -1 of a path that does not open.
	EXPECT_EQ(r, 1);
	EXPECT_EQ(read_file("song.kalder"), old_bytes);
	EXPECT_TRUE(temp_files().empty()) << "the broken temporary file is removed";
	test_engine l;
	ASSERT_EQ(kalder_load_proj("1:/song.kalder", 0, &l.e), 0);
	EXPECT_STREQ(l.e.name, "Old");

	// Without the limit the same save replaces the file, keeping its permissions.
	ASSERT_EQ(chmod("song.kalder", 0640), 0);
	ASSERT_EQ(kalder_save_proj("1:/song.kalder", 0, &a.e), 0);
	ASSERT_EQ(kalder_load_proj("1:/song.kalder", 0, &l.e), 0);
	EXPECT_STREQ(l.e.name, "New");
	struct stat st;
	ASSERT_EQ(stat("song.kalder", &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ProjectSaveTest, KilledSaveLeavesThePreviousFile)
{
	// "fast" death tests fork: the child saves in this process's directory.
	GTEST_FLAG_SET(death_test_style, "fast");
	engine_env env;
	test_engine a;
	kalder_rename(&a.e, "Old");
	ASSERT_EQ(kalder_save_proj("1:/song.kalder", 0, &a.e), 0);
	std::string old_bytes = read_file("song.kalder");
	kalder_rename(&a.e, "New");
	add_big_pattern(&a.e);
	// The process dies in the middle of writing (the file size limit kills it).
	EXPECT_EXIT(
		{
			rlimit small;
			getrlimit(RLIMIT_FSIZE, &small);
			small.rlim_cur = g_limit;
			setrlimit(RLIMIT_FSIZE, &small);
			kalder_save_proj("1:/song.kalder", 0, &a.e);
			_exit(0);
		},
		testing::KilledBySignal(SIGXFSZ), "");
	// The forked child died in the middle of its save, yet the file still holds the complete old
	// project.
	EXPECT_EQ(read_file("song.kalder"), old_bytes);
	test_engine l;
	ASSERT_EQ(kalder_load_proj("1:/song.kalder", 0, &l.e), 0);
	EXPECT_STREQ(l.e.name, "Old");
}

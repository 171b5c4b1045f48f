// The file dialog's file side: name correction, list size texts, the props
// file byte by byte and against damaged files, the recent lists, and Paste's
// names and copies that never write over or through an existing entry.
#include "wm/dialogs/fdialog.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Returns an omem-allocated string as a std::string and frees it; null becomes "(null)", so a
// failed call shows as a mismatch rather than a crash.
std::string take(char* s)
{
	std::string r = s ? s : "(null)";
	omem_free(s);
	return r;
}

// A fresh directory of its own for each test under the working directory
// (emptying the shared folders would take the log file away from later tests).
std::string work()
{
	// Named after the running test. The expectations that spell "1:/<test name>/" hold because
	// test_dir() + "/work/" is the work directory behind disk 1:, as the recent-list test shows.
	std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
	std::string dir = test_dir() + "/work/" + name + "/";
	std::string cmd = "rm -rf '" + dir + "'";
	EXPECT_EQ(system(cmd.c_str()), 0);
	mkdir(dir.c_str(), 0777);
	return dir;
}
}

// The mask is a '/'-separated list of extensions. A name whose extension matches one of them, in
// any case, is kept. Any other name gets the first extension appended, even after its own
// ("song.txt" becomes "song.txt.mod"), and a prefix like ".mi" is no match. A null mask keeps the
// name.
TEST(FdialogNames, FixNameWithMask)
{
	framework_scope fw;
	struct { const char* name; const char* mask; const char* result; } cases[] = {
		{ "song.XM", "mod/xm/mid/midi", "song.XM" },
		{ "song", "mod/xm/mid/midi", "song.mod" },
		{ "song.txt", "mod/xm/mid/midi", "song.txt.mod" },
		{ "song.MIDI", "mod/xm/mid/midi", "song.MIDI" },
		{ "a.mi", "mod/xm/mid/midi", "a.mi.mod" },
		{ "x", nullptr, "x" },
		{ "log", "txt", "log.txt" },
	};
	for (auto& c : cases) EXPECT_EQ(take(fdialog_fix_name(c.name, c.mask)), c.result) << c.name;
	EXPECT_EQ(fdialog_fix_name(nullptr, "txt"), nullptr);
}

// A unit is used only once the size strictly exceeds 1024 of the one below, with integer division:
// 1024 stays "1024B" and 1025 gives "1K". G is the last unit, so 5 << 40 reads 5 * 1024 = "5120G".
TEST(FdialogNames, SizeTextUsesStrictExceeds)
{
	struct { int64_t size; const char* text; } cases[] = {
		{ 0, "f\t0B" }, { 1024, "f\t1024B" }, { 1025, "f\t1K" }, { 1048576, "f\t1024K" },
		{ 1048577, "f\t1M" }, { 1073741824, "f\t1024M" }, { 1073741825, "f\t1G" },
		{ (int64_t)5 << 40, "f\t5120G" },
	};
	char buf[64];
	for (auto& c : cases) {
		fdialog_size_text(buf, sizeof(buf), "f", c.size);
		EXPECT_STREQ(buf, c.text) << c.size;
	}
}

// Only regular files report a size, with symlinks followed; empty files, directories, FIFOs and
// missing paths give 0. Opening a FIFO with no writer blocks, so the size must come from the
// entry's metadata for this to finish.
TEST(FdialogNames, FileSizeOnlyForRegularFilesWithoutOpening)
{
	framework_scope fw;
	std::string w = work();
	write_file(w + "full", "abc");
	write_file(w + "empty", "");
	mkdir((w + "dir").c_str(), 0777);
	ASSERT_EQ(mkfifo((w + "fifo").c_str(), 0666), 0);
	symlink((w + "full").c_str(), (w + "link").c_str());
	EXPECT_EQ(fdialog_file_size((w + "full").c_str()), 3);
	EXPECT_EQ(fdialog_file_size((w + "link").c_str()), 3);
	EXPECT_EQ(fdialog_file_size("1:/FileSizeOnlyForRegularFilesWithoutOpening/full"), 3);
	for (const char* n : { "empty", "dir", "fifo", "missing" }) EXPECT_EQ(fdialog_file_size((w + n).c_str()), 0) << n;
}

namespace {
// Mirrors the per-disk arrays of the props reader and writer: a null path and position -1 mean an
// empty slot. The destructor frees with omem_free, so any path the reader leaves must be omem
// memory.
struct props
{
	char* paths[FDIALOG_DISKS] = {};
	int32_t positions[FDIALOG_DISKS];
	int32_t cur = 0;
	props() { for (int32_t& p : positions) p = -1; }
	~props() { for (char*& p : paths) omem_free(p); }
};
}

// The expected bytes give the layout: a leading string ("/" with cur 0), then per record the disk
// name, the path with its NUL, and the position as four bytes, low byte first (2 is 02 00 00 00).
TEST(FdialogProps, WritesByteExactAndReadsBack)
{
	framework_scope fw;
	std::string w = work();
	ofs_refresh_disks();
	props p;
	// Paths on disk "/" are stored without the leading '/'.
	std::string rel = w.substr(1) + "sub/";
	p.paths[0] = omem_strdup(rel.c_str());
	p.positions[0] = 2;
	ASSERT_EQ(fdialog_props_write("2:/.kalder_test_p", p.paths, p.positions, 0), 0);
	std::string expect = std::string("/\0/\0", 4) + rel + std::string("\0\x02\0\0\0", 5);
	char* real = ofs_make_filename("2:/.kalder_test_p", 1);
	EXPECT_EQ(read_file(real), expect);
	props q;
	EXPECT_EQ(fdialog_props_read(real, q.paths, q.positions, &q.cur), 0);
	omem_free(real);
	ASSERT_NE(q.paths[0], nullptr);
	EXPECT_EQ(std::string(q.paths[0]), rel);
	EXPECT_EQ(q.positions[0], 2);
}

// A slot changes only for a complete record on a known disk. Cut records, garbage and unknown
// disks leave "start/" and -1, and reading goes on past an unknown disk. An empty path clears the
// slot and a missing '/' is added. A negative position (00 00 00 80) becomes -1. An over-long
// string is cut and its rest skipped, so the position after it is still read.
TEST(FdialogProps, DamagedFilesKeepWhatTheyDoNotSet)
{
	framework_scope fw;
	std::string w = work();
	ofs_refresh_disks();
	std::string big(5000, 'x');
	struct { const char* what; std::string data; const char* path; int32_t pos; } cases[] = {
		{ "empty", "", "start/", -1 },
		{ "garbage", std::string("\xff\xfe\x01", 3), "start/", -1 },
		{ "no record", std::string("/\0", 2), "start/", -1 },
		{ "cut in the position", std::string("/\0/\0a/\0\x05\0", 9), "start/", -1 },
		{ "cut in the path", std::string("/\0/\0a/", 6), "start/", -1 },
		{ "unknown disk", std::string("/\0C:\0a/\0\x05\0\0\0", 12), "start/", -1 },
		{ "unknown disk, then known", std::string("/\0C:\0a/\0\x05\0\0\0/\0b/\0\x07\0\0\0", 21), "b/", 7 },
		{ "empty path clears", std::string("/\0/\0\0\xff\xff\xff\xff", 9), nullptr, -1 },
		{ "no trailing slash", std::string("/\0/\0dir\0\x01\0\0\0", 12), "dir/", 1 },
		{ "negative position", std::string("/\0/\0d/\0\x00\0\0\x80", 11), "d/", -1 },
		{ "long string cut", std::string("/\0/\0", 4) + big + std::string("\0\x03\0\0\0", 5),
			nullptr, 3 },
	};
	for (auto& c : cases) {
		write_file(w + "p", c.data);
		props p;
		p.paths[0] = omem_strdup("start/");
		EXPECT_EQ(fdialog_props_read((w + "p").c_str(), p.paths, p.positions, &p.cur), 0) << c.what;
		if (!strcmp(c.what, "long string cut")) {
			ASSERT_NE(p.paths[0], nullptr);
			// The cut string gets its '/' appended, one more than the maximum.
			EXPECT_EQ(strlen(p.paths[0]), (size_t)FDIALOG_PROPS_STRING_MAX + 1) << "cut, then '/' added";
		} else if (c.path) {
			ASSERT_NE(p.paths[0], nullptr) << c.what;
			EXPECT_STREQ(p.paths[0], c.path) << c.what;
		} else {
			EXPECT_EQ(p.paths[0], nullptr) << c.what;
		}
		EXPECT_EQ(p.positions[0], c.pos) << c.what;
		EXPECT_EQ(p.cur, 0) << c.what;
	}
	props p;
	EXPECT_EQ(fdialog_props_read((w + "missing").c_str(), p.paths, p.positions, &p.cur), -1);
}

namespace {
std::vector<std::string> items(olist* l)
{
	std::vector<std::string> r;
	for (uint32_t i = 0; i < olist_get_count(l); i++) r.push_back(olist_get_item((int)i, l));
	return r;
}
}

// Each accept puts the file first in the files list and its directory first in the dirs list,
// moving an existing entry instead of repeating it, and saves both lists. Paths in the work
// directory become "1:/..." and other paths stay absolute. A file right in the disk root adds no
// directory.
TEST(FdialogRecent, MoveToFrontTrimAndDiskRoots)
{
	framework_scope fw;
	std::string w = work();
	olist files, dirs;
	olist_init(&files);
	olist_init(&dirs);
	std::string ff = w + "rf", fd = w + "rd";
	std::string root = ofs_get_work_path();
	if (root.back() != '/') root += '/';
	fdialog_recent_accept(&files, &dirs, ff.c_str(), fd.c_str(), (root + "a.txt").c_str());
	EXPECT_EQ(items(&files), std::vector<std::string>{ "1:/a.txt" });
	EXPECT_TRUE(items(&dirs).empty()) << "a bare disk root gets no directory entry";
	mkdir((w + "d").c_str(), 0777);
	fdialog_recent_accept(&files, &dirs, ff.c_str(), fd.c_str(), (w + "d/b.txt").c_str());
	fdialog_recent_accept(&files, &dirs, ff.c_str(), fd.c_str(), (root + "a.txt").c_str());
	const std::string v = "1:/MoveToFrontTrimAndDiskRoots/";
	EXPECT_EQ(items(&files), (std::vector<std::string>{ "1:/a.txt", v + "d/b.txt" }));
	EXPECT_EQ(items(&dirs), std::vector<std::string>{ v + "d/" });
	fdialog_recent_accept(&files, &dirs, ff.c_str(), fd.c_str(), "/elsewhere/c.txt");
	EXPECT_EQ(items(&dirs), (std::vector<std::string>{ "/elsewhere/", v + "d/" }));

	olist loaded;
	olist_init(&loaded);
	ASSERT_EQ(olist_load(ff.c_str(), &loaded), 0);
	EXPECT_EQ(items(&loaded), items(&files));
	olist_deinit(&loaded);

	// With a maximum of 3, four accepts keep the newest three; null list files still update the
	// lists in memory.
	oprofile_set_int_value("frecent_fmax", 3, nullptr);
	olist_clear(&files);
	for (const char* n : { "1", "2", "3", "4" }) fdialog_recent_accept(&files, &dirs, nullptr, nullptr, (w + n).c_str());
	EXPECT_EQ(items(&files), (std::vector<std::string>{ v + "4", v + "3", v + "2" }));
	oprofile_remove_key("frecent_fmax", nullptr);
	olist_deinit(&files);
	olist_deinit(&dirs);
}

// An existing entry of any kind moves the name on by inserting '_' before the last extension, or
// at the end. Here a.wav is taken and a_.wav is a dangling symlink, so the name becomes a__.wav; a
// check that followed the link would reuse a_.wav. A dot in a directory part is no extension.
TEST(FdialogPaste, NamesMoveOnPastAnyEntry)
{
	framework_scope fw;
	std::string w = work();
	write_file(w + "a.wav", "");
	symlink("/nonexistent", (w + "a_.wav").c_str());
	write_file(w + "README", "x");
	mkdir((w + "d.x").c_str(), 0777);
	struct { const char* dest; const char* result; } cases[] = {
		{ "a.wav", "a__.wav" }, { "README", "README_" }, { "new.wav", "new.wav" },
		{ "d.x/b", "d.x/b" }, { "d.x", "d_.x" },
	};
	for (auto& c : cases) EXPECT_EQ(take(fdialog_paste_name((w + c.dest).c_str())), w + c.result) << c.dest;
}

// fdialog_paste copies under the paste name and clears both clipboard strings whatever happens. A
// cut removes the source only after the copy, and anything but a regular file gives -1. An
// existing symlink gets a new name beside it, so nothing is written through it.
TEST(FdialogPaste, CopyNeverOverwritesAndCutWaitsForTheCopy)
{
	framework_scope fw;
	std::string w = work();
	window_manager wm = {};
	mkdir((w + "out").c_str(), 0777);
	write_file(w + "out/secret", "outside");
	write_file(w + "src.wav", "data");
	write_file(w + "d1/x", "");
	mkdir((w + "d").c_str(), 0777);
	write_file(w + "d/a.wav", "");
	symlink((w + "out/secret").c_str(), (w + "d/b.wav").c_str());

	struct { const char* src; const char* name; int cut; const char* made; int result; bool src_stays; } cases[] = {
		{ "src.wav", "a.wav", 0, "d/a_.wav", 0, true },    // over a zero-size file
		{ "src.wav", "b.wav", 1, "d/b_.wav", 0, false },   // over a link pointing outside
		{ "missing", "m.wav", 1, nullptr, -1, false },
		{ "d", "dd", 1, nullptr, -1, true },               // only regular files are pasted
	};
	for (auto& c : cases) {
		if (!strcmp(c.src, "src.wav")) write_file(w + "src.wav", "data");
		wm.fdialog.clip_path = omem_strdup((w + c.src).c_str());
		wm.fdialog.clip_name = omem_strdup(c.name);
		wm.fdialog.clip_cut = (uint8_t)c.cut;
		EXPECT_EQ(fdialog_paste((w + "d/").c_str(), &wm), c.result) << c.name;
		EXPECT_EQ(wm.fdialog.clip_path, nullptr);
		EXPECT_EQ(wm.fdialog.clip_name, nullptr);
		if (c.made) {
			EXPECT_EQ(read_file(w + c.made), "data") << c.name;
		}
		EXPECT_EQ(file_exists(w + c.src), c.src_stays) << c.name;
	}
	EXPECT_EQ(read_file(w + "out/secret"), "outside");
	EXPECT_EQ(read_file(w + "d/a.wav"), "");
	EXPECT_EQ(fdialog_paste((w + "d/").c_str(), &wm), -1) << "an empty clipboard pastes nothing";

	// Cut and paste of an empty file into its own directory keeps it.
	write_file(w + "d/e.txt", "");
	// An empty file is still pasted: the copy becomes e_.txt and the cut then removes e.txt.
	wm.fdialog.clip_path = omem_strdup((w + "d/e.txt").c_str());
	wm.fdialog.clip_name = omem_strdup("e.txt");
	wm.fdialog.clip_cut = 1;
	EXPECT_EQ(fdialog_paste((w + "d/").c_str(), &wm), 0);
	EXPECT_TRUE(file_exists(w + "d/e_.txt"));
	EXPECT_FALSE(file_exists(w + "d/e.txt"));
	EXPECT_EQ(fdialog_copy_new((w + "d/a.wav").c_str(), (w + "d/e_.txt").c_str()), -1) << "never over an entry";
}

// Names the base layer reads, given something that is no file: a pipe, a
// folder, /dev/zero. Each reader refuses it with a line naming it and never
// waits; the settings file is also passed over when it is far too large (a
// sparse file), which is found out by its size, never by reading it, and a
// passed-over settings file is never written.
#include "base/ofs.h"
#include "base/olist.h"
#include "base/ofs_ops.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oftype.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "support/test_env.h"
#include "support/trap_files.h"
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string log_text()
{
	const char* f = olog_get_log_file();
	return f ? read_file(f) : "";
}

struct base_reader
{
	const char* what;
	// Reads the virtual name as the program does; true when it came back
	// empty-handed (nothing read, nothing kept).
	std::function<bool(const char* name)> read;
	const char* message;   // the log line's beginning, before the real path
};

const base_reader READERS[] = {
	{ "a file opened for reading",
		[](const char* n) {
			int f = ofs_open(n, "rb");
			if (f) ofs_close(f);
			return f == 0;
		},
		"Can't read " },
	{ "the size asked before reading", [](const char* n) { return ofs_get_file_size(n) == 0; }, "Can't read " },
	{ "a string-list file",
		[](const char* n) {
			olist l;
			olist_init(&l);
			int r = olist_load(n, &l);
			bool empty = olist_get_count(&l) == 0;
			olist_deinit(&l);
			return r != 0 && empty;
		},
		"Can't read " },
	{ "the format detection", [](const char* n) { return ofs_get_file_format(n, 0) == OFS_FORMAT_UNKNOWN; }, "Can't read " },
	{ "a file copied to the clipboard", [](const char* n) { return oclipboard_copy(nullptr, n) != 0; }, "Can't read " },
	{ "a settings file named",
		[](const char* n) {
			oprofile p;
			oprofile_init(&p);
			oprofile_load(n, &p);
			bool empty = p.num == 0;
			// Never written: the save goes to another name, and the trap stays
			// what it is.
			oprofile_set_str_value("k", "v", &p);
			oprofile_save(&p);
			oprofile_close(&p);
			for (const char* other : { "kalder_config.ini", "trap" })
				unlink((std::string(ofs_get_conf_path()) + other).c_str());
			return empty;
		},
		"The settings file " },
};

TEST(ReadTrapsTest, EveryBaseReaderRefusesAPipeAFolderAndADeviceWithoutWaiting)
{
	test_env_empty_folders();
	framework_scope fw;
	for (const base_reader& r : READERS) {
		for (trap_kind k : { TRAP_PIPE, TRAP_FOLDER, TRAP_DEVICE }) {
			SCOPED_TRACE(std::string(r.what) + ", " + trap_name(k));
			const std::string path = test_dir() + "/work/trap";
			ofs_remove_tree_at(AT_FDCWD, path.c_str());
			ASSERT_TRUE(make_trap(k, path));
			size_t from = log_text().size();
			bool refused = false;
			EXPECT_TRUE(runs_without_blocking(path, [&] { refused = r.read("1:/trap"); })) << "the reader waited on the pipe";
			EXPECT_TRUE(refused);
			std::string logged = log_text().substr(from);
			EXPECT_NE(logged.find(r.message + path + (k == TRAP_FOLDER && r.message[0] == 'C' ? ": it is a folder" : "")),
				std::string::npos)
				<< logged;
			EXPECT_TRUE(trap_intact(k, path));
		}
	}
	// The device named as it is.
	size_t from = log_text().size();
	EXPECT_EQ(ofs_open("/dev/zero", "rb"), 0);
	EXPECT_NE(log_text().substr(from).find("Can't read /dev/zero: it is not a file\n"), std::string::npos);
	ofs_remove_tree_at(AT_FDCWD, (test_dir() + "/work/trap").c_str());
}

// A sparse file of the given size: a few bytes on the disk.
bool make_sparse(const std::string& path, off_t size)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd < 0) return false;
	bool ok = write(fd, "huge 1\n", 7) == 7 && ftruncate(fd, size) == 0;
	close(fd);
	return ok;
}

struct SettingsSearch : testing::Test
{
	framework_scope fw;
	oprofile p;
	std::string work = test_dir() + "/work/";
	std::string conf = ofs_get_conf_path();
	void SetUp() override
	{
		for (const char* n : { "kalder_config.txt", "kalder_config.ini" }) {
			ofs_remove_tree_at(AT_FDCWD, (work + n).c_str());
			ofs_remove_tree_at(AT_FDCWD, (conf + n).c_str());
		}
		oprofile_init(&p);
	}
	void TearDown() override
	{
		oprofile_close(&p);
		for (const char* n : { "kalder_config.txt", "kalder_config.ini" }) {
			ofs_remove_tree_at(AT_FDCWD, (work + n).c_str());
			ofs_remove_tree_at(AT_FDCWD, (conf + n).c_str());
		}
	}
};

// Every name of the search is a trap: each is passed over with its line, the
// huge one unread (the memory in use never grows by its size), and the save
// at quit would go to the last name, itself passed over: nothing is written.
TEST_F(SettingsSearch, TrapsUnderEveryNameArePassedOverAndNeverWritten)
{
	ASSERT_TRUE(make_trap(TRAP_PIPE, work + "kalder_config.txt"));
	ASSERT_TRUE(make_trap(TRAP_FOLDER, conf + "kalder_config.txt"));
	ASSERT_TRUE(make_trap(TRAP_DEVICE, work + "kalder_config.ini"));
	const off_t huge = (off_t)10 << 30;
	ASSERT_TRUE(make_sparse(conf + "kalder_config.ini", huge));
	size_t from = log_text().size();
	uint64_t peak_before = omem_get_peak();
	EXPECT_TRUE(runs_without_blocking(work + "kalder_config.txt", [&] { oprofile_load(nullptr, &p); }));
	EXPECT_LT(omem_get_peak() - peak_before, (uint64_t)1 << 20) << "the huge file was read";
	EXPECT_EQ(p.num, 0);
	EXPECT_EQ(p.file_num, -1);
	std::string logged = log_text().substr(from);
	for (const std::string& f : { work + "kalder_config.txt", conf + "kalder_config.txt", work + "kalder_config.ini" })
		EXPECT_NE(logged.find("The settings file " + f + " is not a file: passed over\n"), std::string::npos) << logged;
	EXPECT_NE(logged.find("The settings file " + conf + "kalder_config.ini is larger than 1048576 bytes: passed over\n"),
		std::string::npos)
		<< logged;

	oprofile_set_str_value("k", "v", &p);
	from = log_text().size();
	EXPECT_EQ(oprofile_save(&p), -1);
	EXPECT_NE(log_text().substr(from).find("The settings file 2:/kalder_config.ini was passed over at the start: the "
										   "settings are not saved\n"),
		std::string::npos)
		<< log_text().substr(from);
	struct stat st;
	ASSERT_EQ(stat((conf + "kalder_config.ini").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, huge);
	EXPECT_TRUE(trap_intact(TRAP_PIPE, work + "kalder_config.txt"));
	EXPECT_TRUE(trap_intact(TRAP_FOLDER, conf + "kalder_config.txt"));
	EXPECT_TRUE(trap_intact(TRAP_DEVICE, work + "kalder_config.ini"));
}

// The search goes on past the traps to the next file, which is loaded and saved.
TEST_F(SettingsSearch, TheSearchGoesOnToTheNextNameWhichIsSaved)
{
	ASSERT_TRUE(make_trap(TRAP_PIPE, work + "kalder_config.txt"));
	ASSERT_TRUE(make_sparse(conf + "kalder_config.txt", (off_t)1 << 31));
	ASSERT_TRUE(write_file(work + "kalder_config.ini", "// mine\na 1\n"));
	EXPECT_TRUE(runs_without_blocking(work + "kalder_config.txt", [&] { oprofile_load(nullptr, &p); }));
	EXPECT_EQ(p.file_num, 2);
	EXPECT_EQ(oprofile_get_int_value("a", -1, &p), 1);
	oprofile_set_int_value("a", 2, &p);
	EXPECT_EQ(oprofile_save(&p), 0);
	EXPECT_EQ(read_file(work + "kalder_config.ini"), "// mine\na 2\n");
	EXPECT_TRUE(trap_intact(TRAP_PIPE, work + "kalder_config.txt"));
}

// Only a pipe in the working folder: the first save creates the last name.
TEST_F(SettingsSearch, APipeAloneLeavesTheFirstSaveToTheLastName)
{
	ASSERT_TRUE(make_trap(TRAP_PIPE, work + "kalder_config.txt"));
	EXPECT_TRUE(runs_without_blocking(work + "kalder_config.txt", [&] { oprofile_load(nullptr, &p); }));
	EXPECT_EQ(p.file_num, -1);
	oprofile_set_str_value("k", "v", &p);
	EXPECT_EQ(oprofile_save(&p), 0);
	EXPECT_EQ(std::string(p.file_name), "2:/kalder_config.ini");
	EXPECT_EQ(read_file(conf + "kalder_config.ini"), "k v\n");
	EXPECT_TRUE(trap_intact(TRAP_PIPE, work + "kalder_config.txt"));
}

// A settings file that was loaded and has since become read-only: the save
// goes down the list and stops at a name passed over at the start.
TEST_F(SettingsSearch, ASaveGoingDownTheListStopsAtAPassedOverName)
{
	ASSERT_TRUE(make_trap(TRAP_FOLDER, work + "kalder_config.txt"));
	ASSERT_TRUE(write_file(conf + "kalder_config.txt", "a 1\n"));
	oprofile_load(nullptr, &p);
	ASSERT_EQ(p.file_num, 1);
	ASSERT_EQ(chmod((conf + "kalder_config.txt").c_str(), 0444), 0);
	oprofile_set_int_value("a", 2, &p);
	size_t from = log_text().size();
	EXPECT_EQ(oprofile_save(&p), -1);
	EXPECT_NE(log_text().substr(from).find("The settings file 1:/kalder_config.txt was passed over at the start"),
		std::string::npos);
	EXPECT_TRUE(trap_intact(TRAP_FOLDER, work + "kalder_config.txt"));
	EXPECT_EQ(read_file(conf + "kalder_config.txt"), "a 1\n");
	chmod((conf + "kalder_config.txt").c_str(), 0644);
}

}

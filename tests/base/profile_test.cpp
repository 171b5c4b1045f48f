/*
 * Checks the text profile store: how a key-value file is parsed, how a save rewrites the key lines
 * of the loaded text, how run-only overrides stay out of the file, and which folder and name
 * start-up and saving pick. Each test writes its input under the working folder, reached as disk
 * 1, or the configuration folder, disk 2. It then loads that file into the fixture's profile p, or
 * through oprofile_global_init into the global profile reached by passing nullptr. TearDown closes
 * both before shutting the file layer down, then requires that no tracked memory is left in use.
 */
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include "support/wait.h"
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Host path of the folder the profile reaches as "1:/", with a trailing slash so names can be
// appended directly.
std::string disk1()
{
	return test_dir() + "/work/";
}

std::string disk2()
{
	return ofs_get_conf_path();
}

// Names in dir other than . and .., or none when the folder cannot be opened; tests use it to
// prove nothing was left behind.
std::vector<std::string> entries(const std::string& dir)
{
	std::vector<std::string> names;
	DIR* d = opendir(dir.c_str());
	if (!d) return names;
	while (dirent* e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
	closedir(d);
	return names;
}

struct ProfileTest : testing::Test
{
	oprofile p;
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
		memset(&p, 0, sizeof(p));
	}
	void TearDown() override
	{
		oprofile_close(&p);
		oprofile_global_deinit();
		ofs_global_deinit();
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
	// Loads `text` from "1:/p.txt" into the fixture's profile.
	void load_text(const std::string& text)
	{
		ASSERT_TRUE(write_file(disk1() + "p.txt", text));
		oprofile_init(&p);
		oprofile_load("1:/p.txt", &p);
	}
	// Missing keys read back as "<absent>", which no test value uses, so absence and an empty
	// value stay apart.
	std::string value(const char* key) { return oprofile_get_str_value(key, "<absent>", &p); }
};
}

TEST_F(ProfileTest, ParsesKeysValuesCommentsAndQuotes)
{
	std::string long_key(1500, 'k');
	std::string long_value(1200, 'v');
	load_text("a 1\n"
		"b \"x y\"\n"
		"// a comment line\n"
		"d\n"
		"e 5 // trailing note\n"
		"\t  f   a//b extra words\n"
		"g \"\"\n"
		"h //c\n"
		"i \"open quote\n"
		"j 9\n" +
		long_key + " " + long_value + "\n" +
		"last \"no line end\"");
	struct Case
	{
		std::string key;
		std::string value;
	} cases[] = {
		{ "a", "1" },
		{ "b", "x y" },
		{ "d", "" },
		{ "e", "5" },
		{ "f", "a//b" },
		{ "g", "" },
		{ "h", "" },
		{ "i", "open quote" },   // a missing closing quote ends with its line
		{ "j", "9" },
		{ std::string(1024, 'k'), std::string(1024, 'v') },
		{ "last", "no line end" },
		{ "//", "<absent>" },
		{ "comment", "<absent>" },
		{ "extra", "<absent>" },
	};
	// The 1500-byte key and 1200-byte value read back cut to 1024 bytes each; the 20-byte substr
	// only keeps failure messages short.
	for (const Case& c : cases) EXPECT_EQ(value(c.key.c_str()), c.value) << c.key.substr(0, 20);
	// Eleven entries: a, b, d to j, the long key and last; comment lines are not entries.
	EXPECT_EQ(p.num, 11);
	EXPECT_EQ(p.changed, 1);
	EXPECT_STREQ(p.file_name, "1:/p.txt");
	EXPECT_EQ(p.file_num, -1);
}

TEST_F(ProfileTest, SaveKeepsTheUsersTextAndRewritesOnlyKeyLines)
{
	struct Case
	{
		const char* name;
		std::string before;
		std::string after;
	} cases[] = {
		{ "lf",
			"// settings\n\na 1\nb \"x y\"\n   // indented comment\nother   stuff  here\nd\ne 5 // note\n",
			"// settings\n\na 2\nb \"x y\"\n   // indented comment\nother stuff\nd \ne 5\nf 7\n" },
		// Every key line is rewritten with a plain line end; other lines keep theirs.
		{ "crlf", "// c\r\n\r\na 1\r\nz 3\r\n", "// c\r\n\r\na 2\nz 3\nf 7\n" },
		{ "cr only", "// x\ra 1\r", "// x\ra 2\nf 7\n" },
		{ "lfcr pairs", "//c\n\ra 1\n\r", "//c\n\ra 2\nf 7\n" },
		{ "no final line end", "// c\ta 1", "// c\ta 1\na 2\nf 7\n" },
		{ "final tab", "a 1\t", "a 2\nf 7\n" },
	};
	for (const Case& c : cases) {
		load_text(c.before);
		// Key lines are rebuilt as key, one space, value: "other   stuff  here" becomes "other
		// stuff", a bare "d" becomes "d ", and trailing notes go. New keys go at the end, after a
		// line end added where the text had none.
		ASSERT_EQ(oprofile_set_int_value("a", 2, &p), 0);
		ASSERT_EQ(oprofile_set_str_value("f", "7", &p), 0);
		ASSERT_EQ(oprofile_save(&p), 0) << c.name;
		EXPECT_EQ(read_file(disk1() + "p.txt"), c.after) << c.name;
		EXPECT_EQ(p.changed, 0);
		// A second save starts again from the text as loaded.
		oprofile_remove_key("f", &p);
		ASSERT_EQ(oprofile_save(&p), 0);
		// Drops the trailing "f 7\n", four bytes: removing f and saving again must give the first
		// result without that line.
		std::string without_f = c.after.substr(0, c.after.size() - 4);
		EXPECT_EQ(read_file(disk1() + "p.txt"), without_f) << c.name;
		oprofile_close(&p);
	}
	// Only p.txt remains, so no save left a temporary file behind.
	EXPECT_EQ(entries(disk1()), std::vector<std::string> { "p.txt" });   // no temporary file left
}

TEST_F(ProfileTest, ValuesAreQuotedWhenTheyHoldBlanksOrSlashes)
{
	load_text("");
	oprofile_set_str_value("path", "C:/x", &p);
	oprofile_set_str_value("title", "my song", &p);
	oprofile_set_str_value("plain", "abc", &p);
	oprofile_set_str_value("empty", "", &p);
	oprofile_set_str_value("bare", nullptr, &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	// Values with a blank or slash are quoted, an empty value leaves "key " with a trailing blank,
	// and a null value writes the key alone; both of the last two read back as empty.
	EXPECT_EQ(read_file(disk1() + "p.txt"), "path \"C:/x\"\ntitle \"my song\"\nplain abc\nempty \nbare\n");
	oprofile_close(&p);
	oprofile_init(&p);
	oprofile_load("1:/p.txt", &p);
	EXPECT_EQ(value("path"), "C:/x");
	EXPECT_EQ(value("title"), "my song");
	EXPECT_EQ(value("empty"), "");
	EXPECT_EQ(value("bare"), "");
}

TEST_F(ProfileTest, IntegerReadsAndRemovedKeys)
{
	load_text("a 12ab3\nb -5\nc 5-\nd\ne 2147483647\n");
	struct Case
	{
		const char* key;
		int32_t v;
	} cases[] = { { "a", 123 }, { "b", -5 }, { "c", -5 }, { "d", 0 }, { "e", 2147483647 }, { "missing", -1 } };
	// Digits are read wherever they sit and a minus anywhere negates: "12ab3" gives 123 and "5-"
	// gives -5; a key without a value reads 0 and a missing key the default.
	for (const Case& c : cases) EXPECT_EQ(oprofile_get_int_value(c.key, -1, &p), c.v) << c.key;
	oprofile_remove_key("b", &p);
	EXPECT_EQ(oprofile_get_int_value("b", 77, &p), 77);
	EXPECT_EQ(value("b"), "<absent>");
	ASSERT_EQ(oprofile_set_int_value2("c", 3, 3, &p), 0);   // the default removes
	EXPECT_EQ(oprofile_get_int_value("c", -1, &p), -1);
	ASSERT_EQ(oprofile_set_int_value2("c", 4, 3, &p), 0);
	EXPECT_EQ(oprofile_get_int_value("c", -1, &p), 4);
	ASSERT_EQ(oprofile_save(&p), 0);
	// b's line is gone, c carries its new value, and d gains the trailing blank of every rewritten
	// key line.
	EXPECT_EQ(read_file(disk1() + "p.txt"), "a 12ab3\nc 4\nd \ne 2147483647\n");
}

TEST_F(ProfileTest, SettingTheSameValueChangesNothing)
{
	load_text("a 1\n");
	ASSERT_EQ(oprofile_save(&p), 0);
	EXPECT_EQ(p.changed, 0);
	ASSERT_EQ(oprofile_set_str_value("a", "1", &p), 0);
	EXPECT_EQ(p.changed, 0);
	ASSERT_EQ(oprofile_set_int_value("a", 1, &p), 0);
	EXPECT_EQ(p.changed, 0);
	ASSERT_EQ(oprofile_set_int_value("a", 2, &p), 0);
	EXPECT_EQ(p.changed, 1);
}

TEST_F(ProfileTest, LineEndsInsideKeysOrValuesAreRefused)
{
	load_text("a 1\n");
	ASSERT_EQ(oprofile_save(&p), 0);
	// A line end in a key or value would let one set write extra lines into the file, so such
	// sets, like a null key, fail with -1 and change nothing.
	EXPECT_EQ(oprofile_set_str_value("a", "x\nevil 1", &p), -1);
	EXPECT_EQ(oprofile_set_str_value("k\r", "1", &p), -1);
	EXPECT_EQ(oprofile_set_str_value(nullptr, "1", &p), -1);
	EXPECT_EQ(value("a"), "1");
	EXPECT_EQ(p.changed, 0);
}

TEST_F(ProfileTest, LaterDuplicateLineTakesOverLookups)
{
	load_text("a 1\nb 2\na 3\n");
	// With a repeated key the last line wins, and a set rewrites only that line.
	EXPECT_EQ(value("a"), "3");
	oprofile_set_str_value("a", "4", &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	EXPECT_EQ(read_file(disk1() + "p.txt"), "a 1\nb 2\na 4\n");
}

TEST_F(ProfileTest, OverridesSetAndRemoveKeysForTheRunOnly)
{
	load_text("b 5\nkeep 1\n");
	ASSERT_EQ(oprofile_save(&p), 0);
	// With '|' as separator, key=value sets, #key removes, a bare key sets an empty value, blanks
	// around key and value are trimmed, and "k x=9" yields k with 9.
	oprofile_apply_overrides("a=1|#b|c|  spaced = two words  |k x=9||=|#", '|', &p);
	EXPECT_EQ(value("a"), "1");
	EXPECT_EQ(value("b"), "<absent>");
	EXPECT_EQ(value("c"), "");
	EXPECT_EQ(value("spaced"), "two words");
	EXPECT_EQ(value("k"), "9");
	EXPECT_EQ(value("keep"), "1");
	for (const char* key : { "a", "b", "c", "spaced", "k" }) EXPECT_TRUE(oprofile_is_run_only(key, &p)) << key;
	EXPECT_FALSE(oprofile_is_run_only("keep", &p));
	EXPECT_FALSE(oprofile_is_run_only("never", &p));
	// the saved file keeps what it had
	ASSERT_EQ(oprofile_save(&p), 0);
	EXPECT_EQ(read_file(disk1() + "p.txt"), "b 5\nkeep 1\n");
	// a key the program itself changes afterwards is saved as changed
	oprofile_set_str_value("a", "2", &p);
	oprofile_remove_key("b", &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	// Once the program itself sets a or removes b, they stop being run-only and reach the file; c,
	// never touched, stays out.
	EXPECT_EQ(read_file(disk1() + "p.txt"), "keep 1\na 2\n");
	EXPECT_FALSE(oprofile_is_run_only("a", &p));
	EXPECT_FALSE(oprofile_is_run_only("b", &p));
	EXPECT_TRUE(oprofile_is_run_only("c", &p));

	oprofile_apply_overrides(nullptr, '|', &p);
	oprofile_apply_overrides("x=1", 0, &p);
	EXPECT_EQ(value("x"), "<absent>");
	std::string long_item = "y=" + std::string(400, '7');   // tokens are cut at 255 bytes
	oprofile_apply_overrides(long_item.c_str(), '|', &p);
	// The token is cut to 255 bytes with the 2-byte "y=" included, leaving a 253-byte value.
	EXPECT_EQ(value("y").size(), 253u);
}

TEST_F(ProfileTest, StartUpWithoutAnyFileSavesIntoTheLastName)
{
	// With no file anywhere the global profile starts empty, and its save lands in the
	// configuration folder as kalder_config.ini; a second start-up reads it back.
	ASSERT_EQ(oprofile_global_init(), 0);
	EXPECT_EQ(oprofile_get_int_value("anything", -1, nullptr), -1);
	oprofile_set_int_value("vol", 80, nullptr);
	ASSERT_EQ(oprofile_save(nullptr), 0);
	EXPECT_EQ(read_file(disk2() + "kalder_config.ini"), "vol 80\n");
	EXPECT_FALSE(file_exists(disk1() + "kalder_config.ini"));
	oprofile_global_deinit();
	ASSERT_EQ(oprofile_global_init(), 0);
	EXPECT_EQ(oprofile_get_int_value("vol", -1, nullptr), 80);
}

TEST_F(ProfileTest, StartUpPicksTheFirstFileThatExists)
{
	ASSERT_TRUE(write_file(disk2() + "kalder_config.txt", "from 2\n"));
	ASSERT_TRUE(write_file(disk1() + "kalder_config.ini", "from 3\n"));
	ASSERT_EQ(oprofile_global_init(), 0);
	// The configuration folder's .txt wins over the working folder's .ini, so the value is 2.
	EXPECT_EQ(oprofile_get_int_value("from", -1, nullptr), 2);
}

TEST_F(ProfileTest, ReadOnlyFileSavesIntoTheNameBefore)
{
	std::string path = disk2() + "kalder_config.txt";
	ASSERT_TRUE(write_file(path, "a 1\n"));
	ASSERT_EQ(chmod(path.c_str(), 0444), 0);
	// The read-only file is loaded, but the save goes to the same name in the working folder,
	// leaving the original unchanged.
	ASSERT_EQ(oprofile_global_init(), 0);
	oprofile_set_int_value("a", 2, nullptr);
	ASSERT_EQ(oprofile_save(nullptr), 0);
	EXPECT_EQ(read_file(path), "a 1\n");
	EXPECT_EQ(read_file(disk1() + "kalder_config.txt"), "a 2\n");
	oprofile_global_deinit();
}

TEST_F(ProfileTest, FailedSaveKeepsTheChangedFlagAndRetries)
{
	load_text("a 1\n");
	oprofile_set_int_value("a", 2, &p);
	// No directory to write into: every candidate fails.
	std::string moved1 = test_dir() + "/work_away", moved2 = test_dir() + "/conf_away";
	// With both folders moved away every save target fails; the save returns -1 and keeps changed,
	// so the next save, after the folders return, writes the value.
	ASSERT_EQ(rename(disk1().c_str(), moved1.c_str()), 0);
	ASSERT_EQ(rename(disk2().c_str(), moved2.c_str()), 0) << disk2();
	EXPECT_EQ(oprofile_save(&p), -1);
	EXPECT_EQ(p.changed, 1);
	ASSERT_EQ(rename(moved1.c_str(), disk1().c_str()), 0);
	ASSERT_EQ(rename(moved2.c_str(), disk2().c_str()), 0);
	EXPECT_EQ(oprofile_save(&p), 0);
	EXPECT_EQ(p.changed, 0);
	EXPECT_EQ(read_file(disk1() + "p.txt"), "a 2\n");
}

TEST_F(ProfileTest, SaveThroughASymbolicLinkKeepsTheLink)
{
	// The user's own link in the configuration folder is saved through.
	std::string target = test_dir() + "/real_config.txt";
	ASSERT_TRUE(write_file(target, "a 1\n"));
	// A link the user placed in the configuration folder stays a link, and the save writes through
	// it into its target.
	ASSERT_EQ(symlink(target.c_str(), (disk2() + "p.txt").c_str()), 0);
	oprofile_init(&p);
	oprofile_load("2:/p.txt", &p);
	oprofile_set_int_value("a", 2, &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	struct stat st;
	ASSERT_EQ(lstat((disk2() + "p.txt").c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(read_file(target), "a 2\n");
	unlink((disk2() + "p.txt").c_str());
}

TEST_F(ProfileTest, ALinkInTheWorkingFolderIsReadAndSavedIntoTheConfigurationFolder)
{
	// It may have come with an unpacked song folder and lead anywhere.
	std::string target = test_dir() + "/real_config.txt";
	ASSERT_TRUE(write_file(target, "a 1\n"));
	ASSERT_EQ(symlink(target.c_str(), (disk1() + "kalder_config.txt").c_str()), 0);
	oprofile_init(&p);
	// A link in the working folder is only followed for reading; the save moves to the same name
	// in the configuration folder, file_num becomes 1, and the target keeps its old text.
	oprofile_load("1:/kalder_config.txt", &p);
	EXPECT_EQ(oprofile_get_int_value("a", -1, &p), 1);
	oprofile_set_int_value("a", 2, &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	EXPECT_STREQ(p.file_name, "2:/kalder_config.txt");
	EXPECT_EQ(p.file_num, 1);
	struct stat st;
	ASSERT_EQ(lstat((disk1() + "kalder_config.txt").c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(read_file(target), "a 1\n");
	EXPECT_EQ(read_file(disk2() + "kalder_config.txt"), "a 2\n");
	unlink((disk1() + "kalder_config.txt").c_str());
	unlink((disk2() + "kalder_config.txt").c_str());
}

TEST_F(ProfileTest, BinaryJunkLoadsAndSavesWithoutHarm)
{
	std::string junk;
	// 4096 arbitrary bytes come before a real key line; the key must still load, and its rewrite
	// must end the saved text.
	for (int i = 0; i < 4096; i++) junk.push_back((char)((i * 7919 + 13) % 256));
	junk += "\nz 1\n";
	load_text(junk);
	EXPECT_EQ(value("z"), "1");
	oprofile_set_int_value("z", 2, &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	std::string saved = read_file(disk1() + "p.txt");
	ASSERT_GE(saved.size(), 4u);
	EXPECT_EQ(saved.substr(saved.size() - 4), "z 2\n");
}

TEST_F(ProfileTest, LanguageCodeFromProfileThenEnvironment)
{
	// Without a profile key the language comes from LANG and then falls back to en_US; a
	// locale_lang line in the profile wins over LANG.
	setenv("LANG", "ru_RU.UTF-8", 1);
	ASSERT_EQ(oprofile_global_init(), 0);
	EXPECT_STREQ(get_locale_lang(), "ru_RU.UTF-8");
	oprofile_global_deinit();

	unsetenv("LANG");
	ASSERT_EQ(oprofile_global_init(), 0);
	EXPECT_STREQ(get_locale_lang(), "en_US");
	oprofile_global_deinit();

	ASSERT_TRUE(write_file(disk1() + "kalder_config.txt", "locale_lang de_DE\n"));
	setenv("LANG", "ru_RU.UTF-8", 1);
	ASSERT_EQ(oprofile_global_init(), 0);
	EXPECT_STREQ(get_locale_lang(), "de_DE");
}

TEST_F(ProfileTest, RemoveAllFilesRemovesEveryConfigurationName)
{
	for (const std::string& path : { disk1() + "kalder_config.txt", disk2() + "kalder_config.txt",
			 disk1() + "kalder_config.ini", disk2() + "kalder_config.ini" })
		ASSERT_TRUE(write_file(path, "x 1\n"));
	// Both names are removed from both folders, leaving them empty.
	oprofile_remove_all_files();
	EXPECT_TRUE(entries(disk1()).empty());
	EXPECT_TRUE(entries(disk2()).empty());
}

TEST_F(ProfileTest, ReadersAndAWriterOnThreads)
{
	load_text("n 0\n");
	struct shared
	{
		oprofile* p;
		int bad;
	} s = { &p, 0 };
	othread readers[3];
	for (othread& t : readers) {
		memset(&t, 0, sizeof(t));
		// Three readers poll n while this thread sets it from 0 to 500; any read outside that
		// range, including the -1 default for a key seen missing mid-update, counts as bad.
		othread_create(&t, [](void* d) {
			shared* s = (shared*)d;
			for (int i = 0; i < 2000; i++) {
				int32_t v = oprofile_get_int_value("n", -1, s->p);
				if (v < 0 || v > 500) __atomic_add_fetch(&s->bad, 1, __ATOMIC_RELAXED);
			}
		}, &s, 0);
	}
	for (int i = 0; i <= 500; i++) oprofile_set_int_value("n", i, &p);
	for (othread& t : readers) othread_destroy(&t, HANG_MS);
	EXPECT_EQ(s.bad, 0);
	EXPECT_EQ(oprofile_get_int_value("n", -1, &p), 500);
}

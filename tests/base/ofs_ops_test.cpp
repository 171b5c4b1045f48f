#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/omem.h"
#include "support/ofs_fixture.h"
#include "support/test_env.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct OfsOpsTest : ofs_fixture
{
};

std::string work()
{
	return test_dir() + "/work/";
}

bool is_link(const std::string& p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// name -> type (and size when asked) of every entry a scan returns.
std::set<std::string> scan(const char* path, const char* mask, uint32_t flags = 0)
{
	std::set<std::string> r;
	ofs_find_item item;
	memset(&item, 0, sizeof(item));
	item.path = (char*)path;
	item.mask = mask;
	item.flags = flags;
	if (ofs_find_first(&item)) {
		do {
			std::string e = item.name;
			e += item.type == 1 ? "/" : "";
			if ((flags & OFS_FIND_FLAG_SIZE) && item.type == 0) e += ":" + std::to_string(item.size);
			r.insert(e);
		} while (ofs_find_next(&item));
	}
	ofs_find_close(&item);
	EXPECT_EQ(item.path, nullptr);
	return r;
}
}

TEST(OfsExtMatch, MasksOfAlternatives)
{
	struct
	{
		const char* name;
		const char* mask;
		int want;
	} cases[] = {
		{ "Song.XM", "kalder/xm/mod", 1 },
		{ "song.mod", "kalder/xm/mod", 1 },
		{ "x.KALDER", "kalder/xm/mod", 1 },
		{ "song.wav", "kalder/xm", 0 },
		{ "README", "me", 0 },
		{ "a.xm", "bxm", 1 },   // only the end of an alternative must agree
		{ "a.", "xm", 0 },
		{ "a.", "xm/", 0 },
		{ "xm", "xm", 0 },   // no dot: no extension
		{ "a.wav", nullptr, 1 },
		{ "", "wav", 0 },
		{ nullptr, "wav", 0 },
		{ "a.wav", "", 0 },
		{ "a.wav", "wav//aif", 1 },
		{ "a.aif", "wav//aif", 1 },
		{ "a.tar.gz", "gz", 1 },
		{ "a.WAV", "WAV", 0 },   // the mask is lower case by contract
		{ "a.xm", "m", 0 },
	};
	for (auto& c : cases)
		EXPECT_EQ(ofs_ext_match(c.name, c.mask), c.want) << (c.name ? c.name : "null") << " / " << (c.mask ? c.mask : "null");
}

TEST_F(OfsOpsTest, ScanReturnsDirectoriesAndMatchingFiles)
{
	std::string conf = ofs_get_conf_path();
	mkdir((conf + "sub").c_str(), 0700);
	mkdir((conf + "sub.txt").c_str(), 0700);
	write_file(conf + "a.txt", "12345");
	write_file(conf + "B.TXT", "1");
	write_file(conf + "c.wav", "");
	write_file(conf + "txt", "");
	std::set<std::string> want = { "./", "../", "sub/", "sub.txt/", "a.txt:5", "B.TXT:1" };
	EXPECT_EQ(scan("2:/", "txt", OFS_FIND_FLAG_SIZE), want);
	// Without the trailing '/' the entries are still told apart correctly.
	std::set<std::string> all = { "./", "../", "sub/", "sub.txt/", "a.txt", "B.TXT", "c.wav", "txt" };
	EXPECT_EQ(scan(conf.substr(0, conf.size() - 1).c_str(), nullptr), all);
	EXPECT_TRUE(scan("2:/missing", nullptr).empty());
}

TEST_F(OfsOpsTest, RemoveRefusesRoots)
{
	// A file in every protected place; none of the names may take any of them.
	std::string home = getenv("HOME");
	std::vector<std::string> keep = { work() + "keep", home + "/keep", std::string(ofs_get_conf_path()) + "keep",
		std::string(ofs_get_temp_path()) + "keep" };
	for (const std::string& k : keep) ASSERT_TRUE(write_file(k, "k")) << k;
	ASSERT_EQ(symlink(home.c_str(), (work() + "home_link").c_str()), 0);
	mkdir((work() + "sub").c_str(), 0700);
	std::string parent_of_work = test_dir();
	std::string names[] = { "", "/", ".", "./", "1:", "C:", "1:/", "2:/", "3:/", "x:y", "1:/.", "2:/.", "3:/.",
		"1:/..", "3:/..", "1:/./", "1:/sub/..", "1:/sub/../keep", "/.", "//", "///", "/tmp/..", "1:/home_link",
		"1:/home_link/", home, home + "/", parent_of_work, ofs_get_work_path(), ofs_get_temp_path() };
	for (const std::string& name : names) {
		EXPECT_EQ(ofs_remove(name.c_str()), -1) << name;
		for (const std::string& k : keep) ASSERT_EQ(read_file(k), "k") << name << ": " << k;
	}
	EXPECT_TRUE(is_link(work() + "home_link"));
	EXPECT_TRUE(file_exists(work() + "sub"));
	EXPECT_EQ(ofs_remove(nullptr), -1);
}

TEST_F(OfsOpsTest, RemoveTreeNeverFollowsLinks)
{
	std::string outside = test_dir() + "/outside";
	mkdir(outside.c_str(), 0700);
	write_file(outside + "/precious", "p");
	std::string t = work() + "tree";
	mkdir(t.c_str(), 0700);
	mkdir((t + "/d1").c_str(), 0700);
	mkdir((t + "/d1/d2").c_str(), 0700);
	write_file(t + "/f", "f");
	write_file(t + "/d1/d2/g", "g");
	ASSERT_EQ(symlink(outside.c_str(), (t + "/d1/link_to_dir").c_str()), 0);
	ASSERT_EQ(symlink((outside + "/precious").c_str(), (t + "/link_to_file").c_str()), 0);
	ASSERT_EQ(symlink("/nonexistent", (t + "/dangling").c_str()), 0);

	EXPECT_EQ(ofs_remove("1:/tree"), 0);
	EXPECT_FALSE(file_exists(t));
	EXPECT_FALSE(is_link(t + "/d1/link_to_dir"));
	EXPECT_EQ(read_file(outside + "/precious"), "p");

	// A link named directly is removed as a link.
	ASSERT_EQ(symlink(outside.c_str(), (work() + "l").c_str()), 0);
	EXPECT_EQ(ofs_remove("1:/l"), 0);
	EXPECT_FALSE(is_link(work() + "l"));
	EXPECT_EQ(read_file(outside + "/precious"), "p");

	write_file(work() + "single", "s");
	EXPECT_EQ(ofs_remove("1:/single"), 0);
	EXPECT_FALSE(file_exists(work() + "single"));
	EXPECT_EQ(ofs_remove("1:/single"), -1);
}

TEST_F(OfsOpsTest, RemoveReachesBelowAnyPathLength)
{
	// Components of 200 characters: below some depth the whole path no longer
	// fits a 2048-byte buffer; the walk goes by directory handles, so all of it goes,
	// and a sibling whose name is a prefix of a deeper one is no stand-in.
	std::string comp(200, 'a');
	std::string rel = "deep";
	mkdir((work() + rel).c_str(), 0700);
	for (int i = 0; i < 15; i++) {
		rel += "/" + comp;
		ASSERT_EQ(mkdir((work() + rel).c_str(), 0700), 0);
	}
	write_file(work() + rel + "/leaf", "x");
	write_file(work() + "deep/top", "x");
	write_file(work() + "deep/" + comp.substr(0, 100), "sibling of a prefix");
	EXPECT_EQ(ofs_remove("1:/deep"), 0);
	EXPECT_FALSE(file_exists(work() + "deep"));
}

TEST_F(OfsOpsTest, RemoveSupportFiles)
{
	std::string conf = ofs_get_conf_path();
	write_file(conf + ".kalder_prev_session", "1");
	write_file(conf + ".ombrel_jackmidi_x", "1");
	write_file(conf + "kalder_config.ini", "1");
	write_file(conf + ".kalder", "shorter than the prefix");
	mkdir((conf + ".kalder_dir").c_str(), 0700);
	ofs_remove_support_files(".kalder_");
	EXPECT_FALSE(file_exists(conf + ".kalder_prev_session"));
	EXPECT_FALSE(file_exists(conf + ".ombrel_jackmidi_x"));
	EXPECT_TRUE(file_exists(conf + "kalder_config.ini"));
	EXPECT_TRUE(file_exists(conf + ".kalder"));
	EXPECT_TRUE(file_exists(conf + ".kalder_dir"));
}

TEST_F(OfsOpsTest, CopyFile)
{
	std::string big(200000, '\0');
	for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 31 + i / 7);
	write_file(work() + "big", big);
	EXPECT_EQ(ofs_copy_file("3:/copy", "1:/big"), 0);
	EXPECT_EQ(read_file(std::string(ofs_get_temp_path()) + "copy"), big);

	// From a memory file through its vfs name and from an archive member.
	std::string tar_cmd = "cd " + work() + " && tar --format=ustar -cf arch.tar big";
	ASSERT_EQ(system(tar_cmd.c_str()), 0);
	int a = ofs_open("1:/arch.tar", "rb");
	ASSERT_NE(a, 0);
	std::string member = "vfs" + std::to_string(a) + ":/big";
	EXPECT_EQ(ofs_copy_file("1:/from_member", member.c_str()), 0);
	EXPECT_EQ(read_file(work() + "from_member"), big);
	ofs_close(a);

	// A full disk is a failure, not a copy.
	EXPECT_EQ(ofs_copy_file("/dev/full", "1:/big"), -1);
	// A read error (a directory opens but cannot be read) is no end of file.
	mkdir((work() + "dir").c_str(), 0700);
	EXPECT_EQ(ofs_copy_file("1:/from_dir", "1:/dir"), -1);
	EXPECT_EQ(ofs_copy_file("1:/no/such/dir/x", "1:/big"), -1);
	EXPECT_EQ(ofs_copy_file("1:/x", "1:/missing"), -1);
	EXPECT_FALSE(file_exists(work() + "x"));
	EXPECT_EQ(ofs_copy_file("1:/x", nullptr), -1);
	EXPECT_EQ(ofs_copy_file(nullptr, "1:/big"), -1);
}

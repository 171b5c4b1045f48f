// Whole-or-nothing saves and the start-up write check: an output replaces a link
// and a saved file keeps it, no name but our own exclusive one is ever opened, a
// killed writer's temporary file goes at the next save, and a user's file never
// suffers.
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "support/ofs_fixture.h"
#include "support/test_env.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct OfsSaveTest : ofs_fixture
{
};

std::string work()
{
	return test_dir() + "/work/";
}

int write_text(int f, void* data)
{
	const std::string* s = (const std::string*)data;
	return ofs_write(s->data(), 1, s->size(), f) == s->size() ? 0 : 1;
}

int fail_half_way(int f, void*)
{
	ofs_write("half", 1, 4, f);
	return 1;
}

std::vector<std::string> entries(const std::string& dir)
{
	std::vector<std::string> r;
	DIR* d = opendir(dir.c_str());
	while (dirent* e = d ? readdir(d) : nullptr)
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) r.push_back(e->d_name);
	if (d) closedir(d);
	return r;
}

bool is_link(const std::string& p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

unsigned mode_bits(const std::string& p)
{
	struct stat st;
	return stat(p.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}
}

TEST_F(OfsSaveTest, ReplacesWholeOrNotAtAllKeepingTheMode)
{
	std::string text = "new contents\n";
	ASSERT_EQ(ofs_save_file("1:/a.txt", write_text, &text), 0);
	EXPECT_EQ(read_file(work() + "a.txt"), text);

	ASSERT_EQ(chmod((work() + "a.txt").c_str(), 0640), 0);
	std::string second = "second\n";
	ASSERT_EQ(ofs_save_file("1:/a.txt", write_text, &second), 0);
	EXPECT_EQ(read_file(work() + "a.txt"), second);
	EXPECT_EQ(mode_bits(work() + "a.txt"), 0640u);

	// A writer that fails leaves the old file and no temporary file behind.
	EXPECT_EQ(ofs_save_file("1:/a.txt", fail_half_way, nullptr), 1);
	EXPECT_EQ(read_file(work() + "a.txt"), second);
	EXPECT_EQ(entries(work()), std::vector<std::string> { "a.txt" });

	EXPECT_EQ(ofs_save_file("1:/no/such/dir/a.txt", write_text, &text), -1);
	EXPECT_EQ(ofs_save_file(nullptr, write_text, &text), -1);
	EXPECT_EQ(ofs_save_file("1:/a.txt", nullptr, &text), -1);
	EXPECT_EQ(entries(work()), std::vector<std::string> { "a.txt" });
}

// A render's output is renamed into place without the wait for the disk, still
// whole or not at all: until the close the old file stands, a discarded one
// leaves it, and the mode of the replaced file is kept.
TEST_F(OfsSaveTest, AnUnsyncedKeepStillReplacesWholeOrNotAtAll)
{
	ASSERT_TRUE(write_file(work() + "song.wav", "old"));
	ASSERT_EQ(chmod((work() + "song.wav").c_str(), 0604), 0);
	struct
	{
		int keep;
		const char* expect;
	} cases[] = { { OFS_SAVE_DISCARD, "old" }, { OFS_SAVE_KEEP_UNSYNCED, "rendered" }, { OFS_SAVE_KEEP, "rendered" } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.keep);
		ASSERT_TRUE(write_file(work() + "song.wav", "old"));
		int f = ofs_save_open("1:/song.wav");
		ASSERT_GT(f, 0);
		ASSERT_EQ(ofs_write("rendered", 1, 8, f), 8u);
		EXPECT_EQ(read_file(work() + "song.wav"), "old");
		EXPECT_EQ(ofs_save_close(f, c.keep), 0);
		EXPECT_EQ(read_file(work() + "song.wav"), c.expect);
		EXPECT_EQ(mode_bits(work() + "song.wav"), 0604u);
		EXPECT_EQ(entries(work()), std::vector<std::string> { "song.wav" });
	}
}

TEST_F(OfsSaveTest, ThroughALinkTheTargetIsWrittenAndTheLinkKept)
{
	// An absolute link, a relative one into a subfolder, a chain of two, and a
	// link whose target does not exist yet.
	mkdir((work() + "real").c_str(), 0700);
	write_file(work() + "real/abs.txt", "old");
	write_file(work() + "real/rel.txt", "old");
	write_file(work() + "real/chain.txt", "old");
	ASSERT_EQ(symlink((work() + "real/abs.txt").c_str(), (work() + "abs").c_str()), 0);
	ASSERT_EQ(symlink("real/rel.txt", (work() + "rel").c_str()), 0);
	ASSERT_EQ(symlink("chain.txt", (work() + "real/hop").c_str()), 0);
	ASSERT_EQ(symlink("real/hop", (work() + "chain").c_str()), 0);
	ASSERT_EQ(symlink("real/later.txt", (work() + "dangling").c_str()), 0);
	struct
	{
		const char* link;
		const char* target;
	} cases[] = {
		{ "abs", "real/abs.txt" },
		{ "rel", "real/rel.txt" },
		{ "chain", "real/chain.txt" },
		{ "dangling", "real/later.txt" },
	};
	for (auto& c : cases) {
		std::string text = std::string("saved through ") + c.link;
		ASSERT_EQ(ofs_save_file(("1:/" + std::string(c.link)).c_str(), write_text, &text), 0) << c.link;
		EXPECT_TRUE(is_link(work() + c.link)) << c.link;
		EXPECT_EQ(read_file(work() + c.target), text) << c.link;
	}
	EXPECT_TRUE(is_link(work() + "real/hop"));
}

TEST_F(OfsSaveTest, AnOutputReplacesALinkAndLeavesItsTargetAlone)
{
	// An absolute link, a relative one into a subfolder, a chain of two, and a
	// link whose target does not exist yet: each becomes a plain file of the
	// new contents, with the mode of the file it pointed to.
	mkdir((work() + "real").c_str(), 0700);
	write_file(work() + "real/abs.txt", "old");
	write_file(work() + "real/rel.txt", "old");
	write_file(work() + "real/chain.txt", "old");
	ASSERT_EQ(chmod((work() + "real/abs.txt").c_str(), 0600), 0);
	ASSERT_EQ(symlink((work() + "real/abs.txt").c_str(), (work() + "abs").c_str()), 0);
	ASSERT_EQ(symlink("real/rel.txt", (work() + "rel").c_str()), 0);
	ASSERT_EQ(symlink("chain.txt", (work() + "real/hop").c_str()), 0);
	ASSERT_EQ(symlink("real/hop", (work() + "chain").c_str()), 0);
	ASSERT_EQ(symlink("real/later.txt", (work() + "dangling").c_str()), 0);
	for (const char* link : { "abs", "rel", "chain", "dangling" }) {
		std::string text = std::string("saved at ") + link;
		int f = ofs_save_open(("1:/" + std::string(link)).c_str());
		ASSERT_GT(f, 0) << link;
		ASSERT_EQ(write_text(f, &text), 0);
		ASSERT_EQ(ofs_save_close(f, 1), 0) << link;
		EXPECT_FALSE(is_link(work() + link)) << link;
		EXPECT_EQ(read_file(work() + link), text) << link;
	}
	EXPECT_EQ(mode_bits(work() + "abs"), 0600u);
	for (const char* t : { "real/abs.txt", "real/rel.txt", "real/chain.txt" }) EXPECT_EQ(read_file(work() + t), "old") << t;
	EXPECT_FALSE(file_exists(work() + "real/later.txt"));
	EXPECT_TRUE(is_link(work() + "real/hop"));

	// A link to a pipe, a device or a folder is refused by a save of a file the
	// user works on and by an output, and stays as it was; a file of the
	// program's own replaces the link itself (a link to /dev/null planted
	// under a clipboard's name must not leave the clipboard unusable), and
	// what it pointed to is untouched. Nothing waits for a reader of the pipe.
	ASSERT_EQ(mkfifo((work() + "real/fifo").c_str(), 0600), 0);
	for (const char* link : { "to_fifo", "to_dev", "to_dir" }) {
		auto plant = [&] {
			unlink((work() + link).c_str());
			return symlink(!strcmp(link, "to_fifo") ? "real/fifo" : !strcmp(link, "to_dev") ? "/dev/null" : "real",
				(work() + link).c_str());
		};
		ASSERT_EQ(plant(), 0);
		const std::string name = "1:/" + std::string(link);
		std::string text = "x";
		EXPECT_EQ(ofs_save_file(name.c_str(), write_text, &text), -1) << link;
		EXPECT_EQ(ofs_save_open(name.c_str()), 0) << link;
		EXPECT_TRUE(is_link(work() + link)) << link;
		EXPECT_EQ(ofs_save_output_file(name.c_str(), write_text, &text), 0) << link;
		ASSERT_FALSE(is_link(work() + link)) << link;   // reading a link to the pipe would wait
		EXPECT_EQ(read_file(work() + link), "x") << link;
		ASSERT_EQ(plant(), 0);
		int f = ofs_save_open_own(name.c_str());
		ASSERT_GT(f, 0) << link;
		ASSERT_EQ(write_text(f, &text), 0);
		EXPECT_EQ(ofs_save_close(f, 1), 0) << link;
		EXPECT_FALSE(is_link(work() + link)) << link;
	}
	struct stat st;
	EXPECT_TRUE(lstat((work() + "real/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
	EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
	EXPECT_EQ(read_file(work() + "real/abs.txt"), "old");
}

TEST_F(OfsSaveTest, TemporaryFilesAreHiddenAndAKilledWritersAreCleanedUp)
{
	std::string text = "first";
	ASSERT_EQ(ofs_save_file("1:/song.wav", write_text, &text), 0);
	// A save in progress: its temporary file is hidden, and the target is the
	// previous contents until it ends.
	int f = ofs_save_open("1:/song.wav");
	ASSERT_GT(f, 0);
	ofs_write("partial", 1, 7, f);
	ofs_flush(f);
	std::vector<std::string> names = entries(work());
	ASSERT_EQ(names.size(), 2u);
	std::string tmp = names[0] == "song.wav" ? names[1] : names[0];
	EXPECT_EQ(tmp.rfind(".song.wav.tmp", 0), 0u) << tmp;
	EXPECT_EQ(read_file(work() + "song.wav"), "first");

	// Another save of the name meanwhile leaves the living writer's file alone.
	std::string other = "other";
	ASSERT_EQ(ofs_save_file("1:/song.wav", write_text, &other), 0);
	EXPECT_TRUE(file_exists(work() + tmp));
	// Dropping a save keeps the previous file and removes the temporary one.
	EXPECT_EQ(ofs_save_close(f, 0), 0);
	EXPECT_EQ(read_file(work() + "song.wav"), "other");
	EXPECT_EQ(entries(work()), std::vector<std::string> { "song.wav" });

	// Left by writers that were killed (nobody holds their lock): removed by
	// the next save of that name, and only of that name.
	write_file(work() + ".song.wav.tmpAbC123", "stale");
	write_file(work() + ".song.wav.tmpzzzzzz", "stale");
	write_file(work() + ".other.wav.tmpAbC123", "not ours");
	write_file(work() + ".song.wav.tmpAbC1234", "not a temporary name");
	ASSERT_EQ(ofs_save_file("1:/song.wav", write_text, &text), 0);
	std::vector<std::string> left = entries(work());
	std::sort(left.begin(), left.end());
	EXPECT_EQ(left, (std::vector<std::string> { ".other.wav.tmpAbC123", ".song.wav.tmpAbC1234", "song.wav" }));
}

TEST_F(OfsSaveTest, PlantedNamesAreNeverWrittenThrough)
{
	// Links at the names earlier versions used for their temporary files, and
	// at the write check's name; their target must never change.
	std::string victim = test_dir() + "/victim";
	write_file(victim, "precious");
	std::string pid = std::to_string(getpid());
	for (std::string name : { "song.kalder.tmp" + pid, std::string("song.kalder.tmp"), std::string("song.kalder.XXXXXX"), std::string("file_write_test") })
		ASSERT_EQ(symlink(victim.c_str(), (work() + name).c_str()), 0) << name;
	std::string text = "song";
	for (int i = 0; i < 20; i++) ASSERT_EQ(ofs_save_file("1:/song.kalder", write_text, &text), 0);
	EXPECT_EQ(read_file(work() + "song.kalder"), text);
	EXPECT_EQ(read_file(victim), "precious");
	EXPECT_EQ(entries(work()).size(), 5u) << "no temporary file is left";

	// An exclusive name: created new, never an existing one.
	std::string tmpl = work() + "u.XXXXXX";
	int fd = ofs_create_unique(tmpl.data(), 0600);
	ASSERT_GE(fd, 0);
	close(fd);
	EXPECT_EQ(tmpl.find("XXXXXX"), std::string::npos);
	EXPECT_EQ(mode_bits(tmpl), 0600u);
	std::string bad = work() + "no_placeholder";
	EXPECT_EQ(ofs_create_unique(bad.data(), 0600), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST_F(OfsSaveTest, DevicesAreWrittenInPlaceNeverReplaced)
{
	// A rename over a device would leave a plain file in its place.
	std::string text = "x";
	EXPECT_EQ(ofs_save_file("/dev/null", write_text, &text), 0);
	EXPECT_EQ(ofs_save_file("/dev/full", write_text, &text), 1);
	for (const char* dev : { "/dev/null", "/dev/full" }) {
		struct stat st;
		ASSERT_EQ(lstat(dev, &st), 0);
		EXPECT_TRUE(S_ISCHR(st.st_mode)) << dev;
	}
}

TEST_F(OfsSaveTest, StartUpWriteCheckLeavesUsersFilesAlone)
{
	ofs_global_deinit();
	std::string victim = test_dir() + "/victim";
	std::string bytes("user data\0with a zero\n", 22);
	struct
	{
		const char* what;
		bool link;
	} cases[] = { { "a file of that name", false }, { "a link of that name", true } };
	for (auto& c : cases) {
		unlink((work() + "file_write_test").c_str());
		write_file(victim, bytes);
		if (c.link) ASSERT_EQ(symlink(victim.c_str(), (work() + "file_write_test").c_str()), 0);
		else write_file(work() + "file_write_test", bytes);
		ofs_global_init();
		EXPECT_EQ(std::string(ofs_get_work_path()), work()) << c.what;
		ofs_global_deinit();
		EXPECT_EQ(read_file(work() + "file_write_test"), bytes) << c.what;
		EXPECT_EQ(read_file(victim), bytes) << c.what;
		EXPECT_EQ(is_link(work() + "file_write_test"), c.link) << c.what;
		EXPECT_EQ(entries(work()), std::vector<std::string> { "file_write_test" }) << c.what;
	}
	ofs_global_init();
}

TEST_F(OfsSaveTest, ProfileSavedThroughALinkKeepsItAndItsMode)
{
	// The user's own link in the configuration folder, into a dotfiles folder.
	std::string conf = ofs_get_conf_path();
	std::string target = conf + "dotfiles/real.txt";
	mkdir((conf + "dotfiles").c_str(), 0700);
	write_file(target, "// mine\na 1\n");
	ASSERT_EQ(chmod(target.c_str(), 0600), 0);
	ASSERT_EQ(symlink("dotfiles/real.txt", (conf + "p.txt").c_str()), 0);
	std::string victim = test_dir() + "/victim";
	write_file(victim, "precious");
	ASSERT_EQ(symlink(victim.c_str(), (target + ".XXXXXX").c_str()), 0);
	oprofile p;
	memset(&p, 0, sizeof(p));
	oprofile_init(&p);
	oprofile_load("2:/p.txt", &p);
	oprofile_set_int_value("a", 2, &p);
	ASSERT_EQ(oprofile_save(&p), 0);
	oprofile_close(&p);
	EXPECT_TRUE(is_link(conf + "p.txt"));
	EXPECT_EQ(read_file(target), "// mine\na 2\n");
	EXPECT_EQ(mode_bits(target), 0600u);
	EXPECT_EQ(read_file(victim), "precious");
}

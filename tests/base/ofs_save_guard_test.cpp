// Saves over files the user protected, and into folders that take no new
// entry. Root passes every permission check of the system, so the tests hold
// root to the same: a file whose mode allows no writing is refused for it too,
// and a folder is closed to root by its immutable flag.
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/omem.h"
#include "support/test_env.h"
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int write_new(int f, void*)
{
	return ofs_write("new contents\n", 1, 13, f) == 13 ? 0 : 1;
}

int output_write(const char* name)
{
	int f = ofs_save_open(name);
	if (!f) return -1;
	return ofs_save_close(f, ofs_write("new contents\n", 1, 13, f) == 13 ? OFS_SAVE_KEEP : OFS_SAVE_DISCARD);
}

std::string entries(const std::string& dir)
{
	std::set<std::string> names;
	DIR* d = opendir(dir.c_str());
	while (dirent* e = d ? readdir(d) : nullptr)
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
	if (d) closedir(d);
	std::string found;
	for (const std::string& n : names) found += n + " ";
	return found;
}

// Closes the folder to new entries for this user, root included; false when
// that cannot be done here.
bool close_folder(const std::string& dir, bool closed)
{
	if (geteuid() != 0) return chmod(dir.c_str(), closed ? 0555 : 0755) == 0;
	int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
	if (fd < 0) return false;
	int flags = 0;
	bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (ok) {
		flags = closed ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
		ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	close(fd);
	return ok;
}

struct guard_case
{
	const char* what;
	bool output;   // the output rule (never follows a link) or a user's file
	bool through_link;
};

TEST(OfsSaveGuardTest, AWriteProtectedFileIsRefusedNotReplaced)
{
	framework_scope fw;
	const guard_case cases[] = {
		{ "user file", false, false },
		{ "user file through the user's link", false, true },
		{ "output", true, false },
	};
	const std::string dir = test_dir() + "/work/guard";
	mkdir(dir.c_str(), 0755);
	for (const guard_case& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string file = dir + "/protected.kalder";
		chmod(file.c_str(), 0644);
		ASSERT_TRUE(write_file(file, "the user's work\n"));
		ASSERT_EQ(chmod(file.c_str(), 0444), 0);
		std::string name = file;
		if (c.through_link) {
			name = dir + "/link.kalder";
			unlink(name.c_str());
			ASSERT_EQ(symlink("protected.kalder", name.c_str()), 0);
		}
		testing::internal::CaptureStdout();
		int r = c.output ? output_write(name.c_str()) : ofs_save_file(name.c_str(), write_new, nullptr);
		std::string log = testing::internal::GetCapturedStdout();
		EXPECT_NE(r, 0);
		EXPECT_NE(log.find("write-protected"), std::string::npos) << log;
		EXPECT_EQ(read_file(file), "the user's work\n");
		struct stat st;
		ASSERT_EQ(stat(file.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0444u);
		EXPECT_EQ(entries(dir), c.through_link ? "link.kalder protected.kalder " : "protected.kalder ")
			<< "nothing else is left";
		if (c.through_link) unlink(name.c_str());
	}
	chmod((dir + "/protected.kalder").c_str(), 0644);
}

TEST(OfsSaveGuardTest, AWritableFileInAClosedFolderIsWrittenInPlace)
{
	framework_scope fw;
	const std::string dir = test_dir() + "/work/closed";
	mkdir(dir.c_str(), 0755);
	const std::string file = dir + "/song.kalder";
	ASSERT_TRUE(write_file(file, "old contents, longer than the new ones\n"));
	ASSERT_TRUE(close_folder(dir, true)) << strerror(errno);
	// The folder really takes no new entry for this user.
	int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
	EXPECT_LT(probe, 0);
	if (probe >= 0) close(probe);

	testing::internal::CaptureStdout();
	int r = ofs_save_file(file.c_str(), write_new, nullptr);
	std::string log = testing::internal::GetCapturedStdout();
	// A new file cannot be made there at all.
	int fresh = ofs_save_file((dir + "/fresh.kalder").c_str(), write_new, nullptr);
	ASSERT_TRUE(close_folder(dir, false));

	EXPECT_EQ(r, 0);
	EXPECT_EQ(read_file(file), "new contents\n");
	EXPECT_NE(log.find("writing the file in place"), std::string::npos) << log;
	EXPECT_NE(fresh, 0);
	EXPECT_EQ(entries(dir), "song.kalder ");
}

}

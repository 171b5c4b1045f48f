/*
 * Exercises the ofs layer: how virtual disk names map to real folders in each environment, memory
 * files, the handle table, disk files by name and tar members. Since ofs builds its directory
 * texts once per process, every path test forks and re-runs this binary, filtered to
 * OfsProbe.Child, which applies the requested environment, starts ofs and writes name=value lines
 * that probe() reads back into a map. The other tests use the OfsTest fixture, which starts omem
 * before ofs, stops them in reverse order and fails on any allocation still held. Archives come
 * from the system tar program or from hand-built headers.
 */
#include "base/ofs.h"
#include "base/omem.h"
#include "support/test_env.h"
#include "support/wait.h"
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Lets OfsProbe.Child walk every variable it inherited and pick out the OFS_PROBE_SET_ ones.
extern char** environ;

namespace {
struct OfsTest : testing::Test
{
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
	}
	void TearDown() override
	{
		ofs_global_deinit();
		// Checked after ofs_global_deinit, so ofs's own state is already released and anything
		// still in use was left behind by the test.
		EXPECT_EQ(omem_get_in_use(), 0u) << "a handle or a path text was not freed";
		omem_global_deinit();
	}
};

// Turns an omem-owned text into a std::string and frees it; a null result reads "(null)", so a
// failed call shows up as a mismatch instead of a crash.
std::string take(char* omem_text)
{
	std::string s = omem_text ? omem_text : "(null)";
	omem_free(omem_text);
	return s;
}

// The temporary directory expected under a parent, e.g. parent /x with uid 1000 gives
// /x/kalder-1000.
std::string uid_dir(const std::string& parent)
{
	return parent + "/kalder-" + std::to_string(getuid());
}

// The directory texts are built once per process, so every environment is probed
// in a fresh run of this binary (OfsProbe.Child below), which writes name=value
// lines into a file. env: NAME=value sets, NAME= unsets; CWD=dir changes directory.
std::map<std::string, std::string> probe(const std::vector<std::string>& env)
{
	// Each probe gets its own output file (probe0.txt, probe1.txt, ...), so a child that fails to
	// write cannot leave a stale earlier result to be read.
	static int n;
	std::string out = test_dir() + "/probe" + std::to_string(n++) + ".txt";
	std::vector<std::string> set { "OFS_PROBE_OUT=" + out };
	for (const std::string& e : env) set.push_back("OFS_PROBE_SET_" + e);
	exec_plan plan;
	// The child runs its one test whichever share of the tests this process runs.
	make_exec_plan(&plan, { "probe", "--gtest_filter=OfsProbe.Child" }, set, { "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX" });
	pid_t pid = fork();
	if (pid == 0) {
		// The child's standard output goes to /dev/null so its test report does not mix with this
		// run's output.
		int null_fd = open("/dev/null", O_WRONLY);
		dup2(null_fd, 1);
		// Re-runs this same binary; _exit(127) reports a failed exec through the exit status
		// without running the forked copy's test framework shutdown.
		execve("/proc/self/exe", plan.argv.data(), plan.envp.data());
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe child failed";
	std::map<std::string, std::string> r;
	std::string text = read_file(out);
	size_t pos = 0;
	// Each line is split at its first '=', so a value may contain '='; a last line without a
	// newline is still taken, e.g. "work=/a/\n" gives r["work"] = "/a/".
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		if (nl == std::string::npos) nl = text.size();
		std::string line = text.substr(pos, nl - pos);
		size_t eq = line.find('=');
		if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
		pos = nl + 1;
	}
	return r;
}

std::string mode_of(const std::string& path)
{
	struct stat st;
	// lstat reports a link as itself, not as its target.
	if (lstat(path.c_str(), &st) != 0) return "missing";
	char buf[32];
	// Only the permission bits are kept: a directory of mode 0700 gives "d700", a link "l777",
	// anything else a leading "f".
	snprintf(buf, sizeof(buf), "%s%o", S_ISDIR(st.st_mode) ? "d" : S_ISLNK(st.st_mode) ? "l" : "f", (unsigned)(st.st_mode & 0777));
	return buf;
}

// Header of one member as old archivers wrote it: name, 24 ignored bytes, the
// 12-byte size field, the rest of the 512 bytes.
std::string tar_header(const std::string& name, const std::string& size_field)
{
	// Zero-filled, with the name at offset 0 capped at 100 bytes and the size field at offset 124
	// capped at 12; no magic or checksum is set.
	std::string h(512, '\0');
	memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
	memcpy(&h[124], size_field.data(), std::min<size_t>(size_field.size(), 12));
	return h;
}

std::string padded(std::string data)
{
	// Rounds up to whole 512-byte blocks: 10 bytes become 512, an empty text stays empty.
	data.resize((data.size() + 511) / 512 * 512, '\0');
	return data;
}

std::string member_bytes(int h)
{
	if (!h) return "(no handle)";
	// A member opens as a memory file, so its bytes are read straight from the handle's data
	// block; the handle is closed whatever it held.
	const char* data = (const char*)ofs_get_data(h);
	int64_t size = ofs_bytes_left(h);
	std::string s = (data && size >= 0) ? std::string(data, (size_t)size) : "(not a memory file)";
	ofs_close(h);
	return s;
}

// Length of the file behind a handle; the position moves to the end.
int64_t end_of(int h)
{
	// Origin 2 counts from the end, so the position becomes the length.
	ofs_seek(h, 0, 2);
	return ofs_tell(h);
}
}

TEST(OfsProbe, Child)
{
	const char* out = getenv("OFS_PROBE_OUT");
	// Skipped in an ordinary run, where no output file was asked for.
	if (!out) GTEST_SKIP() << "runs only as a child of the path tests";
	std::string out_path = out;
	for (char** e = environ; *e; e++) {
		std::string v = *e;
		if (v.rfind("OFS_PROBE_SET_", 0) != 0) continue;
		// 14 is the length of "OFS_PROBE_SET_"; what remains is NAME=value, and an empty value
		// unsets the variable, so "HOME=" removes HOME.
		v = v.substr(14);
		std::string name = v.substr(0, v.find('=')), value = v.substr(v.find('=') + 1);
		// The directory change happens before ofs_global_init, so the work path is taken from it.
		if (name == "CWD") ASSERT_EQ(chdir(value.c_str()), 0);
		else if (value.empty()) unsetenv(name.c_str());
		else setenv(name.c_str(), value.c_str(), 1);
	}
	omem_global_init();
	ofs_global_init();
	std::string r;
	r += std::string("work=") + ofs_get_work_path() + "\n";
	r += std::string("conf=") + ofs_get_conf_path() + "\n";
	r += std::string("temp=") + ofs_get_temp_path() + "\n";
	std::string temp_dir = ofs_get_temp_path();
	// The trailing '/' is dropped so the mode is that of the directory itself.
	r += "temp mode=" + mode_of(temp_dir.substr(0, temp_dir.size() - 1)) + "\n";
	// Flag 1 turns a virtual name into a real one; "4:/x", "ab" and "1:" are no disk paths and are
	// expected back unchanged.
	for (const char* v : { "2:/x.txt", "4:/x", "ab", "1:", "1:/song", "2:/song", "3:/q" })
		r += std::string("real ") + v + "=" + take(ofs_make_filename(v, 1)) + "\n";
	std::string cwd = ofs_get_work_path();
	// Flag 0 goes the other way, real to virtual; /etc/q lies on no disk and is expected back as
	// it is.
	for (std::string v : { cwd + "a/b", std::string(ofs_get_conf_path()) + "x", std::string(ofs_get_temp_path()) + "q",
			 std::string("/etc/q") })
		r += "virt " + v + "=" + take(ofs_make_filename(v.c_str(), 0)) + "\n";
	// Shut down before the file is written, so a temporary directory made just for this run is
	// already gone when the parent looks.
	ofs_global_deinit();
	ASSERT_TRUE(write_file(out_path, r));
}

TEST(OfsPaths, UnusableTmpdirFallsBackToTmpNeverTheSharedParent)
{
	// A parent that is no directory; the fallback is a directory of this user
	// inside /tmp, never /tmp itself.
	std::string file = test_dir() + "/not_a_dir";
	write_file(file, "x");
	auto p = probe({ "TMPDIR=" + file });
	std::string temp = p["temp"];
	EXPECT_EQ(temp.rfind("/tmp/kalder-", 0), 0u) << temp;
	EXPECT_EQ(p["temp mode"], "d700");
}

TEST(OfsPaths, VirtualAndRealNamesBothWays)
{
	std::string xdg = test_dir() + "/xdg";
	mkdir(xdg.c_str(), 0700);
	auto p = probe({ "XDG_CONFIG_HOME=" + xdg });
	// With XDG_CONFIG_HOME set, the configuration disk is its Kalder subfolder, made if absent.
	std::string conf = xdg + "/Kalder/";
	std::string cwd = p["work"];
	ASSERT_FALSE(cwd.empty());
	EXPECT_EQ(cwd.back(), '/');
	EXPECT_EQ(p["conf"], conf);
	EXPECT_EQ(mode_of(xdg + "/Kalder").substr(0, 1), "d");
	struct
	{
		std::string key, want;
	} cases[] = {
		{ "real 2:/x.txt", conf + "x.txt" },
		{ "real 4:/x", "4:/x" },
		{ "real ab", "ab" },
		{ "real 1:", "1:" },
		{ "real 1:/song", cwd + "song" },
		{ "real 3:/q", p["temp"] + "q" },
		{ "virt " + cwd + "a/b", "1:/a/b" },
		{ "virt " + conf + "x", "2:/x" },
		{ "virt " + p["temp"] + "q", "3:/q" },
		{ "virt /etc/q", "/etc/q" },
	};
	for (auto& c : cases) EXPECT_EQ(p[c.key], c.want) << c.key;
}

TEST(OfsPaths, ConfigurationDirectoryIsMadeWithItsParentsElseHomeServes)
{
	std::string with = test_dir() + "/h1", without = test_dir() + "/h2", closed = test_dir() + "/h3";
	mkdir(with.c_str(), 0700);
	mkdir((with + "/.config").c_str(), 0700);
	mkdir(without.c_str(), 0700);
	// XDG_CONFIG_HOME is unset, so the location comes from HOME.
	EXPECT_EQ(probe({ "XDG_CONFIG_HOME=", "HOME=" + with })["conf"], with + "/.config/Kalder/");
	// A fresh account has no .config yet: it is made, so that later starts
	// look in the same place.
	EXPECT_EQ(probe({ "XDG_CONFIG_HOME=", "HOME=" + without })["conf"], without + "/.config/Kalder/");
	EXPECT_EQ(mode_of(without + "/.config/Kalder").substr(0, 1), "d");
	// Where nothing can be made the home itself serves.
	mkdir(closed.c_str(), 0700);
	ASSERT_TRUE(write_file(closed + "/.config", "a file, not a folder"));
	EXPECT_EQ(probe({ "XDG_CONFIG_HOME=", "HOME=" + closed })["conf"], closed + "/");
}

TEST(OfsPaths, UnwritableWorkingDirectoryMeansConfigurationDirectory)
{
	// /proc refuses new files even to root.
	auto p = probe({ "CWD=/proc" });
	// Disk 1 falls back to the configuration folder, so 1:/song and 2:/song name the same file.
	EXPECT_EQ(p["work"], p["conf"]);
	EXPECT_EQ(p["real 1:/song"], p["real 2:/song"]);
	EXPECT_EQ(p["real 1:/song"], p["conf"] + "song");
}

TEST(OfsPaths, TemporaryDiskIsPrivate)
{
	std::string uid = std::to_string(getuid());
	struct
	{
		const char* what;
		bool reused;
	} cases[] = {
		{ "fresh", true },
		{ "existing private", true },
		{ "symlink", false },
		{ "open to others", true },   // our own directory: its mode is repaired
		{ "foreign owner", false },
	};
	// Each case gets its own parent, t0 to t4, so one case's directory cannot affect the next.
	int n = 0;
	for (auto& c : cases) {
		std::string parent = test_dir() + "/t" + std::to_string(n++);
		mkdir(parent.c_str(), 0700);
		std::string dir = uid_dir(parent);
		std::string elsewhere = parent + "/elsewhere";
		std::string what = c.what;
		if (what == "existing private") {
			mkdir(dir.c_str(), 0700);
			write_file(dir + "/keep", "k");
		} else if (what == "symlink") {
			mkdir(elsewhere.c_str(), 0700);
			ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
		} else if (what == "open to others") {
			mkdir(dir.c_str(), 0700);
			chmod(dir.c_str(), 0777);
		} else if (what == "foreign owner") {
			if (getuid() != 0) continue;   // only root can give a directory away
			mkdir(dir.c_str(), 0700);
			// Only root gets here, and root's uid is 0, so any other uid makes the directory
			// foreign.
			ASSERT_EQ(chown(dir.c_str(), 12345, 12345), 0);
		}
		auto p = probe({ "TMPDIR=" + parent });
		std::string temp = p["temp"];
		SCOPED_TRACE(what + ": " + temp);
		EXPECT_EQ(p["temp mode"], "d700");
		if (c.reused) {
			EXPECT_EQ(temp, dir + "/");
			EXPECT_EQ(mode_of(dir), "d700");
			// The same directory at the next run: the log keeps its path.
			EXPECT_EQ(probe({ "TMPDIR=" + parent })["temp"], temp);
		} else {
			// A fresh private directory beside the refused one, gone after shut-down.
			EXPECT_EQ(temp.rfind(dir + "-", 0), 0u);
			ASSERT_EQ(temp.back(), '/');
			// The refused case's fresh directory was removed at the child's shut-down.
			EXPECT_EQ(mode_of(temp.substr(0, temp.size() - 1)), "missing");
		}
		EXPECT_EQ(p["real 3:/q"], temp + "q");
		EXPECT_EQ(p["virt " + temp + "q"], "3:/q");
		if (what == "existing private") {
			EXPECT_TRUE(file_exists(dir + "/keep"));
		}
		if (what == "symlink") {
			// The planted link and the folder it points to are left as they were.
			EXPECT_EQ(mode_of(dir), "l777");
			EXPECT_EQ(mode_of(elsewhere), "d700");
		}
	}
}

TEST_F(OfsTest, PathAndNameParts)
{
	// The path part keeps everything through the last '/'; a name without one comes back whole.
	EXPECT_EQ(take(ofs_get_path_part("1:/a/b.txt")), "1:/a/");
	EXPECT_EQ(take(ofs_get_path_part("b.txt")), "b.txt");
	// The name part also splits at a backslash.
	EXPECT_STREQ(ofs_get_name_part("1:/a\\b/c.wav"), "c.wav");
	EXPECT_STREQ(ofs_get_name_part("a\\b"), "b");
	EXPECT_STREQ(ofs_get_name_part("plain"), "plain");
	EXPECT_EQ(ofs_get_disk_count(), 1);
	// A single disk, "/", is reported; an index past it gives an empty name and a drive letter
	// gives -1.
	EXPECT_STREQ(ofs_get_disk_name(0), "/");
	EXPECT_STREQ(ofs_get_disk_name(1), "");
	EXPECT_EQ(ofs_get_disk_num("/home"), 0);
	EXPECT_EQ(ofs_get_disk_num("C:/"), -1);
}

TEST_F(OfsTest, MemoryFileGrowsReadsAndSeeks)
{
	char* block = (char*)omem_new(10, "test");
	memcpy(block, "0123456789", 10);
	int h = ofs_open_in_memory(block, 10);
	ASSERT_NE(h, 0);
	ASSERT_EQ(ofs_seek(h, 8, 0), 0);
	EXPECT_EQ(ofs_write("abcd", 1, 4, h), 4u);
	char* data = (char*)ofs_get_data(h);
	// Writing 4 bytes at 8 makes the file 12 bytes long and the block 12 + 32768 bytes.
	EXPECT_EQ(omem_get_size(data), 12u + 32768u);
	EXPECT_EQ(end_of(h), 12);
	ofs_rewind(h);
	char buf[20];
	EXPECT_EQ(ofs_read(buf, 1, 20, h), 12u);
	EXPECT_EQ(std::string(buf, 12), "01234567abcd");
	EXPECT_TRUE(ofs_eof(h));

	// Items: the bytes that remain are copied, only whole items are counted.
	ofs_rewind(h);
	// 5-byte items, 4 asked, 12 bytes left: 2 whole items are counted, yet all 12 bytes are
	// consumed, so the position is 12.
	EXPECT_EQ(ofs_read(buf, 5, 4, h), 2u);
	EXPECT_EQ(ofs_tell(h), 12);

	// Seeking 5 past the end of 12 gives 17; reading there yields nothing.
	ASSERT_EQ(ofs_seek(h, 5, 2), 0);
	EXPECT_EQ(ofs_tell(h), 17);
	EXPECT_EQ(ofs_getc(h), -1);
	EXPECT_TRUE(ofs_eof(h));
	EXPECT_EQ(ofs_read(buf, 1, 1, h), 0u);

	// A negative position is refused and the position stays.
	struct
	{
		int64_t offset;
		int origin;
	} bad[] = { { -1, 0 }, { -18, 1 }, { -13, 2 }, { INT64_MIN, 1 }, { INT64_MIN, 2 } };
	for (auto& b : bad) {
		EXPECT_NE(ofs_seek(h, b.offset, b.origin), 0) << b.offset << " from " << b.origin;
		EXPECT_EQ(ofs_tell(h), 17);
	}
	// 17 + INT64_MAX overflows and is refused as well.
	EXPECT_EQ(ofs_seek(h, INT64_MAX, 1), -1);
	EXPECT_EQ(ofs_tell(h), 17);
	EXPECT_EQ(ofs_seek(h, -17, 1), 0);
	EXPECT_EQ(ofs_tell(h), 0);
	EXPECT_EQ(ofs_getc(h), '0');

	// Growth can move the block, so the pointer to free is the handle's current data, not the
	// first block; the test frees it after the close, and the fixture's leak check passes only if
	// it does.
	block = (char*)ofs_get_data(h);   // the owner takes the moved block back
	EXPECT_EQ(ofs_close(h), 0);
	omem_free(block);
}

TEST_F(OfsTest, WriteBeyondTheEndZeroFillsTheHole)
{
	// Stale bytes behind the file's end must not show through.
	char* block = (char*)omem_new(100, "test");
	// The block holds 100 bytes, but the file is only 10, so bytes 10 to 99 are stale 0xAA.
	memset(block, 0xAA, 100);
	struct
	{
		const char* how;
		int64_t at;   // write position
	} cases[] = { { "write", 20 }, { "putc", 30 }, { "write", 50000 }, { "putc", 90000 } };
	int h = ofs_open_in_memory(block, 10);
	ASSERT_NE(h, 0);
	int64_t size = 10;
	for (auto& c : cases) {
		ASSERT_EQ(ofs_seek(h, c.at, 0), 0);
		if (!strcmp(c.how, "write")) EXPECT_EQ(ofs_write("x", 1, 1, h), 1u);
		else EXPECT_EQ(ofs_putc('x', h), 'x');
		const char* d = (const char*)ofs_get_data(h);
		ASSERT_EQ(end_of(h), c.at + 1);
		// Every byte between the previous end and the new write must be zero.
		for (int64_t i = size; i < c.at; i++) ASSERT_EQ(d[i], 0) << c.how << " at " << c.at << ": byte " << i;
		EXPECT_EQ(d[c.at], 'x');
		size = c.at + 1;
	}
	block = (char*)ofs_get_data(h);
	ofs_close(h);
	omem_free(block);

	// size 0 over an omem block means the block's size.
	char* b2 = (char*)omem_znew(64, "test");
	h = ofs_open_in_memory(b2, 0);
	EXPECT_EQ(end_of(h), 64);
	ofs_rewind(h);
	// Only the low byte is stored and returned: 300 & 255 is 44.
	EXPECT_EQ(ofs_putc(300, h), 300 & 255);
	ofs_close(h);
	omem_free(b2);
}

TEST_F(OfsTest, AtMost253FilesOpen)
{
	std::vector<int> open;
	char byte = 0;
	for (int i = 0; i < 253; i++) {
		int h = ofs_open_in_memory(&byte, 1);
		ASSERT_NE(h, 0) << i;
		open.push_back(h);
	}
	// Handles count from 1, so 253 files give handles 1 to 253, and a 254th open fails for a
	// memory file and a disk file alike.
	EXPECT_EQ(open.front(), 1);
	EXPECT_EQ(open.back(), 253);
	EXPECT_EQ(ofs_open_in_memory(&byte, 1), 0);
	write_file("disk.bin", "d");
	EXPECT_EQ(ofs_open("1:/disk.bin", "rb"), 0);
	// Closing open[100], handle 101, frees that slot, and the next open takes it.
	ofs_close(open[100]);
	int h = ofs_open("1:/disk.bin", "rb");
	EXPECT_EQ(h, 101);
	EXPECT_EQ(ofs_getc(h), 'd');
	ofs_close(h);
	for (int x : open)
		if (x != 101) ofs_close(x);
	// The standard streams stay on the last three handles.
	EXPECT_NE(ofs_get_file(OFS_STDERR), nullptr);
	EXPECT_NE(ofs_get_file(OFS_STDOUT), nullptr);
	EXPECT_NE(ofs_get_file(OFS_STDIN), nullptr);
	// Bad handles.
	for (int bad : { 0, -1, 257, 5 }) {
		EXPECT_EQ(ofs_getc(bad), -1);
		EXPECT_EQ(ofs_read(&byte, 1, 1, bad), 0u);
		EXPECT_EQ(ofs_get_data(bad), nullptr);
		EXPECT_EQ(ofs_close(bad), 0);
	}
}

// A pipe that no one writes has no size; opening it to look would wait for a
// writer and hang whoever asked (the window, before a save there).
TEST_F(OfsTest, APipeWithoutAWriterHasNoSizeAtOnce)
{
	const std::string pipe_path = test_dir() + "/work/pipe.wav";
	ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	// Asked in a child so a hang can be cut short instead of blocking the test run.
	if (child == 0) _exit(ofs_get_file_size("1:/pipe.wav") == 0 ? 0 : 1);
	int status = 0;
	// Polls without blocking until the child ends or the waiting time runs out.
	bool ended = wait_for([&] { return waitpid(child, &status, WNOHANG) == child; }, HANG_MS, 5);
	if (!ended) {
		// The hung child is killed and reaped so no process outlives the test.
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
	}
	ASSERT_TRUE(ended) << "asking for the size waits on the pipe";
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(OfsTest, DiskFilesByName)
{
	int h = ofs_open("1:/a.bin", "wb");
	ASSERT_NE(h, 0);
	EXPECT_EQ(ofs_write("hello", 1, 5, h), 5u);
	EXPECT_EQ(ofs_putc('!', h), '!');
	EXPECT_EQ(ofs_close(h), 0);
	EXPECT_EQ(read_file(test_dir() + "/work/a.bin"), "hello!");
	EXPECT_EQ(ofs_get_file_size("1:/a.bin"), 6u);
	EXPECT_EQ(ofs_get_file_size("1:/missing"), 0u);
	EXPECT_EQ(ofs_get_file_size(nullptr), 0u);
	EXPECT_EQ(ofs_mkdir("3:/sub", 0700), 0);
	// A rename may move a file between disks, here from disk 1 to disk 3.
	EXPECT_EQ(ofs_rename("1:/a.bin", "3:/sub/b.bin"), 0);
	EXPECT_EQ(read_file(std::string(ofs_get_temp_path()) + "sub/b.bin"), "hello!");
	h = ofs_open("3:/sub/b.bin", "rb");
	ASSERT_NE(h, 0);
	// Two bytes before the end of "hello!" is position 4, the 'o'.
	EXPECT_EQ(ofs_seek(h, -2, 2), 0);
	EXPECT_EQ(ofs_tell(h), 4);
	EXPECT_EQ(ofs_getc(h), 'o');
	ofs_close(h);
	EXPECT_NE(ofs_remove_file("3:/sub"), 0);   // not empty
	EXPECT_EQ(ofs_remove_file("3:/sub/b.bin"), 0);
	EXPECT_EQ(ofs_remove_file("3:/sub"), 0);
	EXPECT_EQ(ofs_rename(nullptr, "x"), -1);
	EXPECT_EQ(ofs_remove_file(nullptr), -1);
	EXPECT_EQ(ofs_mkdir(nullptr, 0700), -1);
	EXPECT_EQ(ofs_open(nullptr, "rb"), 0);
	EXPECT_EQ(ofs_open("1:/missing", "rb"), 0);
}

TEST_F(OfsTest, TarMembersFromDiskAndMemoryArchives)
{
	std::string src = test_dir() + "/tarsrc";
	mkdir(src.c_str(), 0700);
	mkdir((src + "/dir").c_str(), 0700);
	std::string wav(1000, '\0');
	for (size_t i = 0; i < wav.size(); i++) wav[i] = (char)(i * 7);
	write_file(src + "/dir/a.wav", wav);
	write_file(src + "/b.txt", "bee");
	write_file(src + "/empty", "");
	std::string cmd = "tar --format=ustar -cf " + test_dir() + "/work/arch.tar -C " + src + " dir/a.wav b.txt empty";
	ASSERT_EQ(system(cmd.c_str()), 0);
	std::string tar = read_file(test_dir() + "/work/arch.tar");

	for (int in_memory = 0; in_memory < 2; in_memory++) {
		SCOPED_TRACE(in_memory ? "memory archive" : "disk archive");
		char* block = nullptr;
		int a;
		if (in_memory) {
			block = (char*)omem_new(tar.size(), "test");
			memcpy(block, tar.data(), tar.size());
			a = ofs_open_in_memory(block, tar.size());
		} else
			a = ofs_open("1:/arch.tar", "rb");
		ASSERT_NE(a, 0);
		// "vfsN:/" opens members of the archive behind handle N, whether that archive is on disk
		// or in memory.
		std::string vfs = "vfs" + std::to_string(a) + ":/";
		EXPECT_EQ(member_bytes(ofs_open((vfs + "dir/a.wav").c_str(), "rb")), wav);
		EXPECT_EQ(member_bytes(ofs_open((vfs + "b.txt").c_str(), "rb")), "bee");
		EXPECT_EQ(member_bytes(ofs_open((vfs + "empty").c_str(), "rb")), "");
		EXPECT_EQ(ofs_open((vfs + "nothere").c_str(), "rb"), 0);
		EXPECT_EQ(ofs_get_file_size((vfs + "dir/a.wav").c_str()), 1000u);
		// For a disk archive block stays null and is freed as null.
		ofs_close(a);
		omem_free(block);
		// The archive is closed now: the name falls through to a failing open.
		EXPECT_EQ(ofs_open((vfs + "b.txt").c_str(), "rb"), 0);
	}
	// The standard streams are no archives: standard input is never read.
	for (int h : { OFS_STDERR, OFS_STDOUT, OFS_STDIN, 0, 300 })
		EXPECT_EQ(ofs_open(("vfs" + std::to_string(h) + ":/x").c_str(), "rb"), 0) << h;
}

TEST_F(OfsTest, MalformedTarHeadersFailCleanly)
{
	std::string ten = "0123456789";
	struct
	{
		const char* what;
		std::string archive;
		std::string want;   // member bytes, or "(no handle)"
	} cases[] = {
		{ "size beyond the archive", tar_header("m", "77777777777") + ten, ten },
		{ "all-ones size", tar_header("m", std::string(12, '7')) + ten, ten },
		{ "decimal digits read as octal", tar_header("m", "00000000012") + padded(ten), ten },
		{ "garbage digits", tar_header("m", "\xff" "9z9\x01-+ 8\x80" "aa") + ten, ten },
		{ "garbage before the member", tar_header("x", "9\xfe" "9\xfe" "9\xfe" "9\xfe" "9\xfe" "9\xfe") + ten, "(no handle)" },
		{ "cut inside a header", tar_header("m", "12").substr(0, 300), "(no handle)" },
		{ "cut after the name", std::string("m").append(99, '\0') + "xyz", "(no handle)" },
		{ "second member past the end", tar_header("a", "1") + padded("A") + tar_header("m", "5") + "abc", "abc" },
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.what);
		for (int in_memory = 0; in_memory < 2; in_memory++) {
			char* block = nullptr;
			int a;
			if (in_memory) {
				block = (char*)omem_new(c.archive.size(), "test");
				memcpy(block, c.archive.data(), c.archive.size());
				a = ofs_open_in_memory(block, c.archive.size());
			} else {
				// A relative name written here is then opened as 1:/bad.tar, so the test relies on
				// disk 1 being the current directory.
				write_file("bad.tar", c.archive);
				a = ofs_open("1:/bad.tar", "rb");
			}
			ASSERT_NE(a, 0);
			std::string got = member_bytes(ofs_open(("vfs" + std::to_string(a) + ":/m").c_str(), "rb"));
			EXPECT_EQ(got, c.want) << (in_memory ? "memory" : "disk");
			ofs_close(a);
			omem_free(block);
		}
	}
}

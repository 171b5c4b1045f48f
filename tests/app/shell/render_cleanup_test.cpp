// A command-line render that cannot finish, run as the real program: told to
// end (SIGTERM, SIGINT), stopped by the file-size limit or aimed at a
// write-protected file, it says why, keeps the previous file and leaves no
// hidden temporary file behind.
#include "engine/export_fixture.h"
#include "engine/project.h"
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string FREQ = "frequency=44100";

template <typename F> void save_song(const std::string& path, F build)
{
	export_song s;
	build(s);
	ASSERT_EQ(kalder_save_proj(path.c_str(), 0, &s.e), 0);
}

// Minutes of sound at 1 BPM and speed 31: no render of it ends by itself here.
void save_long_song(const std::string& path)
{
	save_song(path, [](export_song& s) {
		int slot = s.one_pattern_song(4);
		s.effect(slot, 1, 0, 0x0F, 31);
		s.effect(slot, 2, 0, 0x1F, 1);
	});
}

// Hidden temporary files of out.wav's saves, with their sizes.
int64_t temporary_size(std::string* names)
{
	int64_t size = -1;
	names->clear();
	DIR* d = opendir(".");
	while (dirent* e = d ? readdir(d) : nullptr) {
		struct stat st;
		if (strncmp(e->d_name, ".out.wav.tmp", 12) == 0 && stat(e->d_name, &st) == 0) {
			size = size < 0 ? st.st_size : size + st.st_size;
			*names += std::string(e->d_name) + " ";
		}
	}
	if (d) closedir(d);
	return size;
}

// Starts the render of long.kalder into out.wav; with a file-size limit in
// bytes when `fsize` is above 0. Its output goes to render.log.
pid_t start_render(rlim_t fsize)
{
	exec_plan plan;
	make_exec_plan(&plan, { KALDER_BIN, "long.kalder", "-cfg", FREQ, "-o", "out.wav" }, { "JACK_NO_START_SERVER=1" });
	pid_t pid = fork();
	if (pid == 0) {
		int out = open("render.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, 1);
		dup2(out, 2);
		if (fsize > 0) {
			struct rlimit lim = { fsize, fsize };
			if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
		}
		execve(KALDER_BIN, plan.argv.data(), plan.envp.data());
		_exit(127);
	}
	return pid;
}

int wait_status(pid_t pid)
{
	int status = 0;
	if (waitpid(pid, &status, 0) != pid) return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The render's output file from an earlier, finished render.
std::string previous_render()
{
	save_song("short.kalder", [](export_song& s) { s.one_pattern_song(4); });
	std::string out;
	EXPECT_EQ(run_kalder({ "short.kalder", "-cfg", FREQ, "-o", "out.wav" }, &out, true, { "JACK_NO_START_SERVER=1" }), 0)
		<< out;
	return read_file("out.wav");
}

TEST(RenderCleanupTest, ARenderToldToEndKeepsThePreviousFileAndLeavesNoTemporary)
{
	for (int sig : { SIGTERM, SIGINT }) {
		SCOPED_TRACE(strsignal(sig));
		const std::string previous = previous_render();
		ASSERT_FALSE(previous.empty());
		save_long_song("long.kalder");
		pid_t pid = start_render(0);
		ASSERT_GT(pid, 0);
		std::string names;
		bool growing = false;
		int status = -1;
		for (int i = 0; i < 120000 && !growing; i++) {
			growing = temporary_size(&names) > (1 << 20);
			if (!growing && waitpid(pid, &status, WNOHANG) == pid) {
				pid = 0;
				break;
			}
			if (!growing) usleep(1000);
		}
		if (pid > 0) {
			kill(pid, sig);
			status = wait_status(pid);
		}
		ASSERT_TRUE(growing) << "the render never wrote a megabyte:\n" << read_file("render.log");
		std::string log = read_file("render.log");
		EXPECT_NE(status, 0) << log;
		EXPECT_EQ(temporary_size(&names), -1) << names;
		EXPECT_TRUE(read_file("out.wav") == previous) << "the previous render was replaced";
		EXPECT_NE(log.find("stopped before the end"), std::string::npos) << log;
	}
}

TEST(RenderCleanupTest, AFileSizeLimitIsAWriteErrorNotAKill)
{
	const std::string previous = previous_render();
	ASSERT_FALSE(previous.empty());
	save_long_song("long.kalder");
	// Far below the render's length, far above the header and the first piece.
	pid_t pid = start_render(4 << 20);
	ASSERT_GT(pid, 0);
	int status = wait_status(pid);
	std::string log = read_file("render.log");
	// Not killed by SIGXFSZ (128 + 25): it ends on its own, saying why.
	EXPECT_NE(status, 128 + SIGXFSZ) << log;
	EXPECT_NE(status, 0) << log;
	EXPECT_NE(log.find("File too large"), std::string::npos) << log;
	EXPECT_NE(log.find("can't be created or written"), std::string::npos) << log;
	std::string names;
	EXPECT_EQ(temporary_size(&names), -1) << names;
	EXPECT_TRUE(read_file("out.wav") == previous) << "the previous render was replaced";
}

}

TEST(RenderCleanupTest, AWriteProtectedOutputIsRefusedWithAMessage)
{
	const std::string previous = previous_render();
	ASSERT_FALSE(previous.empty());
	ASSERT_EQ(chmod("out.wav", 0444), 0);
	std::string out;
	int status = run_kalder({ "short.kalder", "-cfg", FREQ, "-o", "out.wav" }, &out, true, { "JACK_NO_START_SERVER=1" });
	EXPECT_NE(status, 0) << out;
	EXPECT_NE(out.find("out.wav: the file is write-protected"), std::string::npos) << out;
	EXPECT_TRUE(read_file("out.wav") == previous) << "the protected file was replaced";
	struct stat st;
	ASSERT_EQ(stat("out.wav", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0444u);
	std::string names;
	EXPECT_EQ(temporary_size(&names), -1) << names;
	chmod("out.wav", 0644);
}

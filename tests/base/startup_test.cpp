/*
 * Checks how the program starts and ends, both as a separate process and in process. The process
 * tests launch it through kalder_process, then inspect its output, its log and the test directory.
 * The in-process tests call ombrel_main with a zeroed window_manager whose event hook is
 * count_frames. That hook reads the shared g_loop on every frame to end, signal or restart the
 * loop, so each in-process test resets g_loop first. Logs are read from the per-user temporary
 * directory that temp_disk builds, after the run has finished writing them.
 */
#include "base/ofs.h"
#include "base/ombrel.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "wm/wm.h"
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Counts the entries of dir other than "." and "..", or returns -1 when it cannot be opened, so 0
// means an existing but empty directory and tests can tell that apart from a missing one.
int count_entries(const std::string& dir)
{
	int n = 0;
	DIR* d = opendir(dir.c_str());
	if (!d) return -1;
	while (dirent* e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) n++;
	closedir(d);
	return n;
}

// Per-user temporary directory with a trailing slash; for uid 1000 it is test_dir() +
// "/tmp/kalder-1000/", and callers append a file name directly.
std::string temp_disk()
{
	return test_dir() + "/tmp/kalder-" + std::to_string(getuid()) + "/";
}

// Shared between the tests and count_frames; tests assign g_loop = {} before a run, so every
// counter starts at zero and every flag at false.
struct loop_state
{
	// Nothing resets this between the passes of one ombrel_main call, so after a restart it keeps
	// counting from where the last pass stopped.
	int frames;
	int restarts_wanted;
	int passes;
	bool raise_term;
	bool exit_at_first_frame;
};
loop_state g_loop;

// Counts the frame events the application's filter gets, and acts on them.
void count_frames(const wm_event* evt, window_manager* wm)
{
	// Only frame events are counted; every other event type passes through untouched.
	if (evt->type != EVT_FRAME) return;
	g_loop.frames++;
	// Checked on every frame, so with this flag the loop is asked to end at its first frame.
	if (g_loop.exit_at_first_frame) wm_exit_request(wm);
	// The tests that set raise_term install ombrel_signal_handler first, so this SIGTERM ends the
	// loop and ombrel_main returns instead of the test process being killed.
	if (g_loop.raise_term && g_loop.frames == 3) raise(SIGTERM);
	// Requests both exit and restart so the current pass ends and another begins; with
	// restarts_wanted = 1 there is exactly one restart, at frame 2.
	if (g_loop.restarts_wanted > 0 && g_loop.frames == 2) {
		g_loop.restarts_wanted--;
		wm->restart_request = 1;
		wm->exit_request = 1;
	}
}

// Runs the framework in process; the loop ends at its first frame.
int run_main(std::vector<const char*> args, window_manager* wm)
{
	// Zeroes every field so nothing, such as instance, carries over from an earlier run; the
	// second call in FrameworkOptionsAreReadAndOthersLeftAlone depends on this to see instance 0.
	memset(wm, 0, sizeof(*wm));
	// The program name comes first, as argv[0]; args is a by-value copy, so wm->argv points into
	// storage that lives only until run_main returns.
	args.insert(args.begin(), "kalder");
	wm->argc = (int)args.size();
	wm->argv = (char**)args.data();
	wm->event_hook = count_frames;
	g_loop.exit_at_first_frame = true;
	return ombrel_main(wm, 1);
}

// Starts the program without a render, waits until its window manager runs and
// ends it as a user would (SIGTERM): the exit status; the output in *out.
int run_until_ready(std::string* out, bool merge_stderr = false)
{
	kalder_process p;
	// A failed start returns -1, the same value as a run that never got ready.
	if (!p.start({}, {}, merge_stderr)) return -1;
	bool ready = p.wait_for("WM: ready\n");
	// The process is stopped even when the ready line never came, so it cannot outlive the test;
	// its status is then replaced by -1.
	int r = p.stop(SIGTERM);
	*out = p.output();
	return ready ? r : -1;
}
}

TEST(StartupTest, HelpPrintsUsageAndTouchesNothing)
{
	// All three spellings must behave alike, and the extra words after them must not change the
	// output or the exit status 0.
	for (const char* opt : { "--help", "-?", "/?" }) {
		std::string out;
		EXPECT_EQ(run_kalder({ opt, "extra", "words" }, &out), 0);
		const char* lines[] = {
			"Usage: kalder [options] [filename]\n",
			"Options:\n",
			" -?            show help\n",
			" clearall      reset all settings\n",
			" -id <appid>   set app ID if you want to run several copies of the Kalder\n",
			" -cfg <config> apply additional configuration in the following format:\n"
			"               \"OPTION1=VALUE|OPTION2=VALUE|...\"\n",
			" -v <volume>   set volume (in percent)\n",
			" -t <line>     jump to the specified position of the timeline\n",
			" -p            play\n",
			" -of <format>  output format: wav16 (default), wav32\n",
			" -o <filename> output to file; predefined filenames:\n"
			"               \"exporttest\" - engine speed test (without saving to disk);\n"
			"               \".\" - auto file name (derived from the source file name);\n",
		};
		// Each search starts where the previous line was found, so the lines must appear in this
		// order.
		size_t pos = 0;
		for (const char* l : lines) {
			size_t at = out.find(l, pos);
			EXPECT_NE(at, std::string::npos) << l;
			if (at != std::string::npos) pos = at;
		}
		EXPECT_EQ(out.substr(out.size() - 2), "\n\n");   // the text's own line end plus one
	}
	// the settings directory the test environment keeps, and nothing in it
	EXPECT_EQ(count_entries(test_dir() + "/home"), 1);
	EXPECT_EQ(count_entries(test_dir() + "/home/.config/Kalder"), 0);
	EXPECT_EQ(count_entries(test_dir() + "/tmp"), 0);
	EXPECT_EQ(count_entries(test_dir() + "/work"), 0);
}

TEST(StartupTest, NormalStartLogsTheBannerAndEndsWithoutLeaks)
{
	std::string out;
	EXPECT_EQ(run_until_ready(&out), 0) << out;
	// rfind with position 0 is a starts-with test: the banner must be the very first text of
	// stdout, and below of the log.
	EXPECT_EQ(out.rfind("Ombrel Engine / ", 0), 0u) << out;
	std::string log = read_file(temp_disk() + "kalder_log.txt");
	EXPECT_EQ(log.rfind("Ombrel Engine / ", 0), 0u) << log;
	size_t last = log.rfind("Max memory used: ");
	ASSERT_NE(last, std::string::npos);
	// The newline after "Max memory used: " must be the log's last character, so that line closes
	// the log.
	EXPECT_EQ(log.find('\n', last), log.size() - 1);
	EXPECT_EQ(log.find("Not freed"), std::string::npos);
	EXPECT_EQ(out.find("MEMORY CLEANUP"), std::string::npos);
	// the file-write test of "1:/" leaves nothing behind
	EXPECT_FALSE(file_exists(test_dir() + "/work/file_write_test"));
}

// Without a display the window manager falls back to the window-less device and
// says so; "nowin" skips the failing start. No window size is saved.
TEST(StartupTest, WindowManagerStartsWithoutADisplay)
{
	// Runs without options and with "-cfg nowin=1"; the second pass drops the first expected line,
	// the device_start error.
	for (bool nowin : { false, true }) {
		std::vector<std::string> args;
		if (nowin) args = { "-cfg", "nowin=1" };
		kalder_process p;
		// An empty DISPLAY leaves no display to open.
		ASSERT_TRUE(p.start(args, { "LANG=en_US", "DISPLAY=" }, false));
		EXPECT_TRUE(p.wait_for("WM: ready\n")) << p.output();
		EXPECT_EQ(p.stop(SIGTERM), 0);   // it runs until told to stop
		std::vector<const char*> lines = {
			"Error in device_start() 1\n",
			"WM: 128 x 128; PPI 110; lang en_US\n",
			"WM: font_zoom = 368\n",
			"WM: flags SCALABLE OPTIMIZE_MOVE_EVENTS NOWINDOW \n",
			"WM: PPI or Scale are too big! Scale will be reduced.\n",
			"WM: ready\n",
		};
		if (nowin) lines.erase(lines.begin());
		std::string log = read_file(temp_disk() + "kalder_log.txt");
		size_t pos = 0;
		for (const char* l : lines) {
			size_t at = log.find(l, pos);
			EXPECT_NE(at, std::string::npos) << l << log;
			// Here pos moves past the whole matched line, so each expected line must start after
			// the end of the one before it.
			if (at != std::string::npos) pos = at + strlen(l);
		}
		// The device_start error must appear exactly when nowin is false.
		EXPECT_EQ(nowin, log.find("Error in device_start()") == std::string::npos) << log;
		EXPECT_EQ(log.find("Not freed"), std::string::npos) << log;
		std::error_code ec;
		// Uses the error_code overloads so an unreadable entry ends the walk instead of throwing;
		// every file named kalder_config* anywhere in the test directory must lack "width".
		for (auto it = std::filesystem::recursive_directory_iterator(test_dir(), ec);
			 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
			if (it->path().filename().string().rfind("kalder_config", 0) == 0) {
				EXPECT_EQ(read_file(it->path().string()).find("width"), std::string::npos) << it->path();
			}
	}
}

TEST(StartupTest, PrivateTemporaryDiskRefusesAForeignPath)
{
	// a symlink planted where the temporary disk goes must not be followed
	std::string planted = test_dir() + "/tmp/kalder-" + std::to_string(getuid());
	// The link stands where the directory itself would go and points at the work directory; the
	// program must still reach ready and exit 0, report on merged stderr that the path is not
	// private, and write no log through the link.
	ASSERT_EQ(symlink((test_dir() + "/work").c_str(), planted.c_str()), 0);
	std::string out;
	EXPECT_EQ(run_until_ready(&out, true), 0) << out;
	EXPECT_NE(out.find("not a private directory"), std::string::npos) << out;
	EXPECT_FALSE(file_exists(test_dir() + "/work/kalder_log.txt"));
}

TEST(StartupTest, FrameworkOptionsAreReadAndOthersLeftAlone)
{
	window_manager wm;
	g_loop = {};
	// "-id 3" sets instance to 3 while the file name and a trailing "-cfg" with no value are left
	// alone and the run still returns 0; a bare "-id" leaves instance at 0.
	EXPECT_EQ(run_main({ "-id", "3", "song.kalder", "-cfg" }, &wm), 0);
	EXPECT_EQ(wm.instance, 3);
	EXPECT_EQ(run_main({ "-id" }, &wm), 0);
	EXPECT_EQ(wm.instance, 0);
}

TEST(StartupTest, SignalsEndTheLoopNormally)
{
	// The default SIGTERM action would end the test binary; the framework's handler is restored to
	// SIG_DFL afterwards so later tests are unaffected.
	signal(SIGTERM, ombrel_signal_handler);
	window_manager wm;
	memset(&wm, 0, sizeof(wm));
	g_loop = {};
	g_loop.raise_term = true;
	const char* argv[] = { "kalder" };
	wm.argc = 1;
	wm.argv = (char**)argv;
	wm.event_hook = count_frames;
	EXPECT_EQ(ombrel_main(&wm, 1), 0);
	// Exactly three frames: the loop stops right after the frame that raised the signal.
	EXPECT_EQ(g_loop.frames, 3);
	signal(SIGTERM, SIG_DFL);
}

TEST(StartupTest, RestartBeginsAFreshLog)
{
	window_manager wm;
	memset(&wm, 0, sizeof(wm));
	g_loop = {};
	// Restart at frame 2, SIGTERM at frame 3, so the run makes two passes and the second ends on
	// its first frame.
	g_loop.restarts_wanted = 1;
	g_loop.raise_term = true;
	signal(SIGTERM, ombrel_signal_handler);
	const char* argv[] = { "kalder" };
	wm.argc = 1;
	wm.argv = (char**)argv;
	wm.event_hook = count_frames;
	// Both passes print their banner on this process's stdout, so it is captured to count them.
	testing::internal::CaptureStdout();
	EXPECT_EQ(ombrel_main(&wm, 1), 0);
	std::string out = testing::internal::GetCapturedStdout();
	signal(SIGTERM, SIG_DFL);
	// two passes on stdout, one in the fresh log
	size_t first = out.find("Ombrel Engine / ");
	ASSERT_NE(first, std::string::npos);
	// Searching from first + 1 finds the second pass's banner.
	EXPECT_NE(out.find("Ombrel Engine / ", first + 1), std::string::npos);
	std::string log = read_file(temp_disk() + "kalder_log.txt");
	// The log starts with the banner and holds it only once, so the restart began the log again
	// instead of appending to it.
	EXPECT_EQ(log.rfind("Ombrel Engine / ", 0), 0u);
	EXPECT_EQ(log.find("Ombrel Engine / ", 1), std::string::npos);
}

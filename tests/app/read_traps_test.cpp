// Files a user names for reading, given something that is no file (a pipe, a
// folder, /dev/zero): every loader refuses it with a line naming it and never
// waits. The real program: a pipe under the settings name in the working
// folder neither stops the start nor the end at SIGTERM, a pipe to render
// ends at once with a message, and a write-protected output says why on
// standard error.
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/export_fixture.h"
#include "engine/pattern_file.h"
#include "engine/project.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/trap_files.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include "synth/sampler_files.h"
#include "synth/waveshaper_curve.h"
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

struct loader
{
	const char* what;
	// Loads the name as the program does; true when nothing was loaded.
	std::function<bool(const char* name, export_song* s)> load;
};

const loader LOADERS[] = {
	{ "project", [](const char* n, export_song* s) { return kalder_load_proj(n, 0, &s->e) != 0; } },
	{ "pattern set (patterns merged)",
		[](const char* n, export_song* s) { return kalder_load_proj(n, KALDER_LOAD_MERGE_PATTERNS, &s->e) != 0; } },
	{ "pattern data",
		[](const char* n, export_song*) {
			int x = 0, y = 0;
			kalder_pattern_event* c = kalder_load_pattern_data(n, &x, &y);
			omem_free(c);
			return c == nullptr;
		} },
	{ "module", [](const char* n, export_song* s) { return kalder_load_module(-1, 0, 0, 0, n, 0, &s->e) < 0; } },
	{ "curve",
		[](const char* n, export_song*) {
			uint16_t curve[WAVESHAPER_CURVE_LEN] = {};
			return waveshaper_curve_load(n, curve) < 0;
		} },
	{ "sample",
		[](const char* n, export_song* s) {
			int m = tsynth_add_module(-1, tsynth_sampler, nullptr, 0, 0, 0, 0, 125, 6, s->e.net);
			bool refused = m >= 0 && sampler_load(n, 0, m, s->e.net, -1, 0) != 0;
			tsynth_remove_module(m, s->e.net);
			return refused;
		} },
};

TEST(ReadTrapsTest, EveryLoaderRefusesAPipeAFolderAndADeviceWithoutWaiting)
{
	test_env_empty_folders();
	export_song s;
	const std::string path = test_dir() + "/work/trap.kalder";
	for (const loader& l : LOADERS) {
		for (trap_kind k : { TRAP_PIPE, TRAP_FOLDER, TRAP_DEVICE }) {
			SCOPED_TRACE(std::string(l.what) + ", " + trap_name(k));
			ofs_remove_tree_at(AT_FDCWD, path.c_str());
			ASSERT_TRUE(make_trap(k, path));
			size_t from = log_text().size();
			bool refused = false;
			EXPECT_TRUE(runs_without_blocking(path, [&] { refused = l.load("1:/trap.kalder", &s); }))
				<< "the loader waited on the pipe";
			EXPECT_TRUE(refused);
			std::string logged = log_text().substr(from);
			EXPECT_NE(logged.find("Can't read " + path + ": " + (k == TRAP_FOLDER ? "it is a folder" : "it is not a file")),
				std::string::npos)
				<< logged;
			EXPECT_TRUE(trap_intact(k, path));
		}
	}
	ofs_remove_tree_at(AT_FDCWD, path.c_str());
}

std::string config_ini()
{
	return test_dir() + "/home/.config/Kalder/kalder_config.ini";
}

// The window-less program with a pipe as the working folder's settings file
// (as an unpacked song folder may bring): it starts, SIGTERM ends it with
// status 0, the pipe is still a pipe and the settings went to the
// configuration folder.
TEST(ReadTrapsTest, APipeAsTheSettingsFileNeitherStopsTheStartNorTheEnd)
{
	test_env_empty_folders();
	const std::string fifo = test_dir() + "/work/kalder_config.txt";
	ASSERT_TRUE(make_trap(TRAP_PIPE, fifo));
	unlink(config_ini().c_str());
	kalder_process p;
	ASSERT_TRUE(p.start({ "-cfg", "nowin=1|audiodriver=sdl" }, { "SDL_AUDIODRIVER=dummy" }));
	bool started = p.wait_for("OS: linux\n");
	if (!started) {
		// Freed for the test's end: the start was stuck in the open.
		EXPECT_TRUE(runs_without_blocking(fifo, [] {}));
		int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
		if (fd >= 0) close(fd);
		p.stop(SIGKILL);
		FAIL() << "the start did not come to its loop\n" << p.output();
	}
	EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();
	EXPECT_NE(p.output().find("The settings file " + fifo + " is not a file: passed over\n"), std::string::npos)
		<< p.output();
	EXPECT_TRUE(trap_intact(TRAP_PIPE, fifo));
	EXPECT_TRUE(file_exists(config_ini())) << "the settings were saved under the next name";
	unlink(fifo.c_str());
}

// Runs the program with standard output and error in files of their own; a
// run that does not end by itself is killed (status 137).
int run_apart(const std::vector<std::string>& args, std::string* out, std::string* err)
{
	const std::string out_path = test_dir() + "/tmp/run_out.txt", err_path = test_dir() + "/tmp/run_err.txt";
	std::vector<std::string> all { KALDER_BIN };
	all.insert(all.end(), args.begin(), args.end());
	exec_plan plan;
	make_exec_plan(&plan, all);
	pid_t pid = fork();
	if (pid < 0) return -1;
	if (pid == 0) {
		int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (o < 0 || e < 0) _exit(126);
		dup2(o, 1);
		dup2(e, 2);
		execve(KALDER_BIN, plan.argv.data(), plan.envp.data());
		_exit(127);
	}
	int status = 0;
	bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, HANG_MS, 10);
	if (!ended) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	*out = read_file(out_path);
	*err = read_file(err_path);
	return kalder_process::decode(status);
}

// A pipe named to render ends the program at once with a message on standard
// error.
TEST(ReadTrapsTest, APipeToRenderEndsWithAMessage)
{
	test_env_empty_folders();
	const std::string fifo = test_dir() + "/work/fifo.kalder";
	ASSERT_TRUE(make_trap(TRAP_PIPE, fifo));
	std::string out, err;
	EXPECT_EQ(run_apart({ fifo, "-o", test_dir() + "/work/out.wav" }, &out, &err), 1) << out << err;
	EXPECT_NE(err.find("Can't render " + fifo + ": it is not a file\n"), std::string::npos) << err;
	EXPECT_FALSE(file_exists(test_dir() + "/work/out.wav"));
	EXPECT_TRUE(trap_intact(TRAP_PIPE, fifo));
}

// A write-protected output: the reason is on standard error, where the
// failure is, and the file stays as it was.
TEST(ReadTrapsTest, AWriteProtectedOutputSaysWhyOnStandardError)
{
	test_env_empty_folders();
	export_song s;
	s.generator();
	s.pattern(4);
	ASSERT_EQ(kalder_save_proj("1:/song.kalder", 0, &s.e), 0);
	const std::string target = test_dir() + "/work/out.wav";
	ASSERT_TRUE(write_file(target, "mine"));
	ASSERT_EQ(chmod(target.c_str(), 0444), 0);
	std::string out, err;
	EXPECT_EQ(run_apart({ test_dir() + "/work/song.kalder", "-o", target }, &out, &err), 1) << out << err;
	EXPECT_NE(err.find("Can't render " + test_dir() + "/work/song.kalder to " + target +
				  ": the output can't be created or written; the file is write-protected (error "),
		std::string::npos)
		<< "stderr:\n" << err << "stdout:\n" << out;
	EXPECT_EQ(read_file(target), "mine");
	chmod(target.c_str(), 0644);
}

}

// Late periods of the real program played live through JACK at small periods,
// side by side in one run with what the machine allows any client:
//   (a) build/kalder with its 800 x 600 window under Xvfb, playing a corpus song
//       (F9 in the window);
//   (b) the same window-less (started by a MIDI start from the project's
//       midisend tool on its first MIDI keyboard);
//   (c) jack_simple_client beside glxgears drawing in an 800 x 600 window.
// Each plays 30 s on a private real-time `jackd -d dummy` at 48 kHz with periods
// of 128 and then 256 frames; the late periods are the server's "client = ...
// was not finished" lines. The JACK library the clients load is
// bench/jack_probe.cpp, which times every period of the process callback: the
// longest run of one period (entered to left), the longest wait (the part of a
// run the thread was not on a processor: blocked, or preempted) and the periods
// in which the callback blocked (a voluntary switch) or faulted a page.
//
// Goal: (a) at most 1.5 x (c) + 10 late periods at 128 frames, and none at 256
// frames when (c) has none. The machine is shared: absolute counts move with
// its load, so only the three side by side tell anything.
#include "bench/bench_common.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace std::chrono_literals;

constexpr int PLAY_SECONDS = 30;
constexpr int RATE = 48000;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir,
	const std::string& out, int stdin_fd = -1)
{
	std::vector<std::string> envs;
	for (char** e = environ; *e; e++) envs.push_back(*e);
	for (const std::string& e : env) {
		size_t key = e.find('=') + 1;
		envs.erase(std::remove_if(envs.begin(), envs.end(),
					   [&](const std::string& x) { return x.compare(0, key, e, 0, key) == 0; }),
			envs.end());
		envs.push_back(e);
	}
	std::vector<char*> argv, envp;
	for (const std::string& a : args) argv.push_back((char*)a.c_str());
	argv.push_back(nullptr);
	for (const std::string& e : envs) envp.push_back((char*)e.c_str());
	envp.push_back(nullptr);
	pid_t pid = fork();
	if (pid != 0) return pid;
	int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd >= 0) {
		dup2(fd, 1);
		dup2(fd, 2);
	}
	if (stdin_fd >= 0) dup2(stdin_fd, 0);
	if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
	execvpe(argv[0], argv.data(), envp.data());
	_exit(127);
}

void stop(pid_t* pid, int sig = SIGTERM)
{
	if (*pid <= 0) return;
	kill(*pid, sig);
	for (int i = 0; i < 100; i++) {
		if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
			*pid = -1;
			return;
		}
		std::this_thread::sleep_for(50ms);
	}
	kill(*pid, SIGKILL);
	waitpid(*pid, nullptr, 0);
	*pid = -1;
}

std::string read_file(const std::string& path)
{
	std::ifstream f(path);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

int count_of(const std::string& text, const std::string& what)
{
	int n = 0;
	for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
	return n;
}

bool shell_ok(const std::string& cmd)
{
	return system(cmd.c_str()) == 0;
}

// What the probe recorded over the counted span.
struct callback_figures
{
	int periods = 0;
	double longest_run_us = 0, longest_wait_us = 0, median_cpu_us = 0;
	int blocked = 0, faulted = 0;
};

// Periods whose callback was entered at or after `from_us` (probe time, from the
// first period's start) and before `to_us`.
callback_figures read_probe(const std::string& path, double from_us, double to_us)
{
	callback_figures f;
	std::ifstream in(path);
	std::string line;
	std::vector<double> cpus;
	while (std::getline(in, line)) {
		double start, entry, exit, cpu;
		int vol, invol, minflt, majflt;
		if (sscanf(line.c_str(), "%lf %lf %lf %lf %d %d %d %d", &start, &entry, &exit, &cpu, &vol, &invol, &minflt,
				&majflt) != 8)
			continue;
		if (entry < from_us || entry >= to_us) continue;
		f.periods++;
		f.longest_run_us = std::max(f.longest_run_us, exit - entry);
		f.longest_wait_us = std::max(f.longest_wait_us, exit - entry - cpu);
		if (vol > 0) f.blocked++;
		if (minflt + majflt > 0) f.faulted++;
		cpus.push_back(cpu);
	}
	if (!cpus.empty()) {
		std::nth_element(cpus.begin(), cpus.begin() + cpus.size() / 2, cpus.end());
		f.median_cpu_us = cpus[cpus.size() / 2];
	}
	return f;
}

std::string probe_dir()
{
	static std::string dir;
	if (dir.empty()) {
		dir = "/tmp/kalder_xrun_bench_" + std::to_string(getpid());
		mkdir(dir.c_str(), 0700);
		std::string link = dir + "/libjack.so";
		unlink(link.c_str());
		if (symlink(JACK_PROBE_LIB, link.c_str()) != 0) return dir;
	}
	return dir;
}

enum class setup { window, windowless, plain_client };

struct run_result
{
	int xruns = -1;
	callback_figures cb;
};

// One 30 s play on a fresh Xvfb and a fresh dummy server, in the turn of the
// lock file the tests share (servers side by side upset each other's clients).
run_result play(setup what, int period)
{
	run_result r;
	std::string dir = probe_dir();
	std::string tag = std::to_string((int)what) + "_" + std::to_string(period);
	std::string home = dir + "/home_" + tag;
	mkdir(home.c_str(), 0700);
	FILE* cfg = fopen((home + "/kalder_config.txt").c_str(), "w");
	if (cfg) {
		fputs("startmsg 1\n", cfg);
		fclose(cfg);
	}
	std::string probe_out = dir + "/probe_" + tag + ".txt";
	std::string jack_log = dir + "/jackd_" + tag + ".txt";
	unlink(probe_out.c_str());

	int lock_fd = open("/tmp/kalder-jackd-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
	if (lock_fd >= 0) flock(lock_fd, LOCK_EX);
	int n = 300 + (int)(getpid() % 200);
	char display_name[16];
	snprintf(display_name, sizeof(display_name), ":%d", n);
	std::string display = display_name;
	std::string jack_name = "xrun_bench_" + std::to_string(getpid());
	std::vector<std::string> env = { "DISPLAY=" + display, "JACK_DEFAULT_SERVER=" + jack_name,
		"JACK_NO_START_SERVER=1", "HOME=" + home };
	pid_t xvfb = spawn({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, env, "", "");
	pid_t jackd = spawn({ "jackd", "-R", "-n", jack_name, "-d", "dummy", "-r", std::to_string(RATE), "-p",
							std::to_string(period) },
		env, "", jack_log);
	std::string prefix = "DISPLAY=" + display + " JACK_DEFAULT_SERVER=" + jack_name + " JACK_NO_START_SERVER=1 ";
	bool up = false;
	for (int i = 0; i < 100 && !up; i++) {
		std::this_thread::sleep_for(100ms);
		up = access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 &&
			shell_ok(prefix + "jack_wait -c 2>/dev/null | grep -qx running");
	}
	pid_t client = -1, other = -1;
	int midi_pipe[2] = { -1, -1 };
	if (up) {
		std::vector<std::string> probe_env = env;
		probe_env.push_back("XRUN_PROBE_OUT=" + probe_out);
		if (what == setup::plain_client) {
			probe_env.push_back(std::string("LD_PRELOAD=") + JACK_PROBE_LIB);
			client = spawn({ "jack_simple_client" }, probe_env, home, "");
			other = spawn({ "glxgears", "-geometry", "800x600" }, env, home, "");
			std::this_thread::sleep_for(3s);
		} else {
			probe_env.push_back("LD_LIBRARY_PATH=" + dir);
			std::string overrides = "audiodriver=jack|mididriver=jack|midi_kbd=xrun_start:out";
			if (what == setup::windowless) overrides += "|nowin=1";
			client = spawn({ KALDER_BIN, "-cfg", overrides, corpus_path("xm/milky.xm") }, probe_env, home, "");
			for (int i = 0; i < 300 && !shell_ok(prefix + "jack_lsp 2>/dev/null | grep -q 'Kalder:Keyboard1'"); i++)
				std::this_thread::sleep_for(100ms);
			std::this_thread::sleep_for(2s);   // the window's first frames
			if (what == setup::window) {
				// No window manager: the keys go where the pointer is.
				shell_ok(prefix + "xdotool mousemove 400 300 key F9");
			} else if (pipe2(midi_pipe, O_CLOEXEC) == 0) {
				std::string tool = std::string(KALDER_BIN).substr(0, std::string(KALDER_BIN).rfind('/')) + "/midisend";
				other = spawn({ tool, "xrun_start", "Kalder:Keyboard1" }, env, home, "", midi_pipe[0]);
				for (int i = 0; i < 100 && !shell_ok(prefix + "jack_lsp 2>/dev/null | grep -q 'xrun_start:out'"); i++)
					std::this_thread::sleep_for(100ms);
				std::this_thread::sleep_for(500ms);
				if (write(midi_pipe[1], "start\n", 6) != 6) up = false;
			}
			std::this_thread::sleep_for(1s);
		}
	}
	auto t0 = std::chrono::steady_clock::now();
	int before = count_of(read_file(jack_log), "was not finished");
	std::this_thread::sleep_for(std::chrono::seconds(PLAY_SECONDS));
	int after = count_of(read_file(jack_log), "was not finished");
	auto t1 = std::chrono::steady_clock::now();
	stop(&client);
	if (midi_pipe[1] >= 0) close(midi_pipe[1]);
	if (midi_pipe[0] >= 0) close(midi_pipe[0]);
	stop(&other);
	stop(&jackd);
	stop(&xvfb);
	if (lock_fd >= 0) close(lock_fd);
	if (!up) return r;
	r.xruns = after - before;
	// The probe's times count from the client's first period; the span counted
	// is the last PLAY_SECONDS of the record, before the client was stopped.
	callback_figures all = read_probe(probe_out, 0, 1e18);
	double last = 0;
	{
		std::ifstream in(probe_out);
		std::string line;
		while (std::getline(in, line)) {
			double s, e;
			if (sscanf(line.c_str(), "%lf %lf", &s, &e) == 2) last = std::max(last, e);
		}
	}
	double span = std::chrono::duration<double, std::micro>(t1 - t0).count();
	r.cb = all.periods ? read_probe(probe_out, last - span, last + 1) : all;
	return r;
}

void BM_LatePeriods(benchmark::State& state)
{
	if (!bench_corpus_ready(state, { "xm/milky.xm" }, "BM_LatePeriods")) return;
	int period = (int)state.range(0);
	run_result a, b, c;
	for (auto _ : state) {
		c = play(setup::plain_client, period);
		b = play(setup::windowless, period);
		a = play(setup::window, period);
	}
	if (a.xruns < 0 || b.xruns < 0 || c.xruns < 0) {
		state.SkipWithError("Xvfb or jackd did not come up");
		return;
	}
	auto put = [&](const char* name, const run_result& r) {
		std::string p = name;
		state.counters[p + "_xruns"] = r.xruns;
		state.counters[p + "_longest_run_us"] = r.cb.longest_run_us;
		state.counters[p + "_longest_wait_us"] = r.cb.longest_wait_us;
		state.counters[p + "_median_cpu_us"] = r.cb.median_cpu_us;
		state.counters[p + "_blocked"] = r.cb.blocked;
		state.counters[p + "_faulted"] = r.cb.faulted;
	};
	put("a_window", a);
	put("b_nowin", b);
	put("c_simple_gears", c);
	bool met = period <= 128 ? a.xruns <= 1.5 * c.xruns + 10 : (c.xruns > 0 || a.xruns == 0);
	state.counters["goal_met"] = met ? 1 : 0;
	state.SetLabel(period <= 128 ? "goal: a_xruns <= 1.5 x c_xruns + 10" : "goal: a_xruns = 0 when c_xruns = 0");
}
BENCHMARK(BM_LatePeriods)->Arg(128)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);

}

BENCHMARK_MAIN();

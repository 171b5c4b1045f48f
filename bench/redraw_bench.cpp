// What the real program costs while only part of its window changes, measured
// from outside: build/kalder in a 1280 x 800 window under Xvfb (the GL driver
// Mesa's software one) with a dummy JACK server, CPU from /proc/<pid>/stat
// (and per thread from /proc/<pid>/task) over a fixed span after it settled.
//   - a pulsing question open over the main window ("Exit to OS?", asked by
//     Escape) and at the start ("Restore previous session?", asked when the
//     previous session's file is there): the frame of the question changes on
//     every frame, nothing else;
//   - playing a song (milky.xm): the position, the meters, the scopes and the
//     playing row change;
//   - "maxfps" 0 in the settings, window-less and in a window, stopped: the
//     frame loop must still sleep.
// Each figure is printed with its goal. Arguments name the cases to run
// ("exit", "restore", "play", "maxfps"; all when none); those starting with
// '-' (the benchmark library's, from `make bench`) are ignored.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bench_process.h"

namespace {
using clock_type = std::chrono::steady_clock;

// Ticks of each thread of the process, by thread id, with its name.
std::map<int, std::pair<std::string, long long>> thread_ticks(pid_t pid)
{
	std::map<int, std::pair<std::string, long long>> out;
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	DIR* d = opendir(dir.c_str());
	if (!d) return out;
	while (dirent* e = readdir(d)) {
		if (e->d_name[0] == '.') continue;
		std::string name;
		long long t = bench_stat_ticks(dir + "/" + e->d_name + "/stat", &name);
		if (t >= 0) out[atoi(e->d_name)] = { name, t };
	}
	closedir(d);
	return out;
}

// A fresh home whose profile (in the working folder, where the program looks
// first) puts the main window at 1280 x 800 with the first start done, plus
// `extra` lines.
std::string make_home(const char* tag, const std::string& extra = "")
{
	static int made = 0;
	std::string dir = std::string("/tmp/kalder_redraw_bench_") + tag + "_" + std::to_string(getpid()) + "_" +
		std::to_string(made++);
	mkdir(dir.c_str(), 0700);
	FILE* f = fopen((dir + "/kalder_config.txt").c_str(), "w");
	if (f) {
		fprintf(f, "startmsg 1\nwidth 1280\nheight 800\n%s", extra.c_str());
		fclose(f);
	}
	return dir;
}

void write_file(const std::string& path, const std::string& text)
{
	FILE* f = fopen(path.c_str(), "w");
	if (!f) return;
	fputs(text.c_str(), f);
	fclose(f);
}

struct cpu_figure
{
	double total = -1;      // percent of one core
	double main_thread = -1;
	double others = -1;
	std::map<std::string, double> by_name;   // percent of one core per thread name (summed)
};

// Starts the program, waits `settle` seconds (running `then` halfway), and
// measures it over `seconds`.
cpu_figure measure(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& home,
	double settle, double seconds, const std::string& then = "")
{
	pid_t pid = bench_spawn(args, env, home);
	std::this_thread::sleep_for(std::chrono::duration<double>(settle / 2));
	if (!then.empty() && system(then.c_str()) != 0) printf("(failed: %s)\n", then.c_str());
	std::this_thread::sleep_for(std::chrono::duration<double>(settle / 2));
	auto a = thread_ticks(pid);
	auto t0 = clock_type::now();
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
	auto b = thread_ticks(pid);
	double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
	bool alive = waitpid(pid, nullptr, WNOHANG) == 0;
	const pid_t main_tid = pid;
	bench_stop(&pid);
	cpu_figure fig;
	if (!alive || a.empty() || b.empty()) return fig;
	double hz = (double)sysconf(_SC_CLK_TCK);
	long long main_ticks = 0, all = 0;
	for (const auto& [tid, v] : b) {
		auto it = a.find(tid);
		long long d = v.second - (it != a.end() ? it->second.second : 0);
		all += d;
		if (tid == main_tid) main_ticks = d;
		else fig.by_name[v.first] += (double)d;
	}
	for (auto& [name, t] : fig.by_name) t = t / hz / wall * 100.0;
	fig.total = (double)all / hz / wall * 100.0;
	fig.main_thread = (double)main_ticks / hz / wall * 100.0;
	fig.others = fig.total - fig.main_thread;
	return fig;
}

void print(const char* what, const cpu_figure& f, double goal)
{
	if (f.total < 0) {
		printf("%s: the program did not run through the measurement\n", what);
		return;
	}
	printf("%s: %.2f %% of one core (main thread %.2f, other threads %.2f; goal < %g %%)\n", what, f.total,
		f.main_thread, f.others, goal);
	std::string threads;
	for (const auto& [name, t] : f.by_name)
		if (t >= 0.05) threads += "  " + name + " " + std::to_string(t).substr(0, 4);
	if (!threads.empty()) printf("    other threads by name:%s\n", threads.c_str());
}
}

int main(int argc, char** argv)
{
	std::vector<std::string> only;
	for (int i = 1; i < argc; i++)
		if (argv[i][0] != '-') only.push_back(argv[i]);
	auto wanted = [&](const char* name) {
		return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
	};
	setvbuf(stdout, nullptr, _IONBF, 0);
	printf("redraw_bench: the real program %s\n", KALDER_BIN);
	bench_servers s;
	if (!s.start(true, 450, "redraw")) {
		printf("could not start Xvfb and jackd\n");
		return 1;
	}
	const std::string xdo = "DISPLAY=" + s.display + " xdotool ";
	auto env = [&](const std::string& home) {
		return std::vector<std::string> { "HOME=" + home, "DISPLAY=" + s.display, "JACK_DEFAULT_SERVER=" + s.jack_name };
	};

	// With no window manager the keys go where the pointer is.
	if (wanted("exit")) {
		std::string home = make_home("exit");
		cpu_figure f = measure({ KALDER_BIN, "-cfg", "audiodriver=jack" }, env(home), home, 8, 10,
			xdo + "mousemove 400 300 key Escape");
		print("CPU, 1280 x 800 window under Xvfb, \"Exit to OS?\" open, dummy JACK", f, 5);
	}
	if (wanted("restore")) {
		std::string home = make_home("restore");
		// the working folder is the program's first disk, where the session is kept
		write_file(home + "/.kalder_prev_session.kalder", "KLDR");
		cpu_figure f = measure({ KALDER_BIN, "-cfg", "audiodriver=jack" }, env(home), home, 8, 10);
		print("CPU, 1280 x 800 window under Xvfb, \"Restore previous session?\" open, dummy JACK", f, 5);
	}
	if (wanted("play") && bench_corpus_ready({ "xm/milky.xm" }, "redraw_bench play")) {
		std::string home = make_home("play");
		cpu_figure f = measure({ KALDER_BIN, "-cfg", "audiodriver=jack", corpus_path("xm/milky.xm") }, env(home),
			home, 10, 10, xdo + "mousemove 400 300 key F9");
		print("CPU, 1280 x 800 window under Xvfb, playing milky.xm, dummy JACK", f, 15);
	}
	if (wanted("maxfps")) {
		std::string home = make_home("maxfps0_win", "maxfps 0\n");
		cpu_figure f = measure({ KALDER_BIN, "-cfg", "audiodriver=jack" }, env(home), home, 6, 10);
		print("idle CPU, \"maxfps\" 0, window under Xvfb, stopped, dummy JACK", f, 2);

		home = make_home("maxfps0_nowin");
		f = measure({ KALDER_BIN, "-cfg", "audiodriver=jack|nowin=1|maxfps=0" },
			{ "HOME=" + home, "JACK_DEFAULT_SERVER=" + s.jack_name }, home, 4, 20);
		print("idle CPU, \"maxfps\" 0, window-less, template, dummy JACK", f, 0.5);
	}
	return 0;
}

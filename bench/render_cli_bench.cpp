// What a command-line render of a real song costs the machine: the program a
// user starts (`kalder SONG -o out.wav`), measured from outside as the CPU time
// of the child process. Each song is run several times and the medians are
// reported.
//
// Figures per song: "kalder_cpu_s" (user + system seconds), "sys_per_user"
// (goal: under 0.1), "wall_per_cpu" (goal: at most 1.1; every render runs on
// one core, the first the benchmark may use, so the render's threads take
// turns there as on a one-core machine, and time the core spent on other
// processes counts as wall time), "faults" (minor page faults: in a virtual
// machine each one costs system time), and "sys_floor_per_user": the system
// time that any program writing the same file pays, over Kalder's user time (dd writing as many bytes in the
// same 256 KiB blocks into a new file: a process start and the page cache's
// share of the write; larger blocks cost dd more, not less) and
// "sys_start_per_user": the system time of starting this program at all (its
// libraries mapped and linked, `kalder --help`), over the same user time. What
// "sys_per_user" has above the sum of the two floors is the render's own (the
// sum counts a process start twice, dd's small one included). System time is
// sampled at the scheduler's tick, so a render of a tenth of a second carries
// a few hundredths of noise in these ratios.
//
// Every run writes a new file: the previous run's output is removed before
// the next run starts: giving back the pages of a 20 MB file costs the system
// about as much as writing it, and belongs to neither run.
#include "tests/support/corpus.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int RUNS = 5;

struct cost
{
	double cpu = -1;    // user + system seconds, -1: the run failed
	double sys = 0;
	double wall = 0;
	double faults = 0;
};

// The first core this process may run on; -1 when unknown.
int first_core()
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
	for (int c = 0; c < CPU_SETSIZE; c++)
		if (CPU_ISSET(c, &set)) return c;
	return -1;
}

// Runs argv with its output thrown away and a HOME of its own; the CPU time
// is the child's own, taken from wait4().
cost run(const std::vector<std::string>& args, const std::string& home, const std::string& out)
{
	cost c;
	unlink(out.c_str());
	auto t0 = std::chrono::steady_clock::now();
	pid_t pid = fork();
	if (pid < 0) return c;
	if (pid == 0) {
		setenv("HOME", home.c_str(), 1);
		setenv("TMPDIR", home.c_str(), 1);
		unsetenv("DISPLAY");
		if (int core = first_core(); core >= 0) {
			cpu_set_t one;
			CPU_ZERO(&one);
			CPU_SET(core, &one);
			sched_setaffinity(0, sizeof(one), &one);
		}
		if (chdir(home.c_str()) != 0) _exit(127);
		freopen("/dev/null", "w", stdout);
		freopen("/dev/null", "w", stderr);
		std::vector<char*> argv;
		for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	struct rusage ru;
	if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return c;
	c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	double user = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec * 1e-6;
	c.sys = (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec * 1e-6;
	c.cpu = user + c.sys;
	c.faults = (double)ru.ru_minflt;
	return c;
}

double median(std::vector<double> v)
{
	if (v.empty()) return -1;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

std::vector<std::string> kalder_args(const std::string& song, const std::string& out)
{
	return { KALDER_BIN, song, "-cfg", "frequency=44100", "-o", out };
}

void render_song(benchmark::State& state, const std::string& song)
{
	char tmpl[] = "/tmp/kalder_render_bench_XXXXXX";
	if (!mkdtemp(tmpl)) {
		state.SkipWithError("no temporary folder");
		return;
	}
	std::string home = tmpl;
	std::string out = home + "/out.wav";
	std::vector<double> k_cpu, k_sys, k_wall, k_faults, floor_sys, start_sys;
	for (auto _ : state) {
		for (int i = 0; i < RUNS; i++) {
			cost c = run(kalder_args(song, out), home, out);
			if (c.cpu < 0) {
				state.SkipWithError("kalder failed to render");
				break;
			}
			k_cpu.push_back(c.cpu);
			k_sys.push_back(c.sys);
			k_wall.push_back(c.wall);
			k_faults.push_back(c.faults);
			struct stat st;
			if (stat(out.c_str(), &st) == 0) {
				const long long block = 256 * 1024;
				std::string count = "count=" + std::to_string(((long long)st.st_size + block - 1) / block);
				cost f = run({ "dd", "if=/dev/zero", "of=" + out, "bs=" + std::to_string(block), count }, home, out);
				if (f.cpu >= 0) floor_sys.push_back(f.sys);
			}
			cost h = run({ KALDER_BIN, "--help" }, home, out);
			if (h.cpu >= 0) start_sys.push_back(h.sys);
		}
	}
	std::string cleanup = "rm -rf '" + home + "'";
	if (system(cleanup.c_str()) != 0) fprintf(stderr, "render_cli_bench: could not remove %s\n", home.c_str());
	double cpu = median(k_cpu);
	state.counters["kalder_cpu_s"] = cpu;
	double user = cpu - median(k_sys);
	state.counters["sys_per_user"] = user > 0 ? median(k_sys) / user : -1;
	state.counters["sys_floor_per_user"] = user > 0 && !floor_sys.empty() ? median(floor_sys) / user : -1;
	state.counters["sys_start_per_user"] = user > 0 && !start_sys.empty() ? median(start_sys) / user : -1;
	state.counters["wall_per_cpu"] = cpu > 0 ? median(k_wall) / cpu : -1;
	state.counters["faults"] = median(k_faults);
}

// The songs of one corpus folder, sorted, as "folder/name".
std::vector<std::string> songs_in(const char* folder)
{
	std::vector<std::string> r;
	DIR* d = opendir(corpus_path(folder).c_str());
	if (!d) return r;
	while (dirent* e = readdir(d))
		if (e->d_name[0] != '.') r.push_back(std::string(folder) + "/" + e->d_name);
	closedir(d);
	std::sort(r.begin(), r.end());
	return r;
}

void register_song(const std::string& song)
{
	std::string path = corpus_path(song);
	benchmark::RegisterBenchmark((std::string("CliRender/") + song).c_str(),
		[path](benchmark::State& st) { render_song(st, path); })
		->Iterations(1)
		->Unit(benchmark::kSecond);
}

void register_all()
{
	for (const char* folder : { "xm", "mod", "midi" }) {
		// A folder that is not there is a line with its reason, not a silence.
		const std::string name = std::string("CliRender/") + folder;
		const std::string why = corpus_missing({ folder }, name);
		if (!why.empty())
			benchmark::RegisterBenchmark(name.c_str(), [why](benchmark::State& st) { st.SkipWithError(why.c_str()); })
				->Iterations(1);
		for (const std::string& s : songs_in(folder)) register_song(s);
	}
}

}

int main(int argc, char** argv)
{
	register_all();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}

// What the benchmarks of the real program share: starting and stopping its
// processes, their CPU time from /proc, and a private Xvfb and JACK server.
#pragma once
#include "tests/support/corpus.h"
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// True when the corpus files `rels` are there. Else prints the reason a test
// gives, for the measurement `who`, which then reports no figure.
inline bool bench_corpus_ready(std::initializer_list<std::string> rels, const std::string& who)
{
	const std::string why = corpus_missing(rels, who);
	if (!why.empty()) printf("%s\n", why.c_str());
	return why.empty();
}

// Starts `args` in `dir` (none: here) with `env` added, its output thrown away.
inline pid_t bench_spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
	const std::string& dir)
{
	// Everything the child needs is made before the fork.
	std::vector<char*> argv;
	for (const std::string& a : args) argv.push_back((char*)a.c_str());
	argv.push_back(nullptr);
	std::vector<char*> envs;
	for (const std::string& e : env) envs.push_back((char*)e.c_str());
	pid_t pid = fork();
	if (pid != 0) return pid;
	int null = open("/dev/null", O_WRONLY);
	if (null >= 0) {
		dup2(null, 1);
		dup2(null, 2);
	}
	if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
	for (char* e : envs) putenv(e);
	execvp(argv[0], argv.data());
	_exit(127);
}

// Ends the process, by force when it does not end within 5 s.
inline void bench_stop(pid_t* pid)
{
	if (*pid <= 0) return;
	kill(*pid, SIGTERM);
	for (int i = 0; i < 100; i++) {
		if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
			*pid = -1;
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	kill(*pid, SIGKILL);
	waitpid(*pid, nullptr, 0);
	*pid = -1;
}

// utime + stime of a process or thread stat file, in clock ticks; -1 when unreadable.
inline long long bench_stat_ticks(const std::string& path, std::string* name = nullptr)
{
	FILE* f = fopen(path.c_str(), "r");
	if (!f) return -1;
	char buf[1024] = {};
	size_t n = fread(buf, 1, sizeof(buf) - 1, f);
	fclose(f);
	buf[n] = 0;
	const char* open_paren = strchr(buf, '(');
	const char* p = strrchr(buf, ')');
	if (!p || !open_paren) return -1;
	if (name) name->assign(open_paren + 1, p);
	long long ut = 0, st = 0;
	// fields after the name: state(3) ... utime(14) stime(15)
	if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &ut, &st) != 2) return -1;
	return ut + st;
}

// A private Xvfb (1280 x 800) and `jackd -d dummy` at 48 kHz, ended with the record.
struct bench_servers
{
	pid_t xvfb = -1, jackd = -1;
	std::string display, jack_name;
	// Displays from `display_base` up, named after this process.
	bool start(bool with_x, int display_base, const char* jack_prefix)
	{
		int n = display_base + (int)(getpid() % 40);
		display = ":" + std::to_string(n);
		jack_name = jack_prefix + std::to_string(getpid());
		std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
		if (with_x) {
			xvfb = bench_spawn({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, {}, "");
			for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		jackd = bench_spawn({ "jackd", "-n", jack_name, "-d", "dummy", "-r", "48000", "-p", "1024" },
			{ "JACK_DEFAULT_SERVER=" + jack_name }, "");
		std::this_thread::sleep_for(std::chrono::milliseconds(1500));
		return jackd > 0 && (!with_x || (xvfb > 0 && access(sock.c_str(), F_OK) == 0));
	}
	~bench_servers()
	{
		bench_stop(&jackd);
		bench_stop(&xvfb);
	}
};

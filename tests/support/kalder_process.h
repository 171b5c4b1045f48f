// The program run as a process that keeps going until it is told to stop: a
// start without a render runs until SIGINT or SIGTERM. Its standard output (and
// standard error unless asked otherwise) goes to a file, read while it runs.
#pragma once
#include "support/test_env.h"
#include "support/wait.h"
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct kalder_process
{
	pid_t pid = -1;
	std::string out_path;
	int ended = -1;   // status of a program that ended by itself while waited for

	// Starts the program with the arguments; false when it could not be forked.
	bool start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
		bool merge_stderr = true)
	{
		out_path = test_dir() + "/tmp/process_out.txt";
		// Emptied before the start, so that no earlier run's output is read as this one's.
		int empty = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (empty >= 0) close(empty);
		std::vector<std::string> all { KALDER_BIN };
		all.insert(all.end(), args.begin(), args.end());
		exec_plan plan;
		make_exec_plan(&plan, all, env);
		pid = fork();
		if (pid < 0) return false;
		if (pid == 0) {
			int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
			if (fd >= 0) {
				dup2(fd, 1);
				if (merge_stderr) dup2(fd, 2);
				close(fd);
			}
			execve(KALDER_BIN, plan.argv.data(), plan.envp.data());
			_exit(127);
		}
		return true;
	}

	std::string output() const { return read_file(out_path); }

	// Waits until the output holds the text; false when the program ended or
	// the time ran out first (sanitizer builds start slowly, the more so on a
	// busy machine: a limit only a hang reaches).
	bool wait_for(const std::string& text, int seconds = HANG_MS / 1000)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (std::chrono::steady_clock::now() < end) {
			if (output().find(text) != std::string::npos) return true;
			int status;
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				ended = decode(status);
				return output().find(text) != std::string::npos;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return false;
	}

	// Sends the signal and waits for the end: the exit status, 128 + n when it
	// died of signal n; a program that had already ended gives its own status.
	int stop(int sig = SIGTERM)
	{
		if (pid <= 0) return ended;
		kill(pid, sig);
		int status = 0;
		pid_t p = pid;
		pid = -1;
		if (waitpid(p, &status, 0) < 0) return -1;
		return decode(status);
	}

	static int decode(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

	~kalder_process()
	{
		if (pid > 0) stop(SIGKILL);
	}
};

/*
 * Runs the child processes of the driver tests and a private JACK server. spawn forks a program
 * with its output in a file and SIGTERM on this process's death, and end_process signals and reaps
 * it. jack_server::start first takes the machine-wide lock file unless the process has its own
 * /dev/shm. It then names the server after the pid, points the environment at it and launches
 * jackd on the dummy driver up to ten times. Each try waits until a probe client opens or jackd
 * exits; stop kills the server and closes the lock file.
 */
#include "support/jack_server.h"
#include "base/jack_api.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "support/test_env.h"
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

std::string tmp_path(const char* name)
{
	return test_dir() + "/tmp/" + name;
}

std::string log_text()
{
	char* t = olog_get_latest(1 << 22);
	std::string s = t ? t : "";
	omem_free(t);
	return s;
}

size_t find_from(const std::string& text, const std::string& what, size_t from)
{
	// An npos `from` stays npos, so find_from(t, "b", find_from(t, "a")) is npos unless "a" occurs
	// and a "b" follows it.
	if (from == std::string::npos) return std::string::npos;
	return text.find(what, from);
}

int run_shell(const std::string& cmd, std::string* out)
{
	std::string out_path = tmp_path("shell_out.txt");
	int r = system(("(" + cmd + ") > '" + out_path + "' 2>&1").c_str());
	*out = read_file(out_path);
	// A shell killed by a signal gives -1, not a status.
	return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out_path, int* in)
{
	int fds[2] = { -1, -1 };
	if (in && pipe(fds) != 0) return -1;
	exec_plan plan;
	// The plan is built before the fork, so the child only redirects and execs.
	make_exec_plan(&plan, args);
	pid_t pid = fork();
	if (pid != 0) {
		if (in) {
			close(fds[0]);
			// When fork fails, the pipe's writing end is closed too and *in is left as it was.
			if (pid > 0)
				*in = fds[1];
			else
				close(fds[1]);
		}
		return pid;
	}
	// A server or tool must not outlive a test process that dies.
	prctl(PR_SET_PDEATHSIG, SIGTERM);
	// If the file cannot be opened, the child keeps this process's output.
	int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (fd >= 0) {
		dup2(fd, 1);
		dup2(fd, 2);
		close(fd);
	}
	if (in) {
		dup2(fds[0], 0);
		close(fds[0]);
		close(fds[1]);
	}
	execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
	_exit(127);
}

void end_process(pid_t* pid, int sig)
{
	if (*pid <= 0) return;
	kill(*pid, sig);
	waitpid(*pid, nullptr, 0);
	*pid = -1;
}

void jack_use_server(const std::string& name)
{
	setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
	setenv("JACK_NO_START_SERVER", "1", 1);
}

namespace {

// What `jack_wait -c` asks, without starting a program for each question: a
// client of this process's server opens. Asked only once the server's socket
// is there, so that no refused attempt fills the log.
bool server_runs(const std::string& socket_path)
{
	if (!file_exists(socket_path) || ojack_load() != 0) return false;
	jack_status_t status;
	// JackNoStartServer keeps the probe from launching a server of its own when none answers.
	jack_client_t* c = ojack_client_open("kalder_probe", JackNoStartServer, &status);
	if (c) ojack_client_close(c);
	return c != nullptr;
}

}

bool jack_server::start(int rate, int period, bool sync, int client_timeout_ms)
{
	if (!test_env_own_shm()) {
		// O_CLOEXEC keeps jackd from inheriting the descriptor, so the flock is not held by the
		// server after stop closes it.
		lock_fd = open("/tmp/kalder-jackd-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
		if (lock_fd >= 0) wait_for([&] { return flock(lock_fd, LOCK_EX | LOCK_NB) == 0; }, 3 * HANG_MS, 5);
	}
	std::string name = "kalder_test_" + std::to_string(getpid());
	jack_use_server(name);
	// Where the server listens for its clients (the JACK library's naming).
	std::string socket_path = "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
	for (int attempt = 0; attempt < 10; attempt++) {
		std::vector<std::string> args = { "jackd", "-n", name, "-r" };
		if (sync) args.push_back("-S");
		if (client_timeout_ms > 0) {
			args.push_back("-t");
			args.push_back(std::to_string(client_timeout_ms));
		}
		args.insert(args.end(), { "-d", "dummy", "-r", std::to_string(rate), "-p", std::to_string(period) });
		pid = spawn(args, tmp_path("jackd.log"));
		if (pid < 0) return false;
		bool ended = false;
		bool up = wait_for(
			[&] {
				int status;
				ended = waitpid(pid, &status, WNOHANG) == pid;
				return ended || server_runs(socket_path);
			},
			HANG_MS, 2);
		if (ended) pid = -1;
		else if (up) return true;
		end_process(&pid);
		otime_sleep(500);
	}
	return false;
}

void jack_server::stop()
{
	end_process(&pid);
	// Closing the descriptor releases the flock and gives the turn to the next test process.
	if (lock_fd >= 0) close(lock_fd);
	lock_fd = -1;
}

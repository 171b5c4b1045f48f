#include "support/jack_server.h"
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
	if (from == std::string::npos) return std::string::npos;
	return text.find(what, from);
}

int run_shell(const std::string& cmd, std::string* out)
{
	std::string out_path = tmp_path("shell_out.txt");
	int r = system(("(" + cmd + ") > '" + out_path + "' 2>&1").c_str());
	*out = read_file(out_path);
	return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out_path, int* in)
{
	int fds[2] = { -1, -1 };
	if (in && pipe(fds) != 0) return -1;
	exec_plan plan;
	make_exec_plan(&plan, args);
	pid_t pid = fork();
	if (pid != 0) {
		if (in) {
			close(fds[0]);
			if (pid > 0)
				*in = fds[1];
			else
				close(fds[1]);
		}
		return pid;
	}
	// A server or tool must not outlive a test process that dies.
	prctl(PR_SET_PDEATHSIG, SIGTERM);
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

bool jack_server::start(int rate, int period, bool sync, int client_timeout_ms)
{
	lock_fd = open("/tmp/kalder-jackd-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
	if (lock_fd >= 0) wait_for([&] { return flock(lock_fd, LOCK_EX | LOCK_NB) == 0; }, 3 * HANG_MS, 5);
	std::string name = "kalder_test_" + std::to_string(getpid());
	jack_use_server(name);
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
		bool up = false;
		for (uint32_t t0 = otime_ms(); !up && otime_ms() - t0 < (uint32_t)HANG_MS;) {
			int status;
			if (waitpid(pid, &status, WNOHANG) == pid) {
				pid = -1;
				break;
			}
			std::string out;
			run_shell("jack_wait -c", &out);
			up = out.find("running") != std::string::npos && out.find("not running") == std::string::npos;
			if (!up) otime_sleep(100);
		}
		if (up) return true;
		end_process(&pid);
		otime_sleep(500);
	}
	return false;
}

void jack_server::stop()
{
	end_process(&pid);
	if (lock_fd >= 0) close(lock_fd);
	lock_fd = -1;
}

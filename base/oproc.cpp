// External programs run to their end (see oproc.h).
#include "base/oproc.h"
#include "base/othread.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so the child gets this process's environment.
extern char** environ;

namespace {

// Waits for exactly this child, so no other child's status is ever taken.
int wait_child(pid_t pid, int timeout_ms)
{
	// The elapsed time is taken as an unsigned difference, so a wrap of the millisecond clock
	// still gives the right value, e.g. start 4294967290 and now 10 give 16.
	const uint32_t start = otime_ms();
	for (;;) {
		int status = 0;
		const pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid) {
			if (WIFEXITED(status)) return WEXITSTATUS(status);
			return OPROC_KILLED;
		}
		// Any waitpid error other than an interrupted call is reported as if the child was ended
		// by a signal.
		if (r < 0 && errno != EINTR) return OPROC_KILLED;
		if (otime_ms() - start >= (uint32_t)timeout_ms) {
			kill(pid, SIGKILL);
			// A blocking wait after SIGKILL collects the child so no zombie is left; it is retried
			// when a signal interrupts it.
			while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
			}
			return OPROC_TIMED_OUT;
		}
		otime_sleep(5);
	}
}

}  // namespace

int oproc_run(const char* const* argv, const char* out_path, int timeout_ms)
{
	if (!argv || !argv[0]) return OPROC_NOT_STARTED;
	posix_spawn_file_actions_t fa;
	if (posix_spawn_file_actions_init(&fa) != 0) return OPROC_NOT_STARTED;
	int r = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	if (r == 0)
		r = posix_spawn_file_actions_addopen(&fa, 1, out_path ? out_path : "/dev/null",
			O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
	// Standard error is made a copy of descriptor 1, so both streams go into the same file.
	if (r == 0) r = posix_spawn_file_actions_adddup2(&fa, 1, 2);
	pid_t pid = -1;
	if (r == 0) r = posix_spawnp(&pid, argv[0], &fa, nullptr, (char* const*)argv, environ);
	posix_spawn_file_actions_destroy(&fa);
	if (r != 0 || pid <= 0) return OPROC_NOT_STARTED;
	return wait_child(pid, timeout_ms);
}

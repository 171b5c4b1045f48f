// Helpers for the tests of the sound and MIDI drivers: a private
// `jackd -d dummy` per test, child processes that cannot outlive the test,
// shell commands, waiting on a condition, and searching the log.
#pragma once
#include "support/wait.h"
#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// test_dir()/tmp/name.
std::string tmp_path(const char* name);

// The log so far.
std::string log_text();

// Position of `what` in `text` at or after `from`, npos when absent (also when
// `from` is npos, so that a chain of searches checks an order of lines).
size_t find_from(const std::string& text, const std::string& what, size_t from = 0);

// Runs a shell command line with its standard output and error into *out; its
// exit status, or -1 when it did not exit.
int run_shell(const std::string& cmd, std::string* out);

// Starts a program (looked up in PATH) with its output and errors going to the
// file `out_path` and, when `in` is given, its standard input from a pipe whose
// writing end is stored there. The program gets SIGTERM when this process dies.
// The process id, or -1.
pid_t spawn(const std::vector<std::string>& args, const std::string& out_path, int* in = nullptr);

// Sends `sig` to *pid (when > 0), waits for it to end and sets *pid to -1.
void end_process(pid_t* pid, int sig = SIGTERM);

// Points everything this process opens or starts at the JACK server `name`,
// and forbids clients to start a server by themselves.
void jack_use_server(const std::string& name);

// A private JACK server on the dummy driver, named for this process.
//
// The JACK library keeps one registry for all servers of a user with room for
// eight, and servers starting and stopping side by side upset each other's
// clients. A test process with a /dev/shm of its own (test_env_own_shm) has a
// registry of its own and waits for nobody. Elsewhere the tests that start one
// take turns through a lock file shared by all test processes on the machine
// (released by the system if a process dies; a holder that hangs is waited for
// a few minutes at most), and the time a test waits for its turn is time that
// other test processes, of other checkouts too, keep their servers. A server
// that fails to come up is tried again.
struct jack_server
{
	pid_t pid = -1;
	int lock_fd = -1;

	// Takes the turn where one is needed, starts the server at `rate` frames
	// per second with periods of `period` frames and waits until a client can
	// open; its output goes to tmp_path("jackd.log"). False when it did not
	// come up.
	//
	// With `sync` the server waits for every client in each period, so that
	// what one client records lines up with what another plays.
	// `client_timeout_ms` (0: the server's own) is how long a client may take
	// over a period before the server drops it: a client built with the
	// sanitizers needs more than the default; but while a client that died
	// without closing is waited for, the server does not end either.
	bool start(int rate, int period, bool sync = false, int client_timeout_ms = 0);
	// Stops the server and gives up the turn, if it took one.
	void stop();
	~jack_server() { stop(); }
};

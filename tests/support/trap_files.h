// Names that are traps for a reader: a pipe (whose open waits for a writer
// that never comes), a folder and a device that never ends (/dev/zero), and a
// watchdog that runs a reader and tells whether it blocked. A blocked open is
// freed by opening the pipe for writing, so a broken reader fails its test
// instead of hanging the run; a reader still stuck after that ends the process.
#pragma once
#include "support/wait.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

enum trap_kind { TRAP_PIPE, TRAP_FOLDER, TRAP_DEVICE };

inline const char* trap_name(trap_kind k)
{
	return k == TRAP_PIPE ? "pipe" : k == TRAP_FOLDER ? "folder" : "device";
}

// Puts the trap at `path` (nothing may be there): a pipe, a folder, or a link
// to /dev/zero. False when it could not be made.
inline bool make_trap(trap_kind k, const std::string& path)
{
	switch (k) {
	case TRAP_PIPE: return mkfifo(path.c_str(), 0600) == 0;
	case TRAP_FOLDER: return mkdir(path.c_str(), 0700) == 0;
	case TRAP_DEVICE: return symlink("/dev/zero", path.c_str()) == 0;
	}
	return false;
}

// Whether the trap is still what it was made as (nothing wrote a file there).
inline bool trap_intact(trap_kind k, const std::string& path)
{
	struct stat st;
	if (k == TRAP_DEVICE) return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
	if (lstat(path.c_str(), &st) != 0) return false;
	return k == TRAP_PIPE ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode);
}

// Runs `reader`; true when it returned by itself, false when it had to be
// freed from a blocked open of the pipe at `pipe_path`.
inline bool runs_without_blocking(const std::string& pipe_path, const std::function<void()>& reader)
{
	std::mutex m;
	std::condition_variable cv;
	bool done = false;
	std::atomic<bool> blocked { false };
	std::thread dog([&] {
		std::unique_lock<std::mutex> lock(m);
		if (cv.wait_for(lock, std::chrono::milliseconds(HANG_MS), [&] { return done; })) return;
		blocked = true;
		auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_MS);
		while (!done) {
			lock.unlock();
			// A writer that comes and goes: the waiting open returns, the reader
			// sees the end of the data.
			int fd = open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
			if (fd >= 0) close(fd);
			lock.lock();
			if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) return;
			if (std::chrono::steady_clock::now() > give_up) {
				fprintf(stderr, "a reader of %s is still blocked: ending the test process\n", pipe_path.c_str());
				_exit(3);
			}
		}
	});
	reader();
	{
		std::lock_guard<std::mutex> lock(m);
		done = true;
	}
	cv.notify_all();
	dog.join();
	return !blocked;
}

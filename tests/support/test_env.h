// Helpers for tests: a private directory per test process, running the program,
// reading files.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

// The directory made for this test process; HOME, TMPDIR and the working
// directory point into it (HOME = dir/home, TMPDIR = dir/tmp, cwd = dir/work).
const std::string& test_dir();

// True when this process has a /dev/shm of its own, shared only with the
// programs it starts (test_env.cpp says why); false where it may not mount one.
bool test_env_own_shm();

// Runs the built program with the arguments; captures standard output (and
// standard error when asked) and returns the exit status (-1 when it could not
// run, 128 + n when it died of signal n).
int run_kalder(const std::vector<std::string>& args, std::string* out, bool merge_stderr = false,
	const std::vector<std::string>& env = {});

// A program's arguments and environment, made before a fork. Another thread may
// hold the allocator's lock at the moment of the fork and the child has no such
// thread to release it: between fork and exec the child allocates nothing.
struct exec_plan
{
	std::vector<std::string> strings;
	std::vector<char*> argv, envp;
};
// `set` holds "NAME=value" entries that replace or add to this process's
// environment; `unset` names that the child goes without.
void make_exec_plan(exec_plan* plan, const std::vector<std::string>& args, const std::vector<std::string>& set = {},
	const std::vector<std::string>& unset = {});

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);

// Empties the work, home and temporary folders (keeping the folders): every test
// starts from empty ones, as when ctest runs it in a process of its own.
void test_env_empty_folders();

// Framework start-up for in-process tests: global init on the fresh directories,
// and the shut-down that fails the test when a memory block was left allocated.
// Nested scopes share the outermost one's start-up.
struct framework_scope
{
	framework_scope();
	~framework_scope();
};

// LANG set for the lifetime of the object, then restored. As a fixture's first
// base it is in place before the fixture's framework starts and reads it.
struct lang_scope
{
	explicit lang_scope(const char* lang)
	{
		const char* old = getenv("LANG");
		had = old != nullptr;
		saved = old ? old : "";
		setenv("LANG", lang, 1);
	}
	~lang_scope()
	{
		if (had) setenv("LANG", saved.c_str(), 1);
		else unsetenv("LANG");
	}
	bool had;
	std::string saved;
};

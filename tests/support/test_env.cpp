#include "support/test_env.h"
#include "support/wait.h"
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/ofs_ops.h"
#include "base/othread.h"
#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string g_dir;
bool g_own_shm = false;

// JACK keeps all its state for a user in /dev/shm (sockets, semaphores and one
// registry for every server on the machine), where servers starting and stopping
// side by side upset each other's clients. In a mount namespace of its own the
// process mounts an empty /dev/shm over it: its servers and clients, and the
// programs it starts, share it with no other test process. This needs the right
// to mount (root), and happens before the tests start: a thread started earlier
// would stay in the namespace of the machine.
bool mount_own_shm()
{
	if (unshare(CLONE_NEWNS) != 0) return false;
	// Mounts made from here must not show in the namespace this one came from.
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
	return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}
}

bool wait_for(const std::function<bool()>& done, int ms, int poll_ms)
{
	uint32_t start = otime_ms();
	while (otime_ms() - start < (uint32_t)ms) {
		if (done()) return true;
		otime_sleep(poll_ms);
	}
	return done();
}

void test_env_setup()
{
	g_own_shm = mount_own_shm();
	const char* base = getenv("TMPDIR");
	std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/kalder-test-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data())) {
		perror("mkdtemp");
		exit(2);
	}
	g_dir = buf.data();
	for (const char* sub : { "/home", "/tmp", "/work" }) mkdir((g_dir + sub).c_str(), 0700);
	setenv("HOME", (g_dir + "/home").c_str(), 1);
	setenv("TMPDIR", (g_dir + "/tmp").c_str(), 1);
	unsetenv("XDG_CONFIG_HOME");
	unsetenv("DISPLAY");
	if (chdir((g_dir + "/work").c_str()) != 0) exit(2);
}

void test_env_cleanup()
{
	if (g_dir.empty() || getenv("KALDER_KEEP_TEST_DIR")) return;
	std::string cmd = "rm -rf '" + g_dir + "'";
	if (system(cmd.c_str()) != 0) {
	}
}

const std::string& test_dir()
{
	return g_dir;
}

bool test_env_own_shm()
{
	return g_own_shm;
}

void make_exec_plan(exec_plan* plan, const std::vector<std::string>& args, const std::vector<std::string>& set,
	const std::vector<std::string>& unset)
{
	auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
	plan->strings = args;
	for (char** e = environ; *e; e++) {
		std::string entry = *e, name = name_of(entry);
		bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) { return name_of(s) == name; });
		if (!replaced && std::find(unset.begin(), unset.end(), name) == unset.end()) plan->strings.push_back(entry);
	}
	plan->strings.insert(plan->strings.end(), set.begin(), set.end());
	// The pointers are taken once every string is in place.
	plan->argv.clear();
	plan->envp.clear();
	for (size_t i = 0; i < plan->strings.size(); i++)
		(i < args.size() ? plan->argv : plan->envp).push_back(plan->strings[i].data());
	plan->argv.push_back(nullptr);
	plan->envp.push_back(nullptr);
}

int run_kalder(const std::vector<std::string>& args, std::string* out, bool merge_stderr,
	const std::vector<std::string>& env)
{
	std::string out_path = g_dir + "/tmp/run_out.txt";
	std::vector<std::string> all { KALDER_BIN };
	all.insert(all.end(), args.begin(), args.end());
	exec_plan plan;
	make_exec_plan(&plan, all, env);
	pid_t pid = fork();
	if (pid < 0) return -1;
	if (pid == 0) {
		int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (fd >= 0) {
			dup2(fd, 1);
			if (merge_stderr) dup2(fd, 2);
			close(fd);
		}
		execve(KALDER_BIN, plan.argv.data(), plan.envp.data());
		_exit(127);
	}
	int status = 0;
	if (waitpid(pid, &status, 0) < 0) return -1;
	if (out) *out = read_file(out_path);
	unlink(out_path.c_str());
	if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}

std::string read_file(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

bool write_file(const std::string& path, const std::string& data)
{
	std::ofstream f(path, std::ios::binary);
	f << data;
	return (bool)f;
}

bool file_exists(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Scopes may nest (a fixture holding two engines): only the outermost one starts
// and ends the framework, as a second start would drop the first one's memory.
namespace {
int g_framework_depth;
}

framework_scope::framework_scope()
{
	if (g_framework_depth++ == 0) ombrel_global_init();
}

framework_scope::~framework_scope()
{
	if (--g_framework_depth != 0) return;
	ombrel_global_deinit();
	EXPECT_EQ(omem_get_left_at_deinit(), 0u) << "memory blocks left at shut-down (see \"not freed\" in the log)";
}

void test_env_empty_folders()
{
	for (const char* sub : { "/home", "/tmp", "/work" }) {
		std::string dir = g_dir + sub;
		DIR* d = opendir(dir.c_str());
		if (!d) continue;
		for (struct dirent* e; (e = readdir(d));) {
			if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
			ofs_remove_tree_at(dirfd(d), e->d_name);
		}
		closedir(d);
	}
	// The settings directory is made once, when the framework first looks for
	// it: it must outlive the emptying, as it outlives a session.
	mkdir((g_dir + "/home/.config").c_str(), 0700);
	mkdir((g_dir + "/home/.config/Kalder").c_str(), 0700);
}

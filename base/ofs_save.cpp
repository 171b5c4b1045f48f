// Whole-or-nothing saves: an exclusive temporary file beside the target,
// flushed and synced before the rename, and the directory synced after it.
#include "base/ofs_save.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int LINK_HOPS_MAX = 40;   // as the system's own limit on symbolic links
const int CREATE_TRIES = 100;

std::atomic<uint32_t> g_counter;

void fill_random(char* x)
{
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	uint8_t r[6];
	if (getrandom(r, sizeof(r), GRND_NONBLOCK) != (ssize_t)sizeof(r)) {
		// Names only need to differ; O_EXCL makes a guessed one harmless.
		uint64_t v = (uint64_t)time(nullptr) * 2654435761u ^ (uint64_t)getpid() << 16 ^ g_counter.fetch_add(1);
		for (int i = 0; i < 6; i++) r[i] = (uint8_t)(v >> (i * 8));
	}
	for (int i = 0; i < 6; i++) x[i] = letters[r[i] % (sizeof(letters) - 1)];
}

// The file a save of `real` must replace: `real` itself, or the end of the
// chain of symbolic links starting there (which may not exist yet).
std::string link_target(const char* real)
{
	std::string p = real;
	for (int hop = 0; hop < LINK_HOPS_MAX; hop++) {
		struct stat st;
		if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
		char buf[PATH_MAX];
		ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
		if (n <= 0) return p;
		buf[n] = 0;
		if (buf[0] == '/') p = buf;
		else {
			size_t slash = p.rfind('/');
			p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + buf;
		}
	}
	return p;
}

std::string dir_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos) return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only durable once the directory holding the entry is synced.
void sync_dir(const std::string& dir)
{
	int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0 || fsync(fd) != 0) olog_message("ofs_save_file(): can't sync directory %s: %s\n", dir.c_str(), strerror(errno));
	if (fd >= 0) close(fd);
}

int write_in_place(const char* path, int (*write)(int f, void* data), void* data)
{
	int f = ofs_open(path, "wb");
	if (!f) return -1;
	int r = write(f, data) == 0 ? 0 : 1;
	if (r == 0 && (ofs_flush(f) != 0 || ofs_error(f))) r = 1;
	if (ofs_close(f) != 0) r = 1;
	return r;
}
}

int ofs_create_unique(char* path, unsigned mode)
{
	size_t len = path ? strlen(path) : 0;
	if (len < 6 || strcmp(path + len - 6, "XXXXXX") != 0) {
		errno = EINVAL;
		return -1;
	}
	for (int i = 0; i < CREATE_TRIES; i++) {
		fill_random(path + len - 6);
		int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
		if (fd >= 0 || errno != EEXIST) return fd;
	}
	errno = EEXIST;
	return -1;
}

int ofs_save_file(const char* name, int (*write)(int f, void* data), void* data)
{
	if (!name || !write) return -1;
	char* real = ofs_make_filename(name, 1);
	if (!real) return -1;
	std::string target = link_target(real);
	omem_free(real);
	// A device, a pipe or a socket is written where it is: a rename would put a
	// plain file in its place.
	struct stat st;
	if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return write_in_place(target.c_str(), write, data);
	std::string tmp = target + ".tmpXXXXXX";
	// 0666 leaves a new file to the user's umask, as any other new file.
	int fd = ofs_create_unique(tmp.data(), 0666);
	if (fd < 0) return -1;
	if (stat(target.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
	int f = ofs_open_descriptor(fd, "wb");
	if (!f) {
		close(fd);
		unlink(tmp.c_str());
		return -1;
	}
	int r = write(f, data) == 0 ? 0 : 1;
	// The old file may go only once the new one is really on the disk.
	if (r == 0 && ofs_sync(f) != 0) r = 1;
	if (ofs_close(f) != 0) r = 1;
	if (r == 0 && rename(tmp.c_str(), target.c_str()) != 0) {
		olog_message("Can't rename %s to %s: %s\n", tmp.c_str(), target.c_str(), strerror(errno));
		r = 1;
	}
	if (r != 0) unlink(tmp.c_str());
	else sync_dir(dir_of(target));
	return r;
}

// Whole-or-nothing saves: an exclusive hidden temporary file beside the target,
// flushed and (unless the output is made again at will) synced before the
// rename, and the directory synced after it.
#include "base/ofs_save.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int CREATE_TRIES = 100;
const int LINK_HOPS_MAX = 40;   // as the system's own limit on symbolic links
// Room left in a 255-byte directory entry for the dot, ".tmp" and six letters.
const size_t BASE_NAME_MAX = 200;

std::atomic<uint32_t> g_counter;

// What a handle of ofs_save_open stands for. Indexed by handle - 1.
struct pending_save
{
	bool used;
	bool in_place;      // a device or pipe, or a file no temporary could be made beside, written directly
	bool regular;       // written in place, but a plain file: synced like a temporary one
	bool has_mode;
	unsigned mode;      // permission bits of the file replaced
	std::string tmp;    // real path of the temporary file
	std::string target; // real path of the entry the rename replaces
};
pending_save g_pending[OFS_MAX_HANDLES];

omutex* pending_lock()
{
	// Made on first use: a save may come before the framework start.
	static omutex* m = [] {
		static omutex x;
		omutex_init(&x, 0);
		return &x;
	}();
	return m;
}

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

// The end of the chain of symbolic links starting at `real` (which may not
// exist yet), or `real` itself.
std::string link_target(const std::string& real)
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

std::string base_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>.tmp": the temporary files of a target start with it and end with six
// letters or digits.
std::string tmp_prefix(const std::string& target)
{
	return "." + base_of(target).substr(0, BASE_NAME_MAX) + ".tmp";
}

// The rename is only durable once the directory holding the entry is synced.
void sync_dir(const std::string& dir)
{
	int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0 || fsync(fd) != 0) olog_message("ofs_save_file(): can't sync directory %s: %s\n", dir.c_str(), strerror(errno));
	if (fd >= 0) close(fd);
}

// Removes the temporary files of `target` whose writer is gone: a living
// writer holds the lock of its file.
void remove_stale(const std::string& target)
{
	std::string dir = dir_of(target), prefix = tmp_prefix(target);
	int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dfd < 0) return;
	DIR* d = fdopendir(dfd);
	if (!d) {
		close(dfd);
		return;
	}
	while (dirent* e = readdir(d)) {
		size_t len = strlen(e->d_name);
		if (len != prefix.size() + 6 || strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
		int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0) continue;
		struct stat st, now;
		if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0
			&& fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
			unlinkat(dfd, e->d_name, 0);
		close(fd);
	}
	closedir(d);
}

// A new temporary file beside `target`, locked for as long as it is open.
int create_tmp(const std::string& target, std::string* tmp)
{
	std::string dir = dir_of(target);
	for (int i = 0; i < CREATE_TRIES; i++) {
		*tmp = (dir == "/" ? "" : dir) + "/" + tmp_prefix(target) + "XXXXXX";
		// 0666 leaves a new file to the user's umask, as any other new file.
		int fd = ofs_create_unique(tmp->data(), 0666);
		if (fd < 0) return -1;
		// Another save's clean-up may have taken the fresh file for a stale one in
		// the moment before the lock: then it is gone, and another is made.
		struct stat st, now;
		if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && lstat(tmp->c_str(), &now) == 0 && st.st_ino == now.st_ino
			&& st.st_dev == now.st_dev)
			return fd;
		close(fd);
	}
	errno = EEXIST;
	return -1;
}

// Whether the user may replace this existing plain file: its mode must allow
// writing (which even root is held to, as the profile is) and the system must
// let this user write it. A save must not silently replace a file the user
// protected only because its folder takes the rename.
bool user_may_write(const std::string& path, const struct stat& st)
{
	return (st.st_mode & 0222) && access(path.c_str(), W_OK) == 0;
}

// The existing plain file itself, opened for rewriting when no temporary file
// can be made beside it (a writable file in a read-only folder).
int open_regular_in_place(const std::string& target)
{
	int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
		close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

// A device or pipe named directly: opened where it is, never created, never
// through a link, and never waiting for a reader.
int open_in_place(const std::string& target)
{
	int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
		close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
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

namespace {
// Why the last save of this thread could not start; empty when it did.
thread_local char g_refusal[160];

void set_refusal(const char* why)
{
	snprintf(g_refusal, sizeof(g_refusal), "%s", why);
}

void refuse(const std::string& target, const char* why)
{
	olog_message("Can't write %s: %s\n", target.c_str(), why);
	set_refusal(why);
}

// How a save treats a symbolic link under the name.
enum link_rule
{
	FOLLOW_LINK,   // a file the user works on: the file the link leads to is replaced
	REPLACE_LINK_TO_FILE,   // an output: the link is replaced; one to no plain file is refused
	REPLACE_ANY_LINK,   // a file of the program's own: the link is replaced whatever it leads to
};

int save_open(const char* name, link_rule rule)
{
	const bool follow = rule == FOLLOW_LINK;
	g_refusal[0] = 0;
	if (!name) return 0;
	char* real = ofs_make_filename(name, 1);
	if (!real) return 0;
	std::string target = real;
	omem_free(real);
	while (target.size() > 1 && target.back() == '/') target.pop_back();
	if (follow) {
		std::string end = link_target(target);
		struct stat st;
		if (end != target && stat(end.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
			refuse(target, "it is a link to something that is not a file");
			return 0;
		}
		target = end;
	}

	pending_save p;
	p.used = true;
	p.in_place = false;
	p.regular = false;
	p.has_mode = false;
	p.mode = 0;
	p.target = target;
	struct stat lst, st;
	int fd = -1;
	if (lstat(target.c_str(), &lst) == 0) {
		if (S_ISLNK(lst.st_mode)) {
			// The link itself is replaced and what it points to stays as it is.
			// An output refuses a link to anything but a plain file (or nothing),
			// so that a replaced link never hid a device or folder the user set up;
			// under a name of the program's own such a link was planted, and
			// refusing it would leave the name unusable until removed by hand.
			if (stat(target.c_str(), &st) == 0) {
				if (S_ISREG(st.st_mode)) {
					p.has_mode = true;
					p.mode = st.st_mode & 07777;
				} else if (rule != REPLACE_ANY_LINK) {
					refuse(target, "it is a link to something that is not a file");
					return 0;
				}
			}
		} else if (S_ISDIR(lst.st_mode)) {
			refuse(target, "it is a folder");
			return 0;
		} else if (!S_ISREG(lst.st_mode)) {
			// A rename over a device or a pipe would put a plain file in its place.
			fd = open_in_place(target);
			if (fd < 0) {
				olog_message("Can't open %s for writing: %s\n", target.c_str(), strerror(errno));
				set_refusal(strerror(errno));
				return 0;
			}
			p.in_place = true;
		} else {
			if (!user_may_write(target, lst)) {
				refuse(target, "the file is write-protected");
				return 0;
			}
			p.has_mode = true;
			p.mode = lst.st_mode & 07777;
			p.regular = true;
		}
	}
	if (!p.in_place) {
		remove_stale(target);
		fd = create_tmp(target, &p.tmp);
		if (fd < 0 && p.regular && (errno == EACCES || errno == EPERM)) {
			// A writable file in a folder that takes no new entry can still be
			// saved, only not whole-or-nothing. A full disk is no such folder: the
			// file would be emptied for contents that do not fit.
			int err = errno;
			fd = open_regular_in_place(target);
			if (fd >= 0) {
				olog_message("Can't create a temporary file beside %s (%s): writing the file in place\n", target.c_str(),
					strerror(err));
				p.in_place = true;
				p.tmp.clear();
			} else errno = err;
		}
		if (fd < 0) {
			olog_message("Can't create a temporary file for %s: %s\n", target.c_str(), strerror(errno));
			set_refusal(strerror(errno));
			return 0;
		}
		if (!p.in_place && p.has_mode) fchmod(fd, p.mode);
	}
	if (!p.in_place) p.regular = false;
	int f = ofs_open_descriptor(fd, "wb");
	if (!f) {
		close(fd);
		if (!p.in_place) unlink(p.tmp.c_str());
		return 0;
	}
	omutex_lock(pending_lock());
	g_pending[f - 1] = p;
	omutex_unlock(pending_lock());
	return f;
}
}

const char* ofs_save_refusal()
{
	return g_refusal;
}

int ofs_save_open(const char* name)
{
	return save_open(name, REPLACE_LINK_TO_FILE);
}

int ofs_save_open_own(const char* name)
{
	return save_open(name, REPLACE_ANY_LINK);
}

int ofs_save_output_file(const char* name, int (*write)(int f, void* data), void* data)
{
	if (!name || !write) return -1;
	int f = save_open(name, REPLACE_ANY_LINK);
	if (!f) return -1;
	int ok = write(f, data) == 0;
	int r = ofs_save_close(f, ok);
	return ok ? r : 1;
}

int ofs_save_close(int f, int keep)
{
	if (f < 1 || f > OFS_MAX_HANDLES) return 1;
	omutex_lock(pending_lock());
	pending_save p = g_pending[f - 1];
	g_pending[f - 1] = pending_save();
	omutex_unlock(pending_lock());
	if (!p.used) return ofs_close(f) == 0 ? 0 : 1;
	int r = 0;
	if (p.in_place) {
		if (keep && (ofs_flush(f) != 0 || ofs_error(f))) r = 1;
		else if (keep && p.regular && keep != OFS_SAVE_KEEP_UNSYNCED && ofs_sync(f) != 0) r = 1;
		if (ofs_close(f) != 0 && keep) r = 1;
		return keep ? r : 0;
	}
	// The old file may go only once the new one is really on the disk (or, for
	// an output made again at will, complete in the system's hands).
	const bool durable = keep != OFS_SAVE_KEEP_UNSYNCED;
	if (!keep) r = 1;
	else if (durable ? ofs_sync(f) != 0 : ofs_flush(f) != 0 || ofs_error(f)) r = 1;
	if (ofs_close(f) != 0) r = 1;
	if (r == 0 && rename(p.tmp.c_str(), p.target.c_str()) != 0) {
		olog_message("Can't rename %s to %s: %s\n", p.tmp.c_str(), p.target.c_str(), strerror(errno));
		r = 1;
	}
	if (r != 0) unlink(p.tmp.c_str());
	else if (durable) sync_dir(dir_of(p.target));
	return keep ? r : 0;
}

int ofs_save_file(const char* name, int (*write)(int f, void* data), void* data)
{
	if (!name || !write) return -1;
	int f = save_open(name, FOLLOW_LINK);
	if (!f) return -1;
	int ok = write(f, data) == 0;
	int r = ofs_save_close(f, ok);
	return ok ? r : 1;
}

// File operations and directory scans. Names are virtual paths; the scan keeps
// one directory stream open and tells directories by opening them.
#include "base/ofs_ops.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// directory + name into out; false when it does not fit.
bool join(char* out, size_t out_size, const char* dir, const char* name)
{
	int n = snprintf(out, out_size, "%s%s", dir, name);
	return n >= 0 && (size_t)n < out_size;
}
}

namespace {
// Copies the open source into the handle; 0, or -1 on a read or write failure.
int copy_into(int out, void* data)
{
	int in = *(int*)data;
	char* buf = (char*)omem_new(65536, "ofs_copy_file");
	if (!buf) return -1;
	// A short write (a full disk) fails the copy instead of passing for one.
	int result = 0;
	for (;;) {
		size_t n = ofs_read(buf, 1, 65536, in);
		if (n == 0) {
			// A read error is no end of file.
			if (ofs_error(in)) result = -1;
			break;
		}
		if (ofs_write(buf, 1, n, out) != n) {
			result = -1;
			break;
		}
	}
	omem_free(buf);
	return result;
}

// The copy replaces the destination whole or not at all: a failed copy leaves
// the previous file and no temporary one.
int copy_file(const char* dest, const char* src, bool own)
{
	if (!src || !dest) return -1;
	int in = ofs_open(src, "rb");
	if (!in) return -1;
	int r = own ? ofs_save_output_file(dest, copy_into, &in) : ofs_save_file(dest, copy_into, &in);
	ofs_close(in);
	return r == 0 ? 0 : -1;
}
}

int ofs_copy_file(const char* dest, const char* src)
{
	return copy_file(dest, src, false);
}

int ofs_copy_to_own_file(const char* dest, const char* src)
{
	return copy_file(dest, src, true);
}

int ofs_remove_tree_at(int dir_fd, const char* name)
{
	if (!name || !name[0]) return -1;
	if (unlinkat(dir_fd, name, 0) == 0) return 0;
	if (errno != EISDIR && errno != EPERM) return -1;
	// O_NOFOLLOW: a link put in place of the directory is never entered.
	int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) return -1;
	DIR* d = fdopendir(fd);
	if (!d) {
		close(fd);
		return -1;
	}
	for (struct dirent* e; (e = readdir(d));) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
		ofs_remove_tree_at(dirfd(d), e->d_name);
	}
	closedir(d);
	return unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

namespace {
bool has_dot_component(const char* name)
{
	const char* p = name;
	if (p[0] >= '1' && p[0] <= '9' && p[1] == ':') p += 2;
	while (*p) {
		while (*p == '/') p++;
		size_t n = strcspn(p, "/");
		if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
		p += n;
	}
	return false;
}

std::string canonical(const char* path)
{
	char buf[PATH_MAX];
	return path && path[0] && realpath(path, buf) ? std::string(buf) : std::string();
}

// True when `path` is `root` or a directory above it.
bool covers(const std::string& path, const std::string& root)
{
	if (root.empty() || path.empty()) return false;
	if (path == "/" || path == root) return true;
	return root.size() > path.size() && root.compare(0, path.size(), path) == 0 && root[path.size()] == '/';
}

// The root, the home directory and the directories behind the disks, and every
// directory above one of them, are never removed, under whatever name.
bool protected_path(const std::string& path)
{
	if (path.empty()) return false;
	std::string roots[] = { "/", canonical(getenv("HOME")), canonical(ofs_get_work_path()), canonical(ofs_get_conf_path()),
		canonical(ofs_get_temp_path()) };
	for (const std::string& root : roots)
		if (covers(path, root)) return true;
	return false;
}
}

int ofs_remove(const char* name)
{
	if (!name) return -1;
	size_t len = strlen(name);
	if (len == 0) return -1;
	if (len == 1 && (name[0] == '/' || name[0] == '.')) return -1;
	if (len == 2 && (!strcmp(name, "./") || name[1] == ':')) return -1;
	if (len == 3 && name[1] == ':') return -1;
	if (has_dot_component(name)) return -1;

	char* real = ofs_make_filename(name, 1);
	if (!real) return -1;
	std::string path = real;
	omem_free(real);
	while (path.size() > 1 && path.back() == '/') path.pop_back();
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
	std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	if (base.empty()) return -1;
	// Both what the name leads to and the entry itself are checked: a link to
	// the home directory is refused as the home directory would be.
	std::string parent = canonical(dir.c_str());
	if (parent.empty()) return -1;
	std::string entry = parent == "/" ? "/" + base : parent + "/" + base;
	if (protected_path(entry) || protected_path(canonical(path.c_str()))) return -1;
	int dir_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir_fd < 0) return -1;
	int r = ofs_remove_tree_at(dir_fd, base.c_str());
	close(dir_fd);
	return r;
}

void ofs_remove_support_files(const char* prefix)
{
	if (!prefix) return;
	size_t plen = strlen(prefix);
	char* path = (char*)omem_new(8192, "ofs_remove_support_files");
	if (!path) return;
	ofs_find_item item;
	memset(&item, 0, sizeof(item));
	item.path = (char*)"2:/";
	if (ofs_find_first(&item)) {
		do {
			if (item.type == 1) continue;
			if (strncmp(item.name, prefix, plen) != 0 && strncmp(item.name, ".ombrel_", plen) != 0) continue;
			snprintf(path, 8192, "%s%s", "2:/", item.name);
			olog_message("Removing %s\n", path);
			ofs_remove_file(path);
		} while (ofs_find_next(&item));
	}
	ofs_find_close(&item);
	omem_free(path);
}

int ofs_find_first(ofs_find_item* item)
{
	if (!item) return 0;
	item->dir = nullptr;
	item->entry = nullptr;
	char* real = ofs_make_filename(item->path, 1);
	item->path = real;
	if (!real) return 0;
	const char* d = real[0] ? real : "./";
	size_t len = strlen(d);
	// Entry paths are directory + name, so the directory keeps a trailing '/'.
	bool slash = d[len - 1] == '/';
	if (len + (slash ? 0 : 1) >= sizeof(item->directory)) return 0;
	memcpy(item->directory, d, len);
	if (!slash) item->directory[len++] = '/';
	item->directory[len] = 0;
	item->dir = opendir(item->directory);
	if (!item->dir) return 0;
	return ofs_find_next(item);
}

int ofs_find_next(ofs_find_item* item)
{
	if (!item || !item->dir) return 0;
	char full[sizeof(item->directory) + sizeof(item->name)];
	for (;;) {
		item->entry = readdir(item->dir);
		if (!item->entry) return 0;
		const char* n = item->entry->d_name;
		size_t len = strnlen(n, sizeof(item->name) - 1);
		memcpy(item->name, n, len);
		item->name[len] = 0;
		bool have_full = join(full, sizeof(full), item->directory, item->name);
		item->type = 0;
		if (!strcmp(item->name, ".") || !strcmp(item->name, "..")) item->type = 1;
		else if (have_full) {
			DIR* sub = opendir(full);
			if (sub) {
				item->type = 1;
				closedir(sub);
			}
		}
		if (item->type == 1) return 1;
		if (!ofs_ext_match(item->name, item->mask)) continue;
		if (item->flags & OFS_FIND_FLAG_SIZE) {
			struct stat st;
			item->size = (have_full && stat(full, &st) == 0) ? (int64_t)st.st_size : 0;
		}
		return 1;
	}
}

void ofs_find_close(ofs_find_item* item)
{
	if (!item) return;
	if (item->dir) closedir(item->dir);
	item->dir = nullptr;
	item->entry = nullptr;
	omem_free(item->path);
	item->path = nullptr;
}

// Compares from the ends of the name and of one '/'-separated alternative of the
// mask at a time; reaching the name's '.' after at least one agreeing character
// is a match, so the extension only has to equal the end of an alternative.
int ofs_ext_match(const char* name, const char* mask)
{
	if (!mask) return 1;
	if (!name || !name[0]) return 0;
	int nlen = (int)strlen(name);
	int alt_end = (int)strlen(mask) - 1;
	while (alt_end >= 0) {
		int n = nlen - 1;
		int m = alt_end;
		for (;;) {
			if (m < 0 || mask[m] == '/') break;
			char c = name[n];
			if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
			if (c != mask[m]) break;
			n--;
			m--;
			if (n < 0) return 0;
			if (name[n] == '.') return 1;
		}
		while (m >= 0 && mask[m] != '/') m--;
		alt_end = m - 1;
	}
	return 0;
}

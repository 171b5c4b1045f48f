// What the file dialog keeps on disk and does to files, apart from its window:
// name correction, list size texts, the props file, the recent lists and the
// copy behind Paste.
//
// Props file: no header; per field a UTF-8 string ending with one zero byte or
// an int32 little-endian. The current disk's name, then per disk its name, its
// path (relative to the disk root, ending with '/', empty for none) and its
// list position (-1 none). Strings read are cut at 4095 bytes, at most 16
// records are read, a record cut off by the end of the file is ignored.
//
// Paste never writes over or through an existing entry: the destination name
// moves on while any entry (also a link or an empty file) has it, and the new
// file is created exclusively without following links.
#include "wm/dialogs/fdialog.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string real_path(const char* path)
{
	char* r = ofs_make_filename(path, 1);
	std::string s = r ? r : "";
	omem_free(r);
	return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
}

char* fdialog_fix_name(const char* name, const char* mask)
{
	if (!name) return nullptr;
	if (!mask) return omem_strdup(name);
	const char* dot = strrchr(name, '.');
	if (dot) {
		std::string ext;
		for (const char* p = dot + 1; *p; p++) ext += lower(*p);
		for (const char* m = mask; *m;) {
			size_t n = strcspn(m, "/");
			if (n == ext.size() && ext.compare(0, n, m, n) == 0) return omem_strdup(name);
			m += n;
			if (*m == '/') m++;
		}
	}
	std::string r = name;
	r += '.';
	r.append(mask, strcspn(mask, "/"));
	return omem_strdup(r.c_str());
}

void fdialog_size_text(char* out, size_t out_size, const char* name, int64_t size)
{
	// A size of exactly a unit still shows in the unit below: 1024 bytes is "1024B".
	if (size > ((int64_t)1 << 30)) snprintf(out, out_size, "%s\t%" PRId64 "G", name, size >> 30);
	else if (size > ((int64_t)1 << 20)) snprintf(out, out_size, "%s\t%" PRId64 "M", name, size >> 20);
	else if (size > 1024) snprintf(out, out_size, "%s\t%" PRId64 "K", name, size >> 10);
	else snprintf(out, out_size, "%s\t%" PRId64 "B", name, size);
}

int64_t fdialog_file_size(const char* path)
{
	if (!path || !path[0]) return 0;
	std::string real = real_path(path);
	struct stat st;
	// stat, never open: opening a FIFO would block the user interface.
	if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
	return (int64_t)st.st_size;
}

// Props file -------------------------------------------------------------

namespace {
// Reads up to the zero byte, keeping the first FDIALOG_PROPS_STRING_MAX bytes;
// false when the file ends first.
bool read_string(int f, std::string& out)
{
	out.clear();
	for (;;) {
		int c = ofs_getc(f);
		if (c < 0) return false;
		if (c == 0) return true;
		if (out.size() < FDIALOG_PROPS_STRING_MAX) out += (char)c;
	}
}

bool read_int32(int f, int32_t* v)
{
	uint8_t b[4];
	if (ofs_read(b, 1, 4, f) != 4) return false;
	*v = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
	return true;
}

int disk_by_name(const std::string& name)
{
	for (int d = 0; d < ofs_get_disk_count() && d < FDIALOG_DISKS; d++)
		if (name == ofs_get_disk_name(d)) return d;
	return -1;
}
}

int fdialog_props_read(const char* file, char* paths[FDIALOG_DISKS], int32_t positions[FDIALOG_DISKS],
	int32_t* cur_disk)
{
	if (!file) return -1;
	int f = ofs_open(file, "rb");
	if (!f) return -1;
	std::string s;
	if (read_string(f, s)) {
		int d = disk_by_name(s);
		if (d >= 0) *cur_disk = d;
		for (int rec = 0; rec < FDIALOG_DISKS; rec++) {
			std::string disk, path;
			int32_t pos;
			if (!read_string(f, disk) || !read_string(f, path) || !read_int32(f, &pos)) break;
			int d2 = disk_by_name(disk);
			if (d2 < 0) continue;
			// The rest of the dialog joins names onto the path.
			if (!path.empty() && path.back() != '/') path += '/';
			paths[d2] = (char*)omem_free(paths[d2]);
			if (!path.empty()) paths[d2] = omem_strdup(path.c_str());
			positions[d2] = pos < -1 ? -1 : pos;
		}
	}
	ofs_close(f);
	return 0;
}

int fdialog_props_write(const char* file, char* const paths[FDIALOG_DISKS], const int32_t positions[FDIALOG_DISKS],
	int32_t cur_disk)
{
	if (!file) return -1;
	std::string out;
	out += ofs_get_disk_name(cur_disk);
	out += '\0';
	for (int d = 0; d < ofs_get_disk_count() && d < FDIALOG_DISKS; d++) {
		out += ofs_get_disk_name(d);
		out += '\0';
		if (paths[d]) out += paths[d];
		out += '\0';
		uint32_t p = (uint32_t)positions[d];
		for (int i = 0; i < 4; i++) out += (char)(uint8_t)(p >> (8 * i));
	}
	int f = ofs_save_open(file);
	if (!f) return -1;
	int r = ofs_write(out.data(), 1, out.size(), f) == out.size() ? 0 : -1;
	if (ofs_save_close(f, r == 0) != 0) r = -1;
	return r;
}

// Recent lists -----------------------------------------------------------

void fdialog_recent_add(olist* l, const char* entry, int max)
{
	if (!l || !entry) return;
	for (uint32_t i = 0; i < olist_get_count(l); i++) {
		if (strcmp(olist_get_item((int)i, l), entry) == 0) {
			olist_move_item((int)i, 0, l);
			return;
		}
	}
	if (olist_add_item(entry, 0, l) < 0) return;
	olist_move_item((int)olist_get_count(l) - 1, 0, l);
	if (max < 1) max = 1;
	while (olist_get_count(l) > (uint32_t)max) olist_delete_item((int)olist_get_count(l) - 1, l);
}

void fdialog_recent_accept(olist* files, olist* dirs, const char* files_name, const char* dirs_name,
	const char* path)
{
	if (!path || !path[0]) return;
	char* virt = ofs_make_filename(path, 0);
	if (!virt) return;
	fdialog_recent_add(files, virt, oprofile_get_int_value("frecent_fmax", 32, nullptr));
	if (files_name) olist_save(files_name, files);
	const char* slash = strrchr(virt, '/');
	if (slash) {
		std::string dir(virt, (size_t)(slash - virt) + 1);
		bool disk_root = dir.size() == 3 && dir[0] >= '0' && dir[0] <= '9' && dir[1] == ':';
		if (!disk_root) {
			fdialog_recent_add(dirs, dir.c_str(), oprofile_get_int_value("frecent_dmax", 32, nullptr));
			if (dirs_name) olist_save(dirs_name, dirs);
		}
	}
	omem_free(virt);
}

// Paste ------------------------------------------------------------------

char* fdialog_paste_name(const char* dest)
{
	if (!dest) return nullptr;
	std::string name = dest;
	for (;;) {
		struct stat st;
		// lstat: any entry, a link or an empty file too, is taken.
		if (lstat(real_path(name.c_str()).c_str(), &st) != 0 && errno == ENOENT) break;
		size_t last = name.rfind('/');
		size_t start = last == std::string::npos ? 0 : last + 1;
		size_t dot = name.rfind('.');
		if (dot != std::string::npos && dot >= start) name.insert(dot, "_");
		else name += '_';
		if (name.size() > 4096) return nullptr;
	}
	return omem_strdup(name.c_str());
}

namespace {
bool write_all(int fd, const char* p, size_t n)
{
	while (n) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR) continue;
		if (w <= 0) return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}
}

int fdialog_copy_new(const char* dest, const char* src)
{
	if (!dest || !src) return -1;
	std::string rsrc = real_path(src), rdest = real_path(dest);
	int in = open(rsrc.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (in < 0) return -1;
	struct stat st;
	if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(in);
		return -1;
	}
	int out = open(rdest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (out < 0) {
		close(in);
		return -1;
	}
	int result = 0;
	static const size_t BUF = 65536;
	char* buf = (char*)omem_new(BUF, "fdialog_copy_new");
	if (!buf) result = -1;
	while (buf) {
		ssize_t n = read(in, buf, BUF);
		if (n < 0 && errno == EINTR) continue;
		if (n < 0) result = -1;
		if (n <= 0) break;
		if (!write_all(out, buf, (size_t)n)) {
			result = -1;
			break;
		}
	}
	omem_free(buf);
	if (close(out) != 0) result = -1;
	close(in);
	// A part of a file passes for the file later: it goes.
	if (result != 0) unlink(rdest.c_str());
	return result;
}

int fdialog_paste(const char* dir, window_manager* wm)
{
	if (!wm->fdialog.clip_path || !wm->fdialog.clip_name || !dir) return -1;
	std::string dest = std::string(dir) + wm->fdialog.clip_name;
	char* name = fdialog_paste_name(dest.c_str());
	int r = name ? fdialog_copy_new(name, wm->fdialog.clip_path) : -1;
	// The source goes only once its copy is complete.
	if (r == 0 && wm->fdialog.clip_cut) ofs_remove_file(wm->fdialog.clip_path);
	omem_free(name);
	wm->fdialog.clip_path = (char*)omem_free(wm->fdialog.clip_path);
	wm->fdialog.clip_name = (char*)omem_free(wm->fdialog.clip_name);
	wm->fdialog.clip_cut = 0;
	return r;
}

// Virtual disks and file handles. The handle table is guarded only while a free
// slot is searched; one handle is used by one thread at a time.
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ostring.h"
#include "base/othread.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct ofs_file
{
	char* real_path;   // omem text, owned
	FILE* f;           // disk files only
	int32_t type;      // 0 disk file, 1 memory file
	void* data;        // memory files: the data block
	uint8_t owned;     // 1: data is freed at close
	int64_t pos;       // memory files
	int64_t size;      // memory files
	void* stream_buf;  // omem block given to the stream by ofs_set_buffer, owned
};

namespace {
ofs_file* g_files[OFS_MAX_HANDLES];
omutex g_table_lock;
char g_work_path[2048];
char g_conf_path[2048];
char g_temp_path[2050];
char g_temp_fallback[2048];   // a directory made for this process only; removed at shut-down
bool g_work_is_conf;
char g_disk_names[16][4];
int g_disk_count;

const char* app_name = "Kalder";

void build_conf_path()
{
	char* p = g_conf_path;
	p[0] = 0;
	const char* xdg = getenv("XDG_CONFIG_HOME");
	const char* home = getenv("HOME");
	if (xdg && xdg[0]) {
		omem_strcat(p, sizeof(g_conf_path), xdg);
		omem_strcat(p, sizeof(g_conf_path), "/");
	} else {
		if (home) omem_strcat(p, sizeof(g_conf_path), home);
		omem_strcat(p, sizeof(g_conf_path), "/.config/");
	}
	omem_strcat(p, sizeof(g_conf_path), app_name);
	// A fresh account has no ~/.config yet: its missing parents are made too,
	// or the settings would land in HOME now and be looked for there no more.
	for (char* s = strchr(p + 1, '/'); s; s = strchr(s + 1, '/')) {
		*s = 0;
		mkdir(p, 0777);   // an existing one is fine; a failure shows at the last step
		*s = '/';
	}
	if (mkdir(p, 0777) != 0 && errno != EEXIST) {
		p[0] = 0;
		if (home) omem_strcat(p, sizeof(g_conf_path), home);
	}
	omem_strcat(p, sizeof(g_conf_path), "/");
}

void build_work_path()
{
	if (g_work_is_conf) {
		if (!g_conf_path[0]) build_conf_path();
		memcpy(g_work_path, g_conf_path, sizeof(g_work_path));
		return;
	}
	if (!getcwd(g_work_path, 2046)) g_work_path[0] = 0;
	omem_strcat(g_work_path, sizeof(g_work_path), "/");
}

// Our own directory (never a link) keeps its owner and gets mode 0700 back when
// something widened it. False when it is not a directory of this user.
bool make_private(const char* path)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) return false;
	struct stat st;
	bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
	if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
	close(fd);
	return ok;
}

bool usable_dir(const char* path)
{
	struct stat st;
	return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

// The temporary disk is a directory of this user only: other users must not be
// able to plant or read the log, the clipboard or recordings there. It is the
// same directory at every run, so the log keeps its path; a directory made only
// because that one is taken by someone else goes away at shut-down. The shared
// parent itself is never used.
void build_temp_path()
{
	const char* parent = getenv("TMPDIR");
	if (parent && parent[0] && !usable_dir(parent)) {
		fprintf(stderr, "TMPDIR %s is not a usable directory; using /tmp\n", parent);
		parent = nullptr;
	}
	if (!parent || !parent[0]) parent = "/tmp";
	char dir[2048];
	g_temp_fallback[0] = 0;
	int n = snprintf(dir, sizeof(dir), "%s/kalder-%u", parent, (unsigned)geteuid());
	bool ok = n > 0 && (size_t)n < sizeof(dir) - 8;
	if (ok && mkdir(dir, 0700) != 0 && errno != EEXIST) ok = false;
	if (ok && !make_private(dir)) {
		fprintf(stderr, "Temporary directory %s is not a private directory of this user; using another one\n", dir);
		ok = false;
	}
	if (!ok) {
		n = snprintf(dir, sizeof(dir), "%s/kalder-%u-XXXXXX", parent, (unsigned)geteuid());
		ok = n > 0 && (size_t)n < sizeof(dir) && mkdtemp(dir);
		if (ok) memcpy(g_temp_fallback, dir, sizeof(g_temp_fallback));
	}
	if (!ok) {
		// Still private: a folder in the configuration directory.
		n = snprintf(dir, sizeof(dir), "%stmp", ofs_get_conf_path());
		ok = n > 0 && (size_t)n < sizeof(dir) && (mkdir(dir, 0700) == 0 || errno == EEXIST) && make_private(dir);
		fprintf(stderr, "No private temporary directory under %s; %s %s\n", parent, ok ? "using" : "cannot use", dir);
	}
	size_t len = strnlen(dir, sizeof(dir) - 1);
	memcpy(g_temp_path, dir, len);
	g_temp_path[len] = '/';
	g_temp_path[len + 1] = 0;
}

const char* disk_dir(int digit)
{
	switch (digit) {
	case 1: return ofs_get_work_path();
	case 2: return ofs_get_conf_path();
	case 3: return ofs_get_temp_path();
	}
	return nullptr;
}

ofs_file* file_of(int f)
{
	if (f < 1 || f > OFS_MAX_HANDLES) return nullptr;
	return g_files[f - 1];
}

void free_record(ofs_file* r)
{
	if (!r) return;
	omem_free(r->real_path);
	if (r->f && r->f != stdin && r->f != stdout && r->f != stderr) fclose(r->f);
	if (r->owned) omem_free(r->data);
	omem_free(r->stream_buf);   // only once the stream that used it is closed
	omem_free(r);
}

int take_slot(ofs_file** rec)
{
	*rec = nullptr;
	int slot = -1;
	int cs;
	othread_enter_framework_lock(&cs);
	omutex_lock(&g_table_lock);
	for (int i = 0; i < OFS_MAX_HANDLES; i++) {
		if (!g_files[i]) {
			ofs_file* r = (ofs_file*)omem_znew(sizeof(ofs_file), "ofs_open");
			if (r) {
				g_files[i] = r;
				slot = i;
				*rec = r;
			}
			break;
		}
	}
	omutex_unlock(&g_table_lock);
	othread_leave_framework_lock(cs);
	return slot;
}

// The log line of a name that is no plain file; errno tells the same.
void refuse_reading(const char* real, const struct stat& st)
{
	bool dir = S_ISDIR(st.st_mode);
	olog_message("Can't read %s: %s\n", real, dir ? "it is a folder" : "it is not a file");
	errno = dir ? EISDIR : EINVAL;
}

// Reading only: "r" without "+".
bool is_read_mode(const char* mode)
{
	return mode[0] == 'r' && !strchr(mode, '+');
}

// A file named for reading may be anything someone placed under that name: a
// pipe would stop the open until a writer comes (for ever, and a signal's
// handler only restarts it), a device or a folder never ends or never starts.
// The open itself never waits, and only a plain file is read; the refusal names
// the file. Null with errno set.
FILE* open_file_for_reading(const char* real, const char* mode)
{
	int fd = open(real, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return nullptr;
	struct stat st;
	if (fstat(fd, &st) != 0) {
		int err = errno;
		close(fd);
		errno = err;
		return nullptr;
	}
	if (!S_ISREG(st.st_mode)) {
		close(fd);
		refuse_reading(real, st);
		return nullptr;
	}
	int flags = fcntl(fd, F_GETFL);
	FILE* f = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, mode) : nullptr;
	if (!f) {
		int err = errno;
		close(fd);
		errno = err;
	}
	return f;
}

// Octal as old archivers wrote it; any other byte (blank, NUL, garbage) is
// skipped. Twelve digits of at most 9 stay far below 2^63.
int64_t tar_size_field(const char* s)
{
	int64_t size = 0;
	for (int i = 0; i < 12; i++)
		if (s[i] >= '0' && s[i] <= '9') size = size * 8 + (s[i] - '0');
	return size;
}

// A member of the archive open on handle `archive` becomes a memory file in `r`.
bool open_tar_member(ofs_file* r, int archive, const char* member)
{
	if (!file_of(archive)) return false;
	ofs_rewind(archive);
	char name[101];
	char rest[376];
	char sizef[12];
	char skip24[24];
	while (ofs_read(name, 1, 100, archive) == 100) {
		name[100] = 0;
		if (ofs_read(skip24, 1, 24, archive) != 24) break;
		if (ofs_read(sizef, 1, 12, archive) != 12) break;
		if (ofs_read(rest, 1, 376, archive) != 376) break;
		// A header may claim more than the archive holds: never allocate or
		// read past what is really there.
		int64_t size = tar_size_field(sizef);
		int64_t left = ofs_bytes_left(archive);
		if (size > left) size = left > 0 ? left : 0;
		if (strcmp(name, member) == 0) {
			void* data = omem_new((size_t)size, "ofs_open");
			if (!data) return false;
			if ((int64_t)ofs_read(data, 1, (size_t)size, archive) != size) {
				omem_free(data);
				return false;
			}
			r->type = 1;
			r->data = data;
			r->owned = 1;
			r->pos = 0;
			r->size = size;
			return true;
		}
		int64_t padded = (size + 511) / 512 * 512;
		if (ofs_seek(archive, padded, 1) != 0) break;
	}
	return false;
}
}

int ofs_global_init()
{
	g_disk_count = 1;
	strcpy(g_disk_names[0], "/");
	omutex_init(&g_table_lock, 0);
	memset(g_files, 0, sizeof(g_files));
	g_work_is_conf = false;
	g_work_path[0] = 0;
	// Made again (and its mode repaired) at every start: someone may have removed
	// or opened it since the last one.
	if (!g_temp_fallback[0]) build_temp_path();

	// A name of our own, created exclusively: a user's file or link called
	// file_write_test is never opened, truncated or removed.
	char* test = ofs_make_filename("1:/file_write_test.XXXXXX", 1);
	int fd = test ? ofs_create_unique(test, 0600) : -1;
	if (fd >= 0) {
		close(fd);
		unlink(test);
	} else {
		g_work_is_conf = true;
		g_work_path[0] = 0;
	}
	omem_free(test);

	FILE* std_streams[3] = { stderr, stdout, stdin };
	for (int i = 0; i < 3; i++) {
		ofs_file* r = (ofs_file*)omem_znew(sizeof(ofs_file), "ofs_global_init");
		if (r) r->f = std_streams[i];
		g_files[OFS_MAX_HANDLES - 3 + i] = r;
	}
	ofs_get_work_path();
	ofs_get_conf_path();
	return 0;
}

int ofs_global_deinit()
{
	omutex_destroy(&g_table_lock);
	for (int i = OFS_MAX_HANDLES - 3; i < OFS_MAX_HANDLES; i++) {
		omem_free(g_files[i]);
		g_files[i] = nullptr;
	}
	if (g_temp_fallback[0]) {
		ofs_remove_tree_at(AT_FDCWD, g_temp_fallback);
		g_temp_fallback[0] = 0;
		g_temp_path[0] = 0;
	}
	return 0;
}

const char* ofs_get_work_path()
{
	if (!g_work_path[0]) build_work_path();
	return g_work_path;
}

const char* ofs_get_conf_path()
{
	if (!g_conf_path[0]) build_conf_path();
	return g_conf_path;
}

const char* ofs_get_temp_path()
{
	if (!g_temp_path[0]) build_temp_path();
	return g_temp_path;
}

char* ofs_make_filename(const char* path, int to_real)
{
	if (!path) return nullptr;
	size_t len = strlen(path);
	if (to_real) {
		if (len < 3 || path[1] != ':' || path[2] != '/' || path[0] < '1' || path[0] > '3') return omem_strdup(path);
		const char* dir = disk_dir(path[0] - '0');
		size_t dlen = strlen(dir);
		char* r = (char*)omem_new(dlen + len - 2, "ofs_make_filename");
		if (!r) return nullptr;
		memcpy(r, dir, dlen);
		memcpy(r + dlen, path + 3, len - 3 + 1);
		return r;
	}
	for (int d = 1; d <= 3; d++) {
		const char* dir = disk_dir(d);
		size_t dlen = strlen(dir);
		if (dlen && strncmp(path, dir, dlen) == 0) {
			char* r = (char*)omem_new(3 + len - dlen + 1, "ofs_make_filename");
			if (!r) return nullptr;
			r[0] = (char)('0' + d);
			r[1] = ':';
			r[2] = '/';
			memcpy(r + 3, path + dlen, len - dlen + 1);
			return r;
		}
	}
	return omem_strdup(path);
}

char* ofs_get_path_part(const char* path)
{
	if (!path) return nullptr;
	const char* slash = strrchr(path, '/');
	if (!slash) return omem_strdup(path);
	size_t n = (size_t)(slash - path) + 1;
	char* r = (char*)omem_new(n + 1, "ofs_get_path_part");
	if (!r) return nullptr;
	memcpy(r, path, n);
	r[n] = 0;
	return r;
}

const char* ofs_get_name_part(const char* path)
{
	if (!path) return nullptr;
	const char* name = path;
	for (const char* p = path; *p; p++)
		if (*p == '/' || *p == '\\') name = p + 1;
	return name;
}

int ofs_get_disk_count() { return g_disk_count; }

const char* ofs_get_disk_name(int n)
{
	if (n < 0 || n >= g_disk_count) return "";
	return g_disk_names[n];
}

int ofs_get_disk_num(const char* path)
{
	if (!path) return -1;
	for (int d = 0; d < g_disk_count; d++) {
		const char* name = g_disk_names[d];
		size_t i = 0;
		for (; name[i]; i++) {
			char c = path[i];
			if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
			if (c != name[i]) break;
		}
		if (!name[i]) return d;
	}
	return -1;
}

void ofs_refresh_disks()
{
	g_disk_count = 1;
	strcpy(g_disk_names[0], "/");
}

int ofs_open(const char* name, const char* mode)
{
	if (!name) return 0;
	ofs_file* r;
	int slot = take_slot(&r);
	if (slot < 0) return 0;
	r->real_path = ofs_make_filename(name, 1);
	const char* rp = r->real_path;
	if (rp && strlen(rp) > 5 && strncmp(rp, "vfs", 3) == 0) {
		const char* sep = strstr(rp, ":/");
		if (sep) {
			char num[13];
			size_t n = (size_t)(sep - (rp + 3));
			if (n > 12) n = 12;
			memcpy(num, rp + 3, n);
			num[n] = 0;
			// The standard streams (254..256) are no archives.
			int archive = string_to_int(num);
			if (archive >= 1 && archive < OFS_STDERR) open_tar_member(r, archive, sep + 2);
		}
	}
	if (r->type != 1 && rp && mode) r->f = is_read_mode(mode) ? open_file_for_reading(rp, mode) : fopen(rp, mode);
	if (r->type != 1 && !r->f) {
		// The caller may tell the user why (a folder, no plain file, missing).
		int err = errno;
		g_files[slot] = nullptr;
		free_record(r);
		errno = err;
		return 0;
	}
	return slot + 1;
}

int ofs_open_in_memory(void* data, size_t size)
{
	ofs_file* r;
	int slot = take_slot(&r);
	if (slot < 0) return 0;
	r->type = 1;
	r->data = data;
	r->size = (size == 0 && data) ? (int64_t)omem_get_size(data) : (int64_t)size;
	return slot + 1;
}

int ofs_close(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return 0;
	int result = 0;
	if (r->f && r->f != stdin && r->f != stdout && r->f != stderr) {
		result = fclose(r->f);
		r->f = nullptr;
	}
	g_files[f - 1] = nullptr;
	free_record(r);
	return result;
}

void* ofs_get_data(int f)
{
	ofs_file* r = file_of(f);
	return r ? r->data : nullptr;
}

ofs_file* ofs_get_file(int f)
{
	return file_of(f);
}

int ofs_open_descriptor(int fd, const char* mode)
{
	if (fd < 0 || !mode) return 0;
	ofs_file* r;
	int slot = take_slot(&r);
	if (slot < 0) return 0;
	r->f = fdopen(fd, mode);
	if (!r->f) {
		g_files[slot] = nullptr;
		free_record(r);
		return 0;
	}
	return slot + 1;
}

int ofs_set_buffer(int f, size_t size)
{
	ofs_file* r = file_of(f);
	if (!r || r->type != 0 || !r->f || r->stream_buf || size == 0) return -1;
	void* b = omem_new(size, "ofs_set_buffer");
	if (!b) return -1;
	if (setvbuf(r->f, (char*)b, _IOFBF, size) != 0) {
		omem_free(b);
		return -1;
	}
	r->stream_buf = b;
	return 0;
}

int ofs_flush(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 1) return 0;
	return r->f && fflush(r->f) == 0 ? 0 : -1;
}

int ofs_error(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return 1;
	if (r->type == 1) return 0;
	return !r->f || ferror(r->f);
}

int ofs_sync(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 1) return 0;
	if (!r->f || fflush(r->f) != 0 || ferror(r->f)) return -1;
	return fsync(fileno(r->f)) == 0 ? 0 : -1;
}

int64_t ofs_bytes_left(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 1) return (r->pos >= 0 && r->size > r->pos) ? r->size - r->pos : 0;
	struct stat st;
	if (!r->f || fstat(fileno(r->f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
	off_t pos = ftello(r->f);
	if (pos < 0) return -1;
	return st.st_size > pos ? (int64_t)(st.st_size - pos) : 0;
}

int ofs_set_size(int f, int64_t size)
{
	ofs_file* r = file_of(f);
	if (!r || size < 0) return -1;
	if (r->type == 1) {
		if (size > r->size) return -1;
		r->size = size;
		return 0;
	}
	if (!r->f || fflush(r->f) != 0) return -1;
	return ftruncate(fileno(r->f), (off_t)size) == 0 ? 0 : -1;
}

size_t ofs_read(void* buf, size_t item_size, size_t count, int f)
{
	ofs_file* r = file_of(f);
	if (!r) return 0;
	if (r->type == 0) return r->f ? fread(buf, item_size, count, r->f) : 0;
	if (!r->data || item_size == 0) return 0;
	if (r->pos > r->size || r->pos < 0) return 0;
	size_t left = (size_t)(r->size - r->pos);
	size_t bytes = count > left / item_size ? left : item_size * count;
	if (buf) memcpy(buf, (char*)r->data + r->pos, bytes);
	r->pos += (int64_t)bytes;
	return bytes / item_size;
}

size_t ofs_write(const void* data, size_t item_size, size_t count, int f)
{
	ofs_file* r = file_of(f);
	if (!r) return 0;
	if (r->type == 0) {
		if (!r->f) return 0;
		size_t n = fwrite(data, item_size, count, r->f);
		if (n < count) olog_message("fwrite( %d, %d, %d ) error: %s\n", (int)item_size, (int)count, f - 1, strerror(errno));
		return n;
	}
	if (!r->data || item_size == 0 || r->pos < 0) return 0;
	if (count > (size_t)INT64_MAX / item_size) return 0;
	size_t bytes = item_size * count;
	int64_t end;
	if (__builtin_add_overflow(r->pos, (int64_t)bytes, &end) || end > INT64_MAX - 32769) return 0;
	if (end > r->size) {
		if ((uint64_t)end > omem_get_size(r->data)) {
			void* nd = omem_resize(r->data, (size_t)end + 32768);
			if (!nd) return 0;
			r->data = nd;
		}
		// A write after a seek beyond the end leaves a hole that reads as zeros,
		// never as stale or uninitialised bytes.
		if (r->pos > r->size) memset((char*)r->data + r->size, 0, (size_t)(r->pos - r->size));
		r->size = end;
	}
	memcpy((char*)r->data + r->pos, data, bytes);
	r->pos = end;
	return count;
}

int ofs_getc(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 0) return r->f ? fgetc(r->f) : -1;
	if (!r->data || r->pos < 0 || r->pos >= r->size) return -1;
	return ((uint8_t*)r->data)[r->pos++];
}

int ofs_putc(int c, int f)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 0) return r->f ? fputc(c, r->f) : -1;
	if (!r->data || r->pos < 0) return -1;
	if (r->pos >= r->size) {
		if (r->pos > INT64_MAX - 32769) return -1;
		if (omem_get_size(r->data) < (uint64_t)r->pos + 1) {
			void* nd = omem_resize(r->data, (size_t)r->pos + 32769);
			if (!nd) return -1;
			r->data = nd;
		}
		if (r->pos > r->size) memset((char*)r->data + r->size, 0, (size_t)(r->pos - r->size));
		((uint8_t*)r->data)[r->pos] = (uint8_t)c;
		r->pos++;
		r->size = r->pos;
		return c & 255;
	}
	((uint8_t*)r->data)[r->pos++] = (uint8_t)c;
	return c & 255;
}

int ofs_seek(int f, int64_t offset, int origin)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 0) {
		static const int whence[3] = { SEEK_SET, SEEK_CUR, SEEK_END };
		if (origin < 0 || origin > 2 || !r->f) return -1;
		return fseeko(r->f, (off_t)offset, whence[origin]);
	}
	// Positions beyond the end are allowed (a later write fills the hole with
	// zeros); a negative position is refused so it can never reach a copy.
	int64_t base;
	switch (origin) {
	case 0: base = 0; break;
	case 1: base = r->pos; break;
	case 2: base = r->size; break;
	default: return 0;
	}
	int64_t pos;
	if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return -1;
	r->pos = pos;
	return 0;
}

int64_t ofs_tell(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return -1;
	if (r->type == 0) return r->f ? (int64_t)ftello(r->f) : -1;
	return r->pos;
}

void ofs_rewind(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return;
	if (r->type == 0) {
		if (r->f) rewind(r->f);
	} else
		r->pos = 0;
}

int ofs_eof(int f)
{
	ofs_file* r = file_of(f);
	if (!r) return 1;
	if (r->type == 0) return r->f ? feof(r->f) : 1;
	return r->pos >= r->size;
}

size_t ofs_get_file_size(const char* name)
{
	if (!name) return 0;
	char* real = ofs_make_filename(name, 1);
	if (!real) return 0;
	struct stat st;
	bool found = stat(real, &st) == 0;
	// A pipe has no size, and opening it to look would wait for a writer
	// that may never come: the user interface would hang on a save there. A
	// device or folder has no size a reader could use either; the callers ask
	// before reading, so the refusal is told here.
	if (found && !S_ISREG(st.st_mode)) refuse_reading(real, st);
	omem_free(real);
	if (found && !S_ISREG(st.st_mode)) return 0;
	if (found && st.st_size != 0) return (size_t)st.st_size;
	int f = ofs_open(name, "rb");
	if (!f) return 0;
	ofs_seek(f, 0, 2);
	int64_t size = ofs_tell(f);
	ofs_close(f);
	return size > 0 ? (size_t)size : 0;
}

namespace {
template <typename F> int with_real(const char* name, F fn)
{
	if (!name) return -1;
	char* real = ofs_make_filename(name, 1);
	if (!real) return -1;
	int r = fn(real);
	omem_free(real);
	return r;
}
}

int ofs_rename(const char* old_name, const char* new_name)
{
	if (!old_name || !new_name) return -1;
	return with_real(old_name, [&](const char* a) { return with_real(new_name, [&](const char* b) { return rename(a, b); }); });
}

int ofs_remove_file(const char* name)
{
	return with_real(name, [](const char* p) { return remove(p); });
}

int ofs_mkdir(const char* name, unsigned mode)
{
	return with_real(name, [&](const char* p) { return mkdir(p, (mode_t)mode); });
}

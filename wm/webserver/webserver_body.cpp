// Request bodies of the web server: multipart uploads and the urlencoded forms
// that create and remove entries.
//
// An uploaded file is written to an exclusive temporary dot-file beside its
// target and renamed over it only when its part ends with a delimiter; a part
// cut short leaves the old file and no temporary file. The delimiter scan holds
// the bytes that may start a delimiter and writes them when the match fails;
// the delimiter begins with CR LF and holds no other CR, so the byte that broke
// the match is the only place a new match can start, and each byte is examined
// at most twice.
#include "wm/webserver/webserver_conn.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum { BS_END = -1, BS_FAILED = -2, BS_TOO_LONG = -3 };

// The next body byte, BS_END when the body is consumed, BS_FAILED when the peer
// ended, stalled or failed before that.
int bs_getc(ws_conn* c)
{
	if (c->body_pos < c->body_len) return c->body_buf[c->body_pos++];
	if (c->body_error) return BS_FAILED;
	int64_t left = c->content_length - c->body_consumed;
	if (left <= 0) return BS_END;
	size_t want = left < (int64_t)sizeof(c->body_buf) ? (size_t)left : sizeof(c->body_buf);
	// Progress is not enough: a body that trickles in byte by byte ends at the
	// request's total limit.
	int64_t deadline = ws_now_ms() + c->site->limits.io_timeout_ms;
	if (c->request_deadline > 0 && c->request_deadline < deadline) deadline = c->request_deadline;
	long r = ws_read_some(c, c->body_buf, want, deadline);
	if (r <= 0) {
		c->body_error = true;
		return BS_FAILED;
	}
	c->body_consumed += r;
	c->body_len = (int)r;
	c->body_pos = 0;
	return c->body_buf[c->body_pos++];
}

// A line of the body up to '\n', trailing bytes below '!' cut: its length, or
// BS_END (nothing left), BS_FAILED or BS_TOO_LONG.
int bs_read_line(ws_conn* c)
{
	size_t max = (size_t)c->site->limits.line_max;
	size_t n = 0;
	for (;;) {
		int ch = bs_getc(c);
		if (ch == BS_FAILED) return BS_FAILED;
		if (ch == BS_END) {
			if (n == 0) return BS_END;
			break;
		}
		if (ch == '\n') break;
		if (n > max) return BS_TOO_LONG;
		c->line[n++] = (char)ch;
	}
	while (n > 0 && (uint8_t)c->line[n - 1] < '!') n--;
	if (n > max) return BS_TOO_LONG;
	c->line[n] = 0;
	return (int)n;
}

// The file of the part being read; handle 0: its bytes are dropped.
struct part_file
{
	int handle;
	char tmp[32];
	char name[256];
	bool failed;
	bool dropped;   // a named part could not be stored for lack of room
	size_t len;
	char buf[4096];
};

void part_flush(part_file* p)
{
	if (p->handle && p->len && ofs_write(p->buf, 1, p->len, p->handle) != p->len) p->failed = true;
	p->len = 0;
}

void part_put(part_file* p, const char* data, size_t n)
{
	if (!p->handle) return;
	while (n) {
		if (p->len == sizeof(p->buf)) part_flush(p);
		size_t k = sizeof(p->buf) - p->len;
		if (k > n) k = n;
		memcpy(p->buf + p->len, data, k);
		p->len += k;
		data += k;
		n -= k;
	}
}

// keep: the part ended with a delimiter, so its file replaces the target.
void part_close(part_file* p, int dir_fd, bool keep)
{
	if (!p->handle) return;
	part_flush(p);
	if (ofs_close(p->handle) != 0) p->failed = true;
	p->handle = 0;
	if (keep && !p->failed && renameat(dir_fd, p->tmp, dir_fd, p->name) == 0) return;
	// Bytes that did not reach the disk; a folder of the name is simply kept.
	if (keep && p->failed) p->dropped = true;
	unlinkat(dir_fd, p->tmp, 0);
}

// The stored name of a part's "filename" (after the last '/' or '\'), or false
// when the part is not to be stored.
bool upload_name(const char* value, size_t len, char* name)
{
	size_t start = 0;
	for (size_t i = 0; i < len; i++)
		if (value[i] == '/' || value[i] == '\\') start = i + 1;
	size_t n = len - start;
	// Also refuses "", "." and "..": names beginning with '.' are hidden.
	if (!ws_name_allowed(value + start, n)) return false;
	memcpy(name, value + start, n);
	name[n] = 0;
	return true;
}

// The filename="..." parameter of a Content-Disposition line.
bool disposition_filename(const char* line, char* name)
{
	const char* p = line + strlen("Content-Disposition: ");
	while (*p) {
		p += strspn(p, " ;");
		size_t key = strcspn(p, "=; ");
		bool is_filename = key == 8 && memcmp(p, "filename", 8) == 0;
		p += key;
		if (*p != '=') continue;
		p++;
		const char* v = p;
		size_t n;
		if (*p == '"') {
			v = ++p;
			const char* q = strchr(p, '"');
			// A name cut by a line break or holding a '"' would be stored
			// shortened: such a part is refused.
			if (!q || (q[1] && q[1] != ';' && q[1] != ' ')) return false;
			n = (size_t)(q - p);
			p += n + 1;
		} else {
			n = strcspn(p, "; ");
			p += n;
		}
		if (is_filename) return upload_name(v, n, name);
	}
	return false;
}

// Removes the temporary files in the folder that no living upload holds: left by
// a server that died during an upload into this folder. A living upload keeps
// a lock on its file.
void remove_dead_uploads(int dir_fd)
{
	int dfd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dfd < 0) return;
	DIR* d = fdopendir(dfd);
	if (!d) {
		close(dfd);
		return;
	}
	while (dirent* e = readdir(d)) {
		const char* n = e->d_name;
		if (strlen(n) != 23 || strncmp(n, ".kalder-upload-", 15) != 0 || strspn(n + 15, "0123456789abcdef") != 8) continue;
		int fd = openat(dir_fd, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0) continue;
		struct stat st, now;
		if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
			fstatat(dir_fd, n, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
			unlinkat(dir_fd, n, 0);
		close(fd);
	}
	closedir(d);
}

// A new exclusive temporary file beside the target, locked while it is open;
// false when none can be made (the part is then dropped).
bool part_open(part_file* p, int dir_fd)
{
	remove_dead_uploads(dir_fd);
	for (int attempt = 0; attempt < 8; attempt++) {
		uint32_t r = 0;
		if (getrandom(&r, sizeof(r), 0) != (ssize_t)sizeof(r)) r = (uint32_t)ws_now_ms() * 2654435761u + (uint32_t)attempt;
		snprintf(p->tmp, sizeof(p->tmp), ".kalder-upload-%08x", r);
		int fd = openat(dir_fd, p->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd < 0) {
			if (errno == EEXIST) continue;
			return false;
		}
		// Another upload's clean-up may have taken the fresh file for a dead one in
		// the moment before the lock: then another is made.
		struct stat st, now;
		if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
			// Only a clean-up that holds the lock removes the file; without one
			// (locks not available) it is this upload's to remove.
			if (errno != EWOULDBLOCK) unlinkat(dir_fd, p->tmp, 0);
			close(fd);
			continue;
		}
		if (fstat(fd, &st) != 0 || fstatat(dir_fd, p->tmp, &now, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != now.st_ino ||
			st.st_dev != now.st_dev) {
			close(fd);
			continue;
		}
		p->handle = ofs_open_descriptor(fd, "wb");
		if (!p->handle) {
			close(fd);
			unlinkat(dir_fd, p->tmp, 0);
			return false;
		}
		p->failed = false;
		p->len = 0;
		return true;
	}
	return false;
}

// After a delimiter: 1 a part follows (its file open when it is to be stored),
// 0 the final delimiter or the body's end, or BS_FAILED / BS_TOO_LONG.
int read_part_head(ws_conn* c, int dir_fd, part_file* p)
{
	int n = bs_read_line(c);
	if (n == BS_END) return 0;
	if (n < 0) return n;
	if (n >= 2 && c->line[0] == '-' && c->line[1] == '-') return 0;
	bool named = false;
	for (int lines = 0;; lines++) {
		n = bs_read_line(c);
		if (n == BS_END) return 0;
		if (n < 0) return n;
		if (n == 0) break;
		if (lines == c->site->limits.head_lines_max) return BS_TOO_LONG;
		// A NUL would end the name early: such a part is refused.
		if (strncmp(c->line, "Content-Disposition: ", 21) == 0)
			named = !memchr(c->line, 0, (size_t)n) && disposition_filename(c->line, p->name);
	}
	if (named && !part_open(p, dir_fd) && (errno == ENOSPC || errno == EDQUOT)) p->dropped = true;
	return 1;
}
}

void bs_open(ws_conn* c)
{
	c->body_len = 0;
	c->body_pos = 0;
	c->body_consumed = 0;
	c->body_error = false;
}

int ws_read_multipart(ws_conn* c, int dir_fd, const char*)
{
	char delim[WEBSERVER_LINE_CAP + 8];
	int dlen = snprintf(delim, sizeof(delim), "\r\n--%s", c->boundary);
	part_file* p = (part_file*)omem_znew(sizeof(part_file), "service_request");
	if (!p) return -1;
	// The body may begin with the delimiter without its CR LF: start as if that
	// CR LF had been matched, and never write those two bytes.
	int matched = 2;
	bool virtual_crlf = true;
	int result = 0;
	for (;;) {
		int ch = bs_getc(c);
		if (ch < 0) {
			// The body ended before the final delimiter: the part is cut short.
			part_close(p, dir_fd, false);
			result = ch == BS_END ? 0 : -1;
			break;
		}
		for (;;) {
			if (ch == (uint8_t)delim[matched]) {
				matched++;
				break;
			}
			if (matched == 0) {
				char b = (char)ch;
				part_put(p, &b, 1);
				break;
			}
			int from = virtual_crlf ? 2 : 0;
			part_put(p, delim + from, (size_t)(matched - from));
			matched = 0;
			virtual_crlf = false;
		}
		if (matched < dlen) continue;
		matched = 0;
		virtual_crlf = false;
		part_close(p, dir_fd, true);
		int r = read_part_head(c, dir_fd, p);
		if (r == 0) break;
		if (r < 0) {
			part_close(p, dir_fd, false);
			if (r == BS_TOO_LONG) olog_message("ERROR in bs_read_line()\n");
			result = r == BS_TOO_LONG ? -2 : -1;
			break;
		}
	}
	if (result == 0 && p->dropped) result = -3;
	omem_free(p);
	return result;
}

int ws_read_form(ws_conn* c, int dir_fd, const char* dir)
{
	// The caller bounded the length by form_max, which is below the buffer.
	char body[WEBSERVER_LINE_CAP + 2];
	size_t n = 0;
	while (n < sizeof(body) - 1) {
		int ch = bs_getc(c);
		if (ch == BS_FAILED) return -1;
		if (ch == BS_END) break;
		body[n++] = (char)ch;
	}
	body[n] = 0;
	char* pair = body;
	while (pair && *pair) {
		char* next = strchr(pair, '&');
		if (next) *next++ = 0;
		char* eq = strchr(pair, '=');
		if (eq) {
			size_t key_len = (size_t)(eq - pair);
			char name[WEBSERVER_LINE_CAP + 2];
			size_t len = ws_decode(name, eq + 1, strlen(eq + 1));
			bool ok = ws_name_allowed(name, len);
			if (ok && key_len == 1 && pair[0] == 'd') {
				mkdirat(dir_fd, name, 0777);
			} else if (ok && key_len == 1 && pair[0] == 'R') {
				struct stat st;
				if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
					bool inside = true;
					if (S_ISLNK(st.st_mode)) {
						// A link leading out of the root is not there for the peer.
						char joined[PATH_MAX];
						char real[PATH_MAX];
						int k = snprintf(joined, sizeof(joined), "%s/%s", strcmp(dir, "/") ? dir : "", name);
						inside = k > 0 && (size_t)k < sizeof(joined) && realpath(joined, real) &&
							ws_real_inside(c->site, real);
					}
					if (inside) ofs_remove_tree_at(dir_fd, name);
				}
			}
		}
		pair = next;
	}
	return 0;
}

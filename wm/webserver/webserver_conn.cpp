// One connection of the web server: the request head, the checks that keep every
// request inside the document root, and the answers (files, directory pages, the
// remove question, error pages).
//
// A connection is read with non-blocking calls under poll(): the head must
// arrive whole within the head time-out, and every later read or send must make
// progress within the I/O time-out. The server's wake-up descriptor is polled
// too, so a stop ends any wait at once.
#include "wm/webserver/webserver_conn.h"
#include "base/olist.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {
const char BANNER[] = "Ombrel webserver " __DATE__;
const size_t FILE_CHUNK = 32000;

enum { M_GET = 0, M_HEAD = 1, M_POST = 2, M_OTHER = 3 };

struct page_texts
{
	const char* title;
	const char* heading;
	const char* upload;
	const char* send;
	const char* mkdir;
	const char* name;
	const char* size;
	const char* time;
	const char* home;
	const char* parent;
	const char* remove_link;
	const char* remove;
	const char* yes;
	const char* no;
};

const page_texts TEXTS_EN = { "App File Storage", "App File Storage: ",
	"Please specify a file, or a set of files for upload on your device:", "Send", "Create directory", "Name",
	"Size", "Mod.time", ".. [home]", ".. [parent directory]", "(remove)", "Remove", "YES", "NO" };
const page_texts TEXTS_RU = { "Хранилище файлов приложения", "Хранилище файлов приложения: ",
	"Укажите один или несколько файлов, которые необходимо загрузить в хранилище:", "Загрузить", "Создать папку",
	"Имя", "Размер", "Изменен", ".. [корневой каталог (основная папка)]", ".. [предыдущая папка]", "(удалить)",
	"Удалить", "ДА", "НЕТ" };

const page_texts& texts(ws_conn* c)
{
	return c->site->russian ? TEXTS_RU : TEXTS_EN;
}

// ---- Answer buffer ----

void out_flush(ws_conn* c)
{
	if (c->out_len) write_line(c, c->out, c->out_len);
	c->out_len = 0;
}

void out_put(ws_conn* c, const char* data, size_t n)
{
	while (n) {
		if (c->out_len == sizeof(c->out)) out_flush(c);
		size_t k = sizeof(c->out) - c->out_len;
		if (k > n) k = n;
		memcpy(c->out + c->out_len, data, k);
		c->out_len += k;
		data += k;
		n -= k;
	}
}

void out_str(ws_conn* c, const char* s)
{
	out_put(c, s, strlen(s));
}

__attribute__((format(printf, 2, 3))) void out_fmt(ws_conn* c, const char* fmt, ...)
{
	char buf[512];
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (n < 0) return;
	out_put(c, buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
}

// Text for HTML content and attribute values.
void out_html(ws_conn* c, const char* s, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		switch (s[i]) {
		case '&': out_str(c, "&amp;"); break;
		case '<': out_str(c, "&lt;"); break;
		case '>': out_str(c, "&gt;"); break;
		case '"': out_str(c, "&quot;"); break;
		case '\'': out_str(c, "&#39;"); break;
		default: out_put(c, s + i, 1);
		}
	}
}

// A link: every byte but the unreserved ones (and '/' when asked) as %XX, which
// also keeps it free of HTML specials.
void out_url(ws_conn* c, const char* s, size_t n, bool keep_slash)
{
	static const char hex[] = "0123456789ABCDEF";
	for (size_t i = 0; i < n; i++) {
		uint8_t b = (uint8_t)s[i];
		bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
			b == '.' || b == '_' || b == '~' || (keep_slash && b == '/');
		if (plain) {
			out_put(c, s + i, 1);
		} else {
			char e[3] = { '%', hex[b >> 4], hex[b & 15] };
			out_put(c, e, 3);
		}
	}
}

// ---- Head ----

// 1 a line (maybe empty: also when the peer ended the stream), -1 time-out, stop
// or failure, -2 a line over the limit.
int read_line(ws_conn* c, int64_t deadline, size_t* len)
{
	size_t max = (size_t)c->site->limits.line_max;
	size_t n = 0;
	for (;;) {
		uint8_t b;
		long r = ws_read_some(c, &b, 1, deadline);
		if (r < 0) return -1;
		if (r == 0 || b == '\n') break;
		// One byte over the limit is room for the CR before LF.
		if (n > max) return -2;
		c->line[n++] = (char)b;
	}
	while (n > 0 && (uint8_t)c->line[n - 1] < '!') n--;
	if (n > max) return -2;
	c->line[n] = 0;
	*len = n;
	return 1;
}

bool starts_with(const char* s, const char* prefix)
{
	return strncmp(s, prefix, strlen(prefix)) == 0;
}

void parse_header_line(ws_conn* c)
{
	const char* line = c->line;
	if (strncasecmp(line, "Host:", 5) == 0) {
		const char* v = line + 5;
		v += strspn(v, " \t");
		// "[v6]:port", "name:port" or "name": the part before the port.
		size_t n = v[0] == '[' ? strcspn(v, "]") + 1 : strcspn(v, ":");
		if (c->has_host || n >= sizeof(c->host)) c->host_bad = true;
		else {
			memcpy(c->host, v, n);
			c->host[n] = 0;
		}
		c->has_host = true;
	} else if (starts_with(line, "Content-Length: ")) {
		const char* v = line + 16;
		int64_t n = 0;
		bool ok = *v != 0;
		for (; *v; v++) {
			if (*v < '0' || *v > '9') {
				ok = false;
				break;
			}
			// Anything past 2^50 is far over every limit; stop counting there.
			const int64_t cap = (int64_t)1 << 50;
			n = n < cap ? n * 10 + (*v - '0') : cap;
		}
		if (!ok || (c->content_length >= 0 && c->content_length != n)) c->content_length_bad = true;
		else c->content_length = n;
	} else if (starts_with(line, "Content-Type: ")) {
		const char* v = line + 14;
		const char* b = strstr(v, "boundary=");
		if (b) {
			b += 9;
			size_t n = strcspn(b, " ;");
			if (n >= 2 && b[0] == '"' && b[n - 1] == '"') {
				b++;
				n -= 2;
			}
			bool ok = n >= 1 && n <= (size_t)c->site->limits.boundary_max;
			for (size_t i = 0; ok && i < n; i++)
				if ((uint8_t)b[i] < '!' || (uint8_t)b[i] > '~' || b[i] == '"') ok = false;
			c->content_type = 1;
			c->boundary_bad = !ok;
			if (ok) {
				memcpy(c->boundary, b, n);
				c->boundary[n] = 0;
			}
		} else if (starts_with(v, "application/x-www-form-urlencoded")) {
			c->content_type = 2;
		} else {
			c->content_type = 3;
		}
	}
}

// ---- Answers ----

void send_header(ws_conn* c, int code, bool html, int64_t length)
{
	out_fmt(c, "HTTP/1.0 %d OK\r\n", code);
	out_fmt(c, "Server: %s\r\n", BANNER);
	if (html) {
		out_str(c, "Content-Type: text/html; charset=utf-8\r\n");
	} else {
		out_str(c, "Content-Type: application/octet-stream\r\n");
		out_fmt(c, "Content-Length: %lld\r\n", (long long)length);
	}
	out_str(c, "\r\n");
}

void send_error(ws_conn* c, int code)
{
	send_header(c, code, true, 0);
	if (c->method != M_HEAD) {
		out_fmt(c, "<HTML>\n<HEAD>\n<TITLE>Server Error %d</TITLE>\n</HEAD>\n\n", code);
		out_fmt(c, "<BODY>\n<H1>Server Error %d</H1>\n", code);
		out_str(c, "<P>The request could not be completed.</P>\n</BODY>\n</HTML>\n");
	}
	olog_message("Server error %d: the request could not be completed\n", code);
}

// The path of the page below the token, with its trailing '/'.
void out_page_path(ws_conn* c, bool url)
{
	if (url) out_url(c, c->path, c->path_len, true);
	else out_html(c, c->path, c->path_len);
	if (c->add_slash) out_str(c, "/");
}

// The page's own address, for forms and links back to it.
void out_page_address(ws_conn* c)
{
	out_str(c, "/");
	out_str(c, c->site->token);
	out_page_path(c, true);
}

void page_head(ws_conn* c)
{
	out_str(c, "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
	out_str(c, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
	// Relative links and the forms of a directory asked for without its '/'
	// must act inside it, not beside it.
	if (c->need_base) {
		out_str(c, "<base href=\"");
		out_page_address(c);
		out_str(c, "\">\n");
	}
	out_fmt(c, "<title>%s</title>\n</head>\n<body>\n", texts(c).title);
}

void format_size(char* buf, size_t n, int64_t size)
{
	buf[0] = 0;
	if (size <= 0) return;
	const int64_t k = 1024;
	if (size <= k) snprintf(buf, n, "%lld%s", (long long)size, "");
	else if (size / k <= k) snprintf(buf, n, "%lld%s", (long long)(size / k), "K");
	else if (size / (k * k) <= k) snprintf(buf, n, "%lld%s", (long long)(size / (k * k)), "M");
	else snprintf(buf, n, "%lld%s", (long long)(size / (k * k * k)), "G");
}

// The entry `name` of the directory (real path dir, open on dir_fd) as the
// pages show it: 1 directory, 0 regular file, -1 not shown (hidden, a link
// leading out of the root, anything else).
int entry_kind(ws_conn* c, int dir_fd, const char* dir, const char* name, struct stat* st)
{
	size_t len = strlen(name);
	if (!ws_name_allowed(name, len)) return -1;
	if (fstatat(dir_fd, name, st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
	if (S_ISLNK(st->st_mode)) {
		char joined[PATH_MAX];
		char real[PATH_MAX];
		int n = snprintf(joined, sizeof(joined), "%s/%s", strcmp(dir, "/") ? dir : "", name);
		if (n < 0 || (size_t)n >= sizeof(joined)) return -1;
		if (!realpath(joined, real) || !ws_real_inside(c->site, real)) return -1;
		if (stat(real, st) != 0) return -1;
	}
	if (S_ISDIR(st->st_mode)) return 1;
	if (S_ISREG(st->st_mode)) return 0;
	return -1;
}

void send_dir_page(ws_conn* c, int dir_fd)
{
	const page_texts& t = texts(c);
	olist list;
	olist_init(&list);
	int scan_fd = dup(dir_fd);
	DIR* d = scan_fd >= 0 ? fdopendir(scan_fd) : nullptr;
	if (!d && scan_fd >= 0) close(scan_fd);
	if (d) {
		for (struct dirent* e; (e = readdir(d));) {
			struct stat st;
			int kind = entry_kind(c, dir_fd, c->real, e->d_name, &st);
			if (kind >= 0) olist_add_item(e->d_name, kind == 1 ? 1 : 0, &list);
		}
		closedir(d);
	}
	olist_sort(&list);

	page_head(c);
	out_str(c, "<h1>");
	out_html(c, t.heading, strlen(t.heading));
	out_page_path(c, false);
	out_str(c, "</h1>\n<form action=\"");
	out_page_address(c);
	out_str(c, "\" method=\"post\" enctype=\"multipart/form-data\" accept-charset=\"utf-8\">\n");
	out_fmt(c, "<p>%s</p><br>\n", t.upload);
	for (int i = 1; i <= 4; i++) out_fmt(c, "<input type=\"file\" name=\"f%d\" size=\"40\"><br>\n", i);
	out_fmt(c, "<input type=\"submit\" value=\"%s\">\n</form>\n<form action=\"", t.send);
	out_page_address(c);
	out_str(c, "\" method=\"post\" accept-charset=\"utf-8\">\n<input type=\"text\" name=\"d\" size=\"40\">\n");
	out_fmt(c, "<input type=\"submit\" value=\"%s\">\n</form>\n", t.mkdir);
	out_fmt(c, "<table>\n<tr><th>%s</th><th>%s</th><th>%s</th><th></th></tr>\n", t.name, t.size, t.time);
	if (!(c->path_len == 1 && c->path[0] == '/')) {
		out_fmt(c, "<tr><td><a href=\"/%s/\"><b>%s</b></a></td><td></td><td></td><td></td></tr>\n", c->site->token,
			t.home);
		out_fmt(c, "<tr><td><a href=\"../\"><b>%s</b></a></td><td></td><td></td><td></td></tr>\n", t.parent);
	}
	uint32_t count = olist_get_count(&list);
	for (uint32_t i = 0; i < count && !c->write_failed; i++) {
		const char* name = olist_get_item((int)i, &list);
		size_t len = strlen(name);
		bool is_dir = olist_get_attr((int)i, &list) == 1;
		out_str(c, "<tr><td><a href=\"");
		out_url(c, name, len, false);
		out_str(c, is_dir ? "/\"><b>" : "\">");
		out_html(c, name, len);
		out_str(c, is_dir ? "/</b></a></td><td></td><td></td>" : "</a></td>");
		if (!is_dir) {
			struct stat st;
			char size[32] = "";
			char when[64] = "";
			if (fstatat(dir_fd, name, &st, 0) == 0) {
				format_size(size, sizeof(size), st.st_size);
				struct tm tm;
				time_t mt = st.st_mtime;
				if (localtime_r(&mt, &tm))
					snprintf(when, sizeof(when), "%04d.%02d.%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
						tm.tm_mday, tm.tm_hour, tm.tm_min);
			}
			out_fmt(c, "<td>%s</td><td>%s</td>", size, when);
		}
		out_str(c, "<td><a href=\"?r");
		out_url(c, name, len, false);
		out_fmt(c, "\" style=\"color:red\">%s</a></td></tr>\n", t.remove_link);
	}
	out_str(c, "</table>\n</body>\n</html>\n");
	olist_deinit(&list);
}

void send_remove_question(ws_conn* c, const char* name, size_t len)
{
	const page_texts& t = texts(c);
	page_head(c);
	out_fmt(c, "<div style=\"text-align:center\">\n<h1>%s \"", t.remove);
	out_html(c, name, len);
	out_str(c, "\"?</h1><br>\n<form action=\"");
	out_page_address(c);
	out_str(c, "\" method=\"post\" style=\"display:inline\"><button type=\"submit\" name=\"R\" value=\"");
	out_html(c, name, len);
	out_fmt(c, "\" style=\"color:red\">%s</button></form> <a href=\"", t.yes);
	out_page_address(c);
	out_fmt(c, "\" style=\"color:red\">%s</a>\n</div>\n</body>\n</html>\n", t.no);
}

void send_file(ws_conn* c, int fd, const struct stat* st)
{
	// A file of the folder is only ever a download: a page from it would run
	// in the server's origin, where a script could read the token from the
	// address and reach the whole folder.
	out_str(c, "HTTP/1.0 200 OK\r\n");
	out_fmt(c, "Server: %s\r\n", BANNER);
	out_str(c, "Content-Type: application/octet-stream\r\n");
	out_fmt(c, "Content-Length: %lld\r\n", (long long)st->st_size);
	out_str(c, "Content-Disposition: attachment\r\n");
	out_str(c, "Content-Security-Policy: sandbox\r\n");
	out_str(c, "X-Content-Type-Options: nosniff\r\n\r\n");
	if (c->method == M_HEAD) return;
	out_flush(c);
	char* buf = (char*)omem_new(FILE_CHUNK, "return_resource");
	if (!buf) {
		webserver_set_status(WS_STATUS_RESOURCE);
		olog_message("%s: %d\n", WS_STATUS_RESOURCE, -4);
		return;
	}
	// What fstat gave is what the header promised; a file growing meanwhile is
	// cut there.
	int64_t left = st->st_size;
	while (left > 0 && !c->write_failed) {
		size_t want = left < (int64_t)FILE_CHUNK ? (size_t)left : FILE_CHUNK;
		ssize_t r = read(fd, buf, want);
		if (r < 0 && errno == EINTR) continue;
		if (r <= 0) {
			if (r < 0) {
				webserver_set_status(WS_STATUS_RESOURCE);
				olog_message("ERROR reading from file\n%s: %d\n", WS_STATUS_RESOURCE, -1);
			}
			break;
		}
		if (write_line(c, buf, (size_t)r) != 0) {
			webserver_set_status(WS_STATUS_RESOURCE);
			olog_message("ERROR sending file\n%s: %d\n", WS_STATUS_RESOURCE, -3);
			break;
		}
		left -= r;
	}
	omem_free(buf);
}

// Constant-time for a given token length: the time tells nothing about how many
// leading bytes were right.
bool token_matches(const char* token, const char* seg, size_t seg_len)
{
	size_t n = strlen(token);
	uint32_t diff = (uint32_t)(n ^ seg_len);
	for (size_t i = 0; i < n; i++) diff |= (uint8_t)token[i] ^ (uint8_t)(i < seg_len ? seg[i] : 0);
	return diff == 0;
}

// Every segment of the path (below the token) is a name a peer may use.
bool path_allowed(const char* p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if ((uint8_t)p[i] < 0x20 || p[i] == 0x7f) return false;
	size_t i = 0;
	while (i < n) {
		while (i < n && p[i] == '/') i++;
		size_t s = i;
		while (i < n && p[i] != '/') i++;
		if (i > s && ws_name_hidden(p + s, i - s)) return false;
	}
	return true;
}

void report_request(ws_conn* c)
{
	if (!c->site->report) return;
	char shown[WEBSERVER_LINE_CAP + 2];
	size_t n = c->path_len < sizeof(shown) - 1 ? c->path_len : sizeof(shown) - 1;
	for (size_t i = 0; i < n; i++) shown[i] = ((uint8_t)c->path[i] < 0x20 || c->path[i] == 0x7f) ? '?' : c->path[i];
	shown[n] = 0;
	printf("http req %d %s\n", c->method, c->method == M_OTHER ? "" : shown);
	fflush(stdout);
}

// The request line: method, and the target split at its first '?' and decoded.
void parse_HTTP_header(ws_conn* c)
{
	const char* t = c->target;
	if (starts_with(t, "GET ")) c->method = M_GET;
	else if (starts_with(t, "HEAD ")) c->method = M_HEAD;
	else if (starts_with(t, "POST ")) c->method = M_POST;
	else c->method = M_OTHER;
	t += strcspn(t, " ");
	t += strspn(t, " \t");
	size_t target_len = strcspn(t, " ");
	const char* q = (const char*)memchr(t, '?', target_len);
	size_t raw_path_len = q ? (size_t)(q - t) : target_len;
	// Split before decoding: a '?' in a name arrives as %3F and stays in the path.
	c->path_len = ws_decode(c->path, t, raw_path_len);
	c->has_query = q != nullptr;
	c->query_len = q ? ws_decode(c->query, q + 1, target_len - raw_path_len - 1) : 0;
}

// A POST body into the directory open on dir_fd: 0, -1 (no answer), -2 (400) or
// -3 (507).
int service_request(ws_conn* c, int dir_fd)
{
	bs_open(c);
	return c->content_type == 1 ? ws_read_multipart(c, dir_fd, c->real) : ws_read_form(c, dir_fd, c->real);
}

// The file or directory page the request names, after any POST body.
bool return_resource(ws_conn* c)
{
	size_t root_len = strcmp(c->site->root, "/") ? c->site->root_len : 0;
	if (!path_allowed(c->path, c->path_len) || root_len + c->path_len >= PATH_MAX) {
		send_error(c, 404);
		return true;
	}
	char joined[PATH_MAX];
	memcpy(joined, c->site->root, root_len);
	memcpy(joined + root_len, c->path, c->path_len + 1);
	if (!realpath(joined, c->real)) {
		send_error(c, errno == EACCES ? 401 : 404);
		return true;
	}
	if (!ws_real_inside(c->site, c->real)) {
		send_error(c, 404);
		return true;
	}
	int fd = open(c->real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		send_error(c, errno == EACCES ? 401 : 404);
		return true;
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
		close(fd);
		send_error(c, 404);
		return true;
	}
	if (S_ISREG(st.st_mode)) {
		send_file(c, fd, &st);
		if (close(fd) != 0) olog_message("ERROR in closing resource\n");
		return true;
	}

	if (c->path[c->path_len - 1] != '/') c->add_slash = c->need_base = true;
	if (c->method == M_POST && c->content_length > 0) {
		int r = service_request(c, fd);
		if (r == -1) {
			close(fd);
			return false;
		}
		if (r == -2) {
			close(fd);
			send_error(c, 400);
			return true;
		}
		if (r == -3) {
			// A file that could not be stored (the disk is full) must not pass
			// for an upload that worked.
			close(fd);
			send_error(c, 507);
			return true;
		}
	}
	send_header(c, 200, true, 0);
	if (c->method != M_HEAD) {
		if (c->method == M_GET && c->has_query && c->query_len > 1 && c->query[0] == 'r' &&
			ws_name_allowed(c->query + 1, c->query_len - 1)) {
			send_remove_question(c, c->query + 1, c->query_len - 1);
		} else {
			send_dir_page(c, fd);
		}
	}
	if (close(fd) != 0) olog_message("ERROR in closing resource (dir)\n");
	return true;
}

// Answers a request whose head was read. Returns false when nothing was sent.
// A browser names the server it means in Host; a page of another site whose
// name was made to lead here (DNS rebinding) names that site. Only the address
// the peer connected to, or the machine's own name for itself, is taken.
bool host_is_ours(const ws_conn* c)
{
	if (!c->has_host) return true;   // a plain client: no browser page behind it
	if (c->host_bad) return false;
	if (strcasecmp(c->host, "localhost") == 0) return true;
	sockaddr_in local = {};
	socklen_t len = sizeof(local);
	in_addr given;
	return getsockname(c->fd, (sockaddr*)&local, &len) == 0 && local.sin_family == AF_INET &&
		inet_pton(AF_INET, c->host, &given) == 1 && given.s_addr == local.sin_addr.s_addr;
}

bool answer(ws_conn* c)
{
	const webserver_limits& lim = c->site->limits;
	parse_HTTP_header(c);
	if (!host_is_ours(c)) {
		if (c->method == M_OTHER) c->method = M_GET;
		send_error(c, 403);
		return true;
	}
	// The token is the first segment.
	const char* p = c->path;
	size_t seg_len = 0;
	if (c->path_len > 0 && p[0] == '/') {
		const char* slash = (const char*)memchr(p + 1, '/', c->path_len - 1);
		seg_len = slash ? (size_t)(slash - (p + 1)) : c->path_len - 1;
	}
	if (c->path_len == 0 || p[0] != '/' || !token_matches(c->site->token, p + 1, seg_len)) {
		if (c->method == M_OTHER) c->method = M_GET;
		send_error(c, 401);
		return true;
	}
	c->token_shown = true;
	size_t below = 1 + seg_len;
	memmove(c->path, c->path + below, c->path_len - below);
	c->path_len -= below;
	if (c->path_len == 0) {
		// "/<token>": the root asked for without its '/'.
		c->path[c->path_len++] = '/';
		c->need_base = true;
	}
	c->path[c->path_len] = 0;

	report_request(c);
	if (c->method == M_OTHER) {
		c->method = M_GET;
		send_error(c, 501);
		return true;
	}
	if (c->method == M_POST) {
		if (c->content_length < 0 || c->content_length_bad) {
			send_error(c, 400);
			return true;
		}
		if (c->content_length > lim.body_max || (c->content_type == 2 && c->content_length > lim.form_max)) {
			send_error(c, 413);
			return true;
		}
		if (c->content_length > 0 && (c->content_type == 0 || c->content_type == 3 || c->boundary_bad)) {
			send_error(c, 400);
			return true;
		}
	}

	return return_resource(c);
}

// Reads the head: 1 with a request line, 0 when there is nothing to answer (the
// peer sent nothing, stalled or failed), -2 when the head breaks a limit.
int get_request(ws_conn* c)
{
	// A peer gets a short time for the request line; only one that shows the
	// token there gets the rest of the head's time. Idle or unknown peers so
	// hold a connection of the server only briefly.
	int64_t start = ws_now_ms();
	const webserver_limits& l = c->site->limits;
	int64_t deadline = start + (l.token_timeout_ms < l.head_timeout_ms ? l.token_timeout_ms : l.head_timeout_ms);
	int lines = 0;
	for (;;) {
		size_t len = 0;
		int r = read_line(c, deadline, &len);
		if (r == -1) return 0;
		if (r == -2 || (len > 0 && lines == l.head_lines_max)) return -2;
		if (len == 0) {
			c->request_deadline = ws_now_ms() + l.request_timeout_ms;
			return lines > 0 ? 1 : 0;
		}
		if (lines == 0) {
			memcpy(c->target, c->line, len + 1);
			if (ws_target_has_token(c->target, c->site->token)) deadline = start + l.head_timeout_ms;
		} else {
			parse_header_line(c);
		}
		lines++;
	}
}

// After an answer the peer may still be sending (a body not read, a refused
// upload); closing with unread bytes would reset the connection and lose the
// answer. Read and drop what comes until the peer closes, bounded in time: the
// user's own browser (the token shown) gets the time of a read, anyone else a
// second, so that refused peers cannot hold a connection of the server.
void drain_after_answer(ws_conn* c)
{
	if (c->write_failed) return;
	shutdown(c->fd, SHUT_WR);
	int64_t quiet = c->site->limits.io_timeout_ms < 1000 ? c->site->limits.io_timeout_ms : 1000;
	int64_t end = ws_now_ms() + (c->token_shown ? c->site->limits.io_timeout_ms : quiet);
	for (;;) {
		int64_t now = ws_now_ms();
		if (now >= end) return;
		long r = ws_read_some(c, c->body_buf, sizeof(c->body_buf), now + quiet < end ? now + quiet : end);
		if (r <= 0) return;
	}
}
}

int64_t ws_now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int ws_wait(ws_conn* c, short events, int64_t deadline)
{
	for (;;) {
		int64_t left = deadline - ws_now_ms();
		if (left <= 0) return 0;
		pollfd p[2] = { { c->fd, events, 0 }, { c->site->wake_fd, POLLIN, 0 } };
		int r = poll(p, c->site->wake_fd >= 0 ? 2 : 1, left > 1000000 ? 1000000 : (int)left);
		if (r < 0) {
			if (errno == EINTR) continue;
			webserver_set_status(WS_STATUS_SELECT_HEAD);
			return -1;
		}
		if (r == 0) continue;
		if (c->site->wake_fd >= 0 && p[1].revents) return -1;
		if (p[0].revents) return 1;
	}
}

long ws_read_some(ws_conn* c, void* buf, size_t n, int64_t deadline)
{
	if (c->pre_pos < c->pre_len && n > 0) {
		size_t k = c->pre_len - c->pre_pos < n ? c->pre_len - c->pre_pos : n;
		memcpy(buf, c->pre + c->pre_pos, k);
		c->pre_pos += k;
		return (long)k;
	}
	for (;;) {
		ssize_t r = recv(c->fd, buf, n, 0);
		if (r >= 0) return (long)r;
		if (errno == EINTR) continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK) {
			if (errno != ECONNRESET) webserver_set_status(WS_STATUS_READ_FAILED);
			return -1;
		}
		if (ws_wait(c, POLLIN, deadline) <= 0) return -1;
	}
}

int write_line(ws_conn* c, const void* data, size_t n)
{
	if (c->write_failed) return -1;
	const char* p = (const char*)data;
	while (n) {
		ssize_t r = send(c->fd, p, n, MSG_NOSIGNAL);
		if (r > 0) {
			p += r;
			n -= (size_t)r;
			continue;
		}
		if (r < 0 && errno == EINTR) continue;
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
			ws_wait(c, POLLOUT, ws_now_ms() + c->site->limits.io_timeout_ms) > 0)
			continue;
		c->write_failed = true;
		webserver_set_status(WS_STATUS_WRITE_FAILED);
		olog_message("%s\n", WS_STATUS_WRITE_FAILED);
		return -1;
	}
	return 0;
}

bool ws_name_hidden(const char* name, size_t len)
{
	if (len == 0) return false;
	if (name[0] == '.') return true;
	// Without case: on a disk that ignores it, KALDER_CONFIG.TXT is the same file.
	return (len == 17 && (strncasecmp(name, "kalder_config.txt", 17) == 0 || strncasecmp(name, "kalder_config.ini", 17) == 0));
}

bool ws_name_allowed(const char* name, size_t len)
{
	if (len == 0 || len > 255 || ws_name_hidden(name, len)) return false;
	for (size_t i = 0; i < len; i++)
		if ((uint8_t)name[i] < 0x20 || name[i] == 0x7f || name[i] == '/') return false;
	return true;
}

bool ws_real_inside(const webserver_site* site, const char* real)
{
	const char* below;
	if (strcmp(site->root, "/") == 0) {
		below = real;
	} else {
		if (strncmp(real, site->root, site->root_len) != 0) return false;
		below = real + site->root_len;
		if (*below != 0 && *below != '/') return false;
	}
	return path_allowed(below, strlen(below));
}

size_t ws_decode(char* dest, const char* src, size_t len)
{
	auto hex = [](char ch) -> int {
		if (ch >= '0' && ch <= '9') return ch - '0';
		if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
		if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
		return -1;
	};
	size_t n = 0;
	for (size_t i = 0; i < len; i++) {
		char ch = src[i];
		if (ch == '+') {
			ch = ' ';
		} else if (ch == '%' && i + 2 < len) {
			int hi = hex(src[i + 1]);
			int lo = hex(src[i + 2]);
			if (hi >= 0 && lo >= 0) {
				ch = (char)(hi * 16 + lo);
				i += 2;
			}
		}
		dest[n++] = ch;
	}
	dest[n] = 0;
	return n;
}

bool ws_target_has_token(const char* line, const char* token)
{
	const char* sp = strchr(line, ' ');
	if (!sp || sp[1] != '/') return false;
	size_t n = strlen(token);
	const char* p = sp + 2;
	if (strncmp(p, token, n) != 0) return false;
	char after = p[n];
	return after == 0 || after == '/' || after == '?' || after == ' ';
}

void webserver_serve_connection(int fd, const webserver_site* site, const char* pre, size_t pre_len)
{
	ws_conn* c = (ws_conn*)omem_znew(sizeof(ws_conn), "webserver_serve_connection");
	if (!c) return;
	c->fd = fd;
	c->site = site;
	c->pre = pre;
	c->pre_len = pre ? pre_len : 0;
	c->content_length = -1;
	bool answered = false;
	int r = get_request(c);
	if (r == -2) {
		send_error(c, 400);
		answered = true;
	} else if (r == 1) {
		answered = answer(c);
	}
	out_flush(c);
	if (answered) drain_after_answer(c);
	omem_free(c);
}

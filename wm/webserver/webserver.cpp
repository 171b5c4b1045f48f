// The web server's life: the listening socket, the token, the server thread that
// takes connections and hands them to a few workers, and the stop.
//
// The main thread starts and stops; the server thread touches only the site
// record (fixed before it starts), the status text, the flags, the connections
// waiting for a worker and the workers' records. A stop writes to a wake-up pipe
// that every wait polls, and shuts the connections in service down, so every
// thread ends at once whatever it was waiting for.
//
// No peer may hold the server: the server thread itself reads each new
// connection's request line, many at once, and only then gives it a worker.
// Peers without the token share a small number of workers, and uploads may
// take only some of them, so the user's own downloads always find one free.
#include "wm/webserver/webserver.h"
#include "wm/webserver/webserver_conn.h"
#include "base/olog.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int webserver_port = 8080;

const char WS_STATUS_STARTING[] = "Starting webserver ...";
const char WS_STATUS_WORKING[] = "Working ...";
const char WS_STATUS_WRITE_FAILED[] = "ERROR in write_line()";
const char WS_STATUS_READ_FAILED[] = "ERROR in read_line()";
const char WS_STATUS_SELECT_HEAD[] = "ERROR: select() failed in get_request()";
const char WS_STATUS_RESOURCE[] = "ERROR in return_resource()";

namespace {
const char STATUS_NO_SOCKET[] = "ERROR: Couldn't create listening socket";
const char STATUS_SETSOCKOPT[] = "ERROR in setcoskopt()";
const char STATUS_NO_BIND[] = "ERROR: Couldn't bind listening socket";
const char STATUS_LISTEN[] = "ERROR in listen()";
const char STATUS_SELECT[] = "ERROR in select()";
const char STATUS_ACCEPT[] = "ERROR in accept()";
const char STATUS_CLOSE_LISTENER[] = "ERROR in closing listener socket";
const char STATUS_THREAD[] = "ERROR: (webserver init) pthread_create failed";
const char STATUS_BAD_START[] = "ERROR: the server cannot start with these settings";

// Letters and digits that cannot be taken for one another when read off a
// screen: no i, l, o, 0, 1. 31 symbols, 4.95 bits each.
const char TOKEN_ALPHABET[] = "abcdefghjkmnpqrstuvwxyz23456789";
const int TOKEN_LENGTH = 14;   // 69 bits
// Connections served at once, and how many of them uploads and peers without
// the token may take.
const int WS_WORKERS = 8;
const int WS_UPLOADS_MAX = 4;
const int WS_STRANGERS_MAX = 2;
// Connections whose request line is being read or that wait for a worker.
const int WS_WAITING_MAX = 64;
// Connections beyond those places wait in the kernel's queue, in the order they
// came, with what they send; a crowd cannot jump that queue (the kernel clamps
// the number to its own limit).
const int WS_BACKLOG = 4096;
// A new connection keeps its place this long however many others wait (or its
// whole time for the request line when that is shorter): a browser sends its
// line at once, and silent peers must not push it out before it arrives.
const int64_t WS_LINE_GRACE_MS = 250;

// What a connection is, once its request line has arrived.
enum ws_kind
{
	KIND_UNREAD,     // the request line has not arrived yet
	KIND_OWNER,      // shows the token
	KIND_UPLOAD,     // shows the token and posts a body
	KIND_STRANGER,   // anything else: gets its error page from a worker
	KIND_GONE,       // closed before sending anything: no answer
};

struct server_state
{
	webserver_site site;
	othread thread;
	bool thread_alive;   // created and not yet joined
	int listen_fd = -1;
	int wake[2] = { -1, -1 };
	int port;
	std::atomic<const char*> status { "" };
	std::atomic<int> stop_requested;
	std::atomic<int> finished;
	// Guards the workers' descriptors against the stop shutting down one that
	// was already closed and reused.
	std::mutex conn_lock;
	struct worker
	{
		othread thread;
		std::atomic<int> busy;   // serving; the record is the worker's own
		int fd = -1;             // under conn_lock
		int kind;                // ws_kind, set before the worker starts
		char pre[WEBSERVER_LINE_CAP + 2];   // the head's bytes already read
		size_t pre_len;
	} workers[WS_WORKERS];
	// Server thread only, in the order of arrival.
	struct waiting_conn
	{
		int fd;
		int64_t since;   // ws_now_ms() at accept
		uint64_t pass;   // the server thread's pass that accepted it
		int kind;
		char head[WEBSERVER_LINE_CAP + 2];
		size_t len;
	} waiting[WS_WAITING_MAX];
	int waiting_n;
	uint64_t pass;   // turns of the server thread's loop
	int64_t grace_ms;
};
server_state g;

void worker_proc(void* data)
{
	server_state::worker* w = (server_state::worker*)data;
	int fd;
	{
		std::lock_guard<std::mutex> lock(g.conn_lock);
		fd = w->fd;
	}
	webserver_serve_connection(fd, &g.site, w->pre, w->pre_len);
	{
		std::lock_guard<std::mutex> lock(g.conn_lock);
		w->fd = -1;
	}
	shutdown(fd, SHUT_RDWR);
	close(fd);
	w->busy.store(0);
}

// A worker free for a new connection (its last thread joined), or null.
server_state::worker* free_worker()
{
	for (server_state::worker& w : g.workers) {
		if (w.busy.load()) continue;
		if (!othread_is_empty(&w.thread)) othread_destroy(&w.thread, OTIMEOUT_INFINITE);
		othread_clear(&w.thread);
		return &w;
	}
	return nullptr;
}

void join_workers()
{
	for (server_state::worker& w : g.workers) {
		if (othread_is_empty(&w.thread)) continue;
		othread_destroy(&w.thread, OTIMEOUT_INFINITE);
		othread_clear(&w.thread);
	}
}

void close_wake_pipe()
{
	for (int& fd : g.wake) {
		if (fd >= 0) close(fd);
		fd = -1;
	}
}

// Joins an earlier thread that has ended; false while it still lives.
bool reap_thread()
{
	if (!g.thread_alive) return true;
	if (!g.finished.load()) return false;
	othread_destroy(&g.thread, OTIMEOUT_INFINITE);
	g.thread_alive = false;
	close_wake_pipe();
	return true;
}

bool make_token(char* token)
{
	int n = 0;
	while (n < TOKEN_LENGTH) {
		uint8_t bytes[32];
		if (getrandom(bytes, sizeof(bytes), 0) != (ssize_t)sizeof(bytes)) return false;
		// 248 = 8 x 31: the bytes above would favour the first symbols.
		for (size_t i = 0; i < sizeof(bytes) && n < TOKEN_LENGTH; i++)
			if (bytes[i] < 248) token[n++] = TOKEN_ALPHABET[bytes[i] % 31];
	}
	token[n] = 0;
	return true;
}

bool token_valid(const char* token)
{
	size_t n = strlen(token);
	if (n == 0 || n > WEBSERVER_TOKEN_MAX) return false;
	for (size_t i = 0; i < n; i++) {
		char ch = token[i];
		bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
			ch == '_' || ch == '~';
		if (!ok) return false;
	}
	return true;
}

// Uploads whose server died before they ended: ".kalder-upload-" and eight hex
// digits, plain files only.
void remove_stale_uploads(const char* root)
{
	DIR* d = opendir(root);
	if (!d) return;
	int dfd = dirfd(d);
	while (dirent* e = readdir(d)) {
		const char* n = e->d_name;
		if (strlen(n) != 23 || strncmp(n, ".kalder-upload-", 15) != 0 || strspn(n + 15, "0123456789abcdef") != 8) continue;
		struct stat st;
		if (fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) unlinkat(dfd, n, 0);
	}
	closedir(d);
}

int fail_start(const char* status)
{
	webserver_set_status(status);
	olog_message("%s\n", status);
	if (g.listen_fd >= 0) close(g.listen_fd);
	g.listen_fd = -1;
	close_wake_pipe();
	return -1;
}

// Reads what a waiting connection has sent, up to one request line, and tells
// what it is once the line is complete (or can never be).
void read_request_line(server_state::waiting_conn& w, bool hung_up)
{
	size_t cap = (size_t)g.site.limits.line_max + 2;
	while (w.len < cap) {
		ssize_t r = recv(w.fd, w.head + w.len, cap - w.len, MSG_DONTWAIT);
		if (r > 0) {
			w.len += (size_t)r;
			if (memchr(w.head, '\n', w.len)) break;
			continue;
		}
		if (r < 0 && errno == EINTR) continue;
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hung_up) return;
		// The peer has closed (or failed): what it sent is all there is.
		if (w.len == 0) {
			w.kind = KIND_GONE;
			return;
		}
		break;
	}
	char line[WEBSERVER_LINE_CAP + 3];
	const char* nl = (const char*)memchr(w.head, '\n', w.len);
	size_t n = nl ? (size_t)(nl - w.head) : w.len;
	memcpy(line, w.head, n);
	line[n] = 0;
	if (nl && ws_target_has_token(line, g.site.token))
		w.kind = strncmp(line, "POST ", 5) == 0 ? KIND_UPLOAD : KIND_OWNER;
	else
		w.kind = KIND_STRANGER;
}

// Takes connection i off the waiting list; its descriptor stays open.
void take_waiting(int i)
{
	g.waiting_n--;
	memmove(&g.waiting[i], &g.waiting[i + 1], sizeof(g.waiting[0]) * (size_t)(g.waiting_n - i));
}

void drop_waiting(int i)
{
	close(g.waiting[i].fd);
	take_waiting(i);
}

int workers_of_kind(int kind)
{
	int n = 0;
	for (server_state::worker& w : g.workers)
		if (w.busy.load() && w.kind == kind) n++;
	return n;
}

// Gives waiting connections whose line is read a worker, oldest first, within
// each kind's share. True when one still waits for a worker.
bool hand_out()
{
	bool left = false;
	for (int i = 0; i < g.waiting_n;) {
		server_state::waiting_conn& q = g.waiting[i];
		if (q.kind == KIND_UNREAD) {
			i++;
			continue;
		}
		if (q.kind == KIND_GONE) {
			drop_waiting(i);
			continue;
		}
		int share = q.kind == KIND_UPLOAD ? WS_UPLOADS_MAX : q.kind == KIND_STRANGER ? WS_STRANGERS_MAX : WS_WORKERS;
		server_state::worker* w = workers_of_kind(q.kind) < share ? free_worker() : nullptr;
		if (!w) {
			left = true;
			i++;
			continue;
		}
		memcpy(w->pre, q.head, q.len);
		w->pre_len = q.len;
		w->kind = q.kind;
		{
			std::lock_guard<std::mutex> lock(g.conn_lock);
			w->fd = q.fd;
		}
		take_waiting(i);
		w->busy.store(1);
		if (othread_create(&w->thread, worker_proc, w, 0) != 0) {
			othread_clear(&w->thread);
			worker_proc(w);
		}
	}
	return left;
}

// Whether a waiting connection may go to make room for a new one: it does not
// show the token, was accepted in an earlier pass and, while unread, has had
// its grace.
bool may_go(const server_state::waiting_conn& q, int64_t now)
{
	if (q.pass == g.pass || q.kind == KIND_OWNER || q.kind == KIND_UPLOAD) return false;
	return q.kind != KIND_UNREAD || now - q.since >= g.grace_ms;
}

// The waiting connection that goes to make room for a new one, the oldest that
// may; -1 when none may. An unread one is read first: what its socket already
// holds may be the user's request line, which keeps it.
int victim(int64_t now)
{
	for (int i = 0; i < g.waiting_n; i++) {
		server_state::waiting_conn& q = g.waiting[i];
		if (!may_go(q, now)) continue;
		if (q.kind == KIND_UNREAD) read_request_line(q, false);
		if (may_go(q, now)) return i;
	}
	return -1;
}

// Accepts from the listener as many connections as there are places, free or
// made free; the rest stay in the backlog. False when the server must end.
bool accept_all(const char** end)
{
	const int64_t now = ws_now_ms();
	for (;;) {
		int gone = -1;
		if (g.waiting_n >= WS_WAITING_MAX && (gone = victim(now)) < 0) return true;
		int fd = accept4(g.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd >= 0) {
			// Only now: with nothing to accept, the one that would go stays.
			if (gone >= 0) drop_waiting(gone);
			server_state::waiting_conn& q = g.waiting[g.waiting_n++];
			q.fd = fd;
			q.since = ws_now_ms();
			q.pass = g.pass;
			q.kind = KIND_UNREAD;
			q.len = 0;
			continue;
		}
		// A peer that left before its connection was taken, or no descriptor
		// free for a moment, must not end the server.
		if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
		if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
			errno == ENOMEM)
			return true;
		*end = STATUS_ACCEPT;
		return false;
	}
	return true;
}

void webserver_thread(void*)
{
	const char* end = nullptr;
	const webserver_limits& l = g.site.limits;
	// A peer gets a short time for its request line, as a worker would give it.
	const int64_t line_ms = l.token_timeout_ms < l.head_timeout_ms ? l.token_timeout_ms : l.head_timeout_ms;
	pollfd p[2 + WS_WAITING_MAX];
	g.grace_ms = WS_LINE_GRACE_MS < line_ms ? WS_LINE_GRACE_MS : line_ms;
	while (!g.stop_requested.load()) {
		g.pass++;
		webserver_set_status(WS_STATUS_WORKING);
		bool blocked = hand_out();
		int64_t now = ws_now_ms();
		int wait_ms = blocked ? 20 : 1000;
		bool full = g.waiting_n >= WS_WAITING_MAX;
		p[1] = { g.wake[0], POLLIN, 0 };
		int n = 2;
		for (int i = 0; i < g.waiting_n; i++) {
			server_state::waiting_conn& q = g.waiting[i];
			if (q.kind != KIND_UNREAD) continue;
			// An unread connection past its time is closed without an answer,
			// as a worker waiting for its head would close it; unless its line
			// came since the last look.
			int64_t left = q.since + line_ms - now;
			if (left <= 0) {
				read_request_line(q, false);
				if (q.kind == KIND_UNREAD) drop_waiting(i--);
				continue;
			}
			if (left < wait_ms) wait_ms = (int)left;
			// A full list makes room when the first grace ends.
			int64_t grace_left = q.since + g.grace_ms - now;
			if (full && grace_left > 0 && grace_left < wait_ms) wait_ms = (int)grace_left;
			p[n++] = { q.fd, (short)(POLLIN | POLLRDHUP), 0 };
		}
		// A stranger waiting for its share of the workers has the same time.
		for (int i = 0; i < g.waiting_n; i++)
			if (g.waiting[i].kind == KIND_STRANGER && g.waiting[i].since + line_ms <= now) drop_waiting(i--);
		// With no place for a new connection the listener is left to its
		// backlog; polling it would only spin.
		bool room = g.waiting_n < WS_WAITING_MAX;
		for (int i = 0; !room && i < g.waiting_n; i++) room = may_go(g.waiting[i], now);
		p[0] = { g.listen_fd, (short)(room ? POLLIN : 0), 0 };
		int r = poll(p, (nfds_t)n, wait_ms);
		if (r < 0) {
			if (errno == EINTR) continue;
			end = STATUS_SELECT;
			break;
		}
		if (p[1].revents) continue;
		for (int k = 2; k < n; k++) {
			if (!p[k].revents) continue;
			for (int i = 0; i < g.waiting_n; i++)
				if (g.waiting[i].fd == p[k].fd) {
					read_request_line(g.waiting[i], (p[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
					break;
				}
		}
		if (p[0].revents && !accept_all(&end)) break;
	}
	while (g.waiting_n > 0) drop_waiting(g.waiting_n - 1);
	// The stop has cut every connection; the workers end promptly.
	join_workers();
	if (end) {
		webserver_set_status(end);
		olog_message("%s\n", end);
	}
	shutdown(g.listen_fd, SHUT_RDWR);
	if (close(g.listen_fd) != 0) {
		webserver_set_status(STATUS_CLOSE_LISTENER);
		olog_message("%s\n", STATUS_CLOSE_LISTENER);
	}
	g.listen_fd = -1;
	g.finished.store(1);
}
}

void webserver_set_status(const char* text)
{
	g.status.store(text);
}

void webserver_fill_limits(webserver_limits* out, const webserver_limits* in)
{
	webserver_limits l = in ? *in : webserver_limits {};
	auto pick = [](int64_t v, int64_t def, int64_t lo, int64_t hi) {
		if (v <= 0) return def;
		return v < lo ? lo : v > hi ? hi : v;
	};
	out->line_max = (int32_t)pick(l.line_max, 2046, 64, WEBSERVER_LINE_CAP);
	out->head_lines_max = (int32_t)pick(l.head_lines_max, 64, 2, 1024);
	out->head_timeout_ms = (int32_t)pick(l.head_timeout_ms, 10000, 1, 3600000);
	out->io_timeout_ms = (int32_t)pick(l.io_timeout_ms, 10000, 1, 3600000);
	out->body_max = pick(l.body_max, (int64_t)4 << 30, 1, (int64_t)4 << 30);
	out->boundary_max = (int32_t)pick(l.boundary_max, 70, 1, 70);
	out->form_max = (int32_t)pick(l.form_max, 4096, 1, WEBSERVER_LINE_CAP);
	out->token_timeout_ms = (int32_t)pick(l.token_timeout_ms, 2000, 1, 3600000);
	out->request_timeout_ms = (int32_t)pick(l.request_timeout_ms, 900000, 1, 86400000);
}

int webserver_start(const char* root, const char* bind_address, int port, const char* token,
	const webserver_limits* limits)
{
	// A thread of an earlier start still alive holds the port, the site and the
	// descriptors: fail as a bind would, touching none of them.
	if (!reap_thread()) {
		webserver_set_status(STATUS_NO_BIND);
		olog_message("%s\n", STATUS_NO_BIND);
		return -1;
	}
	webserver_site& s = g.site;
	char real[PATH_MAX];
	struct stat st;
	if (!root || !realpath(root, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode) || port < 0 || port > 65535 ||
		(token && !token_valid(token)))
		return fail_start(STATUS_BAD_START);
	if (token) snprintf(s.token, sizeof(s.token), "%s", token);
	else if (!make_token(s.token)) return fail_start(STATUS_BAD_START);
	snprintf(s.root, sizeof(s.root), "%s", real);
	s.root_len = strlen(s.root);
	remove_stale_uploads(s.root);
	webserver_fill_limits(&s.limits, limits);
	s.russian = locale_lang_is_russian();
	s.report = 1;
	webserver_set_status(WS_STATUS_STARTING);

	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port);
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	if (bind_address && bind_address[0] && inet_pton(AF_INET, bind_address, &addr.sin_addr) != 1)
		return fail_start(STATUS_BAD_START);
	g.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (g.listen_fd < 0) return fail_start(STATUS_NO_SOCKET);
	int one = 1;
	if (setsockopt(g.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
		return fail_start(STATUS_SETSOCKOPT);
	if (bind(g.listen_fd, (sockaddr*)&addr, sizeof(addr)) != 0) {
		olog_message("%s %s\n", STATUS_NO_BIND, strerror(errno));
		return fail_start(STATUS_NO_BIND);
	}
	if (listen(g.listen_fd, WS_BACKLOG) != 0) return fail_start(STATUS_LISTEN);
	socklen_t len = sizeof(addr);
	if (getsockname(g.listen_fd, (sockaddr*)&addr, &len) != 0) return fail_start(STATUS_LISTEN);
	g.port = ntohs(addr.sin_port);
	if (pipe2(g.wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail_start(STATUS_THREAD);
	s.wake_fd = g.wake[0];

	g.stop_requested.store(0);
	g.finished.store(0);
	g.waiting_n = 0;
	othread_clear(&g.thread);
	if (othread_create(&g.thread, webserver_thread, nullptr, 0) != 0) return fail_start(STATUS_THREAD);
	g.thread_alive = true;
	return 0;
}

void webserver_stop()
{
	if (!g.thread_alive) return;
	g.stop_requested.store(1);
	ssize_t unused = write(g.wake[1], "x", 1);
	(void)unused;
	{
		std::lock_guard<std::mutex> lock(g.conn_lock);
		for (server_state::worker& w : g.workers)
			if (w.fd >= 0) shutdown(w.fd, SHUT_RDWR);
	}
	for (int i = 0; i < 250 && !g.finished.load(); i++) otime_sleep(20);
	if (!reap_thread()) olog_message("webserver: the server thread has not ended yet\n");
}

const char* webserver_get_status()
{
	const char* s = g.status.load();
	if (g.site.russian) {
		if (s == WS_STATUS_STARTING) return "Запуск вебсервера ...";
		if (s == WS_STATUS_WORKING) return "Активен ...";
	}
	return s;
}

int webserver_get_port()
{
	return g.port;
}

const char* webserver_get_token()
{
	return g.site.token;
}

int webserver_is_running()
{
	return g.thread_alive && !g.finished.load();
}

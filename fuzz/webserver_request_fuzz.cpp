// The web server's connection code on arbitrary requests (head, query, forms,
// multipart bodies), fed through a socket pair into the handler of one
// connection. Nothing may crash, hang, leak or overflow, and nothing outside the
// small document root may be touched: the tree beside it is checked after every
// input. The root is made afresh for each input, so inputs stay independent.
#include "fuzz_common.h"
#include "base/ofs_ops.h"
#include "wm/webserver/webserver_conn.h"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
webserver_site g_site;
std::string g_base;   // holds root/ and outside/

void put_file(const std::string& path, const char* text)
{
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return;
	fputs(text, f);
	fclose(f);
}

bool setup()
{
	const char* tmp = getenv("TMPDIR");
	std::string base = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/webserver_fuzz";
	mkdir(base.c_str(), 0700);
	char real[PATH_MAX];
	if (!realpath(base.c_str(), real)) return false;
	g_base = real;
	mkdir((g_base + "/outside").c_str(), 0700);
	put_file(g_base + "/outside/s", "outside\n");
	snprintf(g_site.root, sizeof(g_site.root), "%s/root", g_base.c_str());
	g_site.root_len = strlen(g_site.root);
	snprintf(g_site.token, sizeof(g_site.token), "t");
	webserver_limits lim = {};
	lim.head_timeout_ms = 20;
	lim.io_timeout_ms = 20;
	lim.body_max = 1 << 20;
	webserver_fill_limits(&g_site.limits, &lim);
	g_site.wake_fd = -1;
	g_site.report = 0;
	return true;
}

void make_root()
{
	ofs_remove_tree_at(AT_FDCWD, g_site.root);
	std::string r = g_site.root;
	mkdir(r.c_str(), 0700);
	mkdir((r + "/sub").c_str(), 0700);
	put_file(r + "/a b.txt", "text\r\n");
	put_file(r + "/x.htm", "<p>x</p>");
	put_file(r + "/.h", "hidden");
	put_file(r + "/sub/keep", "kept");
	if (symlink("../outside", (r + "/out").c_str()) != 0) {
	}
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static bool ready = setup();
	if (!ready) return 0;
	make_root();
	// All of it fits the socket's buffer, so the peer side never waits.
	if (size > 65536) size = 65536;
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return 0;
	int buf = 1 << 20;
	setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
	setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
	size_t sent = 0;
	while (sent < size) {
		ssize_t n = write(sv[0], data + sent, size - sent);
		if (n <= 0) break;
		sent += (size_t)n;
	}
	shutdown(sv[0], SHUT_WR);
	webserver_serve_connection(sv[1], &g_site);
	close(sv[0]);
	close(sv[1]);
	struct stat st;
	if (stat((g_base + "/outside/s").c_str(), &st) != 0 || st.st_size != 8) abort();
	if (access((g_base + "/outside").c_str(), F_OK) != 0) abort();
	return 0;
}

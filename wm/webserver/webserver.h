// The file-exchange web server: a small HTTP/1.0 server that lets a browser in
// the local network list, download, upload, remove and create files and folders
// below one document root. One server per process; a thread of its own takes
// connections and a few workers serve them side by side.
//
// Every address starts with the server's token as its first path segment
// ("/<token>/sub/file"); a request without it gets the 401 page and nothing
// else. The token is never logged or printed. Nothing outside the root is ever
// listed, served, written or removed: paths are decoded once, resolved and kept
// inside the root's real path; names beginning with '.' and the configuration
// files are invisible. GET and HEAD change nothing; uploads, new folders and
// removals are POST forms.
#pragma once
#include <cstdint>

// The port the server window listens on; tests set 0 (any free port).
extern int webserver_port;

// Bounds on what one peer may make the server do. A field of 0 (or below) takes
// the default named after it.
struct webserver_limits
{
	int32_t line_max;          // bytes of one head or part-head line: 2046; longer gets 400
	int32_t head_lines_max;    // lines of a request head: 64; more gets 400
	int32_t head_timeout_ms;   // the whole head must arrive within: 10000
	int32_t io_timeout_ms;     // a body read or a send without progress fails after: 10000
	int64_t body_max;          // bytes of a POST body (Content-Length): 4 GiB; more gets 413
	int32_t boundary_max;      // bytes of a multipart boundary: 70
	int32_t form_max;          // bytes of an urlencoded form body: 4096; more gets 413
	int32_t token_timeout_ms;  // the request line (with the token) must arrive within: 2000
	int32_t request_timeout_ms;   // a request with the token must end within: 900000 (15 minutes)
};

// Starts the server on `root` (any directory; its real path becomes the
// document root), listening on the IPv4 address `bind_address` (null or "":
// every local address) and `port` (0: any free port, see webserver_get_port).
// `token` null makes a new random one (lower case letters and digits without
// look-alikes, more than 60 bits); a given token must be 1..64 bytes of
// [A-Za-z0-9_~-]. `limits` null: all defaults. Page texts are Russian when the
// language (get_locale_lang) contains "ru_". 0, or -1 with the status telling
// why (also when a server thread of an earlier start is still alive).
int webserver_start(const char* root, const char* bind_address, int port, const char* token,
	const webserver_limits* limits);
// Asks the server to stop, wakes its thread wherever it waits and cuts the
// connection in service; returns once the thread has closed the listener and
// ended (at most 5 s; a thread stuck longer, say in a disk write, is left to end
// by itself and makes the next start fail until it has). Harmless when stopped.
void webserver_stop();

// The current status or error text (a constant text, in the language chosen at
// the last start; "" before the first start).
const char* webserver_get_status();
// The port the server listens on (read back when started with 0); 0 before the
// first start.
int webserver_get_port();
// The token of the last start, for the address shown to the user ("" before the
// first start). Valid until the next start.
const char* webserver_get_token();
// 1 while the server thread runs, else 0.
int webserver_is_running();

struct wm_event;
struct window_manager;
// Opens the server window (a child of the root window) unless it is open: it
// starts the server on every local IPv4 address at webserver_port with a new
// token and the working directory ("1:/") as the root, and shows the address
// to enter in a browser and the server's status. Closing the window stops the
// server.
void webserver_open(window_manager* wm);
// The server window's handler.
int webserver_handler(wm_event* evt, window_manager* wm);
// How the window learns the host's addresses (onet_get_host_info's form);
// tests put fixed addresses here.
extern int (*webserver_host_info)(void* unused, char** main_addr, char** all_addrs);
// The texts the open server window draws, in order, one per line (made by the
// same code its drawing uses); "" when no server window is open.
const char* webserver_window_drawn_text();

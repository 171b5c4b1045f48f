// The web server's connection code, shared by the server thread, the upload
// reader and the fuzz target: what a connection knows of its server, and the
// record of the connection in service.
#pragma once
#include "wm/webserver/webserver.h"
#include <climits>
#include <cstddef>
#include <cstdint>

#define WEBSERVER_TOKEN_MAX 64
#define WEBSERVER_LINE_CAP 8192   // the largest settable line_max

// Fixed before the server thread starts; read only while it runs.
struct webserver_site
{
	char root[PATH_MAX];   // real path of the document root, no trailing '/' unless it is "/"
	size_t root_len;
	char token[WEBSERVER_TOKEN_MAX + 1];
	webserver_limits limits;   // every field set
	int wake_fd;   // becomes readable when the server must stop; -1: none
	uint8_t russian;
	uint8_t report;   // print "http req" lines on standard output
};

// Fills every unset field of `out` from `in` (null: all defaults), bounded.
void webserver_fill_limits(webserver_limits* out, const webserver_limits* in);

// Serves one accepted connection completely: reads the head, answers, and after
// an answer reads what the peer still sends (for a short time) so that the
// answer is not lost to a reset. The caller shuts the socket down and closes
// it. The descriptor must be non-blocking. `pre` holds bytes the server thread
// already read from the connection (the start of the head); they are read first.
void webserver_serve_connection(int fd, const webserver_site* site, const char* pre = nullptr, size_t pre_len = 0);
// True when a request line's target begins with "/<token>" followed by '/',
// '?', ' ' or its end.
bool ws_target_has_token(const char* line, const char* token);

// The status texts (English; webserver_get_status gives the language's one).
extern const char WS_STATUS_STARTING[];
extern const char WS_STATUS_WORKING[];
extern const char WS_STATUS_WRITE_FAILED[];
extern const char WS_STATUS_READ_FAILED[];
extern const char WS_STATUS_SELECT_HEAD[];
extern const char WS_STATUS_RESOURCE[];
void webserver_set_status(const char* text);

// A connection in service.
struct ws_conn
{
	int fd;
	const webserver_site* site;
	int method;   // 0 GET, 1 HEAD, 2 POST, 3 any other
	bool write_failed;
	bool token_shown;   // the request carried the token and named this server
	const char* pre;    // read before the socket: pre[pre_pos..pre_len)
	size_t pre_len;
	size_t pre_pos;

	// From the head.
	char line[WEBSERVER_LINE_CAP + 2];
	char target[WEBSERVER_LINE_CAP + 2];
	int64_t content_length;   // -1 none
	bool content_length_bad;
	int content_type;   // 0 none, 1 multipart, 2 urlencoded form, 3 other
	int64_t request_deadline;   // ws_now_ms() by which the whole request must be read
	char host[256];             // the Host header's name or address, without the port
	bool has_host;
	bool host_bad;              // more than one Host header, or one too long
	char boundary[WEBSERVER_LINE_CAP + 2];
	bool boundary_bad;

	// The request, decoded.
	char path[WEBSERVER_LINE_CAP + 2];   // below the token, beginning with '/'
	size_t path_len;
	char query[WEBSERVER_LINE_CAP + 2];
	size_t query_len;
	bool has_query;
	bool add_slash;   // a directory asked for without its trailing '/': the page's path is path + '/'
	bool need_base;   // the page needs a <base> (asked for without its '/')
	char real[PATH_MAX];   // real path of the resource

	// Body reader: reads never ask for more than the rest of the body, nor more
	// than the buffer.
	uint8_t body_buf[4096];
	int body_len;
	int body_pos;
	int64_t body_consumed;
	bool body_error;   // the peer stopped or failed before the body's end

	// Answer buffer.
	char out[8192];
	size_t out_len;
};

int64_t ws_now_ms();
// 1 ready, 0 time-out (deadline in ws_now_ms time), -1 stop requested or failure.
int ws_wait(ws_conn* c, short events, int64_t deadline);
// Bytes read (> 0), 0 at the end of the stream, -1 on time-out, stop or error.
long ws_read_some(ws_conn* c, void* buf, size_t n, int64_t deadline);
// The whole buffer, or -1 (status set and logged once).
int write_line(ws_conn* c, const void* data, size_t n);

// Names a peer may use inside a directory: one entry name, no control bytes, at
// most 255 bytes, neither hidden nor a configuration file.
bool ws_name_allowed(const char* name, size_t len);
bool ws_name_hidden(const char* name, size_t len);
// The real path `real` lies inside the document root and has no hidden
// component below it.
bool ws_real_inside(const webserver_site* site, const char* real);
// One percent-decoding pass ('+' is a space; '%' without two hex digits stays);
// returns the decoded length. dest takes len + 1 bytes.
size_t ws_decode(char* dest, const char* src, size_t len);

// Starts the body reader on the body that follows the head.
void bs_open(ws_conn* c);
// Upload and form bodies into the directory open on dir_fd (real path dir).
// 0 done (answer with the page), -1 the peer failed (no answer), -2 malformed
// (400), -3 a file sent could not be stored (507).
int ws_read_multipart(ws_conn* c, int dir_fd, const char* dir);
int ws_read_form(ws_conn* c, int dir_fd, const char* dir);

// The file-exchange web server against real clients: curl for ordinary requests
// and python3 sockets for the raw ones (cut, silent, dripping, malformed). The
// server runs on 127.0.0.1, any free port, token "t", time-outs of 1 s and
// bodies of at most 1 MiB, on the tree D:
//   D/r (the root): "a b c.txt", x.htm, big (1048577 bytes), .h, kalder_config.txt,
//   sub/keep, del/x, in.txt -> "a b c.txt", out -> D/o; and D/o/s outside the root.
// Whatever a test sends, D outside D/r must stay byte for byte as it was, links
// included. curl and python3 are declared dependencies: missing fails the test.
#include "wm/webserver/webserver.h"
#include "wm/webserver/webserver_conn.h"
#include "support/test_env.h"
#include "support/wait.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// Runs a program found on PATH; its standard output goes to *out. The exit
// status, 127 when it could not be started.
int run_program(const std::vector<std::string>& args, std::string* out)
{
	std::string out_path = test_dir() + "/tmp/program_out";
	exec_plan plan;
	make_exec_plan(&plan, args);
	pid_t pid = fork();
	if (pid < 0) return -1;
	if (pid == 0) {
		int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (fd >= 0) {
			dup2(fd, 1);
			close(fd);
		}
		execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	if (out) *out = read_file(out_path);
	unlink(out_path.c_str());
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

struct reply
{
	int exit;   // curl's exit status (7: could not connect)
	int code;
	std::string head;
	std::string body;
};

reply curl(const std::vector<std::string>& args)
{
	std::string head = test_dir() + "/tmp/curl_head", body = test_dir() + "/tmp/curl_body";
	unlink(head.c_str());
	unlink(body.c_str());
	std::vector<std::string> argv = { "curl", "-s", "-o", body, "-D", head, "-w", "%{http_code}", "--max-time", "20" };
	argv.insert(argv.end(), args.begin(), args.end());
	std::string out;
	reply r;
	r.exit = run_program(argv, &out);
	EXPECT_NE(r.exit, 127) << "curl is missing";
	r.code = atoi(out.c_str());
	r.head = read_file(head);
	r.body = read_file(body);
	return r;
}

// What python3 sends on a raw connection, step by step: "s:<hex>" send,
// "f:<path>" send a file, "w:<ms>" wait, "d:<ms>:<hex>" one byte every ms, "h"
// end of sending. Then it reads until the server closes.
const char RAW_CLIENT[] = R"(
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
try:
    for step in sys.argv[2:]:
        kind, _, arg = step.partition(":")
        if kind == "s":
            s.sendall(bytes.fromhex(arg))
        elif kind == "f":
            s.sendall(open(arg, "rb").read())
        elif kind == "w":
            time.sleep(int(arg) / 1000)
        elif kind == "d":
            ms, _, data = arg.partition(":")
            for b in bytes.fromhex(data):
                s.sendall(bytes([b]))
                time.sleep(int(ms) / 1000)
        elif kind == "h":
            s.shutdown(socket.SHUT_WR)
except (BrokenPipeError, ConnectionResetError):
    pass
s.settimeout(20)
data = b""
try:
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
except socket.timeout:
    sys.stdout.buffer.write(data)
    sys.exit(3)
except ConnectionResetError:
    pass
sys.stdout.buffer.write(data)
)";

std::string hex(const std::string& s)
{
	static const char digits[] = "0123456789abcdef";
	std::string h;
	for (unsigned char ch : s) {
		h += digits[ch >> 4];
		h += digits[ch & 15];
	}
	return h;
}

struct raw_result
{
	int exit;   // 0: the server closed; 3: it kept the connection open
	std::string received;
};

raw_result raw(int port, const std::vector<std::string>& steps)
{
	std::vector<std::string> argv = { "/usr/bin/python3", "-c", RAW_CLIENT, std::to_string(port) };
	argv.insert(argv.end(), steps.begin(), steps.end());
	raw_result r;
	r.exit = run_program(argv, &r.received);
	EXPECT_NE(r.exit, 127) << "python3 is missing";
	return r;
}

// Every entry below dir except `skip`: type and content (files), target (links).
void snapshot(const std::string& dir, const std::string& skip, std::map<std::string, std::string>* out)
{
	DIR* d = opendir(dir.c_str());
	if (!d) return;
	for (struct dirent* e; (e = readdir(d));) {
		std::string name = e->d_name;
		if (name == "." || name == "..") continue;
		std::string path = dir + "/" + name;
		if (path == skip) continue;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0) continue;
		if (S_ISLNK(st.st_mode)) {
			char target[4096];
			ssize_t n = readlink(path.c_str(), target, sizeof(target));
			(*out)[path] = "link:" + std::string(target, n > 0 ? (size_t)n : 0);
		} else if (S_ISDIR(st.st_mode)) {
			(*out)[path] = "dir";
			snapshot(path, skip, out);
		} else {
			(*out)[path] = "file:" + read_file(path);
		}
	}
	closedir(d);
}

bool is_dir(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(const std::string& path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Dot-files in a directory (temporary upload files are dot-files).
std::vector<std::string> dot_files(const std::string& dir)
{
	std::vector<std::string> found;
	DIR* d = opendir(dir.c_str());
	if (!d) return found;
	for (struct dirent* e; (e = readdir(d));)
		if (e->d_name[0] == '.' && strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) found.push_back(e->d_name);
	closedir(d);
	return found;
}

bool connect_refused(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int r = connect(fd, (sockaddr*)&a, sizeof(a));
	int err = errno;
	close(fd);
	return r != 0 && err == ECONNREFUSED;
}

const std::string ABC = "The text of a b c.\n";

struct webserver_fixture : testing::Test
{
	framework_scope fw;
	std::string D, R, tmp, U;
	int port = 0;
	std::map<std::string, std::string> outside;

	void SetUp() override
	{
		D = test_dir() + "/work/D";
		R = D + "/r";
		tmp = test_dir() + "/tmp";
		for (const std::string& dir : { D, R, R + "/sub", R + "/del", D + "/o" }) mkdir(dir.c_str(), 0755);
		write_file(R + "/a b c.txt", ABC);
		write_file(R + "/x.htm", "<p>x</p>\n");
		write_file(R + "/big", std::string(1048577, 'b'));
		write_file(R + "/.h", "hidden\n");
		write_file(R + "/kalder_config.txt", "secret settings\n");
		write_file(R + "/KALDER_CONFIG.TXT", "secret settings\n");   // the same file on some disks
		// Left by an upload whose server died; removed at start. Its look-alike stays.
		write_file(R + "/.kalder-upload-0123abcd", "cut\n");
		write_file(R + "/.kalder-upload-keep", "not an upload\n");
		write_file(R + "/sub/keep", "kept\n");
		write_file(R + "/del/x", "x\n");
		write_file(D + "/o/s", "outside\n");
		ASSERT_EQ(symlink("a b c.txt", (R + "/in.txt").c_str()), 0);
		ASSERT_EQ(symlink("../o", (R + "/out").c_str()), 0);
		snapshot(D, R, &outside);
		ASSERT_FALSE(outside.empty());
		start("t", 1000, 1000);
		EXPECT_FALSE(file_exists(R + "/.kalder-upload-0123abcd"));
		EXPECT_TRUE(file_exists(R + "/.kalder-upload-keep"));
		unlink((R + "/.kalder-upload-keep").c_str());
	}

	void start(const char* token, int head_ms, int io_ms, int token_ms = 0, int request_ms = 0)
	{
		webserver_limits lim = {};
		lim.head_timeout_ms = head_ms;
		lim.io_timeout_ms = io_ms;
		lim.token_timeout_ms = token_ms;
		lim.request_timeout_ms = request_ms;
		lim.body_max = 1 << 20;
		ASSERT_EQ(webserver_start(R.c_str(), "127.0.0.1", 0, token, &lim), 0) << webserver_get_status();
		port = webserver_get_port();
		ASSERT_GT(port, 0);
		U = "http://127.0.0.1:" + std::to_string(port);
	}

	void TearDown() override
	{
		webserver_stop();
		EXPECT_EQ(webserver_is_running(), 0);
		std::map<std::string, std::string> now;
		snapshot(D, R, &now);
		EXPECT_TRUE(now == outside) << "D outside the root changed";
	}
};

struct get_case
{
	std::vector<std::string> args;   // curl options before the URL
	std::string url;                 // after U
	int code;
	std::vector<std::string> has = {};       // in the body
	std::vector<std::string> has_not = {};   // not in the body
	std::vector<std::string> head_has = {};
	std::vector<std::string> head_has_not = {};
};

TEST_F(webserver_fixture, requests_answer_as_the_table_says)
{
	const std::string not_found = "Server Error 404";
	const get_case cases[] = {
		{ {}, "/t/", 200, { "<title>App File Storage</title>", "App File Storage: /<", "href=\"sub/\"><b>sub/</b>",
			  "href=\"a%20b%20c.txt\">a b c.txt<", "href=\"in.txt\"", "1024K", "?rsub\"" },
			{ ".. [home]", ".. [parent", "href=\".h\"", "kalder_config", "KALDER_CONFIG", "href=\"out", "<base" } },
		{ {}, "/t/sub/", 200, { ".. [home]", "href=\"/t/\"", ".. [parent directory]", "href=\"keep\"" }, { "<base" } },
		{ {}, "/t/sub", 200, { "<base href=\"/t/sub/\">", ".. [home]", "href=\"keep\"", "action=\"/t/sub/\"" } },
		{ {}, "/t", 200, { "<base href=\"/t/\">", "href=\"sub/\"" }, { ".. [home]" } },
		{ {}, "/", 401, { "Server Error 401" }, { "sub/" } },
		{ {}, "/x/", 401, { "Server Error 401" } },
		{ {}, "/T/", 401, { "Server Error 401" } },
		{ {}, "/tt/", 401, { "Server Error 401" } },
		{ { "--path-as-is" }, "/t/../x", 404, { not_found } },
		{ { "--path-as-is" }, "/t/../r/sub/keep", 404, { not_found } },
		{ {}, "/t/%2e%2e/x", 404, { not_found } },
		{ {}, "/t/sub/..%2fx", 404, { not_found } },
		{ {}, "/t/sub/..%2fkeep", 404, { not_found } },
		{ {}, "/t/a%01", 404, { not_found } },
		{ {}, "/t/.h", 404, { not_found }, { "hidden" } },
		{ {}, "/t/kalder_config.txt", 404, { not_found }, { "secret" } },
		{ {}, "/t/out/s", 404, { not_found }, { "outside" } },
		{ {}, "/t/out/", 404, { not_found } },
		{ {}, "/t/missing", 404, { not_found } },
		{ {}, "/t/in.txt", 200, { ABC }, {}, { "Content-Type: application/octet-stream", "Content-Length: 19" } },
		{ {}, "/t/a+b%20c.txt", 200, { ABC } },
		{ {}, "/t/a%20b%20c.txt?ignored", 200, { ABC } },
		{ { "-I" }, "/t/big", 200, {}, {}, { "Content-Length: 1048577" } },
		// A page of the folder is never run as one of the server's.
		{ {}, "/t/x.htm", 200, { "<p>x</p>" }, {},
			{ "Content-Type: application/octet-stream", "Content-Disposition: attachment", "Content-Security-Policy: sandbox" },
			{ "text/html" } },
		{ {}, "/t/KALDER_CONFIG.TXT", 404, { not_found }, { "secret" } },
		// Another site's name made to lead here (DNS rebinding) is refused.
		{ { "-H", "Host: evil.example" }, "/t/in.txt", 403, { "Server Error 403" }, { ABC } },
		{ { "-H", "Host: evil.example:80" }, "/t/", 403, { "Server Error 403" }, { "sub/" } },
		{ { "-H", "Host: 127.0.0.2" }, "/t/in.txt", 403, { "Server Error 403" } },
		{ { "-H", "Host: localhost" }, "/t/in.txt", 200, { ABC } },
		{ { "-X", "PUT" }, "/t/", 501, { "Server Error 501" } },
		{ { "-X", "PUT" }, "/", 401, { "Server Error 401" } },
		{ {}, "/t/?rsub", 200, { "Remove \"sub\"?", "name=\"R\" value=\"sub\"", "method=\"post\"" }, { "<table" } },
		{ {}, "/t/?r..", 200, { "<table" }, { "Remove" } },
		{ {}, "/t/?Rsub", 200, { "href=\"sub/\"" } },
		{ {}, "/t/?d=new", 200, {}, { "href=\"new/\"" } },
	};
	for (const get_case& k : cases) {
		SCOPED_TRACE(k.url);
		std::vector<std::string> args = k.args;
		args.push_back(U + k.url);
		reply r = curl(args);
		EXPECT_EQ(r.exit, 0);
		EXPECT_EQ(r.code, k.code);
		for (const std::string& s : k.has) EXPECT_NE(r.body.find(s), std::string::npos) << s << "\n" << r.body;
		for (const std::string& s : k.has_not) EXPECT_EQ(r.body.find(s), std::string::npos) << s;
		for (const std::string& s : k.head_has) EXPECT_NE(r.head.find(s), std::string::npos) << s << "\n" << r.head;
		for (const std::string& s : k.head_has_not) EXPECT_EQ(r.head.find(s), std::string::npos) << s;
		// curl -I writes the head where the body would go: nothing may follow it.
		if (k.args.size() == 1 && k.args[0] == "-I") {
			EXPECT_EQ(r.body, r.head);
		}
		EXPECT_EQ(r.head.find("HTTP/1.0 " + std::to_string(k.code) + " OK\r\nServer: Ombrel webserver "), 0u);
	}
	// No GET changed anything.
	EXPECT_TRUE(is_dir(R + "/sub"));
	EXPECT_FALSE(file_exists(R + "/new"));
	EXPECT_EQ(read_file(R + "/sub/keep"), "kept\n");
}

TEST_F(webserver_fixture, forms_create_and_remove_inside_the_root_only)
{
	struct form_case
	{
		std::vector<std::string> args;
		std::string url;
		int code;
	};
	const form_case refused[] = {
		{ { "-d", "R=.." }, "/t/", 200 },
		{ { "-d", "R=" }, "/t/", 200 },
		{ { "-d", "R=.h" }, "/t/", 200 },
		{ { "-d", "R=kalder_config.txt" }, "/t/", 200 },
		{ { "-d", "R=sub/keep" }, "/t/", 200 },
		{ { "-d", "R=sub%2Fkeep" }, "/t/", 200 },
		{ { "-d", "R=out" }, "/t/", 200 },
		{ { "-d", "R=s" }, "/t/out/", 404 },
		{ { "-d", "d=.x" }, "/t/", 200 },
		{ { "-d", "d=../x" }, "/t/", 200 },
		{ { "-d", "d=x" }, "/t/out/", 404 },
		{ { "-d", "R=sub" }, "/x/", 401 },
		{ { "-d", "R=keep" }, "/t/in.txt", 200 },
		{ { "-H", "Content-Type: text/plain", "-d", "R=sub" }, "/t/", 400 },
		{ { "-d", std::string(5000, 'a') }, "/t/", 413 },
	};
	for (const form_case& k : refused) {
		SCOPED_TRACE(k.args.back() + " " + k.url);
		std::vector<std::string> args = k.args;
		args.push_back(U + k.url);
		reply r = curl(args);
		EXPECT_EQ(r.code, k.code);
	}
	EXPECT_EQ(read_file(R + "/.h"), "hidden\n");
	EXPECT_EQ(read_file(R + "/kalder_config.txt"), "secret settings\n");
	EXPECT_EQ(read_file(R + "/sub/keep"), "kept\n");
	EXPECT_TRUE(is_link(R + "/out"));
	EXPECT_TRUE(is_dir(R + "/sub"));
	EXPECT_FALSE(file_exists(R + "/.x"));
	EXPECT_FALSE(file_exists(D + "/x"));
	EXPECT_FALSE(file_exists(R + "/x"));

	reply r = curl({ "-d", "R=del", U + "/t/" });
	EXPECT_EQ(r.code, 200);
	EXPECT_FALSE(file_exists(R + "/del"));
	EXPECT_EQ(r.body.find("href=\"del/\""), std::string::npos);

	r = curl({ "--data-urlencode", "d=<b>x", U + "/t/" });
	EXPECT_EQ(r.code, 200);
	EXPECT_TRUE(is_dir(R + "/<b>x"));
	EXPECT_NE(r.body.find("href=\"%3Cb%3Ex/\"><b>&lt;b&gt;x/</b>"), std::string::npos) << r.body;

	// The form of a folder asked for without its '/' acts inside it.
	r = curl({ "-d", "d=inner", U + "/t/sub" });
	EXPECT_EQ(r.code, 200);
	EXPECT_TRUE(is_dir(R + "/sub/inner"));
	EXPECT_FALSE(file_exists(R + "/inner"));
	r = curl({ "-d", "R=keep", U + "/t/sub" });
	EXPECT_FALSE(file_exists(R + "/sub/keep"));
}

TEST_F(webserver_fixture, uploads_store_exact_bytes_inside_the_target_folder)
{
	// Partial delimiters ("\r\n" and dashes as curl's boundaries begin) inside the
	// data must come through untouched.
	std::string p;
	for (int i = 0; i < 40; i++) {
		for (int b = 0; b < 256; b++) p += (char)b;
		p += "\r\n-\r\n--\r\n------------------------\r\r\n--\n";
	}
	const std::string crlf = "a line of text\r\n";
	write_file(tmp + "/p", p);
	write_file(tmp + "/crlf", crlf);
	write_file(tmp + "/two", std::string(2 << 20, 'z'));

	reply r = curl({ "-F", "f1=@" + tmp + "/p", "-F", "f2=@" + tmp + "/crlf", U + "/t/sub/" });
	EXPECT_EQ(r.code, 200);
	EXPECT_TRUE(read_file(R + "/sub/p") == p);
	EXPECT_EQ(read_file(R + "/sub/crlf"), crlf);
	EXPECT_NE(r.body.find("href=\"crlf\""), std::string::npos);
	unlink((R + "/sub/p").c_str());

	r = curl({ "-F", "f1=@" + tmp + "/p", U + "/t/sub" });
	EXPECT_EQ(r.code, 200);
	EXPECT_TRUE(read_file(R + "/sub/p") == p);
	EXPECT_FALSE(file_exists(R + "/subp"));
	EXPECT_FALSE(file_exists(R + "/p"));

	r = curl({ "-F", "f1=@" + tmp + "/crlf;filename=../evil", U + "/t/sub/" });
	EXPECT_EQ(r.code, 200);
	EXPECT_EQ(read_file(R + "/sub/evil"), crlf);
	EXPECT_FALSE(file_exists(R + "/evil"));
	EXPECT_FALSE(file_exists(D + "/evil"));

	r = curl({ "-F", "f1=@" + tmp + "/crlf;filename=..\\win", U + "/t/sub/" });
	EXPECT_EQ(read_file(R + "/sub/win"), crlf);

	struct refused_case
	{
		std::string form;
		std::string url;
		int code;
	};
	const refused_case refused[] = {
		{ "f1=@" + tmp + "/crlf;filename=.bashrc", "/t/", 200 },
		{ "f1=@" + tmp + "/crlf;filename=kalder_config.txt", "/t/", 200 },
		{ "f1=@" + tmp + "/crlf;filename=..", "/t/", 200 },
		{ "f1=@" + tmp + "/crlf;filename=sub/", "/t/", 200 },
		{ "f1=@" + tmp + "/crlf;filename=a\x01z", "/t/", 200 },
		{ "f1=@" + tmp + "/crlf;filename=" + std::string(256, 'n'), "/t/", 200 },
		{ "f1=@" + tmp + "/crlf;filename=sub", "/t/", 200 },   // a folder is never replaced
		{ "f1=@" + tmp + "/p", "/", 401 },
		{ "f1=@" + tmp + "/p", "/t/out/", 404 },
		{ "f1=@" + tmp + "/two", "/t/", 413 },
	};
	for (const refused_case& k : refused) {
		SCOPED_TRACE(k.url + " " + k.form.substr(k.form.find('/')));
		r = curl({ "-F", k.form, U + k.url });
		EXPECT_EQ(r.code, k.code);
	}
	EXPECT_FALSE(file_exists(R + "/.bashrc"));
	EXPECT_EQ(read_file(R + "/kalder_config.txt"), "secret settings\n");
	EXPECT_FALSE(file_exists(R + "/two"));
	EXPECT_FALSE(file_exists(R + "/p"));
	EXPECT_FALSE(file_exists(R + "/" + std::string(256, 'n')));
	EXPECT_TRUE(is_dir(R + "/sub"));
	EXPECT_EQ(dot_files(R), std::vector<std::string> { ".h" });
	EXPECT_TRUE(dot_files(R + "/sub").empty());
}

TEST_F(webserver_fixture, raw_requests_that_break_the_rules_get_400_or_no_answer)
{
	struct raw_case
	{
		const char* what;
		std::vector<std::string> steps;
		const char* answer;   // start of the answer; "" none (closed unanswered)
	};
	std::string lines65 = "GET /t/ HTTP/1.0\r\n";
	for (int i = 0; i < 65; i++) lines65 += "X-Line: " + std::to_string(i) + "\r\n";
	const raw_case cases[] = {
		{ "POST without Content-Length", { "s:" + hex("POST /t/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n--b--\r\n") },
			"HTTP/1.0 400 OK\r\n" },
		{ "Content-Length not a plain number", { "s:" + hex("POST /t/ HTTP/1.0\r\nContent-Length: +5\r\n\r\nd=abc") },
			"HTTP/1.0 400 OK\r\n" },
		{ "boundary too long", { "s:" + hex("POST /t/ HTTP/1.0\r\nContent-Length: 5\r\nContent-Type: multipart/form-data; boundary=" + std::string(71, 'b') + "\r\n\r\nxxxxx") },
			"HTTP/1.0 400 OK\r\n" },
		{ "3000-byte line", { "s:" + hex("GET /t/" + std::string(3000, 'a') + " HTTP/1.0\r\n\r\n") }, "HTTP/1.0 400 OK\r\n" },
		{ "65 head lines", { "s:" + hex(lines65 + "\r\n") }, "HTTP/1.0 400 OK\r\n" },
		{ "64 head lines", { "s:" + hex(lines65.substr(0, lines65.find("X-Line: 63")) + "\r\n") }, "HTTP/1.0 200 OK\r\n" },
		{ "a line of 2046 bytes", { "s:" + hex("GET /t/?" + std::string(2046 - 17, 'q') + " HTTP/1.0\r\n\r\n") }, "HTTP/1.0 200 OK\r\n" },
		{ "Content-Length over 4 GiB", { "s:" + hex("POST /t/ HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n") },
			"HTTP/1.0 413 OK\r\n" },
		{ "opened and closed", { "h" }, "" },
		{ "silent", {}, "" },
		{ "a byte per 300 ms", { "d:300:" + hex("GET /t/ HTTP/1.0\r\n\r\n") }, "" },
		{ "POST head, then silence", { "s:" + hex("POST /t/ HTTP/1.0\r\nContent-Length: 100\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n") },
			"" },
	};
	for (const raw_case& k : cases) {
		SCOPED_TRACE(k.what);
		raw_result r = raw(port, k.steps);
		EXPECT_EQ(r.exit, 0) << "the server did not close the connection";
		EXPECT_EQ(r.received.substr(0, strlen(k.answer)), k.answer);
		if (!k.answer[0]) {
			EXPECT_EQ(r.received, "");
		}
		// The server goes on.
		EXPECT_EQ(curl({ U + "/t/" }).code, 200);
	}
}

TEST_F(webserver_fixture, upload_cut_short_leaves_the_old_file_and_no_temporary_file)
{
	std::string body = "--XYZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"keep\"\r\n\r\n" +
		std::string(100000, 'A') + "\r\n--XYZ--\r\n";
	std::string head = "POST /t/sub/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
		std::to_string(body.size()) + "\r\n\r\n";
	write_file(tmp + "/half", head + body.substr(0, body.size() / 2));
	raw_result r = raw(port, { "f:" + tmp + "/half", "w:300", "h" });
	EXPECT_EQ(r.exit, 0);
	EXPECT_EQ(r.received, "");
	EXPECT_EQ(read_file(R + "/sub/keep"), "kept\n");
	EXPECT_TRUE(dot_files(R + "/sub").empty());

	// The whole body replaces the file; a preamble before the first delimiter and
	// a part without a file name are dropped.
	body = "preamble\r\n--XYZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nignored\r\n" + body;
	head = "POST /t/sub/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
		std::to_string(body.size()) + "\r\n\r\n";
	write_file(tmp + "/whole", head + body);
	r = raw(port, { "f:" + tmp + "/whole" });
	EXPECT_EQ(r.received.substr(0, 17), "HTTP/1.0 200 OK\r\n");
	EXPECT_TRUE(read_file(R + "/sub/keep") == std::string(100000, 'A'));
	EXPECT_TRUE(dot_files(R + "/sub").empty());
	EXPECT_FALSE(file_exists(R + "/sub/note"));
}

TEST_F(webserver_fixture, an_upload_clears_the_temporary_files_of_dead_uploads_in_its_folder)
{
	// Left in a subfolder by a server that died during an upload there: the
	// start only looks into the root. One whose upload still runs (it holds the
	// lock) stays, as does a look-alike that is no plain file.
	const std::string dead = R + "/sub/.kalder-upload-00c0ffee";
	const std::string live = R + "/sub/.kalder-upload-0000beef";
	const std::string folder = R + "/sub/.kalder-upload-0badf00d";
	write_file(dead, std::string(100000, 'd'));
	write_file(live, "running\n");
	mkdir(folder.c_str(), 0755);
	int held = open(live.c_str(), O_RDONLY);
	ASSERT_GE(held, 0);
	ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

	write_file(tmp + "/crlf", "a line of text\r\n");
	reply r = curl({ "-F", "f1=@" + tmp + "/crlf", U + "/t/sub/" });
	EXPECT_EQ(r.code, 200);
	EXPECT_EQ(read_file(R + "/sub/crlf"), "a line of text\r\n");
	EXPECT_FALSE(file_exists(dead));
	EXPECT_TRUE(file_exists(live));
	EXPECT_TRUE(is_dir(folder));
	close(held);
	unlink(live.c_str());
	rmdir(folder.c_str());
	unlink((R + "/sub/crlf").c_str());
	EXPECT_TRUE(dot_files(R + "/sub").empty());
}

TEST_F(webserver_fixture, upload_names_that_would_be_stored_shortened_are_refused)
{
	// A NUL, a line break or a '"' inside the name would store the part under a
	// shorter name than the one sent (here "keep", replacing that file).
	const std::string names[] = { std::string("keep\0.txt", 9), "keep\r\n.txt\"", "keep\".txt", "keep" };
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		std::string body = "--XYZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"" + names[i] + "\"\r\n\r\nnew\r\n--XYZ--\r\n";
		std::string head = "POST /t/sub/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
			std::to_string(body.size()) + "\r\n\r\n";
		write_file(tmp + "/named", head + body);
		raw_result r = raw(port, { "f:" + tmp + "/named" });
		EXPECT_EQ(r.received.substr(0, 17), "HTTP/1.0 200 OK\r\n");
		EXPECT_EQ(read_file(R + "/sub/keep"), i == 3 ? "new" : "kept\n");
		EXPECT_TRUE(dot_files(R + "/sub").empty());
	}
}

TEST_F(webserver_fixture, a_client_with_the_token_is_answered_while_idle_peers_wait)
{
	// Six peers connect and send nothing, and are given all the time they could
	// wish; the client with the token is answered meanwhile.
	webserver_stop();
	start("t", 60000, 60000, 60000);
	std::vector<int> idle;
	for (int i = 0; i < 6; i++) {
		int fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons((uint16_t)port);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof(a)), 0);
		idle.push_back(fd);
	}
	reply r = curl({ U + "/t/in.txt" });
	EXPECT_EQ(r.code, 200);
	EXPECT_EQ(r.body, ABC);
	for (int fd : idle) {
		char b;
		EXPECT_EQ(recv(fd, &b, 1, MSG_DONTWAIT), -1) << "the idle peer is still waiting";
		close(fd);
	}
}

// Opens a connection to the server on loopback, non-blocking; -1 on failure.
int connect_to(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0 && errno != EINPROGRESS) {
		close(fd);
		return -1;
	}
	return fd;
}

TEST_F(webserver_fixture, no_crowd_of_peers_keeps_the_user_from_a_download)
{
	// With the default limits: 40 peers without the token (half of them silent,
	// half sending a refused request and then dripping bytes so as to be read
	// for as long as the server lets them) and 8 uploads with the token that
	// drip their bodies, all reconnecting whenever the server lets go of them.
	webserver_stop();
	start("t", 0, 0);
	std::atomic<bool> stop { false };
	std::string body_head = "--XYZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"slow\"\r\n\r\n";
	std::string upload = "POST /t/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: 500000\r\n\r\n" +
		body_head;
	auto peer = [&](int kind) {
		// kind 0 silent, 1 refused and dripping, 2 dripping upload
		const std::string first = kind == 1 ? "GET /nope/a b c.txt HTTP/1.0\r\n\r\n" : kind == 2 ? upload : "";
		while (!stop.load()) {
			int fd = connect_to(port);
			if (fd < 0) {
				usleep(20000);
				continue;
			}
			size_t sent = 0;
			bool open = true;
			while (open && !stop.load()) {
				pollfd p = { fd, POLLOUT | POLLIN, 0 };
				poll(&p, 1, 100);
				if (p.revents & POLLIN) {
					char b[4096];
					if (recv(fd, b, sizeof(b), MSG_DONTWAIT) == 0) open = false;
				}
				if (p.revents & (POLLHUP | POLLERR)) open = false;
				if (open && (p.revents & POLLOUT)) {
					if (sent < first.size()) {
						ssize_t r = send(fd, first.data() + sent, first.size() - sent, MSG_NOSIGNAL);
						if (r > 0) sent += (size_t)r;
						else if (r < 0 && errno != EAGAIN) open = false;
					} else if (kind != 0) {
						if (send(fd, "x", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN) open = false;
						usleep(200000);
					}
				}
				if (kind == 0) usleep(50000);
			}
			close(fd);
		}
	};
	// The uploads first, so that they could take every worker they are let to.
	std::vector<std::thread> peers;
	for (int i = 0; i < 8; i++) peers.emplace_back(peer, 2);
	// Four are being stored (".h" is the fifth dot file).
	bool storing = wait_for([&] { return dot_files(R).size() >= 5; }, 10000, 20);
	for (int i = 0; i < 40; i++) peers.emplace_back(peer, i % 2);
	reply r;
	double seconds = -1;
	if (storing) {
		auto t0 = std::chrono::steady_clock::now();
		r = curl({ U + "/t/a%20b%20c.txt" });
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}
	stop.store(true);
	for (std::thread& t : peers) t.join();
	ASSERT_TRUE(storing) << "the uploads did not reach the server";
	EXPECT_EQ(r.code, 200);
	EXPECT_EQ(r.body, ABC);
	EXPECT_LT(seconds, 5.0) << "the download waited behind the crowd";
}

// Peers without the token that connect, send nothing and connect again as soon
// as the server lets go of them, all driven by one thread.
struct silent_crowd
{
	std::atomic<bool> stop { false };
	std::atomic<int> dropped { 0 };
	std::thread thread;

	void run(int port, int peers)
	{
		thread = std::thread([this, port, peers] {
			std::vector<pollfd> p(peers);
			for (pollfd& q : p) q = { connect_to(port), POLLIN | POLLRDHUP, 0 };
			while (!stop.load()) {
				poll(p.data(), p.size(), 50);
				for (pollfd& q : p) {
					char b[256];
					bool gone = q.fd < 0 || (q.revents & (POLLHUP | POLLERR | POLLRDHUP)) ||
						((q.revents & POLLIN) && recv(q.fd, b, sizeof(b), MSG_DONTWAIT) <= 0);
					if (!gone) continue;
					if (q.fd >= 0) {
						close(q.fd);
						dropped++;
					}
					q.fd = connect_to(port);
					q.revents = 0;
				}
			}
			for (pollfd& q : p)
				if (q.fd >= 0) close(q.fd);
		});
	}
	~silent_crowd()
	{
		stop.store(true);
		if (thread.joinable()) thread.join();
	}
};

// One download with the token on a raw connection, its request line sent
// `delay_ms` after the connection is made; whether the file came whole. A long
// receive time-out only ends a hang.
bool download(int port, int delay_ms)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	timeval tv = { 60, 0 };
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
	if (ok && delay_ms) usleep((useconds_t)delay_ms * 1000);
	const std::string req = "GET /t/in.txt HTTP/1.0\r\n\r\n";
	ok = ok && send(fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
	std::string got;
	char b[4096];
	ssize_t r;
	while (ok && (r = recv(fd, b, sizeof(b), 0)) > 0) got.append(b, (size_t)r);
	close(fd);
	return got.compare(0, 17, "HTTP/1.0 200 OK\r\n") == 0 && got.size() >= ABC.size() &&
		got.compare(got.size() - ABC.size(), ABC.size(), ABC) == 0;
}

TEST_F(webserver_fixture, a_crowd_of_silent_peers_that_come_back_never_keeps_the_user_out)
{
	// More silent peers than the server has places for the unread, all coming
	// back at once whenever they are dropped; the user's downloads start while
	// the server is dropping them, their request line sent at once or a little
	// later, as a browser on a slow network would.
	struct crowd_case
	{
		int peers, delay_ms;
	};
	const crowd_case cases[] = { { 66, 0 }, { 66, 20 }, { 100, 0 }, { 100, 20 }, { 300, 0 }, { 300, 20 } };
	for (const crowd_case& c : cases) {
		SCOPED_TRACE(std::to_string(c.peers) + " peers, line after " + std::to_string(c.delay_ms) + " ms");
		webserver_stop();
		start("t", 0, 0);
		silent_crowd crowd;
		crowd.run(port, c.peers);
		ASSERT_TRUE(wait_for([&] { return crowd.dropped.load() >= 2 * c.peers; })) << "the crowd was never dropped";
		std::atomic<int> answered { 0 };
		std::vector<std::thread> users;
		for (int i = 0; i < 20; i++)
			users.emplace_back([&] { answered += download(port, c.delay_ms) ? 1 : 0; });
		for (std::thread& t : users) t.join();
		EXPECT_EQ(answered.load(), 20);
	}
}

TEST_F(webserver_fixture, a_body_that_trickles_in_is_cut_at_the_request_limit)
{
	// One byte every 200 ms keeps every read within its time, but the request
	// as a whole may take 1.5 s.
	webserver_stop();
	start("t", 1000, 10000, 0, 1500);
	std::string body = "--XYZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"slow\"\r\n\r\n" +
		std::string(40, 'S') + "\r\n--XYZ--\r\n";
	std::string head = "POST /t/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
		std::to_string(body.size()) + "\r\n\r\n";
	raw_result r = raw(port, { "s:" + hex(head), "d:200:" + hex(body) });
	EXPECT_EQ(r.exit, 0) << "the server ended the connection";
	EXPECT_FALSE(file_exists(R + "/slow"));
	EXPECT_EQ(dot_files(R), std::vector<std::string> { ".h" });
}

TEST_F(webserver_fixture, an_upload_without_room_is_answered_with_an_error)
{
	// Files of this process may grow to 64 KiB: as a full disk, the write of a
	// larger upload fails.
	write_file(tmp + "/large", std::string(200000, 'L'));
	signal(SIGXFSZ, SIG_IGN);
	rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	rlimit small = old;
	small.rlim_cur = 65536;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	reply r = curl({ "-F", "f1=@" + tmp + "/large;filename=large", U + "/t/sub/" });
	setrlimit(RLIMIT_FSIZE, &old);
	signal(SIGXFSZ, SIG_DFL);
	EXPECT_EQ(r.code, 507);
	EXPECT_FALSE(file_exists(R + "/sub/large"));
	EXPECT_TRUE(dot_files(R + "/sub").empty());
}

TEST_F(webserver_fixture, sizes_are_shown_in_bytes_kilobytes_and_megabytes)
{
	write_file(R + "/s1024", std::string(1024, 'k'));
	write_file(R + "/s1025", std::string(1025, 'k'));
	write_file(R + "/empty", "");
	int fd = open((R + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, (off_t)1048577 * 1024), 0);
	close(fd);
	reply r = curl({ U + "/t/" });
	EXPECT_NE(r.body.find("href=\"s1024\">s1024</a></td><td>1024</td>"), std::string::npos) << r.body;
	EXPECT_NE(r.body.find("href=\"s1025\">s1025</a></td><td>1K</td>"), std::string::npos);
	EXPECT_NE(r.body.find("href=\"big\">big</a></td><td>1024K</td>"), std::string::npos);
	EXPECT_NE(r.body.find("href=\"sparse\">sparse</a></td><td>1024M</td>"), std::string::npos);
	EXPECT_NE(r.body.find("href=\"empty\">empty</a></td><td></td>"), std::string::npos);
	// Folders first, then names by their bytes.
	size_t sub = r.body.find("href=\"sub/\""), del = r.body.find("href=\"del/\""), a = r.body.find("href=\"a%20b");
	size_t big = r.body.find("href=\"big\"");
	EXPECT_LT(del, sub);
	EXPECT_LT(sub, a);
	EXPECT_LT(a, big);
}

TEST_F(webserver_fixture, stop_during_a_silent_body_returns_and_closes_the_port)
{
	webserver_stop();
	// Time-outs far beyond the test: only the wake-up can end the waits.
	start("t", 60000, 60000);
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof(a)), 0);
	const std::string head = "POST /t/ HTTP/1.0\r\nContent-Length: 100\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n";
	ASSERT_EQ(send(fd, head.data(), head.size(), 0), (ssize_t)head.size());
	usleep(300 * 1000);
	EXPECT_EQ(webserver_is_running(), 1);
	webserver_stop();
	EXPECT_EQ(webserver_is_running(), 0);
	EXPECT_TRUE(connect_refused(port));
	EXPECT_EQ(curl({ U + "/t/" }).exit, 7);
	// The connection was closed unanswered.
	char buf[16];
	EXPECT_LE(recv(fd, buf, sizeof(buf), 0), 0);
	close(fd);
}

TEST_F(webserver_fixture, a_browser_uploads_lists_and_downloads_and_sees_nothing_without_the_token)
{
	// The system's chromium (a declared dependency) driven by the project's own
	// playwright-core install; both must be there.
	ASSERT_TRUE(file_exists("/usr/bin/chromium")) << "chromium (a declared dependency) is missing";
	std::string modules = std::string(KALDER_SOURCE_DIR) + "/tools/browser/node_modules";
	ASSERT_TRUE(file_exists(modules + "/playwright-core/package.json")) << "run tools/install-deps.sh";
	std::string bytes;
	for (int i = 0; i < 70000; i++) bytes += (char)(i * 7 % 256);
	std::string upload = tmp + "/browser upload.bin";
	write_file(upload, bytes);
	std::string profile = tmp + "/chromium-profile", downloads = tmp + "/downloads";
	mkdir(profile.c_str(), 0700);
	mkdir(downloads.c_str(), 0700);
	std::string out;
	int r = run_program({ "/usr/bin/env", "NODE_PATH=" + modules, "node",
							std::string(KALDER_SOURCE_DIR) + "/tests/wm/browser/webserver_browser.js", U, "t", upload, profile,
							downloads },
		&out);
	EXPECT_EQ(r, 0) << out;
	EXPECT_NE(out.find("browser test passed"), std::string::npos) << out;
	EXPECT_EQ(read_file(R + "/browser upload.bin"), bytes);
}

TEST_F(webserver_fixture, a_random_token_is_new_at_each_start_and_never_printed)
{
	webserver_stop();
	testing::internal::CaptureStdout();
	start(nullptr, 1000, 1000);
	std::string first = webserver_get_token();
	EXPECT_GE(first.size(), 13u);
	EXPECT_EQ(first.find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789"), std::string::npos) << first;
	EXPECT_EQ(curl({ U + "/" + first + "/sub/" }).code, 200);
	EXPECT_EQ(curl({ U + "/" + first + "/nothing" }).code, 404);
	webserver_stop();
	start(nullptr, 1000, 1000);
	std::string second = webserver_get_token();
	EXPECT_NE(first, second);
	EXPECT_EQ(curl({ U + "/" + first + "/" }).code, 401);
	reply r = curl({ U + "/" + second + "/" });
	EXPECT_EQ(r.code, 200);
	EXPECT_NE(r.body.find("action=\"/" + second + "/\""), std::string::npos);
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_NE(printed.find("http req 0 /sub/\n"), std::string::npos) << printed;
	EXPECT_EQ(printed.find(first), std::string::npos) << printed;
	EXPECT_EQ(printed.find(second), std::string::npos) << printed;

	// A given token that could break out of its segment is refused.
	webserver_stop();
	EXPECT_EQ(webserver_start(R.c_str(), "127.0.0.1", 0, "a/b", nullptr), -1);
	EXPECT_EQ(webserver_start(R.c_str(), "127.0.0.1", 0, "", nullptr), -1);
	EXPECT_EQ(webserver_is_running(), 0);
}

TEST(webserver_language, pages_and_status_are_russian_for_ru)
{
	setenv("LANG", "ru_RU.UTF-8", 1);
	framework_scope fw;
	std::string root = test_dir() + "/work/root";
	mkdir(root.c_str(), 0755);
	mkdir((root + "/sub").c_str(), 0755);
	ASSERT_EQ(webserver_start(root.c_str(), "127.0.0.1", 0, "t", nullptr), 0);
	std::string u = "http://127.0.0.1:" + std::to_string(webserver_get_port());
	reply r = curl({ u + "/t/sub/" });
	EXPECT_NE(r.body.find("<title>Хранилище файлов приложения</title>"), std::string::npos) << r.body;
	EXPECT_NE(r.body.find("<h1>Хранилище файлов приложения: /sub/</h1>"), std::string::npos);
	EXPECT_NE(r.body.find(".. [корневой каталог (основная папка)]"), std::string::npos);
	EXPECT_NE(r.body.find("value=\"Создать папку\""), std::string::npos);
	wait_for([] { return strcmp(webserver_get_status(), "Активен ...") == 0; }, HANG_MS, 10);
	EXPECT_STREQ(webserver_get_status(), "Активен ...");
	webserver_stop();
	EXPECT_EQ(webserver_is_running(), 0);
}

TEST(webserver_decode, percent_decoding_is_one_pass)
{
	struct decode_case
	{
		const char* in;
		std::string out;
	};
	const decode_case cases[] = {
		{ "a+b%20c.txt", "a b c.txt" },
		{ "%2e%2E", ".." },
		{ "%252e", "%2e" },
		{ "100%", "100%" },
		{ "%4", "%4" },
		{ "%zz%41", "%zzA" },
		{ "%00x", std::string("\0x", 2) },
	};
	for (const decode_case& k : cases) {
		char out[64];
		size_t n = ws_decode(out, k.in, strlen(k.in));
		EXPECT_EQ(std::string(out, n), k.out) << k.in;
	}
}
}

// The file-exchange server's window on the window-less device: opening starts
// the server on any free port with a new token, the page names addresses that
// all carry the token, the texts follow the language, and closing the window
// stops the server. The host's addresses come from a fixed table.
#include "wm/webserver/webserver.h"
#include "wm/decorator.h"
#include "wm/x11_device.h"
#include "widget_fixture.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/onet.h"
#include "support/wait.h"
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Inputs of fake_host_info; the tests change them before each open.
const char* s_main_addr;   // null: none
const char* s_all_addrs;   // null: none
int s_host_info_result;

// Takes the place of the real host lookup through the webserver_host_info hook. Each filled
// out-parameter gets a fresh omem_strdup copy. A null table entry leaves its out-parameter as the
// caller set it. The return value is the configured result, so a test can make the lookup fail,
// for example with -2, and give no addresses.
int fake_host_info(void*, char** main_addr, char** all_addrs)
{
	if (main_addr && s_main_addr) *main_addr = omem_strdup(s_main_addr);
	if (all_addrs && s_all_addrs) *all_addrs = omem_strdup(s_all_addrs);
	return s_host_info_result;
}

struct http_reply
{
	// True once connect succeeded, even if send or recv failed after it, so a test can tell a
	// refused port from an empty answer.
	bool connected;
	std::string text;   // head and body
};

// One HTTP/1.0 GET to 127.0.0.1, read to the end.
http_reply http_get(int port, const std::string& path)
{
	http_reply r = { false, "" };
	// A failed socket call returns a reply with connected false and empty text.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) return r;
	// A 10-second receive timeout bounds each recv, so a server that never answers ends the read
	// loop with recv returning -1 instead of hanging the test.
	timeval tv = { 10, 0 };
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
		close(fd);
		return r;
	}
	r.connected = true;
	// HTTP/1.0 with no keep-alive header, so the reply is read until the server closes the
	// connection and recv returns 0.
	std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
	// MSG_NOSIGNAL stops a peer that already closed from raising SIGPIPE. A short send skips
	// reading, and the reply is returned as connected with empty text.
	if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size()) {
		char buf[4096];
		for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) r.text.append(buf, (size_t)n);
	}
	close(fd);
	return r;
}

// Splits on '\n'. Empty lines in the middle are kept, and a trailing newline adds no empty last
// line: "a\n\nb\n" gives {"a", "", "b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text)
{
	std::vector<std::string> lines;
	size_t from = 0;
	for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
		lines.push_back(text.substr(from, nl - from));
	if (from < text.size()) lines.push_back(text.substr(from));
	return lines;
}

std::string whole_log()
{
	// Asks for at most 1 MiB (1 << 20 bytes) of the latest log; a null result becomes the empty
	// string.
	char* log = olog_get_latest(1 << 20);
	std::string text = log ? log : "";
	omem_free(log);
	return text;
}

struct webserver_window_test : widget_fixture
{
	void SetUp() override
	{
		// Port 0 lets the OS pick any free port. The main address is also in the full list, to
		// check that it is not repeated. fe80::1 is in the list to check that IPv6 is left out.
		widget_fixture::SetUp();
		webserver_port = 0;
		webserver_host_info = fake_host_info;
		s_main_addr = "192.168.1.5";
		s_all_addrs = "192.168.1.5 10.0.0.7 fe80::1";
		s_host_info_result = 0;
	}
	void TearDown() override
	{
		// Puts back port 8080 and the real lookup, so later tests in the same process do not
		// inherit the fakes.
		widget_fixture::TearDown();
		webserver_port = 8080;
		webserver_host_info = onet_get_host_info;
	}

	// The decorators holding a server window.
	std::vector<window*> server_windows() const
	{
		std::vector<window*> found;
		for (int i = 0; i < desktop->children_count; i++) {
			window* d = desktop->children[i];
			// A server window is a decorator whose first child is handled by webserver_handler;
			// that child is the content window.
			if (d->handler == decorator_handler && d->children_count > 0 && d->children[0]->handler == webserver_handler)
				found.push_back(d);
		}
		return found;
	}
	window* open()
	{
		webserver_open(&wm);
		pump();
		std::vector<window*> w = server_windows();
		// Null when there is no server window or more than one, so callers can ASSERT on the
		// result.
		return w.size() == 1 ? w[0]->children[0] : nullptr;
	}
	static window* close_button(window* content)
	{
		// Takes the content's first child as the Close button; null if the content has no
		// children.
		return content->children_count > 0 ? content->children[0] : nullptr;
	}
	void click_window(window* w) { click(w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2); }
	std::string status_when_working()
	{
		// Waits, bounded by HANG_MS, until the status reads the working text in either language.
		// It then returns the status as it stands, so after a timeout the failure message shows
		// the actual text.
		wait_for([] {
			return strcmp(webserver_get_status(), "Working ...") == 0 || strcmp(webserver_get_status(), "Активен ...") == 0;
		}, HANG_MS, 10);
		return webserver_get_status();
	}
};

TEST_F(webserver_window_test, OpeningServesWithANewTokenAndEveryAddressCarriesIt)
{
	window* content = open();
	ASSERT_NE(content, nullptr);
	EXPECT_STREQ(content->name, "Wi-Fi Export/Import");
	EXPECT_EQ(content->color, wm.dialog_color);
	window* frame = content->parent;
	// The frame covers the whole screen.
	EXPECT_EQ(frame->xsize, SCREEN_X);   // maximised, fixed, no border
	EXPECT_EQ(frame->ysize, SCREEN_Y);
	// The last desktop child is the topmost, so the frame must be on top.
	EXPECT_EQ(desktop->children[desktop->children_count - 1], frame);

	ASSERT_EQ(webserver_is_running(), 1);
	const int port = webserver_get_port();
	const std::string token = webserver_get_token();
	ASSERT_GT(port, 0);
	ASSERT_GE(token.size(), 12u);
	// With port 43210 and token T, tail is ":43210/T/", and every expected address below ends in
	// it.
	const std::string tail = ":" + std::to_string(port) + "/" + token + "/";

	EXPECT_EQ(status_when_working(), "Working ...");
	std::vector<std::string> lines = lines_of(webserver_window_drawn_text());
	const std::vector<std::string> expected = {
		"To transfer the files, launch a web browser on your computer. It must be on the same Wi-Fi network as this "
		"device.",
		"Then enter the following address:",
		"http://192.168.1.5" + tail,
		"Status:",
		"Working ...",
		"Other possible addresses:",
		"http://localhost" + tail + " (in browser on this device)",
		"http://10.0.0.7" + tail,   // neither the main address again nor IPv6 (the server is IPv4 only)
	};
	// Compares whole lines in order: the extra addresses come after "Other possible addresses:".
	EXPECT_EQ(lines, expected);

	// The drawing shows the main address at double size in the red-tinted colour.
	redraw();
	// Counts only pixels exactly equal to color3 blended with red at weight 200. More than 100
	// such pixels means something large was painted in that colour.
	const uint32_t red = draw_blend(wm.color3, wm.red, 200);
	int red_pixels = 0;
	for (int y = 0; y < SCREEN_Y; y++)
		for (int x = 0; x < SCREEN_X; x++) red_pixels += pixel(x, y) == red;
	EXPECT_GT(red_pixels, 100);

	// The address works with the token and only with it.
	http_reply page = http_get(port, "/" + token + "/");
	EXPECT_TRUE(page.connected);
	// rfind with start 0 only matches at position 0, so this is a prefix test; on failure the
	// first 200 characters of the reply are shown.
	EXPECT_EQ(page.text.rfind("HTTP/1.0 200", 0), 0u) << page.text.substr(0, 200);
	EXPECT_NE(page.text.find("App File Storage"), std::string::npos);
	// A path without the token is refused with 401.
	EXPECT_EQ(http_get(port, "/").text.rfind("HTTP/1.0 401", 0), 0u);

	// A second open does nothing.
	webserver_open(&wm);
	pump();
	EXPECT_EQ(server_windows().size(), 1u);
	EXPECT_EQ(webserver_get_token(), token);

	// "Close" removes the window and stops the server.
	window* close = close_button(content);
	ASSERT_NE(close, nullptr);
	EXPECT_STREQ(close->name, "Close");
	EXPECT_EQ(close->x, wm.interelement_space);
	// The button's bottom edge sits interelement_space above the content's bottom.
	EXPECT_EQ(close->y + close->ysize, content->ysize - wm.interelement_space);
	EXPECT_EQ(close->xsize, wm.button_xsize);
	click_window(close);
	EXPECT_TRUE(server_windows().empty());
	EXPECT_EQ(webserver_is_running(), 0);
	// With the server stopped, the port no longer accepts connections.
	EXPECT_FALSE(http_get(port, "/" + token + "/").connected);
	EXPECT_STREQ(webserver_window_drawn_text(), "");

	// Opening again gives a new token; the old one no longer opens anything.
	content = open();
	ASSERT_NE(content, nullptr);
	const std::string token2 = webserver_get_token();
	EXPECT_NE(token2, token);
	// The old token gets 401 from the new server, just like no token at all.
	EXPECT_EQ(http_get(webserver_get_port(), "/" + token + "/").text.rfind("HTTP/1.0 401", 0), 0u);
	EXPECT_EQ(http_get(webserver_get_port(), "/" + token2 + "/").text.rfind("HTTP/1.0 200", 0), 0u);
	remove_window(content->parent, &wm);
	EXPECT_EQ(webserver_is_running(), 0);

	// Neither token may appear in the log text.
	const std::string log = whole_log();
	EXPECT_EQ(log.find(token), std::string::npos);
	EXPECT_EQ(log.find(token2), std::string::npos);
}

TEST_F(webserver_window_test, RedrawTimerLivesWithTheWindow)
{
	const int timers = wm.timers_count;
	window* content = open();
	ASSERT_NE(content, nullptr);
	int redraw_timers = 0;
	// Counts timers with a handler and a 1000 ms delay; exactly one belongs to the open window.
	for (const wm_timer& t : wm.timers) redraw_timers += t.handler && t.delay == 1000;
	EXPECT_EQ(redraw_timers, 1);
	EXPECT_EQ(wm.timers_count, timers + 1);
	// Two one-second waits give the redraw timer time to fire while the window is open.
	wait_ms(1000);
	wait_ms(1000);
	remove_window(content->parent, &wm);
	// Removing the window also removes its timer.
	EXPECT_EQ(wm.timers_count, timers);
}

TEST_F(webserver_window_test, WithoutANetworkTheErrorShowsAndTheServerRunsAllTheSame)
{
	struct network_case
	{
		const char* main_addr;
		const char* all_addrs;
		int result;
	};
	const network_case cases[] = {
		{ nullptr, nullptr, 0 },
		{ "127.0.0.1", "127.0.0.1", 0 },
		{ nullptr, "fe80::1 127.0.0.1", 0 },   // only loopback and a link-local IPv6 address
		{ nullptr, nullptr, -2 },     // the interfaces could not be listed
	};
	for (const network_case& c : cases) {
		// Labels each case with its main address, else its address list, else "none".
		SCOPED_TRACE(c.main_addr ? c.main_addr : c.all_addrs ? c.all_addrs : "none");
		s_main_addr = c.main_addr;
		s_all_addrs = c.all_addrs;
		s_host_info_result = c.result;
		window* content = open();
		ASSERT_NE(content, nullptr);
		std::vector<std::string> lines = lines_of(webserver_window_drawn_text());
		const std::string tail = ":" + std::to_string(webserver_get_port()) + "/" + webserver_get_token() + "/";
		// In each case only the localhost address is offered, yet the server still answers on it.
		std::vector<std::string> expected = { "ERROR:", "no network connection detected", "Other possible addresses:",
			"http://localhost" + tail + " (in browser on this device)" };
		EXPECT_EQ(lines, expected);
		redraw();
		http_reply page = http_get(webserver_get_port(), std::string("/") + webserver_get_token() + "/");
		EXPECT_EQ(page.text.rfind("HTTP/1.0 200", 0), 0u);
		// Closing each round stops the server, so the next open starts a fresh one.
		click_window(close_button(content));
		EXPECT_EQ(webserver_is_running(), 0);
	}
}

// A wired or company network has no home-network address, but the server
// answers on it: its first IPv4 address is the one to enter, not an error.
TEST_F(webserver_window_test, WithoutAHomeNetworkTheFirstServedAddressIsShown)
{
	s_main_addr = nullptr;
	s_all_addrs = "fe80::1 10.1.2.3 172.16.0.9";
	s_host_info_result = 0;
	window* content = open();
	ASSERT_NE(content, nullptr);
	ASSERT_EQ(webserver_is_running(), 1);
	const std::string tail = ":" + std::to_string(webserver_get_port()) + "/" + webserver_get_token() + "/";
	std::vector<std::string> lines = lines_of(webserver_window_drawn_text());
	ASSERT_GE(lines.size(), 8u);
	EXPECT_EQ(lines[2], "http://10.1.2.3" + tail);
	EXPECT_EQ(lines[3], "Status:");
	EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
		(std::vector<std::string> { "Other possible addresses:", "http://localhost" + tail + " (in browser on this device)",
			"http://172.16.0.9" + tail }));
	for (const std::string& l : lines) EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
	http_reply page = http_get(webserver_get_port(), std::string("/") + webserver_get_token() + "/");
	EXPECT_EQ(page.text.rfind("HTTP/1.0 200", 0), 0u);
	click_window(close_button(content));
	EXPECT_EQ(webserver_is_running(), 0);
}

// Escape right after opening, or with the focus anywhere in the window, closes
// it as "Close" does: it never reaches the windows below.
TEST_F(webserver_window_test, EscapeClosesTheWindowAndStopsTheServer)
{
	// false keeps the focus as opening left it; true moves it to the Close button first.
	for (bool focus_button : { false, true }) {
		SCOPED_TRACE(focus_button);
		window* content = open();
		ASSERT_NE(content, nullptr);
		ASSERT_EQ(webserver_is_running(), 1);
		if (focus_button) set_focus_window(close_button(content), &wm);
		key(KEY_ESCAPE);
		pump();
		EXPECT_TRUE(server_windows().empty());
		EXPECT_EQ(webserver_is_running(), 0);
	}
}

TEST_F(webserver_window_test, ABusyPortShowsTheBindErrorAndNoAddress)
{
	// Binding to port 0 makes the OS choose a free port. getsockname reads that port back, and
	// webserver_port is set to it so the server's own bind on it fails.
	int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(holder, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_ANY);
	ASSERT_EQ(bind(holder, (sockaddr*)&a, sizeof(a)), 0);
	ASSERT_EQ(listen(holder, 1), 0);
	socklen_t len = sizeof(a);
	ASSERT_EQ(getsockname(holder, (sockaddr*)&a, &len), 0);
	webserver_port = ntohs(a.sin_port);

	window* content = open();
	ASSERT_NE(content, nullptr);
	EXPECT_EQ(webserver_is_running(), 0);
	std::vector<std::string> lines = lines_of(webserver_window_drawn_text());
	// Four lines: the two instruction lines, "Status:" and the error. No address is offered.
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[2], "Status:");
	EXPECT_EQ(lines[3], "ERROR: Couldn't bind listening socket");
	redraw();
	click_window(close_button(content));
	EXPECT_TRUE(server_windows().empty());
	// The socket holding the port is closed only after the window is gone; TearDown puts
	// webserver_port back.
	close(holder);
}

// LANG is read when the framework starts: set it before the fixture's own start.
struct russian_lang
{
	std::string old;
	bool had;
	// Records whether LANG was set and its value, so the destructor can restore the exact previous
	// state.
	russian_lang()
	{
		const char* l = getenv("LANG");
		had = l != nullptr;
		old = l ? l : "";
		setenv("LANG", "ru_RU.UTF-8", 1);
	}
	~russian_lang()
	{
		// An unset LANG is unset again rather than left as an empty string.
		if (had) setenv("LANG", old.c_str(), 1);
		else unsetenv("LANG");
	}
};
// Bases are built in declaration order, so LANG is already Russian when the fixture object exists
// and SetUp runs. The destructor restores it only after TearDown.
struct webserver_window_ru_test : russian_lang, webserver_window_test
{
};

TEST_F(webserver_window_ru_test, TextsAreRussian)
{
	window* content = open();
	ASSERT_NE(content, nullptr);
	EXPECT_STREQ(content->name, "Wi-Fi Экспорт/Импорт");
	EXPECT_STREQ(close_button(content)->name, "Закрыть");
	EXPECT_EQ(status_when_working(), "Активен ...");
	const std::string tail = ":" + std::to_string(webserver_get_port()) + "/" + webserver_get_token() + "/";
	const std::vector<std::string> expected = {
		"Для передачи файлов откройте веб-браузер на другом компьютере. Компьютер должен быть в одной Wi-Fi сети с "
		"вашим устройством.",
		"В браузере введите следующий адрес:",
		"http://192.168.1.5" + tail,
		"Статус:",
		"Активен ...",
		"Другие возможные адреса:",
		"http://localhost" + tail + " (в браузере на этом устройстве)",
		"http://10.0.0.7" + tail,
	};
	EXPECT_EQ(lines_of(webserver_window_drawn_text()), expected);
	redraw();
	remove_window(content->parent, &wm);

	// Only a link-local IPv6 address: the Russian error lines must open the drawn text.
	s_main_addr = nullptr;
	s_all_addrs = "fe80::1";
	content = open();
	ASSERT_NE(content, nullptr);
	const std::string shown = webserver_window_drawn_text();
	EXPECT_EQ(shown.rfind("ОШИБКА:\nнет подключения к сети\nДругие возможные адреса:\n", 0), 0u) << shown;
	remove_window(content->parent, &wm);
}

} // namespace

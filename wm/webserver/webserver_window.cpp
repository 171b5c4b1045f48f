// The "Wi-Fi Export/Import" window: while it is open the file-exchange server
// runs on every local IPv4 address, and the window tells the user which
// address to enter in a browser on another computer of the same network, with
// the server's status redrawn every second. "Close" (or closing the window any
// other way) stops the server. Every address shown carries the server's token
// as its first path segment, so only someone who can read this screen gets in.
#include "wm/webserver/webserver.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/onet.h"
#include "base/oprofile.h"
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

int (*webserver_host_info)(void* unused, char** main_addr, char** all_addrs) = onet_get_host_info;

namespace {
const int STRING_CLOSE = 10;   // framework text "Close"
const uint32_t REDRAW_MS = 1000;

struct webserver_window_data
{
	window* win;
	int32_t timer;        // redraw timer, -1 when none
	char* main_addr;      // omem; null: none
	char* other_addrs;    // omem; addresses separated by blanks; null: none
	window* close_button;
	uint8_t started;      // this window started the server (and so stops it)
};

// The one server window of the process.
window_ref g_server_window;

struct texts
{
	const char* title;
	const char* instructions;
	const char* status;
	const char* no_network;
	const char* others;
	const char* this_device;
};
const texts ENGLISH = {
	"Wi-Fi Export/Import",
	"To transfer the files, launch a web browser on your computer. It must be on the same Wi-Fi network as "
	"this device.\nThen enter the following address:",
	"Status:",
	"ERROR:\nno network connection detected",
	"Other possible addresses:",
	"in browser on this device",
};
const texts RUSSIAN = {
	"Wi-Fi Экспорт/Импорт",
	"Для передачи файлов откройте веб-браузер на другом компьютере. Компьютер должен быть в одной Wi-Fi сети с "
	"вашим устройством.\nВ браузере введите следующий адрес:",
	"Статус:",
	"ОШИБКА:\nнет подключения к сети",
	"Другие возможные адреса:",
	"в браузере на этом устройстве",
};

const texts& language()
{
	return locale_lang_is_russian() ? RUSSIAN : ENGLISH;
}

// The address a browser opens: the token is the first path segment.
std::string server_address(const char* host)
{
	return std::string("http://") + host + ":" + std::to_string(webserver_get_port()) + "/" +
		webserver_get_token() + "/";
}

bool has_network(const webserver_window_data* d)
{
	return d->main_addr && d->main_addr[0] && strcmp(d->main_addr, "127.0.0.1") != 0;
}

// One text of the window's page, in drawing order.
enum text_kind { TEXT_INSTRUCTIONS, TEXT_MAIN_ADDRESS, TEXT_STATUS_LABEL, TEXT_STATUS, TEXT_NO_NETWORK, TEXT_OTHER };
struct page_text
{
	text_kind kind;
	std::string text;
};

// What the window shows now. The other addresses are the IPv4 ones besides the
// main address: the server listens on IPv4 only, so an IPv6 line would name a
// place where nobody answers.
std::vector<page_text> page_texts(const webserver_window_data* d)
{
	const texts& t = language();
	std::vector<page_text> page;
	if (has_network(d)) {
		page.push_back({ TEXT_INSTRUCTIONS, t.instructions });
		if (d->started) page.push_back({ TEXT_MAIN_ADDRESS, server_address(d->main_addr) });
		page.push_back({ TEXT_STATUS_LABEL, t.status });
		page.push_back({ TEXT_STATUS, webserver_get_status() });
	} else {
		page.push_back({ TEXT_NO_NETWORK, t.no_network });
	}
	if (!d->started) return page;
	page.push_back({ TEXT_OTHER, t.others });
	page.push_back({ TEXT_OTHER, server_address("localhost") + " (" + t.this_device + ")" });
	const char* p = d->other_addrs ? d->other_addrs : "";
	while (*p) {
		size_t n = strcspn(p, " ");
		std::string a(p, n);
		p += n;
		p += strspn(p, " ");
		bool ipv4 = !a.empty() && a.find(':') == std::string::npos;
		if (ipv4 && a != "127.0.0.1" && !(d->main_addr && a == d->main_addr))
			page.push_back({ TEXT_OTHER, server_address(a.c_str()) });
	}
	return page;
}

void draw_page(webserver_window_data* d, window_manager* wm)
{
	window* win = d->win;
	const int g = wm->interelement_space;
	const int w = win->xsize;
	const uint32_t red = draw_blend(wm->color3, wm->red, 200);
	const uint32_t blue = draw_blend(wm->color3, wm->blue, 200);
	const uint32_t dim = draw_blend(wm->color2, win->color, 128);
	wbd_lock(win);
	draw_frect(0, 0, w, win->ysize, win->color, wm);
	int y = g;
	bool others_started = false;
	for (const page_text& p : page_texts(d)) {
		wm->cur_text_scale = 256;
		int ysize = 0;
		switch (p.kind) {
		case TEXT_INSTRUCTIONS:
			wm->cur_color = wm->color2;
			draw_string_wrap(p.text.c_str(), g, y, w - g * 2, nullptr, &ysize, 0, wm);
			y += ysize;
			break;
		case TEXT_MAIN_ADDRESS:
			wm->cur_text_scale = 512;
			if (font_string_x_size(p.text.c_str(), wm) > w - g * 2) wm->cur_text_scale = 256;
			wm->cur_color = red;
			draw_string(p.text.c_str(), g, y, wm);
			y += font_char_y_size(wm);
			wm->cur_text_scale = 256;
			y += font_char_y_size(wm) / 2;
			break;
		case TEXT_STATUS_LABEL:
		case TEXT_STATUS:
			wm->cur_color = blue;
			draw_string(p.text.c_str(), g, y, wm);
			y += font_char_y_size(wm);
			break;
		case TEXT_NO_NETWORK:
			wm->cur_text_scale = 512;
			wm->cur_color = red;
			draw_string_wrap(p.text.c_str(), g, y, w - g * 2, nullptr, &ysize, 0, wm);
			y += ysize;
			break;
		case TEXT_OTHER:
			// One empty line above the first.
			if (!others_started) y += font_char_y_size(wm);
			others_started = true;
			wm->cur_color = dim;
			draw_string(p.text.c_str(), g, y, wm);
			y += font_char_y_size(wm);
			break;
		}
	}
	wm->cur_text_scale = 256;
	wbd_draw(wm);
	wbd_unlock(wm);
}

// The host's main address is one of a home network; on any other network
// (a wired one, a company's) the server still answers on every IPv4
// address, so the first of those is the one to enter.
void pick_main_address(webserver_window_data* d)
{
	if (has_network(d) || !d->other_addrs) return;
	const char* p = d->other_addrs;
	while (*p) {
		size_t n = strcspn(p, " ");
		std::string a(p, n);
		p += n;
		p += strspn(p, " ");
		if (a.empty() || a.find(':') != std::string::npos || a.compare(0, 4, "127.") == 0) continue;
		omem_free(d->main_addr);
		d->main_addr = omem_strdup(a.c_str());
		return;
	}
}

void redraw_timer(void* user_data, wm_timer*, window_manager* wm)
{
	webserver_window_data* d = (webserver_window_data*)user_data;
	draw_window(d->win, wm);
}

int close_action(void* user_data, window*, window_manager* wm)
{
	webserver_window_data* d = (webserver_window_data*)user_data;
	window* win = d->win;
	window* top = win->parent && win->parent->handler == decorator_handler ? win->parent : win;
	remove_window(top, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	return 1;
}

void after_create(webserver_window_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->timer = -1;
	g_server_window = window_ref_of(win);
	if (webserver_host_info(nullptr, &d->main_addr, &d->other_addrs) != 0) {
		d->main_addr = (char*)omem_free(d->main_addr);
		d->other_addrs = (char*)omem_free(d->other_addrs);
	}
	pick_main_address(d);
	// A browser that leaves mid-answer must not end the program.
	signal(SIGPIPE, SIG_IGN);

	const int g = wm->interelement_space;
	const char* caption = wm_get_string(STRING_CLOSE);
	d->close_button = new_window(caption ? caption : "", g, 0, wm->button_xsize, wm->button_ysize, wm->button_color,
		win, button_handler, wm);
	if (d->close_button) {
		set_window_action_handler(d->close_button, close_action, d);
		set_window_controller(d->close_button, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB,
			g + wm->button_ysize);
		set_window_controller(d->close_button, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	}
	d->timer = add_timer(redraw_timer, d, REDRAW_MS, wm);
	d->started = webserver_start(ofs_get_work_path(), nullptr, webserver_port, nullptr, nullptr) == 0;
}

void before_close(webserver_window_data* d, window_manager* wm)
{
	if (d->started) webserver_stop();
	d->started = 0;
	remove_timer(d->timer, wm);
	d->timer = -1;
	d->main_addr = (char*)omem_free(d->main_addr);
	d->other_addrs = (char*)omem_free(d->other_addrs);
	if (window_ref_get(g_server_window) == d->win) g_server_window = {};
}
}

void webserver_open(window_manager* wm)
{
	if (!wm->root || window_ref_get(g_server_window)) return;
	window* top = new_window_with_decorator_inherit_host(language().title, 320, 200, wm->dialog_color, wm->root,
		webserver_handler, DECOR_FLAG_FIXED | DECOR_FLAG_NO_BORDER | DECOR_FLAG_MAXIMIZED, wm);
	if (!top) return;
	show_window(top, wm);
	bring_window_to_front(top);
	// It covers the screen: its keys (Escape closes it) must not reach the
	// windows under it.
	window* content = window_ref_get(g_server_window);
	if (content) set_focus_window(content, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

int webserver_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(webserver_window_data);
	webserver_window_data* d = (webserver_window_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE:
		after_create(d, win, wm);
		return 1;
	case EVT_BEFORE_CLOSE:
		before_close(d, wm);
		return 1;
	case EVT_CLOSE_REQUEST:
		close_action(d, nullptr, wm);
		return 1;
	case EVT_DRAW:
		draw_page(d, wm);
		return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE:
		return 1;
	}
	return 0;
}

const char* webserver_window_drawn_text()
{
	static std::string text;
	text.clear();
	window* win = window_ref_get(g_server_window);
	if (!win || !win->data) return "";
	for (const page_text& p : page_texts((webserver_window_data*)win->data)) text += p.text + "\n";
	return text.c_str();
}

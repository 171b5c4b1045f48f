// The X11/EGL display device against a private Xvfb: start-up, pixels drawn by
// the GL operations, input sent by xdotool, resizing and closing, the
// CLIPBOARD selection with xclip, a start that fails, and the window-less
// device with a display present.
#include "base/ofs.h"
#include "base/ombox.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "engine/export_fixture.h"
#include "engine/project.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/gl.h"
#include "wm/image.h"
#include "wm/row_layout.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
// Last: Xlib defines macros (None, Bool) that clash with the test library.
#include <X11/Xlib.h>

namespace {
struct rgb
{
	int r, g, b;
	bool operator==(const rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const rgb& c)
{
	return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Writes bytes to a virtual path through the framework's files.
bool write_vfile(const char* name, const std::string& data)
{
	int f = ofs_open(name, "wb");
	if (f <= 0) return false;
	bool ok = ofs_write(data.data(), 1, data.size(), f) == data.size();
	return ofs_close(f) == 0 && ok;
}

std::string read_vfile(const char* name)
{
	char* real = ofs_make_filename(name, 1);
	std::string s = real ? read_file(real) : "";
	omem_free(real);
	return s;
}

// The whole back buffer, rows from the top (GL counts them from the bottom),
// with the rectangles the device still holds back drawn first.
std::vector<rgb> read_pixels(window_manager* wm)
{
	gl_flush_batch(wm);
	int w = wm->device_xsize, h = wm->device_ysize;
	std::vector<uint8_t> px((size_t)w * h * 4);
	glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
	std::vector<rgb> out((size_t)w * h);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const uint8_t* p = &px[((size_t)(h - 1 - y) * w + x) * 4];
			out[(size_t)y * w + x] = { p[0], p[1], p[2] };
		}
	return out;
}

struct X11DeviceTest : testing::Test
{
	static inline std::vector<wm_event> s_events;
	static void hook(const wm_event* e, window_manager*) { s_events.push_back(*e); }
	static int root_handler(wm_event*, window_manager*) { return 0; }

	framework_scope fw;
	xvfb_server xvfb;
	window_manager wm = {};
	bool started = false;

	void SetUp() override
	{
		for (const char* tool : { "Xvfb", "xdotool", "xclip", "xprop" }) ASSERT_TRUE(have_tool(tool)) << tool;
		s_events.clear();
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		oprofile_set_int_value("ppi", 110, nullptr);
		wm.event_hook = hook;
		wm.mbox = ombox_new();
	}

	void TearDown() override
	{
		deinit();
		ombox_remove(wm.mbox);
		wm.mbox = nullptr;
		for (const char* k : { "ppi", "width", "height", "swap_behavior", "rotate", "nowin", "maximized", "fullscreen" })
			oprofile_remove_key(k, nullptr);
		xvfb.stop();
	}

	void start(int xsize = 320, int ysize = 240, uint32_t flags = WM_FLAG_SCALABLE)
	{
		ASSERT_EQ(wm_init("kalder test", xsize, ysize, flags, &wm), 0);
		started = true;
		ASSERT_FALSE(wm.flags & WM_FLAG_NOWINDOW) << log_text();
		ASSERT_NE(wm.x11, nullptr);
		window* root =
			new_window("root", 0, 0, wm.screen_xsize, wm.screen_ysize, 0xFF0000, nullptr, root_handler, &wm);
		ASSERT_EQ(wm.root, root);
		show_window(root, &wm);
		recalc_regions(&wm);
	}

	void deinit()
	{
		if (!started) return;
		if (wm.root) remove_window(wm.root, &wm);
		wm_deinit(&wm);
		started = false;
	}

	std::string window_id() const { return std::to_string(wm.x11->window); }

	// One turn of the device: read X input, then dispatch everything queued.
	void pump_once()
	{
		wm.dev_event_handler(&wm);
		wm_event e;
		while (wm.events_count > 0) process_next_event(&e, &wm);
	}

	// Before giving up, a round trip to the X server brings in everything it
	// sent until then (see X11WmTest::pump_until).
	bool pump_until(const std::function<bool()>& done, int ms = HANG_MS)
	{
		uint32_t t0 = otime_ms();
		while (otime_ms() - t0 < (uint32_t)ms) {
			pump_once();
			if (done()) return true;
		}
		if (wm.x11 && wm.x11->display) {
			x_events_waiting(wm.x11->display, true);
			do pump_once();
			while (x_events_waiting(wm.x11->display, false) > 0);
		}
		return done();
	}

	static bool seen(int type, window* win = nullptr, int key = -1)
	{
		for (const wm_event& e : s_events)
			if (e.type == type && (!win || e.window == win) && (key < 0 || e.key == key)) return true;
		return false;
	}

	// Runs a shell command while the device keeps answering the X server (a
	// client may wait on us, as xclip does for the selection).
	int run_pumping(const std::string& cmd, std::string* out)
	{
		std::string out_path = tmp_path("pumped_out.txt");
		pid_t pid = spawn({ "sh", "-c", cmd }, out_path);
		if (pid < 0) return -1;
		int status = 0;
		pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
		if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
			end_process(&pid, SIGKILL);
			return -1;
		}
		*out = read_file(out_path);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	std::vector<rgb> read_screen() { return read_pixels(&wm); }
	rgb at(const std::vector<rgb>& s, int x, int y) const { return s[(size_t)y * wm.device_xsize + x]; }

	void clear_screen()
	{
		gl_flush_batch(&wm);
		glClearColor(0, 0, 0, 1);
		glClear(GL_COLOR_BUFFER_BIT);
	}

	// Waits until the window is mapped and its first configure has passed.
	void settle()
	{
		ASSERT_TRUE(pump_until([&] { return seen(EVT_DRAW, wm.root); }));
		pump_until([] { return false; }, 200);
	}
};

const rgb BLACK = { 0, 0, 0 };
const rgb RED = { 255, 0, 0 };
const rgb GREEN = { 0, 255, 0 };
const rgb WHITE = { 255, 255, 255 };

TEST_F(X11DeviceTest, StartsAWindowWithItsContextAndNames)
{
	start();
	std::string log = log_text();
	size_t gl = log.find("OpenGL version: OpenGL ES");
	EXPECT_NE(gl, std::string::npos) << log;
	EXPECT_NE(find_from(log, "Renderer: llvmpipe", gl), std::string::npos) << log;
	EXPECT_NE(log.find("WM: 320 x 240; PPI 110"), std::string::npos) << log;
	EXPECT_EQ(log.find("EGL_BUFFER_"), std::string::npos) << log;
	EXPECT_EQ(wm.per_window_redraw, 0);
	EXPECT_EQ(wm.device_xsize, 320);
	EXPECT_EQ(wm.device_ysize, 240);

	// The map is answered with a draw of the root.
	ASSERT_TRUE(pump_until([&] { return seen(EVT_DRAW, wm.root); }));

	std::string out;
	ASSERT_EQ(run_shell("xprop -id " + window_id() + " WM_CLASS", &out), 0);
	EXPECT_NE(out.find("WM_CLASS(STRING) = \"kalder\", \"kalder\""), std::string::npos) << out;

	set_device_window_title("Звук", &wm);
	EXPECT_STREQ(wm.title, "Звук");
	ASSERT_EQ(run_shell("LC_ALL=C.UTF-8 xprop -id " + window_id() + " _NET_WM_NAME", &out), 0);
	EXPECT_NE(out.find("_NET_WM_NAME(UTF8_STRING) = \"Звук\""), std::string::npos) << out;

	// A null title shows the window name again.
	set_device_window_title(nullptr, &wm);
	EXPECT_EQ(wm.title, nullptr);
	ASSERT_EQ(run_shell("LC_ALL=C.UTF-8 xprop -id " + window_id() + " _NET_WM_NAME", &out), 0);
	EXPECT_NE(out.find("\"kalder test\""), std::string::npos) << out;
}

TEST_F(X11DeviceTest, PreservedSwapIsGranted)
{
	oprofile_set_int_value("swap_behavior", 1, nullptr);
	start();
	EXPECT_NE(log_text().find("EGL_BUFFER_PRESERVED"), std::string::npos) << log_text();
	EXPECT_EQ(wm.per_window_redraw, 1);
}

TEST_F(X11DeviceTest, RectanglesAndLinesLightTheirPixels)
{
	start();
	settle();
	device_screen_lock(nullptr, &wm);
	wm.cur_transparency = 255;

	// A root of 0x0000FF (0x00BBGGRR) is red.
	clear_screen();
	wm.dev_draw_frect(0, 0, 320, 240, 0x0000FF, &wm);
	std::vector<rgb> s = read_screen();
	EXPECT_EQ(at(s, 0, 0), RED);
	EXPECT_EQ(at(s, 319, 239), RED);
	EXPECT_EQ(at(s, 160, 120), RED);

	clear_screen();
	wm.dev_draw_frect(10, 10, 20, 20, 0x00FF00, &wm);
	wm.dev_draw_line(40, 50, 60, 50, 0xFFFFFF, &wm);
	wm.dev_draw_line(100, 100, 100, 100, 0xFFFFFF, &wm);
	s = read_screen();
	for (int i = 9; i <= 30; i++) {
		rgb want = i >= 10 && i <= 29 ? GREEN : BLACK;
		EXPECT_EQ(at(s, i, 15), want) << "x " << i;
		EXPECT_EQ(at(s, 15, i), want) << "y " << i;
	}
	for (int x = 39; x <= 61; x++) EXPECT_EQ(at(s, x, 50), x >= 40 && x <= 60 ? WHITE : BLACK) << "x " << x;
	EXPECT_EQ(at(s, 50, 49), BLACK);
	EXPECT_EQ(at(s, 50, 51), BLACK);
	// A line of one point lights one pixel.
	EXPECT_EQ(at(s, 100, 100), WHITE);
	EXPECT_EQ(at(s, 101, 100), BLACK);
	EXPECT_EQ(at(s, 100, 101), BLACK);

	// Half opacity blends over what is there.
	clear_screen();
	wm.cur_transparency = 128;
	wm.dev_draw_frect(0, 0, 4, 4, 0xFFFFFF, &wm);
	wm.cur_transparency = 255;
	s = read_screen();
	EXPECT_NEAR(at(s, 1, 1).r, 128, 2);
	device_screen_unlock(nullptr, &wm);
}

// What the frame loop drew, read just before its swap.
std::vector<rgb> g_before_swap;

void read_then_swap(window_manager* wm)
{
	if (wm->screen_changed && g_before_swap.empty()) g_before_swap = read_pixels(wm);
	device_redraw_framebuffer(wm);
}

TEST_F(X11DeviceTest, FrameLoopDrawsTheRootAndSwaps)
{
	start();
	wm.root->color = 0x0000FF;
	g_before_swap.clear();
	wm.dev_redraw_framebuffer = read_then_swap;
	char scratch[64];
	uint32_t t0 = otime_ms();
	while (g_before_swap.empty() && otime_ms() - t0 < (uint32_t)HANG_MS) {
		wm_do_events(scratch, &wm);
		wm_frame_and_exit_check(&wm);
	}
	ASSERT_FALSE(g_before_swap.empty());
	EXPECT_TRUE(seen(EVT_DRAW, wm.root));
	EXPECT_EQ(g_before_swap[0], RED);
	EXPECT_EQ(g_before_swap[(size_t)239 * 320 + 319], RED);
	EXPECT_EQ(wm.screen_changed, 0);
}

// A status message is shown before the caller blocks (a load): the picture
// swapped then is the whole tree with the line at the bottom, not a buffer
// nobody drew.
TEST_F(X11DeviceTest, AStatusMessageShowsAtOnceOverTheDrawnTree)
{
	start();
	settle();
	wm.root->color = 0x0000FF;
	wm.color0 = 0x00FF00;
	clear_screen();
	g_before_swap.clear();
	wm.dev_redraw_framebuffer = read_then_swap;
	show_status_message("Loading...", 1000, &wm);
	ASSERT_FALSE(g_before_swap.empty()) << "nothing was shown";
	EXPECT_EQ(g_before_swap[0], RED);
	EXPECT_EQ(g_before_swap[(size_t)120 * 320 + 160], RED);
	EXPECT_EQ(g_before_swap[(size_t)239 * 320 + 319], GREEN);
	hide_status_message(&wm);
}

TEST_F(X11DeviceTest, ImagesPolygonsAndPointsDrawThroughTheirPrograms)
{
	start();
	settle();
	device_screen_lock(nullptr, &wm);
	wm.cur_transparency = 255;
	clear_screen();

	// An alpha mask in the image colour.
	const uint8_t mask[4] = { 255, 0, 128, 255 };
	image* a = new_image(2, 2, mask, 2, 2, IMAGE_ALPHA, &wm);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(a->texture, 0u);
	EXPECT_EQ(a->texture_xsize, 2);
	a->color = 0x00FF00;
	wm.dev_draw_image(50, 50, 2, 2, 0, 0, a, &wm);

	// An RGB image: its own alpha is ignored.
	const uint8_t rgba[8] = { 255, 0, 0, 255, 0, 0, 255, 0 };
	image* c = new_image(2, 1, rgba, 2, 1, IMAGE_RGBA, &wm);
	ASSERT_NE(c, nullptr);
	wm.dev_draw_image(60, 60, 2, 1, 0, 0, c, &wm);
	// A source pixel stretched over 4 x 4 screen pixels.
	gl_draw_texture(70, 70, 4, 4, c, &wm, 0, 0, 1, 1);
	// Turned a quarter: the top-left screen corner shows the source's bottom left.
	gl_draw_texture_rotated(80, 80, 1, 2, c, &wm, 0, 0, 2, 1);

	polygon_vertex v[3] = { { 100, 100, 0xFFFFFF, 255 }, { 110, 100, 0xFFFFFF, 255 }, { 100, 110, 0xFFFFFF, 255 } };
	polygon tri = { 3, v };
	gl_draw_polygon(&tri, &wm);
	const int16_t pts[4] = { 130, 130, 132, 131 };
	gl_draw_points(pts, 0x0000FF, 2, &wm);

	std::vector<rgb> s = read_screen();
	EXPECT_EQ(at(s, 50, 50), GREEN);
	EXPECT_EQ(at(s, 51, 50), BLACK);
	EXPECT_NEAR(at(s, 50, 51).g, 128, 2);
	EXPECT_EQ(at(s, 51, 51), GREEN);
	EXPECT_EQ(at(s, 60, 60), RED);
	EXPECT_EQ(at(s, 61, 60), (rgb { 0, 0, 255 }));
	for (int y = 70; y < 74; y++)
		for (int x = 70; x < 74; x++) EXPECT_EQ(at(s, x, y), RED) << x << ", " << y;
	EXPECT_EQ(at(s, 74, 70), BLACK);
	EXPECT_EQ(at(s, 80, 80), RED);
	EXPECT_EQ(at(s, 80, 81), (rgb { 0, 0, 255 }));
	EXPECT_EQ(at(s, 101, 101), WHITE);
	EXPECT_EQ(at(s, 108, 108), BLACK);
	EXPECT_EQ(at(s, 130, 130), RED);
	EXPECT_EQ(at(s, 132, 131), RED);
	EXPECT_EQ(at(s, 131, 130), BLACK);

	// Changed pixels reach the texture through an update.
	((uint8_t*)c->pixels)[0] = 0;
	((uint8_t*)c->pixels)[1] = 255;
	update_image_rect(c, 0, 0, 1, 1);
	clear_screen();
	wm.dev_draw_image(60, 60, 2, 1, 0, 0, c, &wm);
	s = read_screen();
	EXPECT_EQ(at(s, 60, 60), GREEN);
	remove_image(a);
	remove_image(c);
	device_screen_unlock(nullptr, &wm);
}

TEST_F(X11DeviceTest, ShaderThatFailsIsLoggedWithNumberedSource)
{
	start();
	EXPECT_EQ(gl_make_shader("this is not a shader;\n", GL_FRAGMENT_SHADER), 0u);
	std::string log = log_text();
	size_t err = log.find("OpenGL error");
	ASSERT_NE(err, std::string::npos) << log;
	EXPECT_NE(find_from(log, "in glCompileShader()", err), std::string::npos) << log;
	size_t kind = find_from(log, "Fragment shader ", err);
	EXPECT_NE(find_from(log, "log:", err), std::string::npos) << log;
	size_t first = find_from(log, "1: #ifdef GL_ES", kind);
	EXPECT_NE(first, std::string::npos) << log;
	EXPECT_NE(find_from(log, ": this is not a shader;", first), std::string::npos) << log;
}

TEST_F(X11DeviceTest, UpsideDownScreenDrawsAtTheOppositeCorner)
{
	oprofile_set_int_value("rotate", 180, nullptr);
	start();
	settle();
	ASSERT_EQ(wm.screen_angle, 2);
	device_screen_lock(nullptr, &wm);
	wm.cur_transparency = 255;
	clear_screen();
	wm.dev_draw_frect(0, 0, 10, 10, 0x00FF00, &wm);
	std::vector<rgb> s = read_screen();
	for (int i = 0; i < 320; i++) EXPECT_EQ(at(s, i, 235), i >= 310 ? GREEN : BLACK) << "x " << i;
	for (int i = 0; i < 240; i++) EXPECT_EQ(at(s, 315, i), i >= 230 ? GREEN : BLACK) << "y " << i;
	device_screen_unlock(nullptr, &wm);

	// The pointer turns with the screen.
	std::string out;
	ASSERT_EQ(run_shell("xdotool mousemove --window " + window_id() + " 10 20 click 1", &out), 0) << out;
	ASSERT_TRUE(pump_until([] { return seen(EVT_MOUSE_UP); }));
	for (const wm_event& e : s_events) {
		if (e.type != EVT_MOUSE_DOWN) continue;
		EXPECT_EQ(e.x, 309);
		EXPECT_EQ(e.y, 219);
	}
}

// Key and pointer events in the order they were dispatched.
struct input
{
	int type;
	int key;
	int mods;
};

bool operator==(const input& a, const input& b)
{
	return a.type == b.type && a.key == b.key && a.mods == b.mods;
}

std::ostream& operator<<(std::ostream& os, const input& i)
{
	return os << "{" << i.type << ", " << i.key << ", " << i.mods << "}";
}

TEST_F(X11DeviceTest, XdotoolInputBecomesEvents)
{
	start();
	settle();
	std::string out;
	// Without a window manager the keyboard focus follows the pointer.
	ASSERT_EQ(run_shell("xdotool mousemove --window " + window_id() + " 100 80", &out), 0) << out;
	ASSERT_TRUE(pump_until([&] { return seen(EVT_MOUSE_MOVE); }));
	wm_event move {};
	for (const wm_event& e : s_events)
		if (e.type == EVT_MOUSE_MOVE) move = e;
	EXPECT_EQ(move.x, 100);
	EXPECT_EQ(move.y, 80);
	EXPECT_EQ(move.pressure, 1024);

	const int D = EVT_KEY_DOWN, U = EVT_KEY_UP;
	struct row
	{
		const char* args;
		std::vector<input> want;
	} rows[] = {
		{ "click 5", { { EVT_MOUSE_DOWN, 16, 0 } } },
		{ "click 1", { { EVT_MOUSE_DOWN, 1, 0 }, { EVT_MOUSE_UP, 1, 0 } } },
		{ "keydown shift keydown a keyup a keyup shift", { { D, 156, 1 }, { D, 97, 1 }, { U, 97, 1 }, { U, 156, 0 } } },
		// xdotool lets go of shift first here.
		{ "key shift+a", { { D, 156, 1 }, { D, 97, 1 }, { U, 156, 0 }, { U, 97, 0 } } },
		{ "key F5 Escape Delete", { { D, 132, 0 }, { U, 132, 0 }, { D, 27, 0 }, { U, 27, 0 }, { D, 145, 0 },
			{ U, 145, 0 } } },
		{ "key KP_Home", { { D, 146, 0 }, { U, 146, 0 } } },
		{ "key KP_7", { { D, 55, 0 }, { U, 55, 0 } } },
		{ "key KP_Add", { { D, 43, 0 }, { U, 43, 0 } } },
		{ "key Super_L Menu Print", {} },
	};
	for (const row& r : rows) {
		s_events.clear();
		// A marker key ends each row, so a row that posts nothing is seen to be over.
		ASSERT_EQ(run_shell(std::string("xdotool ") + r.args + " && xdotool key z", &out), 0) << out;
		ASSERT_TRUE(pump_until([] { return seen(EVT_KEY_UP, nullptr, 'z'); })) << r.args;
		std::vector<input> got;
		for (const wm_event& e : s_events) {
			if (e.type == EVT_KEY_DOWN && e.key == 'z') break;
			if (e.type == EVT_KEY_DOWN || e.type == EVT_KEY_UP || e.type == EVT_MOUSE_DOWN || e.type == EVT_MOUSE_UP)
				got.push_back({ e.type, e.key, e.flags & EVT_FLAG_MODS });
		}
		EXPECT_EQ(got, r.want) << r.args;
	}

	// A held key repeats as presses without releases.
	s_events.clear();
	ASSERT_EQ(run_shell("xdotool keydown x", &out), 0) << out;
	auto presses = [] {
		int n = 0;
		for (const wm_event& e : s_events) n += e.type == EVT_KEY_DOWN && e.key == 'x';
		return n;
	};
	ASSERT_TRUE(pump_until([&] { return presses() >= 2; }));
	ASSERT_EQ(run_shell("xdotool keyup x", &out), 0) << out;
	ASSERT_TRUE(pump_until([] { return seen(EVT_KEY_UP, nullptr, 'x'); }));
	std::vector<wm_event> xs;
	for (const wm_event& e : s_events)
		if ((e.type == EVT_KEY_DOWN || e.type == EVT_KEY_UP) && e.key == 'x') xs.push_back(e);
	ASSERT_GE(xs.size(), 3u);
	EXPECT_EQ(xs[0].flags & EVT_FLAG_REPEAT, 0);
	EXPECT_EQ(xs[1].type, EVT_KEY_DOWN);
	EXPECT_EQ(xs[1].flags & EVT_FLAG_REPEAT, EVT_FLAG_REPEAT);
	for (size_t i = 0; i + 1 < xs.size(); i++) EXPECT_EQ(xs[i].type, EVT_KEY_DOWN) << i;
	EXPECT_EQ(xs.back().type, EVT_KEY_UP);

	// Ctrl held while the focus leaves: its release is posted at once.
	s_events.clear();
	ASSERT_EQ(run_shell("xdotool keydown ctrl", &out), 0) << out;
	ASSERT_TRUE(pump_until([] { return seen(EVT_KEY_DOWN, nullptr, KEY_CTRL); }));
	EXPECT_EQ(wm.mod_state, (uint32_t)EVT_FLAG_CTRL);
	Display* other = XOpenDisplay(nullptr);
	ASSERT_NE(other, nullptr);
	XSetInputFocus(other, XDefaultRootWindow(other), RevertToPointerRoot, CurrentTime);
	XFlush(other);
	ASSERT_TRUE(pump_until([] { return seen(EVT_KEY_UP, nullptr, KEY_CTRL); }));
	EXPECT_EQ(wm.mod_state, 0u);
	for (const wm_event& e : s_events) EXPECT_TRUE(e.type != EVT_KEY_UP || e.flags == 0) << e.key;
	ASSERT_EQ(run_shell("xdotool keyup ctrl", &out), 0) << out;
	XSetInputFocus(other, PointerRoot, RevertToPointerRoot, CurrentTime);
	XCloseDisplay(other);
}

TEST_F(X11DeviceTest, ResizeFollowsTheWindowAndIsSaved)
{
	start();
	settle();
	std::string out;
	ASSERT_EQ(run_shell("xdotool windowsize " + window_id() + " 400 300", &out), 0) << out;
	ASSERT_TRUE(pump_until([&] { return seen(EVT_SCREEN_RESIZE, wm.root) && wm.device_xsize == 400; }));
	EXPECT_EQ(wm.device_ysize, 300);
	EXPECT_EQ(wm.screen_xsize, 400);
	EXPECT_EQ(wm.screen_ysize, 300);
	deinit();
	EXPECT_EQ(oprofile_get_int_value("width", 0, nullptr), 400);
	EXPECT_EQ(oprofile_get_int_value("height", 0, nullptr), 300);
}

TEST_F(X11DeviceTest, FullscreenTakesTheScreenAndSavesNoSize)
{
	oprofile_set_str_value("fullscreen", "1", nullptr);
	// Out of range: the defaults (320 x 240) would be taken without fullscreen.
	oprofile_set_int_value("width", 0, nullptr);
	oprofile_set_int_value("height", 40000, nullptr);
	start();
	EXPECT_EQ(wm.device_xsize, 1280);
	EXPECT_EQ(wm.device_ysize, 1024);
	EXPECT_EQ(wm.screen_xsize, 1280);
	deinit();
	EXPECT_EQ(oprofile_get_int_value("width", -1, nullptr), 0);
	EXPECT_EQ(oprofile_get_int_value("height", -1, nullptr), 40000);
	oprofile_remove_key("fullscreen", nullptr);
}

TEST_F(X11DeviceTest, SizesOutOfRangeTakeTheDefaults)
{
	oprofile_set_int_value("width", 0, nullptr);
	oprofile_set_int_value("height", 40000, nullptr);
	start();
	EXPECT_EQ(wm.device_xsize, 320);
	EXPECT_EQ(wm.device_ysize, 240);
}

TEST_F(X11DeviceTest, ClicksReadLatePairByTheServersTime)
{
	start();
	settle();
	Display* other = XOpenDisplay(nullptr);
	ASSERT_NE(other, nullptr);
	// Two clicks 50 ms apart by the server's clock; the second is read long after
	// the first, as a program busy elsewhere reads them.
	auto press = [&](Time t) {
		s_events.clear();
		XEvent e = {};
		e.xbutton.type = ButtonPress;
		e.xbutton.window = wm.x11->window;
		e.xbutton.button = Button1;
		e.xbutton.x = 40;
		e.xbutton.y = 30;
		e.xbutton.time = t;
		XSendEvent(other, wm.x11->window, False, NoEventMask, &e);
		XFlush(other);
		EXPECT_TRUE(pump_until([] { return seen(EVT_MOUSE_DOWN); }));
		for (const wm_event& q : s_events)
			if (q.type == EVT_MOUSE_DOWN) return (q.flags & EVT_FLAG_DOUBLE_CLICK) != 0;
		return false;
	};
	const Time t0 = 1000000;
	EXPECT_FALSE(press(t0));
	otime_sleep(wm.double_click_time * 3);
	EXPECT_TRUE(press(t0 + 50));
	// A third click pairs with nothing; one after a long pause by the server's
	// clock is a single click however soon it is read.
	EXPECT_FALSE(press(t0 + 100));
	EXPECT_FALSE(press(t0 + 100 + 5000));
	XCloseDisplay(other);
}

TEST_F(X11DeviceTest, CloseRequestsBecomeQuitRequests)
{
	start();
	settle();
	// The desktop's close button: WM_DELETE_WINDOW.
	Display* other = XOpenDisplay(nullptr);
	ASSERT_NE(other, nullptr);
	XEvent e = {};
	e.xclient.type = ClientMessage;
	e.xclient.window = wm.x11->window;
	e.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
	e.xclient.format = 32;
	e.xclient.data.l[0] = (long)XInternAtom(other, "WM_DELETE_WINDOW", False);
	e.xclient.data.l[1] = CurrentTime;
	XSendEvent(other, wm.x11->window, False, NoEventMask, &e);
	XFlush(other);
	XCloseDisplay(other);
	ASSERT_TRUE(pump_until([] { return seen(EVT_QUIT_REQUEST); }));
	for (const wm_event& q : s_events) EXPECT_TRUE(q.type != EVT_QUIT_REQUEST || q.window == nullptr);

	// Destroyed from outside: quit requested, and the shutdown still ends well.
	s_events.clear();
	std::string out;
	ASSERT_EQ(run_shell("xdotool windowclose " + window_id(), &out), 0) << out;
	ASSERT_TRUE(pump_until([] { return seen(EVT_QUIT_REQUEST); }));
	EXPECT_EQ(wm.x11->window_destroyed, 1);
	deinit();
	EXPECT_NE(run_shell("xdotool search --class kalder", &out), 0) << out;
}

TEST_F(X11DeviceTest, ClipboardServesAndPastesText)
{
	start();
	settle();
	std::string out;

	// Copied here, read by another program.
	ASSERT_TRUE(write_vfile("3:/copy.txt", "abc"));
	ASSERT_EQ(oclipboard_copy(&wm, "3:/copy.txt"), 0);
	ASSERT_EQ(run_pumping("xclip -o -selection clipboard", &out), 0) << out;
	EXPECT_EQ(out, "abc");
	ASSERT_EQ(run_pumping("xclip -o -selection clipboard -t TARGETS", &out), 0) << out;
	EXPECT_EQ(out, "UTF8_STRING\n");

	// Copied by another program, pasted here.
	auto offer = [&](const std::string& text, pid_t* pid) {
		int in = -1;
		*pid = spawn({ "xclip", "-quiet", "-i", "-l", "1", "-selection", "clipboard" }, tmp_path("xclip_in.txt"), &in);
		ASSERT_GT(*pid, 0);
		ASSERT_EQ(write(in, text.data(), text.size()), (ssize_t)text.size());
		close(in);
		Atom clip = XInternAtom(wm.x11->display, "CLIPBOARD", False);
		ASSERT_TRUE(pump_until([&] {
			Window owner = XGetSelectionOwner(wm.x11->display, clip);
			return owner != None && owner != wm.x11->window;
		}));
	};
	pid_t xclip = -1;
	offer("hi", &xclip);
	char* name = oclipboard_paste(&wm);
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, OCLIPBOARD_FILE);
	omem_free(name);
	EXPECT_EQ(read_vfile(OCLIPBOARD_FILE), "hi");
	end_process(&xclip);

	// A paste of 2 MB arrives incrementally: refused, nothing posted, and the
	// next paste is not disturbed by what the incremental sender left.
	ASSERT_TRUE(write_vfile(OCLIPBOARD_FILE, "before"));
	offer(std::string(2 << 20, 'q'), &xclip);
	name = oclipboard_paste(&wm);
	omem_free(name);
	EXPECT_EQ(read_vfile(OCLIPBOARD_FILE).find('q'), std::string::npos);
	EXPECT_NE(log_text().find("incremental transfer refused"), std::string::npos);
	ombox_msg* stray = ombox_get(wm.mbox, OCLIPBOARD_X11_PASTE_MSG, 0);
	EXPECT_EQ(stray, nullptr);
	if (stray) {
		omem_free(stray->data);
		omem_free(stray);
	}
	end_process(&xclip);
	offer("again", &xclip);
	name = oclipboard_paste(&wm);
	omem_free(name);
	EXPECT_EQ(read_vfile(OCLIPBOARD_FILE), "again");
	end_process(&xclip);

	// An answer with nothing to paste (the owner gone, a transfer refused)
	// still comes to the mailbox, without data: the paste ends with it.
	auto answer = [&](const char* what) {
		SCOPED_TRACE(what);
		XConvertSelection(wm.x11->display, wm.x11->atom_clipboard, wm.x11->atom_utf8, wm.x11->atom_xsel_data,
			wm.x11->window, CurrentTime);
		XFlush(wm.x11->display);
		ombox_msg* m = nullptr;
		ASSERT_TRUE(pump_until([&] { return (m = ombox_get(wm.mbox, OCLIPBOARD_X11_PASTE_MSG, 0)) != nullptr; }))
			<< "no answer in the mailbox";
		EXPECT_EQ(m->data, nullptr);
		omem_free(m->data);
		omem_free(m);
	};
	ASSERT_EQ(XGetSelectionOwner(wm.x11->display, XInternAtom(wm.x11->display, "CLIPBOARD", False)), (Window)None);
	answer("no owner");
	EXPECT_EQ(oclipboard_paste(&wm), nullptr);
	offer(std::string(2 << 20, 'q'), &xclip);
	answer("an incremental transfer");
	end_process(&xclip);
}

TEST_F(X11DeviceTest, ClipboardRefusesTextBeyondOneRequest)
{
	start();
	settle();
	const uint64_t limit = wm.x11->max_property_bytes;
	ASSERT_GT(limit, 1000u);
	std::string out;

	ASSERT_TRUE(write_vfile("3:/big.txt", std::string(limit, 'w')));
	ASSERT_EQ(oclipboard_copy(&wm, "3:/big.txt"), 0);
	ASSERT_EQ(run_pumping("xclip -o -selection clipboard | wc -c", &out), 0) << out;
	EXPECT_EQ(atoll(out.c_str()), (long long)limit);

	ASSERT_TRUE(write_vfile("3:/big.txt", std::string(limit + 1, 'w')));
	ASSERT_EQ(oclipboard_copy(&wm, "3:/big.txt"), 0);
	EXPECT_NE(run_pumping("xclip -o -selection clipboard > /dev/null", &out), 0) << out;
	EXPECT_NE(log_text().find("larger than one request"), std::string::npos);
}

// With no EGL vendor the start fails, leaves no window behind and the
// window-less device takes over. The EGL library reads its vendors once per
// process, so this runs in a process of its own.
int failed_start_checks()
{
	window_manager wm = {};
	oprofile_set_int_value("ppi", 110, nullptr);
	if (wm_init("kalder test", 320, 240, WM_FLAG_SCALABLE, &wm) != 0) return 10;
	std::string log = log_text();
	std::string out;
	int r = 0;
	if (log.find("Got no EGL display.") == std::string::npos) r = 11;
	else if (log.find("Error in device_start() 1") == std::string::npos) r = 12;
	else if (!(wm.flags & WM_FLAG_NOWINDOW) || log.find("NOWINDOW") == std::string::npos) r = 13;
	else if (wm.x11 != nullptr || wm.gl != nullptr) r = 14;
	else if (run_shell("xdotool search --class kalder", &out) == 0) r = 15;
	wm_deinit(&wm);
	oprofile_remove_key("ppi", nullptr);
	if (r) fprintf(stderr, "%s\n", log.c_str());
	return r;
}

int failed_start_child()
{
	int r;
	{
		framework_scope fw;
		r = failed_start_checks();
	}
	// The scope's end fails the test for blocks left allocated.
	if (r == 0 && testing::Test::HasFailure()) r = 16;
	return r;
}

TEST(X11DeviceStartTest, MissingEglFallsBackWithoutAWindow)
{
	testing::GTEST_FLAG(death_test_style) = "threadsafe";
	ASSERT_TRUE(have_tool("xdotool"));
	xvfb_server xvfb;
	ASSERT_TRUE(xvfb.start());
	setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
	EXPECT_EXIT(_exit(failed_start_child()), testing::ExitedWithCode(0), "");
	unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

TEST_F(X11DeviceTest, UnsetDisplayMeansDisplayZero)
{
	unsetenv("DISPLAY");
	ASSERT_EQ(wm_init("kalder test", 320, 240, WM_FLAG_SCALABLE, &wm), 0);
	started = true;
	std::string log = log_text();
	if (file_exists("/tmp/.X11-unix/X0")) {
		EXPECT_EQ(log.find("could not open display"), std::string::npos) << log;
	} else {
		EXPECT_NE(log.find("could not open display :0"), std::string::npos) << log;
		EXPECT_TRUE(wm.flags & WM_FLAG_NOWINDOW);
		EXPECT_EQ(wm.x11, nullptr);
	}
}

TEST_F(X11DeviceTest, WindowlessDeviceOpensNoDisplay)
{
	oprofile_set_str_value("nowin", "1", nullptr);
	ASSERT_EQ(wm_init("kalder test", 320, 240, WM_FLAG_SCALABLE, &wm), 0);
	started = true;
	EXPECT_TRUE(wm.flags & WM_FLAG_NOWINDOW);
	EXPECT_EQ(wm.x11, nullptr);
	std::string log = log_text();
	size_t flags = log.find("WM: flags ");
	ASSERT_NE(flags, std::string::npos) << log;
	EXPECT_NE(log.find("NOWINDOW", flags), std::string::npos) << log;
	EXPECT_EQ(log.find("Error in device_start()"), std::string::npos) << log;
	EXPECT_EQ(log.find("OpenGL version"), std::string::npos) << log;
}

TEST_F(X11DeviceTest, CommandLineRenderOpensNoWindow)
{
	{
		export_song s;
		s.one_pattern_song(4);
		ASSERT_EQ(kalder_save_proj("song.kalder", 0, &s.e), 0);
	}
	std::string out;
	ASSERT_EQ(run_kalder({ "song.kalder", "-cfg", "frequency=44100", "-o", "out.wav" }, &out, true,
				  { "JACK_NO_START_SERVER=1",
					  "LSAN_OPTIONS=suppressions=" KALDER_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0" }),
		0)
		<< out;
	EXPECT_TRUE(file_exists("out.wav"));
	const std::string& log = out;
	size_t flags = log.find("WM: flags ");
	ASSERT_NE(flags, std::string::npos) << log;
	EXPECT_NE(log.find("NOWINDOW", flags), std::string::npos) << log;
	EXPECT_EQ(log.find("Error in device_start()"), std::string::npos) << log;
	EXPECT_EQ(log.find("OpenGL version"), std::string::npos) << log;
}
}

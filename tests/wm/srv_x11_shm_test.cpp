// How the X11 device shows its frames under a software GL on a private Xvfb:
// whole and partial frames reach the window through a shared-memory segment,
// so the program writes far less than a picture through its connection; with
// the segment refused, the picture goes through the connection in requests
// of at most WM_X11_PUT_BYTES. Every pixel the server shows is the one GL drew.
#include "base/oprofile.h"
#include "support/gl_picture.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "wm/gl.h"
#include "wm/row_layout.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
// Last: Xlib defines macros (None, Bool) that clash with the test library.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Bytes this process has handed to write calls, sockets included.
uint64_t written_bytes()
{
	FILE* f = fopen("/proc/self/io", "r");
	if (!f) return 0;
	char line[128];
	uint64_t v = 0;
	while (fgets(line, sizeof line, f))
		if (sscanf(line, "wchar: %llu", (unsigned long long*)&v) == 1) break;
	fclose(f);
	return v;
}

struct X11ShmTest : testing::Test
{
	static int root_handler(wm_event*, window_manager*) { return 0; }
	static inline bool s_drawn = false;
	static void hook(const wm_event* e, window_manager*)
	{
		if (e->type == EVT_DRAW) s_drawn = true;
	}

	framework_scope fw;
	xvfb_server xvfb;
	window_manager wm = {};
	bool started = false;
	Display* viewer = nullptr;   // our own connection, as another client reads the window

	void SetUp() override
	{
		ASSERT_TRUE(have_tool("Xvfb"));
		ASSERT_TRUE(have_tool("xdotool"));
		s_drawn = false;
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		oprofile_set_int_value("ppi", 110, nullptr);
		wm.event_hook = hook;
	}

	void TearDown() override
	{
		if (viewer) XCloseDisplay(viewer);
		if (started) {
			if (wm.root) remove_window(wm.root, &wm);
			wm_deinit(&wm);
		}
		for (const char* k : { "ppi", "width", "height" }) oprofile_remove_key(k, nullptr);
		xvfb.stop();
	}

	void start(int xsize, int ysize)
	{
		ASSERT_EQ(wm_init("kalder shm test", xsize, ysize, WM_FLAG_SCALABLE, &wm), 0);
		started = true;
		ASSERT_FALSE(wm.flags & WM_FLAG_NOWINDOW) << log_text();
		ASSERT_NE(wm.x11, nullptr);
		ASSERT_EQ(wm.x11->present.soft_gl, 1) << log_text();
		window* root = new_window("root", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, nullptr, root_handler, &wm);
		ASSERT_EQ(wm.root, root);
		show_window(root, &wm);
		recalc_regions(&wm);
		pump_until([] { return s_drawn; });
		ASSERT_TRUE(s_drawn);
		viewer = XOpenDisplay(nullptr);
		ASSERT_NE(viewer, nullptr);
	}

	void pump_once()
	{
		wm.dev_event_handler(&wm);
		wm_event e;
		while (wm.events_count > 0) process_next_event(&e, &wm);
	}

	bool pump_until(const std::function<bool()>& done)
	{
		uint32_t t0 = otime_ms();
		while (otime_ms() - t0 < (uint32_t)HANG_MS) {
			pump_once();
			if (done()) return true;
		}
		return done();
	}

	// Draws a grid of colours over the whole window (or one rectangle of
	// it), as the frame loop does: the device learns what changed.
	void draw_grid(uint32_t seed)
	{
		device_screen_lock(nullptr, &wm);
		wm.cur_transparency = 255;
		int w = wm.device_xsize, h = wm.device_ysize, cell = 37;
		for (int y = 0; y < h; y += cell)
			for (int x = 0; x < w; x += cell) {
				uint32_t c = (uint32_t)(x * 7 + y * 13 + seed) * 2654435761u;
				wm.dev_draw_frect(x, y, std::min(x + cell, w) - 1, std::min(y + cell, h) - 1, c & 0xFFFFFF, &wm);
			}
		device_screen_unlock(nullptr, &wm);
	}

	void draw_box(int x1, int y1, int x2, int y2, uint32_t color)
	{
		device_screen_lock(nullptr, &wm);
		wm.cur_transparency = 255;
		wm.dev_draw_frect(x1, y1, x2, y2, color, &wm);
		device_screen_unlock(nullptr, &wm);
	}

	// The picture GL holds, 0xRRGGBB, rows from the top.
	std::vector<uint32_t> gl_picture()
	{
		return gl_kept_picture(&wm);
	}

	// What the X server shows of the window, read by another client once the
	// device's requests are handled.
	std::vector<uint32_t> window_picture()
	{
		XSync(wm.x11->display, False);
		int w = wm.device_xsize, h = wm.device_ysize;
		std::vector<uint32_t> out;
		XImage* img = XGetImage(viewer, wm.x11->window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
		if (!img) return out;
		out.resize((size_t)w * h);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++) out[(size_t)y * w + x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF;
		XDestroyImage(img);
		return out;
	}

	// Shows what was drawn as the frame loop would (a whole tree or only the
	// changes): the bytes written meanwhile.
	uint64_t present(bool whole)
	{
		wm.tree_drawn = whole ? 1 : 0;
		wm.screen_changed = 1;
		uint64_t before = written_bytes();
		device_redraw_framebuffer(&wm);
		return written_bytes() - before;
	}

	uint64_t picture_bytes() const { return (uint64_t)wm.device_xsize * wm.device_ysize * 4; }
};

// Pixels of `got` that differ from `want`, with the first one named.
int differences(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got, int w, std::string* first)
{
	if (want.size() != got.size()) return -1;
	int n = 0;
	for (size_t i = 0; i < want.size(); i++)
		if (want[i] != got[i] && n++ == 0) {
			char text[96];
			snprintf(text, sizeof text, "(%d, %d): %06x, GL %06x", (int)(i % w), (int)(i / w), got[i], want[i]);
			*first = text;
		}
	return n;
}

TEST_F(X11ShmTest, WholeAndPartialFramesGoThroughSharedMemory)
{
	start(640, 480);
	ASSERT_EQ(wm.screen_kept, 1);
	std::string first;

	// The first frame attaches the segment; those after it only name it.
	draw_grid(1);
	present(true);
	EXPECT_EQ(wm.x11->present.shm_state, X11_SHM_READY) << log_text();
	draw_grid(2);
	std::vector<uint32_t> want = gl_picture();
	uint64_t sent = present(true);
	EXPECT_LT(sent, picture_bytes() / 16);
	EXPECT_EQ(differences(want, window_picture(), wm.device_xsize, &first), 0) << first;

	// A partial frame sends only its rectangle; the rest stays as it was.
	draw_box(100, 50, 299, 249, 0x3366CC);
	want = gl_picture();
	EXPECT_EQ(want[(size_t)100 * wm.device_xsize + 150], 0xCC6633u);
	sent = present(false);
	EXPECT_LT(sent, picture_bytes() / 16);
	EXPECT_EQ(differences(want, window_picture(), wm.device_xsize, &first), 0) << first;
}

TEST_F(X11ShmTest, ResizedWindowShowsTheWholeNewPicture)
{
	start(320, 240);
	draw_grid(3);
	present(true);
	std::string out;
	ASSERT_EQ(run_shell("xdotool windowsize " + std::to_string(wm.x11->window) + " 500 400", &out), 0) << out;
	ASSERT_TRUE(pump_until([&] { return wm.device_xsize == 500 && wm.device_ysize == 400; }));
	// The frame after a resize draws the whole tree at the new size; the
	// buffer may follow the window only after a frame has been shown.
	for (int i = 0; i < 2; i++) {
		draw_grid(4 + i);
		draw_box(450, 350, 499, 399, 0x00FF00);
		present(true);
	}
	std::vector<uint32_t> want = gl_picture();
	EXPECT_EQ(want[(size_t)399 * 500 + 499], 0x00FF00u);
	std::string first;
	EXPECT_EQ(differences(want, window_picture(), wm.device_xsize, &first), 0) << first;
	EXPECT_EQ(wm.x11->present.shm_xsize, 500);
}

TEST_F(X11ShmTest, WithoutSharedMemoryThePictureGoesInSmallRequests)
{
	start(640, 480);
	wm.x11->present.shm_state = X11_SHM_REFUSED;
	std::string first;
	draw_grid(6);
	std::vector<uint32_t> want = gl_picture();
	uint64_t sent = present(true);
	EXPECT_GE(sent, picture_bytes());
	EXPECT_EQ(differences(want, window_picture(), wm.device_xsize, &first), 0) << first;
	EXPECT_GT(wm.x11->present.put_largest, 0u);
	EXPECT_LE(wm.x11->present.put_largest, (uint32_t)WM_X11_PUT_BYTES);

	draw_box(10, 20, 619, 459, 0xFFFFFF);
	draw_box(30, 40, 31, 41, 0x0000FF);
	want = gl_picture();
	present(false);
	EXPECT_EQ(differences(want, window_picture(), wm.device_xsize, &first), 0) << first;
	EXPECT_LE(wm.x11->present.put_largest, (uint32_t)WM_X11_PUT_BYTES);
	EXPECT_EQ(wm.x11->present.shm_addr, nullptr);
}
}

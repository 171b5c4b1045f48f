// The X11/EGL device on a private Xvfb: a window drawn again in parts, as a
// window asked for alone by parts is, shows exactly the pixels its whole
// drawing shows, slanted lines, gradients, polygons and stretched images
// that cross the parts' edges included.
#include "base/ombox.h"
#include "base/oprofile.h"
#include "support/gl_picture.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "wm/draw.h"
#include "wm/gl.h"
#include "wm/image.h"
#include "wm/wm.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int root_handler(wm_event*, window_manager*)
{
	return 0;
}

image* g_picture;   // 8 x 8, drawn stretched

// Slanted lines of many slopes, from inside and from far outside, a gradient,
// a polygon and a stretched picture, over a filled background.
int lines_handler(wm_event* evt, window_manager* wm)
{
	if (evt->type != EVT_DRAW) return 0;
	window* w = evt->window;
	wbd_lock(w);
	draw_frect(0, 0, w->xsize, w->ysize, 0x202020, wm);
	const int lines[][4] = { { 3, 5, 190, 97 }, { -40, 130, 230, 11 }, { 17, 140, 61, -30 }, { 0, 0, 199, 149 },
		{ 150, 2, 7, 148 }, { 90, -500, 110, 700 }, { -300, 70, 500, 76 } };
	uint32_t colors[] = { 0xFFFFFF, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x80FF80, 0x8080FF, 0xFF8080 };
	for (size_t i = 0; i < sizeof(lines) / sizeof(lines[0]); i++) {
		wm->cur_transparency = 255;
		draw_line(lines[i][0], lines[i][1], lines[i][2], lines[i][3], colors[i], wm);
	}
	// A gradient and a slanted quadrilateral reaching out of the window.
	draw_vgradient(10, 60, 120, 70, 0x40C0FF, 255, 30, wm);
	polygon_vertex v[4] = { { -30, 20, 0xFF8000, 255 }, { 120, 5, 0x00FF80, 200 }, { 170, 140, 0x8000FF, 255 },
		{ 20, 170, 0xFFFFFF, 120 } };
	polygon q = { 4, v };
	draw_polygon(&q, wm);
	if (g_picture) {
		image_view iv = { g_picture, 0, 0, 8 << 11, 8 << 11, 93, 61 };
		draw_image(95, 70, &iv, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

struct partial_draw_test : testing::Test
{
	framework_scope fw;
	xvfb_server xvfb;
	window_manager wm = {};
	bool started = false;

	void SetUp() override
	{
		ASSERT_TRUE(have_tool("Xvfb"));
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		oprofile_set_int_value("ppi", 110, nullptr);
		wm.mbox = ombox_new();
	}
	void TearDown() override
	{
		if (started) {
			if (wm.root) remove_window(wm.root, &wm);
			wm_deinit(&wm);
		}
		ombox_remove(wm.mbox);
		oprofile_remove_key("ppi", nullptr);
		xvfb.stop();
	}
	// The kept picture, rows from the top.
	std::vector<uint32_t> picture()
	{
		return gl_kept_picture(&wm);
	}
};

TEST_F(partial_draw_test, PartsShowThePixelsOfTheWholeDrawing)
{
	ASSERT_EQ(wm_init("kalder test", 320, 240, WM_FLAG_SCALABLE, &wm), 0);
	started = true;
	ASSERT_FALSE(wm.flags & WM_FLAG_NOWINDOW) << log_text();
	ASSERT_TRUE(wm.screen_kept) << "the GL driver keeps no picture between swaps";
	window* root = new_window("root", 0, 0, wm.screen_xsize, wm.screen_ysize, 0x000000, nullptr, root_handler, &wm);
	ASSERT_NE(root, nullptr);
	uint32_t texels[64];
	for (int i = 0; i < 64; i++)
		texels[i] = 0xFF000000u | (uint32_t)(i * 37 % 256) << 16 | (uint32_t)(i * 91 % 256) << 8 | (uint32_t)(i * 13 % 256);
	g_picture = new_image(8, 8, texels, 8, 8, IMAGE_RGBA | IMAGE_INTERP, &wm);
	ASSERT_NE(g_picture, nullptr);
	window* lines = new_window("lines", 40, 30, 200, 150, 0x202020, root, lines_handler, &wm);
	ASSERT_NE(lines, nullptr);
	show_window(root, &wm);
	recalc_regions(&wm);
	wm_show_screen_now(&wm);
	const std::vector<uint32_t> whole = picture();
	ASSERT_NE(whole[(size_t)130 * wm.device_xsize + 180], 0x202020u) << "the picture is not drawn";

	// Everything under the window wiped, then drawn again in uneven parts,
	// one frame each.
	wm.cur_transparency = 255;
	gl_draw_frect(40, 30, 200, 150, 0x000000, &wm);
	for (int y = 0; y < 150; y += 37)
		for (int x = 0; x < 200; x += 29) {
			draw_window_part_alone(lines, x, y, 29, 37, &wm);
			wm.frame_ready = 1;
			wm_frame(&wm);
		}
	const std::vector<uint32_t> parts = picture();

	int off = 0;
	std::string first;
	for (size_t k = 0; k < whole.size(); k++) {
		if (whole[k] == parts[k]) continue;
		if (off++ < 4) {
			char line[80];
			snprintf(line, sizeof(line), " (%d, %d): whole %06x, parts %06x", (int)(k % wm.device_xsize),
				(int)(k / wm.device_xsize), whole[k], parts[k]);
			first += line;
		}
	}
	EXPECT_EQ(off, 0) << first;
	remove_image(g_picture);
	g_picture = nullptr;
}

}

// A started window-less window manager set up for drawing tests: either with
// a device framebuffer of its own (software drawing into screen_buffer) or
// without one and with recording device operations 4 to 6 (the GL mode path).
// Also the reference scene that the software fixture picture shows.
#pragma once
#include "wm_fixture.h"
#include "wm/draw.h"
#include "wm/image.h"
#include "wm/row_layout.h"
#include <cstring>
#include <vector>

struct device_call
{
	int op;   // 4 line, 5 filled rectangle, 6 image
	int a, b, c, d, e, f;
	image* img;
	uint32_t color;
};

struct draw_fixture : wm_fixture
{
	static inline std::vector<device_call> s_calls;
	static void rec_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager*)
	{
		s_calls.push_back({ 4, x1, y1, x2, y2, 0, 0, nullptr, color });
	}
	static void rec_frect(int x, int y, int xs, int ys, uint32_t color, window_manager*)
	{
		s_calls.push_back({ 5, x, y, xs, ys, 0, 0, nullptr, color });
	}
	static void rec_image(int x, int y, int xs, int ys, int sx, int sy, image* img, window_manager*)
	{
		s_calls.push_back({ 6, x, y, xs, ys, sx, sy, img, 0 });
	}

	std::vector<uint32_t> fb;   // the device framebuffer of framebuffer mode
	uint32_t* saved_fb = nullptr;
	int32_t saved_xstride = 0, saved_ystride = 0, saved_offset = 0;
	decltype(window_manager::dev_draw_line) saved_line = nullptr;
	decltype(window_manager::dev_draw_frect) saved_frect = nullptr;
	decltype(window_manager::dev_draw_image) saved_image = nullptr;
	decltype(window_manager::dev_screen_lock) saved_lock = nullptr;
	decltype(window_manager::dev_screen_unlock) saved_unlock = nullptr;

	void SetUp() override
	{
		wm_fixture::SetUp();
		s_calls.clear();
		saved_fb = wm.fb_pixels;
		saved_xstride = wm.fb_xstride;
		saved_ystride = wm.fb_ystride;
		saved_offset = wm.fb_offset;
		saved_line = wm.dev_draw_line;
		saved_frect = wm.dev_draw_frect;
		saved_image = wm.dev_draw_image;
		saved_lock = wm.dev_screen_lock;
		saved_unlock = wm.dev_screen_unlock;
		ASSERT_EQ(wm.screen_xsize, 128);
		ASSERT_EQ(wm.screen_ysize, 128);
		fb_mode();
	}
	void TearDown() override
	{
		while (wm.screen_lock_count > 0) device_screen_unlock(nullptr, &wm);
		wm.fb_pixels = saved_fb;
		wm.fb_xstride = saved_xstride;
		wm.fb_ystride = saved_ystride;
		wm.fb_offset = saved_offset;
		wm.dev_draw_line = saved_line;
		wm.dev_draw_frect = saved_frect;
		wm.dev_draw_image = saved_image;
		wm.dev_screen_lock = saved_lock;
		wm.dev_screen_unlock = saved_unlock;
		wm_fixture::TearDown();
	}

	// Software drawing; the device framebuffer is filled with `fill`.
	void fb_mode(uint32_t fill = 0)
	{
		fb.assign(128 * 128, fill);
		wm.fb_pixels = fb.data();
		wm.fb_xstride = 1;
		wm.fb_ystride = 128;
		wm.fb_offset = 0;
	}
	// No device framebuffer: primitives go to the recording operations.
	void gl_mode()
	{
		wm.fb_pixels = nullptr;
		wm.dev_draw_line = rec_line;
		wm.dev_draw_frect = rec_frect;
		wm.dev_draw_image = rec_image;
	}
	// The framebuffer operations and the real screen lock in the device table.
	void fb_device()
	{
		wm.dev_draw_line = fb_draw_line;
		wm.dev_draw_frect = fb_draw_frect;
		wm.dev_draw_image = fb_draw_image;
		wm.dev_screen_lock = device_screen_lock;
		wm.dev_screen_unlock = device_screen_unlock;
	}
	uint32_t at(int x, int y) const { return wm.screen_buffer[y * wm.screen_xsize + x]; }
	void clear_screen(uint32_t c)
	{
		ASSERT_NE(wm.screen_buffer, nullptr);
		std::fill(wm.screen_buffer, wm.screen_buffer + 128 * 128, c);
	}
	// Screen pixels (x, y) not equal to `background`, in row order.
	std::vector<std::pair<int, int>> lit(uint32_t background) const
	{
		std::vector<std::pair<int, int>> out;
		for (int y = 0; y < 128; y++)
			for (int x = 0; x < 128; x++)
				if (at(x, y) != background) out.push_back({ x, y });
		return out;
	}
};

// The reference scene: a root window filling the 128 x 128 screen and a child
// overlapping its lower right part, each drawn with every primitive. Root
// first, as the frame loop draws parents before children; the caller owns
// the windows through wm->root.
inline void draw_reference_scene(window_manager* wm)
{
	window* root = new_window("scene root", 0, 0, 128, 128, 0x202020, nullptr, nullptr, wm);
	window* child = new_window("scene child", 70, 60, 50, 60, 0x402000, root, nullptr, wm);
	show_window(root, wm);
	recalc_regions(wm);

	// An RGBA picture of 8 x 8 with varying alpha bytes, an alpha mask of 8 x 4
	// and one of 8 x 8 holding only 0 and 255.
	uint32_t rgba[64];
	uint8_t mask[32], stencil[64];
	for (int i = 0; i < 64; i++)
		rgba[i] = (uint32_t)(i * 4) | (uint32_t)(255 - i * 3) << 8 | (uint32_t)((i % 8) * 30) << 16 | (uint32_t)(i * 4) << 24;
	for (int i = 0; i < 32; i++) mask[i] = (uint8_t)((i % 8) * 36 + (i / 8) * 2);
	for (int i = 0; i < 64; i++) stencil[i] = (i % 8 + i / 8) % 3 ? 0 : 255;
	image* pic = new_image(8, 8, rgba, 8, 8, IMAGE_RGBA, wm);
	image* alpha = new_image(8, 4, mask, 8, 4, IMAGE_ALPHA, wm);
	alpha->color = 0x30C0F0;
	image* cut = new_image(8, 8, stencil, 8, 8, IMAGE_ALPHA, wm);
	cut->color = 0x20A0FF;

	struct
	{
		window* win;
		uint32_t tint;
	} passes[] = { { root, 0x000000 }, { child, 0x4040 } };
	screen_lock(root, wm);
	for (const auto& p : passes) {
		window* w = p.win;
		wbd_lock(w);
		draw_frect(0, 0, w->xsize, w->ysize, w->color, wm);
		draw_frect(4, 4, 20, 12, 0x3060A0 ^ p.tint, wm);
		draw_frame(2, 20, 24, 14, 0xE0E0E0, wm);
		draw_frame(0, 0, w->xsize - 1, w->ysize - 1, 0x00FF00 ^ p.tint, wm);
		draw_corners(10, 40, 16, 10, 2, 4, 0xFF8000, wm);
		draw_line(30, 4, 33, 5, 0xFFFFFF, wm);   // the primitive cases, (0,0)-(3,1)
		draw_line(30, 8, 32, 9, 0xFFFFFF, wm);   // and (0,0)-(2,1)
		draw_line(28, 12, 60, 12, 0x0000FF, wm);
		draw_line(40, 2, 40, 30, 0x00FFFF, wm);
		draw_line(-20, 70, 90, 15, 0xFF00FF ^ p.tint, wm);   // diagonal from off the window
		draw_line(45, 20, 52, 45, 0x80FF80, wm);
		int16_t pts[] = { 60, 2, 62, 2, 64, 2, 200, 2 };
		draw_points(pts, 0xFFFF00, 4, wm);
		image_view v1 = { pic, 0, 0, 8 << 11, 8 << 11, 8, 8 };
		draw_image(4, 52, &v1, wm);
		image_view v2 = { pic, 0, 0, 8 << 11, 8 << 11, 16, 12 };   // stretched
		draw_image(14, 52, &v2, wm);
		wm->cur_transparency = 128;
		image_view v3 = { alpha, 0, 0, 8 << 11, 4 << 11, 8, 4 };
		draw_image(34, 52, &v3, wm);
		draw_frect(20, 30, 14, 8, 0xFFFFFF, wm);
		wm->cur_transparency = 255;
		image_view v4 = { cut, 0, 0, 8 << 11, 8 << 11, 8, 8 };
		draw_image(46, 50, &v4, wm);
		polygon_vertex tri[3] = { { 4, 70, 0x0000FF, 255 }, { 30, 74, 0x00FF00, 255 }, { 12, 96, 0xFF0000, 160 } };
		polygon t = { 3, tri };
		draw_polygon(&t, wm);
		polygon_vertex quad[4] = { { -12, 100, 0xFFFFFF, 255 }, { 14, 98, 0x00FFFF, 200 }, { 18, 124, 0xFF00FF, 90 },
			{ -6, 122, 0x808080, 255 } };
		polygon q = { 4, quad };
		draw_polygon(&q, wm);
		draw_hgradient(34, 80, 30, 10, 0xFFFFFF, 255, 0, wm);
		draw_vgradient(34, 94, 30, 14, 0x40FF40, 40, 255, wm);
		draw_vgradient(1, -6, 20, 12, 0xFF4040, 255, 0, wm);   // starts above the window
		wbd_draw(wm);
		wbd_unlock(wm);
	}
	screen_unlock(root, wm);
	remove_image(pic);
	remove_image(alpha);
	remove_image(cut);
}

// Drawing context and primitives: the blend, both line rasterisers, what must
// draw nothing, clipping (clip_line against random boxes), the GL mode path
// through the device operations, the framebuffer device path of wbd_draw and
// the reference scene against its committed picture.
//
// KALDER_REWRITE_FIXTURES=1 rewrites tests/wm/fixtures/ from what is drawn.
#include "draw_fixture.h"
#include "png_fixture.h"

#include "base/image.h"
#include "base/omem.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

namespace {

using pixels = std::vector<std::pair<int, int>>;

struct DrawTest : draw_fixture
{
};

// Perpendicular distance of (x, y) from the line through a and b (from a when
// a and b are one point).
double distance(double x, double y, double ax, double ay, double bx, double by)
{
	double dx = bx - ax, dy = by - ay;
	double len = std::hypot(dx, dy);
	if (len == 0) return std::hypot(x - ax, y - ay);
	return std::fabs(dx * (y - ay) - dy * (x - ax)) / len;
}

} // namespace

TEST_F(DrawTest, BlendOfWhiteIntoAnOpaqueBlackWord)
{
	EXPECT_EQ(draw_blend(0xFFFFFF, 0xFF000000, 128), 0x007F7F7Fu);
	EXPECT_EQ(draw_blend(0x000000, 0xFFFFFFFF, 128), 0x007F7F7Fu);
	// The same through a primitive: the top byte goes, at opacity 255 the word is stored whole.
	window* w = make("w", nullptr, 0, 0, 16, 16);
	wbd_lock(w);
	clear_screen(0xFF000000);
	wm.cur_transparency = 128;
	draw_frect(0, 0, 1, 1, 0xFFFFFF, &wm);
	wm.cur_transparency = 255;
	draw_frect(1, 0, 1, 1, 0xAB123456, &wm);
	EXPECT_EQ(at(0, 0), 0x007F7F7Fu);
	EXPECT_EQ(at(1, 0), 0xAB123456u);
	EXPECT_EQ(at(2, 0), 0xFF000000u);
	wbd_unlock(&wm);
}

TEST_F(DrawTest, LineRasterisersOfContextAndDevice)
{
	struct line_case
	{
		const char* what;
		bool device;   // fb_draw_line into the device framebuffer, else draw_line
		int x1, y1, x2, y2;
		pixels expected;
	} cases[] = {
		{ "draw_line (0,0)-(3,1)", false, 0, 0, 3, 1, { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 1 } } },
		{ "draw_line (0,0)-(2,1)", false, 0, 0, 2, 1, { { 0, 0 }, { 1, 0 }, { 2, 1 } } },
		{ "draw_line backwards (3,1)-(0,0)", false, 3, 1, 0, 0, { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 1 } } },
		{ "draw_line one point", false, 5, 5, 5, 5, { { 5, 5 } } },
		{ "draw_line steep (0,0)-(1,3)", false, 0, 0, 1, 3, { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 3 } } },
		{ "fb_draw_line (0,0)-(3,1)", true, 0, 0, 3, 1, { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 } } },
		{ "fb_draw_line (5,5)-(5,5)", true, 5, 5, 5, 5, { { 5, 5 } } },
		{ "fb_draw_line vertical", true, 2, 6, 2, 3, { { 2, 3 }, { 2, 4 }, { 2, 5 }, { 2, 6 } } },
		{ "fb_draw_line (3,1)-(0,0)", true, 3, 1, 0, 0, { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 } } },
	};
	// The window sits at (7, 9): draw_line takes window coordinates.
	window* w = make("w", nullptr, 7, 9, 40, 40);
	fb_device();
	for (const line_case& c : cases) {
		wbd_lock(w);
		clear_screen(0);
		std::fill(fb.begin(), fb.end(), 0);
		int before = wm.screen_changed;
		pixels got;
		if (c.device) {
			screen_lock(w, &wm);
			fb_draw_line(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF, &wm);
			screen_unlock(w, &wm);
			for (int i = 0; i < 128 * 128; i++)
				if (fb[i]) got.push_back({ i % 128, i / 128 });
			EXPECT_EQ(wm.screen_changed, before) << c.what;
		} else {
			draw_line(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF, &wm);
			for (auto [x, y] : lit(0)) got.push_back({ x - 7, y - 9 });
			EXPECT_EQ(wm.screen_changed, before + 1) << c.what;
		}
		std::sort(got.begin(), got.end());
		pixels want = c.expected;
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want) << c.what;
		wbd_unlock(&wm);
	}
	// Unlocked, the device operations store nothing.
	std::fill(fb.begin(), fb.end(), 0);
	image* img = new_image(4, 4, nullptr, 0, 0, IMAGE_RGBA, &wm);
	std::fill((uint32_t*)img->pixels, (uint32_t*)img->pixels + 16, 0xFFu);
	fb_draw_line(0, 0, 3, 1, 0xFFFFFF, &wm);
	fb_draw_frect(0, 0, 4, 4, 0xFFFFFF, &wm);
	fb_draw_image(0, 0, 4, 4, 0, 0, img, &wm);
	EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint32_t p) { return p == 0; }));
	remove_image(img);
}

TEST_F(DrawTest, NothingIsDrawnForInvisibleContextsOrOpacityZero)
{
	window* shown = make("shown", nullptr, 0, 0, 64, 64);
	window* hidden = make("hidden", shown, 0, 0, 20, 20);
	hidden->visible = 0;
	window* empty = make("zero size", shown, 10, 10, 0, 0);
	window* covered = make("covered", shown, 30, 30, 10, 10);
	region_empty(covered->reg);
	image* img = new_image(4, 4, nullptr, 0, 0, IMAGE_RGBA, &wm);
	uint8_t mask[16];
	memset(mask, 255, sizeof(mask));
	image* alpha = new_image(4, 4, mask, 4, 4, IMAGE_ALPHA, &wm);
	auto draw_everything = [&]() {
		draw_line(0, 0, 10, 3, 0xFF, &wm);
		draw_line(0, 1, 10, 1, 0xFF, &wm);
		draw_frame(0, 0, 5, 5, 0xFF, &wm);
		draw_frect(0, 0, 8, 8, 0xFF, &wm);
		draw_corners(5, 5, 5, 5, 1, 2, 0xFF, &wm);
		int16_t pts[] = { 1, 1, 2, 2 };
		draw_points(pts, 0xFF, 2, &wm);
		image_view v = { img, 0, 0, 4 << 11, 4 << 11, 4, 4 };
		draw_image(0, 0, &v, &wm);
		image_view va = { alpha, 0, 0, 4 << 11, 4 << 11, 4, 4 };
		draw_image(0, 0, &va, &wm);
		polygon_vertex tri[3] = { { 0, 0, 0xFF, 255 }, { 9, 0, 0xFF, 255 }, { 0, 9, 0xFF, 255 } };
		polygon t = { 3, tri };
		draw_polygon(&t, &wm);
		draw_hgradient(0, 0, 9, 9, 0xFF, 255, 255, &wm);
		draw_vgradient(0, 0, 9, 9, 0xFF, 255, 255, &wm);
	};
	struct
	{
		const char* what;
		window* win;   // null: outside any context
		uint8_t opacity;
	} cases[] = {
		{ "opacity 0", shown, 0 },
		{ "hidden window", hidden, 255 },
		{ "window of size 0", empty, 255 },
		{ "covered window", covered, 255 },
		{ "outside a context", nullptr, 255 },
	};
	fb_device();
	for (bool software : { true, false }) {
		if (!software) gl_mode();
		for (const auto& c : cases) {
			wbd_lock(shown);
			if (software) clear_screen(0x123456);
			wbd_unlock(&wm);
			screen_lock(shown, &wm);   // makes drawing opaque: before the context
			if (c.win) wbd_lock(c.win);
			wm.cur_transparency = c.opacity;
			int before = wm.screen_changed;
			s_calls.clear();
			draw_everything();
			// At opacity 0 the window itself is still copied to the device.
			if (c.opacity) wbd_draw(&wm);
			screen_unlock(shown, &wm);
			EXPECT_EQ(wm.screen_changed, before) << c.what << (software ? " (software)" : " (GL)");
			EXPECT_TRUE(s_calls.empty()) << c.what;
			if (software) {
				EXPECT_TRUE(lit(0x123456).empty()) << c.what;
				EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint32_t p) { return p == 0; })) << c.what;
			}
			wbd_unlock(&wm);
		}
	}
	EXPECT_EQ(wm.cur_window, nullptr);
	EXPECT_EQ(wm.skip_drawing, 1);
	remove_image(img);
	remove_image(alpha);
}

TEST_F(DrawTest, SoftwareClippingAtTheExtentsAndTheScreen)
{
	// A window reaching past the screen's right edge, at screen (100, 20).
	window* w = make("w", nullptr, 100, 20, 40, 30);
	wbd_lock(w);
	clear_screen(0);
	// Outline inside the window: its right column is off screen (x 139).
	draw_frame(0, 0, w->xsize - 1, w->ysize - 1, 0xFF, &wm);
	EXPECT_EQ(at(100, 20), 0xFFu);
	EXPECT_EQ(at(127, 20), 0xFFu);
	EXPECT_EQ(at(100, 49), 0xFFu);
	EXPECT_EQ(at(101, 21), 0u);
	EXPECT_EQ(at(100, 50), 0u);
	// Outline one pixel larger: its bottom edge lies outside the window.
	clear_screen(0);
	draw_frame(0, 0, w->xsize, w->ysize, 0xFF, &wm);
	EXPECT_EQ(at(100, 49), 0xFFu);
	EXPECT_EQ(lit(0).back(), std::make_pair(100, 49));
	// Negative x starts at the window's left edge; width 0 draws nothing.
	clear_screen(0);
	int before = wm.screen_changed;
	draw_frect(-5, 2, 0, 4, 0xFF, &wm);
	EXPECT_EQ(wm.screen_changed, before);
	draw_frect(-5, 2, 8, 1, 0xFF, &wm);
	EXPECT_EQ(lit(0), (pixels({ { 100, 22 }, { 101, 22 }, { 102, 22 } })));
	// Straight lines far past the extents are cut there, end points included.
	clear_screen(0);
	draw_line(3, -1000000, 3, 1000000, 0xFF, &wm);
	draw_line(-1000000, 5, 1000000, 5, 0xFF, &wm);
	EXPECT_EQ(lit(0).size(), 30u + 28u - 1u);
	EXPECT_EQ(at(103, 20), 0xFFu);
	EXPECT_EQ(at(103, 49), 0xFFu);
	EXPECT_EQ(at(100, 25), 0xFFu);
	EXPECT_EQ(at(127, 25), 0xFFu);
	// A diagonal from far outside: clipped ends lie on the box's edges.
	clear_screen(0);
	draw_line(-2000000, -1000000, 2000000, 1000000 + 30, 0xFF, &wm);
	EXPECT_FALSE(lit(0).empty());
	for (auto [x, y] : lit(0)) {
		EXPECT_GE(x, 100);
		EXPECT_GE(y, 20);
		EXPECT_LT(y, 50);
	}
	// Corner marks: eight arms just outside the rectangle.
	window* big = make("big", w, 0, 0, 64, 64);
	wbd_lock(big);
	clear_screen(0);
	draw_corners(10, 10, 20, 10, 2, 3, 0xFF, &wm);
	pixels got = lit(0);
	std::set<std::pair<int, int>> want;
	const int parts[8][4] = { { 8, 10, 2, 3 }, { 8, 8, 5, 2 }, { 30, 10, 2, 3 }, { 27, 8, 5, 2 }, { 8, 17, 2, 3 },
		{ 8, 20, 5, 2 }, { 30, 17, 2, 3 }, { 27, 20, 5, 2 } };
	for (const auto& p : parts)
		for (int y = p[1]; y < p[1] + p[3]; y++)
			for (int x = p[0]; x < p[0] + p[2]; x++) want.insert({ x, y });
	EXPECT_EQ((std::set<std::pair<int, int>>(got.begin(), got.end())), want);
	wbd_unlock(&wm);
}

TEST_F(DrawTest, ClipLineKeepsEndsInsideAndNearTheLine)
{
	std::mt19937 rng(2024);
	std::uniform_int_distribution<int> coord(-1000000, 1000000);
	std::uniform_int_distribution<int> box_pos(-300, 300), box_size(1, 400);
	int visible = 0;
	for (int i = 0; i < 200000; i++) {
		int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
		if (i % 4 == 1) {   // short segments near the box as well
			x1 = box_pos(rng) * 2;
			y1 = box_pos(rng) * 2;
			x2 = box_pos(rng) * 2;
			y2 = box_pos(rng) * 2;
		}
		int cx1 = box_pos(rng), cy1 = box_pos(rng);
		int cx2 = cx1 + box_size(rng), cy2 = cy1 + box_size(rng);
		int ax = x1, ay = y1, bx = x2, by = y2;
		if (!clip_line(&ax, &ay, &bx, &by, cx1, cy1, cx2, cy2)) continue;
		visible++;
		for (auto [x, y] : { std::make_pair(ax, ay), std::make_pair(bx, by) }) {
			ASSERT_TRUE(x >= cx1 && x < cx2 && y >= cy1 && y < cy2)
				<< x1 << "," << y1 << " - " << x2 << "," << y2 << " in " << cx1 << "," << cy1 << "," << cx2 << "," << cy2;
			ASSERT_LE(distance(x, y, x1, y1, x2, y2), 2.0) << x1 << "," << y1 << " - " << x2 << "," << y2;
		}
	}
	EXPECT_GT(visible, 10000);
	// Through the box: the ends land on its edges x1, y1, x2 - 1, y2 - 1.
	int ax = -10, ay = 5, bx = 100, by = 5;
	ASSERT_EQ(clip_line(&ax, &ay, &bx, &by, 0, 0, 50, 20), 1);
	EXPECT_EQ(std::make_pair(ax, bx), std::make_pair(0, 49));
	ax = 10, ay = -50, bx = 10, by = 50;
	ASSERT_EQ(clip_line(&ax, &ay, &bx, &by, 0, 0, 50, 20), 1);
	EXPECT_EQ(std::make_pair(ay, by), std::make_pair(0, 19));
	ax = -10, ay = -10, bx = 60, by = 60;
	EXPECT_EQ(clip_line(&ax, &ay, &bx, &by, 100, 100, 50, 50), 0);   // an empty box
}

TEST_F(DrawTest, GlModeCallsTheDeviceOncePerRegionRectangle)
{
	gl_mode();
	// An L-shaped visible region: two rectangles of two bands.
	window* w = make("w", nullptr, 10, 10, 40, 40);
	region* lower = region_alloc_rect(10, 30, 30, 50);
	region* upper = region_alloc_rect(10, 10, 50, 30);
	region_union(w->reg, upper, lower);
	region_free(lower);
	region_free(upper);
	ASSERT_EQ(w->reg->count, 2);
	wbd_lock(w);
	EXPECT_EQ(wm.skip_drawing, 0);
	EXPECT_EQ(wm.screen_buffer, nullptr);   // no composition buffer in this mode
	int before = wm.screen_changed;
	wm.cur_transparency = 200;
	draw_frect(-5, 15, 100, 10, 0x11, &wm);
	draw_line(0, 0, 39, 39, 0x22, &wm);
	draw_line(35, 0, 35, 39, 0x33, &wm);   // only in the upper rectangle
	int16_t pts[] = { 0, 0, 30, 30, 5, 25, 100, 100 };
	draw_points(pts, 0x44, 4, &wm);
	wbd_draw(&wm);   // nothing in this mode
	std::vector<device_call> want = {
		{ 5, 10, 25, 40, 5, 0, 0, nullptr, 0x11 },
		{ 5, 10, 30, 20, 5, 0, 0, nullptr, 0x11 },
		// The diagonal enters the lower rectangle's box only at x 30, outside it.
		{ 4, 10, 10, 29, 29, 0, 0, nullptr, 0x22 },
		{ 4, 45, 10, 45, 29, 0, 0, nullptr, 0x33 },
	};
	ASSERT_EQ(s_calls.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		const device_call &g = s_calls[i], &e = want[i];
		EXPECT_EQ(std::vector<int>({ g.op, g.a, g.b, g.c, g.d, (int)g.color }),
			std::vector<int>({ e.op, e.a, e.b, e.c, e.d, (int)e.color }))
			<< "call " << i;
	}
	// Rectangles and lines count per call; the points (drawn by the GL device
	// itself) once for all, and not at all when none is visible.
	EXPECT_EQ(wm.screen_changed, before + 5);
	int16_t hidden_pts[] = { 30, 30, -1, 0 };
	draw_points(hidden_pts, 0x44, 2, &wm);
	EXPECT_EQ(wm.screen_changed, before + 5);
	EXPECT_EQ(wm.cur_transparency, 200);
	wbd_unlock(&wm);
	EXPECT_EQ(wm.cur_transparency, 255);
}

TEST_F(DrawTest, ImageCopyThroughTheRegionMovesByANegativeSourceCorner)
{
	gl_mode();
	window* w = make("w", nullptr, 20, 10, 30, 30);
	image* img = new_image(16, 16, nullptr, 0, 0, IMAGE_RGBA, &wm);
	int before = wm.screen_changed;
	device_draw_image_clipped(w, 0, 0, 10, 10, -3, -2, img, &wm);
	// Source cut to (0, 0), 7 x 8; the destination moved by (3, 2).
	ASSERT_EQ(s_calls.size(), 1u);
	EXPECT_EQ(std::vector<int>({ s_calls[0].a, s_calls[0].b, s_calls[0].c, s_calls[0].d, s_calls[0].e, s_calls[0].f }),
		std::vector<int>({ 23, 12, 7, 8, 0, 0 }));
	// Cut by the region on the left: the source corner moves with it.
	s_calls.clear();
	device_draw_image_clipped(w, -4, 5, 10, 30, 2, 1, img, &wm);
	ASSERT_EQ(s_calls.size(), 1u);
	EXPECT_EQ(std::vector<int>({ s_calls[0].a, s_calls[0].b, s_calls[0].c, s_calls[0].d, s_calls[0].e, s_calls[0].f }),
		std::vector<int>({ 20, 15, 6, 15, 6, 1 }));
	EXPECT_EQ(s_calls[0].img, img);
	EXPECT_EQ(wm.screen_changed, before + 2);
	// Past the image's corner, a hidden window, no image: nothing.
	s_calls.clear();
	device_draw_image_clipped(w, 0, 0, 10, 10, 16, 0, img, &wm);
	device_draw_image_clipped(w, 0, 0, 10, 10, 0, 0, nullptr, &wm);
	w->visible = 0;
	device_draw_image_clipped(w, 0, 0, 10, 10, 0, 0, img, &wm);
	EXPECT_TRUE(s_calls.empty());
	remove_image(img);
}

TEST_F(DrawTest, FramebufferDeviceGetsTheWindowThroughItsRegion)
{
	fb_mode(0xDEADBEEF);
	fb_device();
	// The window's region leaves out a 10 x 10 hole where a sibling lies.
	window* w = make("w", nullptr, 16, 8, 60, 50);
	region* hole = region_alloc_rect(30, 20, 40, 30);
	region_subtract(w->reg, w->reg, hole);
	region_free(hole);
	screen_lock(w, &wm);
	wbd_lock(w);
	for (int i = 0; i < 128 * 128; i++) wm.screen_buffer[i] = 0x10000u * (uint32_t)i + 7;   // stale contents
	draw_frect(0, 0, 60, 50, 0x203040, &wm);
	draw_line(0, 0, 59, 49, 0xFFFFFF, &wm);
	wm.cur_transparency = 100;
	draw_frect(10, 10, 30, 5, 0xFF, &wm);
	EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint32_t p) { return p == 0xDEADBEEF; }));   // not before wbd_draw
	int before = wm.screen_changed;
	wbd_draw(&wm);
	EXPECT_EQ(wm.screen_changed, before + (int)w->reg->count);
	wbd_unlock(&wm);
	screen_unlock(w, &wm);
	for (int y = 0; y < 128; y++)
		for (int x = 0; x < 128; x++) {
			if (region_point_inside(w->reg, x, y)) ASSERT_EQ(fb[y * 128 + x], at(x, y)) << x << "," << y;
			else ASSERT_EQ(fb[y * 128 + x], 0xDEADBEEFu) << x << "," << y;
		}
}

TEST_F(DrawTest, CompositionBufferGrowsWithSlackAndFailsSafely)
{
	window* w = make("w", nullptr, 0, 0, 10, 10);
	wbd_lock(w);
	ASSERT_NE(wm.screen_buffer, nullptr);
	EXPECT_EQ(omem_get_size(wm.screen_buffer), 128u * 128 * 4);
	wbd_unlock(&wm);
	wm.screen_xsize = 130;
	wbd_lock(w);
	EXPECT_EQ(omem_get_size(wm.screen_buffer), (130u * 128 + 130 * 128 / 4) * 4);
	// A smaller screen keeps the buffer.
	wm.screen_xsize = 100;
	wbd_lock(w);
	EXPECT_EQ(omem_get_size(wm.screen_buffer), (130u * 128 + 130 * 128 / 4) * 4);
	wbd_unlock(&wm);
	// A buffer that cannot grow (here terabytes) or whose size is absurd:
	// nothing is drawn and the old buffer stays.
	uint32_t* old = wm.screen_buffer;
	for (int side : { 1 << 19, 1 << 30 }) {
		wm.screen_xsize = wm.screen_ysize = side;
		wbd_lock(w);
		EXPECT_EQ(wm.skip_drawing, 1) << side;
		EXPECT_EQ(wm.screen_buffer, old);
		draw_frect(0, 0, 5, 5, 0xFF, &wm);
		wbd_unlock(&wm);
	}
	omem_take_failure_size();
	wm.screen_xsize = wm.screen_ysize = 128;
	wbd_lock(w);
	EXPECT_EQ(wm.skip_drawing, 0);
	wbd_unlock(&wm);
}

TEST_F(DrawTest, SoftwareSceneMatchesItsPicture)
{
	fb_device();
	draw_reference_scene(&wm);
	ASSERT_NE(wm.screen_buffer, nullptr);
	// What the device shows is the composition buffer seen through the regions,
	// which together cover the screen.
	for (int i = 0; i < 128 * 128; i++) ASSERT_EQ(fb[i], wm.screen_buffer[i]) << i;
	ASSERT_NO_FATAL_FAILURE(expect_fixture_picture("draw_scene.png", wm.screen_buffer));
}

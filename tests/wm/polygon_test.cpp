// Polygons and gradients: spans of the software triangle, clipping with its
// interpolated vertices, the vertex bound of the clipping buffers, the flags,
// and both gradients with their clipped starts.
#include "draw_fixture.h"

#include <algorithm>

namespace {

struct PolygonTest : draw_fixture
{
	window* win = nullptr;

	void SetUp() override
	{
		draw_fixture::SetUp();
		win = make("w", nullptr, 0, 0, 64, 64);
	}
	// Lit pixels of each row, as (first x, count), for rows 0..rows-1.
	std::vector<std::pair<int, int>> spans(int rows, uint32_t background)
	{
		std::vector<std::pair<int, int>> out;
		for (int y = 0; y < rows; y++) {
			int first = -1, n = 0;
			for (int x = 0; x < 128; x++)
				if (at(x, y) != background) {
					if (first < 0) first = x;
					n++;
				}
			out.push_back({ first, n });
		}
		return out;
	}
	polygon_vertex vtx(int x, int y, uint32_t color = 0xFFFFFF, uint8_t alpha = 255)
	{
		return { (int16_t)x, (int16_t)y, color, alpha };
	}
};

} // namespace

TEST_F(PolygonTest, TriangleSpansAndFlatTriangles)
{
	wbd_lock(win);
	clear_screen(0);
	polygon_vertex tri[3] = { vtx(0, 0), vtx(4, 0), vtx(0, 4) };
	polygon t = { 3, tri };
	int before = wm.screen_changed;
	draw_polygon(&t, &wm);
	EXPECT_EQ(spans(5, 0), (std::vector<std::pair<int, int>>({ { 0, 4 }, { 0, 3 }, { 0, 2 }, { 0, 1 }, { -1, 0 } })));
	EXPECT_EQ(at(0, 0), 0xFFFFFFu);
	EXPECT_EQ(wm.screen_changed, before + 1);
	// All three vertices on one row: nothing.
	clear_screen(0);
	polygon_vertex flat[3] = { vtx(0, 5), vtx(9, 5), vtx(20, 5) };
	polygon f = { 3, flat };
	before = wm.screen_changed;
	draw_polygon(&f, &wm);
	EXPECT_TRUE(lit(0).empty());
	EXPECT_EQ(wm.screen_changed, before);
	// Counts other than 3 or 4 draw nothing.
	polygon_vertex five[5] = { vtx(0, 0), vtx(9, 0), vtx(9, 9), vtx(5, 12), vtx(0, 9) };
	for (int n : { 2, 5 }) {
		polygon p = { n, five };
		draw_polygon(&p, &wm);
	}
	EXPECT_TRUE(lit(0).empty());
	wbd_unlock(&wm);
}

TEST_F(PolygonTest, ColoursAlphasAndFlags)
{
	const uint32_t bg = 0xFF000000;
	wbd_lock(win);
	// Per-vertex colours run along the edges and the spans.
	clear_screen(bg);
	polygon_vertex q[4] = { vtx(0, 0, 0x0000FF), vtx(16, 0, 0xFF0000), vtx(16, 4, 0xFF0000), vtx(0, 4, 0x0000FF) };
	polygon quad = { 4, q };
	draw_polygon(&quad, &wm);
	EXPECT_EQ(at(0, 1), 0x0000FFu);
	uint32_t mid = at(8, 1);
	EXPECT_NEAR((int)(mid & 0xFF), 128, 10);
	EXPECT_NEAR((int)(mid >> 16), 128, 10);
	EXPECT_LT(at(15, 1) & 0xFF, 0x20u);
	// One colour: vertex 0's everywhere.
	clear_screen(bg);
	wm.polygon_flags = POLYGON_ONE_COLOR;
	draw_polygon(&quad, &wm);
	EXPECT_EQ(lit(bg).size(), 16u * 4);
	for (auto [x, y] : lit(bg)) ASSERT_EQ(at(x, y), 0x0000FFu);
	// One alpha at 255 blends at 254.
	clear_screen(bg);
	wm.polygon_flags = POLYGON_ONE_ALPHA | POLYGON_ONE_COLOR;
	q[0].color = 0xFFFFFF;
	draw_polygon(&quad, &wm);
	EXPECT_EQ(at(3, 2), draw_blend(0xFFFFFF, bg, 254));
	// The flags stay until the caller clears them, also across wbd_lock.
	wbd_unlock(&wm);
	wbd_lock(win);
	EXPECT_EQ(wm.polygon_flags, (uint32_t)(POLYGON_ONE_ALPHA | POLYGON_ONE_COLOR));
	wm.polygon_flags = 0;
	// Opacity scales the vertex alphas.
	clear_screen(bg);
	wm.cur_transparency = 128;
	draw_polygon(&quad, &wm);
	EXPECT_EQ(at(0, 0), draw_blend(0xFFFFFF, bg, 127));
	wbd_unlock(&wm);
}

TEST_F(PolygonTest, ClippingInterpolatesTheCutVertices)
{
	polygon_vertex rv[POLYGON_MAX_VERTICES], tv[POLYGON_MAX_VERTICES];
	polygon res = { 0, rv }, tmp = { 0, tv };
	// A square 20 wide from x -10, moved by (5, 0) and cut at x 0: its left
	// half goes, the cut vertices get colour and alpha in proportion.
	polygon_vertex sq[4] = { vtx(-15, 0, 0x000000, 255), vtx(5, 0, 0x0000FF, 55), vtx(5, 10, 0x0000FF, 55),
		vtx(-15, 10, 0x000000, 255) };
	wm.cur_transparency = 255;
	int n = clip_polygon_rect(4, sq, &res, &tmp, 5, 0, 0, 0, 100, 100, &wm);
	ASSERT_EQ(n, 4);
	std::vector<std::pair<int, int>> xy;
	for (int i = 0; i < n; i++) xy.push_back({ rv[i].x, rv[i].y });
	EXPECT_EQ(xy, (std::vector<std::pair<int, int>>({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } })));
	// The edge cut half way: weight 128 of the inner vertex.
	EXPECT_EQ(rv[0].color, draw_blend(0x0000FF, 0x000000, 128));
	EXPECT_EQ(rv[0].alpha, (55 * 128 + 255 * 128) / 256);
	EXPECT_EQ(rv[1].color, 0x0000FFu);
	// Entirely outside: 0.
	EXPECT_EQ(clip_polygon_rect(4, sq, &res, &tmp, -100, 0, 0, 0, 100, 100, &wm), 0);
	// A diagonal edge keeps its slope across the cut.
	polygon_vertex tri[3] = { vtx(-10, 0), vtx(10, 0), vtx(-10, 20) };
	n = clip_polygon_rect(3, tri, &res, &tmp, 0, 0, 0, 0, 100, 100, &wm);
	ASSERT_EQ(n, 3);
	EXPECT_EQ(std::make_pair((int)rv[2].x, (int)rv[2].y), std::make_pair(0, 10));
}

TEST_F(PolygonTest, ClippingNeverWritesPastEightVertices)
{
	// An eight-vertex zig-zag across x = 0: four inside, eight crossings.
	polygon_vertex zig[POLYGON_MAX_VERTICES], tv[POLYGON_MAX_VERTICES];
	for (int i = 0; i < 8; i++) zig[i] = vtx(i % 2 ? -5 : 5, i * 3);
	polygon p = { 8, zig }, tmp = { 0, tv };
	clip_polygon_edge(&p, &tmp, 0, 0, 1, &wm);
	EXPECT_EQ(p.count, 0);
	// A convex square cut by all four edges stays within the bound.
	polygon_vertex rv[POLYGON_MAX_VERTICES];
	polygon res = { 0, rv };
	polygon_vertex diamond[4] = { vtx(50, -10), vtx(110, 50), vtx(50, 110), vtx(-10, 50) };
	EXPECT_EQ(clip_polygon_rect(4, diamond, &res, &tmp, 0, 0, 0, 0, 100, 100, &wm), 8);
	// A self-intersecting quadrilateral is drawn or dropped, never overruns.
	wbd_lock(win);
	polygon_vertex bow[4] = { vtx(-30, -30), vtx(90, 90), vtx(90, -30), vtx(-30, 90) };
	polygon b = { 4, bow };
	draw_polygon(&b, &wm);
	wbd_unlock(&wm);
}

TEST_F(PolygonTest, HorizontalGradient)
{
	const uint32_t bg = 0xFF000000;
	wbd_lock(win);
	clear_screen(bg);
	wm.polygon_flags = POLYGON_ONE_ALPHA;
	draw_hgradient(2, 3, 16, 4, 0xFFFFFF, 255, 0, &wm);
	EXPECT_EQ(wm.polygon_flags, 0u);
	for (int y = 3; y < 7; y++) {
		EXPECT_EQ(at(2, y), 0xFFFFFFu) << y;   // the first column is opaque
		for (int x = 3; x < 18; x++) EXPECT_LE(at(x, y) & 0xFF, at(x - 1, y) & 0xFF) << x;
	}
	EXPECT_EQ(at(1, 4), bg);
	EXPECT_EQ(at(2, 2), bg);
	EXPECT_EQ(at(2, 7), bg);
	EXPECT_LT(at(17, 4) & 0xFF, 0x20u);
	EXPECT_EQ(at(18, 4), bg);
	wbd_unlock(&wm);
}

TEST_F(PolygonTest, VerticalGradient)
{
	const uint32_t bg = 0x000000;
	wbd_lock(win);
	// Both alphas 255 at opacity 255: a filled rectangle.
	clear_screen(bg);
	draw_vgradient(5, 6, 10, 7, 0x123456, 255, 255, &wm);
	std::vector<uint32_t> grad(wm.screen_buffer, wm.screen_buffer + 128 * 128);
	clear_screen(bg);
	draw_frect(5, 6, 10, 7, 0x123456, &wm);
	EXPECT_TRUE(std::equal(grad.begin(), grad.end(), wm.screen_buffer));
	wbd_unlock(&wm);

	// Starting 10 rows above the window (top at screen row 20), 255 -> 0 over
	// 20 rows: the first visible row has the alpha of the middle, 128.
	window* lower = make("lower", win, 0, 20, 40, 40);
	wbd_lock(lower);
	clear_screen(0);
	int before = wm.screen_changed;
	draw_vgradient(0, -10, 8, 20, 0xFFFFFF, 255, 0, &wm);
	EXPECT_EQ(wm.screen_changed, before + 1);
	EXPECT_EQ(at(0, 19), 0u);
	EXPECT_EQ(at(0, 20), draw_blend(0xFFFFFF, 0, 128));
	EXPECT_EQ(at(7, 20), draw_blend(0xFFFFFF, 0, 128));
	EXPECT_LT(at(0, 21) & 0xFF, at(0, 20) & 0xFF);
	EXPECT_EQ(at(0, 30), 0u);
	// Zero height above the window, zero width, entirely above: nothing, no fault.
	clear_screen(0);
	before = wm.screen_changed;
	draw_vgradient(0, -10, 8, 0, 0xFFFFFF, 255, 0, &wm);
	draw_vgradient(0, -10, 0, 5, 0xFFFFFF, 255, 0, &wm);
	draw_vgradient(0, -30, 8, 10, 0xFFFFFF, 255, 0, &wm);
	draw_vgradient(0, 100, 8, 10, 0xFFFFFF, 255, 0, &wm);
	EXPECT_EQ(wm.screen_changed, before);
	EXPECT_TRUE(lit(0).empty());
	wbd_unlock(&wm);
}

TEST_F(PolygonTest, GlModeClipsPerRectangleAndClearsTheFlags)
{
	gl_mode();
	wbd_lock(win);
	wm.polygon_flags = POLYGON_ONE_ALPHA;
	draw_hgradient(0, 0, 10, 10, 0xFF, 255, 0, &wm);
	EXPECT_EQ(wm.polygon_flags, 0u);
	wm.polygon_flags = POLYGON_ONE_ALPHA;
	int before = wm.screen_changed;
	draw_vgradient(0, 0, 10, 10, 0xFF, 255, 0, &wm);
	EXPECT_EQ(wm.polygon_flags, 0u);
	EXPECT_EQ(wm.screen_changed, before + 1);   // one region rectangle
	polygon_vertex far[3] = { vtx(200, 200), vtx(210, 200), vtx(200, 210) };
	polygon f = { 3, far };
	draw_polygon(&f, &wm);
	EXPECT_EQ(wm.screen_changed, before + 1);
	wbd_unlock(&wm);
}

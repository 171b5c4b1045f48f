// Drawing by GL on the X11/EGL device against a private Xvfb, read back with
// glReadPixels: the reference scene of the software picture, and partial
// texture uploads (GLES2 cannot read a texture, so an image is drawn 1:1 and
// its screen pixels are read instead).
//
// KALDER_REWRITE_FIXTURES=1 rewrites tests/wm/fixtures/draw_scene_gl.png.
#include "draw_fixture.h"
#include "png_fixture.h"

#include "x11_fixture.h"
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int SIDE = 128;   // the software fixture's screen

struct DrawGlTest : X11GlTest
{
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		watch_draws();
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder draw", SIDE, SIDE));
		ASSERT_EQ(wm.fb_pixels, nullptr);
		ASSERT_NO_FATAL_FAILURE(settle());
		ASSERT_EQ(wm.screen_xsize, SIDE);
		ASSERT_EQ(wm.screen_ysize, SIDE);
		ASSERT_EQ(wm.device_xsize, SIDE);
		ASSERT_EQ(wm.device_ysize, SIDE);
	}
	void TearDown() override { stop({ "ppi" }); }
	// The back buffer as 0x00BBGGRR words, top row first (GL counts rows from
	// the bottom). Read before any swap, which would leave it undefined.
	std::vector<uint32_t> read_screen()
	{
		std::vector<uint8_t> px((size_t)SIDE * SIDE * 4);
		device_screen_lock(nullptr, &wm);
		glReadPixels(0, 0, SIDE, SIDE, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
		device_screen_unlock(nullptr, &wm);
		std::vector<uint32_t> out((size_t)SIDE * SIDE);
		for (int y = 0; y < SIDE; y++)
			for (int x = 0; x < SIDE; x++) {
				const uint8_t* p = &px[((size_t)(SIDE - 1 - y) * SIDE + x) * 4];
				out[(size_t)y * SIDE + x] = p[0] | p[1] << 8 | p[2] << 16;
			}
		return out;
	}
};

// A committed RGB picture of SIDE x SIDE, or empty after a reported failure.
std::vector<uint32_t> load_picture(const std::string& name)
{
	const std::string path = g_fixture_dir + name;
	image_desc d = {};
	d.format = IMAGE_FORMAT_COLOR;
	if (ofs_load_png(path.c_str(), 0, &d) != 0 || d.width != SIDE || d.height != SIDE) {
		ADD_FAILURE() << path << " (KALDER_REWRITE_FIXTURES=1 writes it)";
		omem_free(d.pixels);
		return {};
	}
	std::vector<uint32_t> out((const uint32_t*)d.pixels, (const uint32_t*)d.pixels + SIDE * SIDE);
	omem_free(d.pixels);
	return out;
}

int channel_diff(uint32_t a, uint32_t b)
{
	int d = 0;
	for (int shift = 0; shift < 24; shift += 8) d = std::max(d, std::abs((int)(a >> shift & 255) - (int)(b >> shift & 255)));
	return d;
}

// Half-open rectangles and segments in window coordinates, as the scene's
// code in draw_fixture.h passes them.
struct box
{
	int x, y, xsize, ysize;
	bool holds(int px, int py) const { return px >= x && px < x + xsize && py >= y && py < y + ysize; }
};

struct segment
{
	int x1, y1, x2, y2;
	double distance(int px, int py) const
	{
		double dx = x2 - x1, dy = y2 - y1;
		double t = std::clamp(((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
		return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
	}
};

// Opaque, axis-aligned parts drawn 1:1, where GL must light exactly the
// pixels software does in exactly its colours. The window's own background
// and outline (draw_frect and draw_frame over the whole window) are such
// parts too and fill every pixel no other part covers. `covers`: every pixel
// is written, after anything below it that differs by design.
const struct
{
	const char* name;
	box b;
	bool covers;
} g_exact_parts[] = {
	{ "filled rectangle", { 4, 4, 20, 12 }, false },
	{ "frame", { 2, 20, 25, 15 }, false },           // draw_frame covers xsize + 1 by ysize + 1
	{ "corners", { 8, 38, 20, 14 }, false },         // the eight marks around (10, 40, 16, 10), t 2, l 4
	{ "horizontal line", { 28, 12, 33, 1 }, false },
	{ "vertical line", { 40, 2, 1, 29 }, false },
	{ "points", { 60, 2, 5, 1 }, false },
	{ "RGBA image 1:1", { 4, 52, 8, 8 }, true },     // over the long diagonal
	{ "0/255 mask", { 46, 50, 8, 8 }, false },
};

// Parts whose pixels differ by design: blended at an opacity below 255 (GL
// divides by 255, software shifts by 8), sampled off the pixel grid
// (the stretched image: software steps by a truncated 1/2048 fraction),
// colour and alpha interpolated by GL (polygons, gradients).
const box g_blended_parts[] = {
	{ 20, 30, 14, 8 },      // filled rectangle at opacity 128
	{ 34, 52, 8, 4 },       // alpha image at opacity 128
	{ 14, 52, 16, 12 },     // RGBA image stretched to 16 x 12
	{ 4, 70, 27, 27 },      // the triangle's bounding box
	{ -12, 98, 31, 27 },    // the quadrilateral's
	{ 34, 80, 30, 10 },     // gradients
	{ 34, 94, 30, 14 },
	{ 1, -6, 20, 12 },
};
// Diagonal lines: GL's diamond rule and the software rasteriser pick
// different pixels next to the ideal line.
const segment g_diagonals[] = { { 30, 4, 33, 5 }, { 30, 8, 32, 9 }, { -20, 70, 90, 15 }, { 45, 20, 52, 45 } };

// The scene's child window (draw_reference_scene): it covers its screen
// rectangle, the root everything else.
const box g_child = { 70, 60, 50, 60 };

// Window coordinates of screen pixel (x, y) in the window that shows it.
void window_point(int x, int y, int* wx, int* wy)
{
	bool in_child = g_child.holds(x, y);
	*wx = in_child ? x - g_child.x : x;
	*wy = in_child ? y - g_child.y : y;
}

bool drawn_exactly(int x, int y)
{
	int wx, wy;
	window_point(x, y, &wx, &wy);
	for (const auto& p : g_exact_parts)
		if (p.covers && p.b.holds(wx, wy)) return true;
	for (const box& b : g_blended_parts)
		if (b.holds(wx, wy)) return false;
	for (const segment& s : g_diagonals)
		if (s.distance(wx, wy) <= 2.0) return false;
	return true;
}

const char* part_name(int x, int y)
{
	int wx, wy;
	window_point(x, y, &wx, &wy);
	for (const auto& p : g_exact_parts)
		if (p.b.holds(wx, wy)) return p.name;
	return "background or window outline";
}

} // namespace

TEST_F(DrawGlTest, ReferenceSceneMatchesBothPictures)
{
	draw_reference_scene(&wm);
	std::vector<uint32_t> got = read_screen();
	const std::string gl_name = "draw_scene_gl.png";
	if (rewrite_fixtures()) {
		ASSERT_TRUE(write_rgb_png(g_fixture_dir + gl_name, got.data(), SIDE, SIDE));
	}

	// Against its own picture: GL rounding may move a channel by a step or
	// two between drivers' versions, nothing more.
	std::vector<uint32_t> gl_want = load_picture(gl_name);
	ASSERT_FALSE(gl_want.empty());
	int far = 0, largest = 0;
	for (int i = 0; i < SIDE * SIDE; i++) {
		int d = channel_diff(got[i], gl_want[i]);
		largest = std::max(largest, d);
		if (d > 2 && far++ < 10)
			ADD_FAILURE() << "pixel " << i % SIDE << "," << i / SIDE << ": " << std::hex << got[i] << " want "
						  << gl_want[i];
	}
	EXPECT_EQ(far, 0) << "largest channel difference " << largest;

	// Against the software picture: equal wherever the scene draws opaquely,
	// axis-aligned and 1:1.
	std::vector<uint32_t> sw_want = load_picture("draw_scene.png");
	ASSERT_FALSE(sw_want.empty());
	int wrong = 0, compared = 0, differing_elsewhere = 0;
	for (int y = 0; y < SIDE; y++)
		for (int x = 0; x < SIDE; x++) {
			uint32_t g = got[y * SIDE + x], s = sw_want[y * SIDE + x];
			if (!drawn_exactly(x, y)) {
				differing_elsewhere += g != s;
				continue;
			}
			compared++;
			if (g != s && wrong++ < 10)
				ADD_FAILURE() << part_name(x, y) << " pixel " << x << "," << y << ": " << std::hex << g << " want " << s;
		}
	EXPECT_EQ(wrong, 0) << "of " << compared << " pixels compared";
	// Each exact part of the root (none lies under the child) is mostly compared.
	for (const auto& p : g_exact_parts) {
		int in = 0;
		for (int y = p.b.y; y < p.b.y + p.b.ysize; y++)
			for (int x = p.b.x; x < p.b.x + p.b.xsize; x++) in += drawn_exactly(x, y);
		EXPECT_GE(in * 4, p.b.xsize * p.b.ysize * 3) << p.name;
	}
	// The excluded parts are where the two really differ.
	EXPECT_GT(differing_elsewhere, 100);
}

TEST_F(DrawGlTest, UpdateImageRectUploadsOnlyItsRows)
{
	window* root = new_window("images", 0, 0, SIDE, SIDE, 0, nullptr, root_handler, &wm);
	show_window(root, &wm);
	recalc_regions(&wm);
	const int X = 10, Y = 20;   // where the image is drawn 1:1

	// Two pixel sets that differ in every pixel: the screen tells which set
	// each pixel's texel came from. An alpha image of odd width has rows that
	// are not 4-byte aligned; it is drawn white on black in 0 and 255 only,
	// which GL reproduces exactly.
	struct image_case
	{
		const char* name;
		uint32_t flags;
		int xsize;
	} cases[] = { { "RGBA", IMAGE_RGBA, 16 }, { "alpha", IMAGE_ALPHA, 17 } };
	const int YSIZE = 8;
	for (const image_case& c : cases) {
		SCOPED_TRACE(c.name);
		const bool rgba = c.flags & IMAGE_RGBA;
		auto first = [&](int x, int y) -> uint32_t {
			if (!rgba) return (x + y) % 2 ? 0xFFFFFF : 0;
			return (uint32_t)(x * 15) | (uint32_t)(y * 30) << 8 | (uint32_t)(200 - x * 5) << 16 | 0xFF000000u;
		};
		auto second = [&](int x, int y) -> uint32_t { return rgba ? first(x, y) ^ 0x808080 : first(x, y) ^ 0xFFFFFF; };
		std::vector<uint32_t> words((size_t)c.xsize * YSIZE);
		std::vector<uint8_t> bytes((size_t)c.xsize * YSIZE);
		for (int y = 0; y < YSIZE; y++)
			for (int x = 0; x < c.xsize; x++) {
				words[(size_t)y * c.xsize + x] = first(x, y);
				bytes[(size_t)y * c.xsize + x] = (uint8_t)first(x, y);
			}
		image* img = new_image(c.xsize, YSIZE, rgba ? (const void*)words.data() : (const void*)bytes.data(), c.xsize,
			YSIZE, c.flags, &wm);
		ASSERT_NE(img, nullptr);
		ASSERT_NE(img->texture, 0u);
		// The new set goes into the pixels; the texture keeps the first until uploaded.
		for (int y = 0; y < YSIZE; y++)
			for (int x = 0; x < c.xsize; x++) {
				if (rgba)
					((uint32_t*)img->pixels)[y * c.xsize + x] = second(x, y);
				else
					((uint8_t*)img->pixels)[y * c.xsize + x] = (uint8_t)second(x, y);
			}

		auto draw_and_read = [&] {
			screen_lock(root, &wm);
			wbd_lock(root);
			draw_frect(0, 0, SIDE, SIDE, 0, &wm);
			image_view v = { img, 0, 0, c.xsize << 11, YSIZE << 11, c.xsize, YSIZE };
			draw_image(X, Y, &v, &wm);
			wbd_unlock(&wm);
			screen_unlock(root, &wm);
			return read_screen();
		};
		// Which set each pixel shows; '?' for neither, '!' for a pixel drawn off the image.
		auto shown = [&](const std::vector<uint32_t>& s) {
			std::string rows;
			for (int y = 0; y < YSIZE; y++) {
				for (int x = 0; x < c.xsize; x++) {
					uint32_t p = s[(size_t)(Y + y) * SIDE + X + x];
					rows += p == (first(x, y) & 0xFFFFFF) ? 'a' : p == (second(x, y) & 0xFFFFFF) ? 'b' : '?';
				}
				rows += '\n';
			}
			for (int y = 0; y < SIDE; y++)
				for (int x = 0; x < SIDE; x++)
					if ((x < X || x >= X + c.xsize || y < Y || y >= Y + YSIZE) && s[(size_t)y * SIDE + x] != 0) {
						rows += '!';
						return rows;
					}
			return rows;
		};
		const std::string untouched(c.xsize, 'a'), updated(c.xsize, 'b');
		std::string expect;
		for (int y = 0; y < YSIZE; y++) expect += untouched + "\n";
		EXPECT_EQ(shown(draw_and_read()), expect);

		// One row: 10 pixels from pixel 5 of row 3.
		update_image_rect(img, 5, 3, 10, 1);
		expect.clear();
		const std::string row3 = std::string(5, 'a') + std::string(10, 'b') + std::string(c.xsize - 15, 'a');
		for (int y = 0; y < YSIZE; y++) expect += (y == 3 ? row3 : untouched) + "\n";
		EXPECT_EQ(shown(draw_and_read()), expect);

		// Two rows go up whole, x and width notwithstanding.
		update_image_rect(img, 5, 3, 10, 2);
		expect.clear();
		for (int y = 0; y < YSIZE; y++) expect += (y == 3 || y == 4 ? updated : untouched) + "\n";
		EXPECT_EQ(shown(draw_and_read()), expect);
		remove_image(img);
	}
}

// Rectangles of one colour or one texture may reach GL together, later than
// asked: what is drawn between them, and a texture changed between them, must
// still show as if each had been drawn at once. All within one lock, where
// nothing else forces the drawing out.
TEST_F(DrawGlTest, DrawsInTheOrderAskedAcrossTextureChangesAndLines)
{
	window* root = new_window("order", 0, 0, SIDE, SIDE, 0, nullptr, root_handler, &wm);
	show_window(root, &wm);
	recalc_regions(&wm);
	const int W = 8, H = 4;
	std::vector<uint32_t> texels((size_t)W * H, 0xFF0000FFu);   // red
	image* img = new_image(W, H, texels.data(), W, H, IMAGE_RGBA, &wm);
	ASSERT_NE(img, nullptr);
	ASSERT_NE(img->texture, 0u);
	const uint32_t GREY = 0x808080, YELLOW = 0x00FFFF;

	screen_lock(root, &wm);
	wbd_lock(root);
	draw_frect(0, 0, SIDE, SIDE, 0, &wm);
	image_view v = { img, 0, 0, W << 11, H << 11, W, H };
	draw_image(10, 10, &v, &wm);
	// New texels after the first copy was asked for: only the second shows them.
	for (uint32_t& t : texels) t = 0xFFFF0000u;   // blue
	memcpy(img->pixels, texels.data(), texels.size() * 4);
	update_image(img);
	draw_image(10, 20, &v, &wm);
	// A grey square, a diagonal over it, then grey again over its left half
	// only: the diagonal's right half stays on top.
	draw_frect(40, 40, 40, 40, GREY, &wm);
	draw_line(40, 40, 79, 79, YELLOW, &wm);
	draw_frect(40, 40, 20, 40, GREY, &wm);
	wbd_unlock(&wm);
	screen_unlock(root, &wm);
	std::vector<uint32_t> s = read_screen();
	remove_image(img);

	EXPECT_EQ(s[12 * SIDE + 12], 0x0000FFu) << "first copy, drawn before the texture changed";
	EXPECT_EQ(s[22 * SIDE + 12], 0xFF0000u) << "second copy";
	int yellow_left = 0, yellow_right = 0;
	for (int i = 0; i < 40; i++) {
		uint32_t p = s[(size_t)(40 + i) * SIDE + 40 + i];
		(i < 20 ? yellow_left : yellow_right) += p == YELLOW;
	}
	EXPECT_EQ(yellow_left, 0) << "the left half of the diagonal lies under the second square";
	EXPECT_GE(yellow_right, 18) << "the right half lies over the first square";
}

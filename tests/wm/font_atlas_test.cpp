// Glyph atlases: geometry at the zooms that switch between the plain and the
// upscaled layout, pixels of both layouts against the bitmaps, and the corner
// smoothing on synthetic glyphs (triangles, the checkerboard rule, exception
// pixels, the border rules of the hatch and the two-cell pictures).
#include "wm/image.h"
#include "wm/text.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct atlas_wm
{
	framework_scope fw;
	window_manager wm = {};
	atlas_wm(int zoom, uint32_t flags = 0)
	{
		wm.font_zoom = zoom;
		wm.flags = flags;
	}
	~atlas_wm()
	{
		for (image* img : wm.font_images) remove_image(img);
	}
	uint8_t at(int font, int x, int y) const
	{
		const image* img = wm.font_images[font];
		return ((const uint8_t*)img->pixels)[y * img->xsize + x];
	}
	// Atlas position of glyph pixel (0, 0).
	std::pair<int, int> origin(int font, int glyph) const
	{
		const wm_font& f = wm.fonts[font];
		return { (glyph & 15) * f.step_x + f.origin_x, (glyph >> 4) * f.step_y + f.origin_y };
	}
};

// Three 8-row fonts, all glyphs 8 wide and blank unless drawn with set().
struct synthetic_fonts
{
	std::vector<uint8_t> data = std::vector<uint8_t>(font_data_size(8), 0);
	std::vector<uint8_t> exceptions = { 0 };
	font_table_entry table[FONTS_NUM];
	synthetic_fonts()
	{
		data[0] = 8;
		memset(data.data() + FONT_DATA_WIDTHS, 8, 256);
	}
	// rows: '#' set, anything else empty, top row first, leftmost column first.
	void set(int glyph, std::initializer_list<const char*> rows)
	{
		int y = 0;
		for (const char* r : rows) {
			uint8_t bits = 0;
			for (int x = 0; x < 8 && r[x]; x++)
				if (r[x] == '#') bits |= (uint8_t)(0x80 >> x);
			data[FONT_DATA_GLYPHS + glyph * 8 + y++] = bits;
		}
	}
	const font_table_entry* fonts()
	{
		for (auto& t : table) t = { "synthetic", data.data(), exceptions.data() };
		return table;
	}
};

// The s x s block of glyph cell (cx, cy) in font 0 as rows of '#' (255), '.' (0)
// or '?' (anything else).
std::vector<std::string> block(const atlas_wm& a, int glyph, int cx, int cy, int s)
{
	auto [ox, oy] = a.origin(0, glyph);
	std::vector<std::string> rows;
	for (int y = 0; y < s; y++) {
		std::string row;
		for (int x = 0; x < s; x++) {
			uint8_t v = a.at(0, ox + cx * s + x, oy + cy * s + y);
			row += v == 255 ? '#' : v == 0 ? '.' : '?';
		}
		rows.push_back(row);
	}
	return rows;
}

// An empty pixel with all four sides set may become a full block.
bool hole(const wm_font& f, int g, int x, int y)
{
	auto bit = [&](int px, int py) {
		if (px < 0 || px > 7 || py < 0 || py >= f.height) return false;
		return ((f.data[FONT_DATA_GLYPHS + g * f.height + py] << px) & 0x80) != 0;
	};
	return bit(x - 1, y) && bit(x + 1, y) && bit(x, y - 1) && bit(x, y + 1);
}

} // namespace

TEST(FontAtlasTest, GeometryFollowsTheZoom)
{
	struct
	{
		int zoom;
		uint32_t flags;
		int s;               // 1: plain
		int step_x;
		int step_y[3];
		int side;            // both image sides, every font
	} cases[] = {
		{ 256, 0, 1, 9, { 9, 13, 9 }, 256 },
		{ 257, 0, 1, 9, { 9, 13, 9 }, 256 },    // 12 x 257 / 256 is still 12
		{ 368, 0, 2, 19, { 19, 27, 19 }, 512 },
		{ 384, 0, 2, 19, { 19, 27, 19 }, 512 },
		{ 512, 0, 2, 19, { 19, 27, 19 }, 512 },
		{ 2048, 0, 5, 43, { 43, 63, 43 }, 1024 },   // 8 would need 2048-pixel textures
		{ 184, 0, 1, 9, { 9, 13, 9 }, 256 },     // a halved zoom below 1.0
		{ 368, WM_FLAG_NO_FONT_UPSCALE, 1, 9, { 9, 13, 9 }, 256 },
		{ 2048, WM_FLAG_NO_FONT_UPSCALE, 1, 9, { 9, 13, 9 }, 256 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " flags " << c.flags);
		EXPECT_EQ(font_upscale_factor(c.zoom, 12, c.flags), c.s);
		atlas_wm a(c.zoom, c.flags);
		create_font_images(&a.wm);
		for (int i = 0; i < WM_FONTS; i++) {
			const wm_font& f = a.wm.fonts[i];
			ASSERT_NE(f.img, nullptr);
			EXPECT_EQ(a.wm.font_images[i], f.img);
			EXPECT_EQ(f.data, font_table[i].data);
			EXPECT_EQ(f.height, font_table[i].data[0]);
			EXPECT_EQ(f.step_x, c.step_x);
			EXPECT_EQ(f.step_y, c.step_y[i]);
			EXPECT_EQ(f.origin_x, c.s > 1 ? 1 : 0);
			EXPECT_EQ(f.origin_y, c.s > 1 ? 1 : 0);
			EXPECT_EQ(f.img->xsize, c.side);
			EXPECT_EQ(f.img->ysize, c.side);
			EXPECT_EQ(f.img->flags, c.s > 1 ? (uint32_t)(IMAGE_ALPHA | IMAGE_INTERP) : (uint32_t)IMAGE_ALPHA);
			EXPECT_EQ(f.glyph_ysize, f.height * c.s);
			for (int g : { 0, (int)'A', (int)'i', (int)' ', 0x96, 0xFF })
				EXPECT_EQ(f.glyph_xsize[g], f.advance[g] * c.s) << g;
		}
	}
	// Rounded up only when the fraction makes the tallest font taller.
	EXPECT_EQ(font_upscale_factor(277, 12, 0), 1);   // 12 x 277 / 256 = 12.98 -> 12: no
	EXPECT_EQ(font_upscale_factor(278, 12, 0), 2);   // 13.03 -> 13: yes
	EXPECT_EQ(font_upscale_factor(277, 1, 0), 1);
}

TEST(FontAtlasTest, PixelsMatchTheBitmaps)
{
	for (int zoom : { 256, 368, 768 }) {
		atlas_wm a(zoom);
		create_font_images(&a.wm);
		const int s = font_upscale_factor(zoom, 12, 0);
		for (int font = 0; font < WM_FONTS; font++) {
			const wm_font& f = a.wm.fonts[font];
			for (int g : { (int)'A', (int)'g', (int)'#', 0x96, 0x10, 0x1C }) {
				auto [ox, oy] = a.origin(font, g);
				for (int y = 0; y < f.height; y++)
					for (int x = 0; x < 8; x++) {
						bool set = (f.data[FONT_DATA_GLYPHS + g * f.height + y] << x) & 0x80;
						// A set pixel is a full block; an empty one may hold a triangle,
						// so only its centre pixel is sure to stay empty at s = 3.
						if (set) {
							for (int j = 0; j < s; j++)
								for (int i = 0; i < s; i++)
									ASSERT_EQ(a.at(font, ox + x * s + i, oy + y * s + j), 255)
										<< "zoom " << zoom << " font " << font << " glyph " << g << " " << x << "," << y;
						} else if (s != 2 && !hole(f, g, x, y)) {
							ASSERT_EQ(a.at(font, ox + x * s + s / 2, oy + y * s + s / 2), 0)
								<< "zoom " << zoom << " font " << font << " glyph " << g << " " << x << "," << y;
						}
					}
			}
			// The gap column and row of every cell stay empty.
			if (s > 1) {
				for (int g = 0; g < 256; g++) {
					auto [ox, oy] = a.origin(font, g);
					for (int y = -1; y < f.height * s + 2; y++) ASSERT_EQ(a.at(font, ox + 8 * s + 1, oy + y), 0) << g;
					for (int x = -1; x < 8 * s + 2; x++) ASSERT_EQ(a.at(font, ox + x, oy + f.height * s + 1), 0) << g;
				}
			}
		}
	}
}

TEST(FontAtlasTest, SmoothingOfSyntheticGlyphs)
{
	synthetic_fonts sf;
	// Glyph 1: the empty cell (1, 1) has set left and up neighbours only.
	sf.set(1, { "##", "#." });
	// Glyph 2: the empty centre (1, 1) has all four sides and the up-right /
	// down-left diagonal set; glyph 3 the same without the diagonal pair.
	sf.set(2, { ".##", "#.#", "##." });
	sf.set(3, { ".#.", "#.#", ".#." });
	// Glyph 4: glyph 1 with its upper pixel (1, 0) listed as an exception.
	sf.set(4, { "##", "#." });
	// Glyph 5: an empty cell whose neighbours below and right are set.
	sf.set(5, { "", "..#", ".#" });
	sf.exceptions = { 4, 0x10, 0 };
	const int s = 4;
	atlas_wm a(1024);
	create_font_images(sf.fonts(), &a.wm);
	ASSERT_EQ(a.wm.fonts[0].step_x, 8 * s + 3);
	ASSERT_NE(a.wm.font_images[0], nullptr);

	const std::vector<std::string> full = { "####", "####", "####", "####" };
	const std::vector<std::string> empty = { "....", "....", "....", "...." };
	// x + y < s - 1, the diagonal excluded.
	const std::vector<std::string> top_left = { "###.", "##..", "#...", "...." };
	EXPECT_EQ(block(a, 1, 1, 1, s), top_left);
	EXPECT_EQ(block(a, 1, 0, 0, s), full);
	EXPECT_EQ(block(a, 1, 2, 2, s), empty);
	// Only top-right (x > y) and bottom-left (x < y): the diagonal stays open.
	EXPECT_EQ(block(a, 2, 1, 1, s), (std::vector<std::string>{ ".###", "#.##", "##.#", "###." }));
	// All four triangles cover the block.
	EXPECT_EQ(block(a, 3, 1, 1, s), full);
	// The exception pixel is drawn whole but smooths nothing.
	EXPECT_EQ(block(a, 4, 1, 0, s), full);
	EXPECT_EQ(block(a, 4, 1, 1, s), empty);
	// Bottom-right: x + y > s - 1.
	EXPECT_EQ(block(a, 5, 1, 1, s), (std::vector<std::string>{ "....", "...#", "..##", ".###" }));
}

TEST(FontAtlasTest, BorderRulesOfGlyphsThatContinue)
{
	synthetic_fonts sf;
	// The hatch: rightmost column and bottom row set, so the copies land in
	// the left margin and the top margin.
	sf.set(0x10, { ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", "########" });
	// Two-cell picture: 0x18's leftmost column continues 0x17, and 0x19's
	// rightmost column continues into 0x1A. Glyph 0x20 is a control with the
	// same shapes: no border rule.
	sf.set(0x17, { "", "", "", "", "", "", "", "" });
	sf.set(0x18, { "#", "#", "#", "#", "#", "#", "#", "#" });
	sf.set(0x19, { ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#" });
	sf.set(0x1A, {});
	sf.set(0x20, { ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", ".......#", "########" });
	const int s = 2;
	atlas_wm a(512);
	create_font_images(sf.fonts(), &a.wm);
	ASSERT_EQ(a.wm.fonts[0].step_x, 8 * s + 3);
	ASSERT_NE(a.wm.font_images[0], nullptr);
	// One-pixel margin: left of glyph pixel column 0 is atlas x ox - 1.
	auto margin_left = [&](int g, int y) { auto [ox, oy] = a.origin(0, g); return a.at(0, ox - 1, oy + y); };
	auto margin_right = [&](int g, int y) { auto [ox, oy] = a.origin(0, g); return a.at(0, ox + 8 * s, oy + y); };
	auto margin_top = [&](int g, int x) { auto [ox, oy] = a.origin(0, g); return a.at(0, ox + x, oy - 1); };
	for (int y = 0; y < 8 * s; y++) {
		EXPECT_EQ(margin_left(0x10, y), 255) << y;   // the rightmost column, copied
		EXPECT_EQ(margin_left(0x20, y), 0) << y;
		EXPECT_EQ(margin_right(0x17, y), 255) << y;  // 0x18's leftmost column
		EXPECT_EQ(margin_left(0x1A, y), 255) << y;   // 0x19's rightmost column
		EXPECT_EQ(margin_right(0x19, y), 0) << y;    // 0x1A is blank
	}
	for (int x = 0; x < 8 * s; x++) {
		EXPECT_EQ(margin_top(0x10, x), 255) << x;    // the bottom row, copied
		EXPECT_EQ(margin_top(0x20, x), 0) << x;
	}
}

// Fonts prepared at start carry their metrics but no atlas (a program without
// a window never needs one); the atlas made on first use equals the one made
// at once, plain and upscaled.
TEST(FontAtlasTest, PreparedFontsMakeTheirAtlasOnFirstUse)
{
	for (int zoom : { 256, 368 }) {
		SCOPED_TRACE(zoom);
		atlas_wm eager(zoom), lazy(zoom);
		create_font_images(&eager.wm);
		prepare_fonts(&lazy.wm);
		for (int i = 0; i < WM_FONTS; i++) {
			const wm_font& e = eager.wm.fonts[i];
			const wm_font& l = lazy.wm.fonts[i];
			EXPECT_EQ(l.img, nullptr);
			EXPECT_EQ(lazy.wm.font_images[i], nullptr);
			EXPECT_EQ(l.height, e.height);
			EXPECT_EQ(memcmp(l.advance, e.advance, sizeof(e.advance)), 0);
		}
		for (int i = 0; i < WM_FONTS; i++) {
			image* img = font_atlas(i, &lazy.wm);
			ASSERT_NE(img, nullptr);
			EXPECT_EQ(font_atlas(i, &lazy.wm), img);   // made once
			EXPECT_EQ(lazy.wm.font_images[i], img);
			const wm_font& e = eager.wm.fonts[i];
			const wm_font& l = lazy.wm.fonts[i];
			EXPECT_EQ(l.step_x, e.step_x);
			EXPECT_EQ(l.step_y, e.step_y);
			EXPECT_EQ(l.origin_x, e.origin_x);
			EXPECT_EQ(l.glyph_ysize, e.glyph_ysize);
			EXPECT_EQ(memcmp(l.glyph_xsize, e.glyph_xsize, sizeof(e.glyph_xsize)), 0);
			ASSERT_EQ(img->xsize, e.img->xsize);
			ASSERT_EQ(img->ysize, e.img->ysize);
			EXPECT_EQ(img->flags, e.img->flags);
			EXPECT_EQ(memcmp(img->pixels, e.img->pixels, (size_t)img->xsize * img->ysize), 0) << "font " << i;
		}
		EXPECT_EQ(font_atlas(WM_FONTS, &lazy.wm), nullptr);
		EXPECT_EQ(font_atlas(-1, &lazy.wm), nullptr);
	}
}

TEST(FontAtlasTest, RebuildReplacesTheImagesAndBadFontsGetNone)
{
	atlas_wm a(256);
	create_font_images(&a.wm);
	// Rebuilt at another zoom without removing first: the old images go.
	a.wm.font_zoom = 368;
	create_font_images(&a.wm);
	EXPECT_EQ(a.wm.fonts[1].step_y, 27);

	synthetic_fonts sf;
	sf.data[0] = 0;   // a height that fits no layout
	atlas_wm b(256);
	create_font_images(sf.fonts(), &b.wm);
	for (int i = 0; i < WM_FONTS; i++) {
		EXPECT_EQ(b.wm.font_images[i], nullptr);
		EXPECT_EQ(b.wm.fonts[i].height, 0);
	}
}

// Text drawing and measures on the window-less device at font zoom 1.0
// ("fixedppi" 110): glyph mapping and decoding, line breaks, the screen-bound
// test of software glyphs, scaling, vertical text, limits, word wrapping, the
// measures in explicit and current fonts, the arrows, what must draw nothing,
// the user-interface metrics with the real fonts, and a reference scene at
// zoom 256 and 368 against committed pictures.
//
// KALDER_REWRITE_FIXTURES=1 rewrites tests/wm/fixtures/text_*.png from what is drawn.
#include "draw_fixture.h"
#include "png_fixture.h"
#include "text_scene.h"

#include "base/image.h"
#include "base/omem.h"
#include "base/ostring.h"
#include "wm/text.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using pixels = std::vector<std::pair<int, int>>;

// Set pixels of a glyph of `font` drawn 1:1 (or `scale` times larger) at (x, y).
pixels glyph_at(const window_manager& wm, int font, int glyph, int x, int y, int scale = 1)
{
	const wm_font& f = wm.fonts[font];
	pixels out;
	for (int r = 0; r < f.height * scale; r++)
		for (int c = 0; c < f.advance[glyph] * scale; c++)
			if ((f.data[FONT_DATA_GLYPHS + glyph * f.height + r / scale] << (c / scale)) & 0x80)
				out.push_back({ x + c, y + r });
	return out;
}

pixels sorted(pixels p)
{
	std::sort(p.begin(), p.end());
	p.erase(std::unique(p.begin(), p.end()), p.end());
	return p;
}

pixels join(std::initializer_list<pixels> parts)
{
	pixels all;
	for (const pixels& p : parts) all.insert(all.end(), p.begin(), p.end());
	return sorted(all);
}

struct TextTest : draw_fixture
{
	window* root = nullptr;

	void SetUp() override
	{
		oprofile_set_str_value("fixedppi", "110", nullptr);
		draw_fixture::SetUp();
		ASSERT_EQ(wm.font_zoom, 256);
		root = make("root", nullptr, 0, 0, 128, 128);
		root->font = 0;
	}
	void TearDown() override
	{
		draw_fixture::TearDown();
		oprofile_remove_key("fixedppi", nullptr);
	}
	// Runs draw inside a context on `win` over a black screen; returns the lit pixels.
	template <typename F>
	pixels drawn(window* win, F draw)
	{
		wbd_lock(win);
		clear_screen(0);
		draw();
		pixels got = lit(0);
		wbd_unlock(&wm);
		return sorted(got);
	}
	pixels drawn(const char* text, int x, int y, int font = 0)
	{
		root->font = (uint8_t)font;
		return drawn(root, [&] { draw_string(text, x, y, &wm); });
	}
	// The wrapped size of text measured outside any context, where the scale
	// left by the last window drawn does not count.
	std::pair<int, int> wrapped(const char* text, int width, int font)
	{
		wm.default_font = (uint8_t)font;
		wm.cur_text_scale = 1000;
		int xs = -1, ys = -1;
		draw_string_wrap(text, 0, 0, width, &xs, &ys, 1, &wm);
		return { xs, ys };
	}
};

} // namespace

TEST_F(TextTest, GlyphsLandWhereThePenIs)
{
	const int glyph_a = 'A', glyph_b = 'B';
	struct
	{
		const char* what;
		const char* text;
		int font;
		pixels expected;
	} cases[] = {
		{ "line break", "A\nB", 0, join({ glyph_at(wm, 0, glyph_a, 10, 20), glyph_at(wm, 0, glyph_b, 10, 28) }) },
		{ "U+0416", "\xD0\x96", 0, sorted(glyph_at(wm, 0, 0x96, 10, 20)) },
		{ "U+0436 in the big font", "\xD0\xB6", 1, sorted(glyph_at(wm, 1, 0xB6, 10, 20)) },
		{ "U+20AC", "\xE2\x82\xAC", 0, sorted(glyph_at(wm, 0, '*', 10, 20)) },
		{ "byte 0xFF", "\xFF", 0, sorted(glyph_at(wm, 0, '?', 10, 20)) },
		{ "cut sequence", "\xD0", 0, sorted(glyph_at(wm, 0, '?', 10, 20)) },
		{ "proportional pen", "ab", 2,
			join({ glyph_at(wm, 2, 'a', 10, 20), glyph_at(wm, 2, 'b', 10 + wm.fonts[2].advance['a'], 20) }) },
		{ "special glyph", "\x11", 0, sorted(glyph_at(wm, 0, 0x11, 10, 20)) },
	};
	for (const auto& c : cases) {
		ASSERT_FALSE(c.expected.empty()) << c.what;
		EXPECT_EQ(drawn(c.text, 10, 20, c.font), c.expected) << c.what;
	}
	EXPECT_EQ(font_glyph(0x4FF), 0xFF);   // the upper half folds onto the same glyphs
	EXPECT_EQ(font_glyph(0x500), '*');
}

TEST_F(TextTest, SoftwareGlyphsTestTheScreenNotTheRegion)
{
	const pixels m = sorted(glyph_at(wm, 0, 'M', 120, 0));
	ASSERT_FALSE(m.empty());
	// Fits exactly at the right edge; one pixel further it is not drawn at all.
	EXPECT_EQ(drawn(root, [&] { EXPECT_EQ(draw_char('M', 120, 0, &wm), 8); }), m);
	EXPECT_EQ(drawn(root, [&] { EXPECT_EQ(draw_char('M', 121, 0, &wm), 8); }), pixels{});
	EXPECT_EQ(drawn(root, [&] { draw_char('M', -1, 0, &wm); }), pixels{});
	EXPECT_EQ(drawn(root, [&] { draw_char('M', 0, -1, &wm); }), pixels{});
	// Rows below the screen are cut off.
	pixels low = drawn(root, [&] { draw_char('M', 0, 124, &wm); });
	EXPECT_FALSE(low.empty());
	for (auto [x, y] : low) EXPECT_LT(y, 128);
	// A window 4 pixels wide: the glyph starting inside it is drawn whole into
	// the composition buffer; one starting right of it is not drawn.
	window* narrow = make("narrow", root, 20, 20, 4, 10);
	EXPECT_EQ(drawn(narrow, [&] { draw_char('M', 0, 0, &wm); }), sorted(glyph_at(wm, narrow->font, 'M', 20, 20)));
	EXPECT_EQ(drawn(narrow, [&] { draw_char('M', 4, 0, &wm); }), pixels{});
}

TEST_F(TextTest, ScaledAndTurnedGlyphs)
{
	// Scale 2.0 doubles every pixel; the pen advances 16.
	pixels twice = join({ glyph_at(wm, 0, 'F', 4, 4, 2), glyph_at(wm, 0, 'j', 20, 4, 2) });
	EXPECT_EQ(drawn(root, [&] {
		wm.cur_text_scale = 512;
		draw_string("Fj", 4, 4, &wm);
	}),
		twice);
	// Vertical: glyph row r from the bottom becomes column r, glyph column j row j.
	pixels turned;
	for (auto [x, y] : glyph_at(wm, 0, 'F', 0, 0)) turned.push_back({ 30 + (7 - y), 40 + x });
	pixels below;
	for (auto [x, y] : glyph_at(wm, 0, 'L', 0, 0)) below.push_back({ 30 + (7 - y), 48 + x });
	EXPECT_EQ(drawn(root, [&] { draw_string_vertical("FL", 30, 40, &wm); }), join({ turned, below }));
	// At scale 1.5 the box is 12 x 12 and the pen moves 12.
	pixels half = drawn(root, [&] {
		wm.cur_text_scale = 384;
		EXPECT_EQ(draw_char('H', 0, 0, &wm), 12);
		EXPECT_EQ(font_char_x_size('H', &wm), 12);
	});
	ASSERT_FALSE(half.empty());
	for (auto [x, y] : half) EXPECT_TRUE(x < 12 && y < 12) << x << "," << y;
}

// At zooms between whole factors the box is the truncated scaled advance; the
// glyph is fitted to it, so the empty column right of a letter and its last
// row (descenders) still show, neighbours never touch, and the pen moves by
// (text scale x (zoom x advance / 256)) >> 8.
TEST_F(TextTest, ScaledLettersKeepTheirGapAndLastRow)
{
	struct
	{
		int zoom, text_scale;
	} cases[] = { { 256, 256 }, { 300, 256 }, { 368, 256 }, { 384, 256 }, { 448, 256 }, { 600, 256 }, { 368, 384 } };
	const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	for (const auto& c : cases) {
		wm.font_zoom = c.zoom;
		for (int font = 0; font < 3; font++) {
			const wm_font& f = wm.fonts[font];
			const int64_t e = (int64_t)c.text_scale * c.zoom;
			const int H = (int)(e * f.height / 65536);
			for (char ch : letters) {
				const int g = (uint8_t)ch, adv = f.advance[g];
				SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " scale " << c.text_scale << " font " << font
												<< " '" << ch << "'");
				ASSERT_GT(adv, 0);
				const uint8_t* rows = f.data + FONT_DATA_GLYPHS + g * f.height;
				bool gap = true;
				for (int r = 0; r < f.height; r++) gap = gap && !((rows[r] << (adv - 1)) & 0x80);
				const bool last_row = rows[f.height - 1] != 0;
				const int W = (int)(e * adv / 65536);
				const int a = (int)((int64_t)c.text_scale * ((int64_t)c.zoom * adv / 256) >> 8);
				root->font = (uint8_t)font;
				pixels one = drawn(root, [&] {
					wm.cur_text_scale = c.text_scale;
					EXPECT_EQ(draw_char(g, 0, 0, &wm), W);
				});
				int right = -1, bottom = -1;
				for (auto [x, y] : one) {
					right = std::max(right, x);
					bottom = std::max(bottom, y);
				}
				ASSERT_GE(right, 0);
				EXPECT_LT(right, W);
				EXPECT_EQ(bottom == H - 1, last_row) << "bottom " << bottom << " of " << H;
				// The next letter starts at a: at least one empty column before it.
				if (gap) {
					EXPECT_LT(right, a - 1) << "box " << W;
				}
				pixels two = one;
				for (auto [x, y] : one) two.push_back({ x + a, y });
				const char text[3] = { ch, ch, 0 };
				EXPECT_EQ(drawn(root, [&] {
					wm.cur_text_scale = c.text_scale;
					draw_string(text, 0, 0, &wm);
				}),
					sorted(two));
			}
		}
	}
	wm.font_zoom = 256;
	wm.cur_text_scale = 256;
}

TEST_F(TextTest, NothingDrawnWhereNothingMayBe)
{
	struct
	{
		const char* what;
		void (*draw)(window_manager* wm);
	} cases[] = {
		{ "text scale 0", [](window_manager* wm) {
			 wm->cur_text_scale = 0;
			 draw_string("abc", 0, 0, wm);
			 draw_string_vertical("abc", 0, 0, wm);
			 draw_string_wrap("abc def", 0, 0, 50, nullptr, nullptr, 0, wm);
			 draw_string_limited("abc", 0, 0, -50, wm);
			 draw_updown_arrows(20, 20, 0xFFFFFF, 2, wm);
			 draw_leftright_arrows(20, 20, 0xFFFFFF, 2, wm);
		 } },
		{ "negative text scale", [](window_manager* wm) {
			 wm->cur_text_scale = -256;
			 draw_string("abc", 0, 0, wm);
			 draw_char('a', 10, 10, wm);
		 } },
		{ "box below a pixel", [](window_manager* wm) {
			 wm->cur_text_scale = 16;
			 draw_string("abc", 0, 0, wm);
		 } },
		{ "opacity 0", [](window_manager* wm) {
			 wm->cur_transparency = 0;
			 draw_string_nocheck("abc", 0, 0, wm);
			 draw_char('a', 0, 0, wm);
		 } },
		{ "below the window", [](window_manager* wm) { draw_string("abc", 0, 128, wm); } },
		{ "right of the window", [](window_manager* wm) { draw_string("abc", 128, 0, wm); } },
		{ "null strings", [](window_manager* wm) {
			 draw_string(nullptr, 0, 0, wm);
			 draw_string_nocheck(nullptr, 0, 0, wm);
			 draw_string_vertical(nullptr, 0, 0, wm);
			 draw_string_limited(nullptr, 0, 0, 5, wm);
			 draw_string_wrap(nullptr, 0, 0, 50, nullptr, nullptr, 0, wm);
		 } },
		{ "line breaks and spaces", [](window_manager* wm) {
			 EXPECT_EQ(draw_char('\n', 0, 0, wm), 0);
			 EXPECT_EQ(draw_char(' ', 0, 0, wm), 8);
		 } },
		{ "measuring", [](window_manager* wm) {
			 int xs = 0, ys = 0;
			 draw_string_wrap("abc def", 0, 0, 50, &xs, &ys, 1, wm);
		 } },
		{ "limited above the window", [](window_manager* wm) { draw_string_limited("abc", 0, -9, 3, wm); } },
	};
	for (const auto& c : cases) {
		int before = wm.screen_changed;
		EXPECT_EQ(drawn(root, [&] { c.draw(&wm); }), pixels{}) << c.what;
		EXPECT_EQ(wm.screen_changed, before) << c.what;
	}
	// Outside a context nothing is drawn and characters measure 0.
	EXPECT_EQ(draw_char('a', 0, 0, &wm), 0);
	draw_string("abc", 0, 0, &wm);
}

TEST_F(TextTest, LimitedStrings)
{
	struct
	{
		const char* text;
		int limit;
		int chars;   // leading characters drawn
	} cases[] = {
		{ "abcdef", -20, 2 },   // the third would end at 24
		{ "abcdef", -24, 3 },
		{ "abcdef", 3, 3 },
		{ "abcdef", 0, 0 },
		{ "abcdef", 100, 6 },
		{ "\xD0\x96\xD0\x96\xD0\x96", 3, 2 },   // a character starting before the limit counts whole
	};
	for (const auto& c : cases) {
		pixels want;
		const char* p = c.text;
		for (int i = 0; i < c.chars; i++) {
			uint32_t cp = 0;
			p += utf8_decode_char(p, &cp);
			for (auto px : glyph_at(wm, 0, font_glyph(cp), 5 + 8 * i, 7)) want.push_back(px);
		}
		EXPECT_EQ(drawn(root, [&] { draw_string_limited(c.text, 5, 7, c.limit, &wm); }), sorted(want))
			<< c.text << " limit " << c.limit;
	}
	// A line break counts one byte and starts a new line at x.
	EXPECT_EQ(drawn(root, [&] { draw_string_limited("a\nbc", 5, 7, 3, &wm); }),
		join({ glyph_at(wm, 0, 'a', 5, 7), glyph_at(wm, 0, 'b', 5, 15) }));
}

TEST_F(TextTest, WordWrapping)
{
	struct
	{
		const char* text;
		int width;
		int font;
		int xsize, ysize;
	} cases[] = {
		{ "abcd efgh", 40, 0, 40, 16 },      // "abcd " fits exactly; "efgh" + NUL goes below
		{ "abc", 1000, 0, 32, 8 },           // the NUL's advance counts
		{ "abc", 1000, 2, 15, 8 },           // 5 + 5 + 4 + 1
		{ "a10b", 32, 0, 24, 16 },           // "a10" is a word: the line breaks after the 0
		{ "a12b", 32, 0, 32, 16 },           // one word, broken between characters
		{ "ab\ncd", 1000, 0, 24, 16 },       // "\n" counts 1
		{ "", 1000, 0, 8, 8 },
		{ "abcdefghij", 24, 0, 24, 32 },     // wider than the line: broken, from the current line on
		{ "ab abcdefgh", 40, 0, 40, 24 },
		{ "ab  cd", 24, 0, 24, 16 },         // a lone space at a line start is dropped
	};
	for (const auto& c : cases) {
		auto [xs, ys] = wrapped(c.text, c.width, c.font);
		EXPECT_EQ(xs, c.xsize) << c.text << " in " << c.width;
		EXPECT_EQ(ys, c.ysize) << c.text << " in " << c.width;
	}
	// Drawn, the second word starts the next line at x.
	EXPECT_EQ(drawn(root, [&] { draw_string_wrap("ab cd", 3, 5, 24, nullptr, nullptr, 0, &wm); }),
		join({ glyph_at(wm, 0, 'a', 3, 5), glyph_at(wm, 0, 'b', 11, 5), glyph_at(wm, 0, 'c', 3, 13),
			glyph_at(wm, 0, 'd', 11, 13) }));
	// Measuring only draws nothing, inside a context too, and reports the same size.
	int xs = 0, ys = 0;
	EXPECT_EQ(drawn(root, [&] { draw_string_wrap("ab cd", 3, 5, 24, &xs, &ys, 1, &wm); }), pixels{});
	EXPECT_EQ(xs, 24);
	EXPECT_EQ(ys, 16);
}

TEST_F(TextTest, MeasuresInExplicitFonts)
{
	struct
	{
		const char* what;
		int zoom;
		int value;
		int expected;
	} cases[] = {
		{ "string_x_size ab/abc", 256, string_x_size("ab\nabc", 0, &wm), 24 },
		{ "string_y_size ab//c", 256, string_y_size("ab\n\nc", 0, &wm), 16 },
		{ "string_y_size empty", 256, string_y_size("\n\n", 1, &wm), 0 },
		{ "string_x_size abc font 2", 256, string_x_size("abc", 2, &wm), 14 },
		{ "string_x_size Button font 1", 256, string_x_size("Button ||23", 1, &wm), 56 },
		{ "string_x_size_n first 2 bytes", 256, string_x_size_n("abc", 2, 0, &wm), 16 },
		{ "string_x_size_n cut character", 256, string_x_size_n("a\xD0\x96", 2, 0, &wm), 16 },
		{ "string_x_size_n line break", 256, string_x_size_n("a\nb", 3, 0, &wm), 16 },
		{ "char_x_size line break", 256, char_x_size('\n', 0, &wm), 0 },
		{ "char_y_size font 1", 256, char_y_size(1, &wm), 12 },
		{ "string_x_size null", 256, string_x_size(nullptr, 0, &wm), 0 },
	};
	for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;

	// At zoom 368 each character's width is truncated on its own: 8 x 1.4375 = 11.5 -> 11.
	wm.font_zoom = 368;
	EXPECT_EQ(string_x_size("abc", 0, &wm), 33);
	EXPECT_EQ(char_y_size(1, &wm), 17);
	EXPECT_EQ(string_y_size("a\nb", 1, &wm), 34);
	wm.font_zoom = 256;
}

TEST_F(TextTest, MeasuresInTheCurrentFont)
{
	// Without a current window every one is 0.
	EXPECT_EQ(font_char_x_size('\n', &wm), 0);
	EXPECT_EQ(font_string_x_size("", &wm), 0);
	EXPECT_EQ(font_char_y_size(&wm), 0);
	EXPECT_EQ(font_string_x_size_n("abc", 2, &wm), 0);
	EXPECT_EQ(font_string_y_size("abc", &wm), 0);

	wbd_lock(root);
	struct
	{
		const char* what;
		int scale;
		int font;
		int (*measure)(window_manager* wm);
		int expected;
	} cases[] = {
		{ "char line break", 256, 0, [](window_manager* wm) { return font_char_x_size('\n', wm); }, 1 },
		{ "empty string", 256, 0, [](window_manager* wm) { return font_string_x_size("", wm); }, 1 },
		{ "string ab/abc", 256, 0, [](window_manager* wm) { return font_string_x_size("ab\nabc", wm); }, 24 },
		{ "string at 2.0", 512, 0, [](window_manager* wm) { return font_string_x_size("ab\nabc", wm); }, 48 },
		{ "string at 1.5", 384, 2, [](window_manager* wm) { return font_string_x_size("abc", wm); }, 21 },
		{ "first bytes", 256, 0, [](window_manager* wm) { return font_string_x_size_n("abc", 2, wm); }, 16 },
		{ "no bytes", 256, 0, [](window_manager* wm) { return font_string_x_size_n("abc", 0, wm); }, 1 },
		{ "line height", 256, 1, [](window_manager* wm) { return font_char_y_size(wm); }, 12 },
		{ "line height at 1.5", 384, 1, [](window_manager* wm) { return font_char_y_size(wm); }, 18 },
		{ "lines", 256, 0, [](window_manager* wm) { return font_string_y_size("a\n\nb", wm); }, 16 },
		{ "no lines", 256, 0, [](window_manager* wm) { return font_string_y_size("\n", wm); }, 1 },
		{ "scale 0", 0, 0, [](window_manager* wm) { return font_string_x_size("abc", wm); }, 1 },
		{ "space, small font", 256, 2, [](window_manager* wm) { return font_char_x_size(' ', wm); }, 3 },
		{ "glyph 0, small font", 256, 2, [](window_manager* wm) { return font_char_x_size(0, wm); }, 1 },
	};
	for (const auto& c : cases) {
		wm.cur_text_scale = c.scale;
		root->font = (uint8_t)c.font;
		EXPECT_EQ(c.measure(&wm), c.expected) << c.what;
	}
	wbd_unlock(&wm);
}

TEST_F(TextTest, ArrowsAroundAPoint)
{
	// Font 0 at 1.0: h = 8, h / 8 = 1, w = 8.
	root->font = 2;   // the arrows use the monospace font and put the window's back
	pixels updown = drawn(root, [&] { draw_updown_arrows(40, 40, 0x00FF00, 3, &wm); });
	EXPECT_EQ(updown, join({ glyph_at(wm, 0, 0x11, 36, 33), glyph_at(wm, 0, 0x12, 36, 42) }));
	EXPECT_EQ(root->font, 2);
	pixels leftright = drawn(root, [&] { draw_leftright_arrows(40, 40, 0x00FF00, 3, &wm); });
	EXPECT_EQ(leftright, join({ glyph_at(wm, 0, 0x13, 33, 36), glyph_at(wm, 0, 0x14, 42, 36) }));
	wbd_lock(root);
	clear_screen(0);
	wm.cur_color = 0x123456;
	draw_updown_arrows(40, 40, 0x00FF00, 3, &wm);
	EXPECT_EQ(wm.cur_color, 0x123456u);
	EXPECT_EQ(at(37, 38), 0x00FF00u);   // a pixel of the up triangle's base
	wbd_unlock(&wm);
}

TEST_F(TextTest, GlModeDrawsOneQuadPerVisibleRectangle)
{
	// Two region rectangles with a gap; a glyph crossing both is cut in two.
	window* split = make("split", root, 0, 0, 40, 20);
	split->font = 0;
	region_free(split->reg);
	split->reg = region_alloc_rect(0, 0, 12, 20);
	region* right = region_alloc_rect(14, 0, 40, 20);
	region_union(split->reg, split->reg, right);
	region_free(right);
	ASSERT_EQ(split->reg->count, 2);
	gl_mode();
	wbd_lock(split);
	int before = wm.screen_changed;
	draw_char('W', 8, 2, &wm);
	EXPECT_EQ(wm.screen_changed, before + 2);
	draw_char('W', 20, 2, &wm);
	EXPECT_EQ(wm.screen_changed, before + 3);
	wbd_unlock(&wm);
}

TEST_F(TextTest, SceneMatchesItsPictures)
{
	fb_device();
	for (int zoom : { 256, 368 }) {
		SCOPED_TRACE(zoom);
		if (wm.root) remove_window(wm.root, &wm);
		wm.root = nullptr;
		wm.font_zoom = zoom;
		create_font_images(&wm);
		draw_text_scene(&wm);
		// The picture is what the device shows: the composition buffer seen
		// through the regions. The child's text starting left of it was drawn
		// into the buffer whole, but only its own rectangle reaches the device.
		ASSERT_NE(wm.screen_buffer, nullptr);
		EXPECT_FALSE(std::equal(fb.begin(), fb.end(), wm.screen_buffer));
		ASSERT_NO_FATAL_FAILURE(expect_fixture_picture("text_scene_" + std::to_string(zoom) + ".png", fb.data()));
	}
}

// The user-interface metrics of the spine with the real font widths.
TEST(TextMetricsTest, InterfaceMetricsAtNormalDensity)
{
	framework_scope fw;
	window_manager wm = {};
	wm.default_font = wm.font_big = 1;
	wm.font_small = 0;
	wm.font_zoom = 368;
	create_font_images(&wm);
	EXPECT_EQ(wm_set_metrics(800, 600, 110, 1.0f, 1.0f, 368, &wm), 0);
	struct
	{
		const char* name;
		int32_t value;
		int32_t expected;
	} cases[] = {
		{ "decor_header_size", wm.decor_header_size, 19 },
		{ "button_ysize", wm.button_ysize, 34 },
		{ "list_item_ysize", wm.list_item_ysize, 20 },
		{ "menu_button_ysize", wm.menu_button_ysize, 24 },
		{ "small_button_xsize", wm.small_button_xsize, 20 },
		{ "button_xsize", wm.button_xsize, 73 },
		{ "normal_window_xsize", wm.normal_window_xsize, 328 },
	};
	for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
	for (image* img : wm.font_images) remove_image(img);
}

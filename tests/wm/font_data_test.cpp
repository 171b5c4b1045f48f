/*
 * Checks the built-in font tables: each entry's name, height and data, the advance width and
 * blankness of every glyph by class, the seams of the hatch and the two-cell pictures, and the
 * order and position of each exception. The helpers read the layout the tests assume: byte 0 is
 * the height, a width per glyph starts at FONT_DATA_WIDTHS, and one byte per glyph row starts at
 * FONT_DATA_GLYPHS.
 */
#include "wm/font_data.h"
#include <gtest/gtest.h>

namespace {

int height(const uint8_t* f) { return f[0]; }
int width(const uint8_t* f, int g) { return f[FONT_DATA_WIDTHS + g]; }
// Glyphs are stored back to back, height bytes each, so glyph g starts at g * height.
int row(const uint8_t* f, int g, int r) { return f[FONT_DATA_GLYPHS + g * height(f) + r]; }
// The top bit is column 0: shifting left by x brings column x into bit 0x80.
bool pixel(const uint8_t* f, int g, int x, int y) { return (row(f, g, y) << x) & 0x80; }
bool blank(const uint8_t* f, int g)
{
	for (int r = 0; r < height(f); r++)
		if (row(f, g, r)) return false;
	return true;
}
bool special(int g) { return g >= 0x0C && g <= 0x1F && g != 0x1D; }
// Only the low 7 bits of a high-half glyph are placed in the 0x400 block, so 0xC0 is checked as
// 0x440.
bool cyrillic_letter(int g)
{
	int cp = 0x400 | (g & 0x7F);
	return cp == 0x401 || (cp >= 0x410 && cp <= 0x44F) || cp == 0x451;
}
int string_width(const uint8_t* f, const char* s)
{
	int w = 0;
	for (; *s; s++) w += width(f, (uint8_t)*s);
	return w;
}

TEST(FontData, TableNamesHeightsAndData)
{
	struct {
		const char* name;
		const uint8_t* data;
		int h;
	} expect[FONTS_NUM] = {
		{"Medium monospace", font_data_medium, 8},
		{"Big", font_data_big, 12},
		{"Small", font_data_small, 8},
	};
	for (int k = 0; k < FONTS_NUM; k++) {
		SCOPED_TRACE(k);
		EXPECT_STREQ(font_table[k].name, expect[k].name);
		EXPECT_EQ(font_table[k].data, expect[k].data);
		EXPECT_EQ(height(font_table[k].data), expect[k].h);
		ASSERT_NE(font_table[k].exceptions, nullptr);
	}
	// 257 is the height byte plus 256 widths, followed by 256 glyphs of one byte per row.
	static_assert(sizeof(font_data_big) == 257 + 256 * 12);
	static_assert(sizeof(font_data_small) == 257 + 256 * 8);
}

// Widths, blank glyphs and special pictures, for every font and glyph.
TEST(FontData, WidthsAndPixels)
{
	for (int k = 0; k < FONTS_NUM; k++) {
		const uint8_t* f = font_table[k].data;
		const bool proportional = k != 0;
		for (int g = 0; g < 256; g++) {
			SCOPED_TRACE(testing::Message() << "font " << k << " glyph " << g);
			const int w = width(f, g);
			ASSERT_LE(w, 8);
			if (!proportional) {
				EXPECT_EQ(w, 8);
			}
			// Nothing may show at or right of the advance: it would overlap the next glyph.
			for (int y = 0; y < height(f); y++)
				for (int x = w; x < 8; x++) EXPECT_FALSE(pixel(f, g, x, y)) << "x " << x << " y " << y;
			if (special(g)) {
				EXPECT_EQ(w, 8);
				EXPECT_FALSE(blank(f, g));
			} else if (g < 0x20 || g == 0x7F) {
				EXPECT_TRUE(blank(f, g));
				if (proportional) {
					EXPECT_EQ(w, 0);
				}
			} else if (g == ' ') {
				EXPECT_TRUE(blank(f, g));
			} else if (g < 0x7F) {
				EXPECT_FALSE(blank(f, g));
				if (proportional) {
					EXPECT_GT(w, 1);
				}
			} else if (proportional) {
				EXPECT_EQ(w != 0, cyrillic_letter(g));
				EXPECT_EQ(!blank(f, g), cyrillic_letter(g));
			} else if (cyrillic_letter(g)) {
				EXPECT_FALSE(blank(f, g));
			}
		}
	}
	EXPECT_EQ(width(font_data_big, ' '), 4);
	EXPECT_EQ(width(font_data_small, ' '), 3);
	EXPECT_EQ(width(font_data_small, 'a'), 5);
	EXPECT_EQ(width(font_data_small, 'b'), 5);
	EXPECT_EQ(width(font_data_small, 'c'), 4);
	EXPECT_EQ(string_width(font_data_big, "Button ||23"), 56);
	EXPECT_EQ(string_width(font_data_medium, "abc"), 24);
}

// The hatch fills areas cell by cell and the two-cell pictures are drawn as
// neighbours, so their edges must continue into the next cell.
TEST(FontData, TilingAndJoinedGlyphs)
{
	for (int k = 0; k < FONTS_NUM; k++) {
		SCOPED_TRACE(k);
		const uint8_t* f = font_table[k].data;
		const int h = height(f);
		// The hatch repeats with a shift of 4 columns and 4 rows, wrapping at the cell edges.
		for (int y = 0; y < h; y++)
			for (int x = 0; x < 8; x++)
				ASSERT_EQ(pixel(f, 0x10, x, y), pixel(f, 0x10, (x + 4) % 8, (y + 4) % h)) << x << " " << y;
		for (int left : {0x17, 0x19}) {
			bool joined = false;
			// One row with the left glyph's column 7 and the right glyph's column 0 both set
			// counts as a join.
			for (int y = 0; y < h; y++) joined |= pixel(f, left, 7, y) && pixel(f, left + 1, 0, y);
			EXPECT_TRUE(joined) << "glyph " << left;
		}
	}
}

TEST(FontData, ExceptionListsSortedAndOnSetPixels)
{
	for (int k = 0; k < FONTS_NUM; k++) {
		SCOPED_TRACE(k);
		const uint8_t* f = font_table[k].data;
		const uint8_t* e = font_table[k].exceptions;
		int prev = 0;
		// Each entry is a glyph byte and a position byte (x in the high nibble, y in the low, so
		// 0x35 is x 3, y 5); a zero glyph byte ends the list.
		for (int n = 0; e[0]; e += 2, n++) {
			// Stops the walk if the list has no terminator.
			ASSERT_LT(n, 1024) << "list not terminated";
			const int g = e[0], x = e[1] >> 4, y = e[1] & 15;
			EXPECT_GE(g, prev);
			prev = g;
			ASSERT_LT(y, height(f));
			EXPECT_TRUE(x < 8 && pixel(f, g, x, y)) << "glyph " << g << " x " << x << " y " << y;
		}
	}
}

} // namespace

// Pattern icons: the seeded generator, the atlas layout and its cell table.
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <vector>

TEST(PatternIconTest, SeededIconIsStableAndSymmetric)
{
	std::set<std::vector<uint16_t>> distinct;
	// The seeds include 0 and the largest 32-bit value, so the generator is checked at both ends
	// of its input.
	for (uint32_t seed : { 0u, 1u, 2u, 77u, 1234u, 0xDEADBEEFu, 0xFFFFFFFFu, 31337u, 424242u, 99u }) {
		uint16_t a[16], b[16];
		kalder_make_pattern_icon(a, seed);
		kalder_make_pattern_icon(b, seed);
		// Two calls with the same seed must give the same 16 rows, because the icon depends only
		// on the seed.
		EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << seed;
		for (int r = 0; r < 16; r++) {
			// Bit k and bit 15 - k of each row must match, so every row is mirrored left to right;
			// only the 8 pairs need checking.
			for (int k = 0; k < 8; k++)
				EXPECT_EQ((a[r] >> k) & 1, (a[r] >> (15 - k)) & 1) << "seed " << seed << " row " << r;
		}
		distinct.insert(std::vector<uint16_t>(a, a + 16));
	}
	// At least 9 different icons from the 10 seeds shows the generator does not ignore most of its
	// seed.
	EXPECT_GE(distinct.size(), 9u);
}

TEST(PatternIconTest, OddModeMirrorsTopToBottom)
{
	// The first generator value is the mode; bit 0 mirrors the rows.
	int mirrored = 0;
	for (uint32_t seed = 0; seed < 200; seed++) {
		// The test recomputes the generator's first linear congruential step (s * 1103515245 +
		// 12345, with bits 16 to 30 as the value). This gives the mode without reaching into the
		// engine.
		uint32_t s = seed * 1103515245u + 12345u;
		int mode = (int)((s >> 16) & 0x7FFF);
		uint16_t icon[16];
		kalder_make_pattern_icon(icon, seed);
		if (!(mode & 1)) continue;
		mirrored++;
		// Rows 8..15 equal rows 7..0: row 8 copies row 7 and row 15 copies row 0.
		for (int k = 0; k < 8; k++) EXPECT_EQ(icon[8 + k], icon[7 - k]) << seed;
	}
	// At least one of the 200 seeds must have had an odd mode, so the mirror check really ran.
	EXPECT_GT(mirrored, 0);
}

TEST(PatternIconTest, AtlasLayoutAndCellTable)
{
	framework_scope fw;
	int x, y;
	// Cells are 16 pixels square and 64 fit in a 1024-pixel row, so cell 63 sits at x 63 * 16 =
	// 1008 on the first row.
	kalder_icon_cell_pos(0, &x, &y);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 0);
	kalder_icon_cell_pos(63, &x, &y);
	EXPECT_EQ(x, 1008);
	EXPECT_EQ(y, 0);
	kalder_icon_cell_pos(64, &x, &y);   // the 65th cell starts the second row
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 16);

	uint8_t* used = nullptr;
	// The table starts with 64 entries, and each take returns the lowest free index and marks it
	// used.
	for (int i = 0; i < 64; i++) ASSERT_EQ(kalder_icon_cell_take(&used), i);
	EXPECT_EQ(omem_get_size(used), 64u);
	EXPECT_EQ(kalder_icon_cell_take(&used), 64);   // doubles the table
	EXPECT_EQ(omem_get_size(used), 128u);
	used[5] = 0;   // a freed cell is reused first
	EXPECT_EQ(kalder_icon_cell_take(&used), 5);
	// Once slot 5 is refilled, the next free index is 65 in the doubled table.
	EXPECT_EQ(kalder_icon_cell_take(&used), 65);
	omem_free(used);

	// A buffer 1024 pixels wide and 32 rows high, filled with 7 so that any byte the draw touches
	// outside its cell shows up.
	std::vector<uint8_t> pixels(1024 * 32, 7);
	uint16_t icon[16] = {};
	icon[0] = 0x8001;
	icon[15] = 0x4000;
	// Cell 65 is column 1 of the second row, so its corner is pixel (16, 16). 0x8001 sets the
	// outermost bits of row 0, and 0x4000 sets bit 14 of row 15, which lands at pixel (17, 31).
	kalder_draw_icon_pixels(icon, 65, pixels.data(), 1024);
	EXPECT_EQ(pixels[16 * 1024 + 16], 255);        // bit 15 of row 0 at the cell's corner
	EXPECT_EQ(pixels[16 * 1024 + 16 + 15], 255);   // bit 0: rightmost pixel
	EXPECT_EQ(pixels[16 * 1024 + 17], 0);
	EXPECT_EQ(pixels[31 * 1024 + 17], 255);
	EXPECT_EQ(pixels[16 * 1024 + 15], 7);          // outside the cell untouched
	EXPECT_EQ(pixels[16 * 1024 + 32], 7);
}

TEST(PatternIconTest, EngineWithoutHostWindowKeepsNoAtlas)
{
	framework_scope fw;
	kalder_engine e;
	// Given null for every optional argument, the engine makes a pattern but keeps no icon atlas.
	// The icon calls below must then run without drawing and leave the pattern's icon_num at -1.
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_CREATE_PATTERN, 44100, nullptr, nullptr, nullptr,
		nullptr, &e);
	EXPECT_EQ(kalder_get_free_icon_number(&e), 0);
	kalder_draw_pattern_icon(0, &e);
	kalder_update_pattern_icons(&e);
	EXPECT_EQ(kalder_get_pattern(0, &e)->icon_num, -1);
	EXPECT_EQ(e.pat_icons, nullptr);
	EXPECT_EQ(e.pat_icons_used, nullptr);
	kalder_engine_close(&e);
}

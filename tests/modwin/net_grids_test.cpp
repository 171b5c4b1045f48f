// Module numbers in hex and the dB and octave grids of the network view and
// the module windows: the line tables, and the lines as drawn.
#include "../wm/widget_fixture.h"
#include "modwin/net_grids.h"
#include "wm/draw.h"
#include "wm/text.h"
#include <cmath>
#include <vector>

namespace {

TEST(net_grids, ModuleNumberInHex)
{
	struct row
	{
		int number;
		const char* text;
	};
	const row rows[] = { { 5, "05" }, { 255, "FF" }, { 256, "100" }, { 4095, "FFF" }, { 4096, "1000" },
		{ 0x12345, "2345" }, { -1, "FFFF" } };
	for (const row& r : rows) {
		char buf[8] = "xxxxxxx";
		EXPECT_EQ(module_num_to_hex(buf, sizeof(buf), r.number), 0) << r.number;
		EXPECT_STREQ(buf, r.text) << r.number;
	}
	char small[3] = { 'a', 'b', 'c' };
	EXPECT_EQ(module_num_to_hex(small, sizeof(small), 5), -1);
	EXPECT_EQ(small[0], 'a');
	// Four digits and their zero need 5 bytes: a 4-byte buffer is refused for them.
	char four[4];
	EXPECT_EQ(module_num_to_hex(four, sizeof(four), 4095), 0);
	EXPECT_STREQ(four, "FFF");
	EXPECT_EQ(module_num_to_hex(four, sizeof(four), 4096), -1);
}

TEST(net_grids, LineTables)
{
	int pos[64], values[64];
	int n = freq_grid_lines(640, 22050, 20, pos, values, 64);
	ASSERT_EQ(n, 10);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(values[i], 32 << i);
		EXPECT_EQ(pos[i], (int)(std::log2((32 << i) / 20.0) * 640 / std::log2(22050 / 20.0)));
	}
	EXPECT_EQ(freq_grid_lines(640, 100, 0.5f, pos, values, 64), 7);   // 1 .. 64
	EXPECT_EQ(values[0], 1);
	EXPECT_EQ(freq_grid_lines(640, 20, 20, pos, values, 64), 0);
	EXPECT_EQ(freq_grid_lines(640, NAN, 20, pos, values, 64), 0);
	EXPECT_EQ(freq_grid_lines(640, INFINITY, 20, pos, values, 64), 0);

	ASSERT_EQ(db_grid_lines(160, 0, -80, 20, pos, values, 64), 3);
	EXPECT_EQ(std::vector<int>(pos, pos + 3), (std::vector<int> { 40, 80, 120 }));
	EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int> { -20, -40, -60 }));
	EXPECT_EQ(db_grid_lines(160, 0, -20, 20, pos, values, 64), 0);   // min >= max - step
	EXPECT_EQ(db_grid_lines(160, 0, -80, 0, pos, values, 64), 0);
	EXPECT_EQ(db_grid_lines(160, 0, -80, -20, pos, values, 64), 0);
}

struct grid_draw_test : widget_fixture
{
	window* win = nullptr;
	void SetUp() override
	{
		widget_fixture::SetUp();
		win = add("grid", desktop_handler, 0, 0, 800, 600, 0x000000);
		ASSERT_NE(win, nullptr);
	}
	// Draws into the window's composition buffer.
	template <typename F>
	void paint(F f)
	{
		wbd_lock(win);
		draw_frect(0, 0, 800, 600, 0x000000, &wm);
		wm.cur_color = 0xFFFFFF;
		f();
		wbd_draw(&wm);
		wbd_unlock(&wm);
	}
	// Columns of x in 0..799 whose pixel at row y is lit.
	std::vector<int> lit_columns(int y)
	{
		std::vector<int> xs;
		for (int x = 0; x < 800; x++)
			if (pixel(x, y)) xs.push_back(x);
		return xs;
	}
};

TEST_F(grid_draw_test, DbLinesLabelsAndLimits)
{
	wm.color3 = 0xFFFFFF;
	int fh = 0;
	paint([&] {
		fh = font_char_y_size(&wm);
		draw_db_grid(0, 0, 200, 160, 0, -80, 20, &wm);
	});
	ASSERT_LE(4 * fh, 160);
	uint32_t line = draw_blend(0xFFFFFF, 0, 64);
	for (int y : { 40, 80, 120 }) EXPECT_EQ(pixel(150, y), line) << y;
	EXPECT_EQ(pixel(150, 60), 0u);
	EXPECT_EQ(pixel(150, 0), 0u);
	EXPECT_EQ(pixel(210, 40), 0u);   // width 200
	// Labels in the current colour at the left, centred on their lines.
	bool label = false;
	for (int x = 0; x < 30; x++)
		for (int y = 40 - fh / 2; y < 40 + fh / 2; y++) label |= pixel(x, y) == 0xFFFFFFu;
	EXPECT_TRUE(label);

	paint([&] { draw_db_grid(0, 0, 200, 19, 0, -80, 20, &wm); });   // below S
	EXPECT_TRUE(lit_columns(9).empty());
	paint([&] { draw_db_grid(0, 0, 200, 160, 0, -20, 20, &wm); });
	EXPECT_TRUE(lit_columns(80).empty());
}

TEST_F(grid_draw_test, FrequencyLines)
{
	wm.color3 = 0xFFFFFF;
	paint([&] { draw_freq_grid(0, 100, 640, 100, 22050, &wm, 20); });
	// Row 199 is below any label: only the ten lines.
	std::vector<int> xs = lit_columns(199);
	std::vector<int> want;
	for (int i = 0; i < 10; i++) want.push_back((int)(std::log2((32 << i) / 20.0) * 640 / std::log2(22050 / 20.0)));
	EXPECT_EQ(xs, want);
	EXPECT_TRUE(lit_columns(99).empty());
	EXPECT_TRUE(lit_columns(200).empty());

	paint([&] { draw_freq_grid(0, 100, 19, 100, 22050, &wm, 20); });
	EXPECT_TRUE(lit_columns(150).empty());
}

}  // namespace

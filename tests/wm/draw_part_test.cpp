// A part of a window asked for alone, on a kept screen (the window-less
// device, its output kept by the test): the next frame draws only that part
// of the window and of its subtree, the rest of the screen stays as it was,
// the regions are as before, and a window a handler removes while it draws
// does no harm.
#include "widget_fixture.h"
#include "support/kept_screen.h"
#include "wm/region.h"
#include <array>
#include <vector>

namespace {

struct draw_part_test : widget_fixture
{
	struct solid
	{
		uint32_t color;
		int draws;
		window* remove_when_drawn;   // a window this one's drawing removes
	};
	static int solid_handler(wm_event* evt, window_manager* wm)
	{
		if (evt->type == EVT_GET_DATA_SIZE) return sizeof(solid);
		if (evt->type != EVT_DRAW) return 0;
		window* w = evt->window;
		solid* d = (solid*)w->data;
		d->draws++;
		wbd_lock(w);
		draw_frect(0, 0, w->xsize, w->ysize, d->color, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		if (d->remove_when_drawn) {
			remove_window(d->remove_when_drawn, wm);
			d->remove_when_drawn = nullptr;
		}
		return 1;
	}
	window* add_solid(const char* name, int x, int y, int xsize, int ysize, uint32_t color, window* parent = nullptr)
	{
		window* w = add(name, solid_handler, x, y, xsize, ysize, 0, parent);
		if (w) of(w)->color = color;
		return w;
	}
	static solid* of(window* w) { return (solid*)w->data; }
	uint32_t shown(int x, int y) const { return kept_screen::picture[(size_t)y * SCREEN_X + x]; }
	static std::vector<std::array<int32_t, 4>> rects(const window* w)
	{
		std::vector<std::array<int32_t, 4>> out;
		if (w->reg)
			for (int i = 0; i < w->reg->count; i++) {
				const region_rect& r = w->reg->rects[i];
				out.push_back({ r.x1, r.y1, r.x2, r.y2 });
			}
		return out;
	}
};

TEST_F(draw_part_test, OnlyThePartOfTheWindowAndItsSubtreeIsDrawn)
{
	window* panel = add_solid("panel", 100, 100, 400, 300, 0x101010);
	ASSERT_NE(panel, nullptr);
	window* left = add_solid("left", 0, 0, 100, 100, 0x202020, panel);
	window* right = add_solid("right", 300, 0, 100, 100, 0x303030, panel);
	ASSERT_TRUE(left && right);
	kept_screen::attach(&wm, SCREEN_X, SCREEN_Y, clock_ms);
	redraw();
	ASSERT_EQ(shown(150, 150), 0x202020u);
	ASSERT_EQ(shown(450, 150), 0x303030u);
	ASSERT_EQ(shown(300, 300), 0x101010u);
	const auto panel_reg = rects(panel), left_reg = rects(left), right_reg = rects(right);

	// Everything changed, but only the band across the top left was asked for.
	of(panel)->color = 0xA0A0A0;
	of(left)->color = 0xB0B0B0;
	of(right)->color = 0xC0C0C0;
	int right_draws = of(right)->draws;
	draw_window_part_alone(panel, 0, 0, 150, 50, &wm);
	frame();
	EXPECT_EQ(shown(150, 120), 0xB0B0B0u);   // the left child's top half
	EXPECT_EQ(shown(230, 120), 0xA0A0A0u);   // the panel beside it
	EXPECT_EQ(shown(150, 170), 0x202020u);   // the left child's lower half stays
	EXPECT_EQ(shown(260, 120), 0x101010u);   // the panel beyond the part stays
	EXPECT_EQ(shown(300, 300), 0x101010u);
	EXPECT_EQ(shown(450, 150), 0x303030u);
	EXPECT_EQ(of(right)->draws, right_draws) << "a child outside the part was drawn";
	EXPECT_EQ(rects(panel), panel_reg);
	EXPECT_EQ(rects(left), left_reg);
	EXPECT_EQ(rects(right), right_reg);

	// Two parts of one frame add up; all of it asked for as well is all of it.
	draw_window_part_alone(panel, 300, 0, 100, 10, &wm);
	draw_window_part_alone(panel, 0, 290, 400, 10, &wm);
	frame();
	EXPECT_EQ(shown(450, 105), 0xC0C0C0u);
	EXPECT_EQ(shown(450, 150), 0x303030u);
	EXPECT_EQ(shown(300, 395), 0xA0A0A0u);
	EXPECT_EQ(shown(300, 300), 0x101010u);
	draw_window_part_alone(panel, 0, 0, 10, 10, &wm);
	draw_window_alone(panel, &wm);
	frame();
	EXPECT_EQ(shown(450, 150), 0xC0C0C0u);
	EXPECT_EQ(shown(300, 300), 0xA0A0A0u);

	// A window removed by a drawing handler while its part is drawn.
	of(left)->remove_when_drawn = right;
	draw_window_part_alone(panel, 0, 0, 400, 50, &wm);
	frame();
	EXPECT_EQ(panel->children_count, 1);
	EXPECT_EQ(rects(panel), panel_reg);
	EXPECT_EQ(rects(left), left_reg);
}

}

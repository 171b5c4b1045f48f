/*
 * Checks recalc_regions on window trees under an 800 × 600 root of a window-less manager. Each
 * visible window should get the part of its screen box that later siblings and its own children
 * leave uncovered, clipped by its ancestors, and a hidden window should lose its region. One test
 * pins concrete boxes and one pins the reordering of always-on-top windows across calls. The last
 * compares random trees with a painter's model, pixel by pixel.
 */
#include "wm/region.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "support/test_env.h"
#include "wm/wm.h"

namespace {

// fw is declared first, so it is destroyed after the manager. SetUp creates the root with no
// parent, and TearDown removes whatever root is left before wm_deinit.
struct RecalcRegionsTest : testing::Test
{
	framework_scope fw;
	std::unique_ptr<window_manager> wm { new window_manager() };
	window* root = nullptr;

	void SetUp() override
	{
		ASSERT_EQ(wm_init("regions", 800, 600, WM_FLAG_NOWINDOW, wm.get()), 0);
		wm->screen_xsize = 800;
		wm->screen_ysize = 600;
		root = new_window("root", 0, 0, 800, 600, 0, nullptr, nullptr, wm.get());
		ASSERT_NE(root, nullptr);
	}
	void TearDown() override
	{
		if (wm->root) remove_window(wm->root, wm.get());
		wm_deinit(wm.get());
	}
	// Windows go under root unless another parent is given; x and y are relative to that parent.
	window* add(const char* name, int x, int y, int xsize, int ysize, window* parent = nullptr)
	{
		return new_window(name, x, y, xsize, ysize, 0, parent ? parent : root, nullptr, wm.get());
	}
};

// Sums the rectangles' areas in 64 bits; a null or empty region gives 0.
int64_t area(const region* r)
{
	int64_t a = 0;
	for (int i = 0; r && i < r->count; i++)
		a += (int64_t)(r->rects[i].x2 - r->rects[i].x1) * (r->rects[i].y2 - r->rects[i].y1);
	return a;
}

// True only for a region of exactly one rectangle with these corners.
bool is_rect(const region* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
	return r && r->count == 1 && r->rects[0].x1 == x1 && r->rects[0].y1 == y1 && r->rects[0].x2 == x2 &&
		r->rects[0].y2 == y2;
}

} // namespace

TEST_F(RecalcRegionsTest, SiblingsParentsAndHiddenWindows)
{
	// over (90..190) covers under (100..150) entirely. clipped sits at 300 + 150 = 450 and would
	// reach 550, but its parent ends at 500, which leaves a 50 × 50 box. outside starts at x 250
	// in a 200-wide parent.
	window* under = add("under", 100, 100, 50, 50);
	window* over = add("over", 90, 90, 100, 100);
	window* parent = add("parent", 300, 300, 200, 200);
	window* clipped = add("clipped", 150, 150, 100, 100, parent);
	window* outside = add("outside", 250, 0, 40, 40, parent);
	window* inner = add("inner", 0, 0, 10, 10, outside);
	window* full = add("full", 600, 0, 100, 100);
	window* left = add("left", 0, 0, 50, 100, full);
	window* right = add("right", 50, 0, 50, 100, full);
	show_window(root, wm.get());
	// inner's screen_x gets a marker value that survives only if the walk skips inner.
	inner->screen_x = 1234;
	recalc_regions(wm.get());

	// Covered completely by a later sibling: empty, but the record stays.
	ASSERT_NE(under->reg, nullptr);
	EXPECT_EQ(under->reg->count, 0);
	region* kept = under->reg;
	EXPECT_TRUE(is_rect(over->reg, 90, 90, 190, 190));

	// Clipped by the parent's box; the parent loses what its child covers.
	EXPECT_EQ(clipped->screen_x, 450);
	EXPECT_TRUE(is_rect(clipped->reg, 450, 450, 500, 500));
	EXPECT_EQ(area(parent->reg), 200 * 200 - 50 * 50);
	EXPECT_EQ(region_point_inside(parent->reg, 460, 460), 0);
	EXPECT_EQ(region_point_inside(parent->reg, 449, 460), 1);

	// Entirely outside the parent: empty, and its children are not visited.
	ASSERT_NE(outside->reg, nullptr);
	EXPECT_EQ(outside->reg->count, 0);
	EXPECT_EQ(inner->screen_x, 1234);
	EXPECT_TRUE(inner->reg == nullptr || inner->reg->count == 0);

	// A parent covered by its children shows nothing; they share its box.
	EXPECT_EQ(full->reg->count, 0);
	EXPECT_TRUE(is_rect(left->reg, 600, 0, 650, 100));
	EXPECT_TRUE(is_rect(right->reg, 650, 0, 700, 100));
	// The root keeps the screen minus over's 100 × 100, the parent's 200 × 200 and full's 100 ×
	// 100. under lies inside over and outside lies off its parent, so neither takes anything more.
	EXPECT_EQ(area(root->reg), 800 * 600 - 100 * 100 - 200 * 200 - 100 * 100);

	// Records survive recalculation; a hidden window's region goes.
	hide_window(over, wm.get());
	// With over hidden, under gets its whole box back in the same region record, and over's region
	// becomes null.
	recalc_regions(wm.get());
	EXPECT_EQ(under->reg, kept);
	EXPECT_TRUE(is_rect(under->reg, 100, 100, 150, 150));
	EXPECT_EQ(over->reg, nullptr);

	hide_window(root, wm.get());
	recalc_regions(wm.get());
	EXPECT_EQ(root->reg, nullptr);
}

TEST_F(RecalcRegionsTest, AlwaysOnTopWindowsMoveUpOnePassAtATime)
{
	// The three windows are added as s1, s2, o with equal boxes. Each call moves an always-on-top
	// window up one place: first s1 to the top, then s2 above o. After that the two swap the top
	// place on every call.
	window* s1 = add("s1", 0, 0, 10, 10);
	window* s2 = add("s2", 0, 0, 10, 10);
	window* o = add("o", 0, 0, 10, 10);
	s1->flags |= WIN_FLAG_ALWAYS_ON_TOP;
	s2->flags |= WIN_FLAG_ALWAYS_ON_TOP;
	show_window(root, wm.get());
	const std::vector<std::vector<window*>> orders = {
		{ s2, o, s1 }, { o, s2, s1 }, { o, s1, s2 }, { o, s2, s1 }, { o, s1, s2 } };
	for (size_t round = 0; round < orders.size(); round++) {
		recalc_regions(wm.get());
		ASSERT_EQ(root->children_count, 3);
		std::vector<window*> got(root->children, root->children + 3);
		EXPECT_EQ(got, orders[round]) << "after call " << round + 1;
		// The topmost one owns the shared box.
		EXPECT_EQ(area(orders[round][2]->reg), 100);
		EXPECT_EQ(area(orders[round][1]->reg), 0);
	}
}

// Random trees against a painter's model: each window paints its box clipped
// by its ancestors, then its children bottom to top; the last painter of a
// pixel owns it.
TEST_F(RecalcRegionsTest, RandomTreesGiveEveryPixelToOneWindow)
{
	// A small screen keeps the pixel-by-pixel check fast, and the fixed seed makes every run build
	// the same trees.
	const int SW = 160, SH = 120;
	wm->screen_xsize = SW;
	wm->screen_ysize = SH;
	root->xsize = SW;
	root->ysize = SH;
	std::mt19937 rng(4242);
	for (int round = 0; round < 40; round++) {
		SCOPED_TRACE(round);
		std::vector<window*> all = { root };
		std::vector<int> depth = { 0 };
		for (int i = 0; i < 40; i++) {
			// Parents are picked at random, but one already at depth 3 is replaced by the root, so
			// no window lies more than three levels below it. Positions start at -20 and sizes may
			// be zero, so boxes cross the edges or are empty.
			size_t pi = rng() % all.size();
			if (depth[pi] >= 3) pi = 0;
			window* w = add("w", (int)(rng() % 140) - 20, (int)(rng() % 110) - 20, (int)(rng() % 90),
				(int)(rng() % 70), all[pi]);
			if (rng() % 8 == 0) w->flags |= WIN_FLAG_HIDDEN;
			if (pi == 0 && rng() % 6 == 0) w->flags |= WIN_FLAG_ALWAYS_ON_TOP;
			all.push_back(w);
			depth.push_back(depth[pi] + 1);
		}
		show_window(root, wm.get());
		recalc_regions(wm.get());

		std::vector<window*> owner(SW * SH, nullptr);
		std::vector<window*> visited;
		std::vector<std::pair<int, int>> want_pos;
		struct painter
		{
			std::vector<window*>& owner;
			std::vector<window*>& visited;
			std::vector<std::pair<int, int>>& pos;
			int sw, sh;
			// Records the expected screen position and paints the box clipped to the ancestors'
			// box. It then paints the visible children in their current order inside that clipped
			// box, so later siblings and children overwrite earlier painters.
			void paint(window* w, int cx1, int cy1, int cx2, int cy2, int ox, int oy)
			{
				int sx = ox + w->x, sy = oy + w->y;
				visited.push_back(w);
				pos.push_back({ sx, sy });
				int bx1 = std::max(sx, cx1), by1 = std::max(sy, cy1);
				int bx2 = std::min(sx + w->xsize, cx2), by2 = std::min(sy + w->ysize, cy2);
				for (int y = std::max(by1, 0); y < std::min(by2, sh); y++)
					for (int x = std::max(bx1, 0); x < std::min(bx2, sw); x++) owner[y * sw + x] = w;
				if (bx2 < bx1 || by1 > by2) return;
				for (int i = 0; i < w->children_count; i++) {
					window* c = w->children[i];
					if (c->visible) paint(c, bx1, by1, bx2, by2, sx, sy);
				}
			}
		} p { owner, visited, want_pos, SW, SH };
		p.paint(root, 0, 0, SW, SH, 0, 0);

		// Each visited window must have the screen position the model computed.
		for (size_t i = 0; i < visited.size(); i++) {
			EXPECT_EQ(visited[i]->screen_x, want_pos[i].first);
			EXPECT_EQ(visited[i]->screen_y, want_pos[i].second);
		}
		for (window* w : all) {
			if (!w->visible) {
				EXPECT_EQ(w->reg, nullptr);
			}
		}
		// Every pixel must lie in exactly one region, and that region's window must be the model's
		// last painter of the pixel.
		int wrong = 0;
		for (int y = 0; y < SH; y++)
			for (int x = 0; x < SW; x++) {
				int hits = 0;
				window* hit = nullptr;
				for (window* w : all) {
					if (region_point_inside(w->reg, x, y)) {
						hits++;
						hit = w;
					}
				}
				if (hits != 1 || hit != owner[y * SW + x]) wrong++;
			}
		EXPECT_EQ(wrong, 0);

		while (root->children_count > 0) remove_window(root->children[0], wm.get());
	}
}

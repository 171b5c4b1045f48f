// The rectangles the GL device keeps of what a frame drew, which the X11
// device sends instead of the whole window: pieces of one thing become one,
// separate windows stay apart, and nothing drawn is ever left out.
#include "wm/gl.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

namespace {

struct damage
{
	gl_rect rects[GL_DAMAGE_RECTS];
	int n = 0;
	void add(int x1, int y1, int x2, int y2) { n = gl_damage_add(rects, n, gl_rect { x1, y1, x2, y2 }); }
	int64_t area() const
	{
		int64_t a = 0;
		for (int i = 0; i < n; i++) a += (int64_t)(rects[i].x2 - rects[i].x1) * (rects[i].y2 - rects[i].y1);
		return a;
	}
	bool covers(int x, int y) const
	{
		for (int i = 0; i < n; i++)
			if (x >= rects[i].x1 && x < rects[i].x2 && y >= rects[i].y1 && y < rects[i].y2) return true;
		return false;
	}
};

TEST(gl_damage, PiecesOfOneThingBecomeOneAndWindowsStayApart)
{
	damage d;
	// the glyphs of a line of text, side by side
	for (int k = 0; k < 24; k++) d.add(10 + 8 * k, 40, 18 + 8 * k, 56);
	ASSERT_EQ(d.n, 1);
	EXPECT_EQ(d.area(), 24 * 8 * 16);
	// drawn again inside: nothing new
	d.add(50, 42, 60, 50);
	EXPECT_EQ(d.n, 1);
	// nothing at all
	d.add(300, 300, 300, 310);
	EXPECT_EQ(d.n, 1);

	// an editor redrawn whole, a small box just below it and a meter far off:
	// joined, the box would send a strip of the editor's width
	damage w;
	w.add(0, 0, 1024, 385);
	w.add(881, 385, 893, 410);
	w.add(308, 410, 720, 491);
	w.add(993, 577, 1024, 602);
	EXPECT_EQ(w.n, 4);
	EXPECT_EQ(w.area(), 1024 * 385 + 12 * 25 + 412 * 81 + 31 * 25);
}

TEST(gl_damage, ManyPiecesStayCoveredInAFewRectangles)
{
	srand(7);
	for (int round = 0; round < 50; round++) {
		damage d;
		std::vector<gl_rect> drawn;
		int count = 1 + rand() % 60;
		for (int i = 0; i < count; i++) {
			int x = rand() % 120, y = rand() % 120;
			gl_rect r = { x, y, x + 1 + rand() % 20, y + 1 + rand() % 20 };
			drawn.push_back(r);
			d.add(r.x1, r.y1, r.x2, r.y2);
			ASSERT_LE(d.n, GL_DAMAGE_RECTS);
		}
		for (const gl_rect& r : drawn)
			for (int y = r.y1; y < r.y2; y++)
				for (int x = r.x1; x < r.x2; x++) ASSERT_TRUE(d.covers(x, y)) << round << ": " << x << ", " << y;
	}
}

}

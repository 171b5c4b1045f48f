/*
 * Tests the banded rectangle region: one-rectangle regions and point hits, fixed union and
 * subtraction cases, copies that grow the destination and sweeps that shrink its array, random
 * rectangle sets checked against a 64 x 64 bitmap, and failed operations that leave the
 * destination unchanged. The helpers build a region by unioning boxes into it one at a time,
 * flatten it into a list, and describe it for failure messages. They also check the banded form:
 * rectangles sorted into bands of equal y-span, apart within a band, no two touching bands with
 * equal spans, and extents equal to the bounding box.
 */
#include "wm/region.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/test_env.h"

namespace {

struct RegionTest : testing::Test
{
	framework_scope fw;
};

typedef std::vector<region_rect> rect_list;

rect_list rects_of(const region* r)
{
	// Copies only the first count rectangles. Array slots beyond count, up to capacity, are never
	// looked at.
	return rect_list(r->rects, r->rects + r->count);
}

// Compares pairs in order. The same area cut into different rectangles, or listed in another
// order, counts as different.
bool same_rects(const rect_list& a, const rect_list& b)
{
	if (a.size() != b.size()) return false;
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1 || a[i].x2 != b[i].x2 || a[i].y2 != b[i].y2) return false;
	}
	return true;
}

std::string describe(const region* r)
{
	std::string s;
	char buf[80];
	for (int i = 0; i < r->count; i++) {
		const region_rect& b = r->rects[i];
		// Prints each rectangle as half-open ranges, x first: x1 = 0, x2 = 10, y1 = 5, y2 = 15
		// prints as [0,10)x[5,15).
		snprintf(buf, sizeof buf, "[%d,%d)x[%d,%d) ", b.x1, b.x2, b.y1, b.y2);
		s += buf;
	}
	snprintf(buf, sizeof buf, "extents [%d,%d)x[%d,%d)", r->extents.x1, r->extents.x2, r->extents.y1,
		r->extents.y2);
	return s + buf;
}

// The banded form and exact extents; an empty string when all hold.
std::string banded_form_error(const region* r)
{
	// Even an empty region must have a capacity of at least 1, and count may never exceed
	// capacity.
	if (r->count < 0 || r->count > r->capacity || r->capacity < 1) return "bad count or capacity";
	if (r->count == 0) {
		const region_rect& e = r->extents;
		// An empty region must have all four extents zero. The OR of the four is nonzero if any
		// one is.
		return (e.x1 | e.y1 | e.x2 | e.y2) ? "empty region with extents" : "";
	}
	// The box is seeded from the first rectangle rather than from zero, so a region away from the
	// origin gets tight extents.
	region_rect e = r->rects[0];
	for (int i = 0; i < r->count; i++) {
		const region_rect& b = r->rects[i];
		if (b.x1 >= b.x2 || b.y1 >= b.y2) return "empty or inverted rectangle";
		e.x1 = std::min(e.x1, b.x1);
		e.y1 = std::min(e.y1, b.y1);
		e.x2 = std::max(e.x2, b.x2);
		e.y2 = std::max(e.y2, b.y2);
		if (i == 0) continue;
		const region_rect& p = r->rects[i - 1];
		// An equal y1 means the same band. The y2 must then match, and each rectangle must start
		// strictly right of the previous one's x2, so x2 = 5 followed by x1 = 5 is rejected as
		// touching.
		if (b.y1 == p.y1) {
			if (b.y2 != p.y2) return "band without a shared y2";
			if (b.x1 <= p.x2) return "rectangles touching or overlapping in a band";
		} else {
			// The previous rectangle closes its band, so a new band must start at or below that
			// band's y2.
			if (b.y1 < p.y2) return "bands out of order or overlapping";
		}
	}
	// Touching bands must differ in their x-spans.
	int prev = -1;
	// Walks the array band by band. end stops at the first rectangle with another y1, and prev
	// holds the start of the previous band, so start - prev is that band's size.
	for (int start = 0; start < r->count;) {
		int end = start;
		while (end < r->count && r->rects[end].y1 == r->rects[start].y1) end++;
		// Spans are compared only when the bands touch (previous y2 equals this y1) and hold the
		// same number of rectangles.
		if (prev >= 0 && r->rects[prev].y2 == r->rects[start].y1 && end - start == start - prev) {
			bool same = true;
			for (int i = 0; i < end - start; i++) {
				if (r->rects[prev + i].x1 != r->rects[start + i].x1 || r->rects[prev + i].x2 != r->rects[start + i].x2)
					same = false;
			}
			if (same) return "touching bands with the same spans";
		}
		prev = start;
		start = end;
	}
	const region_rect& x = r->extents;
	// The stored extents must equal the computed bounding box exactly; merely containing it is not
	// enough.
	if (x.x1 != e.x1 || x.y1 != e.y1 || x.x2 != e.x2 || x.y2 != e.y2) return "extents not the bounding box";
	return "";
}

// Unions each box in place, with the accumulator as both destination and first source. Empty and
// inverted boxes go through the same path.
region* region_of(const rect_list& boxes)
{
	region* r = GdAllocRegion();
	for (const region_rect& b : boxes) {
		region* one = region_alloc_rect(b.x1, b.y1, b.x2, b.y2);
		EXPECT_EQ(region_union(r, r, one), 0);
		region_free(one);
	}
	return r;
}

} // namespace

TEST_F(RegionTest, OneRectangleRegionsAndPoints)
{
	region* r = region_alloc_rect(10, 20, 30, 40);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(r->count, 1);
	EXPECT_TRUE(same_rects({ r->extents }, { { 10, 20, 30, 40 } }));
	// Half-open: the first row and column are inside, the far edges outside.
	EXPECT_EQ(region_point_inside(r, 10, 20), 1);
	EXPECT_EQ(region_point_inside(r, 29, 39), 1);
	EXPECT_EQ(region_point_inside(r, 30, 20), 0);
	EXPECT_EQ(region_point_inside(r, 10, 40), 0);
	EXPECT_EQ(region_point_inside(r, 9, 25), 0);
	EXPECT_EQ(region_point_inside(nullptr, 10, 20), 0);

	// Zero-width and inverted boxes are empty and keep the banded form.
	const region_rect empty_boxes[] = { { 5, 5, 5, 9 }, { 9, 0, 3, 4 }, { 0, 7, 4, 7 }, { 0, 8, 4, 2 } };
	// Covers zero width, inverted x, zero height and inverted y. Each is checked both by
	// overwriting an existing region and by allocating a new one.
	for (const region_rect& b : empty_boxes) {
		region_set_rect(r, b.x1, b.y1, b.x2, b.y2);
		EXPECT_EQ(r->count, 0);
		EXPECT_EQ(banded_form_error(r), "");
		EXPECT_EQ(region_point_inside(r, b.x1, b.y1), 0);
		region* n = region_alloc_rect(b.x1, b.y1, b.x2, b.y2);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->count, 0);
		EXPECT_EQ(banded_form_error(n), "");
		region_free(n);
	}
	region_free(r);
	// region_free must accept null.
	region_free(nullptr);
}

TEST_F(RegionTest, UnionAndSubtractionCases)
{
	struct op_case
	{
		const char* name;
		bool subtract;
		region_rect a, b;
		rect_list want;
	};
	// Expected lists are in banded order. The overlapping squares give three bands, y 0-5, 5-10
	// and 10-15, with the middle one spanning x 0-15. Punching a hole leaves the band above, the
	// left and right pieces beside the hole, and the band below.
	const op_case cases[] = {
		{ "side by side", false, { 0, 0, 10, 10 }, { 10, 0, 20, 10 }, { { 0, 0, 20, 10 } } },
		{ "one above the other", false, { 0, 0, 10, 10 }, { 0, 10, 10, 20 }, { { 0, 0, 10, 20 } } },
		{ "overlapping", false, { 0, 0, 10, 10 }, { 5, 5, 15, 15 },
			{ { 0, 0, 10, 5 }, { 0, 5, 15, 10 }, { 5, 10, 15, 15 } } },
		{ "apart", false, { 0, 0, 4, 4 }, { 6, 0, 9, 4 }, { { 0, 0, 4, 4 }, { 6, 0, 9, 4 } } },
		{ "hole", true, { 0, 0, 10, 10 }, { 2, 2, 4, 4 },
			{ { 0, 0, 10, 2 }, { 0, 2, 2, 4 }, { 4, 2, 10, 4 }, { 0, 4, 10, 10 } } },
		{ "right half", true, { 0, 0, 10, 10 }, { 5, 0, 15, 10 }, { { 0, 0, 5, 10 } } },
		{ "itself", true, { 0, 0, 10, 10 }, { 0, 0, 10, 10 }, {} },
		{ "no overlap", true, { 0, 0, 10, 10 }, { 10, 0, 20, 10 }, { { 0, 0, 10, 10 } } },
		{ "covering", true, { 2, 2, 4, 4 }, { 0, 0, 10, 10 }, {} },
	};
	for (const op_case& c : cases) {
		SCOPED_TRACE(c.name);
		region* a = region_alloc_rect(c.a.x1, c.a.y1, c.a.x2, c.a.y2);
		region* b = region_alloc_rect(c.b.x1, c.b.y1, c.b.x2, c.b.y2);
		region* d = GdAllocRegion();
		ASSERT_EQ(c.subtract ? region_subtract(d, a, b) : region_union(d, a, b), 0);
		// The describe text is printed only when the check fails.
		EXPECT_TRUE(same_rects(rects_of(d), c.want)) << describe(d);
		EXPECT_EQ(banded_form_error(d), "") << describe(d);
		region_free(a);
		region_free(b);
		region_free(d);
	}

	region* a = region_alloc_rect(0, 0, 10, 10);
	region* b = region_alloc_rect(5, 5, 15, 15);
	// A union written into its own first source; the extents grow to 0..15 on both axes.
	ASSERT_EQ(region_union(a, a, b), 0);
	EXPECT_TRUE(same_rects({ a->extents }, { { 0, 0, 15, 15 } }));
	// A region minus itself, through the same pointer, is empty with zero extents.
	ASSERT_EQ(region_subtract(a, a, a), 0);
	EXPECT_EQ(a->count, 0);
	EXPECT_EQ(banded_form_error(a), "");
	region_free(a);
	region_free(b);
}

TEST_F(RegionTest, CopyGrowsTheDestinationAndSweepsShrinkTheirArray)
{
	// Three rectangles in the y 0-2 band and one in the y 4-6 band make four rectangles.
	region* many = region_of({ { 0, 0, 2, 2 }, { 4, 0, 6, 2 }, { 8, 0, 10, 2 }, { 0, 4, 2, 6 } });
	ASSERT_EQ(many->count, 4);
	region* d = GdAllocRegion();
	ASSERT_EQ(region_copy(d, many), 0);
	EXPECT_GE(d->capacity, 4);
	EXPECT_TRUE(same_rects(rects_of(d), rects_of(many)));
	EXPECT_EQ(banded_form_error(d), "");

	// Subtracting most of it leaves one rectangle in an array cut down to it.
	region* cut = region_alloc_rect(0, 0, 10, 3);
	// cut covers x 0-10 and y 0-3, which takes the whole upper band and leaves the lower square.
	// The array is expected to shrink to exactly one slot.
	ASSERT_EQ(region_subtract(d, d, cut), 0);
	EXPECT_TRUE(same_rects(rects_of(d), { { 0, 4, 2, 6 } }));
	EXPECT_EQ(d->capacity, 1);
	region_set_rect(cut, 0, 0, 100, 100);
	ASSERT_EQ(region_subtract(d, d, cut), 0);
	EXPECT_EQ(d->count, 0);
	// Emptying keeps the one-slot minimum that banded_form_error requires.
	EXPECT_EQ(d->capacity, 1);
	region_free(many);
	region_free(cut);
	region_free(d);
}

// Random rectangle sets on a 64 x 64 grid against a bitmap, with destinations
// that are one of the sources, too.
TEST_F(RegionTest, UnionAndSubtractionMatchABitmapModel)
{
	const int N = 64;
	typedef std::vector<uint8_t> bitmap;
	// A fixed seed makes every run, and every failure, repeat exactly.
	std::mt19937 rng(20261214);
	auto random_rects = [&](int n) {
		rect_list l;
		for (int i = 0; i < n; i++) {
			// Sometimes inverted or empty: such boxes add nothing.
			int32_t x1 = (int32_t)(rng() % (N + 1)), x2 = (int32_t)(rng() % (N + 1));
			// Coordinates run from 0 to 64 inclusive, so a half-open box ends at the grid edge at
			// most and paint never writes outside the grid.
			int32_t y1 = (int32_t)(rng() % (N + 1)), y2 = (int32_t)(rng() % (N + 1));
			// Seven boxes in eight get their corners sorted. The eighth keeps its raw corners and
			// may be inverted or empty.
			if (rng() % 8 != 0) {
				if (x1 > x2) std::swap(x1, x2);
				if (y1 > y2) std::swap(y1, y2);
			}
			l.push_back({ x1, y1, x2, y2 });
		}
		return l;
	};
	// The reference model. An inverted box paints nothing because its loops never run.
	auto paint = [&](const rect_list& l) {
		bitmap m(N * N, 0);
		for (const region_rect& b : l)
			for (int y = b.y1; y < b.y2; y++)
				for (int x = b.x1; x < b.x2; x++) m[y * N + x] = 1;
		return m;
	};
	auto bitmap_of = [&](const region* r) {
		bitmap m(N * N, 0);
		for (int i = 0; i < r->count; i++) {
			const region_rect& b = r->rects[i];
			for (int y = b.y1; y < b.y2; y++)
				for (int x = b.x1; x < b.x2; x++) {
					// Returns an empty bitmap, which can never equal an N*N one, when a pixel
					// falls outside the grid or is covered twice. Overlapping output rectangles
					// therefore fail the comparison.
					if (x < 0 || y < 0 || x >= N || y >= N || m[y * N + x]) return bitmap();
					m[y * N + x] = 1;
				}
		}
		return m;
	};

	for (int round = 0; round < 400; round++) {
		SCOPED_TRACE(round);
		rect_list la = random_rects(1 + (int)(rng() % 12));
		rect_list lb = random_rects(1 + (int)(rng() % 12));
		bitmap ma = paint(la), mb = paint(lb);
		bitmap want_union(N * N), want_sub(N * N);
		for (int i = 0; i < N * N; i++) {
			want_union[i] = ma[i] | mb[i];
			// Subtraction keeps a pixel only where a is set and b is not.
			want_sub[i] = ma[i] & !mb[i];
		}
		region* a = region_of(la);
		region* b = region_of(lb);
		ASSERT_EQ(banded_form_error(a), "") << describe(a);
		ASSERT_EQ(bitmap_of(a), ma);
		// Rotates the destination by round: a fresh region, the first source, or the second
		// source.
		int dest_kind = round % 3; // 0: a fresh region, 1: a, 2: b
		for (int sub = 0; sub < 2; sub++) {
			// Takes fresh copies for each operation, because a destination that is also a source
			// is overwritten.
			region* ca = region_of(la);
			region* cb = region_of(lb);
			region* fresh = GdAllocRegion();
			region* d = dest_kind == 0 ? fresh : dest_kind == 1 ? ca : cb;
			ASSERT_EQ(sub ? region_subtract(d, ca, cb) : region_union(d, ca, cb), 0);
			EXPECT_EQ(banded_form_error(d), "") << describe(d);
			EXPECT_EQ(bitmap_of(d), sub ? want_sub : want_union) << describe(d);
			for (int p = 0; p < 50; p++) {
				// Probes run from -1 to 64, one past each edge, so points outside the grid must
				// report 0.
				int x = (int)(rng() % (N + 2)) - 1, y = (int)(rng() % (N + 2)) - 1;
				bool in = x >= 0 && y >= 0 && x < N && y < N && (sub ? want_sub : want_union)[y * N + x];
				EXPECT_EQ(region_point_inside(d, x, y), in ? 1 : 0);
			}
			region_free(ca);
			region_free(cb);
			// fresh is freed even when unused. When d was ca or cb, freeing that copy frees the
			// result.
			region_free(fresh);
		}
		// A region with itself: union is itself, subtraction empties it.
		ASSERT_EQ(region_union(a, a, a), 0);
		EXPECT_EQ(bitmap_of(a), ma);
		ASSERT_EQ(region_subtract(b, b, b), 0);
		EXPECT_EQ(b->count, 0);
		EXPECT_EQ(banded_form_error(b), "");
		region_free(a);
		region_free(b);
	}
}

// A result that could not be held (here: inputs too large for any array)
// leaves the destination as it was, also when it is one of the sources.
TEST_F(RegionTest, FailedSweepKeepsTheDestination)
{
	region_rect one = { 0, 0, 100, 100 };
	// A hand-built region whose count far exceeds its capacity and which is backed by a single
	// rectangle. Both operations must return 1 without touching the destination.
	region huge = {};
	huge.capacity = 1;
	huge.count = 0x40000000; // claims more rectangles than a result array may have
	huge.rects = &one;
	huge.extents = one;
	region* b = region_of({ { 10, 10, 20, 20 }, { 30, 30, 40, 40 } });
	region* d = region_alloc_rect(1, 2, 3, 4);
	for (int sub = 0; sub < 2; sub++) {
		EXPECT_EQ(sub ? region_subtract(d, &huge, b) : region_union(d, &huge, b), 1);
		EXPECT_TRUE(same_rects(rects_of(d), { { 1, 2, 3, 4 } }));
		// Now b is the destination as well as a source: the first operand for subtraction, the
		// second for union.
		EXPECT_EQ(sub ? region_subtract(b, b, &huge) : region_union(b, &huge, b), 1);
		EXPECT_TRUE(same_rects(rects_of(b), { { 10, 10, 20, 20 }, { 30, 30, 40, 40 } }));
		EXPECT_EQ(banded_form_error(b), "");
	}
	region_free(b);
	region_free(d);
}

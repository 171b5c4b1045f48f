// Region algebra: union and subtraction of banded rectangle sets by one sweep
// over the bands of both inputs from top to bottom.
//
// The sweep writes into a fresh array and installs it in the destination only
// when it is complete, so the destination may be one of the sources, and a
// failed allocation leaves the destination's old (valid) contents in place.
#include "wm/region.h"

#include <algorithm>
#include <cstring>

#include "base/omem.h"

namespace {

// The array being built by one sweep.
struct region_builder
{
	region_rect* rects;
	int32_t count;
	int32_t capacity;
	bool failed;   // an allocation failed: the result is incomplete
};

// Doubles the array when fewer than two places are left. False when full.
bool builder_reserve(region_builder& b)
{
	// Once an allocation has failed, every later add becomes a no-op, so the sweep runs to its end
	// and region_op throws the partial array away.
	if (b.failed) return false;
	if (b.count < b.capacity - 1) return true;
	// Growth starts when at most one place is free, e.g. capacity 4 with count 3 becomes capacity
	// 8.
	int64_t cap = (int64_t)b.capacity * 2;
	if (cap < 2) cap = 2;
	// Near the size limit the array stops growing: its last free place is still handed out, and
	// only the add after that fails.
	if (cap > INT32_MAX / 2) {
		if (b.count < b.capacity) return true;
		b.failed = true;
		return false;
	}
	auto* n = (region_rect*)omem_resize(b.rects, (size_t)cap * sizeof(region_rect));
	// The old array stays in b.rects, so region_op frees it along with the rest.
	if (!n) {
		b.failed = true;
		return false;
	}
	b.rects = n;
	b.capacity = (int32_t)cap;
	return true;
}

void builder_add(region_builder& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
	if (!builder_reserve(b)) return;
	b.rects[b.count++] = { x1, y1, x2, y2 };
}

// Merges the band starting at cur into the band starting at prev when they
// touch and have the same x-spans. Returns the start of the last band added,
// where the next call finds its previous band.
int32_t region_coalesce(region_builder& b, int32_t prev, int32_t cur)
{
	region_rect* r = b.rects;
	int32_t end = b.count;
	if (cur >= end) return prev;
	// prev..cur holds exactly one band, because region_op moves prev_band to the newest band after
	// each addition; on the first call prev equals cur, so prev_num is 0 and nothing merges.
	int32_t prev_num = cur - prev;
	int32_t band_y1 = r[cur].y1;
	int32_t cur_end = cur;
	while (cur_end < end && r[cur_end].y1 == band_y1) cur_end++;
	int32_t cur_num = cur_end - cur;
	int32_t last = cur;
	// The final leftover loop of region_op can add several bands in one go; last then walks back
	// from the end to the start of the newest one.
	if (cur_end < end) {
		last = end - 1;
		while (r[last - 1].y1 == r[last].y1) last--;
	}
	// Only the first band added is compared. Example: prev band [0,10) on rows 0..5 and cur band
	// [0,10) on rows 5..8 become one band [0,10) on rows 0..8, and count drops by one.
	if (cur_num != prev_num || cur_num == 0 || r[prev].y2 != r[cur].y1) return last;
	for (int32_t i = 0; i < cur_num; i++) {
		if (r[prev + i].x1 != r[cur + i].x1 || r[prev + i].x2 != r[cur + i].x2) return last;
	}
	int32_t y2 = r[cur].y2;
	for (int32_t i = 0; i < cur_num; i++) r[prev + i].y2 = y2;
	if (cur_end == end) {
		b.count -= cur_num;
		return prev;
	}
	// Later bands slide down over the removed band, so the start of the newest band moves down by
	// cur_num as well.
	memmove(r + cur, r + cur_end, (size_t)(end - cur_end) * sizeof(region_rect));
	b.count -= cur_num;
	return last - cur_num;
}

typedef void (*overlap_op)(region_builder& b, const region_rect* r1, const region_rect* r1_end,
	const region_rect* r2, const region_rect* r2_end, int32_t y1, int32_t y2);
typedef void (*non_overlap_op)(region_builder& b, const region_rect* r, const region_rect* r_end,
	int32_t y1, int32_t y2);

void region_union_add(region_builder& b, int32_t band_start, const region_rect* r, int32_t y1, int32_t y2)
{
	// Each band is built in x1 order, so only the last rectangle of the band can touch the new
	// one. Example: last [2,5) and r [5,9) become [2,9), as the header's rule of no touching spans
	// requires.
	if (b.count > band_start && b.rects[b.count - 1].x2 >= r->x1) {
		region_rect& last = b.rects[b.count - 1];
		if (last.x2 < r->x2) last.x2 = r->x2;
		return;
	}
	builder_add(b, r->x1, y1, r->x2, y2);
}

void region_union_band(region_builder& b, const region_rect* r1, const region_rect* r1_end,
	const region_rect* r2, const region_rect* r2_end, int32_t y1, int32_t y2)
{
	int32_t band_start = b.count;
	while (r1 != r1_end && r2 != r2_end) {
		// Taking the smaller x1 first from the two sorted bands keeps the output sorted.
		if (r1->x1 < r2->x1) region_union_add(b, band_start, r1++, y1, y2);
		else region_union_add(b, band_start, r2++, y1, y2);
	}
	while (r1 != r1_end) region_union_add(b, band_start, r1++, y1, y2);
	while (r2 != r2_end) region_union_add(b, band_start, r2++, y1, y2);
}

void region_copy_band(region_builder& b, const region_rect* r, const region_rect* r_end,
	int32_t y1, int32_t y2)
{
	for (; r != r_end; r++) builder_add(b, r->x1, y1, r->x2, y2);
}

void region_subtract_band(region_builder& b, const region_rect* r1, const region_rect* r1_end,
	const region_rect* r2, const region_rect* r2_end, int32_t y1, int32_t y2)
{
	// left is a fence: the part of r1 left of it has already been written out or cut away.
	int32_t left = r1->x1;
	// After r1 is done the fence moves to the next r1's start.
	auto next_r1 = [&]() {
		r1++;
		if (r1 != r1_end) left = r1->x1;
	};
	while (r1 != r1_end && r2 != r2_end) {
		// This r2 lies wholly left of the fence and cuts nothing more.
		if (r2->x2 <= left) {
			r2++;
		} else if (r2->x1 <= left) {
			left = r2->x2;
			// r2 stays current when it reaches past r1, because it may also cover the next r1.
			if (left >= r1->x2) next_r1();
			else r2++;
		} else if (r2->x1 < r1->x2) {
			// This writes the gap between the fence and the start of r2.
			builder_add(b, left, y1, r2->x1, y2);
			left = r2->x2;
			if (left >= r1->x2) next_r1();
			else r2++;
		} else {
			// This r2 starts at or after the end of r1, so whatever is right of the fence
			// survives.
			if (r1->x2 > left) builder_add(b, left, y1, r1->x2, y2);
			next_r1();
		}
	}
	// Example: r1 [0,10) and r2 [3,5) write [0,3) and move the fence to 5; r2 then runs out, and
	// this loop writes [5,10).
	while (r1 != r1_end) {
		builder_add(b, left, y1, r1->x2, y2);
		next_r1();
	}
}

const region_rect* band_end(const region_rect* r, const region_rect* end)
{
	const region_rect* e = r;
	while (e != end && e->y1 == r->y1) e++;
	return e;
}

// Installs the built array in dest, giving back what more than half of it
// leaves unused.
void region_install(region* dest, region_builder& b)
{
	if (b.count == 0) {
		// An empty result still gets a one-rectangle array, so that capacity stays at least 1; if
		// that allocation fails, the larger array is kept.
		auto* one = (region_rect*)omem_new(sizeof(region_rect), "REGION_RegionOp");
		if (one) {
			omem_free(b.rects);
			b.rects = one;
			b.capacity = 1;
		}
	} else if (b.count < b.capacity / 2) {
		auto* n = (region_rect*)omem_resize(b.rects, (size_t)b.count * sizeof(region_rect));
		if (n) {
			b.rects = n;
			b.capacity = b.count;
		}
	}
	// Freed only now, after the sweep has finished reading, because dest may be a or b.
	omem_free(dest->rects);
	dest->rects = b.rects;
	dest->capacity = b.capacity;
	dest->count = b.count;
}

// The band sweep. Returns 0, or 1 with dest untouched when memory ran out.
int region_op(region* dest, const region* a, const region* b, overlap_op overlap,
	non_overlap_op non_overlap_a, non_overlap_op non_overlap_b)
{
	// Starting at twice the larger input leaves room for most results without growing.
	int64_t cap = 2 * (int64_t)std::max(a->count, b->count);
	if (cap < 2) cap = 2;
	if (cap > INT32_MAX / 2) return 1;
	region_builder nb = {};
	nb.rects = (region_rect*)omem_new((size_t)cap * sizeof(region_rect), "REGION_RegionOp");
	if (!nb.rects) return 1;
	nb.capacity = (int32_t)cap;

	const region_rect* r1 = a->rects;
	const region_rect* r1_end = r1 + a->count;
	const region_rect* r2 = b->rects;
	const region_rect* r2_end = r2 + b->count;
	// ybot marks where the rows not yet written start, so a band that has been partly handled is
	// clipped from ybot down.
	int32_t ybot = std::min(a->extents.y1, b->extents.y1);
	int32_t prev_band = 0;
	while (r1 != r1_end && r2 != r2_end) {
		const region_rect* r1_band = band_end(r1, r1_end);
		const region_rect* r2_band = band_end(r2, r2_end);
		int32_t ytop;
		int32_t cur_band = nb.count;
		// Example: a band on rows 0..10 and a b band on rows 4..6 give a-only rows 0..4 here, then
		// the overlap on rows 4..6. The next b band, on rows 8..12, then gives a-only rows 6..8,
		// since top is clamped to ybot 6.
		if (r1->y1 < r2->y1) {
			int32_t top = std::max(r1->y1, ybot);
			int32_t bot = std::min(r1->y2, r2->y1);
			if (top < bot && non_overlap_a) non_overlap_a(nb, r1, r1_band, top, bot);
			ytop = r2->y1;
		} else if (r2->y1 < r1->y1) {
			int32_t top = std::max(r2->y1, ybot);
			int32_t bot = std::min(r2->y2, r1->y1);
			if (top < bot && non_overlap_b) non_overlap_b(nb, r2, r2_band, top, bot);
			ytop = r1->y1;
		} else {
			ytop = r1->y1;
		}
		if (nb.count != cur_band) prev_band = region_coalesce(nb, prev_band, cur_band);

		// The overlap ends where the first of the two bands ends, and only the band ending there
		// moves on.
		ybot = std::min(r1->y2, r2->y2);
		cur_band = nb.count;
		if (ybot > ytop) overlap(nb, r1, r1_band, r2, r2_band, ytop, ybot);
		if (nb.count != cur_band) prev_band = region_coalesce(nb, prev_band, cur_band);

		if (r1->y2 == ybot) r1 = r1_band;
		if (r2->y2 == ybot) r2 = r2_band;
	}

	int32_t cur_band = nb.count;
	if (r1 != r1_end) {
		if (non_overlap_a) {
			while (r1 != r1_end) {
				const region_rect* r1_band = band_end(r1, r1_end);
				// Bands still left in one input are clipped from ybot down, in case the last
				// overlap covered their upper part.
				non_overlap_a(nb, r1, r1_band, std::max(r1->y1, ybot), r1->y2);
				r1 = r1_band;
			}
		}
	} else if (r2 != r2_end && non_overlap_b) {
		while (r2 != r2_end) {
			const region_rect* r2_band = band_end(r2, r2_end);
			non_overlap_b(nb, r2, r2_band, std::max(r2->y1, ybot), r2->y2);
			r2 = r2_band;
		}
	}
	// Only the first leftover band can touch the band written before it.
	if (nb.count != cur_band) region_coalesce(nb, prev_band, cur_band);

	if (nb.failed) {
		omem_free(nb.rects);
		return 1;
	}
	// region_install leaves extents alone; region_union and region_subtract set them afterwards.
	region_install(dest, nb);
	return 0;
}

bool region_is_empty(const region* r)
{
	return !r || r->count <= 0;
}

bool extents_contain(const region_rect& outer, const region_rect& inner)
{
	return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

const region_rect ZERO_RECT = { 0, 0, 0, 0 };

} // namespace

region* GdAllocRegion()
{
	// The zeroed record starts with count 0 and zero extents; the one-rectangle array lets
	// region_set_rect write rects[0] without allocating.
	auto* r = (region*)omem_znew(sizeof(region), "GdAllocRegion");
	if (!r) return nullptr;
	r->rects = (region_rect*)omem_new(sizeof(region_rect), "GdAllocRegion");
	if (!r->rects) {
		omem_free(r);
		return nullptr;
	}
	r->capacity = 1;
	return r;
}

region* region_alloc_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
	region* r = GdAllocRegion();
	if (r) region_set_rect(r, x1, y1, x2, y2);
	return r;
}

void region_set_rect(region* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
	if (!r) return;
	// An inverted box would break the banded form: it is empty too.
	if (x1 >= x2 || y1 >= y2) {
		region_empty(r);
		return;
	}
	r->rects[0] = { x1, y1, x2, y2 };
	r->count = 1;
	r->extents = r->rects[0];
}

void region_empty(region* r)
{
	if (!r) return;
	r->count = 0;
	r->extents = ZERO_RECT;
}

void region_free(region* r)
{
	if (!r) return;
	omem_free(r->rects);
	omem_free(r);
}

int region_point_inside(const region* r, int32_t x, int32_t y)
{
	if (region_is_empty(r)) return 0;
	const region_rect& e = r->extents;
	// Extents are half-open like the rectangles, so this quick test turns away most points before
	// the linear scan.
	if (x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return 0;
	for (int32_t i = 0; i < r->count; i++) {
		const region_rect& b = r->rects[i];
		if (x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2) return 1;
	}
	return 0;
}

int region_copy(region* dest, const region* src)
{
	if (!dest || dest == src) return 0;
	if (region_is_empty(src)) {
		region_empty(dest);
		return 0;
	}
	// The array only grows here and is never shrunk.
	if (dest->capacity < src->count) {
		auto* n = (region_rect*)omem_resize(dest->rects, (size_t)src->count * sizeof(region_rect));
		if (!n) return 1;
		dest->rects = n;
		dest->capacity = src->count;
	}
	dest->count = src->count;
	dest->extents = src->extents;
	memcpy(dest->rects, src->rects, (size_t)src->count * sizeof(region_rect));
	return 0;
}

int region_union(region* dest, const region* a, const region* b)
{
	if (!dest) return 0;
	if (a == b || region_is_empty(a)) return region_copy(dest, b);
	if (region_is_empty(b)) return region_copy(dest, a);
	// One rectangle that holds the other region's whole bounding box is the union itself.
	if (a->count == 1 && extents_contain(a->extents, b->extents)) return region_copy(dest, a);
	if (b->count == 1 && extents_contain(b->extents, a->extents)) return region_copy(dest, b);
	// The extents are taken before region_op, because dest may be a or b and is replaced by it.
	region_rect e = {
		std::min(a->extents.x1, b->extents.x1), std::min(a->extents.y1, b->extents.y1),
		std::max(a->extents.x2, b->extents.x2), std::max(a->extents.y2, b->extents.y2) };
	if (region_op(dest, a, b, region_union_band, region_copy_band, region_copy_band)) return 1;
	dest->extents = e;
	return 0;
}

int region_subtract(region* dest, const region* a, const region* b)
{
	if (!dest) return 0;
	if (region_is_empty(a) || region_is_empty(b)) return region_copy(dest, a);
	const region_rect& ea = a->extents;
	const region_rect& eb = b->extents;
	// Regions whose bounding boxes do not overlap leave a as it is.
	if (eb.x1 >= ea.x2 || ea.x1 >= eb.x2 || eb.y1 >= ea.y2 || ea.y1 >= eb.y2) return region_copy(dest, a);
	if (region_op(dest, a, b, region_subtract_band, region_copy_band, nullptr)) return 1;
	if (dest->count == 0) {
		dest->extents = ZERO_RECT;
		return 0;
	}
	// Bands are sorted by y, so the first and last rectangles give the vertical bounds; the
	// horizontal ones need the scan.
	region_rect e = { dest->rects[0].x1, dest->rects[0].y1, dest->rects[0].x2, dest->rects[dest->count - 1].y2 };
	for (int32_t i = 1; i < dest->count; i++) {
		e.x1 = std::min(e.x1, dest->rects[i].x1);
		e.x2 = std::max(e.x2, dest->rects[i].x2);
	}
	dest->extents = e;
	return 0;
}

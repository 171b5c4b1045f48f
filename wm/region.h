// Visible regions: sets of screen pixels kept as rectangles in banded form.
//
// Invariants every operation keeps and produces:
//  - rectangles are half-open (x1 <= x < x2, y1 <= y < y2) with x1 < x2, y1 < y2;
//  - sorted by y1, then x1; rectangles with one y1 form a band and share y2;
//    bands do not overlap vertically;
//  - inside a band the next rectangle's x1 is greater than the previous x2;
//  - two vertically touching bands never have the same x-spans (coalesced);
//  - extents is the bounding box of all rectangles, all zero when empty.
// Every operation tolerates a destination that is also a source. A null
// region reads as empty.
#pragma once
#include <cstdint>

struct window_manager;

struct region_rect
{
	int32_t x1;
	int32_t y1;
	int32_t x2;
	int32_t y2;
};

struct region
{
	int32_t capacity;   // rectangles rects has room for, at least 1
	int32_t count;      // rectangles in use; 0 = empty
	region_rect* rects;
	region_rect extents;
};

// New empty region with room for one rectangle; null when memory runs out.
region* GdAllocRegion();
// New region of one rectangle; empty when x1 >= x2 or y1 >= y2; null on failure.
region* region_alloc_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void region_set_rect(region* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void region_free(region* r);
int region_point_inside(const region* r, int32_t x, int32_t y);
// On allocation failure these keep the destination's old contents and return 1
// (0 on success).
int region_union(region* dest, const region* a, const region* b);
int region_subtract(region* dest, const region* a, const region* b);
int region_copy(region* dest, const region* src);
// Makes the region empty without freeing its record or array.
void region_empty(region* r);

// Recomputes geometry, screen positions and visible regions of the whole tree.
void recalc_regions(window_manager* wm);

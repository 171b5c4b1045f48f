// Geometry, screen positions and visible regions of the window tree.
//
// The tree is walked from the topmost windows down; `covered` collects every
// pixel already given to a window, so each window's region is its box, clipped
// by its ancestors' boxes, minus its own descendants and everything above it:
// every screen pixel belongs to at most one window's region.
#include "wm/region.h"

#include <algorithm>
#include <cstring>

#include "wm/placement.h"
#include "wm/wm.h"

namespace {

// Windows flagged always-on-top move to the end of the root's children. One
// pass from the bottom: a window that slides into the place just examined is
// not looked at again until the next call.
void raise_always_on_top(window* root)
{
	int32_t n = root->children_count;
	for (int32_t i = 0; i < n - 1; i++) {
		window* c = root->children[i];
		if (!c || !(c->flags & WIN_FLAG_ALWAYS_ON_TOP)) continue;
		memmove(root->children + i, root->children + i + 1, (size_t)(n - 1 - i) * sizeof(window*));
		root->children[n - 1] = c;
	}
}

void calc_window_regions(window* win, region* covered, int32_t cx1, int32_t cy1, int32_t cx2, int32_t cy2,
	int32_t ox, int32_t oy, window_manager* wm)
{
	if (win->controllers_set && !win->geometry_calculated) calc_window_geometry(win, wm);

	// Origins and positions are 16-bit: the sums stay far inside 32 bits.
	int32_t sx = ox + win->x;
	int32_t sy = oy + win->y;
	win->screen_x = (int16_t)sx;
	win->screen_y = (int16_t)sy;

	int32_t bx1 = std::max(sx, cx1);
	int32_t by1 = std::max(sy, cy1);
	int32_t bx2 = std::min(sx + win->xsize, cx2);
	int32_t by2 = std::min(sy + win->ysize, cy2);
	bool box_empty = bx2 < bx1 || by1 > by2;

	if (!box_empty) {
		// Topmost child first; a handler called by the placement may change the
		// array, so its length is read again at every step.
		for (int32_t i = win->children_count - 1; i >= 0; i--) {
			if (i >= win->children_count) continue;
			window* c = win->children[i];
			if (!c) continue;
			if (c->visible) {
				calc_window_regions(c, covered, bx1, by1, bx2, by2, win->screen_x, win->screen_y, wm);
			} else {
				region_free(c->reg);
				c->reg = nullptr;
			}
		}
	}

	if (win->reg) region_set_rect(win->reg, bx1, by1, bx2, by2);
	else win->reg = box_empty ? GdAllocRegion() : region_alloc_rect(bx1, by1, bx2, by2);
	if (!win->reg) return;
	// Without memory for the subtraction the window shows nothing rather than
	// sharing pixels with the windows above it.
	if (region_subtract(win->reg, win->reg, covered)) region_empty(win->reg);
	region_union(covered, covered, win->reg);
}

} // namespace

void recalc_regions(window_manager* wm)
{
	if (!wm) return;
	region* covered = GdAllocRegion();
	window* root = wm->root;
	if (!root || !covered) {
		region_free(covered);
		return;
	}
	raise_always_on_top(root);
	invalidate_window_layout(root);
	if (root->visible) {
		calc_window_regions(root, covered, 0, 0, wm->screen_xsize, wm->screen_ysize, 0, 0, wm);
	} else {
		region_free(root->reg);
		root->reg = nullptr;
	}
	region_free(covered);
}

// Polygons with a colour and an alpha per vertex, and the two gradients.
//
// A polygon is clipped (Sutherland-Hodgman) to each visible rectangle in GL
// mode or to the visible extents in framebuffer mode, where it is rasterised
// as a fan of Gouraud-shaded triangles in 13.19 fixed point. Clipping a
// convex polygon of 3 or 4 vertices adds at most one vertex per edge, so 8
// vertices always suffice; anything longer is dropped, never written past.
#include "wm/draw.h"

#include <algorithm>
#include <cstdlib>

#include "base/olog.h"
#include "wm/gl.h"

namespace {

const int64_t FIX = 1 << 19;   // 13.19 fixed point

struct edge_walk
{
	int64_t x, a, r, g, b;          // current values, 13.19
	int64_t dx, da, dr, dg, db;     // per row

	void start(const polygon_vertex& from, const polygon_vertex& to)
	{
		int64_t dy = to.y - from.y;
		x = from.x * FIX;
		a = from.alpha * FIX;
		r = (from.color & 0xFF) * FIX;
		g = ((from.color >> 8) & 0xFF) * FIX;
		b = ((from.color >> 16) & 0xFF) * FIX;
		auto slope = [dy](int64_t d) { return dy ? d * FIX / dy : 0; };
		dx = slope(to.x - from.x);
		da = slope((int64_t)to.alpha - from.alpha);
		dr = slope((int64_t)(to.color & 0xFF) - (from.color & 0xFF));
		dg = slope((int64_t)((to.color >> 8) & 0xFF) - ((from.color >> 8) & 0xFF));
		db = slope((int64_t)((to.color >> 16) & 0xFF) - ((from.color >> 16) & 0xFF));
	}
	void advance()
	{
		x += dx;
		a += da;
		r += dr;
		g += dg;
		b += db;
	}
};

uint32_t byte_of(int64_t v)
{
	return (uint32_t)std::clamp<int64_t>(v / FIX, 0, 255);
}

// One row of a triangle between two edges, right end excluded; x limited to
// the clip box so that no write can leave the buffer.
void span(const edge_walk& e1, const edge_walk& e2, int64_t y, const draw_box& box, const polygon_vertex& v0,
	uint32_t flags, window_manager* wm)
{
	if (y < box.top || y >= box.bottom) return;
	const edge_walk& l = (e1.x >> 19) <= (e2.x >> 19) ? e1 : e2;
	const edge_walk& r = &l == &e1 ? e2 : e1;
	int64_t xl = l.x >> 19, xr = r.x >> 19;
	int64_t width = xr - xl;
	if (width <= 0) return;
	const bool one_color = flags & POLYGON_ONE_COLOR, one_alpha = flags & POLYGON_ONE_ALPHA;
	int64_t a = l.a, cr = l.r, cg = l.g, cb = l.b;
	const int64_t da = (r.a - l.a) / width, dr = (r.r - l.r) / width;
	const int64_t dg = (r.g - l.g) / width, db = (r.b - l.b) / width;
	uint32_t* row = wm->screen_buffer + y * wm->screen_xsize;
	int64_t x = xl;
	// Cut the span to the box, moving the start values along.
	if (x < box.left) {
		int64_t cut = box.left - x;
		a += da * cut;
		cr += dr * cut;
		cg += dg * cut;
		cb += db * cut;
		x = box.left;
	}
	xr = std::min<int64_t>(xr, box.right);
	const bool flat = (one_alpha || da == 0) && (one_color || (dr == 0 && dg == 0 && db == 0));
	if (flat) {
		int64_t al = one_alpha ? v0.alpha : a >> 19;
		if (al < 1) return;
		uint32_t c = one_color ? v0.color : byte_of(cr) | byte_of(cg) << 8 | byte_of(cb) << 16;
		for (; x < xr; x++) row[x] = al >= 255 ? c : draw_blend(c, row[x], (uint32_t)al);
		return;
	}
	for (; x < xr; x++, a += da, cr += dr, cg += dg, cb += db) {
		int64_t al = one_alpha ? v0.alpha : a >> 19;
		if (al < 1) continue;
		uint32_t c = one_color ? v0.color : byte_of(cr) | byte_of(cg) << 8 | byte_of(cb) << 16;
		row[x] = al >= 255 ? c : draw_blend(c, row[x], (uint32_t)al);
	}
}

void fb_triangle(const polygon_vertex& v0, const polygon_vertex& p1, const polygon_vertex& p2, const draw_box& box,
	window_manager* wm)
{
	const polygon_vertex* s[3] = { &v0, &p1, &p2 };
	std::stable_sort(s, s + 3, [](const polygon_vertex* a, const polygon_vertex* b) { return a->y < b->y; });
	const polygon_vertex &top = *s[0], &mid = *s[1], &bot = *s[2];
	if (top.y == bot.y) return;
	wm->screen_changed++;
	const uint32_t flags = wm->polygon_flags;
	edge_walk longe, upper, lower;
	longe.start(top, bot);
	upper.start(top, mid);
	lower.start(mid, bot);
	int64_t y = top.y;
	for (; y < mid.y; y++) {
		span(upper, longe, y, box, v0, flags, wm);
		upper.advance();
		longe.advance();
	}
	for (; y < bot.y; y++) {
		span(lower, longe, y, box, v0, flags, wm);
		lower.advance();
		longe.advance();
	}
}

// Where the segment p -> c crosses the edge; axis 1 is x.
polygon_vertex intersect(const polygon_vertex& p, const polygon_vertex& c, int edge, int axis, uint32_t flags)
{
	polygon_vertex v = p;
	int64_t pa = axis ? p.x : p.y, ca = axis ? c.x : c.y;
	int64_t po = axis ? p.y : p.x, co = axis ? c.y : c.x;
	int64_t d = std::llabs(ca - pa);
	int64_t w = std::llabs(edge - pa);
	int64_t other = po;
	if (d != 0) {
		int64_t s = (co - po) * 4096 / d;   // 20.12 fixed point
		other = po + s * w / 4096;
	}
	if (axis) {
		v.x = (int16_t)edge;
		v.y = (int16_t)other;
	} else {
		v.y = (int16_t)edge;
		v.x = (int16_t)other;
	}
	if (d == 0 || (flags & (POLYGON_ONE_COLOR | POLYGON_ONE_ALPHA)) == (POLYGON_ONE_COLOR | POLYGON_ONE_ALPHA))
		return v;
	int64_t bw = w * 256 / d;   // weight of c
	if (!(flags & POLYGON_ONE_COLOR)) {
		if (bw <= 0) v.color = p.color;
		else if (bw > 254) v.color = c.color;
		else v.color = draw_blend(c.color, p.color, (uint32_t)bw);
	}
	if (!(flags & POLYGON_ONE_ALPHA)) {
		int64_t sum = c.alpha * bw + p.alpha * (256 - bw);
		v.alpha = sum >= 65280 ? 255 : (uint8_t)std::clamp<int64_t>(sum / 256, 0, 255);
	}
	return v;
}

bool inside(const polygon_vertex& v, int edge, int side, int axis)
{
	int c = axis ? v.x : v.y;
	return side == 0 ? c >= edge : c < edge;
}

} // namespace

void clip_polygon_edge(polygon* poly, polygon* temp, int edge, int side, int axis, window_manager* wm)
{
	if (!poly || !temp || poly->count <= 0 || poly->count > POLYGON_MAX_VERTICES) {
		if (poly) poly->count = 0;
		return;
	}
	const uint32_t flags = wm ? wm->polygon_flags : 0;
	temp->count = poly->count;
	std::copy(poly->v, poly->v + poly->count, temp->v);
	int n = 0;
	auto emit = [&](const polygon_vertex& v) {
		if (n < POLYGON_MAX_VERTICES) poly->v[n] = v;
		n++;
	};
	const polygon_vertex* prev = &temp->v[temp->count - 1];
	for (int i = 0; i < temp->count; i++) {
		const polygon_vertex& cur = temp->v[i];
		bool in_cur = inside(cur, edge, side, axis), in_prev = inside(*prev, edge, side, axis);
		if (in_cur) {
			if (!in_prev) emit(intersect(*prev, cur, edge, axis, flags));
			emit(cur);
		} else if (in_prev) {
			emit(intersect(*prev, cur, edge, axis, flags));
		}
		prev = &cur;
	}
	// Only a self-intersecting polygon gets here: it is dropped.
	if (n > POLYGON_MAX_VERTICES) {
		olog_message("ERROR: %d vertices!\n", n);
		n = 0;
	}
	poly->count = n;
}

int clip_polygon_rect(int count, const polygon_vertex* src, polygon* result, polygon* temp, int dx, int dy,
	int left, int top, int width, int height, window_manager* wm)
{
	if (!src || !result || !temp || !wm || count <= 0 || count > POLYGON_MAX_VERTICES) return 0;
	const uint32_t flags = wm->polygon_flags;
	const uint32_t op = wm->cur_transparency;
	for (int i = 0; i < count; i++) {
		polygon_vertex v = src[i];
		v.x = (int16_t)(v.x + dx);
		v.y = (int16_t)(v.y + dy);
		if (op != 255 && !(flags & POLYGON_ONE_ALPHA)) v.alpha = (uint8_t)(op * v.alpha >> 8);
		result->v[i] = v;
	}
	result->count = count;
	const int right = (int)std::min<int64_t>((int64_t)left + width, INT32_MAX);
	const int bottom = (int)std::min<int64_t>((int64_t)top + height, INT32_MAX);
	clip_polygon_edge(result, temp, left, 0, 1, wm);
	if (result->count) clip_polygon_edge(result, temp, top, 0, 0, wm);
	if (result->count) clip_polygon_edge(result, temp, right, 1, 1, wm);
	if (result->count) clip_polygon_edge(result, temp, bottom, 1, 0, wm);
	if (!result->count) return 0;
	if (flags & POLYGON_ONE_COLOR) result->v[0].color = src[0].color;
	// Applied at 255 too: an alpha of 255 becomes 254.
	if (flags & POLYGON_ONE_ALPHA) result->v[0].alpha = (uint8_t)(op * src[0].alpha >> 8);
	return result->count;
}

void draw_polygon(const polygon* poly, window_manager* wm)
{
	if (!poly || !poly->v || !draw_active(wm)) return;
	if (poly->count != 3 && poly->count != 4) {
		olog_message("ERROR: %d vertices!\n", poly->count);
		return;
	}
	window* win = wm->cur_window;
	polygon_vertex rv[POLYGON_MAX_VERTICES], tv[POLYGON_MAX_VERTICES];
	polygon result = { 0, rv }, temp = { 0, tv };
	if (!draw_fb_mode(wm)) {
		if (!win->reg) return;
		// Cut at the screen's edges only, the same in every drawing: a
		// vertex made at a rectangle's edge is rounded, and the edges and
		// colours between such vertices differ a little from the whole
		// polygon's. Each rectangle shows its pixels of that polygon.
		polygon_vertex sv[POLYGON_MAX_VERTICES], st[POLYGON_MAX_VERTICES];
		polygon on_screen = { 0, sv }, scratch = { 0, st };
		int m = clip_polygon_rect(poly->count, poly->v, &on_screen, &scratch, win->screen_x, win->screen_y, 0, 0,
			wm->screen_xsize, wm->screen_ysize, wm);
		if (m < 3) return;
		int64_t bx1 = INT64_MAX, by1 = INT64_MAX, bx2 = INT64_MIN, by2 = INT64_MIN;
		for (int k = 0; k < m; k++) {
			bx1 = std::min<int64_t>(bx1, sv[k].x);
			by1 = std::min<int64_t>(by1, sv[k].y);
			bx2 = std::max<int64_t>(bx2, sv[k].x);
			by2 = std::max<int64_t>(by2, sv[k].y);
		}
		for (int32_t i = 0; i < win->reg->count; i++) {
			const region_rect& r = win->reg->rects[i];
			if (bx2 < r.x1 || by2 < r.y1 || bx1 >= r.x2 || by1 >= r.y2) continue;
			if (!gl_draw_polygon_inside(&on_screen, r.x1, r.y1, r.x2, r.y2, wm)) {
				int n = clip_polygon_rect(poly->count, poly->v, &result, &temp, win->screen_x, win->screen_y, r.x1,
					r.y1, r.x2 - r.x1, r.y2 - r.y1, wm);
				if (n < 3) continue;
				gl_draw_polygon(&result, wm);
			}
			wm->screen_changed++;
		}
		return;
	}
	draw_box b;
	if (!draw_clip_box(&b, wm)) return;
	int n = clip_polygon_rect(poly->count, poly->v, &result, &temp, win->screen_x, win->screen_y, b.left, b.top,
		b.right - b.left, b.bottom - b.top, wm);
	if (n < 3) return;
	for (int i = 2; i < n; i++) fb_triangle(rv[0], rv[i - 1], rv[i], b, wm);
}

void draw_hgradient(int x, int y, int xsize, int ysize, uint32_t color, int left_alpha, int right_alpha,
	window_manager* wm)
{
	if (!draw_active(wm)) return;
	const int16_t x1 = (int16_t)x, y1 = (int16_t)y;
	const int16_t x2 = (int16_t)(x + (int64_t)xsize), y2 = (int16_t)(y + (int64_t)ysize);
	const uint8_t la = (uint8_t)left_alpha, ra = (uint8_t)right_alpha;
	polygon_vertex v[4] = {
		{ x1, y1, color, la },
		{ x2, y1, color, ra },
		{ x2, y2, color, ra },
		{ x1, y2, color, la },
	};
	polygon quad = { 4, v };
	wm->polygon_flags = POLYGON_ONE_COLOR;
	draw_polygon(&quad, wm);
	wm->polygon_flags = 0;
}

void draw_vgradient(int x, int y, int xsize, int ysize, uint32_t color, int top_alpha, int bottom_alpha,
	window_manager* wm)
{
	if (!draw_active(wm)) return;
	if (!draw_fb_mode(wm)) {
		const int16_t x1 = (int16_t)x, y1 = (int16_t)y;
		const int16_t x2 = (int16_t)(x + (int64_t)xsize), y2 = (int16_t)(y + (int64_t)ysize);
		const uint8_t ta = (uint8_t)top_alpha, ba = (uint8_t)bottom_alpha;
		polygon_vertex v[4] = {
			{ x1, y1, color, ta },
			{ x2, y1, color, ta },
			{ x2, y2, color, ba },
			{ x1, y2, color, ba },
		};
		polygon quad = { 4, v };
		wm->polygon_flags = POLYGON_ONE_COLOR;
		draw_polygon(&quad, wm);
		wm->polygon_flags = 0;
		return;
	}
	draw_box b;
	if (!draw_clip_box(&b, wm)) return;
	window* win = wm->cur_window;
	int64_t px = (int64_t)x + win->screen_x, py = (int64_t)y + win->screen_y;
	int64_t w = xsize, h = ysize, ta = top_alpha, ba = bottom_alpha;
	// Every division by h below needs a height: also at entry, where a zero
	// height above the window would divide by zero.
	if (w < 1 || h < 1) return;
	const int64_t right = px + w;
	if (px < b.left) {
		w -= b.left - px;
		px = b.left;
	}
	if (py < b.top) {
		// The first visible row keeps the alpha the whole gradient has there.
		ta += (py - b.top) * (ta - ba) / h;
		h -= b.top - py;
		py = b.top;
		if (h < 1) return;
	}
	if (py + h > b.bottom) {
		ba = ta + (-((b.bottom - py) * (ta - ba))) / h;
		h = b.bottom - py;
	}
	w = std::min<int64_t>(right, b.right) - px;
	if (w < 1 || h < 1) return;
	wm->screen_changed++;
	if (wm->cur_transparency != 255) {
		ta = ta * wm->cur_transparency / 256;
		ba = ba * wm->cur_transparency / 256;
	}
	uint32_t* row = wm->screen_buffer + py * wm->screen_xsize + px;
	if (ta >= 255 && ba >= 255) {
		for (int64_t j = 0; j < h; j++, row += wm->screen_xsize) std::fill(row, row + w, color);
		return;
	}
	int64_t v = ta * 32768;   // 17.15
	const int64_t step = (ba - ta) * 32768 / h;
	for (int64_t j = 0; j < h; j++, row += wm->screen_xsize, v += step) {
		int64_t a = v >> 15;
		if (a < 1) continue;
		if (a >= 255) {
			std::fill(row, row + w, color);
			continue;
		}
		for (int64_t i = 0; i < w; i++) row[i] = draw_blend(color, row[i], (uint32_t)a);
	}
}

// Drawing context and the basic primitives: points, lines, outlines, filled
// rectangles and corner marks, plus the copy of an image rectangle to the
// device through a window's visible region.
//
// Arguments are window coordinates; positions are summed in 64 bits and
// saturated back to 32, so far-off coordinates of zoomed editors neither
// overflow nor wrap onto the screen.
#include "wm/draw.h"

#include <algorithm>
#include <cstdlib>

#include "base/clamp.h"
#include "base/omem.h"
#include "wm/gl.h"
#include "wm/image.h"

namespace {

// Stores at opacity 255, blends below it.
inline void put_pixel(uint32_t* p, uint32_t color, uint32_t opacity)
{
	*p = opacity == 255 ? color : draw_blend(color, *p, opacity);
}

void fill_span(uint32_t* p, int32_t n, uint32_t color, uint32_t opacity)
{
	if (opacity == 255) {
		std::fill(p, p + n, color);
		return;
	}
	// The colour's share is the same for every pixel: computed once.
	uint32_t crb = (color & 0xFF00FFu) * opacity;
	uint32_t cg = (color & 0x00FF00u) * opacity;
	uint32_t inv = 256 - opacity;
	for (int32_t i = 0; i < n; i++) {
		uint32_t d = p[i];
		p[i] = (((crb + (d & 0xFF00FFu) * inv) >> 8) & 0xFF00FFu) | (((cg + (d & 0x00FF00u) * inv) >> 8) & 0x00FF00u);
	}
}

// Grows screen_buffer to the screen: n pixels at first, n + n/4 on growth.
bool ensure_screen_buffer(window_manager* wm)
{
	int64_t n = (int64_t)std::max(wm->screen_xsize, 0) * std::max(wm->screen_ysize, 0);
	if (n <= 0) return wm->screen_buffer != nullptr;
	// Far beyond any screen; keeps the byte counts below from overflowing.
	if (n > (int64_t(1) << 40)) return false;
	if (!wm->screen_buffer) {
		wm->screen_buffer = (uint32_t*)omem_znew((size_t)n * 4, "wbd_lock");
		return wm->screen_buffer != nullptr;
	}
	if (omem_get_size(wm->screen_buffer) / 4 >= (uint64_t)n) return true;
	void* grown = omem_resize2(wm->screen_buffer, (size_t)(n + n / 4) * 4);
	if (!grown) return false;   // the old, smaller buffer stays with the window manager
	wm->screen_buffer = (uint32_t*)grown;
	return true;
}

int outcode(int64_t x, int64_t y, int64_t cx1, int64_t cy1, int64_t cx2, int64_t cy2)
{
	int c = 0;
	if (y >= cy2) c |= 1;
	else if (y < cy1) c |= 2;
	if (x < cx1) c |= 4;
	else if (x >= cx2) c |= 8;
	return c;
}

void fb_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, window_manager* wm)
{
	draw_box b;
	if (!draw_clip_box(&b, wm)) return;
	uint32_t* buf = wm->screen_buffer;
	const int64_t stride = wm->screen_xsize;
	const uint32_t op = wm->cur_transparency;
	if (x1 == x2) {
		if (x1 < b.left || x1 >= b.right) return;
		wm->screen_changed++;
		int32_t ya = std::min(y1, y2), yb = std::max(y1, y2);
		ya = std::max(ya, b.top);
		if (ya >= b.bottom || yb < b.top) return;
		yb = std::min(yb, b.bottom - 1);
		for (int32_t y = ya; y <= yb; y++) put_pixel(buf + y * stride + x1, color, op);
		return;
	}
	if (y1 == y2) {
		if (y1 < b.top || y1 >= b.bottom) return;
		wm->screen_changed++;
		int32_t xa = std::min(x1, x2), xb = std::max(x1, x2);
		xa = std::max(xa, b.left);
		if (xa >= b.right || xb < b.left) return;
		xb = std::min(xb, b.right - 1);
		fill_span(buf + y1 * stride + xa, xb - xa + 1, color, op);
		return;
	}
	if (!clip_line(&x1, &y1, &x2, &y2, b.left, b.top, b.right, b.bottom)) return;
	wm->screen_changed++;
	// Both ends now lie on the screen: the lengths fit comfortably.
	int32_t dx = x2 - x1, dy = y2 - y1;
	bool x_major = std::abs(dy) < std::abs(dx);
	int64_t major = x_major ? std::abs(dx) : std::abs(dy);
	int64_t minor = x_major ? std::abs(dy) : std::abs(dx);
	// Slope in 13.19 fixed point, two truncating divisions.
	int64_t step = major ? (minor << 19) / major + (int64_t(1) << 18) / major : 0;
	int32_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
	int32_t x = x1, y = y1;
	int64_t acc = 0;
	for (int64_t i = 0; i <= major; i++) {
		put_pixel(buf + y * stride + x, color, op);
		int64_t before = acc >> 19;
		acc += step;
		bool minor_move = (acc >> 19) != before;
		if (x_major) {
			x += sx;
			if (minor_move) y += sy;
		} else {
			y += sy;
			if (minor_move) x += sx;
		}
	}
}

void fb_frect(int64_t x, int64_t y, int64_t xsize, int64_t ysize, uint32_t color, window_manager* wm)
{
	draw_box b;
	if (!draw_clip_box(&b, wm)) return;
	int64_t x1 = std::max<int64_t>(x, b.left), y1 = std::max<int64_t>(y, b.top);
	int64_t x2 = std::min<int64_t>(x + xsize, b.right), y2 = std::min<int64_t>(y + ysize, b.bottom);
	if (x2 <= x1 || y2 <= y1) return;
	wm->screen_changed++;
	for (int64_t row = y1; row < y2; row++)
		fill_span(wm->screen_buffer + row * wm->screen_xsize + x1, (int32_t)(x2 - x1), color, wm->cur_transparency);
}

} // namespace

int draw_active(window_manager* wm)
{
	return wm && !wm->skip_drawing && wm->cur_transparency != 0 && wm->cur_window;
}

int draw_clip_box(draw_box* box, window_manager* wm)
{
	window* w = wm->cur_window;
	if (!w || !w->reg || !wm->screen_buffer) return 0;
	const region_rect& e = w->reg->extents;
	box->left = std::max(e.x1, 0);
	box->top = std::max(e.y1, 0);
	box->right = std::min(e.x2, wm->screen_xsize);
	box->bottom = std::min(e.y2, wm->screen_ysize);
	return box->left < wm->screen_xsize && box->top < wm->screen_ysize;
}

void wbd_lock(window* win)
{
	if (!win || !win->wm) return;
	window_manager* wm = win->wm;
	bool buffer_ok = !draw_fb_mode(wm) || ensure_screen_buffer(wm);
	wm->cur_window = win;
	wm->skip_drawing = 0;
	// Without a composition buffer of the screen's size nothing may be written.
	if (win->xsize <= 0 || win->ysize <= 0 || !win->visible || !win->reg || win->reg->count <= 0 || !buffer_ok)
		wm->skip_drawing = 1;
	wm->cur_color = 0xFFFFFF;
	wm->cur_text_scale = 256;
	wm->cur_transparency = 255;
}

void wbd_draw(window_manager* wm)
{
	if (!wm || !draw_fb_mode(wm) || wm->skip_drawing || !wm->cur_window || !wm->screen_buffer) return;
	window* w = wm->cur_window;
	// A view of the composition buffer made afresh each time, so it always
	// points at the buffer as it is now, however often that grew.
	image screen = {};
	screen.wm = wm;
	screen.xsize = wm->screen_xsize;
	screen.ysize = wm->screen_ysize;
	screen.pixels = wm->screen_buffer;
	screen.pixel_size = 4;
	screen.color = screen.color2 = 0xFFFFFF;
	screen.opacity = 255;
	screen.flags = IMAGE_RGBA | IMAGE_STATIC_SOURCE;
	device_draw_image_clipped(w, 0, 0, w->xsize, w->ysize, w->screen_x, w->screen_y, &screen, wm);
}

void wbd_unlock(window_manager* wm)
{
	if (!wm) return;
	wm->cur_transparency = 255;
	wm->cur_window = nullptr;
	wm->skip_drawing = 1;
}

int clip_line(int* x1, int* y1, int* x2, int* y2, int cx1, int cy1, int cx2, int cy2)
{
	if (cx2 <= cx1 || cy2 <= cy1) return 0;
	int64_t xa = *x1, ya = *y1, xb = *x2, yb = *y2;
	int c1 = outcode(xa, ya, cx1, cy1, cx2, cy2);
	int c2 = outcode(xb, yb, cx1, cy1, cx2, cy2);
	// Each pass puts one end on a clip edge; a handful always suffices, the
	// bound only guards against a cycle.
	for (int pass = 0; pass < 16; pass++) {
		if (!(c1 | c2)) {
			*x1 = (int)xa;
			*y1 = (int)ya;
			*x2 = (int)xb;
			*y2 = (int)yb;
			return 1;
		}
		if (c1 & c2) return 0;
		bool first = c1 != 0;
		int code = first ? c1 : c2;
		int64_t px = first ? xa : xb, py = first ? ya : yb;   // the end being replaced
		int64_t ox = first ? xb : xa, oy = first ? yb : ya;   // the other end
		int64_t nx = px, ny = py;
		// 64-bit products: coordinates far off screen reach 10^6 and beyond.
		if (code & 3) {
			ny = (code & 1) ? cy2 - 1 : cy1;
			if (oy != py) nx = px + (ox - px) * (ny - py) / (oy - py);
		} else {
			nx = (code & 8) ? cx2 - 1 : cx1;
			if (ox != px) ny = py + (oy - py) * (nx - px) / (ox - px);
		}
		if (first) {
			xa = nx;
			ya = ny;
			c1 = outcode(xa, ya, cx1, cy1, cx2, cy2);
		} else {
			xb = nx;
			yb = ny;
			c2 = outcode(xb, yb, cx1, cy1, cx2, cy2);
		}
	}
	return 0;
}

void draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm)
{
	if (!draw_active(wm)) return;
	window* w = wm->cur_window;
	int32_t sx1 = sat32((int64_t)x1 + w->screen_x), sy1 = sat32((int64_t)y1 + w->screen_y);
	int32_t sx2 = sat32((int64_t)x2 + w->screen_x), sy2 = sat32((int64_t)y2 + w->screen_y);
	if (draw_fb_mode(wm)) {
		fb_line(sx1, sy1, sx2, sy2, color, wm);
		return;
	}
	if (!w->reg) return;
	// A slanted line cut at a rectangle's edge would run from the cut's
	// rounded point and light other pixels than the whole line: it is cut at
	// the screen's edges only, the same in every drawing, and each rectangle
	// shows its pixels of that line (a level or upright line is its pixels).
	bool slanted = sx1 != sx2 && sy1 != sy2 && wm->dev_draw_line == gl_draw_line;
	if (slanted && !clip_line(&sx1, &sy1, &sx2, &sy2, 0, 0, wm->screen_xsize, wm->screen_ysize)) return;
	for (int32_t i = 0; i < w->reg->count; i++) {
		const region_rect& r = w->reg->rects[i];
		int ax = sx1, ay = sy1, bx = sx2, by = sy2;
		if (!clip_line(&ax, &ay, &bx, &by, r.x1, r.y1, r.x2, r.y2)) continue;
		if (!slanted || !gl_draw_line_inside(sx1, sy1, sx2, sy2, r.x1, r.y1, r.x2, r.y2, color, wm))
			wm->dev_draw_line(ax, ay, bx, by, color, wm);
		wm->screen_changed++;
	}
}

void draw_frame(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm)
{
	if (!wm || wm->skip_drawing) return;
	int x2 = sat32((int64_t)x + xsize), y2 = sat32((int64_t)y + ysize);
	draw_line(x, y, x2, y, color, wm);
	draw_line(x2, y, x2, y2, color, wm);
	draw_line(x2, y2, x, y2, color, wm);
	draw_line(x, y2, x, y, color, wm);
}

void draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm)
{
	if (!draw_active(wm)) return;
	window* w = wm->cur_window;
	int64_t sx = (int64_t)x + w->screen_x, sy = (int64_t)y + w->screen_y;
	if (draw_fb_mode(wm)) {
		fb_frect(sx, sy, xsize, ysize, color, wm);
		return;
	}
	if (!w->reg) return;
	for (int32_t i = 0; i < w->reg->count; i++) {
		const region_rect& r = w->reg->rects[i];
		int64_t x1 = std::max<int64_t>(sx, r.x1), y1 = std::max<int64_t>(sy, r.y1);
		int64_t x2 = std::min<int64_t>(sx + xsize, r.x2), y2 = std::min<int64_t>(sy + ysize, r.y2);
		if (x2 <= x1 || y2 <= y1) continue;
		wm->dev_draw_frect((int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1), color, wm);
		wm->screen_changed++;
	}
}

void draw_corners(int x, int y, int xsize, int ysize, int thickness, int length, uint32_t color,
	window_manager* wm)
{
	if (!draw_active(wm)) return;
	const int t = thickness, l = length;
	const int64_t x0 = x, y0 = y, xr = x0 + xsize, yb = y0 + ysize;
	const int64_t parts[8][4] = {
		{ x0 - t, y0, t, l }, { x0 - t, y0 - t, t + l, t },               // top-left
		{ xr, y0, t, l }, { xr - l, y0 - t, t + l, t },                   // top-right
		{ x0 - t, yb - l, t, l }, { x0 - t, yb, t + l, t },               // bottom-left
		{ xr, yb - l, t, l }, { xr - l, yb, t + l, t },                   // bottom-right
	};
	for (const auto& p : parts) draw_frect(sat32(p[0]), sat32(p[1]), sat32(p[2]), sat32(p[3]), color, wm);
}

void draw_points(const int16_t* points, uint32_t color, int count, window_manager* wm)
{
	if (!draw_active(wm) || !points || count <= 0) return;
	window* w = wm->cur_window;
	if (draw_fb_mode(wm)) {
		draw_box b;
		if (!draw_clip_box(&b, wm)) return;
		bool drawn = false;
		for (int i = 0; i < count; i++) {
			int32_t px = points[i * 2] + w->screen_x, py = points[i * 2 + 1] + w->screen_y;
			if (px < b.left || px >= b.right || py < b.top || py >= b.bottom) continue;
			put_pixel(wm->screen_buffer + (int64_t)py * wm->screen_xsize + px, color, wm->cur_transparency);
			drawn = true;
		}
		if (drawn) wm->screen_changed++;
		return;
	}
	if (!w->reg) return;
	size_t need = (size_t)count * 2 * sizeof(int16_t);
	if (!wm->points_buffer || omem_get_size(wm->points_buffer) < need) {
		void* grown = omem_resize(wm->points_buffer, need);
		if (!grown) return;
		wm->points_buffer = grown;
	}
	int16_t* kept = (int16_t*)wm->points_buffer;
	int n = 0;
	for (int i = 0; i < count; i++) {
		int32_t px = points[i * 2] + w->screen_x, py = points[i * 2 + 1] + w->screen_y;
		if (!region_point_inside(w->reg, px, py)) continue;
		kept[n * 2] = (int16_t)px;
		kept[n * 2 + 1] = (int16_t)py;
		n++;
	}
	if (n == 0) return;
	gl_draw_points(kept, color, n, wm);
	wm->screen_changed++;
}

void device_draw_image_clipped(window* win, int x, int y, int xsize, int ysize, int src_x, int src_y,
	image* img, window_manager* wm)
{
	if (!wm || !img || !img->pixels || !win || !win->visible || !win->reg) return;
	int64_t dx = x, dy = y, w = xsize, h = ysize, sx = src_x, sy = src_y;
	// A negative source corner moves the destination by as much.
	if (sx < 0) {
		dx -= sx;
		w += sx;
		sx = 0;
	}
	if (sy < 0) {
		dy -= sy;
		h += sy;
		sy = 0;
	}
	w = std::min<int64_t>(w, img->xsize - sx);
	h = std::min<int64_t>(h, img->ysize - sy);
	if (w < 1 || h < 1) return;
	dx += win->screen_x;
	dy += win->screen_y;
	for (int32_t i = 0; i < win->reg->count; i++) {
		const region_rect& r = win->reg->rects[i];
		int64_t x1 = std::max<int64_t>(dx, r.x1), y1 = std::max<int64_t>(dy, r.y1);
		int64_t x2 = std::min<int64_t>(dx + w, r.x2), y2 = std::min<int64_t>(dy + h, r.y2);
		if (x2 <= x1 || y2 <= y1) continue;
		wm->dev_draw_image((int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1), (int)(sx + x1 - dx), (int)(sy + y1 - dy),
			img, wm);
		wm->screen_changed++;
	}
}

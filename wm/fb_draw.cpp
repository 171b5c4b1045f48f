// Framebuffer device operations: opaque writes of 32-bit pixels straight into
// the device framebuffer, addressed only through fb_offset and the two
// strides. Callers clip (to the screen and the window's visible region); these
// only refuse to write while the screen is unlocked or there is no framebuffer.
#include "wm/draw.h"

#include <cstdlib>
#include <cstring>

#include "wm/image.h"

namespace {

bool fb_ready(const window_manager* wm)
{
	return wm && wm->screen_locked && wm->fb_pixels;
}

inline int64_t fb_index(const window_manager* wm, int64_t x, int64_t y)
{
	return wm->fb_offset + y * wm->fb_ystride + x * wm->fb_xstride;
}

} // namespace

void fb_draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm)
{
	if (!fb_ready(wm)) return;
	uint32_t* fb = wm->fb_pixels;
	fb[fb_index(wm, x1, y1)] = color;
	fb[fb_index(wm, x2, y2)] = color;
	int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1;
	int64_t nx = dx ? std::llabs(dx) + 1 : 0;
	int64_t ny = dy ? std::llabs(dy) + 1 : 0;
	int64_t xstep = dx < 0 ? -(int64_t)wm->fb_xstride : wm->fb_xstride;
	int64_t ystep = dy < 0 ? -(int64_t)wm->fb_ystride : wm->fb_ystride;
	if (nx == 0 && ny == 0) return;   // the single end point is stored
	// Major axis first; the minor one moves when the 13.19 accumulator's
	// integer part changes.
	int64_t n = ny < nx ? nx : ny;
	int64_t slope = ny < nx ? (ny << 19) / nx : (nx << 19) / ny;
	int64_t major_step = ny < nx ? xstep : ystep;
	int64_t minor_step = ny < nx ? ystep : xstep;
	int64_t pos = fb_index(wm, x1, y1);
	int64_t acc = 0;
	for (int64_t i = 0; i < n; i++) {
		fb[pos] = color;
		int64_t before = acc >> 19;
		acc += slope;
		pos += major_step;
		if ((acc >> 19) != before) pos += minor_step;
	}
}

void fb_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm)
{
	if (!fb_ready(wm)) return;
	int64_t row = fb_index(wm, x, y);
	for (int j = 0; j < ysize; j++, row += wm->fb_ystride) {
		int64_t p = row;
		for (int i = 0; i < xsize; i++, p += wm->fb_xstride) wm->fb_pixels[p] = color;
	}
}

void fb_draw_image(int x, int y, int xsize, int ysize, int src_x, int src_y, image* img, window_manager* wm)
{
	// Only 32-bit pixels can be copied: a one-byte image would be read past its end.
	if (!fb_ready(wm) || !img || !img->pixels || img->pixel_size != 4) return;
	const uint32_t* src = (const uint32_t*)img->pixels + (int64_t)src_y * img->xsize + src_x;
	int64_t row = fb_index(wm, x, y);
	for (int j = 0; j < ysize; j++, row += wm->fb_ystride, src += img->xsize) {
		if (wm->fb_xstride == 1) {
			if (xsize > 0) memcpy(wm->fb_pixels + row, src, (size_t)xsize * 4);
			continue;
		}
		int64_t p = row;
		for (int i = 0; i < xsize; i++, p += wm->fb_xstride) wm->fb_pixels[p] = src[i];
	}
}

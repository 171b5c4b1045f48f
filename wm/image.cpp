// Images: the record, its pixels, its texture (GL mode only; the GL device
// makes, fills and deletes it and does nothing while it has no GL) and
// draw_image.
//
// New pixel buffers are always zero-filled, so no image ever shows or uploads
// memory nobody wrote. Sizes are computed in 64 bits and capped; a size below
// 1 or a failed allocation gives an image without pixels.
#include "wm/image.h"

#include <algorithm>
#include <cstring>

#include "base/image.h"
#include "base/omem.h"
#include "wm/draw.h"
#include "wm/gl.h"

namespace {

bool gl_mode(const window_manager* wm)
{
	return wm && !draw_fb_mode(wm);
}

void free_image(image* img)
{
	if (img->texture) gl_texture_delete(img);
	if (!(img->flags & IMAGE_STATIC_SOURCE)) omem_free(img->pixels);
	omem_free(img);
}

// Software draw into screen_buffer, already clipped: w x h destination pixels
// from (dx, dy), source position sx0, sy0 and steps in 1/2048 pixel. Source
// rows and columns are clamped to the image: a view reaching outside it
// repeats the edge instead of reading past the buffer.
void fb_image(const image* img, int64_t dx, int64_t dy, int64_t w, int64_t h, int64_t sx0, int64_t sy0,
	int64_t hstep, int64_t vstep, window_manager* wm)
{
	const bool alpha = (img->flags & IMAGE_ALPHA) != 0;
	const bool wrap = alpha && (img->flags & IMAGE_WRAP_Y);
	const uint32_t op = img->opacity;
	const uint32_t color = img->color;
	const int64_t xmax = img->xsize - 1, ymax = img->ysize - 1;
	int64_t sy = sy0;
	for (int64_t j = 0; j < h; j++, sy += vstep) {
		int64_t row = sy >> 11;
		if (wrap) row &= img->ysize - 1;
		row = std::clamp<int64_t>(row, 0, ymax);
		uint32_t* d = wm->screen_buffer + (dy + j) * wm->screen_xsize + dx;
		int64_t sx = sx0;
		if (alpha) {
			const uint8_t* src = (const uint8_t*)img->pixels + row * img->xsize * img->pixel_size;
			// A 4-byte image used as a mask takes its alpha byte, as the GL path does.
			const int64_t pick = img->pixel_size == 4 ? 3 : 0;
			for (int64_t i = 0; i < w; i++, sx += hstep) {
				uint32_t a = src[std::clamp<int64_t>(sx >> 11, 0, xmax) * img->pixel_size + pick];
				if (op != 255) a = a * op >> 8;
				if (a == 0) continue;
				d[i] = a == 255 ? color : draw_blend(color, d[i], a);
			}
		} else {
			const uint32_t* src = (const uint32_t*)img->pixels + row * img->xsize;
			for (int64_t i = 0; i < w; i++, sx += hstep) {
				uint32_t c = src[std::clamp<int64_t>(sx >> 11, 0, xmax)];
				d[i] = op == 255 ? c : draw_blend(c, d[i], op);
			}
		}
	}
}

} // namespace

int32_t image_texture_side(int32_t n)
{
	int32_t side = 1;
	while (side < n && side < (1 << 30)) side <<= 1;
	return side;
}

image* new_image(int xsize, int ysize, const void* src, int src_xsize, int src_ysize, uint32_t flags,
	window_manager* wm)
{
	image* img = (image*)omem_znew(sizeof(image), "new_image");
	if (!img) return nullptr;
	img->wm = wm;
	img->xsize = xsize;
	img->ysize = ysize;
	img->color = img->color2 = 0xFFFFFF;
	img->opacity = 255;
	img->flags = flags;
	img->pixel_size = (flags & IMAGE_RGBA) ? 4 : 1;
	if (flags & IMAGE_STATIC_SOURCE) {
		img->pixels = (void*)src;
	} else if (xsize >= 1 && ysize >= 1) {
		const int64_t row_bytes = (int64_t)xsize * img->pixel_size;
		const int64_t bytes = row_bytes * ysize;
		if (bytes <= (int64_t)IMAGE_MAX_BYTES) img->pixels = omem_znew((size_t)bytes, "new_image");
		if (img->pixels && src && src_xsize >= 1 && src_ysize >= 1) {
			if (src_xsize == xsize && src_ysize == ysize) {
				memcpy(img->pixels, src, (size_t)bytes);
			} else {
				const int64_t rows = std::min(src_ysize, ysize);
				const int64_t copy = (int64_t)std::min(src_xsize, xsize) * img->pixel_size;
				const int64_t src_row = (int64_t)src_xsize * img->pixel_size;
				for (int64_t r = 0; r < rows; r++)
					memcpy((uint8_t*)img->pixels + r * row_bytes, (const uint8_t*)src + r * src_row, (size_t)copy);
			}
		}
	}
	if (!gl_mode(wm) || !img->pixels || xsize < 1 || ysize < 1) return img;
	if (gl_texture_create(img) == 0) gl_texture_upload(img, 0, 0, xsize, ysize);
	return img;
}

image* resize_image(image* img, int, int xsize, int ysize)
{
	if (!img || !img->pixels || (img->flags & IMAGE_STATIC_SOURCE)) return nullptr;
	image* bigger = new_image(xsize, ysize, img->pixels, img->xsize, img->ysize, img->flags, img->wm);
	// Without new pixels the caller keeps its old image, untouched.
	if (!bigger || !bigger->pixels) {
		if (bigger) free_image(bigger);
		return nullptr;
	}
	free_image(img);
	return bigger;
}

void update_image(image* img)
{
	if (!img || !img->pixels || !gl_mode(img->wm)) return;
	gl_texture_upload(img, 0, 0, img->xsize, img->ysize);
}

void update_image_rect(image* img, int x, int y, int xsize, int ysize)
{
	if (!img || !img->pixels || !gl_mode(img->wm)) return;
	if (xsize == 0) xsize = img->xsize;
	if (ysize == 0) ysize = img->ysize;
	if (ysize > 1) {
		x = 0;
		xsize = img->xsize;
	}
	// Kept inside the pixels: an upload reads them.
	if (x < 0 || y < 0 || x >= img->xsize || y >= img->ysize || xsize < 1 || ysize < 1) return;
	xsize = std::min(xsize, img->xsize - x);
	ysize = std::min(ysize, img->ysize - y);
	gl_texture_upload(img, x, y, xsize, ysize);
}

void remove_image(image* img)
{
	if (img) free_image(img);
}

void draw_image(int x, int y, const image_view* view, window_manager* wm)
{
	if (!view || !view->img || !draw_active(wm)) return;
	if (view->src_xsize <= 0 || view->src_ysize <= 0 || view->dest_xsize <= 0 || view->dest_ysize <= 0) return;
	image* img = view->img;
	img->opacity = wm->cur_transparency;
	if (!img->pixels || img->xsize < 1 || img->ysize < 1) return;
	window* win = wm->cur_window;
	const int64_t dx = (int64_t)x + win->screen_x, dy = (int64_t)y + win->screen_y;
	const int64_t dw = view->dest_xsize, dh = view->dest_ysize;
	if (!draw_fb_mode(wm)) {
		if (!win->reg) return;
		const double sx = view->src_x / 2048.0, sy = view->src_y / 2048.0;
		const double sw = view->src_xsize / 2048.0, sh = view->src_ysize / 2048.0;
		for (int32_t i = 0; i < win->reg->count; i++) {
			const region_rect& r = win->reg->rects[i];
			int64_t x1 = std::max<int64_t>(dx, r.x1), y1 = std::max<int64_t>(dy, r.y1);
			int64_t x2 = std::min<int64_t>(dx + dw, r.x2), y2 = std::min<int64_t>(dy + dh, r.y2);
			if (x2 <= x1 || y2 <= y1) continue;
			// The source shrinks in proportion to what the region cut off.
			gl_draw_texture((int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1), img, wm,
				(float)(sx + sw * (double)(x1 - dx) / (double)dw), (float)(sy + sh * (double)(y1 - dy) / (double)dh),
				(float)(sw * (double)(x2 - x1) / (double)dw), (float)(sh * (double)(y2 - y1) / (double)dh));
			wm->screen_changed++;
		}
		return;
	}
	if (!(img->flags & (IMAGE_ALPHA | IMAGE_RGBA))) return;
	draw_box b;
	if (!draw_clip_box(&b, wm)) return;
	const int64_t hstep = view->src_xsize / dw, vstep = view->src_ysize / dh;
	int64_t px = dx, py = dy, w = dw, h = dh, sx = view->src_x, sy = view->src_y;
	if (px < b.left) {
		sx += (b.left - px) * hstep;
		w -= b.left - px;
		px = b.left;
	}
	if (py < b.top) {
		sy += (b.top - py) * vstep;
		h -= b.top - py;
		py = b.top;
	}
	w = std::min<int64_t>(w, b.right - px);
	h = std::min<int64_t>(h, b.bottom - py);
	if (w < 1 || h < 1) return;
	wm->screen_changed++;
	fb_image(img, px, py, w, h, sx, sy, hstep, vstep, wm);
}

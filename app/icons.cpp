// The button-icon atlas and the light-spot images of the main window.
#include "app/icons.h"

#include "base/image.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "wm/image.h"
#include "wm/wm.h"

#include <algorithm>
#include <cmath>

// Large scroll bars are rounded down to a multiple of 16, and smaller ones snap to a stored size:
// S 100 gives 96, S 79 gives 64, S 40 gives 32, and S 12 gives 0.
int icons_cell_size(int scrollbar_size)
{
	if (scrollbar_size >= 80) return 16 * (scrollbar_size / 16);
	if (scrollbar_size >= 64) return 64;
	if (scrollbar_size >= 32) return 32;
	if (scrollbar_size >= 16) return 16;
	return 0;
}

// Picks the largest stored size not above the cell, so a 96-pixel cell is scaled up from the
// 64-pixel atlas, while 16, 32 and 64 are used as stored.
int icons_source_cell_size(int cell_size)
{
	if (cell_size >= 64) return 64;
	if (cell_size >= 32) return 32;
	if (cell_size >= 16) return 16;
	return 0;
}

void icons_scale_atlas(const uint8_t* src, int src_cell, uint8_t* dst, int dst_cell)
{
	const int64_t src_side = (int64_t)src_cell * ICONS_GRID;
	const int64_t dst_side = (int64_t)dst_cell * ICONS_GRID;
	// Source position of destination pixel d inside its icon, 16.16 fixed
	// point, pixel centres aligned; clamped so an icon never reads its neighbours.
	auto source_pos = [&](int d, int* i0, int* i1, int* frac) {
		// For 64 to 96: d 0 gives 64*65536/192 - 32768 = -10923, which is clamped to 0. d 95 lands
		// past 63.0 and is clamped to 63 with frac 0, so edge pixels copy the icon's own edge.
		int64_t p = ((2 * (int64_t)d + 1) * src_cell * 65536) / (2 * (int64_t)dst_cell) - 32768;
		p = std::clamp<int64_t>(p, 0, (int64_t)(src_cell - 1) << 16);
		*i0 = (int)(p >> 16);
		*i1 = std::min(*i0 + 1, src_cell - 1);
		*frac = (int)(p & 0xFFFF);
	};
	for (int row = 0; row < ICONS_GRID; row++)
		for (int col = 0; col < ICONS_GRID; col++) {
			// Each grid row spans src_cell lines of src_side bytes, so icon (row, col) starts
			// row*src_cell lines down and col*src_cell bytes in.
			const uint8_t* s = src + (int64_t)row * src_cell * src_side + (int64_t)col * src_cell;
			uint8_t* o = dst + (int64_t)row * dst_cell * dst_side + (int64_t)col * dst_cell;
			for (int y = 0; y < dst_cell; y++) {
				int y0, y1, fy;
				source_pos(y, &y0, &y1, &fy);
				for (int x = 0; x < dst_cell; x++) {
					int x0, x1, fx;
					source_pos(x, &x0, &x1, &fx);
					int64_t top = s[y0 * src_side + x0] * (int64_t)(65536 - fx) + s[y0 * src_side + x1] * (int64_t)fx;
					int64_t bottom = s[y1 * src_side + x0] * (int64_t)(65536 - fx) + s[y1 * src_side + x1] * (int64_t)fx;
					// Both weights are 16.16, so the sum carries 32 fraction bits; adding 1 << 31
					// rounds to nearest before the shift.
					int64_t v = (top * (65536 - fy) + bottom * fy + ((int64_t)1 << 31)) >> 32;
					o[y * dst_side + x] = (uint8_t)std::min<int64_t>(v, 255);
				}
			}
		}
}

// Decodes the compiled-in atlas of src_cell icons; omem pixels or null.
static uint8_t* load_atlas_png(int src_cell)
{
	// A src_cell of 0 never gets here, since icons_make_atlas returns first when the cell is 0.
	const uint8_t* png = src_cell == 64 ? icons_png_512 : src_cell == 32 ? icons_png_256 : icons_png_128;
	size_t size = src_cell == 64 ? icons_png_512_size : src_cell == 32 ? icons_png_256_size : icons_png_128_size;
	int f = ofs_open_in_memory((void*)png, size);
	if (f == 0) return nullptr;
	image_desc desc = { nullptr, IMAGE_FORMAT_BYTE, 0, 0 };
	int rv = ofs_load_png(nullptr, f, &desc);
	ofs_close(f);
	if (rv != 0) return nullptr;
	// The scaler indexes by src_cell * ICONS_GRID, so a PNG of any other size is rejected rather
	// than read out of range.
	if (desc.width != src_cell * ICONS_GRID || desc.height != src_cell * ICONS_GRID) {
		omem_free(desc.pixels);
		return nullptr;
	}
	return (uint8_t*)desc.pixels;
}

image* icons_make_atlas(window_manager* wm, int32_t* cell_size)
{
	*cell_size = 0;
	int cell = icons_cell_size(wm->scrollbar_size);
	int src_cell = icons_source_cell_size(cell);
	if (cell == 0) return nullptr;
	uint8_t* src = load_atlas_png(src_cell);
	if (!src) return nullptr;
	uint8_t* pixels = src;
	// When the cell matches a stored size the decoded pixels are used as they are; otherwise the
	// source is freed whether or not the scaled buffer was allocated.
	if (cell != src_cell) {
		size_t side = (size_t)cell * ICONS_GRID;
		pixels = (uint8_t*)omem_new(side * side, "icons_make_atlas");
		if (pixels) icons_scale_atlas(src, src_cell, pixels, cell);
		omem_free(src);
		if (!pixels) return nullptr;
	}
	int side = cell * ICONS_GRID;
	image* img = new_image(side, side, pixels, side, side, IMAGE_ALPHA, wm);
	// The pixel buffer is freed on every path after new_image, including when no image was made.
	omem_free(pixels);
	if (!img) return nullptr;
	img->color = wm->color3;
	*cell_size = cell;
	return img;
}

// Row-major in the 8-wide grid: icon 10 with 32-pixel cells sits at x 64, y 32.
void icons_get_position(int n, int cell_size, int* x, int* y)
{
	*x = (n % ICONS_GRID) * cell_size;
	*y = (n / ICONS_GRID) * cell_size;
}

void icons_set_next_button(int n, image* atlas, int cell_size, window_manager* wm)
{
	int x, y;
	icons_get_position(n, cell_size, &x, &y);
	// Source rectangle in 1/2048 pixel: icon 10 at cell 32 starts at x 131072, y 65536, spans
	// 65536 each way, and is shown at 32 x 32.
	image_view v = { atlas, x * 2048, y * 2048, cell_size * 2048, cell_size * 2048, cell_size, cell_size };
	wm->widgets.next_button_image = v;
	wm->widgets.next_button_pressed_image = v;
}

void light_spot_pixels(int which, uint8_t* pixels)
{
	// Half-sine profile over 64 samples, 0..255.
	int s[LIGHT_SPOT_SIZE];
	// Samples sit at pixel centres, so the profile is symmetric: s[0] and s[63] are both 6, and
	// the middle ones are 255.
	for (int i = 0; i < LIGHT_SPOT_SIZE; i++)
		s[i] = std::min(255, (int)(256 * std::sin(M_PI * (4 * i + 2) / 256)));
	for (int y = 0; y < LIGHT_SPOT_SIZE; y++)
		for (int x = 0; x < LIGHT_SPOT_SIZE; x++) {
			// The product of two 0..255 values shifted right by 8 stays in 0..254 and peaks at the
			// centre.
			int v = (s[x] * s[y]) >> 8;
			int out = v;
			if (which == 2) {
				// Spot 2 turns the hill into a ring. At v 128, u is 128, w is 128 and out is 255.
				// At the centre, v 254 gives u 3, w 0 and out 0, and the edges also give 0.
				int u = (v * (256 - v)) >> 7;
				int w = (u * u) >> 7;
				out = std::min(255, (w * w) >> 6);
			}
			pixels[y * LIGHT_SPOT_SIZE + x] = (uint8_t)out;
		}
}

image* light_spot_make(int which, window_manager* wm)
{
	uint8_t pixels[LIGHT_SPOT_SIZE * LIGHT_SPOT_SIZE];
	light_spot_pixels(which, pixels);
	image* img = new_image(LIGHT_SPOT_SIZE, LIGHT_SPOT_SIZE, pixels, LIGHT_SPOT_SIZE, LIGHT_SPOT_SIZE,
		IMAGE_ALPHA | IMAGE_INTERP | IMAGE_CLAMP_X | IMAGE_CLAMP_Y, wm);
	if (img) img->color = wm->color3;
	return img;
}

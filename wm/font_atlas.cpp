// Glyph atlases of the built-in fonts: one alpha image per font holding its
// 256 glyphs in 16 x 16 cells, drawn from by the GL text routines (software
// text reads the bitmaps directly). The window manager makes each atlas when
// GL first draws in its font: a program without a window (a command-line
// render) never pays for them.
//
// Plain atlas: cells of 9 x (h + 1) pixels, glyph pixels 1:1, nearest
// filtering. Upscaled atlas (font zoom of 2.0 and more): every glyph pixel
// becomes an s x s block, and empty blocks between set ones get corner
// triangles, so that large text drawn with linear filtering stays smooth.
// Each upscaled cell keeps a one-pixel margin of the smoothed surroundings and
// one empty column and row as a gap, so neighbouring glyphs never bleed into
// each other under filtering.
#include "wm/text.h"

#include <algorithm>
#include <cstring>

#include "base/omem.h"
#include "wm/image.h"

namespace {

constexpr int MAX_TEXTURE_SIDE = 1024;
constexpr int MAX_FONT_HEIGHT = 32;   // far above the built-in 12; keeps buffers small
constexpr uint8_t PIXEL_SET = 0xFF;
constexpr uint8_t PIXEL_EXCEPTION = 0x80;   // drawn, but smooths no neighbour

// Pattern block bits: corner triangles of an empty cell.
constexpr int TRI_TOP_LEFT = 1;
constexpr int TRI_TOP_RIGHT = 2;
constexpr int TRI_BOTTOM_LEFT = 4;
constexpr int TRI_BOTTOM_RIGHT = 8;
constexpr int BLOCK_FULL = 15;

bool glyph_bit(const uint8_t* data, int glyph, int x, int y)
{
	const int h = data[0];
	return (data[FONT_DATA_GLYPHS + glyph * h + y] << x) & 0x80;
}

// 16 blocks of s x s bytes; triangles exclude their diagonal.
uint8_t* make_patterns(int s)
{
	uint8_t* p = (uint8_t*)omem_znew((size_t)16 * s * s, "create_font_images");
	if (!p) return nullptr;
	for (int i = 1; i < 16; i++) {
		uint8_t* block = p + i * s * s;
		for (int y = 0; y < s; y++)
			for (int x = 0; x < s; x++) {
				bool on = i == BLOCK_FULL;
				if ((i & TRI_TOP_LEFT) && x + y < s - 1) on = true;
				if ((i & TRI_TOP_RIGHT) && x > y) on = true;
				if ((i & TRI_BOTTOM_LEFT) && x < y) on = true;
				if ((i & TRI_BOTTOM_RIGHT) && x + y > s - 1) on = true;
				if (on) block[y * s + x] = 255;
			}
	}
	return p;
}

// The glyph in a grid of 12 x (h + 4) cells with a two-cell empty border,
// exceptions marked, and the border cells of glyphs that continue into a
// neighbour (the tiling hatch, the two-cell pictures) filled in.
void fill_grid(uint8_t* grid, const uint8_t* data, const uint8_t* exceptions, int g)
{
	const int h = data[0];
	const int gw = 12;
	auto cell = [&](int x, int y) -> uint8_t& { return grid[(y + 2) * gw + x + 2]; };
	memset(grid, 0, (size_t)gw * (h + 4));
	for (int y = 0; y < h; y++)
		for (int x = 0; x < 8; x++)
			if (glyph_bit(data, g, x, y)) cell(x, y) = PIXEL_SET;
	for (const uint8_t* e = exceptions; e && e[0]; e += 2) {
		if (e[0] != g) continue;
		int x = e[1] >> 4, y = e[1] & 15;
		if (x < 8 && y < h && cell(x, y)) cell(x, y) = PIXEL_EXCEPTION;
	}
	if (g == 0x10) {
		for (int x = 0; x < 8; x++) {
			cell(x, -1) = cell(x, h - 1);
			cell(x, h) = cell(x, 0);
		}
		for (int y = 0; y < h; y++) {
			cell(-1, y) = cell(7, y);
			cell(8, y) = cell(0, y);
		}
	}
	if (g == 0x17 || g == 0x19)
		for (int y = 0; y < h; y++) cell(8, y) = glyph_bit(data, g + 1, 0, y) ? PIXEL_SET : 0;
	if (g == 0x18 || g == 0x1A)
		for (int y = 0; y < h; y++) cell(-1, y) = glyph_bit(data, g - 1, 7, y) ? PIXEL_SET : 0;
}

// Pattern number of grid cell (x, y); only fully set neighbours smooth.
int cell_pattern(const uint8_t* grid, int gw, int x, int y)
{
	if (grid[y * gw + x]) return BLOCK_FULL;
	auto set = [&](int dx, int dy) { return grid[(y + dy) * gw + x + dx] == PIXEL_SET; };
	const bool l = set(-1, 0), r = set(1, 0), u = set(0, -1), d = set(0, 1);
	int bits = 0;
	// A checkerboard diagonal through the cell keeps the crossing triangles off.
	if (!(set(1, -1) && set(-1, 1))) {
		if (l && u) bits |= TRI_TOP_LEFT;
		if (d && r) bits |= TRI_BOTTOM_RIGHT;
	}
	if (!(set(1, 1) && set(-1, -1))) {
		if (r && u) bits |= TRI_TOP_RIGHT;
		if (d && l) bits |= TRI_BOTTOM_LEFT;
	}
	return bits;
}

image* plain_atlas(wm_font* f, window_manager* wm)
{
	const int h = f->height;
	f->origin_x = f->origin_y = 0;
	f->step_x = 9;
	f->step_y = (uint16_t)(h + 1);
	for (int g = 0; g < 256; g++) f->glyph_xsize[g] = f->advance[g];
	f->glyph_ysize = (uint16_t)h;
	const int xsize = 256, ysize = image_texture_side(16 * (h + 1));
	uint8_t* buf = (uint8_t*)omem_znew((size_t)xsize * ysize, "create_font_images");
	if (!buf) return nullptr;
	for (int g = 0; g < 256; g++) {
		const int cx = (g & 15) * f->step_x, cy = (g >> 4) * f->step_y;
		for (int y = 0; y < h; y++)
			for (int x = 0; x < 8; x++)
				if (glyph_bit(f->data, g, x, y)) buf[(cy + y) * xsize + cx + x] = 255;
	}
	image* img = new_image(xsize, ysize, buf, xsize, ysize, IMAGE_ALPHA, wm);
	omem_free(buf);
	return img;
}

image* upscaled_atlas(wm_font* f, const uint8_t* exceptions, int s, const uint8_t* patterns, window_manager* wm)
{
	const int h = f->height;
	const int step_x = 8 * s + 3, step_y = h * s + 3;
	f->origin_x = f->origin_y = 1;
	f->step_x = (uint16_t)step_x;
	f->step_y = (uint16_t)step_y;
	for (int g = 0; g < 256; g++) f->glyph_xsize[g] = (uint16_t)(f->advance[g] * s);
	f->glyph_ysize = (uint16_t)(h * s);
	const int xsize = image_texture_side(16 * step_x), ysize = image_texture_side(16 * step_y);
	const int gw = 12;                            // grid: glyph and a two-cell border
	const int sw = 10 * s, sh = (h + 2) * s;      // smoothed glyph and a one-cell ring
	uint8_t* buf = (uint8_t*)omem_znew((size_t)xsize * ysize, "create_font_images");
	uint8_t* grid = (uint8_t*)omem_znew((size_t)gw * (h + 4), "create_font_images");
	uint8_t* smooth = (uint8_t*)omem_znew((size_t)sw * sh, "create_font_images");
	image* img = nullptr;
	if (buf && grid && smooth) {
		for (int g = 0; g < 256; g++) {
			fill_grid(grid, f->data, exceptions, g);
			for (int cy = 1; cy <= h + 2; cy++)
				for (int cx = 1; cx <= 10; cx++) {
					const uint8_t* block = patterns + cell_pattern(grid, gw, cx, cy) * s * s;
					uint8_t* dst = smooth + (cy - 1) * s * sw + (cx - 1) * s;
					for (int y = 0; y < s; y++) memcpy(dst + y * sw, block + y * s, (size_t)s);
				}
			// The upscaled glyph with one pixel of the smoothed ring around it.
			const int ax = (g & 15) * step_x, ay = (g >> 4) * step_y;
			for (int y = 0; y < h * s + 2; y++)
				memcpy(buf + (ay + y) * xsize + ax, smooth + (s - 1 + y) * sw + s - 1, (size_t)(8 * s + 2));
		}
		img = new_image(xsize, ysize, buf, xsize, ysize, IMAGE_ALPHA | IMAGE_INTERP, wm);
	}
	omem_free(buf);
	omem_free(grid);
	omem_free(smooth);
	return img;
}

int64_t next_pow2(int64_t n)
{
	int64_t side = 1;
	while (side < n) side <<= 1;
	return side;
}

} // namespace

int font_upscale_factor(int font_zoom, int max_height, uint32_t wm_flags)
{
	if (font_zoom <= 256) return 1;
	int64_t s = font_zoom / 256;
	// A fractional zoom that makes the tallest font taller rounds up.
	if (font_zoom % 256 && s * max_height != (int64_t)font_zoom * max_height / 256) s++;
	// Beyond this no texture side fits the limit anyway.
	s = std::min<int64_t>(s, MAX_TEXTURE_SIDE);
	while (s >= 2) {
		if (next_pow2(16 * (8 * s + 3)) <= MAX_TEXTURE_SIDE && next_pow2(16 * (max_height * s + 3)) <= MAX_TEXTURE_SIDE)
			break;
		s--;
	}
	if (s < 2 || (wm_flags & WM_FLAG_NO_FONT_UPSCALE)) return 1;
	return (int)s;
}

namespace {
// The font records from `fonts`, their images removed; with `atlases` each font
// also gets its atlas at once.
void set_fonts(const font_table_entry* fonts, bool atlases, window_manager* wm)
{
	int max_height = 1;
	for (int i = 0; i < WM_FONTS; i++)
		if (fonts[i].data) max_height = std::max<int>(max_height, fonts[i].data[0]);
	const int s = font_upscale_factor(wm->font_zoom, std::min(max_height, MAX_FONT_HEIGHT), wm->flags);
	uint8_t* patterns = atlases && s > 1 ? make_patterns(s) : nullptr;
	for (int i = 0; i < WM_FONTS; i++) {
		wm_font* f = &wm->fonts[i];
		remove_image(wm->font_images[i]);
		wm->font_images[i] = f->img = nullptr;
		const uint8_t* data = fonts[i].data;
		// A font that does not fit the layout gets no glyphs: nothing is drawn in it.
		if (!data || data[0] < 1 || data[0] > MAX_FONT_HEIGHT) {
			*f = {};
			continue;
		}
		f->data = data;
		f->height = data[0];
		memcpy(f->advance, data + FONT_DATA_WIDTHS, sizeof(f->advance));
		for (uint8_t& a : f->advance) a = std::min<uint8_t>(a, 8);
		if (!atlases) continue;
		if (s > 1 && patterns) f->img = upscaled_atlas(f, fonts[i].exceptions, s, patterns, wm);
		else f->img = plain_atlas(f, wm);
		wm->font_images[i] = f->img;
	}
	omem_free(patterns);
}
}

void create_font_images(const font_table_entry* fonts, window_manager* wm)
{
	set_fonts(fonts, true, wm);
}

void create_font_images(window_manager* wm)
{
	create_font_images(font_table, wm);
}

void prepare_fonts(window_manager* wm)
{
	set_fonts(font_table, false, wm);
}

image* font_atlas(int font, window_manager* wm)
{
	if ((unsigned)font >= WM_FONTS) return nullptr;
	wm_font* f = &wm->fonts[font];
	if (f->img || !f->data) return f->img;
	int max_height = 1;
	for (const wm_font& o : wm->fonts)
		if (o.data) max_height = std::max<int>(max_height, o.height);
	const int s = font_upscale_factor(wm->font_zoom, std::min(max_height, MAX_FONT_HEIGHT), wm->flags);
	// The smoothing exceptions belong to the built-in font the record came from.
	const uint8_t* exceptions = nullptr;
	for (const font_table_entry& e : font_table)
		if (e.data == f->data) exceptions = e.exceptions;
	if (s > 1) {
		uint8_t* patterns = make_patterns(s);
		if (patterns) f->img = upscaled_atlas(f, exceptions, s, patterns, wm);
		omem_free(patterns);
	} else {
		f->img = plain_atlas(f, wm);
	}
	wm->font_images[font] = f->img;
	return f->img;
}

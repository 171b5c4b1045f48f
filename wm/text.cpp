// Text drawing: characters, strings, vertical strings, word-wrapped paragraphs,
// strings cut at a byte count or a width, and the arrow marks of value
// controls, in the current window's font.
//
// GL mode draws each glyph as one textured quad per visible rectangle from the
// font's atlas. Framebuffer mode reads the bitmap rows straight into the
// composition buffer, scaled nearest-neighbour; it tests only the screen
// bounds (a glyph that would cross the right edge is skipped whole), not the
// visible region: wbd_draw copies through the region anyway.
//
// Pen positions are summed in 64 bits and saturated when handed on, so long
// texts far off the window neither overflow nor wrap back into view.
#include "wm/text.h"

#include <algorithm>

#include "base/clamp.h"
#include "base/ostring.h"
#include "wm/draw.h"
#include "wm/gl.h"
#include "wm/image.h"

namespace {

constexpr int WORD_MAX = 128;   // code points of one word in wrapped text

const wm_font* font_of(int font, window_manager* wm)
{
	return &wm->fonts[(unsigned)font < WM_FONTS ? font : 0];
}

// Glyph box at effective scale e (65536 = 1:1).
struct glyph_box
{
	int64_t e;
	int64_t w;
	int64_t h;
};

glyph_box box_of(const wm_font* f, int glyph, window_manager* wm)
{
	const int64_t e = (int64_t)wm->cur_text_scale * wm->font_zoom;
	// e reaches 2^62 at absurd scales: the products need more than 64 bits.
	return { e, (int64_t)((__int128)e * f->advance[glyph] / 65536), (int64_t)((__int128)e * f->height / 65536) };
}

// Source pixels per destination pixel, in 1/32768 (1:1 is 32768): the source
// extent over the box's. The box is the scaled extent truncated, so a step
// taken from the exact scale would never reach the last source column or row
// at most zooms between whole factors; that column is the empty one right of
// a proportional letter, and without it neighbouring letters touch.
int64_t source_step(int64_t source, int64_t box)
{
	return box > 0 ? source * 32768 / box : 0;
}

inline void put(uint32_t* p, uint32_t color, uint32_t opacity)
{
	*p = opacity == 255 ? color : draw_blend(color, *p, opacity);
}

// Source bit of glyph row byte `row` at scaled column position pos_15 (1/32768).
inline bool source_bit(uint8_t row, int64_t pos_15)
{
	const int64_t k = pos_15 >> 15;
	return k < 8 && ((row << k) & 0x80);
}

const uint8_t* glyph_rows(const wm_font* f, int glyph)
{
	return f->data ? f->data + FONT_DATA_GLYPHS + glyph * f->height : nullptr;
}

void fb_char(const wm_font* f, int glyph, int64_t sx, int64_t sy, const glyph_box& b, window_manager* wm)
{
	const uint8_t* rows = glyph_rows(f, glyph);
	if (!rows || !wm->screen_buffer) return;
	wm->screen_changed++;
	const int64_t step_x = source_step(f->advance[glyph], b.w), step_y = source_step(f->height, b.h);
	const int64_t rows_shown = std::min<int64_t>(b.h, wm->screen_ysize - sy);   // cut at the screen bottom
	const uint32_t color = wm->cur_color, op = wm->cur_transparency;
	for (int64_t i = 0; i < rows_shown; i++) {
		const int64_t r = std::min<int64_t>((i * step_y) >> 15, f->height - 1);
		const uint8_t row = rows[r];
		if (!row) continue;
		uint32_t* d = wm->screen_buffer + (sy + i) * wm->screen_xsize + sx;
		for (int64_t j = 0; j < b.w; j++)
			if (source_bit(row, j * step_x)) put(d + j, color, op);
	}
}

// Turned a quarter turn clockwise: screen column c shows scaled glyph row
// h - 1 - c (the bottom row at the left), screen row j scaled column j.
void fb_char_vertical(const wm_font* f, int glyph, int64_t sx, int64_t sy, const glyph_box& b, window_manager* wm)
{
	const uint8_t* rows = glyph_rows(f, glyph);
	if (!rows || !wm->screen_buffer) return;
	wm->screen_changed++;
	const int64_t step_x = source_step(f->advance[glyph], b.w), step_y = source_step(f->height, b.h);
	const uint32_t color = wm->cur_color, op = wm->cur_transparency;
	for (int64_t c = 0; c < b.h; c++) {
		const int64_t r = std::min<int64_t>(((b.h - 1 - c) * step_y) >> 15, f->height - 1);
		const uint8_t row = rows[r];
		if (!row) continue;
		uint32_t* d = wm->screen_buffer + sy * wm->screen_xsize + sx + c;
		for (int64_t j = 0; j < b.w; j++)
			if (source_bit(row, j * step_x)) put(d + j * wm->screen_xsize, color, op);
	}
}

// One textured quad per visible rectangle; the atlas part shrinks in
// proportion to what the rectangle cuts off the box.
void gl_char(int font, const wm_font* f, int glyph, int64_t bx, int64_t by, const glyph_box& b, bool vertical,
	window_manager* wm)
{
	image* img = f->img ? f->img : font_atlas(font, wm);
	window* win = wm->cur_window;
	if (!img || !win->reg) return;
	img->color = wm->cur_color;
	img->opacity = wm->cur_transparency;
	const double src_x = (glyph & 15) * f->step_x + f->origin_x;
	const double src_y = (glyph >> 4) * f->step_y + f->origin_y;
	const double aw = f->glyph_xsize[glyph], ah = f->glyph_ysize;
	const int64_t bw = vertical ? b.h : b.w, bh = vertical ? b.w : b.h;
	for (int32_t i = 0; i < win->reg->count; i++) {
		const region_rect& r = win->reg->rects[i];
		const int64_t x1 = std::max<int64_t>(bx, r.x1), y1 = std::max<int64_t>(by, r.y1);
		const int64_t x2 = std::min<int64_t>(bx + bw, r.x2), y2 = std::min<int64_t>(by + bh, r.y2);
		if (x2 <= x1 || y2 <= y1) continue;
		// Fractions of the box cut off at the left and top, and kept.
		const double fx = (double)(x1 - bx) / (double)bw, fw = (double)(x2 - x1) / (double)bw;
		const double fy = (double)(y1 - by) / (double)bh, fh = (double)(y2 - y1) / (double)bh;
		if (!vertical) {
			gl_draw_texture((int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1), img, wm, (float)(src_x + fx * aw),
				(float)(src_y + fy * ah), (float)(fw * aw), (float)(fh * ah));
		} else {
			// Screen x runs up the glyph (its bottom row at the left), screen y along it.
			gl_draw_texture_rotated((int)x1, (int)y1, (int)(x2 - x1), (int)(y2 - y1), img, wm,
				(float)(src_x + fy * aw), (float)(src_y + (1.0 - fx - fw) * ah), (float)(fh * aw), (float)(fw * ah));
		}
		wm->screen_changed++;
	}
}

int draw_glyph(uint32_t code_point, int x, int y, bool vertical, window_manager* wm)
{
	window* win = wm->cur_window;
	if (!win || code_point == '\n') return 0;
	const int font = (unsigned)win->font < WM_FONTS ? win->font : 0;
	const wm_font* f = &wm->fonts[font];
	const int glyph = font_glyph(code_point);
	const glyph_box b = box_of(f, glyph, wm);
	const int result = sat32(b.w);
	if (code_point == ' ' || wm->skip_drawing || wm->cur_transparency == 0) return result;
	// A scale this small would divide by zero in the source step.
	if (b.e / 256 == 0 || b.w < 1 || b.h < 1) return result;
	const int64_t sx = (int64_t)win->screen_x + x, sy = (int64_t)win->screen_y + y;
	if (!draw_fb_mode(wm)) {
		gl_char(font, f, glyph, sx, sy, b, vertical, wm);
		return result;
	}
	if (sx < 0 || sy < 0) return result;
	if (!vertical) {
		if (sx + b.w > wm->screen_xsize || x >= win->xsize || sy >= wm->screen_ysize) return result;
		fb_char(f, glyph, sx, sy, b, wm);
	} else {
		if (sx + b.h > wm->screen_xsize || sy + b.w > wm->screen_ysize || y >= win->ysize) return result;
		fb_char_vertical(f, glyph, sx, sy, b, wm);
	}
	return result;
}

// The tests every string routine makes before drawing.
bool string_drawable(const char* text, int x, int y, window_manager* wm)
{
	window* win = wm->cur_window;
	return text && win && wm->cur_transparency != 0 && !wm->skip_drawing && y < win->ysize && x < win->xsize;
}

int pen_advance(uint32_t code_point, const wm_font* f, window_manager* wm, int32_t scale)
{
	return text_pen_advance(f, font_glyph(code_point), scale, wm);
}

int pen_advance(uint32_t code_point, const wm_font* f, window_manager* wm)
{
	return pen_advance(code_point, f, wm, wm->cur_text_scale);
}

} // namespace

int draw_char(uint32_t code_point, int x, int y, window_manager* wm)
{
	return draw_glyph(code_point, x, y, false, wm);
}

int draw_char_vertical(uint32_t code_point, int x, int y, window_manager* wm)
{
	return draw_glyph(code_point, x, y, true, wm);
}

void draw_string(const char* text, int x, int y, window_manager* wm)
{
	if (string_drawable(text, x, y, wm)) draw_string_nocheck(text, x, y, wm);
}

void draw_string_nocheck(const char* text, int x, int y, window_manager* wm)
{
	if (!text || !wm->cur_window) return;
	const wm_font* f = font_of(wm->cur_window->font, wm);
	const int64_t line = text_line_height(f, wm->cur_text_scale, wm);
	int64_t px = x, py = y;
	uint32_t c = 0;
	for (int n; (n = utf8_decode_char(text, &c)) > 0; text += n) {
		if (c == '\n') {
			px = x;
			py += line;
			continue;
		}
		draw_char(c, sat32(px), sat32(py), wm);
		px += pen_advance(c, f, wm);
	}
}

void draw_string_vertical(const char* text, int x, int y, window_manager* wm)
{
	if (!string_drawable(text, x, y, wm)) return;
	const wm_font* f = font_of(wm->cur_window->font, wm);
	const int64_t line = text_line_height(f, wm->cur_text_scale, wm);
	int64_t px = x, py = y;
	uint32_t c = 0;
	for (int n; (n = utf8_decode_char(text, &c)) > 0; text += n) {
		if (c == '\n') {
			px -= line;
			py = y;
			continue;
		}
		draw_char_vertical(c, sat32(px), sat32(py), wm);
		py += pen_advance(c, f, wm);
	}
}

void draw_string_limited(const char* text, int x, int y, int limit, window_manager* wm)
{
	if (!string_drawable(text, x, y, wm)) return;
	const wm_font* f = font_of(wm->cur_window->font, wm);
	const int64_t line = text_line_height(f, wm->cur_text_scale, wm);
	if (y < -line) return;
	const int64_t right = (int64_t)x - limit;   // limit < 0: the pen may reach x + |limit|
	int64_t px = x, py = y, count = 0;
	uint32_t c = 0;
	for (int n; (limit < 0 || count < limit) && (n = utf8_decode_char(text, &c)) > 0; text += n) {
		if (c == '\n') {
			px = x;
			py += line;
			count++;
			continue;
		}
		const int a = pen_advance(c, f, wm);
		if (limit < 0 && px + a > right) break;
		draw_char(c, sat32(px), sat32(py), wm);
		count += n;
		px += a;
	}
}

void draw_string_wrap(const char* text, int x, int y, int width, int* out_xsize, int* out_ysize,
	uint8_t measure_only, window_manager* wm)
{
	window* win = wm->cur_window;
	if (!out_xsize && !out_ysize && !string_drawable(text, x, y, wm)) return;
	if (!text) {
		if (out_xsize) *out_xsize = 0;
		if (out_ysize) *out_ysize = 0;
		return;
	}
	// Measuring may happen outside a drawing context: then in the default font
	// at 1.0, not at whatever scale the last window drawn left behind.
	const wm_font* f = font_of(win ? win->font : wm->default_font, wm);
	const int32_t scale = win ? wm->cur_text_scale : 256;
	const int64_t line = text_line_height(f, scale, wm);
	const int64_t right = (int64_t)x + width;
	int64_t pen = x, top = y, widest = x;
	auto place = [&](uint32_t c, int a) {
		if (!measure_only && c != 0 && c != '\n') draw_char(c, sat32(pen), sat32(top), wm);
		pen += a;
		widest = std::max(widest, pen);
	};
	uint32_t word[WORD_MAX];
	int advance[WORD_MAX];
	for (;;) {
		// A word runs up to and including its first code point <= "0".
		int count = 0;
		int64_t word_width = 0;
		while (count < WORD_MAX) {
			uint32_t c = 0;
			text += utf8_decode_char(text, &c);
			// The terminator's glyph 0 is blank in every font but takes its advance.
			const int a = c == '\n' ? 1 : pen_advance(c, f, wm, scale);
			word[count] = c;
			advance[count++] = a;
			word_width += a;
			if (c <= 0x30) break;
		}
		if (pen + word_width <= right) {
			for (int i = 0; i < count; i++) place(word[i], advance[i]);
		} else if (word_width <= width) {
			top += line;
			pen = x;
			if (count != 1 || word[0] != ' ')
				for (int i = 0; i < count; i++) place(word[i], advance[i]);
		} else {
			// Wider than a whole line: broken between characters, from the current pen on.
			for (int i = 0; i < count; i++) {
				if (pen + advance[i] > right) {
					pen = x;
					top += line;
				}
				place(word[i], advance[i]);
			}
		}
		const uint32_t last = word[count - 1];
		if (last == '\n') {
			pen = x;
			top += line;
		} else if (last == 0) {
			break;
		}
	}
	if (out_xsize) *out_xsize = sat32(widest - x);
	if (out_ysize) *out_ysize = sat32(top - y + line);
}

namespace {

struct arrow_metrics
{
	int64_t h;         // line height, at least 1
	int64_t h8;        // h / 8; 0 when the line is below one pixel
	int64_t w;         // width of "#"
	bool tiny;         // line height below one pixel
};

// Line height and "#" width of the monospace font in whole pixels, truncated
// from their 1/256-pixel values.
arrow_metrics arrows_in(const wm_font* f, window_manager* wm)
{
	const int64_t h = (int64_t)wm->cur_text_scale * ((int64_t)wm->font_zoom * f->height / 256) >> 8;
	const int64_t w = (int64_t)wm->cur_text_scale * ((int64_t)wm->font_zoom * f->advance['#'] / 256) >> 8;
	if (h < 1) return { 1, 0, w, true };
	return { h, h / 8, w, false };
}

// Draws one arrow glyph in the monospace font when its position passes the
// string tests.
void draw_arrow(char glyph, int64_t x, int64_t y, window_manager* wm)
{
	const char text[2] = { glyph, 0 };
	if (string_drawable(text, sat32(x), sat32(y), wm)) draw_string_nocheck(text, sat32(x), sat32(y), wm);
}

// Runs body in the monospace font and the given colour, restoring both.
template <typename F>
void with_monospace(uint32_t color, window_manager* wm, F body)
{
	window* win = wm->cur_window;
	if (!win) return;
	const uint8_t font = win->font;
	const uint32_t old_color = wm->cur_color;
	win->font = wm->font_monospace < WM_FONTS ? wm->font_monospace : 0;
	wm->cur_color = color;
	body(arrows_in(font_of(win->font, wm), wm));
	win->font = font;
	wm->cur_color = old_color;
}

} // namespace

void draw_updown_arrows(int x, int y, uint32_t color, int gap, window_manager* wm)
{
	with_monospace(color, wm, [&](const arrow_metrics& m) {
		draw_arrow(0x11, (int64_t)x - m.w / 2, (int64_t)y + m.h8 - m.h, wm);
		draw_arrow(0x12, (int64_t)x - m.w / 2, (int64_t)y - m.h8 + gap, wm);
	});
}

void draw_leftright_arrows(int x, int y, uint32_t color, int gap, window_manager* wm)
{
	with_monospace(color, wm, [&](const arrow_metrics& m) {
		if (m.tiny) {
			draw_arrow(0x13, (int64_t)x - std::max<int64_t>(1, m.w), y, wm);
			draw_arrow(0x14, (int64_t)x + gap, y, wm);
			return;
		}
		draw_arrow(0x13, (int64_t)x + m.h8 - m.w, (int64_t)y - m.h / 2, wm);
		draw_arrow(0x14, (int64_t)x - m.h8 + gap, (int64_t)y - m.h / 2, wm);
	});
}

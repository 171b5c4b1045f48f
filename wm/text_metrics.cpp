// Text measures. Those taking a font number give pixels at the font zoom alone
// (widget layouts are computed from them before any drawing context exists);
// the font_* ones measure in the current window's font at cur_text_scale too,
// as the string drawing routines place characters.
//
// Each character's zoomed width is truncated on its own before summing, so a
// string measures exactly as wide as the pen moves when it is drawn.
#include "wm/text.h"

#include <algorithm>

#include "base/clamp.h"
#include "base/ostring.h"

namespace {

const wm_font* font_of(int font, window_manager* wm)
{
	return &wm->fonts[(unsigned)font < WM_FONTS ? font : 0];
}

const wm_font* window_font(window_manager* wm)
{
	return wm->cur_window ? font_of(wm->cur_window->font, wm) : nullptr;
}

int64_t zoomed_width(uint32_t code_point, const wm_font* f, window_manager* wm)
{
	if (code_point == '\n') return 0;
	return (int64_t)wm->font_zoom * f->advance[font_glyph(code_point)] / 256;
}

int64_t zoomed_height(const wm_font* f, window_manager* wm)
{
	return (int64_t)wm->font_zoom * f->height / 256;
}

// Widest line of zoomed widths; "\n" starts a new line.
int64_t widest_line(const char* text, const wm_font* f, window_manager* wm)
{
	int64_t widest = 0, line = 0;
	uint32_t c = 0;
	for (int n; (n = utf8_decode_char(text, &c)) > 0; text += n) {
		if (c == '\n') {
			line = 0;
			continue;
		}
		line += zoomed_width(c, f, wm);
		widest = std::max(widest, line);
	}
	return widest;
}

// Zoomed widths of the code points starting within the first n bytes.
int64_t first_bytes_width(const char* text, int n, const wm_font* f, window_manager* wm)
{
	int64_t sum = 0;
	uint32_t c = 0;
	for (int used = 0, len; used < n && (len = utf8_decode_char(text + used, &c)) > 0; used += len)
		sum += zoomed_width(c, f, wm);
	return sum;
}

// Lines holding at least one byte other than "\n".
int64_t filled_lines(const char* text)
{
	int64_t lines = 0;
	bool filled = false;
	for (; *text; text++) {
		if (*text == '\n') {
			lines += filled;
			filled = false;
		} else {
			filled = true;
		}
	}
	return lines + filled;
}

// (cur_text_scale x v) >> 8, at least 1; absurd sizes saturate.
int scaled(int64_t v, window_manager* wm)
{
	int64_t product = 0;
	if (__builtin_mul_overflow((int64_t)wm->cur_text_scale, v, &product)) return wm->cur_text_scale < 0 ? 1 : INT32_MAX;
	return sat32(std::max<int64_t>(1, product >> 8));
}

} // namespace

int text_pen_advance(const wm_font* f, int glyph, int32_t text_scale, window_manager* wm)
{
	int64_t zoomed = (int64_t)wm->font_zoom * f->advance[glyph & 255] / 256;
	return sat32(std::max<int64_t>(1, (int64_t)text_scale * zoomed >> 8));
}

int text_line_height(const wm_font* f, int32_t text_scale, window_manager* wm)
{
	return sat32(std::max<int64_t>(1, (int64_t)text_scale * zoomed_height(f, wm) >> 8));
}

int char_x_size(uint32_t code_point, int font, window_manager* wm)
{
	return sat32(zoomed_width(code_point, font_of(font, wm), wm));
}

int char_y_size(int font, window_manager* wm)
{
	return sat32(zoomed_height(font_of(font, wm), wm));
}

int string_x_size(const char* text, int font, window_manager* wm)
{
	if (!text) return 0;
	return sat32(widest_line(text, font_of(font, wm), wm));
}

int string_x_size_n(const char* text, int n, int font, window_manager* wm)
{
	if (!text) return 0;
	return sat32(first_bytes_width(text, n, font_of(font, wm), wm));
}

int string_y_size(const char* text, int font, window_manager* wm)
{
	if (!text) return 0;
	return sat32(filled_lines(text) * zoomed_height(font_of(font, wm), wm));
}

int font_char_x_size(uint32_t code_point, window_manager* wm)
{
	const wm_font* f = window_font(wm);
	if (!f) return 0;
	if (code_point == '\n') return 1;
	return text_pen_advance(f, font_glyph(code_point), wm->cur_text_scale, wm);
}

int font_char_y_size(window_manager* wm)
{
	const wm_font* f = window_font(wm);
	return f ? text_line_height(f, wm->cur_text_scale, wm) : 0;
}

int font_string_x_size(const char* text, window_manager* wm)
{
	const wm_font* f = window_font(wm);
	if (!f) return 0;
	if (!text || !*text) return 1;
	return scaled(widest_line(text, f, wm), wm);
}

int font_string_x_size_n(const char* text, int n, window_manager* wm)
{
	const wm_font* f = window_font(wm);
	if (!f) return 0;
	if (!text || !*text || n <= 0) return 1;
	return scaled(first_bytes_width(text, n, f, wm), wm);
}

int font_string_y_size(const char* text, window_manager* wm)
{
	const wm_font* f = window_font(wm);
	if (!f) return 0;
	if (!text || !*text) return 1;
	return scaled(filled_lines(text) * zoomed_height(f, wm), wm);
}

// Text in the three built-in bitmap fonts: glyph atlases, drawing and measures.
//
// Strings are NUL-terminated UTF-8. Code points below 128 are their own glyph,
// U+04xx (Cyrillic) folds onto glyphs 0x80..0xFF, every other code point shows
// as "*"; only "\n" breaks a line. Glyphs 0x00..0x1F are drawn like any other
// (the widgets' pictures live there).
//
// Scales are fixed point, 256 = 1.0. The effective scale of drawn text is
// e = cur_text_scale x font_zoom (65536 = 1:1). Two roundings coexist and both
// are part of the layout: a glyph's box is W = e x width / 65536 by
// H = e x height / 65536, while strings move the pen by
// a = (cur_text_scale x (font_zoom x width / 256)) >> 8, at least 1.
// GL and software alike fit the glyph's whole advance and height into the
// box, so the empty column that ends a letter is never scaled away.
//
// The measures taking a font number use font_zoom only; the font_* measures
// use the current window's font and cur_text_scale too.
#pragma once
#include "wm/font_data.h"
#include "wm/wm.h"
#include <cstdint>

// Builds the three font records and their atlas images from `fonts`
// (FONTS_NUM entries, font_data layout). At a font zoom of 2.0 and more
// (rounded up, see the atlas file) the glyphs are upscaled by a whole factor
// with corner smoothing, unless WM_FLAG_NO_FONT_UPSCALE is set. Images still
// held in font_images are removed first. The one-argument form in wm.h uses
// the built-in font table.
void create_font_images(const font_table_entry* fonts, window_manager* wm);
// The atlas of font 0..WM_FONTS-1 (fonts set by `prepare_fonts`, wm.h), made
// now when it is missing; null for a font
// without glyphs or when memory is short.
image* font_atlas(int font, window_manager* wm);
// Upscale factor of the atlases for a font zoom and the tallest font height:
// 1 when the atlas stays plain.
int font_upscale_factor(int font_zoom, int max_height, uint32_t wm_flags);

// Glyph number 0..255 of a code point.
inline int font_glyph(uint32_t code_point)
{
	if (code_point < 128) return (int)code_point;
	if ((code_point & ~0xFFu) == 0x400) return 0x80 | (int)(code_point & 0x7F);
	return '*';
}

// Drawing, in window coordinates inside a drawing context, with cur_color,
// cur_transparency and cur_text_scale. A scale that makes e / 256 zero, or a
// box below one pixel, draws nothing.
// Returns the box width W; 0 for "\n" and without a current window.
int draw_char(uint32_t code_point, int x, int y, window_manager* wm);
// The glyph turned a quarter turn clockwise: H pixels across, W down.
int draw_char_vertical(uint32_t code_point, int x, int y, window_manager* wm);
// Nothing unless the position is left of and above the window's far edges.
void draw_string(const char* text, int x, int y, window_manager* wm);
void draw_string_nocheck(const char* text, int x, int y, window_manager* wm);
// Downwards; "\n" moves one line to the left.
void draw_string_vertical(const char* text, int x, int y, window_manager* wm);
// Word-wrapped into `width` pixels; a word ends at a code point <= 0x30 ("0"
// included). out_xsize / out_ysize may be null; with either given there are
// no drawing-context tests, so a layout can be measured outside a context
// (in default_font when there is no current window).
void draw_string_wrap(const char* text, int x, int y, int width, int* out_xsize, int* out_ysize,
	uint8_t measure_only, window_manager* wm);
// limit >= 0: at most limit bytes; limit < 0: the characters that end within
// -limit pixels of x.
void draw_string_limited(const char* text, int x, int y, int limit, window_manager* wm);
// Up and down (or left and right) triangles around (x, y), gap pixels apart,
// in the monospace font.
void draw_updown_arrows(int x, int y, uint32_t color, int gap, window_manager* wm);
void draw_leftright_arrows(int x, int y, uint32_t color, int gap, window_manager* wm);

// Measures in an explicit font (char_x_size, char_y_size and string_x_size
// are declared in wm.h).
// Code points starting within the first n bytes, one line.
int string_x_size_n(const char* text, int n, int font, window_manager* wm);
// Lines holding a byte other than "\n", times char_y_size.
int string_y_size(const char* text, int font, window_manager* wm);

// Measures in the current window's font: at least 1 (1 for "\n" and empty
// strings), 0 without a current window.
int font_char_x_size(uint32_t code_point, window_manager* wm);
int font_char_y_size(window_manager* wm);   // the line height
int font_string_x_size(const char* text, window_manager* wm);
int font_string_x_size_n(const char* text, int n, window_manager* wm);
int font_string_y_size(const char* text, window_manager* wm);

// Pen advance a and line height of font record f at the given text scale
// (both at least 1); shared by drawing and measuring.
int text_pen_advance(const wm_font* f, int glyph, int32_t text_scale, window_manager* wm);
int text_line_height(const wm_font* f, int32_t text_scale, window_manager* wm);

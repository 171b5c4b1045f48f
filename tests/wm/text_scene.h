// The text scene of the committed pictures tests/wm/fixtures/text_scene_*.png,
// drawn by the software path in text_test.cpp and by GL in srv_text_gl_test.cpp.
#pragma once
#include "wm/draw.h"
#include "wm/region.h"
#include "wm/row_layout.h"
#include "wm/text.h"
#include "wm/wm.h"

// Where the scene draws text at scale 1.5 (at font zoom 1.0): nearest-neighbour
// software scaling and GL sampling pick different source pixels there.
constexpr int TEXT_SCENE_FRACTION_X = 36;
constexpr int TEXT_SCENE_FRACTION_Y = 58;
constexpr int TEXT_SCENE_FRACTION_XSIZE = 30;
constexpr int TEXT_SCENE_FRACTION_YSIZE = 12;

// No glyph crosses the screen's right edge at font zoom 256 or 368, where
// software would skip it and GL would cut it.
// Every font, scales, transparency, vertical and wrapped text, arrows and a
// limited string in a root window of 128 x 128 at the screen's top left, and
// a child window on top. The caller owns both through wm->root, which must be
// null before.
inline void draw_text_scene(window_manager* wm)
{
	window* root = new_window("text root", 0, 0, 128, 128, 0x202020, nullptr, nullptr, wm);
	window* child = new_window("text child", 84, 88, 40, 36, 0x402000, root, nullptr, wm);
	show_window(root, wm);
	recalc_regions(wm);
	screen_lock(root, wm);

	wbd_lock(root);
	draw_frect(0, 0, 128, 128, root->color, wm);
	root->font = 0;
	draw_string("Kalder 012", 2, 1, wm);
	wm->cur_color = 0x40E0FF;
	root->font = 1;
	draw_string("Big \xD0\x96\xD0\xB6 \xE2\x82\xAC\xFF", 2, 10, wm);
	wm->cur_color = 0xA0FFA0;
	root->font = 2;
	draw_string("small text, ABC\nsecond line", 2, 23, wm);
	root->font = 0;
	wm->cur_color = 0xFFFFFF;
	draw_string("\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\n\x16\x17\x18\x19\x1A\x1B\x1C\x1E\x1F", 2, 40, wm);
	wm->cur_text_scale = 512;
	root->font = 1;
	draw_string("Aa", 2, 58, wm);
	wm->cur_text_scale = 384;
	root->font = 2;
	draw_string("xyz", TEXT_SCENE_FRACTION_X, TEXT_SCENE_FRACTION_Y, wm);
	wm->cur_text_scale = 256;
	draw_frect(70, 58, 30, 12, 0x0000C0, wm);
	wm->cur_transparency = 128;
	wm->cur_color = 0xFFFF00;
	draw_string("half", 72, 60, wm);
	wm->cur_transparency = 255;
	wm->cur_color = 0xC0C0FF;
	draw_string_vertical("Vert", 116, 2, wm);
	wm->cur_color = 0xFFFFFF;
	draw_string_wrap("Words wrap at the edge of 60 pixels.", 2, 84, 60, nullptr, nullptr, 0, wm);
	draw_updown_arrows(74, 84, 0x80FF80, 2, wm);
	draw_leftright_arrows(74, 100, 0xFF8080, 2, wm);
	draw_string_limited("limited text", 2, 118, -40, wm);
	wbd_draw(wm);
	wbd_unlock(wm);

	wbd_lock(child);
	draw_frect(0, 0, child->xsize, child->ysize, child->color, wm);
	child->font = 1;
	draw_string("Child\nclip", -4, 4, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
	screen_unlock(root, wm);
}


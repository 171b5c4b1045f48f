// User-interface sizes derived from the screen: pixel density (P, pixels per
// inch), user-interface scale (S, 1.0 = normal) and the fonts at the current
// font zoom. Products are taken in floating point and truncated toward zero.
#include "wm/wm.h"
#include "base/olog.h"
#include <algorithm>
#include <cstdint>

namespace {
// Truncation toward zero that cannot overflow (sizes from absurd profile values
// saturate instead).
int32_t trunc_int(double v)
{
	// Catches NaN and everything at or below INT32_MIN in one test, since any comparison with NaN
	// is false; NaN then gives 0 and the rest saturate.
	if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
	if (v >= 2147483647.0) return INT32_MAX;
	return (int32_t)v;
}

int32_t scrollbar_for(int32_t ppi, float scale, window_manager* wm)
{
	int big_y = char_y_size(1, wm);
	// The scrollbar is never shorter than the big font's height plus 2, or 18 when that font is 16
	// pixels or less. For example, P 160 and S 1.0 give 160 x 0.245 = 39.2, so 39 when the font
	// allows it.
	int32_t least = big_y > 16 ? big_y + 2 : 18;
	return std::max(least, trunc_int((double)((float)(ppi * 0.245) * scale)));
}

// 1 when P x 256 / 100 + 250 (the spacing in 1/256 pixels) is meaningful.
void set_spacing(int32_t ppi, window_manager* wm)
{
	int64_t p256 = (int64_t)ppi * 256;
	// Example: P 160 gives p256 40960, space 409 + 250 = 659, so a space of 2 and a space2 of 1. P
	// 100 gives 506, which is below 512, so both are 1.
	int64_t space = p256 / 100 + 250;
	wm->interelement_space = p256 < 600 ? 1 : (int32_t)std::min<int64_t>(space / 256, INT32_MAX);
	wm->interelement_space2 = (p256 < 600 || space < 512) ? 1 : (int32_t)std::min<int64_t>(space / 512, INT32_MAX);
}

int32_t sat_add(int64_t a, int64_t b)
{
	// Sums are made in 64 bits and clamped, so huge font sizes saturate instead of wrapping.
	return (int32_t)std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX);
}
}

int wm_set_metrics(int screen_xsize, int screen_ysize, int ppi, float scale, float font_scale, int font_zoom,
	window_manager* wm)
{
	wm->screen_xsize = screen_xsize;
	wm->screen_ysize = screen_ysize;
	wm->screen_ppi = ppi;
	wm->screen_scale = scale;
	wm->screen_font_scale = font_scale;
	wm->font_zoom = font_zoom;

	int reduced = 0;
	wm->scrollbar_size = scrollbar_for(ppi, scale, wm);
	int32_t side = std::min(screen_xsize, screen_ysize);
	// Only a screen larger than 32 pixels with a known density is checked: its shorter side must
	// hold at least six scrollbars.
	if (side > 32 && ppi > 0 && (int64_t)side < (int64_t)wm->scrollbar_size * 6) {
		olog_message("WM: PPI or Scale are too big! Scale will be reduced.\n");
		// Picks S so that P x 0.245 x S is side / 6. For example, side 300 and P 200 give S = 50 /
		// 49, about 1.02.
		wm->screen_scale = scale = (float)side * (1.0f / 6) / ((float)ppi * 0.245f);
		if (wm->font_zoom > 256) {
			wm->font_zoom /= 2;
			// Fonts are rebuilt before the scrollbar is measured again, because scrollbar_for
			// reads the big font's height.
			prepare_fonts(wm);
		}
		wm->scrollbar_size = scrollbar_for(ppi, scale, wm);
		reduced = 1;
	}

	const double p = ppi, s = scale;
	// Must run before space2 is read below; p and s already hold any reduced scale.
	set_spacing(ppi, wm);
	const int32_t space2 = wm->interelement_space2;
	const int32_t big_y = char_y_size(1, wm);
	const int32_t default_y = char_y_size(wm->default_font, wm);
	const int32_t small_y = char_y_size(wm->font_small, wm);

	double border = s * 0.07 * p;
	if (wm->touch_control == 1) border /= 2;
	wm->decor_border_size = std::max(4, trunc_int(border));
	wm->decor_header_size = std::max(sat_add(default_y, 2 * (int64_t)space2), trunc_int(p * s * 0.175));
	wm->small_button_xsize =
		std::max(sat_add(string_x_size("#", 1, wm), 2 * (int64_t)space2), trunc_int(s * 0.8 * wm->scrollbar_size));
	wm->button_xsize = std::max(sat_add(wm->scrollbar_size, wm->scrollbar_size), string_x_size("Button ||23", 1, wm));
	wm->button_ysize = std::max(sat_add(big_y, big_y), trunc_int(p * s * 0.265));
	// Window heights are 11/16 of the widths. For example, buttons 100 wide give a normal window
	// of 450 x 309 (309.375 truncated).
	wm->normal_window_xsize = trunc_int(wm->button_xsize * 4.5);
	wm->normal_window_ysize = (int32_t)((int64_t)wm->normal_window_xsize * 11 / 16);
	wm->large_window_xsize = trunc_int(wm->button_xsize * 7.0);
	wm->large_window_ysize = (int32_t)((int64_t)wm->large_window_xsize * 11 / 16);
	wm->text_ysize = std::max(default_y, trunc_int(p * s * 0.14));
	wm->list_item_ysize = std::max(sat_add(big_y, 2 * (int64_t)space2), trunc_int(p * s * 0.19));
	int32_t item = std::max(trunc_int(2.0 * ((double)small_y + space2)), trunc_int(p * s * 0.2));
	wm->menu_button_ysize = wm->text_field_ysize = wm->small_item_ysize = item;
	// Rounded to nearest. At P 160 and S 1.0: 2.0 + 0.5 truncates to 2, and the length to 4.
	wm->corners_size = std::max(2, trunc_int((p * s * 2) * 0.00625 + 0.5));
	wm->corners_len = std::max(4, trunc_int((p * s * 4) * 0.00625 + 0.5));
	// 1 tells the caller that the scale was reduced.
	return reduced;
}

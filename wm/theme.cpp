// The colour set of the window manager and the font zoom.
//
// Everything drawn takes its colours from the set built here: four base colours
// (a built-in theme, or the user's own when the profile has "theme") and the
// colours derived from them, each of which the user may override. Colours are
// 0x00BBGGRR; blends are integer, weights summing to 256, truncated.
#include "wm/theme.h"
#include "wm/draw.h"
#include "wm/wm.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include <algorithm>
#include <cstdint>

namespace {

// 64 times the bitmap size is beyond any screen; the bound keeps the font
// image sizes computed from the zoom far from overflow.
constexpr int FONT_ZOOM_MAX = 256 * 64;
constexpr int DEFAULT_THEME = 3;

// (a * wa + b * wb) / 256 per channel; red and blue share one product (each
// stays below 2^16 in its half), green has its own; no rounding.
uint32_t blend(uint32_t a, int wa, uint32_t b, int wb)
{
	uint32_t rb = ((a & 0xFF00FF) * wa + (b & 0xFF00FF) * wb) >> 8;
	uint32_t g = ((a & 0x00FF00) * wa + (b & 0x00FF00) * wb) >> 8;
	return (rb & 0xFF00FF) | (g & 0x00FF00);
}

int channel_sum(uint32_t c)
{
	return (int)(c & 0xFF) + (int)((c >> 8) & 0xFF) + (int)((c >> 16) & 0xFF);
}

// Replaces *color by the profile key's colour when the key exists.
void profile_color(const char* key, uint32_t* color)
{
	const char* text = oprofile_get_str_value(key, nullptr, nullptr);
	if (text) *color = get_color_from_string(text);
}

}  // namespace

uint32_t get_color_from_string(const char* text)
{
	uint8_t r, g, b;
	color_from_string(text, &r, &g, &b);
	return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16);
}

void get_string_from_color(char* buf, size_t buf_size, uint32_t color)
{
	color_to_string(buf, buf_size, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

int get_font_zoom(int ppi, int zoom, float scale, float font_scale)
{
	int fixed = oprofile_get_int_value("fixedppi", 0, nullptr);
	bool int_scaling = oprofile_get_int_value("int_font_scaling", 0, nullptr) == 1;
	// 64 bits: the PPI may come from the profile.
	int64_t p = zoom ? (int64_t)ppi / zoom : 0;
	int64_t base;
	if (fixed != 0 || (int_scaling && p < 200)) base = 256;
	else base = std::clamp<int64_t>((p + 120) * 256 / 160, 0, FONT_ZOOM_MAX);
	// Each step truncates to whole 1/256 units, as the zoom is stored.
	auto times = [](int64_t z, float s) -> int64_t {
		if (!(s > 0)) return z;
		double v = (double)z * s;
		if (!(v >= 0)) return 0;   // 0 times an infinite scale
		return v >= FONT_ZOOM_MAX ? FONT_ZOOM_MAX : (int64_t)v;
	};
	int64_t z = times(times(base, scale), font_scale);
	if (int_scaling) z = z / 256 * 256;
	return (int)std::clamp<int64_t>(z, 256, FONT_ZOOM_MAX);
}

void set_theme_colors(window_manager* wm)
{
	bool user = oprofile_get_str_value("theme", nullptr, nullptr) != nullptr;
	wm->theme_from_profile = user;

	uint32_t* base[] = { &wm->color0, &wm->color1, &wm->color2, &wm->color3 };
	// The number comes from the profile; an unknown theme would paint everything
	// black, so it draws with the default theme's colours instead.
	int theme = wm->builtin_theme >= 0 && wm->builtin_theme < WM_BUILTIN_THEMES ? wm->builtin_theme : DEFAULT_THEME;
	for (int i = 0; i < 4; i++) *base[i] = builtin_theme_color(theme, i, wm);
	wm->yellow = 0x00FFFF;
	wm->green = 0x00FF00;
	wm->red = 0x0000FF;
	wm->blue = 0xFF0000;
	if (user) {
		const char* keys[] = { "c_0", "c_1", "c_2", "c_3" };
		for (int i = 0; i < 4; i++) profile_color(keys[i], base[i]);
		profile_color("c_yellow", &wm->yellow);
		profile_color("c_green", &wm->green);
		profile_color("c_red", &wm->red);
		profile_color("c_blue", &wm->blue);
	}

	wm->dark_theme = channel_sum(wm->color0) <= channel_sum(wm->color3);
	wm->color1_darkness = (3 * 255 - channel_sum(wm->color1)) / 3;
	wm->header_color = wm->color2;
	// A light panel colour would make yellow unreadable: darken it toward the text colour.
	wm->alternative_color = wm->color1_darkness >= 192 ? wm->yellow : blend(wm->color3, 140, wm->yellow, 116);
	wm->dialog_color = wm->color1;
	wm->decorator_color = wm->color1;
	wm->decorator_border_color = wm->color2;
	wm->button_color = blend(wm->color3, 12, wm->color1, 244);
	wm->pressed_button_color = wm->color3;
	wm->pressed_button_opacity = 40;
	wm->menu_color = wm->color1;
	wm->selection_color = blend(wm->green, 145, 0xFFFFFF, 111);
	wm->text_background = wm->color1;
	wm->list_background = wm->color1;
	wm->scroll_color = wm->button_color;
	wm->scroll_background = wm->color1;
	wm->pressed_scroll_color = wm->green;
	wm->pressed_scroll_opacity = 64;
	if (!user) return;

	struct
	{
		const char* key;
		uint32_t* color;
	} overrides[] = {
		{ "c_header", &wm->header_color },
		{ "c_alt", &wm->alternative_color },
		{ "c_dlg", &wm->dialog_color },
		{ "c_dec", &wm->decorator_color },
		{ "c_decbord", &wm->decorator_border_color },
		{ "c_btn", &wm->button_color },
		{ "c_pbtn", &wm->pressed_button_color },
		{ "c_menu", &wm->menu_color },
		{ "c_sel", &wm->selection_color },
		{ "c_txtback", &wm->text_background },
		{ "c_lstback", &wm->list_background },
		{ "c_scroll", &wm->scroll_color },
		{ "c_scrollback", &wm->scroll_background },
		{ "c_pscroll", &wm->pressed_scroll_color },
	};
	for (auto& o : overrides) profile_color(o.key, o.color);
	// An opacity outside a byte would wrap when drawn; keep the default then.
	int32_t op = oprofile_get_int_value("c_pbtn_op", wm->pressed_button_opacity, nullptr);
	if (op >= 0 && op <= 255) wm->pressed_button_opacity = op;
}

uint32_t highlight_color(window_manager* wm)
{
	return draw_blend(wm->selection_color, wm->button_color, 90);
}

#include "wm/theme.h"
#include "wm/wm.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Sets profile keys of the default profile: key -> value, null removes.
void set_keys(std::initializer_list<std::pair<const char*, const char*>> keys)
{
	for (auto& [k, v] : keys) {
		if (v) ASSERT_EQ(oprofile_set_str_value(k, v, nullptr), 0) << k;
		else oprofile_remove_key(k, nullptr);
	}
}

}  // namespace

TEST(ThemeTest, BuiltinThemeColors)
{
	EXPECT_EQ(builtin_theme_color(2, 2, nullptr), 0x82DC82u);
	EXPECT_EQ(builtin_theme_color(1, 1, nullptr), 0x8C9196u);   // #96918C
	EXPECT_EQ(builtin_theme_color(16, 1, nullptr), 0xB46446u);  // #4664B4: bytes are not symmetric
	EXPECT_EQ(builtin_theme_color(24, 3, nullptr), 0u);
	EXPECT_EQ(builtin_theme_color(24, 0, nullptr), 0xFFFFFFu);
	for (auto [t, i] : { std::pair{ 25, 0 }, { 0, 4 }, { -1, 0 }, { 0, -1 }, { INT_MAX, 0 }, { INT_MIN, 3 } })
		EXPECT_EQ(builtin_theme_color(t, i, nullptr), 0u) << t << " " << i;
	// Every theme pairs a light and a dark end colour, so text stays readable.
	for (int t = 0; t < 25; t++) {
		uint32_t c0 = builtin_theme_color(t, 0, nullptr), c3 = builtin_theme_color(t, 3, nullptr);
		EXPECT_TRUE((c0 == 0 && c3 == 0xFFFFFF) || (c0 == 0xFFFFFF && c3 == 0)) << "theme " << t;
	}
}

TEST(ThemeTest, ColorStrings)
{
	struct Case
	{
		const char* text;
		uint32_t color;
	} cases[] = {
		{ "#ff0000", 0x0000FF },
		{ "#FF0000", 0x0000FF },
		{ "#00fF00", 0x00FF00 },
		{ "#0000ff", 0xFF0000 },
		{ "#12aB34", 0x34AB12 },
		{ "red", 0xFFFFFF },
		{ "#12345", 0xFFFFFF },
		{ "", 0xFFFFFF },
		{ nullptr, 0xFFFFFF },
	};
	for (const Case& c : cases) EXPECT_EQ(get_color_from_string(c.text), c.color) << (c.text ? c.text : "(null)");

	char buf[16];
	get_string_from_color(buf, sizeof(buf), 0x0000FF);
	EXPECT_STREQ(buf, "#ff0000");
	for (uint32_t c : { 0u, 0x34AB12u, 0xFFFFFFu, 0x0102FEu }) {
		get_string_from_color(buf, sizeof(buf), c);
		EXPECT_EQ(get_color_from_string(buf), c) << buf;
	}
	// The unused top byte never leaks into the text.
	get_string_from_color(buf, sizeof(buf), 0xFF123456);
	EXPECT_STREQ(buf, "#563412");
	get_string_from_color(buf, 7, 0x123456);   // no room for the terminator
	EXPECT_STREQ(buf, "");
}

TEST(ThemeTest, FontZoom)
{
	framework_scope fw;
	struct Case
	{
		const char* fixedppi;    // null: key absent
		const char* int_scaling;
		int ppi, zoom;
		float scale, font_scale;
		int expect;
	} cases[] = {
		{ nullptr, nullptr, 110, 1, 0, 0, 368 },       // (110 + 120) * 256 / 160
		{ nullptr, nullptr, 110, 1, 1.0f, 1.0f, 368 },
		{ nullptr, nullptr, 110, 1, 1.5f, 0, 552 },
		{ nullptr, nullptr, 110, 1, 0, 1.5f, 552 },
		{ nullptr, nullptr, 110, 1, 1.5f, 1.5f, 828 },  // 552 * 1.5
		{ nullptr, nullptr, 110, 1, 1.1f, 1.1f, 444 },  // truncated at each step: 404, then 444.4
		{ nullptr, nullptr, 200, 1, 0, 0, 512 },
		{ nullptr, nullptr, 300, 1, 0, 0, 672 },
		{ nullptr, nullptr, 220, 2, 0, 0, 368 },        // density per zoomed pixel
		{ nullptr, nullptr, 110, 0, 0, 0, 256 },        // zoom 0: p = 0 gives 192, raised to 256
		{ nullptr, nullptr, 110, 1, 0.25f, 0, 256 },    // never below 1.0
		{ nullptr, "1", 110, 1, 0, 0, 256 },
		{ nullptr, "1", 300, 1, 0, 0, 512 },            // 672 down to a whole multiple
		{ nullptr, "1", 200, 1, 0, 0, 512 },
		{ nullptr, "1", 110, 1, 1.9f, 0, 256 },         // 486 down to 256
		{ nullptr, "1", 110, 1, 2.5f, 0, 512 },         // 640 down to 512
		{ nullptr, "2", 110, 1, 0, 0, 368 },            // only the value 1 switches it on
		{ "96", nullptr, 192, 2, 0, 0, 256 },
		{ "96", nullptr, 400, 1, 1.5f, 0, 384 },        // fixed base, scales still apply
		{ "0", nullptr, 110, 1, 0, 0, 368 },
	};
	for (const Case& c : cases) {
		set_keys({ { "fixedppi", c.fixedppi }, { "int_font_scaling", c.int_scaling } });
		SCOPED_TRACE(std::string("fixedppi ") + (c.fixedppi ? c.fixedppi : "-") + " int " +
			(c.int_scaling ? c.int_scaling : "-") + " ppi " + std::to_string(c.ppi) + " zoom " +
			std::to_string(c.zoom) + " scale " + std::to_string(c.scale) + " fscale " + std::to_string(c.font_scale));
		EXPECT_EQ(get_font_zoom(c.ppi, c.zoom, c.scale, c.font_scale), c.expect);
	}
}

// Densities and scales come from the profile: no value may overflow or drop
// below 1.0.
TEST(ThemeTest, FontZoomExtremeInputsStayInRange)
{
	framework_scope fw;
	const float scales[] = { 0, -1, 1, 1e30f, INFINITY, -INFINITY, NAN, FLT_MIN };
	for (const char* ints : { (const char*)nullptr, "1" }) {
		set_keys({ { "int_font_scaling", ints } });
		for (int ppi : { INT_MIN, -1000, 0, 1, INT_MAX })
			for (int zoom : { INT_MIN, -1, 0, 1, 7, INT_MAX })
				for (float s : scales)
					for (float f : scales) {
						int z = get_font_zoom(ppi, zoom, s, f);
						EXPECT_GE(z, 256);
						EXPECT_LE(z, 256 * 64);
					}
	}
}

namespace {

struct ThemeColorsTest : testing::Test
{
	framework_scope fw;
	static window_manager wm;   // large: kept out of the stack, zeroed per test
	void SetUp() override
	{
		memset(&wm, 0, sizeof(wm));
		wm.builtin_theme = 3;
	}
};
window_manager ThemeColorsTest::wm;

// Every field the colour set defines, for one comparison per case.
struct colour_set
{
	uint32_t c0, c1, c2, c3;
	int dark, darkness;
	uint32_t yellow, green, red, blue, header, alt, dlg, dec, decbord, btn, pbtn;
	int pbtn_op;
	uint32_t menu, sel, txtback, lstback, scroll, scrollback, pscroll;
	int pscroll_op;
	bool operator==(const colour_set&) const = default;
};

colour_set read_set(const window_manager& wm)
{
	return { wm.color0, wm.color1, wm.color2, wm.color3, wm.dark_theme, wm.color1_darkness, wm.yellow, wm.green,
		wm.red, wm.blue, wm.header_color, wm.alternative_color, wm.dialog_color, wm.decorator_color,
		wm.decorator_border_color, wm.button_color, wm.pressed_button_color, wm.pressed_button_opacity,
		wm.menu_color, wm.selection_color, wm.text_background, wm.list_background, wm.scroll_color,
		wm.scroll_background, wm.pressed_scroll_color, wm.pressed_scroll_opacity };
}

std::ostream& operator<<(std::ostream& o, const colour_set& s)
{
	char buf[512];
	snprintf(buf, sizeof(buf),
		"c0 %06X c1 %06X c2 %06X c3 %06X dark %d darkness %d yellow %06X green %06X red %06X blue %06X "
		"header %06X alt %06X dlg %06X dec %06X decbord %06X btn %06X pbtn %06X pbtn_op %d menu %06X sel %06X "
		"txtback %06X lstback %06X scroll %06X scrollback %06X pscroll %06X pscroll_op %d",
		s.c0, s.c1, s.c2, s.c3, s.dark, s.darkness, s.yellow, s.green, s.red, s.blue, s.header, s.alt, s.dlg, s.dec,
		s.decbord, s.btn, s.pbtn, s.pbtn_op, s.menu, s.sel, s.txtback, s.lstback, s.scroll, s.scrollback, s.pscroll,
		s.pscroll_op);
	return o << buf;
}

// Theme 3 as built without any profile colours.
const colour_set THEME3 = { 0x000000, 0x141414, 0xB4B4B4, 0xFFFFFF, 1, 235, 0x00FFFF, 0x00FF00, 0x0000FF, 0xFF0000,
	0xB4B4B4, 0x00FFFF, 0x141414, 0x141414, 0xB4B4B4, 0x1F1F1F, 0xFFFFFF, 40, 0x141414, 0x6EFF6E, 0x141414,
	0x141414, 0x1F1F1F, 0x141414, 0x00FF00, 64 };

}  // namespace

TEST_F(ThemeColorsTest, DefaultTheme)
{
	set_theme_colors(&wm);
	EXPECT_EQ(wm.theme_from_profile, 0);
	EXPECT_EQ(read_set(wm), THEME3);
}

// Without "theme" the user's colour keys are left alone, however many exist.
TEST_F(ThemeColorsTest, ColourKeysNeedTheThemeKey)
{
	set_keys({ { "c_0", "#102030" }, { "c_1", "#ffffff" }, { "c_sel", "#123456" }, { "c_green", "#000000" },
		{ "c_btn", "#000000" }, { "c_pbtn_op", "200" } });
	set_theme_colors(&wm);
	EXPECT_EQ(wm.theme_from_profile, 0);
	EXPECT_EQ(read_set(wm), THEME3);
}

TEST_F(ThemeColorsTest, LightTheme)
{
	wm.builtin_theme = 1;
	set_theme_colors(&wm);
	colour_set s = read_set(wm);
	EXPECT_EQ(s.c1, 0x8C9196u);
	EXPECT_EQ(s.dark, 0);
	EXPECT_EQ(s.darkness, 110);   // (105 + 110 + 115) / 3
	EXPECT_EQ(s.btn, 0x858A8Eu);
	EXPECT_EQ(s.scroll, 0x858A8Eu);
	EXPECT_EQ(s.alt, 0x007373u);   // darkened yellow: readable on the light panels
	EXPECT_EQ(s.sel, 0x6EFF6Eu);
}

// A theme number beyond the table (from the profile) must not paint the
// interface black.
TEST_F(ThemeColorsTest, UnknownThemeNumberDrawsWithTheDefault)
{
	for (int t : { 25, -1, 1000 }) {
		wm.builtin_theme = t;
		set_theme_colors(&wm);
		EXPECT_EQ(read_set(wm), THEME3) << "theme " << t;
	}
}

// With "theme", a replaced panel colour carries into every colour derived from it.
TEST_F(ThemeColorsTest, DerivedColoursFollowTheUsersPanelColour)
{
	set_keys({ { "theme", "1" }, { "c_1", "#808080" } });
	set_theme_colors(&wm);
	colour_set want = THEME3;
	want.c1 = want.dlg = want.dec = want.menu = want.txtback = want.lstback = want.scrollback = 0x808080;
	want.darkness = 127;
	want.btn = want.scroll = 0x858585;   // (255 * 12 + 128 * 244) >> 8 = 133
	want.alt = 0x8BFFFF;   // blue: 255 * 140 >> 8 = 139
	EXPECT_EQ(wm.theme_from_profile, 1);
	EXPECT_EQ(read_set(wm), want);
}

// The darkness rule switches at 192 exactly; blends truncate per channel.
TEST_F(ThemeColorsTest, AlternativeColourThreshold)
{
	struct Case
	{
		const char* c1;
		int darkness;
		uint32_t alt;
	} cases[] = {
		{ "#3f3f3f", 192, 0x00FFFF },   // 63 * 3 leaves 576 / 3
		{ "#404040", 191, 0x8BFFFF },
		{ "#3f3f41", 191, 0x8BFFFF },   // (192 + 192 + 190) / 3 = 191.33
		{ "#000000", 255, 0x00FFFF },
	};
	for (const Case& c : cases) {
		set_keys({ { "theme", "" }, { "c_1", c.c1 } });
		set_theme_colors(&wm);
		EXPECT_EQ(wm.color1_darkness, c.darkness) << c.c1;
		EXPECT_EQ(wm.alternative_color, c.alt) << c.c1;
	}
}

TEST_F(ThemeColorsTest, UserColoursAndOverrides)
{
	set_keys({ { "theme", "1" }, { "c_0", "#FFFFFF" }, { "c_3", "#000000" }, { "c_green", "#000080" },
		{ "c_yellow", "#ff8000" }, { "c_red", "#010203" }, { "c_blue", "#040506" } });
	set_theme_colors(&wm);
	colour_set want = THEME3;
	want.c0 = 0xFFFFFF;
	want.c3 = want.pbtn = 0;
	want.dark = 0;
	want.yellow = want.alt = 0x0080FF;   // the panel is still dark: yellow as given
	want.green = want.pscroll = 0x800000;
	want.red = 0x030201;
	want.blue = 0x060504;
	want.btn = want.scroll = 0x131313;   // 20 * 244 >> 8 = 19
	want.sel = 0xB76E6E;   // red and green 255 * 111 >> 8 = 110; blue (128 * 145 + 255 * 111) >> 8 = 183
	EXPECT_EQ(read_set(wm), want);

	// Each derived colour's own key wins over the derivation.
	set_keys({ { "c_header", "#000001" }, { "c_alt", "#000002" }, { "c_dlg", "#000003" }, { "c_dec", "#000004" },
		{ "c_decbord", "#000005" }, { "c_btn", "#000006" }, { "c_pbtn", "#000007" }, { "c_menu", "#000008" },
		{ "c_sel", "#000009" }, { "c_txtback", "#00000a" }, { "c_lstback", "#00000b" }, { "c_scroll", "#00000c" },
		{ "c_scrollback", "#00000d" }, { "c_pscroll", "#00000e" }, { "c_pbtn_op", "100" } });
	set_theme_colors(&wm);
	colour_set s = read_set(wm);
	uint32_t got[] = { s.header, s.alt, s.dlg, s.dec, s.decbord, s.btn, s.pbtn, s.menu, s.sel, s.txtback, s.lstback,
		s.scroll, s.scrollback, s.pscroll };
	for (uint32_t i = 0; i < 14; i++) EXPECT_EQ(got[i], (i + 1) << 16) << "override " << i + 1;
	EXPECT_EQ(s.pbtn_op, 100);
	EXPECT_EQ(s.pscroll_op, 64);
	EXPECT_EQ(s.c1, 0x141414u);   // overrides leave the base colours alone

	// A malformed colour reads as white; an opacity outside a byte keeps the default.
	set_keys({ { "c_menu", "dark" }, { "c_pbtn_op", "300" } });
	set_theme_colors(&wm);
	EXPECT_EQ(wm.menu_color, 0xFFFFFFu);
	EXPECT_EQ(wm.pressed_button_opacity, 40);
	set_keys({ { "c_pbtn_op", "-5" } });
	set_theme_colors(&wm);
	EXPECT_EQ(wm.pressed_button_opacity, 40);
}

// Rebuilding after the user removed "theme" goes back to the built-in set.
TEST_F(ThemeColorsTest, RemovingTheThemeKeyRestoresTheBuiltinSet)
{
	set_keys({ { "theme", "1" }, { "c_1", "#808080" }, { "c_sel", "#123456" } });
	set_theme_colors(&wm);
	EXPECT_EQ(wm.selection_color, 0x563412u);
	set_keys({ { "theme", nullptr } });
	set_theme_colors(&wm);
	EXPECT_EQ(wm.theme_from_profile, 0);
	EXPECT_EQ(read_set(wm), THEME3);
}

// The X11 device's pure parts: key translation, numbered shader sources, the
// screen zoom and pointer coordinates under rotation and zoom.
#include "base/omem.h"
#include "support/test_env.h"
#include "wm/gl.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <string>

// Each row gives a key's level-0 keysym, its level-1 keysym (0 for none), the Num Lock state and
// the code x11_key_code must return, where -1 means the key posts nothing.
TEST(X11KeysTest, KeysymsGiveTheirCodes)
{
	struct
	{
		unsigned long sym0;
		// Read only for keypad keys with Num Lock on; a 0 here keeps the level-0 result, as the
		// XK_KP_Up row shows.
		unsigned long sym1;
		int numlock;
		int code;
	} cases[] = {
		{ XK_F5, 0, 0, 132 },
		{ XK_F1, 0, 0, KEY_F1 },
		{ XK_F12, 0, 0, KEY_F12 },
		{ XK_Escape, 0, 0, 27 },
		{ XK_Delete, 0, 0, 145 },
		{ XK_KP_Enter, 0, 0, 13 },
		{ XK_Return, 0, 0, 13 },
		{ XK_BackSpace, 0, 0, 8 },
		{ XK_Tab, 0, 0, 9 },
		{ XK_space, 0, 0, 32 },
		{ XK_a, XK_A, 0, 'a' },
		{ XK_asciitilde, 0, 0, '~' },
		{ XK_Next, 0, 0, KEY_PAGEDOWN },
		{ XK_Caps_Lock, 0, 0, KEY_CAPS },
		{ XK_Shift_R, 0, 0, KEY_SHIFT },
		{ XK_Control_L, 0, 0, KEY_CTRL },
		{ XK_Alt_L, 0, 0, KEY_ALT },
		// The keypad: level 1 only while Num Lock is on.
		{ XK_KP_Home, XK_KP_7, 0, 146 },
		{ XK_KP_Home, XK_KP_7, 1, 55 },
		{ XK_KP_Left, XK_KP_4, 1, '4' },
		{ XK_KP_Delete, XK_KP_Decimal, 0, KEY_DELETE },
		{ XK_KP_Delete, XK_KP_Decimal, 1, '.' },
		{ XK_KP_Up, 0, 1, KEY_UP },   // no level-1 keysym: level 0 stays
		{ XK_F5, XK_F6, 1, 132 },     // not a keypad key: Num Lock does not matter
		// Keypad operators would wrap past 16 bits onto other keys' codes.
		{ XK_KP_Add, 0, 0, 43 },
		{ XK_KP_Space, 0, 0, 32 },
		{ XK_KP_Tab, 0, 0, 9 },
		{ XK_KP_Multiply, 0, 0, 42 },
		{ XK_KP_Separator, 0, 0, 44 },
		{ XK_KP_Subtract, 0, 0, 45 },
		{ XK_KP_Divide, 0, 0, 47 },
		{ XK_KP_Equal, 0, 0, 61 },
		// Other keys: 162 + keysym while it fits, else nothing.
		{ XK_Cyrillic_a, 0, 0, 162 + XK_Cyrillic_a },
		{ 65535 - 162, 0, 0, 65535 },
		{ 65535 - 161, 0, 0, -1 },
		{ XK_Super_L, 0, 0, -1 },
		{ XK_Menu, 0, 0, -1 },
		{ XK_Print, 0, 0, -1 },
		{ XK_KP_Begin, 0, 0, -1 },
		{ 0x1000439, 0, 0, -1 },   // a Unicode keysym
		// Keys that post nothing.
		{ XK_Num_Lock, 0, 0, -1 },
		{ XK_Mode_switch, 0, 0, -1 },
		{ 0, 0, 0, -1 },
	};
	// The keysym is printed in hex so a failing row can be matched against the X keysym tables.
	for (const auto& c : cases)
		EXPECT_EQ(x11_key_code(c.sym0, c.sym1, c.numlock), c.code) << std::hex << c.sym0 << " numlock " << c.numlock;
}

// Of the keys checked, Shift, Control, Alt and Mode_switch each map to one event flag, while Super
// and a letter map to 0.
TEST(X11KeysTest, ModifierKeysNameTheirFlag)
{
	EXPECT_EQ(x11_key_modifier(XK_Shift_L), (uint32_t)EVT_FLAG_SHIFT);
	EXPECT_EQ(x11_key_modifier(XK_Control_R), (uint32_t)EVT_FLAG_CTRL);
	EXPECT_EQ(x11_key_modifier(XK_Alt_R), (uint32_t)EVT_FLAG_ALT);
	EXPECT_EQ(x11_key_modifier(XK_Mode_switch), (uint32_t)EVT_FLAG_MODE);
	EXPECT_EQ(x11_key_modifier(XK_Super_L), 0u);
	EXPECT_EQ(x11_key_modifier(XK_a), 0u);
}

// The numbers start at first and rise by one per line, and first may be negative. A trailing
// newline ends the last line without opening a numbered empty one, empty text gives an empty
// string, and only a null text gives null.
TEST(GlSourceTest, LinesAreNumbered)
{
	framework_scope fw;
	struct
	{
		const char* text;
		int first;
		const char* want;
	} cases[] = {
		{ "a\nb", 1, "1: a\n2: b" },
		{ "", 1, "" },
		{ "x\n", 7, "7: x\n" },
		{ "\n\nz", 1, "1: \n2: \n3: z" },
		{ "one", -2, "-2: one" },
	};
	for (const auto& c : cases) {
		char* s = gl_get_source_with_line_nums(c.text, c.first);
		ASSERT_NE(s, nullptr);
		EXPECT_STREQ(s, c.want);
		// Each result is released with omem_free, so it comes from that allocator.
		omem_free(s);
	}
	EXPECT_EQ(gl_get_source_with_line_nums(nullptr, 1), nullptr);
}

// A flag of 1 multiplies by the zoom and 0 divides, truncating toward zero: 37 * 3 = 111, 37 / 3 =
// 12 and -7 / 3 = -2. A zoom of 0 returns the value unchanged both ways.
TEST(X11CoordinatesTest, ScaleByScreenZoom)
{
	window_manager wm = {};
	wm.screen_zoom = 0;
	EXPECT_EQ(scale_by_screen_zoom(37, 1, &wm), 37);
	EXPECT_EQ(scale_by_screen_zoom(37, 0, &wm), 37);
	wm.screen_zoom = 3;
	EXPECT_EQ(scale_by_screen_zoom(37, 1, &wm), 111);
	EXPECT_EQ(scale_by_screen_zoom(37, 0, &wm), 12);
	EXPECT_EQ(scale_by_screen_zoom(-7, 0, &wm), -2);
}

// Each case starts from the point (10, 20) on an 800 x 600 device. Angle 1 gives (599 - 20, 10) =
// (579, 10), angle 2 gives (799 - 10, 599 - 20) and angle 3 gives (20, 799 - 10). At angle 2 with
// zoom 2, 789 / 2 and 579 / 2 truncate to 394 and 289.
TEST(X11CoordinatesTest, PointerFollowsRotationAndZoom)
{
	struct
	{
		int angle;
		int zoom;
		int x;
		int y;
	} cases[] = {
		{ 0, 1, 10, 20 },
		{ 1, 1, 579, 10 },
		{ 2, 1, 789, 579 },
		{ 3, 1, 20, 789 },
		{ 0, 2, 5, 10 },
		{ 0, 0, 10, 20 },   // zoom 0 divides by nothing
		{ 2, 2, 394, 289 },
	};
	for (const auto& c : cases) {
		// A fresh zeroed manager per case keeps one case's angle and zoom from reaching the next.
		window_manager wm = {};
		wm.device_xsize = 800;
		wm.device_ysize = 600;
		wm.screen_angle = c.angle;
		wm.screen_zoom = c.zoom;
		int x = 10, y = 20;
		convert_pointer_coordinates(&x, &y, &wm);
		EXPECT_EQ(x, c.x) << "angle " << c.angle << " zoom " << c.zoom;
		EXPECT_EQ(y, c.y) << "angle " << c.angle << " zoom " << c.zoom;
	}
}

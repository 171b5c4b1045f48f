// The colour-theme window on the window-less device: the built-in table, the
// grid keys, what OK stores and when it asks for a restart, and the drawn
// swatches.
#include "widget_fixture.h"
#include "wm/dialogs/prefs.h"
#include "wm/theme.h"
#include "wm/x11_device.h"
#include "base/oprofile.h"
#include <string>
#include <vector>

namespace {

// The profile keys that OK writes. They are removed before and after each test, so that a stored
// theme or stored custom colours cannot carry over from one test into the next.
const char* const KEYS[] = { "builtin_theme", "theme", "c_0", "c_1", "c_2", "c_3" };

// Holds the text of each question passed to fake_dialog, in order. A null text is stored as an
// empty string.
std::vector<std::string> g_questions;
int g_answer;

// Installed as prefs_dialog for every test. It records the question and returns g_answer.
int fake_dialog(const char*, const char* text, const char*, window_manager*)
{
	g_questions.push_back(text ? text : "");
	return g_answer;
}

struct ThemeWindowTest : widget_fixture
{
	void SetUp() override
	{
		for (const char* k : KEYS) oprofile_remove_key(k, nullptr);
		widget_fixture::SetUp();
		g_questions.clear();
		g_answer = 0;
		g_theme_window_reopen = 0;
		prefs_dialog = fake_dialog;
	}
	void TearDown() override
	{
		widget_fixture::TearDown();
		prefs_dialog = dialog;
		g_theme_window_reopen = 0;
		for (const char* k : KEYS) oprofile_remove_key(k, nullptr);
	}
	// Sets builtin_theme before opening, so the window starts on that theme. Returns the window,
	// or null if it did not open.
	window* open(int theme)
	{
		wm.builtin_theme = theme;
		theme_window_open(&wm);
		pump();
		return wm.prefs.theme_win;
	}
	// Counts only scrollbar children, in child order, and returns the one at color*3+channel. For
	// example, bar(1,0) is the fourth scrollbar and bar(1,2) is the sixth. The tests read channel
	// 0 as red and channel 2 as blue.
	window* bar(int color, int channel)
	{
		int n = 0;
		for (int i = 0; i < wm.prefs.theme_win->children_count; i++) {
			window* w = wm.prefs.theme_win->children[i];
			if (w->handler != scrollbar_handler) continue;
			if (n++ == color * 3 + channel) return w;
		}
		return nullptr;
	}
	// Calls the action handler of the button named by string 0 directly, then pumps so that the
	// closing is processed.
	void press_ok()
	{
		window* ok = find_window_by_name(wm.prefs.theme_win, wm_get_string(0), button_handler);
		ASSERT_NE(ok, nullptr);
		ok->action_handler(ok->action_user_data, ok, &wm);
		pump();
	}
	std::string profile(const char* k) { return oprofile_get_str_value(k, "(absent)", nullptr); }
};

TEST_F(ThemeWindowTest, BuiltinColours)
{
	// Theme 2's colour 2 is the same value that OK later writes as c_2 "#82dc82". A theme of 25 or
	// -1, or a colour index of 4, gives 0.
	EXPECT_EQ(builtin_theme_color(2, 2, &wm), 0x0082DC82u);
	EXPECT_EQ(builtin_theme_color(25, 0, &wm), 0u);
	EXPECT_EQ(builtin_theme_color(0, 4, &wm), 0u);
	EXPECT_EQ(builtin_theme_color(-1, 0, &wm), 0u);
}

// Each case opens at `from`, presses one key and then closes. A move that leaves the grid keeps
// the current theme, for example RIGHT at 22 or LEFT at 0.
TEST_F(ThemeWindowTest, ArrowKeysWalkTheGrid)
{
	struct
	{
		int from, key, to;
	} cases[] = {
		{ 0, KEY_RIGHT, 2 }, { 0, KEY_DOWN, 12 }, { 13, KEY_LEFT, 22 }, { 22, KEY_RIGHT, 22 }, { 12, KEY_UP, 0 },
		{ 0, KEY_LEFT, 0 }, { 22, KEY_DOWN, 22 },
	};
	for (auto& c : cases) {
		ASSERT_NE(open(c.from), nullptr);
		key(c.key);
		EXPECT_EQ(wm.builtin_theme, c.to) << c.from << " " << c.key;
		// A close request acts as Cancel: the window goes away and builtin_theme returns to
		// `from`.
		send_event(wm.prefs.theme_win, EVT_CLOSE_REQUEST, &wm);
		pump();
		EXPECT_EQ(wm.prefs.theme_win, nullptr);
		EXPECT_EQ(wm.builtin_theme, c.from) << "Cancel puts the opening theme back";
	}
}

TEST_F(ThemeWindowTest, OkWritesCustomColoursAndAsksRestart)
{
	ASSERT_NE(open(2), nullptr);
	window* red = bar(1, 0);
	ASSERT_NE(red, nullptr);
	EXPECT_EQ(scrollbar_get_value(red, &wm), 0x0E);
	scrollbar_set_value(red, 0x1F);
	// The action handler is called by hand so the window sees the new red value.
	red->action_handler(red->action_user_data, red, &wm);
	press_ok();
	EXPECT_EQ(wm.prefs.theme_win, nullptr);
	EXPECT_EQ(profile("builtin_theme"), "2");
	EXPECT_EQ(profile("theme"), "1");
	EXPECT_EQ(profile("c_0"), "#000000");
	// The red channel is the new 0x1F. Green and blue stay as theme 2's colour 1.
	EXPECT_EQ(profile("c_1"), "#1f180e");
	EXPECT_EQ(profile("c_2"), "#82dc82");
	EXPECT_EQ(profile("c_3"), "#ffffff");
	// One question (string 93) is asked. After it, the window is marked to reopen and both a
	// restart and an exit are requested.
	ASSERT_EQ(g_questions.size(), 1u);
	EXPECT_EQ(g_questions[0], wm_get_string(93));
	EXPECT_EQ(g_theme_window_reopen, 1);
	EXPECT_EQ(wm.restart_request, 1);
	EXPECT_EQ(wm.exit_request, 1);
}

TEST_F(ThemeWindowTest, CustomColoursLoadFromProfileAndOkWithoutChangeAsksNothing)
{
	oprofile_set_str_value("theme", "1", nullptr);
	oprofile_set_str_value("c_1", "#102030", nullptr);
	ASSERT_NE(open(4), nullptr);
	// Only c_1 is in the profile. Its red 0x10 and blue 0x30 show up on colour 1's bars.
	EXPECT_EQ(scrollbar_get_value(bar(1, 0), &wm), 0x10);
	EXPECT_EQ(scrollbar_get_value(bar(1, 2), &wm), 0x30);
	press_ok();
	EXPECT_TRUE(g_questions.empty());
	EXPECT_EQ(g_theme_window_reopen, 0);
	EXPECT_EQ(profile("theme"), "1");

	// Another theme and back again: custom colours went off, so that is a change.
	ASSERT_NE(open(4), nullptr);
	// Moving away and back leaves builtin_theme at 4 but turns custom colours off. So OK asks once
	// and removes "theme".
	key(KEY_RIGHT);
	key(KEY_LEFT);
	EXPECT_EQ(wm.builtin_theme, 4);
	press_ok();
	EXPECT_EQ(g_questions.size(), 1u);
	EXPECT_EQ(profile("theme"), "(absent)");
}

TEST_F(ThemeWindowTest, PickingAThemeAndBackAsksNothing)
{
	ASSERT_NE(open(0), nullptr);
	key(KEY_RIGHT);
	key(KEY_LEFT);
	g_answer = 1;
	press_ok();
	// Without custom colours, coming back to the opening theme is not a change, so nothing is
	// asked even though g_answer is 1.
	EXPECT_TRUE(g_questions.empty());
	EXPECT_EQ(profile("builtin_theme"), "0");
}

TEST_F(ThemeWindowTest, CellsShowTheirThemeStripes)
{
	window* win = open(3);
	ASSERT_NE(win, nullptr);
	redraw();
	const int g = wm.interelement_space;
	window* top_bar = bar(0, 0);
	// The cell area is inset by one spacing and ends one spacing above the first bar. It is split
	// into 6 columns and 4 rows, each cell one pixel smaller than its share.
	int area_x = g, area_y = g, area_xsize = win->xsize - 2 * g, area_ysize = top_bar->y - g - g;
	int cell_xsize = (int)((double)area_xsize / 6) - 1;
	int cell_ysize = (int)((double)area_ysize / 4) - 1;
	int stripe = cell_xsize / 4;
	// The sample point is the middle of the third of the four stripes of the top-left cell,
	// vertically centred. For example, if cell_xsize is 99, the stripe is 24 wide and x is 60 past
	// the area's edge.
	int x = win->screen_x + area_x + 2 * stripe + stripe / 2;
	int y = win->screen_y + area_y + cell_ysize / 2;
	uint32_t p = pixel(x, y);
	uint32_t want = 0x78C878;   // 0x00BBGGRR of #78C878
	for (int s = 0; s < 24; s += 8)
		EXPECT_NEAR((int)((p >> s) & 0xFF), (int)((want >> s) & 0xFF), 4) << std::hex << p;
}

TEST_F(ThemeWindowTest, PointerPicksACell)
{
	window* win = open(3);
	ASSERT_NE(win, nullptr);
	redraw();
	// A point 3 pixels inside the area falls in the top-left cell, which is theme 0.
	press(win->screen_x + wm.interelement_space + 3, win->screen_y + wm.interelement_space + 3);
	release(win->screen_x + wm.interelement_space + 3, win->screen_y + wm.interelement_space + 3);
	pump();
	EXPECT_EQ(wm.builtin_theme, 0);
}

}  // namespace

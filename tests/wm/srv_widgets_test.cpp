// Widgets on the X11 display device of a private Xvfb, driven by real pointer
// clicks from xdotool: a menu button opens its popup, and a click on the
// popup's second item reaches the button's action handler.
#include "x11_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
int record_choice(void* user_data, window* win, window_manager*)
{
	((std::vector<int>*)user_data)->push_back(win->action_result);
	return 0;
}

struct WidgetsOnX11Test : X11WmTest
{
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 320, 240));
		ASSERT_NE(wm.x11, nullptr);
		ASSERT_NO_FATAL_FAILURE(add_desktop());
	}

	void TearDown() override { stop({ "ppi", "width", "height" }); }


	window* open_popup() const
	{
		window* root = wm.root;
		for (int i = root->children_count - 1; i >= 0; i--)
			if (root->children[i]->handler == popup_handler) return root->children[i];
		return nullptr;
	}

	void click(int x, int y)
	{
		std::string out;
		ASSERT_EQ(run_shell("xdotool mousemove --window " + window_id() + " " + std::to_string(x) + " " +
					  std::to_string(y) + " click 1",
					  &out),
			0)
			<< out;
	}
};

TEST_F(WidgetsOnX11Test, ClicksOnAMenuButtonAndItsSecondItemReportOne)
{
	std::vector<int> choices;
	window* b = new_window("Menu", 20, 30, 100, 30, wm.button_color, wm.root, button_handler, &wm);
	ASSERT_NE(b, nullptr);
	button_set_menu(b, "First\nSecond\nThird");
	set_window_action_handler(b, record_choice, &choices);
	show_window(b, &wm);
	recalc_regions(&wm);
	draw_window(wm.root, &wm);
	// Let the window come up before clicking into it.
	pump_until([] { return false; }, 300);

	click(60, 45);
	ASSERT_TRUE(pump_until([&] { return open_popup() != nullptr; }));
	window* popup = open_popup();
	const popup_data* d = (const popup_data*)popup->data;
	ASSERT_EQ(d->items_count, 3);
	EXPECT_EQ(wm.focus_window, popup);
	int item_h = wm.list_item_ysize;
	int x = popup->screen_x + d->margin + 5;
	int y = popup->screen_y + d->margin + d->title_ysize + item_h + item_h / 2;
	click(x, y);
	ASSERT_TRUE(pump_until([&] { return !choices.empty(); }));
	EXPECT_EQ(choices, std::vector<int>({ 1 }));
	EXPECT_EQ(button_get_menu_val(b), 1);
	EXPECT_EQ(open_popup(), nullptr);
}
}

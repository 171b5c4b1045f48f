#include "wm/widgets/widgets.h"
#include "wm/x11_device.h"
#include "loop_fixture.h"
#include "wm_fixture.h"
#include <vector>

namespace {

const char* const ITEMS = "Open\nSave\nExport\nQuit";

// Window-less on an 800 x 600 screen, so a menu never has to move to fit.
// A timer plays the user: once the menu is open it finds it by name and posts
// the keys.
struct popup_open_test : loop_fixture
{
	static inline std::vector<int> s_keys;
	static inline int s_timer_runs;
	window* root = nullptr;

	void SetUp() override
	{
		s_keys.clear();
		s_timer_runs = 0;
		start();
		wm.scrollbar_size = 26;
		root = show_screen_root(&wm);
		ASSERT_NE(root, nullptr);
		recalc_regions(&wm);
	}

	static void user(void*, wm_timer* timer, window_manager* wm)
	{
		s_timer_runs++;
		window* menu = find_window_by_name(wm->root, "menu", popup_handler);
		if (!menu) return;
		for (int key : s_keys) {
			if (key < 0) {
				wm_exit_request(wm);
				continue;
			}
			wm_event e = {};
			e.type = EVT_KEY_DOWN;
			e.key = (uint16_t)key;
			e.window = menu;
			push_event(&e, wm);
		}
		remove_timer(timer->id, wm);
	}
	int choose(std::vector<int> keys)
	{
		s_keys = std::move(keys);
		add_timer(user, nullptr, 50, &wm);
		return popup_menu("menu", ITEMS, 10, 10, wm.menu_color, &wm);
	}
	int menus_open() const
	{
		int n = 0;
		for (int i = 0; i < root->children_count; i++) n += root->children[i]->handler == popup_handler;
		return n;
	}
};

} // namespace

TEST_F(popup_open_test, KeysChooseOrCancel)
{
	const int DOWN = KEY_DOWN, ENTER = KEY_ENTER;
	EXPECT_EQ(choose({ DOWN, DOWN, DOWN, ENTER }), 2);
	EXPECT_EQ(menus_open(), 0);
	EXPECT_EQ(choose({ KEY_ESCAPE }), -1);
	EXPECT_EQ(choose({ DOWN, DOWN, KEY_ESCAPE }), -1);
	EXPECT_EQ(choose({ DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, ENTER }), 3);   // the cursor stops at the last item
	EXPECT_EQ(menus_open(), 0);
	EXPECT_EQ(wm.widgets.popup_items, nullptr);
	EXPECT_EQ(s_timer_runs, 4);
}

TEST_F(popup_open_test, AnExitRequestEndsTheLoopAtOnce)
{
	// Requested while the menu is open: the keys after it are never read.
	EXPECT_EQ(choose({ KEY_DOWN, -1, KEY_ENTER }), -1);
	EXPECT_EQ(menus_open(), 1);
	// The surviving menu no longer points at the finished loop's result.
	window* menu = find_window_by_name(root, "menu", popup_handler);
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(menu->action_handler, nullptr);
	EXPECT_EQ(menu->action_user_data, nullptr);

	// Requested before: the loop ends at its first check, the new menu still open.
	EXPECT_EQ(popup_menu_with_selection("menu", ITEMS, 10, 10, wm.menu_color, 1, &wm), -1);
	window* last = root->children[root->children_count - 1];
	EXPECT_EQ(last->handler, popup_handler);
	EXPECT_EQ(last->action_handler, nullptr);
}

TEST_F(popup_open_test, PositionsAtThePointer)
{
	wm.pointer_x = 100;
	wm.pointer_y = 80;
	struct {
		int x, y;
		int want_x, want_y;
	} cases[] = {
		{ -12345, -12345, 100, 80 },
		{ -12346, -12346, 74, 54 },
		{ -12345, -12346, 100, 54 },
		{ 300, 200, 300, 200 },
	};
	for (const auto& c : cases) {
		window* menu = popup_menu_open("menu", ITEMS, c.x, c.y, 0x654321, -1, &wm);
		ASSERT_NE(menu, nullptr);
		EXPECT_EQ(menu->x, c.want_x) << c.x;
		EXPECT_EQ(menu->y, c.want_y) << c.y;
		EXPECT_EQ(menu->parent, root);
		EXPECT_EQ(menu->color, 0x654321u);
		EXPECT_TRUE(menu->visible);
		EXPECT_EQ(wm.widgets.popup_items, nullptr);
		remove_window(menu, &wm);
	}
}

TEST_F(popup_open_test, NoRootNoMenu)
{
	remove_window(root, &wm);
	EXPECT_EQ(popup_menu_open("menu", ITEMS, 0, 0, 0, -1, &wm), nullptr);
	EXPECT_EQ(wm.root, nullptr);
	EXPECT_EQ(wm.widgets.popup_items, nullptr);
	EXPECT_EQ(popup_menu("menu", ITEMS, 0, 0, 0, &wm), -1);
}

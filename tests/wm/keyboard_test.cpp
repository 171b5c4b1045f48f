// The on-screen keyboard on a 1920 x 1080 screen with a scroll-bar size of 30:
// its layout, opening from a tap, typing through the grid, accept, cancel,
// previews, and a source field removed while the keyboard is open.
//
// The keyboard runs its own modal loop, so a timer plays the user: at each
// tick with an empty queue it runs the next step of a script. When the script
// is done and the keyboard is still open after a while, it asks the loop to
// end, and the test fails.
#include "loop_fixture.h"
#include "wm/widgets/widgets.h"
#include <functional>
#include <string>
#include <vector>

namespace {
// Agrees with the Layout test: the panel sits at (690, 405) and its grid starts 45 rows lower, so
// the first key row is at y 450.
const int GRID_X = 690;   // screen position of the key grid
const int GRID_Y = 450;
// The grid is 540 wide and 12 units across, so one unit is 540 / 12 = 45 pixels.
const int UNIT = 45;

// Appends each action the source field reports to the vector passed as user data (the fixture's
// reports), so tests can check whether accepting or cancelling reported anything.
int log_action(void* user_data, window* win, window_manager*)
{
	((std::vector<int>*)user_data)->push_back(text_get_action(win));
	return 0;
}

// The script state is static because the timer callback user is static and gets no fixture
// pointer; steps and callback share it through these fields.
struct KeyboardTest : loop_fixture
{
	// s_next is the index of the next step to run; s_idle counts ticks after the script ran out
	// while a panel is still open.
	static inline std::vector<std::function<void(window_manager*)>> s_steps;
	static inline size_t s_next;
	static inline int s_idle;
	static inline bool s_forced_exit;
	window* desktop = nullptr;
	window* source = nullptr;
	std::vector<int> reports;

	// Resets the script state before start, so tests that loop over cases begin each case afresh;
	// the screen size and spacing are set after start, and the Layout numbers depend on them.
	void open(bool show_keyboard)
	{
		s_steps.clear();
		s_next = 0;
		s_idle = 0;
		s_forced_exit = false;
		std::vector<std::pair<std::string, std::string>> profile;
		if (show_keyboard) profile.push_back({ "show_virt_kbd", "1" });
		start(profile);
		wm.screen_xsize = 1920;
		wm.screen_ysize = 1080;
		wm.scrollbar_size = 30;
		wm.interelement_space = 4;
		desktop = new_window("desktop", 0, 0, 1, 1, 0x101010, nullptr, desktop_handler, &wm);
		ASSERT_NE(desktop, nullptr);
		show_window(desktop, &wm);
		source = new_window("source", 100, 100, 300, 30, 0x202020, desktop, text_handler, &wm);
		ASSERT_NE(source, nullptr);
		set_window_action_handler(source, log_action, &reports);
		show_window(source, &wm);
		recalc_regions(&wm);
		add_timer(user, nullptr, 20, &wm);
	}

	// Runs at most one step per tick, and only with an empty queue, so each step sees the events
	// of the previous one already dispatched. After 50 idle ticks with the panel still open it
	// ends the loop and marks the test failed.
	static void user(void*, wm_timer*, window_manager* wm)
	{
		if (wm->events_count) return;
		if (s_next < s_steps.size()) {
			s_steps[s_next++](wm);
			return;
		}
		if (wm->widgets.keyboard_panel && ++s_idle > 50) {
			s_forced_exit = true;
			wm_exit_request(wm);
		}
	}
	// Only queues a press and a release at one point; the keyboard's loop dispatches them later.
	static void tap(window_manager* wm, int x, int y)
	{
		send_event_full(nullptr, EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
		send_event_full(nullptr, EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
	}
	// The centre of the key at unit column col of row (0..4).
	static void tap_key(window_manager* wm, int row, int col) { tap(wm, key_x(col), key_y(row)); }
	// Example: column 10 gives 690 + 450 + 22 = 1162, and row 4 gives 450 + 180 + 22 = 652.
	static int key_x(int col) { return GRID_X + col * UNIT + UNIT / 2; }
	static int key_y(int row) { return GRID_Y + row * UNIT + UNIT / 2; }
	// Null while no panel is open, so steps can test for an open keyboard.
	static window* panel_child(window_manager* wm, const char* name)
	{
		return wm->widgets.keyboard_panel ? find_window_by_name(wm->widgets.keyboard_panel, name, nullptr) : nullptr;
	}
	// Replaces the script but leaves s_next alone; a test that runs the keyboard a second time
	// must reset s_next itself.
	void steps(std::vector<std::function<void(window_manager*)>> s) { s_steps = std::move(s); }
	std::string text() { return text_get_text(source, &wm); }
	// Case loops call this by hand and then reset wm, so every case gets both checks.
	void TearDown() override
	{
		EXPECT_FALSE(s_forced_exit) << "the keyboard stayed open";
		EXPECT_EQ(wm.widgets.keyboard_panel, nullptr);
		loop_fixture::TearDown();
	}
};

// Positions on the bottom row, in units: Shift at column 1, cancel at 8 and OK at 10.
const int ROW_BOTTOM = 4;
const int COL_SHIFT = 1;
const int COL_CANCEL = 8;
const int COL_OK = 10;

TEST_F(KeyboardTest, Layout)
{
	open(false);
	struct
	{
		int x, y, xsize, ysize;
	} panel = {}, copy = {}, grid = {};
	int scale = 0;
	std::string copied;
	text_set_text(source, "abc", &wm);
	steps({
		[&](window_manager* wm) {
			window* p = wm->widgets.keyboard_panel;
			window* t = panel_child(wm, "kbd text");
			window* g = panel_child(wm, "kbd");
			// If the panel is not open yet, the step does nothing but is still used up, so the
			// captured values stay zero and the checks below fail.
			if (!p || !t || !g) return;
			panel = { p->screen_x, p->screen_y, p->xsize, p->ysize };
			copy = { t->x, t->y, t->xsize, t->ysize };
			grid = { g->x, g->y, g->xsize, g->ysize };
			scale = ((text_data*)t->data)->scale;
			copied = text_get_text(t, wm);
			EXPECT_EQ(wm->focus_window, t);
			EXPECT_NE(g->flags & WIN_FLAG_NO_FOCUS_ON_CLICK, 0);
			EXPECT_NE(find_window_by_name(wm->root, "KBD BG", nullptr)->flags & WIN_FLAG_NO_FOCUS_ON_CLICK, 0);
			EXPECT_EQ(text_get_flags(t), (uint32_t)(TEXT_FLAG_ESCAPE_REPORTS | TEXT_FLAG_NO_KEYBOARD));
		},
		[](window_manager* wm) { tap_key(wm, ROW_BOTTOM, COL_CANCEL); },
	});
	// Blocks in its own loop until the panel closes; the geometry is captured inside the step
	// because the panel is gone once this returns.
	keyboard_open(source, nullptr, &wm);
	// 540 = 12 units and 270 = 6 units: one unit for the copy field (44 high from y 1, inside a
	// 1-pixel border) and five grid rows, 225 high.
	EXPECT_EQ(panel.x, 690);
	EXPECT_EQ(panel.y, 405);
	EXPECT_EQ(panel.xsize, 540);
	EXPECT_EQ(panel.ysize, 270);
	EXPECT_EQ(copy.x, 1);
	EXPECT_EQ(copy.y, 1);
	EXPECT_EQ(copy.xsize, 538);
	EXPECT_EQ(copy.ysize, 44);
	EXPECT_EQ(grid.x, 0);
	EXPECT_EQ(grid.y, 45);
	EXPECT_EQ(grid.xsize, 540);
	EXPECT_EQ(grid.ysize, 225);
	EXPECT_EQ(grid.xsize / 12, UNIT);
	EXPECT_TRUE(scale == 256 || scale == 512);
	EXPECT_EQ(copied, "abc");
	EXPECT_EQ(text(), "abc");
	EXPECT_TRUE(reports.empty());
	// Closing removes the background window and gives focus back to the desktop.
	EXPECT_EQ(find_window_by_name(wm.root, "KBD BG", nullptr), nullptr);
	EXPECT_EQ(wm.focus_window, desktop);
}

TEST_F(KeyboardTest, TapOpensItOnlyWhenTheSettingIsOn)
{
	struct
	{
		bool setting;
		uint32_t flags;
		bool opens;
	} cases[] = {
		{ true, 0, true },
		{ false, 0, false },
		{ true, TEXT_FLAG_NO_KEYBOARD, false },
	};
	for (const auto& c : cases) {
		open(c.setting);
		text_set_flags(source, c.flags);
		bool opened = false;
		steps({
			[&](window_manager* wm) {
				opened = wm->widgets.keyboard_panel != nullptr;
				if (opened) tap_key(wm, ROW_BOTTOM, COL_CANCEL);
			},
		});
		// (110, 110) lies inside the source field, which spans 100..400 by 100..130.
		send_event_full(nullptr, EVT_MOUSE_DOWN, 0, 110, 110, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
		send_event_full(nullptr, EVT_MOUSE_UP, 0, 110, 110, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
		dispatch_all();
		// Without a keyboard no modal loop runs the timer, so time is advanced and a frame is run
		// to let the step record that nothing opened.
		if (!c.opens) {
			// Let the timer look once more, outside any keyboard.
			advance(100);
			frame();
		}
		EXPECT_EQ(opened, c.opens) << c.setting << " " << c.flags;
		EXPECT_EQ(wm.widgets.keyboard_panel, nullptr);
		// The next case calls open, which starts a fresh window manager from the cleared one.
		TearDown();
		wm = {};
	}
}

TEST_F(KeyboardTest, ShiftQOneOkGivesQExclamation)
{
	open(false);
	int shift_after_q = -1;
	steps({
		[](window_manager* wm) { tap_key(wm, ROW_BOTTOM, COL_SHIFT); },
		[](window_manager* wm) { tap_key(wm, 1, 0); },   // q
		[&](window_manager* wm) {
			shift_after_q = ((keyboard_data*)panel_child(wm, "kbd")->data)->shift;
			tap_key(wm, 0, 0);   // 1, which Shift makes "!"
		},
		[](window_manager* wm) { tap_key(wm, ROW_BOTTOM, COL_OK); },
	});
	keyboard_open(source, nullptr, &wm);
	// Shift is still on after q, so the next key, 1, gives "!"; OK writes "Q!" back with a single
	// change report.
	EXPECT_EQ(shift_after_q, 1);
	EXPECT_EQ(text(), "Q!");
	EXPECT_EQ(reports, std::vector<int>({ TEXT_ACTION_CHANGE }));
	// The slot was emptied, so the keyboard opens again; Enter in the copy accepts.
	reports.clear();
	steps({
		[](window_manager* wm) { tap_key(wm, 1, 1); },   // w
		[](window_manager* wm) { send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 13, 0, 1024, wm); },
	});
	// steps() does not reset the index, so without this the new script would be skipped.
	s_next = 0;
	text_set_cursor(source, 2, &wm);   // the copy starts with the source's cursor
	keyboard_open(source, nullptr, &wm);
	EXPECT_EQ(text(), "Q!w");
	EXPECT_EQ(reports, std::vector<int>({ TEXT_ACTION_CHANGE }));
}

TEST_F(KeyboardTest, CancelLeavesTheSourceUnchanged)
{
	struct
	{
		const char* name;
		std::function<void(window_manager*)> cancel;
	} cases[] = {
		{ "background", [](window_manager* wm) { tap(wm, 10, 10); } },
		{ "x key", [](window_manager* wm) { tap_key(wm, ROW_BOTTOM, COL_CANCEL); } },
		{ "Escape", [](window_manager* wm) { send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 27, 0, 1024, wm); } },
	};
	for (const auto& c : cases) {
		open(false);
		text_set_text(source, "keep", &wm);
		text_set_cursor(source, 4, &wm);
		std::string typed;
		steps({
			[](window_manager* wm) { tap_key(wm, 1, 2); },   // e
			[&](window_manager* wm) { typed = text_get_text(panel_child(wm, "kbd text"), wm); },
			c.cancel,
		});
		keyboard_open(source, nullptr, &wm);
		// The copy gets the e at the source's cursor 4, while the source keeps "keep" and reports
		// nothing after any of the three ways to cancel.
		EXPECT_EQ(typed, "keepe") << c.name;
		EXPECT_EQ(text(), "keep") << c.name;
		EXPECT_TRUE(reports.empty()) << c.name;
		TearDown();
		wm = {};
		reports.clear();
	}
}

TEST_F(KeyboardTest, MovingOverKeysPreviewsThem)
{
	open(false);
	steps({
		[](window_manager* wm) {
			send_event_full(nullptr, EVT_MOUSE_DOWN, 0, key_x(0), key_y(2), MOUSE_BUTTON_LEFT, 0, 1024, wm);   // a
		},
		[](window_manager* wm) {
			// Backspace: two units at the end of row 4.
			send_event_full(nullptr, EVT_MOUSE_MOVE, 0, key_x(10) + 10, key_y(3), MOUSE_BUTTON_LEFT, 0, 1024, wm);
		},
		[](window_manager* wm) {
			send_event_full(nullptr, EVT_MOUSE_UP, 0, key_x(COL_CANCEL), key_y(ROW_BOTTOM), MOUSE_BUTTON_LEFT, 0, 1024, wm);
		},
	});
	keyboard_open(source, nullptr, &wm);
	std::vector<int> previews;
	// The pointer goes down on a, is dragged to the backspace and released on the cancel key; the
	// filter sees key 97 (a) and then 0.
	for (const wm_event& e : s_filtered)
		if (e.type == EVT_KEY_PREVIEW) previews.push_back(e.key);
	ASSERT_GE(previews.size(), 2u);
	EXPECT_EQ(previews[0], 97);
	EXPECT_EQ(previews[1], 0);
}

TEST_F(KeyboardTest, SourceRemovedWhileOpenWritesNothing)
{
	open(false);
	window* src = source;
	steps({
		[](window_manager* wm) { tap_key(wm, 1, 2); },
		[src](window_manager* wm) { remove_window(src, wm); },
		// Had the loop gone on, this would accept into whatever holds the record.
		[](window_manager* wm) { tap_key(wm, ROW_BOTTOM, COL_OK); },
	});
	keyboard_open(source, nullptr, &wm);
	EXPECT_TRUE(src->flags & WIN_FLAG_REMOVED);
	// An index of 2 means the OK step never ran: removing the source ended the loop before it.
	EXPECT_EQ(s_next, 2u);
	EXPECT_TRUE(reports.empty());
	EXPECT_EQ(find_window_by_name(wm.root, "KBD BG", nullptr), nullptr);
	EXPECT_EQ(find_window_by_name(wm.root, "KBD", nullptr), nullptr);
}

TEST_F(KeyboardTest, GridWithoutDataLogsAndTitleIsDrawn)
{
	open(false);
	// A stack window named "kbd" with no data makes the handler return 0 instead of using the grid
	// state.
	wm_event e = {};
	e.type = EVT_MOUSE_UP;
	window fake = {};
	fake.name = (char*)"kbd";
	e.window = &fake;
	EXPECT_EQ(keyboard_handler(&e, &wm), 0);
	// A titled panel carries the title as its name.
	std::string name;
	steps({
		[&](window_manager* wm) {
			name = wm->widgets.keyboard_panel ? wm->widgets.keyboard_panel->name : "";
			tap_key(wm, ROW_BOTTOM, COL_CANCEL);
		},
	});
	keyboard_open(source, "Name", &wm);
	EXPECT_EQ(name, "Name");
}
}

#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm_fixture.h"
#include <cstring>

namespace {

struct status_test : wm_fixture
{
	window* root = nullptr;

	void SetUp() override
	{
		wm_fixture::SetUp();
		root = show_screen_root(&wm);
		ASSERT_NE(root, nullptr);
		recalc_regions(&wm);
	}
	int armed_timers() const
	{
		int n = 0;
		for (int i = 0; i < wm.timers_count; i++) n += wm.timers[i].handler == status_message_timer;
		return n;
	}
	// Moves the test clock and runs one frame tick with its timers.
	void after_ms(uint32_t ms)
	{
		s_ticks += ms * 50;
		wm.frame_ready = 1;
		wm_frame(&wm);
	}
	void click(int x, int y)
	{
		device_send_event(nullptr, EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
		device_send_event(nullptr, EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
		dispatch_all();
	}
	bool shown() const { return wm.status_window != nullptr; }
};

} // namespace

TEST_F(status_test, LinesAcrossTheBottomAndOneTimerForEveryMessage)
{
	show_status_message("a\nb", 0, &wm);
	window* w = wm.status_window;
	ASSERT_NE(w, nullptr);
	EXPECT_STREQ(w->name, "status");
	EXPECT_EQ(w->parent, root);
	EXPECT_EQ(w->color, wm.color0);
	int line = char_y_size(w->font, &wm);
	EXPECT_EQ(w->ysize, 2 * line + 1);
	EXPECT_EQ(w->y, 600 - (2 * line + 1));
	EXPECT_EQ(w->x, 0);
	EXPECT_EQ(w->xsize, 800);
	EXPECT_TRUE(w->visible);
	EXPECT_STREQ(wm.status_text, "a\nb");
	EXPECT_EQ(armed_timers(), 1);
	int32_t timer = wm.status_timer;

	// A second message replaces the text, keeps the window and the timer, and
	// restarts the time.
	after_ms(1500);
	show_status_message("one line", 0, &wm);
	EXPECT_EQ(wm.status_window, w);
	EXPECT_EQ(wm.status_timer, timer);
	EXPECT_EQ(armed_timers(), 1);
	EXPECT_STREQ(wm.status_text, "one line");
	EXPECT_EQ(w->ysize, line + 1);

	// Given the text it shows: copied before the old one goes.
	show_status_message(wm.status_text, 0, &wm);
	EXPECT_STREQ(wm.status_text, "one line");

	wm.screen_changed = 1;
	wm_frame(&wm);   // draws it
	ASSERT_NE(wm.screen_buffer, nullptr);
	auto pixel = [&](int x, int y) { return wm.screen_buffer[y * 800 + x] & 0xFFFFFF; };
	EXPECT_EQ(pixel(799, w->screen_y), draw_blend(wm.color3, wm.color0, 32));   // 1/8 text colour
	EXPECT_EQ(pixel(799, 599), wm.color0 & 0xFFFFFF);
	after_ms(1900);
	EXPECT_TRUE(shown());
	after_ms(200);
	EXPECT_FALSE(shown());
	EXPECT_EQ(wm.status_timer, -1);
	EXPECT_EQ(wm.status_text, nullptr);
	EXPECT_EQ(armed_timers(), 0);
	EXPECT_EQ(root->children_count, 0);
}

TEST_F(status_test, SecondsSetTheTime)
{
	show_status_message("slow", 5, &wm);
	after_ms(4900);
	EXPECT_TRUE(shown());
	after_ms(100);
	EXPECT_FALSE(shown());

	// Absurd times neither overflow nor fire at once.
	show_status_message("forever", 0x7FFFFFFF, &wm);
	after_ms(60000);
	EXPECT_TRUE(shown());
	hide_status_message(&wm);
	show_status_message("negative", -3, &wm);
	after_ms(1999);
	EXPECT_TRUE(shown());
	after_ms(1);
	EXPECT_FALSE(shown());
}

TEST_F(status_test, AClickHidesIt)
{
	show_status_message("click me", 10, &wm);
	window* w = wm.status_window;
	ASSERT_NE(w, nullptr);
	click(400, w->screen_y + 2);
	EXPECT_FALSE(shown());
	EXPECT_EQ(armed_timers(), 0);
	EXPECT_EQ(wm.focus_window, nullptr);
}

TEST_F(status_test, ShowHideShowAndShutdownFreeTheTextOnce)
{
	show_status_message("first", 0, &wm);
	hide_status_message(&wm);
	EXPECT_EQ(wm.status_text, nullptr);
	hide_status_message(&wm);   // nothing shown: nothing happens
	show_status_message("second", 0, &wm);
	EXPECT_STREQ(wm.status_text, "second");
	EXPECT_EQ(armed_timers(), 1);

	// The root goes with the line still shown; a later message starts afresh.
	remove_window(root, &wm);
	EXPECT_EQ(wm.status_window, nullptr);
	EXPECT_EQ(armed_timers(), 0);
	show_status_message("no root", 0, &wm);   // nowhere to show it, but kept
	EXPECT_FALSE(shown());
	EXPECT_EQ(armed_timers(), 0);
	root = new_window("root", 0, 0, 800, 600, 0, nullptr, nullptr, &wm);
	show_window(root, &wm);
	show_status_message("third", 0, &wm);
	EXPECT_TRUE(shown());
	// wm_deinit in the fixture frees what is left, once.
}

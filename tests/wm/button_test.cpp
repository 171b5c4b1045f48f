// The button: callback order, the hit area at release, focus hand-back,
// pressed colours, menu toggles and popups, auto-repeat timing.
#include "widget_fixture.h"
#include <string>
#include <vector>

namespace {
// Collects what the button's callbacks see, in call order, so a test can compare whole sequences
// of press, action and release and the result and flags each action saw.
struct button_log
{
	std::vector<std::string> calls;
	std::vector<int> results;       // action results seen by the action handler
	std::vector<uint32_t> flags;    // button flags seen by the action handler
};

int log_press(void* user_data, window*)
{
	((button_log*)user_data)->calls.push_back("press");
	return 0;
}

int log_release(void* user_data, window*)
{
	((button_log*)user_data)->calls.push_back("release");
	return 0;
}

int log_action(void* user_data, window* win, window_manager*)
{
	button_log* log = (button_log*)user_data;
	log->calls.push_back("action");
	log->results.push_back(win->action_result);
	log->flags.push_back(button_get_flags(win));
	return 0;
}

// Returns 1 only for focus and unfocus events and 0 for everything else, so the "other" window can
// hold the focus without claiming pointer or key events.
int focus_target_handler(wm_event* evt, window_manager*)
{
	return evt->type == EVT_FOCUS || evt->type == EVT_UNFOCUS;
}

struct ButtonTest : widget_fixture
{
	button_log log;
	window* other = nullptr;   // had the focus before the button

	// The flags go into next_button_flags before add(), which the button takes at creation; all
	// three callbacks share the fixture's one log, so their order across a press and release shows
	// up directly.
	window* make_button(uint32_t flags = 0, const char* name = "Button", uint32_t color = 0x404040)
	{
		wm.widgets.next_button_flags = flags;
		window* b = add(name, button_handler, 100, 100, 80, 24, color);
		button_set_press_handler(b, log_press, &log);
		button_set_release_handler(b, log_release, &log);
		set_window_action_handler(b, log_action, &log);
		return b;
	}
	void SetUp() override
	{
		widget_fixture::SetUp();
		// Created and focused before any button, so each test can check that the focus comes back
		// here after a click or a popup.
		other = add("other", focus_target_handler, 300, 300, 50, 50);
		set_focus_window(other, &wm);
	}
	using strings = std::vector<std::string>;
};

TEST_F(ButtonTest, ClickCallsPressActionReleaseAndGivesTheFocusBack)
{
	window* b = make_button();
	// The creation used up the pending flags, so the next button starts from 0 again.
	EXPECT_EQ(wm.widgets.next_button_flags, 0u);
	press(110, 110);
	pump();
	EXPECT_EQ(focus(), b);
	EXPECT_EQ(log.calls, strings({ "press" }));
	release(110, 110);
	pump();
	// The action runs between press and release, and only after the release comes in.
	EXPECT_EQ(log.calls, strings({ "press", "action", "release" }));
	EXPECT_EQ(focus(), other);
}

TEST_F(ButtonTest, ReleaseOutsideCallsOnlyTheReleaseCallback)
{
	make_button();
	press(110, 110);
	move(300, 110);
	release(300, 110);
	pump();
	EXPECT_EQ(log.calls, strings({ "press", "release" }));
	EXPECT_EQ(focus(), other);
}

TEST_F(ButtonTest, TouchModeWidensTheReleaseAreaByHalfAScrollBar)
{
	const struct
	{
		bool touch;
		// The button covers 80 x 24 pixels from 100,100, so 179,123 is its last pixel. In the
		// touch cases the hit area reaches 10 pixels past every side: 189,133 and 90,90 count,
		// while 190, 89 and y 134 do not.
		int x, y;        // release position, screen; the button spans 100..179 x 100..123
		bool action;
	} cases[] = {
		{ false, 179, 123, true }, { false, 180, 110, false }, { false, 99, 110, false },
		{ true, 189, 133, true }, { true, 190, 110, false }, { true, 90, 90, true }, { true, 89, 110, false },
		{ true, 110, 134, false },
	};
	for (const auto& c : cases) {
		wm.touch_control = c.touch ? 1 : 0;
		window* b = make_button();
		log.calls.clear();
		press(110, 110);
		release(c.x, c.y);
		pump();
		// It counts as acted only when exactly three calls came in with the action in the middle;
		// the release callback must come last in every case.
		bool acted = log.calls.size() == 3 && log.calls[1] == "action";
		EXPECT_EQ(acted, c.action) << "touch " << c.touch << " at " << c.x << "," << c.y;
		EXPECT_EQ(log.calls.back(), "release");
		// Each case removes its button and recalculates the regions, so the next one is the only
		// window hit at 110,110.
		remove_window(b, &wm);
		recalc_regions(&wm);
	}
}

TEST_F(ButtonTest, LosingTheFocusWhilePressedReleasesWithoutAction)
{
	window* b = make_button();
	press(110, 110);
	pump();
	ASSERT_EQ(focus(), b);
	// Taking the focus away while pressed calls the release callback at once, with no action.
	set_focus_window(other, &wm);
	EXPECT_EQ(log.calls, strings({ "press", "release" }));
	// The release that follows belongs to no press any more.
	release(110, 110);
	pump();
	EXPECT_EQ(log.calls, strings({ "press", "release" }));
}

TEST_F(ButtonTest, PressedColourBlendsThePressedThemeColourByItsOpacity)
{
	const struct
	{
		int32_t opacity;
		uint32_t expected;
	} cases[] = { { 40, 0x272727 }, { 255, 0xFFFFFF }, { 0, 0x000000 }, { 128, 0x7F7F7F } };
	for (const auto& c : cases) {
		wm.pressed_button_color = 0xFFFFFF;
		wm.pressed_button_opacity = c.opacity;
		// No frame and an empty caption, so every pixel of the button shows only the fill; 105,105
		// and the last pixel 179,123 prove the whole area changes.
		window* b = make_button(BUTTON_FLAG_NO_FRAME, "", 0x000000);
		redraw();
		EXPECT_EQ(pixel(105, 105), 0x000000u);
		press(110, 110);
		pump();
		EXPECT_EQ(pixel(105, 105), c.expected) << "opacity " << c.opacity;
		EXPECT_EQ(pixel(179, 123), c.expected);
		release(110, 110);
		pump();
		EXPECT_EQ(pixel(105, 105), 0x000000u);
		remove_window(b, &wm);
	}
}

TEST_F(ButtonTest, TwoLineMenuTogglesWithoutAPopup)
{
	const struct
	{
		uint32_t flags;
		// A two-line button starts at item 0 and a menu-select one at -1. Each click moves to the
		// other item without a popup, so from -1 the first click gives 0.
		int start;
		std::vector<int> values;
	} cases[] = {
		{ BUTTON_FLAG_TWO_LINES, 0, { 1, 0, 1 } },
		{ BUTTON_FLAG_MENU_SELECT, -1, { 0, 1, 0 } },
	};
	for (const auto& c : cases) {
		window* b = make_button(c.flags);
		button_set_menu(b, "Off\nOn");
		EXPECT_EQ(button_get_menu_val(b), c.start);
		log.results.clear();
		for (int v : c.values) {
			click(110, 110);
			EXPECT_EQ(open_popup(), nullptr);
			EXPECT_EQ(button_get_menu_val(b), v);
		}
		// Each action result is the menu value after that click.
		EXPECT_EQ(log.results, c.values);
		remove_window(b, &wm);
		recalc_regions(&wm);
	}
}

TEST_F(ButtonTest, MenuPopupReportsTheChosenItem)
{
	window* b = make_button();
	button_set_menu(b, "One\nTwo\nThree");
	click(110, 110);
	window* popup = open_popup();
	ASSERT_NE(popup, nullptr);
	EXPECT_EQ(focus(), popup);
	EXPECT_EQ(log.calls, strings({ "press" }));   // no action or release until the popup reports
	// From nothing marked, three key 141 presses and then key 13 end with item 2 chosen; only then
	// do the action and release follow.
	key(141);
	key(141);
	key(141);
	key(13);
	EXPECT_EQ(open_popup(), nullptr);
	EXPECT_EQ(log.calls, strings({ "press", "action", "release" }));
	EXPECT_EQ(log.results, std::vector<int>({ 2 }));
	EXPECT_EQ(button_get_menu_val(b), 2);
	// The previous value is the one before the last report: -1 before the first choice, then 2
	// after Escape kept it.
	EXPECT_EQ(button_get_prev_menu_val(b), -1);
	EXPECT_EQ(focus(), other);

	// Escape reports -1 and keeps the value.
	click(110, 110);
	ASSERT_NE(open_popup(), nullptr);
	key(27);
	EXPECT_EQ(open_popup(), nullptr);
	EXPECT_EQ(log.results, std::vector<int>({ 2, -1 }));
	EXPECT_EQ(button_get_menu_val(b), 2);
	EXPECT_EQ(button_get_prev_menu_val(b), 2);
	EXPECT_EQ(focus(), other);

	// A press elsewhere closes it without any call.
	size_t calls = log.calls.size();
	click(110, 110);
	ASSERT_NE(open_popup(), nullptr);
	press(600, 500);
	release(600, 500);
	pump();
	EXPECT_EQ(open_popup(), nullptr);
	// A press outside closes the popup; only the button's own press callback was added.
	EXPECT_EQ(log.calls.size(), calls + 1);   // only the press callback
	EXPECT_EQ(button_get_menu_val(b), 2);
}

TEST_F(ButtonTest, MenuSelectOpensThePopupAtTheCurrentValue)
{
	window* b = make_button(BUTTON_FLAG_MENU_SELECT);
	button_set_menu(b, "One\nTwo\nThree");
	button_set_menu_val(b, 1);
	click(110, 110);
	window* popup = open_popup();
	ASSERT_NE(popup, nullptr);
	// The popup opens with the button's current value, 1, already marked.
	EXPECT_EQ(((popup_data*)popup->data)->marked, 1);
	key(27);
}

TEST_F(ButtonTest, PopupOfARemovedButtonReportsToNobody)
{
	window* b = make_button();
	button_set_menu(b, "One\nTwo\nThree");
	click(110, 110);
	ASSERT_NE(open_popup(), nullptr);
	// The popup stays open while its button goes away; the next button takes the same record, as
	// the assertion below shows.
	remove_window(b, &wm);
	// The record comes back as another button with its own menu.
	window* again = make_button();
	ASSERT_EQ(again, b);
	button_set_menu(again, "A\nB");
	log.calls.clear();
	key(141);
	key(13);
	// The choice in the old popup neither calls the new button nor sets its value.
	EXPECT_TRUE(log.calls.empty());
	EXPECT_EQ(button_get_menu_val(again), -1);
}

TEST_F(ButtonTest, AutoRepeatStartsAfterTheDelayAndMarksRepeatCalls)
{
	make_button(BUTTON_FLAG_AUTOREPEAT);
	press(110, 110);
	pump();
	// The first repeat comes 500 ms after the press and the next ones every 50 ms; each checks the
	// last millisecond before and the one on which the call arrives.
	wait_ms(499);
	EXPECT_EQ(log.results.size(), 0u);
	wait_ms(1);
	ASSERT_EQ(log.flags.size(), 1u);
	EXPECT_TRUE(log.flags[0] & BUTTON_FLAG_REPEAT_CALL);
	wait_ms(49);
	EXPECT_EQ(log.flags.size(), 1u);
	wait_ms(1);
	EXPECT_EQ(log.flags.size(), 2u);
	// Outside the button the repeat pauses.
	move(300, 110);
	pump();
	wait_ms(100);
	EXPECT_EQ(log.flags.size(), 2u);
	move(110, 110);
	pump();
	wait_ms(50);
	EXPECT_EQ(log.flags.size(), 3u);
	release(110, 110);
	pump();
	// The release adds one last action without the repeat flag and removes the timer, so nothing
	// follows later.
	ASSERT_EQ(log.flags.size(), 4u);
	EXPECT_FALSE(log.flags[3] & BUTTON_FLAG_REPEAT_CALL);
	EXPECT_EQ(wm.timers_count, 0);
	wait_ms(1000);
	EXPECT_EQ(log.flags.size(), 4u);
}

TEST_F(ButtonTest, AutoRepeatIntervalAcceleratesWithTheHoldTime)
{
	const struct
	{
		int32_t rate;
		uint32_t held_ms;
		uint32_t interval;
	} cases[] = {
		{ 20, 0, 50 }, { 20, 1999, 50 }, { 20, 2000, 24 }, { 20, 3000, 16 }, { 20, 8000, 2 }, { 20, 9000, 1 },
		{ 20, 60000, 1 }, { 10, 0, 100 }, { 0, 0, 0 }, { 0, 5000, 0 }, { -5, 5000, 0 },
	};
	for (const auto& c : cases) {
		wm.button_repeat_rate = c.rate;
		wm_timer t = {};
		// A preset delay, so the check below proves the function writes the interval into the
		// timer as well as returning it.
		t.delay = 12345;
		// The hold starts at the current clock, and advance() moves the clock forward by the held
		// time.
		uint32_t start = s_ms;
		advance(c.held_ms);
		EXPECT_EQ(get_autorepeat_interval(&t, start, &wm), c.interval) << c.rate << " " << c.held_ms;
		EXPECT_EQ(t.delay, c.interval);
	}
}

TEST_F(ButtonTest, SettersIgnoreWindowsThatAreNotButtons)
{
	window* plain = add("plain", focus_target_handler, 0, 0, 10, 10);
	// A null window or one that is not a button leaves the setters without effect and the getters
	// at 0 flags and -1 values.
	button_set_menu(nullptr, "a");
	button_set_menu(plain, "a");
	button_set_text(plain, "x");
	button_set_flags(plain, 4);
	EXPECT_EQ(button_get_flags(plain), 0u);
	EXPECT_EQ(button_get_menu_val(nullptr), -1);
	EXPECT_EQ(button_get_prev_menu_val(plain), -1);
	window* b = make_button();
	button_set_flags(b, BUTTON_FLAG_NO_FRAME);
	EXPECT_EQ(button_get_flags(b), (uint32_t)BUTTON_FLAG_NO_FRAME);
	int narrow = string_x_size("x", 0, &wm) + char_x_size(' ', 0, &wm);
	ASSERT_LT(narrow, 20);
	// For a caption narrower than 20 with its space, a third argument of 1 gives 20 and 0 gives
	// 80.
	EXPECT_EQ(button_optimal_width("x", 0, 1, &wm), 20);
	EXPECT_EQ(button_optimal_width("x", 0, 0, &wm), 80);
	int wide = string_x_size("a much longer caption\nx", 1, &wm) + char_x_size(' ', 1, &wm);
	// A two-line caption in font 1 is as wide as its measured text plus a space, and never less
	// than 80.
	EXPECT_EQ(button_optimal_width("a much longer caption\nx", 1, 0, &wm), std::max(wide, 80));
}

TEST_F(ButtonTest, TakesTheImageSlotsAtCreation)
{
	image_view v = {};
	// A non-null marker pointer, compared and never drawn.
	v.img = (image*)&v;   // never drawn: only handed over
	v.dest_xsize = 7;
	wm.widgets.next_button_image = v;
	wm.widgets.next_button_pressed_image = v;
	window* b = make_button(BUTTON_FLAG_TWO_LINES);
	button_data* d = (button_data*)b->data;
	EXPECT_EQ(d->image.dest_xsize, 7);
	EXPECT_EQ(d->pressed_image.img, v.img);
	// The creation empties both pending image slots, so a later button does not take the same
	// images.
	EXPECT_EQ(wm.widgets.next_button_image.img, nullptr);
	EXPECT_EQ(wm.widgets.next_button_pressed_image.img, nullptr);
	EXPECT_EQ(b->font, wm.font_small);
	d->image = {};
	d->pressed_image = {};
}

TEST_F(ButtonTest, GlowLineFadesToBothSides)
{
	wm.color3 = 0xFFFFFF;
	window* w = add("glow", focus_target_handler, 0, 400, 200, 50, 0);
	redraw();
	wm.polygon_flags = 0;
	// The line is drawn between wbd_lock and wbd_unlock, and the pixels are read only after
	// wbd_draw.
	wbd_lock(w);
	wm.cur_transparency = 100;
	draw_vertical_glow_line(w, 100);
	EXPECT_EQ(wm.cur_transparency, 255);
	EXPECT_EQ(wm.polygon_flags, (uint32_t)POLYGON_ONE_COLOR);
	wbd_draw(&wm);
	wbd_unlock(&wm);
	// The glow is at its brightest on x 100, at most 64, still above zero 5 pixels to each side
	// and gone at 89 and 111.
	uint32_t centre = pixel(100, 420) & 0xFF, left = pixel(95, 420) & 0xFF, right = pixel(105, 420) & 0xFF;
	EXPECT_GT(centre, left);
	EXPECT_GT(centre, right);
	EXPECT_GT(left, 0u);
	EXPECT_GT(right, 0u);
	EXPECT_LE(centre, 64u);
	EXPECT_EQ(pixel(89, 420), 0u);
	EXPECT_EQ(pixel(111, 420), 0u);
}
}

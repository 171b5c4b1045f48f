// The scroll bar and value controller: parameters, value texts, plain-look
// geometry and drags, arrow and wheel directions, the begin/end pairing of
// callbacks, controller drags with and without the expanded window, edit
// requests, and removal in the middle of a drag.
#include "widget_fixture.h"
#include <string>
#include <vector>

namespace {
// Records callbacks in order as short codes, B for begin, E for end, A for action and edit, so
// joined can read a whole sequence as one string.
struct bar_log
{
	std::vector<std::string> calls;
	std::vector<int> values;   // bar value at each action
};

int log_begin(void* user_data, window*, int)
{
	((bar_log*)user_data)->calls.push_back("B");
	return 0;
}
int log_end(void* user_data, window*, int)
{
	((bar_log*)user_data)->calls.push_back("E");
	return 0;
}
int log_edit(void* user_data, window*, int)
{
	((bar_log*)user_data)->calls.push_back("edit");
	return 0;
}
int log_action(void* user_data, window* win, window_manager* wm)
{
	bar_log* log = (bar_log*)user_data;
	log->calls.push_back("A");
	// Stores the value at each action, so a test can see what each report carried.
	log->values.push_back(scrollbar_get_value(win, wm));
	return 0;
}

std::string joined(const std::vector<std::string>& v)
{
	std::string s;
	for (const std::string& c : v) s += c;
	return s;
}

struct ScrollbarTest : widget_fixture
{
	bar_log log;

	// Fills the next_scrollbar_* fields before creating the bar. The checks after add confirm that
	// creation cleared the low option bits and the begin callback, so settings never carry over to
	// the next bar.
	window* make(uint8_t options, int x, int y, int xsize, int ysize, bool edit_cb = false)
	{
		wm.widgets.next_scrollbar_options = options;
		wm.widgets.next_scrollbar_begin = log_begin;
		wm.widgets.next_scrollbar_end = log_end;
		wm.widgets.next_scrollbar_begin_data = &log;
		wm.widgets.next_scrollbar_end_data = &log;
		if (edit_cb) {
			wm.widgets.next_scrollbar_edit = log_edit;
			wm.widgets.next_scrollbar_edit_data = &log;
		}
		window* w = add("bar", scrollbar_handler, x, y, xsize, ysize);
		EXPECT_NE(w, nullptr);
		EXPECT_EQ(wm.widgets.next_scrollbar_options & 0x0F, 0);
		EXPECT_EQ(wm.widgets.next_scrollbar_begin, nullptr);
		set_window_action_handler(w, log_action, &log);
		return w;
	}
	// Casts without checking the handler, so it is meant only for windows that make created.
	scrollbar_data* data(window* w) { return (scrollbar_data*)w->data; }
	window* expanded() const { return find_window_by_name(wm.root, "Expanded controller", expanded_controller_handler); }
	window* editor_field() const { return find_window_by_name(wm.root, "SBValue", text_handler); }
	// Presses and moves without releasing, so the gesture stays open for checks in the middle of a
	// drag.
	void drag(int x0, int y0, int x1, int y1)
	{
		press(x0, y0);
		pump();
		move(x1, y1);
		pump();
	}
};

TEST_F(ScrollbarTest, SetParametersKeepsAndNeverClamps)
{
	window* w = make(0, 10, 10, 240, 20);
	scrollbar_set_parameters(w, 7, 100, 10, 2, &wm);
	// Negative max, page and step keep their current values, and SCROLLBAR_SET_KEEP_VALUE keeps
	// the value.
	scrollbar_set_parameters(w, SCROLLBAR_SET_KEEP_VALUE, -1, -1, -1, &wm);
	scrollbar_data* d = data(w);
	EXPECT_EQ(d->value, 7);
	EXPECT_EQ(d->max, 100);
	EXPECT_EQ(d->page, 10);
	EXPECT_EQ(d->step, 2);
	scrollbar_set_parameters(w, 500, -1, 0, -1, &wm);
	EXPECT_EQ(d->value, 500);   // not clamped here
	EXPECT_EQ(d->page, 0);
	// Only set_value clamps, into 0..max: 500 becomes 100, and -3 becomes 0.
	scrollbar_set_value(w, 500);
	EXPECT_EQ(d->value, 100);
	scrollbar_set_value(w, -3);
	EXPECT_EQ(d->value, 0);
	// Null and foreign windows.
	scrollbar_set_value(nullptr, 1);
	EXPECT_EQ(scrollbar_get_value(nullptr, &wm), 0);
	// desktop is not a scroll bar, so the getters return 0 for it.
	EXPECT_EQ(scrollbar_get_value(desktop, &wm), 0);
	EXPECT_EQ(scrollbar_is_changing(desktop), 0);
}

TEST_F(ScrollbarTest, ValueTexts)
{
	// Each row gives max, value, hex mode, display offset, optional names and the exact expected
	// text. With offset 1, modes 2 and 0 add the offset to the first number only, while mode 3
	// adds it to both, as in 101 (65).
	struct row
	{
		int max, value, hex, offset;
		const char* names;
		const char* text;
	} rows[] = {
		{ 127, 64, 1, 0, nullptr, "64 (4082)" },
		{ 127, 127, 1, 0, nullptr, "127 (8000)" },
		{ 127, 0, 1, 0, nullptr, "0" },
		{ 127, 5, 2, 0, nullptr, "5" },
		{ 127, 5, 2, 1, nullptr, "6 (5)" },
		{ 127, 100, 2, 0, nullptr, "100 (64)" },
		{ 127, 100, 3, 1, nullptr, "101 (65)" },
		{ 127, 100, 0, 1, nullptr, "101" },
		{ 1, 1, 0, 0, "Off;On", "On" },
		{ 1, 1, 2, 0, "Off;On", "On (1)" },
		{ 2, 1, 0, 0, "a;;c", "1" },          // an empty name shows the number
		{ 5, 4, 0, 0, "a;b", "4" },           // a missing one too
		{ 1000000, 500000, 1, 0, nullptr, "500000 (4000)" },   // 64-bit product
		{ 0, 0, 1, 0, nullptr, "0" },         // no range: no hex
	};
	window* w = make(SCROLLBAR_OPT_CONTROLLER, 10, 10, 240, 30);
	for (const row& r : rows) {
		scrollbar_set_parameters(w, r.value, r.max, 0, 1, &wm);
		scrollbar_set_hex_mode(w, r.hex, &wm);
		scrollbar_set_display_offset(w, r.offset, &wm);
		scrollbar_set_values(w, r.names, ';');
		// Rebuilds the text explicitly before value_text is read.
		scrollbar_get_strings(data(w));
		EXPECT_STREQ(data(w)->value_text, r.text) << r.max << " " << r.value << " hex " << r.hex;
	}
	scrollbar_set_values(w, nullptr, ';');
}

TEST_F(ScrollbarTest, PlainGeometryAndDrag)
{
	// Length 240 with two 20-pixel arrows: a track of 200.
	for (bool reversed : { false, true }) {
		window* w = make(reversed ? SCROLLBAR_OPT_REVERSED : 0, 10, 10, 240, 20);
		scrollbar_set_parameters(w, 30, 90, 10, 1, &wm);
		redraw();
		scrollbar_data* d = data(w);
		// Value 30 of 90 over a travel of 180 puts the thumb at 60. The reversed bar mirrors this
		// to 180 - 60 = 120.
		EXPECT_EQ(scrollbar_track_length(d), 200);
		EXPECT_EQ(d->travel, 180);
		EXPECT_EQ(d->thumb_size, 20);
		EXPECT_NEAR(d->values_per_pixel, 0.5056, 0.0001);
		EXPECT_EQ(d->thumb_pos, reversed ? 120 : 60);
		remove_window(w, &wm);
	}
	window* w = make(0, 10, 10, 240, 20);
	scrollbar_set_parameters(w, 0, 90, 10, 1, &wm);
	redraw();
	// Both arrows sit at the far end, so the press at x 20 lands on the thumb at value 0. Dragging
	// 50 pixels at about 0.5056 values each gives 25.
	drag(20, 15, 70, 15);
	release(70, 15);
	pump();
	EXPECT_EQ(scrollbar_get_value(w, &wm), 25);
}

TEST_F(ScrollbarTest, ArrowAndWheelDirections)
{
	struct row
	{
		uint8_t options;
		int arrow1_delta;
	} rows[] = {
		{ 0, +1 },
		{ SCROLLBAR_OPT_REVERSED, -1 },
		{ SCROLLBAR_OPT_VERTICAL, -1 },
		{ SCROLLBAR_OPT_VERTICAL | SCROLLBAR_OPT_REVERSED, +1 },
	};
	for (const row& r : rows) {
		bool vertical = r.options & SCROLLBAR_OPT_VERTICAL;
		window* w = vertical ? make(r.options, 10, 10, 20, 240) : make(r.options, 10, 10, 240, 20);
		scrollbar_set_parameters(w, 10, 20, 0, 1, &wm);
		window* a1 = data(w)->arrow1;
		window* a2 = data(w)->arrow2;
		ASSERT_NE(a1, nullptr);
		// Arrow 1 sits at the far end horizontally, before the last arrow vertically.
		if (vertical) {
			EXPECT_EQ(a1->y, 200);
			EXPECT_EQ(a2->y, 220);
		} else {
			EXPECT_EQ(a1->x, 220);
			EXPECT_EQ(a2->x, 200);
		}
		click(a1->screen_x + 5, a1->screen_y + 5);
		EXPECT_EQ(scrollbar_get_value(w, &wm), 10 + r.arrow1_delta) << (int)r.options;
		click(a2->screen_x + 5, a2->screen_y + 5);
		EXPECT_EQ(scrollbar_get_value(w, &wm), 10);
		// The wheel ignores the reversed option.
		press(w->screen_x + 5, w->screen_y + 5, MOUSE_BUTTON_SCROLLUP);
		pump();
		// Scroll-up lowers a vertical bar's value and raises a horizontal one's, whatever the
		// reversed option.
		EXPECT_EQ(scrollbar_get_value(w, &wm), vertical ? 9 : 11) << (int)r.options;
		remove_window(w, &wm);
		recalc_regions(&wm);
	}
}

TEST_F(ScrollbarTest, OneBeginEndPairPerGesture)
{
	window* w = make(0, 10, 10, 240, 20);
	scrollbar_set_parameters(w, 0, 90, 10, 1, &wm);
	redraw();

	drag(20, 15, 40, 15);
	EXPECT_TRUE(scrollbar_is_changing(w));
	scrollbar_set_value_if_idle(w, 80, &wm);   // the user is moving it
	EXPECT_NE(scrollbar_get_value(w, &wm), 80);
	move(60, 15);
	release(60, 15);
	pump();
	EXPECT_EQ(joined(log.calls), "BAAAAE");   // press, two moves, release
	EXPECT_FALSE(scrollbar_is_changing(w));
	// Once E has been sent the bar is idle, so the same call now takes effect.
	scrollbar_set_value_if_idle(w, 80, &wm);
	EXPECT_EQ(scrollbar_get_value(w, &wm), 80);

	// An arrow held until it repeats, then released.
	log = {};
	scrollbar_set_value(w, 0);
	window* a1 = data(w)->arrow1;
	press(a1->screen_x + 5, a1->screen_y + 5);
	pump();
	// Twelve waits of 100 ms give the held arrow time to auto-repeat.
	for (int i = 0; i < 12; i++) wait_ms(100);
	release(a1->screen_x + 5, a1->screen_y + 5);
	pump();
	std::string calls = joined(log.calls);
	ASSERT_GE(calls.size(), 4u);
	EXPECT_EQ(calls.front(), 'B');
	EXPECT_EQ(calls.back(), 'E');
	EXPECT_EQ(std::count(calls.begin(), calls.end(), 'B'), 1);
	EXPECT_EQ(std::count(calls.begin(), calls.end(), 'E'), 1);
	EXPECT_GE(std::count(calls.begin(), calls.end(), 'A'), 3);   // auto-repeats included
	// Each action moved the value one step up from 0, so the final value equals the number of A
	// calls.
	EXPECT_EQ(scrollbar_get_value(w, &wm), (int)std::count(calls.begin(), calls.end(), 'A'));

	// A release whose press this bar never saw changes and reports nothing.
	log = {};
	scrollbar_set_value(w, 30);
	// A mouse-up sent straight to the handler with no earlier press. It is still claimed (the
	// handler returns 1) but changes nothing.
	wm_event up = {};
	up.type = EVT_MOUSE_UP;
	up.key = MOUSE_BUTTON_LEFT;
	up.x = 200;
	up.y = 5;
	up.window = w;
	EXPECT_EQ(w->handler(&up, &wm), 1);
	EXPECT_EQ(joined(log.calls), "");
	EXPECT_EQ(scrollbar_get_value(w, &wm), 30);

	// Each wheel notch is a complete change.
	log = {};
	press(100, 15, MOUSE_BUTTON_SCROLLDOWN);
	press(100, 15, MOUSE_BUTTON_SCROLLDOWN);
	pump();
	// Two notches queued before a single pump still give two separate begin, action, end groups.
	EXPECT_EQ(joined(log.calls), "BAEBAE");
}

TEST_F(ScrollbarTest, ControllerFillFollowsTheCurve)
{
	// 40 high: arrows of 20, a track of 200 in a bar of 240.
	struct row
	{
		int flags;
		int fill;
	} rows[] = { { 0, 100 }, { SCROLLBAR_FLAG_QUADRATIC, 150 }, { SCROLLBAR_FLAG_CUBIC, 175 },
		{ SCROLLBAR_FLAG_QUADRATIC | SCROLLBAR_FLAG_CUBIC, 150 } };
	// At value 50 of 100 the linear fill is half the track, 100 pixels. The quadratic flag gives
	// 150 and the cubic flag 175; with both flags set, the result is the quadratic one.
	for (const row& r : rows) {
		window* w = make(SCROLLBAR_OPT_CONTROLLER, 100, 100, 240, 40);
		scrollbar_set_parameters(w, 50, 100, 0, 1, &wm);
		scrollbar_set_flags(w, r.flags);
		redraw();
		ASSERT_EQ(scrollbar_track_length(data(w)), 200);
		// Samples the row two pixels above the bar's bottom edge. The colour must hold from x 102
		// to fill - 1 and change at fill.
		int y = 100 + 38;
		EXPECT_EQ(pixel(100 + 2, y), pixel(100 + r.fill - 1, y)) << r.flags;
		EXPECT_NE(pixel(100 + r.fill - 1, y), pixel(100 + r.fill, y)) << r.flags;
		remove_window(w, &wm);
		recalc_regions(&wm);
	}
}

TEST_F(ScrollbarTest, ControllerDrags)
{
	// Long bar: f = f0 + dx / (T - 1). Arrows 18 wide (235/256 of 20).
	window* w = make(SCROLLBAR_OPT_CONTROLLER, 100, 100, 201 + 36, 20);
	scrollbar_set_parameters(w, 0, 100, 0, 1, &wm);
	redraw();
	ASSERT_EQ(scrollbar_track_length(data(w)), 201);
	// 50 pixels over T - 1 = 200, on a range of 100, gives 25. A long bar drags in place, without
	// the expanded window.
	drag(110, 110, 160, 110);
	EXPECT_EQ(scrollbar_get_value(w, &wm), 25);
	EXPECT_EQ(expanded(), nullptr);
	// Moving back and forth within one value step reports nothing new.
	size_t actions = log.values.size();
	move(161, 110);
	pump();
	EXPECT_EQ(log.values.size(), actions);
	release(161, 110);
	pump();
	remove_window(w, &wm);

	// Short bars use the expanded window: L = 200 - 2 x 2 = 196.
	struct row
	{
		const char* names;
		int max;
		int dx, dy;
		int value;
	} rows[] = {
		{ nullptr, 100, 0, -49, 25 },   // up counts like right
		{ nullptr, 100, 49, 0, 25 },
		{ "a;b;c", 2, 15, 0, 1 },       // L = 3 x 10
		{ nullptr, 0, 50, 0, 0 },       // no range: nothing
	};
	// In the expanded window, a 49-pixel move over L = 196 gives 100 x 49 / 196 = 25. With three
	// names L is 30, and 15 pixels reaches the middle value, 1. With max 0 nothing moves, so only
	// B is logged before the release.
	for (const row& r : rows) {
		log = {};
		window* s = make(SCROLLBAR_OPT_CONTROLLER, 300, 300, 40, 20);
		scrollbar_set_parameters(s, 0, r.max, 0, 1, &wm);
		scrollbar_set_values(s, r.names, ';');
		redraw();
		// A 40-wide bar hides its arrows, so its whole width is track.
		EXPECT_TRUE(data(s)->arrows_hidden);
		EXPECT_EQ(scrollbar_track_length(data(s)), 40);
		drag(310, 310, 310 + r.dx, 310 + r.dy);
		ASSERT_NE(expanded(), nullptr);
		EXPECT_EQ(expanded()->xsize, 200);
		EXPECT_EQ(scrollbar_get_value(s, &wm), r.value);
		if (r.max == 0) {
			EXPECT_EQ(joined(log.calls), "B");
		}
		release(310 + r.dx, 310 + r.dy);
		pump();
		EXPECT_EQ(expanded(), nullptr);
		EXPECT_EQ(log.calls.back(), "E");
		remove_window(s, &wm);
		recalc_regions(&wm);
	}
}

TEST_F(ScrollbarTest, ArrowsHideOnShortBarsWithoutFlicker)
{
	// Arrow size 18: hidden while 40 - 36 < 40, shown from 76 on.
	window* w = make(SCROLLBAR_OPT_CONTROLLER, 100, 100, 75, 20);
	// Repeated redraws must give the same state each time, so the arrows never toggle between
	// draws.
	for (int i = 0; i < 3; i++) {
		redraw();
		EXPECT_TRUE(data(w)->arrows_hidden);
		EXPECT_FALSE(data(w)->arrow1->visible);
	}
	w->xsize = 76;
	for (int i = 0; i < 3; i++) {
		redraw();
		EXPECT_FALSE(data(w)->arrows_hidden);
		EXPECT_TRUE(data(w)->arrow1->visible);
	}
}

TEST_F(ScrollbarTest, ExpandedWindowStaysInsideTheDesktop)
{
	struct row
	{
		int x, y, xsize, ysize;
		int ex, ey;
	} rows[] = {
		{ 750, 300, 40, 20, 600, 290 },   // centred it would start at 670
		{ 300, 300, 40, 20, 220, 290 },
		{ 0, 0, 40, 20, 0, 0 },           // up and left of the screen: clamped
		{ 500, 590, 40, 10, 420, 560 },
	};
	// The expanded window is 200 wide and 40 high, centred on the bar, and then clamped to the
	// desktop edges. For example, 300 + 20 - 100 = 220 for x and 300 + 10 - 20 = 290 for y. At x
	// 750 the centred start of 670 would overrun, so it moves to 600.
	for (const row& r : rows) {
		window* w = make(SCROLLBAR_OPT_CONTROLLER, r.x, r.y, r.xsize, r.ysize);
		scrollbar_set_parameters(w, 0, 10, 0, 1, &wm);
		redraw();
		press(r.x + 2, r.y + 2);
		pump();
		window* e = expanded();
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->x, r.ex);
		EXPECT_EQ(e->y, r.ey);
		EXPECT_EQ(e->ysize, 40);
		// A press that reaches it hides it.
		ASSERT_EQ(send_event_full(e, EVT_MOUSE_DOWN, 0, 5, 5, MOUSE_BUTTON_LEFT, 0, 1024, &wm), 0);
		pump();
		EXPECT_FALSE(e->visible);
		release(r.x + 2, r.y + 2);
		pump();
		EXPECT_EQ(expanded(), nullptr);
		remove_window(w, &wm);
		recalc_regions(&wm);
	}
}

TEST_F(ScrollbarTest, RemovedDuringADragLeavesNothingBehind)
{
	window* w = make(SCROLLBAR_OPT_CONTROLLER, 300, 300, 40, 20);
	scrollbar_set_parameters(w, 0, 100, 0, 1, &wm);
	scrollbar_set_name(w, "Volume", &wm);
	redraw();
	drag(310, 310, 330, 310);
	window* e = expanded();
	ASSERT_NE(e, nullptr);
	// Removing the bar mid-drag removes its expanded window too. The later move and release must
	// then find nothing left to act on.
	remove_window(w, &wm);
	recalc_regions(&wm);
	EXPECT_EQ(expanded(), nullptr);
	EXPECT_TRUE(e->flags & WIN_FLAG_REMOVED);
	move(340, 310);
	release(340, 310);
	redraw();
	pump();
}

TEST_F(ScrollbarTest, EditRequests)
{
	// With an edit callback only the callback runs.
	window* w = make(SCROLLBAR_OPT_CONTROLLER, 100, 100, 240, 30, true);
	// A right click with an edit callback runs only the callback and opens no editor.
	press(150, 110, MOUSE_BUTTON_RIGHT);
	release(150, 110, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(joined(log.calls), "edit");
	EXPECT_EQ(editor_field(), nullptr);
	remove_window(w, &wm);
	recalc_regions(&wm);

	// Without one, a double click near the press opens the editor once.
	log = {};
	w = make(SCROLLBAR_OPT_CONTROLLER, 100, 100, 240, 30);
	scrollbar_set_parameters(w, 3, 10, 0, 1, &wm);
	click(150, 110);
	press(150, 110);
	release(157, 110);   // more than a third of the scroll-bar size away
	pump();
	EXPECT_EQ(editor_field(), nullptr);
	// Two clicks two pixels apart count as a double click and open the editor, which shows the
	// value 3.
	click(150, 110);
	click(152, 111);
	window* f = editor_field();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(text_get_value(f, &wm), 3);
	// Another right click reuses the open editor, and the count over root's children confirms that
	// only one exists.
	press(150, 110, MOUSE_BUTTON_RIGHT);
	release(150, 110, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(editor_field(), f);
	int editors = 0;
	for (int i = 0; i < wm.root->children_count; i++)
		editors += find_child_by_handler(wm.root->children[i], scrollbar_value_editor_handler) != nullptr;
	EXPECT_EQ(editors, 1);

	// A plain bar has no editor.
	window* p = make(0, 100, 200, 240, 20);
	// A right click on a plain bar opens no editor.
	press(150, 210, MOUSE_BUTTON_RIGHT);
	release(150, 210, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(data(p)->editor.win, nullptr);
}
}

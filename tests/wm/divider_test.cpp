// Dividers (dragging, neighbours, the value marker), resizers, labels and the
// desktop.
#include "widget_fixture.h"
#include <algorithm>
#include <vector>

namespace {
int count_action(void* user_data, window*, window_manager*)
{
	++*(int*)user_data;
	return 0;
}

struct seen_resize
{
	static inline int count;
	static int handler(wm_event* evt, window_manager*)
	{
		if (evt->type == EVT_SCREEN_RESIZE) count++;
		return 0;
	}
};

struct DividerTest : widget_fixture
{
	window* divider(int x, int y, int xsize, int ysize, bool vertical = false, int min = 0, int max = 0,
		uint32_t color = 0x305030)
	{
		wm.widgets.next_divider_min = min;
		wm.widgets.next_divider_max = max;
		if (vertical) wm.widgets.next_widget_options |= 1;
		window* d = add("divider", divider_handler, x, y, xsize, ysize, color);
		EXPECT_EQ(wm.widgets.next_divider_min, 0);
		EXPECT_EQ(wm.widgets.next_divider_max, 0);
		EXPECT_EQ(wm.widgets.next_widget_options & 1, 0);
		return d;
	}
	void drag(int x, int y, int dx, int dy)
	{
		press(x, y);
		move(x + dx, y + dy);
		release(x + dx, y + dy);
		pump();
	}
};

TEST_F(DividerTest, MutualNeighboursPushEachOtherInsteadOfCrossing)
{
	window* upper = divider(0, 100, 400, 10);
	window* lower = divider(0, 150, 400, 10);
	EXPECT_EQ(divider_get_flags(upper), DIVIDER_FLAG_NEIGHBOUR_Y);
	divider_set_neighbour(upper, lower, &wm);
	divider_set_neighbour(lower, upper, &wm);

	drag(200, 105, 0, 80);
	EXPECT_EQ(upper->y, 180);
	EXPECT_EQ(lower->y, 190);

	// The side is taken afresh at each press: dragging the lower one far up
	// now pushes the upper one ahead of it.
	drag(200, 195, 0, -150);
	EXPECT_EQ(lower->y, 40);
	EXPECT_EQ(upper->y, 30);
	EXPECT_GE(lower->y, upper->y + upper->ysize);
	EXPECT_EQ(upper->screen_y, 30);
}

TEST_F(DividerTest, LinkedDividersMoveAlongAndSizeFlagsResize)
{
	window* main = divider(100, 0, 10, 300, true);
	window* linked = divider(400, 0, 10, 300, true);
	divider_set_flags(main, 0);
	divider_set_window(main, linked, 0, &wm);
	drag(105, 150, 30, 7);
	EXPECT_EQ(main->x, 130);
	EXPECT_EQ(main->y, 7);
	EXPECT_EQ(linked->x, 430);
	EXPECT_EQ(linked->y, 7);

	divider_set_flags(main, DIVIDER_FLAG_X_SIZE | DIVIDER_FLAG_Y_SIZE);
	drag(135, 150, 20, -10);
	EXPECT_EQ(main->x, 130);
	EXPECT_EQ(main->xsize, 30);
	EXPECT_EQ(main->ysize, 290);
}

TEST_F(DividerTest, ValueMarkerDragChangesTheValueAndFollowsSideways)
{
	window* d = divider(300, 50, 10, 200, true, 0, 100);
	divider_set_flags(d, DIVIDER_FLAG_VALUE);
	divider_set_value(d, 50);
	int reports = 0;
	set_window_action_handler(d, count_action, &reports);
	divider_data* data = (divider_data*)d->data;
	EXPECT_EQ(data->marker_size, 20);

	// Before the first drawing the marker is a scroll-bar size long and
	// starts at 90: a press at 80 takes the bar, which moves with the
	// pointer and reports nothing in value mode.
	press(305, 130);
	pump();
	EXPECT_EQ(data->drag, DIVIDER_DRAG_BAR);
	release(305, 130);
	pump();

	redraw();
	EXPECT_EQ(data->marker_size, 50);   // a quarter of the height
	press(305, 130);
	pump();
	EXPECT_EQ(data->drag, DIVIDER_DRAG_MARKER);
	move(310, 160);
	pump();
	EXPECT_EQ(divider_get_value(d), 70);
	EXPECT_EQ(reports, 1);
	EXPECT_EQ(d->x, 305);
	EXPECT_EQ(d->y, 50);
	release(310, 160);
	pump();
	EXPECT_EQ(d->color, 0x305030u);

	// One pixel is less than one value step: nothing happens.
	press(307, 160);   // the marker now starts at 105
	move(307, 161);
	pump();
	EXPECT_EQ(divider_get_value(d), 70);
	EXPECT_EQ(reports, 1);
	EXPECT_EQ(d->x, 305);
	// Far past the end the value stops at max.
	move(307, 600);
	release(307, 600);
	pump();
	EXPECT_EQ(divider_get_value(d), 100);
	EXPECT_EQ(reports, 2);
}

TEST_F(DividerTest, DrawsItsGripFrameAndTheDraggedMarker)
{
	wm.color3 = 0xF0F0F0;
	wm.pressed_button_opacity = 0;   // pressed looks like released here
	divider(0, 100, 400, 10, false, 0, 0, 0);
	window* v = divider(600, 50, 10, 200, true, 0, 100, 0);
	divider_set_flags(v, DIVIDER_FLAG_VALUE);
	divider_set_value(v, 50);
	redraw();
	const uint32_t grip = 0x1E1E1E;   // 7/8 of the colour + 1/8 of c_3
	EXPECT_EQ(pixel(199, 104), grip);   // four squares of the standard spacing,
	EXPECT_EQ(pixel(201, 104), grip);   // the small spacing apart around the centre
	EXPECT_EQ(pixel(199, 106), grip);
	EXPECT_EQ(pixel(202, 107), grip);
	EXPECT_EQ(pixel(200, 104), 0u);
	EXPECT_EQ(pixel(197, 104), 0u);
	EXPECT_EQ(pixel(50, 100), grip);   // a horizontal divider: top and bottom lines
	EXPECT_EQ(pixel(50, 109), grip);
	EXPECT_EQ(pixel(0, 105), 0u);
	EXPECT_EQ(pixel(600, 60), grip);   // a vertical one: the sides
	EXPECT_EQ(pixel(609, 60), grip);
	EXPECT_EQ(pixel(601, 50 + 76), 0u);

	press(605, 50 + 80);
	pump();
	EXPECT_EQ(pixel(601, 50 + 76), grip);   // the marker (1, 75, 8, 50) at transparency 32
	EXPECT_EQ(pixel(608, 50 + 124), grip);
	EXPECT_EQ(pixel(601, 50 + 74), 0u);
	EXPECT_EQ(pixel(601, 50 + 125), 0u);
	release(605, 50 + 80);
	pump();
	EXPECT_EQ(pixel(601, 50 + 76), 0u);
}

TEST_F(DividerTest, ValuesAreClampedAndEqualLimitsReportNothing)
{
	window* d = divider(300, 50, 10, 200, true, 10, 10);
	int reports = 0;
	set_window_action_handler(d, count_action, &reports);
	divider_set_value(d, 50);
	EXPECT_EQ(divider_get_value(d), 10);
	divider_set_limits(d, 0, 100);
	divider_set_value(d, -5);
	EXPECT_EQ(divider_get_value(d), 0);
	divider_set_limits(d, 60, 40);   // max wins over min
	divider_set_value(d, 50);
	EXPECT_EQ(divider_get_value(d), 40);

	divider_set_limits(d, 7, 7);
	divider_set_value(d, 7);
	divider_set_flags(d, DIVIDER_FLAG_VALUE);
	redraw();
	drag(305, 150, 0, 50);
	EXPECT_EQ(reports, 0);
	EXPECT_EQ(divider_get_value(d), 7);

	// Outside value mode a drag reports the motion along the divider.
	divider_set_limits(d, 0, 1000);
	divider_set_value(d, 100);
	divider_set_flags(d, 0);
	drag(305, 150, 3, 25);
	EXPECT_EQ(divider_get_value(d), 125);
	EXPECT_EQ(reports, 1);
	EXPECT_EQ(divider_get_flags(nullptr), 0);
}

TEST_F(DividerTest, ResizerValuesFollowTheDragAndKeepTheirMinimum)
{
	window* r = add("resizer", resizer_handler, 400, 300, 100, 80);
	int reports = 0;
	set_window_action_handler(r, count_action, &reports);
	drag(450, 350, -50, -20);
	int x = 0, y = 0;
	resizer_get_values(r, &x, &y);
	EXPECT_EQ(x, 150);   // grows when dragged left
	EXPECT_EQ(y, 100);   // and up
	EXPECT_EQ(reports, 1);

	resizer_set_min(r, 120, 70);
	resizer_set_flags(r, RESIZER_FLAG_DOWN);
	drag(450, 350, 60, -40);
	resizer_get_values(r, &x, nullptr);
	resizer_get_values(r, nullptr, &y);
	EXPECT_EQ(x, 120);
	EXPECT_EQ(y, 70);
	resizer_get_values(nullptr, &x, &y);
	EXPECT_EQ(x, 0);
}

TEST_F(DividerTest, ResizerHeaderStripReportsClicksReleasedOnIt)
{
	const struct
	{
		int ysize;
		int header;
	} heights[] = { { 60, 20 }, { 40, 10 }, { 31, 1 }, { 30, 0 } };
	for (const auto& h : heights) {
		window* r = add("resizer", resizer_handler, 400, 300, 100, h.ysize);
		EXPECT_EQ(resizer_header_ysize(r), 0);
		resizer_set_flags(r, RESIZER_FLAG_HEADER);
		EXPECT_EQ(resizer_header_ysize(r), h.header) << h.ysize;
		remove_window(r, &wm);
	}
	recalc_regions(&wm);

	window* r = add("resizer", resizer_handler, 400, 300, 100, 60);
	resizer_set_flags(r, RESIZER_FLAG_HEADER);
	int clicks = 0, reports = 0;
	resizer_set_click_handler(r, count_action, &clicks);
	set_window_action_handler(r, count_action, &reports);
	click(410, 305);
	EXPECT_EQ(clicks, 1);
	// Released outside the strip: no click; a strip press never drags.
	press(410, 305);
	move(300, 340);
	release(300, 340);
	pump();
	EXPECT_EQ(clicks, 1);
	EXPECT_EQ(reports, 0);
	// A press on the body drags.
	drag(450, 340, -10, 0);
	EXPECT_EQ(clicks, 1);
	EXPECT_EQ(reports, 1);
}

TEST_F(DividerTest, DesktopFollowsTheScreenAndPassesResizeToItsChildren)
{
	EXPECT_EQ(desktop->xsize, SCREEN_X);
	EXPECT_EQ(desktop->ysize, SCREEN_Y);
	EXPECT_EQ(wm.widgets.desktop_xsize, SCREEN_X);
	EXPECT_EQ(wm.widgets.desktop_ysize, SCREEN_Y);
	seen_resize::count = 0;
	add("child", seen_resize::handler, 10, 10, 10, 10);
	wm.screen_xsize = 640;
	wm.screen_ysize = 480;
	ASSERT_EQ(send_event(desktop, EVT_SCREEN_RESIZE, &wm), 0);
	pump();
	EXPECT_EQ(desktop->xsize, 640);
	EXPECT_EQ(desktop->ysize, 480);
	EXPECT_EQ(wm.widgets.desktop_xsize, 640);
	EXPECT_EQ(wm.widgets.desktop_ysize, 480);
	EXPECT_EQ(seen_resize::count, 1);
	wm.screen_xsize = SCREEN_X;
	wm.screen_ysize = SCREEN_Y;
}

TEST_F(DividerTest, LabelPlacesItsTextByItsFlags)
{
	const struct
	{
		int flags;
		const char* where;
	} cases[] = { { LABEL_FLAG_TOP, "top" }, { LABEL_FLAG_BOTTOM, "bottom" }, { 0, "middle" } };
	desktop->color = 0;
	for (const auto& c : cases) {
		window* l = add("Label", label_handler, 100, 100, 200, 60, 0xFFFFFF);
		label_set_flags(l, c.flags | LABEL_FLAG_OWN_COLOR);
		EXPECT_EQ(label_get_flags(l), c.flags | LABEL_FLAG_OWN_COLOR);
		redraw();
		int top = 1000, bottom = -1;
		for (int y = 100; y < 160; y++)
			for (int x = 100; x < 300; x++)
				if (pixel(x, y) != 0) {
					top = std::min(top, y - 100);
					bottom = std::max(bottom, y - 100);
				}
		ASSERT_GE(bottom, 0) << c.where;
		int h = char_y_size(l->font, &wm);
		if (c.flags == LABEL_FLAG_TOP) {
			EXPECT_LT(top, h) << c.where;
		}
		if (c.flags == LABEL_FLAG_BOTTOM) {
			EXPECT_GE(bottom, 60 - h) << c.where;
		}
		if (c.flags == 0) {
			EXPECT_GE(top, (60 - h) / 2) << c.where;
			EXPECT_LT(bottom, (60 + h) / 2 + 1) << c.where;
		}
		remove_window(l, &wm);
	}
	EXPECT_EQ(label_get_flags(nullptr), 0);
}
}

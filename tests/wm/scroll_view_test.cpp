// Parts laid out for a larger screen stay reachable on a small one: a scroll
// view's body taller than the view scrolls with a scroll bar at the view's
// right edge, Preferences pages sit in one, and a dialog's text taller than
// its room scrolls beside a bar of its own.
#include "widget_fixture.h"
#include "wm/dialogs/prefs.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/row_layout.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/scroll_view.h"
#include "wm/widgets/scrollbar.h"
#include <string>

namespace {

// Fifty rows of buttons named "row 0" .. "row 49", one text field high each:
// taller than the screen.
int tall_page(wm_event* evt, window_manager* wm)
{
	if (evt->type == EVT_GET_DATA_SIZE) return 8;
	if (evt->type != EVT_AFTER_CREATE) return 0;
	row_layout layout;
	row_layout_init(&layout, wm, 0);
	for (int i = 0; i < 50; i++) {
		std::string name = "row " + std::to_string(i);
		window* b = new_window(name.c_str(), 0, 0, 1, wm->text_field_ysize, wm->button_color, evt->window, button_handler, wm);
		row_layout_add(&layout, b);
		row_layout_place_row(&layout, ROW_LAYOUT_SPREAD);
	}
	wm->prefs.page_ysize = layout.y;
	row_layout_deinit(&layout);
	return 1;
}

struct ScrollViewTest : widget_fixture
{

	window* scroll_bar_of(window* view) { return find_window_by_name(view, "scroll", scrollbar_handler); }

	// Whether all of w shows within the view on the screen.
	static bool shows_within(const window* w, const window* view)
	{
		return w->screen_y >= view->screen_y && w->screen_y + w->ysize <= view->screen_y + view->ysize &&
			w->screen_x >= view->screen_x && w->screen_x + w->xsize <= view->screen_x + view->xsize;
	}

	// Drags the value of a scroll bar to its end, as its owner hears it.
	void scroll_to_end(window* bar)
	{
		scrollbar_data* s = widget_data_of<scrollbar_data>(bar, scrollbar_handler);
		ASSERT_NE(s, nullptr);
		scrollbar_set_value(bar, s->max);
		bar->action_handler(bar->action_user_data, bar, &wm);
		recalc_regions(&wm);
		pump();
	}
};

TEST_F(ScrollViewTest, ABodyTallerThanTheViewScrollsToItsEnd)
{
	window* view = add("view", scroll_view_handler, 10, 10, 300, 100);
	ASSERT_NE(view, nullptr);
	window* body = new_window("Section", 0, 0, 1, 1, 0x303030, view, tall_page, &wm);
	ASSERT_NE(body, nullptr);
	show_window(body, &wm);
	scroll_view_set_body(view, body, wm.prefs.page_ysize, &wm);
	recalc_regions(&wm);
	window* bar = scroll_bar_of(view);
	ASSERT_NE(bar, nullptr);
	window* last = find_window_by_name(body, "row 49", button_handler);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(bar->xsize, wm.scrollbar_size);
	EXPECT_EQ(body->xsize, view->xsize - wm.scrollbar_size) << "the bar takes no part of the rows";
	EXPECT_FALSE(shows_within(last, view));
	scroll_to_end(bar);
	EXPECT_TRUE(shows_within(last, view));
	EXPECT_EQ(scroll_view_get_offset(view), wm.prefs.page_ysize - view->ysize);

	// Tall enough again: no bar, nothing scrolled.
	view->ysize = (int16_t)(wm.prefs.page_ysize + 10);
	recalc_regions(&wm);
	EXPECT_EQ(bar->xsize, 0);
	EXPECT_EQ(body->xsize, view->xsize);
	EXPECT_EQ(scroll_view_get_offset(view), 0);
	EXPECT_TRUE(shows_within(last, view));
}

TEST_F(ScrollViewTest, APreferencesPageTallerThanTheScreenReachesItsLastItem)
{
	prefs_clear_sections(&wm);
	const char* names[1] = { "Tall" };
	const window_handler handlers[1] = { tall_page };
	prefs_add_sections(names, handlers, 1, &wm);
	prefs_open(nullptr, &wm);
	ASSERT_NE(wm.prefs.win, nullptr);
	pump();
	window* view = find_window_by_name(wm.prefs.win, "Section view", scroll_view_handler);
	ASSERT_NE(view, nullptr);
	window* last = find_window_by_name(view, "row 49", button_handler);
	ASSERT_NE(last, nullptr);
	EXPECT_FALSE(shows_within(last, view));
	scroll_to_end(scroll_bar_of(view));
	EXPECT_TRUE(shows_within(last, view));
	// A click where it shows reaches it.
	int hits = 0;
	set_window_action_handler(
		last, [](void* n, window*, window_manager*) { return ++*(int*)n; }, &hits);
	click(last->screen_x + last->xsize / 2, last->screen_y + last->ysize / 2);
	EXPECT_EQ(hits, 1);
	send_event(wm.prefs.win, EVT_CLOSE_REQUEST, &wm);
	pump();
}

TEST_F(ScrollViewTest, ADialogTextTallerThanItsRoomScrollsToItsLastLine)
{
	// Taller than the screen in any font.
	std::string text;
	for (int i = 0; i < 2000; i++) text += "Line " + std::to_string(i) + "\n";
	text += "The last line";
	window* frame = dialog_open(nullptr, text.c_str(), "OK", 0, &wm);
	ASSERT_NE(frame, nullptr);
	pump();
	dialog_data* d = dialog_get_data(frame);
	ASSERT_NE(d, nullptr);
	ASSERT_NE(d->text_bar, nullptr);
	EXPECT_EQ(d->text_bar->xsize, wm.scrollbar_size);
	EXPECT_EQ(d->text_offset, 0);
	scroll_to_end(d->text_bar);
	scrollbar_data* s = widget_data_of<scrollbar_data>(d->text_bar, scrollbar_handler);
	ASSERT_NE(s, nullptr);
	EXPECT_GT(s->max, 0);
	EXPECT_EQ(d->text_offset, s->max);
	// The bar's room and the scrolled part together hold all 2001 lines.
	EXPECT_GE(d->text_bar->ysize + d->text_offset, 2001);
	dialog_close(d->win, &wm);

	// A short text has no bar to take a click.
	frame = dialog_open(nullptr, "Short", "OK", 0, &wm);
	ASSERT_NE(frame, nullptr);
	pump();
	d = dialog_get_data(frame);
	ASSERT_NE(d, nullptr);
	EXPECT_TRUE(!d->text_bar || d->text_bar->xsize == 0);
	dialog_close(d->win, &wm);
}

}

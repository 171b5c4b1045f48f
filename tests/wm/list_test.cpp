// The list: its scroll bar and when it shows, centring a selected row, clicks
// and double clicks, auto-scroll near the edges, keys, drag scrolling of a
// narrow list, and the getters on windows that are not lists.
#include "widget_fixture.h"
#include <string>
#include <vector>

namespace {
struct list_log
{
	std::vector<int> actions;
	std::vector<int> results;
};

int log_action(void* user_data, window* win, window_manager* wm)
{
	list_log* log = (list_log*)user_data;
	log->actions.push_back(list_get_action(win, wm));
	log->results.push_back(win->action_result);
	return 0;
}

struct ListTest : widget_fixture
{
	list_log log;

	// rows items "Item n" in a list at (100, 100).
	window* make(int rows, int xsize = 200, int ysize = 200)
	{
		window* w = add("list", list_handler, 100, 100, xsize, ysize);
		EXPECT_NE(w, nullptr);
		set_window_action_handler(w, log_action, &log);
		olist* items = list_get_items(w);
		EXPECT_NE(items, nullptr);
		for (int i = 0; i < rows; i++) olist_add_item(("Item " + std::to_string(i)).c_str(), 0, items);
		redraw();
		return w;
	}
	list_data* data(window* w) { return (list_data*)w->data; }
	int offset(window* w) { return list_get_items(w)->view; }
};

TEST_F(ListTest, ScrollBarOnlyWhenRowsDoNotFit)
{
	window* w = make(100);
	window* sb = data(w)->scrollbar;
	ASSERT_NE(sb, nullptr);
	EXPECT_TRUE(sb->visible);
	scrollbar_data* s = (scrollbar_data*)sb->data;
	EXPECT_EQ(s->max, 1800);
	EXPECT_EQ(s->page, 200);
	EXPECT_EQ(s->step, 20);
	EXPECT_EQ(sb->x, 180);

	list_select_item(w, 50, 1);
	EXPECT_EQ(offset(w), 910);
	EXPECT_EQ(list_get_selected(w), 50);
	list_select_item(w, 99, 1);
	EXPECT_EQ(offset(w), 1800);
	list_select_item(w, 2, 1);
	EXPECT_EQ(offset(w), 0);
	list_select_item(w, 100, 1);   // out of range: nothing
	EXPECT_EQ(list_get_selected(w), 2);

	// The scroll bar moves the list.
	scrollbar_set_value(sb, 400);
	sb->action_handler(sb->action_user_data, sb, &wm);
	EXPECT_EQ(offset(w), 400);

	// Fewer rows: hidden.
	olist_clear(list_get_items(w));
	for (int i = 0; i < 5; i++) olist_add_item("x", 0, list_get_items(w));
	list_get_items(w)->view = 0;
	redraw();
	EXPECT_FALSE(sb->visible);
}

TEST_F(ListTest, SelectionBeforeTheFirstDrawScrollsAtIt)
{
	window* w = add("list", list_handler, 100, 100, 200, 200);
	olist* items = list_get_items(w);
	for (int i = 0; i < 100; i++) olist_add_item("row", 0, items);
	list_select_item(w, 50, 0);
	EXPECT_EQ(offset(w), 0);
	redraw();
	EXPECT_EQ(offset(w), 910);
}

TEST_F(ListTest, ClicksAndDoubleClicks)
{
	window* w = make(5);
	click(150, 100 + 3 * 20 + 5);
	click(150, 100 + 3 * 20 + 5);
	EXPECT_EQ(log.actions, (std::vector<int>{ LIST_ACTION_CLICK, LIST_ACTION_DOUBLE_CLICK }));
	EXPECT_EQ(log.results, (std::vector<int>{ 3, 3 }));

	// A right click selects and reports 4; a press below the rows selects nothing.
	log = {};
	press(150, 100 + 1 * 20 + 5, MOUSE_BUTTON_RIGHT);
	release(150, 100 + 1 * 20 + 5, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(log.actions, (std::vector<int>{ LIST_ACTION_RIGHT_CLICK }));
	EXPECT_EQ(list_get_selected(w), 1);
	wait_ms(1000);
	press(150, 100 + 150);
	pump();
	EXPECT_EQ(list_is_pressed(w), 1);
	EXPECT_EQ(list_get_selected(w), 1);
	release(150, 250, MOUSE_BUTTON_RIGHT);   // not the key that pressed
	pump();
	EXPECT_EQ(list_is_pressed(w), 1);
	release(150, 250);
	pump();
	EXPECT_EQ(list_is_pressed(w), 0);
}

TEST_F(ListTest, AutoScrollNearTheBottomEdge)
{
	window* w = make(100);
	press(150, 100 + 195);
	pump();
	EXPECT_EQ(list_get_selected(w), 9);
	EXPECT_NE(data(w)->timer, -1);
	wait_ms(500);
	EXPECT_EQ(offset(w), 80);   // 8 rows of 20 per second
	for (int i = 0; i < 20; i++) wait_ms(1000);
	EXPECT_EQ(offset(w), 1800);
	wait_ms(1000);
	EXPECT_EQ(offset(w), 1800);
	release(150, 295);
	pump();
	EXPECT_EQ(data(w)->timer, -1);
	for (int i = 0; i < wm.timers_count; i++) EXPECT_NE(wm.timers[i].handler, list_autoscroll_timer);

	// The top edge scrolls back and stops at 0.
	press(150, 100 + 5);
	pump();
	wait_ms(500);
	EXPECT_EQ(offset(w), 1720);
	for (int i = 0; i < 20; i++) wait_ms(1000);
	EXPECT_EQ(offset(w), 0);
	release(150, 105);
	pump();
}

TEST_F(ListTest, Keys)
{
	window* w = make(100);
	set_focus_window(w, &wm);
	list_select_item(w, 0, 0);
	key(149);   // PageDown
	EXPECT_EQ(list_get_selected(w), 10);
	EXPECT_EQ(offset(w), 20);
	key(148);   // PageUp
	EXPECT_EQ(list_get_selected(w), 0);
	EXPECT_EQ(offset(w), 0);
	key(140);   // Up at the top stays
	EXPECT_EQ(list_get_selected(w), 0);
	for (int i = 0; i < 12; i++) key(149);
	EXPECT_EQ(list_get_selected(w), 99);
	EXPECT_EQ(offset(w), 1800);

	struct row
	{
		int key;
		uint32_t flags;
		uint32_t list_flags;
		int action;   // -1: not reported
	} rows[] = {
		{ 27, 0, 0, LIST_ACTION_ESCAPE },
		{ 27, 0, LIST_FLAG_NO_ESCAPE, -1 },
		{ 13, 0, 0, LIST_ACTION_ACTIVATE },
		{ 32, 0, 0, LIST_ACTION_ACTIVATE },
		{ 143, 0, 0, LIST_ACTION_ACTIVATE },
		{ 13, 0, LIST_FLAG_NO_ACTIVATE, -1 },
		{ 8, 0, 0, LIST_ACTION_GO_UP },
		{ 142, 0, 0, LIST_ACTION_GO_UP },
		{ 142, 0, LIST_FLAG_NO_GO_UP, -1 },
		{ 141, EVT_FLAG_SHIFT, 0, -1 },   // any modifier: ignored
		{ 13, EVT_FLAG_CTRL, 0, -1 },
		{ 'a', 0, 0, -1 },
	};
	for (const row& r : rows) {
		log = {};
		list_set_flags(w, r.list_flags);
		key(r.key, r.flags);
		if (r.action < 0) {
			EXPECT_TRUE(log.actions.empty()) << r.key;
		} else {
			ASSERT_EQ(log.actions.size(), 1u) << r.key;
			EXPECT_EQ(log.actions[0], r.action) << r.key;
			EXPECT_EQ(log.results[0], 99);
		}
	}
	EXPECT_EQ(list_get_selected(w), 99);

	// A modifier is used (result 1) without doing anything.
	wm_event e = {};
	e.type = EVT_KEY_DOWN;
	e.flags = EVT_FLAG_ALT;
	e.key = 141;
	e.window = w;
	EXPECT_EQ(list_handler(&e, &wm), 1);
	EXPECT_EQ(list_get_action(w, &wm), LIST_ACTION_KEY);
}

TEST_F(ListTest, NarrowListScrollsByDragging)
{
	window* w = make(20, 50, 100);   // narrower than 3 x 20
	EXPECT_FALSE(data(w)->scrollbar->visible);
	press(120, 180);
	pump();
	int selected = list_get_selected(w);
	EXPECT_EQ(selected, 4);
	move(120, 130);
	pump();
	EXPECT_EQ(offset(w), 50);
	EXPECT_EQ(list_get_selected(w), selected);   // a drag keeps the selection
	move(120, -400);
	pump();
	EXPECT_EQ(offset(w), 300);   // 20 x 20 - 100
	release(120, -400);
	pump();
	EXPECT_EQ(data(w)->timer, -1);

	// The wheel scrolls by a row, within the range.
	press(120, 150, MOUSE_BUTTON_SCROLLUP);
	pump();
	EXPECT_EQ(offset(w), 280);
	for (int i = 0; i < 3; i++) press(120, 150, MOUSE_BUTTON_SCROLLDOWN);
	pump();
	EXPECT_EQ(offset(w), 300);
}

TEST_F(ListTest, NoScrollbarOptionAndForeignWindows)
{
	wm.widgets.next_list_options = LIST_OPT_NO_SCROLLBAR;
	window* w = make(100);
	EXPECT_EQ(wm.widgets.next_list_options, 0);
	EXPECT_EQ(data(w)->scrollbar, nullptr);
	// Not lists: another widget, a null window.
	window* b = add("b", button_handler, 0, 0, 10, 10);
	EXPECT_EQ(list_get_items(b), nullptr);
	EXPECT_EQ(list_get_items(nullptr), nullptr);
	EXPECT_EQ(list_get_selected(b), -1);
	EXPECT_EQ(list_get_action(b, &wm), 0);
	EXPECT_EQ(list_is_pressed(nullptr), 0);
	list_select_item(b, 0, 1);
	list_set_flags(nullptr, 1);
}

TEST_F(ListTest, DrawsStripesAndTheSelectedRow)
{
	window* w = add("list", list_handler, 100, 100, 200, 80);
	olist* items = list_get_items(w);
	olist_add_item("dir/name.ext\tright", 0, items);
	olist_add_item("folder", 1, items);
	olist_add_item(".hidden", 0, items);
	olist_add_item("a\tb", 0, items);
	list_set_flags(w, LIST_FLAG_DIM_DIR | LIST_FLAG_DIM_EXT | LIST_FLAG_RIGHT_ALIGN);
	list_select_item(w, 1, 0);
	redraw();
	EXPECT_FALSE(((list_data*)w->data)->scrollbar->visible);
	// Row 0 plain, row 1 selected: (c1 + 7 c2) / 8, row 3 striped: (c3 + 15 colour) / 16.
	EXPECT_EQ(pixel(100 + 199, 100 + 0), w->color);
	EXPECT_EQ(pixel(100 + 199, 100 + 20), draw_blend(wm.color1, wm.color2, 32));
	EXPECT_EQ(pixel(100 + 199, 100 + 40), w->color);
	EXPECT_EQ(pixel(100 + 199, 100 + 60), draw_blend(wm.color3, w->color, 16));
}
}

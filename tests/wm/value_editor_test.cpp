// The "SBValue" editor of a controller: its range, Enter, OK and Cancel as
// complete changes, the events it keeps to itself, and its end with the bar.
#include "widget_fixture.h"
#include "wm/theme.h"
#include <string>
#include <vector>

namespace {
// Records callbacks in order: B for begin, A for action, E for end. One complete change is "BAE".
std::string calls;

int log_begin(void*, window*, int)
{
	calls += "B";
	return 0;
}
int log_end(void*, window*, int)
{
	calls += "E";
	return 0;
}
int log_action(void*, window*, window_manager*)
{
	calls += "A";
	return 0;
}
// An owner that rebuilds its controls when a value arrives.
int remove_bar_action(void*, window* win, window_manager* wm)
{
	// The bar is removed inside its own action, so its end callback never runs.
	calls += "A";
	remove_window(win, wm);
	recalc_regions(wm);
	return 0;
}

struct ValueEditorTest : widget_fixture
{
	window* bar = nullptr;

	void SetUp() override
	{
		widget_fixture::SetUp();
		calls.clear();
		// These settings are consumed by the next scrollbar created. So they must be set before
		// add, to give the bar the controller option and the logging callbacks.
		wm.widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		wm.widgets.next_scrollbar_begin = log_begin;
		wm.widgets.next_scrollbar_end = log_end;
		bar = add("bar", scrollbar_handler, 100, 100, 240, 30);
		ASSERT_NE(bar, nullptr);
		set_window_action_handler(bar, log_action, nullptr);
		scrollbar_set_name(bar, "Level", &wm);
	}
	window* field() const { return find_window_by_name(wm.root, "SBValue", text_handler); }
	window* button(int string_id) const { return find_window_by_name(wm.root, wm_get_string(string_id), button_handler); }
	// Sets the value, range and display offset, then right-clicks inside the bar to open the
	// editor. calls is cleared so that only changes made through the editor are recorded.
	window* open(int value, int max, int offset = 0)
	{
		scrollbar_set_parameters(bar, value, max, 0, 1, &wm);
		scrollbar_set_display_offset(bar, offset, &wm);
		press(150, 110, MOUSE_BUTTON_RIGHT);
		release(150, 110, MOUSE_BUTTON_RIGHT);
		pump();
		calls.clear();
		return field();
	}
	void click_button(int string_id)
	{
		window* b = button(string_id);
		ASSERT_NE(b, nullptr);
		click(b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
	}
	void type(const char* text)
	{
		for (const char* p = text; *p; p++) key(*p);
	}
};

TEST_F(ValueEditorTest, EnterClampsToTheRangeAndCancelRestores)
{
	window* f = open(3, 100);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(focus(), f);
	EXPECT_EQ(text_get_value(f, &wm), 3);
	window* content = find_parent_by_handler(f, scrollbar_value_editor_handler);
	ASSERT_NE(content, nullptr);
	EXPECT_STREQ(content->name, "Level");
	EXPECT_EQ(content->color, wm.dialog_color);
	// The typed text exceeds the range. Enter applies it clamped to the maximum of 100 as one
	// complete change, and the bar is not left changing.
	type("999");
	key(13);
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 100);
	EXPECT_EQ(calls, "BAE");
	EXPECT_FALSE(scrollbar_is_changing(bar));

	calls.clear();
	// Cancel puts back the value from when the editor opened (3) as another complete change. It
	// then closes the editor and clears the bar's editor.win.
	click_button(2);   // Cancel
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 3);
	EXPECT_EQ(calls, "BAE");
	EXPECT_EQ(field(), nullptr);
	EXPECT_EQ(((scrollbar_data*)bar->data)->editor.win, nullptr);
}

TEST_F(ValueEditorTest, CancelWithoutChangeReportsNothing)
{
	ASSERT_NE(open(7, 10), nullptr);
	// Cancel with nothing applied reports no callbacks.
	click_button(2);
	EXPECT_EQ(calls, "");
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 7);
	EXPECT_EQ(field(), nullptr);
}

TEST_F(ValueEditorTest, DisplayOffsetShiftsTheRange)
{
	window* f = open(4, 10, 1);
	ASSERT_NE(f, nullptr);
	// The field shows value plus offset: 4 + 1 = 5. A typed "0", below the offset, gives value 0,
	// and "8" gives 7.
	EXPECT_EQ(text_get_value(f, &wm), 5);
	text_set_text(f, "0", &wm);   // below offset: the field gives its minimum
	key(13);
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 0);
	text_set_text(f, "8", &wm);
	click_button(0);   // OK applies and closes
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 7);
	EXPECT_EQ(calls, "BAEBAE");
	EXPECT_EQ(field(), nullptr);
}

TEST_F(ValueEditorTest, KeepsItsEventsAndEndsWithTheBar)
{
	window* f = open(1, 10);
	ASSERT_NE(f, nullptr);
	window* content = find_parent_by_handler(f, scrollbar_value_editor_handler);
	// Every event type from EVT_FOCUS to EVT_KEY_UP is consumed by the editor (it returns 1). A
	// type beyond EVT_SCREEN_RESIZE is not.
	for (int type = EVT_FOCUS; type <= EVT_KEY_UP; type++) {
		wm_event e = {};
		e.type = (uint16_t)type;
		e.window = content;
		EXPECT_EQ(scrollbar_value_editor_handler(&e, &wm), 1) << type;
	}
	wm_event e = {};
	e.type = EVT_SCREEN_RESIZE + 1;
	e.window = content;
	EXPECT_EQ(scrollbar_value_editor_handler(&e, &wm), 0);
	// The content is as high as the field, the buttons and three spacings.
	EXPECT_EQ(content->ysize, wm.text_field_ysize + 3 * wm.interelement_space + wm.button_ysize);

	// Removing the bar also removes its editor. The editor content stays flagged removed, and the
	// redraw must still work.
	remove_window(bar, &wm);
	recalc_regions(&wm);
	EXPECT_EQ(field(), nullptr);
	EXPECT_TRUE(content->flags & WIN_FLAG_REMOVED);
	redraw();
}

TEST_F(ValueEditorTest, OwnerRemovingTheBarOnOkIsClean)
{
	window* f = open(2, 10);
	ASSERT_NE(f, nullptr);
	set_window_action_handler(bar, remove_bar_action, nullptr);
	text_set_text(f, "6", &wm);
	click_button(0);
	// OK closes the editor even though the owner's action removed the bar.
	EXPECT_EQ(calls, "BA");   // the bar is gone before its end callback
	EXPECT_EQ(field(), nullptr);
	EXPECT_TRUE(bar->flags & WIN_FLAG_REMOVED);
	redraw();
}
}

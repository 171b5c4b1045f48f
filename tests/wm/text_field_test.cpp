// The text field: creation slots, numeric values and buttons, the key table,
// reports and focus hand-back, Tab order, long UTF-8 texts and the clipboard
// without a display.
#include "widget_fixture.h"
#include "base/ofs.h"
#include "support/test_env.h"
#include "wm/text.h"
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
int focus_target_handler(wm_event* evt, window_manager*)
{
	return evt->type == EVT_FOCUS || evt->type == EVT_UNFOCUS;
}

struct report
{
	window* win;
	int code;
};

int log_action(void* user_data, window* win, window_manager*)
{
	((std::vector<report>*)user_data)->push_back({ win, text_get_action(win) });
	return 0;
}

struct TextFieldTest : widget_fixture
{
	std::vector<report> reports;
	window* other = nullptr;   // had the focus before any field

	void SetUp() override
	{
		widget_fixture::SetUp();
		other = add("other", focus_target_handler, 600, 500, 50, 50);
		set_focus_window(other, &wm);
	}

	window* field(int x, int y, int xsize = 200, int numeric = 0, int min = 0, int max = 0, bool empty_zero = false,
		bool read_only = false)
	{
		wm.widgets.next_text_numeric = (uint8_t)numeric;
		wm.widgets.next_text_min = min;
		wm.widgets.next_text_max = max;
		if (empty_zero) wm.widgets.next_text_options |= 1;
		if (read_only) wm.widgets.next_widget_options |= 2;
		window* w = add("field", text_handler, x, y, xsize, 20, 0x202020);
		set_window_action_handler(w, log_action, &reports);
		return w;
	}
	std::string text(window* w) { return text_get_text(w, &wm); }
	// Clicks into a field, which takes the focus.
	void focus_field(window* w) { click(w->screen_x + 2, w->screen_y + 5); }
	std::vector<int> codes() const
	{
		std::vector<int> c;
		for (const report& r : reports) c.push_back(r.code);
		return c;
	}
};

TEST_F(TextFieldTest, CreationTakesAndClearsTheSlots)
{
	wm.widgets.next_widget_options = 1;   // a divider's bit stays
	window* w = field(10, 10, 200, 1, 5, 50, true, true);
	EXPECT_EQ(wm.widgets.next_text_numeric, 0);
	EXPECT_EQ(wm.widgets.next_text_min, 0);
	EXPECT_EQ(wm.widgets.next_text_max, 0);
	EXPECT_EQ(wm.widgets.next_text_options & 1, 0);
	EXPECT_EQ(wm.widgets.next_widget_options, 1);
	text_data* d = (text_data*)w->data;
	EXPECT_EQ(d->numeric, 1);
	EXPECT_EQ(d->min, 5);
	EXPECT_EQ(d->max, 50);
	EXPECT_EQ(d->state & (TEXT_STATE_EMPTY_WHEN_ZERO | TEXT_STATE_READ_ONLY),
		TEXT_STATE_EMPTY_WHEN_ZERO | TEXT_STATE_READ_ONLY);
	// Read-only: neither the pointer nor keys edit it.
	text_set_text(w, "7", &wm);
	focus_field(w);
	key('1');
	EXPECT_EQ(text(w), "7");
	EXPECT_NE(d->state & TEXT_STATE_FOCUSED, TEXT_STATE_FOCUSED);
	wm.widgets.next_widget_options = 0;
}

TEST_F(TextFieldTest, NumericValues)
{
	struct
	{
		int numeric, min, max;
		bool empty_zero;
		int value;
		const char* shown;
		int read_back;
	} cases[] = {
		{ TEXT_NUMERIC_DEC, 1, 999, false, 0, "1", 1 },
		{ TEXT_NUMERIC_DEC, 1, 999, false, 5000, "999", 999 },
		{ TEXT_NUMERIC_DEC, -10, 10, false, -5, "-5", -5 },
		{ TEXT_NUMERIC_HEX, 0, 0xFFFF, false, 255, "FF", 255 },
		{ TEXT_NUMERIC_HEX, 0, 0xFFFF, false, 0x1ABCD, "FFFF", 0xFFFF },
		{ TEXT_NUMERIC_DEC, 0, 10, true, 0, "", 0 },
		{ TEXT_NUMERIC_DEC, 0, 10, true, 3, "3", 3 },
		// Clamped to min first, then to max: an inverted range gives max.
		{ TEXT_NUMERIC_DEC, 10, 5, false, 7, "5", 5 },
	};
	for (const auto& c : cases) {
		window* w = field(10, 10, 200, c.numeric, c.min, c.max, c.empty_zero);
		text_set_value(w, c.value, &wm);
		EXPECT_EQ(text(w), c.shown) << c.value;
		EXPECT_EQ(text_get_value(w, &wm), c.read_back) << c.value;
		remove_window(w, &wm);
	}
}

TEST_F(TextFieldTest, TypedDigitsAreParsedSkippingOtherCharacters)
{
	window* w = field(10, 10, 200, TEXT_NUMERIC_DEC, 0, 999);
	focus_field(w);
	for (int k : { '1', 'a', '2' }) key(k);
	EXPECT_EQ(text(w), "1a2");
	EXPECT_EQ(text_get_value(w, &wm), 12);
	EXPECT_EQ(text_is_editing(w), 1);
	// While editing, a refresh from live data waits.
	text_set_value_if_idle(w, 5, &wm);
	EXPECT_EQ(text(w), "1a2");
	key(13);
	text_set_value_if_idle(w, 5, &wm);
	EXPECT_EQ(text(w), "5");
}

TEST_F(TextFieldTest, PlusMinusButtonsAndWheel)
{
	// Wide: both buttons visible at the right edge; "+" steps up and reports.
	window* wide = field(10, 10, 200, TEXT_NUMERIC_DEC, 0, 100);
	text_set_step(wide, 5);
	text_set_value(wide, 10, &wm);
	text_data* d = (text_data*)wide->data;
	ASSERT_NE(d->plus_button, nullptr);
	ASSERT_NE(d->minus_button, nullptr);
	EXPECT_EQ(d->clear_button, nullptr);
	int u = 20 * 235 / 256;
	EXPECT_EQ(d->plus_button->x, 200 - u);
	EXPECT_EQ(d->minus_button->x, 200 - 2 * u);
	EXPECT_EQ(d->plus_button->ysize, 20);
	EXPECT_EQ(d->plus_button->flags & WIN_FLAG_HIDDEN, 0);
	EXPECT_EQ(d->buttons_xsize, 2 * u);
	click(d->plus_button->screen_x + 2, d->plus_button->screen_y + 2);
	EXPECT_EQ(text(wide), "15");
	click(d->minus_button->screen_x + 2, d->minus_button->screen_y + 2);
	click(d->minus_button->screen_x + 2, d->minus_button->screen_y + 2);
	EXPECT_EQ(text(wide), "5");
	EXPECT_EQ(codes(), std::vector<int>({ 0, 0, 0 }));

	// Narrow: 2u is not below xsize - sb, so they hide for good and the wheel still steps.
	window* narrow = field(10, 100, 2 * u + 20, TEXT_NUMERIC_DEC, 0, 100);
	text_data* n = (text_data*)narrow->data;
	EXPECT_NE(n->plus_button->flags & WIN_FLAG_HIDDEN, 0);
	EXPECT_NE(n->minus_button->flags & WIN_FLAG_HIDDEN, 0);
	EXPECT_EQ(n->buttons_xsize, 0);
	n->state |= TEXT_STATE_CLEAR_ALLOWED;
	redraw();
	EXPECT_EQ(n->state & TEXT_STATE_CLEAR_ALLOWED, 0);
	reports.clear();
	press(narrow->screen_x + 5, narrow->screen_y + 5, MOUSE_BUTTON_SCROLLUP);
	press(narrow->screen_x + 5, narrow->screen_y + 5, MOUSE_BUTTON_SCROLLUP);
	press(narrow->screen_x + 5, narrow->screen_y + 5, MOUSE_BUTTON_SCROLLDOWN);
	pump();
	EXPECT_EQ(text(narrow), "1");
	EXPECT_EQ(codes(), std::vector<int>({ 0, 0, 0 }));
	EXPECT_EQ(focus(), other);   // the wheel never moves the focus
}

TEST_F(TextFieldTest, KeyScript)
{
	window* w = field(10, 10);
	focus_field(w);
	EXPECT_EQ(focus(), w);
	key('a');
	key('b');
	key(142);
	key('X', EVT_FLAG_SHIFT);   // posted lower-case with Shift, as the device does
	EXPECT_EQ(text(w), "aXb");
	EXPECT_EQ(text_get_cursor(w), 2);
	key(146);
	key(145);
	EXPECT_EQ(text(w), "Xb");
	key(147);
	key(8);
	EXPECT_EQ(text(w), "X");
	key('2', EVT_FLAG_SHIFT);
	EXPECT_EQ(text(w), "X@");
	key(128, EVT_FLAG_SHIFT);   // Shift+F1
	key(200);                   // above 161: not used
	EXPECT_EQ(text(w), "X@");
	// Backspace at the start and Delete at the end change nothing.
	key(146);
	key(8);
	key(147);
	key(145);
	EXPECT_EQ(text(w), "X@");
	// The shift table on a few more keys.
	text_set_text(w, "", &wm);
	for (int k : { '\'', ',', '-', '/', '0', ';', '=', '[', '\\', ']', '`', '9' }) key(k, EVT_FLAG_SHIFT);
	EXPECT_EQ(text(w), "\"<_?):+{|}~(");
}

TEST_F(TextFieldTest, ReportsAndFocusHandBack)
{
	window* w = field(10, 10);
	text_set_flags(w, TEXT_FLAG_REPORT_CHANGES);
	focus_field(w);
	key('a');
	key('b');
	key(8);
	key(142);   // cursor moves report nothing
	EXPECT_EQ(codes(), std::vector<int>({ 0, 0, 0 }));
	reports.clear();
	key(13);
	EXPECT_EQ(codes(), std::vector<int>({ TEXT_ACTION_ENTER }));
	EXPECT_EQ(focus(), other);
	EXPECT_EQ(text_is_editing(w), 0);

	// Escape reports only when asked to.
	reports.clear();
	focus_field(w);
	key(27);
	EXPECT_TRUE(reports.empty());
	EXPECT_EQ(focus(), other);
	text_set_flags(w, TEXT_FLAG_ESCAPE_REPORTS);
	focus_field(w);
	key(27);
	EXPECT_EQ(codes(), std::vector<int>({ TEXT_ACTION_ESCAPE }));
	EXPECT_EQ(focus(), other);
}

TEST_F(TextFieldTest, TabVisitsFieldsInReadingOrder)
{
	// Created out of order, with a read-only field between that Tab skips.
	window* c = field(10, 50, 100);
	window* b = field(200, 10, 100);
	field(120, 10, 60, 0, 0, 0, false, true);
	window* a = field(10, 10, 100);
	focus_field(a);
	key(9);
	EXPECT_EQ(focus(), b);
	key(9);
	EXPECT_EQ(focus(), c);
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_EQ(reports[0].win, a);
	EXPECT_EQ(reports[1].win, b);
	EXPECT_EQ(codes(), std::vector<int>({ TEXT_ACTION_TAB, TEXT_ACTION_TAB }));
	key(9);   // the last field: nothing
	EXPECT_EQ(focus(), c);
	EXPECT_EQ(reports.size(), 2u);
	key(9, EVT_FLAG_SHIFT);
	EXPECT_EQ(focus(), b);
	key(9, EVT_FLAG_SHIFT);
	EXPECT_EQ(focus(), a);
	key(9, EVT_FLAG_SHIFT);   // the first field: nothing
	EXPECT_EQ(focus(), a);
	EXPECT_EQ(reports.size(), 4u);
	// Enter in a field reached by Tab gives the focus back to where it was first.
	key(13);
	EXPECT_EQ(focus(), other);
}

TEST_F(TextFieldTest, LongTextComesBackByteForByte)
{
	window* w = field(10, 10);
	std::string s;
	for (int i = 0; i < 3000; i++) s += "ж";
	text_set_text(w, s.c_str(), &wm);
	std::string back = text(w);
	EXPECT_EQ(back.size(), 6000u);
	EXPECT_EQ(back, s);
	// Inserting in the middle and drawing with the cursor at the end scroll the text.
	text_insert_text(w, "abc", 1500);
	EXPECT_EQ(text_get_cursor(w), 1503);
	focus_field(w);
	key(147);
	redraw();
	text_data* d = (text_data*)w->data;
	EXPECT_LT(d->offset, 0);
	EXPECT_EQ(text(w).size(), 6003u);
}

TEST_F(TextFieldTest, ClearButton)
{
	window* w = field(10, 10);
	text_data* d = (text_data*)w->data;
	ASSERT_NE(d->clear_button, nullptr);
	text_set_text(w, "abc", &wm);
	redraw();
	EXPECT_NE(d->clear_button->flags & WIN_FLAG_HIDDEN, 0);   // not allowed before a tap
	focus_field(w);
	redraw();
	EXPECT_EQ(d->clear_button->flags & WIN_FLAG_HIDDEN, 0);
	text_set_flags(w, TEXT_FLAG_REPORT_CHANGES);
	click(d->clear_button->screen_x + 2, d->clear_button->screen_y + 2);
	EXPECT_EQ(text(w), "");
	EXPECT_EQ(codes(), std::vector<int>({ 0 }));
	redraw();
	EXPECT_NE(d->clear_button->flags & WIN_FLAG_HIDDEN, 0);
}

TEST_F(TextFieldTest, PointerPlacesTheCursor)
{
	window* w = field(10, 10);
	text_set_text(w, "abcdef", &wm);
	text_data* d = (text_data*)w->data;
	int cw = text_pen_advance(&wm.fonts[w->font], 'a', 256, &wm);
	click(w->screen_x + cw * 2 + 1, w->screen_y + 5);
	EXPECT_EQ(text_get_cursor(w), 2);
	click(w->screen_x + cw * 6 + 3, w->screen_y + 5);
	EXPECT_EQ(text_get_cursor(w), 6);
	EXPECT_NE(d->state & TEXT_STATE_FOCUSED, 0);
	// A preview character is drawn once.
	send_event_full(w, EVT_KEY_PREVIEW, 0, 0, 0, 'q', 0, 1024, &wm);
	dispatch_all();
	EXPECT_EQ(d->preview, (uint32_t)'q');
	redraw();
	EXPECT_EQ(d->preview, 0u);
}

TEST_F(TextFieldTest, NullAndForeignWindows)
{
	window* other_kind = add("plain", null_handler, 0, 0, 10, 10);
	for (window* w : { (window*)nullptr, other_kind }) {
		text_set_text(w, "x", &wm);
		text_set_text_if_changed(w, "x", &wm);
		text_set_value(w, 3, &wm);
		text_set_cursor(w, 3, &wm);
		text_copy(w);
		text_cut(w);
		text_report_change(w);
		EXPECT_EQ(text_get_text(w, &wm), nullptr);
		EXPECT_EQ(text_get_value(w, &wm), 0);
		EXPECT_EQ(text_get_cursor(w), 0);
		EXPECT_EQ(text_get_action(w), 0);
		EXPECT_EQ(text_is_editing(w), 0);
		EXPECT_EQ(text_get_flags(w), 0u);
	}
}

TEST_F(TextFieldTest, ClipboardWithoutDisplay)
{
	window* w = field(10, 10);
	text_set_text(w, "héllo", &wm);
	focus_field(w);
	key('c', EVT_FLAG_CTRL);
	std::string path = test_dir() + "/tmp/kalder-" + std::to_string(getuid()) + "/text_clipboard";
	EXPECT_EQ(read_file(path), "héllo");
	EXPECT_EQ(read_file(path).size(), 6u);

	window* v = field(10, 50);
	text_set_text(v, "ab", &wm);
	focus_field(v);
	text_set_cursor(v, 1, &wm);
	text_set_flags(v, TEXT_FLAG_REPORT_CHANGES);
	key('v', EVT_FLAG_CTRL);
	EXPECT_EQ(text(v), "ahéllob");
	EXPECT_EQ(text_get_cursor(v), 6);
	EXPECT_EQ(codes(), std::vector<int>({ 0 }));
	// Shift+Insert pastes too; Shift+Delete cuts.
	key(144, EVT_FLAG_SHIFT);
	EXPECT_EQ(text(v), "ahéllohéllob");
	key(145, EVT_FLAG_SHIFT);
	EXPECT_EQ(text(v), "");
	key('v', EVT_FLAG_CTRL);
	EXPECT_EQ(text(v), "ahéllohéllob");

	// When the file cannot be written, copy leaves the clipboard alone.
	ASSERT_EQ(unlink(path.c_str()), 0);
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
	text_set_text(w, "other", &wm);
	focus_field(w);
	key('c', EVT_FLAG_CTRL);
	text_set_text(v, "", &wm);
	focus_field(v);
	key('v', EVT_FLAG_CTRL);
	EXPECT_EQ(text(v), "ahéllohéllob");   // what the cut left there
	rmdir(path.c_str());
}
}

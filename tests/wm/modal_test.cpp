// The modal stack: the focus goes to the newest modal window and comes back
// where it was, also into the older of two stacked windows; windows whose
// records were reused never get it.
#include "widget_fixture.h"

namespace {
int modal_handler(wm_event* evt, window_manager*)
{
	return evt->type == EVT_FOCUS || evt->type == EVT_UNFOCUS;
}

int field_handler(wm_event* evt, window_manager*)
{
	return evt->type == EVT_FOCUS || evt->type == EVT_UNFOCUS;
}

// Key presses each window's handler saw; it takes none of them.
int g_keys_seen[2];
int editor_keys(wm_event* evt, window_manager*)
{
	if (evt->type == EVT_KEY_DOWN) g_keys_seen[0]++;
	return evt->type == EVT_FOCUS || evt->type == EVT_UNFOCUS;
}
int behind_keys(wm_event* evt, window_manager*)
{
	if (evt->type == EVT_KEY_DOWN) g_keys_seen[1]++;
	return evt->type == EVT_FOCUS || evt->type == EVT_UNFOCUS;
}

struct ModalTest : widget_fixture
{
	window* a = nullptr;
	void SetUp() override
	{
		widget_fixture::SetUp();
		a = add("A", field_handler, 10, 10, 50, 20);
		set_focus_window(a, &wm);
	}
	int used_entries() const
	{
		int n = 0;
		for (int i = 0; i < wm.modal_stack_size; i++) n += wm.modal_stack[i].win != nullptr;
		return n;
	}
};

TEST_F(ModalTest, EscapeInAPopupGivesTheFocusBack)
{
	window* p = popup_menu_open("", "x\ny", 100, 100, 0, -1, &wm);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(focus(), p);
	ASSERT_EQ(wm.modal_stack_size, 2);
	EXPECT_EQ(wm.modal_stack[0].win, a);
	EXPECT_EQ(wm.modal_stack[1].win, p);
	key(27);
	EXPECT_EQ(open_popup(), nullptr);
	EXPECT_EQ(focus(), a);
	EXPECT_EQ(wm.modal_stack[1].win, nullptr);
	EXPECT_EQ(wm.modal_stack[0].win, a);   // entry 0 stays
}

TEST_F(ModalTest, AReusedRecordDoesNotGetTheFocus)
{
	window* p = popup_menu_open("", "x\ny", 100, 100, 0, -1, &wm);
	ASSERT_NE(p, nullptr);
	remove_window(a, &wm);
	window* b = add("B", field_handler, 10, 10, 50, 20);
	ASSERT_EQ(b, a);   // the same record with a new id
	key(27);
	EXPECT_EQ(open_popup(), nullptr);
	EXPECT_NE(focus(), b);
	EXPECT_EQ(focus(), nullptr);
}

TEST_F(ModalTest, ClosingTheNewestOfTwoReturnsToTheOlderOnesField)
{
	window* w1 = add("W1", modal_handler, 100, 100, 200, 100);
	window* f1 = add("F1", field_handler, 10, 10, 50, 20, 0x404040, w1);
	window* w2 = add("W2", modal_handler, 150, 150, 200, 100);
	modal_stack_push(w1);
	EXPECT_EQ(focus(), w1);
	EXPECT_EQ(wm.modal_stack[0].win, a);
	set_focus_window(f1, &wm);
	modal_stack_push(w2);
	EXPECT_EQ(focus(), w2);
	EXPECT_EQ(wm.modal_stack[1].refocus, f1);
	modal_stack_push(w2);   // already there: nothing
	modal_stack_push(w1);
	EXPECT_EQ(focus(), w2);
	EXPECT_EQ(used_entries(), 3);

	modal_stack_pop(w2);
	EXPECT_EQ(focus(), f1);
	modal_stack_pop(w1);
	EXPECT_EQ(focus(), a);
	EXPECT_EQ(used_entries(), 1);
}

TEST_F(ModalTest, PoppingBelowAnOpenWindowKeepsTheFocusOnTop)
{
	window* w1 = add("W1", modal_handler, 100, 100, 200, 100);
	window* w2 = add("W2", modal_handler, 150, 150, 200, 100);
	window* w3 = add("W3", modal_handler, 200, 200, 200, 100);
	modal_stack_push(w1);
	modal_stack_push(w2);
	modal_stack_push(w3);
	ASSERT_EQ(wm.modal_stack_size, 4);
	modal_stack_pop(w2);
	EXPECT_EQ(focus(), w3);
	// The next window takes the free place above the highest used one.
	window* w4 = add("W4", modal_handler, 250, 250, 200, 100);
	modal_stack_push(w4);
	EXPECT_EQ(wm.modal_stack_size, 5);
	EXPECT_EQ(wm.modal_stack[4].win, w4);
	modal_stack_pop(w4);
	EXPECT_EQ(focus(), w3);
	modal_stack_pop(w3);
	EXPECT_EQ(focus(), w1);
	modal_stack_pop(w1);
	EXPECT_EQ(focus(), a);
	modal_stack_pop(w1);   // not in the stack any more: nothing
	EXPECT_EQ(focus(), a);
}

TEST_F(ModalTest, RemovedWindowsFallBackOrLeaveTheFocus)
{
	window* w1 = add("W1", modal_handler, 100, 100, 200, 100);
	window* f1 = add("F1", field_handler, 10, 10, 50, 20, 0x404040, w1);
	window* w2 = add("W2", modal_handler, 150, 150, 200, 100);
	modal_stack_push(w1);
	set_focus_window(f1, &wm);
	modal_stack_push(w2);
	// The remembered field goes: the window itself gets the focus back.
	remove_window(f1, &wm);
	modal_stack_pop(w2);
	EXPECT_EQ(focus(), w1);

	// A window removed without leaving the stack no longer counts as above.
	window* w3 = add("W3", modal_handler, 150, 150, 200, 100);
	modal_stack_push(w3);
	window* w4 = add("W4", modal_handler, 150, 150, 200, 100);
	modal_stack_push(w4);
	remove_window(w4, &wm);
	modal_stack_pop(w3);
	EXPECT_EQ(focus(), w1);
	modal_stack_pop(w1);
	EXPECT_EQ(focus(), a);
}
}

// The editors answer the keys nobody else takes (the fallback window). While a
// modal window is open, the keys it leaves stop there, and a focus moved
// behind it (a click on the main window) does not take keys either.
TEST_F(ModalTest, KeysNeverReachTheWindowsBehindAModalWindow)
{
	window* editor = add("editor", editor_keys, 0, 100, 50, 20);
	window* behind = add("behind", behind_keys, 60, 100, 50, 20);
	wm.fallback_window = editor;
	g_keys_seen[0] = g_keys_seen[1] = 0;
	key('z');
	EXPECT_EQ(g_keys_seen[0], 1);   // no modal window: the fallback answers

	window* decorator = dialog_open("Question", "Sure?", "OK", 0, &wm);
	ASSERT_NE(decorator, nullptr);
	window* dlg = find_child_by_handler(decorator, dialog_handler);
	ASSERT_NE(dlg, nullptr);
	EXPECT_EQ(focus(), dlg);
	key('z');
	key('o', EVT_FLAG_CTRL);
	key('n', EVT_FLAG_CTRL | EVT_FLAG_SHIFT);
	EXPECT_EQ(g_keys_seen[0], 0 + 1);
	set_focus_window(behind, &wm);
	key('z');
	EXPECT_EQ(g_keys_seen[1], 0);
	EXPECT_EQ(g_keys_seen[0], 1);
	dialog_close(dlg, &wm);
	pump();

	set_focus_window(behind, &wm);
	key('z');
	EXPECT_EQ(g_keys_seen[1], 1);
	EXPECT_EQ(g_keys_seen[0], 2);
	wm.fallback_window = nullptr;
}

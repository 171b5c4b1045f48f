// The shortcut editor on the window-less device: the grouped action list,
// key and MIDI capture into the slots, and what reaches the profile.
#include "widget_fixture.h"
#include "wm/dialogs/prefs.h"
#include "wm/keymap.h"
#include "wm/theme.h"
#include "wm/x11_device.h"
#include "base/oprofile.h"
#include <string>
#include <vector>

namespace {

// Group titles; the editor's list shows each one with a trailing colon ahead of the actions added
// under it.
const char* const G1 = "G1";
const char* const G2 = "G2";

// Registers a section with three actions split over two groups, gives a3 a default key, opens the
// editor and collects its buttons; every test starts with no action selected.
struct ShortcutsTest : widget_fixture
{
	window* editor = nullptr;
	window* list = nullptr;
	std::vector<window*> slots, clears;
	window* reset = nullptr;

	void SetUp() override
	{
		// Removes the profile entries the editor writes for this section's actions, so bindings
		// saved by an earlier run cannot pre-fill the slots.
		for (const char* k : { "t_a1", "t_a2", "t_a3" }) oprofile_remove_key(k, nullptr);
		widget_fixture::SetUp();
		ASSERT_NE(wm.keymap, nullptr);
		ASSERT_EQ(keymap_add_section(nullptr, "Test", "t", 0, 3, &wm), 0);
		// Actions added after a group call fall under that group: a1 and a2 under G1, a3 under G2,
		// as the list order test expects.
		keymap_set_group(nullptr, 0, G1, &wm);
		keymap_add_action(nullptr, 0, "a1", "a1", 0, &wm);
		keymap_add_action(nullptr, 0, "a2", "a2", 1, &wm);
		keymap_set_group(nullptr, 0, G2, &wm);
		keymap_add_action(nullptr, 0, "a3", "a3", 2, &wm);
		// Binds 'q' to action 2 (a3) in slot 0 as its default, which the reset button puts back.
		keymap_bind_key(nullptr, 0, 'q', 0, 0, 0, 2, 0, KEYMAP_BIND_DEFAULT, &wm);
		keymap_editor_open(&wm);
		pump();
		editor = wm.prefs.keymap_win;
		ASSERT_NE(editor, nullptr);
		list = find_window_by_name(editor, "Actions", list_handler);
		ASSERT_NE(list, nullptr);
		// Buttons are told apart only by name: capture slots share string 121, clear buttons are
		// named "x" and reset uses string 122. Each list keeps the editor's child order, so
		// slots[0] is the first slot.
		for (int i = 0; i < editor->children_count; i++) {
			window* w = editor->children[i];
			if (w->handler != button_handler) continue;
			if (!strcmp(w->name, wm_get_string(121))) slots.push_back(w);
			if (!strcmp(w->name, "x")) clears.push_back(w);
			if (!strcmp(w->name, wm_get_string(122))) reset = w;
		}
		ASSERT_EQ(slots.size(), 4u);
		ASSERT_EQ(clears.size(), 4u);
		ASSERT_NE(reset, nullptr);
	}
	void TearDown() override
	{
		widget_fixture::TearDown();
		for (const char* k : { "t_a1", "t_a2", "t_a3" }) oprofile_remove_key(k, nullptr);
	}
	// Selecting an item does not run the list's action handler, so it is called as a click would
	// call it. Indices count the title rows: 0 "G1:", 1 a1, 2 a2, 3 "G2:", 4 a3.
	void select(int item)
	{
		list_select_item(list, item, 0);
		list->action_handler(list->action_user_data, list, &wm);
		pump();
	}
	void act(window* b)
	{
		b->action_handler(b->action_user_data, b, &wm);
		pump();
	}
	// Delivers one event to the editor. For MIDI codes, x carries the controller number and y the
	// channel.
	void send_key(int type, int code, uint32_t flags = 0, int x = 0, int y = 0)
	{
		ASSERT_EQ(send_event_full(editor, type, flags, x, y, code, 0, 1024, &wm), 0);
		pump();
	}
	// Yields "" when the button has no data or no caption, so comparisons never read through a
	// null pointer.
	std::string caption(window* b)
	{
		button_data* d = widget_data_of<button_data>(b, button_handler);
		return d && d->caption ? d->caption : "";
	}
	// "(absent)" marks a key the editor never wrote.
	std::string profile(const char* k) { return oprofile_get_str_value(k, "(absent)", nullptr); }
};

TEST_F(ShortcutsTest, ListGroupsActionsUnderTitles)
{
	olist* items = list_get_items(list);
	ASSERT_EQ(olist_get_count(items), 5u);
	const char* want[5] = { "G1:", "a1", "a2", "G2:", "a3" };
	for (int i = 0; i < 5; i++) EXPECT_STREQ(olist_get_item(i, items), want[i]);
	// Attribute 1 marks a group title row; action rows have 0.
	EXPECT_EQ(olist_get_attr(0, items), 1u);
	EXPECT_EQ(olist_get_attr(1, items), 0u);
	select(4);
	EXPECT_EQ(caption(slots[0]), "Q");
	EXPECT_EQ(caption(slots[1]), "...");
}

TEST_F(ShortcutsTest, GroupTitleIgnoresClearAndReset)
{
	// A title row has no action: the slots show "...", and clear, reset and a capture leave a3's
	// 'q' in place and write nothing to the profile.
	select(3);
	EXPECT_EQ(caption(slots[0]), "...");
	act(clears[0]);
	act(reset);
	const keymap_binding* b = keymap_get_binding(nullptr, 0, 2, 0, &wm);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->key, 'q');
	act(slots[0]);
	send_key(EVT_KEY_DOWN, 'z');
	send_key(EVT_KEY_UP, 'z');
	EXPECT_EQ(keymap_get_binding(nullptr, 0, 2, 0, &wm)->key, 'q');
	EXPECT_EQ(profile("t_a1"), "(absent)");
}

TEST_F(ShortcutsTest, CtrlAThenReleaseBindsCtrlA)
{
	select(1);
	act(slots[0]);
	// String 123 is the caption a slot shows while it waits for input.
	EXPECT_EQ(caption(slots[0]), wm_get_string(123));
	send_key(EVT_KEY_DOWN, KEY_CTRL, EVT_FLAG_CTRL);
	send_key(EVT_KEY_DOWN, 'a', EVT_FLAG_CTRL);
	send_key(EVT_KEY_UP, 'a', EVT_FLAG_CTRL);
	// The binding is made only once every held key is up. Ctrl counts as a modifier, so the bound
	// key is 'a' with Ctrl.
	send_key(EVT_KEY_UP, KEY_CTRL, 0);
	EXPECT_EQ(caption(slots[0]), "Ctrl+A");
	EXPECT_EQ(profile("t_a1"), "0 61 2 ");
}

TEST_F(ShortcutsTest, TwoLettersBindTheLastWithBothModifiers)
{
	select(2);
	act(slots[0]);
	// Modifiers collect over the whole capture and the last key pressed is the one bound, so this
	// becomes 'b' with Shift and Ctrl.
	send_key(EVT_KEY_DOWN, 'a', EVT_FLAG_SHIFT);
	send_key(EVT_KEY_DOWN, 'b', EVT_FLAG_CTRL);
	send_key(EVT_KEY_UP, 'a', 0);
	EXPECT_EQ(caption(slots[0]), wm_get_string(123)) << "one key still held";
	send_key(EVT_KEY_UP, 'b', 0);
	EXPECT_EQ(caption(slots[0]), "Ctrl+Shift+B");
	const keymap_binding* b = keymap_get_binding(nullptr, 0, 1, 0, &wm);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->key, 'b');
	EXPECT_EQ(b->flags, EVT_FLAG_SHIFT | EVT_FLAG_CTRL);
}

TEST_F(ShortcutsTest, ReleaseOfAKeyHeldBeforeCaptureBindsNothing)
{
	select(1);
	act(slots[0]);
	// A release with no press seen during the capture is ignored, and the slot keeps waiting.
	send_key(EVT_KEY_UP, 'h', EVT_FLAG_ALT);
	EXPECT_EQ(keymap_get_binding(nullptr, 0, 0, 0, &wm), nullptr);
	EXPECT_EQ(caption(slots[0]), wm_get_string(123));
	send_key(EVT_KEY_DOWN, 'c');
	send_key(EVT_KEY_UP, 'c');
	const keymap_binding* b = keymap_get_binding(nullptr, 0, 0, 0, &wm);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->key, 'c');
	EXPECT_EQ(b->flags, 0);
	EXPECT_EQ(caption(slots[0]), "C");
}

TEST_F(ShortcutsTest, MidiControllerShowsChannelPlusOne)
{
	select(1);
	act(slots[1]);
	// Controller 7 on channel 0; the caption shows the channel as 1.
	send_key(EVT_KEY_DOWN, KEY_MIDI_CC, 0, 7, 0);
	send_key(EVT_KEY_UP, KEY_MIDI_CC, 0, 7, 0);
	EXPECT_EQ(caption(slots[1]), "MIDI: 1:CC7");
	EXPECT_NE(profile("t_a1").find("65 98 0 7 0 "), std::string::npos) << profile("t_a1");

	// Clearing slot 1 empties its caption and removes that binding.
	act(clears[1]);
	EXPECT_EQ(caption(slots[1]), "...");
	EXPECT_EQ(keymap_get_binding(nullptr, 0, 0, 1, &wm), nullptr);
}

TEST_F(ShortcutsTest, ResetPutsDefaultsBackAndEscapeCloses)
{
	select(4);
	act(slots[0]);
	send_key(EVT_KEY_DOWN, 'w');
	send_key(EVT_KEY_UP, 'w');
	EXPECT_EQ(caption(slots[0]), "W");
	// Reset replaces the captured W with a3's default 'q'.
	act(reset);
	EXPECT_EQ(caption(slots[0]), "Q");
	// Outside a capture, Escape closes the editor and clears keymap_win.
	send_key(EVT_KEY_DOWN, KEY_ESCAPE);
	EXPECT_EQ(wm.prefs.keymap_win, nullptr);
}

}  // namespace

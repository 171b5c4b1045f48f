// The main menu: the item builder, the menu text, and the operations that are
// the menu's own (undo while recording, toolbar, About, help, exit).
#include "toolbars_fixture.h"
#include "app/shell/frame_work.h"
#include "app/shell/main_menu.h"
#include "app/strings.h"
#include "app/shell/transport.h"
#include "engine/patterns.h"
#include "engine/record.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/x11_device.h"
#include <vector>

namespace {

using namespace toolbars_fixture;

struct MainMenuTest : main_test
{
	void SetUp() override { main_test::SetUp(); }
	// The content window of an open dialog whose name holds text, or null.
	window* dialog_with(const std::string& text)
	{
		// Only two levels are searched: each child of the root, then that child's direct children.
		for (int i = 0; i < wm.root->children_count; i++) {
			window* dec = wm.root->children[i];
			for (int k = 0; k < dec->children_count; k++) {
				window* c = dec->children[k];
				// A window counts only if its handler is dialog_handler and its name contains the
				// text; windows with a null name are skipped.
				if (c->handler == dialog_handler && c->name && std::string(c->name).find(text) != std::string::npos)
					return c;
			}
		}
		return nullptr;
	}
};

TEST(AddMenuItemTest, FlagsPrefixesAndLongTexts)
{
	framework_scope fw;
	struct
	{
		uint32_t flags;
		const char* want;
	} cases[] = {
		{ 0, "t" },
		{ 8, "\x01 \x01t" },
		{ 0x18, "\x01\x1c\x01t" },
		{ 0x10, "\x01\x1c\x01t" },
		{ 5, "t ...@" },
		{ 0x1D, "\x01\x1c\x01t ...@" },
	};
	// Each case builds a new list from null, so no case sees another case's items.
	for (const auto& c : cases) {
		char* list = add_menu_item(nullptr, "t", c.flags);
		ASSERT_NE(list, nullptr);
		EXPECT_STREQ(list, c.want) << c.flags;
		omem_free(list);
	}
	char* list = add_menu_item(nullptr, "a");
	list = add_menu_item(list, "b");
	// With MENU_ITEM_CONTINUE | MENU_ITEM_MARK, "c@" is joined straight onto "b", with no newline
	// between them.
	list = add_menu_item(list, "c", MENU_ITEM_CONTINUE | MENU_ITEM_MARK);
	EXPECT_STREQ(list, "a\nbc@");
	// The final 'y' shows that all 300 characters are kept before the " ..." suffix.
	std::string long_text(300, 'x');
	long_text.back() = 'y';
	list = add_menu_item(list, long_text.c_str(), MENU_ITEM_DIALOG);
	EXPECT_EQ(std::string(list), "a\nbc@\n" + long_text + " ...");
	omem_free(list);
}

TEST_F(MainMenuTest, MenuTextFollowsTheFloatingToolbar)
{
	open();
	// Items are counted from 0: Undo is 7, Toolbar 9, About 12, Help 13 and Exit 14, which are the
	// numbers main_menu_op receives below.
	const std::string hidden = "New project\nLoad project\nMerge project\nSave project\nSave project as\n"
							   "Export/import ...\nProject properties\n\x15 Undo@\n\x16 Redo@\nToolbar\n"
							   "Touch Theremin\nPreferences\nAbout\nHelp\nExit";
	EXPECT_EQ(std::string(d->main_menu_text), hidden);
	const button_data* b = (const button_data*)d->main_menu_button->data;
	ASSERT_NE(b->menu, nullptr);
	EXPECT_EQ(std::string(b->menu), hidden);
	// The button's choice runs the operation: 9 toggles the toolbar.
	button_set_menu_val(d->main_menu_button, 9);
	// Calling the action handler directly does what a menu choice on the button does.
	d->main_menu_button->action_handler(d->main_menu_button->action_user_data, d->main_menu_button, &wm);
	EXPECT_TRUE(tbar_visible(main));
	std::string shown = hidden;
	// "\nToolbar\n" is 9 characters, so only that item's text is swapped.
	shown.replace(shown.find("\nToolbar\n"), 9, "\nHide toolbar\n");
	EXPECT_EQ(std::string(d->main_menu_text), shown);
	main_menu_op(main, 9);
	EXPECT_FALSE(tbar_visible(main));
	EXPECT_EQ(std::string(d->main_menu_text), hidden);
}

// Escape in the menu reports to the button with the last choice still its
// menu value: that choice must not run again.
TEST_F(MainMenuTest, EscapeClosesTheMenuWithoutRepeatingTheLastChoice)
{
	open();
	window* b = d->main_menu_button;
	// Clicks the button's centre, sends the keys to the popup that opens, and expects the popup to
	// be closed afterwards.
	auto choose = [&](std::vector<int> keys) {
		click(b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
		ASSERT_NE(open_popup(), nullptr);
		for (int k : keys) key(k);
		EXPECT_EQ(open_popup(), nullptr);
	};
	// Ten presses reach index 9, so the first press lands on item 0.
	std::vector<int> toolbar(10, KEY_DOWN);   // item 9
	toolbar.push_back(KEY_ENTER);
	ASSERT_NO_FATAL_FAILURE(choose(toolbar));
	ASSERT_TRUE(tbar_visible(main));
	// Escape is pressed twice, so a second Escape is also checked not to replay the choice.
	for (int i = 0; i < 2; i++) {
		ASSERT_NO_FATAL_FAILURE(choose({ KEY_ESCAPE }));
		EXPECT_TRUE(tbar_visible(main)) << "Escape toggled the toolbar again";
	}
	ASSERT_NO_FATAL_FAILURE(choose(toolbar));
	EXPECT_FALSE(tbar_visible(main));
}

TEST_F(MainMenuTest, UndoWhileRecordingDropsTheTake)
{
	open();
	// The stream is stopped so that only the calls below change the engine.
	ombrel_sound_stop(ss, 0);
	int before = 0;
	for (int s = 0; s < e->pats_num; s++) before += kalder_get_pattern(s, e) != nullptr;
	main_record(main);
	ASSERT_EQ(e->recording, 1);
	// Writes one key note-on event into the take and marks track 0 as recorded, so undo has a take
	// to drop.
	kalder_record_put_time(KALDER_REC_SOURCE_KEYS, 32, 0, e);
	kalder_record_put_byte(KALDER_REC_NOTE_ON, e);
	kalder_record_put_byte(49, e);
	kalder_record_put_byte(99, e);
	kalder_record_put_varint(0, e);
	kalder_record_put_varint(0, e);
	e->rec_tracks[0] = 1;
	main_menu_op(main, 7);
	EXPECT_EQ(e->recording, 0);
	EXPECT_EQ(e->playing, 0);
	int after = 0;
	for (int s = 0; s < e->pats_num; s++) after += kalder_get_pattern(s, e) != nullptr;
	// An unchanged count of used slots shows that the take left no pattern behind.
	EXPECT_EQ(after, before);
}

TEST_F(MainMenuTest, AboutNamesTheDriverAndRate)
{
	oprofile_set_str_value("audiodriver", "sdl", nullptr);
	keys.push_back("audiodriver");
	open(0);
	ASSERT_STREQ(ombrel_sound_get_driver_info(ss), "SDL");
	main_menu_op(main, 12);
	window* about = dialog_with("\nDriver: SDL\n32bit floating-point 44100 Hz");
	ASSERT_NE(about, nullptr);
	// rfind at position 0 returns 0 only when the name starts with the prefix.
	EXPECT_EQ(std::string(about->name).rfind("Kalder v", 0), 0u);
	// A second one is refused while the first is open.
	main_menu_op(main, 12);
	int n = 0;
	// Counts the top-level windows that hold a dialog, so a refused second About leaves the count
	// at 1.
	for (int i = 0; i < wm.root->children_count; i++) n += find_child_by_handler(wm.root->children[i], dialog_handler) != nullptr;
	EXPECT_EQ(n, 1);
}

TEST_F(MainMenuTest, HelpAndExit)
{
	open();
	main_menu_op(main, 13);
	EXPECT_NE(dialog_with(app_get_string(537)), nullptr);
	// These are static because the lambda captures nothing and reaches them directly.
	static int answer;
	static int asked;
	app_quit_dialog = [](const char*, const char* text, const char* buttons, window_manager*) {
		asked++;
		EXPECT_STREQ(text, "!Exit to OS?");
		EXPECT_STREQ(buttons, "Yes;No");
		return answer;
	};
	// Answer 1, the "No" button, leaves exit_request at zero; answer 0 sets it.
	answer = 1;
	main_menu_op(main, 14);
	EXPECT_EQ(asked, 1);
	EXPECT_EQ(__atomic_load_n(&wm.exit_request, __ATOMIC_SEQ_CST), 0);
	answer = 0;
	main_menu_op(main, 14);
	EXPECT_NE(__atomic_load_n(&wm.exit_request, __ATOMIC_SEQ_CST), 0);
	// exit_request is cleared so the set request does not outlast this test.
	__atomic_store_n(&wm.exit_request, 0, __ATOMIC_SEQ_CST);
	app_quit_dialog = nullptr;
	// Another window: nothing.
	main_menu_op(desktop, 13);
}

} // namespace

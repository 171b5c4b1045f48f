// The standard dialog: keys and the modal runner, the answer contract, the
// size around text and buttons, the items in rows with their values written
// back, the item array, the attention pulse, the modal stack's focus, the
// overwrite question and the memory-error dialog of the frame loop.
#include "widget_fixture.h"
#include "wm/decorator.h"
#include "wm/text.h"
#include "base/omem.h"
#include <cstdint>
#include <string>
#include <vector>

namespace {
// Fixture for the dialog tests. It narrows the standard window width and arms a 60-second watchdog
// timer. A modal dialog() loop that never gets its answering key therefore ends instead of
// hanging, and a test can check s_timed_out to tell a real answer from the watchdog ending the
// loop.
struct DialogTest : widget_fixture
{
	// Reset in every SetUp and set only by watchdog, so true means some modal runner in this test
	// was ended by the watchdog rather than by a key or an exit request.
	static inline bool s_timed_out;

	// Ends a modal loop that would otherwise never return.
	static void watchdog(void*, wm_timer*, window_manager* wm)
	{
		s_timed_out = true;
		// Asking the window manager to exit is what makes a running dialog() return, here with -1.
		wm_exit_request(wm);
	}

	void SetUp() override
	{
		widget_fixture::SetUp();
		wm.normal_window_xsize = 360;   // four and a half buttons
		s_timed_out = false;
		// The watchdog needs a successful add_timer, which the test reads as a non-negative id.
		ASSERT_GE(add_timer(watchdog, nullptr, 60000, &wm), 0);
	}

	// Queued now, delivered by the next loop to the focus window.
	void queue_key(int code)
	{
		// A key-down and key-up with no target. Both must be queued before dialog() starts,
		// because the modal runner only returns after it has consumed them.
		ASSERT_EQ(send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, code, 0, 1024, &wm), 0);
		ASSERT_EQ(send_event_full(nullptr, EVT_KEY_UP, 0, 0, 0, code, 0, 1024, &wm), 0);
	}

	// Items reach dialog_open through wm.dialog.items. The expectations check that dialog_open
	// clears the items, buttons and text slots, so the next open cannot pick up stale values.
	window* open_dialog(const char* title, const char* text, const char* buttons, dialog_item* items = nullptr)
	{
		wm.dialog.items = items;
		window* dec = dialog_open(title, text, buttons, 0, &wm);
		EXPECT_NE(dec, nullptr);
		EXPECT_EQ(wm.dialog.items, nullptr);
		EXPECT_EQ(wm.dialog.buttons, nullptr);
		EXPECT_EQ(wm.dialog.text, nullptr);
		return dec;
	}
	// Maps a decorator frame to its dialog child; a null frame gives null.
	static window* content(window* dec) { return dec ? find_child_by_handler(dec, dialog_handler) : nullptr; }
	static dialog_data* data(window* dec) { return dialog_get_data(dec); }
	// Searches the whole tree from root, so null means no dialog is open anywhere.
	window* any_dialog() const { return find_window_by_handler(wm.root, dialog_handler); }
	// Dialogs write into their item arrays when they close: those on a test's
	// stack must close before it returns.
	void close_all()
	{
		while (window* w = any_dialog()) dialog_close(w, &wm);
	}
	// Clicks the centre of w in screen coordinates, so w's screen position must already be
	// computed.
	void click_window(window* w) { click(w->screen_x + w->xsize / 2, w->screen_y + w->ysize / 2); }
};

// Records the action_result of each answer passed to log_answer.
struct answer_log
{
	std::vector<int> results;
	int closing_call = 2;   // the call (from 1) that returns 1
};

// Action handler that logs each answer. A return of 0 keeps the dialog open and 1 closes it. With
// the default closing_call of 2, the first answer logs 0 and returns 0, and the second logs 1 and
// returns 1.
int log_answer(void* user_data, window* win, window_manager*)
{
	answer_log* log = (answer_log*)user_data;
	log->results.push_back(win->action_result);
	return (int)log->results.size() == log->closing_call ? 1 : 0;
}

// Each case queues its keys and then runs the modal dialog(). The cases show that 'n' picks the
// last button when there are at least two ("Yes;No" gives 1, "A;B;C" gives 2). A digit picks that
// button only if it exists, and Escape always gives -1.
TEST_F(DialogTest, KeysChooseButtonsInTheModalRunner)
{
	struct Case
	{
		const char* buttons;
		std::vector<int> keys;
		int result;
	} cases[] = {
		{ "Yes;No", { 'y' }, 0 },
		{ "Yes;No", { 13 }, 0 },
		{ "Yes;No", { 'n' }, 1 },
		{ "Yes;No", { '2' }, 1 },
		{ "Yes;No", { '3', 27 }, -1 },   // no third button: the dialog stays
		{ "Yes;No", { 27 }, -1 },
		{ "A;B;C", { 'n' }, 2 },
		{ "OK", { 'n', 27 }, -1 },       // n needs two buttons
		{ "OK", { '1' }, 0 },
		{ nullptr, { 'y', 13, '1', 27 }, -1 },
		{ ";;", { '3' }, 2 },             // empty names keep their places
	};
	for (const Case& c : cases) {
		for (int k : c.keys) queue_key(k);
		EXPECT_EQ(dialog("Question", "Go on?", c.buttons, &wm), c.result) << (c.buttons ? c.buttons : "(none)");
		EXPECT_EQ(any_dialog(), nullptr);
		// Delivers whatever a case left queued, so it cannot reach the next case's dialog.
		dispatch_all();
	}
	// False here proves that every case was ended by its keys and not by the watchdog.
	EXPECT_FALSE(s_timed_out);
}

TEST_F(DialogTest, EmptyButtonNamesGiveEmptyCaptions)
{
	// ";B;" splits into three names, the first and last empty.
	window* dec = open_dialog(nullptr, "x", ";B;");
	dialog_data* d = data(dec);
	ASSERT_EQ(d->buttons_count, 3);
	for (int i = 0; i < 3; i++) {
		ASSERT_NE(d->buttons[i], nullptr);
		ASSERT_NE(d->buttons[i]->name, nullptr);
	}
	EXPECT_STREQ(d->buttons[0]->name, "");
	EXPECT_STREQ(d->buttons[1]->name, "B");
	EXPECT_STREQ(d->buttons[2]->name, "");
}

TEST_F(DialogTest, AHandlerReturningZeroKeepsTheDialogOpen)
{
	answer_log log;
	window* dec = open_dialog("Keep", "text", "One;Two");
	window* win = content(dec);
	set_window_action_handler(win, log_answer, &log);
	// 'y' answers with button 0. The handler logs 0 and returns 0, so the dialog stays open.
	key('y');
	EXPECT_EQ(log.results, std::vector<int>({ 0 }));
	EXPECT_EQ(any_dialog(), win);
	// The second button's answer is the handler's second call, so it returns 1 and the dialog
	// closes.
	click_window(data(dec)->buttons[1]);
	EXPECT_EQ(log.results, std::vector<int>({ 0, 1 }));
	EXPECT_EQ(any_dialog(), nullptr);
	// Closing removes the decorator frame as well as the dialog.
	EXPECT_EQ(find_window_by_handler(wm.root, decorator_handler), nullptr);
}

TEST_F(DialogTest, WithoutAHandlerAnAnswerCloses)
{
	window* dec = open_dialog(nullptr, "text", "OK");
	click_window(data(dec)->buttons[0]);
	EXPECT_EQ(any_dialog(), nullptr);
}

TEST_F(DialogTest, ASecondDialogOfTheSameNameIsRefused)
{
	window* first = open_dialog("Same", "one", "OK");
	dialog_item* items = nullptr;
	// Heap items, which the refused dialog() must leave to the caller.
	ASSERT_NE(dialog_new_item(&items), nullptr);
	wm.dialog.items = items;
	// A title already open makes dialog() return -1 at once, without a modal loop, as s_timed_out
	// confirms below.
	EXPECT_EQ(dialog("Same", "two", "OK", &wm), -1);
	EXPECT_EQ(wm.dialog.items, nullptr);   // cleared; the caller still owns the items
	omem_free(items);
	// Named by the text when there is no title.
	window* untitled = open_dialog(nullptr, "the text", "OK");
	EXPECT_STREQ(content(untitled)->name, "the text");
	// With DIALOG_OPEN_UNIQUE, dialog_open refuses a name already in use. Passing 0 opens a second
	// dialog of that name.
	EXPECT_EQ(dialog_open(nullptr, "the text", "OK", DIALOG_OPEN_UNIQUE, &wm), nullptr);
	EXPECT_NE(dialog_open(nullptr, "the text", "OK", 0, &wm), nullptr);
	EXPECT_STREQ(content(first)->name, "Same");
	EXPECT_FALSE(s_timed_out);
}

// Timer callback used to end a running modal loop from inside it.
void request_exit(void*, wm_timer*, window_manager* wm)
{
	wm_exit_request(wm);
}

TEST_F(DialogTest, AnExitRequestEndsTheRunner)
{
	// The 200 ms timer fires inside the runner, long before the 60-second watchdog.
	ASSERT_GE(add_timer(request_exit, nullptr, 200, &wm), 0);
	EXPECT_EQ(dialog("Wait", "text", "Yes;No", &wm), -1);
	EXPECT_FALSE(s_timed_out);
	window* win = any_dialog();
	// After the exit request the dialog stays open with its action handler cleared, so it no
	// longer reports to the finished runner; the test closes it itself.
	ASSERT_NE(win, nullptr);   // left open for the shutdown
	EXPECT_EQ(win->action_handler, nullptr);
	dialog_close(win, &wm);

	// With the caller's items it closes at once: the caller frees them on return.
	dialog_item* items = nullptr;
	dialog_item* it = dialog_new_item(&items);
	ASSERT_NE(it, nullptr);
	it->type = DIALOG_ITEM_NUM;
	it->min = 0;
	it->max = 100;
	it->value = 5;
	wm.dialog.items = items;
	ASSERT_GE(add_timer(request_exit, nullptr, 200, &wm), 0);
	// With caller items the exit closes the dialog before dialog() returns. Its values are written
	// back before omem_free below releases the array.
	EXPECT_EQ(dialog("Values", "text", "OK;Cancel", &wm), -1);
	omem_free(items);
	EXPECT_EQ(any_dialog(), nullptr);
}

TEST_F(DialogTest, ButtonsAreSizedAgainWhenTheyDoNotFit)
{
	// At 300 wide two buttons keep the standard width, but four do not.
	wm.normal_window_xsize = 300;
	window* narrow = open_dialog(nullptr, "a", "Yes;No");
	for (int i = 0; i < 2; i++) EXPECT_EQ(data(narrow)->buttons[i]->xsize, wm.button_xsize);
	// 2 + 4 x (80 + 1) reaches 300.
	window* crowded = open_dialog(nullptr, "b", "A;B;C;D");
	dialog_data* d = data(crowded);
	// Buttons run left to right from interelement_space with interelement_space2 between them.
	// Each bottom sits interelement_space above the content's bottom edge.
	int x = wm.interelement_space;
	for (int i = 0; i < 4; i++) {
		window* b = d->buttons[i];
		EXPECT_LT(b->xsize, wm.button_xsize);
		EXPECT_GE(b->xsize, wm.small_button_xsize);
		EXPECT_EQ(b->x, x);
		EXPECT_EQ(b->y + b->ysize, d->win->ysize - wm.interelement_space);
		x += b->xsize + wm.interelement_space2;
	}
}

TEST_F(DialogTest, SizeFollowsTheTextAndALongTextIsWrappedWide)
{
	window* small = open_dialog(nullptr, "Short", "OK");
	window* w = content(small);
	int line = char_y_size(w->font, &wm);
	EXPECT_EQ(w->xsize, wm.normal_window_xsize);
	// One text line plus the button row plus three spacings: above the text, between text and
	// buttons, and below the buttons.
	EXPECT_EQ(w->ysize, line + wm.button_ysize + 3 * wm.interelement_space);

	std::string text;
	// 10000 repetitions of "word " make 50000 characters, far more than any screen holds.
	for (int i = 0; i < 10000; i++) text += "word ";
	window* big = open_dialog(nullptr, text.c_str(), "OK");
	window* c = content(big);
	EXPECT_GT(c->xsize, wm.normal_window_xsize);
	// Asked for: the text at nearly the screen width, its part of the height
	// all that the buttons leave of the screen within the frame.
	const decorator_data* frame = (const decorator_data*)big->data;
	EXPECT_LE(frame->content_xsize, SCREEN_X - 2 * wm.decor_border_size);
	EXPECT_GT(frame->content_xsize, SCREEN_X - 2 * wm.decor_border_size - 50);
	// The height asked for is the whole screen less the frame's border on both sides and its
	// header.
	EXPECT_EQ(frame->content_ysize, SCREEN_Y - 2 * frame->border - frame->header);
	EXPECT_LE(big->x + big->xsize, SCREEN_X);
	EXPECT_LE(big->y + big->ysize, SCREEN_Y);
	EXPECT_GE(big->x, 0);
	EXPECT_GE(big->y, 0);
}

TEST_F(DialogTest, ThreeCheckboxesInOneRowToggle)
{
	wm.normal_window_xsize = 300;
	// The fourth entry stays all zero and ends the array.
	dialog_item items[4] = {};
	for (int i = 0; i < 3; i++) items[i].type = DIALOG_ITEM_CHECKBOX;
	// The row field is set to 2 on the first item only, and all three checkboxes then share one
	// row.
	items[0].flags = 2 << DIALOG_ITEM_ROW_SHIFT;
	items[0].text = "One";
	items[1].value = 1;
	window* dec = open_dialog(nullptr, nullptr, "OK", items);
	ASSERT_EQ(content(dec)->xsize, 300);
	// Three columns across the 300-pixel content, the last ending 2 pixels short of the edge.
	const int left[3] = { 2, 99, 198 }, right[3] = { 97, 196, 298 };
	for (int i = 0; i < 3; i++) {
		window* b = items[i].win;
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->x, left[i]) << i;
		EXPECT_EQ(b->x + b->xsize, right[i]) << i;
		EXPECT_EQ(b->y, wm.interelement_space);
		// Each box's colour shows its starting value; items[1] starts checked.
		EXPECT_EQ(b->color, dialog_checkbox_color(items[i].value, &wm));
	}
	uint32_t off = dialog_checkbox_color(0, &wm), on = dialog_checkbox_color(1, &wm);
	ASSERT_NE(off, on);
	// Each click flips the value and repaints the box at once, with no dialog answer.
	click_window(items[0].win);
	EXPECT_EQ(items[0].value, 1);
	EXPECT_EQ(items[0].win->color, on);
	click_window(items[0].win);
	EXPECT_EQ(items[0].value, 0);
	EXPECT_EQ(items[0].win->color, off);
	click_window(items[1].win);
	EXPECT_EQ(items[1].value, 0);
	EXPECT_NE(any_dialog(), nullptr);   // item changes never close the dialog
	// One row of text-field height above the buttons.
	EXPECT_EQ(content(dec)->ysize, wm.text_field_ysize + wm.button_ysize + 3 * wm.interelement_space);
	close_all();
}

TEST_F(DialogTest, CheckboxColourMixesSelectionIntoButton)
{
	struct Case
	{
		uint32_t sel, btn, on;
	} cases[] = {
		{ 0xFFFFFF, 0x000000, 0x595959 },   // 90 x 255 / 256
		{ 0x000000, 0xFFFFFF, 0xA5A5A5 },   // 166 x 255 / 256
		{ 0x0000FF, 0xFF0000, 0xA50059 },
	};
	// The "on" colour is (selection × 90 + button × 166) / 256 per channel. For example, blue in
	// the third case is 255 × 90 / 256 = 89 (0x59), and red is 255 × 166 / 256 = 165 (0xA5). The
	// "off" colour is the button colour unchanged.
	for (const Case& c : cases) {
		wm.selection_color = c.sel;
		wm.button_color = c.btn;
		EXPECT_EQ(dialog_checkbox_color(1, &wm), c.on);
		EXPECT_EQ(dialog_checkbox_color(0, &wm), c.btn);
	}
}

TEST_F(DialogTest, SliderShowsTheRangeFromItsMinimum)
{
	dialog_item items[2] = {};
	// A slider from -10 to 10 starting at 0.
	items[0] = { DIALOG_ITEM_SLIDER, -10, 10, 0, 0, "Level", nullptr, 0, 0, nullptr };
	open_dialog(nullptr, nullptr, "OK", items);
	window* bar = items[0].win;
	ASSERT_NE(bar, nullptr);
	scrollbar_data* s = (scrollbar_data*)bar->data;
	// The bar counts from the item's minimum: value 0 becomes position 10, the range 20 becomes
	// max 20, and normal marks position 10.
	EXPECT_EQ(s->value, 10);
	EXPECT_EQ(s->max, 20);
	EXPECT_EQ(s->normal, 10);
	EXPECT_TRUE(s->options & SCROLLBAR_OPT_CONTROLLER);
	EXPECT_STREQ(s->name, "Level");
	scrollbar_get_strings(s);
	// The displayed text is the item value, not the bar position.
	EXPECT_STREQ(s->value_text, "0");
	scrollbar_set_value(bar, 15);
	scrollbar_apply_value(bar);
	// Applying bar position 15 writes back 15 + (-10) = 5.
	EXPECT_EQ(items[0].value, 5);
	close_all();
}

TEST_F(DialogTest, NumberAndTextFieldsFollowEveryEdit)
{
	dialog_item items[3] = {};
	items[0] = { DIALOG_ITEM_NUM, 0, 100, 7, 0, nullptr, nullptr, 0, 0, nullptr };
	// The id is an opaque number that dialog_get_item matches exactly.
	items[1] = { DIALOG_ITEM_TEXT, 0, 0, 0, 0, "ab", nullptr, 0x6E616D65, 0, nullptr };
	const char* original = items[1].text;
	open_dialog(nullptr, nullptr, "OK", items);
	window* num = items[0].win;
	ASSERT_NE(num, nullptr);
	EXPECT_STREQ(text_get_text(num, &wm), "7");
	EXPECT_NE(items[1].text, original);   // the dialog's own copy
	EXPECT_STREQ(items[1].text, "ab");

	// The click focuses the field, End moves the cursor after "7", and backspace removes it. Of
	// '1', 'a', '2' only the digits are kept, giving 12, written back on each edit.
	click(num->screen_x + 2, num->screen_y + 5);
	key(147);   // End
	key(8);
	for (int k : { '1', 'a', '2' }) key(k);
	EXPECT_EQ(items[0].value, 12);

	window* txt = items[1].win;
	click(txt->screen_x + 2, txt->screen_y + 5);
	key(147);   // End
	key('c');
	EXPECT_STREQ(items[1].text, "abc");
	// A lookup by id returns the matching entry. An id that matches nothing, or a null array,
	// gives null.
	EXPECT_EQ(dialog_get_item(items, 0x6E616D65), &items[1]);
	EXPECT_EQ(dialog_get_item(items, 0x6E616D66), nullptr);
	EXPECT_EQ(dialog_get_item(nullptr, 0), nullptr);
	omem_free((void*)items[1].text);
	close_all();
}

TEST_F(DialogTest, LaterBuildsRefreshWithoutPlacingAgain)
{
	dialog_item items[5] = {};
	items[0] = { DIALOG_ITEM_LABEL, 0, 0, 0, 0, "Count:", nullptr, 0, 0, nullptr };
	// Hex number 255, shown as "FF". Its focus flag takes the focus once the dialog is shown.
	items[1] = { DIALOG_ITEM_NUM_HEX, 0, 0xFFFF, 255, 0, nullptr, nullptr, 0, DIALOG_ITEM_FLAG_FOCUS, nullptr };
	items[2] = { DIALOG_ITEM_POPUP, 0, 0, 1, 0, "Mode", "Off\nOn\nAuto", 0, 0, nullptr };
	// An empty item gets no window, but its row still adds interelement_space to the height.
	items[3] = { DIALOG_ITEM_EMPTY, 0, 0, 0, 0, nullptr, nullptr, 0, 0, nullptr };
	window* dec = open_dialog("Form", nullptr, "OK;Cancel", items);
	window* num = items[1].win;
	ASSERT_NE(num, nullptr);
	EXPECT_EQ(items[3].win, nullptr);
	// The popup's menu pointer is cleared once its button has taken the menu.
	EXPECT_EQ(items[2].menu, nullptr);   // taken by the button
	EXPECT_EQ(button_get_menu_val(items[2].win), 1);
	EXPECT_STREQ(text_get_text(num, &wm), "FF");
	EXPECT_EQ(focus(), num);   // the focus item, once shown
	int line = char_y_size(content(dec)->font, &wm);
	// The field lies below the label: one spacing, the label's line, then another spacing.
	EXPECT_EQ(num->y, 2 * wm.interelement_space + line);
	// Four rows (label line, text field, menu button, and the empty row at interelement_space)
	// plus three spacings.
	int rows = line + wm.text_field_ysize + wm.menu_button_ysize + wm.interelement_space + 3 * wm.interelement_space;
	EXPECT_EQ(content(dec)->ysize, rows + wm.button_ysize + 3 * wm.interelement_space);

	int16_t x = num->x, y = num->y;
	items[1].value = 0x1234;
	items[2].value = 2;
	// A rebuild with 1 reuses the existing windows and refreshes their values. It places nothing
	// again, so x and y stay as they were.
	dialog_build_items(dec, 1);
	EXPECT_EQ(items[1].win, num);
	EXPECT_EQ(num->x, x);
	EXPECT_EQ(num->y, y);
	EXPECT_STREQ(text_get_text(num, &wm), "1234");
	EXPECT_EQ(button_get_menu_val(items[2].win), 2);
	// Items are found from the frame or the content window. A window that is not a dialog gives
	// null.
	EXPECT_EQ(dialog_get_items(dec), items);
	EXPECT_EQ(dialog_get_items(content(dec)), items);
	EXPECT_EQ(dialog_get_items(desktop), nullptr);
	close_all();
}

TEST_F(DialogTest, NewItemsGrowByEightKeepingAZeroedEnd)
{
	dialog_item* items = nullptr;
	// Each new item comes back as an END entry with a zeroed END entry after it. The array
	// therefore needs one more slot than it has items: 8 slots hold 7 items, and the 8th item (i =
	// 7) grows the array by 8 to 16.
	for (int i = 0; i < 9; i++) {
		dialog_item* it = dialog_new_item(&items);
		ASSERT_NE(it, nullptr);
		EXPECT_EQ(it, &items[i]);
		EXPECT_EQ(it->type, DIALOG_ITEM_END);
		it->type = DIALOG_ITEM_LABEL;
		it->id = (uint32_t)i;
		size_t capacity = (size_t)(omem_get_size(items) / sizeof(dialog_item));
		EXPECT_EQ(capacity, i < 7 ? 8u : 16u) << i;
		EXPECT_EQ(items[i + 1].type, DIALOG_ITEM_END);
		EXPECT_EQ(items[i + 1].text, nullptr);
	}
	EXPECT_EQ(dialog_get_item(items, 8), &items[8]);
	// A null pointer to the array pointer gives null.
	EXPECT_EQ(dialog_new_item(nullptr), nullptr);
	// Freed by the dialog that owns it.
	window* dec = open_dialog(nullptr, nullptr, "OK", items);
	// This flag makes the dialog free the heap array when it closes, here on Escape.
	dialog_set_flags(dec, DIALOG_FLAG_FREE_ITEMS);
	key(27);
	EXPECT_EQ(any_dialog(), nullptr);
}

TEST_F(DialogTest, UserIntegersIgnoreIndicesOutsideTheRange)
{
	window* dec = open_dialog(nullptr, "p", "OK");
	window* win = content(dec);
	// The dialog has eight integer slots, 0 to 7. Setting -1 or 8 is ignored, and reading them
	// gives 0.
	for (int i = -1; i <= 8; i++) dialog_set_par(win, i, 100 + i);
	for (int i = 0; i < 8; i++) EXPECT_EQ(dialog_get_par(win, i), 100 + i);
	EXPECT_EQ(dialog_get_par(win, -1), 0);
	EXPECT_EQ(dialog_get_par(win, 8), 0);
	// The frame reaches the same slots as its content.
	EXPECT_EQ(dialog_get_par(dec, 3), 103);
	EXPECT_EQ(dialog_get_par(desktop, 0), 0);
	EXPECT_EQ(dialog_get_par(nullptr, 0), 0);
}

TEST_F(DialogTest, AnExclamationMarkPulsesEveryTwoSeconds)
{
	wm.color2 = 0xFFFFFF;
	wm.dialog_color = 0x000000;
	wm.button_color = 0x0000FF;
	// Timer count before any dialog, to see exactly one pulse timer added and later removed.
	int timers = wm.timers_count;
	window* calm = open_dialog(nullptr, "Plain", "OK");
	EXPECT_EQ(wm.timers_count, timers);
	EXPECT_EQ(data(calm)->pulse_timer, -1);

	// A leading '!' is stripped from the shown text and starts the pulse timer.
	window* dec = open_dialog(nullptr, "!Attention", "OK");
	dialog_data* d = data(dec);
	EXPECT_STREQ(d->text, "Attention");
	EXPECT_NE(d->pulse_timer, -1);
	EXPECT_EQ(wm.timers_count, timers + 1);
	// Weights 0, 64, 127, 64, 0 of c_2: 255 x weight / 256 per channel.
	struct Step
	{
		uint32_t after_ms;
		uint32_t dialog, button;
	} steps[] = {
		{ 0, 0x000000, 0x0000FF },
		{ 500, 0x3F3F3F, 0x3F3FFF },
		{ 500, 0x7E7E7E, 0x7E7EFF },
		{ 500, 0x3F3F3F, 0x3F3FFF },
		{ 500, 0x000000, 0x0000FF },
		{ 1000, 0x7E7E7E, 0x7E7EFF },
	};
	// Each 500 ms step is a quarter of the two-second cycle. 2000 ms returns to weight 0, and 1000
	// ms later the colour is at weight 127 again. For example, 255 × 64 / 256 = 63 = 0x3F.
	for (const Step& s : steps) {
		wait_ms(s.after_ms);
		EXPECT_EQ(d->win->color, s.dialog) << s.after_ms;
		EXPECT_EQ(d->buttons[0]->color, s.button) << s.after_ms;
	}
	key(27);
	// Closing the pulsing dialog removes its timer.
	EXPECT_EQ(wm.timers_count, timers);
}

TEST_F(DialogTest, ClosingTheNewerDialogGivesTheFocusBackToTheField)
{
	dialog_item items[2] = {};
	items[0] = { DIALOG_ITEM_NUM, 0, 9, 1, 0, nullptr, nullptr, 0, 0, nullptr };
	window* d1 = open_dialog("D1", nullptr, "OK", items);
	window* f = items[0].win;
	// A new dialog takes the focus on its content window, not on its field.
	EXPECT_EQ(focus(), content(d1));
	set_focus_window(f, &wm);
	window* d2 = open_dialog("D2", "second", "OK");
	EXPECT_EQ(focus(), content(d2));
	key(27);
	EXPECT_EQ(find_window_by_name(wm.root, "D2", dialog_handler), nullptr);
	// Closing D2 gives the focus back to the field that held it inside D1.
	EXPECT_EQ(focus(), f);
	close_all();
}

std::string s_seen_text;
// Timer callback that records the open dialog's text and button names. It then answers with Enter,
// which picks the first button.
void read_open_dialog(void*, wm_timer* t, window_manager* wm)
{
	window* win = find_window_by_handler(wm->root, dialog_handler);
	dialog_data* d = dialog_get_data(win);
	if (!d) return;
	s_seen_text = d->text ? d->text : "(null)";
	s_seen_text += "|";
	for (int i = 0; i < d->buttons_count; i++) s_seen_text += std::string(d->buttons[i]->name) + ";";
	// Pushes the next firing far beyond the test's duration.
	t->delay = 1000000;
	send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 13, 0, 1024, wm);
}

TEST_F(DialogTest, OverwriteAsksWithTheFileName)
{
	struct Case
	{
		const char* path;
		int key;
		int result;
	} cases[] = {
		{ "/x/y/song.kalder", 'y', 0 },
		{ "/x/y/song.kalder", 'n', 1 },
		{ "1:/song.kalder", 27, -1 },
	};
	for (const Case& c : cases) {
		// The key is queued first, because dialog_overwrite runs the modal loop and returns only
		// once it is answered.
		queue_key(c.key);
		EXPECT_EQ(dialog_overwrite(c.path, &wm), c.result) << c.path;
	}
	// Backslash separators are cut too, leaving only the file name in the question.
	window* dec = fdialog_overwrite_open("C:\\dir\\take 2.wav", &wm);
	ASSERT_NE(dec, nullptr);
	EXPECT_STREQ(data(dec)->text, "Overwrite?\ntake 2.wav");
	EXPECT_NE(data(dec)->pulse_timer, -1);
	key(27);

	s_seen_text.clear();
	// A delay-0 timer fires inside the modal loop, reads the question and presses Enter, so the
	// answer is 0.
	int id = add_timer(read_open_dialog, nullptr, 0, &wm);
	EXPECT_EQ(dialog_overwrite("/x/y/song.kalder", &wm), 0);
	remove_timer(id, &wm);
	EXPECT_EQ(s_seen_text, "Overwrite?\nsong.kalder|Yes;No;");
	EXPECT_FALSE(s_timed_out);
}

TEST_F(DialogTest, AFailedAllocationIsShownAtTheNextFrame)
{
	// The failed allocation returns null and leaves its size to be reported.
	EXPECT_EQ(omem_new(SIZE_MAX, "dialog_test"), nullptr);
	s_seen_text.clear();
	int id = add_timer(read_open_dialog, nullptr, 0, &wm);
	// The next frame opens the memory-error dialog, which the timer reads and answers. Afterwards
	// the recorded failure size is back to 0.
	frame();
	remove_timer(id, &wm);
	EXPECT_EQ(s_seen_text, "Memory allocation error\nCan't allocate " + std::to_string(SIZE_MAX) + " bytes|Close;");
	EXPECT_EQ(any_dialog(), nullptr);
	EXPECT_EQ(omem_get_failure_size(), 0u);
	EXPECT_FALSE(s_timed_out);
}
}

namespace {

// At every scale and screen size a dialog's frame stays on the screen, its
// buttons inside the frame and clear of the text, and a click on the first
// button answers it: at scale 2 the standard width alone is wider than an
// 800 x 600 window.
TEST_F(DialogTest, EveryScaleAndScreenSizeKeepsTheDialogInsideAndAnswerable)
{
	const std::string para = " Double click on an object opens its properties. Double click on an empty space creates a new object.\n";
	struct Case
	{
		int xsize, ysize;
		float scale;
		int paragraphs;   // below 0: that many lines just too wide for the frame
		bool whole;   // the text fits: all of it above the buttons
	} cases[] = {
		{ 800, 600, 1.0f, 7, true }, { 800, 600, 2.0f, 4, true }, { 800, 600, 2.0f, 7, false }, { 800, 600, 3.0f, 7, false },
		{ 1280, 800, 2.0f, 7, true }, { 640, 480, 2.0f, 2, true }, { 640, 480, 3.0f, 40, false },
		{ 400, 300, 2.5f, 7, false }, { 1920, 1080, 4.0f, 40, false }, { 640, 480, 2.0f, -4, true },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.xsize) + " x " + std::to_string(c.ysize) + " at scale " + std::to_string(c.scale));
		// The case's screen size and scale; the desktop is resized to match by hand below.
		wm_set_metrics(c.xsize, c.ysize, 110, c.scale, 1.0f, (int)(368 * c.scale), &wm);
		desktop->xsize = (int16_t)c.xsize;
		desktop->ysize = (int16_t)c.ysize;
		std::string text;
		for (int i = 0; i < c.paragraphs; i++) text += para;
		// Lines a little wider than the widest content the screen holds, but
		// narrower than the standard width: each takes two lines when drawn.
		const int most = c.xsize - 2 * wm.decor_border_size - 2 * wm.interelement_space;
		for (int i = 0; i < -c.paragraphs; i++) {
			std::string line = "word";
			while (string_x_size(line.c_str(), wm.default_font, &wm) <= most) line += " word";
			// It must stay narrower than the standard width less its spacing, or the case would
			// test nothing.
			EXPECT_LT(string_x_size(line.c_str(), wm.default_font, &wm), wm.normal_window_xsize - 2 * wm.interelement_space);
			text += line + "\n";
		}
		window* dec = open_dialog("Brief instruction", text.c_str(), "Close;Read more");
		ASSERT_NE(dec, nullptr);
		// Computes the screen coordinates that the checks and clicks below read.
		recalc_regions(&wm);
		window* w = content(dec);
		EXPECT_GE(dec->x, 0);
		EXPECT_GE(dec->y, 0);
		EXPECT_LE(dec->x + dec->xsize, c.xsize);
		EXPECT_LE(dec->y + dec->ysize, c.ysize);
		EXPECT_LE(w->screen_x + w->xsize, dec->screen_x + dec->xsize);
		EXPECT_LE(w->screen_y + w->ysize, dec->screen_y + dec->ysize);
		// The text as the dialog draws it, within its width less the spacing.
		const int sp = wm.interelement_space;
		int tw = 0, th = 0;
		// Measures the wrapped text at the content width less the spacing on both sides, giving
		// its height in th.
		draw_string_wrap(text.c_str(), 0, 0, w->xsize - 2 * sp, &tw, &th, 1, &wm);
		dialog_data* d = data(dec);
		// The text is whole when, starting one spacing down, it ends at or above the first
		// button's top.
		bool whole_text = sp + th <= d->buttons[0]->y;
		for (int i = 0; i < d->buttons_count; i++) {
			window* b = d->buttons[i];
			EXPECT_GE(b->x, 0);
			EXPECT_GE(b->y, 0);
			EXPECT_LE(b->x + b->xsize, w->xsize) << "button " << i;
			EXPECT_LE(b->y + b->ysize, w->ysize) << "button " << i;
		}
		if (c.whole) {
			EXPECT_TRUE(whole_text) << "the text runs under the buttons";
		}
		// Too long for the screen, it ends above them (seen on the screen
		// this fixture draws).
		if (!c.whole && c.xsize == SCREEN_X && c.ysize == SCREEN_Y) {
			redraw();
			const window* last = d->buttons[d->buttons_count - 1];
			// Counts pixels right of the last button, up to the content's edge, that differ from
			// the content colour; any such pixel would be text beside the buttons.
			int text = 0;
			for (int y = last->screen_y; y < last->screen_y + last->ysize; y++)
				for (int x = last->screen_x + last->xsize + 1; x < w->screen_x + w->xsize; x++) text += pixel(x, y) != w->color;
			EXPECT_EQ(text, 0) << "the text runs on beside the buttons";
		}
		answer_log log;
		// With closing_call at 1 the first answer closes, so clicking the first button logs 0 and
		// the dialog goes.
		log.closing_call = 1;
		set_window_action_handler(w, log_answer, &log);
		click_window(d->buttons[0]);
		EXPECT_EQ(log.results, std::vector<int>({ 0 }));
		EXPECT_EQ(any_dialog(), nullptr);
		// Cleans up any dialog a failed check left open before the next case.
		close_all();
	}
}

}  // namespace

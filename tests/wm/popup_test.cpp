// The popup menu: item syntax, columns, keys, pointer choice, placement and
// sideways scrolling.
#include "widget_fixture.h"
#include "base/omem.h"
#include <cstring>
#include <string>
#include <vector>

namespace {
// Collects every result an opened menu reports, in order, so a test can compare the whole sequence
// at once.
struct choice_log
{
	std::vector<int> results;
};

// Action handler installed by open: appends the reporting window's action_result, which is the
// chosen item index, or -1 when the menu closed without a choice.
int log_choice(void* user_data, window* win, window_manager*)
{
	((choice_log*)user_data)->results.push_back(win->action_result);
	return 0;
}

std::string numbered_items(int n)
{
	std::string s;
	for (int i = 0; i < n; i++) s += "Item " + std::to_string(i) + "\n";
	return s;
}

// Fetches at most 8192 bytes of the newest log text. A null result becomes an empty string, and
// the buffer is handed back through omem_free.
std::string latest_log()
{
	char* log = olog_get_latest(8192);
	std::string text = log ? log : "";
	omem_free(log);
	return text;
}

struct PopupTest : widget_fixture
{
	choice_log log;

	// Opens a menu with the fixture's window manager and background 0x202020. It checks that the
	// manager's popup_items field is left cleared, then routes choices into log.
	window* open(const std::string& items, int x = 10, int y = 10, const char* title = "", int selected = -1)
	{
		window* p = popup_menu_open(title, items.c_str(), x, y, 0x202020, selected, &wm);
		EXPECT_NE(p, nullptr);
		EXPECT_EQ(wm.widgets.popup_items, nullptr);
		if (p) set_window_action_handler(p, log_choice, &log);
		return p;
	}
	popup_data* data(window* p) { return (popup_data*)p->data; }
};

TEST_F(PopupTest, ItemSyntaxHighlightsAndSplitsRightParts)
{
	// "Save@" loses its trailing @ and is flagged highlighted. "Quit|Ctrl+Q" keeps its full text
	// but is flagged as having a right part, and right_x is the width of "Quit|".
	window* p = open("Open\nSave@\nQuit|Ctrl+Q");
	popup_data* d = data(p);
	ASSERT_EQ(d->items_count, 3);
	EXPECT_STREQ(popup_item_text(d, 0), "Open");
	EXPECT_STREQ(popup_item_text(d, 1), "Save");
	EXPECT_EQ(d->item_flags[1], POPUP_ITEM_HIGHLIGHTED);
	EXPECT_STREQ(popup_item_text(d, 2), "Quit|Ctrl+Q");
	EXPECT_EQ(d->item_flags[2], POPUP_ITEM_RIGHT_PART);
	EXPECT_EQ(d->right_x, string_x_size("Quit|", p->font, &wm));
	// Index 3 is past the three items, so the lookup gives null.
	EXPECT_EQ(popup_item_text(d, 3), nullptr);
	key(27);

	// Blank lines, with or without \r, and a lone "@" make no item. "@@Tools" keeps only "Tools".
	// A trailing "@@" sets both the highlighted and the double-at flags.
	p = open("\r\n@@Tools\n\nTwice@@\n@\nLast\r\n");
	d = data(p);
	ASSERT_EQ(d->items_count, 3);
	EXPECT_STREQ(popup_item_text(d, 0), "Tools");
	EXPECT_STREQ(popup_item_text(d, 1), "Twice");
	EXPECT_EQ(d->item_flags[1], POPUP_ITEM_HIGHLIGHTED | POPUP_ITEM_DOUBLE_AT);
	EXPECT_STREQ(popup_item_text(d, 2), "Last");
	key(27);
}

TEST_F(PopupTest, AtMost256ItemsAreTaken)
{
	// 300 lines yield only POPUP_MAX_ITEMS items, and the last one kept is "Item 255".
	window* p = open(numbered_items(300));
	popup_data* d = data(p);
	EXPECT_EQ(d->items_count, POPUP_MAX_ITEMS);
	EXPECT_STREQ(popup_item_text(d, 255), "Item 255");
	// Moving by columns stops at the last item, 255, however many presses follow. Key 13 then
	// reports the hover item.
	key(143);
	for (int i = 0; i < 20; i++) key(143);   // Right to the end
	EXPECT_EQ(d->hover, 255);
	key(13);
	EXPECT_EQ(log.results, std::vector<int>({ 255 }));
}

TEST_F(PopupTest, ItemsPastSixtyFourKibibytesKeepTheirPlace)
{
	// The first item alone is 70000 bytes, more than 65535, so every later item starts beyond any
	// 16-bit offset and must still be found intact.
	std::string items = std::string(70000, 'x') + "\nSecond\nThird";
	window* p = open(items);
	popup_data* d = data(p);
	ASSERT_EQ(d->items_count, 3);
	EXPECT_EQ(strlen(popup_item_text(d, 0)), 70000u);
	EXPECT_STREQ(popup_item_text(d, 1), "Second");
	EXPECT_STREQ(popup_item_text(d, 2), "Third");
	key(27);
}

TEST_F(PopupTest, ItemsFlowIntoColumnsAndRightMovesByAColumn)
{
	// With the desktop 400 high, a column holds 19 rows: 19 × 20 + 2 × 2 margin = 384 fits, while
	// 20 rows would need 404. 100 items then fill five full columns (95 items) and leave 5 for a
	// sixth.
	desktop->ysize = 400;
	window* p = open(numbered_items(100));
	popup_data* d = data(p);
	EXPECT_EQ(d->margin, 2);
	EXPECT_EQ(d->columns, 6);
	EXPECT_EQ(d->rows, 19);
	for (int c = 0; c < 5; c++) EXPECT_EQ(d->column_ysize[c], 19 * 20) << c;
	EXPECT_EQ(d->column_ysize[5], 5 * 20);
	EXPECT_EQ(p->ysize, 19 * 20 + 4);
	int widths = 0;
	for (int c = 0; c < 6; c++) widths += d->column_xsize[c];
	EXPECT_EQ(p->xsize, 4 + widths + 5);   // one small spacing per gap

	key(141);   // the hover starts at -1
	EXPECT_EQ(d->hover, 0);
	// Key 143 jumps one column, from item 0 to item 19. Key 142 goes back and stays at 0 on its
	// second press, and key 140 at item 0 also stays put.
	key(143);
	EXPECT_EQ(d->hover, 19);
	key(142);
	key(142);
	EXPECT_EQ(d->hover, 0);
	key(140);
	EXPECT_EQ(d->hover, 0);
	// Key 27 closes the menu without a choice, which is reported as -1.
	key(27);
	EXPECT_EQ(log.results, std::vector<int>({ -1 }));
}

TEST_F(PopupTest, SixteenColumnsAtMostAndTheLastTakesTheRest)
{
	// (100 − 4) / 20 gives 4 rows. 70 items would then need 18 columns, so 16 are used: the first
	// 15 hold 60 items, the last takes the other 10 (200 pixels tall), and the overflow is logged.
	desktop->ysize = 100;
	window* p = open(numbered_items(70));
	popup_data* d = data(p);
	EXPECT_EQ(d->columns, POPUP_MAX_COLUMNS);
	EXPECT_EQ(d->rows, 4);
	EXPECT_EQ(d->column_ysize[14], 4 * 20);
	EXPECT_EQ(d->column_ysize[15], 10 * 20);
	EXPECT_NE(latest_log().find("Popup menu: too many columns!\n"), std::string::npos);
	key(27);
}

TEST_F(PopupTest, ATitleHeadsTheColumnsAndSetsTheWidth)
{
	window* p = open("a\nb", 10, 10, "A rather long menu title");
	popup_data* d = data(p);
	// The title takes one 20-pixel row above the first column: 20 + 2 items × 20 = 60, plus 4 for
	// the margins. The width is the title's text width plus one, plus the margins, but never under
	// 80.
	EXPECT_EQ(d->title_ysize, 20);
	EXPECT_EQ(d->column_ysize[0], 20 + 2 * 20);
	EXPECT_EQ(p->ysize, 60 + 4);
	int title = string_x_size("A rather long menu title", p->font, &wm) + 1;
	EXPECT_EQ(p->xsize, std::max(4 + title, 80));
	key(27);

	// Without items: only the margins, at least four scroll-bar sizes wide.
	p = open("");
	EXPECT_EQ(p->ysize, 4);
	EXPECT_EQ(p->xsize, 80);
	key(27);
}

TEST_F(PopupTest, PointerChoosesTheItemUnderIt)
{
	window* p = open("Zero\nOne\nTwo", 100, 100);
	redraw();
	// y1 lies 5 pixels into row 1: past the 2-pixel margin and row 0's 20 pixels.
	int x = p->screen_x + 10;
	int y1 = p->screen_y + 2 + 20 + 5;   // row 1
	move(x, y1, 0);
	pump();
	EXPECT_EQ(data(p)->hover, 1);
	// Press and release over row 1 choose that row: the menu closes and reports 1.
	press(x, y1);
	release(x, y1);
	pump();
	EXPECT_EQ(open_popup(), nullptr);
	EXPECT_EQ(log.results, std::vector<int>({ 1 }));

	// Released on the margin: nothing under the pointer, reported as -1.
	p = open("Zero\nOne\nTwo", 100, 100);
	redraw();
	click(p->screen_x + 1, p->screen_y + 1);
	EXPECT_EQ(log.results, std::vector<int>({ 1, -1 }));
}

TEST_F(PopupTest, PlacementKeepsTheMenuOnTheScreen)
{
	// Opened at 790,590 the menu would cross the right and bottom edges, so it is pushed back
	// until it ends exactly at them. Negative coordinates are raised to 0.
	window* p = open("Zero\nOne\nTwo", 790, 590);
	EXPECT_EQ(p->x, SCREEN_X - p->xsize);
	EXPECT_EQ(p->y, SCREEN_Y - p->ysize);
	key(27);
	p = open("Zero", -30, -5);
	EXPECT_EQ(p->x, 0);
	EXPECT_EQ(p->y, 0);
	key(27);
}

TEST_F(PopupTest, AWideMenuScrollsSidewaysOnceDraggedFarEnough)
{
	desktop->ysize = 100;   // 4 rows a column
	std::string items;
	// 64 items of 24 letters in 4-row columns make 16 wide columns, wider than the screen plus a
	// small button. The menu is therefore placed at x 0 and becomes scrollable.
	for (int i = 0; i < 64; i++) items += std::string(24, (char)('a' + i % 26)) + "\n";
	window* p = open(items);
	popup_data* d = data(p);
	ASSERT_GT(p->xsize, SCREEN_X + wm.small_button_xsize);
	EXPECT_EQ(p->x, 0);
	redraw();
	EXPECT_TRUE(d->scrollable);
	EXPECT_EQ(d->offset, 0);

	// A drag starts only once the pointer has moved more than 10 pixels. At 11 pixels the whole
	// movement so far becomes the offset, −11, and later moves follow the pointer to −100.
	press(400, 30);
	move(390, 30);   // half a scroll-bar size: not yet a drag
	pump();
	EXPECT_FALSE(d->dragging);
	move(389, 30);
	pump();
	EXPECT_TRUE(d->dragging);
	EXPECT_EQ(d->offset, -11);
	move(300, 30);
	release(300, 30);
	pump();
	EXPECT_EQ(d->offset, -100);
	EXPECT_NE(open_popup(), nullptr);   // a drag chooses nothing
	EXPECT_TRUE(log.results.empty());

	// The keyboard brings the hover item's column into view.
	d->hover = 0;
	// Fifteen column moves take the hover from 0 to 60, in the last of 16 columns. col is that
	// column's left edge: margin 2 plus each earlier column and its 1-pixel gap. The check shows
	// the offset brought the column's right edge exactly to the screen edge.
	for (int i = 0; i < 15; i++) key(143);
	EXPECT_EQ(d->hover, 60);
	int64_t col = 2;
	for (int c = 0; c < 15; c++) col += d->column_xsize[c] + 1;
	EXPECT_EQ(col + d->offset + d->column_xsize[15], SCREEN_X);   // the last column ends inside
	for (int i = 0; i < 15; i++) key(142);
	EXPECT_EQ(d->hover, 0);
	EXPECT_EQ(d->offset, -2);   // the first column starts at 0; its margin scrolls off
	key(27);
}

// A menu only a little wider than its parent would hide its last column past
// the edge: it scrolls too, and the keys bring that column wholly inside.
TEST_F(PopupTest, AMenuJustWiderThanItsParentStillReachesItsLastItem)
{
	// 12 one-letter items in 4-row columns give 3 columns. Shrinking the desktop to one pixel less
	// than the menu's width makes it scrollable by the smallest possible amount.
	desktop->ysize = 100;   // 4 rows a column
	std::string items;
	for (int i = 0; i < 12; i++) items += std::string(1, (char)('a' + i)) + "\n";
	window* p = open(items);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(data(p)->columns, 3);
	int16_t old_xsize = desktop->xsize;
	desktop->xsize = (int16_t)(p->xsize - 1);   // one pixel too narrow for the menu
	popup_data* d = data(p);
	redraw();
	EXPECT_TRUE(d->scrollable);
	d->hover = 0;
	key(143);
	key(143);
	EXPECT_EQ(d->hover, 8);
	// end is the last column's right edge in menu coordinates: margin 2, every column width, and a
	// 1-pixel gap before each column after the first.
	int64_t end = 2;
	for (int c = 0; c < d->columns; c++) end += d->column_xsize[c] + (c ? 1 : 0);
	EXPECT_LE(end + d->offset, desktop->xsize);
	key(27);
	desktop->xsize = old_xsize;
}

TEST_F(PopupTest, RowsAreStripedHighlightedAndTheHoverBarCoversTheColumn)
{
	// These colours make each blend with the 0x101010 background easy to trace. Highlight: 0x10 ×
	// 166/256 + 0x80 × 90/256 ≈ 0x37. Stripe: 0x10 × 15/16 + 0xF0/16 = 0x1E. Frame: 0x10 × 7/8 +
	// 0xF0/8 = 0x2C.
	wm.color1 = 0x000000;
	wm.color2 = 0x808080;
	wm.color3 = 0xF0F0F0;
	window* p = popup_menu_open("", "A@\nB\nC", 100, 100, 0x101010, -1, &wm);
	ASSERT_NE(p, nullptr);
	popup_data* d = data(p);
	redraw();
	int right = p->screen_x + 2 + d->column_xsize[0] - 1;   // the column's last pixel: no text there
	auto row_y = [&](int r) { return p->screen_y + 2 + r * 20 + 1; };
	EXPECT_EQ(pixel(right, row_y(0)), 0x373737u);   // highlighted: 90/256 of c_2
	EXPECT_EQ(pixel(right, row_y(1)), 0x1E1E1Eu);   // every second row: 1/16 of c_3
	EXPECT_EQ(pixel(right, row_y(2)), 0x101010u);
	EXPECT_EQ(pixel(right + 1, row_y(0)), 0x101010u);   // the margin
	EXPECT_EQ(pixel(p->screen_x, p->screen_y), 0x2C2C2Cu);   // frame: 1/8 of c_3
	EXPECT_EQ(pixel(p->screen_x + p->xsize - 1, p->screen_y + p->ysize - 1), 0x2C2C2Cu);
	// Three moves take the hover from -1 to row 2. Its bar, (0 + 7 × 0x80) / 8 = 0x70, spans from
	// the column's first pixel to its last and down to row_y + 18, while row 0 keeps its
	// highlight.
	key(141);
	key(141);
	key(141);
	EXPECT_EQ(pixel(right, row_y(2)), 0x707070u);   // the hover bar: (c_1 + 7 c_2) / 8
	EXPECT_EQ(pixel(p->screen_x + 2, row_y(2) + 18), 0x707070u);
	EXPECT_EQ(pixel(right, row_y(0)), 0x373737u);
	key(27);
}

TEST_F(PopupTest, SetItemMarksOnlyPopups)
{
	// Opened with item 2 preselected, which sets marked, and popup_set_item moves it. Calls with
	// null, or with a window that is not a popup, must leave things alone.
	window* p = open("a\nb\nc", 10, 10, "", 2);
	EXPECT_EQ(data(p)->marked, 2);
	popup_set_item(p, 0);
	EXPECT_EQ(data(p)->marked, 0);
	popup_set_item(nullptr, 1);
	popup_set_item(desktop, 1);
	key(32);   // Space with no hover reports -1
	EXPECT_EQ(log.results, std::vector<int>({ -1 }));
}

TEST_F(PopupTest, ModalMenuReturnsTheChoice)
{
	// Event hook that drives the modal loop. On each frame while a popup has the focus, it sends
	// key 141 to move the hover down until it reaches item 1, then key 13 to choose it.
	struct keys
	{
		static void hook(const wm_event* evt, window_manager* wm)
		{
			// Once the menu has the focus, choose its second item.
			if (evt->type != EVT_FRAME || !wm->focus_window || wm->focus_window->handler != popup_handler) return;
			if (((popup_data*)wm->focus_window->data)->hover == 1) {
				send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 13, 0, 1024, wm);
				return;
			}
			send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 141, 0, 1024, wm);
		}
	};
	wm.event_hook = keys::hook;
	// popup_menu runs until the choice is made and returns it, 1, with the menu already closed.
	EXPECT_EQ(popup_menu("Modal", "a\nb\nc", 10, 10, 0, &wm), 1);
	EXPECT_EQ(open_popup(), nullptr);
}
}

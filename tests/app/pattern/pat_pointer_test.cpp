// The pattern grid's pointer input on the window-less device: the cell mapper,
// selecting, drawing with each draw tool, the undo level of a drawing, sheet
// scrolling, pinching, the wheel, the menu button and the overlay buttons.
#include "support/pat_harness.h"
#include "app/pattern/col_selector.h"
#include "app/pattern/draw_tbar.h"
#include "app/pattern/pat_pointer.h"
#include "app/strings.h"
#include "base/undo.h"
#include "wm/widgets/popup.h"

namespace {

struct pat_pointer_test : pat_harness
{
	int L = 0, w = 1, h = 1, R = 1;

	void SetUp() override
	{
		pat_harness::SetUp();
		pat = kalder_new_pattern(64, 4, 0, 0, 2, e);
		ASSERT_GE(pat, 0);
		kalder_sort_patterns(e);
		set_cursor(0, 0, 20);
		redraw();
		L = g->linenum_xsize;
		w = g->char_xsize;
		h = g->line_ysize;
		R = g->win->ysize / h;
		ASSERT_EQ(g->track_xsize, 15 * w);
		ASSERT_GT(L, 0);
		ASSERT_GE(R, 2 * 16);   // lines 4..36 are visible around cursor line 20
	}
	// Screen position of a grid pixel / of the middle of a line, cursor on line 20.
	int sx(int x) const { return g->win->screen_x + x; }
	int sy_line(int line) const { return g->win->screen_y + (line - 20 + R / 2) * h + h / 2; }
	int left(int track) const { return L + track * 15 * w; }
	// A left drag through the grid pixels (x, line) pairs, cursor on line 20 first.
	void drag(std::vector<std::pair<int, int>> points, int key = MOUSE_BUTTON_LEFT)
	{
		set_cursor(0, 0, 20);
		pump();
		press(sx(points[0].first), sy_line(points[0].second), key);
		dispatch_all();
		for (size_t i = 1; i < points.size(); i++) {
			move(sx(points[i].first), sy_line(points[i].second), key);
			dispatch_all();
		}
		release(sx(points.back().first), sy_line(points.back().second), key);
		pump();
	}
	void tool(int mode)
	{
		draw_tbar_open(main);
		draw_tbar_data* t = draw_tbar_of(main);
		ASSERT_NE(t, nullptr);
		if (t->mode >= 0) draw_tbar_select_mode(t, t->mode, &wm);
		if (mode >= 0) draw_tbar_select_mode(t, mode, &wm);
		ASSERT_EQ(d->draw_mode, mode);
	}
	int cursor_line() const { return cursor().line; }
	const undo_action& action(int from_end) const
	{
		return e->undo.ring[(e->undo.first + e->undo.done - 1 - from_end) % e->undo.capacity];
	}
};

TEST_F(pat_pointer_test, CellMapper)
{
	struct row
	{
		int x, track, character;
	} rows[] = {
		{ L + 29 * w + 1, 2, 0 },   // the gap character goes to the next track
		{ L - 1, -1, 0 },
		{ L + 70 * w, 3, 13 },      // beyond the last track: its last character
		{ L + 15 * w + 3 * w, 1, 3 },
	};
	for (const row& r : rows) {
		int t, c, l;
		pat_pointer_cell(g, r.x, 0, 0, 20, R, 4, 64, &t, &c, &l);
		EXPECT_EQ(t, r.track) << r.x;
		EXPECT_EQ(c, r.character) << r.x;
		EXPECT_EQ(l, std::max(0, 20 - R / 2));
	}
	// the pixel setter uses the same mapping; the line numbers give the first track
	set_cursor_position(main, pat, L + 29 * w + 1, (R / 2 + 5) * h);
	EXPECT_EQ(cursor(), (pat_cursor { 2, 0, 25 }));
	set_cursor_position(main, pat, 0, (R / 2) * h);
	EXPECT_EQ(cursor(), (pat_cursor { 0, 0, 25 }));
}

TEST_F(pat_pointer_test, Selection)
{
	int x = left(1) + w;
	drag({ { x, 10 }, { x, 9 }, { x, 7 } });
	EXPECT_EQ(selection(), (std::vector<int> { 1, 7, 1, 10 }));
	drag({ { x, 10 }, { left(2), 11 }, { x, 12 } });
	EXPECT_EQ(selection(), (std::vector<int> { 1, 10, 1, 13 }));
	// a click: no selection, the cursor on the cell
	drag({ { left(3) + 2 * w, 15 } });
	EXPECT_EQ(g->sel_line1, g->sel_line2);
	EXPECT_EQ(cursor(), (pat_cursor { 3, 2, 15 }));
	// the selection-begin flag freezes the selection
	g->sel_track1 = 0;
	g->sel_track2 = 1;
	g->sel_line1 = 3;
	g->sel_line2 = 5;
	g->sel_begin = 1;
	drag({ { x, 10 }, { x, 14 } });
	EXPECT_EQ(selection(), (std::vector<int> { 0, 3, 1, 5 }));
	g->sel_begin = 0;
}

TEST_F(pat_pointer_test, DrawTools)
{
	const pat_cell base = { 37, 0x41, 3, 0x0102, 0x1234 };
	const int gap = left(3) + 14 * w + 1;
	struct row
	{
		int mode;
		int x;
		pat_cell want;
	} rows[] = {
		{ 1, left(3) + w, { 128, 0x41, 0, 0x0102, 0x1234 } },
		{ 2, left(3) + 7 * w, { 37, 65, 3, 0x0102, 0x1234 } },
		{ 2, left(3), { 37, 1, 3, 0x0102, 0x1234 } },
		{ 2, gap, { 37, 129, 3, 0x0102, 0x1234 } },
		{ 3, left(3) + 7 * w, { 37, 0x41, 3, 0x0102, 0x4000 } },
		{ 4, left(3) + w, { 0, 0, 0, 0x0102, 0x1234 } },
		{ 5, left(3) + w, { 0, 0, 0, 0, 0 } },
	};
	set_edit_state(main, 1);
	for (const row& r : rows) {
		set_cell(3, 20, base);
		tool(r.mode);
		drag({ { r.x, 20 } });
		EXPECT_EQ(cell(3, 20), r.want) << "mode " << r.mode << " x " << r.x - left(3);
	}
	// erase over the line numbers: every track of the line
	tool(4);
	for (int t = 0; t < 4; t++) set_cell(t, 20, base);
	drag({ { L / 2, 20 } });
	for (int t = 0; t < 4; t++) EXPECT_EQ(cell(t, 20), (pat_cell { 0, 0, 0, 0x0102, 0x1234 })) << t;
	// the note-off and level tools write nothing over the line numbers
	tool(1);
	set_cell(0, 20, base);
	drag({ { L / 2, 20 } });
	EXPECT_EQ(cell(0, 20), base);

	// play: no write, live events stopped at the release
	set_cell(3, 20, { 37, 0x41, probe + 1, 0, 0 });
	tool(6);
	size_t before = ring().size();
	set_cursor(0, 0, 20);
	pump();
	press(sx(left(3) + w), sy_line(20));
	dispatch_all();
	auto on = ring();
	ASSERT_GT(on.size(), before);
	EXPECT_EQ(on.back().flags & 1, 1u);
	release(sx(left(3) + w), sy_line(20));
	pump();
	auto off = ring();
	ASSERT_GT(off.size(), on.size());
	EXPECT_EQ(off.back().flags & 1, 0u);
	EXPECT_EQ(cell(3, 20), (pat_cell { 37, 0x41, probe + 1, 0, 0 }));

	// with edit mode off the note-off tool selects
	set_edit_state(main, 0);
	tool(1);
	set_cell(1, 20, base);
	drag({ { left(1) + w, 20 }, { left(1) + w, 22 } });
	EXPECT_EQ(cell(1, 20), base);
	EXPECT_EQ(selection(), (std::vector<int> { 1, 20, 1, 23 }));
}

TEST_F(pat_pointer_test, DrawingIsOneUndoLevelOfItsPattern)
{
	set_edit_state(main, 1);
	tool(1);
	uint64_t done = e->undo.done;
	int lv = levels();
	drag({ { left(0) + w, 20 }, { left(2) + w, 20 } });
	ASSERT_EQ(e->undo.done, done + 2);
	EXPECT_EQ(levels(), lv + 1);
	EXPECT_EQ(action(1).type, (uint32_t)KALDER_ACTION_EDIT_TRACK);
	EXPECT_EQ(action(1).par2, 0u);
	EXPECT_EQ(action(0).par2, 2u);
	EXPECT_EQ(cell(0, 20).note, 128);
	EXPECT_EQ(cell(2, 20).note, 128);
	EXPECT_EQ(cell(1, 20).note, 0);
	execute_undo(&e->undo);
	EXPECT_EQ(cell(0, 20), (pat_cell { 0, 0, 0, 0, 0 }));
	EXPECT_EQ(cell(2, 20), (pat_cell { 0, 0, 0, 0, 0 }));
	execute_redo(&e->undo);
	EXPECT_EQ(cell(0, 20).note, 128);
	EXPECT_EQ(cell(2, 20).note, 128);

	// another pattern made current before the release: the backups keep theirs
	int drawn = pat;
	int other = kalder_new_pattern(64, 4, 0, 100, 3, e);
	ASSERT_GE(other, 0);
	set_cursor(0, 0, 20);
	pump();
	press(sx(left(1) + w), sy_line(30));
	dispatch_all();
	set_cursor_position2(main, other, 0, 0, 0);
	release(sx(left(1) + w), sy_line(30));
	pump();
	EXPECT_EQ(action(0).type, (uint32_t)KALDER_ACTION_EDIT_TRACK);
	EXPECT_EQ(action(0).par0 & 0xFFFFFF, (uint32_t)drawn);
	EXPECT_EQ(action(0).par2, 1u);
	EXPECT_EQ(kalder_get_pattern_cell(drawn, 1, 30, e)->note, 128);
	EXPECT_EQ(kalder_get_pattern_cell(other, 1, 30, e)->note, 0);
}

TEST_F(pat_pointer_test, SheetScrollingPinchWheel)
{
	const int dist = 2 * h + h / 2 + 1;
	const int x = sx(left(1) + w), y = sy_line(20);
	auto sheet = [&](int start, int dy, int key) {
		set_cursor(1, 0, start);
		pump();
		press(x, y, key);
		move(x, y + dy, key);
		dispatch_all();
		int line = cursor_line();
		release(x, y + dy, key);
		pump();
		return line;
	};
	g->pointer_mode = 1;
	EXPECT_EQ(sheet(10, -dist, MOUSE_BUTTON_LEFT), 13);
	EXPECT_EQ(sheet(10, dist, MOUSE_BUTTON_LEFT), 7);
	EXPECT_EQ(sheet(1, dist, MOUSE_BUTTON_LEFT), 62);
	EXPECT_EQ(cursor_line(), 62);   // the release leaves the cursor there
	g->pointer_mode = 0;
	EXPECT_EQ(sheet(10, -dist, MOUSE_BUTTON_MIDDLE), 13);
	EXPECT_EQ(cursor_line(), 13);
	EXPECT_EQ(g->pointer_mode, 0);
	EXPECT_EQ(g->pointer_pressed, 0);
	// horizontal: the sheet moves one track left under the finger
	set_cursor(1, 0, 10);
	pump();
	g->pointer_mode = 1;
	press(x, y);
	move(x - 15 * w, y);
	release(x - 15 * w, y);
	pump();
	EXPECT_EQ(cursor().track, 2);
	g->pointer_mode = 0;

	// pinch: never below 100 %
	g->scale = 256;
	const int ty = g->win->screen_y + 100;
	press(sx(100), ty);
	dispatch_all();
	auto touch = [&](int type, int tx) {
		ASSERT_EQ(send_event_full(g->win, type, 0, sx(tx), ty, 0, 1, 1024, &wm), 0);
		dispatch_all();
	};
	touch(EVT_TOUCH_DOWN, 200);
	EXPECT_EQ(g->scale, 256);
	touch(EVT_TOUCH_MOVE, 300);
	EXPECT_EQ(g->scale, 512);
	touch(EVT_TOUCH_MOVE, 150);
	EXPECT_EQ(g->scale, 256);
	touch(EVT_TOUCH_UP, 150);
	release(sx(100), ty);
	pump();
	EXPECT_EQ(g->pinch, 0);

	// wheel up on line 0 wraps to the last line
	set_cursor(0, 0, 0);
	pump();
	press(x, y, MOUSE_BUTTON_SCROLLUP);
	release(x, y, MOUSE_BUTTON_SCROLLUP);
	pump();
	EXPECT_EQ(cursor_line(), 63);

	// without a current pattern the pointer changes nothing
	e->cur_pattern = -1;
	g->sel_line1 = g->sel_line2 = 0;
	press(x, y);
	move(x, y + 3 * h);
	release(x, y + 3 * h);
	pump();
	EXPECT_EQ(g->sel_line2, 0);
	EXPECT_EQ(g->pointer_pressed, 0);
}

struct popup_seen
{
	std::string name;
	int x = 0, y = 0;
	window* desktop = nullptr;
};

void close_popup(void* user_data, wm_timer* t, window_manager* wm)
{
	popup_seen* s = (popup_seen*)user_data;
	window* p = nullptr;
	for (int i = s->desktop->children_count - 1; i >= 0 && !p; i--)
		if (s->desktop->children[i]->handler == popup_handler) p = s->desktop->children[i];
	if (!p) return;
	remove_timer(t->id, wm);
	s->name = p->name ? p->name : "";
	s->x = p->screen_x;
	s->y = p->screen_y;
	wm_event k = {};
	k.type = EVT_KEY_DOWN;
	k.key = 27;
	k.window = p;
	push_event(&k, wm);
}

TEST_F(pat_pointer_test, MenuButtonAndOverlays)
{
	popup_seen seen;
	seen.desktop = desktop;
	ASSERT_GE(add_timer(close_popup, &seen, 10, &wm), 0);
	int x = sx(left(1)), y = sy_line(25);
	press(x, y, MOUSE_BUTTON_RIGHT);
	dispatch_all();
	release(x, y, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(seen.name, app_get_string(235));
	EXPECT_NEAR(seen.x, x, 1);   // the long menu is moved up to fit the screen
	EXPECT_LE(seen.y, y);

	// the overlay buttons hide while held; hidden-marked ones stay hidden after
	set_edit_state(main, 1);
	pump();
	ASSERT_NE(ped->note_off_button, nullptr);
	ASSERT_TRUE(ped->note_off_button->visible);
	press(x, y);
	dispatch_all();
	EXPECT_FALSE(ped->note_off_button->visible);
	release(x, y);
	pump();
	EXPECT_TRUE(ped->note_off_button->visible);
	set_edit_state(main, 0);
	press(x, y);
	release(x, y);
	pump();
	EXPECT_FALSE(ped->note_off_button->visible);
}

}

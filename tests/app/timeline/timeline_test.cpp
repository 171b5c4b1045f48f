// The timeline surface in the main window (window-less, S 20): the editor is
// taken out of the layout at 400 x 200, orientation 0, centre (0, 0), z 128,
// grids 4/4 (G 16), snap on, with one pattern in slot 0 at x 36, y 16, 32
// lines high 32.
#include "timeline_fixture.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "app/timeline/timeline.h"
#include "app/pattern/pat_props.h"
#include "app/project/project_files.h"
#include "base/ofs.h"
#include "base/undo.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "wm/draw.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"
#include <cstring>
#include <tuple>
#include <vector>

namespace {

// Each test starts with the timeline shown along with its scroll bars and selection button. Every
// existing pattern is removed and one pattern is added in slot 0 at (36, 16) and made current, so
// box positions and undo counts are known exactly.
struct timeline_test : timeline_fixture
{
	void SetUp() override
	{
		timeline_fixture::SetUp();
		// The wrapper stops SetUp at once if open_timeline hits a fatal assertion, so the pattern
		// steps below never run on an editor that failed to open.
		ASSERT_NO_FATAL_FAILURE(open_timeline(
			{ { "show_timeline", "1" }, { "show_sbars_t", "1" }, { "show_sel_btn_t", "1" }, { "hdiv2_y", "300" } }));
		// Every occupied slot is emptied so the next add_pattern gets slot 0; the assertion checks
		// that it did.
		for (int s = 0; s < e->pats_num; s++)
			if (e->pats[s]) kalder_remove_pattern(s, e);
		ASSERT_EQ(add_pattern(0, 36, 16), 0);
		e->cur_pattern = 0;
	}
	// Presses the left button and moves without releasing, so a test can move again or check state
	// mid-gesture before it sends the release itself.
	void drag(int x0, int y0, int x1, int y1, uint32_t flags = 0)
	{
		ev(EVT_MOUSE_DOWN, x0, y0, MOUSE_BUTTON_LEFT, flags);
		ev(EVT_MOUSE_MOVE, x1, y1, MOUSE_BUTTON_LEFT, flags);
	}
	// Clears the selected flag on every slot, so each hit-test case starts with nothing selected.
	void clear_all()
	{
		for (int s = 0; s < e->pats_num; s++) e->pats_info[s].flags &= ~KALDER_PATTERN_INFO_FLAG_SELECTED;
	}
	std::pair<int, int> pos(int s) const { return { e->pats_info[s].x, e->pats_info[s].y }; }
	bool selected(int s) const { return e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_SELECTED; }
	// The undo ring's most recent done action sits at (first + done - 1) mod capacity; for
	// example, first 5, done 3, capacity 8 gives index 7. Returns null when nothing has been done.
	const undo_action* last_action() const
	{
		const undo_manager& u = e->undo;
		if (!u.done) return nullptr;
		return &u.ring[(u.first + u.done - 1) % u.capacity];
	}
	// Offsets by the editor's screen position, so pixel reads use the same window coordinates that
	// the tests give to ev.
	uint32_t at(int x, int y) const { return pixel(ed->screen_x + x, ed->screen_y + y); }
	// Reads at most 16 bytes. An open result of 0 or less gives an empty vector, and otherwise the
	// vector shrinks to the count actually read, so a short file compares by its real length.
	std::vector<uint8_t> view_file() const
	{
		std::vector<uint8_t> b(16);
		int f = ofs_open(TIMELINE_VIEW_FILE, "rb");
		if (f <= 0) return {};
		b.resize(ofs_read(b.data(), 1, b.size(), f));
		ofs_close(f);
		return b;
	}
	// ASSERT_GT in a void function returns early on failure, so nothing is written or closed with
	// a bad handle.
	void write_view(std::vector<uint8_t> b) const
	{
		int f = ofs_open(TIMELINE_VIEW_FILE, "wb");
		ASSERT_GT(f, 0);
		ofs_write(b.data(), 1, b.size(), f);
		ofs_close(f);
	}
	// Compares only the low three bytes, channel by channel, with a tolerance of 2; for example
	// 0x102030 and 0x112131 are near. The top byte is ignored.
	static bool near(uint32_t a, uint32_t b)
	{
		for (int sh = 0; sh < 24; sh += 8)
			if (std::abs((int)((a >> sh) & 0xFF) - (int)((b >> sh) & 0xFF)) > 2) return false;
		return true;
	}
};

// Each row gives an editor size with its expected initial zoom and margin, for example size 20
// gives zoom 80 and margin 2.
TEST(timeline_math, InitialZoomMarginAndSnap)
{
	struct { int s, zoom, margin; } zooms[] = { { 20, 80, 2 }, { 32, 152, 3 }, { 40, 160, 4 }, { 64, 248, 7 } };
	for (auto c : zooms) {
		int32_t z = 0, m = 0;
		timeline_initial_zoom(c.s, &z, &m);
		EXPECT_EQ(z, c.zoom) << c.s;
		EXPECT_EQ(m, c.margin) << c.s;
	}
	// Halfway values round upward. 34 lies between 32 and 36 and gives 36, -2 gives 0, and -6
	// gives -4, while 33 gives 32 and -3 gives -4. A unit of 0 leaves the value as it is.
	struct { int64_t m; int u, want; } snaps[] = { { 34, 4, 36 }, { 33, 4, 32 }, { -2, 4, 0 }, { -3, 4, -4 },
		{ -6, 4, -4 }, { 5, 0, 5 } };
	for (auto c : snaps) EXPECT_EQ(timeline_snap(c.m, c.u), c.want) << c.m << " " << c.u;
	// 64-bit products: a huge zoom on a pattern 2^20 lines away stays exact.
	EXPECT_EQ(timeline_to_pixel(1 << 20, 0, 1 << 20, 400), 200 + ((int64_t)1 << 33));
}

TEST(timeline_math, TimeText)
{
	char s[64];
	timeline_time_text(s, sizeof(s), 5512500, 44100, 65000, 37, false, true, "line");
	EXPECT_STREQ(s, "002:05 001:05 (line 37)");
	timeline_time_text(s, sizeof(s), 5512500, 44100, 65000, 38, true, true, "line");
	EXPECT_STREQ(s, "002:05 001:05 (line 26)");
	// With the last flag clear, the parenthesised line part is dropped.
	timeline_time_text(s, sizeof(s), 5512500, 44100, 65000, 37, false, false, "line");
	EXPECT_STREQ(s, "002:05 001:05");
}

TEST_F(timeline_test, CursorAndBoxMapping)
{
	wm_event plain {}, shift {};
	shift.flags = EVT_FLAG_SHIFT;
	timeline_set_cursor(250, 130, t, &plain);
	EXPECT_EQ(std::make_pair(t->cursor_line, t->cursor_track), std::make_pair(52, 32));
	timeline_set_cursor(250, 130, t, &shift);
	EXPECT_EQ(std::make_pair(t->cursor_line, t->cursor_track), std::make_pair(50, 30));
	// The hit test and the drawing share the mapping: the box spans x 236..267, y 116..147.
	struct { int x, y; bool hit; } o0[] = { { 236, 116, true }, { 267, 147, true }, { 235, 130, false },
		{ 268, 130, false }, { 250, 115, false }, { 250, 148, false } };
	for (auto c : o0) {
		clear_all();
		// A press and release with no move selects by clicking, so the selection shows whether the
		// point hit the box.
		ev(EVT_MOUSE_DOWN, c.x, c.y);
		ev(EVT_MOUSE_UP, c.x, c.y);
		EXPECT_EQ(selected(0), c.hit) << c.x << "," << c.y;
	}
	// Orientation 1 swaps the axes. Tracks run across and lines run down, so the box becomes x
	// 200+16..247 and y 200-100+36=136..167.
	t->orientation = 1;
	struct { int x, y; bool hit; } o1[] = { { 216, 136, true }, { 247, 167, true }, { 215, 150, false },
		{ 248, 150, false }, { 230, 168, false } };
	for (auto c : o1) {
		clear_all();
		ev(EVT_MOUSE_DOWN, c.x, c.y);
		ev(EVT_MOUSE_UP, c.x, c.y);
		EXPECT_EQ(selected(0), c.hit) << "vertical " << c.x << "," << c.y;
	}
}

TEST_F(timeline_test, DoubleClicks)
{
	auto props_shown = [&] {
		pat_props_data* p = (pat_props_data*)get_pat_props_data(main);
		return p && p->win && is_window_visible(p->win);
	};
	ev(EVT_MOUSE_DOWN, 300, 60, MOUSE_BUTTON_LEFT, EVT_FLAG_DOUBLE_CLICK);   // empty space, clicked last
	ev(EVT_MOUSE_UP, 300, 60);
	// a new pattern centred on the snapped cursor (100, -40)
	const undo_action* made = last_action();
	ASSERT_NE(made, nullptr);
	ASSERT_EQ(made->type, KALDER_ACTION_NEW_PATTERN);
	// The recorded corner is (100 - 16, -40 - 16), which puts the new box's centre on the cursor.
	EXPECT_EQ(std::make_pair(((const int32_t*)made->data)[0], ((const int32_t*)made->data)[1]), std::make_pair(84, -56));
	uint64_t done = e->undo.done;
	// The first double click on the pattern only makes it the last one clicked, so the properties
	// window stays hidden until the second.
	ev(EVT_MOUSE_DOWN, 250, 120, MOUSE_BUTTON_LEFT, EVT_FLAG_DOUBLE_CLICK);   // the pattern: not clicked last
	ev(EVT_MOUSE_UP, 250, 120);
	EXPECT_FALSE(props_shown());
	ev(EVT_MOUSE_DOWN, 250, 120, MOUSE_BUTTON_LEFT, EVT_FLAG_DOUBLE_CLICK);
	ev(EVT_MOUSE_UP, 250, 120);
	EXPECT_TRUE(props_shown());
	// Opening the properties window adds no undo action.
	EXPECT_EQ(e->undo.done, done);
}

TEST_F(timeline_test, DragSnapsMovesAndRecords)
{
	// Each row gives a mouse offset, modifiers and the expected position. +10 puts x at 46, a tie
	// that snaps to 48, and y 17 snaps back to 16. Shift keeps 46 and 17 unsnapped. -38 gives -2,
	// which rounds to 0, and -39 gives -3, which rounds to -4.
	struct { int dx, dy; uint32_t flags; int x, y; } cases[] = { { 10, 1, 0, 48, 16 }, { 10, 1, EVT_FLAG_SHIFT, 46, 17 },
		{ -38, 0, 0, 0, 16 }, { -39, 0, 0, -4, 16 } };
	for (auto c : cases) {
		drag(240, 120, 240 + c.dx, 120 + c.dy, c.flags);
		EXPECT_EQ(pos(0), std::make_pair(c.x, c.y)) << c.dx << " " << c.flags;
		// Moving back to the press point restores the start position, so the release below records
		// no action.
		ev(EVT_MOUSE_MOVE, 240, 120);   // back to the start
		EXPECT_EQ(pos(0), std::make_pair(36, 16));
		ev(EVT_MOUSE_UP, 240, 120);
	}
	EXPECT_EQ(e->undo.done, 0u) << "a drag that returns records nothing";

	drag(240, 120, 250, 121);
	ev(EVT_MOUSE_UP, 250, 121);
	const undo_action* a = last_action();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->type, KALDER_ACTION_MOVE_PATTERNS);
	EXPECT_EQ(a->par2, 1);
	ASSERT_NE(a->data, nullptr);
	// 12 bytes hold one triple of slot, old x and old y for the single moved pattern, which par2
	// counts.
	EXPECT_EQ(omem_get_size(a->data), 12u);
	const int32_t* p = (const int32_t*)a->data;
	EXPECT_EQ(std::vector<int32_t>(p, p + 3), (std::vector<int32_t> { 0, 36, 16 }));
	EXPECT_EQ(pos(0), std::make_pair(48, 16));
	execute_undo(&e->undo);
	EXPECT_EQ(pos(0), std::make_pair(36, 16));

	// Set playing so the drag below is refused.
	e->playing = 1;   // no move while the song plays
	drag(240, 120, 290, 160);
	EXPECT_EQ(pos(0), std::make_pair(36, 16));
	ev(EVT_MOUSE_UP, 290, 160);
	e->playing = 0;
}

TEST_F(timeline_test, SelectionGrownDuringDragUndoesToPressPositions)
{
	ASSERT_EQ(add_pattern(1, 100, 64), 1);
	ASSERT_EQ(add_pattern(2, 200, 96), 2);
	drag(240, 120, 260, 120);
	// Only the selected pattern 0 moves, 20 lines to the right.
	EXPECT_EQ(pos(0), std::make_pair(56, 16));
	// a select-all key during the drag
	for (int s = 0; s < e->pats_num; s++) e->pats_info[s].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	ev(EVT_MOUSE_MOVE, 280, 120);
	// Pattern 1 joined the selection mid-drag, yet it moves the full 40 lines from its press
	// position, not 20 from where it joined.
	EXPECT_EQ(pos(1), std::make_pair(140, 64));
	ev(EVT_MOUSE_UP, 280, 120);
	const undo_action* a = last_action();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->par2, 3);
	// Three triples of 12 bytes, one per moved pattern, each holding the position from the press.
	EXPECT_EQ(omem_get_size(a->data), 36u);
	execute_undo(&e->undo);
	EXPECT_EQ(pos(0), std::make_pair(36, 16));
	EXPECT_EQ(pos(1), std::make_pair(100, 64));
	EXPECT_EQ(pos(2), std::make_pair(200, 96));
	execute_redo(&e->undo);
	EXPECT_EQ(pos(2), std::make_pair(240, 96));
}

TEST_F(timeline_test, RubberBandNeedsFarEdgesInside)
{
	// Releasing at (269, 149) selects the box that ends at 267, 147, while (268, 148) does not.
	drag(230, 110, 269, 149);
	ev(EVT_MOUSE_UP, 269, 149);
	EXPECT_TRUE(selected(0));
	// The press on empty space clears the selection before the band is drawn.
	drag(230, 110, 268, 148);
	ev(EVT_MOUSE_UP, 268, 148);
	EXPECT_FALSE(selected(0)) << "the press on empty space cleared it and the band missed";
	// Ctrl keeps the earlier selection
	ASSERT_EQ(add_pattern(1, -100, 16), 1);
	e->pats_info[1].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	// With Ctrl held, the press keeps pattern 1 selected and the band adds pattern 0.
	drag(230, 110, 269, 149, EVT_FLAG_CTRL);
	ev(EVT_MOUSE_UP, 269, 149, MOUSE_BUTTON_LEFT, EVT_FLAG_CTRL);
	EXPECT_TRUE(selected(0));
	EXPECT_TRUE(selected(1));
}

TEST_F(timeline_test, RulerResizePositionAndViewFile)
{
	// The press is in the 20-pixel ruler. Moving to y 0 leaves the size at 20, so a smaller value
	// is not taken.
	drag(5, 10, 5, 0);
	EXPECT_EQ(t->ruler_size, 20);
	// At y 70 the size becomes 80, keeping the press's 10-pixel distance from the edge.
	ev(EVT_MOUSE_MOVE, 5, 70);
	EXPECT_EQ(t->ruler_size, 80);
	ev(EVT_MOUSE_UP, 5, 70);
	EXPECT_EQ(pos(0), std::make_pair(36, 16));

	drag(250, 10, 250, 10, EVT_FLAG_SHIFT);
	EXPECT_EQ(t->ruler_pos, 50);
	ev(EVT_MOUSE_UP, 250, 10);
	ev(EVT_MOUSE_DOWN, 250, 10);
	EXPECT_EQ(t->ruler_pos, 52);
	ev(EVT_MOUSE_UP, 250, 10);
	EXPECT_EQ(e->line, 52);

	close_main();
	// The view file is written when the window closes. Byte 0 is snap on, and bytes 1-2 are
	// little-endian 1024, which fits ruler 80 × 256 / 20.
	EXPECT_EQ(view_file(), (std::vector<uint8_t> { 1, 0, 4, 0, 0, 0 }));
}

TEST_F(timeline_test, SupertrackColumnToggles)
{
	// With supertracks on, presses in the left column toggle mutes instead of starting a pattern
	// gesture.
	e->flags |= KALDER_ENGINE_FLAG_SUPERTRACKS;
	uint64_t before = e->undo.done;
	ev(EVT_MOUSE_DOWN, 10, 100);
	const undo_action* a = last_action();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->type, KALDER_ACTION_SUPERTRACK_MUTE);
	EXPECT_EQ(a->par0, 0);
	EXPECT_EQ(e->undo.done, before + 1);
	int level = a->level;
	// Track 40 falls in supertrack 1, so the drag toggles it as a new undo level.
	ev(EVT_MOUSE_MOVE, 10, 140);
	a = last_action();
	EXPECT_EQ(a->par0, 1);
	EXPECT_NE(a->level, level) << "each toggle is its own level";
	// Track 50 is still in supertrack 1, so no new toggle is recorded.
	ev(EVT_MOUSE_MOVE, 10, 150);
	EXPECT_EQ(e->undo.done, before + 2);
	ev(EVT_MOUSE_UP, 10, 150);
	// Track -1 lies outside the column's range, so the press starts no gesture and records
	// nothing.
	ev(EVT_MOUSE_DOWN, 10, 99);   // track -1: the pattern area
	EXPECT_EQ(e->undo.done, before + 2);
	EXPECT_EQ(t->gesture, 0u);
	ev(EVT_MOUSE_UP, 10, 99);
}

TEST_F(timeline_test, PinchAndZoomFloors)
{
	// The mouse at x 100 and touch 1 at x 300 are 200 pixels apart. Spreading to 400 doubles the
	// zoom from 128 to 256.
	ev(EVT_MOUSE_DOWN, 100, 150);
	ev(EVT_TOUCH_DOWN, 300, 150, 0, 0, 1);
	ev(EVT_TOUCH_MOVE, 500, 150, 0, 0, 1);
	EXPECT_EQ(t->zoom, 256);
	EXPECT_EQ(std::make_pair(t->centre_x, t->centre_y), std::make_pair(-50, 25));
	// A 10-pixel spread would scale to 6.4, but the zoom stops at 16.
	ev(EVT_TOUCH_MOVE, 110, 150, 0, 0, 1);
	EXPECT_EQ(t->zoom, 16);
	ev(EVT_TOUCH_UP, 110, 150, 0, 0, 1);
	ev(EVT_MOUSE_UP, 100, 150);
	EXPECT_EQ(t->pinching, 0);

	// Each scroll-down step takes 16 off, down to 16, where it stays. Starting from 24, it goes
	// straight to 16.
	struct { int from; std::vector<int> wheel; } wheels[] = { { 80, { 64, 48, 32, 16, 16 } }, { 24, { 16 } } };
	for (auto& w : wheels) {
		t->zoom = w.from;
		for (int z : w.wheel) {
			ev(EVT_MOUSE_DOWN, 200, 100, MOUSE_BUTTON_SCROLLDOWN);
			EXPECT_EQ(t->zoom, z) << w.from;
		}
	}
	timeline_data* c = (timeline_data*)d->timeline_data;
	// "+" and "-" keep the cursor where it is on the screen.
	t->zoom = 64;
	t->centre_x = 0;
	t->centre_y = 0;
	timeline_set_cursor(t->win->xsize / 2 + 120, t->win->ysize / 2 + 40, t, nullptr);
	auto cursor_x = [&] { return timeline_to_pixel(t->cursor_line, t->centre_x, t->zoom, t->win->xsize); };
	const int64_t x0 = cursor_x();
	// Zooming in goes from 64 to 96 while the cursor's screen x stays within 2 pixels.
	timeline_zoom_in_handler(c, nullptr, &wm);
	EXPECT_EQ(t->zoom, 96);
	EXPECT_NEAR((double)cursor_x(), (double)x0, 2.0);
	timeline_zoom_out_handler(c, nullptr, &wm);
	EXPECT_NEAR((double)cursor_x(), (double)x0, 2.0);
	// Zooming out from 56 lands on 32, and from 16 it stays at 16.
	t->zoom = 56;
	timeline_zoom_out_handler(c, nullptr, &wm);
	EXPECT_EQ(t->zoom, 32);
	t->zoom = 16;
	timeline_zoom_out_handler(c, nullptr, &wm);
	EXPECT_EQ(t->zoom, 16);
}

TEST_F(timeline_test, ViewFileReading)
{
	// Byte 0 is snap, bytes 1-2 are the scaled ruler size and byte 5 is orientation. 100 reads
	// back as the floor 20, and 40000 reads back as 2560.
	struct { std::vector<uint8_t> b; int snap, ruler, orientation; } cases[] = {
		{ { 0, 100, 0, 0, 0, 2 }, 0, 20, 0 },
		{ { 1, 0x40, 0x9C, 0, 0, 1 }, 1, 2560, 1 },   // 40000
		{ { 0, 0x40, 0x9C }, 0, 33, 1 },              // short: the snap only
	};
	for (auto& c : cases) {
		write_view(c.b);
		t->ruler_size = 33;
		t->orientation = 1;
		t->snap = 1;
		// Full six-byte files start from orientation 0, so the 1 in the second case must come from
		// the file. The short case keeps the preset 1 and 33.
		if (c.b.size() == 6) t->orientation = 0;
		timeline_read_view(t, 20);
		EXPECT_EQ(t->snap, c.snap);
		EXPECT_EQ(t->ruler_size, c.ruler);
		EXPECT_EQ((int)t->orientation, c.orientation);
	}
	t->ruler_size = 23;
	t->snap = 0;
	t->orientation = 0;
	timeline_write_view(t, 20);
	// Ruler 23 × 256 / 20 is 294.4, stored rounded as 295 = 0x127.
	EXPECT_EQ(view_file(), (std::vector<uint8_t> { 0, 0x27, 1, 0, 0, 0 }));   // 295
}

TEST_F(timeline_test, ScrollBarsAndFollow)
{
	timeline_data* c = (timeline_data*)d->timeline_data;
	ASSERT_NE(c->hscroll, nullptr);
	draw_window_now(ed, &wm);
	scrollbar_data* h = (scrollbar_data*)c->hscroll->data;
	scrollbar_data* v = (scrollbar_data*)c->vscroll->data;
	// The values depend on the drawing, so the window is drawn first.
	EXPECT_EQ(std::make_tuple(h->value, h->max, h->page, h->step), std::make_tuple(0, 68, 400, 16));
	EXPECT_EQ(std::make_tuple(v->value, v->max, v->page), std::make_tuple(0, 48, 200));
	t->centre_x = 100;
	draw_window_now(ed, &wm);
	EXPECT_EQ(h->value, 100);
	scrollbar_set_value(c->hscroll, 30);
	// The handler copies the scroll bar's value into the horizontal centre.
	timeline_hscroll_handler(c, c->hscroll, &wm);
	EXPECT_EQ(t->centre_x, 30);

	// following the play line while playing
	e->playing = 1;
	d->play_marker = 1;
	e->play_marker = 1;
	struct { int line, centre; } follow[] = { { 179, 0 }, { 180, 360 } };
	for (auto f : follow) {
		t->centre_x = 0;
		d->play_line = f.line;
		draw_window_now(ed, &wm);
		EXPECT_EQ(t->centre_x, f.centre) << f.line;
	}
	t->centre_x = 0;
	// Scrolling while following turns the play marker off in both places, so the draw below no
	// longer moves the centre.
	ev(EVT_MOUSE_DOWN, 200, 100, MOUSE_BUTTON_SCROLLUP);
	EXPECT_EQ(d->play_marker, 0);
	EXPECT_EQ(e->play_marker, 0);
	draw_window_now(ed, &wm);
	EXPECT_EQ(t->centre_x, 0);
	e->playing = 0;
	// stopped: a restored position centres once
	t->zoom = 128;
	e->line = 500;
	e->restored_pos = 1;
	draw_window_now(ed, &wm);
	EXPECT_EQ(t->centre_x, 500);
	EXPECT_EQ(e->restored_pos, 0);
}

TEST_F(timeline_test, Drawing)
{
	// Packs the red, green and blue bytes into 0xBBGGRR for comparison with screen pixels.
	uint32_t bg = e->pats[0]->bg_color[0] | e->pats[0]->bg_color[1] << 8 | e->pats[0]->bg_color[2] << 16;
	t->blink = 1;
	draw_window_now(ed, &wm);
	// (250, 116) is on the box's top edge, drawn in the pattern's background colour, or the
	// selection colour once selected.
	EXPECT_TRUE(near(at(250, 116), bg)) << std::hex << at(250, 116) << " " << bg;
	e->pats_info[0].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	draw_window_now(ed, &wm);
	EXPECT_TRUE(near(at(250, 116), wm.selection_color)) << std::hex << at(250, 116);

	// not alive: nothing drawn
	std::vector<uint32_t> before(wm.screen_buffer, wm.screen_buffer + SCREEN_X * SCREEN_Y);
	e->pats_info[0].flags &= ~KALDER_PATTERN_INFO_FLAG_SELECTED;
	// When the engine is not alive, the draw leaves every screen pixel untouched.
	e->alive = 0;
	draw_window_now(ed, &wm);
	EXPECT_TRUE(std::equal(before.begin(), before.end(), wm.screen_buffer));
	e->alive = 1;

	// the icon needs z/4 - 2 margins >= 12; its pixels are foreground-coloured
	uint32_t fg = e->pats[0]->fg_color[0] | e->pats[0]->fg_color[1] << 8 | e->pats[0]->fg_color[2] << 16;
	e->pats[0]->icon_num = kalder_get_free_icon_number(e);
	ASSERT_GE(e->pats[0]->icon_num, 0);
	kalder_draw_pattern_icon(0, e);
	ASSERT_NE(e->pat_icons, nullptr);
	auto icon_pixels = [&](int z) {
		t->zoom = z;
		t->centre_x = t->centre_y = 0;
		draw_window_now(ed, &wm);
		// The box corner follows the 1/128 zoom scale, for example 36 × 64 >> 7 = 18 gives x 218.
		int64_t x0 = 200 + ((36 * (int64_t)z) >> 7), y0 = 100 + ((16 * (int64_t)z) >> 7);
		int n = 0;
		for (int y = (int)y0 + t->margin; y < y0 + t->margin + 12; y++)
			for (int x = (int)x0 + t->margin; x < x0 + t->margin + 12; x++) n += at(x, y) == fg;
		return n;
	};
	// At zoom 64 the margin space is 64/4 - 2 = 14, so the icon shows; at 48 it is 10, so it does
	// not.
	EXPECT_GT(icon_pixels(64), 0);
	EXPECT_EQ(icon_pixels(48), 0);

	// supertrack column, supertrack 1 muted
	t->zoom = 128;
	e->flags |= KALDER_ENGINE_FLAG_SUPERTRACKS;
	// Value 2 sets bit 1, muting supertrack 1, whose column row includes y 134.
	e->supertrack_mute[0] = 2;
	draw_window_now(ed, &wm);
	EXPECT_EQ(at(1, 134), draw_blend(wm.selection_color, wm.button_color, 90));
}

// A 32-line box is as long as the full-size icon's space: a named pattern
// shows its name beside a smaller icon (or, in a small box, without one).
TEST_F(timeline_test, AShortPatternShowsItsName)
{
	e->pats[0]->icon_num = kalder_get_free_icon_number(e);
	ASSERT_GE(e->pats[0]->icon_num, 0);
	kalder_draw_pattern_icon(0, e);
	uint32_t fg = e->pats[0]->fg_color[0] | e->pats[0]->fg_color[1] << 8 | e->pats[0]->fg_color[2] << 16;
	for (int z : { 64, 128, 256 }) {
		SCOPED_TRACE(z);
		t->zoom = z;
		t->centre_x = t->centre_y = 0;
		t->blink = 1;
		// The box is 32 lines long, so len is 16, 32 and 64 at the three zooms.
		int x0 = 200 + ((36 * z) >> 7), y0 = 100 + ((16 * z) >> 7), len = (32 * z) >> 7;
		// The second half of the box, where the name goes.
		auto half = [&](const char* name) {
			kalder_set_pattern_name(0, name, e);
			draw_window_now(ed, &wm);
			std::vector<uint32_t> px;
			int fg_count = 0;
			for (int y = y0; y < y0 + len; y++)
				for (int x = x0 + len / 2; x < x0 + len; x++) {
					px.push_back(at(x, y));
					fg_count += at(x, y) == fg;
				}
			return std::make_pair(px, fg_count);
		};
		// The name must change the second half and put foreground pixels there.
		auto none = half(nullptr), named = half("Verse");
		EXPECT_NE(none.first, named.first);
		EXPECT_GT(named.second, 0);
		if (z == 256) {
			// the icon is still there, in the first half
			int n = 0;
			for (int y = y0 + t->margin; y < y0 + t->margin + 12; y++)
				for (int x = x0 + t->margin; x < x0 + t->margin + 12; x++) n += at(x, y) == fg;
			EXPECT_GT(n, 0);
		}
	}
}

TEST_F(timeline_test, ButtonRow)
{
	close_main();
	wm.zoom_buttons = 1;
	// Reopened 420 wide with zoom buttons on, so the row is laid out for this width.
	open_main({ { "show_timeline", "1" }, { "show_sbars_t", "1" }, { "show_sel_btn_t", "1" } }, 420);
	timeline_data* c = (timeline_data*)d->timeline_data;
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->win->xsize, 420);
	EXPECT_EQ(c->goto_modules_btn, nullptr);
	// The buttons are 20 wide and sit side by side, right to left from x 380.
	struct { window* b; int x; } row[] = { { c->sel_btn, 380 }, { c->menu_btn, 360 }, { c->zoom_in_btn, 340 },
		{ c->zoom_out_btn, 320 } };
	for (auto r : row) {
		ASSERT_NE(r.b, nullptr);
		EXPECT_EQ(r.b->x, r.x) << r.b->name;
		EXPECT_EQ(r.b->xsize, 20) << r.b->name;
	}
}

// A project file with a time grid of 0 would make the snap divide by zero.
TEST_F(timeline_test, ZeroTimeGridsFromAFileBecomeTwo)
{
	e->tgrid = 0;
	e->tgrid2 = 1;
	// The file saved here has time grids 0 and 1, and loading it must replace both with 2.
	ASSERT_EQ(kalder_save_proj("3:/grid0.kalder", 0, e), 0);
	e->tgrid = e->tgrid2 = 4;
	ASSERT_EQ(kalder_load_proj("3:/grid0.kalder", 0, e), 0);
	EXPECT_EQ(e->tgrid, 2);
	EXPECT_EQ(e->tgrid2, 2);
	ofs_remove_file("3:/grid0.kalder");
	wm_event plain {};
	timeline_set_cursor(250, 130, t, &plain);   // u = 2, G = 4
	EXPECT_EQ(t->cursor_line, 50);
}

// The real program keeps the view file: read at start, written at the end.
TEST(timeline_process, ViewFileThroughTheProgram)
{
	test_env_empty_folders();
	std::string file = test_dir() + "/home/.config/Kalder/.kalder_timeline";
	// Bytes: snap on, ruler value 100, orientation byte 2.
	ASSERT_TRUE(write_file(file, std::string("\x01\x64\x00\x00\x00\x02", 6)));
	kalder_process p;
	ASSERT_TRUE(p.start({ "-cfg", "nowin=1|audiodriver=sdl" }, { "SDL_AUDIODRIVER=dummy" }));
	// The program runs without a window; once its startup line appears, SIGTERM ends it so the
	// view file gets written.
	bool ready = p.wait_for("OS: linux\n");
	EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();
	EXPECT_TRUE(ready) << p.output();
	// Ruler 100 was read as the floor 20, then written as 20 × 256 / 20 = 256 (bytes 0, 1), with
	// orientation 0.
	EXPECT_EQ(read_file(file), std::string("\x01\x00\x01\x00\x00\x00", 6));
}

}

namespace {
// Answers every question with 1, so new_proj runs without a dialog.
int answer_empty_project(const char*, const char*, const char*, window_manager*)
{
	return 1;
}
std::vector<std::string> g_errors;
// Records each error as "text|text2", with null parts left empty.
void record_error(const char* text, const char* text2, window_manager*)
{
	g_errors.push_back(std::string(text ? text : "") + "|" + (text2 ? text2 : ""));
}
}

// Another project starts at its beginning: a load and "New project" set the
// horizontal view centre back to 0; the vertical one is the user's.
TEST_F(timeline_test, LoadAndNewProjectResetTheHorizontalCentre)
{
	std::string path = test_dir() + "/tmp/centre.kalder";
	ASSERT_EQ(kalder_save_proj(path.c_str(), 0, e), 0);
	t->centre_x = 5000;
	t->centre_y = 77;
	ASSERT_EQ(load_proj_with_name(path.c_str(), 0, 0, main), 0);
	// The editor data is read again from d, so the check sees what the window holds after the
	// load.
	t = (timeline_editor_data*)d->timeline_editor;
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->centre_x, 0);

	t->centre_x = -4000;
	proj_ask_hook = answer_empty_project;
	// Uses the hook's answer instead of asking the user.
	new_proj(main);
	proj_ask_hook = nullptr;
	t = (timeline_editor_data*)d->timeline_editor;
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->centre_x, 0);
}

// While the program goes away, a failed save shows no dialog: the exit and
// restart requests and both bits of the window manager's state byte count.
TEST_F(timeline_test, SavesWhileClosingAreSilent)
{
	std::string bad = test_dir() + "/no/such/dir/x.kalder";
	proj_error_hook = record_error;
	// Each case sets exit and restart requests and a window-manager state, then counts error
	// reports from a failing save.
	struct
	{
		int restart, exit;
		uint8_t state;
		size_t errors;
	} cases[] = { { 0, 0, 0, 1 }, { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, WM_STATE_CLOSING, 0 },
		{ 0, 0, WM_STATE_SUSPENDING, 0 }, { 0, 0, 0x4, 1 } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.state);
		g_errors.clear();
		wm.restart_request = c.restart;
		wm.exit_request = c.exit;
		wm.state = c.state;
		EXPECT_NE(save_proj_with_ui_info(bad.c_str(), main, 0), 0);
		// Cleared right away so the requests and state do not carry into the next case or test.
		wm.restart_request = wm.exit_request = 0;
		wm.state = 0;
		EXPECT_EQ(g_errors.size(), c.errors);
	}
	proj_error_hook = nullptr;
}

// The frame step: move merging, redraw requests and their full redraw, filled
// rectangles clipped to a visible region, the exit request and the report of a
// failed allocation.
#include "loop_fixture.h"
#include "widget_fixture.h"
#include "base/olog.h"
#include "base/omem.h"
#include "wm/region.h"
#include <string>
#include <vector>

namespace {
struct frect_call
{
	int x, y, xsize, ysize;
	uint32_t color;
	bool operator==(const frect_call&) const = default;
};

struct FrameTest : loop_fixture
{
	static inline std::vector<frect_call> s_frects;
	static inline std::vector<window*> s_drawn;
	static inline window* s_exit_on;   // its handler asks the program to end
	static void record_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager*)
	{
		s_frects.push_back({ x, y, xsize, ysize, color });
	}
	// Draws itself (answers 1) unless its data says 0: then the window manager fills it.
	static int drawing_handler(wm_event* evt, window_manager* wm)
	{
		if (evt->type == EVT_GET_DATA_SIZE) return sizeof(int);
		if (evt->type == EVT_AFTER_CREATE) *(int*)evt->window->data = 1;
		if (evt->type == EVT_DRAW) {
			s_drawn.push_back(evt->window);
			return *(int*)evt->window->data;
		}
		if (evt->window == s_exit_on) wm_exit_request(wm);
		return 1;
	}
	void SetUp() override
	{
		s_frects.clear();
		s_drawn.clear();
		s_exit_on = nullptr;
	}
	// A shown window at screen (sx, sy) whose visible region is the given rectangles.
	window* make(window* parent, int sx, int sy, int xsize, int ysize, std::vector<region_rect> rects)
	{
		window* w = new_window("w", 0, 0, xsize, ysize, 0x123456, parent, drawing_handler, &wm);
		w->screen_x = (int16_t)sx;
		w->screen_y = (int16_t)sy;
		region_free(w->reg);
		w->reg = GdAllocRegion();
		for (const region_rect& r : rects) {
			region* one = region_alloc_rect(r.x1, r.y1, r.x2, r.y2);
			region_union(w->reg, w->reg, one);
			region_free(one);
		}
		w->visible = 1;
		return w;
	}
	void queue(int type, int x, int y)
	{
		ASSERT_EQ(send_event_full(nullptr, type, 0, x, y, type == EVT_MOUSE_MOVE ? 0 : MOUSE_BUTTON_LEFT, 0, 1024, &wm), 0);
	}
	// Type and position of the pointer events the global filter got.
	static std::vector<std::vector<int>> pointer_events(const std::vector<wm_event>& evts)
	{
		std::vector<std::vector<int>> v;
		for (const wm_event& e : evts)
			if (e.type >= EVT_MOUSE_DOWN && e.type <= EVT_MOUSE_MOVE) v.push_back({ e.type, e.x, e.y });
		return v;
	}
};
const int D = EVT_MOUSE_DOWN, U = EVT_MOUSE_UP, M = EVT_MOUSE_MOVE;
}

TEST_F(FrameTest, MovesBetweenPressAndReleaseMergeIntoTheNewest)
{
	start();
	make(nullptr, 0, 0, 128, 128, { { 0, 0, 128, 128 } });   // takes the press
	queue(M, 1, 1);
	queue(D, 1, 1);
	for (int i = 2; i <= 41; i++) queue(M, i, i);
	queue(U, 41, 41);
	queue(M, 50, 50);
	wm_frame(&wm);
	std::vector<std::vector<int>> want { { M, 1, 1 }, { D, 1, 1 }, { M, 41, 41 }, { U, 41, 41 }, { M, 50, 50 } };
	EXPECT_EQ(pointer_events(dispatch_all()), want);
}

TEST_F(FrameTest, MergingWalksOnlyEventsNotYetLookedAt)
{
	start();
	queue(M, 1, 1);
	wm_frame(&wm);
	EXPECT_TRUE(wm.events[wm.events_first].flags & EVT_FLAG_MERGED);
	// The walk stops at the marked move; with the oldest event marked the
	// newly walked ones stay unmarked, so later frames walk them again.
	queue(M, 2, 2);
	queue(M, 3, 3);
	wm_frame(&wm);
	wm_frame(&wm);
	const wm_event& newest = wm.events[(wm.events_first + 2) % WM_EVENTS];
	EXPECT_EQ(newest.x, 3);
	EXPECT_FALSE(newest.flags & EVT_FLAG_MERGED);
	std::vector<std::vector<int>> want { { M, 1, 1 }, { M, 3, 3 } };
	EXPECT_EQ(pointer_events(dispatch_all()), want);
	// newest already marked: nothing is walked
	queue(M, 4, 4);
	queue(M, 5, 5);
	wm_frame(&wm);
	wm_frame(&wm);
	want = { { M, 5, 5 } };
	EXPECT_EQ(pointer_events(dispatch_all()), want);
}

TEST_F(FrameTest, RedrawRequestsBecomeOneFullRedrawAtTheNextFrame)
{
	start();
	wm.dev_draw_frect = record_frect;
	window* root = make(nullptr, 0, 0, 128, 128, {});   // covered by its children: an empty region
	window* a = make(root, 0, 0, 128, 64, { { 0, 0, 128, 64 } });
	window* b = make(root, 0, 64, 128, 64, { { 0, 64, 128, 128 } });
	window* hidden = make(b, 0, 64, 10, 10, { { 0, 64, 10, 74 } });
	hidden->visible = 0;
	window* covered = make(a, 5, 5, 10, 10, {});
	covered->flags |= WIN_FLAG_DRAW_WHEN_COVERED;
	window* no_region = make(a, 0, 0, 10, 10, {});
	region_free(no_region->reg);
	no_region->reg = nullptr;
	*(int*)b->data = 0;   // b leaves its filling to the window manager

	for (int i = 0; i < 10; i++) draw_window(a, &wm);
	EXPECT_EQ(wm.screen_changed, 10);
	EXPECT_TRUE(s_drawn.empty());
	wm_frame(&wm);
	EXPECT_EQ(s_drawn, (std::vector<window*> { a, covered, b }));
	EXPECT_EQ(s_frects, (std::vector<frect_call> { { 0, 64, 128, 64, 0x123456 } }));
	EXPECT_EQ(wm.screen_changed, 0);
	EXPECT_EQ(wm.per_window_redraw, 0);
	s_drawn.clear();
	wm_frame(&wm);
	EXPECT_TRUE(s_drawn.empty());

	// a device that keeps the screen draws one window (with its subtree) at once
	wm.per_window_redraw = 1;
	draw_window(b, &wm);
	EXPECT_EQ(s_drawn, (std::vector<window*> { b }));
	draw_window(no_region, &wm);
	draw_window(hidden, &wm);
	EXPECT_EQ(s_drawn.size(), 1u);
	wm_exit_request(&wm);
	draw_window(a, &wm);
	EXPECT_EQ(s_drawn.size(), 1u);
}

TEST_F(FrameTest, FilledRectangleIsClippedToEachPieceOfTheRegion)
{
	start();
	wm.dev_draw_frect = record_frect;
	window* w = make(nullptr, 10, 10, 100, 50, { { 10, 10, 60, 60 }, { 80, 10, 110, 60 } });
	ASSERT_EQ(w->reg->count, 2);
	struct
	{
		int x, y, xsize, ysize;
		std::vector<frect_call> want;
	} cases[] = {
		{ 40, 5, 50, 20, { { 50, 15, 10, 20, 7 }, { 80, 15, 20, 20, 7 } } },
		{ 0, 0, 100, 50, { { 10, 10, 50, 50, 7 }, { 80, 10, 30, 50, 7 } } },
		{ 50, 0, 20, 50, {} },                   // the gap between the pieces
		{ 60, 45, 10, 0, {} },                   // no height
		{ -30000, -30000, 30100, 30020, { { 10, 10, 50, 20, 7 }, { 80, 10, 30, 20, 7 } } },
		{ 30000, 30000, 30000, 30000, {} },
	};
	for (auto& c : cases) {
		s_frects.clear();
		wm.screen_changed = 0;
		draw_window_frect(w, c.x, c.y, c.xsize, c.ysize, 7, &wm);
		EXPECT_EQ(s_frects, c.want) << c.x << "," << c.y;
		EXPECT_EQ(wm.screen_changed, (int)c.want.size());
	}
	s_frects.clear();
	w->visible = 0;
	draw_window_frect(w, 0, 0, 100, 50, 7, &wm);
	w->visible = 1;
	region_empty(w->reg);
	draw_window_frect(w, 0, 0, 100, 50, 7, &wm);
	EXPECT_TRUE(s_frects.empty());
}

TEST_F(FrameTest, ExitRequestFromAHandlerStopsDispatchAndFrames)
{
	start();
	window* w = make(nullptr, 0, 0, 128, 128, { { 0, 0, 128, 128 } });
	set_focus_window(w, &wm);
	s_exit_on = w;
	send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 'a', 0, 1024, &wm);
	send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 'b', 0, 1024, &wm);
	char scratch[64];
	EXPECT_EQ(wm_do_events(scratch, &wm), 1);
	size_t seen = s_filtered.size();
	EXPECT_EQ(wm_do_events(scratch, &wm), 0);
	EXPECT_EQ(wm.events_count, 1u);
	EXPECT_EQ(wm_frame_and_exit_check(&wm), 1);
	EXPECT_EQ(s_filtered.size(), seen);   // neither the second key nor a frame
	EXPECT_EQ(frames_seen(), 0);
	__atomic_store_n(&wm.exit_request, 0, __ATOMIC_RELAXED);
	EXPECT_EQ(wm_frame_and_exit_check(&wm), 0);
}

TEST_F(FrameTest, FailedAllocationIsReportedOnceAtTheNextFrame)
{
	start();
	const size_t huge = (size_t)1 << 62;
	EXPECT_EQ(omem_new(huge, "FrameTest"), nullptr);
	wm_frame(&wm);   // no frame tick: not yet
	frame();
	frame();
	char* log = olog_get_latest(4096);
	ASSERT_NE(log, nullptr);
	std::string text = log;
	omem_free(log);
	std::string msg = "Memory allocation error\nCan't allocate " + std::to_string(huge) + " bytes\n";
	size_t at = text.find(msg);
	ASSERT_NE(at, std::string::npos) << text;
	EXPECT_EQ(text.find(msg, at + 1), std::string::npos);
	EXPECT_EQ(text.find("Memory allocation error", text.find("MEM ALLOC ERROR")), at);
	EXPECT_EQ(omem_get_failure_size(), 0u);
}

TEST_F(FrameTest, WindowsAskedForAloneAreDrawnAloneWhereTheScreenIsKept)
{
	start();
	wm.dev_draw_frect = record_frect;
	window* root = make(nullptr, 0, 0, 128, 128, {});
	window* a = make(root, 0, 0, 128, 64, { { 0, 0, 128, 64 } });
	window* meter = make(root, 0, 64, 64, 64, { { 0, 64, 64, 128 } });
	window* clock = make(root, 64, 64, 64, 64, { { 64, 64, 128, 128 } });

	// without a kept screen an alone request is an ordinary one: the whole tree
	draw_window_alone(meter, &wm);
	wm_frame(&wm);
	EXPECT_EQ(s_drawn, (std::vector<window*> { a, meter, clock }));   // the root is covered

	// with one, only the windows asked for, once each, at the next frame
	wm.screen_kept = 1;
	s_drawn.clear();
	for (int i = 0; i < 3; i++) {
		draw_window_alone(meter, &wm);
		draw_window_alone(clock, &wm);
	}
	EXPECT_TRUE(s_drawn.empty());
	wm_frame(&wm);
	EXPECT_EQ(s_drawn, (std::vector<window*> { meter, clock }));
	EXPECT_EQ(wm.per_window_redraw, 0);
	EXPECT_EQ(wm.drawing_alone, 0);
	s_drawn.clear();
	wm_frame(&wm);
	EXPECT_TRUE(s_drawn.empty());

	// a whole redraw asked for in the same frame covers them
	draw_window_alone(meter, &wm);
	draw_window(a, &wm);
	draw_window_alone(clock, &wm);
	wm_frame(&wm);
	EXPECT_EQ(s_drawn, (std::vector<window*> { a, meter, clock }));   // the root is covered

	// a window removed after asking is not drawn
	s_drawn.clear();
	draw_window_alone(clock, &wm);
	remove_window(clock, &wm);
	wm_frame(&wm);
	EXPECT_TRUE(s_drawn.empty());
	remove_window(root, &wm);
}

namespace {
// Real windows on the composition buffer: each paints itself in the colour
// its data holds and counts its draws.
struct FrameDrawTest : widget_fixture
{
	struct solid
	{
		uint32_t color;
		int draws;
	};
	static int solid_handler(wm_event* evt, window_manager* wm)
	{
		if (evt->type == EVT_GET_DATA_SIZE) return sizeof(solid);
		if (evt->type != EVT_DRAW) return 0;
		window* w = evt->window;
		solid* d = (solid*)w->data;
		d->draws++;
		wbd_lock(w);
		draw_frect(0, 0, w->xsize, w->ysize, d->color, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	window* add_solid(const char* name, int x, int y, int xsize, int ysize, uint32_t color)
	{
		window* w = add(name, solid_handler, x, y, xsize, ysize);
		if (w) ((solid*)w->data)->color = color;
		return w;
	}
	static solid* of(window* w) { return (solid*)w->data; }
	std::vector<uint32_t> picture() const
	{
		return std::vector<uint32_t>(wm.screen_buffer, wm.screen_buffer + (size_t)SCREEN_X * SCREEN_Y);
	}
};
}

// A meter under a dialog and a clock in the open change by themselves: the
// clock alone is drawn alone; the meter, partly covered, makes the frame draw
// everything, so that not a pixel of it lands on the dialog.
TEST_F(FrameDrawTest, AWindowUnderAnotherIsNeverDrawnOverIt)
{
	wm.screen_kept = 1;
	window* meter = add_solid("meter", 100, 100, 200, 100, 0x0000FF);
	window* clock = add_solid("clock", 400, 100, 100, 50, 0x00FF00);
	window* dialog = add_solid("dialog", 150, 150, 300, 200, 0xFF0000);   // over the meter's lower right
	ASSERT_TRUE(meter && clock && dialog);
	redraw();
	ASSERT_EQ(pixel(200, 175), 0xFF0000u);
	ASSERT_EQ(pixel(120, 120), 0x0000FFu);

	// the clock is in the open: it alone is drawn
	of(clock)->color = 0x00FFFF;
	int meter_draws = of(meter)->draws, dialog_draws = of(dialog)->draws;
	draw_window_alone(clock, &wm);
	frame();
	EXPECT_EQ(pixel(450, 125), 0x00FFFFu);
	EXPECT_EQ(of(meter)->draws, meter_draws);
	EXPECT_EQ(of(dialog)->draws, dialog_draws);

	// the meter changes under the dialog, with the clock again
	of(meter)->color = 0xFFFF00;
	of(clock)->color = 0x808080;
	draw_window_alone(meter, &wm);
	draw_window_alone(clock, &wm);
	frame();
	EXPECT_EQ(pixel(120, 120), 0xFFFF00u);
	EXPECT_EQ(pixel(450, 125), 0x808080u);
	int stray = 0;
	for (int y = 150; y < 350; y++)
		for (int x = 150; x < 450; x++) stray += pixel(x, y) != 0xFF0000u;
	EXPECT_EQ(stray, 0) << "pixels of the dialog painted over";
	// the same picture as a whole redraw of the same state
	std::vector<uint32_t> kept = picture();
	redraw();
	EXPECT_TRUE(kept == picture());

	// the dialog gone, the meter is drawn alone again
	remove_window(dialog, &wm);
	redraw();
	meter_draws = of(meter)->draws;
	int clock_draws = of(clock)->draws;
	of(meter)->color = 0x102030;
	draw_window_alone(meter, &wm);
	frame();
	EXPECT_EQ(of(meter)->draws, meter_draws + 1);
	EXPECT_EQ(of(clock)->draws, clock_draws);
	EXPECT_EQ(pixel(200, 175), 0x102030u);
}

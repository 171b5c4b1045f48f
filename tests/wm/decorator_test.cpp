#include "wm/decorator.h"
#include "wm/x11_device.h"
#include "wm_fixture.h"
#include "base/olog.h"
#include "base/omem.h"
#include <string>

namespace {

// An 800 x 600 root and the metrics the geometry below assumes.
struct decorator_test : wm_fixture
{
	window* root = nullptr;

	void SetUp() override
	{
		wm_fixture::SetUp();
		wm.decor_border_size = 4;
		wm.decor_header_size = 20;
		wm.scrollbar_size = 26;
		wm.small_button_xsize = 20;
		root = show_screen_root(&wm);
		ASSERT_NE(root, nullptr);
	}

	// A shown 300 x 200 content (unless given) in a decorator, laid out.
	window* decorate(uint32_t flags, int xsize = 300, int ysize = 200)
	{
		window* d = new_window_with_decorator("content", xsize, ysize, 0x123456, root, nullptr, record_handler, flags,
			&wm);
		EXPECT_NE(d, nullptr);
		show_window(d, &wm);
		recalc_regions(&wm);
		return d;
	}
	static window* content(window* d) { return d->children[0]; }
	static decorator_data* data(window* d) { return (decorator_data*)d->data; }

	// A left-button pointer event at a screen position, dispatched with all it
	// posts. Presses are two seconds apart, so none pairs into a double click.
	void pointer(int type, int x, int y, uint32_t flags = 0)
	{
		s_ticks += 100000;
		device_send_event(nullptr, type, flags, x, y, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
		dispatch_all();
	}
	void click(int x, int y)
	{
		pointer(EVT_MOUSE_DOWN, x, y);
		pointer(EVT_MOUSE_UP, x, y);
	}
	void drag(int x1, int y1, int x2, int y2)
	{
		pointer(EVT_MOUSE_DOWN, x1, y1);
		pointer(EVT_MOUSE_MOVE, x2, y2);
		pointer(EVT_MOUSE_UP, x2, y2);
	}
	int seen_by(window* w, int type) const
	{
		int n = 0;
		for (const seen_event& s : s_seen) n += s.target == w && s.evt.type == type;
		return n;
	}
};

struct geometry
{
	int x, y, xsize, ysize;
	bool operator==(const geometry&) const = default;
};
geometry geometry_of(const window* w)
{
	return { w->x, w->y, w->xsize, w->ysize };
}
void PrintTo(const geometry& g, std::ostream* os)
{
	*os << "(" << g.x << ", " << g.y << ") " << g.xsize << " x " << g.ysize;
}

std::string latest_log()
{
	char* log = olog_get_latest(8192);
	std::string text = log ? log : "";
	omem_free(log);
	return text;
}

} // namespace

TEST_F(decorator_test, FrameIsCentredAroundTheContentAndTakesTheParentWhenTooBig)
{
	struct {
		int xsize, ysize;
		geometry frame;
	} cases[] = {
		{ 300, 200, { 246, 186, 308, 228 } },
		{ 900, 200, { 0, 186, 800, 228 } },
		{ 793, 200, { 0, 186, 800, 228 } },   // one pixel too wide
		{ 792, 200, { 0, 186, 800, 228 } },   // fits exactly
		{ 300, 573, { 246, 0, 308, 600 } },   // one pixel too high
		{ 300, 900, { 246, 0, 308, 600 } },
	};
	for (const auto& c : cases) {
		window* d = decorate(0, c.xsize, c.ysize);
		EXPECT_EQ(geometry_of(d), c.frame) << c.xsize << " x " << c.ysize;
		EXPECT_STREQ(d->name, "decorator");
		EXPECT_EQ(d->color, wm.decorator_color);
		EXPECT_EQ(geometry_of(content(d)), (geometry { 4, 24, c.frame.xsize - 8, c.frame.ysize - 28 }));
		EXPECT_EQ(content(d)->color, 0x123456u);
		remove_window(d, &wm);
	}
}

TEST_F(decorator_test, PressesPickMoveOrEdgesByPositionAndFlags)
{
	struct {
		uint32_t flags;
		int x, y;   // relative to the decorator
		int mode;
	} cases[] = {
		{ 0, 300, 100, 18 },
		{ 0, 296, 100, 18 },
		{ 0, 295, 100, 16 },
		{ 0, 5, 100, 17 },
		{ 0, 10, 100, 17 },
		{ 0, 11, 100, 16 },
		{ 0, 150, 220, 24 },
		{ 0, 300, 220, 26 },
		{ 0, 150, 10, 16 },
		{ 0, 150, 2, 16 },   // above the border: never an edge
		{ 0, 1, 2, 16 },
		{ DECOR_FLAG_NO_RESIZE, 300, 220, 16 },
		{ DECOR_FLAG_NO_RESIZE, 5, 100, 16 },
		{ DECOR_FLAG_FIXED, 150, 10, 0 },
		{ DECOR_FLAG_FIXED, 300, 220, 0 },
	};
	// Straight to the decorator: the edge zones reach into the content's area.
	for (const auto& c : cases) {
		window* d = decorate(c.flags);
		device_send_event(d, EVT_MOUSE_DOWN, 0, d->screen_x + c.x, d->screen_y + c.y, MOUSE_BUTTON_LEFT, 0, 0, &wm);
		dispatch_all();
		EXPECT_EQ(data(d)->drag_mode, c.mode) << c.flags << " at " << c.x << ", " << c.y;
		device_send_event(d, EVT_MOUSE_UP, 0, d->screen_x + c.x, d->screen_y + c.y, MOUSE_BUTTON_LEFT, 0, 0, &wm);
		dispatch_all();
		EXPECT_EQ(data(d)->drag_mode, 0);
		remove_window(d, &wm);
	}
}

TEST_F(decorator_test, DraggingMovesByScreenPositionsAndStopsAtTheParentsEdges)
{
	window* d = decorate(0);
	drag(400, 200, 450, 230);
	EXPECT_EQ(geometry_of(d), (geometry { 296, 216, 308, 228 }));
	EXPECT_EQ(d->screen_x, 296);
	EXPECT_EQ(content(d)->screen_x, 300);

	// Several moves of one drag, each from the press: no feedback as the frame moves.
	pointer(EVT_MOUSE_DOWN, 400, 220);
	pointer(EVT_MOUSE_MOVE, 410, 220);
	pointer(EVT_MOUSE_MOVE, 420, 220);
	pointer(EVT_MOUSE_MOVE, 430, 220);
	EXPECT_EQ(d->x, 326);

	pointer(EVT_MOUSE_MOVE, -2000, 220);
	EXPECT_EQ(d->x + d->xsize, 26);
	pointer(EVT_MOUSE_MOVE, 2000, 220);
	EXPECT_EQ(d->x, 800 - 26);
	pointer(EVT_MOUSE_MOVE, 430, -2000);
	EXPECT_EQ(d->y, 0);
	pointer(EVT_MOUSE_MOVE, 430, 2000);
	EXPECT_EQ(d->y, 576);
	pointer(EVT_MOUSE_UP, 430, 2000);

	// Losing the focus ends a drag.
	pointer(EVT_MOUSE_DOWN, d->screen_x + 150, d->screen_y + 10);
	set_focus_window(root, &wm);
	EXPECT_EQ(data(d)->drag_mode, 0);
	geometry before = geometry_of(d);
	pointer(EVT_MOUSE_MOVE, 100, 100);
	EXPECT_EQ(geometry_of(d), before);
}

TEST_F(decorator_test, EdgesResizeAndTheFrameKeepsAMinimumSize)
{
	// Presses on the border strips, which the content does not cover.
	window* d = decorate(0);
	drag(246 + 306, 286, 246 + 356, 286);   // right edge
	EXPECT_EQ(geometry_of(d), (geometry { 246, 186, 358, 228 }));
	EXPECT_EQ(content(d)->xsize, 350);
	drag(246 + 2, 286, 246 - 18, 286);   // left edge
	EXPECT_EQ(geometry_of(d), (geometry { 226, 186, 378, 228 }));
	drag(376, 186 + 226, 376, 186 + 256);   // bottom edge
	EXPECT_EQ(geometry_of(d), (geometry { 226, 186, 378, 258 }));
	EXPECT_EQ(content(d)->ysize, 230);
	drag(226 + 376, 186 + 256, 226 + 386, 186 + 276);   // bottom right corner
	EXPECT_EQ(geometry_of(d), (geometry { 226, 186, 388, 278 }));

	drag(226 + 386, 286, -1000, 286);   // right edge far past the left one
	EXPECT_EQ(d->xsize, 26 + 8);
	EXPECT_EQ(d->x, 226);
	drag(226 + 17, 186 + 276, 226 + 17, -1000);   // bottom edge far above the top
	EXPECT_EQ(d->ysize, 24);
	EXPECT_EQ(content(d)->ysize, 0);
}

TEST_F(decorator_test, DoubleClickMaximisesAndADragRestoresTheSize)
{
	window* d = decorate(0);
	pointer(EVT_MOUSE_DOWN, 400, 200);
	pointer(EVT_MOUSE_UP, 400, 200, EVT_FLAG_DOUBLE_CLICK);
	EXPECT_TRUE(data(d)->flags & DECOR_FLAG_MAXIMIZED);
	EXPECT_EQ(geometry_of(d), (geometry { 0, 0, 800, 600 }));
	EXPECT_EQ(geometry_of(content(d)), (geometry { 4, 24, 792, 572 }));

	// And back, by the header.
	pointer(EVT_MOUSE_DOWN, 400, 10);
	pointer(EVT_MOUSE_UP, 400, 10, EVT_FLAG_DOUBLE_CLICK);
	EXPECT_EQ(data(d)->flags & DECOR_FLAG_MAXIMIZED, 0u);
	EXPECT_EQ(geometry_of(d), (geometry { 246, 186, 308, 228 }));

	// Two real clicks in quick succession, then a drag of the maximised frame.
	device_send_event(nullptr, EVT_MOUSE_DOWN, 0, 400, 200, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
	device_send_event(nullptr, EVT_MOUSE_UP, 0, 400, 200, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
	device_send_event(nullptr, EVT_MOUSE_DOWN, 0, 400, 200, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
	device_send_event(nullptr, EVT_MOUSE_UP, 0, 400, 200, MOUSE_BUTTON_LEFT, 0, 1024, &wm);
	dispatch_all();
	ASSERT_EQ(geometry_of(d), (geometry { 0, 0, 800, 600 }));
	drag(400, 10, 420, 30);
	EXPECT_EQ(data(d)->flags & DECOR_FLAG_MAXIMIZED, 0u);
	EXPECT_EQ(geometry_of(d), (geometry { 20, 20, 308, 228 }));

	// Neither fixed frames nor borderless ones maximise.
	for (uint32_t flags : { DECOR_FLAG_FIXED, DECOR_FLAG_NO_BORDER }) {
		window* e = decorate(flags);
		pointer(EVT_MOUSE_DOWN, 400, 200);
		pointer(EVT_MOUSE_UP, 400, 200, EVT_FLAG_DOUBLE_CLICK);
		EXPECT_EQ(data(e)->flags & DECOR_FLAG_MAXIMIZED, 0u) << flags;
		remove_window(e, &wm);
	}
}

TEST_F(decorator_test, MinimisingShrinksToTheHeaderAndItsButtons)
{
	window* only_close = decorate(DECOR_FLAG_MINIMIZED | DECOR_FLAG_CLOSE_BUTTON);
	EXPECT_EQ(only_close->xsize, 2 * 26 + 8);
	EXPECT_EQ(only_close->ysize, 24);
	remove_window(only_close, &wm);

	window* d = decorate(DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_MINIMIZE_BUTTON);
	decorator_data* dd = data(d);
	ASSERT_NE(dd->buttons[0], nullptr);
	ASSERT_NE(dd->buttons[1], nullptr);
	EXPECT_EQ(dd->buttons[2], nullptr);
	// Placed from the right, inside the border, as high as border and header.
	EXPECT_EQ(geometry_of(dd->buttons[0]), (geometry { 308 - 4 - 20, 0, 20, 24 }));
	EXPECT_EQ(geometry_of(dd->buttons[1]), (geometry { 308 - 4 - 40, 0, 20, 24 }));
	EXPECT_STREQ(dd->buttons[0]->name, "x");
	EXPECT_STREQ(dd->buttons[1]->name, "-");

	window* minimize = dd->buttons[1];
	click(minimize->screen_x + 10, minimize->screen_y + 10);
	EXPECT_TRUE(dd->flags & DECOR_FLAG_MINIMIZED);
	EXPECT_EQ(d->xsize, 3 * 26 + 8);
	EXPECT_EQ(d->ysize, 24);
	EXPECT_STREQ(minimize->name, "+");
	EXPECT_EQ(minimize->x, 3 * 26 + 8 - 4 - 40);

	click(minimize->screen_x + 10, minimize->screen_y + 10);
	EXPECT_EQ(dd->flags & DECOR_FLAG_MINIMIZED, 0u);
	EXPECT_EQ(d->xsize, 308);
	EXPECT_EQ(d->ysize, 228);
	EXPECT_STREQ(minimize->name, "-");

	// Created minimised, the button restores the frame it would have had.
	window* e = decorate(DECOR_FLAG_MINIMIZED | DECOR_FLAG_MINIMIZE_BUTTON);
	window* b = data(e)->buttons[1];
	EXPECT_STREQ(b->name, "+");
	click(b->screen_x + 10, b->screen_y + 10);
	EXPECT_EQ(e->xsize, 308);
	EXPECT_EQ(e->ysize, 228);
}

TEST_F(decorator_test, ButtonsAndEscapePostRequestsToTheContent)
{
	uint32_t all = DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_MINIMIZE_BUTTON | DECOR_FLAG_HELP_BUTTON;
	window* d = decorate(all | DECOR_FLAG_ESCAPE_CLOSES);
	window* c = content(d);
	window* close = data(d)->buttons[0];
	window* help = data(d)->buttons[2];
	EXPECT_STREQ(help->name, "?");
	EXPECT_EQ(help->x, 308 - 4 - 60);

	click(close->screen_x + 5, close->screen_y + 5);
	EXPECT_EQ(seen_by(c, EVT_CLOSE_REQUEST), 1);
	click(help->screen_x + 5, help->screen_y + 5);
	EXPECT_EQ(seen_by(c, EVT_HELP_REQUEST), 1);

	// A release outside the button does nothing.
	pointer(EVT_MOUSE_DOWN, close->screen_x + 5, close->screen_y + 5);
	pointer(EVT_MOUSE_UP, close->screen_x - 50, close->screen_y + 5);
	EXPECT_EQ(seen_by(c, EVT_CLOSE_REQUEST), 1);

	device_send_event(d, EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, &wm);
	dispatch_all();
	EXPECT_EQ(seen_by(c, EVT_CLOSE_REQUEST), 2);

	window* plain = decorate(0);
	s_seen.clear();
	device_send_event(plain, EVT_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, &wm);
	dispatch_all();
	EXPECT_EQ(seen_by(content(plain), EVT_CLOSE_REQUEST), 0);
}

TEST_F(decorator_test, ResizingTheContentKeepsTheFrameCentred)
{
	window* d = decorate(0);
	resize_window_with_decorator(content(d), 400, 200, &wm);
	recalc_regions(&wm);
	EXPECT_EQ(geometry_of(d), (geometry { 196, 186, 408, 228 }));
	EXPECT_EQ(content(d)->xsize, 400);

	resize_window_with_decorator(content(d), 0, -5, &wm);   // both sides stay
	recalc_regions(&wm);
	EXPECT_EQ(geometry_of(d), (geometry { 196, 186, 408, 228 }));

	resize_window_with_decorator(content(d), 1000, 300, &wm);   // wider than the parent
	recalc_regions(&wm);
	EXPECT_EQ(geometry_of(d), (geometry { 0, 136, 800, 328 }));

	// Maximised: the saved geometry changes, the frame on screen does not.
	window* m = decorate(0);
	pointer(EVT_MOUSE_DOWN, 400, 200);
	pointer(EVT_MOUSE_UP, 400, 200, EVT_FLAG_DOUBLE_CLICK);
	ASSERT_EQ(geometry_of(m), (geometry { 0, 0, 800, 600 }));
	resize_window_with_decorator(content(m), 400, 100, &wm);
	recalc_regions(&wm);
	EXPECT_EQ(geometry_of(m), (geometry { 0, 0, 800, 600 }));
	pointer(EVT_MOUSE_DOWN, 400, 10);
	pointer(EVT_MOUSE_UP, 400, 10, EVT_FLAG_DOUBLE_CLICK);
	EXPECT_EQ(geometry_of(m), (geometry { 196, 236, 408, 128 }));
}

TEST_F(decorator_test, ResizingAWindowWithoutDecoratorLogsAndChangesNothing)
{
	window* plain = new_window("lonely", 10, 20, 30, 40, 0, root, record_handler, &wm);
	resize_window_with_decorator(plain, 400, 200, &wm);
	EXPECT_EQ(geometry_of(plain), (geometry { 10, 20, 30, 40 }));
	EXPECT_NE(latest_log().find("Can't get decorator data of window lonely\n"), std::string::npos);
}

TEST_F(decorator_test, ADecoratorWhoseContentWasRemovedGoesAtItsNextDraw)
{
	window* keep = decorate(0);   // below: covered windows are not drawn
	window* d = decorate(DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_HELP_BUTTON);
	uint16_t id = d->id;
	remove_window(content(d), &wm);
	recalc_regions(&wm);
	EXPECT_EQ(d->id, id);
	EXPECT_FALSE(d->flags & WIN_FLAG_REMOVED);

	// the draw that finds it empty only asks for the removal: removing it from
	// inside the tree's own draw would shift the siblings being drawn
	wm.screen_changed = 1;
	wm_frame(&wm);
	EXPECT_FALSE(d->flags & WIN_FLAG_REMOVED);
	EXPECT_EQ(d->id, id);
	wm.screen_changed = 1;
	wm_frame(&wm);   // asked once only
	wm_event e;
	int delivered = 0;
	while (wm.events_count > 0) delivered += process_next_event(&e, &wm);
	EXPECT_EQ(delivered, 1);
	EXPECT_TRUE((d->flags & WIN_FLAG_REMOVED) || d->id != id);
	EXPECT_EQ(root->children_count, 1);
	EXPECT_EQ(root->children[0], keep);
	EXPECT_FALSE(keep->flags & WIN_FLAG_REMOVED);
	EXPECT_EQ(keep->children_count, 1);
}

TEST_F(decorator_test, InheritedHostAndDrawing)
{
	int host_token = 0;
	root->host = &host_token;
	window* d = new_window_with_decorator_inherit_host("content", 300, 200, 0x123456, root, record_handler,
		DECOR_FLAG_CLOSE_BUTTON, &wm);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->host, &host_token);
	EXPECT_EQ(content(d)->host, &host_token);
	EXPECT_EQ(data(d)->buttons[0]->host, &host_token);
	window* orphan = new_window_with_decorator_inherit_host("orphan", 10, 10, 0, nullptr, record_handler, 0, &wm);
	ASSERT_NE(orphan, nullptr);
	EXPECT_EQ(orphan->host, nullptr);
	EXPECT_EQ(orphan->xsize, 18);
	remove_window(orphan, &wm);
	show_window(d, &wm);
	recalc_regions(&wm);

	// Every variant of the frame draws without touching what it must not.
	for (uint32_t flags : { 0u, (uint32_t)DECOR_FLAG_NO_BORDER, (uint32_t)DECOR_FLAG_NO_HEADER,
			 (uint32_t)(DECOR_FLAG_NO_BORDER | DECOR_FLAG_NO_HEADER) }) {
		window* e = decorate(flags);
		wm.screen_changed = 1;
		wm_frame(&wm);
		EXPECT_FALSE(e->flags & WIN_FLAG_REMOVED);
		// The composition buffer: borders in their colour, the header strip in the content's.
		ASSERT_NE(wm.screen_buffer, nullptr);
		auto pixel = [&](int x, int y) { return wm.screen_buffer[(e->screen_y + y) * 800 + e->screen_x + x] & 0xFFFFFF; };
		EXPECT_EQ(pixel(250, 1), 0x123456u) << flags;
		if (!(flags & DECOR_FLAG_NO_BORDER)) {
			EXPECT_EQ(pixel(1, 100), wm.decorator_border_color & 0xFFFFFF) << flags;
			EXPECT_EQ(pixel(306, e->ysize - 2), wm.decorator_border_color & 0xFFFFFF) << flags;
		}
		EXPECT_EQ(data(e)->border, (flags & DECOR_FLAG_NO_BORDER) ? 0 : 4);
		EXPECT_EQ(data(e)->header, (flags & DECOR_FLAG_NO_HEADER) ? 0 : 20);
		remove_window(e, &wm);
	}
}

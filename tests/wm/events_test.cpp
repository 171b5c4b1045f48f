#include "wm/wm.h"
#include "wm/wm_fixture.h"
#include <gtest/gtest.h>
#include <string>

namespace {
struct EventsTest : wm_fixture
{
	window* root = nullptr;

	void SetUp() override
	{
		wm_fixture::SetUp();
		// the desktop's own region is empty: presses hit only the windows on it
		root = make("root", nullptr, 0, 0, 0, 0, pass_handler);
	}
	// Presses, moves and releases at screen positions, stamped at ms.
	void pointer(int type, int x, int y, int ms, int key = MOUSE_BUTTON_LEFT)
	{
		s_ticks = (uint32_t)ms * 50;
		ASSERT_EQ(send_event_full(nullptr, type, 0, x, y, key, 0, 1024, &wm), 0);
		dispatch_all();
	}
	// The flags each event reaching window w carried, in order.
	std::vector<std::pair<int, int>> types_and_flags(window* w) const
	{
		std::vector<std::pair<int, int>> out;
		for (const seen_event& s : s_seen)
			if (s.target == w) out.push_back({ s.evt.type, s.evt.flags });
		return out;
	}
};

// A window stand-in whose handler declines (0) or takes (1) everything.
int declines(wm_event* evt, window_manager* wm)
{
	wm_fixture::pass_handler(evt, wm);
	return 0;
}
}

TEST_F(EventsTest, PostingNeedsAReadyWindowManager)
{
	window_manager idle = {};
	EXPECT_EQ(send_event(nullptr, EVT_TOGGLE, &idle), -1);
	EXPECT_EQ(send_event_full(nullptr, EVT_TOGGLE, 0, 0, 0, 0, 0, 0, &idle), -1);
	EXPECT_EQ(send_event(nullptr, EVT_TOGGLE, nullptr), -1);
	EXPECT_EQ(send_event_full(nullptr, EVT_TOGGLE, 0, 0, 0, 0, 0, 0, nullptr), -1);
	EXPECT_EQ(idle.events_count, 0u);
}

TEST_F(EventsTest, TheRingHolds128EventsInOrder)
{
	window* w = make("w", root, 0, 0, 10, 10);
	s_seen.clear();
	for (int i = 0; i < WM_EVENTS; i++) ASSERT_EQ(send_event_full(w, EVT_TOGGLE, 0, 0, 0, i, 0, 0, &wm), 0);
	EXPECT_EQ(send_event_full(w, EVT_TOGGLE, 0, 0, 0, 999, 0, 0, &wm), 1);
	wm_event extra = {};
	extra.type = EVT_TOGGLE;
	extra.window = w;
	EXPECT_EQ(push_event(&extra, &wm), 1);
	EXPECT_EQ(dispatch_all(), WM_EVENTS);
	auto seen = by_windows();
	ASSERT_EQ(seen.size(), (size_t)WM_EVENTS);
	for (int i = 0; i < WM_EVENTS; i++) EXPECT_EQ(seen[i].evt.key, i);

	// a cleared slot in front is skipped by the same call
	ASSERT_EQ(send_event(w, EVT_TOGGLE, &wm), 0);
	ASSERT_EQ(send_event(w, EVT_ENGINE_NOTICE, &wm), 0);
	wm.events[wm.events_first].type = 0;
	s_seen.clear();
	wm_event e;
	EXPECT_EQ(process_next_event(&e, &wm), 1);
	EXPECT_EQ(wm.events_count, 0u);
	ASSERT_EQ(by_windows().size(), 1u);
	EXPECT_EQ(by_windows()[0].evt.type, EVT_ENGINE_NOTICE);
	// an empty ring delivers nothing
	EXPECT_EQ(process_next_event(&e, &wm), 0);
}

TEST_F(EventsTest, PointerPressesMoveFocusOrCapture)
{
	window* field = make("field", root, 0, 0, 100, 100);
	window* knob = make("knob", root, 200, 0, 100, 100);
	knob->flags |= WIN_FLAG_NO_FOCUS_ON_CLICK;
	window* list = make("list", root, 400, 0, 100, 100);
	s_seen.clear();

	pointer(EVT_MOUSE_DOWN, 10, 10, 0);
	EXPECT_EQ(wm.focus_window, field);
	EXPECT_EQ(wm.focus_id, field->id);
	pointer(EVT_MOUSE_UP, 10, 10, 1000);

	// the knob captures: moves and the release go to it wherever the pointer is
	pointer(EVT_MOUSE_DOWN, 250, 50, 2000);
	EXPECT_EQ(wm.capture_window, knob);
	EXPECT_EQ(wm.focus_window, field);
	pointer(EVT_MOUSE_MOVE, 450, 50, 2010);
	pointer(EVT_MOUSE_UP, 450, 50, 2020);
	EXPECT_EQ(wm.capture_window, nullptr);
	EXPECT_EQ(wm.pointer_x, 450);
	auto knob_events = types_and_flags(knob);
	ASSERT_EQ(knob_events.size(), 3u);
	EXPECT_EQ(knob_events[1].first, EVT_MOUSE_MOVE);
	EXPECT_EQ(knob_events[2].first, EVT_MOUSE_UP);
	EXPECT_TRUE(types_and_flags(list).empty());
	// without capture, moves go to the focus window
	s_seen.clear();
	pointer(EVT_MOUSE_MOVE, 450, 50, 2030);
	ASSERT_EQ(types_and_flags(field).size(), 1u);

	// a wheel turn goes to the window under the pointer, focus and capture stay
	s_seen.clear();
	pointer(EVT_MOUSE_DOWN, 450, 50, 3000, MOUSE_BUTTON_SCROLLDOWN);
	EXPECT_EQ(types_and_flags(list).size(), 1u);
	EXPECT_EQ(wm.focus_window, field);
	EXPECT_EQ(wm.capture_window, nullptr);

	// a press where nothing is hit: nothing delivered, focus stays
	s_seen.clear();
	s_ticks = 4000 * 50;
	ASSERT_EQ(send_event_full(nullptr, EVT_MOUSE_DOWN, 0, 900, 900, 1, 0, 1024, &wm), 0);
	wm_event e;
	EXPECT_EQ(process_next_event(&e, &wm), 0);
	EXPECT_TRUE(by_windows().empty());
	EXPECT_EQ(wm.focus_window, field);
}

TEST_F(EventsTest, DoubleClicksPairTwoPressesOnly)
{
	window* w = make("w", root, 0, 0, 100, 100);
	window* other = make("other", root, 200, 0, 100, 100);
	(void)other;
	s_seen.clear();
	oprofile_set_int_value("doubleclick", 200, nullptr);
	wm.double_click_time = 200;
	pointer(EVT_MOUSE_DOWN, 10, 10, 0);
	pointer(EVT_MOUSE_UP, 10, 10, 100);
	pointer(EVT_MOUSE_DOWN, 10, 10, 150);
	pointer(EVT_MOUSE_MOVE, 12, 10, 160);
	pointer(EVT_MOUSE_UP, 12, 10, 170);
	pointer(EVT_MOUSE_DOWN, 10, 10, 300);
	pointer(EVT_MOUSE_UP, 10, 10, 310);
	std::vector<std::pair<int, int>> expected = {
		{ EVT_FOCUS, 0 },
		{ EVT_MOUSE_DOWN, 0 },
		{ EVT_MOUSE_UP, 0 },
		{ EVT_MOUSE_DOWN, EVT_FLAG_DOUBLE_CLICK },
		{ EVT_MOUSE_MOVE, EVT_FLAG_DOUBLE_CLICK },
		{ EVT_MOUSE_UP, EVT_FLAG_DOUBLE_CLICK },
		{ EVT_MOUSE_DOWN, 0 },
		{ EVT_MOUSE_UP, 0 },
	};
	EXPECT_EQ(types_and_flags(w), expected);
	oprofile_remove_key("doubleclick", nullptr);
}

TEST_F(EventsTest, KeysAreLowerCasedAndRepeatsMarked)
{
	window* w = make("w", root, 0, 0, 100, 100);
	set_focus_window(w, &wm);
	s_seen.clear();
	struct Step
	{
		int type;
		int key;
		int flags;
		int expected_key;
		int expected_flags;
	} steps[] = {
		{ EVT_KEY_DOWN, 'A', 0, 'a', 0 },
		{ EVT_KEY_DOWN, 'A', 0, 'a', EVT_FLAG_REPEAT },
		{ EVT_KEY_UP, 'A', 0, 'a', 0 },
		{ EVT_KEY_DOWN, 'A', 0, 'a', 0 },
		{ EVT_KEY_DOWN, 'A', EVT_FLAG_SHIFT, 'a', EVT_FLAG_SHIFT },
		{ EVT_KEY_DOWN, 'Z', 0, 'z', 0 },
		{ EVT_KEY_DOWN, '[', 0, '[', 0 },
		{ EVT_KEY_DOWN, 0x97, 0, 0x97, 0 },
	};
	for (const Step& s : steps) ASSERT_EQ(send_event_full(nullptr, s.type, s.flags, 0, 0, s.key, 0, 1024, &wm), 0);
	dispatch_all();
	auto seen = by_windows();
	ASSERT_EQ(seen.size(), std::size(steps));
	for (size_t i = 0; i < seen.size(); i++) {
		EXPECT_EQ(seen[i].evt.key, steps[i].expected_key) << i;
		EXPECT_EQ(seen[i].evt.flags, steps[i].expected_flags) << i;
		EXPECT_EQ(seen[i].target, w);
	}
}

TEST_F(EventsTest, HandlersGetWindowCoordinatesTheFilterScreenOnes)
{
	window* panel = make("panel", root, 100, 50, 200, 100, declines);
	window* button = make("button", panel, 150, 80, 20, 20);
	region_free(panel->reg);
	panel->reg = region_alloc_rect(100, 50, 300, 150);
	region_set_rect(button->reg, 0, 0, 0, 0);   // covered: presses hit the panel
	wm.event_hook = filter_hook;
	s_seen.clear();
	pointer(EVT_MOUSE_DOWN, 110, 60, 0);
	EXPECT_EQ(wm.pointer_x, 110);
	EXPECT_EQ(wm.pointer_y, 60);
	std::vector<std::tuple<window*, int, int>> got;
	for (const seen_event& s : s_seen)
		if (s.evt.type == EVT_MOUSE_DOWN) got.push_back({ s.target, s.evt.x, s.evt.y });
	// filter first (screen), then the panel, then its child asked in turn
	std::vector<std::tuple<window*, int, int>> expected = {
		{ nullptr, 110, 60 },
		{ panel, 10, 10 },
		{ button, -40, -20 },
	};
	EXPECT_EQ(got, expected);
}

TEST_F(EventsTest, TransparentWindowsPassHitsToTheirAncestor)
{
	window* panel = make("panel", root, 0, 0, 300, 300);
	window* frame = make("frame", panel, 10, 10, 100, 100);
	window* label = make("label", frame, 20, 20, 50, 50);
	frame->flags |= WIN_FLAG_TRANSPARENT_FOR_POINTER;
	label->flags |= WIN_FLAG_TRANSPARENT_FOR_POINTER;
	region_set_rect(panel->reg, 0, 0, 10, 10);
	region_set_rect(frame->reg, 10, 10, 20, 20);
	region_set_rect(root->reg, 400, 400, 800, 600);
	struct
	{
		int x, y;
		window* expected;
	} cases[] = { { 30, 30, panel }, { 15, 15, panel }, { 5, 5, panel }, { 500, 500, root } };
	for (auto& c : cases) {
		wm.pointer_x = c.x;
		wm.pointer_y = c.y;
		window* hit = nullptr;
		EXPECT_EQ(find_window_at_pointer(root, &hit, &wm), 1);
		EXPECT_EQ(hit, c.expected) << c.x;
	}
	wm.pointer_x = 900;
	window* hit = nullptr;
	EXPECT_EQ(find_window_at_pointer(root, &hit, &wm), 0);
	// a transparent root has no ancestor to take the hit
	root->flags |= WIN_FLAG_TRANSPARENT_FOR_POINTER;
	wm.pointer_x = wm.pointer_y = 500;
	EXPECT_EQ(find_window_at_pointer(root, &hit, &wm), 0);
}

TEST_F(EventsTest, ChildrenAreAskedOnlyWhenTheHandlerDeclines)
{
	window* parent = make("parent", root, 0, 0, 100, 100, declines);
	window* a = make("a", parent, 0, 0, 10, 10, declines);
	window* b = make("b", parent, 0, 0, 10, 10);
	window* c = make("c", parent, 0, 0, 10, 10);
	window* bare = make("bare", root, 0, 0, 10, 10, nullptr);
	window* under_bare = make("under_bare", bare, 0, 0, 10, 10);
	s_seen.clear();
	EXPECT_EQ(send_event_now(parent, EVT_TOGGLE, &wm), 1);
	auto seen = by_windows();
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0].target, parent);
	EXPECT_EQ(seen[1].target, a);
	EXPECT_EQ(seen[2].target, b);
	(void)c;

	// a window without a handler passes nothing on; the fallback gets it
	window* fallback = make("fallback", root, 0, 0, 10, 10);
	wm.fallback_window = fallback;
	s_seen.clear();
	EXPECT_EQ(send_event_now(bare, EVT_TOGGLE, &wm), 1);
	seen = by_windows();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].target, fallback);
	(void)under_bare;
	EXPECT_EQ(call_window_handler(bare, EVT_TOGGLE), 0);
	EXPECT_EQ(call_window_handler(nullptr, EVT_TOGGLE), 0);
	EXPECT_EQ(call_window_handler(c, EVT_TOGGLE), 1);

	// a quit request with no window is the global filter's: it asks to exit
	s_seen.clear();
	ASSERT_EQ(send_event(nullptr, EVT_QUIT_REQUEST, &wm), 0);
	dispatch_all();
	EXPECT_TRUE(by_windows().empty());
	EXPECT_EQ(__atomic_load_n(&wm.exit_request, __ATOMIC_RELAXED), 1);
}

TEST_F(EventsTest, EventsForRemovedWindowsAreLoggedAndDropped)
{
	window* w = make("gone", root, 0, 0, 10, 10);
	ASSERT_EQ(send_event(w, EVT_TOGGLE, &wm), 0);
	remove_window(w, &wm);
	s_seen.clear();
	testing::internal::CaptureStdout();
	dispatch_all();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("ERROR: can't handle event 34 by removed window (gone)\n"), std::string::npos) << out;
	EXPECT_TRUE(by_windows().empty());
}

namespace {
window* g_elsewhere;
int moves_focus_on_unfocus(wm_event* evt, window_manager* wm)
{
	wm_fixture::record_handler(evt, wm);
	if (evt->type == EVT_UNFOCUS) set_focus_window(g_elsewhere, wm);
	return 1;
}
}

TEST_F(EventsTest, FocusMovesWithEventsAndRereadsAfterUnfocus)
{
	window* a = make("a", root, 0, 0, 10, 10, moves_focus_on_unfocus);
	window* b = make("b", root, 0, 0, 10, 10);
	window* c = make("c", root, 0, 0, 10, 10);
	g_elsewhere = b;
	set_focus_window(a, &wm);
	s_seen.clear();
	set_focus_window(c, &wm);
	// a loses the focus, its handler gives it to b, then c takes it from b
	std::vector<std::pair<window*, int>> got, expected = {
		{ a, EVT_UNFOCUS }, { b, EVT_FOCUS }, { c, EVT_FOCUS } };
	for (const seen_event& s : by_windows()) got.push_back({ s.target, s.evt.type });
	EXPECT_EQ(got, expected);
	EXPECT_EQ(wm.focus_window, c);
	EXPECT_EQ(wm.prev_focus_window, b);

	// setting the same focus again sends nothing; null clears it
	s_seen.clear();
	set_focus_window(c, &wm);
	EXPECT_TRUE(by_windows().empty());
	set_focus_window(nullptr, &wm);
	EXPECT_EQ(wm.focus_window, nullptr);
	EXPECT_EQ(wm.focus_id, 0);
	EXPECT_EQ(wm.prev_focus_window, c);
	ASSERT_EQ(by_windows().size(), 1u);
	EXPECT_EQ(by_windows()[0].evt.type, EVT_UNFOCUS);
}

namespace {
window* g_victim;
int removes_victim_on_unfocus(wm_event* evt, window_manager* wm)
{
	wm_fixture::record_handler(evt, wm);
	if (evt->type == EVT_UNFOCUS && g_victim) remove_window(g_victim, wm);
	return 1;
}
}

// The old focus's handler removes the window about to take the focus: the
// removed record must not hold the focus, and once the record is reused by
// another window, keys must not reach that window, which never got EVT_FOCUS.
TEST_F(EventsTest, ARemovedFocusTargetLeavesNoFocus)
{
	window* a = make("a", root, 0, 0, 10, 10, removes_victim_on_unfocus);
	window* target = make("target", root, 0, 0, 10, 10);
	g_victim = target;
	set_focus_window(a, &wm);
	set_focus_window(target, &wm);
	g_victim = nullptr;
	EXPECT_EQ(wm.focus_window, nullptr);
	EXPECT_EQ(wm.focus_id, 0);

	// a stale focus (a record reused under a new id) routes nothing to the new owner
	window* b = make("b", root, 0, 0, 10, 10);
	set_focus_window(b, &wm);
	remove_window(b, &wm);
	wm.focus_window = b;       // what an old focus pointer looks like after reuse
	wm.focus_id = 7777;
	window* reused = make("reused", root, 0, 0, 10, 10);
	ASSERT_EQ(reused, b);
	s_seen.clear();
	testing::internal::CaptureStdout();
	ASSERT_EQ(send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, 'x', 0, 1024, &wm), 0);
	dispatch_all();
	std::string out = testing::internal::GetCapturedStdout();
	for (const seen_event& s : by_windows()) EXPECT_NE(s.target, reused) << s.evt.type;
	EXPECT_EQ(out.find("by removed window"), std::string::npos) << out;
}

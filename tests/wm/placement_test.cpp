/*
 * Tests of window placement programs: arrays of int64 opcodes and numbers, ended by LAYOUT_END,
 * that calc_controller runs against a start value, a parent size and the window manager's shared
 * layout register. PlacementTest drives the evaluator and set_window_controller directly on bare
 * windows. PlacementTreeTest starts a window-less manager with a shown 800 x 600 root, so that
 * calc_window_geometry, apply_window_controllers and recalc_regions run through the window tree
 * and send layout events. layout_recorder copies those events into g_log, which is set at the end
 * of SetUp and cleared in TearDown.
 */
#include "wm/placement.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "base/omem.h"
#include "support/test_env.h"
#include "wm/wm.h"

namespace {

// Events of the layout family that reached each window, in order.
struct layout_log
{
	std::vector<std::pair<window*, int>> events;
	// Counts the logged events that match both the window and the event type.
	int count(window* w, int type) const
	{
		int n = 0;
		for (auto& e : events) n += e.first == w && e.second == type;
		return n;
	}
};
// Global because layout_recorder is a plain handler with no user data; while it is null, no event
// is recorded.
layout_log* g_log;

// Handler of every window made by the tree fixture. It returns 0 for every event and only watches
// the two layout events.
int layout_recorder(wm_event* evt, window_manager*)
{
	if (g_log && (evt->type == EVT_BEFORE_LAYOUT || evt->type == EVT_AFTER_LAYOUT)) {
		g_log->events.push_back({ evt->window, evt->type });
		// The placement runs after the event before it and marks it done after.
		EXPECT_EQ(evt->window->geometry_calculated, evt->type == EVT_AFTER_LAYOUT ? 1 : 0);
	}
	return 0;
}

// The evaluator needs nothing of the window manager but its register.
struct PlacementTest : testing::Test
{
	framework_scope fw;
	std::unique_ptr<window_manager> wm { new window_manager() };
};

// A started window manager with a shown root of 800 x 600 for the placement
// that goes through events and the tree.
struct PlacementTreeTest : testing::Test
{
	framework_scope fw;
	std::unique_ptr<window_manager> wm { new window_manager() };
	window* root = nullptr;
	layout_log log;

	void SetUp() override
	{
		// Each test gets a fresh manager started without a window; the root created next gives
		// children a parent of 800 x 600 to measure against.
		ASSERT_EQ(wm_init("placement", 800, 600, WM_FLAG_NOWINDOW, wm.get()), 0);
		wm->screen_xsize = 800;
		wm->screen_ysize = 600;
		root = new_window("root", 0, 0, 800, 600, 0, nullptr, layout_recorder, wm.get());
		ASSERT_NE(root, nullptr);
		show_window(root, wm.get());
		// Set last, so events sent while the root is created and shown are not recorded.
		g_log = &log;
	}
	void TearDown() override
	{
		g_log = nullptr;
		// The root is removed only if it still exists, before the manager is taken down.
		if (wm->root) remove_window(wm->root, wm.get());
		wm_deinit(wm.get());
	}
	window* child(const char* name, int x, int y, int xsize, int ysize, window* parent = nullptr)
	{
		// Children default to the root as parent and are shown at once.
		window* w = new_window(name, x, y, xsize, ysize, 0, parent ? parent : root, layout_recorder, wm.get());
		show_window(w, wm.get());
		return w;
	}
};

} // namespace

TEST_F(PlacementTest, EvaluatorFollowsTheOpcodeRules)
{
	window ref = {};
	ref.x = 33;
	ref.y = 44;
	ref.xsize = 512;
	ref.ysize = 20;
	ref.geometry_calculated = 1;
	// The address of ref as a number, so it can stand in the int64 program right after
	// LAYOUT_REF_WINDOW.
	const int64_t W = (int64_t)(intptr_t)&ref;
	struct eval_case
	{
		const char* name;
		std::vector<int64_t> program;
		int32_t start, parent_size, reg, want, want_reg;
	};
	// Worked example from the table. For "far side stays on", 800 - 10 gives 790, and ADD 5 then
	// adds 800 - 5 = 795, giving 1585. For "register example", 512 * 235 / 256 = 470, MIN 300
	// gives 300, which STORE puts in the register; 100 percent of 1000, minus the register, gives
	// 700.
	const eval_case cases[] = {
		{ "end only keeps the start value", { LAYOUT_END }, 7, 800, 0, 7, 0 },
		{ "a second number assigns", { 100, 200, LAYOUT_END }, 7, 800, 0, 200, 0 },
		{ "add to the start value", { LAYOUT_ADD, 30, LAYOUT_END }, 5, 800, 0, 35, 0 },
		{ "subtract from the start value", { LAYOUT_SUB, 30, LAYOUT_END }, 5, 800, 0, -25, 0 },
		{ "percent truncates toward zero (negative)", { LAYOUT_PERCENT, -1, LAYOUT_END }, 0, 150, 0, -1, 0 },
		{ "percent truncates toward zero", { LAYOUT_PERCENT, 25, LAYOUT_END }, 0, 801, 0, 200, 0 },
		{ "far side", { LAYOUT_FAR_SIDE, 10, LAYOUT_END }, 0, 800, 0, 790, 0 },
		{ "far side stays on", { LAYOUT_FAR_SIDE, 10, LAYOUT_ADD, 5, LAYOUT_END }, 0, 800, 0, 1585, 0 },
		{ "percent wins over far side", { LAYOUT_FAR_SIDE, LAYOUT_PERCENT, 10, LAYOUT_END }, 0, 800, 0, 80, 0 },
		{ "far side again after percent", { LAYOUT_FAR_SIDE, LAYOUT_PERCENT, 10, LAYOUT_ADD, 10, LAYOUT_END }, 0, 800,
			0, 870, 0 },
		{ "near side ends far side", { LAYOUT_FAR_SIDE, 10, LAYOUT_NEAR_SIDE, LAYOUT_ADD, 10, LAYOUT_END }, 0, 800, 0,
			800, 0 },
		{ "load keeps the pending operator", { 100, LAYOUT_ADD, LAYOUT_LOAD, LAYOUT_END }, 0, 800, 42, 42, 42 },
		{ "operator before load applies after it", { 100, LAYOUT_ADD, LAYOUT_LOAD, 5, LAYOUT_END }, 0, 800, 42, 47,
			42 },
		{ "a later operator replaces an earlier one", { 100, LAYOUT_ADD, LAYOUT_SUB, 10, LAYOUT_END }, 0, 800, 0, 90,
			0 },
		{ "register drops the percent flag", { LAYOUT_PERCENT, LAYOUT_REG, 10, LAYOUT_END }, 0, 200, 7, 10, 7 },
		{ "window field ignores far side", { LAYOUT_FAR_SIDE, LAYOUT_REF_WINDOW, W, LAYOUT_REF_X, LAYOUT_END }, 0, 800,
			0, 33, 0 },
		{ "window fields", { LAYOUT_REF_WINDOW, W, LAYOUT_REF_X2, LAYOUT_ADD, LAYOUT_REF_Y2, LAYOUT_SUB,
			LAYOUT_REF_XSIZE, LAYOUT_ADD, LAYOUT_REF_YSIZE, LAYOUT_ADD, LAYOUT_REF_Y, LAYOUT_END }, 0, 800, 0,
			545 + 64 - 512 + 20 + 44, 0 },
		{ "multiply rounds toward minus infinity", { -100, LAYOUT_MUL256, 129, LAYOUT_END }, 0, 800, 0, -51, 0 },
		{ "multiply", { 100, LAYOUT_MUL256, 129, LAYOUT_END }, 0, 800, 0, 50, 0 },
		{ "minimum and maximum", { LAYOUT_MIN, 5, LAYOUT_MAX, 3, LAYOUT_END }, 10, 800, 0, 5, 0 },
		{ "store", { 55, LAYOUT_STORE, 1, LAYOUT_END }, 0, 800, 9, 1, 55 },
		{ "register example", { LAYOUT_REF_WINDOW, W, LAYOUT_REF_XSIZE, LAYOUT_MUL256, 235, LAYOUT_MIN, 300,
			LAYOUT_STORE, LAYOUT_PERCENT, 100, LAYOUT_SUB, LAYOUT_REG, LAYOUT_END }, 0, 1000, 0, 700, 300 },
		{ "register example, window above", { LAYOUT_REF_WINDOW, W, LAYOUT_REF_XSIZE, LAYOUT_MUL256, 235, LAYOUT_MIN,
			300, LAYOUT_STORE, LAYOUT_PERCENT, 100, LAYOUT_SUB, LAYOUT_REG, LAYOUT_SUB, LAYOUT_REG, LAYOUT_END }, 0,
			1000, 0, 400, 300 },
		{ "pending operator at the end", { LAYOUT_ADD, LAYOUT_PERCENT, LAYOUT_FAR_SIDE, LAYOUT_END }, 5, 800, 0, 5, 0 },
		{ "add wraps", { INT32_MAX, LAYOUT_ADD, 1, LAYOUT_END }, 0, 800, 0, INT32_MIN, 0 },
		{ "subtract wraps", { LAYOUT_SUB, 1, LAYOUT_END }, INT32_MIN, 800, 0, INT32_MAX, 0 },
		{ "multiply wraps", { 0x10000, LAYOUT_MUL256, 0x10000, LAYOUT_END }, 0, 800, 0, 0, 0 },
		{ "percent product wraps", { LAYOUT_PERCENT, INT32_MAX, LAYOUT_END }, 0, 2, 0, -2 / 100, 0 },
		{ "far side wraps", { LAYOUT_FAR_SIDE, INT32_MIN, LAYOUT_END }, 0, 1, 0, INT32_MIN + 1, 0 },
		{ "numbers are the low 32 bits", { (int64_t)0x100000005, LAYOUT_END }, 0, 800, 0, 5, 0 },
		{ "window field without a window reads 0", { 9, LAYOUT_ADD, LAYOUT_REF_X, LAYOUT_END }, 0, 800, 0, 9, 0 },
		{ "null window reads 0", { LAYOUT_REF_WINDOW, 0, LAYOUT_REF_Y2, LAYOUT_END }, 3, 800, 0, 0, 0 },
		{ "window opcode cut short", { 4, LAYOUT_REF_WINDOW, LAYOUT_END }, 0, 800, 0, 4, 0 },
	};
	for (const eval_case& c : cases) {
		SCOPED_TRACE(c.name);
		// The register lives in the window manager and outlives a call, so each case sets it
		// before running.
		wm->layout_register = c.reg;
		int32_t v = c.start;
		// The program reads and rewrites v in place; its start value is what the program sees
		// before the first opcode.
		calc_controller(c.program.data(), &v, c.parent_size, wm.get());
		EXPECT_EQ(v, c.want);
		EXPECT_EQ(wm->layout_register, c.want_reg);
	}
}

TEST_F(PlacementTest, ProgramsAreStoredExactlyAndGrowByTheRule)
{
	window w = {};
	window ref = {};
	// Int literals, negatives, a percent opcode and a window pointer, widened each.
	int64_t* p = set_window_controller(&w, CONTROLLER_Y2, wm.get(), LAYOUT_REF_WINDOW, &ref, LAYOUT_REF_Y2,
		LAYOUT_ADD, -7, LAYOUT_PERCENT, 50, LAYOUT_SUB, (short)-1000, LAYOUT_MAX, INT32_MIN, LAYOUT_END);
	ASSERT_NE(p, nullptr);
	const int64_t want[12] = { LAYOUT_REF_WINDOW, (int64_t)(intptr_t)&ref, LAYOUT_REF_Y2, LAYOUT_ADD, -7,
		LAYOUT_PERCENT, 50, LAYOUT_SUB, -1000, LAYOUT_MAX, (int64_t)INT32_MIN, LAYOUT_END };
	// Each vararg is stored as one int64, including the pointer and the short and unsigned values.
	for (int i = 0; i < 12; i++) EXPECT_EQ(p[i], want[i]) << i;
	// Room for 4, then i + 4 at elements 4 and 8.
	EXPECT_EQ(omem_get_size(p), 12 * sizeof(int64_t));
	// The array is owned by the window slot, and controllers_set records that some slot has a
	// program.
	EXPECT_EQ(w.controllers[CONTROLLER_Y2], p);
	EXPECT_EQ(w.controllers_set, 1);

	// A shorter program reuses the array; elements after LAYOUT_END are not stored.
	int64_t* q = set_window_controller(&w, CONTROLLER_Y2, wm.get(), 5, LAYOUT_END, 6, 7);
	// The same array comes back, because two elements fit in the twelve already allocated.
	EXPECT_EQ(q, p);
	EXPECT_EQ(q[0], 5);
	EXPECT_EQ(q[1], LAYOUT_END);
	// Elements after the new end keep the previous program's data.
	EXPECT_EQ(q[2], LAYOUT_REF_Y2);

	// A missing end is added; a new array has room for 4.
	int64_t* r = set_window_controller(&w, CONTROLLER_X1, wm.get(), LAYOUT_PERCENT, 100u);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], LAYOUT_PERCENT);
	EXPECT_EQ(r[1], 100);
	EXPECT_EQ(r[2], LAYOUT_END);
	// Three elements fit in the first allocation of 4.
	EXPECT_EQ(omem_get_size(r), 4 * sizeof(int64_t));
	// With no arguments, the stored program is the end marker alone.
	int64_t* e = set_window_controller(&w, CONTROLLER_X2, wm.get());
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e[0], LAYOUT_END);

	// Controller numbers outside 0..3 are refused and change nothing.
	EXPECT_EQ(set_window_controller(&w, 4, wm.get(), 1, LAYOUT_END), nullptr);
	EXPECT_EQ(set_window_controller(&w, -1, wm.get(), 1, LAYOUT_END), nullptr);
	EXPECT_EQ(set_window_controller(nullptr, 0, wm.get(), 1, LAYOUT_END), nullptr);
	EXPECT_EQ(w.controllers[CONTROLLER_X1], r);
	EXPECT_EQ(w.controllers[CONTROLLER_Y1], nullptr);
	// The bare window is not part of any manager, so the test frees its arrays itself.
	for (int64_t*& c : w.controllers) omem_free(c);
}

TEST_F(PlacementTreeTest, ApplyStoresEdgesInOrderAndSendsLayoutEvents)
{
	window* parent = child("parent", 0, 0, 300, 200);
	window* a = child("a", 10, 20, 30, 40, parent);
	// An x2 left of x1 swaps the edges; y2 keeps the start value y1 + ysize.
	set_window_controller(a, CONTROLLER_X1, wm.get(), 100, LAYOUT_END);
	set_window_controller(a, CONTROLLER_X2, wm.get(), LAYOUT_PERCENT, 10, LAYOUT_END);
	set_window_controller(a, CONTROLLER_Y1, wm.get(), LAYOUT_FAR_SIDE, 50, LAYOUT_END);
	a->flags |= WIN_FLAG_BEFORE_LAYOUT | WIN_FLAG_AFTER_LAYOUT;
	// x1 is 100, and x2 is 10 percent of the parent's 300, which is 30; the edges are swapped,
	// giving x 30 and xsize 70. y1 is 200 - 50 = 150.
	calc_window_geometry(a, wm.get());
	EXPECT_EQ(a->x, 30);
	EXPECT_EQ(a->xsize, 70);
	EXPECT_EQ(a->y, 150);
	EXPECT_EQ(a->ysize, 40);
	// Both layout flags are set, so one event comes before the placement and one after it.
	ASSERT_EQ(log.events.size(), 2u);
	EXPECT_EQ(log.events[0], std::make_pair(a, EVT_BEFORE_LAYOUT));
	EXPECT_EQ(log.events[1], std::make_pair(a, EVT_AFTER_LAYOUT));
	// Already calculated: nothing happens until the next invalidation.
	calc_window_geometry(a, wm.get());
	EXPECT_EQ(log.events.size(), 2u);

	// Edges beyond 16 bits are truncated; y edges are ordered too.
	window* b = child("b", 0, 0, 10, 10, parent);
	set_window_controller(b, CONTROLLER_X1, wm.get(), 40000, LAYOUT_END);
	set_window_controller(b, CONTROLLER_X2, wm.get(), 40010, LAYOUT_END);
	set_window_controller(b, CONTROLLER_Y2, wm.get(), -5, LAYOUT_END);
	// apply_window_controllers places the window directly, without the layout events.
	apply_window_controllers(b, wm.get());
	// 40000 does not fit in int16_t and becomes -25536; the width of 10 survives.
	EXPECT_EQ(b->x, (int16_t)(40000 - 65536));
	EXPECT_EQ(b->xsize, 10);
	// y2 of -5 is above the start y1 of 0, so the edges are swapped: y -5, ysize 5.
	EXPECT_EQ(b->y, -5);
	EXPECT_EQ(b->ysize, 5);

	// Ignored controllers keep the geometry, yet mark and announce the layout.
	window* c = child("c", 1, 2, 3, 4, parent);
	set_window_controller(c, CONTROLLER_X1, wm.get(), 100, LAYOUT_END);
	c->flags |= WIN_FLAG_IGNORE_CONTROLLERS | WIN_FLAG_AFTER_LAYOUT;
	calc_window_geometry(c, wm.get());
	EXPECT_EQ(c->x, 1);
	EXPECT_EQ(c->geometry_calculated, 1);
	EXPECT_EQ(log.count(c, EVT_AFTER_LAYOUT), 1);

	// The root is never placed by programs.
	set_window_controller(root, CONTROLLER_X1, wm.get(), 100, LAYOUT_END);
	calc_window_geometry(root, wm.get());
	EXPECT_EQ(root->x, 0);
	EXPECT_EQ(root->geometry_calculated, 0);
	// A null window is accepted and does nothing.
	calc_window_geometry(nullptr, wm.get());
}

TEST_F(PlacementTreeTest, RecalculationReusesGeometryAndTheSharedRegister)
{
	window* a = child("a", 0, 0, 100, 50);
	window* b = child("b", 0, 60, 100, 50);
	// A stores its right edge; B, evaluated after it, starts there.
	set_window_controller(a, CONTROLLER_X2, wm.get(), LAYOUT_PERCENT, 25, LAYOUT_STORE, LAYOUT_END);
	set_window_controller(b, CONTROLLER_X1, wm.get(), LAYOUT_REG, LAYOUT_END);
	apply_window_controllers(a, wm.get());
	// The order matters: b reads the register only after a has written it.
	apply_window_controllers(b, wm.get());
	EXPECT_EQ(a->xsize, 200);
	EXPECT_EQ(b->x, 200);
	EXPECT_EQ(wm->layout_register, 200);

	// A program that only adds moves the window at every recalculation.
	window* m = child("m", 0, 0, 10, 10);
	set_window_controller(m, CONTROLLER_X1, wm.get(), LAYOUT_ADD, 5, LAYOUT_END);
	// Each recalculation starts from the current x, so ADD 5 gives 0, then 5, then 10. The width
	// is kept.
	recalc_regions(wm.get());
	EXPECT_EQ(m->x, 5);
	recalc_regions(wm.get());
	EXPECT_EQ(m->x, 10);
	EXPECT_EQ(m->xsize, 10);
}

TEST_F(PlacementTreeTest, ReferenceCyclesEndAndComputeEachWindowOnce)
{
	window* a = child("a", 0, 0, 10, 10);
	window* b = child("b", 0, 20, 10, 10);
	a->flags |= WIN_FLAG_AFTER_LAYOUT;
	b->flags |= WIN_FLAG_AFTER_LAYOUT;
	set_window_controller(a, CONTROLLER_X1, wm.get(), LAYOUT_REF_WINDOW, b, LAYOUT_REF_X, LAYOUT_ADD, 10, LAYOUT_END);
	set_window_controller(b, CONTROLLER_X1, wm.get(), LAYOUT_REF_WINDOW, a, LAYOUT_REF_X, LAYOUT_ADD, 10, LAYOUT_END);
	// b needs a, and a needs b. The geometry_busy mark stops the second visit, and the busy window
	// is read as it stands.
	recalc_regions(wm.get());
	EXPECT_EQ(log.count(a, EVT_AFTER_LAYOUT), 1);
	EXPECT_EQ(log.count(b, EVT_AFTER_LAYOUT), 1);
	// b is on top and computed first; it computes a, which reads b as it is.
	EXPECT_EQ(a->x, 10);
	EXPECT_EQ(b->x, 20);
	EXPECT_EQ(a->geometry_busy, 0);
	EXPECT_EQ(b->geometry_busy, 0);

	// A window referring to itself reads its own current geometry.
	window* s = child("s", 7, 0, 10, 10);
	// x2 of s is 7 + 10 = 17, and it becomes the new x1.
	set_window_controller(s, CONTROLLER_X1, wm.get(), LAYOUT_REF_WINDOW, s, LAYOUT_REF_X2, LAYOUT_END);
	recalc_regions(wm.get());
	EXPECT_EQ(s->x, 17);
}

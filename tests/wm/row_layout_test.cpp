/*
 * Tests row layout placement and nested screen locking on a window manager started without a
 * window at 800 x 600. SetUp starts the manager. TearDown removes the root window and then
 * deinitialises, skipping that step when a test has already shut down and cleared started. A
 * helper reports whether the device mutex is free by trying it from a new thread.
 */
#include "wm/row_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "support/test_env.h"
#include "wm/placement.h"
#include "wm/wm.h"

namespace {

struct RowLayoutTest : testing::Test
{
	framework_scope fw;
	std::unique_ptr<window_manager> wm { new window_manager() };
	// Set only after wm_init succeeds, so TearDown never deinitialises a manager that did not
	// start or was already shut down.
	bool started = false;

	void SetUp() override
	{
		ASSERT_EQ(wm_init("rows", 800, 600, WM_FLAG_NOWINDOW, wm.get()), 0);
		started = true;
	}
	void TearDown() override
	{
		if (wm->root) remove_window(wm->root, wm.get());
		if (started) wm_deinit(wm.get());
	}
};

// Whether another thread can take the mutex now (it lets go at once).
bool free_for_other_thread(omutex* m)
{
	bool got = false;
	std::thread t([&] {
		// Releases the mutex at once when it gets it, so the probe leaves it as it found it.
		if (omutex_trylock(m) == 0) {
			got = true;
			omutex_unlock(m);
		}
	});
	t.join();
	return got;
}

} // namespace

TEST_F(RowLayoutTest, SpreadsVisibleWindowsAcrossTheParent)
{
	wm->screen_xsize = 800;
	wm->screen_ysize = 600;
	wm->interelement_space = 3;
	wm->interelement_space2 = 2;
	const int g = wm->interelement_space2;
	window* root = new_window("root", 0, 0, 800, 600, 0, nullptr, nullptr, wm.get());
	window* parent = new_window("page", 0, 0, 300, 400, 0, root, nullptr, wm.get());
	window* a = new_window("a", 0, 0, 10, 20, 0, parent, nullptr, wm.get());
	window* hidden = new_window("hidden", 5, 6, 10, 90, 0, parent, nullptr, wm.get());
	window* b = new_window("b", 0, 0, 10, 35, 0, parent, nullptr, wm.get());
	window* c = new_window("c", 0, 0, 10, 25, 0, parent, nullptr, wm.get());
	hidden->flags |= WIN_FLAG_HIDDEN;
	show_window(root, wm.get());

	row_layout rows;
	// The first row starts at y 10.
	row_layout_init(&rows, wm.get(), 10);
	row_layout_add(&rows, a);
	row_layout_add(&rows, hidden);
	row_layout_add(&rows, nullptr);
	row_layout_add(&rows, b);
	row_layout_add(&rows, c);
	// Hidden and null entries take no room. The row is as tall as its tallest visible window, b at
	// 35, plus interelement_space 3, which makes the next y 10 + 35 + 3 = 48.
	row_layout_place_row(&rows, ROW_LAYOUT_SPREAD);
	EXPECT_EQ(rows.count, 0);
	EXPECT_EQ(rows.y, 10 + 35 + 3);
	recalc_regions(wm.get());
	struct want
	{
		window* w;
		int x, xsize;
	};
	// Within the 300-wide parent, a and b start at 0 and 99 and are 99 wide less the gap g of 2.
	// The last window, c at 198, runs to the parent's edge with a width of 102.
	for (const want& e : { want { a, 0, 99 - g }, want { b, 99, 99 - g }, want { c, 198, 102 } }) {
		SCOPED_TRACE(e.w->name);
		EXPECT_EQ(e.w->x, e.x);
		EXPECT_EQ(e.w->xsize, e.xsize);
		EXPECT_EQ(e.w->y, 10);
	}
	EXPECT_EQ(hidden->x, 5);
	EXPECT_EQ(hidden->y, 6);
	// The hidden window keeps its own position of 5,6, and its controllers_set stays 0.
	EXPECT_EQ(hidden->controllers_set, 0);

	// The widths follow the parent at the next recalculation.
	parent->xsize = 600;
	// Positions and widths are worked out again from the parent at recalc_regions, not fixed when
	// the row is placed.
	recalc_regions(wm.get());
	EXPECT_EQ(b->x, 198);
	EXPECT_EQ(c->xsize, 204);

	// A row with nothing visible places nothing and keeps y.
	row_layout_add(&rows, hidden);
	row_layout_place_row(&rows, ROW_LAYOUT_SPREAD);
	EXPECT_EQ(rows.y, 48);
	EXPECT_EQ(rows.count, 0);
	// The next row starts below the first.
	row_layout_add(&rows, a);
	row_layout_place_row(&rows, ROW_LAYOUT_SPREAD);
	recalc_regions(wm.get());
	EXPECT_EQ(a->y, 48);
	EXPECT_EQ(a->x, 0);
	// A lone visible window takes the parent's full width of 600.
	EXPECT_EQ(a->xsize, 600);
	// The next row starts below this one: 48 + a's height of 20 + 3 = 71.
	EXPECT_EQ(rows.y, 48 + 20 + 3);
	row_layout_deinit(&rows);
	EXPECT_EQ(rows.windows, nullptr);
	// A null layout is accepted by both calls.
	row_layout_add(nullptr, a);
	row_layout_place_row(nullptr, ROW_LAYOUT_SPREAD);
}

TEST_F(RowLayoutTest, NestedScreenLocksHoldTheDeviceMutexOnce)
{
	// The window-less device locks nothing; the X11 device's operations do.
	auto window_less_unlock = wm->dev_screen_unlock;
	// Installs the device lock functions so the device mutex is really taken. The window-less
	// unlock is saved for the shutdown check below.
	wm->dev_screen_lock = device_screen_lock;
	wm->dev_screen_unlock = device_screen_unlock;
	wm->cur_transparency = 40;

	screen_lock(nullptr, wm.get());
	EXPECT_EQ(wm->cur_transparency, 255);
	screen_lock(nullptr, wm.get());
	// Nested locks add to the count, while screen_locked stays at 1 and the mutex is held only
	// once.
	EXPECT_EQ(wm->screen_lock_count, 2);
	EXPECT_EQ(wm->screen_locked, 1);
	EXPECT_FALSE(free_for_other_thread(&wm->device_mutex));
	screen_unlock(nullptr, wm.get());
	EXPECT_EQ(wm->screen_locked, 1);
	EXPECT_FALSE(free_for_other_thread(&wm->device_mutex));
	screen_unlock(nullptr, wm.get());
	EXPECT_EQ(wm->screen_locked, 0);
	EXPECT_EQ(wm->screen_lock_count, 0);
	EXPECT_TRUE(free_for_other_thread(&wm->device_mutex));
	// An unlock without a lock changes nothing.
	screen_unlock(nullptr, wm.get());
	EXPECT_EQ(wm->screen_lock_count, 0);
	EXPECT_EQ(wm->screen_locked, 0);
	EXPECT_TRUE(free_for_other_thread(&wm->device_mutex));

	// A lock left open at shutdown is reported, and shutdown still ends even
	// though the window-less unlock cannot lower the count.
	device_screen_lock(nullptr, wm.get());
	device_screen_unlock(nullptr, wm.get());
	// One lock and unlock pair, then one more lock, leaves the count at 1. With the window-less
	// unlock restored, wm_deinit cannot bring it down and must report it.
	device_screen_lock(nullptr, wm.get());
	wm->dev_screen_unlock = window_less_unlock;
	wm_deinit(wm.get());
	// wm_deinit has already run, so TearDown must not call it again.
	started = false;
	// The returned buffer is freed with omem_free.
	char* log = olog_get_latest(4096);
	ASSERT_NE(log, nullptr);
	EXPECT_NE(std::string(log).find("WM: WARNING. Screen is still locked (1)\n"), std::string::npos);
	omem_free(log);
}

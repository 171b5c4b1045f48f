// A started window manager (window-less) with a test clock and a log of the
// events windows and the global filter saw.
#pragma once
#include "wm/wm.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

// An 800 x 600 screen and a shown root window of its size without a handler;
// null when the window could not be made.
inline window* show_screen_root(window_manager* wm)
{
	wm->screen_xsize = 800;
	wm->screen_ysize = 600;
	window* root = new_window("root", 0, 0, 800, 600, 0, nullptr, nullptr, wm);
	if (root) show_window(root, wm);
	return root;
}

struct seen_event
{
	window* target;   // the window whose handler got it; null: the global filter
	wm_event evt;
};

struct wm_fixture : testing::Test
{
	static inline uint32_t s_ticks;
	static inline std::vector<seen_event> s_seen;
	static uint32_t test_ticks() { return s_ticks; }
	static uint32_t test_ms() { return s_ticks / 50; }

	framework_scope fw;
	window_manager wm = {};

	// Records every handler call and answers 1 unless the window's data says otherwise.
	static int record_handler(wm_event* evt, window_manager*)
	{
		s_seen.push_back({ evt->window, *evt });
		return 1;
	}
	static int pass_handler(wm_event* evt, window_manager*)
	{
		s_seen.push_back({ evt->window, *evt });
		return 0;
	}
	static void filter_hook(const wm_event* evt, window_manager*) { s_seen.push_back({ nullptr, *evt }); }

	void SetUp() override
	{
		s_ticks = 0;
		s_seen.clear();
		oprofile_set_str_value("nowin", "1", nullptr);
		wm.clock_ticks = test_ticks;
		wm.clock_ms = test_ms;
		ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	}
	void TearDown() override
	{
		if (wm.root) remove_window(wm.root, &wm);
		wm_deinit(&wm);
		oprofile_remove_key("nowin", nullptr);
	}

	// A shown window at (x, y) in its parent; its visible region is the given
	// screen rectangle (empty when xsize or ysize is 0).
	window* make(const char* name, window* parent, int sx, int sy, int xsize, int ysize,
		window_handler handler = record_handler)
	{
		window* w = new_window(name, 0, 0, xsize, ysize, 0, parent, handler, &wm);
		w->screen_x = (int16_t)sx;
		w->screen_y = (int16_t)sy;
		region_free(w->reg);
		w->reg = region_alloc_rect(sx, sy, sx + xsize, sy + ysize);
		w->visible = 1;
		return w;
	}
	// Events seen by window handlers, in order, after the filter's copies are dropped.
	std::vector<seen_event> by_windows() const
	{
		std::vector<seen_event> out;
		for (const seen_event& s : s_seen)
			if (s.target) out.push_back(s);
		return out;
	}
	int dispatch_all()
	{
		int n = 0;
		wm_event e;
		while (wm.events_count > 0) n += process_next_event(&e, &wm);
		return n;
	}
};

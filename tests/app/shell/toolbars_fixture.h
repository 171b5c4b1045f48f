// The main window on the window-less device (S 20, spacing 2, small spacing 1,
// fake clocks) with its engine on slot 0 of an offline sound stream, the
// toolbar name table, and the controller panel's traced calls counted.
#pragma once
#include "../main_window_fixture.h"
#include "app/shell/main_window.h"
#include "app/shell/toolbars.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/region.h"
#include <cstring>
#include <map>
#include <string>

namespace toolbars_fixture {

inline auto& g_calls = main_window_fixture::calls;

struct main_test : main_window_fixture
{
	void SetUp() override
	{
		main_window_fixture::SetUp();
		ASSERT_EQ(toolbar_widgets_global_init(), 0);
	}
	// flags 0: a stream with the profile's driver; OFFLINE by default.
	void open(uint32_t sound_flags = OMBREL_SOUND_FLAG_OFFLINE) { open_main({}, SCREEN_X, sound_flags); }
	void TearDown() override
	{
		if (wm.root) remove_window(wm.root, &wm);
		toolbar_widgets_global_deinit();
		main_window_fixture::TearDown();
	}
	// A shown plain window in the main window at (x, y).
	window* plain(int x, int y, int xsize, int ysize, uint32_t color = 0x303030, window_handler h = nullptr)
	{
		window* p = new_window("Plain", x, y, xsize, ysize, color, main, h, &wm);
		if (p) show_window(p, &wm);
		return p;
	}
	// add_kalder_widgets into a shown parent; the new widgets are shown too.
	int add(window* parent, int left, int right, const char* cfg)
	{
		int r = add_kalder_widgets(main, parent, left, right, cfg);
		if (parent) show_window(parent, &wm);
		return r;
	}
	window* child(window* parent, const char* name) { return find_window_by_name(parent, name, nullptr); }
	// Screen span x1..x2 of a widget after a layout.
	std::pair<int, int> span(window* w)
	{
		recalc_regions(&wm);
		return { w->screen_x, w->screen_x + w->xsize };
	}
};

} // namespace toolbars_fixture

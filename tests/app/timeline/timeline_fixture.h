// The timeline editor of a real main window (window-less, S 20), taken out
// of the layout at (0, 0), 400 x 200: orientation 0, centre (0, 0), z 128,
// grids 4/4 (G 16), snap on; the saved view is removed before and after.
// Patterns are added 32 lines of 4 tracks, 32 units high.
#pragma once
#include "../main_window_fixture.h"
#include "support/event.h"
#include "app/timeline/timeline.h"
#include "base/ofs.h"
#include "engine/patterns.h"
#include <string>
#include <utility>
#include <vector>

struct timeline_fixture : main_window_fixture
{
	timeline_editor_data* t = nullptr;
	window* ed = nullptr;

	// Opens the main window with the profile keys (which show the timeline).
	void open_timeline(std::vector<std::pair<std::string, std::string>> profile)
	{
		ofs_remove_file(TIMELINE_VIEW_FILE);
		ASSERT_NO_FATAL_FAILURE(open_main(std::move(profile)));
		ASSERT_NE(d->timeline_editor, nullptr);
		t = (timeline_editor_data*)d->timeline_editor;
		ed = t->win;
		ed->flags |= WIN_FLAG_IGNORE_CONTROLLERS;
		ed->x = ed->y = 0;
		ed->xsize = 400;
		ed->ysize = 200;
		recalc_regions(&wm);
		t->orientation = 0;
		t->centre_x = t->centre_y = 0;
		t->zoom = 128;
		t->snap = 1;
		t->grid_scale = 1;
		t->grid_scale2 = 4;
		e->tgrid = 4;
		e->tgrid2 = 4;
	}
	void TearDown() override
	{
		main_window_fixture::TearDown();
		ofs_remove_file(TIMELINE_VIEW_FILE);
	}
	int add_pattern(int slot, int x, int y)
	{
		int s = kalder_new_pattern_with_num(slot, 32, 4, x, y, 1, e);
		if (s >= 0) e->pats[s]->ysize = 32;
		return s;
	}
	// An event straight to the editor's handler; `index` is the touch point.
	int ev(int type, int x, int y, int key = MOUSE_BUTTON_LEFT, uint32_t flags = 0, int index = 0)
	{
		wm_event v = test_pointer_event(ed, type, x, y, key, flags, index);
		return timeline_editor_handler(&v, &wm);
	}
};

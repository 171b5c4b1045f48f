// The play position moving while a song plays, as the frame work shows it
// (the song stands where the engine's history says, at the frame's time):
// the pattern editor draws again only its old and new playing rows and the
// timeline only its play line's old and new places and the time, unless one
// of them scrolls to follow; on a kept screen (the window-less device, its
// output kept by the test) what shows is always what a whole drawing shows.
#include "../main_window_fixture.h"
#include "support/kept_screen.h"
#include "app/pattern/pat_grid.h"
#include "app/timeline/timeline.h"
#include "base/ofs.h"
#include "wm/decorator.h"
#include "base/othread.h"
#include "engine/patterns.h"
#include <functional>
#include <string>
#include <vector>

namespace {

struct play_position_test : main_window_fixture
{
	int pat = -1;
	timeline_editor_data* t = nullptr;

	void SetUp() override
	{
		main_window_fixture::SetUp();
		ofs_remove_file(TIMELINE_VIEW_FILE);
		ASSERT_NO_FATAL_FAILURE(open_main({ { "show_timeline", "1" }, { "hdiv2_y", "300" } }));
		// The launch banner goes by itself after some seconds, which a busy
		// machine may reach between a picture and the whole drawing it is
		// compared with.
		hide_status_message(&wm);
		t = (timeline_editor_data*)d->timeline_editor;
		ASSERT_NE(t, nullptr);
		ASSERT_NE(d->pat_grid, nullptr);
		for (int s = 0; s < e->pats_num; s++)
			if (e->pats[s]) kalder_remove_pattern(s, e);
		// 64 lines from line 16 of the timeline, notes on every fourth line
		pat = kalder_new_pattern_with_num(0, 64, 4, 16, 0, 1, e);
		ASSERT_EQ(pat, 0);
		kalder_pattern* p = e->pats[pat];
		for (int line = 0; line < p->lines; line += 4)
			for (int track = 0; track < 4; track++) p->data[(size_t)line * p->data_xsize + track].note = (uint8_t)(40 + track);
		e->cur_pattern = pat;
		e->loop_pat = -1;
		t->zoom = 128;
		t->centre_x = t->centre_y = 0;
		uncover(((pat_grid_data*)d->pat_grid)->win);
		uncover(t->win);
		kept_screen::attach(&wm, SCREEN_X, SCREEN_Y, clock_ms);
		playing(true);
		move_to(20);
		redraw();
	}
	void TearDown() override
	{
		main_window_fixture::TearDown();
		ofs_remove_file(TIMELINE_VIEW_FILE);
	}
	// Hides the windows drawn over the target (those after it in the tree,
	// outside its subtree, whose boxes meet its box). The composition buffer
	// of the window-less device keeps a region's extents only, so it draws a
	// window so covered with the whole tree, which would hide what a drawing
	// of the window alone leaves.
	void uncover(window* target)
	{
		std::vector<window*> order;
		std::function<void(window*)> walk = [&](window* w) {
			if (!w->visible) return;
			order.push_back(w);
			for (int i = 0; i < w->children_count; i++) walk(w->children[i]);
		};
		walk(wm.root);
		auto inside = [&](window* w) {
			for (window* p = w; p; p = p->parent)
				if (p == target) return true;
			return false;
		};
		bool after = false;
		for (window* w : order) {
			if (w == target) after = true;
			if (!after || inside(w)) continue;
			bool meet = w->screen_x < target->screen_x + target->xsize && target->screen_x < w->screen_x + w->xsize &&
				w->screen_y < target->screen_y + target->ysize && target->screen_y < w->screen_y + w->ysize;
			if (meet && w->xsize > 0 && w->ysize > 0) hide_window_persistently(w, &wm);
		}
		recalc_regions(&wm);
	}
	// Half a second into the song, whenever asked: the time it shows stays.
	void playing(bool on)
	{
		e->playing = on ? 1 : 0;
		e->play_marker = on ? 1 : 0;   // the timeline follows the song
		e->play_request_ms[0] = otime_ms() - 500;
	}
	// One frame in which the engine's history has the song at `line`: the
	// frame work follows it and asks for what moved.
	void move_to(int32_t line)
	{
		for (int32_t& pos : e->hist_pos[0]) pos = line * 32;
		e->hist_count[0] = KALDER_HIST_ENTRIES;
		e->hist_time[0] = s_ticks;
		playing(e->playing);
		frame();
		ASSERT_EQ(d->play_line, line);
	}
	std::string against_whole()
	{
		std::vector<uint32_t> shown = kept_screen::picture;
		playing(e->playing);
		redraw();
		return kept_screen::differences(shown, kept_screen::picture);
	}
};

TEST_F(play_position_test, ShowsWhatAWholeDrawingShowsAndDrawsOnlyWhatMoved)
{
	window* grid = ((pat_grid_data*)d->pat_grid)->win;
	ASSERT_NE(grid, nullptr);
	ASSERT_NE(t->win, nullptr);

	// A song: the playing row walks into the pattern, through it and out.
	for (int32_t line : { 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 31, 40, 79, 80, 81, KALDER_NO_PLAY_LINE, 30 }) {
		move_to(line);
		ASSERT_EQ(against_whole(), "") << "at line " << line;
	}

	struct turn
	{
		const char* what;
		std::function<void(play_position_test&)> set;
	};
	const turn turns[] = {
		// Looping the pattern, the editor rides the play line: all of it moves.
		{ "looping the pattern", [](play_position_test& f) { f.e->loop_pat = f.pat; } },
		// The play line leaves the timeline's view: it scrolls after it.
		{ "the timeline following",
			[](play_position_test& f) {
				f.move_to(16);
				f.t->zoom = 1024;
				f.t->centre_x = 0;
			} },
		// Stopped, the timeline's line stays where the song stands.
		{ "stopped", [](play_position_test& f) { f.playing(false); } },
	};
	for (const turn& c : turns) {
		SCOPED_TRACE(c.what);
		c.set(*this);
		redraw();
		for (int32_t line : { 32, 33, 40, 55, 56, 70, 79 }) {
			move_to(line);
			ASSERT_EQ(against_whole(), "") << "at line " << line;
		}
	}
}

}

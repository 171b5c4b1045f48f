// The pattern grid on the X11 display device of a private Xvfb, driven by real
// pointer input from xdotool: a drag selects a block, a drag with the note-off
// tool writes note offs that one undo takes back, and the wheel moves the cursor.
#include "wm/x11_fixture.h"
#include "app/pattern/draw_tbar.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/shell/undo_feedback.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/placement.h"
#include "wm/region.h"
#include <algorithm>
#include <string>

namespace {

struct srv_pat_pointer_test : X11WmTest
{
	ombrel_sound* ss = nullptr;
	window* main = nullptr;
	kalder_window_data* d = nullptr;
	pat_grid_data* g = nullptr;
	kalder_engine* e = nullptr;
	int pat = -1;

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 640, 480));
		ASSERT_NO_FATAL_FAILURE(add_desktop());
		ASSERT_EQ(app_keymap_init(&wm), 0);
		kalder_action_gfx_hook = kalder_action_handler_gfx;
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(ss, nullptr);
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
		wm.sound = ss;
		main = new_window("Kalder", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, wm.root, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		d = check_kalder_win(main, "test");
		ASSERT_NE(d, nullptr);
		e = d->engine;
		set_window_controller(d->pat_editor, CONTROLLER_Y2, &wm, LAYOUT_PERCENT, 100);
		for (window* w : { d->divider, d->divider2, d->net_editor, d->timeline })
			if (w) w->flags |= WIN_FLAG_HIDDEN;
		pat = kalder_new_pattern(64, 4, 0, 0, 1, e);
		ASSERT_GE(pat, 0);
		kalder_sort_patterns(e);
		show_window(main, &wm);
		recalc_regions(&wm);
		g = (pat_grid_data*)d->pat_grid;
		ASSERT_NE(g, nullptr);
		set_cursor_position2(main, pat, 0, 0, 20);
		draw_window(wm.root, &wm);
		pump_until([] { return false; }, 300);
	}

	void TearDown() override
	{
		end_pass();
		if (ss) {
			ombrel_sound_deinit(ss);
			omem_free(ss);
		}
		kalder_action_gfx_hook = nullptr;
		stop({ "ppi", "width", "height" });
	}

	// Window position of a cell's second character, cursor on line 20.
	std::string at(int track, int line)
	{
		int rows = g->win->ysize / g->line_ysize;
		int x = g->win->screen_x + g->linenum_xsize + track * g->track_xsize + g->char_xsize + g->char_xsize / 2;
		int y = g->win->screen_y + (line - 20 + rows / 2) * g->line_ysize + g->line_ysize / 2;
		return "mousemove --window " + window_id() + " " + std::to_string(x) + " " + std::to_string(y);
	}
	void drag(int t1, int l1, int t2, int l2)
	{
		set_cursor_position2(main, pat, 0, 0, 20);
		pump_until([] { return false; }, 100);
		// Through every line, each move taken before the next: the pointer draws
		// only on the lines it reaches, and queued moves merge.
		xdo(at(t1, l1) + " mousedown 1");
		pump_until([] { return false; }, 100);
		for (int l = l1 + 1; l <= l2; l++) {
			xdo(at(t2, l));
			pump_until([] { return false; }, 100);
		}
		xdo("mouseup 1");
	}
	int cursor_line()
	{
		int line = -1;
		get_cursor_position(main, nullptr, nullptr, &line);
		return line;
	}
};

TEST_F(srv_pat_pointer_test, SelectDrawUndoWheel)
{
	drag(0, 10, 1, 12);
	ASSERT_TRUE(pump_until([&] { return !g->pointer_pressed && g->sel_track2 == 1 && cursor_line() != 20; }));
	EXPECT_EQ(std::min(g->sel_track1, g->sel_track2), 0);
	EXPECT_EQ(std::max(g->sel_track1, g->sel_track2), 1);
	EXPECT_EQ(std::min(g->sel_line1, g->sel_line2), 10);
	EXPECT_EQ(std::max(g->sel_line1, g->sel_line2), 13);

	// the note-off tool over 4 lines, then one undo
	set_edit_state(main, 1);
	draw_tbar_open(main);
	draw_tbar_data* t = draw_tbar_of(main);
	ASSERT_NE(t, nullptr);
	draw_tbar_select_mode(t, 1, &wm);
	auto offs = [&] {
		int n = 0;
		for (int l = 0; l < 64; l++) n += kalder_get_pattern_cell(pat, 2, l, e)->note == 128;
		return n;
	};
	uint64_t done = e->undo.done;
	drag(2, 30, 2, 33);
	ASSERT_TRUE(pump_until([&] { return !g->pointer_pressed && e->undo.done > done; }));
	EXPECT_EQ(offs(), 4);
	for (int l = 30; l <= 33; l++) EXPECT_EQ(kalder_get_pattern_cell(pat, 2, l, e)->note, 128) << l;
	kalder_undo(main);
	pump_until([] { return false; }, 100);
	EXPECT_EQ(offs(), 0);
	draw_tbar_select_mode(t, 1, &wm);

	// the wheel: one line down
	set_cursor_position2(main, pat, 0, 0, 20);
	pump_until([] { return false; }, 100);
	xdo(at(1, 25) + " sleep 0.1 click 5");
	ASSERT_TRUE(pump_until([&] { return cursor_line() == 21; })) << cursor_line();
}

} // namespace

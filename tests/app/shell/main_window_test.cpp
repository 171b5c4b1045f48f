// The main window on the window-less device (S 20, 800 x 600, fake clocks) with
// an offline sound stream: its tree, the engine's host side, the frame work and
// the global events.
#include "../main_window_fixture.h"
#include "app/shell/frame_work.h"
#include "base/othread.h"
#include "app/shell/main_window.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oring.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/transport.h"
#include "synth/net.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include <cmath>
#include "wm/placement.h"
#include "wm/region.h"
#include <cstring>
#include <map>
#include <string>

namespace {

struct main_window_test : main_window_fixture
{
	void open(std::vector<std::pair<std::string, std::string>> profile = {}, int width = SCREEN_X)
	{
		open_main(std::move(profile), width);
	}
	void TearDown() override
	{
		app_quit_dialog = nullptr;
		oprofile_remove_key("edit_mode_m2", nullptr);
		main_window_fixture::TearDown();
	}
	void put(const kalder_ui_msg& m) { ASSERT_EQ(oring_buf_write(d->engine->ui_msgs, &m, sizeof(m)), sizeof(m)); }
};

TEST_F(main_window_test, TreeEngineAndDividers)
{
	open({ { "show_timeline", "1" } });
	ASSERT_NE(d->engine, nullptr);
	ASSERT_NE(d->engine->net, nullptr);
	EXPECT_EQ(d->sound, ss);
	EXPECT_EQ(ss->slots[0].callback, kalder_render_callback);
	EXPECT_EQ(d->last_play_line, KALDER_NO_PLAY_LINE);
	EXPECT_EQ(d->new_module_x, KALDER_NEW_MODULE_UNSET);
	ASSERT_NE(child("Divider"), nullptr);
	EXPECT_EQ(child("Divider")->y, 300);
	ASSERT_NE(child("Divider2"), nullptr);
	EXPECT_EQ(child("Divider2")->y, 450);
	EXPECT_NE(child("Pattern editor"), nullptr);
	EXPECT_NE(child("Timeline"), nullptr);
	EXPECT_NE(child("Sound net editor"), nullptr);
	EXPECT_EQ(wm.fallback_window, d->pat_editor);
	EXPECT_NE(d->pat_grid, nullptr);
	EXPECT_NE(d->pat_editor_frame, nullptr);
	EXPECT_NE(d->net_view, nullptr);
	EXPECT_NE(d->back_button, nullptr);
	EXPECT_FALSE(is_window_visible(d->back_button));
	remove_window(main, &wm);
	EXPECT_EQ(ss->slots[0].callback, nullptr);   // detached before the engine goes
}

// Positions stored from a larger window, and a window that shrinks: every
// divider stays in the window, the first above the second, and the timeline
// keeps at least one scroll-bar size (20) of the window.
TEST_F(main_window_test, DividersFitTheWindow)
{
	struct row
	{
		const char* name;
		const char *hdiv1, *hdiv2;
		int height;   // the screen's height after the start, 600 at the start
		int div1, div2;
	};
	const row rows[] = {
		{ "stored from 800 high", "400", "700", 600, 400, 560 },
		{ "both below the window", "900", "950", 600, 540, 560 },
		{ "fitting", "200", "420", 600, 200, 420 },
		{ "window shrinks", "300", "450", 400, 300, 360 },
		{ "window shrinks past both", "300", "450", 200, 140, 160 },
	};
	for (const row& r : rows) {
		wm.screen_ysize = SCREEN_Y;
		open({ { "show_timeline", "1" }, { "hdiv1_y", r.hdiv1 }, { "hdiv2_y", r.hdiv2 } });
		// As the application places it: the whole desktop.
		set_window_controller(main, CONTROLLER_X2, &wm, LAYOUT_PERCENT, 100);
		set_window_controller(main, CONTROLLER_Y2, &wm, LAYOUT_PERCENT, 100);
		if (r.height != SCREEN_Y) {
			wm.screen_ysize = r.height;
			send_event(wm.root, EVT_SCREEN_RESIZE, &wm);
			pump();
		}
		recalc_regions(&wm);
		ASSERT_NE(d->divider2, nullptr) << r.name;
		EXPECT_EQ(d->divider->y, r.div1) << r.name;
		EXPECT_EQ(d->divider2->y, r.div2) << r.name;
		EXPECT_EQ(main->ysize, r.height) << r.name;
		window* tl = child("Timeline");
		ASSERT_NE(tl, nullptr);
		EXPECT_LE(tl->y + 20, r.height) << r.name << ": the timeline lies below the window's edge";
		EXPECT_GE(tl->ysize, 20) << r.name;
		close_main();
	}
	wm.screen_ysize = SCREEN_Y;
}

TEST_F(main_window_test, TimelineOptionAndAutomatic)
{
	open({ { "show_timeline", "0" } });
	EXPECT_EQ(child("Divider2"), nullptr);
	EXPECT_EQ(d->divider2, nullptr);
}

TEST_F(main_window_test, AutomaticTimelineNeedsMoreThan18Rows)
{
	for (auto [height, shown] : { std::pair { 360, 0 }, std::pair { 380, 1 } }) {
		wm.screen_ysize = height;
		open();
		EXPECT_EQ(d->show_timeline, shown) << height;
		EXPECT_EQ(child("Divider2") != nullptr, shown == 1) << height;
		close_main();
		close_sound();
	}
}

TEST_F(main_window_test, ToolbarDefaultsByWidth)
{
	const char *a, *b;
	wm.scrollbar_size = 20;
	wm.screen_xsize = 240;
	main_toolbar_defaults(&wm, &a, &b);
	EXPECT_STREQ(a, ">,stop,play3,play,play2,rec,lev,vol");
	EXPECT_STREQ(b, ">,cpu,<,undo,redo,clock");
	wm.screen_xsize = 260;
	main_toolbar_defaults(&wm, &a, &b);
	EXPECT_STREQ(a, "<,undo,redo,>,stop,play3,play,play2,rec,lev,vol");
	EXPECT_STREQ(b, ">,cpu,<,clock");
}

TEST_F(main_window_test, RenderCallbackResults)
{
	EXPECT_EQ(kalder_render_callback(nullptr, 0), 0);
	open();
	kalder_engine* e = d->engine;
	// The offline stream's own thread would play the song through in an
	// instant between these calls: only the test renders.
	ombrel_sound_stop(ss, 0);
	std::vector<float> buf(256 * 8);
	ombrel_sound_slot& s = ss->slots[0];
	ombrel_sound_stream_lock(ss);
	void* old = s.buffer;
	int old_frames = s.frames;
	s.buffer = buf.data();
	s.frames = 256;
	int silent = kalder_render_callback(ss, 0);
	ombrel_sound_stream_unlock(ss);
	EXPECT_EQ(silent, 2);

	int g = tsynth_add_module(-1, kalder_module_types[5], "Generator", 0, 0, 0, 0, e->bpm, e->speed, e->net);
	ASSERT_GT(g, 0);
	tsynth_do_command(g, TSYNTH_CMD_SETUP_FINISHED, e->net);
	tsynth_make_link(0, g, e->net);
	e->net->global_volume = 256;
	int slot = kalder_new_pattern(16, 4, 0, 0, 1, e);
	kalder_sort_patterns(e);
	kalder_pattern_event* c = kalder_get_pattern_cell(slot, 0, 0, e);
	c->note = 58;
	c->module = (uint16_t)(g + 1);
	kalder_play(0, 0, -1, e);
	int sound = 0;
	for (int i = 0; i < 40 && sound != 1; i++) {
		ombrel_sound_stream_lock(ss);
		sound = kalder_render_callback(ss, 0);
		ombrel_sound_stream_unlock(ss);
	}
	EXPECT_EQ(sound, 1);
	float peak = 0;
	for (float v : buf) {
		ASSERT_FALSE(std::isnan(v));
		peak = std::max(peak, std::fabs(v));
	}
	EXPECT_GT(peak, 0.01f);
	kalder_stop(e);
	ombrel_sound_stream_lock(ss);
	s.buffer = old;
	s.frames = old_frames;
	ombrel_sound_stream_unlock(ss);
}

TEST_F(main_window_test, CheckAndEditModeKeys)
{
	EXPECT_EQ(check_kalder_win(nullptr, "f"), nullptr);
	char* log = olog_get_latest(64);
	ASSERT_NE(log, nullptr);
	std::string tail = log;
	omem_free(log);
	const std::string line = "f(): check_kalder_win: NULL\n";
	ASSERT_GE(tail.size(), line.size());
	EXPECT_EQ(tail.substr(tail.size() - line.size()), line);
	EXPECT_EQ(check_kalder_win(desktop, "f"), nullptr);
	oprofile_remove_key("edit_mode_m2", nullptr);
	EXPECT_EQ(load_edit_mode(1, 2, desktop), 0);
	EXPECT_EQ(oprofile_get_int_value("edit_mode_m2", -1, nullptr), 0);
	save_edit_mode(1, 2, 5);
	EXPECT_EQ(load_edit_mode(1, 2, desktop), 5);
}

TEST_F(main_window_test, FrameDrainsAtMost256Messages)
{
	open();
	kalder_ui_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = KALDER_UI_MSG_ECHO;
	// Presses on channel 0: the brush keeps the last one drained (note + 1).
	m.echo.flags = KALDER_LIVE_FLAG_ON;
	for (int i = 0; i < 300; i++) {
		m.echo.note = i % 100;
		put(m);
	}
	EXPECT_EQ(app_frame_work(&wm), 1);
	ASSERT_NE(d->brush.cells, nullptr);
	EXPECT_EQ(d->brush.cells[0].note, 255 % 100 + 1);
	EXPECT_EQ(app_frame_work(&wm), 1);
	EXPECT_EQ(d->brush.cells[0].note, 299 % 100 + 1);
}

TEST_F(main_window_test, NoticesGiveOneButtonResetAndWindowEventsAreQueued)
{
	open();
	d->edit_state = 1;
	kalder_ui_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = KALDER_UI_MSG_NOTICE;
	for (int code : { KALDER_NOTICE_PLAY, KALDER_NOTICE_STOP, KALDER_NOTICE_LOOP_LEFT }) {
		m.notice.code = code;
		put(m);
	}
	memset(&m, 0, sizeof(m));
	m.kind = KALDER_UI_MSG_WINDOW;
	m.win.type = EVT_KEY_DOWN;
	m.win.x = 5;
	m.win.y = 3;
	m.win.key = 0x98;
	m.win.pressure = 1024;
	put(m);
	// the reset shows the engine's state: the play button lit while it plays
	ASSERT_NE(d->play_button, nullptr);
	button_set_flags(d->play_button, button_get_flags(d->play_button) | BUTTON_FLAG_PARENT_COLOR);
	d->engine->playing = 1;
	int before = wm.events_count;
	app_frame_work(&wm);
	d->engine->playing = 0;
	EXPECT_EQ(button_get_flags(d->play_button) & BUTTON_FLAG_PARENT_COLOR, 0u);
	EXPECT_EQ(d->edit_state, 0);   // the play notice turned edit mode off
	ASSERT_EQ(wm.events_count, before + 1);
	bool found = false;
	for (const wm_event& e : dispatch_all())
		if (e.type == EVT_KEY_DOWN && e.x == 5 && e.y == 3 && e.key == 0x98 && e.pressure == 1024) found = true;
	EXPECT_TRUE(found);
}

TEST_F(main_window_test, PlayLineTruncates)
{
	EXPECT_EQ(app_play_line(4159), 129);
	EXPECT_EQ(app_play_line(-40), -1);
	EXPECT_EQ(app_play_line(0), 0);
}

TEST_F(main_window_test, BlinkAcrossTheClockWrap)
{
	open();
	d->last_blink_time = 0xFFFFFF00u;
	s_ms = 0xFFFFFF00u + 499;
	app_frame_work(&wm);
	EXPECT_EQ(d->last_blink_time, 0xFFFFFF00u);
	s_ms = 0xFFFFFF00u + 500;   // wrapped past zero: 244
	app_frame_work(&wm);
	EXPECT_EQ(d->last_blink_time, 244u);
}

TEST_F(main_window_test, PointerMask)
{
	open();
	uint32_t* mask = (uint32_t*)(ss + 1);
	wm_event e = {};
	e.key = 1;
	e.type = EVT_MOUSE_DOWN;
	e.scancode = 0;
	app_global_event_handler(&e, &wm);
	e.type = EVT_TOUCH_DOWN;
	e.scancode = 1;
	app_global_event_handler(&e, &wm);
	e.type = EVT_MOUSE_UP;
	e.scancode = 0;
	EXPECT_EQ(app_global_event_handler(&e, &wm), 0);
	EXPECT_EQ(*mask, 2u);
}

int g_nested_result = -5;
int quit_dialog(const char*, const char* text, const char*, window_manager* wm)
{
	EXPECT_STREQ(text, "!Exit to OS?");
	wm_event e = {};
	e.type = EVT_QUIT_REQUEST;
	g_nested_result = app_global_event_handler(&e, wm);
	return 0;
}

TEST_F(main_window_test, QuitAsksOnce)
{
	open();
	app_quit_dialog = quit_dialog;
	wm_event e = {};
	e.type = EVT_QUIT_REQUEST;
	EXPECT_EQ(app_global_event_handler(&e, &wm), 1);
	EXPECT_EQ(g_nested_result, 0);
	EXPECT_NE(wm.exit_request, 0);
	EXPECT_EQ(d->quit_question_open, 0);
}

TEST_F(main_window_test, LaunchAsksNothingOnASecondStart)
{
	open({ { "startmsg", "1" } });
	kalder_did_finish_launching(main);
	ASSERT_TRUE(tsynth_module_used(1, d->engine->net));
	EXPECT_STREQ(d->engine->net->mods[1].name, "Keys1") << "the start project is the template";
	EXPECT_EQ(find_window_by_name(wm.root, "Brief instruction", nullptr), nullptr);
}

TEST_F(main_window_test, LaunchOpensTheBriefInstructionOnce)
{
	open({ { "startmsg", "0" } });
	// Launched on the window-less device, nobody would read the instructions:
	// they wait for the first start with a window.
	kalder_did_finish_launching(main);
	EXPECT_EQ(oprofile_get_int_value("startmsg", 0, nullptr), 0);
	EXPECT_EQ(find_window_by_name(wm.root, "Brief instruction", nullptr), nullptr);
	close_main();

	// The same device standing in for one with a window.
	wm.flags &= ~(uint32_t)WM_FLAG_NOWINDOW;
	open();
	kalder_did_finish_launching(main);
	wm.flags |= WM_FLAG_NOWINDOW;
	EXPECT_EQ(oprofile_get_int_value("startmsg", 0, nullptr), 1);
	EXPECT_NE(find_window_by_name(wm.root, "Brief instruction", nullptr), nullptr);
}

// The divider positions go into the profile only from a window laid out on
// the user's own screen: not from the window-less device's stand-in, nor from
// a screen whose size or scale this run alone was given on the command line.
TEST_F(main_window_test, DividersAreStoredOnlyFromTheUsersOwnScreen)
{
	const char* const layout[] = { "hdiv1_y", "hdiv2_y", "vdiv1_x" };
	for (const char* k : layout) keys.push_back(k);
	struct row
	{
		const char* name;
		bool window;
		const char* overrides;
		bool stored;
	};
	const row rows[] = {
		{ "with a window", true, "", true },
		{ "without a window", false, "", false },
		{ "a width for this run", true, "width=640", false },
		{ "a height for this run", true, "height=400", false },
		{ "a scale for this run", true, "scale=512", false },
		{ "other keys for this run", true, "maxfps=30", true },
	};
	for (const row& r : rows) {
		for (const char* k : layout) oprofile_remove_key(k, nullptr);
		for (const char* k : { "width", "height", "scale", "maxfps" }) oprofile_remove_key(k, nullptr);
		oprofile_apply_overrides(r.overrides, '|', nullptr);
		open({ { "show_timeline", "1" } });
		if (r.window) wm.flags &= ~(uint32_t)WM_FLAG_NOWINDOW;
		close_main();
		wm.flags |= WM_FLAG_NOWINDOW;
		for (const char* k : layout)
			EXPECT_EQ(oprofile_get_int_value(k, -1, nullptr) != -1, r.stored) << r.name << ": " << k;
	}
	for (const char* k : { "width", "height", "scale", "maxfps" }) oprofile_remove_key(k, nullptr);
}


// The pattern editor's background, away from the tracks, in the default theme
// and in built-in theme 3.
TEST_F(main_window_test, PatternEditorBackgroundFollowsTheTheme)
{
	for (auto [theme, colour] : { std::pair { 0, 0x001000u }, std::pair { 3, 0x141414u } }) {
		wm.builtin_theme = theme;
		set_theme_colors(&wm);
		open();
		redraw();
		ASSERT_NE(d->pat_editor, nullptr);
		int x = d->pat_editor->screen_x + d->pat_editor->xsize * 3 / 4;
		int y = d->pat_editor->screen_y + d->pat_editor->ysize / 2 + 3;
		EXPECT_EQ(pixel(x, y), colour) << "theme " << theme;
		close_main();
		close_sound();
	}
}

}

// Stopped and untouched, frame ticks draw nothing, even where windows may be
// drawn alone (the meters have nothing to show).
TEST_F(main_window_test, IdleStoppedWindowDrawsNothingOnFrameTicks)
{
	open();
	static int s_swaps;
	s_swaps = 0;
	wm.screen_kept = 1;
	auto count_swaps = [](window_manager* w) {
		if (w->screen_changed) s_swaps++;
		w->screen_changed = 0;
	};
	auto saved = wm.dev_redraw_framebuffer;
	wm.dev_redraw_framebuffer = count_swaps;
	redraw();
	// whatever the start left to settle, and the blink of the current
	// pattern, which rests a second after the last input
	for (int i = 0; i < 100; i++) wait_ms(20);
	s_swaps = 0;
	for (int i = 0; i < 200; i++) {
		d->last_minute = otime_minutes();   // the toolbar clock's own change is not idle drawing
		wait_ms(20);
	}
	EXPECT_EQ(s_swaps, 0);
	wm.dev_redraw_framebuffer = saved;
}

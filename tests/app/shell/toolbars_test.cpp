// Toolbars: the layout a configuration gives, the widgets the main data keeps,
// the edit buttons' keys, the level meter's pixels, the volume drag and wheel,
// the CPU graph's sampling, the tempo text and the floating toolbar.
#include "toolbars_fixture.h"
#include "app/shell/frame_work.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_menu.h"
#include "app/network/sound_net.h"
#include "wm/keymap.h"
#include "wm/widgets/button.h"
#include "wm/widgets/layout_widgets.h"
#include <atomic>

namespace {

using namespace toolbars_fixture;

std::vector<std::vector<int>> g_device_fills;
void record_device_fill(int x, int y, int xsize, int ysize, uint32_t color, window_manager*)
{
	g_device_fills.push_back({ x, y, xsize, ysize, (int)color });
}

struct ToolbarsTest : main_test
{
	void SetUp() override
	{
		main_test::SetUp();
		open();
	}

	// A CPU graph of its own in a plain toolbar; the main toolbar's graph,
	// which would take the peak first, is removed. Its panel in `panel`.
	window* lone_cpu_graph(window** panel = nullptr)
	{
		while (window* other = find_window_by_handler(main, tiny_cpu_monitor_handler)) remove_window(other, &wm);
		window* p = plain(0, 100, 400, 20);
		add(p, 0, 0, "cpu");
		if (panel) *panel = p;
		return child(p, "CPU");
	}
};

TEST_F(ToolbarsTest, ConfigurationsLayOutWidgetsFromBothSides)
{
	struct layout
	{
		const char* name;
		int x1, x2;
	};
	struct
	{
		const char* cfg;
		int left, right;
		std::vector<layout> widgets;
		int total;   // -1: not checked
	} cases[] = {
		{ "play", 0, 0, { { "Play", 0, 20 } }, 20 },
		{ ">,stop,play", 0, 0, { { "Stop", 380, 400 }, { "Play", 360, 380 } }, 40 },
		{ " play , ,foo,stop", 0, 0, { { "Play", 0, 20 }, { "Stop", 20, 40 } }, -1 },
		{ "stop,lev,play", 0, 0, { { "Stop", 0, 20 }, { "Level indicator", 22, 33 }, { "Play", 35, 55 } }, 55 },
		{ "<,>", 5, 7, {}, 12 },
	};
	for (const auto& c : cases) {
		window* p = plain(0, 100, 400, 20);
		ASSERT_NE(p, nullptr);
		int total = add(p, c.left, c.right, c.cfg);
		if (c.total >= 0) {
			EXPECT_EQ(total, c.total) << c.cfg;
		}
		// The ghost and the named widgets only.
		EXPECT_EQ(p->children_count, 1 + (int)c.widgets.size()) << c.cfg;
		for (const layout& l : c.widgets) {
			window* w = child(p, l.name);
			ASSERT_NE(w, nullptr) << c.cfg << " " << l.name;
			EXPECT_EQ(span(w), std::make_pair(l.x1, l.x2)) << c.cfg << " " << l.name;
			EXPECT_EQ(w->y, 0);
			EXPECT_EQ(w->ysize, 20);
		}
		remove_window(p, &wm);
	}
	// Nothing for an empty text, a null parent or another window.
	window* p = plain(0, 100, 400, 20);
	EXPECT_EQ(add(p, 3, 4, ""), 0);
	EXPECT_EQ(add(nullptr, 3, 4, "play"), 0);
	EXPECT_EQ(add_kalder_widgets(p, p, 3, 4, "play"), 0);
	EXPECT_EQ(p->children_count, 0);

	char* names = get_kalder_widget_names_str();
	ASSERT_NE(names, nullptr);
	EXPECT_STREQ(names, "<,>,play,play2,play3,stop,rec,vol,svol,lev,undo,redo,cut,copy,paste,dup,bpm,bpmtpl,clock,cpu,cpu2");
	omem_free(names);
}

TEST_F(ToolbarsTest, ADividerAtTheTopLeavesRoomForTheMenuButtonAndKeepsItsMargins)
{
	window* div = new_window("Top divider", 0, 0, 400, 20, 0x303030, main, divider_handler, &wm);
	ASSERT_NE(div, nullptr);
	show_window(div, &wm);
	ASSERT_EQ(add(div, 0, 0, "play"), 20);
	window* play = child(div, "Play");
	ASSERT_NE(play, nullptr);
	EXPECT_EQ(span(play), std::make_pair(20, 40));
	EXPECT_EQ(play->y, 1);
	EXPECT_EQ(play->ysize, 18);
	// Lower down the ghost takes no room.
	window* low = new_window("Low divider", 0, 200, 400, 20, 0x303030, main, divider_handler, &wm);
	show_window(low, &wm);
	add(low, 0, 0, "play");
	EXPECT_EQ(span(child(low, "Play")), std::make_pair(0, 20));
}

TEST_F(ToolbarsTest, TheMainDataKeepsTheLastWidgetOfEachKind)
{
	window* p = plain(0, 100, 400, 20);
	add(p, 0, 0, "rec,rec,play,play3,lev,bpm,bpmtpl,clock");
	window* second_rec = nullptr;
	for (int i = 0; i < p->children_count; i++)
		if (!strcmp(p->children[i]->name, "Rec")) second_rec = p->children[i];
	ASSERT_NE(second_rec, nullptr);
	EXPECT_NE(second_rec, child(p, "Rec"));
	EXPECT_EQ(d->rec_button, second_rec);
	EXPECT_EQ(d->play_button, child(p, "Play"));
	EXPECT_EQ(d->pat_play_button, child(p, "Play3"));
	EXPECT_EQ(d->level_indicator, child(p, "Level indicator"));
	EXPECT_EQ(d->bpm, child(p, "BPM"));
	EXPECT_EQ(d->bpmtpl, child(p, "BPMTPL"));
	EXPECT_EQ(d->clock, child(p, "Clock"));
	// Buttons with repeat keep the keyboard focus where it was.
	add(p, 0, 0, "undo,stop");
	EXPECT_TRUE(child(p, "Undo")->flags & WIN_FLAG_NO_FOCUS_ON_CLICK);
	EXPECT_TRUE(button_get_flags(child(p, "Undo")) & BUTTON_FLAG_AUTOREPEAT);
	EXPECT_FALSE(child(p, "Stop")->flags & WIN_FLAG_NO_FOCUS_ON_CLICK);
}

TEST_F(ToolbarsTest, EditButtonsPostTheirShortcutKeysToNoWindow)
{
	if (!keymap_get_action_title(wm.keymap, MAIN_KEYMAP_SECTION, 15, &wm)) {
		ASSERT_EQ(app_keymap_init(&wm), 0);
	}
	window* p = plain(0, 100, 400, 20);
	add(p, 0, 0, "cut,copy,paste,dup");
	const char* names[] = { "Cut", "Copy", "Paste", "Duplicate" };
	for (int i = 0; i < 4; i++) {
		const keymap_binding* b = keymap_get_binding(wm.keymap, MAIN_KEYMAP_SECTION, 15 + i, 0, &wm);
		ASSERT_NE(b, nullptr) << names[i];
		window* w = child(p, names[i]);
		ASSERT_NE(w, nullptr);
		dispatch_all();
		ASSERT_EQ(wm.events_count, 0u);
		w->action_handler(w->action_user_data, w, &wm);
		ASSERT_EQ(wm.events_count, 2u) << names[i];
		for (int k = 0; k < 2; k++) {
			const wm_event& ev = wm.events[(wm.events_first + k) % WM_EVENTS];
			EXPECT_EQ(ev.type, k == 0 ? EVT_KEY_DOWN : EVT_KEY_UP);
			EXPECT_EQ(ev.key, b->key);
			EXPECT_EQ(ev.flags & EVT_FLAG_MODS, b->flags & EVT_FLAG_MODS);
			EXPECT_EQ(ev.pressure, 1024);
			EXPECT_EQ(ev.window, nullptr);
			EXPECT_EQ(ev.x, 0);
			EXPECT_EQ(ev.scancode, 0);
		}
	}
	dispatch_all();
	// Without a binding nothing is posted.
	ASSERT_EQ(keymap_bind(wm.keymap, MAIN_KEYMAP_SECTION, 0, 0, 15, 0, 0, &wm), 0);
	ASSERT_EQ(keymap_get_binding(wm.keymap, MAIN_KEYMAP_SECTION, 15, 0, &wm), nullptr);
	window* cut = child(p, "Cut");
	cut->action_handler(cut->action_user_data, cut, &wm);
	EXPECT_EQ(wm.events_count, 0u);
}

TEST_F(ToolbarsTest, LevelIndicatorBarsAndOverloadColours)
{
	window* p = plain(0, 100, 400, 64, 0x204060);
	add(p, 0, 0, "lev");
	window* lev = child(p, "Level indicator");
	ASSERT_NE(lev, nullptr);
	recalc_regions(&wm);
	ASSERT_EQ(lev->xsize, 11);
	ASSERT_EQ(lev->ysize, 64);
	// Every request of the history at now: left (P0) 8, right (P1) 64.
	for (int s = 0; s < KALDER_HIST_SLOTS; s++) {
		e->hist_time[s] = wm_time_ticks(&wm);
		e->hist_count[s] = 1;
		e->hist_level_l[s][0] = 8;
		e->hist_level_r[s][0] = 64;
	}
	uint32_t pc = p->color;
	uint32_t bright = wm.color3, dim = draw_blend(wm.color3, pc, 128);
	int X = lev->screen_x, Y = lev->screen_y;
	auto at = [&](int x, int y) { return pixel(X + x, Y + y) & 0xFFFFFF; };
	redraw();
	struct
	{
		int x, y;
		uint32_t color;
	} want[] = {
		{ 0, 63, dim }, { 4, 48, dim }, { 0, 47, bright }, { 4, 0, bright },   // P1: dim 48..64, bright 0..48
		{ 5, 30, pc },                                                           // the gap
		{ 6, 63, dim }, { 10, 62, dim }, { 6, 61, bright }, { 10, 56, bright }, { 6, 55, pc },
	};
	for (const auto& w : want) EXPECT_EQ(at(w.x, w.y), w.color) << w.x << "," << w.y;

	ASSERT_EQ(e->net->sampling_freq, 44100);
	e->clip = 44100;
	redraw();
	EXPECT_EQ(at(0, 0), draw_blend(wm.red, bright, 128));
	EXPECT_EQ(at(0, 63), draw_blend(wm.red, dim, 128));
	e->clip = 87855;
	redraw();
	EXPECT_EQ(at(0, 0), draw_blend(wm.red, bright, 254));
	e->clip = 87856;
	redraw();
	EXPECT_EQ(at(0, 0), wm.red & 0xFFFFFF);
	EXPECT_EQ(at(0, 63), wm.red & 0xFFFFFF);

	// Silence: the parent's colour straight on the device; the composition
	// buffer keeps what it had.
	e->clip = 0;
	for (int s = 0; s < KALDER_HIST_SLOTS; s++) e->hist_level_l[s][0] = e->hist_level_r[s][0] = 0;
	uint32_t composed = at(0, 10);
	g_device_fills.clear();
	auto dev = wm.dev_draw_frect;
	wm.dev_draw_frect = record_device_fill;
	draw_window_now(lev, &wm);
	wm.dev_draw_frect = dev;
	ASSERT_EQ(g_device_fills.size(), 1u);
	EXPECT_EQ(g_device_fills[0], (std::vector<int> { X, Y, 11, 64, (int)pc }));
	EXPECT_EQ(at(0, 10), composed);
}

TEST_F(ToolbarsTest, VolumeDragsClampsAndWheels)
{
	window* div = new_window("Low divider", 0, 200, 800, 20, 0x303030, main, divider_handler, &wm);
	show_window(div, &wm);
	add(div, 0, 0, "vol");
	window* vol = child(div, "Volume");
	ASSERT_NE(vol, nullptr);
	recalc_regions(&wm);
	ASSERT_EQ(vol->xsize, 200);
	std::atomic_ref<int32_t> v(e->net->global_volume);
	v.store(256);
	int x = vol->screen_x + 50, y = vol->screen_y + 5;
	press(x, y);
	move(x + 100, y);
	dispatch_all();
	EXPECT_EQ(v.load(), 512);
	move(x + 150, y);
	dispatch_all();
	EXPECT_EQ(v.load(), 512);
	move(x - 500, y);
	dispatch_all();
	EXPECT_EQ(v.load(), 0);
	release(x, y);
	dispatch_all();
	EXPECT_FALSE(((volume_data*)vol->data)->dragging);

	v.store(512);
	press(x, y, MOUSE_BUTTON_SCROLLUP);
	dispatch_all();
	EXPECT_EQ(v.load(), 516);
	v.store(3);
	press(x, y, MOUSE_BUTTON_SCROLLDOWN);
	dispatch_all();
	EXPECT_EQ(v.load(), 0);
}

TEST_F(ToolbarsTest, ACompactVolumeCoversItsParentWhileDraggedAndReturns)
{
	window* div = new_window("Low divider", 0, 200, 800, 20, 0x303030, main, divider_handler, &wm);
	show_window(div, &wm);
	wm.screen_xsize = 400;   // a quarter of it: 100 px
	add(div, 0, 0, "stop,vol");
	wm.screen_xsize = SCREEN_X;
	window* vol = child(div, "Volume");
	ASSERT_NE(vol, nullptr);
	EXPECT_EQ(span(vol), std::make_pair(20, 120));
	ASSERT_TRUE(((volume_data*)vol->data)->compact);
	std::atomic_ref<int32_t> v(e->net->global_volume);
	v.store(256);
	press(70, 205);
	dispatch_all();
	EXPECT_EQ(span(vol), std::make_pair(0, 800));
	// The whole screen is the range: 200 px are a quarter of 512.
	move(270, 205);
	dispatch_all();
	EXPECT_EQ(v.load(), 384);
	release(270, 205);
	dispatch_all();
	EXPECT_EQ(span(vol), std::make_pair(20, 120));
}

TEST_F(ToolbarsTest, CpuGraphSamplesThePeakAndLeavesTheOtherMeter)
{
	window* p = nullptr;
	window* cpu = lone_cpu_graph(&p);
	ASSERT_NE(cpu, nullptr);
	tsynth_net* net = e->net;
	EXPECT_TRUE(net->cpu_usage_enable & 0x02);
	net->cpu_usage_enable = 0x01;
	net->cpu_usage1 = 37.9f;
	net->cpu_usage2 = 5.5f;
	wait_ms(500);
	auto* data = (tiny_cpu_monitor_data*)cpu->data;
	char text[16];
	tiny_cpu_monitor_text(data, text, sizeof(text));
	EXPECT_STREQ(text, "37%");
	EXPECT_EQ(net->cpu_usage1, 0.0f);
	EXPECT_EQ(net->cpu_usage_enable, 0x03);
	EXPECT_EQ(net->cpu_usage2, 5.5f);
	// While a WAV export runs the meters pause.
	e->flags |= KALDER_ENGINE_FLAG_EXPORTING;
	wait_ms(500);
	EXPECT_EQ(net->cpu_usage_enable, 0);
	e->flags &= ~KALDER_ENGINE_FLAG_EXPORTING;
	// The plain graph lets presses through; cpu2 does not.
	EXPECT_TRUE(cpu->flags & WIN_FLAG_TRANSPARENT_FOR_POINTER);
	add(p, 0, 0, "cpu2");
	window* cpu2 = p->children[p->children_count - 1];
	EXPECT_FALSE(cpu2->flags & WIN_FLAG_TRANSPARENT_FOR_POINTER);
	recalc_regions(&wm);
	click(cpu2->screen_x + 2, cpu2->screen_y + 2);
	sound_net_data* view = sound_net_get_data(main);
	ASSERT_NE(view, nullptr);
	EXPECT_NE(view->cpu_win, nullptr);
}

// Stopped and flat, the graph stops sampling so that the idle main loop sleeps
// its whole period; playing, or a network rendered again, starts it at once.
// A timer due in the frame the graph comes to rest still fires in it.
TEST_F(ToolbarsTest, CpuGraphRestsWhileNothingPlaysAndWakesForPlayAndSound)
{
	window* cpu = lone_cpu_graph();
	ASSERT_NE(cpu, nullptr);
	auto* data = (tiny_cpu_monitor_data*)cpu->data;
	tsynth_net* net = e->net;
	auto text = [&] {
		char t[16];
		tiny_cpu_monitor_text(data, t, sizeof(t));
		return std::string(t);
	};
	// How long the idle loop sleeps after the frame just run, in ticks (1 s is 50000).
	auto idle_sleep = [&] {
		wm.last_frame_ticks = wm_time_ticks(&wm);
		return wm_frame_period(wm.last_frame_ticks, &wm);
	};
	// Samples until the graph rests (or much longer than it may take).
	auto rest = [&] {
		for (int i = 0; i < 2 * CPU_HISTORY && idle_sleep() < 50000u; i++) wait_ms(500);
		app_frame_work(&wm);
		return idle_sleep() == 50000u;
	};
	net->cpu_usage1 = 40.0f;
	wait_ms(500);
	EXPECT_EQ(text(), "40%");
	// The 40 stays on the graph until sixteen zeros have pushed it out.
	for (int i = 0; i < CPU_HISTORY; i++) wait_ms(500);
	ASSERT_TRUE(wm_idle(&wm));
	EXPECT_EQ(idle_sleep(), 25000u) << "sampling wakes the idle loop twice a second";
	// Another timer, due in the frame the graph comes to rest.
	static int fired;
	fired = 0;
	const int32_t later = add_timer([](void*, wm_timer*, window_manager*) { fired++; }, nullptr, 500, &wm);
	ASSERT_GE(later, 0);
	wait_ms(500);
	EXPECT_EQ(fired, 1) << "the timer after the resting graph waits a frame";
	remove_timer(later, &wm);
	EXPECT_EQ(text(), "0%");
	app_frame_work(&wm);
	EXPECT_EQ(idle_sleep(), 50000u) << "stopped and silent, the graph rests";

	struct
	{
		const char* what;
		int32_t playing;
		float peak;
	} wakes[] = { { "play", 1, 0.0f }, { "a rendered network", 0, 0.5f } };
	for (const auto& w : wakes) {
		SCOPED_TRACE(w.what);
		e->playing = w.playing;
		net->cpu_usage1 = w.peak;
		app_frame_work(&wm);
		net->cpu_usage1 = 12.5f;
		wait_ms(500);
		EXPECT_EQ(text(), "12%");
		e->playing = 0;
		ASSERT_TRUE(rest());
	}
	// Playing, the graph samples on even while the load shows as zero.
	e->playing = 1;
	app_frame_work(&wm);
	for (int i = 0; i < 2 * CPU_HISTORY; i++) wait_ms(500);
	net->cpu_usage1 = 7.0f;
	wait_ms(500);
	EXPECT_EQ(text(), "7%");
	e->playing = 0;
}

TEST_F(ToolbarsTest, TempoDisplayTexts)
{
	window* p = plain(0, 100, 400, 20);
	add(p, 0, 0, "bpm,bpmtpl");
	e->bpm = 125;
	e->speed = 6;
	char text[32];
	bpmtpl_text((bpmtpl_data*)d->bpmtpl->data, text, sizeof(text));
	EXPECT_STREQ(text, "\x0c" "125/6");
	bpmtpl_text((bpmtpl_data*)d->bpm->data, text, sizeof(text));
	EXPECT_STREQ(text, "\x0c" "125");
}

TEST_F(ToolbarsTest, FloatingToolbarFitsItsWidgetsAndComesBackOnScreen)
{
	oprofile_remove_key("tb3_cfg", nullptr);
	EXPECT_FALSE(tbar_visible(main));
	tbar_open(main);
	window* dec = (window*)d->toolbar;
	ASSERT_NE(dec, nullptr);
	ASSERT_TRUE(tbar_visible(main));
	window* content = dec->children[0];
	EXPECT_EQ(((tbar_data*)content->data)->total_xsize, 124);
	recalc_regions(&wm);
	EXPECT_EQ(content->xsize, 124);
	EXPECT_NE(strstr(d->main_menu_text, "Hide toolbar"), nullptr);
	EXPECT_TRUE(dec->flags & WIN_FLAG_NO_FOCUS_ON_CLICK);
	EXPECT_TRUE(content->flags & WIN_FLAG_NO_FOCUS_ON_CLICK);

	tbar_close(main);
	EXPECT_FALSE(tbar_visible(main));
	EXPECT_EQ(strstr(d->main_menu_text, "Hide toolbar"), nullptr);
	dec->x = 900;
	tbar_open(main);
	EXPECT_EQ(dec->x, 780);
	EXPECT_EQ((window*)d->toolbar, dec);
	tbar_close(main);
	dec->x = -500;
	dec->y = 900;
	tbar_open(main);
	EXPECT_EQ(dec->x, 20 - dec->xsize);
	EXPECT_EQ(dec->y, 580);
	// The close button of the decorator hides it.
	send_event(content, EVT_CLOSE_REQUEST, &wm);
	dispatch_all();
	EXPECT_FALSE(tbar_visible(main));
}

} // namespace

// The network view "sound net (int)" made directly in a main window on the
// window-less device (S 20, fake clocks): the net <-> window mapping, the
// layout pass and its hit test, selection and autoselection, and scripted
// pointer, wheel and touch input sent straight to the view's handler in
// window coordinates.
#include "engine/module_fixture.h"
#include "net_view_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "app/project/project_files.h"
#include "app/network/ctl_panel.h"
#include "app/network/module_menu.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "support/corpus.h"
#include "support/event.h"
#include "synth/net.h"
#include "wm/widgets/button.h"
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

auto& g_calls = main_window_fixture::calls;
auto& g_text = main_window_fixture::texts;

struct sound_net_test : net_view_fixture
{
	void open(int xsize = 1024, int ysize = 512, std::vector<std::pair<std::string, std::string>> profile = {})
	{
		ASSERT_NO_FATAL_FAILURE(open_view(xsize, ysize, std::move(profile)));
		// a known state: no selection, all at the centre
		d->scroll_mode = 0;
		g_calls.clear();
	}

	int add(int x, int y)
	{
		int m = stand_in::add_module(e, stand_in::AMP_SLOT, "m", x, y);
		EXPECT_GE(m, 0);
		return m;
	}
	tsynth_module* mod(int m) { return &e->net->mods[m]; }
	bool sel(int m) { return tsynth_flags_get(mod(m)) & TSYNTH_FLAG_SELECTED; }
	void send(int type, int x, int y, int key = MOUSE_BUTTON_LEFT, int flags = 0, int index = 0)
	{
		wm_event ev = test_pointer_event(view, type, x, y, key, (uint32_t)flags, index);
		sound_net_win_handler(&ev, &wm);
	}
	void down(int x, int y, int flags = 0) { send(EVT_MOUSE_DOWN, x, y, MOUSE_BUTTON_LEFT, flags); }
	void drag(int x, int y, int flags = 0) { send(EVT_MOUSE_MOVE, x, y, MOUSE_BUTTON_LEFT, flags); }
	void up(int x, int y) { send(EVT_MOUSE_UP, x, y); }
	void wheel(int key, int flags = 0) { send(EVT_MOUSE_DOWN, 1, 1, key, flags); }
	int probe(int x, int y, int* m)
	{
		sound_net_probe p = { x, y, -1 };
		int r = sound_net_redraw(d, 0, &p);
		*m = p.mod_num;
		return r;
	}
	const sound_net_mod_rec* rec(int m)
	{
		for (int i = 0; i < d->recs_num; i++)
			if ((int)d->recs[i].mod_num == m) return &d->recs[i];
		return nullptr;
	}
};

TEST(sound_net_mapping, NetToWindowAndBack)
{
	kalder_engine e {};
	struct row
	{
		int zoom, xoff, W, H, x, y, wx, wy;
	} rows[] = {
		{ 256, 0, 1024, 512, 512, 512, 512, 256 },
		{ 512, 0, 1024, 512, 256, 512, 0, 256 },
		{ 512, 0, 1024, 512, 768, 512, 1024, 256 },
		{ 384, 0, 1024, 512, 511, 512, 510, 256 },   // the shift floors -1.5 to -2
		{ 256, -100, 1024, 512, 612, 512, 512, 256 },
	};
	for (const row& r : rows) {
		e.mod_zoom = r.zoom;
		e.mod_xoff = r.xoff;
		int wx, wy;
		sound_net_to_window(r.x, r.y, &wx, &wy, &e, r.W, r.H);
		EXPECT_EQ(wx, r.wx) << r.zoom << " " << r.x;
		EXPECT_EQ(wy, r.wy) << r.zoom << " " << r.y;
	}
	// W 1000, zoom 300: the window's left edge is net 76, which maps back to 0
	e.mod_zoom = 300;
	e.mod_xoff = 0;
	int x, y, wx, wy;
	sound_net_from_window(0, 0, &x, &y, &e, 1000, 500);
	EXPECT_EQ(x, 76);
	sound_net_to_window(x, 512, &wx, &wy, &e, 1000, 500);
	EXPECT_EQ(wx, 0);
	// positions and offsets from files: far out, saturated, no overflow
	e.mod_zoom = 256;
	sound_net_to_window(INT32_MAX, INT32_MIN, &wx, &wy, &e, 1024, 512);
	EXPECT_EQ(wx, INT32_MAX);   // 2^40 saturated
	EXPECT_EQ(wy, -(1 << 30));  // in range: exact
	e.mod_xoff = INT32_MAX;
	e.mod_zoom = INT32_MAX;
	sound_net_to_window(INT32_MAX, 0, &wx, &wy, &e, 1024, 512);
	EXPECT_EQ(wx, INT32_MAX);
	sound_net_from_window(INT16_MIN, 0, &x, &y, &e, 1024, 512);
	e.mod_zoom = 0;   // a project's zoom 0 counts as 32
	sound_net_from_window(100, 100, &x, &y, &e, 0, 0);
}

TEST(sound_net_mapping, SnapToGrid)
{
	struct
	{
		int v, step, want;
	} rows[] = { { 8, 16, 16 }, { 7, 16, 0 }, { -8, 16, 0 }, { -9, 16, -16 }, { 24, 16, 32 }, { 5, 0, 5 },
		{ INT32_MAX, 16, INT32_MAX }, { INT32_MIN, 16, INT32_MIN } };
	for (auto r : rows) EXPECT_EQ(sound_net_snap(r.v, r.step), r.want) << r.v << " " << r.step;
	sound_net_data d {};
	d.grid_x = 16;
	d.grid_y = 0;   // "mgrid" 0: no snapping on that axis
	int x = 9, y = 9;
	sound_net_snap_to_grid(&x, &y, &d);   // snap off
	EXPECT_EQ(x, 9);
	d.snap = 1;
	sound_net_snap_to_grid(&x, &y, &d);
	EXPECT_EQ(x, 16);
	EXPECT_EQ(y, 9);
	// the button size: S x (msb_scale x 204 / 256) / 256, at least fh + 2 gaps
	EXPECT_EQ(sound_net_msb_size(20, 256, 8, 2), 15);
	EXPECT_EQ(sound_net_msb_size(20, 64, 8, 2), 12);
}

TEST_F(sound_net_test, LayoutSizesAndHitTest)
{
	open(800, 600, { { "synth_max_xsize", "200" }, { "synth_min_xsize", "10" }, { "synth_xsize_divider", "8" } });
	sound_net_calc_module_size(d, &wm);
	EXPECT_EQ(d->max_xsize, 200);
	EXPECT_EQ(d->min_xsize, 10);
	EXPECT_EQ(d->xsize_divider, 8);
	int m = add(512, 512);
	e->mod_zoom = 512;
	sound_net_redraw(d, 0, nullptr);
	EXPECT_EQ(rec(m)->xsize, 200);   // base 800 / 8 = 100, twice at zoom 512
	mod(m)->scale = 128;
	sound_net_redraw(d, 0, nullptr);
	EXPECT_EQ(rec(m)->xsize, 100);
	EXPECT_EQ(rec(m)->ysize, 62);
	e->mod_scale = 0;
	sound_net_redraw(d, 0, nullptr);
	EXPECT_EQ(rec(m)->xsize, 10);

	// buttons: S 20, "msb_scale" 256, a small font: 15 px each
	d->show_msb = 1;
	d->msb_size = 15;
	d->min_xsize = 37;
	sound_net_redraw(d, 0, nullptr);
	EXPECT_EQ(rec(m)->msb_count, 2);
	EXPECT_EQ(rec(0)->msb_count, 0);   // never under Output
	d->min_xsize = 29;
	sound_net_redraw(d, 0, nullptr);
	EXPECT_EQ(rec(m)->msb_count, 0);
	d->min_xsize = 100;
	e->mod_zoom = 256;
	e->mod_scale = 256;
	mod(m)->scale = 256;
	mod(0)->x = 100;   // Output out of the way
	int n = add(560, 512);     // overlaps m on its right half
	int h = add(200, 100);
	mod(h)->z = 3;           // hidden layer
	e->layers_mask = 0;
	e->cur_layer = 0;
	e->sel_module = m;
	// m: centre (400, 300), 100 x 62; n: centre (437, 300)
	int W = 800, H = 600, S = 20;
	struct
	{
		int x, y, result, mod;
	} rows[] = {
		{ 360, 300, 2, m },                  // m alone
		{ 420, 300, 2, n },                  // the overlap: the higher number wins
		{ 156, 50, 0, -1 },                  // a hidden box takes no hits
		{ 487 - 5, 300 + 31 + 2 + 5, 8, n }, // solo: rightmost button under n
		{ 487 - 20, 300 + 31 + 2 + 5, 7, n },
		{ 487 - 35, 300 + 31 + 2 + 5, 9, n },
		{ W - 5, H - 5, 4, -1 },             // the spectrum handle
		{ 700, 10, 0, -1 },
	};
	for (auto r : rows) {
		int hit;
		EXPECT_EQ(probe(r.x, r.y, &hit), r.result) << r.x << "," << r.y;
		EXPECT_EQ(hit, r.mod) << r.x << "," << r.y;
	}
	// the current module is shown on any layer
	e->sel_module = h;
	int hit;
	EXPECT_EQ(probe(156, 50, &hit), 2);
	EXPECT_EQ(hit, h);
	// the handle beats a box under it; the layer column beats everything
	mod(n)->x = 1024;
	mod(n)->y = 1024;
	EXPECT_EQ(probe(W - 5, H - 5, &hit), 4);
	mod(n)->x = 0;
	mod(n)->y = 0;
	EXPECT_EQ(probe(5, 5, &hit), 2);   // n's box covers the corner ...
	d->show_layers = 1;
	EXPECT_EQ(probe(5, 5, &hit), 5);   // ... under the layer column
	EXPECT_EQ(probe(2 * S - 1, 8 * S - 1, &hit), 5);
	EXPECT_EQ(probe(2 * S, 8 * S - 1, &hit), 0);
	// no network: -1
	sound_net_data none {};
	EXPECT_EQ(sound_net_redraw(&none, 0, nullptr), -1);
	(void)W;
	(void)H;
}

TEST_F(sound_net_test, BandTestExcludesRightAndBottom)
{
	sound_net_mod_rec r {};
	r.x = 50;
	r.y = 50;
	r.xsize = 20;
	r.ysize = 10;   // spans 40..60 x 45..55
	EXPECT_TRUE(sound_net_rec_in_band(&r, 40, 45, 61, 56));
	EXPECT_FALSE(sound_net_rec_in_band(&r, 40, 45, 60, 56));
	EXPECT_FALSE(sound_net_rec_in_band(&r, 40, 45, 61, 55));
	EXPECT_FALSE(sound_net_rec_in_band(&r, 41, 45, 61, 56));
}

TEST_F(sound_net_test, SelectAndAutoselect)
{
	open();
	int a = add(256, 256), b = add(768, 256), c = add(768, 768);
	struct
	{
		const char* what;
		std::vector<int> before;
		int current, mod, add;
		std::vector<int> after;
		int reinit;
	} rows[] = {
		{ "add 0, selected: whole selection kept", { a, b }, 0, a, 0, { a, b }, 1 },
		{ "add 0, unselected: only it", { a, b }, 0, c, 0, { c }, 1 },
		{ "add -1: only it", { a, b }, 0, a, -1, { a }, 1 },
		{ "add 1: added", { a }, 0, b, 1, { a, b }, 1 },
		{ "already current: no update", { a }, a, a, 0, { a }, 0 },
		{ "unused number: nothing", { a }, 0, 99, 0, { a }, 0 },
		{ "negative number: nothing", { a }, 0, -5, 0, { a }, 0 },
	};
	for (auto& r : rows) {
		for (int m : { 0, a, b, c }) tsynth_flags_clear(mod(m), TSYNTH_FLAG_SELECTED);
		for (int m : r.before) tsynth_flags_set(mod(m), TSYNTH_FLAG_SELECTED);
		e->sel_module = r.current;
		g_calls.clear();
		sound_net_select_module(main, r.mod, r.add, 1);
		std::vector<int> got;
		for (int m : { 0, a, b, c })
			if (sel(m)) got.push_back(m);
		EXPECT_EQ(got, r.after) << r.what;
		EXPECT_EQ(g_calls["module_ctls_reinit"], r.reinit) << r.what;
		if (r.mod >= 0 && r.mod < 99) { EXPECT_EQ(e->sel_module, r.mod) << r.what; }
	}
	// a generator also becomes the current synth
	e->selected_module = -1;
	mod(c)->flags |= TSYNTH_FLAG_GENERATOR;
	sound_net_select_module(main, c, 0, 0);
	EXPECT_EQ(e->selected_module, c);

	// autoselect: only Output selected, not_output, the point over b: b
	struct
	{
		const char* what;
		std::vector<int> selected;
		int px, py, not_output, result;
		std::vector<int> after;
	} auto_rows[] = {
		{ "one module", { a }, 999999, 0, 1, 1, { a } },
		{ "two modules", { a, b }, 999999, 0, 1, 2, { a, b } },
		{ "only Output, not_output, over b", { 0 }, 768, 256, 1, 1, { b } },
		{ "only Output, not_output, over nothing", { 0 }, 512, 900, 1, 0, { 0 } },
		{ "only Output, Output allowed", { 0 }, 768, 256, 0, 1, { 0 } },
		{ "none, no position", {}, 999999, 999999, 0, 0, {} },
		{ "none, over Output", {}, 512, 512, 0, 1, { 0 } },
		{ "none, over Output, not_output", {}, 512, 512, 1, 0, {} },
	};
	for (auto& r : auto_rows) {
		for (int m : { 0, a, b, c }) tsynth_flags_clear(mod(m), TSYNTH_FLAG_SELECTED);
		for (int m : r.selected) tsynth_flags_set(mod(m), TSYNTH_FLAG_SELECTED);
		md->new_module_x = r.px;
		md->new_module_y = r.py;
		EXPECT_EQ(sound_net_autoselect(main, r.not_output), r.result) << r.what;
		std::vector<int> got;
		for (int m : { 0, a, b, c })
			if (sel(m)) got.push_back(m);
		EXPECT_EQ(got, r.after) << r.what;
	}
	// the search runs from the last record: of two boxes at the point, the later
	int d2 = add(768, 256);
	for (int m : { 0, a, b, c, d2 }) tsynth_flags_clear(mod(m), TSYNTH_FLAG_SELECTED);
	md->new_module_x = 768;
	md->new_module_y = 256;
	EXPECT_EQ(sound_net_autoselect(main, 1), 1);
	EXPECT_TRUE(sel(d2));
	EXPECT_FALSE(sel(b));

	int32_t* list = sound_net_get_selected_modules(md);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(omem_get_size(list), sizeof(int32_t));
	EXPECT_EQ(list[0], d2);
	omem_free(list);
	tsynth_flags_set(mod(a), TSYNTH_FLAG_SELECTED);
	sound_net_convert_selected_to_selected2(main, a + 1);
	EXPECT_FALSE(mod(a)->flags2 & TSYNTH_FLAG2_SAVE_MARK);
	EXPECT_TRUE(mod(d2)->flags2 & TSYNTH_FLAG2_SAVE_MARK);
	int x1, y1, x2, y2;
	sound_net_get_selection_bounds(e->net, &x1, &y1, &x2, &y2);
	EXPECT_EQ(std::vector<int>({ x1, y1, x2, y2 }), std::vector<int>({ 256, 256, 768, 256 }));
}

TEST_F(sound_net_test, WheelZoomAndScale)
{
	open();
	e->mod_zoom = 40;
	wheel(MOUSE_BUTTON_SCROLLDOWN);
	EXPECT_EQ(e->mod_zoom, 32);
	wheel(MOUSE_BUTTON_SCROLLDOWN);
	EXPECT_EQ(e->mod_zoom, 32);
	wheel(MOUSE_BUTTON_SCROLLUP);
	EXPECT_EQ(e->mod_zoom, 64);
	e->mod_scale = 16;
	wheel(MOUSE_BUTTON_SCROLLDOWN, EVT_FLAG_SHIFT);
	EXPECT_EQ(e->mod_scale, 0);
	EXPECT_EQ(e->mod_zoom, 64);
	for (int f : { EVT_FLAG_ALT, EVT_FLAG_MODE, EVT_FLAG_CMD }) {
		wheel(MOUSE_BUTTON_SCROLLUP, f);
		EXPECT_EQ(e->mod_zoom, 64) << f;
		EXPECT_EQ(e->mod_scale, 0) << f;
	}
}

TEST_F(sound_net_test, DragSnapsToGrid)
{
	for (const char* grid : { "64", "0" }) {
		const bool snaps = strcmp(grid, "0") != 0;   // 64 cells: a step of 16 net units
		open(1024, 512, { { "mgrid", grid } });
		int m = add(512, 512);
		e->sel_module = m;
		tsynth_flags_set(mod(m), TSYNTH_FLAG_SELECTED);
		down(512, 256);
		for (int x = 513; x < 600; x += 7) {
			drag(x, 256);
			if (snaps) EXPECT_EQ(mod(m)->x % 16, 0) << x;
			else EXPECT_EQ(mod(m)->x, 512 + x - 512) << x;
		}
		drag(600, 256);
		up(600, 256);
		EXPECT_EQ(mod(m)->x, snaps ? 608 : 600) << grid;
		EXPECT_EQ(mod(m)->y, 512) << grid;
		remove_window(main, &wm);
		ombrel_sound_deinit(ss);
		omem_free(ss);
		ss = nullptr;
		wm.sound = nullptr;
	}
}

TEST_F(sound_net_test, ScrollKeepsTheModulesInView)
{
	open();
	d->scroll_mode = 1;
	down(900, 100);
	EXPECT_EQ(d->state, SOUND_NET_SCROLL);
	drag(900 - 5000, 100);
	EXPECT_EQ(e->mod_xoff, -512);
	drag(950, 100);
	EXPECT_EQ(e->mod_xoff, 50);
	up(950, 100);
	EXPECT_EQ(d->state, SOUND_NET_IDLE);
}

TEST_F(sound_net_test, DoubleClickOnEmptySpaceOpensTheSelector)
{
	open();
	// Openings of the selector, each hidden again once counted.
	int opens = 0;
	auto opened = [&] {
		if (d->selector && is_window_visible(d->selector)) {
			opens++;
			hide_window(d->selector, &wm);
		}
		return opens;
	};
	down(800, 400);
	up(800, 400);
	down(800, 400, EVT_FLAG_DOUBLE_CLICK);
	up(800, 400);
	EXPECT_EQ(opened(), 1);
	int x, y;
	sound_net_from_window(800, 400, &x, &y, e, 1024, 512);
	EXPECT_EQ(md->new_module_x, x);
	EXPECT_EQ(md->new_module_y, y);
	// a second press that travels S / 3 does nothing
	down(800, 400);
	up(800, 400);
	down(800, 400, EVT_FLAG_DOUBLE_CLICK);
	drag(804, 400);
	drag(807, 400);
	up(807, 400);
	EXPECT_EQ(opened(), 1);
	// after an action ran, the next double click needs a fresh first click
	down(800, 400);
	up(800, 400);
	down(800, 400, EVT_FLAG_DOUBLE_CLICK);
	up(800, 400);
	EXPECT_EQ(opened(), 2);
	down(800, 400, EVT_FLAG_DOUBLE_CLICK);
	up(800, 400);
	EXPECT_EQ(opened(), 2);
}

// Escape in the module menu reports as a choice does, but with the action
// result -1 and the last choice still the menu value: that choice ("Select
// all", which toggles) must not run again.
TEST_F(sound_net_test, EscapeInTheModuleMenuRepeatsNoChoice)
{
	open();
	int m = add(300, 300);
	window* b = d->menu_button;
	ASSERT_NE(b, nullptr);
	auto report = [&](int result) {
		if (result >= 0) button_set_menu_val(b, result);
		b->action_result = result;
		b->action_handler(b->action_user_data, b, &wm);
	};
	report(MODULE_MENU_SELECT_ALL);
	ASSERT_TRUE(sel(0) && sel(m));
	report(-1);
	EXPECT_TRUE(sel(0) && sel(m)) << "Escape ran Select all again";
}

TEST_F(sound_net_test, MuteButtonActsOnlyWhenReleasedOnIt)
{
	open();
	int m = add(512, 512);
	d->show_msb = 1;
	d->msb_size = 15;
	// box centre (512, 256), 100 x 62; buttons from the right end 564, top 289:
	// solo 549..563, mute 534..548, bypass 519..533
	down(540, 295);
	EXPECT_EQ(d->state, SOUND_NET_MUTE);
	up(540, 340);
	EXPECT_EQ(g_calls["change_module_MSB"], 0);
	down(540, 295);
	up(525, 295);   // over the bypass button
	EXPECT_EQ(g_calls["change_module_MSB"], 0);
	down(540, 295);
	up(541, 296);
	EXPECT_EQ(g_calls["change_module_MSB"], 1);
	EXPECT_EQ(g_text["change_module_MSB"], "0 0 " + std::to_string(m));
	down(555, 295);   // solo
	up(555, 295);
	EXPECT_EQ(g_text["change_module_MSB"], "1 0 " + std::to_string(m));
}

TEST_F(sound_net_test, LinkModeClick)
{
	open();
	int a = add(256, 512), b = add(768, 512);
	e->sel_module = a;
	uint64_t count = e->undo.count;
	d->link_mode = 1;
	down(256, 256);   // the current module: link mode ends, nothing recorded
	up(256, 256);
	EXPECT_EQ(d->link_mode, 0);
	EXPECT_EQ(e->undo.count, count);
	d->link_mode = 1;
	down(768, 256);
	up(768, 256);
	EXPECT_EQ(d->link_mode, 0);
	EXPECT_EQ(e->undo.count, count + 1);
	EXPECT_EQ(tsynth_check_link(a, b, e->net), 2);   // a feeds b
	EXPECT_EQ(e->sel_module, b);
}

TEST_F(sound_net_test, LayerColumn)
{
	open();
	d->show_layers = 1;
	e->layers_mask = 0x01;
	down(5, 45);   // x <= S: layer 2's bit
	EXPECT_EQ(d->state, SOUND_NET_LAYER_MASK);
	EXPECT_EQ(e->layers_mask, 0x05u);
	for (int y : { 50, 65, 70, 85, 90, 95 }) drag(5, y);   // layers 2, 3, 3, 4, 4, 4
	up(5, 95);
	EXPECT_EQ(e->layers_mask, 0x1Du);
	down(30, 130);   // x > S: layer 6 becomes current
	EXPECT_EQ(e->cur_layer, 6);
	drag(30, 150);
	EXPECT_EQ(e->cur_layer, 7);
	up(30, 150);
	EXPECT_EQ(e->layers_mask, 0x1Du);
}

TEST_F(sound_net_test, PinchZoomsAboutTheMidpoint)
{
	open(1000, 500);
	down(200, 400);
	send(EVT_TOUCH_DOWN, 300, 400, 0, 0, 1);
	EXPECT_EQ(d->pinch, 1);
	drag(150, 400);
	send(EVT_TOUCH_MOVE, 350, 400, 0, 0, 1);
	EXPECT_EQ(e->mod_zoom, 512);
	EXPECT_EQ(e->mod_xoff, 128);
	EXPECT_EQ(e->mod_yoff, -154);   // zoomed about the midpoint's y as well
	// other pointer indices are not ours
	send(EVT_TOUCH_MOVE, 10, 10, 0, 0, 2);
	EXPECT_EQ(e->mod_zoom, 512);
	send(EVT_TOUCH_UP, 350, 400, 0, 0, 1);
	up(150, 400);
	EXPECT_EQ(d->pinch, 0);
}

}  // namespace

// An imported song's modules stand where the conversion puts them, partly
// outside the view that was open: after the load every shown box lies inside
// the view, and a view that already shows everything stays as it was.
TEST_F(sound_net_test, ALoadShowsEveryLoadedModule)
{
	CORPUS_NEEDED("xm/milky.xm");
	open(600, 300);
	const std::string song = corpus_path("xm/milky.xm");
	e->mod_xoff = 300;   // some earlier scroll
	e->mod_yoff = 400;
	ASSERT_EQ(load_proj_with_name(song.c_str(), 0, 0, main), 0);
	ASSERT_GT(e->net->mods_num, 3u);
	ASSERT_GE(sound_net_redraw(d, 0, nullptr), 0);
	int shown = 0;
	for (int32_t i = 0; i < d->recs_num; i++) {
		const sound_net_mod_rec* r = &d->recs[i];
		if (r->hidden) continue;
		shown++;
		int left = r->x - r->xsize / 2, top = r->y - (r->ysize >> 1);
		EXPECT_GE(left, 0) << r->mod_num;
		EXPECT_GE(top, 0) << r->mod_num;
		EXPECT_LE(left + r->xsize, view->xsize) << r->mod_num;
		EXPECT_LE(top + r->ysize, view->ysize) << r->mod_num;
	}
	EXPECT_GT(shown, 3);
	int32_t zoom = e->mod_zoom, xoff = e->mod_xoff, yoff = e->mod_yoff;
	sound_net_show_all(main);
	EXPECT_EQ(e->mod_zoom, zoom);
	EXPECT_EQ(e->mod_xoff, xoff);
	EXPECT_EQ(e->mod_yoff, yoff);
}

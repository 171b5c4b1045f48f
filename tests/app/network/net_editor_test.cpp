// The network editor container: its settings file "2:/.kalder_soundnet"
// (panel columns, snap), the controller group colours from the profile, and
// the divider that scrolls the panel.
#include "../ctl_panel_fixture.h"
#include "app/network/module_selector.h"
#include "app/network/net_editor.h"
#include "base/ofs.h"
#include "base/oprofile.h"

namespace {

struct net_editor_test : panel_fixture
{
	std::vector<uint8_t> settings()
	{
		std::vector<uint8_t> r(8);
		int f = ofs_open(NET_EDITOR_SETTINGS, "rb");
		if (!f) return {};
		r.resize(ofs_read(r.data(), 1, r.size(), f));
		ofs_close(f);
		return r;
	}
	void write_settings(std::vector<uint8_t> b)
	{
		int f = ofs_open(NET_EDITOR_SETTINGS, "wb");
		ASSERT_NE(f, 0);
		ofs_write(b.data(), 1, b.size(), f);
		ofs_close(f);
	}
	sound_net_data* view() { return (sound_net_data*)md->net_view; }
};

TEST_F(net_editor_test, SettingsFileGivesColumnsAndSnap)
{
	struct
	{
		std::vector<uint8_t> bytes;
		int columns, snap;
	} rows[] = {
		{ {}, 1, 1 }, { { 0 }, 1, 1 }, { { 3 }, 3, 1 }, { { 9, 0 }, 4, 0 }, { { 2, 3 }, 2, 1 }, { { 200, 2 }, 4, 0 },
	};
	for (auto& r : rows) {
		int c = -1, s = -1;
		net_editor_read_settings(r.bytes.data(), (int)r.bytes.size(), &c, &s);
		EXPECT_EQ(c, r.columns) << r.bytes.size();
		EXPECT_EQ(s, r.snap) << r.bytes.size();
	}

	// Read at creation: three columns, snap off; "V" goes on to 4, then 1.
	close_main();
	ASSERT_TRUE(settings().size() == 2);
	write_settings({ 3, 0 });
	open_main();
	EXPECT_EQ(p->columns, 3);
	EXPECT_EQ(view()->snap, 0);
	p->btn_columns->action_handler(p->btn_columns->action_user_data, p->btn_columns, &wm);
	EXPECT_EQ(p->columns, 4);
	p->btn_columns->action_handler(p->btn_columns->action_user_data, p->btn_columns, &wm);
	EXPECT_EQ(p->columns, 1);
	p->btn_columns->action_handler(p->btn_columns->action_user_data, p->btn_columns, &wm);
	EXPECT_EQ(p->columns, 2);
	view()->snap = 1;
	close_main();
	EXPECT_EQ(settings(), (std::vector<uint8_t> { 2, 1 }));

	// The window manager's exit request 2 leaves the file as it was.
	open_main();
	p->columns = 4;
	wm.exit_request = 2;
	close_main();
	wm.exit_request = 0;
	EXPECT_EQ(settings(), (std::vector<uint8_t> { 2, 1 }));
}

TEST_F(net_editor_test, GroupColoursComeFromTheProfileOnlyWithATheme)
{
	uint32_t* c = module_ctls_group_colors(main);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c[0], wm.color2);
	EXPECT_EQ(c[1], 0x0000FFu);
	EXPECT_EQ(c[3], 0x00C8FFu);
	EXPECT_EQ(c[8], 0xFFFFFFu);
	EXPECT_EQ(c[9], wm.color2);
	EXPECT_EQ(c[31], wm.color2);

	close_main();
	ASSERT_EQ(oprofile_set_str_value("c_cgp3", "#00ff00", nullptr), 0);
	open_main();
	EXPECT_EQ(module_ctls_group_colors(main)[3], 0x00C8FFu);
	close_main();
	ASSERT_EQ(oprofile_set_str_value("theme", "1", nullptr), 0);
	open_main();
	EXPECT_EQ(module_ctls_group_colors(main)[3], 0x00FF00u);
	EXPECT_EQ(module_ctls_group_colors(main)[4], 0x8020FFu);
	oprofile_remove_key("theme", nullptr);
	oprofile_remove_key("c_cgp3", nullptr);
}

// Moving a divider changes the view's height but not its scale: the boxes
// keep their size, and so does the spacing between them, so that they never
// run into each other; the view's centre stays in the middle.
TEST_F(net_editor_test, TheViewKeepsItsScaleWhenThePaneResizes)
{
	sound_net_data* v = view();
	window* div = md->divider2 ? md->divider2 : md->divider;
	ASSERT_NE(div, nullptr);
	kalder_host(KALDER_CB_LOCK, e);
	int a = tsynth_add_module(-1, ctl_probe_handler, "A", 0, 512, 430, 0, e->bpm, e->speed, net);
	int b = tsynth_add_module(-1, ctl_probe_handler, "B", 0, 512, 600, 0, e->bpm, e->speed, net);
	kalder_host(KALDER_CB_UNLOCK, e);
	ASSERT_GT(a, 0);
	ASSERT_GT(b, 0);
	struct shape
	{
		int h, dx, dy, w_a, h_a, centre_y;
	};
	auto measure = [&] {
		sound_net_redraw(v, 0, nullptr);
		const sound_net_mod_rec *ra = nullptr, *rb = nullptr;
		for (int32_t i = 0; i < v->recs_num; i++) {
			if ((int)v->recs[i].mod_num == a) ra = &v->recs[i];
			if ((int)v->recs[i].mod_num == b) rb = &v->recs[i];
		}
		EXPECT_TRUE(ra && rb);
		if (!ra || !rb) return shape {};
		int cx, cy;
		sound_net_view_to_window(v, 512 - e->mod_xoff, 512 - e->mod_yoff, &cx, &cy);
		return shape { v->win->ysize, rb->x - ra->x, rb->y - ra->y, ra->xsize, ra->ysize, cy };
	};
	shape before = measure();
	ASSERT_GT(before.dy, 0);
	for (int move : { -60, 90 }) {
		SCOPED_TRACE(move);
		div->y = (int16_t)(div->y + move);
		recalc_regions(&wm);
		shape now = measure();
		ASSERT_NE(now.h, before.h) << "the divider moved the pane's edge";
		EXPECT_EQ(now.dx, before.dx);
		EXPECT_EQ(now.dy, before.dy);
		EXPECT_EQ(now.w_a, before.w_a);
		EXPECT_EQ(now.h_a, before.h_a);
		EXPECT_NEAR(now.centre_y, now.h / 2, 1);
		before.h = now.h;
	}
}

TEST_F(net_editor_test, ContainerHoldsPanelDividerAndView)
{
	window* div = md->vdivider;
	ASSERT_NE(div, nullptr);
	EXPECT_STREQ(div->name, "vdiv");
	EXPECT_TRUE(divider_get_flags(div) & DIVIDER_FLAG_VALUE);
	EXPECT_EQ(p->win->parent, md->net_editor);
	EXPECT_EQ(view()->win->parent, md->net_editor);
	EXPECT_EQ(p->win->x + p->win->xsize, div->x);
	EXPECT_EQ(view()->win->x, div->x + div->xsize);
	EXPECT_EQ(view()->win->x + view()->win->xsize, md->net_editor->xsize);
	// Without a used current module the divider does nothing.
	e->sel_module = 99;
	divider_set_limits(div, 0, 100);
	divider_set_value(div, 50);
	div->action_handler(div->action_user_data, div, &wm);
	EXPECT_EQ(net->mods[0].ctl_scroll, 0);
}


TEST_F(net_editor_test, TheVerticalDividerLeavesBothPanesUsable)
{
	// Pushed to either edge (by a drag or a saved position), the divider stops
	// where the panel still holds a controller bar with its header buttons and
	// the view still holds a module box.
	window* div = md->vdivider;
	ASSERT_NE(div, nullptr);
	const int S = wm.scrollbar_size;
	ASSERT_GT(md->net_editor->xsize, 4 * S + S + view()->max_xsize) << "the pane must have room for both";
	for (int x : { -1000, 0, 5, 30000 }) {
		SCOPED_TRACE(x);
		div->x = (int16_t)x;
		recalc_regions(&wm);
		EXPECT_GE(p->win->xsize, 4 * S);
		EXPECT_GE(view()->win->xsize, view()->max_xsize);
		EXPECT_EQ(p->win->x + p->win->xsize, div->x);
		EXPECT_EQ(view()->win->x + view()->win->xsize, md->net_editor->xsize);
	}
}


TEST_F(net_editor_test, ANewModuleMadeAtThePanesEdgeLandsWhollyInside)
{
	sound_net_data* v = view();
	sound_net_redraw(v, 0, nullptr);
	const int W = v->win->xsize, H = v->win->ysize;
	struct click
	{
		int x, y;
	};
	for (click c : { click { W / 2, 1 }, click { 0, H / 2 }, click { W - 1, H - 1 }, click { W / 2, H / 2 } }) {
		SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
		sound_net_view_from_window(v, c.x, c.y, &md->new_module_x, &md->new_module_y);
		int x, y;
		module_new_position(md, &x, &y);
		kalder_host(KALDER_CB_LOCK, e);
		int m = tsynth_add_module(-1, ctl_probe_handler, "New", 0, x, y, 0, e->bpm, e->speed, net);
		kalder_host(KALDER_CB_UNLOCK, e);
		ASSERT_GT(m, 0);
		sound_net_redraw(v, 0, nullptr);
		const sound_net_mod_rec* r = nullptr;
		for (int32_t i = 0; i < v->recs_num; i++)
			if ((int)v->recs[i].mod_num == m) r = &v->recs[i];
		ASSERT_NE(r, nullptr);
		int left = r->x - r->xsize / 2, top = r->y - (r->ysize >> 1);
		EXPECT_GE(left, 0);
		EXPECT_GE(top, 0);
		EXPECT_LE(left + r->xsize, W);
		EXPECT_LE(top + r->ysize, H);
		// Near the click: within a box of where it was asked for.
		EXPECT_LE(std::abs(r->x - c.x), r->xsize);
		EXPECT_LE(std::abs(r->y - c.y), r->ysize);
		kalder_host(KALDER_CB_LOCK, e);
		tsynth_remove_module(m, net);
		kalder_host(KALDER_CB_UNLOCK, e);
	}
}

}

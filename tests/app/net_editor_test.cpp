// The network editor container: its settings file "2:/.kalder_soundnet"
// (panel columns, snap), the controller group colours from the profile, and
// the divider that scrolls the panel.
#include "ctl_panel_fixture.h"
#include "app/net_editor.h"
#include "base/ofs.h"
#include "base/oprofile.h"

namespace {

struct net_editor_test : panel_fixture
{
	// At most 8 bytes are read and the vector is cut to what was read. A file that does not open
	// gives an empty vector.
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
	// Closing the window in SetUp's fixture has already written the file: one columns byte and one
	// snap byte.
	ASSERT_TRUE(settings().size() == 2);
	write_settings({ 3, 0 });
	open_main();
	EXPECT_EQ(p->columns, 3);
	EXPECT_EQ(view()->snap, 0);
	// The columns button steps 3 to 4, then wraps to 1, then 2.
	p->btn_columns->action_handler(p->btn_columns->action_user_data, p->btn_columns, &wm);
	EXPECT_EQ(p->columns, 4);
	p->btn_columns->action_handler(p->btn_columns->action_user_data, p->btn_columns, &wm);
	EXPECT_EQ(p->columns, 1);
	p->btn_columns->action_handler(p->btn_columns->action_user_data, p->btn_columns, &wm);
	EXPECT_EQ(p->columns, 2);
	view()->snap = 1;
	close_main();
	// Closing writes the columns, then the snap.
	EXPECT_EQ(settings(), (std::vector<uint8_t> { 2, 1 }));

	// The window manager's exit request 2 leaves the file as it was.
	open_main();
	p->columns = 4;
	// With exit request 2 the close saves nothing, so the 4 set above never reaches the file.
	wm.exit_request = 2;
	close_main();
	wm.exit_request = 0;
	EXPECT_EQ(settings(), (std::vector<uint8_t> { 2, 1 }));
}

TEST_F(net_editor_test, GroupColoursComeFromTheProfileOnlyWithATheme)
{
	uint32_t* c = module_ctls_group_colors(main);
	ASSERT_NE(c, nullptr);
	// Without a theme the defaults apply, and entry 0 and entries 9 up to 31 take wm.color2.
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
	// The profile's "#00ff00" is read as 0x00FF00, but only once "theme" is set.
	EXPECT_EQ(module_ctls_group_colors(main)[3], 0x00FF00u);
	EXPECT_EQ(module_ctls_group_colors(main)[4], 0x8020FFu);
	// The keys are removed so that later tests see the defaults.
	oprofile_remove_key("theme", nullptr);
	oprofile_remove_key("c_cgp3", nullptr);
}

TEST_F(net_editor_test, ContainerHoldsPanelDividerAndView)
{
	window* div = md->vdivider;
	ASSERT_NE(div, nullptr);
	EXPECT_STREQ(div->name, "vdiv");
	EXPECT_TRUE(divider_get_flags(div) & DIVIDER_FLAG_VALUE);
	EXPECT_EQ(p->win->parent, md->net_editor);
	EXPECT_EQ(view()->win->parent, md->net_editor);
	// Left to right: the panel, the divider, then the view reaching the container's right edge.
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

}

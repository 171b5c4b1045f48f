// The module menu and the module selector on the X11 display device of a
// private Xvfb, driven by real pointer input from xdotool: a right click on the
// network view, "New" in its menu and a double click on "Amplifier" in the
// selector put an Amplifier at the snapped point of the right click.
#include "srv_net_view_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/module_menu.h"
#include "app/network/module_selector.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/widgets/list.h"
#include "wm/widgets/popup.h"
#include <string>

namespace {

struct ModuleSelectorOnX11Test : NetViewOnX11Test
{
};

TEST_F(ModuleSelectorOnX11Test, RightClickNewAmplifierPutsAModuleAtTheSnappedClick)
{
	ASSERT_NO_FATAL_FAILURE(open_view());
	sound_net_make_menu(d);
	d->scroll_mode = 0;
	e->mod_zoom = 256;
	e->mod_xoff = e->mod_yoff = 0;
	e->net->mods[0].x = e->net->mods[0].y = 900;   // out of the way
	pump_until([] { return false; }, 300);

	// the right click: on empty space, away from every module of the start project
	for (uint32_t i = 1; i < e->net->mods_num; i++)
		if (tsynth_module_used((int)i, e->net)) e->net->mods[i].x = e->net->mods[i].y = 1000;
	xdo(at(view->screen_x + 150, view->screen_y + 90) + " click 3");
	window* popup = nullptr;
	ASSERT_TRUE(pump_until([&] { return (popup = find_window_by_handler(wm.root, popup_handler)) != nullptr; }));
	int x, y;
	sound_net_from_window(150, 90, &x, &y, e, view->xsize, view->ysize);
	int want_x = (x + 8) / 16 * 16, want_y = (y + 8) / 16 * 16;
	popup_data* p = (popup_data*)popup->data;
	ASSERT_GT(p->rows, 0);
	int item_ysize = (p->column_ysize[0] - p->title_ysize) / p->rows;
	xdo(at(popup->screen_x + p->margin + 4, popup->screen_y + p->title_ysize + item_ysize / 2) + " click 1");
	ASSERT_TRUE(pump_until([&] { return d->selector && is_window_visible(d->selector); }));

	window* content = find_child_by_handler(d->selector, module_selector_win_handler);
	ASSERT_NE(content, nullptr);
	window* list = ((module_selector_data*)content->data)->list;
	int row = wm.list_item_ysize;
	int amp_y = list->screen_y + 12 * row + row / 2;
	ASSERT_LT(amp_y, list->screen_y + list->ysize) << "item 12 must be on screen";
	uint64_t count = e->undo.count;
	xdo(at(list->screen_x + 20, amp_y) + " click --repeat 2 --delay 80 1");
	ASSERT_TRUE(pump_until([&] { return e->undo.count > count; }));
	pump_until([&] { return !is_window_visible(d->selector); }, 2000);
	int m = e->sel_module;
	ASSERT_GT(m, 0);
	EXPECT_EQ(e->net->mods[m].handler, kalder_module_types[12]);
	EXPECT_EQ(e->net->mods[m].x, want_x);
	EXPECT_EQ(e->net->mods[m].y, want_y);
	EXPECT_FALSE(is_window_visible(d->selector));
}

}  // namespace

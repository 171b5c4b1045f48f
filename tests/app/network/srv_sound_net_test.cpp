// The network view in a main window on the X11 display device of a private
// Xvfb, driven by real pointer input from xdotool: a drag moves a module box by
// the snapped net distance, and a right click stores its net point as the
// position for new modules.
#include "engine/module_fixture.h"
#include "srv_net_view_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "synth/net.h"
#include <string>

namespace {

struct SoundNetOnX11Test : NetViewOnX11Test
{
};

TEST_F(SoundNetOnX11Test, DragMovesBySnappedDistanceAndRightClickStoresThePoint)
{
	ASSERT_NO_FATAL_FAILURE(open_view());
	ASSERT_EQ(d->grid_x, 16);
	d->scroll_mode = 0;
	e->mod_zoom = 256;
	e->mod_xoff = e->mod_yoff = 0;
	e->net->mods[0].x = e->net->mods[0].y = 100;
	int m = stand_in::add_module(e, stand_in::AMP_SLOT, "m", 512, 512);
	ASSERT_GE(m, 0);
	tsynth_module* mod = &e->net->mods[m];
	pump_until([] { return false; }, 300);

	// box centre (320, 240); 100 right and 50 down are 160 and 106 net units,
	// snapped to 672 and 624
	xdo(at(view->screen_x + 320, view->screen_y + 240) + " mousedown 1 " +
		at(view->screen_x + 370, view->screen_y + 265) + " sleep 0.1 " + at(view->screen_x + 420, view->screen_y + 290) +
		" sleep 0.1 mouseup 1");
	ASSERT_TRUE(pump_until([&] { return mod->x != 512 && d->state == SOUND_NET_IDLE && d->prev_state != 0; }));
	EXPECT_EQ(mod->x, 672);
	EXPECT_EQ(mod->y, 624);
	EXPECT_EQ(e->sel_module, m);

	md->new_module_x = KALDER_NEW_MODULE_UNSET;
	xdo(at(view->screen_x + 100, view->screen_y + 50) + " click 3");
	ASSERT_TRUE(pump_until([&] { return md->new_module_x != KALDER_NEW_MODULE_UNSET; }));
	int x, y;
	sound_net_from_window(100, 50, &x, &y, e, view->xsize, view->ysize);
	EXPECT_EQ(md->new_module_x, x);
	EXPECT_EQ(md->new_module_y, y);
}

}  // namespace

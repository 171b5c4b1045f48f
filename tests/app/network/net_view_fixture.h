// The network view "sound net (int)" in a main window on the window-less
// device, at zoom and scale 1 with the Output module at the centre of the net.
#pragma once
#include "../main_window_fixture.h"
#include "app/network/sound_net.h"
#include "synth/net.h"

struct net_view_fixture : main_window_fixture
{
	kalder_window_data* md = nullptr;
	window* view = nullptr;
	sound_net_data* d = nullptr;   // the view's data (the main data is md)

	void open_view(int xsize = 1024, int ysize = 512, std::vector<std::pair<std::string, std::string>> profile = {})
	{
		keys.push_back("edit_mode_m");
		ASSERT_NO_FATAL_FAILURE(open_main(std::move(profile)));
		md = main_window_fixture::d;
		view = new_window("sound net (int)", 0, 0, xsize, ysize, 0x202020, main, sound_net_win_handler, &wm);
		ASSERT_NE(view, nullptr);
		show_window(view, &wm);
		recalc_regions(&wm);
		d = (sound_net_data*)view->data;
		ASSERT_EQ(md->net_view, d);
		// box sizes the tests measure against
		d->max_xsize = 100;
		d->min_xsize = 10;
		d->xsize_divider = 8;
		d->ysize_mul = 80;
		e->mod_zoom = 256;
		e->mod_scale = 256;
		e->mod_xoff = e->mod_yoff = 0;
		e->net->mods[0].x = e->net->mods[0].y = 512;
		tsynth_flags_clear(&e->net->mods[0], TSYNTH_FLAG_SELECTED);
		e->sel_module = 0;
	}
};

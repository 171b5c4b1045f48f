// The network view on plain window records (no window manager) over the
// engine's real journal: a main window record with the engine and a
// 1024 x 512 view snapping to a 16-unit grid.
#pragma once
#include "engine/actions_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "wm/wm.h"

struct NetViewJournalTest : actions_fixture::ActionsTest
{
	kalder_window_data md {};
	window mw {};
	window vw {};
	sound_net_data v {};

	void SetUp() override
	{
		ActionsTest::SetUp();
		md.engine = &e;
		md.win = &mw;
		md.net_view = &v;
		md.new_module_x = md.new_module_y = KALDER_NEW_MODULE_UNSET;
		mw.handler = kalder_handler;
		mw.data = &md;
		vw.xsize = 1024;
		vw.ysize = 512;
		vw.parent = &mw;
		vw.handler = sound_net_win_handler;
		vw.data = &v;
		v.win = &vw;
		v.main_win = &mw;
		v.main = &md;
		v.snap = 1;
		v.grid_x = v.grid_y = 16;
		v.highlight_module = -1;
	}
	void TearDown() override
	{
		sound_net_free_buffers(&v);
		ActionsTest::TearDown();
	}
};

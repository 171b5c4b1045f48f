// Window parameters stored from the preferences on the X11 device of a
// private Xvfb: the size the user stores must survive the end of the pass,
// which otherwise writes the window's own size back into the profile.
#include "base/ombox.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "wm/dialogs/prefs.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <gtest/gtest.h>
#include <string>

namespace {

int store_1024x700(const char*, const char*, const char*, window_manager* wm)
{
	wm->dialog_items[1].value = 1024;
	wm->dialog_items[3].value = 700;
	return 0;
}

struct PrefsOnX11Test : testing::Test
{
	framework_scope fw;
	xvfb_server xvfb;
	window_manager wm = {};
	bool started = false;

	void SetUp() override
	{
		ASSERT_TRUE(have_tool("Xvfb"));
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		for (const char* k : { "width", "height", "nosws", "fullscreen", "nowin" }) oprofile_remove_key(k, nullptr);
		wm.mbox = ombox_new();
		ASSERT_EQ(wm_init("kalder test", 320, 240, WM_FLAG_SCALABLE, &wm), 0);
		started = true;
		ASSERT_FALSE(wm.flags & WM_FLAG_NOWINDOW);
		window* desktop = new_window("desktop", 0, 0, 1, 1, 0x202020, nullptr, desktop_handler, &wm);
		ASSERT_EQ(wm.root, desktop);
		show_window(desktop, &wm);
		recalc_regions(&wm);
	}
	void end_pass()
	{
		if (!started) return;
		if (wm.root) remove_window(wm.root, &wm);
		wm_deinit(&wm);
		started = false;
	}
	void TearDown() override
	{
		end_pass();
		prefs_dialog = dialog;
		ombox_remove(wm.mbox);
		wm.mbox = nullptr;
		for (const char* k : { "width", "height" }) oprofile_remove_key(k, nullptr);
		xvfb.stop();
	}
};

TEST_F(PrefsOnX11Test, StoredWindowSizeSurvivesTheEndOfThePass)
{
	prefs_dialog = store_1024x700;
	prefs_ui_window_params_handler(nullptr, nullptr, &wm);
	EXPECT_EQ(wm.prefs_restart_needed, 1);
	end_pass();
	EXPECT_EQ(oprofile_get_int_value("width", 0, nullptr), 1024);
	EXPECT_EQ(oprofile_get_int_value("height", 0, nullptr), 700);
}

TEST_F(PrefsOnX11Test, WithoutAStoredSizeThePassWritesItsOwn)
{
	int xsize = wm.device_xsize, ysize = wm.device_ysize;
	oprofile_set_int_value("width", 1024, nullptr);
	oprofile_set_int_value("height", 700, nullptr);
	end_pass();
	EXPECT_EQ(oprofile_get_int_value("width", 0, nullptr), xsize);
	EXPECT_EQ(oprofile_get_int_value("height", 0, nullptr), ysize);
}

}  // namespace

// Window parameters stored from the preferences on the X11 device of a
// private Xvfb: the size the user stores must survive the end of the pass,
// which otherwise writes the window's own size back into the profile.
#include "x11_fixture.h"

#include "wm/dialogs/prefs.h"
#include <gtest/gtest.h>
#include <string>

namespace {

int store_1024x700(const char*, const char*, const char*, window_manager* wm)
{
	wm->dialog.items[1].value = 1024;
	wm->dialog.items[3].value = 700;
	return 0;
}

struct PrefsOnX11Test : X11WmTest
{
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb" }));
		for (const char* k : { "width", "height", "nosws", "fullscreen", "nowin" }) oprofile_remove_key(k, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 320, 240));
		ASSERT_NO_FATAL_FAILURE(add_desktop());
	}
	void TearDown() override
	{
		end_pass();
		prefs_dialog = dialog;
		stop({ "width", "height" });
	}
};

TEST_F(PrefsOnX11Test, StoredWindowSizeSurvivesTheEndOfThePass)
{
	prefs_dialog = store_1024x700;
	prefs_ui_window_params_handler(nullptr, nullptr, &wm);
	EXPECT_EQ(wm.prefs.restart_needed, 1);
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

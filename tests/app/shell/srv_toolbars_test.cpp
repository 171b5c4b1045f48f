// The main window's toolbar on the X11 display device of a private Xvfb, with
// SDL's dummy audio driver rendering slot 0: a real click from xdotool on
// "Play" starts the song, and the engine's notice lights the button; a second
// click stops it.
#include "wm/x11_fixture.h"
#include "app/shell/main_window.h"
#include "app/shell/toolbars.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "wm/widgets/button.h"
#include <atomic>
#include <string>

namespace {

struct ToolbarOnX11Test : X11WmTest
{
	ombrel_sound* ss = nullptr;

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		oprofile_set_str_value("audiodriver", "sdl", nullptr);
		ASSERT_EQ(toolbar_widgets_global_init(), 0);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 640, 480));
		ASSERT_NO_FATAL_FAILURE(add_desktop());
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(ss, nullptr);
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, 44100, 2, 0), 0);
		ASSERT_STREQ(ombrel_sound_get_driver_info(ss), "SDL");
		wm.sound = ss;
	}

	void TearDown() override
	{
		end_pass();
		if (ss) {
			ombrel_sound_deinit(ss);
			omem_free(ss);
		}
		toolbar_widgets_global_deinit();
		stop({ "ppi", "width", "height", "audiodriver" });
	}
};

TEST_F(ToolbarOnX11Test, AClickOnPlayStartsTheSongAndLightsTheButton)
{
	window* main = new_window("Kalder", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, wm.root, kalder_handler, &wm);
	ASSERT_NE(main, nullptr);
	show_window(main, &wm);
	recalc_regions(&wm);
	draw_window(wm.root, &wm);
	kalder_window_data* d = check_kalder_win(main, "test");
	ASSERT_NE(d, nullptr);
	kalder_engine* e = d->engine;
	window* play = d->play_button;
	ASSERT_NE(play, nullptr);
	ASSERT_TRUE(button_get_flags(play) & BUTTON_FLAG_PARENT_COLOR);
	ASSERT_EQ(e->playing, 0);
	pump_until([] { return false; }, 300);

	std::string out;
	int x = play->screen_x + play->xsize / 2, y = play->screen_y + play->ysize / 2;
	ASSERT_EQ(run_shell("xdotool mousemove --window " + window_id() + " " + std::to_string(x) + " " + std::to_string(y) +
				  " click 1",
				  &out),
		0)
		<< out;
	auto playing = [&] { return std::atomic_ref<int32_t>(e->playing).load() != 0; };
	ASSERT_TRUE(pump_until([&] { return playing() && !(button_get_flags(play) & BUTTON_FLAG_PARENT_COLOR); }))
		<< "playing " << playing() << " flags " << button_get_flags(play);
	EXPECT_TRUE(button_get_flags(d->rec_button) & BUTTON_FLAG_PARENT_COLOR);
	// A second click stops it; the stop notice puts the toolbar colour back.
	ASSERT_EQ(run_shell("xdotool mousemove --window " + window_id() + " " + std::to_string(x) + " " + std::to_string(y) +
				  " click 1",
				  &out),
		0)
		<< out;
	EXPECT_TRUE(pump_until([&] { return !playing() && (button_get_flags(play) & BUTTON_FLAG_PARENT_COLOR); }));
}

} // namespace

// The network view in a main window on the X11 display device of a private
// Xvfb with an offline sound stream, for tests that drive it with real pointer
// input from xdotool.
#pragma once
#include "wm/x11_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include <string>

struct NetViewOnX11Test : X11WmTest
{
	ombrel_sound* ss = nullptr;
	window* main = nullptr;
	kalder_window_data* md = nullptr;
	kalder_engine* e = nullptr;
	window* view = nullptr;
	sound_net_data* d = nullptr;

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		oprofile_set_int_value("mgrid", 64, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 640, 480));
		ASSERT_NO_FATAL_FAILURE(add_desktop());
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(ss, nullptr);
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
		wm.sound = ss;
	}

	void TearDown() override
	{
		end_pass();
		if (ss) {
			ombrel_sound_deinit(ss);
			omem_free(ss);
		}
		stop({ "ppi", "width", "height", "mgrid", "edit_mode_m" });
	}

	// The main window filling the screen with a 640x480 view drawn once.
	void open_view()
	{
		main = new_window("Kalder", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, wm.root, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		md = check_kalder_win(main, "test");
		ASSERT_NE(md, nullptr);
		e = md->engine;
		view = new_window("sound net (int)", 0, 0, 640, 480, 0x202020, main, sound_net_win_handler, &wm);
		ASSERT_NE(view, nullptr);
		show_window(main, &wm);
		show_window(view, &wm);
		recalc_regions(&wm);
		draw_window(wm.root, &wm);
		d = (sound_net_data*)view->data;
	}

	std::string at(int x, int y)
	{
		return "mousemove --window " + window_id() + " " + std::to_string(x) + " " + std::to_string(y);
	}
};

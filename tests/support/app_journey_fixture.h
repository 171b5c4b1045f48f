// The program a user starts (build/kalder) on a private Xvfb with a private
// `jackd -d dummy`, driven by xdotool, its pixels read back from the X server;
// projects for it made in this process through the song engine, with module
// boxes of known colours so that the pointer finds them in what the screen
// shows.
#pragma once
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/module_window_fixture.h"
#include "support/xvfb.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "support/x_screen.h"
#include <string>
#include <vector>

struct app_journey_fixture : module_window_fixture
{
	xvfb_server xvfb;
	jack_server jack;
	kalder_process app;
	Display* dpy = nullptr;
	std::string win_id;
	unsigned long win = 0;

	void TearDown() override
	{
		app.stop();
		if (dpy) XCloseDisplay(dpy);
		dpy = nullptr;
		jack.stop();
		xvfb.stop();
		module_window_fixture::TearDown();
	}

	struct module_spec
	{
		const char* type;
		x_rgb color;
		int x, y;
	};

	// A project file of these modules, each linked to Output, and one pattern.
	std::string make_project(const std::vector<module_spec>& mods)
	{
		open_engine();
		EXPECT_GE(kalder_new_pattern(32, 4, 0, 0, 0, engine), 0);
		for (const module_spec& m : mods) {
			int n = add_module(m.type);
			if (n <= 0) return "";
			tsynth_module* mod = &net->mods[n];
			mod->color[0] = (uint8_t)m.color.r;
			mod->color[1] = (uint8_t)m.color.g;
			mod->color[2] = (uint8_t)m.color.b;
			mod->x = m.x;
			mod->y = m.y;
			kalder_host(KALDER_CB_LOCK, engine);
			tsynth_make_link(0, n, net);
			kalder_host(KALDER_CB_UNLOCK, engine);
		}
		std::string path = test_dir() + "/work/journey.kalder";
		EXPECT_EQ(kalder_save_proj(path.c_str(), 0, engine), 0);
		close_engine();
		return path;
	}

	// Starts the program on its own X and JACK servers with the arguments, in
	// a 1024 x 768 window with the first start behind it and `profile` lines
	// added to its settings; returns once its window is mapped.
	void launch(const std::vector<std::string>& args, const std::string& profile = "")
	{
		for (const char* tool : { "Xvfb", "xdotool", "jackd" }) ASSERT_TRUE(have_tool(tool)) << tool;
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		ASSERT_TRUE(jack.start(48000, 1024));
		ASSERT_TRUE(write_file(test_dir() + "/home/.config/Kalder/kalder_config.ini",
			"startmsg 1\nwidth 1024\nheight 768\naudiodriver jack\n" + profile));
		ASSERT_TRUE(app.start(args));
		ASSERT_TRUE(app.wait_for("Stack ")) << app.output();
		dpy = XOpenDisplay(nullptr);
		ASSERT_NE(dpy, nullptr);
		win_id = x_main_window();
		ASSERT_FALSE(win_id.empty()) << app.output();
		win = std::stoul(win_id);
	}

	x_picture grab() { return x_grab(dpy, win); }

	// Waits until two grabs a moment apart show the same, with `ok` holding
	// for it: the drawing of a step done. False when that never came.
	bool settle(x_picture* shown, const std::function<bool(const x_picture&)>& ok = {})
	{
		x_picture last = grab();
		return wait_for(
			[&] {
				x_picture now = grab();
				bool same = now == last && !now.px.empty() && (!ok || ok(now));
				last = std::move(now);
				if (same) *shown = last;
				return same;
			},
			HANG_MS, 200);
	}

	// Waits until the status line of the start has come and gone and the
	// window rests without it: it goes by itself, and a picture taken while
	// it is up is not what the window rests at.
	bool settle_after_start(x_picture* shown)
	{
		x_status_watch status;
		if (!wait_for([&] { return status.gone(grab()); }, HANG_MS, 50)) return false;
		return settle(shown, [](const x_picture& p) { return !x_status_line_shown(p); });
	}

	// The bounds of the pixels within the rectangle (x0..x1, y0..y1,
	// exclusive) whose colour is exactly `c`.
	static x_box find_colour(const x_picture& p, uint32_t c, int x0, int y0, int x1, int y1)
	{
		x_box b;
		for (int y = std::max(0, y0); y < std::min(p.h, y1); y++)
			for (int x = std::max(0, x0); x < std::min(p.w, x1); x++)
				if (p.at(x, y) == c) b.add(x, y);
		return b;
	}

	bool click(int x, int y, int button = 1) { return x_click(win_id, x, y, button); }
	bool drag(int x0, int y0, int x1, int y1) { return x_drag(win_id, x0, y0, x1, y1); }
};

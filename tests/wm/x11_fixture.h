// The window manager on the X11 display device of a private Xvfb, for the
// srv_* tests: start and end of the server and the pass, a desktop root,
// and the event pumps the tests drive it with.
#pragma once
#include "base/ombox.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

struct X11WmTest : testing::Test
{
	framework_scope fw;
	xvfb_server xvfb;
	window_manager wm = {};
	bool started = false;

	// Callers wrap these in ASSERT_NO_FATAL_FAILURE: a failed check returns
	// only from the helper.
	void start_xvfb(std::initializer_list<const char*> tools)
	{
		for (const char* tool : tools) ASSERT_TRUE(have_tool(tool)) << tool;
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
	}

	void start_wm(const char* title, int xsize, int ysize)
	{
		wm.mbox = ombox_new();
		ASSERT_EQ(wm_init(title, xsize, ysize, WM_FLAG_SCALABLE, &wm), 0);
		started = true;
		ASSERT_FALSE(wm.flags & WM_FLAG_NOWINDOW) << log_text();
	}

	void add_desktop()
	{
		window* desktop = new_window("desktop", 0, 0, 1, 1, 0x202020, nullptr, desktop_handler, &wm);
		ASSERT_EQ(wm.root, desktop);
		show_window(desktop, &wm);
		recalc_regions(&wm);
	}

	// Ends the pass (wm_deinit writes the window's size to the profile).
	void end_pass()
	{
		if (!started) return;
		if (wm.root) remove_window(wm.root, &wm);
		wm_deinit(&wm);
		started = false;
	}

	// For TearDown: the pass, the message box, the profile keys the test set
	// (or the pass wrote) and the server.
	void stop(std::initializer_list<const char*> profile_keys)
	{
		end_pass();
		ombox_remove(wm.mbox);
		wm.mbox = nullptr;
		for (const char* k : profile_keys) oprofile_remove_key(k, nullptr);
		xvfb.stop();
	}

	std::string window_id() const { return std::to_string(wm.x11->window); }

	// Device input, dispatch and frames until done() holds or ms pass. Time
	// alone does not tell that the X server's events arrived (a loaded machine
	// may not have run this process at all meanwhile): before giving up, a
	// round trip to the server brings in everything it sent until then (what
	// an xdotool that has ended did included), and that is handled too.
	bool pump_until(const std::function<bool()>& done, int ms = HANG_MS)
	{
		uint32_t t0 = otime_ms();
		while (otime_ms() - t0 < (uint32_t)ms) {
			wm_do_events(nullptr, &wm);
			wm_frame(&wm);
			if (done()) return true;
		}
		if (wm.x11 && wm.x11->display) {
			x_events_waiting(wm.x11->display, true);
			do {
				wm_do_events(nullptr, &wm);
				wm_frame(&wm);
			} while (x_events_waiting(wm.x11->display, false) > 0);
		}
		return done();
	}

	void xdo(const std::string& args)
	{
		std::string out;
		ASSERT_EQ(run_shell("xdotool " + args, &out), 0) << out;
	}
};

// For the GL tests, which read the back buffer: the pass waits until the
// window is mapped and drawn once, with a root of its own (later configure
// events would clear the back buffer), then has no root.
struct X11GlTest : X11WmTest
{
	static inline bool s_drawn;
	static void hook(const wm_event* e, window_manager*)
	{
		if (e->type == EVT_DRAW) s_drawn = true;
	}
	static int root_handler(wm_event*, window_manager*) { return 0; }

	// Sets the draw hook; call before start_wm.
	void watch_draws()
	{
		s_drawn = false;
		wm.event_hook = hook;
	}

	void settle()
	{
		new_window("settle", 0, 0, wm.screen_xsize, wm.screen_ysize, 0, nullptr, root_handler, &wm);
		show_window(wm.root, &wm);
		recalc_regions(&wm);
		uint32_t t0 = otime_ms();
		while (!s_drawn && otime_ms() - t0 < (uint32_t)HANG_MS) pump();
		ASSERT_TRUE(s_drawn);
		remove_window(wm.root, &wm);
		wm.root = nullptr;
	}

	void pump()
	{
		wm.dev_event_handler(&wm);
		wm_event e;
		while (wm.events_count > 0) process_next_event(&e, &wm);
	}
};

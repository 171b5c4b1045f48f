// The file dialog on the X11 display device of a private Xvfb: a name typed
// into the name field with xdotool and Enter reach the action handler as the
// full path.
#include "base/ombox.h"
#include "base/ofs.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include "wm/dialogs/fdialog.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
int record_name(void* user_data, window* win, window_manager*)
{
	const char* n = fdialog_get_filename(win);
	((std::vector<std::string>*)user_data)->push_back(n ? n : "");
	return 0;
}

struct FdialogOnX11Test : testing::Test
{
	framework_scope fw;
	xvfb_server xvfb;
	window_manager wm = {};
	bool started = false;

	void SetUp() override
	{
		for (const char* tool : { "Xvfb", "xdotool" }) ASSERT_TRUE(have_tool(tool)) << tool;
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		oprofile_set_int_value("ppi", 110, nullptr);
		wm.mbox = ombox_new();
		ASSERT_EQ(wm_init("kalder test", 800, 600, WM_FLAG_SCALABLE, &wm), 0);
		started = true;
		ASSERT_FALSE(wm.flags & WM_FLAG_NOWINDOW);
		ASSERT_NE(wm.x11, nullptr);
		window* desktop = new_window("desktop", 0, 0, 1, 1, 0x202020, nullptr, desktop_handler, &wm);
		ASSERT_EQ(wm.root, desktop);
		show_window(desktop, &wm);
		recalc_regions(&wm);
	}

	void TearDown() override
	{
		if (started) {
			if (wm.root) remove_window(wm.root, &wm);
			wm_deinit(&wm);
		}
		ombox_remove(wm.mbox);
		wm.mbox = nullptr;
		for (const char* k : { "ppi", "width", "height" }) oprofile_remove_key(k, nullptr);
		xvfb.stop();
	}

	std::string window_id() const { return std::to_string(wm.x11->window); }

	bool pump_until(const std::function<bool()>& done, int ms = 10000)
	{
		uint32_t t0 = otime_ms();
		while (otime_ms() - t0 < (uint32_t)ms) {
			wm_do_events(nullptr, &wm);
			wm_frame(&wm);
			if (done()) return true;
		}
		return done();
	}

	void xdo(const std::string& args)
	{
		std::string out;
		ASSERT_EQ(run_shell("xdotool " + args, &out), 0) << out;
	}
};
}

TEST_F(FdialogOnX11Test, TypedNameAndEnterGiveTheFullPath)
{
	std::vector<std::string> names;
	window* decor = fdialog_open("Save", "txt", nullptr, nullptr, 0, &wm);
	ASSERT_NE(decor, nullptr);
	window* c = find_child_by_handler(decor, fdialog_handler);
	ASSERT_NE(c, nullptr);
	set_window_action_handler(c, record_name, &names);
	fdialog_data* d = (fdialog_data*)c->data;
	pump_until([] { return false; }, 300);
	window* field = d->name_field;
	int x = field->screen_x + field->xsize / 2, y = field->screen_y + field->ysize / 2;
	xdo("mousemove --window " + window_id() + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
	pump_until([] { return false; }, 200);
	xdo("type --window " + window_id() + " --delay 20 typed");
	pump_until([] { return false; }, 300);
	xdo("key --window " + window_id() + " Return");
	ASSERT_TRUE(pump_until([&] { return !names.empty(); }));
	std::string work = ofs_get_work_path();
	if (work.back() != '/') work += '/';
	EXPECT_EQ(names, std::vector<std::string>{ work + "typed.txt" });
	EXPECT_EQ(find_window_by_handler(wm.root, fdialog_handler), nullptr);
}

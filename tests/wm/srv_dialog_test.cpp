// The modal dialog on the X11 display device of a private Xvfb: the key n and
// a pointer click on the first button, sent by xdotool while the dialog's own
// nested loop runs, end the call with the button's index.
#include "x11_fixture.h"

#include <gtest/gtest.h>
#include <string>

namespace {
struct DialogOnX11Test : X11WmTest
{
	static inline std::string s_command;   // run once by the timer: "%W" becomes the window id
	static inline std::string s_error;
	static inline bool s_timed_out;

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 480, 360));
		ASSERT_NE(wm.x11, nullptr);
		ASSERT_NO_FATAL_FAILURE(add_desktop());
		s_command.clear();
		s_error.clear();
		s_timed_out = false;
	}

	void TearDown() override { stop({ "ppi", "width", "height" }); }

	// Inside the dialog's loop, once it has been on screen for a while.
	static void send_input(void*, wm_timer* t, window_manager* wm)
	{
		t->delay = 1000000;
		std::string cmd = s_command;
		size_t at = cmd.find("%W");
		if (at != std::string::npos) cmd.replace(at, 2, std::to_string(wm->x11->window));
		at = cmd.find("%B");
		if (at != std::string::npos) {
			dialog_data* d = dialog_get_data(find_window_by_handler(wm->root, dialog_handler));
			window* b = d && d->buttons_count > 0 ? d->buttons[0] : nullptr;
			if (!b) {
				s_error = "no button";
				return;
			}
			cmd.replace(at, 2, std::to_string(b->screen_x + b->xsize / 2) + " " +
					std::to_string(b->screen_y + b->ysize / 2));
		}
		std::string out;
		if (run_shell(cmd, &out) != 0) s_error = out;
	}

	static void watchdog(void*, wm_timer*, window_manager* wm)
	{
		s_timed_out = true;
		wm_exit_request(wm);
	}

	int run_dialog(const std::string& command)
	{
		s_command = command;
		add_timer(send_input, nullptr, 500, &wm);
		add_timer(watchdog, nullptr, 15000, &wm);
		return dialog("Question", "Go on?", "Yes;No", &wm);
	}
};

TEST_F(DialogOnX11Test, KeyNAnswersTheLastButton)
{
	int r = run_dialog("xdotool mousemove --window %W 5 5 && xdotool key n");
	EXPECT_EQ(s_error, "");
	EXPECT_FALSE(s_timed_out);
	EXPECT_EQ(r, 1);
	EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr);
}

TEST_F(DialogOnX11Test, AClickOnTheFirstButtonAnswersZero)
{
	int r = run_dialog("xdotool mousemove --window %W %B click 1");
	EXPECT_EQ(s_error, "");
	EXPECT_FALSE(s_timed_out);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr);
}
}

// The text field's clipboard keys on the X11 display device of a private
// Xvfb: Ctrl+C serves the text to another program through the CLIPBOARD
// selection, and Ctrl+V inserts what another program offers there.
#include "x11_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
// Last: Xlib defines macros (None, Bool) that clash with the test library.
#include <X11/Xlib.h>

namespace {
struct TextFieldOnX11Test : X11WmTest
{
	window* field = nullptr;

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xclip" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 320, 240));
		ASSERT_NE(wm.x11, nullptr);
		ASSERT_NO_FATAL_FAILURE(add_desktop());
		field = new_window("field", 10, 10, 200, 24, wm.text_background, wm.root, text_handler, &wm);
		ASSERT_NE(field, nullptr);
		show_window(field, &wm);
		recalc_regions(&wm);
		set_focus_window(field, &wm);
	}

	void TearDown() override { stop({ "ppi" }); }

	void ctrl_key(int key)
	{
		ASSERT_EQ(send_event_full(field, EVT_KEY_DOWN, EVT_FLAG_CTRL, 0, 0, key, 0, 1024, &wm), 0);
		ASSERT_TRUE(pump_until([&] { return wm.events_count == 0; }));
	}

	// Runs a shell command while the device keeps answering the X server
	// (xclip waits on us for the selection).
	int run_pumping(const std::string& cmd, std::string* out)
	{
		std::string out_path = tmp_path("text_field_xclip_out.txt");
		pid_t pid = spawn({ "sh", "-c", cmd }, out_path);
		if (pid < 0) return -1;
		int status = 0;
		bool ended = pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
		if (!ended) {
			end_process(&pid, SIGKILL);
			return -1;
		}
		*out = read_file(out_path);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
};

TEST_F(TextFieldOnX11Test, CopyServesTheTextToAnotherProgram)
{
	text_set_text(field, "héllo X", &wm);
	ctrl_key('c');
	std::string out;
	ASSERT_EQ(run_pumping("xclip -o -selection clipboard", &out), 0) << out;
	EXPECT_EQ(out, "héllo X");
}

TEST_F(TextFieldOnX11Test, PasteInsertsWhatAnotherProgramOffers)
{
	text_set_text(field, "ab", &wm);
	text_set_cursor(field, 1, &wm);
	int in = -1;
	pid_t xclip = spawn({ "xclip", "-quiet", "-i", "-l", "1", "-selection", "clipboard" },
		tmp_path("text_field_xclip_in.txt"), &in);
	ASSERT_GT(xclip, 0);
	ASSERT_EQ(write(in, "hi", 2), 2);
	close(in);
	Atom clip = XInternAtom(wm.x11->display, "CLIPBOARD", False);
	ASSERT_TRUE(pump_until([&] {
		Window owner = XGetSelectionOwner(wm.x11->display, clip);
		return owner != None && owner != wm.x11->window;
	}));
	ctrl_key('v');
	EXPECT_EQ(std::string(text_get_text(field, &wm)), "ahib");
	EXPECT_EQ(text_get_cursor(field), 3);
	end_process(&xclip);
}
}

// The file dialog on the X11 display device of a private Xvfb: a name typed
// into the name field with xdotool and Enter reach the action handler as the
// full path.
#include "x11_fixture.h"

#include "base/ofs.h"
#include "wm/dialogs/fdialog.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Action handler that appends the dialog's file name to the vector given as user data, or "" when
// there is none.
int record_name(void* user_data, window* win, window_manager*)
{
	const char* n = fdialog_get_filename(win);
	((std::vector<std::string>*)user_data)->push_back(n ? n : "");
	return 0;
}

struct FdialogOnX11Test : X11WmTest
{
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start_xvfb({ "Xvfb", "xdotool" }));
		oprofile_set_int_value("ppi", 110, nullptr);
		ASSERT_NO_FATAL_FAILURE(start_wm("kalder test", 800, 600));
		ASSERT_NE(wm.x11, nullptr);
		ASSERT_NO_FATAL_FAILURE(add_desktop());
	}

	void TearDown() override { stop({ "ppi", "width", "height" }); }

};
}

TEST_F(FdialogOnX11Test, TypedNameAndEnterGiveTheFullPath)
{
	std::vector<std::string> names;
	// Returns the decoration window; the dialog itself is found below it by its handler.
	window* decor = fdialog_open("Save", "txt", nullptr, nullptr, 0, &wm);
	ASSERT_NE(decor, nullptr);
	window* c = find_child_by_handler(decor, fdialog_handler);
	ASSERT_NE(c, nullptr);
	set_window_action_handler(c, record_name, &names);
	fdialog_data* d = (fdialog_data*)c->data;
	// The predicate never holds, so this only runs the loop for a fixed span, letting the dialog
	// map and lay out before the field's screen position is read.
	pump_until([] { return false; }, 300);
	window* field = d->name_field;
	int x = field->screen_x + field->xsize / 2, y = field->screen_y + field->ysize / 2;
	// Clicks the centre of the name field to give it the keyboard focus.
	xdo("mousemove --window " + window_id() + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
	pump_until([] { return false; }, 200);
	xdo("type --window " + window_id() + " --delay 20 typed");
	pump_until([] { return false; }, 300);
	xdo("key --window " + window_id() + " Return");
	// Enter runs the action handler: the typed "typed" comes back as the work path plus
	// "typed.txt", and the dialog closes.
	ASSERT_TRUE(pump_until([&] { return !names.empty(); }));
	std::string work = ofs_get_work_path();
	// A slash is added only when missing, so the expected path has exactly one separator.
	if (work.back() != '/') work += '/';
	EXPECT_EQ(names, std::vector<std::string>{ work + "typed.txt" });
	EXPECT_EQ(find_window_by_handler(wm.root, fdialog_handler), nullptr);
}

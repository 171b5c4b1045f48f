// Faults of the program a user starts (build/kalder on a private Xvfb with a
// dummy JACK server, driven by xdotool, its pixels read back from the X
// server) that only the whole program shows: a value typed in Controller
// properties shows in the controller panel at once; a MIDI note played while
// the shortcut editor waits for a binding is bound and written nowhere; a
// module made at the network pane's top edge shows its number whole; at
// 800x600 and scale 2 the Sampler editor's last slot and small keyboard are
// reached where they are drawn.
#include "support/app_journey_fixture.h"
#include "base/jack_api.h"
#include <algorithm>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using picture = x_picture;

struct ui_journey : app_journey_fixture
{
	pid_t sender = -1;
	int sender_in = -1;

	void TearDown() override
	{
		if (sender_in >= 0) close(sender_in);
		sender_in = -1;
		// At the end of its input the sender closes its JACK client itself.
		for (int i = 0; i < 500 && sender > 0; i++) {
			if (waitpid(sender, nullptr, WNOHANG) == sender) sender = -1;
			else usleep(10000);
		}
		end_process(&sender);
		app_journey_fixture::TearDown();
	}

	// launch() of the fixture, at another window size and UI scale (256 = 1).
	void launch_sized(const std::vector<std::string>& args, int width, int height, int scale)
	{
		for (const char* tool : { "Xvfb", "xdotool", "jackd" }) ASSERT_TRUE(have_tool(tool)) << tool;
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		ASSERT_TRUE(jack.start(48000, 1024));
		ASSERT_TRUE(write_file(test_dir() + "/home/.config/Kalder/kalder_config.ini",
			"startmsg 1\nwidth " + std::to_string(width) + "\nheight " + std::to_string(height) +
				"\naudiodriver jack\nscale " + std::to_string(scale) + "\n"));
		ASSERT_TRUE(app.start(args));
		ASSERT_TRUE(app.wait_for("Stack ")) << app.output();
		dpy = XOpenDisplay(nullptr);
		ASSERT_NE(dpy, nullptr);
		win_id = x_main_window();
		ASSERT_FALSE(win_id.empty()) << app.output();
		win = std::stoul(win_id);
	}

	void xdo(const std::string& args)
	{
		std::string out;
		ASSERT_EQ(run_shell("xdotool " + args, &out), 0) << out;
	}
	void key(const std::string& k) { xdo("key --window " + win_id + " --delay 40 " + k); }

	// Waits until the part of the window satisfies `ok`; that part.
	picture wait_part(int x0, int y0, int x1, int y1, const std::function<bool(const picture&)>& ok, const char* what)
	{
		picture p;
		bool done = wait_for([&] { return !(p = grab().part(x0, y0, x1, y1)).px.empty() && ok(p); }, HANG_MS, 50);
		EXPECT_TRUE(done) << what << "\n" << app.output();
		return p;
	}

	// Waits until the part differs from `before`, then until it holds still
	// over three grabs in a row; that part.
	picture changed_and_still(const picture& before, int x0, int y0, int x1, int y1, const char* what)
	{
		picture last;
		int same = 0;
		bool ok = wait_for(
			[&] {
				picture now = grab().part(x0, y0, x1, y1);
				if (now.px.empty() || now == before) {
					same = 0;
					return false;
				}
				same = now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50);
		EXPECT_TRUE(ok) << what << "\n" << app.output();
		return last;
	}

	// The part once it holds still over three grabs in a row.
	picture still(int x0, int y0, int x1, int y1)
	{
		picture last;
		int same = 0;
		EXPECT_TRUE(wait_for(
			[&] {
				picture now = grab().part(x0, y0, x1, y1);
				same = !now.px.empty() && now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50));
		return last;
	}

	// The most common colour of the picture: the background of the views.
	static uint32_t background(const picture& p)
	{
		std::map<uint32_t, int> n;
		for (uint32_t c : p.px) n[c]++;
		uint32_t best = 0;
		int most = 0;
		for (auto& [c, k] : n)
			if (k > most) most = k, best = c;
		return best;
	}

	// The fill of a module box in the network view: the module's colour
	// mixed into the view's background.
	static uint32_t box_fill(uint32_t bg, x_rgb rgb)
	{
		const int c[3] = { rgb.r, rgb.g, rgb.b };
		uint32_t r = 0;
		for (int k = 0; k < 3; k++) {
			const uint32_t b = (bg >> (16 - 8 * k)) & 255;
			r |= ((b * 200 + (uint32_t)c[k] * 56) >> 8) << (16 - 8 * k);
		}
		return r;
	}

	// The bounds of the pixels within one step of `c` in each channel.
	static x_box near_colour(const picture& p, uint32_t c)
	{
		x_box b;
		for (int y = 0; y < p.h; y++)
			for (int x = 0; x < p.w; x++) {
				const uint32_t v = p.at(x, y);
				bool near = true;
				for (int sh = 0; sh < 24 && near; sh += 8)
					near = std::abs((int)((v >> sh) & 255) - (int)((c >> sh) & 255)) <= 1;
				if (near) b.add(x, y);
			}
		return b;
	}

	// Waits for the module box of colour `c`; its bounds.
	x_box module_box(x_rgb c)
	{
		x_box box;
		EXPECT_TRUE(wait_for(
			[&] {
				picture p = grab();
				box = near_colour(p, box_fill(background(p), c));
				return box.found() && box.w() > 10 && box.h() > 10;
			},
			HANG_MS, 100))
			<< "no module box of the colour\n" << app.output();
		return box;
	}

	void start_sender()
	{
		std::string bin = KALDER_BIN;
		std::string tool = bin.substr(0, bin.rfind('/')) + "/midisend";
		ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "midisend is built with the program";
		sender = spawn({ tool, "kbdsrc", "Kalder:Keyboard1" }, tmp_path("midisend.txt"), &sender_in);
		ASSERT_GT(sender, 0);
		ASSERT_TRUE(wait_for([&] { return read_file(tmp_path("midisend.txt")).find("ready") != std::string::npos; },
			HANG_MS, 10))
			<< read_file(tmp_path("midisend.txt"));
	}
	void send(const std::string& lines)
	{
		ASSERT_EQ(write(sender_in, lines.data(), lines.size()), (ssize_t)lines.size());
	}
};

// Places in the 1024 x 768 window: the controller panel left of the network
// view in the middle band, its bars one row each below its header.
constexpr int PANEL_X1 = 215, PANEL_Y0 = 435, PANEL_Y1 = 576, BAR_H = 25;

}

// A Delay made current; its third bar, "Delay L" (0..256, at 128), right-
// clicked: Controller properties. A value typed there and Enter: the panel's
// bar shows it without the module being chosen again; a value above the range
// shows as the range's end, as that end typed itself does.
TEST_F(ui_journey, ATypedControllerValueShowsInThePanelOnceApplied)
{
	const x_rgb red = { 255, 0, 0 };
	std::string project = make_project({ { "Delay", red, 600, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	x_box box = module_box(red);
	ASSERT_TRUE(box.found());
	const picture empty = still(0, PANEL_Y0, PANEL_X1, PANEL_Y1);
	ASSERT_TRUE(click(box.cx(), box.cy()));
	picture panel = changed_and_still(empty, 0, PANEL_Y0, PANEL_X1, PANEL_Y1, "the panel shows no controllers");

	const int bar_y = PANEL_Y0 + 2 * BAR_H + BAR_H / 2;
	const int row0 = PANEL_Y0 + 2 * BAR_H, row1 = row0 + BAR_H - 2;   // the bar's row, within the panel
	const picture whole0 = still(0, 0, 1024, PANEL_Y0);
	ASSERT_TRUE(click(100, bar_y, 3));
	changed_and_still(whole0, 0, 0, 1024, PANEL_Y0, "no Controller properties window");
	const picture bar0 = panel.part(0, row0 - PANEL_Y0, PANEL_X1, row1 - PANEL_Y0);

	// "Controller value", in the window's second row: clicked, it takes the typing.
	const int FIELD_X = 400, FIELD_Y = 335;
	auto type_value = [&](const char* v) {
		ASSERT_TRUE(click(FIELD_X, FIELD_Y));
		key("End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
		std::string digits;
		for (const char* c = v; *c; c++) digits += std::string(" ") + *c;
		key(digits + " Return");
	};
	type_value("3000");
	const picture at_max = changed_and_still(bar0, 0, row0, PANEL_X1, row1,
		"the panel's bar still shows the old value after 3000 was typed and applied");
	type_value("64");
	const picture at_64 = changed_and_still(at_max, 0, row0, PANEL_X1, row1,
		"the panel's bar did not follow the value 64 typed after 3000");
	type_value("256");
	const picture typed_max = changed_and_still(at_64, 0, row0, PANEL_X1, row1,
		"the panel's bar did not follow the value 256 typed after 64");
	EXPECT_TRUE(typed_max == at_max) << "3000 does not show as the range's end, 256";
}

// Edit mode on; Preferences > Interface > Shortcuts, the action "Left", its
// fourth slot: "Enter the shortcut". A MIDI note played then is bound to the
// slot (its caption changes), and the pattern at the cursor stays as it was.
TEST_F(ui_journey, ANoteCapturedAsAShortcutIsNotWrittenIntoThePattern)
{
	ASSERT_EQ(ojack_load(), 0) << "the JACK library is a dependency";
	const x_rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }, "midi_kbd kbdsrc:out\n"));
	ASSERT_TRUE(module_box(blue).found());
	ASSERT_NO_FATAL_FAILURE(start_sender());

	// The pattern's first cells, top left, which the dialogs leave in sight.
	const int PX0 = 0, PY0 = 0, PX1 = 240, PY1 = 190;
	const picture idle = still(PX0, PY0, PX1, PY1);
	ASSERT_TRUE(click(985, 13));   // the pattern editor's edit-mode button
	const picture edit = changed_and_still(idle, 0, 0, 1024, 60, "the edit mode did not come on");

	// The main menu, Preferences (its twelfth item), Interface, Shortcuts.
	const int DX0 = 250, DY0 = 190, DX1 = 775, DY1 = 578;   // where Preferences and the shortcut editor are
	picture dialog = still(DX0, DY0, DX1, DY1);
	ASSERT_TRUE(click(12, 12));
	changed_and_still(edit, 0, 0, 240, 400, "the main menu did not open");
	key("Down Down Down Down Down Down Down Down Down Down Down Down Return");
	dialog = changed_and_still(dialog, DX0, DY0, DX1, DY1, "no Preferences");
	ASSERT_TRUE(click(290, 310));
	dialog = changed_and_still(dialog, DX0, DY0, DX1, DY1, "no Interface page");
	ASSERT_TRUE(click(655, 362));
	dialog = changed_and_still(dialog, DX0, DY0, DX1, DY1, "no shortcut editor");
	ASSERT_TRUE(click(300, 331));   // "Left"
	dialog = changed_and_still(dialog, DX0, DY0, DX1, DY1, "the action Left is not chosen");
	// The fourth slot, empty ("...").
	const int SX0 = 512, SY0 = 328, SX1 = 740, SY1 = 352;
	const picture slot = still(SX0, SY0, SX1, SY1);
	ASSERT_TRUE(click(624, 340));
	const picture waiting = changed_and_still(slot, SX0, SY0, SX1, SY1, "the slot does not wait for a shortcut");

	// The grid as it is while the editor has the keyboard (its cursor shows
	// that it has lost it).
	const picture pattern = still(PX0, PY0, PX1, PY1);
	send("note 60 100\n");
	send("note 60 0\n");
	changed_and_still(waiting, SX0, SY0, SX1, SY1, "the note was not bound to the slot");
	// The note sounded and came back to the pattern grid as an echo before
	// the binding ended the capture: the grid is as it was.
	const picture after = still(PX0, PY0, PX1, PY1);
	// A note written changes its cell and moves the cursor on: hundreds of
	// pixels. The cursor redrawn late for the focus it lost to the dialogs
	// (a busy machine) changes a few dozen.
	int changed = 0;
	for (size_t i = 0; i < after.px.size() && i < pattern.px.size(); i++) changed += after.px[i] != pattern.px[i];
	const x_box diff = x_changed(after, pattern);
	EXPECT_LT(changed, 100) << "the captured note changed the pattern at " << diff.x0 << "," << diff.y0 << ".."
							<< diff.x1 << "," << diff.y1;
	send("quit\n");
}

// An empty project; a right click 2 px below the network pane's top edge,
// "New", a Generator: the new box comes near the click, its number above it
// drawn whole below the pane's edge.
TEST_F(ui_journey, ANewModulesNumberAtThePanesTopEdgeIsDrawnWhole)
{
	std::string project = make_project({});
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	// Up from the view's empty left part (the Output is in its middle), its
	// background ends at the toolbar.
	picture before = still(0, 0, 1024, 768);
	const int x = 400;
	const uint32_t bg = before.at(x, 560);
	int top = 560;
	while (top > 0 && before.at(x, top - 1) == bg) top--;
	ASSERT_GT(top, 300);
	ASSERT_TRUE(click(x, top + 2, 3));
	picture menu = changed_and_still(before, 0, 0, 1024, 768, "no menu on the right click");
	key("Down Return");   // "New"
	picture selector = changed_and_still(menu, 0, 0, 1024, 768, "no module selector");
	// "Generator" in the list, then OK with Return
	const int list_x = 1024 * 3625 / 10000, list_y = 768 * 23 / 100;
	ASSERT_TRUE(click(list_x, list_y));
	changed_and_still(selector, 0, 0, 1024, 768, "Generator not chosen in the list");
	key("Return");
	// The view near the click, once the selector has gone and the new box is there.
	const int nx0 = x - 110, nx1 = x + 110, ny1 = top + 150;
	picture made;
	ASSERT_TRUE(wait_for(
		[&] {
			picture p = grab();
			int n = 0;
			for (int y = top; y < ny1; y++)
				for (int xx = nx0; xx < nx1; xx++) n += p.at(xx, y) != before.at(xx, y);
			made = p;
			return n > 400 && p.at(list_x, list_y) == before.at(list_x, list_y);
		},
		HANG_MS, 50))
		<< "no new module near the click\n" << app.output();
	made = still(0, 0, 1024, 768);
	// Rows where the box's edge and fill change much of a row; above them,
	// the rows of its number, where a few pixels change.
	int box_top = -1;
	for (int y = top; y < ny1 && box_top < 0; y++) {
		int n = 0;
		for (int xx = nx0; xx < nx1; xx++) n += made.at(xx, y) != before.at(xx, y);
		if (n > 40) box_top = y;
	}
	ASSERT_GT(box_top, 0) << "no box below the pane's edge";
	std::string rows;
	for (int y = top - 5; y < top + 40; y++) {
		int n = 0;
		for (int xx = nx0; xx < nx1; xx++) n += made.at(xx, y) != before.at(xx, y);
		rows += std::to_string(y) + ":" + std::to_string(n) + " ";
	}
	SCOPED_TRACE(rows);
	int label = 0;
	for (int y = top; y < box_top; y++)
		for (int xx = nx0; xx < nx1; xx++) label += made.at(xx, y) != before.at(xx, y);
	EXPECT_GE(box_top - top, 10) << "no room for the box's number between the pane's edge and the box";
	EXPECT_GE(label, 12) << "the box's number is not drawn above it";
	EXPECT_LE(box_top - top, 60) << "the box is far from the click";
}

// At 800 x 600 and scale 2 the Sampler editor's Samples tab is taller than
// its room above the tab bar. A click on the middle of the tab's label
// chooses it; with the divider moved right, the tab's content scrolled to
// its end shows the last sample slot and the small keyboard, and a click on
// each, where it is drawn, reaches it (the slot is chosen, the keyboard
// marked).
TEST_F(ui_journey, TheSamplerTabsContentScrollsToItsLastControls)
{
	const x_rgb red = { 255, 0, 0 };
	std::string project = make_project({ { "Sampler", red, 600, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch_sized({ project }, 800, 600, 512));
	x_box box = module_box(red);
	ASSERT_TRUE(box.found());
	// Places in the 800 x 600 window at this scale: the controller panel left
	// of the network view, the grip that scrolls it at the top of the divider
	// beside it, and the Sampler's Edit button once the panel is scrolled to
	// its end.
	const int PANEL_X = 210, PANEL_TOP = 405, GRIP_X = 237, GRIP_Y = 383, EDIT_X = 78, EDIT_Y = 470;
	const picture empty = still(0, PANEL_TOP, PANEL_X, 600);
	ASSERT_TRUE(click(box.cx(), box.cy()));
	picture panel = changed_and_still(empty, 0, PANEL_TOP, PANEL_X, 600, "the panel shows no controllers");
	ASSERT_TRUE(drag(GRIP_X, GRIP_Y, GRIP_X, 595));
	changed_and_still(panel, 0, PANEL_TOP, PANEL_X, 600, "the panel did not scroll");
	const picture main = still(0, 0, 800, 600);
	ASSERT_TRUE(click(EDIT_X, EDIT_Y));
	picture editor = changed_and_still(main, 0, 0, 800, 600, "Edit opened no editor");

	// The tab bar along the editor's bottom, right of Close: the middle of
	// the Samples label, in the middle of its half.
	const int TAB_Y = 550, SAMPLES_X = 327;
	ASSERT_TRUE(click(SAMPLES_X, TAB_Y));
	editor = changed_and_still(editor, 0, 0, 800, 600, "a click on the Samples label did not choose the tab");
	// The divider between the panes ends above the tab bar: none of its
	// colour in the Samples tab, where its label is drawn.
	const int DIV_X = 407, DIV_Y = 200;
	const uint32_t divider = editor.at(DIV_X, DIV_Y);
	int crossing = 0;
	for (int xx = 200; xx < 470; xx++) crossing += editor.at(xx, TAB_Y) == divider;
	EXPECT_EQ(crossing, 0) << "the divider runs through the Samples tab";

	// The divider dragged to the right.
	ASSERT_TRUE(drag(DIV_X, DIV_Y, 650, DIV_Y));
	editor = changed_and_still(editor, 0, 0, 800, 600, "the divider did not move");
	// The left pane's scroll bar runs beside the divider; its down arrow at
	// its foot, above the tab bar, clicked until the content is at its end.
	const int DOWN_X = 594, DOWN_Y = 485;
	for (int i = 0; i < 8; i++) {
		ASSERT_TRUE(click(DOWN_X, DOWN_Y));
		picture now = still(0, 0, 800, 600);
		if (now == editor) break;
		editor = now;
	}
	// Slot 15, the last of the second row of slots, and the keyboard below.
	const int SLOT_X = 413, SLOT_Y = 310, KEYS_X = 300, KEYS_Y = 452;
	ASSERT_TRUE(click(SLOT_X, SLOT_Y));
	picture chosen = changed_and_still(editor, 0, 0, 800, 600, "the last slot is not reached where it is drawn");
	x_box where = x_changed(chosen, editor);
	EXPECT_TRUE(where.x0 <= SLOT_X && where.x1 >= SLOT_X && where.y0 <= SLOT_Y && where.y1 >= SLOT_Y)
		<< "the click changed " << where.x0 << "," << where.y0 << ".." << where.x1 << "," << where.y1;
	ASSERT_TRUE(click(KEYS_X, KEYS_Y));
	picture keys = changed_and_still(chosen, 0, 0, 800, 600, "the small keyboard is not reached where it is drawn");
	where = x_changed(keys, chosen);
	EXPECT_TRUE(where.y0 <= KEYS_Y + 30 && where.y1 >= KEYS_Y - 30)
		<< "the click changed " << where.x0 << "," << where.y0 << ".." << where.x1 << "," << where.y1;
}

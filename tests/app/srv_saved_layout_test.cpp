// What one run leaves the next, and keys that must act where the user is:
// the program on a private Xvfb with a dummy JACK server, driven by xdotool,
// its window read back from the X server. What a run left behind (the
// profile, the session it saved when it ended) is read from its files.
//
// Places are those of the 1024 x 768 window at the default scale.
#include "support/app_journey_fixture.h"
#include "base/ofs.h"
#include "engine/engine.h"
#include "engine/project.h"
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The frame of every dialog in the default theme.
constexpr uint32_t DIALOG_FRAME = 0x78C878;
// The fill of the main window's dividers.
constexpr uint32_t DIVIDER_FILL = 0x0B1B0B;

struct layout_journey : app_journey_fixture
{
	void undo_in_the_sampler_editor(bool samples_tab);

	std::string profile_path() const { return test_dir() + "/home/.config/Kalder/kalder_config.ini"; }

	void start_servers()
	{
		for (const char* tool : { "Xvfb", "xdotool", "jackd" }) ASSERT_TRUE(have_tool(tool)) << tool;
		keep_gl_driver_loaded();
		ASSERT_TRUE(xvfb.start());
		ASSERT_TRUE(jack.start(48000, 1024));
	}

	// Starts the program on the servers with the arguments and exactly this
	// profile; returns once its window is mapped.
	void start_windowed(const std::vector<std::string>& args)
	{
		// The GL driver leaves blocks at the end that the leak checker cannot
		// attribute; memory errors still end the program with a report.
		ASSERT_TRUE(app.start(args, { "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1" }));
		ASSERT_TRUE(app.wait_for("Stack ")) << app.output();
		if (!dpy) dpy = XOpenDisplay(nullptr);
		ASSERT_NE(dpy, nullptr);
		win_id = x_main_window();
		ASSERT_FALSE(win_id.empty()) << app.output();
		win = std::stoul(win_id);
	}

	// A waited-for picture; a step that never comes fails with `what`.
	x_picture wait_pic(const std::function<bool(const x_picture&)>& ok, const char* what)
	{
		x_picture p;
		EXPECT_TRUE(wait_for([&] { return !(p = grab()).px.empty() && ok(p); }, HANG_MS, 50))
			<< what << "\n" << app.output();
		return p;
	}

	static int count_where(const x_picture& p, x_box r, const std::function<bool(uint32_t)>& is)
	{
		int n = 0;
		for (int y = std::max(r.y0, 0); y <= std::min(r.y1, p.h - 1); y++)
			for (int x = std::max(r.x0, 0); x <= std::min(r.x1, p.w - 1); x++) n += is(p.at(x, y));
		return n;
	}
	static x_box rect(int x0, int y0, int x1, int y1)
	{
		x_box b;
		b.add(x0, y0);
		b.add(x1, y1);
		return b;
	}
	static int frame_pixels(const x_picture& p)
	{
		return count_where(p, rect(0, 0, p.w - 1, p.h - 1), [](uint32_t c) { return c == DIALOG_FRAME; });
	}
	// Bright clear colours: notes drawn in their module's colour.
	static int vivid(const x_picture& p, x_box r)
	{
		return count_where(p, r, [](uint32_t c) {
			int R = (c >> 16) & 255, G = (c >> 8) & 255, B = c & 255;
			int hi = std::max({ R, G, B }), lo = std::min({ R, G, B });
			return hi >= 200 && hi - lo >= 150;
		});
	}
	// The top of the first divider: the first row below the menu button that
	// is mostly the dividers' colour (their toolbars cut it here and there);
	// -1 when none.
	static int first_divider(const x_picture& p)
	{
		for (int y = 40; y < p.h; y++)
			if (count_where(p, rect(0, y, p.w - 1, y), [](uint32_t c) { return c == DIVIDER_FILL; }) > p.w * 3 / 4)
				return y;
		return -1;
	}
	bool double_click(int x, int y)
	{
		return x_do("mousemove --window " + win_id + " " + std::to_string(x) + " " + std::to_string(y) +
			" click --repeat 2 --delay 80 1");
	}
	// Waits until the part of the window differs from `before` in more than `least` pixels.
	x_picture wait_change(const x_picture& before, x_box r, int least, const char* what)
	{
		return wait_pic([&](const x_picture& p) {
			if (p.w != before.w || p.h != before.h) return false;
			int n = 0;
			for (int y = std::max(r.y0, 0); y <= std::min(r.y1, p.h - 1); y++)
				for (int x = std::max(r.x0, 0); x <= std::min(r.x1, p.w - 1); x++) n += p.at(x, y) != before.at(x, y);
			return n > least;
		}, what);
	}

	bool key(const std::string& keys) { return x_do("key --window " + win_id + " --delay 40 " + keys); }

	// The session the program saved when it ended ("1:/.kalder_prev_session*"
	// in the folder it ran in), loaded into an engine of this process.
	void load_session()
	{
		std::string found;
		for (const std::string& dir : { test_dir() + "/work", test_dir() + "/home", test_dir() + "/home/.config/Kalder" }) {
			DIR* d = opendir(dir.c_str());
			if (!d) continue;
			while (dirent* e = readdir(d))
				if (std::string(e->d_name).rfind(".kalder_prev_session", 0) == 0) found = dir + "/" + e->d_name;
			closedir(d);
		}
		ASSERT_FALSE(found.empty()) << "no session was saved\n" << app.output();
		open_engine();
		ASSERT_EQ(kalder_load_proj(found.c_str(), 0, engine), 0) << found;
	}
	int notes_in(int slot)
	{
		if (slot < 0 || slot >= engine->pats_num || !engine->pats[slot]) return -1;
		const kalder_pattern* p = engine->pats[slot];
		int n = 0;
		for (int64_t i = 0; i < (int64_t)p->data_xsize * p->data_ysize; i++) n += p->data[i].note != 0;
		return n;
	}
};

// A start without a window (here "-cfg nowin=1") lays its views out on a
// 128 x 128 stand-in: the next start with a window still gets the first-start
// instructions, and the pattern editor over the top half of the window with
// the network's modules below it.
TEST_F(layout_journey, AWindowLessStartLeavesTheNextWindowItsLayoutAndInstructions)
{
	ASSERT_NO_FATAL_FAILURE(start_servers());
	ASSERT_TRUE(write_file(profile_path(), "width 1024\nheight 768\naudiodriver jack\n"));
	ASSERT_TRUE(app.start({ "-cfg", "nowin=1" }));
	ASSERT_TRUE(app.wait_for("OS: linux\n")) << app.output();
	EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
	const std::string after = "\n" + read_file(profile_path());
	for (const char* k : { "hdiv1_y", "hdiv2_y", "vdiv1_x", "startmsg" })
		EXPECT_EQ(after.find("\n" + std::string(k) + " "), std::string::npos) << k << " stored:" << after;

	ASSERT_NO_FATAL_FAILURE(start_windowed({}));
	wait_pic([&](const x_picture& p) { return frame_pixels(p) > 2500; }, "no instructions at the first windowed start");
	ASSERT_TRUE(key("Escape"));
	x_picture p = wait_pic([&](const x_picture& q) { return frame_pixels(q) < 1500; }, "Escape left the instructions");
	// The first divider lies in the middle of the window, the pattern editor
	// above it, the network's boxes (in their colours) below it.
	// (A picture caught before the server has the window's drawing shows black there.)
	p = wait_pic([&](const x_picture& q) { return q.at(100, 100) != 0 && first_divider(q) > 0; },
		"no divider under the pattern editor");
	const int div = first_divider(p);
	EXPECT_GT(div, p.h * 4 / 10) << "a squeezed pattern editor";
	EXPECT_LT(div, p.h * 6 / 10);
	EXPECT_LT(vivid(p, rect(0, p.h / 10, p.w - 1, div - 1)), 50) << "modules drawn where the patterns belong";
	EXPECT_GT(vivid(p, rect(p.w / 4, div + 40, p.w - 1, p.h * 3 / 4)), 200) << "no modules below the divider";
	EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
	const std::string now = "\n" + read_file(profile_path());
	EXPECT_NE(now.find("\nstartmsg 1"), std::string::npos) << now;
}

// Ctrl+D clones the selected pattern on the timeline; the pattern being
// edited stays the one the notes typed next go into.
TEST_F(layout_journey, NotesTypedAfterACloneGoIntoThePatternBeingEdited)
{
	ASSERT_NO_FATAL_FAILURE(start_servers());
	ASSERT_TRUE(write_file(profile_path(), "startmsg 1\nwidth 1024\nheight 768\naudiodriver jack\n"));
	ASSERT_NO_FATAL_FAILURE(start_windowed({}));
	x_picture p = wait_pic([&](const x_picture& q) { return vivid(q, rect(q.w / 4, q.h * 55 / 100, q.w - 1, q.h * 72 / 100)) > 500; },
		"the template's modules are not drawn");
	const int w = p.w, h = p.h;
	const x_box patterns = rect(0, 0, w * 96 / 100, h * 43 / 100), timeline = rect(0, h * 80 / 100, w - 1, h - 1);
	// Two patterns by double clicks on the empty timeline: the second is the one edited.
	ASSERT_TRUE(double_click(w * 2 / 10, h * 87 / 100));
	p = wait_change(p, patterns, 3000, "no pattern made by the first double click");
	ASSERT_TRUE(double_click(w * 6 / 10, h * 87 / 100));
	p = wait_change(p, rect(w / 2, h * 80 / 100, w * 8 / 10, h - 1), 200, "no pattern made by the second double click");
	ASSERT_TRUE(key("ctrl+d"));
	p = wait_change(p, timeline, 200, "Ctrl+D made no clone");
	// Notes in edit mode: each waited for before the next key.
	ASSERT_TRUE(key("space"));
	for (const char* note : { "z", "x", "c" }) {
		const int before = vivid(p, patterns);
		ASSERT_TRUE(key(note));
		p = wait_pic([&](const x_picture& q) { return vivid(q, patterns) > before + 20; }, "a note key wrote no note");
	}
	ASSERT_TRUE(key("space"));
	EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

	ASSERT_NO_FATAL_FAILURE(load_session());
	int clone = -1;
	for (int s = 0; s < engine->pats_num; s++)
		if (engine->pats[s] && (engine->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) clone = s;
	ASSERT_GE(clone, 0) << "no clone in the session";
	const int edited = engine->pats_info[clone].parent;
	EXPECT_EQ(notes_in(edited), 3) << "the notes are not in the pattern that was cloned and edited";
	int others = 0;
	for (int s = 0; s < engine->pats_num; s++)
		if (engine->pats[s] && s != clone && s != edited) {
			others++;
			EXPECT_EQ(notes_in(s), 0) << "the notes went into pattern " << s;
		}
	EXPECT_GE(others, 1) << "the first pattern is not in the session";
}

// Ctrl+Z in a pane of the Sampler's editor, whose sample and envelope edits
// are not in the project's journal: the module moved just before stays where
// it was moved.
void layout_journey::undo_in_the_sampler_editor(bool samples_tab)
{
	const x_rgb red = { 255, 0, 0 };
	std::string project = make_project({ { "Sampler", red, 400, 420 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(start_servers());
	ASSERT_TRUE(write_file(profile_path(), "startmsg 1\nwidth 1024\nheight 768\naudiodriver jack\n"));
	ASSERT_NO_FATAL_FAILURE(start_windowed({ project }));
	// Places in the window: the controller panel left of the network view in
	// the middle band, the grip that scrolls the panel at the top of the
	// divider between them, and the Sampler's Edit button once the panel is
	// scrolled to its end.
	const int panel_x1 = 256, panel_y0 = 410, panel_y1 = 576;
	const int grip_x = 268, grip_y = 429, edit_x = 37, edit_y = 511;
	const x_box network = rect(panel_x1 + 20, panel_y0, 1000, panel_y1);
	// The module's caption is drawn in its own colour.
	auto caption = [&](const x_picture& q) {
		return find_colour(q, 0xFF0000, network.x0, network.y0, network.x1 + 1, network.y1 + 1);
	};
	x_picture p;
	x_box box;
	ASSERT_TRUE(wait_for([&] {
		p = grab();
		box = caption(p);
		return box.found() && box.w() > 10;
	}, HANG_MS, 100)) << app.output();

	// Moved to the right: one step of the journal.
	ASSERT_TRUE(drag(box.cx(), box.cy() + 10, box.cx() + 100, box.cy() + 10));
	ASSERT_TRUE(wait_for([&] {
		p = grab();
		x_box now = caption(p);
		return now.found() && now.x0 > box.x0 + 50;
	}, HANG_MS, 100)) << "the module did not move";

	// The Sampler is the current module: its window at the panel's end has the Edit button.
	x_picture panel = p.part(0, panel_y0, panel_x1, panel_y1);
	ASSERT_TRUE(drag(grip_x, grip_y, grip_x, panel_y1 - 10));
	ASSERT_TRUE(wait_for([&] {
		x_picture now = grab().part(0, panel_y0, panel_x1, panel_y1);
		return !now.px.empty() && !(now == panel);
	}, HANG_MS, 100));
	p = grab();
	ASSERT_TRUE(click(edit_x, edit_y));
	const x_box editor = rect(260, 160, 760, 590);
	p = wait_change(p, editor, 20000, "Edit opened no editor");
	// The editor opens on the envelopes: its tab bar along the bottom, right
	// of Close, has the samples in its left half.
	if (samples_tab) {
		ASSERT_TRUE(click(370, 614));
		p = wait_change(p, editor, 2000, "the samples tab did not open");
	}
	// Ctrl+Z in the right-hand view (the waveform or the envelope), then
	// Close: once the editor has gone, the key has been dealt with, and the
	// module still stands where it was moved.
	ASSERT_TRUE(click(610, 300));
	ASSERT_TRUE(key("ctrl+z"));
	ASSERT_TRUE(click(293, 614));
	p = wait_change(p, editor, 20000, "Close did not close the editor");
	x_box now = caption(p);
	EXPECT_TRUE(now.found());
	EXPECT_GT(now.x0, box.x0 + 50) << "Ctrl+Z in the Sampler's editor moved the module back";
	EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST_F(layout_journey, UndoInTheSampleEditorLeavesTheNetworkAsItWas)
{
	undo_in_the_sampler_editor(true);
}

TEST_F(layout_journey, UndoInTheEnvelopeEditorLeavesTheNetworkAsItWas)
{
	undo_in_the_sampler_editor(false);
}

}  // namespace

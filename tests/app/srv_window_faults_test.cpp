// The program a user starts, on a private Xvfb with a private `jackd -d dummy`,
// for faults of its windows that only the real program shows.
//
// With a hostile profile (a frame rate far above what a whole-millisecond
// period can pace and a negative file-dialog preview height) the program must
// come up, draw its window, take input and end cleanly, and what it writes
// back to the profile must stay in range. Escape must close Preferences right
// after the shortcut editor closed; the Sampler editor's divider must stay in
// its frame; an imported song's modules must all be in sight.
#include "support/app_journey_fixture.h"
#include "support/corpus.h"
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
// after gtest: Xlib defines None and Bool
#include "support/x_screen.h"

namespace {

// The integer value of a profile key in the profile text, or `absent`.
long profile_value(const std::string& text, const std::string& key, long absent)
{
	size_t at = 0;
	while ((at = text.find(key, at)) != std::string::npos) {
		bool line_start = at == 0 || text[at - 1] == '\n';
		size_t after = at + key.size();
		if (line_start && after < text.size() && (text[after] == ' ' || text[after] == '\t'))
			return strtol(text.c_str() + after, nullptr, 10);
		at = after;
	}
	return absent;
}


// The pixels of a rectangle of the root window, row by row; empty when the
// server could not be asked.
std::vector<unsigned long> screen_rect(int x0, int y0, int w, int h)
{
	std::vector<unsigned long> px;
	Display* dpy = XOpenDisplay(nullptr);
	if (!dpy) return px;
	XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
	if (img) {
		px.reserve((size_t)w * (size_t)h);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++) px.push_back(XGetPixel(img, x, y));
		XDestroyImage(img);
	}
	XCloseDisplay(dpy);
	return px;
}

// A rectangle of the screen watched for what a step changes.
struct screen_area
{
	int x, y, w, h;
	std::vector<unsigned long> grab() const { return screen_rect(x, y, w, h); }
	// Waits until over a tenth of the area shows something else than
	// `before`: a window opened, closed or turned to another page. A pressed
	// button's highlight alone is less, and a busy program may hold that frame
	// long enough for it to pass for the step's end.
	bool wait_unlike(const std::vector<unsigned long>& before) const
	{
		return wait_for([&] {
			std::vector<unsigned long> now = grab();
			if (now.empty() || now.size() != before.size()) return false;
			size_t differ = 0;
			for (size_t i = 0; i < now.size(); i++) differ += now[i] != before[i];
			return differ * 10 > now.size();
		}, HANG_MS, 100);
	}
	// Waits until two looks a moment apart see the same, the drawing of a
	// step done; what it shows then.
	std::vector<unsigned long> settled() const
	{
		std::vector<unsigned long> last = grab(), now;
		wait_for([&] {
			now = grab();
			bool same = now == last;
			last = now;
			return same;
		}, HANG_MS, 300);
		return last;
	}
	// Whether the area shows `expected`, but for a few pixels that may change
	// by themselves (a highlight, a caret): under 2 % of them.
	bool is_like(const std::vector<unsigned long>& expected) const
	{
		std::vector<unsigned long> now = grab();
		if (now.size() != expected.size()) return false;
		size_t differ = 0;
		for (size_t i = 0; i < now.size(); i++) differ += now[i] != expected[i];
		return differ * 50 < now.size();
	}
};

// Clicks at a point of the screen; the pointer stays there, so that with no
// window manager (the focus follows the pointer) keys go to the program too.
bool click_at(int x, int y)
{
	std::string out;
	return run_shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1", &out) == 0;
}

bool press_key(const char* key)
{
	std::string out;
	return run_shell(std::string("xdotool key ") + key, &out) == 0;
}

// A fresh home with a profile that marks the first start as done (no brief
// instruction over the window), in which the program is started with `args`
// on the JACK server; false when it could not be started.
bool start_in_fresh_home(kalder_process& p, const char* name, const std::vector<std::string>& args)
{
	std::string home = test_dir() + "/" + name;
	if (system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str()) != 0) return false;
	if (!write_file(home + "/kalder_config.txt", "startmsg 1\n")) return false;
	char old_cwd[4096];
	if (!getcwd(old_cwd, sizeof old_cwd) || chdir(home.c_str()) != 0) return false;
	std::vector<std::string> all { "-cfg", "audiodriver=jack" };
	all.insert(all.end(), args.begin(), args.end());
	// leaks: see AHostileProfileLeavesTheProgramUsable
	bool started = p.start(all,
		{ "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "ASAN_OPTIONS=detect_leaks=0" });
	return chdir(old_cwd) == 0 && started;
}

}

TEST(srv_window_faults, AHostileProfileLeavesTheProgramUsable)
{
	for (const char* tool : { "Xvfb", "xdotool", "jackd" }) ASSERT_TRUE(have_tool(tool)) << tool;
	xvfb_server x;
	ASSERT_TRUE(x.start());
	jack_server jack;
	ASSERT_TRUE(jack.start(48000, 1024, false, 10000)) << read_file(tmp_path("jackd.log"));

	// a fresh home; the profile in the working folder, where the program looks first
	std::string home = test_dir() + "/hostile_home";
	ASSERT_EQ(system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str()), 0);
	std::string profile = home + "/kalder_config.txt";
	ASSERT_TRUE(write_file(profile, "maxfps 5000\nfpreview_ys -400\n"));

	char old_cwd[4096];
	ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
	ASSERT_EQ(chdir(home.c_str()), 0);
	kalder_process p;
	// The GL driver frees some blocks only through its own globals, which go
	// when EGL unloads it at the end: the leak check of a sanitized program
	// would report them (tests/support/xvfb.h keeps the driver loaded in-process).
	bool started = p.start({ "-cfg", "audiodriver=jack" },
		{ "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "ASAN_OPTIONS=detect_leaks=0" });
	ASSERT_EQ(chdir(old_cwd), 0);
	ASSERT_TRUE(started);

	// the window comes up and is drawn
	ASSERT_TRUE(wait_for([] { return x_screen_colours() > 8; }, 180000, 200)) << p.output();
	std::string out;
	ASSERT_TRUE(wait_for([&] { return run_shell("xdotool search --onlyvisible --name .", &out) == 0 && !out.empty(); },
		60000, 200))
		<< out;

	// It takes input: a click on the main menu button opens the menu, and
	// Escape closes it again. (A click that lands while the start settles
	// may go unseen: clicked again until the menu shows.)
	ASSERT_TRUE(p.wait_for("driver:")) << p.output();
	const screen_area menu { 0, 30, 140, 280 };   // the main menu's items in the 800x600 window
	std::vector<unsigned long> idle = menu.settled();
	bool opened = wait_for([&] {
		if (!click_at(12, 12)) return false;
		return wait_for([&] { return !menu.is_like(idle); }, 10000, 100);
	}, HANG_MS, 0);
	ASSERT_TRUE(opened) << "the click on the menu button opened no menu\n" << p.output();
	ASSERT_TRUE(press_key("Escape"));
	EXPECT_TRUE(wait_for([&] { return menu.is_like(idle); }, HANG_MS, 100)) << "Escape did not close the menu";
	ASSERT_TRUE(wait_for([] { return x_screen_colours() > 8; }, 60000, 200));
	int status;
	ASSERT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << p.output();

	// it ends cleanly, and leaves the two keys in range
	EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();
	std::string text = read_file(profile);
	long fps = profile_value(text, "maxfps", 60);
	long ys = profile_value(text, "fpreview_ys", 0);
	// what the program did not rewrite is still the user's; in use it is clamped
	EXPECT_TRUE(fps == 5000 || (fps >= 0 && fps <= 1000)) << text;
	EXPECT_TRUE(ys == -400 || ys >= 0) << text;
}

// With no window manager the X focus follows the pointer, so keys reach the
// program while the pointer rests in its window; which of the program's own
// windows takes them is the program's affair. Closing the shortcut editor
// must hand that focus back to Preferences, so that the next Escape closes
// Preferences and does not reach the main window (which asks to exit).
TEST(srv_window_faults, EscapeClosesPreferencesRightAfterTheShortcutEditor)
{
	for (const char* tool : { "Xvfb", "xdotool", "jackd" }) ASSERT_TRUE(have_tool(tool)) << tool;
	xvfb_server x;
	ASSERT_TRUE(x.start());
	jack_server jack;
	ASSERT_TRUE(jack.start(48000, 1024, false, 10000)) << read_file(tmp_path("jackd.log"));
	kalder_process p;
	ASSERT_TRUE(start_in_fresh_home(p, "prefs_home", {}));
	ASSERT_TRUE(wait_for([] { return x_screen_colours() > 8; }, 180000, 200)) << p.output();
	ASSERT_TRUE(p.wait_for("driver:")) << p.output();

	// Places in the 800x600 window the program opens on this screen.
	const screen_area menu { 0, 30, 140, 280 };      // the main menu's items
	const screen_area dialog { 140, 110, 520, 380 };  // Preferences and the shortcut editor
	const screen_area frame_bar { 134, 300, 12, 100 }; // the left edge of that dialog

	// The main menu button, top left. A click that lands while the start
	// settles may go unseen: clicked again until the menu shows.
	std::vector<unsigned long> idle = menu.grab();
	bool opened = wait_for([&] {
		if (!click_at(12, 12)) return false;
		return wait_for([&] { return menu.grab() != idle; }, 10000, 100);
	}, HANG_MS, 0);
	ASSERT_TRUE(opened) << p.output();

	// Preferences, its Interface page, then the Shortcuts button there
	menu.settled();
	std::vector<unsigned long> before = dialog.grab();
	ASSERT_TRUE(click_at(45, 252));
	ASSERT_TRUE(dialog.wait_unlike(before)) << p.output();
	before = dialog.settled();
	ASSERT_TRUE(click_at(179, 226));
	ASSERT_TRUE(dialog.wait_unlike(before)) << p.output();
	std::vector<unsigned long> prefs = dialog.settled();
	std::vector<unsigned long> prefs_bar = frame_bar.grab();
	ASSERT_TRUE(click_at(543, 278));
	ASSERT_TRUE(dialog.wait_unlike(prefs)) << p.output();
	std::vector<unsigned long> editor = dialog.settled();

	std::map<unsigned long, int> counts;
	for (unsigned long c : prefs_bar) counts[c]++;
	unsigned long bar_colour = 0;
	int most = 0;
	for (auto& [c, n] : counts)
		if (n > most) most = n, bar_colour = c;
	auto prefs_shown = [&] {
		std::vector<unsigned long> now = frame_bar.grab();
		return !now.empty() && std::count(now.begin(), now.end(), bar_colour) * 5 >= most * 4;
	};

	// Escape closes the shortcut editor and leaves Preferences. The picture of
	// Preferences taken before may have been caught while its page was still
	// being drawn, so the editor's going away is what is waited for (more than
	// a caret or highlight changes), with Preferences' frame still there.
	ASSERT_TRUE(press_key("Escape"));
	ASSERT_TRUE(wait_for([&] { return !dialog.is_like(editor); }, HANG_MS, 100)) << p.output();
	dialog.settled();
	ASSERT_TRUE(prefs_shown()) << p.output();

	// the next Escape closes Preferences: its frame is gone from the screen
	ASSERT_TRUE(press_key("Escape"));
	bool closed = wait_for([&] {
		std::vector<unsigned long> now = frame_bar.grab();
		return !now.empty() && std::count(now.begin(), now.end(), bar_colour) * 10 < (long)now.size();
	}, HANG_MS, 100);
	EXPECT_TRUE(closed) << p.output();

	int status;
	ASSERT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << p.output();
	EXPECT_EQ(p.stop(SIGTERM), 0) << p.output();
}

namespace {

struct window_journey : app_journey_fixture
{
	// The most common colour of the picture: the background of the views.
	static uint32_t background(const x_picture& p)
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
	// mixed into the view's background, a little more than a fifth of it.
	static uint32_t box_fill(uint32_t bg, const uint8_t rgb[3])
	{
		uint32_t r = 0;
		for (int k = 0; k < 3; k++) {
			const uint32_t b = (bg >> (16 - 8 * k)) & 255;
			r |= ((b * 200 + rgb[k] * 56) >> 8) << (16 - 8 * k);
		}
		return r;
	}

	// The bounds of the 4-connected patches of at least `least` pixels within
	// one step of `c` in each channel: a box's fill, which its caption may cut
	// in parts, but not the odd pixel of a glyph's edge that happens to have
	// its colour.
	static x_box patches(const x_picture& p, uint32_t c, size_t least = 30)
	{
		auto near = [&](uint32_t v) {
			for (int sh = 0; sh < 24; sh += 8)
				if (std::abs((int)((v >> sh) & 255) - (int)((c >> sh) & 255)) > 1) return false;
			return true;
		};
		std::vector<uint8_t> seen(p.px.size());
		x_box all;
		std::vector<int> stack;
		for (size_t i = 0; i < p.px.size(); i++) {
			if (seen[i] || !near(p.px[i])) continue;
			x_box b;
			size_t n = 0;
			stack.assign(1, (int)i);
			seen[i] = 1;
			while (!stack.empty()) {
				const int k = stack.back();
				stack.pop_back();
				const int x = k % p.w, y = k / p.w;
				b.add(x, y);
				n++;
				const int next[4][2] = { { x - 1, y }, { x + 1, y }, { x, y - 1 }, { x, y + 1 } };
				for (auto& q : next) {
					if (q[0] < 0 || q[1] < 0 || q[0] >= p.w || q[1] >= p.h) continue;
					const int j = q[1] * p.w + q[0];
					if (!seen[j] && near(p.px[j])) {
						seen[j] = 1;
						stack.push_back(j);
					}
				}
			}
			if (n >= least) {
				all.add(b.x0, b.y0);
				all.add(b.x1, b.y1);
			}
		}
		return all;
	}

	// A column band of one colour over the rows y0..y1, as a drawn window's
	// frame or divider shows.
	struct band
	{
		int x0, x1;
		uint32_t colour;
	};

	// The bands of columns that hold one colour over the rows y0..y1, left to right.
	static std::vector<band> plain_columns(const x_picture& p, int y0, int y1)
	{
		std::vector<band> r;
		for (int x = 0; x < p.w; x++) {
			const uint32_t c = p.at(x, y0);
			bool plain = true;
			for (int y = y0; y <= y1 && plain; y++) plain = p.at(x, y) == c;
			if (!plain) continue;
			if (!r.empty() && r.back().x1 == x - 1 && r.back().colour == c) r.back().x1 = x;
			else r.push_back({ x, x, c });
		}
		return r;
	}

	// The Sampler editor as the screen shows it: the inner edges of its
	// window's frame (the two outermost bands of one colour) and the divider
	// between them (the widest band of another colour, with the few columns
	// its grip breaks); false when the picture does not show it.
	static bool sampler_editor(const x_picture& p, int y0, int y1, int* left, int* right, x_box* divider)
	{
		std::vector<band> b = plain_columns(p, y0, y1);
		int l = -1, r = -1;
		for (size_t i = 0; i < b.size() && l < 0; i++)
			for (size_t j = b.size(); j-- > i + 1;)
				if (b[j].colour == b[i].colour && b[i].x1 - b[i].x0 >= 2 && b[j].x1 - b[j].x0 == b[i].x1 - b[i].x0) {
					l = (int)i;
					r = (int)j;
					break;
				}
		if (l < 0) return false;
		*left = b[l].x1;
		*right = b[r].x0;
		int widest = -1;
		for (int i = l + 1; i < r; i++)
			if (b[i].colour != b[l].colour && (widest < 0 || b[i].x1 - b[i].x0 > b[widest].x1 - b[widest].x0)) widest = i;
		if (widest < 0) return false;
		*divider = x_box();
		// the grip's columns may split it: its pieces lie a few pixels apart
		for (int i = l + 1; i < r; i++)
			if (b[i].colour == b[widest].colour && std::abs(b[i].x0 - b[widest].x0) < 3 * (b[widest].x1 - b[widest].x0 + 1)) {
				divider->add(b[i].x0, y0);
				divider->add(b[i].x1, y1);
			}
		return true;
	}
};

}

// The editor of a Sampler, opened from the module's window in the controller
// panel: its divider dragged far out to the right and then to the left stays
// inside the editor's frame, where it can be grabbed again.
TEST_F(window_journey, TheSamplerEditorsDividerStaysInItsFrame)
{
	const x_rgb red = { 255, 0, 0 };
	std::string project = make_project({ { "Sampler", red, 400, 420 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	// Places in the 1024 x 768 window: the controller panel left of the
	// network view in the middle band, the grip that scrolls the panel at the
	// top of the divider between them, and where the Sampler's Edit button
	// is once the panel is scrolled to its end.
	const int panel_x1 = 256, panel_y0 = 410, panel_y1 = 576;
	const int grip_x = 268, grip_y = 429, edit_x = 37, edit_y = 511;
	const uint8_t red_rgb[3] = { 255, 0, 0 };
	x_picture p;
	x_box box;
	ASSERT_TRUE(wait_for([&] {
		p = grab();
		box = patches(p, box_fill(background(p), red_rgb));
		return box.found() && box.w() > 10;
	}, HANG_MS, 100)) << app.output();

	// The Sampler made current: the panel shows its controllers; then scrolled
	// down to the module's own window.
	const x_picture empty_panel = p.part(0, panel_y0, panel_x1, panel_y1);
	ASSERT_TRUE(click(box.cx(), box.cy()));
	x_picture panel;
	ASSERT_TRUE(wait_for([&] {
		panel = grab().part(0, panel_y0, panel_x1, panel_y1);
		return !panel.px.empty() && !(panel == empty_panel);
	}, HANG_MS, 100));
	ASSERT_TRUE(drag(grip_x, grip_y, grip_x, panel_y1 - 10));
	ASSERT_TRUE(wait_for([&] {
		x_picture now = grab().part(0, panel_y0, panel_x1, panel_y1);
		return !now.px.empty() && !(now == panel);
	}, HANG_MS, 100));

	// Edit opens the editor, its divider between its two panes
	const int y0 = 200, y1 = 560;   // rows the editor's frame spans
	ASSERT_TRUE(click(edit_x, edit_y));
	int left = 0, right = 0;
	x_box div;
	ASSERT_TRUE(wait_for([&] { return sampler_editor(grab(), y0, y1, &left, &right, &div); }, HANG_MS, 100))
		<< app.output();
	ASSERT_GT(div.x0, left);
	ASSERT_LT(div.x1, right);
	const int width = div.w();

	// Dragged to the screen's right edge, then to its left edge: each time it
	// comes to rest inside the frame, whole.
	for (int to : { p.w - 2, 1 }) {
		SCOPED_TRACE(to);
		const x_box from = div;
		ASSERT_TRUE(drag(from.cx(), (y0 + y1) / 2, to, (y0 + y1) / 2));
		int l = 0, r = 0;
		x_box last;
		bool moved = wait_for([&] {
			x_box now;
			if (!sampler_editor(grab(), y0, y1, &l, &r, &now)) return false;
			bool rest = now.x0 != from.x0 && now.x0 == last.x0 && now.x1 == last.x1;
			last = now;
			return rest;
		}, HANG_MS, 200);
		ASSERT_TRUE(moved) << "the divider left the frame " << left << ".." << right;
		EXPECT_EQ(l, left);
		EXPECT_EQ(r, right);
		EXPECT_GE(last.x0, left);
		EXPECT_LE(last.x1, right);
		EXPECT_NEAR(last.w(), width, 2);
		EXPECT_TRUE(to > from.cx() ? last.x0 > from.x0 : last.x0 < from.x0);
		div = last;
	}
}

// A song imported from a tracker file: once it is loaded, every module box
// lies whole inside the network view, none cut by its edges.
TEST_F(window_journey, AnImportedSongShowsEveryModule)
{
	CORPUS_NEEDED("xm/milky.xm");
	const std::string song = corpus_path("xm/milky.xm");
	// the modules the import makes, and their colours
	open_engine();
	ASSERT_EQ(kalder_load_proj(song.c_str(), 0, engine), 0);
	std::vector<std::array<uint8_t, 3>> colours;
	for (uint32_t i = 0; i < engine->net->mods_num; i++)
		if (tsynth_module_used((int)i, engine->net)) {
			const tsynth_module* m = &engine->net->mods[i];
			colours.push_back({ m->color[0], m->color[1], m->color[2] });
		}
	close_engine();
	ASSERT_GE(colours.size(), 6u);

	ASSERT_NO_FATAL_FAILURE(launch({ song }));
	std::vector<x_box> boxes;
	bool all = wait_for([&] {
		x_picture p = grab();
		if (p.px.empty()) return false;
		const uint32_t bg = background(p);
		boxes.clear();
		for (auto& c : colours) {
			boxes.push_back(patches(p, box_fill(bg, c.data())));
			if (!boxes.back().found()) return false;
		}
		return true;
	}, HANG_MS, 200);
	ASSERT_TRUE(all) << boxes.size() << " of " << colours.size() << " module boxes are shown";
	// A box cut by the view's edge is narrower or lower than the others. The
	// import puts the Amplifier just below Output, and in a view much wider
	// than high the Amplifier's box covers the lower part of Output's: a box
	// with another one right below or above it may be lower.
	int full_w = 0, full_h = 0;
	for (const x_box& b : boxes) full_w = std::max(full_w, b.w()), full_h = std::max(full_h, b.h());
	EXPECT_GT(full_w, 8);
	for (size_t i = 0; i < boxes.size(); i++) {
		SCOPED_TRACE(i);
		const x_box& b = boxes[i];
		EXPECT_NEAR(b.w(), full_w, 2);
		bool covered = false;
		for (size_t j = 0; j < boxes.size(); j++) {
			const x_box& o = boxes[j];
			if (j == i || o.x1 < b.x0 || o.x0 > b.x1) continue;
			covered |= std::abs(o.y0 - b.y1) <= 4 || std::abs(b.y0 - o.y1) <= 4;
		}
		if (!covered) {
			EXPECT_NEAR(b.h(), full_h, 2);
		}
	}
}

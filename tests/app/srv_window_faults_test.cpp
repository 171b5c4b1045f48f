// The program a user starts, on a private Xvfb with a private `jackd -d dummy`,
// with a hostile profile: a frame rate far above what a whole-millisecond
// period can pace and a negative file-dialog preview height. The program must
// come up, draw its window, take input and end cleanly, and what it writes
// back to the profile must stay in range.
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
// after gtest: Xlib defines None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Distinct colours on the root window, a sample of every 4th pixel.
int screen_colours()
{
	Display* dpy = XOpenDisplay(nullptr);
	if (!dpy) return -1;
	Window root = DefaultRootWindow(dpy);
	XWindowAttributes a;
	XGetWindowAttributes(dpy, root, &a);
	XImage* img = XGetImage(dpy, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
	std::set<unsigned long> seen;
	if (img) {
		for (int y = 0; y < a.height; y += 4)
			for (int x = 0; x < a.width; x += 4) seen.insert(XGetPixel(img, x, y));
		XDestroyImage(img);
	}
	XCloseDisplay(dpy);
	return (int)seen.size();
}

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
	// Waits until the area shows something else than `before`.
	bool wait_change(const std::vector<unsigned long>& before) const
	{
		return wait_for([&] {
			std::vector<unsigned long> now = grab();
			return !now.empty() && now != before;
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
	// Waits until the area shows `expected` again, but for a few pixels that
	// may change by themselves (a highlight, a caret): under 2 % of them.
	bool wait_like(const std::vector<unsigned long>& expected) const
	{
		return wait_for([&] {
			std::vector<unsigned long> now = grab();
			if (now.size() != expected.size()) return false;
			size_t differ = 0;
			for (size_t i = 0; i < now.size(); i++) differ += now[i] != expected[i];
			return differ * 50 < now.size();
		}, HANG_MS, 100);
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
	ASSERT_TRUE(wait_for([] { return screen_colours() > 8; }, 180000, 200)) << p.output();
	std::string out;
	ASSERT_TRUE(wait_for([&] { return run_shell("xdotool search --onlyvisible --name .", &out) == 0 && !out.empty(); },
		60000, 200))
		<< out;

	// it takes input: a click into its window and a key, and it is still running
	ASSERT_EQ(run_shell("xdotool mousemove 200 200 click 1 key Escape", &out), 0) << out;
	ASSERT_TRUE(wait_for([] { return screen_colours() > 8; }, 60000, 200));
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
	ASSERT_TRUE(wait_for([] { return screen_colours() > 8; }, 180000, 200)) << p.output();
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
	ASSERT_TRUE(dialog.wait_change(before)) << p.output();
	before = dialog.settled();
	ASSERT_TRUE(click_at(179, 226));
	ASSERT_TRUE(dialog.wait_change(before)) << p.output();
	std::vector<unsigned long> prefs = dialog.settled();
	std::vector<unsigned long> prefs_bar = frame_bar.grab();
	ASSERT_TRUE(click_at(543, 278));
	ASSERT_TRUE(dialog.wait_change(prefs)) << p.output();
	dialog.settled();

	// Escape closes the shortcut editor: Preferences as it was, but for what
	// may change by itself in it (a highlight, a caret)
	ASSERT_TRUE(press_key("Escape"));
	ASSERT_TRUE(dialog.wait_like(prefs)) << p.output();

	// the next Escape closes Preferences: its frame is gone from the screen
	std::map<unsigned long, int> counts;
	for (unsigned long c : prefs_bar) counts[c]++;
	unsigned long bar_colour = 0;
	int most = 0;
	for (auto& [c, n] : counts)
		if (n > most) most = n, bar_colour = c;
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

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
#include <set>
#include <string>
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

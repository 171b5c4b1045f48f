// Journeys a user takes through the program they start: the kalder binary on
// a private Xvfb with a dummy JACK server and a fresh HOME, driven by xdotool,
// its window's pixels read back from the X server (XGetImage), never from GL.
// One X and one JACK server serve all journeys of the process.
//
// Every step waits for the state it brings (a dialog's frame in the pixels, a
// part of the window that changed, a log line, a file), bounded by HANG_MS so
// that only a hang reaches the bound; none waits for the window to hold still.
// The program animates things on its own while idle (the timeline cursor and
// the selected module's corners blink, a link's arrow runs, the status row
// shows the clock and the load), so parts are compared with room for those.
// Where a step needs everything before it done and drawn (a picture compared
// later), the main menu is opened and closed: the program takes input in
// order, so once the menu has come and gone all that came before it is dealt
// with, and no modal window held the click.
//
// Places come from the window's size and the main window's layout at the
// default scale: the menu button top left, the pattern editor in the top
// band, the network in the middle band right of the controller panel, the
// timeline in the bottom band.
#include "engine/export_fixture.h"
#include "support/corpus.h"
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <sys/stat.h>
#include <poll.h>
#include <fcntl.h>
#include <unordered_map>
#include <vector>
// Last: Xlib defines names (None, Bool, Status) that the headers above use.
#include "support/x_screen.h"

namespace {

struct box
{
	int x1, y1, x2, y2;   // x2, y2 exclusive
	int area() const { return std::max(0, x2 - x1) * std::max(0, y2 - y1); }
};

int differing(const x_picture& a, const x_picture& b, box r)
{
	if (a.w != b.w || a.h != b.h) return INT32_MAX;
	int n = 0;
	for (int y = std::max(r.y1, 0); y < std::min(r.y2, a.h); y++)
		for (int x = std::max(r.x1, 0); x < std::min(r.x2, a.w); x++) n += a.at(x, y) != b.at(x, y);
	return n;
}

// Pixels in r whose colour `is` takes.
template <class F> int count_where(const x_picture& p, box r, F is)
{
	int n = 0;
	for (int y = std::max(r.y1, 0); y < std::min(r.y2, p.h); y++)
		for (int x = std::max(r.x1, 0); x < std::min(r.x2, p.w); x++) n += is(p.at(x, y));
	return n;
}

int count_colour(const x_picture& p, box r, uint32_t colour)
{
	return count_where(p, r, [&](uint32_t c) { return c == colour; });
}

// The bounding box of the pixels of one colour in r; empty when none.
box colour_box(const x_picture& p, box r, uint32_t colour)
{
	box b = { INT32_MAX, INT32_MAX, -1, -1 };
	for (int y = std::max(r.y1, 0); y < std::min(r.y2, p.h); y++)
		for (int x = std::max(r.x1, 0); x < std::min(r.x2, p.w); x++)
			if (p.at(x, y) == colour) {
				b.x1 = std::min(b.x1, x);
				b.y1 = std::min(b.y1, y);
				b.x2 = std::max(b.x2, x + 1);
				b.y2 = std::max(b.y2, y + 1);
			}
	return b;
}

// The box of the columns in r that hold an unbroken run of the colour at
// least `tall` pixels high (the side bars of a dialog's frame): from the
// first such column to the last, from the highest run's top to the lowest
// run's bottom. Empty when none.
box column_runs_box(const x_picture& p, box r, uint32_t colour, int tall)
{
	box b = { INT32_MAX, INT32_MAX, -1, -1 };
	for (int x = std::max(r.x1, 0); x < std::min(r.x2, p.w); x++) {
		int run = 0;
		for (int y = std::max(r.y1, 0); y <= std::min(r.y2, p.h); y++) {
			if (y < std::min(r.y2, p.h) && p.at(x, y) == colour) {
				run++;
				continue;
			}
			if (run >= tall) {
				b.x1 = std::min(b.x1, x);
				b.x2 = std::max(b.x2, x + 1);
				b.y1 = std::min(b.y1, y - run);
				b.y2 = std::max(b.y2, y);
			}
			run = 0;
		}
	}
	return b;
}

// Pixels of a bright, clear colour: notes drawn in their module's colour.
int vivid(const x_picture& p, box r)
{
	return count_where(p, r, [](uint32_t c) {
		int R = (c >> 16) & 255, G = (c >> 8) & 255, B = c & 255;
		int hi = std::max({ R, G, B }), lo = std::min({ R, G, B });
		return hi >= 200 && hi - lo >= 150;
	});
}

bool uniform(const x_picture& p)
{
	return p.px.empty() || std::all_of(p.px.begin(), p.px.end(), [&](uint32_t c) { return c == p.px[0]; });
}

// The window drawn, with no status line over it: a picture taken while the
// line is up changes under the next steps when it goes by itself, which on a
// busy machine may be in the middle of one.
bool drawn_bare(const x_picture& p)
{
	return !uniform(p) && !x_status_line_shown(p);
}

// Pixels of a clear colour (module boxes, their names), not the greys and
// dark greens of the panels.
int colourful(const x_picture& p, box r)
{
	return count_where(p, r, [](uint32_t c) {
		int R = (c >> 16) & 255, G = (c >> 8) & 255, B = c & 255;
		int hi = std::max({ R, G, B }), lo = std::min({ R, G, B });
		return hi - lo > 60 && !(G == hi && R < 0x80 && B < 0x80 && hi - lo < 140);
	});
}

// The default theme's colours: the frame of every dialog and the fill of the
// Output module's box.
constexpr uint32_t DIALOG_FRAME = 0x78C878;
constexpr uint32_t OUTPUT_FILL = 0x374437;

// The main menu's items, from the top.
constexpr int MENU_SAVE_AS = 4;
constexpr int MENU_EXPORT = 5;
constexpr int MENU_PREFS = 11;
constexpr int MENU_EXIT = 14;   // the last item

// The first mapped top-level window whose title begins with `prefix`; 0 when none.
unsigned long find_window(Display* dpy, const char* prefix)
{
	Window root_ret, parent, *children = nullptr;
	unsigned n = 0;
	unsigned long found = 0;
	if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return 0;
	for (unsigned i = 0; i < n && !found; i++) {
		XWindowAttributes a;
		if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
		char* name = nullptr;
		if (XFetchName(dpy, children[i], &name) && name) {
			if (strncmp(name, prefix, strlen(prefix)) == 0) found = children[i];
			XFree(name);
		}
	}
	if (children) XFree(children);
	return found;
}

// A window that went away between two requests (the program restarting or
// ending) is no reason to end the test: its picture is empty.
int ignore_x_error(Display*, XErrorEvent*)
{
	return 0;
}

xvfb_server* g_x;
jack_server* g_jack;

struct journey : ::testing::Test
{
	std::string home;
	kalder_process k;
	Display* dpy = nullptr;
	unsigned long win = 0;
	int w = 0, h = 0;
	int frame_base = 0;   // dialog-frame pixels of the main window alone

	static void SetUpTestSuite()
	{
		for (const char* tool : { "Xvfb", "xdotool", "jackd" })
			ASSERT_TRUE(have_tool(tool)) << tool << " is needed to drive the program";
		g_x = new xvfb_server;
		ASSERT_TRUE(g_x->start());
		g_jack = new jack_server;
		// Periods a sanitized client keeps up with on a busy machine.
		ASSERT_TRUE(g_jack->start(48000, 1024, false, 10000)) << read_file(tmp_path("jackd.log"));
	}

	static void TearDownTestSuite()
	{
		delete g_jack;
		g_jack = nullptr;
		delete g_x;
		g_x = nullptr;
	}

	void SetUp() override
	{
		ASSERT_NE(g_x, nullptr);
		ASSERT_NE(g_jack, nullptr);
		home = test_dir() + "/home/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
		ASSERT_EQ(system(("rm -rf '" + home + "' && mkdir -p '" + home + "/tmp'").c_str()), 0);
		dpy = XOpenDisplay(g_x->name.c_str());
		ASSERT_NE(dpy, nullptr);
		XSetErrorHandler(ignore_x_error);
	}

	void TearDown() override
	{
		// Ended as a user's session manager would: a program killed outright
		// leaves the JACK server waiting on its client, and the next journey's
		// engine with it.
		if (k.pid > 0) {
			kill(k.pid, SIGTERM);
			if (!wait_for([&] { return !alive(); }, HANG_MS, 50)) k.stop(SIGKILL);
		}
		if (!k.out_path.empty()) expect_clean_output();
		if (dpy) XCloseDisplay(dpy);
	}

	// The GL driver the program unloads at its end leaves blocks the leak
	// checker cannot attribute: leaks are the in-process tests' business;
	// memory errors still end the program with a report.
	std::vector<std::string> env() const
	{
		return { "HOME=" + home, "TMPDIR=" + home + "/tmp", "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1" };
	}

	void expect_clean_output()
	{
		EXPECT_EQ(k.output().find("AddressSanitizer"), std::string::npos) << k.output();
		EXPECT_EQ(k.output().find("runtime error"), std::string::npos) << k.output();
	}

	// A profile that marks the first start as done: no instructions over the window.
	void skip_instructions() { ASSERT_TRUE(write_file(home + "/kalder_config.ini", "startmsg 1\n")); }

	bool alive()
	{
		if (k.pid <= 0) return false;
		int status;
		if (waitpid(k.pid, &status, WNOHANG) == k.pid) {
			k.ended = kalder_process::decode(status);
			k.pid = -1;
			return false;
		}
		return true;
	}

	// Starts the program in its HOME (where its file dialogs open) and waits
	// until its window shows more than one colour and no status line.
	void start(std::vector<std::string> args = {})
	{
		std::vector<std::string> all = { "-cfg", "audiodriver=jack" };
		all.insert(all.end(), args.begin(), args.end());
		char here[4096];
		ASSERT_NE(getcwd(here, sizeof here), nullptr);
		ASSERT_EQ(chdir(home.c_str()), 0);
		bool started = k.start(all, env());
		ASSERT_EQ(chdir(here), 0);
		ASSERT_TRUE(started);
		win = 0;
		ASSERT_TRUE(wait_for([&] { return (win = find_window(dpy, "Kalder")) != 0 || !alive(); }, HANG_MS, 50))
			<< k.output();
		ASSERT_NE(win, 0u) << "no window; output:\n" << k.output();
		x_picture p;
		x_status_watch status;
		ASSERT_TRUE(wait_for([&] { return (status.gone(p = grab()) && drawn_bare(p)) || !alive(); }, HANG_MS, 50))
			<< k.output();
		ASSERT_TRUE(alive()) << k.output();
		ASSERT_FALSE(uniform(p)) << "the window stays uniform";
		w = p.w;
		h = p.h;
		// Without a window manager the keyboard follows the pointer: it rests
		// in the window, on the pattern editor's empty top right.
		move(w * 3 / 4, h / 8);
	}

	x_picture grab() { return x_grab(dpy, win); }

	// Waits until a fresh picture satisfies `ok`; that picture. A step that
	// never comes fails the test with `what`.
	x_picture wait_pic(const std::function<bool(const x_picture&)>& ok, const char* what)
	{
		x_picture p;
		bool done = wait_for([&] { return (!(p = grab()).px.empty() && ok(p)) || !alive(); }, HANG_MS, 50);
		EXPECT_TRUE(done && alive()) << what << "\noutput:\n" << k.output();
		return p;
	}

	// Waits until the part of the window differs from `before` in more than `least` pixels.
	x_picture wait_change(const x_picture& before, box r, int least, const char* what)
	{
		return wait_pic([&](const x_picture& p) { return differing(p, before, r) > least; }, what);
	}

	// Waits until the part of the window looks like `expected` but for what
	// changes by itself there: fewer than `most` pixels differ.
	x_picture wait_like(const x_picture& expected, box r, int most, const char* what)
	{
		return wait_pic([&](const x_picture& p) { return differing(p, expected, r) < most; }, what);
	}

	// The main menu opened with a click and closed with Escape; the picture
	// with it closed again (the menu covers most of its area; what the
	// editors there may redraw meanwhile, a play line say, is far less).
	x_picture round_trip(const char* what)
	{
		x_picture before = grab();
		click(12, 12);
		wait_change(before, menu_area(), menu_area().area() / 2, what);
		key("Escape");
		return wait_like(before, menu_area(), menu_area().area() / 4, "Escape did not close the main menu");
	}

	// A picture of the main window that a round trip leaves as it was: the
	// window drawn to the end (after the start it comes in steps).
	x_picture steady(const char* what)
	{
		x_picture a = round_trip(what);
		for (int tries = 0; tries < 20; tries++) {
			x_picture b = round_trip(what);
			if (differing(a, b, main_parts()) < main_parts().area() / 1000) return b;
			a = b;
		}
		ADD_FAILURE() << what << ": the window changes at every round trip";
		return a;
	}

	// The pattern editor's header shows its edit buttons (white icons on a
	// bar of their own) while the edit mode is on.
	bool edit_mode_shown(const x_picture& p) const
	{
		return count_where(p, edit_buttons(), [](uint32_t c) {
			return ((c >> 16) & 255) >= 0xE0 && ((c >> 8) & 255) >= 0xE0 && (c & 255) >= 0xE0;
		}) > 40;
	}

	// Sends the keys and makes sure the X server has passed them on before
	// the test reads what the program logged since.
	void keys_delivered(const std::string& keys)
	{
		key(keys);
		XSync(dpy, False);
	}

	int frame_pixels(const x_picture& p) { return count_colour(p, whole(), DIALOG_FRAME); }
	// The main window alone is on screen: its dialog-frame pixels are the base.
	void note_frame_base() { frame_base = frame_pixels(grab()); }
	x_picture wait_dialog(const char* what)
	{
		return wait_pic([&](const x_picture& p) { return frame_pixels(p) > frame_base + 700; }, what);
	}
	x_picture wait_no_dialog(const char* what)
	{
		return wait_pic([&](const x_picture& p) { return frame_pixels(p) < frame_base + 350; }, what);
	}

	void run(const std::string& cmd)
	{
		std::string out;
		ASSERT_EQ(run_shell("DISPLAY=" + g_x->name + " " + cmd, &out), 0) << cmd << ": " << out;
	}
	std::string at(int x, int y) const { return " mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " + std::to_string(y); }
	void move(int x, int y) { run("xdotool" + at(x, y)); }
	void key(const std::string& keys) { run("xdotool key --delay 40 " + keys); }
	void type(const std::string& text) { run("xdotool type --delay 40 '" + text + "'"); }
	void click(int x, int y, int button = 1, int repeat = 1)
	{
		run("xdotool" + at(x, y) + " click --repeat " + std::to_string(repeat) + " --delay 80 " + std::to_string(button));
	}
	// Presses at one place, moves in steps to the other and lets go; with shift held when asked.
	void drag(int x1, int y1, int x2, int y2, bool shift = false)
	{
		std::string steps;
		for (int i = 1; i <= 4; i++) steps += at(x1 + (x2 - x1) * i / 4, y1 + (y2 - y1) * i / 4);
		run(std::string("xdotool") + at(x1, y1) + (shift ? " keydown shift" : "") + " mousedown 1" + steps +
			" mouseup 1" + (shift ? " keyup shift" : ""));
	}

	box whole() const { return { 0, 0, w, h }; }
	// Parts of the main window at the default scale.
	box pattern_band() const { return { 0, 0, w * 96 / 100, h * 43 / 100 }; }
	box network_band() const { return { w * 28 / 100, h * 54 / 100, w * 96 / 100, h * 75 / 100 }; }
	box position_text() const { return { w * 3 / 100, h * 80 / 100, w * 22 / 100, h * 83 / 100 }; }
	// All but the status row and the timeline, whose clock, load figure and
	// cursor change by themselves.
	box main_parts() const { return { 0, 0, w, h * 75 / 100 }; }
	box menu_area() const { return { 0, 0, w / 5, h / 2 }; }
	// The right of the pattern header, where the edit buttons come.
	box edit_buttons() const { return { w * 74 / 100, 0, w * 89 / 100, h * 5 / 100 }; }
	// The toolbar's transport buttons right of the volume; one lights while playing.
	box transport_buttons() const { return { w * 83 / 100, h * 50 / 100, w * 97 / 100, h * 54 / 100 }; }

	// Chooses item `index` of the main menu (the button in the top-left corner) with the menu's keys.
	void main_menu(int index)
	{
		x_picture before = grab();
		click(12, 12);
		wait_change(before, menu_area(), menu_area().area() / 10, "the main menu did not open");
		std::string downs;
		for (int i = 0; i <= index; i++) downs += " Down";
		key(downs + " Return");
	}

	// Opens the main menu and marks its last item ("Exit") with the menu's
	// keys (which stop there): the box where that item is drawn, found as
	// the fill that the mark brings (the colour the open menu shows far
	// more of then), with no item drawn under it. The menu stays open. A failure when the
	// mark is not drawn in the window.
	box last_menu_item(const char* what)
	{
		x_picture before = grab();
		click(12, 12);
		x_picture menu = wait_change(before, whole(), whole().area() / 20, "the main menu did not open");
		std::unordered_map<uint32_t, int> shown;
		for (uint32_t c : menu.px) shown[c]++;
		std::string downs;
		for (int i = 0; i <= MENU_EXIT + 1; i++) downs += " Down";
		key(downs);
		box mark = { INT32_MAX, INT32_MAX, -1, -1 };
		// Under the last item of its column: the menu's empty ground, its
		// frame, or the window as it was without the menu; a row of one
		// colour in any case, or the picture before (the clock there may
		// have ticked meanwhile).
		auto nothing_under = [&](const x_picture& q) {
			for (int y = mark.y2 + 1; y < q.h; y++) {
				bool one = true;
				int changed = 0;
				for (int x = mark.x1; x < mark.x2; x++) {
					one = one && q.at(x, y) == q.at(mark.x1, y);
					changed += q.at(x, y) != before.at(x, y);
				}
				if (!one && changed > (mark.x2 - mark.x1) / 5) return false;
			}
			return true;
		};
		wait_pic(
			[&](const x_picture& q) {
				std::unordered_map<uint32_t, int> now;
				for (uint32_t c : q.px) now[c]++;
				uint32_t fill = 0;
				int most = 0;
				for (const auto& [c, n] : now) {
					auto was = shown.find(c);
					int more = n - (was == shown.end() ? 0 : was->second);
					if (more > most) {
						most = more;
						fill = c;
					}
				}
				if (most < 200) return false;
				// (that colour may be drawn elsewhere in the window too)
				mark = { INT32_MAX, INT32_MAX, -1, -1 };
				for (int y = 0; y < q.h; y++)
					for (int x = 0; x < q.w; x++)
						if (q.at(x, y) == fill && menu.at(x, y) != fill) {
							mark.x1 = std::min(mark.x1, x);
							mark.y1 = std::min(mark.y1, y);
							mark.x2 = std::max(mark.x2, x + 1);
							mark.y2 = std::max(mark.y2, y + 1);
						}
				return mark.y2 - mark.y1 >= 8 && nothing_under(q);
			},
			(std::string("the menu's last item is not drawn marked in the window ") + what).c_str());
		return mark;
	}

	// More than a link's running arrow and the selected module's blinking
	// corners changing in the network is the scopes showing sound.
	static constexpr int METERS_MOVE = 150;

	// Waits until the meters hold still: the network alike in two pictures
	// a round trip through the program apart (sound moves the scopes in
	// every frame). The later picture.
	x_picture meters_at_rest(const char* what)
	{
		x_picture a = round_trip(what);
		for (int tries = 0; tries < 100; tries++) {
			x_picture b = round_trip(what);
			if (differing(a, b, network_band()) < METERS_MOVE) return b;
			a = b;
		}
		ADD_FAILURE() << what;
		return a;
	}

	// First start: the instruction dialog is over the window; Escape closes it.
	void close_instructions()
	{
		// Its frame alone is several thousand pixels at this size.
		wait_pic([&](const x_picture& q) { return frame_pixels(q) > 2500; }, "no instruction dialog at the first start");
		key("Escape");
		x_picture p =
			wait_pic([&](const x_picture& q) { return frame_pixels(q) < 1500; }, "Escape did not close the instructions");
		frame_base = frame_pixels(p);
	}

	// The template is drawn: its module boxes are in the network's pixels.
	void wait_template()
	{
		x_picture p = wait_pic([&](const x_picture& q) { return colourful(q, network_band()) > 2000; },
			"the template's module boxes are not in the pixels");
		frame_base = frame_pixels(p);
	}

	// Ctrl+Shift+N, "Empty": a project of the Output alone. The Output's box.
	box new_empty_project()
	{
		wait_template();
		key("ctrl+shift+n");
		wait_dialog("Ctrl+Shift+N did not ask for the new project");
		click(w * 434 / 1000, h * 515 / 1000);   // "Empty"
		x_picture p = wait_pic(
			[&](const x_picture& q) {
				box b = colour_box(q, network_band(), OUTPUT_FILL);
				return frame_pixels(q) < frame_base + 350 && b.x2 - b.x1 > 20 && colourful(q, network_band()) < 300;
			},
			"no empty project");
		return colour_box(p, network_band(), OUTPUT_FILL);
	}

	// The rows of the list in a dialog as drawn, from the top: the list
	// stripes every other row, so down a column right of the items' texts
	// its rows are runs of one height in two colours by turns. The row on
	// top may run into the list's margin above it: it is taken as tall as
	// the others. Each row as wide as the dialog's inside.
	std::vector<box> list_rows(const x_picture& p)
	{
		box frame = column_runs_box(p, whole(), DIALOG_FRAME, h / 10);
		if (frame.x2 <= frame.x1) return {};
		const int mid = (frame.y1 + frame.y2) / 2;
		int in1 = frame.x1, in2 = frame.x2 - 1;
		while (in1 < in2 && p.at(in1, mid) == DIALOG_FRAME) in1++;
		while (in2 > in1 && p.at(in2, mid) == DIALOG_FRAME) in2--;
		const int x = in1 + (in2 - in1) * 6 / 10;
		struct run
		{
			int y1, y2;
			uint32_t c;
		};
		std::vector<run> runs;
		for (int y = frame.y1, y0 = frame.y1; y <= frame.y2; y++)
			if (y == frame.y2 || p.at(x, y) != p.at(x, y0)) {
				runs.push_back({ y0, y, p.at(x, y0) });
				y0 = y;
			}
		auto tall = [](const run& r) { return r.y2 - r.y1; };
		// The first stretch of eight runs that alternate so.
		for (size_t i = 1; i + 8 < runs.size(); i++) {
			const int rh = tall(runs[i]);
			bool striped = rh >= 8;
			for (size_t j = i; j < i + 8 && striped; j++)
				striped = std::abs(tall(runs[j]) - rh) <= 1 && runs[j].c != runs[j + 1].c && runs[j].c == runs[j + 2].c;
			if (!striped) continue;
			std::vector<box> rows;
			if (runs[i - 1].c == runs[i + 1].c && tall(runs[i - 1]) >= rh - 1)
				rows.push_back({ in1, runs[i].y1 - rh, in2, runs[i].y1 });
			for (size_t j = i; j < runs.size() && std::abs(tall(runs[j]) - rh) <= 1; j++)
				rows.push_back({ in1, runs[j].y1, in2, runs[j].y2 });
			return rows;
		}
		return {};
	}

	// Where the new module stands: left of the Output, in free space.
	int gen_x = 0, gen_y = 0;

	// Right click in the network, New, Generator: the module stands where
	// the click was; Shift-drag from it to the Output links them.
	void new_generator_linked(box out)
	{
		gen_x = network_band().x1 + (out.x1 - network_band().x1) / 3;
		gen_y = (out.y1 + out.y2) / 2;
		x_picture before = grab();
		click(gen_x, gen_y, 3);
		wait_change(before, whole(), 3000, "no menu on the right click");
		key("Down Return");   // "New"
		x_picture selector = wait_dialog("no module selector from New");
		// "Generator": the list's sixth row, under the synthesizers' title
		// and four of them (the order of the program's module table).
		std::vector<box> rows = list_rows(selector);
		ASSERT_GT(rows.size(), 6u) << "no striped list of modules in the selector";
		const box gen_row = rows[5];
		click((gen_row.x1 + gen_row.x2) / 2, (gen_row.y1 + gen_row.y2) / 2);
		wait_change(selector, gen_row, gen_row.x2 - gen_row.x1, "Generator not chosen in the list");
		key("Return");
		box place = { gen_x - 30, gen_y - 15, gen_x + 30, gen_y + 15 };
		x_picture made = wait_pic(
			[&](const x_picture& q) { return frame_pixels(q) < frame_base + 350 && differing(q, before, place) > 800; },
			"no new module where the right click was");
		// Right of the new box (and of its blinking corners), left of the Output.
		box between = { gen_x + 45, std::min(gen_y, out.y1) - 10, out.x1 - 3, std::max(gen_y, out.y2) + 10 };
		drag(gen_x, gen_y + 5, (out.x1 + out.x2) / 2, (out.y1 + out.y2) / 2, true);
		wait_change(made, between, 40, "Shift-drag drew no link to the Output");
		// Once the drag is dealt with, the link stays: a line across every
		// column from the new box to the Output's box, up to its edge (a
		// drag that made no link leaves nothing there).
		x_picture linked = round_trip("the main menu did not open after the link");
		int gaps = 0, first_gap = -1;
		for (int x = between.x1; x < between.x2; x++)
			if (differing(linked, made, { x, between.y1, x + 1, between.y2 }) == 0) {
				gaps++;
				if (first_gap < 0) first_gap = x;
			}
		EXPECT_EQ(gaps, 0) << "no link drawn from the new module up to the Output: nothing in " << gaps
						   << " columns from x = " << first_gap;
	}

	// A pattern made by a double click on the empty timeline of the template,
	// then notes written with Space (edit mode) and letter keys; edit mode off
	// again. The first picture with the edit mode off.
	x_picture pattern_with_notes()
	{
		x_picture empty = grab();
		click(w * 3 / 10, h * 87 / 100, 1, 2);
		wait_change(empty, pattern_band(), 3000, "no pattern made by the double click");
		key("space");
		x_picture p = wait_pic([&](const x_picture& q) { return edit_mode_shown(q); }, "Space did not switch the edit mode on");
		// A note goes to the engine and is written when it comes back, so each
		// is waited for before the next key: the edit mode must still be on
		// when it comes. Notes are drawn in their module's colour.
		for (const char* note : { "z", "x", "c" }) {
			int before = vivid(p, pattern_band());
			key(note);
			p = wait_pic([&](const x_picture& q) { return vivid(q, pattern_band()) > before + 20; },
				"a note key wrote no note");
		}
		key("space");
		return wait_pic([&](const x_picture& q) { return !edit_mode_shown(q); }, "Space did not switch the edit mode off");
	}
};

// 1. The first start in a fresh HOME shows the instructions over a drawn
// window; closed, the template's module boxes are in the pixels; a restart
// draws the window again, without the instructions.
TEST_F(journey, FirstStartShowsTheInstructionsThenTheTemplate)
{
	ASSERT_NO_FATAL_FAILURE(start());
	ASSERT_NO_FATAL_FAILURE(close_instructions());
	wait_template();

	EXPECT_EQ(k.stop(SIGTERM), 0) << k.output();
	expect_clean_output();
	ASSERT_NO_FATAL_FAILURE(start());
	x_picture again = wait_pic([&](const x_picture& p) { return colourful(p, network_band()) > 2000; },
		"the window is not drawn after a restart");
	EXPECT_LT(frame_pixels(again), 1500) << "the instructions show again after the first start";
}

// 2. Playing the pattern moves the timeline's position text and the meters
// (the scopes in the module boxes); stop halts the position, and the meters
// fall back to the picture of the network before anything sounded.
// The pattern plays in a loop (F11): its notes, on its first lines, sound
// for a moment at every pass. Played once through (F9), they would sound
// only in the first moment after the start, which a program slowed down by
// a busy machine may not draw at all: the meters would never move again.
TEST_F(journey, PlayMovesThePositionAndTheMetersStopHaltsThem)
{
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start());
	wait_template();
	const x_picture silent = meters_at_rest("the meters are not at rest after the start");
	pattern_with_notes();
	// The notes typed sound a moment: the meters come to rest first, so
	// that only Play can move them next.
	x_picture quiet = meters_at_rest("the meters do not come to rest after the notes typed");
	x_picture s = grab();
	key("F11");
	wait_change(s, position_text(), 20, "the position text does not move while playing");
	wait_change(quiet, network_band(), METERS_MOVE, "the meters do not move while playing");
	wait_change(s, transport_buttons(), 100, "no transport button lights while playing");
	key("F12");
	wait_like(s, transport_buttons(), 1, "the transport buttons do not go back after the stop");
	// A meter left standing holds still too: the rest must be the silence.
	// An echo's tail rings on below hearing, a row of dots on its scope's
	// centre line; a level bar stands the box's height.
	x_picture stopped = meters_at_rest("the meters do not come to rest after the stop");
	const box band = network_band();
	int standing = 0;
	for (int y = band.y1 + 1; y < band.y2 - 1; y++)
		for (int x = band.x1; x < band.x2; x++)
			standing += differing(stopped, silent, { x, y - 1, x + 1, y + 2 }) == 3;
	EXPECT_LT(standing, METERS_MOVE) << "the meters do not fall to the picture of a silent network after the stop: "
									 << standing << " pixels differ in columns of three and more";
	// The text follows the sound heard, a little behind the engine: taken
	// after a round trip through the program, and compared after another.
	x_picture a = round_trip("the main menu did not open after the stop");
	x_picture b = round_trip("the main menu did not open again");
	EXPECT_EQ(differing(a, b, position_text()), 0) << "the position moves after the stop";
}

// 3. Right click in the network, New, Generator: a module; Shift-drag links
// it to Output; a double click opens its properties; a controller drag there
// changes the value.
TEST_F(journey, NewGeneratorLinkedPropertiesAndAControllerDrag)
{
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start());
	box out = new_empty_project();
	ASSERT_GT(out.x2, 0);
	ASSERT_NO_FATAL_FAILURE(new_generator_linked(out));

	// The double click opens the properties.
	click(gen_x, gen_y, 1, 2);
	x_picture props = wait_dialog("no module properties after the double click");
	box frame = column_runs_box(props, whole(), DIALOG_FRAME, h / 10);
	ASSERT_GT(frame.x2, frame.x1);
	// Its first controller ("Finetune") lies a little below the name line.
	box ctl = { frame.x1 + 8, frame.y1 + 50, frame.x2 - 70, frame.y1 + 80 };
	drag(frame.x1 + 70, frame.y1 + 65, frame.x1 + 190, frame.y1 + 65);
	wait_change(props, ctl, 100, "the controller drag did not change the value");
	key("Escape");
	wait_no_dialog("Escape did not close the module properties");
}

// 4. A double click on the timeline makes a pattern; Space and letter keys
// write notes; Ctrl+Z and Ctrl+Y undo and redo them.
TEST_F(journey, NotesWrittenOnANewPatternAreUndoneAndRedone)
{
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start());
	wait_template();
	x_picture notes = pattern_with_notes();
	// Notes are drawn in their module's colour; the cursor may stand elsewhere
	// after each step.
	int all = vivid(notes, pattern_band());
	key("ctrl+z");
	x_picture undone = wait_pic([&](const x_picture& p) { return vivid(p, pattern_band()) < all - 20; },
		"Ctrl+Z took no note away");
	int less = vivid(undone, pattern_band());
	key("ctrl+y");
	wait_pic([&](const x_picture& p) { return vivid(p, pattern_band()) > less + (all - less) / 2; },
		"Ctrl+Y did not bring the note back");
}

// 5. Save project as: a typed name and Enter save that file, no click in the
// field first; quit; the file given at the next start brings back the module,
// the link and the notes; rendered with -o it is not silent.
TEST_F(journey, SavedAsByTypingTheNameAndBackAfterARestart)
{
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start());
	box out = new_empty_project();
	ASSERT_GT(out.x2, 0);
	ASSERT_NO_FATAL_FAILURE(new_generator_linked(out));
	// Notes for the new module (the current one) in the project's pattern.
	x_picture before = grab();
	key("space");
	x_picture edit = wait_change(before, pattern_band(), 100, "Space did not switch the edit mode on");
	key("z x c");
	x_picture notes = wait_change(edit, pattern_band(), 200, "no notes written");
	key("space");
	wait_change(notes, pattern_band(), 100, "Space did not switch the edit mode off");

	main_menu(MENU_SAVE_AS);
	wait_dialog("no file dialog from Save project as");
	type("journey");
	key("Return");
	std::string file = home + "/journey.kalder";
	x_picture saved = wait_no_dialog("the file dialog did not close on Enter");
	ASSERT_TRUE(wait_for([&] { return file_exists(file); }, HANG_MS, 50)) << "no " << file;

	// Escape asks "Exit to OS?", Enter says yes.
	key("Escape");
	wait_dialog("Escape did not ask to exit");
	key("Return");
	ASSERT_TRUE(wait_for([&] { return !alive(); }, HANG_MS, 50)) << "the program did not quit";
	EXPECT_EQ(k.ended, 0) << k.output();
	expect_clean_output();

	ASSERT_NO_FATAL_FAILURE(start({ file }));
	// The module and its link stand where they stood; the notes are in the pattern.
	box links = { out.x1 - (out.x1 - network_band().x1) * 3 / 4, out.y1 - 20, out.x2, out.y2 + 20 };
	// The link itself, thin beside the boxes: it crossed every column from the
	// new box to the Output's, each drawn again as it was saved.
	const box between = { gen_x + 45, std::min(gen_y, out.y1) - 10, out.x1 - 3, std::max(gen_y, out.y2) + 10 };
	auto link_columns_changed = [&](const x_picture& q) {
		int n = 0;
		for (int x = between.x1; x < between.x2; x++)
			n += differing(q, saved, { x, between.y1, x + 1, between.y2 }) > 0;
		return n;
	};
	x_picture back = wait_pic(
		[&](const x_picture& q) {
			return differing(q, saved, links) < links.area() / 50 &&
				link_columns_changed(q) < (between.x2 - between.x1) / 4;
		},
		"the module and the link are not back");
	EXPECT_LT(link_columns_changed(back), (between.x2 - between.x1) / 4)
		<< "the link is not drawn again: columns from x = " << between.x1 << " to " << between.x2 << " differ";
	// The notes are drawn in the module's colour (the pattern may show at another scroll).
	int written = vivid(saved, pattern_band());
	EXPECT_LT(vivid(before, pattern_band()) * 2, written);
	EXPECT_GT(vivid(back, pattern_band()), written / 2) << "the notes are not back";

	// The same file rendered from the command line is not silent.
	kalder_process render;
	std::string wav = home + "/journey.wav";
	ASSERT_TRUE(render.start({ "-cfg", "audiodriver=jack", file, "-o", wav }, env()));
	int status = 0;
	ASSERT_TRUE(wait_for([&] { return waitpid(render.pid, &status, WNOHANG) == render.pid; }, HANG_MS, 50))
		<< "the render did not end";
	render.pid = -1;
	EXPECT_EQ(kalder_process::decode(status), 0) << "the render failed:\n" << render.output();
	std::string data = read_file(wav);
	wav_header hd;
	ASSERT_TRUE(parse_wav(data, &hd)) << render.output();
	EXPECT_GT(peak16(data), 500) << "the render is silent";
}

// 6. Preferences, Interface, a larger scale, the restart it asks for: the
// window is drawn again and the main menu's last item can be chosen.
TEST_F(journey, ALargerScaleIsDrawnAfterTheRestartAndTheMenuEndReachable)
{
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start());
	wait_template();
	// The main menu's last item as drawn at the default scale.
	frame_base = frame_pixels(steady("the main menu did not open"));
	box exit_before = last_menu_item("at the default scale");
	key("Escape");
	wait_no_dialog("Escape did not close the main menu");
	box centre = { w / 5, h / 10, w * 4 / 5, h * 9 / 10 };
	main_menu(MENU_PREFS);
	x_picture prefs = wait_dialog("no Preferences");
	click(w * 225 / 1000, h * 377 / 1000);   // the sections list: "Interface"
	x_picture page = wait_change(prefs, centre, 500, "no Interface page");
	click(w * 68 / 100, h * 247 / 1000);   // the page's first row: "Scale"
	x_picture scale = wait_change(page, centre, 500, "no Scale window");
	click(w / 2, h * 352 / 1000);   // "Auto scale = ON" turns it off and shows the controllers
	x_picture bars = wait_change(scale, centre, 500, "no scale controllers");
	// The button scale controller, dragged to the right.
	drag(w * 375 / 1000, h * 443 / 1000, w * 375 / 1000 + 150, h * 443 / 1000);
	x_picture dragged = wait_change(bars, centre, 100, "the scale did not change");
	click(w * 34 / 100, h * 672 / 1000);   // "OK"
	x_picture closed = wait_change(dragged, centre, 500, "the Scale window did not close");
	click(w * 2275 / 10000, h * 777 / 1000);   // "Close": the preferences ask for the restart
	x_picture ask = wait_change(closed, centre, 500, "no question about the restart");
	key("Return");
	// The restart builds a new window, at the larger scale: every pass of the
	// program logs that its window manager is ready. (The X server may give
	// the new window the old one's id.)
	auto passes = [&] {
		std::string out = k.output();
		int n = 0;
		for (size_t at = out.find("WM: ready"); at != std::string::npos; at = out.find("WM: ready", at + 1)) n++;
		return n;
	};
	ASSERT_TRUE(wait_for([&] { return passes() >= 2 || !alive(); }, HANG_MS, 50)) << "no restart";
	ASSERT_TRUE(alive()) << k.output();
	ASSERT_TRUE(wait_for([&] { return (win = find_window(dpy, "Kalder")) != 0 || !alive(); }, HANG_MS, 50))
		<< "no window after the restart";
	x_picture again = wait_pic(drawn_bare, "the window is not drawn bare after the restart");
	w = again.w;
	h = again.h;
	// The parts stand elsewhere at this scale: the window as a whole, drawn to the end.
	frame_base = frame_pixels(steady("the main menu did not open after the restart"));

	// The main menu's last item is drawn larger, inside the window, and
	// the pointer chooses it there: "Exit", which asks, and Enter says yes.
	box exit_after = last_menu_item("after the restart");
	EXPECT_GT(exit_after.y2 - exit_after.y1, exit_before.y2 - exit_before.y1) << "the menu is not drawn larger";
	EXPECT_GT(exit_after.x2 - exit_after.x1, exit_before.x2 - exit_before.x1) << "the menu is not drawn larger";
	click((exit_after.x1 + exit_after.x2) / 2, (exit_after.y1 + exit_after.y2) / 2);
	wait_dialog("a click where the menu's last item is drawn did not choose it");
	key("Return");
	EXPECT_TRUE(wait_for([&] { return !alive(); }, HANG_MS, 50)) << "the program did not exit";
}

// 7. While a WAV export from the menu runs, Ctrl+Shift+N, Ctrl+O and note
// keys do nothing: afterwards the window is as before (no question, no file
// dialog, nothing changed, the song position where it was); the export is
// whole. (The export's start ends the edit mode as playing does, so the note
// keys cannot write here; what they must not do either is reach the editors.)
// The menu opened and closed with Escape after the export also shows that
// Escape does not run the menu's last choice (the export) again.
// The export writes into a pipe that this test reads only once the keys are
// sent: it is held meanwhile, however fast the machine renders.
TEST_F(journey, KeysDoNothingDuringAnExport)
{
	CORPUS_NEEDED("mod/Gaffeltruck.mod");
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start({ corpus_path("mod/Gaffeltruck.mod") }));
	wait_pic([&](const x_picture& q) { return colourful(q, network_band()) > 500; }, "no song");
	// The window comes in steps after the start: the picture to compare with
	// is the one drawn to the end.
	x_picture before = steady("the main menu did not open");
	frame_base = frame_pixels(before);
	const std::string pipe_path = home + "/render.wav";
	ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
	int pipe_fd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(pipe_fd, 0);

	main_menu(MENU_EXPORT);
	wait_change(before, menu_area(), menu_area().area() / 20, "no Export/import menu");
	key("Down Down Return");   // "Export to WAV"
	wait_dialog("no export format question");
	key("Return");   // "Export"
	wait_pic([&](const x_picture& q) { return frame_pixels(q) > frame_base + 5000; }, "no file dialog for the export");
	// The pipe holds nothing yet: no question whether to overwrite it, the
	// export starts.
	type("render");
	key("Return");
	ASSERT_TRUE(k.wait_for("Project length")) << k.output();
	keys_delivered("ctrl+shift+n ctrl+o z x c");
	ASSERT_EQ(k.output().find("Export time"), std::string::npos) << "the export did not wait for its pipe";
	// Now the export may go on: the pipe is read to its end.
	std::string wav;
	ASSERT_EQ(fcntl(pipe_fd, F_SETFL, 0), 0);
	ASSERT_TRUE(wait_for(
		[&] {
			char buf[1 << 16];
			pollfd p = { pipe_fd, POLLIN, 0 };
			if (poll(&p, 1, 100) <= 0) return false;
			ssize_t n = read(pipe_fd, buf, sizeof buf);
			if (n > 0) wav.append(buf, (size_t)n);
			return n == 0;
		},
		HANG_MS, 0))
		<< "the export never ended its file";
	close(pipe_fd);
	ASSERT_TRUE(k.wait_for("Export time")) << k.output();
	// The progress window gone, and whatever the keys could have opened
	// would hold the click on the menu button.
	wait_no_dialog("the export's progress window stays");
	x_picture after = round_trip("a window holds the click on the menu after the export");
	after = wait_like(before, main_parts(), main_parts().area() / 200, "the window is not as before the export");
	EXPECT_LT(frame_pixels(after), frame_base + 350) << "a dialog opened";
	EXPECT_EQ(differing(after, before, position_text()), 0) << "the song position is not where it was";
	wav_header hd;
	ASSERT_TRUE(parse_wav(wav, &hd));
	EXPECT_GT(peak16(wav), 500);
}

// 8. At 800 x 600 and three times the scale, what is laid out for a larger
// screen stays reachable by the pointer: the Preferences page scrolls to its
// last item, "Log", whose window a click there opens; the Save dialog's
// buttons all lie inside its frame, and a click on the last of them, "Wi-Fi",
// opens its window.
TEST_F(journey, ASmallWindowAtALargeScaleKeepsEveryControlReachable)
{
	ASSERT_TRUE(write_file(home + "/kalder_config.ini", "startmsg 1\nwidth 800\nheight 600\nscale 768\n"));
	ASSERT_NO_FATAL_FAILURE(start());
	ASSERT_EQ(w, 800);
	ASSERT_EQ(h, 600);
	frame_base = frame_pixels(steady("the main menu did not open"));
	// The inner edges of a framed window that fills the main window, halfway down.
	auto inner_edges = [&](const x_picture& p, int y, int* left, int* right) {
		*left = 0;
		while (*left < w / 2 && p.at(*left, y) == DIALOG_FRAME) ++*left;
		*right = w - 1;
		while (*right > w / 2 && p.at(*right, y) == DIALOG_FRAME) --*right;
	};

	main_menu(MENU_PREFS);
	x_picture prefs = wait_dialog("no Preferences");
	int left, right;
	inner_edges(prefs, h / 2, &left, &right);
	ASSERT_GT(right, w * 3 / 4) << "Preferences does not fill the window";
	// The page's scroll bar runs along the frame; its thumb, at the top, is
	// dragged to the bottom.
	box page = { w * 35 / 100, h * 15 / 100, right - w / 10, h };
	drag(right - 4, h / 4, right - 4, h - 2);
	x_picture scrolled = wait_change(prefs, page, 2000, "the Preferences page did not scroll");
	// The last row now: "Log", whose window covers Preferences at this size
	// (the row above it, or the one that was last in view, changes a caption).
	click(w * 60 / 100, h - 30);
	wait_change(scrolled, whole(), whole().area() / 4, "a click on the page's last row opened no Log window");
	key("Escape");
	wait_like(scrolled, page, page.area() / 50, "Escape did not go back from the Log to Preferences");
	key("Escape");
	wait_no_dialog("Escape did not close Preferences");

	main_menu(MENU_SAVE_AS);
	x_picture save = wait_dialog("no Save dialog");
	const int row = h * 87 / 100;   // the buttons' row
	inner_edges(save, row, &left, &right);
	const uint32_t fill = save.at(left + 12, row);   // inside the first button, "OK", left of its caption
	ASSERT_NE(save.at(right, row), fill) << "the last button runs under the frame";
	int x2 = right;
	while (x2 > left && save.at(x2, row) != fill) x2--;
	int x1 = x2;
	while (x1 > left && save.at(x1, row) != save.at(right, row)) x1--;
	ASSERT_GT(x2 - x1, 20) << "no last button drawn before the frame";
	click((x1 + x2) / 2, row);   // "Wi-Fi": its window covers the dialog's list and buttons
	wait_change(save, { left, h / 3, right, h }, (right - left) * h / 4, "a click on the last button opened no Wi-Fi window");
}

// 9. A module made at the network pane's top edge lands with its whole box
// inside the pane, as tall as the Output's box, near the click.
TEST_F(journey, ANewModuleMadeAtThePanesEdgeLandsWhollyInside)
{
	ASSERT_NO_FATAL_FAILURE(skip_instructions());
	ASSERT_NO_FATAL_FAILURE(start());
	box out = new_empty_project();
	ASSERT_GT(out.x2, 0);
	x_picture before = grab();
	// The pane's top: up from beside the Output, the view's empty background
	// ends at the toolbar above it.
	const int x = network_band().x1 + (out.x1 - network_band().x1) / 3;
	const uint32_t bg = before.at(x, out.y1);
	int top = out.y1;
	while (top > 0 && before.at(x, top - 1) == bg) top--;
	const int bw = out.x2 - out.x1, bh = out.y2 - out.y1;
	ASSERT_LT(x + 2 * bw, out.x1) << "no room left of the Output";
	click(x, top + 2, 3);
	wait_change(before, whole(), 3000, "no menu on the right click");
	key("Down Return");   // "New"
	x_picture selector = wait_dialog("no module selector from New");
	click(w * 3625 / 10000, h * 23 / 100);   // "Generator" in the list
	wait_change(selector, { w / 4, 0, w * 3 / 4, h / 2 }, 50, "Generator not chosen in the list");
	key("Return");
	// In the view only: the controller panel left of it shows the new module's bars.
	box near = { std::max(x - 2 * bw, network_band().x1), top, x + 2 * bw, top + 3 * bh };
	x_picture made = wait_pic(
		[&](const x_picture& q) { return frame_pixels(q) < frame_base + 350 && differing(q, before, near) > 400; },
		"no new module near the click");
	// The new box: the changed pixels around the click (its name and scope
	// included), all below the pane's top and as tall as a box is.
	box b = { INT32_MAX, INT32_MAX, -1, -1 };
	for (int y = std::max(top - 20, 0); y < near.y2; y++)
		for (int xx = near.x1; xx < near.x2; xx++)
			if (made.at(xx, y) != before.at(xx, y)) {
				b.x1 = std::min(b.x1, xx);
				b.y1 = std::min(b.y1, y);
				b.x2 = std::max(b.x2, xx + 1);
				b.y2 = std::max(b.y2, y + 1);
			}
	ASSERT_GT(b.x2, b.x1);
	EXPECT_GE(b.y1, top) << "the box is drawn over the pane's edge";
	EXPECT_GE(b.y2 - b.y1, bh - 2) << "the box is cut at the pane's edge";
	EXPECT_LE(b.y1 - top, bh) << "the box is far from the click";
}

} // namespace

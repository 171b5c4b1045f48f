// Where the keyboard goes in the program a user starts (build/kalder on a
// private Xvfb with a dummy JACK server, driven by xdotool, its pixels read
// back from the X server): a window with a text field takes the typing when it
// opens and none of it reaches the pattern behind; Escape closes what is open
// over the main window before it asks to quit; a MIDI note bound to a shortcut
// runs its action and plays nothing (what the program sends to JACK is
// recorded here).
#include "support/app_journey_fixture.h"
#include "base/jack_api.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using rgb = x_rgb;
using picture = x_picture;

// Items of the pattern editor's menu, from the top.
constexpr int PAT_MENU_DRAW = 16;
constexpr int PAT_MENU_PROPS = 21;

struct focus_journey : app_journey_fixture
{
	// The pattern editor and the piano, which hold still while nothing
	// plays (the clock, the meters and the timeline's blink lie below).
	static constexpr int TOP_H = 390;
	// The pattern editor's menu button and its edit-mode button, top right.
	static constexpr int PAT_MENU_X = 959, EDIT_X = 985, HEADER_Y = 13;
	// Below the pattern editor's header: the grid of the pattern's cells.
	static constexpr int GRID_Y = 30;

	// In edit mode the grid's cursor blinks (its underline, every 500 ms):
	// once found, its box is left out of every picture compared. A busy
	// machine grabs less often than it blinks, and no picture with it would
	// hold still over three grabs.
	x_box blink;

	picture masked(picture p) const
	{
		for (int y = blink.y0; y <= blink.y1 && y < p.h; y++)
			for (int x = blink.x0; x <= blink.x1 && x < p.w; x++) p.px[(size_t)y * p.w + x] = 0;
		return p;
	}
	picture top() { return masked(grab().part(0, 0, 1024, TOP_H)); }

	// Waits until the grid's cursor blinks: a small box in the grid that one
	// grab shows otherwise and a later one as before again, nothing else
	// changing meanwhile. Found only in edit mode.
	bool find_blink()
	{
		picture a = top(), b;
		x_box d;
		bool found = wait_for(
			[&] {
				picture now = top();
				if (now == a) return d.found();
				x_box c = x_changed(now, a);
				bool small = c.y0 >= GRID_Y && c.w() <= 64 && c.h() <= 8;
				if (small && (!d.found() || (now == b))) {
					d = c;
					b = now;
				} else {
					a = now;
					d = x_box();
				}
				return false;
			},
			HANG_MS, 50);
		if (found) blink = d;
		return found;
	}

	void xdo(const std::string& args)
	{
		std::string out;
		ASSERT_EQ(run_shell("xdotool " + args, &out), 0) << out;
	}
	void click(int x, int y)
	{
		xdo("mousemove --window " + win_id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
	}
	void key(const std::string& k) { xdo("key --window " + win_id + " --delay 40 " + k); }

	bool wait_top(const std::function<bool(const picture&)>& ok, picture* last)
	{
		return wait_for(
			[&] {
				*last = top();
				return ok(*last);
			},
			HANG_MS, 50);
	}

	// Waits until the top is drawn and holds still over three grabs in a row.
	picture still()
	{
		picture last;
		int same = 0;
		EXPECT_TRUE(wait_for(
			[&] {
				picture now = top();
				const bool drawn = std::any_of(now.px.begin(), now.px.end(), [&](uint32_t c) { return c != now.px[0]; });
				same = drawn && now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50))
			<< "the window is never drawn and still";
		return last;
	}

	// Waits until the top differs from `before` and then holds still.
	picture settled(const picture& before, const char* what)
	{
		picture last = before;
		int same = 0;
		bool ok = wait_for(
			[&] {
				picture now = top();
				if (now == before) {
					same = 0;
					return false;
				}
				same = now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50);
		EXPECT_TRUE(ok) << what;
		return last;
	}

	// The top once the program shows the project it started with: the module
	// box of colour `c` in the network view.
	picture started(rgb c)
	{
		EXPECT_TRUE(wait_for(
			[&] {
				picture p = grab();
				int n = 0;
				for (int y = 390; y < std::min(p.h, 577); y++)
					for (int x = 330; x < p.w; x++) {
						uint32_t v = p.at(x, y);
						int r = (int)(v >> 16) & 255, g = (int)(v >> 8) & 255, b = (int)v & 255;
						n += (c.r ? r > 40 : r < 20) && (c.g ? g > 40 : g < 20) && (c.b ? b > 40 : b < 20);
					}
				return n > 50;
			},
			HANG_MS, 50))
			<< "the program does not show the project it started with";
		return still();
	}

	// Clicks where a menu opens and chooses item `index` with the menu's keys
	// once the menu is up and still.
	void menu_item(int x, int y, int index)
	{
		picture before = still();
		click(x, y);
		picture last;
		int same = 0;
		ASSERT_TRUE(wait_for(
			[&] {
				picture now = top();
				x_box b = x_changed(now, before);
				bool menu = b.found() && b.w() >= 100 && b.h() >= 100;
				same = menu && now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50))
			<< "no menu";
		std::string keys;
		for (int i = 0; i <= index; i++) keys += "Down ";
		key(keys + "Return");
	}

	// The pixels of the grid (below the header) outside the box that differ.
	static int grid_changes(const picture& a, const picture& b, const x_box& outside)
	{
		int n = 0;
		for (int y = GRID_Y; y < std::min(a.h, b.h); y++)
			for (int x = 0; x < std::min(a.w, b.w); x++) {
				if (x >= outside.x0 - 2 && x <= outside.x1 + 2 && y >= outside.y0 - 2 && y <= outside.y1 + 2) continue;
				n += a.at(x, y) != b.at(x, y);
			}
		return n;
	}

	// The edit-mode button answers clicks: no question holds them.
	void main_window_answers(const picture& shown)
	{
		picture last;
		click(EDIT_X, HEADER_Y);
		EXPECT_TRUE(wait_top([&](const picture& q) { return !(q == shown); }, &last))
			<< "the edit-mode button does not answer: a question holds the clicks";
		click(EDIT_X, HEADER_Y);
		EXPECT_TRUE(wait_top([&](const picture& q) { return q == shown; }, &last)) << "the window is not as it was";
	}
};

// Edit mode on, Pattern properties from the pattern menu, letters typed: they
// go to the name field (its window shows them) and the grid behind does not
// change (no note is written over the pattern).
TEST_F(focus_journey, PatternPropertiesTakesTheTypedNameAndThePatternStaysAsItWas)
{
	const rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	picture base = started(blue);
	click(EDIT_X, HEADER_Y);
	ASSERT_TRUE(find_blink()) << "the edit-mode button did not switch the edit mode on: no cursor blinks";
	picture edit = settled(masked(base), "the edit-mode button did not switch the edit mode on");
	ASSERT_NO_FATAL_FAILURE(menu_item(PAT_MENU_X, HEADER_Y, PAT_MENU_PROPS));
	picture shown = settled(edit, "no pattern properties window");
	x_box props = x_changed(shown, edit);
	ASSERT_TRUE(props.found() && props.w() > 100 && props.h() > 50) << "no pattern properties window";

	key("z x c v b");
	picture last;
	bool named = wait_top(
		[&](const picture& q) {
			x_box b = x_changed(q, shown);
			return b.found() && b.x0 >= props.x0 && b.x1 <= props.x1 && b.y0 >= props.y0 && b.y1 <= props.y1;
		},
		&last);
	EXPECT_TRUE(named) << "the typed letters did not show in the properties window";
	// Once everything typed is drawn: the grid is as it was (but for the
	// cursor's blink, left out of both pictures).
	picture after = still();
	EXPECT_EQ(grid_changes(after, shown, props), 0) << "the typing changed the pattern behind the window";
}

// The draw toolbar from the pattern menu, a click in the grid (the grid has
// the keyboard, as after drawing), Escape: the toolbar closes, no exit
// question comes, and the main window goes on taking clicks.
TEST_F(focus_journey, EscapeClosesTheDrawToolbarBeforeAskingToExit)
{
	const rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	picture base = started(blue);
	ASSERT_NO_FATAL_FAILURE(menu_item(PAT_MENU_X, HEADER_Y, PAT_MENU_DRAW));
	picture open = settled(base, "no draw toolbar");
	// Left of the menu button (which may still show its press).
	x_box tb = x_changed(open.part(0, 0, 900, TOP_H), base.part(0, 0, 900, TOP_H));
	ASSERT_TRUE(tb.found() && tb.w() > 100 && tb.h() > 30) << "no draw toolbar";
	// In the grid below the toolbar: the grid has the keyboard (its cursor
	// moves there and the view may scroll with it).
	click(tb.cx(), std::min(TOP_H - 60, tb.y1 + 60));
	picture focused = settled(open, "the click in the grid changed nothing");
	const picture toolbar = focused.part(tb.x0, tb.y0, tb.x1 + 1, tb.y1 + 1);

	key("Escape");
	// The toolbar goes and nothing else changes: no question comes over the window.
	picture last;
	EXPECT_TRUE(wait_top(
		[&](const picture& q) {
			return !(q.part(tb.x0, tb.y0, tb.x1 + 1, tb.y1 + 1) == toolbar) && grid_changes(q, focused, tb) == 0;
		},
		&last))
		<< "Escape did not close the draw toolbar (or asked something)";
	picture closed = still();
	EXPECT_EQ(grid_changes(closed, focused, tb), 0) << "something came over the window";
	ASSERT_NO_FATAL_FAILURE(main_window_answers(closed));
}

// What the program plays on JACK's left channel, recorded by a client of
// this process.
struct jack_recorder
{
	jack_client_t* client = nullptr;
	jack_port_t* in = nullptr;
	std::atomic<uint64_t> frames { 0 };
	std::atomic<float> peak { 0 };

	static int process(jack_nframes_t n, void* arg)
	{
		jack_recorder* r = (jack_recorder*)arg;
		const float* l = (const float*)ojack_port_get_buffer(r->in, n);
		float p = r->peak.load(std::memory_order_relaxed);
		for (jack_nframes_t i = 0; l && i < n; i++) p = std::max(p, std::fabs(l[i]));
		r->peak.store(p, std::memory_order_relaxed);
		r->frames.fetch_add(n, std::memory_order_release);
		return 0;
	}
	bool open()
	{
		jack_status_t status;
		client = ojack_client_open("rec", JackNoStartServer, &status);
		if (!client) return false;
		ojack_set_process_callback(client, process, this);
		in = ojack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
		return in && ojack_activate(client) == 0 && ojack_connect(client, "Kalder:Left Out", "rec:left") == 0;
	}
	// Waits until `n` more frames went through.
	bool wait_frames(uint64_t n)
	{
		uint64_t from = frames.load(std::memory_order_acquire);
		return wait_for([&] { return frames.load(std::memory_order_acquire) >= from + n; }, HANG_MS, 10);
	}
	~jack_recorder()
	{
		if (client) ojack_client_close(client);
	}
};

struct midi_journey : focus_journey
{
	pid_t sender = -1;
	int sender_in = -1;
	jack_recorder* rec = nullptr;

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
		delete rec;
		rec = nullptr;
		focus_journey::TearDown();
	}
	static std::string connections()
	{
		std::string out;
		run_shell("jack_lsp -c", &out);
		return out;
	}
	void send(const std::string& lines)
	{
		ASSERT_EQ(write(sender_in, lines.data(), lines.size()), (ssize_t)lines.size());
	}
};

// Middle C (channel 1) bound to the pattern editor's "edit" in the shortcut
// map of the profile: the note switches the edit mode on and nothing sounds;
// another note, bound to nothing, plays the module.
TEST_F(midi_journey, ANoteBoundToAShortcutRunsItsActionAndPlaysNothing)
{
	ASSERT_EQ(ojack_load(), 0) << "the JACK library is a dependency";
	const rgb blue = { 0, 0, 255 };
	// A Kicker linked to the Output, the module the keyboards play.
	open_engine();
	ASSERT_GE(kalder_new_pattern(32, 4, 0, 0, 0, engine), 0);
	int kick = add_module("Kicker");
	ASSERT_GT(kick, 0);
	net->mods[kick].color[0] = 0;
	net->mods[kick].color[1] = 0;
	net->mods[kick].color[2] = 255;
	net->mods[kick].x = 700;
	net->mods[kick].y = 512;
	kalder_host(KALDER_CB_LOCK, engine);
	tsynth_make_link(0, kick, net);
	engine->selected_module = kick;
	engine->sel_module = kick;
	kalder_host(KALDER_CB_UNLOCK, engine);
	std::string project = test_dir() + "/work/midi.kalder";
	ASSERT_EQ(kalder_save_proj(project.c_str(), 0, engine), 0);
	close_engine();
	// Slot 3 of "edit": MIDI note (151), no modifiers, channel 0, note 60.
	ASSERT_NO_FATAL_FAILURE(launch({ project }, "midi_kbd kbdsrc:out\nmain_edit \"67 97 0 3c 0 \"\n"));
	started(blue);

	rec = new jack_recorder;
	ASSERT_TRUE(rec->open()) << "no recorder on Kalder:Left Out";
	std::string bin = KALDER_BIN;
	std::string tool = bin.substr(0, bin.rfind('/')) + "/midisend";
	ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "midisend is built with the program";
	sender = spawn({ tool, "kbdsrc", "Kalder:Keyboard1" }, tmp_path("midisend.txt"), &sender_in);
	ASSERT_GT(sender, 0);
	ASSERT_TRUE(wait_for([&] { return read_file(tmp_path("midisend.txt")).find("ready") != std::string::npos; },
		HANG_MS, 10))
		<< read_file(tmp_path("midisend.txt"));
	// The idle program is silent.
	ASSERT_TRUE(rec->wait_frames(48000 / 4));
	ASSERT_LT(rec->peak.load(), 1e-4f) << "the program sounds before any note";

	// The pattern editor's header shows its edit buttons (white icons on a bar
	// of their own) while the edit mode is on; the piano's lit key would not.
	auto edit_mode_shown = [](const picture& p) {
		int n = 0;
		for (int y = 0; y < p.h * 5 / 100; y++)
			for (int x = p.w * 74 / 100; x < p.w * 89 / 100; x++) {
				uint32_t c = p.at(x, y);
				n += ((c >> 16) & 255) >= 0xE0 && ((c >> 8) & 255) >= 0xE0 && (c & 255) >= 0xE0;
			}
		return n > 40;
	};
	ASSERT_FALSE(edit_mode_shown(grab())) << "the edit mode is on before the note";
	send("note 60 100\n");
	picture last;
	ASSERT_TRUE(wait_for([&] { return edit_mode_shown(last = grab()); }, HANG_MS, 50))
		<< "the bound note did not switch the edit mode on\n"
		<< read_file(tmp_path("midisend.txt")) << connections() << app.output();
	send("note 60 0\n");
	// The note and its key event come out of one piece of the render: a
	// second more of the output covers anything it would have played.
	ASSERT_TRUE(rec->wait_frames(48000));
	EXPECT_LT(rec->peak.load(), 1e-4f) << "the bound note sounded\n" << app.output();

	send("note 62 100\n");
	EXPECT_TRUE(wait_for([&] { return rec->peak.load() > 0.01f; }, HANG_MS, 10))
		<< "an unbound note did not sound either: the recording proves nothing\n"
		<< read_file(tmp_path("midisend.txt")) << connections() << app.output();
	send("note 62 0\nquit\n");
}

}

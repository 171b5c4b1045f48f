// The program a user starts, playing a song in its window on a private Xvfb
// with a private `jackd -d dummy`: while it plays, each frame sends the server
// only what moved (the position, the meters, the scopes, the playing row), and
// what the server then shows is what a whole redraw shows.
//
// That only what moved is sent shows from outside: pixels the test paints over
// the window stay where nothing moves until the window is exposed. The
// picture that partial frames leave of the network view (a level fill and a
// trace falling to rest while the song plays on after its notes, and after a
// stop that cut them) is compared with the one a whole redraw, asked by an
// expose, makes of the same moment.
#include "support/app_journey_fixture.h"
#include "support/corpus.h"
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// after gtest: Xlib defines None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const uint32_t PAINT = 0xFF00FF;   // no colour of the program's theme

struct partial_redraw_journey : app_journey_fixture
{
	// Paints the whole window from this client, past the program.
	void paint_over()
	{
		GC gc = XCreateGC(dpy, win, 0, nullptr);
		XSetForeground(dpy, gc, PAINT);
		XWindowAttributes a;
		XGetWindowAttributes(dpy, win, &a);
		XFillRectangle(dpy, win, gc, 0, 0, (unsigned)a.width, (unsigned)a.height);
		XFreeGC(dpy, gc);
		XSync(dpy, False);
	}
	// An expose of the whole window, as when a window above it went away.
	void expose()
	{
		XClearArea(dpy, win, 0, 0, 0, 0, True);
		XSync(dpy, False);
	}
	static double painted(const x_picture& p)
	{
		if (p.px.empty()) return 0;
		size_t n = 0;
		for (uint32_t c : p.px) n += c == PAINT;
		return (double)n / (double)p.px.size();
	}
	// Waits for `n` grabs that each differ from the one before: frames shown.
	bool frames_shown(int n)
	{
		x_picture last = grab();
		int seen = 0;
		return wait_for(
			[&] {
				x_picture now = grab();
				if (!(now == last)) seen++;
				last = std::move(now);
				return seen >= n;
			},
			HANG_MS, 20);
	}
	// Plays milky.xm and shows that only what moves is sent: paint put over
	// the window stays where nothing moves. Starting to play redraws the
	// transport buttons and with them the whole window, maybe late: the
	// paint is put on again until a frame keeps it.
	void play_and_paint_over()
	{
		ASSERT_NO_FATAL_FAILURE(launch({ corpus_path("xm/milky.xm") }));
		x_picture shown;
		ASSERT_TRUE(settle(&shown)) << "the window never came to rest";
		// F9 plays; with no window manager the keys go where the pointer is.
		ASSERT_TRUE(x_do("mousemove --window " + win_id + " 400 300 key F9"));
		ASSERT_TRUE(frames_shown(10)) << "the song did not start moving the window";
		double kept = 0;
		for (int attempt = 0; attempt < 5 && kept <= 0.1; attempt++) {
			paint_over();
			ASSERT_TRUE(frames_shown(10)) << "nothing moved while the song played";
			kept = painted(grab());
		}
		EXPECT_GT(kept, 0.1) << "frames while playing sent the whole window";
		EXPECT_LT(kept, 1.0) << "no frame was shown";
	}
};

TEST_F(partial_redraw_journey, PlayingSendsOnlyWhatMoves)
{
	CORPUS_NEEDED("xm/milky.xm");
	ASSERT_NO_FATAL_FAILURE(play_and_paint_over());
	// An expose sends it all again.
	expose();
	EXPECT_TRUE(wait_for([&] { return painted(grab()) == 0; }, HANG_MS, 20)) << "the expose did not redraw all";
}

// Two Generators sounding one note each from the first line of a long
// pattern, into the Output: what partial frames leave of the network view,
// while the song plays on after the notes ended and after a stop in the
// middle of them, is what a whole redraw of the same moment shows.
struct whole_versus_parts : partial_redraw_journey
{
	// Visualizer words: level meter mode and scale, oscilloscope mode, buffer ms.
	static constexpr uint32_t LEVEL_FILL = 3, LEVEL_DB = 1 << 6;
	static constexpr uint32_t SCOPE_BARS = 4 << 8;
	static constexpr uint32_t MS(uint32_t ms) { return ms << 16; }
	// The notes sound from line 0 to NOTES_END of LINES: with the default
	// tempo some 6 s of sound, then 25 s of silence while the song goes on.
	static constexpr int LINES = 256, NOTES_END = 48;

	x_picture silent;   // the window before anything sounded

	// One box shows its level as a fill, the other its sound as a trace
	// (both half as large again as usual); the Output shows both as it does by
	// default. The first is the current module: while anything moves, its
	// box and its link to the Output are drawn, and with them the Output's
	// box; the trace's box stands apart, drawn only for itself. Its trace
	// spans less time than a frame: the last one drawn before the silence
	// is mostly a whole one.
	std::string sounding_project()
	{
		open_engine();
		const struct
		{
			uint32_t word;
			int x;
		} gens[] = { { LEVEL_FILL | LEVEL_DB | MS(12), 150 }, { SCOPE_BARS | MS(1), 800 } };
		int slot = kalder_new_pattern(LINES, 2, 0, 0, 0, engine);
		EXPECT_GE(slot, 0);
		for (int t = 0; t < 2; t++) {
			int n = add_module("Generator");
			if (n <= 0 || slot < 0) return "";
			tsynth_module* mod = &net->mods[n];
			mod->visualizer_pars = (int32_t)gens[t].word;
			mod->scale = 384;
			mod->x = gens[t].x;
			mod->y = 450;
			kalder_host(KALDER_CB_LOCK, engine);
			tsynth_make_link(0, n, net);
			kalder_host(KALDER_CB_UNLOCK, engine);
			kalder_pattern_event* on = kalder_get_pattern_cell(slot, t, 0, engine);
			kalder_pattern_event* off = kalder_get_pattern_cell(slot, t, NOTES_END, engine);
			if (!on || !off) return "";
			on->note = 49;
			on->module = (uint16_t)(n + 1);
			off->note = 128;
			off->module = (uint16_t)(n + 1);
			if (t == 0) engine->sel_module = n;
		}
		kalder_sort_patterns(engine);
		std::string path = test_dir() + "/work/sounding.kalder";
		EXPECT_EQ(kalder_save_proj(path.c_str(), 0, engine), 0);
		close_engine();
		return path;
	}

	// The network view, right of the controller panel in the middle band.
	static x_box view()
	{
		x_box b;
		b.add(290, 412);
		b.add(1015, 574);
		return b;
	}
	// The toolbar's transport buttons; one lights while the song plays.
	static x_box transport()
	{
		x_box b;
		b.add(850, 384);
		b.add(992, 414);
		return b;
	}
	static bool alike(const x_picture& a, const x_picture& b, const x_box& r)
	{
		if (a.w != b.w || a.h != b.h) return false;
		for (int y = r.y0; y <= r.y1; y++)
			for (int x = r.x0; x <= r.x1; x++)
				if (a.at(x, y) != b.at(x, y)) return false;
		return true;
	}
	// Pixels in r where two pictures differ by more than the GL driver's
	// rounding; the first few in `first`.
	static size_t unlike(const x_picture& a, const x_picture& b, const x_box& r, std::string* first = nullptr)
	{
		if (a.w != b.w || a.h != b.h) return SIZE_MAX;
		size_t n = 0;
		for (int y = r.y0; y <= r.y1; y++)
			for (int x = r.x0; x <= r.x1; x++) {
				uint32_t p = a.at(x, y), q = b.at(x, y);
				bool off = false;
				for (int sh = 0; sh < 24 && !off; sh += 8)
					off = std::abs((int)((p >> sh) & 255) - (int)((q >> sh) & 255)) > 2;
				if (!off) continue;
				if (first && n < 4) {
					char line[96];
					snprintf(line, sizeof line, " (%d, %d): whole %06x, partial %06x", x, y, p, q);
					*first += line;
				}
				n++;
			}
		return n;
	}
	// Paints all of the window but the network view.
	void paint_around()
	{
		GC gc = XCreateGC(dpy, win, 0, nullptr);
		XSetForeground(dpy, gc, PAINT);
		XWindowAttributes a;
		XGetWindowAttributes(dpy, win, &a);
		const x_box v = view();
		XFillRectangle(dpy, win, gc, 0, 0, (unsigned)a.width, (unsigned)v.y0);
		XFillRectangle(dpy, win, gc, 0, v.y1 + 1, (unsigned)a.width, (unsigned)(a.height - v.y1 - 1));
		XFillRectangle(dpy, win, gc, 0, v.y0, (unsigned)v.x0, (unsigned)v.h());
		XFillRectangle(dpy, win, gc, v.x1 + 1, v.y0, (unsigned)(a.width - v.x1 - 1), (unsigned)v.h());
		XFreeGC(dpy, gc);
		XSync(dpy, False);
	}
	// Waits until the network view holds still: alike in grabs a tenth of a
	// second apart for longer than a frame on a busy machine takes. The
	// last grab.
	x_picture view_rests(const char* what)
	{
		x_picture last = grab();
		int quiet = 0;
		bool rested = wait_for(
			[&] {
				x_picture now = grab();
				quiet = alike(now, last, view()) ? quiet + 1 : 0;
				last = std::move(now);
				return quiet >= 15;
			},
			HANG_MS, 100);
		EXPECT_TRUE(rested) << "the network view never came to rest " << what;
		return last;
	}
	// Waits until the network view shows sound: far unlike `before` there.
	void wait_sound(const x_picture& before, const char* what)
	{
		ASSERT_TRUE(wait_for([&] { return unlike(grab(), before, view()) > 3000; }, HANG_MS, 20))
			<< "the boxes do not show the notes " << what;
	}
	void key(const char* k) { ASSERT_TRUE(x_do("mousemove --window " + win_id + " 600 300 key " + k)); }

	// The network view once it rests, as the frames drawn in parts leave it,
	// against a whole redraw (an expose) of that moment. The paint around
	// the view shows that no whole redraw came in between. A program so
	// slow that its view moves again after the whole redraw was not at rest
	// yet: the next rest is compared.
	void parts_against_whole(const char* what)
	{
		for (int attempt = 0; attempt < 4; attempt++) {
			paint_around();
			x_picture parts = view_rests(what);
			ASSERT_GT(painted(parts), 0.1) << "a whole redraw came before the network view rested " << what
										   << ": what the frames drawn in parts left is gone";
			expose();
			x_picture whole;
			ASSERT_TRUE(wait_for([&] { return painted(whole = grab()) == 0; }, HANG_MS, 20))
				<< "the expose did not redraw all";
			x_picture after = view_rests(what);
			if (!alike(after, whole, view())) continue;
			std::string first;
			size_t off = unlike(whole, parts, view(), &first);
			EXPECT_LE(off, 100u) << what << ", " << off
								 << " pixels of the network view drawn in parts differ from a whole redraw:" << first;
			return;
		}
		ADD_FAILURE() << "the network view kept moving after every whole redraw " << what;
	}
};

// The notes end while the song plays on: no whole redraw comes, and the
// level fill and the trace fall to rest in frames that draw only them. Then
// the notes sound again and a stop cuts them: the stop redraws all once,
// with the boxes full of sound, and they fall to rest in parts again.
TEST_F(whole_versus_parts, FramesInPartsLeaveWhatAWholeRedrawShows)
{
	std::string project = sounding_project();
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	// Taking the start's status line away redraws all.
	ASSERT_TRUE(settle_after_start(&silent)) << "the status line stays after the start";

	// F10 plays from the beginning; the play button lights in a whole redraw.
	ASSERT_NO_FATAL_FAILURE(key("F10"));
	ASSERT_TRUE(wait_for([&] { return !alike(grab(), silent, transport()); }, HANG_MS, 20))
		<< "no transport button lights while the song plays";
	ASSERT_NO_FATAL_FAILURE(wait_sound(silent, "while the song plays"));
	ASSERT_NO_FATAL_FAILURE(parts_against_whole("while the song plays on after its notes ended"));

	x_picture rest = grab();
	ASSERT_NO_FATAL_FAILURE(key("F10"));
	ASSERT_NO_FATAL_FAILURE(wait_sound(rest, "after the song was played from the beginning again"));
	ASSERT_NO_FATAL_FAILURE(key("F12"));
	ASSERT_TRUE(wait_for([&] { return alike(grab(), silent, transport()); }, HANG_MS, 20))
		<< "the transport buttons do not go back after the stop";
	ASSERT_NO_FATAL_FAILURE(parts_against_whole("after the stop"));
}

}

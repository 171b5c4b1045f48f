// The program a user starts, playing a song in its window on a private Xvfb
// with a private `jackd -d dummy`: while it plays, each frame sends the server
// only what moved (the position, the meters, the scopes, the playing row), and
// what the server then shows is what a whole redraw shows.
//
// That only what moved is sent shows from outside: pixels the test paints over
// the window stay where nothing moves until the window is exposed. The
// picture that partial frames leave (the meters and scopes falling to rest
// after the song stopped) is compared with the one a whole redraw, asked by an
// expose, makes of the same moment.
#include "support/app_journey_fixture.h"
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <thread>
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
		const std::string song = std::string(KALDER_CORPUS_DIR) + "/xm/milky.xm";
		ASSERT_NO_FATAL_FAILURE(launch({ song }));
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
	ASSERT_NO_FATAL_FAILURE(play_and_paint_over());
	// An expose sends it all again.
	expose();
	EXPECT_TRUE(wait_for([&] { return painted(grab()) == 0; }, HANG_MS, 20)) << "the expose did not redraw all";
}

// The network view's meters and scopes fall to rest in frames that draw
// only them; a level bar or a trace left standing after the song stopped
// shows here.
TEST_F(partial_redraw_journey, PlayingSendsWhatMovesAndShowsWhatAWholeRedrawShows)
{
	ASSERT_NO_FATAL_FAILURE(play_and_paint_over());

	// The song stops (the transport buttons redraw all once); the meters and
	// scopes fall to rest in partial frames, and the window comes to rest in
	// what those left, but for what changes by itself (the current pattern's
	// blink, a clock): those pixels are left out.
	expose();
	ASSERT_TRUE(wait_for([&] { return painted(grab()) == 0; }, HANG_MS, 20)) << "the expose did not redraw all";
	ASSERT_TRUE(x_do("mousemove --window " + win_id + " 400 300 key F9"));
	x_picture last = grab();
	int quiet = 0;
	bool resting = wait_for(
		[&] {
			x_picture now = grab();
			x_box b = x_changed(last, now);
			quiet = b.found() && (int64_t)b.w() * b.h() * 5 > (int64_t)now.w * now.h ? 0 : quiet + 1;
			last = std::move(now);
			// longer than the network view holds a meter's peak (3 s)
			return quiet >= 40;
		},
		HANG_MS, 100);
	ASSERT_TRUE(resting) << "the window never came to rest after the song stopped";
	std::vector<uint8_t> moving(last.px.size(), 0);
	for (int i = 0; i < 20; i++) {
		x_picture now = grab();
		ASSERT_EQ(now.px.size(), moving.size());
		for (size_t k = 0; k < moving.size(); k++) moving[k] |= now.px[k] != last.px[k];
		last = std::move(now);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));   // spread over a blink or two
	}
	size_t still = 0;
	for (uint8_t m : moving) still += !m;
	ASSERT_GT(still, moving.size() * 9 / 10) << "most of the window changes by itself";

	// A whole redraw of the same moment shows the same, up to the GL driver's
	// rounding.
	paint_over();
	expose();
	bool redrawn = wait_for([&] { return painted(grab()) == 0; }, HANG_MS, 20);
	ASSERT_TRUE(redrawn) << "the expose did not redraw all";
	x_picture whole = grab();
	// The expose is use of the program: the current pattern blinks again
	// for a while, so what blinks now is left out too.
	x_picture prev = whole;
	for (int i = 0; i < 15; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		x_picture now = grab();
		ASSERT_EQ(now.px.size(), moving.size());
		for (size_t k = 0; k < moving.size(); k++) moving[k] |= now.px[k] != prev.px[k];
		prev = std::move(now);
	}
	still = 0;
	for (uint8_t m : moving) still += !m;
	size_t off = 0;
	std::string first;
	for (size_t k = 0; k < moving.size(); k++) {
		if (moving[k]) continue;
		uint32_t p = whole.px[k], q = last.px[k];
		for (int sh = 0; sh < 24; sh += 8)
			if (std::abs((int)((p >> sh) & 255) - (int)((q >> sh) & 255)) > 2) {
				if (off++ < 4) {
					char line[96];
					snprintf(line, sizeof line, " (%d, %d): whole %06x, partial %06x", (int)(k % whole.w),
						(int)(k / whole.w), p, q);
					first += line;
				}
				break;
			}
	}
	const double worst = (double)off / (double)still;
	EXPECT_LE(worst, 0.0005) << "after partial frames " << worst * 100 << " % of the pixels differ from a whole redraw:"
							 << first;
}

}

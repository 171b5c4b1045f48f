// The program a user starts, on a private Xvfb (with and without the
// shared-memory extension) with a private `jackd -d dummy`: after the window
// is resized, while the program rests or plays, and after a song is stopped,
// what the server shows is what a whole redraw of the same moment shows.
//
// A whole redraw is asked for by an expose, after paint was put over the
// window from outside: once no paint is left, all of it was drawn again.
// Pixels that change by themselves (the clock, the meters, the CPU graph's
// newest column, the play position, a blink) are seen moving over a second
// and left out; everything else must be the same, pixel for pixel.
#include "support/app_journey_fixture.h"
#include "support/corpus.h"
#include "support/jack_server.h"
#include "support/kalder_process.h"
#include "support/test_env.h"
#include "support/xvfb.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
// after gtest: Xlib defines None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const uint32_t PAINT = 0xFF00FF;   // no colour of the program's theme
const char* const NO_SHM_LOG = "pictures go through the connection";

struct resize_redraw_journey : app_journey_fixture
{
	// Starts the program; without shared memory the server has no MIT-SHM.
	void start(bool shm, const std::vector<std::string>& args = {})
	{
		if (!shm) xvfb.extra_args = { "-extension", "MIT-SHM" };
		ASSERT_NO_FATAL_FAILURE(launch(args));
		x_picture shown;
		ASSERT_TRUE(settle_after_start(&shown)) << "the window never came to rest without the status line";
	}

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

	static bool painted(const x_picture& p)
	{
		for (uint32_t c : p.px)
			if (c == PAINT) return true;
		return p.px.empty();
	}

	// Grabs for a while and marks in `moving` the pixels that changed since
	// `from`; the last grab. Pictures of another size than `moving` count as
	// all moving.
	x_picture watch(std::vector<uint8_t>* moving, x_picture from, int grabs = 15)
	{
		x_picture last = std::move(from);
		for (int i = 0; i < grabs; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			x_picture now = grab();
			if (now.px.size() != moving->size() || last.px.size() != moving->size()) {
				std::fill(moving->begin(), moving->end(), 1);
			} else {
				for (size_t k = 0; k < moving->size(); k++) (*moving)[k] |= now.px[k] != last.px[k];
			}
			last = std::move(now);
		}
		return last;
	}

	// At rest, an expose is use of the program: the current pattern blinks
	// until the program is idle again and then takes its steady look. Grabs
	// until nothing changed for longer than that takes, marking what did
	// since `from`.
	void watch_to_rest(std::vector<uint8_t>* moving, x_picture from)
	{
		x_picture last = std::move(from);
		int still = 0;
		ASSERT_TRUE(wait_for(
			[&] {
				x_picture now = grab();
				bool same = now == last;
				if (now.px.size() != moving->size() || last.px.size() != moving->size()) {
					std::fill(moving->begin(), moving->end(), 1);
				} else {
					for (size_t k = 0; k < moving->size(); k++) (*moving)[k] |= now.px[k] != last.px[k];
				}
				last = std::move(now);
				still = same ? still + 1 : 0;
				return still >= 30;
			},
			HANG_MS, 100))
			<< "the window never came to rest after the expose";
	}

	// Resizes the window and waits until it shows a picture of that size and
	// the frames after the resize are done: a few grabs in a row that
	// differ in less than a tenth of the window (what moves by itself).
	void resize(int w, int h)
	{
		ASSERT_TRUE(x_do("windowsize " + win_id + " " + std::to_string(w) + " " + std::to_string(h)));
		x_picture last;
		int quiet = 0;
		ASSERT_TRUE(wait_for(
			[&] {
				x_picture now = grab();
				if (now.w != w || now.h != h || last.px.size() != now.px.size()) {
					quiet = 0;
				} else {
					size_t changed = 0;
					for (size_t k = 0; k < now.px.size(); k++) changed += now.px[k] != last.px[k];
					quiet = changed * 10 < now.px.size() ? quiet + 1 : 0;
				}
				last = std::move(now);
				return quiet >= 5;
			},
			HANG_MS, 50))
			<< "the window did not come to " << w << " x " << h;
	}

	// Compares what the window shows now (drawn as the program went on)
	// with a whole redraw of it, leaving out what moves by itself. Playing,
	// a slow mover (a link's running dot, the CPU graph's newest column) may
	// stand still while each picture is watched and still differ between
	// the two: `allowed` is that share of the pixels, far below a window
	// part left as it was (a toolbar strip is about 2 %).
	void expect_as_whole_redraw(const std::string& what, double most_moving, double allowed = 0)
	{
		// The clock's minute turns once a minute, which no watch sees when it
		// falls between the picture shown and the whole redraw: a comparison
		// starts well clear of a turn, later than the program's clock (read
		// every half second) may lag behind it on a busy machine.
		ASSERT_TRUE(wait_for(
			[] {
				int second = (int)(time(nullptr) % 60);
				return second >= 3 && second < 50;
			},
			HANG_MS, 200));
		x_picture first = grab();
		ASSERT_FALSE(first.px.empty());
		std::vector<uint8_t> moving(first.px.size(), 0);
		x_picture shown = watch(&moving, first);
		ASSERT_EQ(shown.px.size(), moving.size()) << what << ": the window changed its size";

		paint_over();
		XClearArea(dpy, win, 0, 0, 0, 0, True);
		XSync(dpy, False);
		ASSERT_TRUE(wait_for([&] { return !painted(grab()); }, HANG_MS, 20))
			<< what << ": the expose did not redraw all";
		x_picture whole = grab();
		ASSERT_EQ(whole.px.size(), moving.size());
		if (playing)
			watch(&moving, whole);
		else
			ASSERT_NO_FATAL_FAILURE(watch_to_rest(&moving, whole));

		size_t still = 0, off = 0;
		std::string first_off;
		for (size_t k = 0; k < moving.size(); k++) {
			if (moving[k]) continue;
			still++;
			if (whole.px[k] == shown.px[k]) continue;
			if (off++ < 4) {
				char line[96];
				snprintf(line, sizeof line, " (%d, %d): whole %06x, shown %06x", (int)(k % whole.w), (int)(k / whole.w),
					whole.px[k], shown.px[k]);
				first_off += line;
			}
		}
		ASSERT_GT((double)still, (double)moving.size() * (1.0 - most_moving)) << what << ": too much moves by itself";
		EXPECT_LE((double)off, (double)still * allowed) << what << ": " << off << " pixels differ from a whole redraw:"
													   << first_off;
	}

	// Shrinks the window and enlarges it again, `times` over, comparing
	// each time.
	void resize_and_compare(int times, double most_moving, double allowed = 0)
	{
		ASSERT_NO_FATAL_FAILURE(resize(1280, 800));
		for (int i = 0; i < times; i++) {
			ASSERT_NO_FATAL_FAILURE(resize(900, 650));
			ASSERT_NO_FATAL_FAILURE(expect_as_whole_redraw("shrunk to 900 x 650", most_moving, allowed));
			ASSERT_NO_FATAL_FAILURE(resize(1280, 800));
			ASSERT_NO_FATAL_FAILURE(expect_as_whole_redraw("enlarged to 1280 x 800", most_moving, allowed));
		}
	}

	bool playing = false;

	void play()
	{
		playing = true;
		// F9 plays; with no window manager the keys go where the pointer is.
		ASSERT_TRUE(x_do("mousemove --window " + win_id + " 400 300 key F9"));
		x_picture last = grab();
		int seen = 0;
		ASSERT_TRUE(wait_for(
			[&] {
				x_picture now = grab();
				seen += !(now == last);
				last = std::move(now);
				return seen >= 10;
			},
			HANG_MS, 20))
			<< "the song did not start moving the window";
	}

	// F10 plays from the beginning; F12 stops `after` seconds later. Once
	// the window rests, it must show what a whole redraw shows.
	void play_and_stop_after(const char* after)
	{
		ASSERT_TRUE(x_do("mousemove --window " + win_id + " 400 300 key F10 sleep " + after + " key F12"));
		x_picture last = grab();
		int quiet = 0;
		ASSERT_TRUE(wait_for(
			[&] {
				x_picture now = grab();
				x_box b = x_changed(last, now);
				quiet = b.found() && (int64_t)b.w() * b.h() * 50 > (int64_t)now.w * now.h ? 0 : quiet + 1;
				last = std::move(now);
				return quiet >= 40;   // longer than a meter holds its peak
			},
			HANG_MS, 100))
			<< "the window never came to rest after the song stopped";
		// The CPU graph scrolls out what it measured while playing, a column
		// every half second, in frames of its own: it is compared once it is
		// flat and nothing in the window moves for a second.
		int same = 0;
		ASSERT_TRUE(wait_for(
			[&] {
				x_picture now = grab();
				same = now == last ? same + 1 : 0;
				last = std::move(now);
				return same >= 10;
			},
			HANG_MS, 100))
			<< "the window never held still after the song stopped";
		ASSERT_NO_FATAL_FAILURE(expect_as_whole_redraw(std::string("stopped after ") + after + " s", 0.15));
	}

	bool shows_no_shm_log() { return app.output().find(NO_SHM_LOG) != std::string::npos; }
};

// Resting, the program draws nothing by itself but the clock: all it shows
// after a resize was drawn for the new size.
TEST_F(resize_redraw_journey, ResizedAtRestShowsAWholeRedraw)
{
	ASSERT_NO_FATAL_FAILURE(start(true));
	ASSERT_NO_FATAL_FAILURE(resize_and_compare(1, 0.15));
	EXPECT_FALSE(shows_no_shm_log()) << app.output();
}

TEST_F(resize_redraw_journey, ResizedAtRestWithoutSharedMemoryShowsAWholeRedraw)
{
	ASSERT_NO_FATAL_FAILURE(start(false));
	ASSERT_NO_FATAL_FAILURE(resize_and_compare(3, 0.15));
	EXPECT_TRUE(shows_no_shm_log()) << app.output();
}

// Playing, the meters, the CPU graph and the play position are drawn alone
// every frame; what stands still between them must still be the new size's.
TEST_F(resize_redraw_journey, ResizedWhilePlayingShowsAWholeRedraw)
{
	CORPUS_NEEDED("xm/milky.xm");
	ASSERT_NO_FATAL_FAILURE(start(true, { corpus_path("xm/milky.xm") }));
	ASSERT_NO_FATAL_FAILURE(play());
	ASSERT_NO_FATAL_FAILURE(resize_and_compare(1, 0.7, 0.001));
}

TEST_F(resize_redraw_journey, ResizedWhilePlayingWithoutSharedMemoryShowsAWholeRedraw)
{
	CORPUS_NEEDED("xm/milky.xm");
	ASSERT_NO_FATAL_FAILURE(start(false, { corpus_path("xm/milky.xm") }));
	ASSERT_NO_FATAL_FAILURE(play());
	ASSERT_NO_FATAL_FAILURE(resize_and_compare(2, 0.7, 0.001));
	EXPECT_TRUE(shows_no_shm_log()) << app.output();
}

// Playing, only the old and the new playing rows of the pattern editor and
// the timeline's play position are drawn; stopped early and late in the
// song, the editor and the timeline's label at rest show what a whole
// redraw shows.
TEST_F(resize_redraw_journey, StoppedShowsAWholeRedraw)
{
	CORPUS_NEEDED("xm/milky.xm");
	ASSERT_NO_FATAL_FAILURE(start(false, { corpus_path("xm/milky.xm") }));
	ASSERT_NO_FATAL_FAILURE(resize(1280, 800));
	for (const char* after : { "0.4", "2.5" }) ASSERT_NO_FATAL_FAILURE(play_and_stop_after(after));
}

// The same where the pattern in the editor is the one playing, so that its
// playing rows are drawn while it plays and at the Stop.
TEST_F(resize_redraw_journey, StoppedInThePatternShownShowsAWholeRedraw)
{
	std::string project = make_project({ { "Kicker", { 40, 80, 220 }, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(start(false, { project }));
	ASSERT_NO_FATAL_FAILURE(resize(1280, 800));
	for (const char* after : { "0.5", "1.7" }) ASSERT_NO_FATAL_FAILURE(play_and_stop_after(after));
}

}

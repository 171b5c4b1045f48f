// The window-less display device: its screen and metrics, and frame pacing on
// the fake clocks. The program started without a window: tests/base/startup_test.cpp.
#include "loop_fixture.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include <string>

namespace {
struct NowinDeviceTest : loop_fixture
{
	std::string log_since_start;
	void start_logged(std::vector<std::pair<std::string, std::string>> profile = {}, uint32_t flags = 0)
	{
		olog_message("-- start --\n");
		start(std::move(profile), flags);
		char* log = olog_get_latest(8192);
		ASSERT_NE(log, nullptr);
		std::string text = log;
		omem_free(log);
		log_since_start = text.substr(text.rfind("-- start --\n"));
	}
};
}

TEST_F(NowinDeviceTest, StartsA128PixelScreenScaledDownToFit)
{
	start_logged({}, WM_FLAG_SCALABLE);
	EXPECT_EQ(wm.screen_xsize, 128);
	EXPECT_EQ(wm.screen_ysize, 128);
	EXPECT_EQ(wm.device_xsize, 128);
	EXPECT_EQ(wm.device_ysize, 128);
	EXPECT_EQ(wm.screen_ppi, 110);
	EXPECT_EQ(wm.screen_zoom, 1);
	EXPECT_EQ(wm.font_zoom, 184);   // 368, halved with the scale
	EXPECT_NEAR(wm.screen_scale, 128.0 / 6 / (110 * 0.245), 1e-5);
	EXPECT_NEAR(wm.screen_scale, 0.7916, 1e-4);
	EXPECT_EQ(wm.scrollbar_size, 21);
	EXPECT_EQ(wm.list_item_ysize, 16);
	EXPECT_EQ(wm.menu_button_ysize, 17);
	EXPECT_EQ(wm.text_ysize, 12);
	EXPECT_EQ(wm.decor_header_size, 15);
	EXPECT_TRUE(wm.flags & WM_FLAG_NOWINDOW);

	ASSERT_NE(wm.fb_pixels, nullptr);
	EXPECT_EQ(omem_get_size(wm.fb_pixels), 128u * 128 * 4);
	EXPECT_EQ(wm.fb_xstride, 1);
	EXPECT_EQ(wm.fb_ystride, 128);
	EXPECT_EQ(wm.fb_offset, 0);
	EXPECT_EQ(wm.frame_period_ms, 16u);   // 60 frames per second
	EXPECT_EQ(wm.frame_period_ticks, 833u);

	const char* lines[] = {
		"WM: 128 x 128; PPI 110; lang ",
		"WM: font_zoom = 368\n",
		"WM: flags SCALABLE OPTIMIZE_MOVE_EVENTS NOWINDOW \n",
		"WM: PPI or Scale are too big! Scale will be reduced.\n",
		"WM: ready\n",
	};
	size_t pos = 0;
	for (const char* l : lines) {
		size_t at = log_since_start.find(l, pos);
		ASSERT_NE(at, std::string::npos) << l << "\n" << log_since_start;
		pos = at + 1;
	}
}

TEST_F(NowinDeviceTest, FixedDensityGivesAnIntegerZoomOfAtLeastOne)
{
	struct
	{
		const char *ppi, *fixed;
		int zoom, ppi_after, font_zoom;
	} cases[] = {
		{ "192", "96", 2, 96, 256 },
		{ "110", "200", 1, 110, 256 },   // below the fixed density: no zoom, no division by 0
		{ "300", "-5", 1, 300, 256 },    // no zoom; the font zoom takes any non-zero value as fixed
		{ "110", "0", 1, 110, 184 },
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.fixed);
		start({ { "ppi", c.ppi }, { "fixedppi", c.fixed } });
		EXPECT_EQ(wm.screen_zoom, c.zoom);
		EXPECT_EQ(wm.screen_ppi, c.ppi_after);
		EXPECT_EQ(wm.font_zoom, c.font_zoom);
		TearDown();
		keys.clear();
		wm = {};
	}
}

TEST_F(NowinDeviceTest, IdleLoopSleepsAWholePeriodAndFramesEvery1000Ticks)
{
	start({ { "maxfps", "50" } });
	char scratch[64];
	s_ticks = 5000;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(wm_do_events(scratch, &wm), 0);
		EXPECT_EQ(wm.frame_ready, 1) << i;
		wm_frame(&wm);
		EXPECT_EQ(wm.frame_ready, 0);
	}
	EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 20, 20, 20 }));
	EXPECT_EQ(frames_seen(), 3);

	// with events queued the loop does not sleep, and frames wait for 1000 ticks
	s_sleeps.clear();
	uint32_t last = s_ticks;
	for (int i = 0; i < 3; i++) send_event(nullptr, EVT_TOGGLE, &wm);
	s_ticks = last + 999;
	EXPECT_EQ(wm_do_events(scratch, &wm), 1);
	EXPECT_EQ(wm.frame_ready, 0);
	s_ticks = last + 1000;
	EXPECT_EQ(wm_do_events(scratch, &wm), 1);
	EXPECT_EQ(wm.frame_ready, 1);
	EXPECT_TRUE(s_sleeps.empty());
	wm_frame(&wm);

	// a command-line render never sleeps, but still gets its frames
	wm.no_frame_pacing = 1;
	s_ticks += 1000;
	EXPECT_EQ(wm_do_events(scratch, &wm), 1);
	EXPECT_EQ(wm_do_events(scratch, &wm), 0);
	EXPECT_TRUE(s_sleeps.empty());
	EXPECT_EQ(wm.frame_ready, 1);
}

// No rate at all, or a negative one, would leave the loop without a period:
// it would spin a core. Such values take the default rate, and the idle loop
// sleeps a whole period of it.
TEST_F(NowinDeviceTest, FrameRatesBelowOneTakeTheDefault)
{
	for (const char* fps : { "0", "-1", "-60", "-2147483648" }) {
		SCOPED_TRACE(fps);
		start({ { "maxfps", fps } });
		EXPECT_EQ(wm.max_fps, 60);
		EXPECT_EQ(wm.frame_period_ms, 16u);
		EXPECT_EQ(wm.frame_period_ticks, 833u);
		char scratch[64];
		s_sleeps.clear();
		EXPECT_EQ(wm_do_events(scratch, &wm), 0);
		// 833 ticks rounded up to whole ms
		EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 17 }));
		TearDown();
		keys.clear();
		wm = {};
	}
}

// A hostile profile asks for more frames than a whole-ms period can pace:
// the rate stops at 1000, and an idle loop still sleeps.
TEST_F(NowinDeviceTest, FrameRatesAbove1000AreClamped)
{
	for (const char* fps : { "1001", "5000", "2147483647" }) {
		SCOPED_TRACE(fps);
		start({ { "maxfps", fps } });
		EXPECT_EQ(wm.max_fps, 1000);
		EXPECT_EQ(wm.frame_period_ms, 1u);
		EXPECT_EQ(wm.frame_period_ticks, 50u);
		char scratch[64];
		s_sleeps.clear();
		EXPECT_EQ(wm_do_events(scratch, &wm), 0);
		EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 1 }));
		TearDown();
		keys.clear();
		wm = {};
	}
}

TEST_F(NowinDeviceTest, DrawingIsCountedAndForgotten)
{
	start();
	draw_window(nullptr, &wm);
	draw_window(nullptr, &wm);
	EXPECT_EQ(wm.screen_changed, 2);
	wm.dev_redraw_framebuffer(&wm);
	EXPECT_EQ(wm.screen_changed, 0);
	draw_window(nullptr, &wm);
	wm_exit_request(&wm);
	wm.dev_redraw_framebuffer(&wm);   // the last picture stays while the program ends
	EXPECT_EQ(wm.screen_changed, 1);
}

TEST_F(NowinDeviceTest, IdleLoopWakesRarelyUntilSomethingHappens)
{
	start({ { "maxfps", "50" } });
	char scratch[64];
	// A second after start with nothing done the frames slow down to one a second.
	advance(1000);
	EXPECT_EQ(wm_do_events(scratch, &wm), 0);   // the overdue frame
	wm_frame(&wm);
	s_sleeps.clear();
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(wm_do_events(scratch, &wm), 0);
		EXPECT_EQ(wm.frame_ready, 1) << i;
		wm_frame(&wm);
	}
	EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 1000, 1000, 1000 }));

	// a timer keeps its time
	int fired = 0;
	int id = add_timer([](void* n, wm_timer*, window_manager*) { ++*(int*)n; }, &fired, 50, &wm);
	s_sleeps.clear();
	EXPECT_EQ(wm_do_events(scratch, &wm), 0);
	EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 50 }));
	wm_frame(&wm);
	EXPECT_EQ(fired, 1);
	remove_timer(id, &wm);

	// an event brings the full rate back at once
	send_event(nullptr, EVT_TOGGLE, &wm);
	EXPECT_EQ(wm_do_events(scratch, &wm), 1);
	wm_frame(&wm);
	s_sleeps.clear();
	EXPECT_EQ(wm_do_events(scratch, &wm), 0);
	EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 20 }));
}

// Idle, the loop sleeps long: what another thread hands it (a MIDI shortcut, a
// notice from the engine) wakes it for a frame at once, at the full rate again.
TEST_F(NowinDeviceTest, AWakeFromAnotherThreadBringsAFrameAtOnce)
{
	start({ { "maxfps", "50" } });
	char scratch[64];
	advance(1000);
	wm_do_events(scratch, &wm);
	wm_frame(&wm);
	ASSERT_TRUE(wm_idle(&wm));
	// The real wait; the wake was given before it, as it may be.
	wm.sleep_ms = nullptr;
	othread_wake_main();
	EXPECT_EQ(wm_do_events(scratch, &wm), 0);
	EXPECT_EQ(wm.frame_ready, 1);
	int frames = frames_seen();
	wm_frame(&wm);
	EXPECT_EQ(frames_seen(), frames + 1);
	EXPECT_FALSE(wm_idle(&wm));
	wm.sleep_ms = fake_sleep;
	s_sleeps.clear();
	wm_do_events(scratch, &wm);
	EXPECT_EQ(s_sleeps, (std::vector<uint32_t> { 20 }));
}

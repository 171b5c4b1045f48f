/*
 * Tests wm_init, wm_set_metrics and wm_deinit on a window-less manager. It covers metrics derived
 * from screen size, density, scale and font zoom, and flags and settings read from profile keys,
 * with their range fallbacks. It also covers which fields survive a restart, and what shutdown
 * writes back to the profile file or releases. Profile keys go through set_keys, and each test
 * removes the keys it set. metrics_wm prepares a bare record carrying font images, which button
 * widths are measured with.
 */
#include "wm/wm.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

namespace {
// The profile file write_config replaces and DeinitWritesTheWindowSize reads back.
const char* const CONFIG = "1:/kalder_config.txt";

// Sets profile keys of the default profile: key -> value, null removes.
void set_keys(std::initializer_list<std::pair<const char*, const char*>> keys)
{
	for (auto& [k, v] : keys) {
		// ASSERT in this void helper returns from the helper only, not from the calling test.
		if (v) ASSERT_EQ(oprofile_set_str_value(k, v, nullptr), 0) << k;
		else oprofile_remove_key(k, nullptr);
	}
}

// A record ready for the metrics alone: the built-in fonts, big font 1 as
// the default, small font 0.
struct metrics_wm
{
	window_manager wm = {};
	metrics_wm(int touch = 0)
	{
		wm.default_font = wm.font_big = 1;
		wm.font_small = 0;
		wm.touch_control = touch;
		wm.font_zoom = 256;
		// The images made here are freed one by one in the destructor.
		create_font_images(&wm);
	}
	~metrics_wm()
	{
		for (image* img : wm.font_images) remove_image(img);
	}
};

std::string real_path(const char* name)
{
	// The returned block is owned here and freed; a null result gives an empty path.
	char* real = ofs_make_filename(name, 1);
	std::string s = real ? real : "";
	omem_free(real);
	return s;
}

void write_config(const std::string& text)
{
	ASSERT_TRUE(write_file(real_path(CONFIG), text));
	// Reloads the profile so the next wm_init reads the new file.
	oprofile_load(nullptr, nullptr);
}

time_t mtime_of(const std::string& path)
{
	struct stat st;
	// -1 when stat fails.
	return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}
}

TEST(WmInitTest, MetricsAtNormalDensity)
{
	metrics_wm m;
	window_manager* wm = &m.wm;
	EXPECT_EQ(wm_set_metrics(1024, 768, 110, 1.0f, 1.0f, 368, wm), 0);
	struct
	{
		const char* name;
		int32_t value;
		int32_t expected;
	} cases[] = {
		{ "scrollbar_size", wm->scrollbar_size, 26 },
		{ "interelement_space", wm->interelement_space, 2 },
		{ "interelement_space2", wm->interelement_space2, 1 },
		{ "decor_border_size", wm->decor_border_size, 7 },
		{ "decor_header_size", wm->decor_header_size, 19 },
		{ "button_ysize", wm->button_ysize, 34 },
		{ "text_ysize", wm->text_ysize, 17 },
		{ "list_item_ysize", wm->list_item_ysize, 20 },
		{ "menu_button_ysize", wm->menu_button_ysize, 24 },
		{ "text_field_ysize", wm->text_field_ysize, 24 },
		{ "small_item_ysize", wm->small_item_ysize, 24 },
		{ "corners_size", wm->corners_size, 2 },
		{ "corners_len", wm->corners_len, 4 },
		// "Button ||23" in the big font at zoom 368, each width truncated on its own
		{ "button_xsize", wm->button_xsize, 73 },
		{ "normal_window_xsize", wm->normal_window_xsize, 328 },
		{ "normal_window_ysize", wm->normal_window_ysize, 225 },
		{ "large_window_xsize", wm->large_window_xsize, 511 },
		{ "small_button_xsize", wm->small_button_xsize, 20 },
	};
	// The streamed name identifies the failing case.
	for (auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;

	// The same inputs with touch control give a border of 4 instead of 7.
	metrics_wm touch(1);
	wm_set_metrics(1024, 768, 110, 1.0f, 1.0f, 368, &touch.wm);
	EXPECT_EQ(touch.wm.decor_border_size, 4);
}

TEST(WmInitTest, SmallScreenReducesTheScaleOnce)
{
	metrics_wm m;
	window_manager* wm = &m.wm;
	testing::internal::CaptureStdout();
	// A 160-pixel-high screen at 200 ppi and zoom 512 does not fit: the return value 1 reports the
	// reduction, the scale drops and the zoom halves to 256.
	EXPECT_EQ(wm_set_metrics(1000, 160, 200, 1.0f, 1.0f, 512, wm), 1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("WM: PPI or Scale are too big! Scale will be reduced.\n"), std::string::npos);
	EXPECT_NEAR(wm->screen_scale, 0.5442f, 0.0001f);
	EXPECT_EQ(wm->font_zoom, 256);
	EXPECT_EQ(wm->scrollbar_size, 26);

	// tiny screens (32 pixels and less) and roomy ones keep their scale
	for (auto [x, y] : { std::pair{ 32, 32 }, { 1000, 1000 } }) {
		metrics_wm n;
		EXPECT_EQ(wm_set_metrics(x, y, 200, 1.0f, 1.0f, 512, &n.wm), 0) << x;
		EXPECT_EQ(n.wm.screen_scale, 1.0f);
		EXPECT_EQ(n.wm.font_zoom, 512);
	}
	// absurd densities saturate instead of overflowing
	metrics_wm big;
	// Only a positive scrollbar size is checked for these extreme inputs.
	wm_set_metrics(100000, 100000, 0x7FFFFFFF, 8000000.0f, 1.0f, 256, &big.wm);
	EXPECT_GT(big.wm.scrollbar_size, 0);
}

TEST(WmInitTest, ProfileOptionsBuildTheFlags)
{
	framework_scope fw;
	struct Case
	{
		const char* key;
		const char* value;
		uint32_t caller;
		uint32_t mask;
		uint32_t expected;
	} cases[] = {
		{ "rotate", "270", 0, WM_FLAG_ANGLE_MASK, 3u << WM_FLAG_ANGLE_SHIFT },
		{ "rotate", "45", 0, WM_FLAG_ANGLE_MASK, 0 },
		{ "zoom", "9", 0, WM_FLAG_ZOOM_MASK, 1u << WM_FLAG_ZOOM_SHIFT },
		{ "framebuffer", "0", WM_FLAG_FRAMEBUFFER, WM_FLAG_FRAMEBUFFER, 0 },
		{ "framebuffer", "1", 0, WM_FLAG_FRAMEBUFFER, WM_FLAG_FRAMEBUFFER },
		{ "framebuffer", "7", WM_FLAG_FRAMEBUFFER, WM_FLAG_FRAMEBUFFER, WM_FLAG_FRAMEBUFFER },
		{ "fullscreen", "", 0, WM_FLAG_FULLSCREEN, WM_FLAG_FULLSCREEN },
		{ "no_font_upscale", "", 0, WM_FLAG_NO_FONT_UPSCALE, WM_FLAG_NO_FONT_UPSCALE },
		{ "noborder", "", 0, WM_FLAG_NOBORDER | WM_FLAG_OPTIMIZE_MOVE_EVENTS,
			WM_FLAG_NOBORDER | WM_FLAG_OPTIMIZE_MOVE_EVENTS },
	};
	for (const Case& c : cases) {
		// nowin stays set in every case so wm_init never opens a window, which the NOWINDOW check
		// confirms.
		set_keys({ { "nowin", "1" }, { c.key, c.value } });
		window_manager wm = {};
		ASSERT_EQ(wm_init("test", 800, 600, c.caller, &wm), 0);
		EXPECT_EQ(wm.flags & c.mask, c.expected) << c.key << " " << c.value;
		EXPECT_TRUE(wm.flags & WM_FLAG_NOWINDOW);
		EXPECT_EQ(wm.screen_zoom, 1) << c.key;   // zoom 9 is 1 too
		wm_deinit(&wm);
		// Removes the case's key so the next case starts from the default profile.
		set_keys({ { c.key, nullptr } });
	}

	set_keys({ { "rotate", "270" } });
	window_manager wm = {};
	ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	// 270 degrees becomes angle 3.
	EXPECT_EQ(wm.screen_angle, 3);
	wm_deinit(&wm);
	set_keys({ { "rotate", nullptr }, { "nowin", nullptr } });
}

TEST(WmInitTest, OutOfRangeProfileValuesTakeTheDefaults)
{
	framework_scope fw;
	set_keys({ { "nowin", "1" }, { "font_mm", "3" }, { "font_b", "-1" }, { "font_s", "100" }, { "maxfps", "-5" },
		{ "doubleclick", "10001" }, { "ar_d1", "-1" }, { "ar_f1", "-2" }, { "ar_d2", "-3" }, { "ar_f2", "-4" },
		{ "ppi", "-7" }, { "scale", "-256" }, { "fscale", "-1" } });
	window_manager wm = {};
	ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	EXPECT_EQ(wm.font_monospace, 0);
	EXPECT_EQ(wm.font_big, 1);
	EXPECT_EQ(wm.default_font, 1);
	EXPECT_EQ(wm.font_small, WM_DEFAULT_FONT_SMALL);   // the proportional small font
	EXPECT_EQ(wm.max_fps, 60);
	EXPECT_EQ(wm.double_click_time, 200);
	EXPECT_EQ(wm.key_repeat_delay, 333);
	EXPECT_EQ(wm.key_repeat_rate, 20);
	EXPECT_EQ(wm.button_repeat_delay, 500);
	EXPECT_EQ(wm.button_repeat_rate, 20);
	EXPECT_EQ(wm.screen_ppi, 110);
	EXPECT_EQ(wm.screen_font_scale, 1.0f);
	wm_deinit(&wm);

	// in-range values are taken; 0 frames per second would be no pacing at all
	set_keys({ { "font_mm", "2" }, { "font_b", "0" }, { "maxfps", "0" }, { "doubleclick", "10000" },
		{ "ar_d1", "0" }, { "hide_virt_kbd", "" }, { "show_virt_kbd", "" }, { "zoombtns", "0" },
		{ "touchcontrol", "" } });
	wm = {};
	ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	EXPECT_EQ(wm.font_monospace, 2);
	EXPECT_EQ(wm.default_font, 0);
	EXPECT_EQ(wm.max_fps, 60);
	EXPECT_EQ(wm.double_click_time, 10000);
	EXPECT_EQ(wm.key_repeat_delay, 0);
	EXPECT_EQ(wm.show_virtual_keyboard, 0);
	EXPECT_EQ(wm.zoom_buttons, 0);
	EXPECT_EQ(wm.touch_control, 1);
	// wm_init also sets the starting state: no pointer position, no key repeat timer, the frame
	// event, and ready, which wm_deinit clears.
	EXPECT_EQ(wm.pointer_x, -1);
	EXPECT_EQ(wm.key_repeat_timer_id, -1);
	EXPECT_EQ(wm.frame_event.type, EVT_FRAME);
	EXPECT_EQ(wm.ready, 1);
	wm_deinit(&wm);
	EXPECT_EQ(wm.ready, 0);
}

TEST(WmInitTest, RestartKeepsTheTailAndClearsTheRest)
{
	framework_scope fw;
	set_keys({ { "nowin", "1" } });
	window_manager wm = {};
	const char* argv[] = { "kalder" };
	wm.argc = 1;
	wm.argv = (char**)argv;
	wm.instance = 5;
	wm.exit_request = 1;
	wm.restart_request = 1;
	ASSERT_EQ(wm_init("name", 800, 600, 0, &wm), 0);
	// argc, argv and instance survive wm_init, while the exit and restart requests are reset.
	EXPECT_EQ(wm.argc, 1);
	EXPECT_EQ(wm.argv, (char**)argv);
	EXPECT_EQ(wm.instance, 5);
	EXPECT_EQ(wm.exit_request, 0);
	EXPECT_EQ(wm.restart_request, 0);
	EXPECT_EQ(wm.self, &wm);
	EXPECT_STREQ(wm.name, "name");
	wm_deinit(&wm);
	set_keys({ { "windowname", "other" } });
	ASSERT_EQ(wm_init("name", 800, 600, 0, &wm), 0);
	// The windowname key overrides the name passed to wm_init.
	EXPECT_STREQ(wm.name, "other");
	wm_exit_request(&wm);
	// The request is read atomically, as it may be set from another thread.
	EXPECT_EQ(__atomic_load_n(&wm.exit_request, __ATOMIC_RELAXED), 1);
	// A null manager must be accepted without effect.
	wm_exit_request(nullptr);
	wm_deinit(&wm);
	set_keys({ { "nowin", nullptr }, { "windowname", nullptr } });
}

// wm_deinit writes the window size back only for a real window that may change
// size, and saves the profile only when something changed.
TEST(WmInitTest, DeinitWritesTheWindowSize)
{
	framework_scope fw;
	// The flags are applied after wm_init; size_written means width and height were added, saved
	// that the file's mtime changed, maximized_after that the key remains in the profile.
	struct Case
	{
		const char* config;
		uint32_t set_flags;
		uint32_t clear_flags;
		bool size_written;
		bool saved;
		bool maximized_after;
	} cases[] = {
		{ "nowin 1\n", 0, WM_FLAG_NOWINDOW, true, true, false },
		{ "nowin 1\n", 0, 0, false, false, false },
		{ "nowin 1\nnosws 1\n", 0, WM_FLAG_NOWINDOW, false, false, false },
		{ "nowin 1\n", WM_FLAG_FULLSCREEN, WM_FLAG_NOWINDOW, false, false, false },
		{ "nowin 1\nwidth 1024\nheight 700\n", 0, WM_FLAG_NOWINDOW, false, false, false },
		{ "nowin 1\nwidth 1024\nheight 700\n", WM_FLAG_MAXIMIZED, WM_FLAG_NOWINDOW, false, true, true },
		{ "nowin 1\nwidth 1024\nheight 700\nmaximized 1\n", 0, WM_FLAG_NOWINDOW | WM_FLAG_MAXIMIZED, false, true,
			false },
		{ "nowin 1\nwidth 1024\nheight 700\nmaximized 1\n", 0, WM_FLAG_NOWINDOW, false, false, true },
	};
	const std::string path = real_path(CONFIG);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.config);
		write_config(c.config);
		// An old fixed mtime, so any save during wm_deinit changes it.
		struct timeval old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
		ASSERT_EQ(utimes(path.c_str(), old), 0);
		window_manager wm = {};
		ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
		wm.flags = (wm.flags | c.set_flags) & ~c.clear_flags;
		// The size wm_deinit would write, equal to the width and height some configs already hold,
		// so those cases see no change.
		wm.device_xsize = 1024;
		wm.device_ysize = 700;
		wm_deinit(&wm);
		std::string text = read_file(path);
		EXPECT_EQ(mtime_of(path) != 1000000000, c.saved) << text;
		// A config that already holds the width keeps it whether or not anything is written.
		bool had_size = std::string(c.config).find("width 1024") != std::string::npos;
		EXPECT_EQ(text.find("width 1024") != std::string::npos, c.size_written || had_size) << text;
		if (c.size_written) {
			EXPECT_NE(text.find("height 700"), std::string::npos) << text;
		}
		// Reads the in-memory profile, which also shows removals in cases that did not save.
		EXPECT_EQ(oprofile_get_str_value("maximized", nullptr, nullptr) != nullptr, c.maximized_after);
		if (c.saved) {
			EXPECT_EQ(text.find("maximized") != std::string::npos, c.maximized_after) << text;
		}
	}
}

// A lock left open at shutdown is reported and released; an unlock that does
// not count down (the window-less device's) must not hang the shutdown.
TEST(WmInitTest, DeinitReleasesALeftScreenLock)
{
	framework_scope fw;
	set_keys({ { "nowin", "1" } });
	window_manager wm = {};
	ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	// With the default unlock, which does not count down, wm_deinit must report the count and
	// finish anyway.
	wm.screen_lock_count = 2;
	testing::internal::CaptureStdout();
	wm_deinit(&wm);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("WM: WARNING. Screen is still locked (2)\n"), std::string::npos) << out;

	// Static so the captureless lambda, converted to a function pointer, can still count calls.
	static int unlocks;
	unlocks = 0;
	wm = {};
	ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	// This unlock counts down, so wm_deinit calls it until the count reaches 0: three calls for 3.
	wm.dev_screen_unlock = [](window*, window_manager* w) {
		unlocks++;
		w->screen_lock_count--;
	};
	wm.screen_lock_count = 3;
	testing::internal::CaptureStdout();
	wm_deinit(&wm);
	// The warning is not checked here; capturing only keeps it out of the output.
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(unlocks, 3);
	EXPECT_EQ(wm.screen_lock_count, 0);
	set_keys({ { "nowin", nullptr } });
}

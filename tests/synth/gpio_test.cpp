// GPIO against a sysfs tree of the test's own: pins exported once per process
// and unexported when the last module lets go, the direction before the first
// value, output levels from the input's peaks, a button's notes, and pin 256
// touching nothing. The render only publishes; one service round does the files.
#include "synth/modules/modules.h"
#include "base/olog.h"
#include "base/omem.h"
#include "support/test_env.h"
#include "event_log.h"
#include "synth/modules/gpio.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

enum { C_OUT, C_OUT_PIN, C_OUT_THRESHOLD, C_IN, C_IN_PIN, C_IN_NOTE, C_IN_AMPLITUDE };

// Written by level_source into every frame of both channels, so a test sets the input level simply
// by assigning this before a render.
float g_level;

// A stereo generator whose render fills the current block, from m->offset for m->frames frames,
// with g_level on both outputs; it feeds each GPIO module's input.
int64_t level_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Level";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = 0; i < m->frames; i++) m->channels_out[ch][m->offset + i] = g_level;
		return 1;
	}
	default: return 0;
	}
}

// A fake sysfs GPIO folder with pins 0..7.
struct fake_sysfs
{
	std::string root;
	// The tree is removed and rebuilt each time, so export and unexport start empty and their
	// contents afterwards list each pin written, in order (for example "3\n4\n"); every value file
	// starts at "0\n", so an input pin reads low until a test writes "1\n".
	fake_sysfs()
	{
		root = test_dir() + "/tmp/gpio";
		std::filesystem::remove_all(root);
		std::filesystem::create_directories(root);
		write_file(root + "/export", "");
		write_file(root + "/unexport", "");
		for (int p = 0; p < 8; p++) {
			std::string d = root + "/gpio" + std::to_string(p);
			std::filesystem::create_directories(d);
			write_file(d + "/direction", "");
			write_file(d + "/value", "0\n");
		}
		// Points the GPIO code at this tree; the destructor passes nullptr to let go of it again.
		tsynth_gpio_set_sysfs_root(root.c_str());
	}
	~fake_sysfs() { tsynth_gpio_set_sysfs_root(nullptr); }
	std::string pin(int p, const char* f) { return read_file(root + "/gpio" + std::to_string(p) + "/" + f); }
	std::string exported() { return read_file(root + "/export"); }
	std::string unexported() { return read_file(root + "/unexport"); }
};

struct gpio_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int src = -1;
	std::vector<int> gpio;
	int log = -1;

	// The chain runs level_source into each GPIO module, each GPIO module into the log, and the
	// log into Output (module 0), so notes a GPIO module sends are recorded by the log.
	explicit gpio_net(int modules)
	{
		g_event_log.clear();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		net->host_value = 0x02010002;
		src = tsynth_add_module(-1, level_source, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
		for (int i = 0; i < modules; i++) {
			int g = tsynth_add_module(-1, tsynth_gpio, nullptr, 0, 0, 0, 0, 125, 6, net);
			tsynth_make_link(g, src, net);
			tsynth_make_link(log, g, net);
			gpio.push_back(g);
		}
		tsynth_make_link(0, log, net);
	}
	~gpio_net()
	{
		if (net) tsynth_close(net);
	}
	// The log is cleared first, so after this call it holds only this render's events, and the
	// files reflect the service round that follows it.
	void render(long frames = 1024)
	{
		g_event_log.clear();
		render_logged(net, frames, {});
		tsynth_gpio_sync();
	}
};

TEST(GpioTest, OutputPinFollowsTheInputAndIsShared)
{
	fake_sysfs fs;
	{
		gpio_net g(2);
		g_level = 0.6f;
		set_real(g.net, g.gpio[0], C_OUT_PIN, 3);
		set_real(g.net, g.gpio[0], C_OUT, 1);
		// Stdout is captured because the lock message is checked on it.
		testing::internal::CaptureStdout();
		g.render();
		std::string said = testing::internal::GetCapturedStdout();
		EXPECT_EQ(fs.exported(), "3\n");
		EXPECT_EQ(fs.pin(3, "direction"), "out\n");
		EXPECT_EQ(fs.pin(3, "value"), "1\n");
		EXPECT_NE(said.find("GPIO 3 (dir:1) locked\n"), std::string::npos) << said;

		g_level = 0.4f;   // below the threshold of 50 %
		g.render();
		EXPECT_EQ(fs.pin(3, "value"), "0\n");

		// A second module asks for the same pin; the export file must not grow.
		set_real(g.net, g.gpio[1], C_OUT_PIN, 3);
		set_real(g.net, g.gpio[1], C_OUT, 1);
		g.render();
		EXPECT_EQ(fs.exported(), "3\n") << "a shared pin is exported once";

		set_real(g.net, g.gpio[0], C_OUT_PIN, 4);
		g.render();
		EXPECT_EQ(fs.exported(), "3\n4\n");
		EXPECT_EQ(fs.unexported(), "") << "the second module still holds 3";
		EXPECT_EQ(fs.pin(4, "direction"), "out\n");

		// Pin 4 has no other holder and is unexported at once, while pin 3 stays held by the
		// second module until the network closes at the end of this scope.
		tsynth_remove_module(g.gpio[0], g.net);
		EXPECT_EQ(fs.unexported(), "4\n");
	}
	EXPECT_EQ(fs.unexported(), "4\n3\n") << "unexported once the last holder closed";
}

TEST(GpioTest, ButtonPlaysANote)
{
	fake_sysfs fs;
	gpio_net g(1);
	const int m = g.gpio[0];
	set_real(g.net, m, C_IN_PIN, 5);
	set_real(g.net, m, C_IN_NOTE, 5);
	set_real(g.net, m, C_IN, 1);
	g.render();
	EXPECT_EQ(fs.exported(), "5\n");
	EXPECT_EQ(fs.pin(5, "direction"), "in\n");
	EXPECT_TRUE(g_event_log.empty());
	EXPECT_TRUE(g.net->awake) << "a watched pin keeps a stopped network rendering";

	// The sync must come between writing the file and rendering: it reads the pressed level, and
	// the render after it turns that level into the note-on.
	write_file(fs.root + "/gpio5/value", "1\n");
	tsynth_gpio_sync();
	g.render();
	auto on = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(on.size(), 1u);
	EXPECT_EQ(on[0].ev.pitch, 29696);
	EXPECT_EQ(on[0].ev.velocity, 256);
	// The note's id carries the module number in its low bits, so the later note-off can be
	// matched to it.
	EXPECT_EQ((uint32_t)on[0].ev.id, 0xFFFE0000u | (uint32_t)m);
	g.render();
	EXPECT_TRUE(g_event_log.empty()) << "held: no second note";

	write_file(fs.root + "/gpio5/value", "0\n");
	tsynth_gpio_sync();
	g.render();
	auto off = logged_of(TSYNTH_CMD_NOTE_OFF);
	ASSERT_EQ(off.size(), 1u);
	EXPECT_EQ(off[0].ev.id, on[0].ev.id);

	// In note 0: the level only.
	set_real(g.net, m, C_IN_NOTE, 0);
	write_file(fs.root + "/gpio5/value", "1\n");
	tsynth_gpio_sync();
	// With note 0 the pressed pin sends no event, but the module's first output is marked as
	// written.
	g.render();
	EXPECT_TRUE(g_event_log.empty());
	EXPECT_EQ(g.net->mods[m].out_empty[0], 0) << "the constant level is written";

	set_real(g.net, m, C_IN, 0);
	g.render();
	EXPECT_FALSE(g.net->awake) << "no pin watched, the network may rest";
}

TEST(GpioTest, PinOutsideTheTableTouchesNothing)
{
	fake_sysfs fs;
	gpio_net g(1);
	g_level = 1.0f;
	// Pin 256 is used for both output and input to show neither direction exports, unexports or
	// sends anything.
	set_real(g.net, g.gpio[0], C_OUT_PIN, 256);
	set_real(g.net, g.gpio[0], C_OUT, 1);
	set_real(g.net, g.gpio[0], C_IN_PIN, 256);
	set_real(g.net, g.gpio[0], C_IN, 1);
	g.render();
	EXPECT_EQ(fs.exported(), "");
	EXPECT_EQ(fs.unexported(), "");
	EXPECT_TRUE(g_event_log.empty());
}

TEST(GpioTest, InertForARenderToAFile)
{
	// What a command-line render sets: pins taken from a project are neither
	// exported, written nor read.
	fake_sysfs fs;
	write_file(fs.root + "/gpio3/value", "1\n");   // a pressed button
	// Inert mode is turned on before the network exists, so the module never sees it off.
	tsynth_gpio_set_inert(1);
	{
		gpio_net g(1);
		g_level = 1.0f;
		set_real(g.net, g.gpio[0], C_OUT_PIN, 4);
		set_real(g.net, g.gpio[0], C_OUT, 1);
		set_real(g.net, g.gpio[0], C_IN_PIN, 3);
		set_real(g.net, g.gpio[0], C_IN_NOTE, 1);
		set_real(g.net, g.gpio[0], C_IN, 1);
		testing::internal::CaptureStdout();
		g.render();
		g.render();
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(fs.exported(), "");
		EXPECT_EQ(fs.pin(4, "value"), "0\n");
		EXPECT_EQ(fs.pin(4, "direction"), "");
		EXPECT_TRUE(g_event_log.empty());
	}
	// It is turned back off only after the network has closed, so closing in inert mode unexports
	// nothing, and the tests that follow run normally.
	tsynth_gpio_set_inert(0);
	EXPECT_EQ(fs.unexported(), "");
}

TEST(GpioTest, MissingSysfsFailsSilently)
{
	// A root that does not exist: the module must neither fail nor create it, and the pressed
	// input reads as low.
	tsynth_gpio_set_sysfs_root((test_dir() + "/tmp/no_gpio_here").c_str());
	{
		gpio_net g(1);
		set_real(g.net, g.gpio[0], C_IN_PIN, 2);
		set_real(g.net, g.gpio[0], C_IN_NOTE, 1);
		set_real(g.net, g.gpio[0], C_IN, 1);
		set_real(g.net, g.gpio[0], C_OUT_PIN, 2);
		set_real(g.net, g.gpio[0], C_OUT, 1);
		g.render();
		g.render();
		EXPECT_TRUE(g_event_log.empty()) << "reads as low";
	}
	EXPECT_FALSE(std::filesystem::exists(test_dir() + "/tmp/no_gpio_here"));
	tsynth_gpio_set_sysfs_root(nullptr);
}

}  // namespace

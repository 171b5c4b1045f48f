// The load meters between the render and the CPU usage window: a render
// thread measures modules and the total piece after piece while the window's
// timer reads and resets the loads and switches the measuring bit 10^4 times.
// Every shared byte and float is a whole atomic access on both sides; a plain
// one makes ThreadSanitizer report it.
#include "app/network/cpu_usage.h"
#include "app/shell/main_window.h"
#include "engine/engine.h"
#include "tsan_engine.h"
#include "support/test_env.h"
#include "synth/net.h"
#include "wm/wm.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(CpuUsageTsan, TimerReadsAndResetsWhileTheRenderMeasures)
{
	framework_scope fw;
	kalder_engine e;
	tsan_engine_init(&e);
	ASSERT_NE(e.net, nullptr);
	tsynth_net* net = e.net;
	int a = tsynth_add_module(-1, tsynth_empty_handler, "a", 0, 0, 0, 0, e.bpm, e.speed, net);
	ASSERT_GE(a, 0);

	kalder_window_data md {};
	window mw {};
	md.engine = &e;
	md.win = &mw;
	mw.handler = kalder_handler;
	mw.data = &md;
	cpu_usage_data c {};   // no windows: the refresh fills no list
	c.main_win = &mw;
	c.main = &md;
	c.timer = -1;

	std::atomic<bool> stop { false };
	std::atomic<int> pieces { 0 };
	std::thread render([&] {
		while (!stop.load(std::memory_order_relaxed)) {
			tsynth_cpu_meter_begin(0, net);
			tsynth_render_module(a, net);
			tsynth_cpu_meter_end(882, net);
			pieces++;
		}
	});
	for (int i = 0; i < 10000; i++) {
		cpu_usage_timer(&c, nullptr, nullptr);
		if (i % 100 == 99)   // closing and opening again clear and set the bit
			std::atomic_ref<uint8_t>(net->cpu_usage_enable).fetch_and(0xFE, std::memory_order_relaxed);
	}
	stop = true;
	render.join();

	EXPECT_GT(pieces.load(), 0);
	EXPECT_GE(c.total, 0.0f);
	EXPECT_LE(c.total, 100.0f);
	kalder_engine_close(&e);
}

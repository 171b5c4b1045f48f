// The engine on render slot 0 of a sound stream, driven by a thread that renders
// device buffers as a sound driver does; the host callback maps the engine's
// lock and slot requests onto the stream, as the application will.
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "stream_slot.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "support/wait.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(EngineSoundSlotTest, SongPlaysThroughSlotZero)
{
	framework_scope fw;
	ombrel_sound ss;
	memset(&ss, 0, sizeof(ss));
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, OMBREL_SOUND_TYPE_INT16, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI, ss.freq, nullptr, &ss, stream_host, &ss, &e);

	kalder_host(KALDER_CB_LOCK, &e);
	int sine = tsynth_add_module(-1, harness_sine_handler, "Sine", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	tsynth_make_link(0, sine, e.net);
	int slot = kalder_new_pattern(64, 1, 0, 0, 1, &e);
	kalder_pattern_event* c = kalder_get_pattern_cell(slot, 0, 0, &e);
	ASSERT_NE(c, nullptr);
	c->note = 58;   // A4, 440 Hz
	c->module = (uint16_t)(sine + 1);
	kalder_sort_patterns(&e);
	kalder_host(KALDER_CB_UNLOCK, &e);

	ombrel_sound_set_slot_callback(&ss, 0, slot_render, &e);
	ombrel_sound_play(&ss, 0);

	std::atomic<bool> quit(false);
	std::atomic<int> buffers(0);
	std::atomic<int> peak(0);
	std::thread driver([&] {
		std::vector<int16_t> buf(2 * 1024);
		while (!quit.load()) {
			ss.out_buffer = buf.data();
			ss.out_frames = 1024;
			ss.out_time = otime_ticks();
			ombrel_sound_render(&ss, 0);
			int p = 0;
			for (int16_t v : buf) p = std::max(p, std::abs((int)v));
			peak.store(p);
			buffers++;
			otime_sleep(1);
		}
	});
	// Waits for n more buffers (with the bound of a hang, so that a stalled
	// driver fails the test rather than hanging it).
	auto wait_buffers = [&](int n) {
		int target = buffers.load() + n;
		EXPECT_TRUE(wait_for([&] { return buffers.load() >= target; })) << "the driver thread stalled";
	};

	wait_buffers(3);
	EXPECT_EQ(peak.load(), 0);
	kalder_play(0, 0, -1, &e);
	EXPECT_EQ(kalder_shared(e.playing).load(), 1);
	wait_buffers(3);
	// A quarter of full scale from the voice, times the default global volume 80/256.
	EXPECT_GT(peak.load(), 2000);
	EXPECT_LE(peak.load(), 2600);

	EXPECT_EQ(kalder_stop(&e), 0);
	EXPECT_EQ(kalder_shared(e.playing).load(), 0);
	wait_buffers(3);
	EXPECT_EQ(peak.load(), 0);
	EXPECT_EQ(kalder_stop(&e), 1);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 0), 0);   // started again after the clean
	wait_buffers(2);

	quit = true;
	driver.join();
	ombrel_sound_remove_slot_callback(&ss, 0);
	kalder_engine_close(&e);
	ombrel_sound_deinit(&ss);
}

}

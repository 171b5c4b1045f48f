// The selection bit against the audio thread's mute bit in one flag word: a
// render thread toggles mute through module events while the main thread
// selects modules 10^5 times. Each side changes only its own bits with an
// atomic read-modify-write; a plain one would lose the other's bits and make
// ThreadSanitizer report the word.
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "engine/engine.h"
#include "tsan_engine.h"
#include "support/test_env.h"
#include "synth/net.h"
#include "wm/wm.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(SoundNetSelectTsan, MuteFromRenderThreadWhileSelecting)
{
	framework_scope fw;
	kalder_engine e;
	tsan_engine_init(&e);
	ASSERT_NE(e.net, nullptr);
	int a = tsynth_add_module(-1, tsynth_empty_handler, "a", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	int b = tsynth_add_module(-1, tsynth_empty_handler, "b", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	tsynth_module* ma = &e.net->mods[a];
	tsynth_module* mb = &e.net->mods[b];

	kalder_window_data md {};
	window mw {};
	md.engine = &e;
	md.win = &mw;
	mw.handler = kalder_handler;
	mw.data = &md;

	std::atomic<bool> stop { false };
	std::atomic<int> lost_mute { 0 }, toggles { 0 };
	std::thread render([&] {
		bool muted = false;
		tsynth_event ev {};
		ev.msb = TSYNTH_MSB_MUTE;
		while (!stop.load(std::memory_order_relaxed)) {
			if (((tsynth_flags_get(ma) & TSYNTH_FLAG_MUTE) != 0) != muted) lost_mute++;
			ev.command = muted ? TSYNTH_CMD_CLEAR_FLAGS : TSYNTH_CMD_SET_FLAGS;
			tsynth_handle_event(a, &ev, e.net);
			muted = !muted;
			toggles++;
		}
		if (((tsynth_flags_get(ma) & TSYNTH_FLAG_MUTE) != 0) != muted) lost_mute++;
	});

	int lost_selection = 0;
	for (int i = 0; i < 100000; i++) {
		bool pick_a = i & 1;
		sound_net_select_module(&mw, pick_a ? a : b, -1, 0);
		bool sa = tsynth_flags_get(ma) & TSYNTH_FLAG_SELECTED, sb = tsynth_flags_get(mb) & TSYNTH_FLAG_SELECTED;
		if (sa != pick_a || sb == pick_a) lost_selection++;
	}
	stop = true;
	render.join();

	EXPECT_EQ(lost_selection, 0);
	EXPECT_EQ(lost_mute.load(), 0);
	EXPECT_GT(toggles.load(), 0);
	kalder_engine_close(&e);
}

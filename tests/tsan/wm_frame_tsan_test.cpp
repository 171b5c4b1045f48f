// The frame loop under ThreadSanitizer: other threads post key presses that ask
// for auto-repeat while the main thread runs frames with timers and merges
// moves. Only the main thread's presses arm the repeat timer; the others'
// requests are dropped, so the timers are never touched off the main thread.
#include "base/oprofile.h"
#include "base/othread.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "wm/wm.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace {
const int THREADS = 3;
const int PER_THREAD = 5000;

struct poster
{
	window_manager* wm;
	std::atomic<int>* finished;
};

void post_keys(void* data)
{
	poster* p = (poster*)data;
	for (int i = 0; i < PER_THREAD; i++) {
		int type = i % 3 == 0 ? EVT_MOUSE_MOVE : i % 3 == 1 ? EVT_KEY_DOWN : EVT_KEY_UP;
		if (send_event_full(nullptr, type, EVT_FLAG_AUTO_REPEAT, i & 127, 0, 'q', 0, 1024, p->wm) != 0) sched_yield();
	}
	p->finished->fetch_add(1, std::memory_order_release);
}

int g_foreign_auto_repeat;   // main thread only

void check_delivery(const wm_event* evt, window_manager*)
{
	if (evt->key == 'q' && (evt->flags & EVT_FLAG_AUTO_REPEAT)) g_foreign_auto_repeat++;
}
}

TEST(WmFrameTsan, ForeignAutoRepeatRequestsAreDropped)
{
	framework_scope fw;
	oprofile_set_str_value("nowin", "1", nullptr);
	oprofile_set_str_value("maxfps", "0", nullptr);   // a frame every turn, no sleeping
	oprofile_set_str_value("ar_d1", "0", nullptr);
	{
		window_manager wm;
		memset((void*)&wm, 0, sizeof(wm));
		wm.event_hook = check_delivery;
		ASSERT_EQ(wm_init("tsan", 800, 600, 0, &wm), 0);
		g_foreign_auto_repeat = 0;
		std::atomic<int> finished { 0 };
		poster posters[THREADS];
		othread threads[THREADS];
		for (int t = 0; t < THREADS; t++) {
			posters[t] = { &wm, &finished };
			memset(&threads[t], 0, sizeof(othread));
			ASSERT_EQ(othread_create(&threads[t], post_keys, &posters[t], 0), 0);
		}
		char scratch[64];
		int turn = 0;
		while (finished.load(std::memory_order_acquire) < THREADS) {
			// the main thread's own presses repeat on every frame (delay 0)
			if (turn++ % 50 == 0)
				send_event_full(nullptr, turn % 100 == 1 ? EVT_KEY_DOWN : EVT_KEY_UP, EVT_FLAG_AUTO_REPEAT, 0, 0, 'm', 0,
					1024, &wm);
			wm_do_events(scratch, &wm);
			wm_frame_and_exit_check(&wm);
		}
		for (othread& th : threads) othread_destroy(&th, HANG_MS);
		while (wm_do_events(scratch, &wm)) {}
		EXPECT_EQ(g_foreign_auto_repeat, 0);
		EXPECT_LE(wm.timers_count, 1);
		wm_deinit(&wm);
	}
	for (const char* k : { "nowin", "maxfps", "ar_d1" }) oprofile_remove_key(k, nullptr);
}

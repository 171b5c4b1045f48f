// The window manager's event ring under ThreadSanitizer: several threads post
// while the main thread dispatches; every accepted post comes out exactly once.
#include "base/omem.h"
#include "base/othread.h"
#include "support/wait.h"
#include "wm/wm.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Four poster threads each send 25000 EVT_TOGGLE events, with the thread index in key and the
// sequence number split across x and y, and each records whether send_event_full returned 0. The
// main thread dispatches until every poster has finished, then drains what is left.
// count_delivery, set as the event hook, tallies each delivery. Each post must then have been
// delivered exactly as often as its accepted flag says: once if accepted, never if not.
const int THREADS = 4;
const int PER_THREAD = 25000;   // 10^5 posts in all

struct poster
{
	window_manager* wm;
	int index;
	std::vector<uint8_t> accepted;   // per sequence number, written by the poster only
	std::atomic<int>* finished;
};

std::vector<int> g_delivered[THREADS];   // main thread only

void count_delivery(const wm_event* evt, window_manager*)
{
	if (evt->type != EVT_TOGGLE || evt->key >= THREADS) return;
	// The casts to uint16_t undo the int16_t split, so for example 40000, sent as x = -25536 and y
	// = 0, comes back as 40000.
	int seq = (uint16_t)evt->x | (uint16_t)evt->y << 16;
	if (seq >= 0 && seq < PER_THREAD) g_delivered[evt->key][seq]++;
}

void post_all(void* data)
{
	poster* p = (poster*)data;
	for (int i = 0; i < PER_THREAD; i++) {
		int r = send_event_full(nullptr, EVT_TOGGLE, 0, (int16_t)(i & 0xFFFF), (int16_t)(i >> 16), p->index, 0, 0, p->wm);
		p->accepted[i] = r == 0;
		// A rejected post is not retried, so its delivery count must stay 0.
		if (r != 0) sched_yield();
	}
	// The release makes every post of this poster come before the main thread's acquire sees the
	// count.
	p->finished->fetch_add(1, std::memory_order_release);
}
}

TEST(WmEventsTsan, EveryAcceptedPostIsDispatchedOnce)
{
	omem_global_init();
	{
		window_manager wm;
		memset((void*)&wm, 0, sizeof(wm));
		ASSERT_EQ(omutex_init(&wm.events_mutex, 0), 0);
		wm_set_ready(&wm, true);
		wm.event_hook = count_delivery;
		for (auto& d : g_delivered) d.assign(PER_THREAD, 0);

		std::atomic<int> finished{ 0 };
		poster posters[THREADS];
		othread threads[THREADS];
		for (int t = 0; t < THREADS; t++) {
			posters[t] = { &wm, t, std::vector<uint8_t>(PER_THREAD, 0), &finished };
			memset(&threads[t], 0, sizeof(othread));
			ASSERT_EQ(othread_create(&threads[t], post_all, &posters[t], 0), 0);
		}
		wm_event evt;
		while (finished.load(std::memory_order_acquire) < THREADS) process_next_event(&evt, &wm);
		// Posts queued after the first loop's last dispatch are collected here.
		while (process_next_event(&evt, &wm)) {}
		for (othread& th : threads) othread_destroy(&th, HANG_MS);

		int accepted = 0;
		for (int t = 0; t < THREADS; t++) {
			for (int i = 0; i < PER_THREAD; i++) {
				accepted += posters[t].accepted[i];
				ASSERT_EQ(g_delivered[t][i], posters[t].accepted[i]) << "thread " << t << " post " << i;
			}
		}
		EXPECT_GT(accepted, 0);
		omutex_destroy(&wm.events_mutex);
	}
	EXPECT_EQ(omem_get_in_use(), 0u);
	omem_global_deinit();
}

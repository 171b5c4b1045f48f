// Timers and the key auto-repeat on the fake clocks, driven frame by frame.
#include "loop_fixture.h"
#include "base/othread.h"
#include "support/wait.h"
#include <vector>

namespace {
struct TimersTest : loop_fixture
{
	// Each timer call appends its user data here, so the tests can check both the order and the
	// number of calls.
	static inline std::vector<int> s_fired;   // user data of each call, as an int
	static void count_timer(void* data, wm_timer*, window_manager*) { s_fired.push_back((int)(intptr_t)data); }
	static void remove_self(void* data, wm_timer* t, window_manager* wm)
	{
		s_fired.push_back((int)(intptr_t)data);
		// The timer removes itself from inside its own callback.
		remove_timer(t->id, wm);
	}
	void SetUp() override { s_fired.clear(); }
	std::vector<int> ids() const
	{
		std::vector<int> v;
		for (int i = 0; i < wm.timers_count; i++) v.push_back(wm.timers[i].id);
		return v;
	}
	// Key presses of the window handlers, as (key, flags).
	std::vector<std::pair<int, int>> keys_dispatched()
	{
		std::vector<std::pair<int, int>> v;
		for (const wm_event& e : dispatch_all())
			if (e.type == EVT_KEY_DOWN) v.push_back({ e.key, e.flags });
		return v;
	}
};
}

// Ids run from 1 to WM_TIMERS, and one more add fails with -1. Removing an unknown id changes
// nothing. Freeing id 5 opens a slot, but the next id is 17: ids are not reused.
TEST_F(TimersTest, SixteenSlotsIdsAndOrder)
{
	start();
	for (int i = 1; i <= WM_TIMERS; i++) EXPECT_EQ(add_timer(count_timer, (void*)(intptr_t)i, 10, &wm), i);
	EXPECT_EQ(add_timer(count_timer, nullptr, 10, &wm), -1);
	EXPECT_EQ(wm.timers_count, WM_TIMERS);
	remove_timer(-1, &wm);
	remove_timer(1234, &wm);
	EXPECT_EQ(wm.timers_count, WM_TIMERS);
	remove_timer(5, &wm);
	EXPECT_EQ(add_timer(count_timer, (void*)17, 10, &wm), 17);
	std::vector<int> want { 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17 };
	EXPECT_EQ(ids(), want);   // compacted in order, the new one last
	remove_timer(5, &wm);     // gone already
	EXPECT_EQ(wm.timers_count, WM_TIMERS);
}

TEST_F(TimersTest, IdsWrapAfter28BitsSkippingZeroAndArmedOnes)
{
	start();
	// Once the id passes (1<<28)-1 it wraps to 1, skipping 0. An id that is still armed is skipped
	// too, so the next wrap gives 2.
	wm.last_timer_id = (1 << 28) - 2;
	EXPECT_EQ(add_timer(count_timer, nullptr, 0, &wm), (1 << 28) - 1);
	wm.last_timer_id = (1 << 28) - 1;
	EXPECT_EQ(add_timer(count_timer, nullptr, 0, &wm), 1);
	wm.last_timer_id = (1 << 28) - 1;
	EXPECT_EQ(add_timer(count_timer, nullptr, 0, &wm), 2);   // 1 is still armed
}

TEST_F(TimersTest, FireOnFrameTicksAfterTheirDelay)
{
	start();
	s_ms = 1000;
	add_timer(count_timer, (void*)1, 0, &wm);
	add_timer(count_timer, (void*)2, 100, &wm);
	frame();
	frame();
	// Timers run only on a frame tick. A bare wm_frame fires nothing. A delay of 0 fires on every
	// tick.
	wm_frame(&wm);   // no frame tick: no timer
	EXPECT_EQ(s_fired, (std::vector<int> { 1, 1 }));
	advance(99);
	frame();
	// At 1099 the 100 ms timer is not yet due. At 1100 it fires together with the 0 ms timer.
	advance(1);
	frame();
	EXPECT_EQ(s_fired, (std::vector<int> { 1, 1, 1, 1, 2 }));
	// re-armed from the clock at its call: next due at 1200
	advance(99);
	s_fired.clear();
	frame();
	advance(1);
	frame();
	EXPECT_EQ(s_fired, (std::vector<int> { 1, 1, 2 }));
}

TEST_F(TimersTest, SelfRemovalIsNotReArmedAndItsSuccessorWaitsAFrame)
{
	start();
	int a = add_timer(remove_self, (void*)1, 0, &wm);
	add_timer(count_timer, (void*)2, 0, &wm);
	frame();
	// After the first timer removes itself, the second moves into slot 0. It is not called in the
	// same pass, but it runs on the next frame.
	EXPECT_EQ(s_fired, (std::vector<int> { 1 }));
	EXPECT_EQ(wm.timers_count, 1);
	EXPECT_NE(wm.timers[0].id, a);
	frame();
	EXPECT_EQ(s_fired, (std::vector<int> { 1, 2 }));
}

TEST_F(TimersTest, DeadlinesAcrossTheClockWrap)
{
	start();
	s_ms = 0xFFFFFFF0u;
	add_timer(count_timer, (void*)1, 32, &wm);
	// Deadlines wrap modulo 2^32: 0xFFFFFFF0 + 32 = 0x10. Times before 0x10 on either side of the
	// wrap are not yet due.
	EXPECT_EQ(wm.timers[0].deadline, 0x10u);
	s_ms = 0xFFFFFFF8u;
	frame();
	EXPECT_TRUE(s_fired.empty());
	s_ms = 0x0Fu;
	frame();
	EXPECT_TRUE(s_fired.empty());
	s_ms = 0x10u;
	frame();
	EXPECT_EQ(s_fired, (std::vector<int> { 1 }));
	// After firing it is re-armed from the current clock: 0x10 + 32 = 0x30.
	EXPECT_EQ(wm.timers[0].deadline, 0x30u);
}

TEST_F(TimersTest, HeldKeyRepeatsAfterTheDelayThenAtTheRate)
{
	start();
	const uint32_t T = 5000;
	s_ms = T;
	// An auto-repeat key press arms a repeat timer and is dispatched once itself.
	ASSERT_EQ(send_event_full(nullptr, EVT_KEY_DOWN, EVT_FLAG_AUTO_REPEAT, 0, 0, 'A', 0, 1024, &wm), 0);
	EXPECT_NE(wm.key_repeat_timer_id, -1);
	ASSERT_EQ(keys_dispatched().size(), 1u);
	struct step
	{
		uint32_t at;   // ms after the press
		size_t repeats;
	} steps[] = { { 332, 0 }, { 333, 1 }, { 382, 0 }, { 383, 1 }, { 400, 0 }, { 433, 1 } };
	for (const step& s : steps) {
		s_ms = T + s.at;
		frame();
		auto got = keys_dispatched();
		ASSERT_EQ(got.size(), s.repeats) << "at T+" << s.at;
		for (auto& [key, flags] : got) {
			EXPECT_EQ(key, 'a');
			EXPECT_EQ(flags & ~EVT_FLAG_MERGED, EVT_FLAG_REPEAT);
		}
	}
	// the release stops it
	ASSERT_EQ(send_event_full(nullptr, EVT_KEY_UP, EVT_FLAG_AUTO_REPEAT, 0, 0, 'A', 0, 1024, &wm), 0);
	EXPECT_EQ(wm.key_repeat_timer_id, -1);
	EXPECT_EQ(wm.timers_count, 0);
	dispatch_all();
	for (uint32_t at : { 483u, 1000u, 5000u }) {
		s_ms = T + at;
		frame();
		EXPECT_TRUE(keys_dispatched().empty());
	}
}

TEST_F(TimersTest, RateZeroRepeatsOnEveryFrameTick)
{
	// With ar_f1 at 0, once the delay has passed every frame tick gives exactly one repeat, here
	// three ticks all at 433.
	start({ { "ar_f1", "0" } });
	s_ms = 100;
	send_event_full(nullptr, EVT_KEY_DOWN, EVT_FLAG_AUTO_REPEAT, 0, 0, 'x', 0, 1024, &wm);
	dispatch_all();
	s_ms = 433;
	for (int i = 0; i < 3; i++) {
		frame();
		EXPECT_EQ(keys_dispatched().size(), 1u) << i;
	}
}

TEST_F(TimersTest, NoRepeatWithoutAFreeTimerOrOffTheMainThread)
{
	start();
	// All slots are taken, so the press cannot arm a repeat timer.
	for (int i = 0; i < WM_TIMERS; i++) add_timer(count_timer, nullptr, 100000, &wm);
	send_event_full(nullptr, EVT_KEY_DOWN, EVT_FLAG_AUTO_REPEAT, 0, 0, 'a', 0, 1024, &wm);
	EXPECT_EQ(wm.key_repeat_timer_id, -1);
	for (int i = 0; i < WM_TIMERS; i++) remove_timer(i + 1, &wm);
	ASSERT_EQ(wm.timers_count, 0);

	// posted by another thread: delivered, but with the flag dropped and no timer
	othread th;
	memset(&th, 0, sizeof(th));
	auto post = [](void* data) {
		send_event_full(nullptr, EVT_KEY_DOWN, EVT_FLAG_AUTO_REPEAT, 0, 0, 'b', 0, 1024, (window_manager*)data);
	};
	ASSERT_EQ(othread_create(&th, post, &wm, 0), 0);
	othread_destroy(&th, HANG_MS);
	EXPECT_EQ(wm.key_repeat_timer_id, -1);
	EXPECT_EQ(wm.timers_count, 0);
	auto got = keys_dispatched();
	// got[0] is the 'a' that was sent while the slots were full and is still queued. got[1] is 'b'
	// from the other thread, without the auto-repeat flag.
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[1].first, 'b');
	EXPECT_EQ(got[1].second & EVT_FLAG_AUTO_REPEAT, 0);
}

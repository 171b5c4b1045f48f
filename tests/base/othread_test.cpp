/*
 * Exercises the thread, lock, clock, denormal and main-loop-wait calls from the test's own
 * threads. Each worker takes a void pointer to a small struct on the test's stack, and the test
 * reads it back only after othread_destroy has joined the worker. Fields crossing threads without
 * a lock are std::atomic, while the mutex and reader-writer tests check that the lock alone keeps
 * plain fields consistent.
 */
#include "base/ombrel.h"
#include "base/othread.h"
#include "support/test_env.h"
#include "support/wait.h"
#include <unistd.h>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {
struct sleeper
{
	int ms;
	// Set last by the worker, so after the join it proves the thread ran to its end rather than
	// being cut off.
	std::atomic<int> done { 0 };
};

void sleep_proc(void* arg)
{
	sleeper* s = (sleeper*)arg;
	otime_sleep(s->ms);
	s->done = 1;
}

// Loops in 1 ms sleeps until the test stores a non-zero flag, so it ends only when allowed; this
// forces the time-out paths of othread_destroy.
void forever_proc(void* arg)
{
	std::atomic<int>* stop = (std::atomic<int>*)arg;
	while (!stop->load()) otime_sleep(1);
}

struct counter
{
	omutex m;
	int64_t value;
};

// Each call adds 100000 under a doubly taken lock, so four threads must end at exactly 400000; a
// lost update gives less, and a lock that fails to nest hangs.
void count_proc(void* arg)
{
	counter* c = (counter*)arg;
	for (int i = 0; i < 100000; i++) {
		omutex_lock(&c->m);
		omutex_lock(&c->m);   // recursive
		c->value++;
		omutex_unlock(&c->m);
		omutex_unlock(&c->m);
	}
}

struct rw_state
{
	orwlock lock;
	int64_t a, b;   // a writer keeps them equal
	// Counts reads that saw a and b differ, which means a reader ran while a writer sat between
	// its two increments.
	std::atomic<int> bad { 0 };
};

void rw_writer(void* arg)
{
	rw_state* s = (rw_state*)arg;
	for (int i = 0; i < 2000; i++) {
		if (orwlock_writer_lock(&s->lock, OTIMEOUT_INFINITE) != 0) continue;
		s->a++;
		s->b++;
		orwlock_writer_unlock(&s->lock);
	}
}

void rw_reader(void* arg)
{
	rw_state* s = (rw_state*)arg;
	for (int i = 0; i < 2000; i++) {
		if (orwlock_reader_lock(&s->lock, 1000) != 0) continue;
		if (s->a != s->b) s->bad++;
		orwlock_reader_unlock(&s->lock);
	}
}

struct ftz_probe
{
	int ftz;
	float result;
};

void ftz_proc(void* arg)
{
	ftz_probe* p = (ftz_probe*)arg;
	p->ftz = denormal_get_ftz();
	// 1e-38 divided by 1000 is about 1e-41, below the smallest normal float, so the quotient is a
	// denormal unless flush-to-zero is on, and then exactly 0; volatile keeps the division at run
	// time in this thread.
	volatile float tiny = 1e-38f;
	volatile float div = 1000.0f;
	p->result = tiny / div;
}
}

TEST(OthreadTest, DestroyJoinsCancelsOrLeavesRunning)
{
	othread t = {};
	// As this test expects: 2 for a null handle, 0 when joined or never started, 1 when the thread
	// outlived the time-out.
	EXPECT_EQ(othread_destroy(nullptr, 100), 2);
	EXPECT_EQ(othread_is_empty(&t), 1);
	EXPECT_EQ(othread_destroy(&t, 100), 0);   // never created

	sleeper s { 35 };
	ASSERT_EQ(othread_create(&t, sleep_proc, &s, 0), 0);
	EXPECT_EQ(othread_is_empty(&t), 0);
	EXPECT_EQ(othread_destroy(&t, HANG_MS), 0);
	EXPECT_EQ(s.done.load(), 1);
	EXPECT_EQ(othread_is_finished(&t), 1);

	std::atomic<int> stop { 0 };
	othread_clear(&t);
	ASSERT_EQ(othread_create(&t, forever_proc, &stop, 0), 0);
	// A negative time-out waits its length and leaves the thread running, so the same handle can
	// be destroyed again once stop is set.
	EXPECT_EQ(othread_destroy(&t, -50), 1);   // time-out, still running
	EXPECT_EQ(othread_is_finished(&t), 0);
	stop = 1;
	EXPECT_EQ(othread_destroy(&t, OTIMEOUT_INFINITE), 0);

	stop = 0;
	othread_clear(&t);
	ASSERT_EQ(othread_create(&t, forever_proc, &stop, 0), 0);
	// A positive time-out cancels the still-running thread instead.
	EXPECT_EQ(othread_destroy(&t, 50), 1);   // cancelled at the time-out
}

TEST(OthreadTest, RecursiveMutexUnderContention)
{
	counter c {};
	ASSERT_EQ(omutex_init(&c.m, 0), 0);
	othread t[4] = {};
	for (auto& th : t) othread_create(&th, count_proc, &c, 0);
	for (auto& th : t) othread_destroy(&th, OTIMEOUT_INFINITE);
	EXPECT_EQ(c.value, 400000);
	ASSERT_EQ(omutex_lock(&c.m), 0);
	EXPECT_EQ(omutex_trylock(&c.m), 0);   // held by this thread: recursive
	omutex_unlock(&c.m);
	omutex_unlock(&c.m);
	omutex_destroy(&c.m);

	omutex spin;
	omutex_init(&spin, OMUTEX_FLAG_SPIN);
	EXPECT_EQ(omutex_lock(&spin), 0);
	EXPECT_EQ(omutex_trylock(&spin), 1);   // not recursive
	EXPECT_EQ(omutex_unlock(&spin), 0);
	EXPECT_EQ(omutex_trylock(&spin), 0);
	omutex_unlock(&spin);
	EXPECT_EQ(omutex_lock(nullptr), -1);
}

TEST(OthreadTest, ReaderWriterLock)
{
	orwlock l;
	orwlock_init(&l, 0);
	EXPECT_EQ(orwlock_reader_lock(&l, 0), 0);
	EXPECT_EQ(orwlock_reader_lock(&l, 0), 0);
	// The lock word holds the reader count, so two reader locks give 2, and it is back to 0 once
	// every thread has released it.
	EXPECT_EQ(l, 2u);
	EXPECT_EQ(orwlock_writer_lock(&l, 0), -1);
	uint32_t t0 = otime_ticks();
	EXPECT_EQ(orwlock_writer_lock(&l, 30), -1);
	// The test treats a millisecond as 50 ticks, so a failed 30 ms wait must have let at least
	// 1500 ticks pass.
	EXPECT_GE(otime_ticks() - t0, 30u * 50u);
	orwlock_reader_unlock(&l);
	orwlock_reader_unlock(&l);
	EXPECT_EQ(orwlock_writer_lock(&l, 0), 0);
	EXPECT_EQ(orwlock_reader_lock(&l, 0), -1);
	orwlock_writer_unlock(&l);

	rw_state s {};
	othread t[4] = {};
	othread_create(&t[0], rw_writer, &s, 0);
	othread_create(&t[1], rw_writer, &s, 0);
	othread_create(&t[2], rw_reader, &s, 0);
	othread_create(&t[3], rw_reader, &s, 0);
	for (auto& th : t) othread_destroy(&th, OTIMEOUT_INFINITE);
	EXPECT_EQ(s.a, 4000);
	EXPECT_EQ(s.b, 4000);
	EXPECT_EQ(s.bad.load(), 0);
	EXPECT_EQ(s.lock, 0u);
}

TEST(OthreadTest, ClocksAdvance)
{
	uint32_t ms = otime_ms(), ticks = otime_ticks();
	otime_sleep(20);
	EXPECT_GE(otime_ms() - ms, 19u);
	EXPECT_GE(otime_ticks() - ticks, 19u * 50u);
	EXPECT_GE(otime_month(), 1);
	EXPECT_LE(otime_month(), 12);
	EXPECT_GE(otime_year(), 2024);
}

namespace {
// Sets or clears fixed mode bits in the calling thread's floating-point control register on x86
// and AArch64; on other targets it does nothing.
void set_thread_ftz(int on)
{
#if defined(__x86_64__) || defined(__i386__)
	unsigned csr = _mm_getcsr();
	_mm_setcsr(on ? (csr | 0x8040) : (csr & ~0x8040u));
#elif defined(__aarch64__)
	uint64_t v;
	__asm__ volatile("mrs %0, fpcr" : "=r"(v));
	v = on ? (v | (1ull << 24)) : (v & ~(1ull << 24));
	__asm__ volatile("msr fpcr, %0" : : "r"(v));
#else
	(void)on;
#endif
}
}

TEST(DenormalTest, FlushToZeroReachesFrameworkThreads)
{
	ftz_probe p {};
	othread t = {};
	// absent key: the mode is never touched
	denormal_startup(-1);
	othread_create(&t, ftz_proc, &p, 0);
	othread_destroy(&t, OTIMEOUT_INFINITE);
	EXPECT_EQ(p.ftz, 0);
	EXPECT_GT(p.result, 0.0f);

	// As this test expects, 0 turns the mode on in this thread, 1 leaves it off, and -1 leaves it
	// untouched.
	denormal_startup(0);
	EXPECT_EQ(denormal_get_ftz(), 1);
	// A new thread inherits its creator's mode: with the bit cleared here, only
	// the framework's own switch in the new thread can set it there.
	set_thread_ftz(0);
	othread_clear(&t);
	othread_create(&t, ftz_proc, &p, 0);
	othread_destroy(&t, OTIMEOUT_INFINITE);
	EXPECT_EQ(p.ftz, 1);
	EXPECT_EQ(p.result, 0.0f);
	denormal_shutdown();
	EXPECT_EQ(denormal_get_ftz(), 0);

	denormal_startup(1);
	EXPECT_EQ(denormal_get_ftz(), 0);
	denormal_startup(-1);
}

namespace {
struct waiter
{
	std::atomic<int> waiting { 0 };
	int result = -1;
};

void wait_proc(void* arg)
{
	waiter* w = (waiter*)arg;
	// Set before the wait starts, so the wake may land just before or during the wait; either must
	// end it.
	w->waiting = 1;
	// Far beyond any wait of the test: only a missing wake reaches it.
	w->result = othread_wait_main(-1, 600000);
}
}

// The main loop's wait ends on a wake from any thread, given before or during
// the wait, on input, and otherwise only at its timeout; a wake is taken once.
TEST(OthreadTest, MainLoopWaitEndsOnWakeOrInput)
{
	{
		framework_scope fw;
		othread_wake_main();
		othread_wake_main();
		EXPECT_EQ(othread_wait_main(-1, 600000), 2);   // given before: at once
		EXPECT_EQ(othread_wait_main(-1, 0), 0);        // both taken by the first wait

		waiter w;
		othread t = {};
		othread_create(&t, wait_proc, &w, 0);
		EXPECT_TRUE(wait_for([&] { return w.waiting.load() == 1; }));
		othread_wake_main();
		othread_destroy(&t, OTIMEOUT_INFINITE);
		EXPECT_EQ(w.result, 2);

		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		ASSERT_EQ(write(fds[1], "x", 1), 1);
		// A readable descriptor with no pending wake ends the wait with 1 instead of 2.
		EXPECT_EQ(othread_wait_main(fds[0], 600000), 1);
		close(fds[0]);
		close(fds[1]);
		// Both wakes were taken earlier and the pipe is closed, so a 1 ms wait ends by time-out
		// with 0.
		EXPECT_EQ(othread_wait_main(-1, 1), 0);
	}
	// Outside the framework a wake is nothing, and the wait a plain sleep.
	othread_wake_main();
	EXPECT_EQ(othread_wait_main(-1, 1), 0);
}

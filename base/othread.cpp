// Threads, mutexes, the reader/writer lock and the clocks, straight on POSIX.
#include "base/othread.h"
#include "base/olog.h"
#include "base/ombrel.h"
#include <atomic>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

namespace {
// The release store after proc returns pairs with the acquire loads in othread_destroy and
// othread_is_finished: once they read 1, every write proc made is visible.
void* trampoline(void* arg)
{
	othread* th = (othread*)arg;
	set_denormal_mode();
	th->proc(th->user_data);
	std::atomic_ref<uint8_t>(th->finished).store(1, std::memory_order_release);
	return nullptr;
}

std::atomic_ref<uint32_t> word(uint32_t* p)
{
	return std::atomic_ref<uint32_t>(*p);
}

// Shared by both lock kinds: one attempt is `attempt`; t is the timeout in ms.
template <typename F> int timed_attempts(F attempt, int t)
{
	// The first attempt comes before any clock read. A timeout of 0 makes it the only attempt, and
	// OTIMEOUT_INFINITE retries without sleeping.
	if (attempt()) return 0;
	if (t == 0) return -1;
	if (t == OTIMEOUT_INFINITE) {
		while (!attempt()) {
		}
		return 0;
	}
	uint32_t start = otime_ticks();
	for (;;) {
		uint32_t elapsed = otime_ticks() - start;
		// t is in ms and ticks are 1/50000 s, so t = 20 allows 1000 ticks; the unsigned difference
		// survives the clock's wrap.
		if (elapsed >= (uint32_t)t * 50u) return -1;
		otime_sleep(1);
		if (attempt()) return 0;
	}
}

void sleep_10ms()
{
	timespec ts = { 0, 10 * 1000 * 1000 };
	nanosleep(&ts, nullptr);
}
}

namespace {
// The main loop's wake: an eventfd, -1 outside the framework's life.
int g_wake_fd = -1;

std::atomic_ref<int> wake_fd()
{
	return std::atomic_ref<int>(g_wake_fd);
}
}

int othread_global_init()
{
	// Only when none exists, so a repeated init keeps the first; a failed eventfd stores -1 and
	// wakes then do nothing.
	if (wake_fd().load() < 0) wake_fd().store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
	return 0;
}

int othread_global_deinit()
{
	// Taking and clearing in one step means two deinits never close it twice.
	int fd = wake_fd().exchange(-1);
	if (fd >= 0) close(fd);
	return 0;
}

void othread_wake_main()
{
	int fd = wake_fd().load(std::memory_order_relaxed);
	if (fd < 0) return;
	int saved = errno;   // a signal handler must leave it as it was
	uint64_t one = 1;
	// A full counter already wakes the loop: a failed write loses nothing.
	ssize_t r = write(fd, &one, sizeof(one));
	(void)r;
	errno = saved;
}

int othread_wait_main(int fd, int ms)
{
	// The wake descriptor, when present, is always p[0], as the POLLIN test below needs.
	pollfd p[2] = {};
	int n = 0;
	int wfd = wake_fd().load(std::memory_order_relaxed);
	if (wfd >= 0) {
		p[n].fd = wfd;
		p[n++].events = POLLIN;
	}
	if (fd >= 0) {
		p[n].fd = fd;
		p[n++].events = POLLIN;
	}
	if (n == 0) {
		otime_sleep(ms);
		return 0;
	}
	// A negative ms polls once without waiting instead of blocking.
	int r = poll(p, (nfds_t)n, ms < 0 ? 0 : ms);
	if (wfd >= 0 && (p[0].revents & POLLIN)) {
		uint64_t count;
		// Reading an eventfd resets its count to 0, so several wakes since the last wait are taken
		// as one.
		ssize_t got = read(wfd, &count, sizeof(count));
		(void)got;
		return 2;
	}
	return r > 0 ? 1 : 0;
}

int othread_create(othread* th, othread_proc proc, void* user_data, uint32_t)
{
	if (!th) return 1;
	th->proc = proc;
	th->user_data = user_data;
	// Reset before the thread starts, so a reused record never reads as finished from its last
	// thread.
	std::atomic_ref<uint8_t>(th->finished).store(0);
	pthread_attr_init(&th->attr);
	int err = pthread_create(&th->th, &th->attr, trampoline, th);
	if (err) {
		olog_message("pthread_create error %d\n", err);
		pthread_attr_destroy(&th->attr);
		th->proc = nullptr;
		return 1;
	}
	return 0;
}

// For timeout_ms, plus or minus OTIMEOUT_INFINITE joins and 0 cancels at once. n > 0 polls
// finished every 10 ms for about n ms, then cancels; n < 0 polls the same way but leaves the
// thread running. Returns 0 when joined, 1 when not joined, 2 for a null record or a failed join.
int othread_destroy(othread* th, int n)
{
	if (!th) return 2;
	if (!th->proc) return 0;
	if (n == OTIMEOUT_INFINITE || n == -OTIMEOUT_INFINITE) {
		int err = pthread_join(th->th, nullptr);
		if (err) {
			olog_message("pthread_join() error %d\n", err);
			return 2;
		}
		pthread_attr_destroy(&th->attr);
		th->proc = nullptr;   // joined: a second destroy must not join it again
		return 0;
	}
	if (n == 0) {
		int err = pthread_cancel(th->th);
		if (err) olog_message("pthread_cancel() error %d\n", err);
		pthread_detach(th->th);
		pthread_attr_destroy(&th->attr);
		th->proc = nullptr;
		return 1;
	}
	// For n = 25, finished is checked three times, at about 0, 10 and 20 ms.
	bool keep_running = n < 0;
	if (n < 0) n = -n;
	while (n > 0) {
		if (std::atomic_ref<uint8_t>(th->finished).load(std::memory_order_acquire)) {
			int err = pthread_join(th->th, nullptr);
			if (err) olog_message("pthread_join() error %d\n", err);
			pthread_attr_destroy(&th->attr);
			th->proc = nullptr;
			return 0;
		}
		sleep_10ms();
		n -= 10;
	}
	// proc stays set, so a later destroy can still join it.
	if (keep_running) return 1;
	int err = pthread_cancel(th->th);
	if (err) olog_message("pthread_cancel() error %d\n", err);
	// Nobody joins a cancelled thread; let the system reclaim it when it ends.
	pthread_detach(th->th);
	pthread_attr_destroy(&th->attr);
	th->proc = nullptr;
	return 1;
}

// Zeroes every field, proc included, so the record reads as empty; it neither joins nor cancels a
// thread.
int othread_clear(othread* th)
{
	if (!th) return -1;
	*th = othread {};
	return 0;
}

int othread_is_empty(othread* th)
{
	if (!th) return -1;
	return th->proc == nullptr;
}

int othread_is_finished(othread* th)
{
	if (!th) return -1;
	return std::atomic_ref<uint8_t>(th->finished).load(std::memory_order_acquire);
}

void othread_enter_framework_lock(int* saved_state)
{
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, saved_state);
}

void othread_leave_framework_lock(int saved_state)
{
	int unused;
	pthread_setcancelstate(saved_state, &unused);
}

// Spin mutexes use only the spin word and are not recursive: a second lock by the holder never
// returns. The others are recursive pthread mutexes.
int omutex_init(omutex* m, uint32_t flags)
{
	if (!m) return -1;
	m->flags = flags;
	if (flags & OMUTEX_FLAG_SPIN) {
		m->spin = 0;
		return 0;
	}
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	int r = pthread_mutex_init(&m->mutex, &attr);
	pthread_mutexattr_destroy(&attr);
	return r;
}

int omutex_destroy(omutex* m)
{
	if (!m) return -1;
	if (m->flags & OMUTEX_FLAG_SPIN) return 0;
	return pthread_mutex_destroy(&m->mutex);
}

int omutex_lock(omutex* m)
{
	if (!m) return -1;
	if (m->flags & OMUTEX_FLAG_SPIN) {
		auto w = word(&m->spin);
		for (;;) {
			// Reads until the word looks free before trying the exchange, so waiters don't keep
			// writing the shared word.
			while (w.load(std::memory_order_relaxed) != 0) {
			}
			uint32_t expected = 0;
			if (w.compare_exchange_strong(expected, 1)) return 0;
		}
	}
	return pthread_mutex_lock(&m->mutex);
}

int omutex_trylock(omutex* m)
{
	if (!m) return -1;
	if (m->flags & OMUTEX_FLAG_SPIN) {
		uint32_t expected = 0;
		return word(&m->spin).compare_exchange_strong(expected, 1) ? 0 : 1;
	}
	return pthread_mutex_trylock(&m->mutex);
}

int omutex_unlock(omutex* m)
{
	if (!m) return -1;
	if (m->flags & OMUTEX_FLAG_SPIN) {
		word(&m->spin).store(0);
		return 0;
	}
	return pthread_mutex_unlock(&m->mutex);
}

int orwlock_init(orwlock* l, uint32_t)
{
	if (l) *l = 0;
	return 0;
}

int orwlock_destroy(orwlock*) { return 0; }

int orwlock_reader_lock(orwlock* l, int t)
{
	auto w = word(l);
	return timed_attempts([&] {
		uint32_t v = w.load();
		// Refused while a writer holds 0x8000. If another thread changed the value since it was
		// read, the exchange fails and the attempt is retried. With three readers, 3 becomes 4.
		return v != 0x8000 && w.compare_exchange_strong(v, v + 1);
	}, t);
}

int orwlock_reader_unlock(orwlock* l)
{
	word(l).fetch_sub(1);
	return 0;
}

int orwlock_writer_lock(orwlock* l, int t)
{
	auto w = word(l);
	return timed_attempts([&] {
		uint32_t v = 0;
		// Only from 0, so a writer waits until the last reader has unlocked.
		return w.compare_exchange_strong(v, 0x8000);
	}, t);
}

int orwlock_writer_unlock(orwlock* l)
{
	word(l).store(0);
	return 0;
}

int otime_global_init() { return 0; }
int otime_global_deinit() { return 0; }

// Only ever compared, never shown: a monotonic clock cannot jump with the date.
uint32_t otime_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (uint32_t)((uint64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

uint32_t otime_ticks()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	// A tick is 20 microseconds; the 32-bit count wraps after about 23.9 hours.
	return (uint32_t)((uint64_t)t.tv_sec * 50000 + t.tv_nsec / 20000);
}

int otime_sleep(int ms)
{
	timeval tv;
	tv.tv_sec = ms / 1000;
	tv.tv_usec = (ms % 1000) * 1000;
	return select(0, nullptr, nullptr, nullptr, &tv);
}

namespace {
// Each otime_ call reads the clock anew, so separate calls may fall on either side of a change of
// day.
tm local_now()
{
	time_t t = time(nullptr);
	tm r;
	localtime_r(&t, &r);
	return r;
}
}

int otime_year() { return local_now().tm_year + 1900; }
int otime_month() { return local_now().tm_mon + 1; }
int otime_day() { return local_now().tm_mday; }
int otime_hours() { return local_now().tm_hour; }
int otime_minutes() { return local_now().tm_min; }
int otime_seconds() { return local_now().tm_sec; }

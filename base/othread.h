// Threads with a join timeout, recursive mutexes, a one-word reader/writer lock
// and the clocks. Time is counted in ticks of 1/50000 s (unsigned 32-bit, wrapping:
// compare with unsigned differences).
#pragma once
#include <pthread.h>
#include <cstdint>

#define OTIME_TICKS_PER_SECOND 50000
#define OTIMEOUT_INFINITE 2147483647

typedef void (*othread_proc)(void* user_data);

struct othread
{
	pthread_t th;
	pthread_attr_t attr;
	void* user_data;
	othread_proc proc;   // null: no thread was ever created in this record
	uint8_t finished;    // written by the thread, polled by othread_destroy: atomic access only
};

#define OMUTEX_FLAG_SPIN 1
struct omutex
{
	uint32_t flags;
	uint32_t spin;
	pthread_mutex_t mutex;
};

typedef uint32_t orwlock;   // 0 free, 1..0x7FFF readers, 0x8000 one writer

int othread_global_init();
int othread_global_deinit();
// Ends the main loop's wait for input or for its next frame at once, so that
// an idle loop may sleep long and still answer what another thread hands it.
// Any thread, the audio thread and signal handlers included: one non-blocking
// write, no lock, no allocation. Nothing before the framework's start.
void othread_wake_main();
// Waits up to `ms` for the wake above or for input on `fd` (-1: none) and
// takes the wake. 2 woken, 1 input only, 0 timeout.
int othread_wait_main(int fd, int ms);
int othread_create(othread* th, othread_proc proc, void* user_data, uint32_t flags);
int othread_destroy(othread* th, int timeout_ms);
int othread_clear(othread* th);
int othread_is_empty(othread* th);
int othread_is_finished(othread* th);

int omutex_init(omutex* m, uint32_t flags);
int omutex_destroy(omutex* m);
int omutex_lock(omutex* m);
int omutex_trylock(omutex* m);
int omutex_unlock(omutex* m);

int orwlock_init(orwlock* l, uint32_t unused);
int orwlock_destroy(orwlock* l);
int orwlock_reader_lock(orwlock* l, int timeout_ms);
int orwlock_reader_unlock(orwlock* l);
int orwlock_writer_lock(orwlock* l, int timeout_ms);
int orwlock_writer_unlock(orwlock* l);

int otime_global_init();
int otime_global_deinit();
uint32_t otime_ms();
uint32_t otime_ticks();
int otime_sleep(int ms);
int otime_year();
int otime_month();
int otime_day();
int otime_hours();
int otime_minutes();
int otime_seconds();

// Framework threads keep cancellation off while they hold a framework lock, so a
// cancel at a join time-out can never leave such a lock held.
void othread_enter_framework_lock(int* saved_state);
void othread_leave_framework_lock(int saved_state);

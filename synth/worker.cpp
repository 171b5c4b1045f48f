// The shared worker thread of synth/worker.h. It waits on a futex word that
// every post increments, so a post from the audio thread is an atomic add and
// a wake-up system call: no lock, no allocation. The job list and the thread's
// life are guarded by mutexes only the main thread and the worker take.
#include "synth/worker.h"
#include "base/olog.h"
#include "base/othread.h"
#include <atomic>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct worker_state
{
	omutex list_mutex;     // the job list; held while a job runs
	omutex life_mutex;     // starting and ending the thread (main thread only)
	othread thread;
	tsynth_job* jobs;
	int users;             // jobs added
	bool running;
	uint32_t seq;          // futex word: bumped by every post
	uint8_t stop;          // atomic
	uint64_t runs;         // atomic
};

worker_state* state()
{
	static worker_state s;
	static bool ready = [] {
		omutex_init(&s.list_mutex, 0);
		omutex_init(&s.life_mutex, 0);
		othread_clear(&s.thread);
		return true;
	}();
	(void)ready;
	return &s;
}

std::atomic_ref<uint32_t> seq_of(worker_state* s)
{
	return std::atomic_ref<uint32_t>(s->seq);
}

void wake(worker_state* s)
{
	seq_of(s).fetch_add(1, std::memory_order_release);
	syscall(SYS_futex, &s->seq, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void worker_proc(void* user)
{
	worker_state* s = (worker_state*)user;
	for (;;) {
		const uint32_t seen = seq_of(s).load(std::memory_order_acquire);
		if (std::atomic_ref<uint8_t>(s->stop).load(std::memory_order_acquire)) break;
		omutex_lock(&s->list_mutex);
		for (tsynth_job* j = s->jobs; j; j = j->next) {
			if (!std::atomic_ref<uint32_t>(j->pending).exchange(0, std::memory_order_acq_rel)) continue;
			j->fn(j->user);
			std::atomic_ref<uint64_t>(s->runs).fetch_add(1, std::memory_order_release);
		}
		omutex_unlock(&s->list_mutex);
		// Sleeps until the word moves; a post since `seen` returns at once.
		syscall(SYS_futex, &s->seq, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
	}
}

}  // namespace

int tsynth_job_add(tsynth_job* job, void (*fn)(void* user), void* user)
{
	worker_state* s = state();
	job->fn = fn;
	job->user = user;
	std::atomic_ref<uint32_t>(job->pending).store(0, std::memory_order_relaxed);
	omutex_lock(&s->life_mutex);
	if (!s->running) {
		std::atomic_ref<uint8_t>(s->stop).store(0, std::memory_order_relaxed);
		if (othread_create(&s->thread, worker_proc, s, 0) != 0) {
			omutex_unlock(&s->life_mutex);
			olog_message("tsynth_job_add(): no worker thread\n");
			job->fn = nullptr;
			return -1;
		}
		s->running = true;
	}
	omutex_lock(&s->list_mutex);
	job->next = s->jobs;
	s->jobs = job;
	s->users++;
	omutex_unlock(&s->list_mutex);
	omutex_unlock(&s->life_mutex);
	return 0;
}

void tsynth_job_remove(tsynth_job* job)
{
	if (!job->fn) return;
	worker_state* s = state();
	omutex_lock(&s->life_mutex);
	omutex_lock(&s->list_mutex);
	bool found = false;
	for (tsynth_job** p = &s->jobs; *p; p = &(*p)->next) {
		if (*p != job) continue;
		*p = job->next;
		found = true;
		break;
	}
	if (found) s->users--;
	const bool last = s->users == 0 && s->running;
	omutex_unlock(&s->list_mutex);
	job->fn = nullptr;
	if (last) {
		std::atomic_ref<uint8_t>(s->stop).store(1, std::memory_order_release);
		wake(s);
		othread_destroy(&s->thread, OTIMEOUT_INFINITE);
		othread_clear(&s->thread);
		s->running = false;
	}
	omutex_unlock(&s->life_mutex);
}

void tsynth_job_post(tsynth_job* job)
{
	if (!job->fn) return;
	std::atomic_ref<uint32_t>(job->pending).store(1, std::memory_order_release);
	wake(state());
}

uint64_t tsynth_jobs_run()
{
	return std::atomic_ref<uint64_t>(state()->runs).load(std::memory_order_acquire);
}

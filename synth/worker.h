// Work that modules must not do on the audio thread (allocating, building
// tables) runs on one shared worker thread. A module adds its job record at
// init and removes it at close, both on the main thread; the render (or any
// other thread) posts the job without a lock or an allocation, and the worker,
// which sleeps until something is posted, runs it. The thread exists while at
// least one job is added, and does not wake while nothing is posted.
#pragma once
#include <cstdint>

struct tsynth_job
{
	void (*fn)(void* user);   // runs on the worker thread, one job at a time
	void* user;
	uint32_t pending;         // atomic: posted and not yet taken
	tsynth_job* next;         // the worker's list
};

// 0: added (the worker runs); -1: the worker could not be started. Main thread.
int tsynth_job_add(tsynth_job* job, void (*fn)(void* user), void* user);
// Waits for the job's function when it runs, then forgets the job; the last
// removal ends the worker. Main thread. A job never added is ignored.
void tsynth_job_remove(tsynth_job* job);
// Any thread, the audio thread included: marks the job and wakes the worker.
void tsynth_job_post(tsynth_job* job);
// Jobs run so far by the worker (for tests waiting on it).
uint64_t tsynth_jobs_run();

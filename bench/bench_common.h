// What the benchmarks share: the main() that starts the framework around the
// chosen benchmarks, and, for a benchmark that defines BENCH_COUNTING before
// including this header, the count of allocations and blocking mutex locks
// made while counting is on.
//
// The counting interposes the C library's malloc, calloc, realloc and
// pthread_mutex_lock in the benchmark's binary; it is left out under the
// address sanitizer, which owns malloc itself (BENCH_COUNTS is then 0 and the
// counts read -1). Include this header from one source file of a binary only.
#pragma once
#include "base/ombrel.h"
#include <benchmark/benchmark.h>

#if defined(BENCH_COUNTING) && !defined(__SANITIZE_ADDRESS__)
#define BENCH_COUNTS 1
#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace bench_detail {
inline std::atomic<bool> counting;
inline std::atomic<long> allocs;
inline std::atomic<long> locks;
inline int (*real_lock)(pthread_mutex_t*);

inline void count_alloc()
{
	if (counting.load(std::memory_order_relaxed)) allocs.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace bench_detail

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
	bench_detail::count_alloc();
	return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
	bench_detail::count_alloc();
	return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
	bench_detail::count_alloc();
	return __libc_realloc(p, n);
}
void free(void* p)
{
	__libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m)
{
	if (bench_detail::counting.load(std::memory_order_relaxed))
		bench_detail::locks.fetch_add(1, std::memory_order_relaxed);
	return bench_detail::real_lock(m);
}
}

__attribute__((constructor)) static void bench_resolve_real_lock()
{
	bench_detail::real_lock = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_lock");
}

// Counting on or off; it is off at start.
inline void bench_count(bool on)
{
	bench_detail::counting.store(on, std::memory_order_relaxed);
}

// Sets both counts to 0.
inline void bench_count_reset()
{
	bench_detail::allocs = 0;
	bench_detail::locks = 0;
}

inline long bench_allocs()
{
	return bench_detail::allocs;
}

inline long bench_locks()
{
	return bench_detail::locks;
}
#else
#define BENCH_COUNTS 0
inline void bench_count(bool) {}
inline void bench_count_reset() {}
inline long bench_allocs()
{
	return -1;
}
inline long bench_locks()
{
	return -1;
}
#endif

// Starts the framework (only its allocator with `allocator_only`, so that the
// rest of the start-up does not change what is measured), calls
// `register_all` (when given) to register the benchmarks made at run time, runs
// those chosen on the command line and shuts down what was started.
inline int bench_main(int argc, char** argv, void (*register_all)() = nullptr, bool allocator_only = false)
{
	if (allocator_only)
		omem_global_init();
	else
		ombrel_global_init();
	if (register_all) register_all();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (allocator_only)
		omem_global_deinit();
	else
		ombrel_global_deinit();
	return 0;
}

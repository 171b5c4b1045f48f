// What the benchmarks share: the main() that starts the framework around the
// chosen benchmarks, and, for a benchmark that defines BENCH_COUNTING before
// including this header, the counts of allocator calls, blocking locks and
// waits, and stdio writes made on the counting thread while counting is on
// (tests/support/rt_count.h, which works with and without a sanitizer).
// Include this header from one source file of a binary only.
#pragma once
#include "base/ombrel.h"
#include <benchmark/benchmark.h>

#if defined(BENCH_COUNTING)
#define BENCH_COUNTS 1
#include "tests/support/rt_count.h"

// Counting on or off for the calling thread (the one that renders); off at start.
inline void bench_count(bool on)
{
	rt_count(on);
}

// Sets every count to 0.
inline void bench_count_reset()
{
	rt_count_reset();
}

inline long bench_allocs()
{
	return rt_count_read().allocs;
}

inline long bench_locks()
{
	return rt_count_read().locks;
}

inline long bench_writes()
{
	return rt_count_read().writes;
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
inline long bench_writes()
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

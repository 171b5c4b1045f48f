// What the benchmarks share: the main() that starts the framework around the
// chosen benchmarks, and, for a benchmark that defines BENCH_COUNTING before
// including this header, the counts of allocator calls, blocking locks and
// waits, and stdio writes made on the counting thread while counting is on
// (tests/support/rt_count.h, which works with and without a sanitizer).
// Include this header from one source file of a binary only.
#pragma once
#include "app/framework_hooks.h"
#include "base/ombrel.h"
#include "synth/net.h"
#include "tests/support/corpus.h"
#include <benchmark/benchmark.h>
#include <functional>

// True when the corpus files `rels` are there. Else benchmark `who` is reported
// with the reason a test gives and no figure; return before the measured loop.
inline bool bench_corpus_ready(benchmark::State& state, std::initializer_list<std::string> rels, const std::string& who)
{
	const std::string why = corpus_missing(rels, who);
	if (!why.empty()) state.SkipWithError(why.c_str());
	return why.empty();
}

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

// The measured loop of a network benchmark: one longest piece per iteration,
// 1000 apart in song time. `events(piece)` queues what a piece gets before it
// renders: piece 0 is the first, 1..4 let the network settle, the measured
// ones follow. Items are `items_per_frame` per frame; "omem_delta" is the
// change in the allocator's bytes in use over the measured pieces (0: the
// render allocates nothing once running).
inline void bench_render_loop(benchmark::State& state, tsynth_net* net, const std::function<void(long piece)>& events,
	int items_per_frame)
{
	const int piece = net->max_buf_size;
	uint32_t time = 0;
	long count = 0;
	auto run_piece = [&]() {
		tsynth_clear_events(net);
		events(count++);
		tsynth_set_render_piece(piece, time, nullptr, 0, 0, net);
		tsynth_render_all(net);
		time += 1000;
		benchmark::DoNotOptimize(net->mods[0].channels_in[0][piece - 1]);
	};
	for (int i = 0; i < 5; i++) run_piece();
	const uint64_t in_use = omem_get_in_use();
	for (auto _ : state) run_piece();
	state.counters["omem_delta"] = (double)((int64_t)omem_get_in_use() - (int64_t)in_use);
	state.SetItemsProcessed(state.iterations() * piece * items_per_frame);
}

// Starts the framework (only its allocator with `allocator_only`, so that the
// rest of the start-up does not change what is measured), calls
// `register_all` (when given) to register the benchmarks made at run time, runs
// those chosen on the command line and shuts down what was started.
inline int bench_main(int argc, char** argv, void (*register_all)() = nullptr, bool allocator_only = false)
{
	if (allocator_only)
		omem_global_init();
	else {
		app_install_framework_hooks();
		ombrel_global_init();
	}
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

// Allocation cost through the owner-tagged allocator, alone and with threads
// contending for its list lock.
#include "base/omem.h"
#include <benchmark/benchmark.h>

static void BM_OmemNewFree(benchmark::State& state)
{
	if (state.thread_index() == 0) omem_global_init();
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void* p = omem_new(size, "bench");
		benchmark::DoNotOptimize(p);
		omem_free(p);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OmemNewFree)->Arg(64)->Arg(4096)->Threads(1)->Threads(2);

BENCHMARK_MAIN();

// Allocation cost through the owner-tagged allocator, alone and with threads
// contending for its list lock.
#include "base/omem.h"
#include <benchmark/benchmark.h>

static void BM_OmemNewFree(benchmark::State& state)
{
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void* p = omem_new(size, "bench");
		benchmark::DoNotOptimize(p);
		omem_free(p);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OmemNewFree)->Arg(64)->Arg(4096)->Threads(1)->Threads(2);

int main(int argc, char** argv)
{
	omem_global_init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}

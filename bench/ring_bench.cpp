// Ring throughput in messages per second for the engine's record sizes: 16-byte
// commands and 20-byte interface messages, on one thread and handed from a
// producer thread to a consumer through a lock-free ring.
#include "base/omem.h"
#include "base/oring.h"
#include "base/othread.h"
#include <benchmark/benchmark.h>
#include <cstring>
#include <sched.h>

namespace {
const int BATCH = 100000;   // messages per timed round across threads

struct producer_args
{
	oring_buf* r;
	size_t size;
};

void produce(void* d)
{
	producer_args* a = (producer_args*)d;
	uint8_t m[32] = {};
	for (int i = 0; i < BATCH; i++) {
		memcpy(m, &i, sizeof(i));
		while (oring_buf_write(a->r, m, a->size) == 0) sched_yield();
	}
}
}

static void BM_RingSameThread(benchmark::State& state)
{
	size_t size = (size_t)state.range(0);
	oring_buf* r = oring_buf_new(8192, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
	uint8_t in[32] = { 1 }, out[32];
	for (auto _ : state) {
		oring_buf_write(r, in, size);
		oring_buf_read(r, out, size);
		oring_buf_next(r, size);
		benchmark::DoNotOptimize(out);
	}
	state.SetItemsProcessed(state.iterations());
	oring_buf_remove(r);
}
BENCHMARK(BM_RingSameThread)->Arg(16)->Arg(20);

static void BM_RingProducerConsumer(benchmark::State& state)
{
	size_t size = (size_t)state.range(0);
	oring_buf* r = oring_buf_new(8192, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
	producer_args a = { r, size };
	uint8_t out[32];
	for (auto _ : state) {
		othread th;
		memset(&th, 0, sizeof(th));
		othread_create(&th, produce, &a, 0);
		for (int got = 0; got < BATCH;) {
			if (oring_buf_read(r, out, size) != size) {
				sched_yield();
				continue;
			}
			oring_buf_next(r, size);
			got++;
		}
		othread_destroy(&th, OTIMEOUT_INFINITE);
		benchmark::DoNotOptimize(out);
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
	oring_buf_remove(r);
}
BENCHMARK(BM_RingProducerConsumer)->Arg(16)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	omem_global_init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}

// Ordering the JACK MIDI output queue at the start of a period: 2047 queued
// messages (a full queue) in send order that is not time order, as when several
// modules send into the same period. Runs on the process thread every period.
#include "base/midi_device.h"
#include <benchmark/benchmark.h>
#include <memory>

namespace {

void fill(device_midi_jack* jm, int pattern)
{
	jm->out_rp = 100;   // the queued range wraps the array end
	uint32_t seed = 12345;
	for (uint32_t k = 0; k < 2047; k++) {
		device_midi_jack_msg& m = jm->out_queue[(100 + k) & MIDI_QUEUE_MASK];
		m = {};
		switch (pattern) {
		case 0:   // already in order
			m.time = k;
			break;
		case 1:   // 16 modules each sending 128 messages in order, one after another
			m.time = (k % 128) * 16 + k / 128;
			break;
		default:   // shuffled
			seed = seed * 1103515245 + 12345;
			m.time = (seed >> 16) & 0x7FFF;
			break;
		}
	}
	jm->out_wp = (100 + 2047) & MIDI_QUEUE_MASK;
}

void BM_JackMidiSort(benchmark::State& state)
{
	auto jm = std::make_unique<device_midi_jack>();
	for (auto _ : state) {
		state.PauseTiming();
		fill(jm.get(), (int)state.range(0));
		state.ResumeTiming();
		device_midi_jack_sort(jm.get());
		benchmark::DoNotOptimize(jm->out_queue[100].time);
	}
	state.SetItemsProcessed(state.iterations() * 2047);
}

}  // namespace

BENCHMARK(BM_JackMidiSort)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_MAIN();

// Render throughput of the song engine through kalder_render_piece_of_sound, in
// device buffers of 1024 16-bit stereo frames at 44100 Hz: an empty project, 64
// overlapping patterns of 32 tracks playing a note on every track and line into
// sine voices, and both at 16000 BPM with speed 1 (a line every 7 frames: some
// 150 sub-pieces per buffer, and for the song 300000 note events). Frames per
// second are the items per second; the allocations and blocking mutex locks per
// buffer (counted inside the render only) must be 0 once the song runs.
#define BENCH_COUNTING
#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/transport.h"
#include "tests/support/net_harness.h"
#include <vector>

namespace {

const int FREQ = 44100;
const int BUFFER = 1024;
const int SINES = 4;

// 64 patterns of 64 lines and 32 tracks at line 0, each cell a note on one of
// the sine modules.
void build_song(kalder_engine* e)
{
	std::vector<int> sines;
	for (int i = 0; i < SINES; i++) {
		int m = tsynth_add_module(-1, harness_sine_handler, "Sine", 0, 0, 0, 0, e->bpm, e->speed, e->net);
		tsynth_make_link(0, m, e->net);
		sines.push_back(m);
	}
	for (int p = 0; p < 64; p++) {
		int slot = kalder_new_pattern(64, 32, 0, p * 32, (uint32_t)p + 1, e);
		for (int line = 0; line < 64; line++) {
			for (int t = 0; t < 32; t++) {
				kalder_pattern_event* c = kalder_get_pattern_cell(slot, t, line, e);
				if (!c) continue;
				c->note = (uint8_t)(37 + (line + t + p) % 48);
				c->velocity = 33;
				c->module = (uint16_t)(sines[(size_t)(t % SINES)] + 1);
			}
		}
	}
	kalder_sort_patterns(e);
}

// `warm` buffers first, so that the network's event queue reaches its size for
// every line of the song.
void run(benchmark::State& state, bool song, int bpm, int speed, int warm)
{
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO |
			KALDER_ENGINE_FLAG_SELF_RENDER,
		FREQ, nullptr, nullptr, nullptr, nullptr, &e);
	if (song) build_song(&e);
	e.bpm = (uint16_t)bpm;
	e.speed = (uint8_t)speed;
	kalder_play(0, 1, -1, &e);

	std::vector<int16_t> out(2 * BUFFER);
	uint32_t time = 0;
	bool count = false;
	auto buffer = [&] {
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_INT16;
		req.out_buf = out.data();
		req.out_channels = 2;
		req.frames = BUFFER;
		req.out_time = time;
		bench_count(count);
		kalder_render_piece_of_sound(&req, &e);
		bench_count(false);
		time += BUFFER * 50000 / FREQ;
		benchmark::DoNotOptimize(out.data());
	};
	for (int i = 0; i < warm; i++) buffer();
	bench_count_reset();
	count = true;
	for (auto _ : state) buffer();
	count = false;
#if BENCH_COUNTS
	double n = (double)state.iterations();
	state.counters["allocs_per_buffer"] = (double)bench_allocs() / n;
	state.counters["locks_per_buffer"] = (double)bench_locks() / n;
	state.counters["writes_per_buffer"] = (double)bench_writes() / n;
#endif
	state.SetItemsProcessed(state.iterations() * BUFFER);
	state.counters["line"] = e.line;
	kalder_stop(&e);
	kalder_engine_close(&e);
}

void BM_EngineEmpty(benchmark::State& state)
{
	run(state, false, 125, 6, 10);
}
BENCHMARK(BM_EngineEmpty);

void BM_Engine64x32(benchmark::State& state)
{
	run(state, true, 125, 6, 400);   // 64 lines of 5292 frames
}
BENCHMARK(BM_Engine64x32);

void BM_EngineEmptyBpm16000Speed1(benchmark::State& state)
{
	run(state, false, 16000, 1, 10);
}
BENCHMARK(BM_EngineEmptyBpm16000Speed1);

void BM_Engine64x32Bpm16000Speed1(benchmark::State& state)
{
	run(state, true, 16000, 1, 4);   // every buffer runs the song twice
}
BENCHMARK(BM_Engine64x32Bpm16000Speed1);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

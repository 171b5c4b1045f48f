// Speed of the command-line render (`kalder FILE -o exporttest`): the whole
// export of a heavy song, worker thread and all, reported as its real-time
// factor (seconds of song rendered per second). The song: 8 Analog generators
// and 8 Generators into the Output, two overlapping 128-line patterns of 16
// tracks with a chord note on every track every second line (about 15 s at 125
// BPM, speed 6).
//
// "exporttest" itself polls the worker every 500 ms, which would round the time
// up; the benchmark exports the same render to /dev/null, which discards the
// data and polls without a pause.
#include "bench/bench_common.h"
#include "tests/support/engine_host.h"
#include "engine/engine.h"
#include "engine/export.h"
#include "engine/patterns.h"
#include <chrono>
#include <vector>

namespace {

const int FREQ = 44100;
const int ANALOG_TYPE = 1;      // "Analog generator" in the module type table
const int GENERATOR_TYPE = 5;   // "Generator"

void build_song(kalder_engine* e)
{
	std::vector<int> mods;
	for (int i = 0; i < 16; i++) {
		int type = i < 8 ? ANALOG_TYPE : GENERATOR_TYPE;
		int m = tsynth_add_module(-1, kalder_module_types[type], i < 8 ? "Analog" : "Generator", 0, 0, 0, 0, e->bpm,
			e->speed, e->net);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e->net);
		tsynth_make_link(0, m, e->net);
		mods.push_back(m);
	}
	for (int p = 0; p < 2; p++) {
		int slot = kalder_new_pattern(128, 16, 0, p * 32, (uint32_t)p + 1, e);
		for (int line = 0; line < 128; line += 2) {
			for (int t = 0; t < 16; t++) {
				kalder_pattern_event* c = kalder_get_pattern_cell(slot, t, line, e);
				if (!c) continue;
				c->note = (uint8_t)(37 + (line / 2 + t * 7 + p * 3) % 36);
				c->velocity = 65;
				c->module = (uint16_t)(mods[(size_t)((t + p * 8) % 16)] + 1);
			}
		}
	}
	kalder_sort_patterns(e);
	e->net->global_volume = 32;
}

void run(benchmark::State& state, int format)
{
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO |
			KALDER_ENGINE_FLAG_NO_VISUAL,
		FREQ, nullptr, nullptr, export_host, nullptr, &e);
	build_song(&e);
	int frames = kalder_get_proj_frames(&e);
	double song_seconds = (double)frames / FREQ;
	double total = 0;
	for (auto _ : state) {
		auto t0 = std::chrono::steady_clock::now();
		int r = kalder_export_to_wav("/dev/null", format, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &e);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (r != 0) state.SkipWithError("export failed");
		state.SetIterationTime(s);
		total += s;
	}
	state.counters["song_seconds"] = song_seconds;
	state.counters["realtime_factor"] = total > 0 ? song_seconds * (double)state.iterations() / total : 0;
	state.SetItemsProcessed(state.iterations() * (int64_t)frames);
	kalder_engine_close(&e);
}

void BM_CommandLineRender16(benchmark::State& state)
{
	run(state, KALDER_EXPORT_INT16);
}
BENCHMARK(BM_CommandLineRender16)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CommandLineRender32(benchmark::State& state)
{
	run(state, KALDER_EXPORT_FLOAT);
}
BENCHMARK(BM_CommandLineRender32)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

// Speed of a tracker song from file to sound: milky.xm of the shared corpus
// imported through the project loader (reader, XI files, Samplers, patterns)
// and then rendered whole as the command line does, to /dev/null. Reported as
// the import time and the real-time factor of the render (seconds of song per
// second), and of both together.
#include "bench/bench_common.h"
#include "tests/support/engine_host.h"
#include "engine/engine.h"
#include "engine/export.h"
#include "engine/project.h"
#include <chrono>
#include <string>

namespace {

const int FREQ = 44100;

void BM_XmImportAndRender(benchmark::State& state)
{
	if (!bench_corpus_ready(state, { "xm/milky.xm" }, "BM_XmImportAndRender")) return;
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO |
			KALDER_ENGINE_FLAG_NO_VISUAL,
		FREQ, nullptr, nullptr, export_host, nullptr, &e);
	const std::string path = corpus_path("xm/milky.xm");
	double import_s = 0, render_s = 0, song_seconds = 0;
	for (auto _ : state) {
		auto t0 = std::chrono::steady_clock::now();
		int r = kalder_load_proj(path.c_str(), KALDER_LOAD_SORT, &e);
		auto t1 = std::chrono::steady_clock::now();
		if (r != 0) {
			state.SkipWithError("milky.xm did not load");
			break;
		}
		song_seconds = (double)kalder_get_proj_frames(&e) / FREQ;
		auto t2 = std::chrono::steady_clock::now();
		r = kalder_export_to_wav("/dev/null", KALDER_EXPORT_INT16, KALDER_EXPORT_MIX, 0, nullptr, nullptr, &e);
		auto t3 = std::chrono::steady_clock::now();
		if (r != 0) state.SkipWithError("render failed");
		double a = std::chrono::duration<double>(t1 - t0).count();
		double b = std::chrono::duration<double>(t3 - t2).count();
		import_s += a;
		render_s += b;
		state.SetIterationTime(a + b);
	}
	double n = (double)state.iterations();
	state.counters["song_seconds"] = song_seconds;
	state.counters["import_ms"] = n > 0 ? 1000 * import_s / n : 0;
	state.counters["realtime_factor"] = render_s > 0 ? song_seconds * n / render_s : 0;
	state.counters["realtime_factor_with_import"] = render_s + import_s > 0 ? song_seconds * n / (render_s + import_s) : 0;
	kalder_engine_close(&e);
}
BENCHMARK(BM_XmImportAndRender)->UseManualTime()->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

// The pattern effects that rewrite a whole track on the audio thread, at their
// worst: 0x39 (rotate by YY) and 0x3A (align to a period of YY lines) on a
// track of the longest pattern, 1,048,576 lines. One effect is one item; the
// time per item is what one cell costs the render in the worst case.
#include "bench/bench_common.h"
#include "base/ombrel.h"
#include "engine/engine.h"
#include "engine/patterns.h"

namespace {

void rotate(benchmark::State& state, int shift, int period)
{
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO, 44100,
		nullptr, nullptr, nullptr, nullptr, &e);
	int slot = kalder_new_pattern(KALDER_MAX_LINES, 2, 0, 0, 1, &e);
	kalder_pattern* p = kalder_get_pattern(slot, &e);
	for (int l = 0; l < p->lines; l++) p->data[(size_t)l * p->data_xsize + 1].note = (uint8_t)(1 + l % 127);
	for (auto _ : state) {
		int r = kalder_rotate_pattern_track(slot, 1, 0, 0, shift, period, &e);
		benchmark::DoNotOptimize(r);
	}
	state.SetItemsProcessed(state.iterations());
	kalder_engine_close(&e);
}

// The largest shift an effect can name: 255 lines (16 passes of 16 lines before).
void BM_RotateLongestTrack(benchmark::State& state)
{
	rotate(state, 255, 0);
}
BENCHMARK(BM_RotateLongestTrack)->Unit(benchmark::kMillisecond);

// Alignment to a period of 255 lines: 1,048,576 mod 255 leaves 16, a shift of 239.
void BM_AlignLongestTrackToAPeriod(benchmark::State& state)
{
	rotate(state, 255 - KALDER_MAX_LINES % 255, 255);
}
BENCHMARK(BM_AlignLongestTrackToAPeriod)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

// Software text: draw_string into the composition buffer at 1:1 and at font
// zoom 368 (the default at 110 PPI, scaled nearest-neighbour), in the
// monospace and the big font. Time per glyph is shown as "s_per_glyph".
#include "bench/bench_common.h"
#include "bench/soft_screen.h"
#include "wm/draw.h"
#include "wm/text.h"

#include <cstring>

namespace {

// 64 glyphs of a line of text, drawn down the screen row by row.
void BM_SoftDrawString(benchmark::State& state)
{
	soft_screen s((int)state.range(0));
	if (!s.ok) {
		state.SkipWithError("no software screen");
		return;
	}
	s.win->font = (uint8_t)state.range(1);
	const char* text = "The quick brown fox jumps over the lazy dog, 0123456789 times!!";
	const int glyphs = (int)strlen(text);
	int y = 0;
	for (auto _ : state) {
		draw_string(text, 4, y, s.wm.get());
		y = (y + 17) % 700;
		benchmark::DoNotOptimize(s.wm->screen_buffer[y * 1024 + 8]);
	}
	state.SetItemsProcessed(state.iterations() * glyphs);
	state.counters["s_per_glyph"] =
		benchmark::Counter(glyphs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SoftDrawString)
	->ArgNames({ "zoom", "font" })
	->Args({ 256, 0 })
	->Args({ 256, 1 })
	->Args({ 368, 0 })
	->Args({ 368, 1 });

} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

// Software drawing into the composition buffer: a filled rectangle blended at
// opacity 128 (time per pixel, shown as "s_per_pixel"), and Gouraud-shaded
// triangles with per-vertex colour and alpha (triangles per second).
#include "bench/bench_common.h"
#include "bench/soft_screen.h"
#include "wm/draw.h"

namespace {

void BM_SoftFrectOpacity128(benchmark::State& state)
{
	soft_screen s;
	if (!s.ok) {
		state.SkipWithError("no software screen");
		return;
	}
	const int side = (int)state.range(0);
	s.wm->cur_transparency = 128;
	uint32_t color = 0x406080;
	for (auto _ : state) {
		draw_frect(10, 10, side, side, color, s.wm.get());
		color ^= 0x010101;
		benchmark::DoNotOptimize(s.wm->screen_buffer[10 * 1024 + 10]);
	}
	const double pixels = (double)side * side;
	state.SetItemsProcessed(state.iterations() * (int64_t)pixels);
	state.counters["s_per_pixel"] =
		benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SoftFrectOpacity128)->Arg(64)->Arg(512);

// Triangles of about `side` x `side` / 2 pixels, colour and alpha varying per
// vertex, spread over the screen.
void BM_SoftTriangles(benchmark::State& state)
{
	soft_screen s;
	if (!s.ok) {
		state.SkipWithError("no software screen");
		return;
	}
	const int side = (int)state.range(0);
	polygon_vertex v[3];
	polygon tri = { 3, v };
	int n = 0;
	for (auto _ : state) {
		int x = (n * 37) % (1024 - side), y = (n * 53) % (768 - side);
		v[0] = { (int16_t)x, (int16_t)y, 0x0000FF, 255 };
		v[1] = { (int16_t)(x + side), (int16_t)(y + side / 3), 0x00FF00, 200 };
		v[2] = { (int16_t)(x + side / 4), (int16_t)(y + side), 0xFF0000, 90 };
		draw_polygon(&tri, s.wm.get());
		n++;
	}
	benchmark::DoNotOptimize(s.wm->screen_buffer[0]);
	state.SetItemsProcessed(state.iterations());
	state.SetLabel("items = triangles");
}
BENCHMARK(BM_SoftTriangles)->Arg(16)->Arg(64);

} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

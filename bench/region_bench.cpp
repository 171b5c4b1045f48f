// Visible regions: recalculation of whole window trees (three levels of
// overlapping siblings), and union and subtraction of two regions of 1000
// rectangles each.
#include "bench/bench_common.h"
#include "wm/region.h"
#include "wm/wm.h"

#include <memory>
#include <random>

namespace {

// Two grids of 40 x 25 separate 8 x 8 squares, the second shifted by half a
// square: every band of one overlaps two bands of the other.
region* grid(int32_t shift)
{
	region* r = GdAllocRegion();
	region* one = GdAllocRegion();
	for (int32_t row = 0; row < 25; row++)
		for (int32_t col = 0; col < 40; col++) {
			int32_t x = col * 10 + shift, y = row * 10 + shift;
			region_set_rect(one, x, y, x + 8, y + 8);
			region_union(r, r, one);
		}
	region_free(one);
	return r;
}

void BM_RegionUnion(benchmark::State& state)
{
	region* a = grid(0);
	region* b = grid(4);
	region* d = GdAllocRegion();
	for (auto _ : state) {
		region_union(d, a, b);
		benchmark::DoNotOptimize(d->count);
	}
	state.counters["rects_in"] = a->count;
	state.counters["rects_out"] = d->count;
	region_free(a);
	region_free(b);
	region_free(d);
}
BENCHMARK(BM_RegionUnion);

void BM_RegionSubtract(benchmark::State& state)
{
	region* a = grid(0);
	region* b = grid(4);
	region* d = GdAllocRegion();
	for (auto _ : state) {
		region_subtract(d, a, b);
		benchmark::DoNotOptimize(d->count);
	}
	state.counters["rects_out"] = d->count;
	region_free(a);
	region_free(b);
	region_free(d);
}
BENCHMARK(BM_RegionSubtract);

// A tree of `n` windows under the root: a tenth on the first level, the rest
// spread below them over two more levels, siblings overlapping.
void BM_RecalcRegions(benchmark::State& state)
{
	const int n = (int)state.range(0);
	std::unique_ptr<window_manager> wm(new window_manager());
	if (wm_init("bench", 800, 600, WM_FLAG_NOWINDOW, wm.get())) {
		state.SkipWithError("wm_init failed");
		return;
	}
	wm->screen_xsize = 1280;
	wm->screen_ysize = 800;
	window* root = new_window("root", 0, 0, 1280, 800, 0, nullptr, nullptr, wm.get());
	std::mt19937 rng(7);
	std::vector<window*> level1, level2;
	for (int i = 0; i < n; i++) {
		window* parent = root;
		int xs = 400, ys = 300;
		if (i >= n / 10 && !level1.empty()) {
			bool deep = i >= n / 3 && !level2.empty();
			parent = deep ? level2[rng() % level2.size()] : level1[rng() % level1.size()];
			xs = deep ? 40 : 150;
			ys = deep ? 30 : 100;
		}
		int x = (int)(rng() % (unsigned)(parent->xsize > xs ? parent->xsize - xs / 2 : 1));
		int y = (int)(rng() % (unsigned)(parent->ysize > ys ? parent->ysize - ys / 2 : 1));
		window* w = new_window("w", x, y, xs, ys, 0, parent, nullptr, wm.get());
		if (parent == root) level1.push_back(w);
		else if (parent->parent == root) level2.push_back(w);
	}
	show_window(root, wm.get());
	for (auto _ : state) recalc_regions(wm.get());
	state.SetItemsProcessed(state.iterations() * n);
	remove_window(root, wm.get());
	wm_deinit(wm.get());
}
BENCHMARK(BM_RecalcRegions)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

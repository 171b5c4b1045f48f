// Drawing a list widget on the window-less device: a 300 x 400 list scrolled
// to its middle, with 100 and with 10 000 items. Only the visible rows should
// cost, so both sizes should take about the same time per draw.
#include "bench/bench_common.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <memory>
#include <string>

namespace {
void BM_ListDraw(benchmark::State& state)
{
	std::unique_ptr<window_manager> wm(new window_manager());
	if (wm_init("bench", 800, 600, WM_FLAG_NOWINDOW, wm.get())) {
		state.SkipWithError("no window-less device");
		return;
	}
	window* root = new_window("desktop", 0, 0, 1, 1, 0, nullptr, desktop_handler, wm.get());
	window* list = root ? new_window("list", 10, 10, 300, 400, 0x303030, root, list_handler, wm.get()) : nullptr;
	olist* items = list_get_items(list);
	if (!items) {
		state.SkipWithError("no list");
		if (root) remove_window(root, wm.get());
		wm_deinit(wm.get());
		return;
	}
	show_window(root, wm.get());
	recalc_regions(wm.get());
	int count = (int)state.range(0);
	for (int i = 0; i < count; i++) olist_add_item(("folder/item " + std::to_string(i) + ".ext\t12 kB").c_str(), 0, items);
	list_set_flags(list, LIST_FLAG_DIM_DIR | LIST_FLAG_DIM_EXT);
	draw_window_now(list, wm.get());
	list_select_item(list, count / 2, 1);
	for (auto _ : state) {
		draw_window_now(list, wm.get());
		benchmark::DoNotOptimize(wm->screen_buffer);
	}
	state.SetItemsProcessed(state.iterations());
	remove_window(root, wm.get());
	wm_deinit(wm.get());
}
BENCHMARK(BM_ListDraw)->ArgName("items")->Arg(100)->Arg(10000);
} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

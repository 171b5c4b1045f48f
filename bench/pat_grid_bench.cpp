// The pattern grid's drawing: one EVT_DRAW of the largest pattern (32 tracks of
// 1,048,576 lines) with the cursor on its last line, so the held-note scan runs
// over every line above the visible rows. On the window-less device, 800 x 600.
#include "bench/bench_common.h"
#include "bench/main_window_bench.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/placement.h"

namespace {

void BM_PatGridDrawLastLine(benchmark::State& state)
{
	bench_main_window b;
	if (!bench_main_window_open(&b, false)) {
		state.SkipWithError("no window manager");
		return;
	}
	kalder_window_data* d = b.d;
	int pat = d ? kalder_new_pattern(KALDER_MAX_LINES, KALDER_MAX_TRACKS, 0, 0, 0, d->engine) : -1;
	if (pat < 0 || !d->pat_grid) {
		state.SkipWithError("no main window or pattern");
	} else {
		window_manager* wm = b.wm.get();
		set_window_controller(d->pat_editor, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		show_window(b.main, wm);
		recalc_regions(wm);
		kalder_pattern* p = kalder_get_pattern(pat, d->engine);
		// Notes and modules spread over the pattern, as a song would have them.
		for (int64_t l = 0; l < p->lines; l += 3)
			for (int t = 0; t < p->channels; t++) {
				kalder_pattern_event* c = &p->data[l * p->data_xsize + t];
				c->note = (uint8_t)(1 + (l + t) % 120);
				c->module = 1;
				c->ctl_effect = 0x0104;
				c->value = (uint16_t)l;
			}
		set_cursor_position2(b.main, pat, 0, 0, KALDER_MAX_LINES - 1);
		window* grid = ((pat_grid_data*)d->pat_grid)->win;
		call_window_handler(grid, EVT_DRAW);   // the first drawing sets the scroll bars
		for (auto _ : state) benchmark::DoNotOptimize(call_window_handler(grid, EVT_DRAW));
		state.SetItemsProcessed(state.iterations());
	}
	bench_main_window_close(&b);
}
BENCHMARK(BM_PatGridDrawLastLine)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

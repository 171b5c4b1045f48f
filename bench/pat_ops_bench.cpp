// Block operations over a whole pattern of 32 tracks x 65,536 lines: cut (with
// the clipboard write), paste (with the clipboard read) and duplicate of the
// first quarter, each done and undone through the journal. Window-less device.
// The framework prints "Max memory used" at exit.
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_menu.h"
#include "base/undo.h"
#include "base/ofs.h"
#include "bench/bench_common.h"
#include "bench/main_window_bench.h"
#include "engine/engine.h"
#include "engine/patterns.h"

namespace {

#define BENCH_TRACKS 32
#define BENCH_LINES 65536

void run(benchmark::State& state, int code)
{
	bench_main_window b;
	if (!bench_main_window_open(&b, false)) {
		state.SkipWithError("no window manager");
		return;
	}
	window* main = b.main;
	kalder_engine* e = b.d ? b.d->engine : nullptr;
	int pat = e ? kalder_new_pattern(BENCH_LINES, BENCH_TRACKS, 0, 0, 0, e) : -1;
	pat_grid_data* g = b.d ? (pat_grid_data*)b.d->pat_grid : nullptr;
	if (pat < 0 || !g) {
		state.SkipWithError("no main window or pattern");
	} else {
		kalder_pattern* p = kalder_get_pattern(pat, e);
		for (int64_t l = 0; l < p->lines; l++)
			for (int t = 0; t < p->channels; t++) {
				kalder_pattern_event* c = &p->data[l * p->data_xsize + t];
				c->note = (uint8_t)(1 + (l + t) % 120);
				c->module = 1;
				c->value = (uint16_t)l;
			}
		set_cursor_position2(main, pat, 0, 0, 0);
		auto select_all = [&](int lines) {
			g->sel_track1 = 0;
			g->sel_line1 = 0;
			g->sel_track2 = BENCH_TRACKS - 1;
			g->sel_line2 = lines;
		};
		select_all(BENCH_LINES);
		operation_with_selection(main, 4, 0, 0); // the clipboard for paste
		for (auto _ : state) {
			select_all(code == 10 ? BENCH_LINES / 4 : BENCH_LINES);
			operation_with_selection(main, code, 0, 0);
			state.PauseTiming();
			execute_undo(&e->undo);
			state.ResumeTiming();
		}
		state.SetItemsProcessed(state.iterations() * BENCH_TRACKS * BENCH_LINES);
	}
	bench_main_window_close(&b);
	// Megabytes of cells in the user's clipboard are no benchmark's business.
	ofs_remove_file(PAT_CLIPBOARD_FILE);
}

void BM_PatCut(benchmark::State& state)
{
	run(state, 3);
}
void BM_PatPaste(benchmark::State& state)
{
	run(state, 6);
}
void BM_PatDuplicate(benchmark::State& state)
{
	run(state, 10);
}
BENCHMARK(BM_PatCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatPaste)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatDuplicate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

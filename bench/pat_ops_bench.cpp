// Block operations over a whole pattern of 32 tracks x 65,536 lines: cut (with
// the clipboard write), paste (with the clipboard read) and duplicate of the
// first quarter, each done and undone through the journal. Window-less device.
// The framework prints "Max memory used" at exit.
#include "app/main_window.h"
#include "app/pat_editor.h"
#include "app/pat_grid.h"
#include "app/pat_menu.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/undo.h"
#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <memory>

namespace {

#define BENCH_TRACKS 32
#define BENCH_LINES 65536

void run(benchmark::State& state, int code)
{
	oprofile_set_str_value("nowin", "1", nullptr);
	std::unique_ptr<window_manager> wm(new window_manager());
	if (wm_init("bench", 800, 600, 0, wm.get())) {
		state.SkipWithError("no window manager");
		return;
	}
	wm->screen_xsize = 800;
	wm->screen_ysize = 600;
	wm->scrollbar_size = 20;
	ombrel_sound* ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "bench");
	ombrel_sound_init(ss, wm.get(), 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE);
	wm->sound = ss;
	window* desktop = new_window("desktop", 0, 0, 1, 1, 0, nullptr, desktop_handler, wm.get());
	show_window(desktop, wm.get());
	window* main = new_window("Kalder", 0, 0, 800, 600, 0, desktop, kalder_handler, wm.get());
	kalder_window_data* d = main ? check_kalder_win(main, "bench") : nullptr;
	kalder_engine* e = d ? d->engine : nullptr;
	int pat = e ? kalder_new_pattern(BENCH_LINES, BENCH_TRACKS, 0, 0, 0, e) : -1;
	pat_grid_data* g = d ? (pat_grid_data*)d->pat_grid : nullptr;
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
	if (main) remove_window(main, wm.get());
	remove_window(desktop, wm.get());
	wm_deinit(wm.get());
	ombrel_sound_deinit(ss);
	omem_free(ss);
	oprofile_remove_key("nowin", nullptr);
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

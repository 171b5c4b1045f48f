// The pattern grid's drawing: one EVT_DRAW of the largest pattern (32 tracks of
// 1,048,576 lines) with the cursor on its last line, so the held-note scan runs
// over every line above the visible rows. On the window-less device, 800 x 600.
#include "bench/bench_common.h"
#include "app/main_window.h"
#include "app/pat_editor.h"
#include "app/pat_grid.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <memory>

namespace {

void BM_PatGridDrawLastLine(benchmark::State& state)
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
	int pat = d && d->engine ? kalder_new_pattern(KALDER_MAX_LINES, KALDER_MAX_TRACKS, 0, 0, 0, d->engine) : -1;
	if (pat < 0 || !d->pat_grid) {
		state.SkipWithError("no main window or pattern");
	} else {
		set_window_controller(d->pat_editor, CONTROLLER_Y2, wm.get(), LAYOUT_PERCENT, 100);
		show_window(main, wm.get());
		recalc_regions(wm.get());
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
		set_cursor_position2(main, pat, 0, 0, KALDER_MAX_LINES - 1);
		window* grid = ((pat_grid_data*)d->pat_grid)->win;
		call_window_handler(grid, EVT_DRAW);   // the first drawing sets the scroll bars
		for (auto _ : state) benchmark::DoNotOptimize(call_window_handler(grid, EVT_DRAW));
		state.SetItemsProcessed(state.iterations());
	}
	if (main) remove_window(main, wm.get());
	remove_window(desktop, wm.get());
	wm_deinit(wm.get());
	ombrel_sound_deinit(ss);
	omem_free(ss);
	oprofile_remove_key("nowin", nullptr);
}
BENCHMARK(BM_PatGridDrawLastLine)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

// The application's main window over an offline sound stream on the
// window-less device, for benchmarks of the editors. The framework must be
// started (bench_main does it).
#pragma once
#include "app/shell/main_window.h"
#include "base/omem.h"
#include "base/sound.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <memory>

struct bench_main_window
{
	std::unique_ptr<window_manager> wm;
	ombrel_sound* ss = nullptr;
	window* desktop = nullptr;
	window* main = nullptr;
	kalder_window_data* d = nullptr;   // null when the main window failed
};

// 800 x 600. `show`: the main window is shown and laid out (else only made,
// so a benchmark can change its layout first). false without a window manager.
inline bool bench_main_window_open(bench_main_window* b, bool show)
{
	b->wm.reset(new window_manager());
	if (wm_init("bench", 800, 600, WM_FLAG_NOWINDOW, b->wm.get())) {
		b->wm.reset();
		return false;
	}
	window_manager* wm = b->wm.get();
	wm->screen_xsize = 800;
	wm->screen_ysize = 600;
	wm->scrollbar_size = 20;
	b->ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "bench");
	ombrel_sound_init(b->ss, wm, 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE);
	wm->sound = b->ss;
	b->desktop = new_window("desktop", 0, 0, 1, 1, 0, nullptr, desktop_handler, wm);
	show_window(b->desktop, wm);
	b->main = new_window("Kalder", 0, 0, 800, 600, 0, b->desktop, kalder_handler, wm);
	if (b->main && show) {
		show_window(b->main, wm);
		recalc_regions(wm);
	}
	b->d = b->main ? check_kalder_win(b->main, "bench") : nullptr;
	if (b->d && !b->d->engine) b->d = nullptr;
	return true;
}

inline void bench_main_window_close(bench_main_window* b)
{
	if (!b->wm) return;
	window_manager* wm = b->wm.get();
	if (b->main) remove_window(b->main, wm);
	remove_window(b->desktop, wm);
	wm_deinit(wm);
	ombrel_sound_deinit(b->ss);
	omem_free(b->ss);
	b->wm.reset();
}

// One frame of the network view on the window-less device (1280 x 800, S 20):
// 200 modules with line scopes and stereo peak meters, a 4096-point spectrum
// with its waterfall, then the same frame with the meters off, and the layout
// pass alone.
#include "bench/bench_common.h"
#include "app/icons.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "app/network/sound_net_draw.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "tests/support/net_harness.h"
#include "wm/image.h"
#include "wm/region.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <atomic>
#include <cmath>
#include <memory>

namespace {

constexpr int SCREEN_X = 1280, SCREEN_Y = 800, MODULES = 200;

// Returns 0 for every event, so the view window itself reacts to nothing while the benchmarks draw
// into it.
int quiet_handler(wm_event*, window_manager*)
{
	return 0;
}

// Line scope, stereo level meter with peaks (dB), 20 ms buffer.
constexpr int32_t BUSY_WORD = 2 | 1 << 6 | 1 << 7 | 2 << 8 | 20 << 16;

// Owns the whole scene for one benchmark; `ok` turns true only on the last line of the
// constructor, so any early return leaves it false and the benchmarks skip instead of drawing a
// half-built scene.
struct net_view_scene
{
	std::unique_ptr<window_manager> wm { new window_manager() };
	window* win = nullptr;
	kalder_window_data main = {};
	kalder_engine* e = nullptr;
	tsynth_net* net = nullptr;
	sound_net_data d = {};
	bool ok = false;

	net_view_scene()
	{
		oprofile_set_str_value("nowin", "1", nullptr);
		oprofile_set_str_value("fft", "4096", nullptr);
		// A nonzero result from wm_init ends construction with `ok` still false.
		if (wm_init("bench", SCREEN_X, SCREEN_Y, 0, wm.get())) return;
		wm->screen_xsize = SCREEN_X;
		wm->screen_ysize = SCREEN_Y;
		wm->scrollbar_size = 20;
		window* desktop = new_window("desktop", 0, 0, 1, 1, 0, nullptr, desktop_handler, wm.get());
		show_window(desktop, wm.get());
		win = new_window("sound net (int)", 0, 0, SCREEN_X, SCREEN_Y, 0, desktop, quiet_handler, wm.get());
		if (!win) return;
		show_window(win, wm.get());
		recalc_regions(wm.get());
		net = harness_net_new(44100);
		e = (kalder_engine*)omem_znew(sizeof(kalder_engine), "bench");
		if (!net || !e) return;
		e->net = net;
		e->mod_zoom = e->mod_scale = 256;
		e->sel_module = -1;
		// Module i sits in column i % 20 and row i / 20, 45 and 90 pixels apart: i = 27 lands at x
		// = 64 + 7 * 45 = 379, y = 64 + 1 * 90 = 154.
		for (int i = 0; i < MODULES; i++) {
			int m = tsynth_add_module(-1, harness_silent_handler, "Generator", 0, 64 + (i % 20) * 45,
				64 + (i / 20) * 90, 0, 125, 6, net);
			if (m < 0) return;
			net->mods[m].visualizer_pars = BUSY_WORD;
			// The byte cast wraps, so colours cycle: i = 7 gives 259, stored as 3.
			net->mods[m].color[0] = (uint8_t)(i * 37);
			for (int ch = 0; ch < 2; ch++)
				for (int k = 0; k < TSYNTH_SCOPE_SIZE; k++)
					net->mods[m].scope[ch][k] = 0.8f * (float)std::sin((k + ch * 7) * 0.05 * (1 + i % 5));
			// Each module after the first links to the one before it, so 200 modules give a chain
			// of 199 links.
			if (i) tsynth_make_link(m, m - 1, net);
		}
		// Module 1 is selected only after every module exists.
		e->sel_module = 1;
		main.engine = e;
		main.new_module_x = main.new_module_y = KALDER_NEW_MODULE_UNSET;
		main.light_spots[0] = light_spot_make(1, wm.get());
		main.light_spots[1] = light_spot_make(2, wm.get());
		int32_t cell = 0;
		// icons_make_atlas writes its cell size through the pointer, and that size is used for
		// both icon dimensions.
		main.icons = icons_make_atlas(wm.get(), &cell);
		main.icon_xsize = main.icon_ysize = cell;
		d.win = win;
		d.main = &main;
		d.show_levels = d.show_scopes = 1;
		d.handle_x = 4096;
		d.handle_y = 1500;
		d.fft_win_gain = 1.0f;
		d.highlight_module = -1;
		d.xsize_divider = 12;
		d.max_xsize = 100;
		d.min_xsize = 20;
		d.ysize_mul = 80;
		ok = true;
	}
	~net_view_scene()
	{
		sound_net_free_buffers(&d);
		for (image* img : main.light_spots) remove_image(img);
		remove_image(main.icons);
		omem_free(e);
		if (net) tsynth_close(net);
		if (wm->root) remove_window(wm->root, wm.get());
		wm_deinit(wm.get());
		oprofile_remove_key("fft", nullptr);
	}
	// A fresh analysis block, as the render hands one over every few frames.
	void feed_fft()
	{
		for (int i = 0; i < net->fft_size; i++) net->fft_buf[i] = 0.5f * (float)std::sin(i * 0.07);
		// The release store orders the sample writes above before the flag, for a reader that
		// loads the flag with acquire.
		std::atomic_ref<uint8_t>(net->fft_ready).store(1, std::memory_order_release);
	}
};

void BM_SoundNetFrameBusy(benchmark::State& state)
{
	net_view_scene s;
	if (!s.ok) {
		state.SkipWithError("no scene");
		return;
	}
	for (auto _ : state) {
		// Feeding a new block before each frame gives every iteration fresh spectrum and waterfall
		// work.
		s.feed_fft();
		benchmark::DoNotOptimize(sound_net_redraw(&s.d, 1, nullptr));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoundNetFrameBusy)->Unit(benchmark::kMillisecond);

void BM_SoundNetFrameMetersOff(benchmark::State& state)
{
	net_view_scene s;
	if (!s.ok) {
		state.SkipWithError("no scene");
		return;
	}
	// With levels and scopes off and no feed_fft call, this loop draws the frame without any meter
	// or new-block work.
	s.d.show_levels = s.d.show_scopes = 0;
	s.d.handle_y = 0;
	for (auto _ : state) benchmark::DoNotOptimize(sound_net_redraw(&s.d, 1, nullptr));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoundNetFrameMetersOff)->Unit(benchmark::kMillisecond);

void BM_SoundNetLayoutPass(benchmark::State& state)
{
	net_view_scene s;
	if (!s.ok) {
		state.SkipWithError("no scene");
		return;
	}
	// The same redraw with 0 as its second argument.
	for (auto _ : state) benchmark::DoNotOptimize(sound_net_redraw(&s.d, 0, nullptr));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoundNetLayoutPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}

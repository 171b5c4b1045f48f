// Software text: draw_string into the composition buffer at 1:1 and at font
// zoom 368 (the default at 110 PPI, scaled nearest-neighbour), in the
// monospace and the big font. Time per glyph is shown as "s_per_glyph".
#include "bench/bench_common.h"
#include "wm/draw.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/wm.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A window-less window manager with a software screen of 1024 x 768 and one
// window covering it, its drawing context open.
struct soft_screen
{
	std::unique_ptr<window_manager> wm { new window_manager() };
	std::vector<uint32_t> fb;
	window* win = nullptr;
	uint32_t* own_fb = nullptr;
	bool ok = false;

	explicit soft_screen(int font_zoom)
	{
		if (wm_init("bench", 800, 600, WM_FLAG_NOWINDOW, wm.get())) return;
		own_fb = wm->fb_pixels;
		wm->screen_xsize = 1024;
		wm->screen_ysize = 768;
		fb.assign(1024 * 768, 0);
		wm->fb_pixels = fb.data();
		wm->fb_xstride = 1;
		wm->fb_ystride = 1024;
		wm->font_zoom = font_zoom;
		create_font_images(wm.get());
		win = new_window("bench", 0, 0, 1024, 768, 0, nullptr, nullptr, wm.get());
		if (!win) return;
		region_free(win->reg);
		win->reg = region_alloc_rect(0, 0, 1024, 768);
		win->visible = 1;
		wbd_lock(win);
		ok = !wm->skip_drawing;
	}
	~soft_screen()
	{
		wbd_unlock(wm.get());
		if (win) remove_window(win, wm.get());
		wm->fb_pixels = own_fb;
		wm_deinit(wm.get());
	}
};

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

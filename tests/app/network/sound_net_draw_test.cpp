// Network view drawing on the window-less device (800 x 600, S 20, window
// colour black): meter, spectrum and highlight arithmetic, and the pixels of
// boxes, meters, the MIDI mark and links to hidden layers, drawn from records
// made by hand (the layout pass is tested with the view).
#include "wm/widget_fixture.h"
#include "app/icons.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "app/network/sound_net_draw.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/image.h"
#include "wm/text.h"
#include <atomic>
#include <cmath>
#include <vector>

namespace {

TEST(sound_net_meters, ValuesAndFallOff)
{
	struct row
	{
		float level;
		int db;
		int value;
	};
	const row rows[] = { { 0.5f, 0, 16384 }, { 1.0f, 0, 32768 }, { 2.0f, 0, 32768 }, { -0.5f, 0, 0 },
		{ 0.5f, 1, 30301 }, { 0.0001f, 1, 0 }, { 0.0f, 1, 0 }, { 2.0f, 1, 32768 }, { NAN, 1, 0 },
		{ INFINITY, 1, 0 }, { -INFINITY, 0, 0 }, { NAN, 0, 0 } };
	for (const row& r : rows) EXPECT_EQ(sound_net_meter_value(r.level, r.db), r.value) << r.level << " " << r.db;

	struct fall
	{
		uint32_t ticks;
		int shown;
	};
	for (const fall& f : { fall { 0, 32768 }, fall { 390, 32768 }, fall { 391, 32256 }, fall { 12500, 16384 },
			 fall { 25000, 0 } }) {
		int32_t held = 32768, shown = 32768;
		uint32_t stamp = 1000;
		sound_net_meter_fall(&held, &shown, &stamp, 0, 1000 + f.ticks);
		EXPECT_EQ(shown, f.shown) << f.ticks;
	}
	// A value above the fallen level is held anew.
	int32_t held = 32768, shown = 16384;
	uint32_t stamp = 0;
	sound_net_meter_fall(&held, &shown, &stamp, 20000, 12500);
	EXPECT_EQ(held, 20000);
	EXPECT_EQ(shown, 20000);
	EXPECT_EQ(stamp, 12500u);

	int32_t n = 0, span = 0;
	sound_net_scope_span(44100, 12, 100, 16384, &n, &span);
	EXPECT_EQ(n, (529 << 8) / 100);
	EXPECT_EQ(span, (100 * n) >> 8);
	sound_net_scope_span(192000, 255, 40, 16384, &n, &span);   // capped at the ring
	EXPECT_LE(span, 16384);
	EXPECT_LE((int64_t)39 * n >> 8, 16383);
	sound_net_scope_span(44100, 0, 100, 16384, &n, &span);
	EXPECT_EQ(n, 1);
	EXPECT_EQ(span, 100);

	EXPECT_EQ(sound_net_shift_to_net(250, 256, 1000), 256);
	EXPECT_EQ(sound_net_shift_to_net(-250, 512, 1000), -128);
}

TEST(sound_net_spectrum, SineOnABinAndWaterfall)
{
	const int n = 1024;
	std::vector<float> re(n), im(n);
	for (int i = 0; i < n; i++) re[i] = (float)std::sin(2 * M_PI * 64 * i / n);
	sound_net_spectrum_values(re.data(), im.data(), n, nullptr, 1.0f);
	EXPECT_NEAR(re[64], 2048, 1);
	for (int k = 0; k <= n / 2; k++)
		if (std::abs(k - 64) >= 3) {
			EXPECT_EQ(re[k], 0) << k;
		}

	for (int i = 0; i < n; i++) re[i] = i == 7 ? NAN : 0.25f;   // DC, one bad sample
	sound_net_spectrum_values(re.data(), im.data(), n, nullptr, 1.0f);
	for (int k = 0; k <= n / 2; k++) EXPECT_TRUE(re[k] >= 0 && re[k] <= 8192) << k;

	EXPECT_EQ(sound_net_waterfall_intensity(511), 0);
	EXPECT_EQ(sound_net_waterfall_intensity(1024), 64);
	EXPECT_EQ(sound_net_waterfall_intensity(2048), 255);
	EXPECT_EQ(sound_net_waterfall_intensity(8192), 255);
	for (auto [in, out] : { std::pair { 0, 0 }, { -5, 0 }, { 1, 1 }, { 3, 2 }, { 100, 64 }, { 256, 256 },
			 { 1 << 30, 4096 } })
		EXPECT_EQ(sound_net_waterfall_rows(in), out) << in;
}

int quiet_handler(wm_event*, window_manager*)
{
	return 0;
}

const uint32_t LAYER_COLORS[8] = { 0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF };

struct net_draw_test : widget_fixture
{
	window* win = nullptr;
	kalder_window_data main = {};
	kalder_engine* e = nullptr;
	tsynth_net* net = nullptr;
	sound_net_data d = {};

	void SetUp() override
	{
		widget_fixture::SetUp();
		wm.color0 = 0x808080;
		wm.color1 = 0x202020;
		wm.color2 = 0x606060;
		wm.color3 = 0xFFFFFF;
		win = add("sound net (int)", quiet_handler, 0, 0, SCREEN_X, SCREEN_Y, 0x000000);
		ASSERT_NE(win, nullptr);
		net = harness_net_new(44100);
		ASSERT_NE(net, nullptr);
		e = (kalder_engine*)omem_znew(sizeof(kalder_engine), "test");
		ASSERT_NE(e, nullptr);
		e->net = net;
		e->mod_zoom = 256;
		e->mod_scale = 256;
		e->sel_module = -1;
		main.engine = e;
		main.new_module_x = main.new_module_y = KALDER_NEW_MODULE_UNSET;
		main.light_spots[0] = light_spot_make(1, &wm);
		main.light_spots[1] = light_spot_make(2, &wm);
		int32_t cell = 0;
		main.icons = icons_make_atlas(&wm, &cell);
		main.icon_xsize = main.icon_ysize = cell;
		d.win = win;
		d.main = &main;
		d.show_levels = d.show_scopes = 1;
		d.handle_x = 4096;
		d.fft_win_gain = 1.0f;
		d.highlight_module = -1;
		d.msb_size = 20;
		memcpy(d.layer_colors, LAYER_COLORS, sizeof(LAYER_COLORS));
	}
	void TearDown() override
	{
		sound_net_free_buffers(&d);
		for (image* img : main.light_spots) remove_image(img);
		remove_image(main.icons);
		omem_free(e);
		if (net) tsynth_close(net);
		widget_fixture::TearDown();
	}
	int add_module(uint8_t r, uint8_t g, uint8_t b, int32_t word)
	{
		int m = tsynth_add_module(-1, harness_silent_handler, "Gen", 0, 0, 0, 0, 125, 6, net);
		EXPECT_GE(m, 0);
		if (m < 0) return 0;
		net->mods[m].color[0] = r;
		net->mods[m].color[1] = g;
		net->mods[m].color[2] = b;
		net->mods[m].visualizer_pars = word;
		return m;
	}
	// A record for a module, kept in module order as the layout pass keeps them.
	sound_net_mod_rec* rec(int m, int x, int y, int w, int h, uint8_t z = 0, bool hidden = false)
	{
		size_t n = (size_t)d.recs_num + 1;
		d.recs = (sound_net_mod_rec*)(d.recs ? omem_resize(d.recs, n * sizeof(sound_net_mod_rec))
											: omem_new(n * sizeof(sound_net_mod_rec), "test"));
		sound_net_mod_rec* r = &d.recs[d.recs_num++];
		*r = {};
		r->mod_num = (uint32_t)m;
		r->x = x;
		r->y = y;
		r->xsize = (uint16_t)w;
		r->ysize = (uint16_t)h;
		r->z = z;
		r->hidden = hidden;
		const tsynth_module* mod = &net->mods[m];
		r->color = mod->color[0] | mod->color[1] << 8 | (uint32_t)mod->color[2] << 16;
		r->flags = mod->flags;
		r->activity = mod->shown_state;
		return r;
	}
	void draw() { ASSERT_EQ(sound_net_draw(&d), 1); }
	void fill_scope(int m, int ch, float v)
	{
		ASSERT_NE(net->mods[m].scope[ch], nullptr);
		for (int i = 0; i < TSYNTH_SCOPE_SIZE; i++) net->mods[m].scope[ch][i] = v;
	}
	bool any_pixel(int x0, int y0, int x1, int y1, uint32_t color)
	{
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++)
				if (pixel(x, y) == color) return true;
		return false;
	}
};

TEST_F(net_draw_test, BoxBackgroundAndShadow)
{
	int m = add_module(255, 0, 0, 0);
	sound_net_mod_rec* r = rec(m, 400, 300, 100, 60);
	draw();
	EXPECT_EQ(pixel(430, 320), 0x000037u);   // 56/256 of red over black
	EXPECT_EQ(pixel(500, 320), 0u);

	r->activity = TSYNTH_SHOWN_SILENCED;
	draw();
	EXPECT_EQ(pixel(430, 320), 0u);

	r->activity = 0;
	net->mods[m].visualizer_pars = 3 << 24;   // background off, no shadow
	draw();
	EXPECT_EQ(pixel(430, 320), 0u);
	EXPECT_EQ(pixel(348, 300), 0u);   // no outline
	net->mods[m].visualizer_pars = 3 << 26 | 3 << 24;   // shadow 3, background off
	draw();
	EXPECT_NE(pixel(340, 300), 0u);   // the shadow reaches w / 4 outside the box
	EXPECT_EQ(pixel(430, 320) & 0xFF, pixel(430, 320) >> 16);   // grey: c_0 only, no red fill
}

TEST_F(net_draw_test, LongNamesEndAtTheRightEdgeAndStatusTextWins)
{
	int m = add_module(255, 0, 0, 3 << 24);   // background off: only the name
	ASSERT_EQ(tsynth_rename(m, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", net), 0);
	rec(m, 400, 300, 60, 60);
	int left = 370, top = 270, right = 430;
	int fh = char_y_size(win->font, &wm), last = char_x_size('Z', win->font, &wm);
	// The leftmost and rightmost lit columns of the name row.
	auto extent = [&](int* lo, int* hi) {
		*lo = SCREEN_X;
		*hi = -1;
		for (int y = top; y < top + fh; y++)
			for (int x = 300; x < 500; x++)
				if (pixel(x, y)) {
					*lo = std::min(*lo, x);
					*hi = std::max(*hi, x);
				}
	};
	draw();
	int lo, hi;
	extent(&lo, &hi);
	EXPECT_GE(lo, left - 1);
	EXPECT_LT(hi, right);
	EXPECT_GE(hi, right - last);   // the last character sits at the edge

	net->mods[m].status = "REC";
	draw();
	extent(&lo, &hi);
	EXPECT_GE(lo, left - 1);
	EXPECT_LT(hi, left - 1 + string_x_size("REC", win->font, &wm));
	net->mods[m].status = nullptr;
}

// A name cut to its box keeps its start, shows at least one dot where it
// was cut and ends with its last character at the right edge, with no gap
// as wide as a character, at the normal and at a double font zoom. (A dot
// is not much narrower than a letter: cut after all the letters that fit, a
// name showed no dot, only a gap or nothing at all.)
TEST_F(net_draw_test, ACutNameShowsDotsBeforeItsLastCharacter)
{
	int m = add_module(255, 0, 0, 3 << 24);   // background off: only the name
	const int zoom = wm.font_zoom;
	for (int z : { 256, 512 }) {
		wm.font_zoom = z;
		prepare_fonts(&wm);
		const int fh = char_y_size(win->font, &wm), cw = char_x_size('o', win->font, &wm);
		for (const char* name : { "Vibrato", "Compressor" }) {
			ASSERT_EQ(tsynth_rename(m, name, net), 0);
			// The name starts one pixel left of the box: cut from two pixels narrower.
			const int full = string_x_size(name, win->font, &wm);
			for (int w = full - 2; w >= 3 * cw; w--) {
				d.recs_num = 0;
				rec(m, 400, 300, w, 60);
				draw();
				const int left = 400 - w / 2, top = 300 - 30, right = left + w;
				const int x0 = left - 1, cols = w + 3;
				std::vector<int> lit((size_t)(cols * fh));   // 1 lit, then the blob number
				for (int y = 0; y < fh; y++)
					for (int x = 0; x < cols; x++) lit[(size_t)(y * cols + x)] = pixel(x0 + x, top + y) ? 1 : 0;
				// Blobs of lit pixels that touch (corners too); a dot is one that
				// lies in the lower half, before the last character.
				int dots = 0, label = 1;
				for (int i = 0; i < cols * fh; i++) {
					if (lit[(size_t)i] != 1) continue;
					label++;
					std::vector<int> todo = { i };
					lit[(size_t)i] = label;
					bool low = true;
					int far = 0;
					while (!todo.empty()) {
						int k = todo.back();
						todo.pop_back();
						int x = k % cols, y = k / cols;
						low = low && y >= fh / 2;
						far = std::max(far, x0 + x);
						for (int nx = x - 1; nx <= x + 1; nx++)
							for (int ny = y - 1; ny <= y + 1; ny++)
								if (nx >= 0 && nx < cols && ny >= 0 && ny < fh && lit[(size_t)(ny * cols + nx)] == 1) {
									lit[(size_t)(ny * cols + nx)] = label;
									todo.push_back(ny * cols + nx);
								}
					}
					dots += low && far < right - cw;
				}
				// The rightmost lit column and the widest blank run between lit ones.
				int hi = -1, widest_gap = 0, run = 0;
				for (int x = 0; x < cols; x++) {
					bool any = false;
					for (int y = 0; y < fh; y++) any = any || lit[(size_t)(y * cols + x)];
					if (!any) {
						run++;
						continue;
					}
					if (hi >= 0) widest_gap = std::max(widest_gap, run);
					hi = x0 + x;
					run = 0;
				}
				SCOPED_TRACE(std::string(name) + " in a box " + std::to_string(w) + " wide at zoom " + std::to_string(z));
				EXPECT_LT(hi, right);
				EXPECT_GE(hi, right - cw);   // the last character at the edge
				EXPECT_GT(dots, 0) << "no dot where the name is cut";
				EXPECT_LT(widest_gap, cw) << "a gap as wide as a character";
			}
		}
	}
	wm.font_zoom = zoom;
	prepare_fonts(&wm);
}

TEST_F(net_draw_test, StereoVerticalMeterFillsTheLeftHalf)
{
	// Stereo, vertical, linear, 12 ms; background off so only the bars show.
	int m = add_module(0, 0, 0, 2 | 1 << 5 | 12 << 16 | 3 << 24);
	fill_scope(m, 0, 0.5f);
	fill_scope(m, 1, 0.0f);
	rec(m, 400, 300, 100, 60);
	draw();
	uint32_t bar = draw_blend(0xFFFFFF, 0, 64);
	EXPECT_EQ(pixel(360, 325), bar);   // left half, bottom
	EXPECT_EQ(pixel(360, 301), bar);   // half height: rows 300..329
	EXPECT_EQ(pixel(360, 297), 0u);
	EXPECT_EQ(pixel(440, 325), 0u);   // right channel silent
	EXPECT_EQ(pixel(440, 301), 0u);
}

TEST_F(net_draw_test, PointScopeOnePointPerColumnAboveThirtyTwoPixels)
{
	int m = add_module(0, 0, 0, 1 << 8 | 12 << 16 | 3 << 24);   // points, 12 ms, background off
	fill_scope(m, 0, 0.5f);
	fill_scope(m, 1, 0.5f);
	sound_net_mod_rec* r = rec(m, 400, 300, 100, 60);
	draw();
	int y = 300 - ((16384 * 58) >> 16);   // s x 32768 x (h - 2) >> 16 above the centre line
	int lit = 0;
	for (int x = 340; x < 480; x++) lit += pixel(x, y) == 0xFFFFFFu;
	EXPECT_EQ(lit, 100);
	EXPECT_EQ(pixel(400, y + 1), 0u);
	EXPECT_EQ(pixel(400, 300), 0u);

	r->xsize = 32;
	draw();
	lit = 0;
	for (int x = 340; x < 480; x++) lit += pixel(x, y) != 0;
	EXPECT_EQ(lit, 0);
}

TEST_F(net_draw_test, MidiMarkClearsItsBitUntilTheNextChange)
{
	int m = add_module(255, 0, 0, 0);
	std::atomic_ref<uint8_t> shown(net->mods[m].shown_state);
	shown.fetch_or(TSYNTH_SHOWN_MIDI_BOUND | TSYNTH_SHOWN_MIDI_SET);
	sound_net_mod_rec* r = rec(m, 400, 300, 100, 60);
	int fh = char_y_size(win->font, &wm);
	int left = 350, bottom = 330;
	draw();
	EXPECT_EQ(shown.load(), TSYNTH_SHOWN_MIDI_BOUND);
	EXPECT_TRUE(any_pixel(left - 1, bottom - fh, left + 12, bottom, 0xFFFFFF));   // c_3, opaque

	r->activity = shown.load();
	draw();
	EXPECT_FALSE(any_pixel(left - 1, bottom - fh, left + 12, bottom, 0xFFFFFF));

	shown.fetch_or(TSYNTH_SHOWN_MIDI_SET);   // as a MIDI controller change does
	r->activity = shown.load();
	draw();
	EXPECT_EQ(shown.load(), TSYNTH_SHOWN_MIDI_BOUND);
	EXPECT_TRUE(any_pixel(left - 1, bottom - fh, left + 12, bottom, 0xFFFFFF));
}

TEST_F(net_draw_test, HighlightScrollsTheBoxIntoViewForOneSecond)
{
	int m = add_module(0, 0, 255, 0);
	rec(m, -200, 300, 100, 60);
	sound_net_highlight_module(m, 1, nullptr);   // no main window: nothing stored
	EXPECT_EQ(d.highlight_module, -1);
	d.highlight_module = m;
	d.highlight_value = 1;
	d.highlight_time = wm_time_ms(&wm);
	e->mod_xoff = 10;
	draw();
	EXPECT_EQ(e->mod_xoff, 10 + sound_net_shift_to_net(250, 256, SCREEN_X));
	EXPECT_EQ(e->mod_yoff, 0);

	d.recs[0].x = -200;
	e->mod_xoff = 10;
	advance(1000);
	draw();
	EXPECT_EQ(e->mod_xoff, 10);
}

TEST_F(net_draw_test, LinksToHiddenLayersEndInSquares)
{
	int a = add_module(0, 0, 0, 3 << 24);
	int b = add_module(0, 0, 0, 3 << 24);
	ASSERT_EQ(tsynth_make_link(b, a, net), 0);
	e->cur_layer = 1;
	e->layers_mask = 0;
	rec(a, 200, 300, 100, 60, 1);
	rec(b, 600, 300, 100, 60, 3, true);
	net->mods[b].z = 3;
	draw();
	EXPECT_EQ(pixel(600, 301), draw_blend(0x00FFFF, 0, 140));   // inside the square, off the line
	EXPECT_EQ(pixel(620, 320), 0u);                             // no box
	EXPECT_EQ(pixel(300, 300), draw_blend(0xFFFFFF, 0, 64));    // source half, faint
	EXPECT_EQ(pixel(500, 300), draw_blend(draw_blend(0xFFFFFF, 0, 96), 0, 64));

	d.recs[1].hidden = 0;   // both shown: opaque, no square
	draw();
	EXPECT_EQ(pixel(300, 300), 0xFFFFFFu);
	EXPECT_EQ(pixel(600, 301), 0u);
}

TEST_F(net_draw_test, SpectrumStripAndWaterfallRows)
{
	int m = add_module(0, 0, 255, 0);
	rec(m, 400, 200, 100, 60);
	e->sel_module = m;
	d.handle_y = 2048;
	ASSERT_GE(net->fft_size, 64);
	struct row
	{
		const char* fftsy;
		int rows;
	};
	for (const row& c : { row { "0", 0 }, row { "3", 2 }, row { "100", 64 } }) {
		ASSERT_EQ(oprofile_set_str_value("fftsy", c.fftsy, nullptr), 0);
		keys.push_back("fftsy");
		if (d.spectrogram) remove_image(d.spectrogram);
		d.spectrogram = nullptr;
		for (int frame = 0; frame < 3; frame++) {
			for (int i = 0; i < net->fft_size; i++) net->fft_buf[i] = (float)std::sin(i * 0.3);
			std::atomic_ref<uint8_t>(net->fft_ready).store(1);
			draw();
			EXPECT_FALSE(tsynth_fft_ready(net));
		}
		EXPECT_EQ(std::atomic_ref<int32_t>(net->fft_mod).load(), m);
		if (c.rows == 0) {
			EXPECT_EQ(d.spectrogram, nullptr) << c.fftsy;
		} else {
			ASSERT_NE(d.spectrogram, nullptr) << c.fftsy;
			EXPECT_EQ(d.spectrogram->ysize, c.rows);
			EXPECT_EQ(d.spectrogram_row, 3 % c.rows);
		}
	}
	// The peak curve sits in the strip (its lower half, window rows 290..599).
	bool curve = false;
	for (int x = 0; x < SCREEN_X && !curve; x++)
		for (int y = 300; y < 599; y++) curve |= pixel(x, y) == 0xFFFFFFu;
	EXPECT_TRUE(curve);

	// Without a source the remembered module is cleared.
	e->sel_module = -1;
	std::atomic_ref<int32_t>(net->fft_mod).store(-1);
	draw();
	EXPECT_EQ(std::atomic_ref<int32_t>(net->fft_mod).load(), -1);
}

}  // namespace

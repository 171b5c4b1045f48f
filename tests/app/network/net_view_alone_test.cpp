// The network view drawn alone for what moves in it, frame after frame, as
// the frame work asks while something plays, on a kept screen (the window-
// less device with fake clocks, its output kept by the test): whatever
// changes, also between the look that picks what to draw and the drawing
// itself, the screen comes to rest as a whole drawing of the view shows it.
#include "net_view_fixture.h"
#include "support/kept_screen.h"
#include "app/network/sound_net.h"
#include "app/network/sound_net_draw.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

// Visualizer words: level meter mode, its options, oscilloscope mode, buffer ms.
constexpr uint32_t MONO = 1, STEREO = 2, COLOR = 3;
constexpr uint32_t VERTICAL = 1 << 5, DB = 1 << 6, PEAK = 1 << 7;
constexpr uint32_t POINTS = 1 << 8, LINES = 2 << 8;
constexpr uint32_t MS12 = 12 << 16;
constexpr uint32_t SHADOW = 3u << 26;

struct net_view_alone_test : net_view_fixture
{
	void open()
	{
		close_main();
		ASSERT_NO_FATAL_FAILURE(open_view(760, 500));
		d->show_levels = d->show_scopes = 1;
		kept_screen::attach(&wm, SCREEN_X, SCREEN_Y, clock_ms);
	}
	int add(int x, int y, uint32_t word)
	{
		int m = tsynth_add_module(-1, harness_silent_handler, "Gen", 0, x, y, 0, 125, 6, e->net);
		EXPECT_GE(m, 0);
		if (m < 0) return 0;
		e->net->mods[m].visualizer_pars = (int32_t)word;
		tsynth_flags_clear(&e->net->mods[m], TSYNTH_FLAG_SELECTED);
		return m;
	}
	// Fills the module's scope rings as the render does, with the count of
	// zeros it keeps.
	void scope(int m, float left, float right)
	{
		tsynth_module* mod = &e->net->mods[m];
		for (int i = 0; i < TSYNTH_SCOPE_SIZE; i++) {
			mod->scope[0][i] = left;
			mod->scope[1][i] = right;
		}
		mod->scope_zero[0] = left == 0 ? TSYNTH_SCOPE_SIZE : 0;
		mod->scope_zero[1] = right == 0 ? TSYNTH_SCOPE_SIZE : 0;
	}
	std::atomic_ref<uint8_t> shown(int m) { return std::atomic_ref<uint8_t>(e->net->mods[m].shown_state); }
	// One frame as the program runs it: the frame work's look, then (at
	// `between`) what the render changes meanwhile, then the drawing.
	bool step(const std::function<void()>& between = {})
	{
		sound_net_activity_redraw(main);
		bool asked = wm.alone_count > 0 || wm.screen_changed > 0;
		if (between) between();
		frame();
		advance(16);
		return asked;
	}

	// Frames until the view asks for nothing (at most `frames`).
	bool rest(int frames = 1000)
	{
		for (int i = 0; i < frames; i++)
			if (!step()) return true;
		return false;
	}
	// The pixels where the screen differs from a whole drawing of the moment
	// it was last drawn: what changes by itself (the current module's
	// corners pulse) rests where the last drawing left it.
	std::string against_whole()
	{
		std::vector<uint32_t> shown = kept_screen::picture;
		uint32_t ms = s_ms;
		s_ms = kept_screen::drawn_ms;
		s_ticks = s_ms * 50;
		redraw();
		s_ms = ms;
		s_ticks = ms * 50;
		return kept_screen::differences(shown, kept_screen::picture);
	}
};

TEST_F(net_view_alone_test, ComesToRestAsAWholeDrawingShowsIt)
{
	struct story
	{
		const char* what;
		// boxes: net x of each, visualizer word
		std::vector<std::pair<int, uint32_t>> boxes;
		// after the boxes rest with their first levels: what happens, frame by frame
		std::function<void(net_view_alone_test&, const std::vector<int>&)> play;
	};
	const story stories[] = {
		{ "meters and scopes fall to rest",
			{ { 250, MONO | PEAK | POINTS | MS12 }, { 512, STEREO | VERTICAL | DB | LINES | MS12 }, { 780, COLOR | MS12 } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				for (int k : m) t.scope(k, 0.9f, 0.4f);
				for (int i = 0; i < 20; i++) t.step();
				for (int k : m) t.scope(k, 0, 0);
			} },
		{ "a quiet box falls silent while another one is drawn",
			{ { 250, MONO | MS12 }, { 700, MONO | POINTS | MS12 } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				t.scope(m[0], 0.5f, 0.5f);
				ASSERT_TRUE(t.rest());
				t.scope(m[1], 0.7f, 0.7f);
				t.step();
				t.step([&] { t.shown(m[0]).fetch_or(TSYNTH_SHOWN_SILENCED); });
				t.scope(m[1], 0, 0);
			} },
		{ "a quiet box wakes while another one is drawn",
			{ { 250, MONO | MS12 }, { 700, MONO | POINTS | MS12 } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				t.shown(m[0]).fetch_or(TSYNTH_SHOWN_SILENCED);
				ASSERT_TRUE(t.rest());
				t.scope(m[1], 0.7f, 0.7f);
				t.step();
				t.step([&] {
					t.shown(m[0]).fetch_and((uint8_t)~TSYNTH_SHOWN_SILENCED);
					t.scope(m[0], 0.5f, 0.5f);
				});
				t.scope(m[1], 0, 0);
			} },
		{ "a module publishes a status text while nothing moves",
			{ { 250, MONO | MS12 }, { 700, MONO | MS12 } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				static const char text[] = "A4 440 Hz";
				__atomic_store_n(&t.e->net->mods[m[0]].status, (const char*)text, __ATOMIC_RELEASE);
			} },
		{ "a MIDI change marks a box while nothing moves",
			{ { 250, MONO | MS12 } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				t.shown(m[0]).fetch_or(TSYNTH_SHOWN_MIDI_BOUND | TSYNTH_SHOWN_MIDI_SET);
			} },
		{ "boxes whose shadows reach under each other stay whole",
			{ { 400, MONO | POINTS | MS12 | SHADOW }, { 545, MONO | POINTS | MS12 | SHADOW } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				t.scope(m[0], 0.8f, 0.8f);
				t.step();
				// its bar falls while the neighbour's scope runs
				t.scope(m[0], 0, 0);
				t.scope(m[1], 0.6f, 0.6f);
				for (int i = 0; i < 60; i++) t.step();
				t.scope(m[1], 0, 0);
			} },
		{ "the current module's links carry their dots while something moves",
			{ { 250, MONO | POINTS | MS12 }, { 700, MONO | MS12 } },
			[](net_view_alone_test& t, const std::vector<int>& m) {
				ASSERT_EQ(tsynth_make_link(0, m[1], t.e->net), 0);
				ASSERT_EQ(tsynth_make_link(m[1], m[0], t.e->net), 0);
				t.e->sel_module = m[1];
				t.redraw();
				t.scope(m[0], 0.6f, 0.6f);
				for (int i = 0; i < 30; i++) t.step();
				t.scope(m[0], 0, 0);
			} },
	};
	for (const story& s : stories) {
		SCOPED_TRACE(s.what);
		ASSERT_NO_FATAL_FAILURE(open());
		std::vector<int> mods;
		// above the Output module, which sits at the centre
		for (auto& [x, word] : s.boxes) mods.push_back(add(x, 300, word));
		redraw();
		ASSERT_TRUE(rest());
		s.play(*this, mods);
		if (!rest()) {
			ADD_FAILURE() << "the view never came to rest";
			continue;
		}
		EXPECT_EQ(against_whole(), "");
	}
}

}

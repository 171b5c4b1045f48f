// The network view drawn alone for what moves in it, frame after frame, as
// the frame work asks while something plays, on a kept screen (the window-
// less device's composition buffer, fake clocks): whatever changes, also
// between the look that picks what to draw and the drawing itself, the
// screen comes to rest as a whole drawing of the view shows it.
#include "net_view_fixture.h"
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
		// what the X11 device has with a preserved back buffer
		wm.screen_kept = 1;
		d->show_levels = d->show_scopes = 1;
		if (wm.dev_redraw_framebuffer != note_drawing) {
			s_show = wm.dev_redraw_framebuffer;
			wm.dev_redraw_framebuffer = note_drawing;
		}
	}
	// The device is told of every frame; one that drew anything shows it.
	static inline void (*s_show)(window_manager*);
	static inline uint32_t s_drawn_ms;   // the clock at the last drawing
	static void note_drawing(window_manager* wm)
	{
		if (wm->screen_changed) s_drawn_ms = s_ms;
		s_show(wm);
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
	void scope(int m, float left, float right)
	{
		for (int i = 0; i < TSYNTH_SCOPE_SIZE; i++) {
			e->net->mods[m].scope[0][i] = left;
			e->net->mods[m].scope[1][i] = right;
		}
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
	std::vector<uint32_t> screen() const
	{
		return std::vector<uint32_t>(wm.screen_buffer, wm.screen_buffer + (size_t)SCREEN_X * SCREEN_Y);
	}
	// The pixels where the screen differs from a whole drawing of the moment
	// it was last drawn: what changes by itself (the current module's
	// corners pulse) rests where the last drawing left it.
	std::string against_whole()
	{
		std::vector<uint32_t> partial = screen();
		uint32_t ms = s_ms;
		s_ms = s_drawn_ms;
		s_ticks = s_drawn_ms * 50;
		redraw();
		s_ms = ms;
		s_ticks = ms * 50;
		std::vector<uint32_t> whole = screen();
		int off = 0;
		std::string first;
		for (size_t k = 0; k < whole.size(); k++) {
			if (whole[k] == partial[k]) continue;
			if (off++ < 4) {
				char line[96];
				snprintf(line, sizeof(line), " (%d, %d): whole %06x, alone %06x", (int)(k % SCREEN_X),
					(int)(k / SCREEN_X), whole[k], partial[k]);
				first += line;
			}
		}
		return off ? std::to_string(off) + " pixels differ:" + first : "";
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

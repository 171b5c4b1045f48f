// The module window helpers: the window contract, area heights, grids, the
// controller range label and the option popup.
#include "support/module_window_fixture.h"
#include "synth/opt_menu.h"
#include <climits>
#include <cstring>

namespace {

// Fixture with one shared paint hook. s_paint is static so that the plain-function handler can
// reach it. A hook may capture a test's locals by reference, as RangeLabelDrawing does.
struct module_window_test : module_window_fixture
{
	// A window that fills itself black and runs `paint` in white.
	static inline std::function<void(window*)> s_paint;
	// Handles only EVT_DRAW and returns 0 for every other event. Between wbd_lock and wbd_draw it
	// clears the window to colour 0, makes white current and runs the hook. A pixel check
	// therefore sees only the hook's white output blended over black.
	static int paint_handler(wm_event* evt, window_manager* wm)
	{
		if (evt->type != EVT_DRAW) return 0;
		window* w = evt->window;
		wbd_lock(w);
		draw_frect(0, 0, w->xsize, w->ysize, 0, wm);
		wm->cur_color = 0xFFFFFF;
		if (s_paint) s_paint(w);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	}
	// Clears the hook before the base teardown so that a later draw never calls a lambda whose
	// captured locals belong to a finished test.
	void TearDown() override
	{
		s_paint = nullptr;
		module_window_fixture::TearDown();
	}
};

}  // namespace

TEST_F(module_window_test, FontLineIsEightPixels)
{
	EXPECT_EQ(char_y_size(0, &wm), 8);
}

// Each row moves the 200x300 area and resizes it before asking for 120 pixels. At screen_y 0 the
// full 120 fits, lower positions cut it to 90 and then 60, and a 100-high area gives 98. A null
// window yields 0.
TEST_F(module_window_test, FitHeightKeepsHalfAScrollBarOfScreenBelow)
{
	window* w = add("area", nullptr, 0, 0, 200, 300);
	struct {
		int screen_y, height, want;
	} cases[] = { { 0, 300, 120 }, { 500, 300, 90 }, { 560, 300, 60 }, { 0, 100, 98 } };
	for (const auto& c : cases) {
		w->screen_y = (int16_t)c.screen_y;
		w->ysize = (int16_t)c.height;
		EXPECT_EQ(module_gui_fit_height(0, 120, w), c.want) << c.screen_y << " " << c.height;
	}
	EXPECT_EQ(module_gui_fit_height(0, 120, nullptr), 0);
}

// White over black makes each line's colour its opacity. The quarter line at row 25 (opacity 64)
// gives 0x3F3F3F and leaves row 24 black. In the curve grid, pixel (0, 0) is on the diagonal (128
// gives 0x7F7F7F).
TEST_F(module_window_test, GridsAndTheirLowerLimit)
{
	window* w = add("area", paint_handler, 200, 200, 100, 100);
	s_paint = [](window* win) { module_gui_draw_grid(0, 0, 100, 100, win); };
	draw();
	EXPECT_EQ(pixel(200 + 10, 200 + 25) & 0xFFFFFF, 0x3F3F3Fu);   // quarter line, opacity 64
	EXPECT_EQ(pixel(200 + 10, 200 + 24) & 0xFFFFFF, 0u);
	s_paint = [](window* win) { module_gui_draw_curve_grid(0, 0, 100, 100, win); };
	draw();
	EXPECT_EQ(pixel(200, 200) & 0xFFFFFF, 0x7F7F7Fu);   // the falling diagonal, opacity 128
	// The middle line (opacity 130) under the half line of the quarter grid (64).
	EXPECT_EQ(pixel(200 + 10, 200 + 50) & 0xFFFFFF, draw_blend(0xFFFFFF, draw_blend(0xFFFFFF, 0, 130), 64));

	// The screen is snapshotted after a frame with no hook. Each grid kind is then drawn 19 wide
	// and must leave every screen pixel as it was.
	s_paint = nullptr;
	draw();
	std::vector<uint32_t> before(wm.screen_buffer, wm.screen_buffer + SCREEN_X * SCREEN_Y);
	for (auto grid : { module_gui_draw_grid, module_gui_draw_curve_grid }) {
		s_paint = [grid](window* win) { grid(0, 0, 19, 100, win); };
		draw();
		EXPECT_TRUE(std::equal(before.begin(), before.end(), wm.screen_buffer));
	}
	(void)w;
}

// Each row names a controller, a from..to span and an offset, with the expected texts. For
// controller 168 the span 0..32767 shows "0...127", and widening it to 32768 adds the second note
// "...128". Controllers 0, 100, 256 and -3 give two lines, and a bad module number gives none.
TEST_F(module_window_test, RangeLabelTexts)
{
	open_engine();
	const int ag = add_module("Analog generator");
	struct {
		int mod, ctl, from, to, offset;
		const char *name, *first, *range, *second, *unit;
		int lines;
	} cases[] = {
		{ ag, 168, 0, 32767, 0, "MIDI 40", "", "0...127", "", "", 4 },
		{ ag, 168, 0, 32768, 0, "MIDI 40", "", "0...127", "...128", "", 4 },
		{ ag, 135, 0, 32768, 0, "MIDI 7", "", "0...16383", "...16384", "", 4 },
		{ ag, 11, 0, 32768, 0, "F.freq", "", "0...14000", "", "Hz", 4 },
		{ ag, 1, 16384, 16384, 0, "Volume", "", "128", "", "", 4 },
		{ ag, 3, 0, 32768, 0, "Panning", "", "-128...128", "", "", 4 },   // its show offset
		{ ag, 1, 0, 32768, 10, "Volume", "", "10...266", "", "", 4 },
		{ ag, 2, 0, 16, 0, "Waveform", "", "0...16", "", "", 4 },        // a selector: ends as they are
		{ ag, 2, 0, 32768, 0, "Waveform", "", "0...16", "...32768", "", 4 },
		{ ag, 168, -32768, 65536, 0, "MIDI 40", "-128...", "0...127", "...256", "", 4 },
		{ ag, 168, 40000, 50000, 0, "MIDI 40", "156", "", "...195", "", 4 },   // both clamp to 127
		{ ag, 11, INT_MIN, INT_MAX, 0, "F.freq", "-917504000...", "0...14000", "...917503999", "Hz", 4 },
		{ ag, 0, 0, 32768, 0, "", "", "", "", "", 2 },
		{ ag, 100, 0, 32768, 0, "", "", "", "", "", 2 },   // above the count, below 128
		{ ag, 256, 0, 32768, 0, "", "", "", "", "", 2 },
		{ ag, -3, 0, 32768, 0, "", "", "", "", "", 2 },
		{ 999, 1, 0, 32768, 0, "", "", "", "", "", 0 },
		{ -1, 1, 0, 32768, 0, "", "", "", "", "", 0 },
	};
	for (const auto& c : cases) {
		ctl_range_label t;
		ctl_range_label_texts(c.mod, net, c.ctl, c.from, c.to, c.offset, &t);
		SCOPED_TRACE(testing::Message() << c.mod << " ctl " << c.ctl << " " << c.from << ".." << c.to);
		EXPECT_EQ(t.lines, c.lines);
		// Rows with fewer than four lines assert only the line count, not the text fields.
		if (c.lines < 4) continue;
		EXPECT_STREQ(t.ctl_name, c.name);
		EXPECT_STREQ(t.first_note, c.first);
		EXPECT_STREQ(t.range, c.range);
		EXPECT_STREQ(t.second_note, c.second);
		EXPECT_STREQ(t.unit, c.unit);
		EXPECT_STREQ(t.module_name, "Analog generator");
	}
}

// Four labels drawn in one frame return their heights in 8-pixel lines. Controller 168 at (0, 0)
// takes all four lines (32 pixels) and controller 0 at (0, 40) takes two. The last argument 1
// draws one line at (200, 40), and module 999 draws nothing.
TEST_F(module_window_test, RangeLabelDrawing)
{
	open_engine();
	const int ag = add_module("Analog generator");
	window* w = add("label", paint_handler, 100, 100, 400, 60, 0);
	int heights[4] = {};
	s_paint = [&](window* win) {
		heights[0] = draw_ctl_range_label(ag, net, 168, 0, 32768, 0, 0, 0, 0, win);
		heights[1] = draw_ctl_range_label(ag, net, 0, 0, 32768, 0, 0, 40, 0, win);
		heights[2] = draw_ctl_range_label(ag, net, 11, 0, 32768, 0, 200, 40, 1, win);
		heights[3] = draw_ctl_range_label(999, net, 11, 0, 32768, 0, 200, 50, 0, win);
	};
	draw();
	EXPECT_EQ(heights[0], 32);
	EXPECT_EQ(heights[1], 16);
	EXPECT_EQ(heights[2], 8);
	EXPECT_EQ(heights[3], 0);
	// The second note is drawn in a blend of red over color2 at opacity 220. It starts right after
	// "Values: 0...127", at that string's width.
	const uint32_t white = 0xFFFFFF, note = draw_blend(wm.red, wm.color2, 220);
	EXPECT_TRUE(shows_text(w, "Send the value to:", 0, 0, white));
	EXPECT_TRUE(shows_text(w, "Module: Analog generator", 0, 8, white));
	EXPECT_TRUE(shows_text(w, "Controller: MIDI 40", 0, 16, white));
	EXPECT_TRUE(shows_text(w, "Values: 0...127", 0, 24, white));
	EXPECT_TRUE(shows_text(w, "...128", string_x_size("Values: 0...127", 0, &wm), 24, note));
	EXPECT_TRUE(shows_text(w, "Module: Analog generator", 0, 48, white));
	EXPECT_TRUE(shows_text(w, "0...14000 Hz", 200, 40, white));
}

// The popup is answered from a key script. The choice comes back as 2 and the popup opens at the
// owner's corner (100, 50) in the menu colour. Escape, a null menu and a menu whose win is null
// each return -1.
TEST_F(module_window_test, OptMenuShowsAtTheOwner)
{
	window* owner = add("owner", nullptr, 100, 50, 40, 20);
	opt_menu* m = opt_menu_new(owner);
	ASSERT_NE(m, nullptr);
	for (int i = 0; i < 4; i++) ASSERT_EQ(opt_menu_add(m, "item", i == 1, i), 0);
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	EXPECT_EQ(opt_menu_show(m), 2);
	EXPECT_TRUE(answered);
	ASSERT_NE(answer_popup, nullptr);
	EXPECT_EQ(answer_popup_x, 100);
	EXPECT_EQ(answer_popup_y, 50);
	EXPECT_EQ(answer_popup_color, wm.menu_color);
	answer_with({ KEY_ESCAPE });
	EXPECT_EQ(opt_menu_show(m), -1);
	EXPECT_EQ(opt_menu_show(nullptr), -1);
	// The window is put back before opt_menu_remove so that removal gets the window the menu was
	// made with. After removal no popup is left open.
	window* keep = m->win;
	m->win = nullptr;
	EXPECT_EQ(opt_menu_show(m), -1);
	m->win = keep;
	opt_menu_remove(m);
	EXPECT_EQ(open_popup(), nullptr);
}

// First half: an engine is built by hand and every module type is added and removed. None gets a
// visual window and each visual_height stays 0.
TEST_F(module_window_test, WindowLivesWithTheModuleAndTheHostWindow)
{
	// Without a host window nothing is made.
	engine = (kalder_engine*)omem_znew(sizeof(kalder_engine), "test");
	ASSERT_NE(engine, nullptr);
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_UNDO, 44100, nullptr, nullptr, export_host,
		nullptr, engine);
	net = engine->net;
	for (const char* type : { "Generator", "Analog generator", "DrumSynth", "RUR", "Vorbis player", "SpectraVoice" }) {
		int m = add_module(type);
		EXPECT_EQ(net->mods[m].visual, nullptr) << type;
		EXPECT_EQ(net->mods[m].visual_height, 0) << type;
		remove_module(m);
	}
	close_engine();

	// With one, each window is made with its name and wanted height, and goes
	// with its module.
	open_engine();
	// Heights are in pixels. Two module types depend on the scroll bar size, and "RUR" works out
	// to 2*8+12+8 = 36.
	const int S = wm.scrollbar_size;
	struct {
		const char* type;
		const char* name;
		int height;
	} cases[] = {
		{ "Generator", "Generator GUI", 6 * S },
		{ "Analog generator", "Generator GUI", 6 * S },
		{ "DrumSynth", "DrumSynth GUI", 24 },
		{ "RUR", "FM2 GUI", 2 * 8 + 12 + 8 },
		{ "Vorbis player", "VPlayer GUI", 0 },
		{ "SpectraVoice", "Spectravoice GUI", 0 },
	};
	for (const auto& c : cases) {
		int m = add_module(c.type);
		window* v = net->mods[m].visual;
		ASSERT_NE(v, nullptr) << c.type;
		EXPECT_STREQ(v->name, c.name);
		EXPECT_EQ(v->parent, nullptr);
		EXPECT_EQ(v->host, net);
		EXPECT_EQ(v->color, wm.color1);
		EXPECT_EQ(net->mods[m].visual_height, c.height) << c.type;
		module_gui_ref* r = module_gui_get_ref(v);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->mod_num, m);
		EXPECT_EQ(r->mod_data, net->mods[m].data);
		const uint16_t id = v->id;
		place();
		draw();
		remove_module(m);
		// After removal, the old record is either flagged removed or has been given a new id. No
		// window with that name is left on the desktop.
		EXPECT_TRUE((v->flags & WIN_FLAG_REMOVED) || v->id != id) << c.type;
		EXPECT_EQ(find_window_by_name(desktop, c.name, nullptr), nullptr);
	}
	// A visual window already removed with its parent is left alone at close.
	int m = add_module("Generator");
	place();
	window* v = visual();
	remove_window(v, &wm);
	window* other = add("other", nullptr, 0, 0, 10, 10);   // may reuse the record
	// Removing the module must not remove `other`, even if `other` took over the record that the
	// visual window used.
	remove_module(m);
	EXPECT_FALSE(other->flags & WIN_FLAG_REMOVED);
	EXPECT_EQ(net->mods[m].visual, nullptr);
}

// `saved` is a copy of the reference, so it can still be checked after its window is gone.
TEST_F(module_window_test, AliveAfterANestedLoop)
{
	open_engine();
	int m = add_module("Generator");
	const module_gui_ref saved = *module_gui_get_ref(visual());
	EXPECT_TRUE(module_gui_alive(saved));
	remove_module(m);
	EXPECT_FALSE(module_gui_alive(saved));
	// A new module in the same slot with a new window is another module.
	int m2 = add_module("Generator");
	// The new module takes the same slot (m2 == m), yet the old reference still reads as dead. The
	// alive check therefore compares more than mod_num.
	EXPECT_EQ(m2, m);
	EXPECT_FALSE(module_gui_alive(saved));
}

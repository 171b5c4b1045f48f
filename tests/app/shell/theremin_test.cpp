// The theremin on the window-less device (S 20, fake clocks) over a real main
// window, playing 240 pixels wide with 1 octave span from octave 4: pitches and
// velocities of the live events it sends into the engine's live-event ring,
// voices per pointer, the release of all voices, the recorded set-pitch cell,
// the stored octave keys, its lines and a window too small to play in.
#include "../main_window_fixture.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_kbd.h"
#include "app/shell/theremin.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/region.h"
#include <cstring>
#include <vector>

namespace {

kalder_engine* g_engine;

// The live events go where send_kbd_event puts a prepared event (code 0).
int to_live_ring(window*, void* live_event, int code, int)
{
	EXPECT_EQ(code, 0);
	kalder_send_live_event((const kalder_live_event*)live_event, g_engine);
	return 0;
}

struct theremin_test : main_window_fixture
{
	window* win = nullptr;
	int top = 0;   // of the playing area
	int area = 0;  // its height

	void SetUp() override
	{
		main_window_fixture::SetUp();
		oprofile_remove_key("th_oct", nullptr);
		oprofile_remove_key("th_off", nullptr);
		keys.push_back("th_oct");
		keys.push_back("th_off");
		open_main();
		g_engine = e;
		ASSERT_NE(e->live_events, nullptr);
		ASSERT_EQ(tsynth_add_module(1, tsynth_empty_handler, "Synth", TSYNTH_FLAG_GENERATOR, 0, 0, 0, 125, 6, e->net), 1);
		e->selected_module = 1;
		theremin_send_kbd_event = to_live_ring;
	}
	void TearDown() override
	{
		// the windows go while the voices still reach the test's ring
		if (wm.root) remove_window(wm.root, &wm);
		main = nullptr;
		theremin_send_kbd_event = send_kbd_event;
		main_window_fixture::TearDown();
	}
	void open(int xsize = 240, int ysize = 200)
	{
		theremin_open(main);
		ASSERT_NE(d->theremin, nullptr);
		win = find_child_by_handler(d->theremin, theremin_handler);
		ASSERT_NE(win, nullptr);
		resize_window_with_decorator(win, xsize, ysize, &wm);
		recalc_regions(&wm);
		ASSERT_EQ(win->xsize, xsize);
		ASSERT_EQ(win->ysize, ysize);
		top = 20 + 2 * wm.interelement_space;
		area = ysize - top - wm.interelement_space;
		events();
	}
	// A pointer event straight to the theremin, in its coordinates.
	void pointer(int type, int x, int y, int index = 0, uint32_t flags = 0)
	{
		wm_event ev = {};
		ev.type = (uint16_t)type;
		ev.flags = (uint16_t)flags;
		ev.time = 777;
		ev.x = (int16_t)x;
		ev.y = (int16_t)y;
		ev.key = MOUSE_BUTTON_LEFT;
		ev.scancode = (uint16_t)index;
		ev.pressure = 1024;
		ev.window = win;
		theremin_handler(&ev, &wm);
	}
	std::vector<kalder_live_event> events()
	{
		std::vector<kalder_live_event> r;
		kalder_live_events* le = e->live_events;
		for (; le->read != le->write; le->read = (le->read + 1) % KALDER_LIVE_EVENTS) r.push_back(le->slots[le->read]);
		return r;
	}
	int bar_value(const char* name) { return scrollbar_get_value(find_window_by_name(win, name, nullptr), &wm); }
};

TEST_F(theremin_test, PitchAndVelocityOfAPress)
{
	open();
	struct
	{
		int x, y;
		int pitch, velocity;
	} cases[] = {
		{ 0, 0, 18432, 128 },      // left edge: C of octave 4; above the area counts as its top
		{ 120, 0, 15360, 128 },    // the middle: one octave up
		{ 239, 0, 12314, 128 },
		{ 0, -1, 18432, 128 },
		{ 0, 1000, 18432, 0 },     // below the bottom
		{ 2000, 0, 0, 128 },       // far beyond the right edge: clamped
		{ -1000, 0, 30720, 128 },
	};
	for (auto& c : cases) {
		pointer(EVT_MOUSE_DOWN, c.x, c.y == 0 ? top : c.y);
		std::vector<kalder_live_event> got = events();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].note, c.pitch) << c.x;
		EXPECT_EQ(got[0].velocity, c.velocity) << c.y;
		EXPECT_EQ(got[0].module, 1);
		EXPECT_EQ(got[0].flags, 0x141u);
		EXPECT_EQ(got[0].time, 777u);
	}
	pointer(EVT_MOUSE_MOVE, 0, top + area);
	EXPECT_EQ(events()[0].velocity, 0);
	pointer(EVT_MOUSE_MOVE, 0, top + area / 2);
	EXPECT_EQ(events()[0].velocity, 64);
}

TEST_F(theremin_test, EachPointerIsItsOwnVoice)
{
	open();
	pointer(EVT_TOUCH_DOWN, 0, top, 0);
	pointer(EVT_TOUCH_DOWN, 120, top, 1);
	pointer(EVT_TOUCH_UP, 120, top, 1);
	pointer(EVT_TOUCH_DOWN, 0, top, 32);   // beyond the 32 voices
	std::vector<kalder_live_event> got = events();
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].flags, 0x141u);
	EXPECT_EQ(got[1].flags, 0x541u);
	EXPECT_EQ(got[2].flags, 0x540u);
	EXPECT_EQ(got[2].note, 0);
	EXPECT_EQ(got[2].velocity, 0);
	EXPECT_EQ(got[2].module, 0);

	set_focus_window(win, &wm);
	set_focus_window(main, &wm);
	got = events();
	ASSERT_EQ(got.size(), 32u);
	for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(got[i].flags, 0x140u | i << 10) << i;
}

TEST_F(theremin_test, NoCurrentSynthNoNote)
{
	open();
	e->selected_module = -1;
	pointer(EVT_MOUSE_DOWN, 10, top);
	pointer(EVT_MOUSE_UP, 10, top, 0, EVT_FLAG_SHIFT);
	std::vector<kalder_live_event> got = events();
	ASSERT_EQ(got.size(), 1u);   // only the release
	EXPECT_EQ(got[0].flags, 0x140u);
	EXPECT_EQ(e->undo.count, 0u);
}

TEST_F(theremin_test, ShiftReleaseRecordsTheLastPitch)
{
	ASSERT_EQ(kalder_new_pattern_with_num(2, 64, 4, 0, 0, 0, e), 2);
	set_cursor_position2(main, 2, 1, 0, 3);
	open();
	pointer(EVT_MOUSE_DOWN, 120, top + area / 2);
	pointer(EVT_MOUSE_UP, 120, top + area / 2);
	EXPECT_EQ(e->undo.count, 0u);   // without Shift
	pointer(EVT_MOUSE_UP, 120, top + area / 2, 0, EVT_FLAG_SHIFT);
	ASSERT_EQ(e->undo.count, 1u);
	undo_action& a = e->undo.ring[e->undo.first % e->undo.capacity];
	EXPECT_EQ(a.type, KALDER_ACTION_CHANGE_EVENT);
	EXPECT_EQ(a.par0, 2);
	EXPECT_EQ(a.par1, 0x3001);
	EXPECT_EQ(e->undo.level, a.level + 1);   // the level is closed
	kalder_pattern_event* cell = kalder_get_pattern_cell(2, 1, 3, e);
	ASSERT_NE(cell, nullptr);
	EXPECT_EQ(cell->note, 133);
	EXPECT_EQ(cell->velocity, 65);
	EXPECT_EQ(cell->module, 2);
	EXPECT_EQ(cell->ctl_effect, 0);
	EXPECT_EQ(cell->value, 15360);
}

TEST_F(theremin_test, StoredOctavesAndTheirSave)
{
	struct
	{
		const char* th_oct;
		const char* th_off;
		int octaves, first;
	} cases[] = { { nullptr, nullptr, 1, 4 }, { "3", "0", 2, 0 }, { "0", "-1", 1, 4 }, { "99", "99", 9, 8 } };
	for (auto& c : cases) {
		oprofile_remove_key("th_oct", nullptr);
		oprofile_remove_key("th_off", nullptr);
		if (c.th_oct) oprofile_set_str_value("th_oct", c.th_oct, nullptr);
		if (c.th_off) oprofile_set_str_value("th_off", c.th_off, nullptr);
		open();
		EXPECT_EQ(bar_value("Octaves"), c.octaves) << c.th_oct;
		EXPECT_EQ(bar_value("First octave"), c.first) << c.th_off;
		remove_window(d->theremin, &wm);
		EXPECT_EQ(d->theremin, nullptr);
	}
	// Only a change is written back, at removal.
	oprofile_remove_key("th_oct", nullptr);
	oprofile_remove_key("th_off", nullptr);
	open();
	remove_window(d->theremin, &wm);
	EXPECT_EQ(oprofile_get_int_value("th_off", -1, nullptr), -1);
	open();
	window* first = find_window_by_name(win, "First octave", nullptr);
	scrollbar_set_value(first, 2);
	scrollbar_apply_value(first);
	remove_window(d->theremin, &wm);
	EXPECT_EQ(oprofile_get_int_value("th_oct", -1, nullptr), 2);
	EXPECT_EQ(oprofile_get_int_value("th_off", -1, nullptr), 2);
}

TEST_F(theremin_test, SemitoneLinesAndOctaveLines)
{
	open();
	pump();
	redraw();
	int y = win->screen_y + top + area / 2;
	EXPECT_EQ(pixel(win->screen_x + 120, y), wm.color3);
	EXPECT_EQ(pixel(win->screen_x + 10, y), draw_blend(wm.color3, win->color, 36));
	EXPECT_EQ(pixel(win->screen_x + 15, y), win->color);
}

TEST_F(theremin_test, EscapeHidesAndOpenShowsTheSameWindow)
{
	open();
	window* dec = d->theremin;
	set_focus_window(win, &wm);
	events();
	key(27);
	EXPECT_FALSE(dec->visible);
	EXPECT_EQ(events().size(), 32u);   // hiding took the focus: every voice released
	theremin_open(main);
	EXPECT_EQ(d->theremin, dec);
	EXPECT_TRUE(dec->visible);
	EXPECT_EQ(focus(), win);
}

TEST_F(theremin_test, AWindowOnePixelHighStaysSilent)
{
	open(240, 1);
	for (int y : { -5, 0, 1, 30000 }) {
		pointer(EVT_TOUCH_DOWN, 100, y);
		pointer(EVT_TOUCH_MOVE, 100, y);
	}
	EXPECT_TRUE(events().empty());
	redraw();
}

}

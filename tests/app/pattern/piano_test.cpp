// The piano panel: its layout and hit test, the notes it sends per pointer, the
// digit pad, brush mode (one note or the whole line, transposed by dragging),
// the octave buttons and the settings dialog with its profile keys.
#include "support/pat_harness.h"
#include "app/pattern/brush.h"
#include "app/pattern/piano.h"
#include "wm/widgets/dialog.h"
#include <gtest/gtest.h>

namespace {

struct piano_test : pat_harness
{
	window* piano = nullptr;
	piano_data* pd = nullptr;

	void SetUp() override
	{
		for (const char* suffix : { "_m", "_r", "_rn", "_kw", "_ks", "_ci", "_ar" })
			for (const char* name : { "tpiano", "mpiano", "ppiano" }) {
				std::string k = std::string(name) + suffix;
				keys.push_back(k);
				oprofile_remove_key(k.c_str(), nullptr);
			}
		pat_harness::SetUp();
	}
	void TearDown() override
	{
		if (piano) remove_window(piano, &wm);
		piano = nullptr;
		pat_harness::TearDown();
	}

	// A piano of its own over the desktop, with the bar shown.
	void make(const char* name = "tpiano", int xsize = 800, int ysize = 100)
	{
		if (piano) remove_window(piano, &wm);
		piano = new_window_with_host(name, 0, 0, xsize, ysize, 0x303030, desktop, main, piano_handler, &wm);
		ASSERT_NE(piano, nullptr);
		pd = (piano_data*)piano->data;
		pd->bar_wanted = 1;
		show_window(piano, &wm);
		recalc_regions(&wm);
		ASSERT_EQ(pd->main, d);
	}
	void relayout(int ysize = 100)
	{
		piano->ysize = (int16_t)ysize;
		piano_layout(pd, &wm);
	}
	int hit(int x, int y) { return piano_draw(pd, x, y, 1, &wm); }
	void action_brush_mode()
	{
		window* w = pd->brush_mode_btn;
		w->action_handler(w->action_user_data, w, &wm);
	}
	void pointer(int type, int p, int x, int y)
	{
		wm_event ev = {};
		ev.type = (uint16_t)type;
		ev.time = 777;
		ev.x = (int16_t)x;
		ev.y = (int16_t)y;
		ev.key = 1;
		ev.scancode = (uint16_t)p;
		ev.window = piano;
		piano_handler(&ev, &wm);
	}
	// Live events sent since the mark.
	std::vector<kalder_live_event> sent(size_t mark) const
	{
		auto r = ring();
		return std::vector<kalder_live_event>(r.begin() + (long)std::min(mark, r.size()), r.end());
	}
	void set_brush(std::vector<kalder_pattern_event> line0)
	{
		kalder_brush* b = &d->brush;
		ASSERT_EQ(brush_reserve(b, 1, "piano_test"), 0);
		memset(b->cells, 0, (size_t)b->capacity * BRUSH_STRIDE * sizeof(kalder_pattern_event));
		for (size_t i = 0; i < line0.size(); i++) b->cells[i] = line0[i];
		b->tracks = (int)line0.size();
		b->lines = 1;
	}
};

struct ev4
{
	int note, velocity, module;
	uint32_t flags;
	bool operator==(const ev4&) const = default;
};

std::ostream& operator<<(std::ostream& o, const ev4& e)
{
	return o << "{" << e.note << ", " << e.velocity << ", " << e.module << ", 0x" << std::hex << e.flags << std::dec << "}";
}

std::vector<ev4> brief(const std::vector<kalder_live_event>& v)
{
	std::vector<ev4> r;
	for (const kalder_live_event& e : v) r.push_back({ e.note, e.velocity, e.module, e.flags });
	return r;
}

TEST_F(piano_test, Geometry)
{
	make();
	struct row
	{
		const char* name;
		int height, type, rows, width, fixed, touch;
		int key, octave, row_px, code;
	};
	const row rows[] = {
		{ "H 100", 100, 0, 1, 100, 0, 0, 56, 392, 80, 10 },
		{ "width 0 %", 100, 0, 1, 0, 0, 0, 4, 28, 80, 10 },
		{ "width 53 %", 100, 0, 1, 53, 0, 0, 28, 196, 80, 10 },
		{ "2 rows", 100, 0, 2, 100, 0, 0, 28, 196, 40, 10 },
		{ "fixed", 100, 0, 1, 100, 1, 0, 16, 112, 80, 10 },
		{ "touch", 100, 0, 1, 100, 0, 1, 62, 434, 80, 10 },
		{ "Uniform", 100, 1, 1, 100, 0, 0, 56, 672, 80, 10 },
		{ "H 30: no bar", 30, 0, 1, 100, 0, 0, 16, 112, 30, 1 },
		// 1.7 x 20 = 34 exactly: the float compare takes it
		{ "H 34", 34, 0, 1, 100, 0, 0, 18, 126, 34, 2 },
	};
	for (const row& t : rows) {
		SCOPED_TRACE(t.name);
		pd->type = (int8_t)t.type;
		pd->rows = (int8_t)t.rows;
		pd->key_width = (int16_t)t.width;
		pd->fixed_width = (uint8_t)t.fixed;
		wm.touch_control = t.touch;
		relayout(t.height);
		EXPECT_EQ(pd->key_px, t.key);
		EXPECT_EQ(pd->octave_px, t.octave);
		EXPECT_EQ(pd->row_px, t.row_px);
		EXPECT_EQ(pd->wanted_code, t.code);
	}
	wm.touch_control = 0;
	pd->type = 0;
	pd->rows = 1;
	pd->key_width = 100;
	pd->fixed_width = 0;
	relayout(100);
	// The buttons are placed at the next drawing, from the right edge.
	piano_draw(pd, 0, 0, 0, &wm);
	EXPECT_EQ(pd->applied_code, 10);
	EXPECT_EQ(pd->settings->x, 760);
	EXPECT_EQ(pd->draw->x, 740);
	EXPECT_EQ(pd->vel->x, 640);
	EXPECT_EQ(pd->vel->xsize, 100);
	EXPECT_EQ(pd->play->x, 620);
	EXPECT_EQ(pd->copy_line->x, 540);
	EXPECT_TRUE(pd->oct_inc->visible);
	EXPECT_FALSE(pd->oct_sel->visible);
	// the toggle hides the bar
	piano_toggle_bar(piano);
	EXPECT_EQ(pd->bar_wanted, 0);
	EXPECT_EQ(pd->wanted_code, 2);
	piano_draw(pd, 0, 0, 0, &wm);
	EXPECT_FALSE(pd->settings->visible);
	piano_toggle_bar(desktop);   // not a piano: nothing
}

TEST_F(piano_test, HitTest)
{
	make();
	relayout(100);
	ASSERT_EQ(pd->top, 20);
	struct row
	{
		int x, y, note;
	};
	const row rows[] = {
		{ 30, 90, 36 },    // C, right half, lower
		{ 30, 30, 37 },    // C sharp, upper
		{ 60, 90, 38 },    // D, lower
		{ 10, 250, 36 },   // below the window: the bottom row still plays
		{ 10, -250, 36 },  // above it: the top row (the same one)
		{ 60, 30, 37 },    // D's upper half belongs to C sharp
	};
	for (const row& t : rows) EXPECT_EQ(hit(t.x, t.y), t.note) << t.x << ", " << t.y;
	pd->type = 2;
	relayout(100);
	EXPECT_EQ(hit(336, 60), 19968);
}

TEST_F(piano_test, PointerNotes)
{
	make();
	relayout(100);
	// pointer 1 slides from C to D, stays, then lifts
	size_t mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 1, 30, 90);
	pointer(EVT_TOUCH_MOVE, 1, 60, 90);
	pointer(EVT_TOUCH_MOVE, 1, 62, 92);
	pointer(EVT_TOUCH_UP, 1, 62, 92);
	std::vector<ev4> want = { { 36, 128, probe, 0x423 }, { 36, 0, 0, 0x420 }, { 38, 128, probe, 0x423 },
		{ 38, 128, probe, 0x420 } };
	EXPECT_EQ(brief(sent(mark)), want);
	// only left buttons and pointers 0..9 count
	mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 10, 30, 90);
	wm_event right = {};
	right.type = EVT_MOUSE_DOWN;
	right.key = MOUSE_BUTTON_RIGHT;
	right.x = 30;
	right.y = 90;
	right.window = piano;
	EXPECT_EQ(piano_handler(&right, &wm), 0);
	EXPECT_TRUE(sent(mark).empty());
	// Free sends only presses, with pitches
	pd->type = 2;
	relayout(100);
	mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 1, 336, 60);
	pointer(EVT_TOUCH_MOVE, 1, 340, 60);
	pointer(EVT_TOUCH_UP, 1, 340, 60);
	auto free = brief(sent(mark));
	ASSERT_EQ(free.size(), 3u);
	EXPECT_EQ(free[0], (ev4 { 19968, 128, probe, 0x521 }));
	EXPECT_EQ(free[1].flags, 0x521u);
	EXPECT_EQ(free[2].flags, 0x520u);
	// "ppiano" notes are play only
	make("ppiano");
	relayout(100);
	mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 1, 30, 90);
	pointer(EVT_TOUCH_UP, 1, 30, 90);
	want = { { 36, 128, probe, 0x433 }, { 36, 128, probe, 0x430 } };
	EXPECT_EQ(brief(sent(mark)), want);
}

TEST_F(piano_test, DigitPad)
{
	make();
	relayout(100);
	set_edit_state(main, 1);
	// the note's octave digit: ten keys of 80 pixels in one row
	set_cursor(0, 1, 0);
	EXPECT_EQ(hit(7 * 80 + 1, 50), PIANO_NONE);
	EXPECT_EQ(pd->hover_digit, 7);
	hit(7 * 80 - 1, 50);
	EXPECT_EQ(pd->hover_digit, 6);
	// another digit: sixteen keys of 100 pixels in two rows
	int ch = column_char(1);
	set_cursor(0, ch, 0);
	hit(2 * 100 + 1, 60);
	EXPECT_EQ(pd->hover_digit, 10);
	hit(7 * 100 + 1, 10);
	EXPECT_EQ(pd->hover_digit, 7);
	// pointer 1 types nothing, pointer 0 types on release
	pd->auto_repeat = 0;
	pat_cell before = cell(0, 0);
	pointer(EVT_TOUCH_DOWN, 1, 7 * 100 + 1, 10);
	pointer(EVT_TOUCH_UP, 1, 7 * 100 + 1, 10);
	EXPECT_EQ(cell(0, 0), before);
	pointer(EVT_TOUCH_DOWN, 0, 7 * 100 + 1, 10);
	EXPECT_EQ(cell(0, 0), before);
	pointer(EVT_TOUCH_UP, 0, 7 * 100 + 1, 10);
	pat_cell typed = cell(0, 0);
	EXPECT_NE(typed, before);
	// the keyboard's '7' on the same column writes the same
	set_cursor(1, ch, 0);
	key('7');
	EXPECT_EQ(cell(1, 0).velocity, typed.velocity);
	// "ppiano" never shows the pad
	make("ppiano");
	relayout(100);
	set_cursor(0, ch, 0);
	EXPECT_EQ(hit(30, 90), 36);
}

TEST_F(piano_test, AutoRepeatInEditMode)
{
	make();
	relayout(100);
	wm.button_repeat_delay = 500;
	set_edit_state(main, 1);
	// a held note on the note column repeats from the delay on, at time 0
	set_cursor(0, 0, 0);
	size_t mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 0, 30, 90);
	wait_ms(400);
	EXPECT_EQ(sent(mark).size(), 1u);
	wait_ms(200);
	auto held = sent(mark);
	ASSERT_GE(held.size(), 2u);
	EXPECT_EQ(held[1].note, 36);
	EXPECT_EQ(held[1].flags, 0x23u);
	EXPECT_EQ(held[1].time, 0u);
	pointer(EVT_TOUCH_UP, 0, 30, 90);
	size_t after = ring().size();
	wait_ms(600);
	EXPECT_EQ(ring().size(), after);
	// a held digit is typed by the timer too, and once more on release
	int ch = column_char(1);
	set_cursor(0, ch, 0);
	set_cell(0, 0, { 0, 0, 0, 0, 0 });
	pointer(EVT_TOUCH_DOWN, 0, 7 * 100 + 1, 10);
	EXPECT_EQ(cell(0, 0).velocity, 0);
	wait_ms(600);
	EXPECT_NE(cell(0, 0).velocity, 0);
	pointer(EVT_TOUCH_UP, 0, 7 * 100 + 1, 10);
	EXPECT_EQ(pd->repeat_timer, -1);
}

TEST_F(piano_test, OctaveButtonsAndSettings)
{
	make();
	auto action = [&](window* w) { w->action_handler(w->action_user_data, w, &wm); };
	d->octave = 0;
	action(pd->oct_dec);
	EXPECT_EQ(d->octave, 0u);
	d->octave = 9;
	action(pd->oct_inc);
	EXPECT_EQ(d->octave, 9u);
	EXPECT_EQ(oprofile_get_int_value("octave", -1, nullptr), -1);
	action(pd->oct_dec);
	EXPECT_EQ(d->octave, 8u);
	EXPECT_EQ(oprofile_get_int_value("octave", -1, nullptr), 8);
	pd->oct_sel->action_result = 3;
	action(pd->oct_sel);
	EXPECT_EQ(d->octave, 3u);
	EXPECT_EQ(oprofile_get_int_value("octave", -1, nullptr), -1);

	// rows 0 from a hand-edited profile: clamped, the piano opens and draws
	oprofile_set_int_value("mpiano_r", 0, nullptr);
	make("mpiano");
	EXPECT_EQ(pd->rows, 1);
	redraw();
	open_piano_kbd_settings(piano, &wm);
	window* dlg = find_window_by_handler(wm.root, dialog_handler);
	ASSERT_NE(dlg, nullptr);
	dialog_data* dd = dialog_get_data(dlg);
	ASSERT_EQ(dd->buttons_count, 4);
	dialog_item* rows = dialog_get_item(dialog_get_items(dlg), ('r' << 24) | ('o' << 16) | ('w' << 8) | 's');
	ASSERT_NE(rows, nullptr);
	auto press = [&](int button) { action(dd->buttons[button]); };
	// Reset puts the defaults back and applies nothing
	rows->value = 3;
	press(2);
	EXPECT_EQ(rows->value, 1);
	EXPECT_EQ(pd->rows, 1);
	EXPECT_EQ(oprofile_get_int_value("mpiano_r", -1, nullptr), 0);
	// Apply writes, keeps the dialog open
	rows->value = 2;
	press(3);
	EXPECT_EQ(pd->rows, 2);
	EXPECT_EQ(oprofile_get_int_value("mpiano_r", -1, nullptr), 2);
	ASSERT_EQ(find_window_by_handler(wm.root, dialog_handler), dlg);
	// OK with every default leaves no keys and closes
	rows->value = 1;
	press(0);
	EXPECT_EQ(pd->rows, 1);
	for (const char* s : { "_m", "_r", "_rn", "_kw", "_ks", "_ci", "_ar" })
		EXPECT_EQ(oprofile_get_int_value((std::string("mpiano") + s).c_str(), -1, nullptr), -1) << s;
	EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr);
}

TEST_F(piano_test, BrushModePlaysAndTransposes)
{
	make();
	relayout(100);
	int lead = probe + 1;
	set_brush({ { 37, 0, (uint16_t)lead, 0, 0 }, { 44, 0, (uint16_t)lead, 0, 0 } });
	action_brush_mode();
	ASSERT_EQ(pd->brush_mode, 1);
	// on key 43 (G): only that track, on its own channel
	size_t mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 0, 230, 90);
	EXPECT_EQ(d->brush.play_flags, 4u);
	pointer(EVT_TOUCH_UP, 0, 230, 90);
	std::vector<ev4> want = { { 43, 128, probe, 0x481 }, { 43, 128, probe, 0x480 } };
	EXPECT_EQ(brief(sent(mark)), want);
	EXPECT_EQ(d->brush.play_flags, 0u);
	// on key 40 (E): nothing near, the whole line; one octave right moves it
	mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 0, 150, 90);
	pointer(EVT_TOUCH_MOVE, 0, 150 + 10, 90);   // within the semitone: nothing
	EXPECT_EQ(sent(mark).size(), 2u);
	pointer(EVT_TOUCH_MOVE, 0, 150 + pd->octave_px, 90);
	pointer(EVT_TOUCH_UP, 0, 150 + pd->octave_px, 90);
	want = { { 36, 128, probe, 0x81 }, { 43, 128, probe, 0x481 }, { 36, 128, probe, 0x80 }, { 48, 128, probe, 0x81 },
		{ 43, 128, probe, 0x480 }, { 55, 128, probe, 0x481 }, { 48, 128, probe, 0x80 }, { 55, 128, probe, 0x480 } };
	EXPECT_EQ(brief(sent(mark)), want);
	EXPECT_EQ(d->brush.cells[0].note, 49);
	EXPECT_EQ(d->brush.cells[1].note, 56);
	EXPECT_EQ(d->brush.play_flags, 0u);
	// an empty brush sends nothing
	d->brush.tracks = 0;
	mark = ring().size();
	pointer(EVT_TOUCH_DOWN, 0, 150, 90);
	pointer(EVT_TOUCH_UP, 0, 150, 90);
	EXPECT_TRUE(sent(mark).empty());
	action_brush_mode();
	EXPECT_EQ(pd->blink_timer, -1);
}

TEST_F(piano_test, ChordIsCaptured)
{
	make();
	relayout(100);
	auto chord = [&](std::vector<int> xs) {
		for (size_t p = 0; p < xs.size(); p++) pointer(EVT_TOUCH_DOWN, (int)p, xs[p], 90);
		render();
		frame();
		for (size_t p = 0; p < xs.size(); p++) pointer(EVT_TOUCH_UP, (int)p, xs[p], 90);
		render();
		frame();
	};
	// C E G
	chord({ 10, 150, 230 });
	ASSERT_EQ(d->brush.tracks, 3);
	EXPECT_EQ(d->brush.lines, 1);
	const int notes[3] = { 37, 41, 44 };
	for (int t = 0; t < 3; t++) {
		EXPECT_EQ(d->brush.cells[t].note, notes[t]);
		EXPECT_EQ(d->brush.cells[t].velocity, 0);
		EXPECT_EQ(d->brush.cells[t].module, probe + 1);
	}
	EXPECT_EQ(d->brush.held_mask, 0u);
	// the next chord replaces it: D F
	chord({ 60, 180 });
	ASSERT_EQ(d->brush.tracks, 2);
	EXPECT_EQ(d->brush.cells[0].note, 39);
	EXPECT_EQ(d->brush.cells[1].note, 42);
}

} // namespace

// The interpolator window over the in-process application: its settings file,
// the cells its buttons give a block through the engine's real journal, and
// the undo record that carries them.
#include "support/pat_harness.h"
#include "app/pattern/col_selector.h"
#include "app/pattern/pat_interp.h"
#include "base/undo.h"
#include "wm/draw.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"

#include "wm/widgets/dialog.h"
#include "wm/x11_device.h"
#include <functional>

namespace {

// Writes the bytes as the whole settings file; a failed open or short write ends this helper
// through the assert and marks the test failed.
void write_file(const std::vector<uint8_t>& bytes)
{
	int f = ofs_open(PAT_INTERP_SETTINGS_FILE, "wb");
	ASSERT_NE(f, 0);
	ASSERT_EQ(ofs_write(bytes.data(), 1, bytes.size(), f), bytes.size());
	ofs_close(f);
}

// Reads the file one byte at a time until a read returns less than one byte; a missing file gives
// an empty vector, which the tests take to mean nothing was written.
std::vector<uint8_t> read_file()
{
	std::vector<uint8_t> r;
	int f = ofs_open(PAT_INTERP_SETTINGS_FILE, "rb");
	if (!f) return r;
	uint8_t b;
	while (ofs_read(&b, 1, 1, f) == 1) r.push_back(b);
	ofs_close(f);
	return r;
}

// Flattens the eight settings fields in a fixed order, so one EXPECT_EQ compares them all and
// prints both vectors on a mismatch.
std::vector<int> fields(const pat_interp_settings& s)
{
	return { s.curve, s.ping_pong, (int)s.mask, s.noise, s.repeat, s.env1, s.env2, s.step };
}

struct pat_interp_test : pat_harness
{
	// Points at the open window's data; only valid after open_window.
	pat_interp_data* id = nullptr;

	void SetUp() override
	{
		pat_harness::SetUp();
		// Each test starts with no settings file, so loading gives the defaults.
		ofs_remove_file(PAT_INTERP_SETTINGS_FILE);
	}
	void TearDown() override
	{
		ofs_remove_file(PAT_INTERP_SETTINGS_FILE);
		pat_harness::TearDown();
	}
	void open_window()
	{
		show_pat_interpolator(main);
		ASSERT_NE(ped->interp_win, nullptr);
		// The interpolator's content is the child running its handler; that child's data holds the
		// controls the tests press.
		window* w = find_child_by_handler(ped->interp_win, pat_interpolator_win_handler);
		ASSERT_NE(w, nullptr);
		id = (pat_interp_data*)w->data;
	}
	// Track 0, lines 0 .. lines - 1.
	void select(int lines)
	{
		g->sel_track1 = 0;
		g->sel_track2 = 0;
		g->sel_line1 = 0;
		g->sel_line2 = lines;
	}
	// Calls the button's action handler directly, the same path a click would take.
	void press(window* b) { b->action_handler(b->action_user_data, b, &wm); }
	int actions() const { return (int)e->undo.done; }
	// Newest done action in the undo ring: with first 3, done 2 and capacity 4 the index is (3 + 2
	// - 1) % 4 = 0.
	const undo_action& last() const { return e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity]; }
	std::vector<int> values(int lines) const
	{
		std::vector<int> v;
		for (int k = 0; k < lines; k++) v.push_back(cell(0, k).value);
		return v;
	}
};

TEST_F(pat_interp_test, SettingsFileReadsUpToTheFirstBadField)
{
	pat_interp_settings s;
	const std::vector<int> defaults = { 0, 0, 0x80, 0, 0, 32768, 0, 1 };
	pat_interp_load_settings(&s, PAT_INTERP_SETTINGS_FILE);
	EXPECT_EQ(fields(s), defaults);

	std::vector<uint8_t> noise_40000 = { 3, 1, 0x21, 0x40, 0x9C, 0, 0, 5, 0, 0, 0 };
	struct
	{
		std::vector<uint8_t> bytes;
		std::vector<int> expected;
	} cases[] = {
		{ { 9 }, defaults },
		{ { 2, 1 }, { 2, 1, 0x80, 0, 0, 32768, 0, 1 } },
		{ { 2, 1, 5 }, { 2, 1, 5, 0, 0, 32768, 0, 1 } },
		{ { 2, 7, 5 }, { 2, 0, 0x80, 0, 0, 32768, 0, 1 } },
		{ noise_40000, { 3, 1, 0x21, 0, 0, 32768, 0, 1 } },
		// A step byte of 0 is taken as it is (the interpolation copes with it).
		{ { 4, 0, 0x41, 0, 1, 0, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0 },
			{ 4, 0, 0x41, 256, 31, 0, 32768, 0 } },
	};
	// The same struct is reused, yet fields after a rejected byte come back as defaults (the case
	// of a lone 9 gives all defaults), so loading resets before it reads.
	for (auto& c : cases) {
		write_file(c.bytes);
		pat_interp_load_settings(&s, PAT_INTERP_SETTINGS_FILE);
		EXPECT_EQ(fields(s), c.expected) << c.bytes.size() << " bytes";
	}

	// Round trip: saving writes 20 bytes and loading them restores all eight fields.
	pat_interp_settings w = { 3, 1, 0x46, 1234, 17, 999, 32768, 8 };
	ASSERT_EQ(pat_interp_save_settings(&w, PAT_INTERP_SETTINGS_FILE), 0);
	EXPECT_EQ(read_file().size(), 20u);
	pat_interp_load_settings(&s, PAT_INTERP_SETTINGS_FILE);
	EXPECT_EQ(fields(s), fields(w));
}

TEST_F(pat_interp_test, WindowTakesTheFileAndWritesItWhenClosed)
{
	write_file({ 2, 1, 5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 4 });
	open_window();
	EXPECT_EQ(id->curve, 2);
	EXPECT_EQ(id->ping_pong_on, 1);
	EXPECT_EQ(id->step_value, 4);
	csel_data* cs = (csel_data*)id->csel->data;
	EXPECT_EQ(cs->mask, 5u);
	EXPECT_EQ(cs->multi, 0);
	EXPECT_EQ(scrollbar_get_value(id->repeat, &wm), 3);
	EXPECT_EQ(scrollbar_get_value(id->env1, &wm), 0x4000);
	// A button that is on is drawn in a 90 blend of the selection and button colours; one that is
	// off keeps the plain button colour.
	uint32_t on = draw_blend(wm.selection_color, wm.button_color, 90);
	EXPECT_EQ(id->curves[2]->color, on);
	EXPECT_EQ(id->curves[0]->color, wm.button_color);
	EXPECT_EQ(id->ping_pong->color, on);
	EXPECT_STREQ(((button_data*)id->step->data)->caption, "4");

	press(id->curves[4]);
	button_set_menu_val(id->step, 1);
	press(id->step);
	EXPECT_STREQ(((button_data*)id->step->data)->caption, "2");
	// Removing the file first lets the check after closing show that hiding the window writes
	// nothing.
	ofs_remove_file(PAT_INTERP_SETTINGS_FILE);
	// Closing only hides; the file is written when the editor goes.
	send_event_now(id->win, EVT_CLOSE_REQUEST, &wm);
	EXPECT_FALSE(ped->interp_win->visible);
	EXPECT_TRUE(read_file().empty());
	// Destroying the main window is what saves the settings: curve 4 lands in the first byte, mask
	// 5 in the third, and step 2 in the last.
	remove_window(main, &wm);
	main = nullptr;
	std::vector<uint8_t> f = read_file();
	ASSERT_EQ(f.size(), 20u);
	EXPECT_EQ(f[0], 4);
	EXPECT_EQ(f[2], 5);
	EXPECT_EQ(f[19], 2);
}

// Escape after a click inside the window closes it; it never reaches the main
// window's keys, where it asks whether to exit.
TEST_F(pat_interp_test, EscapeClosesTheWindowWhateverInsideHasTheFocus)
{
	// Counts visible dialogs anywhere under a window; a nonzero count would mean Escape reached
	// the main window and opened its exit question.
	std::function<int(window*)> dialogs = [&](window* w) {
		int n = w->visible && w->handler == dialog_handler;
		for (int i = 0; i < w->children_count; i++)
			if (w->children[i]) n += dialogs(w->children[i]);
		return n;
	};
	// Repeats with the focus on the window itself, the column selector and the noise control.
	for (int inner = 0; inner < 3; inner++) {
		SCOPED_TRACE(inner);
		open_window();
		ASSERT_TRUE(ped->interp_win->visible);
		// the column selector fits, "+" at its end included, unless the
		// window already takes the whole screen; it opens inside the screen
		window* frame = ped->interp_win;
		EXPECT_TRUE(id->csel->x + id->csel->xsize <= id->win->xsize || frame->xsize >= wm.screen_xsize);
		EXPECT_GE(frame->x, 0);
		EXPECT_LE(frame->x + frame->xsize, wm.screen_xsize);
		window* focus = inner == 0 ? id->win : inner == 1 ? id->csel : id->noise;
		set_focus_window(focus, &wm);
		down(KEY_ESCAPE);
		up(KEY_ESCAPE);
		EXPECT_FALSE(ped->interp_win->visible);
		EXPECT_EQ(dialogs(wm.root), 0);
	}
}

TEST_F(pat_interp_test, NothingWrittenOnExitRequestTwo)
{
	open_window();
	// With exit_request set to 2, tearing down the editor leaves the settings file unwritten.
	__atomic_store_n(&wm.exit_request, 2, __ATOMIC_RELAXED);
	remove_window(main, &wm);
	main = nullptr;
	EXPECT_TRUE(read_file().empty());
}

TEST_F(pat_interp_test, ButtonsFillTheSelectedBlock)
{
	open_window();
	struct
	{
		const char* what;
		void (*set)(pat_interp_test* t);
		int lines;
		bool all_0x8000;
		bool envelope;
		std::vector<int> expected;
	} cases[] = {
		{ "defaults", [](pat_interp_test*) {}, 5, false, false, { 0, 0x2000, 0x4000, 0x6000, 0x8000 } },
		{ "ping pong", [](pat_interp_test* t) { t->press(t->id->ping_pong); }, 5, false, false,
			{ 0, 0x4000, 0x8000, 0x4000, 0 } },
		{ "third curve", [](pat_interp_test* t) { t->press(t->id->curves[2]); }, 5, false, false,
			{ 0, 0x800, 0x2000, 0x4800, 0x8000 } },
		{ "step item 1",
			[](pat_interp_test* t) {
				button_set_menu_val(t->id->step, 1);
				t->press(t->id->step);
			},
			5, false, false, { 0, 0x1111, 0x4000, 0x1111, 0x8000 } },
		{ "repeat 1, 8 lines", [](pat_interp_test* t) { scrollbar_set_value(t->id->repeat, 1); }, 8, false, false,
			{ 0, 10922, 21845, 32768, 0, 10922, 21845, 32768 } },
		{ "envelope 32768 to 0",
			[](pat_interp_test* t) {
				scrollbar_set_value(t->id->env1, 32768);
				scrollbar_set_value(t->id->env2, 0);
			},
			5, true, true, { 0x8000, 0x6000, 0x4000, 0x2000, 0 } },
	};
	for (auto& c : cases) {
		// Each case starts from the defaults, over fresh cells.
		press(id->curves[0]);
		if (id->ping_pong_on) press(id->ping_pong);
		button_set_menu_val(id->step, 0);
		press(id->step);
		scrollbar_set_value(id->repeat, 0);
		for (int k = 0; k < 8; k++) set_cell(0, k, { 0, 0, 0, 0, c.all_0x8000 || k == c.lines - 1 ? 0x8000 : 0x1111 });
		// The first line holds 0, so interpolation runs from 0 to 0x8000; envelope cases fill
		// every line with 0x8000 to have something to scale.
		set_cell(0, 0, { 0, 0, 0, 0, c.all_0x8000 ? 0x8000 : 0 });
		select(c.lines);
		c.set(this);
		int n = actions();
		press(c.envelope ? id->envelope : id->interpolate);
		// Each press adds exactly one undo action.
		EXPECT_EQ(actions(), n + 1) << c.what;
		EXPECT_EQ(values(c.lines), c.expected) << c.what;
	}
	// The repeat scrollbar shows its value plus one, so repeat 1 sits at offset 1 and is shown as
	// 2.
	EXPECT_EQ(((scrollbar_data*)id->repeat->data)->offset, 1);   // repeat 1 shows 2

	// An empty selection records nothing.
	int n = actions();
	select(0);
	press(id->interpolate);
	EXPECT_EQ(actions(), n);
}

TEST_F(pat_interp_test, InterpolateRecordsOperationNineWithTheBlock)
{
	open_window();
	set_cell(0, 0, { 0, 0, 0, 0, 0 });
	set_cell(0, 4, { 0, 0, 0, 0, 0x8000 });
	// A note and a stray value on a middle line show that only the value column is rewritten and
	// that undo brings the old value back.
	set_cell(0, 2, { 60, 0, 0, 0, 0x7777 });
	select(5);
	int n = actions();
	press(id->interpolate);
	ASSERT_EQ(actions(), n + 1);
	const undo_action& a = last();
	EXPECT_EQ(a.type, KALDER_ACTION_SELECTION_OP);
	EXPECT_EQ(a.par0, pat);
	// Operation code 9 is stored in par2 of the selection-operation record, with the pattern
	// number in par0.
	EXPECT_EQ(a.par2, 9);
	ASSERT_NE(a.data, nullptr);
	const uint8_t header[16] = { 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0 };
	EXPECT_EQ(memcmp(a.data, header, 16), 0);
	EXPECT_EQ(values(5), (std::vector<int>{ 0, 0x2000, 0x4000, 0x6000, 0x8000 }));
	EXPECT_EQ(cell(0, 2).note, 60);
	execute_undo(&e->undo);
	EXPECT_EQ(cell(0, 2), (pat_cell{ 60, 0, 0, 0, 0x7777 }));
	EXPECT_EQ(cell(0, 4), (pat_cell{ 0, 0, 0, 0, 0x8000 }));
}

}

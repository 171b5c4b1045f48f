// Keyboard note entry on the headless application: note keys through the live
// ring and the engine's echo, typed values as undo actions, the key channel
// table, cursor and selection keys.
#include "support/pat_harness.h"
#include "app/timeline/timeline.h"
#include "wm/keymap.h"
#include "wm/x11_device.h"

namespace {

struct pat_kbd_test : pat_harness
{
	void edit(int on) { set_edit_state(main, on); }
	// Echoes what the engine played into the pattern.
	void play_and_echo()
	{
		render();
		frame();
	}
	void reset_journal() { undo_reset(&e->undo); }
	int note_ons() const { return probe_count(TSYNTH_CMD_NOTE_ON); }
};

TEST_F(pat_kbd_test, EditOffNoteKeyPlaysAndReleases)
{
	down('z');
	up('z');
	auto r = ring();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].note, 36);
	EXPECT_EQ(r[0].velocity, 128);
	EXPECT_EQ(r[0].module, probe);
	EXPECT_EQ(r[0].flags, 3u);
	EXPECT_EQ(r[0].time, key_time());
	EXPECT_EQ(r[1].note, 36);
	EXPECT_EQ(r[1].velocity, 0);
	EXPECT_EQ(r[1].module, 0);
	EXPECT_EQ(r[1].flags, 0u);
	EXPECT_EQ(levels(), 0);
	play_and_echo();
	EXPECT_EQ(note_ons(), 1);
	EXPECT_EQ(probe_count(TSYNTH_CMD_NOTE_OFF), 1);
	EXPECT_EQ(cell(0, 0), (pat_cell { 0, 0, 0, 0, 0 }));
}

TEST_F(pat_kbd_test, EchoWritesAtTheCursorOfItsArrival)
{
	struct row
	{
		int v, move_to, velocity, line;
	};
	for (row t : { row { 128, -1, 0, 0 }, row { 64, -1, 65, 0 }, row { 128, 7, 0, 7 } }) {
		SCOPED_TRACE(testing::Message() << "V " << t.v << " move " << t.move_to);
		for (int l = 0; l < 16; l++) set_cell(0, l, { 0, 0, 0, 0, 0 });
		reset_journal();
		set_cursor(0, 0, 0);
		e->live_events->velocity_scale = t.v;
		edit(1);
		key('z');
		render();
		EXPECT_EQ(levels(), 0);
		if (t.move_to >= 0) set_cursor(0, 0, t.move_to);
		frame();
		EXPECT_EQ(cell(0, t.line), (pat_cell { 37, t.velocity, probe + 1, 0, 0 }));
		EXPECT_EQ(cursor(), (pat_cursor { 0, 0, t.line + 1 }));
		EXPECT_EQ(levels(), 1);
	}
	// undo and redo of the last one go through the keys and the feedback
	set_cursor(0, 0, 0);
	key('z', EVT_FLAG_CTRL);
	EXPECT_EQ(cell(0, 7), (pat_cell { 0, 0, 0, 0, 0 }));
	EXPECT_EQ(cursor().line, 7);
	key('y', EVT_FLAG_CTRL);
	EXPECT_EQ(cell(0, 7), (pat_cell { 37, 0, probe + 1, 0, 0 }));
	EXPECT_EQ(cursor().line, 8);
}

TEST_F(pat_kbd_test, TypedValuesAndDelete)
{
	const pat_cell full = { 37, 10, 4, 0x0512, 7 };
	int module_last = g->col_xsize[2] - 1;
	// next: where the cursor goes, as column, position and lines down: along
	// the field, or after its last digit back to its start a line lower.
	struct row
	{
		const char* name;
		int column, pos, code;
		pat_cell before, after;
		int next_column, next_pos, down;
	};
	const row rows[] = {
		{ "velocity 9 caps", 1, 0, '9', { 0, 0, 0, 0, 0 }, { 0, 129, 0, 0, 0 }, 1, 1, 0 },
		{ "velocity low nibble", 1, 1, '7', { 0, 0x21, 0, 0, 0 }, { 0, 0x28, 0, 0, 0 }, 1, 0, 1 },
		{ "module", 2, module_last, 'b', { 0, 0, 0, 0, 0 }, { 0, 0, 12, 0, 0 }, 2, 0, 1 },
		{ "controller c", 3, 1, 'c', { 0, 0, 0, 0, 0 }, { 0, 0, 0, 0x0C00, 0 }, 3, 0, 1 },
		{ "effect", 4, 0, 'd', { 0, 0, 0, 0x0C00, 0 }, { 0, 0, 0, 0x0CD0, 0 }, 4, 1, 0 },
		{ "value high a", 5, 0, 'a', { 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0xA000 }, 5, 1, 0 },
		{ "value high second digit", 5, 1, 'a', { 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0x0A00 }, 6, 0, 0 },
		{ "value low", 6, 1, 'e', { 0, 0, 0, 0, 0x1230 }, { 0, 0, 0, 0, 0x123E }, 5, 0, 1 },
		{ "octave of a note", 0, 1, '5', { 37, 0, 0, 0, 0 }, { 61, 0, 0, 0, 0 }, 0, 1, 1 },
		{ "octave of a note off", 0, 1, '5', { 128, 0, 0, 0, 0 }, { 128, 0, 0, 0, 0 }, 0, 1, 1 },
		{ "delete in the effect column", 4, 1, KEY_DELETE, full, { 37, 10, 4, 0, 7 }, 4, 1, 1 },
		{ "delete in the note column", 0, 0, KEY_DELETE, full, { 0, 0, 0, 0x0512, 7 }, 0, 0, 1 },
		{ "delete a velocity", 1, 1, KEY_DELETE, full, { 37, 0, 4, 0x0512, 7 }, 1, 1, 1 },
		{ "note off", 0, 0, '`', full, { 128, 10, 0, 0x0512, 7 }, 0, 0, 1 },
	};
	edit(1);
	for (const row& t : rows) {
		SCOPED_TRACE(t.name);
		reset_journal();
		set_cell(1, 2, t.before);
		set_cell(1, 3, { 0, 0, 0, 0, 0 });
		int ch = column_char(t.column) + t.pos;
		set_cursor(1, ch, 2);
		key(t.code);
		EXPECT_EQ(cell(1, 2), t.after);
		EXPECT_EQ(levels(), 1);
		EXPECT_EQ(cursor(), (pat_cursor { 1, column_char(t.next_column) + t.next_pos, 2 + t.down }));
		EXPECT_TRUE(ring().empty());   // also the empty releases of 'b', 'c', 'd' and 'e'
	}
}

// Typing "0A" with edit step 1 fills one effect field, then goes a line down
// to the field's start; "1234" fills the value's four digits on one line.
TEST_F(pat_kbd_test, TypedDigitsFillOneFieldBeforeTheEditStep)
{
	edit(1);
	d->edit_step = 1;
	set_cursor(0, column_char(4), 5);
	key('0');
	key('a');
	EXPECT_EQ(cell(0, 5).word & 0xFF, 0x0A);
	EXPECT_EQ(cell(0, 6), (pat_cell { 0, 0, 0, 0, 0 }));
	EXPECT_EQ(cursor(), (pat_cursor { 0, column_char(4), 6 }));
	EXPECT_EQ(levels(), 2);

	set_cursor(0, column_char(5), 6);
	for (int k : { '1', '2', '3', '4' }) key(k);
	EXPECT_EQ(cell(0, 6).value, 0x1234);
	EXPECT_EQ(cell(0, 7), (pat_cell { 0, 0, 0, 0, 0 }));
	EXPECT_EQ(cursor(), (pat_cursor { 0, column_char(5), 7 }));

	// each digit is its own undo level; undo takes the last one back
	key('z', EVT_FLAG_CTRL);
	EXPECT_EQ(cell(0, 6).value, 0x1230);
}

TEST_F(pat_kbd_test, EditStepMovesTheCursor)
{
	edit(1);
	d->edit_step = 0;
	set_cursor(0, column_char(1) + 1, 5);
	for (int k : { '1', '2', '3' }) key(k);
	EXPECT_EQ(levels(), 3);
	EXPECT_EQ(cursor().line, 5);
	EXPECT_EQ(cell(0, 5).velocity, 0x23 + 1);   // low, high, low: back to the start after the last digit
	key('4');
	EXPECT_EQ(cell(0, 5).velocity, 0x43 + 1);

	d->edit_step = 4;
	set_cursor(0, column_char(1) + 1, 14);
	key('4');
	EXPECT_EQ(cursor().line, 2);
	EXPECT_EQ(cell(0, 14).velocity, 0x04 + 1);
}

TEST_F(pat_kbd_test, InsertAndBackspace)
{
	edit(1);
	set_cell(0, 2, { 20, 0, 0, 0, 0 });
	set_cell(0, 3, { 30, 0, 0, 0, 0 });
	set_cursor(0, 0, 3);
	key(KEY_INSERT);
	EXPECT_EQ(cursor().line, 4);
	EXPECT_EQ(cell(0, 3).note, 0);
	EXPECT_EQ(cell(0, 4).note, 30);
	EXPECT_TRUE(ring().empty());
	const undo_action& a = e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity];
	EXPECT_EQ(a.type, KALDER_ACTION_INSERT);
	EXPECT_EQ(a.par0, pat);   // the bare pattern number, no edit step

	key('z', EVT_FLAG_CTRL);
	set_cursor(0, 0, 3);
	key(KEY_BACKSPACE);
	EXPECT_EQ(cursor().line, 2);
	EXPECT_EQ(cell(0, 2).note, 30);
	EXPECT_EQ(cell(0, 3).note, 0);
}

TEST_F(pat_kbd_test, KeyChannelTable)
{
	// ',' held, Shift+0 (octave 4), 'z' gives the same note 48: silent
	down(',');
	down('0', EVT_FLAG_SHIFT);
	up('0', EVT_FLAG_SHIFT);
	EXPECT_EQ(d->octave, 4u);
	down('z');
	up('z');
	up(',');
	auto r = ring();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].note, 48);
	EXPECT_EQ(r[1].note, 48);
	EXPECT_EQ(r[1].flags & 1, 0u);
	render();

	// 'z' held, octave up, 'z' again: the same key with another note is silent
	piano_set_octave(main, 3, 0);
	down('z');
	down('0', EVT_FLAG_SHIFT);
	up('0', EVT_FLAG_SHIFT);
	down('z');
	up('z');
	r = ring();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].note, 36);
	EXPECT_EQ(r[1].note, 36);
	EXPECT_EQ(r[1].flags & 1, 0u);
	render();

	// 32 held keys at most
	piano_set_octave(main, 3, 0);
	for (int code = 190; code <= 222; code++) {
		kalder_live_event ev = {};
		ev.velocity = 128;
		ev.flags = 3;
		send_kbd_event(main, &ev, code, 0);
	}
	EXPECT_EQ(ring().size(), 32u);
	render();
	for (uint32_t& k : g->key_channels) k = 0;

	// notes of 120 and above are never sent
	piano_set_octave(main, 8, 0);
	key('u');
	key('i');
	r = ring();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].note, 119);
	EXPECT_EQ(r[1].note, 119);
}

TEST_F(pat_kbd_test, OctaveSettingAndProfile)
{
	struct row
	{
		int value, relative, octave;
	};
	for (row t : { row { 10, 0, 3 }, row { -1, 0, 3 }, row { 9, 0, 9 }, row { 1, 1, 9 }, row { -20, 1, 0 },
			 row { 3, 0, 3 } }) {
		piano_set_octave(main, t.value, t.relative);
		EXPECT_EQ(d->octave, (uint32_t)t.octave) << t.value << " " << t.relative;
		EXPECT_EQ(oprofile_get_int_value("octave", -1, nullptr), t.octave == 3 ? -1 : t.octave);
	}
}

TEST_F(pat_kbd_test, EchoFilters)
{
	edit(1);
	struct row
	{
		uint32_t flags;
		int note;
		pat_cell after;
	};
	const row rows[] = {
		{ 0x81, 40, { 0, 0, 0, 0, 0 } },                        // brush playback
		{ 0x41, 40, { 0, 0, 0, 0, 0 } },                        // theremin
		{ 0x11, 40, { 0, 0, 0, 0, 0 } },                        // do not record
		{ 0x00, 40, { 0, 0, 0, 0, 0 } },                        // a release
		{ 0x61, 40, { 41, 0, 3, 0, 0 } },                       // MIDI keyboard
		{ 0x101, 0x1234, { 133, 0, 3, 0, 0x1234 } },            // pitch
		{ 0x01, 127, { 0, 0, 0, 0, 0 } },                       // no cell note for it
	};
	for (const row& t : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << t.flags);
		set_cell(0, 0, { 0, 0, 0, 0, 0 });
		set_cursor(0, 0, 0);
		kalder_live_event ev = {};
		ev.note = t.note;
		ev.velocity = 128;
		ev.module = 2;
		ev.flags = t.flags;
		// the brush takes every echo it is given (it is not playing)
		int used = handle_kbd_out_event(main, &ev);
		EXPECT_EQ(cell(0, 0), t.after);
		int src = (t.flags >> 5) & 7;
		EXPECT_EQ(used, src == 2 || src == 4 ? 0 : 1);
	}
}

TEST_F(pat_kbd_test, CursorAndShiftSelection)
{
	struct row
	{
		const char* name;
		int from_line;
		int code;
		uint32_t flags;
		std::vector<int> selection;
		int line;
	};
	const row rows[] = {
		{ "shift down", 5, KEY_DOWN, EVT_FLAG_SHIFT, { 0, 5, 0, 6 }, 6 },
		{ "shift up", 5, KEY_UP, EVT_FLAG_SHIFT, { 0, 4, 0, 5 }, 4 },
		{ "shift down on the last line", 15, KEY_DOWN, EVT_FLAG_SHIFT, { 0, 15, 0, 16 }, 0 },
		{ "up wraps", 0, KEY_UP, 0, { 0, 0, 0, 0 }, 15 },
		{ "end", 3, KEY_END, 0, { 0, 0, 0, 0 }, 15 },
		{ "shift home", 3, KEY_HOME, EVT_FLAG_SHIFT, { 0, 0, 0, 3 }, 0 },
	};
	for (const row& t : rows) {
		SCOPED_TRACE(t.name);
		g->sel_track1 = g->sel_line1 = g->sel_track2 = g->sel_line2 = 0;
		g->shift_sel = 0;
		set_cursor(0, 0, t.from_line);
		key(t.code, t.flags);
		EXPECT_EQ(selection(), t.selection);
		EXPECT_EQ(cursor().line, t.line);
		EXPECT_EQ(focus(), ped->win);
	}
	// a second Shift move keeps the start
	g->shift_sel = 0;
	set_cursor(0, 0, 5);
	key(KEY_DOWN, EVT_FLAG_SHIFT);
	key(KEY_RIGHT, EVT_FLAG_SHIFT);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 5, 1, 6 }));
	EXPECT_EQ(cursor(), (pat_cursor { 1, 0, 6 }));
	key(KEY_DOWN);
	EXPECT_EQ(g->shift_sel, 0);
}

TEST_F(pat_kbd_test, PagesAndTrackWrap)
{
	int big = kalder_new_pattern(64, 4, 0, 100, 1, e);
	ASSERT_GE(big, 0);
	pat = big;
	for (auto [from, code, to] : { std::tuple { 10, KEY_PAGEDOWN, 26 }, std::tuple { 60, KEY_PAGEDOWN, 63 },
			 std::tuple { 20, KEY_PAGEUP, 4 }, std::tuple { 5, KEY_PAGEUP, 0 } }) {
		set_cursor(0, 0, from);
		key(code);
		EXPECT_EQ(cursor().line, to) << from;
	}
	int last_char = g->chars_per_track - 1;
	set_cursor(0, 0, 0);
	key(KEY_LEFT);
	EXPECT_EQ(cursor(), (pat_cursor { 3, last_char, 0 }));
	key(KEY_RIGHT);
	EXPECT_EQ(cursor(), (pat_cursor { 0, 0, 0 }));
	key(KEY_TAB, EVT_FLAG_SHIFT);
	EXPECT_EQ(cursor(), (pat_cursor { 3, 0, 0 }));
	key(KEY_TAB);
	EXPECT_EQ(cursor(), (pat_cursor { 0, 0, 0 }));
}

TEST_F(pat_kbd_test, SelectionKeys)
{
	key('a', EVT_FLAG_CTRL);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 3, 16 }));
	key('a', EVT_FLAG_CTRL);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 0, 0 }));
	// begin on line 6, end on line 2 of track 2
	set_cursor(1, 0, 6);
	key('9', EVT_FLAG_CTRL);
	EXPECT_EQ(g->sel_begin, 1);
	set_cursor(2, 0, 2);
	key('0', EVT_FLAG_CTRL);
	EXPECT_EQ(g->sel_begin, 0);
	EXPECT_EQ(selection(), (std::vector<int> { 1, 2, 2, 6 }));
	// a selection of one line is cleared by select_all
	g->sel_track1 = g->sel_track2 = 0;
	g->sel_line1 = 3;
	g->sel_line2 = 4;
	key('a', EVT_FLAG_CTRL);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 0, 0 }));
}

TEST_F(pat_kbd_test, ActionsReachTheirOwners)
{
	struct row
	{
		int code;
		uint32_t flags;
		const char* owner;   // the code that acts on the key
		const char* text;
	};
	const row rows[] = {
		{ 'x', EVT_FLAG_CTRL, "operation_with_selection", "3 0" },
		{ '=', EVT_FLAG_SHIFT, "operation_with_selection", "8 1" },
		{ '[', EVT_FLAG_SHIFT, "operation_with_selection", "8 -12" },
		{ '7', EVT_FLAG_SHIFT, "operation_with_selection", "13 -1" },
		{ 'p', EVT_FLAG_CTRL, "operation_with_selection", "12 0" },
		{ 'i', EVT_FLAG_CTRL, "operation_with_selection", "24 0" },
		{ 'w', EVT_FLAG_CTRL, "draw_tbar_open", "" },
		{ KEY_F1, EVT_FLAG_CTRL, "slice", "8 8" },
	};
	// draw and tslice have no default keys
	ASSERT_EQ(keymap_bind(nullptr, MAIN_KEYMAP_SECTION, 'w', EVT_FLAG_CTRL, 116, 1, 0, &wm), 0);
	ASSERT_EQ(keymap_bind(nullptr, MAIN_KEYMAP_SECTION, KEY_F1, EVT_FLAG_CTRL, 146, 1, 0, &wm), 0);
	// tslice: the timeline cursor inside the unselected pattern selects it, the song position cuts it
	timeline_editor_data* tl = (timeline_editor_data*)d->timeline_editor;
	ASSERT_NE(tl, nullptr);
	tl->cursor_line = 4;
	tl->cursor_track = 4;
	e->pats_info[pat].flags &= ~KALDER_PATTERN_INFO_FLAG_SELECTED;
	e->line = 8;
	// the operations record their code and parameter in the journal (a cut clears the selection)
	for (const row& t : rows) {
		g->sel_track1 = g->sel_track2 = 0;
		g->sel_line1 = 0;
		g->sel_line2 = 2;
		key(t.code, t.flags);
		if (std::string(t.owner) == "operation_with_selection") {
			ASSERT_GT(e->undo.done, 0u);
			const undo_action& a = e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity];
			EXPECT_EQ(std::to_string(a.par2) + " " + std::to_string(a.par3), t.text);
		} else if (std::string(t.owner) == "slice") {
			ASSERT_GT(e->undo.done, 0u);
			const undo_action& a = e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity];
			EXPECT_EQ(std::to_string(a.type) + " " + std::to_string(a.par2), t.text);
		} else if (std::string(t.owner) == "draw_tbar_open") {
			EXPECT_NE(d->draw_toolbar, nullptr);
		}
	}
	EXPECT_TRUE(e->pats_info[pat].flags & KALDER_PATTERN_INFO_FLAG_SELECTED);
	// edit step keys go round 0..16
	d->edit_step = 16;
	key('=', EVT_FLAG_CTRL);
	EXPECT_EQ(d->edit_step, 0);
	key('-', EVT_FLAG_CTRL);
	EXPECT_EQ(d->edit_step, 16);
}

TEST_F(pat_kbd_test, PlayKeysAndBrush)
{
	// 'e' holds a note; playnote (Ctrl+e) first releases it, then takes the
	// cell into the brush and plays it (a controller cell sounds nothing)
	d->brush.tracks = 0;
	set_cell(0, 0, { 0, 0, 0, 0x0100, 5 });
	down('e');
	down('e', EVT_FLAG_CTRL);
	auto r = ring();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[1].note, r[0].note);
	EXPECT_EQ(r[1].flags & 1, 0u);
	EXPECT_EQ(d->brush.play_flags, 1u);
	EXPECT_EQ(d->brush.tracks, 1);
	EXPECT_EQ(g->brush_play, 1);
	// a repeat does nothing
	d->brush.tracks = 0;
	down('e', EVT_FLAG_CTRL | EVT_FLAG_REPEAT);
	EXPECT_EQ(d->brush.tracks, 0);
	// another key stops the brush first
	down('x');
	EXPECT_EQ(d->brush.play_flags, 0u);
	EXPECT_EQ(g->brush_src_line, -1);
	EXPECT_EQ(g->brush_play, 0);
	up('x');
	up('e');
	render();
}

TEST_F(pat_kbd_test, ModuleKeys)
{
	tsynth_net* net = e->net;
	int a = tsynth_add_module(-1, probe_handler, "A", 0, 0, 0, 0, e->bpm, e->speed, net);
	int b = tsynth_add_module(-1, probe_handler, "B", 0, 0, 0, 0, e->bpm, e->speed, net);
	ASSERT_EQ(a, probe + 1);
	ASSERT_EQ(b, probe + 2);
	ASSERT_EQ((int)net->mods_num, b + 1);
	struct pos
	{
		int mod, x, y;
	};
	for (pos p : { pos { 0, -1000, -1000 }, pos { probe, 0, 0 }, pos { a, 100, 0 }, pos { b, 30, 40 } }) {
		net->mods[p.mod].x = p.x;
		net->mods[p.mod].y = p.y;
	}
	struct row
	{
		const char* name;
		int from, code;
		uint32_t flags;
		int to;
	};
	const row rows[] = {
		{ "next_mod", probe, '.', EVT_FLAG_SHIFT, a },
		{ "next_mod wraps", b, '.', EVT_FLAG_SHIFT, 0 },
		{ "prev_mod wraps", 0, ',', EVT_FLAG_SHIFT, b },
		{ "next_modx nearest", probe, KEY_RIGHT, EVT_FLAG_CTRL, b },
		{ "prev_modx", a, KEY_LEFT, EVT_FLAG_CTRL, b },
		{ "prev_mody", b, KEY_UP, EVT_FLAG_CTRL, probe },
		{ "next_mody none", b, KEY_DOWN, EVT_FLAG_CTRL, b },
		{ "next_mody", probe, KEY_DOWN, EVT_FLAG_CTRL, b },
	};
	for (const row& t : rows) {
		e->sel_module = t.from;
		key(t.code, t.flags);
		EXPECT_EQ(e->sel_module, t.to) << t.name;
	}
}

} // namespace

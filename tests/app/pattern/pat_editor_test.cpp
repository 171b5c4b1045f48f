// The pattern editor foundation on the window-less device (S 20, 800 x 600):
// the settings file, the frame's layout and edit mode, the undo records through
// the engine's real journal, the column selector, the grid's geometry, cell
// texts and hints, and the grid's pixels.
#include "wm/widget_fixture.h"
#include "app/pattern/col_selector.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "synth/net.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a real main window with an offline sound stream and exposes the window data, the pattern
// editor frame and the grid. Each test opens and closes this itself, sometimes several times.
struct pat_editor_test : widget_fixture
{
	ombrel_sound* ss = nullptr;
	window* main = nullptr;
	kalder_window_data* d = nullptr;
	pat_editor_data* ped = nullptr;
	pat_grid_data* g = nullptr;

	void SetUp() override
	{
		widget_fixture::SetUp();
		// Removing the settings file first means every test starts from the defaults unless it
		// writes a file.
		ofs_remove_file(PAT_EDITOR_SETTINGS_FILE);
	}
	void profile(const char* k, const char* v)
	{
		ASSERT_EQ(oprofile_set_str_value(k, v, nullptr), 0);
		// The key is also kept in keys, the fixture's list of profile keys set by the test.
		keys.push_back(k);
	}
	// The main window with its "Pattern editor" pane stretched over the whole screen.
	void open()
	{
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(ss, nullptr);
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, 44100, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
		wm.sound = ss;
		main = new_window("Kalder", 0, 0, SCREEN_X, SCREEN_Y, 0, desktop, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		d = check_kalder_win(main, "test");
		ASSERT_NE(d, nullptr);
		ASSERT_NE(d->pat_editor, nullptr);
		// Gives the pattern editor pane all of the main window's height, so the frame layout can
		// be checked against the full 800 x 600.
		set_window_controller(d->pat_editor, CONTROLLER_Y2, &wm, LAYOUT_PERCENT, 100);
		// The other panes are hidden, with null ones skipped, so they take no space.
		for (window* w : { d->divider, d->divider2, d->net_editor, d->timeline })
			if (w) w->flags |= WIN_FLAG_HIDDEN;
		show_window(main, &wm);
		recalc_regions(&wm);
		ped = (pat_editor_data*)d->pat_editor_frame;
		g = (pat_grid_data*)d->pat_grid;
		ASSERT_NE(ped, nullptr);
		ASSERT_NE(g, nullptr);
	}
	// Closing writes the settings file, which is why the settings test reads it only after close.
	// The pointers are reset so that TearDown's second close does nothing.
	void close()
	{
		if (main) remove_window(main, &wm);
		main = nullptr;
		d = nullptr;
		ped = nullptr;
		g = nullptr;
		if (ss) {
			ombrel_sound_deinit(ss);
			omem_free(ss);
			ss = nullptr;
			wm.sound = nullptr;
		}
	}
	void TearDown() override
	{
		close();
		// Clears the exit request the settings test raises, so it does not carry into later tests.
		__atomic_store_n(&wm.exit_request, 0, __ATOMIC_RELAXED);
		widget_fixture::TearDown();
	}
	std::string latest_log()
	{
		char* s = olog_get_latest(512);
		std::string r = s ? s : "";
		omem_free(s);
		return r;
	}
	// The k-th action counted from the oldest still in the ring, wrapping at capacity.
	undo_action& journal(uint64_t k) { return d->engine->undo.ring[(d->engine->undo.first + k) % d->engine->undo.capacity]; }
};

void write_settings(const std::vector<uint8_t>& bytes)
{
	int f = ofs_open(PAT_EDITOR_SETTINGS_FILE, "wb");
	ASSERT_NE(f, 0);
	ASSERT_EQ(ofs_write(bytes.data(), 1, bytes.size(), f), bytes.size());
	ofs_close(f);
}

// Reads byte by byte until a short read. A missing file gives an empty vector, which is how
// "nothing written" is checked.
std::vector<uint8_t> read_settings()
{
	std::vector<uint8_t> r;
	int f = ofs_open(PAT_EDITOR_SETTINGS_FILE, "rb");
	if (!f) return r;
	uint8_t b;
	while (ofs_read(&b, 1, 1, f) == 1) r.push_back(b);
	ofs_close(f);
	return r;
}

// Little-endian bytes of v: le32(256) is { 0x00, 0x01, 0x00, 0x00 }.
std::vector<uint8_t> le32(int32_t v)
{
	return { (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24) };
}

std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> r;
	for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
	return r;
}

// The file holds the scale (4 bytes), the compact flag (1 byte), the piano height (4 bytes) and
// one more byte. An out-of-range value is replaced and logged, and at close the values in use are
// written back.
TEST_F(pat_editor_test, SettingsFileReadCorrectedAndWritten)
{
	// With this text field height, the piano height row expects 16 back.
	wm.text_field_ysize = 16;
	struct row
	{
		const char* name;
		bool present;
		std::vector<uint8_t> file;
		int scale, compact, piano;
		const char* log;
	};
	// Out-of-range values are replaced: 64 becomes 128, 0x7FFFFFFF becomes 1024, and piano 10
	// becomes 16. A file of only 5 bytes keeps the scale and compact flag it holds, while the
	// piano height stays at the default 26.
	const row rows[] = {
		{ "missing", false, {}, 256, 0, 26, nullptr },
		{ "scale 64", true, cat({ le32(64), { 0 }, le32(40), { 0 } }), 128, 0, 40, "Wrong pattern editor scale 64!" },
		{ "huge scale", true, cat({ le32(0x7FFFFFFF), { 0 }, le32(40), { 0 } }), 1024, 0, 40,
			"Wrong pattern editor scale 2147483647!" },
		{ "5 bytes", true, cat({ le32(512), { 1 } }), 512, 1, 26, "Loading pattern editor settings: error 3" },
		{ "piano 10", true, cat({ le32(256), { 0 }, le32(10), { 0 } }), 256, 0, 16, "Wrong piano ysize 10!" },
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		if (r.present) write_settings(r.file);
		else ofs_remove_file(PAT_EDITOR_SETTINGS_FILE);
		open();
		EXPECT_EQ(g->scale, r.scale);
		EXPECT_EQ(g->compact, r.compact);
		EXPECT_EQ(ped->piano->ysize, r.piano);
		if (r.log) {
			EXPECT_NE(latest_log().find(r.log), std::string::npos) << latest_log();
		}
		close();
		// Whatever was read, close writes all ten bytes with the corrected values.
		EXPECT_EQ(read_settings(), cat({ le32(r.scale), { (uint8_t)r.compact }, le32(r.piano), { 0 } }));
	}
	ofs_remove_file(PAT_EDITOR_SETTINGS_FILE);
	open();
	close();
	// The defaults written when there was no file: scale 256 as 00 01 00 00, compact 0, piano
	// height 26 as 1A 00 00 00, then 0.
	EXPECT_EQ(read_settings(), (std::vector<uint8_t> { 0x00, 0x01, 0, 0, 0, 0x1A, 0, 0, 0, 0 }));
	ofs_remove_file(PAT_EDITOR_SETTINGS_FILE);
	open();
	// With exit request 2, close writes no settings file at all.
	__atomic_store_n(&wm.exit_request, 2, __ATOMIC_RELAXED);
	close();
	EXPECT_TRUE(read_settings().empty());
}

// x1 and y1 are the window's corner and x2 and y2 lie one past its far edges, so sizes read as
// differences.
struct rect
{
	int x1, y1, x2, y2;
	bool operator==(const rect&) const = default;
};
rect rect_of(window* w)
{
	// A null window gives all -1, which fails any layout expectation with a readable value.
	return w ? rect { w->x, w->y, w->x + w->xsize, w->y + w->ysize } : rect { -1, -1, -1, -1 };
}
std::ostream& operator<<(std::ostream& o, const rect& r)
{
	return o << "(" << r.x1 << "," << r.y1 << ")-(" << r.x2 << "," << r.y2 << ")";
}

TEST_F(pat_editor_test, LayoutOfTheFrame)
{
	open();
	// The frame layout on 800 x 600: the scroll-bar column is 20 wide, and the piano row is 26
	// high, the default piano height, with a 20-wide resizer at its left. The 20 x 20 icon fills
	// the corner between the two scroll bars.
	EXPECT_EQ(rect_of(ped->win), (rect { 0, 0, 800, 600 }));
	EXPECT_EQ(rect_of(ped->grid), (rect { 0, 0, 780, 574 }));
	EXPECT_EQ(rect_of(ped->vscroll), (rect { 780, 0, 800, 554 }));
	EXPECT_EQ(rect_of(ped->hscroll), (rect { 480, 554, 780, 574 }));
	EXPECT_EQ(rect_of(ped->icon), (rect { 780, 554, 800, 574 }));
	EXPECT_EQ(rect_of(ped->piano_resizer), (rect { 0, 574, 20, 600 }));
	EXPECT_EQ(rect_of(ped->piano), (rect { 20, 574, 800, 600 }));
	EXPECT_STREQ(ped->piano->name, "mpiano");
	EXPECT_STREQ(ped->icon->name, "Icon");
	// Buttons right to left from the scroll-bar column: Edit on/off, Pattern, Backspace.
	EXPECT_EQ(rect_of(ped->edit_button), (rect { 760, 0, 780, 20 }));
	EXPECT_EQ(rect_of(ped->pattern_button), (rect { 740, 0, 760, 20 }));
	EXPECT_FALSE(is_window_visible(ped->insert_button));
	set_edit_state(main, 1);
	// Edit mode puts the step button under the edit button, and the insert and special buttons
	// further left on the top row.
	EXPECT_EQ(rect_of(ped->step_button), (rect { 760, 20, 780, 40 }));
	EXPECT_EQ(rect_of(ped->insert_button), (rect { 700, 0, 720, 20 }));
	EXPECT_EQ(rect_of(ped->special_button), (rect { 640, 0, 660, 20 }));
	EXPECT_TRUE(is_window_visible(ped->icon));
	close();

	// With scroll bars off, the grid reaches the right edge and the buttons move 20 pixels right.
	profile("show_sbars_p", "0");
	open();
	EXPECT_EQ(rect_of(ped->grid).x2, 800);
	EXPECT_EQ(rect_of(ped->edit_button), (rect { 780, 0, 800, 20 }));
}

TEST_F(pat_editor_test, EditModeShowsButtonsAndTouchArrowsAsLastToggled)
{
	wm.touch_control = 1;
	open();
	// With touch control on, the frame has an arrow toggle, hidden while edit mode is off.
	ASSERT_NE(ped->arrow_toggle, nullptr);
	EXPECT_FALSE(is_window_visible(ped->arrow_toggle));
	set_edit_state(main, 1);
	EXPECT_EQ(get_edit_state(main), 1);
	EXPECT_TRUE(is_window_visible(ped->insert_button));
	EXPECT_TRUE(is_window_visible(ped->arrow_toggle));
	// In edit mode the arrows stay hidden until the toggle is pressed.
	EXPECT_FALSE(is_window_visible(ped->arrows[0]));
	EXPECT_EQ(ped->focus_button, ped->special_button);
	EXPECT_GE(ped->blink_timer, 0);
	ASSERT_NE(ped->arrow_toggle->action_handler, nullptr);
	ped->arrow_toggle->action_handler(ped->arrow_toggle->action_user_data, ped->arrow_toggle, &wm);
	for (window* a : ped->arrows) EXPECT_TRUE(is_window_visible(a));
	// Leaving edit mode hides the arrows and the toggle, sets the blink timer to -1 and moves
	// focus to the pattern button.
	set_edit_state(main, 0);
	for (window* a : ped->arrows) EXPECT_FALSE(is_window_visible(a));
	EXPECT_FALSE(is_window_visible(ped->arrow_toggle));
	EXPECT_FALSE(is_window_visible(ped->insert_button));
	EXPECT_EQ(ped->blink_timer, -1);
	EXPECT_EQ(ped->focus_button, ped->pattern_button);
	// Entering edit mode again shows the arrows, because the toggle's last state is kept.
	set_edit_state(main, 1);
	for (window* a : ped->arrows) EXPECT_TRUE(is_window_visible(a));
	// Not the main window: nothing happens, nothing is reported.
	EXPECT_EQ(get_edit_state(ped->win), 0);
}

TEST_F(pat_editor_test, CursorCodeIsUnsignedThroughTheJournal)
{
	open();
	kalder_engine* e = d->engine;
	int pat = kalder_new_pattern(600008, 4, 0, 0, 0, e);
	ASSERT_GE(pat, 0);
	set_cursor_position2(main, pat, 3, 5, 600000);
	int track = -1, character = -1, line = -1;
	get_cursor_position(main, &track, &character, &line);
	EXPECT_EQ(track, 3);
	EXPECT_EQ(character, 5);
	EXPECT_EQ(line, 600000);
	undo_action a;
	ASSERT_EQ(create_pat_action(&a, pat + (4 << 24), KALDER_ACTION_CHANGE_EVENT2, main), 1);
	EXPECT_EQ((uint32_t)a.par1, 0x927C0503u);
	kalder_pattern_event cell = { 50, 0, 0, 0, 0 };
	// The new cell's eight bytes go into the action from par2 on.
	memcpy(&a.par2, &cell, 8);
	undo_add_action(&a, &e->undo);
	undo_next_level(&e->undo);
	EXPECT_EQ(kalder_get_pattern_cell(pat, 3, 600000, e)->note, 50);
	ASSERT_EQ(e->undo.count, 1u);
	// The journal's copy differs from the created action only by 0x4000; the line, character and
	// track bits are unchanged.
	EXPECT_EQ((uint32_t)journal(0).par1, 0x927C4503u);
	// A window other than the main window yields 0.
	EXPECT_EQ(create_pat_action(&a, pat, KALDER_ACTION_CHANGE_EVENT2, ped->win), 0);
}

TEST_F(pat_editor_test, SelectionPayloads)
{
	open();
	undo_action a;
	// For the arguments 2 and 16, the 272-byte buffer is a 16-byte header plus 256 zeroed bytes,
	// which is 2 x 16 eight-byte cells.
	ASSERT_EQ(create_pat_op_action(&a, 0, 3, 7, 0, 2, 16, 4, 8, main), 0);
	EXPECT_EQ(a.type, KALDER_ACTION_SELECTION_OP);
	EXPECT_EQ(a.par2, 3);
	EXPECT_EQ(a.par3, 7);
	ASSERT_NE(a.data, nullptr);
	EXPECT_EQ(omem_get_size(a.data), 272);
	const uint8_t header[16] = { 6, 0, 2, 0, 16, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0 };
	EXPECT_EQ(memcmp(a.data, header, 16), 0);
	for (int i = 16; i < 272; i++) ASSERT_EQ(((uint8_t*)a.data)[i], 0);
	omem_free(a.data);
	// These codes get only the 16-byte header, even over a 32 x 1048576 region.
	for (int code : { 8, 11 | 2 << 8, 14 }) {
		ASSERT_EQ(create_pat_op_action(&a, 0, code, 0, 0, 0, 0, 32, 1048576, main), 0) << code;
		EXPECT_EQ(omem_get_size(a.data), 16) << code;
		omem_free(a.data);
	}
	// A window other than the main window makes it fail with -1.
	EXPECT_EQ(create_pat_op_action(&a, 0, 3, 0, 0, 0, 0, 4, 8, ped->win), -1);
}

TEST_F(pat_editor_test, TrackBackupsUndoAsOneLevel)
{
	open();
	kalder_engine* e = d->engine;
	int pat = kalder_new_pattern(64, 8, 0, 0, 0, e);
	ASSERT_GE(pat, 0);
	// Each track changes before its backup and again after it, so undo must bring back the value
	// held at the first backup.
	for (int t : { 2, 5 }) {
		kalder_get_pattern_cell(pat, t, 10, e)->note = (uint8_t)(10 + t);
		ASSERT_EQ(pat_backup_track(main, pat, t, "test"), 0);
		ASSERT_EQ(pat_backup_track(main, pat, t, "test"), 0);   // the first copy stays
		kalder_get_pattern_cell(pat, t, 10, e)->note = 99;
	}
	// A backup sets tracks_changed, and making the actions clears it.
	EXPECT_EQ(g->tracks_changed, 1);
	make_undo_action_for_changed_tracks(main, pat);
	EXPECT_EQ(g->tracks_changed, 0);
	ASSERT_EQ(e->undo.count, 2u);
	EXPECT_EQ(journal(0).type, KALDER_ACTION_EDIT_TRACK);
	EXPECT_EQ(journal(0).par2, 2);
	EXPECT_EQ(journal(1).par2, 5);
	// Both tracks' actions share one level, so a single undo restores both.
	EXPECT_EQ(journal(0).level, journal(1).level);
	EXPECT_EQ(kalder_get_pattern_cell(pat, 2, 10, e)->note, 99);   // adding changed nothing
	execute_undo(&e->undo);
	EXPECT_EQ(kalder_get_pattern_cell(pat, 2, 10, e)->note, 12);
	EXPECT_EQ(kalder_get_pattern_cell(pat, 5, 10, e)->note, 15);
	make_undo_action_for_changed_tracks(main, pat);   // nothing backed up: no new level
	EXPECT_EQ(e->undo.count, 2u);
}

// Counts the selector's reports to its action handler, so the test can show that setting the mask
// or state from code reports nothing.
int g_csel_reports;
int count_report(void*, window*, window_manager*)
{
	g_csel_reports++;
	return 0;
}

TEST_F(pat_editor_test, ColumnSelectorMasks)
{
	window* w = add("csel", pat_csel_win_handler, 0, 0, 1, 1);
	ASSERT_NE(w, nullptr);
	set_window_action_handler(w, count_report, nullptr);
	csel_data* c = (csel_data*)w->data;
	ASSERT_EQ(c->columns, 8);
	EXPECT_EQ(w->xsize, c->total_xsize + c->all_xsize + c->plus_xsize - wm.interelement_space);
	int y = c->ysize / 2;
	// Columns 0 to 6 are hit at their centres; column 7 is hit two pixels past its left edge.
	auto col_x = [&](int i) { return i < 7 ? i * c->col_xsize + c->col_xsize / 2 : 7 * c->col_xsize + 2; };
	auto reset = [&](int multi) {
		csel_set_state(w, 0, multi);
		pump();
	};

	reset(0);
	click(col_x(4), y);
	EXPECT_EQ(csel_get_mask(w), 0x10u);
	// Shift adds column 5 to the mask, so 0x10 becomes 0x30.
	mouse(EVT_MOUSE_DOWN, col_x(5), y, MOUSE_BUTTON_LEFT, EVT_FLAG_SHIFT);
	mouse(EVT_MOUSE_UP, col_x(5), y, MOUSE_BUTTON_LEFT, EVT_FLAG_SHIFT);
	pump();
	EXPECT_EQ(csel_get_mask(w), 0x30u);
	click(c->plus->x + 2, y);   // "+" on
	EXPECT_EQ(c->multi, 1);
	click(col_x(7), y);
	EXPECT_EQ(csel_get_mask(w), 0x90u);

	// In multi mode a drag across columns 0, 1 and 2 gives 0x07, and dragging back to column 0
	// leaves 0x04 on release.
	reset(1);
	press(col_x(0), y);
	move(col_x(1), y);
	move(col_x(1) + 1, y);   // the same column again: nothing
	move(col_x(2), y);
	pump();
	EXPECT_EQ(csel_get_mask(w), 0x07u);
	move(col_x(1), y);
	move(col_x(0), y);
	release(col_x(0), y);
	pump();
	EXPECT_EQ(csel_get_mask(w), 0x04u);

	// Without multi mode, a drag from column 0 to 1 selects both columns, 0x03.
	reset(0);
	press(col_x(0), y);
	move(col_x(1), y);
	release(col_x(1), y);
	pump();
	EXPECT_EQ(csel_get_mask(w), 0x03u);

	// A right drag clears.
	press(col_x(1), y, MOUSE_BUTTON_RIGHT);
	release(col_x(1), y, MOUSE_BUTTON_RIGHT);
	pump();
	EXPECT_EQ(csel_get_mask(w), 0x01u);

	// All clears a full 0x7F and fills 0x7F from a mask holding only column 7.
	for (auto [from, to] : { std::pair { 0x7Fu, 0u }, std::pair { 0x80u, 0x7Fu } }) {
		reset(0);
		csel_set_mask(w, from);
		click(c->all->x + 2, y);
		EXPECT_EQ(csel_get_mask(w), to) << from;
	}

	int before = g_csel_reports;
	csel_set_mask(w, 0x21);
	csel_set_state(w, 0x21, 0);
	EXPECT_EQ(g_csel_reports, before);

	for (auto [mask, col] : { std::pair { 0x60u, 7 }, { 0x80u, 7 }, { 0x40u, 6 }, { 0x06u, 1 }, { 0u, 0 }, { 0x20u, 5 } })
		EXPECT_EQ(csel_mask_column(mask), col) << mask;
	// Hiding column 7 shrinks the columns to 7 x col_xsize and moves All right after them.
	csel_show_xxyy(w, 0);
	EXPECT_EQ(c->total_xsize, 7 * c->col_xsize);
	EXPECT_EQ(c->all->x, c->total_xsize);
}

TEST(pat_cells, FieldsOfACell)
{
	kalder_pattern_event c = { 0, 0, 0, (uint16_t)(18 << 8 | 52), 0x1234 };
	kalder_pattern_event e = c;
	// Field 4 is the low byte of ctl_effect and field 3 the high byte. Fields 5, 6 and 7 read the
	// high byte, the low byte and the whole of value.
	pat_cell_set_field(&e, 4, 86);
	EXPECT_EQ(e.ctl_effect, 18 << 8 | 86);
	e = c;
	pat_cell_set_field(&e, 3, 120);
	EXPECT_EQ(e.ctl_effect, 120 << 8 | 52);
	EXPECT_EQ(pat_cell_get_field(&c, 5), 0x12u);
	EXPECT_EQ(pat_cell_get_field(&c, 6), 0x34u);
	EXPECT_EQ(pat_cell_get_field(&c, 7), 0x1234u);
	kalder_pattern_event k = { 5, 6, 7, 0x0809, 0x0A0B };
	// The mask keeps the note, the high byte of ctl_effect and the low byte of value; velocity,
	// module and the other bytes become 0.
	pat_cell_keep_fields(&k, 0x01 | 0x08 | 0x40 | 0x80);
	EXPECT_EQ(k.note, 5);
	EXPECT_EQ(k.velocity, 0);
	EXPECT_EQ(k.module, 0);
	EXPECT_EQ(k.ctl_effect, 0x0800);
	EXPECT_EQ(k.value, 0x000B);
}

TEST(pat_geometry, ColumnsLineNumbersAndScrolling)
{
	pat_grid_data g = {};
	// Track widths at character width 8: 120 for 3 slots, 128 for 300, and 56 when compact.
	for (auto [slots, compact, width] : { std::tuple { 3u, 0, 120 }, { 300u, 0, 128 }, { 3u, 1, 56 } }) {
		g.compact = (uint8_t)compact;
		pat_grid_set_columns(&g, 8, slots);
		EXPECT_EQ(g.track_xsize, width) << slots << " " << compact;
	}
	EXPECT_EQ(pat_linenum_xsize(pat_linenum_digits(64, 0, 0), 8, 256, 800), 24);
	// Digits needed for line numbers: counting from 1, 99 lines end at 99 (two digits) and 100
	// lines end at 100 (three); in hex from 0, 256 lines end at FF and 257 end at 100.
	struct
	{
		int lines, offset, hex, digits;
	} digit_rows[] = { { 99, 1, 0, 2 }, { 100, 1, 0, 3 }, { 256, 0, 1, 2 }, { 257, 0, 1, 3 }, { 1, 0, 0, 1 },
		{ 64, -5, 0, 2 } };
	for (auto r : digit_rows) EXPECT_EQ(pat_linenum_digits(r.lines, r.offset, r.hex), r.digits) << r.lines;
	// A grid too narrow for the line numbers gets width 0, as at 229 with scale 256 or 320 with
	// scale 512.
	EXPECT_EQ(pat_linenum_xsize(2, 8, 256, 229), 0);
	EXPECT_EQ(pat_linenum_xsize(2, 8, 512, 320), 0);
	EXPECT_EQ(pat_linenum_xsize(2, 8, 512, 321), 24);
	EXPECT_EQ(pat_linenum_xsize(2, 8, 256, 320), 24);

	g.compact = 0;
	pat_grid_set_columns(&g, 8, 3);
	g.linenum_xsize = 24;
	g.cursor_track = 7;
	// The return is the first visible track: with the cursor on track 7, it is 1.
	EXPECT_EQ(pat_keep_cursor_visible(0, &g, 780), 1);
	g.cursor_track = 31;
	EXPECT_EQ(pat_keep_cursor_visible(0, &g, 780), 16);   // at most 16 tracks at a time
	g.cursor_track = 2;
	g.cursor_char = 3;
	// A cursor left of the first visible track (9) pulls the view back to the cursor's track,
	// while a cursor already in view keeps the view.
	EXPECT_EQ(pat_keep_cursor_visible(9, &g, 780), 2);
	EXPECT_EQ(pat_keep_cursor_visible(2, &g, 780), 2);
}

// The grid follows play only while playing, looping this pattern and with edit off. The line is
// then play_line minus the pattern's x, so 110 - 100 = 10.
TEST_F(pat_editor_test, GridFollowsALoopedPatternWithEditOff)
{
	open();
	kalder_engine* e = d->engine;
	int pat = e->cur_pattern;
	ASSERT_GE(pat, 0);
	e->pats_info[pat].x = 100;
	d->play_line = 110;
	EXPECT_EQ(pat_follow_play_line(d, pat, 3), 3);   // not playing
	e->playing = 1;
	e->loop_pat = pat;
	EXPECT_EQ(pat_follow_play_line(d, pat, 3), 10);
	d->edit_state = 1;
	EXPECT_EQ(pat_follow_play_line(d, pat, 3), 3);
	d->edit_state = 0;
	e->playing = 0;
	e->loop_pat = -1;
}

// Writes the cell's text into a 16-byte buffer; m is the module digit count and holds is the
// track's held-note state.
std::string text(const kalder_pattern_event& c, int col, int m = 2, int holds = 0)
{
	char s[16];
	pat_cell_text(&c, col, m, holds, s);
	return s;
}

std::string hint(const kalder_pattern_event& c, int col, int pos = 0)
{
	char s[256];
	pat_column_hint(&c, col, pos, nullptr, s, sizeof(s));
	return s;
}

TEST(pat_cells, TextsAndHints)
{
	for (auto [note, shown] : { std::pair { 1, "C0" }, { 120, "B9" }, { 127, "fA" }, { 133, "SP" }, { 140, "XX" } })
		EXPECT_EQ(text({ (uint8_t)note, 0, 0, 0, 0 }, 0), shown) << note;
	EXPECT_EQ(text({ 128, 0, 0, 0, 0 }, 0), "\x19\x1A");
	// The held-note state of a track decides how an empty note looks.
	int holds = 0;
	std::string after_note, after_off;
	// Runs note, empty, note off, empty, set pitch, empty. holds is updated after each cell and
	// decides how the next empty note is drawn.
	for (int n : { 0, 37, 0, 128, 0, 133, 0 }) {
		kalder_pattern_event c = { (uint8_t)n, 0, 0, 0, 0 };
		std::string s = text(c, 0, 2, holds);
		holds = pat_note_holds(holds, n);
		if (n == 0 && after_note.empty() && holds) after_note = s;
		if (n == 128) after_off = text({ 0, 0, 0, 0, 0 }, 0, 2, holds);
	}
	EXPECT_EQ(after_note, "\x10\x10");
	EXPECT_EQ(after_off, "\x1B\x1B");
	EXPECT_EQ(holds, 1);   // set pitch starts holding again
	// Velocity shows the stored byte minus one in hex: 1 gives 00, 129 gives 80, and 0 shows
	// nothing.
	EXPECT_EQ(text({ 0, 1, 0, 0, 0 }, 1), "00");
	EXPECT_EQ(text({ 0, 129, 0, 0, 0 }, 1), "80");
	EXPECT_EQ(text({ 0, 0, 0, 0, 0 }, 1), "");
	// The module shows its number minus one with m digits, so 5 gives 004.
	EXPECT_EQ(text({ 0, 0, 5, 0, 0 }, 2, 3), "004");
	EXPECT_EQ(text({ 0, 0, 0, 0, 0 }, 3), "\x1B\x1B");
	EXPECT_EQ(text({ 0, 0, 0, 0x1234, 0 }, 3), "12");
	EXPECT_EQ(text({ 0, 0, 0, 0x1234, 0 }, 4), "34");
	EXPECT_EQ(text({ 0, 0, 0, 0, 0xABCD }, 5) + text({ 0, 0, 0, 0, 0xABCD }, 6), "ABCD");

	// Hints name the effect or controller held in ctl_effect and, in the value columns, its
	// parameter.
	EXPECT_EQ(hint({ 0, 0, 0, 0x50, 0 }, 4), "Effect Delay 50%");
	EXPECT_EQ(hint({ 0, 0, 0, 0x04, 0x0A05 }, 5), "Effect parameter:10");
	EXPECT_EQ(hint({ 0, 0, 0, 0x04, 0x0A05 }, 6), "Effect parameter");
	EXPECT_EQ(hint({ 0, 0, 0, 0x01, 0x0A05 }, 6), "Effect parameter:2565");
	EXPECT_EQ(hint({ 0, 0, 0, 0x0300, 0x0A05 }, 6), "Controller value:2565");
	EXPECT_EQ(hint({ 0, 0, 0, 0x8500, 0 }, 3), "Controller MIDI 5");
	EXPECT_EQ(hint({ 0, 0, 0, 0x0E, 0x0A05 }, 4), "Effect");
	EXPECT_EQ(hint({ 0, 0, 0, 0x40, 0x0A05 }, 5), "Parameter:10");
	EXPECT_EQ(hint({ 5, 0, 0, 0, 0 }, 0, 1), "Octave");
}

struct pat_pixels_test : pat_editor_test
{
	void open_themed()
	{
		// Sets the theme colours through the profile, then checks for a black background and a
		// white color3 so the pixels below compare to fixed values.
		profile("theme", "1");
		profile("c_3", "#ffffff");
		profile("c_pateditor_bg", "#000000");
		profile("c_pateditor_white", "#ffffff");
		profile("c_pateditor_cursor", "#ffff00");
		set_theme_colors(&wm);
		open();
		ASSERT_EQ(g->c_bg, 0u);
		ASSERT_EQ(wm.color3, 0xFFFFFFu);
	}
	// The centre of the cell at (track, character) on the row of `line`.
	void cell_center(int line, int character, int* x, int* y)
	{
		int cursor = 0;
		get_cursor_position(main, nullptr, nullptr, &cursor);
		// The cursor line is drawn at row rows / 2, so any other line sits line - cursor rows away
		// from it.
		int rows = ped->grid->ysize / g->line_ysize;
		*x = g->linenum_xsize + character * g->char_xsize + g->char_xsize / 2;
		*y = (rows / 2 + line - cursor) * g->line_ysize + g->line_ysize / 2;
	}
};

TEST_F(pat_pixels_test, CursorRowsAndBlinkingUnderline)
{
	open_themed();
	set_cursor_position2(main, 0, 0, 2, 5);
	redraw();
	redraw();
	int x, y;
	cell_center(5, 2, &x, &y);
	// The cursor cell, a neighbouring line and a far line each have their own background shade.
	EXPECT_EQ(pixel(x, y), 0x003F3Fu);   // (63, 63, 0)
	cell_center(4, 2, &x, &y);
	EXPECT_EQ(pixel(x, y), 0x0F0F0Fu);
	cell_center(16, 2, &x, &y);
	EXPECT_EQ(pixel(x, y), 0x2D2D2Du);
	close();

	profile("edit_mode_p", "1");
	open_themed();
	set_cursor_position2(main, 0, 0, 2, 5);
	set_edit_state(main, 1);
	redraw();
	cell_center(5, 2, &x, &y);
	// The first pixel row below the cursor cell, where the edit underline is drawn.
	int under = (y / g->line_ysize + 1) * g->line_ysize;
	EXPECT_EQ(pixel(x, under), 0xFFFFFFu);
	// After 500 ms the blink turns the underline off, and the row's shade shows there instead.
	wait_ms(500);
	redraw();
	EXPECT_EQ(pixel(x, under), 0x3F3F3Fu);
}

}

// The timeline's operations over a real main window (window-less, S 20) and
// the engine's real journal: the menu text, the automatic selection, the undo
// records of every operation (as handed to the journal), deleting with its
// question and its refusal, the pattern clipboard and pattern-set files in the
// test's own folders, the keys of the focused timeline and the properties
// window's delete. The editor is 400 x 200, centre (0, 0), z 128, grids 4/4,
// snap on. Slot 0: x 36, y 16, 32 lines, 4 tracks, 32 units high; slot 1 a
// clone of it at x 100; slot 2 like slot 0 at x 200.
#include "timeline_fixture.h"
#include "support/dialog_answer.h"
#include "support/test_env.h"
#include "app/shell/main_keymap.h"
#include "app/pattern/pat_props.h"
#include "app/timeline/timeline.h"
#include "app/timeline/timeline_ops.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/undo.h"
#include "engine/patterns.h"
#include "wm/dialogs/fdialog.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/popup.h"
#include "wm/widgets/text_field.h"
#include "wm/x11_device.h"
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An action as the operation handed it to the journal, before the engine ran it.
struct added_action
{
	int type;
	std::vector<int32_t> pars;
	std::vector<int32_t> payload;
};

struct timeline_ops_test : timeline_fixture
{
	static inline undo_handler real_handler = nullptr;
	static inline std::vector<added_action> added;
	static int32_t spy(int forward, undo_action* a, undo_manager* m)
	{
		if (m->status == UNDO_STATUS_EXECUTE) {
			added_action r { a->type, { a->par0, a->par1, a->par2, a->par3, a->par4 }, {} };
			if (a->data) {
				const int32_t* p = (const int32_t*)a->data;
				r.payload.assign(p, p + omem_get_size(a->data) / 4);
			}
			added.push_back(r);
		}
		return real_handler(forward, a, m);
	}

	void SetUp() override
	{
		timeline_fixture::SetUp();
		ofs_remove_file(TIMELINE_CLIPBOARD_FILE);
		ASSERT_EQ(app_keymap_init(&wm), 0);
		ASSERT_NO_FATAL_FAILURE(open_timeline({ { "show_timeline", "1" }, { "show_sbars_t", "1" }, { "hdiv2_y", "300" } }));
		real_handler = e->undo.handler;
		e->undo.handler = spy;
		reset();
	}
	void TearDown() override
	{
		timeline_fixture::TearDown();
		ofs_remove_file(TIMELINE_CLIPBOARD_FILE);
		added.clear();
	}
	// The three slots, nothing selected, an empty journal, the cursor far away.
	void reset()
	{
		for (int s = 0; s < e->pats_num; s++)
			if (e->pats[s]) kalder_remove_pattern(s, e);
		ASSERT_EQ(add_pattern(0, 36, 16), 0);
		ASSERT_EQ(kalder_clone_pattern(0, 100, 16, e), 1);
		ASSERT_EQ(add_pattern(2, 200, 16), 2);
		for (int s = 0; s < e->pats_num; s++) e->pats_info[s].flags &= ~KALDER_PATTERN_INFO_FLAG_SELECTED;
		e->cur_pattern = 0;
		undo_reset(&e->undo);
		added.clear();
		t->cursor_line = -1000;
		t->cursor_track = -1000;
	}
	void select(std::vector<int> slots)
	{
		for (int s = 0; s < e->pats_num; s++) e->pats_info[s].flags &= ~KALDER_PATTERN_INFO_FLAG_SELECTED;
		for (int s : slots) e->pats_info[s].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	}
	std::vector<int> selected() const
	{
		std::vector<int> v;
		for (int s = 0; s < e->pats_num; s++)
			if (e->pats[s] && (e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_SELECTED)) v.push_back(s);
		return v;
	}
	int patterns() const
	{
		int n = 0;
		for (int s = 0; s < e->pats_num; s++) n += e->pats[s] != nullptr;
		return n;
	}
	std::vector<std::pair<int, int>> positions() const
	{
		std::vector<std::pair<int, int>> v;
		for (int s = 0; s < e->pats_num; s++)
			if (e->pats[s]) v.push_back({ e->pats_info[s].x, e->pats_info[s].y });
		std::sort(v.begin(), v.end());
		return v;
	}
	bool any_mark() const
	{
		for (int s = 0; s < e->pats_num; s++)
			if (e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_MARK) return true;
		return false;
	}
	void op(int n) { timeline_menu_op(t, n, TIMELINE_AT_CURSOR, 0, &wm); }
	std::string log_text() const
	{
		std::ifstream f(olog_get_log_file());
		std::stringstream s;
		s << f.rdbuf();
		return s.str();
	}
	static std::string work(const char* name) { return test_dir() + "/work/" + name; }

	// Answers to nested loops: once a window of the handler exists, a timer
	// posts the keys to it (or only notes that it opened when keys is empty).
	dialog_answer answer;
	void answer_with(window_handler target, std::vector<int> keys)
	{
		ASSERT_GE(dialog_answer_arm(&answer, &wm, target, std::move(keys)), 0);
	}
	fdialog_data* file_dialog() const
	{
		window* w = wm.root ? find_window_by_handler(wm.root, fdialog_handler) : nullptr;
		return w ? (fdialog_data*)w->data : nullptr;
	}
	// Types the name into the open file dialog and presses OK.
	void choose_file(const char* name)
	{
		fdialog_data* fd = file_dialog();
		ASSERT_NE(fd, nullptr);
		text_set_text(fd->name_field, name, &wm);
		window* ok = fd->ok_button;
		ok->action_handler(ok->action_user_data, ok, &wm);
		pump();
	}
};

TEST_F(timeline_ops_test, MenuText)
{
	timeline_data* c = (timeline_data*)d->timeline_data;
	ASSERT_NE(c, nullptr);
	timeline_make_menu(c, &wm);
	ASSERT_NE(c->menu_text, nullptr);
	EXPECT_STREQ(c->menu_text,
		"New pattern\nDelete\nLoad\nSave\nSelect/unselect all@\nCut@\nCopy@\nPaste@\nClone@\nDetach@\nSlice@\n"
		"Toggle mute\nToggle solo\nUnmute all\nPattern properties\nSet restart position\n\x01 \x01Supertracks\n"
		"\x01 \x01Vertical mode\n\x01\x1c\x01Snap to grid");
	e->flags |= KALDER_ENGINE_FLAG_SUPERTRACKS;
	op(TIMELINE_OP_SNAP);
	timeline_make_menu(c, &wm);
	std::string m = c->menu_text;
	EXPECT_NE(m.find("\x01\x1c\x01Supertracks\n"), std::string::npos);
	EXPECT_NE(m.find("\n\x01 \x01Snap to grid"), std::string::npos);
	e->flags &= ~KALDER_ENGINE_FLAG_SUPERTRACKS;

	// The menu button's popup runs the chosen item: "Select/unselect all".
	answer_with(popup_handler, { KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	timeline_menu_btn_handler(c, c->menu_btn, &wm);
	EXPECT_TRUE(answer.answered);
	EXPECT_EQ(selected(), (std::vector<int> { 0, 1, 2 }));

	// A container of another handler: logged, the old text kept.
	timeline_data other = *c;
	other.win = main;
	other.menu_text = (char*)"old";
	size_t from = log_text().size();
	timeline_make_menu(&other, &wm);
	EXPECT_STREQ(other.menu_text, "old");
	EXPECT_NE(log_text().substr(from).find("timeline_make_menu(): wrong window!\n"), std::string::npos);
}

TEST_F(timeline_ops_test, AutoselectTakesTheLastBoxStrictlyAroundTheCursor)
{
	t->cursor_line = 52;
	t->cursor_track = 32;
	timeline_autoselect(main);
	EXPECT_EQ(selected(), (std::vector<int> { 0 }));
	select({});
	t->cursor_line = 36;   // on the first line: not inside
	timeline_autoselect(main);
	EXPECT_EQ(selected(), (std::vector<int> {}));
	// a selection elsewhere keeps the automatic selection out
	select({ 2 });
	t->cursor_line = 52;
	timeline_autoselect(main);
	EXPECT_EQ(selected(), (std::vector<int> { 2 }));
	// overlapping boxes: the last slot wins
	select({});
	ASSERT_EQ(add_pattern(3, 40, 20), 3);
	timeline_autoselect(main);
	EXPECT_EQ(selected(), (std::vector<int> { 3 }));
}

TEST_F(timeline_ops_test, RecordsOfTheListOperations)
{
	struct row
	{
		const char* name;
		std::vector<int> sel;
		int op;
		int line;   // song position
		std::vector<added_action> want;
	};
	// The current pattern is slot 2; a slice's parameter 2 (the grid's cursor) is not compared.
	const row rows[] = {
		{ "delete parent", { 0 }, -1, 0, { { 19, { 2, 1, 2, 0, 0 }, { 0, 1 } } } },
		{ "delete clone", { 1 }, -1, 0, { { 19, { 1, 0, 2, 0, 0 }, { 1 } } } },
		{ "clone", { 0, 2 }, TIMELINE_OP_CLONE, 0, { { 20, { 2, 2, 2, 0, 0 }, { 0, 2, 0, 0 } } } },
		{ "detach", { 0, 1 }, TIMELINE_OP_DETACH, 0, { { 21, { 1, 2, 2, 0, 0 }, { 1, 0 } } } },
		{ "detach no clone", { 0 }, TIMELINE_OP_DETACH, 0, {} },
		{ "mute", { 0, 2 }, TIMELINE_OP_MUTE, 0, { { 17, { 2, 8, 2, 0, 0 }, { 0, 2 } } } },
		{ "solo", { 2 }, TIMELINE_OP_SOLO, 0, { { 17, { 1, 16, 2, 0, 0 }, { 2 } } } },
		{ "slice", { 0, 2 }, TIMELINE_OP_SLICE, 50, { { 8, { 0, -1, 14, 0, 0 }, {} } } },
		{ "slice at a start", { 0, 2 }, TIMELINE_OP_SLICE, 36, {} },
		{ "unmute all", {}, TIMELINE_OP_UNMUTE_ALL, 0, { { 16, { 0, 0, 0, 0, 0 }, {} } } },
		{ "restart position", {}, TIMELINE_OP_RESTART_POS, 77, { { 43, { 77, 0, 0, 0, 0 }, {} } } },
		{ "supertracks", {}, TIMELINE_OP_SUPERTRACKS, 0, { { 45, { 0, 0, 0, 0, 0 }, {} } } },
	};
	for (const row& r : rows) {
		reset();
		select(r.sel);
		e->cur_pattern = 2;
		e->line = r.line;
		// the engine refuses to unmute when nothing is muted
		if (r.op == TIMELINE_OP_UNMUTE_ALL) e->pats_info[0].flags |= KALDER_PATTERN_INFO_FLAG_MUTE;
		if (r.op < 0) timeline_delete_patterns(main, d, 0);
		else op(r.op);
		ASSERT_EQ(added.size(), r.want.size()) << r.name;
		for (size_t i = 0; i < added.size(); i++) {
			EXPECT_EQ(added[i].type, r.want[i].type) << r.name;
			std::vector<int32_t> pars = added[i].pars;
			if (r.want[i].pars[1] == -1) pars[1] = -1;
			EXPECT_EQ(pars, r.want[i].pars) << r.name;
			EXPECT_EQ(added[i].payload, r.want[i].payload) << r.name;
		}
		EXPECT_FALSE(any_mark()) << r.name;
		EXPECT_EQ(e->undo.done, added.size()) << r.name;
		EXPECT_EQ(e->undo.level, added.empty() ? 0 : 1) << r.name << ": one level";
		// The pattern being edited stays the current one through the operation, its undo and its redo.
		EXPECT_EQ(e->cur_pattern, 2) << r.name;
		execute_undo(&e->undo);
		EXPECT_EQ(e->cur_pattern, 2) << r.name << " undone";
		execute_redo(&e->undo);
		EXPECT_EQ(e->cur_pattern, 2) << r.name << " redone";
	}

	// The engine's side of some of them.
	reset();
	select({ 0 });
	timeline_delete_patterns(main, d, 0);
	EXPECT_EQ(patterns(), 1) << "the clone went with its parent";
	execute_undo(&e->undo);
	EXPECT_EQ(positions(), (std::vector<std::pair<int, int>> { { 36, 16 }, { 100, 16 }, { 200, 16 } }));

	// A slice cuts every clone of the pattern the same way, in one level: each
	// keeps its first part and gets the second part after it.
	reset();
	select({ 0 });
	e->line = 50;
	const int whole = e->pats[0]->lines;
	op(TIMELINE_OP_SLICE);
	EXPECT_EQ(e->undo.level, 1);
	EXPECT_EQ(positions(),
		(std::vector<std::pair<int, int>> { { 36, 16 }, { 50, 16 }, { 100, 16 }, { 114, 16 }, { 200, 16 } }));
	int second = -1, second_clone = -1;
	for (int s = 0; s < e->pats_num; s++) {
		if (!e->pats[s]) continue;
		if (e->pats_info[s].x == 50) second = s;
		if (e->pats_info[s].x == 114) second_clone = s;
	}
	ASSERT_GE(second, 0);
	ASSERT_GE(second_clone, 0);
	EXPECT_EQ(e->pats[1]->lines, 14);
	EXPECT_EQ(e->pats[second]->lines, whole - 14);
	EXPECT_EQ(e->pats[second_clone], e->pats[second]) << "the clone's second part is a clone too";
	execute_undo(&e->undo);
	EXPECT_EQ(positions(), (std::vector<std::pair<int, int>> { { 36, 16 }, { 100, 16 }, { 200, 16 } }));
	EXPECT_EQ(e->pats[1]->lines, whole);
	execute_redo(&e->undo);
	EXPECT_EQ(patterns(), 5);

	reset();
	select({ 0, 2 });
	op(TIMELINE_OP_CLONE);
	EXPECT_EQ(positions(),
		(std::vector<std::pair<int, int>> { { 36, 16 }, { 100, 16 }, { 200, 16 }, { 232, 16 }, { 396, 16 } }));
}

TEST_F(timeline_ops_test, NewSelectAllAndView)
{
	t->cursor_line = 132;
	t->cursor_track = 72;
	op(TIMELINE_OP_NEW);
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added[0].type, KALDER_ACTION_NEW_PATTERN);
	EXPECT_EQ(added[0].pars, (std::vector<int32_t> { 3, 0, 32, 4, 0 }));
	ASSERT_EQ(added[0].payload.size(), 3u);
	EXPECT_EQ(added[0].payload[0], 116);
	EXPECT_EQ(added[0].payload[1], 56);
	EXPECT_EQ(selected(), (std::vector<int> { 3 }));
	timeline_menu_op(t, TIMELINE_OP_NEW, -40, 8, &wm);
	ASSERT_EQ(added.size(), 2u);
	EXPECT_EQ(added[1].pars[0], 4);
	EXPECT_EQ(std::make_pair(added[1].payload[0], added[1].payload[1]), std::make_pair(-40, 8));

	// Select all counts the empty slots too.
	reset();
	ASSERT_GT(e->pats_num, 3);
	op(TIMELINE_OP_SELECT_ALL);
	for (int s = 0; s < e->pats_num; s++) EXPECT_TRUE(e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_SELECTED) << s;
	op(TIMELINE_OP_SELECT_ALL);
	for (int s = 0; s < e->pats_num; s++) EXPECT_FALSE(e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_SELECTED) << s;
	select({ 0, 1, 2 });   // placed ones only: the empty slots are not
	op(TIMELINE_OP_SELECT_ALL);
	EXPECT_TRUE(e->pats_info[e->pats_num - 1].flags & KALDER_PATTERN_INFO_FLAG_SELECTED);

	// Vertical mode and snap; -1, 19 and a missing timeline do nothing.
	t->centre_x = 7;
	t->centre_y = -3;
	op(TIMELINE_OP_VERTICAL);
	EXPECT_EQ(t->orientation, 1u);
	EXPECT_EQ(std::make_pair(t->centre_x, t->centre_y), std::make_pair(-3, 7));
	timeline_data* c = (timeline_data*)d->timeline_data;
	timeline_make_menu(c, &wm);
	EXPECT_NE(std::string(c->menu_text).find("\x01\x1c\x01Vertical mode"), std::string::npos);
	op(-1);
	op(19);
	void* saved = d->timeline_editor;
	d->timeline_editor = nullptr;
	execute_timeline_menu_op(TIMELINE_OP_SNAP, main);
	d->timeline_editor = saved;
	EXPECT_EQ(t->snap, 1);
	EXPECT_EQ(added.size(), 0u);
	execute_timeline_menu_op(TIMELINE_OP_SNAP, main);
	EXPECT_EQ(t->snap, 0);
	close_main();
	std::vector<uint8_t> b(6);
	int f = ofs_open(TIMELINE_VIEW_FILE, "rb");
	ASSERT_GT(f, 0);
	b.resize(ofs_read(b.data(), 1, b.size(), f));
	ofs_close(f);
	ASSERT_EQ(b.size(), 6u);
	EXPECT_EQ(b[0], 0) << "snap off";
	EXPECT_EQ(b[5], 1) << "vertical";
}

TEST_F(timeline_ops_test, DeleteAsksAndSurvivesARefusal)
{
	select({ 0 });
	answer_with(dialog_handler, { KEY_ESCAPE });
	op(TIMELINE_OP_DELETE);
	EXPECT_TRUE(answer.answered);
	EXPECT_EQ(patterns(), 3);
	EXPECT_TRUE(added.empty());
	answer_with(dialog_handler, { KEY_ENTER });
	op(TIMELINE_OP_DELETE);
	EXPECT_TRUE(answer.answered);
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added[0].payload, (std::vector<int32_t> { 0, 1 }));
	EXPECT_EQ(patterns(), 1);

	// Nothing selected and nothing under the cursor: no question.
	reset();
	op(TIMELINE_OP_DELETE);
	EXPECT_EQ(patterns(), 3);

	// A journal that takes nothing: no record, no marks left behind.
	uint64_t capacity = e->undo.capacity;
	e->undo.capacity = 0;
	select({ 0 });
	timeline_delete_patterns(main, d, 0);
	e->undo.capacity = capacity;
	EXPECT_EQ(e->undo.done, 0u);
	EXPECT_EQ(patterns(), 3);
	EXPECT_FALSE(any_mark());
	timeline_delete_patterns(main, d, 0);
	EXPECT_EQ(positions(), (std::vector<std::pair<int, int>> { { 200, 16 } }));
}

TEST_F(timeline_ops_test, Clipboard)
{
	select({ 0 });
	op(TIMELINE_OP_COPY);
	EXPECT_FALSE(any_mark());
	std::string file = read_file(work(".kalder_clipboard.kalpats"));
	ASSERT_GE(file.size(), 8u);
	EXPECT_EQ(file.substr(0, 8), std::string("KLDR\0\0\0\0", 8));
	EXPECT_TRUE(added.empty());

	t->cursor_line = 100;
	t->cursor_track = 64;
	for (int round = 0; round < 2; round++) {
		op(TIMELINE_OP_PASTE);
		ASSERT_EQ(patterns(), 4 + round) << round;
		std::vector<int> sel = selected();
		ASSERT_EQ(sel.size(), 1u) << round;
		EXPECT_EQ(std::make_pair(e->pats_info[sel[0]].x, e->pats_info[sel[0]].y), std::make_pair(84, 48)) << round;
		ASSERT_EQ(added.size(), 1u + round);
		EXPECT_EQ(added.back().type, KALDER_ACTION_PASTE_DATA);
		EXPECT_EQ(added.back().pars, (std::vector<int32_t> { -1, 0, 0, 0, 0 }));
	}
	execute_undo(&e->undo);
	EXPECT_EQ(patterns(), 4);
	ofs_remove_file(TIMELINE_CLIPBOARD_FILE);
	op(TIMELINE_OP_PASTE);
	EXPECT_EQ(patterns(), 4);
	EXPECT_EQ(added.size(), 2u);

	// Cut with nothing selected takes the pattern under the cursor.
	reset();
	t->cursor_line = 210;
	t->cursor_track = 20;
	op(TIMELINE_OP_CUT);
	EXPECT_EQ(positions(), (std::vector<std::pair<int, int>> { { 36, 16 }, { 100, 16 } }));
	EXPECT_GT(read_file(work(".kalder_clipboard.kalpats")).size(), 8u);

	// A clipboard that cannot be written: logged, nothing cut, no marks.
	reset();
	ofs_remove_file(TIMELINE_CLIPBOARD_FILE);
	ASSERT_EQ(mkdir(work(".kalder_clipboard.kalpats").c_str(), 0755), 0);
	select({ 0 });
	size_t from = log_text().size();
	op(TIMELINE_OP_CUT);
	std::string logged = log_text().substr(from);
	rmdir(work(".kalder_clipboard.kalpats").c_str());
	// the saver's code for a file that cannot be opened
	EXPECT_NE(logged.find("CUT/COPY patterns(s) error -1\n"), std::string::npos) << logged;
	EXPECT_EQ(patterns(), 3);
	EXPECT_FALSE(any_mark());
	EXPECT_TRUE(added.empty());
	timeline_delete_patterns(main, d, 0);
	EXPECT_EQ(patterns(), 1);
}

TEST_F(timeline_ops_test, LoadPatsEdges)
{
	select({ 2 });
	ASSERT_TRUE(write_file(work("empty.kalder"), ""));
	load_pats(main, "1:/empty.kalder");
	load_pats(main, "1:/missing.kalder");
	EXPECT_EQ(selected(), (std::vector<int> { 2 })) << "nothing done";
	ASSERT_TRUE(write_file(work("bad.kalder"), "KLDRjunk"));
	load_pats(main, "1:/bad.kalder");
	EXPECT_TRUE(added.empty());
	EXPECT_EQ(patterns(), 3);
}

TEST_F(timeline_ops_test, PatternSetFiles)
{
	// Nothing selected, nothing under the cursor: no dialog.
	op(TIMELINE_OP_SAVE);
	EXPECT_EQ(file_dialog(), nullptr);

	select({ 0, 2 });
	op(TIMELINE_OP_SAVE);
	ASSERT_NE(file_dialog(), nullptr);
	EXPECT_EQ(file_dialog()->flags, FDIALOG_FLAG_ASK_OVERWRITE);
	choose_file("set1");
	EXPECT_EQ(file_dialog(), nullptr);
	EXPECT_FALSE(any_mark());
	std::string saved = read_file(work("set1.kalder"));
	ASSERT_GE(saved.size(), 4u);
	EXPECT_EQ(saved.substr(0, 4), "KLDR");

	// Into an empty project: centred on the cursor, selected, one undo step.
	for (int s = 0; s < e->pats_num; s++)
		if (e->pats[s]) kalder_remove_pattern(s, e);
	undo_reset(&e->undo);
	added.clear();
	t->cursor_line = 100;
	t->cursor_track = 64;
	op(TIMELINE_OP_LOAD);
	ASSERT_NE(file_dialog(), nullptr);
	EXPECT_EQ(file_dialog()->flags, FDIALOG_FLAG_OPEN);
	choose_file("set1");
	EXPECT_EQ(positions(), (std::vector<std::pair<int, int>> { { 2, 48 }, { 166, 48 } }));
	EXPECT_EQ(selected().size(), 2u);
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added[0].type, KALDER_ACTION_PASTE_DATA);
	execute_undo(&e->undo);
	EXPECT_EQ(patterns(), 0);

	// A save that fails: the error dialog and the path in the log.
	reset();
	select({ 0 });
	op(TIMELINE_OP_SAVE);
	size_t from = log_text().size();
	choose_file("no_such_dir/set2");
	std::string logged = log_text().substr(from);
	EXPECT_NE(logged.find("Can't save set2.kalder"), std::string::npos) << logged;
	EXPECT_NE(logged.find("no_such_dir/set2.kalder\n"), std::string::npos) << logged;
	window* err = find_window_by_handler(wm.root, dialog_handler);
	ASSERT_NE(err, nullptr);
	dialog_data* dd = dialog_get_data(err);
	ASSERT_NE(dd, nullptr);
	EXPECT_NE(std::string(dd->text).find("Can't save set2.kalder"), std::string::npos);
	EXPECT_FALSE(any_mark());
	dialog_close(err, &wm);
	unlink(work("set1.kalder").c_str());
}

TEST_F(timeline_ops_test, KeysOfTheFocusedTimeline)
{
	set_focus_window(ed, &wm);
	t->cursor_line = 52;
	t->cursor_track = 32;
	key('c', EVT_FLAG_CTRL);
	EXPECT_GT(read_file(work(".kalder_clipboard.kalpats")).size(), 8u);
	EXPECT_EQ(selected(), (std::vector<int> { 0 })) << "copied the pattern under the cursor";
	key('v', EVT_FLAG_CTRL);
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added.back().type, KALDER_ACTION_PASTE_DATA);
	key('d', EVT_FLAG_CTRL);
	ASSERT_EQ(added.size(), 2u);
	EXPECT_EQ(added.back().type, KALDER_ACTION_CLONE_PATTERN);
	answer_with(dialog_handler, { KEY_ESCAPE });
	key(KEY_DELETE);
	EXPECT_TRUE(answer.answered);
	EXPECT_EQ(added.size(), 2u);
	key('n', EVT_FLAG_CTRL);
	ASSERT_EQ(added.size(), 3u);
	EXPECT_EQ(added.back().type, KALDER_ACTION_NEW_PATTERN);
	EXPECT_EQ(added.back().pars[2], 32);
	EXPECT_EQ(added.back().pars[3], 4);
	EXPECT_EQ(std::make_pair(added.back().payload[0], added.back().payload[1]), std::make_pair(36, 16));
	uint64_t done = e->undo.done;
	EXPECT_EQ(ev(EVT_KEY_DOWN, 0, 0, 'z', EVT_FLAG_CTRL), 0);
	EXPECT_EQ(e->undo.done, done);
}

TEST_F(timeline_ops_test, DoubleClickOnEmptySpaceMakesAPattern)
{
	ev(EVT_MOUSE_DOWN, 330, 170, MOUSE_BUTTON_LEFT, EVT_FLAG_DOUBLE_CLICK);
	ev(EVT_MOUSE_UP, 330, 170);
	EXPECT_EQ(std::make_pair(t->cursor_line, t->cursor_track), std::make_pair(132, 72));
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added[0].type, KALDER_ACTION_NEW_PATTERN);
	EXPECT_EQ(added[0].pars[2], 32);
	EXPECT_EQ(added[0].pars[3], 4);
	EXPECT_EQ(std::make_pair(added[0].payload[0], added[0].payload[1]), std::make_pair(116, 56));
}

TEST_F(timeline_ops_test, PropertiesDeleteGoesThroughTheQuestion)
{
	select({ 0 });
	e->cur_pattern = 0;
	show_pattern_properties(main);
	pat_props_data* pd = (pat_props_data*)get_pat_props_data(main);
	ASSERT_NE(pd, nullptr);
	ASSERT_TRUE(is_window_visible(pd->win));
	static window* props;
	static bool hidden_when_asked;
	props = pd->win;
	hidden_when_asked = false;
	ASSERT_GE(add_timer(
				  [](void*, wm_timer* tm, window_manager* w) {
					  if (!find_window_by_handler(w->root, dialog_handler)) return;
					  remove_timer(tm->id, w);
					  hidden_when_asked = !is_window_visible(props);
				  },
				  nullptr, 5, &wm),
		0);
	answer_with(dialog_handler, { KEY_ENTER });
	window* del = pd->del;
	del->action_handler(del->action_user_data, del, &wm);
	EXPECT_TRUE(answer.answered);
	EXPECT_TRUE(hidden_when_asked);
	EXPECT_EQ(positions(), (std::vector<std::pair<int, int>> { { 200, 16 } }));
}

}

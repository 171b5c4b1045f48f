// The "Pattern" menu: its text, the selection items, "Set effect", the pattern
// actions with their questions, and the tool dialogs. Modal answers come from
// a timer that posts keys to the popup or dialog once it is open.
#include "support/dialog_answer.h"
#include "support/pat_harness.h"
#include "support/test_env.h"
#include "app/pattern/pat_menu.h"
#include "app/pattern/pat_tools.h"
#include "base/olog.h"
#include "base/undo.h"
#include "wm/decorator.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/popup.h"
#include "wm/x11_device.h"
#include <fstream>
#include <sstream>

namespace {

struct pat_menu_test : pat_harness
{
	dialog_answer answer;
	int answer_marked = -2; // the popup's preselected entry when answered

	// Posts the keys to the first window with the handler once it exists.
	void answer_with(window_handler target, std::vector<int> keys)
	{
		ASSERT_GE(dialog_answer_arm(&answer, &wm, target, std::move(keys), [this](window* w) {
			if (w->handler == popup_handler) answer_marked = ((popup_data*)w->data)->marked;
		}), 0);
	}
	void item(int n)
	{
		pat_editor_menu_op(ped, g, n, &wm);
	}
	int records() const
	{
		return (int)e->undo.done;
	}
	const undo_action& last() const
	{
		return e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity];
	}
	std::vector<std::string> menu_items() const
	{
		std::vector<std::string> v;
		std::stringstream s(ped->menu_text ? ped->menu_text : "");
		for (std::string line; std::getline(s, line, '\n');) v.push_back(line);
		return v;
	}
};

struct russian : lang_scope
{
	russian() : lang_scope("ru_RU.UTF-8") {}
};
struct pat_menu_ru_test : russian, pat_menu_test
{
};

TEST_F(pat_menu_ru_test, ClearPatternAsksInTheUsersLanguage)
{
	std::string text, buttons;
	ASSERT_GE(dialog_answer_arm(&answer, &wm, dialog_handler, { KEY_ESCAPE }, [&](window* w) {
		dialog_data* d = dialog_get_data(w);
		ASSERT_NE(d, nullptr);
		text = d->text ? d->text : "";
		for (int i = 0; i < d->buttons_count; i++) buttons += std::string(d->button_names[i] ? d->button_names[i] : "") + ";";
	}), 0);
	item(17);
	EXPECT_EQ(text, "Очистить паттерн?");
	EXPECT_EQ(buttons, "Да;Нет;");
}

TEST_F(pat_menu_test, MenuTextFollowsTheFlags)
{
	auto m = menu_items();
	ASSERT_EQ(m.size(), 24u);
	EXPECT_EQ(m[0], "Select/unselect all@");
	EXPECT_EQ(m[2], "Selection begin@");
	EXPECT_EQ(m[3], "Cut@");
	EXPECT_EQ(m[8], "Transpose");
	EXPECT_EQ(m[15], "Set effect ...");
	EXPECT_EQ(m[16], "Draw ...");
	EXPECT_EQ(m[19], "Expand pattern *2@");
	EXPECT_EQ(m[22], "Hide add.columns");
	EXPECT_EQ(m[23], "Scale");
	// item 2 begins a selection at the cursor and renames itself; its end line is
	// always cursor + 1
	set_cursor(1, 0, 5);
	item(2);
	EXPECT_EQ(menu_items()[2], "Selection end@");
	set_cursor(2, 0, 3);
	item(2);
	EXPECT_EQ(selection(), (std::vector<int> { 1, 4, 2, 5 }));
	EXPECT_EQ(g->sel_line1, 5);
	EXPECT_EQ(menu_items()[2], "Selection begin@");
	item(22);
	EXPECT_EQ(g->compact, 1);
	EXPECT_EQ(menu_items()[22], "Show add.columns");
	item(22);
}

TEST_F(pat_menu_test, SelectItems)
{
	// twice returns to no selection
	item(0);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 3, 16 }));
	item(0);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 0, 0 }));
	// a one-track selection becomes the whole pattern
	set_cursor(2, 0, 7);
	item(1);
	EXPECT_EQ(selection(), (std::vector<int> { 2, 0, 2, 16 }));
	item(0);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 3, 16 }));
	// the draw item opens the draw toolbar
	item(16);
	ASSERT_NE(d->draw_toolbar, nullptr);
	EXPECT_TRUE(is_window_visible((window*)d->draw_toolbar));
	// without a pattern the selection items do nothing
	e->cur_pattern = -1;
	g->sel_track1 = g->sel_track2 = g->sel_line1 = g->sel_line2 = 0;
	item(0);
	EXPECT_EQ(selection(), (std::vector<int> { 0, 0, 0, 0 }));
}

TEST_F(pat_menu_test, SetEffect)
{
	struct row
	{
		int before;
		int downs;  // the entry chosen: 21 is 0x22, 0 is 0x01
		int marked; // the cell's effect preselected
		int after;
	};
	const row rows[] = { { 0x0623, 22, 22, 0x0622 }, { 0x0600, 1, -1, 0x0001 } };
	for (const row& t : rows) {
		set_cell(1, 4, { 30, 0, 0, t.before, 0x55 });
		set_cursor(1, 0, 4);
		int n = records();
		std::vector<int> keys(t.downs, KEY_DOWN);
		keys.push_back(KEY_ENTER);
		answer_with(popup_handler, keys);
		item(15);
		EXPECT_EQ(answer_marked, t.marked);
		ASSERT_EQ(records(), n + 1);
		EXPECT_EQ(last().type, KALDER_ACTION_CHANGE_EVENT);
		EXPECT_EQ(cell(1, 4), (pat_cell { 30, 0, 0, t.after, 0x55 }));
		EXPECT_EQ(cursor(), (pat_cursor { 1, 0, 4 }));
		execute_undo(&e->undo);
		EXPECT_EQ(cell(1, 4).word, t.before);
	}
	// closed without a choice: nothing
	int n = records();
	answer_with(popup_handler, { KEY_ESCAPE });
	item(15);
	EXPECT_EQ(records(), n);
}

TEST_F(pat_menu_test, PatternActions)
{
	// clear: only "Yes" records
	set_cell(0, 0, { 5, 0, 0, 0, 0 });
	int n = records();
	answer_with(dialog_handler, { 'n' });
	item(17);
	EXPECT_EQ(records(), n);
	answer_with(dialog_handler, { 'y' });
	item(17);
	ASSERT_EQ(records(), n + 1);
	EXPECT_EQ(last().type, KALDER_ACTION_CLEAR_PATTERN);
	EXPECT_EQ(cell(0, 0).note, 0);
	execute_undo(&e->undo);
	EXPECT_EQ(cell(0, 0).note, 5);

	// slice only inside the pattern
	n = records();
	set_cursor(0, 0, 0);
	item(20);
	EXPECT_EQ(records(), n);
	set_cursor(0, 0, 6);
	item(20);
	ASSERT_EQ(records(), n + 1);
	EXPECT_EQ(last().type, KALDER_ACTION_SLICE);
	EXPECT_EQ(kalder_get_pattern(pat, e)->lines, 6);
	execute_undo(&e->undo);
	EXPECT_EQ(kalder_get_pattern(pat, e)->lines, 16);

	item(18);
	EXPECT_EQ(kalder_get_pattern(pat, e)->lines, 8);
	item(19);
	EXPECT_EQ(kalder_get_pattern(pat, e)->lines, 16);

	// expanding the largest pattern is refused by the engine, with one log line
	pat = kalder_new_pattern(KALDER_MAX_LINES, 1, 0, 0, 1, e);
	ASSERT_GE(pat, 0);
	set_cursor(0, 0, 0);
	const char* log = olog_get_log_file();
	ASSERT_NE(log, nullptr);
	auto log_text = [&] {
		std::ifstream f(log);
		std::stringstream s;
		s << f.rdbuf();
		return s.str();
	};
	size_t from = log_text().size();
	n = records();
	item(19);
	EXPECT_EQ(records(), n);
	EXPECT_EQ(kalder_get_pattern(pat, e)->lines, KALDER_MAX_LINES);
	std::string added = log_text().substr(from);
	EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
}

TEST_F(pat_menu_test, ToolDialogs)
{
	// transpose: the buttons' numbers; made once and hidden on close
	set_cell(0, 0, { 20, 0, 0, 0, 0 });
	g->sel_track1 = g->sel_track2 = 0;
	g->sel_line1 = 0;
	g->sel_line2 = 1;
	item(8);
	ASSERT_NE(ped->transpose_dialog, nullptr);
	window* dlg = ped->transpose_dialog;
	window* content = find_child_by_handler(dlg, transp_handler);
	ASSERT_NE(content, nullptr);
	for (const char* name : { "-12", "+1" }) {
		window* b = find_window_by_name(content, name, nullptr);
		ASSERT_NE(b, nullptr) << name;
		b->action_handler(b->action_user_data, b, &wm);
	}
	EXPECT_EQ(cell(0, 0).note, 9);
	send_event(content, EVT_CLOSE_REQUEST, &wm);
	pump();
	EXPECT_FALSE(is_window_visible(dlg));
	item(8);
	EXPECT_EQ(ped->transpose_dialog, dlg);
	EXPECT_TRUE(is_window_visible(dlg));

	// cyclic shift: negative moves up
	for (int l = 0; l < 3; l++) set_cell(1, l, { 1 + l, 0, 0, 0, 0 });
	g->sel_track1 = g->sel_track2 = 1;
	g->sel_line2 = 3;
	item(13);
	window* sc = find_child_by_handler(ped->shift_dialog, shift_handler);
	ASSERT_NE(sc, nullptr);
	window* up = find_window_by_name(sc, "-1", nullptr);
	ASSERT_NE(up, nullptr);
	up->action_handler(up->action_user_data, up, &wm);
	EXPECT_EQ((std::vector<int> { cell(1, 0).note, cell(1, 1).note, cell(1, 2).note }), (std::vector<int> { 2, 3, 1 }));

	EXPECT_EQ(pat_tool_button_number("-12"), -12);
	EXPECT_EQ(pat_tool_button_number("+1"), 1);
	EXPECT_EQ(pat_tool_button_number("2"), 2);
}

TEST_F(pat_menu_test, RemapAndScale)
{
	// the first set module of the selection (number 3) is proposed as source and
	// target
	set_cell(2, 1, { 0, 0, 4, 0, 0 });
	set_cell(3, 1, { 0, 0, 8, 0, 0 });
	g->sel_track1 = 0;
	g->sel_track2 = 3;
	g->sel_line1 = 0;
	g->sel_line2 = 4;
	item(11);
	ASSERT_NE(ped->remap_dialog, nullptr);
	EXPECT_EQ(ped->remap_from, 3);
	EXPECT_EQ(ped->remap_to, 3);
	window* content = find_child_by_handler(ped->remap_dialog, dialog_handler);
	ASSERT_NE(content, nullptr);
	// from 3 to 5 over the selection; the dialog stays
	ped->remap_items[3].value = 5;
	content->action_result = 0;
	content->action_handler(content->action_user_data, content, &wm);
	EXPECT_EQ(cell(2, 1).module, 6);
	EXPECT_EQ(cell(3, 1).module, 8);
	EXPECT_EQ(last().par2, 11);
	EXPECT_EQ(last().par3, 3 | 5 << 16);
	EXPECT_TRUE(is_window_visible(ped->remap_dialog));
	// all (-1) over the pattern
	ped->remap_items[1].value = -1;
	content->action_result = 1;
	content->action_handler(content->action_user_data, content, &wm);
	EXPECT_EQ(last().par2, 11 | 2 << 8);
	EXPECT_EQ(last().par3, 0xFFFF | 5 << 16);
	EXPECT_EQ(cell(3, 1).module, 6);
	// "Close" hides it; opening again finds the next differing module
	content->action_result = 3;
	content->action_handler(content->action_user_data, content, &wm);
	EXPECT_FALSE(is_window_visible(ped->remap_dialog));
	window* dlg = ped->remap_dialog;
	item(11);
	EXPECT_EQ(ped->remap_dialog, dlg);
	EXPECT_EQ(ped->remap_from, 5);
	EXPECT_EQ(ped->remap_items[3].max, 0xFFFE);

	// scale: 91..109 snaps to 100 %, below 50 % gives 50 %
	const int cases[][2] = { { 45, 128 }, { 95, 256 }, { 150, 384 }, { 50, 128 }, { 49, 128 }, { 110, 281 } };
	for (auto& c : cases) EXPECT_EQ(pat_scale_of_percent(c[0]), c[1]) << c[0];
	item(23);
	ASSERT_NE(ped->scale_bar, nullptr);
	window* bar = ped->scale_bar;
	item(23);
	EXPECT_EQ(ped->scale_bar, bar);
	scrollbar_set_value(bar, 150);
	bar->action_handler(bar->action_user_data, bar, &wm);
	EXPECT_EQ(g->scale, 384);
	window* ok = ped->scale_ok;
	ok->action_handler(ok->action_user_data, ok, &wm);
	EXPECT_EQ(ped->scale_bar, nullptr);
	EXPECT_EQ(ped->scale_ok, nullptr);
}

} // namespace

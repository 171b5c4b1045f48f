// Undo feedback: the status line after undo and redo, the pattern cursor and
// selection put back, the module made current, what is redrawn; and the
// transport buttons' look.
#include "toolbars_fixture.h"
#include "app/network/ctl_panel.h"
#include "app/network/sound_net.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/icon_editor.h"
#include "app/pattern/pat_props.h"
#include "app/shell/undo_feedback.h"
#include "base/undo.h"
#include "engine/patterns.h"
#include "wm/widgets/button.h"

namespace {

using namespace toolbars_fixture;

// EVT_DRAW counts of windows whose handlers the test wraps.
std::map<window*, window_handler> g_handlers;
// Filled only by counting_handler and cleared in SetUp, so each test counts from zero; reading
// g_draws[w] for a window never drawn gives 0, since operator[] inserts a zero entry.
std::map<window*, int> g_draws;
// Counts the event first, then forwards it to the handler that count_draws saved; if none was
// saved for the window it returns 0.
int counting_handler(wm_event* evt, window_manager* wm)
{
	if (evt->type == EVT_DRAW) g_draws[evt->window]++;
	window_handler h = g_handlers[evt->window];
	return h ? h(evt, wm) : 0;
}

// Each test calls kalder_action_handler_gfx directly with a hand-built action and this fixture's
// own undo_manager, without going through the undo journal.
struct UndoFeedbackTest : main_test
{
	undo_manager m = {};

	void SetUp() override
	{
		main_test::SetUp();
		open();
		// feedback() passes &m to the handler, so the engine e travels with the manager in
		// user_data.
		m.user_data = e;
		// Patterns 0 to 3 must exist because later checks make patterns 2 and 3 current; each new
		// one must come back with index i.
		for (int i = 0; i < 4; i++)
			if (!kalder_get_pattern(i, e)) {
				ASSERT_EQ(kalder_new_pattern(32, 4, i * 32, 32, 1, e), i);
			}
		kalder_sort_patterns(e);
		g_handlers.clear();
		g_draws.clear();
	}
	// Clears the hook that the journal test sets, and gives every wrapped window its saved handler
	// back before main_test tears down.
	void TearDown() override
	{
		kalder_action_gfx_hook = nullptr;
		for (auto& [w, h] : g_handlers) w->handler = h;
		main_test::TearDown();
	}
	// par0 to par2 receive p1 to p3. The handler's first argument is 0 only for an undo, so both
	// redo and execute pass 1; for example, feedback(UNDO_STATUS_REDO, 46) passes 1.
	int32_t feedback(int status, int type, int p1 = 0, int p2 = 0, int p3 = 0, void* data = nullptr)
	{
		undo_action a = {};
		a.type = type;
		a.par0 = p1;
		a.par1 = p2;
		a.par2 = p3;
		a.data = data;
		m.status = (uint32_t)status;
		return kalder_action_handler_gfx(status == UNDO_STATUS_UNDO ? 0 : 1, &a, &m);
	}
	// Takes the status text and frees it, so the next call returns only what later feedback wrote,
	// or "" if nothing was written.
	std::string status_text()
	{
		std::string s = wm.status_text ? wm.status_text : "";
		omem_free(wm.status_text);
		wm.status_text = nullptr;
		return s;
	}
	// Call this at most once per window per test: a second call would save counting_handler itself
	// as the original, and forwarding would then call itself without end.
	void count_draws(window* w)
	{
		ASSERT_NE(w, nullptr);
		g_handlers[w] = w->handler;
		w->handler = counting_handler;
	}
};

TEST_F(UndoFeedbackTest, CellUndoMovesTheCursorAndNamesTheAction)
{
	ASSERT_NE(pat_grid_of(main), nullptr);
	status_text();
	EXPECT_EQ(feedback(UNDO_STATUS_UNDO, 0, 3 | 2 << 24, 2 + 256 + 17 * 4096), 0);
	EXPECT_EQ(status_text(), "Undo: change pattern event (note, effect, etc.)");
	EXPECT_EQ(e->cur_pattern, 3);
	int track = -1, character = -1, line = -1;
	get_cursor_position(main, &track, &character, &line);
	EXPECT_EQ(track, 2);
	EXPECT_EQ(character, 1);
	EXPECT_EQ(line, 17);

	// An execution writes no status line.
	feedback(UNDO_STATUS_EXECUTE, 0, 1, 0);
	EXPECT_EQ(status_text(), "");
	feedback(UNDO_STATUS_REDO, 46);
	EXPECT_EQ(status_text(), "Redo: toggle supertrack mute");
	// Type 47, type 99 and a negative type all fall back to "Undo: ?".
	feedback(UNDO_STATUS_UNDO, 47);
	EXPECT_EQ(status_text(), "Undo: ?");
	feedback(UNDO_STATUS_UNDO, 99);
	EXPECT_EQ(status_text(), "Undo: ?");
	feedback(UNDO_STATUS_UNDO, -1);
	EXPECT_EQ(status_text(), "Undo: ?");
}

TEST_F(UndoFeedbackTest, SelectionOperationsPutTheSelectionBack)
{
	pat_grid_data* g = pat_grid_of(main);
	ASSERT_NE(g, nullptr);
	struct
	{
		int op, status;
		int sel[4];   // first track, first line, last track, last line
	} cases[] = {
		{ 8, UNDO_STATUS_UNDO, { 1, 10, 4, 20 } },
		{ 25, UNDO_STATUS_REDO, { 1, 10, 4, 20 } },
		{ 10, UNDO_STATUS_UNDO, { 1, 7, 4, 10 } },
		{ 3, UNDO_STATUS_UNDO, { 1, 10, 4, 20 } },
		{ 3, UNDO_STATUS_REDO, { 0, 0, 0, 0 } },
		{ 3, UNDO_STATUS_EXECUTE, { 0, 0, 0, 0 } },
		{ 5, UNDO_STATUS_UNDO, { 9, 9, 9, 9 } },   // left alone
	};
	for (const auto& c : cases) {
		// The payload layout is a u16 end track at byte 0, a u16 start track at byte 2, and three
		// u32 lines from byte 4, 16 bytes in all.
		uint8_t* p = (uint8_t*)omem_znew(16, "test");
		ASSERT_NE(p, nullptr);
		uint16_t end_track = 5, start_track = 1;
		uint32_t lines[3] = { 10, 20, 7 };
		memcpy(p, &end_track, 2);
		memcpy(p + 2, &start_track, 2);
		memcpy(p + 4, lines, 12);
		// 9 is a marker value, so a case that leaves the selection alone shows up as 9 in all four
		// fields.
		g->sel_track1 = g->sel_line1 = g->sel_track2 = g->sel_line2 = 9;
		feedback(c.status, KALDER_ACTION_SELECTION_OP, 0, 0, c.op, p);
		omem_free(p);
		EXPECT_EQ(g->sel_track1, c.sel[0]) << c.op << "/" << c.status;
		EXPECT_EQ(g->sel_line1, c.sel[1]) << c.op << "/" << c.status;
		EXPECT_EQ(g->sel_track2, c.sel[2]) << c.op << "/" << c.status;
		EXPECT_EQ(g->sel_line2, c.sel[3]) << c.op << "/" << c.status;
	}
	// A payload too short for the header leaves the selection.
	uint8_t* p = (uint8_t*)omem_znew(8, "test");
	g->sel_track1 = 9;
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_SELECTION_OP, 0, 0, 8, p);
	omem_free(p);
	EXPECT_EQ(g->sel_track1, 9);
}

TEST_F(UndoFeedbackTest, ModuleActionsSelectTheModuleAndRedrawWhatChanged)
{
	ASSERT_EQ(tsynth_add_module(5, kalder_module_types[5], "Generator", 0, 0, 0, 2, e->bpm, e->speed, e->net), 5);
	ASSERT_TRUE(tsynth_flags_get(&e->net->mods[5]) & TSYNTH_FLAG_GENERATOR);
	// These start values all differ from the ones expected after the undo, so every check proves a
	// change.
	e->sel_module = 5;
	e->selected_module = -1;
	e->cur_layer = 0;
	// the selection step rebuilds the controller panel (the panel's own
	// selection may rebuild it once more)
	int reinits = g_calls["module_ctls_reinit"];
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_DELETE_MODULES, 5);
	EXPECT_EQ(e->sel_module, 5);
	EXPECT_EQ(e->selected_module, 5);
	EXPECT_EQ(e->cur_layer, 2);
	EXPECT_GT(g_calls["module_ctls_reinit"], reinits);
	reinits = g_calls["module_ctls_reinit"];
	// Moving the current module selects nothing again.
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_MOVE_MODULE, 5);
	// Module 5 is already current, so the controller panel is not rebuilt.
	EXPECT_EQ(g_calls["module_ctls_reinit"], reinits);
	// Another module is selected, also when it is gone.
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_MOVE_MODULE, 7);
	EXPECT_GT(g_calls["module_ctls_reinit"], reinits);
	EXPECT_EQ(e->sel_module, 5);

	wm.per_window_redraw = 1;
	// The network editor is covered by its panel and view: the view is drawn.
	window* view = sound_net_get_data(main) ? sound_net_get_data(main)->win : nullptr;
	count_draws(view);
	window* grid = pat_grid_of(main) ? pat_grid_of(main)->win : nullptr;
	count_draws(grid);
	e->sel_module = 5;
	// A first execution: no status line is drawn.
	feedback(UNDO_STATUS_EXECUTE, KALDER_ACTION_MODULE_FLAGS, 5);
	EXPECT_GT(g_draws[view], 0);
	EXPECT_EQ(g_draws[grid], 0);
	feedback(UNDO_STATUS_EXECUTE, KALDER_ACTION_MOVE_MODULE, 5);
	EXPECT_EQ(g_draws[grid], 0);
	feedback(UNDO_STATUS_EXECUTE, KALDER_ACTION_MODULE_NAME, 5);
	// Only the name change and, below, the paste redraw the grid; flag changes and moves leave its
	// count at 0.
	EXPECT_EQ(g_draws[grid], 1);
	feedback(UNDO_STATUS_EXECUTE, KALDER_ACTION_PASTE_DATA, 5, -1);
	EXPECT_EQ(g_draws[grid], 2);
	int cur = e->cur_pattern;
	// par1 = -1 leaves the current pattern alone, while par1 = 2 makes pattern 2 current.
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_PASTE_DATA, 5, -1);
	EXPECT_EQ(e->cur_pattern, cur);
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_PASTE_DATA, 5, 2);
	EXPECT_EQ(e->cur_pattern, 2);
}

TEST_F(UndoFeedbackTest, PatternActionsChooseTheCurrentPatternAndIconColourButton)
{
	// the open icon editor takes the colour's mode from the top byte
	window* icon = find_window_by_name(main, "Icon", nullptr);
	ASSERT_NE(icon, nullptr);
	click(icon->screen_x + 2, icon->screen_y + 2);
	pat_editor_data* ped = (pat_editor_data*)d->pat_editor_frame;
	window* editor = ped ? find_child_by_handler(ped->icon_editor_win, icon_editor_handler) : nullptr;
	ASSERT_NE(editor, nullptr);
	icon_editor_data* ied = (icon_editor_data*)editor->data;
	ied->fg_mode = 0;
	// Only the top byte sets the mode: 1 << 24 gives mode 1, while 0x00FFFFFF, with every lower
	// bit set, gives mode 0.
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_PATTERN_ICON_COLOR, 1, 0, 1 << 24);
	EXPECT_EQ(ied->fg_mode, 1);
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_PATTERN_ICON_COLOR, 1, 0, 0x00FFFFFF);
	EXPECT_EQ(ied->fg_mode, 0);
	show_pattern_properties(main);
	pat_props_data* props = (pat_props_data*)get_pat_props_data(main);
	ASSERT_NE(props, nullptr);
	props->shown_pattern = 1;
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_DELETE_PATTERNS, 0, 0, 2);
	EXPECT_EQ(e->cur_pattern, 2);
	// A new pattern: parameter 1 when made again, parameter 2 when undone.
	feedback(UNDO_STATUS_REDO, KALDER_ACTION_NEW_PATTERN, 3, 1);
	EXPECT_EQ(e->cur_pattern, 3);
	feedback(UNDO_STATUS_EXECUTE, KALDER_ACTION_NEW_PATTERN, 3, 1);
	EXPECT_EQ(e->cur_pattern, 3);
	// On undo the current pattern comes from par1 (1); on redo and execute it comes from par0 (3).
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_NEW_PATTERN, 3, 1);
	EXPECT_EQ(e->cur_pattern, 1);
	// Changing the current pattern does not touch the pattern shown by the properties window.
	EXPECT_EQ(props->shown_pattern, 1);
	// a size change undone makes the properties reload
	feedback(UNDO_STATUS_UNDO, KALDER_ACTION_SHRINK, 1);
	EXPECT_EQ(props->shown_pattern, PAT_PROPS_RELOAD);
}

TEST_F(UndoFeedbackTest, TheJournalCallsTheFeedbackThroughTheEngineHook)
{
	// With the hook set, execute_undo and execute_redo reach the feedback; TearDown sets it back
	// to null.
	kalder_action_gfx_hook = kalder_action_handler_gfx;
	undo_action a = {};
	a.type = KALDER_ACTION_PATTERN_FLAGS;
	a.par0 = 1;
	a.par2 = 0x4;   // a flag bit toggled
	ASSERT_EQ(undo_add_action(&a, &e->undo), 0);
	// Closes the level that holds the action, so that execute_undo has a whole level to undo.
	undo_next_level(&e->undo);
	status_text();
	execute_undo(&e->undo);
	// rfind with position 0 returns 0 only when the text starts with the prefix.
	EXPECT_EQ(status_text().rfind("Undo: ", 0), 0u);
	execute_redo(&e->undo);
	EXPECT_EQ(status_text().rfind("Redo: ", 0), 0u);
	// A null window and the desktop are both refused with -1; only main undoes and redoes.
	EXPECT_EQ(kalder_undo(nullptr), -1);
	EXPECT_EQ(kalder_redo(desktop), -1);
	EXPECT_EQ(kalder_undo(main), 0);
	EXPECT_EQ(status_text().rfind("Undo: ", 0), 0u);
	EXPECT_EQ(kalder_redo(main), 0);
	EXPECT_EQ(status_text().rfind("Redo: ", 0), 0u);
}

TEST_F(UndoFeedbackTest, ButtonsShowTheTransportState)
{
	ASSERT_NE(d->play_button, nullptr);
	ASSERT_NE(d->pat_play_button, nullptr);
	ASSERT_NE(d->rec_button, nullptr);
	// A button counts as lit when it does not take its parent's colour.
	auto lit = [&](window* b) { return !(button_get_flags(b) & BUTTON_FLAG_PARENT_COLOR); };
	// Clearing the flag on all three buttons first means each check shows what main_reset_buttons
	// set.
	for (window* b : { d->play_button, d->pat_play_button, d->rec_button })
		button_set_flags(b, button_get_flags(b) & ~BUTTON_FLAG_PARENT_COLOR);
	main_reset_buttons(main, 1);
	EXPECT_FALSE(lit(d->play_button));
	EXPECT_FALSE(lit(d->pat_play_button));
	EXPECT_FALSE(lit(d->rec_button));

	// Playing with a loop pattern lights only the pattern-play button.
	e->playing = 1;
	e->loop_pat = 2;
	main_reset_buttons(main, 1);
	EXPECT_FALSE(lit(d->play_button));
	EXPECT_TRUE(lit(d->pat_play_button));
	EXPECT_FALSE(lit(d->rec_button));
	// Playing without a loop pattern lights the play button, and recording lights the record
	// button.
	e->loop_pat = -1;
	e->recording = 1;
	main_reset_buttons(main, 1);
	EXPECT_TRUE(lit(d->play_button));
	EXPECT_FALSE(lit(d->pat_play_button));
	EXPECT_TRUE(lit(d->rec_button));
	// Without redraw only the toolbar colour comes back, and nothing is drawn:
	// a marked pixel of the composition buffer stays.
	wm.per_window_redraw = 1;
	redraw();
	ASSERT_NE(wm.screen_buffer, nullptr);
	// A pixel 2 pixels inside the play button's top left corner, in the full-screen buffer.
	uint32_t& px = wm.screen_buffer[(size_t)(d->play_button->screen_y + 2) * SCREEN_X + d->play_button->screen_x + 2];
	px = 0x123456;
	main_reset_buttons(main, 0);
	EXPECT_FALSE(lit(d->play_button));
	EXPECT_FALSE(lit(d->rec_button));
	EXPECT_EQ(px, 0x123456u);
	main_reset_buttons(main, 1);
	EXPECT_NE(px, 0x123456u);
	// The engine is left idle for TearDown.
	e->playing = 0;
	e->recording = 0;
}

} // namespace

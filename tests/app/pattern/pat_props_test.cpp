// "Pattern properties" over the in-process application: the preset names, the
// undo records of every field and button through the engine's real journal,
// the notes-off rule, the reload at the next draw and "Delete".
#include "support/pat_harness.h"
#include "app/pattern/pat_props.h"
#include "base/undo.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/text_field.h"
#include "wm/x11_device.h"

namespace {

struct pat_props_test : pat_harness
{
	pat_props_data* pd = nullptr;
	kalder_pattern* p = nullptr;

	void SetUp() override
	{
		pat_harness::SetUp();
		show_pattern_properties(main);
		ASSERT_NE(ped->props_win, nullptr);
		pd = (pat_props_data*)get_pat_props_data(main);
		ASSERT_NE(pd, nullptr);
		p = kalder_get_pattern(pat, e);
		redraw();
	}
	const undo_action& last() const { return e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity]; }
	int actions() const { return (int)e->undo.done; }
	void press(window* b) { b->action_handler(b->action_user_data, b, &wm); }
	void type(window* field, const char* text)
	{
		text_set_text(field, text, &wm);
		text_report_change(field);
	}
	std::string caption(window* b) const
	{
		button_data* bd = (button_data*)b->data;
		return bd->caption ? bd->caption : b->name;
	}
	uint32_t text_color(window* b) const { return ((button_data*)b->data)->text_color; }
	bool notice_open() const { return find_window_by_handler(wm.root, dialog_handler) != nullptr; }
};

TEST_F(pat_props_test, PresetsFollowTheTimeGrids)
{
	e->tgrid = 4;
	e->tgrid2 = 4;
	redraw();
	const char* four[6] = { "16", "32", "64", "128", "256", "512" };
	for (int i = 0; i < 6; i++) EXPECT_EQ(caption(pd->presets[i]), four[i]) << i;
	e->tgrid = 3;
	redraw();
	const char* three[6] = { "12", "24", "48", "96", "192", "384" };
	for (int i = 0; i < 6; i++) EXPECT_EQ(caption(pd->presets[i]), three[i]) << i;
	// Odd presets are written in a mix of colours 1 and 2.
	EXPECT_EQ(text_color(pd->presets[0]), wm.color2);
	EXPECT_EQ(text_color(pd->presets[1]), draw_blend(wm.color1, wm.color2, 100));
}

TEST_F(pat_props_test, EveryNameEditIsOneActionWithTheWholeText)
{
	ASSERT_EQ(p->name, nullptr);
	int n = actions();
	type(pd->name, "a");
	ASSERT_EQ(actions(), n + 1);
	EXPECT_EQ(last().type, KALDER_ACTION_PATTERN_NAME);
	EXPECT_EQ(last().par0, pat);
	type(pd->name, "ab");
	ASSERT_EQ(actions(), n + 2);
	ASSERT_NE(p->name, nullptr);
	EXPECT_STREQ(p->name, "ab");
	type(pd->name, "ab");   // the name it has already
	EXPECT_EQ(actions(), n + 2);
	type(pd->name, "");
	EXPECT_EQ(actions(), n + 3);
	ASSERT_NE(p->name, nullptr);
	EXPECT_STREQ(p->name, "");
	execute_undo(&e->undo);
	EXPECT_STREQ(p->name, "ab");
	execute_undo(&e->undo);
	execute_undo(&e->undo);
	EXPECT_EQ(p->name, nullptr);
}

TEST_F(pat_props_test, PositionIsWrittenAtOnceAndTheActionKeepsTheOldOne)
{
	kalder_pattern_info* info = &e->pats_info[pat];
	int y = info->y;
	ASSERT_EQ(info->x, 0);
	int n = actions();
	text_set_value(pd->x, 100, &wm);
	text_report_change(pd->x);
	EXPECT_EQ(info->x, 100);
	EXPECT_EQ(info->y, y);
	ASSERT_EQ(actions(), n + 1);
	EXPECT_EQ(last().type, KALDER_ACTION_MOVE_PATTERNS);
	EXPECT_EQ(last().par2, 1);
	// After its first execution the record holds the position to go back to.
	const int32_t* rec = (const int32_t*)last().data;
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec[0], pat);
	EXPECT_EQ(rec[1], 0);
	EXPECT_EQ(rec[2], y);
	text_report_change(pd->y);   // the same X and Y again
	EXPECT_EQ(actions(), n + 1);
	execute_undo(&e->undo);
	EXPECT_EQ(info->x, 0);
	EXPECT_EQ(info->y, y);
}

TEST_F(pat_props_test, SizeFieldsAndPresetsRecordTheirHalf)
{
	// The engine exchanges the non-zero half with the pattern's value, so a
	// record read after its execution holds the old size and a 0 for "keep".
	text_set_value(pd->tracks, 8, &wm);
	text_report_change(pd->tracks);
	EXPECT_EQ(last().type, KALDER_ACTION_PATTERN_SIZE);
	EXPECT_EQ(p->channels, 8);
	EXPECT_EQ(last().par2, 4);
	EXPECT_EQ(last().par3, 0);
	e->tgrid = 4;
	e->tgrid2 = 4;
	redraw();
	press(pd->presets[3]);
	EXPECT_STREQ(text_get_text(pd->lines, &wm), "128");
	EXPECT_EQ(p->lines, 128);
	EXPECT_EQ(p->channels, 8);
	EXPECT_EQ(last().par2, 0);
	EXPECT_EQ(last().par3, 16);
	execute_undo(&e->undo);
	EXPECT_EQ(p->lines, 16);
	execute_undo(&e->undo);
	EXPECT_EQ(p->channels, 4);
}

TEST_F(pat_props_test, NotesOffNeedsSupertrackModeUnlessTheFlagIsSet)
{
	uint32_t highlight = draw_blend(wm.selection_color, wm.button_color, 90);
	EXPECT_EQ(pd->notes_off->color, highlight);
	int n = actions();
	press(pd->notes_off);
	EXPECT_TRUE(notice_open());
	EXPECT_EQ(actions(), n);
	EXPECT_EQ(p->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF, 0u);

	e->flags |= KALDER_ENGINE_FLAG_SUPERTRACKS;
	press(pd->notes_off);
	EXPECT_EQ(actions(), n + 1);
	EXPECT_NE(p->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF, 0u);
	redraw();
	EXPECT_EQ(pd->notes_off->color, pd->win->color);
	EXPECT_EQ(text_color(pd->notes_off), wm.color2);

	e->flags &= ~KALDER_ENGINE_FLAG_SUPERTRACKS;   // a set flag clears again without it
	press(pd->notes_off);
	EXPECT_EQ(p->flags & KALDER_PATTERN_FLAG_NO_NOTES_OFF, 0u);

	press(pd->no_icon);
	EXPECT_NE(p->flags & KALDER_PATTERN_FLAG_NO_ICON, 0u);
	redraw();
	EXPECT_EQ(pd->no_icon->color, highlight);
}

TEST_F(pat_props_test, FieldsReloadAtTheNextDrawAfterASwitchAnUndoOrARequest)
{
	int other = kalder_new_pattern(48, 6, 64, 32, 2, e);
	ASSERT_GE(other, 0);
	kalder_set_pattern_name(other, "other", e);
	set_cursor_position2(main, other, 0, 0, 0);
	redraw();
	EXPECT_STREQ(text_get_text(pd->name, &wm), "other");
	EXPECT_EQ(text_get_value(pd->lines, &wm), 48);
	EXPECT_EQ(text_get_value(pd->x, &wm), 64);

	// Changed behind the window's back: only a reload request shows it.
	kalder_set_pattern_name(other, "renamed", e);
	redraw();
	EXPECT_STREQ(text_get_text(pd->name, &wm), "other");
	EXPECT_EQ(get_pat_props_data(main), pd);
	EXPECT_EQ(pd->shown_pattern, PAT_PROPS_RELOAD);
	redraw();
	EXPECT_STREQ(text_get_text(pd->name, &wm), "renamed");

	text_set_value(pd->tracks, 9, &wm);
	text_report_change(pd->tracks);
	redraw();
	execute_undo(&e->undo);   // the feedback asks for the reload
	redraw();
	EXPECT_EQ(text_get_value(pd->tracks, &wm), 6);
}

TEST_F(pat_props_test, DeleteHidesTheWindowThenDeletesThroughTheTimeline)
{
	ASSERT_TRUE(ped->props_win->visible);
	e->pats_info[pat].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	// The timeline's delete asks first; Escape keeps the pattern.
	static bool asked;
	asked = false;
	ASSERT_GE(add_timer(
				  [](void*, wm_timer* t, window_manager* w) {
					  window* q = w->root ? find_window_by_handler(w->root, dialog_handler) : nullptr;
					  if (!q) return;
					  remove_timer(t->id, w);
					  asked = true;
					  wm_event k = {};
					  k.type = EVT_KEY_DOWN;
					  k.key = KEY_ESCAPE;
					  k.window = q;
					  push_event(&k, w);
				  },
				  nullptr, 10, &wm),
		0);
	press(pd->del);
	EXPECT_FALSE(ped->props_win->visible);
	EXPECT_TRUE(asked);
	EXPECT_NE(kalder_get_pattern(pat, e), nullptr);
	// Shown again: the same window.
	window* decorator = ped->props_win;
	show_pattern_properties(main);
	EXPECT_EQ(ped->props_win, decorator);
	EXPECT_TRUE(decorator->visible);
}

}

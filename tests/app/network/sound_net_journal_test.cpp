// The network view's undoable edits through the engine's real journal: a
// module drag records one move of the shown selected modules, undo and redo
// put them back and forth; a drag that changes nothing records nothing; Ctrl
// and the wheel record the module's scale. The view runs on plain window
// records (no window manager): a main window record with the engine and a
// 1024 x 512 view.
#include "net_view_journal_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/sound_net.h"
#include "wm/wm.h"
#include "support/event.h"

namespace {

using namespace actions_fixture;

struct sound_net_journal : NetViewJournalTest
{
	void SetUp() override
	{
		NetViewJournalTest::SetUp();
		v.max_xsize = 100;
		v.min_xsize = 10;
		v.xsize_divider = 8;
		v.ysize_mul = 80;
	}
	void send(int type, int x, int y, int key = MOUSE_BUTTON_LEFT, int flags = 0)
	{
		wm_event ev = test_pointer_event(&vw, type, x, y, key, (uint32_t)flags);
		sound_net_win_handler(&ev, nullptr);
	}
	void select(int m) { tsynth_flags_set(mod(m), TSYNTH_FLAG_SELECTED); }
	bool is_selected(int m) { return tsynth_flags_get(mod(m)) & TSYNTH_FLAG_SELECTED; }
	std::pair<int, int> pos(int m) { return { mod(m)->x, mod(m)->y }; }
};

TEST_F(sound_net_journal, DragRecordsShownSelectedModulesAndUndoes)
{
	int a = add_module(AMP_SLOT, "a", 96, 96), b = add_module(AMP_SLOT, "b", 192, 96);
	int c = add_module(AMP_SLOT, "c", 320, 320);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	ASSERT_GE(c, 0);
	mod(c)->z = 3;   // not on a shown layer
	e.layers_mask = 0;
	e.cur_layer = 0;
	e.sel_module = a;
	for (int m : { a, b, c }) select(m);
	uint64_t count = e.undo.count;

	// a sits at window (96, 48); 70 px right and 30 down is 70 and 60 net units,
	// snapped to 64 and 64.
	send(EVT_MOUSE_DOWN, 96, 48);
	send(EVT_MOUSE_MOVE, 130, 60);
	send(EVT_MOUSE_MOVE, 166, 78);
	send(EVT_MOUSE_UP, 166, 78);
	EXPECT_EQ(pos(a), std::make_pair(160, 160));
	EXPECT_EQ(pos(b), std::make_pair(256, 160));
	EXPECT_EQ(pos(c), std::make_pair(320, 320));   // hidden: stays

	ASSERT_EQ(e.undo.count, count + 1);
	undo_action* act = newest();
	ASSERT_NE(act, nullptr);
	EXPECT_EQ(act->type, KALDER_ACTION_MOVE_MODULE);
	EXPECT_EQ(act->par0, a);
	ASSERT_NE(act->data, nullptr);
	ASSERT_EQ(omem_get_size(act->data), 2 * 3 * sizeof(int32_t));
	const int32_t* p = (const int32_t*)act->data;
	EXPECT_EQ(std::vector<int32_t>(p, p + 6), (std::vector<int32_t> { a, 96, 96, b, 192, 96 }));
	EXPECT_FALSE(v.moved);

	undo();
	EXPECT_EQ(pos(a), std::make_pair(96, 96));
	EXPECT_EQ(pos(b), std::make_pair(192, 96));
	EXPECT_TRUE(is_selected(a) && is_selected(b));
	redo();
	EXPECT_EQ(pos(a), std::make_pair(160, 160));
	EXPECT_EQ(pos(b), std::make_pair(256, 160));
	EXPECT_TRUE(is_selected(a) && is_selected(b));
}

TEST_F(sound_net_journal, DragWithoutChangeRecordsNothing)
{
	int a = add_module(AMP_SLOT, "a", 96, 96);
	ASSERT_GE(a, 0);
	e.sel_module = a;
	select(a);
	uint64_t count = e.undo.count;
	send(EVT_MOUSE_DOWN, 96, 48);
	send(EVT_MOUSE_UP, 96, 48);
	send(EVT_MOUSE_DOWN, 96, 48);
	send(EVT_MOUSE_MOVE, 99, 50);   // 3 and 4 net units: snapped back to the start
	send(EVT_MOUSE_UP, 99, 50);
	EXPECT_EQ(pos(a), std::make_pair(96, 96));
	EXPECT_EQ(e.undo.count, count);
}

TEST_F(sound_net_journal, CtrlWheelRecordsModuleScale)
{
	int a = add_module(AMP_SLOT, "a", 96, 96);
	ASSERT_GE(a, 0);
	e.sel_module = a;
	uint64_t count = e.undo.count;
	send(EVT_MOUSE_DOWN, 10, 10, MOUSE_BUTTON_SCROLLUP, EVT_FLAG_CTRL);
	EXPECT_EQ(mod(a)->scale, 288);
	EXPECT_EQ(e.mod_zoom, 256);   // Ctrl alone leaves the view
	ASSERT_EQ(e.undo.count, count + 1);
	EXPECT_EQ(newest()->type, KALDER_ACTION_MODULE_SCALE);
	EXPECT_EQ(newest()->par0, a);
	undo();
	EXPECT_EQ(mod(a)->scale, 256);
	redo();
	EXPECT_EQ(mod(a)->scale, 288);

	// Ctrl and Shift: both scales; the module's at least 0.
	mod(a)->scale = 16;
	send(EVT_MOUSE_DOWN, 10, 10, MOUSE_BUTTON_SCROLLDOWN, EVT_FLAG_CTRL | EVT_FLAG_SHIFT);
	EXPECT_EQ(mod(a)->scale, 0);
	EXPECT_EQ(e.mod_scale, 224);
	EXPECT_EQ(e.undo.count, count + 2);
}

}  // namespace

// Pattern edits as undo actions (kinds 0 to 15): each executed through the
// journal, undone and redone, with the project compared at every step; the
// handler's common steps (change counter, feedback, stopping playback) and
// actions whose copies cannot be made.
#include "actions_fixture.h"

using namespace actions_fixture;

namespace {

// One row of the table below, with the name used to label failures, the builder of the action and
// the check after the first execution.
struct pattern_case
{
	const char* name;
	// Prepares the 8-line, 4-track pattern in slot 0 (track 1 "abcdefgh") and
	// plays the caller's part; returns the action.
	std::function<undo_action(ActionsTest*)> make;
	// Checks the state after the first execution.
	std::function<void(ActionsTest*)> check;
};

void* rect_payload(int t0, int t1, int l0, int l1, size_t cells)
{
	uint8_t* d = (uint8_t*)omem_znew(16 + cells * 8, "test");
	int32_t w[4] = { (t0 << 16) | t1, l0, l1, 0 };
	memcpy(d, w, 16);
	return d;
}

}

TEST_F(ActionsTest, PatternKindsDoUndoRedo)
{
	using T = ActionsTest;
	const pattern_case cases[] = {
		{ "change event", [](T*) {
			  // Note 26 reads back as 'z' in column(), where 'a' is note 1 and '.' is an empty
			  // cell.
			  kalder_pattern_event c = { 26, 0, 0, 0, 0 };
			  // The 8-byte event travels as two 32-bit words in the two integer parameters after
			  // the cursor.
			  int32_t w[2];
			  memcpy(w, &c, 8);
			  return act(KALDER_ACTION_CHANGE_EVENT, 0, cursor(1, 3), w[0], w[1]);
		  },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "abczefgh"); } },
		{ "change event with step wrapping", [](T*) {
			  return act(KALDER_ACTION_CHANGE_EVENT2, 2 << 24, cursor(1, 7), 26, 0);
		  },
			[](T* t) {
				EXPECT_EQ(t->column(0, 1), "abcdefgz");
				// The recorded cursor keeps the line from bit 12 upward.
				EXPECT_EQ((uint32_t)t->last.par1 >> 12, 1u);
			} },
		{ "insert", [](T*) { return act(KALDER_ACTION_INSERT, 0, cursor(1, 2)); },
			[](T* t) {
				EXPECT_EQ(t->column(0, 1), "ab.cdefg");
				EXPECT_EQ(t->last.par1, cursor(1, 3));
			} },
		{ "insert on the last line", [](T*) { return act(KALDER_ACTION_INSERT, 0, cursor(1, 7)); },
			[](T* t) {
				EXPECT_EQ(t->column(0, 1), "abcdefg.");
				EXPECT_EQ(t->last.par1, cursor(1, 0));
			} },
		{ "backspace", [](T*) { return act(KALDER_ACTION_BACKSPACE, 0, cursor(1, 3)); },
			[](T* t) {
				EXPECT_EQ(t->column(0, 1), "abdefgh.");
				EXPECT_EQ(t->last.par1, cursor(1, 2));
			} },
		{ "backspace on line 0", [](T*) { return act(KALDER_ACTION_BACKSPACE, 0, cursor(1, 0)); },
			[](T* t) {
				EXPECT_EQ(t->column(0, 1), "bcdefgh.");
				EXPECT_EQ(t->last.par1, cursor(1, 7));
			} },
		{ "transpose", [](T*) { return act(KALDER_ACTION_SELECTION_OP, 0, 0, 8, 3, rect_payload(1, 2, 0, 8, 0)); },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "defghijk"); } },
		{ "reverse", [](T*) { return act(KALDER_ACTION_SELECTION_OP, 0, 0, 14, 0, rect_payload(1, 2, 2, 6, 0)); },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "abfedcgh"); } },
		{ "prepared cells", [](T*) {
			  void* d = rect_payload(0, 2, 1, 3, 4);
			  ((kalder_pattern_event*)((uint8_t*)d + 16))[1].note = 25;   // line 1, track 1
			  return act(KALDER_ACTION_SELECTION_OP, 0, 0, 3, 0, d);
		  },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "ay.defgh"); } },
		{ "clear", [](T*) { return act(KALDER_ACTION_CLEAR_PATTERN, 0); },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "........"); } },
		{ "shrink", [](T*) { return act(KALDER_ACTION_SHRINK, 0); },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "aceg"); } },
		{ "expand", [](T*) { return act(KALDER_ACTION_EXPAND, 0); },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "a.b.c.d.e.f.g.h."); } },
		{ "slice", [](T*) { return act(KALDER_ACTION_SLICE, 0, 0, 3); },
			[](T* t) {
				EXPECT_EQ(t->column(0, 1), "abc");
				ASSERT_EQ(t->last.par3, 1);
				EXPECT_EQ(t->column(1, 1), "defgh");
				// The new pattern sits at the old x plus the lines cut off, here 0 + 3.
				EXPECT_EQ(t->e.pats_info[1].x, 3);
			} },
		{ "edit track", [](T* t) {
			  // The caller writes the new column itself and hands the 8 old cells over, so the
			  // first execution only records them.
			  kalder_pattern_event old[8];
			  for (int l = 0; l < 8; l++) old[l] = t->cell(0, 1, l);
			  t->set_column(0, 1, "zzzzzzzz");
			  return act(KALDER_ACTION_EDIT_TRACK, 0, 0, 1, 0, bytes(std::string((char*)old, sizeof(old))));
		  },
			[](T* t) { EXPECT_EQ(t->column(0, 1), "zzzzzzzz"); } },
		{ "size", [](T*) { return act(KALDER_ACTION_PATTERN_SIZE, 0, 0, 2, 5); },
			[](T* t) {
				EXPECT_EQ(t->pat(0)->channels, 2);
				EXPECT_EQ(t->column(0, 1), "abcde");
			} },
		{ "icon", [](T*) { return act(KALDER_ACTION_PATTERN_ICON, 0, 0, 0, 0, bytes(std::string(32, '\xff'))); },
			[](T* t) { EXPECT_EQ(t->pat(0)->icon[5], 0xFFFF); } },
		{ "icon colours", [](T*) { return act(KALDER_ACTION_PATTERN_ICON_COLOR, 0, 0, 0x030201, 0x060504); },
			[](T* t) {
				// Each colour packs three bytes, lowest first: 0x030201 gives fg_color 1, 2, 3,
				// and 0x060504 gives bg_color 4, 5, 6.
				EXPECT_EQ(t->pat(0)->fg_color[2], 3);
				EXPECT_EQ(t->pat(0)->bg_color[0], 4);
			} },
		{ "name", [](T*) { return act(KALDER_ACTION_PATTERN_NAME, 0, 0, 0, 0, bytes(std::string("Verse", 6))); },
			[](T* t) { EXPECT_STREQ(t->pat(0)->name, "Verse"); } },
		{ "flags", [](T*) { return act(KALDER_ACTION_PATTERN_FLAGS, 0, 0, 2); },
			[](T* t) { EXPECT_EQ(t->pat(0)->flags, 2u); } },
		{ "move patterns", [](T* t) {
			  // As with the track edit, the caller places pattern 0 itself before the action is
			  // added.
			  t->e.pats_info[0].x = 32;
			  t->e.pats_info[0].y = 64;
			  return act(KALDER_ACTION_MOVE_PATTERNS, 0, 0, 1, 0, words({ 0, 0, 0 }));
		  },
			[](T* t) { EXPECT_EQ(t->e.pats_info[0].x, 32); } },
	};
	for (const pattern_case& pc : cases) {
		SCOPED_TRACE(pc.name);
		// Each case starts from a fresh engine so earlier cases leave no trace.
		reinit();
		ASSERT_EQ(make(8, 4), 0);
		set_column(0, 1, "abcdefgh");
		set_column(0, 3, "hgfedcba");
		std::string initial = snap();
		undo_action a = pc.make(this);
		// These kinds do not change the pattern on their first execution, so they are driven by
		// hand instead of through roundtrip.
		if (a.type == KALDER_ACTION_EDIT_TRACK || a.type == KALDER_ACTION_MOVE_PATTERNS) {
			// The caller changed the pattern first: the journal gets the rest.
			ASSERT_EQ(add(a), 0);
			pc.check(this);
			std::string done = snap();
			undo();
			EXPECT_TRUE(same_state(initial, snap()));
			redo();
			EXPECT_TRUE(same_state(done, snap()));
			continue;
		}
		roundtrip(a, [&] { pc.check(this); });
		// An ASSERT inside roundtrip only leaves the lambda, so the loop stops here.
		if (HasFatalFailure()) return;
	}
}

TEST_F(ActionsTest, StepWrapsAndUndoComesBackToTheEditedLine)
{
	make(64, 4);
	roundtrip(act(KALDER_ACTION_CHANGE_EVENT2, 4 << 24, cursor(2, 62), 5, 0), [&] {
		EXPECT_EQ(cell(0, 2, 62).note, 5);
		EXPECT_EQ((uint32_t)last.par1 >> 12, 2u);
	});
	undo();
	EXPECT_EQ((uint32_t)next_redo()->par1 >> 12, 62u);
	EXPECT_EQ(cell(0, 2, 62).note, 0);
}

TEST_F(ActionsTest, EditsOutsideThePatternFail)
{
	make(8, 4);
	std::string before = snap();
	EXPECT_EQ(add(act(KALDER_ACTION_CHANGE_EVENT, 0, cursor(4, 0), 5, 0)), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_INSERT, 0, cursor(0, 8))), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_SELECTION_OP, 0, 0, 3, 0, rect_payload(2, 5, 0, 2, 6))), 1);
	// Prepared cells for a rectangle the payload does not hold.
	EXPECT_EQ(add(act(KALDER_ACTION_SELECTION_OP, 0, 0, 3, 0, rect_payload(0, 2, 0, 2, 3))), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_SELECTION_OP, 0, 0, 8, 120, rect_payload(0, 2, 0, 2, 0))), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_SLICE, 0, 0, 0)), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_SLICE, 0, 0, 8)), 1);
	EXPECT_TRUE(same_state(before, snap()));
	// No failed action reaches the journal.
	EXPECT_EQ(e.undo.count, 0u);
}

TEST_F(ActionsTest, TransposeWrapsInsideTheNoteRange)
{
	make(4, 1);
	uint8_t notes[4] = { 119, 128, 1, 0 };
	for (int l = 0; l < 4; l++) cell(0, 0, l).note = notes[l];
	// Notes 1 to 120 wrap by 120: 119 + 3 = 122 becomes 2. Note 1 becomes 4, while 0 and 128 stay
	// as they are.
	roundtrip(act(KALDER_ACTION_SELECTION_OP, 0, 0, 8, 3, rect_payload(0, 1, 0, 4, 0)), [&] {
		EXPECT_EQ(cell(0, 0, 0).note, 2);
		EXPECT_EQ(cell(0, 0, 1).note, 128);
		EXPECT_EQ(cell(0, 0, 2).note, 4);
		EXPECT_EQ(cell(0, 0, 3).note, 0);
	});
	undo();
	// The undo above restored the original notes, so 1 - 3 = -2 wraps to 118.
	roundtrip(act(KALDER_ACTION_SELECTION_OP, 0, 0, 8, -3, rect_payload(0, 1, 0, 4, 0)),
		[&] { EXPECT_EQ(cell(0, 0, 2).note, 118); });
}

TEST_F(ActionsTest, ModuleChangeGivesCellsOfTheNewModuleBack)
{
	make(4, 2);
	uint16_t mods[4][2] = { { 4, 6 }, { 6, 0 }, { 4, 4 }, { 1, 6 } };   // modules 3, 5, 0 stored + 1
	for (int l = 0; l < 4; l++)
		for (int t = 0; t < 2; t++) cell(0, t, l).module = mods[l][t];
	roundtrip(act(KALDER_ACTION_SELECTION_OP, 0, 0, 11, (5 << 16) | 3, rect_payload(0, 2, 0, 3, 0)), [&] {
		EXPECT_EQ(cell(0, 0, 0).module, 6);
		EXPECT_EQ(cell(0, 1, 2).module, 6);
		EXPECT_EQ(cell(0, 0, 3).module, 1);   // outside the rectangle
	});
	// The undo restores only the cells it changed, so cells that already held module 5 stay.
	undo();
	EXPECT_EQ(cell(0, 1, 0).module, 6);   // it was module 5 before and stays so
	EXPECT_EQ(cell(0, 0, 1).module, 6);
	EXPECT_EQ(cell(0, 0, 0).module, 4);
}

TEST_F(ActionsTest, ModuleChangeOverTheProjectSkipsClonesAndCoversHiddenCells)
{
	make(4, 2);
	make(2, 1, 8);
	int clone = kalder_clone_pattern(0, 16, 0, &e);
	ASSERT_GE(clone, 0);
	cell(0, 0, 0).module = 3;
	cell(0, 1, 3).module = 9;
	cell(1, 0, 1).module = 4;
	kalder_pattern_set_number_of_lines(0, 2, 0, &e);   // line 3 is hidden now
	// Bit 8 of the operation applies it to the whole project without a rectangle. With 0xFFFF, the
	// stored modules 3, 9 and 4 all become 8.
	roundtrip(act(KALDER_ACTION_SELECTION_OP, 0, 0, 11 | (1 << 8), (7 << 16) | 0xFFFF), [&] {
		EXPECT_EQ(pat(0)->data[0].module, 8);
		EXPECT_EQ(pat(0)->data[3 * 2 + 1].module, 8);
		EXPECT_EQ(pat(1)->data[1].module, 8);
	});
	undo();
	EXPECT_EQ(pat(0)->data[3 * 2 + 1].module, 9);
	EXPECT_EQ(pat(0)->data[0].module, 3);
}

TEST_F(ActionsTest, ShrinkKeepsEverySecondLineAndUndoesOddSizes)
{
	make(1, 1);
	std::string before = snap();
	// A 1-line pattern succeeds but changes nothing.
	EXPECT_EQ(add(act(KALDER_ACTION_SHRINK, 0)), 0);
	EXPECT_TRUE(same_state(before, snap()));
	reinit();
	make(5, 2);
	set_column(0, 0, "abcde");
	roundtrip(act(KALDER_ACTION_SHRINK, 0), [&] { EXPECT_EQ(column(0, 0), "ac"); });
	undo();
	EXPECT_EQ(column(0, 0), "abcde");
}

TEST_F(ActionsTest, SliceCopiesThePatternAndSurvivesLaterEdits)
{
	// The pattern sits at x 4 and y 32, so the cut part goes to x 4 + 16 = 20 at the same y.
	make(64, 2, 4, 32);
	for (int l = 0; l < 64; l++) cell(0, 0, l).note = (uint8_t)(l + 1);
	pat(0)->fg_color[0] = 9;
	pat(0)->flags = 1;
	kalder_set_pattern_name(0, "Chorus", &e);
	std::string before = snap();
	ASSERT_EQ(add(act(KALDER_ACTION_SLICE, 0, 0, 16)), 0);
	ASSERT_EQ(last.par3, 1);
	EXPECT_EQ(pat(0)->lines, 16);
	EXPECT_EQ(pat(1)->lines, 48);
	EXPECT_EQ(e.pats_info[1].x, 20);
	EXPECT_EQ(e.pats_info[1].y, 32);
	EXPECT_STREQ(pat(1)->name, "Chorus");
	EXPECT_EQ(pat(1)->fg_color[0], 9);
	EXPECT_EQ(pat(1)->flags, 1u);
	EXPECT_EQ(memcmp(pat(1)->icon, pat(0)->icon, 32), 0);
	EXPECT_EQ(cell(1, 0, 0).note, 17);
	// Expanding overwrites the hidden lines of the cut pattern; the undo of the
	// slice still brings all 64 lines back.
	ASSERT_EQ(add(act(KALDER_ACTION_EXPAND, 0)), 0);
	undo();
	undo();
	EXPECT_TRUE(same_state(before, snap()));
	EXPECT_EQ(pat(1), nullptr);
}

TEST_F(ActionsTest, SizeExchangesWithTheStoredSize)
{
	make(8, 4);
	set_column(0, 3, "abcdefgh");
	roundtrip(act(KALDER_ACTION_PATTERN_SIZE, 0, 0, 1, 0), [&] {
		EXPECT_EQ(pat(0)->channels, 1);
		// The action keeps the old track count, 4, so undo can exchange it back.
		EXPECT_EQ(last.par2, 4);
	});
	undo();
	roundtrip(act(KALDER_ACTION_PATTERN_SIZE, 0, 0, 40, 100), [&] {
		// 40 tracks are clamped to the maximum.
		EXPECT_EQ(pat(0)->channels, KALDER_MAX_TRACKS);
		EXPECT_EQ(pat(0)->lines, 100);
	});
	// Track 3 came back through the undo of the 1-track size, and the growth to 100 lines appends
	// empty lines.
	EXPECT_EQ(column(0, 3).substr(0, 9), "abcdefgh.");
}

TEST_F(ActionsTest, MissingPatternsAndUnknownKindsChangeNothing)
{
	make(4, 1);
	std::string before = snap();
	uint32_t counter = e.change_counter;
	// Unknown kinds, a missing slot 9 and the pattern number 0x123456 all succeed as no-ops.
	EXPECT_EQ(add(act(47)), 0);
	EXPECT_EQ(add(act(1000)), 0);
	EXPECT_EQ(add(act(KALDER_ACTION_CLEAR_PATTERN, 9)), 0);
	EXPECT_EQ(add(act(KALDER_ACTION_CHANGE_EVENT, 0x123456, 0, 5)), 0);
	EXPECT_TRUE(same_state(before, snap()));
	// Each add, undo and redo still counts as a change, giving 4 here and 2 more below.
	EXPECT_EQ(e.change_counter, counter + 4);
	undo();
	redo();
	EXPECT_EQ(e.change_counter, counter + 6);
}

TEST_F(ActionsTest, FeedbackFollowsSuccessfulCalls)
{
	make(8, 2);
	// Each successful execution, undo or redo raises g_feedback by one.
	add(act(KALDER_ACTION_CHANGE_EVENT, 0, 0, 5));
	EXPECT_EQ(g_feedback, 1);
	undo();
	redo();
	EXPECT_EQ(g_feedback, 3);
	// A failure and a first execution that only records give none.
	add(act(KALDER_ACTION_CHANGE_EVENT, 0, cursor(9, 0), 5));
	add(act(KALDER_ACTION_EDIT_TRACK, 0, 0, 0, 0, bytes(std::string(64, '\0'))));
	EXPECT_EQ(g_feedback, 3);
	undo();
	// Undoing the recording-only track edit does give feedback.
	EXPECT_EQ(g_feedback, 4);
	// An engine without user interface gets none.
	kalder_engine_close(&e);
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI, 44100, nullptr, nullptr, host_callback,
		nullptr, &e);
	make(8, 2);
	add(act(KALDER_ACTION_CHANGE_EVENT, 0, 0, 5));
	EXPECT_EQ(g_feedback, 4);
}

TEST_F(ActionsTest, SizeAndSlotChangesStopPlayback)
{
	make(64, 2);
	struct
	{
		undo_action a;
		bool stops;
	} cases[] = {
		{ act(KALDER_ACTION_CHANGE_EVENT, 0, 0, 5), false },
		{ act(KALDER_ACTION_PATTERN_FLAGS, 0, 0, 2), false },
		{ act(KALDER_ACTION_PATTERN_SIZE, 0, 0, 0, 32), true },
		{ act(KALDER_ACTION_EXPAND, 0), true },
		{ act(KALDER_ACTION_NEW_PATTERN, 5, 0, 8, 2, words({ 0, 0, 1 })), true },
		{ act(KALDER_ACTION_TOGGLE_SUPERTRACKS), true },
	};
	for (auto& c : cases) {
		SCOPED_TRACE(c.a.type);
		// Playback is restarted for every case and stopped after it, so each case starts from
		// playing.
		kalder_play(0, 1, -1, &e);
		ASSERT_EQ(kalder_shared(e.playing).load(), 1);
		ASSERT_EQ(add(c.a), 0);
		EXPECT_EQ(kalder_shared(e.playing).load(), c.stops ? 0 : 1);
		kalder_stop(&e);
	}
}

TEST_F(ActionsTest, NameAndFlagsChangeUnderTheHostLock)
{
	make(4, 1);
	int locks = 0;
	// Counts every lock request that passes through the engine callback.
	e.callback = [](int code, void* data, kalder_engine*) {
		if (code == KALDER_CB_LOCK) (*(int*)data)++;
		return 0;
	};
	e.callback_data = &locks;
	add(act(KALDER_ACTION_PATTERN_NAME, 0, 0, 0, 0, bytes(std::string("A", 2))));
	add(act(KALDER_ACTION_PATTERN_FLAGS, 0, 0, 1));
	EXPECT_EQ(locks, 2);
	// A name without its terminating zero is refused.
	EXPECT_EQ(add(act(KALDER_ACTION_PATTERN_NAME, 0, 0, 0, 0, bytes("AB"))), 1);
	EXPECT_STREQ(pat(0)->name, "A");
	// The default callback is put back before the test ends.
	e.callback = host_callback;
	e.callback_data = nullptr;
}

TEST_F(ActionsTest, CopiesThatCannotBeMadeChangeNothing)
{
	make(8, 2, 0, 0);
	make(8, 2, 8, 0);
	cell(0, 0, 0).module = 3;
	cell(0, 0, 1).module = 6;
	// The mute flag gives the unmute case something to copy.
	e.pats_info[1].flags |= KALDER_PATTERN_INFO_FLAG_MUTE;
	const undo_action cases[] = {
		act(KALDER_ACTION_CLEAR_PATTERN, 0),
		act(KALDER_ACTION_SHRINK, 0),
		act(KALDER_ACTION_SELECTION_OP, 0, 0, 11, (5 << 16) | 2, nullptr),
		act(KALDER_ACTION_SELECTION_OP, 0, 0, 11 | (1 << 8), (5 << 16) | 0xFFFF, nullptr),
		act(KALDER_ACTION_UNMUTE_PATTERNS),
		act(KALDER_ACTION_DELETE_PATTERNS, 1, 1, 0, 0, nullptr),
	};
	for (const undo_action& c : cases) {
		SCOPED_TRACE(c.type);
		undo_action a = c;
		// Only the project-wide form (bit 8) goes without a rectangle, and deleting needs its list
		// of slots.
		if (a.type == KALDER_ACTION_SELECTION_OP && !(a.par2 & 0x100)) a.data = rect_payload(0, 2, 0, 8, 0);
		if (a.type == KALDER_ACTION_DELETE_PATTERNS) a.data = words({ 1 });
		std::string before = snap();
		// With a budget of 0, every copy the action needs fails, so add returns 1 and the project
		// stays as it was.
		kalder_action_alloc_budget = 0;
		EXPECT_EQ(add(a), 1);
		kalder_action_alloc_budget = -1;
		EXPECT_TRUE(same_state(before, snap()));
	}
	EXPECT_EQ(e.undo.count, 0u);

	// An undo that cannot make its patterns again restores none of them; the
	// journal, which cannot go on from there, starts afresh.
	ASSERT_EQ(add(act(KALDER_ACTION_DELETE_PATTERNS, 2, 2, 0, 0, words({ 0, 1 }))), 0);
	std::string done = snap();
	// A budget of one allocation cannot remake both deleted patterns.
	kalder_action_alloc_budget = 1;
	undo();
	kalder_action_alloc_budget = -1;
	EXPECT_TRUE(same_state(done, snap()));
	EXPECT_EQ(e.undo.count, 0u);
}

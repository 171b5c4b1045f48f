// The held-note table of the note-to-controller modules: where notes land, the
// 17th note, a repeated id, and which note decides after a release.
#include "synth/note_table.h"
#include <gtest/gtest.h>

namespace {

TEST(NoteTableTest, SlotsAndTheSeventeenthNote)
{
	tsynth_note_table t;
	tsynth_note_table_init(&t);
	for (int id = 1; id <= 16; id++) EXPECT_EQ(tsynth_note_table_note_on(&t, id, id * 10), id - 1);
	EXPECT_EQ(t.used, 0xFFFFu);
	// A free place at 5, taken again: the search position becomes 5.
	EXPECT_EQ(tsynth_note_table_note_off(&t, 6), TSYNTH_NOTES_UNCHANGED) << "not the most recent";
	EXPECT_EQ(tsynth_note_table_note_on(&t, 100, 1), 5);
	EXPECT_EQ(t.search, 5);
	// All 16 held: the 17th takes the slot after the search position, and that
	// slot's note is forgotten.
	EXPECT_EQ(tsynth_note_table_note_on(&t, 101, 2), 6);
	EXPECT_EQ(tsynth_note_table_find(&t, 7), -1);
	EXPECT_EQ(t.current, 6);
	EXPECT_EQ(tsynth_note_table_note_off(&t, 7), TSYNTH_NOTES_UNCHANGED);

	// A repeated id leaves its old slot and may land elsewhere.
	tsynth_note_table_clean(&t);
	EXPECT_EQ(t.search, 6) << "cleaning keeps the search position";
	EXPECT_EQ(tsynth_note_table_note_on(&t, 1, 0), 0) << "with nothing held the search starts again at 0";
	EXPECT_EQ(tsynth_note_table_note_on(&t, 2, 0), 1);
	EXPECT_EQ(tsynth_note_table_note_on(&t, 1, 5), 2) << "the search goes on from the last slot taken";
	EXPECT_EQ(tsynth_note_table_find(&t, 1), 2);
	EXPECT_EQ(t.slot[2].value, 5);
	EXPECT_EQ(__builtin_popcount(t.used), 2);
}

TEST(NoteTableTest, MostRecentNoteDecides)
{
	tsynth_note_table t;
	tsynth_note_table_init(&t);
	tsynth_note_table_note_on(&t, 10, 100);
	tsynth_note_table_note_on(&t, 20, 200);
	tsynth_note_table_note_on(&t, 30, 300);
	EXPECT_EQ(t.slot[t.current].value, 300);
	EXPECT_EQ(tsynth_note_table_note_off(&t, 20), TSYNTH_NOTES_UNCHANGED);
	EXPECT_EQ(tsynth_note_table_note_off(&t, 99), TSYNTH_NOTES_UNCHANGED) << "an id nobody holds";
	EXPECT_EQ(tsynth_note_table_note_off(&t, 30), TSYNTH_NOTES_CURRENT);
	EXPECT_EQ(t.slot[t.current].value, 100);
	EXPECT_EQ(tsynth_note_table_note_off(&t, 10), TSYNTH_NOTES_EMPTY);
	EXPECT_EQ(t.used, 0u);
	EXPECT_EQ(tsynth_note_table_note_off(&t, -1), TSYNTH_NOTES_UNCHANGED) << "-1 never matches a free slot";
}

}  // namespace

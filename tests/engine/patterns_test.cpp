// Pattern slots: growth, clones, removal, compaction with the hole list, size
// changes with rescaling, rotation, the timeline order with play tracks and the
// playing list.
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "support/test_env.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh engine without MIDI. reinit closes it and starts again with other flags,
// and TearDown closes whichever engine is current.
struct PatternsTest : ::testing::Test
{
	framework_scope fw;
	kalder_engine e;
	void SetUp() override { init(KALDER_ENGINE_FLAG_NO_MIDI); }
	void TearDown() override { kalder_engine_close(&e); }
	void init(uint32_t flags) { kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &e); }
	void reinit(uint32_t flags)
	{
		kalder_engine_close(&e);
		init(flags);
	}
	// Marks a pattern's cells so moved slots can be recognised.
	int make(int lines, int tracks, int x, int y, uint8_t mark)
	{
		// The pattern is placed at x, y; the seed 0 only feeds the icon generator.
		int s = kalder_new_pattern(lines, tracks, x, y, 0, &e);
		if (s >= 0) kalder_get_pattern(s, &e)->data[0].note = mark;
		return s;
	}
	uint8_t mark_of(int slot)
	{
		kalder_pattern* p = kalder_get_pattern(slot, &e);
		// Empty slots and reserved placeholders give null from kalder_get_pattern, so they read as
		// mark 0.
		return p ? p->data[0].note : 0;
	}
	// Column of a track as a string of notes ('a' + note - 1, '.' for empty).
	std::string column(int slot, int track)
	{
		kalder_pattern* p = kalder_get_pattern(slot, &e);
		std::string s;
		for (int l = 0; l < p->lines; l++) {
			// Cells are stored line by line with a stride of data_xsize, which can be wider than
			// the visible channels.
			uint8_t n = p->data[(size_t)l * p->data_xsize + track].note;
			// Note 1 prints as 'a', note 2 as 'b', and note 0 as '.'.
			s += n ? (char)('a' + n - 1) : '.';
		}
		return s;
	}
	void set_column(int slot, int track, const std::string& notes)
	{
		kalder_pattern* p = kalder_get_pattern(slot, &e);
		for (size_t l = 0; l < notes.size(); l++)
			p->data[l * p->data_xsize + track].note = notes[l] == '.' ? 0 : (uint8_t)(notes[l] - 'a' + 1);
	}
};

}

TEST_F(PatternsTest, SlotsGrowBySixteen)
{
	EXPECT_EQ(e.pats_num, 0);
	// New patterns take slots 0..15 in order and fill the first block of 16.
	for (int i = 0; i < 16; i++) EXPECT_EQ(make(4, 1, 0, 0, 1), i);
	EXPECT_EQ(e.pats_num, 16);
	// The 17th pattern grows the slot arrays by a whole block, to 32.
	EXPECT_EQ(make(4, 1, 0, 0, 1), 16);
	EXPECT_EQ(e.pats_num, 32);
	kalder_remove_pattern(3, &e);
	// Free slots are searched from the bottom, so the hole at 3 comes first.
	EXPECT_EQ(kalder_get_free_pattern_num(&e), 3);
	// A given slot far out grows the arrays in steps of 16.
	EXPECT_EQ(kalder_new_pattern_with_num(40, 4, 4, 0, 0, 0, &e), 40);
	// Slot 40 needs 41 entries, which rounds up to the next multiple of 16: 48.
	EXPECT_EQ(e.pats_num, 48);
	EXPECT_EQ(kalder_new_pattern_with_num(-1, 4, 4, 0, 0, 0, &e), -1);
}

TEST_F(PatternsTest, NewPatternFieldsAndSizeBounds)
{
	// A new pattern takes its id from next_pat_id, which then goes up by one.
	int32_t id = e.next_pat_id;
	int s = kalder_new_pattern(64, 4, 16, 32, 1234, &e);
	kalder_pattern* p = kalder_get_pattern(s, &e);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->id, id);
	EXPECT_EQ(e.next_pat_id, id + 1);
	EXPECT_EQ(p->ysize, 32);
	// A new pattern has no atlas cell yet (-1), and its background and foreground colours start
	// with 255 and 0.
	EXPECT_EQ(p->icon_num, -1);
	EXPECT_EQ(p->bg_color[0], 255);
	EXPECT_EQ(p->fg_color[0], 0);
	// 64 lines x 4 tracks x 8 bytes per cell.
	EXPECT_EQ(omem_get_size(p->data), 64u * 4 * 8);
	EXPECT_EQ(e.pats_info[s].x, 16);
	EXPECT_EQ(e.pats_info[s].y, 32);
	uint16_t icon[16];
	// The pattern's icon is the one the generator makes from the seed 1234 passed at creation.
	kalder_make_pattern_icon(icon, 1234);
	EXPECT_EQ(memcmp(icon, p->icon, sizeof(icon)), 0);

	const struct
	{
		int lines, tracks, want_lines, want_tracks;
	} cases[] = { { 0, 0, 1, 1 }, { -5, 40, 1, 32 }, { KALDER_MAX_LINES + 1, 1, KALDER_MAX_LINES, 1 } };
	// Sizes are clamped: lines and tracks below 1 become 1, tracks above 32 become 32, and lines
	// above KALDER_MAX_LINES become the maximum. Each case's pattern is removed before the next
	// case.
	for (const auto& c : cases) {
		int t = kalder_new_pattern(c.lines, c.tracks, 0, 0, 0, &e);
		ASSERT_GE(t, 0);
		EXPECT_EQ(kalder_get_pattern(t, &e)->lines, c.want_lines);
		EXPECT_EQ(kalder_get_pattern(t, &e)->channels, c.want_tracks);
		kalder_remove_pattern(t, &e);
	}
	// Later size changes clamp the same way: 100 tracks become 32 and 0 lines become 1.
	kalder_pattern_set_number_of_tracks(s, 100, &e);
	EXPECT_EQ(p->channels, 32);
	kalder_pattern_set_number_of_lines(s, 0, 0, &e);
	EXPECT_EQ(p->lines, 1);
}

TEST_F(PatternsTest, ClonesShareDetachSplitsRemoveFollowsOwnership)
{
	int a = make(8, 2, 0, 0, 1);
	// Sets the mute and selected placement flags of slot a and leaves its pattern flags (0) alone.
	kalder_set_pattern_flags(a, 0, KALDER_PATTERN_INFO_FLAG_MUTE | KALDER_PATTERN_INFO_FLAG_SELECTED, 1, &e);
	// A clone shares the parent's record: the slot gets the same pattern pointer but its own
	// placement, here x 8, y 0.
	int c1 = kalder_clone_pattern(a, 8, 0, &e);
	int c2 = kalder_clone_pattern(c1, 16, 32, &e);   // a clone of a clone names the owner
	ASSERT_GE(c2, 0);
	EXPECT_EQ(e.pats[c1], e.pats[a]);
	EXPECT_EQ(e.pats[c2], e.pats[a]);
	EXPECT_EQ(e.pats_info[c2].parent, a);
	// The clone carries the parent's mute flag plus CLONE, but not SELECTED.
	EXPECT_EQ(e.pats_info[c1].flags, KALDER_PATTERN_INFO_FLAG_CLONE | KALDER_PATTERN_INFO_FLAG_MUTE);
	EXPECT_EQ(e.pats_info[c2].x, 16);
	EXPECT_EQ(e.pats_info[c2].y, 32);

	// Detach: own copy with the same cells and name, a new id.
	kalder_set_pattern_name(a, "theme", &e);
	// Detaching gives c2 its own copy of the record, cells and name. The copy gets a fresh id and
	// loses the CLONE flag.
	ASSERT_EQ(kalder_detach_pattern(c2, &e), 0);
	kalder_pattern* d = kalder_get_pattern(c2, &e);
	ASSERT_NE(d, e.pats[a]);
	EXPECT_NE(d->data, e.pats[a]->data);
	EXPECT_NE(d->name, e.pats[a]->name);
	EXPECT_STREQ(d->name, "theme");
	EXPECT_EQ(d->data[0].note, 1);
	EXPECT_NE(d->id, e.pats[a]->id);
	EXPECT_FALSE(e.pats_info[c2].flags & KALDER_PATTERN_INFO_FLAG_CLONE);
	d->data[0].note = 9;
	// The change to the detached copy leaves the owner's first note at 1.
	EXPECT_EQ(mark_of(a), 1);

	// Removing a clone leaves its parent; removing the owner empties every sharer.
	int c3 = kalder_clone_pattern(a, 24, 0, &e);
	// Removing a clone empties only its own slot.
	kalder_remove_pattern(c1, &e);
	EXPECT_EQ(e.pats[c1], nullptr);
	EXPECT_NE(kalder_get_pattern(a, &e), nullptr);
	// Removing the owner empties every slot still sharing its record (c3). c2 survives because it
	// was detached.
	kalder_remove_pattern(a, &e);
	EXPECT_EQ(e.pats[a], nullptr);
	EXPECT_EQ(e.pats[c3], nullptr);
	EXPECT_NE(kalder_get_pattern(c2, &e), nullptr);

	// Making a clone frees the slot's own record and shares the parent's.
	int b = make(4, 1, 40, 0, 5);
	// b's own record (mark 5) is freed, and b now shares c2's record with c2 as its parent.
	kalder_make_clone(b, c2, &e);
	EXPECT_EQ(e.pats[b], e.pats[c2]);
	EXPECT_EQ(e.pats_info[b].parent, c2);
	EXPECT_TRUE(e.pats_info[b].flags & KALDER_PATTERN_INFO_FLAG_CLONE);
	// The owner cannot become a clone of its own clone.
	kalder_make_clone(c2, b, &e);
	EXPECT_FALSE(e.pats_info[c2].flags & KALDER_PATTERN_INFO_FLAG_CLONE);
	// b reads c2's cells, whose first note was set to 9 after the detach.
	EXPECT_EQ(mark_of(b), 9);
}

TEST_F(PatternsTest, ReservedCloneSlotIsUsedUntilFilled)
{
	int a = make(4, 1, 0, 0, 1);
	// The reservation takes the lowest free slot (1) and records the parent and placement. The
	// slot holds a non-null pointer that kalder_get_pattern does not hand out as a pattern.
	int r = kalder_reserve_clone_slot(a, 12, 64, &e);
	ASSERT_EQ(r, 1);
	EXPECT_NE(e.pats[r], nullptr);
	EXPECT_EQ(kalder_get_pattern(r, &e), nullptr);
	EXPECT_EQ(e.pats_info[r].parent, a);
	EXPECT_EQ(e.pats_info[r].x, 12);
	// The reserved slot counts as taken, so the next free one is 2.
	EXPECT_EQ(kalder_get_free_pattern_num(&e), 2);
	// Operations on the placeholder neither write it nor crash.
	kalder_set_pattern_flags(r, 3, 0, 1, &e);
	kalder_set_pattern_name(r, "x", &e);
	EXPECT_EQ(kalder_pattern_set_number_of_lines(r, 8, 1, &e), -1);
	EXPECT_EQ(kalder_get_pattern_cell(r, 0, 0, &e), nullptr);
	kalder_sort_patterns(&e);
	// The placeholder still takes its place in the sorted list, giving two entries.
	EXPECT_EQ(e.sorted_pats_num, 2);
	e.pats[r] = e.pats[a];   // the loader fills it
	e.pats_info[r].flags |= KALDER_PATTERN_INFO_FLAG_CLONE;
	// Once the slot shares a real record and has the CLONE flag, it reads as the parent's pattern.
	EXPECT_EQ(kalder_get_pattern(r, &e), e.pats[a]);
}

TEST_F(PatternsTest, CompactionAndHoleListUndoEachOther)
{
	// Slots [A, empty, B, empty, C] with C a clone of B, cur_pattern on C.
	make(4, 1, 0, 0, 1);
	// The marks are: slot 0 is 1, slot 1 is 9, slot 2 (b) is 2, slot 3 is 9. Slots 1 and 3 are
	// removed below to leave the holes.
	make(4, 1, 0, 0, 9);
	int b = make(4, 1, 0, 0, 2);
	make(4, 1, 0, 0, 9);
	int c = kalder_clone_pattern(b, 4, 0, &e);
	kalder_remove_pattern(1, &e);
	kalder_remove_pattern(3, &e);
	ASSERT_EQ(c, 4);
	e.cur_pattern = 4;

	size_t bytes = 0;
	// Compaction moves B to slot 1 and its clone to slot 2, and remaps the clone's parent and
	// cur_pattern. The removed gaps come back as 16 bytes, four int32 values: 1, 1, 2, 1.
	int32_t* list = kalder_optimize_patterns_and_save_holes(&bytes, &e);
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(bytes, 16u);
	EXPECT_EQ(list[0], 1);
	EXPECT_EQ(list[1], 1);
	EXPECT_EQ(list[2], 2);
	EXPECT_EQ(list[3], 1);
	EXPECT_EQ(mark_of(0), 1);
	EXPECT_EQ(mark_of(1), 2);
	EXPECT_EQ(e.pats[2], e.pats[1]);
	EXPECT_EQ(e.pats_info[2].parent, 1);
	EXPECT_EQ(e.cur_pattern, 2);
	EXPECT_EQ(e.pats[3], nullptr);
	EXPECT_EQ(e.pats[4], nullptr);
	// Three used slots fit in one block, so the arrays shrink back to 16.
	EXPECT_EQ(e.pats_num, 16);

	// Reinserting the returned holes restores the layout [A, empty, B, empty, C], with the parent
	// and cur_pattern remapped back to 2 and 4.
	kalder_insert_pattern_holes(bytes, list, &e);
	omem_free(list);
	EXPECT_EQ(mark_of(0), 1);
	EXPECT_EQ(e.pats[1], nullptr);
	EXPECT_EQ(mark_of(2), 2);
	EXPECT_EQ(e.pats[3], nullptr);
	EXPECT_EQ(e.pats[4], e.pats[2]);
	EXPECT_EQ(e.pats_info[4].parent, 2);
	EXPECT_EQ(e.pats_info[4].x, 4);
	EXPECT_EQ(e.cur_pattern, 4);

	// Without a size pointer: compacts and returns nothing.
	EXPECT_EQ(kalder_optimize_patterns_and_save_holes(nullptr, &e), nullptr);
	EXPECT_EQ(mark_of(1), 2);
}

TEST_F(PatternsTest, LineCountWithAndWithoutRescale)
{
	const struct
	{
		const char* before;
		int lines;
		int rescale;
		const char* after;
	} cases[] = {
		{ "abcd", 8, 1, "a.b.c.d." },
		{ "a.b.c.d.", 4, 1, "abcd" },
		{ "abcd", 6, 1, "abcd.." },       // factor 1: nothing moves
		{ "abcd", 12, 1, "a..b..c..d.." },
		{ "abcdefgh", 2, 1, "ae" },
		{ "abcdefgh", 3, 1, "ace" },      // factor 8 div 3 = 2
		{ "abcd", 2, 0, "ab" },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.before) + " -> " + std::to_string(c.lines));
		// Both tracks get the same notes to show that every column is moved, not just track 0.
		int s = make((int)strlen(c.before), 2, 0, 0, 0);
		set_column(s, 0, c.before);
		set_column(s, 1, c.before);
		ASSERT_EQ(kalder_pattern_set_number_of_lines(s, c.lines, c.rescale, &e), 0);
		EXPECT_EQ(column(s, 0), c.after);
		EXPECT_EQ(column(s, 1), c.after);
		kalder_remove_pattern(s, &e);
	}

	// Shrinking without rescale hides lines; growing back shows them again.
	int s = make(4, 1, 0, 0, 0);
	set_column(s, 0, "abcd");
	// Shrinking without rescale keeps the hidden lines' cells, so growing to 5 shows all four
	// notes again plus an empty fifth line.
	kalder_pattern_set_number_of_lines(s, 2, 0, &e);
	kalder_pattern_set_number_of_lines(s, 5, 0, &e);
	EXPECT_EQ(column(s, 0), "abcd.");
	// Rescaling back after growing 4 -> 8 clears the tail.
	kalder_pattern_set_number_of_lines(s, 4, 0, &e);
	kalder_pattern_set_number_of_lines(s, 8, 1, &e);
	kalder_pattern_set_number_of_lines(s, 4, 1, &e);
	kalder_pattern_set_number_of_lines(s, 8, 0, &e);
	EXPECT_EQ(column(s, 0), "abcd....");
	// A slot with no pattern returns -1.
	EXPECT_EQ(kalder_pattern_set_number_of_lines(99, 8, 0, &e), -1);
}

TEST_F(PatternsTest, TrackCountKeepsLinesAtTheNewStride)
{
	int s = make(3, 2, 0, 0, 0);
	set_column(s, 0, "abc");
	set_column(s, 1, "def");
	// Growing to 4 tracks widens the stride to 4 and moves each line to it, so the columns keep
	// their notes and the new ones are empty.
	kalder_pattern_set_number_of_tracks(s, 4, &e);
	kalder_pattern* p = kalder_get_pattern(s, &e);
	EXPECT_EQ(p->data_xsize, 4);
	EXPECT_EQ(p->channels, 4);
	EXPECT_EQ(column(s, 0), "abc");
	EXPECT_EQ(column(s, 1), "def");
	EXPECT_EQ(column(s, 3), "...");
	// Shrinking keeps the stride and the hidden cells: data_xsize stays 4, while cell access past
	// the single channel is refused.
	kalder_pattern_set_number_of_tracks(s, 1, &e);
	EXPECT_EQ(p->data_xsize, 4);
	EXPECT_EQ(kalder_get_pattern_cell(s, 1, 0, &e), nullptr);
	kalder_pattern_set_number_of_tracks(s, 2, &e);
	// Growing back within the kept stride shows track 1's old notes again.
	EXPECT_EQ(column(s, 1), "def");
}

TEST_F(PatternsTest, RotateTrack)
{
	const struct
	{
		const char* before;
		int first, count, shift, period, result;
		const char* after;
	} cases[] = {
		{ "abcd", 0, 0, 1, 0, 0, "dabc" },
		{ "abcd", 0, 0, -1, 0, 0, "bcda" },
		{ "abcd", 0, 0, 5, 0, 0, "dabc" },
		{ "abcd", 0, 0, 4, 0, 0, "abcd" },
		{ "abcd", 0, 0, 0, 0, -1, "abcd" },
		{ "abcdef", 2, 3, 1, 0, 0, "abecdf" },
		{ "abcdef", -1, 3, 1, 0, 0, "bacdef" },   // first raised to 0, end unchanged (2)
		{ "abcdef", 6, 2, 1, 0, -1, "abcdef" },   // empty range
		{ "abcdefghijklmnopqrstu", 0, 0, 17, 0, 0, "efghijklmnopqrstuabcd" },
		// Aligning to a period: the wrapped cells come from the period's end.
		{ "abcdefg", 0, 0, 1, 3, 0, "cabcdef" },
		{ "abcdefg", 0, 0, 2, 1, -1, "abcdefg" },   // period shorter than the shift
		{ "abcdefg", 0, 0, 1, 8, -1, "abcdefg" },   // period beyond the track
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.before) + " by " + std::to_string(c.shift));
		int s = make((int)strlen(c.before), 2, 0, 0, 0);
		set_column(s, 1, c.before);
		EXPECT_EQ(kalder_rotate_pattern_track(s, 1, c.first, c.count, c.shift, c.period, &e), c.result);
		EXPECT_EQ(column(s, 1), c.after);
		kalder_remove_pattern(s, &e);
	}
	int s = make(4, 1, 0, 0, 0);
	// Track 1 does not exist in a one-track pattern, so the call fails with -1.
	EXPECT_EQ(kalder_rotate_pattern_track(s, 1, 0, 0, 1, 0, &e), -1);
}

// The rotation in one pass gives what passes of at most 16 lines give, for
// shifts that wrap many times, across periods and ranges.
TEST_F(PatternsTest, RotateTrackMatchesPassesOf16Lines)
{
	// Reference model: each pass moves m <= 16 lines. It saves the m cells that wrap (from the
	// period's end, f + period - m, when a period is given, else from the range's end, e - m),
	// shifts the range down by m and writes the saved cells at its top.
	auto by_passes = [](std::vector<int> v, int64_t f, int64_t e, int64_t k, int64_t period) {
		while (k > 0) {
			int64_t m = k < 16 ? k : 16;
			int64_t s = period ? f + period - m : e - m;
			std::vector<int> saved(v.begin() + s, v.begin() + s + m);
			for (int64_t l = e - 1; l >= f + m; l--) v[l] = v[l - m];
			for (int64_t i = 0; i < m; i++) v[f + i] = saved[i];
			k -= m;
		}
		return v;
	};
	// A fixed-seed generator keeps the 400 rounds the same on every run, so a failure names a
	// round that can be reproduced.
	uint32_t seed = 12345;
	auto rnd = [&](int n) {
		seed = seed * 1103515245u + 12345u;
		return (int)((seed >> 8) % (uint32_t)n);
	};
	int checked = 0;
	for (int round = 0; round < 400; round++) {
		int lines = 1 + rnd(120);
		int first = rnd(lines), count = rnd(lines + 1);
		// Shifts span -350..349 so they wrap many times. About one round in three uses a period
		// between 1 and the line count.
		int shift = rnd(700) - 350, period = rnd(3) ? 0 : 1 + rnd(lines);
		int s = make(lines, 1, 0, 0, 0);
		kalder_pattern* p = kalder_get_pattern(s, &e);
		std::vector<int> before(lines);
		for (int l = 0; l < lines; l++) before[l] = p->data[l].note = (uint8_t)(1 + rnd(250));
		int r = kalder_rotate_pattern_track(s, 0, first, count, shift, period, &e);
		// The range end follows the same rule as the engine: count 0 runs to the last line,
		// otherwise first + count is capped at the line count.
		int64_t f = first, end = count ? std::min<int64_t>(first + count, lines) : lines, len = end - f;
		std::vector<int> want = before;
		// Only successful, non-empty, non-zero rotations are modelled. For any other result the
		// track must be unchanged, so want stays equal to before.
		if (r == 0 && len > 0 && shift) {
			// A negative shift becomes the equal downward one: len 10 with shift -3 gives 10 - 3 =
			// 7. k % len then drops whole turns.
			int64_t k = shift < 0 ? len - ((-(int64_t)shift) % len) : shift;
			want = by_passes(before, f, end, k % len, period);
			checked++;
		}
		for (int l = 0; l < lines; l++) ASSERT_EQ(p->data[l].note, want[l]) << "round " << round << " line " << l;
		kalder_remove_pattern(s, &e);
	}
	// More than 100 modelled rounds are required, so the comparison does not rest on refused
	// calls.
	EXPECT_GT(checked, 100);
}

TEST_F(PatternsTest, CellAccessRegionMaskAndNames)
{
	int s = make(4, 3, 0, 0, 0);
	// The arguments are slot, track, line; this is the last track and the last line of a pattern
	// with 3 tracks and 4 lines.
	kalder_pattern_event* c = kalder_get_pattern_cell(s, 2, 3, &e);
	ASSERT_NE(c, nullptr);
	*c = { 0, 5, 0, 0x0100, 0x0001 };
	EXPECT_EQ(kalder_get_pattern_cell(s, 3, 0, &e), nullptr);
	EXPECT_EQ(kalder_get_pattern_cell(s, 0, 4, &e), nullptr);
	EXPECT_EQ(kalder_get_pattern_cell(s, -1, 0, &e), nullptr);
	// The filled cell (velocity 5, controller byte 1, value 1) gives the mask 2 | 8 | 0x40.
	// Regions are clipped to the pattern, so -5..100 gives the same mask. A region of tracks 0..1,
	// or one of width 0, gives 0.
	EXPECT_EQ(kalder_get_pattern_region_mask(s, 0, 0, 3, 4, &e), 2u | 8u | 0x40u);
	EXPECT_EQ(kalder_get_pattern_region_mask(s, -5, -5, 100, 100, &e), 2u | 8u | 0x40u);
	EXPECT_EQ(kalder_get_pattern_region_mask(s, 0, 0, 2, 4, &e), 0u);
	EXPECT_EQ(kalder_get_pattern_region_mask(s, 2, 3, 0, 1, &e), 0u);

	kalder_set_pattern_name(s, "Bass", &e);
	int t = make(4, 1, 0, 0, 0);
	kalder_set_pattern_name(t, "Bass", &e);
	// Both patterns are named "Bass". The lowest slot wins, the match is case-sensitive, and a
	// null name finds nothing.
	EXPECT_EQ(kalder_find_pattern_by_name("Bass", &e), s);
	EXPECT_EQ(kalder_find_pattern_by_name("bass", &e), -1);
	EXPECT_EQ(kalder_find_pattern_by_name(nullptr, &e), -1);
	// Clearing s's name leaves t as the only match.
	kalder_set_pattern_name(s, nullptr, &e);
	EXPECT_EQ(kalder_find_pattern_by_name("Bass", &e), t);

	// An empty slot only changes its placement flags; the solo flag follows.
	kalder_remove_pattern(t, &e);
	// On an emptied slot the call still sets the placement flags. update_solo_flag ignores that
	// slot, so pats_solo stays 0.
	kalder_set_pattern_flags(t, 1, KALDER_PATTERN_INFO_FLAG_SOLO, 1, &e);
	EXPECT_TRUE(e.pats_info[t].flags & KALDER_PATTERN_INFO_FLAG_SOLO);
	kalder_update_solo_flag(&e);
	EXPECT_EQ(e.pats_solo, 0);
	kalder_set_pattern_flags(s, KALDER_PATTERN_FLAG_NO_ICON, KALDER_PATTERN_INFO_FLAG_SOLO, 1, &e);
	kalder_update_solo_flag(&e);
	EXPECT_EQ(e.pats_solo, 1);
	// The pattern flag argument lands in the record's flags, and passing 0 as the last argument
	// clears it again.
	EXPECT_EQ(kalder_get_pattern(s, &e)->flags, (uint32_t)KALDER_PATTERN_FLAG_NO_ICON);
	kalder_set_pattern_flags(s, KALDER_PATTERN_FLAG_NO_ICON, KALDER_PATTERN_INFO_FLAG_SOLO, 0, &e);
	EXPECT_EQ(kalder_get_pattern(s, &e)->flags, 0u);
}

TEST_F(PatternsTest, SortOrderAndPlayTracks)
{
	int p16 = make(16, 1, 0, 0, 0);
	int p8 = make(8, 1, 0, 0, 0);
	int p4 = make(4, 1, 8, 0, 0);
	kalder_sort_patterns(&e);
	ASSERT_EQ(e.sorted_pats_num, 3);
	EXPECT_EQ(e.sorted_pats[0], p8);
	EXPECT_EQ(e.sorted_pats[1], p16);
	EXPECT_EQ(e.sorted_pats[2], p4);
	EXPECT_EQ(e.pats_info[p8].play_track, 0);
	EXPECT_EQ(e.pats_info[p16].play_track, 1);
	EXPECT_EQ(e.pats_info[p4].play_track, 0);
	EXPECT_EQ(e.proj_lines, 16);
	EXPECT_EQ(kalder_count_overlapping_patterns(&e), 2);

	// The playing list at line 9: the 16-line and the 4-line pattern.
	e.line = 9;
	kalder_select_playing_patterns(0, &e);
	EXPECT_EQ(e.playing_pats[0], 1);
	EXPECT_EQ(e.playing_pats[1], 2);
	EXPECT_EQ(e.playing_pats[2], -1);
	EXPECT_EQ(e.last_sorted_pat, 2);
	EXPECT_EQ(e.pat_state[0].initialised, 1);
	EXPECT_EQ(e.pat_state[1].initialised, 1);
	e.line = 20;
	// Past every pattern nothing plays, and last_sorted_pat keeps the value 2.
	kalder_select_playing_patterns(0, &e);
	EXPECT_EQ(e.playing_pats[0], -1);
	EXPECT_EQ(e.last_sorted_pat, 2);

	// Equal x and lines keep slot order; a clone takes its own place.
	reinit(KALDER_ENGINE_FLAG_NO_MIDI);
	int a = make(8, 1, 4, 0, 0);
	int b = make(8, 1, 4, 0, 0);
	int c = kalder_clone_pattern(a, 0, 0, &e);
	// The clone at x 0 sorts first. a and b share x and line count, so slot order decides between
	// them. The song ends at 4 + 8 = 12.
	kalder_sort_patterns(&e);
	ASSERT_EQ(e.sorted_pats_num, 3);
	EXPECT_EQ(e.sorted_pats[0], c);
	EXPECT_EQ(e.sorted_pats[1], a);
	EXPECT_EQ(e.sorted_pats[2], b);
	EXPECT_EQ(e.proj_lines, 12);
}

TEST_F(PatternsTest, OverlapCountAndGrownPlayStates)
{
	// With GROW_PLAY_STATES the engine starts with no play states.
	reinit(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_GROW_PLAY_STATES);
	EXPECT_EQ(e.pat_state_size, 0);
	make(16, 1, 0, 0, 0);
	make(16, 1, 8, 0, 0);
	make(16, 1, 16, 0, 0);
	kalder_play_state* states = e.pat_state;
	ASSERT_NE(states, nullptr);
	uint64_t in_use = omem_get_in_use();
	kalder_sort_patterns(&e);   // the render sorts: no allocation here
	EXPECT_EQ(omem_get_in_use(), in_use);
	EXPECT_EQ(e.pat_state, states);
	EXPECT_EQ(kalder_count_overlapping_patterns(&e), 2);
	EXPECT_EQ(e.pat_state_size, 2);
	// Fresh play states start with slide speed 1024 and no module (-1) on every track up to 31.
	EXPECT_EQ(e.pat_state[1].tracks[0].slide_speed, 1024);
	EXPECT_EQ(e.pat_state[1].track_mod[31], -1);
	// Play states never shrink.
	kalder_remove_pattern(1, &e);
	kalder_sort_patterns(&e);
	EXPECT_EQ(e.pat_state_size, 2);
}

TEST_F(PatternsTest, SupertrackPlayTracks)
{
	// With supertracks, a pattern's play track is (y + 16) / 32 clamped to 0..63. y 47 gives 63 /
	// 32 = 1, y 48 gives 2, y 16 gives 1, negative y gives 0, and y 100000 gives 63. Sorting
	// leaves 64 play states.
	reinit(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_SUPERTRACKS | KALDER_ENGINE_FLAG_GROW_PLAY_STATES);
	const struct
	{
		int y, track;
	} cases[] = { { 47, 1 }, { 48, 2 }, { -100, 0 }, { -17, 0 }, { 15, 0 }, { 16, 1 }, { 100000, 63 } };
	std::vector<int> slots;
	for (const auto& c : cases) slots.push_back(make(4, 1, 0, c.y, 0));
	kalder_sort_patterns(&e);
	EXPECT_EQ(e.pat_state_size, 64);
	for (size_t i = 0; i < slots.size(); i++) EXPECT_EQ(e.pats_info[slots[i]].play_track, cases[i].track) << cases[i].y;
}

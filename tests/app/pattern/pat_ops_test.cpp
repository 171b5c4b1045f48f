// Block operations on the selection, through the real journal: each change is
// done, undone and redone, and the pattern, the record and its payload must
// come back byte for byte.
#include "support/pat_harness.h"
#include "app/pattern/col_selector.h"
#include "app/pattern/pat_menu.h"
#include "base/olog.h"
#include "base/undo.h"
#include "engine/pattern_file.h"
#include <fstream>
#include <sstream>

namespace {

// One undo record copied out of the journal (type, five parameters and payload bytes), so that the
// defaulted comparison can check that a redo rebuilds the same record.
struct journal_rec
{
	int type, par0, par1, par2, par3, par4;
	std::vector<uint8_t> payload;
	bool operator==(const journal_rec&) const = default;
};

struct pat_ops_test : pat_harness
{
	// The channel and line counts come first, then 8 raw bytes per cell, line by line; two
	// snapshots match only when the size and every cell match.
	std::vector<uint64_t> snap() const
	{
		kalder_pattern* p = kalder_get_pattern(pat, e);
		std::vector<uint64_t> v = { (uint64_t)p->channels, (uint64_t)p->lines };
		for (int l = 0; l < p->lines; l++)
			for (int t = 0; t < p->channels; t++) {
				uint64_t c;
				memcpy(&c, kalder_get_pattern_cell(pat, t, l, e), 8);
				v.push_back(c);
			}
		return v;
	}
	journal_rec last() const
	{
		EXPECT_GT(e->undo.done, 0u);
		// The newest record sits at (first + done - 1) modulo capacity in the ring; for example,
		// first = capacity - 1 with done = 2 gives slot 0.
		const undo_action& a = e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity];
		journal_rec r = { a.type, a.par0, a.par1, a.par2, a.par3, a.par4, {} };
		if (a.data) {
			const uint8_t* d = (const uint8_t*)a.data;
			r.payload.assign(d, d + omem_get_size(a.data));
		}
		return r;
	}
	// Header words of the last record: end | start << 16, y1, y2, extra.
	std::vector<int32_t> header() const
	{
		journal_rec r = last();
		std::vector<int32_t> h(4);
		// A payload shorter than 16 bytes leaves all four header words at zero.
		if (r.payload.size() >= 16) memcpy(h.data(), r.payload.data(), 16);
		return h;
	}
	// Runs the operation, then undo and redo; returns false when nothing was
	// recorded.
	template <typename F>
	bool round_trip(F op)
	{
		uint64_t done = e->undo.done;
		auto before = snap();
		op();
		// An unchanged done count means nothing was recorded, and in that case the pattern must
		// not have changed either.
		if (e->undo.done == done) {
			EXPECT_EQ(snap(), before) << "no record, yet the pattern changed";
			return false;
		}
		auto after = snap();
		journal_rec rec = last();
		execute_undo(&e->undo);
		EXPECT_EQ(snap(), before) << "undo";
		execute_redo(&e->undo);
		EXPECT_EQ(snap(), after) << "redo";
		// Comparing against the record taken before the undo shows that redo restores the
		// parameters and payload, not just the cells.
		EXPECT_EQ(last(), rec) << "record after redo";
		return true;
	}
	void use_pattern(int tracks, int lines)
	{
		// The new pattern becomes the one the harness helpers read and write, and the cursor
		// returns to its origin.
		pat = kalder_new_pattern(lines, tracks, 0, 0, 1, e);
		ASSERT_GE(pat, 0);
		kalder_sort_patterns(e);
		set_cursor(0, 0, 0);
	}
	void select(int t1, int l1, int t2, int l2)
	{
		g->sel_track1 = t1;
		g->sel_line1 = l1;
		g->sel_track2 = t2;
		g->sel_line2 = l2;
	}
	void op(int code, int par = 0, int scope = 0)
	{
		// The codes match the menu positions seen in the menu test, so 3 is Cut, 8 Transpose, 11
		// remap, 13 cyclic shift and 23 Scale.
		operation_with_selection(main, code, par, scope);
	}
	void write_clipboard(const std::vector<pat_cell>& cells, int tracks, int lines)
	{
		// Cells are taken in order as tracks × lines events, so the vector's size should equal
		// tracks * lines.
		std::vector<kalder_pattern_event> v(cells.size());
		for (size_t i = 0; i < cells.size(); i++)
			v[i] = { (uint8_t)cells[i].note, (uint8_t)cells[i].velocity, (uint16_t)cells[i].module,
				(uint16_t)cells[i].word, (uint16_t)cells[i].value };
		ASSERT_EQ(kalder_save_pattern_data(PAT_CLIPBOARD_FILE, v.data(), tracks, lines), 0);
	}
};

TEST_F(pat_ops_test, PasteCutAndMix)
{
	// paste at the last line of 64 with 16 clipboard lines pastes one line
	use_pattern(2, 64);
	std::vector<pat_cell> clip(16, { 5, 0, 0, 0, 0 });
	write_clipboard(clip, 1, 16);
	set_cursor(1, 0, 63);
	ASSERT_TRUE(round_trip([&] { op(6); }));
	// Only one of the 16 clipboard lines fits: y1 = 63 and y2 = 64. The track word 2 | 1 << 16
	// spans track 1 up to the pattern's two tracks.
	EXPECT_EQ(header(), (std::vector<int32_t> { 2 | 1 << 16, 63, 64, 0 }));
	EXPECT_EQ(cell(1, 63), (pat_cell { 5, 0, 0, 0, 0 }));
	EXPECT_EQ(cell(1, 62), (pat_cell { 0, 0, 0, 0, 0 }));

	// cut, then paste at the same cursor: the cells come back; undoing the paste
	// empties them
	set_cell(0, 2, { 37, 0x10, 3, 0x0105, 0x1234 });
	set_cell(1, 3, { 128, 0, 0, 0, 0 });
	// The snapshot is taken before the cut, so cutting and then pasting at the same cursor must
	// rebuild it exactly.
	auto full = snap();
	set_cursor(0, 0, 2);
	select(0, 2, 1, 4);
	ASSERT_TRUE(round_trip([&] { op(3); }));
	EXPECT_EQ(cell(0, 2), (pat_cell { 0, 0, 0, 0, 0 }));
	ASSERT_TRUE(round_trip([&] { op(6); }));
	EXPECT_EQ(snap(), full);
	// Undoing the paste returns to the state after the cut, so both cut cells are empty again.
	execute_undo(&e->undo);
	EXPECT_EQ(cell(0, 2), (pat_cell { 0, 0, 0, 0, 0 }));
	EXPECT_EQ(cell(1, 3), (pat_cell { 0, 0, 0, 0, 0 }));

	// mix: only the clipboard's non-zero fields replace the pattern's
	write_clipboard({ { 0, 0x41, 0, 0, 0 } }, 1, 1);
	// The one-cell clipboard holds only a velocity, so the mix keeps note 37 and replaces 0x10
	// with 0x41.
	set_cell(0, 10, { 37, 0x10, 0, 0, 0 });
	set_cursor(0, 0, 10);
	ASSERT_TRUE(round_trip([&] { op(7); }));
	EXPECT_EQ(cell(0, 10), (pat_cell { 37, 0x41, 0, 0, 0 }));

	// a missing or foreign clipboard pastes nothing
	ASSERT_EQ(ofs_remove_file(PAT_CLIPBOARD_FILE), 0);
	// Once the clipboard file is removed, the paste records nothing.
	EXPECT_FALSE(round_trip([&] { op(6); }));
}

TEST_F(pat_ops_test, CutKeepsTheCellsWhenTheClipboardCannotBeWritten)
{
	set_cell(0, 0, { 37, 0, 0, 0, 0 });
	select(0, 0, 0, 1);
	ofs_remove_file(PAT_CLIPBOARD_FILE);
	// A directory at the clipboard path makes the write fail; the cut must then neither record nor
	// clear.
	ASSERT_EQ(ofs_mkdir(PAT_CLIPBOARD_FILE, 0755), 0);
	EXPECT_FALSE(round_trip([&] { op(3); }));
	EXPECT_EQ(cell(0, 0), (pat_cell { 37, 0, 0, 0, 0 }));
	ofs_remove_file(PAT_CLIPBOARD_FILE);
}

TEST_F(pat_ops_test, TransposeDuplicateReverseShift)
{
	set_cell(0, 0, { 1, 0, 0, 0, 0 });
	set_cell(0, 1, { 128, 0, 0, 0, 0 });
	set_cell(0, 2, { 120, 0, 0, 0, 0 });
	select(0, 0, 0, 3);
	// Transposing by -1 turns note 1 into 120 and 120 into 119, leaves the note off (128) alone,
	// and records only a 16-byte payload.
	ASSERT_TRUE(round_trip([&] { op(8, -1); }));
	EXPECT_EQ(last().payload.size(), 16u);
	EXPECT_EQ(cell(0, 0).note, 120);
	EXPECT_EQ(cell(0, 1).note, 128);
	EXPECT_EQ(cell(0, 2).note, 119);

	// duplicate lines 0..3 of 16: three more copies below
	for (int l = 0; l < 4; l++) set_cell(1, l, { 10 + l, 0, 0, 0, 0 });
	select(1, 0, 1, 4);
	ASSERT_TRUE(round_trip([&] { op(10); }));
	EXPECT_EQ(header(), (std::vector<int32_t> { 2 | 1 << 16, 4, 16, 0 }));
	for (int l = 4; l < 16; l++) EXPECT_EQ(cell(1, l).note, 10 + l % 4) << l;
	// A block that ends on the last line has no room below it, so nothing is recorded.
	select(1, 12, 1, 16);
	EXPECT_FALSE(round_trip([&] { op(10); }));
	select(1, 3, 1, 3); // no source lines
	EXPECT_FALSE(round_trip([&] { op(10); }));

	// reverse of one line changes nothing; of four lines mirrors them
	auto before = snap();
	select(1, 5, 1, 6);
	// Whether or not a one-line reverse records anything, only the pattern's equality is checked.
	round_trip([&] { op(14); });
	EXPECT_EQ(snap(), before);
	set_cell(2, 0, { 1, 0, 0, 0, 0 });
	set_cell(2, 3, { 4, 0, 0, 0, 0 });
	select(2, 0, 2, 4);
	ASSERT_TRUE(round_trip([&] { op(14); }));
	EXPECT_EQ(cell(2, 0).note, 4);
	EXPECT_EQ(cell(2, 3).note, 1);

	// cyclic shift of A B C D
	for (int l = 0; l < 4; l++) set_cell(3, l, { 'A' + l, 0, 0, 0, 0 });
	select(3, 0, 3, 4);
	// A shift of +1 moves the cells down and wraps the last one to the top. The undo that follows
	// restores A B C D before the shift of -1.
	ASSERT_TRUE(round_trip([&] { op(13, 1); }));
	EXPECT_EQ((std::vector<int> { cell(3, 0).note, cell(3, 1).note, cell(3, 2).note, cell(3, 3).note }),
		(std::vector<int> { 'D', 'A', 'B', 'C' }));
	execute_undo(&e->undo);
	ASSERT_TRUE(round_trip([&] { op(13, -1); }));
	EXPECT_EQ((std::vector<int> { cell(3, 0).note, cell(3, 1).note, cell(3, 2).note, cell(3, 3).note }),
		(std::vector<int> { 'B', 'C', 'D', 'A' }));
}

TEST_F(pat_ops_test, PlaceEvenly)
{
	struct row
	{
		int speed;
		std::vector<int> lines, effects;
	};
	const row rows[] = {
		{ 6, { 0, 1, 2 }, { 0, 0x4B, 0x56 } },
		{ 16, { 0, 1, 2 }, { 0, 0x4B, 0x55 } },
	};
	for (const row& t : rows) {
		use_pattern(1, 4);
		e->speed = (uint8_t)t.speed;
		// a value alone is no event; the controller byte stays
		set_cell(0, 0, { 0, 0, 0, 0, 0x99 });
		set_cell(0, 1, { 1, 0, 0, 0x0300, 0 });
		set_cell(0, 2, { 2, 0, 0, 0, 0 });
		set_cell(0, 3, { 3, 0, 0, 0x0457, 0 });
		select(0, 0, 0, 4);
		// The line that holds only a value is not an event, so three events are spread over four
		// lines. The effect low byte depends on speed, and the controller high bytes stay on their
		// lines.
		ASSERT_TRUE(round_trip([&] { op(12); }));
		for (int k = 0; k < 3; k++) {
			pat_cell c = cell(0, t.lines[k]);
			EXPECT_EQ(c.note, k + 1) << t.speed;
			EXPECT_EQ(c.word & 0xFF, t.effects[k]) << t.speed << " event " << k;
		}
		EXPECT_EQ(cell(0, 0).word >> 8, 3);
		EXPECT_EQ(cell(0, 2).word >> 8, 4);
		EXPECT_EQ(cell(0, 3), (pat_cell { 0, 0, 0, 0, 0 }));
	}
	// 1,000 events over 131,072 lines: the positions need 64 bits
	use_pattern(1, 131072);
	e->speed = 32;
	for (int k = 0; k < 1000; k++) set_cell(0, k, { 1 + k % 100, 0, 0, 0, 0 });
	select(0, 0, 0, 131072);
	op(12);
	EXPECT_EQ(cell(0, 130940), (pat_cell { 1 + 999 % 100, 0, 0, 0x5E, 0 }));
}

TEST_F(pat_ops_test, QuickInterpolations)
{
	use_pattern(1, 5);
	set_cell(0, 0, { 0, 0, 0, 0, 0 });
	set_cell(0, 4, { 0, 0x41, 0, 0, 0x8000 });
	select(0, 0, 0, 5);
	// The value runs linearly from 0 to 0x8000 over four steps, 0x2000 each.
	ASSERT_TRUE(round_trip([&] { op(24); }));
	std::vector<int> v;
	for (int l = 0; l < 5; l++) v.push_back(cell(0, l).value);
	EXPECT_EQ(v, (std::vector<int> { 0, 0x2000, 0x4000, 0x6000, 0x8000 }));
	ASSERT_TRUE(round_trip([&] { op(25); }));
	v.clear();
	for (int l = 0; l < 5; l++) v.push_back(cell(0, l).velocity);
	EXPECT_EQ(v, (std::vector<int> { 129, 113, 97, 81, 65 }));
}

TEST_F(pat_ops_test, RemapOverTheProject)
{
	set_cell(0, 0, { 1, 0, 5, 0, 0 });
	set_cell(1, 3, { 0, 0, 9, 0, 0 });
	set_cell(2, 5, { 0, 0, 0, 0, 7 }); // no module: stays
	int first = pat;
	int clone = kalder_clone_pattern(first, 100, 0, e);
	ASSERT_GE(clone, 0);
	use_pattern(2, 8);
	set_cell(1, 7, { 0, 0, 2, 0, 0 });
	int other = pat;
	pat = first;
	set_cursor(0, 0, 0);
	select(0, 0, 0, 0);
	// snap reads the current pattern, so it is switched to the other pattern for the snapshot and
	// switched back.
	auto before_other = [&] {
		pat = other;
		auto s = snap();
		pat = first;
		return s;
	}();
	// Scope 1 with source 0xFFFF remaps every set module in all patterns to target 2, which is
	// stored as 3. Cells without a module keep 0.
	ASSERT_TRUE(round_trip([&] { op(11, 0xFFFF | 2 << 16, 1); }));
	EXPECT_EQ(cell(0, 0).module, 3);
	EXPECT_EQ(cell(1, 3).module, 3);
	EXPECT_EQ(cell(2, 5).module, 0);
	EXPECT_EQ(kalder_get_pattern_cell(other, 1, 7, e)->module, 3);
	execute_undo(&e->undo);
	EXPECT_EQ(cell(0, 0).module, 5);
	EXPECT_EQ(cell(1, 3).module, 9);
	pat = other;
	// The undo also restores the second pattern, which the remap changed.
	EXPECT_EQ(snap(), before_other);
}

TEST_F(pat_ops_test, EmptyRegionsAndNoPattern)
{
	select(1, 3, 1, 3);
	set_cell(1, 3, { 9, 0, 0, 0, 0 });
	for (int code : { 3, 8, 12, 13, 14, 24, 25 }) EXPECT_FALSE(round_trip([&] { op(code, 1); })) << code;
	// the selection is swapped and clamped
	select(9, 20, 2, 5);
	int x1, y1, x2, y2;
	ASSERT_EQ(get_pat_selected_region(&x1, &y1, &x2, &y2, main), 0);
	EXPECT_EQ((std::vector<int> { x1, y1, x2, y2 }), (std::vector<int> { 2, 5, 4, 16 }));
	e->cur_pattern = -1;
	// With no current pattern, the region is -1 and operations do nothing.
	EXPECT_EQ(get_pat_selected_region(&x1, &y1, &x2, &y2, main), -1);
	uint64_t done = e->undo.done;
	op(14);
	EXPECT_EQ(e->undo.done, done);
}

// pat_interpolate on one track, XXYY from A to Z over the given lines.
struct interp_row
{
	const char* name;
	int lines;
	int from, to; // XXYY of the first and last line
	int curve, ping_pong, step, repeat, envelope, env1, env2;
	// Within each row, from and to are written into the first and last lines.
	std::vector<int> expect; // per line; -1: the cell is unchanged
};

TEST_F(pat_ops_test, InterpolateTable)
{
	const int U = -1;
	const interp_row rows[] = {
		{ "ping-pong", 5, 0, 0x8000, 0, 1, 1, 1, 0, 0, 0, { 0, 0x4000, 0x8000, 0x4000, 0 } },
		{ "curve 2", 5, 0, 0x8000, 2, 0, 1, 1, 0, 0, 0, { 0, 0x800, 0x2000, 0x4800, 0x8000 } },
		{ "curve 4", 5, 0, 0x8000, 4, 0, 1, 1, 0, 0, 0, { 0, 0, 0x8000, 0x8000, 0x8000 } },
		{ "step 2", 5, 0, 0x8000, 0, 0, 2, 1, 0, 0, 0, { 0, U, 0x4000, U, 0x8000 } },
		{ "repeat 2 of 8", 8, 0, 0x8000, 0, 0, 1, 2, 0, 0, 0, { 0, 10922, 21845, 32768, 0, 10922, 21845, 32768 } },
		{ "repeat 2 of 5", 5, 0, 0x8000, 0, 0, 1, 2, 0, 0, 0, { 0, 16382, 32766, 16382, 32766 } },
		{ "envelope", 5, 0x8000, 0x8000, 0, 0, 1, 1, 1, 32768, 0, { 0x8000, 0x6000, 0x4000, 0x2000, 0 } },
		{ "step 0", 5, 0, 0x8000, 0, 0, 0, 1, 0, 0, 0, { 0, U, U, U, 0x8000 } },
	};
	for (const interp_row& t : rows) {
		use_pattern(1, t.lines);
		// Filling with 0x1111 (0x8000 for the envelope rows) keeps skipped lines apart from the
		// computed ones.
		for (int l = 0; l < t.lines; l++) set_cell(0, l, { 0, 0, 0, 0, t.envelope ? 0x8000 : 0x1111 });
		set_cell(0, 0, { 0, 0, 0, 0, t.from });
		set_cell(0, t.lines - 1, { 0, 0, 0, 0, t.to });
		auto before = snap();
		std::vector<kalder_pattern_event> out(t.lines);
		// pat_interpolate writes its result into out only, never into the pattern.
		ASSERT_EQ(pat_interpolate(main, out.data(), 0, 0, 1, t.lines, t.curve, t.ping_pong, t.step, PAT_MASK_XXYY, 0,
					  t.repeat, t.env1, t.env2, t.envelope),
			0)
			<< t.name;
		EXPECT_EQ(snap(), before) << t.name << ": the pattern is not written";
		for (int l = 0; l < t.lines; l++) {
			// A -1 entry expects the pattern's own value, as for lines skipped by a step of 2 or
			// 0.
			int want = t.expect[l] == U ? cell(0, l).value : t.expect[l];
			EXPECT_EQ(out[l].value, want) << t.name << " line " << l;
		}
	}
	std::vector<kalder_pattern_event> out(1);
	// A block with no tracks (x1 = x2 = 0) returns -1.
	EXPECT_EQ(pat_interpolate(main, out.data(), 0, 0, 0, 1, 0, 0, 1, PAT_MASK_XXYY, 0, 1, 0, 0, 0), -1);
}

TEST_F(pat_ops_test, InterpolateFields)
{
	// NN from note 1 (module 5) to a note off: notes of 128 count as 127; the
	// module follows
	use_pattern(1, 3);
	set_cell(0, 0, { 1, 0, 5, 0, 0 });
	set_cell(0, 2, { 128, 0, 0, 0, 0 });
	std::vector<kalder_pattern_event> out(3);
	ASSERT_EQ(pat_interpolate(main, out.data(), 0, 0, 1, 3, 0, 0, 1, 1, 0, 1, 0, 0, 0), 0);
	for (int l = 0; l < 3; l++) {
		EXPECT_EQ(out[l].note, (std::vector<int> { 1, 64, 127 })[l]);
		EXPECT_EQ(out[l].module, 5);
	}
	// XXYY without CC writes A's non-zero controller byte, else Z's; with MM the
	// module runs
	set_cell(0, 0, { 0, 0, 2, 0x0000, 0 });
	set_cell(0, 2, { 0, 0, 6, 0x0710, 0x100 });
	ASSERT_EQ(pat_interpolate(main, out.data(), 0, 0, 1, 3, 0, 0, 1, PAT_MASK_XXYY | 4, 0, 1, 0, 0, 0), 0);
	// The controller byte 0x07 comes from Z, because A's is zero. The module runs from 2 to 6, so
	// it is 4 in the middle, and the value is half of 0x100.
	EXPECT_EQ(out[1].ctl_effect, 0x0700);
	EXPECT_EQ(out[1].module, 4);
	EXPECT_EQ(out[1].value, 0x80);
	// 200,000 lines: the position needs 64 bits
	use_pattern(1, 200000);
	set_cell(0, 199999, { 0, 0, 0, 0, 0x8000 });
	std::vector<kalder_pattern_event> big(200000);
	ASSERT_EQ(pat_interpolate(main, big.data(), 0, 0, 1, 200000, 0, 0, 1, PAT_MASK_XXYY, 0, 1, 0, 0, 0), 0);
	// 131072 × 32768 / 199999 = 2^32 / 199999 = 21474.9, and the product 2^32 overflows 32 bits.
	EXPECT_EQ(big[131072].value, 21474);
	// a block beyond the pattern is refused
	EXPECT_EQ(pat_interpolate(main, big.data(), 0, 1, 1, 200000, 0, 0, 1, PAT_MASK_XXYY, 0, 1, 0, 0, 0), -1);
}

} // namespace

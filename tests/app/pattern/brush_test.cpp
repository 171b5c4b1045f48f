// The brush: rounding of transpositions, its file at exit and from untrusted
// files, takes from a pattern (whole line, selection), drawing onto a pattern
// (clipping, velocity scaling, the lead module, one undo level) and playback.
#include "support/pat_harness.h"
#include "app/pattern/brush.h"
#include "app/pattern/pat_menu.h"
#include "engine/pattern_file.h"
#include "engine/rings.h"
#include <gtest/gtest.h>

namespace {

struct brush_test : pat_harness
{
	kalder_brush* b = nullptr;

	void SetUp() override
	{
		pat_harness::SetUp();
		b = &d->brush;
	}
	void TearDown() override
	{
		ofs_remove_file("3:/brush_test.kalpat");
		pat_harness::TearDown();
	}
	// The main window closes as at exit (the sound stream goes with it).
	void close_main()
	{
		remove_window(main, &wm);
		main = nullptr;
		ombrel_sound_deinit(ss);
		omem_free(ss);
		ss = nullptr;
		wm.sound = nullptr;
	}
	void set_brush(int tracks, int lines, std::vector<kalder_pattern_event> cells)
	{
		ASSERT_EQ(brush_reserve(b, lines, "brush_test"), 0);
		memset(b->cells, 0, (size_t)b->capacity * BRUSH_STRIDE * sizeof(kalder_pattern_event));
		for (size_t i = 0; i < cells.size(); i++)
			b->cells[(i / (size_t)tracks) * BRUSH_STRIDE + i % (size_t)tracks] = cells[i];
		b->tracks = tracks;
		b->lines = lines;
	}
	pat_cell bcell(int track, int line) const
	{
		const kalder_pattern_event& c = b->cells[(size_t)line * BRUSH_STRIDE + (size_t)track];
		return { c.note, c.velocity, c.module, c.ctl_effect, c.value };
	}
	static kalder_pattern_event ev(int note, int velocity = 0, int module = 0, int word = 0, int value = 0)
	{
		return { (uint8_t)note, (uint8_t)velocity, (uint16_t)module, (uint16_t)word, (uint16_t)value };
	}
	int edit_track_actions() const
	{
		int n = 0;
		for (uint64_t k = 0; k < e->undo.done; k++)
			if (e->undo.ring[(e->undo.first + k) % e->undo.capacity].type == KALDER_ACTION_EDIT_TRACK) n++;
		return n;
	}
};

TEST(brush_rounding, SemitonesRoundHalvesUp)
{
	const int rows[][2] = { { 0, 0 }, { 127, 0 }, { 128, 1 }, { -128, 0 }, { -129, -1 }, { 3072, 12 }, { -3072, -12 },
		{ 2147483647, 8388608 } };
	for (auto& r : rows) EXPECT_EQ(brush_semitones(r[0]), r[1]) << r[0];
}

TEST_F(brush_test, PrevBrushFileAndUntrustedFiles)
{
	// at exit a 3 x 1 brush is 16 + 3 x 8 bytes
	set_brush(3, 1, { ev(37), ev(41), ev(44) });
	close_main();
	EXPECT_EQ(ofs_get_file_size(BRUSH_PREV_FILE), 40u);
	// and comes back at the next start
	open();
	b = &d->brush;
	ASSERT_EQ(b->tracks, 3);
	EXPECT_EQ(b->lines, 1);
	EXPECT_EQ(bcell(2, 0), (pat_cell { 44, 0, 0, 0, 0 }));
	// an empty brush saves nothing
	b->tracks = 0;
	ofs_remove_file(BRUSH_PREV_FILE);
	close_main();
	EXPECT_EQ(ofs_get_file_size(BRUSH_PREV_FILE), 0u);
	open();
	b = &d->brush;
	EXPECT_EQ(b->tracks, 0);
	EXPECT_EQ(b->lines, 1);

	const char* path = "3:/brush_test.kalpat";
	set_brush(1, 1, { ev(50) });
	// a wrong magic keeps the brush
	int f = ofs_open(path, "wb");
	ASSERT_GT(f, 0);
	const char junk[] = "KLDRPATX\x01\0\0\0\x01\0\0\0\x31\0\0\0\0\0\0\0";
	ofs_write(junk, 1, sizeof(junk) - 1, f);
	ofs_close(f);
	EXPECT_EQ(brush_load(b, path), -1);
	EXPECT_EQ(b->tracks, 1);
	EXPECT_EQ(bcell(0, 0).note, 50);
	// a file of 40 tracks keeps its first 32
	std::vector<kalder_pattern_event> wide(40 * 2);
	for (int i = 0; i < 80; i++) wide[(size_t)i] = ev(1 + i);
	ASSERT_EQ(kalder_save_pattern_data(path, wide.data(), 40, 2), 0);
	ASSERT_EQ(brush_load(b, path), 0);
	EXPECT_EQ(b->tracks, 32);
	EXPECT_EQ(b->lines, 2);
	EXPECT_EQ(bcell(31, 0).note, 32);
	EXPECT_EQ(bcell(0, 1).note, 41);
	EXPECT_EQ(bcell(31, 1).note, 72);
	// save packs the rows
	ASSERT_EQ(kalder_brush_save(b, path), 0);
	int xs = 0, ys = 0;
	kalder_pattern_event* back = kalder_load_pattern_data(path, &xs, &ys);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(xs, 32);
	EXPECT_EQ(ys, 2);
	EXPECT_EQ(back[32].note, 41);
	omem_free(back);
	b->tracks = 0;
	EXPECT_EQ(kalder_brush_save(b, path), -1);
}

TEST_F(brush_test, TakeLineAndSelection)
{
	int wide = kalder_new_pattern(16, 8, 0, 64, 2, e);
	ASSERT_GE(wide, 0);
	kalder_pattern_event* c = kalder_get_pattern_cell(wide, 3, 2, e);
	ASSERT_NE(c, nullptr);
	*c = ev(49, 0, probe + 1);
	*kalder_get_pattern_cell(wide, 5, 2, e) = ev(0, 0, 0, 0x0102, 7);
	// the line's unused outer tracks are trimmed; the take plays and marks the grid
	size_t mark = ring().size();
	piano_get_brush_from_pat(main, 1, 0, wide, -1, 2, 1, 1, 1);
	EXPECT_EQ(b->tracks, 3);
	EXPECT_EQ(b->lines, 1);
	EXPECT_EQ(bcell(0, 0), (pat_cell { 49, 0, probe + 1, 0, 0 }));
	EXPECT_EQ(bcell(2, 0), (pat_cell { 0, 0, 0, 0x0102, 7 }));
	EXPECT_EQ(b->play_flags, 1u);
	EXPECT_EQ(g->brush_src_track, 255);
	EXPECT_EQ(g->brush_src_line, 2);
	EXPECT_EQ(ring().size(), mark + 1);   // the note only
	piano_get_brush_from_pat(main, 0, 0, wide, 0, 0, 1, 1, 1);
	EXPECT_EQ(b->play_flags, 0u);
	EXPECT_EQ(g->brush_src_line, -1);
	// an empty region changes nothing
	piano_get_brush_from_pat(main, 1, 1, wide, 0, 9, 1, 1, 1);
	EXPECT_EQ(b->tracks, 3);

	// selection operation 5: 2 tracks x 3 lines, silently
	for (int t = 1; t <= 2; t++)
		for (int l = 4; l < 7; l++) set_cell(t, l, { 10 * t + l, 0, 0, 0, 0 });
	g->sel_track1 = 1;
	g->sel_track2 = 2;
	g->sel_line1 = 4;
	g->sel_line2 = 7;
	mark = ring().size();
	operation_with_selection(main, 5, 0, 0);
	EXPECT_EQ(ring().size(), mark);
	ASSERT_EQ(b->tracks, 2);
	ASSERT_EQ(b->lines, 3);
	for (int t = 0; t < 2; t++)
		for (int l = 0; l < 3; l++) EXPECT_EQ(bcell(t, l).note, 10 * (t + 1) + l + 4);
	EXPECT_EQ(b->play_flags, 0u);
}

TEST_F(brush_test, DrawClipsScalesAndIsOneUndoLevel)
{
	// at the last line only brush line 0 is drawn
	set_brush(1, 2, { ev(49), ev(50) });
	piano_draw_on_pat(main, pat, 0, 15, 1);
	EXPECT_EQ(cell(0, 15).note, 49);
	EXPECT_EQ(cell(0, 0).note, 0);
	// at track -2 the brush is drawn from its track 2 on
	set_brush(4, 1, { ev(10), ev(11), ev(12), ev(13) });
	piano_draw_on_pat(main, pat, -2, 3, 1);
	EXPECT_EQ(cell(0, 3).note, 12);
	EXPECT_EQ(cell(1, 3).note, 13);
	EXPECT_EQ(cell(2, 3).note, 0);
	make_undo_action_for_changed_tracks(main, pat);
	EXPECT_EQ(levels(), 1);
	EXPECT_EQ(edit_track_actions(), 2);   // tracks 0 and 1
	execute_undo(&e->undo);
	EXPECT_EQ(cell(0, 15).note, 0);
	EXPECT_EQ(cell(1, 3).note, 0);

	// velocity 64: bytes 129 and 0 on a note become 65; 0 elsewhere stays
	e->live_events->velocity_scale = 64;
	set_brush(4, 1, { ev(49, 129), ev(49, 0), ev(0, 0, 0, 0x0100, 5), ev(49, 1) });
	piano_draw_on_pat(main, pat, 0, 5, 1);
	EXPECT_EQ(cell(0, 5).velocity, 65);
	EXPECT_EQ(cell(1, 5).velocity, 65);
	EXPECT_EQ(cell(2, 5).velocity, 0);
	EXPECT_EQ(cell(3, 5).velocity, 1);
	e->live_events->velocity_scale = 128;

	// lead-module cells take the synth current at that moment
	int other = tsynth_add_module(-1, probe_handler, "Other", 0, 0, 0, 0, e->bpm, e->speed, e->net);
	ASSERT_GT(other, 0);
	set_brush(2, 1, { ev(37, 0, probe + 1), ev(41, 0, 7) });
	e->selected_module = other;
	piano_draw_on_pat(main, pat, 0, 8, 1);
	EXPECT_EQ(cell(0, 8).module, other + 1);
	EXPECT_EQ(cell(1, 8).module, 7);
	e->selected_module = probe;
	// a missing pattern: nothing
	piano_draw_on_pat(main, 999, 0, 0, 1);
}

TEST_F(brush_test, PlaybackAndSpecialCells)
{
	set_brush(4, 1, { ev(37, 0, probe + 1), ev(133, 65, 3, 0, 0x3000), ev(128), ev(50, 200, 5) });
	size_t mark = ring().size();
	piano_play_brush(main, 1);
	auto r = ring();
	ASSERT_EQ(r.size(), mark + 3);   // no note 0 for the note off
	EXPECT_EQ(r[mark].note, 36);
	EXPECT_EQ(r[mark].velocity, 128);
	EXPECT_EQ(r[mark].module, probe);
	EXPECT_EQ(r[mark].flags, 0x81u);
	EXPECT_EQ(r[mark + 1].note, 0x3000);
	EXPECT_EQ(r[mark + 1].velocity, 64);
	EXPECT_EQ(r[mark + 1].module, 2);
	EXPECT_EQ(r[mark + 1].flags, 0x581u);
	EXPECT_EQ(r[mark + 2].velocity, 128);   // byte above 129
	EXPECT_EQ(r[mark + 2].flags, 0xC81u);
	EXPECT_EQ(b->play_flags, 1u);
	piano_play_brush(main, 0);
	EXPECT_EQ(b->play_flags, 0u);
	EXPECT_EQ(ring().back().flags, 0xC80u);

	// playline in edit mode over a note off writes nothing
	render();
	frame();
	set_edit_state(main, 1);
	set_cell(0, 6, { 128, 0, 0, 0, 0 });
	set_cursor(0, 0, 6);
	b->tracks = 0;   // no old notes to stop
	auto before = cell(0, 6);
	mark = ring().size();
	piano_get_brush_from_pat(main, 1, 0, pat, -1, 6, 1, 1, 1);
	EXPECT_EQ(ring().size(), mark);
	render();
	frame();
	piano_get_brush_from_pat(main, 0, 0, pat, 0, 0, 1, 1, 1);
	render();
	frame();
	EXPECT_EQ(cell(0, 6), before);
	EXPECT_EQ(cursor(), (pat_cursor { 0, 0, 6 }));
}

} // namespace

// The engine's "clean" notice (all notes off) ends what the brush was
// playing: the grid no longer marks its source cells.
TEST_F(brush_test, CleanNoticeResetsTheBrushHighlight)
{
	int wide = kalder_new_pattern(16, 8, 0, 64, 2, e);
	ASSERT_GE(wide, 0);
	*kalder_get_pattern_cell(wide, 3, 2, e) = ev(49, 0, probe + 1);
	piano_get_brush_from_pat(main, 1, 0, wide, 3, 2, 1, 1, 1);
	ASSERT_EQ(g->brush_src_line, 2);
	kalder_send_notice(KALDER_NOTICE_CLEAN, e);
	app_frame_work(&wm);
	EXPECT_EQ(g->brush_src_track, 255);
	EXPECT_EQ(g->brush_src_line, -1);
	EXPECT_EQ(b->play_flags, 0u);
}

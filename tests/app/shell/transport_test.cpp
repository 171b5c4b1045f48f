// Transport commands on the main window's engine. Nothing renders the offline
// stream: the engine takes every command by rendering a short piece itself, and
// the test renders what is only queued (leaving a loop).
#include "toolbars_fixture.h"
#include "app/pattern/pat_editor.h"
#include "app/shell/transport.h"
#include "engine/patterns.h"
#include "engine/record.h"
#include "engine/render.h"
#include "wm/widgets/button.h"

namespace {

using namespace toolbars_fixture;

struct TransportTest : main_test
{
	// The slot of the pattern SetUp creates; each test plays or positions it.
	int pat = -1;
	void SetUp() override
	{
		main_test::SetUp();
		open();
		e->flags |= KALDER_ENGINE_FLAG_SELF_RENDER;
		pat = kalder_new_pattern(32, 4, 64, 32, 1, e);
		ASSERT_GE(pat, 0);
		// The new pattern becomes the current one only after the patterns are sorted; the play
		// commands below start from it.
		kalder_sort_patterns(e);
		e->cur_pattern = pat;
	}
	void TearDown() override
	{
		// Stops the transport before the fixture removes the main window, so no test ends with the
		// engine still playing.
		main_stop(main);
		main_test::TearDown();
	}
	int patterns()
	{
		int n = 0;
		// Counts only the slots that hold a pattern, since pats_num can include empty slots.
		for (int s = 0; s < e->pats_num; s++) n += kalder_get_pattern(s, e) != nullptr;
		return n;
	}
};

TEST_F(TransportTest, PlayLeavesAPatternLoopThenStops)
{
	main_play_pattern(main);
	EXPECT_EQ(e->playing, 1);
	EXPECT_EQ(e->loop_pat, pat);
	// Play while a pattern loop runs queues leaving the loop; the render makes the engine take it.
	main_play(main);
	kalder_render_no_output(e);
	EXPECT_EQ(e->playing, 1);
	EXPECT_LT(e->loop_pat, 0);
	EXPECT_LT(e->next_loop_pat, 0);
	// A second play toggles playback off.
	main_play(main);
	EXPECT_EQ(e->playing, 0);

	main_play_from_beginning(main);
	EXPECT_EQ(e->playing, 1);
	EXPECT_EQ(e->line, 0);
	main_go_to_beginning(main);
	EXPECT_EQ(e->playing, 1);
	EXPECT_EQ(e->line, 0);
	main_stop(main);
	EXPECT_EQ(e->playing, 0);
}

TEST_F(TransportTest, PlayFromTheCursorAddsThePatternPosition)
{
	set_cursor_position2(main, pat, 0, 0, 5);
	int line = -1;
	get_cursor_position(main, nullptr, nullptr, &line);
	ASSERT_EQ(line, 5);
	main_play_from_pat_cursor(main);
	EXPECT_EQ(e->playing, 1);
	EXPECT_EQ(e->line, 69);
	EXPECT_LT(e->loop_pat, 0);
	main_stop(main);
	// Without a current pattern nothing happens.
	e->cur_pattern = -1;
	main_play_from_pat_cursor(main);
	EXPECT_EQ(e->playing, 0);
	// An index past the created pattern names a slot with no pattern.
	e->cur_pattern = pat + 7;
	main_play_from_pat_cursor(main);
	EXPECT_EQ(e->playing, 0);
}

TEST_F(TransportTest, StopTimelineWhileStoppedLeavesTheButtons)
{
	ASSERT_NE(d->play_button, nullptr);
	// Clearing the flag by hand shows whether stop_timeline repaints the button; only main_stop
	// sets it back.
	button_set_flags(d->play_button, button_get_flags(d->play_button) & ~BUTTON_FLAG_PARENT_COLOR);
	main_stop_timeline(main);
	EXPECT_FALSE(button_get_flags(d->play_button) & BUTTON_FLAG_PARENT_COLOR);
	main_stop(main);
	EXPECT_TRUE(button_get_flags(d->play_button) & BUTTON_FLAG_PARENT_COLOR);
	main_play(main);
	ASSERT_EQ(e->playing, 1);
	main_stop_timeline(main);
	EXPECT_EQ(e->playing, 0);
	// Without a main window: nothing.
	main_play(desktop);
	main_record(nullptr);
	EXPECT_EQ(e->playing, 0);
}

TEST_F(TransportTest, RecordTwiceKeepsTheTake)
{
	int before = patterns();
	main_record(main);
	ASSERT_EQ(e->recording, 1);
	ASSERT_EQ(e->playing, 1);
	// One note-on event goes into the take, so the second record has material to keep as a new
	// pattern.
	kalder_record_put_time(KALDER_REC_SOURCE_KEYS, 2 * 32, 0, e);
	kalder_record_put_byte(KALDER_REC_NOTE_ON, e);
	kalder_record_put_byte(49, e);
	kalder_record_put_byte(99, e);
	kalder_record_put_varint(0, e);
	kalder_record_put_varint(0, e);
	e->rec_tracks[0] = 1;
	main_record(main);
	EXPECT_EQ(e->recording, 0);
	EXPECT_EQ(e->playing, 0);
	EXPECT_EQ(patterns(), before + 1);
}

} // namespace

// A pulsing question redraws its own frame on every frame tick, and nothing
// behind it: on a screen kept between swaps the windows under the dialog stay
// as they were drawn. Where the screen is not kept, every frame is whole.
#include "widget_fixture.h"
#include "wm/decorator.h"

namespace {

struct DialogPulseDrawTest : widget_fixture
{
	static inline int s_backdrop_draws;
	static int backdrop_handler(wm_event* evt, window_manager*)
	{
		if (evt->type == EVT_DRAW) s_backdrop_draws++;
		return 0;   // filled with its colour
	}

	window* backdrop = nullptr;

	void SetUp() override
	{
		widget_fixture::SetUp();
		wm.normal_window_xsize = 360;
		s_backdrop_draws = 0;
		backdrop = add("backdrop", backdrop_handler, 0, 0, SCREEN_X, SCREEN_Y, 0x203040);
		ASSERT_NE(backdrop, nullptr);
	}

	// Frame ticks of 16 ms over `ms`; the number of ticks on which the pulsing
	// window was drawn (its colour differs from the one before the tick).
	int pulse_for(uint32_t ms, window* content)
	{
		int changes = 0;
		for (uint32_t t = 0; t < ms; t += 16) {
			uint32_t before = content->color;
			wait_ms(16);
			changes += content->color != before;
		}
		return changes;
	}
};

TEST_F(DialogPulseDrawTest, OnAKeptScreenOnlyTheDialogIsDrawn)
{
	struct screen_case
	{
		const char* what;
		uint8_t kept;
		bool backdrop_drawn;
	};
	const screen_case cases[] = {
		{ "screen kept between swaps", 1, false },
		{ "screen not kept", 0, true },
	};
	for (const screen_case& c : cases) {
		SCOPED_TRACE(c.what);
		wm.screen_kept = c.kept;
		window* dec = dialog_open(nullptr, "!Exit to OS?", "Yes;No", 0, &wm);
		ASSERT_NE(dec, nullptr);
		window* content = find_child_by_handler(dec, dialog_handler);
		ASSERT_NE(content, nullptr);
		pump();   // shown: the whole tree once
		s_backdrop_draws = 0;
		int changes = pulse_for(1000, content);
		EXPECT_GT(changes, 30) << "the dialog did not pulse on every frame";
		if (c.backdrop_drawn)
			EXPECT_GE(s_backdrop_draws, changes);
		else
			EXPECT_EQ(s_backdrop_draws, 0) << "the windows behind the pulsing dialog were drawn again";
		dialog_close(content, &wm);
		pump();
	}
}

// The pulse drawn alone leaves what a whole redraw would show: the pixels of
// the composition buffer after a second of pulsing are those of the same
// moment drawn from scratch.
TEST_F(DialogPulseDrawTest, PulseDrawnAloneEqualsAWholeRedraw)
{
	wm.screen_kept = 1;
	window* dec = dialog_open(nullptr, "!Restore previous session?", "Yes;No", 0, &wm);
	ASSERT_NE(dec, nullptr);
	window* content = find_child_by_handler(dec, dialog_handler);
	pump();
	pulse_for(700, content);
	ASSERT_NE(wm.screen_buffer, nullptr);
	std::vector<uint32_t> alone(wm.screen_buffer, wm.screen_buffer + SCREEN_X * SCREEN_Y);
	// the same colours, the whole tree drawn
	wm.screen_kept = 0;
	redraw();
	std::vector<uint32_t> whole(wm.screen_buffer, wm.screen_buffer + SCREEN_X * SCREEN_Y);
	EXPECT_EQ(s_backdrop_draws > 0, true);
	EXPECT_TRUE(alone == whole) << "the pulse drawn alone differs from a whole redraw";
	dialog_close(content, &wm);
}

}

// The MIDI event selector: its texts, the mode button, learning from the
// engine's learn record (written here as the render would), and the edit
// dialog.
#include "../app_prefs_fixture.h"
#include "app/icons.h"
#include "engine/engine.h"
#include "synth/net.h"
#include <cstring>

namespace {

// Fixture with one selector under the main window whose actions go to count_action, so s_actions
// counts only changes the user makes; k is the engine's MIDI keyboard whose learn queue the tests
// fill.
struct event_selector_test : app_prefs_fixture
{
	window* sel = nullptr;
	midi_evt_selector_data* d = nullptr;
	kalder_midi_kbd* k = nullptr;

	void SetUp() override
	{
		app_prefs_fixture::SetUp();
		sel = under_main("MIDI", midi_evt_selector_handler, 10, 10, 300, wm.text_field_ysize);
		ASSERT_NE(sel, nullptr);
		d = (midi_evt_selector_data*)sel->data;
		set_window_action_handler(sel, count_action, nullptr);
		k = md->engine->midi_kbd;
		ASSERT_NE(k, nullptr);
		redraw();
	}
	// The selector shows its message as the caption of the learn button.
	std::string text() { return caption(d->learn_button); }
	static midi_evt_msg msg(int type, int number, int channel)
	{
		midi_evt_msg m;
		// Zeroing the whole struct also zeroes its padding, which matters because the rows are
		// compared back with memcmp.
		memset(&m, 0, sizeof m);
		m.type = type;
		m.number = (uint16_t)number;
		m.channel = (uint8_t)channel;
		return m;
	}
	// What the render puts into the open learn queue.
	void capture(std::initializer_list<kalder_midi_msg> msgs)
	{
		// The queue takes entries only while learning is open, and each entry raises learn_num as
		// the render does.
		ASSERT_EQ(k->learn_cap, KALDER_MIDI_LEARN);
		for (const kalder_midi_msg& m : msgs) k->learn[k->learn_num++] = m;
	}
	static kalder_midi_msg in(int kind, int number, int channel)
	{
		kalder_midi_msg m;
		memset(&m, 0, sizeof m);
		m.kind = kind;
		m.number = (uint16_t)number;
		m.channel = (uint8_t)channel;
		return m;
	}
};

TEST_F(event_selector_test, TextsByMessageType)
{
	struct row
	{
		midi_evt_msg m;
		const char* text;
	};
	// The shown channel is one-based, Pressure and Pitch show no number, and type 0 shows "...".
	const row rows[] = {
		{ msg(3, 7, 0), "1:CC7" },
		{ msg(7, 99, 0), "1:Pressure" },
		{ msg(8, 99, 15), "16:Pitch" },
		{ msg(4, 5, 1), "2:NRPN5" },
		{ msg(1, 60, 9), "10:Note60" },
		{ msg(2, 61, 0), "1:KeyPressure61" },
		{ msg(5, 0x3FFF, 0), "1:RPN16383" },
		{ msg(6, 3, 2), "3:Prog3" },
		{ msg(0, 0, 0), "..." },
	};
	for (const row& r : rows) {
		midi_evt_selector_set(sel, &r.m, 0);
		EXPECT_EQ(text(), r.text);
		// A set message leaves the learn button in the normal button colour.
		EXPECT_EQ(((button_data*)d->learn_button->data)->win->color, wm.button_color);
		midi_evt_msg back;
		int mode = -1;
		midi_evt_selector_get(sel, &back, &mode);
		// The message comes back byte for byte, and a set with mode 0 reads mode 0.
		EXPECT_EQ(memcmp(&back, &r.m, sizeof back), 0);
		EXPECT_EQ(mode, 0);
	}
	EXPECT_EQ(s_actions, 0);   // setting is not a change of the user
}

TEST_F(event_selector_test, ModeCyclesThroughSixWithItsIcon)
{
	ASSERT_NE(md->icons, nullptr);
	// Mode 5 with no message; its icon is number 53 on the icon sheet.
	midi_evt_selector_set(sel, nullptr, 5);
	int x, y;
	icons_get_position(53, md->icon_xsize, &x, &y);
	// The image source is the icon's grid cell times 2048 on each axis.
	EXPECT_EQ(((button_data*)d->mode_button->data)->image.src_x, x * 2048);
	EXPECT_EQ(((button_data*)d->mode_button->data)->image.src_y, y * 2048);
	// Clicking from mode 5 wraps to 0, and unlike a set it counts as one user action.
	click_window(d->mode_button);
	int mode = -1;
	midi_evt_selector_get(sel, nullptr, &mode);
	EXPECT_EQ(mode, 0);
	EXPECT_EQ(s_actions, 1);
	icons_get_position(48, md->icon_xsize, &x, &y);
	EXPECT_EQ(((button_data*)d->mode_button->data)->image.src_x, x * 2048);
	EXPECT_EQ(((button_data*)d->mode_button->data)->image.src_y, y * 2048);
	// A mode from a file outside 0..5 shows as 0.
	midi_evt_selector_set(sel, nullptr, 9);
	midi_evt_selector_get(sel, nullptr, &mode);
	EXPECT_EQ(mode, 0);
}

TEST_F(event_selector_test, LearnTakesTheNrpnOfASequenceOnTheSecondTick)
{
	// A click opens learning: a timer starts, the engine's learn capture opens with an empty
	// queue, and the button is tinted.
	click_window(d->learn_button);
	ASSERT_GE(d->learn_timer, 0);
	EXPECT_EQ(k->learn_cap, KALDER_MIDI_LEARN);
	EXPECT_EQ(k->learn_num, 0);
	EXPECT_EQ(text(), "Waiting for MIDI evt");
	EXPECT_EQ(((button_data*)d->learn_button->data)->win->color,
		draw_blend(wm.selection_color, wm.button_color, 90));
	wait_ms(60);   // nothing captured: the timer only waits
	EXPECT_EQ(d->learn_ticks, 0);
	// The queue holds CC 99 and CC 98, the standard NRPN select controllers, and then the NRPN
	// entry; the selector commits the NRPN, not the controllers before it.
	capture({ in(3, 99, 0), in(3, 98, 0), in(4, 5, 0) });
	wait_ms(20);
	EXPECT_EQ(text(), "Waiting for MIDI evt");   // the first tick only counts
	EXPECT_EQ(s_actions, 0);
	// The second tick commits: new caption, closed capture, stopped timer, one action and the
	// normal colour.
	wait_ms(20);
	EXPECT_EQ(text(), "1:NRPN5");
	EXPECT_EQ(k->learn_cap, 0);
	EXPECT_EQ(d->learn_timer, -1);
	EXPECT_EQ(s_actions, 1);
	EXPECT_EQ(((button_data*)d->learn_button->data)->win->color, wm.button_color);
}

TEST_F(event_selector_test, LearnedTypesWithoutANumberGetNumberZero)
{
	struct row
	{
		kalder_midi_msg captured;
		const char* text;
		int type, number;
	};
	const row rows[] = {
		{ in(7, 64, 0), "1:Pressure", 7, 0 },
		{ in(8, 0x2000, 3), "4:Pitch", 8, 0 },
		{ in(3, 7, 0), "1:CC7", 3, 7 },
		{ in(6, 12, 1), "2:Prog12", 6, 12 },
	};
	for (const row& r : rows) {
		// The counter is reset per row, so each learn must give exactly one action.
		s_actions = 0;
		click_window(d->learn_button);
		capture({ r.captured });
		// Two waits: the first tick only counts, the second commits.
		wait_ms(20);
		wait_ms(20);
		midi_evt_msg m;
		midi_evt_selector_get(sel, &m, nullptr);
		EXPECT_EQ(m.type, r.type) << r.text;
		EXPECT_EQ(m.number, r.number) << r.text;
		EXPECT_EQ(text(), r.text);
		EXPECT_EQ(s_actions, 1) << r.text;
	}
}

TEST_F(event_selector_test, ClearWhileLearningStopsAndShowsNothing)
{
	midi_evt_msg m = msg(3, 7, 0);
	// Mode 2 is set so the clear below can be seen to reset it to 0.
	midi_evt_selector_set(sel, &m, 2);
	click_window(d->learn_button);
	ASSERT_GE(d->learn_timer, 0);
	click_window(d->clear_button);
	EXPECT_EQ(text(), "...");
	EXPECT_EQ(d->learn_timer, -1);
	EXPECT_EQ(k->learn_cap, 0);
	// Scanning the manager's timers shows the learn timer was removed, not only forgotten in
	// learn_timer.
	for (const wm_timer& t : wm.timers) EXPECT_NE(t.handler, midi_evt_sel_learn_timer);
	int mode = -1;
	midi_evt_selector_get(sel, &m, &mode);
	EXPECT_EQ(m.type, 0);
	EXPECT_EQ(mode, 0);
	EXPECT_EQ(s_actions, 1);
	// Learning again and pressing "MIDI" a second time stops it without a change.
	s_actions = 0;
	click_window(d->learn_button);
	// A second press on the learn button cancels: no message is taken and no action counted.
	click_window(d->learn_button);
	EXPECT_EQ(d->learn_timer, -1);
	EXPECT_EQ(k->learn_cap, 0);
	EXPECT_EQ(text(), "...");
	EXPECT_EQ(s_actions, 0);
	// Closing the selector while it learns leaves no timer behind.
	click_window(d->learn_button);
	// Removal closes the engine's capture as well as dropping the timer.
	remove_window(sel, &wm);
	for (const wm_timer& t : wm.timers) EXPECT_NE(t.handler, midi_evt_sel_learn_timer);
	EXPECT_EQ(k->learn_cap, 0);
}

TEST_F(event_selector_test, EditDialogSetsChannelTypeAndNumber)
{
	int slider_first = -1, popup_first = -1;
	std::string popup_menu_text;
	// The hook sees the items before the dialog returns: it records the starting values and edits
	// some as a user would; item 0 is the one-based channel slider, item 1 the type popup, item 3
	// the number field.
	s_items = [&](dialog_item* items) {
		slider_first = items[0].value;
		popup_first = items[1].value;
		popup_menu_text = items[1].menu ? items[1].menu : "";
		EXPECT_EQ(items[0].type, DIALOG_ITEM_SLIDER);
		EXPECT_EQ(items[3].type, DIALOG_ITEM_NUM);
		EXPECT_EQ(items[3].max, 0x3FFF);
		items[0].value = 10;
		// Popup index 2 gives CC, type 3: the index is the type minus one, which is why an empty
		// message starts at -1.
		items[1].value = 2;
		items[3].value = 74;
	};
	// Answer 0 is the first button, OK.
	s_answers = { 0 };
	click_window(d->edit_button);
	ASSERT_EQ(s_asked.size(), 1u);
	EXPECT_EQ(s_asked[0].title, "MIDI message");
	EXPECT_EQ(s_asked[0].buttons, "OK;Cancel");
	EXPECT_EQ(slider_first, 1);
	EXPECT_EQ(popup_first, -1);
	// One popup entry for each of types 1 to 8.
	EXPECT_EQ(menu_items(popup_menu_text), 8);
	EXPECT_EQ(text(), "10:CC74");
	EXPECT_EQ(s_actions, 1);

	// OK without a change, and Cancel with one, call nothing.
	s_items = nullptr;
	// This OK changes nothing, and the Cancel below throws its edit away; neither counts as an
	// action.
	s_answers = { 0 };
	click_window(d->edit_button);
	s_items = [](dialog_item* items) { items[3].value = 5; };
	s_answers = { 1 };
	click_window(d->edit_button);
	EXPECT_EQ(text(), "10:CC74");
	EXPECT_EQ(s_actions, 1);

	// Values out of range from the dialog are bounded.
	s_items = [](dialog_item* items) {
		// Channel 99 is bounded to 16 and number 70000 to 16383, the field's maximum.
		items[0].value = 99;
		items[3].value = 70000;
	};
	s_answers = { 0 };
	click_window(d->edit_button);
	EXPECT_EQ(text(), "16:CC16383");
}

TEST_F(event_selector_test, EditWithoutMessageStartsAtTheCurrentModulesMidiChannel)
{
	tsynth_net* net = md->engine->net;
	// The test writes module 0's flags and the engine's selection directly, so both are saved here
	// and restored at the end.
	ASSERT_TRUE(tsynth_module_used(0, net));
	uint32_t saved_flags = net->mods[0].midi_in_flags;
	int saved_module = md->engine->sel_module;
	md->engine->sel_module = 0;
	struct row
	{
		uint32_t word;
		int type, channel;
		int slider;
	};
	// Row one: 0x7 holds 3 in bits 1-5, so channel 2 and slider 3; row two: 0x1 has 0 there, so
	// the message's channel 5 gives slider 6.
	const row rows[] = {
		{ 0x7, 0, 0, 3 },    // bits 1-5: channel + 1
		{ 0x1, 0, 5, 6 },    // no channel in the word: the message's
		{ 0x7, 3, 9, 10 },   // a message is set: its own channel
	};
	for (const row& r : rows) {
		net->mods[0].midi_in_flags = r.word;
		midi_evt_msg m = msg(r.type, 1, r.channel);
		midi_evt_selector_set(sel, &m, 0);
		int slider = -1;
		s_items = [&](dialog_item* items) { slider = items[0].value; };
		// Answer 1 cancels, so each row only reads the slider's starting value.
		s_answers = { 1 };
		click_window(d->edit_button);
		EXPECT_EQ(slider, r.slider) << r.word << " " << r.type;
	}
	net->mods[0].midi_in_flags = saved_flags;
	md->engine->sel_module = saved_module;
}

}  // namespace

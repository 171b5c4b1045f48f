// The controller properties window: opened from the panel, the MIDI mapping as
// an undo action, the reset commands, and the panel keeping it in step.
#include "../ctl_panel_fixture.h"
#include "app/network/event_selector.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"

namespace {

// Fixture reaching into the controller properties window of the panel fixture's module panel p,
// finding its widgets by name and window handler.
struct ctl_props_test : panel_fixture
{
	window* content()
	{
		window* w = module_ctls_props(p);
		// The form is the window's first child; a missing or childless window yields nullptr.
		return w && w->children_count ? w->children[0] : nullptr;
	}
	window* child(const char* name, window_handler h) { return find_window_by_name(content(), name, h); }
	// Calls the button's action handler with its own user data, as a click would, without going
	// through the event queue.
	void press(window* b) { b->action_handler(b->action_user_data, b, &wm); }
};

TEST_F(ctl_props_test, OpensOnceAndFollowsTheController)
{
	int a = add_type("Amplifier");
	// With 1 as the last argument the call opens nothing: no window exists and the module stays
	// -1.
	show_ctl_props(a, 0, main, 1);
	EXPECT_EQ(module_ctls_props(p), nullptr);
	EXPECT_EQ(is_ctl_props_visible(main), 0);
	EXPECT_EQ(get_ctl_props_mod(main), -1);

	show_ctl_props(a, 1, main, 0);
	window* w = module_ctls_props(p);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(is_ctl_props_visible(main), 1);
	EXPECT_EQ(get_ctl_props_mod(main), a);
	EXPECT_EQ(get_ctl_props_ctl(main), 1);
	// A second call on the open window reuses it and only switches the controller.
	show_ctl_props(a, 0, main, 0);
	EXPECT_EQ(module_ctls_props(p), w);
	EXPECT_EQ(get_ctl_props_ctl(main), 0);
	// The number field shows the value with the display offset and its range.
	window* number = child("Controller value", text_handler);
	ASSERT_NE(number, nullptr);
	const tsynth_ctl& c = net->mods[a].ctls[0];
	// The field shows the stored value plus show_offset, not the raw value.
	EXPECT_EQ(text_get_value(number, &wm), *c.val + c.show_offset);

	// Escape hides it and gives the focus to the network editor.
	send_event_full(content(), EVT_KEY_DOWN, 0, 0, 0, 27, 0, 0, &wm);
	// The key event is only queued; pumping delivers it, so the checks must come after this.
	pump();
	EXPECT_EQ(is_ctl_props_visible(main), 0);
	EXPECT_EQ(get_ctl_props_ctl(main), -1);
	EXPECT_EQ(wm.focus_window, md->net_editor);

	// Hiding keeps the window alive; only removing it makes module_ctls_props return nullptr
	// again.
	remove_ctl_props(main);
	EXPECT_EQ(module_ctls_props(p), nullptr);
}

TEST_F(ctl_props_test, MinDragRecordsTheMappingAsOneAction)
{
	int a = add_type("Amplifier");
	show_ctl_props(a, 2, main, 0);
	window* sel = child("MIDI IN", midi_evt_selector_handler);
	window* min = child("Min", scrollbar_handler);
	ASSERT_NE(sel, nullptr);
	ASSERT_NE(min, nullptr);
	midi_evt_msg msg = {};
	msg.type = MIDI_EVT_CTL;
	msg.channel = 2;
	msg.number = 7;
	// The 1 is the selector's mode, which ends up from bit 16 upward in midi_pars1 below.
	midi_evt_selector_set(sel, &msg, 1);
	scrollbar_set_value(min, 25);
	scrollbar_data* s = (scrollbar_data*)min->data;
	uint64_t done = e->undo.done;
	// Calling the scrollbar's end callback directly with 25 does what releasing the drag there
	// does: it records exactly one undo action.
	s->end_cb(s->end_data, min, 25);
	ASSERT_EQ(e->undo.done, done + 1);
	const undo_action& r = record(done);
	EXPECT_EQ(r.type, KALDER_ACTION_CTL_MIDI);
	EXPECT_EQ(r.par0, a);
	EXPECT_EQ(r.par1, 2);
	const tsynth_ctl& c = net->mods[a].ctls[2];
	// Type in the low byte, channel 2 from bit 8, mode 1 from bit 16.
	EXPECT_EQ(c.midi_pars1, (uint32_t)(MIDI_EVT_CTL | 2 << 8 | 1 << 16));
	// The low 16 bits hold controller number 7; the rest must equal what ctl_props_midi_word2
	// returns for these arguments.
	EXPECT_EQ(c.midi_pars2, 7u | 0xC8320000u);
	EXPECT_EQ(ctl_props_midi_word2(0, 25, 100), 0xC8320000u);
	// The panel shows the binding on the bar.
	select(a);
	EXPECT_TRUE(bar(2)->flags & SCROLLBAR_FLAG_ICON);
	execute_undo(&e->undo);
	// Undo puts the controller number back to 0.
	EXPECT_EQ(net->mods[a].ctls[2].midi_pars2 & 0xFFFF, 0u);
}

TEST_F(ctl_props_test, ResetAllSendsOneCommandPerControllerInOrder)
{
	int m = add_probe();
	int defs[5] = { 0, 50, 100, 3, -4 };
	// Controllers 0 to 2 get the bounds 0 and 100, controllers 3 and 4 get -10 and 10 with the
	// last argument 1; defs gives each default.
	for (int i = 0; i < 5; i++) reg(m, "c", "", i < 3 ? 0 : -10, i < 3 ? 100 : 10, defs[i], i < 3 ? 0 : 1);
	show_ctl_props(m, 1, main, 0);
	window* all = child(wm_get_string(12), button_handler);
	window* one = child(wm_get_string(11), button_handler);
	ASSERT_NE(all, nullptr);
	ASSERT_NE(one, nullptr);
	uint64_t count = e->undo.count;
	press(all);
	auto c = commands();
	ASSERT_EQ(c.size(), 5u);
	// Defaults 0, 50 and 100 on 0..100 go out as 0, 16384 and 32768; 3 and -4 on -10..10 go out as
	// 3 and 0.
	int want[5] = { 0, 16384, 32768, 3, 0 };
	for (int i = 0; i < 5; i++) {
		// Both fields are one-based: controller 0 gives 1 << 8 and module m gives m + 1.
		EXPECT_EQ(c[i].ctl_effect, (i + 1) << 8) << i;
		EXPECT_EQ(c[i].module, m + 1) << i;
		EXPECT_EQ(c[i].value, want[i]) << i;
	}
	// Resetting one controller sends only the shown controller 1, so its field is 2 << 8.
	press(one);
	c = commands();
	ASSERT_EQ(c.size(), 1u);
	EXPECT_EQ(c[0].ctl_effect, 2 << 8);
	// Resets send commands only and leave the undo journal untouched.
	EXPECT_EQ(e->undo.count, count);
}

}

// Undo actions on pattern placement, modules, links, merged data and song
// options (kinds 16 to 46): do, undo and redo through the journal with the
// project compared at every step, and the refusals that keep the journal clean.
#include "actions_fixture.h"

using namespace actions_fixture;

namespace {

// Short names for the pattern-info flags the tests set and check.
const uint32_t MUTE = KALDER_PATTERN_INFO_FLAG_MUTE;
const uint32_t SOLO = KALDER_PATTERN_INFO_FLAG_SOLO;
const uint32_t CLONE = KALDER_PATTERN_INFO_FLAG_CLONE;
const uint32_t SELECTED = KALDER_PATTERN_INFO_FLAG_SELECTED;

// Replays the caller's part: the change is made, then recorded; the journal
// must take it back and forth.
#define EXPECT_CALLER_ROUNDTRIP(before, action)          \
	do {                                                 \
		ASSERT_EQ(add(action), 0);                       \
		std::string done_ = snap();                      \
		undo();                                          \
		EXPECT_TRUE(same_state(before, snap()));         \
		redo();                                          \
		EXPECT_TRUE(same_state(done_, snap()));          \
	} while (0)

// A pattern set as the timeline prepares it: room for the slots, the
// placements, the records of the non-clones, then their cells and names.
struct set_pattern
{
	uint32_t flags;
	int32_t parent, x, y;
	// Ignored for clones; only non-clones get a record and cells.
	int tracks, lines;   // non-clones only
	const char* name;
};

// Example: a 3-track, 4-line pattern named "Inj" plus one clone gives 8 slot bytes + 32 placement
// bytes + 88 record bytes + 96 cell bytes + 4 name bytes = 228 bytes.
std::string pattern_set(const std::vector<set_pattern>& pats)
{
	// The slot words start at zero; the action writes the slots it used there, and the tests read
	// them back with payload_i32.
	std::string slots(pats.size() * 4, '\0'), places, records, data;
	for (const set_pattern& p : pats) {
		int32_t pl[4] = { (int32_t)p.flags, p.parent, p.x, p.y };
		places.append((const char*)pl, 16);
		if (p.flags & CLONE) continue;
		uint8_t r[88] = {};
		uint64_t cells = (uint64_t)p.tracks * p.lines * 8, name = p.name ? strlen(p.name) + 1 : 0;
		int32_t f[7] = { p.tracks, p.lines, 4242, p.tracks, p.lines, 32, 0 };
		memcpy(r, &cells, 8);
		memcpy(r + 8, f, sizeof(f));
		memcpy(r + 40, &name, 8);
		r[48] = 0xAA;
		r[80] = 7;
		records.append((const char*)r, 88);
		std::string c((size_t)cells, '\0');
		c[0] = 5;   // note 5 on line 0, track 0
		data += c;
		if (p.name) data.append(p.name, name);
	}
	return slots + places + records + data;
}

}

// --- Pattern placement ---

TEST_F(ActionsTest, UnmuteAllNeedsSomethingMuted)
{
	make(4, 1);
	make(4, 1);
	e.pats_solo = 1;   // stale: nothing carries the flag
	// With nothing muted or soloed the action refuses with 1, yet clears the stale pats_solo and
	// records nothing.
	EXPECT_EQ(add(act(KALDER_ACTION_UNMUTE_PATTERNS)), 1);
	EXPECT_EQ(e.pats_solo, 0);
	EXPECT_EQ(e.undo.count, 0u);

	e.pats_info[0].flags |= MUTE;
	e.pats_info[1].flags |= SOLO;
	// Recomputes pats_solo from the slot flags, so the solo state is consistent before recording.
	kalder_update_solo_flag(&e);
	// A supertrack mute bit, which the action clears as well.
	e.supertrack_mute[1] = 4;
	roundtrip(act(KALDER_ACTION_UNMUTE_PATTERNS), [&] {
		EXPECT_EQ(e.pats_info[0].flags & (MUTE | SOLO), 0u);
		EXPECT_EQ(e.pats_info[1].flags & (MUTE | SOLO), 0u);
		EXPECT_EQ(e.supertrack_mute[1], 0u);
		EXPECT_EQ(e.pats_solo, 0);
	});
	undo();
	// Undo brings back the solo state along with the flags.
	EXPECT_EQ(e.pats_solo, 1);
}

TEST_F(ActionsTest, MuteAndSoloToggleTheListedSlotsOnly)
{
	make(4, 1);
	make(4, 1);
	int clone = kalder_clone_pattern(0, 8, 0, &e);
	// Only the two listed slots flip; they end up selected, and slot 0 is deselected.
	roundtrip(act(KALDER_ACTION_PATTERN_MUTE_SOLO, 2, SOLO, 0, 0, words({ 1, clone })), [&] {
		EXPECT_EQ(e.pats_info[1].flags & (SOLO | SELECTED), SOLO | SELECTED);
		EXPECT_EQ(e.pats_info[0].flags & (SOLO | SELECTED), 0u);
		EXPECT_EQ(e.pats_solo, 1);
	});
	// Bits other than mute and solo are not flipped: the clone stays a clone.
	undo();
	// A CLONE bit in the mask is ignored, so the clone keeps that flag while MUTE turns on.
	ASSERT_EQ(add(act(KALDER_ACTION_PATTERN_MUTE_SOLO, 1, MUTE | CLONE, 0, 0, words({ clone }))), 0);
	EXPECT_EQ(e.pats_info[clone].flags & (MUTE | CLONE), MUTE | CLONE);
}

TEST_F(ActionsTest, NewPatternTakesItsSlotAndOnlyAFreeOne)
{
	make(4, 1);
	// The selection moves from slot 0 to the new pattern.
	e.pats_info[0].flags |= SELECTED;
	int slot = kalder_get_free_pattern_num(&e);
	roundtrip(act(KALDER_ACTION_NEW_PATTERN, slot, 0, 16, 3, words({ 8, 32, 99 })), [&] {
		ASSERT_NE(pat(slot), nullptr);
		EXPECT_EQ(pat(slot)->lines, 16);
		EXPECT_EQ(pat(slot)->channels, 3);
		EXPECT_EQ(e.pats_info[slot].x, 8);
		EXPECT_EQ(e.pats_info[slot].flags, SELECTED);
		EXPECT_EQ(e.pats_info[0].flags & SELECTED, 0u);
	});
	std::string before = snap();
	// Slot 0 is taken, so the action refuses and nothing changes.
	EXPECT_EQ(add(act(KALDER_ACTION_NEW_PATTERN, 0, 0, 16, 3, words({ 0, 0, 0 }))), 1);
	EXPECT_TRUE(same_state(before, snap()));
}

TEST_F(ActionsTest, DeletedPatternsComeBackUnderTheirNumbers)
{
	for (int i = 0; i < 6; i++) {
		ASSERT_EQ(make(4 + i, 2, 16 * i), i);
		cell(i, 1, 0).note = (uint8_t)(i + 1);
	}
	kalder_set_pattern_name(3, "Three", &e);
	ASSERT_EQ(kalder_clone_pattern(3, 200, 0, &e), 6);
	ASSERT_EQ(kalder_clone_pattern(0, 300, 0, &e), 7);
	kalder_remove_pattern(1, &e);   // an older hole is compacted and restored too
	e.cur_pattern = 7;
	// The ids are not in the picture, so they are checked directly: undo must bring back the same
	// patterns, not copies.
	int32_t id3 = pat(3)->id, id5 = pat(5)->id;
	e.pats_info[3].flags |= KALDER_PATTERN_INFO_FLAG_MARK;   // the timeline's marks
	e.pats_info[5].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	e.pats_info[6].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	std::string before = snap();
	for (int s : { 3, 5, 6 }) e.pats_info[s].flags &= ~KALDER_PATTERN_INFO_FLAG_MARK;
	std::string unmarked = snap();
	e.pats_info[3].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	e.pats_info[5].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	e.pats_info[6].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	// The marks show in the picture, and undo gives the state without them.
	ASSERT_NE(before, unmarked);

	ASSERT_EQ(add(act(KALDER_ACTION_DELETE_PATTERNS, 3, 2, 0, 0, words({ 3, 5, 6 }))), 0);
	// Slots 0, 2, 4 and the clone of 0 move up to 0..3.
	EXPECT_EQ(cell(1, 1, 0).note, 3);
	EXPECT_EQ(cell(2, 1, 0).note, 5);
	EXPECT_TRUE(e.pats_info[3].flags & CLONE);
	EXPECT_EQ(e.pats_info[3].parent, 0);
	EXPECT_EQ(pat(4), nullptr);
	// The current pattern was the clone of 0 in slot 7, and it follows that clone to slot 3.
	EXPECT_EQ(e.cur_pattern, 3);
	std::string done = snap();
	undo();
	EXPECT_TRUE(same_state(unmarked, snap()));
	EXPECT_EQ(pat(3)->id, id3);
	EXPECT_EQ(pat(5)->id, id5);
	// Restored clones share their parent's pattern again.
	EXPECT_EQ(e.pats[6], e.pats[3]);
	EXPECT_EQ(e.pats[7], e.pats[0]);
	EXPECT_EQ(e.cur_pattern, 7);
	EXPECT_STREQ(pat(3)->name, "Three");
	redo();
	EXPECT_TRUE(same_state(done, snap()));
	undo();
	EXPECT_TRUE(same_state(unmarked, snap()));
}

TEST_F(ActionsTest, DeletingAParentTakesItsUnlistedClonesAlong)
{
	make(4, 1);
	make(4, 1, 4);
	int clone = kalder_clone_pattern(0, 8, 0, &e);
	e.cur_pattern = 1;
	roundtrip(act(KALDER_ACTION_DELETE_PATTERNS, 1, 1, 0, 0, words({ 0 })), [&] {
		// The action writes back the real count: the listed slot plus its clone.
		EXPECT_EQ(last.par0, 2);
		// After the two deletions the last remaining pattern moves into slot 0, and slot 1 is
		// empty.
		EXPECT_EQ(pat(1), nullptr);
	});
	undo();
	EXPECT_EQ(e.pats[clone], e.pats[0]);
}

TEST_F(ActionsTest, ClonesFollowTheWholeGroup)
{
	make(16, 1, 0);
	make(16, 1, 16, 32);
	// The clones keep the group's shape, shifted by its width: pattern 1 starts at 16 with 16
	// lines, so the group spans 0..32. Clones go to x 32 and 48 and keep y 32; the action writes
	// the new slots into the -1 words.
	roundtrip(act(KALDER_ACTION_CLONE_PATTERN, 2, 0, 0, 0, words({ 0, 1, -1, -1 })), [&] {
		EXPECT_EQ(e.pats_info[2].x, 32);
		EXPECT_EQ(e.pats_info[3].x, 48);
		EXPECT_EQ(e.pats_info[3].y, 32);
		EXPECT_EQ(e.pats[3], e.pats[1]);
		EXPECT_EQ(e.pats_info[2].flags & (CLONE | SELECTED), CLONE | SELECTED);
		EXPECT_EQ(e.pats_info[0].flags & SELECTED, 0u);
		EXPECT_EQ(payload_i32(newest()->data, 2), 2);
	});
}

TEST_F(ActionsTest, DetachMakesCopiesAndLeavesOwnPatternsAlone)
{
	make(4, 2);
	make(4, 2, 4);
	int clone = kalder_clone_pattern(0, 8, 0, &e);
	cell(0, 1, 2).note = 9;
	// The listed clone gets its own copy of the data. Slot 1 has its own pattern and is left as it
	// is.
	roundtrip(act(KALDER_ACTION_DETACH_PATTERN, 2, 0, 0, 0, words({ clone, 1, 0, 0 })), [&] {
		EXPECT_NE(e.pats[clone], e.pats[0]);
		EXPECT_FALSE(e.pats_info[clone].flags & CLONE);
		EXPECT_EQ(cell(clone, 1, 2).note, 9);
	});
	undo();
	// Undo makes the slot a clone of 0 again.
	EXPECT_EQ(e.pats[clone], e.pats[0]);
	EXPECT_FALSE(e.pats_info[1].flags & CLONE);
}

TEST_F(ActionsTest, InjectedPatternSetsAreWholeOrNothing)
{
	make(8, 2);
	std::string set = pattern_set({ { 0, 0, 64, 0, 3, 4, "Inj" }, { CLONE, 0, 96, 32, 0, 0, nullptr } });
	roundtrip(act(KALDER_ACTION_INJECT_PATTERNS, 2, 1, 0, 0, bytes(set)), [&] {
		// The action writes the slots it used into the payload's slot words.
		int s0 = payload_i32(newest()->data, 0), s1 = payload_i32(newest()->data, 1);
		EXPECT_EQ(s0, 1);
		EXPECT_EQ(s1, 2);
		ASSERT_NE(pat(s0), nullptr);
		EXPECT_EQ(pat(s0)->channels, 3);
		EXPECT_STREQ(pat(s0)->name, "Inj");
		EXPECT_EQ(cell(s0, 0, 0).note, 5);
		EXPECT_EQ(e.pats_info[s0].x, 64);
		EXPECT_EQ(e.pats[s1], e.pats[0]);
		EXPECT_EQ(e.pats_info[s1].y, 32);
	});

	// A record beyond the track limit, a wrong count or a missing parent: nothing.
	std::string before = snap();
	// 33 tracks, past the track limit.
	std::string wide = pattern_set({ { 0, 0, 0, 0, 33, 1, nullptr } });
	EXPECT_EQ(add(act(KALDER_ACTION_INJECT_PATTERNS, 1, 1, 0, 0, bytes(wide))), 1);
	std::string two = pattern_set({ { 0, 0, 0, 0, 2, 2, nullptr }, { 0, 0, 0, 0, 2, 2, nullptr } });
	EXPECT_EQ(add(act(KALDER_ACTION_INJECT_PATTERNS, 2, 1, 0, 0, bytes(two))), 1);
	// The clone names parent 9, and no such slot exists.
	std::string orphan = pattern_set({ { 0, 0, 0, 0, 2, 2, nullptr }, { CLONE, 9, 0, 0, 0, 0, nullptr } });
	EXPECT_EQ(add(act(KALDER_ACTION_INJECT_PATTERNS, 2, 1, 0, 0, bytes(orphan))), 1);
	std::string cut = pattern_set({ { 0, 0, 0, 0, 2, 2, "Name" } });
	// Cuts three bytes off the name at the end.
	cut.resize(cut.size() - 3);
	EXPECT_EQ(add(act(KALDER_ACTION_INJECT_PATTERNS, 1, 1, 0, 0, bytes(cut))), 1);
	EXPECT_TRUE(same_state(before, snap()));
}

// --- Modules ---

TEST_F(ActionsTest, ModulePositionsGoBackAndForth)
{
	int a = add_module(REVERB_SLOT, nullptr, 10, 20);
	std::string before = snap();
	mod(a)->x = 100;
	mod(a)->y = 200;
	// The caller moved the module already, so the first execution only records; the journal must
	// restore 10,20 and bring back 100,200.
	EXPECT_CALLER_ROUNDTRIP(before, act(KALDER_ACTION_MOVE_MODULE, a, 0, 0, 0, words({ a, 10, 20, 77, 1, 1 })));
	EXPECT_EQ(g_feedback, 2);   // the first execution only recorded
	EXPECT_TRUE(mod(a)->flags & TSYNTH_FLAG_SELECTED);
}

TEST_F(ActionsTest, ModuleFlagsKeepTheNetworksOwnBits)
{
	int a = add_module(REVERB_SLOT);
	// The action sets a bit outside the named ones along with USED and MUTE; the picture compares
	// every bit except the selection.
	roundtrip(act(KALDER_ACTION_MODULE_FLAGS, a, TSYNTH_FLAG_MUTE | 0x10000000, TSYNTH_FLAG_USED), [&] {
		EXPECT_TRUE(mod(a)->flags & TSYNTH_FLAG_MUTE);
		EXPECT_TRUE(mod(a)->flags & 0x10000000);
		EXPECT_TRUE(mod(a)->flags & TSYNTH_FLAG_USED);
	});
	// Module 40 is not in use, so the action refuses.
	EXPECT_EQ(add(act(KALDER_ACTION_MODULE_FLAGS, 40, TSYNTH_FLAG_MUTE)), 1);
}

TEST_F(ActionsTest, UnmuteAllModules)
{
	int a = add_module(REVERB_SLOT), b = add_module(AMP_SLOT);
	// Nothing is muted, bypassed or soloed yet, so the action refuses.
	EXPECT_EQ(add(act(KALDER_ACTION_UNMUTE_MODULES)), 1);
	kalder_set_module_flags(&e, mod(a), a, TSYNTH_FLAG_MUTE);
	kalder_set_module_flags(&e, mod(b), b, TSYNTH_FLAG_BYPASS | TSYNTH_FLAG_SOLO);
	ASSERT_TRUE(mod(b)->flags & TSYNTH_FLAG_BYPASS);
	roundtrip(act(KALDER_ACTION_UNMUTE_MODULES), [&] {
		EXPECT_FALSE(mod(a)->flags & TSYNTH_FLAG_MUTE);
		EXPECT_FALSE(mod(b)->flags & (TSYNTH_FLAG_BYPASS | TSYNTH_FLAG_SOLO));
	});
}

TEST_F(ActionsTest, ModuleFieldsExchangeWithTheAction)
{
	int a = add_module(AMP_SLOT, "Amp");
	struct field_case
	{
		int type;
		std::function<undo_action()> change;   // the property window's part
	};
	const field_case cases[] = {
		{ KALDER_ACTION_MODULE_TUNE, [&] {
			  int32_t f = mod(a)->finetune, r = mod(a)->relative_note;
			  mod(a)->finetune = 64;
			  mod(a)->relative_note = -12;
			  return act(KALDER_ACTION_MODULE_TUNE, a, f, r);
		  } },
		{ KALDER_ACTION_MODULE_NAME, [&] {
			  std::string old = mod(a)->name;
			  tsynth_rename(a, "Lead", e.net);
			  return act(KALDER_ACTION_MODULE_NAME, a, 0, 0, 0, bytes(old));
		  } },
		{ KALDER_ACTION_MODULE_COLOR, [&] {
			  int32_t old = mod(a)->color[0] | (mod(a)->color[1] << 8) | (mod(a)->color[2] << 16);
			  mod(a)->color[1] = 200;
			  return act(KALDER_ACTION_MODULE_COLOR, a, old);
		  } },
		{ KALDER_ACTION_MODULE_LAYER, [&] {
			  int32_t old = mod(a)->z;
			  mod(a)->z = 5;
			  return act(KALDER_ACTION_MODULE_LAYER, a, old);
		  } },
		{ KALDER_ACTION_MODULE_SCALE, [&] {
			  int32_t old = mod(a)->scale;
			  mod(a)->scale = 512;
			  return act(KALDER_ACTION_MODULE_SCALE, a, old);
		  } },
	};
	// Each case is recorded on top of the one before and stays applied.
	for (const field_case& fc : cases) {
		SCOPED_TRACE(fc.type);
		std::string before = snap();
		EXPECT_CALLER_ROUNDTRIP(before, fc.change());
	}
	EXPECT_STREQ(mod(a)->name, "Lead");
	// Four undos take back scale, layer, colour and name, in that order, so the name returns to
	// "Amp".
	undo();
	undo();
	undo();
	undo();
	EXPECT_STREQ(mod(a)->name, "Amp");
	// The visualizer parameters change on the first execution; a module number
	// out of range fails.
	roundtrip(act(KALDER_ACTION_MODULE_VISUALIZER, a, 0x1234), [&] { EXPECT_EQ(mod(a)->visualizer_pars, 0x1234); });
	// Module 99 is not in use, so the action refuses.
	EXPECT_EQ(add(act(KALDER_ACTION_MODULE_VISUALIZER, 99, 1)), 1);
	roundtrip(act(KALDER_ACTION_MODULE_MIDI_IN, a, TSYNTH_MIDI_IN_ALWAYS),
		[&] { EXPECT_EQ(mod(a)->midi_in_flags, (uint32_t)TSYNTH_MIDI_IN_ALWAYS); });
}

TEST_F(ActionsTest, ToggleLinkTwiceLeavesTheNetworkAsBefore)
{
	int a = add_module(REVERB_SLOT), b = add_module(REVERB_SLOT);
	// No link yet, so the toggle creates one.
	roundtrip(act(KALDER_ACTION_TOGGLE_LINK, a, b), [&] { EXPECT_TRUE(linked(a, b)); });
	undo();
	// b feeds a: the same call removes that link.
	tsynth_make_link(a, b, e.net);
	roundtrip(act(KALDER_ACTION_TOGGLE_LINK, a, b), [&] {
		EXPECT_FALSE(linked(b, a));
		EXPECT_FALSE(linked(a, b));
		// The record is rewritten so that par0 names the module the removed link came from.
		EXPECT_EQ(last.par0, b);
	});
	// Module 50 is not in use, so the action refuses.
	EXPECT_EQ(add(act(KALDER_ACTION_TOGGLE_LINK, 50, a)), 1);
}

TEST_F(ActionsTest, LinkListsAddAndRemove)
{
	int a = add_module(REVERB_SLOT), b = add_module(REVERB_SLOT), c = add_module(AMP_SLOT);
	// Three pairs. The third puts c's link to module 0 into c's output place 3, and -1 leaves the
	// place to the network.
	roundtrip(act(KALDER_ACTION_ADD_LINKS, 0, 0, 0, 0, words({ a, -1, b, -1, b, -1, 0, -1, c, 3, 0, -1 })), [&] {
		EXPECT_TRUE(linked(a, b));
		EXPECT_TRUE(linked(b, 0));
		EXPECT_TRUE(linked(c, 0));
		EXPECT_EQ(mod(c)->output_links[3], 0);
	});
	roundtrip(act(KALDER_ACTION_REMOVE_LINKS, 0, 0, 0, 0, words({ a, -1, b, -1 })), [&] { EXPECT_FALSE(linked(a, b)); });
	// Without a payload the whole history goes.
	EXPECT_EQ(add(act(KALDER_ACTION_ADD_LINKS)), UNDO_RESET_REQUEST);
	// The reset also empties the history already recorded.
	EXPECT_EQ(e.undo.count, 0u);
}

TEST_F(ActionsTest, ControllerMidiBindingsExchange)
{
	int a = add_module(AMP_SLOT);
	roundtrip(act(KALDER_ACTION_CTL_MIDI, a, 1, TSYNTH_MIDI_CTL | (2 << 8), 7), [&] {
		EXPECT_EQ(mod(a)->ctls[1].midi_pars1, (uint32_t)(TSYNTH_MIDI_CTL | (2 << 8)));
		EXPECT_EQ(mod(a)->ctls[1].midi_pars2, 7u);
	});
	// A negative module number is refused.
	EXPECT_EQ(add(act(KALDER_ACTION_CTL_MIDI, -1, 0, 1, 1)), 1);
}

TEST_F(ActionsTest, NewModuleUndoSelectsThePreviousOne)
{
	int prev = add_module(REVERB_SLOT);
	// par1 packs the amp type with the previously selected module in the high half; par4 gives the
	// layer.
	roundtrip(with_par4(act(KALDER_ACTION_NEW_MODULE, 0, AMP_SLOT | (prev << 16), 40, 50), 3), [&] {
		int m = last.par0;
		ASSERT_TRUE(tsynth_module_used(m, e.net));
		EXPECT_EQ(mod(m)->x, 40);
		EXPECT_EQ(mod(m)->z, 3);
		EXPECT_EQ(mod(m)->ctls_num, 3u);
		EXPECT_TRUE(mod(m)->flags & TSYNTH_FLAG_SELECTED);
	});
	undo();
	// After undo, the redo record names the module that was selected before.
	EXPECT_EQ(next_redo()->par0, prev);
	redo();
	ASSERT_EQ(add(act(KALDER_ACTION_NEW_MODULE, 0, SPECTRAVOICE, 0, 0, 0)), 0);
	// This type comes with relative note 4.
	EXPECT_EQ(mod(last.par0)->relative_note, 4);
	EXPECT_EQ(add(act(KALDER_ACTION_NEW_MODULE, 0, 11)), 1);   // a group separator
}

TEST_F(ActionsTest, DeletedModulesComeBackWithTheirLinksAndValues)
{
	int a = add_module(AMP_SLOT, "Bass"), b = add_module(REVERB_SLOT), c = add_module(REVERB_SLOT);
	*mod(a)->ctls[0].val = 700;
	tsynth_make_link(b, a, e.net);
	tsynth_make_link(0, b, e.net);
	tsynth_make_link(0, c, e.net);
	tsynth_make_link(b, c, e.net);
	int32_t place = -1;
	// Where b sits in module 0's inputs, so undo can be checked to put it back in the same place.
	for (int i = 0; i < mod(0)->input_links_num; i++)
		if (mod(0)->input_links[i] == b) place = i;
	roundtrip(act(KALDER_ACTION_DELETE_MODULES, 0, 4, 0, 0, words({ a, b, 0, a })), [&] {
		// Module 0 and the second entry for a are dropped, leaving two modules deleted.
		EXPECT_EQ(last.par1, 2);
		EXPECT_FALSE(tsynth_module_used(a, e.net));
		EXPECT_FALSE(tsynth_module_used(b, e.net));
		EXPECT_TRUE(tsynth_module_used(0, e.net));
		EXPECT_FALSE(linked(c, b));
	});
	undo();
	EXPECT_EQ(*mod(a)->ctls[0].val, 700);
	EXPECT_STREQ(mod(a)->name, "Bass");
	EXPECT_EQ(mod(0)->input_links[place], b);
	EXPECT_TRUE(mod(a)->flags & TSYNTH_FLAG_SELECTED);
	// No payload listing modules, so the action refuses.
	EXPECT_EQ(add(act(KALDER_ACTION_DELETE_MODULES, 0, 1)), 1);
}

TEST_F(ActionsTest, ChangedModuleSwapsWithItsSnapshot)
{
	int a = add_module(AMP_SLOT, "Pad");
	tsynth_make_link(0, a, e.net);
	std::string before = snap();
	// Recording only takes the snapshot and changes nothing.
	ASSERT_EQ(add(act(KALDER_ACTION_CHANGE_MODULE, a)), 0);
	EXPECT_TRUE(same_state(before, snap()));
	// The application changes the module after recording.
	*mod(a)->ctls[0].val = 1000;
	*mod(a)->ctls[2].val = -100;
	// The controller panel was scrolled to the changed controller.
	mod(a)->ctl_scroll = -120;
	std::string changed = snap();
	for (int i = 0; i < 2; i++) {
		undo();
		EXPECT_TRUE(same_state(before, snap()));
		// ctl_scroll is not in the picture; it is checked directly and must survive undo and redo.
		EXPECT_EQ(mod(a)->ctl_scroll, -120);
		redo();
		EXPECT_TRUE(same_state(changed, snap()));
		EXPECT_EQ(mod(a)->ctl_scroll, -120);
	}
	// Module 30 is not in use, so the action refuses.
	EXPECT_EQ(add(act(KALDER_ACTION_CHANGE_MODULE, 30)), 1);
}

TEST_F(ActionsTest, LoadedModuleGoesAndComesBack)
{
	int a = add_module(AMP_SLOT, "Src");
	*mod(a)->ctls[1].val = 2;
	std::string before = snap();
	// The application loads a module file as a new module.
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	ASSERT_EQ(kalder_save_module_to_fd(a, fd, 0, &e, nullptr), 0);
	ofs_seek(fd, 0, 0);
	int m = kalder_load_module_from_fd(-1, 70, 80, 1, fd, 0, &e);
	omem_free(ofs_get_data(fd));
	ofs_close(fd);
	// The loaded module gets a new number above the source module.
	ASSERT_GT(m, a);
	EXPECT_CALLER_ROUNDTRIP(before, act(KALDER_ACTION_LOAD_MODULE, m, a));
	EXPECT_EQ(*mod(m)->ctls[1].val, 2);
	EXPECT_EQ(mod(m)->x, 70);
	undo();
	// The redo record names the source module again.
	EXPECT_EQ(next_redo()->par0, a);
}

TEST_F(ActionsTest, ExchangedModulesKeepTheSlotsPlaces)
{
	int a = add_module(AMP_SLOT, "A", 10, 10), b = add_module(REVERB_SLOT, "B", 50, 60), c = add_module(REVERB_SLOT, "C");
	tsynth_make_link(a, c, e.net);
	tsynth_make_link(0, b, e.net);
	tsynth_make_link(b, a, e.net);
	// Names, contents and links swap, while each slot keeps its place: a still sits at x 10 and b
	// at y 60. b now has the amp's three controllers.
	roundtrip(act(KALDER_ACTION_EXCHANGE_MODULES, a, b), [&] {
		EXPECT_STREQ(mod(a)->name, "B");
		EXPECT_STREQ(mod(b)->name, "A");
		EXPECT_EQ(mod(a)->x, 10);
		EXPECT_EQ(mod(b)->y, 60);
		EXPECT_EQ(mod(b)->ctls_num, 3u);
		EXPECT_TRUE(linked(c, a));
		EXPECT_TRUE(linked(b, 0));
		EXPECT_TRUE(linked(a, b));
	});
	std::string before = snap();
	// Exchanging module 0, or a module with itself, is refused.
	EXPECT_EQ(add(act(KALDER_ACTION_EXCHANGE_MODULES, 0, a)), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_EXCHANGE_MODULES, a, a)), 1);
	EXPECT_TRUE(same_state(before, snap()));
}

TEST_F(ActionsTest, ModuleSnapshotsThatCannotBeWrittenChangeNothing)
{
	int a = add_module(AMP_SLOT);
	ASSERT_EQ(add(act(KALDER_ACTION_NEW_MODULE, 0, REVERB_SLOT, 5, 5, 0)), 0);
	std::string done = snap();
	// Every file handle taken: no memory file can hold the snapshots.
	std::vector<int> handles;
	// Opens memory files until ofs_open_in_memory returns 0, so no handle is left for the
	// snapshots.
	for (;;) {
		void* b = omem_new(4, "test");
		int fd = ofs_open_in_memory(b, 4);
		if (!fd) {
			omem_free(b);
			break;
		}
		handles.push_back(fd);
	}
	testing::internal::CaptureStdout();
	undo();
	// The exchange cannot take its snapshots and refuses. The delete asks for a reset, and the
	// history is cleared.
	EXPECT_EQ(add(act(KALDER_ACTION_EXCHANGE_MODULES, a, last.par0)), 1);
	EXPECT_EQ(add(act(KALDER_ACTION_DELETE_MODULES, 0, 1, 0, 0, words({ a }))), UNDO_RESET_REQUEST);
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("ofs_open_in_memory() error\n"), std::string::npos);
	EXPECT_TRUE(same_state(done, snap()));
	EXPECT_EQ(e.undo.count, 0u);
	// Releases every handle taken above, together with its data.
	for (int fd : handles) {
		omem_free(ofs_get_data(fd));
		ofs_close(fd);
	}
}

TEST_F(ActionsTest, PastedDataIsRemovedAndMergedAgain)
{
	make(8, 2);
	cell(0, 0, 3).note = 40;
	int a = add_module(AMP_SLOT, "Paste");
	*mod(a)->ctls[0].val = 300;
	tsynth_make_link(0, a, e.net);
	// The clipboard: pattern 0 and module a saved as a selection.
	e.pats_info[0].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
	mod(a)->flags2 |= TSYNTH_FLAG2_SAVE_MARK;
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	ASSERT_EQ(kalder_save_proj_to_fd(fd, KALDER_SAVE_SELECTION, &e), 0);
	// The tell position after the save is the clipboard's length.
	size_t len = (size_t)ofs_tell(fd);
	block = ofs_get_data(fd);
	ofs_close(fd);
	std::string clip((const char*)block, len);
	omem_free(block);

	std::string before = snap();
	void* data = bytes(clip);
	fd = ofs_open_in_memory(data, clip.size());
	// The merge happens first, as a paste does; the action is recorded after it.
	ASSERT_EQ(kalder_load_proj_from_fd(fd,
		KALDER_LOAD_MERGE_PATTERNS | KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_KEEP_MARKS, &e), 0);
	ofs_close(fd);
	omem_free(data);
	ASSERT_NE(pat(1), nullptr);
	EXPECT_CALLER_ROUNDTRIP(before, act(KALDER_ACTION_PASTE_DATA, -1, 0));
	EXPECT_EQ(cell(1, 0, 3).note, 40);
	// The action clears the load and mark flags the merge kept on the new slot.
	EXPECT_FALSE(e.pats_info[1].flags & (KALDER_PATTERN_INFO_FLAG_LOADED | KALDER_PATTERN_INFO_FLAG_MARK));
	undo();
	EXPECT_EQ(pat(1), nullptr);
	EXPECT_TRUE(same_state(before, snap()));
	// Nothing merged: nothing to record, nothing changes.
	EXPECT_EQ(add(act(KALDER_ACTION_PASTE_DATA, -1, 0)), 0);
	EXPECT_TRUE(same_state(before, snap()));
}

// --- Song options ---

TEST_F(ActionsTest, SongOptionsExchangeAndToggle)
{
	// Each song option is exchanged with the record and must survive two rounds of undo and redo.
	roundtrip(act(KALDER_ACTION_RESTART_POSITION, 64), [&] { EXPECT_EQ(e.restart_pos, 64); });
	roundtrip(act(KALDER_ACTION_SONG_FLAGS, KALDER_SONG_FLAG_MIDI_CLOCK),
		[&] { EXPECT_EQ(e.song_flags, (uint32_t)KALDER_SONG_FLAG_MIDI_CLOCK); });
	roundtrip(act(KALDER_ACTION_TOGGLE_SUPERTRACKS), [&] { EXPECT_TRUE(e.flags & KALDER_ENGINE_FLAG_SUPERTRACKS); });
	// Track 40 is supertrack word 1, bit 40 - 32 = 8.
	roundtrip(act(KALDER_ACTION_SUPERTRACK_MUTE, 40), [&] { EXPECT_EQ(e.supertrack_mute[1], 1u << 8); });
	std::string before = snap();
	// Tracks 70 and -1 lie outside 0..63; they return 0 and leave the project unchanged.
	EXPECT_EQ(add(act(KALDER_ACTION_SUPERTRACK_MUTE, 70)), 0);
	EXPECT_EQ(add(act(KALDER_ACTION_SUPERTRACK_MUTE, -1)), 0);
	EXPECT_TRUE(same_state(before, snap()));
}

TEST_F(ActionsTest, SupertracksMakeRoomForAllPlayStates)
{
	// This engine grows its play-state buffer on demand, so it starts with fewer than the maximum.
	kalder_engine_close(&e);
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_GROW_PLAY_STATES, 44100, nullptr, nullptr,
		host_callback, nullptr, &e);
	make(4, 1);
	ASSERT_LT(omem_get_size(e.pat_state) / sizeof(kalder_play_state), (uint64_t)KALDER_MAX_PLAY_STATES);
	ASSERT_EQ(add(act(KALDER_ACTION_TOGGLE_SUPERTRACKS)), 0);
	// Turning supertracks on enlarges the buffer to the maximum number of play states.
	EXPECT_EQ(omem_get_size(e.pat_state) / sizeof(kalder_play_state), (uint64_t)KALDER_MAX_PLAY_STATES);
}

namespace actions_fixture {

// Positions and tunings a journal carries are brought into the song's range
// and the tuning command's, whatever the record says.
TEST_F(ActionsTest, JournalValuesAreBounded)
{
	// INT32_MAX is cut down to the last song line.
	roundtrip(act(KALDER_ACTION_RESTART_POSITION, INT32_MAX), [&] { EXPECT_EQ(e.restart_pos, KALDER_SONG_LINE_MAX); });

	int slot = kalder_new_pattern(4, 1, 0, 0, 1, &e);
	ASSERT_GE(slot, 0);
	// The payload asks to restore the most extreme positions; undo applies them cut to plus or
	// minus the last song line.
	ASSERT_EQ(add(act(KALDER_ACTION_MOVE_PATTERNS, 0, 0, 1, 0, words({ slot, INT32_MAX, INT32_MIN }))), 0);
	undo();
	EXPECT_EQ(e.pats_info[slot].x, KALDER_SONG_LINE_MAX);
	EXPECT_EQ(e.pats_info[slot].y, -KALDER_SONG_LINE_MAX);

	int a = add_module(AMP_SLOT, "Amp");
	// The old tuning in the record is far past both limits; undo brings it back cut to the
	// command's range.
	ASSERT_EQ(add(act(KALDER_ACTION_MODULE_TUNE, a, INT32_MIN, INT32_MAX)), 0);
	undo();
	EXPECT_EQ(mod(a)->finetune, -KALDER_FINETUNE_MAX);
	EXPECT_EQ(mod(a)->relative_note, KALDER_RELATIVE_NOTE_MAX);
}

}

// The shortcut map: ownership of bindings as they move between actions, the
// MIDI-note map, profile loading (also of hostile values) and saving, and key
// names.
#include "wm/keymap.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include "wm/wm.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {
// Saved profile values and the hand-over log write this modifier as flags 2. For example, Ctrl+Y
// saves as "0 79 2 " and Ctrl+A logs as "Key 61;2".
const int CTRL = EVT_FLAG_CTRL;
// A MIDI note's par1 packs the channel from bit 16 up and the note number in the low bits, the
// same packing as 9 << 16 | 36 (note 36, channel 9) further down.
const int NOTE_60_CH1 = 1 << 16 | 60;

// Titles and names run parallel to action indices 0..7. The name becomes the profile key "main_" +
// name, so action 2 is stored under "main_n2".
const char* const k_titles[] = { "Undo", "One", "Two", "Three", "Four", "Five", "Six", "Seven" };
const char* const k_names[] = { "undo", "n1", "n2", "n3", "n4", "n5", "n6", "n7" };
const int ACTIONS = 8;

// Section 0 "main" with eight actions; undo's slot 0 defaults to Ctrl+Z (letters
// arrive lower case).
keymap* make_keymap()
{
	keymap* km = keymap_new(nullptr);
	if (!km) return nullptr;
	keymap_add_section(km, "Main", "main", 0, ACTIONS - 1, nullptr);
	keymap_set_group(km, 0, "General", nullptr);
	for (int a = 0; a < ACTIONS; a++) keymap_add_action(km, 0, k_titles[a], k_names[a], a, nullptr);
	// KEYMAP_BIND_DEFAULT records Ctrl+Z as undo's default. Saving compares against it, and a
	// reset brings it back.
	keymap_bind(km, 0, 'z', CTRL, 0, 0, KEYMAP_BIND_DEFAULT, nullptr);
	return km;
}

struct KeymapTest : testing::Test
{
	framework_scope fw;
	keymap* km = nullptr;

	void SetUp() override
	{
		km = make_keymap();
		ASSERT_NE(km, nullptr);
	}
	void TearDown() override
	{
		keymap_remove(km, nullptr);
		// Every "main_" key is removed, so the next test's keymap_load finds no value saved here.
		for (const char* name : k_names) oprofile_remove_key((std::string("main_") + name).c_str(), nullptr);
	}
	void load(int action, const char* value)
	{
		// Only one profile value is written, but keymap_load applies every main_ key still in the
		// profile, not just this one.
		oprofile_set_str_value((std::string("main_") + k_names[action]).c_str(), value, nullptr);
		keymap_load(km, nullptr, nullptr);
	}
	bool note_map_empty() const
	{
		// The map counts as empty only when every atomic word reads zero, so a bit left set for
		// any note or channel fails the check.
		for (const auto& w : km->midi_notes)
			if (w.load()) return false;
		return true;
	}
};

// One step of a case: B binds, L loads a profile value into an action, A looks a
// binding up, S reads a slot, N asks the MIDI-note map, K names a key.
enum op { B, L, A, S, N, K };
// Each step fills only the fields its op reads; the helpers below zero the rest.
struct step
{
	op what;
	// For N steps, key carries the note number and flags carries the channel.
	int key, flags, par1, par2;
	int action, slot, bind_flags;
	int expect;                // A: action; S: key, -1 = empty slot; N: 0 or 1
	int expect_flags;          // S
	const char* text;          // L: profile value; K: expected name (null = none)
	const char* log;           // expected in what the step logs, or null
};
struct edge_case
{
	const char* what;
	std::vector<step> steps;
};
step bind(int key, int flags, int par1, int action, int slot, int bind_flags, const char* log = nullptr)
{
	// B steps always pass par2 as 0.
	return { B, key, flags, par1, 0, action, slot, bind_flags, 0, 0, nullptr, log };
}
step lookup(int key, int flags, int par1, int expect)
{
	return { A, key, flags, par1, 0, 0, 0, 0, expect, 0, nullptr, nullptr };
}
step slot_is(int action, int slot, int key, int flags)
{
	return { S, 0, 0, 0, 0, action, slot, 0, key, flags, nullptr, nullptr };
}
step profile(int action, const char* value)
{
	return { L, 0, 0, 0, 0, action, 0, 0, 0, 0, value, nullptr };
}
step note(int note, int channel, int expect)
{
	return { N, note, channel, 0, 0, 0, 0, 0, expect, 0, nullptr, nullptr };
}
step name(int key, const char* expect)
{
	return { K, key, 0, 0, 0, 0, 0, 0, 0, 0, expect, nullptr };
}
}

TEST_F(KeymapTest, EdgeCases)
{
	// R lets a bind take a key from whichever action holds it. With HANDOVER added, releasing the
	// key returns it to the action it was taken from.
	const int R = KEYMAP_BIND_RELEASE, RH = KEYMAP_BIND_RELEASE | KEYMAP_BIND_HANDOVER;
	// Profile values are hex numbers, each ending in a space, read in groups of slot, key and
	// flags. A first number of 64 or more means slot + 64 and adds par1 and par2. So "0 70 2 64 98
	// 0 7 0 " first binds slot 0 to 0x70 with flags 2, then rebinds it to 0x98 with par1 7. In "1
	// 70 2" the last "2" has no space after it, so slot 1 gets 0x70 with flags 0. In the first
	// case, slot 3/0 still records Ctrl+A even while action 5 owns it; that is why the hand-over
	// can return it.
	const edge_case cases[] = {
		{ "Ctrl+A taken by action 5 and handed back to action 3",
			{ bind('a', CTRL, 0, 3, 0, R), bind('a', CTRL, 0, 5, 0, R,
				"Key 61;2 is now attached to action \"Five\" and detached from action \"Three\"\n"),
				lookup('a', CTRL, 0, 5), slot_is(3, 0, 'a', CTRL),
				bind('b', CTRL, 0, 5, 0, RH, "Key 61;2 is now attached to action \"Three\"\n"),
				lookup('a', CTRL, 0, 3), lookup('b', CTRL, 0, 5) } },
		{ "a slot cleared with an empty binding releases its key",
			{ bind('a', CTRL, 0, 3, 0, R), bind(0, 0, 0, 3, 0, R), lookup('a', CTRL, 0, -1), slot_is(3, 0, -1, 0) } },
		{ "of two groups for slot 0 the second wins",
			{ profile(3, "0 70 2 64 98 0 7 0 "), lookup(0x98, 0, 7, 3), lookup(0x70, CTRL, 0, -1),
				slot_is(3, 0, 0x98, 0) } },
		{ "a last number without a space is no token",
			{ profile(3, "1 70 2"), slot_is(3, 1, 0x70, 0), lookup(0x70, 0, 0, 3), lookup(0x70, CTRL, 0, -1) } },
		{ "a note binding marks the note until released",
			{ bind(KEY_MIDI_NOTE, 0, NOTE_60_CH1, 3, 0, R), note(60, 1, 1), note(60, 0, 0), note(61, 1, 0),
				lookup(KEY_MIDI_NOTE, 0, NOTE_60_CH1, 3), bind(0, 0, 0, 3, 0, R), note(60, 1, 0) } },
		{ "key names",
			{ name(97, "A"), name(91, "["), name(162, nullptr), name(32, "Space"), name(151, "MIDI: ") } },
	};
	for (const edge_case& c : cases) {
		SCOPED_TRACE(c.what);
		// Each case starts from a fresh map, so one case's bindings cannot answer another case's
		// lookups.
		keymap_remove(km, nullptr);
		km = make_keymap();
		ASSERT_NE(km, nullptr);
		for (size_t i = 0; i < c.steps.size(); i++) {
			const step& s = c.steps[i];
			SCOPED_TRACE(i);
			// Stdout is captured around every step, so an expected log is matched only against
			// what that step printed.
			testing::internal::CaptureStdout();
			switch (s.what) {
			case B:
				EXPECT_EQ(keymap_bind_key(km, 0, s.key, s.flags, s.par1, s.par2, s.action, s.slot, s.bind_flags, nullptr), 0);
				break;
			case L: load(s.action, s.text); break;
			case A: EXPECT_EQ(keymap_get_action(km, 0, s.key, s.flags, s.par1, s.par2, nullptr), s.expect); break;
			case S: {
				const keymap_binding* b = keymap_get_binding(km, 0, s.action, s.slot, nullptr);
				// An expect of -1 means the slot must be empty, so no binding is returned.
				if (s.expect < 0) {
					EXPECT_EQ(b, nullptr);
				} else {
					ASSERT_NE(b, nullptr);
					EXPECT_EQ(b->key, s.expect);
					EXPECT_EQ(b->flags, s.expect_flags);
				}
				break;
			}
			case N: EXPECT_EQ(keymap_midi_note_bound(km, s.key, s.flags, nullptr), s.expect); break;
			case K:
				if (!s.text) {
					EXPECT_EQ(get_key_name(s.key), nullptr);
				} else {
					EXPECT_STREQ(get_key_name(s.key), s.text);
				}
				break;
			}
			std::string out = testing::internal::GetCapturedStdout();
			if (s.log) {
				EXPECT_NE(out.find(s.log), std::string::npos) << out;
			}
		}
		// A case's loaded values must go before the next case loads, since a load applies every
		// main_ key still present.
		for (const char* n : k_names) oprofile_remove_key((std::string("main_") + n).c_str(), nullptr);
	}
}

TEST_F(KeymapTest, OtherKeyNames)
{
	const struct
	{
		int key;
		const char* name;
	} cases[] = { { 8, "Backspace" }, { 9, "Tab" }, { 13, "Enter" }, { 27, "Escape" }, { 33, "!" }, { 122, "Z" },
		{ 126, "~" }, { 128, "F1" }, { 139, "F12" }, { 140, "Up" }, { 149, "PageDown" }, { 150, "CapsLock" },
		{ 155, "MIDI: " }, { 156, "Shift" }, { 157, "Ctrl" }, { 161, "Fn" }, { 0, nullptr }, { 127, nullptr },
		{ -1, nullptr }, { 65535, nullptr } };
	// Letters are named in upper case ('z' gives "Z"). Codes 0, 127, -1 and 65535 return null, not
	// an empty name.
	for (const auto& c : cases) {
		if (c.name) {
			EXPECT_STREQ(get_key_name(c.key), c.name) << c.key;
		} else {
			EXPECT_EQ(get_key_name(c.key), nullptr) << c.key;
		}
	}
}

// Every value below once reached memory outside the map or the slot array, or
// read past its tokens.
TEST_F(KeymapTest, HostileProfileValuesStayInBounds)
{
	// Note 255 on channel 15 would be word 67 of the 64.
	load(1, "64 97 0 f00ff 0 ");
	// The out-of-range binding is still stored in slot 0 of action 1; only the note mark is
	// skipped.
	const keymap_binding* b = keymap_get_binding(km, 0, 1, 0, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->key, KEY_MIDI_NOTE);
	EXPECT_EQ(b->par1, 0xf00ff);
	EXPECT_TRUE(note_map_empty());
	EXPECT_EQ(keymap_midi_note_bound(km, 255, 15, nullptr), 0);

	// "-" reads as negative: slot -1; ffffffff is -1 too.
	for (const char* v : { "-1 41 0 ", "ffffffff 41 0 ", "7fffffff 41 0 1 2 ", "4 41 0 ",
			 "68 41 0 1 2 " }) {
		SCOPED_TRACE(v);
		// The map is rebuilt for each value, so a binding left by an earlier value cannot satisfy
		// the lookup.
		keymap_remove(km, nullptr);
		km = make_keymap();
		load(2, v);
		for (int slot = 0; slot < KEYMAP_SLOTS; slot++) EXPECT_EQ(keymap_get_binding(km, 0, 2, slot, nullptr), nullptr);
		EXPECT_EQ(keymap_get_action(km, 0, 0x41, 0, 0, 0, nullptr), -1);
	}

	// 25 tokens: only the first 20 count, the group cut at token 20 reads 0 flags.
	load(3, "0 61 0 0 61 0 0 61 0 0 61 0 0 61 0 0 61 0 2 62 0 63 0 3 64 ");
	// Trace: the six "0 61 0" groups fill tokens 1-18, and "2 62" are tokens 19 and 20. So slot 2
	// gets key 0x62 with flags 0, and "0 63 0 3 64" is dropped, leaving slot 3 empty and 0x63
	// unbound.
	b = keymap_get_binding(km, 0, 3, 0, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->key, 0x61);
	b = keymap_get_binding(km, 0, 3, 2, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->key, 0x62);
	EXPECT_EQ(b->flags, 0);
	EXPECT_EQ(keymap_get_binding(km, 0, 3, 3, nullptr), nullptr);
	EXPECT_EQ(keymap_get_action(km, 0, 0x63, 0, 0, 0, nullptr), -1);

	// A key code has 16 bits; empty and space-only values bind nothing.
	for (const char* v : { "1 10061 0 ", "1 -61 0 ", "", "   ", "0" }) {
		SCOPED_TRACE(v);
		load(4, v);
		EXPECT_EQ(keymap_get_binding(km, 0, 4, 1, nullptr), nullptr);
		EXPECT_EQ(keymap_get_binding(km, 0, 4, 0, nullptr), nullptr);
	}
}

TEST_F(KeymapTest, BadSectionActionOrSlotIsRefused)
{
	const struct
	{
		int section, action, slot;
	} bad[] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, ACTIONS + 1, 0 }, { 0, 0, -1 }, { 0, 0, 4 } };
	for (const auto& c : bad) {
		SCOPED_TRACE(testing::Message() << c.section << " " << c.action << " " << c.slot);
		EXPECT_EQ(keymap_bind_key(km, c.section, 'q', 0, 0, 0, c.action, c.slot, KEYMAP_BIND_RELEASE, nullptr), -1);
		EXPECT_EQ(keymap_get_binding(km, c.section, c.action, c.slot, nullptr), nullptr);
		// Title and group take no slot, so they are checked only on the rows whose bad value is
		// the section or action.
		if (c.slot == 0) {
			EXPECT_EQ(keymap_get_action_title(km, c.section, c.action, nullptr), nullptr);
			EXPECT_EQ(keymap_get_action_group(km, c.section, c.action, nullptr), nullptr);
		}
	}
	// None of the refused binds left 'q' bound in section 0.
	EXPECT_EQ(keymap_get_action(km, 0, 'q', 0, 0, 0, nullptr), -1);
	EXPECT_EQ(keymap_get_action(km, 5, 'z', CTRL, 0, 0, nullptr), -1);
	EXPECT_EQ(keymap_set_group(km, 1, "x", nullptr), -1);
	EXPECT_EQ(keymap_add_action(km, 1, "x", "x", 0, nullptr), -1);
	EXPECT_EQ(keymap_add_action(km, 0, "x", "x", -1, nullptr), -1);
	// The fourth argument is the section index (section 3 is added below), and index 0 is already
	// taken.
	EXPECT_EQ(keymap_add_section(km, "Again", "again", 0, 3, nullptr), -1);
	EXPECT_EQ(keymap_add_section(km, "Neg", "neg", -1, 3, nullptr), -1);
	// Notes outside 0..127 and channels outside 0..15 report 0, the same as an unmarked note.
	for (int n : { -1, 128, 16 * 128, 1 << 30 }) EXPECT_EQ(keymap_midi_note_bound(km, n, 0, nullptr), 0);
	for (int c : { -1, 16, 1 << 30 }) EXPECT_EQ(keymap_midi_note_bound(km, 0, c, nullptr), 0);

	EXPECT_STREQ(keymap_get_action_title(km, 0, 5, nullptr), "Five");
	EXPECT_STREQ(keymap_get_action_group(km, 0, 5, nullptr), "General");
	// An action past the first array is added by growing it.
	testing::internal::CaptureStdout();
	// Action 20 lies past the array the section started with. It is accepted by growing that
	// array, after the order warning is logged.
	EXPECT_EQ(keymap_add_action(km, 0, "Far", "far", 20, nullptr), 0);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Wrong order for action Far\n"), std::string::npos) << out;
	// Here keymap_bind binds key 'f' to action 20, slot 3.
	EXPECT_EQ(keymap_bind(km, 0, 'f', 0, 20, 3, 0, nullptr), 0);
	EXPECT_EQ(keymap_get_action(km, 0, 'f', 0, 0, 0, nullptr), 20);
	// Growing the array keeps the entries already added.
	EXPECT_STREQ(keymap_get_action_title(km, 0, 5, nullptr), "Five");
	// A section after a gap; the gap's sections refuse everything.
	EXPECT_EQ(keymap_add_section(km, "Far", "far", 3, 1, nullptr), 0);
	EXPECT_EQ(keymap_bind(km, 2, 'f', 0, 0, 0, 0, nullptr), -1);
	EXPECT_EQ(keymap_add_action(km, 2, "x", "x", 0, nullptr), -1);
	EXPECT_EQ(keymap_get_action(km, 2, 'f', 0, 0, 0, nullptr), -1);
	EXPECT_EQ(keymap_save(km, nullptr, nullptr), 0);
	EXPECT_EQ(keymap_load(km, nullptr, nullptr), 0);
}

TEST_F(KeymapTest, SavingWritesTheDifferencesFromTheDefaults)
{
	const int EDIT = KEYMAP_BIND_RELEASE | KEYMAP_BIND_HANDOVER;
	const int RESET = KEYMAP_BIND_RESET | KEYMAP_BIND_HANDOVER;
	auto saved = [](const char* key) {
		const char* v = oprofile_get_str_value(key, nullptr, nullptr);
		// An absent key reads as "(absent)", so it is not confused with an empty saved value.
		return v ? std::string(v) : std::string("(absent)");
	};

	// The shortcut editor's rebinding of slot 0 of undo from Ctrl+Z to Ctrl+Y.
	ASSERT_EQ(keymap_bind(km, 0, 'y', CTRL, 0, 0, EDIT, nullptr), 0);
	// Action 2, slot 1 saves as "65 98 0 30007 0 ": 64 + slot 1 gives 65, par1 3 << 16 | 7 is
	// written in hex as 30007, and par2 is 0.
	keymap_bind_key(km, 0, KEY_MIDI_CC, 0, 3 << 16 | 7, 0, 2, 1, EDIT, nullptr);
	ASSERT_EQ(keymap_save(km, nullptr, nullptr), 0);
	EXPECT_EQ(saved("main_undo"), "0 79 2 ");
	EXPECT_EQ(saved("main_n2"), "65 98 0 30007 0 ");
	// Only actions whose bindings differ from their defaults get a profile key; action 1 was never
	// touched.
	EXPECT_EQ(saved("main_n1"), "(absent)");

	// Loading what was saved into a fresh map gives the same bindings.
	keymap* again = make_keymap();
	ASSERT_NE(again, nullptr);
	keymap_load(again, nullptr, nullptr);
	EXPECT_EQ(keymap_get_action(again, 0, 'y', CTRL, 0, 0, nullptr), 0);
	EXPECT_EQ(keymap_get_action(again, 0, 'z', CTRL, 0, 0, nullptr), -1);
	EXPECT_EQ(keymap_get_action(again, 0, KEY_MIDI_CC, 0, 3 << 16 | 7, 0, nullptr), 2);
	keymap_remove(again, nullptr);

	// A cleared slot whose default is not empty.
	keymap_bind(km, 0, 0, 0, 0, 0, EDIT, nullptr);
	keymap_save(km, nullptr, nullptr);
	EXPECT_EQ(saved("main_undo"), "0 0 0 ");
	again = make_keymap();
	keymap_load(again, nullptr, nullptr);
	EXPECT_EQ(keymap_get_binding(again, 0, 0, 0, nullptr), nullptr);
	EXPECT_EQ(keymap_get_action(again, 0, 'z', CTRL, 0, 0, nullptr), -1);
	keymap_remove(again, nullptr);

	// The default again: nothing differs, the key goes.
	keymap_bind(km, 0, 0, 0, 0, 0, RESET, nullptr);
	keymap_save(km, nullptr, nullptr);
	EXPECT_EQ(saved("main_undo"), "(absent)");
	EXPECT_EQ(keymap_get_action(km, 0, 'z', CTRL, 0, 0, nullptr), 0);
	EXPECT_EQ(keymap_get_action(km, 0, 'y', CTRL, 0, 0, nullptr), -1);
}

// Two bindings may share a note (other modifiers): releasing one keeps the
// note marked while the other is owned.
TEST_F(KeymapTest, SharedNoteStaysMarkedUntilBothAreReleased)
{
	const int R = KEYMAP_BIND_RELEASE;
	keymap_bind_key(km, 0, KEY_MIDI_NOTE, 0, NOTE_60_CH1, 0, 1, 0, R, nullptr);
	// Same note and channel as action 1's binding, told apart only by the Shift flag.
	keymap_bind_key(km, 0, KEY_MIDI_NOTE, EVT_FLAG_SHIFT, NOTE_60_CH1, 0, 2, 0, R, nullptr);
	// Action 1's binding is released, but action 2 still holds the note, so it stays marked.
	keymap_bind(km, 0, 0, 0, 1, 0, R, nullptr);
	EXPECT_EQ(keymap_midi_note_bound(km, 60, 1, nullptr), 1);
	keymap_bind(km, 0, 0, 0, 2, 0, R, nullptr);
	EXPECT_EQ(keymap_midi_note_bound(km, 60, 1, nullptr), 0);

	// Taken over by action 2 and handed back to action 1 on release.
	keymap_bind_key(km, 0, KEY_MIDI_NOTE, 0, NOTE_60_CH1, 0, 1, 0, R, nullptr);
	keymap_bind_key(km, 0, KEY_MIDI_NOTE, 0, NOTE_60_CH1, 0, 2, 0, R, nullptr);
	// Releasing with hand-over returns the note to action 1, which it was taken from, so the mark
	// stays.
	keymap_bind(km, 0, 0, 0, 2, 0, R | KEYMAP_BIND_HANDOVER, nullptr);
	EXPECT_EQ(keymap_get_action(km, 0, KEY_MIDI_NOTE, 0, NOTE_60_CH1, 0, nullptr), 1);
	EXPECT_EQ(keymap_midi_note_bound(km, 60, 1, nullptr), 1);
	// Without hand-over nobody owns it.
	keymap_bind_key(km, 0, KEY_MIDI_NOTE, 0, NOTE_60_CH1, 0, 2, 0, R, nullptr);
	// Action 2 took the note from action 1 again. Released without hand-over, it returns to
	// nobody, and the mark is cleared.
	keymap_bind(km, 0, 0, 0, 2, 0, R, nullptr);
	EXPECT_EQ(keymap_get_action(km, 0, KEY_MIDI_NOTE, 0, NOTE_60_CH1, 0, nullptr), -1);
	EXPECT_EQ(keymap_midi_note_bound(km, 60, 1, nullptr), 0);
	EXPECT_TRUE(note_map_empty());
}

// A null keymap means the window manager's; with neither, every function fails.
TEST(KeymapOwner, NullKeymapUsesTheWindowManagers)
{
	framework_scope fw;
	std::unique_ptr<window_manager> wm(new window_manager());
	wm->keymap = make_keymap();
	ASSERT_NE(wm->keymap, nullptr);
	// A null keymap with a window manager resolves to wm->keymap, so the note binding lands in the
	// map made above.
	EXPECT_EQ(keymap_bind_key(nullptr, 0, KEY_MIDI_NOTE, 0, 9 << 16 | 36, 0, 4, 0, KEYMAP_BIND_RELEASE, wm.get()), 0);
	EXPECT_EQ(keymap_midi_note_bound(nullptr, 36, 9, wm.get()), 1);
	EXPECT_EQ(keymap_get_action(nullptr, 0, 'z', CTRL, 0, 0, wm.get()), 0);
	EXPECT_STREQ(keymap_get_action_title(nullptr, 0, 4, wm.get()), "Four");
	// This frees the manager's map and nulls its pointer. The calls after it therefore find no
	// map, even with the manager passed.
	keymap_remove(nullptr, wm.get());
	EXPECT_EQ(wm->keymap, nullptr);

	EXPECT_EQ(keymap_midi_note_bound(nullptr, 36, 9, wm.get()), 0);
	// With neither a keymap nor a manager there is no map at all; queries return 0, and the other
	// calls below return -1.
	EXPECT_EQ(keymap_midi_note_bound(nullptr, 36, 9, nullptr), 0);
	EXPECT_EQ(keymap_add_section(nullptr, "M", "m", 0, 1, nullptr), -1);
	EXPECT_EQ(keymap_bind(nullptr, 0, 'a', 0, 0, 0, 0, wm.get()), -1);
	EXPECT_EQ(keymap_get_action(nullptr, 0, 'a', 0, 0, 0, nullptr), -1);
	EXPECT_EQ(keymap_save(nullptr, nullptr, wm.get()), -1);
	EXPECT_EQ(keymap_load(nullptr, nullptr, nullptr), -1);
	keymap_remove(nullptr, nullptr);
}

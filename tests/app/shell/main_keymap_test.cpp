// The "main" shortcut section: its actions, the keys a fresh installation gets,
// and the user's profile bindings applied over them.
#include "app/shell/main_keymap.h"
#include "app/strings.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include "wm/keymap.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// Short names for the event flags used in the key tables.
const int SHIFT = EVT_FLAG_SHIFT;
const int CTRL = EVT_FLAG_CTRL;

// Each test gets a fresh keymap in SetUp. TearDown frees it and removes the two profile keys the
// profile test writes, so they cannot leak into later tests.
struct MainKeymapTest : testing::Test
{
	framework_scope fw;
	window_manager wm = {};

	void SetUp() override
	{
		wm.keymap = keymap_new(&wm);
		ASSERT_NE(wm.keymap, nullptr);
	}
	void TearDown() override
	{
		keymap_remove(nullptr, &wm);
		oprofile_remove_key("main_exit", nullptr);
		oprofile_remove_key("main_C1", nullptr);
	}
	// Returns the action the main section gives for the key and flags, or -1 when none is bound.
	int action(int key, int flags) { return keymap_get_action(nullptr, 0, key, flags, 0, 0, &wm); }
	// The main section is the only one registered: see the count check below.
	keymap_section& section() { return wm.keymap->sections[0]; }
};

// One key reaches different actions by its flags. '0' gives 55, with Ctrl 13 and with Shift 85.
// Flags must match exactly, so F9 with an extra Ctrl reaches nothing. Some actions have a second
// default in slot 1, such as Ctrl+y and Ctrl+Shift+z for action 1.
TEST_F(MainKeymapTest, DefaultKeysReachTheirActions)
{
	ASSERT_EQ(app_keymap_init(&wm), 0);
	struct
	{
		const char* what;
		int key, flags, expect;
	} cases[] = {
		{ "Ctrl+y redo, slot 1", 'y', CTRL, 1 },
		{ "Ctrl+Shift+z redo", 'z', CTRL | SHIFT, 1 },
		{ "Ctrl+z undo", 'z', CTRL, 0 },
		{ "Shift+Delete cut, slot 1", KEY_DELETE, SHIFT, 15 },
		{ "Delete del", KEY_DELETE, 0, 22 },
		{ "Escape exit", KEY_ESCAPE, 0, 23 },
		{ "q note C1, slot 1", 'q', 0, 40 },
		{ "comma note C1", ',', 0, 40 },
		{ "0 note d2", '0', 0, 55 },
		{ "Ctrl+0 select_end", '0', CTRL, 13 },
		{ "Shift+0 oct_inc", '0', SHIFT, 85 },
		{ "Enter note A2", KEY_ENTER, 0, 61 },
		{ "F8 oct7", KEY_F1 + 7, 0, 83 },
		{ "F9 play", KEY_F1 + 8, 0, 139 },
		{ "Shift+F12 gostart", KEY_F12, SHIFT, 145 },
		{ "grave note_off", 96, 0, 95 },
		{ "CapsLock note_off, slot 1", KEY_CAPS, 0, 95 },
		{ "Ctrl+Right next_modx", KEY_RIGHT, CTRL, 129 },
		{ "Shift+= transp_up", '=', SHIFT, 105 },
		{ "= note G2", '=', 0, 58 },
		{ "Ctrl+= edit_step_inc", '=', CTRL, 93 },
		{ "Shift+k prev_track", 'k', SHIFT, 97 },
		{ "Ctrl+4 unmute_mods", '4', CTRL, 136 },
		{ "unbound Ctrl+q", 'q', CTRL, -1 },
		{ "unbound F9 with Ctrl", KEY_F1 + 8, CTRL, -1 },
	};
	for (const auto& c : cases) EXPECT_EQ(action(c.key, c.flags), c.expect) << c.what;
}

// Two defaults on one key would leave the first action unreachable: every
// default must still belong to its action, and there are exactly 122.
TEST_F(MainKeymapTest, DefaultsAreDistinctAndCounted)
{
	ASSERT_EQ(app_keymap_init(&wm), 0);
	int defaults = 0;
	std::set<std::pair<int, int>> keys;
	for (int a = 0; a < MAIN_KEYMAP_ACTIONS; a++)
		for (int s = 0; s < KEYMAP_SLOTS; s++) {
			const keymap_binding& d = section().actions[a].defaults[s];
			const keymap_binding& b = section().actions[a].bindings[s];
			// An empty default has key and flags both 0, and its binding must be empty too.
			if (!d.key && !d.flags) {
				EXPECT_EQ(b.key, 0) << a << " slot " << s;
				continue;
			}
			defaults++;
			EXPECT_EQ(b.key, d.key) << a;
			EXPECT_EQ(b.flags, d.flags) << a;
			EXPECT_EQ(d.par1 | d.par2, 0) << a;
			// Defaults only ever use slots 0 and 1.
			EXPECT_LE(s, 1) << a;
			// The set of key and flag pairs catches a default used twice.
			EXPECT_TRUE(keys.insert({ d.key, d.flags }).second) << "key " << d.key << " used twice, action " << a;
			EXPECT_EQ(action(d.key, d.flags), a) << "key " << d.key << ";" << d.flags;
		}
	EXPECT_EQ(defaults, 122);
	// The actions the table leaves without keys.
	for (int a : { 62, 75, 84, 89, 90, 98, 101, 104, 110, 113, 123, 138, 146, 153 })
		EXPECT_EQ(keymap_get_binding(nullptr, 0, a, 0, &wm), nullptr) << a;
}

// Each row's group_text is an app string index, and the action's group must be that string.
TEST_F(MainKeymapTest, ActionsHaveNamesTitlesAndGroups)
{
	ASSERT_EQ(app_keymap_init(&wm), 0);
	ASSERT_EQ(wm.keymap->sections_count, 1);
	EXPECT_STREQ(section().name, "main");
	EXPECT_STREQ(section().title, "Main");
	EXPECT_EQ(section().last_action, MAIN_KEYMAP_ACTIONS - 1);
	std::set<std::string> names;
	for (int a = 0; a < MAIN_KEYMAP_ACTIONS; a++) {
		const keymap_action& act = section().actions[a];
		ASSERT_NE(act.name, nullptr) << a;
		ASSERT_NE(act.title, nullptr) << a;
		ASSERT_NE(act.group, nullptr) << a;
		EXPECT_NE(act.name[0], 0) << a;
		EXPECT_NE(act.title[0], 0) << act.name;
		EXPECT_TRUE(names.insert(act.name).second) << act.name;
	}
	struct
	{
		int action;
		const char* name;
		const char* title;   // null: only checked non-empty above
		int group_text;
	} cases[] = {
		{ 0, "undo", nullptr, 425 },
		{ 2, "new", wm_get_string(19), 425 },
		{ 22, "del", wm_get_string(20), 425 },
		{ 23, "exit", app_get_string(109), 426 },
		{ 24, "newprj", nullptr, 427 },
		{ 27, "save_backup", "Save BACKUP.kalder", 427 },
		{ 28, "C0", "Note C-0", 428 },
		{ 29, "c0", "Note C#0", 428 },
		{ 75, "B3", "Note B-3", 428 },
		{ 84, "oct8", app_get_string(319), 428 },
		{ 86, "oct_dec", nullptr, 428 },
		{ 87, "playnote", nullptr, 451 },
		{ 92, "edit", nullptr, 429 },
		{ 123, "patscale", app_get_string(149), 429 },
		{ 124, "random", nullptr, 141 },
		{ 138, "make_metamod", nullptr, 141 },
		{ 139, "play", nullptr, 122 },
		{ 153, "tsnap", app_get_string(131), 122 },
	};
	for (const auto& c : cases) {
		const keymap_action& act = section().actions[c.action];
		EXPECT_STREQ(act.name, c.name) << c.action;
		if (c.title) {
			EXPECT_STREQ(act.title, c.title) << c.name;
		}
		EXPECT_STREQ(keymap_get_action_group(nullptr, 0, c.action, &wm), app_get_string(c.group_text)) << c.name;
	}
	EXPECT_STREQ(app_get_string(425), "General");
	EXPECT_STREQ(app_get_string(122), "Timeline");
}

// The profile's bindings replace the defaults of the slots they name; the
// defaults themselves stay for "Reset to defaults".
TEST_F(MainKeymapTest, ProfileBindingsApplyOverDefaults)
{
	// The values read "slot key flags". The profile key names are the section name, an underscore
	// and the action name.
	oprofile_set_str_value("main_exit", "0 71 2 ", nullptr);   // slot 0, 'q', Ctrl
	oprofile_set_str_value("main_C1", "1 0 0 ", nullptr);      // slot 1 emptied
	ASSERT_EQ(app_keymap_init(&wm), 0);
	EXPECT_EQ(action('q', CTRL), 23);
	// Slot 0 of exit now holds Ctrl+q, so Escape no longer reaches it. Slot 1 of C1 is empty, so
	// plain 'q' reaches nothing, while comma in slot 0 still gives 40.
	EXPECT_EQ(action(KEY_ESCAPE, 0), -1);
	EXPECT_EQ(action('q', 0), -1);
	EXPECT_EQ(action(',', 0), 40);
	EXPECT_EQ(section().actions[23].defaults[0].key, KEY_ESCAPE);
	EXPECT_EQ(section().actions[40].defaults[1].key, 'q');
	// The reset restores exit's defaults, so Escape reaches 23 again.
	EXPECT_EQ(keymap_bind(nullptr, 0, 0, 0, 23, 0, KEYMAP_BIND_RESET | KEYMAP_BIND_HANDOVER, &wm), 0);
	EXPECT_EQ(action(KEY_ESCAPE, 0), 23);
}

// The main section registers only once. The test requires that even after keymap_remove, a new
// init still returns -1.
TEST_F(MainKeymapTest, SecondRegistrationFails)
{
	ASSERT_EQ(app_keymap_init(&wm), 0);
	EXPECT_EQ(app_keymap_init(&wm), -1);
	keymap_remove(nullptr, &wm);
	EXPECT_EQ(app_keymap_init(&wm), -1);
}

} // namespace

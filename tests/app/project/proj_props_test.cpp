// Project properties and the find window on the window-less device (S 20,
// fake clocks) over a real main window: the base version parser, the four
// tempo commands in the engine's command ring, the sync flags as one undo step,
// renaming, the window kept across closing, and the module search.
#include "../main_window_fixture.h"
#include "app/shell/main_window.h"
#include "app/project/proj_props.h"
#include "app/strings.h"
#include "base/omem.h"
#include "base/oring.h"
#include "base/sound.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/region.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

struct main_fixture : main_window_fixture
{
	void SetUp() override
	{
		main_window_fixture::SetUp();
		open_main();
		ASSERT_NE(e->user_cmds, nullptr);
	}
	// Returns the window a decorator frames, which is its first child, or null when the decorator
	// is null or has no children.
	static window* content(window* decorator) { return decorator && decorator->children_count ? decorator->children[0] : nullptr; }
	// Types into a field as the user does: new text, then the field's report.
	void type(window* field, const char* text)
	{
		text_set_text(field, text, &wm);
		text_report_change(field);
	}
	// Drains the engine's command ring in queue order. An event is taken only when a whole event
	// can be read, and the read position moves past it only after that read. A call made just to
	// empty the ring, as after opening, throws away what earlier steps queued.
	std::vector<kalder_user_event> commands()
	{
		std::vector<kalder_user_event> r;
		kalder_user_event ev;
		while (oring_buf_read(e->user_cmds, &ev, sizeof(ev)) == sizeof(ev)) {
			oring_buf_next(e->user_cmds, sizeof(ev));
			r.push_back(ev);
		}
		return r;
	}
};

// The properties window opened through the main window. open() checks the handler so that child()
// searches the properties content and not some other window.
struct proj_props_test : main_fixture
{
	window* win = nullptr;
	void open()
	{
		show_proj_props(main);
		ASSERT_NE(d->proj_props, nullptr);
		win = content(d->proj_props);
		ASSERT_NE(win, nullptr);
		ASSERT_EQ(win->handler, proj_props_handler);
	}
	window* child(const char* name) { return find_window_by_name(win, name, nullptr); }
};

// Each edit must store the same value in the engine and in the network's host value, and must
// raise the change counter by exactly one, even for empty text. As the table shows, "1.7" packs
// one byte per part from the top (0x01070000), and "300.1" keeps 300 mod 256 = 44 = 0x2C.
TEST_F(proj_props_test, VersionParserStoresInEngineAndNetwork)
{
	open();
	struct
	{
		const char* typed;
		uint32_t stored;
	} cases[] = {
		{ "1.6.9.9", 0x02010002 },
		{ "1.7", 0x01070000 },
		{ "3.0.1.2.5", 0x03000102 },   // the fourth '.' ends the text
		{ "300.1", 0x2C010000 },       // 300 mod 256
		{ "2.x1.0.5", 0x02010005 },    // others skipped
		{ "", 0x02010002 },
	};
	window* field = child("Base Kalder version");
	ASSERT_NE(field, nullptr);
	for (auto& c : cases) {
		uint32_t counter = e->change_counter;
		type(field, c.typed);
		EXPECT_EQ(e->version, c.stored) << c.typed;
		EXPECT_EQ((uint32_t)e->net->host_value, c.stored) << c.typed;
		EXPECT_EQ(e->change_counter, counter + 1) << c.typed;
	}
}

// The bars show one less than the tempo: speed 6 sits at 5 and BPM 125 at 124. The clock is
// advanced so the time stamps are not zero. Each apply queues four commands: speed, BPM, then two
// fixed ones, all stamped with the current tick. With the BPM bar at 999, BPM 1000 goes out.
TEST_F(proj_props_test, AnyBarMoveSendsFourStampedCommands)
{
	e->bpm = 125;
	e->speed = 6;
	e->tgrid = 4;
	e->tgrid2 = 4;
	open();
	commands();
	advance(1234);
	window* speed = child("Speed");
	window* bpm = child("BPM");
	ASSERT_NE(speed, nullptr);
	ASSERT_NE(bpm, nullptr);
	EXPECT_EQ(scrollbar_get_value(speed, &wm), 5);
	EXPECT_EQ(scrollbar_get_value(bpm, &wm), 124);

	struct
	{
		uint16_t engine_bpm;
		window* bar;
		int value;
		uint16_t speed, bpm;
	} cases[] = {
		{ 125, speed, 4, 5, 125 },
		{ 2000, speed, 4, 5, 2000 },   // an untouched tempo beyond its bar goes out unchanged
		{ 125, bpm, 999, 6, 1000 },
	};
	for (auto& c : cases) {
		e->bpm = c.engine_bpm;
		scrollbar_set_value(c.bar, c.value);
		scrollbar_apply_value(c.bar);
		std::vector<kalder_user_event> got = commands();
		ASSERT_EQ(got.size(), 4u);
		const uint16_t want[4][2] = { { 0x0F, c.speed }, { 0x1F, c.bpm }, { 0x0F, 0xF004 }, { 0x0F, 0xF104 } };
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(got[i].ctl_effect, want[i][0]) << i;
			EXPECT_EQ(got[i].value, want[i][1]) << i;
			EXPECT_EQ(got[i].note, 0) << i;
			EXPECT_EQ(got[i].module, 0) << i;
			EXPECT_EQ(got[i].time, s_ticks) << i;
		}
		// This only puts the bar back to its starting value. The next case still expects exactly
		// four commands, so setting a value without applying it must queue nothing.
		scrollbar_set_value(c.bar, c.bar == speed ? 5 : 124);
	}
}

// Bumping tempo_counter is what tells the window the engine's tempo changed. After the next frame
// the BPM bar shows 140 - 1 = 139.
TEST_F(proj_props_test, FieldsAndBarsFollowTheEngineAtTheNextFrame)
{
	open();
	pump();
	e->bpm = 140;
	e->tempo_counter++;
	pump();
	EXPECT_EQ(scrollbar_get_value(child("BPM"), &wm), 139);
}

// What the timer does once the Sync dialog appears. It is global because the timer is added with
// no user data.
struct sync_script
{
	const char* check;   // the checkbox to click, or null
	int key;             // then this key
	bool done;
};
sync_script g_script;

// Runs while the Sync dialog is open. The action handler returns only after the dialog closes, so
// g_script.done is already set when the handler returns. The done flag makes the script act once
// per dialog. It clicks the checkbox at its centre with a press and a release, then sends the key.
void sync_timer(void*, wm_timer*, window_manager* wm)
{
	if (g_script.done) return;
	window* dlg = wm->root ? find_window_by_name(wm->root, "Sync settings", dialog_handler) : nullptr;
	if (!dlg) return;
	g_script.done = true;
	if (g_script.check) {
		window* cb = find_window_by_name(dlg, g_script.check, button_handler);
		ASSERT_NE(cb, nullptr);
		int x = cb->screen_x + cb->xsize / 2, y = cb->screen_y + cb->ysize / 2;
		send_event_full(nullptr, EVT_MOUSE_DOWN, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
		send_event_full(nullptr, EVT_MOUSE_UP, 0, x, y, MOUSE_BUTTON_LEFT, 0, 1024, wm);
	}
	send_event_full(nullptr, EVT_KEY_DOWN, 0, 0, 0, g_script.key, 0, 1024, wm);
}

// Flags start at 0x8009. Cancel with the MIDI Tempo box ticked leaves no undo step. OK with it
// ticked sets the flags to 0x800B as one closed step. Undoing that step puts 0x8009 back and
// leaves 0x800B in the action's parameter. After that undo, an OK with nothing changed still
// records a new SONG_FLAGS step, so undo.done is 1 again.
TEST_F(proj_props_test, SyncOkIsOneUndoStepAndCancelNone)
{
	open();
	e->song_flags = 0x8009;
	window* sync = child(app_get_string(415));
	ASSERT_NE(sync, nullptr);
	int timer = add_timer(sync_timer, nullptr, 0, &wm);
	ASSERT_GE(timer, 0);

	g_script = { app_get_string(420), '2', false };   // "Tempo" of MIDI, then Cancel
	sync->action_handler(sync->action_user_data, sync, &wm);
	EXPECT_TRUE(g_script.done);
	EXPECT_EQ(e->undo.count, 0u);
	EXPECT_EQ(e->song_flags, 0x8009u);

	g_script = { app_get_string(420), 13, false };   // OK
	sync->action_handler(sync->action_user_data, sync, &wm);
	ASSERT_TRUE(g_script.done);
	ASSERT_EQ(e->undo.count, 1u);
	undo_action& a = e->undo.ring[e->undo.first % e->undo.capacity];
	EXPECT_EQ(a.type, KALDER_ACTION_SONG_FLAGS);
	EXPECT_EQ(e->song_flags, 0x800Bu);
	EXPECT_EQ(e->undo.level, a.level + 1);   // the level is closed
	execute_undo(&e->undo);
	EXPECT_EQ(e->song_flags, 0x8009u);
	EXPECT_EQ((uint32_t)a.par0, 0x800Bu);   // the action swaps its parameter with the flags

	g_script = { nullptr, 13, false };   // OK without a change is still a step
	sync->action_handler(sync->action_user_data, sync, &wm);
	remove_timer(timer, &wm);
	EXPECT_TRUE(g_script.done);
	EXPECT_EQ(e->undo.done, 1u);
	EXPECT_EQ(e->undo.ring[e->undo.first % e->undo.capacity].type, KALDER_ACTION_SONG_FLAGS);
	EXPECT_EQ(e->song_flags, 0x8009u);
}

// Each key is an edit. Two keys give the name "ab" and raise the change counter by 2.
TEST_F(proj_props_test, TypedNameRenamesAtEveryEdit)
{
	kalder_rename(e, "");
	open();
	window* name = child("Project name");
	ASSERT_NE(name, nullptr);
	uint32_t counter = e->change_counter;
	set_focus_window(name, &wm);
	key('a');
	key('b');
	ASSERT_NE(e->name, nullptr);
	EXPECT_STREQ(e->name, "ab");
	EXPECT_EQ(e->change_counter, counter + 2);
}

// Escape only hides the window: d->proj_props keeps the same decorator. Showing the window again
// reuses that decorator, its content window and its height.
TEST_F(proj_props_test, EscapeHidesAndTheSameWindowComesBack)
{
	open();
	pump();
	window* dec = d->proj_props;
	int ysize = win->ysize;
	EXPECT_GT(ysize, 0);
	EXPECT_TRUE(is_window_visible(dec));
	set_focus_window(win, &wm);
	key(27);
	EXPECT_FALSE(dec->visible);
	EXPECT_EQ(d->proj_props, dec);
	show_proj_props(main);
	pump();
	EXPECT_EQ(d->proj_props, dec);
	EXPECT_TRUE(is_window_visible(dec));
	EXPECT_EQ(win->ysize, ysize);
	EXPECT_EQ(content(dec), win);
}

// Modules are added at fixed numbers, each add returning the number asked for. Module 5 has an
// empty name, and module 0 stays "Output". The search field must hold the focus as soon as the
// window opens.
struct find_test : main_fixture
{
	window* field = nullptr;
	void SetUp() override
	{
		main_fixture::SetUp();
		tsynth_net* net = e->net;
		const std::pair<int, const char*> mods[] = { { 1, "Keys1" }, { 2, "Reverb" }, { 3, "Pad A" }, { 4, "Pad B" },
			{ 5, "" }, { 0x1A, "Kick" } };
		for (auto [n, name] : mods)
			ASSERT_EQ(tsynth_add_module(n, tsynth_empty_handler, name, 0, 0, 0, 0, 125, 6, net), n);
		ASSERT_STREQ(net->mods[0].name, "Output");
		show_kalder_find(main);
		ASSERT_NE(d->find_window, nullptr);
		window* win = content(d->find_window);
		ASSERT_NE(win, nullptr);
		field = find_window_by_name(win, "FindStr", nullptr);
		ASSERT_NE(field, nullptr);
		EXPECT_EQ(focus(), field);
	}
	// 99 is set first as a marker: if no match moves the selection, 99 comes back.
	int search(const char* text)
	{
		e->sel_module = 99;
		type(field, text);
		return e->sel_module;
	}
};

// Matches ignore case and leading spaces. "1a" is read as the hex number 0x1A. "pad" typed twice
// both find 3, the first match, not the next one. Blank text, empty text and "05" select nothing.
TEST_F(find_test, FirstMatchByNameOrHexNumber)
{
	struct
	{
		const char* query;
		int found;   // 99: nothing selected
	} cases[] = {
		{ "REV", 2 }, { "  rev", 2 }, { "1a", 0x1A }, { "pad", 3 }, { "pad", 3 }, { "05", 99 }, { "   ", 99 },
		{ "", 99 }, { "out", 0 },
	};
	for (auto& c : cases) EXPECT_EQ(search(c.query), c.found) << '"' << c.query << '"';
}

// A close request hides the window and gives the focus back to the network editor. Reopening gives
// the same decorator with the text kept, and it does not search again, so sel_module stays at 1.
TEST_F(find_test, ReopeningKeepsTheTextAndSearchesNothing)
{
	EXPECT_EQ(search("rev"), 2);
	window* win = content(d->find_window);
	send_event(win, EVT_CLOSE_REQUEST, &wm);
	pump();
	EXPECT_FALSE(d->find_window->visible);
	EXPECT_EQ(focus(), d->net_editor);
	e->sel_module = 1;
	window* dec = d->find_window;
	show_kalder_find(main);
	pump();
	EXPECT_EQ(d->find_window, dec);
	EXPECT_STREQ(text_get_text(field, &wm), "rev");
	EXPECT_EQ(e->sel_module, 1);
}

}

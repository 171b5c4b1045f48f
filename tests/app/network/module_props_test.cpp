// The module properties window on a main window of the window-less device:
// every edit goes through the engine's real journal (first executions that only
// record, undo and redo that swap), the bars through their begin/change/end
// callbacks, the strips through pointer events, and the window follows the
// current module when it draws.
#include "../main_window_fixture.h"
#include "app/shell/main_window.h"
#include "app/midi_selector.h"
#include "app/network/module_menu.h"
#include "app/network/module_props.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include "synth/midi_io.h"
#include "wm/region.h"
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test gets a main window 400 wide and one module "Mod" at (100, 200), made current, with its
// properties window shown; p is the content's data.
struct module_props_test : main_window_fixture
{
	tsynth_net* net = nullptr;
	module_props_data* p = nullptr;
	int m = -1;

	void SetUp() override
	{
		main_window_fixture::SetUp();
		wm.normal_window_xsize = 400;
		open_main();
		net = e->net;
		m = tsynth_add_module(-1, harness_copy_handler, "Mod", 0, 100, 200, 0, 125, 6, net);
		ASSERT_GT(m, 0);
		e->sel_module = m;
		show_module_props(main);
		// The pump lets the window appear before its content is looked up.
		pump();
		window* content = d->module_props ? find_child_by_handler(d->module_props, module_props_win_handler) : nullptr;
		ASSERT_NE(content, nullptr);
		p = (module_props_data*)content->data;
		ASSERT_NE(p, nullptr);
		// The redraw loads the widgets from the module, so every test starts with widget values
		// equal to the module's.
		redraw();
	}
	void TearDown() override
	{
		// Some tests install ask_hook; clearing it here keeps it out of later tests.
		module_menu_ask_hook = nullptr;
		main_window_fixture::TearDown();
	}
	tsynth_module* mod() { return &net->mods[m]; }
	uint64_t done() const { return e->undo.done; }
	// The newest done record is the one at (first + done - 1) modulo the ring capacity.
	const undo_action& newest() const { return e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity]; }
	void undo() { execute_undo(&e->undo); }
	void redo() { execute_redo(&e->undo); }
	// What the widget does when used: its action handler.
	void act(window* w) { w->action_handler(w->action_user_data, w, &wm); }
	void type_name(const char* text)
	{
		// Setting the text alone does not trigger the name edit; text_report_change is what makes
		// the properties window act on it.
		text_set_text(p->name, text, &wm);
		text_report_change(p->name);
	}
	// A whole bar drag to a value: begin, change, end.
	void drag(window* bar, int value)
	{
		// Applying the value runs the bar's begin, change and end callbacks in one go.
		scrollbar_set_value(bar, value);
		scrollbar_apply_value(bar);
	}
	window* strip(const char* name, window_handler h) { return find_window_by_name(p->win, name, h); }
	// A left-button drag inside the strip by dx pixels, in two moves.
	void drag_strip(window* s, int dx)
	{
		// The drag starts at the strip's centre. With integer halving, dx = -5 moves by -2 and
		// then by -5.
		int x = s->screen_x + s->xsize / 2, y = s->screen_y + s->ysize / 2;
		press(x, y);
		move(x + dx / 2, y);
		move(x + dx, y);
		release(x + dx, y);
		pump();
	}
};

TEST_F(module_props_test, NameIsCutOnCharactersAndRecordedOnlyWhenChanged)
{
	uint64_t n = done();
	// Typing the current name again adds no record.
	type_name("Mod");
	EXPECT_EQ(done(), n);

	std::string forty(40, 'x');
	type_name(forty.c_str());
	// Names are cut to 32 bytes. The record stores the module index in par0 and the old name in
	// data.
	EXPECT_EQ(std::string(mod()->name), forty.substr(0, 32));
	ASSERT_EQ(done(), n + 1);
	EXPECT_EQ(newest().type, KALDER_ACTION_MODULE_NAME);
	EXPECT_EQ(newest().par0, m);
	ASSERT_NE(newest().data, nullptr);
	EXPECT_EQ(omem_get_size(newest().data), 3u);   // "Mod" without its terminator
	undo();
	EXPECT_STREQ(mod()->name, "Mod");
	redo();
	EXPECT_EQ(std::string(mod()->name), forty.substr(0, 32));

	// "a" and 20 two-byte letters are 41 bytes: 15 letters fit whole.
	std::string cyr = "a";
	// The 32-byte limit would fall inside the sixteenth two-byte letter, so the cut stops at 31
	// bytes.
	for (int i = 0; i < 20; i++) cyr += "\xD0\x96";
	type_name(cyr.c_str());
	EXPECT_EQ(std::string(mod()->name), cyr.substr(0, 31));

	// The rename goes straight through the net, so no record is made. The later record then has a
	// null data for the empty old name, and undo restores "".
	tsynth_rename(m, "", net);
	n = done();
	type_name("new");
	ASSERT_EQ(done(), n + 1);
	EXPECT_EQ(newest().data, nullptr);
	undo();
	EXPECT_STREQ(mod()->name, "");
}

TEST_F(module_props_test, PositionRecordsOneMoveThatUndoes)
{
	uint64_t n = done();
	// Setting the fields to the module's own (100, 200) and acting records nothing.
	text_set_value(p->xpos, 100, &wm);
	text_set_value(p->ypos, 200, &wm);
	act(p->xpos);
	EXPECT_EQ(done(), n);

	text_set_value(p->xpos, 345, &wm);
	act(p->xpos);
	EXPECT_EQ(mod()->x, 345);
	ASSERT_EQ(done(), n + 1);
	const undo_action& a = newest();
	EXPECT_EQ(a.type, KALDER_ACTION_MOVE_MODULE);
	ASSERT_NE(a.data, nullptr);
	// The data holds three int32 values: module index, old x and old y.
	ASSERT_EQ(omem_get_size(a.data), 12u);
	const int32_t* q = (const int32_t*)a.data;
	EXPECT_EQ(std::vector<int32_t>(q, q + 3), (std::vector<int32_t> { m, 100, 200 }));
	undo();
	EXPECT_EQ(mod()->x, 100);
	EXPECT_EQ(mod()->y, 200);
}

TEST_F(module_props_test, ScaleDragsStoreRecordAndShowBack)
{
	struct row
	{
		int percent;
		uint16_t stored;
	};
	// Each row is a percent and the scale expected in storage, which is percent times 256 / 100
	// plus 1. For example, 50 gives 128 + 1 = 129.
	for (row r : { row { 100, 257 }, row { 50, 129 }, row { 0, 1 }, row { 400, 1025 } }) {
		uint16_t before = mod()->scale;
		uint64_t n = done();
		drag(p->scale, r.percent);
		EXPECT_EQ(mod()->scale, r.stored) << r.percent;
		ASSERT_EQ(done(), n + 1);
		EXPECT_EQ(newest().type, KALDER_ACTION_MODULE_SCALE);
		// par1 keeps the scale from before the drag.
		EXPECT_EQ(newest().par1, before);
		// The bar is set to a wrong 200 so the check proves the redraw rewrites it from the
		// module.
		scrollbar_set_value(p->scale, 200);   // the redraw must bring the module's value back
		redraw();
		EXPECT_EQ(scrollbar_get_value(p->scale, &wm), r.percent);
	}
	// A drag that ends where it began still records; undo puts the old scale back.
	uint64_t n = done();
	drag(p->scale, 400);
	EXPECT_EQ(done(), n + 1);
	// Only this last drag is undone, so the scale goes back to the 1025 set just before it.
	drag(p->scale, 50);
	undo();
	EXPECT_EQ(mod()->scale, 1025);
}

TEST_F(module_props_test, FinetuneDragKeepsRelativeNoteAndUndoesBoth)
{
	mod()->finetune = -10;
	mod()->relative_note = 7;
	redraw();
	uint64_t n = done();
	drag(p->finetune, 300);
	// Here a bar value of 300 stores 44, and the relative note stays unchanged.
	EXPECT_EQ(mod()->finetune, 44);
	EXPECT_EQ(mod()->relative_note, 7);
	ASSERT_EQ(done(), n + 1);
	EXPECT_EQ(newest().type, KALDER_ACTION_MODULE_TUNE);
	// The relative-note bar is read 128 above the stored note: 140 gives 12.
	drag(p->relative_note, 128 + 12);
	EXPECT_EQ(mod()->relative_note, 12);
	EXPECT_EQ(mod()->finetune, 44);
	// Two undos, one for each drag, bring back both -10 and 7.
	undo();
	undo();
	EXPECT_EQ(mod()->finetune, -10);
	EXPECT_EQ(mod()->relative_note, 7);
}

TEST_F(module_props_test, MidiInWordRecordedOnlyWhenDifferent)
{
	struct row
	{
		int item, channel;
		uint32_t word;
	};
	// Rows: list item 2 with channel 3 stores 0x48; item 1 with channel -1 stores 0x01.
	for (row r : { row { 2, 3, 0x48 }, row { 1, -1, 0x01 } }) {
		midi_selector_set_item(p->midi_in, r.item);
		midi_selector_set_channel(p->midi_in, r.channel);
		uint64_t n = done();
		act(p->midi_in);
		EXPECT_EQ(mod()->midi_in_flags, r.word);
		EXPECT_EQ(done(), n + 1);
		EXPECT_EQ(newest().type, KALDER_ACTION_MODULE_MIDI_IN);
		// Acting again with the same word adds no record.
		act(p->midi_in);
		EXPECT_EQ(done(), n + 1);
	}
	// Undoing the second row's record restores the first row's 0x48.
	undo();
	EXPECT_EQ(mod()->midi_in_flags, 0x48u);
	// Bit 6 wins over bit 0 when shown.
	mod()->midi_in_flags = 0x41;
	redraw();
	EXPECT_EQ(midi_selector_get_item(p->midi_in), 2);
	EXPECT_EQ(midi_selector_get_channel(p->midi_in), -1);
}

TEST_F(module_props_test, ColourStripStepsThroughThePaletteWithOneRecord)
{
	// This colour is not a palette entry, so the drag must step from it to a palette colour.
	const uint8_t odd[3] = { 1, 2, 3 };
	memcpy(mod()->color, odd, 3);
	redraw();
	window* s = strip("SColor", module_color_handler);
	ASSERT_NE(s, nullptr);
	uint64_t n = done();
	// One cell is a quarter of the scroll-bar size (20): 5 px to the left.
	drag_strip(s, -5);
	EXPECT_EQ(std::vector<uint8_t>(mod()->color, mod()->color + 3), (std::vector<uint8_t> { 0xFF, 0x18, 0x00 }));
	ASSERT_EQ(done(), n + 1);
	EXPECT_EQ(newest().type, KALDER_ACTION_MODULE_COLOR);
	// par1 packs the old colour with its first byte lowest: bytes 1, 2, 3 become 0x030201.
	EXPECT_EQ(newest().par1, 0x030201);
	undo();
	EXPECT_EQ(std::vector<uint8_t>(mod()->color, mod()->color + 3), (std::vector<uint8_t> { 1, 2, 3 }));
}

TEST_F(module_props_test, LayerStripOneCellLeftRaisesTheLayer)
{
	window* s = strip("SLayer", module_layer_handler);
	ASSERT_NE(s, nullptr);
	// A drag of 20 px, one cell to the left, is expected to take layer 7 to 0 and layer 2 to 3.
	// par1 holds the old layer.
	for (auto [from, to] : { std::pair { 7, 0 }, std::pair { 2, 3 } }) {
		mod()->z = (uint8_t)from;
		redraw();
		uint64_t n = done();
		drag_strip(s, -20);
		EXPECT_EQ(mod()->z, to) << from;
		ASSERT_EQ(done(), n + 1);
		EXPECT_EQ(newest().type, KALDER_ACTION_MODULE_LAYER);
		EXPECT_EQ(newest().par1, from);
	}
}

// Keeps the first 8 engine callback codes and drops any more. It always returns 0.
int g_codes[8], g_codes_n;
int counting_callback(int code, void*, kalder_engine*)
{
	if (g_codes_n < 8) g_codes[g_codes_n++] = code;
	return 0;
}

TEST_F(module_props_test, MidiOutUnderTheLockAndBankProgramNotUndoable)
{
	kalder_engine_callback saved = e->callback;
	e->callback = counting_callback;
	g_codes_n = 0;
	uint64_t n = done();
	midi_selector_set_device(p->midi_out, "Port");
	midi_selector_set_channel(p->midi_out, 2);
	act(p->midi_out);
	e->callback = saved;
	// Changing the output device and channel brings exactly one lock and one unlock.
	ASSERT_EQ(g_codes_n, 2);
	EXPECT_EQ(g_codes[0], KALDER_CB_LOCK);
	EXPECT_EQ(g_codes[1], KALDER_CB_UNLOCK);
	EXPECT_STREQ(mod()->midi_out_name, "Port");
	EXPECT_EQ(mod()->midi_out_ch, 2);

	text_set_value(p->bank, 0, &wm);
	text_set_value(p->prog, 5, &wm);
	// The bank and program fields show the stored value plus 1, so 0 stores -1 and 5 stores 4.
	// None of these MIDI-out edits adds an undo record.
	act(p->prog);
	EXPECT_EQ(mod()->midi_out_bank, -1);
	EXPECT_EQ(mod()->midi_out_prog, 4);
	EXPECT_EQ(done(), n);
	// Shown + 1.
	mod()->midi_out_bank = 9;
	redraw();
	EXPECT_EQ(text_get_value(p->bank, &wm), 10);
}

// A MIDI system that notes how many host callbacks came before each port it
// opens or closes: 0 or 2 is outside the lock, 1 inside.
std::vector<std::pair<bool, int>> g_port_calls;
// Only this variable's address is used, to give the net a client pointer that is not null.
int g_fake_client;
int fake_send(tsynth_net*, int, uint32_t, const uint8_t*, int) { return 0; }
void fake_close_port(tsynth_net*, int) { g_port_calls.push_back({ false, g_codes_n }); }
int fake_open_port(tsynth_net*, const char*, const char*)
{
	g_port_calls.push_back({ true, g_codes_n });
	// The port number returned here becomes the module's midi_out.
	return 7;
}
const tsynth_midi_hooks g_fake_midi = { nullptr, nullptr, fake_send, fake_close_port, fake_open_port, nullptr };

TEST_F(module_props_test, MidiOutPortOpensAndClosesOutsideTheLock)
{
	const tsynth_midi_hooks* hooks = tsynth_get_midi_hooks();
	kalder_engine_callback saved = e->callback;
	ombrel_midi_client* client = net->midi_client;
	uint32_t flags = net->flags;
	tsynth_set_midi_hooks(&g_fake_midi);
	net->midi_client = (ombrel_midi_client*)&g_fake_client;
	// The no-MIDI flag is cleared so the props actually open and close ports through the hooks.
	net->flags &= ~(uint32_t)TSYNTH_NET_FLAG_NO_MIDI;
	e->callback = counting_callback;
	g_port_calls.clear();
	// The counter is reset before each action, so each port call notes how many callbacks came
	// before it within its own action.
	g_codes_n = 0;
	midi_selector_set_device(p->midi_out, "Port");
	act(p->midi_out);
	EXPECT_EQ(mod()->midi_out, 7);
	g_codes_n = 0;
	midi_selector_set_device(p->midi_out, nullptr);
	act(p->midi_out);
	EXPECT_EQ(mod()->midi_out, -1);
	// Everything is restored before the first ASSERT, because a failing ASSERT returns early and
	// would leave the fake hooks and client in the net.
	e->callback = saved;
	net->midi_client = client;
	net->flags = flags;
	tsynth_set_midi_hooks(hooks);
	ASSERT_EQ(g_port_calls.size(), 2u);
	EXPECT_TRUE(g_port_calls[0].first);
	EXPECT_NE(g_port_calls[0].second, 1) << "opened under the lock";
	EXPECT_FALSE(g_port_calls[1].first);
	EXPECT_NE(g_port_calls[1].second, 1) << "closed under the lock";
}

int g_asked;
bool g_visible_when_asked;
window* g_decorator;
// Counts the questions, notes whether the properties window was visible when asked, and answers
// -1.
int ask_hook(const char*, const char*, window_manager*)
{
	g_asked++;
	g_visible_when_asked = is_window_visible(g_decorator);
	return -1;
}

TEST_F(module_props_test, DeleteHidesFirstThenAsksAndEscapeReturnsTheFocus)
{
	g_asked = 0;
	g_decorator = d->module_props;
	module_menu_ask_hook = ask_hook;
	tsynth_flags_set(mod(), TSYNTH_FLAG_SELECTED);   // what the delete operation acts on
	act(p->del);
	EXPECT_EQ(g_asked, 1);
	EXPECT_FALSE(g_visible_when_asked);
	// With the answer -1, the module stays.
	EXPECT_TRUE(tsynth_module_used(m, net));

	show_module_props(main);
	pump();
	EXPECT_TRUE(is_window_visible(d->module_props));
	EXPECT_EQ(focus(), p->name) << "typing goes to the name at once";
	// Escape hides the window and gives the keyboard focus back to the sound net editor.
	key(27);
	pump();
	EXPECT_FALSE(is_window_visible(d->module_props));
	ASSERT_NE(d->net_editor, nullptr);
	EXPECT_EQ(focus(), d->net_editor);
	EXPECT_STREQ(d->net_editor->name, "Sound net editor");
}

TEST_F(module_props_test, FollowsTheCurrentModuleAndRemoves)
{
	int other = tsynth_add_module(-1, harness_copy_handler, "Other", 0, -5, 9, 0, 125, 6, net);
	ASSERT_GT(other, 0);
	// On redraw, the window shows whichever module is current, without being reopened.
	e->sel_module = other;
	redraw();
	EXPECT_STREQ(text_get_text(p->name, &wm), "Other");
	EXPECT_EQ(text_get_value(p->xpos, &wm), -5);
	// A current module out of range: nothing is touched.
	e->sel_module = (int)net->mods_num + 3;
	type_name("zzz");
	redraw();
	EXPECT_STREQ(net->mods[other].name, "Other");
	// Removing the window clears the main window's pointer to it.
	remove_module_props(main);
	EXPECT_EQ(d->module_props, nullptr);
}

}  // namespace

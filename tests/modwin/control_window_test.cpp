// The control modules' own windows: the MultiCtl's targets, bars and curve,
// the Ctl2Note's note texts, the MetaModule's summary, buttons, options, file
// errors and its user-controller editor.
#include "support/module_window_fixture.h"
#include "support/test_env.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/popup.h"
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/text_field.h"
#include <cstring>
#include <fstream>
#include <regex>

namespace {

struct control_window_test : module_window_fixture
{
	window* button_in(window* w, const char* name) { return find_window_by_name(w, name, button_handler); }
	// A button's action, as a click on it runs it.
	void press_button(window* b)
	{
		ASSERT_NE(b, nullptr);
		b->action_handler(b->action_user_data, b, &wm);
	}
	int line() { return char_y_size(visual()->font, &wm); }
	// A module of the type in the network of `e`, made as the editor makes one.
	int add_inner(kalder_engine* e, const char* type)
	{
		kalder_host(KALDER_CB_LOCK, e);
		int m = tsynth_add_module(-1, kalder_find_module_handler(type, e), nullptr, 0, 0, 0, 0, 125, 6, e->net);
		if (m > 0) tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e->net);
		kalder_host(KALDER_CB_UNLOCK, e);
		return m;
	}
	// The text of the error dialog that is open, without the log part; the
	// dialog is closed.
	std::string take_error_text()
	{
		window* dlg = find_window_by_handler(wm.root, dialog_handler);
		dialog_data* d = dlg ? dialog_get_data(dlg) : nullptr;
		if (!d || !d->text) return "";
		std::string t = d->text;
		remove_window(dlg->parent, &wm);
		return t.substr(0, t.find('\n'));
	}
	// Points the open file dialog at `dir` (a path from the disk root without
	// the leading '/', ending with '/') and the name, then OK.
	void answer_file(const std::string& dir, const std::string& name)
	{
		answer_with({}, [=, this] {
			window* c = find_window_by_handler(wm.root, fdialog_handler);
			ASSERT_NE(c, nullptr);
			fdialog_data* d = (fdialog_data*)c->data;
			omem_free(d->paths[0]);
			d->paths[0] = omem_strdup(dir.c_str());
			d->cur_disk = 0;
			text_set_text(d->name_field, name.c_str(), &wm);
			d->ok_button->action_handler(d->ok_button->action_user_data, d->ok_button, &wm);
		});
	}
	int visible_bars()
	{
		int n = 0;
		window* v = visual();
		for (int i = 0; i < v->children_count; i++)
			if (v->children[i]->handler == scrollbar_handler && !(v->children[i]->flags & WIN_FLAG_HIDDEN)) n++;
		return n;
	}
};

}  // namespace

TEST_F(control_window_test, Ctl2NoteShowsNoteAndFrequency)
{
	open_engine();
	add_module("Ctl2Note");
	EXPECT_EQ(module()->visual_height, 3 * line());
	place(0, 0, 300);
	EXPECT_TRUE(shows_text("Note = C0 (0.00)", 0, 0));
	EXPECT_TRUE(shows_text("Frequency = 16.33 Hz", 0, line()));
	EXPECT_TRUE(shows_text("1 semitone = 273.07", 0, 2 * line()));

	tsynth_set_ctl(mod, 0, 16384, net);
	EXPECT_TRUE(shows_text("Note = C5 (60.00)", 0, 0));
	EXPECT_TRUE(shows_text("Frequency = 522.69 Hz", 0, line()));

	// Range 0: two lines, nothing below them.
	tsynth_set_ctl(mod, 2, 0, net);
	draw();
	int drawn = 0;
	for (int y = 2 * line(); y < 3 * line(); y++)
		for (int x = 0; x < 300; x++) drawn += at(x, y) != (visual()->color & 0xFFFFFF);
	EXPECT_EQ(drawn, 0);
	EXPECT_TRUE(shows_text("Note = C0 (0.00)", 0, 0));
}

TEST_F(control_window_test, MultiCtlTargetsBarsAndCurve)
{
	open_engine();
	int t[4];
	for (int& m : t) m = add_module("Analog generator");
	add_module("MultiCtl");
	int32_t* map = (int32_t*)tsynth_get_chunk(mod, 0, net);
	ASSERT_NE(map, nullptr);
	// Slot 0: Volume; slot 1: MIDI 40; slot 2: MIDI 7 (stored as number + 1).
	const int ctl[3] = { 1, 128 + 40, 128 + 7 };
	for (int i = 0; i < 3; i++) {
		map[i * 8 + 2] = ctl[i];
		tsynth_make_link(t[i], mod, net);
	}
	tsynth_set_ctl(mod, 0, 16384, net);
	place(0, 0, 500, 300);
	EXPECT_EQ(visible_bars(), 9);

	const int g = wm.interelement_space, row0 = wm.list_item_ysize + g + line();
	const int step = line() + wm.text_field_ysize + g;
	EXPECT_TRUE(shows_text("Send the value to:", 0, row0 - line()));
	const char* values[3] = { " = 128 / ", " = 64 / ", " = 8192 / " };
	const std::string names[3] = { "Volume", "MIDI 40", "MIDI 7" };
	for (int i = 0; i < 3; i++) {
		char head[64];
		snprintf(head, sizeof(head), "%02x.%s ", t[i], net->mods[t[i]].name);
		EXPECT_TRUE(shows_text((head + names[i] + values[i]).c_str(), 0, row0 + i * step)) << i;
	}
	draw();
	expect_golden("multictl.png");

	// A fourth link: the window lays out three more bars.
	tsynth_make_link(t[3], mod, net);
	pump();
	EXPECT_EQ(visible_bars(), 12);
	EXPECT_EQ(module()->visual_height, row0 + 4 * step + 6 * wm.scrollbar_size + g);

	// Smooth: two passes of three-point averages of the old values.
	uint16_t* curve = (uint16_t*)tsynth_get_chunk(mod, 1, net);
	ASSERT_NE(curve, nullptr);
	for (int i = 0; i < 257; i++) curve[i] = (uint16_t)(i == 100 ? 30000 : 0);
	std::vector<int> want(257, 0);
	want[100] = 30000;
	for (int pass = 0; pass < 2; pass++) {
		std::vector<int> old = want;
		for (int i = 1; i < 256; i++) want[i] = (old[i - 1] + old[i] + old[i + 1]) / 3;
	}
	press_button(button_in(visual(), "Smooth"));
	for (int i = 97; i <= 103; i++) EXPECT_EQ(curve[i], want[i]) << i;
	press_button(button_in(visual(), "Reset"));
	for (int i = 0; i < 257; i++) ASSERT_EQ(curve[i], i < 256 ? i * 128 : 0x8000) << i;

	// Drawing: the entry under the pointer, the ones passed over on a line.
	const int cy = row0 + 4 * step, h = module_gui_fit_height(cy, visual()->ysize - cy, visual());
	ASSERT_GT(h, 20);
	vpress(250, cy + h - 1);   // entry 128, near 0
	vmove(375, cy);            // entry 192, the top
	vrelease(375, cy);
	pump();
	EXPECT_LE(curve[128], 32768 / h + 1);
	EXPECT_EQ(curve[192], 32768);
	EXPECT_NEAR(curve[160], (curve[128] + 32768) / 2, 600);
	EXPECT_EQ(curve[193], 193 * 128);
	vmove(0, cy);   // released: no more drawing
	pump();
	EXPECT_EQ(curve[0], 0);
}

TEST_F(control_window_test, MetaModuleWindowAndOptions)
{
	open_engine();
	add_module("MetaModule");
	EXPECT_EQ(module()->visual_height, 2 * wm.list_item_ysize + 2 * wm.interelement_space + 2 * wm.scrollbar_size);
	kalder_engine* e = metamodule_get_engine(mod, net);
	ASSERT_NE(e, nullptr);
	// An inner effect whose input is linked cannot take the outer sound.
	const int amp = add_inner(e, "Amplifier"), gen = add_inner(e, "Generator");
	ASSERT_GT(amp, 0);
	ASSERT_GT(gen, 0);
	kalder_host(KALDER_CB_LOCK, e);
	tsynth_make_link(amp, gen, e->net);
	kalder_host(KALDER_CB_UNLOCK, e);
	kalder_rename(e, "Inner song");   // not the default name, which holds the date
	tsynth_set_ctl(mod, 1, amp, net);
	place(0, 0, 500);
	const int y = 2 * (wm.list_item_ysize + wm.interelement_space) + 2 * line();
	EXPECT_TRUE(shows_text("can't receive sound (must be w/o incoming connections)", 0, y,
		draw_blend(wm.red, wm.color2, 220)));
	draw();
	expect_golden("metamodule.png");

	// "Event output" (item 2) while it is on: 124 with 0 turns it off.
	const uint8_t* opts = (const uint8_t*)tsynth_get_chunk(mod, 2, net);
	ASSERT_NE(opts, nullptr);
	ASSERT_EQ(opts[3], 0);
	std::vector<std::string> lines;
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER }, [&] {
		const popup_data* p = answer_popup ? (const popup_data*)answer_popup->data : nullptr;
		for (int i = 0; p && i < p->items_count; i++) lines.push_back(popup_item_text(p, i));
	});
	press_button(button_in(visual(), "Options"));
	EXPECT_TRUE(answered);
	ASSERT_EQ(lines.size(), 5u);
	EXPECT_EQ(lines[2], "\x01\x1C\x01|7D Event output");
	EXPECT_EQ(opts[3], 1);

	// Edit goes to the shell once.
	static int pushes = 0;
	static kalder_engine* pushed = nullptr;
	pushes = 0;
	metamodule_edit_hook = [](kalder_engine* inner, int, window*) {
		pushes++;
		pushed = inner;
		return 0;
	};
	press_button(button_in(visual(), "Edit"));
	metamodule_edit_hook = nullptr;
	EXPECT_EQ(pushes, 1);
	EXPECT_EQ(pushed, e);

	// The module removed while the popup is open: nothing is touched.
	const int m = mod;
	window* options = button_in(visual(), "Options");
	answer_with({ KEY_DOWN, KEY_ENTER }, [&] { remove_module(m); });
	press_button(options);
	EXPECT_TRUE(answered);
	EXPECT_FALSE(tsynth_module_used(m, net));
	EXPECT_EQ(find_window_by_name(wm.root, "User defined controllers", nullptr), nullptr);
}

TEST_F(control_window_test, MetaModuleFileErrors)
{
	open_engine();
	add_module("MetaModule");
	place(0, 0, 500);
	const std::string dir = test_dir() + "/tmp/";
	{
		std::ofstream f(dir + "bad.kalder", std::ios::binary);
		f << "this is not a project at all, only some words";
	}
	const uint32_t changes = net->change_counter;
	answer_file(dir.substr(1), "bad.kalder");
	press_button(button_in(visual(), "Load"));
	EXPECT_TRUE(answered);
	window* status = find_window_by_handler(wm.root, status_message_handler);
	EXPECT_FALSE(status && status->visible && !(status->flags & WIN_FLAG_HIDDEN));   // "Loading..." is gone
	std::string text = take_error_text();
	EXPECT_TRUE(std::regex_match(text, std::regex("Error -?[0-9]+\\. Can't load bad\\.kalder ?"))) << text;
	EXPECT_EQ(net->change_counter, changes);

	// A place nobody may write to, not even root.
	answer_file("proc/", "s.kalder");
	press_button(button_in(visual(), "Save"));
	EXPECT_TRUE(answered);
	text = take_error_text();
	EXPECT_TRUE(std::regex_match(text, std::regex("Error -?[0-9]+\\. Can't save s\\.kalder ?"))) << text;
	EXPECT_EQ(net->change_counter, changes);

	// The inner project fails to save with the outer one.
	kalder_engine* e = metamodule_get_engine(mod, net);
	ASSERT_NE(e, nullptr);
	tsynth_net* inner = e->net;
	e->net = nullptr;
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	e->net = inner;
	char want[64];
	snprintf(want, sizeof(want), "MetaModule %x save error 1", mod);
	EXPECT_EQ(take_error_text().substr(0, strlen(want)), want);
	EXPECT_EQ(tsynth_get_chunk(mod, 0, net), nullptr);
}

TEST_F(control_window_test, MetaModuleControllerEditor)
{
	open_engine();
	add_module("MetaModule");
	place(0, 0, 500);
	window* ed = find_window_by_name(wm.root, "User defined controllers", nullptr);
	ASSERT_NE(ed, nullptr);
	window* decor = ed->parent;
	ASSERT_EQ(decor->handler, decorator_handler);
	EXPECT_TRUE(decor->flags & WIN_FLAG_HIDDEN);
	window* count = find_window_by_name(ed, "Number of user defined ctls", scrollbar_handler);
	ASSERT_NE(count, nullptr);
	EXPECT_EQ(scrollbar_get_value(count, &wm), 3);   // a new module's count after setup

	// Controllers shows it; Close hides it.
	press_button(button_in(visual(), "Controllers"));
	EXPECT_FALSE(decor->flags & WIN_FLAG_HIDDEN);
	press_button(button_in(ed, "Close"));
	EXPECT_TRUE(decor->flags & WIN_FLAG_HIDDEN);
	// Escape in a list hides it too.
	press_button(button_in(visual(), "Controllers"));
	ASSERT_FALSE(decor->flags & WIN_FLAG_HIDDEN);
	ASSERT_EQ(wm.focus_window, find_window_by_name(ed, "user controllers", list_handler));
	key(KEY_ESCAPE);
	EXPECT_TRUE(decor->flags & WIN_FLAG_HIDDEN);

	kalder_engine* e = metamodule_get_engine(mod, net);
	ASSERT_NE(e, nullptr);
	const int amp = add_inner(e, "Amplifier");
	ASSERT_GT(amp, 0);
	uint32_t* links = (uint32_t*)tsynth_get_chunk(mod, 1, net);
	ASSERT_NE(links, nullptr);
	// Entry 0 unnamed and linked to the Amplifier's first controller; entry 1 named.
	links[0] = (uint32_t)amp;
	char* n = (char*)tsynth_new_chunk(mod, 9, 6, 0, 0, net);
	ASSERT_NE(n, nullptr);
	memcpy(n, "Named", 6);
	press_button(button_in(ed, "\x12"));   // entry 0 down
	const tsynth_ctl* c = module()->ctls;
	const char* amp_ctl = e->net->mods[amp].ctls[0].name;
	EXPECT_STREQ(c[5].name, "Named");
	EXPECT_STREQ(c[6].name, amp_ctl);
	EXPECT_EQ(links[1], (uint32_t)amp);
	EXPECT_EQ(tsynth_get_chunk(mod, 9, net), nullptr);   // an empty name is not copied
	EXPECT_NE(tsynth_get_chunk(mod, 8, net), nullptr);

	// "+" at 96 stays 96.
	scrollbar_set_value(count, 96);
	count->action_handler(count->action_user_data, count, &wm);
	EXPECT_EQ(module()->ctls_num, 101u);
	press_button(button_in(ed, "+"));
	const uint8_t* opts = (const uint8_t*)tsynth_get_chunk(mod, 2, net);
	EXPECT_EQ(opts[0], 96);
	EXPECT_EQ(module()->ctls_num, 101u);

	// "-" empties entry 95 and its name chunk.
	ASSERT_NE(tsynth_new_chunk(mod, 103, 4, 0, 0, net), nullptr);
	memcpy(tsynth_get_chunk(mod, 103, net), "Top", 4);
	links[95] = (uint32_t)amp;
	press_button(button_in(ed, "-"));
	EXPECT_EQ(opts[0], 95);
	EXPECT_EQ(module()->ctls_num, 100u);
	EXPECT_EQ(tsynth_get_chunk(mod, 103, net), nullptr);
	EXPECT_EQ(links[95], 0u);
	EXPECT_STREQ(tsynth_get_chunk(mod, 102, net) ? (const char*)tsynth_get_chunk(mod, 102, net) : "", "Top");
}

// The module menu and the module selector in a main window on the window-less
// device: the operations that act at the new-module position (the view must be
// shown for it), the paste through the project merge, the module info dialog
// with its web page, the module-scale panel and the selector window.
#include "engine/module_fixture.h"
#include "net_view_fixture.h"
#include "app/shell/main_window.h"
#include "app/network/module_menu.h"
#include "app/network/module_selector.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "synth/net.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "wm/decorator.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/list.h"
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Module type indices passed to add(); the selector test finds " * Amplifier" at list row 12 and "
// * Analog generator" at row 1, the same numbers.
constexpr int AMPLIFIER = 12, ANALOG = 1;

// While ask_hook is installed, every confirmation question the module menu asks gets this value
// back at once, and no dialog is shown.
int g_answer;
int ask_hook(const char*, const char*, window_manager*)
{
	return g_answer;
}

struct module_menu_window : net_view_fixture
{
	void SetUp() override
	{
		widget_fixture::SetUp();
		// The view is opened at 1024 by 512 with the profile value edit_mode_m set to "0"; the
		// tests need a shown view because the new-module position belongs to it.
		ASSERT_NO_FATAL_FAILURE(open_view(1024, 512, { { "edit_mode_m", "0" } }));
		// the start project's modules go: every test builds its own network
		for (uint32_t i = 1; i < e->net->mods_num; i++)
			if (tsynth_module_used((int)i, e->net)) tsynth_remove_module((int)i, e->net);
		// The clean-up loop starts at 1, so module 0 (Output) survives and each test starts from
		// Output alone. The unset position keeps a click from one test out of the next.
		md->new_module_x = md->new_module_y = KALDER_NEW_MODULE_UNSET;
		g_answer = 0;
		// Tests that need the real question or message dialog set the hook back to nullptr
		// themselves.
		module_menu_ask_hook = ask_hook;
	}
	void TearDown() override
	{
		module_menu_ask_hook = nullptr;
		net_view_fixture::TearDown();
	}

	int add(int type, const char* name, int x, int y)
	{
		// A positive index is expected because slot 0 is Output.
		int m = stand_in::add_module(e, type, name, x, y);
		EXPECT_GT(m, 0);
		return m;
	}
	tsynth_module* mod(int m) { return &e->net->mods[m]; }
	bool used(int m) { return tsynth_module_used(m, e->net); }
	bool sel(int m) { return tsynth_flags_get(mod(m)) & TSYNTH_FLAG_SELECTED; }
	// Puts the new-module position on module m's coordinates, or at (900, 100) for a negative m,
	// which the delete test uses as a spot over no module.
	void at(int m)
	{
		md->new_module_x = m >= 0 ? mod(m)->x : 900;
		md->new_module_y = m >= 0 ? mod(m)->y : 100;
	}
	// Counts every used slot, Output included, so three added modules give 4.
	int used_count()
	{
		int n = 0;
		for (uint32_t i = 0; i < e->net->mods_num; i++) n += used((int)i);
		return n;
	}
	window* dialog_window()
	{
		// A dialog that exists but is hidden counts as none, so the info test sees nullptr after
		// dialog_close.
		window* w = find_window_by_handler(wm.root, dialog_handler);
		return w && is_window_visible(w) ? w : nullptr;
	}
};

TEST_F(module_menu_window, DeleteWithoutSelectionTakesTheModuleUnderTheLastClick)
{
	add(AMPLIFIER, "m1", 300, 300);
	add(AMPLIFIER, "m2", 700, 300);
	int m3 = add(AMPLIFIER, "m3", 300, 700);
	// After SetUp frees slots 1 and up, the three new modules are expected in slots 1, 2 and 3.
	ASSERT_EQ(m3, 3);
	// The count is taken once, so neither the click over Output nor the click over nothing may
	// record an undo step.
	uint64_t count = e->undo.count;
	for (int where : { 0, -1 }) {
		at(where);   // over Output, then over nothing
		module_menu_op(d, MODULE_MENU_DELETE);
		EXPECT_EQ(e->undo.count, count) << where;
		EXPECT_EQ(used_count(), 4);
	}
	at(m3);
	module_menu_op(d, MODULE_MENU_DELETE);
	EXPECT_FALSE(used(m3));
	EXPECT_TRUE(used(1) && used(2) && used(0));
}

TEST_F(module_menu_window, CopyWithOnlyOutputSelectedCopiesTheModuleUnderTheClickAndPasteCentresIt)
{
	add(AMPLIFIER, "m1", 300, 300);
	add(AMPLIFIER, "m2", 700, 300);
	int m3 = add(AMPLIFIER, "m3", 300, 700);
	tsynth_flags_set(mod(0), TSYNTH_FLAG_SELECTED);
	// Only Output is selected, so the copy takes the module under the click (m3) and leaves Output
	// off the clipboard.
	at(m3);
	module_menu_op(d, MODULE_MENU_COPY);
	std::string clip = read_file(test_dir() + "/work/.kalder_clipboard.kalsynths");
	// The clipboard file is expected to begin with these four bytes.
	ASSERT_EQ(clip.substr(0, 4), "KLDR");
	EXPECT_NE(clip.find("m3"), std::string::npos);
	EXPECT_EQ(clip.find("m1"), std::string::npos);
	EXPECT_EQ(clip.find("Output"), std::string::npos);
	EXPECT_TRUE(used(m3));
	// Copying may mark modules for saving, but it must clear that mark on every module afterwards.
	for (uint32_t i = 0; i < e->net->mods_num; i++) EXPECT_FALSE(mod((int)i)->flags2 & TSYNTH_FLAG2_SAVE_MARK);

	// two modules on the clipboard, pasted at net (100, 100)
	tsynth_flags_set(mod(1), TSYNTH_FLAG_SELECTED);
	// Now m1 and m2 go on the clipboard. They sit at x 300 and 700, so the group is 400 wide, and
	// centring it on (100, 100) puts it from -100 to 300.
	tsynth_flags_set(mod(2), TSYNTH_FLAG_SELECTED);
	tsynth_flags_clear(mod(0), TSYNTH_FLAG_SELECTED);
	tsynth_flags_clear(mod(m3), TSYNTH_FLAG_SELECTED);
	module_menu_op(d, MODULE_MENU_COPY);
	md->new_module_x = md->new_module_y = 100;
	int before = used_count();
	uint64_t count = e->undo.count;
	module_menu_op(d, MODULE_MENU_PASTE);
	ASSERT_EQ(used_count(), before + 2);
	EXPECT_EQ(e->undo.count, count + 1);
	// The newest done record sits at (first + done - 1) modulo the ring capacity.
	EXPECT_EQ(e->undo.ring[(e->undo.first + e->undo.done - 1) % e->undo.capacity].type, KALDER_ACTION_PASTE_DATA);
	std::vector<int> pasted;
	for (uint32_t i = 0; i < e->net->mods_num; i++)
		if (used((int)i) && sel((int)i)) pasted.push_back((int)i);
	ASSERT_EQ(pasted.size(), 2u);
	// After the paste only the new copies are selected; the originals are not.
	EXPECT_FALSE(sel(1) || sel(2));
	int x1, y1, x2, y2;
	sound_net_get_selection_bounds(e->net, &x1, &y1, &x2, &y2);
	EXPECT_EQ(std::make_pair((x1 + x2) / 2, (y1 + y2) / 2), std::make_pair(100, 100));
	EXPECT_EQ(x2 - x1, 400);
	execute_undo(&e->undo);
	EXPECT_EQ(used_count(), before);
	// without a click the pasted group keeps its stored positions
	md->new_module_x = KALDER_NEW_MODULE_UNSET;
	// Only x is unset here while y stays 100, and that is enough for the group to keep its stored
	// span of 300 to 700.
	module_menu_op(d, MODULE_MENU_PASTE);
	sound_net_get_selection_bounds(e->net, &x1, &y1, &x2, &y2);
	EXPECT_EQ(std::make_pair(x1, x2), std::make_pair(300, 700));
}

TEST_F(module_menu_window, MetaModuleTopologyMessageIsADialog)
{
	// The real dialog is wanted, so the hook is removed.
	module_menu_ask_hook = nullptr;
	int g1 = add(ANALOG, "g1", 300, 300), g2 = add(ANALOG, "g2", 500, 300);
	int f1 = add(AMPLIFIER, "f1", 300, 600), f2 = add(AMPLIFIER, "f2", 500, 600);
	tsynth_make_link(f1, g1, e->net);
	tsynth_make_link(f2, g2, e->net);
	tsynth_flags_set(mod(g1), TSYNTH_FLAG_SELECTED);
	tsynth_flags_set(mod(g2), TSYNTH_FLAG_SELECTED);
	uint64_t count = e->undo.count;
	// g1 and g2 are selected, and each has a link from its own amplifier. The operation must show
	// a message containing "topology" and leave the undo journal untouched.
	sound_net_make_metamodule(main);
	window* dlg = dialog_window();
	ASSERT_NE(dlg, nullptr);
	EXPECT_NE(std::string(dialog_get_data(dlg)->text).find("topology"), std::string::npos);
	EXPECT_EQ(e->undo.count, count);
}

TEST_F(module_menu_window, ModuleInfoReadMoreOpensTheManualAtTheTypeAnchor)
{
	module_menu_ask_hook = nullptr;
	// xdg-open stand-in: writes its argument to a file
	std::string bin = test_dir() + "/bin", out = test_dir() + "/url.txt";
	mkdir(bin.c_str(), 0755);
	// The script writes to a .part file and renames it, so the file only ever appears whole and
	// wait_for never reads a half-written URL.
	ASSERT_TRUE(write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + out + ".part && mv " + out + ".part " + out + "\n"));
	chmod((bin + "/xdg-open").c_str(), 0755);
	std::string old_path = getenv("PATH") ? getenv("PATH") : "";
	// Prepending the directory makes this xdg-open the first one found.
	setenv("PATH", (bin + ":" + old_path).c_str(), 1);
	int g = add(ANALOG, "g", 300, 300);
	sound_net_select_module(main, g, -1, 0);
	module_menu_op(d, MODULE_MENU_INFO);
	window* dlg = dialog_window();
	ASSERT_NE(dlg, nullptr);
	// The dialog takes its name from the module's type string, prefix included.
	EXPECT_STREQ(dlg->name, "01.Analog generator");
	// The dialog's action result is set to 1 before the handler runs, and the handler returns that
	// same 1.
	dlg->action_result = 1;
	EXPECT_EQ(mod_info_dialog_action_handler(main, dlg, &wm), 1);
	EXPECT_TRUE(wait_for([&] { return file_exists(out); }, HANG_MS, 10));
	setenv("PATH", old_path.c_str(), 1);
	// The URL is string 547 followed by "#" and the anchor. The anchor drops the type's prefix,
	// lowercases the rest and turns spaces into underscores, so "Analog generator" becomes
	// "analog_generator".
	EXPECT_EQ(read_file(out), std::string(app_get_string(547)) + "#analog_generator");

	// Lowercasing also applies to non-ASCII letters. The anchor is allocated, and the caller frees
	// it with omem_free.
	char* a = module_info_anchor("0A.Фильтр Pro");
	EXPECT_STREQ(a, "фильтр_pro");
	omem_free(a);
	// Output has no info
	sound_net_select_module(main, 0, -1, 0);
	// The earlier dialog is closed first; otherwise dialog_window would still find it and the
	// check below would mean nothing.
	dialog_close(dlg, &wm);
	module_menu_op(d, MODULE_MENU_INFO);
	EXPECT_EQ(dialog_window(), nullptr);
}

TEST_F(module_menu_window, ScalePanelOpensOnceAndSetsTheModuleScale)
{
	// scale_panel[0] is the scroll bar and scale_panel[1] is the window whose action closes the
	// panel. A second MODULE_MENU_SCALE reuses the open panel instead of making another.
	module_menu_op(d, MODULE_MENU_SCALE);
	window* bar = d->scale_panel[0];
	ASSERT_NE(bar, nullptr);
	ASSERT_NE(d->scale_panel[1], nullptr);
	module_menu_op(d, MODULE_MENU_SCALE);
	EXPECT_EQ(d->scale_panel[0], bar);
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 100);
	scrollbar_set_value(bar, 150);
	bar->action_handler(bar->action_user_data, bar, &wm);
	// 150 percent gives 384, which is 256 per 100 percent.
	EXPECT_EQ(e->mod_scale, 384);
	d->scale_panel[1]->action_handler(d->scale_panel[1]->action_user_data, d->scale_panel[1], &wm);
	// Closing clears the pointer and leaves no "Module scale" scroll bar in the view.
	EXPECT_EQ(d->scale_panel[0], nullptr);
	EXPECT_EQ(find_window_by_name(view, "Module scale", scrollbar_handler), nullptr);

	module_menu_op(d, MODULE_MENU_MSB);
	EXPECT_EQ(d->show_msb, 1);
	// The first toggle stores 1 in the profile. The second removes the key, so reading it gives
	// back the default -1.
	EXPECT_EQ(oprofile_get_int_value("show_msb", -1, nullptr), 1);
	module_menu_op(d, MODULE_MENU_MSB);
	EXPECT_EQ(oprofile_get_int_value("show_msb", -1, nullptr), -1);
}

TEST_F(module_menu_window, SelectorListsTheTypeTableAndCreatesTheChosenType)
{
	// The position checked after the creation below is taken with these offsets in place.
	e->mod_xoff = 10;
	e->mod_yoff = -3;
	module_selector_create(0, main);
	ASSERT_NE(d->selector, nullptr);
	EXPECT_TRUE(is_window_visible(d->selector));
	window* content = find_child_by_handler(d->selector, module_selector_win_handler);
	ASSERT_NE(content, nullptr);
	module_selector_data* s = (module_selector_data*)content->data;
	olist* items = list_get_items(s->list);
	ASSERT_NE(items, nullptr);
	// The list has one row per entry of the type table, and category headers sit in it at rows 0,
	// 11 and 31.
	ASSERT_EQ(olist_get_count(items), (uint32_t)KALDER_MODULE_TYPES);
	EXPECT_STREQ(olist_get_item(0, items), "Synths:");
	EXPECT_STREQ(olist_get_item(11, items), "Effects:");
	EXPECT_STREQ(olist_get_item(31, items), "Misc:");
	EXPECT_STREQ(olist_get_item(12, items), " * Amplifier");
	EXPECT_STREQ(olist_get_item(1, items), " * Analog generator");
	// a separator creates nothing and closes the selector
	uint64_t count = e->undo.count;
	// Row 11 is a header, so OK creates nothing but still hides the selector.
	list_select_item(s->list, 11, 0);
	selector_ok_handler(content, s->ok, &wm);
	EXPECT_EQ(e->undo.count, count);
	EXPECT_FALSE(is_window_visible(d->selector));
	// reopened, the same window
	window* dec = d->selector;
	// A second create shows the same window again, so s and content from the first lookup stay
	// valid.
	module_selector_create(0, main);
	EXPECT_EQ(d->selector, dec);
	EXPECT_TRUE(is_window_visible(dec));
	list_select_item(s->list, 12, 0);
	selector_ok_handler(content, s->ok, &wm);
	EXPECT_EQ(e->undo.count, count + 1);
	// The newly created module becomes the engine's current module.
	int m = e->sel_module;
	ASSERT_GT(m, 0);
	EXPECT_STREQ(mod(m)->name, "Amplifier");   // the engine names it after its type
	EXPECT_EQ(std::make_pair(mod(m)->x, mod(m)->y), std::make_pair(496, 512));
	EXPECT_FALSE(is_window_visible(dec));
	// replacing Output: the selector does not open
	sound_net_select_module(main, 0, -1, 0);
	// The argument 1 asks to replace the current module. With Output current, the selector stays
	// hidden; with m current, it opens with the replace title.
	module_selector_create(1, main);
	EXPECT_FALSE(is_window_visible(dec));
	sound_net_select_module(main, m, -1, 0);
	module_selector_create(1, main);
	EXPECT_TRUE(is_window_visible(dec));
	EXPECT_STREQ(content->name, "Replace active module");
	// A close request only hides the selector; d->selector keeps the window for the next create.
	send_event_now(content, EVT_CLOSE_REQUEST, &wm);
	EXPECT_FALSE(is_window_visible(dec));
	EXPECT_EQ(d->selector, dec);
}

}

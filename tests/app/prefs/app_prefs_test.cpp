// The application's preference pages: the sections, each page's height, and
// the settings whose writes and restart requests have rules of their own.
#include "../app_prefs_fixture.h"
#include "app/app.h"
#include "base/midi.h"
#include "base/ofs.h"
#include "engine/engine.h"
#include "support/jack_server.h"
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens one preferences page at a time under the main window; page always holds the page opened
// last.
struct app_prefs_test : app_prefs_fixture
{
	window* page = nullptr;

	// The old page is removed, and restart_needed and page_ysize are zeroed first, so every check
	// reads only what building this page did.
	window* open_page(window_handler handler)
	{
		if (page) remove_window(page, &wm);
		wm.prefs.restart_needed = 0;
		wm.prefs.page_ysize = 0;
		page = under_main("Section", handler, 0, 0, 400, 300);
		return page;
	}
	// Looks up a named child of the current page, a button by default; null while no page is open.
	window* control(const char* name, window_handler handler = button_handler)
	{
		return page ? find_window_by_name(page, name, handler) : nullptr;
	}
	// A missing key reads as "<absent>", so one comparison checks both presence and value.
	std::string key(const char* k)
	{
		const char* v = oprofile_get_str_value(k, nullptr, nullptr);
		return v ? v : "<absent>";
	}
	// A null value removes the key, which lets the rows test the absent case.
	void set_key(const char* k, const char* v)
	{
		if (v) oprofile_set_str_value(k, v, nullptr);
		else oprofile_remove_key(k, nullptr);
	}
	// Only direct children of the page with the text handler count, in child order.
	std::vector<window*> fields()
	{
		std::vector<window*> f;
		for (int i = 0; page && i < page->children_count; i++)
			if (page->children[i]->handler == text_handler) f.push_back(page->children[i]);
		return f;
	}
};

TEST_F(app_prefs_test, SectionsInOrderAndPageHeights)
{
	show_app_prefs(main);
	ASSERT_NE(wm.prefs.win, nullptr);
	std::vector<std::string> names;
	for (int i = 0; i < wm.prefs.sections_count; i++) names.push_back(wm.prefs.section_names[i]);
	EXPECT_EQ(names, (std::vector<std::string> { "Main", "Modules", "Timeline", "Toolbars", "Interface", "Audio",
						 "Recording", "MIDI" }));
	EXPECT_EQ(wm.prefs.section_handlers[0], prefs_main_handler);
	EXPECT_EQ(wm.prefs.section_handlers[7], prefs_midi_handler);
	window* open = wm.prefs.win;
	// With the count cleared, a second call that rebuilt the sections would set it again; the
	// count staying 0 shows the open window was only kept.
	wm.prefs.sections_count = 0;
	show_app_prefs(main);   // an open window is only kept
	EXPECT_EQ(wm.prefs.win, open);
	EXPECT_EQ(wm.prefs.sections_count, 0);

	// g is the gap between elements; b is one button row and c one text-field row, each with its
	// gap.
	const int g = wm.interelement_space, b = wm.button_ysize + g, c = wm.text_field_ysize + g;
	struct row
	{
		window_handler handler;
		int ysize;   // -1: the toolbars page, measured below
	};
	const row rows[] = {
		{ prefs_main_handler, 7 * b },
		{ prefs_modules_handler, 4 * b },
		{ prefs_timeline_handler, 4 * b + 2 * c },
		{ prefs_toolbars_handler, -1 },
		{ prefs_recording_handler, 4 * b },
		{ prefs_midi_handler, 4 * c + 4 * b },   // the hidden eighth row counts
	};
	for (const row& r : rows) {
		ASSERT_NE(open_page(r.handler), nullptr);
		int want = r.ysize;
		// The toolbars page has three rows, each a line of text in the page's font, a gap and a
		// button row, plus one more button row; the font's height is only known here.
		if (want < 0) want = 3 * (char_y_size(page->font, &wm) + g + b) + b;
		EXPECT_EQ(wm.prefs.page_ysize, want);
		EXPECT_EQ(wm.prefs.restart_needed, 0);   // building writes nothing
	}
}

TEST_F(app_prefs_test, AutosaveTextAndRestartOnlyOnAChange)
{
	open_page(prefs_main_handler);
	window* b = control("Autosave");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(caption(b), "Autosave: OFF");
	// Menu item 3 stores "5" and requests a restart because the value changed.
	choose(b, 3);
	EXPECT_EQ(caption(b), "Autosave every 5 min");
	EXPECT_EQ(key("autosave"), "5");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	wm.prefs.restart_needed = 0;
	// Choosing the item already stored writes nothing and requests no restart.
	choose(b, 3);
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	choose(b, 7);   // outside the menu
	// An index of -1 is ignored as well: the key stays "5".
	choose(b, -1);
	EXPECT_EQ(key("autosave"), "5");
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	// Item 0 removes the key rather than storing a value, and this change requests a restart.
	choose(b, 0);
	EXPECT_EQ(key("autosave"), "<absent>");
	EXPECT_EQ(caption(b), "Autosave: OFF");
	EXPECT_EQ(wm.prefs.restart_needed, 1);

	// Toggles light while their key is present.
	window* backup = control("Make proj. backup before overwrite");
	// On, the button's color is the selection color blended 90 into the button color; off, the key
	// is removed and the plain button color returns.
	press_button(backup);
	EXPECT_EQ(key("proj_backup"), "1");
	EXPECT_EQ(backup->color, draw_blend(wm.selection_color, wm.button_color, 90));
	press_button(backup);
	EXPECT_EQ(key("proj_backup"), "<absent>");
	EXPECT_EQ(backup->color, wm.button_color);
}

TEST_F(app_prefs_test, StartingTemplateMustExistAndNotBeEmpty)
{
	// An empty file is refused the same way as a missing one, with a "not found" notice; a file
	// with content is accepted.
	ASSERT_TRUE(write_file(test_dir() + "/work/empty.kalder", ""));
	ASSERT_TRUE(write_file(test_dir() + "/work/song.kalder", "KLDR"));
	open_page(prefs_main_handler);
	window* b = control("Set starting template");
	struct row
	{
		const char* answer;   // "" none
		const char* stored;
		const char* notice;   // null: none
	};
	const row rows[] = {
		{ "1:/missing.kalder", "old", "!Error:\n1:/missing.kalder\nnot found" },
		{ "1:/empty.kalder", "old", "!Error:\n1:/empty.kalder\nnot found" },
		{ "", "old", nullptr },
		{ "1:/song.kalder", "1:/song.kalder", nullptr },
	};
	for (const row& r : rows) {
		// Every row starts from "old", so a refused or cancelled choice shows up as the key left
		// unchanged.
		set_key("template", "old");
		s_asked.clear();
		s_fdialog_answer = r.answer;
		press_button(b);
		// The first question is always the file dialog; a refusal adds a second one, the error
		// notice.
		ASSERT_GE(s_asked.size(), 1u);
		EXPECT_EQ(s_asked[0].title, "Set starting template");
		EXPECT_EQ(key("template"), r.stored) << r.answer;
		EXPECT_EQ(s_asked.size(), r.notice ? 2u : 1u) << r.answer;
		if (r.notice && s_asked.size() == 2) { EXPECT_EQ(s_asked[1].text, r.notice); }
	}
	s_asked.clear();
	// Reset removes the key and reports it with one notice.
	press_button(control("Reset starting template"));
	EXPECT_EQ(key("template"), "<absent>");
	ASSERT_EQ(s_asked.size(), 1u);
	EXPECT_EQ(s_asked[0].text, "!Template is reset successfully");
}

TEST_F(app_prefs_test, ClearSettingsAsksAndRequestsARestart)
{
	open_page(prefs_main_handler);
	window* b = control("Clear settings");
	// Answer 1 is "No" of "Yes;No": nothing is set. Answer 0, "Yes", sets the clear flag and asks
	// for a restart and an exit.
	s_answers = { 1 };
	press_button(b);
	EXPECT_EQ(g_app_clear_all_settings, 0);
	EXPECT_EQ(wm.exit_request, 0);
	s_answers = { 0 };
	press_button(b);
	ASSERT_EQ(s_asked.size(), 2u);
	EXPECT_EQ(s_asked[1].text, "!Clear all settings?\n(the app will restart)");
	EXPECT_EQ(s_asked[1].buttons, "Yes;No");
	EXPECT_EQ(g_app_clear_all_settings, 1);
	EXPECT_EQ(wm.restart_request, 1);
	EXPECT_NE(__atomic_load_n(&wm.exit_request, __ATOMIC_SEQ_CST), 0);
	// The next pass consumes the flag (tested with the application start).
	g_app_clear_all_settings = 0;
	wm.restart_request = 0;
	wm.exit_request = 0;
}

TEST_F(app_prefs_test, SpectrumDialogWritesOnlyWhatChanged)
{
	open_page(prefs_modules_handler);
	window* b = control("Spectrum analyzer");
	std::vector<std::string> menus;
	std::vector<int> first;
	std::function<void(dialog_item*)> change = nullptr;
	// Runs while the dialog is shown: it records the menu and first value of each of the four
	// items, then applies change as if the user had edited them.
	s_items = [&](dialog_item* items) {
		menus.clear();
		first.clear();
		for (int i = 0; i < 4; i++) {
			menus.push_back(items[i].menu ? items[i].menu : "");
			first.push_back(items[i].value);
		}
		if (change) change(items);
	};
	// "fftsx" 0 is shown as item 1, "OFF", of the third menu.
	set_key("fftsx", "0");
	s_answers = { 1 };
	change = [](dialog_item* items) { items[0].value = 5; };
	// Cancel writes nothing, even though item 0 was changed.
	press_button(b);   // Cancel
	ASSERT_EQ(menus.size(), 4u);
	EXPECT_EQ(menus[0], "Auto\n128\n256\n512\n1024 (default)\n2048\n4096\n8192");
	EXPECT_EQ(menus[1], "Auto\nrectangular\ntriangular\nsine (default)\nHann\nBlackman\nNuttall");
	EXPECT_EQ(menus[2], "Auto\nOFF\n64\n128\n256\n512 (default)\n1024");
	EXPECT_EQ(menus[3], "Auto\n64\n128\n256 (default)\n512\n1024");
	EXPECT_EQ(first, (std::vector<int> { 0, 0, 1, 0 }));   // "fftsx" 0 is "OFF"
	EXPECT_EQ(key("fft"), "<absent>");
	EXPECT_EQ(wm.prefs.restart_needed, 0);

	change = nullptr;
	s_answers = { 0 };
	// OK without changes keeps "fftsx" as it was and writes no other key.
	press_button(b);   // OK, nothing changed
	EXPECT_EQ(key("fftsx"), "0");
	EXPECT_EQ(key("fftw"), "<absent>");
	EXPECT_EQ(wm.prefs.restart_needed, 0);

	change = [](dialog_item* items) {
		// Item 5 of the first menu (Auto, 128, 256, 512, 1024, 2048) is stored as "2048".
		items[0].value = 5;
		items[3].value = 9;   // outside its menu: ignored
	};
	s_answers = { 0 };
	press_button(b);
	EXPECT_EQ(key("fft"), "2048");
	// Only changed items are written: "fftsx" keeps its "0".
	EXPECT_EQ(key("fftsx"), "0");
	EXPECT_EQ(key("fftsy"), "<absent>");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	change = nullptr;
	press_button(b);
	// Reopened, the dialog shows the stored "2048" as item 5.
	EXPECT_EQ(first[0], 5);
}

TEST_F(app_prefs_test, GridCellSizesStoreValuePlusOneUnlessDefault)
{
	// The scrollbar shows the stored value minus one: "7" appears as 6.
	set_key("tgrid_scale2", "7");
	open_page(prefs_timeline_handler);
	window* bar = control("Grid cell Y size", scrollbar_handler);
	ASSERT_NE(bar, nullptr);
	EXPECT_EQ(scrollbar_get_value(bar, &wm), 6);
	scrollbar_data* sd = (scrollbar_data*)bar->data;
	ASSERT_NE(sd->end_cb, nullptr);
	// end_cb is called directly, as the scrollbar would at the end of a drag; a default value
	// removes the key.
	sd->end_cb(sd->end_data, bar, 3);   // shown 4: the default
	EXPECT_EQ(key("tgrid_scale2"), "<absent>");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	// Value 4 is not the default and is stored as "5".
	sd->end_cb(sd->end_data, bar, 4);
	EXPECT_EQ(key("tgrid_scale2"), "5");
	window* xbar = control("Grid cell X size", scrollbar_handler);
	ASSERT_NE(xbar, nullptr);
	scrollbar_data* xd = (scrollbar_data*)xbar->data;
	// For X, 0 is the default and leaves no key; 31 is stored as "32".
	xd->end_cb(xd->end_data, xbar, 0);
	EXPECT_EQ(key("tgrid_scale"), "<absent>");
	xd->end_cb(xd->end_data, xbar, 31);
	EXPECT_EQ(key("tgrid_scale"), "32");
}

TEST_F(app_prefs_test, ToolbarFieldsStoreOnlyWhatDiffersFromTheDefault)
{
	const std::string tb1 = "<,undo,redo,>,stop,play3,play,play2,rec,lev,vol";
	open_page(prefs_toolbars_handler);
	std::vector<window*> f = fields();
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(text_get_text(f[0], &wm), tb1);
	EXPECT_STREQ(text_get_text(f[1], &wm), ">,cpu,<,clock");
	// The field reports Escape as well as Enter.
	EXPECT_NE(text_get_flags(f[0]) & TEXT_FLAG_ESCAPE_REPORTS, 0u);
	// Sets the text and reports it as the field would on Enter.
	auto enter = [&](const char* t) {
		text_set_text(f[0], t, &wm);
		text_report_change(f[0]);
	};
	// The default text stores nothing and requests no restart.
	enter(tb1.c_str());
	EXPECT_EQ(key("tb1_cfg"), "<absent>");
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	enter("play");
	EXPECT_EQ(key("tb1_cfg"), "play");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	wm.prefs.restart_needed = 0;
	// The same text a second time is no change, so no restart.
	enter("play");
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	// Empty text removes the key, and the field shows the default again.
	enter("");
	EXPECT_EQ(key("tb1_cfg"), "<absent>");
	EXPECT_EQ(text_get_text(f[0], &wm), tb1);
	EXPECT_EQ(wm.prefs.restart_needed, 1);
}

TEST_F(app_prefs_test, ToolbarHelpOpensTheManualOnlyForOnlineHelp)
{
	// A stand-in for the desktop's URL opener that records its argument.
	std::string bin = test_dir() + "/tmp/bin";
	std::string record = test_dir() + "/tmp/url.txt";
	ASSERT_EQ(system(("mkdir -p '" + bin + "'").c_str()), 0);
	ASSERT_TRUE(write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n"));
	ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
	std::string path = getenv("PATH") ? getenv("PATH") : "";
	setenv("PATH", (bin + ":" + path).c_str(), 1);

	open_page(prefs_toolbars_handler);
	// Close is answered first and Online help second; each time the Help dialog must start with
	// the toolbar description and list the names.
	for (const char* answer : { "Close", "Online help" }) {
		click_window(control("Help"));
		window* dlg = find_window_by_handler(wm.root, dialog_handler);
		ASSERT_NE(dlg, nullptr);
		dialog_data* dd = dialog_get_data(dlg);
		ASSERT_NE(dd, nullptr);
		EXPECT_EQ(std::string(dd->text).rfind("The toolbar is described by a string", 0), 0u);
		EXPECT_NE(std::string(dd->text).find("Available names: "), std::string::npos);
		redraw();
		click_window(find_window_by_name(dlg, answer, button_handler));
		redraw();
		EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr) << answer;
		// After Close, a pause of 200 ms shows that no opener ran.
		if (!strcmp(answer, "Close")) {
			usleep(200000);
			EXPECT_FALSE(file_exists(record));
		}
	}
	// The record is polled for with HANG_MS as the limit, because the opener can finish after the
	// click has returned.
	EXPECT_TRUE(wait_for([&] { return file_exists(record) && !read_file(record).empty(); }, HANG_MS, 5));
	// Online help passes the manual's toolbar section to the opener.
	EXPECT_EQ(read_file(record), "https://kalder.example/manual/#toolbars");
	setenv("PATH", path.c_str(), 1);
}

TEST_F(app_prefs_test, ToolbarResetActsOnlyWhileThePageIsShown)
{
	open_page(prefs_toolbars_handler);
	// replaced: the page is swapped for the recording page while the confirm dialog is open, and
	// Yes then changes nothing; otherwise Yes removes both keys and requests a restart.
	for (bool replaced : { true, false }) {
		set_key("tb1_cfg", "play");
		set_key("tb3_cfg", "stop");
		click_window(control("Reset"));
		window* dlg = find_window_by_handler(wm.root, dialog_handler);
		ASSERT_NE(dlg, nullptr);
		if (replaced) open_page(prefs_recording_handler);
		wm.prefs.restart_needed = 0;
		redraw();
		click_window(find_window_by_name(dlg, "Yes", button_handler));
		EXPECT_EQ(key("tb1_cfg"), replaced ? "play" : "<absent>");
		EXPECT_EQ(key("tb3_cfg"), replaced ? "stop" : "<absent>");
		EXPECT_EQ(wm.prefs.restart_needed, replaced ? 0 : 1);
		if (replaced) open_page(prefs_toolbars_handler);
	}
	// After the reset, a new toolbars page shows the default text.
	EXPECT_STREQ(text_get_text(fields()[0], &wm), "<,undo,redo,>,stop,play3,play,play2,rec,lev,vol");
}

TEST_F(app_prefs_test, MidiPageTextsAndTheEngineRecord)
{
	// Each choice is checked both in the profile and in the engine's MIDI keyboard record.
	kalder_midi_kbd* k = md->engine->midi_kbd;
	ASSERT_NE(k, nullptr);
	struct row
	{
		const char* sync;   // null: absent
		const char* text;
		int menu;
		int record;
	};
	// A stored value n of 3 or more gives menu item n, record n - 3 and the text n - 2: "5" gives
	// record 2 and "Sync source: 3". A missing key reads as "1", Any.
	const row rows[] = {
		{ "5", "Sync source: 3", 5, 2 },
		{ "0", "Sync source: None", 0, KALDER_MIDI_SYNC_NONE },
		{ nullptr, "Sync source: Any", 1, KALDER_MIDI_SYNC_ANY },
		{ "1", "Sync source: Any", 1, KALDER_MIDI_SYNC_ANY },
		{ "2", "Sync source: Public MIDI IN port", 2, KALDER_MIDI_KBDS - 1 },
		{ "3", "Sync source: 1", 3, 0 },
	};
	for (const row& r : rows) {
		set_key("midi_sync", r.sync);
		open_page(prefs_midi_handler);
		window* b = control("Sync source");
		EXPECT_EQ(caption(b), r.text);
		EXPECT_EQ(button_get_menu_val(b), r.menu) << r.text;
		EXPECT_EQ(k->sync_src, r.record) << r.text;
	}
	struct pc_row
	{
		const char* pc;
		const char* text;
		int menu;
	};
	// Out of range ("20") or missing reads as Any, item 16; "0" to "15" show channels 1 to 16.
	for (const pc_row& r : { pc_row { "20", "Mod.preview channel = Any", 16 }, pc_row { nullptr, "Mod.preview channel = Any", 16 },
			 pc_row { "0", "Mod.preview channel = 1", 0 }, pc_row { "15", "Mod.preview channel = 16", 15 } }) {
		set_key("midi_pc", r.pc);
		open_page(prefs_midi_handler);
		window* b = control("Mod.preview channel");
		EXPECT_EQ(caption(b), r.text);
		EXPECT_EQ(button_get_menu_val(b), r.menu) << r.text;
	}

	// Choices: the sync item 1 (Any) removes the key; velocity and octave reach the record.
	open_page(prefs_midi_handler);
	// Item 4 gives record 1, as 4 - 3.
	choose(control("Sync source"), 4);
	EXPECT_EQ(key("midi_sync"), "4");
	EXPECT_EQ(k->sync_src, 1);
	choose(control("Sync source"), 1);
	EXPECT_EQ(key("midi_sync"), "<absent>");
	// The offset is the item minus 4: item 6 stores "2", and item 4, offset 0, removes the key.
	choose(control("Octave offset"), 6);
	EXPECT_EQ(key("midi_oct_off"), "2");
	EXPECT_EQ(k->oct_off, 2);
	EXPECT_EQ(caption(control("Octave offset")), "Octave offset = 2");
	choose(control("Octave offset"), 4);
	EXPECT_EQ(key("midi_oct_off"), "<absent>");
	press_button(control("Ignore velocity"));
	EXPECT_EQ(k->no_vel, 1);
	choose(control("Mod.preview channel"), 16);
	EXPECT_EQ(key("midi_pc"), "<absent>");
	choose(control("Mod.preview channel"), 9);
	EXPECT_EQ(key("midi_pc"), "9");
	// None of these choices requests a restart: they reach the engine record directly.
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	// An octave offset from the profile beyond the menu is bounded.
	set_key("midi_oct_off", "2000000000");
	open_page(prefs_midi_handler);
	EXPECT_EQ(k->oct_off, 4);

	// The keyboard selectors list inputs, allow "Any", and store name and channel + 1.
	window* sel = control("MIDI controller 2", midi_selector_handler);
	ASSERT_NE(sel, nullptr);
	EXPECT_EQ(midi_selector_get_flags(sel), 0);
	// The selector lists MIDI sources only and has no flags.
	EXPECT_EQ(((midi_selector_data*)sel->data)->port_flags, OMBREL_MIDI_DEVICES_SOURCES);
	midi_selector_set_device(sel, "dev");
	midi_selector_set_channel(sel, -1);
	// The action handler is called directly, as the selector would after a change.
	sel->action_handler(sel->action_user_data, sel, &wm);
	EXPECT_EQ(key("midi_kbd2"), "dev");
	// The channel is stored plus one: -1 is "0" and 3 is "4"; the record keeps the channel itself.
	EXPECT_EQ(key("midi_kbd2_ch"), "0");
	EXPECT_EQ(k->channel[1], -1);
	midi_selector_set_device(sel, nullptr);
	midi_selector_set_channel(sel, 3);
	sel->action_handler(sel->action_user_data, sel, &wm);
	// A null device removes the name key, and the record gets no port.
	EXPECT_EQ(key("midi_kbd2"), "<absent>");
	EXPECT_EQ(key("midi_kbd2_ch"), "4");
	EXPECT_EQ(k->channel[1], 3);
	EXPECT_EQ(k->port[1], -1);   // no device: no port
}

TEST_F(app_prefs_test, RecordingAndTimelineMenus)
{
	open_page(prefs_recording_handler);
	window* m = control("Metronome");
	EXPECT_EQ(caption(m), "Metronome disabled");
	// Item 1 stores "50"; item 0 removes the key. Neither requests a restart.
	choose(m, 1);
	EXPECT_EQ(key("metronome"), "50");
	EXPECT_EQ(caption(m), "Metronome volume 50%");
	choose(m, 0);
	EXPECT_EQ(key("metronome"), "<absent>");
	press_button(control("Fit pattern to grid"));
	EXPECT_EQ(key("rec_no_pat_extend"), "1");
	EXPECT_EQ(wm.prefs.restart_needed, 0);   // read when recording starts

	open_page(prefs_timeline_handler);
	window* t = control("Show timeline");
	EXPECT_EQ(caption(t), "Show timeline = Auto");
	// Item 2 stores "0" and shows "NO"; item 0 removes the key.
	choose(t, 2);
	EXPECT_EQ(key("show_timeline"), "0");
	EXPECT_EQ(caption(t), "Show timeline = NO");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	choose(t, 0);
	EXPECT_EQ(key("show_timeline"), "<absent>");
	wm.prefs.restart_needed = 0;
	choose(t, 0);   // the same choice again changes nothing
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	// Any present value counts as on, so the first press removes the key and the next writes "1".
	set_key("linenum_hex", "5");
	press_button(control("Hex. line numbers"));
	EXPECT_EQ(key("linenum_hex"), "<absent>");
	press_button(control("Hex. line numbers"));
	EXPECT_EQ(key("linenum_hex"), "1");
}

}  // namespace

// The Preferences window with its Interface and Audio pages, the fonts
// dialog and "Set UI scale", on the window-less device. Modal questions and
// popup menus are answered through the pages' seams.
#include "widget_fixture.h"
#include "wm/dialogs/prefs.h"
#include "wm/x11_device.h"
#include "wm/theme.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Profile keys the pages may write. Each is removed before and after every test, so stored values
// never carry over from one test to the next.
const char* const KEYS[] = { "rotate", "maxfps", "touchcontrol", "pencontrol", "edit_mode_p", "edit_mode_t", "zoombtns",
	"doubleclick", "show_virt_kbd", "hide_virt_kbd", "locale_lang", "nofrecent", "showhf", "font_b", "font_mm",
	"font_s", "no_font_upscale", "int_font_scaling", "ppi", "scale", "fscale", "audiodriver", "audiodevice",
	"audiodevice_in", "buffer", "frequency", "width", "height", "fullscreen" };

// State shared through static inline members by the fake dialog and the fake popup menu: what they
// were asked, and the answers they give.
struct seam_calls
{
	static inline std::vector<std::string> questions;
	static inline int answer;
	static inline std::vector<std::string> menus;
	static inline std::string wanted;   // the popup picks the item with this text; empty: item `pick`
	static inline int pick;
};

// Stands in for the modal question: records the text (empty for null) and returns the preset
// answer.
int fake_dialog(const char*, const char* text, const char*, window_manager*)
{
	seam_calls::questions.push_back(text ? text : "");
	return seam_calls::answer;
}

// Stands in for the popup menu. It records the item list, then returns pick when no wanted text is
// set, otherwise the index of the line equal to wanted, or -1. For "a\nb" with wanted "b", the
// second pass finds e == npos, takes substr(2) = "b" and returns 1.
int fake_popup(const char*, const char* items, int, int, uint32_t, window_manager*)
{
	seam_calls::menus.push_back(items);
	if (seam_calls::wanted.empty()) return seam_calls::pick;
	std::string s = items;
	int n = 0;
	size_t p = 0;
	for (;;) {
		size_t e = s.find('\n', p);
		if (s.substr(p, e - p) == seam_calls::wanted) return n;
		if (e == std::string::npos) return -1;
		p = e + 1;
		n++;
	}
}

// Device lister giving three outputs whose names and descriptions are allocated with omem. The
// second description holds a line break, which must not split its menu item.
int fake_devices(const char*, char*** names, char*** infos, int)
{
	const char* n[3] = { "d0", "d1", "d2" };
	const char* i[3] = { "first", "x\ny", "third" };
	*names = (char**)omem_new(sizeof(char*) * 3, "test");
	*infos = (char**)omem_new(sizeof(char*) * 3, "test");
	for (int k = 0; k < 3; k++) {
		(*names)[k] = omem_strdup(n[k]);
		(*infos)[k] = omem_strdup(i[k]);
	}
	return 3;
}

// A device without a description, one with neither name nor description, and
// one after them: the items shown must still lead to their own names.
int gappy_devices(const char*, char*** names, char*** infos, int)
{
	const char* n[4] = { "d0", "nameless-info", "", "d3" };
	const char* i[4] = { "first", "", "", "fourth" };
	*names = (char**)omem_new(sizeof(char*) * 4, "test");
	*infos = (char**)omem_new(sizeof(char*) * 4, "test");
	for (int k = 0; k < 4; k++) {
		(*names)[k] = omem_strdup(n[k]);
		(*infos)[k] = omem_strdup(i[k]);
	}
	return 4;
}

// Minimal page handler: reports an 8-byte data size and returns 0 for every other event.
int test_page(wm_event* evt, window_manager*)
{
	return evt->type == EVT_GET_DATA_SIZE ? 8 : 0;
}

struct PrefsTest : widget_fixture
{
	// Installs the fakes, then rebuilds the section table: the custom "Test" page at index 0,
	// followed by the standard sections. That puts Interface at 1 and Audio at 2.
	void SetUp() override
	{
		for (const char* k : KEYS) oprofile_remove_key(k, nullptr);
		widget_fixture::SetUp();
		seam_calls::questions.clear();
		seam_calls::menus.clear();
		seam_calls::answer = 1;
		seam_calls::wanted.clear();
		seam_calls::pick = -1;
		prefs_dialog = fake_dialog;
		prefs_popup_menu = fake_popup;
		prefs_clear_sections(&wm);
		const char* names[1] = { "Test" };
		const window_handler handlers[1] = { test_page };
		prefs_add_sections(names, handlers, 1, &wm);
		prefs_add_std_sections(&wm);
	}
	// Clears wm.sound first, because tests point it at local objects. Then it restores the real
	// dialog, popup menu and device lister for later tests.
	void TearDown() override
	{
		wm.sound = nullptr;
		widget_fixture::TearDown();
		prefs_dialog = dialog;
		prefs_popup_menu = popup_menu;
		prefs_get_sound_devices = ombrel_sound_get_devices;
		for (const char* k : KEYS) oprofile_remove_key(k, nullptr);
	}

	// Opens the Preferences window on section n; the page window.
	window* open_page(int n)
	{
		prefs_open(nullptr, &wm);
		window* prefs = wm.prefs.win;
		EXPECT_NE(prefs, nullptr);
		if (!prefs) return nullptr;
		window* list = find_window_by_name(prefs, "Sections", list_handler);
		EXPECT_NE(list, nullptr);
		if (!list) return nullptr;
		// Selecting the list item alone does not switch pages. Calling the list's action handler
		// and then pumping the queue builds the page named "Section".
		list_select_item(list, n, 0);
		list->action_handler(list->action_user_data, list, &wm);
		pump();
		return find_window_by_name(prefs, "Section", nullptr);
	}
	// Buttons are found by their localized caption for the given string id.
	window* button(window* parent, int string_id) { return find_window_by_name(parent, wm_get_string(string_id), button_handler); }
	std::string caption(window* b)
	{
		button_data* d = widget_data_of<button_data>(b, button_handler);
		return d && d->caption ? d->caption : "";
	}
	// A menu choice as the button reports it.
	void choose(window* b, int item)
	{
		ASSERT_NE(b, nullptr);
		// The item goes into action_result before the handler runs, since the handler reads the
		// choice from there. Pumping afterwards lets any events it queued finish.
		b->action_result = item;
		b->action_handler(b->action_user_data, b, &wm);
		pump();
	}
	void act(window* b) { choose(b, 0); }
	// A removed key reads as "(absent)", so expectations can tell a removal from any stored value.
	std::string key(const char* k) { return oprofile_get_str_value(k, "(absent)", nullptr); }
	bool has(const char* k) { return oprofile_get_str_value(k, nullptr, nullptr) != nullptr; }
};

TEST_F(PrefsTest, SectionsBeyondTheTableAreRefusedAndLogged)
{
	// 40 sections exceed WM_PREFS_SECTIONS. The call fails with -1, yet the table stays full and
	// the slot after the last filled one stays null.
	prefs_clear_sections(&wm);
	std::vector<const char*> names(40, "S");
	std::vector<window_handler> handlers(40, test_page);
	EXPECT_EQ(prefs_add_sections(names.data(), handlers.data(), 40, &wm), -1);
	EXPECT_EQ(wm.prefs.sections_count, WM_PREFS_SECTIONS);
	EXPECT_EQ(wm.prefs.section_names[WM_PREFS_SECTIONS], nullptr);
}

TEST_F(PrefsTest, RotationAsksRestartOnlyWhenChanged)
{
	oprofile_set_int_value("rotate", 90, nullptr);
	window* page = open_page(1);
	ASSERT_NE(page, nullptr);
	// Item 1 stores 90, the value already there, so nothing changes and no restart is asked. After
	// the profile is switched to 180 behind the page's back, item 0 removes the key, counts as a
	// change and flags a restart.
	window* rot = button(page, 68);
	choose(rot, 1);
	EXPECT_EQ(key("rotate"), "90");
	EXPECT_EQ(wm.prefs.restart_needed, 0);

	oprofile_set_int_value("rotate", 180, nullptr);
	choose(rot, 0);
	EXPECT_FALSE(has("rotate"));
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	EXPECT_EQ(caption(rot), "Rotation = 0");
}

TEST_F(PrefsTest, DoubleClickAppliesAtOnceWithoutRestart)
{
	window* page = open_page(1);
	ASSERT_NE(page, nullptr);
	// Item 4 stores 250 and is applied to double_click_time at once, so no restart is needed. The
	// button also remembers 4 as its menu value.
	window* dc = button(page, 73);
	choose(dc, 4);
	EXPECT_EQ(key("doubleclick"), "250");
	EXPECT_EQ(wm.double_click_time, 250);
	EXPECT_EQ(wm.prefs.restart_needed, 0);
	EXPECT_EQ(caption(dc), "Double click = 250ms");
	EXPECT_EQ(button_get_menu_val(dc), 4);
}

TEST_F(PrefsTest, ControlTypeClearsEditModesOnlyWhenItChanges)
{
	oprofile_set_int_value("touchcontrol", 1, nullptr);
	oprofile_set_int_value("edit_mode_p", 1, nullptr);
	oprofile_set_int_value("edit_mode_t", 1, nullptr);
	window* page = open_page(1);
	ASSERT_NE(page, nullptr);
	// Item 2 stores pencontrol and removes touchcontrol, and because the type changed both edit
	// modes are removed. Choosing the same item again is no change, so edit modes set afterwards
	// stay.
	window* ct = button(page, 74);
	choose(ct, 2);
	EXPECT_EQ(key("pencontrol"), "1");
	EXPECT_FALSE(has("touchcontrol"));
	EXPECT_FALSE(has("edit_mode_p"));
	EXPECT_FALSE(has("edit_mode_t"));
	EXPECT_EQ(caption(ct), "Control type = Pen or Mouse");

	oprofile_set_int_value("edit_mode_p", 1, nullptr);
	oprofile_set_int_value("edit_mode_t", 1, nullptr);
	choose(ct, 2);
	EXPECT_TRUE(has("edit_mode_p"));
	EXPECT_TRUE(has("edit_mode_t"));
}

TEST_F(PrefsTest, MenuItemsStoreTheirValues)
{
	window* page = open_page(1);
	ASSERT_NE(page, nullptr);
	struct
	{
		int button, item;
		const char* key;
		const char* value;
	} cases[] = {
		{ 67, 7, "maxfps", "120" }, { 67, 0, "maxfps", "(absent)" }, { 78, 2, "zoombtns", "0" },
		{ 78, 1, "zoombtns", "1" }, { 79, 2, "hide_virt_kbd", "1" }, { 79, 1, "show_virt_kbd", "1" },
		{ 79, 1, "hide_virt_kbd", "(absent)" }, { 100, 2, "locale_lang", "ru_RU" }, { 100, 0, "locale_lang", "(absent)" },
		{ 67, 11, "maxfps", "(absent)" },
	};
	for (auto& c : cases) {
		choose(button(page, c.button), c.item);
		EXPECT_EQ(key(c.key), c.value) << c.button << " " << c.item;
	}
	// At least one of these changes flags a restart. Button 132 toggles nofrecent on, then off
	// again.
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	act(button(page, 132));
	EXPECT_EQ(key("nofrecent"), "1");
	act(button(page, 132));
	EXPECT_FALSE(has("nofrecent"));
}

TEST_F(PrefsTest, ClosingAsksToRestartAndYesSetsBothRequests)
{
	// Answer 0 accepts the restart question, which sets both the restart and exit requests; answer
	// 1 sets neither. Either way the rotation chosen stays stored.
	for (int answer : { 0, 1 }) {
		SCOPED_TRACE(answer);
		seam_calls::questions.clear();
		seam_calls::answer = answer;
		wm.restart_request = 0;
		wm.exit_request = 0;
		oprofile_set_int_value("rotate", 180, nullptr);
		window* page = open_page(1);
		ASSERT_NE(page, nullptr);
		// Choosing 90 while 180 is stored flags a restart, so closing asks string 60 exactly once.
		choose(button(page, 68), 1);
		window* close = button(wm.prefs.win, 10);
		act(close);
		EXPECT_EQ(wm.prefs.win, nullptr);
		ASSERT_EQ(seam_calls::questions.size(), 1u);
		EXPECT_EQ(seam_calls::questions[0], wm_get_string(60));
		EXPECT_EQ(wm.restart_request, answer == 0);
		EXPECT_EQ(wm.exit_request, answer == 0);
		EXPECT_EQ(key("rotate"), "90");
	}
}

TEST_F(PrefsTest, ClosingWithoutRestartNeedAsksNothing)
{
	window* page = open_page(1);
	ASSERT_NE(page, nullptr);
	// The double-click change needs no restart, so a close request shuts the window without a
	// question.
	choose(button(page, 73), 4);
	send_event(wm.prefs.win, EVT_CLOSE_REQUEST, &wm);
	pump();
	EXPECT_EQ(wm.prefs.win, nullptr);
	EXPECT_TRUE(seam_calls::questions.empty());
}

TEST_F(PrefsTest, SwitchingSectionsGrowsTheWindowForThePage)
{
	window* page = open_page(1);
	ASSERT_NE(page, nullptr);
	EXPECT_GT(wm.prefs.page_ysize, 0);
	// The window's height must hold the page plus three element spacings and one row of buttons.
	EXPECT_GE(wm.prefs.win->ysize, wm.prefs.page_ysize + 3 * wm.interelement_space + wm.button_ysize);
	EXPECT_NE(button(page, 68), nullptr);
}

// Returns the dialog's i-th button, or null when the dialog has no data or fewer buttons.
window* dialog_button(window* dlg, int i)
{
	dialog_data* d = dialog_get_data(dlg);
	return d && i < d->buttons_count ? d->buttons[i] : nullptr;
}

TEST_F(PrefsTest, FontsResetThenOkChangesNothing)
{
	// These stored font choices equal what Reset restores, so OK after Reset finds nothing
	// changed.
	oprofile_set_int_value("font_b", 1, nullptr);
	oprofile_set_int_value("font_mm", 0, nullptr);
	oprofile_set_int_value("font_s", WM_DEFAULT_FONT_SMALL, nullptr);
	prefs_ui_fonts_handler(nullptr, nullptr, &wm);
	pump();
	window* dlg = find_window_by_name(wm.root, wm_get_string(94), dialog_handler);
	ASSERT_NE(dlg, nullptr);
	dialog_item* items = dialog_get_items(dlg);
	ASSERT_NE(items, nullptr);
	// Dialog item values are the font number plus one, so 3 here means font 2.
	dialog_get_item(items, 0x66626967)->value = 3;   // as if "Small" had been picked
	window* reset = dialog_button(dlg, 2);
	ASSERT_NE(reset, nullptr);
	// A click on button 2, Reset, puts the defaults back into the items and leaves the dialog
	// open.
	click(reset->screen_x + 2, reset->screen_y + 2);
	dlg = find_window_by_name(wm.root, wm_get_string(94), dialog_handler);
	ASSERT_NE(dlg, nullptr) << "Reset keeps the dialog open";
	EXPECT_EQ(dialog_get_item(dialog_get_items(dlg), 0x66626967)->value, 2);
	EXPECT_EQ(dialog_get_item(dialog_get_items(dlg), 0x666D6564)->value, 1);
	EXPECT_EQ(dialog_get_item(dialog_get_items(dlg), 0x66736D6C)->value, WM_DEFAULT_FONT_SMALL + 1);
	window* ok = dialog_button(dlg, 0);
	// OK closes the dialog. The keys keep their stored values and no restart is flagged.
	click(ok->screen_x + 2, ok->screen_y + 2);
	EXPECT_EQ(find_window_by_name(wm.root, wm_get_string(94), dialog_handler), nullptr);
	EXPECT_EQ(key("font_b"), "1");
	EXPECT_EQ(key("font_mm"), "0");
	EXPECT_EQ(key("font_s"), std::to_string(WM_DEFAULT_FONT_SMALL));
	EXPECT_EQ(wm.prefs.restart_needed, 0);
}

TEST_F(PrefsTest, FontsOkStoresChoices)
{
	prefs_ui_fonts_handler(nullptr, nullptr, &wm);
	pump();
	window* dlg = find_window_by_name(wm.root, wm_get_string(94), dialog_handler);
	ASSERT_NE(dlg, nullptr);
	dialog_item* items = dialog_get_items(dlg);
	dialog_get_item(items, 0x66626967)->value = 3;   // Big: "Small" = font 2
	dialog_get_item(items, 0x666D6564)->value = 2;   // mono: "Big" = font 1
	dialog_get_item(items, 0x75707363)->value = 1;   // upscale OFF
	window* ok = dialog_button(dlg, 0);
	click(ok->screen_x + 2, ok->screen_y + 2);
	// font_s stays absent because it was not changed. Value 1 on the upscale item stores
	// no_font_upscale = 1, and the changes flag a restart.
	EXPECT_EQ(key("font_b"), "2");
	EXPECT_EQ(key("font_mm"), "1");
	EXPECT_FALSE(has("font_s"));
	EXPECT_EQ(key("no_font_upscale"), "1");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
}

TEST_F(PrefsTest, UiScaleAutoRemovesKeysAndLowPpiStoresTen)
{
	// With ppi and both scales stored, button 124 followed by the first button removes all three
	// keys and flags a restart.
	oprofile_set_int_value("ppi", 100, nullptr);
	oprofile_set_int_value("scale", 256, nullptr);
	oprofile_set_int_value("fscale", 256, nullptr);
	prefs_scale_open(&wm);
	pump();
	window* win = wm.prefs.scale_win;
	ASSERT_NE(win, nullptr);
	act(button(win, 124));
	act(button(win, 0));
	EXPECT_EQ(wm.prefs.scale_win, nullptr);
	EXPECT_FALSE(has("ppi"));
	EXPECT_FALSE(has("scale"));
	EXPECT_FALSE(has("fscale"));
	EXPECT_EQ(wm.prefs.restart_needed, 1);

	oprofile_set_int_value("ppi", 100, nullptr);
	prefs_scale_open(&wm);
	pump();
	win = wm.prefs.scale_win;
	ASSERT_NE(win, nullptr);
	// The PPI bar is set to 5 and its handler is called as a drag would call it. OK then stores 10
	// for that position.
	window* bar = find_window_by_name(win, "PPI", scrollbar_handler);
	ASSERT_NE(bar, nullptr);
	scrollbar_set_value(bar, 5);
	bar->action_handler(bar->action_user_data, bar, &wm);
	redraw();
	act(button(win, 0));
	EXPECT_EQ(key("ppi"), "10");
}

TEST_F(PrefsTest, WindowParametersStoreSizeAndKeepItFromTheWriteBack)
{
	struct answer
	{
		// Answers the parameters dialog by writing 1024 and 700 into the dialog's items 1 and 3,
		// then returning 0 to accept.
		static int ok(const char*, const char*, const char*, window_manager* wm)
		{
			wm->dialog.items[1].value = 1024;
			wm->dialog.items[3].value = 700;
			return 0;
		}
	};
	prefs_dialog = answer::ok;
	prefs_ui_window_params_handler(nullptr, nullptr, &wm);
	EXPECT_EQ(key("width"), "1024");
	EXPECT_EQ(key("height"), "700");
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	// Besides the restart, storing the size raises keep_stored_window_size.
	EXPECT_EQ(wm.prefs.keep_stored_window_size, 1);
}

// ---- Audio ----

TEST_F(PrefsTest, BufferCaptionUsesTheStreamRate)
{
	// The buffer caption divides 512 frames by the stream's rate. With wm.sound at 48000 Hz it
	// shows 512 × 1000 / 48000 = 10 ms; without a stream it shows 11 ms. The stored driver "jack"
	// is shown as "JACK".
	oprofile_set_int_value("buffer", 512, nullptr);
	oprofile_set_str_value("audiodriver", "jack", nullptr);
	window* page = open_page(2);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(caption(find_window_by_name(page, "Audio buffer size", button_handler)), "Buffer = 512; 11 ms");
	EXPECT_EQ(caption(find_window_by_name(page, "Driver", button_handler)), "Driver = JACK");
	send_event(wm.prefs.win, EVT_CLOSE_REQUEST, &wm);
	pump();

	// A zeroed stream with only freq set is enough for the caption. TearDown clears wm.sound
	// before this local goes out of scope.
	ombrel_sound s = {};
	s.freq = 48000;
	wm.sound = &s;
	page = open_page(2);
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(caption(find_window_by_name(page, "Audio buffer size", button_handler)), "Buffer = 512; 10 ms");
	redraw();
}

TEST_F(PrefsTest, DriverChoice)
{
	oprofile_set_str_value("audiodriver", "jack", nullptr);
	oprofile_set_str_value("audiodevice", "hw:1", nullptr);
	oprofile_set_str_value("audiodevice_in", "hw:2", nullptr);
	window* page = open_page(2);
	ASSERT_NE(page, nullptr);
	window* drv = find_window_by_name(page, "Driver", button_handler);
	// Picking JACK again is no change, so the devices stay and no restart is flagged. SDL stores
	// "sdl", removes both device keys and flags a restart. With pick -1 the menu closed without a
	// choice, which changes nothing.
	seam_calls::wanted = "JACK";
	act(drv);
	ASSERT_EQ(seam_calls::menus.size(), 1u);
	EXPECT_EQ(key("audiodevice"), "hw:1");
	EXPECT_EQ(wm.prefs.restart_needed, 0);

	seam_calls::wanted = "SDL";
	act(drv);
	EXPECT_EQ(key("audiodriver"), "sdl");
	EXPECT_FALSE(has("audiodevice"));
	EXPECT_FALSE(has("audiodevice_in"));
	EXPECT_EQ(wm.prefs.restart_needed, 1);
	EXPECT_EQ(caption(drv), "Driver = SDL");

	seam_calls::wanted.clear();
	seam_calls::pick = -1;   // closed without a choice
	wm.prefs.restart_needed = 0;
	act(drv);
	EXPECT_EQ(key("audiodriver"), "sdl");
	EXPECT_EQ(wm.prefs.restart_needed, 0);
}

TEST_F(PrefsTest, DeviceDescriptionsWithLineEndsKeepItemsAligned)
{
	// The menu lists string 16 first, then each description with its line break turned into a
	// space. Item 3 is therefore still the third device, d2, and the caption shows its
	// description. Item 2 of the input menu stores d1; item 0 removes the key.
	prefs_get_sound_devices = fake_devices;
	window* page = open_page(2);
	ASSERT_NE(page, nullptr);
	window* out = find_window_by_name(page, "Output device", button_handler);
	seam_calls::pick = 3;
	act(out);
	ASSERT_EQ(seam_calls::menus.size(), 1u);
	EXPECT_EQ(seam_calls::menus[0], std::string(wm_get_string(16)) + "\nfirst\nx y\nthird");
	EXPECT_EQ(key("audiodevice"), "d2");
	EXPECT_EQ(caption(out), "Output = third");
	seam_calls::pick = 2;
	act(find_window_by_name(page, "Input device", button_handler));
	EXPECT_EQ(key("audiodevice_in"), "d1");
	seam_calls::pick = 0;
	act(out);
	EXPECT_FALSE(has("audiodevice"));
}

TEST_F(PrefsTest, DevicesWithoutDescriptionsKeepItemsAligned)
{
	// An empty description falls back to the device name, and a device with neither is left out of
	// the menu. Items 1, 2 and 3 must still map to d0, nameless-info and d3.
	prefs_get_sound_devices = gappy_devices;
	window* page = open_page(2);
	ASSERT_NE(page, nullptr);
	window* out = find_window_by_name(page, "Output device", button_handler);
	struct
	{
		int pick;
		const char* stored;
	} cases[] = { { 1, "d0" }, { 2, "nameless-info" }, { 3, "d3" } };
	for (const auto& c : cases) {
		seam_calls::pick = c.pick;
		act(out);
		EXPECT_EQ(seam_calls::menus.back(), std::string(wm_get_string(16)) + "\nfirst\nnameless-info\nfourth");
		EXPECT_EQ(key("audiodevice"), c.stored) << c.pick;
	}
}

TEST_F(PrefsTest, BufferAndRateMenus)
{
	window* page = open_page(2);
	ASSERT_NE(page, nullptr);
	// Item 3 of the buffer menu stores 512, and its menu line reads "512; 11 ms". The rate button,
	// string 105, stores 48000 on item 2 and removes the key on item 0.
	seam_calls::pick = 3;
	act(find_window_by_name(page, "Audio buffer size", button_handler));
	EXPECT_EQ(key("buffer"), "512");
	EXPECT_NE(seam_calls::menus.back().find("\n512; 11 ms\n"), std::string::npos);
	window* rate = find_window_by_name(page, wm_get_string(105), button_handler);
	choose(rate, 2);
	EXPECT_EQ(key("frequency"), "48000");
	EXPECT_EQ(caption(rate), "Sample rate = 48000 Hz");
	choose(rate, 0);
	EXPECT_FALSE(has("frequency"));
}

TEST_F(PrefsTest, AudioPageWithSdlDummyStream)
{
	// SDL's dummy driver lets a stream open without a sound device. The expected caption uses the
	// rate the stream actually got, truncated: at 48000 Hz, 1024 × 1000 / 48000 gives 21.
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	oprofile_set_str_value("audiodriver", "sdl", nullptr);
	oprofile_set_int_value("buffer", 1024, nullptr);
	ombrel_sound ss = {};
	ASSERT_EQ(ombrel_sound_init(&ss, &wm, 0, 48000, 2, 0), 0);
	ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "sdl");
	wm.sound = &ss;
	window* page = open_page(2);
	ASSERT_NE(page, nullptr);
	char want[64];
	snprintf(want, sizeof want, "Buffer = 1024; %d ms", 1024 * 1000 / ss.freq);
	EXPECT_EQ(caption(find_window_by_name(page, "Audio buffer size", button_handler)), want);
	EXPECT_EQ(caption(find_window_by_name(page, "Driver", button_handler)), "Driver = SDL");
	redraw();
	// Preferences closes and wm.sound is cleared before ombrel_sound_deinit runs on the stream.
	send_event(wm.prefs.win, EVT_CLOSE_REQUEST, &wm);
	pump();
	wm.sound = nullptr;
	ombrel_sound_deinit(&ss);
}

}  // namespace

// A tool window opened from the Interface page gives the focus back when it
// closes: Escape then closes Preferences without a click into it first.
TEST_F(PrefsTest, ToolWindowsGiveTheFocusBackWhenTheyClose)
{
	// Each entry pairs a tool's button index among the page's button children with the prefs_state
	// member that holds the tool's window while open. That member is read through a
	// pointer-to-member.
	struct
	{
		int button;   // index among the page's buttons
		window* prefs_state::*open;
	} tools[] = { { 10, &prefs_state::keymap_win }, { 4, &prefs_state::theme_win },
		{ 1, &prefs_state::scale_win } };
	for (const auto& t : tools) {
		SCOPED_TRACE(t.button);
		window* page = open_page(1);
		ASSERT_NE(page, nullptr);
		window* prefs = wm.prefs.win;
		// a real click on the page's button, as a user opens the tool
		std::vector<window*> buttons;
		for (int i = 0; i < page->children_count; i++)
			if (page->children[i]->handler == button_handler) buttons.push_back(page->children[i]);
		ASSERT_GT(buttons.size(), (size_t)t.button);
		window* b = buttons[(size_t)t.button];
		redraw();
		// The redraw gives the button its screen coordinates, and a real click on its centre opens
		// the tool as a user would.
		click(b->screen_x + b->xsize / 2, b->screen_y + b->ysize / 2);
		pump();
		window* tool = wm.prefs.*t.open;
		ASSERT_NE(tool, nullptr);
		ASSERT_NE(wm.focus_window, nullptr);
		// closed as its "Close" button or its decorator's Escape does it
		ASSERT_EQ(send_event(tool, EVT_CLOSE_REQUEST, &wm), 0);
		pump();
		EXPECT_EQ(wm.prefs.*t.open, nullptr) << "the tool closed";
		ASSERT_NE(wm.focus_window, nullptr) << "the focus came back";
		// The new focus must be Preferences itself or a window inside it, found by walking up the
		// parents.
		window* w = wm.focus_window;
		while (w && w != prefs) w = w->parent;
		EXPECT_EQ(w, prefs) << wm.focus_window->name;
		widget_fixture::key(KEY_ESCAPE);
		pump();
		EXPECT_EQ(wm.prefs.win, nullptr) << "Escape closed Preferences";
		// If Escape did not close it, the window is removed through its parent, so the next round
		// starts without Preferences open.
		while (wm.prefs.win) {
			remove_window(wm.prefs.win->parent, &wm);
			pump();
		}
	}
}

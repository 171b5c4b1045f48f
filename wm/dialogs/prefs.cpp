// The Preferences window, its section list, the "Interface" page and the
// windows that page opens (window parameters, fonts, "Set UI scale").
#include "wm/dialogs/prefs.h"
#include "wm/widgets/scroll_view.h"
#include "wm/decorator.h"
#include "wm/draw.h"
#include "wm/font_data.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/row_layout.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Calls in this file go through this pointer rather than calling dialog directly. Assigning
// another function with the same signature therefore replaces the restart question in prefs_close
// and the window parameters dialog.
int (*prefs_dialog)(const char* title, const char* text, const char* buttons, window_manager* wm) = dialog;
// Replaceable in the same way as prefs_dialog; it starts as popup_menu.
int (*prefs_popup_menu)(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm) =
	popup_menu;

namespace {

// Never returns null: a missing string id gives an empty string, so the result can go straight
// into %s formats and size calculations.
const char* str(int id)
{
	const char* s = wm_get_string(id);
	return s ? s : "";
}

// A key counts as present if it has any stored value. Flag keys such as pencontrol, nofrecent and
// showhf are read only this way, which is why set_or_remove stores 1 just to create them.
bool has_key(const char* key)
{
	return oprofile_get_str_value(key, nullptr, nullptr) != nullptr;
}

int key_int(const char* key, int def)
{
	return oprofile_get_int_value(key, def, nullptr);
}

// Writes the whole profile. Each path here that changes keys calls it once, after all of that
// path's changes.
void save()
{
	oprofile_save(nullptr);
}

// A content window inside a decorator is closed through its frame so the title bar goes too. Any
// other window is returned as is, and null stays null.
window* top_of(window* win)
{
	return win && win->parent && win->parent->handler == decorator_handler ? win->parent : win;
}

// The regions are recalculated and the whole root is redrawn because removing a top-level window
// uncovers what lay beneath it.
void close_window(window* win, window_manager* wm)
{
	remove_window(top_of(win), wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// Opens a decorated window of seven button widths under the root: focused,
// shown unless marked hidden, raised. The content window, or null.
window* open_decorated(const char* title, void* host, window_handler handler, window_manager* wm)
{
	// Without a root there is nothing to attach to, so nothing is created and the caller gets
	// null.
	if (!wm->root) return nullptr;
	// Example: with button_xsize 80 the window is 560 wide and 560*11/16 = 385 high.
	// prefs_list_action uses the same base height.
	int xsize = wm->button_xsize * 7;
	window* top = new_window_with_decorator(title, xsize, xsize * 11 / 16, wm->dialog_color, wm->root, host, handler,
		DECOR_FLAG_ESCAPE_CLOSES, wm);
	// A frame without a child means the content window was not built; this is treated as failure.
	if (!top || top->children_count < 1) return nullptr;
	window* win = top->children[0];
	set_focus_window(win, wm);
	show_window(top, wm);
	bring_window_to_front(top);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	return win;
}

// ---- Preferences window ----

struct prefs_data
{
	// The Preferences content window; close_window reaches its frame through it.
	window* win;
	window* close;
	window* list;
	// The widest section name plus two gaps, and at least 16. new_page places the page view just
	// right of this width.
	int32_t list_xsize;
	// Index of the section on show. Selecting it again in the list does nothing.
	int32_t cur;
	// The scroll view that holds the current page, not the page itself, or null if building it
	// failed.
	window* page;
};

prefs_data* prefs_of(window* win)
{
	return widget_data_of<prefs_data>(win, prefs_handler);
}

void prefs_close(prefs_data* d, window_manager* wm)
{
	// The window goes first. Only when some change asked for a restart is the question asked;
	// answer 0 sets restart_request and requests exit.
	close_window(d->win, wm);
	if (!wm->prefs.restart_needed) return;
	if (prefs_dialog(nullptr, str(60), str(3), wm) == 0) {
		wm->restart_request = 1;
		wm_exit_request(wm);
	}
}

int prefs_close_action(void* user_data, window*, window_manager* wm)
{
	prefs_close((prefs_data*)user_data, wm);
	return 1;
}

// A page sits in a scroll view: on a screen too small for it the page
// scrolls, as the section list does, instead of losing its last items.
window* new_page(prefs_data* d, int n, window_manager* wm)
{
	// The view starts at g + list_xsize + g: one gap to the right of the list, which itself starts
	// one gap from the left edge.
	const int g = wm->interelement_space;
	window* view = new_window("Section view", 2 * g + d->list_xsize, g, 1, 1, d->win->color, d->win,
		scroll_view_handler, wm);
	if (!view) return nullptr;
	// Together with the next controller this stretches the view to one gap from the right and
	// bottom edges; the 1x1 size is only a starting value.
	set_window_controller(view, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	set_window_controller(view, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	// Reset before the page is built. A section handler reports its content height here while
	// handling its creation, as ui_after_create does; a handler that reports nothing leaves 0,
	// which scroll_view_set_body and prefs_list_action then read.
	wm->prefs.page_ysize = 0;
	window* page = new_window("Section", 0, 0, 1, 1, d->win->color, view, wm->prefs.section_handlers[n], wm);
	// If the page cannot be built the empty view is removed, so a null result leaves nothing
	// behind.
	if (!page) {
		remove_window(view, wm);
		return nullptr;
	}
	scroll_view_set_body(view, page, wm->prefs.page_ysize, wm);
	return view;
}

int prefs_list_action(void* user_data, window* list, window_manager* wm)
{
	prefs_data* d = (prefs_data*)user_data;
	// Escape in the list closes the whole Preferences window, the same as the Close button.
	if (list_get_action(list, wm) == LIST_ACTION_ESCAPE) {
		prefs_close(d, wm);
		return 1;
	}
	int n = list_get_selected(list);
	// An index out of range, or the section already on show, changes nothing.
	if (n < 0 || n >= wm->prefs.sections_count || n == d->cur) return 1;
	// The old view, along with its page, is removed before the new one is built, so only one page
	// sits under the window.
	if (d->page) remove_window(d->page, wm);
	d->page = nullptr;
	d->cur = n;
	d->page = new_page(d, n, wm);
	if (d->page) show_window(d->page, wm);
	// Raised again so that it stays above the newly created view.
	if (d->close) bring_window_to_front(d->close);
	const int g = wm->interelement_space;
	int base = wm->button_xsize * 7 * 11 / 16;
	// Example with button 80x24, gap 4 and a page 300 high: base is 560*11/16 = 385 and need is
	// 300+12+24 = 336, so the height stays 385.
	int need = wm->prefs.page_ysize + 3 * g + wm->button_ysize;
	resize_window_with_decorator(d->win, -1, std::max(base, need), wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
	return 1;
}

void prefs_after_create(prefs_data* d, window* win, window_manager* wm)
{
	d->win = win;
	wm->prefs.win = win;
	wm->prefs.restart_needed = 0;
	const int g = wm->interelement_space;
	int count = wm->prefs.sections_count;
	d->list_xsize = 16;
	// Example: with names 70 and 90 pixels wide and gap 4, the width is max(16, 78, 98) = 98.
	for (int i = 0; i < count; i++)
		d->list_xsize = std::max(d->list_xsize, string_x_size(wm->prefs.section_names[i], win->font, wm) + g * 2);

	// Set just before the list is created so that this list is built without a scrollbar.
	wm->widgets.next_list_options |= LIST_OPT_NO_SCROLLBAR;
	d->list = new_window("Sections", g, g, d->list_xsize, 1, wm->list_background, win, list_handler, wm);
	if (d->list) {
		// The bottom edge sits one button row plus two gaps above the window bottom, which leaves
		// room for Close.
		set_window_controller(d->list, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, wm->button_ysize + 2 * g);
		olist* items = list_get_items(d->list);
		for (int i = 0; i < count && items; i++) olist_add_item(wm->prefs.section_names[i], 0, items);
		list_select_item(d->list, 0, 1);
		set_window_action_handler(d->list, prefs_list_action, d);
	}
	d->cur = 0;
	// Section 0 is built at once to match the list's initial selection. With no sections, no page
	// is made.
	if (count > 0) d->page = new_page(d, 0, wm);

	const char* caption = str(10);
	d->close = new_window(caption, g, 0, button_optimal_width(caption, win->font, 0, wm), wm->button_ysize,
		wm->button_color, win, button_handler, wm);
	if (d->close) {
		set_window_action_handler(d->close, prefs_close_action, d);
		// Close sits in the bottom row: its top is one gap plus a button height above the bottom,
		// and its bottom is one gap above it.
		set_window_controller(d->close, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + wm->button_ysize);
		set_window_controller(d->close, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	}
}

bool pointer_event(int type, bool with_up)
{
	// Claims presses and every type numbered from EVT_MOUSE_MOVE to EVT_TOUCH_MOVE inclusive, so
	// these do not pass through. Releases are claimed only with with_up, which the scale window
	// asks for.
	return type == EVT_MOUSE_DOWN || (type >= EVT_MOUSE_MOVE && type <= EVT_TOUCH_MOVE) ||
		(with_up && type == EVT_MOUSE_UP);
}

// ---- Interface page ----

enum ui_button {
	// Order matters. The values index buttons and captions and fix the order in which
	// ui_after_create places the rows; UI_BUTTONS is the count.
	UI_WINPARS, UI_SCALE, UI_ROTATE, UI_MAXFPS, UI_THEME, UI_FONTS, UI_CONTROL, UI_ZOOM, UI_DCLICK, UI_KBD,
	UI_SHORTCUTS, UI_LANG, UI_NOFRECENT, UI_SHOWHF, UI_BUTTONS
};

// Menu item i+1 of the FPS button stands for MAXFPS_RATES[i]; item 0 is the default, meaning the
// key is removed.
const int MAXFPS_RATES[10] = { 10, 20, 30, 40, 50, 60, 120, 250, 500, 1000 };

struct ui_data
{
	window* win;
	// Indexed by ui_button. A button that could not be created stays null.
	window* buttons[UI_BUTTONS];
	// One 256-byte caption slot per button, refilled by set_caption on every refresh.
	char captions[UI_BUTTONS][256];
};

ui_data* ui_of(window* win)
{
	return widget_data_of<ui_data>(win, prefs_ui_handler);
}

// Line n of a '\n'-separated text.
std::string menu_line(const char* text, int n)
{
	std::string s = text;
	size_t p = 0;
	// Steps past n newlines. If the text has fewer lines, p becomes npos and the result is empty.
	// Example: "a\nbc\nd" with n=1 gives p=2 and returns "bc". For the last line, find returns
	// npos and substr takes the rest.
	for (int i = 0; i < n && p != std::string::npos; i++) {
		p = s.find('\n', p);
		if (p != std::string::npos) p++;
	}
	if (p == std::string::npos) return "";
	return s.substr(p, s.find('\n', p) - p);
}

void set_caption(ui_data* d, int b, const char* text, int menu_value)
{
	snprintf(d->captions[b], sizeof d->captions[b], "%s", text);
	button_set_text(d->buttons[b], d->captions[b]);
	// -2 leaves the button's menu value untouched; any other value, -1 included, is passed on.
	if (menu_value != -2) button_set_menu_val(d->buttons[b], menu_value);
}

void ui_refresh(ui_data* d, window_manager* wm)
{
	char buf[256];
	int fps = key_int("maxfps", 0);
	int fps_item = -1;
	if (!has_key("maxfps")) fps_item = 0;
	// Item 0 when there is no key, i+1 when the key matches MAXFPS_RATES[i], and otherwise -1 for
	// a rate not on the menu. Example: maxfps=120 gives item 7.
	for (int i = 0; i < 10; i++)
		if (has_key("maxfps") && fps == MAXFPS_RATES[i]) fps_item = i + 1;
	// Shows the stored rate, or the manager's max_fps when the key is missing or not positive.
	snprintf(buf, sizeof buf, "%s = %d", str(67), fps > 0 ? fps : wm->max_fps);
	set_caption(d, UI_MAXFPS, buf, fps_item);

	int rotate = key_int("rotate", 0);
	snprintf(buf, sizeof buf, "%s = %d", str(68), rotate);
	// Integer division picks the item: 270 gives item 3.
	set_caption(d, UI_ROTATE, buf, rotate / 90);

	// pencontrol wins if both keys exist. ui_menu_choice never leaves both set.
	int control = has_key("pencontrol") ? 2 : has_key("touchcontrol") ? 1 : 0;
	const char* control_names[3] = { str(16), str(75), str(76) };
	snprintf(buf, sizeof buf, "%s = %s", str(74), control_names[control]);
	set_caption(d, UI_CONTROL, buf, control);

	int zoom = key_int("zoombtns", -1);
	// The inverse of UI_ZOOM in ui_menu_choice: 1 gives item 1, 0 gives item 2, and a missing key
	// (-1) or any other value gives item 0.
	int zoom_item = zoom == 0 ? 2 : zoom == 1 ? 1 : 0;
	snprintf(buf, sizeof buf, "%s = %s", str(78), menu_line(str(136), zoom_item).c_str());
	set_caption(d, UI_ZOOM, buf, zoom_item);

	int kbd = has_key("hide_virt_kbd") ? 2 : has_key("show_virt_kbd") ? 1 : 0;
	const char* kbd_names[3] = { str(16), str(8), str(9) };
	snprintf(buf, sizeof buf, "%s = %s", str(79), kbd_names[kbd]);
	set_caption(d, UI_KBD, buf, kbd);

	const char* lang = oprofile_get_str_value("locale_lang", "", nullptr);
	// Matched by substring of the stored locale: anything containing ru_ is item 2, en_ is item 1,
	// and anything else is the default item.
	int lang_item = strstr(lang, "ru_") ? 2 : strstr(lang, "en_") ? 1 : 0;
	const char* lang_names[3] = { str(16), "English", "Русский" };
	snprintf(buf, sizeof buf, "%s = %s", str(100), lang_names[lang_item]);
	set_caption(d, UI_LANG, buf, lang_item);

	if (!has_key("doubleclick")) {
		snprintf(buf, sizeof buf, "%s = %s (%d%s)", str(73), str(16), wm->double_click_time, "ms");
		set_caption(d, UI_DCLICK, buf, 0);
	} else {
		int t = key_int("doubleclick", 0);
		snprintf(buf, sizeof buf, "%s = %d%s", str(73), t, "ms");
		// Item (t-100)/50+1, so 250 ms gives item 4. Times under 100 ms have no menu item (-1).
		set_caption(d, UI_DCLICK, buf, t < 100 ? -1 : (t - 100) / 50 + 1);
	}
	// The toggles show their state in their background; the caption keeps its colour.
	if (window* b = d->buttons[UI_NOFRECENT]) b->color = has_key("nofrecent") ? highlight_color(wm) : wm->button_color;
	if (window* b = d->buttons[UI_SHOWHF]) b->color = has_key("showhf") ? highlight_color(wm) : wm->button_color;
}

void set_or_remove(const char* key, bool set, int value)
{
	// Flag keys exist only while on. Off removes the key instead of storing 0, because has_key
	// tests presence.
	if (set) oprofile_set_int_value(key, value, nullptr);
	else oprofile_remove_key(key, nullptr);
}

// A menu choice; returns whether it changed something.
bool ui_menu_choice(int b, int item, window_manager* wm)
{
	switch (b) {
	case UI_ROTATE: {
		// A choice equal to the stored angle is no change: no save and no restart question.
		if (item < 0 || item > 3 || item * 90 == key_int("rotate", 0)) return false;
		set_or_remove("rotate", item != 0, item * 90);
		wm->prefs.restart_needed = 1;
		return true;
	}
	case UI_MAXFPS:
		if (item < 0 || item > 10) return false;
		// Item 0 removes the key; item n stores MAXFPS_RATES[n-1], so item 7 stores 120.
		set_or_remove("maxfps", item != 0, item ? MAXFPS_RATES[item - 1] : 0);
		wm->prefs.restart_needed = 1;
		return true;
	case UI_CONTROL: {
		int prev = has_key("pencontrol") ? 2 : has_key("touchcontrol") ? 1 : 0;
		if (item < 0 || item > 2 || item == prev) return false;
		set_or_remove("touchcontrol", item == 1, 1);
		set_or_remove("pencontrol", item == 2, 1);
		// Changing the control mode also drops both edit_mode keys.
		oprofile_remove_key("edit_mode_p", nullptr);
		oprofile_remove_key("edit_mode_t", nullptr);
		wm->prefs.restart_needed = 1;
		return true;
	}
	case UI_ZOOM:
		if (item < 0 || item > 2) return false;
		// Item 1 stores 1, item 2 stores 0 and item 0 removes the key, the mapping ui_refresh
		// reads back.
		set_or_remove("zoombtns", item != 0, item == 1 ? 1 : 0);
		wm->prefs.restart_needed = 1;
		return true;
	case UI_DCLICK:
		if (item < 0 || item > 9) return false;
		if (item == 0) {
			oprofile_remove_key("doubleclick", nullptr);
			wm->double_click_time = 200;
		} else {
			// Applied at once, with no restart: item n gives 50n+50 ms, so item 4 gives 250, the
			// inverse of ui_refresh. Item 0 removes the key and uses 200 ms.
			wm->double_click_time = 50 * item + 50;
			oprofile_set_int_value("doubleclick", wm->double_click_time, nullptr);
		}
		return true;
	case UI_KBD:
		if (item < 0 || item > 2) return false;
		set_or_remove("show_virt_kbd", item == 1, 1);
		set_or_remove("hide_virt_kbd", item == 2, 1);
		wm->prefs.restart_needed = 1;
		return true;
	case UI_LANG:
		if (item < 0 || item > 2) return false;
		if (item == 0) oprofile_remove_key("locale_lang", nullptr);
		else oprofile_set_str_value("locale_lang", item == 1 ? "en_US" : "ru_RU", nullptr);
		wm->prefs.restart_needed = 1;
		return true;
	}
	return false;
}

int ui_action(void* user_data, window* btn, window_manager* wm)
{
	ui_data* d = (ui_data*)user_data;
	int b = 0;
	while (b < UI_BUTTONS && d->buttons[b] != btn) b++;
	if (b == UI_BUTTONS) return 0;
	bool changed = false;
	switch (b) {
	// These open other windows and change nothing here, so they skip the save and refresh.
	case UI_WINPARS: prefs_ui_window_params_handler(nullptr, btn, wm); return 1;
	case UI_SCALE: prefs_scale_open(wm); return 1;
	case UI_THEME: theme_window_open(wm); return 1;
	case UI_FONTS: prefs_ui_fonts_handler(nullptr, btn, wm); return 1;
	case UI_SHORTCUTS: keymap_editor_open(wm); return 1;
	case UI_NOFRECENT:
	case UI_SHOWHF: {
		const char* key = b == UI_NOFRECENT ? "nofrecent" : "showhf";
		set_or_remove(key, !has_key(key), 1);
		changed = true;
		break;
	}
	// Menu buttons report the chosen item in action_result.
	default: changed = ui_menu_choice(b, btn->action_result, wm);
	}
	// Only a change saves, rebuilds the captions and redraws this page.
	if (!changed) return 1;
	save();
	ui_refresh(d, wm);
	draw_window(d->win, wm);
	return 1;
}

void ui_after_create(ui_data* d, window* win, window_manager* wm)
{
	d->win = win;
	struct button_desc
	{
		int string;
		const char* menu;   // null: plain button
	};
	// The menu texts live in these locals, and their c_str pointers go into buttons, so they must
	// outlive the button_set_menu calls below.
	std::string dclick = std::string(str(16)) + "\n100\n150\n200\n250\n300\n350\n400\n450\n500";
	std::string fps = std::string(str(16)) + "\n10\n20\n30\n40\n50\n60\n120\n250\n500\n1000";
	std::string lang = std::string(str(16)) + "\nEnglish\nРусский";
	const button_desc buttons[UI_BUTTONS] = {
		{ 83, nullptr }, { 91, nullptr }, { 68, "0\n90\n180\n270" }, { 67, fps.c_str() }, { 92, nullptr },
		{ 94, nullptr }, { 74, str(137) }, { 78, str(136) }, { 73, dclick.c_str() }, { 79, str(135) },
		{ 89, nullptr }, { 100, lang.c_str() }, { 132, nullptr }, { 133, nullptr },
	};
	// Buttons per row.
	const int rows[] = { 2, 2, 2, 2, 1, 2, 1, 2 };
	// The row sizes add up to UI_BUTTONS: 2+2+2+2+1+2+1+2 = 14, and b walks the buttons in enum
	// order.
	row_layout layout;
	row_layout_init(&layout, wm, 0);
	int b = 0;
	for (int r : rows) {
		for (int i = 0; i < r; i++, b++) {
			// Set before each button is created and cleared after the loop, so buttons created
			// elsewhere do not take these flags.
			wm->widgets.next_button_flags = BUTTON_FLAG_LEFT_ALIGN | (buttons[b].menu ? BUTTON_FLAG_MENU_SELECT : 0);
			window* w = new_window(str(buttons[b].string), 0, 0, 1, wm->text_field_ysize, wm->button_color, win,
				button_handler, wm);
			d->buttons[b] = w;
			// A button that could not be created stays null and is left out of the row.
			if (!w) continue;
			if (buttons[b].menu) button_set_menu(w, buttons[b].menu);
			set_window_action_handler(w, ui_action, d);
			row_layout_add(&layout, w);
		}
		// Each row is spread across the page once its buttons have been added.
		row_layout_place_row(&layout, ROW_LAYOUT_SPREAD);
	}
	wm->widgets.next_button_flags = 0;
	ui_refresh(d, wm);
	// After the last row, layout.y is the page height that new_page reads from page_ysize.
	wm->prefs.page_ysize = layout.y;
	row_layout_deinit(&layout);
}

// ---- Fonts dialog ----

const uint32_t ID_FBIG = 0x66626967, ID_FMED = 0x666D6564, ID_FSML = 0x66736D6C, ID_UPSC = 0x75707363,
	ID_FRSC = 0x66727363;

int fonts_action(void*, window* win, window_manager* wm)
{
	dialog_item* items = dialog_get_items(win);
	// 0 is OK, 1 is the str(2) button and 2 is the str(11) button. Any button other than 0 or 2
	// stores nothing.
	int button = win->action_result;
	if (!items) return 1;
	dialog_item* big = dialog_get_item(items, ID_FBIG);
	dialog_item* med = dialog_get_item(items, ID_FMED);
	dialog_item* sml = dialog_get_item(items, ID_FSML);
	if (button == 2) {
		// Popup values are the font index + 1, because item 0 is the default entry. Big goes to
		// font 1, medium to font 0 and small to WM_DEFAULT_FONT_SMALL, all unsaved until OK.
		if (big) big->value = 2;
		if (med) med->value = 1;
		if (sml) sml->value = WM_DEFAULT_FONT_SMALL + 1;
		dialog_build_items(win, 0);
		draw_window(win, wm);
		return 0;
	}
	if (button != 0) return 1;
	bool changed = false;
	// OFF (1) sets the key; Auto and ON remove it.
	auto toggle = [&](uint32_t id, const char* key, auto state_of) {
		dialog_item* it = dialog_get_item(items, id);
		if (!it) return;
		bool want_key = it->value == 1;
		// state_of reports whether the key is set now. When it already matches, nothing is
		// written.
		if (want_key == state_of()) return;
		set_or_remove(key, want_key, 1);
		changed = true;
	};
	toggle(ID_UPSC, "no_font_upscale", [] { return has_key("no_font_upscale"); });
	toggle(ID_FRSC, "int_font_scaling", [] { return key_int("int_font_scaling", 0) != 0; });
	auto font = [&](dialog_item* it, const char* key, int def, int removed_font) {
		if (!it) return;
		// The default entry (value 0) gives want = -1.
		int want = it->value - 1;
		if (want == key_int(key, def)) return;
		// The default entry, or the font that equals the default, stores nothing; the key is
		// removed if present. Example for font_b: value 2 gives want 1, the default, so the key
		// goes.
		if (want < 0 || want == removed_font) {
			if (!has_key(key)) return;
			oprofile_remove_key(key, nullptr);
		} else {
			oprofile_set_int_value(key, want, nullptr);
		}
		changed = true;
	};
	font(big, "font_b", 1, 1);
	font(med, "font_mm", 0, 0);
	font(sml, "font_s", WM_DEFAULT_FONT_SMALL, WM_DEFAULT_FONT_SMALL);
	// Only a real change saves and asks for a restart when Preferences closes.
	if (changed) {
		wm->prefs.restart_needed = 1;
		save();
	}
	return 1;
}

}  // namespace

// ---- Sections and the Preferences window ----

void prefs_clear_sections(window_manager* wm)
{
	// The list is ended by a null name and handler after the last entry; prefs_add_sections keeps
	// this.
	wm->prefs.sections_count = 0;
	wm->prefs.section_names[0] = nullptr;
	wm->prefs.section_handlers[0] = nullptr;
}

int prefs_add_sections(const char* const* names, const window_handler* handlers, int count, window_manager* wm)
{
	int rc = 0;
	for (int i = 0; i < count; i++) {
		// Sections past WM_PREFS_SECTIONS are logged and skipped while the rest are still added;
		// rc is -1 if any were dropped.
		if (wm->prefs.sections_count >= WM_PREFS_SECTIONS) {
			olog_message("ERROR: Too many preference sections (%d); \"%s\" not added\n", WM_PREFS_SECTIONS,
				names[i] ? names[i] : "");
			rc = -1;
			continue;
		}
		int n = wm->prefs.sections_count++;
		wm->prefs.section_names[n] = names[i];
		wm->prefs.section_handlers[n] = handlers[i];
		// Clearing slot n+1 means the arrays must hold WM_PREFS_SECTIONS + 1 entries.
		wm->prefs.section_names[n + 1] = nullptr;
		wm->prefs.section_handlers[n + 1] = nullptr;
	}
	return rc;
}

void prefs_add_std_sections(window_manager* wm)
{
	// The Interface page comes first, then audio, appended after any sections already added.
	const char* names[2] = { str(61), str(62) };
	const window_handler handlers[2] = { prefs_ui_handler, prefs_audio_handler };
	prefs_add_sections(names, handlers, 2, wm);
}

void prefs_open(window* host, window_manager* wm)
{
	// Only one Preferences window at a time. prefs.win stays set until EVT_BEFORE_CLOSE clears it.
	if (wm->prefs.win) return;
	wm->prefs.restart_needed = 0;
	open_decorated(str(59), host, prefs_handler, wm);
}

int prefs_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Asked before any data exists, so it is answered before prefs_of.
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(prefs_data);
	prefs_data* d = prefs_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: prefs_after_create(d, win, wm); return 1;
	case EVT_CLOSE_REQUEST: prefs_close(d, wm); return 1;
	case EVT_BEFORE_CLOSE:
		// Cleared only if it still points at this window.
		if (wm->prefs.win == win) wm->prefs.win = nullptr;
		return 1;
	}
	return pointer_event(evt->type, false) ? 1 : 0;
}

int prefs_ui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(ui_data);
	ui_data* d = ui_of(win);
	if (!d) return widget_no_data(win);
	if (evt->type == EVT_AFTER_CREATE) {
		ui_after_create(d, win, wm);
		return 1;
	}
	return pointer_event(evt->type, false) ? 1 : 0;
}

int prefs_ui_window_params_handler(void*, window*, window_manager* wm)
{
	int cur_w = wm->device_xsize, cur_h = wm->device_ysize;
	// The defaults are the current device size, so with no stored size an untouched dialog
	// compares equal and stores nothing.
	int w0 = key_int("width", cur_w), h0 = key_int("height", cur_h);
	int fs0 = has_key("fullscreen") ? 1 : 0;
	const dialog_item rows[5] = {
		{ .type = DIALOG_ITEM_LABEL, .text = str(84) },
		{ .type = DIALOG_ITEM_NUM, .max = 8000, .value = w0 },
		{ .type = DIALOG_ITEM_LABEL, .text = str(85) },
		{ .type = DIALOG_ITEM_NUM, .max = 8000, .value = h0 },
		{ .type = DIALOG_ITEM_POPUP, .max = 1, .value = fs0, .text = str(86), .menu = str(134) },
	};
	// The dialog edits a copy. The values are read back from items after the modal prefs_dialog
	// returns, and then the copy is freed.
	dialog_item* items = dialog_items_copy(rows, 5);
	if (!items) return 1;
	wm->dialog.items = items;
	int answer = prefs_dialog(str(83), nullptr, str(1), wm);
	wm->dialog.items = nullptr;
	int w = items[1].value, h = items[3].value, fs = items[4].value;
	omem_free(items);
	// Only the first button applies the values.
	if (answer != 0) return 1;
	bool changed = false;
	if (w != w0 || h != h0) {
		// Bounded by the fields, but a seam or a later change must not store nonsense.
		oprofile_set_int_value("width", std::clamp(w, 0, 8000), nullptr);
		oprofile_set_int_value("height", std::clamp(h, 0, 8000), nullptr);
		wm->prefs.keep_stored_window_size = 1;
		changed = true;
	}
	// Compared as on/off, not as numbers.
	if ((fs != 0) != (fs0 != 0)) {
		set_or_remove("fullscreen", fs != 0, 1);
		changed = true;
	}
	if (changed) {
		wm->prefs.restart_needed = 1;
		save();
	}
	return 1;
}

int prefs_ui_fonts_handler(void*, window*, window_manager* wm)
{
	// Item 0 is the default; item i+1 is font_table[i]. This gives value = font index + 1.
	std::string font_menu = str(16);
	for (const font_table_entry& f : font_table) font_menu += std::string("\n") + f.name;
	std::string onoff = std::string(str(16)) + "\n" + str(9) + "\n" + str(8);
	auto popup = [](uint32_t id, const char* text, const std::string& menu, int value) {
		return dialog_item { .type = DIALOG_ITEM_POPUP, .max = FONTS_NUM, .value = value, .text = text,
			.menu = menu.c_str(), .id = id };
	};
	const dialog_item rows[6] = {
		popup(ID_FBIG, str(96), font_menu, key_int("font_b", 1) + 1),
		popup(ID_FMED, str(95), font_menu, key_int("font_mm", 0) + 1),
		popup(ID_FSML, str(97), font_menu, key_int("font_s", WM_DEFAULT_FONT_SMALL) + 1),
		{ .type = DIALOG_ITEM_EMPTY, .max = FONTS_NUM },
		popup(ID_UPSC, str(98), onoff, has_key("no_font_upscale") ? 1 : 2),
		popup(ID_FRSC, str(99), onoff, key_int("int_font_scaling", 0) != 0 ? 1 : 2),
	};
	dialog_item* items = dialog_items_copy(rows, 6);
	if (!items) return 1;
	char buttons[128];
	snprintf(buttons, sizeof buttons, "OK;%s;%s", str(2), str(11));
	wm->dialog.items = items;
	// Not modal here: fonts_action handles the buttons after this function has returned.
	window* top = dialog_open(str(94), nullptr, buttons, DIALOG_OPEN_UNIQUE, wm);
	window* dlg = top && top->children_count > 0 ? top->children[0] : nullptr;
	// Without dialog data the items were not taken over, so they are freed here. Otherwise the
	// flag set next leaves them to the dialog.
	if (!dialog_get_data(dlg)) {
		omem_free(items);
		return 1;
	}
	dialog_set_flags(dlg, DIALOG_FLAG_FREE_ITEMS);
	set_window_action_handler(dlg, fonts_action, nullptr);
	return 1;
}

// ---- "Set UI scale" ----

namespace {

struct scale_data
{
	window* win;
	window* ok;
	window* cancel;
	window* auto_btn;
	window* bars[3];
	// Top of the preview area below the three bars.
	int32_t preview_y;
	// Pixels per inch including screen_zoom.
	int32_t ppi;
	int32_t scale;      // 1/256
	int32_t font_scale; // 1/256
	// The window that was focused when the tool opened; focus may return to it on close.
	window_ref opener;
	// Nonzero means Auto: the bars and preview are hidden, and OK removes the keys.
	uint8_t auto_on;
	// Set by any user action. OK without it writes nothing.
	uint8_t changed;
	char caption[128];
};

scale_data* scale_of(window* win)
{
	return widget_data_of<scale_data>(win, prefs_scale_handler);
}

void scale_update(scale_data* d, window_manager* wm)
{
	// ppi runs up to 600, and scale and font scale up to 1024, which is 4x in 1/256 units.
	scrollbar_set_parameters(d->bars[0], d->ppi, 600, 10, 1, wm);
	scrollbar_set_parameters(d->bars[1], d->scale, 1024, 10, 1, wm);
	scrollbar_set_parameters(d->bars[2], d->font_scale, 1024, 10, 1, wm);
	snprintf(d->caption, sizeof d->caption, "%s = %s", str(124), d->auto_on ? str(8) : str(9));
	button_set_text(d->auto_btn, d->caption);
	for (window* b : d->bars) {
		if (!b) continue;
		// Auto hides all three bars; scale_draw likewise skips the preview.
		if (d->auto_on) {
			b->flags |= WIN_FLAG_HIDDEN;
			hide_window(b, wm);
		} else {
			b->flags &= (uint16_t)~WIN_FLAG_HIDDEN;
			show_window(b, wm);
		}
	}
	recalc_regions(wm);
	draw_window(d->win, wm);
}

int scale_action(void* user_data, window* w, window_manager* wm)
{
	scale_data* d = (scale_data*)user_data;
	if (w == d->auto_btn) {
		// Toggling Auto counts as a change even if it is toggled back.
		d->auto_on = !d->auto_on;
		d->changed = 1;
		scale_update(d, wm);
		return 1;
	}
	for (int i = 0; i < 3; i++) {
		if (w != d->bars[i]) continue;
		int v = scrollbar_get_value(w, wm);
		if (i == 0) d->ppi = v;
		else (i == 1 ? d->scale : d->font_scale) = std::max(v, 1);
		d->changed = 1;
		draw_window(d->win, wm);
		return 1;
	}
	if (w == d->ok && d->changed) {
		// Auto removes all three keys. Otherwise each value is stored, at least 10.
		if (d->auto_on) {
			oprofile_remove_key("ppi", nullptr);
			oprofile_remove_key("scale", nullptr);
			oprofile_remove_key("fscale", nullptr);
		} else {
			oprofile_set_int_value("ppi", std::max(d->ppi, 10), nullptr);
			oprofile_set_int_value("scale", std::max(d->scale, 10), nullptr);
			oprofile_set_int_value("fscale", std::max(d->font_scale, 10), nullptr);
		}
		save();
		wm->prefs.restart_needed = 1;
	}
	// Cancel, and OK with or without changes, all close the window.
	close_window(d->win, wm);
	return 1;
}

void scale_after_create(scale_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// Read while this window is being created, before prefs_open_tool_window focuses it.
	d->opener = prefs_tool_opener(wm);
	wm->prefs.scale_win = win;
	const int g = wm->interelement_space;
	int zoom = std::max(wm->screen_zoom, 1);
	// Example: 160 ppi at zoom 2 shows 320. scale_draw divides by the zoom again for the preview.
	d->ppi = zoom * wm->screen_ppi;
	// The factors become 1/256 units: 1.5 gives 384.
	d->scale = (int)(wm->screen_scale * 256);
	d->font_scale = (int)(wm->screen_font_scale * 256);
	// Auto when neither ppi nor scale is stored, or both are 0; fscale is not consulted.
	d->auto_on = key_int("ppi", 0) == 0 && key_int("scale", 0) == 0;
	int y = g;
	d->auto_btn = new_window(str(124), g, y, 1, wm->text_field_ysize, wm->button_color, win, button_handler, wm);
	if (d->auto_btn) {
		set_window_controller(d->auto_btn, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_action_handler(d->auto_btn, scale_action, d);
	}
	y += wm->text_field_ysize + g;
	const char* names[3] = { "PPI", "Scale", "Font scale" };
	for (int i = 0; i < 3; i++) {
		// The option applies to the scrollbar created next, so it is set again for each bar.
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		window* b = new_window(names[i], g, y, 1, wm->scrollbar_size, wm->scroll_color, win, scrollbar_handler, wm);
		d->bars[i] = b;
		if (b) {
			set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
			scrollbar_set_name(b, str(125 + i), wm);
			set_window_action_handler(b, scale_action, d);
		}
		y += wm->scrollbar_size + g;
	}
	// The preview starts below the last bar and its gap.
	d->preview_y = y;
	window** buttons[2] = { &d->ok, &d->cancel };
	const char* captions[2] = { str(0), str(2) };
	for (int i = 0; i < 2; i++) {
		// OK sits at one gap and Cancel one button width plus interelement_space2 to its right;
		// the controllers put both in the bottom row.
		window* b = new_window(captions[i], g + i * (wm->button_xsize + wm->interelement_space2), 0,
			wm->button_xsize, wm->button_ysize, wm->button_color, win, button_handler, wm);
		*buttons[i] = b;
		if (!b) continue;
		set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + wm->button_ysize);
		set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		set_window_action_handler(b, scale_action, d);
	}
	scale_update(d, wm);
}

void scale_draw(scale_data* d, window_manager* wm)
{
	window* win = d->win;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (!d->auto_on) {
		int line = font_char_y_size(wm) + 2;
		int inch = d->ppi;
		// The bar is drawn in screen pixels, so the zoom is divided out: ppi 320 at zoom 2 gives a
		// 160-pixel bar.
		if (wm->screen_zoom > 1) inch /= wm->screen_zoom;
		int y = d->preview_y;
		draw_frect((win->xsize - inch) / 2, y, inch, line, wm->color2, wm);
		wm->cur_color = win->color;
		const char* t = str(55);
		draw_string(t, (win->xsize - font_string_x_size(t, wm)) / 2, y + 1, wm);
		y += line + wm->interelement_space;
		// The fonts already carry the current font scale (0: none, as 256).
		int current = wm->screen_font_scale > 0 ? std::max((int)(wm->screen_font_scale * 256), 1) : 256;
		// Relative to the scale already applied: a chosen 512 with current 256 gives 512, doubling
		// the text, while 384 with current 384 gives 256. The result is clamped to 1..4096.
		wm->cur_text_scale = std::clamp(std::max(d->font_scale, 1) * 256 / current, 1, 4096);
		// Example: ppi 160 and scale 256 give unit 160. The sample button is then 30 high (at
		// least one text line) and the label width plus 39 wide.
		double unit = (double)d->ppi * d->scale / 256;
		const char* label = str(128);
		int by = std::max(font_char_y_size(wm) + 2, (int)(unit * 0.19));
		int bx = font_string_x_size(label, wm) + (int)(unit * 0.245);
		int x0 = (win->xsize - bx) / 2;
		draw_frect(x0, y, bx, by, wm->button_color, wm);
		draw_frame(x0, y, bx, by, draw_blend(wm->color3, wm->button_color, 32), wm);
		wm->cur_color = wm->color3;
		draw_string(label, x0 + (bx - font_string_x_size(label, wm)) / 2, y + (by - font_char_y_size(wm)) / 2, wm);
		// Reset to 256 so that later text elsewhere is drawn unscaled.
		wm->cur_text_scale = 256;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

}  // namespace

window_ref prefs_tool_opener(window_manager* wm)
{
	window* f = wm->focus_window;
	// A focus window that has been removed, or whose id no longer matches focus_id, counts as none
	// and gives an empty reference.
	if (!f || (f->flags & WIN_FLAG_REMOVED) || f->id != wm->focus_id) return {};
	return window_ref_of(f);
}

void prefs_tool_return_focus(const window_ref& opener, window* tool, window_manager* wm)
{
	window* f = wm->focus_window;
	// With no valid focus, the opener gets it back as well.
	if (f && !(f->flags & WIN_FLAG_REMOVED) && f->id == wm->focus_id) {
		// only a focus inside the closing tool is given back
		window* w = f;
		while (w && w != tool) w = w->parent;
		if (!w) return;
	}
	window* o = window_ref_get(opener);
	// an opener that goes with the tool (the whole tree closing) gets nothing
	for (window* w = o; w; w = w->parent)
		if (w->flags & WIN_FLAG_CLOSING) return;
	// An opener that is hidden, or whose reference no longer yields a window, is not focused.
	if (o && o->visible) set_focus_window(o, wm);
}

void prefs_open_tool_window(const char* title, int xsize, window_handler handler, window_manager* wm)
{
	// Framed like open_decorated, but hosted by the root's host, and the caller gets nothing back.
	window* top = new_window_with_decorator(title, xsize, xsize * 11 / 16, wm->dialog_color, wm->root,
		wm->root->host, handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
	if (!top || top->children_count < 1) return;
	set_focus_window(top->children[0], wm);
	show_window(top, wm);
	bring_window_to_front(top);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

void prefs_scale_open(window_manager* wm)
{
	// One scale window at a time; EVT_BEFORE_CLOSE clears prefs.scale_win.
	if (wm->prefs.scale_win || !wm->root) return;
	prefs_open_tool_window(str(88), wm->normal_window_xsize, prefs_scale_handler, wm);
}

int prefs_scale_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(scale_data);
	scale_data* d = scale_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: scale_after_create(d, win, wm); return 1;
	case EVT_DRAW: scale_draw(d, wm); return 1;
	case EVT_CLOSE_REQUEST: close_window(win, wm); return 1;
	case EVT_BEFORE_CLOSE:
		if (wm->prefs.scale_win == win) wm->prefs.scale_win = nullptr;
		// Focus returns to the opener while the window closes.
		prefs_tool_return_focus(d->opener, win, wm);
		return 1;
	}
	// Unlike the Preferences window, this one also claims mouse releases.
	return pointer_event(evt->type, true) ? 1 : 0;
}

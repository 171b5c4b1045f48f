// The application's preference pages. Each page is a column of controls over
// profile keys: it shows the keys' values, writes every change straight into
// the profile and saves it, and asks for a restart (prefs_restart_needed) when
// the key is read only at start. A page keeps nothing of its own beyond its
// control windows: refresh rereads everything from the profile.
//
// The MIDI page also acts at once on the engine's MIDI keyboard record: it
// reconnects a keyboard port under the engine's host lock and stores velocity,
// octave and sync settings as single values the render reads.
#include "app/prefs/app_prefs.h"
#include "app/app.h"
#include "app/shell/main_window.h"
#include "app/midi_selector.h"
#include "app/strings.h"
#include "app/shell/toolbars.h"
#include "app/network/visualizer_settings.h"
#include "base/midi.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/dialogs/fdialog.h"
#include "wm/dialogs/prefs.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// A replaceable pointer to the file dialog, initialised to fdialog; the template handler calls the
// dialog only through it.
char* (*prefs_template_fdialog)(const char* title, const char* mask, const char* props_id, const char* default_name,
	uint32_t flags, window_manager* wm) = fdialog;

namespace {

// ---- Shared helpers ----

const char* str(int id)
{
	// Both string lookups fall back to an empty string, so callers can pass the result straight to
	// format and button text without a null check.
	const char* s = app_get_string((unsigned)id);
	return s ? s : "";
}

const char* fw(int id)
{
	const char* s = wm_get_string(id);
	return s ? s : "";
}

bool has(const char* key)
{
	// A key counts as present when it has any stored text, whatever that text is. Presence keys
	// such as "no_scopes" are read only this way.
	return oprofile_get_str_value(key, nullptr, nullptr) != nullptr;
}

int key_int(const char* key, int def)
{
	return oprofile_get_int_value(key, def, nullptr);
}

void save()
{
	oprofile_save(nullptr);
}

// Sets or removes the key; whether its stored text changed.
bool set_or_remove(const char* key, bool set, int value)
{
	// Copies the text before the change, because the pointer from the profile may not survive the
	// set or remove that follows.
	const char* v = oprofile_get_str_value(key, nullptr, nullptr);
	std::string before = v ? v : "";
	bool had = v != nullptr;
	if (set) oprofile_set_int_value(key, value, nullptr);
	else oprofile_remove_key(key, nullptr);
	v = oprofile_get_str_value(key, nullptr, nullptr);
	// True if presence changed or the text differs. Example: "autosave" stored as 5 and set again
	// to 5 gives false. Removing a key that was already absent also gives false, so callers ask
	// for a restart only on a real change.
	return had != (v != nullptr) || before != (v ? v : "");
}

// A presence key: absent becomes 1, present is removed.
void flip(const char* key)
{
	// Example: with "proj_backup" absent, has gives false, so the key is set to 1. A second call
	// removes it.
	set_or_remove(key, !has(key), 1);
}

// A toggle shows its state in its background: lit (c_sel x 90 + c_btn x 166)
// / 256, unlit c_btn.
void show_toggle(window* b, bool lit, window_manager* wm)
{
	if (b) b->color = lit ? highlight_color(wm) : wm->button_color;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
	// Output longer than 511 characters is cut off by vsnprintf, and the buffer always ends with a
	// terminator.
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	return buf;
}

// Every page record starts with these.
struct page_head
{
	window* win;
	window* main_win;
	kalder_window_data* main_data;
};

void head_init(page_head* h, window* win, const char* handler_name)
{
	h->win = win;
	// The page's host is the main window. Its kalder data comes from check_kalder_win and may be
	// null; kbd_record and reconnect_keyboard test for that.
	h->main_win = (window*)win->host;
	h->main_data = check_kalder_win(h->main_win, handler_name);
}

// The controls stack from y = 0 down: a row of height h and standard spacing.
struct rows
{
	int y = 0;
	int next(int h, window_manager* wm)
	{
		// Returns the top of the new row and moves y past it plus one spacing. After the last row,
		// y is the page height that the builders store in page_ysize.
		int at = y;
		y += h + wm->interelement_space;
		return at;
	}
};

enum span { FULL, LEFT, RIGHT };

void place(window* w, span s, window_manager* wm)
{
	// RIGHT sets its left edge at 50% and then takes the final branch, which puts its right edge
	// at 100%. LEFT ends at 50% minus interelement_space2. FULL spans 0 to 100%.
	if (!w) return;
	if (s == RIGHT) set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, 50);
	if (s == LEFT) set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 50, LAYOUT_SUB, wm->interelement_space2);
	else set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
}

window* add_button(page_head* h, int y, const char* name, span s, uint32_t extra_flags, window_action_handler action,
	window_manager* wm)
{
	// next_button_flags is read when the button is created and reset straight after, so the flags
	// reach only this one button.
	wm->widgets.next_button_flags = BUTTON_FLAG_LEFT_ALIGN | extra_flags;
	window* w = new_window(name, 0, y, 1, wm->button_ysize, wm->button_color, h->win, button_handler, wm);
	wm->widgets.next_button_flags = 0;
	if (!w) return nullptr;
	place(w, s, wm);
	set_window_action_handler(w, action, h);
	return w;
}

void set_text(window* button, const std::string& text, int menu_value)
{
	button_set_text(button, text.c_str());
	button_set_menu_val(button, menu_value);
}

// The page answer shared by all application pages.
int page_event(int type)
{
	// Claims closing, mouse presses and the range of move events up to touch moves. Every other
	// event type gives 0.
	return type == EVT_BEFORE_CLOSE || type == EVT_MOUSE_DOWN || (type >= EVT_MOUSE_MOVE && type <= EVT_TOUCH_MOVE);
}

// ---- Main ----

const int AUTOSAVE_MINUTES[7] = { 0, 1, 2, 5, 10, 15, 20 };

struct main_page
{
	page_head h;
	window* set_template;
	window* reset_template;
	window* session;
	window* autosave;
	window* backup;
	window* clear;
	window* log;
};

// Rebuilds the whole page from the profile. Nothing cached in main_page is trusted between
// changes.
void main_refresh(main_page* d, window_manager* wm)
{
	show_toggle(d->session, has("auto_session_restore"), wm);
	show_toggle(d->backup, has("proj_backup"), wm);
	int minutes = key_int("autosave", 0);
	// If the stored minutes match no AUTOSAVE_MINUTES entry, item stays -1 and the menu marks no
	// item. A negative value is compared as 0.
	int item = -1;
	for (int i = 0; i < 7; i++)
		if (AUTOSAVE_MINUTES[i] == std::max(minutes, 0)) item = i;
	// Example: "autosave" = 5 matches index 3, so the button shows the "every" text with 5 and the
	// menu marks item 3. Absent or 0 shows the off text with item 0.
	if (minutes < 1) set_text(d->autosave, format("%s: %s", str(42), fw(9)), 0);
	else set_text(d->autosave, format("%s %d %s", str(43), minutes, fw(52)), item);
}

void main_changed(main_page* d, window_manager* wm)
{
	save();
	main_refresh(d, wm);
	draw_window(d->h.win, wm);
}

void prefs_main_set_template_handler(main_page*, window_manager* wm)
{
	// Only an open dialog with this mask is used. A null or empty answer means the dialog was
	// cancelled, and the stored template is left as it was.
	const char* chosen = prefs_template_fdialog(str(44), "kalder", ".kalder_song_l", nullptr, FDIALOG_FLAG_OPEN, wm);
	if (!chosen || !chosen[0]) return;
	std::string path = chosen;   // the window manager's until the next dialog
	// A file whose size reads as 0 is not stored. The user sees a message that names the path
	// instead.
	if (ofs_get_file_size(path.c_str()) != 0) {
		oprofile_set_str_value("template", path.c_str(), nullptr);
		save();
		return;
	}
	std::string text = format("!%s:\n%s\n%s", fw(38), path.c_str(), fw(39));
	prefs_dialog(nullptr, text.c_str(), fw(0), wm);
}

void clear_settings(window_manager* wm)
{
	// Any answer but the first button keeps the settings. On confirm, the flag and the restart
	// request come before the exit request, so the restarted app clears the profile.
	if (prefs_dialog(nullptr, str(523), fw(3), wm) != 0) return;
	g_app_clear_all_settings = 1;
	wm->restart_request = 1;
	wm_exit_request(wm);
}

int main_action(void* user_data, window* b, window_manager* wm)
{
	main_page* d = (main_page*)user_data;
	if (b == d->set_template) {
		prefs_main_set_template_handler(d, wm);
	} else if (b == d->reset_template) {
		oprofile_remove_key("template", nullptr);
		save();
		prefs_dialog(nullptr, str(522), fw(0), wm);
	} else if (b == d->session || b == d->backup) {
		// Session restore and backup are presence keys and take effect without a restart, so no
		// restart is requested here.
		flip(b == d->session ? "auto_session_restore" : "proj_backup");
		main_changed(d, wm);
	} else if (b == d->autosave) {
		// action_result is the chosen menu index: 0 removes the key (autosave off), and 1..6 store
		// 1, 2, 5, 10, 15 or 20 minutes.
		int k = b->action_result;
		if (k < 0 || k >= 7) return 1;
		if (set_or_remove("autosave", k != 0, AUTOSAVE_MINUTES[k])) wm->prefs.restart_needed = 1;
		main_changed(d, wm);
	} else if (b == d->clear) {
		clear_settings(wm);
	} else if (b == d->log) {
		edialog_open(nullptr, nullptr, wm);
	}
	return 1;
}

void main_build(main_page* d, window_manager* wm)
{
	rows r;
	const int bh = wm->button_ysize;
	d->set_template = add_button(&d->h, r.next(bh, wm), str(44), FULL, 0, main_action, wm);
	d->reset_template = add_button(&d->h, r.next(bh, wm), str(45), FULL, 0, main_action, wm);
	d->session = add_button(&d->h, r.next(bh, wm), str(41), FULL, 0, main_action, wm);
	d->autosave = add_button(&d->h, r.next(bh, wm), str(42), FULL, 0, main_action, wm);
	// Menu item 0 is the "off" string, and items 1..6 follow AUTOSAVE_MINUTES. Menu indices
	// therefore index that table directly.
	std::string menu = fw(9);
	for (int i = 1; i < 7; i++) menu += format("\n%d %s", AUTOSAVE_MINUTES[i], fw(52));
	button_set_menu(d->autosave, menu.c_str());
	d->backup = add_button(&d->h, r.next(bh, wm), str(46), FULL, 0, main_action, wm);
	d->clear = add_button(&d->h, r.next(bh, wm), str(47), FULL, 0, main_action, wm);
	d->log = add_button(&d->h, r.next(bh, wm), fw(40), FULL, 0, main_action, wm);
	// The prefs window takes the page height from the row stack, which now sits below the last
	// button.
	wm->prefs.page_ysize = r.y;
	main_refresh(d, wm);
}

// ---- Modules ----

struct modules_page
{
	page_head h;
	window* scopes;
	window* levels;
	window* visualizer;
	window* spectrum;
	window* grid;
};

void modules_refresh(modules_page* d, window_manager* wm)
{
	// These keys are negative: the toggle is lit while the "no_" key is absent.
	show_toggle(d->scopes, !has("no_scopes"), wm);
	show_toggle(d->levels, !has("no_levels"), wm);
	if (!has("mgrid")) {
		set_text(d->grid, format("%s = %s (%d)", str(36), fw(16), 64), 0);
	} else {
		int v = key_int("mgrid", 0);
		int item = -1;
		// Maps the stored size back to its menu item. Example: 16 << 2 = 64 gives item 3. Any
		// other stored size leaves item -1.
		for (int k = 1; k <= 4; k++)
			if (v == 16 << (k - 1)) item = k;
		set_text(d->grid, format("%s = %d", str(36), v), item);
	}
}

// One popup of the Spectrum analyzer dialog: the profile key, its default
// when read, and the values of the items (item 0 is Auto: the key removed).
struct spectrum_menu
{
	const char* key;
	int read_default;
	int text;
	int count;
	int values[8];
	const char* names[8];   // null: the number
	int marked;             // the default item
};

// Each row lists key, read default, title string, item count, values, names and the default item.
// For "fftw" and "fftsx" the read default -1 keeps an absent key on Auto, because 0 is a real
// value there (item 1).
const spectrum_menu SPECTRUM[4] = {
	{ "fft", 0, 30, 8, { 0, 128, 256, 512, 1024, 2048, 4096, 8192 }, {}, 4 },
	{ "fftw", -1, 31, 7, { 0, 0, 1, 2, 3, 4, 5 },
		{ nullptr, "rectangular", "triangular", "sine", "Hann", "Blackman", "Nuttall" }, 3 },
	{ "fftsx", -1, 32, 7, { 0, 0, 64, 128, 256, 512, 1024 }, { nullptr, "" }, 5 },
	{ "fftsy", 0, 33, 6, { 0, 64, 128, 256, 512, 1024 }, {}, 3 },
};

std::string spectrum_menu_text(const spectrum_menu& m)
{
	std::string s = fw(16);
	for (int k = 1; k < m.count; k++) {
		const char* mark = k == m.marked ? " (default)" : "";
		// An empty name shows the fw(9) string, as item 1 of "fftsx" does. A null name shows the
		// item's number.
		if (m.names[k]) s += format("\n%s%s", m.names[k][0] ? m.names[k] : fw(9), mark);
		else s += format("\n%d%s", m.values[k], mark);
	}
	return s;
}

int spectrum_item(const spectrum_menu& m)
{
	// Item 0 is skipped, so a stored value that matches no item, or the absent-key default, maps
	// to Auto.
	int v = key_int(m.key, m.read_default);
	for (int k = 1; k < m.count; k++)
		if (m.values[k] == v) return k;
	return 0;
}

// Builds one popup per SPECTRUM row, runs the modal dialog, and writes back only the popups the
// user moved.
void prefs_modules_spectrum_handler(window_manager* wm)
{
	std::string menus[4];
	int initial[4];
	dialog_item* items = nullptr;
	for (int i = 0; i < 4; i++) {
		menus[i] = spectrum_menu_text(SPECTRUM[i]);
		initial[i] = spectrum_item(SPECTRUM[i]);
		dialog_item* it = dialog_new_item(&items);
		// If an allocation fails partway, the items already made are freed and the dialog is not
		// shown.
		if (!it) {
			omem_free(items);
			return;
		}
		it->type = DIALOG_ITEM_POPUP;
		it->min = 0;
		it->max = SPECTRUM[i].count - 1;
		it->value = initial[i];
		it->text = str(SPECTRUM[i].text);
		it->menu = menus[i].c_str();
	}
	// The items are handed over for this dialog only and taken back at once, so the window manager
	// never holds the list after it is freed.
	wm->dialog.items = items;
	int answer = prefs_dialog(str(29), nullptr, fw(1), wm);
	wm->dialog.items = nullptr;
	int chosen[4];
	// The values are copied out before the list is freed, because they are still needed after
	// omem_free.
	for (int i = 0; i < 4; i++) chosen[i] = items[i].value;
	omem_free(items);
	if (answer != 0) return;
	bool changed = false;
	for (int i = 0; i < 4; i++) {
		const spectrum_menu& m = SPECTRUM[i];
		int k = chosen[i];
		// Unchanged or out-of-range picks are skipped. Choosing Auto (item 0) removes the key.
		if (k == initial[i] || k < 0 || k >= m.count) continue;
		set_or_remove(m.key, k != 0, m.values[k]);
		changed = true;
	}
	if (!changed) return;
	wm->prefs.restart_needed = 1;
	save();
}

int modules_action(void* user_data, window* b, window_manager* wm)
{
	modules_page* d = (modules_page*)user_data;
	// Scopes and levels always ask for a restart, even though flip always changes the key.
	if (b == d->scopes || b == d->levels) {
		flip(b == d->scopes ? "no_scopes" : "no_levels");
		wm->prefs.restart_needed = 1;
	} else if (b == d->visualizer) {
		// The visualizer and spectrum dialogs write their own settings, so they return before the
		// save and refresh below.
		open_module_visualizer_settings(d->h.main_win, 1, wm);
		return 1;
	} else if (b == d->spectrum) {
		prefs_modules_spectrum_handler(wm);
		return 1;
	} else if (b == d->grid) {
		int k = b->action_result;
		if (k < 0 || k > 4) return 1;
		// Menu item k stores 16 << (k - 1): item 1 gives 16 and item 4 gives 128. Item 0 removes
		// "mgrid", which the page shows as the default 64.
		if (set_or_remove("mgrid", k != 0, k ? 16 << (k - 1) : 0)) wm->prefs.restart_needed = 1;
	} else {
		return 1;
	}
	save();
	modules_refresh(d, wm);
	draw_window(d->h.win, wm);
	return 1;
}

void modules_build(modules_page* d, window_manager* wm)
{
	rows r;
	const int bh = wm->button_ysize;
	int y = r.next(bh, wm);
	d->scopes = add_button(&d->h, y, str(25), LEFT, 0, modules_action, wm);
	d->levels = add_button(&d->h, y, str(26), RIGHT, 0, modules_action, wm);
	d->visualizer = add_button(&d->h, r.next(bh, wm), str(27), FULL, 0, modules_action, wm);
	d->spectrum = add_button(&d->h, r.next(bh, wm), str(29), FULL, 0, modules_action, wm);
	d->grid = add_button(&d->h, r.next(bh, wm), str(36), FULL, 0, modules_action, wm);
	// Item 0 is Auto, and items 1..4 are the sizes that modules_action computes.
	button_set_menu(d->grid, (std::string(fw(16)) + "\n16\n32\n64\n128").c_str());
	wm->prefs.page_ysize = r.y;
	modules_refresh(d, wm);
}

// ---- Timeline ----

struct timeline_page
{
	page_head h;
	window* show;
	window* linenum;
	window* linenum_hex;
	window* tracknum_hex;
	window* bars[2];   // grid cell x and y size
};

const char* const GRID_KEYS[2] = { "tgrid_scale", "tgrid_scale2" };
const int GRID_DEFAULTS[2] = { 1, 4 };

void timeline_refresh(timeline_page* d, window_manager* wm)
{
	// "show_timeline" has three states. Absent is read as -1 and shows Auto as menu item 0. A
	// stored 1 is item 1, and a stored 0 is item 2.
	int show = key_int("show_timeline", -1);
	const char* shown = show == 1 ? fw(5) : show == 0 ? fw(7) : fw(16);
	set_text(d->show, format("%s = %s", str(37), shown), show == 1 ? 1 : show == 0 ? 2 : 0);
	int offset = key_int("linenum_offset", 0);
	set_text(d->linenum, format("%s %d", str(38), offset), offset == 1 ? 1 : 0);
	show_toggle(d->linenum_hex, key_int("linenum_hex", 0) != 0, wm);
	show_toggle(d->tracknum_hex, key_int("tracknum_hex", 0) != 0, wm);
	// Each bar shows the stored cell size minus 1, held to 0..31, so sizes 1..32 fill the bar's
	// range.
	for (int i = 0; i < 2; i++)
		scrollbar_set_parameters(d->bars[i], std::clamp(key_int(GRID_KEYS[i], GRID_DEFAULTS[i]) - 1, 0, 31), 31, 1, 1,
			wm);
}

int timeline_action(void* user_data, window* b, window_manager* wm)
{
	timeline_page* d = (timeline_page*)user_data;
	int k = b->action_result;
	bool changed = false;
	if (b == d->show) {
		if (k < 0 || k > 2) return 1;
		// Item 0 removes the key. Item 1 stores 1 and item 2 stores 0, the reverse of the order of
		// the values.
		changed = set_or_remove("show_timeline", k != 0, k == 1 ? 1 : 0);
	} else if (b == d->linenum) {
		if (k < 0 || k > 1) return 1;
		// Only offset 1 is stored. Item 0 removes the key, and absence is read as 0.
		changed = set_or_remove("linenum_offset", k == 1, 1);
	} else if (b == d->linenum_hex || b == d->tracknum_hex) {
		const char* key = b == d->linenum_hex ? "linenum_hex" : "tracknum_hex";
		// Stores 1 when the current value reads 0, and otherwise removes the key, so any nonzero
		// value turns off.
		changed = set_or_remove(key, key_int(key, 0) == 0, 1);
	} else {
		return 1;
	}
	if (changed) wm->prefs.restart_needed = 1;
	save();
	timeline_refresh(d, wm);
	draw_window(d->h.win, wm);
	return 1;
}

// End of a change of a grid-size bar: value 0..31 shows and stores value + 1.
int timeline_grid_end(void* user_data, window* bar, int value)
{
	timeline_page* d = (timeline_page*)user_data;
	// Any bar other than bars[1] is tried as bars[0]. The check below drops a bar that is neither.
	int i = bar == d->bars[1] ? 1 : 0;
	if (bar != d->bars[i]) return 0;
	const char* key = GRID_KEYS[i];
	int size = std::clamp(value, 0, 31) + 1;
	// A size equal to its default removes the key. Example: the second bar at 3 gives size 4, the
	// default, so "tgrid_scale2" is removed.
	if (set_or_remove(key, size != GRID_DEFAULTS[i], size)) bar->wm->prefs.restart_needed = 1;
	save();
	return 0;
}

void timeline_build(timeline_page* d, window_manager* wm)
{
	rows r;
	const int bh = wm->button_ysize;
	// BUTTON_FLAG_MENU_SELECT is passed for this button and for the line-number button.
	d->show = add_button(&d->h, r.next(bh, wm), str(37), FULL, BUTTON_FLAG_MENU_SELECT, timeline_action, wm);
	button_set_menu(d->show, fw(136));
	d->linenum = add_button(&d->h, r.next(bh, wm), str(38), FULL, BUTTON_FLAG_MENU_SELECT, timeline_action, wm);
	button_set_menu(d->linenum, "0\n1");
	d->linenum_hex = add_button(&d->h, r.next(bh, wm), str(39), FULL, 0, timeline_action, wm);
	d->tracknum_hex = add_button(&d->h, r.next(bh, wm), str(40), FULL, 0, timeline_action, wm);
	for (int i = 0; i < 2; i++) {
		// These one-shot options are read when the bar is created. They are set again on each pass
		// and cleared after the loop so that later scrollbars do not inherit the end callback.
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		wm->widgets.next_scrollbar_end = timeline_grid_end;
		wm->widgets.next_scrollbar_end_data = d;
		window* bar = new_window(str(34 + i), 0, r.next(wm->text_field_ysize, wm), 1, wm->text_field_ysize,
			wm->scroll_color, d->h.win, scrollbar_handler, wm);
		d->bars[i] = bar;
		if (!bar) continue;
		place(bar, FULL, wm);
		scrollbar_set_name(bar, str(34 + i), wm);
		scrollbar_set_display_offset(bar, 1, wm);
	}
	wm->widgets.next_scrollbar_options = 0;
	wm->widgets.next_scrollbar_end = nullptr;
	wm->widgets.next_scrollbar_end_data = nullptr;
	wm->prefs.page_ysize = r.y;
	timeline_refresh(d, wm);
}

// ---- Toolbars ----

const char* const TOOLBAR_KEYS[3] = { "tb1_cfg", "tb2_cfg", "tb3_cfg" };
// Shown when a key is absent. Typing the default text back in removes the key rather than storing
// a copy.
const char* const TOOLBAR_DEFAULTS[3] = { "<,undo,redo,>,stop,play3,play,play2,rec,lev,vol", ">,cpu,<,clock",
	"<,undo,redo,cut,copy,paste,dup" };

struct toolbars_page
{
	page_head h;
	window* labels[3];
	window* fields[3];
	window* help;
	window* reset;
};

toolbars_page* toolbars_of(window* win)
{
	return widget_data_of<toolbars_page>(win, prefs_toolbars_handler);
}

const char* toolbar_value(int i)
{
	const char* v = oprofile_get_str_value(TOOLBAR_KEYS[i], nullptr, nullptr);
	return v ? v : TOOLBAR_DEFAULTS[i];
}

void toolbars_refresh(toolbars_page* d, window_manager* wm)
{
	for (int i = 0; i < 3; i++) text_set_text(d->fields[i], toolbar_value(i), wm);
}

int prefs_toolbars_text_action(void* user_data, window* field, window_manager* wm)
{
	toolbars_page* d = (toolbars_page*)user_data;
	// Finds which of the three fields reported. A field not on this page is ignored.
	int i = 0;
	while (i < 3 && d->fields[i] != field) i++;
	if (i == 3) return 1;
	const char* key = TOOLBAR_KEYS[i];
	const char* def = TOOLBAR_DEFAULTS[i];
	bool present = has(key);
	std::string current = toolbar_value(i);
	const char* t = text_get_text(field, wm);
	std::string typed = t ? t : "";
	// A non-empty text other than the default is stored. If it equals what the field already
	// shows, nothing is saved and no restart is asked.
	if (!typed.empty() && typed != def) {
		if (typed == current) return 1;
		oprofile_set_str_value(key, typed.c_str(), nullptr);
		wm->prefs.restart_needed = 1;
		save();
		return 1;
	}
	// Empty or default text removes the key and puts the default text back into the field.
	oprofile_remove_key(key, nullptr);
	toolbars_refresh(d, wm);
	draw_window(d->h.win, wm);
	save();
	// Only a toolbar that really changes needs the restart.
	if (present && current != def) wm->prefs.restart_needed = 1;
	return 1;
}

int toolbars_help_answer(void*, window* dlg, window_manager* wm)
{
	// Button 1 opens the help address from str(547) with the "#toolbars" anchor added.
	if (dlg->action_result == 1) open_url(wm, (std::string(str(547)) + "#toolbars").c_str());
	return 1;
}

int toolbars_reset_answer(void* user_data, window* dlg, window_manager* wm)
{
	if (dlg->action_result != 0) return 1;
	// The page may have been replaced while the question was open.
	window_ref page = { (window*)user_data, (uint16_t)dialog_get_par(dlg, 0) };
	// The stored id lets window_ref_get tell whether the window is still the page that asked.
	// toolbars_of then checks that it is a toolbars page before any use.
	toolbars_page* d = toolbars_of(window_ref_get(page));
	if (!d) return 1;
	// All three toolbar keys are removed, so every toolbar goes back to its default.
	for (const char* key : TOOLBAR_KEYS) oprofile_remove_key(key, nullptr);
	save();
	toolbars_refresh(d, wm);
	draw_window(d->h.win, wm);
	wm->prefs.restart_needed = 1;
	return 1;
}

int toolbars_action(void* user_data, window* b, window_manager* wm)
{
	toolbars_page* d = (toolbars_page*)user_data;
	if (b == d->help) {
		// The list of widget names is appended to the help text and then freed, whether or not it
		// was null.
		char* names = get_kalder_widget_names_str();
		std::string text = std::string(str(60)) + (names ? names : "");
		omem_free(names);
		std::string buttons = std::string(fw(10)) + ";" + str(108);
		window* top = dialog_open(nullptr, text.c_str(), buttons.c_str(), 0, wm);
		if (top && top->children_count > 0) set_window_action_handler(top->children[0], toolbars_help_answer, nullptr);
	} else if (b == d->reset) {
		window* top = dialog_open(nullptr, str(61), fw(3), 0, wm);
		if (top && top->children_count > 0) {
			window* dlg = top->children[0];
			// Only the page window and its id travel with the dialog, never the page record,
			// because the record may be gone by the time the answer comes.
			dialog_set_par(dlg, 0, d->h.win->id);
			set_window_action_handler(dlg, toolbars_reset_answer, d->h.win);
		}
	}
	return 1;
}

void toolbars_build(toolbars_page* d, window_manager* wm)
{
	rows r;
	window* page = d->h.win;
	// Each label row is one line of the page's font high, and each text field row is button
	// height.
	const int line = char_y_size(page->font, wm);
	for (int i = 0; i < 3; i++) {
		window* l = new_window(str(57 + i), 0, r.next(line, wm), 1, line, page->color, page, label_handler, wm);
		d->labels[i] = l;
		place(l, FULL, wm);
		window* f = new_window("Toolbar cfg", 0, r.next(wm->button_ysize, wm), 1, wm->button_ysize, wm->button_color,
			page, text_handler, wm);
		d->fields[i] = f;
		if (!f) continue;
		place(f, FULL, wm);
		text_set_flags(f, text_get_flags(f) | TEXT_FLAG_ESCAPE_REPORTS);
		set_window_action_handler(f, prefs_toolbars_text_action, d);
	}
	int y = r.next(wm->button_ysize, wm);
	// Both buttons share the width that fits the help caption, and the reset button sits one
	// spacing to its right.
	int w = button_optimal_width(str(107), page->font, 0, wm);
	d->help = new_window(str(107), 0, y, w, wm->button_ysize, wm->button_color, page, button_handler, wm);
	d->reset = new_window(fw(11), w + wm->interelement_space, y, w, wm->button_ysize, wm->button_color, page,
		button_handler, wm);
	set_window_action_handler(d->help, toolbars_action, d);
	set_window_action_handler(d->reset, toolbars_action, d);
	wm->prefs.page_ysize = r.y;
	toolbars_refresh(d, wm);
}

// ---- Recording ----

struct recording_page
{
	page_head h;
	window* metronome;
	window* fit;
	window* note_q;
	window* ctl_q;
};

void recording_refresh(recording_page* d, window_manager* wm)
{
	// 0 or absent means the metronome is off. 50 and 100 map to menu items 1 and 2, and any other
	// volume shows its number with no item marked.
	int v = key_int("metronome", 0);
	if (v == 0) set_text(d->metronome, str(51), 0);
	else set_text(d->metronome, format("%s %d%%", str(49), v), v == 50 ? 1 : v == 100 ? 2 : -1);
	show_toggle(d->fit, !has("rec_no_pat_extend"), wm);
	show_toggle(d->note_q, has("rec_note_q"), wm);
	show_toggle(d->ctl_q, has("rec_ctl_q"), wm);
}

int recording_action(void* user_data, window* b, window_manager* wm)
{
	recording_page* d = (recording_page*)user_data;
	if (b == d->metronome) {
		int k = b->action_result;
		if (k < 0 || k > 2) return 1;
		// Item k stores k × 50: 0 removes the key, 1 stores 50 and 2 stores 100.
		set_or_remove("metronome", k != 0, k * 50);
	} else if (b == d->fit || b == d->note_q || b == d->ctl_q) {
		// "rec_no_pat_extend" is negative: its toggle is lit while the key is absent.
		flip(b == d->fit ? "rec_no_pat_extend" : b == d->note_q ? "rec_note_q" : "rec_ctl_q");
	} else {
		return 1;
	}
	save();
	recording_refresh(d, wm);
	draw_window(d->h.win, wm);
	return 1;
}

void recording_build(recording_page* d, window_manager* wm)
{
	rows r;
	const int bh = wm->button_ysize;
	d->metronome = add_button(&d->h, r.next(bh, wm), str(48), FULL, 0, recording_action, wm);
	button_set_menu(d->metronome, str(50));
	d->fit = add_button(&d->h, r.next(bh, wm), str(52), FULL, 0, recording_action, wm);
	d->note_q = add_button(&d->h, r.next(bh, wm), str(53), FULL, 0, recording_action, wm);
	d->ctl_q = add_button(&d->h, r.next(bh, wm), str(54), FULL, 0, recording_action, wm);
	wm->prefs.page_ysize = r.y;
	recording_refresh(d, wm);
}

// ---- MIDI ----

const char* const KBD_KEYS[4] = { "midi_kbd", "midi_kbd2", "midi_kbd3", "midi_kbd4" };
const char* const KBD_CH_KEYS[4] = { "midi_kbd_ch", "midi_kbd2_ch", "midi_kbd3_ch", "midi_kbd4_ch" };

struct midi_page
{
	page_head h;
	window* selectors[4];
	window* no_vel;
	window* oct_off;
	window* preview_ch;
	window* sync;
};

midi_page* midi_of(window* win)
{
	return widget_data_of<midi_page>(win, prefs_midi_handler);
}

kalder_midi_kbd* kbd_record(const midi_page* d)
{
	// Null when the page has no main data or the engine has not been created. Callers then skip
	// the engine side.
	kalder_window_data* md = d->h.main_data;
	return md && md->engine ? md->engine->midi_kbd : nullptr;
}

// 0..15, or -1 for every channel (stored 0; also what a value out of range gives).
int kbd_channel(int i)
{
	// The stored channel is one-based, and absence reads as 1. Example: stored 10 gives channel 9,
	// and stored 0 gives -1.
	int ch = key_int(KBD_CH_KEYS[i], 1) - 1;
	return ch >= 0 && ch <= 15 ? ch : -1;
}

int octave_offset()
{
	// Values outside -4..4 are clamped, which keeps oct + 4 a valid menu item, 0..8.
	return std::clamp(key_int("midi_oct_off", 0), -4, 4);
}

// The engine's sync source for the stored "midi_sync": 0 none, absent or 1
// any, 2 the public port, 3..6 keyboard 0..3.
int sync_source(int stored)
{
	// "midi_sync" stored 0 follows nothing, while absent (read as -1) or 1 follows any source. The
	// engine's last keyboard slot is the public port.
	if (stored == 0) return KALDER_MIDI_SYNC_NONE;
	if (stored < 0 || stored == 1) return KALDER_MIDI_SYNC_ANY;
	if (stored == 2) return KALDER_MIDI_KBDS - 1;
	// Only four keyboards: a larger stored number follows nothing.
	return stored - 3 < KALDER_MIDI_KBDS - 1 ? stored - 3 : KALDER_MIDI_SYNC_NONE;
}

void prefs_midi_refresh(midi_page* d, window_manager* wm)
{
	for (int i = 0; i < 4; i++) {
		midi_selector_set_device(d->selectors[i], oprofile_get_str_value(KBD_KEYS[i], nullptr, nullptr));
		midi_selector_set_channel(d->selectors[i], kbd_channel(i));
	}
	bool no_vel = has("midi_no_vel");
	show_toggle(d->no_vel, no_vel, wm);
	int oct = octave_offset();
	// Menu item oct + 4: -4 is item 0 and 0 is item 4.
	set_text(d->oct_off, format("%s = %d", str(12), oct), oct + 4);
	// Channels 0..15 show one-based as items 0..15. Absent or out of range shows the str(23) text
	// as item 16.
	int pc = key_int("midi_pc", -1);
	if (pc >= 0 && pc <= 15) set_text(d->preview_ch, format("%s = %d", str(13), pc + 1), pc);
	else set_text(d->preview_ch, format("%s = %s", str(13), str(23)), 16);
	int sync = key_int("midi_sync", -1);
	std::string sync_text;
	if (sync == 0) sync_text = format("%s: %s", str(56), str(22));
	else if (sync == 2) sync_text = format("%s: %s", str(56), str(21));
	else if (sync >= 3) sync_text = format("%s: %d", str(56), sync - 2);
	else sync_text = format("%s: %s", str(56), str(23));
	// Absent (-1) marks item 1. Stored 0..6 marks the matching item, and a larger value marks
	// none.
	set_text(d->sync, sync_text, sync < 0 ? 1 : sync <= 6 ? sync : -1);

	// The render reads these without the lock: one store each.
	if (kalder_midi_kbd* k = kbd_record(d)) {
		// Each refresh, including the first at build, also pushes these three settings to the
		// engine.
		kalder_shared(k->no_vel).store(no_vel ? 1 : 0, std::memory_order_relaxed);
		kalder_shared(k->oct_off).store(oct, std::memory_order_relaxed);
		kalder_shared(k->sync_src).store(sync_source(sync), std::memory_order_relaxed);
	}
}

void midi_changed(midi_page* d, window_manager* wm)
{
	save();
	prefs_midi_refresh(d, wm);
	draw_window(d->h.win, wm);
}

// Keyboard i follows its stored device: the port number leaves the record
// under the host lock, the old port closes and the new one opens outside it,
// and the new number enters under the lock again.
void reconnect_keyboard(midi_page* d, int i)
{
	kalder_engine* e = d->h.main_data ? d->h.main_data->engine : nullptr;
	kalder_midi_kbd* k = kbd_record(d);
	if (!e || !k) return;
	// The old port number is taken and -1 stored under the lock, so the engine sees no port while
	// it is closed.
	kalder_host(KALDER_CB_LOCK, e);
	int old = k->port[i];
	k->port[i] = -1;
	kalder_host(KALDER_CB_UNLOCK, e);
	ombrel_midi_client* client = e->net ? e->net->midi_client : nullptr;
	// Closing and opening the port happen with the lock released. Only the two port stores are
	// done under it.
	if (client && old >= 0) ombrel_midi_client_close_port(client, old);
	const char* device = oprofile_get_str_value(KBD_KEYS[i], nullptr, nullptr);
	int port = -1;
	if (client && device) {
		char name[24];
		// Ports are named Keyboard1..Keyboard4 after the selector's index.
		snprintf(name, sizeof name, "Keyboard%d", i + 1);
		port = ombrel_midi_client_open_port(client, name, device, OMBREL_MIDI_PORT_FLAG_INPUT);
	}
	k->channel[i] = (int8_t)kbd_channel(i);
	kalder_host(KALDER_CB_LOCK, e);
	// Stays -1 when there is no MIDI client or no stored device, so the keyboard is left
	// disconnected.
	k->port[i] = port;
	kalder_host(KALDER_CB_UNLOCK, e);
}

int midi_action(void* user_data, window* b, window_manager* wm)
{
	midi_page* d = (midi_page*)user_data;
	int k = b->action_result;
	if (b == d->no_vel) {
		flip("midi_no_vel");
	} else if (b == d->oct_off) {
		// Menu items 0..8 store -4..+4. Item 4 (offset 0) removes the key instead.
		if (k < 0 || k > 8) return 1;
		set_or_remove("midi_oct_off", k != 4, k - 4);
	} else if (b == d->preview_ch) {
		if (k < 0 || k > 16) return 1;
		// Items 0..15 store the channel. Item 16 removes the key, which refresh reads as no
		// preview channel.
		set_or_remove("midi_pc", k < 16, k);
	} else if (b == d->sync) {
		if (k < 0 || k > 6) return 1;
		// Item 1 (any source) removes the key, and absence is read as any. Items 0 and 2..6 are
		// stored as their index.
		set_or_remove("midi_sync", k != 1, k);
	} else {
		return 1;
	}
	midi_changed(d, wm);
	return 1;
}

void midi_build(midi_page* d, window_manager* wm)
{
	rows r;
	window* page = d->h.win;
	const int bh = wm->button_ysize;
	// Four selectors, one per keyboard. Their action handler receives the page window rather than
	// the record, and finds the record through midi_of.
	for (int i = 0; i < 4; i++) {
		window* s = new_window(str(14 + i), 0, r.next(wm->text_field_ysize, wm), 1, wm->text_field_ysize,
			wm->button_color, page, midi_selector_handler, wm);
		d->selectors[i] = s;
		if (!s) continue;
		place(s, FULL, wm);
		// Only source devices are offered, because each keyboard opens an input port.
		midi_selector_set_port_flags(s, OMBREL_MIDI_DEVICES_SOURCES);
		midi_selector_set_flags(s, 0);
		set_window_action_handler(s, prefs_midi_kbd_action, page);
	}
	int y = r.next(bh, wm);
	d->no_vel = add_button(&d->h, y, str(11), LEFT, 0, midi_action, wm);
	d->oct_off = add_button(&d->h, y, str(12), RIGHT, BUTTON_FLAG_MENU_SELECT, midi_action, wm);
	button_set_menu(d->oct_off, "-4\n-3\n-2\n-1\n0\n+1\n+2\n+3\n+4");
	d->preview_ch = add_button(&d->h, r.next(bh, wm), str(13), FULL, BUTTON_FLAG_MENU_SELECT, midi_action, wm);
	button_set_menu(d->preview_ch, (std::string(str(20)) + "\n" + str(23)).c_str());
	d->sync = add_button(&d->h, r.next(bh, wm), str(56), FULL, BUTTON_FLAG_MENU_SELECT, midi_action, wm);
	std::string sync_menu = std::string(str(22)) + "\n" + str(23) + "\n" + str(21);
	for (int i = 0; i < 4; i++) sync_menu += std::string("\n") + str(14 + i);
	button_set_menu(d->sync, sync_menu.c_str());
	// The row is counted in the page height although nothing is placed in it.
	r.next(bh, wm);   // the hidden row: it stays empty but keeps its place
	wm->prefs.page_ysize = r.y;
	prefs_midi_refresh(d, wm);
}

template <class T>
int page_handler(wm_event* evt, window_manager* wm, window_handler self, const char* name, void (*build)(T*, window_manager*))
{
	window* win = evt->window;
	// The window manager asks for the record size before creation, which is how each page gets its
	// T record.
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(T);
	T* d = widget_data_of<T>(win, self);
	if (!d) return widget_no_data(win);
	// The head must be set before build, because the builders read h.win and add_button uses it as
	// the parent.
	if (evt->type == EVT_AFTER_CREATE) {
		head_init(&d->h, win, name);
		build(d, wm);
		return 1;
	}
	// After creation, every event goes to the shared page answer.
	return page_event(evt->type);
}

}  // namespace

int prefs_main_handler(wm_event* evt, window_manager* wm)
{
	return page_handler<main_page>(evt, wm, prefs_main_handler, "prefs_main_handler", main_build);
}

int prefs_modules_handler(wm_event* evt, window_manager* wm)
{
	return page_handler<modules_page>(evt, wm, prefs_modules_handler, "prefs_modules_handler", modules_build);
}

int prefs_timeline_handler(wm_event* evt, window_manager* wm)
{
	return page_handler<timeline_page>(evt, wm, prefs_timeline_handler, "prefs_timeline_handler", timeline_build);
}

int prefs_toolbars_handler(wm_event* evt, window_manager* wm)
{
	return page_handler<toolbars_page>(evt, wm, prefs_toolbars_handler, "prefs_toolbars_handler", toolbars_build);
}

int prefs_recording_handler(wm_event* evt, window_manager* wm)
{
	return page_handler<recording_page>(evt, wm, prefs_recording_handler, "prefs_recording_handler",
		recording_build);
}

int prefs_midi_handler(wm_event* evt, window_manager* wm)
{
	return page_handler<midi_page>(evt, wm, prefs_midi_handler, "prefs_midi_handler", midi_build);
}

int prefs_midi_kbd_action(void* user_data, window* selector, window_manager* wm)
{
	// The page record is looked up again from the window, and a window that is no longer a MIDI
	// page is ignored.
	midi_page* d = midi_of((window*)user_data);
	if (!d) return 1;
	int i = 0;
	while (i < 4 && d->selectors[i] != selector) i++;
	if (i == 4) return 1;
	const char* device = midi_selector_get_device(selector);
	if (device) oprofile_set_str_value(KBD_KEYS[i], device, nullptr);
	else oprofile_remove_key(KBD_KEYS[i], nullptr);
	// The channel is stored one-based, so -1 (every channel) is stored as 0, which kbd_channel
	// reads back as -1.
	oprofile_set_int_value(KBD_CH_KEYS[i], midi_selector_get_channel(selector) + 1, nullptr);
	save();
	// The profile is saved before reconnecting, because reconnect_keyboard reads the device and
	// channel back from it.
	reconnect_keyboard(d, i);
	prefs_midi_refresh(d, wm);
	draw_window(d->h.win, wm);
	return 1;
}

void show_app_prefs(window* win)
{
	if (!win) return;
	window_manager* wm = win->wm;
	// Does nothing while a prefs window is already open, so the sections are not rebuilt under it.
	if (wm->prefs.win) return;
	prefs_clear_sections(wm);
	const char* first[4] = { str(5), str(6), str(7), str(8) };
	const window_handler first_handlers[4] = { prefs_main_handler, prefs_modules_handler, prefs_timeline_handler,
		prefs_toolbars_handler };
	// Section order: the four pages here, then the standard sections, then recording and MIDI
	// last.
	prefs_add_sections(first, first_handlers, 4, wm);
	prefs_add_std_sections(wm);
	const char* last[2] = { str(9), str(10) };
	const window_handler last_handlers[2] = { prefs_recording_handler, prefs_midi_handler };
	prefs_add_sections(last, last_handlers, 2, wm);
	prefs_open(win, wm);
}

// "Find a module": the user types part of a module's name or of its hex
// number; after every edit the first module in number order that matches,
// ignoring case, is highlighted in the network view and made current. The
// window is made once; closing hides it with its text, and reopening searches
// nothing until the text changes.
#include "app/network/find_module.h"
#include "app/shell/main_window.h"
#include "modwin/net_grids.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/ostring.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <cstring>

namespace {

// Per-window state of the find window's content. The window manager allocates it from the size
// answered to EVT_GET_DATA_SIZE and keeps it in win->data.
struct find_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* text;
	window* close;
	// Content height handed to tool_window_event: one space, the text field, the button row and
	// two more spaces. For example, with a space of 4, a field of 20 and a button of 24, that is 4
	// + 20 + 24 + 8 = 56.
	int32_t ysize;
};

// The content is the decorator's child that runs kalder_find_win_handler. A null decorator gives
// null.
window* content_of(window* decorator)
{
	return decorator ? find_child_by_handler(decorator, kalder_find_win_handler) : nullptr;
}

// Returns null, and logs it, when the decorator has no content yet or its data was never
// allocated.
find_data* get_kalder_find_data(window* decorator)
{
	window* c = content_of(decorator);
	if (!c || !c->data) {
		olog_message("get_kalder_find_data(): no find window\n");
		return nullptr;
	}
	return (find_data*)c->data;
}

// Runs on each edit, because after_create sets TEXT_FLAG_REPORT_CHANGES. The module number found
// is not used here.
int search_action(void* user_data, window* field, window_manager* wm)
{
	find_data* d = (find_data*)user_data;
	kalder_find_module(text_get_text(field, wm), d->main_win);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	find_data* d = (find_data*)user_data;
	send_event(d->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

// The host is the main window given to new_window_with_decorator, so d->main is that window's
// data.
void after_create(find_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "kalder_find_win_handler");
	int dd = wm->interelement_space;
	// Width 1 is only a start value: the X1/X2 controllers below stretch the field from dd to the
	// full width minus dd.
	d->text = new_window("FindStr", dd, dd, 1, wm->text_field_ysize, wm->text_background, win, text_handler, wm);
	if (d->text) {
		text_set_flags(d->text, text_get_flags(d->text) | TEXT_FLAG_REPORT_CHANGES);
		set_window_action_handler(d->text, search_action, d);
		set_window_controller(d->text, CONTROLLER_X1, wm, dd);
		set_window_controller(d->text, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, dd);
	}
	d->ysize = dd + wm->text_field_ysize + wm->button_ysize + 2 * dd;
	const char* caption = wm_get_string(10);
	int x = dd;
	d->close = tool_window_button(win, caption, &x, close_action, d, wm);
}

// Hides the decorator instead of closing it, so the window and its typed text survive. The net
// editor is passed on to tool_window_hide when the main data exists.
void close_request(find_data* d, window_manager* wm)
{
	tool_window_hide(d->win->parent, d->main ? d->main->net_editor : nullptr, wm);
}

}

int kalder_find_module(const char* text, window* main_win)
{
	// Fails with -1 when there is no network, the text is null, or the text holds only spaces and
	// tabs.
	kalder_window_data* d = check_kalder_win(main_win, "kalder_find_module");
	if (!d || !d->engine || !d->engine->net || !text) return -1;
	while (*text == ' ' || *text == '\t') text++;
	if (!*text) return -1;
	char query[256];
	// The query and each name go through the same case conversion, so case does not matter. If the
	// query cannot be converted, the raw text is used, cut to 255 bytes.
	if (make_string_lower_upper(query, sizeof(query), text) != 0) {
		strncpy(query, text, sizeof(query) - 1);
		query[sizeof(query) - 1] = 0;
	}
	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	// Scans in module-number order and stops at the first match. That match is a substring of
	// either the module's hex number or its name. Unused modules, unnamed modules and names that
	// fail conversion are skipped.
	for (uint32_t i = 0; i < net->mods_num; i++) {
		const tsynth_module* m = &net->mods[i];
		if (!(m->flags & TSYNTH_FLAG_USED) || !m->name[0]) continue;
		char name[256];
		if (make_string_lower_upper(name, sizeof(name), m->name) != 0) continue;
		char num[8];
		char hex[8];
		module_num_to_hex(num, sizeof(num), (int)i);
		if (make_string_lower_upper(hex, sizeof(hex), num) != 0) continue;
		if (!strstr(hex, query) && !strstr(name, query)) continue;
		sound_net_highlight_module((int)i, 1, main_win);
		// Selects only when the found module is not already current, so repeated edits that find
		// the same module do not select it again.
		if (e->sel_module != (int32_t)i) sound_net_select_module(main_win, (int)i, 0, 1);
		return (int)i;
	}
	return -1;
}

int kalder_find_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before the data check, because the data block is allocated from this size.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(find_data);
	find_data* d = (find_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_BEFORE_CLOSE:
		// Forgets the window in the main data, so the next show_kalder_find builds a new one.
		if (d->main && d->main->find_window == win->parent) d->main->find_window = nullptr;
		return 1;
	case EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
	case EVT_FOCUS:
	case EVT_UNFOCUS: return 1;
	}
	// Focus events are swallowed above. Everything else goes to the shared tool-window code with
	// this window's content height.
	return tool_window_event(evt, 0, d->ysize, wm);
}

void show_kalder_find(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "show_kalder_find");
	if (!d) return;
	window_manager* wm = main_win->wm;
	// The window is built once. Later calls only show it again and hand the text field to
	// tool_window_show.
	if (!d->find_window) {
		d->find_window = new_window_with_decorator(app_get_string(413), wm->normal_window_xsize, 200,
			wm->dialog_color, wm->root, main_win, kalder_find_win_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!d->find_window) return;
	}
	find_data* f = get_kalder_find_data(d->find_window);
	tool_window_show(d->find_window, f ? f->text : nullptr, wm);
}

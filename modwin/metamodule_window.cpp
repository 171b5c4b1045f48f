// The MetaModule's windows. The visual window "MetaModule GUI" shows the inner
// project (name, size, input module and whether it can take the outer sound)
// under two rows of buttons: Options, Load, Save, then Edit and Controllers.
// The editor "User defined controllers" sets how many user controllers the
// module shows and links each of them to a controller of an inner module.
//
// Both exist only with a user interface and run on the main thread. The
// popups and file dialogs run the event loop, in which the module may be
// removed: afterwards a handler goes on only when module_gui_alive() still
// finds its window and module.
#include "modwin/modwin.h"
#include "engine/metamodule.h"
#include "engine/metamodule_data.h"
#include "base/omem.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "modwin/module_gui.h"
#include "synth/module_window.h"
#include "modwin/module_window_common.h"
#include "synth/opt_menu.h"
#include "synth/strings.h"
#include "wm/decorator.h"
#include "wm/dialogs/fdialog.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Data of the visual window: the five button windows filled in by gui_create, and a window_ref to
// the editor's content window that editor_of resolves and checks.
struct mm_gui
{
	module_gui_ref ref;
	window* options;
	window* load;
	window* save;
	window* edit;
	window* ctls;
	window_ref editor;   // the editor's content window
	// Two button rows, their spacing and two scrollbar sizes; this is the same value gui_open
	// passes when it opens the window.
	int32_t wanted_height;
};

// Data of the editor's content window; module_window_ref_init sets ref.win, and gui_open fills in
// mod_data, mod_num and net after creation.
struct mm_editor
{
	module_gui_ref ref;   // win: the content window
	window* close;
	window* user_list;
	window* count;
	window* plus;
	window* minus;
	window* up;
	window* down;
	window* modules;
	window* ctls;
	window* name;
	// Fields 291–300 are the editor's child windows, which editor_create creates and lays out.
	int32_t selected;     // user controller, 0..count-1 (0 when there is none)
	uint8_t refreshing;   // the lists are being filled: their reports are not the user's
};

int mm_gui_handler(wm_event* evt, window_manager* wm);
int mm_editor_handler(wm_event* evt, window_manager* wm);

metamodule_data* module_of(const module_gui_ref& ref)
{
	// Null once module_gui_alive fails, which is why every handler checks again after a popup or
	// dialog.
	return module_gui_alive(ref) ? (metamodule_data*)ref.mod_data : nullptr;
}

mm_gui* gui_of(window* win)
{
	// Checking the handler and the removed flag keeps a window that is not ours, or is being
	// removed, from being read as mm_gui.
	return win && win->handler == mm_gui_handler && !(win->flags & WIN_FLAG_REMOVED) ? (mm_gui*)win->data : nullptr;
}

mm_editor* editor_of(mm_gui* g)
{
	window* e = g ? window_ref_get(g->editor) : nullptr;
	// Accepts only a content window that still runs the editor handler, whatever window_ref_get
	// returns.
	return e && e->handler == mm_editor_handler ? (mm_editor*)e->data : nullptr;
}

// The visual window of MetaModule mod_num, while it is ours.
mm_gui* gui_of_module(int mod_num, tsynth_net* net)
{
	mm_gui* g = gui_of(net->mods[mod_num].visual);
	// The module's visual slot must also name this module and its current data.
	return g && g->ref.mod_num == mod_num && g->ref.mod_data == net->mods[mod_num].data ? g : nullptr;
}

const char* base_name(const char* path)
{
	// Only '/' is treated as a separator; a path with none is returned whole.
	const char* s = strrchr(path, '/');
	return s ? s + 1 : path;
}

int count_of(const metamodule_data* d)
{
	// The count is stored in an options byte and is capped at MM_USER_CTLS.
	return std::min<int>(d->options[MM_O_COUNT], MM_USER_CTLS);
}

// --- Visual window ----------------------------------------------------------------

// The reason the input module cannot take the outer sound, or null.
const char* input_problem(const tsynth_module* t, const tsynth_net* in)
{
	// A module without inputs has no input problem. Otherwise a second input, or any in-range link
	// from a module in use, gives its reason string.
	if (t->input_num <= 0) return nullptr;
	if (t->flags & TSYNTH_FLAG_SECOND_INPUT) return tsynth_get_string(153);
	for (int i = 0; i < t->input_links_num; i++) {
		const int l = t->input_links[i];
		if (l >= 0 && (uint32_t)l < in->mods_num && tsynth_module_used(l, in)) return tsynth_get_string(152);
	}
	return nullptr;
}

// With no live inner engine nothing is drawn and the draw event is reported as unhandled.
int gui_draw(mm_gui* g, window* win, window_manager* wm)
{
	metamodule_data* d = module_of(g->ref);
	kalder_engine* e = d ? metamodule_live_engine(d) : nullptr;
	if (!e) return 0;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	const int line = char_y_size(win->font, wm);
	// The text starts below the two rows of buttons.
	int y = 2 * (wm->list_item_ysize + wm->interelement_space);
	char text[256];
	wm->cur_color = wm->color2;
	draw_string(e->name ? e->name : "", 0, y, wm);
	y += line;
	// The loaded size line appears only for a positive size.
	if (d->loaded_size > 0) {
		snprintf(text, sizeof(text), "%lld %s", (long long)d->loaded_size, wm_get_string(58));
		draw_string(text, 0, y, wm);
		y += line;
	}
	tsynth_net* in = e->net;
	if (tsynth_module_used(d->input_module, in)) {
		const tsynth_module* t = &in->mods[d->input_module];
		snprintf(text, sizeof(text), "%s: %02x %s", tsynth_get_string(141), d->input_module, t->name);
		draw_string(text, 0, y, wm);
		y += line;
		// The problem line is drawn in a red blend under the input module's line.
		if (const char* why = input_problem(t, in)) {
			wm->cur_color = draw_blend(wm->red, wm->color2, 220);
			snprintf(text, sizeof(text), "%s (%s)", tsynth_get_string(151), why);
			draw_string(text, 0, y, wm);
		}
	}
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

// One entry of the Options menu: its string and the module controller it toggles. g_options and
// option_on share the item index.
struct mm_option
{
	int str_id;
	int ctl;
};
const mm_option g_options[5] = { { 146, MM_H_ARP }, { 147, MM_H_VELOCITY }, { 148, MM_H_EVENTS },
	{ 149, MM_H_KBD_RECEIVE }, { 150, MM_H_KBD_IGNORE } };

bool option_on(const metamodule_data* d, int item)
{
	switch (item) {
	case 0: return d->options[MM_O_ARP] == 1;
	case 1: return d->options[MM_O_VELOCITY] == 1;
	// Event output is on when MM_O_NO_EVENTS is 0, the reverse of the other two switches.
	case 2: return d->options[MM_O_NO_EVENTS] == 0;
	// Items 3 and 4 read bits 0 and 1 of the keyboard mode.
	case 3: return metamodule_kbd_mode(d) & 1;
	default: return metamodule_kbd_mode(d) & 2;
	}
}

int options_action(void* user_data, window* button, window_manager* wm)
{
	mm_gui* g = gui_of((window*)user_data);
	const metamodule_data* d = g ? module_of(g->ref) : nullptr;
	if (!d) return 0;
	// The ref is copied by value, so it can still be checked after the popup may have removed g.
	const module_gui_ref ref = g->ref;
	opt_menu* menu = opt_menu_new(button);
	if (!menu) return 0;
	for (int i = 0; i < 5; i++) opt_menu_add_str(menu, g_options[i].str_id, option_on(d, i), g_options[i].ctl + 1);
	const int choice = opt_menu_show(menu);
	opt_menu_remove(menu);
	// The popup ran the event loop: the module may be gone.
	if (choice < 0 || choice >= 5 || !(d = module_of(ref))) return 0;
	// Each switch takes the inverted state; "Event output" sends 1 to turn it on.
	tsynth_set_ctl(ref.mod_num, g_options[choice].ctl, option_on(d, choice) ? 0 : 1, ref.net);
	draw_window(ref.win, wm);
	return 0;
}

// "Error <code>. Can't load|save <file name>" in the error dialog, which adds
// its own mark in front.
void show_file_error(int code, int str_id, const char* path, const char* owner, window_manager* wm)
{
	const char* err = wm_get_string(38);
	const char* what = tsynth_ui_string(str_id);
	const char* file = base_name(path);
	// The three strings plus 32 bytes, room for the code, the separators and the terminator; an
	// int prints at most 11 characters.
	const size_t size = strlen(err) + strlen(what) + strlen(file) + 32;
	char* text = (char*)omem_new(size, owner);
	if (!text) return;
	snprintf(text, size, "%s %d. %s %s", err, code, what, file);
	edialog_open(text, nullptr, wm);
	omem_free(text);
}

int load_action(void* user_data, window*, window_manager* wm)
{
	mm_gui* g = gui_of((window*)user_data);
	if (!g || !module_of(g->ref)) return 0;
	const module_gui_ref ref = g->ref;
	// The last argument is 1 here and 0 in save_action.
	const char* chosen = fdialog(tsynth_ui_string(76), "kalder/mod/xm/mid/midi", ".kalder_metamodule_l", nullptr, 1, wm);
	// The dialog ran the event loop: the module may be gone.
	if (!chosen || !module_of(ref)) return 0;
	// The chosen name is copied into path, and only the copy is used afterwards.
	const std::string path = chosen;
	show_status_message(tsynth_ui_string(120), 1000, wm);
	const int r = metamodule_load(path.c_str(), 0, ref.mod_num, ref.net);
	hide_status_message(wm);
	// A nonzero result is an error code, shown with string 545 and the file's base name.
	if (r != 0) show_file_error(r, 545, path.c_str(), "metamodule_load_handler", wm);
	// The load can remove the module, so the redraw waits for another liveness check.
	if (module_of(ref)) draw_window(ref.win, wm);
	return 0;
}

int save_action(void* user_data, window*, window_manager* wm)
{
	mm_gui* g = gui_of((window*)user_data);
	if (!g || !module_of(g->ref)) return 0;
	const module_gui_ref ref = g->ref;
	const char* chosen = fdialog(tsynth_ui_string(79), "kalder", ".kalder_metamodule_s", nullptr, 0, wm);
	const metamodule_data* d;
	if (!chosen || !(d = module_of(ref))) return 0;
	// Without an inner engine there is nothing to save.
	kalder_engine* e = metamodule_engine_of(d);
	if (!e) return 0;
	const std::string path = chosen;
	show_status_message(tsynth_ui_string(119), 1000, wm);
	const int r = kalder_save_proj(path.c_str(), KALDER_SAVE_TRIM, e);
	hide_status_message(wm);
	if (r != 0) show_file_error(r, 546, path.c_str(), "metamodule_save_handler", wm);
	return 0;
}

int edit_action(void* user_data, window*, window_manager*)
{
	mm_gui* g = gui_of((window*)user_data);
	const metamodule_data* d = g ? module_of(g->ref) : nullptr;
	kalder_engine* e = d ? metamodule_engine_of(d) : nullptr;
	if (!e || !metamodule_edit_hook) return 0;
	// The shell replaces the whole project: nothing of this window is touched
	// afterwards.
	metamodule_edit_hook(e, g->ref.mod_num, module_gui_host_window(g->ref.net));
	return 0;
}

void editor_refresh(mm_editor* ed, window_manager* wm);

// Showing refreshes the lists first, then raises and unhides the decorator, recomputes regions and
// focuses the user list. Hiding redraws the root, since the area under the editor comes back into
// view.
void editor_show(mm_gui* g, bool show, window_manager* wm)
{
	mm_editor* ed = editor_of(g);
	window* decor = ed ? ed->ref.win->parent : nullptr;
	if (!decor) return;
	if (show) {
		editor_refresh(ed, wm);
		bring_window_to_front(decor);
		unhide_window(decor, wm);
		recalc_regions(wm);
		set_focus_window(ed->user_list, wm);
		draw_window(decor, wm);
	} else {
		hide_window_persistently(decor, wm);
		recalc_regions(wm);
		draw_window(wm->root, wm);
	}
}

bool editor_shown(mm_gui* g)
{
	mm_editor* ed = editor_of(g);
	window* decor = ed ? ed->ref.win->parent : nullptr;
	// The editor counts as shown when its decorator is visible and lacks the hidden flag.
	return decor && decor->visible && !(decor->flags & WIN_FLAG_HIDDEN);
}

int ctls_action(void* user_data, window*, window_manager* wm)
{
	mm_gui* g = gui_of((window*)user_data);
	if (!g || !module_of(g->ref)) return 0;
	editor_show(g, !editor_shown(g), wm);
	return 0;
}

window* add_button(window* parent, const char* name, int x, int y, window_action_handler action, window_manager* wm)
{
	// The width fits the button's text. The four controllers pin the edges at fixed pixel
	// positions, so the button keeps its place when the window is resized.
	const int w = button_optimal_width(name, parent->font, 0, wm), h = wm->list_item_ysize;
	window* b = new_window(name, x, y, w, h, wm->button_color, parent, button_handler, wm);
	if (!b) return nullptr;
	set_window_action_handler(b, action, parent);
	set_window_controller(b, CONTROLLER_X1, wm, x);
	set_window_controller(b, CONTROLLER_Y1, wm, y);
	set_window_controller(b, CONTROLLER_X2, wm, x + w);
	set_window_controller(b, CONTROLLER_Y2, wm, y + h);
	return b;
}

void gui_create(mm_gui* g, window* win, window_manager* wm)
{
	module_window_ref_init(win);
	const int g2 = wm->interelement_space2, item = wm->list_item_ysize;
	const struct
	{
		window** slot;
		const char* name;
		window_action_handler action;
		int row;
	} buttons[5] = { { &g->options, wm_get_string(112), options_action, 0 }, { &g->load, wm_get_string(13), load_action, 0 },
		{ &g->save, wm_get_string(14), save_action, 0 }, { &g->edit, wm_get_string(18), edit_action, 1 },
		{ &g->ctls, tsynth_get_string(212), ctls_action, 1 } };
	// Each row keeps its own x, advanced by the button's width plus interelement_space2; a button
	// that fails to create leaves its slot null and takes no room.
	int x[2] = { 0, 0 };
	for (const auto& b : buttons) {
		const int y = b.row * (item + wm->interelement_space);
		*b.slot = add_button(win, b.name, x[b.row], y, b.action, wm);
		if (*b.slot) x[b.row] += (*b.slot)->xsize + g2;
	}
	g->wanted_height = 2 * item + 2 * wm->interelement_space + 2 * wm->scrollbar_size;
}

int mm_gui_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	mm_gui* g = (mm_gui*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(mm_gui);
	case EVT_AFTER_CREATE: gui_create(g, win, wm); return 1;
	// The return value is gui_draw's, so a draw with no live engine counts as unhandled.
	case EVT_DRAW: return gui_draw(g, win, wm);
	default: return 0;
	}
}

// --- User-controller editor -------------------------------------------------------

// The k-th inner module in use (the module list's order), or -1.
int nth_module(int k, const tsynth_net* in)
{
	// k counts down over the modules in use only. With modules 0, 2 and 5 in use, k = 1 gives 2,
	// the same row order editor_refresh uses for the module list.
	for (uint32_t m = 0; m < in->mods_num; m++)
		if (tsynth_module_used((int)m, (tsynth_net*)in) && k-- == 0) return (int)m;
	return -1;
}

// A copy of the name in chunk 8 + i; empty when absent or empty.
std::string name_chunk(int mod_num, int i, tsynth_net* net)
{
	const int n = MM_NAME_CHUNK + i;
	size_t size = 0;
	const char* p = (const char*)tsynth_get_chunk(mod_num, n, net);
	// The name's length is bounded by the chunk size, so an unterminated chunk is not read past
	// its end.
	if (!p || tsynth_get_chunk_info(mod_num, n, net, &size, nullptr, nullptr) != 0) return {};
	return std::string(p, strnlen(p, size));
}

// Chunk 8 + i holds the text, or is removed when the text is empty.
void set_name_chunk(int mod_num, int i, const std::string& text, tsynth_net* net)
{
	const int n = MM_NAME_CHUNK + i;
	if (text.empty()) {
		tsynth_remove_chunk(mod_num, n, net);
		return;
	}
	// An absent chunk is created first; the chunk is then sized to the text plus its terminator.
	if (!tsynth_get_chunk(mod_num, n, net) && !tsynth_new_chunk(mod_num, n, 8, 0, 0, net)) return;
	char* p = (char*)tsynth_resize_chunk(mod_num, n, text.size() + 1, net);
	if (p) memcpy(p, text.c_str(), text.size() + 1);
}

// One user controller's slot (link, stored value and name), copied as a whole when plus_action,
// minus_action and move_entry shift or swap slots.
struct user_entry
{
	// Low 16 bits are the inner module number (0 = unlinked); high 16 bits are that module's
	// controller index.
	uint32_t link;
	int32_t value;
	std::string name;
};

user_entry entry_get(int mod_num, const metamodule_data* d, int i, tsynth_net* net)
{
	return { d->links[i], d->user[i], name_chunk(mod_num, i, net) };
}

void entry_put(int mod_num, metamodule_data* d, int i, const user_entry& e, tsynth_net* net)
{
	d->links[i] = e.link;
	d->user[i] = e.value;
	set_name_chunk(mod_num, i, e.name, net);
}

void set_count(int mod_num, metamodule_data* d, int count, tsynth_net* net)
{
	// The module's controller count follows: the fixed ones plus the user ones.
	d->options[MM_O_COUNT] = (uint8_t)std::clamp(count, 0, MM_USER_CTLS);
	tsynth_set_number_of_ctls(mod_num, MM_FIXED_CTLS + d->options[MM_O_COUNT], net);
}

void fill_list(window* list, const std::vector<std::string>& items, const std::vector<int>& attrs, int selected)
{
	olist* l = list_get_items(list);
	if (!l) return;
	olist_clear(l);
	// With no attributes every item gets 0.
	for (size_t i = 0; i < items.size(); i++) olist_add_item(items[i].c_str(), attrs.empty() ? 0 : attrs[i], l);
	// An out-of-range selection, such as -1, leaves the list with nothing selected.
	if (selected >= 0 && (size_t)selected < items.size()) list_select_item(list, selected, 1);
}

void editor_refresh(mm_editor* ed, window_manager* wm)
{
	metamodule_data* d = module_of(ed->ref);
	if (!d || !d->links) return;
	// While this is set, the action handlers ignore the reports the list fills cause.
	ed->refreshing = 1;
	const int mod_num = ed->ref.mod_num;
	tsynth_net* net = ed->ref.net;
	const tsynth_module* m = &net->mods[mod_num];
	const int count = count_of(d);
	// selected is kept within 0..count-1, and is 0 when there are no user controllers.
	ed->selected = std::clamp(ed->selected, 0, std::max(count - 1, 0));
	const int i = ed->selected;
	scrollbar_set_value(ed->count, count);

	std::vector<std::string> items;
	// Also stops at the module's real controller count, in case it is lower than the user count.
	for (int k = 0; k < count && (uint32_t)(MM_FIXED_CTLS + k) < m->ctls_num; k++)
		items.push_back(m->ctls[MM_FIXED_CTLS + k].name ? m->ctls[MM_FIXED_CTLS + k].name : "");
	fill_list(ed->user_list, items, {}, i);
	text_set_text(ed->name, count > 0 ? name_chunk(mod_num, i, net).c_str() : "", wm);

	items.clear();
	std::vector<int> attrs;
	kalder_engine* e = metamodule_live_engine(d);
	// With no user controllers, link 0 leaves the module and controller lists unselected.
	const uint32_t link = count > 0 ? d->links[i] : 0;
	int linked = -1;
	if (e) {
		for (uint32_t k = 0; k < e->net->mods_num; k++) {
			if (!tsynth_module_used((int)k, e->net)) continue;
			const tsynth_module* t = &e->net->mods[k];
			// items.size() before the push is this module's row.
			if (k == (link & 0xFFFF)) linked = (int)items.size();
			char text[TSYNTH_NAME_MAX + 40];
			// Module 0, the inner Output, is listed as "-", and choosing it unlinks.
			if (k == 0) snprintf(text, sizeof(text), "-");
			else snprintf(text, sizeof(text), "%02x.%s", k, t->name);
			items.push_back(text);
			// Attribute 1 marks modules that have the generator flag.
			attrs.push_back(t->flags & TSYNTH_FLAG_GENERATOR ? 1 : 0);
		}
	}
	fill_list(ed->modules, items, attrs, count > 0 ? linked : -1);

	items.clear();
	const int lm = (int)(link & 0xFFFF);
	// Controllers are listed only for a linked module that is in use; the selected row is the
	// link's high 16 bits.
	if (e && lm != 0 && tsynth_module_used(lm, e->net)) {
		const tsynth_module* t = &e->net->mods[lm];
		for (uint32_t c = 0; c < t->ctls_num; c++) items.push_back(t->ctls[c].name ? t->ctls[c].name : "");
	}
	fill_list(ed->ctls, items, {}, count > 0 ? (int)(link >> 16) : -1);
	ed->refreshing = 0;
	draw_window(ed->ref.win, wm);
}

// Held around every edit: the audio thread, which only tries the module's
// mutex, leaves the module alone while links, names and controller records
// change.
struct module_lock
{
	omutex* mx;
	explicit module_lock(const module_gui_ref& r) : mx(tsynth_get_module_mutex(r.mod_num, r.net))
	{
		if (mx) omutex_lock(mx);
	}
	~module_lock()
	{
		if (mx) omutex_unlock(mx);
	}
	module_lock(const module_lock&) = delete;
	module_lock& operator=(const module_lock&) = delete;
};

// After an edit: the user controllers rebuilt, the lists and the visual window anew.
void edited(mm_editor* ed, metamodule_data* d, window_manager* wm)
{
	// Rebuilds the user controllers, counts the change, refills the lists and redraws the visual
	// window if it is still this module's.
	metamodule_rebuild(ed->ref.mod_num, d, ed->ref.net);
	ed->ref.net->change_counter++;
	editor_refresh(ed, wm);
	if (mm_gui* g = gui_of_module(ed->ref.mod_num, ed->ref.net)) draw_window(g->ref.win, wm);
}

mm_editor* editor_from(void* user_data)
{
	window* w = (window*)user_data;
	// The same checks gui_of makes, applied to the editor's content window.
	return w && w->handler == mm_editor_handler && !(w->flags & WIN_FLAG_REMOVED) ? (mm_editor*)w->data : nullptr;
}

void editor_hide(mm_editor* ed, window_manager* wm)
{
	window* decor = ed->ref.win->parent;
	if (!decor) return;
	hide_window_persistently(decor, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

bool list_escape(window* list, window_manager* wm)
{
	return list_get_action(list, wm) == LIST_ACTION_ESCAPE;
}

int user_list_action(void* user_data, window* list, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	if (!ed || ed->refreshing) return 0;
	if (list_escape(list, wm)) {
		editor_hide(ed, wm);
		return 0;
	}
	const int sel = list_get_selected(list);
	// Selecting the row that is already selected does nothing.
	if (sel < 0 || sel == ed->selected) return 0;
	ed->selected = sel;
	editor_refresh(ed, wm);
	return 0;
}

int module_list_action(void* user_data, window* list, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	metamodule_data* d = ed && !ed->refreshing ? module_of(ed->ref) : nullptr;
	if (!d || !d->links) return 0;
	if (list_escape(list, wm)) {
		editor_hide(ed, wm);
		return 0;
	}
	kalder_engine* e = metamodule_live_engine(d);
	const int sel = list_get_selected(list);
	// A selection past the count, as with no user controllers, is ignored.
	if (!e || sel < 0 || ed->selected >= count_of(d)) return 0;
	const int mod = nth_module(sel, e->net);
	if (mod < 0) return 0;
	// The inner Output module is never a target: choosing it unlinks.
	const uint32_t link = mod == 0 ? 0 : (uint32_t)mod;
	if (link == d->links[ed->selected]) return 0;
	module_lock lock(ed->ref);
	d->links[ed->selected] = link;
	edited(ed, d, wm);
	return 0;
}

int ctl_list_action(void* user_data, window* list, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	metamodule_data* d = ed && !ed->refreshing ? module_of(ed->ref) : nullptr;
	if (!d || !d->links) return 0;
	if (list_escape(list, wm)) {
		editor_hide(ed, wm);
		return 0;
	}
	const int sel = list_get_selected(list);
	// The reference is clamped into the array before the count check on the next line rejects a
	// stale selection.
	uint32_t& link = d->links[std::min<int>(ed->selected, MM_USER_CTLS - 1)];
	// An unlinked entry has no controller list, and an index above 0xFFFF does not fit the high 16
	// bits.
	if (sel < 0 || ed->selected >= count_of(d) || (link & 0xFFFF) == 0 || sel > 0xFFFF) return 0;
	// Module 5 with controller 3 gives 0x00030005.
	const uint32_t next = (link & 0xFFFF) | ((uint32_t)sel << 16);
	if (next == link) return 0;
	module_lock lock(ed->ref);
	link = next;
	edited(ed, d, wm);
	return 0;
}

int name_action(void* user_data, window* field, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	metamodule_data* d = ed && !ed->refreshing ? module_of(ed->ref) : nullptr;
	if (!d || ed->selected >= count_of(d)) return 0;
	const char* t = text_get_text(field, wm);
	const std::string text = t ? t : "";
	// Unchanged text makes no edit and no rebuild.
	if (text == name_chunk(ed->ref.mod_num, ed->selected, ed->ref.net)) return 0;
	module_lock lock(ed->ref);
	set_name_chunk(ed->ref.mod_num, ed->selected, text, ed->ref.net);
	edited(ed, d, wm);
	return 0;
}

int count_action(void* user_data, window* bar, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	metamodule_data* d = ed && !ed->refreshing ? module_of(ed->ref) : nullptr;
	if (!d) return 0;
	// The scrollbar value is clamped to 0..MM_USER_CTLS before it is compared with the count.
	const int v = std::clamp(scrollbar_get_value(bar, wm), 0, MM_USER_CTLS);
	if (v == count_of(d)) return 0;
	module_lock lock(ed->ref);
	set_count(ed->ref.mod_num, d, v, ed->ref.net);
	edited(ed, d, wm);
	return 0;
}

int plus_action(void* user_data, window*, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	metamodule_data* d = ed ? module_of(ed->ref) : nullptr;
	if (!d || !d->links) return 0;
	const int mod_num = ed->ref.mod_num;
	tsynth_net* net = ed->ref.net;
	const int count = count_of(d);
	// The new entry goes in at the selected slot, or at 0 when there are none.
	const int at = count == 0 ? 0 : std::clamp(ed->selected, 0, count - 1);
	module_lock lock(ed->ref);
	// Entries at..94 move one place down; entry 95 is lost.
	for (int j = MM_USER_CTLS - 2; j >= at; j--) entry_put(mod_num, d, j + 1, entry_get(mod_num, d, j, net), net);
	entry_put(mod_num, d, at, { 0, 0, {} }, net);
	// With the count already at MM_USER_CTLS, set_count's clamp keeps it there.
	set_count(mod_num, d, count + 1, net);
	ed->selected = at;
	edited(ed, d, wm);
	return 0;
}

int minus_action(void* user_data, window*, window_manager* wm)
{
	mm_editor* ed = editor_from(user_data);
	metamodule_data* d = ed ? module_of(ed->ref) : nullptr;
	if (!d || !d->links) return 0;
	const int mod_num = ed->ref.mod_num;
	tsynth_net* net = ed->ref.net;
	const int count = count_of(d);
	if (count == 0) return 0;
	const int at = std::clamp(ed->selected, 0, count - 1);
	module_lock lock(ed->ref);
	// Entries after at move up one place, and the freed last slot is cleared.
	for (int j = at; j < MM_USER_CTLS - 1; j++) entry_put(mod_num, d, j, entry_get(mod_num, d, j + 1, net), net);
	entry_put(mod_num, d, MM_USER_CTLS - 1, { 0, 0, {} }, net);
	set_count(mod_num, d, count - 1, net);
	// The selection stays at the same place, or on the new last entry: count 3 with at = 2 gives
	// 1.
	ed->selected = std::clamp(at, 0, std::max(count - 2, 0));
	edited(ed, d, wm);
	return 0;
}

void move_entry(mm_editor* ed, int dir, window_manager* wm)
{
	metamodule_data* d = ed ? module_of(ed->ref) : nullptr;
	if (!d || !d->links) return;
	// Swaps the selection with its neighbour in direction dir; both must lie within the count.
	const int a = ed->selected, b = a + dir, count = count_of(d);
	if (a < 0 || b < 0 || a >= count || b >= count) return;
	const int mod_num = ed->ref.mod_num;
	tsynth_net* net = ed->ref.net;
	module_lock lock(ed->ref);
	const user_entry ea = entry_get(mod_num, d, a, net), eb = entry_get(mod_num, d, b, net);
	entry_put(mod_num, d, a, eb, net);
	entry_put(mod_num, d, b, ea, net);
	ed->selected = b;
	edited(ed, d, wm);
}

int up_action(void* user_data, window*, window_manager* wm)
{
	move_entry(editor_from(user_data), -1, wm);
	return 0;
}

int down_action(void* user_data, window*, window_manager* wm)
{
	move_entry(editor_from(user_data), 1, wm);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	if (mm_editor* ed = editor_from(user_data)) editor_hide(ed, wm);
	return 0;
}

// A y edge k pixels above the bottom, for place().
constexpr int from_bottom(int k)
{
	// from_bottom(k) is negative, and place_y turns -1 - y back into k; from_bottom(0) = -1 is the
	// bottom edge itself.
	return -1 - k;
}

void place_y(window* w, int controller, int y, window_manager* wm)
{
	if (y >= 0) set_window_controller(w, controller, wm, y);
	else set_window_controller(w, controller, wm, LAYOUT_FAR_SIDE, -1 - y);
}

// Edges of a child: x1 and x2 at percentages of the width plus x1_add and less
// x2_sub; y edges from the top, or from the bottom (from_bottom).
void place(window* w, int x1_pct, int x1_add, int x2_pct, int x2_sub, int y1, int y2, window_manager* wm)
{
	if (!w) return;
	set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, x1_pct, LAYOUT_ADD, x1_add);
	// A zero percentage with a negative sub puts x2 at x1's offset plus the width; the Close
	// button and the + - buttons use this for a fixed width.
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, x2_pct, LAYOUT_SUB, x2_sub);
	place_y(w, CONTROLLER_Y1, y1, wm);
	place_y(w, CONTROLLER_Y2, y2, wm);
}

window* editor_button(window* win, const char* name, window_action_handler action, window_manager* wm)
{
	// The size is a placeholder; place() sets the real edges.
	window* b = new_window(name, 0, 0, 1, 1, wm->button_color, win, button_handler, wm);
	if (b) set_window_action_handler(b, action, win);
	return b;
}

window* editor_list(window* win, const char* name, window_action_handler action, window_manager* wm)
{
	window* l = new_window(name, 0, 0, 1, 1, wm->list_background, win, list_handler, wm);
	if (l) set_window_action_handler(l, action, win);
	return l;
}

int name_label_xsize(window* win, window_manager* wm)
{
	// The name field starts after the label's width plus spacing; editor_draw draws the label in
	// that space.
	return string_x_size(tsynth_ui_string(113), win->font, wm) + wm->interelement_space;
}

void editor_create(mm_editor* ed, window* win, window_manager* wm)
{
	module_window_ref_init(win);
	const int g = wm->interelement_space, line = char_y_size(win->font, wm), item = wm->list_item_ysize;
	const int tf = wm->text_field_ysize, sbx = wm->small_button_xsize;
	// Rows from the bottom: Close; the name; the buttons; the count control.
	const int close_y = item, name_y = close_y + g + tf, buttons_y = name_y + g + item, count_y = buttons_y + g + tf;
	// The lists start below the heading line that editor_draw writes.
	const int top = line + g;

	ed->close = editor_button(win, wm_get_string(10), close_action, wm);
	place(ed->close, 0, 0, 0, -button_optimal_width(wm_get_string(10), win->font, 0, wm), from_bottom(close_y),
		from_bottom(0), wm);

	// Cleared so that the name field created next is not numeric.
	wm->widgets.next_text_numeric = 0;
	ed->name = new_window(tsynth_get_string(145), 0, 0, 1, tf, wm->text_background, win, text_handler, wm);
	if (ed->name) {
		set_window_action_handler(ed->name, name_action, win);
		text_set_flags(ed->name, TEXT_FLAG_REPORT_CHANGES);
	}
	place(ed->name, 0, name_label_xsize(win, wm), 100, 0, from_bottom(name_y), from_bottom(name_y - tf), wm);

	ed->user_list = editor_list(win, "user controllers", user_list_action, wm);
	// The user list takes the left third, from the top down to just above the count control.
	place(ed->user_list, 0, 0, 33, g, top, from_bottom(count_y + g), wm);
	// Set just before the count scrollbar is created and reset right after, so only that scrollbar
	// gets the option.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	ed->count = new_window("Number of user defined ctls", 0, 0, 1, tf, wm->button_color, win, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	if (ed->count) {
		scrollbar_set_parameters(ed->count, 6, MM_USER_CTLS, 1, 1, wm);
		scrollbar_set_name(ed->count, tsynth_get_string(140), wm);
		// The scrollbar's normal value is MM_USER_CTLS.
		scrollbar_set_normal_value(ed->count, MM_USER_CTLS, wm);
		set_window_action_handler(ed->count, count_action, win);
	}
	place(ed->count, 0, 0, 33, g, from_bottom(count_y), from_bottom(count_y - tf), wm);
	const struct
	{
		window** slot;
		const char* name;
		window_action_handler action;
	} buttons[4] = { { &ed->plus, "+", plus_action }, { &ed->minus, "-", minus_action }, { &ed->up, "\x11", up_action },
		{ &ed->down, "\x12", down_action } };
	for (int k = 0; k < 4; k++) {
		*buttons[k].slot = editor_button(win, buttons[k].name, buttons[k].action, wm);
		// Button k starts at k·(sbx + g) and is sbx wide, all four in one row.
		place(*buttons[k].slot, 0, k * (sbx + g), 0, -(k * (sbx + g) + sbx), from_bottom(buttons_y),
			from_bottom(buttons_y - item), wm);
	}
	ed->modules = editor_list(win, "modules", module_list_action, wm);
	// The module list takes the middle third and the controller list the right third, both ending
	// above the name row.
	place(ed->modules, 33, 0, 66, g, top, from_bottom(name_y + g), wm);
	ed->ctls = editor_list(win, "controllers", ctl_list_action, wm);
	place(ed->ctls, 66, 0, 100, 0, top, from_bottom(name_y + g), wm);
}

void editor_draw(window* win, window_manager* wm)
{
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	wm->cur_color = wm->color2;
	draw_string(tsynth_get_string(143), 0, 0, wm);
	draw_string(tsynth_get_string(144), win->xsize * 33 / 100, 0, wm);
	// name_y must match editor_create's (item + g + tf), so the label lines up with the name field
	// and sits vertically centred on it.
	const int tf = wm->text_field_ysize, name_y = wm->list_item_ysize + wm->interelement_space + tf;
	draw_string(tsynth_ui_string(113), 0, win->ysize - name_y + (tf - char_y_size(win->font, wm)) / 2, wm);
	wbd_draw(wm);
	wbd_unlock(wm);
}

int mm_editor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	mm_editor* ed = (mm_editor*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(mm_editor);
	case EVT_AFTER_CREATE: editor_create(ed, win, wm); return 1;
	case EVT_DRAW: editor_draw(win, wm); return 1;
	// Closing only hides the editor; gui_close removes it.
	case EVT_CLOSE_REQUEST: editor_hide(ed, wm); return 1;
	default: return 0;
	}
}

// At init: the visual window and the hidden editor.
void gui_open(int mod_num, void* data, tsynth_net* net)
{
	metamodule_data* d = (metamodule_data*)data;
	window_manager* wm = module_gui_wm(net);
	if (!wm) return;
	// The same height gui_create stores in wanted_height.
	const int wanted = 2 * wm->list_item_ysize + 2 * wm->interelement_space + 2 * wm->scrollbar_size;
	window* win = module_gui_open(mod_num, "MetaModule GUI", mm_gui_handler, wanted, net);
	if (!win) return;
	// d->wm is set only once the visual window exists; gui_close and gui_notify test it first.
	d->wm = wm;
	mm_gui* g = (mm_gui*)win->data;
	window* decor = new_window_with_decorator(tsynth_get_string(139), wm->large_window_xsize, wm->large_window_ysize,
		wm->dialog_color, wm->root, net, mm_editor_handler, DECOR_FLAG_CLOSE_BUTTON, wm);
	// The decorator's first child is the editor's content window.
	if (!decor || decor->children_count < 1) return;
	// The editor starts hidden, and the Controllers button shows it.
	hide_window_persistently(decor, wm);
	window* content = decor->children[0];
	g->editor = window_ref_of(content);
	mm_editor* ed = (mm_editor*)content->data;
	// The content window is created before any module is known, so its ref is filled in here.
	ed->ref.mod_data = d;
	ed->ref.mod_num = mod_num;
	ed->ref.net = net;
	// Only a starting value: editor_refresh sets the real count each time the editor is shown.
	scrollbar_set_value(ed->count, 6);
}

void gui_close(int mod_num, void* data, tsynth_net* net)
{
	metamodule_data* d = (metamodule_data*)data;
	if (!d->wm) return;
	if (mm_gui* g = gui_of_module(mod_num, net)) {
		mm_editor* ed = editor_of(g);
		// Removing the decorator takes the content window with it; the editor's ref is then
		// cleared.
		if (ed && ed->ref.win->parent) remove_window(ed->ref.win->parent, d->wm);
		g->editor = {};
	}
	module_gui_close(mod_num, net);
	d->wm = nullptr;
}

void gui_refresh(int mod_num, metamodule_data* d, tsynth_net* net)
{
	if (!d->wm) return;
	mm_gui* g = gui_of_module(mod_num, net);
	if (!g) return;
	if (mm_editor* ed = editor_of(g)) editor_refresh(ed, d->wm);
	draw_window(g->ref.win, d->wm);
}

void gui_save_error(int mod_num, int code, metamodule_data* d)
{
	if (!d->wm) return;
	char text[64];
	// The module number is printed in hex.
	snprintf(text, sizeof(text), "MetaModule %x save error %d", mod_num, code);
	edialog_open(text, nullptr, d->wm);
}

void gui_notify(int mod_num, int what, int arg, void* data, tsynth_net* net)
{
	metamodule_data* d = (metamodule_data*)data;
	switch (what) {
	// Any other notification is ignored.
	case METAMODULE_WINDOW_REFRESH: gui_refresh(mod_num, d, net); break;
	case METAMODULE_WINDOW_SAVE_ERROR: gui_save_error(mod_num, arg, d); break;
	}
}

const tsynth_module_window g_window = { gui_open, gui_close, gui_notify };

}  // namespace

void modwin_register_metamodule()
{
	tsynth_register_module_window(tsynth_metamodule, &g_window);
}

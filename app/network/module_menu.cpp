// The module menu: its text and its operations on the network view's selection.
// Network changes are undo actions of the engine (one level per operation);
// making a MetaModule builds the new module itself between the host callback's
// lock and unlock, because its inner project must be loaded before the module
// can be recorded.
#include "app/network/module_menu.h"
#include "app/network/ctl_panel.h"
#include "app/network/find_module.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "app/project/module_load.h"
#include "app/network/module_selector.h"
#include "modwin/net_grids.h"
#include "app/project/project_files.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "app/network/cpu_usage.h"
#include "app/network/module_props.h"
#include "base/clamp.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/ostring.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "synth/net.h"
#include "wm/dialogs/fdialog.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

// When these hooks are set, they replace the non-blocking dialogs with direct calls. The ask
// hook's result is used as the chosen button index right away, instead of arriving through an
// action handler.
int (*module_menu_ask_hook)(const char* text, const char* buttons, window_manager* wm);
// Returns an omem path that the caller frees, or null. save_to ignores a null or empty path.
char* (*module_menu_fdialog_hook)(const char* title, const char* mask, const char* props_id, uint32_t flags,
	window_manager* wm);
void (*module_menu_error_hook)(const char* text, const char* text2, window_manager* wm);

namespace {

// {source, source output slot, destination, destination input slot}; -1 = any free slot.
struct link_rec
{
	int32_t src, src_slot, dst, dst_slot;
};
// Undo payloads are arrays of these records, copied byte for byte, so each one is exactly four
// int32 values.
static_assert(sizeof(link_rec) == 16);

// An outside module and its link slot that points into the selection, with the
// selected module at the other end.
struct outside_pair
{
	// mod is the outside module. slot is the place in that module's own link list that holds the
	// inside module (-1 when none does). inside is the selected module.
	int32_t mod, slot, inside;
};

// Preview modules can never be selected or counted as part of the selection.
bool selectable(const tsynth_module* m)
{
	uint32_t f = tsynth_flags_get(m);
	return (f & TSYNTH_FLAG_USED) && !(f & TSYNTH_FLAG_PREVIEW);
}

bool selected(const tsynth_module* m)
{
	return selectable(m) && (tsynth_flags_get(m) & TSYNTH_FLAG_SELECTED);
}

// Negative numbers, which mark empty link slots, count as unused.
bool used(int m, const tsynth_net* net)
{
	return m >= 0 && tsynth_module_used(m, net);
}

void show_error(const char* text, const char* text2, window_manager* wm)
{
	if (module_menu_error_hook) module_menu_error_hook(text, text2, wm);
	else edialog_open(text, text2, wm);
}

// Opens a dialog without blocking and gives its window the action handler; the
// dialog window, or null.
window* open_dialog(const char* title, const char* text, const char* buttons, window_action_handler handler,
	window* main_win, window_manager* wm)
{
	// The dialog opens with no flags. Its action handler later receives main_win as user data.
	window* decorator = dialog_open(title, text, buttons, 0, wm);
	window* dlg = decorator ? find_child_by_handler(decorator, dialog_handler) : nullptr;
	if (dlg && handler) set_window_action_handler(dlg, handler, main_win);
	return dlg;
}

// The slot of `list` (n entries) holding module m, or -1.
int slot_of(const int32_t* list, int n, int m)
{
	for (int i = 0; i < n; i++)
		if (list[i] == m) return i;
	return -1;
}

void clear_save_marks(tsynth_net* net)
{
	// Clears the mark on every module, used or not.
	for (uint32_t i = 0; i < net->mods_num; i++) net->mods[i].flags2 &= ~(uint32_t)TSYNTH_FLAG2_SAVE_MARK;
}

// Adds an action (its payload, when any, goes to the journal); 0 added.
int record(kalder_engine* e, int type, int p1, int p2, void* payload)
{
	undo_action a;
	// Zeroing first leaves every field this function does not set at 0.
	memset(&a, 0, sizeof(a));
	a.type = type;
	a.par0 = p1;
	a.par1 = p2;
	a.data = payload;
	return undo_add_action(&a, &e->undo);
}

// A new omem block with the n elements, or null.
void* payload_of(const void* src, size_t bytes)
{
	// A zero-byte payload still gets a 4-byte block, so a non-null result always means the
	// allocation succeeded.
	void* p = omem_new(bytes ? bytes : 4, "module_menu_op");
	if (p && bytes) memcpy(p, src, bytes);
	return p;
}

// DELETE_MODULES of the selected modules other than Output; false when none.
bool record_delete(kalder_engine* e, kalder_window_data* d)
{
	int32_t* list = sound_net_get_selected_modules(d);
	if (!list) return false;
	// Drops module 0 (Output) by compacting the list in place. The block keeps its full size, and
	// par1 carries the real count. For example, selecting {0, 3, 5} leaves {3, 5, 5} with k = 2.
	size_t n = omem_get_size(list) / sizeof(int32_t), k = 0;
	for (size_t i = 0; i < n; i++)
		if (list[i] != 0) list[k++] = list[i];
	if (k == 0) {
		omem_free(list);
		return false;
	}
	record(e, KALDER_ACTION_DELETE_MODULES, e->sel_module, (int)k, list);
	return true;
}

// Redraws the network view's contents and then the whole root window.
void refresh(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_menu_op");
	sound_net_data* v = d ? (sound_net_data*)d->net_view : nullptr;
	if (v) sound_net_redraw(v, 0, nullptr);
	window_manager* wm = main_win->wm;
	if (wm && wm->root) draw_window(wm->root, wm);
}

// Feeding pairs (outside module, its output slot into the selection) and fed
// pairs (outside module, its input slot from the selection), in module and
// link order; unique: each outside module once.
void outside_pairs(tsynth_net* net, bool unique, std::vector<outside_pair>* feeding, std::vector<outside_pair>* fed)
{
	auto listed = [](const std::vector<outside_pair>& v, int m) {
		return std::any_of(v.begin(), v.end(), [m](const outside_pair& p) { return p.mod == m; });
	};
	for (uint32_t s = 0; s < net->mods_num; s++) {
		const tsynth_module* m = &net->mods[s];
		if (!selected(m)) continue;
		for (int i = 0; i < m->input_links_num; i++) {
			int u = m->input_links[i];
			if (!used(u, net) || selected(&net->mods[u]) || (unique && listed(*feeding, u))) continue;
			const tsynth_module* um = &net->mods[u];
			feeding->push_back({ u, slot_of(um->output_links, um->output_links_num, (int)s), (int32_t)s });
		}
		for (int i = 0; i < m->output_links_num; i++) {
			int o = m->output_links[i];
			if (!used(o, net) || selected(&net->mods[o]) || (unique && listed(*fed, o))) continue;
			const tsynth_module* om = &net->mods[o];
			fed->push_back({ o, slot_of(om->input_links, om->input_links_num, (int)s), (int32_t)s });
		}
	}
}

// --- 1 Delete ---

void delete_selection(window* main_win, int answer)
{
	kalder_window_data* d = check_kalder_win(main_win, "del_mod_dialog_action_handler");
	// The answer is the button index: 0 deletes only, 1 deletes and reconnects. Any other value,
	// such as the third button or -1 from a missing dialog window, does nothing.
	if (!d || !d->engine || !d->engine->net || answer < 0 || answer > 1) return;
	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	std::vector<link_rec> links;
	if (answer == 1) {
		std::vector<outside_pair> feeding, fed;
		outside_pairs(net, true, &feeding, &fed);
		std::vector<link_rec> originals;   // the slots before -1 replaced them
		for (const outside_pair& u : feeding)
			for (const outside_pair& o : fed) {
				// An outside module that feeds the selection is joined to one the selection feeds
				// only when they differ, the link check returns 0, and a sound or control path
				// runs from one to the other through selected modules.
				if (u.mod == o.mod || tsynth_check_link(u.mod, o.mod, net) != 0) continue;
				if (!sound_net_path_exists(net, u.mod, o.mod, NET_PATH_SOUND) &&
					!sound_net_path_exists(net, u.mod, o.mod, NET_PATH_CONTROL))
					continue;
				link_rec r = { u.mod, u.slot, o.mod, o.slot };
				// A slot can be taken over only once. A later link from the same source slot, or
				// into the same destination slot, gets -1 (any free slot). For example, u with
				// output slot 2 joined to o1 and then o2 gives {u, 2, o1, ...} and {u, -1, o2,
				// ...}.
				for (const link_rec& p : originals) {
					if (p.src == u.mod && p.src_slot == u.slot) r.src_slot = -1;
					if (p.dst == o.mod && p.dst_slot == o.slot) r.dst_slot = -1;
				}
				originals.push_back({ u.mod, u.slot, o.mod, o.slot });
				links.push_back(r);
			}
	}
	// When only Output is selected, nothing is recorded, not even the links.
	if (!record_delete(e, d)) return;
	if (!links.empty()) {
		void* p = payload_of(links.data(), links.size() * sizeof(link_rec));
		// If the payload cannot be allocated, the deletion still stands, without the reconnection.
		if (p) record(e, KALDER_ACTION_ADD_LINKS, e->sel_module, 0, p);
	}
	// The deletion and the new links form one undo level.
	undo_next_level(&e->undo);
	refresh(main_win);
}

void op_delete(window* main_win, window_manager* wm)
{
	char buttons[256];
	// Three buttons, whose indexes 0, 1 and 2 are the answers delete_selection receives.
	snprintf(buttons, sizeof(buttons), "%s;%s;%s", app_get_string(435), app_get_string(436), wm_get_string(6));
	if (module_menu_ask_hook) {
		delete_selection(main_win, module_menu_ask_hook(app_get_string(533), buttons, wm));
		return;
	}
	open_dialog(nullptr, app_get_string(533), buttons, del_mod_dialog_action_handler, main_win, wm);
}

// --- 4 Save ---

// Saves module m, or with m < 0 the selection with Output, to path.
void save_to(window* main_win, const char* path, int m)
{
	kalder_window_data* d = check_kalder_win(main_win, m < 0 ? "save_mods_fdialog_action_handler"
	                                                             : "save_mod_fdialog_action_handler");
	if (!d || !d->engine || !d->engine->net || !path || !path[0]) return;
	kalder_engine* e = d->engine;
	int r;
	if (m >= 0) {
		r = kalder_save_module(m, path, 2, e);
	} else {
		// Output is marked as well, so the saved project keeps it and the selection's links into
		// it.
		sound_net_convert_selected_to_selected2(main_win, 0);
		e->net->mods[0].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
		r = kalder_save_proj(path, KALDER_SAVE_SELECTION | KALDER_SAVE_COMPACT, e);
		// Marks are cleared whatever the save returned.
		clear_save_marks(e->net);   // a save that failed early leaves them
	}
	if (r != 0) {
		// The full path goes to the log, while the dialog shows only the file name.
		olog_message("%s\n", path);
		show_error(app_get_string(546), ofs_get_name_part(path), main_win->wm);
	}
}

void op_save(window* main_win, kalder_window_data* d, window_manager* wm)
{
	int32_t* list = sound_net_get_selected_modules(d);
	if (!list) return;
	size_t n = omem_get_size(list) / sizeof(int32_t);
	// Exactly one selected module is saved as a module file. Otherwise the selection is saved as a
	// project. The list is freed before any dialog opens.
	int m = n == 1 ? list[0] : -1;
	omem_free(list);
	char title[256];
	const char* mask = "kalder";
	const char* id = ".kalder_synths_s";
	if (m >= 0) {
		char hex[16];
		module_num_to_hex(hex, sizeof(hex), m);
		snprintf(title, sizeof(title), "%s %s.%s", app_get_string(190), hex, d->engine->net->mods[m].name);
		mask = "kalsynth";
		id = ".kalder_synth_s";
	} else {
		snprintf(title, sizeof(title), "%s", app_get_string(191));
	}
	if (module_menu_fdialog_hook) {
		char* path = module_menu_fdialog_hook(title, mask, id, FDIALOG_FLAG_ASK_OVERWRITE, wm);
		save_to(main_win, path, m);
		omem_free(path);
		return;
	}
	window* decorator = fdialog_open(title, mask, id, nullptr, FDIALOG_FLAG_ASK_OVERWRITE, wm);
	window* dlg = decorator ? find_child_by_handler(decorator, fdialog_handler) : nullptr;
	if (!dlg) return;
	if (m >= 0) {
		// The module chosen now, kept with the dialog: the selection may change
		// while it is open.
		char* num = (char*)omem_new(16, "module_menu_op");
		if (num) snprintf(num, 16, "%d", m);
		// save_mod_fdialog_action_handler reads this decimal string back with atoi.
		if (num) set_window_string_value(dlg, "kalder_save_mod", num);
		set_window_action_handler(dlg, save_mod_fdialog_action_handler, main_win);
	} else {
		set_window_action_handler(dlg, save_mods_fdialog_action_handler, main_win);
	}
}

// --- 6 Select/unselect all ---

void op_select_all(tsynth_net* net)
{
	// If every selectable module is already selected, all are unselected; otherwise all are
	// selected. A net with nothing selectable is left as it is.
	bool all = true;
	for (uint32_t i = 0; i < net->mods_num; i++)
		if (selectable(&net->mods[i]) && !selected(&net->mods[i])) all = false;
	for (uint32_t i = 0; i < net->mods_num; i++) {
		if (!selectable(&net->mods[i])) continue;
		if (all) tsynth_flags_clear(&net->mods[i], TSYNTH_FLAG_SELECTED);
		else tsynth_flags_set(&net->mods[i], TSYNTH_FLAG_SELECTED);
	}
}

// --- 7 Cut, 8 Copy ---

void op_copy(window* main_win, kalder_window_data* d, int cut, window_manager* wm)
{
	kalder_engine* e = d->engine;
	sound_net_convert_selected_to_selected2(main_win, 1);
	// The selection goes to the clipboard file. A cut records the deletion only after this save
	// succeeds, so a failed copy never removes modules.
	if (kalder_save_proj(MODULE_CLIPBOARD_FILE, KALDER_SAVE_SELECTION | KALDER_SAVE_OWN_FILE, e) != 0) {
		clear_save_marks(e->net);
		show_error(app_get_string(543), nullptr, wm);
		return;
	}
	if (cut && record_delete(e, d)) undo_next_level(&e->undo);
}

// --- 9 Paste ---

void op_paste(window* main_win, kalder_window_data* d)
{
	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	// A clipboard file of size 0 pastes nothing.
	if (ofs_get_file_size(MODULE_CLIPBOARD_FILE) == 0) return;
	for (uint32_t i = 0; i < net->mods_num; i++)
		if (selectable(&net->mods[i])) tsynth_flags_clear(&net->mods[i], TSYNTH_FLAG_SELECTED);
	if (load_proj_with_name(MODULE_CLIPBOARD_FILE, 0, PROJ_LOAD_MERGE_MODULES, main_win) != 0) return;
	// Read again, because loading may replace the engine's net.
	net = e->net;
	if (d->new_module_x != KALDER_NEW_MODULE_UNSET) {
		int x1, y1, x2, y2;
		sound_net_get_selection_bounds(net, &x1, &y1, &x2, &y2);
		// Moves the selection's center onto the remembered new-module point. For example, bounds
		// 100..300 have their center at 200, so a target of 500 gives dx = 300. The 64-bit sum and
		// sat32 keep far-off coordinates from overflowing.
		int64_t dx = (int64_t)d->new_module_x - ((int64_t)x1 + x2) / 2;
		int64_t dy = (int64_t)d->new_module_y - ((int64_t)y1 + y2) / 2;
		for (uint32_t i = 0; i < net->mods_num; i++) {
			tsynth_module* m = &net->mods[i];
			if (!selected(m)) continue;
			m->x = sat32(m->x + dx);
			m->y = sat32(m->y + dy);
		}
	}
	record(e, KALDER_ACTION_PASTE_DATA, e->sel_module, -1, nullptr);
	undo_next_level(&e->undo);
}

// --- 10 Detach ---

void op_detach(kalder_engine* e)
{
	tsynth_net* net = e->net;
	std::vector<link_rec> links;
	// Records every link that crosses the selection's border, with both of its slots, so undo can
	// restore each link where it was. With no crossing links, no undo level is added.
	for (uint32_t s = 0; s < net->mods_num; s++) {
		const tsynth_module* m = &net->mods[s];
		if (!selected(m)) continue;
		for (int i = 0; i < m->input_links_num; i++) {
			int u = m->input_links[i];
			if (!used(u, net) || selected(&net->mods[u])) continue;
			const tsynth_module* um = &net->mods[u];
			links.push_back({ u, slot_of(um->output_links, um->output_links_num, (int)s), (int32_t)s, i });
		}
		for (int i = 0; i < m->output_links_num; i++) {
			int o = m->output_links[i];
			if (!used(o, net) || selected(&net->mods[o])) continue;
			const tsynth_module* om = &net->mods[o];
			links.push_back({ (int32_t)s, i, o, slot_of(om->input_links, om->input_links_num, (int)s) });
		}
	}
	if (links.empty()) return;
	void* p = payload_of(links.data(), links.size() * sizeof(link_rec));
	if (!p) return;
	record(e, KALDER_ACTION_REMOVE_LINKS, e->sel_module, 0, p);
	undo_next_level(&e->undo);
}

// --- 11 Make MetaModule ---

void make_metamodule(window* main_win, kalder_window_data* d, window_manager* wm)
{
	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	int old_current = e->sel_module;
	// 1. Marks, renumbering, bounds, outside pairs.
	sound_net_convert_selected_to_selected2(main_win, 0);
	net->mods[0].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
	// Maps current module numbers to the numbers they get in the compacted saved selection. The
	// lambda gives -1 for anything outside the table.
	int32_t* remap = kalder_save_get_mod_remap_table(e, KALDER_SAVE_SELECTION | KALDER_SAVE_COMPACT);
	size_t remap_num = remap ? omem_get_size(remap) / sizeof(int32_t) : 0;
	auto renumbered = [&](int m) { return m >= 0 && (size_t)m < remap_num ? remap[m] : -1; };
	int x1, y1, x2, y2;
	sound_net_get_selection_bounds(net, &x1, &y1, &x2, &y2);
	std::vector<outside_pair> feeding, fed;
	outside_pairs(net, false, &feeding, &fed);
	// 2. One way in, one way out.
	int c = feeding.empty() ? -1 : feeding[0].inside;
	int b = fed.empty() ? -1 : fed[0].mod;
	bool ok = std::all_of(feeding.begin(), feeding.end(), [c](const outside_pair& p) { return p.inside == c; }) &&
		std::all_of(fed.begin(), fed.end(), [b](const outside_pair& p) { return p.mod == b; });
	if (!ok) {
		clear_save_marks(net);
		omem_free(remap);
		// A single button, so the ask hook's answer is not used.
		if (module_menu_ask_hook) module_menu_ask_hook(app_get_string(540), wm_get_string(10), wm);
		else open_dialog(nullptr, app_get_string(540), wm_get_string(10), nullptr, main_win, wm);
		return;
	}
	// 3. The inner input module.
	int t = -1;
	if (c >= 0) {
		t = renumbered(c);
	} else {
		// Used only when nothing outside feeds the selection. It picks the first selected module
		// other than Output with no connected inputs that is a generator or takes events, numbered
		// as inside the saved file.
		for (uint32_t i = 1; i < net->mods_num && t < 0; i++) {
			const tsynth_module* m = &net->mods[i];
			if (!selected(m)) continue;
			bool inputs = std::any_of(m->input_links, m->input_links + m->input_links_num, [](int32_t l) { return l >= 0; });
			if (!inputs && ((m->flags & TSYNTH_FLAG_GENERATOR) || (m->flags2 & TSYNTH_FLAG2_EVENT_INPUT))) t = renumbered((int)i);
		}
	}
	omem_free(remap);
	// 4. The inner project ends in its Output: what feeds b feeds Output while
	// the file is written.
	std::vector<int32_t> temp;
	// When b is Output itself (0), the selection already feeds Output, so no temporary links are
	// needed.
	if (b > 0) {
		kalder_host(KALDER_CB_LOCK, e);
		for (uint32_t s = 1; s < net->mods_num; s++) {
			const tsynth_module* m = &net->mods[s];
			// A check value of 2 means s is linked into b. The same check after
			// tsynth_make_link(0, s) confirms the new link into Output. Only links confirmed this
			// way are listed for removal, so existing links are never touched.
			if (!selected(m) || tsynth_check_link((int)s, b, net) != 2 || tsynth_check_link((int)s, 0, net) != 0) continue;
			tsynth_make_link(0, (int)s, net);
			if (tsynth_check_link((int)s, 0, net) == 2) temp.push_back((int32_t)s);
		}
		kalder_host(KALDER_CB_UNLOCK, e);
	}
	// Saved with the same flags as the remap table above, so t matches the numbering inside the
	// file.
	int saved = kalder_save_proj(METAMODULE_TEMP_FILE, KALDER_SAVE_SELECTION | KALDER_SAVE_COMPACT, e);
	clear_save_marks(net);
	// The temporary links go before the result is checked, so a failed save also restores the net.
	if (!temp.empty()) {
		kalder_host(KALDER_CB_LOCK, e);
		for (int32_t s : temp) tsynth_remove_link(0, s, net);
		kalder_host(KALDER_CB_UNLOCK, e);
	}
	if (saved != 0) {
		ofs_remove_file(METAMODULE_TEMP_FILE);
		show_error(app_get_string(546), ofs_get_name_part(METAMODULE_TEMP_FILE), wm);
		return;
	}
	// 5. The MetaModule with the selection inside.
	tsynth_handler h = kalder_find_module_handler("MetaModule", e);
	int64_t cx = ((int64_t)x1 + x2) / 2, cy = ((int64_t)y1 + y2) / 2;
	kalder_host(KALDER_CB_LOCK, e);
	// Placed at the center of the selection's bounds on the current layer. A number above 0 means
	// success, since 0 is Output.
	int mm = h && h != tsynth_empty_handler
		? tsynth_add_module(-1, h, nullptr, 0, (int)cx, (int)cy, e->cur_layer, e->bpm, e->speed, net)
		: -1;
	int loaded = -1;
	if (mm > 0) {
		tsynth_do_command(mm, TSYNTH_CMD_SETUP_FINISHED, net);
		// The module is finished first, then its inner project is loaded from the temporary file.
		// If that fails, the module is removed again, all under the same lock.
		loaded = metamodule_load(METAMODULE_TEMP_FILE, 0, mm, net);
		if (loaded == 0) {
			tsynth_set_ctl(mm, 0, 8192, net);
			if (t >= 0) tsynth_set_ctl(mm, 1, t, net);
		} else {
			tsynth_remove_module(mm, net);
		}
	}
	kalder_host(KALDER_CB_UNLOCK, e);
	ofs_remove_file(METAMODULE_TEMP_FILE);
	if (mm <= 0 || loaded != 0) {
		show_error(app_get_string(541), nullptr, wm);
		return;
	}
	// 6. One undo level.
	record_delete(e, d);
	sound_net_select_module(main_win, mm, -1, 1);
	record(e, KALDER_ACTION_LOAD_MODULE, mm, old_current, nullptr);
	std::vector<link_rec> links;
	for (const outside_pair& p : feeding) {
		bool listed = std::any_of(links.begin(), links.end(), [&](const link_rec& r) { return r.src == p.mod; });
		if (p.inside == c && !listed) links.push_back({ p.mod, p.slot, mm, -1 });
	}
	if (b >= 0) links.push_back({ mm, -1, b, -1 });
	if (!links.empty()) {
		void* p = payload_of(links.data(), links.size() * sizeof(link_rec));
		if (p) record(e, KALDER_ACTION_ADD_LINKS, e->sel_module, 0, p);
	}
	undo_next_level(&e->undo);
}

// --- 17 Module info ---

void op_info(window* main_win, kalder_engine* e, window_manager* wm)
{
	tsynth_net* net = e->net;
	int m = e->sel_module;
	// Only a used module other than Output that has a handler can give info. The handler is asked
	// with id -1, and its results are read as string pointers.
	if (m < 1 || !used(m, net) || !net->mods[m].handler) return;
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.id = -1;
	ev.command = TSYNTH_CMD_GET_INFO;
	const char* info = (const char*)(intptr_t)net->mods[m].handler(-1, &ev, net);
	ev.command = TSYNTH_CMD_GET_NAME;
	const char* name = (const char*)(intptr_t)net->mods[m].handler(-1, &ev, net);
	if (!info || !name) return;
	char hex[16], title[256];
	module_num_to_hex(hex, sizeof(hex), m);
	// The title is "hex.name". module_info_anchor later takes the part after the first dot.
	snprintf(title, sizeof(title), "%s.%s", hex, name);
	open_dialog(title, info, app_get_string(538), mod_info_dialog_action_handler, main_win, wm);
}

// --- 19, 20 view flags ---

void toggle_profile_flag(uint8_t* flag, const char* key)
{
	*flag = !*flag;
	// An enabled flag is stored as 1 and a disabled one removes the key. The profile is written at
	// once.
	if (*flag) oprofile_set_int_value(key, 1, nullptr);
	else oprofile_remove_key(key, nullptr);
	oprofile_save(nullptr);
}

// --- 21 Scale ---

int scale_bar_action(void* user_data, window* bar, window_manager* wm)
{
	sound_net_data* d = sound_net_get_data((window*)user_data);
	if (!d || !d->main || !d->main->engine) return 0;
	// The bar runs 0..400 percent, while mod_scale uses units of 1/256. For example, 100 becomes
	// 256 and 150 becomes 384.
	d->main->engine->mod_scale = (int32_t)((int64_t)scrollbar_get_value(bar, wm) * 256 / 100);
	sound_net_redraw(d, 0, nullptr);
	draw_window(d->win, wm);
	return 0;
}

int scale_ok_action(void* user_data, window*, window_manager* wm)
{
	sound_net_data* d = sound_net_get_data((window*)user_data);
	if (!d) return 0;
	// Removing both windows and clearing their slots lets op_scale open the panel again.
	for (window*& w : d->scale_panel) {
		if (w) remove_window(w, wm);
		w = nullptr;
	}
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
	return 0;
}

void op_scale(sound_net_data* d, window_manager* wm)
{
	// Does nothing while the panel is open.
	if (d->scale_panel[0] || d->scale_panel[1] || !d->win) return;
	int S = wm->scrollbar_size;
	window* view = d->win;
	// The option applies only to the next scrollbar created and is reset right after.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	window* bar = new_window("Module scale", 0, view->ysize - S, std::max(view->xsize - S, 1), S, wm->scroll_color, view,
		scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	if (bar) {
		set_window_controller(bar, CONTROLLER_X1, wm, 0);
		set_window_controller(bar, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
		set_window_controller(bar, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
		set_window_controller(bar, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		scrollbar_set_name(bar, app_get_string(150), wm);
		// Turns mod_scale back into percent, clamped to the bar's range. For example, 512 shows as
		// 200.
		int64_t v = (int64_t)d->main->engine->mod_scale * 100 / 256;
		scrollbar_set_parameters(bar, (int)std::clamp<int64_t>(v, 0, 400), 400, 1, 1, wm);
		scrollbar_set_normal_value(bar, 100, wm);
		set_window_action_handler(bar, scale_bar_action, d->main_win);
	}
	window* ok = new_window(wm_get_string(0), view->xsize - S, view->ysize - S, S, S, wm->button_color, view,
		button_handler, wm);
	if (ok) {
		set_window_controller(ok, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
		set_window_controller(ok, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
		set_window_controller(ok, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(ok, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		set_window_action_handler(ok, scale_ok_action, d->main_win);
	}
	d->scale_panel[0] = bar;
	d->scale_panel[1] = ok;
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

}  // namespace

int sound_net_path_exists(tsynth_net* net, int from, int to, int kinds)
{
	if (!net || !used(from, net) || !used(to, net)) return 0;
	// The kinds a module sends: control if it has event output, and sound if it renders and is a
	// generator or effect with sound output.
	auto passes = [&](const tsynth_module* m) {
		uint32_t f = m->flags, f2 = m->flags2;
		int k = (f2 & TSYNTH_FLAG2_EVENT_OUTPUT) ? NET_PATH_CONTROL : 0;
		if (!(f & TSYNTH_FLAG_NO_RENDER) && (f & (TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT)) &&
			!(f & TSYNTH_FLAG_NO_SOUND_OUTPUT))
			k |= NET_PATH_SOUND;
		return k;
	};
	// The kinds a module receives, matched against what its source sends.
	auto accepts = [&](const tsynth_module* m) {
		uint32_t f = m->flags;
		int k = 0;
		if (!(f & TSYNTH_FLAG_NO_RENDER) && (f & (TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_NO_OUTPUT_BUFFERS))) k |= NET_PATH_SOUND;
		if ((f & TSYNTH_FLAG_GENERATOR) || (m->flags2 & TSYNTH_FLAG2_EVENT_INPUT)) k |= NET_PATH_CONTROL;
		return k;
	};
	// Depth-first in link order with an explicit stack; each module once, so a
	// cycle inside the selection ends and a long chain needs no call depth.
	std::vector<uint8_t> seen(net->mods_num, 0);
	std::vector<int32_t> stack;
	stack.push_back(from);
	seen[from] = 1;
	while (!stack.empty()) {
		const tsynth_module* m = &net->mods[stack.back()];
		stack.pop_back();
		// An edge is followed only for kinds both ends share. The search passes only through
		// selected modules, but to is reached whether selected or not.
		int k = passes(m) & kinds;
		if (!k) continue;
		// Pushed in reverse so that the first link is searched first.
		for (int i = m->output_links_num - 1; i >= 0; i--) {
			int o = m->output_links[i];
			if (!used(o, net) || !(accepts(&net->mods[o]) & k)) continue;
			if (o == to) return 1;
			if (seen[o] || !selected(&net->mods[o])) continue;
			seen[o] = 1;
			stack.push_back(o);
		}
	}
	return 0;
}

char* module_info_anchor(const char* title)
{
	const char* dot = title ? strchr(title, '.') : nullptr;
	// With no dot, the anchor is empty. The caller frees the result.
	const char* text = dot ? dot + 1 : "";
	size_t size = strlen(text) * 2 + 1;
	char* a = (char*)omem_new(size, "mod_info_dialog_action_handler");
	if (!a) return nullptr;
	if (make_string_lower_upper(a, size, text) != 0) snprintf(a, size, "%s", text);
	for (char* p = a; *p; p++)
		if (*p == ' ') *p = '_';
	return a;
}

int del_mod_dialog_action_handler(void* user_data, window* win, window_manager*)
{
	// action_result is the pressed button's index.
	delete_selection((window*)user_data, win ? win->action_result : -1);
	return 1;
}

int save_mod_fdialog_action_handler(void* user_data, window* win, window_manager*)
{
	const char* path = fdialog_get_filename(win);
	const char* num = get_window_string_value(win, "kalder_save_mod");
	if (path && num) save_to((window*)user_data, path, atoi(num));
	return 1;
}

int save_mods_fdialog_action_handler(void* user_data, window* win, window_manager*)
{
	save_to((window*)user_data, fdialog_get_filename(win), -1);
	return 1;
}

int mod_info_dialog_action_handler(void*, window* win, window_manager* wm)
{
	// Only the second button (index 1) opens the help page.
	if (!win || win->action_result != 1) return 1;
	char* anchor = module_info_anchor(win->name);
	const char* base = app_get_string(547);
	if (anchor && base) {
		// The extra 2 bytes are for '#' and the terminator.
		size_t size = strlen(base) + strlen(anchor) + 2;
		char* url = (char*)omem_new(size, "mod_info_dialog_action_handler");
		if (url) {
			snprintf(url, size, "%s#%s", base, anchor);
			open_url(wm, url);
			omem_free(url);
		}
	}
	omem_free(anchor);
	return 1;
}

void sound_net_make_menu(sound_net_data* d)
{
	if (!d) return;
	// When this bit is set, the id below is read with app_get_string; without it, wm_get_string is
	// used.
	static const int APP = 0x10000;   // marks an application string id
	static const int ids[MODULE_MENU_ITEMS - 1] = { 19, 20, APP | 394, 13, 14, 17, APP | 194, 25, 27, 30, APP | 434,
		APP | 437, APP | 125, APP | 126, APP | 127, APP | 128, APP | 65, APP | 143, APP | 144, APP | 146, APP | 147,
		APP | 148 };
	char* m = d->menu_text;
	if (m) m[0] = 0;
	for (int op = 0; op < MODULE_MENU_ITEMS - 1; op++) {
		int id = ids[op];
		const char* text = (id & APP) ? app_get_string(id & 0xFFFF) : wm_get_string(id);
		// FIND through METAMODULE carry MENU_ITEM_MARK.
		m = add_menu_item(m, text ? text : "", op >= MODULE_MENU_FIND && op <= MODULE_MENU_METAMODULE ? MENU_ITEM_MARK : 0);
	}
	// The last item is the snap toggle. Its text depends on the current state, so toggling snap
	// rebuilds the menu.
	m = add_menu_item(m, app_get_string(d->snap ? 129 : 130));
	d->menu_text = m;
	if (d->menu_button && m) button_set_menu(d->menu_button, m);
}

void sound_net_make_metamodule(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "sound_net_make_metamodule");
	if (!d || !d->engine || !d->engine->net) return;
	if (!sound_net_autoselect(main_win, 0)) return;
	make_metamodule(main_win, d, main_win->wm);
	refresh(main_win);
}

void module_menu_op(sound_net_data* v, int op)
{
	if (!v || op < 0 || op >= MODULE_MENU_ITEMS) return;
	window* main_win = v->main_win;
	kalder_window_data* d = check_kalder_win(main_win, "module_menu_op");
	if (!d || !d->engine || !d->engine->net) return;
	window_manager* wm = main_win->wm;
	kalder_engine* e = d->engine;
	// The delete, save, cut and copy operations call sound_net_autoselect with 1, and detach and
	// MetaModule call it with 0. When it returns false, nothing is done.
	switch (op) {
	case MODULE_MENU_DELETE:
	case MODULE_MENU_SAVE:
	case MODULE_MENU_CUT:
	case MODULE_MENU_COPY:
		if (!sound_net_autoselect(main_win, 1)) return;
		break;
	case MODULE_MENU_DETACH:
	case MODULE_MENU_METAMODULE:
		if (!sound_net_autoselect(main_win, 0)) return;
		break;
	}
	// Cases that return open windows or dialogs, or change state elsewhere. The ones that break
	// fall through to the redraw below.
	switch (op) {
	case MODULE_MENU_NEW: module_selector_create(0, main_win); return;
	case MODULE_MENU_DELETE: op_delete(main_win, wm); return;
	case MODULE_MENU_REPLACE: module_selector_create(1, main_win); return;
	case MODULE_MENU_LOAD: module_load(nullptr, 1, 0, main_win); return;
	case MODULE_MENU_SAVE: op_save(main_win, d, wm); return;
	case MODULE_MENU_FIND: show_kalder_find(main_win); return;
	case MODULE_MENU_SELECT_ALL: op_select_all(e->net); break;
	case MODULE_MENU_CUT: op_copy(main_win, d, 1, wm); break;
	case MODULE_MENU_COPY: op_copy(main_win, d, 0, wm); break;
	case MODULE_MENU_PASTE: op_paste(main_win, d); break;
	case MODULE_MENU_DETACH: op_detach(e); break;
	case MODULE_MENU_METAMODULE: make_metamodule(main_win, d, wm); break;
	case MODULE_MENU_MUTE: change_module_MSB(main_win, CTL_PANEL_MUTE, 1, -1); return;
	case MODULE_MENU_SOLO: change_module_MSB(main_win, CTL_PANEL_SOLO, 1, -1); return;
	case MODULE_MENU_BYPASS: change_module_MSB(main_win, CTL_PANEL_BYPASS, 1, -1); return;
	case MODULE_MENU_UNMUTE_ALL:
		record(e, KALDER_ACTION_UNMUTE_MODULES, e->sel_module, 0, nullptr);
		undo_next_level(&e->undo);
		break;
	case MODULE_MENU_PROPS: show_module_props(main_win); return;
	case MODULE_MENU_INFO: op_info(main_win, e, wm); return;
	case MODULE_MENU_CPU: show_cpu_usage(main_win); return;
	case MODULE_MENU_LAYERS: toggle_profile_flag(&v->show_layers, "show_layers"); break;
	case MODULE_MENU_MSB: toggle_profile_flag(&v->show_msb, "show_msb"); break;
	case MODULE_MENU_SCALE: op_scale(v, wm); return;
	case MODULE_MENU_SNAP:
		v->snap = !v->snap;
		sound_net_make_menu(v);
		break;
	}
	refresh(main_win);
}

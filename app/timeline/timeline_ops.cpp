// The timeline's menu operations, the pattern clipboard and pattern-set files.
// Selection and marks live in the engine's placement records and are written
// here without the engine lock (single aligned 32-bit stores); structural
// changes happen only in the engine's action handler.
#include "app/timeline/timeline_ops.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_props.h"
#include "app/project/project_files.h"
#include "app/strings.h"
#include "app/timeline/timeline.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "wm/dialogs/fdialog.h"
#include "wm/theme.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Flag bits of the engine's placement records used below.
constexpr uint32_t SELECTED = KALDER_PATTERN_INFO_FLAG_SELECTED;
constexpr uint32_t MARK = KALDER_PATTERN_INFO_FLAG_MARK;
constexpr uint32_t CLONE = KALDER_PATTERN_INFO_FLAG_CLONE;

// text indexes a string table chosen by framework.
struct menu_item
{
	int text;
	bool framework;   // the window manager's table, else the application's
	uint32_t flags;
};

// Index = operation number; the tick items get their state when built.
const menu_item k_menu[] = { { 124, false, 0 }, { 20, true, 0 }, { 13, true, 0 }, { 14, true, 0 },
	{ 194, false, MENU_ITEM_MARK }, { 25, true, MENU_ITEM_MARK }, { 27, true, MENU_ITEM_MARK },
	{ 30, true, MENU_ITEM_MARK }, { 62, false, MENU_ITEM_MARK }, { 434, false, MENU_ITEM_MARK },
	{ 63, false, MENU_ITEM_MARK }, { 125, false, 0 }, { 126, false, 0 }, { 128, false, 0 }, { 121, false, 0 },
	{ 133, false, 0 }, { 135, false, 0 }, { 139, false, 0 }, { 130, false, 0 } };
// Number of operations; timeline_menu_op rejects anything outside 0..OPS-1.
constexpr int OPS = (int)(sizeof(k_menu) / sizeof(k_menu[0]));

void set_flags(kalder_pattern_info* in, uint32_t v)
{
	// Relaxed atomic store of the whole word, so a concurrent reader sees either the old or the
	// new flags, never a mix.
	std::atomic_ref<uint32_t>(in->flags).store(v, std::memory_order_relaxed);
}

void store32(int32_t* p, int32_t v)
{
	std::atomic_ref<int32_t>(*p).store(v, std::memory_order_relaxed);
}

// Stale flags on an empty slot are ignored.
bool placed_and_selected(const kalder_engine* e, int s)
{
	return e->pats[s] && (e->pats_info[s].flags & SELECTED);
}

bool any_selected(const kalder_engine* e)
{
	for (int s = 0; s < e->pats_num; s++)
		if (placed_and_selected(e, s)) return true;
	return false;
}

// Adds the action and closes the undo level, so each call is one undo step.
void record(undo_action* a, kalder_engine* e)
{
	undo_add_action(a, &e->undo);
	undo_next_level(&e->undo);
}

// An otherwise zeroed action carrying only its type and par0.
void record_simple(kalder_engine* e, int type, int32_t par0 = 0)
{
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = type;
	a.par0 = par0;
	record(&a, e);
}

int time_grid(const kalder_engine* e)
{
	return std::max(1, (int)e->tgrid) * std::max(1, (int)e->tgrid2);
}

// At the cursor, the box starts G lines before the cursor line and 16 track units above the cursor
// track. With par2 = 2G lines it covers the cursor cross. No free slot or no memory means nothing
// is recorded.
void new_pattern(kalder_engine* e, timeline_editor_data* d, int x, int y)
{
	int G = time_grid(e);
	int64_t px = x, py = y;
	if (x == TIMELINE_AT_CURSOR) {
		px = (int64_t)d->cursor_line - G;
		py = (int64_t)d->cursor_track - 16;
	}
	int slot = kalder_get_free_pattern_num(e);
	if (slot < 0) return;
	int32_t* pos = (int32_t*)omem_new(12, "timeline_menu_op");
	if (!pos) return;
	// The payload holds x, y and a value taken from the clock, with both coordinates clamped by
	// the engine.
	pos[0] = kalder_clamp_song_line(px);
	pos[1] = kalder_clamp_song_line(py);
	pos[2] = (int32_t)(otime_ms() + (uint32_t)otime_seconds());
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_NEW_PATTERN;
	a.par0 = slot;
	a.par1 = e->cur_pattern;
	a.par2 = 2 * G;
	a.par3 = 4;
	a.data = pos;
	record(&a, e);
}

// Toggles: if every slot, empty ones included, is selected, all are cleared; otherwise all are
// set. The surface is then redrawn.
void select_all(kalder_engine* e, timeline_editor_data* d, window_manager* wm)
{
	bool all = true;
	for (int s = 0; s < e->pats_num && all; s++)
		if (!(e->pats_info[s].flags & SELECTED)) all = false;
	for (int s = 0; s < e->pats_num; s++) {
		uint32_t f = e->pats_info[s].flags;
		set_flags(&e->pats_info[s], all ? f & ~SELECTED : f | SELECTED);
	}
	if (d->win) draw_window(d->win, wm);
}

// Marks the selection and saves the marked patterns to the clipboard file. A failed save is logged
// and a cut deletes nothing. A cut deletes the selection without asking.
void cut_copy(kalder_window_data* m, bool cut)
{
	kalder_engine* e = m->engine;
	for (int s = 0; s < e->pats_num; s++) {
		uint32_t f = e->pats_info[s].flags;
		if (f & SELECTED) set_flags(&e->pats_info[s], f | MARK);
	}
	// The saver clears the marks whatever becomes of the save.
	int r = kalder_save_proj(TIMELINE_CLIPBOARD_FILE, KALDER_SAVE_SELECTION | KALDER_SAVE_OWN_FILE, e);
	if (r != 0) {
		olog_message("CUT/COPY patterns(s) error %d\n", r);
		return;
	}
	if (cut) timeline_delete_patterns(m->win, m, 0);
}

// Clone and Detach: the selected slots (Detach: the selected clones) in the
// payload's first half; the engine fills the second.
void list_action(kalder_engine* e, int type, bool clones_only)
{
	// Nothing is recorded when no slot matches. The list is zeroed at 2n entries, and only the
	// first n are filled here.
	int n = 0;
	for (int s = 0; s < e->pats_num; s++)
		if (placed_and_selected(e, s) && (!clones_only || (e->pats_info[s].flags & CLONE))) n++;
	if (n == 0) return;
	int32_t* list = (int32_t*)omem_znew((size_t)n * 2 * 4, "timeline_menu_op");
	if (!list) return;
	int k = 0;
	for (int s = 0; s < e->pats_num && k < n; s++)
		if (placed_and_selected(e, s) && (!clones_only || (e->pats_info[s].flags & CLONE))) list[k++] = s;
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = type;
	a.par0 = n;
	a.par1 = e->cur_pattern;
	// Where the feedback of every slot-list action takes the pattern to go back to.
	a.par2 = e->cur_pattern;
	a.data = list;
	record(&a, e);
}

void mute_solo(kalder_engine* e, uint32_t bit)
{
	int n = 0;
	for (int s = 0; s < e->pats_num; s++)
		if (placed_and_selected(e, s)) n++;
	if (n == 0) return;
	// The list holds one entry per selected slot; par1 carries the flag bit to toggle.
	int32_t* list = (int32_t*)omem_new((size_t)n * 4, "timeline_menu_op");
	if (!list) return;
	int k = 0;
	for (int s = 0; s < e->pats_num && k < n; s++)
		if (placed_and_selected(e, s)) list[k++] = s;
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_PATTERN_MUTE_SOLO;
	a.par0 = n;
	a.par1 = (int32_t)bit;
	a.par2 = e->cur_pattern;
	a.data = list;
	record(&a, e);
}

void slice(kalder_engine* e, window* main_win)
{
	int64_t pos = e->line;
	int slots = e->pats_num;
	bool any = false;
	// A slice makes a new (unselected) slot; the slots of the start are enough.
	for (int s = 0; s < slots && s < e->pats_num; s++) {
		if (!placed_and_selected(e, s)) continue;
		int64_t x = e->pats_info[s].x;
		if (!(x < pos && pos < x + e->pats[s]->lines)) continue;
		undo_action a;
		if (!create_pat_action(&a, s, KALDER_ACTION_SLICE, main_win)) break;
		a.par2 = (int32_t)(pos - x);
		undo_add_action(&a, &e->undo);
		any = true;
	}
	if (any) undo_next_level(&e->undo);
}

void ask_file(bool save, window* main_win, window_manager* wm)
{
	// The save dialog asks before overwriting; either way the chosen name goes to the matching
	// action handler with the main window as user data.
	window* decorator = save
		? fdialog_open(app_get_string(432), "kalder", ".kalder_pats_s", nullptr, FDIALOG_FLAG_ASK_OVERWRITE, wm)
		: fdialog_open(app_get_string(433), "kalder", ".kalder_pats_l", nullptr, FDIALOG_FLAG_OPEN, wm);
	window* dlg = decorator ? find_child_by_handler(decorator, fdialog_handler) : nullptr;
	if (dlg)
		set_window_action_handler(dlg, save ? save_pats_fdialog_action_handler : load_pats_fdialog_action_handler,
			main_win);
}

void toggle_orientation(timeline_editor_data* d, window_manager* wm)
{
	// Flips between 0 and 1. Swapping the centres keeps the same point in the middle, since the
	// centres are kept per screen axis.
	d->orientation = 1 - (d->orientation & 1);
	std::swap(d->centre_x, d->centre_y);
	if (d->win) draw_window(d->win, wm);
}

// Appends slot s to the deletion list and marks it.
void list_for_deletion(kalder_engine* e, int s, int32_t* list, int* n)
{
	// The mark keeps the slot from being listed twice.
	list[(*n)++] = s;
	set_flags(&e->pats_info[s], e->pats_info[s].flags | MARK);
}

void clear_marks(kalder_engine* e, const int32_t* list, int n)
{
	// Indexes outside the slot range are skipped.
	for (int i = 0; i < n; i++)
		if (list[i] >= 0 && list[i] < e->pats_num)
			set_flags(&e->pats_info[list[i]], e->pats_info[list[i]].flags & ~MARK);
}

}

void timeline_autoselect(window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "timeline_autoselect");
	if (!m || !m->engine || !m->timeline_editor) return;
	kalder_engine* e = m->engine;
	const timeline_editor_data* d = (const timeline_editor_data*)m->timeline_editor;
	// Acts only when nothing is selected. It selects the highest slot whose box strictly contains
	// the cursor, so a cursor on an edge selects nothing.
	if (any_selected(e)) return;
	int64_t cl = d->cursor_line, ct = d->cursor_track;
	for (int s = e->pats_num - 1; s >= 0; s--) {
		const kalder_pattern* p = e->pats[s];
		if (!p) continue;
		const kalder_pattern_info& in = e->pats_info[s];
		if (in.x < cl && cl < (int64_t)in.x + p->lines && in.y < ct && ct < (int64_t)in.y + p->ysize) {
			set_flags(&e->pats_info[s], in.flags | SELECTED);
			return;
		}
	}
}

void execute_timeline_menu_op(int op, window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "execute_timeline_menu_op");
	if (!m || !m->timeline_editor) return;
	// Menu-bar operations act at the cursor.
	timeline_menu_op((timeline_editor_data*)m->timeline_editor, op, TIMELINE_AT_CURSOR, 0, main_win->wm);
}

void timeline_make_menu(timeline_data* d, window_manager*)
{
	// Only a pane run by timeline_handler is accepted.
	if (!d || !d->win || d->win->handler != timeline_handler) {
		olog_message("timeline_make_menu(): wrong window!\n");
		return;
	}
	const timeline_editor_data* ed = d->editor ? (const timeline_editor_data*)d->editor->data : nullptr;
	const kalder_engine* e = d->main ? d->main->engine : nullptr;
	bool ticked[OPS] = {};
	// With the engine or editor missing, the ticks stay unchecked.
	ticked[TIMELINE_OP_SUPERTRACKS] = e && (e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS);
	ticked[TIMELINE_OP_VERTICAL] = ed && ed->orientation == 1;
	ticked[TIMELINE_OP_SNAP] = ed && ed->snap;
	char* t = d->menu_text;
	if (t) t[0] = 0;
	for (int op = 0; op < OPS; op++) {
		const menu_item& it = k_menu[op];
		uint32_t flags = it.flags;
		if (op >= TIMELINE_OP_SUPERTRACKS) flags |= ticked[op] ? MENU_ITEM_CHECKED : MENU_ITEM_UNCHECKED;
		// add_menu_item returns the buffer to continue with, which is kept in menu_text.
		t = add_menu_item(t, it.framework ? wm_get_string(it.text) : app_get_string(it.text), flags);
	}
	d->menu_text = t;
}

void timeline_menu_op(timeline_editor_data* d, int op, int x, int y, window_manager* wm)
{
	if (!d || op < 0 || op >= OPS) return;
	window* main_win = d->main_win;
	kalder_window_data* m = d->main;
	if (!m || !m->engine) return;
	kalder_engine* e = m->engine;
	// Operations on the selection first select the pattern under the cursor when nothing is
	// selected.
	switch (op) {
	case TIMELINE_OP_DELETE:
	case TIMELINE_OP_SAVE:
	case TIMELINE_OP_CUT:
	case TIMELINE_OP_COPY:
	case TIMELINE_OP_CLONE:
	case TIMELINE_OP_DETACH:
	case TIMELINE_OP_SLICE:
	case TIMELINE_OP_MUTE:
	case TIMELINE_OP_SOLO: timeline_autoselect(main_win); break;
	default: break;
	}
	switch (op) {
	case TIMELINE_OP_NEW: new_pattern(e, d, x, y); break;
	case TIMELINE_OP_DELETE: timeline_delete_patterns(main_win, m, 1); break;
	case TIMELINE_OP_LOAD: ask_file(false, main_win, wm); break;
	case TIMELINE_OP_SAVE:
		// Saving asks for a file only if something is selected.
		if (any_selected(e)) ask_file(true, main_win, wm);
		break;
	case TIMELINE_OP_SELECT_ALL: select_all(e, d, wm); break;
	case TIMELINE_OP_CUT: cut_copy(m, true); break;
	case TIMELINE_OP_COPY: cut_copy(m, false); break;
	case TIMELINE_OP_PASTE: load_pats(main_win, TIMELINE_CLIPBOARD_FILE); break;
	case TIMELINE_OP_CLONE: list_action(e, KALDER_ACTION_CLONE_PATTERN, false); break;
	case TIMELINE_OP_DETACH: list_action(e, KALDER_ACTION_DETACH_PATTERN, true); break;
	case TIMELINE_OP_SLICE: slice(e, main_win); break;
	case TIMELINE_OP_MUTE: mute_solo(e, KALDER_PATTERN_INFO_FLAG_MUTE); break;
	case TIMELINE_OP_SOLO: mute_solo(e, KALDER_PATTERN_INFO_FLAG_SOLO); break;
	case TIMELINE_OP_UNMUTE_ALL: record_simple(e, KALDER_ACTION_UNMUTE_PATTERNS); break;
	case TIMELINE_OP_PROPERTIES: show_pattern_properties(main_win); break;
	case TIMELINE_OP_RESTART_POS: record_simple(e, KALDER_ACTION_RESTART_POSITION, e->line); break;
	case TIMELINE_OP_SUPERTRACKS: record_simple(e, KALDER_ACTION_TOGGLE_SUPERTRACKS); break;
	case TIMELINE_OP_VERTICAL: toggle_orientation(d, wm); break;
	// Snap flips locally, with no undo step and no redraw.
	case TIMELINE_OP_SNAP: d->snap = !d->snap; break;
	default: break;
	}
}

void timeline_delete_patterns(window* main_win, kalder_window_data* m, int ask)
{
	if (!m || !m->engine || !main_win) return;
	kalder_engine* e = m->engine;
	if (!any_selected(e)) return;
	// Any nonzero answer from the dialog cancels.
	if (ask && dialog(nullptr, app_get_string(532), wm_get_string(3), main_win->wm) != 0) return;
	// The question ran a nested loop: the slots may have changed meanwhile.
	if (!any_selected(e)) return;
	// pats_num entries are always enough, because marks keep each slot to one entry.
	int32_t* list = (int32_t*)omem_new((size_t)e->pats_num * 4, "timeline_delete_patterns");
	if (!list) return;
	int n = 0, parents = 0;
	for (int s = 0; s < e->pats_num; s++) {
		const kalder_pattern_info& in = e->pats_info[s];
		// Slots already listed as clones of an earlier parent are skipped. Each selected non-clone
		// counts as a parent and is followed in the list by all its unlisted clones, selected or
		// not.
		if (!placed_and_selected(e, s) || (in.flags & MARK)) continue;
		list_for_deletion(e, s, list, &n);
		if (in.flags & CLONE) continue;
		parents++;
		for (int t = 0; t < e->pats_num; t++) {
			const kalder_pattern_info& c = e->pats_info[t];
			if (e->pats[t] && (c.flags & CLONE) && !(c.flags & MARK) && c.parent == s) list_for_deletion(e, t, list, &n);
		}
	}
	if (n == 0) {
		omem_free(list);
		return;
	}
	// The action gets a copy of exactly n entries; the work list is freed below.
	int32_t* slots = (int32_t*)omem_new((size_t)n * 4, "timeline_delete_patterns");
	if (!slots) {
		clear_marks(e, list, n);
		omem_free(list);
		return;
	}
	memcpy(slots, list, (size_t)n * 4);
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_DELETE_PATTERNS;
	a.par0 = n;
	a.par1 = parents;
	a.par2 = e->cur_pattern;
	a.data = slots;
	// The engine clears the marks only when it runs the action; a mark left
	// behind would hide the slot from a later delete and put it into a later copy.
	if (undo_add_action(&a, &e->undo) != 0) clear_marks(e, list, n);
	undo_next_level(&e->undo);
	omem_free(list);
}

void load_pats(window* main_win, const char* path)
{
	kalder_window_data* m = check_kalder_win(main_win, "load_pats");
	// A missing or empty file does nothing, and the current selection is kept.
	if (!m || !m->engine || !path || ofs_get_file_size(path) == 0) return;
	kalder_engine* e = m->engine;
	for (int s = 0; s < e->pats_num; s++) {
		uint32_t f = e->pats_info[s].flags;
		if (f & SELECTED) set_flags(&e->pats_info[s], f & ~SELECTED);
	}
	// The caller's text may belong to a dialog that closes during the load.
	char* name = omem_strdup(path);
	if (!name) return;
	int r = load_proj_with_name(name, 0, PROJ_LOAD_MERGE_PATTERNS, main_win);
	omem_free(name);
	if (r != 0) return;
	// The engine pointer is read again after the load.
	e = m->engine;
	int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
	for (int s = 0; s < e->pats_num; s++) {
		if (!placed_and_selected(e, s)) continue;
		const kalder_pattern_info& in = e->pats_info[s];
		x0 = std::min<int64_t>(x0, in.x);
		x1 = std::max<int64_t>(x1, (int64_t)in.x + e->pats[s]->lines);
		y0 = std::min<int64_t>(y0, in.y);
		y1 = std::max<int64_t>(y1, (int64_t)in.y + e->pats[s]->ysize);
	}
	const timeline_editor_data* d = (const timeline_editor_data*)m->timeline_editor;
	if (x0 != INT64_MAX && d) {
		int64_t dx = d->cursor_line - (x0 + x1) / 2, dy = d->cursor_track - (y0 + y1) / 2;
		for (int s = 0; s < e->pats_num; s++) {
			if (!placed_and_selected(e, s)) continue;
			kalder_pattern_info* in = &e->pats_info[s];
			store32(&in->x, kalder_clamp_song_line(in->x + dx));
			store32(&in->y, kalder_clamp_song_line(in->y + dy));
		}
	}
	undo_action a;
	memset(&a, 0, sizeof(a));
	// The paste is recorded whether or not anything moved.
	a.type = KALDER_ACTION_PASTE_DATA;
	a.par0 = -1;
	a.par1 = e->cur_pattern;
	record(&a, e);
}

int save_pats_fdialog_action_handler(void* user_data, window* win, window_manager* wm)
{
	window* main_win = (window*)user_data;
	kalder_window_data* m = check_kalder_win(main_win, "save_pats_fdialog_action_handler");
	const char* name = fdialog_get_filename(win);
	if (!m || !m->engine || !name || !name[0]) return 0;
	kalder_engine* e = m->engine;
	for (int s = 0; s < e->pats_num; s++) {
		uint32_t f = e->pats_info[s].flags;
		// The saver writes the marked patterns; a failed save shows an error with the file's name
		// part and logs the full name.
		if (f & SELECTED) set_flags(&e->pats_info[s], f | MARK);
	}
	if (kalder_save_proj(name, KALDER_SAVE_SELECTION | KALDER_SAVE_COMPACT, e) != 0) {
		const char* part = ofs_get_name_part(name);
		edialog_open(app_get_string(546), part ? part : "", wm);
		olog_message("%s\n", name);
	}
	return 0;
}

int load_pats_fdialog_action_handler(void* user_data, window* win, window_manager*)
{
	const char* name = fdialog_get_filename(win);
	// An empty or missing name loads nothing.
	if (name && name[0]) load_pats((window*)user_data, name);
	return 0;
}

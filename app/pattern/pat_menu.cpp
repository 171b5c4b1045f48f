// The "Pattern" menu of the pattern editor: the button menu, the right button
// on the grid and the grid's shortcuts all end in pat_editor_menu_op.
#include "app/pattern/pat_menu.h"
#include "app/pattern/draw_tbar.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_interp.h"
#include "app/pattern/pat_props.h"
#include "app/pattern/pat_tools.h"
#include "app/strings.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/wm.h"
#include <cstdio>
#include <cstring>

namespace {

// Item numbers follow the order in which pat_editor_make_menu adds its entries, so adding or
// moving an entry there shifts every number here; the gaps 3..7, 10, 12 and 14 go to
// operation_with_selection.
enum
{
	ITEM_SELECT_ALL = 0,
	ITEM_SELECT_TRACK = 1,
	ITEM_SELECTION = 2,
	ITEM_TRANSPOSE = 8,
	ITEM_INTERPOLATE = 9,
	ITEM_REMAP = 11,
	ITEM_CYCLIC_SHIFT = 13,
	ITEM_SET_EFFECT = 15,
	ITEM_DRAW = 16,
	ITEM_CLEAR = 17,
	ITEM_SHRINK = 18,
	ITEM_EXPAND = 19,
	ITEM_SLICE = 20,
	ITEM_PROPS = 21,
	ITEM_COLUMNS = 22,
	ITEM_SCALE = 23,
};

// The effects of "Set effect" in menu order; the marked ones end their item.
struct effect_item
{
	// Effect byte written into the low byte of the cell's ctl_effect and shown as two hex digits
	// in the item text.
	uint8_t code;
	// Non-zero passes MENU_ITEM_MARK to add_menu_item for this item.
	uint8_t marked;
};
const effect_item EFFECTS[] = {
	{ 0x01, 0 }, { 0x02, 0 }, { 0x05, 0 }, { 0x06, 0 }, { 0x11, 0 }, { 0x12, 0 }, { 0x03, 0 }, { 0x0A, 0 },
	{ 0x1A, 0 }, { 0x04, 0 }, { 0x08, 0 }, { 0x09, 0 }, { 0x07, 0 }, { 0x13, 0 }, { 0x14, 0 }, { 0x15, 0 },
	{ 0x19, 0 }, { 0x1C, 0 }, { 0x1D, 0 }, { 0x20, 1 }, { 0x21, 1 }, { 0x22, 1 }, { 0x23, 1 }, { 0x24, 0 },
	{ 0x25, 0 }, { 0x26, 0 }, { 0x27, 0 }, { 0x28, 0 }, { 0x29, 0 }, { 0x0F, 1 }, { 0x1F, 1 }, { 0x30, 1 },
	{ 0x31, 1 }, { 0x32, 1 }, { 0x38, 0 }, { 0x39, 0 }, { 0x3A, 0 }, { 0x3B, 0 }, { 0x3C, 0 }, { 0x3D, 0 },
};
// set_effect's loop and its range check on the popup result use the literal 40, so the table must
// keep exactly that length.
static_assert(sizeof(EFFECTS) / sizeof(EFFECTS[0]) == 40);

// Each call closes an undo level, so every menu operation is undone on its own.
void record(undo_action* a, kalder_engine* e)
{
	undo_add_action(a, &e->undo);
	undo_next_level(&e->undo);
}

// Records nothing when create_pat_action fails; par2 carries the operation's argument, such as the
// slice line.
void pattern_action(pat_editor_data* ped, int pat, int type, int par2)
{
	undo_action a;
	if (!create_pat_action(&a, pat, type, ped->main_win)) return;
	a.par2 = par2;
	record(&a, ped->main->engine);
}

void set_effect(pat_editor_data* ped, int pat, kalder_pattern* p, window_manager* wm)
{
	int track = 0, line = 0;
	get_cursor_position(ped->main_win, &track, nullptr, &line);
	// The cursor may sit outside a pattern that has shrunk, so its position is checked against the
	// current size.
	if (track < 0 || track >= p->channels || line < 0 || line >= p->lines) return;
	kalder_pattern_event* c = kalder_get_pattern_cell(pat, track, line, ped->main->engine);
	if (!c) return;
	// selected stays -1 when the cell has no effect or its effect is not in the table, so no item
	// starts highlighted.
	int effect = c->ctl_effect & 0xFF, selected = -1;
	char* items = nullptr;
	for (int i = 0; i < 40; i++) {
		const effect_item& f = EFFECTS[i];
		const char* name = get_effect_name(f.code);
		char t[256];
		// Code 0x1A gives an item such as "1A |" followed by the effect name, or nothing after the
		// bar when there is no name.
		snprintf(t, sizeof(t), "%02X |%s", f.code, name ? name : "");
		// The length before adding is kept so that an add which leaves the text unchanged can be
		// detected.
		size_t before = items ? strlen(items) : 0;
		items = add_menu_item(items, t, f.marked ? MENU_ITEM_MARK : 0);
		// Out of memory leaves the list as it was.
		if (!items || strlen(items) == before) {
			omem_free(items);
			return;
		}
		if (effect && f.code == effect) selected = i;
	}
	int r = popup_menu_with_selection(app_get_string(225), items, -12346, -12346, wm->menu_color, selected, wm);
	omem_free(items);
	// A negative result is a cancelled popup; r is otherwise an index into EFFECTS.
	if (r < 0 || r >= 40) return;
	// The popup ran a loop of its own: the cell may have changed or gone.
	c = kalder_get_pattern_cell(pat, track, line, ped->main->engine);
	if (!c) return;
	kalder_pattern_event v = *c;
	int code = EFFECTS[r].code;
	// Only 0x22 and 0x23 keep the high byte: with ctl_effect 0x0510, choosing 0x22 gives 0x0522,
	// while choosing 0x01 gives 0x0001.
	v.ctl_effect = code == 0x22 || code == 0x23 ? (uint16_t)((v.ctl_effect & 0xFF00) | code) : (uint16_t)code;
	undo_action a;
	if (!create_pat_action(&a, pat, KALDER_ACTION_CHANGE_EVENT, ped->main_win)) return;
	uint64_t bits;
	// The first eight bytes of the edited cell are split across the action: the low 32 bits go to
	// par2 and the high 32 bits to par3.
	memcpy(&bits, &v, 8);
	a.par2 = (int32_t)(uint32_t)bits;
	a.par3 = (int32_t)(uint32_t)(bits >> 32);
	record(&a, ped->main->engine);
}

void clear_pattern(pat_editor_data* ped, int pat, window_manager* wm)
{
	char text[256];
	snprintf(text, sizeof(text), "!%s?", app_get_string(226));
	// Any non-zero answer from the dialog leaves the pattern untouched.
	if (dialog(nullptr, text, wm_get_string(3), wm) != 0) return;
	// The question ran a loop of its own: the pattern may be gone.
	if (kalder_get_pattern(pat, ped->main->engine)) pattern_action(ped, pat, KALDER_ACTION_CLEAR_PATTERN, 0);
}

void selection_item(pat_editor_data* ped, pat_grid_data* g, int item, const kalder_pattern* p)
{
	int track = 0, line = 0;
	get_cursor_position(ped->main_win, &track, nullptr, &line);
	switch (item) {
	case ITEM_SELECT_ALL:
		// Only the exact whole pattern counts as selected, unlike the select-all
		// key.
		if (g->sel_track1 == 0 && g->sel_line1 == 0 && g->sel_track2 == p->channels - 1 && g->sel_line2 == p->lines) {
			g->sel_track1 = g->sel_line1 = g->sel_track2 = g->sel_line2 = 0;
		} else {
			g->sel_track1 = g->sel_line1 = 0;
			g->sel_track2 = p->channels - 1;
			g->sel_line2 = p->lines;
		}
		break;
	case ITEM_SELECT_TRACK:
		g->sel_track1 = g->sel_track2 = track;
		g->sel_line1 = 0;
		g->sel_line2 = p->lines;
		break;
	case ITEM_SELECTION:
		// The first use anchors the track and line. The second sets only the end track. Both set
		// the end to one line past the cursor.
		if (!g->sel_begin) {
			g->sel_track1 = g->sel_track2 = track;
			g->sel_line1 = line;
			g->sel_begin = 1;
		} else {
			g->sel_track2 = track;
			g->sel_begin = 0;
		}
		g->sel_line2 = line + 1;
		// The item's label depends on sel_begin, so the menu is rebuilt after each use.
		pat_editor_make_menu(ped);
		break;
	default: break;
	}
}

} // namespace

void pat_editor_make_menu(pat_editor_data* ped)
{
	if (!ped) return;
	pat_grid_data* g = pat_grid_of(ped->main_win);
	char* m = ped->menu_text;
	// The old text buffer is emptied and reused rather than freed, then refilled in enum order.
	if (m) m[0] = 0;
	m = add_menu_item(m, app_get_string(194), MENU_ITEM_MARK);
	m = add_menu_item(m, app_get_string(195), MENU_ITEM_MARK);
	m = add_menu_item(m, app_get_string(g && g->sel_begin ? 197 : 196), MENU_ITEM_MARK);
	m = add_menu_item(m, wm_get_string(25), MENU_ITEM_MARK);
	m = add_menu_item(m, wm_get_string(27), MENU_ITEM_MARK);
	m = add_menu_item(m, app_get_string(471), MENU_ITEM_MARK);
	m = add_menu_item(m, wm_get_string(30), MENU_ITEM_MARK);
	m = add_menu_item(m, app_get_string(198), MENU_ITEM_MARK);
	for (int id : { 199, 206, 213, 215, 216, 217, 220 }) m = add_menu_item(m, app_get_string(id));
	m = add_menu_item(m, app_get_string(225), MENU_ITEM_DIALOG);
	m = add_menu_item(m, app_get_string(453), MENU_ITEM_DIALOG);
	for (int id : { 226, 227, 228, 231 }) m = add_menu_item(m, app_get_string(id), MENU_ITEM_MARK);
	m = add_menu_item(m, app_get_string(121));
	// The label shows the opposite of the current compact state and changes when ITEM_COLUMNS
	// toggles it.
	m = add_menu_item(m, app_get_string(g && g->compact ? 233 : 234));
	m = add_menu_item(m, app_get_string(148));
	ped->menu_text = m;
	if (ped->pattern_button && m) button_set_menu(ped->pattern_button, m);
}

void pat_editor_menu_op(pat_editor_data* ped, pat_grid_data* g, int item, window_manager* wm)
{
	// Every item, including those that do not use the grid, is refused when the window fails the
	// main-window check.
	if (!ped || !ped->main || !check_kalder_win(ped->main_win, "pat_editor_menu_op")) return;
	kalder_engine* e = ped->main->engine;
	int pat = e ? e->cur_pattern : -1;
	kalder_pattern* p = e ? kalder_get_pattern(pat, e) : nullptr;
	// Items 0..2, 15 and 17..20 read or change the current pattern's cells, so they stop when it
	// or its data is missing.
	bool needs_pattern =
		item <= ITEM_SELECTION || item == ITEM_SET_EFFECT || (item >= ITEM_CLEAR && item <= ITEM_SLICE);
	if (needs_pattern && (!p || !p->data)) return;
	window* w = ped->main_win;
	switch (item) {
	case ITEM_SELECT_ALL:
	case ITEM_SELECT_TRACK:
	case ITEM_SELECTION:
		if (g) selection_item(ped, g, item, p);
		break;
	case 3:
	case 4:
	case 5:
	case 6:
	case 7:
	case 10:
	case 12:
	// These items pass their own number as the operation code.
	case 14: operation_with_selection(w, item, 0, 0); break;
	case ITEM_TRANSPOSE: pat_tools_open_transpose(ped, wm); break;
	case ITEM_INTERPOLATE: show_pat_interpolator(w); break;
	case ITEM_REMAP: pat_tools_open_remap(ped, wm); break;
	case ITEM_CYCLIC_SHIFT: pat_tools_open_shift(ped, wm); break;
	case ITEM_SET_EFFECT: set_effect(ped, pat, p, wm); break;
	case ITEM_DRAW: draw_tbar_open(w); break;
	case ITEM_CLEAR: clear_pattern(ped, pat, wm); break;
	case ITEM_SHRINK: pattern_action(ped, pat, KALDER_ACTION_SHRINK, 0); break;
	case ITEM_EXPAND: pattern_action(ped, pat, KALDER_ACTION_EXPAND, 0); break;
	case ITEM_SLICE: {
		int line = 0;
		get_cursor_position(w, nullptr, nullptr, &line);
		if (line > 0 && line < p->lines) pattern_action(ped, pat, KALDER_ACTION_SLICE, line);
		break;
	}
	case ITEM_PROPS: show_pattern_properties(w); break;
	case ITEM_COLUMNS:
		if (!g) break;
		g->compact = !g->compact;
		// Toggling the column layout flags the scroll bars for recalculation and rebuilds the menu
		// so the item's label follows.
		g->recalc_sbars = 1;
		pat_editor_make_menu(ped);
		break;
	case ITEM_SCALE: pat_tools_open_scale(ped, wm); break;
	// Unknown items return before the redraw below.
	default: return;
	}
	// The whole root window is redrawn because these operations can change the grid, selection and
	// menu at once.
	if (wm->root) draw_window(wm->root, wm);
}

// The pattern editor's tool dialogs. "Transpose" and "Cyclic shift" are one
// row of buttons, each button naming its step; "Module remapping" is a
// standard dialog that stays open for further remappings; the scale control is
// a bar and an "OK" button above the piano.
#include "app/pattern/pat_tools.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_menu.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstring>

namespace {

// The Close button plus four step buttons.
#define TOOL_BUTTONS 5

// Per-window data shared by the transpose and cyclic-shift windows; tool_handler serves both, and
// shift tells them apart.
struct tool_data
{
	window* win;
	window* main_win;
	uint8_t shift;                 // the cyclic shift dialog, else transpose
	window* buttons[TOOL_BUTTONS]; // "Close" first
	int32_t xsize;                 // content width: the buttons with their gaps
};

int close_action(void* user_data, window*, window_manager* wm)
{
	tool_data* d = (tool_data*)user_data;
	send_event(d->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

int step_action(void* user_data, window* button, window_manager*)
{
	tool_data* d = (tool_data*)user_data;
	// The step comes from the button's own name: "-12" gives -12 and "+1" gives 1. It is applied
	// to the selection with operation 13 in the shift dialog and 8 otherwise, and a name that
	// parses to 0 does nothing.
	int n = pat_tool_button_number(button->name);
	if (n != 0) operation_with_selection(d->main_win, d->shift ? 13 : 8, n, 0);
	return 0;
}

void after_create(tool_data* d, window* win, int shift, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->shift = (uint8_t)shift;
	int G = wm->interelement_space, B = wm->button_ysize, S = wm->scrollbar_size;
	// These labels also serve as the button names, which step_action parses back into steps.
	static const char* const transp[TOOL_BUTTONS - 1] = { "-12", "-1", "+1", "+12" };
	static const char* const shifts[TOOL_BUTTONS - 1] = { "-2", "-1", "1", "2" };
	static const int icons[TOOL_BUTTONS - 1] = { 29, 27, 28, 30 };
	int x = G;
	for (int i = 0; i < TOOL_BUTTONS; i++) {
		const char* name = i == 0 ? wm_get_string(10) : (shift ? shifts[i - 1] : transp[i - 1]);
		int w = button_optimal_width(name, win->font, 0, wm);
		// The shift dialog's step buttons are as wide as a scrollbar, carry icons and repeat while
		// held. The icon and the flag are both set just before new_window.
		if (shift && i > 0) {
			w = S;
			set_button_icon(icons[i - 1], d->main_win);
			wm->widgets.next_button_flags = BUTTON_FLAG_AUTOREPEAT;
		}
		window* b = new_window(name, x, 0, w, B, wm->button_color, win, button_handler, wm);
		// x advances even when creation fails, so the later buttons keep their places.
		x += w + G;
		d->buttons[i] = b;
		if (!b) continue;
		set_window_action_handler(b, i == 0 ? close_action : step_action, d);
		set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, B + G);
		set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, G);
	}
	// xsize ends one gap past the last button: G plus the sum of each width plus G.
	d->xsize = x;
}

int tool_handler(wm_event* evt, window_manager* wm, int shift)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(tool_data);
	tool_data* d = (tool_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, shift, wm); return 1;
	case EVT_CLOSE_REQUEST:
		// Focus returns to the root before the decorator is hidden.
		set_focus_window(wm->root, wm);
		if (win->parent) hide_window(win->parent, wm);
		recalc_regions(wm);
		return 1;
	}
	// The content is one button row with a gap above and below.
	return tool_window_event(evt, d->xsize, wm->button_ysize + 2 * wm->interelement_space, wm);
}

void open_tool(pat_editor_data* ped, window** slot, int title, window_handler handler, window_manager* wm)
{
	if (!ped || !ped->main) return;
	// The window is made on first use and kept in *slot. Every call then focuses its content,
	// shows it, keeps it on screen and raises it.
	if (!*slot) {
		*slot = new_window_with_decorator(app_get_string(title), wm->normal_window_xsize, 200, wm->dialog_color,
			wm->root, ped->main_win, handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!*slot) return;
	}
	window* content = find_child_by_handler(*slot, handler);
	if (content) set_focus_window(content, wm);
	show_window(*slot, wm);
	tool_window_keep_inside(*slot, wm);
	bring_window_to_front(*slot);
	recalc_regions(wm);
}

// ---- module remapping ----

window* remap_content(pat_editor_data* ped)
{
	return ped->remap_dialog ? find_child_by_handler(ped->remap_dialog, dialog_handler) : nullptr;
}

int remap_action(void* user_data, window* win, window_manager* wm)
{
	pat_editor_data* ped = (pat_editor_data*)user_data;
	// The values are read back from items 1 and 3 before anything else, so they are remembered for
	// the next opening.
	int answer = win->action_result;
	ped->remap_from = ped->remap_items[1].value;
	ped->remap_to = ped->remap_items[3].value;
	// Answers 0, 1 and 2 map to scope arguments 0, 2 and 1.
	static const int scopes[3] = { 0, 2, 1 };
	if (answer >= 0 && answer <= 2) {
		// The source fills the low 16 bits, with -1 giving 0xFFFF there, and the target fills the
		// high 16 bits. For example, from 3 and to 5 give 0x00050003.
		uint32_t from = ped->remap_from < 0 ? 0xFFFFu : (uint32_t)ped->remap_from & 0xFFFF;
		uint32_t to = (uint32_t)ped->remap_to & 0xFFFF;
		operation_with_selection(ped->main_win, 11, (int32_t)(from | to << 16), scopes[answer]);
		return 0;
	}
	// Any answer outside 0 to 2 hides the dialog, and the remaps above leave it open.
	if (ped->remap_dialog) hide_window(ped->remap_dialog, wm);
	recalc_regions(wm);
	return 0;
}

// The selection's first set module that differs from the stored source.
void propose_source(pat_editor_data* ped)
{
	int x1, y1, x2, y2;
	// Does nothing unless get_pat_selected_region returns 0.
	if (get_pat_selected_region(&x1, &y1, &x2, &y2, ped->main_win) != 0) return;
	kalder_engine* e = ped->main->engine;
	for (int y = y1; y < y2; y++) {
		for (int x = x1; x < x2; x++) {
			const kalder_pattern_event* c = kalder_get_pattern_cell(e->cur_pattern, x, y, e);
			// Empty cells (module field 0) and cells that already match the source are skipped.
			// The field is one above the module number, so a field of 4 means module 3.
			if (!c || !c->module || c->module - 1 == ped->remap_from) continue;
			ped->remap_from = ped->remap_to = c->module - 1;
			return;
		}
	}
}

void set_remap_items(pat_editor_data* ped)
{
	dialog_item* it = ped->remap_items;
	// The window pointers of a built dialog stay: the rebuild refreshes them.
	window* wins[5];
	for (int i = 0; i < 5; i++) wins[i] = it[i].win;
	// Every item is cleared, so no older setting survives the rebuild.
	for (dialog_item& cleared : ped->remap_items) cleared = {};
	it[0].type = DIALOG_ITEM_LABEL;
	it[0].text = app_get_string(222);
	it[1].type = DIALOG_ITEM_NUM_HEX;
	it[1].min = -1;
	it[1].max = 0xFFFF;
	it[1].value = ped->remap_from;
	it[2].type = DIALOG_ITEM_LABEL;
	it[2].text = app_get_string(223);
	// The engine refuses module 0xFFFF: its cell value would wrap to "none".
	it[3].type = DIALOG_ITEM_NUM_HEX;
	it[3].min = 0;
	it[3].max = 0xFFFE;
	it[3].value = ped->remap_to;
	for (int i = 0; i < 5; i++) it[i].win = wins[i];
}

} // namespace

int transp_handler(wm_event* evt, window_manager* wm)
{
	return tool_handler(evt, wm, 0);
}
int shift_handler(wm_event* evt, window_manager* wm)
{
	return tool_handler(evt, wm, 1);
}

void pat_tools_open_transpose(pat_editor_data* ped, window_manager* wm)
{
	open_tool(ped, &ped->transpose_dialog, 199, transp_handler, wm);
}

void pat_tools_open_shift(pat_editor_data* ped, window_manager* wm)
{
	open_tool(ped, &ped->shift_dialog, 217, shift_handler, wm);
}

void pat_tools_open_remap(pat_editor_data* ped, window_manager* wm)
{
	if (!ped || !ped->main || !ped->main->engine) return;
	propose_source(ped);
	// Keeps both values inside the items' own min and max.
	ped->remap_from = std::clamp<int32_t>(ped->remap_from, -1, 0xFFFF);
	ped->remap_to = std::clamp<int32_t>(ped->remap_to, 0, 0xFFFE);
	set_remap_items(ped);
	// A dialog that already exists is rebuilt in place with the new values instead of being opened
	// a second time.
	if (window* content = remap_content(ped)) {
		dialog_build_items(content, 1);
		return;
	}
	// The dialog takes its items from wm->dialog.items, so that pointer is set just before
	// dialog_open.
	wm->dialog.items = ped->remap_items;
	ped->remap_dialog = dialog_open(app_get_string(221), nullptr, app_get_string(224), DIALOG_OPEN_UNIQUE, wm);
	if (window* content = remap_content(ped)) set_window_action_handler(content, remap_action, ped);
}

int pat_scale_of_percent(int v)
{
	// Values from 91 to 109 snap to 256. Above that the result is v*256/100, and v*256 of 12544 or
	// less (v up to 49) gives 128. For example, 150 gives 384 and 60 gives 153.
	if (v >= 91 && v <= 109) return 256;
	if ((int64_t)v * 256 > 12544) return (int)((int64_t)v * 256 / 100);
	return 128;
}

int pat_tool_button_number(const char* text)
{
	if (!text) return 0;
	int sign = 1;
	if (*text == '-' || *text == '+') sign = *text++ == '-' ? -1 : 1;
	int n = 0;
	// The digit loop stops once n reaches 100000, so n never exceeds 999999. "+12" gives 12, and a
	// name without digits gives 0.
	for (; *text >= '0' && *text <= '9' && n < 100000; text++) n = n * 10 + (*text - '0');
	return sign * n;
}

namespace {

int scale_action(void* user_data, window* bar, window_manager* wm)
{
	pat_editor_data* ped = (pat_editor_data*)user_data;
	pat_grid_data* g = pat_grid_of(ped->main_win);
	if (!g) return 0;
	// Setting recalc_sbars makes the grid recompute its scrollbars for the new scale.
	g->scale = pat_scale_of_percent(scrollbar_get_value(bar, wm));
	g->recalc_sbars = 1;
	draw_window(ped->win, wm);
	return 0;
}

int scale_ok_action(void* user_data, window*, window_manager* wm)
{
	pat_editor_data* ped = (pat_editor_data*)user_data;
	window* bar = ped->scale_bar;
	window* ok = ped->scale_ok;
	// The pointers are cleared before removal so that pat_tools_open_scale can open the control
	// again.
	ped->scale_bar = ped->scale_ok = nullptr;
	if (bar) remove_window(bar, wm);
	if (ok) remove_window(ok, wm);
	recalc_regions(wm);
	draw_window(ped->win, wm);
	return 0;
}

} // namespace

void pat_tools_open_scale(pat_editor_data* ped, window_manager* wm)
{
	if (!ped || !ped->win || ped->scale_bar || ped->scale_ok) return;
	pat_grid_data* g = pat_grid_of(ped->main_win);
	int S = wm->scrollbar_size;
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	window* bar = new_window("Pattern editor scale", 0, 0, 1, S, wm->scroll_color, ped->win, scrollbar_handler, wm);
	// The option is reset so that later scrollbars do not inherit it.
	wm->widgets.next_scrollbar_options = 0;
	if (!bar) return;
	// The bar starts at the current scale in percent, so a scale of 384 gives 150; without a grid
	// it starts at 100.
	scrollbar_set_parameters(bar, g ? (int)((int64_t)g->scale * 100 / 256) : 100, 400, 1, 1, wm);
	scrollbar_set_name(bar, app_get_string(299), wm);
	scrollbar_set_normal_value(bar, 100, wm);
	set_window_action_handler(bar, scale_action, ped);
	wm->widgets.next_button_flags = BUTTON_FLAG_NO_FRAME;
	window* ok = new_window(wm_get_string(0), 0, 0, S, S, wm->button_color, ped->win, button_handler, wm);
	if (!ok) {
		// Without the OK button the bar is removed as well, so no half-built control remains.
		remove_window(bar, wm);
		return;
	}
	set_window_action_handler(ok, scale_ok_action, ped);
	ped->scale_bar = bar;
	ped->scale_ok = ok;
	for (window* w : { bar, ok }) {
		// Both windows sit in an S-high strip just above the piano's top edge.
		set_window_controller(w, CONTROLLER_Y1, wm, LAYOUT_REF_WINDOW, ped->piano, LAYOUT_REF_Y, LAYOUT_SUB, S);
		set_window_controller(w, CONTROLLER_Y2, wm, LAYOUT_REF_WINDOW, ped->piano, LAYOUT_REF_Y);
	}
	set_window_controller(bar, CONTROLLER_X1, wm, 0);
	// The bar fills the width except the last S pixels, which the OK button takes.
	set_window_controller(bar, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
	set_window_controller(ok, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
	set_window_controller(ok, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	show_window(bar, wm);
	show_window(ok, wm);
	recalc_regions(wm);
	draw_window(ped->win, wm);
}

// The module selector and the two routines that add a module by type and let a
// new module take an old one's place. Both record undo actions only; the
// engine's action handler makes and exchanges the modules under its lock.
#include "app/network/module_selector.h"
#include "app/shell/main_window.h"
#include "app/project/module_load.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/clamp.h"
#include "base/olist.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Gives the selector's content window inside its decorator by looking for the child with the
// selector handler; a null decorator gives null.
window* content_of(window* decorator)
{
	return decorator ? find_child_by_handler(decorator, module_selector_win_handler) : nullptr;
}

// The handler check keeps any other window's data from being read as selector data, so a stale or
// foreign window pointer yields null instead.
module_selector_data* data_of(window* content)
{
	return content && content->data && content->handler == module_selector_win_handler
		? (module_selector_data*)content->data
		: nullptr;
}

// Hides the selector (it stays for the next opening) and gives the focus back.
void close_selector(window* win, window_manager* wm)
{
	// The decorator (win->parent) is what gets hidden, so the whole framed window goes and the
	// content keeps its list for the next opening.
	tool_window_hide(win->parent, wm->root, wm);
}

// Asks a module handler for its type name with a zeroed GET_NAME event for module -1; the
// handler's integer result is taken as the string pointer.
const char* type_name(tsynth_handler h, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_NAME;
	ev.id = -1;
	return (const char*)(intptr_t)h(-1, &ev, net);
}

void after_create(module_selector_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "module_selector_win_handler");
	int g = wm->interelement_space, B = wm->button_ysize;
	d->list = new_window("List of modules", g, g, 1, 1, wm->text_background, win, list_handler, wm);
	if (d->list) {
		set_window_controller(d->list, CONTROLLER_X1, wm, g);
		set_window_controller(d->list, CONTROLLER_Y1, wm, g);
		set_window_controller(d->list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
		// The list's bottom edge stops one button height plus two gaps above the bottom, which
		// leaves the row where the OK, Cancel and Load buttons sit.
		set_window_controller(d->list, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, B + 2 * g);
		set_window_action_handler(d->list, selector_list_handler, win);
		olist* items = list_get_items(d->list);
		tsynth_net* net = d->main && d->main->engine ? d->main->engine->net : nullptr;
		int group = 0;
		// One list row per handler-table slot, so a selected row index is directly a type index.
		// Null slots become group titles: the first takes string 151, the second 152, and every
		// later one 153 because the counter is capped at 2.
		for (int i = 0; items && i < KALDER_MODULE_TYPES; i++) {
			tsynth_handler h = kalder_module_types[i];
			const char* name = h ? type_name(h, net) : nullptr;
			if (h) {
				char text[128];
				snprintf(text, sizeof(text), " * %s", name ? name : "");
				olist_add_item(text, 0, items);
			} else {
				// The empty slots head the groups: synthesizers, effects, others.
				olist_add_item(app_get_string(151 + std::min(group++, 2)), 0, items);
			}
		}
	}
	// Each tool_window_button call advances x, so the three buttons line up left to right in the
	// order made.
	int x = g;
	d->ok = tool_window_button(win, wm_get_string(0), &x, selector_ok_handler, win, wm);
	d->cancel = tool_window_button(win, wm_get_string(2), &x, selector_cancel_handler, win, wm);
	d->load = tool_window_button(win, wm_get_string(13), &x, selector_load_handler, win, wm);
}

// The selected row is passed as the type; module_add_new rejects -1 and the title rows (null
// handler), and the selector closes whether or not a module was added.
void choose(window* win, window_manager* wm)
{
	module_selector_data* d = data_of(win);
	if (!d) return;
	int item = list_get_selected(d->list);
	// The chosen row is left in action_result; a close request sets it to -1 instead.
	win->action_result = item;
	sound_net_data* v = sound_net_get_data(d->main_win);
	module_add_new(item, v ? v->selector_replace : 0, 1, d->main_win);
	close_selector(win, wm);
}

}  // namespace

// The selector is a child of the root and goes with the window tree, possibly
// after the main window: nothing here reads the main data when it closes.
int module_selector_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The data size is answered before win->data exists, so it must come ahead of the null-data
	// check.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(module_selector_data);
	module_selector_data* d = (module_selector_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	// Touches are consumed here so they do not fall through to windows behind the selector.
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	case EVT_CLOSE_REQUEST:
		win->action_result = -1;
		close_selector(win, wm);
		return 1;
	}
	return 0;
}

int selector_ok_handler(void* user_data, window*, window_manager* wm)
{
	choose((window*)user_data, wm);
	return 0;
}

int selector_cancel_handler(void* user_data, window*, window_manager* wm)
{
	// Cancel goes through the close request, the same path as Escape and the decorator's close
	// button.
	send_event((window*)user_data, EVT_CLOSE_REQUEST, wm);
	return 0;
}

int selector_list_handler(void* user_data, window* list, window_manager* wm)
{
	window* win = (window*)user_data;
	switch (list_get_action(list, wm)) {
	case LIST_ACTION_ACTIVATE:
	case LIST_ACTION_DOUBLE_CLICK: choose(win, wm); break;
	case LIST_ACTION_ESCAPE: send_event(win, EVT_CLOSE_REQUEST, wm); break;
	}
	return 0;
}

// The replace flag is read before closing, and the close is sent at once so the selector is gone
// before module_load starts; the load then gets the same replace choice the list would have used.
int selector_load_handler(void* user_data, window*, window_manager* wm)
{
	window* win = (window*)user_data;
	module_selector_data* d = data_of(win);
	if (!d) return 0;
	window* main_win = d->main_win;
	sound_net_data* v = sound_net_get_data(main_win);
	int replace = v ? v->selector_replace : 0;
	send_event_now(win, EVT_CLOSE_REQUEST, wm);
	module_load(nullptr, 1, replace, main_win);
	return 0;
}

// Replacing needs a selected module other than 0. The window is made only once; each later call
// just retitles it, stores the mode and shows it.
void module_selector_create(int replace, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_selector_create");
	if (!d || !d->engine) return;
	if (replace && d->engine->sel_module == 0) return;
	sound_net_data* v = (sound_net_data*)d->net_view;
	window_manager* wm = main_win->wm;
	if (!v || !wm) return;
	if (!v->selector) {
		// Room for one button row, one list row per type slot and three gaps; e.g. button 20, 30
		// slots of 16 and gap 4 give 20 + 480 + 12 = 512.
		int ysize = wm->button_ysize + KALDER_MODULE_TYPES * wm->list_item_ysize + 3 * wm->interelement_space;
		v->selector = new_window_with_decorator(app_get_string(154), wm->normal_window_xsize, ysize, wm->dialog_color,
			wm->root, main_win, module_selector_win_handler, DECOR_FLAG_ESCAPE_CLOSES, wm);
		if (!v->selector) return;
	}
	window* content = content_of(v->selector);
	if (content) set_window_name(content, app_get_string(replace ? 155 : 154));
	// Stored in the view data because both choose and the Load button read it later, after this
	// call has returned.
	v->selector_replace = replace ? 1 : 0;
	set_focus_window(v->selector, wm);
	tool_window_show(v->selector, nullptr, wm);
}

// With no stored position the box goes to 512 minus the engine's view offsets, saturated to 32
// bits; offsets 100 and 40 give (412, 472). Snapping applies in both cases.
void module_new_position(kalder_window_data* main, int* x, int* y)
{
	kalder_engine* e = main->engine;
	if (main->new_module_x == KALDER_NEW_MODULE_UNSET) {
		*x = sat32(512 - (int64_t)(e ? e->mod_xoff : 0));
		*y = sat32(512 - (int64_t)(e ? e->mod_yoff : 0));
	} else {
		*x = main->new_module_x;
		*y = main->new_module_y;
	}
	sound_net_snap_to_grid(x, y, (sound_net_data*)main->net_view);
	// A click near the pane's edge must not place the box half outside it.
	if (main->new_module_x != KALDER_NEW_MODULE_UNSET) sound_net_keep_box_inside((sound_net_data*)main->net_view, x, y);
}

int module_add_new(int type, int replace, int close_level, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_add_new");
	if (!d || !d->engine || !d->engine->net) return -1;
	if (type < 0 || type >= KALDER_MODULE_TYPES || !kalder_module_types[type]) return -1;
	kalder_engine* e = d->engine;
	int x, y;
	module_new_position(d, &x, &y);
	int old = e->sel_module;
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_NEW_MODULE;
	// Type in the low 16 bits and the previous selection in the high 16; type 5 with module 3
	// selected gives 0x00030005.
	a.par1 = (int32_t)((uint32_t)type | ((uint32_t)old << 16));
	a.par2 = x;
	a.par3 = y;
	a.par4 = e->cur_layer;
	if (undo_add_action(&a, &e->undo) != 0) {
		// The undo level is closed even on failure, so a caller passing close_level never leaves
		// it open.
		if (close_level) undo_next_level(&e->undo);
		return -1;
	}
	// The handler wrote the new module's number back into the record.
	sound_net_select_module(main_win, a.par0, -1, 0);
	// old is the selection from before the add, so the replaced module is the one the user had
	// selected, not the new one.
	if (replace) module_add_exchange_action(old, a.par0, main_win);
	if (close_level) undo_next_level(&e->undo);
	return 0;
}

int module_add_exchange_action(int old_mod, int new_mod, window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "module_add_exchange_action");
	if (!d || !d->engine || !d->engine->net) return -1;
	kalder_engine* e = d->engine;
	tsynth_net* net = e->net;
	// Both numbers must lie inside the module array, and the old slot's two low flag bits must be
	// exactly the used flag.
	if (old_mod < 0 || new_mod < 0 || (uint32_t)old_mod >= net->mods_num || (uint32_t)new_mod >= net->mods_num) return -1;
	if ((tsynth_flags_get(&net->mods[old_mod]) & 3) != TSYNTH_FLAG_USED) return -1;
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_EXCHANGE_MODULES;
	a.par0 = old_mod;
	a.par1 = new_mod;
	if (undo_add_action(&a, &e->undo) != 0) return -1;
	// The new module now stands in the old one's slot.
	sound_net_select_module(main_win, old_mod, -1, 0);
	// After the exchange the old module sits at new_mod's number, so a one-entry list naming
	// new_mod makes the following delete action remove the old module; the list is handed to the
	// action through a.data.
	int32_t* list = (int32_t*)omem_new(sizeof(int32_t), "module_add_exchange_action");
	if (!list) return -1;
	list[0] = new_mod;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_DELETE_MODULES;
	// The delete action takes the selection as it stands after the select call just above.
	a.par0 = e->sel_module;
	a.par1 = 1;
	a.data = list;
	undo_add_action(&a, &e->undo);
	return 0;
}

// The Sampler's effect selector: chooses, loads, saves and deletes the effect
// module its voices run through, and edits one controller of it. The decisions
// themselves belong to the engine layer (sampler_selector_hooks).
#include "modwin/modwin.h"
#include "base/olist.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/net.h"
#include "modwin/sampler_window.h"
#include "synth/strings.h"
#include "wm/decorator.h"
#include "wm/dialogs/fdialog.h"
#include "wm/placement.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/list.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <string>

namespace {

// Gives the selector's data block only when the window is handled by tsynth_submod_handler, so a
// window of another kind, whose data has a different layout, is never read as a selector; a null
// window gives null too.
sampler_selector_data* sel_of(window* w)
{
	return w && w->handler == tsynth_submod_handler ? (sampler_selector_data*)w->data : nullptr;
}

// The wrapper is reached through a pointer to a pointer, so this is null when there is no wrapper
// slot, the slot is empty or the effect hooks are missing; otherwise it is the first module the
// effect hooks find in the wrapper.
tsynth_module* inner_module(const sampler_selector_data* s)
{
	const sampler_effect_hooks* fx = sampler_get_effect_hooks();
	if (!s || !s->wrapper || !*s->wrapper || !fx) return nullptr;
	return fx->first_module(*s->wrapper);
}

// The selector, its module and data block, as they were before a nested loop.
struct saved_sel
{
	window* win;
	uint16_t id;
	int mod_num;
	tsynth_net* net;
	void* mod_data;
};

// Records the window id and the module's data pointer, so that after a dialog has run the event
// loop, alive can tell a reused window or a module slot that now holds another data block.
saved_sel save(const sampler_selector_data* s)
{
	saved_sel v = { s->win, s->win->id, s->mod_num, s->net, nullptr };
	if (tsynth_module_used(s->mod_num, s->net)) v.mod_data = s->net->mods[s->mod_num].data;
	return v;
}

// True only if the same window id is still present, not removed, still a selector, and the module
// slot is in use with the same data block as when it was saved.
bool alive(const saved_sel& v)
{
	return v.win->id == v.id && !(v.win->flags & WIN_FLAG_REMOVED) && v.win->handler == tsynth_submod_handler &&
		tsynth_module_used(v.mod_num, v.net) && v.net->mods[v.mod_num].data == v.mod_data;
}

// Reports through the selector's own action handler: 6 after a controller is chosen, 4 after a
// value change, -1 after a list decision.
void own_action(window* w, int value, window_manager* wm)
{
	w->action_result = value;
	if (w->action_handler) w->action_handler(w->action_user_data, w, wm);
}

// Returns true only when visibility really changed, so callers can add the results and recalculate
// regions only when something moved.
bool set_visible(window* w, bool on, window_manager* wm)
{
	if (!w) return false;
	if (on && (w->flags & WIN_FLAG_HIDDEN)) return unhide_window(w, wm), true;
	if (!on && !(w->flags & WIN_FLAG_HIDDEN)) return hide_window_persistently(w, wm), true;
	return false;
}

// list_win is cleared first, so the selector never keeps the removed window; the id and removed
// checks skip a list that is already gone. Focus inside the list's content is moved to the root
// before removal, and the root is redrawn to repaint the area that was under the list.
void close_list(sampler_selector_data* s, window_manager* wm)
{
	window* l = s->list_win;
	s->list_win = nullptr;
	if (!l || l->id != s->list_id || (l->flags & WIN_FLAG_REMOVED)) return;
	if (wm->focus_window && wm->focus_window->parent == l->children[0]) set_focus_window(wm->root, wm);
	remove_window(l, wm);
	recalc_regions(wm);
	draw_window(wm->root, wm);
}

// --- List window ---------------------------------------------------------------

struct submod_list_data
{
	window* win;
	window* selector;
	// Paired with selector so that owner can detect a selector window that was closed or whose
	// slot was reused.
	uint16_t selector_id;
	window* list;
};

// Null when the selector was removed or its id changed; the list then does nothing.
sampler_selector_data* owner(submod_list_data* l)
{
	window* s = l->selector;
	return s && s->id == l->selector_id && !(s->flags & WIN_FLAG_REMOVED) ? sel_of(s) : nullptr;
}

// Closes the list window and then carries out the decision.
void decide_and_close(submod_list_data* l, int decision, window_manager* wm)
{
	// The selector window is taken before close_list, because closing frees l; -100 means close
	// without a decision.
	sampler_selector_data* s = owner(l);
	if (!s) return;
	window* sel = s->win;
	close_list(s, wm);   // frees l
	if (decision != -100) tsynth_submod_decide(sel, decision, wm);
}

// Maps the pressed button's name to a decision: OK gives the selected type index, or stays -100
// when nothing is selected; Load -1, Save -2, Delete -3; Cancel and anything else close with -100.
int list_button_action(void* user_data, window* b, window_manager* wm)
{
	submod_list_data* l = (submod_list_data*)user_data;
	const std::string n = b->name ? b->name : "";
	int decision = -100;
	if (n == wm_get_string(0)) {   // OK
		const int k = list_get_selected(l->list);
		if (k >= 0) decision = k;
	} else if (n == wm_get_string(13)) decision = -1;
	else if (n == wm_get_string(14)) decision = -2;
	else if (n == wm_get_string(20)) decision = -3;
	decide_and_close(l, decision, wm);
	return 0;
}

// Only actions 2 and 6 close the list; every other list action is ignored.
int list_action(void* user_data, window* list, window_manager* wm)
{
	submod_list_data* l = (submod_list_data*)user_data;
	const int a = list_get_action(list, wm);
	if (a == 2) decide_and_close(l, std::max(-100, list_get_selected(list)), wm);   // activation
	else if (a == 6) decide_and_close(l, -100, wm);                                // Escape
	return 0;
}

// EVT_GET_DATA_SIZE tells the window manager how large a block to give this window's data.
int list_win_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	submod_list_data* l = (submod_list_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(submod_list_data);
	case EVT_AFTER_CREATE: {
		l->win = win;
		// rows is the height of one button row, and s is the smallest width a button may have.
		const int s = wm->scrollbar_size, g = wm->interelement_space, rows = wm->list_item_ysize;
		l->list = new_window("List of submodules", 0, 0, 1, 1, wm->button_color, win, list_handler, wm);
		if (l->list) {
			set_window_controller(l->list, CONTROLLER_X1, wm, 0);
			set_window_controller(l->list, CONTROLLER_Y1, wm, 0);
			set_window_controller(l->list, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
			// The list fills the window except for a strip of rows + g at the bottom that holds
			// the buttons.
			set_window_controller(l->list, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, rows + g);
			set_window_action_handler(l->list, list_action, l);
		}
		// These string ids are the ones list_button_action compares button names against; Cancel
		// (2) has no branch there, so it closes without a decision.
		const int ids[5] = { 0, 2, 13, 14, 20 };   // OK, Cancel, Load, Save, Delete
		int x = 0;
		for (int id : ids) {
			const char* t = wm_get_string(id);
			const int w = std::max(s, button_optimal_width(t, win->font, 1, wm));
			window* b = new_window(t, x, 0, w, rows, wm->button_color, win, button_handler, wm);
			if (!b) continue;
			set_window_action_handler(b, list_button_action, l);
			set_window_controller(b, CONTROLLER_X1, wm, x);
			set_window_controller(b, CONTROLLER_X2, wm, x + w);
			// Buttons sit on the bottom edge, one row high, laid out left to right at fixed x with
			// a gap g between them.
			set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, rows);
			set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
			x += w + g;
		}
		return 1;
	}
	// The decorator's close button and Escape end up here and close the list without a decision.
	case EVT_CLOSE_REQUEST: decide_and_close(l, -100, wm); return 1;
	default: return 0;
	}
}

// --- Selector ------------------------------------------------------------------

int open_list_action(void* user_data, window*, window_manager* wm)
{
	// user_data is the selector window itself, set in selector_create.
	tsynth_submod_open_list((window*)user_data, wm);
	return 0;
}

int chooser_action(void* user_data, window*, window_manager* wm)
{
	window* w = (window*)user_data;
	// Flag 4 refreshes only the value bar for the newly chosen controller; regions are
	// recalculated only when its visibility changed.
	if (tsynth_submod_reinit(w, 4, 1)) recalc_regions(wm);
	draw_window(w, wm);
	own_action(w, 6, wm);
	return 0;
}

int value_action(void* user_data, window* bar, window_manager* wm)
{
	window* w = (window*)user_data;
	sampler_selector_data* s = sel_of(w);
	if (!s || !inner_module(s) || !sampler_selector_hooks_ptr) return 0;
	// The value goes to the host module through the hooks, tagged with the controller index chosen
	// in the chooser bar.
	sampler_selector_hooks_ptr->send_value(s->mod_num, s->net, tsynth_submod_get_ctl(w), scrollbar_get_value(bar, wm));
	own_action(w, 4, wm);
	return 0;
}

void selector_create(sampler_selector_data* s, window* win, window_manager* wm)
{
	s->win = win;
	s->wm = wm;
	// -1 means no host yet; tsynth_submod_decide refuses to act until tsynth_submod_set_host sets
	// a real module number.
	s->mod_num = -1;
	// Layout from top: the button, 2*h tall, then the chooser and value bars, each r tall with gap
	// g. With h=20, r=18 and g=4: button 0..40, chooser 44..62, value 66..84.
	const int h = wm->list_item_ysize, r = wm->text_field_ysize, g = wm->interelement_space;
	s->button = new_window(win->name ? win->name : "", 0, 0, 1, 2 * h, wm->button_color, win, button_handler, wm);
	if (s->button) {
		set_window_action_handler(s->button, open_list_action, win);
		set_window_controller(s->button, CONTROLLER_X1, wm, 0);
		set_window_controller(s->button, CONTROLLER_Y1, wm, 0);
		set_window_controller(s->button, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(s->button, CONTROLLER_Y2, wm, 2 * h);
	}
	window** bars[2] = { &s->chooser, &s->value };
	const char* names[2] = { "submod ctl", "submod ctl value" };
	window_action_handler actions[2] = { chooser_action, value_action };
	for (int i = 0; i < 2; i++) {
		// Set again before each of the two scrollbars is created.
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		window* b = new_window(names[i], 0, 0, 1, r, wm->button_color, win, scrollbar_handler, wm);
		*bars[i] = b;
		if (!b) continue;
		const int y = 2 * h + g + i * (r + g);
		set_window_controller(b, CONTROLLER_X1, wm, 0);
		set_window_controller(b, CONTROLLER_Y1, wm, y);
		set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(b, CONTROLLER_Y2, wm, y + r);
		set_window_action_handler(b, actions[i], win);
	}
	if (s->chooser) {
		// A starting range of 0..127 until reinit replaces it with the module's controller count.
		scrollbar_set_parameters(s->chooser, 0, 127, 1, 1, wm);
		scrollbar_set_name(s->chooser, tsynth_ui_string(284), wm);
	}
	// 255 sets every flag bit, refreshing the text and both bars.
	tsynth_submod_reinit(win, 255, 1);
}

}  // namespace

void tsynth_submod_set_host(window* sel, int mod_num, tsynth_net* net, int copies, uint32_t engine_flags,
	tsynth_kalder** wrapper)
{
	sampler_selector_data* s = sel_of(sel);
	if (!s) return;
	s->mod_num = mod_num;
	s->net = net;
	s->copies = copies;
	s->engine_flags = engine_flags;
	s->wrapper = wrapper;
	// A full refresh, since the module, net and wrapper may all have changed.
	tsynth_submod_reinit(sel, 255, 1);
}

// Flag bits: 1 updates the button text, 2 the chooser's names, range and visibility, 4 the value
// bar. Returns how many bars changed visibility; the third argument is ignored.
int tsynth_submod_reinit(window* sel, uint32_t flags, int)
{
	sampler_selector_data* s = sel_of(sel);
	if (!s) return 0;
	window_manager* wm = s->wm;
	tsynth_module* m = inner_module(s);
	int changed = 0;
	if ((flags & 1) && s->button) {
		// Two lines: the selector's name, then the module's name or string 157 when there is no
		// module.
		const std::string text = std::string(sel->name ? sel->name : "") + "\n" + (m ? m->name : tsynth_get_string(157));
		button_set_text(s->button, text.c_str());
	}
	if (flags & 2) {
		if (m && s->chooser) {
			std::string names;
			// Controller names are joined with '\x01' as separator, e.g. "Dry" and "Wet" give
			// "Dry\x01Wet".
			for (uint32_t c = 0; c < m->ctls_num; c++) {
				if (c) names += '\x01';
				names += m->ctls[c].name ? m->ctls[c].name : "";
			}
			scrollbar_set_values(s->chooser, names.c_str(), '\x01');
			// Keeps the current choice inside the new range: choice 5 with 3 controllers becomes
			// 2; with no controllers the top is max(0, -1) = 0.
			const int v = std::clamp(scrollbar_get_value(s->chooser, wm), 0, std::max(0, (int)m->ctls_num - 1));
			scrollbar_set_parameters(s->chooser, v, std::max(0, (int)m->ctls_num - 1), 1, 1, wm);
		}
		changed += set_visible(s->chooser, m != nullptr, wm);
		if (!m && (flags & 4)) changed += set_visible(s->value, false, wm);
	}
	if (flags & 4) {
		const int ctl = tsynth_submod_get_ctl(sel);
		// The value bar is shown only when the chosen controller index exists in the current
		// module.
		const bool show = m && ctl >= 0 && (uint32_t)ctl < m->ctls_num;
		// Not set up while the user is dragging it, so the drag is not overwritten.
		if (show && s->value && !scrollbar_is_changing(s->value))
			modwin_ctl_scrollbar_setup(1, ctl, s->value, m->net, wm);
		changed += set_visible(s->value, show, wm);
	}
	return changed;
}

int tsynth_submod_update(window* sel, uint32_t flags, int inner_module)
{
	// Same as reinit for selector windows, 0 for anything else.
	return sel_of(sel) ? tsynth_submod_reinit(sel, flags, inner_module) : 0;
}

int tsynth_submod_get_ctl(window* sel)
{
	sampler_selector_data* s = sel_of(sel);
	if (!s) return -1;
	// -1 marks a window that is not a selector; without a chooser bar the controller is 0.
	return s->chooser ? scrollbar_get_value(s->chooser, s->wm) : 0;
}

int tsynth_submod_set_ctl(window* sel, int ctl)
{
	sampler_selector_data* s = sel_of(sel);
	if (!s) return -1;
	// Negative controllers are set as 0; flags 6 then refresh the chooser and the value bar.
	if (s->chooser) scrollbar_set_value(s->chooser, std::max(0, ctl));
	tsynth_submod_reinit(sel, 6, 1);
	return 0;
}

void tsynth_submod_open_list(window* sel, window_manager* wm)
{
	sampler_selector_data* s = sel_of(sel);
	// Does nothing if this selector's list window is still open.
	if (!s || (s->list_win && s->list_win->id == s->list_id && !(s->list_win->flags & WIN_FLAG_REMOVED))) return;
	const sampler_selector_hooks* h = sampler_selector_hooks_ptr;
	const int n = h ? h->types() : 0;
	// Room for n types plus one row and two gaps, at most half the screen: n=5, rows 20, gap 4
	// gives 6*20+8 = 128.
	const int ysize = std::min(wm->screen_ysize / 2, (n + 1) * wm->list_item_ysize + 2 * wm->interelement_space);
	window* decor = new_window_with_decorator(tsynth_get_string(292), wm->normal_window_xsize, ysize, wm->dialog_color,
		wm->root, sel->host, list_win_handler, DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_ESCAPE_CLOSES, wm);
	// The content child's data is the submod_list_data that list_win_handler sized and filled.
	if (!decor || decor->children_count < 1) return;
	s->list_win = decor;
	s->list_id = decor->id;
	submod_list_data* l = (submod_list_data*)decor->children[0]->data;
	l->selector = sel;
	l->selector_id = sel->id;
	tsynth_module* m = inner_module(s);
	int selected = -1;
	if (l->list) {
		olist* items = list_get_items(l->list);
		for (int k = 0; k < n && items; k++) {
			tsynth_handler th = h->type_handler(k);
			tsynth_event ev = {};
			ev.command = TSYNTH_CMD_GET_NAME;
			// Each type reports its name for the GET_NAME command with module number -1; the
			// pointer comes back as the handler's integer result.
			const char* name = th ? (const char*)(intptr_t)th(-1, &ev, nullptr) : nullptr;
			olist_add_item(name ? name : "", 0, items);
			// Preselects the type whose handler runs the current module; -1 when there is none.
			if (m && m->handler == th) selected = k;
		}
		list_select_item(l->list, selected, 1);
	}
	show_window(decor, wm);
	bring_window_to_front(decor);
	recalc_regions(wm);
	if (l->list) set_focus_window(l->list, wm);
	draw_window(decor, wm);
}

// Decisions: 0 and up choose that type, -1 loads from a file, -2 saves, -3 removes; any other
// value does nothing.
void tsynth_submod_decide(window* sel, int decision, window_manager* wm)
{
	sampler_selector_data* s = sel_of(sel);
	const sampler_selector_hooks* h = sampler_selector_hooks_ptr;
	if (!s || s->mod_num < 0 || !s->wrapper || !h) return;
	// Taken before any dialog, since dialogs run the event loop.
	const saved_sel before = save(s);
	if (decision >= 0) {
		if (decision >= h->types()) return;
		h->choose(s->mod_num, s->net, decision);
	} else if (decision == -1) {
		const char* path = fdialog(tsynth_ui_string(189), "kalsynth", ".kalder_submod_l", nullptr, 1, wm);
		// The file dialog ran the event loop: the Sampler may be gone.
		if (!path || !alive(before)) return;
		const std::string p = path;
		h->load_file(s->mod_num, s->net, p.c_str());
	} else if (decision == -2) {
		tsynth_module* m = inner_module(s);
		if (!m) return;
		const std::string def = m->name;
		const char* path = fdialog(tsynth_ui_string(190), "kalsynth", ".kalder_submod_s", def.c_str(), 0, wm);
		if (!path || !alive(before)) return;
		const std::string p = path;
		// Saving leaves the module as it was, so it returns without a refresh or an action report.
		if (h->save_file(s->mod_num, s->net, p.c_str()) != 0) olog_message("Sampler effect: can't save %s\n", p.c_str());
		return;
	} else if (decision == -3) {
		if (!*s->wrapper) return;
		// Only answer 0 removes the module, and only if the selector and module survived the
		// dialog.
		const int answer = dialog(nullptr, tsynth_get_string(293), wm_get_string(3), wm);
		if (answer != 0 || !alive(before)) return;
		h->remove(s->mod_num, s->net);
	} else {
		return;
	}
	// After choose, load or remove, a full refresh, then -1 is reported to the owner.
	if (tsynth_submod_reinit(sel, 255, 1)) recalc_regions(wm);
	draw_window(sel, wm);
	own_action(sel, -1, wm);
}

int tsynth_submod_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sampler_selector_data* s = (sampler_selector_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sampler_selector_data);
	case EVT_AFTER_CREATE: selector_create(s, win, wm); return 1;
	// Removes the list window so it never outlives its selector.
	case EVT_BEFORE_CLOSE: close_list(s, wm); return 1;
	case EVT_DRAW: {
		const sampler_selector_hooks* h = sampler_selector_hooks_ptr;
		// The engine leaves pending refresh bits in a flags word of the wrapper; drawing takes
		// them, clears the word and applies them through reinit.
		uint32_t* flags = h && s->wrapper && *s->wrapper ? h->ui_flags(*s->wrapper) : nullptr;
		if (flags && *flags) {
			const uint32_t f = *flags;
			*flags = 0;
			if (tsynth_submod_reinit(win, f, 1)) recalc_regions(wm);
		}
		return 0;
	}
	// Pointer events are reported as handled; all other events are not.
	default: return is_pointer_event(evt->type) ? 1 : 0;
	}
}

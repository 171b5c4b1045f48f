#include "app/tool_window.h"
#include "wm/decorator.h"
#include "wm/dialogs/prefs.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "app/pattern/icon_editor.h"
#include "app/shell/main_window.h"
#include "wm/widgets/button.h"
#include "wm/widgets/text_field.h"
#include "wm/widgets/modal.h"
#include "wm/widgets/widget_common.h"
#include "wm/x11_device.h"
#include "wm/wm.h"
#include <algorithm>

void tool_window_keep_inside(window* decorator, window_manager*)
{
	window* area = decorator ? decorator->parent : nullptr;
	if (!area) return;
	int w = decorator->xsize, h = decorator->ysize;
	decorator->x = (int16_t)std::clamp<int>(decorator->x, 0, std::max(0, area->xsize - w));
	decorator->y = (int16_t)std::clamp<int>(decorator->y, 0, std::max(0, area->ysize - h));
}

void tool_window_show(window* decorator, window* focus, window_manager* wm)
{
	show_window(decorator, wm);
	tool_window_keep_inside(decorator, wm);
	bring_window_to_front(decorator);
	if (focus) set_focus_window(focus, wm);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

void tool_window_hide(window* decorator, window* focus, window_manager* wm)
{
	set_focus_window(focus, wm);
	if (decorator) hide_window(decorator, wm);
	recalc_regions(wm);
	if (wm->root) draw_window(wm->root, wm);
}

window* tool_window_button(window* parent, const char* text, int* x, window_action_handler action, void* user_data,
	window_manager* wm)
{
	int g = wm->interelement_space, B = wm->button_ysize;
	int w = button_optimal_width(text, parent->font, 0, wm);
	window* b = new_window(text, *x, parent->ysize - (B + g), w, B, wm->button_color, parent, button_handler, wm);
	*x += w + wm->interelement_space2;
	if (!b) return nullptr;
	set_window_action_handler(b, action, user_data);
	set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, B + g);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g);
	return b;
}

int tool_window_event(wm_event* evt, int xsize, int ysize, window_manager* wm)
{
	window* win = evt->window;
	switch (evt->type) {
	case EVT_SHOW: resize_window_with_decorator(win, xsize, ysize, wm); return 0;
	case EVT_SCREEN_RESIZE:
		if (win->visible) resize_window_with_decorator(win, xsize, ysize, wm);
		return 0;
	case EVT_KEY_DOWN:
		if (evt->key != 27) return 0;
		send_event(win, EVT_CLOSE_REQUEST, wm);
		return 1;
	}
	return is_pointer_event(evt->type) ? 1 : 0;
}

namespace {

// A text field whose Escape only ends its editing: the window around it
// still gets the key.
bool escape_only_ends_editing(window* w)
{
	text_data* t = widget_data_of<text_data>(w, text_handler);
	return t && !(t->flags & TEXT_FLAG_ESCAPE_REPORTS);
}

bool holds_main_window(window* top)
{
	if (top->handler == kalder_handler) return true;
	return top->handler == decorator_handler && top->children_count > 0 && top->children[0] &&
		top->children[0]->handler == kalder_handler;
}


// The window over the main window that is drawn in front of the others (a
// tool window, a toolbar, a dialog); null when none is open.
window* front_tool_window(window* root)
{
	for (int i = root->children_count - 1; i >= 0; i--) {
		window* w = root->children[i];
		if (!w || !w->visible || (w->flags & WIN_FLAG_REMOVED) || w->handler != decorator_handler) continue;
		if (holds_main_window(w) || w->children_count < 1 || !w->children[0]) continue;
		decorator_data* dd = (decorator_data*)w->data;
		if (dd && (dd->flags & DECOR_FLAG_REMOVAL_POSTED)) continue;
		return w;
	}
	return nullptr;
}

bool holds_text_field(window* w)
{
	if (!w || !w->visible || (w->flags & WIN_FLAG_REMOVED)) return false;
	if (w->handler == text_handler) return true;
	for (int i = 0; i < w->children_count; i++)
		if (holds_text_field(w->children[i])) return true;
	return false;
}

// The window over the main window that holds `w`; null for the main window's
// own windows and the root.
window* top_of(window* w, window* root)
{
	if (!w || !root || w == root || (w->flags & WIN_FLAG_REMOVED)) return nullptr;
	window* top = w;
	while (top->parent && top->parent != root) top = top->parent;
	if (top->parent != root || holds_main_window(top)) return nullptr;
	return top;
}

// A key on its way to the main window (its own windows, or the root that
// passes it on): not one sent to another window by name.
bool for_main_window(window* w, window* root)
{
	if (!w || w == root) return true;
	if (w->flags & WIN_FLAG_REMOVED) return false;
	window* top = w;
	while (top->parent && top->parent != root) top = top->parent;
	return top->parent == root && holds_main_window(top);
}

}

int tool_window_escape(const wm_event* evt, window_manager* wm)
{
	if (evt->type != EVT_KEY_DOWN || evt->key != KEY_ESCAPE) return 0;
	window* focus = wm->focus_window;
	window* root = wm->root;
	if (!root) return 0;
	if (focus && ((focus->flags & WIN_FLAG_REMOVED) || focus->id != wm->focus_id)) focus = nullptr;
	window* top = top_of(focus, root);
	if (!top) {
		// The main window has the keyboard (or nothing has it): what is open
		// over it closes first, the front one first; the main window's own
		// Escape (the exit question) comes only when nothing is open. A modal
		// window takes the key itself.
		if (modal_stack_top(wm) || !for_main_window(evt->window, root)) return 0;
		top = front_tool_window(root);
		if (!top) return 0;
		focus = top->children[0];
	}
	window_ref top_ref = window_ref_of(top);
	// From the focus outwards, each window's own handler: the first that
	// uses Escape (a dialog, a tool window, a popup) has it.
	for (window* w = focus; w && w != root;) {
		window_ref ref = window_ref_of(w);
		window* parent = w->parent;
		if (w->handler) {
			wm_event e = *evt;
			e.window = w;
			if (w->handler(&e, wm)) {
				if (!window_ref_get(ref) || !escape_only_ends_editing(w)) return 1;
			}
		}
		if (!window_ref_get(ref)) return 1;
		w = parent;
	}
	// Nothing inside used it: a decorated window closes as by its close button.
	top = window_ref_get(top_ref);
	if (top && top->handler == decorator_handler && top->children_count > 0 && top->children[0]) {
		// Posted, as the close button does: the content may remove itself.
		wm_event e = {};
		e.type = EVT_CLOSE_REQUEST;
		e.window = top->children[0];
		push_event(&e, wm);
	}
	return 1;
}

int tool_window_keep_keys(wm_event* evt, window_manager* wm)
{
	if (evt->type != EVT_KEY_DOWN && evt->type != EVT_KEY_UP) return 0;
	// A modal window gets the keys its focus leaves by itself.
	if (modal_stack_top(wm)) return 0;
	window* focus = evt->window;
	window* top = top_of(focus, wm->root);
	if (!top) return 0;
	window* content = top->handler == decorator_handler && top->children_count > 0 ? top->children[0] : top;
	// The icon editor and the shortcut editor take keys of their own (a
	// capture, Escape) but no text field shows it.
	bool own_keys = content && (content->handler == icon_editor_handler2 || content->handler == keymap_handler);
	if (!own_keys && !holds_text_field(top)) return 0;
	wm_event e = *evt;
	handle_event(&e, wm);
	return 1;
}

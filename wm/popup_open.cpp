// Opening popup menus: at a screen position or at the pointer, either just
// opened (a button's menu) or modal, waiting in a nested event loop so that
// the caller gets the chosen item back from the same call.
//
// The modal loop watches the menu's window record by its id as well: the
// record is pooled and may be reused by another window once the menu is
// removed. A menu that survives the loop forgets the loop's action handler,
// whose user data pointed at the loop's local result.
#include "wm/wm.h"
#include "wm/widgets/widgets.h"

namespace {
const int AT_POINTER = -12345;
const int AT_POINTER_SHIFTED = -12346;   // at the pointer, up and left by the scroll-bar size

int place(int v, int pointer, window_manager* wm)
{
	if (v == AT_POINTER) return pointer;
	if (v == AT_POINTER_SHIFTED) return pointer - wm->scrollbar_size;
	return v;
}

bool exit_requested(window_manager* wm)
{
	return __atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) != 0;
}

bool queue_empty(window_manager* wm)
{
	omutex_lock(&wm->events_mutex);
	bool empty = wm->events_count == 0;
	omutex_unlock(&wm->events_mutex);
	return empty;
}

bool still_there(window* w, uint16_t id)
{
	return !(w->flags & WIN_FLAG_REMOVED) && w->id == id;
}
}

window* popup_menu_open(const char* name, const char* items, int x, int y, uint32_t color, int selected,
	window_manager* wm)
{
	window* root = wm->root;
	// Without a root the menu would become the root itself.
	if (!root) return nullptr;
	wm->popup_items = items;
	x = place(x, wm->pointer_x, wm);
	y = place(y, wm->pointer_y, wm);
	window* w = new_window_with_host(name, x, y, 1, 1, color, root, root->host, popup_handler, wm);
	if (!w) {
		popup_clear_items_slot(wm);
		return nullptr;
	}
	popup_set_item(w, selected);
	show_window(w, wm);
	recalc_regions(wm);
	draw_window(w, wm);
	return w;
}

int popup_menu_with_selection(const char* name, const char* items, int x, int y, uint32_t color, int selected,
	window_manager* wm)
{
	int result = -1;
	window* menu = popup_menu_open(name, items, x, y, color, selected, wm);
	if (!menu) return -1;
	uint16_t id = menu->id;
	set_window_action_handler(menu, popup_menu_modal_action_handler, &result);
	for (;;) {
		if (wm->dev_event_handler) wm->dev_event_handler(wm);
		if (exit_requested(wm)) break;
		if (!queue_empty(wm)) {
			wm_event evt;
			process_next_event(&evt, wm);
			if (exit_requested(wm)) break;
		}
		if (wm_frame(wm)) break;
		if (!still_there(menu, id) || !menu->visible) break;
	}
	if (still_there(menu, id)) set_window_action_handler(menu, nullptr, nullptr);
	return result;
}

int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm)
{
	return popup_menu_with_selection(name, items, x, y, color, -1, wm);
}

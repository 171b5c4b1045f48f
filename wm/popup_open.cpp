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
}

window* popup_menu_open(const char* name, const char* items, int x, int y, uint32_t color, int selected,
	window_manager* wm)
{
	window* root = wm->root;
	// Without a root the menu would become the root itself.
	if (!root) return nullptr;
	wm->widgets.popup_items = items;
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
	set_window_action_handler(menu, popup_menu_modal_action_handler, &result);
	window_ref ref = window_ref_of(menu);
	auto open = [](void* user) {
		const window* w = window_ref_get(*(const window_ref*)user);
		return w && w->visible;
	};
	wm_run_modal(open, &ref, wm);
	if (window_ref_get(ref)) set_window_action_handler(menu, nullptr, nullptr);
	return result;
}

int popup_menu(const char* name, const char* items, int x, int y, uint32_t color, window_manager* wm)
{
	return popup_menu_with_selection(name, items, x, y, color, -1, wm);
}

// The modal stack. Entry 0 keeps the focus from before the first modal window
// and is never cleared; entries above hold the open modal windows in the
// order they opened, each with the focus to give back inside it (a dialog's
// field, say) once the windows above it are gone.
//
// Windows are kept with their ids: a record that was removed, or reused by
// another window, no longer counts. Entries whose window is gone that way
// (removed without leaving the stack) are dropped whenever the stack is used.
#include "wm/widgets/modal.h"
#include "wm/widgets/widget_common.h"
#include "base/omem.h"
#include <cstring>

namespace {
const int32_t INITIAL_ENTRIES = 2;

window* entry_window(const modal_entry& e)
{
	return window_ref_get({ e.win, e.win_id });
}

window* entry_refocus(const modal_entry& e)
{
	return window_ref_get({ e.refocus, e.refocus_id });
}

bool ensure_stack(window_manager* wm)
{
	if (wm->modal_stack) return true;
	wm->modal_stack = (modal_entry*)omem_znew(sizeof(modal_entry) * INITIAL_ENTRIES, "modal_stack_push");
	if (!wm->modal_stack) return false;
	wm->modal_stack_size = INITIAL_ENTRIES;
	return true;
}

// Clears the entries above 0 whose window is gone; gives the highest used
// index, 0 when none above entry 0 is used.
int32_t drop_stale(window_manager* wm)
{
	int32_t top = 0;
	for (int32_t i = 1; i < wm->modal_stack_size; i++) {
		modal_entry& e = wm->modal_stack[i];
		if (!e.win) continue;
		if (!entry_window(e)) e = {};
		else top = i;
	}
	return top;
}

window* current_focus(window_manager* wm)
{
	return window_ref_get({ wm->focus_window, wm->focus_id });
}
}

void modal_stack_push(window* win)
{
	if (!win || (win->flags & WIN_FLAG_REMOVED)) return;
	window_manager* wm = win->wm;
	if (!ensure_stack(wm)) return;
	int32_t top = drop_stale(wm);
	for (int32_t i = 1; i <= top; i++)
		if (entry_window(wm->modal_stack[i]) == win) return;

	window* focus = current_focus(wm);
	int32_t at = top + 1;
	if (top == 0) {
		modal_entry& base = wm->modal_stack[0];
		base.win = base.refocus = focus;
		base.win_id = base.refocus_id = focus ? focus->id : 0;
	}
	if (at >= wm->modal_stack_size) {
		modal_entry* grown = (modal_entry*)omem_resize(wm->modal_stack, sizeof(modal_entry) * (size_t)(at + 1));
		if (!grown) return;
		grown[at] = {};
		wm->modal_stack = grown;
		wm->modal_stack_size = at + 1;
	}
	wm->modal_stack[at] = { win, win, win->id, win->id };
	// A modal window below that holds the focus gets it back later.
	if (focus) {
		for (int32_t i = 1; i < at; i++) {
			modal_entry& e = wm->modal_stack[i];
			window* w = entry_window(e);
			if (w && find_parent_by_handler(focus, w->handler) == w) {
				e.refocus = focus;
				e.refocus_id = focus->id;
			}
		}
	}
	set_focus_window(win, wm);
}

void modal_stack_pop(window* win)
{
	if (!win) return;
	window_manager* wm = win->wm;
	if (!wm->modal_stack) return;
	drop_stale(wm);
	int32_t found = 0;
	bool above = false;
	for (int32_t i = wm->modal_stack_size - 1; i >= 1; i--) {
		modal_entry& e = wm->modal_stack[i];
		if (!e.win) continue;
		if (e.win == win && e.win_id == win->id) {
			found = i;
			break;
		}
		above = true;
	}
	if (found == 0) return;
	wm->modal_stack[found] = {};
	if (above) return;
	for (int32_t i = found - 1; i >= 0; i--) {
		const modal_entry& e = wm->modal_stack[i];
		if (!e.win) continue;
		// A remembered focus that is gone falls back to the entry's own
		// window; when that is gone too, the focus stays where it is.
		window* target = entry_refocus(e);
		if (!target) target = entry_window(e);
		if (target) set_focus_window(target, wm);
		return;
	}
}

window* modal_stack_top(window_manager* wm)
{
	if (!wm || !wm->modal_stack) return nullptr;
	int32_t top = drop_stale(wm);
	return top > 0 ? entry_window(wm->modal_stack[top]) : nullptr;
}

bool window_is_inside(const window* win, const window* top)
{
	for (const window* p = win; p; p = p->parent)
		if (p == top) return true;
	return false;
}

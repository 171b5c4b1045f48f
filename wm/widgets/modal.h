// The modal stack shared by dialogs, file dialogs and popup menus: the newest
// modal window has the keyboard focus, and when it goes the focus returns to
// where it was before.
#pragma once

struct window;
struct window_manager;

// Called on SHOW (a popup: on creation). Does nothing for a window already in
// the stack; gives the focus to the window.
void modal_stack_push(window* win);
// Called on HIDE or BEFORE_CLOSE. When no modal window is left above, the
// nearest one below (or the focus from before the first) gets the focus back.
void modal_stack_pop(window* win);
// The newest modal window still open, null when none is. While one is open,
// keys go to it and to the windows inside it only: never to the editors
// behind it.
window* modal_stack_top(window_manager* wm);
// True when `win` is `top` or lies inside it.
bool window_is_inside(const window* win, const window* top);

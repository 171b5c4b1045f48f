// The modal stack shared by dialogs, file dialogs and popup menus: the newest
// modal window has the keyboard focus, and when it goes the focus returns to
// where it was before.
#pragma once

struct window;

// Called on SHOW (a popup: on creation). Does nothing for a window already in
// the stack; gives the focus to the window.
void modal_stack_push(window* win);
// Called on HIDE or BEFORE_CLOSE. When no modal window is left above, the
// nearest one below (or the focus from before the first) gets the focus back.
void modal_stack_pop(window* win);

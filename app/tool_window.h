// The small windows the editors open over the main window (properties, find,
// interpolator, icon editor, theremin, module selector) live on between
// openings: closing only hides their decorator, and opening shows it again.
#pragma once
#include "wm/wm.h"

// Moves the decorator back inside its parent (the screen), as far as it fits.
void tool_window_keep_inside(window* decorator, window_manager* wm);

// Shows the decorator inside the screen, on top of the others and focuses focus when it is set.
void tool_window_show(window* decorator, window* focus, window_manager* wm);

// Hides the decorator (when set) and hands the focus to focus first, so that
// no key goes to a hidden window.
void tool_window_hide(window* decorator, window* focus, window_manager* wm);

// A button as wide as its text at *x on the bottom edge of parent, one gap
// above the edge; *x moves past it and the wider gap whether or not it was made.
window* tool_window_button(window* parent, const char* text, int* x, window_action_handler action, void* user_data,
	window_manager* wm);

// The events every tool window's content handles alike: its size (xsize 0
// keeps the width) kept on showing and on screen resizes, Escape turned into a close request,
// and pointer events taken so they reach no window below. The handler's
// result; 0 (not handled) for any other event.
int tool_window_event(wm_event* evt, int xsize, int ysize, window_manager* wm);

// Escape while the focus is inside a window over the main window (a tool
// window, a dialog, a popup) goes to that window: from the focus outwards to
// the first window that uses it, else the decorated window gets a close
// request; it never reaches the main window's keys (the exit question).
// While the main window has the focus, the decorated window in front (a tool
// window, a toolbar, a dialog) gets it the same way. 1 when taken; 0 for
// other events, while a modal window is open over a main window that has the
// focus, and when nothing is open over the main window.
int tool_window_escape(const wm_event* evt, window_manager* wm);

// A key for a window over the main window that holds a text field, or for the
// icon editor, is that window's alone: it goes to the focus there and never on
// to the pattern editor, the piano or the transport behind it. 1 when taken
// (used or not); 0 for other events, other windows and while a modal window
// is open (which gets its keys by itself).
int tool_window_keep_keys(wm_event* evt, window_manager* wm);

// Modal dialogs.
#pragma once

struct window_manager;

// Shows the title (or none), the text (or none; a leading '!' highlights it) and
// the button captions separated by ';'; returns the index of the pressed button,
// or -1 when the dialog was closed without one.
int dialog(const char* title, const char* text, const char* buttons, window_manager* wm);

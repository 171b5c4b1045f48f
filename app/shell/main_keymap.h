// The application's shortcut section "main": its 154 actions, their groups and
// default keys, registered in the window manager's keymap before the user's own
// bindings are read from the profile.
//
// Action numbers are fixed: the editors, the timeline and the toolbar look
// actions up by number, and profile keys ("main_" + action name) outlive builds.
#pragma once

struct window_manager;

#define MAIN_KEYMAP_SECTION 0
#define MAIN_KEYMAP_ACTIONS 154

// Adds section 0 "main" to the window manager's keymap with every action (in
// number order), the default bindings, then applies the profile's bindings.
// 0, or -1 when the section cannot be added (no keymap, section 0 exists, or
// out of memory).
int app_keymap_init(window_manager* wm);

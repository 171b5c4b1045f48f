// The project stack: entering the inner project of a MetaModule saves the
// current project to a stack file; "Back" saves the inner one, reloads the
// outer one and writes the edited inner project back into its MetaModule. The
// file of the current level is also the session file.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct kalder_engine;

// Levels 0..PROJ_STACK_MAX: the saved-name table holds one entry per level
// below the deepest.
#define PROJ_STACK_MAX 32

// "1:/.kalder_prev_session[_<instance hex>_][<level>].kalder": an owned text,
// or null when the window is not the main window.
char* kalder_stack_get_name(window* win, int level);
void kalder_stack_init(window* win);
void kalder_stack_clear(window* win);
// Enters the inner project of MetaModule mod_num whose nested engine is inner.
// 0 entered, else nothing changed (the current project stays loaded).
int kalder_stack_push(kalder_engine* inner, int mod_num, window* win);
// Leaves the inner project. 0 done, -1 nothing to leave or a failed step.
int kalder_stack_pop(window* win);
// The "Back" button's action (its window: any window of the main tree).
int kalder_stack_back_action(void* user_data, window* win, window_manager* wm);
void kalder_stack_reinit_ui(window* win);
// Saves the session when the project changed (and no exit without saving is
// requested).
void kalder_stack_try_save_last_session(window* win);

// Undo and redo of the user interface, the feedback after every executed undo
// action (status line, pattern cursor and selection, current module, redraws)
// and the transport buttons' look.
#pragma once
#include <cstdint>

struct window;
struct undo_action;
struct undo_manager;

// 0, or -1 without the main window, its data or engine. Undo while recording
// discards the take instead.
int kalder_undo(window* win);
int kalder_redo(window* win);
// The engine's feedback hook (kalder_action_gfx_hook); always 0.
int32_t kalder_action_handler_gfx(int forward, undo_action* action, undo_manager* m);
// Play, pattern-play and Rec buttons take the toolbar's colour; with redraw they
// then show the engine's transport state and are drawn.
void main_reset_buttons(window* win, int redraw);

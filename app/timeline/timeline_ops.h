// The timeline's operations: its context menu, the pattern clipboard and
// pattern-set files. Every change of the song goes to the engine as undo
// actions (one level per operation); the operations only choose the slots.
// Selection is bit 1 of a slot's placement flags, bit 31 the save/delete mark.
#pragma once

struct window;
struct window_manager;
struct kalder_window_data;
struct timeline_data;
struct timeline_editor_data;

#define TIMELINE_OP_NEW 0
#define TIMELINE_OP_DELETE 1
#define TIMELINE_OP_LOAD 2
#define TIMELINE_OP_SAVE 3
#define TIMELINE_OP_SELECT_ALL 4
#define TIMELINE_OP_CUT 5
#define TIMELINE_OP_COPY 6
#define TIMELINE_OP_PASTE 7
#define TIMELINE_OP_CLONE 8
#define TIMELINE_OP_DETACH 9
#define TIMELINE_OP_SLICE 10
#define TIMELINE_OP_MUTE 11
#define TIMELINE_OP_SOLO 12
#define TIMELINE_OP_UNMUTE_ALL 13
#define TIMELINE_OP_PROPERTIES 14
#define TIMELINE_OP_RESTART_POS 15
#define TIMELINE_OP_SUPERTRACKS 16
#define TIMELINE_OP_VERTICAL 17
#define TIMELINE_OP_SNAP 18

#define TIMELINE_CLIPBOARD_FILE "1:/.kalder_clipboard.kalpats"

// When no slot holding a pattern is selected, selects the last pattern whose
// box holds the timeline cursor strictly inside.
void timeline_autoselect(window* main_win);
// Runs op at the timeline cursor; nothing without a timeline.
void execute_timeline_menu_op(int op, window* main_win);
// Rebuilds the menu text in the container's buffer (item index = operation).
// A container of another handler logs and keeps the old text.
void timeline_make_menu(timeline_data* d, window_manager* wm);
// Operation op (0..18, others nothing); x = TIMELINE_AT_CURSOR: at the cursor,
// else (x, y) is the new pattern's place (op 0).
void timeline_menu_op(timeline_editor_data* d, int op, int x, int y, window_manager* wm);
// Deletes the selected patterns with all their clones; ask: the question first.
void timeline_delete_patterns(window* main_win, kalder_window_data* m, int ask);
// Merges a pattern-set file, centres the merged patterns on the cursor and
// records the merge as one undo level. Nothing for a missing or empty file.
void load_pats(window* main_win, const char* path);
// File dialog handlers; user data: the main window.
int save_pats_fdialog_action_handler(void* user_data, window* win, window_manager* wm);
int load_pats_fdialog_action_handler(void* user_data, window* win, window_manager* wm);

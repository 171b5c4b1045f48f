// Entries into parts of the application that are not written yet. Each entry
// names its owner; the owner replaces its entries with the real functions.
// Until then they do nothing and report "nothing done" where a result is asked.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

// Test seam: sees every stub call (its name and the text argument, or null).
extern void (*app_stub_hook)(const char* name, const char* text);

// stack
void kalder_stack_init(window* win);  // owner: project files
void kalder_stack_clear(window* win);  // owner: project files
// The stack file of the current level (an omem text), or null.
char* kalder_stack_get_name(window* win);  // owner: project files
int kalder_stack_pop(void* user_data, window* win, window_manager* wm);  // owner: project files
void kalder_stack_try_save_last_session(window_manager* wm);  // owner: project files
// load/save: 0 loaded or saved, else an error.
int load_proj_with_name(const char* name, int mode, uint32_t flags, window* win);  // owner: project files
int load_proj_template(window* win);  // owner: project files
int save_proj_with_ui_info(const char* name, window* win);  // owner: project files
// toolbar
int toolbar_widgets_global_init();  // owner: toolbars and main menu
void toolbar_widgets_global_deinit();  // owner: toolbars and main menu
void add_kalder_widgets(window* win);  // owner: toolbars and main menu
// menu
void make_main_menu(window* win);  // owner: toolbars and main menu
int main_menu_action(void* user_data, window* win, window_manager* wm);  // owner: toolbars and main menu
// buttons
void main_reset_buttons(int redraw, window* win);  // owner: toolbars and main menu
// views: plain windows until the editors exist
int pat_editor_container_handler(wm_event* evt, window_manager* wm);  // owner: pattern editor
int sound_net_main_win_handler(wm_event* evt, window_manager* wm);  // owner: controller panel
int timeline_handler(wm_event* evt, window_manager* wm);  // owner: timeline view
// pattern: non-zero when the piano needs a redraw
int handle_kbd_out_event(const void* live_event, window* win);  // owner: keyboard note entry
void set_edit_state(int state, window* win);  // owner: pattern editor
// piano
void piano_clean(window* win);  // owner: piano and brushes
void piano_redraw_all(window* win);  // owner: piano and brushes
// brush
void load_prev_brush(window* win);  // owner: piano and brushes
void save_prev_brush(window* win);  // owner: piano and brushes
// module controllers
void module_ctls_reinit(int values_only, window* win);  // owner: controller panel
// network view
void sound_net_activity_redraw(window* win);  // owner: network drawing
// module files: 0 loaded
int module_load(const char* name, int x, int y, window* win);  // owner: module menu

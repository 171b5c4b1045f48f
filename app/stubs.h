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

// module properties window
void remove_module_props(window* win);  // owner: module properties
// views: plain windows until the editors exist
int timeline_handler(wm_event* evt, window_manager* wm);  // owner: timeline view
// pattern menu: frame data, grid data
struct pat_editor_data;
struct pat_grid_data;
void pat_editor_menu_op(pat_editor_data* ped, pat_grid_data* grid, int item, window_manager* wm);  // owner: pattern menus
void pat_editor_make_menu(pat_editor_data* ped);  // owner: pattern menus
// the editor's piano "mpiano" and pattern "Icon": plain windows until written
int piano_handler(wm_event* evt, window_manager* wm);  // owner: piano and brushes
void piano_toggle_bar(window* piano);  // owner: piano and brushes
// draw toolbar: the column the level drawing uses
int draw_tbar_get_column(window* win);  // owner: pointer input
// piano
void piano_clean(window* win);  // owner: piano and brushes
void piano_redraw_all(window* win);  // owner: piano and brushes
// An echoed live event into the brush and the piano: 1 when used.
struct kalder_live_event;
int piano_handle_kbd_evts(window* main_win, const kalder_live_event* ev);  // owner: piano and brushes
// on 0 ends a take; track < 0: all tracks of the pattern.
void piano_get_brush_from_pat(window* main_win, int on, int silent, int pattern, int track, int line, int tracks,
	int lines, int all_columns);  // owner: piano and brushes
void piano_play_brush(window* main_win, int on);  // owner: piano and brushes
void piano_draw_on_pat(window* main_win, int pattern, int track, int line, int all_columns);  // owner: piano and brushes
// pattern block operations: scope 0 selection, 1 project, 2 pattern
void operation_with_selection(window* main_win, int code, int par, int scope);  // owner: pattern menus
// timeline operations at the timeline cursor, after its automatic selection
void timeline_autoselect(window* main_win);  // owner: timeline operations
void execute_timeline_menu_op(int op, window* main_win);  // owner: timeline operations
// brush
void load_prev_brush(window* win);  // owner: piano and brushes
void save_prev_brush(window* win);  // owner: piano and brushes
// network view
struct sound_net_data;
void show_module_props(window* main_win);  // owner: module properties
// toolbar and main menu targets
void show_cpu_usage(window* main_win);  // owner: module properties
// pattern selection: the rectangle x1..x2, y1..y2 (ends exclusive); -1 without a pattern
int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, window* main_win);  // owner: pattern menus
// block interpolation into out (width x height cells); 0, or -1
struct kalder_pattern_event;
int pat_interpolate(window* main_win, kalder_pattern_event* out, int x, int y, int width, int height, int curve,
	int ping_pong, int step, uint32_t mask, int noise, int repeat, int env1, int env2, int envelope);  // owner: pattern menus
// Test seams of the two entries above, while set: the rectangle the region
// entry reports (0 returned), and the function the interpolation entry calls.
extern const int* app_stub_selected_region;  // owner: pattern menus
extern int (*app_stub_interpolate)(window* main_win, kalder_pattern_event* out, int x, int y, int width, int height,
	int curve, int ping_pong, int step, uint32_t mask, int noise, int repeat, int env1, int env2,
	int envelope);  // owner: pattern menus
// Sampler editor: the sample panel and waveform view (plain windows until
// written), the Sampler panel's load button, and what the frame and the
// recorder ask of the sample panel
struct sampler_data;
struct tsynth_net;
int sample_editor_handler_left(wm_event* evt, window_manager* wm);  // owner: sample editor
int sample_editor_handler_right(wm_event* evt, window_manager* wm);  // owner: sample editor
int sampler_load_handler(void* user_data, window* win, window_manager* wm);  // owner: sample editor
void sample_editor_attach(window* left, window* right, sampler_data* d, int mod_num, tsynth_net* net);  // owner: sample editor
// -1: a recording makes a new instrument
int sample_editor_current_slot(window* left);  // owner: sample editor
int sample_editor_content_height(window* left);  // owner: sample editor

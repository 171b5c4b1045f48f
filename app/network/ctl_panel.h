// The controller panel "module ctls": the current module's number and type name
// with the S, M, B, V and "?" buttons, one scroll bar per controller, and the
// module's own window under them. A dragged bar plays every value change at once
// through the engine's command ring (not undoable); released with Shift it also
// writes the value into the pattern under the pattern editor's cursor (undoable).
// The same file holds the mute, solo and bypass toggles and the randomizer.
//
// Every function runs on the main thread and first finds the main data through
// check_kalder_win; module and controller numbers are checked before any access.
#pragma once
#include "app/network/ctl_props.h"
#include "app/network/net_editor.h"
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct tsynth_net;
struct kalder_window_data;

#define CTL_PANEL_BARS 127
#define CTL_PANEL_GROUP_COLORS 32

// kind of change_module_MSB
#define CTL_PANEL_MUTE 0
#define CTL_PANEL_SOLO 1
#define CTL_PANEL_BYPASS 2

struct module_ctls_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	int32_t bars_num;
	window* bars[CTL_PANEL_BARS];
	window* mod_win;         // embedded module window (the module's), or null
	int32_t mod_win_id;
	window* label;
	char label_text[128];
	window* btn_info;        // "?"
	window* btn_columns;     // "V"
	window* btn_bypass;      // "B"
	window* btn_mute;        // "M"
	window* btn_solo;        // "S"
	window* props;           // controller properties (decorator), null until first opened
	int32_t columns;         // 1..4
	int32_t content_height;  // pixels, without the scroll offset
	uint8_t first_layout;
	uint16_t props_id;       // the props window's id: its record may be reused
	uint8_t in_layout;       // inside the panel's own after-layout: no region pass of its own
	uint8_t change_pending;  // a bar was pressed or turned: its first value change opens an undo level
	// The controller whose changes the newest undo level holds, and the
	// journal's state right after it: more changes to it join that level.
	int32_t undo_mod, undo_ctl;
	uint64_t undo_done, undo_count;
	int32_t undo_level;
};

// Test seam: sees the panel's rebuilds ("module_ctls_reinit", text "1" when only
// values are refreshed) and MSB changes ("change_module_MSB", text "kind
// for_selection mod_num" as called).
extern void (*ctl_panel_trace_hook)(const char* name, const char* text);

int module_ctls_win_handler(wm_event* evt, window_manager* wm);
void module_ctls_reinit(int values_only, window* main_win);
void module_ctls_scrollbar_reinit(window* main_win);
// Sets a scroll bar up from controller ctl_num of mod_num: value and maximum
// counted from the minimum, name, value names, display modes, group colour.
// -1 for a bad module or controller.
int module_ctl_scrollbar_setup(int mod_num, int ctl_num, window* bar, tsynth_net* net, window_manager* wm);
// The event value (0..0x8000) of a controller value; as_shown 0: counted from
// the minimum. -1 for a bad module.
int get_scaled_ctl_value(int value, int as_shown, int ctl_num, int mod_num, window* main_win);
// One controller command into the command ring: the ring's result, or the
// negative scaled value (nothing sent).
int generate_ctl_command(int value, int as_shown, int ctl_num, int mod_num, window* main_win);
// An undoable controller event at the pattern editor's cursor.
void write_ctl_to_pattern(int value, int ctl_num, int mod_num, window* main_win);
// kind: CTL_PANEL_MUTE/SOLO/BYPASS; mod_num -1 = the current module.
void change_module_MSB(window* main_win, int kind, int for_selection, int mod_num);
void unmute_all_modules(window* main_win);
// ctl_num -1: every controller; one undo level either way.
void module_randomize_controllers(int ctl_num, int mod_num, window* main_win);

// Pure helpers (tests).
// Columns and rows for n bars with c wanted columns.
void module_ctls_grid(int n, int c, int* columns, int* rows);
// The next columns value of the "V" button.
int module_ctls_next_columns(int columns);
// The event value of a randomized controller: r the pseudo-random word.
int module_ctls_random_value(const struct tsynth_ctl* ctl, uint32_t r);
// The pattern controller word for controller ctl_num over a cell's old word.
uint16_t module_ctls_pattern_word(int ctl_num, uint16_t old_ctl_effect);
// The controller properties window while it exists, else null.
window* module_ctls_props(module_ctls_data* p);
// The controller group palette (0x00BBGGRR) of the panel; null without one.
uint32_t* module_ctls_group_colors(window* main_win);

// The main window "Kalder": it owns the song engine, hangs its render on sound
// slot 0 and holds the views every application window reaches through
// check_kalder_win.
#pragma once
#include "app/pattern/brush.h"
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct image;
struct kalder_engine;
struct ombrel_sound;

#define KALDER_NO_PLAY_LINE (-9999999)
#define KALDER_NEW_MODULE_UNSET 999999
// The main engine's creation flags (engine.h): network with visualisation,
// MIDI and undo, plus a first pattern.
#define KALDER_MAIN_ENGINE_FLAGS 0x2003

struct kalder_window_data
{
	window* win;
	window* divider;
	window* divider2;        // null without the timeline
	window* vdivider;
	window* pat_editor;
	void* pat_editor_frame;
	void* pat_grid;
	window* timeline;
	void* timeline_data;
	void* timeline_editor;   // its first byte: the blink byte
	window* net_editor;
	void* net_editor_data;
	void* net_view;
	void* ctl_panel;
	window* level_indicator;
	int32_t level_drawn[3];  // left, right, overload as the indicator last drew them
	uint32_t play_seconds_drawn;   // seconds since the play request, as the timeline last showed them
	struct tiny_cpu_monitor_data* cpu_monitors;   // every CPU-load graph, linked
	window* rec_button;
	window* play_button;
	window* pat_play_button;
	window* module_props;
	window* main_menu_button;
	window* back_button;
	window* bpm;
	window* bpmtpl;
	window* clock;
	window* proj_props;
	window* theremin;
	void* toolbar;
	window* find_window;
	void* draw_toolbar;
	int32_t draw_mode;
	uint32_t octave;
	window* pianos[2];
	kalder_brush brush;
	char* main_menu_text;
	int32_t linenum_offset;
	uint8_t linenum_hex;
	uint8_t tracknum_hex;
	int32_t edit_state;
	int32_t edit_step;
	int32_t new_module_x;
	int32_t new_module_y;
	image* light_spots[2];
	image* icons;
	int32_t icon_xsize;
	int32_t icon_ysize;
	uint8_t show_timeline;
	char* proj_name;
	uint8_t show_sel_btn_p;
	uint8_t show_sel_btn_m;
	uint8_t show_sel_btn_t;
	uint8_t show_sbars_p;
	uint8_t reserved;
	uint8_t show_sbars_t;
	int32_t wav_format;
	int32_t wav_mode;
	uint32_t last_blink_time;
	int32_t last_minute;
	uint8_t quit_question_open;
	int32_t autosave_period;
	int32_t autosave_timer;
	uint8_t from_cmdline;
	int32_t stack_level;
	char* saved_names[32];
	kalder_engine* engine;
	ombrel_sound* sound;
	int32_t sound_slot;
	int32_t play_line;
	int32_t last_play_line;
	uint8_t play_marker;
	int32_t song_par_counter;
	int32_t tgrid_counter;
};

int kalder_handler(wm_event* evt, window_manager* wm);
// The main data, or null (logged with the caller's name).
kalder_window_data* check_kalder_win(window* win, const char* caller);
// The first window of the tree whose handler is kalder_handler, or null.
window* find_kalder_win(window_manager* wm);

// The engine's host callback; data: the main data (its sound and slot).
int kalder_sound_stream_control(int code, void* data, kalder_engine* engine);
// Slot render: the engine is the slot's user data. 0 nothing, 1 sound, 2 silence.
int kalder_render_callback(ombrel_sound* ss, int slot);

void kalder_did_finish_launching(window* win);
// The application's filter of every dispatched event (the window manager's
// wm_app_event_filter): non-zero when it consumed the event.
int app_global_event_handler(wm_event* evt, window_manager* wm);
// The "Brief instruction" dialog (launch step 5 and the main menu).
void kalder_brief_instruction(window_manager* wm);

// The "tb1_cfg" and "tb2_cfg" defaults for the screen width.
void main_toolbar_defaults(window_manager* wm, const char** tb1, const char** tb2);
void get_button_icon(int n, int* x, int* y, window* win);
void set_button_icon(int n, window* win);
// Gives an existing button icon n of the atlas (normal and pressed); 0, or -1
// when main_win is not the main window or has no atlas.
int change_button_icon(window* button, int n, window* main_win);
int get_pat_num(window* win);
void save_edit_mode(int view, int instance, int value);
int load_edit_mode(int view, int instance, window* win);

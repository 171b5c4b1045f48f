// The module properties window: name, tuning, MIDI in/out, colour, layer,
// position and display scale of the engine's current module. Created once,
// then shown and hidden; it always shows the module current when it draws.
//
// Name, position, tune, scale, colour and layer are written into the module
// at once (single stores on the main thread) and recorded as undo actions whose
// first execution only records; MIDI IN goes through its undo action; the MIDI
// output settings go straight to the network under the engine's host lock.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

#define MODULE_PALETTE_SIZE 128

struct module_props_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* name;
	window* finetune;
	window* relative_note;
	window* midi_in;
	window* midi_out;
	window* bank;
	window* prog;
	window* xpos;
	window* ypos;
	window* scale;
	window* visualizer;
	window* close;
	window* del;
	window* info;
	int32_t ysize;           // content height
	int32_t old_finetune;    // at the start of a bar drag
	int32_t old_relative_note;
	int32_t old_scale;
};

struct module_color_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	int32_t press_x;
	int32_t press_index;
	int32_t index;
	uint8_t pressed;
	uint8_t recorded;
};

struct module_layer_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	int32_t press_x;
	int32_t press_layer;
	int32_t remainder;       // pixels of the drag inside a cell
	int32_t layer;
	uint8_t pressed;
	uint8_t recorded;
};

// R, G, B of the colour strip's cells.
extern const uint8_t module_palette[MODULE_PALETTE_SIZE][3];

// Creates the window on first use, then focuses, shows and raises it.
void show_module_props(window* main_win);
// Removes the window if it exists and forgets it.
void remove_module_props(window* main_win);

int module_props_win_handler(wm_event* evt, window_manager* wm);
int module_color_handler(wm_event* evt, window_manager* wm);
int module_layer_handler(wm_event* evt, window_manager* wm);

int module_props_name_handler(void* user_data, window* win, window_manager* wm);
int module_props_xy_handler(void* user_data, window* win, window_manager* wm);
int module_props_tune_handler(void* user_data, window* win, window_manager* wm);
int module_props_midi_in_handler(void* user_data, window* win, window_manager* wm);
int module_props_midi_out_handler(void* user_data, window* win, window_manager* wm);
int module_props_bank_handler(void* user_data, window* win, window_manager* wm);
int module_props_visualizer_handler(void* user_data, window* win, window_manager* wm);
int module_props_close_handler(void* user_data, window* win, window_manager* wm);
int module_props_delete_handler(void* user_data, window* win, window_manager* wm);
int module_props_info_handler(void* user_data, window* win, window_manager* wm);
int module_props_tune_begin(void* user_data, window* win, int value);
int module_props_tune_end(void* user_data, window* win, int value);

// The stored scale of a bar value in percent: (v x 256 + 128) / 100 as 16
// bits, 0 made 1; and the percent shown for a stored scale.
uint16_t module_scale_from_percent(int percent);
int module_scale_to_percent(uint16_t scale);
// The MIDI-in word of a selector item (0 when selected, 1 always, 2 never)
// and channel (-1 any), and back.
uint32_t module_midi_in_word(int item, int channel);
int module_midi_in_item(uint32_t word);
int module_midi_in_channel(uint32_t word);
// First palette entry equal to the colour, MODULE_PALETTE_SIZE when none.
int module_palette_index(const uint8_t* rgb);

// Visualizer settings: the dialog that edits a module's visualization word
// (how the network view draws its box, meters and scope) or the default word
// for new modules ("visualizer_pars"), with copy and paste through a 4-byte
// clipboard file.
//
// Word layout (bits): 0-4 level meter, 5 orientation, 6 log scale, 7 peak meter,
// 8-12 oscilloscope, 13-15 scope options, 16-23 scope buffer (ms), 24-25
// background (stored as 3 - item), 26-27 shadow, 28-29 background options,
// 30 peak meter "Level" only, 31 RMS scale.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct dialog_item;

#define VIS_DEFAULT_WORD 0xC0101
#define VIS_CLIPBOARD_FILE "1:/.kalder_clipboard.modvis"

// The dialog's item values in this order.
enum vis_item
{
	VIS_SHADOW,
	VIS_BACKGROUND,
	VIS_BG_OPTIONS,
	VIS_LEVEL,
	VIS_LEVEL_ORIENT,
	VIS_LEVEL_SCALE,
	VIS_PEAK,
	VIS_OSC,
	VIS_OSC_OPTIONS,
	VIS_OSC_BUF,
	VIS_ITEMS
};

// Pure conversions between the word and the item values; values are masked to
// their fields, so an out-of-range value never spills into another field.
uint32_t vis_word_from_values(const int32_t* values);
void vis_values_from_word(uint32_t word, int32_t* values);

// Mode 0: the current module; mode 1: the default for new modules; other
// modes: a dialog with OK and Cancel that changes nothing. The decorator, or
// null when nothing opened.
window* open_module_visualizer_settings(window* main_win, int mode, window_manager* wm);
// The dialog's action handler (user data: the main window). 1 closes the dialog.
int module_visualizer_settings_handler(void* user_data, window* win, window_manager* wm);
// Between the dialog's item array (by item ids) and a word.
uint32_t module_visualizer_word_from_items(const dialog_item* items);
void module_visualizer_items_from_word(dialog_item* items, uint32_t word);

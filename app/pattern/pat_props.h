// "Pattern properties": a floating window over the engine's current pattern:
// its name, timeline position, size (with six presets made from the time
// grids), shrink and expand, the icon and two pattern flags. Every change is
// one undo action; the window follows the current pattern by itself, comparing
// the pattern number at each draw with the one it showed last. It exists once
// per pattern editor and is only hidden when closed.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

// shown_pattern's value that makes the next draw reload every field.
#define PAT_PROPS_RELOAD (-111111)

struct pat_props_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* name;
	window* x;
	window* y;
	window* tracks;
	window* lines;
	window* presets[6];
	window* shrink;
	window* expand;
	window* notes_off;
	window* close;
	window* del;
	window* no_icon;
	window* icon;
	int32_t ysize;           // content height
	int32_t shown_grid1;     // the time grids the preset names were made from; -1 none
	int32_t shown_grid2;
	int32_t shown_pattern;
	char preset_names[6][16];
};

void show_pattern_properties(window* main_win);
// The window's data (null when it was never made); the next draw reloads it.
void* get_pat_props_data(window* main_win);
int pat_props_handler(wm_event* evt, window_manager* wm);

// The draw toolbar "Pattern drawing tools": a small floating window where the
// user picks how the pointer draws on the pattern grid (one of seven draw modes,
// -1 none) and the columns the modes act on. The mode lives in the main data
// (draw_mode); the toolbar keeps a copy. It is made at the first open and
// afterwards only hidden and shown; hiding it switches the mode off.
//
// Every function taking a main window returns without effect (or 0) when the
// window is not the main window.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

#define DRAW_TBAR_MODES 7
#define DRAW_TBAR_DECOR_FLAGS 0x1C8   // close, minimise and help buttons, no edge resize

struct draw_tbar_data
{
	window* win;
	window* host;
	kalder_window_data* main;
	window* buttons[DRAW_TBAR_MODES];
	window* csel;
	window* descr;
	int32_t xsize;
	int32_t ysize;              // grows by the label's height while the description shows
	uint8_t descr_shown;
	int32_t mode;               // copy of the main data's draw_mode
	uint32_t saved_columns;     // the user's mask while a mode forces columns
};

int draw_tbar_handler(wm_event* evt, window_manager* wm);
// Creates the toolbar, or pulls it back on screen, shows it and brings it to front.
void draw_tbar_open(window* main_win);
// Opens the toolbar when it is missing or hidden, else hides it.
void draw_tbar_toggle(window* main_win);
// The column selector's mask (0x01 NN .. 0x40 YY, 0x80 XXYY); 0 when never created.
uint32_t draw_tbar_get_columns(window* main_win);
// The selector's single column (0 note .. 7 whole value); 0 when never created.
int draw_tbar_get_column(window* main_win);
// The toolbar's content data, or null when never created.
draw_tbar_data* draw_tbar_of(window* main_win);
// What pressing mode button `mode` does (also the second press of EVT_HIDE).
void draw_tbar_select_mode(draw_tbar_data* d, int mode, window_manager* wm);

// The pattern icon: the "Icon" window shows the current pattern's 16 x 16
// one-bit icon in its two colours; tapping it opens the floating editor
// "Pattern icon", where pixels are painted with the pointer and the colours set
// with red, green and blue sliders. A stroke and a slider drag change the
// pattern live for display and become one undo action each when they end.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

struct icon_editor_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	uint8_t fg_mode;          // 1: sliders and the left button work on the foreground
	uint8_t stroke_saved;     // icon_copy holds the icon from before this stroke
	uint8_t pressed;
	int32_t bitmap_x;
	int32_t bitmap_y;
	int32_t bitmap_size;      // 16 cells
	int32_t cell;             // pixels; < 1: too small to draw or paint
	int32_t c;                // the bitmap's square before division, pixels
	window* red;
	window* green;
	window* blue;
	window* fg;
	window* bg;
	window* clear;
	window* close;
	int32_t stroke_pattern;   // the pattern icon_copy was taken from
	int32_t colors_pattern;   // the pattern colors_before was taken from; -1 none
	uint16_t icon_copy[16];
	uint8_t colors_before[6]; // FG R, G, B, BG R, G, B
};

// Bitmap geometry for an editor of xsize x ysize: A = 60 % of the width,
// c = min(A - gap, ysize) - 4, cell = c / 16, the bitmap centred in A x ysize.
void icon_editor_geometry(icon_editor_data* d, int xsize, int ysize, int gap);

// Handler of an "Icon" window (the pattern editor frame and the properties).
int icon_handler(wm_event* evt, window_manager* wm);
int icon_editor_handler2(wm_event* evt, window_manager* wm);
int icon_editor_handler(wm_event* evt, window_manager* wm);
// "[FG]" and "BG" in FG mode, else "FG" and "[BG]".
void icon_editor_set_color_buttons(window* editor);
// Sets FG mode (1 foreground) of the open editor and renames its buttons.
void icon_editor_set_color_button(int fg_mode, window* main_win);

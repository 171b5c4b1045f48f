// Row layout: windows placed row by row, each row's windows side by side
// across their parent's width by percentage programs, so the widths follow the
// parent at every recalculation. And the screen lock that brackets drawing.
#pragma once
#include <cstdint>

struct window;
struct window_manager;

// Owned by the caller, usually on its stack.
struct row_layout
{
	int32_t y;              // top of the next row, pixels
	int32_t count;          // windows in the current row
	window** windows;       // omem pointer array, kept between rows
	window_manager* wm;
};

#define ROW_LAYOUT_SPREAD 3 // windows share the width evenly

void row_layout_init(row_layout* layout, window_manager* wm, int32_t y);
void row_layout_add(row_layout* layout, window* win);
// Places the current row and starts the next one.
void row_layout_place_row(row_layout* layout, int mode);
void row_layout_deinit(row_layout* layout);

// Nested: the device mutex is taken by the first lock and released by the
// last unlock. screen_lock also makes drawing opaque.
void screen_lock(window* win, window_manager* wm);
void screen_unlock(window* win, window_manager* wm);
// Device operations 7 and 8 of the X11/EGL device.
void device_screen_lock(window* win, window_manager* wm);
void device_screen_unlock(window* win, window_manager* wm);

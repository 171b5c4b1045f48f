// The colour set and font zoom of the window manager, the built-in themes and
// the framework's own user-interface texts.
// Colours are 0x00BBGGRR throughout; font zoom is fixed point, 256 = 1.0.
#pragma once
#include <cstddef>
#include <cstdint>

struct window_manager;

#define WM_BUILTIN_THEMES 25   // theme numbers 0..24

// Builds the colour set from the built-in theme and, when the profile has
// "theme", the user's colour keys.
void set_theme_colors(window_manager* wm);
// "#rrggbb" -> colour; a text shorter than 7 characters gives white.
uint32_t get_color_from_string(const char* text);
// Writes "#rrggbb" (lower case).
void get_string_from_color(char* buf, size_t buf_size, uint32_t color);
// Font zoom (256 = 1.0, at least 256) for the pixel density, integer screen zoom,
// user-interface scale and font scale (scales <= 0 mean none).
int get_font_zoom(int ppi, int zoom, float scale, float font_scale);
// Colour index 0..3 of built-in theme 0..24; 0 outside the ranges.
uint32_t builtin_theme_color(int theme, int index, window_manager* wm);
// The colour of what is on or picked (a toggle, a captured slot, a chosen
// item): 90/256 of the selection colour over the button colour.
uint32_t highlight_color(window_manager* wm);

// Framework text of an id 0..143 (Russian when the language code contains
// "ru_"), null for other ids. Texts live for the whole run.
const char* wm_get_string(int id);

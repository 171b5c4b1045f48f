// The controller properties window: one controller's value, buttons to write it
// into the pattern, reset and randomize it (or all of the module's), and its MIDI
// input mapping (message, channel, mode, Min and Max percent of the range).
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;

// refresh_only: update the window when it exists, never create it.
void show_ctl_props(int mod_num, int ctl_num, window* main_win, int refresh_only);
void remove_ctl_props(window* main_win);
int is_ctl_props_visible(window* main_win);
int get_ctl_props_ctl(window* main_win);   // -1 when not visible
int get_ctl_props_mod(window* main_win);
int ctl_props_win_handler(wm_event* evt, window_manager* wm);
// Parameter 4 of the mapping action: number | Min << 17 | Max << 25.
uint32_t ctl_props_midi_word2(int number, int min_percent, int max_percent);

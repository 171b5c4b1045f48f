// "Project properties": the song-wide values of the current project (name,
// tempo, speed, the two time grids, base version, sync flags). Tempo, speed and
// grids go to the engine as time-stamped commands through its command ring, so
// a drag reaches the audio thread in order with notes and is not undoable; the
// sync flags change through one undo action. The window exists once and is only
// hidden when closed.
#pragma once
#include <cstdint>

#include "app/network/find_module.h"
#include "app/shell/theremin.h"

struct window;
struct window_manager;
struct wm_event;

void show_proj_props(window* main_win);
int proj_props_handler(wm_event* evt, window_manager* wm);

// "1.7.0.2" -> 0x01070002: byte x 10 + digit (mod 256) per part, '.' moves to
// the next byte, the fourth '.' ends, other characters are skipped. Results
// below 1.7.0.0 become 2.1.0.2.
uint32_t proj_props_parse_version(const char* text);

// Entries into parts of the application that are not written yet. Each entry
// names its owner; the owner replaces its entries with the real functions.
// Until then they do nothing and report "nothing done" where a result is asked.
#pragma once
#include "app/piano.h"   // built: callers of the former piano and brush entries
#include "app/draw_tbar.h"   // built: callers of the former draw toolbar entries
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

// Test seam: sees every stub call (its name and the text argument, or null).
extern void (*app_stub_hook)(const char* name, const char* text);

// views: plain windows until the editors exist
// pattern menu: frame data, grid data
struct pat_editor_data;
struct pat_grid_data;
// network view
struct sound_net_data;

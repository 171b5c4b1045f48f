// The application's hooks that the framework calls.
#pragma once
#include <cstdint>

struct window_manager;

int app_global_init();
int app_global_deinit();
int app_init(window_manager* wm);
// Window-manager flags the application adds to the framework's before wm_init:
// NOWINDOW for a command-line render, which shows nothing.
uint32_t app_wm_flags(window_manager* wm);
int app_deinit(window_manager* wm);

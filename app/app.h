// The application's hooks that the framework calls.
#pragma once
#include <cstdint>

struct window_manager;

// Set with a restart request by the preferences' "clear all settings"; the next
// pass removes the settings and support files and clears it.
extern uint8_t g_app_clear_all_settings;

int app_global_init();
int app_global_deinit();
int app_init(window_manager* wm);
// Window-manager flags the application adds to the framework's before wm_init:
// NOWINDOW for a command-line render, which shows nothing.
uint32_t app_wm_flags(window_manager* wm);
int app_deinit(window_manager* wm);

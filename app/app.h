// The application's hooks that the framework calls.
#pragma once
#include <cstdint>

struct window_manager;

// Set with a restart request by the preferences' "clear all settings"; the next
// pass removes the settings and support files and clears it.
extern uint8_t g_app_clear_all_settings;

int app_global_init();
int app_global_deinit();
// Starts opening the sound device of an interactive pass on a thread of its own,
// before the window device starts; app_init takes the stream over.
void app_open_sound_early(window_manager* wm);
// Closes a stream opened early that no app_init took (the window device failed).
void app_close_early_sound();
int app_init(window_manager* wm);
// Window-manager flags the application adds to the framework's before wm_init:
// NOWINDOW for a command-line render, which shows nothing.
uint32_t app_wm_flags(window_manager* wm);
int app_deinit(window_manager* wm);

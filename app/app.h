// The application's hooks that the framework calls.
#pragma once

struct window_manager;

int app_global_init();
int app_global_deinit();
int app_init(window_manager* wm);
int app_deinit(window_manager* wm);

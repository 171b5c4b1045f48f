// Session files: the project is saved to the stack file of the current level
// when the main window closes and by the autosave timer, so that the next start
// can offer it back.
#pragma once

struct window;
struct window_manager;
struct wm_timer;
struct kalder_engine;
struct kalder_window_data;

// The project changed since the last session save.
bool session_proj_changed(const kalder_engine* engine);
// Marks the current state as saved.
void session_mark_saved(kalder_engine* engine);
// The session save at removal and on request: nothing when the window
// manager's exit request is 2 or nothing changed. 0 saved or nothing to do.
int session_save(kalder_window_data* d);
// Installs the autosave timer when the period is not 0.
void session_autosave_start(kalder_window_data* d);
// The timer handler (user data: the main data).
void session_autosave_timer(void* user_data, wm_timer* timer, window_manager* wm);

// The autosave delays (ms): the retry while recording or a pointer is down.
#define SESSION_AUTOSAVE_RETRY_MS 10000

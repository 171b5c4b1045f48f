// The CPU usage window: every module's share of render time since the last
// refresh, and the network's total. It covers the network view and doubles
// as a module list: choosing a line makes that module current, a double click
// opens its properties, another button opens the module menu.
//
// The render accumulates the loads on the audio thread; this window reads and
// resets them on the main thread with relaxed atomic loads and stores, so a
// little time added between the read and the reset is lost from the figure.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct wm_timer;
struct kalder_window_data;

#define CPU_USAGE_PERIOD_MS 500

struct cpu_usage_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	int32_t timer;           // -1 none
	float total;             // percent
	window* list;
	window* close;
	uint8_t first;           // the next refresh selects and scrolls
};

// Opens the window over the network view unless it is open already.
void show_cpu_usage(window* main_win);
int cpu_usage_win_handler(wm_event* evt, window_manager* wm);
// Rebuilds the list and resets every module's load; works without windows.
void cpu_usage_refresh(cpu_usage_data* d);
void cpu_usage_timer(void* user_data, wm_timer* timer, window_manager* wm);
int cpu_usage_list_handler(void* user_data, window* win, window_manager* wm);
int cpu_usage_close_handler(void* user_data, window* win, window_manager* wm);
// The total line the window draws: "All: 0.0%".
void cpu_usage_total_text(const cpu_usage_data* d, char* buf, int size);

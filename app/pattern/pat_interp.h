// "Interpolator (smooth transition)": the settings of the block interpolation
// (curve, ping-pong, step, columns, noise, repeat, envelope) and the buttons that
// apply it to the selected block of the current pattern as one undo action.
// The settings persist in "2:/.kalder_pateditor_interp".
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;

#define PAT_INTERP_SETTINGS_FILE "2:/.kalder_pateditor_interp"

struct pat_interp_settings
{
	int32_t curve;      // 0..4
	int32_t ping_pong;  // 0/1
	uint32_t mask;      // column mask
	int32_t noise;      // 0..32768
	int32_t repeat;     // scroll value 0..31: repeat - 1
	int32_t env1;       // 0..32768
	int32_t env2;
	int32_t step;       // 1..8 (a damaged file may give 0..255)
};

void pat_interp_default_settings(pat_interp_settings* s);
// Reads the file over the defaults; stops at the first missing or bad field.
void pat_interp_load_settings(pat_interp_settings* s, const char* path);
// 0, or -1 when the file could not be written.
int pat_interp_save_settings(const pat_interp_settings* s, const char* path);

struct pat_interp_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* curves[5];
	window* ping_pong;
	window* step;
	window* csel;
	window* noise;
	window* repeat;
	window* env1;
	window* env2;
	window* close;
	window* interpolate;
	window* envelope;
	int32_t ysize;
	int32_t xsize;           // wide enough for the column selector and the buttons
	int32_t curve;
	int32_t ping_pong_on;
	int32_t step_value;
	char step_text[8];
};

void show_pat_interpolator(window* main_win);
int pat_interpolator_win_handler(wm_event* evt, window_manager* wm);

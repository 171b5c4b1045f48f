// The network view "sound net (int)": module boxes on the net square 0..1024
// (centre 512) seen through the engine's zoom and offsets. It selects, moves,
// links and scales modules; moves, links and per-module scales are recorded in
// the engine's undo journal, the view state (zoom, offsets, module scale,
// layers, current module) lives in the engine and is saved with the project.
//
// Every function runs on the main thread. The selection bit shares the module's
// flag word with bits the audio thread changes (mute, solo, bypass): it is only
// ever set or cleared with an atomic read-modify-write (tsynth_flags_set/clear).
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct image;
struct kalder_window_data;
struct kalder_engine;
struct tsynth_net;

// Drag states.
#define SOUND_NET_IDLE 0
#define SOUND_NET_SCROLL 1
#define SOUND_NET_MODULE_DRAG 2
#define SOUND_NET_BAND 3
#define SOUND_NET_HANDLE 4
#define SOUND_NET_LAYER 5
#define SOUND_NET_LAYER_MASK 6
#define SOUND_NET_MUTE 7
#define SOUND_NET_SOLO 8
#define SOUND_NET_BYPASS 9

// Hit results of the layout pass (the button results equal their drag states).
#define SOUND_NET_HIT_NONE 0
#define SOUND_NET_HIT_MODULE 2
#define SOUND_NET_HIT_HANDLE 4
#define SOUND_NET_HIT_LAYERS 5
#define SOUND_NET_HIT_MUTE 7
#define SOUND_NET_HIT_SOLO 8
#define SOUND_NET_HIT_BYPASS 9

#define SOUND_NET_NO_BOUNDS 999999999
#define SOUND_NET_LAYERS 8
#define SOUND_NET_MIN_ZOOM 32

// One shown module, rebuilt by every layout pass.
struct region;

struct sound_net_mod_rec
{
	uint32_t mod_num;
	int32_t x, y;            // box centre, window pixels
	int32_t start_x, start_y;   // position at the last press, net units
	uint8_t z;               // layer
	uint16_t xsize, ysize;   // box size, pixels
	uint8_t hidden;          // not on a shown layer: no hits, no box
	uint8_t in_band;         // inside the selection band
	uint8_t off_screen;
	int8_t msb_count;        // mute/solo/bypass buttons, 0..3
	uint32_t color;          // 0x00BBGGRR
	uint32_t flags;          // copy of the module flags
	uint8_t activity;        // copy of the network's activity byte
	// Level meter state: 0..0x8000 levels, ticks for the stamps.
	int32_t held_level[2];
	int32_t shown_level[2];
	float peak[2];
	uint32_t level_time[2];
	uint32_t peak_time[2];
	// What the box showed when it was last drawn: the meter state above moves
	// on only then, so the view can tell when what a box would show now
	// differs from what the screen holds.
	uint8_t drawn_activity;
	uint8_t meters_drawn;    // its level meter was drawn
	uint8_t scope_drawn;     // its oscilloscope drew something
	const char* drawn_status;   // the status text then (the module's pointer)
	uint8_t in_clip;         // drawn by the next drawing of the view alone
};

struct sound_net_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;

	int32_t screen_xsize;    // at the last size computation

	int32_t press_x, press_y;   // window pixels
	int32_t prev_x, prev_y;
	int32_t travel_x, travel_y; // sums of |dx|, |dy| while the left button is held

	int32_t start_a, start_b;   // offsets, handle position or module position at the press

	uint8_t link_drag;
	uint8_t link_mode;
	uint8_t moved;
	uint8_t scroll_mode;

	int32_t min_x, min_y, max_x, max_y;   // module cloud at the press, net units

	int8_t prev_state;
	int8_t state;            // SOUND_NET_ drag state
	int8_t dclick_action;    // 0 none, 1 module properties, 2 module selector

	int32_t pressed_module;  // of a mute/solo/bypass button

	int32_t grid_x, grid_y;  // net units; 0: no snapping on that axis
	uint8_t snap;

	uint8_t show_layers;
	int8_t layer_under_pointer;
	uint8_t show_scopes;
	uint8_t show_levels;
	uint8_t show_msb;
	int16_t msb_size;        // pixels
	int32_t msb_scale;       // "msb_scale", 256 = 100 %

	int32_t max_xsize;       // module box sizes, pixels
	int32_t min_xsize;
	int32_t xsize_divider;   // >= 1
	int32_t ysize_mul;       // height = width x value / 128

	window* selector;        // module selector, null until first opened
	uint8_t selector_replace;

	window* sel_button;
	window* menu_button;
	window* patterns_button;
	window* link_button;
	window* zoom_in_button;
	window* zoom_out_button;
	window* scale_panel[2];

	window* cpu_win;

	uint8_t link_line;
	int32_t link_src;
	int32_t link_x, link_y;  // window pixels

	uint32_t highlight_time; // ms
	uint32_t pulse_ticks;    // the clock of what runs while anything moves (the current box's corners, its links' dots)
	int32_t highlight_module;
	int32_t highlight_value; // bit 0: scroll the module into view

	sound_net_mod_rec* recs; // omem, grown 16 records at a time
	int32_t recs_num;

	// Spectrum (drawn by the drawing half).
	float* fft_re;
	float* fft_im;
	uint16_t* peaks;
	int32_t* peak_times;
	float* fft_win;
	float fft_win_gain;
	image* spectrogram;
	int32_t spectrogram_row;
	int32_t spectrogram_quiet;    // rows written since the last one with anything in it
	int32_t handle_x, handle_y;   // 0..4096

	int32_t preview_module;
	int32_t saved_sel_module;
	int32_t saved_selected_module;

	// The window size the net is mapped with (0 until the view first has a
	// real size). It stays when the pane is resized, so module spacing keeps
	// its scale beside the boxes, whose size does not follow the pane; the
	// view's centre stays in the middle of the window.
	int32_t map_xsize, map_ysize;

	void* scope_points;      // omem; grows only
	region* live_clip;       // the moving parts, for a draw of the view alone; null: all
	// The records' places, sizes or looks changed since the view was last
	// drawn whole: a drawing of the view alone draws all of it.
	uint8_t layout_changed;
	void* clip_rects;        // omem scratch of the moving parts' rectangles; grows only

	uint8_t pointer1_down;
	uint8_t pointer2_down;
	uint8_t pinch;
	int32_t pinch_zoom, pinch_dist, pinch_xoff, pinch_yoff;
	int32_t pinch_cx, pinch_cy;
	int32_t pointer1_x, pointer1_y;
	int32_t pointer2_x, pointer2_y;

	char* menu_text;         // omem, 256 bytes

	uint32_t layer_colors[SOUND_NET_LAYERS];   // 0x00BBGGRR
};

// The probe of a layout pass: a window point in, the hit module out (-1 none).
struct sound_net_probe
{
	int32_t x, y;
	int32_t mod_num;
};

int sound_net_win_handler(wm_event* evt, window_manager* wm);
// Frees what the view allocates while it lives (its close does this; a view
// made without a window, in a test or benchmark, calls it itself).
void sound_net_free_buffers(sound_net_data* d);

// The view's data, or null when the main window has no network view.
sound_net_data* sound_net_get_data(window* main_win);

// Net <-> window mapping: 64-bit, saturated to int32. W, H below 1 count as 1.
void sound_net_to_window(int x, int y, int* wx, int* wy, const kalder_engine* e, int xsize, int ysize);
void sound_net_from_window(int wx, int wy, int* x, int* y, const kalder_engine* e, int xsize, int ysize);
// The same for the view: with its mapping sizes, centred in its window.
void sound_net_map_sizes(sound_net_data* d, int* xsize, int* ysize);
void sound_net_view_to_window(sound_net_data* d, int x, int y, int* wx, int* wy);
void sound_net_view_from_window(sound_net_data* d, int wx, int wy, int* x, int* y);
// Moves the net position (x, y) the least so that a new module's box around
// it lies wholly inside the visible pane.
void sound_net_keep_box_inside(sound_net_data* d, int* x, int* y);

// Layout pass; draw non-zero also draws. Returns the hit result for the probe
// (null probe: 0), -1 when the engine has no network.
int sound_net_redraw(sound_net_data* d, int draw, sound_net_probe* probe);
// Box sizes from the profile, the font and the screen.
void sound_net_calc_module_size(sound_net_data* d, window_manager* wm);
// S x (msb_scale x 204 / 256) / 256, at least the font height + 2 gaps.
int sound_net_msb_size(int scrollbar_size, int msb_scale, int font_ysize, int gap);
// The nearest multiple of step, halves up (also below 0); step 0 keeps v.
int sound_net_snap(int v, int step);
// 1 when a record lies inside the band (right and bottom exclusive).
int sound_net_rec_in_band(const sound_net_mod_rec* r, int left, int top, int right, int bottom);

void sound_net_select_module(window* main_win, int mod_num, int add, int update);
void sound_net_highlight_module(int mod_num, int value, window* main_win);
int sound_net_autoselect(window* main_win, int not_output);
// A new omem block of int32 module numbers (size / 4 = count), or null when none.
int32_t* sound_net_get_selected_modules(kalder_window_data* main);
void sound_net_convert_selected_to_selected2(window* main_win, int first);
void sound_net_get_selection_bounds(tsynth_net* net, int* min_x, int* min_y, int* max_x, int* max_y);
void sound_net_snap_to_grid(int* x, int* y, const sound_net_data* d);
// Brings every shown module box into the view when one lies outside it: the
// view centres on the modules and zooms out (never in) until all boxes fit.
void sound_net_show_all(window* main_win);
void sound_net_finish_moving_modules(sound_net_data* d);
void sound_net_link_at(int x, int y, sound_net_data* d);

void sound_net_pinch_begin(wm_event* evt, sound_net_data* d);
void sound_net_pinch_move(wm_event* evt, sound_net_data* d);

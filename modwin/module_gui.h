// Helpers shared by the modules' own visual windows: creating and removing the
// window a module shows in its properties, the height a drawing area may take,
// the grids of waveform and curve areas, drawn-waveform bars and waveform
// previews, the label that tells where a controller mapper sends its value,
// and showing an option popup.
//
// Every module window is created without a parent and with the network as its
// host, only when the network's engine has a host window; the network editor
// places it. Module windows keep a module_gui_ref at the start of their data.
//
// Nested loops: a popup, dialog or file dialog runs the event loop, in which a
// timer or MIDI may remove the module and with it its window and data. After
// any of them a window handler checks module_gui_alive() on a copy of its
// reference taken before, and touches nothing when it fails.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct tsynth_net;
struct opt_menu;
struct wm_event;
typedef int (*window_handler)(wm_event* evt, window_manager* wm);

// What every module window knows of its module; the first member of the data
// of each module window handler.
struct module_gui_ref
{
	window* win;
	void* mod_data;      // the module's data block when the window was made
	tsynth_net* net;
	int32_t mod_num;     // filled in by module_gui_open after the creation events
	uint16_t win_id;     // the window's id: a pooled record reused later has another
};
static_assert(sizeof(void*) != 8 || sizeof(module_gui_ref) == 32, "fits the 32-byte window data of small module windows");

// The window manager of the network's host window; null when the network has
// no engine or the engine no host window (modules then run without windows).
window_manager* module_gui_wm(tsynth_net* net);
// The engine's host window itself (the main window in the application), or null.
window* module_gui_host_window(tsynth_net* net);

// The window contract at TSYNTH_CMD_INIT: creates the module's visual window
// "name" (no parent, host = the network, the window colour) when there is a
// host window, fills the module_gui_ref at the start of its data, and sets the
// slot's `visual` and `visual_height` (wanted, pixels; 0 = the panel's
// default). Returns the window or null.
window* module_gui_open(int mod_num, const char* name, window_handler handler, int wanted_height, tsynth_net* net);
// At TSYNTH_CMD_CLOSE: removes the window and clears `visual` and `visual_height`.
void module_gui_close(int mod_num, tsynth_net* net);
// The module window's reference (its data), or null for a null window.
module_gui_ref* module_gui_get_ref(window* win);
// After a nested loop: the window still has the id of `saved` and the module
// slot is in use with the same data block.
bool module_gui_alive(const module_gui_ref& saved);

// Height of a drawing area starting at `y` of `win` that would like `wanted`
// pixels: what fits in the window less one spacing, shrunk so that half a
// scroll-bar size of the screen stays free below it, but not below 3 scroll
// bars (or the area itself when smaller).
int module_gui_fit_height(int y, int wanted, window* win);
// Quarter and half grid lines of an area, current colour at opacity 64;
// nothing for an area smaller than a scroll bar. Inside a drawing context.
void module_gui_draw_grid(int x, int y, int w, int h, window* win);
// Middle lines (opacity 130), both diagonals (128) and the quarter grid (64)
// of a curve editor; nothing for an area smaller than a scroll bar.
void module_gui_draw_curve_grid(int x, int y, int w, int h, window* win);

// Drawn waveforms (the generators' windows): n signed bytes as bars standing
// on or hanging from the middle line of the area 0..win width x 0..h, in the
// blend of 150/256 window colour and 106/256 `color2`; a zero bar is one pixel
// high, with `dim_zero` in a 200/56 blend. `numbered` (harmonics) writes each
// bar's number 1..n on the middle line when "00" fits into a bar. Inside a
// drawing context.
void module_gui_draw_wave_bars(const int8_t* wave, int n, int h, bool dim_zero, bool numbered, window* win);
// The pointer at window x, y over such an area: the byte under it becomes its
// height above the middle line (-127..127); with `snap_zero`, heights within
// one eighth of a scroll bar of the line give 0. 1 when a byte was written, 0
// for x outside the bars or h <= 0.
int module_gui_wave_pointer(int8_t* wave, int n, int x, int y, int h, bool snap_zero, window* win);
// A line through n values (-1..1, +1 at the top) spread over the box.
void module_gui_draw_shape(const float* values, int n, int x, int y, int w, int h, uint32_t color, window* win);

// Shapes of the generators' small waveform previews.
enum
{
	MODULE_GUI_SHAPE_TRIANGLE,
	MODULE_GUI_SHAPE_SAW,
	MODULE_GUI_SHAPE_SQUARE,     // duty: the low part's share of the period
	MODULE_GUI_SHAPE_NOISE,      // random values, the same at every draw
	MODULE_GUI_SHAPE_DRAWN,      // the 32 drawn bytes
	MODULE_GUI_SHAPE_SIN,
	MODULE_GUI_SHAPE_HSIN,       // the positive half, then silence
	MODULE_GUI_SHAPE_ASIN,       // positive halves only
	MODULE_GUI_SHAPE_PSIN,       // positive halves cut after the duty share
	MODULE_GUI_SHAPE_HARMONICS,  // the 32 bytes as amplitudes of harmonics 1..32
};
// One period of a shape as n values -1..1 (wave: the 32 drawn bytes).
void module_gui_shape_values(int shape, float duty, const int8_t* wave, float* out, int n);

// The texts of the controller range label, before drawing. Numbers are shown
// values (offset and the controller's show offset added).
struct ctl_range_label
{
	int lines;                 // 0 nothing (bad module), 2 without controller, 4 with one
	char module_name[40];
	char ctl_name[64];
	char range[48];            // "%d", "%d...%d" or empty
	char first_note[24];       // "%d..." or "%d" or empty: the first end was out of range
	char second_note[24];      // "...%d" or empty
	char unit[32];             // may be empty
};
// ctl: controller number + 1 of module mod_num (0 = none), 128..255 for the
// MIDI-out controllers 0..127; from, to: the mapped range in 0..32768.
void ctl_range_label_texts(int mod_num, tsynth_net* net, int ctl, int from, int to, int offset, ctl_range_label* out);
// Draws the label at x, y of `win` (inside a drawing context) in the current
// text colour, out-of-range notes highlighted; returns the height used: four
// line heights, two without a controller, one when compact, 0 for a module not
// in the network.
int draw_ctl_range_label(int mod_num, tsynth_net* net, int ctl, int from, int to, int offset, int x, int y,
	int compact, window* win);

// Shows the menu's lines as a popup titled "Options" at its owner window's
// screen position and waits; the chosen line (0 = first) or -1.
int opt_menu_show(opt_menu* menu);

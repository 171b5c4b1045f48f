// The Sampler's sample editor windows: the sample panel "Sample editor L"
// (slot grid and note map) and the waveform view "Sample editor R". Both work
// on one sample_edit_view kept in the panel; the view reads it through its
// pointer to the panel.
#pragma once
#include "synth/sample_edit.h"
#include "wm/wm.h"

struct omutex;
struct fdialog_preview;

struct sample_editor_left_data
{
	window* win;
	sampler_data* data;
	int32_t mod_num;
	tsynth_net* net;
	sample_edit_view view;     // current slot, first shown slot, key width, zoom, selection
	uint8_t refit;             // 2 at creation and after New/Load, 1 after a grid click
	int32_t notes_scroll;      // key at the note map's middle
	window* bars[5];           // Volume, Panning, Finetune, Relative note, Loop
	window* sustain;
	char menu[128];            // the "Selected sample" menu: Delete, New, Load, Save
	window* selected;          // "Selected sample"
	window* show;              // "Show samples": pages of 16 slots
	window* zoom_out;
	window* zoom_in;
	window* notes;             // "notes scroll"
	uint8_t map_drag;          // the left button went down in the note map row
	int32_t content_height;    // y below the last row
};

#define SAMPLE_DRAG_NONE -1
#define SAMPLE_DRAG_SELECT 0
#define SAMPLE_DRAG_SCROLL 1
#define SAMPLE_DRAG_LOOP_START 2
#define SAMPLE_DRAG_LOOP_END 3
struct sample_editor_right_data
{
	window* win;
	sample_editor_left_data* panel;
	int32_t drag;              // SAMPLE_DRAG_
	int32_t press_x;
	int32_t drag1, drag2;      // values the drag starts from
	int32_t handle;            // loop handle size, pixels
	uint8_t scroll_mode;
	window* scroll;            // "sample scroll"
	window* menu_button;       // "Sample"
	window* minus;
	window* plus;
	window* select;            // touch screens only
	char menu[1024];           // the "Sample" menu text
};

int sample_editor_handler_left(wm_event* evt, window_manager* wm);
int sample_editor_handler_right(wm_event* evt, window_manager* wm);
// The Sampler's INIT fills both windows' module fields.
void sample_editor_attach(window* left, window* right, sampler_data* d, int mod_num, tsynth_net* net);
// The Sampler panel's load button; user data: the panel window.
int sampler_load_handler(void* user_data, window* win, window_manager* wm);
// The sample file dialogs' preview, installed by the application (synth/
// cannot reach the engine): hook and its button title; the user data is the
// network's host window. Null hook: the dialogs open without a preview.
extern void (*sample_editor_preview_hook)(fdialog_preview* p, window_manager* wm);
extern const char* sample_editor_preview_title;
// -1 when `left` is no sample panel.
int sample_editor_current_slot(window* left);
int sample_editor_content_height(window* left);

// Slot under (x, y) of the grid (y from the grid's top, cells s x s, 8 per
// row, 2 rows), -1 outside.
int sample_panel_grid_slot(int x, int y, int s, int first);
// Note shown for key `key` of the map; projects of version 0x01070000 show the key.
int sample_panel_shown_note(int key, int rel_note, int finetune, uint32_t version);
// Key of the note map under x (keys `k` wide, `scroll` at the middle of a
// panel `w` wide), -1 for none.
int sample_panel_map_key(int x, int k, int scroll, int w);

// View coordinates, 64-bit; x is clamped to +-2147000000.
int64_t sample_view_x(int64_t frame, const sample_edit_view* v, int w);
int64_t sample_view_frame(int64_t x, const sample_edit_view* v, int w);
// Fits a sample of `frames` frames into max(s, w) pixels and centres it.
void sample_view_refit(sample_edit_view* v, int64_t frames, int s, int w);
// "Base C5; 16bit; 44100 Hz; 86 kb; 01.00s".
void sample_view_status(char* out, size_t size, const char* base, int base_note, int bits, int channels,
	int rate, uint64_t bytes, int64_t frames);
// The sample-offset text at selection edge `edge` of `frames`; returns the box's
// x for a text `text_w` wide at edge x `edge_x` in a view `w` wide.
int64_t sample_view_offset_box(char* out, size_t size, int64_t edge, int64_t frames, int64_t edge_x, int text_w,
	int w, int space);
// A loop handle drag step to pointer x: updates state, press x and the drag
// values when the handles pass each other and writes the loop under the
// module mutex. 0 moved, -1 no sample or the lock failed (loop unchanged).
int sample_view_loop_drag(sample_editor_right_data* r, int x);
// Seam for tests: how the loop drag locks the module mutex.
extern int (*sample_view_lock)(omutex* m);
// What a nested loop (a dialog or popup) may remove: an editor window and its
// Sampler. Alive while the window keeps its id and the module its data block.
struct sample_editor_seen
{
	window* win;
	uint16_t id;
	int mod_num;
	tsynth_net* net;
	const void* data;
};
sample_editor_seen sample_editor_remember(window* win, int mod_num, tsynth_net* net);
bool sample_editor_alive(const sample_editor_seen& s);
// A "main" keymap action on the view: 1 handled. Rebuild the menu after it.
int sample_view_key(sample_edit_view* v, int action, bool shift);
// Rebuilds the view's "Sample" menu text (its line 5 follows the selection-begin mode).
void sample_editor_make_menu(sample_editor_right_data* r);

// What the Sampler's envelope editor does to the seven envelope chunks, apart
// from drawing: adding, removing and stepping points, the envelope switch, the
// sustain and loop menu, the view's zoom and pinch, the point under a pointer,
// and the controls panel's bytes. The window, its buttons and its menu call
// these with what the user chose.
//
// Every write to an envelope's points, indices or flags holds the module mutex
// and rebuilds that envelope's per-tick table before releasing it; the panel
// bytes are single bytes that the render reads without the mutex. Points keep
// strictly rising ticks (0..65535); the first point's tick is never moved.
// Nothing changes while the Sampler has no instrument header.
#pragma once
#include "synth/sampler.h"

#define ENVELOPE_ZOOM_MAX 30        // the view shows 512 / zoom ticks
#define ENVELOPE_SCROLL_HOME 256

struct envelope_edit_state
{
	int mod_num;
	tsynth_net* net;
	int current;                       // envelope 0..6
	int32_t selected[SAMPLER_ENVS];    // point index, -1 = none
	int32_t zoom;                      // 1..ENVELOPE_ZOOM_MAX
	int32_t scroll;                    // tick at the view's middle, >= 0
	// Pinch and drag of the view.
	int32_t start_zoom, start_scroll;
	int32_t start_x[2], start_y[2];    // pointers at the gesture's start
	int32_t cur_x[2], cur_y[2];        // and now
	uint8_t down[2];
};

// Current envelope 0, no point selected, zoom 1, scroll 256.
void envelope_edit_init(envelope_edit_state* st, int mod_num, tsynth_net* net);
// "Volume", "Panning", "Pitch", "Eff.ctl1" .. "Eff.ctl4"; null for other indices.
const char* envelope_name(int index);

// The point operations return 0 when the envelope changed, -1 otherwise.
// Called with the module mutex held; releases it (also when nothing changed).
int envelope_add_point(envelope_edit_state* st);
int envelope_remove_point(envelope_edit_state* st);
// Take the mutex (failures logged with the handler's name), then add, remove,
// or toggle the current envelope's on bit with the summary flags refreshed.
int sample_editor_new_point_handler(envelope_edit_state* st);
int sample_editor_remove_point_handler(envelope_edit_state* st);
int sample_editor_enable_handler(envelope_edit_state* st);

// Selection of the next or previous point of the current envelope.
void envelope_select_next_point(envelope_edit_state* st);
void envelope_select_prev_point(envelope_edit_state* st);

// Moves the selected point by `ticks` (never for point 0; kept strictly
// between its neighbours) and `value` (the result within 0..32768).
int envelope_point_step(envelope_edit_state* st, int ticks, int value);

// The envelope menu: items with a valid selected point are "Set sustain
// point", "Set loop start point", "Set loop end point", "Loop", "Sustain";
// without one only "Loop" and "Sustain". -1 = cancelled. A loop end below the
// loop start is exchanged with it. Counts a change in every case.
#define ENVELOPE_MENU_SUSTAIN_POINT 0
#define ENVELOPE_MENU_LOOP_START 1
#define ENVELOPE_MENU_LOOP_END 2
#define ENVELOPE_MENU_LOOP 3
#define ENVELOPE_MENU_SUSTAIN 4
// 1 when the menu holds the three point items (a valid point is selected).
int envelope_menu_has_point_items(const envelope_edit_state* st);
int envelope_editor_menu(envelope_edit_state* st, int item);

// View: the zoom buttons (x 2 up to 30; / 2, at 1 the view goes home), the
// wheel keeping the tick under pointer offset `dx` (pixels from the middle of
// a view `width` wide), and the fit of the first drawing.
void envelope_zoom_in(envelope_edit_state* st);
void envelope_zoom_out(envelope_edit_state* st);
void envelope_wheel_zoom(envelope_edit_state* st, int direction, int dx, int width);
void envelope_view_fit(envelope_edit_state* st);
// Pointer `p` (0 or 1) pressed, moved or released at (x, y) in a view `width`
// wide: one pointer scrolls, two pinch the zoom (within 1..30) keeping the
// tick under their start midpoint under the current one.
#define ENVELOPE_PTR_DOWN 0
#define ENVELOPE_PTR_MOVE 1
#define ENVELOPE_PTR_UP 2
void envelope_view_drag(envelope_edit_state* st, int p, int what, int x, int y, int width);

// The index of the current envelope's point whose square of half side `half`
// (pixels) holds (x, y) and lies nearest it; -1 for none. The graph spans
// `top` .. `top` + `height` of a view `width` wide.
int envelope_point_at(const envelope_edit_state* st, int x, int y, int top, int height, int width, int half);

// Controls panel. Instrument bars 0..4: vibrato type (0..2), attack (0..255),
// depth (0..255), rate (0..63), volume fade-out (0..8192); envelope bytes of
// the current envelope: gain and velocity influence percent, the effect
// controller number. Values are clamped to the ranges; each counts a change.
#define ENVELOPE_PANEL_GAIN 5
#define ENVELOPE_PANEL_VELOCITY 6
#define ENVELOPE_PANEL_CTL 7
int envelope_panel_set(envelope_edit_state* st, int control, int value);
// The envelope list's choice becomes the current envelope.
void envelope_panel_select(envelope_edit_state* st, int envelope);

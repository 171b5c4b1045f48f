// The Sampler's windows: the panel "Sampler GUI" shown with its controllers
// (buttons Options, Load, Record, Edit and the summary of the sample memory),
// the editor window "Multisample instrument" whose frame holds the sample and
// envelope editors as two tabs beside a divider, the envelope editor and its
// controls panel, and the Record button's recording control.
//
// The panel exists only when the network's engine has a host window; it owns
// the editor window and the recording (a recording stops with the panel).
// Nested loops: after a dialog or popup a handler re-checks its module_gui_ref
// (window id and data block) before touching anything, and takes the module
// mutex only after the loop.
#pragma once
#include "synth/envelope_edit.h"
#include "modwin/module_gui.h"
#include "synth/sampler.h"
#include "synth/sampler_window_hooks.h"
#include <cstdint>

struct wm_event;

// The effect selector "Eff.module" (a button with the effect's name, the
// controller chooser "submod ctl", the value bar "submod ctl value") and its
// list window "List of submodules". Its own action handler hears -1 (effect
// changed), 4 (value sent) and 6 (controller chosen).
struct sampler_selector_data
{
	window* win;
	window_manager* wm;
	int32_t mod_num;          // -1 until set
	tsynth_net* net;
	int32_t copies;
	uint32_t engine_flags;
	tsynth_kalder** wrapper;  // the Sampler's field; null = none
	window* button;
	window* list_win;         // decorator of the list window, null when closed
	uint16_t list_id;
	window* chooser;
	window* value;
};
int tsynth_submod_handler(wm_event* evt, window_manager* wm);
void tsynth_submod_set_host(window* sel, int mod_num, tsynth_net* net, int copies, uint32_t engine_flags,
	tsynth_kalder** wrapper);
// Brings the selector up to date: bit 0 the name, bit 1 the chooser, bit 2 the
// value bar. The number of children shown or hidden (the caller recomputes the
// regions then); 0 for a window that is not a selector.
int tsynth_submod_reinit(window* sel, uint32_t flags, int inner_module);
int tsynth_submod_update(window* sel, uint32_t flags, int inner_module);
int tsynth_submod_get_ctl(window* sel);
int tsynth_submod_set_ctl(window* sel, int ctl);
// The list's decisions: a type index k >= 0, -1 load, -2 save, -3 delete.
void tsynth_submod_decide(window* sel, int decision, window_manager* wm);
// Opens the list window (the button's action).
void tsynth_submod_open_list(window* sel, window_manager* wm);

// The panel's data; the module_gui_ref comes first (module window contract).
struct sampler_panel_data
{
	module_gui_ref ref;
	int32_t activity_timer;   // -1 none
	uint8_t activity_seen;    // voices played at the previous activity tick
	int32_t blink_timer;      // -1 none
	int32_t blink_counter;
	sampler_rec_state rec;    // file (0 none), writer thread, stop byte
	char elapsed[16];         // "%d:%d"
	window* options;
	window* load;
	window* record;
	window* edit;
	window* editor;           // content window of "Multisample instrument"
	uint16_t editor_id;       // its id: the record is pooled and may serve another window later
	int32_t wanted_height;
};

// The editor frame's data (content of "Multisample instrument").
#define SAMPLER_MODE_SAMPLES 0
#define SAMPLER_MODE_ENVELOPES 1
struct sampler_frame_data
{
	window* win;
	sampler_data* data;
	int32_t mod_num;
	tsynth_net* net;
	int32_t mode;
	window* close;
	window* divider;
	int32_t divider_value[2];
	window* sample_l;
	window* sample_r;
	window* env_l;
	window* env_r;
	// The scroll views the left panes lie in: a pane taller than the room
	// above the tab bar scrolls there.
	window* sample_view;
	window* env_view;
};

// The envelope editor "Envelopes editor R".
#define ENV_DRAG_NONE 0
#define ENV_DRAG_POINT 1
#define ENV_DRAG_SCROLL 2
#define ENV_DRAG_BELOW 3
struct sampler_env_window_data
{
	window* win;
	uint8_t first_drawing;
	sampler_data* data;
	envelope_edit_state st;   // module, net, current envelope, selections, zoom, scroll
	int32_t area_height;
	int32_t drag;             // ENV_DRAG_
	uint8_t remove;
	int32_t start_tick, start_value;
	int32_t press_x, press_y, start_scroll;
	int32_t pixel_scale, tick0_x;
	window* on_off;
	window* menu;
	window* add;
	window* del;
	window* next;
	window* prev;
	window* zoom_in;
	window* zoom_out;
	window* scroll;
	window* arrows[4];        // tick + 1, tick - 1, value + 128, value - 128
	uint8_t arrows_shown;
	uint8_t ptr_down[2];
	int32_t wanted_height;
};

// The controls panel "Envelopes editor L".
#define SAMPLER_ENV_BARS 5
struct sampler_env_panel_data
{
	window* win;
	sampler_data* data;
	int32_t mod_num;
	tsynth_net* net;
	window* editor;           // "Envelopes editor R"
	window* bars[SAMPLER_ENV_BARS];
	window* list;
	window* gain;
	window* velocity;
	window* selector;         // "Eff.module", shown for Eff.ctl1..4
	int32_t content_height;   // y below the last control
};

// Window handlers.
int sampler_gui_handler(wm_event* evt, window_manager* wm);
int sampler_editor_frame_handler(wm_event* evt, window_manager* wm);
int envelope_editor_handler(wm_event* evt, window_manager* wm);
int envelope_panel_handler(wm_event* evt, window_manager* wm);
// Action of the four "env point move" buttons; user data: the editor's data.
int sampler_env_point_button_handler(void* user_data, window* button, window_manager* wm);


// "Edit": shows the hidden editor window (and starts the 33 ms activity
// timer), or hides it.
void sampler_editors_toggle(sampler_panel_data* p, window_manager* wm);
// Starts recording when none runs, else stops it; flags bit 0 discards. 0.
#define SAMPLER_REC_DISCARD 1
int sampler_rec_startstop(sampler_panel_data* p, int flags, window_manager* wm);
// The divider's limits from the current tab's left pane and its content height.
void sampler_frame_fit_divider(window_manager* wm, sampler_frame_data* f);
// The frame of a left or right pane (the pane's parent, or the parent of the
// scroll view it lies in); null for a window outside an editor frame.
sampler_frame_data* sampler_frame_of_pane(window* pane);
// Switches the editor frame's tab (remembering the divider per tab).
void sampler_frame_set_mode(sampler_frame_data* f, int mode, window_manager* wm);
// The base note shown for slot k: n of the panel's summary, -1 none.
int sampler_panel_base_note(int slot, int mod_num, sampler_data* d, tsynth_net* net);
// The panel's summary texts ("%zu bytes", "Base note(s): ..."); false when the
// Sampler holds no sample data.
bool sampler_panel_texts(int mod_num, tsynth_net* net, char* bytes, size_t bytes_size, char* notes,
	size_t notes_size);

// The envelope editor's information text of the selected point; false when no
// valid point is selected. `two_lines` chooses the two-line form.
bool envelope_info_text(const sampler_env_window_data* e, bool two_lines, char* out, size_t size);
// Draws one envelope (x < 0), or finds the point at (x, y) (its index, -1).
int sampler_draw_envelope(const uint8_t* env, int selected, int top, int height, uint32_t color, int x, int y,
	int zoom, int scroll, window* win);

// Whether a key is the undo or redo shortcut, which the editor frame's panes
// keep for themselves: their edits are not in the project's journal.
bool sampler_editor_undo_key(const wm_event* evt, window_manager* wm);

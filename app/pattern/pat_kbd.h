// The pattern grid's keyboard side: shortcut keys, cursor and selection keys,
// typed values, and the note path shared by the grid, the editor's buttons, the
// piano and the theremin. Notes sound at once through the engine's live-event
// ring; in edit mode the engine echoes them back and handle_kbd_out_event writes
// them at the cursor as it stands then. Every edit is an undo action.
//
// Every function taking a main window returns without effect (or 0) when the
// window is not the main window.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;
struct kalder_live_event;

// send_kbd_event codes besides the digits '0'..'9', 'a'..'f', 'A'..'F'.
#define PAT_KBD_BACKSPACE 8
#define PAT_KBD_INSERT 144
#define PAT_KBD_DELETE 145
#define PAT_KBD_NOTE0 190         // note key i = code - 190, i = 0..47
#define PAT_KBD_NOTE_LAST 237
#define PAT_KBD_NOTE_OFF 257
#define PAT_KBD_SET_PITCH 258
#define PAT_KBD_PREV_TRACK 259
#define PAT_KBD_CLEAN_MOD 260

// Live-event flags of the senders: keyboard press, editor button press.
#define PAT_KBD_FLAGS_KEY 3
#define PAT_KBD_FLAGS_BUTTON 0x21

// Plays or writes. live_event is a kalder_live_event (the caller's; note is set
// to -1 for codes that are not notes). code 0 sends the event unchanged.
// no_write 1 only plays or releases. Returns 0.
int send_kbd_event(window* main_win, void* live_event, int code, int no_write);
// The first and last character of the typed field under `character`: a column,
// the value's two byte columns together, the note's octave digit alone.
struct pat_grid_data;
void pat_kbd_field_span(const pat_grid_data* g, int character, int* first, int* last);
// An echoed live event: writes a recorded note at the cursor. Non-zero when the
// piano needs a redraw.
int handle_kbd_out_event(window* main_win, const kalder_live_event* ev);
// A key no grid action took, as a note or edit key (release 1 for a key up).
// 0 when used, -1 when not.
int pat_handle_kbd_event(wm_event* evt, int release, window* main_win, kalder_window_data* main);
// EVT_KEY_DOWN and EVT_KEY_UP of the grid "Editor (internal window)"; 1 when used.
int pat_grid_key_event(wm_event* evt, window_manager* wm);

// Cursor movement: one line (wrapping), one page of time grid x second time grid
// lines (clamped), one character (wrapping across tracks).
void scroll_updown(window* main_win, int down);
void scroll_pageupdown(window* main_win, int down);
void scroll_lr(window* main_win, int right);

// Absolute octave 0..9 (others ignored), or a relative step clamped to 0..9.
// Writes the profile key "octave" (absent when 3) and redraws the pianos.
void piano_set_octave(window* main_win, int value, int relative);
// Highlights the module of the cell under the cursor in the network view.
void highlight_module_under_pattern_cursor(window* main_win);

// The MIDI event selector: one MIDI message (type, channel, number) shown on a
// button that, pressed, learns the next message arriving; beside it a mode
// button (0..5, meaning left to the user of the selector), a clear button and
// an edit button that opens a dialog. Changes are reported through the
// window's action handler.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct wm_timer;
struct kalder_window_data;

// MIDI message types.
#define MIDI_EVT_NONE 0
#define MIDI_EVT_NOTE 1
#define MIDI_EVT_KEY_PRESSURE 2
#define MIDI_EVT_CTL 3
#define MIDI_EVT_NRPN 4
#define MIDI_EVT_RPN 5
#define MIDI_EVT_PROGRAM 6
#define MIDI_EVT_CHANNEL_PRESSURE 7
#define MIDI_EVT_PITCH_BEND 8

#define MIDI_EVT_MODES 6
#define MIDI_EVT_LEARN_MS 20

// 12 bytes, as the controller properties store it.
struct midi_evt_msg
{
	int32_t type;       // MIDI_EVT_
	uint16_t number;    // 0..0x3FFF
	uint16_t zero;
	uint8_t channel;    // 0..15
	uint8_t zero2[3];
};
static_assert(sizeof(midi_evt_msg) == 12);

struct midi_evt_selector_data
{
	window* win;
	window* main_win;
	kalder_window_data* main_data;
	window* learn_button;   // "MIDI"
	window* mode_button;
	window* clear_button;   // "x"
	window* edit_button;
	int32_t learn_timer;    // -1 when not learning
	int32_t learn_ticks;
	midi_evt_msg msg;
	int32_t mode;           // 0..5
};

int midi_evt_selector_handler(wm_event* evt, window_manager* wm);
// Copies the message when given, sets the mode, refreshes.
void midi_evt_selector_set(window* win, const midi_evt_msg* msg, int mode);
// Copies the current message and mode to the outputs that are not null.
void midi_evt_selector_get(window* win, midi_evt_msg* msg, int* mode);
// Rebuilds the "MIDI" button's text and colour and the "Mode" icon.
void midi_evt_sel_refresh(midi_evt_selector_data* d, window_manager* wm);
// The learn timer (every MIDI_EVT_LEARN_MS).
void midi_evt_sel_learn_timer(void* user_data, wm_timer* timer, window_manager* wm);

// Seam of the edit dialog; default: dialog.
extern int (*midi_evt_selector_dialog)(const char* title, const char* text, const char* buttons, window_manager* wm);

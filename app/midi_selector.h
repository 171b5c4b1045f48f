// The MIDI selector: one bar that names a MIDI source in two parts. The left
// part is a MIDI device (a popup of the ports the system offers, or a fixed
// list of choices that a release cycles through); the right part is a MIDI
// channel (1 to 16, optionally "Any"). Changes are reported through the
// window's action handler.
#pragma once
#include <cstdint>

struct window;
struct window_manager;
struct wm_event;
struct kalder_window_data;
struct ombrel_midi_client;

#define MIDI_SELECTOR_FLAG_NO_ANY 1   // channels 1..16 only
#define MIDI_SELECTOR_FLAG_ITEMS 2    // the device part cycles through the added items

#define MIDI_SELECTOR_PART_NONE 0
#define MIDI_SELECTOR_PART_DEVICE 1
#define MIDI_SELECTOR_PART_CHANNEL 2

struct midi_selector_data
{
	window* win;
	window* main_win;
	kalder_window_data* main_data;
	char* device;             // omem; null = none
	char** items;             // omem array of omem texts (item mode)
	int32_t items_count;
	int32_t item;             // current choice in item mode
	int32_t channel;          // 0..15, -1 = any
	int32_t channel_x;        // left edge of the channel part, set at each draw
	int32_t channel_xsize;
	int32_t pressed;          // MIDI_SELECTOR_PART_
	int32_t port_flags;       // OMBREL_MIDI_DEVICES_ bits the device popup lists
	int32_t flags;            // MIDI_SELECTOR_FLAG_
};

int midi_selector_handler(wm_event* evt, window_manager* wm);

// All accept a null window or another kind of window: setters do nothing,
// getters give the default named.
void midi_selector_set_device(window* win, const char* name);   // copies; null = none
const char* midi_selector_get_device(window* win);             // null
void midi_selector_set_channel(window* win, int channel);
int midi_selector_get_channel(window* win);                    // 0
void midi_selector_add_item(window* win, const char* text);    // copies
void midi_selector_set_item(window* win, int index);
int midi_selector_get_item(window* win);                       // -1
void midi_selector_set_port_flags(window* win, int flags);
void midi_selector_set_flags(window* win, int flags);          // recomputes the channel part width
int midi_selector_get_flags(window* win);                      // 0

// Seams of the modal parts: the popup menus and the device names of a MIDI
// client. Defaults: popup_menu, ombrel_midi_client_get_devices.
extern int (*midi_selector_popup_menu)(const char* name, const char* items, int x, int y, uint32_t color,
	window_manager* wm);
extern int (*midi_selector_get_devices)(ombrel_midi_client* c, char*** devices, uint32_t flags);

// The MIDI selector bar: the window's name at the top left, the device (or the
// current fixed choice) below it, and at the right edge the channel part with
// "Ch." and the channel number or "Any". A press marks the part under the
// pointer; the release opens that part's popup (or, in item mode, steps the
// device part to the next choice) and reports through the action handler.
#include "app/midi_selector.h"
#include "app/shell/main_window.h"
#include "app/strings.h"
#include "base/midi.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/text.h"
#include "wm/widgets/menu_line.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstring>
#include <string>

// The popup and the device listing are called through these pointers, so any function with the
// same signature can take their place.
int (*midi_selector_popup_menu)(const char* name, const char* items, int x, int y, uint32_t color,
	window_manager* wm) = popup_menu;
int (*midi_selector_get_devices)(ombrel_midi_client* c, char*** devices, uint32_t flags) =
	ombrel_midi_client_get_devices;

namespace {

#define CHANNELS 16

// Null when win carries no selector data.
midi_selector_data* sel_of(window* win)
{
	return widget_data_of<midi_selector_data>(win, midi_selector_handler);
}

// A missing string is drawn as empty text instead of passing null on.
const char* text(int id)
{
	const char* s = app_get_string((unsigned)id);
	return s ? s : "";
}

// Example: string 24 at 20 px, string 23 at 22 px and scroll bars of 30 give 30. With NO_ANY, only
// string 24 counts.
void set_channel_xsize(midi_selector_data* d, window_manager* wm)
{
	int font = d->win->font;
	int w = string_x_size(text(24), font, wm);
	if (!(d->flags & MIDI_SELECTOR_FLAG_NO_ANY)) w = std::max(w, string_x_size(text(23), font, wm));
	d->channel_xsize = std::max(w + 2, (int)wm->scrollbar_size);
}

void report(window* win, window_manager* wm)
{
	if (win->action_handler) win->action_handler(win->action_user_data, win, wm);
}

// Lists the devices of the main window's engine's MIDI client; without an engine or network, a
// null client is passed.
void choose_device(midi_selector_data* d, window_manager* wm)
{
	window* win = d->win;
	window_ref self = window_ref_of(win);
	ombrel_midi_client* client = nullptr;
	if (d->main_data && d->main_data->engine && d->main_data->engine->net)
		client = d->main_data->engine->net->midi_client;
	char** names = nullptr;
	int count = midi_selector_get_devices(client, &names, (uint32_t)d->port_flags);
	// A failed listing leaves only the first entry, so the menu still opens.
	if (count < 0 || !names) count = 0;
	// Entry 0 (string 22, also drawn when no device is set) clears the device; entry i picks
	// names[i - 1].
	std::string menu = text(22);
	for (int i = 0; i < count; i++) menu += '\n' + menu_one_line(names[i]);
	int choice = midi_selector_popup_menu(text(18), menu.c_str(), win->screen_x, win->screen_y, wm->menu_color, wm);
	// The popup runs a nested loop: the selector may be gone when it returns.
	d = window_ref_get(self) ? sel_of(win) : nullptr;
	if (d && choice >= 0 && choice <= count) {
		omem_free(d->device);
		d->device = nullptr;
		if (choice > 0) {
			// The chosen string moves into d->device and its slot is nulled, so the freeing loop
			// below skips it.
			d->device = names[choice - 1];
			names[choice - 1] = nullptr;
		}
	}
	// The list is freed even when the selector is gone.
	for (int i = 0; i < count; i++) omem_free(names[i]);
	omem_free(names);
	// Reported only for a valid choice, after the names are freed; a dismissed menu changes and
	// reports nothing.
	if (d && choice >= 0 && choice <= count) report(win, wm);
}

void choose_channel(midi_selector_data* d, window_manager* wm)
{
	window* win = d->win;
	window_ref self = window_ref_of(win);
	bool any = !(d->flags & MIDI_SELECTOR_FLAG_NO_ANY);
	std::string menu = text(20);
	// Choices 0..15 become channels 0..15, shown as 1..16; when Any is allowed, choice 16 sets -1.
	if (any) menu = menu + "\n" + text(23);
	int choice = midi_selector_popup_menu(text(19), menu.c_str(), win->screen_x + d->channel_x, win->screen_y,
		wm->menu_color, wm);
	d = window_ref_get(self) ? sel_of(win) : nullptr;
	if (!d) return;
	// Any other answer, a dismissed menu included, leaves the channel alone and reports nothing.
	if (choice >= 0 && choice < CHANNELS) d->channel = choice;
	else if (any && choice == CHANNELS) d->channel = -1;
	else return;
	report(win, wm);
}

void release(midi_selector_data* d, window_manager* wm)
{
	window* win = d->win;
	window_ref self = window_ref_of(win);
	int part = d->pressed;
	// Cleared before any popup opens, so draws during the popup's nested loop show no pressed
	// part.
	d->pressed = MIDI_SELECTOR_PART_NONE;
	if (part == MIDI_SELECTOR_PART_DEVICE && (d->flags & MIDI_SELECTOR_FLAG_ITEMS)) {
		// Item mode cycles: with 3 items, item 1 steps to 2 and item 2 wraps to 0. An out-of-range
		// item also restarts at 0.
		d->item = (d->items_count > 0 && d->item + 1 < d->items_count && d->item >= 0) ? d->item + 1 : 0;
		report(win, wm);
	} else if (part == MIDI_SELECTOR_PART_DEVICE) {
		choose_device(d, wm);
	} else if (part == MIDI_SELECTOR_PART_CHANNEL) {
		choose_channel(d, wm);
	}
	// The steps above may have removed the selector, so d and win are used again only if it still
	// exists.
	if (!window_ref_get(self)) return;
	if ((d = sel_of(win))) d->pressed = MIDI_SELECTOR_PART_NONE;
	draw_window(win, wm);
}

void draw(midi_selector_data* d, window_manager* wm)
{
	window* win = d->win;
	// Recomputed from the current width on each draw, so a resize moves the channel part without
	// any notice.
	d->channel_x = win->xsize - d->channel_xsize;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	int line = font_char_y_size(wm);
	int mid = win->ysize / 2;
	wm->cur_color = wm->color3;
	draw_string(win->name ? win->name : "", 0, mid - line, wm);
	const char* device = nullptr;
	if (d->flags & MIDI_SELECTOR_FLAG_ITEMS) {
		if (d->item >= 0 && d->item < d->items_count) device = d->items[d->item];
	} else {
		device = d->device ? d->device : text(22);
	}
	wm->cur_color = wm->color2;
	if (device) draw_string(device, 0, mid, wm);

	int cx = d->channel_x;
	int glyph = std::max(font_char_x_size('#', wm), 1);
	// A fade one glyph wide, left of the channel part, blends device text that runs under it.
	draw_hgradient(cx - glyph, 0, glyph, win->ysize, win->color, 0, 255, wm);
	// Transparency is window-manager state shared by all drawing, so each change is set back to
	// 255.
	wm->cur_transparency = 200;
	draw_frect(cx, 0, d->channel_xsize, win->ysize, win->color, wm);
	wm->cur_transparency = 255;
	int space = wm->interelement_space2;
	wm->cur_color = wm->color3;
	draw_string(text(24), cx + space, mid - line, wm);
	char num[16];
	// Channels are stored 0-based and shown 1-based; -1 shows string 23 instead.
	snprintf(num, sizeof num, "%d", d->channel + 1);
	wm->cur_color = wm->color2;
	draw_string(d->channel < 0 ? text(23) : num, cx + space, mid, wm);

	// The pressed part is covered with the pressed-button colour at the window manager's opacity,
	// clamped to a byte.
	if (d->pressed == MIDI_SELECTOR_PART_DEVICE || d->pressed == MIDI_SELECTOR_PART_CHANNEL) {
		int x0 = d->pressed == MIDI_SELECTOR_PART_DEVICE ? 0 : cx;
		int x1 = d->pressed == MIDI_SELECTOR_PART_DEVICE ? cx : win->xsize;
		wm->cur_transparency = (uint8_t)std::clamp((int)wm->pressed_button_opacity, 0, 255);
		draw_frect(x0, 0, x1 - x0, win->ysize, wm->pressed_button_color, wm);
		wm->cur_transparency = 255;
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

void pointer(midi_selector_data* d, const wm_event* evt, window_manager* wm)
{
	window* win = d->win;
	d->channel_x = win->xsize - d->channel_xsize;
	int part = MIDI_SELECTOR_PART_NONE;
	// A pointer outside the widget clears the pressed part, so a release there opens nothing.
	if (widget_inside(evt->x, evt->y, win, 0))
		part = evt->x < d->channel_x ? MIDI_SELECTOR_PART_DEVICE : MIDI_SELECTOR_PART_CHANNEL;
	// Redraws only when the part changes, and on every press.
	if (part != d->pressed || evt->type == EVT_MOUSE_DOWN) {
		d->pressed = part;
		draw_window(win, wm);
	}
}

// Frees every item and the device string; it runs on EVT_BEFORE_CLOSE.
void free_items(midi_selector_data* d)
{
	for (int i = 0; i < d->items_count; i++) omem_free(d->items[i]);
	d->items = (char**)omem_free(d->items);
	d->items_count = 0;
	d->device = (char*)omem_free(d->device);
}

}  // namespace

int midi_selector_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before the data lookup, since the data does not exist yet.
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(midi_selector_data);
	midi_selector_data* d = sel_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	// Defaults: channel 0 (shown as 1), both source and destination ports, and no Any choice; the
	// host is taken as the main window.
	case EVT_AFTER_CREATE:
		d->win = win;
		d->main_win = (window*)win->host;
		d->main_data = check_kalder_win(d->main_win, "midi_selector_handler");
		d->channel = 0;
		d->port_flags = OMBREL_MIDI_DEVICES_SOURCES | OMBREL_MIDI_DEVICES_DESTINATIONS;
		d->flags = MIDI_SELECTOR_FLAG_NO_ANY;
		win->font = wm->font_small;
		set_channel_xsize(d, wm);
		return 1;
	case EVT_BEFORE_CLOSE: free_items(d); return 1;
	case EVT_DRAW: draw(d, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
		if (evt->key & MOUSE_BUTTON_LEFT) pointer(d, evt, wm);
		return 1;
	case EVT_MOUSE_UP:
		if (evt->key & MOUSE_BUTTON_LEFT) release(d, wm);
		return 1;
	case EVT_UNFOCUS:
		d->pressed = MIDI_SELECTOR_PART_NONE;
		draw_window(win, wm);
		return 1;
	// Touch events are consumed and do nothing here.
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	}
	return 0;
}

void midi_selector_set_device(window* win, const char* name)
{
	midi_selector_data* d = sel_of(win);
	if (!d) return;
	// The copy is made before the old string is freed, so name may be the current device string
	// itself.
	char* copy = omem_strdup(name);
	omem_free(d->device);
	d->device = copy;
}

const char* midi_selector_get_device(window* win)
{
	midi_selector_data* d = sel_of(win);
	return d ? d->device : nullptr;
}

void midi_selector_set_channel(window* win, int channel)
{
	if (midi_selector_data* d = sel_of(win)) d->channel = channel;
}

int midi_selector_get_channel(window* win)
{
	midi_selector_data* d = sel_of(win);
	// Without selector data the answer is channel 0, while -1 stands for Any.
	return d ? d->channel : 0;
}

void midi_selector_add_item(window* win, const char* text)
{
	midi_selector_data* d = sel_of(win);
	if (!d) return;
	// Capacity is the smallest power of two at or above items_count + 8: 8 for the first item, 16
	// once 8 are held. The array grows only when the allocation has no free slot left.
	size_t need = 1;
	while (need < (size_t)d->items_count + 8) need *= 2;
	size_t have = d->items ? (size_t)(omem_get_size(d->items) / sizeof(char*)) : 0;
	if (have < (size_t)d->items_count + 1) {
		char** grown = (char**)omem_resize2(d->items, need * sizeof(char*));
		if (!grown) return;
		d->items = grown;
	}
	char* copy = omem_strdup(text ? text : "");
	// If the copy fails, the count stays unchanged.
	if (!copy) return;
	d->items[d->items_count++] = copy;
}

void midi_selector_set_item(window* win, int index)
{
	if (midi_selector_data* d = sel_of(win)) d->item = index;
}

int midi_selector_get_item(window* win)
{
	midi_selector_data* d = sel_of(win);
	return d ? d->item : -1;
}

void midi_selector_set_port_flags(window* win, int flags)
{
	if (midi_selector_data* d = sel_of(win)) d->port_flags = flags;
}

void midi_selector_set_flags(window* win, int flags)
{
	midi_selector_data* d = sel_of(win);
	if (!d) return;
	d->flags = flags;
	// NO_ANY changes which strings the channel part must fit, so its width is recomputed.
	set_channel_xsize(d, win->wm);
}

int midi_selector_get_flags(window* win)
{
	midi_selector_data* d = sel_of(win);
	return d ? d->flags : 0;
}

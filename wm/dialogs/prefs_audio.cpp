// The "Audio" preference page: sound driver, output and input devices,
// buffer size and sample rate, all profile keys the sound stream reads when
// it opens, and under them what the running stream actually uses.
#include "wm/dialogs/prefs.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/menu_line.h"
#include "wm/widgets/widgets.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Lets the user pick the sound driver, the output and input devices, the buffer size and the
// sample rate, each kept as a profile key that choosing menu item 0 removes. Each button action
// lists its choices, through the prefs_popup_menu and prefs_get_sound_devices seams except for the
// rate button's own menu, and writes the key only when the value differs. On a change, changed()
// flags a restart, saves the profile and rebuilds every caption through audio_refresh. Below the
// buttons, the draw handler prints what the running stream in wm->sound uses.
int (*prefs_get_sound_devices)(const char* driver, char*** names, char*** infos, int input) =
	ombrel_sound_get_devices;

namespace {

// Offered by the buffer menu, where item k stores BUFFER_SIZES[k-1]; the handler's bound of 12
// must match this count.
const int BUFFER_SIZES[12] = { 128, 256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2560, 3072, 4096 };
// Must stay in the order of the menu text built in after_create, because item k of that menu
// stores RATES[k-1].
const int RATES[5] = { 44100, 48000, 88200, 96000, 192000 };

// Button indexes from top to bottom; AU_BUTTONS is their count and sizes both arrays below.
enum audio_button { AU_DRIVER, AU_OUT, AU_IN, AU_BUFFER, AU_RATE, AU_BUTTONS };

struct audio_data
{
	window* win;
	window* buttons[AU_BUTTONS];
	// Each button's caption text, rewritten by set_caption and cut to 255 characters.
	char captions[AU_BUTTONS][256];
};

const char* str(int id)
{
	// Unknown ids give an empty string, so callers never pass null to snprintf or std::string.
	const char* s = wm_get_string(id);
	return s ? s : "";
}

audio_data* audio_of(window* win)
{
	// Returns the data only when win runs prefs_audio_handler; the action handlers return 0 when
	// this fails.
	return widget_data_of<audio_data>(win, prefs_audio_handler);
}

struct name_list
{
	std::vector<std::string> names;
	std::vector<std::string> infos;
};

// Takes over and frees what the sound layer returned.
name_list take_lists(int count, char** names, char** infos)
{
	name_list l;
	for (int i = 0; i < count; i++) {
		// Either array may be null on its own; menu_one_line is then given null for that entry.
		l.names.push_back(menu_one_line(names ? names[i] : nullptr));
		l.infos.push_back(menu_one_line(infos ? infos[i] : nullptr));
		if (names) omem_free(names[i]);
		if (infos) omem_free(infos[i]);
	}
	// The arrays themselves are freed after their strings.
	omem_free(names);
	omem_free(infos);
	return l;
}

name_list drivers()
{
	char** n = nullptr;
	char** i = nullptr;
	int count = ombrel_sound_get_drivers(&n, &i);
	// A negative count from the sound layer is treated as an empty list.
	return take_lists(count > 0 ? count : 0, n, i);
}

std::string current_driver(window_manager* wm)
{
	// Devices are listed for the driver that will be used: the profile's choice first, then the
	// running stream's driver, then the default.
	const char* d = oprofile_get_str_value("audiodriver", nullptr, nullptr);
	if (d) return d;
	const char* running = wm->sound ? ombrel_sound_get_driver_name(wm->sound) : "";
	if (running && running[0]) return running;
	return ombrel_sound_get_default_driver();
}

name_list devices(int input, window_manager* wm)
{
	char** n = nullptr;
	char** i = nullptr;
	std::string driver = current_driver(wm);
	int count = prefs_get_sound_devices(driver.c_str(), &n, &i, input);
	return take_lists(count > 0 ? count : 0, n, i);
}

int stream_rate(window_manager* wm)
{
	// Used only for the millisecond figures; 44100 when there is no stream or its rate is not
	// positive.
	return wm->sound && wm->sound->freq > 0 ? wm->sound->freq : 44100;
}

void set_caption(audio_data* d, int b, const std::string& text)
{
	snprintf(d->captions[b], sizeof d->captions[b], "%s", text.c_str());
	button_set_text(d->buttons[b], d->captions[b]);
}

std::string joined(int id, const std::string& value)
{
	return std::string(str(id)) + " = " + value;
}

void audio_refresh(audio_data* d, window_manager* wm)
{
	const char* drv = oprofile_get_str_value("audiodriver", nullptr, nullptr);
	// With no key set the caption shows the item 0 text; with a key set, a matching driver's
	// description replaces the raw name.
	std::string v = drv ? drv : str(16);
	if (drv) {
		name_list l = drivers();
		for (size_t k = 0; k < l.names.size(); k++)
			if (l.names[k] == drv) v = l.infos[k];
	}
	set_caption(d, AU_DRIVER, joined(101, v));

	// Indexed by the input flag: 0 for output, 1 for input.
	const char* keys[2] = { "audiodevice", "audiodevice_in" };
	for (int input = 0; input < 2; input++) {
		const char* dev = oprofile_get_str_value(keys[input], nullptr, nullptr);
		std::string dv = dev ? dev : str(16);
		if (dev) {
			// The names come from the current driver's list, so a stored device that is absent
			// from it is shown by its raw name.
			name_list l = devices(input, wm);
			for (size_t k = 0; k < l.names.size(); k++)
				if (l.names[k] == dev) {
					dv = l.infos[k];
					break;
				}
		}
		set_caption(d, input ? AU_IN : AU_OUT, joined(input ? 103 : 102, dv));
	}

	// A value of 0 or less means the key is unset.
	int size = oprofile_get_int_value("buffer", 0, nullptr);
	char buf[256];
	if (size <= 0) {
		set_caption(d, AU_BUFFER, joined(104, str(16)));
	} else {
		// The 64-bit product keeps size*1000 from overflowing; for example, 512 frames at 44100
		// gives 512000/44100 = 11 ms.
		snprintf(buf, sizeof buf, "%s = %d; %d %s", str(104), size, (int)((int64_t)size * 1000 / stream_rate(wm)),
			"ms");
		set_caption(d, AU_BUFFER, buf);
	}
	int freq = oprofile_get_int_value("frequency", 0, nullptr);
	if (freq <= 0) {
		set_caption(d, AU_RATE, joined(105, str(16)));
	} else {
		snprintf(buf, sizeof buf, "%s = %d %s", str(105), freq, "Hz");
		set_caption(d, AU_RATE, buf);
	}
}

void changed(audio_data* d, window_manager* wm)
{
	// Every audio key is read only when the stream opens, so any stored change asks for a restart.
	wm->prefs.restart_needed = 1;
	oprofile_save(nullptr);
	audio_refresh(d, wm);
	draw_window(d->win, wm);
}

// The popup at the button's screen position; the item chosen, -1 none.
int ask(const char* title, const std::string& items, window* button, window_manager* wm)
{
	return prefs_popup_menu(title, items.c_str(), button->screen_x, button->screen_y, wm->menu_color, wm);
}

// The menu items after "Auto": the descriptions, a nameless one shown by its
// name. The menu drops empty lines, so an entry with neither is left out, and
// `shown` maps each item (from 1) back to its entry in the list.
std::string menu_items(const name_list& l, std::vector<int>* shown)
{
	// Item 0 is this string, so the entries start at item 1.
	std::string items = str(16);
	shown->clear();
	for (size_t i = 0; i < l.names.size(); i++) {
		// Guards against an infos list shorter than names.
		const std::string& text = i < l.infos.size() && !l.infos[i].empty() ? l.infos[i] : l.names[i];
		if (text.empty()) continue;
		items += "\n" + text;
		shown->push_back((int)i);
	}
	return items;
}

// The entry behind a chosen item (from 1), or -1.
int entry_of(int item, const std::vector<int>& shown)
{
	// With shown = {0, 2}, item 2 gives entry 2, while item 0 or item 3 gives -1.
	return item > 0 && item <= (int)shown.size() ? shown[(size_t)item - 1] : -1;
}

// Stores value under key unless it is already there.
bool store(const char* key, const std::string& value)
{
	const char* cur = oprofile_get_str_value(key, nullptr, nullptr);
	// Returning false on an equal value keeps an unchanged choice from setting restart_needed.
	if (cur && value == cur) return false;
	oprofile_set_str_value(key, value.c_str(), nullptr);
	return true;
}

bool remove_if_present(const char* key)
{
	if (!oprofile_get_str_value(key, nullptr, nullptr)) return false;
	oprofile_remove_key(key, nullptr);
	return true;
}

bool store_int(const char* key, int value)
{
	// Presence is checked with the string getter because the int getter returns the default 0 for
	// a missing key.
	if (oprofile_get_str_value(key, nullptr, nullptr) && oprofile_get_int_value(key, 0, nullptr) == value) return false;
	oprofile_set_int_value(key, value, nullptr);
	return true;
}

void after_create(audio_data* d, window* win, window_manager* wm)
{
	d->win = win;
	const int g = wm->interelement_space;
	// The rate button is named str(105); the same id labels its caption.
	const char* names[AU_BUTTONS] = { "Driver", "Output device", "Input device", "Audio buffer size", str(105) };
	window_action_handler actions[AU_BUTTONS] = { prefs_audio_driver_handler, prefs_audio_device_handler,
		prefs_audio_device_handler, prefs_audio_buf_handler, prefs_audio_freq_handler };
	for (int b = 0; b < AU_BUTTONS; b++) {
		// Set before each new_window; it is cleared after the loop so that buttons created later
		// do not inherit left alignment.
		wm->widgets.next_button_flags = BUTTON_FLAG_LEFT_ALIGN;
		window* w = new_window(names[b], 0, b * (wm->text_field_ysize + g), 1, wm->text_field_ysize,
			wm->button_color, win, button_handler, wm);
		d->buttons[b] = w;
		if (!w) continue;
		set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		// The user data is the page window, so each action handler finds this data through
		// audio_of.
		set_window_action_handler(w, actions[b], win);
	}
	wm->widgets.next_button_flags = 0;
	char menu[128];
	// Only the rate button has a menu of its own; its choice arrives in action_result, and the
	// order of its items matches RATES.
	snprintf(menu, sizeof menu, "%s\n44100\n48000\n88200\n96000\n192000", str(16));
	button_set_menu(d->buttons[AU_RATE], menu);
	// Per the page contract: five rows for the buttons and one more row of the same height.
	wm->prefs.page_ysize = 6 * (wm->text_field_ysize + g);
	audio_refresh(d, wm);
}

void draw_page(audio_data* d, window_manager* wm)
{
	window* win = d->win;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	ombrel_sound* ss = wm->sound;
	// The y position is derived from the rate button, so the status lines need both a running
	// stream and that button.
	if (ss && d->buttons[AU_RATE]) {
		int y = d->buttons[AU_RATE]->y + d->buttons[AU_RATE]->ysize + wm->interelement_space;
		int line = font_char_y_size(wm);
		char buf[256];
		wm->cur_color = wm->color2;
		snprintf(buf, sizeof buf, "%s: %s", str(116), ombrel_sound_get_driver_info(ss));
		draw_string(buf, 0, y, wm);
		snprintf(buf, sizeof buf, "%s: %d %s", str(117), ss->freq, "Hz");
		draw_string(buf, 0, y + line, wm);
		int frames = ombrel_sound_get_buffer_size(ss);
		snprintf(buf, sizeof buf, "%s: %d; %d %s", str(118), frames,
			ss->freq > 0 ? (int)((int64_t)frames * 1000 / ss->freq) : 0, "ms");
		draw_string(buf, 0, y + line * 2, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

}  // namespace

int prefs_audio_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// Answered before the data lookup, because the framework asks for the size before the block
	// exists.
	if (evt->type == EVT_GET_DATA_SIZE) return sizeof(audio_data);
	audio_data* d = audio_of(win);
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_DRAW: draw_page(d, wm); return 1;
	// Pointer and touch events on the page background are consumed here.
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	}
	return 0;
}

int prefs_audio_driver_handler(void* user_data, window* button, window_manager* wm)
{
	audio_data* d = audio_of((window*)user_data);
	if (!d) return 0;
	name_list l = drivers();
	// With no drivers, no menu opens and the click still counts as handled.
	if (l.names.empty()) return 1;
	std::vector<int> shown;
	std::string items = menu_items(l, &shown);
	int item = ask("Driver", items, button, wm);
	int entry = entry_of(item, shown);
	bool change = false;
	if (item == 0) {
		if (remove_if_present("audiodriver")) {
			// Device names belong to a driver's list, so both device keys are dropped whenever the
			// driver key changes.
			oprofile_remove_key("audiodevice", nullptr);
			oprofile_remove_key("audiodevice_in", nullptr);
			change = true;
		}
	} else if (entry >= 0) {
		if (store("audiodriver", l.names[(size_t)entry])) {
			oprofile_remove_key("audiodevice", nullptr);
			oprofile_remove_key("audiodevice_in", nullptr);
			change = true;
		}
	}
	if (change) changed(d, wm);
	return 1;
}

int prefs_audio_device_handler(void* user_data, window* button, window_manager* wm)
{
	audio_data* d = audio_of((window*)user_data);
	if (!d) return 0;
	// Both device buttons share this handler; the button that was pressed tells whether the input
	// device is meant.
	int input = button == d->buttons[AU_IN] ? 1 : 0;
	const char* key = input ? "audiodevice_in" : "audiodevice";
	name_list l = devices(input, wm);
	if (l.names.empty()) return 1;
	std::vector<int> shown;
	std::string items = menu_items(l, &shown);
	int item = ask(str(input ? 107 : 106), items, button, wm);
	int entry = entry_of(item, shown);
	bool change = false;
	if (item == 0) change = remove_if_present(key);
	else if (entry >= 0) change = store(key, l.names[(size_t)entry]);
	if (change) changed(d, wm);
	return 1;
}

int prefs_audio_buf_handler(void* user_data, window* button, window_manager* wm)
{
	audio_data* d = audio_of((window*)user_data);
	if (!d) return 0;
	std::string items = str(16);
	char buf[64];
	for (int size : BUFFER_SIZES) {
		// Each item shows the size and its length in milliseconds at the current stream rate.
		snprintf(buf, sizeof buf, "\n%d; %d %s", size, (int)((int64_t)size * 1000 / stream_rate(wm)), "ms");
		items += buf;
	}
	int item = ask(str(108), items, button, wm);
	bool change = false;
	if (item == 0) change = remove_if_present("buffer");
	else if (item > 0 && item <= 12) change = store_int("buffer", BUFFER_SIZES[item - 1]);
	if (change) changed(d, wm);
	return 1;
}

int prefs_audio_freq_handler(void* user_data, window* button, window_manager* wm)
{
	audio_data* d = audio_of((window*)user_data);
	if (!d) return 0;
	// The choice comes from the button's own menu, not from ask.
	int item = button->action_result;
	bool change = false;
	if (item == 0) change = remove_if_present("frequency");
	else if (item > 0 && item <= 5) change = store_int("frequency", RATES[item - 1]);
	if (change) changed(d, wm);
	else {
		// The captions are rebuilt and redrawn even when nothing was stored.
		audio_refresh(d, wm);
		draw_window(d->win, wm);
	}
	return 1;
}

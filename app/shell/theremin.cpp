// "Touch Theremin": the user plays the current synth with the pointer or up to
// 32 fingers. Across the playing area the pitch glides without steps over
// "Octaves" whole octaves starting at the C of "First octave"; from its top to
// its bottom the velocity falls from 128 to 0. Every pointer index is its own
// live voice (channel = index). Lifting a finger with Shift held writes the
// last pitch as a set-pitch cell at the pattern editor's cursor, one undo step.
#include "app/shell/theremin.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_kbd.h"
#include "app/strings.h"
#include "app/tool_window.h"
#include "base/oprofile.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "synth/net.h"
#include "wm/decorator.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

// Turns pointer and touch positions in the theremin tool window into live note events for the
// selected synth. after_create builds the two scroll bars and the close button; play maps x to a
// pitch through theremin_pitch and y to a velocity through theremin_velocity, and lift releases
// the voice. Each voice's channel is its pointer index, so a move re-presses that finger's own
// channel while the other fingers keep sounding. The window data keeps the last pitch and velocity
// for record_pitch, and a changed flag that tells before_close to store the bar values in the
// profile. Every event goes out through theremin_send_kbd_event, which defaults to send_kbd_event.
int (*theremin_send_kbd_event)(window* main_win, void* live_event, int code, int no_write) = send_kbd_event;

namespace {

// One voice per pointer index 0..31; play and lift drop events from higher indices, and
// release_all releases exactly these channels.
#define THEREMIN_VOICES 32
#define PITCH_OCTAVE 3072        // 12 semitones of 256
#define PITCH_MAX 30720          // note 0; 0 is note 120
// Note code of the cell that record_pitch writes; the cell's value field carries the pitch.
#define NOTE_SET_PITCH 133
// Live-event flags: key down, source 2 (theremin), kind 1 (pitch).
#define FLAGS_PRESS 0x141u
#define FLAGS_RELEASE 0x140u

// Per-window data, its size reported through EVT_GET_DATA_SIZE; main is null when check_kalder_win
// rejected the host, and then current_synth returns -1 and nothing plays.
struct theremin_data
{
	window* win;
	window* main_win;
	kalder_window_data* main;
	window* octaves;
	window* first_octave;
	window* close;
	int32_t row_ysize;       // max(scroll-bar size, controller height)
	uint8_t last_velocity;   // 0..128
	int16_t last_pitch;      // 0..30720
	uint8_t changed;         // a bar moved: the profile gets both values at removal
};

// The bar value is the octave count less one: draw and theremin_pitch use octaves + 1, so value 0
// spans one octave and 9 spans ten.
int octaves_of(theremin_data* d)
{
	return std::clamp(scrollbar_get_value(d->octaves, d->win->wm), 0, 9);
}

// Octave of the C at the left edge, kept to 0..8 whatever the bar or the profile held.
int first_octave_of(theremin_data* d)
{
	return std::clamp(scrollbar_get_value(d->first_octave, d->win->wm), 0, 8);
}

// Top of the playing area, below the control row.
int area_top(theremin_data* d, window_manager* wm)
{
	return d->row_ysize + 2 * wm->interelement_space;
}

// The current synth, or -1.
int current_synth(theremin_data* d)
{
	// The result is also -1 when tsynth_module_used rejects the selected module, so play and
	// record_pitch never address it.
	kalder_engine* e = d->main ? d->main->engine : nullptr;
	if (!e || !tsynth_module_used(e->selected_module, e->net)) return -1;
	return e->selected_module;
}

void send(theremin_data* d, int pitch, int velocity, int module, uint32_t flags, uint32_t time)
{
	// Zeroed first, so every field not set here reaches the receiver as 0.
	kalder_live_event ev = {};
	ev.note = pitch;
	ev.velocity = (uint8_t)velocity;
	ev.module = (uint16_t)module;
	ev.flags = flags;
	ev.time = time;
	theremin_send_kbd_event(d->main_win, &ev, 0, 0);
}

void release_all(theremin_data* d, uint32_t time)
{
	// Used on EVT_UNFOCUS: it releases every channel, sounding or not, so no voice is left playing
	// once the window loses focus.
	for (uint32_t i = 0; i < THEREMIN_VOICES; i++)
		send(d, 0, 0, 0, FLAGS_RELEASE | i << KALDER_LIVE_CHANNEL_SHIFT, time);
}

int pointer_index(const wm_event* evt)
{
	// A touch event's scancode is its finger index; mouse events always use voice 0.
	bool touch = evt->type >= EVT_TOUCH_DOWN && evt->type <= EVT_TOUCH_MOVE;
	return touch ? evt->scancode : 0;
}

void play(theremin_data* d, const wm_event* evt, window_manager* wm)
{
	int index = pointer_index(evt);
	// Moves without the left button are ignored; a move with it held sends a fresh press on the
	// same channel, which is how the pitch glides.
	if (!(evt->key & MOUSE_BUTTON_LEFT) || index >= THEREMIN_VOICES) return;
	int synth = current_synth(d);
	if (synth < 0) return;
	int top = area_top(d, wm);
	// a is the playing area's height: the window below the control row, less one spacing at the
	// bottom.
	int a = d->win->ysize - top - wm->interelement_space;
	int w = d->win->xsize;
	// Both are divisors; a window too small to play in stays silent.
	if (w <= 0 || a <= 0) return;
	int pitch = theremin_pitch(evt->x, w, octaves_of(d), first_octave_of(d));
	int velocity = theremin_velocity(evt->y, top, a);
	// Kept for record_pitch, which writes the pitch of the last press or move when the finger
	// lifts.
	d->last_pitch = (int16_t)pitch;
	d->last_velocity = (uint8_t)velocity;
	send(d, pitch, velocity, synth, FLAGS_PRESS | (uint32_t)index << KALDER_LIVE_CHANNEL_SHIFT, evt->time);
}

void record_pitch(theremin_data* d, int synth)
{
	int pat_num = -1;
	kalder_pattern* pat = nullptr;
	get_pat_editor_info(&pat_num, &pat, nullptr, nullptr, d->main_win);
	// Read before the checks: record_pitch is only reached after current_synth found a synth,
	// which requires d->main.
	kalder_engine* e = d->main->engine;
	if (pat_num < 0 || !pat) return;
	undo_action a;
	// If the action cannot be prepared, nothing is recorded and the pattern stays untouched.
	if (!create_pat_action(&a, pat_num, KALDER_ACTION_CHANGE_EVENT, d->main_win)) return;
	kalder_pattern_event cell = {};
	cell.note = NOTE_SET_PITCH;
	// Velocity and module are stored one higher than the values sent live.
	cell.velocity = (uint8_t)(d->last_velocity + 1);
	cell.module = (uint16_t)(synth + 1);
	cell.value = (uint16_t)d->last_pitch;
	uint64_t bits;
	// The cell's first eight bytes travel in the action's two 32-bit parameters, the low half in
	// par2 and the high half in par3.
	memcpy(&bits, &cell, sizeof(bits));
	a.par2 = (int32_t)(uint32_t)bits;
	a.par3 = (int32_t)(uint32_t)(bits >> 32);
	undo_add_action(&a, &e->undo);
	// Closing the level makes this single change one undo step.
	undo_next_level(&e->undo);
}

void lift(theremin_data* d, const wm_event* evt)
{
	int index = pointer_index(evt);
	if (!(evt->key & MOUSE_BUTTON_LEFT) || index >= THEREMIN_VOICES) return;
	// The release is sent before any recording, and even with no synth, so a voice started earlier
	// cannot hang.
	send(d, 0, 0, 0, FLAGS_RELEASE | (uint32_t)index << KALDER_LIVE_CHANNEL_SHIFT, evt->time);
	int synth = current_synth(d);
	// The Shift state of the lifting event decides; pitch and velocity come from the preceding
	// play call.
	if (synth >= 0 && (evt->flags & EVT_FLAG_SHIFT)) record_pitch(d, synth);
}

void draw(theremin_data* d, window_manager* wm)
{
	window* win = d->win;
	int w = win->xsize, h = win->ysize;
	int top = area_top(d, wm);
	int octaves = octaves_of(d), first = first_octave_of(d);
	uint32_t grid_color = draw_blend(wm->color3, win->color, 36);
	static const char NAMES[] = "CcDdEFfGgAaB";
	wbd_lock(win);
	draw_frect(0, 0, w, h, win->color, wm);
	// k is pixels per semitone: with w 480 and octaves 1 there are 24 semitones, so k is 20 and n
	// runs 0..23.
	double k = (double)w / ((octaves + 1) * 12);
	int line_ysize = font_char_y_size(wm);
	for (int n = 0; n * k < w; n++) {
		int x = (int)(n * k);
		int octave = first + n / 12;
		int pos = n % 12;
		// No name is shown above octave 8, and a name is drawn only where it fits inside one
		// semitone's width.
		if (octave <= 8) {
			// NAMES has one letter per semitone, indexed by n % 12; the octave digit follows it.
			char label[3] = { NAMES[pos], (char)('0' + octave), 0 };
			if (font_string_x_size(label, wm) < k) {
				wm->cur_color = wm->color2;
				draw_string(label, x + 1, top, wm);
			}
		}
		// Each C also gets its octave number at the bottom of the window.
		if (pos == 0) {
			char num[16];
			snprintf(num, sizeof(num), "%d", octave);
			wm->cur_color = wm->color3;
			draw_string(num, x + 1, h - line_ysize - wm->interelement_space, wm);
		}
		// No line is drawn at x 0, the window's edge; C lines use color3, the other semitones a
		// faint blend.
		if (x != 0) draw_line(x, top, x, h - 1, pos == 0 ? wm->color3 : grid_color, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

int bar_action(void* user_data, window*, window_manager* wm)
{
	theremin_data* d = (theremin_data*)user_data;
	// Both bars change the pitch mapping and the labels, so the grid is redrawn; changed makes
	// before_close save the values.
	d->changed = 1;
	draw_window(d->win, wm);
	return 0;
}

int close_action(void* user_data, window*, window_manager* wm)
{
	theremin_data* d = (theremin_data*)user_data;
	send_event(d->win, EVT_CLOSE_REQUEST, wm);
	return 0;
}

window* new_bar(theremin_data* d, const char* name, int string_id, int value, int max, int normal, int x1_percent,
	int x2_percent, window_manager* wm)
{
	int dd = wm->interelement_space;
	// The option applies only to the next scroll bar created, so it is cleared right after.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	window* bar = new_window(name, 0, dd, 1, d->row_ysize, wm->scroll_color, d->win, scrollbar_handler, wm);
	wm->widgets.next_scrollbar_options = 0;
	if (!bar) return nullptr;
	// The bar spans x1_percent..x2_percent of the row, with one spacing on its right side and,
	// only at the row's left edge, one on its left; the three controls take 0..40, 40..80 and
	// 80..100 percent.
	set_window_controller(bar, CONTROLLER_X1, wm, LAYOUT_PERCENT, x1_percent, LAYOUT_ADD, x1_percent ? 0 : dd);
	set_window_controller(bar, CONTROLLER_X2, wm, LAYOUT_PERCENT, x2_percent, LAYOUT_SUB, dd);
	scrollbar_set_parameters(bar, value, max, 1, 1, wm);
	scrollbar_set_name(bar, app_get_string(string_id), wm);
	scrollbar_set_display_offset(bar, 1, wm);
	scrollbar_set_normal_value(bar, normal, wm);
	set_window_action_handler(bar, bar_action, d);
	return bar;
}

void after_create(theremin_data* d, window* win, window_manager* wm)
{
	d->win = win;
	// theremin_open creates the decorator with the main window as host, so host is the main
	// window.
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "theremin_handler");
	int dd = wm->interelement_space;
	d->row_ysize = std::max(wm->scrollbar_size, wm->small_item_ysize);
	d->octaves = new_bar(d, "Octaves", 111, 1, 9, 9, 0, 40, wm);
	d->first_octave = new_bar(d, "First octave", 112, 4, 8, 8, 40, 80, wm);
	// Profile values override the defaults: th_oct holds the octave count (bar value + 1) and
	// th_off the first octave; -1 means the entry is missing.
	int oct = oprofile_get_int_value("th_oct", -1, nullptr);
	if (oct > 0) scrollbar_set_value(d->octaves, std::min(oct - 1, 9));
	int off = oprofile_get_int_value("th_off", -1, nullptr);
	if (off >= 0) scrollbar_set_value(d->first_octave, std::min(off, 8));
	const char* caption = wm_get_string(10);
	d->close = new_window(caption, 0, dd, 1, d->row_ysize, wm->button_color, win, button_handler, wm);
	if (d->close) {
		set_window_action_handler(d->close, close_action, d);
		set_window_controller(d->close, CONTROLLER_X1, wm, LAYOUT_PERCENT, 80);
		set_window_controller(d->close, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, dd);
	}
}

void close_request(theremin_data* d, window_manager* wm)
{
	// This only hides the decorator; it stays in main->theremin, and theremin_open shows it again.
	tool_window_hide(d->win->parent, wm->root, wm);
}

void before_close(theremin_data* d)
{
	// The main data forgets the window only while it still points at this window's decorator.
	if (d->main && d->main->theremin == d->win->parent) d->main->theremin = nullptr;
	// The profile is written only if a bar moved while the window existed.
	if (!d->changed) return;
	oprofile_set_int_value("th_oct", octaves_of(d) + 1, nullptr);
	oprofile_set_int_value("th_off", first_octave_of(d), nullptr);
	oprofile_save(nullptr);
}

}

int theremin_pitch(int dx, int w, int octaves, int first_octave)
{
	// A zero or negative width returns PITCH_MAX rather than dividing by it.
	if (w <= 0) return PITCH_MAX;
	// In 64 bits the product cannot overflow, and the clamp covers dx outside 0..w. Example with
	// octaves 1 and first_octave 4: dx 0 gives 30720 - 12288 = 18432 (note 48), and dx = w gives
	// 12288 (note 72), two octaves up.
	int64_t p = PITCH_MAX - ((int64_t)dx * (octaves + 1) * PITCH_OCTAVE / w + (int64_t)first_octave * PITCH_OCTAVE);
	return (int)std::clamp<int64_t>(p, 0, PITCH_MAX);
}

int theremin_velocity(int dy, int top, int a)
{
	if (a <= 0) return 0;
	// 128 at the top of the area and 0 at its bottom: with top 30 and a 200, dy 30 gives 128, dy
	// 130 gives 64 and dy 230 gives 0; the clamp holds the ends outside the area.
	int64_t v = ((int64_t)a - ((int64_t)dy - top)) * 128 / a;
	return (int)std::clamp<int64_t>(v, 0, 128);
}

int theremin_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// This is asked before the data exists, so it comes before the null check.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(theremin_data);
	theremin_data* d = (theremin_data*)win->data;
	if (!d) return widget_no_data(win);
	switch (evt->type) {
	case EVT_AFTER_CREATE: after_create(d, win, wm); return 1;
	case EVT_DRAW: draw(d, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_MOVE: play(d, evt, wm); return 1;
	case EVT_MOUSE_UP:
	case EVT_TOUCH_UP: lift(d, evt); return 1;
	case EVT_UNFOCUS: release_all(d, evt->time); return 0;
	case EVT_KEY_DOWN:
		// Escape (27) asks to close, the same path as the close button.
		if (evt->key == 27) {
			send_event(win, EVT_CLOSE_REQUEST, wm);
			return 1;
		}
		return 0;
	case EVT_CLOSE_REQUEST: close_request(d, wm); return 1;
	case EVT_BEFORE_CLOSE: before_close(d); return 1;
	}
	return 0;
}

void theremin_open(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "theremin_open");
	if (!d) return;
	window_manager* wm = main_win->wm;
	if (!d->theremin) {
		// Escape closes through the decorator as well; on touch control the window is fixed and
		// maximized.
		uint32_t flags = DECOR_FLAG_ESCAPE_CLOSES;
		if (wm->touch_control) flags |= DECOR_FLAG_FIXED | DECOR_FLAG_MAXIMIZED;
		// Created once, with the main window as host, and then kept; later calls only show it
		// again.
		d->theremin = new_window_with_decorator(app_get_string(103), wm->normal_window_xsize, wm->normal_window_ysize,
			wm->dialog_color, wm->root, main_win, theremin_handler, flags, wm);
		if (!d->theremin) return;
	}
	tool_window_show(d->theremin, find_child_by_handler(d->theremin, theremin_handler), wm);
}

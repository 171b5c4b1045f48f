// The sample panel and the waveform view of the Sampler's editor. They draw
// and route input; what a click or key does to the sample is in sample_edit.cpp.
#include "modwin/sample_editor_window.h"
#include "modwin/modwin.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "modwin/sample_effect_dialogs.h"
#include "modwin/sample_file_dialogs.h"
#include "synth/sampler_files.h"
#include "modwin/sampler_window.h"
#include "wm/dialogs/fdialog.h"
#include "synth/strings.h"
#include "modwin/module_gui.h"
#include "wm/draw.h"
#include "wm/keymap.h"
#include "wm/placement.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Locks the module mutex in sample_view_loop_drag. It is held as a function pointer initialised to
// omutex_lock, and any nonzero result makes the drag log the error and return -1 without writing.
int (*sample_view_lock)(omutex* m) = omutex_lock;
void (*sample_editor_preview_hook)(fdialog_preview* p, window_manager* wm);
const char* sample_editor_preview_title;

namespace {

// Bound for computed pixel x values, so the positions of far-off frames stay within int range when
// they are cast for drawing.
constexpr int64_t k_x_limit = 2147000000;

// Returns the panel data only for windows run by the left handler; any other window yields null.
sample_editor_left_data* left_of(window* w)
{
	if (!w || w->handler != sample_editor_handler_left) return nullptr;
	return (sample_editor_left_data*)w->data;
}

// The view's data and its module, when the Sampler is attached.
sample_edit_view* attached(sample_editor_right_data* r)
{
	// Null until sample_editor_attach has given the panel a net and a module number.
	if (!r->panel || !r->panel->net || r->panel->mod_num < 0) return nullptr;
	return &r->panel->view;
}

// Top of the slot grid: five control rows of height r with four gaps, then the label line and two
// gaps. With r 20, a gap of 4 and a 12-pixel font this is 136.
int grid_top(window* win, window_manager* wm)
{
	const int r = wm->text_field_ysize, g = wm->interelement_space;
	return 4 * (r + g) + r + char_y_size(win->font, wm) + 2 * g;
}

// Top of the note map strip. It lies below the grid's two rows plus one pixel, the map label line
// and a gap, and then one more row where the zoom buttons and the note scroll bar sit.
int map_top(window* win, window_manager* wm)
{
	return grid_top(win, wm) + 2 * wm->scrollbar_size + 1 + char_y_size(win->font, wm) + wm->interelement_space
		+ wm->scrollbar_size;
}

void note_name(int n, char out[3])
{
	if (n < 0 || n >= 120) {
		out[0] = out[1] = '?';
	} else {
		out[0] = "CcDdEFfGgAaB"[n % 12];
		out[1] = (char)('0' + n / 12);
	}
	out[2] = 0;
}

// Pins all four edges of a child window to fixed pixel coordinates.
void place(window* w, int x1, int y1, int x2, int y2, window_manager* wm)
{
	set_window_controller(w, CONTROLLER_X1, wm, x1);
	set_window_controller(w, CONTROLLER_Y1, wm, y1);
	set_window_controller(w, CONTROLLER_X2, wm, x2);
	set_window_controller(w, CONTROLLER_Y2, wm, y2);
}

// Describes one of the five control bars the panel creates.
struct bar_def
{
	int16_t name;    // module string, or application string when app
	bool app;
	// Highest value, and also the bound update_controls clamps to.
	int16_t max;
	int16_t offset;  // shown value - offset
	// Starting and default value of the bar.
	int16_t normal;
};
// Indexed like the values update_controls reads from the slot header: volume, panning, finetune,
// relative note and loop type. bar_action passes the same index on.
const bar_def g_bars[5] = {
	{ 70, false, 64, 0, 64 }, { 75, false, 255, 128, 128 }, { 178, true, 255, 128, 128 },
	{ 179, true, 255, 128, 128 }, { 305, false, 2, 0, 2 },
};

sample_editor_left_data* panel_of(void* u)
{
	return (sample_editor_left_data*)u;
}

// Refreshes the bars and the Sustain colour from the current slot's header.
void update_controls(sample_editor_left_data* p, window_manager* wm)
{
	// Slot headers are chunks 2 * slot + 1, and nothing is read unless chunk 0 exists as well.
	const uint8_t* h = p->net && tsynth_get_chunk(p->mod_num, 0, p->net)
		? (const uint8_t*)tsynth_get_chunk(p->mod_num, 2 * p->view.slot + 1, p->net) : nullptr;
	if (!h) return;
	// Signed finetune and relative note are shifted by 128 into the bars' 0..255 range, so -3
	// shows as bar value 125. The type keeps only its loop bits.
	const int values[5] = { h[SAMPLER_S_VOLUME], h[SAMPLER_S_PANNING], (int8_t)h[SAMPLER_S_FINETUNE] + 128,
		(int8_t)h[SAMPLER_S_RELNOTE] + 128, h[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP };
	for (int i = 0; i < 5; i++)
		if (p->bars[i]) scrollbar_set_value(p->bars[i], std::clamp(values[i], 0, (int)g_bars[i].max));
	if (p->sustain)
		button_set_color(p->sustain, h[SAMPLER_S_TYPE] & SAMPLER_TYPE_SUSTAIN_LOOP
			? highlight_color(wm) : wm->button_color);
}

// The index of the bar that fired is the control number handed to sample_editor_ctl_handler,
// together with the bar's new value.
int bar_action(void* u, window* bar, window_manager* wm)
{
	sample_editor_left_data* p = panel_of(u);
	if (!p->net) return 0;
	for (int i = 0; i < 5; i++)
		if (bar == p->bars[i]) sample_editor_ctl_handler(i, scrollbar_get_value(bar, wm), &p->view);
	return 0;
}

int sustain_action(void* u, window*, window_manager* wm)
{
	sample_editor_left_data* p = panel_of(u);
	uint8_t* h = p->net && tsynth_get_chunk(p->mod_num, 0, p->net)
		? (uint8_t*)tsynth_get_chunk(p->mod_num, 2 * p->view.slot + 1, p->net) : nullptr;
	if (!h) return 0;
	// Flips the sustain-loop bit in the header in place, then recolours the button and counts a
	// change for the net.
	h[SAMPLER_S_TYPE] ^= SAMPLER_TYPE_SUSTAIN_LOOP;
	update_controls(p, wm);
	if (p->sustain) draw_window(p->sustain, wm);
	p->net->change_counter++;
	return 0;
}

// The whole editor frame: what the left pane chose shows in the right one.
void draw_frame_of(window* pane, window_manager* wm)
{
	sampler_frame_data* f = sampler_frame_of_pane(pane);
	// Prefers the sampler frame's window, then the pane's parent, and only then the pane itself.
	draw_window(f && f->win ? f->win : pane->parent ? pane->parent : pane, wm);
}

int show_action(void* u, window* b, window_manager* wm)
{
	sample_editor_left_data* p = panel_of(u);
	// Escape in the menu reports too, with the last choice still the value.
	if (b->action_result < 0) return 0;
	sample_editor_show_page(&p->view, button_get_menu_val(b));
	draw_frame_of(p->win, wm);
	return 0;
}

int zoom_action(void* u, window* b, window_manager* wm)
{
	sample_editor_left_data* p = panel_of(u);
	// The zoom-in button zooms by +1; any other caller zooms by -1.
	sample_editor_keys_zoom(&p->view, b == p->zoom_in ? 1 : -1);
	draw_window(p->win, wm);
	return 0;
}

int notes_action(void* u, window* bar, window_manager* wm)
{
	sample_editor_left_data* p = panel_of(u);
	// The key index centred in the note map, kept within the 120 keys.
	p->notes_scroll = std::clamp(scrollbar_get_value(bar, wm), 0, 119);
	draw_window(p->win, wm);
	return 0;
}

window* panel_button(sample_editor_left_data* p, const char* name, int icon, window_action_handler action,
	window_manager* wm)
{
	// An icon is set on the host only when the host is the main window and the icon is not
	// negative. The buttons are square, one scroll-bar size wide.
	window* host = p->win->host ? module_gui_host_window((tsynth_net*)p->win->host) : nullptr;
	if (icon >= 0 && modwin_is_main_window(host)) modwin_set_button_icon(icon, host);
	const int s = wm->scrollbar_size;
	window* b = new_window(name, 0, 0, s, s, wm->button_color, p->win, button_handler, wm);
	if (b) set_window_action_handler(b, action, p);
	return b;
}

void panel_create(sample_editor_left_data* p, window* win, window_manager* wm)
{
	p->win = win;
	p->mod_num = -1;
	p->net = nullptr;
	sample_edit_view_init(&p->view, -1, nullptr);
	// 2 makes the next waveform draw refit the whole sample, and a notes_scroll of 60 centres key
	// 60 in the note map.
	p->refit = 2;
	p->notes_scroll = 60;
	const int r = wm->text_field_ysize, g = wm->interelement_space, s = wm->scrollbar_size;
	const char* sustain_name = tsynth_get_string(82);
	const int sustain_w = button_optimal_width(sustain_name, win->font, 0, wm);
	for (int i = 0; i < 5; i++) {
		const bar_def& def = g_bars[i];
		const char* name = def.app ? tsynth_ui_string(def.name) : tsynth_get_string(def.name);
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
		window* b = new_window("ctl", 0, 0, 1, r, wm->button_color, win, scrollbar_handler, wm);
		p->bars[i] = b;
		if (!b) continue;
		scrollbar_set_parameters(b, def.normal, def.max, 1, 1, wm);
		scrollbar_set_name(b, name, wm);
		scrollbar_set_normal_value(b, def.normal, wm);
		// A negative display offset makes the shown value equal to value minus offset, so panning
		// 128 shows as 0.
		if (def.offset) scrollbar_set_display_offset(b, -def.offset, wm);
		// The last bar names its values from one string split at ';'.
		if (i == 4) scrollbar_set_values(b, tsynth_get_string(306), ';');
		set_window_action_handler(b, bar_action, p);
		const int y = (r + g) * i;
		place(b, 0, y, 0, y + r, wm);
		// The first four bars span the full width. The fifth stops short of the Sustain button by
		// that button's width (at least one scroll-bar size) and a gap.
		if (i < 4) set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		else set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sustain_w, LAYOUT_MAX, s,
				 LAYOUT_SUB, g);
	}
	p->sustain = new_window(sustain_name, 0, 0, sustain_w, r, wm->button_color, win, button_handler, wm);
	if (p->sustain) {
		set_window_action_handler(p->sustain, sustain_action, p);
		const int y = (r + g) * 4;
		place(p->sustain, 0, y, 0, y + r, wm);
		// Right-aligned to the same width, so it sits beside the fifth bar.
		set_window_controller(p->sustain, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, sustain_w, LAYOUT_MAX, s);
		set_window_controller(p->sustain, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	}
	const int top = grid_top(win, wm);
	p->selected = panel_button(p, tsynth_get_string(307), -1, sample_editor_sample_menu_action, wm);
	if (p->selected) {
		std::string items;
		for (int id : { 20, 19, 13, 14 }) items += std::string(wm_get_string(id)) + "\n";
		// The items are copied into p->menu, which cuts them at its size.
		snprintf(p->menu, sizeof(p->menu), "%s", items.c_str());
		button_set_menu(p->selected, p->menu);
		// Both menu buttons stand to the right of the eight-column grid, one per grid row.
		place(p->selected, g + 8 * s, top, g + 9 * s, top + s, wm);
	}
	p->show = panel_button(p, tsynth_get_string(308), -1, show_action, wm);
	if (p->show) {
		button_set_text(p->show, "..");
		std::string items;
		// Eight ranges, from "0 - 15" to "112 - 127"; the chosen index is passed to
		// sample_editor_show_page.
		for (int i = 0; i < 8; i++) items += std::to_string(16 * i) + " - " + std::to_string(16 * i + 15) + "\n";
		button_set_menu(p->show, items.c_str());
		place(p->show, g + 8 * s, top + s + 1, g + 9 * s, top + 2 * s + 1, wm);
	}
	const int map = map_top(win, wm);
	p->zoom_out = panel_button(p, "zoom out", 15, zoom_action, wm);
	if (p->zoom_out) place(p->zoom_out, 0, map - s, s, map, wm);
	p->zoom_in = panel_button(p, "zoom in", 14, zoom_action, wm);
	if (p->zoom_in) place(p->zoom_in, s, map - s, 2 * s, map, wm);
	p->notes = new_window("notes scroll", 0, 0, 1, s, wm->button_color, win, scrollbar_handler, wm);
	if (p->notes) {
		// Starts at key 60 with a page of 12 keys; panel_draw widens the page to the number of
		// keys that fit.
		scrollbar_set_parameters(p->notes, 60, 107, 12, 1, wm);
		set_window_action_handler(p->notes, notes_action, p);
		place(p->notes, 2 * s, map - s, 0, map, wm);
		set_window_controller(p->notes, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
	}
	// The map row plus one text line for the note names under it.
	p->content_height = map + s + char_y_size(win->font, wm);
}

// Voices are read without the module mutex (drawing must not wait for the
// audio thread): each field is one plain load, and a stale value only draws a
// mark one frame late.
bool slot_played(const sample_editor_left_data* p, int slot)
{
	const sampler_data* d = p->data;
	if (!d || !p->net) return false;
	// The count is clamped so the loop never indexes past the voice array.
	const int count = std::clamp<int>(d->polyphony, 0, SAMPLER_VOICES);
	for (int i = 0; i < count; i++)
		if ((d->voices[i].flags & SAMPLER_V_PLAYING) && d->voices[i].sample == slot) return true;
	return false;
}

// Key of the current sample's base note in the note map, -1 without its header.
int map_base_note(const sample_editor_left_data* p)
{
	const int slot = p->view.slot;
	if (!p->data || !p->net || slot < 0 || slot >= SAMPLER_SLOTS) return -1;
	const uint8_t* h = (const uint8_t*)tsynth_get_chunk(p->mod_num, 2 * slot + 1, p->net);
	if (!h) return -1;
	// Base pitch is in 256ths of a key, and finetune counts twice. The quotient is shifted by the
	// signed relative note and clamped to -1..120, where -1 and 120 match no drawn key.
	const int64_t pitch = 30720 - (int64_t)p->data->base_pitch[slot] - 2 * (int8_t)h[SAMPLER_S_FINETUNE];
	return (int)std::clamp<int64_t>(pitch / 256 - (int8_t)h[SAMPLER_S_RELNOTE], -1, 120);
}

void panel_draw(sample_editor_left_data* p, window* win, window_manager* wm)
{
	update_controls(p, wm);
	// The note bar's page is the number of whole keys that fit across the window.
	if (p->notes && p->view.key_width > 0)
		scrollbar_set_parameters(p->notes, p->notes_scroll, 119, std::max(1, win->xsize / p->view.key_width), 1, wm);
	if (sampler_frame_data* frame = sampler_frame_of_pane(win)) sampler_frame_fit_divider(wm, frame);
	const int s = wm->scrollbar_size;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	const int top = grid_top(win, wm);
	wm->cur_color = wm->color2;
	const std::string label = std::string(tsynth_get_string(309)) + ":";
	draw_string(label.c_str(), 0, top - char_y_size(win->font, wm) - wm->interelement_space, wm);
	// Sixteen slots from first_slot, in two rows of eight. The current slot is highlighted,
	// numbers are dimmed when a slot has no data chunk, and slots a voice plays get faint corner
	// marks.
	for (int i = 0; i < 16; i++) {
		const int slot = p->view.first_slot + i;
		const int x = (i % 8) * s, y = top + (i / 8) * s;
		// Sample data is chunk 2 * slot + 2, next to its header.
		const bool filled = p->net && p->mod_num >= 0 && tsynth_get_chunk(p->mod_num, 2 * slot + 2, p->net);
		if (slot == p->view.slot)
			draw_frect(x, y, s, s, highlight_color(wm), wm);
		char num[8];
		snprintf(num, sizeof(num), "%d", slot);
		wm->cur_color = filled ? wm->color3 : draw_blend(wm->color3, win->color, 64);
		draw_string(num, x + (s - string_x_size(num, win->font, wm)) / 2, y + (s - char_y_size(win->font, wm)) / 2, wm);
		draw_line(x, y, x + s, y, wm->color3, wm);
		draw_line(x, y, x, y + s, wm->color3, wm);
		if (slot_played(p, slot)) {
			wm->cur_transparency = 64;
			draw_corners(x, y, s, s, 2, 4, wm->color3, wm);
			wm->cur_transparency = 255;
		}
	}
	const uint8_t* ins = p->net ? (const uint8_t*)tsynth_get_chunk(p->mod_num, 0, p->net) : nullptr;
	if (ins) {
		const int k = p->view.key_width, w = win->xsize, y = map_top(win, wm), line = char_y_size(win->font, wm);
		const std::string map_label = std::string(tsynth_get_string(312)) + ":";
		wm->cur_color = wm->color2;
		draw_string(map_label.c_str(), 0, y - s - line - wm->interelement_space, wm);
		// The module's tuning names the keys, as its notes arrive shifted by it.
		const tsynth_module& mod = p->net->mods[p->mod_num];
		const uint32_t version = sampler_get_song_info(p->net).version;
		// When a key is wider than the text "C8", each key shows its map entry and its note name.
		// Otherwise only keys whose shown note is a C are named.
		const bool numbers = k > string_x_size("C8", win->font, wm);
		const int base = map_base_note(p);
		for (int key = 0; key < 120; key++) {
			// Key notes_scroll sits at the window centre: with width 400, key width 10 and scroll
			// 60, key 62 starts at x 220.
			const int64_t x = (int64_t)w / 2 + (int64_t)(key - p->notes_scroll) * k;
			if (x + k < 0 || x >= w) continue;
			const int shown = sample_panel_shown_note(key, mod.relative_note, mod.finetune, version);
			const int entry = ins[SAMPLER_I_MAP + key];
			// Keys mapped to the current slot are shaded, with the strength alternating by the
			// octave of the shown note.
			if (entry == p->view.slot)
				draw_frect((int)x, y, k, s, draw_blend(win->color, wm->color3, (shown / 12) & 1 ? 176 : 128), wm);
			if (numbers) {
				char num[8];
				snprintf(num, sizeof(num), "%d", entry);
				wm->cur_color = wm->color2;
				draw_string(num, (int)x + 1, y + 1, wm);
			}
			// The lower half of the base note's key is filled.
			if (key == base) draw_frect((int)x, y + s / 2, k, s / 2, wm->color3, wm);
			draw_line((int)x, y, (int)x, y + s, draw_blend(win->color, wm->color3, 192), wm);
			char name[3];
			note_name(shown, name);
			if (shown % 12 == 0 || numbers) {
				wm->cur_color = wm->color2;
				draw_string(name, (int)x, y + s, wm);
			}
		}
		if (const sampler_data* d = p->data) {
			wm->cur_transparency = 180;
			const int count = std::clamp<int>(d->polyphony, 0, SAMPLER_VOICES);
			for (int i = 0; i < count; i++) {
				const sampler_voice& v = d->voices[i];
				const uint32_t flags = v.flags;
				const int key = v.note;
				// Only voices that are both playing and held on a key inside the map are marked,
				// in yellow.
				if ((flags & (SAMPLER_V_PLAYING | SAMPLER_V_KEY)) != (SAMPLER_V_PLAYING | SAMPLER_V_KEY) || key >= 120)
					continue;
				const int64_t x = (int64_t)w / 2 + (int64_t)(key - p->notes_scroll) * k;
				if (x + k >= 0 && x < w) draw_frect((int)x, y, k, s, wm->yellow, wm);
			}
			wm->cur_transparency = 255;
		}
		draw_line(0, y, w, y, wm->color3, wm);
		draw_line(0, y + s, w, y + s, wm->color3, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// The map entry under x becomes the current slot; no mutex: one byte per key.
void panel_map_set(sample_editor_left_data* p, int x, window_manager* wm)
{
	uint8_t* ins = p->net ? (uint8_t*)tsynth_get_chunk(p->mod_num, 0, p->net) : nullptr;
	// Nothing changes when the key already maps to the current slot, so dragging across it does
	// not count changes.
	const int key = sample_panel_map_key(x, p->view.key_width, p->notes_scroll, p->win->xsize);
	if (!ins || key < 0 || key >= 120 || ins[SAMPLER_I_MAP + key] == p->view.slot) return;
	ins[SAMPLER_I_MAP + key] = (uint8_t)p->view.slot;
	p->net->change_counter++;
	draw_window(p->win, wm);
}

int panel_pointer(sample_editor_left_data* p, wm_event* evt, window_manager* wm)
{
	const int s = wm->scrollbar_size, top = grid_top(p->win, wm), map = map_top(p->win, wm);
	// Each press clears the map drag. The drag is set only when the press lands inside the map
	// strip, so later moves paint keys only for drags that began there.
	if (evt->type == EVT_MOUSE_DOWN) p->map_drag = 0;
	if (evt->key & MOUSE_BUTTON_LEFT) {
		if (evt->type == EVT_MOUSE_DOWN) {
			const int slot = sample_panel_grid_slot(evt->x, evt->y - top, s, p->view.first_slot);
			if (slot >= 0) {
				p->view.slot = slot;
				// A refit value of 1 refits the view only if its centre falls outside the new
				// slot's length.
				p->refit = 1;
				draw_frame_of(p->win, wm);
				return 1;
			}
			p->map_drag = evt->y >= map && evt->y < map + s;
		}
		if (p->map_drag) panel_map_set(p, evt->x, wm);
	} else if (evt->type == EVT_MOUSE_DOWN && evt->y >= top + 2 * s
			   && (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN))) {
		// The wheel zooms only below the slot grid's two rows.
		sample_editor_keys_zoom(&p->view, evt->key & MOUSE_BUTTON_SCROLLUP ? 1 : -1);
		draw_window(p->win, wm);
	}
	return 1;
}

// Header and frame count of the current slot, or false.
bool slot_of(const sample_edit_view* v, sample_edit_target* t)
{
	return v && sample_edit_get_target(v, t);
}

// Reads one channel of one frame scaled to 16 bits: 8-bit values times 256, 16-bit values as
// stored, and floats times 32768 clamped to ±32768, with NaN read as 0.
int32_t sample_value16(const sample_edit_target& t, int64_t frame, int ch)
{
	const uint8_t* p = t.data + (size_t)frame * (size_t)t.F + (size_t)ch * (size_t)t.B;
	if (t.bits == 8) return (int8_t)p[0] * 256;
	if (t.bits == 16) {
		int16_t v;
		memcpy(&v, p, 2);
		return v;
	}
	float f;
	memcpy(&f, p, 4);
	if (!(f == f)) return 0;
	return (int32_t)std::clamp(f * 32768.0f, -32768.0f, 32768.0f);
}

// Height of the waveform: the window minus the scroll-bar row, a gap and the status line, at most
// 20 scroll-bar sizes and never negative.
int view_area(window* win, window_manager* wm)
{
	const int64_t line = char_y_size(win->font, wm);
	const int64_t y = std::min<int64_t>((int64_t)win->ysize - (wm->interelement_space + wm->scrollbar_size + line),
		20 * (int64_t)wm->scrollbar_size);
	return (int)std::max<int64_t>(0, y);
}

void view_draw(sample_editor_right_data* r, window* win, window_manager* wm)
{
	sample_edit_view* v = attached(r);
	sample_edit_target t;
	wbd_lock(win);
	draw_frect(0, 0, win->xsize, win->ysize, win->color, wm);
	if (slot_of(v, &t)) {
		const int w = win->xsize, a = view_area(win, wm);
		const int64_t L = t.L;
		uint8_t& refit = r->panel->refit;
		// The view refits when it has no zoom yet, when the panel asks with 2, or with 1 when the
		// centre lies outside 0..L.
		if (v->zoom < 0 || refit == 2 || (refit == 1 && (v->centre < 0 || v->centre > L)))
			sample_view_refit(v, L, wm->scrollbar_size, w);
		// The request is cleared on every drawn frame, whether a refit happened or not.
		refit = 0;
		// The bar spans the frames, shows zoom * width / 32 frames per page and steps by a quarter
		// of the zoom.
		if (r->scroll)
			scrollbar_set_parameters(r->scroll, v->centre, (int)std::min<int64_t>(L, INT32_MAX),
				(int)std::clamp<int64_t>((int64_t)v->zoom * w / 32, 1, INT32_MAX), v->zoom > 3 ? v->zoom / 4 : 1, wm);
		if (v->sel_len) {
			const int64_t s0 = v->sel_start, s1 = (int64_t)v->sel_start + v->sel_len;
			const int64_t x0 = sample_view_x(std::min(s0, s1), v, w), x1 = sample_view_x(std::max(s0, s1), v, w);
			// Light blue: red 190, green 190, blue 255 (colours are 0x00BBGGRR).
			uint32_t c = draw_blend(0xFFBEBE, win->color, 64);
			if (v->paint_mode) c = draw_blend(wm->color3, c, 32);
			// Only the part of the selection inside the window is filled; the line marks where the
			// selection starts.
			const int64_t l = std::max<int64_t>(x0, 0), rr = std::min<int64_t>(x1, w);
			if (rr > l) draw_frect((int)l, 0, (int)(rr - l), a, c, wm);
			if (x0 >= 0 && x0 < w) draw_line((int)x0, 0, (int)x0, a, draw_blend(wm->color3, win->color, 96), wm);
		}
		const int64_t fx0 = sample_view_x(0, v, w), fx1 = sample_view_x(L, v, w);
		if (fx0 != fx1) {
			// Grid lines run from frame 0 to frame L, cut to the window.
			const int lo = (int)std::max<int64_t>(fx0, -1), hi = (int)std::min<int64_t>(fx1, w);
			// Eighths of the area: mono 4 strong, 2 and 6 faint; stereo 2 and 6 strong, the odd ones faint.
			const bool mono = t.C == 1;
			wm->cur_transparency = 128;
			for (int e = 1; e < 8; e++)
				if (mono ? e == 4 : e == 2 || e == 6) draw_line(lo, e * a / 8, hi, e * a / 8, wm->color3, wm);
			wm->cur_transparency = 64;
			for (int e = 1; e < 8; e++)
				if (mono ? e == 2 || e == 6 : e % 2 == 1) draw_line(lo, e * a / 8, hi, e * a / 8, wm->color3, wm);
			draw_line((int)fx0, 0, (int)fx0, a, wm->color3, wm);
			draw_line((int)fx1, 0, (int)fx1, a, wm->color3, wm);
			wm->cur_transparency = 255;
		}
		const uint8_t* h = t.header;
		// Loop handles are drawn as squares: one at the top, right of the loop start line, and one
		// at the bottom, left of the loop end line, both labelled. view_press hit-tests the same
		// squares.
		if (h[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP) {
			const int64_t ls = sampler_rd32(h + SAMPLER_S_LOOP_START);
			const int64_t le = ls + sampler_rd32(h + SAMPLER_S_LOOP_LEN);
			const uint32_t c = draw_blend(win->color, wm->color3, 170);
			const int xs = (int)sample_view_x(ls, v, w), xe = (int)sample_view_x(le, v, w);
			draw_line(xs, 0, xs, a, c, wm);
			draw_line(xe, 0, xe, a, c, wm);
			draw_frect(xs, 0, r->handle, r->handle, draw_blend(wm->red, win->color, 128), wm);
			draw_frect(xe - r->handle, a - r->handle, r->handle, r->handle, draw_blend(wm->red, win->color, 128), wm);
			const int lx = (r->handle - string_x_size("L", win->font, wm)) / 2;
			const int ly = (r->handle - char_y_size(win->font, wm)) / 2;
			wm->cur_color = wm->color3;
			draw_string("L", xs + lx, ly, wm);
			draw_string("L", xe - r->handle + lx, a - r->handle + ly, wm);
		}
		int px = 0, py[2] = { 0, 0 };
		// One column per pixel. Mono fills the area around its middle, while stereo puts the first
		// two channels around a/4 and 3a/4. With a 200-pixel area, a mono value of 16384 lands at
		// y 51.
		for (int x = 0; x < w; x++) {
			const int64_t f = sample_view_frame(x, v, w);
			if (f < 0 || f >= L) continue;
			for (int ch = 0; ch < std::min(t.C, 2); ch++) {
				const int64_t val = sample_value16(t, f, ch);
				const int y = t.C == 1 ? (int)(a / 2 - ((val * (a / 2 - 1)) >> 15))
									   : (int)((ch ? 3 * a / 4 : a / 4) - ((val * (a / 4)) >> 15));
				// After skipped columns, or in the first column, a new dot starts; otherwise a
				// line joins this column to the previous one.
				if (x > px + 1 || x == 0) draw_line(x, y, x, y, wm->color2, wm);
				else draw_line(px, py[ch], x, y, wm->color2, wm);
				py[ch] = y;
			}
			px = x;
		}
		// The left end of the selection, whichever way it was dragged.
		const int64_t edge = v->sel_len < 0 ? (int64_t)v->sel_start + v->sel_len : v->sel_start;
		if (edge > 0 && L > 0) {
			char box[48];
			const int64_t ex = sample_view_x(edge, v, w);
			// The first call only fills the text so its width can be measured. The second places
			// the box right of the edge when it fits, and left of it otherwise.
			sample_view_offset_box(box, sizeof(box), edge, L, ex, 0, w, 0);
			const int tw = string_x_size(box, win->font, wm), th = char_y_size(win->font, wm);
			const int64_t bx = sample_view_offset_box(box, sizeof(box), edge, L, ex, tw, w, wm->interelement_space2);
			draw_frect((int)std::clamp<int64_t>(bx, -k_x_limit, k_x_limit), a - th, tw, th,
				draw_blend(wm->color0, win->color, 128), wm);
			wm->cur_color = wm->color3;
			draw_string(box, (int)std::clamp<int64_t>(bx, -k_x_limit, k_x_limit), a - th, wm);
		}
		// Play positions: plain loads of voice fields, no mutex while drawing.
		if (const sampler_data* d = r->panel->data) {
			wm->cur_transparency = 120;
			const int count = std::clamp<int>(d->polyphony, 0, SAMPLER_VOICES);
			for (int i = 0; i < count; i++) {
				const sampler_voice& voice = d->voices[i];
				if (!(voice.flags & SAMPLER_V_PLAYING) || voice.sample != v->slot) continue;
				const int64_t px = sample_view_x(voice.position, v, w);
				if (px >= 0 && px < w) draw_line((int)px, 0, (int)px, a, wm->color3, wm);
			}
			wm->cur_transparency = 255;
		}
		char status[128];
		// The status line sits below the scroll-bar row.
		const int note = sampler_panel_base_note(v->slot, v->mod_num, r->panel->data, v->net);
		sample_view_status(status, sizeof(status), tsynth_get_string(90), note, t.bits, t.C, t.rate, t.data_bytes, L);
		wm->cur_color = wm->color2;
		draw_string(status, 0, a + wm->scrollbar_size + wm->interelement_space, wm);
	}
	wbd_draw(wm);
	wbd_unlock(wm);
}

// Half-open on both axes: the square covers size pixels from its corner.
bool in_square(int x, int y, int x0, int y0, int size)
{
	return x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
}

void view_popup(sample_editor_right_data* r, wm_event* evt, window_manager* wm);

// Left presses are tried in this order: loop start handle, loop end handle, paint mode, scroll
// mode, then a new selection. drag1 and drag2 hold the loop bounds first, so a handle drag starts
// from them.
void view_press(sample_editor_right_data* r, wm_event* evt, window_manager* wm)
{
	sample_edit_view* v = attached(r);
	sample_edit_target t;
	if (!slot_of(v, &t)) return;
	window* win = r->win;
	const int w = win->xsize, a = view_area(win, wm);
	if (evt->key & MOUSE_BUTTON_LEFT) {
		const uint8_t* h = t.header;
		const bool loop = h[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP;
		const int64_t ls = sampler_rd32(h + SAMPLER_S_LOOP_START);
		const int64_t le = ls + sampler_rd32(h + SAMPLER_S_LOOP_LEN);
		const int xs = (int)sample_view_x(ls, v, w), xe = (int)sample_view_x(le, v, w);
		r->press_x = evt->x;
		r->drag1 = (int32_t)ls;
		r->drag2 = (int32_t)std::min<int64_t>(le, INT32_MAX);
		if (loop && in_square(evt->x, evt->y, xs, 0, r->handle)) {
			r->drag = SAMPLE_DRAG_LOOP_START;
		} else if (loop && in_square(evt->x, evt->y, xe - r->handle, a - r->handle, r->handle)) {
			r->drag = SAMPLE_DRAG_LOOP_END;
		} else if (v->paint_mode) {
			sample_view_paint(v, 0, evt->x, evt->y, w, a);
		} else if (r->scroll_mode) {
			r->drag = SAMPLE_DRAG_SCROLL;
			r->drag1 = v->centre;
		} else {
			r->drag1 = 1;
			v->sel_len = 0;
			v->sel_start = (int32_t)std::clamp<int64_t>(sample_view_frame(evt->x, v, w), INT32_MIN, INT32_MAX);
			// While a keyboard selection is being begun, a press only moves its start and starts
			// no drag.
			r->drag = v->sel_begin_mode ? SAMPLE_DRAG_NONE : SAMPLE_DRAG_SELECT;
		}
	} else if (evt->key & MOUSE_BUTTON_MIDDLE) {
		r->drag = SAMPLE_DRAG_SCROLL;
		r->press_x = evt->x;
		r->drag1 = v->centre;
	} else if (evt->key & (MOUSE_BUTTON_SCROLLUP | MOUSE_BUTTON_SCROLLDOWN)) {
		// The wheel zooms around the pointer's offset from the centre.
		sample_view_zoom(v, evt->key & MOUSE_BUTTON_SCROLLUP ? 1 : -1, evt->x - w / 2, w);
	} else if (evt->key & MOUSE_BUTTON_RIGHT) {
		view_popup(r, evt, wm);
		return;
	}
	draw_window(win, wm);
}

void view_move(sample_editor_right_data* r, wm_event* evt, window_manager* wm)
{
	sample_edit_view* v = attached(r);
	sample_edit_target t;
	// Moves count only with the left button held or during a scroll drag, which the middle button
	// starts.
	if (!(evt->key & MOUSE_BUTTON_LEFT) && r->drag != SAMPLE_DRAG_SCROLL) return;
	if (!slot_of(v, &t)) return;
	const int w = r->win->xsize;
	if (v->paint_mode && r->drag == SAMPLE_DRAG_NONE) {
		sample_view_paint(v, 1, evt->x, evt->y, w, view_area(r->win, wm));
		draw_window(r->win, wm);
		return;
	}
	if (r->drag == SAMPLE_DRAG_SELECT || r->drag >= SAMPLE_DRAG_LOOP_START) {
		// Edge scrolling: the centre moves and press x follows so that the
		// dragged value stays under the pointer.
		int64_t shift = 0;
		// Each pixel beyond an edge scrolls by zoom / 32 frames, never past frame 0 or L. For
		// example, x -10 at zoom 64 moves the centre back 20 frames.
		if (evt->x < 0) shift = std::max<int64_t>((int64_t)evt->x * v->zoom / 32, -(int64_t)v->centre);
		else if (evt->x >= w) shift = std::min<int64_t>((int64_t)(evt->x - w) * v->zoom / 32, t.L - v->centre);
		if (shift) {
			v->centre = (int32_t)(v->centre + shift);
			// press_x shifts by the same distance in pixels, so the distance d below still maps to
			// the dragged frame.
			if (v->zoom > 0) r->press_x = (int32_t)std::clamp<int64_t>(r->press_x - shift * 32 / v->zoom, -k_x_limit, k_x_limit);
		}
	}
	const int64_t d = (int64_t)evt->x - r->press_x;
	// A press without movement selects 1 frame. In a scroll drag, moving right moves the centre
	// back, so the waveform follows the pointer.
	if (r->drag == SAMPLE_DRAG_SELECT)
		v->sel_len = (int32_t)std::clamp<int64_t>(1 + d * v->zoom / 32, INT32_MIN, INT32_MAX);
	else if (r->drag == SAMPLE_DRAG_SCROLL)
		v->centre = (int32_t)std::clamp<int64_t>(r->drag1 - d * v->zoom / 32, INT32_MIN, INT32_MAX);
	else if (r->drag >= SAMPLE_DRAG_LOOP_START)
		sample_view_loop_drag(r, evt->x);
	draw_window(r->win, wm);
}

// The left button is pointer 0 of a pinch. The core scrolls for a single
// pointer, which the mouse does by its own drags, so alone it only records
// the position. 1 while a two-pointer gesture holds the move.
bool view_pointer0(sample_editor_right_data* r, wm_event* evt, int what)
{
	sample_edit_view* v = attached(r);
	// Only left-button events count, except releases, and a release counts only when pointer 0 is
	// down.
	if (!v || (what != SAMPLE_PTR_UP && !(evt->key & MOUSE_BUTTON_LEFT))) return false;
	if (what == SAMPLE_PTR_UP && !v->down[0]) return false;
	if (what == SAMPLE_PTR_MOVE && !(v->down[0] && v->down[1])) {
		v->cur_x[0] = evt->x;
		v->cur_y[0] = evt->y;
		return false;
	}
	sample_view_drag(v, 0, what, evt->x, evt->y, r->win->xsize);
	return what == SAMPLE_PTR_MOVE;
}

// Further pointers (index 0 or 1): two pinch the zoom, one scrolls.
void view_touch(sample_editor_right_data* r, wm_event* evt, window_manager* wm)
{
	sample_edit_view* v = attached(r);
	// The pointer index comes from scancode; only pointers 0 and 1 are passed on.
	if (!v || evt->scancode > 1) return;
	int what = SAMPLE_PTR_MOVE;
	if (evt->type == EVT_TOUCH_DOWN) what = SAMPLE_PTR_DOWN;
	else if (evt->type == EVT_TOUCH_UP) what = SAMPLE_PTR_UP;
	sample_view_drag(v, evt->scancode, what, evt->x, evt->y, r->win->xsize);
	draw_window(r->win, wm);
}

sample_editor_seen save_view(sample_editor_right_data* r, const sample_edit_view* v)
{
	return sample_editor_remember(r->win, v->mod_num, v->net);
}

// "Effects": the chosen item i becomes command 17 + i; Fade and Crossfade loop
// ask their questions first.
void effects_popup(sample_editor_right_data* r, sample_edit_view* v, window_manager* wm)
{
	std::string items;
	for (int id = 314; id <= 322; id++) items += std::string(tsynth_get_string(id)) + (id < 322 ? "\n" : "");
	const sample_editor_seen saved = save_view(r, v);
	const int item = popup_menu(tsynth_get_string(313), items.c_str(), -12346, -12346, wm->menu_color, wm);
	// Menu positions 0..8 match the nine strings 314..322. A dismissed menu or a view that is gone
	// does nothing.
	if (!sample_editor_alive(saved) || item < 0 || item > 8) return;
	const int command = SAMPLE_CMD_SMOOTH + item;
	if (command == SAMPLE_CMD_FADE || command == SAMPLE_CMD_CROSSFADE_LOOP) {
		sample_effect_dialog(command, r, wm);
		return;
	}
	sample_editor_do_menu_command(command, v, nullptr);
}

// A "Sample" menu item: 4..15 run here; the file items and Misc ask their
// questions in their own files.
void run_item(sample_editor_right_data* r, int item, window_manager* wm)
{
	sample_edit_view* v = attached(r);
	if (!v || item < 0 || item >= SAMPLE_CMD_COUNT) return;
	// The file items come first in the command numbering.
	if (item <= SAMPLE_CMD_SAVE) {
		// Delete all, New, Load, Save: their dialogs run the event loop.
		const sample_editor_seen saved = save_view(r, v);
		const int done = sample_file_item(item, v->mod_num, v->slot, v->net, wm);
		if (!sample_editor_alive(saved)) return;
		// A successful New or Load resets the zoom, so the next draw refits the new sample.
		if (done == 0 && (item == SAMPLE_CMD_NEW || item == SAMPLE_CMD_LOAD)) v->zoom = -1;
		draw_window(r->win->parent ? r->win->parent : r->win, wm);
		return;
	}
	if (item == SAMPLE_CMD_MISC) {
		sample_misc_menu(r, wm);
		return;
	}
	// Items numbered above Misc do nothing here.
	if (item > SAMPLE_CMD_MISC) return;
	if (item == SAMPLE_CMD_EFFECTS) {
		const sample_editor_seen saved = save_view(r, v);
		effects_popup(r, v, wm);
		if (sample_editor_alive(saved)) draw_window(r->win, wm);
		return;
	}
	sample_editor_do_menu_command(item, v, nullptr);
	// The menu is rebuilt because one of its labels depends on sel_begin_mode.
	if (item == SAMPLE_CMD_SELECTION) sample_editor_make_menu(r);
	if (item == SAMPLE_CMD_CUT || item == SAMPLE_CMD_DELETE || item == SAMPLE_CMD_PASTE || item == SAMPLE_CMD_CROP)
		draw_window(r->panel->win, wm);
	draw_window(r->win, wm);
}

sample_editor_right_data* view_of(void* u)
{
	return (sample_editor_right_data*)u;
}

int menu_action(void* u, window* b, window_manager* wm)
{
	// Escape in the menu reports too, with the last choice still the value:
	// running that again would repeat an edit (a cut, a delete) unasked.
	if (b->action_result < 0) return 0;
	run_item(view_of(u), button_get_menu_val(b), wm);
	return 0;
}

int scroll_action(void* u, window* bar, window_manager* wm)
{
	sample_editor_right_data* r = view_of(u);
	// The bar's value becomes the centre frame directly.
	if (sample_edit_view* v = attached(r)) v->centre = scrollbar_get_value(bar, wm);
	draw_window(r->win, wm);
	return 0;
}

int zoom_button_action(void* u, window* b, window_manager* wm)
{
	sample_editor_right_data* r = view_of(u);
	sample_edit_view* v = attached(r);
	sample_edit_target t;
	if (!slot_of(v, &t)) return 0;
	// + has its own zoom step; - zooms out around the centre.
	if (b == r->plus) sample_view_zoom_in_button(v);
	else sample_view_zoom(v, -1, 0, r->win->xsize);
	draw_window(r->win, wm);
	return 0;
}

int select_action(void* u, window* b, window_manager* wm)
{
	sample_editor_right_data* r = view_of(u);
	// Toggles the left button between selecting and scrolling, and the main window's icon switches
	// between 21 and 22 with it.
	r->scroll_mode = (uint8_t)(1 - r->scroll_mode);
	window* host = r->win->host ? module_gui_host_window((tsynth_net*)r->win->host) : nullptr;
	if (modwin_is_main_window(host)) modwin_set_button_icon(r->scroll_mode ? 21 : 22, host);
	draw_window(b, wm);
	return 0;
}

window* view_button(sample_editor_right_data* r, const char* name, int icon, window_action_handler action, int x,
	window_manager* wm)
{
	window* host = r->win->host ? module_gui_host_window((tsynth_net*)r->win->host) : nullptr;
	if (modwin_is_main_window(host)) modwin_set_button_icon(icon, host);
	const int s = wm->scrollbar_size, line = char_y_size(r->win->font, wm), g = wm->interelement_space;
	window* b = new_window(name, 0, 0, s, s, wm->button_color, r->win, button_handler, wm);
	if (!b) return nullptr;
	set_window_action_handler(b, action, r);
	set_window_controller(b, CONTROLLER_X1, wm, x);
	set_window_controller(b, CONTROLLER_X2, wm, x + s);
	// The button row sits at the height view_area returns: the window minus a gap, a row and a
	// text line, but no further down than 20 scroll-bar sizes. This keeps it right under the
	// waveform.
	set_window_controller(b, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + s + line, LAYOUT_MIN, 20 * s);
	set_window_controller(b, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + line, LAYOUT_MIN, 21 * s);
	return b;
}

void view_create(sample_editor_right_data* r, window* win, window_manager* wm)
{
	r->win = win;
	r->drag = SAMPLE_DRAG_NONE;
	r->handle = wm->scrollbar_size;
	// With touch_control 1 the view starts in scroll mode and gets a Select button, which pushes
	// the scroll bar one button further right.
	const bool touch = wm->touch_control == 1;
	r->scroll_mode = touch;
	const int s = wm->scrollbar_size;
	r->menu_button = view_button(r, tsynth_get_string(338), 0, menu_action, 0, wm);
	r->minus = view_button(r, "-", 15, zoom_button_action, s, wm);
	r->plus = view_button(r, "+", 14, zoom_button_action, 2 * s, wm);
	if (touch) r->select = view_button(r, "Select", 21, select_action, 3 * s, wm);
	r->scroll = new_window("sample scroll", 0, 0, 1, s, wm->button_color, win, scrollbar_handler, wm);
	if (r->scroll) {
		const int line = char_y_size(win->font, wm), g = wm->interelement_space;
		set_window_action_handler(r->scroll, scroll_action, r);
		set_window_controller(r->scroll, CONTROLLER_X1, wm, (touch ? 4 : 3) * s);
		set_window_controller(r->scroll, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(r->scroll, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + s + line, LAYOUT_MIN,
			20 * s);
		set_window_controller(r->scroll, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, g + line, LAYOUT_MIN,
			21 * s);
	}
	sample_editor_make_menu(r);
}

// The right-click "Sample" popup.
void view_popup(sample_editor_right_data* r, wm_event* evt, window_manager* wm)
{
	sample_edit_view* v = attached(r);
	if (!v) return;
	window* win = r->win;
	const sample_editor_seen saved = save_view(r, v);
	// The popup opens at the click's screen position.
	const int item = popup_menu(tsynth_get_string(338), r->menu, win->screen_x + evt->x, win->screen_y + evt->y,
		wm->menu_color, wm);
	// The popup ran the event loop: the view or the module may be gone.
	if (!sample_editor_alive(saved)) return;
	run_item(r, item, wm);
}

}  // namespace

int sample_panel_grid_slot(int x, int y, int s, int first)
{
	// Example: size 20, x 45, y 25 and first 16 give column 2, row 1 and slot 26. Points outside
	// the 8 by 2 grid give -1.
	if (s <= 0 || x < 0 || y < 0 || x >= 8 * s || y >= 2 * s) return -1;
	return x / s + (y / s) * 8 + first;
}

int sample_panel_shown_note(int key, int rel_note, int finetune, uint32_t version)
{
	// For one song version keys are shown unshifted. Otherwise the relative note is subtracted and
	// a finetune beyond ±128 shifts the note by one: key 60, relative note 12 and finetune -200
	// show as 49.
	if (version == 0x01070000) return key;
	int n = key - rel_note;
	if (finetune < -128) n++;
	else if (finetune >= 128) n--;
	return n;
}

int sample_panel_map_key(int x, int k, int scroll, int w)
{
	if (x < 0 || k <= 0) return -1;
	// Inverse of panel_draw's key position: x 220, key width 10, scroll 60 and width 400 give key
	// 62. Points left of key 0 give -1.
	const int64_t n = (int64_t)x + (int64_t)k * scroll - w / 2;
	if (n < 0) return -1;
	return (int)std::min<int64_t>(n / k, INT32_MAX);
}

int64_t sample_view_x(int64_t frame, const sample_edit_view* v, int w)
{
	// Zoom is frames per 32 pixels: centre 1000, zoom 64 and width 400 put frame 1320 at x 360.
	// Without a zoom every frame maps to the middle.
	if (v->zoom <= 0) return w / 2;
	const int64_t x = w / 2 + (frame - v->centre) * 32 / v->zoom;
	return std::clamp<int64_t>(x, -k_x_limit, k_x_limit);
}

int64_t sample_view_frame(int64_t x, const sample_edit_view* v, int w)
{
	// Inverse of sample_view_x; a negative zoom maps every x to the centre.
	return v->centre + (x - w / 2) * std::max(v->zoom, 0) / 32;
}

void sample_view_refit(sample_edit_view* v, int64_t frames, int s, int w)
{
	// The smallest zoom that fits every frame into max(w, s) pixels, rounded up. For example, 1000
	// frames over 300 pixels give 106, which would show 301 pixels, so the zoom becomes 107.
	const int64_t m = std::max(std::max(s, w), 1);
	int64_t z = std::max<int64_t>(frames * 32 / m, 1);
	if (frames * 32 / z > m) z++;
	v->zoom = (int32_t)std::min<int64_t>(z, INT32_MAX);
	v->centre = (int32_t)std::min<int64_t>(frames / 2, INT32_MAX);
}

void sample_view_status(char* out, size_t size, const char* base, int base_note, int bits, int channels,
	int rate, uint64_t bytes, int64_t frames)
{
	char note[3], format[24], duration[40];
	note_name(base_note, note);
	if (channels > 1) snprintf(format, sizeof(format), "%d%s*%d", bits, "bit", channels);
	else snprintf(format, sizeof(format), "%d%s", bits, "bit");
	if (rate <= 0) rate = SAMPLER_DEFAULT_RATE;
	uint64_t shown = bytes;
	const char* unit = "b";
	// Sizes are truncated to whole units, so 3000 bytes show as 2 kb.
	if (bytes >= 1048576) shown = bytes >> 20, unit = "mb";
	else if (bytes >= 1024) shown = bytes >> 10, unit = "kb";
	const int64_t ms = std::max<int64_t>(frames, 0) * 1000 / rate;
	const int hund = (int)(ms % 1000 / 10), sec = (int)(ms / 1000 % 60);
	// The duration grows from seconds to minutes and hours: 75500 ms shows as 01m:15.50s.
	if (ms < 60000)
		snprintf(duration, sizeof(duration), "%02d.%02d%s", (int)(ms / 1000), hund, "s");
	else if (ms < 3600000)
		snprintf(duration, sizeof(duration), "%02d%s:%02d.%02d%s", (int)(ms / 60000), "m", sec, hund, "s");
	else
		snprintf(duration, sizeof(duration), "%02d%s:%02d%s:%02d.%02d%s", (int)std::min<int64_t>(ms / 3600000, 99999),
			"h", (int)(ms / 60000 % 60), "m", sec, hund, "s");
	snprintf(out, size, "%s %s; %s; %d %s; %d %s; %s", base, note, format, rate, "Hz", (int)std::min<uint64_t>(shown, INT32_MAX),
		unit, duration);
}

int64_t sample_view_offset_box(char* out, size_t size, int64_t edge, int64_t frames, int64_t edge_x, int text_w,
	int w, int space)
{
	// The first number is the edge as a fraction of the length in 32768ths, and the second is the
	// edge in 256-frame units, both in hex. An edge of 4096 in 16384 frames gives 2000 and 10.
	const unsigned e07 = frames > 0 ? (unsigned)(edge * 32768 / frames) : 0;
	snprintf(out, size, "07: %x; 09: %x", e07, (unsigned)(edge >> 8));
	if (edge_x + space + text_w <= w) return edge_x + space;
	return edge_x - space - text_w;
}

int sample_view_loop_drag(sample_editor_right_data* r, int x)
{
	sample_edit_view* v = attached(r);
	sample_edit_target t;
	if (!slot_of(v, &t) || v->zoom <= 0) return -1;
	const int64_t d = (int64_t)x - r->press_x;
	int64_t start, end;
	// Start is clamped to 0..L-1 and end to 0..L. Both move from the press distance at zoom / 32
	// frames per pixel.
	if (r->drag == SAMPLE_DRAG_LOOP_START) {
		start = std::clamp<int64_t>(r->drag1 + d * v->zoom / 32, 0, std::max<int64_t>(t.L - 1, 0));
		end = r->drag2;
		// Example: a loop of 100..500 at zoom 32 with the start handle dragged 450 pixels right.
		// Start 550 passes the end, so the drag becomes an end drag with bounds 500 and 550,
		// measured from the new x from then on.
		if (start > end) {
			// The start handle passed the end: the former end is the start now.
			r->drag = SAMPLE_DRAG_LOOP_END;
			r->press_x = x;
			std::swap(r->drag1, r->drag2);
			r->drag2 = (int32_t)start;
			std::swap(start, end);
		}
	} else {
		end = std::clamp<int64_t>(r->drag2 + d * v->zoom / 32, 0, t.L);
		start = r->drag1;
		if (end < start) {
			r->drag = SAMPLE_DRAG_LOOP_START;
			r->press_x = x;
			std::swap(r->drag1, r->drag2);
			r->drag1 = (int32_t)end;
			std::swap(start, end);
		}
	}
	// The header is written under the module mutex; a failed lock logs the error and leaves the
	// loop as it was.
	omutex* m = tsynth_get_module_mutex(v->mod_num, v->net);
	const int err = m ? sample_view_lock(m) : -1;
	if (err) {
		olog_message(r->drag == SAMPLE_DRAG_LOOP_START ? "sample_editor loop start moving: mutex lock error %d\n"
													   : "sample_editor loop end moving: mutex lock error %d\n", err);
		return -1;
	}
	sampler_wr32(t.header + SAMPLER_S_LOOP_START, (uint32_t)start);
	sampler_wr32(t.header + SAMPLER_S_LOOP_LEN, (uint32_t)(end - start));
	omutex_unlock(m);
	v->net->change_counter++;
	return 0;
}

// Returns 1 when the keymap action was handled, and 0 to pass the key on.
int sample_view_key(sample_edit_view* v, int action, bool shift)
{
	int command = -1;
	switch (action) {
	case 12:
		// Begins a keyboard selection anchored at the current start; the start then moves on its
		// own until action 13.
		v->anchor = v->sel_start;
		v->sel_len = 0;
		v->sel_begin_mode = 1;
		return 1;
	case 13:
		if (v->sel_begin_mode) {
			const int32_t prev = v->sel_start;
			v->sel_start = v->anchor;
			// The selection runs from the anchor to where the start moved, keeping the sign:
			// anchor 100 and start 40 give length -60.
			v->sel_len = (int32_t)std::clamp<int64_t>((int64_t)prev - v->anchor, INT32_MIN, INT32_MAX);
			v->sel_begin_mode = 0;
		}
		return 1;
	case 14: command = SAMPLE_CMD_SELECT_ALL; break;
	case 15: command = SAMPLE_CMD_CUT; break;
	case 16: command = SAMPLE_CMD_COPY; break;
	case 17: command = SAMPLE_CMD_PASTE; break;
	case 21:
	case 22: command = SAMPLE_CMD_DELETE; break;
	case 99: command = SAMPLE_CMD_PASTE_MIX; break;
	case 3:
	case 4: {
		// Steps by zoom / 32 frames, at least 1; with shift the length moves instead of the start.
		const int64_t step = std::max(1, v->zoom >> 5) * (action == 3 ? -1 : 1);
		int32_t& field = shift ? v->sel_len : v->sel_start;
		field = (int32_t)std::clamp<int64_t>(field + step, INT32_MIN, INT32_MAX);
		return 1;
	}
	default: return 0;
	}
	sample_editor_do_menu_command(command, v, nullptr);
	return 1;
}

void sample_editor_make_menu(sample_editor_right_data* r)
{
	const sample_edit_view* v = r->panel ? &r->panel->view : nullptr;
	const bool ending = v && v->sel_begin_mode;
	std::string t;
	// One item per line, copied into r->menu and cut at its size. Menu positions are the item
	// numbers run_item receives.
	t += std::string(tsynth_get_string(334)) + "@\n";
	t += std::string(wm_get_string(19)) + "@\n";
	t += std::string(wm_get_string(13)) + "@\n";
	t += std::string(wm_get_string(14)) + "@\n";
	t += std::string(tsynth_ui_string(193)) + "\n";
	// This label follows sel_begin_mode, which is why actions 12 and 13 rebuild the menu.
	t += std::string(tsynth_ui_string(ending ? 197 : 196)) + "\n";
	for (int id : { 25, 20, 27, 30 }) t += std::string(wm_get_string(id)) + "\n";
	t += std::string(tsynth_ui_string(198)) + "\n";
	t += std::string(tsynth_get_string(335)) + "\n";
	t += std::string(tsynth_ui_string(298)) + "\n";
	t += std::string(tsynth_get_string(336)) + "\n";
	t += std::string(tsynth_get_string(337)) + "\n";
	t += std::string(tsynth_get_string(313)) + " ...@\n";
	t += std::string(tsynth_get_string(326)) + " ...@";
	snprintf(r->menu, sizeof(r->menu), "%s", t.c_str());
	if (r->menu_button) button_set_menu(r->menu_button, r->menu);
}

int sample_editor_handler_left(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sample_editor_left_data* p = (sample_editor_left_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sample_editor_left_data);
	case EVT_AFTER_CREATE: panel_create(p, win, wm); return 1;
	case EVT_DRAW: panel_draw(p, win, wm); return 1;
	case EVT_MOUSE_DOWN:
	// Presses and moves go to the slot grid and the note map.
	case EVT_MOUSE_MOVE: return panel_pointer(p, evt, wm);
	// Kept here: passed on, a release would reach the first child bar, which
	// reports a value it was never dragged to.
	case EVT_MOUSE_UP:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return 1;
	// Only the undo and redo shortcuts are kept, and only while the panel is visible.
	case EVT_KEY_DOWN: return win->visible && sampler_editor_undo_key(evt, wm) ? 1 : 0;
	default: return 0;
	}
}

int sample_editor_handler_right(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	sample_editor_right_data* r = (sample_editor_right_data*)win->data;
	switch (evt->type) {
	case EVT_GET_DATA_SIZE: return sizeof(sample_editor_right_data);
	case EVT_AFTER_CREATE: view_create(r, win, wm); return 1;
	case EVT_BEFORE_CLOSE: return 1;
	case EVT_DRAW: view_draw(r, win, wm); return 1;
	case EVT_UNFOCUS:
		// A lost release would leave a drag or a pinch pointer active, so losing focus clears
		// them.
		r->drag = SAMPLE_DRAG_NONE;
		if (sample_edit_view* v = attached(r)) v->down[0] = v->down[1] = 0;
		return 1;
	case EVT_MOUSE_DOWN:
		// Pointer 0 is recorded before the press acts.
		view_pointer0(r, evt, SAMPLE_PTR_DOWN);
		view_press(r, evt, wm);
		return 1;
	case EVT_MOUSE_MOVE:
		// While two pointers pinch, the move belongs only to the gesture.
		if (view_pointer0(r, evt, SAMPLE_PTR_MOVE)) draw_window(win, wm);
		else view_move(r, evt, wm);
		return 1;
	case EVT_MOUSE_UP:
		r->drag = SAMPLE_DRAG_NONE;
		view_pointer0(r, evt, SAMPLE_PTR_UP);
		return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: view_touch(r, evt, wm); return 1;
	case EVT_KEY_DOWN: {
		if (!win->visible) return 0;
		if (sampler_editor_undo_key(evt, wm)) return 1;
		sample_edit_view* v = attached(r);
		if (!v) return 0;
		const bool shift = evt->flags & EVT_FLAG_SHIFT;
		int a = keymap_get_action(wm->keymap, 0, evt->key, evt->flags & EVT_FLAG_MODS, 0, 0, wm);
		// With shift, the step actions 3 and 4 and unmapped keys are looked up again without
		// shift, so shift plus a step changes the length.
		if (shift && (a == 3 || a == 4 || a < 0))
			a = keymap_get_action(wm->keymap, 0, evt->key, (evt->flags & EVT_FLAG_MODS) & ~EVT_FLAG_SHIFT, 0, 0, wm);
		if (!sample_view_key(v, a, shift)) return 0;
		if (a == 12 || a == 13) sample_editor_make_menu(r);
		draw_window(win, wm);
		return 1;
	}
	default: return 0;
	}
}

void sample_editor_attach(window* left, window* right, sampler_data* d, int mod_num, tsynth_net* net)
{
	// Links the panel and the view to a module; windows with other handlers are ignored.
	sample_editor_left_data* p = left_of(left);
	if (!p) return;
	p->data = d;
	p->mod_num = mod_num;
	p->net = net;
	p->view.mod_num = mod_num;
	p->view.net = net;
	if (right && right->handler == sample_editor_handler_right) {
		sample_editor_right_data* r = (sample_editor_right_data*)right->data;
		r->panel = p;
		// Rebuilt now that the view has a panel to read sel_begin_mode from.
		sample_editor_make_menu(r);
	}
}

int sampler_load_handler(void* user_data, window*, window_manager* wm)
{
	// user_data is the window whose module reference is used.
	const module_gui_ref* ref = module_gui_get_ref((window*)user_data);
	if (!ref || !ref->net || ref->mod_num < 0) return 0;
	const module_gui_ref saved = *ref;
	sampler_data* d = sampler_get_data(saved.mod_num, saved.net);
	// Refuses when the reference no longer matches the live data, while a dialog is already open,
	// or when there is no module window manager.
	if (!d || d != saved.mod_data || d->dialog_busy || !module_gui_wm(saved.net)) return 0;
	// dialog_busy stays set across the dialog, and the check above then turns away a second load.
	d->dialog_busy = 1;
	const std::string title = std::string(tsynth_get_string(303)) + " (XI/WAV/AIFF/RAW)";
	sample_file_preview(saved.net, wm);
	const char* name = fdialog(title.c_str(), nullptr, ".kalder_opensample", nullptr, FDIALOG_FLAG_OPEN, wm);
	// The dialog ran the event loop: the Sampler may be gone, with its guard.
	if (!module_gui_alive(saved)) return 0;
	if (name) {
		// The window manager's copy lasts only until the next dialog.
		char* path = (char*)omem_new(2048, "sampler_load_handler");
		if (path) {
			snprintf(path, 2048, "%s", name);
			sampler_load(path, 0, saved.mod_num, saved.net, -1, 1);
			omem_free(path);
		}
		if (!module_gui_alive(saved)) return 0;
	}
	// Cleared only while the module is alive; each return taken after its data went away skips
	// this.
	d->dialog_busy = 0;
	draw_window(saved.win, wm);
	return 0;
}

int sample_editor_current_slot(window* left)
{
	const sample_editor_left_data* p = left_of(left);
	return p ? p->view.slot : -1;
}

int sample_editor_content_height(window* left)
{
	const sample_editor_left_data* p = left_of(left);
	return p ? p->content_height : 0;
}

sample_editor_seen sample_editor_remember(window* win, int mod_num, tsynth_net* net)
{
	// Snapshot of the window's id and the module's data pointer, compared later by
	// sample_editor_alive.
	return { win, win->id, mod_num, net, net->mods[mod_num].data };
}

bool sample_editor_alive(const sample_editor_seen& s)
{
	// Alive only when the window keeps its id and is not removed, and the module slot is still
	// used with the same data pointer.
	return s.win->id == s.id && !(s.win->flags & WIN_FLAG_REMOVED) && tsynth_module_used(s.mod_num, s.net)
		&& s.net->mods[s.mod_num].data == s.data;
}

// Undo and redo (actions 0 and 1 of the shortcut map) work on the project's
// journal, which holds no sample or envelope edit: passed on, they would reach
// the pattern editor and undo a module, link or note instead of what the user
// did here. The editor keeps them.
bool sampler_editor_undo_key(const wm_event* evt, window_manager* wm)
{
	const int a = keymap_get_action(wm->keymap, 0, evt->key, evt->flags & EVT_FLAG_MODS, 0, 0, wm);
	return a == 0 || a == 1;
}

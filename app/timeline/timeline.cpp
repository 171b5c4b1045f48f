// The timeline container and the editing surface's input: view, cursor,
// presses, drags, pinches, keys, buttons, scroll bars and the view file.
#include "app/timeline/timeline.h"
#include "app/timeline/timeline_ops.h"
#include "app/network/ctl_panel.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_props.h"
#include "app/strings.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "engine/patterns.h"
#include "engine/transport.h"
#include "wm/keymap.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Main keymap actions the surface answers, with their menu operations.
struct key_op
{
	// Action number that keymap_get_action returns for the main keymap section; key_down compares
	// it against each entry in turn.
	int action;
	// Menu operation passed to timeline_menu_op, acting at TIMELINE_AT_CURSOR, when that action
	// arrives.
	int op;
};
// key_down scans this table in order and stops at the first match; actions 21 and 22 lead to the
// same operation 1.
const key_op k_key_ops[] = { { 2, 0 }, { 14, 4 }, { 15, 5 }, { 16, 6 }, { 17, 7 }, { 18, 8 }, { 19, 9 }, { 21, 1 },
	{ 22, 1 } };

// Saturates rather than wraps, so scaled pixel arithmetic that overflows writes INT32_MAX or
// INT32_MIN into a 32-bit view or cursor field; e.g. 3,000,000,000 becomes INT32_MAX.
int32_t clamp32(int64_t v)
{
	return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Writes through std::atomic_ref with relaxed order, so the engine's shared fields are stored as
// whole values; no ordering with other stores is implied.
void store32(int32_t* p, int32_t v)
{
	std::atomic_ref<int32_t>(*p).store(v, std::memory_order_relaxed);
}

// Same relaxed whole-value store, for the pattern flags words.
void store_flags(uint32_t* p, uint32_t v)
{
	std::atomic_ref<uint32_t>(*p).store(v, std::memory_order_relaxed);
}

// Null when the editor data or its main window data is absent; grids and the callers below take
// that case.
kalder_engine* engine_of(timeline_editor_data* d)
{
	return d && d->main ? d->main->engine : nullptr;
}

// Track-axis scale: zoom times track_k over 128. With track_k at its initial 128 it equals zoom;
// zoom 96 with track_k 64 gives 48.
int64_t track_scale(const timeline_editor_data* d)
{
	return (int64_t)d->zoom * d->track_k / 128;
}

// Scales of the screen's horizontal and vertical axes.
int64_t h_scale(const timeline_editor_data* d)
{
	// A nonzero orientation puts time on the vertical axis, so the horizontal axis then carries
	// tracks.
	return d->orientation ? track_scale(d) : d->zoom;
}

int64_t v_scale(const timeline_editor_data* d)
{
	return d->orientation ? d->zoom : track_scale(d);
}

// Returned as a pointer so callers can read and also move the time-axis centre, whichever of
// centre_x or centre_y it is.
int32_t* time_centre(timeline_editor_data* d)
{
	return d->orientation ? &d->centre_y : &d->centre_x;
}

int32_t* track_centre(timeline_editor_data* d)
{
	return d->orientation ? &d->centre_x : &d->centre_y;
}

// Without an engine both grid steps are 4; engine values below 1 are raised to 1, so products such
// as grid_scale * g1 are never zero.
void grids(kalder_engine* e, int* g1, int* g2)
{
	*g1 = e ? std::max(1, (int)e->tgrid) : 4;
	*g2 = e ? std::max(1, (int)e->tgrid2) : 4;
}

// Zeroes play_marker in the main window data and in the engine's shared copy; callers do this
// before they move the view or the cursor themselves.
void stop_following(window* main_win)
{
	kalder_window_data* m = check_kalder_win(main_win, "timeline_dont_check_cursor");
	if (!m) return;
	m->play_marker = 0;
	if (m->engine) kalder_shared(m->engine->play_marker).store(0, std::memory_order_relaxed);
}

void redraw_root(window_manager* wm)
{
	if (wm->root) draw_window(wm->root, wm);
}

// Slot under window point (x, y), last slot first; -1 none.
int hit_test(timeline_editor_data* d, int x, int y)
{
	// Works in axis terms: a is the pointer along the time axis, b along the track axis, text and
	// kext the window's extents along them.
	kalder_engine* e = engine_of(d);
	if (!e || !d->win) return -1;
	int a = d->orientation ? y : x, b = d->orientation ? x : y;
	int text = d->orientation ? d->win->ysize : d->win->xsize, kext = d->orientation ? d->win->xsize : d->win->ysize;
	int64_t ts = d->zoom, ks = track_scale(d);
	// Slots are walked from last to first, so where patterns overlap the one in the higher slot is
	// hit.
	for (int s = e->pats_num - 1; s >= 0; s--) {
		kalder_pattern* p = e->pats[s];
		if (!p) continue;
		const kalder_pattern_info& in = e->pats_info[s];
		int64_t t0 = timeline_to_pixel(in.x, *time_centre(d), ts, text);
		int64_t k0 = timeline_to_pixel(in.y, *track_centre(d), ks, kext);
		// Pixel length of the pattern on each axis: lines rows on the time axis, ysize on the
		// track axis, times the scale over 128; e.g. 16 lines at zoom 256 span 32 pixels.
		int64_t tl = (ts * p->lines) >> 7, kl = (ks * p->ysize) >> 7;
		// Half-open test: the pixel just past the far edge belongs to the next pattern.
		if (t0 <= a && a < t0 + tl && k0 <= b && b < k0 + kl) return s;
	}
	return -1;
}

void clear_selection(kalder_engine* e)
{
	// Only flags words that carry the selected bit are rewritten; every other bit is kept.
	for (int s = 0; s < e->pats_num; s++) {
		uint32_t f = e->pats_info[s].flags;
		if (f & KALDER_PATTERN_INFO_FLAG_SELECTED) store_flags(&e->pats_info[s].flags, f & ~KALDER_PATTERN_INFO_FLAG_SELECTED);
	}
}

void select_slot(kalder_engine* e, int s)
{
	store_flags(&e->pats_info[s].flags, e->pats_info[s].flags | KALDER_PATTERN_INFO_FLAG_SELECTED);
}

// Adds a KALDER_ACTION_SUPERTRACK_MUTE action for supertrack n and closes the undo level, so each
// call is undone on its own; the zeroed action leaves its other fields at 0.
void record_supertrack_mute(kalder_engine* e, int n)
{
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_SUPERTRACK_MUTE;
	a.par0 = n;
	undo_add_action(&a, &e->undo);
	undo_next_level(&e->undo);
}

// Supertrack column position of track-axis pixel b.
int32_t track_pos(timeline_editor_data* d, int b)
{
	// Converts a track-axis pixel to a position with the track scale; left_press and mouse_move
	// divide it by 32 to get the supertrack.
	int kext = d->orientation ? d->win->xsize : d->win->ysize;
	return timeline_from_pixel(b, *track_centre(d), track_scale(d), kext);
}

int32_t ruler_line(timeline_editor_data* d, int a, wm_event* evt)
{
	kalder_engine* e = engine_of(d);
	int text = d->orientation ? d->win->ysize : d->win->xsize;
	int32_t pos = timeline_from_pixel(a, *time_centre(d), d->zoom, text);
	if (d->snap && !(evt->flags & EVT_FLAG_SHIFT)) {
		int g1, g2;
		grids(e, &g1, &g2);
		pos = timeline_snap(pos, d->grid_scale * g1);
	}
	return pos;
}

// Pans relative to the press: the centres saved in mouse_down, less the pointer travel in song
// units (pixels * 128 / scale); e.g. dx 64 at h_scale 256 moves centre_x back by 32. An axis with
// scale 0 stays at its saved centre.
void pan_by(timeline_editor_data* d, int dx, int dy)
{
	int64_t hs = h_scale(d), vs = v_scale(d);
	d->centre_x = clamp32(d->press_centre_x - (hs ? (int64_t)dx * 128 / hs : 0));
	d->centre_y = clamp32(d->press_centre_y - (vs ? (int64_t)dy * 128 / vs : 0));
}

// Floor of the square root; pointer distances squared pass 32 bits.
int isqrt64(int64_t v)
{
	if (v <= 0) return 0;
	// bit starts at the largest power of four not above v; each round settles one result bit, so
	// 10 gives 3 and 16 gives 4.
	int64_t r = 0, bit = (int64_t)1 << 62;
	while (bit > v) bit >>= 2;
	while (bit) {
		if (v >= r + bit) {
			v -= r + bit;
			r = (r >> 1) + bit;
		} else {
			r >>= 1;
		}
		bit >>= 2;
	}
	return (int)r;
}

// Takes the reference of a pinch (both pointers down) or of the pan by the
// one pointer left; with none down the pinch ends.
void pinch_reference(timeline_editor_data* d)
{
	// Stores zoom and both centres as the base that timeline_pinch measures from, each time the
	// set of pointers down changes.
	d->pinch_zoom = d->zoom;
	d->pinch_centre_x = d->centre_x;
	d->pinch_centre_y = d->centre_y;
	// With two pointers down, the reference distance is held at 1 or more so timeline_pinch never
	// divides by zero, and the midpoint becomes the anchor.
	if (d->ptr0_down && d->ptr1_down) {
		int64_t dx = d->ptr_x[1] - d->ptr_x[0], dy = d->ptr_y[1] - d->ptr_y[0];
		d->pinch_dist = std::max(1, isqrt64(dx * dx + dy * dy));
		d->pinch_mid_x = (d->ptr_x[0] + d->ptr_x[1]) / 2;
		d->pinch_mid_y = (d->ptr_y[0] + d->ptr_y[1]) / 2;
		d->pinching = 1;
	} else if (d->pinching && (d->ptr0_down || d->ptr1_down)) {
		int i = d->ptr0_down ? 0 : 1;
		d->pinch_dist = 1;
		d->pinch_mid_x = d->ptr_x[i];
		d->pinch_mid_y = d->ptr_y[i];
	} else {
		d->pinching = 0;
	}
}

// One axis of the pinch: the point under the reference middle stays under the middle.
int32_t pinch_axis(int64_t ref_centre, int64_t ref_mid, int64_t mid, int64_t old_scale, int64_t new_scale, int ext)
{
	// Finds the song position under the reference midpoint at the old scale, then subtracts the
	// new midpoint's offset at the new scale. E.g. ref_centre 1000, ext 800, ref_mid 600 at scale
	// 128 gives 1200; mid 600 at scale 256 yields centre 1200 - 100 = 1100.
	int64_t v = ref_centre;
	if (old_scale) v += (ref_mid - ext / 2) * 128 / old_scale;
	if (new_scale) v -= (mid - ext / 2) * 128 / new_scale;
	return clamp32(v);
}

// Moves every selected pattern by the pointer travel since the press; each event starts again from
// saved_x and saved_y, so rounding and snapping never add up over events.
void drag_patterns(timeline_editor_data* d, int x, int y, wm_event* evt)
{
	kalder_engine* e = engine_of(d);
	int dx = x - d->press_x, dy = y - d->press_y;
	if (dx == 0 && dy == 0) {
		// back at the press point: the patterns stand where they stood (unsnapped)
		for (int s = 0; s < e->pats_num; s++) {
			kalder_pattern_info* in = &e->pats_info[s];
			if (!e->pats[s] || !(in->flags & KALDER_PATTERN_INFO_FLAG_SELECTED)) continue;
			store32(&in->x, in->saved_x);
			store32(&in->y, in->saved_y);
		}
		return;
	}
	int g1, g2;
	grids(e, &g1, &g2);
	int64_t ts = d->zoom, ks = track_scale(d);
	// ta and ka are the travel along the time and track axes; it is converted to song units once
	// and added to each saved position.
	int64_t ta = d->orientation ? dy : dx, ka = d->orientation ? dx : dy;
	int64_t mx = ts ? ta * 128 / ts : 0, my = ks ? ka * 128 / ks : 0;
	bool snap = d->snap && !(evt->flags & EVT_FLAG_SHIFT);
	// Counts the selected patterns moved by this event; mouse_up and unfocus pass the count to
	// timeline_action_move_patterns.
	d->moved = 0;
	for (int s = e->pats_num - 1; s >= 0; s--) {
		kalder_pattern_info* in = &e->pats_info[s];
		if (!e->pats[s] || !(in->flags & KALDER_PATTERN_INFO_FLAG_SELECTED)) continue;
		d->moved++;
		int64_t nx = in->saved_x + mx, ny = in->saved_y + my;
		// Time snaps to grid_scale * g1 lines, the track axis to grid_scale2; Shift turns snapping
		// off for the move.
		if (snap) {
			nx = timeline_snap(nx, d->grid_scale * g1);
			ny = timeline_snap(ny, d->grid_scale2);
		}
		store32(&in->x, kalder_clamp_song_line(nx));
		store32(&in->y, kalder_clamp_song_line(ny));
	}
}

// Marks in a bit set each pattern that lies wholly inside the band from the press point to (x, y);
// the marks become selections only in mouse_up.
void rubber_band(timeline_editor_data* d, int x, int y)
{
	kalder_engine* e = engine_of(d);
	int xs = d->win->xsize, ys = d->win->ysize;
	// Corners are converted with the screen axes' scales, so the ranges are in centre_x and
	// centre_y terms; the swap below turns them into time and track ranges when orientation is
	// set.
	int32_t px = timeline_from_pixel(d->press_x, d->centre_x, h_scale(d), xs);
	int32_t py = timeline_from_pixel(d->press_y, d->centre_y, v_scale(d), ys);
	int32_t cx = timeline_from_pixel(x, d->centre_x, h_scale(d), xs);
	int32_t cy = timeline_from_pixel(y, d->centre_y, v_scale(d), ys);
	int64_t t0 = std::min(px, cx), t1 = std::max(px, cx), k0 = std::min(py, cy), k1 = std::max(py, cy);
	if (d->orientation) {
		std::swap(t0, k0);
		std::swap(t1, k1);
	}
	// Pixel size of the band; unfocus reads a nonzero size as a band still on screen.
	d->band_w = x - d->press_x;
	d->band_h = y - d->press_y;
	// One bit per slot plus spare words. The set only grows, and a new one comes zeroed from
	// omem_znew; when allocation fails the old set stays and this move marks nothing.
	int need = e->pats_num / 32 + 8;
	if (d->marks_words < need) {
		uint32_t* m = (uint32_t*)omem_znew((size_t)need * 4, "timeline_editor_handler");
		if (!m) return;   // no room: this move marks nothing
		omem_free(d->marks);
		d->marks = m;
		d->marks_words = need;
		d->mark_count = 0;
	}
	// The set is cleared only when bits are set, so moves that mark nothing leave it untouched.
	if (d->mark_count) memset(d->marks, 0, (size_t)d->marks_words * 4);
	d->mark_count = 0;
	for (int s = 0; s < e->pats_num; s++) {
		kalder_pattern* p = e->pats[s];
		if (!p) continue;
		const kalder_pattern_info& in = e->pats_info[s];
		if (in.x >= t0 && in.y >= k0 && (int64_t)in.x + p->lines < t1 && (int64_t)in.y + p->ysize < k1) {
			// Bit s & 31 of word s >> 5: slot 37 is bit 5 of word 1.
			d->marks[s >> 5] |= 1u << (s & 31);
			d->mark_count++;
		}
	}
}

void left_press(timeline_editor_data* d, wm_event* evt, window_manager* wm)
{
	kalder_engine* e = engine_of(d);
	int x = evt->x, y = evt->y;
	int a = d->orientation ? y : x, b = d->orientation ? x : y;
	// A press on the ruler strip starts a ruler gesture: the corner resizes the ruler (gesture 1),
	// the rest places the ruler line (gesture 2). TIMELINE_PRESS_ON_RULER in press_x keeps
	// mouse_move from panning, banding or dragging.
	if (b < d->ruler_size) {
		d->press_x = TIMELINE_PRESS_ON_RULER;
		if (a < d->corner_size) {
			d->gesture = 1;
			d->gesture_start = b;
			d->gesture_value = d->ruler_size;
		} else {
			d->gesture = 2;
			d->ruler_pos = ruler_line(d, a, evt);
		}
		redraw_root(wm);
		return;
	}
	if (e && (e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS) && a < d->column_size) {
		int32_t p = track_pos(d, b);
		// Positions 0..2047 map to supertracks 0..63 by p / 32; e.g. p 100 is supertrack 3.
		// gesture_value keeps the one recorded so that a drag records each new supertrack once.
		if (p >= 0 && p < 2048) {
			d->press_x = TIMELINE_PRESS_ON_RULER;
			d->gesture = 3;
			record_supertrack_mute(e, p / 32);
			d->gesture_value = p / 32;
			redraw_root(wm);
			return;
		}
	}
	d->gesture = 0;
	stop_following(d->main_win);
	d->on_pattern = 0;
	// hit is the slot under the pointer, or -1 for empty space; it is stored in last_clicked for
	// double-click matching.
	int hit = hit_test(d, x, y);
	bool ctrl = evt->flags & EVT_FLAG_CTRL;
	if (e) {
		if (hit >= 0) {
			d->on_pattern = 1;
			// Without Ctrl, clicking an unselected pattern replaces the selection, while clicking
			// one already selected keeps the whole group for the drag.
			if (!ctrl && !(e->pats_info[hit].flags & KALDER_PATTERN_INFO_FLAG_SELECTED)) clear_selection(e);
			select_slot(e, hit);
			store32(&e->cur_pattern, hit);
			// While a loop pattern is set, the clicked slot is also stored as next_loop_pat.
			if (e->loop_pat >= 0) store32(&e->next_loop_pat, hit);
		} else {
			if (!ctrl) clear_selection(e);
			// Empty space moves the cursor to the press, snapped as timeline_set_cursor decides.
			timeline_set_cursor(x, y, d, evt);
		}
		// Every placed pattern keeps its press position: patterns selected
		// during the drag move (and undo) from there too.
		for (int s = 0; s < e->pats_num; s++) {
			if (!e->pats[s]) continue;
			e->pats_info[s].saved_x = e->pats_info[s].x;
			e->pats_info[s].saved_y = e->pats_info[s].y;
		}
	}
	d->ptr0_down = 1;
	d->ptr_x[0] = x;
	d->ptr_y[0] = y;
	// A touch pointer already down makes this press the second finger of a pinch.
	if (d->ptr1_down) pinch_reference(d);
	d->press_x = x;
	d->press_y = y;
	// A double click counts only when it lands on the same target as the last press; two presses
	// on empty space both have hit -1.
	if ((evt->flags & EVT_FLAG_DOUBLE_CLICK) && d->last_clicked == hit) {
		if (hit < 0) {
			int g1, g2;
			grids(e, &g1, &g2);
			// Empty space runs menu operation 0 at g1 * g2 lines before and 16 tracks above the
			// cursor; a pattern opens its properties.
			timeline_menu_op(d, 0, d->cursor_line - g1 * g2, d->cursor_track - 16, wm);
		} else {
			show_pattern_properties(d->main_win);
		}
	}
	d->last_clicked = hit;
	redraw_root(wm);
}

void open_menu(timeline_editor_data* d, int x, int y, window_manager* wm)
{
	window* parent = d->win->parent;
	// The menu belongs to the container, so the editor's parent must be a timeline window with
	// data.
	if (!parent || parent->handler != timeline_handler || !parent->data) {
		olog_message("timeline_make_menu(): wrong window!\n");
		return;
	}
	timeline_data* c = (timeline_data*)parent->data;
	timeline_make_menu(c, wm);
	if (!c->menu_text) return;
	int item = popup_menu(app_get_string(123), c->menu_text, x, y, wm->menu_color, wm);
	timeline_menu_op(d, item, TIMELINE_AT_CURSOR, 0, wm);
}

void mouse_down(timeline_editor_data* d, wm_event* evt, window_manager* wm)
{
	// The centres at press time are the base that pan_by subtracts pointer travel from.
	d->press_centre_x = d->centre_x;
	d->press_centre_y = d->centre_y;
	switch (evt->key) {
	case MOUSE_BUTTON_LEFT: left_press(d, evt, wm); return;
	case MOUSE_BUTTON_SCROLLUP:
		stop_following(d->main_win);
		// Each wheel step changes zoom by 16; zooming out stops at 16, so zoom 20 becomes 16 and
		// 16 stays.
		d->zoom = clamp32((int64_t)d->zoom + 16);
		break;
	case MOUSE_BUTTON_SCROLLDOWN:
		stop_following(d->main_win);
		if (d->zoom > 16) d->zoom = std::max(16, d->zoom - 16);
		break;
	// Middle press sets the cursor and starts a pan that lasts until the pointer is released.
	case MOUSE_BUTTON_MIDDLE:
		timeline_set_cursor(evt->x, evt->y, d, evt);
		stop_following(d->main_win);
		d->panning = 1;
		d->press_x = evt->x;
		d->press_y = evt->y;
		break;
	case MOUSE_BUTTON_RIGHT:
		// The cursor moves to the press first, so the chosen operation, acting at
		// TIMELINE_AT_CURSOR, works at the pressed point.
		timeline_set_cursor(evt->x, evt->y, d, evt);
		open_menu(d, -12345, -12345, wm);
		break;
	default: break;
	}
	redraw_root(wm);
}

void mouse_move(timeline_editor_data* d, wm_event* evt, window_manager* wm)
{
	kalder_engine* e = engine_of(d);
	int x = evt->x, y = evt->y;
	if (d->ptr0_down) {
		d->ptr_x[0] = x;
		d->ptr_y[0] = y;
	}
	// The pinch goes first; while pinching, ruler, band, pan and pattern drags are skipped.
	timeline_pinch(evt, d);
	if (d->pinching) {
		// Drawing is skipped for events flagged TIMELINE_MORE_MOVES.
		if (!(evt->flags & TIMELINE_MORE_MOVES)) draw_window(d->win, wm);
		return;
	}
	int a = d->orientation ? y : x, b = d->orientation ? x : y;
	bool left = evt->key & MOUSE_BUTTON_LEFT;
	if (left) {
		if (d->gesture == 2) {
			d->ruler_pos = ruler_line(d, a, evt);
		} else if (d->gesture == 3) {
			int32_t p = track_pos(d, b);
			// A mute is recorded only when the pointer enters a different 32-position range;
			// moving inside one range records nothing.
			if (e && p >= 0 && p <= 2047 && p / 32 != d->gesture_value) {
				record_supertrack_mute(e, p / 32);
				d->gesture_value = p / 32;
			}
		} else if (d->gesture == 1) {
			// New ruler size is the starting size plus the pointer's travel, never below
			// scrollbar_size; e.g. start 24, pressed at 10, now at 40, gives 54.
			d->ruler_size = clamp32(std::max<int64_t>((int64_t)b - d->gesture_start + d->gesture_value,
				d->win->wm->scrollbar_size));
		}
		// Empty space pans in pan mode, otherwise bands; on a pattern it drags, but during
		// playback it can only pan.
		if (d->press_x != TIMELINE_PRESS_ON_RULER && e) {
			if (!d->on_pattern) {
				if (d->pan_mode) pan_by(d, x - d->press_x, y - d->press_y);
				else rubber_band(d, x, y);
			} else if (e->playing) {
				if (d->pan_mode) pan_by(d, x - d->press_x, y - d->press_y);
			} else {
				drag_patterns(d, x, y, evt);
			}
		}
	}
	// The middle-button pan needs the panning flag set by the middle press.
	if ((evt->key & MOUSE_BUTTON_MIDDLE) && d->panning) pan_by(d, x - d->press_x, y - d->press_y);
	if (!(evt->flags & TIMELINE_MORE_MOVES) && d->win->parent) draw_window(d->win->parent, wm);
}

// Drops pointer 0. If the other pointer still pinches, the anchor is retaken from it, so the view
// keeps its place.
void release_pointer0(timeline_editor_data* d)
{
	d->ptr0_down = 0;
	if (d->pinching && d->ptr1_down) pinch_reference(d);
	else d->pinching = 0;
	d->panning = 0;
	d->band_w = d->band_h = 0;
}

void mouse_up(timeline_editor_data* d, wm_event* evt, window_manager* wm)
{
	kalder_engine* e = engine_of(d);
	if (evt->key == MOUSE_BUTTON_LEFT) {
		// Records the drag's undo entry before moved is cleared; nothing is recorded when no
		// selected pattern changed position.
		timeline_action_move_patterns(d->moved, d->main_win);
		d->moved = 0;
		// A ruler-line gesture ends by rewinding the engine to ruler_pos.
		if (d->gesture == 2 && e) kalder_rewind(d->ruler_pos, -1, e);
		d->gesture = 0;
		// Band marks are added to the current selection; nothing is cleared first.
		if (d->mark_count && d->marks && e) {
			for (int s = 0; s < e->pats_num && (s >> 5) < d->marks_words; s++)
				if ((d->marks[s >> 5] >> (s & 31)) & 1 && e->pats[s]) select_slot(e, s);
			memset(d->marks, 0, (size_t)d->marks_words * 4);
			d->mark_count = 0;
		}
	}
	release_pointer0(d);
	draw_window(d->win, wm);
}

// Ends every gesture when focus leaves. It returns 1 only when a band was on screen and has been
// erased.
int unfocus(timeline_editor_data* d, window_manager* wm)
{
	timeline_action_move_patterns(d->moved, d->main_win);
	d->moved = 0;
	d->gesture = 0;
	d->ptr0_down = d->ptr1_down = 0;
	d->pinching = 0;
	if (d->band_w || d->band_h) {
		d->panning = 0;
		d->band_w = d->band_h = 0;
		draw_window(d->win, wm);
		return 1;
	}
	return 0;
}

int touch(timeline_editor_data* d, wm_event* evt, window_manager* wm)
{
	int i = evt->scancode;
	// scancode is the pointer index; events for indexes above 1 are taken without effect.
	if (i > 1) return 1;
	d->ptr_x[i] = evt->x;
	d->ptr_y[i] = evt->y;
	// A second pointer down while pointer 0 is down starts a pinch; lifting it turns the pinch
	// into a one-pointer pan.
	if (evt->type == EVT_TOUCH_DOWN) {
		d->ptr1_down = 1;
		if (d->ptr0_down) pinch_reference(d);
	} else if (evt->type == EVT_TOUCH_UP) {
		d->ptr1_down = 0;
		if (d->pinching && d->ptr0_down) pinch_reference(d);
		else d->pinching = 0;
	} else {
		timeline_pinch(evt, d);
		if (!(evt->flags & TIMELINE_MORE_MOVES)) draw_window(d->win, wm);
	}
	return 1;
}

int key_down(timeline_editor_data* d, wm_event* evt, window_manager* wm)
{
	// The key is looked up in MAIN_KEYMAP_SECTION with only the modifier bits; it returns 0 for
	// actions not in k_key_ops.
	int action = keymap_get_action(nullptr, MAIN_KEYMAP_SECTION, evt->key, evt->flags & EVT_FLAG_MODS, 0, 0, wm);
	for (const key_op& k : k_key_ops) {
		if (k.action != action) continue;
		timeline_menu_op(d, k.op, TIMELINE_AT_CURSOR, 0, wm);
		return 1;
	}
	return 0;
}

void editor_create(window* win, window_manager* wm)
{
	timeline_editor_data* d = (timeline_editor_data*)win->data;
	int S = wm->scrollbar_size;
	d->win = win;
	d->main_win = (window*)win->host;
	d->main = check_kalder_win(d->main_win, "timeline_editor_handler");
	win->flags |= WIN_FLAG_DOUBLE_CLICK;
	// Zoom and margin follow the scrollbar size, which stands in for the screen's scale.
	timeline_initial_zoom(S, &d->zoom, &d->margin);
	d->track_k = 128;
	// Pan mode comes from saved edit mode 2 and is on when that mode is 1;
	// timeline_sel_btn_handler toggles and saves it.
	d->pan_mode = load_edit_mode(2, 0, d->main_win) == 1;
	d->corner_size = d->ruler_size = d->column_size = S;
	d->blink = 1;
	d->snap = 1;
	d->last_clicked = -1;
	// Grid scales come from the profile and are held to 1..32.
	d->grid_scale = std::clamp(oprofile_get_int_value("tgrid_scale", 1, nullptr), 1, 32);
	d->grid_scale2 = std::clamp(oprofile_get_int_value("tgrid_scale2", 4, nullptr), 1, 32);
}

// Buttons line up from the right on the top row: k is the gap from the container's right edge to
// the button's right edge, so each button is S wide and spans 100% - (k + S) to 100% - k.
window* add_button(timeline_data* c, const char* name, int icon, uint32_t flags, int k, window_action_handler action,
	window_manager* wm)
{
	int S = wm->scrollbar_size;
	set_button_icon(icon, c->main_win);
	wm->widgets.next_button_flags = flags;
	window* b = new_window(name, 0, 0, S, S, wm->button_color, c->win, button_handler, wm);
	if (!b) return nullptr;
	set_window_controller(b, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)(k + S));
	set_window_controller(b, CONTROLLER_Y1, wm, 0);
	set_window_controller(b, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)k);
	set_window_controller(b, CONTROLLER_Y2, wm, (int32_t)S);
	set_window_action_handler(b, action, c);
	return b;
}

void container_create(window* win, window_manager* wm)
{
	timeline_data* c = (timeline_data*)win->data;
	int S = wm->scrollbar_size;
	c->win = win;
	c->main_win = (window*)win->host;
	c->main = check_kalder_win(c->main_win, "timeline_handler");
	// Registers this container in the main window data; the EVT_BEFORE_CLOSE case removes it only
	// if it is still the one registered.
	if (c->main) c->main->timeline_data = c;
	c->menu_text = (char*)omem_znew(256, "timeline_handler");
	bool sbars = c->main && c->main->show_sbars_t;
	c->editor = new_window_with_host("Timeline editor", 0, 0, 10, 10, win->color, win, c->main_win,
		timeline_editor_handler, wm);
	if (c->editor) {
		if (c->main) c->main->timeline_editor = c->editor->data;
		set_window_controller(c->editor, CONTROLLER_X1, wm, 0);
		set_window_controller(c->editor, CONTROLLER_Y1, wm, 0);
		// With scroll bars the editor leaves S pixels on the right for the vertical bar.
		if (sbars) set_window_controller(c->editor, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)S);
		else set_window_controller(c->editor, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(c->editor, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	}
	// k grows by S for each button placed, so later buttons sit further left.
	int k = 0;
	if (sbars) {
		wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_VERTICAL;
		c->vscroll = new_window("V Scroll", 0, 0, 1, 1, wm->scroll_color, win, scrollbar_handler, wm);
		if (c->vscroll) {
			set_window_action_handler(c->vscroll, timeline_vscroll_handler, c);
			set_window_controller(c->vscroll, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)S);
			set_window_controller(c->vscroll, CONTROLLER_Y1, wm, 0);
			set_window_controller(c->vscroll, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
			set_window_controller(c->vscroll, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)S);
		}
		c->hscroll = new_window("H Scroll", 0, 0, 1, 1, wm->scroll_color, win, scrollbar_handler, wm);
		if (c->hscroll) {
			set_window_action_handler(c->hscroll, timeline_hscroll_handler, c);
			set_window_controller(c->hscroll, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)(4 * S),
				LAYOUT_STORE, LAYOUT_PERCENT, 60, LAYOUT_MIN, LAYOUT_REG);
			set_window_controller(c->hscroll, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)S);
			set_window_controller(c->hscroll, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, (int32_t)S);
			set_window_controller(c->hscroll, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		}
		k = S;
	}
	if (c->main && c->main->show_sel_btn_t) {
		c->sel_btn = add_button(c, "Timeline selection btn", load_edit_mode(2, 0, c->main_win) == 1 ? 21 : 22,
			BUTTON_FLAG_NO_FRAME, k, timeline_sel_btn_handler, wm);
		k += S;
	}
	if (c->main && !c->main->show_timeline) {
		c->goto_modules_btn = add_button(c, "Go to modules", 7, BUTTON_FLAG_NO_FRAME, k, timeline_goto_modules_handler, wm);
		k += S;
	}
	c->menu_btn = add_button(c, app_get_string(123), 0, BUTTON_FLAG_NO_FRAME, k, timeline_menu_btn_handler, wm);
	if (wm->zoom_buttons) {
		uint32_t f = BUTTON_FLAG_NO_FRAME | BUTTON_FLAG_AUTOREPEAT;
		c->zoom_in_btn = add_button(c, "+", 14, f, k + S, timeline_zoom_in_handler, wm);
		c->zoom_out_btn = add_button(c, "-", 15, f, k + 2 * S, timeline_zoom_out_handler, wm);
	}
	// The saved view is read only after the editor exists, since it sets the editor's snap, ruler
	// size and orientation.
	if (c->editor && c->editor->data) timeline_read_view((timeline_editor_data*)c->editor->data, S);
}

// Null once the editor is flagged removed, so the button and scroll-bar handlers stop touching its
// data.
timeline_editor_data* editor_of(timeline_data* c)
{
	return c && c->editor && !(c->editor->flags & WIN_FLAG_REMOVED) ? (timeline_editor_data*)c->editor->data : nullptr;
}

void redraw_editor(timeline_data* c, window_manager* wm)
{
	if (c->editor) draw_window(c->editor, wm);
}

// Smallest first line / top of the bounds for the scroll bars of each axis.
int32_t smallest_line(timeline_editor_data* d)
{
	// bounds[0] is the smallest line and bounds[2] the smallest top; the scroll-bar handlers add
	// the bar's value to them.
	return d->bounds[0];
}

int32_t smallest_top(timeline_editor_data* d)
{
	return d->bounds[2];
}

}

void timeline_initial_zoom(int s, int32_t* zoom, int32_t* margin)
{
	// t is 11% of the scrollbar size s and sets the margin, at least 2. Zoom starts at 4 * (2t +
	// 16), then rises by 64 and then by 16 while zoom / 4 comes closer to s.
	int t = (int)((int64_t)s * 11 / 100);
	int h, z;
	if (t < 2) {
		*margin = 2;
		h = 20;
		z = 80;
	} else {
		*margin = t;
		h = 2 * t + 16;
		z = 4 * h;
	}
	int64_t dist = std::abs((int64_t)h - s);
	// E.g. s 100: t 11, h 38, zoom starts at 152 and climbs to 400, where 400 / 4 equals 100; at
	// 416 the distance grows, so 400 stays. For s 24 the first step already moves away, so zoom
	// stays 80.
	for (int step = 1; step <= 256; step++) {
		int64_t z2 = (int64_t)z + (step == 1 ? 64 : 16);
		int64_t d2 = std::abs((z2 >> 2) - s);
		if (d2 >= dist) break;
		z = (int)z2;
		dist = d2;
	}
	*zoom = z;
}

int32_t timeline_snap(int64_t m, int32_t u)
{
	if (u < 1) u = 1;
	// Rounds to the nearest multiple of u with halves upward. The correction turns truncation into
	// floor division for negatives: m -3 with u 4 gives v -1, q becomes -1, result -4.
	int64_t v = m + u / 2;
	int64_t q = v / u;
	if (v % u != 0 && v < 0) q--;
	return clamp32(q * u);
}

int64_t timeline_to_pixel(int64_t p, int64_t centre, int64_t scale, int extent)
{
	// The arithmetic shift floors negative products; e.g. centre 100, p 110, scale 256, extent 800
	// gives 400 + 20 = 420.
	return extent / 2 + (((p - centre) * scale) >> 7);
}

int32_t timeline_from_pixel(int64_t q, int64_t centre, int64_t scale, int extent)
{
	// Inverse of timeline_to_pixel, with division truncating toward zero: 420 maps back to 100 +
	// 20 * 128 / 256 = 110. At scale 0 every pixel maps to the centre.
	if (scale == 0) return clamp32(centre);
	return clamp32(centre + (q - extent / 2) * 128 / scale);
}

void timeline_set_cursor(int x, int y, timeline_editor_data* d, wm_event* evt)
{
	if (!d || !d->win) return;
	int a = d->orientation ? y : x, b = d->orientation ? x : y;
	int text = d->orientation ? d->win->ysize : d->win->xsize, kext = d->orientation ? d->win->xsize : d->win->ysize;
	d->cursor_line = timeline_from_pixel(a, *time_centre(d), d->zoom, text);
	int64_t ks = track_scale(d);
	// A track scale of 0 puts the cursor on track 0.
	d->cursor_track = ks ? timeline_from_pixel(b, *track_centre(d), ks, kext) : 0;
	if (d->snap && evt && !(evt->flags & EVT_FLAG_SHIFT)) {
		int g1, g2;
		grids(engine_of(d), &g1, &g2);
		int64_t G = (int64_t)g1 * g2;
		d->cursor_line = clamp32(timeline_snap(d->cursor_line - G, d->grid_scale * g1) + G);
		d->cursor_track = clamp32((int64_t)timeline_snap((int64_t)d->cursor_track - 16, d->grid_scale2) + 16);
	}
}

void timeline_pinch(wm_event*, timeline_editor_data* d)
{
	if (!d || !d->pinching || !d->win) return;
	int xs = d->win->xsize, ys = d->win->ysize;
	if (d->ptr0_down && d->ptr1_down) {
		int64_t dx = d->ptr_x[1] - d->ptr_x[0], dy = d->ptr_y[1] - d->ptr_y[0];
		int64_t dist = isqrt64(dx * dx + dy * dy);
		// New zoom = reference zoom * current spread / reference spread, never below 16; e.g.
		// reference 128 at 100 pixels, spread to 150, gives 192.
		int64_t z = (int64_t)d->pinch_zoom * dist / std::max(1, d->pinch_dist);
		// Zoom is set back to the reference first, so h_scale and v_scale return the old scales
		// that pinch_axis needs before the new zoom is stored.
		d->zoom = d->pinch_zoom;
		int64_t oh = h_scale(d), ov = v_scale(d);
		d->zoom = clamp32(std::max<int64_t>(16, z));
		int mx = (d->ptr_x[0] + d->ptr_x[1]) / 2, my = (d->ptr_y[0] + d->ptr_y[1]) / 2;
		d->centre_x = pinch_axis(d->pinch_centre_x, d->pinch_mid_x, mx, oh, h_scale(d), xs);
		d->centre_y = pinch_axis(d->pinch_centre_y, d->pinch_mid_y, my, ov, v_scale(d), ys);
	} else if (d->ptr0_down || d->ptr1_down) {
		int i = d->ptr0_down ? 0 : 1;
		int64_t hs = h_scale(d), vs = v_scale(d);
		d->centre_x = clamp32(d->pinch_centre_x - (hs ? (int64_t)(d->ptr_x[i] - d->pinch_mid_x) * 128 / hs : 0));
		d->centre_y = clamp32(d->pinch_centre_y - (vs ? (int64_t)(d->ptr_y[i] - d->pinch_mid_y) * 128 / vs : 0));
	}
}

void timeline_action_move_patterns(int moved, window* main_win)
{
	// Records one undo level for a finished drag. Its data is n triples (slot, saved_x, saved_y),
	// listed from the last slot down, handed to the action built by create_pat_action; the list is
	// freed here only when that call fails.
	if (moved == 0) return;
	kalder_window_data* m = check_kalder_win(main_win, "timeline_action_move_patterns");
	if (!m || !m->engine) return;
	kalder_engine* e = m->engine;
	int n = 0;
	bool changed = false;
	for (int s = 0; s < e->pats_num; s++) {
		const kalder_pattern_info& in = e->pats_info[s];
		if (!e->pats[s] || !(in.flags & KALDER_PATTERN_INFO_FLAG_SELECTED)) continue;
		n++;
		if (in.x != in.saved_x || in.y != in.saved_y) changed = true;
	}
	// No selected pattern, or none moved from its saved place, records nothing.
	if (!n || !changed) return;
	// Sized by the slots listed now: the selection may have grown during the drag.
	int32_t* list = (int32_t*)omem_new((size_t)n * 12, "timeline_action_move_patterns");
	if (!list) return;
	int i = 0;
	for (int s = e->pats_num - 1; s >= 0 && i < n; s--) {
		const kalder_pattern_info& in = e->pats_info[s];
		if (!e->pats[s] || !(in.flags & KALDER_PATTERN_INFO_FLAG_SELECTED)) continue;
		list[i * 3] = s;
		list[i * 3 + 1] = in.saved_x;
		list[i * 3 + 2] = in.saved_y;
		i++;
	}
	undo_action a;
	// par2 carries the count of triples in data.
	if (!create_pat_action(&a, get_pat_num(main_win), KALDER_ACTION_MOVE_PATTERNS, main_win)) {
		omem_free(list);
		return;
	}
	a.par2 = n;
	a.data = list;
	undo_add_action(&a, &e->undo);
	undo_next_level(&e->undo);
}

void timeline_redraw(window* main_win)
{
	kalder_window_data* d = check_kalder_win(main_win, "timeline_redraw");
	if (d && d->timeline) draw_window(d->timeline, d->timeline->wm);
}

// The view file holds 6 bytes: bit 0 of byte 0 is snap; bytes 1..4 are an int32 ruler size in
// 256ths of the scrollbar size; byte 5 is orientation. A shorter file sets only the fields it
// holds.
void timeline_read_view(timeline_editor_data* d, int s)
{
	uint8_t b[6];
	size_t got = 0;
	if (int f = ofs_open(TIMELINE_VIEW_FILE, "rb"); f > 0) {
		got = ofs_read(b, 1, sizeof(b), f);
		ofs_close(f);
	}
	if (got < 1) return;
	d->snap = b[0] & 1;
	if (got >= 5) {
		int32_t v;
		memcpy(&v, b + 1, 4);
		// The stored ratio is held to 1..128 scrollbar sizes; e.g. s 24 and v 512 give a ruler of
		// 48.
		v = std::clamp(v, 256, 32768);
		d->ruler_size = clamp32((int64_t)s * v / 256);
	}
	// Orientation is taken only when it is 0 or 1.
	if (got >= 6 && b[5] <= 1) d->orientation = b[5];
}

void timeline_write_view(const timeline_editor_data* d, int s)
{
	// Rounds to the nearest 256th, then adds 1 when reading back would give a smaller ruler. E.g.
	// ruler 11, s 24: v 117 reads back as 10, so 118 is stored, which reads back as 11.
	int32_t v = s > 0 ? clamp32(((int64_t)d->ruler_size * 256 + s / 2) / s) : 256;
	if (s > 0 && (int64_t)s * v / 256 < d->ruler_size) v++;
	uint8_t b[6];
	b[0] = d->snap & 1;
	memcpy(b + 1, &v, 4);
	b[5] = (uint8_t)d->orientation;
	int f = ofs_save_open(TIMELINE_VIEW_FILE);
	if (f <= 0) return;
	// ofs_save_close is told whether all 6 bytes were written.
	ofs_save_close(f, ofs_write(b, 1, sizeof(b), f) == sizeof(b));
}

int timeline_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The data size is answered before any data exists, so this check comes before win->data is
	// read.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(timeline_data);
	timeline_data* c = (timeline_data*)win->data;
	if (!c) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: container_create(win, wm); return 0;
	case EVT_BEFORE_CLOSE: {
		timeline_editor_data* d = editor_of(c);
		if (d && __atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) != 2) timeline_write_view(d, wm->scrollbar_size);
		c->menu_text = (char*)omem_free(c->menu_text);
		if (c->main && c->main->timeline_data == c) c->main->timeline_data = nullptr;
		return 0;
	}
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	// The container takes touch events without acting on them.
	case EVT_TOUCH_MOVE: return 1;
	default: return 0;
	}
}

int timeline_editor_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(timeline_editor_data);
	timeline_editor_data* d = (timeline_editor_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: editor_create(win, wm); return 0;
	case EVT_BEFORE_CLOSE:
		// The band's bit set lives only with the editor window and is released at close.
		d->marks = (uint32_t*)omem_free(d->marks);
		d->marks_words = 0;
		// Unregisters the editor only if the main window data still points at this one.
		if (d->main && d->main->timeline_editor == d) d->main->timeline_editor = nullptr;
		return 0;
	case EVT_DRAW: timeline_draw(d, win); return 1;
	case EVT_UNFOCUS: return unfocus(d, wm);
	case EVT_MOUSE_DOWN: mouse_down(d, evt, wm); return 1;
	case EVT_MOUSE_UP: mouse_up(d, evt, wm); return 1;
	case EVT_MOUSE_MOVE: mouse_move(d, evt, wm); return 1;
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_UP:
	case EVT_TOUCH_MOVE: return touch(d, evt, wm);
	case EVT_KEY_DOWN: return key_down(d, evt, wm);
	default: return 0;
	}
}

int timeline_sel_btn_handler(void* user_data, window* win, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	timeline_editor_data* d = editor_of(c);
	if (!d) return 0;
	// Toggles pan mode, shows icon 21 for pan and 22 for select (the same choice container_create
	// makes), and saves it as edit mode 2.
	d->pan_mode = !d->pan_mode;
	change_button_icon(win, d->pan_mode ? 21 : 22, c->main_win);
	save_edit_mode(2, 0, d->pan_mode);
	draw_window(win, wm);
	redraw_editor(c, wm);
	return 0;
}

int timeline_goto_modules_handler(void* user_data, window*, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	if (!c->main) return 0;
	if (c->main->net_editor) show_window(c->main->net_editor, wm);
	module_ctls_reinit(0, c->main_win);
	recalc_regions(wm);
	redraw_root(wm);
	return 0;
}

int timeline_menu_btn_handler(void* user_data, window* win, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	timeline_editor_data* d = editor_of(c);
	if (!d) return 0;
	timeline_make_menu(c, wm);
	if (!c->menu_text) return 0;
	// The menu opens at the button's screen position and acts at the cursor.
	int item = popup_menu(app_get_string(123), c->menu_text, win->screen_x, win->screen_y, wm->menu_color, wm);
	timeline_menu_op(d, item, TIMELINE_AT_CURSOR, 0, wm);
	return 0;
}

namespace {

// The new zoom keeps the cursor (line and track) where it is on the screen
// when it is shown; otherwise the view's centre stays.
void zoom_around_cursor(timeline_editor_data* d, int32_t zoom)
{
	if (!d->win) {
		d->zoom = zoom;
		return;
	}
	int text = d->orientation ? d->win->ysize : d->win->xsize, kext = d->orientation ? d->win->xsize : d->win->ysize;
	// tp and kp are the cursor's pixels under the old zoom; the cursor counts as shown only if
	// both fall inside the window.
	int64_t tp = timeline_to_pixel(d->cursor_line, *time_centre(d), d->zoom, text);
	int64_t kp = timeline_to_pixel(d->cursor_track, *track_centre(d), track_scale(d), kext);
	bool shown = tp >= 0 && tp < text && kp >= 0 && kp < kext;
	d->zoom = zoom;
	if (!shown || zoom <= 0) return;
	*time_centre(d) = clamp32((int64_t)d->cursor_line - (tp - text / 2) * 128 / zoom);
	int64_t ks = track_scale(d);
	if (ks > 0) *track_centre(d) = clamp32((int64_t)d->cursor_track - (kp - kext / 2) * 128 / ks);
}

}

int timeline_zoom_in_handler(void* user_data, window*, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	timeline_editor_data* d = editor_of(c);
	if (!d) return 0;
	stop_following(c->main_win);
	// Buttons step zoom by 32, twice the wheel's step.
	zoom_around_cursor(d, clamp32((int64_t)d->zoom + 32));
	redraw_editor(c, wm);
	return 0;
}

int timeline_zoom_out_handler(void* user_data, window*, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	timeline_editor_data* d = editor_of(c);
	if (!d) return 0;
	stop_following(c->main_win);
	// Zooming out by button stops at 32, where the wheel stops at 16.
	if (d->zoom > 32) zoom_around_cursor(d, std::max(32, d->zoom - 32));
	redraw_editor(c, wm);
	return 0;
}

int timeline_vscroll_handler(void* user_data, window* win, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	timeline_editor_data* d = editor_of(c);
	if (!d) return 0;
	int v = scrollbar_get_value(win, wm);
	// The bar's value is an offset from the smallest bound of whichever axis lies vertical: lines
	// when orientation is set, otherwise tracks. Only scrolling along the time axis calls
	// stop_following.
	if (d->orientation) {
		stop_following(c->main_win);
		d->centre_y = clamp32((int64_t)v + smallest_line(d));
	} else {
		d->centre_y = clamp32((int64_t)v + smallest_top(d));
	}
	redraw_editor(c, wm);
	return 0;
}

int timeline_hscroll_handler(void* user_data, window* win, window_manager* wm)
{
	timeline_data* c = (timeline_data*)user_data;
	timeline_editor_data* d = editor_of(c);
	if (!d) return 0;
	int v = scrollbar_get_value(win, wm);
	// Mirror of timeline_vscroll_handler for the horizontal axis: tracks when orientation is set,
	// otherwise lines.
	if (d->orientation) {
		d->centre_x = clamp32((int64_t)v + smallest_top(d));
	} else {
		stop_following(c->main_win);
		d->centre_x = clamp32((int64_t)v + smallest_line(d));
	}
	redraw_editor(c, wm);
	return 0;
}

// The pattern grid's pointer and touch input. Pointer drawing writes the
// current pattern's cells straight from the main thread while the audio thread
// may read them: every cell is built aside and stored as one 8-byte word. The
// first change of a track backs the whole track up; the backups become one undo
// level at the left release or the loss of focus, for the pattern they came from.
#include "app/pattern/pat_pointer.h"
#include "app/pattern/brush.h"
#include "app/pattern/col_selector.h"
#include "app/pattern/draw_tbar.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_kbd.h"
#include "app/pattern/pat_menu.h"
#include "app/strings.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "synth/net.h"
#include "wm/region.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The owner name given with each track backup made while drawing.
#define BACKUP_OWNER "pat_editor2_handler"
#define SCALE_MIN 256   // pinching never makes the grid smaller than 100 %

// What one pointer event works with.
struct ctx
{
	pat_grid_data* g;
	pat_editor_data* f;
	kalder_window_data* m;
	kalder_engine* e;
	window* main_win;
	window_manager* wm;
	int pat;
	kalder_pattern* p;
	// First visible track, from the horizontal scrollbar; out-of-range values become 0.
	int first_track;
	// The cursor line, clamped into the pattern; the view is centred on it.
	int cursor_line;
	// Visible grid lines, at least 1. For example, 400 pixels with 16-pixel lines gives 25.
	int rows;
};

bool get_ctx(pat_grid_data* g, window_manager* wm, ctx* c)
{
	// Zeroing first leaves null fields when the context cannot be filled.
	memset(c, 0, sizeof(*c));
	c->g = g;
	c->wm = wm;
	c->m = g->main;
	c->main_win = g->main_win;
	if (!c->m || !c->m->engine) return false;
	c->e = c->m->engine;
	c->f = (pat_editor_data*)c->m->pat_editor_frame;
	c->pat = c->e->cur_pattern;
	c->p = c->pat >= 0 && c->pat < (int)c->e->pats_num ? kalder_get_pattern(c->pat, c->e) : nullptr;
	// Without a pattern that has data, at least one line and at least one track, no pointer event
	// is handled.
	if (!c->p || !c->p->data || c->p->lines < 1 || c->p->channels < 1) return false;
	int first = c->f ? scrollbar_get_value(c->f->hscroll, wm) : 0;
	c->first_track = first >= 0 && first < c->p->channels ? first : 0;
	get_cursor_position(c->main_win, nullptr, nullptr, &c->cursor_line);
	c->cursor_line = std::clamp(c->cursor_line, 0, c->p->lines - 1);
	c->rows = std::max(1, g->win->ysize / std::max(1, g->line_ysize));
	return true;
}

struct cell_pos
{
	int track;       // -1 in the line-number column
	int character;
	int line;
	int any_track;   // track, or the track the character index falls in
};

cell_pos cell_at(const ctx& c, int x, int y)
{
	cell_pos r;
	pat_pointer_cell(c.g, x, y, c.first_track, c.cursor_line, c.rows, c.p->channels, c.p->lines, &r.track,
		&r.character, &r.line);
	// Over the line numbers, selections use the first visible track.
	r.any_track = r.track >= 0 ? r.track : c.first_track;
	return r;
}

void set_cursor_line(const ctx& c, int line)
{
	// The cursor line follows the vertical scrollbar's value, whose top is the pattern's last
	// line.
	if (c.f && c.f->vscroll) scrollbar_set_parameters(c.f->vscroll, line, c.p->lines - 1, -1, -1, c.wm);
}

void redraw(const ctx& c)
{
	draw_window(c.g->win, c.wm);
}

// The frame's overlay buttons: hidden while the pointer is held. Buttons marked
// hidden (edit buttons with edit mode off, arrows toggled off) stay hidden.
void show_overlays(const ctx& c, bool show)
{
	pat_editor_data* f = c.f;
	if (!f) return;
	window* list[2 + 6 + 8];
	int n = 0;
	list[n++] = f->sel_button;
	list[n++] = f->arrow_toggle;
	for (window* a : f->arrows) list[n++] = a;
	for (window* b : f->buttons) list[n++] = b;
	for (int i = 0; i < n; i++) {
		if (!list[i]) continue;
		if (show)
			show_window(list[i], c.wm);
		else
			hide_window(list[i], c.wm);
	}
}

void record_backups(pat_grid_data* g)
{
	// The backed-up tracks become one undo action for the pattern they were taken from.
	if (g->tracks_changed) make_undo_action_for_changed_tracks(g->main_win, g->backup_pattern);
}

// Backups of one drag belong to one pattern: a drag that reaches another
// pattern (an undo made the other current) records the old ones first.
void claim_backups(const ctx& c)
{
	if (c.g->tracks_changed && c.g->backup_pattern != c.pat) record_backups(c.g);
	// A fresh set of backups is tied to the pattern being drawn on.
	if (!c.g->tracks_changed) c.g->backup_pattern = c.pat;
}

kalder_pattern_event* cell_ptr(const ctx& c, int track, int line)
{
	return &c.p->data[(size_t)line * (size_t)c.p->data_xsize + (size_t)track];
}

void write_cell(const ctx& c, int track, int line, const kalder_pattern_event& v)
{
	kalder_pattern_event* dst = cell_ptr(c, track, line);
	// A cell left unchanged needs no backup, so a stroke over equal cells records nothing.
	if (memcmp(dst, &v, sizeof(v)) == 0) return;
	claim_backups(c);
	// Without a backup (no memory, track 32 and up) the change is not undoable.
	pat_backup_track(c.main_win, c.pat, track, BACKUP_OWNER);
	// The backup above must come first, so that it holds the track as it was before this store.
	pat_cell_store(dst, &v);
}

// The top of each column's range for level drawing. Modules are limited by the net's module count,
// and without a net the top is 0.
int level_max(const ctx& c, int column)
{
	switch (column) {
	case PAT_COL_NN: return 127;
	case PAT_COL_VV: return 129;
	case PAT_COL_MM: return c.e->net ? (int)std::min<uint32_t>(c.e->net->mods_num, 0xFFFF) : 0;
	case PAT_COL_XXYY: return 0x8000;
	default: return 255;
	}
}

void draw_level(const ctx& c, int track, int line, int x)
{
	const pat_grid_data* g = c.g;
	int64_t left = g->linenum_xsize + (int64_t)g->track_xsize * (track - c.first_track);
	int64_t span = std::max(1, g->track_xsize - g->char_xsize);
	// The pointer's position across the track (its width less one character) maps to 0..0x8000.
	// For example, with a 72-pixel span and a pointer 36 pixels in, v is 16384, which gives
	// velocity 1 + 128 / 2 = 65.
	int64_t v = std::clamp<int64_t>(((x - left) << 15) / span, 0, 0x8000);
	int column = draw_tbar_get_column(c.main_win);
	int64_t lo = column == PAT_COL_VV ? 1 : 0, hi = level_max(c, column);
	// Clamping to at least lo keeps a zero module range at 0.
	int64_t value = std::clamp<int64_t>(lo + (hi - lo) * v / 0x8000, lo, std::max(lo, hi));
	kalder_pattern_event cell = *cell_ptr(c, track, line);
	pat_cell_set_field(&cell, column, (uint32_t)value);
	write_cell(c, track, line, cell);
}

void erase_cell(const ctx& c, int track, int line)
{
	uint32_t mask = draw_tbar_get_columns(c.main_win);
	// XXYY alone names both value bytes, as for the brush.
	if (mask & PAT_MASK_XXYY) mask |= PAT_MASK_XX | PAT_MASK_YY;
	kalder_pattern_event cell = *cell_ptr(c, track, line);
	pat_cell_keep_fields(&cell, ~mask);
	write_cell(c, track, line, cell);
}

void draw_note_off(const ctx& c, int track, int line)
{
	kalder_pattern_event cell = *cell_ptr(c, track, line);
	// A note-off clears the module too.
	cell.note = 128;
	cell.module = 0;
	write_cell(c, track, line, cell);
}

bool drawing(const ctx& c)
{
	int mode = c.m->draw_mode;
	int kind = pat_draw_kind(mode);
	// The play tool works even with edit mode off; the others need it.
	return kind && (c.m->edit_state || kind == PAT_DRAW_KIND_PLAY);
}

void draw_at(const ctx& c, const cell_pos& at, int x)
{
	pat_grid_data* g = c.g;
	int mode = c.m->draw_mode;
	int kind = pat_draw_kind(mode);
	// Level drawing stays on the track first pressed, so a drag sweeps that track's lines.
	int track = kind == PAT_DRAW_KIND_LEVELS ? g->draw_mem[0] : at.track;
	// Moving within the cell drawn last draws nothing more.
	if (track == g->draw_mem[1] && at.line == g->draw_mem[2]) return;
	g->draw_mem[1] = track;
	g->draw_mem[2] = at.line;
	switch (mode) {
	case 0:
		claim_backups(c);
		piano_draw_on_pat(c.main_win, c.pat, track, at.line, 0);
		break;
	case 1:
		if (track >= 0) draw_note_off(c, track, at.line);
		break;
	case 2:
	case 3:
		if (track >= 0) draw_level(c, track, at.line, x);
		break;
	case 4:
	case 5:
		if (track >= 0) {
			erase_cell(c, track, at.line);
		} else {
			// Erasing over the line numbers clears the whole line across all tracks.
			for (int t = 0; t < c.p->channels; t++) erase_cell(c, t, at.line);
		}
		break;
	case 6: piano_get_brush_from_pat(c.main_win, 1, 0, c.pat, track, at.line, 1, 1, 0); break;
	}
	redraw(c);
}

// The view follows a pointer near the edges; top is the distance that counts
// as the top edge.
void follow_edges(const ctx& c, int x, int y, int top, bool horizontal)
{
	window* w = c.g->win;
	// Each event moves at most one line, so holding the pointer past an edge keeps scrolling.
	if (y >= w->ysize && c.cursor_line < c.p->lines - 1)
		set_cursor_line(c, c.cursor_line + 1);
	else if (y < top && c.cursor_line > 0)
		set_cursor_line(c, c.cursor_line - 1);
	if (!horizontal || !c.f || !c.f->hscroll) return;
	int S = c.wm->scrollbar_size;
	int first = c.first_track;
	// The right and left edge zones are one scrollbar wide, and each event moves one track.
	if (x >= w->xsize - S && first < c.p->channels - 1)
		scrollbar_set_value(c.f->hscroll, first + 1);
	else if (x < S && first > 0)
		scrollbar_set_value(c.f->hscroll, first - 1);
}

void select_press(const ctx& c, const cell_pos& at)
{
	pat_grid_data* g = c.g;
	// While sel_begin is set, the pointer leaves the selection alone.
	if (g->sel_begin) return;
	g->sel_track1 = g->sel_track2 = at.any_track;
	// A press gives a selection of no lines at the pressed cell.
	g->sel_line1 = g->sel_line2 = at.line;
}

void select_move(const ctx& c, const cell_pos& at, int x, int y)
{
	pat_grid_data* g = c.g;
	if (g->sel_begin) return;
	// The selection follows only once the pointer has left the pressed cell, so a plain click
	// keeps the empty selection.
	if (at.any_track != g->press_track || at.line != g->press_line) g->sel_drag = 1;
	if (!g->sel_drag) return;
	g->sel_track2 = at.any_track;
	g->sel_line2 = at.line >= g->sel_line1 ? at.line + 1 : at.line;
	follow_edges(c, x, y, c.wm->scrollbar_size, true);
}

void scroll_press(const ctx& c, int x, int y)
{
	pat_grid_data* g = c.g;
	g->drag_scroll = c.cursor_line;
	g->drag_track = g->cursor_track;
	g->drag_char = g->cursor_char;
	// The x of the cursor character's middle, in pixels over the whole pattern.
	g->drag_pixel = g->track_xsize * g->cursor_track + g->char_xsize * g->cursor_char + g->char_xsize / 2;
	g->press_x = x;
	g->press_y = y;
}

// The pattern moves under the pointer like a sheet: movement = press - pointer.
void scroll_move(const ctx& c, int x, int y)
{
	pat_grid_data* g = c.g;
	int lh = std::max(1, g->line_ysize);
	// The line offset is rounded to the nearest line; the next line turns down the negative case.
	int64_t dividend = (int64_t)g->press_y - y + lh / 2;
	int64_t q = dividend / lh;
	if (dividend < 0) q--;
	int64_t lines = c.p->lines;
	// The line wraps around the pattern. For example, with 64 lines, start 2 and offset -5, the
	// result is 61.
	int line = (int)((((g->drag_scroll + q) % lines) + lines) % lines);
	set_cursor_line(c, line);
	int64_t tw = std::max(1, g->track_xsize), cw = std::max(1, g->char_xsize);
	// The pixel is kept inside the pattern's width, and the character inside the track's
	// characters.
	int64_t px = std::clamp<int64_t>((int64_t)g->drag_pixel + g->press_x - x, 0, tw * c.p->channels - 1);
	g->cursor_track = (int)(px / tw);
	g->cursor_char = (int)std::min<int64_t>((px % tw) / cw, std::max(0, g->chars_per_track - 1));
	g->keep_cursor_visible = 1;
	redraw(c);
}

void open_menu(const ctx& c, int x, int y)
{
	pat_editor_data* f = c.f;
	if (!f) return;
	pat_editor_make_menu(f);
	// Without menu text no popup is shown; an item below 0 means nothing was chosen.
	if (!f->menu_text) return;
	int item = popup_menu(app_get_string(235), f->menu_text, c.g->win->screen_x + x, c.g->win->screen_y + y,
		c.wm->menu_color, c.wm);
	if (item >= 0) pat_editor_menu_op(f, c.g, item, c.wm);
}

int mouse_down(const ctx& c, wm_event* evt)
{
	pat_grid_data* g = c.g;
	int x = evt->x, y = evt->y;
	if (evt->key & MOUSE_BUTTON_LEFT) {
		// The press point is also a pinch's first finger.
		g->pinch_x = x;
		g->pinch_y = y;
		cell_pos at = cell_at(c, x, y);
		g->pointer_pressed = 1;
		g->press_x = x;
		g->press_y = y;
		g->press_track = at.any_track;
		g->press_line = at.line;
		g->sel_drag = 0;
		show_overlays(c, false);
		if (drawing(c)) {
			g->draw_mem[0] = at.track;
			g->draw_mem[1] = g->draw_mem[2] = -1;
			draw_at(c, at, x);
		} else if (g->pointer_mode & 1) {
			scroll_press(c, x, y);
		} else {
			select_press(c, at);
			redraw(c);
		}
	} else if (evt->key & MOUSE_BUTTON_MIDDLE) {
		// Bit 1 marks a middle-button scroll, which mouse_up clears.
		g->pointer_mode |= 2;
		g->pointer_pressed = 1;
		scroll_press(c, x, y);
	} else if (evt->key & MOUSE_BUTTON_RIGHT) {
		open_menu(c, x, y);
	} else if (evt->key & MOUSE_BUTTON_SCROLLUP) {
		scroll_updown(c.main_win, 0);
	} else if (evt->key & MOUSE_BUTTON_SCROLLDOWN) {
		scroll_updown(c.main_win, 1);
	}
	return 1;
}

int mouse_move(const ctx& c, wm_event* evt)
{
	pat_grid_data* g = c.g;
	if (!g->pointer_pressed) return 1;
	int x = evt->x, y = evt->y;
	// A middle-button scroll comes before drawing and selecting.
	if (g->pointer_mode & 2) {
		scroll_move(c, x, y);
	} else if (drawing(c)) {
		draw_at(c, cell_at(c, x, y), x);
		follow_edges(c, x, y, std::max(1, g->line_ysize), false);
	} else if (g->pointer_mode & 1) {
		scroll_move(c, x, y);
	} else {
		select_move(c, cell_at(c, x, y), x, y);
		redraw(c);
	}
	return 1;
}

int mouse_up(const ctx& c, wm_event* evt)
{
	pat_grid_data* g = c.g;
	bool left = evt->key & MOUSE_BUTTON_LEFT, middle = evt->key & MOUSE_BUTTON_MIDDLE;
	if (!left && !middle) return 1;
	int mode = c.m->draw_mode;
	if (left) {
		// A left release turns this stroke's backups into an undo level.
		record_backups(g);
		if (pat_draw_kind(mode) == PAT_DRAW_KIND_PLAY) piano_get_brush_from_pat(c.main_win, 0, 0, c.pat, 0, 0, 0, 0, 0);
	}
	bool tool_edits = left && pat_draw_kind(mode) && c.m->edit_state;
	if (!tool_edits) {
		// With no editing tool, the release moves the cursor to the released cell, unless the drag
		// was a scroll.
		if (!(g->pointer_mode & 3)) set_cursor_position(c.main_win, c.pat, evt->x, evt->y);
		highlight_module_under_pattern_cursor(c.main_win);
	}
	// Only the middle-button bit is cleared; the scroll mode set by bit 0 stays.
	g->pointer_mode &= ~2;
	g->pointer_pressed = 0;
	g->sel_drag = 0;
	show_overlays(c, true);
	recalc_regions(c.wm);
	if (c.f) draw_window(c.f->win, c.wm);
	return 1;
}

int distance(int x1, int y1, int x2, int y2)
{
	int64_t dx = (int64_t)x1 - x2, dy = (int64_t)y1 - y2;
	// At least 1, so a pinch never divides by zero.
	return std::max(1, (int)std::sqrt((double)(dx * dx + dy * dy)));
}

int touch(pat_grid_data* g, wm_event* evt, window_manager* wm)
{
	switch (evt->type) {
	case EVT_TOUCH_DOWN:
		// Touches with a scancode above 1 are ignored.
		if (evt->scancode > 1) return 1;
		g->pinch = 1;
		g->pinch_scale = g->scale;
		g->pinch_dist = distance(evt->x, evt->y, g->pinch_x, g->pinch_y);
		return 1;
	case EVT_TOUCH_MOVE: {
		if (!g->pinch || evt->scancode > 1) return 1;
		// The scale follows the fingers' distance against its value at the start. For example,
		// scale 512 with the distance going from 100 to 150 becomes 768.
		int64_t s = (int64_t)g->pinch_scale * distance(evt->x, evt->y, g->pinch_x, g->pinch_y) / g->pinch_dist;
		g->scale = (int32_t)std::clamp<int64_t>(s, SCALE_MIN, 1 << 16);
		if (s <= 255) g->scale = SCALE_MIN;
		g->recalc_sbars = 1;
		// Merged moves skip the redraw; a later move draws.
		if (!(evt->flags & EVT_FLAG_MERGED)) draw_window(g->win, wm);
		return 1;
	}
	// Any other touch event ends the pinch.
	default: g->pinch = 0; return 1;
	}
}

}

int pat_draw_kind(int mode)
{
	static const int kinds[7] = { PAT_DRAW_KIND_DRAW, PAT_DRAW_KIND_DRAW, PAT_DRAW_KIND_LEVELS, PAT_DRAW_KIND_LEVELS,
		PAT_DRAW_KIND_ERASE, PAT_DRAW_KIND_ERASE, PAT_DRAW_KIND_PLAY };
	// Modes outside 0..6 have kind 0, which draws nothing.
	return mode >= 0 && mode < 7 ? kinds[mode] : 0;
}

void pat_pointer_cell(const pat_grid_data* g, int x, int y, int first_track, int cursor_line, int rows, int tracks,
	int lines, int* track, int* character, int* line)
{
	// Each track takes its characters plus one gap column.
	int64_t per = (int64_t)g->chars_per_track + 1;
	// c counts characters over the whole pattern, starting at the first visible track. For
	// example, with 9 characters per track, 40-pixel line numbers, 8-pixel characters and first
	// track 0, x = 120 gives c = 10, which is track 1, character 0.
	int64_t c = ((int64_t)x - g->linenum_xsize) / std::max(1, g->char_xsize) + (int64_t)first_track * per;
	if (c % per == per - 1) c++;   // the gap belongs to the next track
	// The top is the last character of the last track; the trailing gap is left out.
	c = std::clamp<int64_t>(c, 0, std::max<int64_t>(0, per * tracks - 2));
	int t = x < g->linenum_xsize ? -1 : (int)(c / per);
	int64_t l = (int64_t)cursor_line + y / std::max(1, g->line_ysize) - rows / 2;
	if (track) *track = t;
	if (character) *character = t < 0 ? 0 : (int)(c % per);
	if (line) *line = (int)std::clamp<int64_t>(l, 0, std::max(0, lines - 1));
}

void set_cursor_position(window* main_win, int pattern, int x, int y)
{
	kalder_window_data* m = check_kalder_win(main_win, "set_cursor_position");
	pat_grid_data* g = pat_grid_of(main_win);
	if (!m || !g || !m->engine) return;
	kalder_pattern* p = pattern >= 0 && pattern < (int)m->engine->pats_num ? kalder_get_pattern(pattern, m->engine)
																		   : nullptr;
	if (!p || p->lines < 1 || p->channels < 1) return;
	pat_editor_data* f = (pat_editor_data*)m->pat_editor_frame;
	window_manager* wm = main_win->wm;
	int first = f ? scrollbar_get_value(f->hscroll, wm) : 0;
	if (first < 0 || first >= p->channels) first = 0;
	int line = 0;
	get_cursor_position(main_win, nullptr, nullptr, &line);
	int rows = std::max(1, g->win->ysize / std::max(1, g->line_ysize));
	int track, character;
	pat_pointer_cell(g, x, y, first, std::clamp(line, 0, p->lines - 1), rows, p->channels, p->lines, &track, &character,
		&line);
	// A click on the line numbers picks the first visible track.
	if (track < 0) track = first;
	set_cursor_position2(main_win, pattern, track, character, line);
}

int pat_grid_pointer_event(wm_event* evt, window_manager* wm)
{
	pat_grid_data* g = (pat_grid_data*)evt->window->data;
	if (!g) return 0;
	if (evt->type == EVT_UNFOCUS) {
		// Losing focus ends a stroke just as a left release does, so its changes still form an
		// undo level.
		record_backups(g);
		g->sel_drag = 0;
		g->pointer_pressed = 0;
		pat_editor_data* f = g->main ? (pat_editor_data*)g->main->pat_editor_frame : nullptr;
		if (f) draw_window(f->win, wm);
		return 0;
	}
	ctx c;
	// Without a current pattern every pointer event is taken without effect.
	if (!get_ctx(g, wm, &c)) return 1;
	switch (evt->type) {
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_MOVE:
	case EVT_TOUCH_UP: return touch(g, evt, wm);
	}
	// While two fingers pinch, mouse events are taken without effect.
	if (g->pinch) return 1;
	switch (evt->type) {
	case EVT_MOUSE_DOWN: return mouse_down(c, evt);
	case EVT_MOUSE_MOVE: return mouse_move(c, evt);
	case EVT_MOUSE_UP: return mouse_up(c, evt);
	}
	return 0;
}

void pat_cell_store(kalder_pattern_event* dst, const kalder_pattern_event* src)
{
	uint64_t word;
	memcpy(&word, src, sizeof(word));
	// The cell is copied as one 8-byte word, so a reader sees either the old cell or the new one
	// whole. Relaxed order promises nothing about the order between different cells.
	__atomic_store_n((uint64_t*)(void*)dst, word, __ATOMIC_RELAXED);
}

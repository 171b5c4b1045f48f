// The pattern grid's data, colours, geometry and drawing. Rows are lines, blocks
// of columns are tracks; the cursor line stays in the middle row. Only the
// visible rows and tracks are drawn; the held-note state and module colour of
// each track are carried from row to row after one scan from line 0.
#include "app/pattern/pat_grid.h"
#include "app/pattern/draw_tbar.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_kbd.h"
#include "app/pattern/pat_pointer.h"
#include "app/strings.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/draw.h"
#include "wm/image.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

#define MAX_SHOWN_TRACKS KALDER_MAX_TRACKS

// Colours are packed with the first channel in bits 0..7, as read_colors builds them (r | g << 8 |
// b << 16); sh is 0, 8 or 16.
uint32_t channel(uint32_t c, int sh)
{
	return (c >> sh) & 0xFF;
}

// Per channel (a * wa + b * wb) / div.
uint32_t mix(uint32_t a, uint32_t wa, uint32_t b, uint32_t wb, uint32_t div)
{
	uint32_t r = 0;
	// Only the three low bytes are mixed, so the top byte of the result is always 0. Example:
	// average(0x0000FF, 0x000001) gives (255 + 1) / 2 = 128 in the low byte, so 0x000080.
	for (int sh = 0; sh < 24; sh += 8) r |= ((channel(a, sh) * wa + channel(b, sh) * wb) / div) << sh;
	return r;
}

uint32_t average(uint32_t a, uint32_t b)
{
	return mix(a, 1, b, 1, 2);
}

int inverted_sum(uint32_t c)
{
	// 0 for white, 765 for black. Divided by 3 it becomes bg_darkness in 0..255.
	return (255 - (int)channel(c, 0)) + (255 - (int)channel(c, 8)) + (255 - (int)channel(c, 16));
}

void override_color(const char* key, uint32_t* c)
{
	const char* v = oprofile_get_str_value(key, nullptr, nullptr);
	if (v) *c = get_color_from_string(v);
}

void read_colors(pat_grid_data* g, window_manager* wm)
{
	uint32_t c1 = wm->color1, c3 = wm->color3;
	g->c_bg = c1;
	g->c_white = c3;
	// A light background (the inverted sum of color1 is below 192) takes a line colour derived
	// from color3. Example: color3 0x000000 gives r = 127, g = 110, b = 64, so c_ln = 0x406E7F.
	if (inverted_sum(c1) < 192) {
		uint32_t r = (channel(c3, 0) + 255) / 2, gr = channel(c3, 8) / 2 + 110, b = channel(c3, 16) / 2 + 64;
		g->c_ln = r | gr << 8 | b << 16;
	} else {
		g->c_ln = 0x80DCFF;
	}
	g->c_ctl = g->c_ln;
	g->c_eff = draw_blend(g->c_ctl, c3, 240);
	g->c_val = draw_blend(c3, wm->blue, 200);
	g->note_opacity = 255;
	g->c_vel_low = 0x6E82BE;
	g->c_level = wm->yellow;
	g->c_cursor = wm->yellow;
	// Colour keys and the note opacity are read from the profile only when a "theme" value exists;
	// otherwise the derived colours stay.
	if (oprofile_get_str_value("theme", nullptr, nullptr)) {
		override_color("c_pateditor_bg", &g->c_bg);
		override_color("c_pateditor_white", &g->c_white);
		override_color("c_pateditor_ln", &g->c_ln);
		override_color("c_pateditor_ctl", &g->c_ctl);
		override_color("c_pateditor_eff", &g->c_eff);
		override_color("c_pateditor_val", &g->c_val);
		override_color("c_pateditor_vel_low", &g->c_vel_low);
		override_color("c_pateditor_level", &g->c_level);
		override_color("c_pateditor_cursor", &g->c_cursor);
		int a = oprofile_get_int_value("c_pateditor_ntransp", 255, nullptr);
		g->note_opacity = (uint8_t)std::clamp(a, 0, 255);
	}
	// 0..255; get_module_color lightens module colours when this is below 64, that is, on light
	// backgrounds.
	g->bg_darkness = inverted_sum(g->c_bg) / 3;
}

void create(window* win, window_manager* wm)
{
	pat_grid_data* g = (pat_grid_data*)win->data;
	g->win = win;
	g->main_win = (window*)win->host;
	g->main = check_kalder_win(g->main_win, "pat_editor2_handler");
	if (g->main) g->main->pat_grid = g;
	// The sizes of 1 hold only until the first drawing, which stores the real character, track and
	// line sizes.
	g->recalc_sbars = 1;
	g->chars_per_track = 14;
	g->char_xsize = g->track_xsize = g->line_ysize = 1;
	for (uint8_t& w : g->col_xsize) w = 2;
	g->pointer_mode = load_edit_mode(0, wm->instance, g->main_win) == 1 ? 1 : 0;
	// 255 and -1 mean "no brush source"; draw_overlays tests exactly these values.
	g->brush_src_track = 255;
	g->brush_src_line = -1;
	// 256 is the normal text scale, the value draw restores after drawing. Touch control doubles
	// it and sets compact, which hides columns 3 and up.
	g->scale = 256;
	g->relayout_timer = -1;
	g->drawn_pattern = -1;
	read_colors(g, wm);
	win->color = g->c_bg;
	if (win->parent) win->parent->color = g->c_bg;
	if (wm->touch_control) {
		g->scale = 512;
		g->compact = 1;
	}
}

void close(window* win, window_manager* wm)
{
	pat_grid_data* g = (pat_grid_data*)win->data;
	// The timer is removed first so relayout cannot run with this data after close.
	if (g->relayout_timer >= 0) remove_timer(g->relayout_timer, wm);
	g->relayout_timer = -1;
	for (kalder_pattern_event*& b : g->track_backup) {
		omem_free(b);
		b = nullptr;
	}
	g->tracks_changed = 0;
	// The main data's pointer is cleared only when it still names this grid.
	if (g->main && g->main->pat_grid == g) g->main->pat_grid = nullptr;
}

pat_editor_data* frame_of(const pat_grid_data* g)
{
	return g->main ? (pat_editor_data*)g->main->pat_editor_frame : nullptr;
}

// What one drawing works with.
struct view
{
	pat_grid_data* g;
	pat_editor_data* f;
	kalder_window_data* m;
	kalder_engine* e;
	kalder_pattern* p;
	int pat;
	int xs, ys;           // grid size
	int rows;             // visible rows
	// Negative when the cursor line is above the middle row; those rows stay empty.
	int first_line;       // line of row 0; may be negative
	int cursor_line;
	int first_track;
	int last_track;       // exclusive
	// Line-number column width, character width, track width and line height, all in pixels.
	int lnw, cw, tw, lh;
	int digits;
	int m_digits;
	int edit;
	uint32_t c1, c2, c3;
	// mod_color and holds are indexed by t - first_track, not by the track number.
	uint32_t mod_color[MAX_SHOWN_TRACKS];
	uint8_t holds[MAX_SHOWN_TRACKS];
};

int track_x(const view& v, int t)
{
	// Tracks left of first_track give x values left of the line numbers.
	return v.lnw + v.tw * (t - v.first_track);
}

// x of column `col` inside a track.
int column_x(const pat_grid_data* g, int col)
{
	// Sums the widths (in characters) of the columns before col. Example: widths {2, 2, 3, ...}
	// and col 2 give 4 characters, times char_xsize.
	int x = 0;
	for (int i = 0; i < col; i++) x += g->col_xsize[i];
	return x * g->char_xsize;
}

void text(const char* s, int x, int y, uint32_t color, window_manager* wm)
{
	wm->cur_color = color;
	draw_string(s, x, y, wm);
}

uint32_t row_color(const view& v, int line)
{
	pat_grid_data* g = v.g;
	int grid = v.e->tgrid ? v.e->tgrid : 1;
	int bar = grid * (v.e->tgrid2 ? v.e->tgrid2 : 1);
	uint32_t c = g->c_bg;
	if (line % grid == 0) {
		c = draw_blend(g->c_bg, g->c_white, 240);
		if (line % bar == 0) c = mix(g->c_white, 1, c, 7, 8);
	}
	return c;
}

void draw_line_number(const view& v, int line, int y, uint32_t row, window_manager* wm)
{
	pat_grid_data* g = v.g;
	int grid = v.e->tgrid ? v.e->tgrid : 1;
	int bar = grid * (v.e->tgrid2 ? v.e->tgrid2 : 1);
	// A negative line-number offset is ignored, as in pat_linenum_digits, so the padded width
	// matches v.digits.
	int64_t shown = (int64_t)line + std::max(0, v.m->linenum_offset);
	char s[32];
	snprintf(s, sizeof(s), v.m->linenum_hex ? "%0*llX" : "%0*lld", v.digits, (long long)shown);
	uint32_t c = average(row, g->c_ln);
	if (line % (2 * bar) == 0) c = g->c_ln;
	else if (line % bar == 0) c = mix(row, 1, g->c_ln, 3, 4);
	text(s, 0, y, c, wm);
}

int level_of(const kalder_pattern_event* c, int column, uint32_t slots)
{
	// Each column maps to 0..32768 for the level bar. Example: note 127 gives 32768, and velocity
	// 65 gives 64 * 32768 / 128 = 16384. The default case takes the raw value, clamped below.
	int64_t l = 0;
	switch (column) {
	case 0: l = (int64_t)c->note * 32768 / 127; break;
	case 1: l = c->velocity ? ((int64_t)c->velocity - 1) * 32768 / 128 : 0; break;
	case 2: l = slots ? (int64_t)c->module * 32768 / slots : 0; break;
	case 3: l = (int64_t)(c->ctl_effect >> 8) * 32768 / 255; break;
	case 4: l = (int64_t)(c->ctl_effect & 0xFF) * 32768 / 255; break;
	case 5: l = (int64_t)(c->value >> 8) * 32768 / 255; break;
	case 6: l = (int64_t)(c->value & 0xFF) * 32768 / 255; break;
	default: l = c->value; break;
	}
	return (int)std::clamp<int64_t>(l, 0, 32768);
}

void draw_cells(view& v, int line, int y, uint32_t row, int level_col, window_manager* wm)
{
	pat_grid_data* g = v.g;
	kalder_pattern* p = v.p;
	uint32_t a = g->note_opacity;
	// data_xsize is the row stride in cells, so this points to the first cell of the line.
	const kalder_pattern_event* cells = &p->data[(size_t)line * (size_t)p->data_xsize];
	uint32_t slots = v.e->net ? v.e->net->mods_num : 0;
	for (int t = v.first_track; t < v.last_track; t++) {
		const kalder_pattern_event* c = &cells[t];
		int i = t - v.first_track;
		// A module number in a cell (stored as module + 1) changes the track's colour for this row
		// and the rows below. Cells without one keep the colour carried from above, which starts
		// from the scan in draw.
		if (c->module) v.mod_color[i] = get_module_color(c->module - 1, v.m->win);
		uint32_t mc = v.mod_color[i];
		if (a < 255) mc = draw_blend(mc, row, a);
		int x = track_x(v, t);
		char s[8];
		int w = g->col_xsize[0];
		if (w) {
			pat_cell_text(c, 0, v.m_digits, v.holds[i], s);
			uint32_t nc = mc;
			// An empty note shows as a hold when the track's hold state is set, else as faint
			// white.
			if (c->note == 0) nc = v.holds[i] ? average(mc, row) : draw_blend(g->c_white, row, a);
			text(s, x, y, nc, wm);
			// The hold state is updated after drawing, so it affects the following rows only.
			v.holds[i] = (uint8_t)pat_note_holds(v.holds[i], c->note);
		}
		// x moves on even when the note column has width 0.
		x += w * v.cw;
		if (c->velocity) {
			pat_cell_text(c, 1, v.m_digits, 0, s);
			// Velocity minus one is the blend weight between the module colour and c_vel_low.
			uint32_t vv = c->velocity - 1u;
			text(s, x, y, draw_blend(mc, g->c_vel_low, vv), wm);
		}
		x += g->col_xsize[1] * v.cw;
		if (c->module) {
			pat_cell_text(c, 2, v.m_digits, 0, s);
			text(s, x, y, mc, wm);
		}
		x += g->col_xsize[2] * v.cw;
		// Columns 3 to 6 are drawn only when column 3 has a width; in compact mode all four are 0.
		// The two value halves appear only for a nonzero value.
		if (g->col_xsize[3]) {
			pat_cell_text(c, 3, 0, 0, s);
			text(s, x, y, c->ctl_effect ? g->c_ctl : average(row, g->c_ctl), wm);
			x += g->col_xsize[3] * v.cw;
			pat_cell_text(c, 4, 0, 0, s);
			text(s, x, y, c->ctl_effect ? g->c_eff : draw_blend(g->c_eff, row, 156), wm);
			x += g->col_xsize[4] * v.cw;
			if (c->value) {
				pat_cell_text(c, 5, 0, 0, s);
				text(s, x, y, g->c_val, wm);
				pat_cell_text(c, 6, 0, 0, s);
				text(s, x + g->col_xsize[5] * v.cw, y, g->c_val, wm);
			}
		}
		if (level_col >= 0) {
			int l = level_of(c, level_col, slots);
			// A level of 32768 fills the whole track text width. Example: cw 8, 14 characters and
			// level 16384 give a 56-pixel bar.
			int bw = (int)((int64_t)g->chars_per_track * v.cw * l / 32768);
			wm->cur_transparency = 210;
			draw_frect(track_x(v, t), y, bw, v.lh, g->c_level, wm);
			wm->cur_transparency = 255;
		}
	}
}

// The cursor rectangle: x and width.
void cursor_rect(const view& v, int* x, int* w)
{
	// On the note character the cursor covers the whole note column; elsewhere it covers one
	// character.
	pat_grid_data* g = v.g;
	*x = track_x(v, g->cursor_track) + g->cursor_char * v.cw;
	*w = (g->cursor_char == 0 && g->col_xsize[0]) ? g->col_xsize[0] * v.cw : v.cw;
}

void draw_rows(view& v, window_manager* wm)
{
	pat_grid_data* g = v.g;
	int level_col = -1;
	// A level column is shown only in draw modes 2 and 3.
	if (v.m->draw_mode == 2 || v.m->draw_mode == 3) level_col = draw_tbar_get_column(v.m->win);
	int tracks_right = track_x(v, v.last_track);
	int pat_x = v.e->pats_info ? v.e->pats_info[v.pat].x : 0;
	for (int r = 0; r < v.rows; r++) {
		int line = v.first_line + r;
		if (line < 0) continue;
		if (line >= v.p->lines) break;
		int y = r * v.lh;
		uint32_t row = row_color(v, line);
		// The whole grid is already filled with c_bg, so only tinted rows are painted.
		if (row != g->c_bg) draw_frect(0, y, tracks_right, v.lh, row, wm);
		if (v.lnw) draw_line_number(v, line, y, row, wm);
		draw_cells(v, line, y, row, level_col, wm);
		if (line == v.cursor_line) {
			int cx, cwid;
			cursor_rect(v, &cx, &cwid);
			wm->cur_transparency = v.edit ? 80 : 64;
			draw_frect(cx, y, cwid, v.lh, g->c_cursor, wm);
			wm->cur_transparency = 255;
		}
		// The play line is song-wide, so the pattern's start x is added before comparing. Each
		// visible track gets a mark half a character left of it, plus a faint band across the row.
		if ((int64_t)pat_x + line == v.m->play_line) {
			uint32_t mark = average(row, g->c_white);
			for (int t = v.first_track; t < v.last_track; t++)
				draw_frect(track_x(v, t) - (v.cw / 2 + 2), y, 5, v.lh - 2, mark, wm);
			wm->cur_transparency = 20;
			draw_frect(0, y + 1, tracks_right, v.lh - 2, g->c_cursor, wm);
			wm->cur_transparency = 255;
		}
	}
}

void draw_overlays(view& v, window_manager* wm)
{
	pat_grid_data* g = v.g;
	int S = wm->scrollbar_size;
	// first_line is cursor_line - rows / 2, so the cursor row is always row rows / 2. The
	// underline sits at its bottom edge.
	int center = v.rows / 2;
	int cx, cwid;
	cursor_rect(v, &cx, &cwid);
	// Underline: blinks with the frame's 500 ms counter in edit mode.
	int uh = v.lh <= 7 ? 2 : v.lh / 4;
	int blink = v.f ? v.f->blink_count : 0;
	// In edit mode the underline dims on odd counts of the frame's blink counter, which makes it
	// blink.
	wm->cur_transparency = (!v.edit || (blink & 1)) ? 64 : 255;
	draw_frect(cx, (center + 1) * v.lh, cwid, uh, v.c3, wm);
	wm->cur_transparency = 255;

	// Equal selection lines mean no selection. x2 uses t2 + 1 so the last track is included. y is
	// clamped to one line beyond the grid, which keeps the int casts small.
	if (g->sel_line2 != g->sel_line1) {
		int t1 = std::clamp(std::min(g->sel_track1, g->sel_track2), 0, KALDER_MAX_TRACKS);
		int t2 = std::clamp(std::max(g->sel_track1, g->sel_track2), 0, KALDER_MAX_TRACKS);
		int64_t l1 = std::min(g->sel_line1, g->sel_line2), l2 = std::max(g->sel_line1, g->sel_line2);
		int x1 = track_x(v, t1), x2 = track_x(v, t2 + 1);
		int64_t y1 = (l1 - v.first_line) * v.lh, y2 = (l2 - v.first_line) * v.lh;
		y1 = std::clamp<int64_t>(y1, -v.lh, v.ys + v.lh);
		y2 = std::clamp<int64_t>(y2, -v.lh, v.ys + v.lh);
		wm->cur_transparency = 100;
		draw_frect(x1, (int)y1, x2 - x1, (int)(y2 - y1), wm->selection_color, wm);
		wm->cur_transparency = 200;
		draw_frame(x1, (int)y1, x2 - x1, (int)(y2 - y1), v.c3, wm);
		wm->cur_transparency = 255;
	}

	// A source track of 255 marks all tracks, and a source line of -1 marks the whole height.
	if (g->brush_src_line >= 0 || g->brush_src_track != 255) {
		int x1 = v.lnw, x2 = track_x(v, v.last_track);
		if (g->brush_src_track != 255) {
			x1 = track_x(v, g->brush_src_track);
			x2 = x1 + v.tw;
		}
		wm->cur_transparency = 100;
		if (g->brush_src_line >= 0)
			draw_frect(x1, (int)std::clamp<int64_t>(((int64_t)g->brush_src_line - v.first_line) * v.lh, -v.lh, v.ys),
				x2 - x1, v.lh, wm->yellow, wm);
		else draw_frect(x1, 0, x2 - x1, v.ys, wm->yellow, wm);
		wm->cur_transparency = 255;
	}

	// Header row.
	int grad = std::max(v.lh, S / 2);
	// A half-transparent header band, with a fade below it into the rows.
	wm->cur_transparency = 180;
	draw_frect(0, 0, v.xs, v.lh, g->c_bg, wm);
	wm->cur_transparency = 255;
	draw_vgradient(0, v.lh, v.xs, grad, v.c1, 255, 0, wm);
	int cur_col = cursor2field(g, g->cursor_char, nullptr, nullptr);
	for (int t = v.first_track; t < v.last_track; t++) {
		int x = track_x(v, t);
		if (t == g->cursor_track) {
			// Over the cursor track each column shows its letter repeated to its width (at most
			// 7); the cursor's column is drawn bright.
			for (int col = 0; col < PAT_COLUMNS; col++) {
				char s[8] = { 0 };
				int w = std::min<int>(g->col_xsize[col], 7);
				memset(s, "NVMCEXY"[col], (size_t)w);
				wm->cur_transparency = col == cur_col ? 255 : 160;
				text(s, x + column_x(g, col), 0, col == cur_col ? v.c3 : v.c2, wm);
			}
			wm->cur_transparency = 255;
		} else {
			char s[16];
			snprintf(s, sizeof(s), v.m->tracknum_hex ? "%X" : "%d", t);
			text(s, x, 0, v.c2, wm);
		}
		wm->cur_transparency = 128;
		// The separator sits half a character left of each track; track_xsize holds one spare
		// character for this gap.
		draw_line(x - v.cw / 2, 0, x - v.cw / 2, v.ys, g->c_white, wm);
		wm->cur_transparency = 255;
	}

	// Column hint.
	bool tool = v.m->draw_mode >= 0;
	// The hint shows while a pointer is pressed, or in edit mode when pointer_mode bit 0 is clear.
	// It never shows while a draw tool is active.
	bool wanted = g->pointer_pressed || (!(g->pointer_mode & 1) && v.edit);
	if (!tool && v.rows >= 4 && wanted && g->cursor_track < v.p->channels) {
		int pos = 0;
		int col = cursor2field(g, g->cursor_char, nullptr, &pos);
		int x = track_x(v, g->cursor_track) + column_x(g, col);
		int w = g->col_xsize[col] * v.cw;
		const kalder_pattern_event* c = &v.p->data[(size_t)v.cursor_line * (size_t)v.p->data_xsize + g->cursor_track];
		// When the value reads as a number, columns 5 and 6 are lit together as one field.
		if (col >= 5 && pat_value_is_number(c)) {
			x = track_x(v, g->cursor_track) + column_x(g, 5);
			w = (g->col_xsize[5] + g->col_xsize[6]) * v.cw;
		}
		wm->cur_transparency = 28;
		draw_frect(x, 0, w, v.ys, v.c3, wm);
		wm->cur_transparency = 255;
		char hint[256];
		pat_column_hint(c, col, pos, v.e->net, hint, sizeof(hint));
		// In pointer mode the hint goes on a backing just above the cursor row. Otherwise it goes
		// under the header, at least one scroll-bar width from the left.
		if (g->pointer_mode & 1) {
			int y = (center - 1) * v.lh;
			wm->cur_transparency = 160;
			draw_frect(x, y, font_string_x_size(hint, wm), v.lh, v.c1, wm);
			wm->cur_transparency = 255;
			text(hint, x, y, v.c3, wm);
		} else {
			text(hint, std::max(x, S), v.lh, v.c3, wm);
		}
	}

	draw_vgradient(0, v.ys - grad, v.xs, grad, v.c1, 0, 255, wm);

	if (tool && (v.edit || v.m->draw_mode == 6) && v.m->draw_mode <= 6) {
		// Tool names are app strings 462 to 468, one per draw mode 0..6. Mode 6 shows its name
		// even outside edit mode.
		const char* name = app_get_string(462 + (unsigned)v.m->draw_mode);
		wm->cur_transparency = 180;
		draw_frect(S, 0, font_string_x_size(name, wm), v.lh, v.c3, wm);
		wm->cur_transparency = 255;
		text(name, S, 0, wm->color0, wm);
	}

	// The light behind the main menu button, when the grid reaches up to it.
	image* spot = v.m->light_spots[0];
	// The spot is drawn only when no back button is shown.
	bool below_back = v.m->back_button && !(v.m->back_button->flags & WIN_FLAG_HIDDEN);
	if (spot && v.m->main_menu_button && !below_back) {
		int size = 2 * v.m->main_menu_button->xsize;
		// The image's colour is swapped for color1 only for this drawing and then restored.
		uint32_t color = spot->color;
		spot->color = v.c1;
		image_view iv = { spot, 0, 0, spot->xsize << 11, spot->ysize << 11, size, size };
		draw_image(-size / 2, -size / 2, &iv, wm);
		spot->color = color;
	}
}

void relayout(void* user_data, wm_timer* timer, window_manager* wm)
{
	pat_grid_data* g = (pat_grid_data*)user_data;
	// The timer is one-shot; resetting the id lets set_scroll_bars schedule the next relayout.
	remove_timer(timer->id, wm);
	g->relayout_timer = -1;
	recalc_regions(wm);
	if (g->win->parent) draw_window(g->win->parent, wm);
}

// Scroll-bar ranges and the horizontal bar's visibility, before drawing.
void set_scroll_bars(view& v, int visible_tracks, window_manager* wm)
{
	pat_editor_data* f = v.f;
	pat_grid_data* g = v.g;
	if (!f) return;
	int tracks = v.p->channels;
	// The vertical bar's value is the cursor line, with maximum lines - 1 and a page of the
	// visible rows.
	scrollbar_set_parameters(f->vscroll, v.cursor_line, v.p->lines - 1, v.rows, 1, wm);
	scrollbar_set_parameters(f->hscroll, v.first_track, std::max(0, tracks - visible_tracks), visible_tracks, 1, wm);
	// Visibility is managed only when scroll bars are shown by the setting, and only changes when
	// it differs from the current state.
	if (f->hscroll && v.m->show_sbars_p) {
		bool show = visible_tracks < tracks;
		if (show != (f->hscroll->visible != 0)) {
			if (show) {
				f->hscroll->flags &= ~WIN_FLAG_HIDDEN;
				show_window(f->hscroll, wm);
			} else {
				f->hscroll->flags |= WIN_FLAG_HIDDEN;
				hide_window(f->hscroll, wm);
			}
			// The regions are in use while drawing: the relayout waits for the next frame.
			if (g->relayout_timer < 0) g->relayout_timer = add_timer(relayout, g, 0, wm);
		}
	}
}

// While the engine loops the pattern and the editor is not editing, the
// cursor rides the play line.
bool follows_play_line(const kalder_window_data* m, int pattern)
{
	// Relaxed loads are enough here: the values only pick which line to draw.
	kalder_engine* e = m ? m->engine : nullptr;
	// The render moves these while the frame work asks.
	return e && !m->edit_state && kalder_shared(e->playing).load(std::memory_order_relaxed) &&
		kalder_shared(e->loop_pat).load(std::memory_order_relaxed) == pattern && pattern >= 0 &&
		pattern < e->pats_num && e->pats_info;
}

int draw(window* win, window_manager* wm)
{
	pat_grid_data* g = (pat_grid_data*)win->data;
	kalder_window_data* m = g->main;
	kalder_engine* e = m ? m->engine : nullptr;
	int pat = e ? e->cur_pattern : -1;
	kalder_pattern* p = e && pat >= 0 && pat < e->pats_num ? kalder_get_pattern(pat, e) : nullptr;
	// Every return below unlocks what wbd_lock locked.
	wbd_lock(win);
	pat_editor_data* f = frame_of(g);
	// -1 until this drawing completes, so pat_grid_draw_play_rows falls back to a full redraw for
	// a grid that drew nothing.
	g->drawn_pattern = -1;
	if (!p || !p->data || p->lines < 1 || p->channels < 1) {
		if (g->recalc_sbars && f) {
			// With no usable pattern the bars get placeholder ranges, once per recalculation
			// request.
			scrollbar_set_parameters(f->vscroll, 0, 64, 64, 1, wm);
			scrollbar_set_parameters(f->hscroll, 0, 64, 64, 1, wm);
			g->recalc_sbars = 0;
		}
		wbd_unlock(wm);
		return 0;
	}
	view v = {};
	v.g = g;
	v.f = f;
	v.m = m;
	v.e = e;
	v.p = p;
	v.pat = pat;
	v.xs = win->xsize;
	v.ys = win->ysize;
	v.edit = m->edit_state;
	v.c1 = wm->color1;
	v.c2 = wm->color2;
	v.c3 = wm->color3;

	wm->cur_text_scale = g->scale;
	v.cw = std::max(1, font_char_x_size(0x10, wm));
	v.lh = std::max(1, font_char_y_size(wm));
	g->char_xsize = v.cw;
	g->line_ysize = v.lh;
	uint32_t slots = e->net ? e->net->mods_num : 0;
	// Columns are recomputed on every drawing because the module count and the character width can
	// change between drawings.
	pat_grid_set_columns(g, v.cw, slots);
	v.m_digits = g->col_xsize[2];
	v.tw = g->track_xsize;
	v.digits = pat_linenum_digits(p->lines, m->linenum_offset, m->linenum_hex);
	v.lnw = pat_linenum_xsize(v.digits, v.cw, g->scale, wm->screen_xsize);
	g->linenum_xsize = v.lnw;
	v.rows = v.ys / v.lh;
	// Counts only fully visible tracks. Example: width 500, lnw 40 and tw 120 give 3; shown below
	// rounds up to 4 to draw the partial track.
	int visible_tracks = std::max(0, (v.xs - v.lnw) / v.tw);

	if (g->recalc_sbars && f) {
		// A cursor placed before the first drawing (a project's saved one) stays.
		scrollbar_set_parameters(f->vscroll, SCROLLBAR_SET_KEEP_VALUE, p->lines - 1, v.rows, 1, wm);
		scrollbar_set_parameters(f->hscroll, 0, std::max(0, p->channels - visible_tracks), visible_tracks, 1, wm);
		g->recalc_sbars = 0;
	}
	int line = f ? scrollbar_get_value(f->vscroll, wm) : 0;
	// While following, the play line replaces the scroll bar's line; any line outside the pattern
	// becomes 0.
	line = pat_follow_play_line(m, pat, line);
	if (line < 0 || line >= p->lines) line = 0;
	int first = f ? scrollbar_get_value(f->hscroll, wm) : 0;
	if (first < 0 || first >= p->channels) first = 0;
	// A cursor track outside the pattern resets to track 0 and asks for the view to scroll to it.
	if (g->cursor_track < 0 || g->cursor_track >= p->channels) {
		g->cursor_track = 0;
		g->cursor_char = 0;
		g->keep_cursor_visible = 1;
	}
	if (g->cursor_char < 0 || g->cursor_char >= g->chars_per_track) g->cursor_char = 0;
	if (g->keep_cursor_visible) {
		first = std::clamp(pat_keep_cursor_visible(first, g, v.xs), 0, p->channels - 1);
		g->keep_cursor_visible = 0;
	}
	v.cursor_line = line;
	v.first_track = first;
	v.first_line = line - v.rows / 2;
	// These fields let pat_grid_draw_play_rows find the rows of a play line without a full
	// drawing.
	g->drawn_pattern = pat;
	g->drawn_pat_x = e->pats_info ? e->pats_info[pat].x : 0;
	g->drawn_first_line = v.first_line;
	g->drawn_rows = v.rows;
	g->drawn_following = follows_play_line(m, pat);
	int shown = v.lnw < v.xs ? (v.xs - v.lnw + v.tw - 1) / v.tw : 0;
	v.last_track = std::min(p->channels, first + shown);
	set_scroll_bars(v, visible_tracks, wm);

	draw_frect(0, 0, v.xs, v.ys, g->c_bg, wm);
	for (int i = 0; i < MAX_SHOWN_TRACKS; i++) {
		v.mod_color[i] = v.c3;
		v.holds[i] = 0;
	}
	// The one scan from line 0: state of each visible track above the first row.
	int last_mod[MAX_SHOWN_TRACKS];
	for (int& mod : last_mod) mod = 0;
	int64_t scan_end = std::min<int64_t>(v.first_line, p->lines);
	for (int64_t l = 0; l < scan_end; l++) {
		const kalder_pattern_event* row = &p->data[(size_t)l * (size_t)p->data_xsize];
		for (int t = first; t < v.last_track; t++) {
			const kalder_pattern_event& c = row[t];
			v.holds[t - first] = (uint8_t)pat_note_holds(v.holds[t - first], c.note);
			if (c.module) last_mod[t - first] = c.module;
		}
	}
	for (int t = first; t < v.last_track; t++)
		if (last_mod[t - first]) v.mod_color[t - first] = get_module_color(last_mod[t - first] - 1, g->main_win);
	draw_rows(v, wm);
	draw_overlays(v, wm);
	// The text scale is shared by the window manager, so it is restored for other windows.
	wm->cur_text_scale = 256;
	wbd_draw(wm);
	wbd_unlock(wm);
	return 1;
}

}

int pat_editor2_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The data size is asked for before the data exists, so it is answered before the null check.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(pat_grid_data);
	pat_grid_data* g = (pat_grid_data*)win->data;
	if (!g) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: create(win, wm); return 0;
	case EVT_BEFORE_CLOSE: close(win, wm); return 0;
	case EVT_DRAW: return draw(win, wm);
	case EVT_KEY_DOWN:
	case EVT_KEY_UP: return pat_grid_key_event(evt, wm);
	case EVT_UNFOCUS:
	case EVT_MOUSE_DOWN:
	case EVT_MOUSE_MOVE:
	case EVT_MOUSE_UP:
	case EVT_TOUCH_DOWN:
	case EVT_TOUCH_MOVE:
	case EVT_TOUCH_UP: return pat_grid_pointer_event(evt, wm);
	default: return 0;
	}
}

pat_grid_data* pat_grid_of(window* main_win)
{
	// Null unless the window is a main window with data.
	if (!main_win || main_win->handler != kalder_handler || !main_win->data) return nullptr;
	return (pat_grid_data*)((kalder_window_data*)main_win->data)->pat_grid;
}

uint32_t get_module_color(int module, window* main_win)
{
	kalder_window_data* m = main_win && main_win->handler == kalder_handler ? (kalder_window_data*)main_win->data
																		  : nullptr;
	window_manager* wm = main_win ? main_win->wm : nullptr;
	uint32_t c3 = wm ? wm->color3 : 0xFFFFFF;
	tsynth_net* net = m && m->engine ? m->engine->net : nullptr;
	// The module index is 0-based (cells store module + 1). Unused or out-of-range modules, or a
	// missing net, take color3.
	if (!net || module < 0 || (uint32_t)module >= net->mods_num || !(tsynth_flags_get(&net->mods[module]) & TSYNTH_FLAG_USED))
		return c3;
	const uint8_t* rgb = net->mods[module].color;
	uint32_t c = rgb[0] | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2] << 16;
	pat_grid_data* g = pat_grid_of(main_win);
	// On light backgrounds the module colour is averaged with color3.
	if (g && g->bg_darkness < 64) c = average(c, c3);
	return c;
}

int cursor2field(const pat_grid_data* g, int character, int* width, int* pos)
{
	int x = 0;
	// Zero-width columns never match. Example: widths {2, 2, 3, 2, 2, 2, 2} put character 5 in
	// column 2 at pos 1. A character past the end gives column 0 with width 0.
	for (int col = 0; col < PAT_COLUMNS; col++) {
		int w = g->col_xsize[col];
		if (character >= x && character < x + w) {
			if (width) *width = w;
			if (pos) *pos = character - x;
			return col;
		}
		x += w;
	}
	if (width) *width = 0;
	if (pos) *pos = 0;
	return 0;
}

void pat_grid_set_columns(pat_grid_data* g, int char_xsize, uint32_t module_slots)
{
	int m = 0;
	// Counts the hex digits of the slot count, kept between 2 and 4. Example: 300 slots (0x12C)
	// gives 3, and 0 slots gives 2.
	for (uint32_t n = module_slots; n; n >>= 4) m++;
	m = std::clamp(m, 2, 4);
	g->col_xsize[0] = g->col_xsize[1] = 2;
	g->col_xsize[2] = (uint8_t)m;
	for (int i = 3; i < PAT_COLUMNS; i++) g->col_xsize[i] = g->compact ? 0 : 2;
	g->chars_per_track = 0;
	// Example: widths 2 + 2 + 3 + 8 give 15 characters, and the track width is cw * 16, which
	// includes one spare character. Compact mode gives 7 characters.
	for (uint8_t w : g->col_xsize) g->chars_per_track += w;
	g->char_xsize = char_xsize;
	g->track_xsize = char_xsize * (g->chars_per_track + 1);
}

int pat_linenum_digits(int lines, int offset, int hex)
{
	// A negative offset counts as 0: the digits are not defined for negative numbers.
	int64_t top = (int64_t)std::max(lines, 1) - 1 + std::max(offset, 0);
	int n = 0;
	do {
		n++;
		top /= hex ? 16 : 10;
	} while (top);
	return n;
}

int pat_linenum_xsize(int digits, int char_xsize, int scale, int screen_xsize)
{
	// No line numbers below 230 pixels of screen, or up to 320 pixels at an enlarged scale. One
	// extra character is added as a gap.
	if (screen_xsize < 230 || (scale > 256 && screen_xsize <= 320)) return 0;
	return char_xsize * (digits + 1);
}

int pat_keep_cursor_visible(int first, const pat_grid_data* g, int grid_xsize)
{
	int lnw = g->linenum_xsize, tw = std::max(1, g->track_xsize), cw = g->char_xsize;
	// Example: lnw 40, tw 120, cursor track 1 on character 0, first 3 give x = -200; (40 + 200 +
	// 119) / 120 = 2 steps left, so first becomes 1.
	int64_t x = lnw + (int64_t)tw * (g->cursor_track - first) + (int64_t)cw * g->cursor_char;
	if (x < lnw) return first - (int)((lnw - x + tw - 1) / tw);
	// To the right, the view moves at most 16 tracks per call, until the cursor character ends
	// inside the grid.
	for (int i = 0; i < 16 && x > grid_xsize - cw; i++) {
		first++;
		x -= tw;
	}
	return first;
}

int pat_follow_play_line(const kalder_window_data* m, int pattern, int cursor_line)
{
	if (!follows_play_line(m, pattern)) return cursor_line;
	// The play line is song-wide; the pattern's x makes it a line of this pattern.
	return (int)((int64_t)m->play_line - m->engine->pats_info[pattern].x);
}

void pat_grid_draw_play_rows(window* main_win, int32_t from, int32_t to)
{
	pat_grid_data* g = pat_grid_of(main_win);
	kalder_window_data* m = g ? g->main : nullptr;
	kalder_engine* e = m ? m->engine : nullptr;
	if (!e || !g->win) return;
	window_manager* wm = g->win->wm;
	int pat = e->cur_pattern;
	int32_t pat_x = pat >= 0 && pat < e->pats_num && e->pats_info ? e->pats_info[pat].x : 0;
	// Following, every row moves with the scroll bar; another pattern or
	// place than drawn: not these rows.
	if (g->drawn_pattern < 0 || g->drawn_pattern != pat || g->drawn_pat_x != pat_x || g->drawn_following ||
		follows_play_line(m, pat) || g->line_ysize <= 0) {
		if (m->pat_editor) draw_window_alone(m->pat_editor, wm);
		return;
	}
	for (int32_t line : { from, to }) {
		if (line == KALDER_NO_PLAY_LINE) continue;
		int64_t row = (int64_t)line - pat_x - g->drawn_first_line;
		if (row < 0 || row >= g->drawn_rows) continue;
		draw_window_part_alone(g->win, 0, (int)(row * g->line_ysize), g->win->xsize, g->line_ysize, wm);
	}
}

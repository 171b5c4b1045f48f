// The brush: a block of pattern cells in rows of 32, the last chord played live
// or a piece taken from a pattern. Playing it sends its first line through the
// live-event ring as source 4, which the echo path neither records nor captures.
// Cells whose module is the lead cell's play and draw on the current synth.
#include "app/pattern/brush.h"
#include "app/pattern/col_selector.h"
#include "app/pattern/draw_tbar.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_kbd.h"
#include "app/pattern/piano.h"
#include "app/network/sound_net.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/engine.h"
#include "engine/pattern_file.h"
#include "engine/patterns.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstring>

namespace {

// Lines a brush may hold: one whole pattern.
constexpr int64_t MAX_BRUSH_LINES = KALDER_MAX_LINES;
// Cells one brush file may fill: a pattern of the largest size in 32-cell rows.
constexpr int64_t MAX_FILE_BRUSH_LINES = KALDER_PATTERN_DATA_MAX_CELLS / BRUSH_STRIDE;

// Live-event flag parts: the brush's source number and the pitch event kind. Bit 15 is what
// piano_handle_kbd_evts takes as the start of a new chord.
constexpr uint32_t SOURCE_BRUSH = 4u << KALDER_LIVE_SOURCE_SHIFT;
constexpr uint32_t KIND_PITCH = 1u << KALDER_LIVE_KIND_SHIFT;
constexpr uint32_t FIRST_SOUNDING = 1u << 15;

// True when every field is zero; playstop skips such cells.
bool empty_cell(const kalder_pattern_event& c)
{
	return !c.note && !c.velocity && !c.module && !c.ctl_effect && !c.value;
}

// Notes 1..127 and code 133, the set-pitch cell.
bool playable(const kalder_pattern_event& c)
{
	return (c.note >= 1 && c.note <= 127) || c.note == 133;
}

// Returns the brush inside the main window's data, or null when the window check fails. When m is
// given it receives the window data, which is null in that case too.
kalder_brush* brush_of(window* main_win, const char* caller, kalder_window_data** m = nullptr)
{
	kalder_window_data* d = check_kalder_win(main_win, caller);
	if (m) *m = d;
	return d ? &d->brush : nullptr;
}

// XXYY counts as XX and YY.
uint32_t column_mask(window* main_win, int all_columns)
{
	// 0xFF selects every field; otherwise the toolbar's column selection is used.
	if (all_columns) return 0xFF;
	uint32_t mask = (uint32_t)draw_tbar_get_columns(main_win);
	if (mask & PAT_MASK_XXYY) mask |= PAT_MASK_XX | PAT_MASK_YY;
	return mask;
}

// Assumes a cell is 8 bytes and 8-byte aligned. Relaxed order only keeps the store whole; it
// orders nothing else.
void store_cell(kalder_pattern_event* dst, const kalder_pattern_event& v)
{
	// The render may read the pattern at any time: one 8-byte store per cell.
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	__atomic_store_n((uint64_t*)(void*)dst, bits, __ATOMIC_RELAXED);
}

// Index of the selected module, or -1 without an engine.
int current_synth(const kalder_window_data* m)
{
	return m && m->engine ? m->engine->selected_module : -1;
}

void redraw_grid(window* main_win)
{
	pat_grid_data* g = pat_grid_of(main_win);
	if (g && g->win) draw_window(g->win, main_win->wm);
}

// Drawn velocity byte for the live velocity v (128 = as in the brush).
uint8_t scaled_velocity(const kalder_pattern_event& b, uint32_t mask, int v)
{
	// 128 means no scaling, so the brush byte is drawn as it is.
	if (v == 128) return b.velocity;
	// Velocity bytes hold velocity+1, and 0 means none. A cell without velocity still gets base
	// 128 when it is a note 1..127 drawn with mask bit 0x01 or 0x10 and its low effect byte is not
	// 3.
	int64_t base;
	if (b.velocity > 0)
		base = (int64_t)b.velocity - 1;
	else if ((mask & 0x11) && b.note >= 1 && b.note <= 127 && (b.ctl_effect & 0xFF) != 3)
		base = 128;
	else
		return 0;
	// Example: v=64 and byte 101 give base 100, product 6400, and 6400/128+1 = 51. Products from
	// 0x4000 up saturate at 129; a negative v gives 0.
	int64_t product = (int64_t)v * base;
	if (product < 0) return 0;
	if (product >= 0x4000) return 129;
	return (uint8_t)(product / 128 + 1);
}

} // namespace

// 256 units per semitone, rounded to nearest with halves up for t from -98432 on: t=0 gives 0, 128
// gives 1, -128 gives 0, -129 gives -1, and 512 gives 2.
int brush_semitones(int t)
{
	int64_t v = ((int64_t)t + 98432) / 256 - 384;
	return (int)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Returns the module field of the first playable cell, scanning line by line and track by track.
// Cells keep module+1, so 0 means no lead.
int brush_lead_module(const kalder_brush* b)
{
	if (!b || !b->cells) return 0;
	for (int l = 0; l < b->lines; l++)
		for (int t = 0; t < b->tracks; t++) {
			const kalder_pattern_event& c = b->cells[(size_t)l * BRUSH_STRIDE + t];
			if (playable(c)) return c.module;
		}
	return 0;
}

// Grows the array to at least lines rows of BRUSH_STRIDE cells and never shrinks it. Returns -1
// for lines outside 1..MAX_BRUSH_LINES or a failed allocation, leaving the brush as it was. lines
// and tracks are not changed here.
int brush_reserve(kalder_brush* b, int lines, const char* owner)
{
	if (!b || lines < 1 || lines > MAX_BRUSH_LINES) return -1;
	if (b->cells && b->capacity >= lines) return 0;
	size_t size = (size_t)lines * BRUSH_STRIDE * sizeof(kalder_pattern_event);
	kalder_pattern_event* cells = (kalder_pattern_event*)omem_znew(size, owner);
	if (!cells) return -1;
	// Old rows are kept when the array grows.
	if (b->cells && b->capacity > 0)
		memcpy(cells, b->cells, (size_t)b->capacity * BRUSH_STRIDE * sizeof(kalder_pattern_event));
	omem_free(b->cells);
	b->cells = cells;
	b->capacity = lines;
	return 0;
}

int brush_clone(kalder_brush* dst, const kalder_brush* src)
{
	// dst is cleared first without freeing what it held, so it must not own cells.
	memset(dst, 0, sizeof(*dst));
	// A src without cells clones to an empty brush and returns 0. A null src, or cells with no
	// lines, returns -1.
	if (!src || !src->cells || src->lines < 1) return src && !src->cells ? 0 : -1;
	if (brush_reserve(dst, src->lines, "kalder_brush_clone2")) return -1;
	memcpy(dst->cells, src->cells, (size_t)src->lines * BRUSH_STRIDE * sizeof(kalder_pattern_event));
	dst->tracks = src->tracks;
	dst->lines = src->lines;
	return 0;
}

void brush_free(kalder_brush* b)
{
	if (!b) return;
	omem_free(b->cells);
	memset(b, 0, sizeof(*b));
}

// With event >= 0 only that track's first-line cell moves. Notes shift by brush_semitones(t) and
// stay in 1..127; set-pitch cells subtract t itself from their value, clamped to 0..65535.
// Example: t=512 gives s=2, so note 61 becomes 63.
void brush_transpose(kalder_brush* b, int event, int t)
{
	if (!b || !b->cells || b->lines < 1) return;
	int s = brush_semitones(t);
	auto move = [&](kalder_pattern_event& c) {
		if (c.note >= 1 && c.note <= 127) c.note = (uint8_t)(std::clamp<int64_t>((int64_t)c.note - 1 + s, 0, 126) + 1);
		else if (c.note == 133) c.value = (uint16_t)std::clamp<int64_t>((int64_t)c.value - t, 0, 65535);
	};
	if (event >= 0) {
		if (event < b->tracks) move(b->cells[event]);
		return;
	}
	for (int l = 0; l < b->lines; l++)
		for (int k = 0; k < b->tracks; k++) move(b->cells[(size_t)l * BRUSH_STRIDE + k]);
}

// Returns -1 and leaves the cells as they were when reading fails, the size is out of range or the
// reservation fails. The file data is freed either way.
int brush_load(kalder_brush* b, const char* path)
{
	int xsize = 0, ysize = 0;
	kalder_pattern_event* file = kalder_load_pattern_data(path, &xsize, &ysize);
	if (!file) return -1;
	int rc = -1;
	if (xsize >= 1 && ysize >= 1 && ysize <= MAX_FILE_BRUSH_LINES && brush_reserve(b, ysize, "load_prev_brush") == 0) {
		// The rows hold 32 cells: further tracks of a file are dropped.
		int tracks = std::min(xsize, BRUSH_STRIDE);
		// Clears the whole capacity, so rows past the file and cells past its width read as empty.
		memset(b->cells, 0, (size_t)b->capacity * BRUSH_STRIDE * sizeof(kalder_pattern_event));
		for (int l = 0; l < ysize; l++)
			memcpy(&b->cells[(size_t)l * BRUSH_STRIDE], &file[(size_t)l * xsize], (size_t)tracks * sizeof(kalder_pattern_event));
		b->tracks = tracks;
		b->lines = ysize;
		rc = 0;
	}
	omem_free(file);
	return rc;
}

// Packs each row down to tracks cells, the inverse of brush_load's spreading, because the file
// stores rows without the 32-cell stride.
int kalder_brush_save(const kalder_brush* b, const char* path)
{
	if (!b || !b->cells || b->tracks < 1 || b->lines < 1) return -1;
	size_t n = (size_t)b->tracks * (size_t)b->lines;
	kalder_pattern_event* packed = (kalder_pattern_event*)omem_new(n * sizeof(kalder_pattern_event), "kalder_brush_save");
	if (!packed) return -1;
	for (int l = 0; l < b->lines; l++)
		memcpy(&packed[(size_t)l * b->tracks], &b->cells[(size_t)l * BRUSH_STRIDE], (size_t)b->tracks * sizeof(kalder_pattern_event));
	int rc = kalder_save_pattern_data(path, packed, b->tracks, b->lines);
	omem_free(packed);
	return rc;
}

// Sends the first line's cells as live events: presses when on is set, releases when it is 0;
// event >= 0 limits this to one track. With move set, only a change from old_t to new_t sends
// anything, and a note whose semitone shift changed is released at its old pitch and sent at the
// new one.
void kalder_brush_playstop(kalder_brush* b, window* host, int on, int event, int new_t, int old_t, int move)
{
	kalder_window_data* m = check_kalder_win(host, "kalder_brush_playstop");
	if (!m || !b || !b->cells || b->lines < 1) return;
	if (move && new_t == old_t) return;
	int lead = brush_lead_module(b);
	int s_new = brush_semitones(new_t), s_old = brush_semitones(old_t);
	uint32_t time = wm_time_ticks(host->wm);
	int synth = current_synth(m);
	for (int t = 0; t < b->tracks; t++) {
		if (event >= 0 && t != event) continue;
		const kalder_pattern_event c = b->cells[t];
		// Only notes and set pitch play: other codes would reach the echo as note 0.
		if (empty_cell(c) || !playable(c)) continue;
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		// Cell byte 0 (none) or any byte above 129 plays at 128; others drop the +1 offset, so
		// byte 101 plays at 100.
		ev.velocity = (uint8_t)(c.velocity == 0 || c.velocity > 129 ? 128 : c.velocity - 1);
		// Lead-module cells play on the selected synth; other cells turn their stored module+1
		// back into an index.
		ev.module = (uint16_t)(c.module == lead ? synth : c.module - 1);
		ev.time = time;
		uint32_t flags = ((uint32_t)t << KALDER_LIVE_CHANNEL_SHIFT) | SOURCE_BRUSH;
		uint32_t press = on ? KALDER_LIVE_FLAG_ON : 0;
		if (c.note == 133) {
			// Set-pitch cells are sent on every call, also when moving, with value minus new_t as
			// the pitch.
			ev.note = (int32_t)std::clamp<int64_t>((int64_t)c.value - new_t, INT32_MIN, INT32_MAX);
			ev.flags = flags | KIND_PITCH | press;
			send_kbd_event(host, &ev, 0, 0);
			continue;
		}
		if (move && s_new == s_old) continue;
		// A changed shift first releases the note at the old pitch.
		if (s_new != s_old) {
			ev.note = c.note - 1 + s_old;
			ev.flags = flags;
			send_kbd_event(host, &ev, 0, 0);
		}
		ev.note = c.note - 1 + s_new;
		ev.flags = flags | press;
		send_kbd_event(host, &ev, 0, 0);
	}
}

// Bit 0 of play_flags marks the brush as playing, and piano_handle_kbd_evts ignores live input
// while any play flag is set. The bit is set before the presses and cleared after the releases.
void piano_play_brush(window* main_win, int on)
{
	kalder_brush* b = brush_of(main_win, "piano_play_brush");
	if (!b) return;
	if (on) {
		b->held_mask = 0;
		b->play_flags |= 1;
		kalder_brush_playstop(b, main_win, 1, -1, 0, 0, 0);
	} else {
		kalder_brush_playstop(b, main_win, 0, -1, 0, 0, 0);
		b->play_flags &= ~1u;
	}
}

// With on=0 this releases the brush (unless silent) and clears the grid's source marker. Otherwise
// it copies the region of the pattern at track and line, limited to the pattern and to 32 tracks
// and keeping only the selected columns, then plays it. A negative track takes every channel;
// silent skips the playing and the marker.
void piano_get_brush_from_pat(window* main_win, int on, int silent, int pattern, int track, int line, int tracks,
	int lines, int all_columns)
{
	kalder_window_data* m = nullptr;
	kalder_brush* b = brush_of(main_win, "piano_get_brush_from_pat", &m);
	if (!b || !m->engine) return;
	kalder_engine* e = m->engine;
	pat_grid_data* g = pat_grid_of(main_win);
	if (!on) {
		if (!silent) {
			kalder_brush_playstop(b, main_win, 0, -1, 0, 0, 0);
			b->play_flags &= ~1u;
		}
		if (g) {
			g->brush_src_track = 255;
			g->brush_src_line = -1;
		}
		redraw_grid(main_win);
		return;
	}
	int asked_track = track;
	tracks = std::max(tracks, 1);
	lines = std::max(lines, 1);
	kalder_pattern* p = kalder_get_pattern(pattern, e);
	if (!p || !p->data || p->channels < 1 || p->lines < 1) return;
	if (track < 0) {
		track = 0;
		tracks = p->channels;
	}
	uint32_t region = kalder_get_pattern_region_mask(pattern, track, line, tracks, lines, e);
	if (!region) return;
	uint32_t mask = column_mask(main_win, all_columns);
	if (!(mask & region)) return;
	// For a one-line pick, tracks at either edge with nothing in the selected columns are trimmed
	// away.
	if (lines == 1 && tracks > 1) {
		while (tracks > 1 && !(kalder_get_pattern_region_mask(pattern, track, line, 1, 1, e) & mask)) {
			track++;
			tracks--;
		}
		while (tracks > 1 && !(kalder_get_pattern_region_mask(pattern, track + tracks - 1, line, 1, 1, e) & mask))
			tracks--;
	}
	// Example: track 10 and tracks 40 on 64 channels give t1 = min(50, 64, 42) = 42, so 32 tracks.
	int64_t t0 = track, t1 = std::min<int64_t>({ (int64_t)track + tracks, p->channels, (int64_t)track + BRUSH_STRIDE });
	int64_t l0 = std::max(line, 0), l1 = std::min<int64_t>((int64_t)line + lines, p->lines);
	bool copy = t0 < t1 && l0 < l1;
	// A failed reservation returns before anything has changed.
	if (copy && brush_reserve(b, (int)(l1 - l0), "piano_get_brush_from_pat")) return;
	if (!silent) {
		b->held_mask = 0;
		b->play_flags |= 1;
		// The old brush is released before its cells are replaced, with bit 0 already set.
		kalder_brush_playstop(b, main_win, 0, -1, 0, 0, 0);
	}
	if (copy) {
		int nt = (int)(t1 - t0), nl = (int)(l1 - l0);
		// Rows are cleared over the full stride, so tracks past nt read as empty.
		memset(b->cells, 0, (size_t)nl * BRUSH_STRIDE * sizeof(kalder_pattern_event));
		for (int l = 0; l < nl; l++)
			for (int t = 0; t < nt; t++) {
				kalder_pattern_event c = p->data[(size_t)(l0 + l) * (size_t)p->data_xsize + (size_t)(t0 + t)];
				if (mask != 0xFF) pat_cell_keep_fields(&c, mask);
				b->cells[(size_t)l * BRUSH_STRIDE + t] = c;
			}
		b->tracks = nt;
		b->lines = nl;
	}
	int lead = brush_lead_module(b);
	// lead is module+1; the network view takes the 0-based index.
	if (lead) {
		sound_net_highlight_module(lead - 1, 1, main_win);
		sound_net_select_module(main_win, lead - 1, 0, 1);
	}
	if (!silent) {
		kalder_brush_playstop(b, main_win, 1, -1, 0, 0, 0);
		if (g) {
			// A whole-pattern pick (track -1) stores 255, the same value a release writes.
			g->brush_src_track = (uint8_t)(asked_track & 0xFF);
			g->brush_src_line = line;
		}
		redraw_grid(main_win);
	} else {
		piano_redraw_all(main_win);
	}
}

// Writes the brush into the pattern at track and line, clipped to the pattern, after backing up
// each track it touches. Only the selected columns of each cell are replaced, half-fields byte by
// byte, and each cell goes out in one atomic store.
void piano_draw_on_pat(window* main_win, int pattern, int track, int line, int all_columns)
{
	kalder_window_data* m = nullptr;
	kalder_brush* b = brush_of(main_win, "piano_draw_on_pat", &m);
	if (!b || !m->engine || !b->cells) return;
	kalder_engine* e = m->engine;
	kalder_pattern* p = kalder_get_pattern(pattern, e);
	if (!p || !p->data) return;
	for (int64_t t = std::max(track, 0); t < (int64_t)track + b->tracks && t < p->channels; t++)
		pat_backup_track(main_win, pattern, (int)t, "piano_draw_on_pat");
	uint32_t mask = column_mask(main_win, all_columns);
	// Velocity scale from live input; 128, meaning no scaling, when there are no live events.
	int v = e->live_events ? e->live_events->velocity_scale : 128;
	int lead = brush_lead_module(b);
	int synth = current_synth(m);
	for (int bl = 0; bl < b->lines; bl++) {
		int64_t pl = (int64_t)line + bl;
		if (pl < 0) continue;
		if (pl >= p->lines) break;
		for (int bt = 0; bt < b->tracks; bt++) {
			int64_t pt = (int64_t)track + bt;
			if (pt < 0) continue;
			if (pt >= p->channels) break;
			const kalder_pattern_event& src = b->cells[(size_t)bl * BRUSH_STRIDE + bt];
			kalder_pattern_event* dst = &p->data[(size_t)pl * (size_t)p->data_xsize + (size_t)pt];
			kalder_pattern_event c = *dst;
			// Mask bits: 0x01 note, 0x02 velocity, 0x04 module, 0x08/0x10 high/low effect byte,
			// 0x20/0x40 high/low value byte.
			if (mask & 0x01) c.note = src.note;
			if (mask & 0x02) c.velocity = scaled_velocity(src, mask, v);
			// Lead cells draw on the selected synth, stored as module+1.
			if (mask & 0x04) c.module = (uint16_t)(src.module == lead ? synth + 1 : src.module);
			if (mask & 0x08) c.ctl_effect = (uint16_t)((c.ctl_effect & 0x00FF) | (src.ctl_effect & 0xFF00));
			if (mask & 0x10) c.ctl_effect = (uint16_t)((c.ctl_effect & 0xFF00) | (src.ctl_effect & 0x00FF));
			if (mask & 0x20) c.value = (uint16_t)((c.value & 0x00FF) | (src.value & 0xFF00));
			if (mask & 0x40) c.value = (uint16_t)((c.value & 0xFF00) | (src.value & 0x00FF));
			store_cell(dst, c);
		}
	}
}

int piano_handle_kbd_evts(window* main_win, const kalder_live_event* ev)
{
	kalder_brush* b = brush_of(main_win, "piano_handle_kbd_evts");
	if (!b || !ev || b->play_flags) return 0;
	// Channel from flag bits 16..20.
	int c = (int)((ev->flags >> 16) & 31);
	if (ev->flags & FIRST_SOUNDING) {
		if (b->cells) memset(b->cells, 0, (size_t)b->capacity * BRUSH_STRIDE * sizeof(kalder_pattern_event));
		brush_reserve(b, 1, "piano_handle_kbd_evts");
		b->tracks = 0;
		b->lines = 1;
	}
	if (!(ev->flags & KALDER_LIVE_FLAG_ON)) {
		b->held_mask &= ~(1u << c);
		return 1;
	}
	// Only notes 0..126 and pitches fit a cell: other presses are taken and dropped.
	int kind = (int)((ev->flags >> KALDER_LIVE_KIND_SHIFT) & 3);
	if (kind > 1 || (kind == 0 && (ev->note < 0 || ev->note > 126))) return 1;
	if (c >= b->tracks) {
		// Reserving only ensures rows; each row's stride already holds all 32 channels.
		if (brush_reserve(b, std::max(b->lines, 1), "piano_handle_kbd_evts")) return 0;
		if (b->lines < 1) b->lines = 1;
		b->tracks = c + 1;
	}
	kalder_pattern_event cell;
	memset(&cell, 0, sizeof(cell));
	if (kind == 0) {
		cell.note = (uint8_t)(ev->note + 1);
	} else {
		cell.note = 133;
		cell.value = (uint16_t)std::clamp(ev->note, 0, 65535);
	}
	// Inverse of playstop's mapping: velocities of 128 and above store 0 (none), others store
	// velocity+1.
	cell.velocity = (uint8_t)(ev->velocity >= 128 ? 0 : ev->velocity + 1);
	cell.module = (uint16_t)(ev->module + 1);
	b->cells[c] = cell;
	b->held_mask |= 1u << c;
	return 1;
}

// Resets the held and playing state without sending releases.
void piano_clean(window* main_win)
{
	kalder_brush* b = brush_of(main_win, "piano_clean");
	if (!b) return;
	b->held_mask = 0;
	b->play_flags = 0;
}

// Restores the octave (default 3, clamped to 0..9) and starts an empty one-line brush, which stays
// when the previous brush file is missing or unreadable.
void load_prev_brush(window* main_win)
{
	kalder_window_data* m = nullptr;
	kalder_brush* b = brush_of(main_win, "load_prev_brush", &m);
	if (!b) return;
	m->octave = (uint32_t)std::clamp(oprofile_get_int_value("octave", 3, nullptr), 0, 9);
	brush_reserve(b, 1, "load_prev_brush");
	b->tracks = 0;
	b->lines = 1;
	brush_load(b, BRUSH_PREV_FILE);
}

// Saves only a non-empty brush, then frees it in every case.
void save_prev_brush(window* main_win)
{
	kalder_brush* b = brush_of(main_win, "save_prev_brush");
	if (!b) return;
	if (b->tracks > 0 && b->lines > 0) kalder_brush_save(b, BRUSH_PREV_FILE);
	brush_free(b);
}

// Always returns 0. An empty name is ignored, and a failed load leaves the brush unchanged.
int load_brush_fdialog_action_handler(void* user_data, window* win, window_manager*)
{
	window* main_win = (window*)user_data;
	kalder_brush* b = brush_of(main_win, "load_brush_fdialog_action_handler");
	const char* name = fdialog_get_filename(win);
	if (!b || !name || !name[0]) return 0;
	brush_load(b, name);
	piano_redraw_all(main_win);
	return 0;
}

// Always returns 0. An empty name is ignored, and save errors are not reported.
int save_brush_fdialog_action_handler(void* user_data, window* win, window_manager*)
{
	window* main_win = (window*)user_data;
	kalder_brush* b = brush_of(main_win, "save_brush_fdialog_action_handler");
	const char* name = fdialog_get_filename(win);
	if (!b || !name || !name[0]) return 0;
	kalder_brush_save(b, name);
	piano_redraw_all(main_win);
	return 0;
}

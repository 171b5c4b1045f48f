// The pattern grid's keyboard: shortcut actions, cursor and selection keys, and
// note and edit keys. A note key sounds at once through the engine's live-event
// ring; in edit mode the engine echoes it and the echo is written at the cursor.
// Typed digits, Insert, Backspace, Delete and the special notes become undo
// actions that the engine executes; the cursor follows them through the action
// feedback.
#include "app/pattern/pat_kbd.h"
#include "app/pattern/brush.h"
#include "app/network/ctl_panel.h"
#include "app/network/find_module.h"
#include "app/shell/main_keymap.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/piano.h"
#include "app/project/project_files.h"
#include "app/network/sound_net.h"
#include "app/network/module_menu.h"
#include "app/pattern/pat_menu.h"
#include "app/timeline/timeline_ops.h"
#include "app/shell/transport.h"
#include "app/shell/undo_feedback.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "engine/rings.h"
#include "synth/net.h"
#include "wm/dialogs/prefs.h"
#include "wm/keymap.h"
#include "wm/widgets/button.h"
#include "wm/widgets/scrollbar.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Action numbers of the "main" shortcut section.
enum main_action
{
	// The values are the action numbers of the main shortcut section in order, so an entry must
	// never be inserted in the middle. The static_assert below pins the last one at 153.
	A_UNDO = 0, A_REDO, A_NEW, A_LEFT, A_RIGHT, A_UP, A_DOWN, A_PGUP, A_PGDOWN, A_HOME, A_END, A_TAB,
	A_SELECT_BEGIN, A_SELECT_END, A_SELECT_ALL, A_CUT, A_COPY, A_PASTE, A_DUPLICATE, A_DETACH, A_INS,
	A_BACKSPACE, A_DEL, A_EXIT, A_NEWPRJ, A_LOAD, A_SAVE, A_SAVE_BACKUP,
	// The 48 note keys, which pat_handle_kbd_event maps in order to PAT_KBD_NOTE0 onward.
	A_NOTE_FIRST = 28, A_NOTE_LAST = 75,
	// A_OCT0..A_OCT8 (76..84) choose octaves 0..8 directly; table_action passes action - A_OCT0.
	A_OCT0 = 76, A_OCT8 = 84, A_OCT_INC, A_OCT_DEC,
	A_PLAYNOTE, A_PLAYLINE, A_PLAYBRUSH, A_COPY2BRUSH, A_PASTEBRUSH,
	A_EDIT, A_EDIT_STEP_INC, A_EDIT_STEP_DEC, A_NOTE_OFF, A_SET_PITCH, A_PREV_TRACK, A_CLEAN_MOD,
	A_PASTE_AND_MIX, A_SELECT_TRACK, A_INTERP, A_INTERP_VAL, A_INTERP_VEL, A_TRANSP, A_TRANSP_UP,
	A_TRANSP_DOWN, A_TRANSP_UP2, A_TRANSP_DOWN2, A_PLACE_EVENLY, A_CYCLIC_SHIFT, A_CYCLIC_SHIFT1,
	A_CYCLIC_SHIFT2, A_REVERSE, A_REMAP, A_SETEFF, A_DRAW, A_PAT_CLEAR, A_PAT_SHRINK, A_PAT_EXPAND,
	A_PAT_SLICE, A_PAT_PROPS, A_ADDCOLS, A_PATSCALE,
	A_RANDOM, A_NEXT_MOD, A_PREV_MOD, A_NEXT_SYN, A_PREV_SYN, A_NEXT_MODX, A_PREV_MODX, A_NEXT_MODY,
	A_PREV_MODY, A_MUTE_MOD, A_SOLO_MOD, A_BYPASS_MOD, A_UNMUTE_MODS, A_FIND_MOD, A_MAKE_METAMOD,
	A_PLAY, A_PLAY2, A_PLAY3, A_STOP, A_REC, A_PLAY4, A_GOSTART, A_TSLICE, A_MUTE_PAT, A_SOLO_PAT,
	A_UNMUTE_PATS, A_SET_RPOS, A_TSTRACKS, A_TORIENT, A_TSNAP,
};
static_assert(A_TSNAP == 153);

// Largest edit step. write_cell clamps to it, and the step keys wrap between 0 and 16.
const int MAX_EDIT_STEP = 16;

// Everything one key touches; pattern fields are null / -1 without a current pattern.
struct ctx
{
	window* main_win;
	kalder_window_data* m;
	kalder_engine* e;
	pat_grid_data* g;
	pat_editor_data* f;
	window_manager* wm;
	int pat;
	kalder_pattern* p;
};

bool get_ctx(window* main_win, const char* caller, ctx* c)
{
	memset(c, 0, sizeof(*c));
	c->pat = -1;
	c->m = check_kalder_win(main_win, caller);
	if (!c->m || !c->m->engine) return false;
	c->main_win = main_win;
	c->e = c->m->engine;
	c->g = (pat_grid_data*)c->m->pat_grid;
	c->f = (pat_editor_data*)c->m->pat_editor_frame;
	c->wm = main_win->wm;
	c->pat = get_pat_num(main_win);
	c->p = c->pat >= 0 ? kalder_get_pattern(c->pat, c->e) : nullptr;
	// A pattern without data, lines or tracks counts as no pattern, so the cursor helpers never
	// index into it.
	if (c->p && (!c->p->data || c->p->lines < 1 || c->p->channels < 1)) c->p = nullptr;
	if (!c->p) c->pat = -1;
	if (c->g) {
		// The geometry of the columns is the drawing's; refreshed here so that
		// keys work before the first drawing and after a module slot change.
		uint32_t slots = c->e->net ? c->e->net->mods_num : 0;
		// A char_xsize of 0 before the first drawing would give zero-width columns, so at least 1
		// is used.
		pat_grid_set_columns(c->g, std::max(1, (int)c->g->char_xsize), slots);
	}
	return true;
}

int cursor_line(const ctx& c)
{
	int line = 0;
	get_cursor_position(c.main_win, nullptr, nullptr, &line);
	return line;
}

void set_cursor_line(const ctx& c, int line)
{
	if (!c.f || !c.f->vscroll || !c.p) return;
	// The cursor line is the value of the frame's vertical scroll bar, whose range is 0..lines -
	// 1.
	scrollbar_set_parameters(c.f->vscroll, line, c.p->lines - 1, -1, -1, c.wm);
}

bool cursor_inside(const ctx& c)
{
	if (!c.p || !c.g) return false;
	int line = cursor_line(c);
	return line >= 0 && line < c.p->lines && c.g->cursor_track >= 0 && c.g->cursor_track < c.p->channels;
}

kalder_pattern_event* cursor_cell(const ctx& c)
{
	// Null whenever the cursor line or track lies outside the pattern, for example after the
	// pattern shrank.
	if (!cursor_inside(c)) return nullptr;
	return kalder_get_pattern_cell(c.pat, c.g->cursor_track, cursor_line(c), c.e);
}

void redraw_grid(const ctx& c)
{
	if (c.g) draw_window(c.g->win, c.wm);
}

void focus_frame(const ctx& c)
{
	if (c.f) set_focus_window(c.f->win, c.wm);
}

// Writes go to the container unless an editor button sends: its focus stays.
void focus_container(const ctx& c)
{
	if (c.f && c.f->button_press) return;
	if (c.m->pat_editor) set_focus_window(c.m->pat_editor, c.wm);
}

uint64_t cell_bits(const kalder_pattern_event& cell)
{
	// The first 8 bytes of the cell as one number; write_cell sends the low half in par2 and the
	// high half in par3.
	uint64_t v;
	memcpy(&v, &cell, 8);
	return v;
}

// One undo level: execute, then close the level.
void add_action(const ctx& c, undo_action* a)
{
	undo_add_action(a, &c.e->undo);
	undo_next_level(&c.e->undo);
}

// step: lines the engine moves the cursor down after the write; -1 the edit step.
void write_cell(const ctx& c, const kalder_pattern_event& cell, int step = -1)
{
	undo_action a;
	if (!create_pat_action(&a, c.pat, KALDER_ACTION_CHANGE_EVENT2, c.main_win)) return;
	// A negative step means the user's edit step, and every step is clamped to 0..16.
	if (step < 0) step = c.m->edit_step;
	step = std::clamp(step, 0, MAX_EDIT_STEP);
	// Pattern number in the low bits and the step in the top byte: pattern 3 with step 2 gives
	// 0x02000003.
	a.par0 = (int32_t)((uint32_t)c.pat | (uint32_t)step << 24);
	uint64_t v = cell_bits(cell);
	a.par2 = (int32_t)(uint32_t)v;
	a.par3 = (int32_t)(uint32_t)(v >> 32);
	add_action(c, &a);
}

int hex_digit(int code)
{
	if (code >= '0' && code <= '9') return code - '0';
	if (code >= 'a' && code <= 'f') return code - 'a' + 10;
	if (code >= 'A' && code <= 'F') return code - 'A' + 10;
	return -1;
}

// k counts nibbles from the right: v 0x1234, k 1, d 0xF gives 0x12F4. A k outside 0..7 leaves v
// unchanged.
uint32_t set_nibble(uint32_t v, int k, int d)
{
	if (k < 0 || k > 7) return v;
	return (v & ~(0xFu << (k * 4))) | ((uint32_t)d << (k * 4));
}

// The new cell for a typed digit; false when the code is no digit.
bool apply_digit(kalder_pattern_event* cell, int column, int width, int pos, int d)
{
	// k is the digit's place from the right of its column: the last character is k 0.
	int k = width - 1 - pos;
	switch (column) {
	case 0:
		// Only the octave digit of a real note (1..127) changes, and the semitone is kept. Note 26
		// has semitone (25 % 12) + 1 = 2, so typing 4 gives 2 + 48 = 50. Digits above 9 count as
		// 9.
		if (k == 0 && cell->note >= 1 && cell->note <= 127)
			cell->note = (uint8_t)((cell->note - 1) % 12 + 1 + std::min(d, 9) * 12);
		break;
	case 1: {
		// Velocity is stored as the shown value + 1, with 0 meaning none. The shown value is
		// capped at 0x80, so the stored byte is at most 0x81.
		uint32_t shown = cell->velocity ? cell->velocity - 1u : 0;
		shown = std::min(set_nibble(shown, k, d), 0x80u);
		cell->velocity = (uint8_t)(shown + 1);
		break;
	}
	case 2: {
		// Shown 0xFFFF would be stored as 0x10000 and wrap to "no module".
		uint32_t shown = cell->module ? cell->module - 1u : 0;
		shown = std::min(set_nibble(shown, k, d), 0xFFFEu);
		cell->module = (uint16_t)(shown + 1);
		break;
	}
	// The controller is the high byte of ctl_effect and the effect the low byte, so the
	// controller's nibbles start at k + 2; the value columns split the same way.
	case 3: cell->ctl_effect = (uint16_t)set_nibble(cell->ctl_effect, k + 2, d); break;
	case 4: cell->ctl_effect = (uint16_t)set_nibble(cell->ctl_effect, k, d); break;
	case 5: cell->value = (uint16_t)set_nibble(cell->value, k + 2, d); break;
	case 6: cell->value = (uint16_t)set_nibble(cell->value, k, d); break;
	default: return false;
	}
	return true;
}

void clear_column(kalder_pattern_event* cell, int column)
{
	switch (column) {
	// Clearing the note column also clears its velocity and module.
	case 0:
		cell->note = 0;
		cell->velocity = 0;
		cell->module = 0;
		break;
	case 1: cell->velocity = 0; break;
	case 2: cell->module = 0; break;
	case 3:
	// Columns 3 and 4 share the ctl_effect word, so deleting in either clears both controller and
	// effect.
	case 4: cell->ctl_effect = 0; break;
	default: cell->value = 0; break;
	}
}

bool is_note_code(int code)
{
	return code >= PAT_KBD_NOTE0 && code <= PAT_KBD_NOTE_LAST;
}

// The writing branch of send_kbd_event (key down, edit mode, cursor inside).
void write_code(const ctx& c, const kalder_live_event* ev, int code, int column, int width, int pos)
{
	// Only reached with the cursor inside the pattern (see send_kbd_event), so cursor_cell is not
	// null here.
	kalder_pattern_event cell = *cursor_cell(c);
	switch (code) {
	// Note off (128), previous track (134) and clean module (140) carry no module; set pitch (133)
	// stores the live event's module + 1.
	case PAT_KBD_NOTE_OFF: cell.note = 128; cell.module = 0; break;
	case PAT_KBD_PREV_TRACK: cell.note = 134; cell.module = 0; break;
	case PAT_KBD_CLEAN_MOD: cell.note = 140; cell.module = 0; break;
	case PAT_KBD_SET_PITCH:
		cell.note = 133;
		cell.module = (uint16_t)(ev->module + 1);
		break;
	case PAT_KBD_DELETE: clear_column(&cell, column); break;
	case PAT_KBD_INSERT:
	case PAT_KBD_BACKSPACE: {
		undo_action a;
		int type = code == PAT_KBD_INSERT ? KALDER_ACTION_INSERT : KALDER_ACTION_BACKSPACE;
		// Insert and Backspace need no cell: the engine shifts the track's lines itself when it
		// executes the action.
		if (!create_pat_action(&a, c.pat, type, c.main_win)) return;
		add_action(c, &a);
		focus_container(c);
		return;
	}
	default: {
		int d = hex_digit(code);
		if (d < 0 || !apply_digit(&cell, column, width, pos, d)) return;
		// A value is typed digit by digit along its field; only its last
		// digit moves down by the edit step, back to the field's first one.
		int first = 0, last = 0;
		pat_kbd_field_span(c.g, c.g->cursor_char, &first, &last);
		// In a four-digit value field, the first three digits are written with step 0 and the
		// cursor moves right. The fourth is written with the edit step and the cursor returns to
		// the field's first character.
		if (c.g->cursor_char < last) {
			write_cell(c, cell, 0);
			c.g->cursor_char++;
		} else {
			write_cell(c, cell);
			c.g->cursor_char = first;
		}
		redraw_grid(c);
		focus_container(c);
		return;
	}
	}
	write_cell(c, cell);
	focus_container(c);
}

// Key channel table: the note of a key press, or -1 when it must not sound.
int take_key_channel(pat_grid_data* g, int code, int note)
{
	uint32_t want = (uint32_t)code | (uint32_t)(note + 1) << 16;
	for (uint32_t k : g->key_channels)
		if (k == want) return note;
	for (uint32_t k : g->key_channels)
		if (k && ((k >> 16) == (uint32_t)(note + 1) || (k & 0xFFFF) == (uint32_t)code)) return -1;
	for (uint32_t& k : g->key_channels)
		if (!k) {
			k = want;
			return note;
		}
	return -1;
}

// The held note of a released key (freed), or -1.
int release_key_channel(pat_grid_data* g, int code)
{
	for (uint32_t& k : g->key_channels)
		if (k && (k & 0xFFFF) == (uint32_t)code) {
			int note = (int)(k >> 16) - 1;
			k = 0;
			return note;
		}
	return -1;
}

void send_live(const ctx& c, kalder_live_event* ev)
{
	if (ev->note < 0) return;
	// Plain notes (kind 0) of 120 and above are never sent.
	if (((ev->flags >> KALDER_LIVE_KIND_SHIFT) & 3) == 0 && ev->note >= 120) return;
	int source = (ev->flags >> KALDER_LIVE_SOURCE_SHIFT) & 7;
	// A key-on from source 0 or 3 in edit mode moves focus to the container before the event goes
	// to the engine's ring.
	if ((ev->flags & KALDER_LIVE_FLAG_ON) && (source == 0 || source == 3) && c.m->edit_state) focus_container(c);
	kalder_send_live_event(ev, c.e);
}

int lookup(int key, int flags, int par1, window_manager* wm)
{
	return keymap_get_action(nullptr, MAIN_KEYMAP_SECTION, key, flags, par1, 0, wm);
}

// ---- cursor keys ----

int last_track(const ctx& c)
{
	return c.p ? c.p->channels - 1 : 0;
}

void move_track(const ctx& c, int dir)
{
	if (!c.g || !c.p) return;
	int t = c.g->cursor_track + dir;
	// Track moves wrap around: left of track 0 is the last track, and right of the last track is
	// track 0.
	if (t < 0) t = last_track(c);
	if (t > last_track(c)) t = 0;
	c.g->cursor_track = t;
	c.g->cursor_char = 0;
	c.g->keep_cursor_visible = 1;
}

void start_shift_selection(const ctx& c)
{
	// The selection corner is fixed only by the first shifted move; later shifted moves extend
	// from that corner.
	if (c.g->shift_sel) return;
	c.g->shift_sel = 1;
	c.g->sel_track1 = c.g->cursor_track;
	c.g->sel_line1 = cursor_line(c);
}

void cursor_key(const ctx& c, int action, int shift)
{
	if (!c.g || !c.p) return;
	pat_grid_data* g = c.g;
	bool extends = false;
	bool wrapped_down = false;
	switch (action) {
	case A_LEFT:
	case A_RIGHT:
		if (shift) {
			start_shift_selection(c);
			move_track(c, action == A_RIGHT ? 1 : -1);
			extends = true;
		} else {
			g->shift_sel = 0;
			scroll_lr(c.main_win, action == A_RIGHT);
		}
		break;
	case A_UP:
	case A_DOWN: {
		if (shift) start_shift_selection(c);
		else g->shift_sel = 0;
		int before = cursor_line(c);
		scroll_updown(c.main_win, action == A_DOWN);
		wrapped_down = action == A_DOWN && cursor_line(c) < before;
		extends = shift;
		break;
	}
	case A_PGUP:
	case A_PGDOWN:
		if (shift) start_shift_selection(c);
		else g->shift_sel = 0;
		scroll_pageupdown(c.main_win, action == A_PGDOWN);
		extends = shift;
		break;
	case A_HOME:
	case A_END:
		if (shift) start_shift_selection(c);
		else g->shift_sel = 0;
		set_cursor_line(c, action == A_HOME ? 0 : c.p->lines - 1);
		extends = shift;
		break;
	case A_TAB:
		g->shift_sel = 0;
		move_track(c, shift ? -1 : 1);
		break;
	default: return;
	}
	// Only shifted vertical, page, home/end and track moves update the far corner; Tab and
	// unshifted keys leave it.
	if (shift && extends && g->shift_sel) {
		g->sel_track2 = g->cursor_track;
		g->sel_line2 = wrapped_down ? c.p->lines : cursor_line(c);
	}
	focus_frame(c);
	redraw_grid(c);
}

bool is_cursor_action(int a)
{
	// The cursor actions are the contiguous range 3..11 of the enum.
	return a >= A_LEFT && a <= A_TAB;
}

// ---- module navigation ----

bool module_exists(const tsynth_net* net, int i, bool generators_only)
{
	if (!tsynth_module_used(i, net)) return false;
	return !generators_only || (tsynth_flags_get(&net->mods[i]) & TSYNTH_FLAG_GENERATOR);
}

// The next (dir 1) or previous existing slot after the current one, cyclically.
int step_module(tsynth_net* net, int cur, int dir, bool generators_only)
{
	int n = (int)net->mods_num;
	if (n <= 0) return -1;
	int i = std::clamp(cur, 0, n - 1);
	for (int k = 0; k < n; k++) {
		i = (i + dir + n) % n;
		if (module_exists(net, i, generators_only)) return i;
	}
	return -1;
}

// Among modules on the given side of the current one (axis 0 x, 1 y; dir 1
// greater, -1 smaller), the nearest by distance; -1 when none.
int nearest_module(tsynth_net* net, int cur, int axis, int dir)
{
	if (!tsynth_module_used(cur, net)) return -1;
	const tsynth_module& c = net->mods[cur];
	uint32_t best = 9999999;
	int found = -1;
	for (int i = 0; i < (int)net->mods_num; i++) {
		if (i == cur || !tsynth_module_used(i, net)) continue;
		const tsynth_module& o = net->mods[i];
		int64_t delta = axis == 0 ? (int64_t)o.x - c.x : (int64_t)o.y - c.y;
		// Modules on the wrong side of the axis, or level with the current one, are skipped. Among
		// the rest the straight-line distance decides, so a module slightly right but far away
		// loses to one further right and close by.
		if (dir > 0 ? delta <= 0 : delta >= 0) continue;
		int64_t dx = (int64_t)o.x - c.x;
		int64_t dy = (int64_t)o.y - c.y;
		// The squared distance is capped at UINT32_MAX before int_sqrt.
		uint64_t sq = (uint64_t)(dx * dx) + (uint64_t)(dy * dy);
		uint32_t dist = int_sqrt((uint32_t)std::min<uint64_t>(sq, UINT32_MAX));
		if (dist < best) {
			best = dist;
			found = i;
		}
	}
	return found;
}

void module_key(const ctx& c, int action)
{
	tsynth_net* net = c.e->net;
	if (!net) return;
	int cur = c.e->sel_module;
	int r = -1;
	switch (action) {
	case A_NEXT_MOD: r = step_module(net, cur, 1, false); break;
	case A_PREV_MOD: r = step_module(net, cur, -1, false); break;
	case A_NEXT_SYN: r = step_module(net, cur, 1, true); break;
	case A_PREV_SYN: r = step_module(net, cur, -1, true); break;
	case A_NEXT_MODX: r = nearest_module(net, cur, 0, 1); break;
	case A_PREV_MODX: r = nearest_module(net, cur, 0, -1); break;
	case A_NEXT_MODY: r = nearest_module(net, cur, 1, 1); break;
	case A_PREV_MODY: r = nearest_module(net, cur, 1, -1); break;
	default: return;
	}
	if (r >= 0) sound_net_select_module(c.main_win, r, 0, 1);
}

// ---- selection keys ----

void selection_key(const ctx& c, int action)
{
	pat_grid_data* g = c.g;
	int line = cursor_line(c);
	switch (action) {
	case A_SELECT_BEGIN:
		g->sel_track1 = g->sel_track2 = g->cursor_track;
		g->sel_line1 = line;
		// sel_line2 is one past the last line, so beginning a selection marks exactly the cursor
		// line.
		g->sel_line2 = line + 1;
		g->sel_begin = 1;
		pat_editor_make_menu(c.f);
		break;
	case A_SELECT_END:
		g->sel_track2 = g->cursor_track;
		g->sel_line2 = line >= g->sel_line1 ? line + 1 : line;
		g->sel_begin = 0;
		pat_editor_make_menu(c.f);
		break;
	case A_SELECT_ALL:
		// Toggles: an empty selection (both corners equal) becomes the whole pattern, and any
		// other selection is cleared.
		if (g->sel_track1 == g->sel_track2 && g->sel_line1 == g->sel_line2) {
			g->sel_track1 = 0;
			g->sel_line1 = 0;
			g->sel_track2 = c.p->channels - 1;
			g->sel_line2 = c.p->lines;
		} else {
			g->sel_track1 = g->sel_line1 = g->sel_track2 = g->sel_line2 = 0;
		}
		break;
	case A_SELECT_TRACK:
		g->sel_track1 = g->sel_track2 = g->cursor_track;
		g->sel_line1 = 0;
		g->sel_line2 = c.p->lines;
		break;
	default: break;
	}
}

// Selection operations and pattern menu items of the pattern actions; -1 none.
struct pattern_op
{
	int action;
	int op;    // selection operation, or -1
	int par;
	int item;  // pattern menu item, or -1
};
const pattern_op k_pattern_ops[] = {
	{ A_COPY2BRUSH, 5, 0, -1 }, { A_CUT, 3, 0, -1 }, { A_COPY, 4, 0, -1 }, { A_PASTE, 6, 0, -1 },
	{ A_DUPLICATE, 10, 0, -1 }, { A_PASTE_AND_MIX, 7, 0, -1 }, { A_INTERP_VAL, 24, 0, -1 },
	{ A_INTERP_VEL, 25, 0, -1 }, { A_TRANSP_UP, 8, 1, -1 }, { A_TRANSP_DOWN, 8, -1, -1 },
	{ A_TRANSP_UP2, 8, 12, -1 }, { A_TRANSP_DOWN2, 8, -12, -1 }, { A_PLACE_EVENLY, 12, 0, -1 },
	{ A_CYCLIC_SHIFT1, 13, -1, -1 }, { A_CYCLIC_SHIFT2, 13, 1, -1 },
	{ A_INTERP, -1, 0, 9 }, { A_TRANSP, -1, 0, 8 }, { A_REMAP, -1, 0, 11 }, { A_CYCLIC_SHIFT, -1, 0, 13 },
	{ A_REVERSE, -1, 0, 14 }, { A_SETEFF, -1, 0, 15 }, { A_DRAW, -1, 0, 16 }, { A_PAT_CLEAR, -1, 0, 17 },
	{ A_PAT_SHRINK, -1, 0, 18 }, { A_PAT_EXPAND, -1, 0, 19 }, { A_PAT_SLICE, -1, 0, 20 },
	{ A_PAT_PROPS, -1, 0, 21 }, { A_ADDCOLS, -1, 0, 22 }, { A_PATSCALE, -1, 0, 23 },
};

const pattern_op* find_pattern_op(int action)
{
	for (const pattern_op& o : k_pattern_ops)
		if (o.action == action) return &o;
	return nullptr;
}

// Timeline operations of the timeline actions; -1 none.
int timeline_op(int action)
{
	// Indexed by action - A_TSLICE, so the eight entries follow A_TSLICE..A_TSNAP (146..153) in
	// order: A_SET_RPOS, the fifth, gives 15.
	static const int ops[] = { 10, 11, 12, 13, 15, 16, 17, 18 };
	if (action < A_TSLICE || action > A_TSNAP) return -1;
	return ops[action - A_TSLICE];
}

void stop_brush(const ctx& c)
{
	if (!c.g || !c.g->brush_play) return;
	piano_get_brush_from_pat(c.main_win, 0, 0, c.pat, 0, 0, 1, 1, 1);
	c.g->brush_play = 0;
}

void show_edit_step(const ctx& c)
{
	if (!c.f || !c.f->step_button) return;
	char t[16];
	snprintf(t, sizeof(t), "%d", (int)c.m->edit_step);
	button_set_text(c.f->step_button, t);
	draw_window(c.f->step_button, c.wm);
}

// The shortcut actions of the grid. 1 when the action was one of them.
int table_action(const ctx& c, wm_event* evt, int action)
{
	window* w = c.main_win;
	// Octave shortcuts work without a pattern.
	if (action >= A_OCT0 && action <= A_OCT8) {
		piano_set_octave(w, action - A_OCT0, 0);
		return 1;
	}
	if (const pattern_op* o = find_pattern_op(action)) {
		// Pattern actions without a pattern or grid are still reported as handled, so the key is
		// not also taken as a note.
		if (!c.p || !c.g) return 1;
		if (o->op >= 0) operation_with_selection(w, o->op, o->par, 0);
		else if (c.f) pat_editor_menu_op(c.f, c.g, o->item, c.wm);
		focus_frame(c);
		return 1;
	}
	int top = timeline_op(action);
	if (top >= 0) {
		timeline_autoselect(w);
		execute_timeline_menu_op(top, w);
		return 1;
	}
	switch (action) {
	case A_UNDO: kalder_undo(w); return 1;
	case A_REDO: kalder_redo(w); return 1;
	case A_NEW:
	case A_NEWPRJ: new_proj(w); return 1;
	case A_EXIT: send_event_full(nullptr, EVT_QUIT_REQUEST, 0, 0, 0, 0, 0, 1024, c.wm); return 1;
	case A_LOAD: load_proj(w, 0); return 1;
	case A_SAVE: save_proj(0, w, 0); return 1;
	case A_SAVE_BACKUP: save_proj_with_ui_info("1:/BACKUP.kalder", w, KALDER_SAVE_OWN_FILE); return 1;
	case A_OCT_INC: piano_set_octave(w, 1, 1); return 1;
	case A_OCT_DEC: piano_set_octave(w, -1, 1); return 1;
	case A_PLAYNOTE:
	case A_PLAYLINE:
	case A_PLAYBRUSH: {
		// Key repeats are ignored, so holding a play key does not restart the playback.
		if (evt->flags & (EVT_FLAG_REPEAT | EVT_FLAG_AUTO_REPEAT)) return 1;
		// A synthesised key-up of the same key is sent first, releasing any note that key holds as
		// a note key before the brush plays.
		wm_event up = *evt;
		up.type = EVT_KEY_UP;
		up.flags &= (uint16_t)~EVT_FLAG_MODS;
		pat_handle_kbd_event(&up, 1, w, c.m);
		if (action == A_PLAYBRUSH) {
			piano_play_brush(w, 1);
		} else {
			if (!c.p || !c.g) return 1;
			int track = action == A_PLAYNOTE ? c.g->cursor_track : -1;
			piano_get_brush_from_pat(w, 1, 0, c.pat, track, cursor_line(c), 1, 1, 1);
		}
		if (c.g) c.g->brush_play = 1;
		return 1;
	}
	case A_PASTEBRUSH:
		if (!c.p || !c.g) return 1;
		piano_draw_on_pat(w, c.pat, c.g->cursor_track, cursor_line(c), 1);
		make_undo_action_for_changed_tracks(w, c.pat);
		focus_frame(c);
		return 1;
	case A_EDIT: set_edit_state(w, !c.m->edit_state); return 1;
	case A_EDIT_STEP_INC:
	case A_EDIT_STEP_DEC: {
		int s = c.m->edit_step + (action == A_EDIT_STEP_INC ? 1 : -1);
		// The edit step wraps: 16 + 1 becomes 0, and 0 - 1 becomes 16.
		if (s > MAX_EDIT_STEP) s = 0;
		if (s < 0) s = MAX_EDIT_STEP;
		c.m->edit_step = s;
		show_edit_step(c);
		return 1;
	}
	case A_SELECT_BEGIN:
	case A_SELECT_END:
	case A_SELECT_ALL:
	case A_SELECT_TRACK:
		if (!c.p || !c.g) return 1;
		selection_key(c, action);
		focus_frame(c);
		redraw_grid(c);
		return 1;
	case A_RANDOM:
		module_randomize_controllers(-1, c.e->sel_module, w);
		if (c.wm->root) draw_window(c.wm->root, c.wm);
		return 1;
	case A_NEXT_MOD:
	case A_PREV_MOD:
	case A_NEXT_SYN:
	case A_PREV_SYN:
	case A_NEXT_MODX:
	case A_PREV_MODX:
	case A_NEXT_MODY:
	case A_PREV_MODY: module_key(c, action); return 1;
	case A_MUTE_MOD: change_module_MSB(w, CTL_PANEL_MUTE, 0, -1); return 1;
	case A_SOLO_MOD: change_module_MSB(w, CTL_PANEL_SOLO, 0, -1); return 1;
	case A_BYPASS_MOD: change_module_MSB(w, CTL_PANEL_BYPASS, 0, -1); return 1;
	case A_UNMUTE_MODS: unmute_all_modules(w); return 1;
	case A_FIND_MOD: show_kalder_find(w); return 1;
	case A_MAKE_METAMOD: sound_net_make_metamodule(w); return 1;
	case A_PLAY: main_play(w); return 1;
	case A_PLAY2: main_play_from_beginning(w); return 1;
	case A_PLAY3: main_play_pattern(w); return 1;
	case A_STOP: main_stop(w); return 1;
	case A_REC: main_record(w); return 1;
	case A_PLAY4: main_play_from_pat_cursor(w); return 1;
	case A_GOSTART: main_go_to_beginning(w); return 1;
	default: return 0;
	}
}

// The note-key action of a key, looked up again without Shift when the first
// lookup finds nothing.
int key_action(const wm_event* evt, window_manager* wm)
{
	// The event's x goes into the low 16 bits and its y into the high 16 bits of the lookup
	// parameter.
	int par1 = (uint16_t)evt->x | (int)((uint32_t)(uint16_t)evt->y << 16);
	int a = lookup(evt->key, evt->flags, par1, wm);
	if (a < 0 && (evt->flags & EVT_FLAG_SHIFT)) a = lookup(evt->key, evt->flags & ~EVT_FLAG_SHIFT, par1, wm);
	return a;
}

} // namespace

void pat_kbd_field_span(const pat_grid_data* g, int character, int* first, int* last)
{
	*first = *last = character;
	if (!g) return;
	// start[col] is the first character of each column, built as prefix sums of the column widths.
	int start[PAT_COLUMNS + 1] = {};
	for (int col = 0; col < PAT_COLUMNS; col++) start[col + 1] = start[col] + g->col_xsize[col];
	int width = 0, pos = 0;
	int col = cursor2field(g, character, &width, &pos);
	// The note's octave digit is a field of its own.
	if (width <= 0 || col == 0) return;
	// The value's high and low bytes are one four-digit field.
	int from = col == 6 && g->col_xsize[5] ? 5 : col;
	int to = col == 5 && g->col_xsize[6] ? 6 : col;
	*first = start[from];
	*last = start[to + 1] - 1;
}

int send_kbd_event(window* main_win, void* live_event, int code, int no_write)
{
	ctx c;
	kalder_live_event* ev = (kalder_live_event*)live_event;
	if (!ev || !get_ctx(main_win, "send_kbd_event", &c)) return 0;
	// In edit mode with the cursor inside, every code except a note at the note's first character
	// is written to the cell. Only key-on writes, and such keys never sound.
	if (code && c.m->edit_state && !no_write && cursor_inside(c)) {
		int width = 0, pos = 0;
		int column = cursor2field(c.g, c.g->cursor_char, &width, &pos);
		bool note_here = is_note_code(code) && column == 0 && pos == 0;
		if (!note_here) {
			if (ev->flags & KALDER_LIVE_FLAG_ON) write_code(c, ev, code, column, width, pos);
			return 0;
		}
	}
	if (code) {
		if (!is_note_code(code)) {
			ev->note = -1;
			return 0;
		}
		// The octave is capped at 9 when the note is computed.
		int note = code - PAT_KBD_NOTE0 + (int)std::min<uint32_t>(c.m->octave, 9) * 12;
		// Clearing the kind bits makes the event a plain note.
		ev->flags &= ~(3u << KALDER_LIVE_KIND_SHIFT);
		if (!c.g) return 0;
		if (ev->flags & KALDER_LIVE_FLAG_ON) {
			// Notes of 120 and above would be dropped by send_live, so they take no key slot.
			if (note >= 120) return 0;
			note = take_key_channel(c.g, code, note);
		} else {
			note = release_key_channel(c.g, code);
		}
		// A silent press or a release with no held note sends nothing.
		if (note < 0) return 0;
		ev->note = note;
	}
	send_live(c, ev);
	return 0;
}

int handle_kbd_out_event(window* main_win, const kalder_live_event* ev)
{
	ctx c;
	if (!ev || !get_ctx(main_win, "handle_kbd_out_event", &c)) return 0;
	int source = (ev->flags >> KALDER_LIVE_SOURCE_SHIFT) & 7;
	// Events from sources 2 and 4 are not handled here.
	if (source == 2 || source == 4) return 0;
	int r = piano_handle_kbd_evts(main_win, ev);
	// Only key-on events in edit mode that are not marked NO_RECORD are written into the pattern.
	if (!(ev->flags & KALDER_LIVE_FLAG_ON) || !c.m->edit_state || (ev->flags & KALDER_LIVE_FLAG_NO_RECORD)) return r;
	// A note played for the shortcut editor sounds but is not a pattern edit.
	if (keymap_editor_capturing(c.wm)) return r;
	kalder_pattern_event* at = cursor_cell(c);
	if (!at) return r;
	kalder_pattern_event cell = *at;
	cell.module = (uint16_t)(ev->module + 1);
	// Velocity 64 with scale 128 gives 8192 / 128 + 1 = 65. A product outside 0..16383 keeps the
	// cell's velocity.
	int v = c.e->live_events ? c.e->live_events->velocity_scale : 128;
	int64_t product = (int64_t)ev->velocity * v;
	if (product >= 0 && product < 16384) cell.velocity = (uint8_t)(product / 128 + 1);
	switch ((ev->flags >> KALDER_LIVE_KIND_SHIFT) & 3) {
	case 0:
		// Notes of an echo are the engine's: only 0..126 fit a cell's note byte.
		if (ev->note < 0 || ev->note > 126) return r;
		cell.note = (uint8_t)(ev->note + 1);
		break;
	case 1:
		// A set-pitch echo writes note 133 and puts the event's note value into the value column.
		cell.note = 133;
		cell.value = (uint16_t)ev->note;
		break;
	default: break;
	}
	write_cell(c, cell);
	return r;
}

int pat_handle_kbd_event(wm_event* evt, int release, window* main_win, kalder_window_data* main)
{
	ctx c;
	if (!evt || !main || !get_ctx(main_win, "pat_handle_kbd_event", &c)) return -1;
	int action = key_action(evt, c.wm);
	int note_code = action >= A_NOTE_FIRST && action <= A_NOTE_LAST ? PAT_KBD_NOTE0 + action - A_NOTE_FIRST : 0;
	int code = 0;
	// With edit mode off, only note keys do anything.
	if (!c.m->edit_state) {
		if (!note_code) return -1;
		code = note_code;
	} else {
		int width = 0, pos = 0;
		int column = c.g ? cursor2field(c.g, c.g->cursor_char, &width, &pos) : 0;
		bool note_start = column == 0 && pos == 0;
		int k = evt->key;
		// Only plain lowercase hex digits with no modifier, away from the note's first character,
		// are typed as digits.
		bool digit_key = (k >= '0' && k <= '9') || (k >= 'a' && k <= 'f');
		if (!note_start && !(evt->flags & EVT_FLAG_MODS) && digit_key) {
			code = evt->key;
		} else {
			switch (action) {
			case A_INS: code = PAT_KBD_INSERT; break;
			case A_BACKSPACE: code = PAT_KBD_BACKSPACE; break;
			case A_DEL: code = PAT_KBD_DELETE; break;
			case A_NOTE_OFF: code = PAT_KBD_NOTE_OFF; break;
			case A_SET_PITCH: code = PAT_KBD_SET_PITCH; break;
			case A_PREV_TRACK: code = PAT_KBD_PREV_TRACK; break;
			case A_CLEAN_MOD: code = PAT_KBD_CLEAN_MOD; break;
			default:
				if (note_code && note_start) code = note_code;
				break;
			}
		}
	}
	kalder_live_event ev;
	memset(&ev, 0, sizeof(ev));
	// A release keeps the zeroed fields, so it has no ON flag and frees the key's note.
	if (!release) {
		ev.velocity = 128;
		ev.module = (uint16_t)c.e->selected_module;
		ev.flags = PAT_KBD_FLAGS_KEY;
	}
	ev.time = evt->time;
	if (code) send_kbd_event(main_win, &ev, code, 0);
	// A note key that did not play its note (a digit, an edit key, or a key
	// outside the note column) still releases a note it may hold: the key may
	// have gone down with the cursor elsewhere.
	if (release && note_code && code != note_code && c.m->edit_state) {
		kalder_live_event up;
		memset(&up, 0, sizeof(up));
		up.time = evt->time;
		send_kbd_event(main_win, &up, note_code, 1);
	}
	// 0 when the key produced a code, so callers report the key as used.
	return code ? 0 : -1;
}

int pat_grid_key_event(wm_event* evt, window_manager* wm)
{
	pat_grid_data* g = (pat_grid_data*)evt->window->data;
	ctx c;
	if (!g || !get_ctx(g->main_win, "pat_editor2_handler", &c)) return 0;
	int par1 = (uint16_t)evt->x | (int)((uint32_t)(uint16_t)evt->y << 16);
	int action = lookup(evt->key, evt->flags, par1, wm);
	// Releasing a play key stops its playback; any other release stops the brush and releases the
	// key's note.
	if (evt->type == EVT_KEY_UP) {
		switch (action) {
		case A_PLAYNOTE:
		case A_PLAYLINE:
			piano_get_brush_from_pat(c.main_win, 0, 0, c.pat, 0, 0, 1, 1, 1);
			g->brush_play = 0;
			return 1;
		case A_PLAYBRUSH:
			piano_play_brush(c.main_win, 0);
			g->brush_play = 0;
			return 1;
		default:
			stop_brush(c);
			return pat_handle_kbd_event(evt, 1, c.main_win, c.m) == 0;
		}
	}
	// Shortcuts come first, so a key bound to an action never sounds as a note.
	if (table_action(c, evt, action)) return 1;
	stop_brush(c);
	int cursor = action;
	int shift = 0;
	// A shifted key that has no cursor action of its own is looked up again without Shift; a
	// cursor action found that way extends the selection.
	if (!is_cursor_action(cursor) && (evt->flags & EVT_FLAG_SHIFT)) {
		cursor = lookup(evt->key, evt->flags & ~EVT_FLAG_SHIFT, par1, wm);
		shift = 1;
	}
	if (is_cursor_action(cursor)) {
		cursor_key(c, cursor, shift);
		return 1;
	}
	return pat_handle_kbd_event(evt, 0, c.main_win, c.m) == 0;
}

void scroll_updown(window* main_win, int down)
{
	ctx c;
	if (!get_ctx(main_win, "scroll_updown", &c) || !c.p) return;
	int line = cursor_line(c) + (down ? 1 : -1);
	// Up and down wrap between the first and last line.
	if (line < 0) line = c.p->lines - 1;
	if (line >= c.p->lines) line = 0;
	set_cursor_line(c, line);
	redraw_grid(c);
}

void scroll_pageupdown(window* main_win, int down)
{
	ctx c;
	if (!get_ctx(main_win, "scroll_pageupdown", &c) || !c.p) return;
	// A page is tgrid * tgrid2 lines, at least 1: 4 * 4 moves 16 lines. The result is clamped to
	// the pattern, not wrapped.
	int page = std::max(1, (int)c.e->tgrid * (int)c.e->tgrid2);
	int64_t line = (int64_t)cursor_line(c) + (down ? page : -page);
	set_cursor_line(c, (int)std::clamp<int64_t>(line, 0, c.p->lines - 1));
	redraw_grid(c);
}

void scroll_lr(window* main_win, int right)
{
	ctx c;
	if (!get_ctx(main_win, "scroll_lr", &c) || !c.p || !c.g) return;
	pat_grid_data* g = c.g;
	// Moves one character at a time. Past a track's last character it goes to the next track's
	// first character, and past the last track it wraps to track 0.
	int chars = std::max(1, (int)g->chars_per_track);
	int t = std::clamp((int)g->cursor_track, 0, last_track(c));
	int ch = std::clamp((int)g->cursor_char, 0, chars - 1);
	if (right) {
		if (++ch >= chars) {
			ch = 0;
			t = t >= last_track(c) ? 0 : t + 1;
		}
	} else if (--ch < 0) {
		ch = chars - 1;
		t = t <= 0 ? last_track(c) : t - 1;
	}
	g->cursor_track = t;
	g->cursor_char = ch;
	g->keep_cursor_visible = 1;
	redraw_grid(c);
}

void piano_set_octave(window* main_win, int value, int relative)
{
	kalder_window_data* m = check_kalder_win(main_win, "piano_set_octave");
	if (!m) return;
	int old = (int)std::min<uint32_t>(m->octave, 9);
	int oct;
	if (relative) {
		// Relative changes clamp to 0..9, while an absolute octave outside 0..9 is ignored.
		oct = std::clamp(old + value, 0, 9);
	} else {
		if (value < 0 || value > 9) return;
		oct = value;
	}
	// An unchanged octave writes nothing and redraws nothing.
	if (oct == (int)m->octave) return;
	m->octave = (uint32_t)oct;
	oprofile_set_int_value2("octave", oct, 3, nullptr);
	piano_redraw_all(main_win);
}

void highlight_module_under_pattern_cursor(window* main_win)
{
	ctx c;
	if (!get_ctx(main_win, "highlight_module_under_pattern_cursor", &c)) return;
	const kalder_pattern_event* cell = cursor_cell(c);
	// The cell stores the module + 1, with 0 meaning none, so 1 is taken off here.
	if (cell && cell->module) sound_net_highlight_module(cell->module - 1, 0, main_win);
}

// The piano keyboard panel. Each pointer (0..9) plays its own live channel:
// presses and slides send notes through send_kbd_event; in brush mode a press
// plays the brush (or one of its notes) and a drag transposes it, written into
// the brush on release. "mpiano" turns into a digit pad while the pattern
// cursor stands on a digit in edit mode. Layout work (showing and placing the
// bar buttons) happens only when the layout code changes.
#include "app/pattern/piano.h"
#include "app/pattern/draw_tbar.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_kbd.h"
#include "app/strings.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include "engine/engine.h"
#include "wm/draw.h"
#include "wm/placement.h"
#include "wm/region.h"
#include "wm/text.h"
#include "wm/theme.h"
#include "wm/widgets/widgets.h"
#include "wm/dialogs/fdialog.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#define PITCH_NOTE0 30720   // pitch of note 0; 256 per semitone, larger is lower
#define PITCH_OCTAVE 3072
#define NOTES 120

// Live-event flags: source 1 (piano) with bit 1 on Classic and Uniform presses,
// source 1 with the pitch kind for Free; 0x10 play only on "ppiano".
#define FLAGS_KEY_PRESS 0x23u
#define FLAGS_KEY_RELEASE 0x20u
#define FLAGS_FREE_PRESS 0x121u
#define FLAGS_FREE_RELEASE 0x120u
#define FLAGS_DIGIT 0x21u

// Left edge of each semitone in half key widths from C. The octave spans 14 halves, which is 7 key
// widths, so Classic octave_px is 7 × key_px; every key, black or white, is drawn one key_px wide.
const uint8_t CLASSIC_LEFT[12] = { 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12 };   // half key widths
// Shape index per semitone, shared by shape_hit and draw_shape: 1 drops the upper right quarter, 2
// is the upper half only, 3 is the lower half only, and 4 drops the upper left quarter. The upper
// parts a white key leaves out are covered by the neighbouring black keys.
const uint8_t CLASSIC_SHAPE[12] = { 1, 2, 3, 2, 4, 1, 2, 3, 2, 3, 2, 4 };
// Label letter per semitone: the lower-case letters stand at the black-key places (shape 2).
const char NOTE_LETTERS[] = "CcDdEFfGgAaB";

// One settings entry: id names the dialog item, text is the string index of its label, min and max
// bound both the dialog and put_setting, suffix is appended to the window name to form the profile
// key, and def is the default.
struct setting
{
	uint32_t id;
	int type;
	int text;
	int min, max;
	const char* suffix;
	int def;
};

// Packs four characters big-endian, so the first character lands in the top byte. Being constexpr,
// the SETTINGS ids are fixed at compile time.
constexpr uint32_t id4(const char (&s)[5])
{
	return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
		(uint32_t)(uint8_t)s[3];
}

// Index order must match the switch cases of get_setting and put_setting: type, rows, row shift,
// key width, fixed width, inverted, auto-repeat. Every loop below runs i over 0..6.
const setting SETTINGS[7] = {
	{ id4("type"), DIALOG_ITEM_POPUP, 441, 0, 2, "_m", 0 },
	{ id4("rows"), DIALOG_ITEM_SLIDER, 443, 1, 4, "_r", 1 },
	{ id4("roff"), DIALOG_ITEM_SLIDER, 444, 1, 48, "_rn", 12 },
	{ id4("kwdt"), DIALOG_ITEM_SLIDER, 445, 0, 200, "_kw", 100 },
	{ id4("kwst"), DIALOG_ITEM_CHECKBOX, 446, 0, 1, "_ks", 0 },
	{ id4("cinv"), DIALOG_ITEM_CHECKBOX, 447, 0, 1, "_ci", 0 },
	{ id4("arpt"), DIALOG_ITEM_CHECKBOX, 448, 0, 1, "_ar", 1 },
};

// Yields null for any window that piano_handler does not drive, so callers holding arbitrary
// windows (the pianos list, a name lookup) can test the result.
piano_data* data_of(window* win)
{
	return win && win->handler == piano_handler ? (piano_data*)win->data : nullptr;
}

window_manager* wm_of(const piano_data* d)
{
	return d->win->wm;
}

// Index 6, like any index outside 0..5, reads auto_repeat.
int get_setting(const piano_data* d, int i)
{
	switch (i) {
	case 0: return d->type;
	case 1: return d->rows;
	case 2: return d->row_shift;
	case 3: return d->key_width;
	case 4: return d->fixed_width;
	case 5: return d->inverted;
	default: return d->auto_repeat;
	}
}

// Values outside the dialog's ranges (a hand-edited profile) are clamped:
// rows of 0 would divide by zero.
void put_setting(piano_data* d, int i, int v)
{
	// For example, a stored rows value of 0 becomes 1 and a stored 7 becomes 4.
	v = std::clamp(v, SETTINGS[i].min, SETTINGS[i].max);
	switch (i) {
	case 0: d->type = (int8_t)v; break;
	case 1: d->rows = (int8_t)v; break;
	case 2: d->row_shift = (int8_t)v; break;
	case 3: d->key_width = (int16_t)v; break;
	case 4: d->fixed_width = (uint8_t)v; break;
	case 5: d->inverted = (uint8_t)v; break;
	default: d->auto_repeat = (uint8_t)v; break;
	}
}

// The profile key is the window name followed by the setting suffix. Missing or longer than 32
// characters, the name yields no key; with the longest suffix ("_rn") a 32-character name needs 36
// bytes of the 48-byte buffers.
bool key_name(const window* win, int i, char* out, size_t size)
{
	if (!win->name || strlen(win->name) > 32) return false;
	snprintf(out, size, "%s%s", win->name, SETTINGS[i].suffix);
	return true;
}

void read_settings(piano_data* d)
{
	for (int i = 0; i < 7; i++) {
		char key[48];
		// Without a key, each setting is read as 0, which put_setting raises to that setting's
		// minimum, not to its default.
		int v = key_name(d->win, i, key, sizeof(key)) ? oprofile_get_int_value(key, SETTINGS[i].def, nullptr) : 0;
		put_setting(d, i, v);
	}
}

void write_settings(piano_data* d)
{
	for (int i = 0; i < 7; i++) {
		char key[48];
		if (key_name(d->win, i, key, sizeof(key)))
			oprofile_set_int_value2(key, get_setting(d, i), SETTINGS[i].def, nullptr);
	}
}

uint32_t mix(uint32_t a, uint32_t b, int a_weight)
{
	return draw_blend(a, b, (uint32_t)a_weight);
}

// The main window's octave, capped at 9 so that octave × 12 stays below NOTES; 3 when there is no
// main window.
int octave_of(const piano_data* d)
{
	return d->main ? (int)std::min<uint32_t>(d->main->octave, 9) : 3;
}

// The engine's selected module, or -1 without a main window or engine. It is sent as the module of
// live note events.
int current_synth(const piano_data* d)
{
	return d->main && d->main->engine ? d->main->engine->selected_module : -1;
}

// ---- geometry ----

int left_half_widths(const piano_data* d, int semitone)
{
	// Uniform and Free place semitone s at 2s halves, one key width per semitone, which is why
	// octave_px there is 12 × key_px.
	return d->type == 0 ? CLASSIC_LEFT[semitone] : semitone * 2;
}

int shape_of(const piano_data* d, int semitone)
{
	// Non-Classic keys are full rectangles (shape 0).
	return d->type == 0 ? CLASSIC_SHAPE[semitone] : 0;
}

// One keyboard row. Row 0 is the bottom band, and each higher row starts row_shift semitones
// higher.
struct row_geom
{
	int first;      // first note
	int base;       // first note rounded down to a C
	int shift_px;   // left shift that brings the first note to x 0
	int y1, y2;     // band, y2 exclusive
};

row_geom row_of(const piano_data* d, int r, int H)
{
	row_geom g;
	// For example, octave 3 with row_shift 12 gives row 0 first = 36 and row 1 first = 48.
	g.first = octave_of(d) * 12 + r * d->row_shift;
	// The semitone of first, kept in 0..11 by the double modulo.
	int s = ((g.first % 12) + 12) % 12;
	g.base = g.first - s;
	// Free shifts by the same fraction of an octave; the keyed modes shift by the key's left
	// offset. For example, Classic with first = 38 (s = 2, left at 2 halves) shifts by one key_px.
	if (d->type == 2) g.shift_px = (int)((int64_t)d->octave_px * s / 12);
	else g.shift_px = left_half_widths(d, s) * d->key_px / 2;
	// Bands stack up from the bottom edge, row_px each. The top row instead reaches up to d->top,
	// so it absorbs the rounding of (H - top) / rows. With H 103, top 0 and two rows (row_px 51),
	// row 0 is 52..103 and row 1 is 0..52.
	g.y2 = H - r * d->row_px;
	g.y1 = r == d->rows - 1 ? d->top : H - (r + 1) * d->row_px;
	return g;
}

// The left edge of note's key in this row: whole octaves above base times octave_px, plus the
// key's offset inside the octave, minus the row shift. For example, Classic with key_px 20, base
// 36, shift 20 and note 49: rel 13 gives 140 + 10 - 20 = 130.
int key_x(const piano_data* d, const row_geom& g, int note)
{
	int rel = note - g.base;
	return (int)((int64_t)(rel / 12) * d->octave_px + left_half_widths(d, rel % 12) * d->key_px / 2 - g.shift_px);
}

bool digit_pad_on(const piano_data* d)
{
	// Only the main piano (not "ppiano") in edit state can show the pad. A positive cursor column
	// from get_cursor_position selects it.
	if (d->module_piano || !d->main || !d->main->edit_state) return false;
	int ch = 0;
	get_cursor_position(d->host, nullptr, &ch, nullptr);
	return ch > 0;
}

int digit_pad_keys(const piano_data* d)
{
	int ch = 0;
	get_cursor_position(d->host, nullptr, &ch, nullptr);
	// Cursor column 1 gives ten keys (0..9); any other column gives sixteen (0..f).
	return ch == 1 ? 10 : 16;
}

// Keys per row, key width and rows of the digit pad.
void pad_geometry(const piano_data* d, int n, int* per_row, int* kw, int* rows)
{
	int W = d->win->xsize, H = d->win->ysize;
	// One row is used when single-row keys would be wider than half the height; otherwise there
	// are two rows of n/2 double-width keys. With W 800 and H 100, ten keys fit one row 80 wide
	// (80 > 50), while sixteen give two rows of 8, 100 wide (50 is not > 50).
	if (W / n > H / 2) {
		*per_row = n;
		*kw = W / n;
		*rows = 1;
	} else {
		*per_row = n / 2;
		*kw = 2 * W / n;
		*rows = 2;
	}
}

bool shape_hit(int shape, int x, int y, int kx, int g, int ry, int h)
{
	// (kx, ry) is the key's top left, g its width and h its band height. The quarter tests follow
	// the shapes of CLASSIC_SHAPE, so a white key does not claim the upper area that a black key
	// drawn over it owns.
	if (x < kx || x >= kx + g) return false;
	bool left = x < kx + g / 2;
	bool lower = y >= ry + h / 2;
	switch (shape) {
	case 0: return true;
	case 1: return left || lower;
	case 2: return !lower;
	case 3: return lower;
	default: return lower || !left;
	}
}

// ---- buttons ----

void place(window* w, int64_t d, int64_t width, int top, window_manager* wm)
{
	if (!w) return;
	set_window_controller(w, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, d);
	set_window_controller(w, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, d - width);
	set_window_controller(w, CONTROLLER_Y1, wm, 0);
	set_window_controller(w, CONTROLLER_Y2, wm, top);
	show_window(w, wm);
}

void show(window* w, bool on, window_manager* wm)
{
	// Hides only a visible window; showing is requested regardless.
	if (!w) return;
	if (on) show_window(w, wm);
	else if (w->visible) hide_window(w, wm);
}

void apply_layout(piano_data* d, window_manager* wm)
{
	// The low three bits of the code choose the octave controls. 0 keeps the single menu button
	// that create anchored to the rightmost S column. 1 puts - and + side by side in the right 2S.
	// 2 stacks + over - in the right S column. R is the width those controls take.
	int S = wm->scrollbar_size, W = d->win->xsize;
	int code = d->wanted_code, R = S;
	show(d->oct_sel, (code & 7) == 0, wm);
	show(d->oct_dec, (code & 7) != 0, wm);
	show(d->oct_inc, (code & 7) != 0, wm);
	if ((code & 7) == 1) {
		R = 2 * S;
		place(d->oct_dec, 2 * S, S, 0, wm);
		set_window_controller(d->oct_dec, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
		place(d->oct_inc, S, S, 0, wm);
		set_window_controller(d->oct_inc, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	} else if ((code & 7) == 2) {
		place(d->oct_inc, S, S, 0, wm);
		set_window_controller(d->oct_inc, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 50);
		place(d->oct_dec, S, S, 0, wm);
		set_window_controller(d->oct_dec, CONTROLLER_Y1, wm, LAYOUT_PERCENT, 50);
		set_window_controller(d->oct_dec, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	}
	window* bar[8] = { d->settings, d->draw, d->vel, d->play, d->brush_mode_btn, d->paste, d->copy_evt, d->copy_line };
	// Bit 8 asks for the button bar in the top S pixels. Settings and draw go just left of the
	// octave controls, then the velocity bar V wide, then the other five buttons one S step
	// further left each.
	if (code & 8) {
		// The velocity bar takes W - 8S, kept within S..5S. With S 20 and W 300, that is 140,
		// capped to 100.
		int V = std::min(5 * S, std::max(W - 8 * S, S));
		place(d->settings, S + R, S, S, wm);
		place(d->draw, 2 * S + R, S, S, wm);
		int64_t x = 2 * S + R + V;
		place(d->vel, x, V, S, wm);
		for (int i = 3; i < 8; i++) {
			x += S;
			place(bar[i], x, S, S, wm);
		}
	} else {
		for (window* w : bar) show(w, false, wm);
	}
	// Recording the applied code lets later draws skip this work until piano_layout computes a
	// different code.
	d->applied_code = code;
	d->layout_applied = 1;
	recalc_regions(wm);
}

// ---- sending ----

void send(piano_data* d, int note, int velocity, int module, uint32_t flags, uint32_t time, int code = 0)
{
	kalder_live_event ev;
	// The event is zeroed so fields not set here go out as 0. The module piano also marks its
	// events as not to be recorded.
	memset(&ev, 0, sizeof(ev));
	ev.note = note;
	ev.velocity = (uint8_t)velocity;
	ev.module = (uint16_t)module;
	ev.flags = flags | (d->module_piano ? KALDER_LIVE_FLAG_NO_RECORD : 0);
	ev.time = time;
	send_kbd_event(d->host, &ev, code, 0);
}

int digit_code(int digit)
{
	// 0..9 become '0'..'9' and 10..15 become 'a'..'f'; for example, 12 gives 'c'. This is the key
	// code send_kbd_event receives for a pad digit.
	return digit < 10 ? '0' + digit : 'a' + digit - 10;
}

void remove_repeat(piano_data* d)
{
	// -1 marks no timer, so calling this without a running repeat only resets the field.
	if (d->repeat_timer >= 0) remove_timer(d->repeat_timer, wm_of(d));
	d->repeat_timer = -1;
}

void repeat_timer(void* user_data, wm_timer* timer, window_manager* wm)
{
	piano_data* d = (piano_data*)user_data;
	kalder_live_event ev;
	// Resends the stored event with time 0, then asks get_autorepeat_interval for the next delay,
	// measured from repeat_start.
	memcpy(&ev, d->repeat_event, sizeof(ev));
	ev.time = 0;
	send_kbd_event(d->host, &ev, d->repeat_code, 0);
	timer->delay = get_autorepeat_interval(timer, (uint32_t)d->repeat_start, wm);
}

void start_repeat(piano_data* d, const kalder_live_event& ev, int code)
{
	window_manager* wm = wm_of(d);
	// A piano holds one repeat at a time, so a new one replaces the old.
	remove_repeat(d);
	memcpy(d->repeat_event, &ev, sizeof(ev));
	d->repeat_code = code;
	uint32_t delay = (uint32_t)std::max(wm->button_repeat_delay, 0);   // "ar_d2", ms
	d->repeat_timer = add_timer(repeat_timer, d, delay, wm);
	// repeat_start is when repeating begins (now plus the first delay), kept in milliseconds for
	// get_autorepeat_interval.
	d->repeat_start = (int32_t)(delay + wm_time_ms(wm));
}

void blink_timer(void* user_data, wm_timer*, window_manager* wm)
{
	piano_data* d = (piano_data*)user_data;
	// Only the low bit of blink is read, to alternate the brush highlight in draw_keys.
	d->blink++;
	draw_window(d->win, wm);
}

// ---- pointer input ----

int64_t brush_distance(const piano_data* d, const kalder_pattern_event& c, int u)
{
	// Distance in pitch units (256 per semitone) between the pressed position u and a line-0 brush
	// cell. A cell note n sits on key n - 1. A cell with note 133 carries a pitch in value. Any
	// other cell counts as distance 0, so it wins the nearest search.
	bool note = c.note >= 1 && c.note <= 127;
	if (d->type == 2) {
		// In Free, u is a pitch, and key n - 1 has its left edge at pitch (NOTES - (n - 1)) × 256,
		// so this compares u with the key's centre, 128 lower.
		if (note) return std::abs((int64_t)u - (int64_t)(NOTES - (c.note - 1)) * 256 + 128);
		if (c.note == 133) return std::abs((int64_t)u - c.value);
		return 0;
	}
	if (note) return std::abs((int64_t)u - (c.note - 1)) * 256;
	// In the keyed modes, u is a note, converted to the pitch of its key centre before being
	// compared with the cell's pitch.
	if (c.note == 133) return std::abs((int64_t)(NOTES - u) * 256 - 128 - c.value);
	return 0;
}

void brush_down(piano_data* d, int p, int x, int y, window_manager* wm)
{
	// Pointer p plays from its own clone, copy[p]; the shared brush is only written on release. In
	// play_flags, value 2 marks the whole brush playing and bit p + 2 marks pointer p playing a
	// single track.
	kalder_brush* b = &d->main->brush;
	d->transp[p] = 0;
	d->press_x[p] = x;
	brush_free(&d->copy[p]);
	// Without a copy the press plays nothing.
	if (brush_clone(&d->copy[p], b) || !d->copy[p].cells) return;
	int u = piano_draw(d, x, y, 1, wm);
	if (u != PIANO_NONE && b->tracks > 0) {
		int best = -1;
		int64_t best_d = 0;
		for (int k = 0; k < b->tracks; k++) {
			const kalder_pattern_event& c = b->cells[k];
			// Cells with every field zero are empty tracks and are not candidates.
			if (!c.note && !c.velocity && !c.module && !c.ctl_effect && !c.value) continue;
			int64_t dist = brush_distance(d, c, u);
			if (best < 0 || dist < best_d) {
				best = k;
				best_d = dist;
			}
		}
		// The cell must lie under one semitone away: in Classic, a press one key beside a brush
		// note gives 256 and falls through to playing the whole brush. Once a cell is hit, the
		// press plays only that track, and only if neither bit 0 nor bit 1 of play_flags is set.
		if (best >= 0 && best_d < 256) {
			if ((b->play_flags & 3) == 0) {
				d->state[p] = (uint8_t)(16 + best);
				b->held_mask = 0;
				b->play_flags |= 1u << (p + 2);
				kalder_brush_playstop(&d->copy[p], d->host, 1, best, 0, 0, 0);
			}
			return;
		}
	}
	// The whole brush starts only when nothing at all is flagged as playing; state 3 marks it for
	// move and release.
	if (b->play_flags == 0) {
		d->state[p] = 3;
		b->held_mask = 0;
		b->play_flags |= 2;
		kalder_brush_playstop(&d->copy[p], d->host, 1, -1, 0, 0, 0);
	}
}

void brush_move(piano_data* d, int p, int x)
{
	int st = d->state[p];
	// Only pointers that started the brush (state 3) or one track (16 + k) transpose.
	if (st != 3 && st < 16) return;
	// Horizontal drag becomes a transposition in pitch units, one octave_px of drag per octave.
	// With octave_px 140, a 35-pixel drag gives 768, three semitones.
	int64_t t = ((int64_t)x - d->press_x[p]) * PITCH_OCTAVE / std::max(1, d->octave_px);
	int nt = (int)std::clamp<int64_t>(t, -(1 << 24), 1 << 24);
	int old = d->transp[p];
	if (d->type != 2) {
		// The keyed modes move in whole semitones and resend only when the semitone count changes.
		// Free resends on any change of pitch unit.
		if (brush_semitones(nt) == brush_semitones(old)) return;
		nt = brush_semitones(nt) * 256;
	} else if (nt == old) {
		return;
	}
	d->transp[p] = nt;
	// The copy is retuned from the old transposition to the new one, for the whole brush (-1) or
	// track st - 16.
	kalder_brush_playstop(&d->copy[p], d->host, 1, st == 3 ? -1 : st - 16, nt, old, 1);
}

void pointer_down(piano_data* d, int p, int x, int y, uint32_t time, bool first, window_manager* wm)
{
	if (d->brush_mode) {
		if (first) brush_down(d, p, x, y, wm);
		else brush_move(d, p, x);
		return;
	}
	if (digit_pad_on(d)) {
		d->hover_digit = -1;
		d->state[p] = 2;
		// Only pointer 0 drives the pad's hover and magnifier. Other pointers take state 2 so that
		// their release still clears the hover.
		if (p != 0) return;
		piano_draw(d, x, y, 1, wm);
		// The repeat restarts only when the hovered digit changes, so sliding within one key keeps
		// it. The digit itself is sent on release.
		if (d->auto_repeat && d->hover_digit >= 0 && d->hover_digit != d->last_digit) {
			d->last_digit = d->hover_digit;
			kalder_live_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.flags = FLAGS_DIGIT;
			start_repeat(d, ev, digit_code(d->hover_digit));
		}
		draw_window(d->win, wm);
		return;
	}
	int u = piano_draw(d, x, y, 1, wm);
	if (u == PIANO_NONE) return;
	int old = d->note[p];
	d->state[p] = 1;
	d->note[p] = u;
	// Staying on the same key or pitch sends nothing.
	if (u == d->last_note[p]) {
		draw_window(d->win, wm);
		return;
	}
	d->last_note[p] = u;
	// Each pointer plays on its own live channel, so slides and releases of one pointer leave the
	// others' notes alone.
	uint32_t channel = (uint32_t)p << KALDER_LIVE_CHANNEL_SHIFT;
	int synth = current_synth(d);
	uint32_t press;
	if (d->type == 2) {
		press = channel | FLAGS_FREE_PRESS;
	} else {
		// In the keyed modes, a slide to a new key releases the pointer's previous note first.
		// Free sends a fresh press on the same channel, with no release in between.
		if (old != PIANO_NONE) send(d, old, 0, 0, channel | FLAGS_KEY_RELEASE, time);
		press = channel | FLAGS_KEY_PRESS;
	}
	send(d, u, 128, synth, press, time);
	// Note repeat runs only in the main piano in edit state, with the stored press re-sent with
	// code 0.
	if (!d->module_piano && d->main->edit_state && d->auto_repeat) {
		kalder_live_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.note = u;
		ev.velocity = 128;
		ev.module = (uint16_t)synth;
		ev.flags = press;
		start_repeat(d, ev, 0);
	}
	draw_window(d->win, wm);
}

void pointer_up(piano_data* d, int p, uint32_t time, window_manager* wm)
{
	// Releasing a brush press stops the copy at its final transposition t and writes t into the
	// shared brush: into every track for state 3, into track k for state 16 + k.
	kalder_brush* b = &d->main->brush;
	int st = d->state[p];
	int t = d->transp[p];
	if (st == 3) {
		kalder_brush_playstop(&d->copy[p], d->host, 0, -1, t, t, 0);
		brush_free(&d->copy[p]);
		b->play_flags &= ~2u;
		brush_transpose(b, -1, t);
	} else if (st >= 16) {
		int k = st - 16;
		kalder_brush_playstop(&d->copy[p], d->host, 0, k, t, t, 0);
		brush_free(&d->copy[p]);
		b->play_flags &= ~(1u << (p + 2));
		brush_transpose(b, k, t);
	} else if (st == 1) {
		// The release goes out with the same note or pitch and channel as the press, using the
		// release flags of the current mode.
		uint32_t flags = ((uint32_t)p << KALDER_LIVE_CHANNEL_SHIFT) | (d->type == 2 ? FLAGS_FREE_RELEASE : FLAGS_KEY_RELEASE);
		send(d, d->note[p], 128, current_synth(d), flags, time);
		d->note[p] = PIANO_NONE;
		d->last_note[p] = PIANO_NONE;
	} else if (st == 2) {
		// Only pointer 0 sends the digit, with the key code of the key under it at release.
		if (p == 0 && d->hover_digit >= 0) send(d, 0, 0, 0, FLAGS_DIGIT, time, digit_code(d->hover_digit));
		d->hover_digit = -1;
		d->last_digit = -1;
	}
	d->transp[p] = 0;
	draw_window(d->win, wm);
	d->state[p] = 0;
	// A release of any pointer also stops whatever repeat is running.
	remove_repeat(d);
}

// ---- octave and bar buttons ----

void set_octave_menus(window* main_win)
{
	// Builds the octave menu "0" through "9", one per line, with "@" after the current octave, and
	// sets it on each piano registered in the main window. Ten entries plus one marker take at
	// most 21 bytes of the 64.
	kalder_window_data* m = check_kalder_win(main_win, "piano_menu_set_octave_for_all");
	if (!m) return;
	int oct = (int)std::min<uint32_t>(m->octave, 9);
	char menu[64];
	int n = 0;
	for (int i = 0; i < 10; i++) n += snprintf(menu + n, sizeof(menu) - (size_t)n, i ? "\n%d%s" : "%d%s", i, i == oct ? "@" : "");
	for (window* w : m->pianos)
		if (piano_data* d = data_of(w)) {
			button_set_menu(d->oct_sel, menu);
			button_set_menu_val(d->oct_sel, oct);
			draw_window(w, w->wm);
		}
}

int octave_dec(void* user_data, window*, window_manager*)
{
	piano_data* d = (piano_data*)user_data;
	// The - and + buttons pass -1 and 1 with a last argument of 1; the menu passes the chosen
	// octave with 0.
	piano_set_octave(d->host, -1, 1);
	return 0;
}

int octave_inc(void* user_data, window*, window_manager*)
{
	piano_data* d = (piano_data*)user_data;
	piano_set_octave(d->host, 1, 1);
	return 0;
}

int octave_menu(void* user_data, window* win, window_manager*)
{
	piano_data* d = (piano_data*)user_data;
	// Results outside 0..9 are ignored.
	if (win->action_result >= 0 && win->action_result <= 9) piano_set_octave(d->host, win->action_result, 0);
	return 0;
}

int vel_handler(void* user_data, window* win, window_manager* wm)
{
	piano_data* d = (piano_data*)user_data;
	if (d->main && d->main->engine && d->main->engine->live_events)
		d->main->engine->live_events->velocity_scale = std::clamp(scrollbar_get_value(win, wm), 0, 128);
	return 0;
}

int play_press(void* user_data, window*)
{
	// The button plays the brush while it is held: 1 on press, 0 on release.
	piano_play_brush(((piano_data*)user_data)->host, 1);
	return 0;
}

int play_release(void* user_data, window*)
{
	piano_play_brush(((piano_data*)user_data)->host, 0);
	return 0;
}

void cursor_take(piano_data* d, bool line)
{
	int pat = -1, track = 0, l = 0;
	kalder_pattern* p = nullptr;
	// Takes the brush from the pattern at the editor cursor on press; copy_release ends it with a
	// 0 and pattern -1.
	get_pat_editor_info(&pat, &p, &track, &l, d->host);
	// A cursor on no track takes the whole line.
	if (!p || track < 0 || track >= p->channels) line = true;
	// -1 as the track takes the whole line.
	piano_get_brush_from_pat(d->host, 1, 0, pat, line ? -1 : track, l, 1, 1, 1);
}

int copy_evt_press(void* user_data, window*)
{
	cursor_take((piano_data*)user_data, false);
	return 0;
}

int copy_line_press(void* user_data, window*)
{
	cursor_take((piano_data*)user_data, true);
	return 0;
}

int copy_release(void* user_data, window*)
{
	piano_get_brush_from_pat(((piano_data*)user_data)->host, 0, 0, -1, 0, 0, 1, 1, 1);
	return 0;
}

int paste_handler(void* user_data, window*, window_manager*)
{
	piano_data* d = (piano_data*)user_data;
	int pat = -1, track = 0, l = 0;
	get_pat_editor_info(&pat, nullptr, &track, &l, d->host);
	// Without a pattern under the cursor, nothing is pasted.
	if (pat < 0) return 0;
	// Draws the brush into the pattern at the cursor, then records undo for the tracks that
	// changed before the editor is redrawn.
	piano_draw_on_pat(d->host, pat, track, l, 1);
	make_undo_action_for_changed_tracks(d->host, pat);
	if (d->main && d->main->pat_editor) draw_window(d->main->pat_editor, wm_of(d));
	return 0;
}

int brush_mode_handler(void* user_data, window* win, window_manager* wm)
{
	piano_data* d = (piano_data*)user_data;
	// Brush mode highlights its button and starts the blink timer, unless one is already running.
	// Leaving brush mode restores the piano's colour and clears blink, so brush notes stop
	// alternating.
	d->brush_mode = !d->brush_mode;
	if (d->brush_mode) {
		win->color = highlight_color(wm);
		if (d->blink_timer < 0) d->blink_timer = add_timer(blink_timer, d, 500, wm);
		d->blink = 1;
	} else {
		win->color = d->win->color;
		if (d->blink_timer >= 0) remove_timer(d->blink_timer, wm);
		d->blink_timer = -1;
		d->blink = 0;
	}
	draw_window(d->win, wm);
	return 0;
}

int draw_btn_handler(void* user_data, window*, window_manager*)
{
	draw_tbar_toggle(((piano_data*)user_data)->host);
	return 0;
}

int menu_action_handler(void* user_data, window* win, window_manager* wm)
{
	piano_data* d = (piano_data*)user_data;
	window* decorator = nullptr;
	window_action_handler handler = nullptr;
	// The cases follow the settings menu order built in create: 0 load, 1 save, 2 keyboard
	// settings.
	switch (win->action_result) {
	case 0:
		decorator = fdialog_open(app_get_string(449), "kalpat", ".kalder_brush_l", nullptr, 1, wm);
		handler = load_brush_fdialog_action_handler;
		break;
	case 1:
		// Saving is refused while the brush has no track or no line.
		if (!d->main || d->main->brush.tracks < 1 || d->main->brush.lines < 1) return 0;
		decorator = fdialog_open(app_get_string(450), "kalpat", ".kalder_brush_s", "brush", 0, wm);
		handler = save_brush_fdialog_action_handler;
		break;
	case 2: open_piano_kbd_settings(d->win, wm); return 0;
	default: return 0;
	}
	window* dlg = decorator ? find_child_by_handler(decorator, fdialog_handler) : nullptr;
	// The file dialog's handler receives the host window as its user data.
	if (dlg) set_window_action_handler(dlg, handler, d->host);
	return 0;
}

window* make_button(piano_data* d, const char* name, int icon, uint32_t flags, uint32_t color, int size,
	window_action_handler action, window_manager* wm)
{
	// The icon and next_button_flags are set before new_window, which creates the button that uses
	// them. The action handler receives this piano's data.
	if (icon >= 0) set_button_icon(icon, d->host);
	wm->widgets.next_button_flags = flags;
	window* w = new_window(name, 0, 0, size, size, color, d->win, button_handler, wm);
	if (w && action) set_window_action_handler(w, action, d);
	return w;
}

void create(piano_data* d, window* win, window_manager* wm)
{
	d->win = win;
	d->host = (window*)win->host;
	d->main = check_kalder_win(d->host, "piano_handler");
	// Pairs with the EVT_AFTER_LAYOUT case of piano_handler, where piano_layout runs.
	win->flags |= WIN_FLAG_AFTER_LAYOUT;
	win->font = wm->font_monospace;
	d->module_piano = win->name && strcmp(win->name, "ppiano") == 0;
	// -1 means no timer and no hovered or last digit. applied_code -1 never equals a wanted code,
	// which is at least 0, so the first draw applies the layout.
	d->blink_timer = d->repeat_timer = -1;
	d->hover_digit = d->last_digit = -1;
	d->applied_code = -1;
	read_settings(d);
	// PIANO_NONE marks a pointer holding no note, so the first press has nothing to release.
	for (int p = 0; p < PIANO_POINTERS; p++) d->note[p] = d->last_note[p] = PIANO_NONE;
	if (d->main) {
		// The piano takes the first free slot in the main window's pianos. With every slot taken,
		// set_octave_menus does not reach it.
		for (window*& slot : d->main->pianos)
			if (!slot) {
				slot = win;
				break;
			}
	}
	int S = wm->scrollbar_size;
	const uint32_t NF = BUTTON_FLAG_NO_FRAME, PC = BUTTON_FLAG_PARENT_COLOR;
	d->oct_sel = make_button(d, app_get_string(303), 9, NF, wm->button_color, 10, octave_menu, wm);
	if (d->oct_sel) {
		// The octave menu button fills the rightmost S column at full height; apply_layout only
		// shows or hides it.
		set_window_controller(d->oct_sel, CONTROLLER_X1, wm, LAYOUT_PERCENT, 100, LAYOUT_SUB, S);
		set_window_controller(d->oct_sel, CONTROLLER_X2, wm, LAYOUT_PERCENT, 100);
		set_window_controller(d->oct_sel, CONTROLLER_Y1, wm, 0);
		set_window_controller(d->oct_sel, CONTROLLER_Y2, wm, LAYOUT_PERCENT, 100);
	}
	d->oct_dec = make_button(d, "-", 25, NF | BUTTON_FLAG_AUTOREPEAT, wm->button_color, 10, octave_dec, wm);
	d->oct_inc = make_button(d, "+", 24, NF | BUTTON_FLAG_AUTOREPEAT, wm->button_color, 10, octave_inc, wm);
	// The option applies to the velocity scrollbar created next.
	wm->widgets.next_scrollbar_options = SCROLLBAR_OPT_CONTROLLER;
	d->vel = new_window("PianoVel", 0, 0, S, S, wm->scroll_color, win, scrollbar_handler, wm);
	if (d->vel) {
		scrollbar_set_parameters(d->vel, 128, 128, 1, 1, wm);
		scrollbar_set_name(d->vel, "VV", wm);
		set_window_action_handler(d->vel, vel_handler, d);
	}
	d->play = make_button(d, "PianoPlay", 47, NF | PC, wm->button_color, S, nullptr, wm);
	button_set_press_handler(d->play, play_press, d);
	button_set_release_handler(d->play, play_release, d);
	d->copy_evt = make_button(d, "PianoBCopyEvt", 55, NF | PC, wm->button_color, S, nullptr, wm);
	button_set_press_handler(d->copy_evt, copy_evt_press, d);
	button_set_release_handler(d->copy_evt, copy_release, d);
	d->copy_line = make_button(d, "PianoBCopyLine", 63, NF | PC, wm->button_color, S, nullptr, wm);
	button_set_press_handler(d->copy_line, copy_line_press, d);
	button_set_release_handler(d->copy_line, copy_release, d);
	d->paste = make_button(d, "PianoBPaste", 45, NF | PC, wm->button_color, S, paste_handler, wm);
	d->brush_mode_btn = make_button(d, "PianoEdit", 46, NF, win->color, S, brush_mode_handler, wm);
	d->draw = make_button(d, "PianoDraw", 56, NF | PC, wm->button_color, S, draw_btn_handler, wm);
	d->settings = make_button(d, app_get_string(438), 0, NF | PC, wm->button_color, S, menu_action_handler, wm);
	// The menu's line order must match the cases of menu_action_handler.
	std::string menu = std::string(app_get_string(449)) + "\n" + app_get_string(450) + "\n" + app_get_string(440);
	button_set_menu(d->settings, menu.c_str());
	// Runs after registration, so this piano's own menu is filled too.
	if (d->main) set_octave_menus(d->host);
}

void close(piano_data* d, window_manager* wm)
{
	// Unregisters first, so set_octave_menus no longer touches this piano, then stops the repeat
	// and blink timers and frees each pointer's brush copy.
	if (d->main)
		for (window*& slot : d->main->pianos)
			if (slot == d->win) slot = nullptr;
	remove_repeat(d);
	for (kalder_brush& c : d->copy) brush_free(&c);
	if (d->blink_timer >= 0) remove_timer(d->blink_timer, wm);
	d->blink_timer = -1;
}

void toggle(piano_data* d, window_manager* wm)
{
	// Clears every brush play flag, so no pointer stays marked as playing across the change. The
	// bar buttons move on the next draw, once the new wanted code differs from the applied one.
	if (d->main) d->main->brush.play_flags = 0;
	d->bar_wanted = !d->bar_wanted;
	piano_layout(d, wm);
	recalc_regions(wm);
	draw_window(d->win, wm);
}

// ---- drawing ----

struct colours
{
	uint32_t black, white, white_odd;
};

colours key_colours(const piano_data* d, window_manager* wm)
{
	colours c;
	c.black = wm->color1;
	// The white keys blend color1 and color3; inverting swaps them with black. Odd octaves use a
	// further blend, so octave boundaries show.
	c.white = mix(wm->color1, wm->color3, 110);
	if (d->inverted) std::swap(c.black, c.white);
	c.white_odd = mix(c.black, c.white, 110);
	return c;
}

void draw_shape(int shape, int x, int y, int g, int h, uint32_t colour, uint32_t sep, int lw, window_manager* wm)
{
	// sep fills the lw-wide line at the key's right edge and, for shape 2, the whole black key. In
	// shape 3, a key-coloured line in the upper half at the key's middle falls on the edge where
	// the two neighbouring black keys meet.
	int h2 = h / 2, g2 = g / 2;
	switch (shape) {
	case 0:
		draw_frect(x, y, g, h, colour, wm);
		draw_frect(x + g - lw, y, lw, h, sep, wm);
		break;
	case 1:
		draw_frect(x, y, g2, h, colour, wm);
		draw_frect(x + g2, y + h2, g - g2, h - h2, colour, wm);
		draw_frect(x + g - lw, y + h2, lw, h - h2, sep, wm);
		break;
	case 2: draw_frect(x, y, g, h2, sep, wm); break;
	case 3:
		draw_frect(x, y + h2, g, h - h2, colour, wm);
		draw_frect(x + g2 - lw, y, lw, h2, colour, wm);
		draw_frect(x + g - lw, y + h2, lw, h - h2, sep, wm);
		break;
	default:
		draw_frect(x, y + h2, g2, h - h2, colour, wm);
		draw_frect(x + g2, y, g - g2, h, colour, wm);
		draw_frect(x + g - lw, y, lw, h, sep, wm);
		break;
	}
}

// The transposition a pointer plays brush track k with, or -1 when none plays it.
bool playing_transposition(const piano_data* d, int k, int* t)
{
	// The first matching pointer wins; a pointer in state 3 plays every track.
	for (int p = 0; p < PIANO_POINTERS; p++)
		if (d->state[p] == 3 || d->state[p] == 16 + k) {
			*t = d->transp[p];
			return true;
		}
	return false;
}

void draw_digit_pad(piano_data* d, window_manager* wm)
{
	int n = digit_pad_keys(d), per_row, kw, rows;
	pad_geometry(d, n, &per_row, &kw, &rows);
	int W = d->win->xsize, H = d->win->ysize, rh = H / rows;
	draw_frect(0, 0, W, H, wm->color1, wm);
	wm->cur_color = wm->color3;
	for (int i = 0; i < n; i++) {
		int r = i / per_row, k = i % per_row;
		int x = k * kw, y = r * rh;
		// Keys alternate shading as a checkerboard; the hovered key is shaded more strongly.
		if ((r + k) & 1 || i == d->hover_digit) {
			wm->cur_transparency = i == d->hover_digit ? 90 : 32;
			draw_frect(x, y, kw, rh, wm->color3, wm);
			wm->cur_transparency = 255;
		}
		char t[2] = { int_to_hchar(i), 0 };
		draw_string(t, x + kw / 2 - char_x_size('0', d->win->font, wm) / 2, y + rh / 2 - char_y_size(d->win->font, wm) / 2, wm);
	}
	if (d->hover_digit >= 0) {
		// The magnifier shows the hovered digit at double text scale (512 against the normal 256),
		// at the magnifier_x that the hit test chose.
		wm->cur_transparency = 180;
		draw_frect(d->magnifier_x, 0, 2 * kw + 1, H, wm->color0, wm);
		wm->cur_transparency = 255;
		wm->cur_text_scale = 512;
		char t[2] = { int_to_hchar(d->hover_digit), 0 };
		draw_string(t, d->magnifier_x + kw - char_x_size('0', d->win->font, wm), H / 2 - char_y_size(d->win->font, wm), wm);
		wm->cur_text_scale = 256;
	}
	// Records how many pad keys were last drawn; normal key drawing resets it to 0.
	d->pad_keys = (uint8_t)n;
}

void draw_keys(piano_data* d, window_manager* wm)
{
	int W = d->win->xsize, H = d->win->ysize, g = d->key_px, lw = 1;
	colours col = key_colours(d, wm);
	const kalder_brush* b = d->main ? &d->main->brush : nullptr;
	int cw = std::max(1, char_x_size(16, d->win->font, wm));
	// Label opacity grows with how many character widths the key has beyond two. With cw 8 and g
	// 32, a is 85 and the alpha is 56. From 5 cw, the alpha reaches 128. An a below 46 hides the
	// labels. C labels are drawn opaque whenever any label shows.
	int a = (g - 2 * cw) * 128 / (3 * cw);
	int label_alpha = a > 128 ? 128 : (a * a >= 2048 ? a * a / 128 : 0);
	for (int r = 0; r < d->rows; r++) {
		row_geom rg = row_of(d, r, H);
		int h = rg.y2 - rg.y1;
		if (h <= 0) continue;
		draw_frect(0, rg.y1, W, h, wm->button_color, wm);
		// Keys run from the row's first note until one starts past the right edge.
		for (int note = std::max(rg.first, 0); note < NOTES; note++) {
			int x = key_x(d, rg, note);
			if (x >= W) break;
			int i = note % 12;
			uint32_t base = (note / 12) & 1 ? col.white_odd : col.white;
			draw_shape(shape_of(d, i), x, rg.y1, g, h, base, col.black, lw, wm);
			if (label_alpha > 0 && g > 2 * cw) {
				char t[3] = { NOTE_LETTERS[i], int_to_hchar(note / 12), 0 };
				wm->cur_color = wm->color3;
				wm->cur_transparency = (uint8_t)(i == 0 ? 255 : label_alpha);
				// Black-key labels sit at the key's bottom, half height; all others sit at the
				// row's bottom.
				int ly = shape_of(d, i) == 2 ? rg.y1 + h / 2 : rg.y2;
				draw_string(t, x + 1, ly - char_y_size(d->win->font, wm), wm);
				wm->cur_transparency = 255;
			}
		}
		// Brush notes of line 0.
		for (int k = 0; b && b->cells && k < b->tracks; k++) {
			const kalder_pattern_event& c = b->cells[k];
			int t = 0;
			// A track counts as held while a pointer plays it, and shows at that pointer's
			// transposition, or while held_mask has its bit set.
			bool held = playing_transposition(d, k, &t) || (b->held_mask >> k & 1);
			if (c.note >= 1 && c.note <= 127) {
				// The note is shown shifted by the pointer's drag, in whole semitones.
				int note = c.note - 1 + brush_semitones(t);
				if (note < rg.first || note < 0 || note >= NOTES) continue;
				int x = key_x(d, rg, note);
				uint32_t base = (note / 12) & 1 ? col.white_odd : col.white;
				// Held notes are darkened; idle brush notes are tinted green, alternating strength
				// with the blink counter.
				uint32_t lit = held ? mix(col.black, base, 128)
									: mix(wm->green, base, (d->blink & 1) ? 160 : 128);
				draw_shape(shape_of(d, note % 12), x, rg.y1, g, h, lit, shape_of(d, note % 12) == 2 ? lit : col.black, lw, wm);
			} else if (c.note == 133) {
				// The x note 0 would have in this row.
				int64_t origin = -(int64_t)rg.shift_px - (int64_t)rg.base / 12 * d->octave_px;
				// Pitch cells are drawn as a vertical line at their pitch plus the transposition.
				// A value of PITCH_NOTE0 - 3072 (one octave above note 0) lands octave_px right of
				// origin.
				int64_t x = origin + ((int64_t)PITCH_NOTE0 - c.value + t) * d->octave_px / PITCH_OCTAVE;
				// Lines far outside the window are skipped, which keeps x within int range for the
				// casts.
				if (x < -W || x > 2 * W) continue;
				int m = std::max(1, (int)wm->interelement_space2);
				draw_frect((int)x - m / 2, rg.y1, m, h, held ? wm->color3 : mix(wm->color3, wm->green, 128), wm);
				wm->cur_transparency = (d->blink & 1) ? 128 : 64;
				draw_frect((int)x - 3 * m / 2, rg.y1, 3 * m, h, wm->color3, wm);
				wm->cur_transparency = 255;
			}
		}
		// A faint line marks the row's top, and a gradient shades the band over the keys and brush
		// marks.
		wm->cur_transparency = 64;
		draw_frect(0, rg.y1, W, lw, wm->color0, wm);
		wm->cur_transparency = 140;
		draw_vgradient(0, rg.y1, W, h, wm->color1, 255, 0, wm);
		wm->cur_transparency = 255;
	}
}

} // namespace

void piano_layout(piano_data* d, window_manager* wm)
{
	// Computes only sizes and the wanted control code; apply_layout moves the windows on the next
	// draw.
	int S = wm->scrollbar_size, W = d->win->xsize, H = d->win->ysize;
	int rows = std::max<int>(1, d->rows);
	// The bar is shown only in a window at least 2S tall.
	d->bar_shown = d->bar_wanted && H >= 2 * S;
	d->top = d->bar_shown ? S : 0;
	int g;
	if (d->fixed_width) g = (int)(S * 0.8);
	else g = (wm->touch_control ? H * 20 / 32 : H * 18 / 32) / rows;
	// The key width scales by key_width percent and is made even, so half a key is a whole pixel.
	// For example, H 64, one row, no touch control and 100% give 36, so a Classic octave is 252.
	g = (int)((int64_t)g * d->key_width / 100) & ~1;
	d->key_px = std::max(g, 4);
	d->octave_px = d->key_px * (d->type == 0 ? 7 : 12);
	d->row_px = std::max((H - d->top) / rows, 4);
	int code;
	// Stacked -/+ buttons (code 2) need H ≥ 1.7S, for example 34 with S 20. Side-by-side buttons
	// need more than 8S and at least an octave of width besides them. Otherwise the single menu
	// button is used.
	if ((double)H >= 1.7 * S) code = 2;
	else code = (W - 2 * S > 8 * S && W - 2 * S >= d->octave_px) ? 1 : 0;
	d->wanted_code = code + (d->bar_shown ? 8 : 0);
}

int piano_draw(piano_data* d, int x, int y, int hit_test, window_manager* wm)
{
	// With hit_test 0, this draws and returns PIANO_NONE. Otherwise it maps (x, y) to a note, a
	// Free pitch, or, on the pad, a hover digit.
	if (!d || !d->win) return PIANO_NONE;
	int W = d->win->xsize, H = d->win->ysize;
	bool pad = digit_pad_on(d);
	if (!hit_test) {
		if (!pad && (!d->layout_applied || d->wanted_code != d->applied_code)) apply_layout(d, wm);
		if (pad) {
			// The pad hides every button and marks the layout unapplied, so the bar returns when
			// the pad goes away.
			window* all[11] = { d->oct_sel, d->oct_dec, d->oct_inc, d->settings, d->draw, d->vel, d->play,
				d->brush_mode_btn, d->paste, d->copy_evt, d->copy_line };
			for (window* w : all) show(w, false, wm);
			d->layout_applied = 0;
			draw_digit_pad(d, wm);
			return PIANO_NONE;
		}
		d->pad_keys = 0;
		draw_keys(d, wm);
		if (d->bar_shown) {
			draw_frect(0, 0, W, d->top, d->win->color, wm);
			if (d->main && d->main->engine && d->main->engine->live_events)
				scrollbar_set_value_if_idle(d->vel, d->main->engine->live_events->velocity_scale, wm);
		}
		return PIANO_NONE;
	}
	if (pad) {
		int n = digit_pad_keys(d), per_row, kw, rows;
		pad_geometry(d, n, &per_row, &kw, &rows);
		int rh = std::max(1, H / rows);
		// The row is clamped, so a drag above or below the pad still picks a key in the nearest
		// row.
		int r = std::clamp(y / rh, 0, rows - 1), k = kw > 0 ? x / kw : -1;
		if (x < 0 || k < 0 || k >= per_row) return PIANO_NONE;
		d->hover_digit = r * per_row + k;
		// The magnifier goes to the half of the window away from the pointer.
		d->magnifier_x = x > W / 2 ? 0 : W - 2 * kw;
		return PIANO_NONE;
	}
	for (int r = 0; r < d->rows; r++) {
		row_geom rg = row_of(d, r, H);
		// The outer rows reach past the window: a drag beyond it keeps playing.
		int64_t y1 = rg.y1, y2 = rg.y2;
		if (r == 0) y2 += wm->screen_ysize;
		if (r == d->rows - 1) y1 -= wm->screen_ysize;
		if (y < y1 || y >= y2) continue;
		if (d->type == 2) {
			// The pitch falls by 3072 per octave_px moving right, counted from the row's base
			// note. The left edge of base gives PITCH_NOTE0 - base × 256.
			int64_t pitch = PITCH_NOTE0 - (((int64_t)x + rg.shift_px) * PITCH_OCTAVE / std::max(1, d->octave_px) + (int64_t)rg.base * 256);
			return (int)std::clamp<int64_t>(pitch, -(1 << 20), 1 << 20);
		}
		int h = rg.y2 - rg.y1, ry = rg.y1;
		// Keys are scanned in x order from base, for key_x, and the scan stops at the first key
		// starting right of x. Notes below first are not keys in this row.
		for (int note = std::max(rg.base, 0); note < NOTES; note++) {
			int kx = key_x(d, rg, note);
			if (kx > x) break;
			if (note < rg.first) continue;
			// The first hit in ascending order is the key: a white key's shape excludes the upper
			// quarters that the later black key owns.
			if (shape_hit(shape_of(d, note % 12), x, y, kx, d->key_px, ry, h)) return note;
		}
		// A position in a row's band that hits no key ends the search.
		return PIANO_NONE;
	}
	return PIANO_NONE;
}

int piano_handler(wm_event* evt, window_manager* wm)
{
	window* win = evt->window;
	// The size request comes before the window has data, so it is answered first.
	if (evt->type == EVT_GET_DATA_SIZE) return (int)sizeof(piano_data);
	piano_data* d = (piano_data*)win->data;
	if (!d) return 0;
	switch (evt->type) {
	case EVT_AFTER_CREATE: create(d, win, wm); return 0;
	case EVT_BEFORE_CLOSE: close(d, wm); return 0;
	case EVT_AFTER_LAYOUT: piano_layout(d, wm); return 0;
	case EVT_DRAW:
		// Applying the layout before locking the buffer leaves piano_draw's own check nothing to
		// do on this path.
		if (!digit_pad_on(d) && (!d->layout_applied || d->wanted_code != d->applied_code)) apply_layout(d, wm);
		wbd_lock(win);
		piano_draw(d, 0, 0, 0, wm);
		wbd_draw(wm);
		wbd_unlock(wm);
		return 1;
	// Losing focus drops the pad hover and any repeat.
	case EVT_UNFOCUS:
		d->hover_digit = d->last_digit = -1;
		remove_repeat(d);
		return 0;
	case EVT_TOGGLE: toggle(d, wm); return 1;
	case EVT_MOUSE_DOWN:
	case EVT_TOUCH_DOWN:
	case EVT_MOUSE_MOVE:
	case EVT_TOUCH_MOVE:
	case EVT_MOUSE_UP:
	case EVT_TOUCH_UP: {
		int p = evt->scancode;
		// Only events with key 1 from pointers 0..9 are handled. A move acts only for a pointer
		// whose state is set, which means it pressed on this piano.
		if (!d->main || evt->key != 1 || p > 9) return 0;
		if (evt->type == EVT_MOUSE_UP || evt->type == EVT_TOUCH_UP) pointer_up(d, p, evt->time, wm);
		else if (evt->type == EVT_MOUSE_DOWN || evt->type == EVT_TOUCH_DOWN || d->state[p])
			pointer_down(d, p, evt->x, evt->y, evt->time, evt->type == EVT_MOUSE_DOWN || evt->type == EVT_TOUCH_DOWN, wm);
		return 1;
	}
	default: return 0;
	}
}

void piano_redraw_all(window* main_win)
{
	// Refreshes the octave menus, which also redraws each registered piano.
	set_octave_menus(main_win);
}

void piano_toggle_bar(window* piano)
{
	if (piano_data* d = data_of(piano)) toggle(d, piano->wm);
}

void open_piano_kbd_settings(window* piano, window_manager* wm)
{
	piano_data* d = data_of(piano);
	if (!d) return;
	dialog_item* items = nullptr;
	// Each item takes its range, default and label from SETTINGS and its value from the piano. If
	// an item cannot be allocated, the list built so far is freed.
	for (int i = 0; i < 7; i++) {
		dialog_item* it = dialog_new_item(&items);
		if (!it) {
			omem_free(items);
			return;
		}
		const setting& s = SETTINGS[i];
		it->type = s.type;
		it->min = s.min;
		it->max = s.max;
		it->value = get_setting(d, i);
		it->normal = s.def;
		it->text = app_get_string(s.text);
		it->id = s.id;
		if (i == 0) it->menu = app_get_string(442);
	}
	char buttons[128];
	// The button order gives the action results the settings handler tests: 2 resets, 0 and 3
	// apply.
	snprintf(buttons, sizeof(buttons), "OK;%s;%s;%s", wm_get_string(2), wm_get_string(11), wm_get_string(47));
	// The items are handed over only for the dialog_open call. From then on the dialog frees them,
	// and if no dialog was found they are freed here.
	wm->dialog.items = items;
	window* decorator = dialog_open(app_get_string(439), nullptr, buttons, 0, wm);
	wm->dialog.items = nullptr;
	window* dlg = decorator ? find_child_by_handler(decorator, dialog_handler) : nullptr;
	if (!dlg) {
		omem_free(items);
		return;
	}
	dialog_set_flags(dlg, DIALOG_FLAG_FREE_ITEMS);
	// The piano is stored by name, not by pointer, so the handler looks it up again; a piano
	// closed meanwhile is not found, and nothing is applied.
	set_window_string_value(dlg, "pianoname", omem_strdup(piano->name ? piano->name : ""));
	set_window_action_handler(dlg, piano_settings_dialog_handler, d->host);
}

int piano_settings_dialog_handler(void*, window* dlg, window_manager* wm)
{
	int r = dlg->action_result;
	dialog_item* items = dialog_get_items(dlg);
	// Reset writes each default into its item and rebuilds the dialog without touching the piano.
	if (r == 2 && items) {
		for (int i = 0; i < 7; i++)
			if (dialog_item* it = dialog_get_item(items, SETTINGS[i].id)) it->value = SETTINGS[i].def;
		dialog_build_items(dlg, 0);
		return 0;
	}
	if ((r == 0 || r == 3) && items) {
		const char* name = get_window_string_value(dlg, "pianoname");
		window* piano = name && wm->root ? find_window_by_name(wm->root, name, piano_handler) : nullptr;
		if (piano_data* d = data_of(piano)) {
			for (int i = 0; i < 7; i++)
				if (dialog_item* it = dialog_get_item(items, SETTINGS[i].id)) put_setting(d, i, it->value);
			// New settings take effect through piano_layout, new regions and a redraw, and are
			// then written to the profile and saved.
			piano_layout(d, wm);
			recalc_regions(wm);
			draw_window(piano, wm);
			write_settings(d);
			oprofile_save(nullptr);
		}
	}
	// Results 2 and 3 return 0 and every other result returns 1, so OK and result 3 differ only in
	// this value.
	return r == 2 || r == 3 ? 0 : 1;
}

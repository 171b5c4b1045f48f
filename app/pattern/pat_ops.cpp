// Block operations on the selected rectangle of the current pattern. Each
// operation that changes the pattern is one selection-operation undo action:
// the new cells go into the action's payload, and the engine exchanges payload
// and pattern, so doing and undoing are the same exchange. Transpose, remap and
// reverse carry only the rectangle; the engine computes them.
#include "app/pattern/brush.h"
#include "app/pattern/col_selector.h"
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "app/pattern/pat_menu.h"
#include "base/omem.h"
#include "base/osys.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/pattern_file.h"
#include "engine/patterns.h"
#include "synth/dsp.h"
#include <algorithm>
#include <cstring>

namespace {

#define OP_HEADER 16 // bytes of the rectangle header in front of the payload's cells
#define P_ONE 32768  // positions and curve values: 32768 = 1.0

// A block of tracks x1..x2 and lines y1..y2, ends exclusive. Width or height is zero or negative
// for an empty block, and callers test for that before touching cells.
struct rect
{
	int x1, y1, x2, y2;
	int width() const
	{
		return x2 - x1;
	}
	int height() const
	{
		return y2 - y1;
	}
};

// Returns null without main data, an engine, a current pattern or its cell data. Engine and slot
// are written only on success. Caller is the name handed to check_kalder_win.
kalder_pattern* current_pattern(window* main_win, const char* caller, kalder_engine** engine, int* slot)
{
	kalder_window_data* m = check_kalder_win(main_win, caller);
	if (!m || !m->engine) return nullptr;
	kalder_pattern* p = kalder_get_pattern(m->engine->cur_pattern, m->engine);
	if (!p || !p->data) return nullptr;
	*engine = m->engine;
	*slot = m->engine->cur_pattern;
	return p;
}

// Cells are stored line by line, data_xsize events apart. Track and line are not checked here.
kalder_pattern_event* cell(kalder_pattern* p, int track, int64_t line)
{
	return p->data + (size_t)line * (size_t)p->data_xsize + (size_t)track;
}

// The top is max itself, so an exclusive end may equal the pattern size. For example, clamp_to(-3,
// 16) is 0 and clamp_to(20, 16) is 16.
int clamp_to(int64_t v, int max)
{
	return (int)std::clamp<int64_t>(v, 0, max);
}

// Ends are clamped one by one and not reordered.
void clamp_region(rect* r, const kalder_pattern* p)
{
	r->x1 = clamp_to(r->x1, p->channels);
	r->x2 = clamp_to(r->x2, p->channels);
	r->y1 = clamp_to(r->y1, p->lines);
	r->y2 = clamp_to(r->y2, p->lines);
}

// dst is packed with the block's width as its stride, so it must hold width * height events.
void copy_out(kalder_pattern* p, const rect& r, kalder_pattern_event* dst)
{
	size_t w = (size_t)r.width();
	for (int64_t y = r.y1; y < r.y2; y++)
		memcpy(dst + (size_t)(y - r.y1) * w, cell(p, r.x1, y), w * sizeof(kalder_pattern_event));
}

// A cell with only a value (XXYY) does not count as an event.
bool is_event(const kalder_pattern_event& c)
{
	return c.note || c.velocity || c.module || c.ctl_effect;
}

// k * span / n to the nearest integer, halves up, in the 1/256 steps of
// div_round.
int64_t nearest64(int64_t a, int64_t b)
{
	// For example, nearest64(512, 3): q = 43690, q >> 8 = 170, and bit 7 is set, so the result is
	// 171 (512 / 3 = 170.67).
	int64_t q = a * 256 / b;
	return (q >> 8) + ((q >> 7) & 1);
}

void place_evenly(kalder_pattern* p, const rect& r, int speed, kalder_pattern_event* out)
{
	int M = 32;
	// For these speeds the sub-line steps follow the speed; any other speed uses 32.
	if (speed == 3 || speed == 5 || speed == 6 || speed == 7 || (speed >= 9 && speed <= 32 && speed != 16)) M = speed;
	int64_t h = r.height(), w = r.width();
	for (int x = r.x1; x < r.x2; x++) {
		int64_t n = 0;
		for (int64_t y = r.y1; y < r.y2; y++)
			if (is_event(*cell(p, x, y))) n++;
		int64_t k = 0;
		for (int64_t y = r.y1; y < r.y2; y++) {
			kalder_pattern_event c = *cell(p, x, y);
			if (!is_event(c)) continue;
			// The cap keeps the last position inside the block's last line.
			int64_t q = std::min(nearest64(k * h * M, n), h * M - 1);
			k++;
			int64_t line = q / M;
			int sub = (int)(q % M);
			int effect = sub ? 0x40 + div_round_fixed(sub, M, 32) : 0;
			// The high byte (controller) is kept; a cell landing exactly on a line gets a zero low
			// byte.
			c.ctl_effect = (uint16_t)((c.ctl_effect & 0xFF00) | effect);
			out[line * w + (x - r.x1)] = c;
		}
	}
}

void duplicate(kalder_pattern* p, const rect& r, int src_y1, int src_y2, kalder_pattern_event* out)
{
	size_t w = (size_t)r.width();
	int64_t period = src_y2 - src_y1;
	for (int64_t t = 0; t < r.height(); t++)
		memcpy(out + (size_t)t * w, cell(p, r.x1, src_y1 + t % period), w * sizeof(kalder_pattern_event));
}

// clip rows are clip_tracks wide. The block can be narrower when the pattern edge cut it, and then
// only the first width events of each clip row are used.
void paste(const rect& r, const kalder_pattern_event* clip, int clip_tracks, kalder_pattern* p, bool mix,
	kalder_pattern_event* out)
{
	size_t w = (size_t)r.width();
	for (int64_t y = 0; y < r.height(); y++) {
		for (size_t x = 0; x < w; x++) {
			kalder_pattern_event s = clip[(size_t)y * (size_t)clip_tracks + x];
			kalder_pattern_event& d = out[(size_t)y * w + x];
			// Without mix, the clip cell replaces the cell whole.
			if (!mix) {
				d = s;
				continue;
			}
			// With mix, each nonzero clip field overwrites the pattern's field, and zero fields
			// keep the pattern's.
			d = *cell(p, r.x1 + (int)x, r.y1 + y);
			if (s.note) d.note = s.note;
			if (s.velocity) d.velocity = s.velocity;
			if (s.module) d.module = s.module;
			if (s.ctl_effect) d.ctl_effect = s.ctl_effect;
			if (s.value) d.value = s.value;
		}
	}
}

// The payload takes the block, the pattern's tracks are rotated, then the two
// trade places: the pattern is as before and the payload holds the result.
void cyclic_shift(kalder_engine* e, int slot, kalder_pattern* p, const rect& r, int shift, kalder_pattern_event* out)
{
	// The payload first holds the untouched block, so the swap below can hand it back to the
	// pattern.
	copy_out(p, r, out);
	for (int x = r.x1; x < r.x2; x++) kalder_rotate_pattern_track(slot, x, r.y1, r.height(), shift, 0, e);
	size_t w = (size_t)r.width();
	for (int64_t y = r.y1; y < r.y2; y++) {
		for (size_t x = 0; x < w; x++) {
			kalder_pattern_event* c = cell(p, r.x1 + (int)x, y);
			std::swap(*c, out[(size_t)(y - r.y1) * w + x]);
		}
	}
}

// ---- interpolation ----

// From a to b at C (0..32768).
int64_t run(int64_t a, int64_t b, int64_t C)
{
	// Both branches start from the smaller end, so halves round up either way. For example, 0 to
	// 127 and 127 to 0 at C = 16384 both give 64.
	if (b >= a) return a + (C * (b - a) + P_ONE / 2) / P_ONE;
	return b + ((P_ONE - C) * (a - b) + P_ONE / 2) / P_ONE;
}

// The noise mix of one result; scale is the field's top (127, 129, 255) or 0
// for the 15 bits of XXYY.
int64_t noisy(int64_t v, int noise, int scale)
{
	// noise is the random value's weight out of 32768. With noise 0, no random number is drawn.
	if (noise <= 0) return v;
	int64_t r = pseudo_random();
	if (scale) r = r * scale / P_ONE;
	return (v * (P_ONE - noise) + noise * r) / P_ONE;
}

// Returns v * C / 32768, or over when the product passes limit.
int64_t scaled(int64_t v, int64_t C, int64_t limit, int64_t over)
{
	int64_t prod = v * C;
	return prod > limit ? over : prod / P_ONE;
}

// mask has one bit per PAT_COL_ column. noise, env1 and env2 are clamped to 0..32768 by
// pat_interpolate.
struct interp_args
{
	uint32_t mask;
	int noise;
	int envelope;
	int env1, env2;
};

// v is clamped to 0..255 before it replaces the chosen byte.
uint16_t set_byte(uint16_t word, int high, int64_t v)
{
	uint8_t b = (uint8_t)std::clamp<int64_t>(v, 0, 255);
	return high ? (uint16_t)((word & 0x00FF) | b << 8) : (uint16_t)((word & 0xFF00) | b);
}

int byte_of(uint16_t word, int high)
{
	return high ? word >> 8 : word & 0xFF;
}

void interp_transition(const kalder_pattern_event& A, const kalder_pattern_event& Z, int64_t C, const interp_args& s,
	kalder_pattern_event* o)
{
	auto on = [&](int col) { return (s.mask >> col) & 1; };
	// The module that an interpolated note or value keeps: the first line's, or the last line's
	// when the first has none.
	int module = A.module ? A.module : Z.module;
	if (on(PAT_COL_NN)) {
		// Note-offs and other codes above 127 count as 127 in the run.
		int64_t v = run(std::min<int>(A.note, 127), std::min<int>(Z.note, 127), C);
		o->note = (uint8_t)std::clamp<int64_t>(noisy(v, s.noise, 127), 0, 127);
		if (!on(PAT_COL_MM) && module) o->module = (uint16_t)module;
	}
	if (on(PAT_COL_VV)) {
		// An empty velocity counts as 129, and the result stays in 1..129.
		int64_t v = noisy(run(A.velocity ? A.velocity : 129, Z.velocity ? Z.velocity : 129, C), s.noise, 129);
		o->velocity = (uint8_t)std::clamp<int64_t>(v, 1, 129);
	}
	if (on(PAT_COL_MM))
		o->module = (uint16_t)std::clamp<int64_t>(noisy(run(A.module, Z.module, C), s.noise, 255), 0, 0xFFFF);
	for (int col : { PAT_COL_CC, PAT_COL_EE }) {
		if (!on(col)) continue;
		// CC is the high byte of ctl_effect and EE the low one; likewise XX and YY in value below.
		int high = col == PAT_COL_CC;
		int64_t v = run(byte_of(A.ctl_effect, high), byte_of(Z.ctl_effect, high), C);
		o->ctl_effect = set_byte(o->ctl_effect, high, noisy(v, s.noise, 255));
	}
	for (int col : { PAT_COL_XX, PAT_COL_YY }) {
		if (!on(col)) continue;
		int high = col == PAT_COL_XX;
		int64_t v = run(byte_of(A.value, high), byte_of(Z.value, high), C);
		o->value = set_byte(o->value, high, noisy(v, s.noise, 255));
	}
	if (on(PAT_COL_XXYY)) {
		// XXYY runs over the whole 16-bit value; scale 0 mixes in the raw random number.
		o->value = (uint16_t)std::clamp<int64_t>(noisy(run(A.value, Z.value, C), s.noise, 0), 0, 0xFFFF);
		if (!on(PAT_COL_CC)) {
			// Unless CC is interpolated too, the controller byte is taken from the first line, or
			// else from the last line.
			int ctl = (A.ctl_effect >> 8) ? (A.ctl_effect >> 8) : (Z.ctl_effect >> 8);
			if (ctl) o->ctl_effect = set_byte(o->ctl_effect, 1, ctl);
		}
		if (!on(PAT_COL_MM) && module) o->module = (uint16_t)module;
	}
}

// Scales the cell's own fields by C instead of running between the first and last lines.
void interp_envelope(int64_t C, const interp_args& s, kalder_pattern_event* o)
{
	auto on = [&](int col) { return (s.mask >> col) & 1; };
	// Codes from 128 up (note-off and others) are left alone.
	if (on(PAT_COL_NN) && o->note < 128)
		o->note = (uint8_t)std::clamp<int64_t>(noisy(scaled(o->note, C, 0x3FFFFF, 127), s.noise, 127), 0, 127);
	if (on(PAT_COL_VV)) {
		// For example, velocity 129 at C = 32768 gives 4227072, below the limit, so the result is
		// 129.
		int64_t v = noisy(scaled(o->velocity ? o->velocity : 129, C, 0x40FFFF, 129), s.noise, 129);
		o->velocity = (uint8_t)std::clamp<int64_t>(v, 1, 129);
	}
	// Module numbers are 16 bits: C never exceeds 1.0, so the product needs no
	// cap.
	if (on(PAT_COL_MM))
		o->module = (uint16_t)std::clamp<int64_t>(noisy(o->module * C / P_ONE, s.noise, 255), 0, 0xFFFF);
	for (int col : { PAT_COL_CC, PAT_COL_EE }) {
		if (!on(col)) continue;
		int high = col == PAT_COL_CC;
		int64_t v = scaled(byte_of(o->ctl_effect, high), C, 0x7FFFFF, 255);
		o->ctl_effect = set_byte(o->ctl_effect, high, noisy(v, s.noise, 255));
	}
	for (int col : { PAT_COL_XX, PAT_COL_YY }) {
		if (!on(col)) continue;
		int high = col == PAT_COL_XX;
		int64_t v = scaled(byte_of(o->value, high), C, 0x7FFFFF, 255);
		o->value = set_byte(o->value, high, noisy(v, s.noise, 255));
	}
	if (on(PAT_COL_XXYY))
		o->value = (uint16_t)std::clamp<int64_t>(noisy(scaled(o->value, C, 0x40007FFF, P_ONE), s.noise, 0), 0, 0xFFFF);
}

// Position 0..32768 of block line G after repeat and ping-pong.
int64_t position(int64_t G, int64_t height, int repeat, int ping_pong)
{
	// The first line is at 0 and the last at 32768. For example, with height 5, G = 2 gives 16384.
	int64_t P = height >= 2 ? G * P_ONE / (height - 1) : 0;
	if (repeat > 1) {
		// When the repeats split the block into whole periods of at least 2 lines, each period
		// runs 0..32768 on its own. For example, with height 8 and repeat 2, L = 4 and G = 5 give
		// 10922.
		if (height % repeat == 0 && height >= 2 * (int64_t)repeat) {
			int64_t L = height / repeat;
			P = (G % L) * P_ONE / (L - 1);
		} else {
			// Otherwise the position is multiplied by repeat and wrapped.
			P = (((int64_t)repeat * (P * 32767 / P_ONE)) % P_ONE) * P_ONE / 32767;
		}
	}
	if (ping_pong) {
		// Ping-pong goes up over the first half and back down over the second. For example, P =
		// 24576 becomes 49152 and then folds to 16384.
		P *= 2;
		if (P > P_ONE) P = 2 * P_ONE - P;
	}
	return P;
}

} // namespace

int get_pat_selected_region(int* x1, int* y1, int* x2, int* y2, window* main_win)
{
	kalder_engine* e;
	int slot;
	kalder_pattern* p = current_pattern(main_win, "get_pat_selected_region", &e, &slot);
	pat_grid_data* g = pat_grid_of(main_win);
	if (!p || !g) return -1;
	int64_t t1 = g->sel_track1, t2 = g->sel_track2, l1 = g->sel_line1, l2 = g->sel_line2;
	// The grid keeps the press end and the drag end, which can be in either order.
	if (t2 < t1) std::swap(t1, t2);
	if (l2 < l1) std::swap(l1, l2);
	*x1 = clamp_to(t1, p->channels);
	*x2 = clamp_to(t2 + 1, p->channels);
	*y1 = clamp_to(l1, p->lines);
	*y2 = clamp_to(l2, p->lines);
	return 0;
}

int pat_interpolate(window* main_win, kalder_pattern_event* out, int x, int y, int width, int height, int curve,
	int ping_pong, int step, uint32_t mask, int noise, int repeat, int env1, int env2, int envelope)
{
	kalder_engine* e;
	int slot;
	kalder_pattern* p = current_pattern(main_win, "pat_interpolate", &e, &slot);
	if (!p || !out || width <= 0 || height <= 0) return -1;
	// The block must lie inside the pattern: the output has room for it alone.
	if (x < 0 || y < 0 || (int64_t)x + width > p->channels || (int64_t)y + height > p->lines) return -1;
	interp_args s = { mask, std::clamp(noise, 0, P_ONE), envelope, std::clamp(env1, 0, P_ONE),
		std::clamp(env2, 0, P_ONE) };
	// lo and hi are the envelope's range, whichever of env1 and env2 is larger.
	int lo = std::min(s.env1, s.env2), hi = std::max(s.env1, s.env2);
	for (int i = 0; i < width; i++) {
		const kalder_pattern_event A = *cell(p, x + i, y);
		const kalder_pattern_event Z = *cell(p, x + i, (int64_t)y + height - 1);
		for (int64_t G = 0; G < height; G++) {
			kalder_pattern_event* o = &out[(size_t)G * (size_t)width + (size_t)i];
			*o = *cell(p, x + i, y + G);
			// With step 0 or below, only the first line is changed; otherwise it is every step-th
			// line, counted from the first.
			if (step <= 0 ? G != 0 : G % step != 0) continue;
			int64_t C = fade_curve((int)position(G, height, repeat, ping_pong), curve);
			if (envelope) {
				// When env2 is below env1, C is mirrored so the range is run downward. For
				// example, with env1 = 32768 and env2 = 0, the first line gets 32768 and the last
				// gets 0.
				int64_t c2 = s.env2 >= s.env1 ? C : P_ONE - C;
				C = lo + (c2 * (hi - lo) + P_ONE / 2) / P_ONE;
				interp_envelope(C, s, o);
			} else {
				interp_transition(A, Z, C, s, o);
			}
		}
	}
	return 0;
}

void operation_with_selection(window* main_win, int code, int par, int scope)
{
	kalder_engine* e;
	int slot;
	kalder_pattern* p = current_pattern(main_win, "operation_with_selection", &e, &slot);
	if (!p) return;
	rect r;
	kalder_pattern_event* clip = nullptr;
	int clip_tracks = 0, clip_lines = 0;
	// A paste block starts at the cursor, has the clipboard's size and is cut at the pattern
	// edges. Without a readable clipboard file nothing happens.
	if (code == 6 || code == 7) {
		clip = kalder_load_pattern_data(PAT_CLIPBOARD_FILE, &clip_tracks, &clip_lines);
		if (!clip) return;
		int track = 0, line = 0;
		get_cursor_position(main_win, &track, nullptr, &line);
		r.x1 = track;
		r.y1 = line;
		r.x2 = clamp_to((int64_t)track + clip_tracks, p->channels);
		r.y2 = clamp_to((int64_t)line + clip_lines, p->lines);
	} else if (get_pat_selected_region(&r.x1, &r.y1, &r.x2, &r.y2, main_win) != 0) {
		return;
	}
	clamp_region(&r, p);
	// src_y1..src_y2 keep the selected lines for duplicate, since code 10 moves r.
	int extra = 0, src_y1 = r.y1, src_y2 = r.y2;
	if (code == 10) {
		// Nothing to repeat without source lines.
		if (r.height() <= 0) r.x2 = r.x1;
		extra = r.y1;
		r.y1 = r.y2;
		r.y2 = p->lines;
	}
	// Scope 2 remaps the whole pattern whatever is selected.
	if (code == 11 && scope == 2) r = { 0, 0, p->channels, p->lines };
	bool empty = r.width() <= 0 || r.height() <= 0;
	// An empty block ends here, except for a whole-project remap, which does not depend on the
	// selection.
	if (empty && !(code == 11 && scope == 1)) {
		omem_free(clip);
		return;
	}
	// Copy only writes the clipboard file; the pattern and the undo journal are unchanged.
	if (code == 4) {
		kalder_pattern_event* buf = (kalder_pattern_event*)omem_new(
			(size_t)r.width() * (size_t)r.height() * sizeof(kalder_pattern_event), "operation_with_selection");
		if (!buf) return;
		copy_out(p, r, buf);
		kalder_save_pattern_data_own(PAT_CLIPBOARD_FILE, buf, r.width(), r.height());
		omem_free(buf);
		return;
	}
	// Making brushes from the block changes no pattern cells, so no undo action is made.
	if (code == 5) {
		piano_get_brush_from_pat(main_win, 1, 1, slot, r.x1, r.y1, r.width(), r.height(), 1);
		piano_get_brush_from_pat(main_win, 0, 1, slot, r.x1, r.y1, r.width(), r.height(), 1);
		return;
	}
	undo_action a;
	// Code and scope travel packed in one int, scope in the second byte. Sizes are at least 0,
	// because a whole-project remap can arrive with an empty block.
	if (create_pat_op_action(&a, slot, code | scope << 8, par, extra, r.x1, r.y1, std::max(r.width(), 0),
			std::max(r.height(), 0), main_win) != 0) {
		omem_free(clip);
		return;
	}
	kalder_pattern_event* cells = (kalder_pattern_event*)((uint8_t*)a.data + OP_HEADER);
	bool ok = true;
	switch (code) {
	case 3:
		// The cells leave the pattern only when the clipboard holds them.
		copy_out(p, r, cells);
		ok = kalder_save_pattern_data_own(PAT_CLIPBOARD_FILE, cells, r.width(), r.height()) == 0;
		// The payload ends up empty, so after the exchange the block in the pattern is cleared.
		memset(cells, 0, (size_t)r.width() * (size_t)r.height() * sizeof(kalder_pattern_event));
		break;
	case 6:
	case 7: paste(r, clip, clip_tracks, p, code == 7, cells); break;
	case 10: duplicate(p, r, src_y1, src_y2, cells); break;
	case 12: place_evenly(p, r, e->speed, cells); break;
	case 13: cyclic_shift(e, slot, p, r, par, cells); break;
	case 24:
	case 25:
		// Quick interpolations run a straight transition over every line, with no noise, repeat or
		// envelope: code 24 on XXYY and code 25 on velocity.
		ok = pat_interpolate(main_win, cells, r.x1, r.y1, r.width(), r.height(), 0, 0, 1,
				 code == 24 ? PAT_MASK_XXYY : 1u << PAT_COL_VV, 0, 1, 0, 0, 0) == 0;
		break;
	case 8:
	case 11:
	// These codes need nothing in the payload.
	case 14: break;
	default: ok = false; break;
	}
	omem_free(clip);
	// A failed operation drops its payload and leaves no undo step.
	if (!ok) {
		omem_free(a.data);
		return;
	}
	undo_add_action(&a, &e->undo);
	// Closing the level makes this action one undo step of its own.
	undo_next_level(&e->undo);
}

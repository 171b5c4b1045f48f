// The engine's undo action handler and the pattern edits (kinds 0 to 15).
//
// The journal calls kalder_action_handler to execute an action (forward 1, with
// status 1 the first time and 3 on redo) and to undo it (forward 0). Most kinds
// exchange values between the project and the action record, so one call undoes
// the other and the record always holds what the opposite direction needs.
//
// Cells are written with single 8-byte stores: the render may read a pattern
// while it is edited and sees either the old or the new cell. Edits that
// reallocate a cell block or change the slot table stop playback first.
#include "engine/actions_internal.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "base/omem.h"
#include <cstring>

kalder_action_gfx_fn kalder_action_gfx_hook = nullptr;
int kalder_action_alloc_budget = -1;

namespace {
const char* const OWNER = "kalder_action_handler";

bool take_budget()
{
	if (kalder_action_alloc_budget < 0) return true;
	if (kalder_action_alloc_budget == 0) return false;
	kalder_action_alloc_budget--;
	return true;
}
}

void* action_new(size_t size)
{
	return take_budget() ? omem_new(size, OWNER) : nullptr;
}

void* action_znew(size_t size)
{
	return take_budget() ? omem_znew(size, OWNER) : nullptr;
}

void* action_resize(void* block, size_t size)
{
	if (!block) return action_znew(size);
	if (!take_budget()) return nullptr;
	size_t old = (size_t)omem_get_size(block);
	uint8_t* b = (uint8_t*)omem_resize(block, size);
	if (b && size > old) memset(b + old, 0, size - old);
	return b;
}

void action_set_payload(undo_action* a, void* data)
{
	if (a->data != data) omem_free(a->data);
	a->data = data;
}

size_t action_payload_size(const undo_action* a)
{
	return a->data ? (size_t)omem_get_size(a->data) : 0;
}

void action_lock(kalder_engine* e)
{
	kalder_host(KALDER_CB_LOCK, e);
}

void action_unlock(kalder_engine* e)
{
	kalder_host(KALDER_CB_UNLOCK, e);
}

void action_stop_playback(kalder_engine* e)
{
	if (kalder_shared(e->playing).load(std::memory_order_acquire)) kalder_stop_and_keep_record(e);
}

void action_deselect_patterns(kalder_engine* e)
{
	for (int s = 0; s < e->pats_num && e->pats; s++)
		if (e->pats[s]) e->pats_info[s].flags &= ~(uint32_t)KALDER_PATTERN_INFO_FLAG_SELECTED;
}

int32_t payload_i32(const void* p, size_t index)
{
	int32_t v;
	memcpy(&v, (const uint8_t*)p + index * 4, 4);
	return v;
}

void payload_set_i32(void* p, size_t index, int32_t v)
{
	memcpy((uint8_t*)p + index * 4, &v, 4);
}

uint64_t payload_u64(const void* p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return v;
}

void payload_set_u64(void* p, uint64_t v)
{
	memcpy(p, &v, 8);
}

namespace {

// Selection operation codes.
#define OP_TRANSPOSE 8
#define OP_CHANGE_MODULE 11
#define OP_REVERSE 14
#define OP_HEADER 16          // bytes of the rectangle header in front of the payload data
#define MARK_SLOT 0x80000000u // a slot number among the saved (cell, module) pairs

uint64_t cell_bits(const kalder_pattern_event* c)
{
	uint64_t v;
	memcpy(&v, c, 8);
	return v;
}

void put_cell(kalder_pattern_event* c, uint64_t v)
{
	memcpy(c, &v, 8);
}

kalder_pattern_event* cell_at(kalder_pattern* p, int t, int64_t l)
{
	return &p->data[(size_t)l * (size_t)p->data_xsize + (size_t)t];
}

// par2 and par3 hold one cell in memory order.
uint64_t par_cell(const undo_action* a)
{
	return (uint64_t)(uint32_t)a->par2 | ((uint64_t)(uint32_t)a->par3 << 32);
}

void set_par_cell(undo_action* a, uint64_t v)
{
	a->par2 = (int32_t)(uint32_t)v;
	a->par3 = (int32_t)(uint32_t)(v >> 32);
}

void exchange_par_cell(kalder_pattern_event* c, undo_action* a)
{
	uint64_t old = cell_bits(c);
	put_cell(c, par_cell(a));
	set_par_cell(a, old);
}

int cursor_track(const undo_action* a)
{
	return a->par1 & 0xFF;
}

int64_t cursor_line(const undo_action* a)
{
	return (int64_t)((uint32_t)a->par1 >> 12);
}

void set_cursor_line(undo_action* a, int64_t l)
{
	a->par1 = (int32_t)(((uint32_t)a->par1 & 0xFFFu) | ((uint32_t)l << 12));
}

bool visible(const kalder_pattern* p, int t, int64_t l)
{
	return t >= 0 && t < p->channels && l >= 0 && l < p->lines;
}

// Kinds 0 and 1.
int32_t change_event(action_call* c, kalder_pattern* p)
{
	undo_action* a = c->a;
	int t = cursor_track(a);
	int64_t l = cursor_line(a);
	if (!visible(p, t, l)) return 1;
	if (a->type == KALDER_ACTION_CHANGE_EVENT) {
		exchange_par_cell(cell_at(p, t, l), a);
		return 0;
	}
	int64_t s = (uint32_t)a->par0 >> 24;
	if (c->forward) {
		exchange_par_cell(cell_at(p, t, l), a);
		if (s > 0) {
			l += s;
			if (l >= p->lines) l %= p->lines;
		}
	} else {
		l -= s;
		while (l < 0 && s > 0) l += p->lines;
		exchange_par_cell(cell_at(p, t, l), a);
	}
	set_cursor_line(a, l);
	return 0;
}

// Kind 2: par2..par3 keep the cell pushed out at the bottom.
int32_t insert(action_call* c, kalder_pattern* p)
{
	undo_action* a = c->a;
	int t = cursor_track(a);
	int64_t l = cursor_line(a);
	int64_t n = p->lines;
	if (!visible(p, t, l)) return 1;
	if (c->forward) {
		set_par_cell(a, cell_bits(cell_at(p, t, n - 1)));
		for (int64_t m = n - 1; m > l; m--) put_cell(cell_at(p, t, m), cell_bits(cell_at(p, t, m - 1)));
		put_cell(cell_at(p, t, l), 0);
		set_cursor_line(a, l + 1 == n ? 0 : l + 1);
	} else {
		int64_t k = l == 0 ? n - 1 : l - 1;
		for (int64_t m = k; m < n - 1; m++) put_cell(cell_at(p, t, m), cell_bits(cell_at(p, t, m + 1)));
		put_cell(cell_at(p, t, n - 1), par_cell(a));
		set_cursor_line(a, k);
	}
	return 0;
}

// Kind 3: par2..par3 keep the removed cell.
int32_t backspace(action_call* c, kalder_pattern* p)
{
	undo_action* a = c->a;
	int t = cursor_track(a);
	int64_t l = cursor_line(a);
	int64_t n = p->lines;
	if (!visible(p, t, l)) return 1;
	if (c->forward) {
		int64_t k = l == 0 ? 0 : l - 1;
		set_par_cell(a, cell_bits(cell_at(p, t, k)));
		for (int64_t m = k; m < n - 1; m++) put_cell(cell_at(p, t, m), cell_bits(cell_at(p, t, m + 1)));
		put_cell(cell_at(p, t, n - 1), 0);
		set_cursor_line(a, l == 0 ? n - 1 : l - 1);
	} else {
		int64_t line = l + 1 == n ? 0 : l + 1;
		int64_t k = line == 0 ? 0 : line - 1;
		for (int64_t m = n - 1; m > k; m--) put_cell(cell_at(p, t, m), cell_bits(cell_at(p, t, m - 1)));
		put_cell(cell_at(p, t, k), par_cell(a));
		set_cursor_line(a, line);
	}
	return 0;
}

// The selection rectangle of the payload header; ends exclusive.
struct rect
{
	int64_t t0, t1, l0, l1;
};

rect header_rect(const undo_action* a)
{
	rect r = { 0, 0, 0, 0 };
	if (action_payload_size(a) < OP_HEADER) return r;
	uint32_t w0 = (uint32_t)payload_i32(a->data, 0);
	r.t0 = w0 >> 16;
	r.t1 = w0 & 0xFFFF;
	r.l0 = payload_i32(a->data, 1);
	r.l1 = payload_i32(a->data, 2);
	return r;
}

rect clipped(rect r, const kalder_pattern* p)
{
	if (r.t0 < 0) r.t0 = 0;
	if (r.l0 < 0) r.l0 = 0;
	if (r.t1 > p->channels) r.t1 = p->channels;
	if (r.l1 > p->lines) r.l1 = p->lines;
	return r;
}

bool empty(const rect& r)
{
	return r.t1 <= r.t0 || r.l1 <= r.l0;
}

int32_t transpose(action_call* c, kalder_pattern* p)
{
	int32_t d = c->a->par3;
	if (d < -119 || d > 119) return 1;
	if (!c->forward) d = -d;
	rect r = clipped(header_rect(c->a), p);
	if (empty(r)) return 0;
	for (int64_t l = r.l0; l < r.l1; l++) {
		for (int64_t t = r.t0; t < r.t1; t++) {
			kalder_pattern_event* e = cell_at(p, (int)t, l);
			int n = e->note;
			if (n < 1 || n > 120) continue;
			n += d;
			if (n < 1) n += 120;
			else if (n > 120) n -= 120;
			e->note = (uint8_t)n;
		}
	}
	return 0;
}

int32_t reverse(action_call* c, kalder_pattern* p)
{
	rect r = clipped(header_rect(c->a), p);
	if (empty(r) || r.l1 - r.l0 < 2) return 0;
	int64_t h = r.l1 - r.l0;
	for (int64_t i = 0; i < h / 2; i++) {
		for (int64_t t = r.t0; t < r.t1; t++) {
			kalder_pattern_event* x = cell_at(p, (int)t, r.l0 + i);
			kalder_pattern_event* y = cell_at(p, (int)t, r.l1 - 1 - i);
			uint64_t v = cell_bits(x);
			put_cell(x, cell_bits(y));
			put_cell(y, v);
		}
	}
	return 0;
}

// Codes whose payload carries the rectangle's new cells, prepared by the editor.
int32_t exchange_rect(action_call* c, kalder_pattern* p)
{
	rect r = header_rect(c->a);
	if (empty(r)) return 0;
	// The payload's cells are laid out for the whole rectangle: it must lie
	// inside the pattern, and the payload must hold all of it.
	if (r.t0 < 0 || r.l0 < 0 || r.t1 > p->channels || r.l1 > p->lines) return 1;
	size_t w = (size_t)(r.t1 - r.t0), h = (size_t)(r.l1 - r.l0);
	if (action_payload_size(c->a) < OP_HEADER + w * h * sizeof(kalder_pattern_event)) return 1;
	uint8_t* cells = (uint8_t*)c->a->data + OP_HEADER;
	for (size_t y = 0; y < h; y++) {
		for (size_t x = 0; x < w; x++) {
			uint8_t* saved = cells + (y * w + x) * 8;
			kalder_pattern_event* e = cell_at(p, (int)(r.t0 + (int64_t)x), r.l0 + (int64_t)y);
			uint64_t v, old = cell_bits(e);
			memcpy(&v, saved, 8);
			put_cell(e, v);
			memcpy(saved, &old, 8);
		}
	}
	return 0;
}

// The cells a module change looks at: a rectangle of one pattern, or with the
// project flag every cell (hidden ones included) of every pattern that is not
// a clone. Calls f(slot, pattern, cell index).
template <typename F> void for_module_cells(action_call* c, int slot, kalder_pattern* p, bool project, F f)
{
	kalder_engine* e = c->e;
	if (!project) {
		rect r = clipped(header_rect(c->a), p);
		if (empty(r)) return;
		for (int64_t l = r.l0; l < r.l1; l++)
			for (int64_t t = r.t0; t < r.t1; t++) f(slot, p, (size_t)l * (size_t)p->data_xsize + (size_t)t);
		return;
	}
	for (int s = 0; s < e->pats_num; s++) {
		kalder_pattern* q = kalder_get_pattern(s, e);
		if (!q || !q->data || (e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) continue;
		size_t n = (size_t)q->data_xsize * (size_t)q->data_ysize;
		for (size_t i = 0; i < n; i++) f(s, q, i);
	}
}

// Code 11. par3 = (new << 16) | old, module numbers as in cells minus 1, old
// 0xFFFF = every module. The first execution saves, after the header, the cells
// that already hold the new module (slot markers, then (index, module) pairs),
// so that the undo, which maps the new module back to the old one, can give
// them their module back.
int32_t change_module(action_call* c, int slot, kalder_pattern* p)
{
	undo_action* a = c->a;
	uint32_t to = (uint32_t)a->par3 >> 16, from = (uint32_t)a->par3 & 0xFFFF;
	// 0xFFFF + 1 would clear the module field, which no undo could tell apart.
	if (to == 0xFFFF) return 1;
	bool project = ((a->par2 >> 8) & 0xFF) == 1;
	bool any = from == 0xFFFF;

	if (c->first) {
		auto saved = [&](const kalder_pattern_event* e) { return e->module != 0 && (any || e->module == to + 1); };
		size_t words = 0;
		int last = -1;
		for_module_cells(c, slot, p, project, [&](int s, kalder_pattern* q, size_t i) {
			if (!saved(&q->data[i])) return;
			if (project && s != last) {
				words++;
				last = s;
			}
			words += 2;
		});
		if (words > 0 || (project && !a->data)) {
			size_t base = action_payload_size(a);
			if (base < OP_HEADER) base = OP_HEADER;
			uint8_t* d = (uint8_t*)action_resize(a->data, base + words * 4);
			if (!d) return 1;
			a->data = d;
			size_t w = base / 4;
			last = -1;
			for_module_cells(c, slot, p, project, [&](int s, kalder_pattern* q, size_t i) {
				if (!saved(&q->data[i])) return;
				if (project && s != last) {
					payload_set_i32(d, w++, (int32_t)((uint32_t)s | MARK_SLOT));
					last = s;
				}
				payload_set_i32(d, w++, (int32_t)i);
				payload_set_i32(d, w++, q->data[i].module);
			});
		}
	}

	uint32_t old_mod = c->forward ? from : to;
	uint16_t new_value = (uint16_t)((c->forward ? to : from) + 1);
	bool match_any = c->forward && any;
	for_module_cells(c, slot, p, project, [&](int, kalder_pattern* q, size_t i) {
		kalder_pattern_event* e = &q->data[i];
		if (e->module != 0 && (match_any || e->module == old_mod + 1)) e->module = new_value;
	});

	if (c->forward || action_payload_size(a) <= OP_HEADER) return 0;
	size_t words = (action_payload_size(a) - OP_HEADER) / 4;
	const uint8_t* d = (const uint8_t*)a->data + OP_HEADER;
	kalder_pattern* q = project ? nullptr : p;
	for (size_t w = 0; w < words;) {
		uint32_t v = (uint32_t)payload_i32(d, w);
		if (v & MARK_SLOT) {
			kalder_pattern* r = kalder_get_pattern((int)(v & ~MARK_SLOT), c->e);
			q = r && !(c->e->pats_info[v & ~MARK_SLOT].flags & KALDER_PATTERN_INFO_FLAG_CLONE) ? r : nullptr;
			w++;
			continue;
		}
		if (w + 1 >= words) break;
		uint32_t value = (uint32_t)payload_i32(d, w + 1);
		w += 2;
		if (q && v < (uint64_t)q->data_xsize * (uint64_t)q->data_ysize) q->data[v].module = (uint16_t)value;
	}
	return 0;
}

// Kind 4.
int32_t selection_op(action_call* c, int slot, kalder_pattern* p)
{
	switch (c->a->par2 & 0xFF) {
	case OP_TRANSPOSE: return transpose(c, p);
	case OP_CHANGE_MODULE: return change_module(c, slot, p);
	case OP_REVERSE: return reverse(c, p);
	case 3:
	case 6:
	case 7:
	case 9:
	case 10:
	case 12:
	case 13:
	case 24:
	case 25: return exchange_rect(c, p);
	default: return 0;
	}
}

// Copies lines x tracks cells between blocks of different strides.
void copy_cells(kalder_pattern_event* dst, size_t dst_stride, const kalder_pattern_event* src, size_t src_stride,
	size_t lines, size_t tracks)
{
	for (size_t l = 0; l < lines; l++)
		memcpy(dst + l * dst_stride, src + l * src_stride, tracks * sizeof(kalder_pattern_event));
}

// Kind 5: par2 x par3 = the block's allocated size; the payload its copy.
int32_t clear_pattern(action_call* c, kalder_pattern* p)
{
	undo_action* a = c->a;
	if (!p->data) return 0;
	size_t cells = (size_t)p->data_xsize * (size_t)p->data_ysize;
	if (c->forward) {
		void* copy = action_new(cells * sizeof(kalder_pattern_event));
		if (!copy) return 1;
		memcpy(copy, p->data, cells * sizeof(kalder_pattern_event));
		action_set_payload(a, copy);
		a->par2 = p->data_xsize;
		a->par3 = p->data_ysize;
		for (size_t i = 0; i < cells; i++) put_cell(&p->data[i], 0);
		return 0;
	}
	if (!a->data || a->par2 <= 0 || a->par3 <= 0) return 0;
	size_t w = (size_t)a->par2, h = (size_t)a->par3;
	if (action_payload_size(a) / sizeof(kalder_pattern_event) / w < h) return 1;
	copy_cells(p->data, (size_t)p->data_xsize, (const kalder_pattern_event*)a->data, w,
		h < (size_t)p->data_ysize ? h : (size_t)p->data_ysize, w < (size_t)p->data_xsize ? w : (size_t)p->data_xsize);
	action_set_payload(a, nullptr);
	return 0;
}

// Kind 6: the payload keeps the visible cells (par2 lines of par3 tracks).
int32_t shrink(action_call* c, int slot, kalder_pattern* p)
{
	undo_action* a = c->a;
	if (c->forward) {
		if (p->lines <= 1) return 0;
		size_t w = (size_t)p->channels, h = (size_t)p->lines;
		kalder_pattern_event* copy = (kalder_pattern_event*)action_new(w * h * sizeof(kalder_pattern_event));
		if (!copy) return 1;
		copy_cells(copy, w, p->data, (size_t)p->data_xsize, h, w);
		action_set_payload(a, copy);
		a->par2 = p->lines;
		a->par3 = p->channels;
		kalder_pattern_set_number_of_lines(slot, p->lines / 2, 1, c->e);
		return 0;
	}
	if (!a->data) return 0;
	if (a->par2 <= 0 || a->par3 <= 0 || a->par3 > p->data_xsize) return 1;
	size_t w = (size_t)a->par3, h = (size_t)a->par2;
	if (action_payload_size(a) / sizeof(kalder_pattern_event) / w < h) return 1;
	// Back to the stored line count: doubling would lose the last line of an odd one.
	if (kalder_pattern_set_number_of_lines(slot, a->par2, 0, c->e) != 0) return 1;
	copy_cells(p->data, (size_t)p->data_xsize, (const kalder_pattern_event*)a->data, w, h, w);
	action_set_payload(a, nullptr);
	return 0;
}

// Kind 7.
int32_t expand(action_call* c, int slot, kalder_pattern* p)
{
	if (c->forward) {
		// Past the line limit the size would be cut and the undo could not halve it back.
		if (p->lines > KALDER_MAX_LINES / 2) return 1;
		return kalder_pattern_set_number_of_lines(slot, p->lines * 2, 1, c->e) == 0 ? 0 : 1;
	}
	return kalder_pattern_set_number_of_lines(slot, p->lines / 2, 1, c->e) == 0 ? 0 : 1;
}

// Kind 8: cut at line par2; par3 = the new pattern's slot.
int32_t slice(action_call* c, int slot, kalder_pattern* p)
{
	undo_action* a = c->a;
	kalder_engine* e = c->e;
	if (c->forward) {
		// Line 0 would leave a pattern without lines.
		if (a->par2 <= 0 || a->par2 >= p->lines) return 1;
		int cut = a->par2;
		kalder_pattern_info info = e->pats_info[slot];
		int n = kalder_new_pattern(p->lines - cut, p->channels, info.x + cut, info.y, 0, e);
		if (n < 0) return 1;
		p = kalder_get_pattern(slot, e);   // the slot arrays may have moved
		kalder_pattern* q = kalder_get_pattern(n, e);
		if (p->name) {
			kalder_set_pattern_name(n, p->name, e);
			if (!q->name) {
				kalder_remove_pattern(n, e);
				return 1;
			}
		}
		q->flags = p->flags;
		memcpy(q->icon, p->icon, sizeof(q->icon));
		memcpy(q->fg_color, p->fg_color, 3);
		memcpy(q->bg_color, p->bg_color, 3);
		kalder_draw_pattern_icon(n, e);
		kalder_update_pattern_icons(e);
		copy_cells(q->data, (size_t)q->data_xsize, cell_at(p, 0, cut), (size_t)p->data_xsize, (size_t)q->lines,
			(size_t)q->channels);
		kalder_pattern_set_number_of_lines(slot, cut, 0, e);
		a->par3 = n;
		// The other placements of these lines (clones) are cut the same way:
		// each gets a clone of the second part after its own first part. The
		// payload names those clones for undo.
		p = kalder_get_pattern(slot, e);
		size_t others = 0;
		for (int s = 0; s < e->pats_num; s++) others += s != slot && s != n && e->pats[s] == p;
		int32_t* list = others ? (int32_t*)action_new(others * sizeof(int32_t)) : nullptr;
		size_t made = 0;
		for (int s = 0, end = e->pats_num; list && s < end; s++) {
			if (s == slot || s == n || e->pats[s] != p) continue;
			const kalder_pattern_info ci = e->pats_info[s];
			int k = kalder_clone_pattern(n, kalder_clamp_song_line((int64_t)ci.x + cut), ci.y, e);
			payload_set_i32(list, made++, k);
		}
		action_set_payload(a, list);
		return 0;
	}
	kalder_pattern* q = kalder_get_pattern(a->par3, e);
	if (!q || a->par3 == slot) return 1;
	// The second part's clones go first: they share its record.
	for (size_t i = 0; i < action_payload_size(a) / sizeof(int32_t); i++) {
		int k = payload_i32(a->data, i);
		if (k != a->par3 && k >= 0 && k < e->pats_num && e->pats[k] == q &&
			(e->pats_info[k].flags & KALDER_PATTERN_INFO_FLAG_CLONE))
			kalder_remove_pattern(k, e);
	}
	action_set_payload(a, nullptr);
	q = kalder_get_pattern(a->par3, e);
	if (!q) return 1;
	p = kalder_get_pattern(slot, e);
	int old = p->lines;
	if (kalder_pattern_set_number_of_lines(slot, old + q->lines, 0, e) != 0) return 1;
	p = kalder_get_pattern(slot, e);
	// The lines come back from the new pattern rather than from the hidden part
	// of the block, which later edits of this pattern may have overwritten.
	int tracks = q->channels < p->channels ? q->channels : p->channels;
	copy_cells(cell_at(p, 0, old), (size_t)p->data_xsize, q->data, (size_t)q->data_xsize, (size_t)q->lines,
		(size_t)tracks);
	kalder_remove_pattern(a->par3, e);
	return 0;
}

// Kind 9: the payload holds the track's other version (par2 = track).
int32_t edit_track(action_call* c, kalder_pattern* p)
{
	undo_action* a = c->a;
	if (c->first) {
		c->feedback = false;
		return 0;
	}
	if (p->lines < 1) return 0;
	if (a->par2 < 0 || a->par2 >= p->channels) return 1;
	size_t n = action_payload_size(a) / sizeof(kalder_pattern_event);
	if (n > (size_t)p->lines) n = (size_t)p->lines;
	uint8_t* saved = (uint8_t*)a->data;
	for (size_t m = 0; m < n; m++) {
		kalder_pattern_event* e = cell_at(p, a->par2, (int64_t)m);
		uint64_t v, old = cell_bits(e);
		memcpy(&v, saved + m * 8, 8);
		put_cell(e, v);
		memcpy(saved + m * 8, &old, 8);
	}
	return 0;
}

// Kind 10: par2 tracks and par3 lines (0 = keep) exchange with the pattern's.
int32_t pattern_size(action_call* c, int slot, kalder_pattern* p)
{
	undo_action* a = c->a;
	int old_tracks = p->channels, old_lines = p->lines;
	if (a->par2 != 0) {
		kalder_pattern_set_number_of_tracks(slot, a->par2, c->e);
		int want = a->par2 < 1 ? 1 : (a->par2 > KALDER_MAX_TRACKS ? KALDER_MAX_TRACKS : a->par2);
		if (p->channels != want) return 1;
	}
	if (a->par3 != 0 && kalder_pattern_set_number_of_lines(slot, a->par3, 0, c->e) != 0) {
		// Fewer tracks never need memory: the first half goes back.
		if (a->par2 != 0) kalder_pattern_set_number_of_tracks(slot, old_tracks, c->e);
		return 1;
	}
	if (a->par2 != 0) a->par2 = old_tracks;
	if (a->par3 != 0) a->par3 = old_lines;
	return 0;
}

// Kind 11: the payload is the other 16 icon rows.
int32_t pattern_icon(action_call* c, int slot, kalder_pattern* p)
{
	undo_action* a = c->a;
	if (action_payload_size(a) < sizeof(p->icon)) return 1;
	uint16_t old[16];
	memcpy(old, p->icon, sizeof(old));
	memcpy(p->icon, a->data, sizeof(old));
	memcpy(a->data, old, sizeof(old));
	kalder_draw_pattern_icon(slot, c->e);
	kalder_update_pattern_icons(c->e);
	return 0;
}

void exchange3(uint8_t* color, int32_t* par)
{
	uint8_t b[4];
	memcpy(b, par, 4);
	uint8_t old[3] = { color[0], color[1], color[2] };
	memcpy(color, b, 3);
	memcpy(b, old, 3);
	memcpy(par, b, 4);
}

// Kind 13: the payload is the other name (a string), or none.
int32_t pattern_name(action_call* c, kalder_pattern* p)
{
	undo_action* a = c->a;
	size_t size = action_payload_size(a);
	if (a->data && (size == 0 || !memchr(a->data, 0, size))) return 1;
	action_lock(c->e);
	char* old = p->name;
	p->name = (char*)a->data;
	a->data = old;
	action_unlock(c->e);
	return 0;
}

// Kind 15: the payload holds par2 records {slot, x, y}, the other positions.
int32_t move_patterns(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	action_stop_playback(e);
	if (c->first) return 0;
	action_deselect_patterns(e);
	size_t n = action_payload_size(a) / 12;
	if (a->par2 >= 0 && (size_t)a->par2 < n) n = (size_t)a->par2;
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(a->data, i * 3);
		if (s < 0 || s >= e->pats_num || !e->pats[s]) continue;
		kalder_pattern_info* info = &e->pats_info[s];
		int32_t x = payload_i32(a->data, i * 3 + 1), y = payload_i32(a->data, i * 3 + 2);
		payload_set_i32(a->data, i * 3 + 1, info->x);
		payload_set_i32(a->data, i * 3 + 2, info->y);
		info->x = kalder_clamp_song_line(x);
		info->y = kalder_clamp_song_line(y);
		info->flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
	}
	return 0;
}

int32_t pattern_action(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	// Kind 15 names its patterns in the payload, not in par0.
	if (a->type == KALDER_ACTION_MOVE_PATTERNS) return move_patterns(c);
	int slot = a->par0 & 0xFFFFFF;
	kalder_pattern* p = slot < e->pats_num ? kalder_get_pattern(slot, e) : nullptr;
	if (!p || !p->data) return 0;
	switch (a->type) {
	case KALDER_ACTION_SHRINK:
	case KALDER_ACTION_EXPAND:
	case KALDER_ACTION_SLICE:
	case KALDER_ACTION_PATTERN_SIZE: action_stop_playback(e); break;
	default: break;
	}
	switch (a->type) {
	case KALDER_ACTION_CHANGE_EVENT:
	case KALDER_ACTION_CHANGE_EVENT2: return change_event(c, p);
	case KALDER_ACTION_INSERT: return insert(c, p);
	case KALDER_ACTION_BACKSPACE: return backspace(c, p);
	case KALDER_ACTION_SELECTION_OP: return selection_op(c, slot, p);
	case KALDER_ACTION_CLEAR_PATTERN: return clear_pattern(c, p);
	case KALDER_ACTION_SHRINK: return shrink(c, slot, p);
	case KALDER_ACTION_EXPAND: return expand(c, slot, p);
	case KALDER_ACTION_SLICE: return slice(c, slot, p);
	case KALDER_ACTION_EDIT_TRACK: return edit_track(c, p);
	case KALDER_ACTION_PATTERN_SIZE: return pattern_size(c, slot, p);
	case KALDER_ACTION_PATTERN_ICON: return pattern_icon(c, slot, p);
	case KALDER_ACTION_PATTERN_ICON_COLOR:
		exchange3(p->fg_color, &a->par2);
		exchange3(p->bg_color, &a->par3);
		return 0;
	case KALDER_ACTION_PATTERN_NAME: return pattern_name(c, p);
	case KALDER_ACTION_PATTERN_FLAGS:
		action_lock(e);
		p->flags ^= (uint32_t)a->par2;
		action_unlock(e);
		return 0;
	default: return 0;
	}
}

}

int32_t kalder_action_handler(int forward, undo_action* action, undo_manager* m)
{
	if (!action || !m || !m->user_data) return 1;
	kalder_engine* e = (kalder_engine*)m->user_data;
	e->change_counter++;
	action_call c = { e, m, action, forward ? 1 : 0, m->status == UNDO_STATUS_EXECUTE, true };
	int32_t r = 0;
	if (action->type >= KALDER_ACTION_CHANGE_EVENT && action->type <= KALDER_ACTION_MOVE_PATTERNS)
		r = pattern_action(&c);
	else if (action->type > KALDER_ACTION_MOVE_PATTERNS && action->type < KALDER_ACTIONS)
		r = kalder_song_action(&c);
	if (r != 0 || !c.feedback) return r;
	if (!(e->flags & KALDER_ENGINE_FLAG_NO_GUI) && kalder_action_gfx_hook)
		return kalder_action_gfx_hook(forward, action, m);
	return 0;
}

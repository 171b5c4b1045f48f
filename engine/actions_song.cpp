// Undo actions on pattern placement (kinds 16 to 22), modules and links (23 to
// 41), merged project data (42) and song options (43 to 46).
//
// Whole patterns travel as pattern sets and whole modules as module files kept
// in the action's payload. Everything an action needs (copies, new records,
// file images) is made before the project changes, so a failure leaves the
// project as it was. The host lock brackets every change of module structure,
// links, module flags and MIDI bindings; slot-table changes stop playback first.
#include "engine/actions_internal.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "synth/midi_io.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstring>

namespace {

const uint32_t MUTE_SOLO = KALDER_PATTERN_INFO_FLAG_MUTE | KALDER_PATTERN_INFO_FLAG_SOLO;
const uint32_t MODULE_MSB = TSYNTH_FLAG_MUTE | TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS;
// Bits the network keeps for itself; no flag action may change them.
const uint32_t MODULE_OWN_BITS = TSYNTH_FLAG_USED | TSYNTH_FLAG_NO_OUTPUT_BUFFERS | TSYNTH_FLAG_INITIALISED |
	TSYNTH_FLAG_MUTEX;

#define PSET_PLACEMENT 16
#define PSET_RECORD 88

bool used_slot(kalder_engine* e, int s)
{
	return e->pats && s >= 0 && s < e->pats_num && e->pats[s] && e->pats[s] != KALDER_PATTERN_PLACEHOLDER;
}

void select_slot(kalder_engine* e, int s)
{
	if (used_slot(e, s)) e->pats_info[s].flags |= KALDER_PATTERN_INFO_FLAG_SELECTED;
}

// Entries of a payload of `per` 32-bit words each, at most `want` (negative: all).
size_t entries(const undo_action* a, size_t per, int64_t want)
{
	size_t n = action_payload_size(a) / (per * 4);
	if (want >= 0 && (uint64_t)want < n) n = (size_t)want;
	return n;
}

tsynth_net* net_of(action_call* c)
{
	return c->e->net;
}

bool module_used(action_call* c, int m)
{
	return tsynth_module_used(m, net_of(c));
}

bool module_in_range(action_call* c, int m)
{
	tsynth_net* net = net_of(c);
	return net && m >= 0 && (uint32_t)m < net->mods_num;
}

void deselect_modules(action_call* c)
{
	tsynth_net* net = net_of(c);
	if (!net) return;
	for (uint32_t i = 0; i < net->mods_num; i++)
		if (tsynth_flags_get(&net->mods[i]) & TSYNTH_FLAG_USED) tsynth_flags_clear(&net->mods[i], TSYNTH_FLAG_SELECTED);
}

void select_module(action_call* c, int m)
{
	if (module_used(c, m)) tsynth_flags_set(&net_of(c)->mods[m], TSYNTH_FLAG_SELECTED);
}

// --- Pattern placement ---

// Kind 16: pairs {slot, saved placement flags}, then the saved supertrack mute.
int32_t unmute_patterns(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (c->forward) {
		if (!a->data) {
			size_t count = 0;
			for (int s = 0; s < e->pats_num; s++)
				if (used_slot(e, s) && (e->pats_info[s].flags & MUTE_SOLO)) count++;
			void* d = nullptr;
			if (count > 0 || e->supertrack_mute[0] || e->supertrack_mute[1]) d = action_znew((count + 1) * 8);
			if (!d) {
				action_lock(e);
				e->pats_solo = 0;
				action_unlock(e);
				return 1;
			}
			size_t i = 0;
			for (int s = 0; s < e->pats_num; s++)
				if (used_slot(e, s) && (e->pats_info[s].flags & MUTE_SOLO)) payload_set_i32(d, 2 * i++, s);
			a->data = d;
		}
		size_t pairs = entries(a, 2, -1);
		if (pairs < 1) return 1;
		action_lock(e);
		for (size_t i = 0; i + 1 < pairs; i++) {
			int s = payload_i32(a->data, 2 * i);
			if (!used_slot(e, s)) continue;
			payload_set_i32(a->data, 2 * i + 1, (int32_t)e->pats_info[s].flags);
			e->pats_info[s].flags &= ~MUTE_SOLO;
		}
		payload_set_i32(a->data, 2 * (pairs - 1), (int32_t)e->supertrack_mute[0]);
		payload_set_i32(a->data, 2 * (pairs - 1) + 1, (int32_t)e->supertrack_mute[1]);
		e->supertrack_mute[0] = e->supertrack_mute[1] = 0;
		e->pats_solo = 0;
		action_unlock(e);
		return 0;
	}
	size_t pairs = entries(a, 2, -1);
	if (pairs < 1) return 0;
	action_lock(e);
	for (size_t i = 0; i + 1 < pairs; i++) {
		int s = payload_i32(a->data, 2 * i);
		if (!used_slot(e, s)) continue;
		uint32_t saved = (uint32_t)payload_i32(a->data, 2 * i + 1);
		e->pats_info[s].flags = (e->pats_info[s].flags & ~MUTE_SOLO) | (saved & MUTE_SOLO);
	}
	e->supertrack_mute[0] = (uint32_t)payload_i32(a->data, 2 * (pairs - 1));
	e->supertrack_mute[1] = (uint32_t)payload_i32(a->data, 2 * (pairs - 1) + 1);
	kalder_update_solo_flag(e);
	action_unlock(e);
	return 0;
}

// Kind 17: par0 slots in the payload; par1 the mute or solo bit to flip.
int32_t mute_solo(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	// Only mute and solo: flipping the clone bit would hand a record to two owners.
	uint32_t bits = (uint32_t)a->par1 & MUTE_SOLO;
	size_t n = entries(a, 1, a->par0);
	action_lock(e);
	action_deselect_patterns(e);
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(a->data, i);
		if (!used_slot(e, s)) continue;
		e->pats_info[s].flags = (e->pats_info[s].flags ^ bits) | KALDER_PATTERN_INFO_FLAG_SELECTED;
	}
	kalder_update_solo_flag(e);
	action_unlock(e);
	return 0;
}

// Kind 18: par0 slot, par2 lines, par3 tracks, payload {x, y, icon seed}.
int32_t new_pattern(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (!c->forward) {
		kalder_remove_pattern(a->par0, e);
		return 0;
	}
	if (action_payload_size(a) < 12 || a->par0 < 0) return 1;
	// The slot was free when the action was made; a pattern there now would be lost.
	if (used_slot(e, a->par0)) return 1;
	int s = kalder_new_pattern_with_num(a->par0, a->par2, a->par3, payload_i32(a->data, 0), payload_i32(a->data, 1),
		(uint32_t)payload_i32(a->data, 2), e);
	if (s != a->par0 || !used_slot(e, s)) return 1;
	kalder_draw_pattern_icon(s, e);
	kalder_update_pattern_icons(e);
	action_deselect_patterns(e);
	select_slot(e, s);
	return 0;
}

// Pattern sets. A pattern record (88 bytes): cell bytes (64-bit), data_xsize,
// data_ysize, id, channels, lines, ysize, flags, unused, name bytes (64-bit),
// icon (32 bytes), fg_color, bg_color, 2 unused bytes.
void write_record(uint8_t* r, const kalder_pattern* p)
{
	memset(r, 0, PSET_RECORD);
	uint64_t cells = (uint64_t)p->data_xsize * (uint64_t)p->data_ysize * sizeof(kalder_pattern_event);
	uint64_t name = p->name ? strlen(p->name) + 1 : 0;
	memcpy(r, &cells, 8);
	payload_set_i32(r, 2, p->data_xsize);
	payload_set_i32(r, 3, p->data_ysize);
	payload_set_i32(r, 4, p->id);
	payload_set_i32(r, 5, p->channels);
	payload_set_i32(r, 6, p->lines);
	payload_set_i32(r, 7, p->ysize);
	payload_set_i32(r, 8, (int32_t)p->flags);
	memcpy(r + 40, &name, 8);
	memcpy(r + 48, p->icon, 32);
	memcpy(r + 80, p->fg_color, 3);
	memcpy(r + 83, p->bg_color, 3);
}

size_t record_data_bytes(const kalder_pattern* p)
{
	size_t cells = (size_t)p->data_xsize * (size_t)p->data_ysize * sizeof(kalder_pattern_event);
	return cells + (p->name ? strlen(p->name) + 1 : 0);
}

void free_built(kalder_pattern* p)
{
	if (!p) return;
	omem_free(p->data);
	omem_free(p->name);
	omem_free(p);
}

// A pattern made from a record and the data after it (avail bytes); *used =
// the data bytes it took. Null when the record is not sound or memory is short.
kalder_pattern* build_pattern(const uint8_t* r, const uint8_t* data, size_t avail, size_t* used)
{
	uint64_t cells, name;
	memcpy(&cells, r, 8);
	memcpy(&name, r + 40, 8);
	int32_t xs = payload_i32(r, 2), ys = payload_i32(r, 3);
	int32_t channels = payload_i32(r, 5), lines = payload_i32(r, 6);
	if (xs < 1 || xs > KALDER_MAX_TRACKS || ys < 1 || ys > KALDER_MAX_LINES) return nullptr;
	if (channels < 1 || channels > xs || lines < 1 || lines > ys) return nullptr;
	if (cells != (uint64_t)xs * (uint64_t)ys * sizeof(kalder_pattern_event)) return nullptr;
	if (cells > avail || name > avail - cells) return nullptr;
	if (name > 0 && data[cells + name - 1] != 0) return nullptr;
	kalder_pattern* p = (kalder_pattern*)action_znew(sizeof(kalder_pattern));
	if (!p) return nullptr;
	p->data = (kalder_pattern_event*)action_new((size_t)cells);
	p->name = name ? (char*)action_new((size_t)name) : nullptr;
	if (!p->data || (name && !p->name)) {
		free_built(p);
		return nullptr;
	}
	memcpy(p->data, data, (size_t)cells);
	if (name) memcpy(p->name, data + cells, (size_t)name);
	p->data_xsize = xs;
	p->data_ysize = ys;
	p->id = payload_i32(r, 4);
	p->channels = channels;
	p->lines = lines;
	p->ysize = payload_i32(r, 7);
	p->flags = (uint32_t)payload_i32(r, 8);
	memcpy(p->icon, r + 48, 32);
	memcpy(p->fg_color, r + 80, 3);
	memcpy(p->bg_color, r + 83, 3);
	p->icon_num = -1;
	*used = (size_t)(cells + name);
	return p;
}

// The parts of a pattern set in a payload.
struct pattern_set
{
	size_t n;            // listed slots
	size_t c;            // of them not clones: the pattern records
	uint8_t* slots;      // n x 32-bit
	uint8_t* placement;  // n x 16 bytes
	uint8_t* records;    // c x 88 bytes
	uint8_t* data;       // cells and names
	size_t data_len;
};

// Kind 22 sets run to the payload's end; kind 19 sets carry their length.
bool parse_set(const undo_action* a, size_t n, bool counted, pattern_set* ps)
{
	size_t size = action_payload_size(a);
	uint8_t* d = (uint8_t*)a->data;
	if (!d || n > size / 4) return false;
	size_t at = 4 * n, end = size;
	if (counted) {
		if (size - at < 8) return false;
		uint64_t len = payload_u64(d + at);
		at += 8;
		if (len > size - at) return false;
		end = at + (size_t)len;
	}
	if ((end - at) / PSET_PLACEMENT < n) return false;
	ps->n = n;
	ps->slots = d;
	ps->placement = d + at;
	at += n * PSET_PLACEMENT;
	ps->c = 0;
	for (size_t i = 0; i < n; i++)
		if (!(payload_i32(ps->placement + i * PSET_PLACEMENT, 0) & KALDER_PATTERN_INFO_FLAG_CLONE)) ps->c++;
	if ((end - at) / PSET_RECORD < ps->c) return false;
	ps->records = d + at;
	at += ps->c * PSET_RECORD;
	ps->data = d + at;
	ps->data_len = end - at;
	return true;
}

// Builds the c patterns of a set into `built` (c entries); false (nothing kept)
// when one is not sound or cannot be made.
bool build_set(const pattern_set* ps, kalder_pattern** built)
{
	size_t at = 0;
	for (size_t j = 0; j < ps->c; j++) {
		size_t used = 0;
		built[j] = build_pattern(ps->records + j * PSET_RECORD, ps->data + at, ps->data_len - at, &used);
		if (!built[j]) {
			for (size_t k = 0; k < j; k++) free_built(built[k]);
			return false;
		}
		at += used;
	}
	return true;
}

void place(kalder_engine* e, int s, const uint8_t* placement)
{
	kalder_pattern_info* info = &e->pats_info[s];
	memset(info, 0, sizeof(*info));
	info->flags = (uint32_t)payload_i32(placement, 0);
	info->parent = payload_i32(placement, 1);
	info->x = kalder_clamp_song_line(payload_i32(placement, 2));
	info->y = kalder_clamp_song_line(payload_i32(placement, 3));
}

// The slots that a deletion takes: the listed slots that hold a pattern, each
// once, and every clone of a listed pattern (removing a record empties all the
// slots that share it, so they must be restorable too).
size_t deletion_list(kalder_engine* e, const undo_action* a, size_t n, int32_t* out)
{
	size_t k = 0;
	auto listed = [&](int s) {
		for (size_t i = 0; i < k; i++)
			if (out[i] == s) return true;
		return false;
	};
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(a->data, i);
		if (!used_slot(e, s) || listed(s)) continue;
		out[k++] = s;
	}
	size_t listed_n = k;
	for (size_t i = 0; i < listed_n; i++) {
		int s = out[i];
		if (e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE) continue;
		for (int t = 0; t < e->pats_num; t++) {
			if (t != s && e->pats[t] == e->pats[s] && (e->pats_info[t].flags & KALDER_PATTERN_INFO_FLAG_CLONE) &&
				!listed(t))
				out[k++] = t;
		}
	}
	return k;
}

// Kind 19, first execution: the payload's slot list becomes a whole pattern set
// with room behind it for the hole list. par0 and par1 follow the list.
int32_t build_deletion_set(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	size_t n = entries(a, 1, a->par0);
	int32_t* list = (int32_t*)action_new((n + (size_t)e->pats_num + 1) * sizeof(int32_t));
	if (!list) return 1;
	size_t k = deletion_list(e, a, n, list);
	if (k == 0) {
		omem_free(list);
		return 1;
	}
	size_t records = 0, data = 0;
	for (size_t i = 0; i < k; i++) {
		if (e->pats_info[list[i]].flags & KALDER_PATTERN_INFO_FLAG_CLONE) continue;
		records++;
		data += record_data_bytes(e->pats[list[i]]);
	}
	size_t counted = k * PSET_PLACEMENT + records * PSET_RECORD + data;
	size_t total = 4 * k + 8 + counted;
	size_t holes = 8 + 8 * ((size_t)e->pats_num + 1);
	uint8_t* d = (uint8_t*)action_znew(total + holes);
	if (!d) {
		omem_free(list);
		return 1;
	}
	payload_set_u64(d + 4 * k, counted);
	uint8_t* pl = d + 4 * k + 8;
	uint8_t* rec = pl + k * PSET_PLACEMENT;
	uint8_t* out = rec + records * PSET_RECORD;
	for (size_t i = 0; i < k; i++) {
		int s = list[i];
		kalder_pattern_info* info = &e->pats_info[s];
		info->flags &= ~KALDER_PATTERN_INFO_FLAG_MARK;
		payload_set_i32(d, i, s);
		payload_set_i32(pl + i * PSET_PLACEMENT, 0, (int32_t)info->flags);
		payload_set_i32(pl + i * PSET_PLACEMENT, 1, info->parent);
		payload_set_i32(pl + i * PSET_PLACEMENT, 2, info->x);
		payload_set_i32(pl + i * PSET_PLACEMENT, 3, info->y);
		if (info->flags & KALDER_PATTERN_INFO_FLAG_CLONE) continue;
		kalder_pattern* p = e->pats[s];
		write_record(rec, p);
		rec += PSET_RECORD;
		size_t cells = (size_t)p->data_xsize * (size_t)p->data_ysize * sizeof(kalder_pattern_event);
		memcpy(out, p->data, cells);
		out += cells;
		if (p->name) {
			size_t len = strlen(p->name) + 1;
			memcpy(out, p->name, len);
			out += len;
		}
	}
	omem_free(list);
	action_set_payload(a, d);
	a->par0 = (int32_t)k;
	a->par1 = (int32_t)records;
	return 0;
}

// Kind 19: par0 listed slots, par1 of them not clones.
int32_t delete_patterns(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (!a->data || a->par0 < 0) return 1;
	size_t n = (size_t)a->par0;
	if (c->forward) {
		if (c->first || action_payload_size(a) < 4 * n + 8) {
			int32_t r = build_deletion_set(c);
			if (r) return r;
			n = (size_t)a->par0;
		}
		pattern_set ps;
		if (!parse_set(a, n, true, &ps)) return 1;
		size_t hole_at = (size_t)(ps.data + ps.data_len - (uint8_t*)a->data);
		// Room for the hole list before anything is removed.
		size_t room = hole_at + 8 + 8 * ((size_t)e->pats_num + 1);
		if (action_payload_size(a) < room) {
			void* d = action_resize(a->data, room);
			if (!d) return 1;
			a->data = d;
		}
		for (size_t i = 0; i < n; i++) {
			int s = payload_i32(a->data, i);
			if (s >= 0 && s < e->pats_num) e->pats_info[s].flags &= ~KALDER_PATTERN_INFO_FLAG_MARK;
		}
		for (size_t i = 0; i < n; i++) kalder_remove_pattern(payload_i32(a->data, i), e);
		size_t bytes = 0;
		int32_t* holes = kalder_optimize_patterns_and_save_holes(&bytes, e);
		if (!holes) bytes = 0;   // nothing was compacted
		uint8_t* d = (uint8_t*)a->data;
		payload_set_u64(d + hole_at, bytes);
		if (bytes) memcpy(d + hole_at + 8, holes, bytes);
		omem_free(holes);
		void* trimmed = omem_resize(a->data, hole_at + 8 + bytes);
		if (trimmed) a->data = trimmed;
		kalder_update_solo_flag(e);
		return 0;
	}

	pattern_set ps;
	if (!parse_set(a, n, true, &ps)) return 1;
	size_t hole_at = (size_t)(ps.data + ps.data_len - (uint8_t*)a->data);
	size_t size = action_payload_size(a);
	if (size - hole_at < 8) return 1;
	uint64_t bytes = payload_u64((uint8_t*)a->data + hole_at);
	if (bytes > size - hole_at - 8 || bytes % 8) return 1;
	// Everything is made first: a restore that ran out of memory half way
	// would lose the patterns it had not reached.
	int32_t* holes = bytes ? (int32_t*)action_new((size_t)bytes) : nullptr;
	kalder_pattern** built = (kalder_pattern**)action_znew((ps.c + 1) * sizeof(kalder_pattern*));
	if ((bytes && !holes) || !built || !build_set(&ps, built)) {
		omem_free(holes);
		omem_free(built);
		return 1;
	}
	if (bytes) memcpy(holes, (uint8_t*)a->data + hole_at + 8, (size_t)bytes);
	action_deselect_patterns(e);
	if (holes) kalder_insert_pattern_holes((size_t)bytes, holes, e);
	omem_free(holes);
	size_t j = 0;
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(ps.slots, i);
		const uint8_t* pl = ps.placement + i * PSET_PLACEMENT;
		bool clone = payload_i32(pl, 0) & KALDER_PATTERN_INFO_FLAG_CLONE;
		kalder_pattern* p = clone ? nullptr : built[j++];
		if (s < 0 || s >= e->pats_num || e->pats[s]) {
			free_built(p);
			continue;
		}
		place(e, s, pl);
		if (p) {
			e->pats[s] = p;
			kalder_draw_pattern_icon(s, e);
		}
	}
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(ps.slots, i);
		if (s < 0 || s >= e->pats_num || e->pats[s]) continue;
		if (!(e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) continue;
		int parent = e->pats_info[s].parent;
		if (used_slot(e, parent)) e->pats[s] = e->pats[parent];
		else memset(&e->pats_info[s], 0, sizeof(kalder_pattern_info));
	}
	omem_free(built);
	kalder_update_pattern_icons(e);
	kalder_update_solo_flag(e);
	return 0;
}

// Kind 20: par0 slots, then their clones' slots (-1 none).
int32_t clone_patterns(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (a->par0 < 0 || entries(a, 2, -1) < (size_t)a->par0) return 1;
	size_t n = (size_t)a->par0;
	action_deselect_patterns(e);
	if (c->forward) {
		int64_t first = INT64_MAX, end = INT64_MIN;
		for (size_t i = 0; i < n; i++) {
			int s = payload_i32(a->data, i);
			if (!used_slot(e, s)) continue;
			int64_t x = e->pats_info[s].x;
			if (x < first) first = x;
			if (x + e->pats[s]->lines > end) end = x + e->pats[s]->lines;
		}
		for (size_t i = 0; i < n; i++) {
			int s = payload_i32(a->data, i);
			int clone = -1;
			if (used_slot(e, s)) {
				int64_t x = e->pats_info[s].x + end - first;
				clone = kalder_clone_pattern(s, kalder_clamp_song_line(x), e->pats_info[s].y, e);
			}
			payload_set_i32(a->data, n + i, clone);
			select_slot(e, clone);
		}
		return 0;
	}
	for (size_t i = 0; i < n; i++) {
		int clone = payload_i32(a->data, n + i);
		// Only clones: removing an owner would free a record other slots use.
		if (used_slot(e, clone) && (e->pats_info[clone].flags & KALDER_PATTERN_INFO_FLAG_CLONE))
			kalder_remove_pattern(clone, e);
	}
	for (size_t i = 0; i < n; i++) select_slot(e, payload_i32(a->data, i));
	return 0;
}

// Kind 21: par0 slots, then the parents they had (-1: was not a clone).
int32_t detach_patterns(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (a->par0 < 0 || entries(a, 2, -1) < (size_t)a->par0) return 1;
	size_t n = (size_t)a->par0;
	action_deselect_patterns(e);
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(a->data, i);
		select_slot(e, s);
		if (c->forward) {
			// A slot that stays as it is keeps -1, so the undo leaves it alone
			// instead of turning an independent pattern into a clone.
			int parent = -1;
			if (used_slot(e, s) && (e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) {
				int old = e->pats_info[s].parent;
				if (kalder_detach_pattern(s, e) == 0) {
					parent = old;
					kalder_draw_pattern_icon(s, e);
				}
			}
			payload_set_i32(a->data, n + i, parent);
		} else {
			int parent = payload_i32(a->data, n + i);
			if (parent >= 0) kalder_make_clone(s, parent, e);
		}
	}
	if (c->forward) kalder_update_pattern_icons(e);
	return 0;
}

// Kind 22: par0 placements of which par1 are not clones; the first par0 words
// receive the slots the patterns get.
int32_t inject_patterns(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (a->par0 < 0) return 1;
	size_t n = (size_t)a->par0;
	if (!c->forward) {
		action_deselect_patterns(e);
		for (size_t i = 0; i < entries(a, 1, a->par0); i++) kalder_remove_pattern(payload_i32(a->data, i), e);
		kalder_update_solo_flag(e);
		return 0;
	}
	pattern_set ps;
	if (!parse_set(a, n, false, &ps) || ps.c != (size_t)a->par1) return 1;
	// A clone's parent must be a pattern of this project; a clone of a clone
	// refers to the owner of the record.
	for (size_t i = 0; i < n; i++) {
		uint8_t* pl = ps.placement + i * PSET_PLACEMENT;
		if (!(payload_i32(pl, 0) & KALDER_PATTERN_INFO_FLAG_CLONE)) continue;
		int parent = payload_i32(pl, 1);
		if (!used_slot(e, parent)) return 1;
		if (e->pats_info[parent].flags & KALDER_PATTERN_INFO_FLAG_CLONE) {
			int owner = e->pats_info[parent].parent;
			if (!used_slot(e, owner) || e->pats[owner] != e->pats[parent] ||
				(e->pats_info[owner].flags & KALDER_PATTERN_INFO_FLAG_CLONE))
				return 1;
			payload_set_i32(pl, 1, owner);
		}
	}
	kalder_pattern** built = (kalder_pattern**)action_znew((ps.c + 1) * sizeof(kalder_pattern*));
	if (!built || !build_set(&ps, built)) {
		omem_free(built);
		return 1;
	}
	// Slots are reserved first so the injection is whole or nothing.
	size_t taken = 0;
	for (; taken < n; taken++) {
		int s = kalder_reserve_clone_slot(0, 0, 0, e);
		if (s < 0) break;
		payload_set_i32(ps.slots, taken, s);
	}
	if (taken < n) {
		for (size_t i = 0; i < taken; i++) {
			int s = payload_i32(ps.slots, i);
			e->pats[s] = nullptr;
			memset(&e->pats_info[s], 0, sizeof(kalder_pattern_info));
		}
		for (size_t j = 0; j < ps.c; j++) free_built(built[j]);
		omem_free(built);
		return 1;
	}
	action_deselect_patterns(e);
	size_t j = 0;
	for (size_t i = 0; i < n; i++) {
		int s = payload_i32(ps.slots, i);
		const uint8_t* pl = ps.placement + i * PSET_PLACEMENT;
		place(e, s, pl);
		if (e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE) {
			e->pats[s] = e->pats[e->pats_info[s].parent];
		} else {
			e->pats[s] = built[j++];
			kalder_draw_pattern_icon(s, e);
		}
	}
	omem_free(built);
	kalder_update_pattern_icons(e);
	kalder_update_solo_flag(e);
	return 0;
}

// --- Modules ---

// Kind 23: triples {module, x, y}, the other positions.
int32_t move_modules(action_call* c)
{
	undo_action* a = c->a;
	if (c->first) {
		c->feedback = false;
		return 0;
	}
	deselect_modules(c);
	size_t n = entries(a, 3, -1);
	for (size_t i = 0; i < n; i++) {
		int m = payload_i32(a->data, 3 * i);
		if (!module_used(c, m)) continue;
		tsynth_module* mod = &net_of(c)->mods[m];
		int32_t x = payload_i32(a->data, 3 * i + 1), y = payload_i32(a->data, 3 * i + 2);
		payload_set_i32(a->data, 3 * i + 1, mod->x);
		payload_set_i32(a->data, 3 * i + 2, mod->y);
		mod->x = x;
		mod->y = y;
		tsynth_flags_set(mod, TSYNTH_FLAG_SELECTED);
	}
	return 0;
}

// Brings the module's flags to `flags`: mute, solo and bypass through their
// commands, the rest directly.
void set_module_flags(action_call* c, int m, uint32_t flags)
{
	kalder_set_module_flags(c->e, &net_of(c)->mods[m], m, flags);
	tsynth_module* mod = &net_of(c)->mods[m];
	mod->flags = (flags & ~MODULE_MSB) | (mod->flags & MODULE_MSB);
}

// Kind 24: par1 bits to set, par2 to clear, par3 the flags before.
int32_t module_flags(action_call* c)
{
	undo_action* a = c->a;
	int m = a->par0;
	if (!module_used(c, m)) return 1;
	uint32_t set = (uint32_t)a->par1 & ~MODULE_OWN_BITS, clear = (uint32_t)a->par2 & ~MODULE_OWN_BITS;
	action_lock(c->e);
	uint32_t flags = net_of(c)->mods[m].flags, target;
	if (c->forward) {
		a->par3 = (int32_t)flags;
		target = (flags | set) & ~clear;
	} else {
		target = (flags & ~(set | clear)) | ((uint32_t)a->par3 & (set | clear));
	}
	set_module_flags(c, m, target);
	action_unlock(c->e);
	return 0;
}

// Kind 25: pairs {module, saved flags}.
int32_t unmute_modules(action_call* c)
{
	undo_action* a = c->a;
	tsynth_net* net = net_of(c);
	if (!net) return 1;
	if (c->forward && !a->data) {
		size_t count = 0;
		for (uint32_t i = 0; i < net->mods_num; i++)
			if (module_used(c, (int)i) && (net->mods[i].flags & MODULE_MSB)) count++;
		if (count == 0) return 1;
		void* d = action_znew(count * 8);
		if (!d) return 1;
		size_t k = 0;
		for (uint32_t i = 0; i < net->mods_num; i++)
			if (module_used(c, (int)i) && (net->mods[i].flags & MODULE_MSB)) payload_set_i32(d, 2 * k++, (int32_t)i);
		a->data = d;
	}
	size_t n = entries(a, 2, -1);
	action_lock(c->e);
	for (size_t i = 0; i < n; i++) {
		int m = payload_i32(a->data, 2 * i);
		if (!module_used(c, m)) continue;
		uint32_t flags = net->mods[m].flags;
		if (c->forward) {
			payload_set_i32(a->data, 2 * i + 1, (int32_t)flags);
			kalder_set_module_flags(c->e, &net->mods[m], m, flags & ~MODULE_MSB);
		} else {
			uint32_t saved = (uint32_t)payload_i32(a->data, 2 * i + 1);
			kalder_set_module_flags(c->e, &net->mods[m], m, (flags & ~MODULE_MSB) | (saved & MODULE_MSB));
		}
	}
	action_unlock(c->e);
	return 0;
}

void exchange_bytes(void* field, int32_t* par, size_t n)
{
	uint8_t b[4], old[4];
	memcpy(b, par, 4);
	memcpy(old, field, n);
	memcpy(field, b, n);
	memcpy(b, old, n);
	memcpy(par, b, 4);
}

// Kinds 26 to 31: single fields exchanged with the action's parameters. The
// property windows change 26 to 30 themselves, so their first execution only
// records.
int32_t module_field(action_call* c)
{
	undo_action* a = c->a;
	if (c->first && a->type != KALDER_ACTION_MODULE_VISUALIZER) {
		c->feedback = false;
		return 0;
	}
	if (!module_in_range(c, a->par0)) return 1;
	tsynth_module* mod = &net_of(c)->mods[a->par0];
	switch (a->type) {
	case KALDER_ACTION_MODULE_TUNE: {
		int32_t f = mod->finetune, r = mod->relative_note;
		mod->finetune = kalder_clamp_int(a->par1, -KALDER_FINETUNE_MAX, KALDER_FINETUNE_MAX);
		mod->relative_note = kalder_clamp_int(a->par2, -KALDER_RELATIVE_NOTE_MAX, KALDER_RELATIVE_NOTE_MAX);
		a->par1 = f;
		a->par2 = r;
		return 0;
	}
	case KALDER_ACTION_MODULE_NAME: {
		size_t len = strnlen(mod->name, TSYNTH_NAME_MAX);
		char* copy = len ? (char*)action_new(len) : nullptr;
		if (len && !copy) return 1;
		memcpy(copy, mod->name, len);
		size_t n = action_payload_size(a);
		if (n > TSYNTH_NAME_MAX) n = TSYNTH_NAME_MAX;
		if (n) memcpy(mod->name, a->data, n);
		mod->name[n] = 0;
		action_set_payload(a, copy);
		return 0;
	}
	case KALDER_ACTION_MODULE_COLOR: exchange_bytes(mod->color, &a->par1, 3); return 0;
	case KALDER_ACTION_MODULE_LAYER: exchange_bytes(&mod->z, &a->par1, 1); return 0;
	case KALDER_ACTION_MODULE_SCALE: exchange_bytes(&mod->scale, &a->par1, 2); return 0;
	default: {
		int32_t v = mod->visualizer_pars;
		mod->visualizer_pars = a->par1;
		a->par1 = v;
		return 0;
	}
	}
}

// Kind 32.
int32_t module_midi_in(action_call* c)
{
	undo_action* a = c->a;
	if (!module_in_range(c, a->par0)) return 1;
	action_lock(c->e);
	tsynth_module* mod = &net_of(c)->mods[a->par0];
	uint32_t old = mod->midi_in_flags;
	mod->midi_in_flags = (uint32_t)a->par1;
	a->par1 = (int32_t)old;
	tsynth_handle_midi_in_flags(a->par0, net_of(c));
	action_unlock(c->e);
	return 0;
}

// Kind 33: toggles the link par0 -> par1, or par1 -> par0 when that one exists
// (and then turns the action around, so the next toggle acts on the same link).
int32_t toggle_link(action_call* c)
{
	undo_action* a = c->a;
	if (!module_in_range(c, a->par0)) return 1;
	tsynth_net* net = net_of(c);
	action_lock(c->e);
	if (tsynth_check_link(a->par1, a->par0, net) == 2) {
		int32_t dst = a->par0, src = a->par1;
		a->par0 = src;
		a->par1 = dst;
		tsynth_make_link(dst, src, net);
	} else {
		tsynth_make_link(a->par1, a->par0, net);
	}
	action_unlock(c->e);
	return 0;
}

// Kinds 34 and 35: records {source, source slot, destination, destination slot}.
int32_t links(action_call* c)
{
	undo_action* a = c->a;
	if (!a->data) return UNDO_RESET_REQUEST;
	tsynth_net* net = net_of(c);
	bool make = (a->type == KALDER_ACTION_ADD_LINKS) == (c->forward != 0);
	size_t n = entries(a, 4, -1);
	action_lock(c->e);
	for (size_t i = 0; i < n; i++) {
		int src = payload_i32(a->data, 4 * i), src_slot = payload_i32(a->data, 4 * i + 1);
		int dst = payload_i32(a->data, 4 * i + 2), dst_slot = payload_i32(a->data, 4 * i + 3);
		if (make) tsynth_make_link_with_slots(dst, src, dst_slot, src_slot, net);
		else tsynth_remove_link(dst, src, net);
	}
	action_unlock(c->e);
	return 0;
}

// Memory files holding module files and merged project data.

int open_memory(void* block, size_t size)
{
	int fd = ofs_open_in_memory(block, size);
	if (!fd) olog_message("ofs_open_in_memory() error\n");
	return fd;
}

// Closes a memory file and hands back its block cut to `len` bytes; null
// (the block freed) when it cannot.
void* close_memory(int fd, size_t len)
{
	void* d = ofs_get_data(fd);
	ofs_close(fd);
	if (!d) {
		olog_message("ofs_get_data() error\n");
		return nullptr;
	}
	void* r = omem_resize(d, len ? len : 1);
	if (!r) {
		olog_message("omem_resize() error\n");
		omem_free(d);
	}
	return r;
}

// Module m as a module file in a new block; null on failure (logged).
void* module_file(action_call* c, int m, uint32_t options)
{
	void* block = action_new(4096);
	if (!block) return nullptr;
	int fd = open_memory(block, 1);
	if (!fd) {
		omem_free(block);
		return nullptr;
	}
	if (kalder_save_module_to_fd(m, fd, options, c->e, nullptr) != 0) {
		olog_message("Can't save module to FD\n");
		omem_free(ofs_get_data(fd));
		ofs_close(fd);
		return nullptr;
	}
	return close_memory(fd, (size_t)ofs_tell(fd));
}

// Loads a module file into slot m (-1 the first free) under the host lock; the
// module's number, or -1. A module that landed elsewhere is removed again.
int load_module(action_call* c, const void* file, size_t size, int m, int x, int y, int z, uint32_t options)
{
	int fd = open_memory((void*)file, size);
	if (!fd) return -1;
	action_lock(c->e);
	int r = kalder_load_module_from_fd(m, x, y, z, fd, options, c->e);
	if (r >= 0 && m >= 0 && r != m) {
		tsynth_remove_module(r, net_of(c));
		r = -1;
	}
	action_unlock(c->e);
	ofs_close(fd);
	return r;
}

const char* type_name(tsynth_handler h)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_NAME;
	ev.id = -1;
	return (const char*)(intptr_t)h(-1, &ev, nullptr);
}

// Kind 36: par0 the module, par1 type slot | module selected before << 16,
// par2..par4 position and layer; the payload the removed module's file.
int32_t new_module(action_call* c)
{
	undo_action* a = c->a;
	tsynth_net* net = net_of(c);
	if (!net) return 1;
	if (!c->forward) {
		if (!module_used(c, a->par0)) return 1;
		void* file = module_file(c, a->par0, 0);
		if (!file) return 1;
		action_set_payload(a, file);
		action_lock(c->e);
		tsynth_remove_module(a->par0, net);
		action_unlock(c->e);
		a->par0 = (int32_t)((uint32_t)a->par1 >> 16);
		return 0;
	}
	deselect_modules(c);
	int m;
	if (!a->data) {
		int type = a->par1 & 0xFFFF;
		tsynth_handler h = type < KALDER_MODULE_TYPES ? kalder_module_types[type] : nullptr;
		if (!h) return 1;
		action_lock(c->e);
		m = tsynth_add_module(-1, h, nullptr, 0, a->par2, a->par3, a->par4, c->e->bpm, c->e->speed, net);
		if (m >= 0) {
			tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
			const char* name = type_name(h);
			if (name && strcmp(name, "SpectraVoice") == 0) net->mods[m].relative_note = 4;
		}
		action_unlock(c->e);
	} else {
		m = load_module(c, a->data, action_payload_size(a), -1, a->par2, a->par3, a->par4, 0);
		if (m >= 0) action_set_payload(a, nullptr);
	}
	if (m < 0) return 1;
	a->par0 = m;
	select_module(c, m);
	return 0;
}

// Kind 37: par1 module numbers, then a module file for each (module 0 never
// goes).
int32_t delete_modules(action_call* c)
{
	undo_action* a = c->a;
	tsynth_net* net = net_of(c);
	if (!a->data || !net || a->par1 < 0 || entries(a, 1, -1) < (size_t)a->par1) return 1;
	size_t n = (size_t)a->par1;
	if (c->forward) {
		// The listed modules that exist, each once: the files follow this list.
		size_t k = 0;
		for (size_t i = 0; i < n; i++) {
			int m = payload_i32(a->data, i);
			bool seen = false;
			for (size_t j = 0; j < k; j++) seen = seen || payload_i32(a->data, j) == m;
			if (m != 0 && module_used(c, m) && !seen) payload_set_i32(a->data, k++, m);
		}
		if (k == 0) return 1;
		n = k;
		a->par1 = (int32_t)n;
		int fd = open_memory(a->data, 4 * n);
		if (!fd) return UNDO_RESET_REQUEST;
		ofs_seek(fd, (int64_t)(4 * n), 0);
		bool ok = true;
		for (size_t i = 0; i < n && ok; i++) {
			int m = payload_i32(ofs_get_data(fd), i);
			ok = kalder_save_module_to_fd(m, fd, KALDER_MODSAVE_LINKS, c->e, nullptr) == 0;
		}
		if (!ok) olog_message("Can't save module to FD\n");
		// The block may have moved while the file grew.
		a->data = close_memory(fd, (size_t)ofs_tell(fd));
		if (!ok || !a->data) return UNDO_RESET_REQUEST;
		action_lock(c->e);
		for (size_t i = 0; i < n; i++) tsynth_remove_module(payload_i32(a->data, i), net);
		action_unlock(c->e);
		return 0;
	}
	deselect_modules(c);
	int fd = open_memory(a->data, action_payload_size(a));
	if (!fd) return 1;
	ofs_seek(fd, (int64_t)(4 * n), 0);
	int32_t r = 0;
	action_lock(c->e);
	for (size_t i = 0; i < n; i++) {
		int m = payload_i32(a->data, i);
		if (m == 0) continue;
		int got = kalder_load_module_from_fd(m, 0, 0, 0, fd, KALDER_MODLOAD_RESTORE, c->e);
		if (got != m) {
			if (got >= 0) tsynth_remove_module(got, net);
			r = 1;
			break;
		}
		select_module(c, m);
	}
	action_unlock(c->e);
	ofs_close(fd);
	if (r) return r;
	void* list = omem_resize(a->data, n ? 4 * n : 4);
	if (list) a->data = list;
	return 0;
}

bool is_module_file(const undo_action* a)
{
	return action_payload_size(a) >= 8 && memcmp(a->data, "KSYN", 4) == 0;
}

// Kind 38: the payload is the module's other state, as a module file.
int32_t change_module(action_call* c)
{
	undo_action* a = c->a;
	int m = a->par0;
	if (!module_used(c, m)) return 1;
	void* now = module_file(c, m, KALDER_MODSAVE_LINKS);
	if (!now) return 1;
	if (!a->data) {
		a->data = now;
		return 0;
	}
	if (!is_module_file(a)) {
		omem_free(now);
		return 1;
	}
	// Where the user scrolled its controllers to is no part of the module's
	// file: the panel stays at the controller just put back.
	int32_t scroll = net_of(c)->mods[m].ctl_scroll;
	action_lock(c->e);
	tsynth_remove_module(m, net_of(c));
	int got = load_module(c, a->data, action_payload_size(a), m, 0, 0, 0, KALDER_MODLOAD_RESTORE);
	// A module that cannot take the other state gets its own back.
	if (got != m) load_module(c, now, omem_get_size(now), m, 0, 0, 0, KALDER_MODLOAD_RESTORE);
	if (module_used(c, m)) net_of(c)->mods[m].ctl_scroll = scroll;
	action_unlock(c->e);
	if (got != m) {
		omem_free(now);
		return 1;
	}
	action_set_payload(a, now);
	return 0;
}

// Kind 39: par0 the loaded module, par1 the module selected before; the
// payload the module's file while it is undone.
int32_t load_module_action(action_call* c)
{
	undo_action* a = c->a;
	if (c->first) return 0;
	if (!c->forward) {
		if (!module_used(c, a->par0)) return 1;
		void* file = module_file(c, a->par0, KALDER_MODSAVE_LINKS);
		if (!file) return 1;
		action_set_payload(a, file);
		action_lock(c->e);
		tsynth_remove_module(a->par0, net_of(c));
		action_unlock(c->e);
		int32_t t = a->par0;
		a->par0 = a->par1;
		a->par1 = t;
		return 0;
	}
	if (!a->data) return 1;
	int m = a->par1;
	deselect_modules(c);
	if (load_module(c, a->data, action_payload_size(a), m, 0, 0, 0, KALDER_MODLOAD_RESTORE) != m) return 1;
	action_set_payload(a, nullptr);
	a->par1 = a->par0;
	a->par0 = m;
	select_module(c, m);
	return 0;
}

struct module_place
{
	int num;
	int x, y, z;
	void* file;
	int32_t* in;     // copies of the link lists
	int32_t in_num;
	int32_t* out;
	int32_t out_num;
};

void free_place(module_place* p)
{
	omem_free(p->file);
	omem_free(p->in);
	omem_free(p->out);
}

bool keep_place(action_call* c, int m, module_place* p)
{
	tsynth_module* mod = &net_of(c)->mods[m];
	memset(p, 0, sizeof(*p));
	p->num = m;
	p->x = mod->x;
	p->y = mod->y;
	p->z = mod->z;
	p->in_num = mod->input_links_num;
	p->out_num = mod->output_links_num;
	if (p->in_num > 0) p->in = (int32_t*)action_new((size_t)p->in_num * 4);
	if (p->out_num > 0) p->out = (int32_t*)action_new((size_t)p->out_num * 4);
	if ((p->in_num > 0 && !p->in) || (p->out_num > 0 && !p->out)) return false;
	if (p->in) memcpy(p->in, mod->input_links, (size_t)p->in_num * 4);
	if (p->out) memcpy(p->out, mod->output_links, (size_t)p->out_num * 4);
	p->file = module_file(c, m, 0);
	return p->file != nullptr;
}

// The slot's saved connections, made again where they are missing (making an
// existing link would remove it).
void relink(action_call* c, const module_place* p)
{
	tsynth_net* net = net_of(c);
	for (int i = 0; i < p->in_num; i++)
		if (p->in[i] >= 0 && tsynth_check_link(p->in[i], p->num, net) != 2) tsynth_make_link(p->num, p->in[i], net);
	for (int i = 0; i < p->out_num; i++)
		if (p->out[i] >= 0 && tsynth_check_link(p->out[i], p->num, net) != 1) tsynth_make_link(p->out[i], p->num, net);
}

// Kind 40: the modules par0 and par1 change places; positions and links stay
// with the slots.
int32_t exchange_modules(action_call* c)
{
	undo_action* a = c->a;
	tsynth_net* net = net_of(c);
	int m0 = a->par0, m1 = a->par1;
	if (m0 == m1 || !module_used(c, m0) || !module_used(c, m1)) return 1;
	if ((net->mods[m0].flags | net->mods[m1].flags) & TSYNTH_FLAG_NO_OUTPUT_BUFFERS) return 1;
	module_place p0, p1;
	bool ok0 = keep_place(c, m0, &p0);
	bool ok1 = ok0 && keep_place(c, m1, &p1);
	if (!ok1) {
		free_place(&p0);
		if (ok0) free_place(&p1);
		return 1;
	}
	size_t s0 = (size_t)omem_get_size(p0.file), s1 = (size_t)omem_get_size(p1.file);
	action_lock(c->e);
	tsynth_remove_module(m0, net);
	tsynth_remove_module(m1, net);
	int r1 = load_module(c, p0.file, s0, m1, p1.x, p1.y, p1.z, 0);
	int r0 = load_module(c, p1.file, s1, m0, p0.x, p0.y, p0.z, 0);
	int32_t result = 0;
	if (r0 != m0 || r1 != m1) {
		// Both go back as they were.
		if (r0 >= 0) tsynth_remove_module(r0, net);
		if (r1 >= 0) tsynth_remove_module(r1, net);
		load_module(c, p0.file, s0, m0, p0.x, p0.y, p0.z, 0);
		load_module(c, p1.file, s1, m1, p1.x, p1.y, p1.z, 0);
		result = 1;
	}
	relink(c, &p0);
	relink(c, &p1);
	action_unlock(c->e);
	free_place(&p0);
	free_place(&p1);
	return result;
}

// Kind 41: par2 and par3 the controller's other MIDI binding.
int32_t ctl_midi(action_call* c)
{
	undo_action* a = c->a;
	if (!module_in_range(c, a->par0)) return 1;
	tsynth_net* net = net_of(c);
	action_lock(c->e);
	if (module_used(c, a->par0) && a->par1 >= 0 && (uint32_t)a->par1 < net->mods[a->par0].ctls_num) {
		tsynth_ctl* ctl = &net->mods[a->par0].ctls[a->par1];
		uint32_t p1 = ctl->midi_pars1, p2 = ctl->midi_pars2;
		tsynth_set_ctl_midi_in(a->par0, a->par1, (uint32_t)a->par2, (uint32_t)a->par3, net);
		a->par2 = (int32_t)p1;
		a->par3 = (int32_t)p2;
	}
	action_unlock(c->e);
	return 0;
}

// --- Merged project data (kind 42) ---
// Payload: pattern count p, module count q, the project's byte count (64-bit),
// p slots, q module numbers, the project file.

#define MERGE_HEADER 16

void clear_merge_marks(kalder_engine* e)
{
	for (int s = 0; s < e->pats_num && e->pats; s++)
		e->pats_info[s].flags &= ~(KALDER_PATTERN_INFO_FLAG_LOADED | KALDER_PATTERN_INFO_FLAG_MARK);
	if (!e->net) return;
	for (uint32_t i = 0; i < e->net->mods_num; i++)
		e->net->mods[i].flags2 &= ~(uint32_t)(TSYNTH_FLAG2_LOADED | TSYNTH_FLAG2_SAVE_MARK);
}

size_t count_loaded(kalder_engine* e, bool modules, int32_t* out)
{
	size_t k = 0;
	if (!modules) {
		for (int s = 0; s < e->pats_num && e->pats; s++) {
			if (!used_slot(e, s) || !(e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_LOADED)) continue;
			if (out) out[k] = s;
			k++;
		}
		return k;
	}
	for (uint32_t i = 0; e->net && i < e->net->mods_num; i++) {
		if (!tsynth_module_used((int)i, e->net) || !(e->net->mods[i].flags2 & TSYNTH_FLAG2_LOADED)) continue;
		if (out) out[k] = (int32_t)i;
		k++;
	}
	return k;
}

bool linked_with_output(tsynth_module* m)
{
	for (int i = 0; i < m->input_links_num; i++)
		if (m->input_links[i] == 0) return true;
	for (int i = 0; i < m->output_links_num; i++)
		if (m->output_links[i] == 0) return true;
	return false;
}

int32_t merge_first(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	size_t p = count_loaded(e, false, nullptr), q = count_loaded(e, true, nullptr);
	if (p == 0 && q == 0) return 0;
	if (p > 0) action_stop_playback(e);
	size_t lists = MERGE_HEADER + 4 * (p + q);
	uint8_t* d = (uint8_t*)action_znew(lists + 4096);
	if (!d) {
		clear_merge_marks(e);
		return 1;
	}
	payload_set_i32(d, 0, (int32_t)p);
	payload_set_i32(d, 1, (int32_t)q);
	count_loaded(e, false, (int32_t*)(d + MERGE_HEADER));
	count_loaded(e, true, (int32_t*)(d + MERGE_HEADER + 4 * p));
	for (size_t i = 0; i < p; i++) {
		int s = payload_i32(d + MERGE_HEADER, i);
		e->pats_info[s].flags = (e->pats_info[s].flags & ~KALDER_PATTERN_INFO_FLAG_LOADED) | KALDER_PATTERN_INFO_FLAG_MARK;
	}
	tsynth_net* net = e->net;
	for (size_t i = 0; i < q; i++) {
		tsynth_module* m = &net->mods[payload_i32(d + MERGE_HEADER, p + i)];
		m->flags2 = (m->flags2 & ~(uint32_t)TSYNTH_FLAG2_LOADED) | TSYNTH_FLAG2_SAVE_MARK;
		if (linked_with_output(m)) net->mods[0].flags2 |= TSYNTH_FLAG2_SAVE_MARK;
	}
	int fd = open_memory(d, lists);
	if (!fd) {
		omem_free(d);
		clear_merge_marks(e);
		return 1;
	}
	ofs_seek(fd, (int64_t)lists, 0);
	int r = kalder_save_proj_to_fd(fd, KALDER_SAVE_SELECTION, e);
	size_t len = (size_t)ofs_tell(fd);
	if (r != 0) {
		omem_free(ofs_get_data(fd));
		ofs_close(fd);
		clear_merge_marks(e);
		return 1;
	}
	d = (uint8_t*)close_memory(fd, len);
	if (!d) {
		clear_merge_marks(e);
		return 1;
	}
	payload_set_u64(d + 8, len - lists);
	a->data = d;
	return 0;
}

int32_t paste_data(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	if (c->forward && !a->data) return merge_first(c);
	size_t size = action_payload_size(a);
	if (size < MERGE_HEADER) return 1;
	uint8_t* d = (uint8_t*)a->data;
	uint32_t p = (uint32_t)payload_i32(d, 0), q = (uint32_t)payload_i32(d, 1);
	uint64_t len = payload_u64(d + 8);
	if ((uint64_t)p + q > (size - MERGE_HEADER) / 4) return 1;
	size_t lists = MERGE_HEADER + 4 * ((size_t)p + q);
	if (len > size - lists) return 1;
	int32_t* pats = (int32_t*)(d + MERGE_HEADER);
	if (!c->forward) {
		if (p > 0) {
			action_stop_playback(e);
			for (uint32_t i = 0; i < p; i++) kalder_remove_pattern(payload_i32(pats, i), e);
			kalder_update_solo_flag(e);
		}
		action_lock(e);
		for (uint32_t i = 0; i < q; i++) {
			int m = payload_i32(pats, p + i);
			if (m != 0) tsynth_remove_module(m, e->net);
		}
		action_unlock(e);
		return 0;
	}
	if (p > 0) {
		action_stop_playback(e);
		action_deselect_patterns(e);
	}
	if (q > 0) deselect_modules(c);
	int fd = open_memory(d + lists, (size_t)len);
	if (!fd) return 1;
	// The marks of what the load adds tell the undo what to remove.
	uint32_t mode = (p > 0 ? KALDER_LOAD_MERGE_PATTERNS : 0) | (q > 0 ? KALDER_LOAD_MERGE_MODULES : 0) |
		KALDER_LOAD_KEEP_MARKS;
	int r = kalder_load_proj_from_fd(fd, mode, e);   // locks what it changes itself
	ofs_close(fd);
	if (r != 0) {
		clear_merge_marks(e);
		return 1;
	}
	// The undo removes what this load made, wherever it landed.
	size_t p2 = count_loaded(e, false, nullptr), q2 = count_loaded(e, true, nullptr);
	if (p2 != p || q2 != q) {
		clear_merge_marks(e);
		return 1;
	}
	count_loaded(e, false, pats);
	count_loaded(e, true, pats + p);
	clear_merge_marks(e);
	return 0;
}

}

int32_t kalder_song_action(action_call* c)
{
	kalder_engine* e = c->e;
	undo_action* a = c->a;
	switch (a->type) {
	case KALDER_ACTION_NEW_PATTERN:
	case KALDER_ACTION_DELETE_PATTERNS:
	case KALDER_ACTION_CLONE_PATTERN:
	case KALDER_ACTION_DETACH_PATTERN:
	case KALDER_ACTION_INJECT_PATTERNS:
	case KALDER_ACTION_TOGGLE_SUPERTRACKS: action_stop_playback(e); break;
	default: break;
	}
	switch (a->type) {
	case KALDER_ACTION_UNMUTE_PATTERNS: return unmute_patterns(c);
	case KALDER_ACTION_PATTERN_MUTE_SOLO: return mute_solo(c);
	case KALDER_ACTION_NEW_PATTERN: return new_pattern(c);
	case KALDER_ACTION_DELETE_PATTERNS: return delete_patterns(c);
	case KALDER_ACTION_CLONE_PATTERN: return clone_patterns(c);
	case KALDER_ACTION_DETACH_PATTERN: return detach_patterns(c);
	case KALDER_ACTION_INJECT_PATTERNS: return inject_patterns(c);
	case KALDER_ACTION_MOVE_MODULE: return move_modules(c);
	case KALDER_ACTION_MODULE_FLAGS: return module_flags(c);
	case KALDER_ACTION_UNMUTE_MODULES: return unmute_modules(c);
	case KALDER_ACTION_MODULE_TUNE:
	case KALDER_ACTION_MODULE_NAME:
	case KALDER_ACTION_MODULE_COLOR:
	case KALDER_ACTION_MODULE_LAYER:
	case KALDER_ACTION_MODULE_SCALE:
	case KALDER_ACTION_MODULE_VISUALIZER: return module_field(c);
	case KALDER_ACTION_MODULE_MIDI_IN: return module_midi_in(c);
	case KALDER_ACTION_TOGGLE_LINK: return toggle_link(c);
	case KALDER_ACTION_ADD_LINKS:
	case KALDER_ACTION_REMOVE_LINKS: return links(c);
	case KALDER_ACTION_NEW_MODULE: return new_module(c);
	case KALDER_ACTION_DELETE_MODULES: return delete_modules(c);
	case KALDER_ACTION_CHANGE_MODULE: return change_module(c);
	case KALDER_ACTION_LOAD_MODULE: return load_module_action(c);
	case KALDER_ACTION_EXCHANGE_MODULES: return exchange_modules(c);
	case KALDER_ACTION_CTL_MIDI: return ctl_midi(c);
	case KALDER_ACTION_PASTE_DATA: return paste_data(c);
	case KALDER_ACTION_RESTART_POSITION: {
		int32_t v = e->restart_pos;
		e->restart_pos = kalder_clamp_song_line(a->par0);
		a->par0 = v;
		return 0;
	}
	case KALDER_ACTION_SONG_FLAGS: {
		uint32_t v = e->song_flags;
		e->song_flags = (uint32_t)a->par0;
		a->par0 = (int32_t)v;
		return 0;
	}
	case KALDER_ACTION_TOGGLE_SUPERTRACKS:
		action_lock(e);
		e->flags ^= KALDER_ENGINE_FLAG_SUPERTRACKS;
		action_unlock(e);
		kalder_reserve_play_states(e);
		return 0;
	case KALDER_ACTION_SUPERTRACK_MUTE:
		if ((uint32_t)a->par0 < 64) e->supertrack_mute[a->par0 / 32] ^= 1u << (a->par0 % 32);
		return 0;
	default: return 0;
	}
}

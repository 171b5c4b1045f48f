// Pattern slots and records: creation, clones, removal, compaction, size
// changes, track rotation, the timeline order with its play tracks and the list
// of patterns under the play position.
#include "engine/patterns.h"
#include "engine/rings.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstring>
#include <utility>

// Keeps the engine's pattern table: pats holds a record pointer per slot, and pats_info holds each
// slot's position, flags, clone parent and play track. sorted_pats lists the used slots in
// timeline order. Several slots may share one record: one slot owns it, and the others carry the
// clone flag and a parent slot, so removal frees a record only through a non-clone slot. Slot
// arrays and play states are grown on the main thread and swapped in under the host lock.
// kalder_sort_patterns orders the slots and assigns play tracks, which
// kalder_select_playing_patterns then uses to list what sounds at the current line.
const kalder_pattern kalder_pattern_placeholder = {};

namespace {

bool valid_slot(int slot, const kalder_engine* e)
{
	return e && e->pats && slot >= 0 && slot < e->pats_num;
}

// A used slot may still hold the placeholder; kalder_get_pattern filters it out.
bool slot_used(int slot, const kalder_engine* e)
{
	return valid_slot(slot, e) && e->pats[slot];
}

bool has_gui(const kalder_engine* e)
{
	return !(e->flags & KALDER_ENGINE_FLAG_NO_GUI);
}

int clamp_tracks(int t)
{
	return t < 1 ? 1 : (t > KALDER_MAX_TRACKS ? KALDER_MAX_TRACKS : t);
}

int clamp_lines(int l)
{
	return l < 1 ? 1 : (l > KALDER_MAX_LINES ? KALDER_MAX_LINES : l);
}

// Cell blocks: tracks and lines are bounded, so the product fits easily in 64 bits.
kalder_pattern_event* new_cells(int tracks, int lines, const char* owner)
{
	// omem_znew gives a zeroed block, so new patterns start with empty cells.
	size_t n = (size_t)(int64_t)tracks * (size_t)(int64_t)lines;
	return (kalder_pattern_event*)omem_znew(n * sizeof(kalder_pattern_event), owner);
}

size_t capacity_of(const void* block, size_t item)
{
	// Counts whole items in the block's allocated size, so a block larger than needed counts in
	// full; null gives 0.
	return block ? (size_t)(omem_get_size(block) / item) : 0;
}

// A copy of `block` in a block of `new_size` bytes, the rest zero.
void* grown_copy(const void* block, size_t new_size, const char* owner)
{
	uint8_t* b = (uint8_t*)omem_znew(new_size, owner);
	if (b && block) {
		size_t old = (size_t)omem_get_size(block);
		// Copies the smaller of the two sizes; the callers here only ever ask for a larger block.
		memcpy(b, block, old < new_size ? old : new_size);
	}
	return b;
}

// The render reads these arrays: new blocks are filled first and swapped in
// under the host lock, so the render never sees a freed block.
bool grow_slots(int new_num, kalder_engine* e)
{
	// A null pats forces a first allocation even when pats_num is already nonzero.
	if (new_num <= e->pats_num && e->pats) return true;
	size_t n = (size_t)new_num;
	kalder_pattern** pats = (kalder_pattern**)grown_copy(e->pats, n * sizeof(kalder_pattern*), "kalder_get_free_pattern_num");
	kalder_pattern_info* info =
		(kalder_pattern_info*)grown_copy(e->pats_info, n * sizeof(kalder_pattern_info), "kalder_get_free_pattern_num");
	int32_t* sorted = nullptr;
	// sorted_pats keeps its own capacity apart from pats_num, so it is reallocated only when too
	// small; otherwise sorted stays null and the old block is kept.
	if (capacity_of(e->sorted_pats, sizeof(int32_t)) < n)
		sorted = (int32_t*)grown_copy(e->sorted_pats, n * sizeof(int32_t), "kalder_sort_patterns");
	bool sorted_ok = sorted || capacity_of(e->sorted_pats, sizeof(int32_t)) >= n;
	// On any failure every new block is freed and the engine keeps its old arrays untouched.
	if (!pats || !info || !sorted_ok) {
		omem_free(pats);
		omem_free(info);
		omem_free(sorted);
		return false;
	}
	// Only the pointer swaps happen under the lock; allocation, copying and freeing stay outside
	// it, so the render is held up only briefly.
	kalder_host(KALDER_CB_LOCK, e);
	kalder_pattern** old_pats = e->pats;
	kalder_pattern_info* old_info = e->pats_info;
	int32_t* old_sorted = sorted ? e->sorted_pats : nullptr;
	e->pats = pats;
	e->pats_info = info;
	if (sorted) e->sorted_pats = sorted;
	e->pats_num = new_num;
	kalder_host(KALDER_CB_UNLOCK, e);
	omem_free(old_pats);
	omem_free(old_info);
	omem_free(old_sorted);
	// More slots may call for more play states. A failure here is ignored, since the slots are
	// already in place.
	kalder_reserve_play_states(e);
	return true;
}

// Slots needed to hold `slot`, in steps of 16.
int slots_for(int slot)
{
	// Slot 20 gives (20 / 16 + 1) * 16 = 32 slots.
	return (slot / KALDER_PAT_SLOTS_STEP + 1) * KALDER_PAT_SLOTS_STEP;
}

void free_record(kalder_pattern* p, kalder_engine* e)
{
	omem_free(p->data);
	omem_free(p->name);
	// Releases the record's atlas cell so that another pattern can take it.
	if (p->icon_num >= 0) kalder_free_icon_number(p->icon_num, e);
	omem_free(p);
}

// The slot that owns the record a clone shares: the highest slot holding the same
// record without being a clone.
int owner_slot(int slot, kalder_engine* e)
{
	if (!(e->pats_info[slot].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) return slot;
	for (int s = e->pats_num - 1; s >= 0; s--) {
		if (e->pats[s] == e->pats[slot] && !(e->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) return s;
	}
	// -1 when no non-clone slot holds the record any more; kalder_clone_pattern then falls back to
	// the stored parent.
	return -1;
}

void move_lines_cells(kalder_pattern* p, int dst, int src)
{
	// Copies one full stored row of data_xsize cells, not just the visible channels.
	memcpy(&p->data[(size_t)dst * p->data_xsize], &p->data[(size_t)src * p->data_xsize],
		(size_t)p->data_xsize * sizeof(kalder_pattern_event));
}

void clear_lines(kalder_pattern* p, int from, int to)   // to exclusive
{
	if (to <= from) return;
	memset(&p->data[(size_t)from * p->data_xsize], 0,
		(size_t)(to - from) * p->data_xsize * sizeof(kalder_pattern_event));
}

int floor_div32(int64_t v)
{
	// Rounds toward negative infinity: -1 and -32 give -1, -33 gives -2, and 31 gives 0.
	return (int)(v >= 0 ? v / 32 : -((-v + 31) / 32));
}

int supertrack_of(int y)
{
	// Supertracks are 32 units tall and centred on multiples of 32: y from -16 to 15 maps to 0,
	// and 16 to 47 maps to 1.
	return floor_div32((int64_t)y + 16);
}

// Pattern ids are unique, not ordered: the counter wraps.
int32_t take_pattern_id(kalder_engine* e)
{
	int32_t id = e->next_pat_id;
	// Increments as unsigned so the wrap from INT32_MAX to INT32_MIN is defined.
	e->next_pat_id = (int32_t)((uint32_t)id + 1u);
	return id;
}

int64_t end_of(int slot, kalder_engine* e)
{
	// The first line after the pattern, computed in 64 bits so an x near INT32_MAX plus lines
	// cannot overflow.
	return (int64_t)e->pats_info[slot].x + e->pats[slot]->lines;
}

}

kalder_pattern* kalder_get_pattern(int slot, kalder_engine* engine)
{
	// A placeholder counts as used in slot scans, but it is never handed out as a record.
	if (!slot_used(slot, engine) || engine->pats[slot] == KALDER_PATTERN_PLACEHOLDER) return nullptr;
	return engine->pats[slot];
}

int kalder_get_free_pattern_num(kalder_engine* engine)
{
	if (!engine) return -1;
	// The first null slot wins. A placeholder is not null, so reserved slots are skipped.
	for (int s = 0; s < engine->pats_num && engine->pats; s++) {
		if (!engine->pats[s]) return s;
	}
	// With no table yet slots start at 0. Otherwise the table grows by one step and its first new
	// slot is returned: a full table of 32 grows to 48 and returns 32.
	int first = engine->pats ? engine->pats_num : 0;
	if (!grow_slots(first + KALDER_PAT_SLOTS_STEP, engine)) return -1;
	return first;
}

int kalder_new_pattern_with_num(int slot, int lines, int tracks, int x, int y, uint32_t icon_seed,
	kalder_engine* engine)
{
	if (!engine || slot < 0) return -1;
	// A slot beyond the table grows it to the next multiple of 16 that contains the slot.
	if (slot >= engine->pats_num || !engine->pats) {
		if (!grow_slots(slots_for(slot), engine)) return -1;
	}
	// Whatever the slot held goes first, so nothing leaks.
	if (engine->pats[slot]) kalder_remove_pattern(slot, engine);
	// Out-of-range sizes are clamped, not refused: 0 tracks becomes 1.
	tracks = clamp_tracks(tracks);
	lines = clamp_lines(lines);
	kalder_pattern* p = (kalder_pattern*)omem_znew(sizeof(kalder_pattern), "kalder_new_pattern_with_num");
	if (!p) return -1;
	p->data = new_cells(tracks, lines, "kalder_new_pattern_with_num");
	if (!p->data) {
		omem_free(p);
		return -1;
	}
	// The stored block and the visible size start equal. Later size changes may set channels and
	// lines below data_xsize and data_ysize without reallocating.
	p->channels = p->data_xsize = tracks;
	p->lines = p->data_ysize = lines;
	p->ysize = 32;
	p->flags = 0;
	p->id = take_pattern_id(engine);
	p->name = nullptr;
	kalder_make_pattern_icon(p->icon, icon_seed);
	p->bg_color[0] = p->bg_color[1] = p->bg_color[2] = 255;
	// -1 means no atlas cell yet; kalder_draw_pattern_icon takes one the first time it draws the
	// pattern.
	p->icon_num = -1;
	kalder_pattern_info* info = &engine->pats_info[slot];
	info->flags = 0;
	info->x = x;
	info->y = y;
	info->play_track = 0;
	engine->pats[slot] = p;
	return slot;
}

int kalder_new_pattern(int lines, int tracks, int x, int y, uint32_t icon_seed, kalder_engine* engine)
{
	int slot = kalder_get_free_pattern_num(engine);
	if (slot < 0) return -1;
	return kalder_new_pattern_with_num(slot, lines, tracks, x, y, icon_seed, engine);
}

int kalder_clone_pattern(int slot, int x, int y, kalder_engine* engine)
{
	// Only real records can be cloned: empty and placeholder slots give -1.
	if (!kalder_get_pattern(slot, engine)) return -1;
	int parent = owner_slot(slot, engine);
	// When no owner holds the record any more, the source's own parent is reused.
	if (parent < 0) parent = engine->pats_info[slot].parent;
	uint32_t flags = engine->pats_info[slot].flags;
	kalder_pattern* rec = engine->pats[slot];
	// This call may replace pats and pats_info. The record and flags are therefore read before it,
	// and the info pointer is taken after it.
	int c = kalder_get_free_pattern_num(engine);
	if (c < 0) return -1;
	engine->pats[c] = rec;
	kalder_pattern_info* info = &engine->pats_info[c];
	info->x = x;
	info->y = y;
	// The clone keeps only the mute and solo flags of its source and always gets the clone flag.
	info->flags = (flags & (KALDER_PATTERN_INFO_FLAG_MUTE | KALDER_PATTERN_INFO_FLAG_SOLO)) |
		KALDER_PATTERN_INFO_FLAG_CLONE;
	info->parent = parent;
	info->play_track = 0;
	return c;
}

int kalder_detach_pattern(int slot, kalder_engine* engine)
{
	kalder_pattern* src = kalder_get_pattern(slot, engine);
	if (!src) return -1;
	kalder_pattern_info* info = &engine->pats_info[slot];
	// A slot that already owns its record is left as is and counts as success.
	if (!(info->flags & KALDER_PATTERN_INFO_FLAG_CLONE)) return 0;
	// The record is copied, then its cells and name are replaced by copies of their own, so that
	// freeing either slot later cannot free the other's.
	kalder_pattern* p = (kalder_pattern*)omem_clone(src);
	kalder_pattern_event* cells = (kalder_pattern_event*)omem_clone(src->data);
	char* name = src->name ? (char*)omem_clone(src->name) : nullptr;
	if (!p || (src->data && !cells) || (src->name && !name)) {
		omem_free(p);
		omem_free(cells);
		omem_free(name);
		return -1;
	}
	p->data = cells;
	p->name = name;
	// The copy has no atlas cell and a new id, so it becomes a distinct pattern whose icon is
	// taken again when drawn.
	p->icon_num = -1;
	p->id = take_pattern_id(engine);
	info->flags &= ~(uint32_t)KALDER_PATTERN_INFO_FLAG_CLONE;
	engine->pats[slot] = p;
	return 0;
}

void kalder_make_clone(int slot, int parent, kalder_engine* engine)
{
	kalder_pattern* own = kalder_get_pattern(slot, engine);
	if (!own || !kalder_get_pattern(parent, engine)) return;
	// A slot that is already a clone is not re-pointed.
	if (engine->pats_info[slot].flags & KALDER_PATTERN_INFO_FLAG_CLONE) return;
	// A clone refers to the slot that owns the record; and a slot cannot become a
	// clone of a record it owns itself (freeing it would free the parent's cells).
	int owner = owner_slot(parent, engine);
	if (owner < 0 || engine->pats[owner] == own) return;
	// Frees the slot's own record, and clears every other slot sharing it, before the slot starts
	// sharing the owner's record.
	kalder_remove_pattern(slot, engine);
	engine->pats_info[slot].flags |= KALDER_PATTERN_INFO_FLAG_CLONE;
	engine->pats_info[slot].parent = owner;
	engine->pats[slot] = engine->pats[owner];
}

void kalder_remove_pattern(int slot, kalder_engine* engine)
{
	if (!slot_used(slot, engine)) return;
	kalder_pattern* p = engine->pats[slot];
	// Clone and placeholder slots only drop their pointer, because the record belongs to its
	// owner.
	if (p == KALDER_PATTERN_PLACEHOLDER || (engine->pats_info[slot].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) {
		engine->pats[slot] = nullptr;
		return;
	}
	// Removing the owner clears every slot sharing the record, so no clone is left pointing at
	// freed memory; their clone flags stay in pats_info.
	for (int s = 0; s < engine->pats_num; s++) {
		if (engine->pats[s] == p) engine->pats[s] = nullptr;
	}
	free_record(p, engine);
}

int kalder_reserve_clone_slot(int parent, int x, int y, kalder_engine* engine)
{
	int c = kalder_get_free_pattern_num(engine);
	if (c < 0) return -1;
	// The placeholder marks the slot as taken, so free-slot searches skip it until a record is put
	// there.
	engine->pats[c] = KALDER_PATTERN_PLACEHOLDER;
	kalder_pattern_info* info = &engine->pats_info[c];
	// The info is cleared, so the reserved slot carries no flags and play track 0.
	memset(info, 0, sizeof(*info));
	info->parent = parent;
	info->x = x;
	info->y = y;
	return c;
}

void kalder_set_pattern_flags(int slot, uint32_t pat_flags, uint32_t info_flags, int set, kalder_engine* engine)
{
	if (!valid_slot(slot, engine)) return;
	// Info flags apply even to empty or placeholder slots, while record flags need a real record;
	// on a shared record they reach every clone.
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	kalder_pattern_info* info = &engine->pats_info[slot];
	if (set) {
		if (p) p->flags |= pat_flags;
		info->flags |= info_flags;
	} else {
		if (p) p->flags &= ~pat_flags;
		info->flags &= ~info_flags;
	}
}

void kalder_set_pattern_name(int slot, const char* name, kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p) return;
	char* copy = nullptr;
	if (name) {
		size_t len = strlen(name);
		// The new name is copied before the old one is freed, so a failed allocation leaves the
		// old name in place.
		copy = (char*)omem_new(len + 1, "kalder_set_pattern_name");
		if (!copy) return;
		memcpy(copy, name, len + 1);
	}
	omem_free(p->name);
	p->name = copy;
}

int kalder_find_pattern_by_name(const char* name, kalder_engine* engine)
{
	if (!name || !engine) return -1;
	// Returns the lowest matching slot, which may be a clone that shares the named record.
	for (int s = 0; s < engine->pats_num && engine->pats; s++) {
		kalder_pattern* p = kalder_get_pattern(s, engine);
		if (p && p->name && strcmp(p->name, name) == 0) return s;
	}
	return -1;
}

kalder_pattern_event* kalder_get_pattern_cell(int slot, int track, int line, kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p || !p->data || track < 0 || track >= p->channels || line < 0 || line >= p->lines) return nullptr;
	// Rows lie data_xsize cells apart, not channels apart, because the stored block may be wider
	// than the visible tracks.
	return &p->data[(size_t)line * p->data_xsize + track];
}

uint32_t kalder_get_pattern_region_mask(int slot, int x, int y, int xsize, int ysize, kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p || !p->data) return 0;
	// The region is clipped to the visible pattern in 64 bits, so huge or negative values neither
	// overflow nor read outside it. For example, x = -2 with xsize 5 on 4 channels covers tracks 0
	// to 2.
	int64_t x0 = x, y0 = y, w = xsize, h = ysize;
	if (x0 < 0) {
		w += x0;
		x0 = 0;
	}
	if (x0 + w > p->channels) w = p->channels - x0;
	if (y0 < 0) {
		h += y0;
		y0 = 0;
	}
	if (y0 + h > p->lines) h = p->lines - y0;
	uint32_t mask = 0;
	for (int64_t l = y0; l < y0 + h; l++) {
		for (int64_t t = x0; t < x0 + w; t++) {
			const kalder_pattern_event* c = &p->data[l * p->data_xsize + t];
			// Each bit is set when any cell in the region has that field or byte set. Bit 0 is
			// note, 1 velocity, 2 module, 3 and 4 the high and low bytes of ctl_effect, and 5 and
			// 6 those of value.
			if (c->note) mask |= 1;
			if (c->velocity) mask |= 2;
			if (c->module) mask |= 4;
			if (c->ctl_effect & 0xFF00) mask |= 8;
			if (c->ctl_effect & 0xFF) mask |= 0x10;
			if (c->value & 0xFF00) mask |= 0x20;
			if (c->value & 0xFF) mask |= 0x40;
		}
	}
	return mask;
}

int kalder_pattern_set_number_of_lines(int slot, int lines, int rescale, kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p) return -1;
	int L = clamp_lines(lines);
	int O = p->lines;
	// The block only grows. Shrinking just lowers lines, and the hidden cells stay in the block.
	if (L > p->data_ysize) {
		size_t bytes = (size_t)p->data_xsize * (size_t)L * sizeof(kalder_pattern_event);
		kalder_pattern_event* cells = (kalder_pattern_event*)grown_copy(p->data, bytes, "kalder_pattern_set_number_of_lines");
		if (!cells) {
			olog_message("kalder_pattern_set_number_of_lines(): memory realloc (%d,%d) error\n", L, (int)bytes);
			return -1;
		}
		omem_free(p->data);
		p->data = cells;
		p->data_ysize = L;
	}
	if (rescale) {
		if (O < L) {
			// Growing by a whole factor spreads the lines out: 4 to 16 lines gives f = 4, so old
			// line i moves to 4i and the three lines after it are cleared. The loop runs bottom
			// up, so no source is overwritten before it moves. With f = 1 lines are only added.
			int f = O ? L / O : 0;
			if (f > 1) {
				for (int t = L - f; t >= 0; t -= f) {
					move_lines_cells(p, t, t / f);
					clear_lines(p, t + 1, t + f);
				}
			}
		} else if (L < O) {
			int f = O / L;
			if (f > 1) {
				for (int t = 0; t < L; t++) move_lines_cells(p, t, t * f);
				clear_lines(p, L, O);
			}
		}
	}
	// Without rescale, or with a factor of 1, only the visible line count changes.
	p->lines = L;
	return 0;
}

void kalder_pattern_set_number_of_tracks(int slot, int tracks, kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p) return;
	int T = clamp_tracks(tracks);
	// The block is rebuilt because rows lie data_xsize apart. Each old row is copied to the start
	// of its new, wider row, and the new columns stay zero.
	if (T > p->data_xsize) {
		kalder_pattern_event* cells = new_cells(T, p->data_ysize, "kalder_pattern_set_number_of_tracks");
		if (!cells) return;
		for (int l = 0; l < p->data_ysize; l++)
			memcpy(&cells[(size_t)l * T], &p->data[(size_t)l * p->data_xsize],
				(size_t)p->data_xsize * sizeof(kalder_pattern_event));
		omem_free(p->data);
		p->data = cells;
		p->data_xsize = T;
	}
	// Narrowing only hides tracks; their cells stay in the block.
	p->channels = T;
}

int kalder_rotate_pattern_track(int slot, int track, int first, int count, int shift, int period,
	kalder_engine* engine)
{
	kalder_pattern* p = kalder_get_pattern(slot, engine);
	if (!p || track < 0 || track >= p->channels || shift == 0) return -1;
	int64_t f = first;
	// count 0 means up to the pattern end; the range is then clipped to the pattern.
	int64_t e = count ? f + count : (int64_t)p->lines;
	if (f < 0) f = 0;
	if (e > p->lines) e = p->lines;
	int64_t len = e - f;
	if (len <= 0) return -1;
	int64_t k = shift;
	// A negative shift becomes the equal forward one: len 10 with shift -3 gives k = 7, and shift
	// -10 gives 0.
	if (k < 0) k = len - ((-k) % len);
	k %= len;
	if (k == 0) return 0;
	// The wrapped cells come from first+period-m: that range must lie inside.
	if (period && (period < 0 || f + period > e || period < (k < 16 ? k : 16))) return -1;
	// The result equals passes of at most 16 lines, each taking the cells just
	// before first+period (the range end without a period) to the front: line l
	// becomes old line l - k, where lines before `first` repeat the period
	// [first, first+period) leftwards. One pass: rotate the period by k, then
	// fill the rest from below, top down.
	const size_t stride = (size_t)p->data_xsize;
	kalder_pattern_event* col = p->data + track;
	const int64_t a = period ? period : len;
	const int64_t pe = f + a;
	auto cell = [&](int64_t l) -> kalder_pattern_event& { return col[(size_t)l * stride]; };
	auto reverse = [&](int64_t lo, int64_t hi) {   // hi exclusive
		for (hi--; lo < hi; lo++, hi--) std::swap(cell(lo), cell(hi));
	};
	int64_t r = k % a;
	if (r) {
		reverse(f, pe);
		reverse(f, f + r);
		reverse(f + r, pe);
	}
	// The fill runs bottom up, so each source l - k is read before it is overwritten.
	for (int64_t l = e - 1; l >= pe; l--) cell(l) = l - k >= pe ? cell(l - k) : cell(f + (l - f) % a);
	return 0;
}

int kalder_reserve_play_states(kalder_engine* engine)
{
	// Only engines that grow play states on demand reserve them here; all others return 0 at once.
	if (!engine || !(engine->flags & KALDER_ENGINE_FLAG_GROW_PLAY_STATES)) return 0;
	// Supertrack engines reserve the full cap. Other engines reserve one state per slot up to that
	// cap, because overlapping patterns never outnumber slots.
	size_t want = (engine->flags & KALDER_ENGINE_FLAG_SUPERTRACKS) ? KALDER_MAX_PLAY_STATES
		: (size_t)(engine->pats_num < KALDER_MAX_PLAY_STATES ? engine->pats_num : KALDER_MAX_PLAY_STATES);
	if (capacity_of(engine->pat_state, sizeof(kalder_play_state)) >= want) return 0;
	kalder_play_state* states =
		(kalder_play_state*)grown_copy(engine->pat_state, want * sizeof(kalder_play_state), "kalder_sort_patterns");
	if (!states) return -1;
	// Swapped under the lock as in grow_slots. pat_state_size is left as is; kalder_sort_patterns
	// raises it within this room.
	kalder_host(KALDER_CB_LOCK, engine);
	kalder_play_state* old = engine->pat_state;
	engine->pat_state = states;
	kalder_host(KALDER_CB_UNLOCK, engine);
	omem_free(old);
	return 0;
}

void kalder_sort_patterns(kalder_engine* engine)
{
	if (!engine || (engine->flags & KALDER_ENGINE_FLAG_NO_SORT)) return;
	kalder_engine* e = engine;
	// Both are zeroed first, so a missing table leaves an empty order.
	e->proj_lines = 0;
	e->sorted_pats_num = 0;
	if (!e->pats || !e->sorted_pats) return;
	int cap = (int)capacity_of(e->sorted_pats, sizeof(int32_t));
	int n = 0;
	int64_t proj = 0;
	// Lists at most the capacity of sorted_pats, which grow_slots keeps at pats_num or more.
	for (int s = 0; s < e->pats_num && n < cap; s++) {
		if (!e->pats[s]) continue;
		e->sorted_pats[n++] = s;
		int64_t end = end_of(s, e);
		if (end > proj) proj = end;
	}
	// proj_lines is the furthest pattern end, clamped to INT32_MAX.
	e->proj_lines = proj > INT32_MAX ? INT32_MAX : (int32_t)proj;
	e->sorted_pats_num = n;
	// Insertion sort: x ascending, then shorter first, then slot order.
	for (int i = 1; i < n; i++) {
		int32_t v = e->sorted_pats[i];
		int32_t vx = e->pats_info[v].x;
		int32_t vl = e->pats[v]->lines;
		int j = i - 1;
		while (j >= 0) {
			int32_t w = e->sorted_pats[j];
			int32_t wx = e->pats_info[w].x;
			if (wx < vx || (wx == vx && e->pats[w]->lines <= vl)) break;
			e->sorted_pats[j + 1] = w;
			j--;
		}
		e->sorted_pats[j + 1] = v;
	}

	if (e->flags & KALDER_ENGINE_FLAG_GROW_PLAY_STATES) {
		int need = 0;
		if (e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS) {
			for (int i = 0; i < n; i++) {
				int st = supertrack_of(e->pats_info[e->sorted_pats[i]].y);
				if (st < 0) st = 0;
				if (st + 1 > need) need = st + 1;
			}
		} else {
			// Otherwise the most patterns sounding at once decide how many play states are needed.
			need = kalder_count_overlapping_patterns(e);
		}
		if (need > KALDER_MAX_PLAY_STATES) need = KALDER_MAX_PLAY_STATES;
		// Never allocates here (the render sorts): room was made on the main thread.
		int room = (int)capacity_of(e->pat_state, sizeof(kalder_play_state));
		if (need > room) need = room;
		// Only states beyond the old count are cleared and reset, so the existing ones keep their
		// playing state.
		if (need > e->pat_state_size) {
			for (int i = e->pat_state_size; i < need; i++) {
				memset(&e->pat_state[i], 0, sizeof(kalder_play_state));
				kalder_reset_play_state(&e->pat_state[i], e);
			}
			e->pat_state_size = need;
		}
	}
	if (n == 0) return;

	const int states = e->pat_state_size;
	if (e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS) {
		for (int i = 0; i < n; i++) {
			kalder_pattern_info* info = &e->pats_info[e->sorted_pats[i]];
			// Each pattern plays on its supertrack, clamped to the available states; with no state
			// at all t ends at 0.
			int t = supertrack_of(info->y);
			if (t > states - 1) t = states - 1;
			if (t < 0) t = 0;
			info->play_track = t;
			info->notes_tracks = 0;
		}
		return;
	}
	int32_t last[KALDER_MAX_PLAY_STATES];   // slot last given to each play track, -1 none
	for (int t = 0; t < KALDER_MAX_PLAY_STATES; t++) last[t] = -1;
	int used = 0;
	for (int i = 0; i < n; i++) {
		int s = e->sorted_pats[i];
		kalder_pattern_info* info = &e->pats_info[s];
		// A pattern takes the first track whose last pattern ended by its start, searching only up
		// to one past the highest track in use. With two or more states, patterns at x 0 (16
		// lines), x 8 and x 16 go to tracks 0, 1 and 0, since the first ends at 16.
		int limit = used + 1 < states ? used + 1 : states;
		int t = -1;
		for (int c = 0; c < limit; c++) {
			if (last[c] < 0 || end_of(last[c], e) <= info->x) {
				t = c;
				break;
			}
		}
		// When every searched track is busy, the pattern shares the last play track.
		if (t < 0) t = states - 1;
		if (t < 0) t = 0;   // no play state at all: nothing will play it
		last[t] = s;
		if (t >= used) {
			used = t + 1;
			if (t + 1 < KALDER_MAX_PLAY_STATES) last[t + 1] = -1;
		}
		info->play_track = t;
		info->notes_tracks = 0;
	}
}

int kalder_count_overlapping_patterns(kalder_engine* engine)
{
	if (!engine || !engine->sorted_pats) return 0;
	kalder_engine* e = engine;
	int32_t table[KALDER_MAX_PLAY_STATES];
	for (int i = 0; i < KALDER_MAX_PLAY_STATES; i++) table[i] = -1;
	int range = 0;   // highest used entry + 1
	int live = 0, best = 0;
	// Patterns come in start order. Each takes the first free table entry, then entries whose
	// pattern ended by this start are dropped. Starts 0, 4 and 20 with lengths 8, 8 and 4 leave 1,
	// 2 and 1 patterns live, so the result is 2.
	for (int i = 0; i < e->sorted_pats_num; i++) {
		int s = e->sorted_pats[i];
		if (!e->pats[s]) continue;
		for (int k = 0; k < KALDER_MAX_PLAY_STATES; k++) {
			if (table[k] < 0) {
				table[k] = s;
				if (k + 1 > range) range = k + 1;
				break;
			}
		}
		live++;
		int32_t x = e->pats_info[s].x;
		for (int k = 0; k < range; k++) {
			if (table[k] >= 0 && end_of(table[k], e) <= x) {
				table[k] = -1;
				live--;
			}
		}
		while (range > 0 && table[range - 1] < 0) range--;
		// The peak is taken after the dropping, so a pattern that starts where another ends does
		// not count as an overlap.
		if (live > best) best = live;
	}
	return best;
}

void kalder_select_playing_patterns(int first, kalder_engine* engine)
{
	if (!engine) return;
	kalder_engine* e = engine;
	// The list is ended at index 0 first, so every early return leaves it empty.
	e->playing_pats[0] = -1;
	e->last_sorted_pat = -1;
	if (e->sorted_pats_num <= 0 || !e->sorted_pats || !e->pats || e->pat_state_size <= 0 || !e->pat_state) return;
	// c is the current play line, read from the shared line counter.
	int c = kalder_shared(e->line).load(std::memory_order_relaxed);
	int n = 0;
	// The scan stops at the first pattern that starts after c. Patterns that ended at or before c
	// are passed over but still advance last_sorted_pat.
	for (int j = first < 0 ? 0 : first; j < e->sorted_pats_num; j++) {
		int s = e->sorted_pats[j];
		if (!e->pats[s]) continue;
		const kalder_pattern_info* info = &e->pats_info[s];
		if (info->x > c) break;
		if ((int64_t)c < end_of(s, e)) {
			int t = info->play_track;
			// A play track is reset once, before its first use; the initialised flag keeps later
			// passes from resetting it mid-play.
			if (t >= 0 && t < e->pat_state_size && !e->pat_state[t].initialised) {
				kalder_reset_play_state(&e->pat_state[t], e);
				e->pat_state[t].initialised = 1;
			}
			// The list holds indices into sorted_pats, not slot numbers.
			e->playing_pats[n++] = j;
			// When the list is full it ends at pat_state_size entries, without a -1 mark.
			if (n >= e->pat_state_size) return;
		}
		e->last_sorted_pat = j;
	}
	if (n < e->pat_state_size) e->playing_pats[n] = -1;
}

void kalder_update_solo_flag(kalder_engine* engine)
{
	if (!engine) return;
	uint8_t solo = 0;
	for (int s = 0; s < engine->pats_num && engine->pats; s++) {
		if (engine->pats[s] && (engine->pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_SOLO)) {
			solo = 1;
			break;
		}
	}
	// pats_solo is 1 when any used slot, clones included, has the solo flag.
	engine->pats_solo = solo;
}

int32_t* kalder_optimize_patterns_and_save_holes(size_t* bytes, kalder_engine* engine)
{
	int32_t* list = nullptr;
	size_t used = 0;   // pairs
	if (bytes) {
		*bytes = 0;
		// With bytes given, a list of 16 start and length pairs is prepared and grown 16 pairs at
		// a time. With bytes null, no list is kept and null is returned after compacting.
		list = (int32_t*)omem_new(16 * 2 * sizeof(int32_t), "kalder_optimize_patterns_and_save_holes");
		if (!list) return nullptr;
	}
	if (!engine || !engine->pats) return list;
	kalder_engine* e = engine;
	int run_start = -1, run = 0;
	// Each run of empty slots is closed, when the next used slot is met, by shifting all later
	// slots down by the run's length. Trailing empty slots are never closed or listed. Slots A _ _
	// B _ C give pairs (1,2) and (2,1) and end as A B C _ _ _.
	for (int i = 0; i < e->pats_num; i++) {
		if (!e->pats[i]) {
			if (run == 0) run_start = i;
			run++;
			continue;
		}
		if (run == 0) continue;
		int a = run_start, n = run;
		if (list) {
			if ((used + 1) * 2 * sizeof(int32_t) > omem_get_size(list)) {
				int32_t* l2 = (int32_t*)omem_resize(list, (used + 16) * 2 * sizeof(int32_t));
				// Without room to record the run the hole stays, so the list still
				// undoes exactly what was done.
				if (!l2) break;
				list = l2;
			}
			// The start is recorded in the positions after the earlier runs were closed;
			// kalder_insert_pattern_holes undoes this by adding the lengths already reopened.
			list[used * 2] = a;
			list[used * 2 + 1] = n;
			used++;
		}
		int moved = e->pats_num - (a + n);
		memmove(&e->pats[a], &e->pats[a + n], (size_t)moved * sizeof(kalder_pattern*));
		memmove(&e->pats_info[a], &e->pats_info[a + n], (size_t)moved * sizeof(kalder_pattern_info));
		for (int k = e->pats_num - n; k < e->pats_num; k++) {
			e->pats[k] = nullptr;
			memset(&e->pats_info[k], 0, sizeof(kalder_pattern_info));
		}
		// Clone parents beyond the run move down with their slots; cur_pattern moves with them
		// only when there is a user interface.
		for (int k = 0; k < e->pats_num; k++) {
			if (e->pats[k] && (e->pats_info[k].flags & KALDER_PATTERN_INFO_FLAG_CLONE) &&
				e->pats_info[k].parent >= a + n)
				e->pats_info[k].parent -= n;
		}
		if (has_gui(e) && e->cur_pattern >= a + n) e->cur_pattern -= n;
		i = a;   // the moved slot now sits at a; the scan goes on after it
		run = 0;
	}
	if (bytes) *bytes = used * 2 * sizeof(int32_t);
	return list;
}

void kalder_insert_pattern_holes(size_t bytes, const int32_t* list, kalder_engine* engine)
{
	if (!engine || !engine->pats || !list) return;
	kalder_engine* e = engine;
	size_t pairs = bytes / (2 * sizeof(int32_t));
	int64_t d = 0;
	for (size_t i = 0; i < pairs; i++) {
		int64_t a = list[i * 2], n = list[i * 2 + 1];
		// Each start is shifted by the holes already reopened. Pairs (1,2) and (2,1) on A B C _ _
		// _ open two slots at 1, then one at 2 + 2 = 4, giving A _ _ B _ C; slots pushed past the
		// end are dropped.
		int64_t p = a + d;
		d += n;
		// Pairs with no length or a start outside the table are skipped but still count toward
		// later shifts, and a run is cut at the table end.
		if (n <= 0 || p < 0 || p >= e->pats_num) continue;
		if (n > e->pats_num - p) n = e->pats_num - p;
		int64_t moved = e->pats_num - n - p;
		memmove(&e->pats[p + n], &e->pats[p], (size_t)moved * sizeof(kalder_pattern*));
		memmove(&e->pats_info[p + n], &e->pats_info[p], (size_t)moved * sizeof(kalder_pattern_info));
		for (int64_t k = p; k < p + n; k++) {
			e->pats[k] = nullptr;
			memset(&e->pats_info[k], 0, sizeof(kalder_pattern_info));
		}
		for (int k = 0; k < e->pats_num; k++) {
			if (e->pats[k] && (e->pats_info[k].flags & KALDER_PATTERN_INFO_FLAG_CLONE) && e->pats_info[k].parent >= p)
				e->pats_info[k].parent += (int32_t)n;
		}
		if (has_gui(e) && e->cur_pattern >= p) e->cur_pattern += (int32_t)n;
	}
}

// The project loader: recognises the content, prepares the engine (rebuilt in
// place for a load, slot 0 stopped for a merge), reads the blocks into pattern
// and module records, and runs the finishing passes that resolve clones, module
// numbers and links.
//
// Nothing is replaced before the file is known: a file that is neither a
// project file nor a song an import reader accepts leaves the engine as it was.
// Once a project file is being read, a fault in it ends the reading and the
// finishing passes still run, so the engine holds what came before the fault
// with every clone and link resolved or removed. No size, count or number from
// the file is used before it was checked.
#include "engine/import.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "engine/project_internal.h"
#include "engine/transport.h"
#include "base/ofs.h"
#include "base/oftype.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/osymtab.h"
#include "engine/load_budget.h"
#include <cstring>

namespace {

const uint8_t g_project_magic[8] = { 'K', 'L', 'D', 'R', 0, 0, 0, 0 };

// One pattern record, collected block by block and consumed at "PEND". Tracks,
// height, flags, placement, position and colours carry over to the next record.
struct pattern_record
{
	kalder_pattern_event* cells;   // omem, cells_bytes bytes, or null
	uint64_t cells_bytes;
	char* name;                    // omem with 4 spare bytes, or null
	int32_t lines;
	int32_t tracks;
	int32_t ysize;
	uint32_t flags;
	uint16_t icon[16];
	uint8_t has_icon;
	int32_t parent;                // -1: not a clone
	int32_t parent_id;
	uint8_t has_parent_id;
	uint32_t info_flags;
	int32_t x, y;
	uint8_t fg_color[3];
	uint8_t bg_color[3];
};

// Positions of one created module's input links on their sources.
struct link_pos
{
	int32_t* pos;
	int32_t num;
};

struct load_state
{
	kalder_engine* e;
	kalder_loader* l;
	uint32_t options;
	bool merge;
	bool read_patterns;
	bool read_modules;
	pattern_record pat;
	kalder_mod_record mod;
	int32_t file_pat;        // index of the pattern record being read
	int32_t file_mod;
	int32_t file_cur_pattern;   // "PATN" as the file numbers it; -1 none
	osymtab* pat_map;        // file pattern index -> slot, where they differ
	osymtab* mod_map;        // file module index -> module number
	link_pos* positions;     // omem, indexed by module number
	int32_t* out_inputs;     // the Output's input links in the file
	int32_t out_inputs_num;
	int64_t cells_total;     // cells of the patterns taken so far, <= KALDER_LOAD_MAX_CELLS
};

void reset_pattern_record(pattern_record* p)
{
	p->cells = (kalder_pattern_event*)omem_free(p->cells);
	p->cells_bytes = 0;
	p->name = (char*)omem_free(p->name);
	p->lines = 0;
	p->has_icon = 0;
	p->parent = -1;
	p->parent_id = 0;
	p->has_parent_id = 0;
}

int32_t map_get(osymtab* map, int32_t index)
{
	return map && index >= 0 ? osymtab_hex_iget((uint32_t)index, index, map) : index;
}

// file index -> number, creating the map on first use. False when it cannot be made.
bool map_set(osymtab** map, int32_t index, int32_t number)
{
	if (!*map) {
		*map = osymtab_new(5);
		if (!*map) return false;
	}
	osymtab_hex_iset((uint32_t)index, number, *map);
	return true;
}

void free_map(osymtab* map)
{
	if (map) osymtab_remove(map);
}

bool is_independent(int slot, kalder_engine* e)
{
	return kalder_get_pattern(slot, e) && !(e->pats_info[slot].flags & KALDER_PATTERN_INFO_FLAG_CLONE);
}

// ---- project blocks ----

void take_project_block(load_state* st)
{
	kalder_engine* e = st->e;
	kalder_loader* l = st->l;
	int32_t v = l->value;
	switch (l->type) {
	case KALDER_BLOCK_BVER:
		if (!(st->options & KALDER_LOAD_NO_BVER)) {
			e->version = (uint32_t)v;
			if (e->net) e->net->host_value = v;
		}
		break;
	case KALDER_BLOCK_SFGS: e->song_flags = (uint32_t)v; break;
	case KALDER_BLOCK_BPM: e->bpm = kalder_clamp_bpm((v & 0xFFFF) ? (v & 0xFFFF) : 125); break;
	case KALDER_BLOCK_SPED: e->speed = kalder_clamp_speed((v & 0xFF) ? (v & 0xFF) : 6); break;
	// A grid below 2 would make snaps, grid lines and the metronome divide by 0.
	case KALDER_BLOCK_TGRD: e->tgrid = (uint8_t)kalder_clamp_int(v, 2, 255); break;
	case KALDER_BLOCK_TGD2: e->tgrid2 = (uint8_t)kalder_clamp_int(v, 2, 255); break;
	case KALDER_BLOCK_GVOL:
		if (e->net) e->net->global_volume = kalder_clamp_int(v, 0, KALDER_GLOBAL_VOLUME_MAX);
		break;
	case KALDER_BLOCK_NAME: {
		if (st->options & KALDER_LOAD_KEEP_NAME) break;
		char* name = kalder_take_text(l, 0);
		if (!name || !name[0]) {
			if (st->options & KALDER_LOAD_NO_EMPTY_NAME) {
				omem_free(name);
				break;
			}
			if (!name) name = omem_strdup("");
		}
		if (name) {
			omem_free(e->name);
			e->name = name;
		}
		break;
	}
	case KALDER_BLOCK_MSCL: e->mod_scale = v; break;
	case KALDER_BLOCK_MZOO: e->mod_zoom = v; break;
	case KALDER_BLOCK_MXOF: e->mod_xoff = v; break;
	case KALDER_BLOCK_MYOF: e->mod_yoff = v; break;
	case KALDER_BLOCK_LMSK: e->layers_mask = (uint32_t)v; break;
	case KALDER_BLOCK_CURL: e->cur_layer = v; break;
	case KALDER_BLOCK_TIME:
		e->line = kalder_clamp_song_line(v);
		e->restored_pos = 1;
		break;
	case KALDER_BLOCK_REPS: e->restart_pos = kalder_clamp_song_line(v); break;
	case KALDER_BLOCK_SELS: e->sel_module = v; break;
	case KALDER_BLOCK_LGEN: e->selected_module = v; break;
	case KALDER_BLOCK_PATN:
		e->cur_pattern = v;
		st->file_cur_pattern = v;
		break;
	case KALDER_BLOCK_PATT: e->pat_cursor_track = v; break;
	case KALDER_BLOCK_PATL: e->pat_cursor_line = v; break;
	case KALDER_BLOCK_JAMD: e->jump_mode = (uint8_t)v; break;
	case KALDER_BLOCK_FLGS: {
		uint32_t f = e->flags & ~(uint32_t)(KALDER_ENGINE_FLAG_SUPERTRACKS | KALDER_ENGINE_FLAG_NO_TICK0_SLIDES |
			KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES | KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN);
		if (v & 1) f |= KALDER_ENGINE_FLAG_SUPERTRACKS;
		if (v & 2) f |= KALDER_ENGINE_FLAG_NO_TICK0_SLIDES;
		if (v & 4) f |= KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES;
		if (v & 8) f |= KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN;
		e->flags = f;
		if (f & KALDER_ENGINE_FLAG_SUPERTRACKS) kalder_reserve_play_states(e);
		break;
	}
	case KALDER_BLOCK_STMT:
		if (l->size >= 4) memcpy(&e->supertrack_mute[0], l->data, 4);
		if (l->size >= 8) memcpy(&e->supertrack_mute[1], (const uint8_t*)l->data + 4, 4);
		break;
	default: break;
	}
}

// ---- pattern records ----

void take_pattern_block(load_state* st)
{
	pattern_record* p = &st->pat;
	kalder_loader* l = st->l;
	int32_t v = l->value;
	switch (l->type) {
	case KALDER_BLOCK_PDTA:
		omem_free(p->cells);
		p->cells = (kalder_pattern_event*)l->data;
		p->cells_bytes = p->cells ? l->size : 0;
		l->data = nullptr;
		break;
	case KALDER_BLOCK_PNME:
		omem_free(p->name);
		p->name = kalder_take_text(l, 4);
		break;
	case KALDER_BLOCK_PLIN: p->lines = v; break;
	case KALDER_BLOCK_PCHN: p->tracks = v; break;
	case KALDER_BLOCK_PYSZ: p->ysize = v; break;
	case KALDER_BLOCK_PFLG: p->flags = (uint32_t)v; break;
	case KALDER_BLOCK_PICO:
		if (l->size >= sizeof(p->icon)) {
			memcpy(p->icon, l->data, sizeof(p->icon));
			p->has_icon = 1;
		} else {
			olog_message("kalder_load_proj_from_fd(): pattern icon of %d bytes ignored\n", (int)l->size);
		}
		break;
	case KALDER_BLOCK_PPAR: p->parent = v < 0 ? -1 : v; break;
	case KALDER_BLOCK_PPRN:
		p->parent_id = v;
		p->has_parent_id = 1;
		break;
	case KALDER_BLOCK_PFFF: p->info_flags = (uint32_t)v; break;
	case KALDER_BLOCK_PXXX: p->x = v; break;
	case KALDER_BLOCK_PYYY: p->y = v; break;
	case KALDER_BLOCK_PFGC:
		if (l->size >= 3) memcpy(p->fg_color, l->data, 3);
		break;
	case KALDER_BLOCK_PBGC:
		if (l->size >= 3) memcpy(p->bg_color, l->data, 3);
		break;
	default: break;
	}
}

// The temporary marks of the saver and the loader never come from a file.
uint32_t file_info_flags(uint32_t flags)
{
	return flags & ~(KALDER_PATTERN_INFO_FLAG_LOADED | KALDER_PATTERN_INFO_FLAG_MARK);
}

// A placement off the song's range is dropped like a malformed pattern.
bool placement_valid(load_state* st)
{
	const pattern_record* p = &st->pat;
	if (kalder_song_line_valid(p->x) && kalder_song_line_valid(p->y)) return true;
	olog_message("kalder_load_proj_from_fd(): pattern %d at %d,%d dropped\n", st->file_pat, p->x, p->y);
	return false;
}

// The slot the record became, -1 when it became none; *err on a failure.
int end_independent_pattern(load_state* st, int* err)
{
	kalder_engine* e = st->e;
	pattern_record* p = &st->pat;
	if (!p->has_icon || p->lines < 1 || p->tracks < 1 || !placement_valid(st)) return -1;
	// Only a pattern whose cells the file really holds: a size the file does
	// not back is never allocated.
	uint64_t need = (uint64_t)p->lines * (uint64_t)p->tracks * sizeof(kalder_pattern_event);
	if (p->tracks > KALDER_MAX_TRACKS || p->lines > KALDER_MAX_LINES || !p->cells || p->cells_bytes < need) {
		olog_message("kalder_load_proj_from_fd(): pattern %d of %d tracks and %d lines with %llu bytes of cells dropped\n",
			st->file_pat, p->tracks, p->lines, (unsigned long long)p->cells_bytes);
		return -1;
	}
	int64_t cells = (int64_t)p->lines * p->tracks;
	if (st->cells_total + cells > KALDER_LOAD_MAX_CELLS) {
		olog_message("kalder_load_proj_from_fd(): pattern %d dropped: the project holds too many cells\n", st->file_pat);
		return -1;
	}
	st->cells_total += cells;
	int slot = kalder_new_pattern(1, 1, p->x, p->y, 0, e);
	if (slot < 0) {
		*err = KALDER_LOAD_ERR_PATTERN;
		return -1;
	}
	kalder_pattern* pat = e->pats[slot];
	omem_free(pat->data);
	omem_free(pat->name);
	pat->data = p->cells;
	pat->name = p->name;
	p->cells = nullptr;
	p->cells_bytes = 0;
	p->name = nullptr;
	pat->data_xsize = pat->channels = p->tracks;
	pat->data_ysize = pat->lines = p->lines;
	pat->flags = p->flags;
	memcpy(pat->icon, p->icon, sizeof(pat->icon));
	memcpy(pat->fg_color, p->fg_color, 3);
	memcpy(pat->bg_color, p->bg_color, 3);
	pat->ysize = p->ysize;
	e->pats_info[slot].flags =
		(file_info_flags(p->info_flags) & ~(uint32_t)KALDER_PATTERN_INFO_FLAG_CLONE) | KALDER_PATTERN_INFO_FLAG_LOADED;
	kalder_draw_pattern_icon(slot, e);
	if ((slot != st->file_pat || st->pat_map) && !map_set(&st->pat_map, st->file_pat, slot))
		*err = KALDER_LOAD_ERR_PATTERN_MAP;
	return slot;
}

int end_clone(load_state* st, int* err)
{
	kalder_engine* e = st->e;
	pattern_record* p = &st->pat;
	if (!placement_valid(st)) return -1;
	int slot = kalder_reserve_clone_slot(p->parent, p->x, p->y, e);
	if (slot < 0) {
		*err = KALDER_LOAD_ERR_PATTERN;
		return -1;
	}
	e->pats_info[slot].flags =
		file_info_flags(p->info_flags) | KALDER_PATTERN_INFO_FLAG_CLONE | KALDER_PATTERN_INFO_FLAG_LOADED;
	if (p->has_parent_id) {
		int parent = -1;
		for (int s = 0; s < e->pats_num && parent < 0; s++)
			if (is_independent(s, e) && e->pats[s]->id == p->parent_id) parent = s;
		if (parent < 0) {
			olog_message("Can't find the parent pat. with ID %x. Clone will be removed.\n", (unsigned)p->parent_id);
			kalder_remove_pattern(slot, e);
			e->pats_info[slot].flags = 0;
			return -1;
		}
		// Resolved here: the slot no longer holds the placeholder, so the
		// finishing pass leaves it alone.
		e->pats[slot] = e->pats[parent];
		e->pats_info[slot].parent = parent;
	}
	return slot;
}

int end_pattern_record(load_state* st)
{
	int err = 0;
	int slot = st->pat.parent < 0 ? end_independent_pattern(st, &err) : end_clone(st, &err);
	if (!st->merge && slot >= 0 && st->file_cur_pattern == st->file_pat) st->e->cur_pattern = slot;
	reset_pattern_record(&st->pat);
	st->file_pat++;
	return err;
}

// ---- module records ----

bool file_link_positions(load_state* st, int mod_num)
{
	size_t need = (size_t)mod_num + 1;
	size_t have = st->positions ? (size_t)(omem_get_size(st->positions) / sizeof(link_pos)) : 0;
	if (need > have) {
		size_t n = need + 16;
		link_pos* p = (link_pos*)omem_resize2(st->positions, n * sizeof(link_pos));
		if (!p) return false;
		st->positions = p;
	}
	link_pos* lp = &st->positions[mod_num];
	omem_free(lp->pos);
	lp->pos = st->mod.in_pos;
	lp->num = st->mod.in_pos ? st->mod.in_pos_num : 0;
	st->mod.in_pos = nullptr;
	st->mod.in_pos_num = 0;
	return true;
}

int end_module_record(load_state* st)
{
	kalder_engine* e = st->e;
	tsynth_net* net = e->net;
	kalder_mod_record* r = &st->mod;
	int err = 0;
	if (!(r->flags & TSYNTH_FLAG_USED)) {
		if (!st->merge) {
			// Keeps the number of an empty record taken, so that the records
			// after it keep theirs; the finishing pass empties it again.
			int n = tsynth_add_module(-1, tsynth_empty_handler, "", 0, 0, 0, 0, e->bpm, e->speed, net);
			if (n < 0) {
				err = tsynth_budget_spent() ? KALDER_LOAD_ERR_BUDGET : KALDER_LOAD_ERR_PLACEHOLDER;
			} else {
				tsynth_remove_module(n, net);
				net->mods[n].flags = TSYNTH_FLAG_USED;
				net->mods[n].flags2 = TSYNTH_FLAG2_PLACEHOLDER;
			}
		}
	} else if (st->file_mod == 0) {
		omem_free(st->out_inputs);
		st->out_inputs = r->in_links;
		st->out_inputs_num = r->in_links ? r->in_links_num : 0;
		r->in_links = nullptr;
		r->in_links_num = 0;
		if (!st->merge) kalder_mod_record_apply(0, r, false, e);
	} else {
		int n = tsynth_add_module(-1, r->handler, r->name, kalder_file_module_flags(r->flags), r->x, r->y, r->z, e->bpm,
			e->speed, net);
		if (n < 0) {
			// Past the budget the load stops; what came before stays and is finished.
			err = tsynth_budget_spent() ? KALDER_LOAD_ERR_BUDGET : KALDER_LOAD_ERR_MODULE;
		} else {
			tsynth_module* m = &net->mods[n];
			m->flags2 |= TSYNTH_FLAG2_LOADED;
			omem_free(m->input_links);
			m->input_links = r->in_links;
			m->input_links_num = r->in_links ? r->in_links_num : 0;
			r->in_links = nullptr;
			r->in_links_num = 0;
			if (r->handler == tsynth_empty_handler) kalder_keep_module_blocks(n, e);
			if (!file_link_positions(st, n)) err = KALDER_LOAD_ERR_MODULE;
			else if ((n != st->file_mod || st->mod_map) && !map_set(&st->mod_map, st->file_mod, n))
				err = KALDER_LOAD_ERR_MODULE_MAP;
			kalder_mod_record_apply(n, r, false, e);
		}
	}
	kalder_drop_pending_blocks(e);
	kalder_mod_record_reset(r);
	st->file_mod++;
	return err;
}

// ---- finishing ----

void clear_pattern_placeholders(kalder_engine* e)
{
	for (int s = 0; e->pats && s < e->pats_num; s++) {
		if (e->pats[s] != KALDER_PATTERN_PLACEHOLDER) continue;
		olog_message("Wrong pattern %d address!!!\n", s);
		e->pats[s] = nullptr;
		e->pats_info[s].flags = 0;
	}
}

void clear_module_placeholders(tsynth_net* net)
{
	for (uint32_t m = 1; net && m < net->mods_num; m++) {
		if (!(net->mods[m].flags2 & TSYNTH_FLAG2_PLACEHOLDER)) continue;
		net->mods[m].flags = 0;
		net->mods[m].flags2 = 0;
	}
}

void finish_patterns(load_state* st)
{
	kalder_engine* e = st->e;
	for (int s = 0; e->pats && s < e->pats_num; s++) {
		kalder_pattern_info* info = &e->pats_info[s];
		if (!e->pats[s] || !(info->flags & KALDER_PATTERN_INFO_FLAG_LOADED)) continue;
		if (!(st->options & KALDER_LOAD_KEEP_MARKS)) info->flags &= ~KALDER_PATTERN_INFO_FLAG_LOADED;
		if (info->flags & KALDER_PATTERN_INFO_FLAG_CLONE) {
			if (e->pats[s] != KALDER_PATTERN_PLACEHOLDER) continue;   // found by its parent's id
			int parent = map_get(st->pat_map, info->parent);
			if (parent != s && is_independent(parent, e)) {
				e->pats[s] = e->pats[parent];
				info->parent = parent;
			} else {
				olog_message("Can't find parent for pattern %d. Will be removed.\n", s);
				e->pats[s] = nullptr;
				info->flags = 0;
			}
		} else if (st->mod_map) {
			kalder_pattern* p = e->pats[s];
			size_t n = (size_t)p->data_xsize * (size_t)p->data_ysize;
			for (size_t i = 0; i < n; i++) {
				int f = p->data[i].module;
				if (f >= 2) p->data[i].module = (uint16_t)(map_get(st->mod_map, f - 1) + 1);
			}
		}
	}
	clear_pattern_placeholders(e);
	kalder_update_solo_flag(e);
}

void finish_modules(load_state* st)
{
	kalder_engine* e = st->e;
	tsynth_net* net = e->net;
	if (!net) return;
	clear_module_placeholders(net);
	for (uint32_t n = 1; n < net->mods_num; n++) {
		if (!(net->mods[n].flags & TSYNTH_FLAG_USED) || !(net->mods[n].flags2 & TSYNTH_FLAG2_LOADED)) continue;
		if (!(st->options & KALDER_LOAD_KEEP_MARKS)) net->mods[n].flags2 &= ~(uint32_t)TSYNTH_FLAG2_LOADED;
		const link_pos* lp = st->positions && n < omem_get_size(st->positions) / sizeof(link_pos) ? &st->positions[n]
		                                                                                        : nullptr;
		for (int i = 0; i < net->mods[n].input_links_num; i++) {
			int src = net->mods[n].input_links[i];
			if (src < 0) continue;
			src = map_get(st->mod_map, src);
			if (tsynth_module_used(src, net)) {
				net->mods[n].input_links[i] = src;
				int pos = lp && i < lp->num ? lp->pos[i] : -1;
				tsynth_add_link(0, src, (int)n, pos, net);
			} else {
				olog_message("%d: %s: missing input module %d\n", (int)n, net->mods[n].name, src);
				net->mods[n].input_links[i] = -1;
			}
		}
	}
	for (int i = 0; i < st->out_inputs_num; i++) {
		int src = st->out_inputs[i];
		if (src < 0) continue;
		src = map_get(st->mod_map, src);
		// Linking is a toggle: a link that is there already must stay.
		if (src > 0 && tsynth_module_used(src, net) && !tsynth_check_link(src, 0, net)) tsynth_make_link(0, src, net);
	}
	tsynth_trim_module_slots(net);
}

// ---- the load ----

void prepare_engine(uint32_t options, bool merge, kalder_engine* e)
{
	if (merge) {
		if ((options & KALDER_LOAD_MERGE_PATTERNS) && e->playing) kalder_stop_and_keep_record(e);
		kalder_host(KALDER_CB_STOP_SLOT, e);
		// The marks tell the finishing passes what this load added.
		for (int s = 0; e->pats_info && s < e->pats_num; s++)
			e->pats_info[s].flags &= ~KALDER_PATTERN_INFO_FLAG_LOADED;
		for (uint32_t m = 0; e->net && m < e->net->mods_num; m++)
			e->net->mods[m].flags2 &= ~(uint32_t)TSYNTH_FLAG2_LOADED;
		return;
	}
	window* win = e->win;
	ombrel_sound* sound = e->sound;
	int freq = e->freq;
	kalder_engine_callback callback = e->callback;
	void* callback_data = e->callback_data;
	uint32_t flags = e->flags & ~7u;
	flags |= KALDER_ENGINE_FLAG_NOT_ALIVE;
	if (options & KALDER_LOAD_CREATE_PATTERN) flags |= KALDER_ENGINE_FLAG_CREATE_PATTERN;
	kalder_engine_close(e);
	kalder_engine_init(flags, freq, win, sound, callback, callback_data, e);
	if (options & KALDER_LOAD_CHANGED) e->save_marker[0] = e->save_marker[1] = 0xFFFFFFFFu;
	e->version = (options & KALDER_LOAD_NO_BVER) ? KALDER_VERSION : KALDER_BASE_VERSION_DEFAULT;
	if (e->net) {
		e->net->host_value = (int32_t)e->version;
		tsynth_clear(e->net);
	}
	e->jump_mode = 0;
	e->flags &= ~(uint32_t)(KALDER_ENGINE_FLAG_SUPERTRACKS | KALDER_ENGINE_FLAG_NO_TICK0_SLIDES |
		KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES | KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN);
	e->supertrack_mute[0] = e->supertrack_mute[1] = 0;
}

int read_blocks(load_state* st)
{
	kalder_loader* l = st->l;
	for (;;) {
		if (load_block(l) != 0) return KALDER_LOAD_ERR_READ;
		int t = l->type;
		if (t < 0) return 0;
		int err = 0;
		if ((t <= KALDER_BLOCK_PATL || t >= KALDER_BLOCK_FLGS) && t != KALDER_BLOCK_UNKNOWN) {
			if (!st->merge) take_project_block(st);
		} else if (t >= KALDER_BLOCK_PDTA && t <= KALDER_BLOCK_PEND) {
			if (!st->read_patterns) continue;
			if (t == KALDER_BLOCK_PEND) err = end_pattern_record(st);
			else take_pattern_block(st);
		} else if (t >= KALDER_BLOCK_SFFF && t <= KALDER_BLOCK_SLNK_OUT_POS) {
			if (!st->read_modules) continue;
			if (t == KALDER_BLOCK_SEND) {
				err = end_module_record(st);
			} else {
				uint32_t what = KALDER_MODREC_POSITION | KALDER_MODREC_IN_LINKS;
				if (st->options & KALDER_LOAD_NO_VISUALIZER) what |= KALDER_MODREC_NO_VISUALIZER;
				err = kalder_mod_record_take(&st->mod, l, what, st->e);
			}
		}
		if (err) return err;
	}
}

void free_state(load_state* st)
{
	kalder_loader_free(st->l);
	reset_pattern_record(&st->pat);
	kalder_mod_record_reset(&st->mod);
	kalder_drop_pending_blocks(st->e);
	free_map(st->pat_map);
	free_map(st->mod_map);
	if (st->positions) {
		size_t n = (size_t)(omem_get_size(st->positions) / sizeof(link_pos));
		for (size_t i = 0; i < n; i++) omem_free(st->positions[i].pos);
		omem_free(st->positions);
	}
	omem_free(st->out_inputs);
}

}

bool kalder_is_song_format(int file_type)
{
	return file_type == OFS_FORMAT_MIDI || file_type == OFS_FORMAT_KALDER || file_type == OFS_FORMAT_XM ||
		file_type == OFS_FORMAT_MOD;
}

namespace {
int load_proj_from_fd(int fd, uint32_t options, kalder_engine* engine)
{
	if (!engine || fd <= 0) return -1;
	kalder_engine* e = engine;

	// Recognise the content before anything of the open project is touched.
	ofs_rewind(fd);
	uint8_t magic[8];
	bool project = ofs_read(magic, 1, 8, fd) == 8 && memcmp(magic, g_project_magic, 8) == 0;
	midi_file* mf = nullptr;
	xm_song* song = nullptr;
	if (!project) {
		options |= KALDER_LOAD_NO_BVER;
		ofs_rewind(fd);
		mf = midi_file_load_from_fd(fd);
		if (!mf) {
			ofs_rewind(fd);
			song = xm_load(fd);
			if (!song) return -1;
		}
	}

	bool merge = (options & (KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS)) != 0;
	prepare_engine(options, merge, e);

	int result = 0;
	if (mf) {
		kalder_import_midi(mf, options, e);
		midi_file_remove(mf);
	} else if (song) {
		kalder_import_xm(song, options, e);
		xm_remove_song(song);
	} else {
		load_state st;
		memset(&st, 0, sizeof(st));
		st.e = e;
		st.options = options;
		st.merge = merge;
		st.read_patterns = !merge || (options & KALDER_LOAD_MERGE_PATTERNS);
		st.read_modules = e->net && (!merge || (options & KALDER_LOAD_MERGE_MODULES));
		st.file_cur_pattern = -1;
		kalder_mod_record_init(&st.mod, 0, 0, 0);
		kalder_drop_pending_blocks(e);
		st.pat.parent = -1;
		st.pat.bg_color[0] = st.pat.bg_color[1] = st.pat.bg_color[2] = 255;
		st.l = kalder_loader_new(e, fd);
		result = st.l ? read_blocks(&st) : KALDER_LOAD_ERR_READ;
		if (result == KALDER_LOAD_ERR_PATTERN_MAP || result == KALDER_LOAD_ERR_MODULE_MAP) {
			// Without the map nothing can be resolved; what cannot be must not
			// stay behind looking like a pattern or a module.
			clear_pattern_placeholders(e);
			clear_module_placeholders(e->net);
		} else {
			if (st.read_patterns) finish_patterns(&st);
			if (st.read_modules) finish_modules(&st);
		}
		free_state(&st);
	}

	kalder_update_pattern_icons(e);
	if (options & KALDER_LOAD_SORT) {
		e->flags &= ~(uint32_t)KALDER_ENGINE_FLAG_NO_SORT;
		kalder_sort_patterns(e);
		e->flags |= KALDER_ENGINE_FLAG_NO_SORT;
	}
	if (merge) kalder_host(KALDER_CB_START_SLOT, e);
	else e->alive = 1;
	if (result) olog_message("kalder_load_proj_from_fd() error %d\n", result);
	return result;
}
}

int kalder_load_proj_from_fd(int fd, uint32_t options, kalder_engine* engine)
{
	tsynth_budget_begin(KALDER_LOAD_MEMORY_BUDGET);
	int r = load_proj_from_fd(fd, options, engine);
	tsynth_budget_end();
	return r;
}

int kalder_load_proj(const char* path, uint32_t options, kalder_engine* engine)
{
	int fd = path ? ofs_open(path, "rb") : 0;
	if (fd <= 0) {
		olog_message("Can't open file %s\n", path ? path : "");
		return -1;
	}
	int r = kalder_load_proj_from_fd(fd, options, engine);
	ofs_close(fd);
	if (r == 0 && engine->version > KALDER_VERSION) {
		uint32_t v = engine->version;
		olog_message("WARNING: project \"%s\" was created in a newer Kalder v%d.%d.%d.%d, so it may be loaded incorrectly "
		             "(some data may be lost or broken)!\n",
			path, (int)(v >> 24), (int)((v >> 16) & 255), (int)((v >> 8) & 255), (int)(v & 255));
	}
	return r;
}

// The project writer: header, project blocks, one record per pattern slot, one
// per module slot; selection, track trimming and compacted numbering.
//
// The audio thread keeps rendering the engine during a save and changes cells,
// controller values, tempo and the song position as it plays. Everything is
// therefore copied under the host lock, one pattern or one module at a time,
// and written to the file outside it. Structural changes (slots, sizes, links)
// happen only on the thread that saves, so the slot loops need no lock.
#include "engine/project.h"
#include "engine/project_internal.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the project blocks say, read in one go under the host lock.
struct project_values
{
	uint32_t version;
	uint32_t mode_flags;   // "FLGS" bits
	uint32_t song_flags;
	uint32_t bpm, speed, tgrid, tgrid2;
	int32_t global_volume;
	char* name;            // omem copy or null
	int32_t mod_scale, mod_zoom, mod_xoff, mod_yoff;
	uint32_t layers_mask;
	int32_t cur_layer;
	int32_t line, restart_pos;
	int32_t sel_module, selected_module;
	int32_t cur_pattern, pat_cursor_track, pat_cursor_line;
	uint32_t supertrack_mute[2];
	uint32_t jump_mode;
};

// One independent pattern as it goes into the file.
struct pattern_copy
{
	kalder_pattern_event* cells;   // lines x tracks, omem, or null
	int32_t tracks;
	int32_t lines;
	int32_t ysize;
	uint32_t flags;
	char* name;
	uint16_t icon[16];
	uint8_t fg_color[3];
	uint8_t bg_color[3];
};

// Counts slots up to the last non-null pattern, so trailing empty slots are not written; for
// example, with pats_num 10 and slots 7 to 9 null, the result is 7. With no pattern array the
// result is 0.
int pattern_slots_in_use(const kalder_engine* e)
{
	int n = e->pats ? e->pats_num : 0;
	while (n > 0 && !e->pats[n - 1]) n--;
	return n;
}

// Counts module slots up to the last one flagged TSYNTH_FLAG_USED; unused slots before it still
// count, and trailing unused slots are left out.
int module_slots_in_use(const tsynth_net* net)
{
	int n = net ? (int)net->mods_num : 0;
	while (n > 0 && !(net->mods[n - 1].flags & TSYNTH_FLAG_USED)) n--;
	return n;
}

// Without KALDER_SAVE_SELECTION every non-null slot is saved; with it, only slots whose info
// carries the mark flag are saved.
bool pattern_saved(int slot, uint32_t options, const kalder_engine* e)
{
	return e->pats[slot] && (!(options & KALDER_SAVE_SELECTION) || (e->pats_info[slot].flags & KALDER_PATTERN_INFO_FLAG_MARK));
}

bool module_saved(int mod_num, uint32_t options, const tsynth_net* net)
{
	return tsynth_module_used(mod_num, net) &&
		(!(options & KALDER_SAVE_SELECTION) || (net->mods[mod_num].flags2 & TSYNTH_FLAG2_SAVE_MARK));
}

// Maps each slot to its number among the saved slots. With saved slots 0, 2 and 3 out of 4, the
// table is {0, 0, 1, 2}: an unsaved slot keeps the zero of the cleared allocation. Without
// KALDER_SAVE_COMPACT it returns null, and callers then use slot numbers as they are.
int32_t* pattern_remap_table(const kalder_engine* e, uint32_t options, int count)
{
	if (!(options & KALDER_SAVE_COMPACT) || count <= 0) return nullptr;
	int32_t* t = (int32_t*)omem_znew((size_t)count * sizeof(int32_t), "kalder_save_proj_to_fd");
	if (!t) return nullptr;
	int next = 0;
	for (int s = 0; s < count; s++)
		if (pattern_saved(s, options, e)) t[s] = next++;
	return t;
}

void read_project_values(project_values* v, const kalder_engine* e)
{
	// Zeroing first matters because mode_flags is built by OR-ing bits onto it and name must be
	// null unless copied.
	memset(v, 0, sizeof(*v));
	v->version = e->version;
	// Four engine flags become bits 1, 2, 4 and 8 of the FLGS block.
	if (e->flags & KALDER_ENGINE_FLAG_SUPERTRACKS) v->mode_flags |= 1;
	if (e->flags & KALDER_ENGINE_FLAG_NO_TICK0_SLIDES) v->mode_flags |= 2;
	if (e->flags & KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES) v->mode_flags |= 4;
	if (e->flags & KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN) v->mode_flags |= 8;
	v->song_flags = e->song_flags;
	v->bpm = e->bpm;
	v->speed = e->speed;
	v->tgrid = e->tgrid;
	v->tgrid2 = e->tgrid2;
	// With no network, the volume written is 80.
	v->global_volume = e->net ? e->net->global_volume : 80;
	// The copy is made under the lock; if it fails, name stays null, and the caller compares it
	// with e->name to notice that.
	v->name = e->name ? omem_strdup(e->name) : nullptr;
	v->mod_scale = e->mod_scale;
	v->mod_zoom = e->mod_zoom;
	v->mod_xoff = e->mod_xoff;
	v->mod_yoff = e->mod_yoff;
	v->layers_mask = e->layers_mask;
	v->cur_layer = e->cur_layer;
	v->line = e->line;
	v->restart_pos = e->restart_pos;
	v->sel_module = e->sel_module;
	v->selected_module = e->selected_module;
	v->cur_pattern = e->cur_pattern;
	v->pat_cursor_track = e->pat_cursor_track;
	v->pat_cursor_line = e->pat_cursor_line;
	v->supertrack_mute[0] = e->supertrack_mute[0];
	v->supertrack_mute[1] = e->supertrack_mute[1];
	v->jump_mode = e->jump_mode;
}

// Only values inside the table are translated; negative values, values at or past num, and any
// value when there is no table pass through unchanged. With table {0, 0, 1, 2}, 3 becomes 2 and -1
// stays -1.
int32_t remapped(int32_t value, const int32_t* table, int32_t num)
{
	return (table && value >= 0 && value < num) ? table[value] : value;
}

// Writes the project blocks in a fixed order and stops at the first nonzero result from the saver,
// which it returns. NAME, TIME, REPS, STMT and JAMD are written only when they hold something.
int write_project_blocks(const project_values* v, kalder_saver* s)
{
	int r = 0;
#define SAVE(expr) \
	do { \
		if ((r = (expr)) != 0) return r; \
	} while (0)
	// VERS carries this writer's version constant; BVER carries the version stored in the engine.
	SAVE(save_block_int(KALDER_BLOCK_VERS, (int32_t)KALDER_VERSION, s));
	SAVE(save_block_int(KALDER_BLOCK_BVER, (int32_t)v->version, s));
	SAVE(save_block_int(KALDER_BLOCK_FLGS, (int32_t)v->mode_flags, s));
	SAVE(save_block_int(KALDER_BLOCK_SFGS, (int32_t)v->song_flags, s));
	SAVE(save_block_int(KALDER_BLOCK_BPM, (int32_t)v->bpm, s));
	SAVE(save_block_int(KALDER_BLOCK_SPED, (int32_t)v->speed, s));
	SAVE(save_block_int(KALDER_BLOCK_TGRD, (int32_t)v->tgrid, s));
	SAVE(save_block_int(KALDER_BLOCK_TGD2, (int32_t)v->tgrid2, s));
	SAVE(save_block_int(KALDER_BLOCK_GVOL, v->global_volume, s));
	if (v->name) SAVE(save_block(KALDER_BLOCK_NAME, strlen(v->name) + 1, v->name, s));
	SAVE(save_block_int(KALDER_BLOCK_MSCL, v->mod_scale, s));
	SAVE(save_block_int(KALDER_BLOCK_MZOO, v->mod_zoom, s));
	SAVE(save_block_int(KALDER_BLOCK_MXOF, v->mod_xoff, s));
	SAVE(save_block_int(KALDER_BLOCK_MYOF, v->mod_yoff, s));
	SAVE(save_block_int(KALDER_BLOCK_LMSK, (int32_t)v->layers_mask, s));
	SAVE(save_block_int(KALDER_BLOCK_CURL, v->cur_layer, s));
	if (v->line) SAVE(save_block_int(KALDER_BLOCK_TIME, v->line, s));
	if (v->restart_pos) SAVE(save_block_int(KALDER_BLOCK_REPS, v->restart_pos, s));
	// The selected modules and the current pattern point at slots, so they are translated to the
	// compacted numbers; the cursor track and line are not.
	SAVE(save_block_int(KALDER_BLOCK_SELS, remapped(v->sel_module, s->mod_remap, s->mod_remap_num), s));
	SAVE(save_block_int(KALDER_BLOCK_LGEN, remapped(v->selected_module, s->mod_remap, s->mod_remap_num), s));
	SAVE(save_block_int(KALDER_BLOCK_PATN, remapped(v->cur_pattern, s->pat_remap, s->pat_remap_num), s));
	SAVE(save_block_int(KALDER_BLOCK_PATT, v->pat_cursor_track, s));
	SAVE(save_block_int(KALDER_BLOCK_PATL, v->pat_cursor_line, s));
	// Both mute words go out as one 8-byte block, and only when at least one of them is nonzero.
	if (v->supertrack_mute[0] || v->supertrack_mute[1])
		SAVE(save_block(KALDER_BLOCK_STMT, 8, v->supertrack_mute, s));
	if (v->jump_mode) SAVE(save_block_int(KALDER_BLOCK_JAMD, (int32_t)v->jump_mode, s));
#undef SAVE
	return 0;
}

// The tracks a pattern is written with: all of them, or with trimming up to the
// rightmost track that holds anything (at least one).
int tracks_to_write(const kalder_pattern* p, uint32_t options)
{
	// The count is bounded both by the pattern's channels and by the width of its cell array.
	int tracks = p->channels;
	if (tracks > p->data_xsize) tracks = p->data_xsize;
	// Without trimming or without data, the clamped count is returned unchanged, which may be 0.
	if (!(options & KALDER_SAVE_TRIM) || !p->data) return tracks;
	int lines = p->lines < p->data_ysize ? p->lines : p->data_ysize;
	int used = 0;
	for (int y = 0; y < lines; y++) {
		const kalder_pattern_event* row = &p->data[(size_t)y * p->data_xsize];
		// Each row scans only the tracks to the right of the rightmost filled track found so far.
		// With 8 tracks, if row 0 holds a note on track 2, used becomes 3, and row 1 then checks
		// tracks 7 down to 3 only.
		for (int t = tracks - 1; t >= used; t--) {
			const kalder_pattern_event* c = &row[t];
			if (c->note || c->velocity || c->module || c->ctl_effect || c->value) {
				used = t + 1;
				break;
			}
		}
	}
	// A pattern with no filled cell is still written with one track.
	return used > 0 ? used : 1;
}

// Sizes, flags, name and the cell block of pattern p, taken before the lock:
// only this thread changes them, while the render may rewrite cells (effects)
// but never their sizes. The largest pattern's block is allocated here, so the
// audio thread never waits for it. False when memory ran out.
bool prepare_copy(const kalder_pattern* p, uint32_t options, pattern_copy* c)
{
	memset(c, 0, sizeof(*c));
	c->tracks = tracks_to_write(p, options);
	// Lines beyond the allocated rows are not copied.
	c->lines = p->lines < p->data_ysize ? p->lines : p->data_ysize;
	c->ysize = p->ysize;
	c->flags = p->flags;
	memcpy(c->icon, p->icon, sizeof(c->icon));
	memcpy(c->fg_color, p->fg_color, 3);
	memcpy(c->bg_color, p->bg_color, 3);
	if (p->name) {
		c->name = omem_strdup(p->name);
		if (!c->name) return false;
	}
	// With no data or an empty size no block is allocated; cells stays null, and write_pattern
	// then leaves out PDTA.
	if (p->data && c->tracks > 0 && c->lines > 0) {
		size_t n = (size_t)c->tracks * (size_t)c->lines;
		c->cells = (kalder_pattern_event*)omem_new(n * sizeof(kalder_pattern_event), "kalder_save_proj_to_fd");
		if (!c->cells) return false;
	}
	return true;
}

// The cells, under the caller's lock: a plain copy and nothing else.
void copy_cells(const kalder_pattern* p, pattern_copy* c)
{
	if (!c->cells) return;
	size_t n = (size_t)c->tracks * (size_t)c->lines;
	// When no tracks are trimmed, rows are contiguous and one copy suffices; otherwise each row
	// copies its first `tracks` cells from a stride of data_xsize.
	if (c->tracks == p->data_xsize) {
		memcpy(c->cells, p->data, n * sizeof(kalder_pattern_event));
	} else {
		for (int y = 0; y < c->lines; y++)
			memcpy(&c->cells[(size_t)y * c->tracks], &p->data[(size_t)y * p->data_xsize],
				(size_t)c->tracks * sizeof(kalder_pattern_event));
	}
}

// Module numbers of the copied cells as the file numbers them.
void remap_cells(const kalder_saver* s, pattern_copy* c)
{
	if (!c->cells || !s->mod_remap) return;
	size_t n = (size_t)c->tracks * (size_t)c->lines;
	for (size_t i = 0; i < n; i++) {
		// Modules that are not saved map to -1 and keep their old number. With mod_remap {0, -1,
		// 1}, a cell holding 3 (module 2) becomes 2 (module 1).
		int f = c->cells[i].module;   // module + 1; 0 is none
		if (f >= 1 && f <= s->mod_remap_num && s->mod_remap[f - 1] >= 0)
			c->cells[i].module = (uint16_t)(s->mod_remap[f - 1] + 1);
	}
}

int write_pattern(const pattern_copy* c, kalder_saver* s)
{
	int r = 0;
#define SAVE(expr) \
	do { \
		if ((r = (expr)) != 0) return r; \
	} while (0)
	// Cells go first, followed by the pattern's name, sizes, flags, icon and colours.
	if (c->cells)
		SAVE(save_block(KALDER_BLOCK_PDTA, (size_t)c->tracks * (size_t)c->lines * sizeof(kalder_pattern_event), c->cells,
			s));
	if (c->name) SAVE(save_block(KALDER_BLOCK_PNME, strlen(c->name) + 1, c->name, s));
	SAVE(save_block_int(KALDER_BLOCK_PCHN, c->tracks, s));
	SAVE(save_block_int(KALDER_BLOCK_PLIN, c->lines, s));
	SAVE(save_block_int(KALDER_BLOCK_PYSZ, c->ysize, s));
	SAVE(save_block_int(KALDER_BLOCK_PFLG, (int32_t)c->flags, s));
	SAVE(save_block(KALDER_BLOCK_PICO, sizeof(c->icon), c->icon, s));
	SAVE(save_block(KALDER_BLOCK_PFGC, 3, c->fg_color, s));
	SAVE(save_block(KALDER_BLOCK_PBGC, 3, c->bg_color, s));
#undef SAVE
	return 0;
}

int write_pattern_slot(int slot, int count, uint32_t options, kalder_saver* s)
{
	kalder_engine* e = s->engine;
	// With compaction an unsaved slot leaves nothing in the file; without it, a lone PEND keeps
	// the slot so that later slots keep their numbers.
	if (!pattern_saved(slot, options, e)) return s->pat_remap ? 0 : save_block(KALDER_BLOCK_PEND, 0, nullptr, s);
	int r = 0;
	kalder_pattern_info info = e->pats_info[slot];
	// A clone is written as a reference to its parent only, with no cells of its own.
	if (info.flags & KALDER_PATTERN_INFO_FLAG_CLONE) {
		int parent = info.parent;
		r = save_block_int(KALDER_BLOCK_PPAR, remapped(parent, s->pat_remap, count), s);
		// When a selection leaves the parent out, the parent's id is written as well, as PPRN.
		if (!r && (options & KALDER_SAVE_SELECTION) && parent >= 0 && parent < count && e->pats[parent] &&
			!(e->pats_info[parent].flags & KALDER_PATTERN_INFO_FLAG_MARK))
			r = save_block_int(KALDER_BLOCK_PPRN, e->pats[parent]->id, s);
	} else {
		pattern_copy c;
		// Allocation and the other copies happen before the lock, so the audio thread waits only
		// for the cell copy.
		bool ok = prepare_copy(e->pats[slot], options, &c);
		if (ok) {
			kalder_host(KALDER_CB_LOCK, e);
			copy_cells(e->pats[slot], &c);
			kalder_host(KALDER_CB_UNLOCK, e);
			remap_cells(s, &c);
		}
		// A failed allocation counts as error 1; both buffers are freed on either path.
		r = ok ? write_pattern(&c, s) : 1;
		omem_free(c.cells);
		omem_free(c.name);
	}
	// The top two flag bits are cleared before the flags are stored.
	if (!r) r = save_block_int(KALDER_BLOCK_PFFF, (int32_t)(info.flags & ~0xC0000000u), s);
	if (!r) r = save_block_int(KALDER_BLOCK_PXXX, info.x, s);
	if (!r) r = save_block_int(KALDER_BLOCK_PYYY, info.y, s);
	if (!r) r = save_block(KALDER_BLOCK_PEND, 0, nullptr, s);
	return r;
}

// Clears both the pattern marks and the module save marks, so the next selection save starts with
// none.
void clear_selection_marks(kalder_engine* e)
{
	for (int s = 0; e->pats_info && s < e->pats_num; s++)
		e->pats_info[s].flags &= ~(uint32_t)KALDER_PATTERN_INFO_FLAG_MARK;
	tsynth_net* net = e->net;
	for (uint32_t m = 0; net && m < net->mods_num; m++) net->mods[m].flags2 &= ~(uint32_t)TSYNTH_FLAG2_SAVE_MARK;
}

// Carries the options and the engine through the ofs save callback, which passes only an fd and a
// data pointer.
struct save_job
{
	uint32_t options;
	kalder_engine* engine;
	static int write(int fd, void* data)
	{
		save_job* j = (save_job*)data;
		return kalder_save_proj_to_fd(fd, j->options, j->engine);
	}
};

}

// Gives each used module slot its number among the saved modules, or -1 if it is left out. With
// saved modules 0 and 2 out of 3, the table is {0, -1, 1}.
int32_t* kalder_save_get_mod_remap_table(kalder_engine* engine, uint32_t options)
{
	if (!(options & KALDER_SAVE_COMPACT) || !engine || !engine->net) return nullptr;
	tsynth_net* net = engine->net;
	int count = module_slots_in_use(net);
	if (count <= 0) return nullptr;
	int32_t* t = (int32_t*)omem_new((size_t)count * sizeof(int32_t), "kalder_save_get_mod_remap_table");
	if (!t) return nullptr;
	int next = 0;
	for (int m = 0; m < count; m++) t[m] = module_saved(m, options, net) ? next++ : -1;
	return t;
}

int kalder_save_proj_to_fd(int fd, uint32_t options, kalder_engine* engine)
{
	if (!engine || !engine->net) return 1;
	kalder_engine* e = engine;
	int pat_count = pattern_slots_in_use(e);
	int mod_count = module_slots_in_use(e->net);
	int r = 1;
	kalder_saver* s = kalder_saver_new(e, fd);
	// With compaction both tables are required; when one could not be built while slots exist, the
	// save is abandoned.
	if (s && (options & KALDER_SAVE_COMPACT)) {
		s->mod_remap = kalder_save_get_mod_remap_table(e, options);
		s->mod_remap_num = s->mod_remap ? mod_count : 0;
		s->pat_remap = pattern_remap_table(e, options, pat_count);
		s->pat_remap_num = s->pat_remap ? pat_count : 0;
		if ((mod_count > 0 && !s->mod_remap) || (pat_count > 0 && !s->pat_remap)) goto done;
	}
	if (s) {
		static const uint8_t magic[8] = { 'K', 'L', 'D', 'R', 0, 0, 0, 0 };
		if (ofs_write(magic, 1, 8, fd) != 8) goto done;

		project_values v;
		// The project values are read under the lock and written after it is released, so file I/O
		// never holds the audio thread.
		kalder_host(KALDER_CB_LOCK, e);
		read_project_values(&v, e);
		kalder_host(KALDER_CB_UNLOCK, e);
		bool name_lost = e->name && !v.name;
		// A name that existed but could not be copied aborts the save instead of writing a project
		// without it.
		int w = name_lost ? 1 : write_project_blocks(&v, s);
		omem_free(v.name);
		if (w) goto done;

		for (int slot = 0; slot < pat_count; slot++)
			if (write_pattern_slot(slot, pat_count, options, s) != 0) goto done;

		uint32_t mod_options = KALDER_MODSAVE_LINKS | KALDER_MODSAVE_IN_PROJECT | KALDER_MODSAVE_NO_OUTPUT_LINKS;
		if (options & KALDER_SAVE_SELECTION) mod_options |= KALDER_MODSAVE_SELECTION;
		for (int m = 0; m < mod_count; m++) {
			if (!module_saved(m, options, e->net)) {
				// Without compaction an unsaved module slot still gets a SEND block, keeping
				// module numbers in step.
				if (!s->mod_remap && save_block(KALDER_BLOCK_SEND, 0, nullptr, s) != 0) goto done;
				continue;
			}
			if (kalder_save_module_to_fd(m, fd, mod_options, e, s) != 0) goto done;
			if (save_block(KALDER_BLOCK_SEND, 0, nullptr, s) != 0) goto done;
		}
		r = 0;
	}
done:
	kalder_saver_free(s);
	// Selection marks are cleared whether the save succeeded or failed.
	if (options & KALDER_SAVE_SELECTION) clear_selection_marks(e);
	if (r) olog_message("kalder_save_proj_to_fd() error %d\n", r);
	return r;
}

int kalder_save_proj(const char* path, uint32_t options, kalder_engine* engine)
{
	if (!path) return -1;
	// KALDER_SAVE_OWN_FILE only selects the ofs entry point, so it is removed before the options
	// reach the writer.
	save_job j = { options & ~(uint32_t)KALDER_SAVE_OWN_FILE, engine };
	int r = (options & KALDER_SAVE_OWN_FILE) ? ofs_save_output_file(path, save_job::write, &j)
	                                         : ofs_save_file(path, save_job::write, &j);
	// The writer clears the marks itself when it runs, so this clearing covers only a negative
	// result from the ofs layer.
	if (r < 0) {
		olog_message("Can't open file %s for writing\n", path);
		// The marks of a selection are spent whatever became of the save.
		if (engine && (options & KALDER_SAVE_SELECTION)) clear_selection_marks(engine);
	}
	return r;
}

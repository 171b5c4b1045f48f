// Module records and module files ("KSYN"): the writer of one module's blocks
// (stand-alone or inside a project), the record a reader collects from those
// blocks, and the module file reader.
//
// What a module's blocks hold is copied under the host lock (the audio thread
// changes controller values and module data while it renders); the blocks are
// written from that copy after the lock is released, so neither a slow disk
// nor the block writing itself holds up the sound. Chunk data (samples, which
// may be hundreds of megabytes) is copied outside the lock: chunks are made,
// resized and freed only on the main thread, the one that saves (the audio
// thread allocates and frees nothing), so the blocks stay alive meanwhile; the
// network's chunk change count, looked at again under the lock, tells whether
// a chunk changed while the copy ran, and then they are copied again there.
//
// A load applies the controller values twice: ranges that follow another
// controller (a unit, a mode) reach their extent only at set-up.
#include "engine/project.h"
#include "engine/project_internal.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/midi_io.h"
#include "engine/load_budget.h"
#include <cstring>

namespace {

const uint8_t g_module_magic[8] = { 'K', 'S', 'Y', 'N', 0, 0, 0, 0 };

// Takes the loader's payload as an int32 array of at most `max` entries.
int32_t* take_int_array(kalder_loader* l, int32_t* num, int32_t max)
{
	uint64_t n = l->size / 4;
	if (n == 0) {
		*num = 0;
		return nullptr;
	}
	if (n > (uint64_t)max) n = (uint64_t)max;
	int32_t* a = (int32_t*)l->data;
	l->data = nullptr;
	*num = (int32_t)n;
	return a;
}

const char* type_name_of(tsynth_handler h, tsynth_net* net)
{
	if (!h) return nullptr;
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_NAME;
	ev.id = -1;
	return (const char*)(intptr_t)h(-1, &ev, net);
}

// The link list as it goes into the file: with a remap table or a selection
// save, every entry that does not name a saved module becomes -1 and the others
// take their number in the file. Null when the list goes as stored.
int32_t* translated_links(const int32_t* list, int num, uint32_t options, const kalder_saver* s, tsynth_net* net)
{
	bool selection = options & KALDER_MODSAVE_SELECTION;
	if (num <= 0 || (!s->mod_remap && !selection)) return nullptr;
	int32_t* t = (int32_t*)omem_new((size_t)num * sizeof(int32_t), "kalder_save_module_to_fd");
	if (!t) return nullptr;
	for (int i = 0; i < num; i++) {
		int l = list[i];
		int out = -1;
		if (tsynth_module_used(l, net) && (!selection || (net->mods[l].flags2 & TSYNTH_FLAG2_SAVE_MARK))) {
			if (!s->mod_remap) out = l;
			else if (l < s->mod_remap_num) out = s->mod_remap[l];
		}
		t[i] = out;
	}
	return t;
}

// What the blocks of one module hold, as copied under the host lock.
struct chunk_copy
{
	int32_t index;
	const void* live;   // the module's block, read outside the lock
	void* data;         // omem, the copy
	size_t size;
	uint32_t flags;
	int32_t freq;
};

struct module_copy
{
	uint32_t flags;
	char name[TSYNTH_NAME_MAX];
	const char* type;
	int32_t finetune, relative_note;
	int32_t x, y, z, scale, visualizer_pars;
	uint8_t color[3];
	uint32_t midi_in_flags;
	char* midi_out_name;
	int32_t midi_out_ch, midi_out_bank, midi_out_prog;
	int32_t* links[2];   // inputs, outputs as they go into the file
	int32_t links_num[2];
	int32_t* pos[2];     // link positions, or null when none lies above 0
	uint32_t ctls_num;
	int32_t* values;     // the values up to the first controller without one
	uint32_t values_num;
	uint32_t* midi_pairs;
	bool chunk_table;
	int32_t chunk_entries;
	chunk_copy* chunks;
	int32_t chunks_num;
	uint32_t chunk_changes;   // the network's count when the chunks were noted
};

void free_copy(module_copy* c)
{
	omem_free(c->midi_out_name);
	for (int side = 0; side < 2; side++) {
		omem_free(c->links[side]);
		omem_free(c->pos[side]);
	}
	omem_free(c->values);
	omem_free(c->midi_pairs);
	for (int i = 0; c->chunks && i < c->chunks_num; i++) omem_free(c->chunks[i].data);
	omem_free(c->chunks);
	memset(c, 0, sizeof(*c));
}

void* copy_of(const void* data, size_t size)
{
	void* c = omem_new(size ? size : 1, "kalder_save_module_to_fd");
	if (c && size) memcpy(c, data, size);
	return c;
}

// One link list as it goes into the file, and its positions.
bool copy_links(int side, const int32_t* list, int num, int mod_num, uint32_t options, const kalder_saver* s,
	module_copy* c)
{
	tsynth_net* net = s->engine->net;
	if (num <= 0 || !list) return true;
	int32_t* t = translated_links(list, num, options, s, net);
	if (!t && (s->mod_remap || (options & KALDER_MODSAVE_SELECTION))) return false;
	if (!t) t = (int32_t*)copy_of(list, (size_t)num * sizeof(int32_t));
	if (!t) return false;
	c->links[side] = t;
	c->links_num[side] = num;
	c->pos[side] = get_links2(net, mod_num, list, num, side == 0);
	return true;
}

bool note_chunks(const tsynth_module* m, module_copy* c);

// Everything the blocks need but the chunks' data; false when memory ran out.
bool copy_module(int mod_num, uint32_t options, const kalder_saver* s, module_copy* c)
{
	tsynth_net* net = s->engine->net;
	const tsynth_module* m = &net->mods[mod_num];
	c->flags = m->flags;
	memcpy(c->name, m->name, strnlen(m->name, TSYNTH_NAME_MAX));
	c->type = type_name_of(m->handler, net);
	c->finetune = m->finetune;
	c->relative_note = m->relative_note;
	c->x = m->x;
	c->y = m->y;
	c->z = m->z;
	c->scale = m->scale;
	c->visualizer_pars = m->visualizer_pars;
	memcpy(c->color, m->color, 3);
	c->midi_in_flags = m->midi_in_flags;
	if (m->midi_out_name && !(c->midi_out_name = omem_strdup(m->midi_out_name))) return false;
	c->midi_out_ch = m->midi_out_ch;
	c->midi_out_bank = m->midi_out_bank;
	c->midi_out_prog = m->midi_out_prog;
	if (options & KALDER_MODSAVE_LINKS) {
		if (!copy_links(0, m->input_links, m->input_links_num, mod_num, options, s, c)) return false;
		if (!(options & KALDER_MODSAVE_NO_OUTPUT_LINKS) &&
			!copy_links(1, m->output_links, m->output_links_num, mod_num, options, s, c))
			return false;
	}
	c->ctls_num = m->ctls_num;
	if (m->ctls_num) {
		c->values = (int32_t*)omem_new((size_t)m->ctls_num * sizeof(int32_t), "kalder_save_module_to_fd");
		c->midi_pairs = (uint32_t*)omem_new((size_t)m->ctls_num * 8, "kalder_save_module_to_fd");
		if (!c->values || !c->midi_pairs) return false;
		bool all = true;
		for (uint32_t i = 0; i < m->ctls_num; i++) {
			const tsynth_ctl* ctl = &m->ctls[i];
			all = all && ctl->val;
			if (all) c->values[c->values_num++] = *ctl->val;
			c->midi_pairs[i * 2] = ctl->midi_pars1;
			c->midi_pairs[i * 2 + 1] = ctl->midi_pars2;
		}
	}
	return note_chunks(m, c);
}

// Notes the chunks to save (under the lock); their data is copied later.
bool note_chunks(const tsynth_module* m, module_copy* c)
{
	for (int i = 0; c->chunks && i < c->chunks_num; i++) omem_free(c->chunks[i].data);
	c->chunks = (chunk_copy*)omem_free(c->chunks);
	c->chunks_num = 0;
	c->chunk_changes = m->net->chunk_changes;
	c->chunk_table = m->chunks != nullptr;
	if (!m->chunks) return true;
	size_t entries = (size_t)(omem_get_size(m->chunks) / sizeof(tsynth_chunk*));
	c->chunk_entries = (int32_t)entries;
	int32_t n = 0;
	for (size_t i = 0; i < entries; i++) {
		const tsynth_chunk* k = m->chunks[i];
		if (k && k->data && !(k->flags & TSYNTH_CHUNK_FLAG_NO_SAVE)) n++;
	}
	if (n) {
		c->chunks = (chunk_copy*)omem_znew((size_t)n * sizeof(chunk_copy), "kalder_save_module_to_fd");
		if (!c->chunks) return false;
	}
	for (size_t i = 0; i < entries && c->chunks_num < n; i++) {
		const tsynth_chunk* k = m->chunks[i];
		if (!k || !k->data || (k->flags & TSYNTH_CHUNK_FLAG_NO_SAVE)) continue;
		chunk_copy* cc = &c->chunks[c->chunks_num++];
		cc->index = (int32_t)i;
		cc->live = k->data;
		cc->flags = k->flags;
		cc->freq = k->freq;
		cc->size = (size_t)omem_get_size(k->data);
	}
	return true;
}

bool copy_chunk_data(module_copy* c)
{
	for (int i = 0; i < c->chunks_num; i++) {
		chunk_copy* cc = &c->chunks[i];
		if (!cc->data && !(cc->data = copy_of(cc->live, cc->size))) return false;
	}
	return true;
}

// Kept blocks of an unknown type, as they were read: "STYP" (`type_block`) or
// the controller blocks.
int save_kept_blocks(const void* kept, bool type_block, kalder_saver* s)
{
	const uint8_t* b = (const uint8_t*)kept;
	size_t n = (size_t)omem_get_size(kept);
	for (size_t pos = 0; pos + 8 <= n;) {
		int32_t type;
		uint32_t size;
		memcpy(&type, b + pos, 4);
		memcpy(&size, b + pos + 4, 4);
		if (size > n - pos - 8) break;
		if ((type == KALDER_BLOCK_STYP) == type_block) {
			int r = save_block(type, size, size ? b + pos + 8 : nullptr, s);
			if (r) return r;
		}
		pos += 8 + (size_t)size;
	}
	return 0;
}

// The module's block sequence from its copy, into the saver's file.
int write_module_blocks(int mod_num, const module_copy* c, uint32_t options, kalder_saver* s)
{
	int r = 0;
#define SAVE(expr) \
	do { \
		if ((r = (expr)) != 0) return r; \
	} while (0)

	if (!(options & KALDER_MODSAVE_IN_PROJECT)) {
		if (ofs_write(g_module_magic, 1, 8, s->fd) != 8) return 1;
		SAVE(save_block_int(KALDER_BLOCK_VERS, (int32_t)KALDER_VERSION, s));
	}
	SAVE(save_block_int(KALDER_BLOCK_SFFF, (int32_t)c->flags, s));
	SAVE(save_block(KALDER_BLOCK_SNAM, sizeof(c->name), c->name, s));
	const void* kept = kalder_kept_module_blocks(mod_num, s->engine);
	if (kept) SAVE(save_kept_blocks(kept, true, s));
	else if (c->type) SAVE(save_block(KALDER_BLOCK_STYP, strlen(c->type) + 1, c->type, s));
	SAVE(save_block_int(KALDER_BLOCK_SFIN, c->finetune, s));
	SAVE(save_block_int(KALDER_BLOCK_SREL, c->relative_note, s));
	if (options & KALDER_MODSAVE_LINKS) {
		SAVE(save_block_int(KALDER_BLOCK_SXXX, c->x, s));
		SAVE(save_block_int(KALDER_BLOCK_SYYY, c->y, s));
		SAVE(save_block_int(KALDER_BLOCK_SZZZ, c->z, s));
	}
	SAVE(save_block_int(KALDER_BLOCK_SSCL, c->scale, s));
	if (!(options & KALDER_MODSAVE_NO_VISUALIZER)) SAVE(save_block_int(KALDER_BLOCK_SVPR, c->visualizer_pars, s));
	SAVE(save_block(KALDER_BLOCK_SCOL, 3, c->color, s));
	SAVE(save_block_int(KALDER_BLOCK_SMII, (int32_t)c->midi_in_flags, s));
	if (c->midi_out_name) SAVE(save_block(KALDER_BLOCK_SMIN, strlen(c->midi_out_name) + 1, c->midi_out_name, s));
	SAVE(save_block_int(KALDER_BLOCK_SMIC, c->midi_out_ch, s));
	SAVE(save_block_int(KALDER_BLOCK_SMIB, c->midi_out_bank, s));
	SAVE(save_block_int(KALDER_BLOCK_SMIP, c->midi_out_prog, s));
	if (options & KALDER_MODSAVE_LINKS) {
		static const int list_type[2] = { KALDER_BLOCK_SLNK, KALDER_BLOCK_SLNK_OUT };
		static const int pos_type[2] = { KALDER_BLOCK_SLNK_IN_POS, KALDER_BLOCK_SLNK_OUT_POS };
		int sides = (options & KALDER_MODSAVE_NO_OUTPUT_LINKS) ? 1 : 2;
		for (int side = 0; side < sides; side++) {
			size_t bytes = (size_t)c->links_num[side] * sizeof(int32_t);
			SAVE(save_block(list_type[side], bytes, c->links[side], s));
			if (c->pos[side]) SAVE(save_block(pos_type[side], bytes, c->pos[side], s));
		}
	}
	if (kept) SAVE(save_kept_blocks(kept, false, s));
	for (uint32_t i = 0; !kept && i < c->values_num; i++) SAVE(save_block_int(KALDER_BLOCK_CVAL, c->values[i], s));
	if (c->values_num < c->ctls_num && !kept)
		olog_message("NULL ctl %d detected in module %d: %s\n", (int)c->values_num, mod_num, c->name);
	if (c->ctls_num && !kept) SAVE(save_block(KALDER_BLOCK_CMID, (size_t)c->ctls_num * 8, c->midi_pairs, s));
	if (c->chunk_table) {
		SAVE(save_block_int(KALDER_BLOCK_CHNK, c->chunk_entries, s));
		for (int32_t i = 0; i < c->chunks_num; i++) {
			const chunk_copy* k = &c->chunks[i];
			SAVE(save_block_int(KALDER_BLOCK_CHNM, k->index, s));
			SAVE(save_block(KALDER_BLOCK_CHDT, k->size, k->data, s));
			if (k->flags) SAVE(save_block_int(KALDER_BLOCK_CHFF, (int32_t)k->flags, s));
			if (k->freq) SAVE(save_block_int(KALDER_BLOCK_CHFR, k->freq, s));
		}
	}
	if (!(options & KALDER_MODSAVE_IN_PROJECT)) SAVE(save_block(KALDER_BLOCK_SEND, 0, nullptr, s));
#undef SAVE
	return 0;
}

// The record's controller values, each within its controller's present range:
// a file's value is untrusted and the modules rely on those ranges. With
// `again` only the values the ranges cut the first time are written, so a
// value the module itself changed at set-up stays. True when a value changed.
bool write_ctl_values(tsynth_module* m, kalder_mod_record* r, bool again)
{
	if (!again) memset(r->ctl_cut, 0, sizeof(r->ctl_cut));
	if (!r->ctl_values || r->ctl_values_num <= 0) return false;
	uint32_t n = (uint32_t)r->ctl_values_num < m->ctls_num ? (uint32_t)r->ctl_values_num : m->ctls_num;
	if (n > TSYNTH_MAX_CTLS) n = TSYNTH_MAX_CTLS;
	bool changed = false;
	for (uint32_t c = 0; c < n; c++) {
		const tsynth_ctl* ctl = &m->ctls[c];
		if (!ctl->val) continue;
		uint32_t bit = 1u << (c & 31);
		if (again && !(r->ctl_cut[c / 32] & bit)) continue;
		int32_t lo = ctl->min < ctl->max ? ctl->min : ctl->max;
		int32_t hi = ctl->min < ctl->max ? ctl->max : ctl->min;
		int32_t v = r->ctl_values[c];
		int32_t fit = v < lo ? lo : v > hi ? hi : v;
		if (!again && fit != v) r->ctl_cut[c / 32] |= bit;
		if (*ctl->val != fit) changed = true;
		*ctl->val = fit;
	}
	return changed;
}

void free_chunks(kalder_mod_record* r)
{
	if (r->chunks) {
		for (int i = 0; i < r->chunks_num; i++) omem_free(r->chunks[i].data);
	}
	r->chunks = (tsynth_chunk*)omem_free(r->chunks);
	r->chunks_num = 0;
	r->cur_chunk = -1;
}

// Input links and their positions go to the sources' output lists, output
// links to the destinations' input lists. An entry that names no used module
// becomes -1: it must never be followed.
void install_links(int mod_num, kalder_mod_record* r, tsynth_net* net)
{
	for (int side = 0; side < 2; side++) {
		bool inputs = side == 0;
		int32_t* list = inputs ? r->in_links : r->out_links;
		int32_t num = list ? (inputs ? r->in_links_num : r->out_links_num) : 0;
		const int32_t* pos = inputs ? r->in_pos : r->out_pos;
		int32_t pos_num = inputs ? r->in_pos_num : r->out_pos_num;
		(inputs ? r->in_links : r->out_links) = nullptr;
		(inputs ? r->in_links_num : r->out_links_num) = 0;
		for (int i = 0; i < num; i++)
			if (!tsynth_module_used(list[i], net)) list[i] = -1;
		tsynth_module* m = &net->mods[mod_num];
		if (inputs) {
			omem_free(m->input_links);
			m->input_links = list;
			m->input_links_num = num;
		} else {
			omem_free(m->output_links);
			m->output_links = list;
			m->output_links_num = num;
		}
		for (int i = 0; i < num; i++) {
			int other = list[i];
			if (other < 0) continue;
			int p = i < pos_num ? pos[i] : -1;
			// An input link sits in the source's output list, and the other way round.
			tsynth_add_link(inputs ? 0 : 1, other, mod_num, p, net);
		}
	}
}
}

char* kalder_take_text(kalder_loader* l, size_t spare)
{
	if (!l->data || l->size == 0) return nullptr;
	const char* t = (const char*)l->data;
	size_t len = strnlen(t, (size_t)l->size);
	if (len < l->size && spare == 0) {
		char* taken = (char*)l->data;
		l->data = nullptr;
		return taken;
	}
	char* copy = (char*)omem_znew(len + 1 + spare, "kalder_load_proj_from_fd");
	if (copy) memcpy(copy, t, len);
	return copy;
}

void kalder_mod_record_init(kalder_mod_record* r, int x, int y, int z)
{
	memset(r, 0, sizeof(*r));
	r->x = x;
	r->y = y;
	r->z = z;
	kalder_mod_record_reset(r);
}

void kalder_mod_record_reset(kalder_mod_record* r)
{
	r->flags = 0;
	r->name[0] = 0;
	r->handler = nullptr;
	r->finetune = 0;
	r->relative_note = 0;
	r->scale = 256;
	r->visualizer_pars = 0;
	r->has_visualizer = 0;
	r->color[0] = r->color[1] = r->color[2] = 255;
	r->midi_in_flags = 0;
	r->midi_out_name = (char*)omem_free(r->midi_out_name);
	r->midi_out_ch = 0;
	r->midi_out_bank = -1;
	r->midi_out_prog = -1;
	r->in_links = (int32_t*)omem_free(r->in_links);
	r->in_links_num = 0;
	r->in_pos = (int32_t*)omem_free(r->in_pos);
	r->in_pos_num = 0;
	r->out_links = (int32_t*)omem_free(r->out_links);
	r->out_links_num = 0;
	r->out_pos = (int32_t*)omem_free(r->out_pos);
	r->out_pos_num = 0;
	r->ctl_values = (int32_t*)omem_free(r->ctl_values);
	r->ctl_values_num = 0;
	memset(r->ctl_cut, 0, sizeof(r->ctl_cut));
	r->ctl_midi = (uint32_t*)omem_free(r->ctl_midi);
	r->ctl_midi_pairs = 0;
	free_chunks(r);
}

int kalder_mod_record_take(kalder_mod_record* r, kalder_loader* l, uint32_t what, kalder_engine* engine)
{
	int32_t v = l->value;
	if (l->type != KALDER_BLOCK_CVAL || r->ctl_values_num < TSYNTH_MAX_CTLS) kalder_keep_block(l->type, l->data, l->size, engine);
	switch (l->type) {
	case KALDER_BLOCK_SFFF: r->flags = (uint32_t)v; break;
	case KALDER_BLOCK_SNAM: {
		size_t n = l->size < TSYNTH_NAME_MAX ? (size_t)l->size : TSYNTH_NAME_MAX;
		if (l->data) memcpy(r->name, l->data, n);
		else n = 0;
		r->name[n] = 0;
		break;
	}
	case KALDER_BLOCK_STYP: {
		char* type = kalder_take_text(l, 0);
		r->handler = kalder_find_module_handler(type ? type : "", engine);
		omem_free(type);
		break;
	}
	case KALDER_BLOCK_SFIN: r->finetune = kalder_clamp_int(v, -KALDER_FINETUNE_MAX, KALDER_FINETUNE_MAX); break;
	case KALDER_BLOCK_SREL:
		r->relative_note = kalder_clamp_int(v, -KALDER_RELATIVE_NOTE_MAX, KALDER_RELATIVE_NOTE_MAX);
		break;
	case KALDER_BLOCK_SXXX:
		if (what & KALDER_MODREC_POSITION) r->x = v;
		break;
	case KALDER_BLOCK_SYYY:
		if (what & KALDER_MODREC_POSITION) r->y = v;
		break;
	case KALDER_BLOCK_SZZZ:
		if (what & KALDER_MODREC_POSITION) r->z = v & 0xFF;
		break;
	case KALDER_BLOCK_SSCL: r->scale = v & 0xFFFF; break;
	case KALDER_BLOCK_SVPR:
		if (!(what & KALDER_MODREC_NO_VISUALIZER)) {
			r->visualizer_pars = v;
			r->has_visualizer = 1;
		}
		break;
	case KALDER_BLOCK_SCOL:
		if (l->size >= 3) memcpy(r->color, l->data, 3);
		break;
	case KALDER_BLOCK_SMII: r->midi_in_flags = (uint32_t)v; break;
	case KALDER_BLOCK_SMIN:
		omem_free(r->midi_out_name);
		r->midi_out_name = kalder_take_text(l, 0);
		break;
	case KALDER_BLOCK_SMIC: r->midi_out_ch = v; break;
	case KALDER_BLOCK_SMIB: r->midi_out_bank = v; break;
	case KALDER_BLOCK_SMIP: r->midi_out_prog = v; break;
	case KALDER_BLOCK_SLNK:
	case KALDER_BLOCK_SLNK_IN_POS:
	case KALDER_BLOCK_SLNK_OUT:
	case KALDER_BLOCK_SLNK_OUT_POS: {
		bool in = l->type == KALDER_BLOCK_SLNK || l->type == KALDER_BLOCK_SLNK_IN_POS;
		if (!(what & (in ? KALDER_MODREC_IN_LINKS : KALDER_MODREC_OUT_LINKS))) break;
		bool pos = l->type == KALDER_BLOCK_SLNK_IN_POS || l->type == KALDER_BLOCK_SLNK_OUT_POS;
		int32_t*& a = in ? (pos ? r->in_pos : r->in_links) : (pos ? r->out_pos : r->out_links);
		int32_t& n = in ? (pos ? r->in_pos_num : r->in_links_num) : (pos ? r->out_pos_num : r->out_links_num);
		omem_free(a);
		a = take_int_array(l, &n, KALDER_FILE_MAX_LINKS);
		if (!pos) {
			for (int i = 0; i < n; i++)
				if (a[i] < 0) a[i] = -1;
		}
		break;
	}
	case KALDER_BLOCK_CVAL: {
		// A module never has more controllers than this; further values could
		// never be applied.
		if (r->ctl_values_num >= TSYNTH_MAX_CTLS) break;
		size_t cap = r->ctl_values ? (size_t)(omem_get_size(r->ctl_values) / sizeof(int32_t)) : 0;
		if ((size_t)r->ctl_values_num >= cap) {
			size_t bytes = (cap + 16) * sizeof(int32_t);
			int32_t* a = r->ctl_values ? (int32_t*)omem_resize(r->ctl_values, bytes)
			                           : (int32_t*)omem_new(bytes, "kalder_load_proj_from_fd");
			if (!a) return KALDER_LOAD_ERR_CTLS;
			r->ctl_values = a;
		}
		r->ctl_values[r->ctl_values_num++] = v;
		break;
	}
	case KALDER_BLOCK_CMID: {
		int32_t words = 0;
		omem_free(r->ctl_midi);
		r->ctl_midi = (uint32_t*)take_int_array(l, &words, 2 * TSYNTH_MAX_CTLS);
		r->ctl_midi_pairs = words / 2;
		break;
	}
	case KALDER_BLOCK_CHNK: {
		free_chunks(r);
		uint32_t n = (uint32_t)v;
		if (l->size < 4 || n > TSYNTH_MAX_CHUNKS) {
			olog_message("kalder_load_proj_from_fd(): chunk table of %u entries ignored\n", n);
			break;
		}
		if (n == 0) break;
		r->chunks = (tsynth_chunk*)omem_znew((size_t)n * sizeof(tsynth_chunk), "kalder_load_proj_from_fd");
		if (!r->chunks) return KALDER_LOAD_ERR_CHUNKS;
		r->chunks_num = (int32_t)n;
		break;
	}
	case KALDER_BLOCK_CHNM:
		// Only a chunk the table has: "CHDT", "CHFF", "CHFR" that follow a
		// number outside it (or come before any table) are dropped.
		r->cur_chunk = (r->chunks && v >= 0 && v < r->chunks_num) ? v : -1;
		break;
	case KALDER_BLOCK_CHDT:
		if (r->cur_chunk >= 0) {
			omem_free(r->chunks[r->cur_chunk].data);
			r->chunks[r->cur_chunk].data = l->data;
			l->data = nullptr;
		}
		break;
	case KALDER_BLOCK_CHFF:
		if (r->cur_chunk >= 0) r->chunks[r->cur_chunk].flags = (uint32_t)v;
		break;
	case KALDER_BLOCK_CHFR:
		if (r->cur_chunk >= 0) r->chunks[r->cur_chunk].freq = v;
		break;
	default: break;
	}
	return 0;
}

void kalder_mod_record_apply(int mod_num, kalder_mod_record* r, bool with_links, kalder_engine* engine)
{
	tsynth_net* net = engine->net;
	if (!tsynth_module_used(mod_num, net)) return;
	tsynth_module* m = &net->mods[mod_num];
	m->x = r->x;
	m->y = r->y;
	m->z = (uint8_t)r->z;
	m->scale = (uint16_t)r->scale;
	m->finetune = r->finetune;
	m->relative_note = r->relative_note;
	if (r->has_visualizer) m->visualizer_pars = r->visualizer_pars;
	memcpy(m->color, r->color, 3);
	if (with_links) install_links(mod_num, r, net);

	if (r->ctl_values_num > 0) {
		m = &net->mods[mod_num];
		if ((uint32_t)r->ctl_values_num > m->ctls_num) tsynth_set_number_of_ctls(mod_num, r->ctl_values_num, net);
		write_ctl_values(&net->mods[mod_num], r, false);
		int pairs = r->ctl_midi_pairs < r->ctl_values_num ? r->ctl_midi_pairs : r->ctl_values_num;
		for (int c = 0; c < pairs; c++)
			tsynth_set_ctl_midi_in(mod_num, c, r->ctl_midi[c * 2], r->ctl_midi[c * 2 + 1], net);
	}
	r->ctl_midi = (uint32_t*)omem_free(r->ctl_midi);
	r->ctl_midi_pairs = 0;

	for (int i = 0; i < r->chunks_num; i++) {
		tsynth_chunk* c = &r->chunks[i];
		if (!c->data) continue;
		tsynth_insert_chunk(mod_num, i, c, net);   // the network owns the data from here on
		c->data = nullptr;
	}

	net->mods[mod_num].midi_in_flags = r->midi_in_flags;
	tsynth_handle_midi_in_flags(mod_num, net);
	tsynth_set_midi_out_program(mod_num, r->midi_out_bank, r->midi_out_prog, net);
	tsynth_open_midi_out(mod_num, r->midi_out_name, r->midi_out_ch, net);
	tsynth_do_command(mod_num, TSYNTH_CMD_SETUP_FINISHED, net);
	// Set-up gives the ranges that follow another controller (a unit, a mode)
	// their final extent: a value the first pass had to cut now fits.
	if (tsynth_module_used(mod_num, net) && write_ctl_values(&net->mods[mod_num], r, true))
		tsynth_do_command(mod_num, TSYNTH_CMD_SETUP_FINISHED, net);
}

int32_t* get_links2(tsynth_net* net, int mod_num, const int32_t* links, int count, int to_inputs)
{
	if (!net || !links || count <= 0) return nullptr;
	int32_t* pos = nullptr;
	bool above0 = false;
	for (int i = 0; i < count; i++) {
		int other = links[i];
		int p = -1;
		if (tsynth_module_used(other, net)) {
			const tsynth_module* o = &net->mods[other];
			const int32_t* list = to_inputs ? o->output_links : o->input_links;
			int num = to_inputs ? o->output_links_num : o->input_links_num;
			for (int k = 0; k < num; k++) {
				if (list[k] == mod_num) {
					p = k;
					break;
				}
			}
		}
		if (p > 0) above0 = true;
		if (!pos) {
			pos = (int32_t*)omem_new((size_t)count * sizeof(int32_t), "get_links2");
			if (!pos) return nullptr;
		}
		pos[i] = p;
	}
	if (!above0) pos = (int32_t*)omem_free(pos);
	return pos;
}

int kalder_save_module_to_fd(int mod_num, int fd, uint32_t options, kalder_engine* engine, kalder_saver* saver)
{
	tsynth_net* net = engine ? engine->net : nullptr;
	if (fd == 0 || !net || mod_num < 0 || (uint32_t)mod_num >= net->mods_num) return 1;
	if (!tsynth_module_used(mod_num, net)) {
		olog_message("No module %d\n", mod_num);
		return 1;
	}
	kalder_saver* own = nullptr;
	if (!saver) {
		own = saver = kalder_saver_new(engine, fd);
		if (!own) return 1;
	}
	module_copy c;
	memset(&c, 0, sizeof(c));
	kalder_host(KALDER_CB_LOCK, engine);
	// A negative answer: the module could not put its data into its chunks.
	int r = tsynth_do_command(mod_num, TSYNTH_CMD_BEFORE_SAVE, net) < 0 ? 1 : copy_module(mod_num, options, saver, &c) ? 0 : 1;
	kalder_host(KALDER_CB_UNLOCK, engine);
	if (r == 0 && !copy_chunk_data(&c)) r = 1;
	kalder_host(KALDER_CB_LOCK, engine);
	// Chunks changed while the copy ran: copied again, under the lock.
	if (r == 0 && net->chunk_changes != c.chunk_changes) {
		bool used = tsynth_module_used(mod_num, net);
		r = used && note_chunks(&net->mods[mod_num], &c) && copy_chunk_data(&c) ? 0 : 1;
	}
	// Whatever happened, the module may have made data for the save (a
	// MetaModule its whole inner project): it hears that the save is over.
	if (tsynth_module_used(mod_num, net)) tsynth_do_command(mod_num, TSYNTH_CMD_AFTER_SAVE, net);
	kalder_host(KALDER_CB_UNLOCK, engine);

	int target = saver->fd;
	saver->fd = fd;
	if (r == 0) r = write_module_blocks(mod_num, &c, options, saver);
	saver->fd = target;
	free_copy(&c);
	kalder_saver_free(own);
	return r ? 1 : 0;
}

namespace {
int load_module_from_fd(int mod_num, int x, int y, int layer, int fd, uint32_t options, kalder_engine* engine)
{
	if (!engine || !engine->net || fd == 0) return -1;
	uint8_t magic[8];
	if (ofs_read(magic, 1, 8, fd) != 8 || memcmp(magic, g_module_magic, 8) != 0) return -1;
	kalder_loader* l = kalder_loader_new(engine, fd);
	if (!l) return -1;
	kalder_mod_record r;
	kalder_mod_record_init(&r, x, y, layer);
	kalder_drop_pending_blocks(engine);
	uint32_t what = (options & KALDER_MODLOAD_RESTORE)
		? KALDER_MODREC_POSITION | KALDER_MODREC_IN_LINKS | KALDER_MODREC_OUT_LINKS
		: 0;
	bool complete = false;
	for (;;) {
		if (load_block(l) != 0 || l->type < 0) break;
		if (l->type == KALDER_BLOCK_SEND) {
			complete = true;
			break;
		}
		if (kalder_mod_record_take(&r, l, what, engine) == KALDER_LOAD_ERR_CTLS)
			olog_message("ERROR: ctls allocation error!\n");
	}
	kalder_loader_free(l);

	int result = -1;
	if (complete) {
		uint32_t flags = kalder_file_module_flags(r.flags);
		if (options & KALDER_MODLOAD_UNMUTE)
			flags &= ~(uint32_t)(TSYNTH_FLAG_MUTE | TSYNTH_FLAG_SOLO | TSYNTH_FLAG_BYPASS);
		tsynth_net* net = engine->net;
		// The MIDI system may keep the caller waiting: the port opens once the
		// module stands and the sound goes on.
		char* midi_out_name = r.midi_out_name;
		r.midi_out_name = nullptr;
		kalder_host(KALDER_CB_LOCK, engine);
		if (r.handler == tsynth_empty_handler) {
			// A type this program does not have: a silent stand-in keeps the place.
			result = tsynth_add_module(mod_num, tsynth_empty_handler, "Unsupported", flags, r.x, r.y, r.z, engine->bpm,
				engine->speed, net);
			kalder_keep_module_blocks(result, engine);
		} else {
			result = tsynth_add_module(mod_num, r.handler, r.name, flags, r.x, r.y, r.z, engine->bpm, engine->speed, net);
			if (result >= 0) kalder_mod_record_apply(result, &r, (options & KALDER_MODLOAD_RESTORE) != 0, engine);
		}
		kalder_host(KALDER_CB_UNLOCK, engine);
		if (result >= 0 && midi_out_name && r.handler != tsynth_empty_handler)
			kalder_open_module_midi_out(result, midi_out_name, r.midi_out_ch, engine);
		omem_free(midi_out_name);
		if (result < 0) result = -1;
	}
	kalder_drop_pending_blocks(engine);
	kalder_mod_record_reset(&r);
	return result;
}
}

int kalder_load_module_from_fd(int mod_num, int x, int y, int layer, int fd, uint32_t options,
	kalder_engine* engine)
{
	// A module file may nest whole projects (MetaModule, Sampler effect): it
	// shares the budget of the load it is part of, or has one of its own.
	tsynth_budget_begin(KALDER_LOAD_MEMORY_BUDGET);
	int r = load_module_from_fd(mod_num, x, y, layer, fd, options, engine);
	tsynth_budget_end();
	return r;
}

int kalder_save_module(int mod_num, const char* path, uint32_t options, kalder_engine* engine)
{
	if (!path || !engine || !tsynth_module_used(mod_num, engine->net)) return 1;
	struct job
	{
		int mod_num;
		uint32_t options;
		kalder_engine* engine;
		static int write(int fd, void* data)
		{
			job* j = (job*)data;
			return kalder_save_module_to_fd(j->mod_num, fd, j->options, j->engine, nullptr);
		}
	} j = { mod_num, options, engine };
	return ofs_save_file(path, job::write, &j) == 0 ? 0 : 1;
}

int kalder_load_module(int mod_num, int x, int y, int layer, const char* path, uint32_t options,
	kalder_engine* engine)
{
	int fd = ofs_open(path, "rb");
	if (fd <= 0) return -1;
	int r = kalder_load_module_from_fd(mod_num, x, y, layer, fd, options, engine);
	ofs_close(fd);
	return r;
}

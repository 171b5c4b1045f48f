// Module data chunks: numbered byte blocks a module keeps beside its
// controllers (samples, drawn waves, envelopes, nested projects), saved and
// loaded with it.
//
// Invariants:
// - `chunks` is an omem block of pointers indexed by chunk number; its length is
//   its block size / sizeof(pointer). It grows, never shrinks while the module
//   lives, and empty places are null.
// - A chunk's data is an omem block (its size is the block's size) or null; the
//   network frees data and record when the chunk is replaced or removed and when
//   the module goes.
// - Chunk numbers are below TSYNTH_MAX_CHUNKS: numbers come from files, and an
//   absurd one must not make a giant table.
// - Bytes a chunk gains by growing are zero, so no stale heap ends up in a saved
//   file.
#include "base/omem.h"
#include "synth/net.h"
#include <cstring>

namespace {
tsynth_module* used_module(int mod_num, tsynth_net* net)
{
	return tsynth_module_used(mod_num, net) ? &net->mods[mod_num] : nullptr;
}

size_t table_len(const tsynth_module* m)
{
	return m->chunks ? (size_t)(omem_get_size(m->chunks) / sizeof(tsynth_chunk*)) : 0;
}

tsynth_chunk* find_chunk(int mod_num, int n, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || n < 0 || (size_t)n >= table_len(m)) return nullptr;
	return m->chunks[n];
}

void free_chunk(tsynth_chunk* c)
{
	if (!c) return;
	omem_free(c->data);
	omem_free(c);
}

// Makes place n exist: a new table has max(4, n + 1) places, a short one grows
// to n + 1 (new places empty).
bool make_place(tsynth_module* m, int n)
{
	size_t need = (size_t)n + 1;
	if (!m->chunks) {
		size_t len = need < 4 ? 4 : need;
		m->chunks = (tsynth_chunk**)omem_znew(len * sizeof(tsynth_chunk*), "tsynth_new_chunk");
		return m->chunks != nullptr;
	}
	if (need <= table_len(m)) return true;
	tsynth_chunk** t = (tsynth_chunk**)omem_resize2(m->chunks, need * sizeof(tsynth_chunk*));
	if (!t) return false;
	m->chunks = t;
	return true;
}

// Installs {data, flags, freq} as chunk n, freeing an old chunk n. Nothing is
// changed when it fails (the caller still holds `data`).
bool install(tsynth_module* m, int n, void* data, uint32_t flags, int32_t freq)
{
	if (!make_place(m, n)) return false;
	tsynth_chunk* c = (tsynth_chunk*)omem_new(sizeof(tsynth_chunk), "tsynth_new_chunk");
	if (!c) return false;
	c->data = data;
	c->flags = flags;
	c->freq = freq;
	m->net->chunk_changes++;
	tsynth_chunk* old = m->chunks[n];
	if (old) {
		if (old->data == data) old->data = nullptr;   // the same block installed again
		free_chunk(old);
	}
	m->chunks[n] = c;
	return true;
}

bool valid_chunk_num(int n)
{
	return n >= 0 && n < TSYNTH_MAX_CHUNKS;
}
}

void* tsynth_new_chunk(int mod_num, int n, size_t size, uint32_t flags, int freq, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || !valid_chunk_num(n)) return nullptr;
	void* data = omem_znew(size, "tsynth_new_chunk");
	if (!data) return nullptr;
	if (!install(m, n, data, flags, freq)) {
		omem_free(data);
		return nullptr;
	}
	return data;
}

int tsynth_insert_chunk(int mod_num, int n, const tsynth_chunk* chunk, tsynth_net* net)
{
	if (!chunk) return -1;
	tsynth_module* m = used_module(mod_num, net);
	if (m && valid_chunk_num(n) && install(m, n, chunk->data, chunk->flags, chunk->freq)) return 0;
	// Loaders hand over their block and move on: a failure must not leak it,
	// unless it already is chunk n's data.
	if (chunk->data != tsynth_get_chunk(mod_num, n, net)) omem_free(chunk->data);
	return -1;
}

int tsynth_replace_chunk_data(int mod_num, int n, void* data, tsynth_net* net)
{
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	if (!c) return -1;
	if (c->data != data) omem_free(c->data);
	c->data = data;
	net->chunk_changes++;
	return 0;
}

void* tsynth_get_chunk(int mod_num, int n, tsynth_net* net)
{
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	return c ? c->data : nullptr;
}

void* tsynth_get_or_new_chunk(int mod_num, int n, size_t size, int* created, int shrink, tsynth_net* net)
{
	if (created) *created = 0;
	tsynth_module* m = used_module(mod_num, net);
	if (!m || !valid_chunk_num(n)) return nullptr;
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	if (!c) {
		void* data = tsynth_new_chunk(mod_num, n, size, 0, 0, net);
		if (data && created) *created = 1;
		return data;
	}
	size_t have = c->data ? (size_t)omem_get_size(c->data) : 0;
	if (c->data && (have == size || (have > size && !shrink))) return c->data;
	void* data = omem_resize2(c->data, size);
	if (!data) return nullptr;
	c->data = data;
	net->chunk_changes++;
	return data;
}

int tsynth_get_chunk_info(int mod_num, int n, tsynth_net* net, size_t* size, uint32_t* flags, int* freq)
{
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	if (!c) return 1;
	if (size) *size = c->data ? (size_t)omem_get_size(c->data) : 0;
	if (flags) *flags = c->flags;
	if (freq) *freq = c->freq;
	return 0;
}

int tsynth_set_chunk_info(int mod_num, int n, tsynth_net* net, uint32_t flags, int freq)
{
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	if (!c) return -1;
	c->flags = flags;
	c->freq = freq;
	net->chunk_changes++;
	return 0;
}

int tsynth_change_chunk_flags(int mod_num, int n, tsynth_net* net, uint32_t set, uint32_t clear)
{
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	if (!c) return -1;
	c->flags = (c->flags | set) & ~clear;
	net->chunk_changes++;
	return 0;
}

void* tsynth_resize_chunk(int mod_num, int n, size_t size, tsynth_net* net)
{
	tsynth_chunk* c = find_chunk(mod_num, n, net);
	if (!c || !c->data) return nullptr;
	void* data = omem_resize2(c->data, size);
	if (!data) return nullptr;
	c->data = data;
	net->chunk_changes++;
	return data;
}

int tsynth_remove_chunk(int mod_num, int n, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || n < 0 || (size_t)n >= table_len(m) || !m->chunks[n]) return -1;
	free_chunk(m->chunks[n]);
	m->chunks[n] = nullptr;
	net->chunk_changes++;
	return 0;
}

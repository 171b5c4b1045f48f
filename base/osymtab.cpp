// Symbol tables: one chain per bucket, new symbols at the head of their chain.
#include "base/osymtab.h"
#include "base/omem.h"
#include "base/ostring.h"
#include <cstring>

namespace {
const int32_t g_primes[16] = { 53, 97, 193, 389, 769, 1543, 3079, 6151, 12289, 24593, 49157, 98317, 196613,
	393241, 786433, 1572869 };
}

osymtab* osymtab_new(int size)
{
	// A size below 16 picks a prime from the table (negative means 53, 5 gives 1543); 16 or more
	// is the bucket count itself.
	int32_t buckets = size < 16 ? g_primes[size < 0 ? 0 : size] : size;
	osymtab* t = (osymtab*)omem_znew(sizeof(osymtab), "osymtab_new");
	if (!t) return nullptr;
	t->buckets = (osymtab_item**)omem_znew((size_t)buckets * sizeof(osymtab_item*), "osymtab_new");
	if (!t->buckets) return (osymtab*)omem_free(t);
	t->size = buckets;
	return t;
}

int osymtab_remove(osymtab* t)
{
	if (!t) return -1;
	// Frees each item and its copied name; val is not touched, so anything it points to stays the
	// caller's.
	for (int32_t b = 0; b < t->size; b++) {
		osymtab_item* s = t->buckets[b];
		while (s) {
			osymtab_item* next = s->next;
			omem_free(s->name);
			omem_free(s);
			s = next;
		}
	}
	omem_free(t->buckets);
	omem_free(t);
	return 0;
}

uint32_t osymtab_hash(const char* name, int32_t size)
{
	uint32_t h = 0;
	// h * 31 + byte, wrapping in 32 bits, then reduced to a bucket; a null name hashes to 0.
	for (const uint8_t* p = (const uint8_t*)name; p && *p; p++) h = h * 31 + *p;
	return size > 0 ? h % (uint32_t)size : 0;
}

osymtab_item* osymtab_lookup(const char* name, int bucket, bool create, int32_t type, osymtab_val val,
	bool* created, osymtab* t)
{
	if (created) *created = false;
	if (!t || !name) return nullptr;
	// An explicit bucket is used as given, so a symbol created through one is found by a later -1
	// lookup only when it equals the hash; an out-of-range bucket finds and creates nothing.
	if (bucket < 0) bucket = (int)osymtab_hash(name, t->size);
	else if (bucket >= t->size) return nullptr;
	for (osymtab_item* s = t->buckets[bucket]; s; s = s->next)
		if (strcmp(s->name, name) == 0) return s;
	if (!create) return nullptr;
	osymtab_item* s = (osymtab_item*)omem_znew(sizeof(osymtab_item), "osymtab_lookup");
	if (!s) return nullptr;
	size_t len = strlen(name) + 1;
	s->name = (char*)omem_new(len, "osymtab_lookup");
	if (!s->name) return (osymtab_item*)omem_free(s);
	memcpy(s->name, name, len);
	s->type = type;
	s->val = val;
	// Linked at the chain head only after both allocations succeeded.
	s->next = t->buckets[bucket];
	t->buckets[bucket] = s;
	if (created) *created = true;
	return s;
}

osymtab_entry* osymtab_get_list(osymtab* t)
{
	if (!t) return nullptr;
	osymtab_entry* list = nullptr;
	size_t n = 0;
	for (int32_t b = 0; b < t->size; b++) {
		for (osymtab_item* s = t->buckets[b]; s; s = s->next) {
			size_t cap = omem_get_size(list) / sizeof(osymtab_entry);
			if (!list) {
				list = (osymtab_entry*)omem_new(8 * sizeof(osymtab_entry), "osymtab_get_list");
				if (!list) return nullptr;
			} else if (n >= cap) {
				// Grows 8 entries at a time; on failure everything collected is freed and null
				// returned.
				osymtab_entry* grown = (osymtab_entry*)omem_resize(list, (n + 8) * sizeof(osymtab_entry));
				if (!grown) return (osymtab_entry*)omem_free(list);
				list = grown;
			}
			// Entries share the table's name text, valid only while the symbol exists.
			list[n].name = s->name;
			list[n].type = s->type;
			list[n].val = s->val;
			n++;
		}
	}
	if (!list) return nullptr;
	// Trimmed to n entries, or the larger block if the shrink fails; an empty table gives null.
	osymtab_entry* exact = (osymtab_entry*)omem_resize(list, n * sizeof(osymtab_entry));
	return exact ? exact : list;
}

int osymtab_iset(const char* name, int32_t value, osymtab* t)
{
	if (!t) return -1;
	osymtab_item* s = osymtab_lookup(name, -1, true, 0, osymtab_val { .i = 0 }, nullptr, t);
	if (!s) return -1;
	// Type and value are overwritten whether the symbol was just created or already existed.
	s->type = 0;
	s->val.i = value;
	return 0;
}

int32_t osymtab_iget(const char* name, int32_t def, osymtab* t)
{
	osymtab_item* s = osymtab_lookup(name, -1, false, 0, osymtab_val { .i = 0 }, nullptr, t);
	return s ? (int32_t)s->val.i : def;
}

int osymtab_hex_iset(uint32_t key, int32_t value, osymtab* t)
{
	char name[16];
	// The key becomes its upper-case hex name, so 255 is stored under "FF".
	hex_int_to_string(key, name);
	return osymtab_iset(name, value, t);
}

int32_t osymtab_hex_iget(uint32_t key, int32_t def, osymtab* t)
{
	char name[16];
	hex_int_to_string(key, name);
	return osymtab_iget(name, def, t);
}

// Hash tables of named symbols (name, type, value) with prime bucket counts.
// Tables take no lock: their users guard them.
#pragma once
#include <cstdint>

union osymtab_val
{
	int64_t i;
	void* p;
};

struct osymtab_item
{
	char* name;   // omem copy of the name
	int32_t type;   // the user's type code
	osymtab_val val;
	osymtab_item* next;   // next symbol in the bucket's chain
};

struct osymtab
{
	int32_t size;   // bucket count
	osymtab_item** buckets;
};

// One symbol as listed by osymtab_get_list; the name is the symbol's own text.
struct osymtab_entry
{
	const char* name;
	int32_t type;
	osymtab_val val;
};

// Below 16, size picks a prime from 53, 97, 193, ... 1572869 by index; 16 or more is
// the bucket count itself.
osymtab* osymtab_new(int size);
int osymtab_remove(osymtab* t);
// h = h x 31 + byte (unsigned 32-bit, bytes 0..255) mod the bucket count.
uint32_t osymtab_hash(const char* name, int32_t size);
// bucket < 0: computed from the name. A symbol found is returned untouched; when
// none is found and create is set, a new one with type and value goes to the head
// of its chain and *created (when given) becomes 1 (it is 0 in every other case).
osymtab_item* osymtab_lookup(const char* name, int bucket, bool create, int32_t type, osymtab_val val,
	bool* created, osymtab* t);
// omem array of every symbol in bucket and chain order; its entry count is
// omem_get_size / sizeof(osymtab_entry). Null for an empty table.
osymtab_entry* osymtab_get_list(osymtab* t);
int osymtab_iset(const char* name, int32_t value, osymtab* t);
int32_t osymtab_iget(const char* name, int32_t def, osymtab* t);
// Named by the key's upper-case hexadecimal text without leading zeros.
int osymtab_hex_iset(uint32_t key, int32_t value, osymtab* t);
int32_t osymtab_hex_iget(uint32_t key, int32_t def, osymtab* t);

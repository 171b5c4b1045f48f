// String lists. An item's length in the data block is strlen from its attribute
// byte plus the 0 byte; a loaded item may lack the attribute byte (its first byte
// is then the 0 byte itself), which every reader below tolerates.
#include "base/olist.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstring>

namespace {
// The 8-byte signature that opens a list file. It has no 0 byte at the end, so it is always
// written and compared with an explicit length of 8.
const char g_signature[8] = { 'O', 'M', 'B', 'L', 'L', 'I', 'S', 'T' };

// Returns the smallest power of two that is at least n, and 1 for n of 0 or 1. For example 17
// gives 32. Callers pass values of at most UINT32_MAX.
uint64_t pow2_at_least(uint64_t n)
{
	uint64_t p = 1;
	while (p < n) p <<= 1;
	return p;
}

// The number of offset entries the omem block can hold, taken from the block's size rather than
// from count.
uint32_t offsets_capacity(const olist* l)
{
	return (uint32_t)(omem_get_size(l->offsets) / sizeof(uint32_t));
}

// Also refuses an empty list (data_len 0), in the same way that olist_get_count reports 0 for one.
bool in_range(int index, const olist* l)
{
	return l && l->data && l->offsets && l->data_len && index >= 0 && (uint32_t)index < l->count;
}

// The bytes an item takes, including its 0 byte. An item with no attribute byte starts with that 0
// byte, so this gives 1.
uint32_t item_len(const olist* l, uint32_t off)
{
	return (uint32_t)strlen(l->data + off) + 1;
}

// An attribute byte always has 0x80 set and so is never 0. A first byte of 0 therefore means an
// item with no attribute byte, and its text is the empty text at p itself.
const uint8_t* item_text(const olist* l, uint32_t off)
{
	const uint8_t* p = (const uint8_t*)l->data + off;
	return *p ? p + 1 : p;
}

// 1 when the item at position i + 1 must come before the one at i.
bool out_of_order(const olist* l, uint32_t i)
{
	uint32_t a = l->offsets[i], b = l->offsets[i + 1];
	uint32_t attr_a = (uint8_t)l->data[a] & 0x7F, attr_b = (uint8_t)l->data[b] & 0x7F;
	// An item with attribute 1 moves ahead of any item with another attribute. Two neighbours with
	// different attributes, neither of them 1, are left where they are.
	if (attr_a != attr_b) return attr_b == 1;
	const uint8_t* s = item_text(l, a);
	const uint8_t* t = item_text(l, b);
	// Compares unsigned bytes up to the end of the shorter text.
	for (; *s && *t; s++, t++)
		if (*s != *t) return *s > *t;
	return false;
}
}

void olist_init(olist* l)
{
	if (!l) return;
	memset(l, 0, sizeof(*l));
	l->selected = -1;
}

// Frees both blocks. The selected and view fields keep their values.
void olist_deinit(olist* l)
{
	if (!l) return;
	l->data = (char*)omem_free(l->data);
	l->offsets = (uint32_t*)omem_free(l->offsets);
	l->data_len = 0;
	l->count = 0;
}

// Keeps both blocks allocated so that they can be reused. With data_len 0 the list counts as empty
// everywhere.
void olist_clear(olist* l)
{
	if (!l) return;
	l->data_len = 0;
	l->count = 0;
}

void olist_reset_selection(olist* l)
{
	if (l) l->selected = -1;
}

uint32_t olist_get_count(olist* l)
{
	if (!l || !l->data || !l->offsets || l->data_len == 0) return 0;
	return l->count;
}

// Returns the new item's index, or -1 with the list unchanged.
int olist_add_item(const char* text, uint32_t attr, olist* l)
{
	if (!l || !text) return -1;
	if (!l->data) {
		// An offsets block with no data block is refused rather than reused.
		if (l->offsets) return -1;
		l->data = (char*)omem_new(16, "olist_add_item");
		if (!l->data) return -1;
		l->offsets = (uint32_t*)omem_new(16 * sizeof(uint32_t), "olist_add_item");
		if (!l->offsets) {
			l->data = (char*)omem_free(l->data);
			return -1;
		}
		l->data_len = 0;
		l->count = 0;
	}
	// Keeps at least one spare entry. At capacity 16 with count 15, the block doubles to 32
	// entries.
	if (l->count + 1 >= offsets_capacity(l)) {
		// A load that found no item may have left data without offsets.
		size_t entries = offsets_capacity(l) ? (size_t)offsets_capacity(l) * 2 : 16;
		uint32_t* grown = l->offsets ? (uint32_t*)omem_resize(l->offsets, entries * sizeof(uint32_t))
					     : (uint32_t*)omem_new(entries * sizeof(uint32_t), "olist_add_item");
		if (!grown) return -1;
		l->offsets = grown;
	}
	size_t len = strlen(text);
	// Adds one attribute byte and one 0 byte to the text. For example, with data_len 10, adding
	// "abc" needs 15 bytes.
	uint64_t needed = (uint64_t)l->data_len + len + 2;
	if (needed > UINT32_MAX) return -1;
	// Grow before the item is counted, so a failure leaves the list as it was.
	if (omem_get_size(l->data) < needed) {
		// The block grows to a power of two: 15 bytes needed gives 16, and 17 gives 32.
		char* grown = (char*)omem_resize(l->data, (size_t)pow2_at_least(needed));
		if (!grown) return -1;
		l->data = grown;
	}
	uint32_t off = l->data_len;
	// Setting 0x80 keeps the attribute byte nonzero even for attribute 0, so strlen from it covers
	// the text. Only the low 7 bits are read back.
	l->data[off] = (char)(attr | 0x80);
	memcpy(l->data + off + 1, text, len + 1);
	l->data_len = (uint32_t)needed;
	l->offsets[l->count] = off;
	return (int)l->count++;
}

void olist_delete_item(int index, olist* l)
{
	if (!in_range(index, l)) return;
	uint32_t off = l->offsets[index];
	uint32_t len = item_len(l, off);
	// Closes the gap left by the item. With items at 0 (5 bytes) and 5 (4 bytes), deleting the
	// first moves 4 bytes to offset 0 and data_len goes from 9 to 4.
	memmove(l->data + off, l->data + off + len, l->data_len - off - len);
	l->data_len -= len;
	// Data order differs from list order, so every offset past the removed item is moved down,
	// whatever its index. In the example above, offset 5 becomes 0.
	for (uint32_t i = 0; i < l->count; i++)
		if (l->offsets[i] > off) l->offsets[i] -= len;
	memmove(l->offsets + index, l->offsets + index + 1, (l->count - (uint32_t)index - 1) * sizeof(uint32_t));
	l->count--;
	if (l->selected >= (int32_t)l->count) l->selected = l->count ? (int32_t)l->count - 1 : 0;
}

void olist_move_item(int from, int to, olist* l)
{
	if (!in_range(from, l) || !in_range(to, l) || from == to) return;
	uint32_t moved = l->offsets[from];
	// Only offsets move, and the items in between shift by one. Moving from 1 to 3 turns a b c d
	// into a c d b.
	if (from < to) memmove(l->offsets + from, l->offsets + from + 1, (size_t)(to - from) * sizeof(uint32_t));
	else memmove(l->offsets + to + 1, l->offsets + to, (size_t)(from - to) * sizeof(uint32_t));
	l->offsets[to] = moved;
}

const char* olist_get_item(int index, olist* l)
{
	if (!in_range(index, l)) return nullptr;
	return (const char*)item_text(l, l->offsets[index]);
}

uint32_t olist_get_attr(int index, olist* l)
{
	if (!in_range(index, l)) return 0;
	return (uint8_t)l->data[l->offsets[index]] & 0x7F;
}

void olist_sort(olist* l)
{
	if (olist_get_count(l) < 2) return;
	bool swapped = true;
	// Repeats passes until one makes no swap. Only neighbours are swapped, so items that compare
	// equal keep their order.
	while (swapped) {
		swapped = false;
		for (uint32_t i = 0; i + 1 < l->count; i++)
			if (out_of_order(l, i)) {
				uint32_t t = l->offsets[i];
				l->offsets[i] = l->offsets[i + 1];
				l->offsets[i + 1] = t;
				swapped = true;
			}
	}
}

// Writes the signature, 8 zero bytes, then each item's bytes with its attribute byte and 0 byte in
// list order. A sorted list therefore loads back sorted. An empty list is refused with -1.
int olist_save(const char* name, olist* l)
{
	if (olist_get_count(l) == 0) return -1;
	int f = ofs_save_open(name);
	if (!f) return -1;
	static const uint32_t reserved[2] = { 0, 0 };
	// Once ok is false the loop stops. Passing ok to ofs_save_close as 0 discards the temporary
	// file, and as 1 keeps it.
	bool ok = ofs_write(g_signature, 1, 8, f) == 8 && ofs_write(reserved, 4, 2, f) == 2;
	for (uint32_t i = 0; ok && i < l->count; i++) {
		uint32_t off = l->offsets[i];
		uint32_t len = item_len(l, off);
		ok = ofs_write(l->data + off, 1, len, f) == len;
	}
	// A full disk must not pass for a saved list, nor cut the one saved before.
	if (ofs_save_close(f, ok) != 0) ok = false;
	return ok ? 0 : -1;
}

int olist_load(const char* name, olist* l)
{
	if (!l) return -1;
	// Emptied first, so every failure below leaves an empty list while its blocks stay allocated
	// for reuse.
	l->data_len = 0;
	l->count = 0;
	l->view = 0;
	size_t size = ofs_get_file_size(name);
	if (size == 0) return -1;
	int f = ofs_open(name, "rb");
	if (!f) return -1;
	char sig[8];
	if (ofs_read(sig, 1, 8, f) != 8 || memcmp(sig, g_signature, 8) != 0) {
		olog_message("List loading error: unknown signature\n");
		ofs_close(f);
		return -1;
	}
	uint32_t reserved[2];
	// The check on size - 16 keeps the item bytes within the range of data_len.
	if (size < 16 || ofs_read(reserved, 4, 2, f) != 2 || size - 16 > UINT32_MAX) {
		ofs_close(f);
		return -1;
	}
	uint32_t n = (uint32_t)(size - 16);
	if (!l->data && n == 0) {
		ofs_close(f);
		return -1;
	}
	// Reuses the existing block when it is large enough, and otherwise sizes it to a power of two.
	if (!l->data || omem_get_size(l->data) < n) {
		size_t bytes = (size_t)pow2_at_least(n);
		char* grown = l->data ? (char*)omem_resize(l->data, bytes) : (char*)omem_new(bytes, "olist_load");
		if (!grown) {
			ofs_close(f);
			return -1;
		}
		l->data = grown;
	}
	if (ofs_read(l->data, 1, n, f) != n) {
		ofs_close(f);
		return -1;
	}
	ofs_close(f);
	uint32_t count = 0;
	// Each 0 byte ends one item. Bytes after the last 0 byte form no item and are not counted.
	for (uint32_t i = 0; i < n; i++)
		if (!l->data[i]) count++;
	if (!l->offsets && count == 0) return -1;
	if (!l->offsets || offsets_capacity(l) < count) {
		size_t bytes = (size_t)pow2_at_least(count) * sizeof(uint32_t);
		uint32_t* grown = l->offsets ? (uint32_t*)omem_resize(l->offsets, bytes) : (uint32_t*)omem_new(bytes, "olist_load");
		if (!grown) return -1;
		l->offsets = grown;
	}
	uint32_t k = 0;
	uint32_t start = 0;
	// Records where each item starts. For the data "\x81ab\0\x80c\0" the offsets are 0 and 4.
	for (uint32_t i = 0; i < n; i++)
		if (!l->data[i]) {
			l->offsets[k++] = start;
			start = i + 1;
		}
	// Counted only now that every offset is in place.
	l->data_len = n;
	l->count = count;
	return 0;
}

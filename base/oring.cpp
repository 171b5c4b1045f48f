// Byte rings. Positions are read and written through atomic_ref so the record
// stays plain data; a side's own position needs no ordering, the other side's is
// loaded with acquire to see the bytes (or the free space) it published.
#include "base/oring.h"
#include "base/omem.h"
#include <atomic>
#include <cstring>

namespace {
// Wraps a position field so each access is atomic while the record keeps a plain uint64_t.
std::atomic_ref<uint64_t> pos(uint64_t& p)
{
	return std::atomic_ref<uint64_t>(p);
}

bool has_mutex(uint32_t flags)
{
	// The mutex exists unless both NO_READ_LOCK and NO_WRITE_LOCK are set; new and remove use this
	// same test, so it is created and destroyed together.
	return (flags & (ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK)) !=
		(ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);
}
}

oring_buf* oring_buf_new(size_t size, uint32_t flags)
{
	// Rounds size up to a power of two so positions wrap with a mask: 1000 gives 1024, and 0 or 1
	// gives 1 (a ring that holds nothing); above 2^63 there is no such power and it fails.
	uint64_t s = 1;
	while (s < size) {
		if (s >> 63) return nullptr;
		s <<= 1;
	}
	oring_buf* r = (oring_buf*)omem_znew(sizeof(oring_buf), "oring_buf_new");
	if (!r) return nullptr;
	r->data = (uint8_t*)omem_new((size_t)s, "oring_buf_new");
	if (!r->data) return (oring_buf*)omem_free(r);
	r->size = s;
	r->flags = flags;
	if (has_mutex(flags)) omutex_init(&r->mutex, (flags & ORING_FLAG_SPIN) ? OMUTEX_FLAG_SPIN : 0);
	return r;
}

void oring_buf_remove(oring_buf* r)
{
	if (!r) return;
	omem_free(r->data);
	if (has_mutex(r->flags)) omutex_destroy(&r->mutex);
	omem_free(r);
}

void oring_buf_read_lock(oring_buf* r)
{
	if (r && !(r->flags & ORING_FLAG_NO_READ_LOCK)) omutex_lock(&r->mutex);
}

void oring_buf_read_unlock(oring_buf* r)
{
	if (r && !(r->flags & ORING_FLAG_NO_READ_LOCK)) omutex_unlock(&r->mutex);
}

void oring_buf_write_lock(oring_buf* r)
{
	if (r && !(r->flags & ORING_FLAG_NO_WRITE_LOCK)) omutex_lock(&r->mutex);
}

void oring_buf_write_unlock(oring_buf* r)
{
	if (r && !(r->flags & ORING_FLAG_NO_WRITE_LOCK)) omutex_unlock(&r->mutex);
}

size_t oring_buf_write(oring_buf* r, const void* src, size_t n)
{
	if (!r || !src) return 0;
	uint64_t mask = r->size - 1;
	uint64_t wp = pos(r->wp).load(std::memory_order_relaxed);
	uint64_t rp = pos(r->rp).load(std::memory_order_acquire);
	// Used bytes are (wp - rp) & mask, and one slot stays empty so that wp == rp means empty;
	// hence n must be below the free space. Size 16, wp 3, rp 10: used 9, free 7, at most 6 bytes
	// go in.
	uint64_t free_space = r->size - ((wp - rp) & mask);
	if (n >= free_space) return 0;
	// The copy splits at the end of the data: from wp to the end first, the rest from offset 0.
	uint64_t first = r->size - wp;
	if (first > n) first = n;
	memcpy(r->data + wp, src, (size_t)first);
	if (n > first) memcpy(r->data, (const uint8_t*)src + first, (size_t)(n - first));
	// Published only after both copies, with release, so a reader acquiring wp sees the bytes.
	pos(r->wp).store((wp + n) & mask, std::memory_order_release);
	return n;
}

size_t oring_buf_read(oring_buf* r, void* dest, size_t n)
{
	if (!r || !dest || n == 0) return 0;
	uint64_t mask = r->size - 1;
	uint64_t wp = pos(r->wp).load(std::memory_order_acquire);
	uint64_t rp = pos(r->rp).load(std::memory_order_relaxed);
	if (wp == rp || ((wp - rp) & mask) < n) return 0;
	uint64_t first = r->size - rp;
	if (first > n) first = n;
	memcpy(dest, r->data + rp, (size_t)first);
	if (n > first) memcpy((uint8_t*)dest + first, r->data, (size_t)(n - first));
	return n;
}

void oring_buf_next(oring_buf* r, size_t n)
{
	if (!r) return;
	uint64_t rp = pos(r->rp).load(std::memory_order_relaxed);
	// n is not checked here; the caller passes at most what a successful read returned.
	pos(r->rp).store((rp + n) & (r->size - 1), std::memory_order_release);
}

size_t oring_buf_avail(oring_buf* r)
{
	if (!r) return 0;
	uint64_t wp = pos(r->wp).load(std::memory_order_acquire);
	uint64_t rp = pos(r->rp).load(std::memory_order_acquire);
	return (size_t)((wp - rp) & (r->size - 1));
}

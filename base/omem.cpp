// Memory blocks with owner tags: one list of live blocks under one recursive lock,
// the system allocator called outside the lock (except for resizing, which may
// move a linked block).
#include "base/omem.h"
#include "base/olog.h"
#include "base/omem_refuse.h"
#include "base/othread.h"
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Ends of the doubly linked list of live blocks; following `newer` from g_oldest visits the blocks
// in allocation order.
omem_header* g_oldest;
omem_header* g_newest;
// Both totals count requested sizes plus headers; g_peak only ever rises, in link_newest and
// omem_resize.
uint64_t g_in_use;
uint64_t g_peak;
uint64_t g_left_at_deinit;
// Size of the first failed allocation; later failures leave it alone until omem_take_failure_size
// clears it.
volatile uint64_t g_failure_size;
omutex g_lock;
// False before omem_global_init and after omem_global_deinit; the guard then runs without the
// mutex.
bool g_lock_ready;
// Atomic, so a test can set or clear the hook while other threads are allocating.
std::atomic<omem_refuse_fn> g_refuse;

// The framework-lock section is entered before the mutex is taken and left after it is released,
// and the cancel state is restored on leaving.
struct lock_guard
{
	int cancel_state;
	lock_guard()
	{
		othread_enter_framework_lock(&cancel_state);
		if (g_lock_ready) omutex_lock(&g_lock);
	}
	~lock_guard()
	{
		if (g_lock_ready) omutex_unlock(&g_lock);
		othread_leave_framework_lock(cancel_state);
	}
};

// Only valid for pointers this allocator returned: the header sits exactly 32 bytes before the
// block.
omem_header* header_of(const void* block)
{
	return (omem_header*)((char*)block - OMEM_HEADER_SIZE);
}

// Example: with an empty list, a 100-byte block becomes both g_oldest and g_newest and raises
// g_in_use by 132.
void link_newest(omem_header* h)
{
	lock_guard g;
	h->newer = nullptr;
	h->older = g_newest;
	if (g_newest) g_newest->newer = h;
	else g_oldest = h;
	g_newest = h;
	g_in_use += h->size + OMEM_HEADER_SIZE;
	if (g_in_use > g_peak) g_peak = g_in_use;
}

// `zeroed`: through calloc, which gets large blocks as fresh zero pages without
// touching them, so a big mostly empty block (a long pattern) costs no time.
void* alloc_linked(size_t size, const char* owner, bool zeroed = false)
{
	omem_header* h = nullptr;
	const omem_refuse_fn refuse = g_refuse.load(std::memory_order_relaxed);
	// The size check stops size plus header from wrapping, e.g. SIZE_MAX - 10 would otherwise ask
	// malloc for 21 bytes; a refusal from the hook takes the same failure path as malloc.
	if (size <= SIZE_MAX - OMEM_HEADER_SIZE && !(refuse && refuse(size, owner)))
		h = (omem_header*)(zeroed ? calloc(1, size + OMEM_HEADER_SIZE) : malloc(size + OMEM_HEADER_SIZE));
	if (!h) {
		olog_message("MEM ALLOC ERROR %zu %s\n", size, owner ? owner : "");
		if (g_failure_size == 0) g_failure_size = size;
		return nullptr;
	}
	h->size = size;
	h->owner = owner;
	link_newest(h);
	return (char*)h + OMEM_HEADER_SIZE;
}
}

void omem_set_refuse_hook(omem_refuse_fn hook)
{
	g_refuse.store(hook);
}

int omem_global_init()
{
	g_oldest = g_newest = nullptr;
	g_in_use = g_peak = 0;
	g_failure_size = 0;
	// The mutex is set up before g_lock_ready turns true, so no guard ever locks an uninitialised
	// mutex.
	omutex_init(&g_lock, 0);
	g_lock_ready = true;
	return 0;
}

void omem_report()
{
	olog_message("Max memory used: %zu\n", (size_t)g_peak);
	// Only the 64 oldest blocks are listed.
	if (g_in_use) {
		olog_message("Not freed: %zu\n", (size_t)g_in_use);
		lock_guard g;
		int n = 0;
		for (omem_header* h = g_oldest; h && n < 64; h = h->newer, n++)
			olog_message("  not freed: %zu bytes from %s\n", (size_t)h->size, h->owner ? h->owner : "?");
	}
}

void omem_global_deinit()
{
	// The mutex is destroyed first, so everything below runs without it.
	if (g_lock_ready) {
		g_lock_ready = false;
		omutex_destroy(&g_lock);
	}
	if (g_oldest) {
		olog_message("MEMORY CLEANUP: ");
		int n = 0;
		for (omem_header* h = g_oldest; h; h = h->newer) {
			if (n == 64) {
				olog_message("...");
				break;
			}
			olog_message(n ? ", %zu" : "%zu", (size_t)h->size);
			n++;
		}
		olog_message("\n");
	}
	// Every block still linked is freed here, and their total with headers is kept in
	// g_left_at_deinit.
	omem_header* h = g_oldest;
	g_left_at_deinit = 0;
	while (h) {
		omem_header* next = h->newer;
		g_left_at_deinit += h->size + OMEM_HEADER_SIZE;
		g_in_use -= h->size + OMEM_HEADER_SIZE;
		free(h);
		h = next;
	}
	g_oldest = g_newest = nullptr;
	if (g_in_use) olog_message("Leaked memory: %zu\n", (size_t)g_in_use);
}

void* omem_new(size_t size, const char* owner)
{
	return alloc_linked(size, owner);
}

void* omem_znew(size_t size, const char* owner)
{
	return alloc_linked(size, owner, true);
}

void* omem_free(void* block)
{
	// Always returns null, so callers can write `p = omem_free(p)`.
	if (!block) return nullptr;
	omem_header* h = header_of(block);
	{
		lock_guard g;
		g_in_use -= h->size + OMEM_HEADER_SIZE;
		// The neighbours are joined; when h is an end of the list, that end pointer moves to its
		// neighbour.
		if (h->older) h->older->newer = h->newer;
		else g_oldest = h->newer;
		if (h->newer) h->newer->older = h->older;
		else g_newest = h->older;
	}
	free(h);
	return nullptr;
}

uint64_t omem_get_size(const void* block)
{
	return block ? header_of(block)->size : 0;
}

void* omem_zero(void* block)
{
	if (block) memset(block, 0, header_of(block)->size);
	return block;
}

void* omem_resize(void* block, size_t n)
{
	if (!block) return omem_new(n, "omem_resize");
	omem_header* h = header_of(block);
	size_t old = h->size;
	if (old == n) return block;
	if (n > SIZE_MAX - OMEM_HEADER_SIZE) return nullptr;
	// The lock is held across realloc because the header may move, and its neighbours' links must
	// point at the new address before another thread walks the list; when realloc fails, the old
	// block stays valid and linked.
	lock_guard g;
	omem_header* nh = (omem_header*)realloc(h, n + OMEM_HEADER_SIZE);
	if (!nh) return nullptr;
	nh->size = n;
	if (nh->older) nh->older->newer = nh;
	else g_oldest = nh;
	if (nh->newer) nh->newer->older = nh;
	else g_newest = nh;
	// Only the difference in size changes the total: the header is already counted.
	g_in_use = g_in_use - old + n;
	if (g_in_use > g_peak) g_peak = g_in_use;
	return (char*)nh + OMEM_HEADER_SIZE;
}

void* omem_resize2(void* block, size_t n)
{
	if (!block) return omem_znew(n, "omem_resize2");
	size_t old = header_of(block)->size;
	char* b = (char*)omem_resize(block, n);
	// Only the grown tail is cleared, e.g. going from 10 to 16 bytes zeroes bytes 10 to 15.
	if (b && n > old) memset(b + old, 0, n - old);
	return b;
}

void* omem_copy_to(void* block, const void* src, size_t offset, size_t len)
{
	// A null source or a zero length returns the block unchanged, even a null one.
	if (!src || len == 0) return block;
	if (!block) {
		block = omem_znew(offset + len, "omem_resize2");
		if (!block) return nullptr;
	} else if (omem_get_size(block) < offset + len) {
		block = omem_resize2(block, offset + len);
		if (!block) return nullptr;
	}
	memmove((char*)block + offset, src, len);
	return block;
}

void* omem_clone(const void* block)
{
	if (!block) return nullptr;
	size_t size = header_of(block)->size;
	void* c = alloc_linked(size, "omem_clone");
	if (c) memcpy(c, block, size);
	return c;
}

int omem_array_set_ptr(void*** array, void* value, bool copy, size_t index)
{
	void** a = *array;
	// An index whose array size cannot be expressed fails like a failed
	// allocation, but the array the caller holds stays as it is.
	if (index > SIZE_MAX / sizeof(void*) - 64) return a ? -2 : -1;
	if (a) {
		size_t cap = omem_get_size(a) / sizeof(void*);
		if (index >= cap) {
			// Growth keeps 64 spare slots past the index, e.g. index 70 in a 64-slot array gives
			// 134 slots. Return codes: -1 a new array failed, -2 growth failed (*array set to
			// null), -3 the text copy failed.
			a = (void**)omem_resize2(a, (index + 64) * sizeof(void*));
			if (!a) {
				*array = nullptr;
				return -2;
			}
		}
	} else {
		a = (void**)omem_znew((index + 64) * sizeof(void*), "omem_znew");
		if (!a) {
			*array = nullptr;
			return -1;
		}
	}
	*array = a;
	if (copy && value) {
		value = omem_strdup((const char*)value);
		if (!value) return -3;
	}
	a[index] = value;
	return 0;
}

int omem_array_set_int(int32_t** array, int64_t* count, int32_t value, size_t index, int step)
{
	// `count` is only reset to 0 when a new array is created; this function never increments it.
	if (step <= 0) step = 64;
	int32_t* a = *array;
	if (index > SIZE_MAX / sizeof(int32_t) - (size_t)step) return a ? -2 : -1;
	if (a) {
		size_t cap = omem_get_size(a) / sizeof(int32_t);
		if (index >= cap) {
			a = (int32_t*)omem_resize2(a, (index + step) * sizeof(int32_t));
			if (!a) {
				*array = nullptr;
				return -2;
			}
		}
	} else {
		a = (int32_t*)omem_znew((index + step) * sizeof(int32_t), "omem_znew");
		if (!a) {
			*array = nullptr;
			return -1;
		}
		if (count) *count = 0;
	}
	*array = a;
	a[index] = value;
	return 0;
}

int omem_strcat(char* dest, size_t dest_size, const char* src)
{
	// Returns 1 when dest has no terminator within dest_size, or when src did not fit. Example:
	// dest_size 8, "abc" plus "defgh" leaves "abcdefg" and returns 1.
	if (!dest || !src || dest_size == 0) return 1;
	size_t len = strnlen(dest, dest_size);
	if (len == dest_size) return 1;
	while (*src) {
		if (len + 1 >= dest_size) {
			dest[len] = 0;
			return 1;
		}
		dest[len++] = *src++;
	}
	dest[len] = 0;
	return 0;
}

char* omem_strcat_resize(char* block, const char* src)
{
	if (!src || !src[0]) return block;
	if (!block) return omem_strdup(src);
	// The length is bounded by the block size, so an unterminated block is never read past its
	// end.
	size_t blen = strnlen(block, omem_get_size(block));
	size_t slen = strlen(src);
	size_t n = blen + slen;
	if (omem_get_size(block) < n + 1) {
		// Growth adds 64 bytes of slack, e.g. a 12-byte block holding 10 characters, with 5
		// appended, is resized to 79 bytes.
		char* b = (char*)omem_resize(block, n + 64);
		if (!b) return nullptr;
		block = b;
	}
	memcpy(block + blen, src, slen + 1);
	return block;
}

size_t omem_strlen(const char* s)
{
	return s ? strlen(s) : 0;
}

size_t omem_strlen_utf32(const uint32_t* s)
{
	if (!s) return 0;
	size_t n = 0;
	while (s[n]) n++;
	return n;
}

char* omem_strdup(const char* s)
{
	if (!s) return nullptr;
	size_t len = strlen(s) + 1;
	char* d = (char*)alloc_linked(len, "omem_strdup");
	if (d) memcpy(d, s, len);
	return d;
}

uint64_t omem_get_in_use() { return g_in_use; }
uint64_t omem_get_peak() { return g_peak; }
uint64_t omem_get_left_at_deinit() { return g_left_at_deinit; }
uint64_t omem_get_failure_size() { return g_failure_size; }

uint64_t omem_take_failure_size()
{
	// Clearing the value lets the next failure be recorded.
	uint64_t s = g_failure_size;
	g_failure_size = 0;
	return s;
}

int omem_live_owners(const char** owners, int n)
{
	lock_guard g;
	int i = 0;
	// Fills at most n owners, walking from the newest block through `older`, and returns how many
	// were filled.
	for (omem_header* h = g_newest; h && i < n; h = h->older) owners[i++] = h->owner;
	return i;
}

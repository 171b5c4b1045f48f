// Memory blocks with owner tags.
//
// Every block handed out has a header in front of it holding the size the
// caller asked for and the links of one global list of live blocks, so the size of
// any block can be asked back and blocks still alive at exit can be reported and
// freed. Sizes in the totals include the headers.
#pragma once
#include <cstddef>
#include <cstdint>

// The header also keeps the owner tag (a static text) so the leak report at exit
// can say who forgot a block; that makes it 32 bytes, which keeps blocks 16-byte
// aligned for vector loads.
struct omem_header
{
	uint64_t size;        // usable size of the block, bytes
	omem_header* newer;   // next block allocated after this one
	omem_header* older;   // previous block
	const char* owner;    // allocating function's name
};
#define OMEM_HEADER_SIZE 32
static_assert(sizeof(omem_header) == OMEM_HEADER_SIZE);

int omem_global_init();
void omem_global_deinit();
void omem_report();

void* omem_new(size_t size, const char* owner);
void* omem_znew(size_t size, const char* owner);
void* omem_free(void* block);
uint64_t omem_get_size(const void* block);
void* omem_zero(void* block);
void* omem_resize(void* block, size_t new_size);
void* omem_resize2(void* block, size_t new_size);
void* omem_copy_to(void* block, const void* src, size_t offset, size_t len);
void* omem_clone(const void* block);

int omem_array_set_ptr(void*** array, void* value, bool copy, size_t index);
int omem_array_set_int(int32_t** array, int64_t* count, int32_t value, size_t index, int step);

int omem_strcat(char* dest, size_t dest_size, const char* src);
char* omem_strcat_resize(char* block, const char* src);
size_t omem_strlen(const char* s);
size_t omem_strlen_utf32(const uint32_t* s);
char* omem_strdup(const char* s);

// Totals (bytes including headers) and the first failed allocation size not yet
// shown to the user; the window manager reads and clears the failure size.
uint64_t omem_get_in_use();
uint64_t omem_get_peak();
// Bytes (with headers) the last omem_global_deinit found still allocated and
// freed itself: what the program forgot to free.
uint64_t omem_get_left_at_deinit();
uint64_t omem_get_failure_size();
uint64_t omem_take_failure_size();
// Owner names of the live blocks, newest first, for the leak report (n at most).
int omem_live_owners(const char** owners, int n);

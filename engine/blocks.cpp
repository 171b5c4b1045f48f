// Block reader and writer shared by the project and module files.
#include "engine/blocks.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/osymtab.h"
#include <cstring>
#include <sys/stat.h>

// Each growth step at most doubles a block that has just been filled, so memory stays close to the
// bytes that really arrived, starting from 1 MiB or the whole size when that is smaller.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sizes and integers are written as they lie in memory");

namespace {

// Reads `size` bytes from a file whose length is unknown: the block grows with
// what really arrives, so a lying size never turns into one huge allocation.
// The number of bytes received; *block is the (possibly moved) block.
size_t read_growing(void** block, size_t size, int fd)
{
	const size_t step = 1 << 20;
	size_t cap = size < step ? size : step;
	void* b = omem_new(cap, "load_block");
	size_t have = 0;
	while (b) {
		have += ofs_read((char*)b + have, 1, cap - have, fd);
		// A short read (no more data) ends the loop, and reaching cap == size ends it with
		// everything read.
		if (have < cap || cap == size) break;
		// Example: a size of 3 MiB gives caps of 1, 2 and then 3 MiB, because 2 MiB already
		// exceeds half of the size.
		size_t next = cap > size / 2 ? size : cap * 2;
		void* nb = omem_resize(b, next);
		// On a failed resize the filled block is kept and returned with its shorter count, which
		// load_block then reports as a short payload.
		if (!nb) break;
		b = nb;
		cap = next;
	}
	*block = b;
	return b ? have : 0;
}

const char* id_text(int type)
{
	// The placeholder only reaches the log message: save_block rejects out-of-range numbers before
	// writing anything.
	return type >= 0 && type < KALDER_BLOCK_IDS ? kalder_block_id_names[type] : "????";
}

}

kalder_loader* kalder_loader_new(kalder_engine* engine, int fd)
{
	kalder_loader* l = (kalder_loader*)omem_znew(sizeof(kalder_loader), "kalder_loader_new");
	if (!l) return nullptr;
	l->engine = engine;
	l->fd = fd;
	l->type = -1;
	return l;
}

void kalder_loader_free(kalder_loader* loader)
{
	if (!loader) return;
	omem_free(loader->data);
	omem_free(loader);
}

kalder_saver* kalder_saver_new(kalder_engine* engine, int fd)
{
	kalder_saver* s = (kalder_saver*)omem_znew(sizeof(kalder_saver), "kalder_saver_new");
	if (!s) return nullptr;
	s->engine = engine;
	s->fd = fd;
	return s;
}

void kalder_saver_free(kalder_saver* saver)
{
	if (!saver) return;
	omem_free(saver->mod_remap);
	omem_free(saver->pat_remap);
	omem_free(saver);
}

int save_block(int type, size_t size, const void* data, kalder_saver* saver)
{
	int code = 0;
	const char* id = id_text(type);
	// While host_locks is positive, each call with a saver and engine counts itself in
	// blocks_locked, whether or not the write then succeeds.
	if (saver && saver->engine && kalder_shared(saver->engine->host_locks).load(std::memory_order_relaxed) > 0)
		kalder_shared(saver->engine->blocks_locked).fetch_add(1, std::memory_order_relaxed);
	// The checks short-circuit, so a null saver or a bad block number gives code 1 before any byte
	// is written.
	if (!saver || type < 0 || type >= KALDER_BLOCK_IDS || ofs_write(id, 1, 4, saver->fd) != 4) {
		code = 1;
	} else if (size > UINT32_MAX) {
		code = 2;
	} else {
		uint32_t size32 = (uint32_t)size;
		if (ofs_write(&size32, 1, 4, saver->fd) != 4) code = 2;
		else if (size && data) {
			if (ofs_write(data, 1, size, saver->fd) != size) code = 3;
		} else {
			// Null data with a nonzero size goes out as 4096-byte pieces of zeros; a size of 0
			// writes only the header.
			static const uint8_t zeros[4096] = {};
			for (size_t done = 0; done < size && !code;) {
				size_t n = size - done < sizeof(zeros) ? size - done : sizeof(zeros);
				if (ofs_write(zeros, 1, n, saver->fd) != n) code = 3;
				done += n;
			}
		}
	}
	if (code) olog_message("save_block(): can't write block %s; size %zu; error %d\n", id, size, code);
	return code;
}

int save_block_int(int type, int32_t value, kalder_saver* saver)
{
	// The four bytes go out in memory order, which the static_assert at the top pins to
	// little-endian.
	return save_block(type, 4, &value, saver);
}

int load_block(kalder_loader* loader)
{
	kalder_loader* l = loader;
	if (!l) return -1;
	// Set before any read, so the end-of-file return leaves type -1.
	l->type = -1;
	char id[4];
	if (ofs_read(id, 1, 4, l->fd) != 4) return 0;
	memset(l->id, 0, sizeof(l->id));
	memcpy(l->id, id, 4);
	// Without a symbol table every block reads as unknown; with one, identifiers not in it fall
	// back to the lookup default.
	l->type = kalder_block_ids ? osymtab_iget(l->id, KALDER_BLOCK_UNKNOWN, kalder_block_ids) : KALDER_BLOCK_UNKNOWN;

	uint32_t size32;
	if (ofs_read(&size32, 1, 4, l->fd) != 4) {
		olog_message("load_block(): can't read the size of block %s\n", l->id);
		return -1;
	}
	size_t size = size32;
	l->size = size;
	if (size == 0) {
		l->data = omem_free(l->data);
		return 0;
	}

	// A negative result means the remaining length is unknown; then read_growing allocates only as
	// bytes arrive.
	int64_t left = ofs_bytes_left(l->fd);
	size_t received;
	if (left >= 0 && (uint64_t)left < size) {
		// The file cannot hold the payload: nothing is allocated for it.
		l->data = omem_free(l->data);
		received = (size_t)left;
	} else if (left >= 0) {
		// The previous buffer is reused only when its size matches exactly.
		if (!l->data || omem_get_size(l->data) != size) {
			omem_free(l->data);
			l->data = omem_new(size, "load_block");
			if (!l->data) return -1;
		}
		received = ofs_read(l->data, 1, size, l->fd);
	} else {
		l->data = omem_free(l->data);
		received = read_growing(&l->data, size, l->fd);
		if (!l->data) return -1;
	}
	if (received != size) {
		olog_message("load_block(): can't read the data of block %s; required size %zu; received %zu\n", l->id, size,
			received);
		l->data = omem_free(l->data);
		return -1;
	}
	// Payloads shorter than four bytes, and empty ones, leave value as an earlier block set it.
	if (size > 3) memcpy(&l->value, l->data, 4);
	return 0;
}

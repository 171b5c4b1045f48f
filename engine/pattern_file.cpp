// The pattern data file reader and writer.
#include "engine/pattern_file.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/ofs_save.h"
#include "base/omem.h"
#include <cstring>

// Writes and reads the pattern data file. Both public savers share one writer and differ only in
// which ofs save routine runs it. The writer's callback emits the magic, the two int32 sizes and
// the raw cell block. The loader checks the same header and sizes its block by the bytes the file
// still holds. Cells go out as they lie in memory, so the layout only holds on little-endian
// builds, which the assertion enforces.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cells are written as they lie in memory");

namespace {

const char g_magic[8] = { 'K', 'L', 'D', 'R', 'P', 'A', 'T', 'D' };

}

namespace {
int save_pattern_data(const char* path, const kalder_pattern_event* cells, int xsize, int ysize, bool own)
{
	struct job
	{
		const kalder_pattern_event* cells;
		int xsize, ysize;
		static int write(int f, void* data)
		{
			job* j = (job*)data;
			bool ok = ofs_write(g_magic, 1, 8, f) == 8;
			int32_t sizes[2] = { j->xsize, j->ysize };
			ok = ok && ofs_write(sizes, sizeof(int32_t), 2, f) == 2;
			// A zero or negative size writes the header alone: 3 x -1 gives n = 0, so no cells are
			// asked for even when cells is null.
			int64_t n = (j->xsize > 0 && j->ysize > 0) ? (int64_t)j->xsize * j->ysize : 0;
			if (n > 0) {
				// Positive sizes with null cells fail the write rather than leave a header that
				// promises cells the file lacks.
				if (j->cells) ok = ok && ofs_write(j->cells, sizeof(kalder_pattern_event), (size_t)n, f) == (size_t)n;
				else ok = false;
			}
			return ok ? 0 : 1;
		}
	} j = { cells, xsize, ysize };
	int r = own ? ofs_save_output_file(path, job::write, &j) : ofs_save_file(path, job::write, &j);
	return r == 0 ? 0 : -1;
}
}

int kalder_save_pattern_data(const char* path, const kalder_pattern_event* cells, int xsize, int ysize)
{
	return save_pattern_data(path, cells, xsize, ysize, false);
}

int kalder_save_pattern_data_own(const char* path, const kalder_pattern_event* cells, int xsize, int ysize)
{
	return save_pattern_data(path, cells, xsize, ysize, true);
}

kalder_pattern_event* kalder_load_pattern_data(const char* path, int* xsize, int* ysize)
{
	int f = ofs_open(path, "rb");
	if (f <= 0) return nullptr;
	char magic[8];
	int32_t sizes[2];
	if (ofs_read(magic, 1, 8, f) != 8 || memcmp(magic, g_magic, 8) != 0 ||
		ofs_read(sizes, sizeof(int32_t), 2, f) != 2) {
		ofs_close(f);
		return nullptr;
	}
	if (xsize) *xsize = sizes[0];
	if (ysize) *ysize = sizes[1];
	kalder_pattern_event* cells = nullptr;
	if (sizes[0] > 0 && sizes[1] > 0) {
		int64_t n = (int64_t)sizes[0] * sizes[1];
		// The block follows what the file holds: a cut file may lack its last
		// cells (they stay empty), but a few bytes never ask for a huge block.
		int64_t left = ofs_bytes_left(f);
		// With 800 bytes left and 8-byte cells, held = (800 + 65536) / 8 = 8292. A file claiming
		// 8300 cells then loads with its last 8 empty, while one claiming 100000 is refused. An
		// unknown remainder (left < 0) leaves only the cap.
		int64_t held = left < 0 ? KALDER_PATTERN_DATA_MAX_CELLS : (left + KALDER_PATTERN_DATA_SHORT_BYTES) / (int64_t)sizeof(kalder_pattern_event);
		if (n > held && n <= KALDER_PATTERN_DATA_MAX_CELLS)
			olog_message("kalder_load_pattern_data(): %s holds fewer cells than its %d x %d\n", path, sizes[0], sizes[1]);
		if (n <= KALDER_PATTERN_DATA_MAX_CELLS && n <= held) {
			cells = (kalder_pattern_event*)omem_znew((size_t)n * sizeof(kalder_pattern_event), "omem_znew");
			// A short cell area is not an error: the missing cells stay empty.
			if (cells) ofs_read(cells, 1, (size_t)n * sizeof(kalder_pattern_event), f);
		}
	}
	ofs_close(f);
	return cells;
}

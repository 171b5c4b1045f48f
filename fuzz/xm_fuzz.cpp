// The XM and MOD reader and the tracker song conversion on arbitrary bytes: a
// replacing import (played and rendered) and a merge of its patterns into what
// it made. Nothing may crash, hang, leak, overflow or allocate without bound,
// whatever the header sizes, counts, packed patterns or sample lengths say.
#include "fuzz_song.h"
#include "engine/import.h"
#include "engine/project.h"
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kalder_engine e;
	fuzz_song_engine_init(&e);
	void* in = nullptr;
	int fd = fuzz_open_input(data, size, &in);
	if (fd) {
		for (uint32_t options : { 0u, (uint32_t)KALDER_LOAD_MERGE_PATTERNS }) {
			xm_song* song = xm_load(fd);
			if (!song) break;
			kalder_import_xm(song, options, &e);
			xm_remove_song(song);
			if (options == 0) fuzz_play_song(&e, fuzz_position(data, size));
		}
		fuzz_close_input(fd, in);
	}
	kalder_engine_close(&e);
	return 0;
}

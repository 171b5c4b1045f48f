// The XM and MOD reader and the tracker song conversion on arbitrary bytes: a
// replacing import (played and rendered) and a merge of its patterns into what
// it made. Nothing may crash, hang, leak, overflow or allocate without bound,
// whatever the header sizes, counts, packed patterns or sample lengths say.
#include "fuzz_song.h"
#include "engine/import.h"
#include "engine/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const uint32_t merge = (uint32_t)KALDER_LOAD_MERGE_PATTERNS;
	fuzz_import_song(data, size, merge, [](int fd, uint32_t options, kalder_engine* e) {
		xm_song* song = xm_load(fd);
		if (!song) return false;
		kalder_import_xm(song, options, e);
		xm_remove_song(song);
		return true;
	});
	return 0;
}

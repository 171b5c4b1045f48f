// The MIDI file reader and its conversion on arbitrary bytes: a replacing import
// (played and rendered) and a merge into what it made. Nothing may crash, hang,
// leak, overflow or write outside its blocks, whatever the header, chunk
// lengths, times or meta events say.
#include "fuzz_song.h"
#include "engine/import.h"
#include "engine/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const uint32_t merge = (uint32_t)(KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS);
	fuzz_import_song(data, size, merge, [](int fd, uint32_t options, kalder_engine* e) {
		midi_file* mf = midi_file_load_from_fd(fd);
		if (!mf) return false;
		kalder_import_midi(mf, options, e);
		midi_file_remove(mf);
		return true;
	});
	return 0;
}

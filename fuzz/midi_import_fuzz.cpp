// The MIDI file reader and its conversion on arbitrary bytes: a replacing import
// (played and rendered) and a merge into what it made. Nothing may crash, hang,
// leak, overflow or write outside its blocks, whatever the header, chunk
// lengths, times or meta events say.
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
		for (uint32_t options : { 0u, (uint32_t)(KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS) }) {
			midi_file* mf = midi_file_load_from_fd(fd);
			if (!mf) break;
			kalder_import_midi(mf, options, &e);
			midi_file_remove(mf);
			if (options == 0) fuzz_play_song(&e, fuzz_position(data, size));
		}
		fuzz_close_input(fd, in);
	}
	kalder_engine_close(&e);
	return 0;
}

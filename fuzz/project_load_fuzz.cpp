// The project loader on arbitrary bytes: a replacing load, the loaded song
// played and rendered, a merge of the same bytes into what was loaded, and a
// save of the result. None of it may crash, leak, overflow or touch memory
// outside its blocks.
#include "fuzz_song.h"
#include "engine/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kalder_engine e;
	fuzz_song_engine_init(&e);
	void* in = nullptr;
	int fd = fuzz_open_input(data, size, &in);
	if (fd) {
		if (kalder_load_proj_from_fd(fd, 0, &e) == 0) fuzz_play_song(&e, fuzz_position(data, size));
		kalder_load_proj_from_fd(fd, KALDER_LOAD_MERGE_MODULES | KALDER_LOAD_MERGE_PATTERNS, &e);
		fuzz_close_input(fd, in);
	}
	void* out = nullptr;
	int ofd = fuzz_open_output(&out);
	if (ofd) {
		kalder_save_proj_to_fd(ofd, KALDER_SAVE_COMPACT | KALDER_SAVE_TRIM, &e);
		fuzz_close_output(ofd);
	}
	kalder_engine_close(&e);
	return 0;
}

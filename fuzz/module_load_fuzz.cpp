// The module file reader on arbitrary bytes, with and without restoring links,
// then a song whose cells are the input's first bytes played through what was
// made, and a save of every module it made.
#include "fuzz_song.h"
#include "engine/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kalder_engine e;
	fuzz_song_engine_init(&e);
	void* in = nullptr;
	int fd = fuzz_open_input(data, size, &in);
	int made[2] = { -1, -1 };
	if (fd) {
		made[0] = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e);
		ofs_rewind(fd);
		made[1] = kalder_load_module_from_fd(-1, 0, 0, 0, fd, KALDER_MODLOAD_RESTORE | KALDER_MODLOAD_UNMUTE, &e);
		fuzz_close_input(fd, in);
	}
	if (made[0] >= 0 || made[1] >= 0) {
		// The input's bytes as cells of a 16-line pattern: notes, module
		// numbers, controllers and effects all come from the fuzzer.
		int slot = kalder_new_pattern(16, 4, 0, 0, 1, &e);
		kalder_pattern* p = kalder_get_pattern(slot, &e);
		if (p) memcpy(p->data, data, size < 16 * 4 * sizeof(kalder_pattern_event) ? size : 16 * 4 * sizeof(kalder_pattern_event));
		fuzz_play_song(&e, fuzz_position(data, size));
	}
	for (int m : made) {
		if (m < 0) continue;
		void* out = nullptr;
		int ofd = fuzz_open_output(&out);
		if (!ofd) continue;
		kalder_save_module_to_fd(m, ofd, KALDER_MODSAVE_LINKS, &e, nullptr);
		fuzz_close_output(ofd);
	}
	kalder_engine_close(&e);
	return 0;
}

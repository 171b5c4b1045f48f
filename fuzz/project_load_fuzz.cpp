// The project loader on arbitrary bytes: a replacing load, a merge of the same
// bytes into what was loaded, and a save of the result. None of it may crash,
// leak or touch memory outside its blocks.
#include "fuzz_common.h"
#include "engine/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kalder_engine e;
	fuzz_engine_init(&e);
	void* in = nullptr;
	int fd = fuzz_open_input(data, size, &in);
	if (fd) {
		kalder_load_proj_from_fd(fd, 0, &e);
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

// Start-up shared by the fuzz targets: the framework without a log file (the log
// would grow with every input) and a light engine. `make fuzz` gives the
// targets a HOME and TMPDIR of their own inside build-fuzz/.
#pragma once
#include "app/framework_hooks.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ombrel.h"
#include "engine/engine.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

inline void fuzz_framework_init()
{
	static bool done = false;
	if (done) return;
	done = true;
	app_install_framework_hooks();
	ombrel_global_init();
	olog_global_deinit();
	olog_global_init(nullptr);
}

// libFuzzer calls this once before the first input. Include this header from
// the one source file of a target.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz_framework_init();
	return 0;
}

constexpr uint32_t FUZZ_ENGINE_FLAGS = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_MIDI |
	KALDER_ENGINE_FLAG_NO_VISUAL | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MOD_BUFFERS |
	KALDER_ENGINE_FLAG_NO_LIVE;

// A light engine at 44100 Hz for one input; kalder_engine_close ends it.
inline void fuzz_engine_init(kalder_engine* e)
{
	kalder_engine_init(FUZZ_ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, e);
}

// A memory file holding a copy of the input; *block is freed by fuzz_close_input.
// A network of its own holding one module of type `handler` (its number in
// *mod); null, with everything freed, when either cannot be made.
inline tsynth_net* fuzz_net_with_module(tsynth_handler handler, int* mod)
{
	tsynth_net* net = (tsynth_net*)omem_new(sizeof(tsynth_net), "fuzz");
	if (!net) return nullptr;
	if (tsynth_init(TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL, 44100, 125, 6, nullptr, 0x02010002, net) != 0) {
		tsynth_close(net);
		return nullptr;
	}
	*mod = tsynth_add_module(-1, handler, nullptr, 0, 0, 0, 0, 125, 6, net);
	if (*mod < 0) {
		tsynth_close(net);
		return nullptr;
	}
	return net;
}

inline int fuzz_open_input(const uint8_t* data, size_t size, void** block)
{
	*block = omem_new(size ? size : 1, "fuzz");
	if (!*block) return 0;
	if (size) memcpy(*block, data, size);
	int fd = ofs_open_in_memory(*block, size);
	if (fd) ofs_set_size(fd, (int64_t)size);
	return fd;
}

inline void fuzz_close_input(int fd, void* block)
{
	ofs_close(fd);
	omem_free(block);
}

// Writes into a growing memory file and throws the bytes away.
inline int fuzz_open_output(void** block)
{
	*block = omem_new(64, "fuzz");
	return *block ? ofs_open_in_memory(*block, 64) : 0;
}

inline void fuzz_close_output(int fd)
{
	void* block = ofs_get_data(fd);
	ofs_close(fd);
	omem_free(block);
}

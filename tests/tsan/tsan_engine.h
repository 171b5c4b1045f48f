// A song engine that renders in the calling thread, without MIDI, visual
// buffers or module buffers, for the race tests of the application's views.
#pragma once
#include "engine/engine.h"

inline int tsan_engine_host(int, void*, kalder_engine*)
{
	return 0;
}

inline void tsan_engine_init(kalder_engine* e)
{
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL | KALDER_ENGINE_FLAG_NO_MOD_BUFFERS |
			KALDER_ENGINE_FLAG_SELF_RENDER,
		44100, nullptr, nullptr, tsan_engine_host, nullptr, e);
}

#pragma once
// Record hooks that take the engine's place for a module that writes records:
// each record's source (plus 1000), bytes and numbers land in g_rec in order.
#include "synth/record_hooks.h"
#include <cstdint>
#include <vector>

inline std::vector<uint32_t> g_rec;
inline const tsynth_record_hooks g_rec_hooks = {
	[](tsynth_net*) { return true; },
	[](tsynth_net*) { return 1u; },
	[](int, int, tsynth_net*) { return 0; },
	[](tsynth_net*) {},
	[](tsynth_net*) {},
	[](tsynth_net*) { return true; },
	[](int source, uint32_t, tsynth_net*) { g_rec.push_back(1000 + source); },
	[](uint8_t b, tsynth_net*) { g_rec.push_back(b); },
	[](uint32_t v, tsynth_net*) { g_rec.push_back(v); },
	[](int source, tsynth_net*) { g_rec.push_back(1000 + source); },
};

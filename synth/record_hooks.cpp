// The installed note-recording hooks.
#include "synth/record_hooks.h"
#include <atomic>

namespace {
std::atomic<const tsynth_record_hooks*> g_record_hooks{ nullptr };
}

void tsynth_set_record_hooks(const tsynth_record_hooks* hooks)
{
	g_record_hooks.store(hooks, std::memory_order_release);
}

const tsynth_record_hooks* tsynth_get_record_hooks()
{
	return g_record_hooks.load(std::memory_order_acquire);
}

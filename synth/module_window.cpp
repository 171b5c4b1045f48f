// The table of module windows by module type (see module_window.h).
#include "synth/module_window.h"

namespace {
// A slot whose type is null is free; g_windows starts zeroed, and removing a registration nulls
// the type again, so freed slots are reused.
struct entry
{
	tsynth_handler type;
	const tsynth_module_window* w;
};
// More than there are module types with a window.
entry g_windows[64];
}

// One pass finds the type's existing slot and remembers the first free one. A second registration
// for a type therefore replaces the window in place, and a type never holds two slots. A null
// window clears a registered type, and for an unregistered type it returns 0 without taking a
// slot.
int tsynth_register_module_window(tsynth_handler type, const tsynth_module_window* w)
{
	entry* free_entry = nullptr;
	for (entry& e : g_windows) {
		if (e.type == type) {
			e.w = w;
			if (!w) e.type = nullptr;
			return 0;
		}
		if (!e.type && !free_entry) free_entry = &e;
	}
	if (!w) return 0;
	if (!free_entry) return -1;
	free_entry->type = type;
	free_entry->w = w;
	return 0;
}

const tsynth_module_window* tsynth_module_window_of(tsynth_handler type)
{
	// A null type would match every free slot, because free slots have a null type.
	if (!type) return nullptr;
	for (const entry& e : g_windows)
		if (e.type == type) return e.w;
	return nullptr;
}

void tsynth_module_window_open(tsynth_handler type, int mod_num, void* mod_data, tsynth_net* net)
{
	const tsynth_module_window* w = tsynth_module_window_of(type);
	if (w && w->open) w->open(mod_num, mod_data, net);
}

void tsynth_module_window_close(tsynth_handler type, int mod_num, void* mod_data, tsynth_net* net)
{
	const tsynth_module_window* w = tsynth_module_window_of(type);
	if (w && w->close) w->close(mod_num, mod_data, net);
}

void tsynth_module_window_notify(tsynth_handler type, int mod_num, int what, int arg, void* mod_data,
	tsynth_net* net)
{
	const tsynth_module_window* w = tsynth_module_window_of(type);
	if (w && w->notify) w->notify(mod_num, what, arg, mod_data, net);
}

// The Sampler's hosted effect on the engine side (see sampler_effect.h).
#include "engine/sampler_effect.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "engine/engine.h"
#include "engine/nested.h"
#include "synth/sampler.h"
#include "synth/sampler_window_hooks.h"
#include <cstring>

namespace {

void mark_ui(tsynth_kalder* w)
{
	// Sets every bit of the wrapper's update flags; a null wrapper is ignored.
	if (w) w->ui_update_flags = 0xFFFFFFFF;
}

// Aggregate initialisation: the order of the functions must follow the order of
// sampler_effect_hooks' fields.
const sampler_effect_hooks g_hooks = { tsynth_kalder_new, tsynth_kalder_remove, tsynth_kalder_load,
	tsynth_kalder_get_module, tsynth_kalder_save_module, tsynth_kalder_render, tsynth_kalder_handle_event, mark_ui };

// Holds the Sampler's mutex for one decision.
struct sampler_lock
{
	omutex* m;
	// A module without a mutex gives a null `m`, and then nothing is locked; the destructor
	// unlocks on every return path.
	explicit sampler_lock(int mod_num, tsynth_net* net) : m(tsynth_get_module_mutex(mod_num, net))
	{
		if (m) omutex_lock(m);
	}
	~sampler_lock()
	{
		if (m) omutex_unlock(m);
	}
};

// Refills the effect from a type or a file, creating the wrapper first.
int refill(int mod_num, tsynth_net* net, tsynth_handler handler, const char* path)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d) return -1;
	sampler_lock lock(mod_num, net);
	// A wrapper is created only when there is none; an existing one is refilled in place.
	if (!d->effect) d->effect = tsynth_kalder_new(net, mod_num, 1, SAMPLER_EFFECT_ENGINE_FLAGS);
	if (!d->effect) return -1;
	// Exactly one of `handler` and `path` is non-null here; any non-zero load result becomes -1.
	return tsynth_kalder_load(handler, path, 0, SAMPLER_EFFECT_COPIES, d->effect) == 0 ? 0 : -1;
}

// What the Sampler's windows show of the song that owns the network.
int song_info(tsynth_net* net, sampler_song_info* out)
{
	// The network's host is the engine, whose version, speed and tgrid are copied out.
	const kalder_engine* e = net ? net->host : nullptr;
	if (!e || !out) return -1;
	out->version = e->version;
	out->speed = e->speed;
	out->grid = e->tgrid;
	return 0;
}

int effect_types()
{
	return kalder_effect_handlers_num;
}

tsynth_handler effect_type(int type)
{
	return type >= 0 && type < kalder_effect_handlers_num ? kalder_effect_handlers[type] : nullptr;
}

uint32_t* ui_flags(tsynth_kalder* w)
{
	return w ? &w->ui_update_flags : nullptr;
}

// The order of the functions must follow the order of sampler_selector_hooks' fields.
const sampler_selector_hooks g_selector = { effect_types, effect_type, sampler_effect_choose, sampler_effect_load_file,
	sampler_effect_save_file, sampler_effect_delete, sampler_effect_send_value, ui_flags };

}  // namespace

void sampler_effect_install_hooks()
{
	sampler_set_effect_hooks(&g_hooks);
	sampler_song_info_hook = song_info;
	sampler_selector_hooks_ptr = &g_selector;
}

int sampler_effect_choose(int mod_num, tsynth_net* net, int type)
{
	if (type < 0 || type >= kalder_effect_handlers_num || !kalder_effect_handlers[type]) return -1;
	return refill(mod_num, net, kalder_effect_handlers[type], nullptr);
}

int sampler_effect_load_file(int mod_num, tsynth_net* net, const char* path)
{
	if (!path) return -1;
	return refill(mod_num, net, nullptr, path);
}

int sampler_effect_save_file(int mod_num, tsynth_net* net, const char* path)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d || !path) return -1;
	sampler_lock lock(mod_num, net);
	// Without an inner module, no file is created.
	if (!tsynth_kalder_get_module(d->effect)) return -1;
	const int fd = ofs_save_open(path);
	if (!fd) return -1;
	const int r = tsynth_kalder_save_module(fd, d->effect);
	// The close is told whether the write worked. If the write gave 0 but the close failed, the
	// result is -1; otherwise it is the writer's result, so a failed write's code survives a
	// failed close.
	return ofs_save_close(fd, r == 0) != 0 && r == 0 ? -1 : r;
}

int sampler_effect_delete(int mod_num, tsynth_net* net)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d) return -1;
	tsynth_kalder* w;
	{
		sampler_lock lock(mod_num, net);
		// The wrapper is taken out inside the block, so that the lock is released before
		// tsynth_kalder_remove runs.
		w = d->effect;
		d->effect = nullptr;
	}
	if (!w) return -1;
	// Closing the inner engines takes the Sampler's mutex through their host
	// callback; the render no longer sees the wrapper.
	tsynth_kalder_remove(w);
	return 0;
}

int sampler_effect_send_value(int mod_num, tsynth_net* net, int ctl_num, int value)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d) return -1;
	sampler_lock lock(mod_num, net);
	tsynth_module* m = tsynth_kalder_get_module(d->effect);
	// The controller number must lie in 0..ctls_num-1 of the wrapper's module.
	if (!m || ctl_num < 0 || (uint32_t)ctl_num >= m->ctls_num) return -1;
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	ev.id = -1;
	ev.ctl_num = (uint16_t)ctl_num;
	// The value is normalised through the module's network and narrowed to 16 bits.
	ev.ctl_val = (uint16_t)tsynth_normalize_ctl_value(1, ctl_num, value, 1, m->net);
	tsynth_kalder_handle_event(0, &ev, d->effect);
	return 0;
}

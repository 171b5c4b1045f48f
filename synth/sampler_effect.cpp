// The Sampler's hosted effect: one module type, one copy per voice (inner
// modules 1..32 of a song engine nested in the Sampler), driven by the four
// effect-controller envelopes. The nested engine belongs to the layer above the
// network, which installs its services (sampler_effect_hooks) at start-up.
//
// The effect travels with the instrument as chunk 266, a module file of inner
// module 1 that exists only while the module is saved and in saved files: setup
// turns it into 32 copies and removes it, a save writes it and removes it after.
#include "synth/sampler.h"
#include "synth/module_window.h"
#include "synth/modules/modules.h"
#include "synth/sampler_window_hooks.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include <atomic>
#include <cstring>

namespace {

std::atomic<const sampler_effect_hooks*> g_hooks{ nullptr };

}  // namespace

void sampler_set_effect_hooks(const sampler_effect_hooks* hooks)
{
	g_hooks.store(hooks, std::memory_order_release);
}

const sampler_effect_hooks* sampler_get_effect_hooks()
{
	return g_hooks.load(std::memory_order_acquire);
}

void sampler_effect_from_chunk(int mod_num, sampler_data* d, tsynth_net* net)
{
	size_t size = 0;
	if (tsynth_get_chunk_info(mod_num, SAMPLER_CHUNK_EFFECT, net, &size, nullptr, nullptr) != 0) return;
	void* image = tsynth_get_chunk(mod_num, SAMPLER_CHUNK_EFFECT, net);
	const sampler_effect_hooks* fx = sampler_get_effect_hooks();
	const bool made = fx && !d->effect;
	if (made) d->effect = fx->create(net, mod_num, 1, SAMPLER_EFFECT_ENGINE_FLAGS);
	const int fd = (fx && d->effect && image && size > 0) ? ofs_open_in_memory(image, size) : 0;
	bool loaded = false;
	if (fd) {
		fx->load_fd(nullptr, nullptr, fd, SAMPLER_EFFECT_COPIES, d->effect);
		ofs_close(fd);
		loaded = fx->first_module(d->effect) != nullptr;
	}
	if (!loaded) {
		// The image stays with the module, so a later save keeps the effect it holds.
		olog_message("Sampler effect load failed (%d bytes)\n", (int)(size > INT32_MAX ? INT32_MAX : size));
		if (made && d->effect) {
			fx->remove(d->effect);
			d->effect = nullptr;
		}
		return;
	}
	fx->mark_ui(d->effect);
	tsynth_remove_chunk(mod_num, SAMPLER_CHUNK_EFFECT, net);
}

void sampler_effect_to_chunk(int mod_num, sampler_data* d, tsynth_net* net)
{
	const sampler_effect_hooks* fx = sampler_get_effect_hooks();
	// A chunk 266 that could not be loaded stays as it came; a wrapper without
	// an inner module has nothing to save.
	if (!fx || !d->effect || !fx->first_module(d->effect)) return;
	tsynth_remove_chunk(mod_num, SAMPLER_CHUNK_EFFECT, net);
	void* buf = omem_new(4096, "sampler_effect_to_chunk");
	const int mem = buf ? ofs_open_in_memory(buf, 4096) : 0;
	int err = mem ? fx->save_fd(mem, d->effect) : -1;
	if (mem) {
		const int64_t len = ofs_tell(mem);
		const void* image = ofs_get_data(mem);   // the memory file may have moved its block
		if (err == 0 && len > 0 && image) {
			void* c = tsynth_new_chunk(mod_num, SAMPLER_CHUNK_EFFECT, (size_t)len, 0, 0, net);
			if (c) memcpy(c, image, (size_t)len);
			else err = -2;
		}
		buf = ofs_get_data(mem);
		ofs_close(mem);
	}
	omem_free(buf);
	if (err != 0) {
		olog_message("Sampler %x effect save error %d\n", mod_num, err);
		tsynth_module_window_notify(tsynth_sampler, mod_num, SAMPLER_WINDOW_EFFECT_SAVE_ERROR, err, d, nullptr);
	}
}

void sampler_effect_send_ctl(sampler_data* d, int voice, int ctl_num, int value)
{
	const sampler_effect_hooks* fx = sampler_get_effect_hooks();
	if (!fx || !d->effect) return;
	const tsynth_module* m = fx->first_module(d->effect);
	if (!m || ctl_num < 0 || (uint32_t)ctl_num >= m->ctls_num || !m->ctls) return;
	const tsynth_ctl& c = m->ctls[ctl_num];
	int64_t v = value;
	if (c.type == 1) v = c.min + (((int64_t)c.max - c.min) * value >> 15);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	ev.id = -1;
	ev.ctl_num = (uint16_t)ctl_num;
	ev.ctl_val = (uint16_t)v;
	fx->handle_event(voice + 1, &ev, d->effect);
}

void sampler_effect_close(sampler_data* d)
{
	const sampler_effect_hooks* fx = sampler_get_effect_hooks();
	if (d->effect && fx) fx->remove(d->effect);
	d->effect = nullptr;
}

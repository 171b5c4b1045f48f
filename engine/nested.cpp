// Song engines nested in a module (see nested.h).
//
// The inner engine's network renders one module at a time on the owner's
// buffers: for the length of one render the module's buffer pointers are lent
// the owner's channels (inputs) and the wrapper's own buffers (outputs, with
// KALDER_ENGINE_FLAG_NO_MOD_BUFFERS), then given back, so the inner network never
// keeps or frees a buffer it does not own.
#include "engine/nested.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/project.h"
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
// Nested engines alive in the program (counted per wrapper at its creation).
std::atomic<int> g_nested_engines;

kalder_engine* engine0(tsynth_kalder* w)
{
	return w && w->engines && w->engines_num > 0 ? w->engines[0] : nullptr;
}

// Runs at most max_buf_size frames through module m (inputs from in[0..1] or
// none, outputs into out[0..1] or the module's own buffers) and copies the
// result back into the owner's channels.
void render_piece(int mod_num, float** bufs, int channels, int offset, int frames, float* const* out,
	tsynth_net* inner)
{
	tsynth_module* m = &inner->mods[mod_num];
	float* saved_in[2] = { m->channels_in[0], m->channels_in[1] };
	float* saved_out[2] = { m->channels_out[0], m->channels_out[1] };
	int32_t saved_in_empty[2] = { m->in_empty[0], m->in_empty[1] };

	inner->buf_size = frames;
	for (int c = 0; c < 2; c++) {
		if (out[c]) {
			m->channels_out[c] = out[c];
			m->out_empty[c] = 0;
		} else if (m->channels_out[c]) {
			m->out_empty[c] = 0;
		}
	}
	if (channels >= 1) {
		m->channels_in[0] = bufs[0] + offset;
		m->channels_in[1] = (channels >= 2 ? bufs[1] : bufs[0]) + offset;
		m->in_empty[0] = 0;
		m->in_empty[1] = 0;
	} else {
		m->channels_in[0] = nullptr;
		m->channels_in[1] = nullptr;
	}

	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_RENDER;
	ev.id = -1;
	tsynth_handle_event(mod_num, &ev, inner);

	m = &inner->mods[mod_num];
	if (channels >= 1) {
		int outs = m->output_num < 0 ? 0 : m->output_num > 2 ? 2 : m->output_num;
		for (int c = 0; c < channels; c++) {
			const float* src;
			if (outs == 0) src = m->channels_in[c < 2 ? c : 1];
			else src = m->channels_out[c < outs ? c : outs - 1];
			if (!src) continue;
			float* dst = bufs[c] + offset;
			if (src != dst) memmove(dst, src, (size_t)frames * sizeof(float));
		}
	}

	m->channels_in[0] = saved_in[0];
	m->channels_in[1] = saved_in[1];
	m->in_empty[0] = saved_in_empty[0];
	m->in_empty[1] = saved_in_empty[1];
	m->channels_out[0] = saved_out[0];
	m->channels_out[1] = saved_out[1];
}

}

int tsynth_kalder_depth(tsynth_net* net)
{
	// Each nested engine's host callback data is its wrapper, which names the
	// network that owns it.
	int depth = 0;
	kalder_engine* e = net ? net->host : nullptr;
	while (e && e->callback == tsynth_kalder_host_callback && depth <= KALDER_NESTING_MAX_DEPTH) {
		const tsynth_kalder* w = (const tsynth_kalder*)e->callback_data;
		depth++;
		e = w && w->net ? w->net->host : nullptr;
	}
	return depth;
}

tsynth_kalder* tsynth_kalder_new(tsynth_net* net, int mod_num, int n, uint32_t flags)
{
	if (n < 0) n = 0;
	if (tsynth_kalder_depth(net) >= KALDER_NESTING_MAX_DEPTH) {
		olog_message("tsynth_kalder_new(): nesting deeper than %d levels refused\n", KALDER_NESTING_MAX_DEPTH);
		return nullptr;
	}
	if (g_nested_engines.fetch_add(n) + n > KALDER_NESTED_MAX_ENGINES) {
		g_nested_engines.fetch_sub(n);
		olog_message("tsynth_kalder_new(): more than %d nested engines refused\n", KALDER_NESTED_MAX_ENGINES);
		return nullptr;
	}
	tsynth_kalder* w = (tsynth_kalder*)omem_znew(sizeof(tsynth_kalder), "tsynth_kalder_new");
	if (!w) {
		olog_message("tsynth_kalder_new() error %d\n", 2);
		g_nested_engines.fetch_sub(n);
		return nullptr;
	}
	w->net = net;
	w->mod_num = mod_num;
	w->flags = flags | TSYNTH_KALDER_FLAGS;
	if (n > 0) {
		w->engines = (kalder_engine**)omem_znew((size_t)n * sizeof(kalder_engine*), "tsynth_kalder_new");
		if (!w->engines) {
			olog_message("tsynth_kalder_new() error %d\n", 3);
			g_nested_engines.fetch_sub(n);
			omem_free(w);
			return nullptr;
		}
	}
	w->engines_num = (uint32_t)n;
	int freq = net ? net->sampling_freq : 44100;
	for (int i = 0; i < n; i++) {
		kalder_engine* e = (kalder_engine*)omem_new(sizeof(kalder_engine), "tsynth_kalder_new");
		w->engines[i] = e;
		if (e) kalder_engine_init(w->flags, freq, nullptr, nullptr, tsynth_kalder_host_callback, w, e);
	}
	kalder_engine* e0 = engine0(w);
	if ((w->flags & KALDER_ENGINE_FLAG_NO_MOD_BUFFERS) && e0 && e0->net) {
		size_t bytes = (size_t)e0->net->max_buf_size * sizeof(float);
		w->buf_l = (float*)omem_znew(bytes, "tsynth_kalder_new");
		w->buf_r = (float*)omem_znew(bytes, "tsynth_kalder_new");
	}
	return w;
}

void tsynth_kalder_remove(tsynth_kalder* wrapper)
{
	tsynth_kalder* w = wrapper;
	if (!w) return;
	g_nested_engines.fetch_sub((int)w->engines_num);
	for (uint32_t i = 0; w->engines && i < w->engines_num; i++) {
		if (!w->engines[i]) continue;
		kalder_engine_close(w->engines[i]);
		omem_free(w->engines[i]);
	}
	omem_free(w->engines);
	omem_free(w->buf_l);
	omem_free(w->buf_r);
	omem_free(w);
}

int tsynth_kalder_host_callback(int code, void* wrapper, kalder_engine*)
{
	tsynth_kalder* w = (tsynth_kalder*)wrapper;
	if (!w) return 0;
	omutex* mutex;
	switch (code) {
	case KALDER_CB_LOCK:
	case KALDER_CB_STOP_SLOT:
		mutex = tsynth_get_module_mutex(w->mod_num, w->net);
		if (mutex) omutex_lock(mutex);
		break;
	case KALDER_CB_UNLOCK:
	case KALDER_CB_START_SLOT:
		mutex = tsynth_get_module_mutex(w->mod_num, w->net);
		if (mutex) omutex_unlock(mutex);
		break;
	default: break;
	}
	return 0;
}

int tsynth_kalder_load(tsynth_handler handler, const char* path, int fd, int count, tsynth_kalder* wrapper)
{
	kalder_engine* e = engine0(wrapper);
	if (!e || !e->net) return 1;
	tsynth_net* net = e->net;
	kalder_host(KALDER_CB_LOCK, e);
	tsynth_clear(net);
	int64_t pos = fd ? ofs_tell(fd) : 0;
	for (int i = 0; i < count; i++) {
		if (handler) {
			tsynth_event q;
			memset(&q, 0, sizeof(q));
			q.command = TSYNTH_CMD_GET_NAME;
			q.id = -1;
			const char* name = (const char*)(intptr_t)handler(-1, &q, nullptr);
			int m = tsynth_add_module(-1, handler, name, 0, 0, 0, 0, e->bpm, e->speed, net);
			if (m >= 0) tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		} else if (path) {
			kalder_load_module(-1, 0, 0, 0, path, 0, e);
		} else if (fd) {
			ofs_seek(fd, pos, SEEK_SET);
			kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, e);
		}
	}
	kalder_host(KALDER_CB_UNLOCK, e);
	return 0;
}

tsynth_module* tsynth_kalder_get_module(tsynth_kalder* wrapper)
{
	kalder_engine* e = engine0(wrapper);
	if (!e || !e->net || e->net->mods_num <= 1 || !(e->net->mods[1].flags & TSYNTH_FLAG_USED)) return nullptr;
	return &e->net->mods[1];
}

int tsynth_kalder_save_module(int fd, tsynth_kalder* wrapper)
{
	kalder_engine* e = engine0(wrapper);
	if (fd == 0 || !e) return -999;
	return kalder_save_module_to_fd(1, fd, 0, e, nullptr);
}

void tsynth_kalder_render(int mod_num, float** bufs, int channels, int offset, int frames, tsynth_kalder* wrapper)
{
	kalder_engine* e = engine0(wrapper);
	if (!e || !bufs || !e->net || !tsynth_module_used(mod_num, e->net) || frames <= 0) return;
	tsynth_net* inner = e->net;
	if (channels > 0 && (!bufs[0] || (channels > 1 && !bufs[1]))) return;
	// Only the wrapper's own buffers replace the outputs: a network with buffers
	// of its own keeps them.
	float* out[2] = { wrapper->buf_l, wrapper->buf_r };
	if (!(wrapper->flags & KALDER_ENGINE_FLAG_NO_MOD_BUFFERS)) out[0] = out[1] = nullptr;
	// The module's buffers hold max_buf_size frames: a longer request goes in parts.
	int piece = inner->max_buf_size > 0 ? inner->max_buf_size : frames;
	for (int done = 0; done < frames; done += piece) {
		int n = frames - done < piece ? frames - done : piece;
		render_piece(mod_num, bufs, channels, offset + done, n, out, inner);
	}
}

int tsynth_kalder_handle_event(int mod_num, tsynth_event* event, tsynth_kalder* wrapper)
{
	kalder_engine* e = engine0(wrapper);
	if (!e || !e->net || !event) return 0;
	tsynth_net* net = e->net;
	int i = mod_num == 0 ? 1 : mod_num;
	if (!tsynth_module_used(i, net)) return 0;
	if (mod_num != 0) return (int)tsynth_handle_event(i, event, net);
	int r = 0;
	for (; tsynth_module_used(i, net); i++) r = (int)tsynth_handle_event(i, event, net);
	return r;
}

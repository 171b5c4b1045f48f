// The render of one piece: sound is pulled depth-first from "Output" through
// the input links, every module is rendered at most once, a cycle is cut where it
// closes, and each module gets its events in time order with its render split
// between them.
//
// Empty counts carry the silence: frames 0 .. count-1 of a buffer are zero, so
// silent sources are neither copied nor added and a silent module answering 0
// costs no clearing. Runs on the audio thread: no allocation, no log line, and
// module mutexes are only tried.
#include "base/clamp.h"
#include "base/othread.h"
#include "synth/net.h"
#include "synth/net_internal.h"
#include <atomic>
#include <cmath>
#include <cstring>

namespace {
// Magnitudes at or below this count as silence (2^-20).
constexpr float SILENCE_LEVEL = 9.5367431640625e-07f;

template <typename T>
std::atomic_ref<T> shared(T& v)
{
	return std::atomic_ref<T>(v);
}

// A load peak the user interface reads and resets; time it adds between its
// read and its reset is lost, which only lowers one shown figure.
void raise_peak(float& peak, float v)
{
	if (v > shared(peak).load(std::memory_order_relaxed)) shared(peak).store(v, std::memory_order_relaxed);
}

bool has_sound(const float* buf, int from, int to)
{
	for (int i = from; i < to; i++)
		if (std::fabs(buf[i]) > SILENCE_LEVEL) return true;
	return false;
}

// Frames from the empty count (or 0) to n become zero and known so.
void silence_buf(float* buf, int32_t* empty, int n)
{
	if (*empty >= n) return;
	net_clear(buf, *empty < 0 ? 0 : *empty, n);
	*empty = n;
}

// Frames from..n-1 become zero; the frames before keep what they hold.
void silence_from(float* buf, int32_t* empty, int from, int n)
{
	if (from <= 0 || *empty >= from) {
		silence_buf(buf, empty, n);
		return;
	}
	net_clear(buf, from, n);
}

// The source channel that feeds input channel ch: the same channel, else the
// last one the source has, so a mono source feeds both; -1 when it has none.
int source_channel(const tsynth_module* s, int ch)
{
	int outs = clamp_int(s->output_num, 0, 2);
	if (ch < outs && s->channels_out[ch]) return ch;
	for (int c = outs - 1; c >= 0; c--)
		if (s->channels_out[c]) return c;
	return -1;
}

// Mixes source s into m's inputs over frames 0 .. n-1. `written` is one mark for
// the module, or one per channel when per_channel (Output). The first source
// bringing sound is copied, later ones added; only the counts are kept for a
// module that reads its sources itself.
void mix_source(tsynth_module* m, const tsynth_module* s, int n, bool* written, bool per_channel, bool counts_only)
{
	bool first_source = !written[0];
	bool brought = false;
	int ins = clamp_int(m->input_num, 0, 2);
	for (int ch = 0; ch < ins; ch++) {
		float* in = m->channels_in[ch];
		int sc = source_channel(s, ch);
		int e = sc < 0 ? n : clamp_int(s->out_empty[sc], 0, n);
		int32_t* in_empty = &m->in_empty[ch];
		bool first = per_channel ? !written[ch] : first_source;
		if (first) {
			if (e >= n) {
				if (!counts_only && in) net_clear(in, *in_empty < 0 ? 0 : *in_empty, n);
				*in_empty = n;
				continue;
			}
			if (!counts_only && in) {
				net_clear(in, *in_empty < 0 ? 0 : *in_empty, e);
				memcpy(in + e, s->channels_out[sc] + e, (size_t)(n - e) * sizeof(float));
			}
			*in_empty = e;
			brought = true;
			if (per_channel) written[ch] = true;
		} else {
			if (e < n && !counts_only && in) {
				const float* src = s->channels_out[sc];
				for (int i = e; i < n; i++) in[i] += src[i];
			}
			if (e < *in_empty) *in_empty = e;
		}
	}
	if (!per_channel && brought) written[0] = true;
}

// Stable by offset: an entry moves before another only when its offset is
// strictly smaller. Merge sort with the network's scratch; insertion sort for
// short lists (or when the scratch could not grow).
void sort_events(tsynth_module* m, tsynth_net* net)
{
	int num = m->events_num;
	int32_t* idx = m->events;
	const tsynth_event* evs = net->events;
	bool sorted = true;
	for (int i = 1; i < num && sorted; i++) sorted = evs[idx[i]].offset >= evs[idx[i - 1]].offset;
	if (sorted) return;
	if (num <= 16 || net->sort_cap < num) {
		for (int i = 1; i < num; i++) {
			int32_t v = idx[i];
			int32_t off = evs[v].offset;
			int j = i;
			while (j > 0 && evs[idx[j - 1]].offset > off) {
				idx[j] = idx[j - 1];
				j--;
			}
			idx[j] = v;
		}
		return;
	}
	int32_t* a = idx;
	int32_t* b = net->sort_buf;
	for (int width = 1; width < num; width *= 2) {
		for (int lo = 0; lo < num; lo += 2 * width) {
			int mid = lo + width < num ? lo + width : num;
			int hi = lo + 2 * width < num ? lo + 2 * width : num;
			int i = lo, j = mid, k = lo;
			while (i < mid && j < hi) b[k++] = evs[a[j]].offset < evs[a[i]].offset ? a[j++] : a[i++];
			while (i < mid) b[k++] = a[i++];
			while (j < hi) b[k++] = a[j++];
		}
		int32_t* t = a;
		a = b;
		b = t;
	}
	if (a != idx) memcpy(idx, a, (size_t)num * sizeof(int32_t));
}

bool midi_echo_on(const tsynth_module* m, const tsynth_net* net)
{
	const tsynth_midi_hooks* h = tsynth_get_midi_hooks();
	return m->midi_out >= 0 && !(net->flags & TSYNTH_NET_FLAG_NO_MIDI) && net->midi_client && h && h->send;
}

// One module's render pass over its piece, split by its events.
struct module_pass
{
	int mod_num;
	tsynth_net* net;
	tsynth_handler render;   // the module's handler, or the pass-through when bypassed
	int cur;                 // frames before this are rendered
	int n;
	bool no_render;

	void render_to(int end)
	{
		if (end <= cur) return;
		if (!no_render) {
			tsynth_module* m = &net->mods[mod_num];
			m->frames = end - cur;
			m->offset = cur;
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_RENDER;
			int64_t r = render(mod_num, &ev, net);
			tsynth_update_output_silence(cur, end - cur, r, &net->mods[mod_num]);
		}
		cur = end;
	}

	void choose_render()
	{
		tsynth_module* m = &net->mods[mod_num];
		render = (m->render_state & TSYNTH_RS_BYPASSED) ? tsynth_bypass_handler : m->handler;
	}

	// The module's own handler takes the event, then the network's default.
	void deliver(tsynth_event* ev)
	{
		tsynth_module* m = &net->mods[mod_num];
		int64_t r = m->handler(mod_num, ev, net);
		m = &net->mods[mod_num];
		switch (ev->command) {
		case TSYNTH_CMD_SET_FLAGS:
		case TSYNTH_CMD_CLEAR_FLAGS:
			net_apply_default(mod_num, ev, r, net, true);
			choose_render();
			break;
		case TSYNTH_CMD_CLEAN:
			// Frames before the event are heard already, and the inputs hold the
			// sources' sound for the rest of the piece: only the output from here on.
			for (int ch = 0; ch < 2; ch++)
				if (m->channels_out[ch]) silence_from(m->channels_out[ch], &m->out_empty[ch], cur, n);
			break;
		default: net_apply_default(mod_num, ev, r, net, true); break;
		}
	}
};
}

void tsynth_update_output_silence(int offset, int frames, int64_t answer, tsynth_module* mod)
{
	if (!mod || frames <= 0) return;
	int end = offset + frames;
	bool silenced = mod->render_state & TSYNTH_RS_SILENCED;
	int outs = clamp_int(mod->output_num, 0, 2);
	for (int ch = 0; ch < outs; ch++) {
		float* buf = mod->channels_out[ch];
		if (!buf) continue;
		int32_t* e = &mod->out_empty[ch];
		int64_t r = answer;
		if (r == TSYNTH_RENDER_CHECK) r = has_sound(buf, offset, end) ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_SILENCE;
		if (r == TSYNTH_RENDER_NOTHING || r == TSYNTH_RENDER_SILENCE) {
			if (offset <= *e && *e < end) {
				if (r == TSYNTH_RENDER_NOTHING) net_clear(buf, *e, end);
				*e = end;
			} else if (*e < offset) {
				if (r == TSYNTH_RENDER_NOTHING) net_clear(buf, offset, end);
			}
		} else if (offset < *e) {
			// Written (or an answer out of the contract, which must not claim silence).
			*e = offset;
		}
		if (silenced) {
			if (*e < offset) {
				net_clear(buf, offset, end);
			} else if (*e < end) {
				net_clear(buf, *e, end);
				*e = end;
			}
		}
	}
}

int64_t tsynth_bypass_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_RENDER: break;
	default: return 0;
	}
	if (!tsynth_module_used(mod_num, net)) return 0;
	tsynth_module* m = &net->mods[mod_num];
	if (!m->channels_in[0] || !m->channels_out[0] || (m->flags & TSYNTH_FLAG_NO_SOUND_OUTPUT)) return 0;
	tsynth_set_number_of_outputs(m->channels_out[1] ? 2 : 1, mod_num, net);
	tsynth_set_number_of_inputs(m->channels_in[1] ? 2 : 1, mod_num, net);
	int from = m->offset;
	int end = m->offset + m->frames;
	bool sound = m->in_empty[0] < end || (m->channels_in[1] && m->in_empty[1] < end);
	if (!sound) return 0;
	size_t bytes = (size_t)(end - from) * sizeof(float);
	memcpy(m->channels_out[0] + from, m->channels_in[0] + from, bytes);
	if (m->channels_out[1]) {
		const float* in1 = m->channels_in[1] ? m->channels_in[1] : m->channels_in[0];
		memcpy(m->channels_out[1] + from, in1 + from, bytes);
	}
	return TSYNTH_RENDER_WRITTEN;
}

void tsynth_set_render_piece(int frames, uint32_t stream_time, void* in_buf, int in_type, int in_channels,
	tsynth_net* net)
{
	if (!net) return;
	// Every module buffer holds max_buf_size frames; a longer piece would overrun them.
	net->buf_size = clamp_int(frames, 0, net->max_buf_size);
	net->stream_time = stream_time;
	net->in_buf = in_buf;
	net->in_type = in_type;
	net->in_channels = in_channels;
	net->render_counter++;
}

namespace {
bool feedback_cut(const tsynth_module* m, const tsynth_module* s)
{
	return (m->flags & TSYNTH_FLAG_FEEDBACK) && (s->flags & TSYNTH_FLAG_FEEDBACK);
}

// The module enters the render: its mute, solo and bypass flags become states.
void begin_module(tsynth_module* m)
{
	m->render_state = (uint8_t)((m->render_state & 0xE3) | TSYNTH_RS_RENDERING);
	if (m->flags & TSYNTH_FLAG_IGNORE_MSB) return;
	if (m->flags & TSYNTH_FLAG_MUTE) m->render_state |= TSYNTH_RS_SILENCED;
	if (m->flags & TSYNTH_FLAG_SOLO) m->render_state |= TSYNTH_RS_SOLO_PATH;
	if (m->flags & TSYNTH_FLAG_BYPASS) m->render_state |= TSYNTH_RS_BYPASSED;
}

void finish_module(int mod_num, tsynth_net* net);
}

// Sources before the module, walked on the network's own stack: a chain as long
// as the network needs no thread stack. A source still being rendered closes a
// cycle, and the link is cut there.
int tsynth_render_module(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net)) return 0;
	tsynth_module* m = &net->mods[mod_num];
	if (m->render_state & TSYNTH_RS_RENDERED) return 0;
	if (m->render_state & TSYNTH_RS_RENDERING) return -1;
	int base = net->render_depth;
	if (base >= net->render_stack_cap) return -1;
	begin_module(m);
	net->render_stack[2 * base] = mod_num;
	net->render_stack[2 * base + 1] = 0;
	net->render_depth = base + 1;
	while (net->render_depth > base) {
		int32_t* top = &net->render_stack[2 * (net->render_depth - 1)];
		int cur = top[0];
		bool pushed = false;
		while (!pushed && top[1] < net->mods[cur].input_links_num) {
			const tsynth_module* c = &net->mods[cur];
			int src = c->input_links[top[1]++];
			if (!tsynth_module_used(src, net)) continue;
			tsynth_module* s = &net->mods[src];
			if (feedback_cut(c, s) || (s->render_state & (TSYNTH_RS_RENDERED | TSYNTH_RS_RENDERING))) continue;
			if (net->render_depth >= net->render_stack_cap) continue;
			begin_module(s);
			net->render_stack[2 * net->render_depth] = src;
			net->render_stack[2 * net->render_depth + 1] = 0;
			net->render_depth++;
			pushed = true;
		}
		if (pushed) continue;
		net->render_depth--;
		finish_module(cur, net);
	}
	return 0;
}

namespace {
// One module whose sources are all rendered (or cut): mix them, then render it
// split by its events.
void finish_module(int mod_num, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	int n = net->buf_size;
	bool ignore_msb = m->flags & TSYNTH_FLAG_IGNORE_MSB;
	// The pass-through needs mixed inputs even from a module that reads its sources itself.
	bool counts_only = (m->flags & TSYNTH_FLAG_SECOND_INPUT) && !(m->render_state & TSYNTH_RS_BYPASSED);

	bool written = false;
	for (int i = 0; i < m->input_links_num; i++) {
		int src = m->input_links[i];
		if (!tsynth_module_used(src, net)) continue;
		tsynth_module* s = &net->mods[src];
		if (feedback_cut(m, s) || !(s->render_state & TSYNTH_RS_RENDERED)) continue;
		if (s->render_state & TSYNTH_RS_SOLO_PATH) m->render_state |= TSYNTH_RS_SOLO_PATH;
		mix_source(m, s, n, &written, false, counts_only);
	}

	omutex* mutex = m->mutex;
	bool locked = false;
	if (mutex) {
		if (omutex_trylock(mutex) != 0) {
			// Busy: silent for this piece; what must not be lost waits for the next one.
			for (int i = 0; i < m->events_num; i++) net_pending_keep(m, &net->events[m->events[i]]);
			for (int ch = 0; ch < 2; ch++)
				if (m->channels_out[ch]) silence_buf(m->channels_out[ch], &m->out_empty[ch], n);
			goto finish;
		}
		locked = true;
	}

	if (!written && (m->flags & TSYNTH_FLAG_EFFECT) && !(m->render_state & TSYNTH_RS_EXT_INPUTS)) {
		for (int ch = 0; ch < 2; ch++)
			if (m->channels_in[ch]) silence_buf(m->channels_in[ch], &m->in_empty[ch], n);
	}

	if (m->flags & TSYNTH_FLAG_INITIALISED) {
		bool meter = shared(net->cpu_usage_enable).load(std::memory_order_relaxed) & 1;
		uint32_t t0 = meter ? otime_ticks() : 0;
		if (!ignore_msb && net->solo_active &&
			!((m->render_state & TSYNTH_RS_SOLO_PATH) && !(m->render_state & TSYNTH_RS_SILENCED)))
			m->render_state |= TSYNTH_RS_SILENCED;
		if ((m->render_state & TSYNTH_RS_SILENCED) && (m->flags2 & TSYNTH_FLAG2_SILENCED_NOTICE)) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = TSYNTH_CMD_SILENCED;
			m->handler(mod_num, &ev, net);
			m = &net->mods[mod_num];
		}

		module_pass pass;
		pass.mod_num = mod_num;
		pass.net = net;
		pass.cur = 0;
		pass.n = n;
		pass.no_render = m->flags & TSYNTH_FLAG_NO_RENDER;
		pass.choose_render();
		bool echo = midi_echo_on(m, net);

		// Kept from pieces in which the mutex was busy: they come first, at offset 0.
		if (m->pending && m->pending->num > 0) {
			tsynth_pending* p = m->pending;
			for (int i = 0; i < p->num; i++) {
				tsynth_event ev = p->ev[i];
				ev.offset = 0;
				if (echo) net_midi_echo(&net->mods[mod_num], &ev, net);
				pass.deliver(&ev);
			}
			p->num = 0;
		}

		m = &net->mods[mod_num];
		if (m->events_num > 0) {
			// Handlers and the MIDI-out times see only offsets inside the piece (n,
			// its end, is where the engine puts what belongs to the next one).
			int last = n > 0 ? n : 0;
			for (int i = 0; i < m->events_num; i++) {
				tsynth_event* e = &net->events[m->events[i]];
				e->offset = clamp_int(e->offset, 0, last);
			}
			sort_events(m, net);
			if (echo) {
				for (int i = 0; i < m->events_num; i++) net_midi_echo(m, &net->events[m->events[i]], net);
			}
			// Handlers may queue events (moving the array, even growing this list):
			// each event is copied out and the list re-read every time.
			for (int i = 0; i < net->mods[mod_num].events_num; i++) {
				tsynth_event ev = net->events[net->mods[mod_num].events[i]];
				// Queued by a handler during this pass: not yet clamped.
				ev.offset = clamp_int(ev.offset, 0, last);
				pass.render_to(clamp_int(ev.offset, pass.cur, n));
				pass.deliver(&ev);
			}
		}
		pass.render_to(n);

		m = &net->mods[mod_num];
		if (meter) m->cpu_usage_ticks += (int32_t)(otime_ticks() - t0);
	}

finish:
	if (locked) omutex_unlock(mutex);
	m = &net->mods[mod_num];
	// The user interface clears its MIDI bits in the same byte: only the
	// render's own bits are changed, each with an atomic read-modify-write.
	const uint8_t own = TSYNTH_SHOWN_SILENCED | TSYNTH_SHOWN_SOLO_PATH | TSYNTH_SHOWN_BYPASSED;
	uint8_t shown = 0;
	if (m->render_state & TSYNTH_RS_SILENCED) shown |= TSYNTH_SHOWN_SILENCED;
	if (m->render_state & TSYNTH_RS_SOLO_PATH) shown |= TSYNTH_SHOWN_SOLO_PATH;
	if (m->render_state & TSYNTH_RS_BYPASSED) shown |= TSYNTH_SHOWN_BYPASSED;
	if ((shared(m->shown_state).load(std::memory_order_relaxed) & own) != shown) {
		shared(m->shown_state).fetch_and((uint8_t)~(own & ~shown), std::memory_order_relaxed);
		shared(m->shown_state).fetch_or(shown, std::memory_order_relaxed);
		m->draw_counter++;
	}
	m->render_state = (uint8_t)((m->render_state & ~TSYNTH_RS_RENDERING) | TSYNTH_RS_RENDERED);
}

void render_output(tsynth_net* net)
{
	tsynth_module* out = &net->mods[0];
	if (!(out->flags & TSYNTH_FLAG_USED) || (out->render_state & (TSYNTH_RS_RENDERING | TSYNTH_RS_RENDERED))) return;
	int n = net->buf_size;
	out->render_state |= TSYNTH_RS_RENDERING;
	if (out->input_num > 0 || out->input_links_num > 0) {
		bool written[2] = { false, false };
		for (int i = 0; i < net->mods[0].input_links_num; i++) {
			int src = net->mods[0].input_links[i];
			if (src < 0 || (uint32_t)src >= net->mods_num) continue;
			if (!(net->mods[src].render_state & TSYNTH_RS_RENDERED)) tsynth_render_module(src, net);
			const tsynth_module* s = &net->mods[src];
			if ((s->flags & TSYNTH_FLAG_USED) && (s->render_state & TSYNTH_RS_RENDERED))
				mix_source(&net->mods[0], s, n, written, true, false);
		}
		out = &net->mods[0];
		float gain = (float)net->global_volume / 256.0f;
		for (int ch = 0; ch < 2; ch++) {
			float* in = out->channels_in[ch];
			if (!in) continue;
			if (!written[ch]) {
				silence_buf(in, &out->in_empty[ch], n);
			} else if (net->global_volume != 256) {
				for (int i = out->in_empty[ch] < 0 ? 0 : out->in_empty[ch]; i < n; i++) in[i] *= gain;
			}
		}
	}
	// Marked rendered too: a module that names Output as its source must not
	// render it again (that would mix the sources once more, unscaled).
	out->render_state = (uint8_t)((out->render_state & ~TSYNTH_RS_RENDERING) | TSYNTH_RS_RENDERED);
}

void write_ring(float* ring, int pos, const float* src, int n)
{
	int first = TSYNTH_SCOPE_SIZE - pos < n ? TSYNTH_SCOPE_SIZE - pos : n;
	if (src) {
		memcpy(ring + pos, src, (size_t)first * sizeof(float));
		memcpy(ring, src + first, (size_t)(n - first) * sizeof(float));
	} else {
		memset(ring + pos, 0, (size_t)first * sizeof(float));
		memset(ring, 0, (size_t)(n - first) * sizeof(float));
	}
}

void update_scopes(tsynth_net* net)
{
	int n = net->buf_size;
	int pos = net->scope_pos;
	for (uint32_t i = 0; i < net->mods_num; i++) {
		tsynth_module* m = &net->mods[i];
		if (!(m->flags & TSYNTH_FLAG_USED)) continue;
		bool inputs = m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS;
		for (int ch = 0; ch < 2; ch++) {
			const float* buf = inputs ? m->channels_in[ch] : m->channels_out[ch];
			float* scope = m->scope[ch];
			if (!buf || !scope) continue;
			int empty = inputs ? m->in_empty[ch] : m->out_empty[ch];
			// The count is read by the user interface: a ring known to hold
			// only zeros is not looked through.
			int32_t zero = shared(m->scope_zero[ch]).load(std::memory_order_relaxed);
			if (empty < n) {
				// Frames below the count are zero anyway: the buffer is the picture.
				write_ring(scope, pos, buf, n);
				shared(m->scope_zero[ch]).store(0, std::memory_order_relaxed);
			} else if (zero < TSYNTH_SCOPE_SIZE) {
				write_ring(scope, pos, nullptr, n);
				shared(m->scope_zero[ch]).store(zero + n, std::memory_order_relaxed);
			}
		}
	}

	int mod = shared(net->fft_mod).load(std::memory_order_relaxed);
	if (net->fft_buf && tsynth_module_used(mod, net) && !shared(net->fft_ready).load(std::memory_order_acquire)) {
		tsynth_module* m = &net->mods[mod];
		bool inputs = m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS;
		int k = net->fft_size - net->fft_pos < n ? net->fft_size - net->fft_pos : n;
		float* dst = net->fft_buf + net->fft_pos;
		bool first = true;
		for (int ch = 0; ch < 2; ch++) {
			const float* buf = inputs ? m->channels_in[ch] : m->channels_out[ch];
			if (!buf) continue;
			if (first) {
				memcpy(dst, buf, (size_t)k * sizeof(float));
				first = false;
			} else {
				for (int j = 0; j < k; j++) dst[j] = (dst[j] + buf[j]) * 0.5f;
			}
		}
		net->fft_pos += k;
		if (net->fft_pos >= net->fft_size) {
			net->fft_pos = 0;
			shared(net->fft_ready).store(1, std::memory_order_release);
		}
	}
	shared(net->scope_pos).store((pos + n) & (TSYNTH_SCOPE_SIZE - 1), std::memory_order_release);
}
}

void tsynth_render_all(tsynth_net* net)
{
	if (!net || !net->mods_num) return;
	net->solo_active = 0;
	net->awake = 0;
	for (uint32_t i = 0; i < net->mods_num; i++) {
		tsynth_module* m = &net->mods[i];
		if (!(m->flags & TSYNTH_FLAG_USED)) continue;
		m->render_state &= ~TSYNTH_RS_RENDERED;
		if (m->flags & TSYNTH_FLAG_SOLO) net->solo_active = 1;
		if (m->flags & TSYNTH_FLAG_RENDER_BEGIN) tsynth_do_command((int)i, TSYNTH_CMD_RENDER_BEGIN, net);
	}
	render_output(net);
	for (uint32_t i = 1; i < net->mods_num; i++) tsynth_render_module((int)i, net);
	if (!(net->flags & TSYNTH_NET_FLAG_NO_VISUAL)) update_scopes(net);
}

bool tsynth_net_quiet(const tsynth_net* net)
{
	if (!net || net->events_num > 0 || net->awake) return false;
	int n = net->buf_size;
	for (uint32_t i = 0; i < net->mods_num; i++) {
		const tsynth_module* m = &net->mods[i];
		if (!(m->flags & TSYNTH_FLAG_USED)) continue;
		if (m->pending && m->pending->num > 0) return false;
		bool inputs = m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS;
		int count = clamp_int(inputs ? m->input_num : m->output_num, 0, 2);
		for (int ch = 0; ch < count; ch++) {
			const float* buf = inputs ? m->channels_in[ch] : m->channels_out[ch];
			int32_t empty = inputs ? m->in_empty[ch] : m->out_empty[ch];
			if (buf && empty < n) return false;
		}
	}
	return true;
}

void tsynth_cpu_meter_begin(uint32_t stream_time, tsynth_net* net)
{
	if (!net) return;
	net->cpu_usage_t = otime_ticks();
	if (shared(net->cpu_usage_enable).load(std::memory_order_relaxed) & 1) {
		for (uint32_t i = 0; i < net->mods_num; i++)
			if (net->mods[i].flags & TSYNTH_FLAG_USED) net->mods[i].cpu_usage_ticks = 0;
	}
	int p = (net->hist_ptr + 1) & 7;
	shared(net->hist_scope_pos[p]).store(shared(net->scope_pos).load(std::memory_order_relaxed), std::memory_order_relaxed);
	shared(net->hist_time[p]).store((int32_t)stream_time, std::memory_order_relaxed);
	shared(net->hist_ptr).store(p, std::memory_order_release);
}

void tsynth_cpu_meter_end(int frames, tsynth_net* net)
{
	// The user interface reads and resets the loads and switches the meters:
	// every shared access is a whole relaxed atomic one.
	uint8_t enable = net ? shared(net->cpu_usage_enable).load(std::memory_order_relaxed) : 0;
	if (!enable || frames <= 16 || net->sampling_freq <= 0) return;
	float d = (float)frames / (float)net->sampling_freq;   // seconds
	if (enable & 1) {
		for (uint32_t i = 0; i < net->mods_num; i++) {
			tsynth_module* m = &net->mods[i];
			if (!(m->flags & TSYNTH_FLAG_USED)) continue;
			float load = (float)m->cpu_usage_ticks * 0.002f / d;
			if (load > 100) load = 100;
			raise_peak(m->cpu_usage, load);
		}
	}
	float total = (float)(otime_ticks() - net->cpu_usage_t) * 0.00002f / d * 100;
	if (total > 100) total = 100;
	raise_peak(net->cpu_usage1, total);
	raise_peak(net->cpu_usage2, total);
}

float* tsynth_get_scope(int channel, int* pos, int* size, int mod_num, uint32_t stream_time, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || channel < 0 || channel > 1) return nullptr;
	tsynth_module* m = &net->mods[mod_num];
	bool inputs = m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS;
	int count = inputs ? m->input_num : m->output_num;
	const float* buf = inputs ? m->channels_in[channel] : m->channels_out[channel];
	if (channel >= count || !buf || !m->scope[channel]) return nullptr;

	shared(net->hist_ptr).load(std::memory_order_acquire);
	int best = -1;
	int32_t best_d = 0;
	for (int i = 0; i < 8; i++) {
		int32_t d = (int32_t)(stream_time - (uint32_t)shared(net->hist_time[i]).load(std::memory_order_relaxed));
		if (d >= 0 && (best < 0 || d < best_d)) {
			best = i;
			best_d = d;
		}
	}
	uint32_t entry_time = best < 0 ? 0 : (uint32_t)shared(net->hist_time[best]).load(std::memory_order_relaxed);
	uint32_t entry_pos = (uint32_t)shared(net->hist_scope_pos[best < 0 ? 0 : best]).load(std::memory_order_relaxed);
	uint32_t p = entry_pos + (stream_time - entry_time) * (uint32_t)net->sampling_freq / 50000u;
	if (pos) *pos = (int)(p & (TSYNTH_SCOPE_SIZE - 1));
	if (size) *size = TSYNTH_SCOPE_SIZE;
	return m->scope[channel];
}

bool tsynth_fft_ready(tsynth_net* net)
{
	return net && shared(net->fft_ready).load(std::memory_order_acquire);
}

void tsynth_fft_release(tsynth_net* net)
{
	if (net) shared(net->fft_ready).store(0, std::memory_order_release);
}

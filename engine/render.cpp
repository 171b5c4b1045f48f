// The render core. Per network piece: input that is due (live events, MIDI
// keyboards, commands, the unsafe list) is applied at the start of each
// sub-piece, ticks fall on sub-piece ends, and the network renders the piece
// once with every event at its frame offset. Then Output's channels are
// converted into the request's buffer, the metronome click is added and the
// render history is filled.
//
// Runs on whatever thread calls it: no allocation (beyond the unsafe list's
// growth and the network's own), no log line, and the command ring's lock is only
// tried unless the caller is the thread that queued the commands.
#include "engine/render.h"
#include "base/ofs.h"
#include "base/sound.h"
#include "engine/midi_kbd.h"
#include "engine/playback.h"
#include "engine/rings.h"
#include "synth/tables.h"
#include "synth/vec_lanes.h"
#include "base/othread.h"
#include <cstring>

namespace {

int sample_bytes(int type)
{
	return type == KALDER_SAMPLE_INT16 ? 2 : type == KALDER_SAMPLE_FLOAT ? 4 : 0;
}

uint32_t frames_to_ticks(int64_t frames, int freq)
{
	return freq > 0 ? (uint32_t)(frames * OTIME_TICKS_PER_SECOND / freq) : 0;
}

// Output latency (frames) in ticks, through 1/16384 s so the product stays small.
uint32_t latency_ticks(const kalder_render_req* req, int freq)
{
	if (freq <= 0) return 0;
	int64_t q = ((int64_t)req->out_latency[0] + req->out_latency[1]) * 16384 / freq;
	return ((uint32_t)q * (uint32_t)OTIME_TICKS_PER_SECOND) >> 14;
}

// Float (1.0 = full scale) to 16 bits, saturating; NaN becomes silence.
inline int16_t to_int16(float v)
{
	float x = v * 32768.0f;
	x = x == x ? x : 0.0f;
	x = x < 32767.0f ? x : 32767.0f;
	x = x > -32768.0f ? x : -32768.0f;
	return (int16_t)x;
}

// Two channels into interleaved 16-bit frames. Compiled a second time for
// wider registers, picked by the processor: only conversions, compares and one
// product per value, so both give the same samples. The choice is a plain test
// rather than a loader-resolved clone: a resolver runs before the thread
// checker's runtime is up and crashed its build at start.
__attribute__((always_inline)) inline void interleave_frames(const float* l, const float* r, int16_t* out, int frames)
{
	for (int i = 0; i < frames; i++) {
		out[2 * i] = to_int16(l[i]);
		out[2 * i + 1] = to_int16(r[i]);
	}
}

__attribute__((target("avx2"))) void interleave16_wide(const float* l, const float* r, int16_t* out, int frames)
{
	interleave_frames(l, r, out, frames);
}

void interleave16(const float* l, const float* r, int16_t* out, int frames)
{
	if (g_have_avx2) interleave16_wide(l, r, out, frames);
	else interleave_frames(l, r, out, frames);
}

// The buffer that feeds output channel c of module m, or null.
const float* source_buffer(const tsynth_module* m, int c, int32_t* empty)
{
	bool inputs = m->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS;
	int count = inputs ? m->input_num : m->output_num;
	float* const* bufs = inputs ? m->channels_in : m->channels_out;
	const int32_t* empties = inputs ? m->in_empty : m->out_empty;
	int ch = c;
	if (ch >= count || ch >= 2 || !bufs[ch]) ch = 0;
	if (!bufs[ch]) return nullptr;
	*empty = empties[ch];
	return bufs[ch];
}

void write_silence(kalder_render_req* req, int c, int frames)
{
	int nc = req->out_channels;
	if (req->out_type == KALDER_SAMPLE_INT16) {
		int16_t* out = (int16_t*)req->out_buf;
		for (int i = 0; i < frames; i++) out[i * nc + c] = 0;
	} else {
		float* out = (float*)req->out_buf;
		for (int i = 0; i < frames; i++) out[i * nc + c] = 0.0f;
	}
}

// Marks the engine's clip indicator when the left channel of the main output
// leaves -1..1 (every fourth frame is looked at).
void note_clip(const float* src, int frames, kalder_engine* e)
{
	for (int i = 0; i < frames; i += 4) {
		if (!(src[i] > -1.0f && src[i] < 1.0f)) {
			kalder_shared(e->clip).store(e->freq, std::memory_order_relaxed);
			break;
		}
	}
}

// Converts module m into the request's buffer. True when a source held sound.
bool convert_module(kalder_render_req* req, int m_num, int frames, bool main, kalder_engine* e)
{
	tsynth_net* net = e->net;
	int nc = req->out_channels;
	bool sound = false;
	const tsynth_module* m = tsynth_module_used(m_num, net) ? &net->mods[m_num] : nullptr;
	if (m && (m->flags & TSYNTH_FLAG_MUTE)) m = nullptr;
	// The usual export, two channels of 16 bits, interleaves both in one pass
	// instead of a strided pass per channel; the values are the same.
	if (m && nc == 2 && req->out_type == KALDER_SAMPLE_INT16) {
		int32_t empty[2] = { 0, 0 };
		const float* l = source_buffer(m, 0, &empty[0]);
		const float* r = source_buffer(m, 1, &empty[1]);
		if (l && r) {
			interleave16(l, r, (int16_t*)req->out_buf, frames);
			if (main) note_clip(l, frames, e);
			return empty[0] < frames || empty[1] < frames;
		}
	}
	for (int c = 0; c < nc; c++) {
		int32_t empty = 0;
		const float* src = m ? source_buffer(m, c, &empty) : nullptr;
		if (!src) {
			// The caller mixes what a silent render reports as written: it must be zeros.
			write_silence(req, c, frames);
			continue;
		}
		if (empty < frames) sound = true;
		if (req->out_type == KALDER_SAMPLE_INT16) {
			int16_t* out = (int16_t*)req->out_buf + c;
			for (int i = 0; i < frames; i++) out[i * nc] = to_int16(src[i]);
		} else {
			float* out = (float*)req->out_buf + c;
			for (int i = 0; i < frames; i++) out[i * nc] = src[i];
		}
		if (main && c == 0) note_clip(src, frames, e);
	}
	return sound;
}

// Adds the metronome click marked by a new line. True when a click was written.
bool add_click(kalder_render_req* req, int frames, const kalder_tick_info* info, kalder_engine* e)
{
	int freq = e->freq;
	if (info->click_offset < 0 || e->metronome == 0 || freq < 600) return false;
	int64_t mv = (int64_t)e->metronome * e->net->global_volume;
	int v = mv > 16447 ? 256 : (int)(mv < 0 ? 0 : mv / 64);
	int len = freq / 600;   // 1.67 ms
	if (frames < len) return false;
	int start = info->click_offset;
	if (start + len > frames) start = frames - len;
	bool bar = info->click_bar;
	uint32_t step = (uint32_t)((bar ? 700000 : 500000) / freq);
	uint32_t phase = 0;
	int nc = req->out_channels < 2 ? req->out_channels : 2;
	for (int i = 0; i < len; i++, phase += step) {
		int a = half_sine_table[phase & 255] * (len - i) / len;
		if (!bar) a >>= 1;
		a = a * v / 256;
		int f = start + i;
		for (int c = 0; c < nc; c++) {
			if (req->out_type == KALDER_SAMPLE_INT16) {
				int16_t* s = (int16_t*)req->out_buf + f * req->out_channels + c;
				int x = *s + a * 128;
				*s = (int16_t)(x > 32767 ? 32767 : x);
			} else {
				float* s = (float*)req->out_buf + f * req->out_channels + c;
				*s += (float)(a * 128) / 32768.0f;
			}
		}
	}
	return true;
}

uint8_t level_of(const kalder_render_req* req, int frame, int c)
{
	if (req->out_type == KALDER_SAMPLE_INT16) {
		int s = ((const int16_t*)req->out_buf)[frame * req->out_channels + c];
		if (s == -32768) return 255;
		return (uint8_t)((s < 0 ? -s : s) / 128);
	}
	float v = ((const float*)req->out_buf)[frame * req->out_channels + c] * 32767.0f;
	if (v < 0) v = -v;
	int s = v < 32767.0f ? (int)v : 32767;   // NaN lands here too
	return (uint8_t)(s / 128);
}

// Levels of the history entries `from` .. `to` - 1 made in this piece.
void fill_levels(const kalder_render_req* req, int frames, uint32_t slot, uint32_t from, uint32_t to, bool sound,
	kalder_engine* e)
{
	int right = req->out_channels > 1 ? 1 : 0;
	int64_t spacing = (int64_t)e->freq * 4 / 256;   // frames between entries (1/64 s)
	for (uint32_t k = from, j = 0; k < to; k++, j++) {
		uint8_t l = 0, r = 0;
		if (sound && frames > 0) {
			int64_t f = (int64_t)j * spacing;
			if (f > frames - 1) f = frames - 1;
			l = level_of(req, (int)f, 0);
			r = level_of(req, (int)f, right);
		}
		kalder_shared(e->hist_level_l[slot][k]).store(l, std::memory_order_relaxed);
		kalder_shared(e->hist_level_r[slot][k]).store(r, std::memory_order_relaxed);
	}
}

// The song position for the history entries up to the end of a sub-piece.
void fill_positions(int end_frame, uint32_t slot, kalder_engine* e)
{
	int freq = e->freq;
	int64_t q = freq > 0 ? (int64_t)end_frame * 256 / freq : 0;   // 1/256 s
	uint32_t n = (uint32_t)(q / 4);
	if (n == 0) n = 1;
	if (q > 259) n = KALDER_HIST_ENTRIES;
	if (n > KALDER_HIST_ENTRIES) n = KALDER_HIST_ENTRIES;
	int speed = e->speed ? e->speed : 1;
	// 1/32 lines, saturated: a line near the 32-bit limits shows as the limit.
	int64_t p64 = (int64_t)kalder_shared(e->line).load(std::memory_order_relaxed) * 32 + (int64_t)e->tick * 32 / speed;
	int32_t pos = p64 > INT32_MAX ? INT32_MAX : (p64 < INT32_MIN ? INT32_MIN : (int32_t)p64);
	uint32_t count = e->hist_count[slot];
	for (uint32_t k = count; k < n; k++) kalder_shared(e->hist_pos[slot][k]).store(pos, std::memory_order_relaxed);
	kalder_shared(e->hist_count[slot]).store(n, std::memory_order_release);
}

bool waits_for_commands(const kalder_engine* e)
{
	return e->flags & (KALDER_ENGINE_FLAG_NO_OUTPUT | KALDER_ENGINE_FLAG_EXPORTING);
}

// A stopped song whose network has given nothing but silence for a second (so
// every scope holds only silence by now) and that got no event this piece
// would compute the same silence again: the piece is left out. Live notes,
// MIDI input, commands and a play all queue events or set the playing flag
// first, so they wake the network in the piece they arrive in; audio input
// keeps it awake. Exports and the transport's own renders always render.
bool at_rest(const kalder_render_req* req, const kalder_engine* e)
{
	return e->freq > 0 && e->quiet_frames >= e->freq && !e->net->events_num && !req->in_buf && !req->module_files &&
		!waits_for_commands(e) && !kalder_shared(e->playing).load(std::memory_order_relaxed) &&
		!kalder_shared(e->recording).load(std::memory_order_relaxed);
}

// `rendered`, when given, is set when the network was rendered (not at rest).
int render_step(kalder_render_req* req, uint32_t hist_slot, bool wait, kalder_engine* e, bool* rendered = nullptr)
{
	tsynth_net* net = e->net;
	int frames = req->frames;
	if (frames > net->max_buf_size) frames = net->max_buf_size;   // module buffers hold no more
	if (frames < 0) frames = 0;
	req->frames = frames;
	uint32_t slot = hist_slot & (KALDER_HIST_SLOTS - 1);
	int freq = e->freq;

	tsynth_clear_events(net);
	uint32_t tick_len = kalder_tick_size(net->sampling_freq, e->bpm);
	kalder_tempo_notice(0, e);
	uint32_t lt = latency_ticks(req, freq);
	uint32_t hist_from = e->hist_count[slot];
	kalder_tick_info info = { -1, 0, 0 };

	int done = 0;
	int rest = frames;
	for (;;) {
		int n;
		bool clock = e->clock_sync;
		if (clock) {
			if (!(e->song_flags & KALDER_SONG_FLAG_MIDI_CLOCK)) e->clock_sync = 0;
			n = e->clock_piece > 0 && e->clock_piece < rest ? e->clock_piece : rest;
		} else if (tick_len == 0) {
			n = rest;   // no tempo: no ticks
		} else {
			int64_t left = (int64_t)tick_len - e->tick_pos;   // 1/256 frames to the next tick
			n = left <= 0 ? 0 : (int)((left + 255) / 256 < rest ? (left + 255) / 256 : rest);
		}
		int o = e->piece_offset + done;
		fill_positions(o + n, slot, e);
		uint32_t t = req->out_time + frames_to_ticks(o, freq);
		kalder_read_live_events(done, t, lt, e);
		if (!(e->flags & KALDER_ENGINE_FLAG_NO_MIDI) && e->midi_kbd) kalder_read_midi_keyboards(done, t, lt, e);
		if (kalder_read_user_commands(done, t, lt, wait, e)) continue;   // a play moved the tick position
		kalder_deliver_unsafe_events(e);
		done += n;

		int ticks = 0;
		if (clock) {
			ticks = e->clock_ticks;
			e->clock_ticks = 0;
		} else if (tick_len) {
			e->tick_pos += (uint32_t)n * 256;
			if (e->tick_pos >= tick_len) {
				ticks = 1;
				e->tick_pos -= (e->tick_pos / tick_len) * tick_len;
			}
		}
		info.stopped = 0;
		for (int i = 0; i < ticks && !info.stopped; i++) kalder_process_tick(done, &info, e);

		if (done >= frames) break;
		rest = frames - done;
	}
	int result = kalder_shared(e->recording).load(std::memory_order_relaxed) ? 1 : 0;
	int bytes = sample_bytes(req->out_type);

	if (at_rest(req, e)) {
		if (req->out_buf && bytes) memset(req->out_buf, 0, (size_t)frames * req->out_channels * bytes);
		uint32_t hist_to = e->hist_count[slot];
		if (req->out_buf && bytes && hist_to > hist_from) fill_levels(req, frames, slot, hist_from, hist_to, false, e);
		return result;
	}
	if (rendered) *rendered = true;
	tsynth_set_render_piece(frames, req->out_time + frames_to_ticks(e->piece_offset, freq), req->in_buf,
		req->in_type, req->in_channels, net);
	tsynth_render_all(net);
	if (!kalder_shared(e->playing).load(std::memory_order_relaxed) && !result && tsynth_net_quiet(net))
		e->quiet_frames = e->quiet_frames < INT32_MAX - frames ? e->quiet_frames + frames : INT32_MAX;
	else
		e->quiet_frames = 0;

	if (!req->out_buf || !bytes) return result;
	// Module 0 always; with per-module files also every module that has a file.
	uint32_t last = req->module_files ? net->mods_num : 1;
	for (uint32_t m = 0; m < last; m++) {
		int file = req->module_files ? req->module_files[m] : 0;
		if (m != 0 && file == 0) continue;
		if (convert_module(req, (int)m, frames, m == 0, e)) result = 1;
		if (m == 0 && kalder_shared(e->recording).load(std::memory_order_relaxed) && add_click(req, frames, &info, e))
			result = 1;
		if (file) ofs_write(req->out_buf, (size_t)(req->out_channels * bytes), (size_t)frames, file);
	}
	uint32_t hist_to = e->hist_count[slot];
	if (hist_to > hist_from) fill_levels(req, frames, slot, hist_from, hist_to, result != 0, e);
	return result;
}

int render_request(kalder_render_req* req, bool wait, kalder_engine* e)
{
	req->silent = 1;
	if (!e || !e->net || !kalder_shared(e->alive).load(std::memory_order_acquire)) return 0;
	tsynth_net* net = e->net;
	uint32_t slot = (e->hist_slot + 1) & (KALDER_HIST_SLOTS - 1);
	kalder_shared(e->hist_count[slot]).store(0, std::memory_order_relaxed);
	kalder_shared(e->hist_time[slot]).store(req->out_time, std::memory_order_relaxed);
	kalder_shared(e->hist_slot).store(slot, std::memory_order_release);
	int total = req->frames;
	int clip = kalder_shared(e->clip).load(std::memory_order_relaxed) - total;
	kalder_shared(e->clip).store(clip > 0 ? clip : 0, std::memory_order_relaxed);

	tsynth_cpu_meter_begin(req->out_time, net);
	uint8_t* out0 = (uint8_t*)req->out_buf;
	uint8_t* in0 = (uint8_t*)req->in_buf;
	int out_frame = req->out_channels * sample_bytes(req->out_type);
	int in_frame = req->in_channels * sample_bytes(req->in_type);
	int piece = net->max_buf_size > 0 ? net->max_buf_size : total;
	bool rendered = false;
	for (int o = 0; o < total;) {
		int n = total - o < piece ? total - o : piece;
		req->frames = n;
		if (out0 && out_frame) req->out_buf = out0 + (size_t)o * out_frame;
		if (in0 && in_frame) req->in_buf = in0 + (size_t)o * in_frame;
		e->piece_offset = o;
		if (render_step(req, slot, wait, e, &rendered)) req->silent = 0;
		o += n;
	}
	// At rest the network costs nothing; what the period's bookkeeping takes
	// (or a preemption while it ran) is no load of it, and a meter that moved
	// with it would be redrawn in an idle window.
	if (rendered) tsynth_cpu_meter_end(total, net);
	return 1;
}

}

uint32_t kalder_tick_size(int freq, int bpm)
{
	if (freq <= 0 || bpm <= 0) return 0;
	return (uint32_t)((uint64_t)freq * 15360 / (uint64_t)bpm / 24);
}

void kalder_tempo_notice(int offset, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->net || (e->bpm == e->last_bpm && e->speed == e->last_speed)) return;
	tsynth_net* net = e->net;
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SPEED_CHANGED;
	ev.id = -1;
	ev.offset = offset;
	ev.tick_size = kalder_tick_size(net->sampling_freq, e->bpm);
	ev.ticks_per_line = e->speed;
	for (uint32_t m = 0; m < net->mods_num; m++) {
		uint32_t f = net->mods[m].flags;
		if ((f & TSYNTH_FLAG_USED) && (f & TSYNTH_FLAG_TEMPO)) tsynth_add_event((int)m, &ev, net);
	}
	e->last_bpm = e->bpm;
	e->last_speed = e->speed;
}

int kalder_render_step(kalder_render_req* req, uint32_t hist_slot, kalder_engine* engine)
{
	if (!req || !engine || !engine->net) return 0;
	return render_step(req, hist_slot, waits_for_commands(engine), engine);
}

int kalder_render_piece_of_sound(kalder_render_req* req, kalder_engine* engine)
{
	if (!req) return 0;
	return render_request(req, engine && waits_for_commands(engine), engine);
}

int kalder_render_piece_of_sound_waiting(kalder_render_req* req, kalder_engine* engine)
{
	if (!req) return 0;
	return render_request(req, true, engine);
}

int kalder_render_sound_slot(ombrel_sound* ss, int slot, kalder_engine* engine)
{
	ombrel_sound_slot* s = &ss->slots[slot];
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	req.in_type = ss->in_type;
	req.in_channels = ss->in_channels;
	req.in_buf = s->in_buffer;
	req.out_type = ss->out_type;
	req.out_channels = ss->out_channels;
	req.out_buf = s->buffer;
	req.frames = s->frames;
	req.out_time = s->time;
	req.out_latency[0] = ss->out_latency;
	req.out_latency[1] = ss->out_latency2;
	if (!kalder_render_piece_of_sound(&req, engine)) return 0;
	return req.silent ? 2 : 1;
}

void kalder_render_no_output(kalder_engine* engine)
{
	if (!engine) return;
	int16_t scratch[2] = { 0, 0 };
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	req.out_type = KALDER_SAMPLE_INT16;
	req.out_buf = scratch;
	req.out_channels = 2;
	req.frames = 1;
	req.out_time = otime_ticks();
	engine->flags |= KALDER_ENGINE_FLAG_NO_OUTPUT;
	render_request(&req, true, engine);
	engine->flags &= ~KALDER_ENGINE_FLAG_NO_OUTPUT;
}

// Vorbis player: plays an Ogg Vorbis file kept whole in the module (chunk 0),
// so a project carries its own audio. Every note starts the file from the
// beginning on one of up to four voices; the note's pitch sets the playback
// speed, or the file plays at its own rate. Frames pass through a small ring
// per voice so that linear interpolation, loops and jumps need no more than
// the decoder's sequential output.
//
// The decoders read the file from memory through four callbacks that share one
// data source (the data block); `cur` says which record's read position they
// use and is set before every decoder call. Decoders are opened on the main
// thread (setup, loading); the audio thread only rewinds, seeks and reads them.
//
// Its window has a "Load" button for a new file and shows the file's base
// note, rate, size and length.
#include "synth/modules/vorbis_player.h"
#include "synth/modules/modules.h"
#include "synth/module_window.h"
#include "base/clamp.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/oprofile.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include "synth/voices.h"
#include <tremor/ivorbisfile.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

enum { C_VOLUME, C_ORIG_SPEED, C_FINETUNE, C_TRANSPOSE, C_INTERPOLATION, C_POLYPHONY, C_REPEAT };

vplayer_decoder* cur_dec(vplayer_data* d)
{
	return &d->dec[clamp_int(d->cur, 0, VP_DECODERS - 1)];
}

size_t vplayer_read_cb(void* buf, size_t size, size_t count, void* src)
{
	vplayer_data* d = (vplayer_data*)src;
	vplayer_decoder* r = cur_dec(d);
	if (!d->file || size == 0 || count == 0) return 0;
	if (r->mem_pos < 0 || r->mem_pos >= d->file_size) return 0;
	const uint64_t want = count > SIZE_MAX / size ? SIZE_MAX : size * count;
	const uint64_t left = (uint64_t)(d->file_size - r->mem_pos);
	const size_t n = (size_t)std::min(want, left);
	memcpy(buf, d->file + r->mem_pos, n);
	r->mem_pos += (int64_t)n;
	return n;
}

// Refuses targets outside 0..size without moving; a target at the end moves
// there (the decoder finds the length so) but answers -1 as any end does.
int vplayer_seek_cb(void* src, ogg_int64_t offset, int whence)
{
	vplayer_data* d = (vplayer_data*)src;
	vplayer_decoder* r = cur_dec(d);
	int64_t target;
	if (whence == 1) {
		if (__builtin_add_overflow((int64_t)offset, r->mem_pos, &target)) return -1;
	} else if (whence == 2) {
		if (__builtin_add_overflow((int64_t)offset, d->file_size, &target)) return -1;
	} else if (whence == 0) {
		target = offset;
	} else {
		return r->mem_pos >= d->file_size ? -1 : 0;
	}
	if (target < 0 || target > d->file_size) return -1;
	r->mem_pos = target;
	return target >= d->file_size ? -1 : 0;
}

int vplayer_close_cb(void* src)
{
	cur_dec((vplayer_data*)src)->mem_pos = 0;
	return 0;
}

long vplayer_tell_cb(void* src)
{
	vplayer_data* d = (vplayer_data*)src;
	return d->file ? (long)cur_dec(d)->mem_pos : 0;
}

// Frequency-table value at a 1/64-semitone index (1/64 Hz units; the index is
// a pitch in steps of 4).
uint64_t table_freq(int64_t i)
{
	const int64_t lim = (int64_t)1 << 28;
	return tsynth_pitch_to_freq((int)(std::max(-lim, std::min(lim, i)) * 4));
}

void set_step(vplayer_decoder* v, int pitch, const vplayer_data* d, const tsynth_net* net)
{
	const int64_t i = pitch / 4 - d->finetune / 2 - (int64_t)(d->transpose - 128) * 64;
	const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const uint64_t s = table_freq(i) * 65536 / (uint64_t)rate;
	// Bounded so that ring positions advanced by it stay far from overflow.
	const uint64_t whole = s >> 16;
	v->step = whole > (1u << 20) ? (1 << 20) : (int32_t)whole;
	v->step_frac = (int32_t)(s & 0xFFFC);
}

void close_decoder(vplayer_data* d, int k)
{
	vplayer_decoder* r = &d->dec[k];
	if (r->open) {
		d->cur = k;
		ov_clear(&r->vf);
	}
	r->open = 0;
	r->fresh = 0;
	r->info = nullptr;
	r->playing = 0;
	r->note_id = -1;
	r->mem_pos = 0;
}

void close_all(vplayer_data* d)
{
	for (int k = 0; k < VP_DECODERS; k++) close_decoder(d, k);
	d->idle = 1;
}

// Opens record k on the file data; false when the decoder refuses it.
bool open_decoder(vplayer_data* d, int k)
{
	vplayer_decoder* r = &d->dec[k];
	if (!d->file || d->file_size <= 0) return false;
	d->cur = k;
	r->mem_pos = 0;
	if (ov_open_callbacks(d, &r->vf, nullptr, 0, d->cb) != 0) {
		r->mem_pos = 0;
		return false;
	}
	r->open = 1;
	r->fresh = 1;
	r->info = ov_info(&r->vf, -1);
	return true;
}

}  // namespace

int64_t vplayer_total_frames(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	vplayer_data* d = (vplayer_data*)net->mods[mod_num].data;
	if (!open_decoder(d, VP_QUERY)) return 0;
	d->cur = VP_QUERY;
	int64_t t = ov_pcm_total(&d->dec[VP_QUERY].vf, -1);
	close_decoder(d, VP_QUERY);
	return t > 0 ? t : 0;
}

void vplayer_find_base(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return;
	vplayer_data* d = (vplayer_data*)net->mods[mod_num].data;
	d->file_rate = 1;
	d->playable = 0;
	if (open_decoder(d, VP_QUERY)) {
		vorbis_info* vi = d->dec[VP_QUERY].info;
		if (vi && vi->rate > 0) d->file_rate = (int32_t)std::min<long>(vi->rate, 0x7FFFFFFF);
		d->playable = vi && vi->channels >= 1 && vi->channels <= 2;
		close_decoder(d, VP_QUERY);
	}
	int64_t prev = -1;
	int i;
	for (i = 0; i < 7680; i++) {
		int64_t dist = (int64_t)table_freq(i) - d->file_rate;
		if (dist < 0) dist = -dist;
		if (prev >= 0 && dist >= prev) break;
		prev = dist;
	}
	d->base = i - 1 < 0 ? 0 : i - 1;
	if (i == 7680) d->base = 7679;
}

namespace {

// Takes chunk 0 as the file: length, rate, base and the voices' decoders.
void take_file(int mod_num, vplayer_data* d, tsynth_net* net)
{
	close_all(d);
	static const uint8_t no_bytes[1] = { 0 };
	size_t size = 0;
	d->file = nullptr;
	d->file_size = 0;
	d->total = 0;
	d->file_rate = 1;
	d->playable = 0;
	// A chunk 0 that exists counts as a file, also when it is empty or too big
	// to open: notes then answer and stay silent.
	if (tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) != 0) return;
	const uint8_t* data = (const uint8_t*)tsynth_get_chunk(mod_num, 0, net);
	if (!data || size == 0 || (int64_t)size > VP_MAX_FILE) {
		d->file = no_bytes;
		return;
	}
	d->file = data;
	d->file_size = (int64_t)size;
	d->total = vplayer_total_frames(mod_num, net);
	vplayer_find_base(mod_num, net);
	if (!d->playable) return;
	for (int k = 0; k < VP_VOICES; k++) open_decoder(d, k);
}

void register_ctls(int mod_num, vplayer_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 7, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(374), S(0), 0, 1, 1, 1, &d->orig_speed, -1, 0, net);
	tsynth_register_ctl(mod_num, S(251), "", -128, 128, 0, 0, &d->finetune, 0, 0, net);
	int c = tsynth_register_ctl(mod_num, S(108), "", 0, 256, 128, 1, &d->transpose, 128, 0, net);
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(375), S(0), 0, 1, 1, 1, &d->interpolation, -1, 1, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 4, 1, 1, &d->polyphony, -1, 1, net);
	tsynth_register_ctl(mod_num, S(210), S(0), 0, 1, 0, 1, &d->repeat, -1, 1, net);
}

int64_t vp_init(int mod_num, vplayer_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (auto& r : d->dec) {
		r.playing = 0;
		r.note_id = -1;
		r.open = 0;
		r.mem_pos = 0;
	}
	d->idle = 1;
	d->next_voice = 0;
	d->freq_table = tsynth_freq_table;
	d->cb.read_func = vplayer_read_cb;
	d->cb.seek_func = vplayer_seek_cb;
	d->cb.close_func = vplayer_close_cb;
	d->cb.tell_func = vplayer_tell_cb;
	d->file = nullptr;
	d->file_size = 0;
	d->total = 0;
	d->file_rate = 1;
	d->suspend = 0;
	tsynth_module_window_open(tsynth_vplayer, mod_num, d, net);
	return 1;
}

int64_t vp_clean(vplayer_data* d)
{
	for (auto& r : d->dec) {
		r.playing = 0;
		r.note_id = -1;
	}
	d->idle = 1;
	return 1;
}

int polyphony(const vplayer_data* d)
{
	return clamp_int(d->polyphony, 1, VP_VOICES);
}

int64_t vp_note_on(const tsynth_event* ev, vplayer_data* d, tsynth_net* net)
{
	if (!d->file) return 0;
	if (!d->idle) {
		vplayer_decoder* old = tsynth_find_voice(d->dec, VP_VOICES, ev->id);
		if (old) {
			old->playing = 0;
			old->note_id = -1;
		}
	}
	const int n = tsynth_choose_voice(d->dec, polyphony(d), d->next_voice, d->idle != 0);
	d->next_voice = n;
	vplayer_decoder* v = &d->dec[n];
	if (!v->open) return 1;
	d->cur = n;
	if (!v->fresh) {
		if (ov_time_seek(&v->vf, 0) != 0) {
			v->playing = 0;
			v->note_id = -1;
			return 1;
		}
	}
	v->fresh = 0;
	v->playing = 1;
	v->note_id = ev->id;
	v->velocity = ev->velocity;
	set_step(v, ev->pitch, d, net);
	v->ring_pos = 0;
	v->ring_frac = 0;
	v->ring_write = 0;
	d->idle = 0;
	return 1;
}

int64_t vp_set_pitch(const tsynth_event* ev, vplayer_data* d, tsynth_net* net)
{
	if (d->idle) return 0;
	vplayer_decoder* v = tsynth_find_voice(d->dec, polyphony(d), ev->id);
	if (v) {
		v->velocity = ev->velocity;
		set_step(v, ev->pitch, d, net);
	}
	return 1;
}

int64_t vp_set_velocity(const tsynth_event* ev, vplayer_data* d)
{
	if (d->idle) return 0;
	vplayer_decoder* v = tsynth_find_voice(d->dec, polyphony(d), ev->id);
	if (v) v->velocity = ev->velocity;
	return 1;
}

int64_t vp_note_off(const tsynth_event* ev, vplayer_data* d)
{
	if (d->idle) return 0;
	vplayer_decoder* v = tsynth_find_voice(d->dec, VP_VOICES, ev->id);
	if (v) {
		v->playing = 0;
		v->note_id = -1;
	}
	return 1;
}

int64_t vp_offset(const tsynth_event* ev, vplayer_data* d)
{
	if (d->idle) return 0;
	const int P = polyphony(d);
	for (int k = 0; k < P; k++) {
		vplayer_decoder* v = &d->dec[k];
		if (v->note_id != ev->id || !v->open) continue;
		int64_t target;
		if (ev->command == TSYNTH_CMD_SAMPLE_OFFSET)
			target = ev->value < 0 ? 0 : ev->value;
		else
			target = ((int64_t)clamp_int(ev->value, 0, 32767) * d->total) >> 15;
		target = std::max<int64_t>(0, std::min(target, d->total - 1));
		d->cur = k;
		ov_pcm_seek(&v->vf, target);
		v->fresh = 0;
		return 1;
	}
	return 0;
}

void stop_voice(vplayer_decoder* v)
{
	v->playing = 0;
	v->note_id = -1;
}

// Decodes until the ring holds the frame after the read position (or the voice
// stops). Positions are rebased by whole rings so that they never overflow.
void fill_ring(vplayer_decoder* v, int channels, vplayer_data* d)
{
	const int ring_frames = VP_RING / channels;
	if (v->ring_pos >= ring_frames && v->ring_write >= ring_frames) {
		const int32_t k = std::min(v->ring_pos, v->ring_write) / ring_frames * ring_frames;
		v->ring_pos -= k;
		v->ring_write -= k;
	}
	// A step past the ring skips frames no output frame reads: the decoder
	// seeks to the frame wanted instead of decoding all of them (render_leaps
	// asks for this once per block of output frames).
	const int64_t gap = (int64_t)v->ring_pos - v->ring_write;
	if (v->playing && gap >= ring_frames && d->total > 0) {
		const int64_t at = ov_pcm_tell(&v->vf);
		if (at >= 0) {
			int64_t target = at + gap;
			if (target >= d->total) {
				if (!d->repeat) {
					stop_voice(v);
					return;
				}
				target %= d->total;
			}
			d->seeks++;
			if (ov_pcm_seek(&v->vf, target) != 0) {
				stop_voice(v);
				return;
			}
			v->ring_write = v->ring_pos;
		}
	}
	bool rewound = false;
	while (v->playing && v->ring_write <= v->ring_pos + 1) {
		int bitstream = 0;
		long b = ov_read(&v->vf, (char*)d->decode_buf, VP_DECODE_BYTES, &bitstream);
		if (b > 0) {
			const int samples = (int)(b / 2);
			int at = (int)(((int64_t)channels * v->ring_write) % VP_RING);
			for (int s = 0; s < samples; s++) {
				v->ring[at] = d->decode_buf[s];
				at = (at + 1) % VP_RING;
			}
			v->ring_write += (int32_t)(b / (2 * channels));
			d->frames_decoded += b / (2 * channels);
			rewound = false;
		} else if (b == 0 && d->repeat && !rewound) {
			if (ov_time_seek(&v->vf, 0) != 0) stop_voice(v);
			rewound = true;
		} else {
			stop_voice(v);
		}
	}
}

// Channel c of ring frame `at`, interpolated toward the next one by frac
// (0..65535) when asked.
inline int ring_value(const vplayer_decoder* v, int channels, int32_t at, int c, int32_t frac, bool interp)
{
	const int mask = VP_RING - 1;
	const int ch = channels == 2 ? c : 0;
	const int a = v->ring[(channels * at + ch) & mask];
	if (!interp) return a;
	const int b = v->ring[(channels * (at + 1) + ch) & mask];
	return (((65535 - frac) * a) >> 16) + ((frac * b) >> 16);
}

inline void put_frame(float** outs, int i, const int val[2], float gain, bool add)
{
	for (int c = 0; c < 2; c++) {
		const float out = (float)val[c] * gain / 32768.0f;
		if (add)
			outs[c][i] += out;
		else
			outs[c][i] = out;
	}
}

// One output frame on: the 16.16 position moves by the step.
inline void step_on(int32_t* Z, int32_t* frac, int32_t step, int32_t step_frac)
{
	*frac += step_frac;
	*Z += step;
	if (*frac > 0xFFFF) {
		(*Z)++;
		*frac -= 0x10000;
	}
}

// One block of at most VP_LEAP_BLOCK frames of a voice whose step leaps past
// the ring, the ring just filled at its read position. Following every leap
// would cost a seek per output frame, each worth about a thousand decoded
// frames, slower than real time at the top pitch. So the block's first frame
// is the exact one, and the others read the stretch decoded there, each at an
// offset spread from its own true position; positions advance by the step as
// always, so the next block starts exactly where it should. What sounds is
// the same scatter of the file's values at the file's level, at a bounded
// cost: one seek and one decoded piece per block. Returns the frames written.
int render_leaps(vplayer_decoder* v, int channels, int32_t step, int32_t step_frac, bool interp, float gain,
	float** outs, int o, int n, bool add)
{
	const int need = interp ? 1 : 0;
	const int32_t base = v->ring_pos, span = std::min(v->ring_write - base, VP_RING / channels) - need;
	if (span < 1) return 0;
	const int m = std::min(n, VP_LEAP_BLOCK);
	int32_t Z = v->ring_pos, frac = v->ring_frac;
	for (int k = 0; k < m; k++) {
		// An odd multiplier maps the multiples of a power-of-two step to
		// different offsets.
		const int32_t at = base + (int32_t)(((uint64_t)(uint32_t)(Z - base) * 2654435761u >> 20) % (uint32_t)span);
		const int val[2] = { ring_value(v, channels, at, 0, frac, interp), ring_value(v, channels, at, 1, frac, interp) };
		put_frame(outs, o + k, val, gain, add);
		step_on(&Z, &frac, step, step_frac);
	}
	v->ring_pos = Z;
	v->ring_frac = frac;
	return m;
}

// Renders one voice's frames into outs[] from frame o on; returns the frames
// written before the voice stopped or the piece ended.
int render_voice(vplayer_decoder* v, int k, vplayer_data* d, const tsynth_net* net, float** outs, int o, int n,
	bool add)
{
	const int channels = v->info ? v->info->channels : 0;
	if (channels < 1 || channels > 2) {
		stop_voice(v);
		return 0;
	}
	d->cur = k;
	const float gain = (float)d->volume / 65536.0f * (float)v->velocity;
	int32_t step = v->step, step_frac = v->step_frac;
	if (d->orig_speed) {
		const int rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
		const int64_t s = (int64_t)((float)d->file_rate / (float)rate * 65536.0f);
		step = (int32_t)std::min<int64_t>(s >> 16, 1 << 20);
		step_frac = (int32_t)(s & 0xFFFF);
	}
	const bool interp = d->interpolation && !(step == 1 && step_frac == 0);
	const int need = interp ? 1 : 0;
	const bool leaps = step >= VP_RING / channels;
	int done = 0;
	while (done < n && v->playing) {
		fill_ring(v, channels, d);
		if (leaps) {
			const int got = render_leaps(v, channels, step, step_frac, interp, gain, outs, o + done, n - done, add);
			if (got == 0) break;
			done += got;
			continue;
		}
		int32_t Z = v->ring_pos, frac = v->ring_frac;
		while (done < n && Z + need < v->ring_write) {
			const int val[2] = { ring_value(v, channels, Z, 0, frac, interp), ring_value(v, channels, Z, 1, frac, interp) };
			put_frame(outs, o + done, val, gain, add);
			done++;
			step_on(&Z, &frac, step, step_frac);
		}
		v->ring_pos = Z;
		v->ring_frac = frac;
	}
	return done;
}

int64_t vp_render(int mod_num, vplayer_data* d, tsynth_net* net)
{
	if (d->suspend) return 0;
	d->idle = 1;
	if (d->polyphony < 1) return 0;
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, o = m->offset;
	if (n <= 0 || o < 0 || o + n > net->max_buf_size || !m->channels_out[0] || !m->channels_out[1]) return 0;
	float* outs[2] = { m->channels_out[0], m->channels_out[1] };
	const int P = polyphony(d);
	bool written = false;
	for (int k = 0; k < P; k++) {
		vplayer_decoder* v = &d->dec[k];
		if (!v->playing) continue;
		__atomic_store_n(&d->idle, 0, __ATOMIC_RELAXED);
		const int done = render_voice(v, k, d, net, outs, o, n, written);
		if (!written) {
			for (int c = 0; c < 2; c++) std::fill(outs[c] + o + done, outs[c] + o + n, 0.0f);
			written = true;
		}
	}
	return written ? TSYNTH_RENDER_WRITTEN : TSYNTH_RENDER_NOTHING;
}

}  // namespace

int vplayer_load_file(int mod_num, const char* path, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data || !path) return -1;
	vplayer_data* d = (vplayer_data*)net->mods[mod_num].data;
	const size_t size = ofs_get_file_size(path);
	if (size == 0 || (int64_t)size > VP_MAX_FILE) return -1;
	int f = ofs_open(path, "rb");
	if (!f) return -1;
	omutex* mx = tsynth_get_module_mutex(mod_num, net);
	int err = mx ? omutex_lock(mx) : -1;
	if (err != 0) {
		olog_message("load ogg: mutex lock error %d\n", err);
		ofs_close(f);
		return -1;
	}
	int result = -1;
	close_all(d);
	d->file = nullptr;
	d->file_size = 0;
	d->total = 0;
	uint8_t* data = (uint8_t*)tsynth_new_chunk(mod_num, 0, size, 0, 0, net);
	if (data) {
		const size_t got = ofs_read(data, 1, size, f);
		if (got < size) memset(data + got, 0, size - got);
		take_file(mod_num, d, net);
		d->finetune = ((-d->base) % 64 + 64) % 64 * 2;
		d->transpose = (7680 - d->base) / 64 + 68;
		result = 0;
	}
	net->mods[mod_num].draw_counter++;
	net->change_counter++;
	omutex_unlock(mx);
	ofs_close(f);
	return result;
}

int64_t tsynth_vplayer(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(vplayer_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Vorbis player";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Vorbis player - проигрыватель файлов в формате OGG Vorbis (открытый аналог "
									   "MP3). Файл сохраняется в памяти модуля, повторная загрузка с диска не "
									   "производится.";
		return (int64_t)(intptr_t) "OGG Vorbis player. Vorbis is a patent-free and open-source audio coding format. "
								   "Better than MP3.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#0082FF";
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_MUTEX | TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	vplayer_data* d = (vplayer_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return vp_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: take_file(mod_num, d, net); return 1;
	case TSYNTH_CMD_CLEAN:
	case TSYNTH_CMD_ALL_NOTES_OFF: return vp_clean(d);
	case TSYNTH_CMD_RENDER: return vp_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return vp_note_on(ev, d, net);
	case TSYNTH_CMD_SET_PITCH: return vp_set_pitch(ev, d, net);
	case TSYNTH_CMD_SET_VELOCITY: return vp_set_velocity(ev, d);
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return vp_offset(ev, d);
	case TSYNTH_CMD_NOTE_OFF: return vp_note_off(ev, d);
	case TSYNTH_CMD_SET_GLOBAL_CTL:
		if (ev->ctl_num != VP_SUSPEND_CTL) return 0;
		d->suspend = ev->ctl_val;
		return 1;
	case TSYNTH_CMD_CLOSE:
		close_all(d);
		tsynth_module_window_close(tsynth_vplayer, mod_num, d, net);
		return 1;
	default: return 0;
	}
}


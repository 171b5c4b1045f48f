// The Sampler records its two inputs into a new sample. Three parties share the
// work: the render's recording step copies input frames into a ring of 65536
// frames (audio thread), the writer thread drains the ring into the private
// file "3:/sampler_%d_recording" every 20 ms, and start and stop (main thread,
// under the module mutex) make the ring and the file and finally turn the file
// into a sample.
//
// The ring has no lock: the recording step only writes rec_write_pos, the
// writer only rec_read_pos, each published (release) after the frames it
// covers were written or read. One slot stays free, so write == read means
// empty; a step that finds no room drops the new frames and counts them, so
// frames the writer has not taken are never overwritten.
#include "synth/sampler.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int RING_MASK = SAMPLER_REC_FRAMES - 1;
constexpr int JOIN_TIMEOUT_MS = 2000;

int32_t load_pos(const int32_t* p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

void store_pos(int32_t* p, int32_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

bool option(const sampler_data* d, int n)
{
	return d->options && d->options[n];
}

// Frames s .. n-1 of the inputs (every second one with half rate) into the ring.
// With half rate the every-second-frame rhythm runs on across pieces: a piece
// of odd length leaves the next one to skip its first frame.
void copy_frames(tsynth_module* m, sampler_data* d, int o, int s, int n)
{
	const int ch = d->rec_channels == 1 ? 1 : 2;
	const int stride = d->rec_half_rate ? 2 : 1;
	if (stride == 2) s += d->rec_skip;
	const int count = s >= n ? 0 : (n - s + stride - 1) / stride;
	if (stride == 2) d->rec_skip = (uint8_t)(s + count * stride - n);
	const int32_t w = d->rec_write_pos & RING_MASK;
	const int32_t r = load_pos(&d->rec_read_pos) & RING_MASK;
	const int room = RING_MASK - ((w - r) & RING_MASK);
	const int k = std::min(count, room);
	if (k < count) d->rec_dropped += (uint32_t)(count - k);
	float* ring = d->rec_ring;
	for (int c = 0; c < ch; c++) {
		const float* in = m->channels_in[c] ? m->channels_in[c] + o : nullptr;
		const bool zero = !in || m->in_empty[c] >= o + n;
		int32_t p = w;
		for (int j = 0, i = s; j < k; j++, i += stride) {
			ring[p * ch + c] = zero ? 0.0f : in[i];
			p = (p + 1) & RING_MASK;
		}
	}
	store_pos(&d->rec_write_pos, (w + k) & RING_MASK);
}

// The recorded-frames counter and the stop notice are read by the window's
// timer on the main thread while the render writes them.
int32_t rec_frames(const sampler_data* d)
{
	return __atomic_load_n(&d->rec_frames, __ATOMIC_ACQUIRE);
}

void set_rec_frames(sampler_data* d, int32_t v)
{
	__atomic_store_n(&d->rec_frames, v, __ATOMIC_RELEASE);
}

void add_frames(sampler_data* d, int n)
{
	const int64_t f = (int64_t)rec_frames(d) + n;
	set_rec_frames(d, f > INT32_MAX ? INT32_MAX : (int32_t)f);
}

// The first frame at or after which channel c reaches the threshold, or n.
int first_loud(const tsynth_module* m, int c, int o, int n, float threshold)
{
	const float* in = m->channels_in[c];
	if (!in || m->in_empty[c] >= o + n) return n;
	for (int j = std::max(0, m->in_empty[c] - o); j < n; j++)
		if (in[o + j] >= threshold || in[o + j] <= -threshold) return j;
	return n;
}

// Writes the ring's frames from the read position up to the write position; the
// frames written, -1 after a short write.
int drain(sampler_rec_state* rs, sampler_data* d)
{
	int total = 0;
	while (d->rec_ring) {
		const int32_t w = load_pos(&d->rec_write_pos) & RING_MASK;
		const int32_t r = d->rec_read_pos & RING_MASK;
		if (w == r) break;
		const int n = (w > r ? w : SAMPLER_REC_FRAMES) - r;
		const int ch = d->rec_channels == 1 ? 1 : 2;
		const size_t put = ofs_write(d->rec_ring + (size_t)r * ch, sizeof(float) * ch, (size_t)n, rs->file);
		if (put < (size_t)n) {
			olog_message("Sample recording error: can't write to file\n");
			return -1;
		}
		store_pos(&d->rec_read_pos, (r + n) & RING_MASK);
		total += n;
	}
	return total;
}

bool stop_asked(sampler_rec_state* rs)
{
	return __atomic_load_n(&rs->stop, __ATOMIC_ACQUIRE) != 0;
}

// The recording file as the sample data: floats, or 16-bit values clamped.
void read_into(void* data, const char* path, size_t frames_values, bool bits16)
{
	const int f = ofs_open(path, "rb");
	if (!f) return;
	if (!bits16) {
		ofs_read(data, sizeof(float), frames_values, f);
	} else {
		int16_t* out = (int16_t*)data;
		float block[1024];
		size_t done = 0;
		while (done < frames_values) {
			const size_t want = std::min(frames_values - done, (size_t)1024);
			const size_t got = ofs_read(block, sizeof(float), want, f);
			for (size_t i = 0; i < got; i++) {
				const float x = block[i] * 32768.0f;
				out[done + i] = (int16_t)(x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : (int)x);
			}
			done += got;
			if (got < want) break;
		}
	}
	ofs_close(f);
}

}  // namespace

void sampler_rec_step(tsynth_module* m, sampler_data* d, int o, int n)
{
	if (!d->rec_ring || n <= 0) return;
	if (option(d, SAMPLER_OPT_REC_STOP) && sampler_rec_stop_received(d)) return;
	if (rec_frames(d) != 0) {
		copy_frames(m, d, o, 0, n);
		add_frames(d, n);
		return;
	}
	if (option(d, SAMPLER_OPT_REC_ON_PLAY)) {
		if (!d->rec_play_started) return;
		set_rec_frames(d, n);
		copy_frames(m, d, o, 0, n);
		return;
	}
	const bool live = m->in_empty[0] < o + n || m->in_empty[1] < o + n;
	if (!live) return;
	const float threshold = (float)d->rec_threshold * 0.0001f;
	int f = first_loud(m, 0, o, n, threshold);
	if (d->rec_channels != 1) f = std::min(f, first_loud(m, 1, o, n, threshold));
	if (f >= n) return;
	set_rec_frames(d, n - f);
	copy_frames(m, d, o, f, n);
}

int32_t sampler_rec_frames(const sampler_data* d)
{
	return rec_frames(d);
}

bool sampler_rec_stop_received(const sampler_data* d)
{
	return __atomic_load_n(&d->rec_stop_received, __ATOMIC_ACQUIRE) != 0;
}

void sampler_rec_set_stop_received(sampler_data* d, bool on)
{
	__atomic_store_n(&d->rec_stop_received, (uint8_t)(on ? 1 : 0), __ATOMIC_RELEASE);
}

void sampler_rec_writer(void* user_data)
{
	sampler_rec_state* rs = (sampler_rec_state*)user_data;
	if (stop_asked(rs)) return;
	sampler_data* d = rs->data;
	while (!stop_asked(rs)) {
		if (rs->file && d) {
			drain(rs, d);
			if (stop_asked(rs)) return;
		}
		otime_sleep(SAMPLER_REC_POLL_MS);
	}
}

int sampler_rec_start(sampler_rec_state* rs, int mod_num, tsynth_net* net)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!rs || !d || d->rec_ring) return -1;
	rs->net = net;
	rs->mod_num = mod_num;
	rs->data = d;
	snprintf(rs->path, sizeof(rs->path), "3:/sampler_%d_recording", mod_num);
	const bool mono = option(d, SAMPLER_OPT_REC_MONO);
	float* ring = (float*)omem_new((size_t)SAMPLER_REC_FRAMES * (mono ? 1 : 2) * sizeof(float), "sampler_rec_startstop");
	// A private file made afresh: never one that another program put there.
	ofs_remove_file(rs->path);
	const int file = ring ? ofs_open(rs->path, "wbx") : 0;
	if (!ring || !file) {
		omem_free(ring);
		if (file) ofs_close(file);
		return -1;
	}
	omutex* mutex = tsynth_get_module_mutex(mod_num, net);
	if (mutex) {
		const int err = omutex_lock(mutex);
		if (err) {
			olog_message("rec_handler: mutex lock error %d\n", err);
			omem_free(ring);
			ofs_close(file);
			ofs_remove_file(rs->path);
			return -1;
		}
	}
	uint32_t notices = 0;
	if (option(d, SAMPLER_OPT_REC_ON_PLAY)) notices |= TSYNTH_FLAG_PLAY_NOTICE;
	if (option(d, SAMPLER_OPT_REC_STOP)) notices |= TSYNTH_FLAG_STOP_NOTICE;
	if (notices) tsynth_change_module_flags(mod_num, notices, 0, net);
	d->rec_channels = mono ? 1 : 2;
	d->rec_half_rate = option(d, SAMPLER_OPT_REC_HALF_RATE) ? 1 : 0;
	d->rec_16bit = option(d, SAMPLER_OPT_REC_16BIT) ? 1 : 0;
	d->rec_play_started = 0;
	sampler_rec_set_stop_received(d, false);
	store_pos(&d->rec_write_pos, 0);
	store_pos(&d->rec_read_pos, 0);
	set_rec_frames(d, 0);
	d->rec_dropped = 0;
	d->rec_skip = 0;
	d->rec_ring = ring;
	rs->file = file;
	__atomic_store_n(&rs->stop, (uint8_t)0, __ATOMIC_RELEASE);
	const int err = othread_create(&rs->thread, sampler_rec_writer, rs, 0);
	if (mutex) omutex_unlock(mutex);
	if (err) {
		// Without a writer nothing would empty the ring: no recording.
		sampler_rec_stop(rs, -1, 1);
		return -1;
	}
	return 0;
}

int sampler_rec_stop(sampler_rec_state* rs, int slot, int discard)
{
	if (!rs || !rs->net) return -1;
	tsynth_net* net = rs->net;
	const int mod_num = rs->mod_num;
	sampler_data* d = sampler_get_data(mod_num, net);
	omutex* mutex = tsynth_get_module_mutex(mod_num, net);
	if (mutex) {
		const int err = omutex_lock(mutex);
		if (err) {
			olog_message("rec_handler: mutex lock error %d\n", err);
			return -1;
		}
	}
	tsynth_change_module_flags(mod_num, 0, TSYNTH_FLAG_PLAY_NOTICE | TSYNTH_FLAG_STOP_NOTICE, net);
	int channels = 2;
	bool bits16 = false, half = false;
	if (d) {
		d->rec_play_started = 0;
		sampler_rec_set_stop_received(d, false);
		channels = d->rec_channels == 1 ? 1 : 2;
		bits16 = d->rec_16bit;
		half = d->rec_half_rate;
	}
	__atomic_store_n(&rs->stop, (uint8_t)1, __ATOMIC_RELEASE);
	const bool joined = othread_destroy(&rs->thread, JOIN_TIMEOUT_MS) == 0;
	if (d && joined) {
		// The writer is gone: what it had not yet taken goes to the file now.
		if (rs->file) drain(rs, d);
		d->rec_ring = (float*)omem_free(d->rec_ring);
	} else if (d) {
		d->rec_ring = nullptr;   // a writer that may still read keeps its ring
	}
	if (d && d->rec_dropped) {
		olog_message("Sample recording: %u frames dropped, the writer fell behind\n", d->rec_dropped);
		d->rec_dropped = 0;
	}
	// A writer that may still write keeps its file handle too; its frames make no sample.
	if (rs->file && joined) ofs_close(rs->file);
	if (!joined) olog_message("Sample recording: the writer thread did not end; the recording is lost\n");
	rs->file = 0;

	int result = joined ? 0 : -3;
	const size_t F = joined ? ofs_get_file_size(rs->path) : 0;
	if (!discard && d && F > 0) {
		const size_t bytes = bits16 ? F / 2 : F;
		int rate = net->sampling_freq;
		if (half) rate /= 2;
		char name[23];
		snprintf(name, sizeof(name), "%s", ofs_get_name_part(rs->path));
		void* data = sampler_new_sample_slot(name, mod_num, bytes, bits16 ? 16 : 32, channels, rate, net, slot);
		if (!data) {
			olog_message("Rec. error: can't create a new sample\nNot enough memory or file IO error\n");
			result = -2;
		} else {
			read_into(data, rs->path, F / sizeof(float), bits16);
		}
	}
	ofs_remove_file(rs->path);
	if (d) set_rec_frames(d, 0);
	if (mutex) omutex_unlock(mutex);
	return result;
}

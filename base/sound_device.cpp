// The device layer: driver choice and fallback, the ALSA/OSS output thread,
// the capture ring's reader side and the sample conversions.
#include "base/sound_device.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ombrel.h"
#include "base/oprofile.h"
#include <alsa/asoundlib.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char* const g_sound_driver_names[OMBREL_SOUND_DRIVERS] = { "alsa", "jack", "sdl", "oss" };
const char* const g_sound_driver_infos[OMBREL_SOUND_DRIVERS] = { "ALSA", "JACK", "SDL", "OSS" };

namespace {
template <typename T> std::atomic_ref<T> atomic_field(T& v)
{
	return std::atomic_ref<T>(v);
}

int open_driver(ombrel_sound* ss, int driver)
{
	switch (driver) {
	case OMBREL_SOUND_DRIVER_ALSA: return device_sound_init_alsa(ss, 0);
	case OMBREL_SOUND_DRIVER_JACK: return device_sound_init_jack(ss);
	case OMBREL_SOUND_DRIVER_SDL: return device_sound_init_sdl(ss);
	case OMBREL_SOUND_DRIVER_OSS: return device_sound_init_oss(ss);
	default: return 1;
	}
}

// Frees the buffers a driver may have left behind on a failed open, so the next
// driver starts from a clean record.
void clear_failed_driver(sound_device* d)
{
	omem_free(d->out_buffer);
	d->out_buffer = nullptr;
}

// Capture ring and input block, sized once per opened device.
int create_input_buffers(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	uint32_t frames = 1;
	while (frames < (uint32_t)d->buffer_size * 8) frames <<= 1;
	size_t frame_size = (size_t)ss->in_channels * ombrel_sound_get_sample_size(ss->in_type);
	void* ring = omem_znew(frames * frame_size, "create_input_buffers");
	void* block = omem_znew((size_t)d->buffer_size * frame_size, "create_input_buffers");
	if (!ring || !block) {
		omem_free(ring);
		omem_free(block);
		return -1;
	}
	d->in_ring_frames = frames;
	d->in_ring = ring;
	d->in_block_cleared = 1;
	atomic_field(d->in_block).store(block, std::memory_order_release);
	return 0;
}
}

void sound_convert_float_to_s16(void* buf, int samples)
{
	const float* src = (const float*)buf;
	int16_t* dst = (int16_t*)buf;
	for (int i = 0; i < samples; i++) {
		float v = src[i] * 32768.0f;
		v = std::clamp(v, -32768.0f, 32767.0f);
		dst[i] = (int16_t)v;
	}
}

void sound_convert_float_to_s32(void* buf, int samples)
{
	float* src = (float*)buf;
	int32_t* dst = (int32_t*)buf;
	for (int i = 0; i < samples; i++) {
		double v = (double)src[i] * 2147483648.0;
		v = std::clamp(v, -2147483648.0, 2147483647.0);
		dst[i] = (int32_t)v;
	}
}

void sound_convert_s16_to_float(void* buf, int samples)
{
	const int16_t* src = (const int16_t*)buf;
	float* dst = (float*)buf;
	for (int i = samples - 1; i >= 0; i--) dst[i] = (float)src[i] / 32768.0f;
}

void sound_convert_s16_to_s32(void* buf, int samples)
{
	const int16_t* src = (const int16_t*)buf;
	int32_t* dst = (int32_t*)buf;
	for (int i = samples - 1; i >= 0; i--) dst[i] = (int32_t)((uint32_t)(int32_t)src[i] << 16);
}

int device_sound_init(ombrel_sound* ss)
{
	sound_device* d = (sound_device*)omem_znew(sizeof(sound_device), "device_sound_init");
	if (!d) return 1;
	d->oss_fd = -1;
	ss->device_specific = d;
	if (ss->out_type == 0) ss->out_type = OMBREL_SOUND_TYPE_INT16;
	if (ss->in_type == 0) ss->in_type = OMBREL_SOUND_TYPE_INT16;
	if (ss->freq < 1) ss->freq = oprofile_get_int_value("frequency", 44100, nullptr);
	if (ss->out_channels < 1) ss->out_channels = 2;
	if (ss->in_channels < 1) ss->in_channels = 2;
	if (ss->freq < OMBREL_SOUND_MIN_FREQ) {
		olog_message("WARNING. Wrong sample rate %d (must be >= %d). Using %d.\n", ss->freq,
			OMBREL_SOUND_MIN_FREQ, OMBREL_SOUND_MIN_FREQ);
		ss->freq = OMBREL_SOUND_MIN_FREQ;
	}
	// Products like buffer x 50000 stay far from overflow, and no driver is asked
	// for a buffer it cannot hold.
	int buf = oprofile_get_int_value("buffer", 2048, nullptr);
	d->buffer_size = std::clamp(buf, SOUND_BUFFER_MIN, SOUND_BUFFER_MAX);
	olog_message("Desired audio buffer size: %d frames\n", d->buffer_size);
	d->out_stop = 0;

	bool tried[OMBREL_SOUND_DRIVERS] = {};
	int drv = ss->driver;
	if (drv < 0 || drv >= OMBREL_SOUND_DRIVERS) drv = OMBREL_SOUND_DRIVER_ALSA;
	for (;;) {
		if (open_driver(ss, drv) == 0) break;
		clear_failed_driver(d);
		tried[drv] = true;
		drv = -1;
		for (int i = 0; i < OMBREL_SOUND_DRIVERS; i++)
			if (!tried[i]) {
				drv = i;
				break;
			}
		if (drv < 0) {
			omem_free(d);
			ss->device_specific = nullptr;
			return 1;
		}
		olog_message("Switching to %s\n", g_sound_driver_names[drv]);
	}
	// A JACK client runs its callback from activation on, and the callback
	// writes the latencies (its port latency, every period): it set all three
	// before activating.
	if (drv != OMBREL_SOUND_DRIVER_JACK) {
		ss->driver = drv;
		ss->out_latency = d->buffer_size;
		ss->out_latency2 = d->buffer_size;
	}
	return 0;
}

int device_sound_deinit(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	if (!d) return 0;
	if (ss->driver != OMBREL_SOUND_DRIVER_JACK) device_sound_stop_capture(ss);
	switch (ss->driver) {
	case OMBREL_SOUND_DRIVER_ALSA: device_sound_deinit_alsa(ss); break;
	case OMBREL_SOUND_DRIVER_JACK: device_sound_deinit_jack(ss); break;
	case OMBREL_SOUND_DRIVER_SDL: device_sound_deinit_sdl(ss); break;
	case OMBREL_SOUND_DRIVER_OSS: device_sound_deinit_oss(ss); break;
	}
	ss->out_buffer = nullptr;
	ss->in_buffer = nullptr;
	ss->device_specific = nullptr;
	// A thread left behind still reads the record and its buffers: they stay.
	if (d->abandoned) return 0;
	omem_free(d->out_buffer);
	omem_free(d->in_ring);
	omem_free(d->in_block);
	omem_free(d);
	return 0;
}

bool device_sound_stop_thread(othread* th, int32_t* stop_request, const char* what)
{
	if (othread_is_empty(th)) return true;
	atomic_field(*stop_request).store(1);
	// The thread ends by itself after its current device buffer. A device stuck in
	// a blocking call must not hang the program's exit: after the limit the thread
	// is cancelled and left behind, and the caller leaves the device to it.
	int waits = 0;
	while (!othread_is_finished(th) && waits < SOUND_STOP_WAIT_MS / 20) {
		otime_sleep(20);
		waits++;
	}
	if (!othread_is_finished(th)) {
		olog_message("SOUND: the %s thread did not end within %d ms; going on without it\n", what, SOUND_STOP_WAIT_MS);
		othread_destroy(th, 0);
		othread_clear(th);
		return false;
	}
	othread_destroy(th, OTIMEOUT_INFINITE);
	othread_clear(th);
	atomic_field(*stop_request).store(0);
	return true;
}

void device_sound_stop_capture(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	if (!d || !atomic_field(d->capture_running).load()) return;
	if (d->alsa_capture) {
		// A thread left behind may still be inside the handle: it is not closed.
		if (device_sound_stop_thread(&d->in_thread, &d->in_stop, "capture")) snd_pcm_close(d->alsa_capture);
		else d->abandoned = 1;
		d->alsa_capture = nullptr;
	}
	atomic_field(d->capture_running).store(0);
}

void device_sound_input(ombrel_sound* ss, int on)
{
	sound_device* d = sound_get_device(ss);
	if (!d || ss->driver == OMBREL_SOUND_DRIVER_JACK) return;
	if (!on) {
		device_sound_stop_capture(ss);
		return;
	}
	ss->in_type = ss->out_type;
	ss->in_channels = std::min(ss->out_channels, 2);
	d->in_ring_wp = 0;
	d->in_ring_rp = 0;
	atomic_field(d->capture_running).store(0);
	if (!d->in_ring && create_input_buffers(ss) != 0) return;
	if (device_sound_init_alsa(ss, 1) == 0) atomic_field(d->capture_running).store(1);
}

void device_sound_read_input(ombrel_sound* ss, int frames)
{
	sound_device* d = sound_get_device(ss);
	void* block = atomic_field(d->in_block).load(std::memory_order_acquire);
	if (!atomic_field(d->capture_running).load(std::memory_order_acquire)) {
		if (block && !d->in_block_cleared) {
			memset(block, 0, (size_t)d->buffer_size * ss->in_channels * ombrel_sound_get_sample_size(ss->in_type));
			d->in_block_cleared = 1;
		}
		ss->in_buffer = block;
		return;
	}
	d->in_block_cleared = 0;
	ss->in_buffer = block;
	if (!block || frames > d->buffer_size) return;
	uint32_t mask = d->in_ring_frames - 1;
	uint32_t w = atomic_field(d->in_ring_wp).load(std::memory_order_acquire);
	uint32_t r = atomic_field(d->in_ring_rp).load(std::memory_order_relaxed);
	uint32_t ready = w - r;   // both counts run free, so a lapped reader shows as more than a ring
	if (ready < (uint32_t)frames) return;   // the previous input repeats
	// The capture ran a whole ring ahead (the output stalled): the oldest frames
	// are gone, so go on with the newest, as late input is worth nothing.
	if (ready > d->in_ring_frames) r = w - (uint32_t)frames;
	size_t frame_size = (size_t)ss->in_channels * ombrel_sound_get_sample_size(ss->in_type);
	uint32_t at = r & mask;
	uint32_t first = std::min((uint32_t)frames, d->in_ring_frames - at);
	memcpy(block, (uint8_t*)d->in_ring + at * frame_size, first * frame_size);
	if (first < (uint32_t)frames)
		memcpy((uint8_t*)block + first * frame_size, d->in_ring, (frames - first) * frame_size);
	atomic_field(d->in_ring_rp).store(r + (uint32_t)frames, std::memory_order_release);
}

void sound_thread(void* user_data)
{
	ombrel_sound* ss = (ombrel_sound*)user_data;
	sound_device* d = sound_get_device(ss);
	set_denormal_mode();
	bool oss = ss->driver == OMBREL_SOUND_DRIVER_OSS;
	int channels = ss->out_channels;
	int samples = d->buffer_size * channels;
	int64_t buffer_ticks = (int64_t)d->buffer_size * OTIME_TICKS_PER_SECOND / ss->freq;
	for (;;) {
		ss->out_buffer = d->out_buffer;
		ss->out_frames = d->buffer_size;
		ss->out_time = otime_ticks() + (uint32_t)buffer_ticks;
		device_sound_read_input(ss, d->buffer_size);
		ombrel_sound_render(ss, 0);
		if (atomic_field(d->out_stop).load()) break;
		if (oss) {
			if (d->oss_fd < 0) break;
			if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32) sound_convert_float_to_s16(d->out_buffer, samples);
			const uint8_t* p = (const uint8_t*)d->out_buffer;
			size_t left = (size_t)d->buffer_size * 4;
			bool failed = false;
			while (left > 0) {
				ssize_t n = write(d->oss_fd, p, left);
				if (n < 0 && errno == EINTR) continue;
				if (n <= 0) {
					failed = true;
					break;
				}
				p += n;
				left -= (size_t)n;
			}
			if (failed) {
				olog_message("OSS ERROR: write failed: %s\n", strerror(errno));
				atomic_field(d->failed).store(1);
				break;
			}
			continue;
		}
		if (!d->alsa_playback) break;
		if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32) {
			if (d->alsa_format == SOUND_ALSA_S16_LE) sound_convert_float_to_s16(d->out_buffer, samples);
			else if (d->alsa_format == SOUND_ALSA_S32_LE) sound_convert_float_to_s32(d->out_buffer, samples);
		} else {
			if (d->alsa_format == SOUND_ALSA_FLOAT_LE) sound_convert_s16_to_float(d->out_buffer, samples);
			else if (d->alsa_format == SOUND_ALSA_S32_LE) sound_convert_s16_to_s32(d->out_buffer, samples);
		}
		const uint8_t* p = (const uint8_t*)d->out_buffer;
		snd_pcm_uframes_t left = d->buffer_size;
		size_t frame_bytes = (size_t)channels * d->alsa_bytes;
		bool dead = false;
		while (left > 0) {
			snd_pcm_sframes_t n = snd_pcm_writei(d->alsa_playback, p, left);
			if (n == -EAGAIN) continue;
			if (n > 0) {
				p += (size_t)n * frame_bytes;
				left -= (snd_pcm_uframes_t)n;
				continue;
			}
			if (n == 0) continue;
			printf("ALSA snd_pcm_writei error: %s\n", snd_strerror((int)n));
			int e = xrun_recovery(d->alsa_playback, (int)n);
			if (e < 0) {
				printf("ALSA xrun_recovery error: %s\n", snd_strerror(e));
				atomic_field(d->failed).store(1);
				dead = true;
				break;
			}
		}
		if (dead) break;
	}
	atomic_field(d->out_stop).store(0);
}

// ALSA playback and capture (blocking interleaved PCM I/O), the capture thread that
// fills the input ring, underrun recovery and the list of the cards' PCM devices.
#include "base/olog.h"
#include "base/omem.h"
#include "base/ombrel.h"
#include "base/oprofile.h"
#include "base/sound_device.h"
#include <alsa/asoundlib.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Wraps a plain field in std::atomic_ref so that fields shared between the capture thread, the
// output thread and the render side (ring counts, stop and running flags) are read and written
// atomically without being declared atomic.
template <typename T> std::atomic_ref<T> atomic_field(T& v)
{
	return std::atomic_ref<T>(v);
}

// Opens the PCM in blocking mode (flags 0). On failure it nulls the handle, logs, and returns
// ALSA's negative code; the caller tries the next name.
int try_open(snd_pcm_t** h, const char* name, snd_pcm_stream_t stream, const char* sfx)
{
	int err = snd_pcm_open(h, name, stream, 0);
	if (err < 0) {
		*h = nullptr;
		olog_message("ALSA%s ERROR: Can't open audio device %s: %s\n", sfx, name, snd_strerror(err));
	}
	return err;
}

// Sets up the hardware of an opened handle; 0 on success.
int setup_hw(ombrel_sound* ss, snd_pcm_t* h, int capture, const char* sfx)
{
	sound_device* d = sound_get_device(ss);
	snd_pcm_hw_params_t* hw;
	snd_pcm_hw_params_alloca(&hw);
	int err = snd_pcm_hw_params_any(h, hw);
	if (err < 0) {
		olog_message("ALSA%s ERROR: Can't initialize hardware parameter structure: %s\n", sfx, snd_strerror(err));
		return 1;
	}
	err = snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
	if (err < 0) {
		olog_message("ALSA%s ERROR: Can't set access type: %s\n", sfx, snd_strerror(err));
		return 1;
	}

	// Formats are tried in order of preference, and the first the device accepts is kept. A 16-bit
	// stream tries S16, then S32, then float; a float stream tries float, then S32, then S16. For
	// example, a float stream on a card that takes only S32 ends with format S32 and 4 bytes per
	// sample.
	static const int order_s16[3] = { SOUND_ALSA_S16_LE, SOUND_ALSA_S32_LE, SOUND_ALSA_FLOAT_LE };
	static const int order_float[3] = { SOUND_ALSA_FLOAT_LE, SOUND_ALSA_S32_LE, SOUND_ALSA_S16_LE };
	int type = capture ? ss->in_type : ss->out_type;
	const int* order = type == OMBREL_SOUND_TYPE_FLOAT32 ? order_float : order_s16;
	int format = -1;
	for (int i = 0; i < 3; i++) {
		err = snd_pcm_hw_params_set_format(h, hw, (snd_pcm_format_t)order[i]);
		if (err >= 0) {
			format = order[i];
			break;
		}
		olog_message("ALSA%s ERROR: Can't set sample format %d: %s\n", sfx, order[i], snd_strerror(err));
	}
	if (format < 0) return 1;
	// S16 is 2 bytes per sample; S32 and float are both 4.
	int bytes = format == SOUND_ALSA_S16_LE ? 2 : 4;
	if (capture) {
		d->alsa_in_format = format;
		d->alsa_in_bytes = bytes;
	} else {
		d->alsa_format = format;
		d->alsa_bytes = bytes;
	}

	// The capture device's granted rate must not change the rate the stream already
	// plays and renders at.
	unsigned int rate = (unsigned int)ss->freq;
	err = snd_pcm_hw_params_set_rate_near(h, hw, &rate, nullptr);
	if (err < 0) {
		olog_message("ALSA%s ERROR: Can't set rate: %s\n", sfx, snd_strerror(err));
		return 1;
	}
	if (capture) d->alsa_in_freq = (int)rate;
	else ss->freq = (int)rate;
	olog_message("ALSA%s HW Default rate: %d\n", sfx, (int)rate);

	if (!capture) {
		err = snd_pcm_hw_params_set_channels(h, hw, ss->out_channels);
		if (err < 0) {
			olog_message("ALSA%s ERROR: Can't set channel count %d: %s\n", sfx, ss->out_channels, snd_strerror(err));
			return 1;
		}
	} else {
		// If the requested capture channel count is refused and it was 2, the code retries with
		// mono and lowers ss->in_channels to 1. Any other refused count fails the setup.
		err = snd_pcm_hw_params_set_channels(h, hw, ss->in_channels);
		if (err < 0) {
			olog_message("ALSA%s ERROR: Can't set channel count %d: %s\n", sfx, ss->in_channels, snd_strerror(err));
			if (ss->in_channels != 2) return 1;
			err = snd_pcm_hw_params_set_channels(h, hw, 1);
			if (err < 0) {
				olog_message("ALSA%s ERROR: Can't set channel count %d: %s\n", sfx, 1, snd_strerror(err));
				return 1;
			}
			ss->in_channels = 1;
		}
	}

	// The device ring is asked for two stream buffers, for example 2048 → 4096 frames. The size
	// actually granted is only logged below.
	snd_pcm_uframes_t size = (snd_pcm_uframes_t)d->buffer_size * 2;
	err = snd_pcm_hw_params_set_buffer_size_near(h, hw, &size);
	if (err < 0) {
		olog_message("ALSA%s ERROR: Can't set buffer size: %s\n", sfx, snd_strerror(err));
		return 1;
	}
	err = snd_pcm_hw_params(h, hw);
	if (err < 0) {
		olog_message("ALSA%s ERROR: Can't set parameters: %s\n", sfx, snd_strerror(err));
		return 1;
	}

	unsigned int granted = 0;
	int dir = 0;
	// The rate is read back after snd_pcm_hw_params installs the configuration, because only then
	// is it final. For playback it becomes the stream rate.
	snd_pcm_hw_params_get_rate(hw, &granted, &dir);
	if (capture) d->alsa_in_freq = (int)granted;
	else ss->freq = (int)granted;
	snd_pcm_uframes_t buffer = 0, period = 0;
	unsigned int periods = 0;
	snd_pcm_hw_params_get_buffer_size(hw, &buffer);
	snd_pcm_hw_params_get_period_size(hw, &period, &dir);
	snd_pcm_hw_params_get_periods(hw, &periods, &dir);
	olog_message("ALSA%s HW Rate: %d frames\n", sfx, (int)granted);
	olog_message("ALSA%s HW Buffer size: %d frames\n", sfx, (int)buffer);
	olog_message("ALSA%s HW Period size: %d\n", sfx, (int)period);
	olog_message("ALSA%s HW Periods: %d\n", sfx, (int)periods);
	// The software parameters are only read for the log. If reading fails, the three values stay
	// 0.
	snd_pcm_sw_params_t* sw;
	snd_pcm_sw_params_alloca(&sw);
	snd_pcm_uframes_t avail_min = 0, start = 0, stop = 0;
	if (snd_pcm_sw_params_current(h, sw) >= 0) {
		snd_pcm_sw_params_get_avail_min(sw, &avail_min);
		snd_pcm_sw_params_get_start_threshold(sw, &start);
		snd_pcm_sw_params_get_stop_threshold(sw, &stop);
	}
	olog_message("ALSA%s SW Avail min: %d\n", sfx, (int)avail_min);
	olog_message("ALSA%s SW Start threshold: %d\n", sfx, (int)start);
	olog_message("ALSA%s SW Stop threshold: %d\n", sfx, (int)stop);
	return 0;
}

// Captured samples of the device format into the stream's input type.
void convert_capture(const void* src, void* dst, int samples, int format, int type)
{
	// Converts only when the stream and device formats differ. S16 is divided by 32768, so -32768
	// becomes -1.0. S32 goes through double so the division keeps its precision. Matching formats
	// write nothing.
	if (type == OMBREL_SOUND_TYPE_FLOAT32) {
		float* o = (float*)dst;
		if (format == SOUND_ALSA_S16_LE) {
			const int16_t* s = (const int16_t*)src;
			for (int i = 0; i < samples; i++) o[i] = (float)s[i] / 32768.0f;
		} else if (format == SOUND_ALSA_S32_LE) {
			const int32_t* s = (const int32_t*)src;
			for (int i = 0; i < samples; i++) o[i] = (float)((double)s[i] / 2147483648.0);
		}
		return;
	}
	int16_t* o = (int16_t*)dst;
	// S32 keeps its high 16 bits. Float is scaled and clamped, so 1.0 becomes 32768, which is
	// clamped to 32767.
	if (format == SOUND_ALSA_S32_LE) {
		const int32_t* s = (const int32_t*)src;
		for (int i = 0; i < samples; i++) o[i] = (int16_t)(s[i] >> 16);
	} else if (format == SOUND_ALSA_FLOAT_LE) {
		const float* s = (const float*)src;
		for (int i = 0; i < samples; i++) o[i] = (int16_t)std::clamp(s[i] * 32768.0f, -32768.0f, 32767.0f);
	}
}
}

int device_sound_init_alsa(ombrel_sound* ss, int capture)
{
	sound_device* d = sound_get_device(ss);
	const char* sfx = capture ? " INPUT" : "";
	snd_pcm_t** hp = capture ? &d->alsa_capture : &d->alsa_playback;
	// An already opened handle counts as success and is not reopened.
	if (*hp) return 0;
	snd_pcm_stream_t stream = capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;

	// The profile's text may change under us once the call returns.
	char name[256];
	snprintf(name, sizeof(name), "%s", oprofile_get_str_value(capture ? "audiodevice_in" : "audiodevice", "", nullptr));
	snd_pcm_t* h = nullptr;
	const char* opened = nullptr;
	// Open order: the profile's name if it is not empty, then "pulse", then "default". A fallback
	// equal to the configured name is skipped, because it has just failed.
	if (name[0] && try_open(&h, name, stream, sfx) >= 0) opened = name;
	if (!h && strcmp(name, "pulse") && try_open(&h, "pulse", stream, sfx) >= 0) opened = "pulse";
	if (!h && strcmp(name, "default") && try_open(&h, "default", stream, sfx) >= 0) opened = "default";
	if (!h) return 1;
	olog_message("ALSA%s: %s\n", sfx, opened);

	// Closes the new handle and clears the stored one. Every failure after a successful open goes
	// through here.
	auto fail = [&]() {
		snd_pcm_close(h);
		*hp = nullptr;
		return 1;
	};
	if (setup_hw(ss, h, capture, sfx)) return fail();

	if (!capture) {
		int stream_bytes = ombrel_sound_get_sample_size(ss->out_type);
		// Samples are converted in place in this buffer, so each frame is sized by the larger of
		// the device and stream sample sizes. Example: a 16-bit stereo stream on an S32 device
		// with 2048 frames needs 2 × 4 × 2048 = 16384 bytes.
		size_t frame = (size_t)ss->out_channels * std::max(d->alsa_bytes, stream_bytes);
		omem_free(d->out_buffer);
		d->out_buffer = omem_znew((size_t)d->buffer_size * frame, "device_sound_init_alsa");
		if (!d->out_buffer) return fail();
	} else {
		// The capture ring counts are reset before the capture thread starts writing.
		atomic_field(d->in_ring_wp).store(0);
		atomic_field(d->in_ring_rp).store(0);
	}
	int err = snd_pcm_prepare(h);
	if (err < 0) {
		olog_message("ALSA%s ERROR: Can't prepare audio interface for use: %s\n", sfx, snd_strerror(err));
		return fail();
	}
	*hp = h;
	if (!capture) {
		// The driver is set before the thread starts, because sound_thread reads ss->driver to
		// choose between its OSS and ALSA paths.
		ss->driver = OMBREL_SOUND_DRIVER_ALSA;
		d->out_stop = 0;
		if (othread_create(&d->out_thread, sound_thread, ss, 0) != 0) {
			olog_message("ALSA%s ERROR: Can't create sound thread!\n", sfx);
			othread_clear(&d->out_thread);
			return fail();
		}
	} else {
		d->in_stop = 0;
		if (othread_create(&d->in_thread, input_sound_thread, ss, 0) != 0) {
			olog_message("ALSA%s ERROR: Can't create sound thread!\n", sfx);
			othread_clear(&d->in_thread);
			return fail();
		}
	}
	return 0;
}

void device_sound_deinit_alsa(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	// When the output thread does not end within the wait limit, the handle stays open for it. The
	// record is marked abandoned so device_sound_deinit keeps the buffers that thread still uses.
	bool joined = device_sound_stop_thread(&d->out_thread, &d->out_stop, "output");
	if (!joined) d->abandoned = 1;
	if (d->alsa_playback) {
		if (joined) snd_pcm_close(d->alsa_playback);
		d->alsa_playback = nullptr;
	}
}

int xrun_recovery(snd_pcm_t* handle, int err)
{
	// After an underrun the PCM is re-prepared, and 0 is returned so the caller retries the write
	// even if prepare failed.
	if (err == -EPIPE) {
		printf("ALSA EPIPE (underrun)\n");
		int e = snd_pcm_prepare(handle);
		if (e < 0) printf("ALSA Can't recovery from underrun, prepare failed: %s\n", snd_strerror(e));
		return 0;
	}
	// After a suspend, resume is retried while it answers -EAGAIN. If resume then fails, prepare
	// restarts the stream. Other errors go back unchanged, and sound_thread treats a negative
	// result as fatal.
	if (err == -ESTRPIPE) {
		printf("ALSA ESTRPIPE\n");
		int e;
		while ((e = snd_pcm_resume(handle)) == -EAGAIN) otime_sleep(1000);
		if (e < 0) {
			e = snd_pcm_prepare(handle);
			if (e < 0) printf("ALSA Can't recovery from suspend, prepare failed: %s\n", snd_strerror(e));
		}
		return 0;
	}
	return err;
}

void input_sound_thread(void* user_data)
{
	ombrel_sound* ss = (ombrel_sound*)user_data;
	sound_device* d = sound_get_device(ss);
	set_denormal_mode();
	snd_pcm_t* h = d->alsa_capture;
	int ch = ss->in_channels;
	int type = ss->in_type;
	int format = d->alsa_in_format;
	size_t frame_size = (size_t)ch * ombrel_sound_get_sample_size(type);
	bool convert = (type == OMBREL_SOUND_TYPE_INT16 && format != SOUND_ALSA_S16_LE) ||
		(type == OMBREL_SOUND_TYPE_FLOAT32 && format != SOUND_ALSA_FLOAT_LE);
	void* conv = nullptr;
	// Scratch space for one chunk at 4 bytes per sample, the largest device sample size. Device
	// samples land here and are converted into the ring.
	if (convert) conv = omem_new((size_t)ch * 4 * SOUND_CAPTURE_CHUNK, "input_sound_thread");
	// The mask works because create_input_buffers makes in_ring_frames a power of two.
	uint32_t mask = d->in_ring_frames - 1;
	auto stop = atomic_field(d->in_stop);
	// If the scratch buffer could not be allocated, the loop never runs and no capture happens.
	while ((!convert || conv) && !stop.load()) {
		const uint32_t written = atomic_field(d->in_ring_wp).load(std::memory_order_relaxed);
		const uint32_t w = written & mask;
		// A chunk never crosses the ring's end, so each read stays contiguous. Example: with a
		// ring of 16384 frames and w = 16000, a chunk is at most 384 frames.
		uint32_t chunk = std::min<uint32_t>(SOUND_CAPTURE_CHUNK, d->in_ring_frames - w);
		uint8_t* dst = (uint8_t*)d->in_ring + w * frame_size;
		uint32_t got = 0;
		while (got < chunk && !stop.load()) {
			void* target = convert ? conv : dst + got * frame_size;
			snd_pcm_sframes_t n = snd_pcm_readi(h, target, chunk - got);
			// A negative count other than -EAGAIN is logged as an overrun; the PCM is re-prepared
			// and the read is retried.
			if (n == -EAGAIN || n == 0) continue;
			if (n < 0) {
				printf("ALSA INPUT overrun\n");
				snd_pcm_prepare(h);
				continue;
			}
			if (convert) convert_capture(conv, dst + got * frame_size, (int)n * ch, format, type);
			got += (uint32_t)n;
			// The write count runs free and wraps as uint32_t. The reader takes w - r, so wrapping
			// does no harm. The release store publishes the frames just written before the new
			// count.
			atomic_field(d->in_ring_wp).store(written + got, std::memory_order_release);
		}
	}
	omem_free(conv);
	stop.store(0);
}

// The driver is matched by its short or long name. JACK lists nothing. Drivers other than ALSA
// list devices only for input, and that list comes from the ALSA cards.
int device_sound_get_devices(const char* driver, char*** names, char*** infos, int input)
{
	if (names) *names = nullptr;
	if (infos) *infos = nullptr;
	if (!driver) return 0;
	int drv = -1;
	for (int i = 0; i < OMBREL_SOUND_DRIVERS; i++)
		if (!strcmp(driver, g_sound_driver_names[i]) || !strcmp(driver, g_sound_driver_infos[i])) drv = i;
	if (drv < 0 || drv == OMBREL_SOUND_DRIVER_JACK) return 0;
	if (drv != OMBREL_SOUND_DRIVER_ALSA && !input) return 0;

	const char* owner = "device_sound_get_devices";
	char** n = nullptr;
	char** inf = nullptr;
	int count = 0;
	// Grows both arrays by one entry per device. If any allocation fails, the entry is dropped and
	// count stays the same, so the arrays may hold more slots than count.
	auto append = [&](const char* name, const char* info) {
		char** n2 = (char**)(n ? omem_resize(n, sizeof(char*) * (count + 1)) : omem_new(sizeof(char*), owner));
		if (!n2) return;
		n = n2;
		char** i2 = (char**)(inf ? omem_resize(inf, sizeof(char*) * (count + 1)) : omem_new(sizeof(char*), owner));
		if (!i2) return;
		inf = i2;
		size_t ln = strlen(name) + 1, li = strlen(info) + 1;
		n[count] = (char*)omem_new(ln, owner);
		inf[count] = (char*)omem_new(li, owner);
		if (!n[count] || !inf[count]) {
			omem_free(n[count]);
			omem_free(inf[count]);
			return;
		}
		memcpy(n[count], name, ln);
		memcpy(inf[count], info, li);
		count++;
	};

	snd_pcm_stream_t stream = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
	snd_ctl_card_info_t* card_info;
	snd_pcm_info_t* pcm_info;
	snd_ctl_card_info_alloca(&card_info);
	snd_pcm_info_alloca(&pcm_info);
	int card = -1;
	// snd_card_next starts from -1 and sets card to -1 after the last card.
	while (snd_card_next(&card) >= 0 && card >= 0) {
		char hw[32];
		snprintf(hw, sizeof(hw), "hw:%d", card);
		snd_ctl_t* ctl;
		int err = snd_ctl_open(&ctl, hw, 0);
		if (err < 0) {
			olog_message("ALSA ERROR: control open (%d): %s\n", card, snd_strerror(err));
			continue;
		}
		err = snd_ctl_card_info(ctl, card_info);
		if (err < 0) {
			olog_message("ALSA ERROR: control hardware info (%d): %s\n", card, snd_strerror(err));
			snd_ctl_close(ctl);
			continue;
		}
		int dev = -1;
		for (;;) {
			if (snd_ctl_pcm_next_device(ctl, &dev) < 0) {
				olog_message("ALSA ERROR: snd_ctl_pcm_next_device\n");
				break;
			}
			if (dev < 0) break;
			snd_pcm_info_set_device(pcm_info, dev);
			snd_pcm_info_set_subdevice(pcm_info, 0);
			snd_pcm_info_set_stream(pcm_info, stream);
			err = snd_ctl_pcm_info(ctl, pcm_info);
			if (err < 0) {
				// -ENOENT means this device has no stream in the asked direction, so it is skipped
				// without a log.
				if (err != -ENOENT)
					olog_message("ALSA ERROR: control digital audio info (%d): %s\n", card, snd_strerror(err));
				continue;
			}
			char name[64], info[512];
			// For card 0, device 3 the name is "hw:0,3"; the info adds the card's name and the
			// PCM's name.
			snprintf(name, sizeof(name), "hw:%d,%d", card, dev);
			snprintf(info, sizeof(info), "hw:%d,%d %s, %s", card, dev, snd_ctl_card_info_get_name(card_info),
				snd_pcm_info_get_name(pcm_info));
			append(name, info);
		}
		snd_ctl_close(ctl);
	}
	// With no devices found, both outputs stay null and 0 is returned.
	if (count == 0) {
		omem_free(n);
		omem_free(inf);
		return 0;
	}
	// An array the caller did not ask for is freed here, together with its strings.
	if (names) *names = n;
	else {
		for (int i = 0; i < count; i++) omem_free(n[i]);
		omem_free(n);
	}
	if (infos) *infos = inf;
	else {
		for (int i = 0; i < count; i++) omem_free(inf[i]);
		omem_free(inf);
	}
	return count;
}

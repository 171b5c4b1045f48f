// The sound stream: lifecycle, render slots, the render of one device buffer,
// audio-input requests and the driver names.
//
// Locks: the global sound lock serialises init, deinit and input switching; the
// stream mutex (recursive) is held for the whole render of a device buffer and by
// slot control, so callbacks may call slot control again. The two are never held
// together by this file.
#include "base/sound.h"
#include "base/ombrel.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound_device.h"
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
omutex g_sound_lock;

template <typename T> std::atomic_ref<T> atomic_field(T& v)
{
	return std::atomic_ref<T>(v);
}

// The window manager's "current sound stream" field, reached through the
// framework hooks (the window manager sits above this layer); null without one.
ombrel_sound** wm_sound_field(window_manager* wm)
{
	const ombrel_hooks* h = ombrel_get_hooks();
	if (!wm || !h) return nullptr;
	ombrel_wm_fields f = {};
	h->wm_fields(wm, &f);
	return f.sound;
}

// Also false before init and after deinit, so slot calls then do nothing.
bool slot_usable(ombrel_sound* ss, int slot)
{
	return ss && ss->initialized && slot >= 0 && slot < OMBREL_SOUND_SLOTS;
}

// With OMBREL_SOUND_FLAG_NO_LOCK, slot control skips the stream mutex; the render still takes it
// unless called with OMBREL_SOUND_RENDER_LOCKED.
void lock_slots(ombrel_sound* ss)
{
	if (!(ss->flags & OMBREL_SOUND_FLAG_NO_LOCK)) omutex_lock(&ss->mutex);
}

void unlock_slots(ombrel_sound* ss)
{
	if (!(ss->flags & OMBREL_SOUND_FLAG_NO_LOCK)) omutex_unlock(&ss->mutex);
}

// Only marks the slot stopped: its callback stays, so play can start it again, and slot_cnt is
// left as it is.
void stop_slot_locked(ombrel_sound* ss, int slot)
{
	ombrel_sound_slot* s = &ss->slots[slot];
	if (s->callback && !s->stopped) s->stopped = 1;
}

// Saturating sum: 30000 + 10000 gives 32767 instead of wrapping negative. The float mix below adds
// without limits.
void mix_s16(int16_t* dst, const int16_t* src, int samples)
{
	for (int i = 0; i < samples; i++) {
		int v = dst[i] + src[i];
		dst[i] = (int16_t)std::clamp(v, -32768, 32767);
	}
}

void mix_float(float* dst, const float* src, int samples)
{
	for (int i = 0; i < samples; i++) dst[i] += src[i];
}

// Renders slot `slot` piece by piece through the mix buffer from frame `o` on and
// adds what it wrote into the output buffer.
void render_through_mix(ombrel_sound* ss, int slot, int o, uint8_t* input, int in_frame_size)
{
	ombrel_sound_slot* s = &ss->slots[slot];
	int out_frame_size = ss->out_channels * ombrel_sound_get_sample_size(ss->out_type);
	while (o < ss->out_frames) {
		// Pieces never exceed the mix buffer: with 256 mix frames, 1000 output frames from o = 0
		// run as 256, 256, 256 and 232.
		int n = std::min(ss->mix_buffer_frames, ss->out_frames - o);
		s->buffer = ss->mix_buffer;
		s->frames = n;
		s->in_buffer = input ? input + (size_t)o * in_frame_size : nullptr;
		s->offset = o;
		// The piece's start in ticks: o = 441 at 44100 Hz adds 441 x 50000 / 44100 = 500 ticks (10
		// ms).
		s->time = o == 0 ? ss->out_time
						 : ss->out_time + (uint32_t)((int64_t)o * OTIME_TICKS_PER_SECOND / ss->freq);
		int r = s->callback(ss, slot);
		// Only a result of 1 or 2 adds the piece; any other result leaves the output as it was.
		if (r == 1 || r == 2) {
			uint8_t* dst = (uint8_t*)ss->out_buffer + (size_t)o * out_frame_size;
			int samples = n * ss->out_channels;
			if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32)
				mix_float((float*)dst, (const float*)ss->mix_buffer, samples);
			else
				mix_s16((int16_t*)dst, (const int16_t*)ss->mix_buffer, samples);
		}
		o += n;
	}
}

// One pass over the slots; `done` and `direct` carry over to the second pass.
void render_pass(ombrel_sound* ss, uint32_t* done, bool* direct, uint8_t* input, int in_frame_size)
{
	int out_bytes = ss->out_frames * ss->out_channels * ombrel_sound_get_sample_size(ss->out_type);
	for (int i = 0; i < ss->slot_cnt && i < OMBREL_SOUND_SLOTS; i++) {
		ombrel_sound_slot* s = &ss->slots[i];
		if (!s->callback || s->stopped || (*done & (1u << i))) continue;
		s->offset = 0;
		if (!atomic_field(s->sync_pending).load(std::memory_order_relaxed)) {
			// direct means the output buffer holds nothing valid yet, so the slot writes into it
			// straight. Only a nonzero result marks the buffer as written, so a slot returning 0
			// leaves direct access to the next slot. Slots after the first writer mix through the
			// mix buffer.
			if (*direct) {
				s->in_buffer = input;
				s->buffer = ss->out_buffer;
				s->frames = ss->out_frames;
				s->time = ss->out_time;
				if (s->callback(ss, i) != 0) *direct = false;
			} else {
				render_through_mix(ss, i, 0, input, in_frame_size);
			}
			*done |= 1u << i;
			continue;
		}
		// A slot waiting for sync starts only at the stored point, which is kept as frame + 1 so
		// that 0 means none is set: 101 starts the slot at frame 100.
		int sync = atomic_field(ss->sync_offset).load(std::memory_order_relaxed);
		if (sync == 0) continue;
		int o = sync - 1;
		// A point past this buffer waits; ombrel_sound_render counts it down for the next buffers.
		if (o < 0 || o >= ss->out_frames) continue;
		atomic_field(s->sync_pending).store(0, std::memory_order_relaxed);
		// The mix adds to the output, so an output still unwritten is cleared first, which also
		// keeps the frames before o silent.
		if (*direct) memset(ss->out_buffer, 0, out_bytes);
		render_through_mix(ss, i, o, input, in_frame_size);
		*direct = false;
		*done |= 1u << i;
	}
}
}

int ombrel_sound_global_init()
{
	return omutex_init(&g_sound_lock, 0) == 0 ? 0 : -1;
}

int ombrel_sound_global_deinit()
{
	omutex_destroy(&g_sound_lock);
	return 0;
}

int ombrel_sound_get_sample_size(int type)
{
	switch (type) {
	case OMBREL_SOUND_TYPE_INT16: return 2;
	case OMBREL_SOUND_TYPE_FLOAT32: return 4;
	default: return 0;
	}
}

int ombrel_sound_init(ombrel_sound* ss, window_manager* wm, int sample_type, int freq, int channels,
	uint32_t flags)
{
	if (!ss) return -1;
	// initialized is read before the memset, so a record must start zeroed; a second init keeps
	// the first settings and returns 0.
	if (ss->initialized) return 0;
	omutex_lock(&g_sound_lock);
	memset((void*)ss, 0, sizeof(*ss));
	ss->wm = wm;
	ss->flags = flags;
	ss->freq = freq;
	for (ombrel_sound_slot& s : ss->slots) s.stopped = 1;
	ss->in_type = sample_type;
	ss->out_type = sample_type;
	ss->in_channels = channels;
	ss->out_channels = channels;

	// The profile's audiodriver name picks the driver; an empty or unknown name keeps ALSA.
	const char* drv = oprofile_get_str_value("audiodriver", "", nullptr);
	ss->driver = OMBREL_SOUND_DRIVER_ALSA;
	for (int d = 0; drv && d < OMBREL_SOUND_DRIVERS; d++)
		if (!strcmp(drv, g_sound_driver_names[d])) ss->driver = d;

	omutex_init(&ss->mutex, 0);

	// With no device, zero or negative settings take defaults: 16-bit samples, the profile's
	// frequency or 44100, and 2 channels. Too low a rate is raised to OMBREL_SOUND_MIN_FREQ.
	if (flags & OMBREL_SOUND_FLAG_OFFLINE) {
		if (ss->in_type == 0) ss->in_type = OMBREL_SOUND_TYPE_INT16;
		if (ss->out_type == 0) ss->out_type = OMBREL_SOUND_TYPE_INT16;
		if (ss->freq <= 0) ss->freq = oprofile_get_int_value("frequency", 44100, nullptr);
		if (ss->in_channels <= 0) ss->in_channels = 2;
		if (ss->out_channels <= 0) ss->out_channels = 2;
		if (ss->freq < OMBREL_SOUND_MIN_FREQ) {
			olog_message("WARNING. Wrong sample rate %d (must be >= %d). Using %d.\n", ss->freq,
				OMBREL_SOUND_MIN_FREQ, OMBREL_SOUND_MIN_FREQ);
			ss->freq = OMBREL_SOUND_MIN_FREQ;
		}
	} else {
		// A device failure is returned as device_sound_init gave it, after the stream mutex is
		// destroyed and the global lock released.
		int r = device_sound_init(ss);
		if (r) {
			omutex_destroy(&ss->mutex);
			omutex_unlock(&g_sound_lock);
			return r;
		}
		// With OMBREL_SOUND_FLAG_KEEP_DEVICE, device_opened stays 0, so deinit skips
		// device_sound_deinit.
		if (!(flags & OMBREL_SOUND_FLAG_KEEP_DEVICE)) ss->device_opened = 1;
	}

	ss->mix_buffer_frames = OMBREL_SOUND_MIX_FRAMES;
	// One mix buffer of OMBREL_SOUND_MIX_FRAMES frames in the output format; 2 channels of float32
	// take 8 bytes a frame.
	ss->mix_buffer = omem_new(
		(size_t)OMBREL_SOUND_MIX_FRAMES * ss->out_channels * ombrel_sound_get_sample_size(ss->out_type),
		"ombrel_sound_init");
	if (!ss->mix_buffer) {
		if (ss->device_opened) device_sound_deinit(ss);
		ss->device_opened = 0;
		omutex_destroy(&ss->mutex);
		omutex_unlock(&g_sound_lock);
		return -1;
	}
	// Registers this stream only when the window manager has none yet, so the first stream wins.
	if (ombrel_sound** owner = wm_sound_field(wm); owner && !*owner) *owner = ss;
	// Set last, so slot calls refuse the stream until its mutex and mix buffer exist.
	ss->initialized = 1;
	omutex_unlock(&g_sound_lock);
	return 0;
}

int ombrel_sound_deinit(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return -1;
	olog_message("SOUND: ombrel_sound_deinit() begin\n");
	omutex_lock(&g_sound_lock);
	int r = 0;
	if (!(ss->flags & OMBREL_SOUND_FLAG_OFFLINE) && ss->device_opened) {
		r = device_sound_deinit(ss);
		ss->device_opened = 0;
	}
	omem_free(ss->mix_buffer);
	ss->mix_buffer = nullptr;
	omutex_destroy(&ss->mutex);
	// The window manager's field is cleared only when it points at this stream.
	if (ombrel_sound** owner = wm_sound_field(ss->wm); owner && *owner == ss) *owner = nullptr;
	olog_message("SOUND: ombrel_sound_deinit() end\n");
	ss->initialized = 0;
	omutex_unlock(&g_sound_lock);
	return r;
}

void ombrel_sound_set_slot_callback(ombrel_sound* ss, int slot, ombrel_sound_callback callback,
	void* user_data)
{
	if (!slot_usable(ss, slot)) return;
	lock_slots(ss);
	// Stopped first, so a new callback stays silent until ombrel_sound_play.
	stop_slot_locked(ss, slot);
	ss->slots[slot].callback = callback;
	ss->slots[slot].user_data = user_data;
	unlock_slots(ss);
}

void ombrel_sound_remove_slot_callback(ombrel_sound* ss, int slot)
{
	if (!slot_usable(ss, slot)) return;
	lock_slots(ss);
	stop_slot_locked(ss, slot);
	ss->slots[slot].callback = nullptr;
	unlock_slots(ss);
}

void ombrel_sound_play(ombrel_sound* ss, int slot)
{
	if (!slot_usable(ss, slot)) return;
	lock_slots(ss);
	ombrel_sound_slot* s = &ss->slots[slot];
	if (s->callback && s->stopped) {
		s->stopped = 0;
		int cnt = 0;
		// slot_cnt is one past the highest slot with a callback and bounds render_pass: callbacks
		// in slots 0 and 3 give 4.
		for (int i = 0; i < OMBREL_SOUND_SLOTS; i++)
			if (ss->slots[i].callback) cnt = i + 1;
		ss->slot_cnt = cnt;
	}
	unlock_slots(ss);
}

void ombrel_sound_stop(ombrel_sound* ss, int slot)
{
	if (!slot_usable(ss, slot)) return;
	lock_slots(ss);
	stop_slot_locked(ss, slot);
	unlock_slots(ss);
}

int ombrel_sound_is_stopped(ombrel_sound* ss, int slot)
{
	if (!slot_usable(ss, slot)) return 0;
	ombrel_sound_slot* s = &ss->slots[slot];
	// A slot waiting for a sync point counts as playing, though its stopped flag is still set.
	if (atomic_field(s->sync_pending).load(std::memory_order_relaxed)) return 0;
	return s->stopped;
}

void ombrel_sound_set_sync_flag(ombrel_sound* ss, int slot, int value)
{
	if (!slot_usable(ss, slot)) return;
	// The render then starts a pending slot at the next sync point rather than at once.
	atomic_field(ss->slots[slot].sync_pending).store((uint8_t)value, std::memory_order_relaxed);
}

void ombrel_sound_sync(ombrel_sound* ss, int slot, int frames)
{
	if (!slot_usable(ss, slot)) return;
	// Stores the calling slot's offset in the current buffer plus frames, + 1 so that 0 stays
	// "none": offset 256 and 64 frames store 321, which is frame 320. The offset is set by the
	// render for the piece in progress.
	atomic_field(ss->sync_offset).store(ss->slots[slot].offset + frames + 1, std::memory_order_relaxed);
}

int ombrel_sound_stream_lock(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return 0;
	// The render takes the same mutex, so holding it keeps a device buffer from being rendered
	// meanwhile.
	return omutex_lock(&ss->mutex);
}

int ombrel_sound_stream_unlock(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return 0;
	return omutex_unlock(&ss->mutex);
}

void ombrel_sound_input(ombrel_sound* ss, int on)
{
	if (!ss) return;
	atomic_field(ss->input_requests).fetch_add(on ? 1 : -1);
}

void ombrel_sound_input_apply(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return;
	bool offline = ss->flags & OMBREL_SOUND_FLAG_OFFLINE;
	// Checked first, so a device fault is logged.
	if (!offline) ombrel_sound_failed(ss);
	int req = atomic_field(ss->input_requests).load();
	int applied = ss->input_requests_applied;
	auto users = atomic_field(ss->input_users);
	// Only crossings of the count matter: going from 0 to positive adds an input user, and going
	// from positive to 0 or below removes one. Capture starts for the first user and stops for the
	// last, except with JACK or when capture is off; offline streams only count.
	if (applied == 0 && req > 0) {
		int u = users.fetch_add(1) + 1;
		if (!offline) {
			omutex_lock(&g_sound_lock);
			if (u == 1) device_sound_input(ss, 1);
			omutex_unlock(&g_sound_lock);
		}
	} else if (req <= 0 && applied > 0) {
		int u = users.fetch_sub(1) - 1;
		if (!offline) {
			omutex_lock(&g_sound_lock);
			sound_device* d = sound_get_device(ss);
			if (u == 0 && ss->driver != OMBREL_SOUND_DRIVER_JACK && d && d->capture_running)
				device_sound_input(ss, 0);
			omutex_unlock(&g_sound_lock);
		}
	}
	ss->input_requests_applied = req;
}

int ombrel_sound_failed(ombrel_sound* ss)
{
	if (!ss || !ss->initialized || (ss->flags & OMBREL_SOUND_FLAG_OFFLINE)) return 0;
	sound_device* d = sound_get_device(ss);
	if (!d || !atomic_field(d->failed).load()) return 0;
	// Neither the server's callback nor the audio thread may log: the first
	// caller that sees the fault does.
	if (!atomic_field(d->jack_shutdown_reported).exchange(1)) {
		if (atomic_field(d->jack_shutdown).load()) olog_message("JACK: server shut down; the sound stream stopped\n");
		else olog_message("SOUND: the %s device failed; the sound stream stopped\n", ombrel_sound_get_driver_name(ss));
	}
	return 1;
}

void ombrel_sound_render(ombrel_sound* ss, int flags)
{
	int frame_size = ss->out_channels * ombrel_sound_get_sample_size(ss->out_type);
	bool locked = flags & OMBREL_SOUND_RENDER_LOCKED;
	// If the mutex cannot be taken, no callback runs and the buffer is silence.
	if (!locked && omutex_lock(&ss->mutex) != 0) {
		memset(ss->out_buffer, 0, (size_t)frame_size * ss->out_frames);
		return;
	}
	uint8_t* input = nullptr;
	int in_frame_size = 0;
	// Callbacks see input only while someone asked for it and the device provided a buffer.
	if (atomic_field(ss->input_users).load(std::memory_order_relaxed) > 0 && ss->in_buffer) {
		input = (uint8_t*)ss->in_buffer;
		in_frame_size = ss->in_channels * ombrel_sound_get_sample_size(ss->in_type);
	}
	bool direct = true;
	uint32_t done = 0;
	// Pass 0 renders the playing slots. If a sync point lies in this buffer, the stopped slots
	// waiting for it are started through ombrel_sound_play (the recursive mutex lets the render
	// lock again). A second render_pass then renders them from that point, and done keeps any slot
	// from running twice.
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 0) render_pass(ss, &done, &direct, input, in_frame_size);
		int sync = atomic_field(ss->sync_offset).load(std::memory_order_relaxed);
		// There is nothing to start when no point is set or it lies past this buffer.
		if (sync == 0 || sync > ss->out_frames) break;
		for (int i = 0; i < OMBREL_SOUND_SLOTS; i++) {
			ombrel_sound_slot* s = &ss->slots[i];
			if (s->callback && s->stopped && atomic_field(s->sync_pending).load(std::memory_order_relaxed))
				ombrel_sound_play(ss, i);
		}
		if (pass == 0) render_pass(ss, &done, &direct, input, in_frame_size);
		else break;
	}
	int sync = atomic_field(ss->sync_offset).load(std::memory_order_relaxed);
	// Counts the point down by one buffer: 1100 with 1024 frames leaves 76, which is frame 75 of
	// the next buffer; a point inside this buffer becomes 0.
	atomic_field(ss->sync_offset).store(std::max(0, sync - ss->out_frames), std::memory_order_relaxed);
	if (!locked) omutex_unlock(&ss->mutex);
	// No slot wrote into the output, so it becomes silence.
	if (direct) memset(ss->out_buffer, 0, (size_t)frame_size * ss->out_frames);
}

const char* ombrel_sound_get_driver_name(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return "";
	if ((ss->flags & OMBREL_SOUND_FLAG_OFFLINE) || ss->driver < 0 || ss->driver >= OMBREL_SOUND_DRIVERS)
		return "unknown";
	return g_sound_driver_names[ss->driver];
}

const char* ombrel_sound_get_driver_info(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return "";
	if (ss->flags & OMBREL_SOUND_FLAG_OFFLINE) return "Unknown (user-defined)";
	if (ss->driver < 0 || ss->driver >= OMBREL_SOUND_DRIVERS) return "Unknown (wrong driver number)";
	return g_sound_driver_infos[ss->driver];
}

const char* ombrel_sound_get_default_driver()
{
	return "alsa";
}

// Builds two arrays of OMBREL_SOUND_DRIVERS omem copies, one of the names and one of the infos. An
// array whose out pointer is null is freed, and a copy that failed to allocate is null. If an
// array itself fails, both outputs become null and 0 is returned.
int ombrel_sound_get_drivers(char*** names, char*** infos)
{
	const char* owner = "ombrel_sound_get_drivers";
	char** n = (char**)omem_new(sizeof(char*) * OMBREL_SOUND_DRIVERS, owner);
	char** i = (char**)omem_new(sizeof(char*) * OMBREL_SOUND_DRIVERS, owner);
	if (!n || !i) {
		omem_free(n);
		omem_free(i);
		if (names) *names = nullptr;
		if (infos) *infos = nullptr;
		return 0;
	}
	for (int d = 0; d < OMBREL_SOUND_DRIVERS; d++) {
		size_t ln = strlen(g_sound_driver_names[d]) + 1, li = strlen(g_sound_driver_infos[d]) + 1;
		n[d] = (char*)omem_new(ln, owner);
		i[d] = (char*)omem_new(li, owner);
		if (n[d]) memcpy(n[d], g_sound_driver_names[d], ln);
		if (i[d]) memcpy(i[d], g_sound_driver_infos[d], li);
	}
	if (names) *names = n;
	else {
		for (int d = 0; d < OMBREL_SOUND_DRIVERS; d++) omem_free(n[d]);
		omem_free(n);
	}
	if (infos) *infos = i;
	else {
		for (int d = 0; d < OMBREL_SOUND_DRIVERS; d++) omem_free(i[d]);
		omem_free(i);
	}
	return OMBREL_SOUND_DRIVERS;
}

int ombrel_sound_get_devices(const char* driver, char*** names, char*** infos, int input)
{
	return device_sound_get_devices(driver, names, infos, input);
}

int ombrel_sound_get_buffer_size(ombrel_sound* ss)
{
	if (!ss || !ss->initialized) return 0;
	sound_device* d = sound_get_device(ss);
	return d ? d->buffer_size : 0;
}

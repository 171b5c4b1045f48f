// The sound stream: one opened audio device and sixteen render slots.
//
// For every device buffer the driver's audio thread (or the library callback of
// JACK and SDL) sets the output buffer, its length and output time and the captured
// input, then calls ombrel_sound_render, which holds the stream mutex while every
// started slot writes or adds its block. The first slot that writes renders straight
// into the device buffer; later ones go through the mix buffer and are added.
//
// Units: frames at the stream rate; times in ticks of 1/50000 s.
#pragma once
#include "base/othread.h"
#include <cstdint>

struct window_manager;
struct ombrel_sound;

#define OMBREL_SOUND_SLOTS 16
#define OMBREL_SOUND_MIX_FRAMES 8192
#define OMBREL_SOUND_MIN_FREQ 44100

// Sample types; 0 given to ombrel_sound_init means the 16-bit type.
#define OMBREL_SOUND_TYPE_INT16 1
#define OMBREL_SOUND_TYPE_FLOAT32 2

// ombrel_sound.flags
#define OMBREL_SOUND_FLAG_OFFLINE 1        // no device: the owner calls ombrel_sound_render
#define OMBREL_SOUND_FLAG_NO_LOCK 2        // slot control without the stream mutex (caller serialises)
#define OMBREL_SOUND_FLAG_KEEP_DEVICE 4    // leave the device open at deinit
#define OMBREL_SOUND_FLAG_NO_SERVER_START 8   // use a running JACK server only, never start one

// ombrel_sound.driver
#define OMBREL_SOUND_DRIVER_ALSA 0
#define OMBREL_SOUND_DRIVER_JACK 1
#define OMBREL_SOUND_DRIVER_SDL 2
#define OMBREL_SOUND_DRIVER_OSS 3
#define OMBREL_SOUND_DRIVERS 4

// ombrel_sound_render flags
#define OMBREL_SOUND_RENDER_LOCKED 1   // the caller already holds the stream mutex

// Renders one slot: writes slot.frames frames of the stream's output type and
// channels into slot.buffer. Returns 0 (nothing written), 1 (sound), 2 (silence).
typedef int (*ombrel_sound_callback)(ombrel_sound* ss, int slot);

struct ombrel_sound_slot
{
	ombrel_sound_callback callback;   // null: empty slot
	void* user_data;
	void* in_buffer;   // captured input for this piece (input type and channels), or null
	void* buffer;      // the device buffer itself or the stream's mix buffer
	int32_t frames;
	int32_t offset;    // first frame of the piece within the device buffer
	uint32_t time;     // output time of the piece's first frame, ticks
	uint8_t stopped;
	uint8_t sync_pending;   // waits for the stream's sync offset
};

struct ombrel_sound
{
	window_manager* wm;   // may be null
	uint8_t initialized;
	uint8_t device_opened;
	uint32_t flags;
	int32_t freq;     // frames per second, >= 44100 once initialised
	int32_t driver;   // OMBREL_SOUND_DRIVER_*
	void* device_specific;   // sound_device (base/sound_device.h) while a device is open
	ombrel_sound_slot slots[OMBREL_SOUND_SLOTS];
	int32_t slot_cnt;      // highest slot index with a callback + 1
	int32_t sync_offset;   // 0 none; else 1 + frame index from the start of the current buffer
	void* mix_buffer;
	int32_t mix_buffer_frames;
	int32_t in_type;
	int32_t in_channels;
	void* in_buffer;          // captured input of the current device buffer, or null
	int32_t input_users;      // the render hands input to slots only while > 0
	int32_t input_requests;   // sum of +1/-1 requests; changed from any thread
	int32_t input_requests_applied;
	int32_t out_type;
	int32_t out_channels;
	int32_t out_latency;    // frames between rendering and hearing: out_latency + out_latency2
	int32_t out_latency2;
	void* out_buffer;       // the device buffer being rendered
	int32_t out_frames;
	uint32_t out_time;      // ticks at which out_buffer's first frame is heard
	omutex mutex;           // held for the whole render of a device buffer
};

int ombrel_sound_global_init();
int ombrel_sound_global_deinit();

int ombrel_sound_init(ombrel_sound* ss, window_manager* wm, int sample_type, int freq, int channels,
	uint32_t flags);
int ombrel_sound_deinit(ombrel_sound* ss);

void ombrel_sound_set_slot_callback(ombrel_sound* ss, int slot, ombrel_sound_callback callback,
	void* user_data);
void ombrel_sound_remove_slot_callback(ombrel_sound* ss, int slot);
void ombrel_sound_play(ombrel_sound* ss, int slot);
void ombrel_sound_stop(ombrel_sound* ss, int slot);
int ombrel_sound_is_stopped(ombrel_sound* ss, int slot);
void ombrel_sound_set_sync_flag(ombrel_sound* ss, int slot, int value);
// Called from a slot callback: waiting slots start `frames` frames after the
// first frame of the piece being rendered.
void ombrel_sound_sync(ombrel_sound* ss, int slot, int frames);
int ombrel_sound_stream_lock(ombrel_sound* ss);
int ombrel_sound_stream_unlock(ombrel_sound* ss);

void ombrel_sound_input(ombrel_sound* ss, int on);
void ombrel_sound_input_apply(ombrel_sound* ss);

void ombrel_sound_render(ombrel_sound* ss, int flags);

// 1 when the opened device stopped playing for good (a write error, the JACK
// server gone); the first call that sees it logs it. 0 otherwise and offline.
int ombrel_sound_failed(ombrel_sound* ss);

const char* ombrel_sound_get_driver_name(ombrel_sound* ss);
const char* ombrel_sound_get_driver_info(ombrel_sound* ss);
const char* ombrel_sound_get_default_driver();
// Two new arrays of new strings; the caller frees every string and both arrays.
int ombrel_sound_get_drivers(char*** names, char*** infos);
int ombrel_sound_get_devices(const char* driver, char*** names, char*** infos, int input);

// Bytes per sample of a sample type (0 for an unknown type).
int ombrel_sound_get_sample_size(int type);
// Frames per device buffer of an opened stream (0 when offline or closed).
int ombrel_sound_get_buffer_size(ombrel_sound* ss);

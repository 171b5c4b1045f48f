// The device layer under the sound stream: the opened device of one stream and the
// drivers (ALSA and OSS output threads, ALSA capture, JACK and SDL callbacks).
//
// The capture ring is single-writer (capture thread) single-reader (the audio
// thread in device_sound_read_input), without a lock; its positions count the
// frames ever written and read (wrapping at 2^32, indexed through
// in_ring_frames - 1), each read and written whole, so the reader can tell
// when the capture has lapped it.
#pragma once
#include "base/othread.h"
#include "base/sound.h"
#include <cstdint>

typedef struct _snd_pcm snd_pcm_t;
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

// ALSA sample format codes
#define SOUND_ALSA_S16_LE 2
#define SOUND_ALSA_S32_LE 10
#define SOUND_ALSA_FLOAT_LE 14

#define SOUND_BUFFER_MIN 64
#define SOUND_BUFFER_MAX 32768
#define SOUND_CAPTURE_CHUNK 128   // frames per ALSA capture read

struct sound_device
{
	int32_t buffer_size;   // frames per device buffer
	void* out_buffer;      // ALSA and OSS: room for the stream's and the device's format

	snd_pcm_t* alsa_playback;
	snd_pcm_t* alsa_capture;
	int32_t alsa_format;      // SOUND_ALSA_*
	int32_t alsa_in_format;
	int32_t alsa_bytes;       // bytes per sample of alsa_format
	int32_t alsa_in_bytes;
	int32_t alsa_in_freq;     // rate the capture device granted

	int32_t oss_fd;   // -1 when closed

	othread out_thread;         // ALSA and OSS output
	int32_t out_stop;           // 1: asked to end; the thread clears it when it ends
	othread in_thread;          // ALSA capture
	int32_t in_stop;

	uint32_t in_ring_frames;    // power of two
	uint32_t in_ring_wp;
	uint32_t in_ring_rp;
	void* in_ring;              // captured frames in the stream's input format
	void* in_block;             // one device buffer of input handed to the slots
	uint8_t in_block_cleared;   // zeroed while capture was off
	uint8_t capture_running;

	// JACK
	jack_client_t* jack_client;
	jack_port_t* jack_in_ports[2];    // "Left In", "Right In"
	void* jack_in_buffer;             // interleaved, stream format
	jack_port_t* jack_out_ports[2];   // "Left Out", "Right Out"
	void* jack_out_buffer;
	uint32_t jack_buffer_frames;      // frames both JACK buffers hold
	uint32_t jack_period_frames;      // frames of the current process call; 0 outside it
	uint32_t jack_period_time;        // output time of the current period, ticks
	int32_t jack_shutdown;            // the server went away; reported on the main thread
	int32_t jack_shutdown_reported;
	int32_t failed;           // atomic: the device stopped playing (write error, server gone)
	uint8_t abandoned;        // a thread was left behind: the record is not freed
	// MIDI output of the period; set by the MIDI client while JACK MIDI ports exist.
	void* jack_midi_out;
	void (*jack_midi_process)(ombrel_sound* ss, uint32_t frames);
};

inline sound_device* sound_get_device(ombrel_sound* ss)
{
	return (sound_device*)ss->device_specific;
}

int device_sound_init(ombrel_sound* ss);
int device_sound_deinit(ombrel_sound* ss);
int device_sound_init_alsa(ombrel_sound* ss, int capture);
int device_sound_init_oss(ombrel_sound* ss);
int device_sound_init_jack(ombrel_sound* ss);
int device_sound_init_sdl(ombrel_sound* ss);
void device_sound_deinit_alsa(ombrel_sound* ss);
void device_sound_deinit_oss(ombrel_sound* ss);
void device_sound_deinit_jack(ombrel_sound* ss);
void device_sound_deinit_sdl(ombrel_sound* ss);
void device_sound_input(ombrel_sound* ss, int on);
void device_sound_read_input(ombrel_sound* ss, int frames);
int device_sound_get_devices(const char* driver, char*** names, char*** infos, int input);
void device_sound_stop_capture(ombrel_sound* ss);

// The ALSA and OSS output thread and the ALSA capture thread (user data: the stream).
void sound_thread(void* user_data);
void input_sound_thread(void* user_data);
// JACK's process and shutdown callbacks and SDL's audio callback (user data: the stream).
int jack_process_callback(uint32_t frames, void* arg);
void jack_shutdown_callback(void* arg);
void sdl_audio_callback(void* user_data, uint8_t* buffer, int bytes);
// Recovers an ALSA handle from an underrun or a suspend: 0, or the error unchanged.
int xrun_recovery(snd_pcm_t* handle, int err);

// Asks an output or capture thread to end and joins it: true. False when it did
// not end within SOUND_STOP_WAIT_MS (logged): the thread is cancelled and left
// behind, and the device it uses must stay open.
#define SOUND_STOP_WAIT_MS 3000
bool device_sound_stop_thread(othread* th, int32_t* stop_request, const char* what);

// Conversions between the stream's sample types and the device formats, in place
// in the buffer the device reads or writes. Counts are samples (frames x channels).
void sound_convert_float_to_s16(void* buf, int samples);
void sound_convert_float_to_s32(void* buf, int samples);
void sound_convert_s16_to_float(void* buf, int samples);   // from the last sample backwards
void sound_convert_s16_to_s32(void* buf, int samples);     // from the last sample backwards

// Short and display names by driver number 0..3.
extern const char* const g_sound_driver_names[OMBREL_SOUND_DRIVERS];
extern const char* const g_sound_driver_infos[OMBREL_SOUND_DRIVERS];

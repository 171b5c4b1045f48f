// SDL2 audio output: SDL's callback thread renders the stream (16-bit, SDL converts
// to the device when it must). Audio input comes from ALSA capture.
#include "base/olog.h"
#include "base/ombrel.h"
#include "base/sound_device.h"
#include "base/sdl_api.h"
#include <cstring>
#include <algorithm>

void sdl_audio_callback(void* user_data, uint8_t* buffer, int bytes)
{
	ombrel_sound* ss = (ombrel_sound*)user_data;
	sound_device* d = sound_get_device(ss);
	int frame_bytes = 2 * ss->out_channels;
	int frames = bytes / frame_bytes;
	int64_t buffer_ticks = (int64_t)d->buffer_size * OTIME_TICKS_PER_SECOND / ss->freq;
	uint32_t now = otime_ticks();
	// The input block holds one device buffer, so a longer SDL buffer is rendered
	// in pieces of at most that many frames.
	for (int done = 0; done < frames;) {
		int n = std::min(frames - done, d->buffer_size);
		ss->out_buffer = buffer + (size_t)done * frame_bytes;
		ss->out_frames = n;
		ss->out_time = now + (uint32_t)(buffer_ticks + (int64_t)done * OTIME_TICKS_PER_SECOND / ss->freq);
		device_sound_read_input(ss, n);
		ombrel_sound_render(ss, 0);
		done += n;
	}
	int tail = bytes - frames * frame_bytes;
	if (tail > 0) memset(buffer + (size_t)frames * frame_bytes, 0, tail);
}

int device_sound_init_sdl(ombrel_sound* ss)
{
	sound_device* d = sound_get_device(ss);
	const osdl_api* sdl = osdl_load();
	if (!sdl) {
		olog_message("SDL AUDIO ERROR: Couldn't open audio: no SDL library\n");
		return 1;
	}
	if (!g_ombrel_sdl_initialized) {
		if (sdl->Init(0) != 0) {
			olog_message("SDL AUDIO ERROR: Couldn't open audio: %s\n", sdl->GetError());
			return 1;
		}
		g_ombrel_sdl_initialized = 1;
	}
	SDL_AudioSpec want;
	memset(&want, 0, sizeof(want));
	want.freq = ss->freq;
	want.format = AUDIO_S16LSB;
	want.channels = (Uint8)ss->out_channels;
	want.samples = (Uint16)d->buffer_size;
	want.callback = sdl_audio_callback;
	want.userdata = ss;
	// The stream type is set before the callback can run.
	int in_type = ss->in_type, out_type = ss->out_type;
	ss->in_type = OMBREL_SOUND_TYPE_INT16;
	ss->out_type = OMBREL_SOUND_TYPE_INT16;
	if (sdl->OpenAudio(&want, nullptr) < 0) {
		olog_message("SDL AUDIO ERROR: Couldn't open audio: %s\n", sdl->GetError());
		ss->in_type = in_type;
		ss->out_type = out_type;
		return 1;
	}
	ss->driver = OMBREL_SOUND_DRIVER_SDL;
	sdl->PauseAudio(0);
	return 0;
}

void device_sound_deinit_sdl(ombrel_sound*)
{
	if (const osdl_api* sdl = osdl_loaded()) sdl->CloseAudio();
}

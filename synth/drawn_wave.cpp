/*
 * Moves a generator's 32-byte drawn waveform between the module's data block, its chunk 0 and
 * float command buffers. Load copies the chunk in and marks the waveform changed, save writes it
 * back after making or growing the chunk, and the data command turns bytes into floats divided by
 * 127 or floats back into clamped bytes.
 */
#include "synth/drawn_wave.h"
#include "synth/net.h"
#include <cstring>

const int8_t tsynth_initial_drawn_wave[TSYNTH_DRAWN_WAVE_LEN] = {
	0, -100, -90, 0, 90, -119, -20, 45, 2, -20, 111, -23, 2, -98, 60, 32,
	100, 50, 0, -50, 65, 98, 50, 32, -90, -120, 100, 90, 59, 21, 0, 54,
};

void tsynth_drawn_wave_load(int mod_num, tsynth_net* net, int8_t* wave, uint8_t* changed)
{
	size_t size = 0;
	const int8_t* chunk = (const int8_t*)tsynth_get_chunk(mod_num, 0, net);
	if (chunk && tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) == 0) {
		// A short chunk fills only its first bytes, and a longer one gives only the first 32.
		memcpy(wave, chunk, size < TSYNTH_DRAWN_WAVE_LEN ? size : TSYNTH_DRAWN_WAVE_LEN);
		*changed = 1;
	}
}

void tsynth_drawn_wave_save(int mod_num, tsynth_net* net, const int8_t* wave)
{
	size_t size = 0;
	void* chunk = tsynth_get_chunk(mod_num, 0, net);
	if (!chunk) {
		// 44100: the rate every saved drawn waveform carries.
		chunk = tsynth_new_chunk(mod_num, 0, TSYNTH_DRAWN_WAVE_LEN, 0, 44100, net);
	} else if (tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) == 0 && size < TSYNTH_DRAWN_WAVE_LEN) {
		// A chunk that already holds 32 bytes or more keeps its size, and only its first 32 bytes
		// are overwritten.
		chunk = tsynth_resize_chunk(mod_num, 0, TSYNTH_DRAWN_WAVE_LEN, net);
	}
	if (chunk) memcpy(chunk, wave, TSYNTH_DRAWN_WAVE_LEN);
}

int64_t tsynth_drawn_wave_data(tsynth_event* ev, int8_t* wave, uint8_t* changed, bool write)
{
	if (ev->id != 0 || !ev->data) return 0;
	const int n = ev->offset >= 1 && ev->offset <= TSYNTH_DRAWN_WAVE_LEN ? ev->offset : TSYNTH_DRAWN_WAVE_LEN;
	if (!write) {
		for (int i = 0; i < n; i++) ev->data[i] = (float)wave[i] * 0.007874016f;   // 1/127
		return n;
	}
	for (int i = 0; i < n; i++) {
		float x = ev->data[i] * 127.0f;
		if (x != x) x = 0;   // NaN has no byte
		if (x > 127.0f) x = 127.0f;
		if (x < -128.0f) x = -128.0f;
		// The cast cuts toward zero: 0.5 gives 63.5 and so 63, and -1.5 is clamped to -128 first.
		wave[i] = (int8_t)x;
	}
	*changed = 1;
	return n;
}

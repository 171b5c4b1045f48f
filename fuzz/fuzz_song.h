// What the fuzz targets do with a song once it loaded: the song engine's own
// arithmetic on the loaded numbers. The timeline is sorted, the song length
// computed, and the song played and rendered for a bounded number of pieces
// from its start and from a position taken from the input, once at the file's
// tempo and once at the fastest one, so that many lines (and every pattern
// effect the cells name) are reached within the pieces.
#pragma once
#include "fuzz_common.h"
#include "engine/export.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/transport.h"
#include <initializer_list>

// The render runs on the caller's thread: the host answers that slot 0 is
// stopped, so every transport call renders its commands at once.
inline int fuzz_song_host(int code, void*, kalder_engine*)
{
	return code == KALDER_CB_SLOT_STOPPED ? 1 : 0;
}

// An engine whose network has module buffers, so that it renders.
inline void fuzz_song_engine_init(kalder_engine* e)
{
	kalder_engine_init(FUZZ_ENGINE_FLAGS & ~(uint32_t)KALDER_ENGINE_FLAG_NO_MOD_BUFFERS, 44100, nullptr, nullptr,
		fuzz_song_host, nullptr, e);
}

constexpr int FUZZ_SONG_PIECES = 64;
constexpr int FUZZ_SONG_FRAMES = 256;

inline void fuzz_song_render(kalder_engine* e)
{
	int16_t buf[2 * FUZZ_SONG_FRAMES];
	for (int i = 0; i < FUZZ_SONG_PIECES; i++) {
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_INT16;
		req.out_buf = buf;
		req.out_channels = 2;
		req.frames = FUZZ_SONG_FRAMES;
		req.out_time = (uint32_t)i * 1000;
		kalder_render_piece_of_sound(&req, e);
	}
}

// `position` comes from the input: any 32-bit line.
inline void fuzz_play_song(kalder_engine* e, int32_t position)
{
	if (!e || !e->net) return;
	kalder_sort_patterns(e);
	kalder_get_proj_frames(e);
	kalder_rewind(0, -1, e);
	kalder_play(0, 1, -1, e);
	fuzz_song_render(e);
	kalder_stop(e);
	e->bpm = KALDER_BPM_MAX;
	e->speed = 1;
	kalder_rewind(position, -1, e);
	kalder_play(position, 1, -1, e);
	fuzz_song_render(e);
	kalder_stop(e);
}

// A position from the input's last four bytes (0 for a shorter input).
inline int32_t fuzz_position(const uint8_t* data, size_t size)
{
	if (size < 4) return 0;
	uint32_t v;
	memcpy(&v, data + size - 4, 4);
	return (int32_t)v;
}

// The input imported as a song on a fresh engine, played, then imported again
// with `merge_options` into what the first import made. `import(fd, options,
// e)` reads one file from fd and converts it; false when the reader refused
// it, which ends the round.
template <class Import>
inline void fuzz_import_song(const uint8_t* data, size_t size, uint32_t merge_options, Import import)
{
	kalder_engine e;
	fuzz_song_engine_init(&e);
	void* in = nullptr;
	int fd = fuzz_open_input(data, size, &in);
	if (fd) {
		for (uint32_t options : { 0u, merge_options }) {
			if (!import(fd, options, &e)) break;
			if (options == 0) fuzz_play_song(&e, fuzz_position(data, size));
		}
		fuzz_close_input(fd, in);
	}
	kalder_engine_close(&e);
}

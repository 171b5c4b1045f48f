// The render core: a render request (`kalder_render_req`, engine.h) becomes
// sound. The request is cut into network pieces of at most the network's
// max_buf_size (20 ms); each piece is planned as sub-pieces that end on tick
// boundaries, so that due input, ticks and new lines get exact frame offsets,
// and the network then renders the whole piece at once.
//
// Units: tick length and `tick_pos` in 1/256 frames; times in ticks of 1/50000 s;
// song positions of the history in 1/32 lines.
#pragma once
#include "engine/engine.h"
#include <cstdint>

struct ombrel_sound;

#define KALDER_SAMPLE_INT16 1
#define KALDER_SAMPLE_FLOAT 2

// Tick length in 1/256 frames: (freq * 15360 / bpm) / 24 (24 ticks per beat);
// 0 for a bpm or rate of 0 or less.
uint32_t kalder_tick_size(int freq, int bpm);

// Renders the request on the calling thread (the sound driver's, the export's).
// 1 when it rendered; 0 for a null engine, no network or an engine that is not
// alive (then nothing is written and `silent` is 1).
int kalder_render_piece_of_sound(kalder_render_req* req, kalder_engine* engine);
// The same for a thread that has just queued commands and renders them itself
// while slot 0 does not render: it waits for the command ring's lock instead of
// only trying it, so the commands are surely applied.
int kalder_render_piece_of_sound_waiting(kalder_render_req* req, kalder_engine* engine);
// Renders one slot of a sound stream: its buffers, frames, time and the
// stream's latencies make the request. 0 when nothing was rendered, 2 when the
// piece is silence, 1 when it holds sound.
int kalder_render_sound_slot(ombrel_sound* ss, int slot, kalder_engine* engine);
// Renders one frame into scratch with KALDER_ENGINE_FLAG_NO_OUTPUT set, applying
// what the rings hold at once.
void kalder_render_no_output(kalder_engine* engine);
// One network piece (the request's `frames` at most max_buf_size) into history
// slot `hist_slot`. Non-zero when something audible or a metronome click was
// written, or while recording.
int kalder_render_step(kalder_render_req* req, uint32_t hist_slot, kalder_engine* engine);

// Queues command 30 (tick size, ticks per line) for the tempo modules at frame
// `offset` when `bpm` or `speed` differ from the tempo announced last.
void kalder_tempo_notice(int offset, kalder_engine* engine);

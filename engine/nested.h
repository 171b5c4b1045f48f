// Song engines nested in a module: the Sampler's effect slot, its per-voice
// effects and the MetaModule own engines of their own, without user interface,
// undo journal, MIDI or live input. Their host lock is the owning module's mutex
// (the module must have TSYNTH_FLAG_MUTEX), which the owner's render only tries:
// while the main thread rebuilds an inner network, the owner is silent for that
// piece instead of blocking the audio thread.
//
// Created, loaded and removed on the main thread by the owner's handler; used
// during the owner's render on the audio thread.
#pragma once
#include "engine/engine.h"
#include <cstdint>

// Flags every inner engine gets on top of its creator's: no undo, no user
// interface, no visualisation, no MIDI, nested, no live input, play states grown
// on demand.
#define TSYNTH_KALDER_FLAGS 0x9F8

struct tsynth_kalder
{
	tsynth_net* net;            // the owning module's network
	int32_t mod_num;            // the owning module
	uint32_t flags;             // the inner engines' flags
	float* buf_l;               // max_buf_size floats of engine 0's network; only with
	float* buf_r;               //   KALDER_ENGINE_FLAG_NO_MOD_BUFFERS, else null
	kalder_engine** engines;    // an entry is null when its allocation failed
	uint32_t engines_num;
	uint32_t ui_update_flags;   // the owner's user interface refreshes these; 0 at creation
};

// Every kind of nesting (MetaModules, Sampler effects, any engine inside a
// module) counts against one depth and one total of nested engines alive, so
// that a few bytes a level cannot multiply into millions of engines.
#define KALDER_NESTING_MAX_DEPTH 8
#define KALDER_NESTED_MAX_ENGINES 1024

// Nested engines between `net` and the top engine (0 for the top's network).
int tsynth_kalder_depth(tsynth_net* net);
// The wrapper with n engines, or null (logged) also when the engines would lie
// deeper than KALDER_NESTING_MAX_DEPTH or make more than
// KALDER_NESTED_MAX_ENGINES alive.
tsynth_kalder* tsynth_kalder_new(tsynth_net* net, int mod_num, int n, uint32_t flags);
// Closes and frees every inner engine, the buffers and the wrapper; nothing for null.
void tsynth_kalder_remove(tsynth_kalder* wrapper);
// The inner engines' host callback: lock and stop-slot lock the owning module's
// mutex, unlock and start-slot unlock it. Always 0.
int tsynth_kalder_host_callback(int code, void* wrapper, kalder_engine* engine);
// Fills engine 0's network with `count` modules 1..count: made by `handler`, or
// loaded from the module file at `path`, or from the open file `fd` (read again
// from the same position each time). Holds the owner's lock meanwhile. 0, or 1
// without wrapper or engine 0.
int tsynth_kalder_load(tsynth_handler handler, const char* path, int fd, int count, tsynth_kalder* wrapper);
// Module 1 of engine 0's network, or null.
tsynth_module* tsynth_kalder_get_module(tsynth_kalder* wrapper);
// Writes module 1 of engine 0 as a module file into `fd`. The writer's result, or
// -999 for fd 0, no wrapper or no engine 0.
int tsynth_kalder_save_module(int fd, tsynth_kalder* wrapper);
// Audio thread: runs `frames` frames of the owner's channel buffers bufs[0 ..
// channels - 1] from frame `offset` in place through inner module mod_num of
// engine 0. With no channels the module renders without inputs and nothing is
// copied back.
void tsynth_kalder_render(int mod_num, float** bufs, int channels, int offset, int frames, tsynth_kalder* wrapper);
// Sends the event at once to inner module mod_num of engine 0, or with mod_num 0
// to modules 1, 2, ... up to the first missing one. The last handler result, 0
// when nothing was sent.
int tsynth_kalder_handle_event(int mod_num, tsynth_event* event, tsynth_kalder* wrapper);

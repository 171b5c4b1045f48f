// What the network's own files share and nobody else should call.
#pragma once
#include "synth/net.h"

// Calls the module's handler with a bare command (every other field zero).
int64_t net_call(int mod_num, uint32_t command, tsynth_net* net);

// The network's default action for a handled event (commands 23, 24, 26, 27, 29,
// 37, 38); `in_render` adds what only happens inside the render.
void net_apply_default(int mod_num, const tsynth_event* ev, int64_t answer, tsynth_net* net, bool in_render);

// Clears frames from..to-1 of a float buffer; nothing when the range is empty.
void net_clear(float* buf, int from, int to);

// Keeps an event of a module whose mutex was busy (note-offs, all-notes-off,
// clean, controller values); other events are dropped.
void net_pending_keep(tsynth_module* m, const tsynth_event* ev);

// The MIDI-out echo of one event of module m (port open, network with MIDI).
void net_midi_echo(tsynth_module* m, const tsynth_event* ev, tsynth_net* net);
// Note-off for every note still sounding on the module's MIDI-out port; `rt`
// on the render's thread.
void net_midi_notes_off(tsynth_module* m, uint32_t time, tsynth_net* net, bool rt);

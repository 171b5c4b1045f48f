// MIDI keyboard input of an engine: the render reads the keyboard ports at the
// start of every sub-piece and turns their bytes into live notes, MIDI-in
// messages, window key events and synchronisation commands.
#pragma once
#include "engine/engine.h"
#include <cstdint>

// Render thread: consumes the events of the keyboard ports that are due at
// `time` (ticks) with the output latency `latency` (ticks), with frame offset
// `offset`. Only tries the MIDI client's lock.
void kalder_read_midi_keyboards(int offset, uint32_t time, uint32_t latency, kalder_engine* engine);

// Render thread: the running-status decoder of keyboard entry `kbd` (0..4) over
// `size` received bytes stamped `time` (ticks), at frame `offset`. `sync`: the
// entry is the synchronisation source (clock, start, continue, stop and song
// position act only then). The decoder's state stays in engine->midi_kbd.
void kalder_midi_kbd_decode(int kbd, const uint8_t* data, int size, uint32_t time, int offset, bool sync,
	kalder_engine* engine);

// Whether a MIDI note (0..127) on `channel` (0..15) is bound to a shortcut of the
// user interface of the engine's host window; such a note sends its key events
// but plays nothing. The application installs it at its start. It is called on
// the render thread and must neither block nor allocate. Null: no note is bound.
typedef bool (*kalder_midi_note_bound_fn)(int note, int channel, kalder_engine* engine);
extern kalder_midi_note_bound_fn kalder_midi_note_bound_hook;

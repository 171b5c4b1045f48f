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

// The song as a standard MIDI file (format 1, 24 ticks per quarter note; one
// MIDI tick is one engine tick). Every module that unmuted patterns play becomes
// one track on its MIDI-out channel, in module-number order; tempo changes go
// into the first track. Only the patterns are read: nothing is rendered.
#pragma once
#include "engine/engine.h"

#define KALDER_MIDI_EXPORT_PPQN 24
#define KALDER_MIDI_EXPORT_MAX_PATS 64     // patterns covering one line that are exported
#define KALDER_MIDI_EXPORT_MAX_TRACKS 32   // tracks of a pattern that are exported

// Results of kalder_export_to_midi besides 0.
#define KALDER_MIDI_EXPORT_ERR_OPEN (-1)     // the path does not open for writing; nothing written
#define KALDER_MIDI_EXPORT_ERR_WRITE 1       // writing or closing the file failed
#define KALDER_MIDI_EXPORT_ERR_MEMORY 2      // a buffer could not be allocated; the file is incomplete

// Writes the file ("wb"). 0, or a KALDER_MIDI_EXPORT_ERR_ code (logged as
// "kalder_export_to_midi() error %d").
int kalder_export_to_midi(const char* path, kalder_engine* engine);

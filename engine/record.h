// Note recording: the writers that put timed records into the engine's record
// ring, the recording thread that moves the ring into a temporary file, and the
// start and end of a take. Writers run on the audio thread, the MIDI thread or
// in module handlers and take no lock; a writer writes a record only while
// `recording` is non-zero and kalder_record_has_space is true.
//
// A record: the time difference to the previous record (variable-length number,
// 0 for the take's first), a code byte source * 8 + kind, then the kind's fields:
//   0 note on:   note - 1 (byte), velocity - 1 (byte), module (var), track (var)
//   1 note off:  track (var)
//   2 pitch:     pitch (var, 1/256 semitone, larger = lower), velocity - 1 (byte),
//                module (var), track (var)
//   3 glide:     as 2
//   4 controller: controller (var, 0-based), value (var), module (var)
// Module numbers are 0-based. Variable-length numbers are 32-bit values in 7-bit
// groups, lowest first, bit 7 set while more follow.
#pragma once
#include "engine/engine.h"
#include <cstdint>

// Record sources (the high bits of a record's code byte).
#define KALDER_REC_SOURCE_KEYS 0
#define KALDER_REC_SOURCE_THEREMIN 1
#define KALDER_REC_SOURCE_CTLS 2
#define KALDER_REC_SOURCE_SOUND2CTL 3
#define KALDER_REC_SOURCE_CTL2NOTE 4
#define KALDER_REC_SOURCE_PITCH_DETECTOR 5
// Record kinds (the low 3 bits).
#define KALDER_REC_NOTE_ON 0
#define KALDER_REC_NOTE_OFF 1
#define KALDER_REC_PITCH 2
#define KALDER_REC_GLIDE 3
#define KALDER_REC_CTL 4

bool kalder_record_has_space(kalder_engine* engine);
// Starts a record: time in 1/32 lines, or the engine's position when use_current.
void kalder_record_put_time(int source, int time, int use_current, kalder_engine* engine);
void kalder_record_put_byte(uint8_t byte, kalder_engine* engine);
void kalder_record_put_varint(uint32_t value, kalder_engine* engine);

// The file the recording thread fills; private temporary disk, created anew
// (never through an existing name) for every take.
#define KALDER_REC_FILE "3:/kalder_rec_data"

// Name (used in pattern names and the log) and pattern background colour of
// each source, indexed by source.
struct kalder_rec_source
{
	const char* name;
	uint8_t color[3];   // red, green, blue
};
extern const kalder_rec_source kalder_rec_sources[KALDER_REC_SOURCES];

// Main thread. Starts a take and playback; nothing while a take runs or when the
// engine has no record ring (KALDER_ENGINE_FLAG_NO_UNDO).
void kalder_record_start(kalder_engine* engine);
// Main thread. Ends the take: discard 0 turns it into one pattern per source,
// injected as one undoable action; 1 deletes it. The ring is drained into the
// file and the thread has ended before the take is read. The thread works on the
// engine: its owner ends a running take before kalder_engine_close.
void kalder_record_stop(int discard, kalder_engine* engine);
// The recording thread's body (the engine is the argument).
void kalder_record_thread(void* engine);
// Installs the writers above as the network's note-recording hooks
// (synth/record_hooks.h), through which modules record what they send into the
// take of the engine that owns their network. Idempotent.
void kalder_record_install_hooks();

// Where the engine queues a window event (`type`) for its host window; the
// application installs it once the window system runs. Null: no event.
#define KALDER_EVT_ENGINE_NOTICE 32
typedef void (*kalder_window_event_fn)(int type, kalder_engine* engine);
extern kalder_window_event_fn kalder_window_event_hook;

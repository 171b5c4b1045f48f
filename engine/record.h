// Note recording: the writers that put timed records into the engine's record
// ring, and the end of a take. Writers run on the audio thread, the MIDI thread or
// in module handlers and take no lock; a writer writes a record only while
// `recording` is non-zero and kalder_record_has_space is true.
#pragma once
#include "engine/engine.h"
#include <cstdint>

// Record sources (the high bits of a record's code byte).
#define KALDER_REC_SOURCE_KEYS 0
#define KALDER_REC_SOURCE_THEREMIN 1
#define KALDER_REC_SOURCE_CTLS 2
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
// Ends the take: discard 0 turns it into patterns, 1 deletes it.
void kalder_record_stop(int discard, kalder_engine* engine);

// The writers of note recording: timed records into the engine's record ring.
// A writer tests kalder_record_has_space before each record and then writes it
// whole; the recording thread only reads bytes below the write position it has
// seen, so the write position is published after each byte.
//
// Times are in 1/32 lines: line * 32 + tick * 32 / speed.
#include "engine/record.h"
#include "engine/rings.h"

namespace {

#define REC_MASK (KALDER_REC_BUF_SIZE - 1)
#define REC_ROOM (KALDER_REC_BUF_SIZE - 16)   // a record never needs more than 16 bytes

int position_time(kalder_engine* e)
{
	int line = kalder_shared(e->line).load(std::memory_order_relaxed);
	int t = (int)((uint32_t)line * 32u);
	if (e->speed) t += e->tick * 32 / e->speed;
	return t;
}

}

bool kalder_record_has_space(kalder_engine* engine)
{
	if (!engine || !engine->rec_buf) return false;
	int wp = kalder_shared(engine->rec_wp).load(std::memory_order_relaxed);
	int rp = kalder_shared(engine->rec_rp).load(std::memory_order_acquire);
	return ((wp - rp) & REC_MASK) < REC_ROOM;
}

void kalder_record_put_time(int source, int time, int use_current, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->rec_buf) return;
	int t = use_current ? position_time(e) : time;
	uint32_t diff = 0;
	if (e->rec_first) {
		e->rec_start_time = t;
		e->rec_first = 0;
	} else {
		diff = (uint32_t)t - (uint32_t)e->rec_prev_time;
	}
	if (source >= 0 && source < KALDER_REC_SOURCES) {
		int line = kalder_shared(e->line).load(std::memory_order_relaxed);
		if (!e->rec_seen[source]) {
			e->rec_seen[source] = 1;
			e->rec_first_line[source] = line;
			if (source == 2 || source == 3) e->rec_tracks[source] = KALDER_MAX_TRACKS;
		}
		int64_t lines = (int64_t)line - e->rec_first_line[source] + 1;
		if (lines > e->rec_lines[source]) e->rec_lines[source] = lines > INT32_MAX ? INT32_MAX : (int32_t)lines;
	}
	kalder_record_put_varint(diff, e);
	e->rec_prev_time = t;
}

void kalder_record_put_byte(uint8_t byte, kalder_engine* engine)
{
	if (!engine || !engine->rec_buf) return;
	int wp = kalder_shared(engine->rec_wp).load(std::memory_order_relaxed) & REC_MASK;
	engine->rec_buf[wp] = byte;
	kalder_shared(engine->rec_wp).store((wp + 1) & REC_MASK, std::memory_order_release);
}

void kalder_record_put_varint(uint32_t value, kalder_engine* engine)
{
	do {
		uint8_t b = value & 0x7F;
		value >>= 7;
		if (value) b |= 0x80;
		kalder_record_put_byte(b, engine);
	} while (value);
}

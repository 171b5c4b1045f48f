// The writers of note recording: timed records into the engine's record ring.
// A writer tests kalder_record_has_space before each record and then writes it
// whole; the recording thread only reads bytes below the write position it has
// seen, so the write position is published after each byte.
//
// Times are in 1/32 lines: line * 32 + tick * 32 / speed.
#include "engine/record.h"
#include "engine/rings.h"
#include "synth/record_hooks.h"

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

namespace {

// The module side of recording: the engine is the network's owner.
kalder_engine* rec_owner(tsynth_net* net)
{
	return net ? net->host : nullptr;
}

bool hook_recording(tsynth_net* net)
{
	kalder_engine* e = rec_owner(net);
	// Acquire: the take's counter and track counts are set before `recording`.
	return e && e->rec_buf && kalder_shared(e->recording).load(std::memory_order_acquire) != 0;
}

uint32_t hook_take(tsynth_net* net)
{
	kalder_engine* e = rec_owner(net);
	return e ? e->rec_counter : 0;
}

int hook_tracks(int source, int count, tsynth_net* net)
{
	kalder_engine* e = rec_owner(net);
	if (!e || source < 0 || source >= KALDER_REC_SOURCES) return 0;
	int before = e->rec_tracks[source];
	if (count > before) e->rec_tracks[source] = count;
	return before;
}

void hook_lock(tsynth_net* net)
{
	if (kalder_engine* e = rec_owner(net)) omutex_lock(&e->rec_mutex);
}

void hook_unlock(tsynth_net* net)
{
	if (kalder_engine* e = rec_owner(net)) omutex_unlock(&e->rec_mutex);
}

bool hook_has_space(tsynth_net* net)
{
	return kalder_record_has_space(rec_owner(net));
}

void hook_put_time(int source, uint32_t stream_time, tsynth_net* net)
{
	kalder_engine* e = rec_owner(net);
	if (e) kalder_record_put_time(source, kalder_get_history(2, stream_time, e), 0, e);
}

void hook_put_byte(uint8_t byte, tsynth_net* net)
{
	kalder_record_put_byte(byte, rec_owner(net));
}

void hook_put_varint(uint32_t value, tsynth_net* net)
{
	kalder_record_put_varint(value, rec_owner(net));
}

void hook_put_time_now(int source, tsynth_net* net)
{
	kalder_record_put_time(source, 0, 1, rec_owner(net));
}

const tsynth_record_hooks g_record_hooks = { hook_recording, hook_take, hook_tracks, hook_lock, hook_unlock,
	hook_has_space, hook_put_time, hook_put_byte, hook_put_varint, hook_put_time_now };

}

void kalder_record_install_hooks()
{
	tsynth_set_record_hooks(&g_record_hooks);
}

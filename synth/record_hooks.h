// Note recording by modules (Ctl2Note, and modules that detect notes or follow
// a signal): what a module sends is also written into the take of the song
// engine that owns its network. The engine lives above the network, so it
// installs these hooks; without them (or without an owner) nothing is recorded.
//
// The writes follow the engine's record format: a timed header, a code byte
// source * 8 + kind, the kind's fields. All run on the render thread.
#pragma once
#include <cstdint>

struct tsynth_net;

struct tsynth_record_hooks
{
	// True while the owner of `net` records a take.
	bool (*recording)(tsynth_net* net);
	// Takes started by the owner; a module's tracks belong to one take.
	uint32_t (*take)(tsynth_net* net);
	// Raises the take's track count of a record source to at least `count`;
	// returns the count it had before.
	int (*tracks)(int source, int count, tsynth_net* net);
	// The owner's record lock, needed only when the network renders with more
	// than one thread.
	void (*lock)(tsynth_net* net);
	void (*unlock)(tsynth_net* net);
	// True while the record ring has room for another record.
	bool (*has_space)(tsynth_net* net);
	// Starts a record of `source` at the song position rendered at `stream_time`
	// (ticks of 1/50000 s).
	void (*put_time)(int source, uint32_t stream_time, tsynth_net* net);
	void (*put_byte)(uint8_t byte, tsynth_net* net);
	void (*put_varint)(uint32_t value, tsynth_net* net);
	// Starts a record of `source` at the song position the owner plays now.
	void (*put_time_now)(int source, tsynth_net* net);
};

// Null removes them. Any thread; the hooks record must live as long as it is set.
void tsynth_set_record_hooks(const tsynth_record_hooks* hooks);
const tsynth_record_hooks* tsynth_get_record_hooks();

// Where a module's notes go in the current take: its first track, and the take
// that track belongs to (-1: none yet).
struct tsynth_record_place
{
	int32_t take;
	int32_t first_track;
};

// Records one note event a module sent at frame `offset` of the piece, once per
// output module, on the module's own tracks (first track + n for the n-th
// output). `no_fields_code` is the kind (the note-off) written without pitch,
// velocity and target. Nothing without the hooks, an owner or a running take.
void tsynth_record_note_event(int mod_num, int source, int code, int no_fields_code, int32_t pitch, int velocity,
	int offset, tsynth_record_place* place, tsynth_net* net);

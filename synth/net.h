// The synth network: an array of module slots joined by links, one queue of
// events per render piece, and the depth-first render that pulls sound from
// module 0 "Output" through its input links.
//
// Invariants the whole subsystem relies on:
// - Module numbers are slot indexes. A slot is in use while TSYNTH_FLAG_USED is
//   set; a free slot keeps only its old handler and type_num (for naming).
// - The slot array may move when a module is added: never keep a tsynth_module
//   pointer across tsynth_add_module. The event array may move whenever an event
//   is queued: never keep a tsynth_event pointer across a handler call.
// - Every module buffer holds max_buf_size floats; its empty count says how
//   many leading frames are known to be zero (>= the piece length: silent).
// - The render runs on the audio thread under the owner's host lock; the main
//   thread changes the structure only under that lock. The render only tries
//   module mutexes and never allocates in steady state.
#pragma once
#include "base/othread.h"
#include <atomic>
#include <cstddef>
#include <cstdint>

struct tsynth_net;
struct tsynth_module;
struct kalder_engine;
struct window;
struct osymtab;
struct ombrel_midi_client;

// Module handler commands (what each one carries is described at the handler
// contract in net.cpp and in the event record below).
#define TSYNTH_CMD_NOP 0
#define TSYNTH_CMD_GET_DATA_SIZE 1
#define TSYNTH_CMD_GET_NAME 2
#define TSYNTH_CMD_GET_INFO 3
#define TSYNTH_CMD_GET_COLOR 4
#define TSYNTH_CMD_GET_INPUTS 5
#define TSYNTH_CMD_GET_OUTPUTS 6
#define TSYNTH_CMD_GET_FLAGS 7
#define TSYNTH_CMD_GET_FLAGS2 8
#define TSYNTH_CMD_INIT 9
#define TSYNTH_CMD_SETUP_FINISHED 10
#define TSYNTH_CMD_BEFORE_SAVE 11
#define TSYNTH_CMD_AFTER_SAVE 12
#define TSYNTH_CMD_CLEAN 13
#define TSYNTH_CMD_RENDER_BEGIN 14
#define TSYNTH_CMD_RENDER 15
#define TSYNTH_CMD_NOTE_ON 16
#define TSYNTH_CMD_SET_PITCH 17
#define TSYNTH_CMD_SET_VELOCITY 18
#define TSYNTH_CMD_SAMPLE_OFFSET 19
#define TSYNTH_CMD_SAMPLE_OFFSET_REL 20
#define TSYNTH_CMD_NOTE_OFF 21
#define TSYNTH_CMD_ALL_NOTES_OFF 22
#define TSYNTH_CMD_SET_LOCAL_CTL 23
#define TSYNTH_CMD_SET_GLOBAL_CTL 24
#define TSYNTH_CMD_RESET_PHASE 25
#define TSYNTH_CMD_SET_FLAGS 26
#define TSYNTH_CMD_CLEAR_FLAGS 27
#define TSYNTH_CMD_SILENCED 28
#define TSYNTH_CMD_SET_TUNE 29
#define TSYNTH_CMD_SPEED_CHANGED 30
#define TSYNTH_CMD_PLAY 31
#define TSYNTH_CMD_STOP 32
#define TSYNTH_CMD_INPUTS_CHANGED 33
#define TSYNTH_CMD_OUTPUTS_CHANGED 34
#define TSYNTH_CMD_CLOSE 35
#define TSYNTH_CMD_READ_DATA 36
#define TSYNTH_CMD_WRITE_DATA 37
#define TSYNTH_CMD_SET_SLOT 38

// Answers to TSYNTH_CMD_RENDER.
#define TSYNTH_RENDER_NOTHING 0   // nothing written: the network clears what is not known silent
#define TSYNTH_RENDER_WRITTEN 1
#define TSYNTH_RENDER_SILENCE 2   // the handler wrote zeros itself
#define TSYNTH_RENDER_CHECK 3     // written, maybe silent: the network scans the range

// Module flags (`flags`). Handlers declare theirs as the answer to
// TSYNTH_CMD_GET_FLAGS; the network and the editors own the others.
#define TSYNTH_FLAG_USED 0x1
#define TSYNTH_FLAG_NO_OUTPUT_BUFFERS 0x2   // module "Output"; its scopes show the inputs
#define TSYNTH_FLAG_GENERATOR 0x8
#define TSYNTH_FLAG_EFFECT 0x10             // inputs no source wrote in a piece are cleared
#define TSYNTH_FLAG_INITIALISED 0x40        // TSYNTH_CMD_INIT has returned
#define TSYNTH_FLAG_MUTE 0x80
#define TSYNTH_FLAG_SOLO 0x100
#define TSYNTH_FLAG_TEMPO 0x400             // wants TSYNTH_CMD_SPEED_CHANGED
#define TSYNTH_FLAG_PREVIEW 0x800           // the file dialog's preview module; not read here
#define TSYNTH_FLAG_SECOND_INPUT 0x2000     // reads its sources' outputs itself
#define TSYNTH_FLAG_BYPASS 0x4000
#define TSYNTH_FLAG_MUTEX 0x8000
#define TSYNTH_FLAG_IGNORE_MSB 0x10000      // mute, solo and bypass have no effect
#define TSYNTH_FLAG_NO_SCOPE 0x20000
#define TSYNTH_FLAG_NO_SOUND_OUTPUT 0x40000 // outputs carry no sound (control modules)
#define TSYNTH_FLAG_META_EDITING 0x80000    // a MetaModule whose inner project is being edited; not read here
#define TSYNTH_FLAG_PLAY_NOTICE 0x100000
#define TSYNTH_FLAG_RENDER_BEGIN 0x200000
#define TSYNTH_FLAG_FEEDBACK 0x400000       // a link between two such modules is not followed
#define TSYNTH_FLAG_STOP_NOTICE 0x800000
#define TSYNTH_FLAG_NO_RENDER 0x1000000     // takes events only, never TSYNTH_CMD_RENDER
#define TSYNTH_FLAG_SELECTED 0x2000000      // selected in the network editor

// Second flag word (`flags2`), the answer to TSYNTH_CMD_GET_FLAGS2.
#define TSYNTH_FLAG2_SILENCED_NOTICE 0x1
#define TSYNTH_FLAG2_EVENT_OUTPUT 0x2       // sends note and controller events to its output modules
#define TSYNTH_FLAG2_EVENT_INPUT 0x4        // takes events from its input modules
// Owned by the project files and the editors; the network never reads them.
#define TSYNTH_FLAG2_LOADED 0x20000000
#define TSYNTH_FLAG2_SAVE_MARK 0x40000000
#define TSYNTH_FLAG2_PLACEHOLDER 0x80000000u

// Network flags (`tsynth_net::flags`), fixed at creation. 0x1 and 0x2 belong to
// the owning engine.
#define TSYNTH_NET_FLAG_NO_VISUAL 0x4       // no scopes, no analysis buffer
#define TSYNTH_NET_FLAG_NO_MIDI 0x8
#define TSYNTH_NET_FLAG_NO_BUFFERS 0x10     // modules get no sound buffers

// `render_state` bits (one piece).
#define TSYNTH_RS_RENDERING 0x1
#define TSYNTH_RS_RENDERED 0x2
#define TSYNTH_RS_SILENCED 0x4
#define TSYNTH_RS_SOLO_PATH 0x8
#define TSYNTH_RS_BYPASSED 0x10
#define TSYNTH_RS_EXT_INPUTS 0x20   // an owner lent its own buffers as the inputs

// `shown_state` bits (what the views show).
#define TSYNTH_SHOWN_SILENCED 0x1
#define TSYNTH_SHOWN_SOLO_PATH 0x2
#define TSYNTH_SHOWN_BYPASSED 0x4
#define TSYNTH_SHOWN_MIDI_BOUND 0x8
#define TSYNTH_SHOWN_MIDI_SET 0x10

// `msb` bits of TSYNTH_CMD_SET_FLAGS / TSYNTH_CMD_CLEAR_FLAGS.
#define TSYNTH_MSB_MUTE 1
#define TSYNTH_MSB_SOLO 2
#define TSYNTH_MSB_BYPASS 4

#define TSYNTH_NAME_MAX 32          // bytes of a module name, without the zero
#define TSYNTH_SCOPE_SIZE 16384     // frames per scope ring (power of two)
#define TSYNTH_MAX_CTLS 127
#define TSYNTH_MIDI_OUT_NOTES 16
#define TSYNTH_PENDING_MAX 64       // events kept for a module whose mutex was busy

// One command for a module: queued for a piece or handed over at once. The
// target module is the argument of the queue operation, not a field.
struct tsynth_event
{
	uint32_t command;   // TSYNTH_CMD_
	int32_t id;         // note or voice id, -1 none; data block number for 36/37
	int32_t offset;     // frame in the piece (0 .. buf_size-1); value count for 36/37
	union
	{
		struct   // 16, 17, 18
		{
			int16_t note;       // MIDI numbering
			int16_t velocity;   // 0..256
			int32_t pitch;      // 1/256 semitone, larger = lower; note n untuned: (120 - n) * 256
		};
		struct   // 23, 24; numbers from 127 up address MIDI-out controller (number - 127)
		{
			uint16_t ctl_num;
			uint16_t ctl_val;   // 0..32768
		};
		struct   // 29; below -256 = keep the old value
		{
			int16_t finetune;
			int16_t relative_note;
		};
		uint8_t msb;   // 26, 27: TSYNTH_MSB_ bits
		struct         // 38
		{
			uint8_t slot_kind;   // 0 program change, 1 channel pressure, 2 pitch bend
			uint8_t slot_ctl;    // MIDI-out controller number + 1, 0 = none
		};
		struct   // 30
		{
			uint32_t tick_size;   // frames per tick * 256
			uint8_t ticks_per_line;
		};
		int32_t value;   // 19: sample offset * 256; 20: 0..0x7FFF of the length
		float* data;     // 36, 37
	};
};
static_assert(sizeof(tsynth_event) == 24, "tsynth_event is a 24-byte record");
static_assert(offsetof(tsynth_event, offset) == 8, "tsynth_event layout");
static_assert(offsetof(tsynth_event, note) == 16 && offsetof(tsynth_event, pitch) == 20, "tsynth_event layout");

// A module type: answers numbered commands. 0 always means "not handled"; the
// network then applies its default action. Module number -1: a type query
// (commands 1..8), which must not touch any module data.
typedef int64_t (*tsynth_handler)(int mod_num, tsynth_event* ev, tsynth_net* net);

// One parameter of a module; the value itself lives in the module's data.
struct tsynth_ctl
{
	const char* name;
	const char* label;     // unit, or options separated by ';'; "" = none
	int32_t min;
	int32_t max;           // >= min
	int32_t def;
	int32_t* val;          // the current real value, inside the module's data
	int32_t show_offset;   // added to the real value when shown
	int32_t normal_value;
	uint32_t show_flags;
	uint8_t type;          // 0 scaled (event 0..32768 onto min..max), 1 direct (clamped)
	uint8_t group;         // 0..31
	uint32_t midi_pars1;   // byte 0 kind (0 none), 1 channel, 2 curve
	uint32_t midi_pars2;   // low 16 bits number, byte 2 lower, byte 3 upper end (1/200)
	uint8_t midi_toggle;
};
#define TSYNTH_CTL_SCALED 0
#define TSYNTH_CTL_DIRECT 1

// A numbered data block of a module, saved with it.
struct tsynth_chunk
{
	void* data;      // omem block (its size is the block's size), may be null
	uint32_t flags;  // module-defined
	int32_t freq;    // module-defined sample rate, 0 = none
};

// Keeps what a module must not lose while its mutex was busy (note-offs,
// all-notes-off and clean, the last controller values) until the next piece in
// which the render gets the mutex. Created with the mutex.
struct tsynth_pending
{
	int32_t num;
	tsynth_event ev[TSYNTH_PENDING_MAX];
};

// A change counter the render counts up and the user interface reads while
// the render runs: every access is atomic (relaxed; only the change matters,
// not what it orders). Plain data, so the module slots it sits in stay
// copyable.
struct tsynth_change_counter
{
	uint16_t v;
	uint16_t load() const { return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(v)).load(std::memory_order_relaxed); }
	operator uint16_t() const { return load(); }
	uint16_t operator++(int) { return std::atomic_ref<uint16_t>(v).fetch_add(1, std::memory_order_relaxed); }
	uint16_t operator++() { return (uint16_t)(std::atomic_ref<uint16_t>(v).fetch_add(1, std::memory_order_relaxed) + 1); }
};

struct tsynth_module
{
	tsynth_net* net;
	uint32_t flags;          // TSYNTH_FLAG_
	uint32_t flags2;         // TSYNTH_FLAG2_
	uint8_t render_state;    // TSYNTH_RS_
	uint8_t shown_state;     // TSYNTH_SHOWN_; shared with the user interface: atomic access
	char name[TSYNTH_NAME_MAX + 1];
	int32_t type_num;        // number of this module among modules of its type
	tsynth_handler handler;
	void* data;              // the handler's private block, zero-filled
	float* channels_in[2];   // max_buf_size floats each, or null
	float* channels_out[2];
	int32_t in_empty[2];     // leading frames known to be zero
	int32_t out_empty[2];
	int32_t x, y;            // position in the network view
	uint8_t z;               // layer 0..7
	uint8_t color[3];        // red, green, blue
	uint16_t scale;          // 256 = 100 %
	int32_t visualizer_pars;
	int32_t* events;         // indexes into the network's events of this piece
	int32_t events_num;
	int32_t events_cap;
	float cpu_usage;         // percent, peak
	int32_t cpu_usage_ticks;
	int32_t midi_toggle_piece;
	int32_t finetune;        // 1/256 semitone
	int32_t relative_note;   // semitones
	int32_t input_num;       // channels 0..2
	int32_t output_num;
	int32_t* input_links;    // module numbers, -1 = empty place
	int32_t input_links_num;
	int32_t* output_links;
	int32_t output_links_num;
	float* scope[2];         // TSYNTH_SCOPE_SIZE floats each, or null
	tsynth_ctl* ctls;
	uint32_t ctls_num;
	uint32_t midi_in_flags;
	char* midi_out_name;
	int32_t midi_out;        // port, -1 none
	int32_t midi_out_ch;     // 0..15
	int32_t midi_out_bank;   // -1 none
	int32_t midi_out_prog;   // -1 none
	uint8_t midi_out_msb[3]; // controller number + 1 bound to program change, pressure, pitch bend
	uint8_t midi_out_msb_active;
	int32_t midi_out_note_id[TSYNTH_MIDI_OUT_NOTES];   // -1 free
	uint8_t midi_out_note[TSYNTH_MIDI_OUT_NOTES];
	window* visual;
	int32_t visual_height;
	uint16_t draw_counter;        // what the module's window shows changed
	uint16_t draw_counter_ui;     // the UI's copy after it redrew the window
	tsynth_chunk** chunks;   // indexed by chunk number; omem block of pointers
	// Allocated apart from the slot: the slot array moves when it grows, and a
	// mutex must not move while it may be held.
	omutex* mutex;
	int32_t frames;          // range of the current TSYNTH_CMD_RENDER
	int32_t offset;
	// What the user interface follows.
	const char* status;           // status text published by the module; null = none
	tsynth_change_counter values_counter;   // controller values changed
	uint16_t values_counter_ui;             // the UI's copy after it refreshed
	tsynth_change_counter layout_counter;   // controller definitions or ranges changed
	uint16_t layout_counter_ui;
	int32_t ctl_scroll;           // controller-panel scroll offset, pixels, <= 0
	// Render bookkeeping.
	int32_t scope_zero[2];        // zero frames last written in a row into each scope ring; atomic access
	tsynth_pending* pending;
};

// Scratch of one rendering thread (one per network). temp_buf are created by
// tsynth_init (unless TSYNTH_NET_FLAG_NO_BUFFERS); the resampler buffers on first
// use. Their contents are valid only until the next module uses them.
struct tsynth_thread
{
	int32_t index;
	tsynth_net* net;
	float* temp_buf[2];     // max_buf_size floats each
	float* rs_buf[4];       // resampler inputs: kinds 0/2 channels 0, 1; kind 1 channels 0, 1
	int32_t rs_buf_size[4]; // floats
};

struct tsynth_net
{
	uint32_t flags;          // TSYNTH_NET_FLAG_
	tsynth_module* mods;
	uint32_t mods_num;
	omutex mutex;            // for the owner; no network operation takes it
	tsynth_event* events;    // this piece's queue, in queuing order
	int32_t events_num;
	int32_t events_cap;
	ombrel_midi_client* midi_client;   // null: no MIDI
	osymtab* midi_in_map;    // MIDI controller bindings
	uint32_t* midi_in_mods;
	int32_t midi_in_mods_num;
	float* fft_buf;          // analysis buffer of fft_size floats
	int32_t fft_size;
	int32_t fft_pos;
	int32_t fft_mod;         // -1 none; stored by the user interface: atomic access
	uint8_t fft_ready;       // atomic: set (release) by the render, cleared by the reader
	int32_t sampling_freq;
	int32_t max_buf_size;    // frames of the longest piece (20 ms)
	int32_t global_volume;   // 256 = 100 %
	int32_t solo_active;
	int32_t buf_size;        // frames of the current piece
	uint32_t stream_time;    // ticks of the piece's first frame
	uint8_t cpu_usage_enable;   // bit 0: per module, bit 1: total
	// Activity the network view flashes (green, red): ticks of the last event,
	// 0 = none; the view resets a stamp once it is shown as old.
	uint32_t activity_time[2];
	float cpu_usage1;
	float cpu_usage2;
	uint32_t cpu_usage_t;
	kalder_engine* host;
	int32_t host_value;
	uint32_t render_counter;
	uint32_t change_counter;
	// Bumped by every change of a module's chunk table, of a chunk's data block
	// or of its flags (chunks.cpp, module removal): a save that copies chunk data
	// outside the host lock checks it to know the copy is whole.
	uint32_t chunk_changes;
	// Raised during a render by a module that must be rendered again although
	// it was silent and got no event (a nested song that plays on); cleared
	// when the render starts.
	uint8_t awake;
	tsynth_thread* th;
	int32_t th_num;
	uint8_t closing;
	void* in_buf;            // the caller's audio input of this piece
	int32_t in_type;         // 1 interleaved int16, else interleaved float
	int32_t in_channels;
	// Shared with the user interface through atomics (release by the render).
	int32_t scope_pos;       // 0..TSYNTH_SCOPE_SIZE-1
	int32_t hist_ptr;        // 0..7
	int32_t hist_scope_pos[8];
	int32_t hist_time[8];
	// Scratch for sorting one module's events (as long as the longest event list).
	int32_t* sort_buf;
	int32_t sort_cap;
	// The render's own stack of modules waiting for their sources, two words per
	// entry (module, next input link); one entry per slot, grown with the slots.
	int32_t* render_stack;
	int32_t render_stack_cap;   // entries
	int32_t render_depth;       // entries in use
	uint8_t events_capped;      // a piece hit TSYNTH_EVENTS_PER_PIECE; logged at close
	// Set by the owner (atomic) while nothing waits for the render in real time
	// (export, render to a file): modules may then allocate while rendering
	// rather than wait for the worker.
	uint8_t offline;
};

// Events one piece may queue: a module that forwards events to itself (or round a
// cycle) stops here instead of looping on the audio thread. Above what real
// modules send (32 gliding voices at the fastest step rate send about 21000).
#define TSYNTH_EVENTS_PER_PIECE 65536

// The MIDI client is reached through these hooks: the network runs without MIDI
// when they are absent (or opening fails), and tests can record what the render
// sends. send gets the raw bytes of one event: one MIDI message.
struct tsynth_midi_hooks
{
	int (*client_open)(tsynth_net* net, const char* client_name);   // 0: net->midi_client is set
	void (*client_close)(tsynth_net* net);
	int (*send)(tsynth_net* net, int port, uint32_t time, const uint8_t* data, int size);
	void (*close_port)(tsynth_net* net, int port);
	// The port number (>= 0) of a new output port on `device`, or -1.
	int (*open_port)(tsynth_net* net, const char* port_name, const char* device);
	// send for the render's thread: must neither wait nor allocate nor log. Null:
	// the render uses send.
	int (*send_rt)(tsynth_net* net, int port, uint32_t time, const uint8_t* data, int size);
};
// Null restores "no MIDI". Affects networks created afterwards (client) and
// every send.
void tsynth_set_midi_hooks(const tsynth_midi_hooks* hooks);
const tsynth_midi_hooks* tsynth_get_midi_hooks();

// Services of the host of the network's owning engine (`host`), reached without
// the engine's record: the engine layer installs its host-callback caller here
// at start-up (it answers 0 for an engine without a callback). The codes are
// the host callback's. Null: no host services.
#define TSYNTH_HOST_INPUT_ON 6    // the module wants the audio input
#define TSYNTH_HOST_INPUT_OFF 7   // ... no longer
typedef int (*tsynth_host_fn)(int code, kalder_engine* host);
inline tsynth_host_fn tsynth_host_hook = nullptr;

// Lifecycle, slots and links (net.cpp).
int tsynth_init(uint32_t flags, int sampling_freq, int bpm, int speed, kalder_engine* host, int host_value,
	tsynth_net* net);
int tsynth_close(tsynth_net* net);   // frees the record too (it must come from omem_new)
int tsynth_clear(tsynth_net* net);
int tsynth_add_module(int mod_num, tsynth_handler handler, const char* name, uint32_t flags, int x, int y,
	int z, int bpm, int speed, tsynth_net* net);
int tsynth_remove_module(int mod_num, tsynth_net* net);
int tsynth_trim_module_slots(tsynth_net* net);
int tsynth_rename(int mod_num, const char* name, tsynth_net* net);
int tsynth_change_module_flags(int mod_num, uint32_t set, uint32_t clear, tsynth_net* net);
int tsynth_change_module_flags2(int mod_num, uint32_t set, uint32_t clear, tsynth_net* net);
omutex* tsynth_get_module_mutex(int mod_num, tsynth_net* net);
int tsynth_check_link(int mod1, int mod2, tsynth_net* net);
int tsynth_make_link(int dst, int src, tsynth_net* net);
int tsynth_make_link_with_slots(int dst, int src, int dst_slot, int src_slot, tsynth_net* net);
int tsynth_remove_link(int mod1, int mod2, tsynth_net* net);
int tsynth_add_link(int to_inputs, int mod_num, int linked_mod, int slot, tsynth_net* net);
int64_t tsynth_empty_handler(int mod_num, tsynth_event* ev, tsynth_net* net);
// The flag word is shared: the audio thread changes mute, solo and bypass while
// the main thread changes the selection. Both change their bits with an atomic
// read-modify-write so neither loses the other's.
inline void tsynth_flags_set(tsynth_module* m, uint32_t bits)
{
	std::atomic_ref<uint32_t>(m->flags).fetch_or(bits, std::memory_order_relaxed);
}
inline void tsynth_flags_clear(tsynth_module* m, uint32_t bits)
{
	std::atomic_ref<uint32_t>(m->flags).fetch_and(~bits, std::memory_order_relaxed);
}
inline uint32_t tsynth_flags_get(const tsynth_module* m)
{
	return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(m->flags)).load(std::memory_order_relaxed);
}
// Valid module number of a used slot.
inline bool tsynth_module_used(int mod_num, const tsynth_net* net)
{
	return net && mod_num >= 0 && (uint32_t)mod_num < net->mods_num &&
		(tsynth_flags_get(&net->mods[mod_num]) & TSYNTH_FLAG_USED);
}

// Channel counts (the buffers never change; counts move within them).
int tsynth_get_number_of_inputs(int mod_num, tsynth_net* net);
int tsynth_get_number_of_outputs(int mod_num, tsynth_net* net);
int tsynth_set_number_of_inputs(int count, int mod_num, tsynth_net* net);
int tsynth_set_number_of_outputs(int count, int mod_num, tsynth_net* net);

// Controllers (ctl.cpp). Their numbers are the order of registration, which the
// project files and patterns refer to: a module type never reorders them.
#define TSYNTH_CTL_TEXT_SIZE 256   // bytes tsynth_get_ctl_val_str may write, zero included
int tsynth_resize_ctls_storage(int mod_num, int n, tsynth_net* net);
int tsynth_set_number_of_ctls(int mod_num, int n, tsynth_net* net);
// The new controller's number, -1 for an invalid module or no memory. `def` is
// written through `val`; normal_value -1 means `max`.
int tsynth_register_ctl(int mod_num, const char* name, const char* label, int min, int max, int def, int type,
	int32_t* val, int normal_value, int group, tsynth_net* net);
// Negative arguments keep the old limit; the current value is clamped into the range.
int tsynth_change_ctl_limits(int mod_num, int ctl_num, int min, int max, int normal_value, tsynth_net* net);
int tsynth_set_ctl_show_offset(int mod_num, int ctl_num, int offset, tsynth_net* net);
int tsynth_set_ctl_flags(int mod_num, int ctl_num, uint32_t flags, tsynth_net* net);
// The event value 0..32768 of a real value (from_min 0: as shown, offset included;
// else counted from `min`); -1 for an invalid module.
int tsynth_normalize_ctl_value(int mod_num, int ctl_num, int value, int from_min, tsynth_net* net);
// The shown text of an event value into `text` (TSYNTH_CTL_TEXT_SIZE bytes);
// -1 (and an empty text) for an invalid module or controller.
int tsynth_get_ctl_val_str(int mod_num, int ctl_num, int value, char* text, tsynth_net* net);

// Data chunks (chunks.cpp), numbered 0 .. TSYNTH_MAX_CHUNKS-1 per module.
#define TSYNTH_MAX_CHUNKS 65536
#define TSYNTH_CHUNK_FLAG_NO_SAVE 0x20   // the module files skip this chunk
// The new zero-filled data, or null (no memory, bad numbers; an old chunk n stays).
void* tsynth_new_chunk(int mod_num, int n, size_t size, uint32_t flags, int freq, tsynth_net* net);
// Installs {data, flags, freq} as chunk n. The network owns `chunk->data` from
// here on, also when this fails (-1), so a caller never frees it.
int tsynth_insert_chunk(int mod_num, int n, const tsynth_chunk* chunk, tsynth_net* net);
// Frees chunk n's data and keeps `data` instead; -1 (the block stays the
// caller's) when there is no chunk n.
int tsynth_replace_chunk_data(int mod_num, int n, void* data, tsynth_net* net);
void* tsynth_get_chunk(int mod_num, int n, tsynth_net* net);
// Chunk n's data holding at least `size` bytes (exactly `size` with `shrink`);
// bytes added are zero. *created (may be null) = 1 when the chunk was made.
void* tsynth_get_or_new_chunk(int mod_num, int n, size_t size, int* created, int shrink, tsynth_net* net);
// 0 and the values (any out pointer may be null), 1 when there is no chunk n.
int tsynth_get_chunk_info(int mod_num, int n, tsynth_net* net, size_t* size, uint32_t* flags, int* freq);
int tsynth_set_chunk_info(int mod_num, int n, tsynth_net* net, uint32_t flags, int freq);
int tsynth_change_chunk_flags(int mod_num, int n, tsynth_net* net, uint32_t set, uint32_t clear);
// The resized data (bytes added are zero), or null: no chunk, no data, no memory.
void* tsynth_resize_chunk(int mod_num, int n, size_t size, tsynth_net* net);
int tsynth_remove_chunk(int mod_num, int n, tsynth_net* net);

// Events and immediate commands (net_events.cpp). Queuing: render thread only.
void tsynth_clear_events(tsynth_net* net);
int tsynth_add_event(int mod_num, const tsynth_event* ev, tsynth_net* net);
int tsynth_add_event_to_outputs(tsynth_module* mod, const tsynth_event* ev, tsynth_net* net);
int tsynth_add_note_to_outputs(tsynth_module* mod, const tsynth_event* ev, tsynth_net* net, int pitch);
int64_t tsynth_handle_event(int mod_num, tsynth_event* ev, tsynth_net* net);
int64_t tsynth_set_ctl(int mod_num, int ctl_num, int ctl_val, tsynth_net* net);
int64_t tsynth_do_command(int mod_num, uint32_t command, tsynth_net* net);
// The default store of commands 23 and 24.
void tsynth_set_ctl_from_event(tsynth_module* mod, const tsynth_event* ev);

// The render (net_render.cpp).
void tsynth_set_render_piece(int frames, uint32_t stream_time, void* in_buf, int in_type, int in_channels,
	tsynth_net* net);
void tsynth_render_all(tsynth_net* net);
// True after tsynth_render_all when the piece changed nothing: no event, no
// module awake or holding events back, and every sound buffer that reaches
// past a module silent for the whole piece. Rendering such a network again
// without input computes the same silence.
bool tsynth_net_quiet(const tsynth_net* net);
int tsynth_render_module(int mod_num, tsynth_net* net);
// Output bookkeeping after a render call over offset .. offset + frames with the
// handler's answer, including the clearing of a silenced module's outputs.
void tsynth_update_output_silence(int offset, int frames, int64_t answer, tsynth_module* mod);
int64_t tsynth_bypass_handler(int mod_num, tsynth_event* ev, tsynth_net* net);
void tsynth_cpu_meter_begin(uint32_t stream_time, tsynth_net* net);
void tsynth_cpu_meter_end(int frames, tsynth_net* net);
// The scope ring of a module channel and the read position for `stream_time`;
// null when there is none.
float* tsynth_get_scope(int channel, int* pos, int* size, int mod_num, uint32_t stream_time, tsynth_net* net);
// The analysis buffer handshake for the reader: true when fft_buf holds a full
// block (acquire); release it after use so the render fills it again.
bool tsynth_fft_ready(tsynth_net* net);
void tsynth_fft_release(tsynth_net* net);

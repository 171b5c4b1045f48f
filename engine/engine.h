// The song engine: the record that plays a project. It owns the synth network,
// the pattern tables and play states, the rings between the user interface and
// the audio thread, the undo journal, the recording ring, the render history and
// the MIDI keyboard inputs.
//
// Invariants every engine file relies on:
// - The engine never locks by itself: its owner's host callback offers the lock
//   (KALDER_CB_LOCK / KALDER_CB_UNLOCK), and structural edits happen under it.
// - The render reads `alive` without a lock and does nothing while it is 0; an
//   engine is never freed while `alive` is 1.
// - Every optional part (rings, live block, MIDI keyboards, undo) may be null or
//   absent after a failed allocation or by the creation flags: readers test.
// - Time stamps are ticks of 1/50000 s (unsigned 32-bit, wrapping).
// - A pattern has 1..KALDER_MAX_TRACKS tracks; every play state has exactly that
//   many track slots.
#pragma once
#include "base/othread.h"
#include "base/undo.h"
#include "synth/midi_io.h"
#include "synth/net.h"
#include <cstddef>
#include <cstdint>

struct window;
struct ombrel_sound;
struct oring_buf;
struct osymtab;
struct image;
struct kalder_engine;

// Engine flags (`flags`): given at creation and kept; the bits marked "effect
// 0x34" and the export / no-output bits change later.
#define KALDER_ENGINE_FLAG_CREATE_PATTERN 0x1
#define KALDER_ENGINE_FLAG_NET2 0x2                 // network flag 0x2 (the network's owner bit)
#define KALDER_ENGINE_FLAG_NOT_ALIVE 0x4            // the creator switches `alive` on later
#define KALDER_ENGINE_FLAG_NO_UNDO 0x8              // no journal, no record ring, no record mutex
#define KALDER_ENGINE_FLAG_NO_GUI 0x10              // no engine-to-UI ring, no icon atlas, no play marker
#define KALDER_ENGINE_FLAG_NO_VISUAL 0x20           // network without visualisation
#define KALDER_ENGINE_FLAG_NO_MIDI 0x40             // network without MIDI, no MIDI keyboards
#define KALDER_ENGINE_FLAG_NESTED 0x80              // engine inside a module: part of its project
#define KALDER_ENGINE_FLAG_NO_LIVE 0x100            // no live-event ring, no live-note table
#define KALDER_ENGINE_FLAG_NO_MOD_BUFFERS 0x200     // network without module sound buffers
#define KALDER_ENGINE_FLAG_NO_SORT 0x400            // kalder_sort_patterns does nothing
#define KALDER_ENGINE_FLAG_GROW_PLAY_STATES 0x800   // no play states at creation; grown on demand
#define KALDER_ENGINE_FLAG_SELF_RENDER 0x1000       // the transport renders a short piece itself
#define KALDER_ENGINE_FLAG_NET1 0x2000              // network flag 0x1 (the network's owner bit)
#define KALDER_ENGINE_FLAG_NO_OUTPUT 0x4000         // only during kalder_render_no_output
#define KALDER_ENGINE_FLAG_SUPERTRACKS 0x8000
#define KALDER_ENGINE_FLAG_NO_TICK0_SLIDES 0x10000  // effect 0x34
#define KALDER_ENGINE_FLAG_NO_TICK0_VEL_SLIDES 0x20000   // effect 0x34
#define KALDER_ENGINE_FLAG_STRICT_LIVE_ROUND_ROBIN 0x40000   // effect 0x34
#define KALDER_ENGINE_FLAG_EXPORTING 0x80000        // WAV export running; load meters pause

// Song flags (`song_flags`): which synchronisation input the engine obeys.
#define KALDER_SONG_FLAG_MIDI_START_STOP 0x1
#define KALDER_SONG_FLAG_MIDI_CLOCK 0x2
#define KALDER_SONG_FLAG_MIDI_SONG_POS 0x4
#define KALDER_SONG_FLAG_SYSEX_START_STOP 0x8
#define KALDER_SONG_FLAG_SYSEX_TEMPO 0x10
#define KALDER_SONG_FLAG_SYSEX_POS 0x20
#define KALDER_SONG_FLAGS_DEFAULT 9

// Host callback codes.
#define KALDER_CB_LOCK 0
#define KALDER_CB_UNLOCK 1
#define KALDER_CB_STOP_SLOT 2
#define KALDER_CB_START_SLOT 3
#define KALDER_CB_SET_SYNC 4
#define KALDER_CB_SYNC_OFFSET 5
#define KALDER_CB_INPUT_ON 6
#define KALDER_CB_INPUT_OFF 7
#define KALDER_CB_SLOT_STOPPED 8   // non-zero answer: slot 0 is stopped, the caller renders itself

// `engine` is null for the lock and unlock around creation.
typedef int (*kalder_engine_callback)(int code, void* callback_data, kalder_engine* engine);

// Undo action codes (the `type` of an undo_action). Codes above 46 change nothing.
#define KALDER_ACTION_CHANGE_EVENT 0
#define KALDER_ACTION_CHANGE_EVENT2 1
#define KALDER_ACTION_INSERT 2
#define KALDER_ACTION_BACKSPACE 3
#define KALDER_ACTION_SELECTION_OP 4
#define KALDER_ACTION_CLEAR_PATTERN 5
#define KALDER_ACTION_SHRINK 6
#define KALDER_ACTION_EXPAND 7
#define KALDER_ACTION_SLICE 8
#define KALDER_ACTION_EDIT_TRACK 9
#define KALDER_ACTION_PATTERN_SIZE 10
#define KALDER_ACTION_PATTERN_ICON 11
#define KALDER_ACTION_PATTERN_ICON_COLOR 12
#define KALDER_ACTION_PATTERN_NAME 13
#define KALDER_ACTION_PATTERN_FLAGS 14
#define KALDER_ACTION_MOVE_PATTERNS 15
#define KALDER_ACTION_UNMUTE_PATTERNS 16
#define KALDER_ACTION_PATTERN_MUTE_SOLO 17
#define KALDER_ACTION_NEW_PATTERN 18
#define KALDER_ACTION_DELETE_PATTERNS 19
#define KALDER_ACTION_CLONE_PATTERN 20
#define KALDER_ACTION_DETACH_PATTERN 21
#define KALDER_ACTION_INJECT_PATTERNS 22
#define KALDER_ACTION_MOVE_MODULE 23
#define KALDER_ACTION_MODULE_FLAGS 24
#define KALDER_ACTION_UNMUTE_MODULES 25
#define KALDER_ACTION_MODULE_TUNE 26
#define KALDER_ACTION_MODULE_NAME 27
#define KALDER_ACTION_MODULE_COLOR 28
#define KALDER_ACTION_MODULE_LAYER 29
#define KALDER_ACTION_MODULE_SCALE 30
#define KALDER_ACTION_MODULE_VISUALIZER 31
#define KALDER_ACTION_MODULE_MIDI_IN 32
#define KALDER_ACTION_TOGGLE_LINK 33
#define KALDER_ACTION_ADD_LINKS 34
#define KALDER_ACTION_REMOVE_LINKS 35
#define KALDER_ACTION_NEW_MODULE 36
#define KALDER_ACTION_DELETE_MODULES 37
#define KALDER_ACTION_CHANGE_MODULE 38
#define KALDER_ACTION_LOAD_MODULE 39
#define KALDER_ACTION_EXCHANGE_MODULES 40
#define KALDER_ACTION_CTL_MIDI 41
#define KALDER_ACTION_PASTE_DATA 42
#define KALDER_ACTION_RESTART_POSITION 43
#define KALDER_ACTION_SONG_FLAGS 44
#define KALDER_ACTION_TOGGLE_SUPERTRACKS 45
#define KALDER_ACTION_SUPERTRACK_MUTE 46
#define KALDER_ACTIONS 47

// Sizes.
#define KALDER_MAX_TRACKS 32           // tracks of a pattern and of a play state
#define KALDER_MAX_LINES 1048576       // lines of a pattern
#define KALDER_MAX_PLAY_STATES 64
#define KALDER_PLAYING_PATS 128        // room of `playing_pats`
#define KALDER_JAM_TRACKS 32
#define KALDER_PAT_SLOTS_STEP 16       // the slot arrays grow by this many slots
#define KALDER_VERSION 0x02010002      // project format version written by this program
#define KALDER_BLOCK_IDS 68
#define KALDER_MODULE_TYPES 44         // slots of the module type table
#define KALDER_USER_CMDS_SIZE 4096     // bytes of the command ring
#define KALDER_UI_MSGS_SIZE 5120       // asked of the engine-to-UI ring (rounded up to 8192)
#define KALDER_LIVE_EVENTS 256         // slots of the live-event ring
#define KALDER_LIVE_NOTES 64
#define KALDER_REC_BUF_SIZE 16384      // bytes of the record ring (positions masked with 0x3FFF)
#define KALDER_REC_SOURCES 6
#define KALDER_HIST_SLOTS 4
#define KALDER_HIST_ENTRIES 64         // entry e is e/64 s after the slot's time
#define KALDER_MIDI_KBDS 5             // 0..3 "Keyboard1".."Keyboard4", 4 the public port (never opened)
#define KALDER_MIDI_LEARN 4

// One pattern cell (8 bytes), also the first 8 bytes of a command.
struct kalder_pattern_event
{
	uint8_t note;         // 0 empty, 1..127 notes, 128..140 special commands
	uint8_t velocity;     // 0 none, 1..129 = velocity + 1
	uint16_t module;      // module number + 1, 0 none
	uint16_t ctl_effect;  // high byte controller + 1 (0 none), low byte effect code
	uint16_t value;       // controller or effect value (XX high, YY low)
};
static_assert(sizeof(kalder_pattern_event) == 8, "a pattern cell is one 8-byte store");

// Pattern flags (`kalder_pattern::flags`).
#define KALDER_PATTERN_FLAG_NO_ICON 1
#define KALDER_PATTERN_FLAG_NO_NOTES_OFF 2   // the render leaves the notes on at the pattern's end

struct kalder_pattern
{
	kalder_pattern_event* data;   // data_xsize x data_ysize cells, line after line
	int32_t data_xsize;           // allocated tracks per line: the row stride
	int32_t data_ysize;           // allocated lines
	int32_t id;                   // unique, from next_pat_id; names a clone's parent in files
	int32_t channels;             // visible tracks, <= data_xsize
	int32_t lines;                // visible lines, <= data_ysize
	int32_t ysize;                // timeline height; 32 = one supertrack row
	uint32_t flags;               // KALDER_PATTERN_FLAG_
	char* name;                   // owned omem copy, null = none
	uint16_t icon[16];            // rows top first; bit 15 = leftmost pixel
	uint8_t fg_color[3];          // red, green, blue
	uint8_t bg_color[3];
	int32_t icon_num;             // atlas cell, -1 none
};

// Placement flags (`kalder_pattern_info::flags`). Files keep them without bits 30, 31.
#define KALDER_PATTERN_INFO_FLAG_CLONE 1
#define KALDER_PATTERN_INFO_FLAG_SELECTED 2
#define KALDER_PATTERN_INFO_FLAG_MUTE 8
#define KALDER_PATTERN_INFO_FLAG_SOLO 0x10
#define KALDER_PATTERN_INFO_FLAG_LOADED 0x40000000u   // made by the load or merge in progress
#define KALDER_PATTERN_INFO_FLAG_MARK 0x80000000u     // temporary mark of the saver and the delete action

// One per slot; moved together with its slot.
struct kalder_pattern_info
{
	uint32_t flags;         // KALDER_PATTERN_INFO_FLAG_
	int32_t parent;         // for a clone: the slot of the pattern it copies
	int32_t x;              // first line on the timeline
	int32_t y;              // vertical position; 32 units per supertrack row
	int32_t saved_x;        // position at the start of a timeline drag; never saved
	int32_t saved_y;
	int32_t play_track;     // play state that plays this placement (kalder_sort_patterns)
	int32_t notes_tracks;   // render side: bit t while track t of this placement sounds
};

// Track state flags (`kalder_track_state::flags`).
#define KALDER_TRACK_FLAG_SLIDE 0x1
#define KALDER_TRACK_FLAG_VIBRATO 0x2
#define KALDER_TRACK_FLAG_ARPEGGIO_PITCH 0x4   // the plain pitch must be sent again when it ends
#define KALDER_TRACK_FLAG_REPEAT 0x8
#define KALDER_TRACK_FLAG_CUT 0x10
#define KALDER_TRACK_FLAG_CUT_VELOCITY 0x20
#define KALDER_TRACK_FLAG_DELAY 0x40
#define KALDER_TRACK_FLAG_REPLAY 0x80
#define KALDER_TRACK_FLAG_NOTE 0x100
#define KALDER_TRACK_FLAG_SEND_PITCH 0x200
#define KALDER_TRACK_FLAG_SEND_VELOCITY 0x400

struct kalder_track_state
{
	int32_t base_pitch;     // 1/256 semitone, larger = lower
	int32_t note_pitch;     // base_pitch moved by pitch bends
	int32_t cur_pitch;      // moved by slides
	int32_t target_pitch;
	uint16_t slide_speed;   // pitch units per tick; 1024 after a reset
	uint16_t flags;         // KALDER_TRACK_FLAG_
	int16_t velocity;       // 0..256
	int16_t vel_slide;      // per tick
	uint16_t arpeggio;      // high byte: semitones of step 2, low byte: of step 3
	uint8_t vib_depth;
	uint8_t vib_rate;
	int32_t vib_phase;
	uint8_t counter;        // ticks until a delayed/repeated/cut note acts; 0x41..0x5F line fraction
	uint8_t reserved[3];
};

// Per-track memory of what a playing pattern (or the jam tracks) sounds.
struct kalder_play_state
{
	kalder_track_state tracks[KALDER_MAX_TRACKS];
	uint32_t notes_on;                      // bit t while track t's note sounds
	int16_t track_mod[KALDER_MAX_TRACKS];   // module playing track t's note, -1 none
	uint8_t initialised;   // reset for its current pattern; 0 after its notes were turned off
	uint8_t tracks_used;   // tracks that belong to the patterns playing through this state
};

// Command ring record (16 bytes); bytes 0..7 are a pattern cell.
struct kalder_user_event
{
	uint8_t note;         // 1..127 note, 128..140 command code, 0 none
	uint8_t velocity;     // 0 none, 1..129 = velocity + 1
	uint16_t module;      // module number + 1, 0 none
	uint16_t ctl_effect;  // high byte controller + 1, low byte effect code
	uint16_t value;       // for 132 the pattern slot + 1 to loop; for 136, 137 the line
	uint8_t track;        // jam track 0..31; 32 and above: discarded unread
	uint8_t reserved1;
	uint16_t reserved2;
	uint32_t time;        // ticks; 0 = at the next piece
};
static_assert(sizeof(kalder_user_event) == 16, "command ring records are 16 bytes");

// Live-event flags.
#define KALDER_LIVE_FLAG_ON 0x1             // clear = note off
#define KALDER_LIVE_FLAG_NO_RETRIGGER 0x2
#define KALDER_LIVE_FLAG_MIDI_COPY 0x8      // copy for a module that takes MIDI input
#define KALDER_LIVE_FLAG_NO_RECORD 0x10
#define KALDER_LIVE_SOURCE_SHIFT 5          // bits 5..7; 3 = MIDI keyboard
#define KALDER_LIVE_KIND_SHIFT 8            // bits 8..9: 0 note, 1 pitch, 2 and 3 only echoed
#define KALDER_LIVE_CHANNEL_SHIFT 10        // bits 10..14
#define KALDER_LIVE_IDENTITY_MASK 0x7FE0    // bits 5..14: equal for the events of one note

struct kalder_live_event
{
	int32_t note;        // kind 0: note (0 = lowest C); kind 1: pitch
	uint8_t velocity;    // 0..128
	uint8_t reserved;
	uint16_t module;
	uint32_t flags;      // KALDER_LIVE_FLAG_ and fields
	uint32_t time;       // ticks; 0 = at the next piece
};
static_assert(sizeof(kalder_live_event) == 16, "live-event ring records are 16 bytes");

struct kalder_live_note
{
	int32_t note;        // or pitch
	int16_t module;
	uint16_t reserved1;
	uint32_t flags;      // of the live event that started it
	int8_t jam_track;    // -1 none
	uint8_t active;
	uint16_t reserved2;
};
static_assert(sizeof(kalder_live_note) == 16);

// The live-event ring and live-note table: one allocation. `read` is written only
// by the audio thread, `write` only by the sender; each publishes with release
// ordering and reads the other's with acquire ordering (__atomic builtins).
struct kalder_live_events
{
	kalder_live_event slots[KALDER_LIVE_EVENTS];
	uint32_t read;             // 0..255
	uint32_t write;            // 0..255
	int32_t last_jam_track;    // -1 at creation
	int32_t last_rec_line;     // song line of the last live note while recording
	kalder_live_note live_notes[KALDER_LIVE_NOTES];
	uint32_t live_notes_num;   // highest active entry + 1
	int32_t velocity_scale;    // 128 = 100 %
};

// Engine-to-UI ring record (20 bytes).
#define KALDER_UI_MSG_ECHO 0      // keyboard echo: the live event as handled
#define KALDER_UI_MSG_NOTICE 1    // transport notice
#define KALDER_UI_MSG_WINDOW 2    // window event (MIDI shortcuts)
// The window manager's key event types, as such a window event carries them.
#define KALDER_UI_KEY_DOWN 18
#define KALDER_UI_KEY_UP 19
#define KALDER_NOTICE_PLAY 0
#define KALDER_NOTICE_STOP 1
#define KALDER_NOTICE_CLEAN 2
#define KALDER_NOTICE_LOOP_LEFT 3
struct kalder_ui_msg
{
	int32_t kind;   // KALDER_UI_MSG_
	union
	{
		kalder_live_event echo;   // flags bits 16..20 jam track, bit 15 first sounding note
		struct
		{
			int32_t code;         // KALDER_NOTICE_
			uint8_t zero[12];
		} notice;
		struct
		{
			uint16_t type;        // EVT_KEY_DOWN (18) or EVT_KEY_UP (19)
			int16_t x;            // note, controller, parameter or program number
			int16_t y;            // MIDI channel 0..15
			uint16_t key;         // 0x97 note, 0x98 controller, 0x99 NRPN, 0x9A RPN, 0x9B program
			int16_t pressure;     // velocity x 8, or 1024
			uint8_t zero[6];
		} win;
	};
};
static_assert(sizeof(kalder_ui_msg) == 20, "engine-to-UI records are 20 bytes");

// One entry of the unsafe event list (32 bytes).
struct kalder_unsafe_event
{
	uint16_t module;
	uint8_t reserved[6];
	tsynth_event event;
};
static_assert(sizeof(kalder_unsafe_event) == 32);

// Render request, filled by the caller of kalder_render_piece_of_sound.
struct kalder_render_req
{
	int32_t in_type;          // 1 int16, 2 float
	void* in_buf;             // frames x in_channels interleaved, or null
	int32_t in_channels;
	int32_t out_type;         // 1 int16, 2 float; other values leave out_buf untouched
	void* out_buf;            // frames x out_channels interleaved, or null
	int32_t frames;
	int32_t out_channels;
	int32_t out_latency[2];   // frames; their sum is the time from rendering to hearing
	uint32_t out_time;        // ticks at which the first frame is heard
	int32_t* module_files;    // null, or a file handle per module slot (0 none)
	uint8_t silent;           // result: 1 when only silence was produced
};

#define KALDER_MIDI_SYNC_ANY (-1)
#define KALDER_MIDI_SYNC_NONE 256
#define KALDER_MIDI_MSG_BYTES 12

// The hooks that drive the framework's MIDI client (base/midi.h): the client
// "Kalder" opens on the owning engine's sound stream. The application installs
// them with tsynth_set_midi_hooks before it creates engines.
const tsynth_midi_hooks* tsynth_midi_client_hooks();

struct kalder_midi_kbd
{
	int32_t port[KALDER_MIDI_KBDS];        // MIDI client port, -1 none
	int8_t channel[KALDER_MIDI_KBDS];      // 0..15, -1 every channel
	uint8_t status[KALDER_MIDI_KBDS];      // running status
	uint8_t last_cc[KALDER_MIDI_KBDS];     // 255 none
	uint16_t rpn[KALDER_MIDI_KBDS];        // 0x3FFF none
	uint16_t nrpn[KALDER_MIDI_KBDS];
	int16_t data_msb[KALDER_MIDI_KBDS];    // -1 none
	uint8_t no_vel;                        // notes from MIDI play at full velocity
	int32_t oct_off;                       // octaves added to MIDI notes
	int32_t sync_src;                      // KALDER_MIDI_SYNC_ANY / _NONE / entry index
	kalder_midi_msg learn[KALDER_MIDI_LEARN];
	int32_t learn_cap;                     // set by the user interface, at most 4
	int32_t learn_num;
	// Decoder: the data bytes of the message being collected, per entry.
	uint8_t msg[KALDER_MIDI_KBDS][KALDER_MIDI_MSG_BYTES];
	uint8_t msg_len[KALDER_MIDI_KBDS];
};

// The kept blocks of one module: records of int32 block number, uint32 size and
// the payload, in file order. `owner` is the module's mutex when they were
// kept: a module made later in the same slot has another one.
struct kalder_kept_module
{
	const void* owner;
	void* blocks;   // omem, or null
};

struct kalder_engine
{
	window* win;                  // host window; null without user interface
	ombrel_sound* sound;          // or null
	int32_t alive;                // 1 while the engine may render
	uint32_t flags;               // KALDER_ENGINE_FLAG_
	uint32_t song_flags;          // KALDER_SONG_FLAG_
	int32_t freq;                 // frames per second
	int32_t piece_offset;         // frames from the request start to the network piece
	kalder_engine_callback callback;
	void* callback_data;
	int32_t host_locks;           // host locks taken through kalder_host and not yet released
	int32_t blocks_locked;        // file blocks written while a host lock was held: none should be
	int32_t sync_offset;          // frame offset for KALDER_CB_SYNC_OFFSET
	uint32_t version;             // project format version of the data (KALDER_VERSION at creation)
	kalder_midi_kbd* midi_kbd;    // or null
	uint8_t midi_import_speed;    // 3
	uint8_t midi_import_no_delay; // 0

	// Transport and song position.
	int32_t playing;
	int32_t recording;            // 0 off, 1 recording, 2 stop requested
	uint32_t play_request_ms[2];  // millisecond clock at the end of every play call
	int32_t loop_pat;             // slot that loops, -1 none
	int32_t next_loop_pat;        // slot that loops next, -1 none
	int32_t restart_pos;          // line where the song continues after its end
	uint8_t stop_at_end;          // 1: stop at the song end instead of continuing
	uint8_t clock_sync;           // 1 while MIDI clock drives the ticks
	int32_t clock_ticks;          // MIDI clock pulses not yet turned into ticks
	int32_t clock_piece;          // freq / 882: longest sub-piece under MIDI clock
	uint32_t tick_pos;            // position inside the tick, 1/256 frames
	int32_t line;                 // may be -1 just before playback starts
	int32_t tick;                 // 0 .. speed - 1
	uint8_t jump_request;         // the next line is jump_line
	uint8_t jump_mode;            // how effect 0x31 reads its value
	int32_t jump_line;
	uint16_t last_bpm;            // tempo last announced with command 30
	uint8_t last_speed;
	uint16_t bpm;                 // 1..16000
	uint8_t speed;                // ticks per line, >= 1
	uint8_t tgrid;                // lines per beat
	uint8_t tgrid2;               // beats per bar
	uint32_t tempo_counter;       // changes of tempo, speed or grid by effects
	uint32_t tgrid_counter;       // changes of the grid by effects
	char* name;                   // project name (omem)

	// Pattern order and the playing list.
	int32_t* sorted_pats;         // slots in timeline order; omem, >= pats_num entries when sorted
	int32_t sorted_pats_num;
	int32_t playing_pats[KALDER_PLAYING_PATS];    // indexes into sorted_pats; -1 ends a short list
	int32_t playing_pats2[KALDER_PLAYING_PATS];   // the list the render builds for the next line
	int32_t last_sorted_pat;      // last sorted index that starts at or before the line, -1 none
	int32_t proj_lines;           // song length: largest x + lines
	int32_t proj_frames;          // song length in frames, for the user interface

	// Pattern slots and play states.
	kalder_play_state* pat_state; // one per play track
	int32_t pat_state_size;       // <= KALDER_MAX_PLAY_STATES
	uint32_t supertrack_mute[2];  // 64-bit mask of muted supertracks
	uint8_t pats_solo;            // some placement carries the solo flag
	kalder_pattern** pats;        // one per slot, null = empty
	kalder_pattern_info* pats_info;
	int32_t pats_num;             // slots of both arrays; grows by 16, never shrinks
	int32_t next_pat_id;
	int32_t cur_pattern;          // the pattern the editor works on, -1 none
	int32_t pat_cursor_track;     // pattern-editor cursor, saved with the project
	int32_t pat_cursor_line;

	tsynth_net* net;

	// View state, saved with the project.
	int32_t sel_module;           // selected in the module view
	int32_t selected_module;      // plays live notes; -1 none
	int32_t mod_scale;            // 256 = 100 %
	int32_t mod_zoom;             // 256 = 100 %
	int32_t mod_xoff;
	int32_t mod_yoff;
	uint32_t layers_mask;
	int32_t cur_layer;

	image* pat_icons;             // icon atlas, null until needed
	uint8_t* pat_icons_used;      // one byte per atlas cell, 1 = taken; length = its omem size

	uint8_t play_marker;          // 1 from play to stop (the timeline follows the play line)
	uint8_t restored_pos;         // a load restored the position

	kalder_play_state jam;        // the 32 jam tracks
	kalder_pattern_info jam_info; // only notes_tracks is used
	int32_t jam_tracks;           // highest jam track that played + 1

	oring_buf* user_cmds;         // command ring, both sides locked
	kalder_live_events* live_events;   // or null
	oring_buf* ui_msgs;           // engine-to-UI ring, lock-free, or null
	kalder_unsafe_event* unsafe_events;   // omem; capacity = size / 32
	uint32_t unsafe_events_num;

	int32_t pitch_offset;         // 1/256 semitone added to every note
	int32_t velocity_scale;       // 256 = 100 %

	// Recording.
	uint8_t* rec_buf;             // KALDER_REC_BUF_SIZE bytes, unless NO_UNDO
	int32_t rec_rp;               // read position (thread), masked with 0x3FFF
	int32_t rec_wp;               // write position (writers)
	uint8_t rec_first;            // 1 until the take's first record
	int32_t rec_start_time;       // 1/32 lines
	int32_t rec_prev_time;
	int32_t rec_tracks[KALDER_REC_SOURCES];
	int32_t rec_first_line[KALDER_REC_SOURCES];
	int32_t rec_lines[KALDER_REC_SOURCES];
	uint8_t rec_seen[KALDER_REC_SOURCES];
	int32_t metronome;            // volume in 256ths
	uint8_t rec_note_q;
	uint8_t rec_ctl_q;
	othread rec_thread;
	uint32_t rec_counter;         // takes started
	omutex rec_mutex;

	undo_manager undo;            // handler kalder_action_handler, user data the engine
	uint32_t change_counter;      // every change of the project
	uint32_t save_marker[2];      // the application's saved copies; -1 = changed
	uint8_t export_cancel;
	uint32_t rand_seed;           // effects' random numbers
	int32_t clip;                 // frames the clip indicator stays lit
	int32_t quiet_frames;         // frames the stopped network has rendered nothing but silence (render thread)

	// Render history: levels and positions of the last four requests.
	uint8_t hist_level_l[KALDER_HIST_SLOTS][KALDER_HIST_ENTRIES];   // |sample| / 128
	uint8_t hist_level_r[KALDER_HIST_SLOTS][KALDER_HIST_ENTRIES];
	int32_t hist_pos[KALDER_HIST_SLOTS][KALDER_HIST_ENTRIES];       // 1/32 lines
	uint32_t hist_count[KALDER_HIST_SLOTS];
	uint32_t hist_time[KALDER_HIST_SLOTS];   // ticks of the request's first frame
	uint32_t hist_slot;           // 0..3, the newest request

	// Modules of a type this program does not know keep the type's blocks as
	// the file had them, so that a save writes them back unchanged.
	kalder_kept_module* kept_mods;   // omem, indexed by module number, or null
	void* kept_pending;              // blocks of the module record being read, or null
};

// Process-wide tables.
extern osymtab* kalder_block_ids;   // identifier -> block number
extern const char* const kalder_block_id_names[KALDER_BLOCK_IDS];
// Module type table; slots 0, 11 and 31 are null group separators.
extern tsynth_handler kalder_module_types[KALDER_MODULE_TYPES];
// The types the Sampler's effect slot offers, in table order.
extern tsynth_handler kalder_effect_handlers[KALDER_MODULE_TYPES];
extern int kalder_effect_handlers_num;

// 0; -1 entry 64 is not "SLnk", -2 no symbol table, -3 an identifier is not 4
// characters, -4 the network's tables failed.
int kalder_global_init();
// 0, or -1 when the network's tables failed to go.
int kalder_global_deinit();

// Kept blocks of unknown module types. kalder_keep_block adds a block of the
// record being read (only "STYP", "CVAL" and "CMID" are kept); the loader
// then either gives them to the module it made (kalder_keep_module_blocks,
// when the type is unknown) or drops them (kalder_drop_pending_blocks).
// kalder_kept_module_blocks: the module's kept blocks while it is the module
// they were kept for and still of no known type, else null.
void kalder_keep_block(int type, const void* data, uint64_t size, kalder_engine* engine);
void kalder_drop_pending_blocks(kalder_engine* engine);
void kalder_keep_module_blocks(int mod_num, kalder_engine* engine);
const void* kalder_kept_module_blocks(int mod_num, kalder_engine* engine);

// Fills a caller-allocated record (engine must not be null).
void kalder_engine_init(uint32_t flags, int freq, window* win, ombrel_sound* sound, kalder_engine_callback callback,
	void* callback_data, kalder_engine* engine);
// Frees what the engine owns; the record stays the caller's. Idempotent.
void kalder_engine_close(kalder_engine* engine);
// The new name (a copy), or null for a null engine or no memory.
const char* kalder_rename(kalder_engine* engine, const char* name);
// The first table handler whose type name equals name; tsynth_empty_handler when none.
tsynth_handler kalder_find_module_handler(const char* name, kalder_engine* engine);
// Brings mute, solo and bypass of module mod_num to those of flags (commands 26, 27).
void kalder_set_module_flags(kalder_engine* engine, tsynth_module* module, int mod_num, uint32_t flags);
// Calls the host callback; 0 without one.
int kalder_host(int code, kalder_engine* engine);
// Opens the module's MIDI-out port on `device` (closes it with null) on the
// given channel; takes the host lock only to exchange the ports. 0, -1 for an
// invalid module.
int kalder_open_module_midi_out(int mod_num, const char* device, int channel, kalder_engine* engine);

// The undo handler installed in every engine's journal.
int32_t kalder_action_handler(int forward, undo_action* action, undo_manager* m);
// Where the handler calls the application's kalder_action_handler_gfx: the
// feedback after an action executed successfully in an engine with a user
// interface (status line, cursor, redraw). It only reads the action and returns
// 0. The application installs it; null (the default) means no feedback.
typedef int32_t (*kalder_action_gfx_fn)(int forward, undo_action* action, undo_manager* m);
extern kalder_action_gfx_fn kalder_action_gfx_hook;

// Tempo fields are kept in range wherever they are stored: the render divides by
// both.
#define KALDER_BPM_MIN 1
#define KALDER_BPM_MAX 16000
inline uint16_t kalder_clamp_bpm(int64_t bpm)
{
	return (uint16_t)(bpm < KALDER_BPM_MIN ? KALDER_BPM_MIN : (bpm > KALDER_BPM_MAX ? KALDER_BPM_MAX : bpm));
}
inline uint8_t kalder_clamp_speed(int64_t speed)
{
	return (uint8_t)(speed < 1 ? 1 : (speed > 255 ? 255 : speed));
}

// Song positions read from a file, a peer or the command line lie within
// +-KALDER_SONG_LINE_MAX, so that position arithmetic (1/32 lines, a pattern's
// end, a jump beside it) stays far from 32-bit limits.
#define KALDER_SONG_LINE_MAX (1 << 24)
inline int32_t kalder_clamp_song_line(int64_t line)
{
	return (int32_t)(line < -KALDER_SONG_LINE_MAX ? -KALDER_SONG_LINE_MAX
		: (line > KALDER_SONG_LINE_MAX ? KALDER_SONG_LINE_MAX : line));
}
inline bool kalder_song_line_valid(int64_t line)
{
	return line >= -KALDER_SONG_LINE_MAX && line <= KALDER_SONG_LINE_MAX;
}

// Module tuning as the tuning command sets it (1/256 semitone and semitones),
// and the network volume as the command line sets it (256 = 100 %, 400 % most).
#define KALDER_FINETUNE_MAX 256
#define KALDER_RELATIVE_NOTE_MAX 128
#define KALDER_GLOBAL_VOLUME_MAX 1024
inline int32_t kalder_clamp_int(int64_t v, int32_t lo, int32_t hi)
{
	return (int32_t)(v < lo ? lo : (v > hi ? hi : v));
}

// Pattern cells one load or import may allocate in total: one largest pattern.
#define KALDER_LOAD_MAX_CELLS ((int64_t)KALDER_MAX_TRACKS * KALDER_MAX_LINES)

// Play-state reset: slide speed 1024, flags 0, no slides, no vibrato, no notes,
// no track modules.
void kalder_reset_play_state(kalder_play_state* state, kalder_engine* engine);

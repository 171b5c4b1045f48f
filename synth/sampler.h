// The Sampler's records and the routines shared by its handler, the sample
// import, the recorder and the editors: the instrument kept in module chunks,
// its sample slots, the per-tick envelope tables, and the sample reader.
//
// Chunks of a Sampler module (all little-endian):
//   0          instrument header, SAMPLER_INSTR_SIZE bytes ("PMAS", version 5)
//   2k+1       header of sample slot k (k = 0..127), SAMPLER_SHDR_SIZE bytes
//   2k+2       data of slot k; chunk flags = bytes per value, + 8 for stereo;
//              chunk rate = the sample's rate in Hz (0 counts as 44100)
//   257        SAMPLER_OPTIONS bytes of options, 0 or 1 each
//   258..264   envelopes Volume, Panning, Pitch, Effect controller 1..4:
//              SAMPLER_ENV_HDR bytes of header, then points {u16 tick, u16 0..32768}
//   266        the hosted effect module as a module file, only while saving
//
// Invariants after setup (sampler_upgrade_chunks): every existing header has
// its full size; a sample's length and loop lie inside its data; every envelope
// chunk has at least one point, its count fits the chunk and its sustain and
// loop indices are below the count. The reader and the table builder still
// bound every index by the chunk sizes, because the editors change chunks later.
#pragma once
#include "synth/net.h"
#include <cstddef>
#include <cstdint>

#define SAMPLER_VOICES 32
#define SAMPLER_SLOTS 128
#define SAMPLER_ENVS 7
#define SAMPLER_INSTR_SIZE 388
#define SAMPLER_SHDR_SIZE 40
#define SAMPLER_ENV_HDR 20
#define SAMPLER_OPTIONS 7
#define SAMPLER_VERSION 5
#define SAMPLER_CHUNK_OPTIONS 257
#define SAMPLER_CHUNK_ENV 258      // + envelope number 0..6
#define SAMPLER_CHUNK_EFFECT 266
#define SAMPLER_XI_POINTS 12       // points of the XI-style envelopes in the header

// Envelope numbers.
#define SAMPLER_ENV_VOLUME 0
#define SAMPLER_ENV_PANNING 1
#define SAMPLER_ENV_PITCH 2
#define SAMPLER_ENV_EFFECT1 3

// Instrument header offsets.
#define SAMPLER_I_NAME 4
#define SAMPLER_I_SAMPLES 28       // u16 highest slot with a header + 1
#define SAMPLER_I_XI_MAP 36        // 96 entries
#define SAMPLER_I_XI_VOL 132       // 12 x {u16 tick, u16 0..64}
#define SAMPLER_I_XI_PAN 180
#define SAMPLER_I_VOL_COUNT 228
#define SAMPLER_I_PAN_COUNT 229
#define SAMPLER_I_VOL_SUSTAIN 230  // then loop start, loop end
#define SAMPLER_I_PAN_SUSTAIN 233
#define SAMPLER_I_VOL_TYPE 236
#define SAMPLER_I_PAN_TYPE 237
#define SAMPLER_I_VIB_TYPE 238     // then attack, depth, rate
#define SAMPLER_I_FADEOUT 242      // u16
#define SAMPLER_I_VOLUME 244
#define SAMPLER_I_FINETUNE 245     // s8, 1/128 semitone
#define SAMPLER_I_RELNOTE 247      // s8, semitones
#define SAMPLER_I_MAGIC 252        // "PMAS"
#define SAMPLER_I_VERSION 256
#define SAMPLER_I_MAP 260          // 128 entries

// Sample header offsets.
#define SAMPLER_S_LENGTH 0         // u32 frames
#define SAMPLER_S_LOOP_START 4     // u32 frames
#define SAMPLER_S_LOOP_LEN 8       // u32 frames; 0 = no loop
#define SAMPLER_S_VOLUME 12
#define SAMPLER_S_FINETUNE 13
#define SAMPLER_S_TYPE 14
#define SAMPLER_S_PANNING 15
#define SAMPLER_S_RELNOTE 16
#define SAMPLER_S_NAME 18

// Type byte: bits 0-1 loop (0 none, 1 forward, 2 and 3 ping-pong), bit 2 the
// loop holds only while the key is held, bits 4-5 format, bit 6 stereo.
#define SAMPLER_TYPE_LOOP 0x03
#define SAMPLER_TYPE_SUSTAIN_LOOP 0x04
#define SAMPLER_TYPE_FORMAT 0x30   // 0x00 s8, 0x10 s16, 0x20 float; 0x30 plays nothing
#define SAMPLER_TYPE_STEREO 0x40

// Envelope header offsets and flags.
#define SAMPLER_E_FLAGS 0          // u16
#define SAMPLER_E_CTL 2
#define SAMPLER_E_GAIN 3           // percent
#define SAMPLER_E_VELOCITY 4       // percent
#define SAMPLER_E_COUNT 8          // u16
#define SAMPLER_E_SUSTAIN 10       // u16 point index, then loop start, loop end
#define SAMPLER_E_LOOP_START 12
#define SAMPLER_E_LOOP_END 14
#define SAMPLER_ENV_ON 1
#define SAMPLER_ENV_SUSTAIN 2
#define SAMPLER_ENV_LOOP 4

// Option bytes of chunk 257; hidden controller 126 - n switches byte n.
#define SAMPLER_OPT_REC_ON_PLAY 0
#define SAMPLER_OPT_REC_MONO 1
#define SAMPLER_OPT_REC_HALF_RATE 2
#define SAMPLER_OPT_REC_16BIT 3
#define SAMPLER_OPT_REC_STOP 4
#define SAMPLER_OPT_NO_VELOCITY 5
#define SAMPLER_OPT_EXACT_FREQ 6

// Voice flags.
#define SAMPLER_V_PLAYING 0x1
#define SAMPLER_V_KEY 0x2
#define SAMPLER_V_LOOP_PASSED 0x4
#define SAMPLER_V_BACKWARD 0x8
#define SAMPLER_V_FIRST_TICK 0x10

#define SAMPLER_STEP_PITCH_NONE 0xFFFFFFF   // forces the next step computation
#define SAMPLER_DEFAULT_RATE 44100        // rate of a data chunk with rate 0

struct window;
struct window_manager;
struct tsynth_kalder;

struct sampler_voice
{
	uint32_t flags;         // SAMPLER_V_
	int32_t id;             // note id, -1 = none
	int32_t velocity;       // 0..256
	int32_t position;       // frame of the sample
	int32_t fraction;       // 0..65535
	int32_t step;           // frames per output frame, integer part
	int32_t step_fraction;  // 0..65535
	int32_t note_pitch;     // 1/256 semitone, with the sample's and the instrument's tuning
	int32_t pitch_offset;   // note pitch - event pitch
	int32_t vibrato_offset;
	int32_t pitch_env_offset;   // 16384 - Pitch envelope value
	int32_t step_pitch;     // pitch of the current step; SAMPLER_STEP_PITCH_NONE
	float last_left, last_right;
	float xfade_left, xfade_right;
	uint16_t xfade;         // 32768..0, 0 = none
	uint16_t fade_out;      // 32768..0, 0 = none
	int32_t tick_phase;     // 1/256 frames since the last tick
	int32_t sub_tick_phase;
	int32_t env_pos[SAMPLER_ENVS];      // ticks
	uint16_t env_value[SAMPLER_ENVS];
	uint16_t env_target[SAMPLER_ENVS];
	int32_t last_effect_value;
	int16_t vibrato_phase;  // -256..255
	int16_t vibrato_attack;
	int32_t fade_level;     // 65536 = full
	int32_t ramp_frames;
	int32_t ramp_step[2];   // gain change per frame x 4096
	int32_t gain[2];        // x 4096, 32768 x 4096 = 1.0
	int32_t gain_target[2];
	uint16_t sample;        // slot
	uint16_t note;          // 0..127
	int32_t note_panning;   // 0..256, 128 = centre
};

struct sampler_data
{
	// Controller values, in controller order.
	int32_t volume;         // 0..512
	int32_t panning;        // 0..256
	int32_t sample_interp;  // 0 off, 1 linear, 2 spline
	int32_t env_interp;     // 0 off, 1 linear
	int32_t polyphony;      // 1..32
	int32_t rec_threshold;  // 1/10000 of full scale

	sampler_voice voices[SAMPLER_VOICES];
	uint8_t silent;         // no voice known to play
	int32_t voice_cursor;
	int32_t last_voice;
	const uint32_t* freq_table;
	const uint8_t* sine_table;
	uint8_t dialog_busy;
	int32_t base_pitch[SAMPLER_SLOTS];   // pitch at which slot k plays at its own rate
	int32_t sample_rate[SAMPLER_SLOTS];  // Hz
	uint8_t* env[SAMPLER_ENVS];          // chunks 258..264, null when missing or short
	uint16_t* env_table[SAMPLER_ENVS];   // one value per tick; owned
	uint8_t effect_envs_on;
	int32_t tick_length;    // frames per tick x 256
	uint16_t sub_tick_shift;   // 3 with the Pitch or an effect envelope on, else 0
	uint16_t declick_len;   // frames
	tsynth_kalder* effect;  // hosted effect wrapper, null = none
	float* rec_ring;
	int32_t rec_channels;
	uint8_t rec_half_rate;
	uint8_t rec_16bit;
	uint8_t rec_play_started;
	uint8_t rec_stop_received;   // set on the audio thread, read by the window's timer: atomic
	int32_t rec_write_pos;
	int32_t rec_read_pos;
	int32_t rec_frames;     // written by the render, read by the window's timer: atomic
	uint8_t* options;       // chunk 257
	window_manager* wm;
	uint32_t rec_dropped;   // frames the recording step had no room for
	uint8_t rec_skip;       // half rate: input frames to pass over at the next piece's start (0 or 1)
};

// The Sampler's data block of module `mod_num`, or null when the module is not
// a used Sampler.
sampler_data* sampler_get_data(int mod_num, tsynth_net* net);

// Instrument and slots.
void sampler_init_instrument(const char* name, int mod_num, tsynth_net* net);
// The new zero-filled data of slot `slot` (-1: a new instrument, slot 0), or null.
void* sampler_new_sample_slot(const char* name, int mod_num, size_t bytes, int bits, int channels, int rate,
	tsynth_net* net, int slot);
void sampler_set_sample_base_pitch(int slot, int mod_num, sampler_data* d, tsynth_net* net);
// The base pitch of rate `rate` (<= 0: 44100 Hz).
int sampler_base_pitch_of_rate(int rate);
void sampler_xi_envelopes_to_chunks(int mod_num, tsynth_net* net);
// Refreshes the cached envelope pointers, the sub-tick shift and the
// effect-envelope flag from chunks 258..264.
void sampler_refresh_envelopes(int mod_num, sampler_data* d, tsynth_net* net);
// Number of points of an envelope chunk that lie inside it (0 for null or short).
int sampler_env_points(const uint8_t* env);
// Setup: brings loaded chunks to the current form and bounds every field the
// playback reads (see the invariants above). Keeps chunk 266.
void sampler_upgrade_chunks(int mod_num, sampler_data* d, tsynth_net* net);
// Before a save: the note map and the first 12 points of Volume and Panning go
// to the XI-style header fields; envelope chunks get their exact sizes.
void sampler_save_conversion(int mod_num, sampler_data* d, tsynth_net* net);

// Playback core.
// Rebuilds the tables of the envelopes whose bit is set in `mask` (255 = all).
void sampler_rebuild_env_tables(sampler_data* d, int mask);
void sampler_free_env_tables(sampler_data* d);
// Recomputes the voice's step when its pitch sum changed.
void sampler_voice_set_step(sampler_voice* v, sampler_data* d, const tsynth_module* mod);
// Up to n frames of the voice's sample into out[0], out[1]; the number written,
// less when the sample ended (the voice is then free, id -1). out[1] may be
// null for a mono sample, which then fills out[0] alone.
// `data_bytes` is the data chunk's size; interp 0 none, 1 linear, 2 cubic.
int sampler_render_voice_samples(sampler_voice* v, const uint8_t* header, const void* data, size_t data_bytes,
	int interp, float* out[2], int n);

// Render of the current piece (module frames and offset): the recording step,
// then every playing voice. A TSYNTH_RENDER_ answer.
int64_t sampler_render(int mod_num, sampler_data* d, tsynth_net* net);

// The hosted effect's wrapper is a song engine nested in the module, which lives
// above the network: the engine layer installs these services at start-up.
// Without them a Sampler hosts no effect and keeps chunk 266 as it is.
struct sampler_effect_hooks
{
	// A wrapper with `engines` engines of flags `flags` for module mod_num, or null.
	tsynth_kalder* (*create)(tsynth_net* net, int mod_num, int engines, uint32_t flags);
	void (*remove)(tsynth_kalder* w);
	// Refills the inner network with `count` modules made by `handler`, or
	// loaded from the module file at `path` or the open file `fd`.
	int (*load_fd)(tsynth_handler handler, const char* path, int fd, int count, tsynth_kalder* w);
	tsynth_module* (*first_module)(tsynth_kalder* w);
	int (*save_fd)(int fd, tsynth_kalder* w);
	void (*render)(int mod_num, float** bufs, int channels, int offset, int frames, tsynth_kalder* w);
	int (*handle_event)(int mod_num, tsynth_event* ev, tsynth_kalder* w);
	// Asks the effect selector to refresh itself (all bits).
	void (*mark_ui)(tsynth_kalder* w);
};
void sampler_set_effect_hooks(const sampler_effect_hooks* hooks);
const sampler_effect_hooks* sampler_get_effect_hooks();
#define SAMPLER_EFFECT_COPIES 32     // one inner module per voice
#define SAMPLER_EFFECT_ENGINE_FLAGS 0x200   // inner network without module buffers
// Setup: chunk 266 becomes the hosted effect and is removed (kept when that fails).
void sampler_effect_from_chunk(int mod_num, sampler_data* d, tsynth_net* net);
// Before a save: the hosted effect's inner module 1 into chunk 266.
void sampler_effect_to_chunk(int mod_num, sampler_data* d, tsynth_net* net);
// Sends one effect-controller value (0..32768) to the voice's inner module.
void sampler_effect_send_ctl(sampler_data* d, int voice, int ctl_num, int value);
void sampler_effect_close(sampler_data* d);

// Recording. The ring holds SAMPLER_REC_FRAMES frames of rec_channels floats;
// the render writes frames and then publishes rec_write_pos, the writer reads
// up to it and then publishes rec_read_pos (both atomic words). A writer a
// whole ring behind makes the render drop new frames (rec_dropped counts them).
#define SAMPLER_REC_FRAMES 65536
#define SAMPLER_REC_POLL_MS 20
struct sampler_rec_state
{
	tsynth_net* net;
	int mod_num;
	sampler_data* data;  // the module's data block (it does not move)
	int file;            // ofs handle, 0 = none
	othread thread;
	uint8_t stop;        // 1 asks the writer to end (atomic access)
	char path[64];       // "3:/sampler_%d_recording"
};
// The recording step: first thing of every render, frames o .. o + n - 1.
void sampler_rec_step(tsynth_module* m, sampler_data* d, int o, int n);
// Input frames recorded so far (0 while waiting for the start), and whether the
// song's stop arrived: safe to read on any thread while the render writes them.
int32_t sampler_rec_frames(const sampler_data* d);
bool sampler_rec_stop_received(const sampler_data* d);
void sampler_rec_set_stop_received(sampler_data* d, bool on);
// The writer thread's procedure (its user data is the sampler_rec_state).
void sampler_rec_writer(void* rec_state);
// Starts recording into a new ring and file: 0, or -1 when nothing started.
int sampler_rec_start(sampler_rec_state* rs, int mod_num, tsynth_net* net);
// Stops recording (always before the module closes); unless `discard`, the
// file becomes the sample of `slot` (-1: a new instrument). 0, -1 when the
// mutex could not be taken, -2 when the sample could not be made, -3 when the
// writer thread did not end in time and the recording was dropped.
int sampler_rec_stop(sampler_rec_state* rs, int slot, int discard);

// The panel's options popup: seven check items for the option bytes of chunk
// 257; a choice sets that option's hidden controller to the opposite value and
// redraws the panel. `panel`'s data starts with a module_gui_ref (module
// window helpers); the popup opens at `owner`.
void sampler_options_popup(window* panel, window* owner, window_manager* wm);

// Little-endian fields.
inline uint16_t sampler_rd16(const uint8_t* p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}
inline uint32_t sampler_rd32(const uint8_t* p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void sampler_wr16(uint8_t* p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}
inline void sampler_wr32(uint8_t* p, uint32_t v)
{
	for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

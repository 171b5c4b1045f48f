// The Vorbis player module's data record, shared by its handler (synth/modules/vorbis_player.cpp)
// and its window (modwin/vorbis_player_window.cpp).
#pragma once
#include "synth/net.h"
#include <tremor/ivorbisfile.h>

struct window_manager;

#define VP_VOICES 4
#define VP_DECODERS 5          // voices 0..3 and the query record
#define VP_QUERY 4
#define VP_RING 256            // samples; frames = VP_RING / channels
#define VP_DECODE_BYTES 504    // one ov_read: 16-bit interleaved
#define VP_SUSPEND_CTL 152     // hidden controller: non-zero silences the module
#define VP_MAX_FILE ((int64_t)1 << 31)   // bytes one file may take
#define VP_LEAP_BLOCK 128      // output frames per seek while the step leaps past the ring

struct vplayer_decoder
{
	uint8_t playing;
	uint8_t open;
	uint8_t fresh;         // opened and not read yet: no rewind needed
	int32_t note_id;       // -1 = none
	int32_t velocity;      // 0..256
	int32_t ring_pos;      // read position, frames since the note started (rebased)
	int32_t ring_frac;     // 0..0xFFFF
	int32_t step;          // whole frames per output frame
	int32_t step_frac;     // 16-bit fraction
	OggVorbis_File vf;
	vorbis_info* info;
	int64_t mem_pos;       // the callbacks' read position in the file, bytes
	int32_t ring_write;    // frames decoded (rebased with ring_pos)
	int16_t ring[VP_RING];
};

struct vplayer_data
{
	// Controller values, in storage order (not the controller numbering).
	int32_t volume;          // 0..512, 256 = unity
	int32_t polyphony;       // 1..4
	int32_t orig_speed;      // 0/1
	int32_t finetune;        // -128..128, 1/128 semitone
	int32_t transpose;       // 0..256, 128 = none
	int32_t interpolation;   // 0/1
	int32_t repeat;          // 0/1

	vplayer_decoder dec[VP_DECODERS];
	uint8_t idle;
	int32_t next_voice;
	int32_t file_rate;       // Hz; 1 when the file does not open
	int32_t base;            // 0..7679
	const uint32_t* freq_table;
	int16_t decode_buf[VP_DECODE_BYTES / 2];
	ov_callbacks cb;
	const uint8_t* file;     // chunk 0's data or null
	int64_t file_size;       // bytes
	int64_t total;           // frames
	int32_t cur;             // decoder the callbacks serve, 0..4
	uint32_t suspend;
	uint8_t playable;        // the file opened with one or two channels
	int64_t frames_decoded;  // frames read from the decoders: what playing has cost
	int64_t seeks;           // seeks the voices made to follow a step past the ring
	void* wm;
};

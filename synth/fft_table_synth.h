// The SpectraVoice module's records, shared by its handler, its window and its
// tests: the data block the network allocates and the 80-byte voice record.
#pragma once
#include "base/othread.h"
#include "synth/mixer.h"
#include "synth/net.h"
#include "synth/worker.h"
#include <cstdint>

#define SV_VOICES 32
#define SV_HARMONICS 16
#define SV_CTLS 13
#define SV_MIRROR_CTL 126
#define SV_FULL_LEVEL 0x40000000
#define SV_DISPLAY 256
#define SV_MAX_RESOLUTION 5

struct sv_voice
{
	int32_t playing;
	int32_t note_id;      // -1 = none
	int32_t velocity;     // 0..256
	int32_t phase;        // table index
	int32_t frac;         // 0..65535
	int32_t step;         // 16.16 table positions per frame
	int32_t step_frac;
	int32_t level;        // 0..SV_FULL_LEVEL
	int32_t key;          // key held
	voice_mix_state mix;
	int32_t panning;      // 0..256, 128 = centre
};
static_assert(sizeof(sv_voice) == 80, "SpectraVoice voice record");

struct spectravoice_data
{
	// Controller values, in controller order.
	int32_t volume;       // 0..256
	int32_t panning;      // 0..256, 128 = centre
	int32_t attack;       // 0..512 s/256
	int32_t release;      // 0..512 s/256
	int32_t polyphony;    // 1..32
	int32_t mode;         // 0 HQ, 1 HQmono, 2 LQ, 3 LQmono, 4 HQspline
	int32_t sustain;      // 0/1
	int32_t resolution;   // 0..5
	int32_t harmonic;     // 0..15
	int32_t h_freq;       // Hz
	int32_t h_volume;
	int32_t h_width;
	int32_t h_type;
	int32_t reserved;

	spectravoice_data* self;   // the recalculation thread's view
	int32_t mod_num;
	tsynth_net* net;
	sv_voice voices[SV_VOICES];
	uint8_t silent;
	int32_t cursor;
	// Chunks 0..3; bytes the audio thread writes and the thread reads are
	// accessed atomically.
	uint16_t* h_freqs;
	uint8_t* h_volumes;
	uint8_t* h_widths;
	uint8_t* h_types;
	int16_t* table;       // under table_mutex
	int32_t table_size;   // changed under table_mutex, atomically
	int32_t start_phase;
	int32_t base;         // frequency-table index nearest 44100 Hz
	omutex table_mutex;
	tsynth_job job;            // the rebuild, on the shared worker
	int32_t change_counter;    // atomic
	int32_t handled_counter;   // atomic
	uint8_t mirror;            // atomic
	float coefs[2];            // mixer smoothing: 1 - a, a
	uint8_t display[SV_DISPLAY];
	void* wm;
	// What the thread builds from (atomic): copies of the spectrum controllers
	// taken when they change, so that it never reads the network's stores.
	int32_t calc_resolution;
	int32_t calc_version;      // project version word
	uint32_t tables_built;     // atomic: grows with every table swapped in
	uint32_t tables_drawn;     // the render's copy: the window was told of these
	omutex calc_mutex;         // one recalculation at a time (setup or thread)
	uint8_t started;           // the job and mutexes exist
};

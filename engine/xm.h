// The tracker song model: an XM or MOD song held the way the XM format lays it
// out, read by `xm_load` (engine/import.h) and turned into Sampler modules and
// patterns by `kalder_import_xm`. Each instrument reaches its Sampler as an XI
// instrument file written by `xm_write_instrument`.
//
// Invariants once a song is read: at most 256 patterns of 0..1024 rows whose
// cells exist for channels 0..63 only (null cells: all empty); at most 128
// instruments of at most 128 samples; a sample's data block holds its length
// (in frames after decoding, times the bytes per frame); song length 0..256.
#pragma once
#include <cstddef>
#include <cstdint>

#define XM_MAX_PATTERNS 256
#define XM_MAX_INSTRUMENTS 128
#define XM_MAX_SAMPLES 128
#define XM_MAX_ROWS 1024
#define XM_MAX_CHANNELS 64        // channels whose cells are kept
#define XM_SAMPLE_HEADER_SIZE 40
#define XM_INSTRUMENT_PARAMS 208  // sample map .. volume fadeout, as in an XI file

#define XM_NOTE_OFF 97
#define XM_SAMPLE_16BIT 0x10
// Stereo data lies as all left values, then all right values, each half
// delta-coded on its own. Files mark it with bit 5, as the XI reader expects;
// bit 6 is read as the same mark and becomes bit 5 in the model.
#define XM_SAMPLE_STEREO 0x20
#define XM_SAMPLE_STEREO_ALT 0x40

struct xm_cell
{
	uint8_t note;         // 0 none, 1..96, 97 note off
	uint8_t instrument;   // 1-based, 0 none
	uint8_t volume;       // volume column
	uint8_t effect;
	uint8_t parameter;
	uint8_t spare[3];
};
static_assert(sizeof(xm_cell) == 8);

struct xm_pattern
{
	uint16_t rows;
	uint16_t channels;    // columns of `cells`, <= XM_MAX_CHANNELS
	xm_cell* cells;       // rows x channels, omem; null = all empty
};

struct xm_sample
{
	uint32_t length;        // bytes while reading, frames once decoded
	uint32_t loop_start;
	uint32_t loop_length;
	uint8_t volume;         // 0..64
	int8_t finetune;
	uint8_t type;           // bits 0-1 loop mode, XM_SAMPLE_16BIT, XM_SAMPLE_STEREO
	uint8_t panning;
	int8_t relative_note;
	uint8_t reserved;
	char name[22];
	uint8_t* data;          // omem, `length` frames of plain (not delta) values (stereo: two halves); null when empty
};

// The fields from `sample_map` to `volume_fadeout` are the 208 bytes of an XI
// file's instrument block, in its order, without padding.
struct xm_instrument
{
	char name[22];
	uint16_t samples_num;     // <= XM_MAX_SAMPLES
	uint8_t sample_map[96];
	uint16_t volume_env[24];  // 12 points of (tick, value)
	uint16_t panning_env[24];
	uint8_t volume_points;
	uint8_t panning_points;
	uint8_t volume_sustain;
	uint8_t volume_loop_start;
	uint8_t volume_loop_end;
	uint8_t panning_sustain;
	uint8_t panning_loop_start;
	uint8_t panning_loop_end;
	uint8_t volume_type;
	uint8_t panning_type;
	uint8_t vibrato_type;
	uint8_t vibrato_sweep;
	uint8_t vibrato_depth;
	uint8_t vibrato_rate;
	uint16_t volume_fadeout;
	xm_sample* samples[XM_MAX_SAMPLES];
};

struct xm_song
{
	char id[17];
	char name[20];
	uint8_t eof_mark;          // 0x1A
	char tracker[20];
	uint16_t version;
	uint32_t header_size;
	uint16_t song_length;      // used entries of `order`, 0..256
	uint16_t restart;
	uint16_t channels;         // as the file says (cells kept for 64)
	uint16_t patterns_num;     // <= XM_MAX_PATTERNS
	uint16_t instruments_num;  // <= XM_MAX_INSTRUMENTS
	uint16_t flags;
	uint16_t speed;            // ticks per line
	uint16_t bpm;
	uint8_t order[256];
	xm_pattern* patterns[XM_MAX_PATTERNS];
	xm_instrument* instruments[XM_MAX_INSTRUMENTS];
	int mod;                   // 1: read from a MOD file
};

xm_song* xm_new_song();
// Null: nothing; numbers out of range do nothing (null).
xm_pattern* xm_new_pattern(int num, int rows, int channels, xm_song* song);
void xm_remove_pattern(int num, xm_song* song);
xm_instrument* xm_new_instrument(int num, const char* name, int samples_num, xm_song* song);
void xm_remove_instrument(int num, xm_song* song);
// `length` in bytes; a data block of that size (zeroed) when not 0.
xm_sample* xm_new_sample(int num, int instrument, const char* name, uint32_t length, uint8_t type, xm_song* song);
void xm_remove_sample(int num, int instrument, xm_song* song);
void xm_bytes_to_frames(xm_sample* s);
void xm_frames_to_bytes(xm_sample* s);
// The cell at a row and channel, or null outside the stored cells.
const xm_cell* xm_get_cell(const xm_pattern* p, int row, int channel);

// The XI instrument file of instrument `num` (0-based) written at the handle's
// position; the instrument in memory is the same afterwards. 0, or -1 for a
// missing instrument or a failed write.
int xm_write_instrument(int num, int f, xm_song* song);
// Bytes xm_write_instrument writes for the instrument; -1 when there is none.
int64_t xm_instrument_file_size(int num, const xm_song* song);
// The same into a new file at `path` ("wb"). Nothing is written for a missing
// instrument or a path that does not open.
void xm_save_instrument(int num, const char* path, xm_song* song);

// The block format of project and module files: a flat run of blocks, each a
// 4-byte case-sensitive identifier, a uint32 little-endian payload size and the
// payload, with no padding or checksum between them.
//
// Block numbers are the indexes of `kalder_block_id_names` (engine.h); an
// identifier outside the table reads as KALDER_BLOCK_UNKNOWN and is skipped by
// every reader.
//
// The reader trusts nothing in a file: a payload size is checked against the
// bytes the file still holds before anything is allocated for it.
#pragma once
#include "engine/engine.h"
#include <cstddef>
#include <cstdint>

// Block numbers (index into kalder_block_id_names).
enum
{
	KALDER_BLOCK_BVER = 0,      // uint32 base version of the project
	KALDER_BLOCK_VERS,          // uint32 version of the writer; ignored when read
	KALDER_BLOCK_SFGS,          // uint32 song_flags
	KALDER_BLOCK_BPM,           // "BPM ": tempo, low 16 bits
	KALDER_BLOCK_SPED,          // ticks per line, low 8 bits
	KALDER_BLOCK_TGRD,
	KALDER_BLOCK_TGD2,
	KALDER_BLOCK_NAME,          // text
	KALDER_BLOCK_GVOL,          // int32, 256 = 100 %
	KALDER_BLOCK_MSCL,
	KALDER_BLOCK_MZOO,          // 10
	KALDER_BLOCK_MXOF,
	KALDER_BLOCK_MYOF,
	KALDER_BLOCK_LMSK,
	KALDER_BLOCK_CURL,
	KALDER_BLOCK_TIME,
	KALDER_BLOCK_REPS,
	KALDER_BLOCK_SELS,
	KALDER_BLOCK_LGEN,
	KALDER_BLOCK_PATN,
	KALDER_BLOCK_PATT,          // 20
	KALDER_BLOCK_PATL,
	KALDER_BLOCK_PDTA,          // cells, lines x tracks x 8 bytes
	KALDER_BLOCK_PNME,          // text
	KALDER_BLOCK_PLIN,
	KALDER_BLOCK_PCHN,
	KALDER_BLOCK_PYSZ,
	KALDER_BLOCK_PICO,          // 32 bytes
	KALDER_BLOCK_PPAR,
	KALDER_BLOCK_PPRN,          // "PPR#": the parent's pattern id
	KALDER_BLOCK_PFLG,          // 30
	KALDER_BLOCK_PFFF,
	KALDER_BLOCK_PXXX,
	KALDER_BLOCK_PYYY,
	KALDER_BLOCK_PFGC,          // 3 bytes
	KALDER_BLOCK_PBGC,          // 3 bytes
	KALDER_BLOCK_PEND,          // empty: end of a pattern record
	KALDER_BLOCK_SFFF,
	KALDER_BLOCK_SNAM,          // 32 bytes
	KALDER_BLOCK_STYP,          // text
	KALDER_BLOCK_SFIN,          // 40
	KALDER_BLOCK_SREL,
	KALDER_BLOCK_SXXX,
	KALDER_BLOCK_SYYY,
	KALDER_BLOCK_SZZZ,
	KALDER_BLOCK_SSCL,
	KALDER_BLOCK_SVPR,
	KALDER_BLOCK_SCOL,          // 3 bytes
	KALDER_BLOCK_SMII,
	KALDER_BLOCK_SMIN,          // text
	KALDER_BLOCK_SMIC,          // 50
	KALDER_BLOCK_SMIB,
	KALDER_BLOCK_SMIP,
	KALDER_BLOCK_SLNK,          // "SLNK": input links
	KALDER_BLOCK_SLNK_IN_POS,   // "SLnK": positions of the input links on their sources
	KALDER_BLOCK_CVAL,
	KALDER_BLOCK_CMID,          // two int32 per controller
	KALDER_BLOCK_CHNK,
	KALDER_BLOCK_CHNM,
	KALDER_BLOCK_CHDT,          // raw
	KALDER_BLOCK_CHFF,          // 60
	KALDER_BLOCK_CHFR,
	KALDER_BLOCK_SEND,          // empty: end of a module record
	KALDER_BLOCK_SLNK_OUT,      // "SLNk": output links (module files only)
	KALDER_BLOCK_SLNK_OUT_POS,  // "SLnk": positions of the output links on their destinations
	KALDER_BLOCK_FLGS,
	KALDER_BLOCK_STMT,          // 8 bytes
	KALDER_BLOCK_JAMD,
	KALDER_BLOCK_UNKNOWN        // 68: an identifier outside the table
};
static_assert(KALDER_BLOCK_UNKNOWN == KALDER_BLOCK_IDS, "one number per identifier");

// One load: the last block read. `data` belongs to the loader until a consumer
// takes it over by setting the pointer to null.
struct kalder_loader
{
	kalder_engine* engine;
	int fd;
	char id[8];        // the last identifier, zero-terminated
	int32_t type;      // last block number; -1 at the end of the file
	uint64_t size;     // payload bytes of the last block
	void* data;        // omem block of exactly `size` bytes, or null for an empty payload
	int32_t value;     // first four bytes of the last payload of four or more bytes
};

// One save. A remap table gives, per slot, the number the slot has in the file
// (-1 = not saved); null means slots are written under their own numbers.
struct kalder_saver
{
	kalder_engine* engine;
	int fd;
	int32_t* mod_remap;    // omem, mod_remap_num entries, or null
	int32_t mod_remap_num;
	int32_t* pat_remap;    // omem, pat_remap_num entries, or null
	int32_t pat_remap_num;
};

kalder_loader* kalder_loader_new(kalder_engine* engine, int fd);
void kalder_loader_free(kalder_loader* loader);
kalder_saver* kalder_saver_new(kalder_engine* engine, int fd);
void kalder_saver_free(kalder_saver* saver);

// Writes one block; null data writes `size` zero bytes. 0, or 1 when the
// identifier, 2 when the size (also a size beyond 32 bits), 3 when the payload
// could not be written whole.
int save_block(int type, size_t size, const void* data, kalder_saver* saver);
// Writes an int32 block.
int save_block_int(int type, int32_t value, kalder_saver* saver);
// Reads the next block. 0 with type -1 at the end of the file (fewer than four
// identifier bytes left); 0 with the block; -1 when the size or the payload
// cannot be read (a payload larger than the rest of the file is such a case).
int load_block(kalder_loader* loader);

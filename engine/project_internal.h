// The module record as read from a file, shared by the project loader and the
// module file reader. Everything the record holds has been checked against the
// file: arrays are no longer than their payloads, counts are bounded, texts are
// terminated, chunk numbers lie inside the chunk table.
#pragma once
#include "engine/blocks.h"
#include "synth/net.h"
#include <cstdint>

// Beyond this many places a link list from a file is cut: the network keeps no
// more places than that either.
#define KALDER_FILE_MAX_LINKS 65536

// Which blocks a module record takes (kalder_mod_record_take).
#define KALDER_MODREC_POSITION 0x1        // "SXXX", "SYYY", "SZZZ"
#define KALDER_MODREC_IN_LINKS 0x2        // "SLNK", "SLnK"
#define KALDER_MODREC_OUT_LINKS 0x4       // "SLNk", "SLnk"
#define KALDER_MODREC_NO_VISUALIZER 0x8   // "SVPR" ignored

struct kalder_mod_record
{
	uint32_t flags;                      // "SFFF"
	char name[TSYNTH_NAME_MAX + 1];      // "SNAM", terminated
	tsynth_handler handler;              // "STYP" resolved; null without "STYP"
	int32_t finetune;
	int32_t relative_note;
	int32_t x, y, z;                     // kept from record to record
	int32_t scale;                       // 256 = 100 %
	int32_t visualizer_pars;
	uint8_t has_visualizer;
	uint8_t color[3];
	uint32_t midi_in_flags;
	char* midi_out_name;                 // omem, or null
	int32_t midi_out_ch;
	int32_t midi_out_bank;
	int32_t midi_out_prog;
	int32_t* in_links;                   // omem, in_links_num entries, or null
	int32_t in_links_num;
	int32_t* in_pos;                     // positions of the input links, in_pos_num entries
	int32_t in_pos_num;
	int32_t* out_links;
	int32_t out_links_num;
	int32_t* out_pos;
	int32_t out_pos_num;
	int32_t* ctl_values;                 // omem; capacity = block size / 4
	int32_t ctl_values_num;              // <= TSYNTH_MAX_CTLS
	uint32_t ctl_cut[(TSYNTH_MAX_CTLS + 31) / 32];   // values the first pass had to bring into range
	uint32_t* ctl_midi;                  // pairs (midi_pars1, midi_pars2)
	int32_t ctl_midi_pairs;
	tsynth_chunk* chunks;                // omem, chunks_num zeroed records
	int32_t chunks_num;                  // <= TSYNTH_MAX_CHUNKS
	int32_t cur_chunk;                   // the entry "CHNM" named; -1 none
};

// A fresh record: nothing held, defaults set, x, y and z as given.
void kalder_mod_record_init(kalder_mod_record* r, int x, int y, int z);
// Frees what the record holds and sets the defaults again; x, y and z stay.
void kalder_mod_record_reset(kalder_mod_record* r);
// Takes the loader's block into the record when it is a module block. 0, or
// KALDER_LOAD_ERR_CTLS / KALDER_LOAD_ERR_CHUNKS when memory ran out.
int kalder_mod_record_take(kalder_mod_record* r, kalder_loader* l, uint32_t what, kalder_engine* engine);
// Sets up created module mod_num from the record, taking over what the network
// keeps (links with install_links, controller values, bindings, chunks, MIDI
// settings) and ends with TSYNTH_CMD_SETUP_FINISHED. Link numbers of installed
// lists must be engine numbers already.
void kalder_mod_record_apply(int mod_num, kalder_mod_record* r, bool install_links, kalder_engine* engine);

// The flags a created module takes from its file. A module without output
// buffers is the Output; any other module given that flag by a file would
// render into buffers it never got.
inline uint32_t kalder_file_module_flags(uint32_t flags)
{
	return flags & ~(uint32_t)TSYNTH_FLAG_NO_OUTPUT_BUFFERS;
}

// A terminated omem copy of the loader's text payload (taken over when it is
// terminated), with `spare` zero bytes more; null for an empty payload or no
// memory.
char* kalder_take_text(kalder_loader* l, size_t spare);


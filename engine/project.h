// Project files ("KLDR") and module files ("KSYN"): loading, merging and saving
// a song engine's project, and single modules.
//
// Both are runs of blocks (engine/blocks.h). A project file is "KLDR", four zero
// bytes, the project blocks, one record per pattern slot (ending with "PEND")
// and one record per module slot (ending with "SEND"). A module file is "KSYN",
// four zero bytes, "VERS" and one module record.
//
// The files are the user's work:
// - a file that no reader recognises leaves the engine untouched (-1);
// - a file that breaks off or lies about its sizes keeps what was read before
//   the fault, with consistent clones and links;
// - saves by path go to a temporary file beside the target that replaces it
//   only after everything was written, so a failed or interrupted save leaves
//   the previous file as it was.
#pragma once
#include "engine/blocks.h"
#include "engine/engine.h"
#include <cstdint>

struct kalder_saver;

// Load options (kalder_load_proj_from_fd).
#define KALDER_LOAD_KEEP_NAME 0x1          // "NAME" ignored; imports do not rename
#define KALDER_LOAD_NO_VISUALIZER 0x2      // "SVPR" ignored
#define KALDER_LOAD_CREATE_PATTERN 0x4     // the re-created engine makes its default pattern
#define KALDER_LOAD_NO_BVER 0x8            // "BVER" ignored (set for imported songs)
#define KALDER_LOAD_MERGE_MODULES 0x10
#define KALDER_LOAD_MERGE_PATTERNS 0x20
#define KALDER_LOAD_KEEP_MARKS 0x40        // what was added keeps its "loaded" mark
#define KALDER_LOAD_SORT 0x80              // sort the timeline once and freeze the order
#define KALDER_LOAD_CHANGED 0x100          // the loaded project counts as changed
#define KALDER_LOAD_NO_EMPTY_NAME 0x200    // an empty "NAME" is ignored

// Load errors (besides -1: not a project file nor an importable song).
#define KALDER_LOAD_ERR_READ 2
#define KALDER_LOAD_ERR_PATTERN 3
#define KALDER_LOAD_ERR_CTLS 4
#define KALDER_LOAD_ERR_CHUNKS 5
#define KALDER_LOAD_ERR_PLACEHOLDER 6
#define KALDER_LOAD_ERR_MODULE 7
#define KALDER_LOAD_ERR_PATTERN_MAP 101
#define KALDER_LOAD_ERR_MODULE_MAP 102

// Save options (kalder_save_proj_to_fd).
#define KALDER_SAVE_SELECTION 0x1   // only marked patterns and modules; the marks are cleared
#define KALDER_SAVE_TRIM 0x2        // patterns lose their empty tracks at the right
#define KALDER_SAVE_COMPACT 0x4     // empty or unmarked slots are not written; references renumbered
// kalder_save_proj only: a file of the program's own (clipboard, backup, session,
// stack): a link of that name is replaced, never written through.
#define KALDER_SAVE_OWN_FILE 0x8

// Module writer options (kalder_save_module_to_fd).
#define KALDER_MODSAVE_LINKS 0x1           // position, layer and links
#define KALDER_MODSAVE_NO_VISUALIZER 0x2
#define KALDER_MODSAVE_IN_PROJECT 0x4      // no header, no "VERS", no "SEND"
#define KALDER_MODSAVE_NO_OUTPUT_LINKS 0x8
#define KALDER_MODSAVE_SELECTION 0x10      // links to unmarked modules are written as -1

// Module reader options (kalder_load_module_from_fd).
#define KALDER_MODLOAD_RESTORE 0x1         // position, layer and links from the file
#define KALDER_MODLOAD_UNMUTE 0x2          // mute, solo and bypass cleared

// Versions (major, minor and two sub-numbers, one byte each from the top).
#define KALDER_BASE_VERSION_DEFAULT 0x01070000   // a project file without "BVER"

// 0 or an error code above (logged "kalder_load_proj_from_fd() error %d\n");
// -1 (not logged) when the content is neither a project file nor a song an
// import reader accepts: the engine is then untouched. The handle must allow
// rewinding.
int kalder_load_proj_from_fd(int fd, uint32_t options, kalder_engine* engine);
// -1 with "Can't open file %s\n" when the path does not open.
int kalder_load_proj(const char* path, uint32_t options, kalder_engine* engine);
// True for the file-type codes the loader takes: MIDI, project, XM, MOD.
bool kalder_is_song_format(int file_type);

// Writes at the handle's position. 0, or 1 after a write or memory failure.
int kalder_save_proj_to_fd(int fd, uint32_t options, kalder_engine* engine);
// 0; 1 when writing failed (the previous file stays); -1 for a null path or a
// path whose temporary file does not open ("Can't open file %s for writing\n").
int kalder_save_proj(const char* path, uint32_t options, kalder_engine* engine);
// One int32 per module slot up to the last used one: the module's number in a
// compacted file, -1 when it is not saved. Null without KALDER_SAVE_COMPACT.
int32_t* kalder_save_get_mod_remap_table(kalder_engine* engine, uint32_t options);

// Writes module mod_num at the handle's position. A null saver: a stand-alone
// call without remap tables. 0, or 1 (bad handle or number, unused module,
// write failure).
int kalder_save_module_to_fd(int mod_num, int fd, uint32_t options, kalder_engine* engine, kalder_saver* saver);
// 0; 1 when the module does not exist, the file does not open or writing failed
// (the previous file stays).
int kalder_save_module(int mod_num, const char* path, uint32_t options, kalder_engine* engine);
// Reads a module file from the handle's position (which ends right after its
// "SEND") and creates the module in slot mod_num, or the first free slot for
// -1. Its number, or -1 (not a module file, broken file, no module created).
int kalder_load_module_from_fd(int mod_num, int x, int y, int layer, int fd, uint32_t options,
	kalder_engine* engine);
int kalder_load_module(int mod_num, int x, int y, int layer, const char* path, uint32_t options,
	kalder_engine* engine);

// Link positions of a module's link list: for input links (to_inputs 1) the
// index at which the module stands in each source's output list, for output
// links the index in each destination's input list (-1 where it does not
// stand). An omem array of `count` entries, or null when no entry is above 0.
int32_t* get_links2(tsynth_net* net, int mod_num, const int32_t* links, int count, int to_inputs);

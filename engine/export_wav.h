// The song length, its tempo map, and the export of the whole song to RIFF WAVE
// files rendered faster than real time on a worker thread.
//
// Units: frames at the engine's rate; line lengths in 1/256 frames; tempo in BPM
// (1..16000) and speed in ticks per line (1..255).
//
// While an export runs, slot 0 is stopped and the worker is the only thread that
// renders the engine; the caller polls the worker and keeps its user interface
// alive through the progress callback. A file whose writing ends early (cancel,
// exit request, write error) gets a header that announces what it holds.
#pragma once
#include "engine/engine.h"
#include <cstdint>

// Export formats: the render request's sample types.
#define KALDER_EXPORT_INT16 1   // 2 bytes per sample, WAVE format tag 1
#define KALDER_EXPORT_FLOAT 2   // 4 bytes per sample, WAVE format tag 3

// Export modes.
#define KALDER_EXPORT_MIX 0                 // the given name: the final mix
#define KALDER_EXPORT_MODULE 1              // the given name: one module's output
#define KALDER_EXPORT_PER_MODULE 2          // one file per used, unmuted module
#define KALDER_EXPORT_PER_EFFECT 3          // as 2, effects only
#define KALDER_EXPORT_PER_TO_OUTPUT 4       // as 2, modules linked into the Output
#define KALDER_EXPORT_PER_TO_MODULE 5       // as 2, modules linked into the given module

// Results of kalder_export_to_wav besides 0.
#define KALDER_EXPORT_ERR_BUFFER 255        // no render buffer
#define KALDER_EXPORT_ERR_TABLE 254         // no file table
#define KALDER_EXPORT_ERR_MODULE (-3)       // mode 1: not a used, unmuted module
#define KALDER_EXPORT_ERR_THREAD (-4)       // the worker did not start
#define KALDER_EXPORT_ERR_WRITE (-5)        // a file could not be created or written in full
#define KALDER_EXPORT_ERR_STOPPED (-6)      // cancelled or exit requested before the end
#define KALDER_EXPORT_ERR_LENGTH (-7)       // the song length could not be computed (memory)

#define KALDER_EXPORT_PIECE 8192            // frames per worker render
#define KALDER_WAV_HEADER_SIZE 44

// The name that renders the whole song without writing anything (timing only);
// only the whole name counts.
#define KALDER_EXPORT_TEST_NAME "exporttest"

// One tempo-map entry per song line: the tempo and speed in force on that line.
struct kalder_tempo
{
	uint16_t bpm;
	uint8_t speed;
	uint8_t reserved;
};
static_assert(sizeof(kalder_tempo) == 4);

// Progress 0..256 of the whole export, with the caller's value. The export
// ignores the result.
typedef int (*kalder_export_progress)(void* data, int progress);

// The song length in frames, walked from tempo cell to tempo cell: 0 for an
// empty song, -1 when memory for the tempo cells is missing; at most INT32_MAX.
// Longer songs, and an export, are cut where a WAV file's 32-bit sizes end.
int kalder_get_proj_frames(kalder_engine* engine);
// Fills the map for lines [first, first + num) with the tempo and speed in
// force on each line (tempo effects of unmuted, or soloed, patterns; entry 0
// starts from the engine's bpm and speed), optionally the frame position of the
// start of each line, and returns the frames of the whole range (at most
// INT32_MAX).
int kalder_get_tempo_map(kalder_tempo* map, int32_t* frame_pos, int first, int num, kalder_engine* engine);

// Renders the song from line 0 to its end into WAV files: `format` is
// KALDER_EXPORT_INT16 or KALDER_EXPORT_FLOAT, `mode` a KALDER_EXPORT_ mode,
// `mod_num` the module of modes 1 and 5. Per-module names: the name without its
// extension, then "_XX_name" (the module number in upper-case hex, at least two
// digits; nothing for the Output) and ".wav". Returns 0 or a KALDER_EXPORT_ERR_ code
// (logged as "kalder_export_to_wav() error %d").
int kalder_export_to_wav(const char* filename, int format, int mode, int mod_num, kalder_export_progress progress,
	void* progress_data, kalder_engine* engine);

// The per-module file name of modes 2..5 (omem, owner "kalder_export_module_name"):
// `name` with the extension of its last path component replaced, as described
// above. Null when out of memory.
char* kalder_export_module_name(const char* name, int mod_num, const char* mod_name);
// `name` with the extension of its last path component replaced by `ext` (a
// name without one gets `ext` appended). Omem text, owner `owner`; null when out
// of memory.
char* kalder_replace_extension(const char* name, const char* ext, const char* owner);

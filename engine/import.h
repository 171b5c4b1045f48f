// Readers of songs in other formats, offered a file that is not a project file.
//
// A reader reads the whole file into its own record without touching any engine
// and declines (null) a file that is not its own, so that a file nobody takes
// leaves the open project as it was. Only then does the project loader prepare
// the engine and let the conversion fill it.
#pragma once
#include "engine/engine.h"
#include <cstdint>

struct midi_file;
struct xm_song;

// A standard MIDI file read from the start of the handle, or null.
midi_file* midi_file_load_from_fd(int fd);
void midi_file_remove(midi_file* mf);
// Fills the prepared engine from the file (load options of the project loader).
void kalder_import_midi(midi_file* mf, uint32_t options, kalder_engine* engine);
// Writes one imported cell, growing the pattern to hold it; a note-off that would
// land on a note moves one line down. -1 for an invalid slot or position.
int kalder_import_put_cell(int slot, int line, int track, const kalder_pattern_event* cell, kalder_engine* engine);
// The colours given to imported modules, red-green-blue, by module number mod 32.
extern const uint8_t kalder_import_colors[32][3];

// An XM or MOD song read from the start of the handle, or null.
xm_song* xm_load(int fd);
// Why the last `xm_load` refused its file ("not a MOD file: order count 0"),
// or "" when it did not.
const char* xm_load_refusal();
void xm_remove_song(xm_song* song);
void kalder_import_xm(xm_song* song, uint32_t options, kalder_engine* engine);

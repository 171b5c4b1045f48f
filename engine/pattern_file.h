// The pattern data file "KLDRPATD": a bare rectangle of pattern cells (the
// pattern editor's clipboard and the piano's brushes).
//
// Layout, little-endian: "KLDRPATD", int32 xsize (tracks), int32 ysize (lines),
// then xsize x ysize 8-byte cells line after line. Nothing follows the cells.
#pragma once
#include "engine/engine.h"

// The most cells a file may claim: a whole pattern of the largest size.
#define KALDER_PATTERN_DATA_MAX_CELLS ((int64_t)KALDER_MAX_TRACKS * KALDER_MAX_LINES)
// How many bytes of cells a file may lack (a cut write) and still load, the
// missing cells empty; a file lacking more is refused.
#define KALDER_PATTERN_DATA_SHORT_BYTES 65536

// Writes cells[y * xsize + x]. 0, or -1 when the file does not open or a write
// (or the close) fails.
int kalder_save_pattern_data(const char* path, const kalder_pattern_event* cells, int xsize, int ysize);
// As kalder_save_pattern_data for a file of the program's own (the clipboard):
// a link of that name is replaced, never written through.
int kalder_save_pattern_data_own(const char* path, const kalder_pattern_event* cells, int xsize, int ysize);
// A new omem block of xsize x ysize cells (missing cells at the end are empty),
// or null: no file, wrong magic, short header, a size of 0 or below, or more than
// KALDER_PATTERN_DATA_MAX_CELLS cells. The sizes read are stored even when refused.
kalder_pattern_event* kalder_load_pattern_data(const char* path, int* xsize, int* ysize);

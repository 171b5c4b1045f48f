// Curve files: the raw bytes of a module's curve chunk, without a header, as
// the curve editors load and save them.
#pragma once
#include <cstddef>

struct tsynth_net;

// Reads the first `size` bytes of the file `path` into chunk `chunk` of the
// module, which must hold at least `size` bytes. A file shorter than `size`
// changes nothing. 0 on success, -1 on any failure.
int tsynth_load_raw_curve(const char* path, int mod_num, int chunk, size_t size, tsynth_net* net);
// Writes the first `size` bytes of chunk `chunk` to `path` (whole or not at
// all). 0 on success, -1 on failure.
int tsynth_save_raw_curve(const char* path, int mod_num, int chunk, size_t size, tsynth_net* net);

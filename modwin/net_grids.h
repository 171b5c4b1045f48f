// Grids and labels shared by the network view and the modules' own windows:
// the module number in hexadecimal, horizontal dB lines and logarithmic octave
// lines. The drawing calls run inside a drawing context (wbd_lock..wbd_unlock)
// of the window they draw into; lines are c_3 at opacity 64.
#pragma once
#include <cstddef>
#include <cstdint>

struct window_manager;

// Upper-case hex: 2 digits below 256, 3 below 4096, else 4 digits of the low
// 16 bits, then a zero. 0, or -1 (buffer untouched) when the buffer is smaller
// than 4 bytes or than the digits and their zero.
int module_num_to_hex(char* buf, size_t size, int number);

// Horizontal lines for max - step, max - 2 step, ... while above min, at
// y + i x step x height / (max - min); labelled "<v>dB" (v != 0) in the current
// colour when height >= ((max - min) / step) x the font height. Nothing when
// width or height is below the scroll-bar size, step <= 0 or min >= max - step.
void draw_db_grid(int x, int y, int width, int height, int max, int min, int step, window_manager* wm);

// Vertical lines at the powers of two from the first one above lowest (1 when
// lowest is below 1) while below highest, at x + log2(f / lowest) x width /
// log2(highest / lowest); labelled with "<f>" or "<f/1000>K" when there is room.
// Nothing when width or height is below the scroll-bar size or the range is
// empty or not finite.
void draw_freq_grid(int x, int y, int width, int height, float highest, window_manager* wm, float lowest);

// The lines both grids would draw, for callers that lay out their own labels
// (and tests). Positions are offsets from x (or y); at most max entries; the
// count is returned. values: the dB value or the frequency of each line.
int db_grid_lines(int height, int max, int min, int step, int* pos, int* values, int max_lines);
int freq_grid_lines(int width, float highest, float lowest, int* pos, int* values, int max_lines);

// The WaveShaper's transfer curve and what its editor does to it: 256 unsigned
// 16-bit points (output level for each input level), kept in the module's
// chunk 0 and stored in curve files as the same 512 raw bytes.
//
// The editor changes the curve on the main thread while the render reads it:
// every entry is written and read as one atomic 16-bit access, without a lock,
// so a render that meets an edit sees some old and some new entries.
#pragma once
#include <cstdint>

#define WAVESHAPER_CURVE_LEN 256
#define WAVESHAPER_CURVE_BYTES (WAVESHAPER_CURVE_LEN * 2)

struct tsynth_net;

inline uint16_t waveshaper_curve_get(const uint16_t* curve, int i)
{
	return __atomic_load_n(&curve[i], __ATOMIC_RELAXED);
}

inline void waveshaper_curve_put(uint16_t* curve, int i, uint16_t v)
{
	__atomic_store_n(&curve[i], v, __ATOMIC_RELAXED);
}

// The drawing state of the editor: the last point set.
struct waveshaper_pen
{
	int32_t last_index;   // 0..255
	int32_t last_value;   // 0..65535
};

// The curve of module `mod_num`: its chunk 0 when that holds all 256 entries,
// else null. An editor that changes it increments the network's change_counter.
uint16_t* waveshaper_curve_of(int mod_num, tsynth_net* net);

// Identity: entry i = i x 256.
void waveshaper_curve_reset(uint16_t* curve);
// Identity for entries from..255 (what a short chunk does not hold).
void waveshaper_curve_reset_from(uint16_t* curve, int from);
// Four in-place passes of C[i] = (C[i-1] + C[i+1]) >> 1 over 1..254 in
// ascending order; the ends stay.
void waveshaper_curve_smooth(uint16_t* curve);

// The curve point under a pointer position in the editor: index from x over
// the curve area (scrollbar / 2 in from both edges of a window `width` wide),
// value from y (0 at the area's bottom, 65536 at its top), each limited to
// its range. false when the area has no width or height.
bool waveshaper_curve_point_at(int x, int y, int width, int scrollbar, int area_top, int area_height, int* index,
	int* value);
// Sets a drawn point. On a press, or at the last point's index, only that
// entry changes; otherwise the entries from the lower of the two indexes up
// to, but not including, the higher one are filled by linear interpolation
// between the last point and this one (1/32768 steps), which then becomes
// the last point.
void waveshaper_curve_draw(uint16_t* curve, waveshaper_pen* pen, int index, int value, bool press);

// Reads up to 256 entries from the file at `path` (a virtual path) over the
// curve: a short file replaces only the entries it holds, a longer one is read
// no further. The number of entries read, or -1 when the file cannot be opened.
int waveshaper_curve_load(const char* path, uint16_t* curve);
// Writes the 256 entries to `path`, whole or not at all. 0 or -1.
int waveshaper_curve_save(const char* path, const uint16_t* curve);

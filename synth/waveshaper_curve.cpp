// The WaveShaper curve's editing operations and curve files.
#include "synth/waveshaper_curve.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "synth/net.h"
#include <algorithm>
#include <cstring>

uint16_t* waveshaper_curve_of(int mod_num, tsynth_net* net)
{
	size_t size = 0;
	// A failed lookup or a chunk shorter than 512 bytes gives null, so callers never index past
	// the chunk.
	if (tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) != 0 || size < WAVESHAPER_CURVE_BYTES) return nullptr;
	return (uint16_t*)tsynth_get_chunk(mod_num, 0, net);
}

void waveshaper_curve_reset_from(uint16_t* curve, int from)
{
	// A negative `from` starts at 0; i x 256 tops out at 255 x 256 = 65280, which fits in 16 bits.
	for (int i = std::max(from, 0); i < WAVESHAPER_CURVE_LEN; i++) waveshaper_curve_put(curve, i, (uint16_t)(i * 256));
}

void waveshaper_curve_reset(uint16_t* curve)
{
	waveshaper_curve_reset_from(curve, 0);
}

void waveshaper_curve_smooth(uint16_t* curve)
{
	for (int pass = 0; pass < 4; pass++)
		for (int i = 1; i < WAVESHAPER_CURVE_LEN - 1; i++) {
			// Because the pass is in place, C[i-1] already holds this pass's value; neighbours 0
			// and 65535 give 32767.
			const int v = (waveshaper_curve_get(curve, i - 1) + waveshaper_curve_get(curve, i + 1)) >> 1;
			waveshaper_curve_put(curve, i, (uint16_t)v);
		}
}

bool waveshaper_curve_point_at(int x, int y, int width, int scrollbar, int area_top, int area_height, int* index,
	int* value)
{
	const int64_t span = (int64_t)width - scrollbar;
	if (span <= 0 || area_height <= 0) return false;
	// y at the area's bottom gives 0 and y at area_top gives 65536, clamped to 65535; with top 0
	// and height 100, y = 50 gives 32768.
	const int64_t v = ((int64_t)area_top + area_height - y) * 65536 / area_height;
	// With width 276 and scrollbar 20, span is 256: x = 10 gives 0 and x = 265 gives 255.
	const int64_t i = ((int64_t)x - scrollbar / 2) * WAVESHAPER_CURVE_LEN / span;
	*value = (int)std::clamp<int64_t>(v, 0, 65535);
	*index = (int)std::clamp<int64_t>(i, 0, WAVESHAPER_CURVE_LEN - 1);
	return true;
}

void waveshaper_curve_draw(uint16_t* curve, waveshaper_pen* pen, int index, int value, bool press)
{
	index = std::clamp(index, 0, WAVESHAPER_CURVE_LEN - 1);
	value = std::clamp(value, 0, 65535);
	// The stored index is clamped before use, so a pen left out of range cannot index outside the
	// curve.
	const int last = std::clamp((int)pen->last_index, 0, WAVESHAPER_CURVE_LEN - 1);
	if (press || index == last) {
		waveshaper_curve_put(curve, index, (uint16_t)value);
	} else {
		// From the lower index (with its own value) toward the higher one,
		// which is not written.
		const int lo = std::min(index, last), hi = std::max(index, last);
		const int64_t from = index < last ? value : pen->last_value;
		const int64_t to = index < last ? pen->last_value : value;
		// Here hi > lo, so the division is safe; from 0 at 10 to 1000 at 20 gives step 3276800,
		// and entries 10..19 get 0, 100, ..., 900.
		const int64_t step = (to - from) * 32768 / (hi - lo);   // 1/32768 per entry
		int64_t v = from * 32768;
		for (int i = lo; i < hi; i++, v += step) waveshaper_curve_put(curve, i, (uint16_t)std::clamp<int64_t>(v / 32768, 0, 65535));
	}
	pen->last_index = index;
	pen->last_value = value;
}

int waveshaper_curve_load(const char* path, uint16_t* curve)
{
	if (!path || !curve) return -1;
	int f = ofs_open(path, "rb");
	if (f <= 0) return -1;
	uint16_t buf[WAVESHAPER_CURVE_LEN];
	// With an element size of 2, a trailing odd byte is not counted.
	const size_t got = ofs_read(buf, 2, WAVESHAPER_CURVE_LEN, f);   // whole entries only
	ofs_close(f);
	const int entries = (int)std::min<size_t>(got, WAVESHAPER_CURVE_LEN);
	for (int i = 0; i < entries; i++) waveshaper_curve_put(curve, i, buf[i]);
	return entries;
}

namespace {

int write_curve(int f, void* data)
{
	return ofs_write(data, 2, WAVESHAPER_CURVE_LEN, f) == WAVESHAPER_CURVE_LEN ? 0 : 1;
}

}  // namespace

int waveshaper_curve_save(const char* path, const uint16_t* curve)
{
	if (!path || !curve) return -1;
	uint16_t snapshot[WAVESHAPER_CURVE_LEN];
	// Each entry is copied with an atomic load into a local buffer, which write_curve then writes
	// in one call.
	for (int i = 0; i < WAVESHAPER_CURVE_LEN; i++) snapshot[i] = waveshaper_curve_get(curve, i);
	return ofs_save_file(path, write_curve, snapshot) == 0 ? 0 : -1;
}

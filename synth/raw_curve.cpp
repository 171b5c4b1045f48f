// Curve files of the curve editors.
#include "synth/raw_curve.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "synth/net.h"
#include <cstring>

// Load's stack buffer is this size, and curve_chunk refuses larger sizes, so the read can never
// overrun it.
#define RAW_CURVE_MAX 4096   // bytes; the largest curve chunk (514) is far below

namespace {

struct raw_curve_write
{
	const void* data;
	size_t size;
};

// The callback that ofs_save_file runs with the open file. It gives 0 only when all `size` bytes
// were written, and any short write becomes -1 in tsynth_save_raw_curve.
int write_curve(int f, void* user)
{
	const raw_curve_write* w = (const raw_curve_write*)user;
	return ofs_write(w->data, 1, w->size, f) == w->size ? 0 : 1;
}

// The chunk's data when it holds at least `size` bytes.
void* curve_chunk(int mod_num, int chunk, size_t size, tsynth_net* net)
{
	size_t have = 0;
	if (size == 0 || size > RAW_CURVE_MAX) return nullptr;
	// The chunk must exist and be at least `size` bytes long, so only its first `size` bytes are
	// ever touched.
	if (tsynth_get_chunk_info(mod_num, chunk, net, &have, nullptr, nullptr) != 0 || have < size) return nullptr;
	return tsynth_get_chunk(mod_num, chunk, net);
}

}  // namespace

int tsynth_load_raw_curve(const char* path, int mod_num, int chunk, size_t size, tsynth_net* net)
{
	if (!path) return -1;
	void* dst = curve_chunk(mod_num, chunk, size, net);
	if (!dst) return -1;
	unsigned char buf[RAW_CURVE_MAX];
	int f = ofs_open(path, "rb");
	if (f <= 0) return -1;
	// The file is read into the local buffer first and copied only when exactly `size` bytes
	// arrived, so a short read leaves the chunk as it was.
	size_t got = ofs_read(buf, 1, size, f);
	ofs_close(f);
	if (got != size) return -1;
	memcpy(dst, buf, size);
	return 0;
}

int tsynth_save_raw_curve(const char* path, int mod_num, int chunk, size_t size, tsynth_net* net)
{
	if (!path) return -1;
	void* src = curve_chunk(mod_num, chunk, size, net);
	if (!src) return -1;
	raw_curve_write w = { src, size };
	return ofs_save_file(path, write_curve, &w) == 0 ? 0 : -1;
}

// Ogg Vorbis files for tests, made by the declared encoder (oggenc from
// vorbis-tools) from raw 16-bit frames, and decoded back with the same decoder
// the Vorbis player uses.
#pragma once
#include "support/test_env.h"
#include <tremor/ivorbisfile.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A tone with a slow sweep and the channel number in it, so that frames and
// channels are told apart.
inline std::vector<int16_t> ogg_test_frames(long frames, int channels)
{
	std::vector<int16_t> x((size_t)(frames * channels));
	for (long i = 0; i < frames; i++)
		for (int c = 0; c < channels; c++)
			x[(size_t)(i * channels + c)] =
				(int16_t)(12000 * sin(i * (0.01 + 0.02 * c) + 1e-6 * (double)i * (double)i) + 3000 * sin(i * 0.3));
	return x;
}

// The bytes of an Ogg Vorbis file of the frames; empty when the encoder fails
// or is missing.
inline std::string make_ogg(const std::vector<int16_t>& frames, int channels, int rate, const char* name)
{
	const std::string raw = test_dir() + "/tmp/" + name + ".raw", ogg = test_dir() + "/tmp/" + name + ".ogg";
	if (!write_file(raw, std::string((const char*)frames.data(), frames.size() * 2))) return "";
	const std::string cmd = "oggenc -Q -r -B 16 -C " + std::to_string(channels) + " -R " + std::to_string(rate) +
		" --raw-endianness 0 -q 4 -o '" + ogg + "' '" + raw + "' 2>/dev/null";
	if (system(cmd.c_str()) != 0) return "";
	return read_file(ogg);
}

struct ogg_mem
{
	const std::string* data;
	size_t pos;
};

// Interleaved 16-bit frames of the file as the decoder yields them.
inline std::vector<int16_t> decode_ogg(const std::string& file, int* channels)
{
	ogg_mem m = { &file, 0 };
	ov_callbacks cb;
	cb.read_func = [](void* p, size_t s, size_t n, void* src) -> size_t {
		ogg_mem* mm = (ogg_mem*)src;
		size_t k = std::min(s * n, mm->data->size() - mm->pos);
		memcpy(p, mm->data->data() + mm->pos, k);
		mm->pos += k;
		return k;
	};
	cb.seek_func = [](void* src, ogg_int64_t off, int whence) -> int {
		ogg_mem* mm = (ogg_mem*)src;
		int64_t t = whence == 0 ? off : whence == 1 ? (int64_t)mm->pos + off : (int64_t)mm->data->size() + off;
		if (t < 0 || t > (int64_t)mm->data->size()) return -1;
		mm->pos = (size_t)t;
		return 0;
	};
	cb.close_func = nullptr;
	cb.tell_func = [](void* src) -> long { return (long)((ogg_mem*)src)->pos; };
	std::vector<int16_t> out;
	OggVorbis_File vf;
	if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return out;
	*channels = ov_info(&vf, -1)->channels;
	char buf[4096];
	int bs = 0;
	long b;
	while ((b = ov_read(&vf, buf, sizeof(buf), &bs)) > 0) {
		size_t at = out.size();
		out.resize(at + (size_t)b / 2);
		memcpy(out.data() + at, buf, (size_t)b);
	}
	ov_clear(&vf);
	return out;
}

// One sample slot written as a WAV file: "fmt " (PCM, or IEEE float for 32-bit
// values), a "smpl" chunk with the unity note and the loop when the slot loops,
// and the data with its pad byte. The file is replaced only once complete.
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"
#include <cstring>

namespace {

// Everything write_wav needs about one slot, gathered by sampler_save_wav before the file is
// opened.
struct wav_out
{
	const uint8_t* header;   // the slot's 40-byte header
	const uint8_t* data;
	size_t bytes;
	int bpv;          // 1, 2 or 4
	int channels;
	uint32_t rate;
	int base_pitch;
};

bool put(int f, const void* p, size_t n)
{
	return ofs_write(p, 1, n, f) == n;
}

bool put32(int f, uint32_t v)
{
	uint8_t b[4];
	sampler_wr32(b, v);
	return put(f, b, 4);
}

bool put16(int f, uint32_t v)
{
	uint8_t b[2];
	sampler_wr16(b, v);
	return put(f, b, 2);
}

// A loop needs both a nonzero length and the loop bits in the type byte.
bool has_loop(const uint8_t* s)
{
	return sampler_rd32(s + SAMPLER_S_LOOP_LEN) != 0 && (s[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP) != 0;
}

int write_wav(int f, void* arg)
{
	const wav_out* w = (const wav_out*)arg;
	const uint8_t* s = w->header;
	const bool loop = has_loop(s);
	const uint64_t pad = w->bytes & 1;
	// Example without a loop: 1001 data bytes give 4 + 8 + 16 + 8 + 1001 + 1 = 1038. A size beyond
	// 32 bits fails the write.
	const uint64_t riff = 4 + 8 + 16 + (loop ? 8 + 60 : 0) + 8 + (uint64_t)w->bytes + pad;
	if (riff > UINT32_MAX) return -1;
	bool ok = put(f, "RIFF", 4) && put32(f, (uint32_t)riff) && put(f, "WAVEfmt ", 8) && put32(f, 16) &&
		put16(f, w->bpv == 4 ? 3 : 1) && put16(f, (uint32_t)w->channels) && put32(f, w->rate) &&
		put32(f, (uint32_t)w->channels * w->rate * (uint32_t)w->bpv) && put16(f, (uint32_t)(w->channels * w->bpv)) &&
		put16(f, (uint32_t)(w->bpv * 8));
	if (ok && loop) {
		const int finetune = (int8_t)s[SAMPLER_S_FINETUNE], relnote = (int8_t)s[SAMPLER_S_RELNOTE];
		// Example: base_pitch 15360 with finetune and relnote 0 gives 15360 / 256 = 60; the
		// division truncates toward zero.
		const int unity = (30720 - w->base_pitch - 2 * finetune) / 256 - relnote;
		const uint32_t start = sampler_rd32(s + SAMPLER_S_LOOP_START);
		// The smpl loop end is inclusive, so start 100 and length 50 give end 149; the sum is done
		// in 64 bits.
		const uint32_t end = (uint32_t)((uint64_t)start + sampler_rd32(s + SAMPLER_S_LOOP_LEN) - 1);
		// Types 2 and 3 both play back and forth.
		const uint32_t type = (s[SAMPLER_S_TYPE] & 2) ? 1 : 0;
		// Standard smpl layout: the third word is the sample period in nanoseconds (44100 Hz gives
		// 22675), the fourth the unity note, the eighth a count of one loop, then the loop's id,
		// type, start, end, fraction and play count.
		const uint32_t fields[15] = { 0, 0, 1000000000u / w->rate, (uint32_t)unity, 0, 0, 0, 1, 0, 0, type, start, end, 0, 0 };
		ok = put(f, "smpl", 4) && put32(f, 60);
		for (uint32_t v : fields) ok = ok && put32(f, v);
	}
	ok = ok && put(f, "data", 4) && put32(f, (uint32_t)w->bytes);
	if (ok && w->bpv == 1) {
		// 8-bit WAV data is unsigned.
		uint8_t buf[4096];
		for (size_t at = 0; ok && at < w->bytes; at += sizeof(buf)) {
			const size_t n = w->bytes - at < sizeof(buf) ? w->bytes - at : sizeof(buf);
			for (size_t i = 0; i < n; i++) buf[i] = (uint8_t)(w->data[at + i] + 128);
			ok = put(f, buf, n);
		}
	} else if (ok) {
		ok = put(f, w->data, w->bytes);
	}
	// The string literal's terminating zero is the single pad byte that keeps an odd data chunk
	// even.
	if (ok && pad) ok = put(f, "", 1);
	return ok ? 0 : -1;
}

}  // namespace

int sampler_save_wav(const char* path, int mod_num, int slot, tsynth_net* net)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	size_t hsize = 0;
	// The header chunk must hold at least SAMPLER_SHDR_SIZE bytes because write_wav reads its
	// type, loop, finetune and relnote fields.
	if (!d || !path || slot < 0 || slot >= SAMPLER_SLOTS || !tsynth_get_chunk(mod_num, 0, net) ||
		tsynth_get_chunk_info(mod_num, 2 * slot + 1, net, &hsize, nullptr, nullptr) != 0 || hsize < SAMPLER_SHDR_SIZE ||
		!tsynth_get_chunk(mod_num, 2 * slot + 1, net))
		return -1;
	wav_out w;
	uint32_t flags = 0;
	int rate = 0;
	w.data = (const uint8_t*)tsynth_get_chunk(mod_num, 2 * slot + 2, net);
	if (tsynth_get_chunk_info(mod_num, 2 * slot + 2, net, &w.bytes, &flags, &rate) != 0 || !w.data) {
		olog_message("Can't get sample properties\n");
		return -1;
	}
	w.header = (const uint8_t*)tsynth_get_chunk(mod_num, 2 * slot + 1, net);
	w.rate = rate > 0 ? (uint32_t)rate : SAMPLER_DEFAULT_RATE;
	// The low three flag bits give the bytes per value (2 or 4, anything else 1) and bits 3–4 the
	// channels minus one: flags 0x0A mean 16-bit stereo.
	w.bpv = (flags & 7) == 2 ? 2 : (flags & 7) == 4 ? 4 : 1;
	w.channels = (int)((flags >> 3) & 3) + 1;
	w.base_pitch = d->base_pitch[slot];
	const int r = ofs_save_file(path, write_wav, &w);
	if (r != 0) {
		olog_message("Can't write the sample to %s\n", path);
		return -1;
	}
	return 0;
}
